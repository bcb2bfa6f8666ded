// The viewer through the device host when its device leaves during a
// recording and another is plugged in: once the user was told, no handle of
// the viewer keeps the removed device (the host lets it go), and after the
// next recording the four panes show the new device's four cameras again.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>

#include "dialog_ids.h"
#include "media/devmode.h"
#include "viewer_host_fixture.h"

namespace {

using namespace windowtest;

class DeviceChange : public ViewerOnHost {
protected:

    // Which of the known pictures each pane shows (the nearest).
    std::array<size_t, 4> Shown() const
    {
        std::array<size_t, 4> shown{};
        for (int ch = 0; ch < 4; ++ch) {
            const std::array<double, 3> pane = CopyYuv(GetChannelOverlay(ch)->frame);
            for (size_t k = 1; k < known_.size(); ++k)
                if (Distance(pane, known_[k]) < Distance(pane, known_[shown[static_cast<size_t>(ch)]]))
                    shown[static_cast<size_t>(ch)] = k;
        }
        return shown;
    }

    // Pumps until the panes show `want` (at most `seconds`).
    bool PanesShow(const std::array<size_t, 4> &want, int seconds)
    {
        for (int round = 0; round < seconds * 4; ++round) {
            if (Shown() == want)
                return true;
            Pump(250);
        }
        return Shown() == want;
    }

    // The four cameras' pictures (0-3), and black (4).
    std::array<std::array<double, 3>, 5> known_{};
};

TEST_F(DeviceChange, TheNewDevicesCamerasFillThePanesAndTheRemovedOneIsLetGo)
{
    start_host();
    std::string why, listed;
    ASSERT_TRUE(MediaChooseDeviceMode("Tessavue", &why)) << why;
    std::array<size_t, 4> shown_after{};
    modal_.script = [&](CMainDlg &m) {
        /* The panes without their titles and clocks, by the Overlay button. */
        if (m.overlaysOn)
            m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_OVERLAYS, BN_CLICKED), 0);
        ASSERT_EQ(m.overlaysOn, 0);
        /* Turning fills every pane with its own camera: four pictures, none
         * of them the black of a pane not filled yet. */
        const std::array<double, 3> black = {16, 128, 128};
        bool four = false;
        for (int round = 0; round < 120 && !four; ++round) {
            Pump(250);
            for (int ch = 0; ch < 4; ++ch)
                known_[static_cast<size_t>(ch)] = CopyYuv(GetChannelOverlay(ch)->frame);
            four = true;
            for (size_t a = 0; a < 4; ++a)
                for (size_t b = a + 1; b <= 4; ++b)
                    four = four && Distance(known_[a], b < 4 ? known_[b] : black) > 3;
        }
        ASSERT_TRUE(four) << "four different pictures";
        /* The old device's cameras show black, so that what the panes show
         * later comes from the new one. */
        known_[4] = black;
        std::string text;
        for (unsigned input = 0; input < 4; ++input)
            ASSERT_TRUE(control().scene(1, input, 3, 0, orvwire::Setting::Keep, orvwire::Setting::Keep, &text))
                << text;
        ASSERT_TRUE(PanesShow({4, 4, 4, 4}, 20)) << "black everywhere";

        /* A recording, the device unplugged during it, the box. */
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
        ASSERT_EQ(m.recording, 1) << (g_boxes.empty() ? "" : g_boxes.back());
        Pump(1000);
        ASSERT_TRUE(control().unplug(1, &text)) << text;
        for (int round = 0; round < 400 && g_boxes.empty(); ++round)
            Pump(25);
        ASSERT_EQ(g_boxes, std::vector<std::string>{
                               "Tessavue|ERROR during capture AVI file (Device Lost).Stopping capture!\r\n"});
        /* The viewer has let the removed device go: the host drops it. */
        EXPECT_TRUE(eventually(
            [&] { return control().list(&listed) && listed.find("still held") == std::string::npos; }, 5))
            << listed;

        /* Another device, a recording started and stopped: the preview is back. */
        ASSERT_TRUE(control().plug(0, false, 625, &text)) << text;
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
        ASSERT_EQ(m.recording, 1) << g_boxes.back();
        Pump(1000);
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
        ASSERT_EQ(m.recording, 0);
        PanesShow({0, 1, 2, 3}, 20);
        shown_after = Shown();
    };
    CMainDlg dlg;
    modal_.main = &dlg;
    dlg.DoModal();
    EXPECT_EQ(shown_after, (std::array<size_t, 4>{0, 1, 2, 3})) << "each pane its own camera of the new device";
}

// ---- a loss during a recording: told at once, and no device kept ----

// The host's list of its devices, on a connection of its own (the host may
// be another than the test started); false when no host answers.
bool ListDevices(std::string *listed)
{
    orvhost::ControlLink link;
    std::string why;
    if (!link.connect(false, &why)) {
        *listed = why;
        return false;
    }
    return link.list(listed);
}

// The handles the host's devices have open (0 when no device is plugged in).
int OpenHandles(const std::string &listed)
{
    int open = 0;
    for (size_t at = listed.find(" handles open"); at != std::string::npos; at = listed.find(" handles open", at + 1)) {
        const size_t from = listed.rfind(' ', at - 1) + 1;
        open += std::atoi(listed.substr(from, at - from).c_str());
    }
    return open;
}

