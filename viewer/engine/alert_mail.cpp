// The alert queue and the mailer thread.
#include "engine/alert_mail.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace engine {

std::string AlertTimeText(const std::tm &t)
{
    // tm counts years from 1900 and months from 0. With a four-digit year the text has 19
    // characters, the length AlertQueue::Take cuts out of a slot.
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// SendOne looks the picture up under this name, so whoever saves it must build the same one: 'M'
// and "2024-05-01 12:30:05" give "M2024-05-01 12-30-05.jpg".
std::string EventSnapshotName(char kind, const std::string &time_text)
{
    std::string name(1, kind);
    for (char c : time_text)
        name.push_back(c == ':' ? '-' : c);
    return name + ".jpg";
}

// Each character of the input is looked at once, so the ampersand of an entity just added is not
// escaped again.
std::string HtmlEscape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// Type 2 is motion and any other value counts as signal loss, as in SendOne.
std::string AlertSubjectLine(int type, const std::string &subject)
{
    const std::string who = subject.empty() ? "Alarm" : subject;
    return who + (type == 2 ? "! Motion Detction" : "! Lose Signal");
}

std::string AlertMailHtml(const std::string &subject_line, const std::string &time_text, char channel_digit,
                          const std::string &content_id)
{
    const std::string subject = HtmlEscape(subject_line);
    std::string html;
    html += "<HTML><HEAD><TITLE>" + subject + " " + time_text + "</TITLE></HEAD>\r\n";
    html += "<BODY>\r\n";
    html += "<table border cellspacing=0 bordercolor=Black width=640>\r\n";
    html += "<tr><th align=left bgcolor=ffffff><font color=ff0000>Titie   </font></th><th align=left "
            "bgcolor=ffffff><font color=ff0000>" +
            subject + "</font></th></tr>\r\n";
    // The std::string is needed: a literal plus a char would be pointer arithmetic, not text.
    html += std::string("<tr><th align=left>Chunnel </th><th align=left>CH") + channel_digit + "</th></tr>\r\n";
    html += "<tr><th align=left>Date    </th><th align=left>" + time_text + "</th></tr>\r\n";
    html += "<tr><th align=left>From    </th><th align=left>Tessavue Ver2.0</th></tr>\r\n";
    html += "<tr><th align=left colspan=2><IMG alt=\"Picture: please see your mail attachment.\" src=\"cid:" +
            content_id + "\"></th></tr>\r\n";
    html += "</table>\r\n</BODY>\r\n</HTML>\r\n\r\n";
    return html;
}

// ---- the queue ----

bool AlertQueue::Push(int type, int channel, const std::string &time_text)
{
    // A slot holds type, channel and time as text, such as "2#3#2024-05-01 12:30:05#". Take reads
    // by position, so the channel must be one digit; 12 would shift the time by one character.
    char text[64];
    std::snprintf(text, sizeof text, type == 1 ? "1#%d#%s#" : "2#%d#%s#", channel, time_text.c_str());
    std::lock_guard<std::mutex> hold(lock_);
    for (Slot &slot : slots_) {
        if (slot[0] != 0)
            continue;
        slot.fill(0);
        std::memcpy(slot.data(), text, std::min(std::strlen(text), static_cast<size_t>(kAlertSlotSize - 1)));
        return true;
    }
    // With no free slot the new alert is lost and only counted; those already queued stay.
    ++dropped_;
    return false;
}

int AlertQueue::Take(int from, AlertEntry *entry)
{
    std::lock_guard<std::mutex> hold(lock_);
    for (int i = from < 0 ? 0 : from; i < kAlertSlots; ++i) {
        Slot &slot = slots_[static_cast<size_t>(i)];
        if (slot[0] != '1' && slot[0] != '2')
            continue;
        entry->type = slot[0] - '0';
        // The channel stays a character, '3' rather than 3, as AlertMailHtml takes it.
        entry->channel = slot[2];
        entry->time.assign(slot.data() + 4, 19);
        std::memset(slot.data(), 0, kAlertSlotSize - 1);
        return i;
    }
    return -1;
}

// The first slot in use decides: if it starts with neither '1' nor '2' the answer is false even
// when a later slot holds an alert, where Pending would give true.
bool AlertQueue::FirstUsedIsAlert() const
{
    std::lock_guard<std::mutex> hold(lock_);
    for (const Slot &slot : slots_)
        if (slot[0] != 0)
            return slot[0] == '1' || slot[0] == '2';
    return false;
}

bool AlertQueue::Pending() const
{
    std::lock_guard<std::mutex> hold(lock_);
    for (const Slot &slot : slots_)
        if (slot[0] == '1' || slot[0] == '2')
            return true;
    return false;
}

unsigned AlertQueue::Dropped() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return dropped_;
}

AlertQueue::Slot AlertQueue::Get(int index) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return index >= 0 && index < kAlertSlots ? slots_[static_cast<size_t>(index)] : Slot{};
}

void AlertQueue::Put(int index, const Slot &slot)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (index >= 0 && index < kAlertSlots)
        slots_[static_cast<size_t>(index)] = slot;
}

void AlertQueue::Clear()
{
    std::lock_guard<std::mutex> hold(lock_);
    for (Slot &slot : slots_)
        slot.fill(0);
    dropped_ = 0;
}

