// The SMTP client: the reply reader, the message text, scripted servers in
// the program on the virtual clock, and a real server (aiosmtpd) on the
// loopback with STARTTLS, implicit TLS and AUTH.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/smtp.h"
#include "engine/smtp_reply.h"
#include "engine/snapshot_writer.h"
#include "engine/system.h"
#include "jpeg_support.h"
#include "smtp_server_support.h"
#include "kernel/ke.h"
#include "kernel/user.h"
#include "net/test.h"
#include "net/winsock.h"

namespace {

using engine::CSMTPAddress;
using engine::CSMTPAttachment;
using engine::CSMTPConnection;
using engine::CSMTPMessage;
using engine::SmtpReplyReader;
using enginetest::FileExists;
using enginetest::ReadFile;
using enginetest::ScratchDir;
using enginetest::WriteFile;
using State = SmtpReplyReader::State;

// ---- the reply reader ----

TEST(SmtpReply, GathersWholeReplies)
{
    // One input given to a new reader in a single call. The code and lines columns are compared
    // only when the state is Complete; in the other rows they are not checked.
    struct Case {
        const char *bytes;
        State state;
        int code;
        size_t lines;
        size_t used;  // of the bytes
    };
    // The used column shows where reading stops: "250 a\r\n" is 7 bytes, so the following 221
    // reply stays with the caller, while an unfinished line is taken whole.
    const Case cases[] = {
        {"250 ok\r\n", State::Complete, 250, 1, 8},
        {"220-mail.example\r\n220-more\r\n220 ready\r\n", State::Complete, 220, 3, 39},
        {"250\r\n", State::Complete, 250, 1, 5},
        {"354 go\n", State::Complete, 354, 1, 7},                 // a bare line feed
        {"250 a\r\n221 bye\r\n", State::Complete, 250, 1, 7},     // the next reply is left
        {"250-a\r\n", State::More, 250, 1, 7},
        {"250 no line end", State::More, 0, 0, 15},
        {"hello\r\n", State::Malformed, 0, 0, 7},
        {"25x ok\r\n", State::Malformed, 0, 0, 8},
        {"250+ok\r\n", State::Malformed, 0, 0, 8},
        {"250-a\r\n251 b\r\n", State::Malformed, 250, 1, 14},     // every line its code
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        SmtpReplyReader r;
        EXPECT_EQ(r.Take(c.bytes, std::strlen(c.bytes)), c.used);
        EXPECT_EQ(r.state(), c.state);
        if (c.state == State::Complete) {
            EXPECT_EQ(r.code(), c.code);
            EXPECT_EQ(r.lines().size(), c.lines);
        }
    }
    // Byte by byte, the same reply.
    const std::string multi = "250-mail.example greets you\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n";
    // Feeding single bytes shows that the reader keeps its partial line between calls and does not
    // depend on how the network splits a reply.
    SmtpReplyReader r;
    for (char b : multi)
        r.Take(&b, 1);
    ASSERT_EQ(r.state(), State::Complete);
    // lines() drops the code and the separator after it; text() keeps both and leaves out only the
    // final line end.
    EXPECT_EQ(r.lines(), (std::vector<std::string>{"mail.example greets you", "STARTTLS", "AUTH LOGIN"}));
    EXPECT_EQ(r.text(), "250-mail.example greets you\r\n250-STARTTLS\r\n250 AUTH LOGIN");
}

TEST(SmtpReply, RefusesEndlessReplies)
{
    // A reply can grow without end in two ways: one line that does not finish, and continuation
    // lines that do not stop. This reader gets the first, with ten bytes more than the limit.
    SmtpReplyReader line;
    const std::string x(SmtpReplyReader::kMaxReply + 10, 'x');
    line.Take(x.data(), x.size());
    EXPECT_EQ(line.state(), State::TooLong);
    EXPECT_LE(line.text().size(), SmtpReplyReader::kMaxReply);
    SmtpReplyReader lines;
    // The loop ends as soon as the state leaves More. The count of 2000 (20000 bytes) only keeps
    // the test from running on if the limit does not take effect.
    for (int i = 0; i < 2000 && lines.state() == State::More; ++i)
        lines.Take("220-more\r\n", 10);
    EXPECT_EQ(lines.state(), State::TooLong);
}

// ---- message text ----

TEST(SmtpText, Base64LinesAndSizes)
{
    struct Case {
        std::string bytes;
        std::string encoded;
    };
    // The encoder ends its output with a line break, even for empty input. 57 bytes make 19 groups
    // of three, or 76 characters, and so get two breaks in a row.
    const Case cases[] = {
        {"", "\r\n"},
        {"M", "TQ==\r\n"},
        {"Ma", "TWE=\r\n"},
        {"Man", "TWFu\r\n"},
        {"alert@example.test", "YWxlcnRAZXhhbXBsZS50ZXN0\r\n"},
        // 57 bytes fill exactly one line of 76: the line break, then the final one
        {std::string(57, '\0'), std::string(76, 'A') + "\r\n\r\n"},
        {std::string(58, '\0'), std::string(76, 'A') + "\r\nAA==\r\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CSMTPAttachment::Base64(c.bytes), c.encoded) << c.bytes.size();
        // The announced size is one more than the encoded text: "Man" gives 4 characters and a
        // line break, 6 in all, so the size is 7.
        EXPECT_EQ(CSMTPAttachment::Base64EncodedSize(c.bytes.size()), c.encoded.size() + 1) << c.bytes.size();
    }
    // Four bytes would hold "TWFu" but not the line break after it, so the encoder has to refuse.
    char small[4];
    size_t length = 0;
    EXPECT_FALSE(CSMTPAttachment::Base64Encode(reinterpret_cast<const uint8_t *>("Man"), 3, small, sizeof small, &length));
}

TEST(SmtpText, HeaderBodyAndAddresses)
{
    EXPECT_EQ(CSMTPAddress("Alarm", "ops@example.test").FormatAddress(), "Alarm <ops@example.test>");
    EXPECT_EQ(CSMTPAddress("", "ops@example.test").FormatAddress(), "ops@example.test");

    CSMTPMessage m(CSMTPAddress("Tessavue", "cam@example.test"), "Alarm! Motion Detction");
    // In SMTP a line holding a single dot ends the mail, so SetBody doubles a dot that starts a
    // line. The dot at the end of "z." is left as it is.
    m.SetBody(".x\nline\n..y\nz.\n");
    EXPECT_EQ(m.Body(), "..x\nline\n...y\nz.\n");
    // AddRecipient returns the index within the recipient's own kind, so To, Cc and Bcc count from
    // 0 separately. A kind outside the three gives -1 and stores nothing.
    EXPECT_EQ(m.AddRecipient(CSMTPAddress("Alarm", "ops@example.test")), 0);
    EXPECT_EQ(m.AddRecipient(CSMTPAddress("", "a@example.test"), CSMTPMessage::CC), 0);
    EXPECT_EQ(m.AddRecipient(CSMTPAddress("", "b@example.test"), CSMTPMessage::CC), 1);
    EXPECT_EQ(m.AddRecipient(CSMTPAddress("", "hidden@example.test"), CSMTPMessage::BCC), 0);
    EXPECT_EQ(m.AddRecipient(CSMTPAddress("", "x@example.test"), 3), -1);
    EXPECT_EQ(m.RecipientCount(3), 0);
    // The expected text stops at "Date: " and resumes at X-Mailer, because the date in between
    // changes from run to run.
    const std::string h = m.BuildHeader();
    EXPECT_NE(h.find("From: Tessavue <cam@example.test>\r\nTo: Alarm <ops@example.test>\r\n"
                     "Cc: a@example.test,b@example.test\r\nSubject: Alarm! Motion Detction\r\nDate: "),
              std::string::npos)
        << h;
    EXPECT_NE(h.find("X-Mailer: Tessavue Mailer 1.3\r\nMIME-Version: 1.0\r\n"
                     "Content-type: text/plain; charset=US-ASCII\r\n\r\n"),
              std::string::npos)
        << h;
    // Bcc recipients belong only to the envelope; one in the header would be shown to every
    // reader.
    EXPECT_EQ(h.find("hidden"), std::string::npos);
    EXPECT_TRUE(m.HeaderFieldsClean());
    // A carriage return with line feed, a lone line feed, a tab and the delete character: each one
    // alone must make the header unfit to send. Every value goes into a new copy, so one refusal
    // cannot hide another.
    for (const char *bad : {"Motion\r\nBcc: x@example.test", "a\nb", "tab\there", "del\x7f"}) {
        CSMTPMessage copy = m;
        copy.Subject = bad;
        EXPECT_FALSE(copy.HeaderFieldsClean()) << bad;
    }
    // Display names are checked too, since they are written into the same header lines as the
    // addresses.
    CSMTPMessage recipient = m;
    recipient.AddRecipient(CSMTPAddress("Ops\r\nX: y", "ops@example.test"));
    EXPECT_FALSE(recipient.HeaderFieldsClean());

    /* Every address of the envelope and the header refuses what would end it
     * early or add another address or parameter, as it refuses control
     * characters; a display name may hold blanks. */
    const std::pair<const char *, std::function<void(CSMTPMessage &, const std::string &)>> places[] = {
        {"From", [](CSMTPMessage &c, const std::string &a) { c.From.Address = a; }},
        {"To", [](CSMTPMessage &c, const std::string &a) { c.AddRecipient(CSMTPAddress("", a), CSMTPMessage::TO); }},
        {"Cc", [](CSMTPMessage &c, const std::string &a) { c.AddRecipient(CSMTPAddress("", a), CSMTPMessage::CC); }},
        {"Bcc", [](CSMTPMessage &c, const std::string &a) { c.AddRecipient(CSMTPAddress("", a), CSMTPMessage::BCC); }},
        {"Reply-To", [](CSMTPMessage &c, const std::string &a) { c.ReplyTo.Address = a; }},
    };
    // put writes the address into one place of a fresh copy of m, which passed the check above, so
    // a refusal can only come from that address.
    for (const auto &[place, put] : places) {
        for (const char *bad : {"cam@e.test> SIZE=99999999", "cam@example.test>\r\nRCPT TO:<victim@example.test",
                                "a b@e.test", "a@e.test,b@e.test", "<a@e.test", "a\tb@e.test"}) {
            CSMTPMessage copy = m;
            put(copy, bad);
            EXPECT_FALSE(copy.HeaderFieldsClean()) << place << ": " << bad;
            EXPECT_FALSE(engine::IsMailAddressSafe(bad)) << bad;
        }
        // The counterpart to the refusals: dots and a plus sign are ordinary in an address and
        // must pass in all five places.
        CSMTPMessage named = m;
        put(named, "named.one+tag@example.test");
        EXPECT_TRUE(named.HeaderFieldsClean()) << place;
    }
    EXPECT_TRUE(CSMTPMessage(CSMTPAddress("Tessavue Camera 1", "cam@example.test"), "Alarm").HeaderFieldsClean());
}

// The zone of the Date header against date(1) for several time zones, the
// sign taken from the bias itself (a zone 30 minutes west is -0030).
TEST(SmtpText, DateMatchesTheSystemsDate)
{
    // ZoneText takes the bias in minutes west of UTC, so the sign turns round: -60 gives +0100,
    // and 210, being 3 x 60 + 30, gives -0330. For 30 the hours are zero and cannot carry the
    // sign.
    EXPECT_EQ(engine::ZoneText(-60), "+0100");
    EXPECT_EQ(engine::ZoneText(300), "-0500");
    EXPECT_EQ(engine::ZoneText(-330), "+0530");
    EXPECT_EQ(engine::ZoneText(210), "-0330");
    EXPECT_EQ(engine::ZoneText(30), "-0030");
    EXPECT_EQ(engine::ZoneText(0), "+0000");

    const char *old = std::getenv("TZ");
    // Copied because setenv below may invalidate the pointer that getenv returned.
    const std::string saved = old != nullptr ? old : "";
    // POSIX zone strings count west as positive, so IST-5:30 lies east of UTC. The M rules give
    // the start and end of summer time.
    for (const char *zone : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "IST-5:30", "NST3:30NDT,M3.2.0,M11.1.0",
                             "XXX0:30", "YYY-0:45", "CHAST-12:45CHADT,M9.5.0/2:45,M4.1.0/3:45"}) {
        // One moment falls in November and the other in July, so the zones with summer time are
        // tested on both sides of the change, in either hemisphere.
        for (long long moment : {1700000000LL, 1720000000LL}) {
            SCOPED_TRACE(testing::Message() << zone << " at " << moment);
            // DateText works in this process, so its zone is changed here; tzset makes the C
            // library read the new value.
            setenv("TZ", zone, 1);
            tzset();
            // The same zone is handed to date, and LC_ALL=C fixes the English day and month names.
            const std::string command = "TZ='" + std::string(zone) + "' LC_ALL=C date -d @" +
                                        std::to_string(moment) + " '+%a, %d %b %Y %H:%M:%S %z'";
            FILE *p = popen(command.c_str(), "r");
            ASSERT_NE(p, nullptr);
            char line[128] = {};
            ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
            pclose(p);
            std::string expect = line;
            // Cuts the line feed that fgets leaves at the end.
            expect.erase(expect.find_last_not_of("\n") + 1);
            EXPECT_EQ(engine::DateText(static_cast<std::time_t>(moment)), expect);
        }
    }
    // An unset TZ and an empty one mean different things to the C library, so a variable that was
    // absent is removed again instead of being set to an empty string.
    if (old != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// ---- scripted servers in the program, on the virtual clock ----

// A server thread: listens on the loopback, takes one connection and runs
// its script, which talks through the peer.
class ScriptedServer {
public:
    // The server's side of the connection as a script sees it. commands points into the
    // ScriptedServer, which outlives the thread that writes there.
    struct Peer {
        winsock::SOCKET s;
        std::vector<std::string> *commands;
        // True only when the whole text went out. Scripts that send in a loop use the false result
        // to notice that the client has gone.
        bool send(const std::string &text)
        {
            return winsock::send(s, text.data(), static_cast<int>(text.size()), 0) == static_cast<int>(text.size());
        }
        // One command line (without CRLF); false when the client closed.
        bool line(std::string *out)
        {
            out->clear();
            // Reads one byte at a time so that nothing beyond the line feed is taken from the
            // socket. An unfinished line at the close is not recorded.
            char c;
            while (winsock::recv(s, &c, 1, 0) == 1) {
                if (c == '\n') {
                    if (!out->empty() && out->back() == '\r')
                        out->pop_back();
                    commands->push_back(*out);
                    return true;
                }
                out->push_back(c);
            }
            return false;
        }
        // Answers commands by their first word until QUIT or the close.
        void answer(const std::map<std::string, std::string> &replies, const std::string &otherwise = "250 ok\r\n")
        {
            std::string l;
            bool in_data = false;
            while (line(&l)) {
                // Lines of the mail text are recorded by line() like commands but get no reply
                // until the single dot.
                if (in_data) {
                    if (l == ".") {
                        in_data = false;
                        send("250 queued\r\n");
                    }
                    continue;
                }
                // Cuts at a blank or a colon, so "MAIL FROM:<a@b>" is looked up as MAIL.
                std::string word = l.substr(0, l.find_first_of(" :"));
                auto it = replies.find(word);
                send(it != replies.end() ? it->second : otherwise);
                // A reply from the table that does not start with 354 refuses the mail, so the
                // next line is again read as a command.
                if (word == "DATA" && (it == replies.end() || it->second.rfind("354", 0) == 0))
                    in_data = true;
                if (word == "QUIT")
                    return;
            }
        }
    };
    using Script = std::function<void(Peer &)>;

    explicit ScriptedServer(Script script) : script_(std::move(script))
    {
        // The socket is bound and listening before the constructor returns, so a client can
        // connect at once, even if the thread has not yet reached accept.
        listener_ = winsock::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        winsock::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        winsock::listen(listener_, 1);
        int size = sizeof a;
        // The port was left at 0 for the system to choose; this asks which one it took.
        winsock::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &size);
        port_ = ntohs(a.sin_port);
        // Comes last because run() uses the script and the listening socket straight away.
        thread_ = CreateThread(nullptr, 0, &ScriptedServer::run, this, 0, nullptr);
    }
    ~ScriptedServer()
    {
        // The thread ends only after a client has connected and closed again. A test must
        // therefore do both before the server goes out of scope, or this waits for good.
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    int port() const { return port_; }
    // What the client sent, once it has closed (the server thread has ended).
    const std::vector<std::string> &commands()
    {
        // Waiting for the thread makes it possible to read commands_ without a lock. The client
        // must have closed first; later calls return at once.
        WaitForSingleObject(thread_, INFINITE);
        return commands_;
    }

private:
    static DWORD run(LPVOID self)
    {
        auto *server = static_cast<ScriptedServer *>(self);
        const winsock::SOCKET s = winsock::accept(server->listener_, nullptr, nullptr);
        // Only one connection is served, so the listener is closed as soon as it has been
        // accepted.
        winsock::closesocket(server->listener_);
        Peer peer{s, &server->commands_};
        server->script_(peer);
        // Wait for the client to close, then close.
        char c;
        // Discards what the client still sends after the script has returned. Closing earlier
        // would show the client a lost connection in place of the scripted behaviour; the silence
        // case relies on this wait.
        while (winsock::recv(s, &c, 1, 0) > 0) {
        }
        winsock::closesocket(s);
        return 0;
    }

    Script script_;
    winsock::SOCKET listener_;
    int port_ = 0;
    HANDLE thread_ = nullptr;
    std::vector<std::string> commands_;
};

// Runs the socket library and the virtual clock around each test, so the scripts' sleeps and the
// client's timeouts are measured on the same clock.
class ScriptedSmtp : public testing::Test {
protected:
    void SetUp() override
    {
        winsock::WSADATA data;
        ASSERT_EQ(winsock::WSAStartup(winsock::MAKEWORD(1, 1), &data), 0);
        KeTestSetClockMode(KeClockAuto);
    }
    void TearDown() override
    {
        KeTestSetClockMode(KeClockReal);
        // The test's local servers and connections are gone by now, so a socket still counted here
        // was left open by one of them.
        EXPECT_EQ(winsock::WSATestOpenSockets(), 0u);
        winsock::WSACleanup();
    }
};

// Keyed by the first word of a command. login_server handles AUTH itself, so the AUTH entry
// matters only where the map is given to answer().
const std::map<std::string, std::string> kPlainServer = {
    {"EHLO", "250-mail.example.test\r\n250 AUTH LOGIN\r\n"}, {"AUTH", "334 VXNlcm5hbWU6\r\n"},
    {"MAIL", "250 sender ok\r\n"}, {"RCPT", "250 recipient ok\r\n"}, {"DATA", "354 go on\r\n"},
    {"QUIT", "221 bye\r\n"}};

// The credentials and the replies after AUTH LOGIN: 334 for the name, then
// the password's answer.
ScriptedServer::Script login_server(const char *greeting, const std::string &password_reply,
                                   const char *ehlo_reply = nullptr)
{
    // Captures by value, since the script runs on the server's thread after this function has
    // returned. The two char pointers must therefore refer to lasting text, such as literals.
    return [=](ScriptedServer::Peer &p) {
        p.send(greeting);
        std::map<std::string, std::string> replies = kPlainServer;
        if (ehlo_reply != nullptr)
            replies["EHLO"] = ehlo_reply;
        std::string l;
        while (p.line(&l)) {
            const std::string word = l.substr(0, l.find(' '));
            if (word == "AUTH") {
                p.send("334 VXNlcm5hbWU6\r\n");
                // Reads two lines, the name and the password, and line() records both, which is
                // how they appear in the expected commands. Any failed step ends the script.
                if (!p.line(&l) || !p.send("334 UGFzc3dvcmQ6\r\n") || !p.line(&l) || !p.send(password_reply))
                    return;
                // The dialogue goes on even after a refused password, so the client's QUIT is
                // still answered and recorded.
                continue;
            }
            auto it = replies.find(word);
            p.send(it != replies.end() ? it->second : "250 ok\r\n");
            if (word == "QUIT")
                return;
        }
    };
}

// One scripted server and what the client must make of it. error is the value read right after the
// failing call, and a most_ms of 0 sets no time limit.
struct ScriptCase {
    const char *name;
    ScriptedServer::Script script;
    bool connects;         // Connect's result
    bool logs_in;          // AuthLogin's result (when connected)
    int error;             // the last error after the first failure (0: none)
    DWORD most_ms;         // the failure came within this time (platform clock)
    std::vector<std::string> commands;  // what the server saw (empty: not checked)
};

std::vector<ScriptCase> script_cases()
{
    const std::string user = CSMTPAttachment::Base64("alert@example.test"), pass = CSMTPAttachment::Base64("pw");
    // Base64 ends its text with a line break, while recorded commands have none, so the last two
    // characters are cut off for the comparison.
    auto strip = [](std::string s) { return s.substr(0, s.size() - 2); };
    const std::string u = strip(user), w = strip(pass);
    return {
        {"multi-line greeting", login_server("220-mail.example.test\r\n220-welcome\r\n220 ready\r\n", "235 ok\r\n"),
         true, true, 0, 0, {"EHLO", "AUTH LOGIN", u, w, "QUIT"}},
        {"EHLO refused", login_server("220 old server\r\n", "235 ok\r\n", "502 5.5.2 what?\r\n"), true, true, 0, 0,
         {"EHLO", "HELO", "AUTH LOGIN", u, w, "QUIT"}},
        {"greeting refused",
         [](ScriptedServer::Peer &p) {
             // After a refusing greeting the client must not introduce itself: QUIT is the only
             // command expected.
             p.send("554 go away\r\n");
             p.answer({{"QUIT", "221 bye\r\n"}});
         },
         false, false, winsock::WSAEPROTONOSUPPORT, 0, {"QUIT"}},
        {"AUTH refused", login_server("220 ready\r\n", "535 5.7.8 bad credentials\r\n"), true, false,
         winsock::WSAEPROTONOSUPPORT, 0, {"EHLO", "AUTH LOGIN", u, w, "QUIT"}},
        {"AUTH not offered",
         [](ScriptedServer::Peer &p) {
             p.send("220 ready\r\n");
             // The EHLO reply lists no AUTH, yet the client is expected to try AUTH LOGIN and to
             // fail on the 503 it gets back.
             p.answer({{"EHLO", "250 mail\r\n"}, {"AUTH", "503 5.5.1 no auth\r\n"}, {"QUIT", "221 bye\r\n"}});
         },
         true, false, winsock::WSAEPROTONOSUPPORT, 0, {"EHLO", "AUTH LOGIN", "QUIT"}},
        {"endless line",
         [](ScriptedServer::Peer &p) {
             // No line feed is ever sent. At 1024 bytes each 100 ms, about 20 chunks fit into the
             // 2000 ms allowed, and the expected error differs from the timeout's, so it is the
             // length that must stop the client.
             const std::string chunk(1024, 'x');
             while (p.send(chunk))
                 Sleep(100);
         },
         false, false, 13, 2000, {}},
        {"no last line",
         [](ScriptedServer::Peer &p) {
             // Each line is well formed, but the dash announces another. With 20 bytes every 10
             // ms, the client has to give up within about 500 lines, or 10000 bytes.
             while (p.send("220-still greeting\r\n"))
                 Sleep(10);
         },
         false, false, 13, 5000, {}},
        {"silence", [](ScriptedServer::Peer &) {}, false, false, winsock::WSAETIMEDOUT, 2250, {}},
        // A byte now and then keeps the reply alive, until the dialogue's deadline.
        {"dripping greeting",
         [](ScriptedServer::Peer &p) {
             // The gap of 1500 ms is shorter than the 2250 ms within which the silent server is
             // given up, so no single wait runs out. Only the total of 30000 ms, set by the test
             // below, ends the dialogue.
             while (p.send("2"))
                 Sleep(1500);
         },
         false, false, winsock::WSAETIMEDOUT, 30000, {}},
        {"closed without a reply",
         [](ScriptedServer::Peer &p) { winsock::shutdown(p.s, winsock::SD_SEND); }, false, false,
         winsock::WSAETIMEDOUT, 100, {}},
    };
}

TEST_F(ScriptedSmtp, EachServerEndsWithTheRightResultInTime)
{
    // Each case has its own server and connection. The server is declared first and so destroyed
    // last, after the connection that its thread waits for.
    for (ScriptCase &c : script_cases()) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        CSMTPConnection connection;
        engine::SmtpSecurity security;
        // The scripted servers speak no TLS, so without this the login would be refused before
        // AUTH is sent.
        security.allow_clear_auth = true;
        connection.SetSecurity(security);
        connection.SetDialogueTimeout(30000);
        const DWORD start = GetTickCount();
        const bool connected = connection.Connect("127.0.0.1", server.port());
        // Read at once, because a later socket call could replace the last error.
        int error = connected ? 0 : winsock::WSAGetLastError();
        EXPECT_EQ(connected, c.connects);
        if (connected) {
            const bool in = connection.AuthLogin("alert@example.test", "pw");
            EXPECT_EQ(in, c.logs_in);
            if (!in)
                error = winsock::WSAGetLastError();
            else
                connection.Disconnect();
        }
        EXPECT_EQ(error, c.error) << connection.GetLastReply();
        if (c.most_ms != 0) {
            EXPECT_LE(GetTickCount() - start, c.most_ms);
        }
        // Covers the paths that failed above. The connection has to be closed before
        // server.commands(), which waits for the server thread to end.
        connection.Disconnect();
        if (!c.commands.empty()) {
            std::vector<std::string> seen = server.commands();
            // EHLO and HELO carry the client's host name, which depends on the machine, so only
            // the word itself is kept.
            for (std::string &s : seen)
                if (s.rfind("EHLO ", 0) == 0 || s.rfind("HELO ", 0) == 0)
                    s.resize(4);
            EXPECT_EQ(seen, c.commands);
        }
    }
}

// A clear connection carries no AUTH unless the settings allow it; a header
// field with a line break, or a sender that would add a parameter to MAIL
// FROM, stops the mail before anything is sent.
TEST_F(ScriptedSmtp, NothingUnsafeIsSent)
{
    {
        ScriptedServer server([](ScriptedServer::Peer &p) {
            p.send("220 ready\r\n");
            p.answer(kPlainServer);
        });
        CSMTPConnection c;  // the settings as they start: no login in the clear
        ASSERT_TRUE(c.Connect("127.0.0.1", server.port()));
        EXPECT_FALSE(c.Secure());
        EXPECT_FALSE(c.AuthLogin("alert@example.test", "pw"));
        // The refusal comes from the client's own settings, and its error differs from the one for
        // a login the server refuses.
        EXPECT_EQ(winsock::WSAGetLastError(), 5);
        // The first entry is compared with itself because it holds the host name. What is tested
        // is that QUIT follows directly, with no AUTH between, and that the failed login closed
        // the connection, since nothing else here does.
        EXPECT_EQ(server.commands(), (std::vector<std::string>{server.commands()[0], "QUIT"}));
    }
    {
        ScriptedServer server([](ScriptedServer::Peer &p) {
            p.send("220 ready\r\n");
            p.answer(kPlainServer);
        });
        CSMTPConnection c;
        ASSERT_TRUE(c.Connect("127.0.0.1", server.port()));
        // The line break in the subject would start a second header field and so add a hidden
        // recipient.
        CSMTPMessage m(CSMTPAddress("Tessavue", "cam@example.test"), "Alarm\r\nBcc: everyone@example.test");
        m.AddRecipient(CSMTPAddress("Alarm", "ops@example.test"));
        m.SetBody("text\n");
        EXPECT_FALSE(c.SendMail(m));
        EXPECT_EQ(winsock::WSAGetLastError(), 87);
        // The subject is repaired before the sender is spoiled, so the second refusal can only
        // come from the address.
        m.Subject = "Alarm";
        m.From.Address = "cam@example.test> SIZE=99999999";
        EXPECT_FALSE(c.SendMail(m));
        EXPECT_EQ(winsock::WSAGetLastError(), 87);
        m.From.Address = "cam@example.test";
        // The same connection still sends a good mail, so the two refusals left the dialogue
        // usable.
        EXPECT_TRUE(c.SendMail(m)) << c.GetLastReply();
        EXPECT_TRUE(c.Disconnect());
        const std::vector<std::string> &seen = server.commands();
        ASSERT_GE(seen.size(), 4u);
        // Entry 0 is the greeting command. Had one of the refused mails sent anything, it would
        // stand here in front of this MAIL line.
        EXPECT_EQ(seen[1], "MAIL FROM:<cam@example.test>");  // the refused mail sent nothing
        EXPECT_EQ(seen[2], "RCPT TO:<ops@example.test>");
        EXPECT_EQ(seen[3], "DATA");
    }
}

TEST_F(ScriptedSmtp, StartupFailureAndUnknownHost)
{
    winsock::WSATestFailStartup(winsock::WSASYSNOTREADY);
    winsock::WSADATA data;
    EXPECT_EQ(winsock::WSAStartup(winsock::MAKEWORD(1, 1), &data), winsock::WSASYSNOTREADY);
    // Cleared at once, or the startup in the next test's SetUp would fail as well.
    winsock::WSATestFailStartup(0);
    CSMTPConnection c;
    // The .invalid domain is reserved and does not resolve, so the failure comes from the name
    // lookup, before any connection.
    EXPECT_FALSE(c.Connect("no-such-host.invalid", 25));
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAEINVAL);
}

// ---- a real server: aiosmtpd on the loopback ----

using RealServer = enginetest::LoopbackSmtpServer;

// Tests against the real server share one interpreter and one certificate for the suite. An empty
// python_ means that one of the two is lacking; SetUp then skips the test.
class RealSmtp : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Done once for the suite, since the search may start several interpreters.
        python_ = enginetest::PythonWithAiosmtpd();
        if (python_.empty())
            return;
        certs_ = new ScratchDir;
        if (!enginetest::MakeLoopbackCertificate(certs_->file("cert.pem"), certs_->file("key.pem")))
            python_.clear();
    }
    static void TearDownTestSuite()
    {
        delete certs_;
        certs_ = nullptr;
    }
    void SetUp() override
    {
        if (python_.empty())
            GTEST_SKIP() << "no Python with aiosmtpd, or no openssl";
        winsock::WSADATA data;
        ASSERT_EQ(winsock::WSAStartup(winsock::MAKEWORD(1, 1), &data), 0);
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, which did not reach WSAStartup, so the cleanup
        // must be skipped too.
        if (!python_.empty())
            winsock::WSACleanup();
    }
    std::vector<std::string> tls() const
    {
        return {"--cert", certs_->file("cert.pem"), "--key", certs_->file("key.pem")};
    }
    engine::SmtpSecurity trusting() const
    {
        engine::SmtpSecurity s;
        // The certificate is self-signed, so it serves as its own authority: the file given to the
        // server is also the one the client trusts.
        s.trusted_certificates = certs_->file("cert.pem");
        return s;
    }

    static std::string python_;
    static ScratchDir *certs_;
    // A new folder for each test, so output files such as auth and mail-1.eml do not mix between
    // tests.
    ScratchDir out;
};
std::string RealSmtp::python_;
ScratchDir *RealSmtp::certs_ = nullptr;

