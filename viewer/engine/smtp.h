// The viewer's SMTP client: alert mail with an inline JPEG, and the mail
// server test of the settings dialog.
//
//   CSMTPConnection c;  c.SetSecurity(security);
//   c.Connect(server, 25) && c.AuthLogin(user, password) && c.SendMail(message);
//   c.Disconnect();
//
// The dialogue: the greeting; EHLO (HELO when the server refuses EHLO with a
// 5xx reply); STARTTLS and EHLO again when the server offers it (or TLS from
// the start on port 465); AUTH LOGIN, never over a clear connection unless the
// settings allow it; MAIL FROM, RCPT TO, DATA; QUIT. Certificates are checked
// against the system's store and an optional trusted certificate file. Each
// reply is read to its last line within the reply time-out of silence, and the
// whole dialogue ends at its deadline; both run on the platform clock.
//
// Each object belongs to one thread. Failures leave the reason in the thread's
// last error (WSAGetLastError): 22 a wrong or missing reply in the mail
// transaction or to QUIT, 10043 a reply with another code than expected, 10060
// no complete reply in time, 10022 a server name that does not resolve, 13 a
// reply that is no SMTP reply or too long, 87 a header field or an address that
// would break the message or a command (control characters; in an address also
// blanks, commas, "<" and ">"), 5 AUTH refused on a clear connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "engine/smtp_reply.h"
#include "kernel/user.h"
#include "net/winsock.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

namespace engine {

struct SmtpSecurity {
    bool allow_clear_auth = false;     // AUTH LOGIN over an unencrypted connection
    std::string trusted_certificates;  // a PEM file trusted beside the system's store
    bool implicit_tls = false;         // TLS from the start (always on port 465)
};

class CSMTPSocket {
public:
    CSMTPSocket() = default;
    ~CSMTPSocket();
    CSMTPSocket(const CSMTPSocket &) = delete;
    CSMTPSocket &operator=(const CSMTPSocket &) = delete;

    bool Create();
    // host: a dotted address, else a name resolved to its first address.
    bool Connect(const char *host, int port);
    // Sends everything (through TLS once it runs); false on an error or when
    // the time-out (SetTimeout) passes.
    bool Send(const char *bytes, int length);
    // One receive: bytes, 0 when the peer closed, SOCKET_ERROR on an error.
    int Receive(char *buffer, int size);
    // Readable now (select with a zero time-out); false when select fails.
    bool IsReadable(bool *readable);
    // Readable within the time-out (ms, platform clock).
    bool WaitReadable(DWORD milliseconds, bool *readable);
    // The time-out of sends and of the rest of a TLS record (ms, 0: none).
    void SetTimeout(DWORD milliseconds);
    // TLS over the connection, the server's certificate checked for `host`;
    // false with the reason.
    bool StartTls(const char *host, const SmtpSecurity &security, std::string *why);
    bool Secure() const { return ssl_ != nullptr; }
    void Close();

private:
    winsock::SOCKET socket_ = winsock::INVALID_SOCKET;
    SSL_CTX *context_ = nullptr;
    SSL *ssl_ = nullptr;
};

class CSMTPAddress {
public:
    CSMTPAddress() = default;
    CSMTPAddress(std::string name, std::string address) : Name(std::move(name)), Address(std::move(address)) {}
    // "name <address>", or the address alone without a name.
    std::string FormatAddress() const;

    std::string Name;
    std::string Address;
};

class CSMTPAttachment {
public:
    // Reads and encodes the whole file; name and title become its file name.
    bool LoadFile(const char *path);
    static size_t Base64EncodedSize(size_t count);
    // Base64 with CRLF after every 76 characters and at the end, then a NUL the
    // length does not count; false when the buffer is too small.
    static bool Base64Encode(const uint8_t *bytes, size_t count, char *buffer, size_t size, size_t *length);
    // The same into a string.
    static std::string Base64(const std::string &bytes);

    const std::string &Name() const { return name_; }
    const std::string &Title() const { return title_; }
    const std::string &Encoded() const { return encoded_; }

private:
    std::string name_, title_, encoded_;
};

class CSMTPMessage {
public:
    enum RecipientType { TO = 0, CC = 1, BCC = 2 };

