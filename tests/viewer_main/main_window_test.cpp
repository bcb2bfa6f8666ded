// The viewer's main window: its start-up step by step, each failure a step
// can meet, the compressor choice, the three timers on the virtual clock
// (frames into the panes, motion, signal loss, the device lost and back or
// gone, the minute tick's queue), the tray and the no-tray Minimize, and the
// window with live video from the simulated device.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/overlay.h"
#include "gpio/test.h"
#include "kernel/ke.h"
#include "kernel/user.h"
#include "main_dlg.h"
#include "media/test.h"
#include "media_fixture.h"
#include "net/test.h"
#include "resources.h"
#include "splash_dlg.h"
#include "ui/dialoghook.h"
#include "ui/png.h"
#include "ui/shellapi.h"
#include "ui/test.h"
#include "viewer_app.h"

#include "dialog_ids.h"
#include "main_window_fixture.h"
#include "ui/commctrl.h"

namespace {

using namespace windowtest;
// ---- start-up ----

TEST_F(MainWindowTest, StartUpRunsItsStepsInOrderAndLeavesTheWindowReady)
{
    ScriptedMainDlg dlg;
    int timers = -1;
    HWND record_path = nullptr;
    CRect window;
    std::map<int, CRect> places;
    bool corner_in_region = true, middle_in_region = false;
    UI_TRAY_ICON icons[4] = {};
    int icon_count = 0;
    modal_.script = [&](CMainDlg &m) {
        timers = UiTestTimerCount(m.m_hWnd);
        record_path = ::GetDlgItem(m.m_hWnd, IDC_RECORD_PATH);
        m.GetWindowRect(&window);
        for (const MainSkinEntry &e : kMainSkin) {
            CRect r;
            ::GetWindowRect(::GetDlgItem(m.m_hWnd, e.id), &r);
            m.ScreenToClient(&r);
            places[e.id] = r;
        }
        corner_in_region = ::PtInRegion(m.m_region, 0, 0) != 0;
        middle_in_region = ::PtInRegion(m.m_region, 450, 300) != 0;
        icon_count = UiTestTrayIcons(icons, 4);
    };
    size_t icon_bytes = 0;
    auto inspect = modal_.script;
    modal_.script = [&](CMainDlg &m) {
        inspect(m);
        icon_bytes = m.snapIcon.size();
    };
    Run(dlg);

    std::vector<int> all;
    for (int i = 1; i <= 21; ++i)
        all.push_back(i);
    EXPECT_EQ(dlg.steps, all);
    EXPECT_EQ(modal_.splash_runs, 1);
    EXPECT_EQ(modal_.main_timers_during_splash, 0) << "the timers start only after the splash";
    EXPECT_GE(modal_.splash_closed_after, 6128u);
    EXPECT_LT(modal_.splash_closed_after, 6128u + 300u);
    EXPECT_EQ(timers, 3) << "frame, status and minute ticks";
    EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();

    /* Shape and size from the skin; the key colour lies outside. */
    EXPECT_EQ(window.Width(), 900);
    EXPECT_EQ(window.Height(), 600);
    EXPECT_FALSE(corner_in_region);
    EXPECT_TRUE(middle_in_region);
    for (const MainSkinEntry &e : kMainSkin) {
        EXPECT_EQ(places[e.id].left, e.x) << e.id;
        EXPECT_EQ(places[e.id].top, e.y) << e.id;
    }
    ASSERT_EQ(icon_count, 1);
    EXPECT_STREQ(icons[0].Tip, "Tessavue");

    /* The recording counter and folders. */
    EXPECT_EQ(dlg.aviCounter, 1);
    EXPECT_EQ(std::string(dlg.recordPath), home_ + "/data/vistrel/Video/REC-00000.avi");
    EXPECT_EQ(ReadFile(home_ + "/config/vistrel/Tovane.inf"), "0");
    for (const char *sub : {"/Picture", "/Picture/Motion", "/Picture/Signal", "/Video"}) {
        struct stat st{};
        EXPECT_EQ(stat((home_ + "/data/vistrel" + sub).c_str(), &st), 0) << sub;
    }
    EXPECT_EQ(dlg.locked, 1);
    EXPECT_EQ(dlg.activeMask, 15);
    EXPECT_EQ(dlg.signalLevel, 3);
    EXPECT_EQ(dlg.motionLevel, 3);
    EXPECT_EQ(icon_bytes, 22u * 23u * 3u);
    EXPECT_FALSE(dlg.alertQueue.Pending()) << "emptied at shut-down";
    icon_count = UiTestTrayIcons(icons, 4);
    EXPECT_EQ(icon_count, 0) << "the tray icon leaves with the window";
}

// One failure per step that can fail, with what the user sees.
struct Failure {
    const char *name;
    std::function<void(ScriptedMainDlg &)> arrange;
    int last_step;                // the step start-up ends at
    const char *box;              // the message, or nullptr
    std::function<void(ScriptedMainDlg &)> check;
};

class StartUpFailure : public MainWindowTest, public ::testing::WithParamInterface<int> {};

const MediaTestMoniker kNoEntries[1] = {};

const std::vector<Failure> &Failures()
{
    static const std::vector<Failure> failures = {
        {"no capture device", [](ScriptedMainDlg &d) { d.real_graph = true; }, 2,
         "Tessavue|Not found valid video capture device!", nullptr},
        {"a graph step fails", [](ScriptedMainDlg &d) { d.preview_results = {FALSE}; }, 2,
         "Tessavue|Not found valid video capture device!", nullptr},
        {"no video compressor enumerator",
         [](ScriptedMainDlg &) {
             MediaTestFailStep(CLSID_VideoCompressorCategory, MediaTestCreateClassEnumerator, E_FAIL, 0);
         },
         21, "Error|Failed to create class enumerator",
         [](ScriptedMainDlg &d) { EXPECT_EQ(d.videoCompressorIndex, 0); }},
        {"no audio capture device",
         [](ScriptedMainDlg &) { MediaTestSetCategory(CLSID_AudioInputDeviceCategory, kNoEntries, 0); }, 21,
         nullptr,
         [](ScriptedMainDlg &d) {
             EXPECT_EQ(d.noAudioDevice, 1);
             EXPECT_EQ(d.audioDeviceIndex, 0);
         }},
        {"no audio compressor",
         [](ScriptedMainDlg &) { MediaTestSetCategory(CLSID_AudioCompressorCategory, kNoEntries, 0); }, 21,
         nullptr, [](ScriptedMainDlg &d) { EXPECT_EQ(d.audioCompressorsFound, 0); }},
    };
    return failures;
}

TEST_P(StartUpFailure, EndsOrGoesOnAsItShould)
{
    const Failure &f = Failures()[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(f.name);
    ScriptedMainDlg dlg;
    f.arrange(dlg);
    std::string audio_list, audio_tip, compressor_list;
    bool monitor_enabled = true, record_audio_enabled = true;
    modal_.script = [&](CMainDlg &m) {
        char text[256] = "";
        ::SendDlgItemMessage(m.m_hWnd, IDC_AUDIO_DEVICES, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
        audio_list = text;
        text[0] = 0;
        ::SendDlgItemMessage(m.m_hWnd, IDC_AUDIO_COMPRESSORS, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
        compressor_list = text;
        monitor_enabled = ::IsWindowEnabled(::GetDlgItem(m.m_hWnd, IDC_AUDIO_MONITOR)) != 0;
        record_audio_enabled = ::IsWindowEnabled(::GetDlgItem(m.m_hWnd, IDC_RECORD_AUDIO)) != 0;
    };
    const INT_PTR result = Run(dlg);
    ASSERT_FALSE(dlg.steps.empty());
    EXPECT_EQ(dlg.steps.back(), f.last_step);
    if (f.box != nullptr) {
        ASSERT_EQ(g_boxes.size(), 1u);
        EXPECT_EQ(g_boxes[0], f.box);
    } else {
        EXPECT_TRUE(g_boxes.empty());
    }
    if (f.last_step == 2) {
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_EQ(modal_.splash_runs, 0);
        UI_TRAY_ICON icons[2];
        EXPECT_EQ(UiTestTrayIcons(icons, 2), 0);
    }
    if (std::string(f.name) == "no audio capture device") {
        EXPECT_EQ(audio_list, "None");
        EXPECT_FALSE(monitor_enabled);
        EXPECT_FALSE(record_audio_enabled);
    }
    if (std::string(f.name) == "no audio compressor") {
        EXPECT_EQ(compressor_list, "None");
    }
    if (f.check)
        f.check(dlg);
}

INSTANTIATE_TEST_SUITE_P(EachStep, StartUpFailure, ::testing::Range(0, 5));

TEST_F(MainWindowTest, WithoutSocketsTheProgramEndsSilently)
{
    winsock::WSATestFailStartup(10091 /* WSASYSNOTREADY */);
    CViewerApp app;
    EXPECT_FALSE(app.InitInstance());
    winsock::WSATestFailStartup(0);
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_EQ(modal_.splash_runs, 0);
    EXPECT_EQ(modal_.main, nullptr) << "no main window was made";
}

// The compressor list's choice: the first MPEG-4 V2 or DivX entry; an Indeo
// entry is remembered; the last entry is never examined.
TEST_F(MainWindowTest, TheVideoCompressorChoiceFollowsTheListRules)
{
    struct Case {
        std::vector<const char *> names;
        int choice;
    };
    const Case cases[] = {
        {{"Alpha", "DivX Pro 5", "Beta"}, 1},
        {{"Alpha", "Beta", "DIVX only last"}, 0},
        {{"Other", "Vuviz Indeo(R) video 5", "Plain", "Last"}, 1},
        {{"Microsoft MPEG-4 Video Codec V2", "DivX"}, 0},
        {{"Vuviz Indeo(R) 4", "Microsoft MPEG-4 Video Codec V2 b", "x"}, 1},
    };
    for (const Case &c : cases) {
        std::vector<MediaTestMoniker> entries;
        for (const char *n : c.names)
            entries.push_back({n, "{6B29FC40-CA47-1067-B31D-00DD010662DA}", "identity"});
        MediaTestSetCategory(CLSID_VideoCompressorCategory, entries.data(), entries.size());
        Modal fresh;
        g_modal = &fresh;
        ScriptedMainDlg dlg;
        int selected = -2;
        fresh.script = [&](CMainDlg &m) {
            selected = static_cast<int>(::SendDlgItemMessage(m.m_hWnd, IDC_VIDEO_COMPRESSORS, CB_GETCURSEL, 0, 0));
        };
        CSplashDlg::progress() = CSplashDlg::Progress{};
        Run(dlg);
        EXPECT_EQ(dlg.videoCompressorIndex, c.choice) << c.names[0];
        EXPECT_EQ(selected, c.choice) << c.names[0];
    }
    g_modal = &modal_;
}

// ---- the timers ----

TEST_F(MainWindowTest, TheFrameTickCopiesOnlyFramesOfTheCaptureSizeIntoTheChannelsPane)
{
    ScriptedMainDlg dlg;
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<ScriptedMainDlg &>(m);
        d.overlaysOn = 0;
        d.m_graph.m_GrabberCallback.SetExpectedSize(kW * kH * 3);
        d.Feed(Solid(10, 200, 30));
        UiTestAdvanceClock(CMainDlg::kFramePeriod);
        ChannelOverlay *ch1 = GetChannelOverlay(0);
        ASSERT_NE(ch1, nullptr);
        EXPECT_EQ(std::vector<BYTE>(ch1->frame, ch1->frame + kW * kH * 3), Solid(10, 200, 30));
        /* Another channel's copy is not touched. */
        EXPECT_NE(GetChannelOverlay(1)->frame[0], 10);

        /* The graph runs at another size than the capture size (the hidden
         * 1440 x 1152 choice runs the graph at 720 x 576): nothing is read. */
        d.m_graph.m_nWidth = 720;
        d.m_graph.m_nHeight = 576;
        d.Feed(Solid(90, 90, 90));
        UiTestAdvanceClock(CMainDlg::kFramePeriod * 2);
        EXPECT_EQ(ch1->frame[0], 10);
        d.m_graph.m_nWidth = kW;
        d.m_graph.m_nHeight = kH;
        UiTestAdvanceClock(CMainDlg::kFramePeriod);
        EXPECT_EQ(ch1->frame[0], 90);

        /* With overlays on, the label is stamped at the top left. */
        d.overlaysOn = 1;
        d.Feed(Solid(90, 90, 90));
        UiTestAdvanceClock(CMainDlg::kFramePeriod);
        const std::vector<BYTE> plain = Solid(90, 90, 90);
        EXPECT_NE(std::vector<BYTE>(ch1->frame, ch1->frame + kW * kH * 3), plain);

        /* While recording the tick does nothing. */
        d.recording = 1;
        d.overlaysOn = 0;
        d.Feed(Solid(1, 2, 3));
        UiTestAdvanceClock(CMainDlg::kFramePeriod * 2);
        EXPECT_EQ(ch1->frame[0], 90);
        d.recording = 0;
    };
    Run(dlg);
}

TEST_F(MainWindowTest, MotionOnTheCurrentChannelSavesAnEventSnapshotAndPacesTheDetector)
{
    ScriptedMainDlg dlg;
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<ScriptedMainDlg &>(m);
        d.stillOnMotion = 1;
        d.searching = 0;
        d.m_graph.m_GrabberCallback.SetExpectedSize(kW * kH * 3);
        auto tick = [&](int x) {
            d.Feed(Square(x));
            UiTestAdvanceClock(CMainDlg::kFramePeriod);
        };
        /* Still frames: the detector runs on every tick, count stays 3. */
        for (int i = 0; i < 4; ++i)
            tick(20);
        EXPECT_EQ(d.motionCount[0], 3);
        EXPECT_EQ(Count(d.calls, "SaveEventSnapshot 3"), 0);
        /* The square moves: found within a few ticks; the next three ticks
         * skip the detector. */
        bool found = false;
        for (int i = 0; i < 8 && !found; ++i) {
            tick(20 + 30 * ((i % 2) + 1));
            found = Count(d.calls, "SaveEventSnapshot 3") > 0;
        }
        EXPECT_TRUE(found);
        EXPECT_EQ(d.motionCount[0], 0) << "the next three ticks skip the detector";
        EXPECT_EQ(Count(d.calls, "StartMailWorker"), 0);
        /* However long nothing moved, the detector ran on every still tick:
         * motion is found on the same moving tick. */
        std::vector<int> found_on;
        for (int still : {8, 10, 12, 14}) { /* even: the detector alternates its passes */
            for (int i = 0; i < still; ++i)
                tick(20);
            const int events = Count(d.calls, "SaveEventSnapshot 3");
            int moving = 0;
            while (moving < 8 && Count(d.calls, "SaveEventSnapshot 3") == events)
                tick(20 + 30 * ((moving++ % 2) + 1));
            found_on.push_back(moving);
        }
        EXPECT_EQ(found_on, std::vector<int>(4, found_on[0]));
        EXPECT_LE(found_on[0], 2);
    };
    Run(dlg);
}

// "Signal Detect" chosen in the Security Settings dialog decides the frame
// tick a fixed channel without signal is lost on: more than 10 x (6 -
// sensitivity) ticks, the 11th at High, the 31st at Medium, the 51st at Low.
TEST_F(MainWindowTest, AFixedChannelWithoutSignalIsLostOnTheTickItsSensitivitySays)
{
    const struct {
        int sensitivity, lost_on;
    } rows[] = {{5, 11}, {3, 31}, {1, 51}};
    ScriptedMainDlg dlg;
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<ScriptedMainDlg &>(m);
        d.CheckDlgButton(IDC_TURNING_AUTO, BST_UNCHECKED);
        d.CheckDlgButton(IDC_TURNING_FIXED, BST_CHECKED);
        d.searching = 0;
        d.m_graph.m_GrabberCallback.SetExpectedSize(kW * kH * 3);
        for (const auto &row : rows) {
            SCOPED_TRACE("sensitivity " + std::to_string(row.sensitivity));
            modal_.other_dialog = [&](CDialog &security) {
                security.SendDlgItemMessage(IDC_SEC_SIGNAL_LEVEL, TBM_SETPOS, TRUE, row.sensitivity);
                security.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            };
            d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SECURITY_SETTINGS, BN_CLICKED), 0);
            modal_.other_dialog = nullptr;
            /* A tick with signal, then none. */
            d.signal = true;
            d.Feed(Solid(10, 10, 10));
            UiTestAdvanceClock(CMainDlg::kFramePeriod);
            ASSERT_EQ(d.signalMask, 15);
            d.signal = false;
            const int alarms = Count(d.calls, "RaiseSignalLossAlarm 1");
            UiTestAdvanceClock(CMainDlg::kFramePeriod * static_cast<DWORD>(row.lost_on - 1));
            EXPECT_EQ(Count(d.calls, "RaiseSignalLossAlarm 1"), alarms) << "not lost yet";
            UiTestAdvanceClock(CMainDlg::kFramePeriod);
            EXPECT_EQ(Count(d.calls, "RaiseSignalLossAlarm 1"), alarms + 1);
            EXPECT_EQ(d.lossCount[0], 0);
            EXPECT_EQ(d.signalMask, 14);
            EXPECT_STREQ(GetChannelOverlay(0)->label, "CH1 Lost Signal");
            /* The signal comes back: the label is the description again. */
            d.signal = true;
            UiTestAdvanceClock(CMainDlg::kFramePeriod);
            EXPECT_EQ(d.signalMask, 15);
            EXPECT_STREQ(GetChannelOverlay(0)->label, "CH1 ");
        }
    };
    Run(dlg);
}