// Each character of the text is of the kind of the pattern's: 'A' a capital,
// 'a' a small letter, '0' a digit, '+' a sign, others themselves.
bool shaped_like(const std::string &text, const std::string &pattern)
{
    if (text.size() != pattern.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char t = text[i], p = pattern[i];
        // In the pattern '+' accepts either sign, so the date check passes in zones east and west
        // of UTC. The blanks, commas and colons must match exactly.
        const bool ok = p == 'A' ? (t >= 'A' && t <= 'Z') : p == 'a' ? (t >= 'a' && t <= 'z')
                        : p == '0' ? (t >= '0' && t <= '9') : p == '+' ? (t == '+' || t == '-') : t == p;
        if (!ok)
            return false;
    }
    return true;
}

std::string decode_base64(const std::string &text)
{
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        // strchr also finds the terminating zero, hence the separate test for it. Line breaks and
        // the padding '=' are not in the alphabet and are skipped.
        const char *p = std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", c);
        if (c == '\0' || p == nullptr)
            continue;
        // Each character adds 6 bits and a byte is taken once 8 are there. "TWE=" gives 'M' after
        // 12 bits with 4 left over, then 'a' after 10 with 2 left over, which are dropped. Old
        // high bits may shift out of value, as only the lowest ones are still needed.
        value = value << 6 | static_cast<unsigned>(p - "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>(value >> bits & 0xFF));
        }
    }
    return out;
}

