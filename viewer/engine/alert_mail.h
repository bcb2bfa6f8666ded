// Alert mail: the queue of alerts the main window fills when it saves an
// event snapshot, and the mailer that sends them, each as an HTML mail with
// the snapshot as its inline picture.
//
// The queue keeps the viewer's fifty 25-byte slots ("1#%d#%s#" for a lost
// signal, "2#%d#%s#" for motion, a free slot begins with 0) behind one lock.
// The mailer is one long-lived thread: the window wakes it (the minute tick,
// or a new alert while it is idle); it connects once, logs in, sends every
// queued alert, slot by slot, freeing each slot before its mail goes out (a
// mail that fails to send is lost, the next one goes on), and returns to
// waiting. A failed connection or login keeps the alerts queued; the thread
// then waits for the next wake and never retries on its own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/smtp.h"
#include "kernel/user.h"

namespace engine {

inline constexpr int kAlertSlots = 50, kAlertSlotSize = 25;

// "%04d-%02d-%02d %02d:%02d:%02d" of a broken-down local time.
std::string AlertTimeText(const std::tm &time);
// The event snapshot's file name for an alert kind ('S' a lost signal, 'M'
// motion) and its time text: the letter, the time with ':' turned into '-',
// ".jpg" ("M2024-01-02 03-04-05.jpg"). The snapshot writer and the mailer
// both name the file with it.
std::string EventSnapshotName(char kind, const std::string &time_text);
// The text with &, <, >, " and ' written as HTML character references.
std::string HtmlEscape(std::string_view text);
// The subject line: "<subject>! Motion Detction" (type 2) or
// "<subject>! Lose Signal" (type 1), with "Alarm" for an empty subject.
std::string AlertSubjectLine(int type, const std::string &subject);
// The HTML body of an alert mail; the subject line is escaped.
std::string AlertMailHtml(const std::string &subject_line, const std::string &time_text, char channel_digit,
                          const std::string &content_id);

struct AlertEntry {
    int type = 0;          // 1 a lost signal, 2 motion
    char channel = '0';    // '1' to '4'
    std::string time;      // the time text
};

class AlertQueue {
public:
    using Slot = std::array<char, kAlertSlotSize>;

    // Writes the alert into the first free slot; false when every slot is
    // used (the alert is dropped and counted).
    bool Push(int type, int channel, const std::string &time_text);
    // Takes the first slot at or after `from` that holds an alert, frees it
    // and gives its index; -1 when there is none. Other used slots are
    // passed over and kept.
    int Take(int from, AlertEntry *entry);
    // The first used slot holds an alert (what the minute tick asks).
    bool FirstUsedIsAlert() const;
    // Some slot holds an alert.
    bool Pending() const;
    unsigned Dropped() const;
    Slot Get(int index) const;
    // Overwrites a slot as it is (tests, and stored queues).
    void Put(int index, const Slot &slot);
    void Clear();

private:
    mutable std::mutex lock_;
    std::array<Slot, kAlertSlots> slots_{};
    unsigned dropped_ = 0;
};

// The mail account and texts one connection uses.
struct AlertAccount {
    std::string server;
    int port = 25;
    std::string user, password, sendTo, subject;
    SmtpSecurity security;
    std::string pictureFolder;  // holds "Motion" and "Signal"
};

class AlertMailer {
public:
    // Results of a connection, as the thread leaves them.
    enum Result { kSent = 0, kConnectFailed = 1, kLoginFailed = 2, kNone = -1 };

    // `busy` is the window's flag: set by the window when it wakes the mailer
    // (or by the mailer), cleared by the mailer when a connection ends.
    AlertMailer(AlertQueue &queue, std::atomic<uint8_t> &busy);
    ~AlertMailer();
    AlertMailer(const AlertMailer &) = delete;
    AlertMailer &operator=(const AlertMailer &) = delete;

    // Starts the thread when it does not run yet and wakes it with the
    // account for its next connection. A wake while it works is kept for
    // after.
    void Wake(const AlertAccount &account);
    // Ends the thread (the mail being sent is finished first; the alerts not
    // yet taken stay queued).
    void Stop();

    int LastResult() const { return last_result_.load(); }
    std::string LastReply() const;
    unsigned Connections() const { return connections_.load(); }
    unsigned SentMails() const { return sent_.load(); }
    unsigned FailedMails() const { return failed_.load(); }
    // The pause after each mail sent (ms, platform clock).
    void SetPauseAfterMail(DWORD milliseconds) { pause_ = milliseconds; }

private:
    static DWORD ThreadProc(LPVOID self);
    void Run();
    int Connection(const AlertAccount &account);
    bool SendOne(CSMTPConnection &connection, const AlertAccount &account, const AlertEntry &entry);

    AlertQueue &queue_;
    std::atomic<uint8_t> &busy_;
    mutable std::mutex lock_;
    AlertAccount account_;
    std::string last_reply_;
    bool stop_ = false;
    HANDLE thread_ = nullptr, wake_ = nullptr;
    std::atomic<int> last_result_{kNone};
    std::atomic<unsigned> connections_{0}, sent_{0}, failed_{0};
    std::atomic<DWORD> pause_{50};
};

}  // namespace engine