TEST_F(MainWindowTest, StatusAndMinuteTicksBlinkTurnAndStartTheMailerForTheFirstUsedSlot)
{
    ScriptedMainDlg dlg;
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<ScriptedMainDlg &>(m);
        const BYTE phase = d.blinkPhase;
        const size_t turns = static_cast<size_t>(Count(d.calls, "TurningStep"));
        UiTestAdvanceClock(CMainDlg::kStatusPeriod);
        EXPECT_NE(d.blinkPhase, phase);
        EXPECT_EQ(static_cast<size_t>(Count(d.calls, "TurningStep")), turns + 1) << "turning mode from the file";
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_SEARCH_INDICATOR), d.blinkPhase == 0 ? BST_CHECKED : BST_UNCHECKED);

        /* A settings dialog opened: the next tick pauses 250 ms and starts the
         * timers again. */
        d.dialogOpen = 1;
        UiTestAdvanceClock(CMainDlg::kFramePeriod);
        ASSERT_FALSE(d.pauses.empty());
        EXPECT_EQ(d.pauses.back(), 250u);
        EXPECT_EQ(d.dialogOpen, 0);
        EXPECT_EQ(d.timersSuspended, 0);
        EXPECT_EQ(UiTestTimerCount(d.m_hWnd), 3);

        /* The minute tick: an empty queue starts nothing; only the first used
         * slot is looked at. (The frame tick and the panes rest meanwhile.) */
        d.KillTimer(CMainDlg::kFrameTimer);
        for (CVideoPane &pane : d.m_panes)
            pane.EnableRefresh(FALSE);
        UiTestAdvanceClock(CMainDlg::kMinutePeriod);
        EXPECT_EQ(Count(d.calls, "StartMailWorker"), 0);
        engine::AlertQueue::Slot odd{}, alert{};
        odd[0] = 'x';
        std::memcpy(alert.data(), "2#1#a#", 6);
        d.alertQueue.Put(3, odd);
        d.alertQueue.Put(4, alert);
        UiTestAdvanceClock(CMainDlg::kMinutePeriod);
        EXPECT_EQ(Count(d.calls, "StartMailWorker"), 0);
        d.alertQueue.Put(3, engine::AlertQueue::Slot{});
        UiTestAdvanceClock(CMainDlg::kMinutePeriod);
        EXPECT_EQ(Count(d.calls, "StartMailWorker"), 1);
        EXPECT_EQ(d.mailBusy, 1);
    };
    Run(dlg);
}