// The whole alert as the viewer sends it, over STARTTLS with AUTH LOGIN; the
// parts of what arrived decode to the bytes sent.
TEST_F(RealSmtp, AlertMailArrivesWhole)
{
    RealServer server(python_, out.path(), tls());
    ASSERT_GT(server.port(), 0);
    // the picture: an event snapshot
    std::vector<uint8_t> frame(64 * 48 * 3);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7);
    // The blank and the dashes in this name matter: the name and the Content-ID in the mail are
    // derived from it and checked below.
    const std::string jpeg = out.file("M2024-01-02 03-04-05.jpg");
    std::string error;
    ASSERT_TRUE(engine::SaveRgbAsJpeg(frame.data(), 64, 48, 80, jpeg.c_str(), &error)) << error;
    CSMTPAttachment picture;
    ASSERT_TRUE(picture.LoadFile(jpeg.c_str()));
    EXPECT_EQ(picture.Name(), "M2024-01-02 03-04-05.jpg");

    const std::string html = "<HTML><BODY><IMG src=\"cid:M20240102@030405\"></BODY></HTML>\r\n";
    CSMTPMessage m(CSMTPAddress("Tessavue", "alert@example.test"), "Alarm! Motion Detction 2024-01-02 03:04:05");
    m.AddRecipient(CSMTPAddress("Alarm", "ops@example.test"));
    // The body is handed over already encoded, and the first part must be labelled base64 to
    // match.
    m.SetBody(CSMTPAttachment::Base64(html));
    m.AddAttachment(&picture);

    CSMTPConnection c;
    c.SetSecurity(trusting());
    // The host name has to be one that the certificate names; localhost is.
    ASSERT_TRUE(c.Connect("localhost", server.port())) << c.GetLastReply();
    EXPECT_TRUE(c.Secure());
    ASSERT_TRUE(c.AuthLogin("alert@example.test", "s3cret")) << c.GetLastReply();
    ASSERT_TRUE(c.SendMail(m)) << c.GetLastReply();
    // Sending empties the message's attachment list, so a second mail from the same message would
    // need the picture added again.
    EXPECT_EQ(m.AttachmentCount(), 0u);
    EXPECT_TRUE(c.Disconnect());

    EXPECT_EQ(ReadFile(out.file("auth")), "LOGIN ok\n");
    EXPECT_EQ(ReadFile(out.file("mail-1.env")), "from alert@example.test\nto ops@example.test\n");
    const std::string mail = ReadFile(out.file("mail-1.eml"));
    EXPECT_NE(mail.find("From: Tessavue <alert@example.test>\r\nTo: Alarm <ops@example.test>\r\n"
                        "Subject: Alarm! Motion Detction 2024-01-02 03:04:05\r\n"),
              std::string::npos);
    const size_t date = mail.find("\r\nDate: ");
    ASSERT_NE(date, std::string::npos);
    // The leading "\r\nDate: " is 8 characters long. The search for the line's end starts 2
    // further on, past the break that belongs to the match.
    EXPECT_TRUE(shaped_like(mail.substr(date + 8, mail.find("\r\n", date + 2) - date - 8), "Aaa, 00 Aaa 0000 00:00:00 +0000"))
        << mail.substr(date, 40);
    // the parts between the boundaries
    std::vector<std::string> parts;
    // The delimiter has 12 characters. Each piece runs from behind one delimiter to the next, and
    // the text before the first is left out. Two parts and the rest of the closing delimiter make
    // three pieces.
    for (size_t at = mail.find("--#BOUNDARY#"); at != std::string::npos;) {
        const size_t next = mail.find("--#BOUNDARY#", at + 12);
        parts.push_back(mail.substr(at + 12, next == std::string::npos ? std::string::npos : next - at - 12));
        at = next;
    }
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[2].substr(0, 2), "--");  // the closing delimiter
    // A blank line separates a part's header from its body, and the 4 skips those two line breaks.
    auto body_of = [](const std::string &part) { return part.substr(part.find("\r\n\r\n") + 4); };
    EXPECT_NE(parts[0].find("Content-Type: text/html; charset=us-ascii\r\nContent-Transfer-Encoding: base64"),
              std::string::npos);
    EXPECT_EQ(decode_base64(body_of(parts[0])), html);
    // M2024-01-02 03-04-05.jpg arrives as M20240102-030405.jpg with the Content-ID
    // M20240102@030405. That must equal the cid in the HTML above, or the picture would not show
    // in the mail.
    EXPECT_NE(parts[1].find("Content-Type: image/jpg; name=M20240102-030405.jpg\r\n"
                            "Content-Transfer-Encoding: base64\r\nContent-ID: <M20240102@030405>\r\n"
                            "Content-Disposition: attachment; filename=M20240102-030405.jpg\r\n"),
              std::string::npos)
        << parts[1].substr(0, 300);
    EXPECT_EQ(decode_base64(body_of(parts[1])), ReadFile(jpeg));
}

