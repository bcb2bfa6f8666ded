// Alert mail: the names and texts of an alert, the queue's slots, and the
// mailer thread against a real server (aiosmtpd on the loopback): whole
// alerts with their picture, failed connections and logins that wait for the
// next wake, and alerts queued from another thread while the server delays
// each mail, every one arriving once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/alert_mail.h"
#include "engine/snapshot_writer.h"
#include "engine/user_folders.h"
#include "jpeg_support.h"
#include "net/winsock.h"
#include "smtp_server_support.h"

namespace {

using engine::AlertQueue;
using enginetest::FileExists;
using enginetest::ReadFile;
using enginetest::ScratchDir;

TEST(AlertTexts, NamesTimesAndSubjects)
{
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 3;
    t.tm_min = 4;
    t.tm_sec = 5;
    EXPECT_EQ(engine::AlertTimeText(t), "2024-01-02 03:04:05");
    struct Case {
        int type;
        const char *subject, *line, *file;
    };
    const Case cases[] = {
        {2, "", "Alarm! Motion Detction", "M2024-01-02 03-04-05.jpg"},
        {2, "Door", "Door! Motion Detction", "M2024-01-02 03-04-05.jpg"},
        {1, "", "Alarm! Lose Signal", "S2024-01-02 03-04-05.jpg"},
        {1, "Gate", "Gate! Lose Signal", "S2024-01-02 03-04-05.jpg"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(engine::AlertSubjectLine(c.type, c.subject), c.line);
        const std::string file = engine::EventSnapshotName(c.type == 2 ? 'M' : 'S', "2024-01-02 03:04:05");
        EXPECT_EQ(file, c.file);
        /* The body refers to the picture by the id the client gives the
         * file's part: the letter as the file has it, never changed in case. */
        const std::string id = engine::AttachmentContentId(file);
        EXPECT_EQ(id, std::string(1, c.file[0]) + "20240102@030405");
        const std::string html = engine::AlertMailHtml(c.line, "2024-01-02 03:04:05", '3', id);
        EXPECT_NE(html.find("src=\"cid:" + id + "\""), std::string::npos);
        EXPECT_NE(html.find("<tr><th align=left>Chunnel </th><th align=left>CH3</th></tr>\r\n"), std::string::npos);
        EXPECT_EQ(html.substr(0, std::strlen("<HTML><HEAD><TITLE>") + std::strlen(c.line) + 28),
                  std::string("<HTML><HEAD><TITLE>") + c.line + " 2024-01-02 03:04:05</TITLE>");
    }
}

TEST(AlertTexts, TheSubjectIsEscapedInTheHtmlBody)
{
    const std::string line = engine::AlertSubjectLine(2, "<b onclick='x'>\"A&B\"</b>");
    const std::string html = engine::AlertMailHtml(line, "2024-01-02 03:04:05", '1', "M20240102@030405");
    EXPECT_EQ(html.find("<b "), std::string::npos);
    EXPECT_NE(html.find("<TITLE>&lt;b onclick=&#39;x&#39;&gt;&quot;A&amp;B&quot;&lt;/b&gt;! Motion Detction "
                        "2024-01-02 03:04:05</TITLE>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<font color=ff0000>&lt;b onclick=&#39;x&#39;&gt;&quot;A&amp;B&quot;&lt;/b&gt;! Motion "
                        "Detction</font>"),
              std::string::npos);
}

TEST(AlertQueueSlots, FillInOrderDropWhenFullAndFreeWhenTaken)
{
    AlertQueue q;
    EXPECT_FALSE(q.Pending());
    EXPECT_FALSE(q.FirstUsedIsAlert());
    ASSERT_TRUE(q.Push(2, 3, "2024-01-02 03:04:05"));
    const AlertQueue::Slot first = q.Get(0);
    EXPECT_EQ(std::string(first.data()), "2#3#2024-01-02 03:04:05#");
    EXPECT_EQ(first[24], 0);
    ASSERT_TRUE(q.Push(1, 1, "2024-01-02 03:04:06"));
    EXPECT_EQ(std::string(q.Get(1).data()), "1#1#2024-01-02 03:04:06#");
    for (int i = 2; i < engine::kAlertSlots; ++i)
        ASSERT_TRUE(q.Push(2, 1, "2024-01-02 03:04:07"));
    EXPECT_FALSE(q.Push(2, 4, "2024-01-02 03:04:08"));
    EXPECT_EQ(q.Dropped(), 1u);

    engine::AlertEntry e;
    EXPECT_EQ(q.Take(0, &e), 0);
    EXPECT_EQ(e.type, 2);
    EXPECT_EQ(e.channel, '3');
    EXPECT_EQ(e.time, "2024-01-02 03:04:05");
    EXPECT_EQ(q.Get(0)[0], 0);
    /* The freed slot is the first one a new alert takes. */
    ASSERT_TRUE(q.Push(1, 2, "2024-01-02 03:04:09"));
    EXPECT_EQ(std::string(q.Get(0).data()), "1#2#2024-01-02 03:04:09#");
    EXPECT_EQ(q.Take(1, &e), 1);
    EXPECT_EQ(e.type, 1);

    /* A used slot that holds no alert: passed over by the mailer, and the
     * minute tick looks only at the first used slot. */
    q.Clear();
    AlertQueue::Slot odd{};
    odd[0] = 'x';
    q.Put(0, odd);
    ASSERT_TRUE(q.Push(2, 1, "2024-01-02 03:04:05"));
    EXPECT_TRUE(q.Pending());
    EXPECT_FALSE(q.FirstUsedIsAlert());
    EXPECT_EQ(q.Take(0, &e), 1);
    EXPECT_EQ(q.Take(0, &e), -1);
    EXPECT_EQ(q.Get(0)[0], 'x');
}

// ---- the mailer and a real server ----

class AlertMailerTest : public testing::Test {
protected:
    static void SetUpTestSuite() { python_ = enginetest::PythonWithAiosmtpd(); }
    void SetUp() override
    {
        if (python_.empty())
            GTEST_SKIP() << "no Python with aiosmtpd";
        winsock::WSADATA data;
        ASSERT_EQ(winsock::WSAStartup(winsock::MAKEWORD(1, 1), &data), 0);
        ASSERT_TRUE(engine::MakePrivateFolder(pictures_.file("Motion")));
        ASSERT_TRUE(engine::MakePrivateFolder(pictures_.file("Signal")));
    }
    void TearDown() override
    {
        if (!python_.empty())
            winsock::WSACleanup();
    }

    engine::AlertAccount Account(int port, const char *password = "s3cret") const
    {
        engine::AlertAccount a;
        a.server = "127.0.0.1";
        a.port = port;
        a.user = "alert@example.test";
        a.password = password;
        a.sendTo = "ops@example.test";
        a.subject = "Yard";
        a.security.allow_clear_auth = true;
        a.pictureFolder = pictures_.path();
        return a;
    }

    // Waits (real time) until the mailer is idle again.
    static bool WaitIdle(const std::atomic<uint8_t> &busy)
    {
        for (int i = 0; i < 2000 && busy.load() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return busy.load() == 0;
    }

    // The mails the server has written, by number.
    std::vector<std::string> Mails() const
    {
        std::vector<std::string> mails;
        for (int n = 1; FileExists(out_.file("mail-" + std::to_string(n) + ".eml")); ++n)
            mails.push_back(ReadFile(out_.file("mail-" + std::to_string(n) + ".eml")));
        return mails;
    }

    static std::string Header(const std::string &text, const std::string &name)
    {
        const std::string mail = "\r\n" + text;
        const size_t at = mail.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return std::string();
        const size_t start = at + name.size() + 4;
        return mail.substr(start, mail.find("\r\n", start) - start);
    }

    static std::string python_;
    ScratchDir out_, pictures_;
};
std::string AlertMailerTest::python_;

std::string DecodeBase64(const std::string &text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        const size_t p = alphabet.find(c);
        if (p == std::string::npos)
            continue;
        value = value << 6 | static_cast<unsigned>(p);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>(value >> bits & 0xFF));
        }
    }
    return out;
}

