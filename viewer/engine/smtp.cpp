/*
 * Sends a mail with optional attachments to an SMTP server, over a plain socket or TLS. A caller
 * fills a CSMTPMessage, then on a CSMTPConnection calls Connect, if needed AuthLogin, and
 * SendMail; Disconnect ends the dialogue. Commands go out through SendText, and replies come back
 * through ReceiveReply, which feeds received bytes to reader_ and keeps the surplus in pending_.
 * CSMTPSocket hides whether the bytes pass through OpenSSL. Failures return false with a code in
 * the Winsock last error and, in many cases, a text in last_reply_; broken_ marks a dialogue in
 * which QUIT can no longer be exchanged.
 */
#include "engine/smtp.h"

#include <arpa/inet.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "engine/system.h"

namespace engine {
namespace {

using winsock::INVALID_SOCKET;
using winsock::SOCKET;
using winsock::SOCKET_ERROR;

constexpr int kErrorBadCommand = 22;           // a wrong reply in the transaction
constexpr int kErrorInvalidData = 13;          // no SMTP reply
constexpr int kErrorInvalidParameter = 87;     // a header field that breaks the message
constexpr int kErrorAccessDenied = 5;          // AUTH refused on a clear connection

// ---- TLS over the layer's sockets ----

int bio_write(BIO *b, const char *data, int length)
{
    // The BIO's data pointer holds the socket handle itself, put there by StartTls, not a pointer
    // to one.
    const auto s = reinterpret_cast<SOCKET>(BIO_get_data(b));
    // A retry flag left set would make OpenSSL report a failed call as "try again". With the flags
    // clear, -1 is final, so a socket timeout ends the TLS call.
    BIO_clear_retry_flags(b);
    const int n = winsock::send(s, data, length, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int bio_read(BIO *b, char *data, int length)
{
    const auto s = reinterpret_cast<SOCKET>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    const int n = winsock::recv(s, data, length, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

// OpenSSL flushes the BIO during the handshake and takes a result of 0 as failure, so FLUSH has to
// give 1. There is nothing to flush, because bio_write sends at once.
long bio_ctrl(BIO *, int command, long, void *) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO *b)
{
    // BIO_read and BIO_write refuse a BIO whose init flag is clear. No destroy callback is
    // registered, so freeing the BIO leaves the socket open for CSMTPSocket::Close.
    BIO_set_init(b, 1);
    return 1;
}

BIO_METHOD *socket_method()
{
    // Built once, on first use, and shared by the TLS connections of the process; the static's
    // initialization is thread-safe.
    static BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "winsock socket");
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        BIO_meth_set_ctrl(m, bio_ctrl);
        BIO_meth_set_create(m, bio_create);
        return m;
    }();
    return method;
}

std::string tls_error()
{
    char text[256] = "TLS failed";
    // Takes the oldest error in the thread's queue, usually the nearest to the cause. The default
    // text stays when the queue is empty, as after a plain socket failure.
    if (const unsigned long e = ERR_get_error())
        ERR_error_string_n(e, text, sizeof text);
    // Errors left in the queue would mislead a later SSL_get_error on this thread.
    ERR_clear_error();
    return text;
}

bool is_address(const char *host)
{
    // Only dotted IPv4 counts as an address; other text is treated as a host name by StartTls.
    in_addr a{};
    return inet_pton(AF_INET, host, &a) == 1;
}

// ---- text ----

bool clean_field(std::string_view text)
{
    // A CR or LF inside a field would end its header line or command early and turn the rest into
    // a line of its own. Going through unsigned char keeps bytes from 0x80 up out of the "below
    // 0x20" test where char is signed.
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// An empty address passes, which lets a message go without a ReplyTo.
bool clean_address(const CSMTPAddress &a) { return clean_field(a.Name) && IsMailAddressSafe(a.Address); }

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The names of an attachment's part: the part name (blanks to '-') and the
// content id (blanks to '@'), '-' and ':' left out, from its first 30
// characters; the content id four characters shorter than the part name.
void part_names(const std::string &name, std::string *part, std::string *id)
{
    part->clear();
    id->clear();
    // The cut to 30 characters comes before '-' and ':' are dropped, so the result can be shorter.
    // "CH1 12:30.jpg" gives the part name "CH1-1230.jpg" and the content id "CH1@1230".
    for (char c : name.substr(0, 30)) {
        if (c == '-' || c == ':')
            continue;
        part->push_back(c == ' ' ? '-' : c);
        id->push_back(c == ' ' ? '@' : c);
    }
    // Takes off a three-letter extension with its dot. A part name under four characters gives an
    // empty id.
    id->resize(part->size() >= 4 ? part->size() - 4 : 0);
}

// Fixed English names, as mail dates require, whatever the process locale; indexed by tm_wday
// (Sunday is 0) and tm_mon (January is 0).
const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// Gives the id that SendMail writes for an attachment of this name, so that a body can refer to
// the picture before the mail is built. Both go through part_names and have to keep doing so.
std::string AttachmentContentId(const std::string &file_name)
{
    std::string part, id;
    part_names(file_name, &part, &id);
    return id;
}

// ---- socket ----

CSMTPSocket::~CSMTPSocket() { Close(); }

bool CSMTPSocket::Create()
{
    // Drops the previous socket together with its TLS state, so StartTls begins with no session or
    // context to overwrite.
    Close();
    socket_ = winsock::socket(AF_INET, SOCK_STREAM, 0);
    return socket_ != INVALID_SOCKET;
}

bool CSMTPSocket::Connect(const char *host, int port)
{
    if (socket_ == INVALID_SOCKET || host == nullptr || port <= 0 || port > 0xFFFF) {
        winsock::WSASetLastError(winsock::WSAEINVAL);
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = static_cast<in_addr_t>(winsock::inet_addr(host));
    // INADDR_NONE means the text is not a dotted address, so the name is looked up; the first
    // address found is the one tried.
    if (to.sin_addr.s_addr == INADDR_NONE) {
        const hostent *h = winsock::gethostbyname(host);
        if (h == nullptr) {
            winsock::WSASetLastError(winsock::WSAEINVAL);
            return false;
        }
        std::memcpy(&to.sin_addr, h->h_addr_list[0], sizeof to.sin_addr);
    }
    return winsock::connect(socket_, reinterpret_cast<const sockaddr *>(&to), sizeof to) != SOCKET_ERROR;
}

bool CSMTPSocket::Send(const char *bytes, int length)
{
    // Success means the whole length went out; a partial write counts as failure. The zero-length
    // case returns early, without asking OpenSSL to write nothing.
    if (ssl_ != nullptr) {
        size_t written = 0;
        return length == 0 || (SSL_write_ex(ssl_, bytes, static_cast<size_t>(length), &written) == 1 &&
                               written == static_cast<size_t>(length));
    }
    return winsock::send(socket_, bytes, length, 0) == length;
}

// Returns the byte count, 0 when the server has closed the connection, or SOCKET_ERROR, with the
// same meaning for both kinds of connection.
int CSMTPSocket::Receive(char *buffer, int size)
{
    if (ssl_ == nullptr)
        return winsock::recv(socket_, buffer, size, 0);
    size_t got = 0;
    if (SSL_read_ex(ssl_, buffer, static_cast<size_t>(size), &got) == 1)
        return static_cast<int>(got);
    // SSL_read_ex returns 0 on failure, hence the 0 passed here. ZERO_RETURN is the server's close
    // notify, the TLS counterpart of recv returning 0.
    const int e = SSL_get_error(ssl_, 0);
    ERR_clear_error();
    return e == SSL_ERROR_ZERO_RETURN ? 0 : SOCKET_ERROR;
}

bool CSMTPSocket::IsReadable(bool *readable) { return WaitReadable(0, readable); }

bool CSMTPSocket::WaitReadable(DWORD milliseconds, bool *readable)
{
    // OpenSSL may already have decrypted more than the last read took. Those bytes are no longer
    // in the socket, so select would wait for data that has already come.
    if (ssl_ != nullptr && SSL_pending(ssl_) > 0) {
        *readable = true;
        return true;
    }
    winsock::fd_set set;
    winsock::FdZero(&set);
    winsock::FdSet(socket_, &set);
    // Splits into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval t{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>(milliseconds % 1000 * 1000)};
    const int n = winsock::select(0, &set, nullptr, nullptr, &t);
    // On failure *readable is left as it was; a timeout is a success with *readable false.
    if (n == SOCKET_ERROR)
        return false;
    *readable = n > 0;
    return true;
}

void CSMTPSocket::SetTimeout(DWORD milliseconds)
{
    if (socket_ == INVALID_SOCKET)
        return;
    const auto value = reinterpret_cast<const char *>(&milliseconds);
    winsock::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, value, sizeof milliseconds);
    winsock::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, value, sizeof milliseconds);
}

// Runs the handshake on a connected socket and checks the server's certificate against host. On
// failure *why tells the reason, and whatever was created and not freed here stays for Close.
bool CSMTPSocket::StartTls(const char *host, const SmtpSecurity &security, std::string *why)
{
    context_ = SSL_CTX_new(TLS_client_method());
    if (context_ == nullptr) {
        *why = tls_error();
        return false;
    }
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    // A certificate that does not verify makes SSL_connect fail. The caller's certificate file is
    // added to the system's default ones, not used in their place.
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(context_);
    if (!security.trusted_certificates.empty() &&
        SSL_CTX_load_verify_locations(context_, security.trusted_certificates.c_str(), nullptr) != 1) {
        *why = "cannot read the trusted certificates " + security.trusted_certificates + ": " + tls_error();
        return false;
    }
    ssl_ = SSL_new(context_);
    BIO *bio = BIO_new(socket_method());
    if (ssl_ == nullptr || bio == nullptr) {
        // BIO_free accepts null, so this serves whichever of the two allocations failed.
        BIO_free(bio);
        *why = tls_error();
        return false;
    }
    BIO_set_data(bio, reinterpret_cast<void *>(socket_));
    // The session now owns the BIO, and SSL_free releases it; passing the same BIO for reading and
    // writing uses up a single reference.
    SSL_set_bio(ssl_, bio, bio);
    // A literal address is matched against the certificate's IP entries. A name is also sent as
    // SNI, which does not allow literal addresses, so that a server with several names can pick
    // its certificate.
    if (is_address(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host);
    } else {
        SSL_set_tlsext_host_name(ssl_, host);
        SSL_set1_host(ssl_, host);
    }
    if (SSL_connect(ssl_) != 1) {
        // Read before SSL_free, as the result lives in the session. It separates a rejected
        // certificate from other handshake failures, which are described from the error queue.
        const long verify = SSL_get_verify_result(ssl_);
        *why = verify != X509_V_OK ? std::string("certificate: ") + X509_verify_cert_error_string(verify) : tls_error();
        SSL_free(ssl_);
        // With ssl_ null, Close does not try to send a close notify over a failed handshake.
        ssl_ = nullptr;
        return false;
    }
    return true;
}

// The session goes first, because its close notify is still written through the socket. Each
// handle is reset after its release, so a repeated call does nothing.
void CSMTPSocket::Close()
{
    if (ssl_ != nullptr) {
        SSL_shutdown(ssl_);  // our close notify; the server's is not awaited
        SSL_free(ssl_);
        ssl_ = nullptr;
        ERR_clear_error();
    }
    if (context_ != nullptr) {
        SSL_CTX_free(context_);
        context_ = nullptr;
    }
    if (socket_ != INVALID_SOCKET) {
        winsock::closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }
}

// ---- addresses, attachments, messages ----

std::string CSMTPAddress::FormatAddress() const { return Name.empty() ? Address : Name + " <" + Address + ">"; }

// The buffer size Base64Encode asks for: four characters per started group of three bytes, a CR LF
// per 76 characters, and 3 for the closing CR LF and the NUL. 57 bytes give 76 + 2 + 3 = 81.
size_t CSMTPAttachment::Base64EncodedSize(size_t count)
{
    const size_t b = (count + 2) / 3 * 4;
    return b + 2 * b / 76 + 3;
}

bool CSMTPAttachment::Base64Encode(const uint8_t *bytes, size_t count, char *buffer, size_t size, size_t *length)
{
    if (buffer == nullptr || length == nullptr || (bytes == nullptr && count > 0) || size < Base64EncodedSize(count))
        return false;
    size_t out = 0, line = 0;
    auto put = [&](char c) {
        buffer[out++] = c;
        // The break comes as soon as a line is full, so text that fills its last line exactly ends
        // with two CR LF pairs.
        if (++line == 76) {
            buffer[out++] = '\r';
            buffer[out++] = '\n';
            line = 0;
        }
    };
    for (size_t i = 0; i < count; i += 3) {
        const unsigned n = count - i;
        // Packs up to three bytes into 24 bits, with missing ones as zero; the '=' signs below
        // mark them. The single byte "M" (0x4D) gives the indexes 19 and 16, hence "TQ==".
        const uint32_t v = bytes[i] << 16 | (n > 1 ? bytes[i + 1] << 8 : 0) | (n > 2 ? bytes[i + 2] : 0);
        put(kAlphabet[v >> 18 & 63]);
        put(kAlphabet[v >> 12 & 63]);
        put(n > 1 ? kAlphabet[v >> 6 & 63] : '=');
        put(n > 2 ? kAlphabet[v & 63] : '=');
    }
    buffer[out++] = '\r';
    buffer[out++] = '\n';
    buffer[out] = '\0';
    *length = out;
    return true;
}

std::string CSMTPAttachment::Base64(const std::string &bytes)
{
    std::string out(Base64EncodedSize(bytes.size()), '\0');
    size_t length = 0;
    Base64Encode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), out.data(), out.size(), &length);
    // Cuts off the NUL and the unused rest of the estimate; the closing CR LF stays, and AuthLogin
    // relies on it to end its lines.
    out.resize(length);
    return out;
}

bool CSMTPAttachment::LoadFile(const char *path)
{
    // Cleared first, so a failed load does not leave the previous file's data behind.
    encoded_.clear();
    if (path == nullptr)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;
    encoded_ = Base64(bytes);
    const std::string p(path);
    const size_t slash = p.find_last_of('/');
    // The directory is dropped: "/tmp/a.jpg" is named "a.jpg".
    name_ = title_ = slash == std::string::npos ? p : p.substr(slash + 1);
    return true;
}

// An unknown type gives null, which the callers turn into -1, a count of 0 or an empty address.
const std::vector<CSMTPAddress> *CSMTPMessage::list(int type) const
{
    return type == TO ? &to_ : type == CC ? &cc_ : type == BCC ? &bcc_ : nullptr;
}

int CSMTPMessage::AddRecipient(const CSMTPAddress &recipient, int type)
{
    auto *l = const_cast<std::vector<CSMTPAddress> *>(list(type));
    if (l == nullptr)
        return -1;
    l->push_back(recipient);
    return static_cast<int>(l->size()) - 1;
}

int CSMTPMessage::RecipientCount(int type) const
{
    const auto *l = list(type);
    return l == nullptr ? 0 : static_cast<int>(l->size());
}

CSMTPAddress CSMTPMessage::GetRecipient(int index, int type) const
{
    const auto *l = list(type);
    if (l == nullptr || index < 0 || static_cast<size_t>(index) >= l->size())
        return CSMTPAddress();
    return (*l)[static_cast<size_t>(index)];
}

int CSMTPMessage::AddAttachment(CSMTPAttachment *attachment)
{
    // Keeps the pointer, not a copy, so the attachment has to stay alive until SendMail has built
    // the data.
    attachments_.push_back(attachment);
    return static_cast<int>(attachments_.size()) - 1;
}

// Doubles a '.' at the start of a line, as SMTP requires: a line with a lone dot would end the
// mail, and the receiving server strips the extra one. "a\n.b" is stored as "a\n..b".
void CSMTPMessage::SetBody(const std::string &body)
{
    body_.clear();
    bool line_start = true;
    for (char c : body) {
        if (line_start && c == '.')
            body_.push_back('.');
        body_.push_back(c);
        line_start = c == '\n';
    }
}

bool IsMailAddressSafe(std::string_view address)
{
    // Addresses stand between '<' and '>' in commands and are joined with commas in headers, so
    // these characters would change where an address ends.
    return clean_field(address) && address.find_first_of("<>, ") == std::string_view::npos;
}

bool CSMTPMessage::HeaderFieldsClean() const
{
    if (!clean_address(From) || !clean_field(Subject) || !clean_field(XMailer) || !clean_address(ReplyTo))
        return false;
    // Bcc addresses do not appear in the header but go into RCPT commands, so they are checked
    // too.
    for (const auto *l : {&to_, &cc_, &bcc_})
        if (!std::all_of(l->begin(), l->end(), clean_address))
            return false;
    return std::all_of(attachments_.begin(), attachments_.end(),
                       [](const CSMTPAttachment *a) { return a != nullptr && clean_field(a->Name()); });
}

std::string ZoneText(long bias)
{
    const long magnitude = bias < 0 ? -bias : bias;
    char text[16];
    // The bias counts minutes west of UTC, so its sign is the reverse of the one printed: 300
    // gives "-0500" and -330 gives "+0530".
    std::snprintf(text, sizeof text, "%c%02ld%02ld", bias > 0 ? '-' : '+', magnitude / 60 % 100, magnitude % 60);
    return text;
}

std::string DateText(std::time_t moment)
{
    std::tm t{};
    localtime_r(&moment, &t);
    // Turns an offset in seconds east into minutes west: 19800 becomes -330, which ZoneText prints
    // as "+0530".
    const long bias = -System().utc_offset(moment) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d ", kDays[t.tm_wday % 7], t.tm_mday,
                  kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return text + ZoneText(bias);
}

// Builds the header with the blank line that ends it. Bcc recipients are left out, so the others
// do not see them.
std::string CSMTPMessage::BuildHeader() const
{
    auto joined = [](const std::vector<CSMTPAddress> &l) {
        std::string s;
        for (const CSMTPAddress &a : l)
            s += (s.empty() ? "" : ",") + a.FormatAddress();
        return s;
    };
    const std::string to = joined(to_), cc = joined(cc_);
    std::string h = "From: " + From.FormatAddress() + "\r\nTo: " + to + "\r\n";
    if (!cc.empty())
        h += "Cc: " + cc + "\r\n";
    h += "Subject: " + Subject + "\r\nDate: " + DateText(System().now()) + "\r\nX-Mailer: " + XMailer + "\r\n";
    if (!ReplyTo.Address.empty())
        h += "Reply-To: " + ReplyTo.FormatAddress() + "\r\n";
    // Attachments switch the type to multipart. The boundary has to match the "--#BOUNDARY#"
    // separators that SendMail writes.
    h += attachments_.empty() ? "MIME-Version: 1.0\r\nContent-type: text/plain; charset=US-ASCII\r\n"
                              : "MIME-Version: 1.0\r\nContent-type: multipart/mixed; boundary=\"#BOUNDARY#\"\r\n";
    return h + "\r\n";
}

// ---- the dialogue ----

CSMTPConnection::~CSMTPConnection()
{
    if (connected_)
        Disconnect();
    socket_.Close();
}

bool CSMTPConnection::Fail(int error)
{
    winsock::WSASetLastError(error);
    return false;
}

DWORD CSMTPConnection::TimeLeft() const
{
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 gives
    // 0x200, or 512 ms. The budget runs from Connect over the whole dialogue and is not renewed
    // per command.
    const DWORD spent = GetTickCount() - dialogue_start_;
    return spent >= dialogue_timeout_ ? 0 : dialogue_timeout_ - spent;
}

bool CSMTPConnection::SendText(const std::string &text)
{
    const DWORD left = TimeLeft();
    if (left == 0) {
        broken_ = true;
        return Fail(winsock::WSAETIMEDOUT);
    }
    socket_.SetTimeout(left);
    if (socket_.Send(text.data(), static_cast<int>(text.size())))
        return true;
    // Part of the command may have gone out, so the server's state is unknown and Disconnect must
    // not say QUIT.
    broken_ = true;
    return false;
}

bool CSMTPConnection::Command(const std::string &text, int expected) { return SendText(text) && ReadReply(expected); }

bool CSMTPConnection::ReceiveReply()
{
    broken_ = true;  // until a whole reply has come
    reader_.Reset();
    // Bytes that came along with the previous reply are read first; they may already complete this
    // one without touching the socket.
    pending_.erase(0, reader_.Take(pending_.data(), pending_.size()));
    DWORD quiet_since = GetTickCount();
    char buffer[4096];
    while (reader_.state() == SmtpReplyReader::State::More) {
        const DWORD quiet = GetTickCount() - quiet_since;
        // Two limits apply: the silence since the last bytes and the rest of the dialogue's
        // budget. With a 30 s reply timeout, 10 s of silence and 5 s of budget left, the wait is 5
        // s.
        const DWORD left = std::min(TimeLeft(), quiet >= reply_timeout_ ? 0 : reply_timeout_ - quiet);
        if (left == 0) {
            last_reply_ = reader_.text();
            return Fail(winsock::WSAETIMEDOUT);
        }
        bool readable = false;
        if (!socket_.WaitReadable(left, &readable)) {
            last_reply_ = reader_.text();
            return false;
        }
        if (!readable)
            continue;
        // A readable socket may hold just part of a TLS record, and the read would then block for
        // the rest, so it gets the same limit.
        socket_.SetTimeout(left);
        const int n = socket_.Receive(buffer, sizeof buffer);
        if (n == SOCKET_ERROR || n == 0) {  // an error, or the server closed without a reply
            last_reply_ = reader_.text();
            return Fail(winsock::WSAETIMEDOUT);
        }
        const size_t used = reader_.Take(buffer, static_cast<size_t>(n));
        // What follows the end of this reply belongs to the next one.
        pending_.append(buffer + used, static_cast<size_t>(n) - used);
        // Restarts the silence limit, so a long reply may arrive slowly as long as bytes keep
        // coming.
        quiet_since = GetTickCount();
    }
    if (reader_.state() != SmtpReplyReader::State::Complete) {
        last_reply_ = reader_.text();
        return Fail(kErrorInvalidData);
    }
    broken_ = false;
    return true;
}

bool CSMTPConnection::ReadReply(int expected)
{
    if (!ReceiveReply())
        return false;
    last_code_ = reader_.code();
    // A complete reply with another code leaves broken_ false: both sides are still in step and
    // QUIT can follow.
    if (last_code_ != expected) {
        last_reply_ = reader_.text();
        return Fail(winsock::WSAEPROTONOSUPPORT);
    }
    return true;
}

// EHLO, or HELO when the server refuses EHLO with a 5xx reply; notes whether
// STARTTLS is offered.
bool CSMTPConnection::Greet()
{
    char host[100] = "localhost";
    if (winsock::gethostname(host, sizeof host) == SOCKET_ERROR || !clean_field(host) || host[0] == '\0')
        std::strcpy(host, "localhost");
    // Greet runs again after STARTTLS, so the earlier offer must not carry over.
    offers_starttls_ = false;
    if (Command(std::string("EHLO ") + host + "\r\n", 250)) {
        for (const std::string &line : reader_.lines()) {
            // Compares the first word alone, in upper case, so neither the case nor parameters
            // after a blank matter.
            std::string word = line.substr(0, line.find(' '));
            std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::toupper(c); });
            offers_starttls_ = offers_starttls_ || word == "STARTTLS";
        }
        return true;
    }
    // Without a complete reply last_code_ still holds an earlier value, hence the test of the
    // state first.
    if (reader_.state() != SmtpReplyReader::State::Complete || last_code_ < 500 || last_code_ > 599)
        return false;
    return Command(std::string("HELO ") + host + "\r\n", 250);
}

