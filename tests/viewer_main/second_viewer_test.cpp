// A viewer started while another program has the capture device, through
// the device host: the first program (a viewer, orvcap or a GStreamer
// pipeline, capturing through the host or running the drivers itself) is a
// program of its own; the second viewer (this process's window) is told that
// the device is in use by that program, named as the device host names it,
// rather than that it was lost or is not there.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "main_window_fixture.h"
#include "media/devmode.h"
#include "media_fixture.h"
#include "orv_build_paths.h"

namespace {

using namespace windowtest;

struct FirstProgram {
    const char *name;
    const char *program;    // with the settings of the environment it needs before it
    const char *arguments;
    const char *shown;      // how the viewer names it
    bool writes_header;     // it captures once its first line came (else once the capture pin is taken)
};
void PrintTo(const FirstProgram &p, std::ostream *out) { *out << p.name; }

class SecondViewer : public host_test::HostTest, public ::testing::WithParamInterface<FirstProgram> {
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

TEST_P(SecondViewer, IsToldWhichProgramHoldsTheDevice)
{
    const FirstProgram &p = GetParam();
    RegisterViewerResources();
    start_host();
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    std::string why;
    ASSERT_TRUE(MediaChooseDeviceMode("Tessavue", &why)) << why;
    // The first program keeps its settings elsewhere: only the device host
    // and the device are shared.
    const std::string command = "exec env " + mediatest::sanitizer_environment() + " XDG_CONFIG_HOME=" + root +
                                "/first-config " + p.program + " " + p.arguments;
    const auto first = run("/bin/sh", {"-c", command});
    std::string holder;
    if (p.writes_header)
        ASSERT_EQ(first->line().rfind("YUV4MPEG2 ", 0), 0u) << "the first program captures";
    else
        ASSERT_TRUE(eventually([&] { return MediaCaptureDeviceInUse(&holder); }, 30)) << "the first program captures";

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
    EXPECT_EQ(g_boxes, std::vector<std::string>{"Tessavue|Video capture device in use by " + std::string(p.shown) +
                                                " (process " + std::to_string(first->pid()) + ").Stopping capture!"});
    first->signal(SIGKILL);
    first->wait();
}

// A GStreamer pipeline reads the preview pin through the host beside the
// viewer's capture, and ends after 30 frames: the viewer's video goes on
// (its pictures keep moving for seconds after), and it is told nothing.
using ViewerBesideAPreview = SecondViewer;

TEST_F(ViewerBesideAPreview, KeepsItsVideoWhenThePreviewEnds)
{
    RegisterViewerResources();
    start_host();
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    std::string why;
    ASSERT_TRUE(MediaChooseDeviceMode("Tessavue", &why)) << why;
    g_boxes.clear();
    Modal modal;
    modal.real_clock = true;
    g_modal = &modal;
    UiSetDialogHook(RecordBox, nullptr);
    previous_ = UiTestSetModalHook(OnModal, nullptr);
    CSplashDlg::progress() = CSplashDlg::Progress{};
    // Part of the picture away from the label and the clock, where the
    // camera's square moves across.
    auto sample = [](const BYTE *frame) {
        std::vector<BYTE> part;
        for (int y = 60; y < 180; ++y)
            part.insert(part.end(), frame + (static_cast<size_t>(y) * kW + 20) * 3,
                        frame + (static_cast<size_t>(y) * kW + 300) * 3);
        return part;
    };
    // Distinct pictures in the channels' frame copies within `seconds`, the
    // window's messages handled meanwhile (the window turns from channel to
    // channel, each showing the picture of the moment).
    auto pictures_within = [&](double seconds) {
        std::set<std::vector<BYTE>> seen;
        for (int round = 0; round < static_cast<int>(seconds * 40); ++round) {
            PumpWaitingMessages();
            ::Sleep(25);
            for (int ch = 0; ch < 4; ++ch)
                seen.insert(sample(GetChannelOverlay(ch)->frame));
        }
        return seen.size();
    };
    int preview_status = -1;
    size_t before = 0, after = 0;
    modal.script = [&](CMainDlg &) {
        before = pictures_within(4);
        const std::string command = "exec env " + mediatest::sanitizer_environment() +
                                    " ORV_DEVICE_MODE=host gst-launch-1.0 -q orvsrc pin=preview num-buffers=30 ! "
                                    "video/x-raw,width=" + std::to_string(kW) + ",height=" + std::to_string(kH) +
                                    " ! fakesink";
        const auto preview = run("/bin/sh", {"-c", command});
        std::atomic<bool> ended{false};
        std::thread waiter([&] {
            preview->read_all();
            preview_status = preview->wait();
            ended = true;
        });
        for (int round = 0; round < 1200 && !ended; ++round) {
            PumpWaitingMessages();
            ::Sleep(25);
        }
        if (!ended)
            preview->signal(SIGKILL);
        waiter.join();
        after = pictures_within(4);
    };
    {
        CMainDlg viewer;
        modal.main = &viewer;
        viewer.DoModal();
    }
    EXPECT_EQ(preview_status, 0) << "the preview pipeline ran its 30 frames";
    EXPECT_GE(before, 10u) << "the viewer's video ran before the preview";
    EXPECT_GE(after, 10u) << "the viewer's video went on after the preview ended";
    EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
}

// orvcap's frames go to a pipe nobody reads: it stays in the capture (and
// is killed at the end).
INSTANTIATE_TEST_SUITE_P(
    FirstPrograms, SecondViewer,
    ::testing::Values(FirstProgram{"AViewer", VISTREL_PROGRAM, "", "Tessavue", false},
                      FirstProgram{"OrvcapThroughTheHost", ORVCAP_PROGRAM, "--host --frames 1000000 --output -",
                                   "orvcap", true},
                      FirstProgram{"OrvcapRunningTheDriversItself", ORVCAP_PROGRAM, "--frames 1000000 --output -",
                                   "orvcap", true},
                      FirstProgram{"AGStreamerPipelineThroughTheHost", "ORV_DEVICE_MODE=host gst-launch-1.0",
                                   "-q orvsrc ! fakesink", "gst-launch-1.0", false}),
    [](const ::testing::TestParamInfo<FirstProgram> &row) { return std::string(row.param.name); });

}  // namespace
