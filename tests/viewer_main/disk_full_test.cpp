// The viewer through the device host recording where the room runs out: a
// volume of the test's own that fills during the recording, a file-size
// limit, a volume already short of space when Record is pressed. The
// recording stops as the record box stops it, with one message that names
// why (no device loss, no alarm), and the file left holds whole frames that
// its header and its index count; from the stop on, while the message waits
// and after it, the viewer watches as after a stop by the record box. It
// watches so too while a message of the timed snapshots waits (their volume
// short of space, their schedule over, a shot not written, the day's one
// shot). The viewer program runs on under a file-size limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include <sodium.h>

#include "capture_fixture.h"
#include "dialog_ids.h"
#include "engine/alert_settings.h"
#include "engine/login_store.h"
#include "engine/system.h"
#include "engine/user_folders.h"
#include "file_size_limit.h"
#include "media/devmode.h"
#include "media_fixture.h"
#include "orv_build_paths.h"
#include "viewer_host_fixture.h"

namespace {

using namespace windowtest;

constexpr const char *kFillMessage = "Tessavue|ERROR during capture (fill disk space). stopping capture !";

// A tmpfs of its own at a folder (mounting one takes root here); it goes
// at the end.
class SmallVolume {
public:
    SmallVolume(const std::string &at, int megabytes) : at_(at)
    {
        ::mkdir(at.c_str(), 0700);
        const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0700";
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mounted_)
            why_ = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
    }
    ~SmallVolume()
    {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallVolume(const SmallVolume &) = delete;
    SmallVolume &operator=(const SmallVolume &) = delete;

    bool mounted() const { return mounted_; }
    const std::string &why() const { return why_; }
    const std::string &path() const { return at_; }
    uint64_t free_bytes() const
    {
        struct statvfs v{};
        return ::statvfs(at_.c_str(), &v) == 0 ? static_cast<uint64_t>(v.f_bavail) * v.f_frsize : 0;
    }
    // Fills it in one step, one file taking all but `left` bytes (within
    // 64 KB: a recording that writes meanwhile may take some first, and the
    // step is then taken again for what is free by then).
    bool fill_leaving(uint64_t left)
    {
        constexpr uint64_t kSlack = 64 << 10;
        const int fd = ::open((at_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        off_t filled = 0;
        for (int step = 0; step < 50 && free_bytes() > left; ++step) {
            uint64_t more = free_bytes() - left;
            if (step > 0)
                more = more > kSlack ? more - kSlack : more;
            if (::fallocate(fd, 0, filled, static_cast<off_t>(more)) == 0)
                filled += static_cast<off_t>(more);
            else if (errno != ENOSPC)
                break;
        }
        ::close(fd);
        return free_bytes() <= left + kSlack;
    }

private:
    std::string at_, why_;
    bool mounted_ = false;
};

class DiskFull : public ViewerOnHost {
protected:
    void SetUp() override
    {
        ViewerOnHost::SetUp();
        // (System settings holds the operator's account too)
        engine::SetPasswordHashLimits(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
        ASSERT_TRUE(
            engine::WriteLoginStore(engine::ViewerConfigFile(engine::kLoginStoreName), "secret pass phrase", "Admin"));
        engine::SetPasswordHashLimits(crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE);
    }
    void TearDown() override
    {
        engine::ResetSystem();
        ViewerOnHost::TearDown();
    }

    void RunWindow()
    {
        CMainDlg dlg;
        modal_.main = &dlg;
        dlg.DoModal();
    }

    // After the recording stopped: the window as after a stop by the record
    // box, and no alarm.
    static void ExpectStoppedAsByTheRecordBox(CMainDlg &m)
    {
        EXPECT_EQ(m.recording, 0);
        EXPECT_EQ(m.alarmOn, 0) << "no alarm";
        EXPECT_EQ(m.IsDlgButtonChecked(IDC_RECORD), static_cast<UINT>(BST_UNCHECKED));
        EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(m.m_hWnd, IDC_RECORD)));
        EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(m.m_hWnd, IDC_RECORD_INDICATOR)));
        EXPECT_NE(m.m_graph.m_pGraph, nullptr) << "the preview is back";
    }
};

