// The main window's alarm and alert mail on the virtual clock: motion and a
// lost signal each sound the alarm (the beep as the audio output's test sink
// hears it), let the alarmed pane blink red, save the event snapshot (a
// mosaic whose quadrants hold the four channels) and deliver an alert mail
// with that picture to a real server on the loopback.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <cmath>
#include <thread>

#include "dialog_ids.h"
#include "jpeg_support.h"
#include "main_window_fixture.h"
#include "media/sound.h"
#include "smtp_server_support.h"

namespace {

using namespace windowtest;

// The tone's frequency from its rising zero crossings, and its length in ms.
void Measure(const MediaTestTone &tone, double *frequency, double *milliseconds)
{
    int rising = 0;
    for (size_t i = 1; i < tone.samples.size(); ++i)
        rising += tone.samples[i - 1] < 0 && tone.samples[i] >= 0;
    *milliseconds = 1000.0 * static_cast<double>(tone.samples.size()) / tone.rate;
    *frequency = rising * 1000.0 / *milliseconds;
}

void ExpectAlarmBeeps(const std::vector<MediaTestTone> &tones)
{
    for (const MediaTestTone &tone : tones) {
        double f = 0, ms = 0;
        Measure(tone, &f, &ms);
        EXPECT_NEAR(f, 1618.0, 4.0);
        EXPECT_DOUBLE_EQ(ms, 300.0);
    }
}

bool Visible(CMainDlg &m, int id) { return ::IsWindowVisible(::GetDlgItem(m.m_hWnd, id)) != 0; }

// The pane borders: bit n set when channel n + 1's pane is red.
int RedPanes(CMainDlg &m)
{
    int mask = 0;
    for (int n = 0; n < 4; ++n)
        if (m.m_panes[n].BorderColor() != RGB(0, 255, 0))
            mask |= 1 << n;
    return mask;
}

// The mean B, G, R of a quadrant of a top-down R, G, B picture.
std::vector<double> QuadrantMean(const enginetest::Picture &p, int qx, int qy)
{
    double sum[3] = {0, 0, 0};
    int n = 0;
    for (int y = qy * kH + 40; y < qy * kH + kH - 40; y += 3)
        for (int x = qx * kW + 40; x < qx * kW + kW - 40; x += 3) {
            const uint8_t *px = &p.pixels[(static_cast<size_t>(y) * p.width + x) * 3];
            sum[0] += px[2];
            sum[1] += px[1];
            sum[2] += px[0];
            ++n;
        }
    return {sum[0] / n, sum[1] / n, sum[2] / n};
}

// The mean B, G, R of the same region of a frame copy (bottom-up rows).
std::vector<double> FrameMean(const std::vector<BYTE> &f)
{
    double sum[3] = {0, 0, 0};
    int n = 0;
    for (int y = 40; y < kH - 40; y += 3)
        for (int x = 40; x < kW - 40; x += 3) {
            const BYTE *px = &f[(static_cast<size_t>(kH - 1 - y) * kW + x) * 3];
            for (int k = 0; k < 3; ++k)
                sum[k] += px[k];
            ++n;
        }
    return {sum[0] / n, sum[1] / n, sum[2] / n};
}

class AlarmTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        winsock::WSADATA data;
        ASSERT_EQ(winsock::WSAStartup(winsock::MAKEWORD(1, 1), &data), 0);
        MediaTestCaptureAudio(TRUE);
    }
    void TearDown() override
    {
        MediaTestCaptureAudio(FALSE);
        winsock::WSACleanup();
        MainWindowTest::TearDown();
    }
    std::string Picture(const char *sub) const { return home_ + "/data/vistrel/Picture/" + sub; }
    // The names of the JPEG files in a folder, one a line.
    // The names of the pictures (.jpg) in a folder, blank-separated; with
    // `remove` they are deleted too.
    static std::string ListOf(const std::string &folder, bool remove = false)
    {
        std::string names;
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().extension() != ".jpg")
                continue;
            names += (names.empty() ? "" : " ") + entry.path().filename().string();
            if (remove)
                std::filesystem::remove(entry.path(), error);
        }
        return names;
    }
};