// ---- the mailer ----

AlertMailer::AlertMailer(AlertQueue &queue, std::atomic<uint8_t> &busy) : queue_(queue), busy_(busy) {}

AlertMailer::~AlertMailer() { Stop(); }

void AlertMailer::Wake(const AlertAccount &account)
{
    std::lock_guard<std::mutex> hold(lock_);
    account_ = account;
    busy_ = 1;
    if (thread_ == nullptr) {
        stop_ = false;
        // Made before the thread, which reads it at its start. It resets itself: a wake during a
        // send stays set until the worker waits again, and several such wakes merge into one.
        wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
        // The event goes too, so that the next Wake starts afresh; the alerts stay queued.
        if (thread_ == nullptr) {
            CloseHandle(wake_);
            wake_ = nullptr;
            busy_ = 0;
            return;
        }
    }
    SetEvent(wake_);
}

void AlertMailer::Stop()
{
    HANDLE thread = nullptr, wake = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
        thread = thread_;
        wake = wake_;
        if (wake != nullptr)
            SetEvent(wake);
    }
    if (thread == nullptr)
        return;
    // Waited for without lock_: the worker takes it to read stop_, so holding it here would
    // deadlock.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(wake);
    std::lock_guard<std::mutex> hold(lock_);
    thread_ = wake_ = nullptr;
}

std::string AlertMailer::LastReply() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return last_reply_;
}

DWORD AlertMailer::ThreadProc(LPVOID self)
{
    static_cast<AlertMailer *>(self)->Run();
    return 0;
}

void AlertMailer::Run()
{
    HANDLE wake = nullptr;
    {
        // Taking the lock also waits until the Wake that started this thread has stored its
        // handles and left.
        std::lock_guard<std::mutex> hold(lock_);
        wake = wake_;
    }
    for (;;) {
        WaitForSingleObject(wake, INFINITE);
        AlertAccount account;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (stop_)
                break;
            // A copy, so that a Wake with new settings does not change the account in the middle
            // of a connection.
            account = account_;
        }
        if (queue_.Pending())
            last_result_ = Connection(account);
        busy_ = 0;
    }
    busy_ = 0;
}

int AlertMailer::Connection(const AlertAccount &account)
{
    ++connections_;
    CSMTPConnection connection;
    connection.SetSecurity(account.security);
    // Takes lock_, which is not recursive, so it must not be called while the lock is held.
    auto keep_reply = [&] {
        std::lock_guard<std::mutex> hold(lock_);
        last_reply_ = connection.GetLastReply();
    };
    // Connecting and logging in come before the first Take, so when either fails the alerts stay
    // queued for a later wake.
    if (!connection.Connect(account.server.c_str(), account.port)) {
        keep_reply();
        return kConnectFailed;
    }
    if (!connection.AuthLogin(account.user.c_str(), account.password.c_str())) {
        keep_reply();
        connection.Disconnect();
        return kLoginFailed;
    }
    /* Pass after pass over the slots while alerts come in; an alert queued
     * into a slot already passed is sent by the next pass. */
    AlertEntry entry;
    for (;;) {
        int at = queue_.Take(0, &entry);
        if (at < 0)
            break;
        while (at >= 0) {
            // Take has already emptied the slot, so an alert whose mail fails is counted in
            // failed_ and not tried again.
            if (SendOne(connection, account, entry)) {
                ++sent_;
                Sleep(pause_.load());
            } else {
                ++failed_;
                keep_reply();
            }
            {
                /* Ending: the alerts left wait in the queue. */
                std::lock_guard<std::mutex> hold(lock_);
                if (stop_)
                    break;
            }
            at = queue_.Take(at + 1, &entry);
        }
        std::lock_guard<std::mutex> hold(lock_);
        // The break above leaves only the inner loop; this test ends the outer one.
        if (stop_)
            break;
    }
    connection.Disconnect();
    // Given after a stop as well, and when single mails failed; those show only in failed_ and the
    // last reply.
    return kSent;
}

bool AlertMailer::SendOne(CSMTPConnection &connection, const AlertAccount &account, const AlertEntry &entry)
{
    const char kind = entry.type == 2 ? 'M' : 'S';
    const std::string file = EventSnapshotName(kind, entry.time);
    const std::string content_id = AttachmentContentId(file);
    const std::string subject_line = AlertSubjectLine(entry.type, account.subject);
    const std::string html = AlertMailHtml(subject_line, entry.time, entry.channel, content_id);

    CSMTPMessage message(CSMTPAddress("Tessavue", account.user), subject_line + " " + entry.time);
    message.AddRecipient(CSMTPAddress("Alarm", account.sendTo), CSMTPMessage::TO);
    message.SetBody(CSMTPAttachment::Base64(html));
    // Declared outside the if because the message is given its address and it must still exist
    // when SendMail runs.
    CSMTPAttachment picture;
    const std::string path =
        account.pictureFolder + (entry.type == 2 ? "/Motion/" : "/Signal/") + file;
    // A picture that cannot be loaded does not hold the mail back; it goes without the attachment.
    if (picture.LoadFile(path.c_str()))
        message.AddAttachment(&picture);
    return connection.SendMail(message);
}

}  // namespace engine