// ---- the room runs out during a recording ----

enum class RunsOut { Filled, FilledUnseen, SizeLimit };

struct Case {
    const char *name;
    RunsOut how;
    const char *told;
};
void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

const Case kCases[] = {
    // The volume filled in one step: whichever comes first, the status
    // tick's look at the free space or a write that finds none.
    {"TheVolumeFills", RunsOut::Filled, kFillMessage},
    // The same where the status tick does not see it before the file's write
    // fails (the free space it reads is the fill's 1 GB short).
    {"TheVolumeFillsAndAWriteFailsFirst", RunsOut::FilledUnseen, kFillMessage},
    // A file-size limit (SIGXFSZ ignored, as the viewer program has it).
    {"AFileSizeLimit", RunsOut::SizeLimit, "Tessavue|ERROR during capture AVI file (File too large).Stopping capture!\r\n"},
};

class RoomRunsOut : public DiskFull, public ::testing::WithParamInterface<Case> {};

TEST_P(RoomRunsOut, TheRecordingStopsAsByTheRecordBoxAndItsFileIsWhole)
{
    const Case &c = GetParam();
    SmallVolume volume(root + "/small", 56);
    if (c.how != RunsOut::SizeLimit && !volume.mounted())
        GTEST_SKIP() << volume.why();
    start_host();
    std::string why;
    ASSERT_TRUE(MediaChooseDeviceMode("Tessavue", &why)) << why;
    const std::string path = (c.how == RunsOut::SizeLimit ? root : volume.path()) + "/Fill.avi";
    if (c.how == RunsOut::FilledUnseen) {
        const std::string on = volume.path();
        engine::System().free_bytes = [on, real = engine::System().free_bytes](const std::string &p, uint64_t *bytes) {
            const bool read = real(p, bytes);
            if (read && p.rfind(on, 0) == 0)
                *bytes += uint64_t{1} << 30;
            return read;
        };
    }
    orvtest::FileSizeLimit files;
    size_t before = 0;
    modal_.script = [&](CMainDlg &m) {
        FixChannel1(m);
        ChooseRecordPath(modal_, m, path);
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
        ASSERT_EQ(m.recording, 1) << (g_boxes.empty() ? "" : g_boxes.back());
        {
            capturetest::PinCounter into(m.m_graph.m_pGraph, u"Compressor", u"sink");
            for (int round = 0; round < 200 && into.count() < 15; ++round)
                Pump(50);
            before = into.count();
        }
        ASSERT_GE(before, 15u);
        if (c.how == RunsOut::SizeLimit) {
            struct stat st{};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            ASSERT_TRUE(files.set(static_cast<rlim_t>(st.st_size) + 100000));
        } else {
            ASSERT_GT(volume.free_bytes(), uint64_t{50} << 20);
            ASSERT_TRUE(volume.fill_leaving(0)) << std::strerror(errno);
        }
        for (int round = 0; round < 800 && g_boxes.empty(); ++round)
            Pump(25);
        files.restore();
        Pump(600); /* a second message would come by now */
        ExpectStoppedAsByTheRecordBox(m);
    };
    RunWindow();
    files.restore();
    EXPECT_EQ(g_boxes, std::vector<std::string>{c.told});

    /* The file: whole frames, counted alike by its header, its index and a
     * decoder; at least the frames recorded before the room ran out. */
    const mediatest::AviCheck file = mediatest::check_avi(path);
    EXPECT_EQ(file.faults, "") << path;
    EXPECT_GE(file.header_frames, 10);
}

INSTANTIATE_TEST_SUITE_P(Each, RoomRunsOut, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &each) { return std::string(each.param.name); });

