// A viewer started while another program has the capture device, through
// the device host: the first program (a viewer, orvcap or a GStreamer
// pipeline, capturing through the host or running the drivers itself) is a
// program of its own; the second viewer is told that the device is in use by
// that program, named as the device host names it, rather than that it was
// lost or is not there, and ends after that box, as a start without a device
// does. Once in this process's window, and once as a program under a real X
// server (xvfb-run), its box answered by the Enter key.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "ks/client.h"
#include "main_window_fixture.h"
#include "viewer_host_fixture.h"
#include "media/devmode.h"
#include "media_fixture.h"
#include "orv_build_paths.h"
#include "orvmini/custom_control.h"

#include "x_desktop.h"

#include <X11/keysym.h>

namespace {

using namespace windowtest;

struct FirstProgram {
    const char *name;
    const char *program;    // with the settings of the environment it needs before it
    const char *arguments;
    const char *shown;      // how the viewer names it
    const char *capturing;  // the start of the line it writes once frames come (none: once the capture pin is taken)
    bool keeps_inputs;      // on the host's device, it never switches the camera inputs itself
};
void PrintTo(const FirstProgram &p, std::ostream *out) { *out << p.name; }

// orvcap's frames, and what the pipeline says of its frames, go to a pipe
// nobody reads once the program captures: it stays in the capture (and is
// killed at the end).
const FirstProgram kFirstPrograms[] = {
    {"AViewer", VISTREL_PROGRAM, "", "Tessavue", nullptr, false},
    {"OrvcapThroughTheHost", ORVCAP_PROGRAM, "--host --frames 1000000 --output -", "orvcap", "YUV4MPEG2 ", true},
    {"OrvcapRunningTheDriversItself", ORVCAP_PROGRAM, "--frames 1000000 --output -", "orvcap", "YUV4MPEG2 ", false},
    {"AGStreamerPipelineThroughTheHost", "ORV_DEVICE_MODE=host gst-launch-1.0",
     "-v orvsrc ! fakesink silent=false 2>/dev/null", "gst-launch-1.0",
     "/GstPipeline:pipeline0/GstFakeSink:fakesink0: last-message = chain", true},
};

class SecondViewerBase : public host_test::HostTest, public ::testing::WithParamInterface<FirstProgram> {
protected:
    // The device host, and the first program capturing through it (or from
    // the device the host gave it).
    std::unique_ptr<host_test::Child> StartFirst()
    {
        const FirstProgram &p = GetParam();
        start_host();
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        std::string why;
        EXPECT_TRUE(MediaChooseDeviceMode("Tessavue", &why)) << why;
        // The first program keeps its settings elsewhere: only the device host
        // and the device are shared.
        const std::string command = "exec env " + mediatest::sanitizer_environment() + " XDG_CONFIG_HOME=" + root +
                                    "/first-config " + p.program + " " + p.arguments;
        auto first = run("/bin/sh", {"-c", command});
        std::string holder;
        if (p.capturing != nullptr)
            EXPECT_EQ(first->line_starting(p.capturing).rfind(p.capturing, 0), 0u) << "the first program captures";
        else
            EXPECT_TRUE(eventually([&] { return MediaCaptureDeviceInUse(&holder); }, 30))
                << "the first program captures";
        return first;
    }
};

// ---- in this process's window ----

class SecondViewer : public SecondViewerBase {
protected:
    void TearDown() override
    {
        live_.Leave();
        HostTest::TearDown();
    }
    LiveWindow live_;
};

TEST_P(SecondViewer, IsToldWhichProgramHoldsTheDeviceAndEnds)
{
    RegisterViewerResources();
    const auto first = StartFirst();
    ASSERT_FALSE(HasFailure());

    Modal modal;
    live_.Enter(modal);
    bool ran = false;
    modal.script = [&](CMainDlg &) { ran = true; };
    INT_PTR result = 0;
    {
        CMainDlg second;
        modal.main = &second;
        result = second.DoModal();
    }
    EXPECT_EQ(g_boxes, std::vector<std::string>{"Tessavue|Video capture device in use by " +
                                                std::string(GetParam().shown) + " (process " +
                                                std::to_string(first->pid()) + ").Stopping capture!"});
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_FALSE(ran) << "the window ran after the box";
    EXPECT_EQ(modal.splash_runs, 0);
}

INSTANTIATE_TEST_SUITE_P(FirstPrograms, SecondViewer, ::testing::ValuesIn(kFirstPrograms),
                         [](const ::testing::TestParamInfo<FirstProgram> &row) { return std::string(row.param.name); });

// A GStreamer pipeline reads the preview pin through the host beside the
// viewer's capture, and ends after 30 frames: the viewer's video goes on
// (its pictures keep moving for seconds after), and it is told nothing. So
// does one whose caps name nothing (the README's example of two pins): it
// gets a size the preview pin shares with the viewer's capture.
class ViewerBesideAPreview : public host_test::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        RegisterViewerResources();
        start_host();
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        std::string why;
        ASSERT_TRUE(MediaChooseDeviceMode("Tessavue", &why)) << why;
        live_.Enter(modal_);
    }
    void TearDown() override
    {
        live_.Leave();
        HostTest::TearDown();
    }
    void RunViewer()
    {
        CMainDlg viewer;
        modal_.main = &viewer;
        viewer.DoModal();
    }
    Modal modal_;
    LiveWindow live_;
};