TEST_F(AlertMailerTest, SendsEachAlertWithItsPictureAndFreesTheQueue)
{
    enginetest::LoopbackSmtpServer server(python_, out_.path(), {"--clear-auth"});
    ASSERT_GT(server.port(), 0);
    /* The motion alert's picture; the signal alert has none. */
    std::vector<uint8_t> frame(32 * 24 * 3, 90);
    const std::string picture = pictures_.file("Motion/" + engine::EventSnapshotName('M', "2024-01-02 03:04:05"));
    std::string error;
    ASSERT_TRUE(engine::SaveRgbAsJpeg(frame.data(), 32, 24, 80, picture.c_str(), &error)) << error;

    AlertQueue q;
    std::atomic<uint8_t> busy{0};
    engine::AlertMailer mailer(q, busy);
    mailer.SetPauseAfterMail(1);
    ASSERT_TRUE(q.Push(2, 2, "2024-01-02 03:04:05"));
    ASSERT_TRUE(q.Push(1, 4, "2024-01-02 03:04:06"));
    mailer.Wake(Account(server.port()));
    EXPECT_EQ(busy.load(), 1);
    ASSERT_TRUE(WaitIdle(busy));
    EXPECT_EQ(mailer.LastResult(), engine::AlertMailer::kSent) << mailer.LastReply();
    EXPECT_FALSE(q.Pending());
    EXPECT_EQ(mailer.Connections(), 1u);

    const std::vector<std::string> mails = Mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(Header(mails[0], "Subject"), "Yard! Motion Detction 2024-01-02 03:04:05");
    EXPECT_EQ(Header(mails[0], "From"), "Tessavue <alert@example.test>");
    EXPECT_EQ(Header(mails[0], "To"), "Alarm <ops@example.test>");
    EXPECT_EQ(Header(mails[1], "Subject"), "Yard! Lose Signal 2024-01-02 03:04:06");
    /* The body's picture reference names the attached part. */
    const std::string &m = mails[0];
    const size_t html_at = m.find("\r\n\r\n", m.find("Content-Type: text/html"));
    const std::string html = DecodeBase64(m.substr(html_at, m.find("--#BOUNDARY#", html_at) - html_at));
    EXPECT_NE(html.find("src=\"cid:M20240102@030405\""), std::string::npos) << html;
    EXPECT_NE(m.find("Content-ID: <M20240102@030405>"), std::string::npos);
    const size_t jpeg_at = m.find("\r\n\r\n", m.find("Content-ID: <M20240102@030405>"));
    EXPECT_EQ(DecodeBase64(m.substr(jpeg_at, m.find("--#BOUNDARY#", jpeg_at) - jpeg_at)), ReadFile(picture));
    /* Without its picture the alert goes out as a plain HTML mail. */
    EXPECT_EQ(mails[1].find("Content-ID"), std::string::npos);
    EXPECT_NE(DecodeBase64(mails[1].substr(mails[1].find("\r\n\r\n"))).find("<th align=left>CH4</th>"),
              std::string::npos);
}