// Record where less than 50 MB are free (the file can be made): the first
// status tick, the one that lets the stream into the file, stops it.
TEST_F(DiskFull, ARecordingStartedShortOfSpaceStopsAtTheFirstStatusTick)
{
    SmallVolume volume(root + "/small", 56);
    if (!volume.mounted())
        GTEST_SKIP() << volume.why();
    ASSERT_TRUE(volume.fill_leaving(uint64_t{40} << 20));
    start_host();
    std::string why;
    ASSERT_TRUE(MediaChooseDeviceMode("Tessavue", &why)) << why;
    const std::string path = volume.path() + "/Short.avi";
    bool let_through = false;
    int recording_after = -1;
    modal_.script = [&](CMainDlg &m) {
        FixChannel1(m);
        ChooseRecordPath(modal_, m, path);
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
        ASSERT_EQ(m.recording, 1) << (g_boxes.empty() ? "" : g_boxes.back());
        ASSERT_EQ(m.resumeCapturePending, 1);
        for (int round = 0; round < 2000 && m.resumeCapturePending && g_boxes.empty(); ++round) {
            PumpWaitingMessages();
            ::usleep(5000);
        }
        let_through = m.resumeCapturePending == 0;
        recording_after = m.recording;
        Pump(600);
        ExpectStoppedAsByTheRecordBox(m);
    };
    RunWindow();
    EXPECT_TRUE(let_through);
    EXPECT_EQ(recording_after, 0) << "the tick that let the stream through stopped the recording";
    EXPECT_EQ(g_boxes, std::vector<std::string>{kFillMessage});
    if (::access(path.c_str(), F_OK) == 0) {
        EXPECT_EQ(mediatest::check_avi(path).faults, "") << "a file left is whole";
    }
}

// ---- watching on after the stop ----

// A message box that stays open while a person reads it, as the dialog
// layer's own box does: the window's timers go on meanwhile. The first
// message that begins with `g_look_at` runs the test's look at the window
// while it waits; the deepest nesting of boxes is kept.
int g_box_depth = 0, g_deepest_box = 0;
std::string g_look_at;
std::function<void()> g_look;
void ReadWhileTheWindowWorks(void *, const UI_DIALOG_REQUEST *request, UI_DIALOG_ANSWER *answer)
{
    RecordBox(nullptr, request, answer);
    g_deepest_box = std::max(g_deepest_box, ++g_box_depth);
    const std::string text = request->Text != nullptr ? request->Text : "";
    if (text.rfind(g_look_at, 0) == 0 && g_look) {
        const std::function<void()> look = std::move(g_look);
        g_look = nullptr;
        look();
    }
    --g_box_depth;
}

// What the window did while a camera's signal was away: the pictures each
// pane got and those among them of another camera, the timed pictures and
// the motion pictures written, and whether the channel was seen lost (its
// label, and STOP ALARM shown).
struct Watched {
    std::array<int, 4> pictures{}, foreign{};
    int timed_pictures = 0, motion_pictures = 0;
    bool lost = false;
};

// What a watch waits for besides the panes' pictures and the loss.
struct Awaited {
    bool timed_pictures, motion_pictures;
};
constexpr Awaited kTimedPictures{true, false}, kMotionPictures{false, true};

std::set<std::string> PicturesIn(const std::string &folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".jpg")
            names.insert(entry.path().filename().string());
    return names;
}

// The window's timers while it watches: the frame, status and minute ticks
// (the frame tick rests while an input settles).
constexpr int kAllTicks = 3;