TEST_F(RealSmtp, ImplicitTlsAndRefusedCertificates)
{
    {
        RealServer server(python_, out.path(), {"--cert", certs_->file("cert.pem"), "--key", certs_->file("key.pem"),
                                                "--implicit"});
        ASSERT_GT(server.port(), 0);
        CSMTPConnection c;
        engine::SmtpSecurity s = trusting();
        // Here TLS starts with the connection itself, so client and server must both be set to it;
        // the server gets --implicit.
        s.implicit_tls = true;
        c.SetSecurity(s);
        ASSERT_TRUE(c.Connect("localhost", server.port())) << c.GetLastReply();
        EXPECT_TRUE(c.Secure());
        EXPECT_TRUE(c.AuthLogin("alert@example.test", "s3cret")) << c.GetLastReply();
        EXPECT_TRUE(c.Disconnect());
    }
    // A certificate the client does not trust: no dialogue after the
    // handshake, no login.
    ScratchDir untrusted;
    RealServer server(python_, untrusted.path(), tls());
    ASSERT_GT(server.port(), 0);
    // Keeps the default settings, so the self-signed certificate has nothing to vouch for it.
    CSMTPConnection c;
    EXPECT_FALSE(c.Connect("localhost", server.port()));
    EXPECT_NE(c.GetLastReply().find("certificate"), std::string::npos) << c.GetLastReply();
    EXPECT_FALSE(FileExists(untrusted.file("auth")));
}