// Opens the socket, sets up TLS at once for port 465 or implicit_tls, reads the greeting, and
// otherwise upgrades when STARTTLS is offered. Without an offer it succeeds unencrypted, and
// AuthLogin decides whether a login may be sent.
bool CSMTPConnection::Connect(const char *server, int port)
{
    if (connected_)
        Disconnect();
    pending_.clear();
    last_reply_.clear();
    broken_ = false;
    // Starts the time budget that TimeLeft counts for this and the later calls.
    dialogue_start_ = GetTickCount();
    server_ = server != nullptr ? server : "";
    if (!socket_.Create() || !socket_.Connect(server, port)) {
        socket_.Close();
        return false;
    }
    std::string why;
    if ((port == 465 || security_.implicit_tls)) {
        socket_.SetTimeout(TimeLeft());
        if (!socket_.StartTls(server, security_, &why)) {
            last_reply_ = why;
            socket_.Close();
            return Fail(winsock::WSAECONNABORTED);
        }
    }
    // Set before the greeting is read, so that a failure from here on goes through Disconnect and
    // its QUIT.
    connected_ = true;
    if (!ReadReply(220) || !Greet()) {
        // Disconnect runs its own exchange, which can overwrite the last error and last_reply_;
        // both are saved so the caller sees the first failure.
        const int error = winsock::WSAGetLastError();
        const std::string reply = last_reply_;
        Disconnect();
        last_reply_ = reply;
        return Fail(error);
    }
    if (!socket_.Secure() && offers_starttls_) {
        if (!Command("STARTTLS\r\n", 220)) {
            const int error = winsock::WSAGetLastError();
            const std::string reply = last_reply_;
            Disconnect();
            last_reply_ = reply;
            return Fail(error);
        }
        socket_.SetTimeout(TimeLeft());
        // Bytes left in pending_ came unencrypted and would otherwise be read as the first reply
        // inside TLS.
        if (!pending_.empty() || !socket_.StartTls(server, security_, &why)) {
            // Nothing may come before the handshake; a broken one leaves no
            // channel to say QUIT on.
            last_reply_ = pending_.empty() ? why : "data after the STARTTLS reply";
            connected_ = false;
            socket_.Close();
            return Fail(winsock::WSAECONNABORTED);
        }
        // The server forgets the first greeting after the handshake, so the client has to
        // introduce itself again.
        if (!Greet()) {
            const int error = winsock::WSAGetLastError();
            const std::string reply = last_reply_;
            Disconnect();
            last_reply_ = reply;
            return Fail(error);
        }
    }
    return true;
}