class Watching : public DiskFull {
protected:
    // Takes camera `lost` (0-3) away and lets the window work until each
    // other pane got a picture, the pictures awaited were written and the
    // channel was seen lost (20 s at most).
    Watched WithoutCamera(CMainDlg &m, unsigned lost, Awaited awaited)
    {
        Watched w;
        std::string text;
        EXPECT_TRUE(control().scene(1, lost, 0, 0, orvwire::Setting::Off, orvwire::Setting::Keep, &text)) << text;
        const std::string pictures = root + "/data/vistrel/Picture", motion = pictures + "/Motion";
        const std::set<std::string> before = PicturesIn(pictures), motion_before = PicturesIn(motion);
        auto new_ones = [](const std::set<std::string> &now, const std::set<std::string> &old) {
            return static_cast<int>(
                std::count_if(now.begin(), now.end(), [&](const std::string &n) { return old.count(n) == 0; }));
        };
        std::array<std::vector<BYTE>, 4> last;
        for (size_t ch = 0; ch < 4; ++ch)
            last[ch].assign(GetChannelOverlay(static_cast<int>(ch))->frame,
                            GetChannelOverlay(static_cast<int>(ch))->frame + static_cast<size_t>(kW) * kH * 3);
        const std::string lost_label = "CH" + std::to_string(lost + 1) + " Lost Signal";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto done = [&] {
            for (size_t ch = 0; ch < 4; ++ch)
                if (ch != lost && w.pictures[ch] == 0)
                    return false;
            return (!awaited.timed_pictures || w.timed_pictures > 0) &&
                   (!awaited.motion_pictures || w.motion_pictures > 0) && w.lost;
        };
        while (!done() && std::chrono::steady_clock::now() < until) {
            PumpWaitingMessages();
            ::Sleep(10);
            for (size_t ch = 0; ch < 4; ++ch) {
                const BYTE *frame = GetChannelOverlay(static_cast<int>(ch))->frame;
                if (ch == lost || std::equal(last[ch].begin(), last[ch].end(), frame))
                    continue;
                last[ch].assign(frame, frame + last[ch].size());
                ++w.pictures[ch];
                w.foreign[ch] += NearestCamera(own_, CopyYuv(frame)) != ch;
            }
            w.timed_pictures = new_ones(PicturesIn(pictures), before);
            w.motion_pictures = new_ones(PicturesIn(motion), motion_before);
            w.lost = GetChannelOverlay(static_cast<int>(lost))->label == lost_label && m.alarmOn &&
                     ::IsWindowVisible(::GetDlgItem(m.m_hWnd, IDC_ALARM_INDICATOR));
        }
        return w;
    }

    static void ExpectWatching(const Watched &w, unsigned lost, Awaited awaited, const char *when)
    {
        SCOPED_TRACE(when);
        for (size_t ch = 0; ch < 4; ++ch) {
            if (ch == lost)
                continue;
            EXPECT_GE(w.pictures[ch], 1) << "CH" << ch + 1 << " turned to";
            EXPECT_EQ(w.foreign[ch], 0) << "CH" << ch + 1 << " showed another camera";
        }
        if (awaited.timed_pictures) {
            EXPECT_GE(w.timed_pictures, 1) << "a timed picture";
        }
        if (awaited.motion_pictures) {
            EXPECT_GE(w.motion_pictures, 1) << "a motion picture";
        }
        EXPECT_TRUE(w.lost) << "CH" << lost + 1 << " seen lost";
    }

    // Inside a message: the window works until turning switches the input
    // (the frame tick resting while the new input settles), so that the OK
    // comes just then; false when no switch came.
    static bool UntilTheInputSwitches(CMainDlg &m)
    {
        for (int round = 0; round < 2000 && UiTestTimerCount(m.m_hWnd) < kAllTicks; ++round) {
            PumpWaitingMessages();
            ::Sleep(1);
        }
        for (int round = 0; round < 2000 && UiTestTimerCount(m.m_hWnd) == kAllTicks; ++round) {
            PumpWaitingMessages();
            ::Sleep(1);
        }
        return UiTestTimerCount(m.m_hWnd) < kAllTicks;
    }

    std::array<std::array<double, 3>, 4> own_{};
};

class WatchingOn : public Watching, public ::testing::WithParamInterface<Case> {};

const Case kStops[] = {
    {"TheVolumeFills", RunsOut::Filled, kFillMessage},
    {"AFileSizeLimit", RunsOut::SizeLimit, "Tessavue|ERROR during capture AVI file (File too large).Stopping capture!\r\n"},
};