TEST_F(RealSmtp, ClearLoginOnlyWhenAllowed)
{
    // Without a certificate this server can offer no TLS, so a login could only travel in the
    // clear.
    RealServer server(python_, out.path(), {"--clear-auth"});
    ASSERT_GT(server.port(), 0);
    CSMTPConnection refused;
    ASSERT_TRUE(refused.Connect("localhost", server.port())) << refused.GetLastReply();
    EXPECT_FALSE(refused.Secure());
    EXPECT_FALSE(refused.AuthLogin("alert@example.test", "s3cret"));
    // The server writes this file when a login reaches it; its absence shows that the client held
    // the credentials back.
    EXPECT_FALSE(FileExists(out.file("auth")));

    CSMTPConnection allowed;
    engine::SmtpSecurity s;
    s.allow_clear_auth = true;
    allowed.SetSecurity(s);
    ASSERT_TRUE(allowed.Connect("localhost", server.port()));
    EXPECT_FALSE(allowed.AuthLogin("alert@example.test", "wrong"));  // 535
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSAEPROTONOSUPPORT);
    // Connecting again on the same object must work after a refused login, with the settings kept.
    ASSERT_TRUE(allowed.Connect("localhost", server.port()));
    EXPECT_TRUE(allowed.AuthLogin("alert@example.test", "s3cret")) << allowed.GetLastReply();
    EXPECT_TRUE(allowed.Disconnect());
    // One line for each login that reached the server, in order. An attempt by the first
    // connection would have added a third.
    EXPECT_EQ(ReadFile(out.file("auth")), "LOGIN refused\nLOGIN ok\n");
}

}  // namespace
