// Channel selection, automatic turning and the signal search on the virtual
// clock, with four inputs of which a scenario decides which have signal; and
// the pane layouts' geometry, the layout radios and the zoom.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "dialog_ids.h"
#include "jpeg_support.h"
#include "main_window_fixture.h"

namespace {

using namespace windowtest;

// The device's four inputs: the one selected last and whether each has
// signal; the input switch and the decoder's status as the window sees them.
class InputsDlg : public ScriptedMainDlg {
public:
    InputsDlg() { real_parts = true; }
    std::array<bool, 4> has_signal{true, true, true, true};
    int selected = 1;
    std::vector<int> inputs; // every input selected, 1..4 (0: inputs powered off)

    void SelectInput(int index) override
    {
        selected = index + 1;
        inputs.push_back(switchingOn ? index + 1 : 0);
    }

protected:
    bool ReadSignal() override { return has_signal[static_cast<size_t>(selected - 1)]; }
};

int g_answer = IDYES;
void Answer(void *, const UI_DIALOG_REQUEST *request, UI_DIALOG_ANSWER *answer)
{
    RecordBox(nullptr, request, answer);
    if (request->Kind == UiDialogMessageBox && (request->Type & 0xF) == MB_YESNO)
        answer->Result = g_answer;
}

// The window in automatic turning with a quiet frame tick.
void Quiet(InputsDlg &d)
{
    d.CheckDlgButton(IDC_TURNING_FIXED, BST_UNCHECKED);
    d.CheckDlgButton(IDC_TURNING_AUTO, BST_CHECKED);
    for (CVideoPane &pane : d.m_panes)
        pane.EnableRefresh(FALSE);
    d.inputs.clear();
}

// Status ticks (turning steps) one by one; the input selected after each.
std::vector<int> Ticks(InputsDlg &d, int count)
{
    std::vector<int> after;
    for (int i = 0; i < count; ++i) {
        const int target = Count(d.calls, "TurningStep") + 1;
        for (int guard = 0; guard < 200 && Count(d.calls, "TurningStep") < target; ++guard)
            UiTestAdvanceClock(10);
        after.push_back(d.selected);
    }
    return after;
}

TEST_F(MainWindowTest, TurningVisitsTheActiveChannelsEveryOtherStatusTick)
{
    InputsDlg dlg;
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<InputsDlg &>(m);
        Quiet(d);
        d.searching = 0;
        d.activeMask = 5;
        d.turningTime = 1;
        d.dwellCountdown = 1;
        const std::vector<int> seen = Ticks(d, 8);
        EXPECT_EQ(seen, (std::vector<int>{3, 3, 1, 1, 3, 3, 1, 1}));
        EXPECT_EQ(d.inputs, (std::vector<int>{3, 1, 3, 1}));
        /* A longer dwell: three ticks on a channel and one of settling. */
        d.turningTime = 3;
        d.inputs.clear();
        Ticks(d, 16);
        EXPECT_EQ(d.inputs.size(), 4u);
    };
    Run(dlg);
}

TEST_F(MainWindowTest, TheSearchUnderWayAtStartUpEndsWithTheChannelsThatHaveSignal)
{
    InputsDlg dlg;
    dlg.has_signal = {true, true, false, false};
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<InputsDlg &>(m);
        Quiet(d);
        EXPECT_EQ(d.searching, 1) << "a search runs from the start";
        EXPECT_EQ(d.scanMask, 15);
        for (int i = 0; i < 200 && d.searching; ++i)
            Ticks(d, 1);
        EXPECT_EQ(d.searching, 0);
        EXPECT_EQ(d.signalMask, 3);
        EXPECT_EQ(d.scanMask, 3);
        EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(d.m_hWnd, IDC_SEARCH_INDICATOR)));
        EXPECT_STREQ(GetChannelOverlay(2)->label, "CH3 No Signal");
        /* Turning now visits CH1 and CH2 only. */
        d.inputs.clear();
        Ticks(d, 12);
        for (int input : d.inputs)
            EXPECT_TRUE(input == 1 || input == 2) << input;
        EXPECT_GE(d.inputs.size(), 4u);
    };
    Run(dlg);
}