// Timed pictures every 2 s and the signal watched at "High": a recording of
// CH1 stopped for room, and then, while its message waits for its OK and
// after it, the panes turn, each to its own camera, the timed pictures go
// on, and a camera taken away (CH3 before the OK, CH2 after it) is seen lost
// with STOP ALARM shown. No other message comes. An OK just as turning
// switched the input leaves the new input its settling time.
TEST_P(WatchingOn, AfterTheStopTheViewerTurnsTakesTimedPicturesAndSeesALostSignal)
{
    const Case &c = GetParam();
    SmallVolume volume(root + "/small", 56);
    if (c.how != RunsOut::SizeLimit && !volume.mounted())
        GTEST_SKIP() << volume.why();
    start_host();  // the installation as shipped
    std::string why;
    ASSERT_TRUE(MediaChooseDeviceMode("Tessavue", &why)) << why;
    engine::AlertSettings alerts;
    alerts.signalSensitivity = 5;
    ASSERT_TRUE(engine::SaveAlertSettings(engine::ViewerConfigFolder(), alerts));
    const std::string path = (c.how == RunsOut::SizeLimit ? root : volume.path()) + "/Stopped.avi";

    g_box_depth = g_deepest_box = 0;
    UiSetDialogHook(ReadWhileTheWindowWorks, nullptr);
    orvtest::FileSizeLimit files;
    Watched waiting, after;
    bool told = false, switched_at_ok = false, settling_after_ok = false;
    // From the switch seen to the look after the OK: the settling is looked
    // at only when no status tick can have ended it meanwhile (a loaded
    // machine may take longer to come back from the box).
    std::chrono::steady_clock::time_point switched{};
    std::chrono::milliseconds to_the_look{0};
    modal_.script = [&](CMainDlg &m) {
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_OVERLAYS, BN_CLICKED), 0);
        ASSERT_EQ(m.overlaysOn, 0);
        ASSERT_TRUE(FourCameraPictures(&own_)) << "four different pictures";
        /* The search under way since the start stopped (its question
         * answered Yes), timed pictures every 2 s. */
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SEARCH_INDICATOR, BN_CLICKED), 0);
        ASSERT_EQ(m.searching, 0);
        modal_.other_dialog = [](CDialog &settings) {
            settings.SetDlgItemText(IDC_IMG_INTERVAL, "1");
            settings.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_IMG_OK, BN_CLICKED), 0);
        };
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_IMAGE_SETTINGS, BN_CLICKED), 0);
        modal_.other_dialog = nullptr;
        ASSERT_EQ(m.timerSnapInterval, 2);
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_TIMER_SNAP, BN_CLICKED), 0);
        ASSERT_EQ(m.timerSnapRunning, 1);
        FixChannel1(m);
        ChooseRecordPath(modal_, m, path);
        g_boxes.clear();

        g_look_at = "ERROR during capture";
        g_look = [&] {
            files.restore();
            told = true;
            ExpectStoppedAsByTheRecordBox(m);
            waiting = WithoutCamera(m, 2, kTimedPictures);
            /* OK just as turning switched the input. */
            switched_at_ok = UntilTheInputSwitches(m);
            switched = std::chrono::steady_clock::now();
        };
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
        ASSERT_EQ(m.recording, 1) << (g_boxes.empty() ? "" : g_boxes.back());
        {
            capturetest::PinCounter into(m.m_graph.m_pGraph, u"Compressor", u"sink");
            for (int round = 0; round < 200 && into.count() < 15; ++round)
                Pump(50);
            ASSERT_GE(into.count(), 15u);
        }
        if (c.how == RunsOut::SizeLimit) {
            struct stat st{};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            ASSERT_TRUE(files.set(static_cast<rlim_t>(st.st_size) + 100000));
        } else {
            ASSERT_TRUE(volume.fill_leaving(0)) << std::strerror(errno);
        }
        for (int round = 0; round < 800 && !told; ++round)
            Pump(25);
        ASSERT_TRUE(told) << "the recording stopped";
        settling_after_ok = UiTestTimerCount(m.m_hWnd) < kAllTicks;
        to_the_look = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - switched);

        /* After the OK: CH3's camera back, the alarm stopped by STOP ALARM,
         * then CH2's camera away. */
        std::string text;
        ASSERT_TRUE(control().scene(1, 2, 0, 0, orvwire::Setting::On, orvwire::Setting::Keep, &text)) << text;
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_ALARM_INDICATOR, BN_CLICKED), 0);
        for (int round = 0; round < 100 && ::IsWindowVisible(::GetDlgItem(m.m_hWnd, IDC_ALARM_INDICATOR)); ++round)
            Pump(50);
        ASSERT_FALSE(::IsWindowVisible(::GetDlgItem(m.m_hWnd, IDC_ALARM_INDICATOR))) << "the alarm stopped";
        after = WithoutCamera(m, 1, kTimedPictures);
    };
    RunWindow();
    g_look = nullptr;
    files.restore();
    EXPECT_EQ(g_boxes, std::vector<std::string>{c.told});
    EXPECT_EQ(g_deepest_box, 1) << "no message inside another";
    ASSERT_TRUE(switched_at_ok) << "no switch of the input while the message waited";
    if (to_the_look < std::chrono::milliseconds(CMainDlg::kStatusPeriod - 50)) {
        EXPECT_TRUE(settling_after_ok) << "the OK cut the new input's settling short";
    }
    ExpectWatching(waiting, 2, kTimedPictures, "while the message waits");
    ExpectWatching(after, 1, kTimedPictures, "after its OK");
}