TEST_F(MainWindowTest, TheDeviceBackWithinTheOneRetryResumesThePreview)
{
    ScriptedMainDlg dlg;
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<ScriptedMainDlg &>(m);
        d.m_graph.m_bAborted = TRUE;
        d.preview_results = {TRUE};
        const size_t starts = static_cast<size_t>(Count(d.calls, "StartPreview"));
        UiTestAdvanceClock(CMainDlg::kFramePeriod);
        EXPECT_EQ(static_cast<size_t>(Count(d.calls, "StartPreview")), starts + 1);
        ASSERT_FALSE(d.pauses.empty());
        EXPECT_EQ(d.pauses.back(), 200u);
        EXPECT_EQ(d.timersSuspended, 0);
        EXPECT_EQ(UiTestTimerCount(d.m_hWnd), 3);
        EXPECT_TRUE(g_boxes.empty());
        /* Frames flow into the pane again. */
        d.overlaysOn = 0;
        d.m_graph.m_GrabberCallback.SetExpectedSize(kW * kH * 3);
        d.Feed(Solid(7, 8, 9));
        UiTestAdvanceClock(CMainDlg::kFramePeriod);
        EXPECT_EQ(GetChannelOverlay(0)->frame[0], 7);
    };
    Run(dlg);
}

TEST_F(MainWindowTest, TheDeviceGoneForGoodStopsEverythingWithTheMessage)
{
    ScriptedMainDlg dlg;
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<ScriptedMainDlg &>(m);
        d.soundOnSignalLoss = 1;
        d.mailOnSignalLoss = 1;
        d.m_graph.m_bAborted = TRUE;
        d.preview_results = {FALSE};
        UiTestAdvanceClock(CMainDlg::kFramePeriod);
        ASSERT_EQ(g_boxes.size(), 1u);
        EXPECT_EQ(g_boxes[0], "Tessavue|Video capture device lost.Stopping capture!");
        EXPECT_EQ(d.timersSuspended, 1);
        EXPECT_EQ(d.alarmOn, 1);
        EXPECT_EQ(Count(d.calls, "StartAlarmWorker"), 1);
        EXPECT_EQ(Count(d.calls, "SaveEventSnapshot 1"), 1);
        EXPECT_EQ(Count(d.calls, "StartMailWorker"), 1);
        /* The next status tick stops its own timer; only the minute tick is left. */
        UiTestAdvanceClock(CMainDlg::kStatusPeriod * 2);
        EXPECT_EQ(UiTestTimerCount(d.m_hWnd), 1);
        UiTestAdvanceClock(1000);
        EXPECT_EQ(g_boxes.size(), 1u) << "no second message";
    };
    Run(dlg);
}

