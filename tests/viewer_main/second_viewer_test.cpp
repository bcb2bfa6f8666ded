// Two viewers on one device through the device host: the first, a program of
// its own, captures; the second (this process's window) is told that the
// device is in use by the first, named, rather than that it was lost.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/capture_graph.h"
#include "host_fixture.h"
#include "main_window_fixture.h"
#include "media/devmode.h"
#include "orv_build_paths.h"

namespace {

using namespace windowtest;

class SecondViewer : public host_test::HostTest {
protected:
    void TearDown() override
    {
        UiTestSetModalHook(previous_, nullptr);
        UiSetDialogHook(nullptr, nullptr);
        g_modal = nullptr;
        PumpWaitingMessages();
        HostTest::TearDown();
    }
    UI_MODAL_HOOK previous_ = nullptr;
};

TEST_F(SecondViewer, IsToldTheFirstViewerHoldsTheDevice)
{
    RegisterViewerResources();
    start_host();
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1); /* the first viewer is killed at the end */
    std::string why;
    ASSERT_TRUE(MediaChooseDeviceMode("Tessavue", &why)) << why;
    const auto first = run(VISTREL_PROGRAM, {});
    ASSERT_TRUE(eventually([] { return CaptureDeviceInUse(); }, 30)) << "the first viewer captures";

    g_boxes.clear();
    Modal modal;
    modal.real_clock = true;
    g_modal = &modal;
    UiSetDialogHook(RecordBox, nullptr);
    previous_ = UiTestSetModalHook(OnModal, nullptr);
    CSplashDlg::progress() = CSplashDlg::Progress{};
    modal.script = [&](CMainDlg &) {
        for (int round = 0; round < 600 && g_boxes.empty(); ++round) {
            PumpWaitingMessages();
            ::Sleep(25);
        }
    };
    {
        CMainDlg second;
        modal.main = &second;
        second.DoModal();
    }
    EXPECT_EQ(g_boxes, std::vector<std::string>{"Tessavue|Video capture device in use by Tessavue (process " +
                                                std::to_string(first->pid()) + ").Stopping capture!"});
    first->signal(SIGTERM);
    first->wait();
}

}  // namespace