    CSMTPMessage() = default;
    CSMTPMessage(CSMTPAddress from, std::string subject) : From(std::move(from)), Subject(std::move(subject)) {}
    virtual ~CSMTPMessage() = default;

    int AddRecipient(const CSMTPAddress &recipient, int type = TO);
    int RecipientCount(int type) const;
    CSMTPAddress GetRecipient(int index, int type) const;
    int AddAttachment(CSMTPAttachment *attachment);
    size_t AttachmentCount() const { return attachments_.size(); }
    const CSMTPAttachment *Attachment(size_t i) const { return attachments_[i]; }
    void ClearAttachments() { attachments_.clear(); }
    // Stores the body with every line that begins with "." given a second one.
    void SetBody(const std::string &body);
    const std::string &Body() const { return body_; }
    virtual std::string BuildHeader() const;
    // No control character in the sender, the recipients, the subject, the
    // reply address or an attachment's name, and every address safe
    // (IsMailAddressSafe).
    bool HeaderFieldsClean() const;

    CSMTPAddress From;
    std::string Subject;
    std::string XMailer = "Tessavue Mailer 1.3";
    CSMTPAddress ReplyTo;

private:
    const std::vector<CSMTPAddress> *list(int type) const;
    std::string body_;
    std::vector<CSMTPAddress> to_, cc_, bcc_;
    std::vector<CSMTPAttachment *> attachments_;  // not owned
};

// An address that may stand between "<" and ">" of MAIL FROM and RCPT TO and
// in a header's address list: no control characters, blanks, commas, "<" or
// ">" (each would end the address early or add another).
bool IsMailAddressSafe(std::string_view address);

// The content id of an attachment's inline part, as SendMail gives it: the
// file name's first 30 characters with blanks turned into "@", "-" and ":"
// left out, and the extension cut. A mail body refers to the picture with
// "cid:" and this id.
std::string AttachmentContentId(const std::string &file_name);

// "+hhmm" or "-hhmm" of a bias in minutes (UTC = local time + bias).
std::string ZoneText(long bias_minutes);
// "%a, %d %b %Y %H:%M:%S +hhmm" of the moment in local time, English names.
std::string DateText(std::time_t moment);

class CSMTPConnection {
public:
    CSMTPConnection() = default;
    virtual ~CSMTPConnection();
    CSMTPConnection(const CSMTPConnection &) = delete;
    CSMTPConnection &operator=(const CSMTPConnection &) = delete;

    void SetSecurity(const SmtpSecurity &security) { security_ = security; }
    // The deadline of the whole dialogue, from Connect (ms; 10 minutes at first).
    void SetDialogueTimeout(DWORD milliseconds) { dialogue_timeout_ = milliseconds; }

    bool Connect(const char *server, int port);
    bool AuthLogin(const char *user, const char *password);
    bool SendMail(CSMTPMessage &message);
    bool Disconnect();
    std::string GetLastReply() const { return last_reply_; }
    int LastReplyCode() const { return last_code_; }
    bool Secure() const { return socket_.Secure(); }

protected:
    // Reads one reply; false unless its code is the expected one.
    virtual bool ReadReply(int expected);
    // Reads one whole reply into the reader.
    virtual bool ReceiveReply();

private:
    bool SendText(const std::string &text);
    bool Command(const std::string &text, int expected);
    bool Greet();
    bool Fail(int error);
    DWORD TimeLeft() const;

    CSMTPSocket socket_;
    bool connected_ = false;
    std::string last_reply_;
    DWORD reply_timeout_ = 2000;
    int last_code_ = 0;

    SmtpSecurity security_;
    std::string server_;
    DWORD dialogue_timeout_ = 10 * 60 * 1000;
    DWORD dialogue_start_ = 0;
    SmtpReplyReader reader_;
    std::string pending_;  // bytes received beyond the last reply
    bool offers_starttls_ = false;
    bool broken_ = false;  // the server did not answer, or not in SMTP: no QUIT
};

}  // namespace engine