TEST_F(MainWindowTest, WithEveryChannelLostASearchVisitsCh4FirstThenAllAndKeepsWhatItFound)
{
    InputsDlg dlg;
    dlg.has_signal = {false, false, false, false};
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<InputsDlg &>(m);
        Quiet(d);
        d.soundOnSignalLoss = 0;
        /* The start-up search finds nothing; the turning step that ends it
         * finds no channel left and starts the next search on CH4 alone. */
        bool restarted = false;
        for (int i = 0; i < 300 && !restarted; ++i) {
            Ticks(d, 1);
            restarted = d.searching && d.searchPhase == 8 && d.searchCount == 0 && d.scanRestoreMask == 15 &&
                        d.signalMask == 8;
        }
        ASSERT_TRUE(restarted);
        EXPECT_EQ(d.scanMask, 8);
        EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(d.m_hWnd, IDC_SEARCH_INDICATOR)));
        d.inputs.clear();
        Ticks(d, 8);
        for (int input : d.inputs)
            EXPECT_EQ(input, 4);
        /* CH2 gets its signal back: the phase over all channels finds it. */
        d.has_signal[1] = true;
        for (int i = 0; i < 300 && d.searching; ++i)
            Ticks(d, 1);
        EXPECT_EQ(d.searching, 0);
        EXPECT_EQ(d.signalMask, 2);
        d.inputs.clear();
        Ticks(d, 10);
        for (int input : d.inputs)
            EXPECT_EQ(input, 2);
    };
    Run(dlg);
}

// The same turning and search on the simulated device as installed: the
// window's own input switch (the board's GPIO through NYGPIO) and signal
// status (NYGPIO's status register) on the board's decoder, whose lock
// follows the camera the GPIO selects; a scenario unplugs cameras.
class DeviceInputsTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        MediaTestHostShutdown(); /* a fresh device, plugged in as installed */
        char why[256] = "";
        ASSERT_TRUE(MediaTestHostStart(why, sizeof why)) << why;
    }

    void TearDown() override
    {
        NyTestClose();
        MediaTestHostShutdown();
        MainWindowTest::TearDown();
    }
};

class DeviceDlg : public ScriptedMainDlg {
public:
    DeviceDlg() { real_parts = true; }

protected:
    bool ReadSignal() override { return CMainDlg::ReadSignal(); }
};

// Status ticks one by one; the camera (1-4, 0 none) the device shows after
// each.
std::vector<int> DeviceTicks(ScriptedMainDlg &d, int count)
{
    std::vector<int> after;
    for (int i = 0; i < count; ++i) {
        const int target = Count(d.calls, "TurningStep") + 1;
        for (int guard = 0; guard < 200 && Count(d.calls, "TurningStep") < target; ++guard)
            UiTestAdvanceClock(10);
        after.push_back(MediaTestHostSelectedInput() + 1);
    }
    return after;
}