// Nobody stops the alarm: 150 beeps, about 90 seconds, the alarmed pane red
// on odd cycles and green on even ones, then all green and the indicator gone.
TEST_F(AlarmTest, AnAlarmNobodyStopsEndsAfter150BeepsAndClearsTheBorders)
{
    ScriptedMainDlg dlg;
    dlg.real_parts = true;
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<ScriptedMainDlg &>(m);
        d.soundOnSignalLoss = 1;
        d.mailOnSignalLoss = 0;
        /* No turning: its pauses would move the clock beyond the test's steps. */
        d.CheckDlgButton(IDC_TURNING_AUTO, BST_UNCHECKED);
        d.CheckDlgButton(IDC_TURNING_FIXED, BST_CHECKED);
        d.KillTimer(CMainDlg::kFrameTimer);
        for (CVideoPane &pane : d.m_panes)
            pane.EnableRefresh(FALSE);
        static_cast<CMainDlg &>(d).RaiseSignalLossAlarm(3);
        EXPECT_EQ(d.alarmOn, 1);
        EXPECT_EQ(d.alarmedMask, 4);
        UiTestAdvanceClock(1);
        EXPECT_TRUE(Visible(d, IDC_ALARM_INDICATOR));
        EXPECT_FALSE(Visible(d, IDC_SEARCH_INDICATOR));
        UiTestAdvanceClock(CMainDlg::kAlarmBeep + CMainDlg::kAlarmPause);
        EXPECT_EQ(RedPanes(d), 4) << "the first cycle: CH3 red";
        UiTestAdvanceClock(CMainDlg::kAlarmBeep + CMainDlg::kAlarmPause);
        EXPECT_EQ(RedPanes(d), 0) << "the second cycle: all green";
        UiTestAdvanceClock(CMainDlg::kAlarmBeep + CMainDlg::kAlarmPause);
        EXPECT_EQ(RedPanes(d), 4);
        /* The status tick may have shown the search indicator again meanwhile;
         * the rest of the 150 cycles. */
        UiTestAdvanceClock(147 * (CMainDlg::kAlarmBeep + CMainDlg::kAlarmPause) - 10);
        EXPECT_EQ(d.alarmOn, 1) << "still in the last cycle";
        UiTestAdvanceClock(20);
        EXPECT_EQ(d.alarmOn, 0);
        EXPECT_EQ(d.alarmedMask, 0);
        EXPECT_EQ(RedPanes(d), 0);
        EXPECT_FALSE(Visible(d, IDC_ALARM_INDICATOR));
        const std::vector<MediaTestTone> tones = MediaTestTakeTones();
        EXPECT_EQ(tones.size(), 150u);
        ExpectAlarmBeeps(tones);
        UiTestAdvanceClock(3000);
        EXPECT_TRUE(MediaTestTakeTones().empty());
    };
    Run(dlg);
}