INSTANTIATE_TEST_SUITE_P(Each, WatchingOn, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<Case> &each) { return std::string(each.param.name); });

// ---- watching on while a timed snapshot's message waits ----

enum class TimedStop { VolumeShort, ScheduleOver, WriteFails, OneShotADay };

struct TimedCase {
    const char *name;
    TimedStop how;
    const char *told;   // the message's start
    int running_after;  // timed snapshots after its OK
};
void PrintTo(const TimedCase &c, std::ostream *out) { *out << c.name; }

const TimedCase kTimedStops[] = {
    // Less than 50 MB free where the pictures go: the first status tick.
    {"TheirVolumeIsShort", TimedStop::VolumeShort, "ERROR during timer shot (fill disk space). stopping capture !", 0},
    // The schedule ended yesterday: the first status tick.
    {"TheScheduleEnded", TimedStop::ScheduleOver, "Schedule Date : ", 0},
    // The pictures' folder cannot be made: the first shot, 2 s on.
    {"AShotCannotBeWritten", TimedStop::WriteFails, "Failed to save the timer shot to :\n", 0},
    // One shot a day: told at the shot, 2 s on, and on again after the OK.
    {"TheDaysOneShot", TimedStop::OneShotADay, "Finish to timer shot. Save Image To :\n", 1},
};

class WatchingOnTimed : public Watching, public ::testing::WithParamInterface<TimedCase> {};