TEST_F(DeviceInputsTest, TurningAndTheSignalSearchFollowTheCamerasPluggedIn)
{
    struct Scenario {
        const char *what;
        std::array<bool, 4> plugged;
        BYTE active;          // the channels opened
        int comes_back;       // a camera (0-3) plugged in once the first search failed, -1 none
        BYTE signal_mask;     // when the search has ended
        std::vector<int> shown;  // the cameras turning shows then, in turn
    };
    const Scenario scenarios[] = {
        {"CH3 and CH4 unplugged", {true, true, false, false}, 15, -1, 3, {1, 2}},
        {"CH2 unplugged", {true, false, true, true}, 15, -1, 13, {1, 3, 4}},
        /* Closed channels are not looked at: their bits stay set. */
        {"CH1 and CH3 opened, CH4 unplugged", {true, true, true, false}, 5, -1, 15, {1, 3}},
        {"every camera unplugged, then CH2 back", {false, false, false, false}, 15, 1, 2, {2}},
    };
    for (const Scenario &c : scenarios) {
        SCOPED_TRACE(c.what);
        for (unsigned input = 0; input < 4; ++input)
            MediaTestHostSetSignal(input, c.plugged[input] ? TRUE : FALSE);
        DeviceDlg dlg;
        modal_.script = [&](CMainDlg &m) {
            auto &d = static_cast<DeviceDlg &>(m);
            d.CheckDlgButton(IDC_TURNING_FIXED, BST_UNCHECKED);
            d.CheckDlgButton(IDC_TURNING_AUTO, BST_CHECKED);
            for (CVideoPane &pane : d.m_panes)
                pane.EnableRefresh(FALSE);
            d.soundOnSignalLoss = 0;
            d.activeMask = c.active;
            EXPECT_EQ(d.searching, 1) << "a search runs from the start";
            if (c.comes_back >= 0) {
                /* Nothing found: the next search starts on CH4 alone. */
                bool restarted = false;
                for (int i = 0; i < 300 && !restarted; ++i) {
                    DeviceTicks(d, 1);
                    restarted = d.searching && d.searchPhase == 8 && d.searchCount == 0 && d.signalMask == 8;
                }
                ASSERT_TRUE(restarted);
                for (int shown : DeviceTicks(d, 6))
                    EXPECT_EQ(shown, 4);
                MediaTestHostSetSignal(static_cast<unsigned>(c.comes_back), TRUE);
            }
            for (int i = 0; i < 300 && d.searching; ++i)
                DeviceTicks(d, 1);
            EXPECT_EQ(d.searching, 0);
            EXPECT_EQ(d.signalMask, c.signal_mask);
            EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(d.m_hWnd, IDC_SEARCH_INDICATOR)));
            /* Turning: every other tick the next camera with signal. */
            d.turningTime = 1;
            std::vector<int> shown;
            for (int camera : DeviceTicks(d, 4 * static_cast<int>(c.shown.size()) + 2))
                if (shown.empty() || shown.back() != camera)
                    shown.push_back(camera);
            ASSERT_GE(shown.size(), c.shown.size() > 1 ? 2 * c.shown.size() : 1u) << "turning goes round";
            const auto first = std::find(c.shown.begin(), c.shown.end(), shown[0]);
            ASSERT_NE(first, c.shown.end()) << shown[0];
            const size_t offset = static_cast<size_t>(first - c.shown.begin());
            for (size_t i = 0; i < shown.size(); ++i)
                EXPECT_EQ(shown[i], c.shown[(offset + i) % c.shown.size()]) << i;
        };
        Run(dlg);
    }
}