// A click on the white corner of the Close button's mask lies outside the
// button and closes nothing; a click inside closes the window.
TEST_F(MainWindowTest, CloseTakesOnlyClicksInsideItsMask)
{
    ScriptedMainDlg dlg;
    bool open_after_corner = false, open_after_middle = true;
    modal_.script = [&](CMainDlg &m) {
        m.ShowLockState(false); /* a locked window takes no click */
        UiTestClick(m.m_hWnd, 860, 4, FALSE); /* the mask's top-left pixel is white */
        PumpWaitingMessages();
        open_after_corner = ::IsWindow(m.m_hWnd) != 0;
        if (open_after_corner) {
            UiTestClick(m.m_hWnd, 868, 12, FALSE);
            PumpWaitingMessages();
            open_after_middle = ::IsWindow(m.m_hWnd) != 0;
        }
    };
    Run(dlg);
    EXPECT_TRUE(open_after_corner);
    EXPECT_FALSE(open_after_middle);
}

// ---- tray ----

TEST_F(MainWindowTest, MinimizeHidesIntoTheTrayAndShowBringsItBackOrIconifiesWithoutATray)
{
    UiTestSetTrayAvailable(1);
    ScriptedMainDlg dlg;
    modal_.script = [&](CMainDlg &m) {
        m.ShowLockState(false); /* Show and Exit ask for no login */
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_MINIMIZE, BN_CLICKED), 0);
        EXPECT_FALSE(m.IsWindowVisible());
        EXPECT_EQ(m.trayHidden, 1);
        m.SendMessage(WM_COMMAND, ID_TRAY_SHOW, 0);
        EXPECT_TRUE(m.IsWindowVisible());
        EXPECT_EQ(m.trayHidden, 0);
        UiTestSetTrayAvailable(0);
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_MINIMIZE, BN_CLICKED), 0);
        EXPECT_TRUE(m.IsIconic()) << "without a tray the window is iconified, never lost";
        EXPECT_EQ(m.trayHidden, 0);
        m.ShowWindow(SW_RESTORE);
        /* The tray icon's menu: "Show" greyed while the window is shown,
         * "Exit" ends the viewer. */
        g_menus.clear();
        g_menu_choice = ID_TRAY_EXIT;
        UiTestTrayMouse(m.m_hWnd, IDR_TRAY, WM_RBUTTONUP);
        for (int i = 0; i < 20 && ::IsWindow(m.m_hWnd); ++i)
            PumpWaitingMessages();
        ASSERT_EQ(g_menus.size(), 1u);
        EXPECT_EQ(g_menus[0].find("Show"), std::string::npos) << g_menus[0];
        EXPECT_NE(g_menus[0].find("32772:Exit"), std::string::npos) << g_menus[0];
        EXPECT_FALSE(::IsWindow(m.m_hWnd));
    };
    Run(dlg);
}