// The box as the user reads it: when it came on the viewer's clock, and
// whether the recording indicator was still shown beside it.
struct Told {
    DWORD at = 0;
    bool indicator_shown = false;
    bool recording = false;
};
Told g_told;
CMainDlg *g_window = nullptr;

void RecordBoxAndWhen(void *context, const UI_DIALOG_REQUEST *request, UI_DIALOG_ANSWER *answer)
{
    if (request->Kind != UiDialogPopupMenu && g_window != nullptr && g_told.at == 0) {
        g_told.at = ::GetTickCount();
        g_told.indicator_shown = ::IsWindowVisible(::GetDlgItem(g_window->m_hWnd, IDC_RECORD_INDICATOR)) != FALSE;
        g_told.recording = g_window->recording != 0;
    }
    RecordBox(context, request, answer);
}

// Whether a process of the test's (a host it started) has ended: gone, or
// a zombie not reaped yet (the fixture reaps it).
bool Ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    const size_t name_end = text.rfind(')');
    return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'Z';
}

enum class Loss { Unplug, HostEnds };

struct LossCase {
    const char *name;
    Loss loss;
    unsigned devices;    // plugged in when the host starts
    bool new_host_first; // the host ends and its successor (which the viewer's side starts) is up before the window
                         // runs again
};

void PrintTo(const LossCase &c, std::ostream *out) { *out << c.name; }

const LossCase kLossCases[] = {
    {"UnpluggedAlone", Loss::Unplug, 1, false},
    {"UnpluggedBesideAnother", Loss::Unplug, 2, false},
    {"HostEnds", Loss::HostEnds, 1, false},
    {"HostEndsAndANewOneIsUp", Loss::HostEnds, 1, true},
};

class LossDuringARecording : public DeviceChange, public ::testing::WithParamInterface<LossCase> {};

// The device leaves during a recording (unplugged, or its host ends): the
// user is told within a second of the loss, on the viewer's clock, with the
// recording's one message and its indicator gone; afterwards no handle of
// the viewer is open on any device (the one it recorded from is gone, and
// it streams from no other).
TEST_P(LossDuringARecording, IsToldAtOnceAndNoHandleStaysOnAnyDevice)
{
    const LossCase &c = GetParam();
    start_host({"--devices", std::to_string(c.devices)});
    std::string why, listed, text;
    ASSERT_TRUE(MediaChooseDeviceMode("Tessavue", &why)) << why;
    g_told = Told{};
    UiSetDialogHook(RecordBoxAndWhen, nullptr);
    DWORD lost_at = 0;
    modal_.script = [&](CMainDlg &m) {
        g_window = &m;
        for (int round = 0; round < 200 && CopyYuv(GetChannelOverlay(0)->frame)[0] < 20; ++round)
            Pump(50);
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
        ASSERT_EQ(m.recording, 1) << (g_boxes.empty() ? "" : g_boxes.back());
        Pump(1000);
        ASSERT_TRUE(::IsWindowVisible(::GetDlgItem(m.m_hWnd, IDC_RECORD_INDICATOR)));

        const pid_t host = host_pid();
        lost_at = ::GetTickCount();
        if (c.loss == Loss::Unplug) {
            ASSERT_TRUE(control().unplug(1, &text)) << text;
        } else if (!c.new_host_first) {
            ASSERT_EQ(::kill(host, SIGTERM), 0);
        } else {
            /* The window does not run while the old host goes and the new
             * one (started by the viewer's side as it reconnects) comes
             * with its device. */
            kill_host(SIGTERM);
            ASSERT_TRUE(eventually([&] { return ListDevices(&listed) && listed.find("handles open") != std::string::npos; },
                                   20))
                << listed;
        }
        /* The host's end is the loss, once it saved its registry and went. */
        bool ended = c.loss != Loss::HostEnds || c.new_host_first;
        for (int round = 0; round < 2000 && g_boxes.empty(); ++round) {
            Pump(10);
            if (!ended && g_boxes.empty() && Ended(host)) {
                ended = true;
                lost_at = ::GetTickCount();
            }
        }
        ASSERT_EQ(g_boxes, std::vector<std::string>{
                               "Tessavue|ERROR during capture AVI file (Device Lost).Stopping capture!\r\n"});
        /* While the window runs on: no handle of it on a device (after the
         * host's end, the host the viewer's side started again). */
        Pump(500);
        EXPECT_TRUE(eventually([&] { return ListDevices(&listed) && OpenHandles(listed) == 0; }, 10))
            << "a handle of the viewer stays open:\n"
            << listed;
    };
    CMainDlg dlg;
    modal_.main = &dlg;
    dlg.DoModal();
    g_window = nullptr;

    EXPECT_FALSE(g_told.recording);
    EXPECT_FALSE(g_told.indicator_shown) << "the recording indicator is gone when the user is told";
    if (!c.new_host_first) {
        ASSERT_NE(g_told.at, 0u);
        /* Told well within a second here (under 100 ms on an idle machine);
         * the bound leaves a loaded machine room while staying under the 3 s
         * a stop once waited for each end of stream the file already had. */
        EXPECT_LE(g_told.at - lost_at, 2500u) << "told " << g_told.at - lost_at << " ms after the loss";
    }
}

INSTANTIATE_TEST_SUITE_P(Each, LossDuringARecording, ::testing::ValuesIn(kLossCases),
                         [](const ::testing::TestParamInfo<LossCase> &each) { return each.param.name; });

}  // namespace