// Motion and then a lost signal on CH1, with sound, pictures and mail on: for
// each, the alarm sounds and the pane blinks, the mosaic is saved, and the
// alert reaches the server with that picture inline. A click on the alarm
// indicator stops the alarm at its next cycle.
TEST_F(AlarmTest, MotionAndALostSignalSoundTheAlarmSaveTheMosaicAndMailIt)
{
    const std::string python = enginetest::PythonWithAiosmtpd();
    if (python.empty())
        GTEST_SKIP() << "no Python with aiosmtpd";
    enginetest::ScratchDir out;
    enginetest::LoopbackSmtpServer server(python, out.path(), {"--clear-auth"});
    ASSERT_GT(server.port(), 0);

    ScriptedMainDlg dlg;
    dlg.real_parts = true;
    std::vector<BYTE> motion_copy;
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<ScriptedMainDlg &>(m);
        d.CheckDlgButton(IDC_TURNING_AUTO, BST_UNCHECKED);
        d.CheckDlgButton(IDC_TURNING_FIXED, BST_CHECKED);
        d.searching = 0;
        d.overlaysOn = 0;
        d.signalLevel = 1;
        d.mailOnMotion = d.soundOnMotion = 1;
        d.mailOnSignalLoss = d.soundOnSignalLoss = 1;
        d.smtpServer = "127.0.0.1";
        d.smtpPort = server.port();
        d.smtpUser = "alert@example.test";
        d.smtpPassword = "s3cret";
        d.sendTo = "ops@example.test";
        d.subject = "Yard";
        d.smtpSecurity.allow_clear_auth = true;
        /* The other three channels' copies: three different pictures. */
        StoreChannelFrame(Solid(200, 30, 30).data(), 1, 0, 0, kW, kH);
        StoreChannelFrame(Solid(30, 200, 30).data(), 2, 0, 0, kW, kH);
        StoreChannelFrame(Solid(30, 30, 200).data(), 3, 0, 0, kW, kH);
        d.m_graph.m_GrabberCallback.SetExpectedSize(kW * kH * 3);

        auto wait_for_mail = [&](int n) {
            const std::string mail = out.file("mail-" + std::to_string(n) + ".eml");
            for (int i = 0; i < 1000 && !enginetest::FileExists(mail); ++i) {
                UiTestAdvanceClock(CMainDlg::kFramePeriod);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return enginetest::FileExists(mail);
        };

        /* Motion: a square that moves. */
        for (int i = 0; i < 4; ++i) {
            d.Feed(Square(20));
            UiTestAdvanceClock(CMainDlg::kFramePeriod);
        }
        for (int i = 0; i < 8 && Count(d.calls, "SaveEventSnapshot 2") == 0; ++i) {
            d.Feed(Square(20 + 30 * ((i % 2) + 1)));
            UiTestAdvanceClock(CMainDlg::kFramePeriod);
        }
        ASSERT_EQ(Count(d.calls, "SaveEventSnapshot 2"), 1);
        motion_copy.assign(GetChannelOverlay(0)->frame, GetChannelOverlay(0)->frame + kW * kH * 3);
        d.mailOnMotion = d.soundOnMotion = 0;
        EXPECT_EQ(d.alarmOn, 1);
        EXPECT_EQ(d.alarmedMask, 1);
        UiTestAdvanceClock(CMainDlg::kAlarmBeep + CMainDlg::kAlarmPause);
        EXPECT_EQ(RedPanes(d), 1);
        EXPECT_TRUE(Visible(d, IDC_ALARM_INDICATOR));
        ASSERT_TRUE(wait_for_mail(1)) << d.LastMailResult();

        /* The user stops the alarm. */
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_ALARM_INDICATOR, BN_CLICKED), 0);
        UiTestAdvanceClock(2 * (CMainDlg::kAlarmBeep + CMainDlg::kAlarmPause));
        EXPECT_EQ(d.alarmOn, 0);
        EXPECT_EQ(RedPanes(d), 0);
        EXPECT_FALSE(Visible(d, IDC_ALARM_INDICATOR));
        const std::vector<MediaTestTone> motion_tones = MediaTestTakeTones();
        EXPECT_GE(motion_tones.size(), 2u);
        ExpectAlarmBeeps(motion_tones);

        /* The signal goes: lost on the eleventh frame tick at this
         * sensitivity. */
        d.signal = false;
        d.Feed(Square(20));
        UiTestAdvanceClock(CMainDlg::kFramePeriod * 11);
        ASSERT_EQ(Count(d.calls, "RaiseSignalLossAlarm 1"), 1);
        EXPECT_EQ(Count(d.calls, "SaveEventSnapshot 1"), 1);
        EXPECT_EQ(d.alarmOn, 1);
        ASSERT_TRUE(wait_for_mail(2)) << d.LastMailResult();
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_ALARM_INDICATOR, BN_CLICKED), 0);
        UiTestAdvanceClock(2 * (CMainDlg::kAlarmBeep + CMainDlg::kAlarmPause));
        EXPECT_EQ(d.alarmOn, 0);
        ExpectAlarmBeeps(MediaTestTakeTones());
        EXPECT_EQ(d.LastMailResult(), 0);
    };
    Run(dlg);

    /* The pictures: one of each kind, and each mail carries its own. */
    auto only_file = [](const std::string &folder) {
        std::string names;
        mediatest::run("ls '" + folder + "'", &names);
        while (!names.empty() && names.back() == '\n')
            names.pop_back();
        return names;
    };
    const std::string motion = only_file(Picture("Motion")), signal = only_file(Picture("Signal"));
    ASSERT_EQ(motion.size(), std::strlen("M2024-01-02 03-04-05.jpg")) << motion;
    ASSERT_EQ(signal.size(), std::strlen("S2024-01-02 03-04-05.jpg")) << signal;
    const std::string mails[2] = {enginetest::ReadFile(out.file("mail-1.eml")),
                                  enginetest::ReadFile(out.file("mail-2.eml"))};
    const std::string files[2] = {Picture("Motion/") + motion, Picture("Signal/") + signal};
    const char *subjects[2] = {"Subject: Yard! Motion Detction ", "Subject: Yard! Lose Signal "};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(files[i]);
        const std::string id = engine::AttachmentContentId(i == 0 ? motion : signal);
        EXPECT_NE(mails[i].find(subjects[i]), std::string::npos);
        EXPECT_NE(mails[i].find("Content-ID: <" + id + ">"), std::string::npos) << "the picture is attached";
        const size_t at = mails[i].find("\r\n\r\n", mails[i].find("Content-ID: <" + id + ">"));
        std::string encoded = mails[i].substr(at, mails[i].find("--#BOUNDARY#", at) - at);
        std::string decoded;
        {
            static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            unsigned v = 0;
            int bits = 0;
            for (char c : encoded) {
                const size_t p = abc.find(c);
                if (p == std::string::npos)
                    continue;
                v = v << 6 | static_cast<unsigned>(p);
                bits += 6;
                if (bits >= 8) {
                    bits -= 8;
                    decoded.push_back(static_cast<char>(v >> bits & 0xFF));
                }
            }
        }
        EXPECT_EQ(decoded, enginetest::ReadFile(files[i]));
    }

    /* The motion mosaic: 640 x 480, CH1 top left (the moving square's
     * frame), CH2 top right, CH3 bottom left, CH4 bottom right. */
    enginetest::Picture p;
    ASSERT_TRUE(enginetest::DecodeJpeg(files[0], &p));
    EXPECT_EQ(p.width, 2 * kW);
    EXPECT_EQ(p.height, 2 * kH);
    const std::vector<double> expected[4] = {FrameMean(motion_copy), FrameMean(Solid(200, 30, 30)),
                                             FrameMean(Solid(30, 200, 30)), FrameMean(Solid(30, 30, 200))};
    const int places[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int ch = 0; ch < 4; ++ch) {
        const std::vector<double> got = QuadrantMean(p, places[ch][0], places[ch][1]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[k], expected[ch][k], 6.0) << "CH" << ch + 1 << " component " << k;
    }
}

}  // namespace