TEST_F(MainWindowTest, CameraRadiosMoveThePaneAndInTheFixedModeTheInput)
{
    UiSetDialogHook(Answer, nullptr);
    InputsDlg dlg;
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<InputsDlg &>(m);
        Quiet(d);
        const BYTE input_before = d.currentChannel;
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CAMERA_CH2, BN_CLICKED), 0);
        EXPECT_EQ(d.viewChannel, 2);
        EXPECT_EQ(d.currentChannel, input_before) << "turning keeps the input";
        EXPECT_NE(d.m_panes[1].BorderColor(), RGB(0, 255, 0));
        EXPECT_EQ(d.m_panes[0].BorderColor(), RGB(0, 255, 0));
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_CAMERA_CH2), BST_CHECKED);
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_CAMERA_CH1), BST_UNCHECKED);
        EXPECT_TRUE(d.inputs.empty());

        /* The fixed-channel radio: the input follows the pane looked at. */
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_TURNING_FIXED, BN_CLICKED), 0);
        EXPECT_EQ(d.currentChannel, 2);
        EXPECT_EQ(d.inputs, (std::vector<int>{2}));
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CAMERA_CH3, BN_CLICKED), 0);
        EXPECT_EQ(d.currentChannel, 3);
        EXPECT_EQ(d.inputs, (std::vector<int>{2, 3}));
        /* A closed channel's pane is shown but its input is not selected. */
        d.activeMask = 7;
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CAMERA_CH4, BN_CLICKED), 0);
        EXPECT_EQ(d.viewChannel, 4);
        EXPECT_EQ(d.currentChannel, 3);

        /* Stopping the search: asked first; No keeps it, Yes stops it. */
        d.searching = 1;
        g_answer = IDNO;
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SEARCH_INDICATOR, BN_CLICKED), 0);
        EXPECT_EQ(d.searching, 1);
        g_answer = IDYES;
        d.scanMaskSaved = 6;
        d.alarmOn = 1;
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SEARCH_INDICATOR, BN_CLICKED), 0);
        EXPECT_EQ(d.searching, 0);
        EXPECT_EQ(d.searchStopped, 1);
        EXPECT_EQ(d.scanMask, 6);
        EXPECT_EQ(d.signalMask, 6);
        EXPECT_EQ(d.alarmOn, 0);
        ASSERT_EQ(g_boxes.size(), 2u);
        EXPECT_EQ(g_boxes[1], "Tessavue|Do you really want to stop search the chunnel?\r\n\r\n");
        /* The reset starts a search afresh. */
        d.ResetSignalFilter();
        EXPECT_EQ(d.searching, 1);
        EXPECT_EQ(d.searchStopped, 0);
        EXPECT_EQ(d.scanMask, 15);
        EXPECT_EQ(d.searchPhase, 8);
    };
    Run(dlg);
}

TEST_F(MainWindowTest, TheManualModeShowsCh1AloneWithTheInputsOff)
{
    InputsDlg dlg;
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<InputsDlg &>(m);
        Quiet(d);
        d.ApplyTurningMode(0);
        EXPECT_EQ(d.switchingOn, 0);
        EXPECT_EQ(d.activeMask, 1);
        EXPECT_EQ(d.currentChannel, 1);
        EXPECT_STREQ(GetChannelOverlay(0)->label, "CH1 Manual");
        for (int ch = 1; ch < 4; ++ch)
            EXPECT_STREQ(GetChannelOverlay(ch)->label, ("CH" + std::to_string(ch + 1) + " Close").c_str());
        ASSERT_FALSE(d.inputs.empty());
        EXPECT_EQ(d.inputs.back(), 0) << "the inputs are powered off";
        EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(d.m_hWnd, IDC_CAMERA_CH2)));
        EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(d.m_hWnd, IDC_TURNING_AUTO)));
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_TURNING_FIXED), BST_CHECKED);
        /* Switching on again: turning, radios enabled. */
        d.ApplyTurningMode(1);
        EXPECT_EQ(d.switchingOn, 1);
        EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(d.m_hWnd, IDC_CAMERA_CH2)));
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_TURNING_AUTO), BST_CHECKED);
    };
    Run(dlg);
}

// ---- layouts ----

struct PanePlace {
    int x, y, w, h, dw, dh;
    bool shown;
};

struct LayoutCase {
    int mode, channel;
    PanePlace panes[4]; // CH1..CH4
};

