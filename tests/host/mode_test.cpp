// How the programs that share the capture devices (the viewer and the
// property-page tool, through the media layer) reach them: ORV_DEVICE_MODE
// chooses the device host (the default) or the drivers in the program, and
// a program that runs the drivers itself and the host never share a device:
// the host gives such a program a device no program uses through it (and
// takes it back afterwards); else the program is refused and told who has
// the device and who uses it.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <string>

#include "host_fixture.h"
#include "kernel/registry.h"
#include "media/devmode.h"
#include "media/test.h"
#include "media_fixture.h"
#include "orv_build_paths.h"

namespace host_test {
namespace {

class DeviceMode : public HostTest {
protected:
    void TearDown() override
    {
        MediaTestHostShutdown();
        CmResetRegistry();
        HostTest::TearDown();
    }
    // The media layer's choice for a program.
    bool choose(const char *mode, std::string *why)
    {
        if (mode != nullptr)
            setenv("ORV_DEVICE_MODE", mode, 1);
        else
            unsetenv("ORV_DEVICE_MODE");
        return MediaChooseDeviceMode("Tessavue", why);
    }
};

TEST_F(DeviceMode, TheHostByDefaultStartedOnDemandAndNoDriversInTheProgram)
{
    std::string why;
    ASSERT_TRUE(choose(nullptr, &why)) << why;
    EXPECT_TRUE(DeviceHostChosen());
    EXPECT_NE(host_pid(), 0);
    EXPECT_EQ(capture_filters().size(), 1u);
    // looking for devices plugs none in the program: they are the host's
    char error[256] = "";
    EXPECT_TRUE(MediaTestHostStart(error, sizeof error)) << error;
    DeviceHostDisconnect();
    EXPECT_FALSE(DeviceHostChosen());
    EXPECT_TRUE(capture_filters().empty());
}

TEST_F(DeviceMode, AModeTheVariableDoesNotNameIsRefused)
{
    std::string why;
    EXPECT_FALSE(choose("shared", &why));
    EXPECT_EQ(why, "ORV_DEVICE_MODE names no device mode (host or in-process)");
    EXPECT_FALSE(DeviceHostChosen());
    EXPECT_EQ(host_pid(), 0);
    // looking for devices then finds none, rather than devices of its own
    // that nobody claimed
    char error[256] = "";
    EXPECT_FALSE(MediaTestHostStart(error, sizeof error));
    EXPECT_STREQ(error, "ORV_DEVICE_MODE names no device mode (host or in-process)");
    EXPECT_TRUE(capture_filters().empty());
}

TEST_F(DeviceMode, AProgramThatRunsTheDriversItselfAndTheHostRefuseEachOther)
{
    // the host first, and a program captures through it: the program is
    // refused, and told who has the device and who uses it
    const pid_t host = start_host();
    auto reading = probe({"read", "0"});
    ASSERT_EQ(reading->line_starting("frame").rfind("frame", 0), 0u) << host_log();
    std::string why;
    EXPECT_FALSE(choose("in-process", &why));
    EXPECT_EQ(why, "the device USB\\VID_F0A5&PID_7700\\1 is in use by orvd (process " + std::to_string(host) +
                       "), for host_probe (process " + std::to_string(reading->pid()) + ")");
    EXPECT_FALSE(DeviceHostChosen());
    EXPECT_TRUE(capture_filters().empty());

    // no program uses the device through the host any more: the host gives
    // it to the program
    reading->signal(SIGKILL);
    reading->wait();
    ASSERT_TRUE(eventually([&] { return choose("in-process", &why); })) << why;
    EXPECT_EQ(capture_filters().size(), 1u);

    // now the host is refused it
    std::string text;
    EXPECT_FALSE(control().plug(1, false, 625, &text));
    EXPECT_EQ(text, "device 1 is waited for: given to Tessavue (process " + std::to_string(getpid()) + ")");
    // and has it again once the program let go
    MediaTestHostShutdown();
    EXPECT_TRUE(eventually([&] {
        return control().list(&text) && text.rfind("1  USB\\VID_F0A5&PID_7700\\1  high speed", 0) == 0;
    })) << text;
}

// The programs themselves: what they say, in which mode (run before any
// window opens, so no display is needed).
class ProgramMode : public HostTest {};

TEST_F(ProgramMode, TheViewerAndOrvpropsUseTheHostAndAreRefusedTheDeviceItHas)
{
    const pid_t host = start_host();
    int status = -1;
    // through the host: orvprops lists the host's device
    ASSERT_EQ(connect(false), ERROR_SUCCESS);
    const auto paths = capture_filters();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(run_with("host", std::string(ORVPROPS_PROGRAM) + " --list", &status), paths[0] + "\n");
    EXPECT_EQ(status, 0);
    // in process while a program captures through the host: refused before a window opens
    auto reading = probe({"read", "0"});
    ASSERT_EQ(reading->line_starting("frame").rfind("frame", 0), 0u) << host_log();
    const std::string in_use = "the device USB\\VID_F0A5&PID_7700\\1 is in use by orvd (process " +
                               std::to_string(host) + "), for host_probe (process " + std::to_string(reading->pid()) +
                               ")\n";
    EXPECT_EQ(run_with("in-process", std::string(ORVPROPS_PROGRAM) + " --list", &status), "orvprops: " + in_use);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(run_with("in-process", VISTREL_PROGRAM, &status), "Tessavue: " + in_use);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(run_with("elsewhere", VISTREL_PROGRAM, &status),
              "Tessavue: ORV_DEVICE_MODE names no device mode (host or in-process)\n");
    EXPECT_EQ(status, 1);
    // once the host's device is idle, orvprops in process gets it (the
    // host gives it up), and the host takes it back afterwards
    reading->signal(SIGKILL);
    reading->wait();
    EXPECT_TRUE(eventually([&] {
        return run_with("in-process", std::string(ORVPROPS_PROGRAM) + " --list", &status) == paths[0] + "\n";
    }));
    EXPECT_TRUE(eventually([&] { return capture_filters() == paths; })) << host_log();
}

// A program that uses the devices only through the GStreamer plugin (here
// GStreamer's own gst-launch-1.0) chooses nothing itself: ORV_DEVICE_MODE,
// when set, chooses for it.
TEST_F(ProgramMode, TheGStreamerToolsFollowTheVariable)
{
    mediatest::init_gstreamer({"coreelements"});
    const pid_t host = start_host();
    const std::string launch = "gst-launch-1.0 -q orvsrc num-buffers=3 ! fakesink";
    std::string out;
    EXPECT_EQ(mediatest::run("ORV_DEVICE_MODE=host " + launch, &out), 0) << out;
    EXPECT_TRUE(eventually([&] { return host_log().find("gst-launch-1.0 (process ") != std::string::npos; }))
        << host_log();
    // in process while a program captures through the host: refused
    auto reading = probe({"read", "0"});
    ASSERT_EQ(reading->line_starting("frame").rfind("frame", 0), 0u) << host_log();
    EXPECT_NE(mediatest::run("ORV_DEVICE_MODE=in-process " + launch, &out), 0);
    EXPECT_NE(out.find("No capture device: the device USB\\VID_F0A5&PID_7700\\1 is in use by orvd (process " +
                       std::to_string(host) + "), for host_probe (process " + std::to_string(reading->pid()) + ")"),
              std::string::npos)
        << out;
    // and once the device is idle, the host gives it up
    reading->signal(SIGKILL);
    reading->wait();
    EXPECT_TRUE(eventually([&] { return mediatest::run("ORV_DEVICE_MODE=in-process " + launch, &out) == 0; })) << out;
}

// Two captures through the host, the second a GStreamer pipeline: it is
// told which program has the capture pin, and changes nothing on the device
// meanwhile (its size alone would switch the decoder to a 625-line standard
// under the first, which captures the 525-line cameras at NTSC_M).
TEST_F(ProgramMode, TheGStreamerSourceIsToldWhoHasTheCapturePinAndChangesNothing)
{
    mediatest::init_gstreamer({"coreelements"});
    start_host({"--lines", "525"});
    const std::string orvcap = std::string("exec env ORV_DEVICE_MODE=host ") + ORVCAP_PROGRAM;
    auto first = run("/bin/sh", {"-c", orvcap + " --frames 1000000 --format YUY2 --size 720x480 --output - 2>/dev/null"});
    ASSERT_EQ(first->line().rfind("YUV4MPEG2 W720 H480 F30000:1001", 0), 0u);  // capturing
    std::string out;
    EXPECT_NE(mediatest::run("ORV_DEVICE_MODE=host gst-launch-1.0 orvsrc num-buffers=3 ! "
                             "video/x-raw,width=720,height=576 ! fakesink",
                             &out),
              0);
    EXPECT_NE(out.find("ERROR: from element /GstPipeline:pipeline0/OrvSrc:orvsrc0: The Capture pin is in use by "
                       "orvcap (process " + std::to_string(first->pid()) + "), and it serves one capture at a time\n"),
              std::string::npos)
        << out;
    auto list = run("/bin/sh", {"-c", orvcap + " --list"});
    EXPECT_NE(list->read_all().find("(now NTSC_M)"), std::string::npos) << "the first capture's standard changed";
    list->wait();
    first->signal(SIGKILL);
    first->wait();
}

// orvcap runs the drivers itself, and the host gave it its device: the
// GStreamer source through the host finds no device and is told who has it,
// as orvcap --host and orvctl list are.
TEST_F(ProgramMode, TheGStreamerSourceThroughTheHostIsToldWhoRunsTheDeviceItself)
{
    mediatest::init_gstreamer({"coreelements"});
    start_host();
    auto holder = run("/bin/sh", {"-c", std::string("exec env ORV_DEVICE_MODE=in-process ") + ORVCAP_PROGRAM +
                                            " --frames 1000000 --format YUY2 --output - 2>/dev/null"});
    ASSERT_EQ(holder->line().rfind("YUV4MPEG2", 0), 0u);  // capturing: the device is its
    std::string out;
    EXPECT_NE(mediatest::run("ORV_DEVICE_MODE=host gst-launch-1.0 orvsrc num-buffers=3 ! fakesink", &out), 0);
    EXPECT_NE(out.find("ERROR: from element /GstPipeline:pipeline0/OrvSrc:orvsrc0: No capture device: the device "
                       "host's device 1 (USB\\VID_F0A5&PID_7700\\1) is given to orvcap (process " +
                       std::to_string(holder->pid()) + "); the host takes it when it is freed\n"),
              std::string::npos)
        << out;
    holder->signal(SIGKILL);
    holder->wait();
}

// While another program's preview streams, a capture at a size the capture
// pin cannot share with it, or at a size that asks for the other standard,
// is refused, and changes nothing on the device: orvcap and the GStreamer
// source leave the decoder's standard as it was under the preview, whose
// frames keep their rate. Alone, a capture still switches the standard (to
// the cameras' own).
struct BesidePreview {
    const char *name;
    const char *preview;  // its width and height
    const char *capture;  // the capture's size, WxH
    const char *orvcap_said;     // PID: the preview's process
    const char *gstreamer_said;  // in what gst-launch writes
};

class RefusedBesidePreview : public ProgramMode, public ::testing::WithParamInterface<BesidePreview> {};

TEST_P(RefusedBesidePreview, ChangesNothingOnTheDevice)
{
    const BesidePreview &c = GetParam();
    mediatest::init_gstreamer({"coreelements"});
    start_host({"--lines", "525"});
    ks::Filter filter;
    ASSERT_NO_FATAL_FAILURE(open_the_device(&filter));
    const auto standard = [&] { return decoder_standard(filter); };
    ASSERT_EQ(standard(), static_cast<ULONG>(KS_AnalogVideo_NTSC_M));
    const std::string launch = "exec env " + mediatest::sanitizer_environment() + " ORV_DEVICE_MODE=host gst-launch-1.0 ";
    auto preview = run("/bin/sh", {"-c", launch + "-v orvsrc pin=preview ! video/x-raw," + c.preview +
                                             ",framerate=30000/1001 ! fakesink silent=false 2>/dev/null"});
    const std::string frame = "/GstPipeline:pipeline0/GstFakeSink:fakesink0: last-message = chain";
    ASSERT_EQ(preview->line_starting(frame).rfind(frame, 0), 0u) << host_log();  // streaming

    int status = -1;
    const std::string capture = c.capture, width = capture.substr(0, capture.find('x')),
                      height = capture.substr(capture.find('x') + 1);
    std::string orvcap_said = c.orvcap_said;
    if (const size_t at = orvcap_said.find("PID"); at != std::string::npos)
        orvcap_said.replace(at, 3, std::to_string(preview->pid()));
    EXPECT_EQ(run_with("host", std::string(ORVCAP_PROGRAM) + " --frames 2 --size " + capture + " --output /dev/null",
                       &status),
              orvcap_said);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(standard(), static_cast<ULONG>(KS_AnalogVideo_NTSC_M)) << "refused orvcap";
    std::string out;
    EXPECT_NE(mediatest::run("ORV_DEVICE_MODE=host gst-launch-1.0 orvsrc num-buffers=2 ! video/x-raw,width=" + width +
                                 ",height=" + height + " ! fakesink",
                             &out),
              0);
    EXPECT_NE(out.find(c.gstreamer_said), std::string::npos) << out;
    EXPECT_EQ(standard(), static_cast<ULONG>(KS_AnalogVideo_NTSC_M)) << "refused GStreamer source";
    preview->signal(SIGKILL);
    preview->wait();

    // alone, a capture switches: to the standard of the cameras' 525 lines,
    // from the PAL_B the property page left (a 625-line size stays refused,
    // their frames coming at 30000/1001)
    EXPECT_NE(mediatest::run("ORV_DEVICE_MODE=host gst-launch-1.0 orvsrc num-buffers=2 ! "
                             "video/x-raw,width=176,height=144 ! fakesink",
                             &out),
              0);
    EXPECT_NE(out.find("the camera sends 525-line video, whose frames come at 30000/1001 whatever the standard"),
              std::string::npos)
        << out;
    set_decoder_standard(filter, KS_AnalogVideo_PAL_B);
    EXPECT_EQ(mediatest::run("ORV_DEVICE_MODE=host gst-launch-1.0 orvsrc num-buffers=2 ! "
                             "video/x-raw,width=320,height=240 ! fakesink",
                             &out),
              0)
        << out;
    EXPECT_EQ(standard(), static_cast<ULONG>(KS_AnalogVideo_NTSC_M));
    set_decoder_standard(filter, KS_AnalogVideo_PAL_B);
    run_with("host", std::string(ORVCAP_PROGRAM) + " --frames 2 --size 640x480 --output /dev/null", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(standard(), static_cast<ULONG>(KS_AnalogVideo_NTSC_M));
    filter.close();
}

INSTANTIATE_TEST_SUITE_P(ProgramMode, RefusedBesidePreview,
                         ::testing::Values(
                             BesidePreview{"ASizeThePreviewCannotShare", "width=640,height=480", "720x480",
                                           "orvcap: another pin of the device is streaming at a size the capture pin "
                                           "cannot share (the preview pin, at 640x480 in gst-launch-1.0 (process "
                                           "PID)): the capture pin takes 640x480, 160x120, 320x240 beside it; capture "
                                           "at one of those sizes, or once that stream has ended\n",
                                           "Another pin of the capture device streams at a size the Capture pin "
                                           "cannot share: the Capture pin gives 640x480, 160x120, 320x240 at "
                                           "30000/1001 beside it"},
                             // (both say first that the cameras' 525 lines never fill it)
                             BesidePreview{"ASizeOfTheOtherStandard", "width=352,height=240", "176x144",
                                           "orvcap: the camera sends 525-line video, which fills 120 of the 144 rows "
                                           "of 176x144 (a size of the 625-line standards) whatever the standard and "
                                           "leaves the rest black; take a size at most 120 rows high\n",
                                           "The Capture pin offers no format the pipeline accepts: the camera sends "
                                           "525-line video, whose frames come at 30000/1001 whatever the standard; "
                                           "YUY2 176x144 is a size of the 625-line standards, of whose 144 rows "
                                           "525-line video fills 120"}),
                         [](const auto &p) { return std::string(p.param.name); });

// Beside another program's preview the device keeps the preview's
// standard: orvcap asked for another standard of the same line count is
// refused, told which one the device keeps (which the cameras' 525 lines
// take), and changes nothing; at that one it captures.
TEST_F(ProgramMode, AnotherStandardBesideAPreviewIsRefusedNamingTheOneKept)
{
    mediatest::init_gstreamer({"coreelements"});
    start_host({"--lines", "525"});
    ks::Filter filter;
    ASSERT_NO_FATAL_FAILURE(open_the_device(&filter));
    auto preview = run("/bin/sh", {"-c", "exec env " + mediatest::sanitizer_environment() +
                                             " ORV_DEVICE_MODE=host gst-launch-1.0 -v orvsrc pin=preview ! "
                                             "video/x-raw,width=352,height=240 ! fakesink silent=false 2>/dev/null"});
    const std::string frame = "/GstPipeline:pipeline0/GstFakeSink:fakesink0: last-message = chain";
    ASSERT_EQ(preview->line_starting(frame).rfind(frame, 0), 0u) << host_log();  // streaming
    const std::string orvcap = std::string(ORVCAP_PROGRAM) + " --frames 2 --size 352x240 --output /dev/null";
    int status = -1;
    EXPECT_EQ(run_with("host", orvcap + " --standard NTSC_M_J", &status),
              "orvcap: another pin of the device is streaming at NTSC_M, which the device keeps while that stream "
              "runs; capture at NTSC_M (a size it fills), or once that stream has ended\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(decoder_standard(filter), static_cast<ULONG>(KS_AnalogVideo_NTSC_M));
    const std::string said = run_with("host", orvcap + " --standard NTSC_M", &status);
    EXPECT_EQ(status, 0) << said;
    preview->signal(SIGKILL);
    preview->wait();
}

// An open still pin keeps no standard of its own (it gives a frame per
// press, at no rate): beside another program that holds it, as the snapshot
// service and the README's example of the still pin do, orvcap and the
// GStreamer source still switch the device (625-line cameras, left on
// NTSC_M by the property page) to the cameras' standard, and capture.
TEST_F(ProgramMode, ACaptureBesideAnOpenStillPinSwitchesTheStandard)
{
    mediatest::init_gstreamer({"coreelements"});
    start_host();
    ks::Filter filter;
    ASSERT_NO_FATAL_FAILURE(open_the_device(&filter));
    const auto standard = [&] { return decoder_standard(filter); };
    const auto still_open = [&] {
        ULONG count = 0;
        EXPECT_EQ(filter.pin_count(&count), ERROR_SUCCESS);
        for (ULONG i = 0; i < count; ++i) {
            ks::PinInfo info;
            if (filter.pin_info(i, &info) == ERROR_SUCCESS && info.has_category &&
                IsEqualGUID(&info.category, &PINNAME_VIDEO_STILL))
                return info.instances.CurrentCount != 0;
        }
        return false;
    };
    const std::string launch = "exec env " + mediatest::sanitizer_environment() + " ORV_DEVICE_MODE=host gst-launch-1.0 ";
    const std::string orvcap = ORVCAP_PROGRAM;
    const std::string captures[] = {
        orvcap + " --frames 2 --size 720x576 --output /dev/null",
        "env " + mediatest::sanitizer_environment() +
            " gst-launch-1.0 orvsrc num-buffers=2 ! video/x-raw,width=720,height=576 ! fakesink",
    };
    for (const std::string &capture : captures) {
        SCOPED_TRACE(capture);
        int status = -1;
        set_decoder_standard(filter, KS_AnalogVideo_NTSC_M);
        ASSERT_EQ(standard(), static_cast<ULONG>(KS_AnalogVideo_NTSC_M));
        auto still = run("/bin/sh", {"-c", launch + "-v orvsrc pin=still ! video/x-raw,format=YUY2,width=720,"
                                                    "height=576 ! fakesink async=false 2>/dev/null"});
        const std::string open = "/GstPipeline:pipeline0/OrvSrc:orvsrc0.GstPad:src: caps = ";
        ASSERT_EQ(still->line_starting(open).rfind(open, 0), 0u) << host_log();
        ASSERT_TRUE(still_open());

        const std::string said = run_with("host", capture, &status);
        EXPECT_EQ(status, 0) << said;
        EXPECT_EQ(standard(), static_cast<ULONG>(KS_AnalogVideo_PAL_B));
        EXPECT_TRUE(still_open()) << "the still pin's program let it go";
        still->signal(SIGKILL);
        still->wait();
    }
    filter.close();
}

// GStreamer's tools lie elsewhere than the build's programs: the plugin
// starts the device host of its own build (beside the layer's library), as
// the build's programs start the one beside them, not one that must be on
// the PATH.
TEST_F(ProgramMode, TheGStreamerToolsStartTheHostOfTheirPlugin)
{
    mediatest::init_gstreamer({"coreelements"});
    ASSERT_EQ(host_pid(), 0);
    std::string out;
    EXPECT_EQ(mediatest::run("env -u ORV_DEVICE_HOST_PROGRAM PATH=/usr/bin:/bin ORV_DEVICE_MODE=host "
                             "gst-launch-1.0 -q orvsrc num-buffers=3 ! fakesink",
                             &out),
              0)
        << out;
    EXPECT_NE(host_pid(), 0);
    EXPECT_TRUE(eventually([&] { return host_log().find("gst-launch-1.0 (process ") != std::string::npos; }))
        << host_log();
}

}  // namespace
}  // namespace host_test