// Motion pictures on ("Capture still while detects motion"), the signal
// watched at "High" and the channels turning, timed pictures every 2 s:
// while a message of the timed snapshots waits for its OK, the panes turn,
// each to its own camera, motion pictures are saved and CH3's camera taken
// away is seen lost with STOP ALARM shown. No tick shows the message again
// and no other message comes. An OK just as turning switched the input
// leaves the new input its settling time.
TEST_P(WatchingOnTimed, WhileItsMessageWaitsTheViewerTurnsSeesMotionAndALostSignal)
{
    const TimedCase &c = GetParam();
    SmallVolume volume(root + "/small", 56);
    if (c.how == TimedStop::VolumeShort && !volume.mounted())
        GTEST_SKIP() << volume.why();
    start_host();  // the installation as shipped
    std::string why;
    ASSERT_TRUE(MediaChooseDeviceMode("Tessavue", &why)) << why;
    engine::AlertSettings alerts;
    alerts.signalSensitivity = 5;
    alerts.stillOnMotion = 1;
    ASSERT_TRUE(engine::SaveAlertSettings(engine::ViewerConfigFolder(), alerts));

    g_box_depth = g_deepest_box = 0;
    UiSetDialogHook(ReadWhileTheWindowWorks, nullptr);
    Watched waiting;
    bool told = false, switched_at_ok = false, settling_after_ok = false;
    int running_while = -1, running_after = -1;
    std::chrono::steady_clock::time_point switched{};
    std::chrono::milliseconds to_the_look{0};
    modal_.script = [&](CMainDlg &m) {
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_OVERLAYS, BN_CLICKED), 0);
        ASSERT_EQ(m.overlaysOn, 0);
        ASSERT_TRUE(FourCameraPictures(&own_)) << "four different pictures";
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SEARCH_INDICATOR, BN_CLICKED), 0);
        ASSERT_EQ(m.searching, 0);
        ASSERT_EQ(m.IsDlgButtonChecked(IDC_TURNING_AUTO), static_cast<UINT>(BST_CHECKED)) << "the channels turn";

        std::string pictures = root + "/timed";
        if (c.how == TimedStop::VolumeShort) {
            pictures = volume.path();
            ASSERT_TRUE(volume.fill_leaving(uint64_t{10} << 20));
        } else if (c.how == TimedStop::WriteFails) {
            pictures = root + "/plain-file";
            std::ofstream(pictures) << "not a folder";
        }
        m.timerSnapPath = (pictures + "/TimerCap.bmp").c_str();
        m.timerSnapInterval = 2;
        m.timerSnapSequence = c.how == TimedStop::OneShotADay ? 0 : 1;
        if (c.how == TimedStop::ScheduleOver)
            m.timerSnapEnd = m.timerSnapStart - 86400;
        g_boxes.clear();

        g_look_at = c.told;
        g_look = [&] {
            told = true;
            running_while = m.timerSnapRunning;
            waiting = WithoutCamera(m, 2, kMotionPictures);
            switched_at_ok = UntilTheInputSwitches(m);
            switched = std::chrono::steady_clock::now();
        };
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_TIMER_SNAP, BN_CLICKED), 0);
        ASSERT_EQ(m.timerSnapRunning, 1) << (g_boxes.empty() ? "" : g_boxes.back());
        for (int round = 0; round < 400 && !told; ++round)
            Pump(25);
        ASSERT_TRUE(told) << "the message came";
        settling_after_ok = UiTestTimerCount(m.m_hWnd) < kAllTicks;
        to_the_look = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - switched);
        Pump(700); /* a tick showing it again would have come by now */
        running_after = m.timerSnapRunning;
    };
    RunWindow();
    g_look = nullptr;
    ASSERT_EQ(g_boxes.size(), 1u) << testing::PrintToString(g_boxes);
    EXPECT_EQ(g_boxes[0].rfind(std::string("Tessavue|") + c.told, 0), 0u) << g_boxes[0];
    EXPECT_EQ(g_deepest_box, 1) << "no message inside another";
    EXPECT_EQ(running_while, 0) << "timed snapshots rest while it waits";
    EXPECT_EQ(running_after, c.running_after);
    ExpectWatching(waiting, 2, kMotionPictures, "while the message waits");
    ASSERT_TRUE(switched_at_ok) << "no switch of the input while the message waited";
    if (to_the_look < std::chrono::milliseconds(CMainDlg::kStatusPeriod - 50)) {
        EXPECT_TRUE(settling_after_ok) << "the OK cut the new input's settling short";
    }
}

INSTANTIATE_TEST_SUITE_P(Each, WatchingOnTimed, ::testing::ValuesIn(kTimedStops),
                         [](const ::testing::TestParamInfo<TimedCase> &each) { return std::string(each.param.name); });

// ---- the viewer program under a file-size limit ----

// Its settings cannot be written (a file-size limit of 0), yet it runs on
// and takes the device, and ends as asked.
TEST_F(DiskFull, TheViewerProgramRunsOnUnderAFileSizeLimit)
{
    start_host();
    std::string why;
    ASSERT_TRUE(MediaChooseDeviceMode("Tessavue", &why)) << why;
    const std::string config = root + "/limited-config";
    auto viewer = run("/bin/sh", {"-c", "ulimit -f 0; exec env " + mediatest::sanitizer_environment() +
                                            " XDG_CONFIG_HOME=" + config + " " + std::string(VISTREL_PROGRAM)});
    std::string holder;
    EXPECT_TRUE(eventually([&] { return MediaCaptureDeviceInUse(&holder) || ::kill(viewer->pid(), 0) != 0; }, 30));
    Pump(500);
    EXPECT_TRUE(MediaCaptureDeviceInUse(&holder)) << "the viewer captures";
    EXPECT_NE(::access((config + "/vistrel/Tovane.ini").c_str(), F_OK), 0) << "its settings were not written";
    viewer->signal(SIGTERM);
    EXPECT_EQ(viewer->wait(), 128 + SIGTERM) << "it ran until asked to end (" << 128 + SIGXFSZ << ": a file-size limit ended it)";
}

}  // namespace