TEST_F(ViewerBesideAPreview, KeepsItsVideoWhenThePreviewEnds)
{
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
    std::vector<int> preview_status;
    std::vector<std::string> preview_said;
    size_t before = 0, after = 0;
    modal_.script = [&](CMainDlg &) {
        before = pictures_within(4);
        for (const std::string &caps : {" ! video/x-raw,width=" + std::to_string(kW) + ",height=" + std::to_string(kH),
                                       std::string()}) {
            const auto preview = run("/bin/sh", {"-c", PreviewPipeline(30, caps)});
            preview_said.emplace_back();
            preview_status.push_back(RunToItsEnd(*preview, &preview_said.back()));
        }
        after = pictures_within(4);
    };
    RunViewer();
    ASSERT_EQ(preview_status.size(), 2u);
    EXPECT_EQ(preview_status[0], 0) << "the preview pipeline ran its 30 frames: " << preview_said[0];
    EXPECT_EQ(preview_status[1], 0) << "the preview pipeline with open caps ran its 30 frames: " << preview_said[1];
    EXPECT_GE(before, 10u) << "the viewer's video ran before the preview";
    EXPECT_GE(after, 10u) << "the viewer's video went on after the preview ended";
    EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
}

// Pipelines read the preview pin through the host beside the viewer, which
// turns through its four channels, one after another: with caps that name no
// size and with caps of another size the preview pin shares with the
// viewer's capture. Each pipeline's set-up and end leave the camera the
// viewer selected: every picture a pane holds all along is its own camera's
// (the cameras' own pictures, told apart by their colours as the panes held
// them before the first pipeline), never another's under its label.
TEST_F(ViewerBesideAPreview, EveryPaneHoldsOnlyItsOwnCamerasPictures)
{
    std::array<std::array<double, 3>, 4> own{};
    PaneWatch panes(own);
    std::vector<int> status;
    std::vector<std::string> said;
    modal_.script = [&](CMainDlg &m) {
        ASSERT_TRUE(FourCameraPictures(&own)) << "four different pictures";
        const std::string shared = " ! video/x-raw,width=" + std::to_string(kW / 2) + ",height=" + std::to_string(kH / 2);
        for (const std::string &caps : {std::string(), shared, std::string()}) {
            panes.when = "with pipeline " + std::to_string(status.size() + 1);
            /* Each starts while the input is CH2's or CH3's: its set-up comes
             * while another camera than the first is selected. */
            for (int round = 0; round < 500 && (m.currentChannel == 1 || m.currentChannel == 4); ++round)
                panes.Watch(10);
            const auto preview = run("/bin/sh", {"-c", PreviewPipeline(10, caps)});
            said.emplace_back();
            status.push_back(RunToItsEnd(*preview, &said.back(), [&] { panes.Look(); }));
        }
        panes.when = "after the last pipeline";
        panes.Watch(1000); /* the next channel's turn */
        panes.WatchUntil(20, 15000);
    };
    RunViewer();
    ASSERT_EQ(status.size(), 3u);
    for (size_t i = 0; i < status.size(); ++i)
        EXPECT_EQ(status[i], 0) << "preview pipeline " << i + 1 << " ran its frames: " << said[i];
    EXPECT_GE(panes.pictures, 20u) << "the panes went on taking pictures";
    EXPECT_TRUE(panes.wrong.empty()) << ::testing::PrintToString(panes.wrong);
    EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
}

