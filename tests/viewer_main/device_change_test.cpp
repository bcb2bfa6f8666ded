// The viewer through the device host when its device leaves during a
// recording and another is plugged in: once the user was told, no handle of
// the viewer keeps the removed device (the host lets it go), and after the
// next recording the four panes show the new device's four cameras again.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "dialog_ids.h"
#include "host_fixture.h"
#include "main_window_fixture.h"
#include "media/devmode.h"

namespace {

using namespace windowtest;

class DeviceChange : public host_test::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        RegisterViewerResources();
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        live_.Enter(modal_);
    }

    void TearDown() override
    {
        NyTestClose();
        live_.Leave();
        HostTest::TearDown();
    }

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

    Modal modal_;
    LiveWindow live_;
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

}  // namespace