TEST_F(AlertMailerTest, AFailedConnectionOrLoginKeepsTheAlertsAndWaitsForTheNextWake)
{
    enginetest::LoopbackSmtpServer server(python_, out_.path(), {"--clear-auth"});
    ASSERT_GT(server.port(), 0);
    /* A port nobody listens on. */
    winsock::SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(winsock::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    int length = sizeof a;
    ASSERT_EQ(winsock::getsockname(s, reinterpret_cast<sockaddr *>(&a), &length), 0);
    const int closed_port = ntohs(a.sin_port);
    winsock::closesocket(s);

    AlertQueue q;
    std::atomic<uint8_t> busy{0};
    engine::AlertMailer mailer(q, busy);
    mailer.SetPauseAfterMail(1);
    ASSERT_TRUE(q.Push(2, 1, "2024-01-02 03:04:05"));
    struct Step {
        engine::AlertAccount account;
        int result;
    };
    const Step steps[] = {
        {Account(closed_port), engine::AlertMailer::kConnectFailed},
        {Account(server.port(), "wrong"), engine::AlertMailer::kLoginFailed},
    };
    unsigned connections = 0;
    for (const Step &step : steps) {
        mailer.Wake(step.account);
        ASSERT_TRUE(WaitIdle(busy));
        EXPECT_EQ(mailer.LastResult(), step.result);
        EXPECT_EQ(mailer.Connections(), ++connections);
        EXPECT_TRUE(q.Pending()) << "the alert stays for the next try";
        /* No retry of its own. */
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(mailer.Connections(), connections);
    }
    EXPECT_TRUE(Mails().empty());
    mailer.Wake(Account(server.port()));
    ASSERT_TRUE(WaitIdle(busy));
    EXPECT_EQ(mailer.LastResult(), engine::AlertMailer::kSent);
    EXPECT_EQ(Mails().size(), 1u);
    EXPECT_FALSE(q.Pending());
    /* A wake with nothing queued connects to nobody. */
    mailer.Wake(Account(server.port()));
    ASSERT_TRUE(WaitIdle(busy));
    EXPECT_EQ(mailer.Connections(), connections + 1);
}

// Alerts queued from the window's thread in bursts while the mailer sends
// and the server takes its time over each mail: every alert the queue took
// arrives exactly once, every one it refused is counted as dropped.
TEST_F(AlertMailerTest, AlertsQueuedWhileTheMailerSendsArriveOnceEach)
{
    enginetest::LoopbackSmtpServer server(python_, out_.path(), {"--clear-auth", "--delay", "15"});
    ASSERT_GT(server.port(), 0);
    AlertQueue q;
    std::atomic<uint8_t> busy{0};
    engine::AlertMailer mailer(q, busy);
    mailer.SetPauseAfterMail(1);
    const engine::AlertAccount account = Account(server.port());

    constexpr int kAlerts = 90;
    std::set<std::string> queued;
    int refused = 0;
    for (int i = 0; i < kAlerts; ++i) {
        char time[32];
        std::snprintf(time, sizeof time, "2024-01-02 03:%02d:%02d", i / 60, i % 60);
        if (q.Push(1 + i % 2, 1 + i % 4, time))
            queued.insert(time);
        else
            ++refused;
        if (busy.load() == 0) {
            busy = 1;
            mailer.Wake(account);
        }
        if (i % 30 == 29)
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    EXPECT_EQ(static_cast<unsigned>(refused), q.Dropped());
    EXPECT_GT(refused, 0) << "a burst larger than the queue";
    /* The last wakes may have found the mailer busy: the minute tick wakes
     * it again until nothing is left. */
    for (int tick = 0; tick < 50 && q.Pending(); ++tick) {
        ASSERT_TRUE(WaitIdle(busy));
        busy = 1;
        mailer.Wake(account);
    }
    ASSERT_TRUE(WaitIdle(busy));
    EXPECT_FALSE(q.Pending());

    std::multiset<std::string> arrived;
    for (const std::string &mail : Mails()) {
        const std::string subject = Header(mail, "Subject");
        arrived.insert(subject.substr(subject.size() - 19));
    }
    EXPECT_EQ(arrived.size(), queued.size());
    EXPECT_EQ(std::set<std::string>(arrived.begin(), arrived.end()), queued);
    EXPECT_EQ(mailer.FailedMails(), 0u);
}

}  // namespace

namespace {

// Stopping the mailer (the window closing) ends it after the mail in hand;
// the alerts not yet taken stay queued.
TEST_F(AlertMailerTest, StoppingEndsAfterTheMailInHand)
{
    enginetest::LoopbackSmtpServer server(python_, out_.path(), {"--clear-auth", "--delay", "100"});
    ASSERT_GT(server.port(), 0);
    AlertQueue q;
    std::atomic<uint8_t> busy{0};
    engine::AlertMailer mailer(q, busy);
    mailer.SetPauseAfterMail(1);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(q.Push(2, 1, "2024-01-02 03:04:0" + std::to_string(i)));
    mailer.Wake(Account(server.port()));
    for (int i = 0; i < 2000 && mailer.SentMails() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    mailer.Stop();
    EXPECT_GE(mailer.SentMails(), 1u);
    EXPECT_LT(mailer.SentMails(), 10u);
    EXPECT_TRUE(q.Pending());
    EXPECT_EQ(busy.load(), 0);
}

}  // namespace