const LayoutCase kLayouts[] = {
    {0, 1, {{21, 18, 322, 242, 320, 240, true}, {344, 18, 322, 242, 320, 240, true},
            {21, 261, 322, 242, 320, 240, true}, {344, 261, 322, 242, 320, 240, true}}},
    {1, 1, {{21, 18, 645, 362, 642, 360, true}, {21, 381, 215, 122, 213, 120, true},
            {237, 381, 215, 122, 210, 120, true}, {453, 381, 213, 122, 210, 120, true}}},
    {1, 2, {{21, 381, 215, 122, 213, 120, true}, {21, 18, 645, 362, 642, 360, true},
            {237, 381, 215, 122, 210, 120, true}, {453, 381, 213, 122, 210, 120, true}}},
    {1, 3, {{21, 381, 215, 122, 213, 120, true}, {237, 381, 215, 122, 213, 120, true},
            {21, 18, 645, 362, 642, 360, true}, {453, 381, 213, 122, 210, 120, true}}},
    {1, 4, {{21, 381, 215, 122, 213, 120, true}, {237, 381, 215, 122, 213, 120, true},
            {453, 381, 213, 122, 210, 120, true}, {21, 18, 645, 362, 642, 360, true}}},
};

void ExpectPanes(CMainDlg &m, const PanePlace (&panes)[4], const std::string &what)
{
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(what + " CH" + std::to_string(n + 1));
        CVideoPane &pane = m.m_panes[n];
        EXPECT_EQ(::IsWindowVisible(pane.m_hWnd) != 0, panes[n].shown);
        if (!panes[n].shown)
            continue;
        CRect r;
        pane.GetWindowRect(&r);
        m.ScreenToClient(&r);
        EXPECT_EQ(r.left, panes[n].x);
        EXPECT_EQ(r.top, panes[n].y);
        EXPECT_EQ(r.Width(), panes[n].w);
        EXPECT_EQ(r.Height(), panes[n].h);
        EXPECT_EQ(pane.DisplayWidth(), panes[n].dw);
        EXPECT_EQ(pane.DisplayHeight(), panes[n].dh);
    }
}

TEST_F(MainWindowTest, ThePaneLayoutsPlaceAndSizeEachPane)
{
    InputsDlg dlg;
    modal_.script = [&](CMainDlg &m) {
        for (const LayoutCase &c : kLayouts) {
            m.ApplyLayout(c.mode, c.channel);
            ExpectPanes(m, c.panes, "layout " + std::to_string(c.mode) + " for CH" + std::to_string(c.channel));
        }
        for (int ch = 1; ch <= 4; ++ch) {
            m.ApplyLayout(2, ch);
            PanePlace single[4] = {};
            single[ch - 1] = {21, 18, 645, 485, 640, 480, true};
            ExpectPanes(m, single, "layout 2 for CH" + std::to_string(ch));
        }
    };
    Run(dlg);
}

TEST_F(MainWindowTest, ADoubleClickZoomsAPaneAndTheLayoutRadiosUndoTheZoom)
{
    InputsDlg dlg;
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<InputsDlg &>(m);
        Quiet(d);
        auto dbl = [&](int ch) {
            d.SendMessage(WM_COMMAND, MAKEWPARAM(CMainDlg::PaneId(ch), STN_DBLCLK),
                          reinterpret_cast<LPARAM>(d.m_panes[ch - 1].m_hWnd));
        };
        PanePlace ch3_alone[4] = {};
        ch3_alone[2] = {21, 18, 645, 485, 640, 480, true};
        dbl(3);
        EXPECT_EQ(d.viewChannel, 7);
        EXPECT_EQ(d.layoutMode, 0);
        ExpectPanes(d, ch3_alone, "zoomed");
        dbl(3);
        EXPECT_EQ(d.viewChannel, 3);
        ExpectPanes(d, kLayouts[0].panes, "four again");

        /* Layout 1 with CH2 zoomed; its radio undoes the zoom, CH2 large. */
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_LAYOUT_1, BN_CLICKED), 0);
        EXPECT_EQ(d.layoutMode, 1);
        dbl(2);
        EXPECT_EQ(d.viewChannel, 6);
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_LAYOUT_1, BN_CLICKED), 0);
        EXPECT_EQ(d.viewChannel, 2);
        ExpectPanes(d, kLayouts[2].panes, "layout 1 for CH2");

        /* In layout 2 a double click gives no zoom. */
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_LAYOUT_2, BN_CLICKED), 0);
        dbl(2);
        EXPECT_EQ(d.viewChannel, 2);
        /* A click on a zoomed view does nothing; on CH1 while recording neither. */
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_LAYOUT_0, BN_CLICKED), 0);
        dbl(4);
        d.SendMessage(WM_COMMAND, MAKEWPARAM(CMainDlg::PaneId(1), STN_CLICKED), 0);
        EXPECT_EQ(d.viewChannel, 8);
        dbl(4);
        d.recording = 1;
        d.SendMessage(WM_COMMAND, MAKEWPARAM(CMainDlg::PaneId(1), STN_CLICKED), 0);
        EXPECT_EQ(d.viewChannel, 4);
        d.SendMessage(WM_COMMAND, MAKEWPARAM(CMainDlg::PaneId(2), STN_CLICKED), 0);
        EXPECT_EQ(d.viewChannel, 2);
        d.recording = 0;
    };
    Run(dlg);
}

}  // namespace