namespace {

// The motion options after the Security Settings: the detector's pacing
// starts or stops with them.
TEST_F(AlarmTest, TheMotionOptionsStartAndStopTheDetector)
{
    struct Case {
        bool before;
        BYTE mail, sound, still;
        BYTE count; // each motionCount after
    };
    const Case cases[] = {
        {true, 0, 0, 0, 0}, {false, 0, 1, 0, 3}, {false, 0, 0, 0, 7}, {true, 1, 0, 0, 7},
    };
    ScriptedMainDlg dlg;
    modal_.script = [&](CMainDlg &m) {
        for (const Case &c : cases) {
            std::memset(m.motionCount, 7, sizeof m.motionCount);
            m.mailOnMotion = c.mail;
            m.soundOnMotion = c.sound;
            m.stillOnMotion = c.still;
            m.ApplyMotionOptions(c.before);
            for (BYTE count : m.motionCount)
                EXPECT_EQ(count, c.count) << c.before << int(c.mail) << int(c.sound);
        }
        /* The audio check box turns the monitor flag over. */
        const BYTE before = m.audioEnabled;
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_AUDIO_MONITOR, BN_CLICKED), 0);
        EXPECT_NE(m.audioEnabled, before);
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_AUDIO_MONITOR, BN_CLICKED), 0);
        EXPECT_EQ(m.audioEnabled, before);
    };
    Run(dlg);
}

}  // namespace

namespace {

// Event snapshots by type within one second and the next: one picture and one
// alert per kind and second; type 3 (pictures only) queues nothing.
TEST_F(AlarmTest, OneEventSnapshotAndOneAlertPerKindAndSecond)
{
    ScriptedMainDlg dlg;
    dlg.real_parts = true;
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<ScriptedMainDlg &>(m);
        d.KillTimer(CMainDlg::kFrameTimer);
        d.currentChannel = 2;
        auto files = [&](const char *sub) {
            std::string out;
            mediatest::run("ls '" + Picture(sub) + "' | wc -l", &out);
            return std::stoi(out);
        };
        auto queued = [&] {
            int n = 0;
            for (int i = 0; i < engine::kAlertSlots; ++i)
                n += d.alertQueue.Get(i)[0] != 0;
            return n;
        };
        /* Move to the start of a second so that the calls below share one. */
        FILETIME wall;
        GetSystemTimeAsFileTime(&wall);
        const LONGLONG now = static_cast<LONGLONG>(static_cast<ULONGLONG>(wall.dwHighDateTime) << 32 | wall.dwLowDateTime);
        KeTestSetWallClock((now / 10000000 + 1) * 10000000);
        struct Step {
            int type;
            int motion_files, signal_files, alerts;
        };
        const Step same_second[] = {{2, 1, 0, 1}, {2, 1, 0, 1}, {3, 1, 0, 1}, {1, 1, 1, 2}, {1, 1, 1, 2}};
        for (const Step &s : same_second) {
            static_cast<CMainDlg &>(d).SaveEventSnapshot(s.type);
            EXPECT_EQ(files("Motion"), s.motion_files) << s.type;
            EXPECT_EQ(files("Signal"), s.signal_files) << s.type;
            EXPECT_EQ(queued(), s.alerts) << s.type;
        }
        const engine::AlertQueue::Slot first = d.alertQueue.Get(0);
        EXPECT_EQ(std::string(first.data()).substr(0, 4), "2#2#");
        /* The next second: a picture only for type 3, without an alert. */
        KeTestSetWallClock((now / 10000000 + 2) * 10000000);
        static_cast<CMainDlg &>(d).SaveEventSnapshot(3);
        EXPECT_EQ(files("Motion"), 2);
        EXPECT_EQ(queued(), 2);
    };
    Run(dlg);
}