// ---- live video ----

// The window on the simulated device in real time: every pane shows its own
// channel's frame copy, the four inputs give four pictures, the key colour is
// outside the window, each button shows its normal bitmap at its place.
TEST(MainWindowLive, ShowsLiveVideoFromEachInputInItsPane)
{
    RegisterViewerResources();
    const UserFolders folders("vistrel-live-");
    const std::string &home = folders.path();
    std::string error;
    MediaTestHostShutdown(); /* a fresh device, whatever an earlier test did to the last one */
    ASSERT_TRUE(mediatest::start_host(&error)) << error;
    g_boxes.clear();
    Modal modal;
    modal.real_clock = true;
    g_modal = &modal;
    UiSetDialogHook(RecordBox, nullptr);
    UI_MODAL_HOOK previous = UiTestSetModalHook(OnModal, nullptr);
    CSplashDlg::progress() = CSplashDlg::Progress{};

    std::vector<uint32_t> shot(900 * 600);
    std::vector<std::vector<BYTE>> copies(4);
    bool panes_match = false;
    modal.script = [&](CMainDlg &m) {
        /* Wait (real time) until every channel's copy holds a picture and
         * each pane shows its copy. */
        auto mean = [](const BYTE *f) {
            long s[3] = {0, 0, 0};
            for (int i = 0; i < kW * kH; i += 7)
                for (int k = 0; k < 3; ++k)
                    s[k] += f[i * 3 + k];
            return std::vector<long>{s[0], s[1], s[2]};
        };
        for (int round = 0; round < 400 && !panes_match; ++round) {
            PumpWaitingMessages();
            ::Sleep(25);
            if (round % 8 != 7)
                continue;
            PumpWaitingMessages();
            if (!UiTestGrab(m.m_hWnd, shot.data(), 900, 600))
                continue;
            bool all = true;
            for (int ch = 0; ch < 4 && all; ++ch) {
                const BYTE *f = GetChannelOverlay(ch)->frame;
                copies[static_cast<size_t>(ch)].assign(f, f + kW * kH * 3);
                CRect pane;
                ::GetWindowRect(::GetDlgItem(m.m_hWnd, CMainDlg::PaneId(ch + 1)), &pane);
                m.ScreenToClient(&pane);
                /* Sample points away from the label and clock; a pane draws the
                 * frame 1:1 inside its border, rows top-down. */
                int same = 0, n = 0;
                for (int y = 60; y < 180; y += 20)
                    for (int x = 40; x < 280; x += 20) {
                        const uint32_t p = shot[static_cast<size_t>(pane.top + 1 + y) * 900 + pane.left + 1 + x];
                        const BYTE *q = f + (static_cast<size_t>(kH - 1 - y) * kW + x) * 3;
                        const int db = std::abs(static_cast<int>(p & 0xFF) - q[0]);
                        const int dg = std::abs(static_cast<int>((p >> 8) & 0xFF) - q[1]);
                        const int dr = std::abs(static_cast<int>((p >> 16) & 0xFF) - q[2]);
                        same += db < 40 && dg < 40 && dr < 40;
                        ++n;
                    }
                const std::vector<long> s = mean(f);
                all = same * 10 >= n * 7 && s[0] + s[1] + s[2] > 0;
            }
            if (all) {
                /* Four different pictures. */
                bool distinct = true;
                for (int a = 0; a < 4; ++a)
                    for (int b = a + 1; b < 4; ++b)
                        distinct = distinct && mean(copies[static_cast<size_t>(a)].data()) !=
                                                   mean(copies[static_cast<size_t>(b)].data());
                panes_match = distinct;
            }
        }
        EXPECT_FALSE(::PtInRegion(m.m_region, 0, 0));
        EXPECT_FALSE(::PtInRegion(m.m_region, 899, 599));
        /* Each button shows its normal bitmap at its place: a pixel inside the
         * mask at the middle of the button's left quarter (off the glyph). */
        for (int i = 0; i < kMainSkinCount; ++i) {
            const MainSkinEntry &e = kMainSkin[i];
            HWND control = ::GetDlgItem(m.m_hWnd, e.id);
            if (!::IsWindowVisible(control) || !::IsWindowEnabled(control) || e.id == IDC_CAMERA_CH1 ||
                e.id == IDC_TURNING_AUTO || e.id == IDC_LAYOUT_0 || e.id == IDC_SEARCH_INDICATOR)
                continue; /* checked ones show the pressed look */
            HBITMAP normal = ::LoadBitmap(nullptr, MAKEINTRESOURCE(e.normal));
            ASSERT_NE(normal, nullptr) << e.id;
            HDC mem = ::CreateCompatibleDC(nullptr);
            HGDIOBJ old = ::SelectObject(mem, normal);
            const int bx = e.width / 4, by = e.height / 2;
            const COLORREF want = ::GetPixel(mem, bx, by);
            ::SelectObject(mem, old);
            ::DeleteDC(mem);
            ::DeleteObject(normal);
            const uint32_t got = shot[static_cast<size_t>(e.y + by) * 900 + e.x + bx];
            EXPECT_NEAR(static_cast<int>((got >> 16) & 0xFF), GetRValue(want), 3) << e.id;
            EXPECT_NEAR(static_cast<int>((got >> 8) & 0xFF), GetGValue(want), 3) << e.id;
            EXPECT_NEAR(static_cast<int>(got & 0xFF), GetBValue(want), 3) << e.id;
        }
        const char *keep = std::getenv("ORV_SCREENSHOT");
        const std::string path = keep != nullptr ? keep : home + "/main-window.png";
        EXPECT_TRUE(UiSaveWindowPng(m.m_hWnd, path.c_str()));

        /* The device leaves the bus: the graph reports it lost, the frame
         * tick's one retry finds no device, the user is told once and the
         * ticks stop. */
        MediaTestHostRemoveDevice();
        const std::string lost = "Tessavue|Video capture device lost.Stopping capture!";
        for (int round = 0; round < 600 && Count(g_boxes, lost) == 0; ++round) {
            PumpWaitingMessages();
            ::Sleep(25);
        }
        /* Told once, by the window (the graph keeps its own report back). */
        EXPECT_EQ(g_boxes, std::vector<std::string>{lost});
        EXPECT_EQ(m.timersSuspended, 1);
        EXPECT_EQ(m.m_graph.m_pGraph, nullptr);
        g_boxes.clear();
    };
    {
        CMainDlg dlg;
        modal.main = &dlg;
        dlg.DoModal();
    }
    NyTestClose(); /* the input switch's handle on the device */
    MediaTestHostShutdown(); /* the removed device goes; the next test's look plugs another in */
    EXPECT_TRUE(panes_match) << "each pane shows its own channel's live picture";
    EXPECT_TRUE(g_boxes.empty()) << (g_boxes.empty() ? "" : g_boxes[0]);
    UiTestSetModalHook(previous, nullptr);
    UiSetDialogHook(nullptr, nullptr);
    g_modal = nullptr;
    PumpWaitingMessages();
}

}  // namespace