// Logs in with AUTH LOGIN, each answer sent as base64. A failed or refused login closes the
// connection; a call without a connection, or with a null argument, leaves things as they are.
bool CSMTPConnection::AuthLogin(const char *user, const char *password)
{
    if (!connected_ || user == nullptr || password == nullptr)
        return Fail(winsock::WSAENOTCONN);
    bool ok;
    int error;
    if (!socket_.Secure() && !security_.allow_clear_auth) {
        last_reply_ = "The connection to " + server_ + " is not encrypted: the login is not sent";
        ok = false;
        error = kErrorAccessDenied;
    } else {
        ok = Command("AUTH LOGIN\r\n", 334) && Command(CSMTPAttachment::Base64(user), 334) &&
             Command(CSMTPAttachment::Base64(password), 235);
        // Read at once, before Disconnect can replace it.
        error = winsock::WSAGetLastError();
    }
    if (ok)
        return true;
    const std::string reply = last_reply_;
    Disconnect();
    last_reply_ = reply;
    return Fail(error);
}

bool CSMTPConnection::SendMail(CSMTPMessage &message)
{
    if (!connected_)
        return Fail(winsock::WSAENOTCONN);
    // Checked before the first command, so a refused message leaves the connection ready for
    // another.
    if (!message.HeaderFieldsClean()) {
        last_reply_ = "A header field holds a control character, or an address a blank, a comma, \"<\" or \">\": "
                      "nothing was sent";
        return Fail(kErrorInvalidParameter);
    }
    // Whatever made the command fail, the caller sees kErrorBadCommand; the reply text stays in
    // last_reply_.
    auto step = [&](const std::string &text, int expected) {
        if (Command(text, expected))
            return true;
        winsock::WSASetLastError(kErrorBadCommand);
        return false;
    };
    if (!step("MAIL FROM:<" + message.From.Address + ">\r\n", 250))
        return false;
    // Bcc recipients are named here and nowhere in the header. One refused recipient ends the
    // whole mail, before DATA.
    for (int type : {CSMTPMessage::TO, CSMTPMessage::CC, CSMTPMessage::BCC})
        for (int i = 0; i < message.RecipientCount(type); ++i)
            if (!step("RCPT TO:<" + message.GetRecipient(i, type).Address + ">\r\n", 250))
                return false;
    if (!step("DATA\r\n", 354))
        return false;
    // Must come before ClearAttachments, as the header's type depends on the attachments.
    std::string data = message.BuildHeader();
    const bool parts = message.AttachmentCount() > 0;
    if (parts)
        data += "\r\n--#BOUNDARY#\r\nContent-Type: text/html; charset=us-ascii\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\n";
    // With attachments the body stands in a part declared as base64 HTML, so the caller has to
    // have encoded it already. Without them it goes out as plain text.
    data += message.Body();
    for (size_t i = 0; i < message.AttachmentCount(); ++i) {
        std::string part, id;
        part_names(message.Attachment(i)->Name(), &part, &id);
        data += "\r\n\r\n--#BOUNDARY#\r\nContent-Type: image/jpg; name=" + part +
                "\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <" + id +
                ">\r\nContent-Disposition: attachment; filename=" + part + "\r\n\r\n" +
                message.Attachment(i)->Encoded();
    }
    if (parts) {
        data += "\r\n--#BOUNDARY#--";
        // The list is emptied before the data is sent, so after a failure the attachments must be
        // added again for another try.
        message.ClearAttachments();
    }
    // Sent without waiting for a reply, since the server answers after the closing dot.
    if (!SendText(data))
        return false;
    // The leading CR LF makes the dot stand on its own line, however the body or the last part
    // ended.
    return step("\r\n.\r\n", 250);
}

// Returns true only when the server answered QUIT with 221. QUIT shares the dialogue's time
// budget, so it is not sent once that is spent; the socket is closed in any case.
bool CSMTPConnection::Disconnect()
{
    bool ok = false;
    if (connected_ && broken_) {
        winsock::WSASetLastError(kErrorBadCommand);
        connected_ = false;
    } else if (connected_) {
        ok = Command("QUIT\r\n", 221);
        if (!ok)
            winsock::WSASetLastError(kErrorBadCommand);
        connected_ = false;
    }
    socket_.Close();
    pending_.clear();
    return ok;
}

}  // namespace engine