// A local time as the window writes it into names ("%Y%m%d%H%M%S" style).
std::string Stamp(std::time_t t, const char *format)
{
    std::tm local{};
    localtime_r(&t, &local);
    std::ostringstream text;
    text << std::put_time(&local, format);
    return text.str();
}

// System time units of a local time.
LONGLONG WallClockAt(int year, int month, int day, int hour, int minute, int second)
{
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return (static_cast<LONGLONG>(std::mktime(&local)) + 11644473600LL) * 10000000LL;
}

// What a person reads (the event snapshots' names, their alerts' times, a
// timed shot's name) comes from the wall clock, however far the timers'
// clock ran: after ten minutes of ticks on the virtual clock they carry the
// machine's time of day; with the wall clock set through the platform's
// test hook, they carry that time.
TEST_F(AlarmTest, NamesAndTimesAPersonReadsComeFromTheWallClock)
{
    ScriptedMainDlg dlg;
    dlg.real_parts = true;
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<ScriptedMainDlg &>(m);
        d.KillTimer(CMainDlg::kFrameTimer);
        for (CVideoPane &pane : d.m_panes)
            pane.EnableRefresh(FALSE);
        d.searching = 0;
        /* Timed shots every second (the dialog shows the interval). */
        modal_.other_dialog = [](CDialog &settings) {
            settings.SetDlgItemText(IDC_IMG_INTERVAL, "1");
            settings.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_IMG_OK, BN_CLICKED), 0);
        };
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_IMAGE_SETTINGS, BN_CLICKED), 0);
        modal_.other_dialog = nullptr;
        ASSERT_EQ(d.timerSnapInterval, 2);

        struct Clock {
            const char *name;
            LONGLONG set; // 0: the machine's time of day
        };
        /* The test's time is today's date (the timed shots' schedule), at a
         * time of its own. */
        const std::time_t today = std::time(nullptr);
        std::tm day{};
        localtime_r(&today, &day);
        const Clock clocks[] = {{"the machine's clock", 0},
                                {"set by the test", WallClockAt(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday,
                                                                day.tm_hour < 12 ? 19 : 5, 4, 3)}};
        for (const Clock &clock : clocks) {
            SCOPED_TRACE(clock.name);
            UiTestAdvanceClock(10 * CMainDlg::kMinutePeriod); /* the timers run ahead */
            KeTestSetWallClock(clock.set);
            const std::time_t before = clock.set != 0 ? static_cast<std::time_t>(clock.set / 10000000 - 11644473600LL)
                                                      : std::time(nullptr);
            d.alertQueue.Clear();
            static_cast<CMainDlg &>(d).SaveEventSnapshot(1);
            static_cast<CMainDlg &>(d).SaveEventSnapshot(2);
            d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_TIMER_SNAP, BN_CLICKED), 0);
            UiTestAdvanceClock(2400);
            d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_TIMER_SNAP, BN_CLICKED), 0);
            const std::time_t after = (clock.set != 0 ? before + 2 : std::time(nullptr)) + 1;
            /* Every name and time falls in the wall clock's span of the calls. */
            auto within = [&](const std::string &got, const char *format) {
                for (std::time_t t = before; t <= after; ++t)
                    if (got == Stamp(t, format))
                        return true;
                return false;
            };
            const struct {
                std::string got;
                const char *format;
            } read[] = {
                {ListOf(Picture("Signal")), "S%Y-%m-%d %H-%M-%S.jpg"},
                {ListOf(Picture("Motion")), "M%Y-%m-%d %H-%M-%S.jpg"},
                {std::string(d.alertQueue.Get(0).data()).substr(4, 19), "%Y-%m-%d %H:%M:%S"},
                {ListOf(Picture("")), "%Y%m%d%H%M%S.jpg"},
            };
            for (const auto &r : read)
                EXPECT_TRUE(within(r.got, r.format)) << r.got << " is not " << Stamp(before, r.format);
            for (const char *sub : {"Signal", "Motion", ""})
                ListOf(Picture(sub), true);
        }
    };
    Run(dlg);
}

}  // namespace