// ---- as a program, under a real X server ----

class SecondViewerProgram : public SecondViewerBase {
protected:
    // One connection for all the cases (see SharedDesktop).
    static void SetUpTestSuite()
    {
        const char *platform = std::getenv("QT_QPA_PLATFORM");
        std::string why;
        desktop_ = platform != nullptr && std::string(platform) == "xcb" ? orvtest::SharedDesktop(&why) : nullptr;
    }

    void SetUp() override
    {
        if (desktop_ == nullptr)
            GTEST_SKIP() << "no X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        HostTest::SetUp();
    }

    void TearDown() override
    {
        if (desktop_ != nullptr)
            HostTest::TearDown();
    }

    // The process has ended (not yet reaped).
    static bool Ended(pid_t pid)
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        const size_t state = text.rfind(") ");
        return state == std::string::npos || text[state + 2] == 'Z';
    }

    // The camera inputs of the host's device are powered: the power line,
    // bit 7 of the bridge's GPIO register 0, as a program reads it through
    // the capture filter's custom-control set.
    static bool InputsPowered()
    {
        const std::vector<std::string> paths = host_test::capture_filters();
        ks::Filter filter;
        if (paths.empty() || filter.open(paths[0]) != ERROR_SUCCESS)
            return false;
        CustomControlBlock b;
        std::memset(&b, 0, sizeof b);
        b.Property.Set = PROPSETID_VIDCAP_CUSTOMCONTROL;
        b.Property.Id = KSPROPERTY_CUSTOMCONTROL_BRIDGE_REGISTER;
        b.ulBridgeRegister = 0;
        ULONG returned = 0;
        return filter.property(KSPROPERTY_TYPE_GET, &b, sizeof b, &b, sizeof b, &returned) == ERROR_SUCCESS &&
               (b.ulBridgeValue & 0x80) != 0;
    }

    static inline orvtest::XDesktop *desktop_ = nullptr;
};

// Its one window is the box, which names the first program (its text is
// checked above); Enter answers it and the program ends, leaving the camera
// inputs powered for the first program.
TEST_P(SecondViewerProgram, EndsAfterTheBox)
{
    const auto first = StartFirst();
    ASSERT_FALSE(HasFailure());
    const bool powered = InputsPowered();
    const std::string command = "exec env " + mediatest::sanitizer_environment() + " XDG_CONFIG_HOME=" + root +
                                "/second-config " + VISTREL_PROGRAM;
    auto second = run("/bin/sh", {"-c", command});
    std::vector<orvtest::XWindowPlace> shown;
    ASSERT_TRUE(eventually(
        [&] { return (shown = desktop_->shown_of(second->pid())).size() == 1 && desktop_->focus() == shown[0].id; },
        30))
        << "the box shows, and has the keyboard";
    desktop_->key(XK_Return);
    EXPECT_TRUE(eventually([&] { return Ended(second->pid()); }, 30)) << "the second viewer ends";
    EXPECT_EQ(second->wait(), 0);
    if (GetParam().keeps_inputs) {
        ASSERT_TRUE(powered) << "the first program's capture powers the inputs";
        EXPECT_TRUE(InputsPowered()) << "the second viewer switched the first program's inputs off";
    }
}

INSTANTIATE_TEST_SUITE_P(FirstPrograms, SecondViewerProgram, ::testing::ValuesIn(kFirstPrograms),
                         [](const ::testing::TestParamInfo<FirstProgram> &row) { return std::string(row.param.name); });

}  // namespace