namespace {

// The hidden controls: the capture-size radios restart the preview at their
// graph size; the view radios move the single view out of the window and back.
TEST_F(MainWindowTest, TheHiddenSizeAndViewControlsRestartThePreviewAndMoveTheView)
{
    ScriptedMainDlg dlg;
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<ScriptedMainDlg &>(m);
        struct Case {
            int radio, width, height, index;
        };
        const Case cases[] = {{IDC_SIZE_176, 176, 144, 1},   {IDC_SIZE_352, 352, 288, 3},
                              {IDC_SIZE_1440, 1440, 1152, 4}, {IDC_SIZE_720, 720, 576, 5},
                              {IDC_SIZE_320B, 320, 240, 2},   {IDC_SIZE_320, 320, 240, 0}};
        for (const Case &c : cases) {
            const int starts = Count(d.calls, "StartPreview");
            d.pauses.clear();
            d.SendMessage(WM_COMMAND, MAKEWPARAM(c.radio, BN_CLICKED), 0);
            EXPECT_EQ(d.captureWidth, c.width) << c.radio;
            EXPECT_EQ(d.captureHeight, c.height) << c.radio;
            EXPECT_EQ(d.CaptureSizeRadio(), c.index) << c.radio;
            EXPECT_EQ(Count(d.calls, "StartPreview"), starts + 1) << c.radio;
            EXPECT_EQ(d.pauses, (std::vector<DWORD>{100, 150})) << c.radio;
            EXPECT_EQ(d.timersSuspended, 0);
        }
        d.preview_results = {FALSE};
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SIZE_320, BN_CLICKED), 0);
        ASSERT_EQ(g_boxes.size(), 1u);
        EXPECT_EQ(g_boxes[0], "Tessavue|Video capture device lost.Stopping capture!");
        d.timersSuspended = 0;
        d.SetTimer(CMainDlg::kFrameTimer, CMainDlg::kFramePeriod);

        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_VIEW_OUTSIDE, BN_CLICKED), 0);
        ASSERT_NE(d.outsideView, nullptr);
        EXPECT_TRUE(::IsWindowVisible(d.outsideView->m_hWnd));
        EXPECT_FALSE(::IsWindowVisible(d.m_singleView.m_hWnd));
        CRect client, main_place, outside_place;
        d.outsideView->GetClientRect(&client);
        EXPECT_EQ(client.Width(), 320);
        EXPECT_EQ(client.Height(), 240);
        d.GetWindowRect(&main_place);
        d.outsideView->GetWindowRect(&outside_place);
        EXPECT_TRUE(outside_place.right <= main_place.left || outside_place.left == 0);
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_VIEW_DEFAULT, BN_CLICKED), 0);
        EXPECT_EQ(d.outsideView, nullptr);
        EXPECT_TRUE(::IsWindowVisible(d.m_singleView.m_hWnd));
        CRect single;
        d.m_singleView.GetWindowRect(&single);
        EXPECT_EQ(single.Width(), 326);
        EXPECT_EQ(single.Height(), 246);
        d.m_singleView.ShowWindow(SW_HIDE);
    };
    Run(dlg);
}

}  // namespace

