// Frame rates and formats of programs side by side through the device host,
// with 625-line and with 525-line cameras: the rate orvcap writes and says,
// and the rate of the GStreamer source's caps, are the rate the cameras'
// frames come at (the pictures the device counts, against the clock as they
// reach the test's own pipeline through the host), also from the S-Video
// input; every size is offered at the rate the driver streams it at; beside
// a running capture a preview whose caps name nothing gets a size it can
// share; and a standard switch after which the capture pin is refused is
// undone.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "media_fixture.h"
#include "orv_build_paths.h"

namespace host_test {
namespace {

[[maybe_unused]] const bool kGstreamer = (mediatest::init_gstreamer({"coreelements", "app"}), true);

std::string gst(const std::string &pipeline) { return "ORV_DEVICE_MODE=host gst-launch-1.0 " + pipeline; }

// The cameras of the host's device, and what a capture from them states.
struct Cameras {
    const char *name;
    const char *lines;
    gint num, den;            // their frames a second
    const char *y4m;          // orvcap's header
    const char *said;         // what orvcap says of the rate
    ULONG standard;           // the standard of their line count a capture switches to
    ULONG other;              // one of the other line count, as the property page may leave it
    const char *other_name;   // its name for orvcap
};
void PrintTo(const Cameras &c, std::ostream *out) { *out << c.name; }

const Cameras kCameras[] = {
    {"Lines625", "625", 25, 1, "F25:1", "at 25 fps (PAL_B)", KS_AnalogVideo_PAL_B, KS_AnalogVideo_NTSC_M, "NTSC_M"},
    {"Lines525", "525", 30000, 1001, "F30000:1001", "at 29.97 fps (NTSC_M)", KS_AnalogVideo_NTSC_M,
     KS_AnalogVideo_PAL_B, "PAL_B"},
};

std::string rate_of(const Cameras &c) { return std::to_string(c.num) + "/" + std::to_string(c.den); }

// Whether the frames came at the rate: the device's count against the
// machine's clock they were timed on. A sanitizer build's host runs the
// simulated device several times slower, and on a loaded machine it falls
// behind that clock for good (fewer pictures, never more): there only a rate
// stated too low shows. (The media tests check each rate both ways in every
// build, on the device's own clock.)
bool came_at(const std::vector<mediatest::FrameMark> &marks, gint num, gint den, std::string *why)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return mediatest::at_most_rate(marks, num, den, why);
#else
    return mediatest::at_rate(marks, num, den, why);
#endif
}

// ---- the rate stated is the rate the frames come at ----

// The device left on a standard of the other line count (by the property
// page), orvcap and a GStreamer pipeline capture 640x480 and 320x240 (the
// viewer's sizes) naming no standard or rate: each takes the standard of the
// cameras' line count and states their rate, and the pipeline's frames come
// at that rate by the device's count and clock.
class StatedRate : public HostTest, public ::testing::WithParamInterface<Cameras> {};

TEST_P(StatedRate, IsTheCamerasAtEachSize)
{
    const Cameras &c = GetParam();
    start_host({"--lines", c.lines});
    ks::Filter filter;
    ASSERT_NO_FATAL_FAILURE(open_the_device(&filter));
    for (const char *size : {"640x480", "320x240"}) {
        SCOPED_TRACE(size);
        const std::string s = size, w = s.substr(0, s.find('x')), h = s.substr(s.find('x') + 1);
        set_decoder_standard(filter, c.other);
        int status = -1;
        const std::string file = root + "/capture.y4m";
        const std::string said = run_with(
            "host", std::string(ORVCAP_PROGRAM) + " --frames 3 --format YUY2 --size " + s + " --output " + file, &status);
        EXPECT_EQ(status, 0) << said;
        EXPECT_NE(said.find("wrote 3 frames of " + s + " YUY2 " + c.said), std::string::npos) << said;
        EXPECT_EQ(read_file(file).rfind("YUV4MPEG2 W" + w + " H" + h + " " + c.y4m + " ", 0), 0u);
        EXPECT_EQ(decoder_standard(filter), c.standard);

        set_decoder_standard(filter, c.other);
        const mediatest::Pulled got =
            mediatest::pull("orvsrc ! video/x-raw,width=" + w + ",height=" + h + " ! appsink name=sink sync=false", 40);
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(got.caps.rfind("video/x-raw, format=(string)YUY2, width=(int)" + w + ", height=(int)" + h, 0), 0u)
            << got.caps;
        EXPECT_NE(got.caps.find("framerate=(fraction)" + rate_of(c)), std::string::npos) << got.caps;
        std::string why;
        EXPECT_TRUE(came_at(got.marks, c.num, c.den, &why)) << why;
        EXPECT_EQ(decoder_standard(filter), c.standard);
    }
}

INSTANTIATE_TEST_SUITE_P(HostTest, StatedRate, ::testing::ValuesIn(kCameras),
                         [](const auto &p) { return std::string(p.param.name); });

// orvcap through the host with no size (the README's first command) takes
// one the cameras' video fills: 720x576 from 625-line cameras, 720x480 from
// 525-line ones, at their rate.
class DefaultSize : public HostTest, public ::testing::WithParamInterface<Cameras> {};

TEST_P(DefaultSize, IsOneTheCamerasFill)
{
    const Cameras &c = GetParam();
    start_host({"--lines", c.lines});
    const std::string file = root + "/capture.y4m";
    const std::string size = std::string("720x") + (std::string(c.lines) == "625" ? "576" : "480");
    int code = -1;
    const std::string said = run_with("host", std::string(ORVCAP_PROGRAM) + " --frames 2 --output " + file, &code);
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find("wrote 2 frames of " + size + " YUY2 " + c.said), std::string::npos) << said;
    EXPECT_EQ(read_file(file).rfind("YUV4MPEG2 W720 H" + size.substr(4) + " " + c.y4m + " ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(HostTest, DefaultSize, ::testing::ValuesIn(kCameras),
                         [](const auto &p) { return std::string(p.param.name); });

// ---- the S-Video input ----

constexpr ULONG kSVideo = 1;

// Whether a picture of `pixels` luma samples `step` bytes apart is black
// (the cameras made black show nothing else).
bool black(const uint8_t *luma, size_t pixels, size_t step)
{
    unsigned long sum = 0;
    for (size_t i = 0; i < pixels; ++i)
        sum += luma[i * step];
    return sum < 24 * pixels;
}

// The frames of a YUV4MPEG2 stream of 4:2:2 pictures of that size, each
// told apart by camera: true where it is a picture, not black.
std::vector<bool> y4m_pictures(const std::string &bytes, size_t width, size_t height)
{
    std::vector<bool> pictures;
    const size_t frame = width * height * 2;
    for (size_t at = bytes.find("FRAME\n"); at != std::string::npos && at + 6 + frame <= bytes.size();
         at = bytes.find("FRAME\n", at + 6 + frame))
        pictures.push_back(!black(reinterpret_cast<const uint8_t *>(bytes.data() + at + 6), width * height, 1));
    return pictures;
}

// On the simulated board the camera switch picks the picture whatever input
// the decoder takes: S-Video shows the second camera. Every other camera is
// made black, so that a frame that is a picture is that camera's. With the
// property page's "S-Video" and a standard of the other line count than the
// cameras', the decoder reports the second camera's lock and line count
// (what the viewer's signal look reads), orvcap captures its pictures at
// their rate, a GStreamer pipeline states and gets that rate, and a named
// standard of the other line count is refused for that input.
class SVideo : public HostTest, public ::testing::WithParamInterface<Cameras> {};

TEST_P(SVideo, StatesTheRateItsCamerasFramesComeAt)
{
    const Cameras &c = GetParam();
    start_host({"--lines", c.lines});
    ks::Filter filter;
    ASSERT_NO_FATAL_FAILURE(open_the_device(&filter));
    for (unsigned input : {0u, 2u, 3u}) {
        std::string text;
        ASSERT_TRUE(control().scene(1, input, 3, 0, orvwire::Setting::Keep, orvwire::Setting::Keep, &text)) << text;
    }
    set_decoder_source(filter, kSVideo);
    set_decoder_standard(filter, c.other);

    KSPROPERTY_VIDEODECODER_STATUS_S status{};
    ASSERT_EQ(filter.get_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STATUS, &status),
              ERROR_SUCCESS);
    EXPECT_EQ(status.SignalLocked, 1u);
    EXPECT_EQ(status.NumberOfLines, std::stoul(c.lines));

    const std::string orvcap = std::string(ORVCAP_PROGRAM) + " --frames 3 --size 640x480 --output ";
    const std::string file = root + "/capture.y4m";
    int code = -1;
    std::string said = run_with("host", orvcap + file, &code);
    EXPECT_EQ(code, 0) << said;
    EXPECT_NE(said.find(std::string("wrote 3 frames of 640x480 YUY2 ") + c.said), std::string::npos) << said;
    const std::string y4m = read_file(file);
    EXPECT_EQ(y4m.rfind(std::string("YUV4MPEG2 W640 H480 ") + c.y4m + " ", 0), 0u) << y4m.substr(0, 40);
    EXPECT_EQ(y4m_pictures(y4m, 640, 480), std::vector<bool>(3, true)) << "frames of the second camera";
    EXPECT_EQ(decoder_standard(filter), c.standard);
    EXPECT_EQ(decoder_source(filter), kSVideo);

    set_decoder_standard(filter, c.other);
    const mediatest::Pulled got =
        mediatest::pull("orvsrc ! video/x-raw,format=YUY2,width=640,height=480 ! appsink name=sink sync=false", 30);
    EXPECT_EQ(got.error, "");
    EXPECT_NE(got.caps.find("framerate=(fraction)" + rate_of(c)), std::string::npos) << got.caps;
    std::string why;
    EXPECT_TRUE(came_at(got.marks, c.num, c.den, &why)) << why;
    for (size_t i = 0; i < got.frames.size(); ++i)
        EXPECT_FALSE(black(got.frames[i].data(), 640 * 480, 2)) << "frame " << i << " is not the second camera's";
    EXPECT_EQ(decoder_standard(filter), c.standard);

    said = run_with("host", orvcap + "/dev/null --input 1 --standard " + c.other_name, &code);
    EXPECT_EQ(code, 1) << said;
    EXPECT_EQ(said.rfind(std::string("orvcap: the camera sends ") + c.lines + "-line video, whose frames come at", 0),
              0u)
        << said;
    EXPECT_EQ(decoder_standard(filter), c.standard);
}

INSTANTIATE_TEST_SUITE_P(HostTest, SVideo, ::testing::ValuesIn(kCameras),
                         [](const auto &p) { return std::string(p.param.name); });

// Frames of a size of the 625-line standards from 525-line cameras would
// come at their 29.97 a second, a sixth of their rows black: the GStreamer
// source refuses them, saying why, and leaves the device as it was.
TEST_F(HostTest, A625LineSizeFrom525LineCamerasIsRefused)
{
    start_host({"--lines", "525"});
    ks::Filter filter;
    ASSERT_NO_FATAL_FAILURE(open_the_device(&filter));
    std::string out;
    EXPECT_NE(mediatest::run(gst("orvsrc num-buffers=2 ! video/x-raw,width=720,height=576 ! fakesink"), &out), 0);
    EXPECT_NE(out.find("The Capture pin offers no format the pipeline accepts: the camera sends 525-line video, whose "
                       "frames come at 30000/1001 whatever the standard; YUY2 720x576 is a size of the 625-line "
                       "standards, of whose 576 rows 525-line video fills 480"),
              std::string::npos)
        << out;
    EXPECT_NE(mediatest::run(gst("orvsrc num-buffers=2 ! video/x-raw,width=320,height=240,framerate=25/1 ! fakesink"),
                             &out),
              0);
    EXPECT_NE(out.find("The Capture pin offers no format the pipeline accepts: the camera sends 525-line video, whose "
                       "frames come at 30000/1001 whatever the standard\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(decoder_standard(filter), static_cast<ULONG>(KS_AnalogVideo_NTSC_M));
}

// A rate the host's 625-line cameras do not give is refused saying the rate
// asked and the rates the pin gives: the size's, or (no one size asked) the
// pin's.
TEST_F(HostTest, ARateTheCamerasDoNotGiveIsNamedWithThoseThePinGives)
{
    start_host();
    struct Case {
        const char *caps;
        const char *said;
    };
    const Case cases[] = {
        {"video/x-raw,width=640,height=480,framerate=15/1",
         "the pipeline asks for 15/1 frames a second, and the Capture pin gives 640x480 at 25/1"},
        {"video/x-raw,width=720,height=576,framerate=50/1",
         "the pipeline asks for 50/1 frames a second, and the Capture pin gives 720x576 at 25/1"},
        {"video/x-raw,framerate=15/1", "the pipeline asks for 15/1 frames a second, and the Capture pin's frames come "
                                       "at 25/1"},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_NE(mediatest::run(gst(std::string("orvsrc num-buffers=2 ! ") + c.caps + " ! fakesink"), &out), 0);
        EXPECT_NE(out.find(std::string("ERROR: from element /GstPipeline:pipeline0/OrvSrc:orvsrc0: The Capture pin "
                                       "offers no format the pipeline accepts: ") +
                           c.said + "\n"),
                  std::string::npos)
            << c.caps << "\n" << out;
    }
}

// orvcap refuses a capture the cameras cannot give, saying what to take
// instead, and what it says works: a 625-line size from 525-line cameras
// (whatever standard is named) takes a size no higher than their video
// fills; a standard of the other line count than the cameras' takes theirs.
// Each refusal leaves the device's standard as it was.
struct Advice {
    const char *refused;  // orvcap's arguments
    const char *said;
    const char *taken;    // the arguments the advice gives
};
struct AdviceCase {
    const Cameras &cameras;
    std::vector<Advice> advice;
};
void PrintTo(const AdviceCase &c, std::ostream *out) { *out << c.cameras.name; }

const char *const k525Fills480 = "orvcap: the camera sends 525-line video, which fills 480 of the 576 rows of 720x576 "
                                 "(a size of the 625-line standards) whatever the standard and leaves the rest black; "
                                 "take a size at most 480 rows high\n";

class OrvcapAdvice : public HostTest, public ::testing::WithParamInterface<AdviceCase> {};

TEST_P(OrvcapAdvice, LeadsToACaptureThatRuns)
{
    const AdviceCase &c = GetParam();
    start_host({"--lines", c.cameras.lines});
    ks::Filter filter;
    ASSERT_NO_FATAL_FAILURE(open_the_device(&filter));
    const std::string orvcap = std::string(ORVCAP_PROGRAM) + " --frames 2 --output /dev/null ";
    for (const Advice &a : c.advice) {
        SCOPED_TRACE(a.refused);
        int status = -1;
        EXPECT_EQ(run_with("host", orvcap + a.refused, &status), a.said);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(decoder_standard(filter), c.cameras.standard);
        const std::string said = run_with("host", orvcap + a.taken, &status);
        EXPECT_EQ(status, 0) << a.taken << ": " << said;
        EXPECT_NE(said.find(c.cameras.said), std::string::npos) << said;
    }
}

INSTANTIATE_TEST_SUITE_P(
    HostTest, OrvcapAdvice,
    ::testing::Values(
        AdviceCase{kCameras[1],
                   {{"--size 720x576", k525Fills480, "--size 720x480"},
                    {"--standard PAL_B --size 720x576", k525Fills480, "--size 720x480"},
                    {"--size 352x288",
                     "orvcap: the camera sends 525-line video, which fills 240 of the 288 rows of 352x288 (a size of "
                     "the 625-line standards) whatever the standard and leaves the rest black; take a size at most "
                     "240 rows high\n",
                     "--size 352x240"},
                    {"--size 176x144",
                     "orvcap: the camera sends 525-line video, which fills 120 of the 144 rows of 176x144 (a size of "
                     "the 625-line standards) whatever the standard and leaves the rest black; take a size at most "
                     "120 rows high\n",
                     "--size 160x120"},
                    {"--standard PAL_B --size 720x480",
                     "orvcap: the camera sends 525-line video, whose frames come at 29.97 frames a second whatever "
                     "the standard: PAL_B (625 lines) would give them at that rate; take a 525-line standard "
                     "(--standard NTSC_M), or leave the standard to orvcap\n",
                     "--standard NTSC_M --size 720x480"}}},
        AdviceCase{kCameras[0],
                   {{"--standard NTSC_M --size 720x576",
                     "orvcap: the camera sends 625-line video, whose frames come at 25 frames a second whatever the "
                     "standard: NTSC_M (525 lines) would give them at that rate; take a 625-line standard "
                     "(--standard PAL_B), or leave the standard to orvcap\n",
                     "--standard PAL_B --size 720x576"}}}),
    [](const auto &p) { return std::string(p.param.cameras.name); });

// ---- every size at the rate the driver streams it ----

// The sizes whose ranges name only 525-line standards, at 25/1 from the
// 625-line cameras (the ranges' standards masks are no rate rule): the
// capture and the preview pin each negotiate the format and size at that
// rate in one pipeline, their frames one interval of it apart, and orvcap
// with the same format, size and standard captures at that rate.
struct SizeAt25 {
    const char *format;  // GStreamer's name
    const char *orvcap;  // orvcap's
    const char *size;
};
void PrintTo(const SizeAt25 &s, std::ostream *out) { *out << s.format << " " << s.size; }

class EverySizeAt25 : public HostTest, public ::testing::WithParamInterface<SizeAt25> {};

TEST_P(EverySizeAt25, OnBothPinsAndThroughOrvcap)
{
    const SizeAt25 &c = GetParam();
    start_host();
    const std::string s = c.size, w = s.substr(0, s.find('x')), h = s.substr(s.find('x') + 1);
    const std::string caps = std::string("video/x-raw,format=") + c.format + ",width=" + w + ",height=" + h +
                             ",framerate=25/1";
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    const std::vector<std::string> sinks = {"capture", "preview"};
    const auto got = mediatest::pull_each("orvsrc ! " + caps + " ! appsink name=capture sync=false " +
                                              "orvsrc pin=preview ! " + caps + " ! appsink name=preview sync=false",
                                          sinks, 40);
    for (size_t i = 0; i < sinks.size(); ++i) {
        EXPECT_EQ(got[i].error, "") << sinks[i];
        std::string why;
        EXPECT_TRUE(came_at(got[i].marks, 25, 1, &why)) << sinks[i] << ": " << why;
    }
    int status = -1;
    const std::string said = run_with("host", std::string(ORVCAP_PROGRAM) + " --standard PAL_B --frames 2 --format " +
                                                  c.orvcap + " --size " + s + " --output /dev/null",
                                      &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find(std::string("wrote 2 frames of ") + s + " " + c.orvcap + " at 25 fps (PAL_B)"),
              std::string::npos)
        << said;
}

INSTANTIATE_TEST_SUITE_P(HostTest, EverySizeAt25,
                         ::testing::Values(SizeAt25{"YUY2", "YUY2", "640x480"}, SizeAt25{"UYVY", "UYVY", "640x480"},
                                           SizeAt25{"BGR", "RGB24", "640x480"}, SizeAt25{"I420", "I420", "160x120"},
                                           SizeAt25{"YUY2", "YUY2", "720x480"}),
                         [](const auto &p) { return std::string(p.param.format) + "_" + p.param.size; });

// ---- beside a running capture ----

// orvcap captures through the host; beside it a preview pipeline whose caps
// name nothing (the README's example of two pins) gets a size the preview
// pin shares with the capture, at its rate, and runs its 30 buffers; caps
// that name a size it cannot share are refused, saying what it shares.
struct BesideCapture {
    const char *name;
    const char *size;      // orvcap's
    const char *gets;      // the preview's caps
    const char *refused;   // caps it cannot share
    const char *shares;    // what the refusal says
};
void PrintTo(const BesideCapture &b, std::ostream *out) { *out << b.name; }

class OpenCapsBesideACapture : public HostTest, public ::testing::WithParamInterface<BesideCapture> {};

TEST_P(OpenCapsBesideACapture, GetASizeTheyCanShare)
{
    const BesideCapture &c = GetParam();
    start_host();
    auto capture = run("/bin/sh", {"-c", std::string("exec env ORV_DEVICE_MODE=host ") + ORVCAP_PROGRAM +
                                             " --frames 1000000 --size " + c.size + " --output - 2>/dev/null"});
    ASSERT_EQ(capture->line().rfind("YUV4MPEG2 ", 0), 0u) << host_log();  // capturing
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    const mediatest::Pulled got = mediatest::pull("orvsrc pin=preview ! appsink name=sink sync=false", 30);
    EXPECT_EQ(got.error, "");
    EXPECT_NE(got.caps.find(c.gets), std::string::npos) << got.caps;
    std::string why;
    EXPECT_TRUE(came_at(got.marks, 25, 1, &why)) << why;
    std::string out;
    EXPECT_NE(mediatest::run(gst(std::string("orvsrc pin=preview num-buffers=2 ! ") + c.refused + " ! fakesink"), &out),
              0);
    EXPECT_NE(out.find(std::string("Another pin of the capture device streams at a size the Preview pin cannot share: ") +
                       c.shares + "; take one of those, or wait until its stream has ended"),
              std::string::npos)
        << out;
    capture->signal(SIGKILL);
    capture->wait();
}

INSTANTIATE_TEST_SUITE_P(
    HostTest, OpenCapsBesideACapture,
    ::testing::Values(BesideCapture{"A720x576Capture", "720x576", "width=(int)720, height=(int)576",
                                    "video/x-raw,width=640,height=480",
                                    "the Preview pin gives 720x576 at 25/1 beside it"},
                      BesideCapture{"A640x480Capture", "640x480", "width=(int)640, height=(int)480",
                                    "video/x-raw,width=720,height=576",
                                    "the Preview pin gives 640x480, 160x120, 320x240 at 25/1 beside it"}),
    [](const auto &p) { return std::string(p.param.name); });

// ---- a named branch and an open one in one pipeline ----

// One GStreamer pipeline through the host, its capture branch's caps naming
// a size and its preview branch's naming none, either branch first, again:
// the preview takes a size that shares the capture's raw frame, at the
// cameras' rate, and both run their buffers.
struct NamedBesideOpen {
    const char *name;
    const char *lines;    // the cameras'
    const char *capture;  // the capture's caps
    const char *gets;     // the preview's size
    const char *rate;
};
void PrintTo(const NamedBesideOpen &n, std::ostream *out) { *out << n.name; }

class NamedBesideOpenCaps : public HostTest, public ::testing::WithParamInterface<NamedBesideOpen> {};

TEST_P(NamedBesideOpenCaps, BothRunWhicheverSetsUpFirst)
{
    const NamedBesideOpen &c = GetParam();
    start_host({"--lines", c.lines});
    const std::string capture = std::string("orvsrc num-buffers=10 ! video/x-raw,") + c.capture + " ! fakesink",
                      preview = "orvsrc name=preview pin=preview num-buffers=10 ! fakesink";
    for (int round = 0; round < 4; ++round) {
        const bool capture_first = round % 2 == 0;
        SCOPED_TRACE(capture_first ? "the capture branch first" : "the preview branch first");
        std::string out;
        // What the preview runs with, as the source says it once its pin
        // runs (gst-launch's -v lines of two sources' caps, set at once on
        // two streaming threads, now and then lose one of them).
        EXPECT_EQ(mediatest::run("GST_DEBUG=orvsrc:INFO GST_DEBUG_NO_COLOR=1 " +
                                     gst(capture_first ? capture + " " + preview : preview + " " + capture),
                                 &out),
                  0)
            << out;
        const std::string caps = "<preview> the Preview pin runs with ";
        const size_t at = out.find(caps);
        ASSERT_NE(at, std::string::npos) << out;
        const std::string got = out.substr(at, out.find('\n', at) - at);
        EXPECT_NE(got.find(c.gets), std::string::npos) << got;
        EXPECT_NE(got.find(std::string("framerate=(fraction)") + c.rate), std::string::npos) << got;
    }
}

INSTANTIATE_TEST_SUITE_P(
    HostTest, NamedBesideOpenCaps,
    ::testing::Values(NamedBesideOpen{"A720x576From625Lines", "625", "width=720,height=576",
                                      "width=(int)720, height=(int)576", "25/1"},
                      NamedBesideOpen{"A720x480From525Lines", "525", "width=720,height=480",
                                      "width=(int)720, height=(int)480", "30000/1001"},
                      NamedBesideOpen{"A320x240From625Lines", "625", "width=320,height=240",
                                      "width=(int)640, height=(int)480", "25/1"}),
    [](const auto &p) { return std::string(p.param.name); });

// ---- caps that open no pin ----

// A program that asks an orvsrc's caps over and over beside other programs'
// pins opens no pin for it (it asks for no pin open meanwhile), and the
// device's standard and open pins stay as they were: a program that opens a
// pin those pins share, again and again meanwhile, is never refused it, and
// every answer names what that pin shares. Beside a preview; and beside a capture with another
// program's still pin open, whose size the device does not tell (the host
// does).
const char *const kCapsSet = "/GstPipeline:pipeline0/OrvSrc:orvsrc0.GstPad:src: caps = ";

struct CapsBeside {
    const char *name;
    // through the host, each open before the next starts: its command, and
    // the start of the line that says it is
    std::vector<std::pair<std::string, std::string>> running;
    const char *asked;                 // the asker's orvsrc's properties
    const char *sizes;                 // what its caps name
    std::vector<std::string> reopen;   // host_probe's arguments
};
void PrintTo(const CapsBeside &c, std::ostream *out) { *out << c.name; }

class CapsQueries : public HostTest, public ::testing::WithParamInterface<CapsBeside> {};

TEST_P(CapsQueries, BesideOtherPinsOpenNoPin)
{
    const CapsBeside &c = GetParam();
    start_host();
    std::vector<std::unique_ptr<Child>> running;
    for (const auto &[command, open] : c.running) {
        running.push_back(run("/bin/sh", {"-c", "exec env " + mediatest::sanitizer_environment() + " " + command}));
        ASSERT_EQ(running.back()->line_starting(open).rfind(open, 0), 0u) << command << "\n" << host_log();
    }
    ASSERT_EQ(connect(), static_cast<DWORD>(ERROR_SUCCESS));
    ks::Filter filter;
    ASSERT_NO_FATAL_FAILURE(open_the_device(&filter));
    // the device as the preview runs it: its standard, each pin's open instances
    const auto device_state = [&] {
        std::string state = "standard " + std::to_string(decoder_standard(filter)) + ", open";
        ULONG pins = 0;
        filter.pin_count(&pins);
        for (ULONG p = 0; p < pins; ++p) {
            KSPIN_CINSTANCES counts{};
            filter.instances(p, &counts);
            state += " " + std::to_string(counts.CurrentCount);
        }
        return state;
    };
    const std::string before = device_state();
    GstElement *source = gst_element_factory_make("orvsrc", nullptr);
    ASSERT_NE(source, nullptr);
    gst_util_set_object_arg(G_OBJECT(source), "pin", c.asked);
    ASSERT_NE(gst_element_set_state(source, GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
    const unsigned long opens = mediatest::pin_opens();
    GstPad *pad = gst_element_get_static_pad(source, "src");
    // the sizes of the caps, each once, in order
    const auto sizes = [&] {
        std::string listed;
        GstCaps *caps = gst_pad_query_caps(pad, nullptr);
        for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
            gint w = 0, h = 0;
            gst_structure_get_int(gst_caps_get_structure(caps, i), "width", &w);
            gst_structure_get_int(gst_caps_get_structure(caps, i), "height", &h);
            const std::string size = std::to_string(w) + "x" + std::to_string(h);
            if (listed.find(size) == std::string::npos)
                listed += (listed.empty() ? "" : " ") + size;
        }
        gst_caps_unref(caps);
        return listed;
    };
    EXPECT_EQ(sizes(), c.sizes);
    std::atomic<bool> done{false};
    std::atomic<int> queries{0}, others{0};
    std::string other;
    std::thread asking([&] {
        for (; !done; ++queries)
            if (const std::string got = sizes(); got != c.sizes && others++ == 0)
                other = got;
    });
    // the pin opened and closed at once, again and again, in another program
    auto reopening = probe(c.reopen);
    std::string said, line;
    while (!(line = reopening->line()).empty() && line.rfind("done ", 0) != 0)
        said += line + "\n";
    done = true;
    asking.join();
    EXPECT_EQ(mediatest::pin_opens(), opens) << queries.load() << " caps queries asked for pin opens";
    EXPECT_EQ(device_state(), before);
    gst_object_unref(pad);
    gst_element_set_state(source, GST_STATE_NULL);
    gst_object_unref(source);
    EXPECT_EQ(line, "done 0") << said;
    EXPECT_EQ(reopening->wait(), 0);
    EXPECT_GT(queries.load(), 1);
    EXPECT_EQ(others.load(), 0) << "of " << queries.load() << " answers, such as \"" << other << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    HostTest, CapsQueries,
    ::testing::Values(
        CapsBeside{"BesideAPreview",
                   {{gst("-v orvsrc pin=preview ! video/x-raw,width=320,height=240 ! fakesink 2>/dev/null"), kCapsSet}},
                   "capture",
                   "640x480 160x120 320x240",
                   {"reopen", "200", "640x480"}},
        CapsBeside{"BesideACaptureAndAnotherProgramsStillPin",
                   {{std::string("ORV_DEVICE_MODE=host ") + ORVCAP_PROGRAM +
                         " --frames 1000000 --size 720x576 --output - 2>/dev/null",
                     "YUV4MPEG2 "},
                    {gst("-v orvsrc pin=still ! video/x-raw,width=720,height=576 ! fakesink async=false 2>/dev/null"),
                     kCapsSet}},
                   "preview",
                   "720x576",
                   {"reopen", "400", "720x576", "preview"}}),
    [](const auto &p) { return std::string(p.param.name); });

// ---- a switch undone ----

// A standard switch after which the capture pin is refused is undone while
// the capture still holds the pin. Another program holds the still pin at
// 352x240 (the raw frame of 525-line fields on either standard), and the
// property page left the 625-line cameras' device on NTSC_M: orvcap at
// 352x288 opens the capture pin as the device is (a raw frame the still pin
// shares), switches to PAL_B, whose raw frame it does not share, is refused
// saying so, and leaves the device on NTSC_M; a GStreamer capture at
// 352x288 is refused before it opens the pin (its caps at the cameras'
// 25/1 beside the still pin leave that size out), and changes nothing
// either. Both say what holds the raw frame and what the capture takes.
TEST_F(HostTest, ASwitchAfterWhichTheCapturePinIsRefusedIsUndone)
{
    start_host();
    ks::Filter filter;
    ASSERT_NO_FATAL_FAILURE(open_the_device(&filter));
    auto still = run("/bin/sh", {"-c", "exec env " + mediatest::sanitizer_environment() + " " +
                                           gst("-v orvsrc pin=still ! video/x-raw,format=YUY2,width=352,height=240 ! "
                                               "fakesink async=false 2>/dev/null")});
    const std::string open = "/GstPipeline:pipeline0/OrvSrc:orvsrc0.GstPad:src: caps = ";
    ASSERT_EQ(still->line_starting(open).rfind(open, 0), 0u) << host_log();
    const std::string holder = "gst-launch-1.0 (process " + std::to_string(still->pid()) + ")";
    struct Capture {
        const char *name;
        std::string command;
        std::string said;
    };
    const Capture captures[] = {
        {"orvcap", std::string(ORVCAP_PROGRAM) + " --frames 2 --size 352x288 --output /dev/null",
         "orvcap: the still pin of the device is open at 352x240 in " + holder +
             ", waiting for the button, and the pins of the device share one raw frame: the capture pin takes "
             "352x240 beside it; capture at one of those sizes, or once the still pin is closed\n"},
        {"GStreamer", "env " + mediatest::sanitizer_environment() +
                          " gst-launch-1.0 orvsrc num-buffers=2 ! video/x-raw,format=YUY2,width=352,height=288 ! fakesink",
         "The Still pin of the capture device is open at 352x240 in " + holder +
             ", waiting for the button, and the pins of the device share one raw frame: the Capture pin gives "
             "352x240 at 25/1 beside it; take one of those, or wait until the Still pin is closed"},
    };
    for (const Capture &c : captures) {
        SCOPED_TRACE(c.name);
        set_decoder_standard(filter, KS_AnalogVideo_NTSC_M);
        int status = -1;
        const std::string said = run_with("host", c.command, &status);
        EXPECT_NE(status, 0) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(decoder_standard(filter), static_cast<ULONG>(KS_AnalogVideo_NTSC_M)) << "the switch stayed";
    }
    still->signal(SIGKILL);
    still->wait();
}

// A capture refused after it chose the input, or the input and the
// standard, puts both back, whatever refuses it. The property page left the
// device on Composite at NTSC_M, and the S-Video camera cannot be locked on
// (so a capture from it keeps the standard the device runs). orvcap from
// S-Video at a size NTSC_M does not fill, with a VBI pin that takes no format
// beside the capture, with a VBI file it cannot write (after its switch to
// PAL_B), or naming NTSC_M for that size: each is refused, saying why, and
// leaves the device on Composite at NTSC_M.
TEST_F(HostTest, ARefusedCapturePutsBackTheInputAndTheStandardItChose)
{
    start_host();
    ks::Filter filter;
    ASSERT_NO_FATAL_FAILURE(open_the_device(&filter));
    std::string text;
    ASSERT_TRUE(control().scene(1, 1, 0, 0, orvwire::Setting::Keep, orvwire::Setting::Off, &text)) << text;
    struct Refused {
        std::string args;
        std::string said;  // the start of what orvcap says
    };
    const Refused cases[] = {
        {"--size 720x576", "orvcap: 720x576 is a size of the 625-line standards: NTSC_M (525 lines) fills 480 of"},
        {"--size 640x480 --vbi " + root + "/vbi.raw",
         "orvcap: the device's VBI pin takes no 525-line VBI format beside this capture format"},
        {"--standard PAL_B --size 720x576 --vbi " + root + "/none/vbi.raw", "orvcap: cannot write " + root},
        {"--standard NTSC_M --size 720x576", "orvcap: 720x576 is a size of the 625-line standards: NTSC_M"},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.args);
        set_decoder_source(filter, 0);
        set_decoder_standard(filter, KS_AnalogVideo_NTSC_M);
        int code = -1;
        const std::string said = run_with(
            "host", std::string(ORVCAP_PROGRAM) + " --frames 3 --output /dev/null --input 1 " + c.args, &code);
        EXPECT_EQ(code, 1) << said;
        EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
        EXPECT_EQ(decoder_source(filter), 0u) << "the input stayed";
        EXPECT_EQ(decoder_standard(filter), static_cast<ULONG>(KS_AnalogVideo_NTSC_M)) << "the switch stayed";
    }
}

}  // namespace
}  // namespace host_test