namespace {

// The channel settings taking effect after the dialog's OK: active channels,
// labels, the view on the lowest active channel, the turning time and mode,
// and the search when switching goes off or on.
TEST_F(MainWindowTest, NewChannelSettingsTakeEffect)
{
    InputsDlg dlg;
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<InputsDlg &>(m);
        Quiet(d);
        const std::string ini = home_ + "/config/vistrel/Tovane.ini";
        enginetest::WriteFile(ini, "Door\nYard\nGate\nHall\n1\n5\n2\n");
        d.viewChannel = 2;
        d.currentChannel = 2;
        d.ApplyChannelSettings();
        EXPECT_EQ(d.activeMask, 5);
        EXPECT_STREQ(GetChannelOverlay(0)->label, "CH1 Door");
        EXPECT_STREQ(GetChannelOverlay(1)->label, "CH2 Close");
        EXPECT_STREQ(GetChannelOverlay(2)->label, "CH3 Gate");
        EXPECT_STREQ(GetChannelOverlay(3)->label, "CH4 Close");
        EXPECT_EQ(d.viewChannel, 1) << "the lowest active channel's pane";
        EXPECT_EQ(d.turningTime, 2);
        EXPECT_EQ(d.dwellCountdown, 0);
        EXPECT_EQ(d.switchingOn, 1);

        /* Switching off: manual mode, no search. */
        d.searching = 1;
        enginetest::WriteFile(ini, "Door\nYard\nGate\nHall\n0\n5\n2\n");
        d.ApplyChannelSettings();
        EXPECT_EQ(d.switchingOn, 0);
        EXPECT_EQ(d.searching, 0);
        EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(d.m_hWnd, IDC_SEARCH_INDICATOR)));
        EXPECT_EQ(d.activeMask, 1);
        /* And on again: the search starts afresh. */
        d.searchStopped = 1;
        enginetest::WriteFile(ini, "Door\nYard\nGate\nHall\n2\n15\n1\n");
        d.ApplyChannelSettings();
        EXPECT_EQ(d.switchingOn, 1);
        EXPECT_EQ(d.searching, 1);
        EXPECT_EQ(d.searchStopped, 0);
        EXPECT_EQ(d.activeMask, 15);
        EXPECT_STREQ(GetChannelOverlay(1)->label, "CH2 Yard");
    };
    Run(dlg);
}

// Channel Settings' Reset, clicked in the dialog the window opens, starts
// the signal search afresh at once, also after the user stopped it.
TEST_F(MainWindowTest, ChannelSettingsResetStartsTheSignalSearchAfresh)
{
    InputsDlg dlg;
    UiSetDialogHook(Answer, nullptr);
    g_answer = IDYES;
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<InputsDlg &>(m);
        Quiet(d);
        HWND search = ::GetDlgItem(d.m_hWnd, IDC_SEARCH_INDICATOR);
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SEARCH_INDICATOR, BN_CLICKED), 0);
        ASSERT_EQ(d.searchStopped, 1);
        ASSERT_FALSE(::IsWindowVisible(search));
        bool reset_at_once = false;
        modal_.other_dialog = [&](CDialog &channels) {
            channels.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CH_RESET, BN_CLICKED), 0);
            reset_at_once = d.searching == 1 && d.searchStopped == 0 && ::IsWindowVisible(search);
        };
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CHANNEL_SETTINGS, BN_CLICKED), 0);
        modal_.other_dialog = nullptr;
        EXPECT_TRUE(reset_at_once);
        EXPECT_EQ(d.searching, 1) << "the dialog was cancelled: the reset stays";
        EXPECT_EQ(d.signalMask, 15);
        EXPECT_EQ(d.searchPhase, 8);
    };
    Run(dlg);
}

}  // namespace
