// What a program is told beside another program's pins through the device
// host. The pins of a device share one raw frame: a still pin that waits
// for the button holds its size as a stream does, and a refusal says what
// holds it (which pin, at what size, in which program) and the sizes that
// can be taken beside it; caps whose size is left open take one of those,
// on the still pin too; a refusal's advice is caps that then work. A
// refusal is made of the state it was refused in (a test hook stops the
// refused program between its look at the device and its words, while the
// test changes what runs beside it), and names the first true cause.
// orvcap that runs the drivers itself advises capturing through the host
// only when that capture would be had.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "kernel/rtl.h"
#include "media_fixture.h"
#include "orv_build_paths.h"

namespace host_test {
namespace {

[[maybe_unused]] const bool kGstreamer = (mediatest::init_gstreamer({"coreelements"}), true);

const std::string kCapsSet = "/GstPipeline:pipeline0/OrvSrc:orvsrc0.GstPad:src: caps = ";

// A program through the host, its standard error with its output.
std::string through_host(const std::string &command)
{
    return "exec env ORV_DEVICE_MODE=host " + mediatest::sanitizer_environment() + " " + command + " 2>&1";
}

std::string gst(const std::string &pipeline) { return "gst-launch-1.0 -v " + pipeline; }

std::string orvcap(const std::string &args) { return std::string(ORVCAP_PROGRAM) + " --output /dev/null " + args; }

// "gst-launch-1.0 (process 12)": how the host names a program.
std::string named(const std::string &program, const Child &child)
{
    return program + " (process " + std::to_string(child.pid()) + ")";
}

// Whether the process has stopped (SIGSTOP).
bool stopped(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

// What a program said, and whether it had its caps set (it runs, or waits
// for the button) or ended first; a program still running is killed.
struct Outcome {
    bool set = false;
    std::string said;
};
Outcome outcome_of(std::unique_ptr<Child> program)
{
    Outcome o;
    for (std::string line = program->line(); !line.empty(); line = program->line()) {
        o.said += line + "\n";
        if (line.rfind(kCapsSet, 0) == 0) {
            o.set = true;
            break;
        }
    }
    return o;
}

// ---- a still pipeline waiting for the button ----

// A still pipeline at 720x576 waits for the button through the host; nothing
// streams. A capture at 640x480 is refused (the still picture is the
// streaming pin's own frame), told that the still pin holds 720x576, in
// which program, waiting for the button, and what it can take; a capture
// that takes that runs, and so does one whose caps name no size.
struct BesideStill {
    const char *name;
    std::string command;  // the capture, through the host
    int status;
    std::string said;  // in what it says; HOLDER: the still pipeline as the host names it
};
void PrintTo(const BesideStill &c, std::ostream *out) { *out << c.name; }

class BesideAWaitingStillPin : public HostTest, public ::testing::WithParamInterface<BesideStill> {};

TEST_P(BesideAWaitingStillPin, ACaptureIsToldWhatHoldsTheSizeAndWhatItCanTake)
{
    const BesideStill &c = GetParam();
    start_host();
    auto still = run("/bin/sh", {"-c", through_host(gst("orvsrc pin=still ! video/x-raw,width=720,height=576 ! "
                                                        "fakesink async=false"))});
    ASSERT_EQ(still->line_starting(kCapsSet).rfind(kCapsSet, 0), 0u) << host_log();
    std::string said = c.said;
    if (const size_t at = said.find("HOLDER"); at != std::string::npos)
        said.replace(at, 6, named("gst-launch-1.0", *still));
    int status = -1;
    const std::string out = run_with("host", c.command, &status);
    EXPECT_EQ(status, c.status) << out;
    EXPECT_NE(out.find(said), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    HostTest, BesideAWaitingStillPin,
    ::testing::Values(
        BesideStill{"Orvcap", orvcap("--frames 2 --size 640x480"), 1,
                    "orvcap: the still pin of the device is open at 720x576 in HOLDER, waiting for the button, and "
                    "the pins of the device share one raw frame: the capture pin takes 720x576 beside it; capture at "
                    "one of those sizes, or once the still pin is closed\n"},
        BesideStill{"OrvcapAtTheSizeItCanTake", orvcap("--frames 2 --size 720x576"), 0,
                    "orvcap: wrote 2 frames of 720x576 YUY2 at 25 fps (PAL_B)"},
        BesideStill{"GStreamer",
                    "env " + mediatest::sanitizer_environment() + " " +
                        gst("orvsrc num-buffers=2 ! video/x-raw,width=640,height=480 ! fakesink"),
                    1,
                    "ERROR: from element /GstPipeline:pipeline0/OrvSrc:orvsrc0: The Still pin of the capture device "
                    "is open at 720x576 in HOLDER, waiting for the button, and the pins of the device share one raw "
                    "frame: the Capture pin gives 720x576 at 25/1 beside it; take one of those, or wait until the "
                    "Still pin is closed\n"},
        BesideStill{"GStreamerCapsNamingNoSize",
                    "env " + mediatest::sanitizer_environment() + " " + gst("orvsrc num-buffers=2 ! fakesink"), 0,
                    kCapsSet + "video/x-raw, format=(string)YUY2, width=(int)720, height=(int)576"}),
    [](const auto &p) { return std::string(p.param.name); });

// ---- a still pipeline beside a capture ----

// orvcap captures 720x576 through the host. A still pipeline whose caps name
// no size takes 720x576 (its frames come as the button is pressed:
// framerate 0/1); one that names another size, or a rate, is refused with
// advice that then works.
struct StillCaps {
    const char *name;
    const char *caps;  // between the still pin and the sink ("" for none)
    bool set;          // its caps set: it waits for the button
    const char *said;  // in what it says
};
void PrintTo(const StillCaps &c, std::ostream *out) { *out << c.name; }

class StillBesideACapture : public HostTest, public ::testing::WithParamInterface<StillCaps> {};

TEST_P(StillBesideACapture, TakesTheSizeItSharesAndIsAdvisedCapsThatWork)
{
    const StillCaps &c = GetParam();
    start_host();
    auto capture = run("/bin/sh", {"-c", through_host(orvcap("--frames 1000000 --size 720x576"))});
    ASSERT_EQ(capture->line_starting("orvcap: capturing ").rfind("orvcap: capturing ", 0), 0u) << host_log();
    const std::string caps = *c.caps != '\0' ? std::string(c.caps) + " ! " : std::string();
    const Outcome got =
        outcome_of(run("/bin/sh", {"-c", through_host(gst("orvsrc pin=still ! " + caps + "fakesink async=false"))}));
    EXPECT_EQ(got.set, c.set) << got.said;
    EXPECT_NE(got.said.find(c.said), std::string::npos) << got.said;
}

INSTANTIATE_TEST_SUITE_P(
    HostTest, StillBesideACapture,
    ::testing::Values(
        StillCaps{"NoCaps", "", true,
                  "video/x-raw, format=(string)YUY2, width=(int)720, height=(int)576, "
                  "pixel-aspect-ratio=(fraction)1/1, interlace-mode=(string)progressive, "
                  "colorimetry=(string)bt601, framerate=(fraction)0/1"},
        StillCaps{"AnotherSize", "video/x-raw,width=640,height=480", false,
                  "Another pin of the capture device streams at a size the Still pin cannot share: the Still pin "
                  "gives 720x576 beside it, a frame each time the button is pressed (framerate 0/1); take one of "
                  "those, or wait until its stream has ended"},
        StillCaps{"TheRateOfTheStream", "video/x-raw,framerate=25/1,width=720,height=576", false,
                  "The Still pin offers no format the pipeline accepts: its frames come each time the button is "
                  "pressed, at no rate of their own: leave the rate out, or ask for framerate 0/1"},
        StillCaps{"TheAdvice", "video/x-raw,framerate=0/1,width=720,height=576", true, "width=(int)720"}),
    [](const auto &p) { return std::string(p.param.name); });

// ---- a refusal made of the state it was refused in ----

// orvcap captures through the host; a preview pipeline whose size the
// capture's raw frame does not admit fails its negotiation, and is stopped
// by the test hook after it looked at the device for why (or before it
// looked); meanwhile the capture ends and another starts at the size that
// preview asked for (or at one whose raw frame another size shares). Its
// refusal says what was open when it was refused: never the size it was
// refused, and the size the capture then ran at, whose raw frame it
// shares; and a preview whose look finds what it asked for given negotiates
// again and runs.
struct Meanwhile {
    const char *name;
    const char *when;    // the hook's stop: "words" or "look"
    const char *before;  // the capture's size when the preview asks
    const char *asked;   // the preview's caps
    const char *after;   // the capture's size when the preview goes on
    int status;
    std::string said;
};
void PrintTo(const Meanwhile &m, std::ostream *out) { *out << m.name; }

class ARefusal : public HostTest, public ::testing::WithParamInterface<Meanwhile> {};

TEST_P(ARefusal, SaysTheStateItWasRefusedIn)
{
    const Meanwhile &c = GetParam();
    start_host();
    ks::Filter filter;
    ASSERT_NO_FATAL_FAILURE(open_the_device(&filter));
    const std::string capturing = "orvcap: capturing ";
    auto before = run("/bin/sh", {"-c", through_host(orvcap(std::string("--frames 1000000 --size ") + c.before))});
    ASSERT_EQ(before->line_starting(capturing).rfind(capturing, 0), 0u) << host_log();
    auto preview = run("/bin/sh", {"-c", std::string("ORV_TEST_STOP_BEFORE_REFUSAL=") + c.when + " " +
                                             through_host(gst(std::string("orvsrc pin=preview num-buffers=5 ! ") +
                                                              c.asked + " ! fakesink"))});
    ASSERT_TRUE(eventually([&] { return stopped(preview->pid()); })) << "the preview was not refused";
    before->signal(SIGKILL);
    before->wait();
    ASSERT_TRUE(eventually([&] { return open_pins(filter, PINNAME_VIDEO_CAPTURE) == 0; }));
    auto after = run("/bin/sh", {"-c", through_host(orvcap(std::string("--frames 1000000 --size ") + c.after))});
    ASSERT_EQ(after->line_starting(capturing).rfind(capturing, 0), 0u) << host_log();
    preview->signal(SIGCONT);
    const std::string said = preview->read_all();
    EXPECT_EQ(preview->wait(), c.status) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    HostTest, ARefusal,
    ::testing::Values(Meanwhile{"NeverListsTheSizeItRefused", "words", "720x576", "video/x-raw,width=640,height=480",
                                "640x480", 1,
                                "ERROR: from element /GstPipeline:pipeline0/OrvSrc:orvsrc0: Another pin of the "
                                "capture device streams at a size the Preview pin cannot share: the Preview pin "
                                "gives 720x576 at 25/1 beside it; take one of those, or wait until its stream has "
                                "ended\n"},
                      Meanwhile{"NamesTheSizeTheStreamRanAt", "words", "640x480",
                                "video/x-raw,width=720,height=576,framerate=25/1", "720x576", 1,
                                "ERROR: from element /GstPipeline:pipeline0/OrvSrc:orvsrc0: Another pin of the "
                                "capture device streams at a size the Preview pin cannot share: the Preview pin "
                                "gives 640x480, 160x120, 320x240 at 25/1 beside it; take one of those, or wait "
                                "until its stream has ended\n"},
                      Meanwhile{"FindingWhatItAskedForNegotiatesAgain", "look", "640x480",
                                "video/x-raw,width=720,height=576,framerate=25/1", "720x576", 0,
                                kCapsSet + "video/x-raw, format=(string)YUY2, width=(int)720, height=(int)576"}),
    [](const auto &p) { return std::string(p.param.name); });

// From 525-line cameras a capture at 720x576 is refused for that, alone as
// beside another stream: a two-branch pipeline whose preview's caps name no
// size is told the cameras' reason, whichever branch sets up first.
TEST_F(HostTest, TheCamerasLineCountIsNamedBeforeAnotherStream)
{
    start_host({"--lines", "525"});
    const std::string capture = "orvsrc num-buffers=10 ! video/x-raw,width=720,height=576 ! fakesink",
                      preview = "orvsrc pin=preview num-buffers=10 ! fakesink";
    const std::string reason = "The Capture pin offers no format the pipeline accepts: the camera sends 525-line "
                               "video, whose frames come at 30000/1001 whatever the standard; YUY2 720x576 is a size "
                               "of the 625-line standards, of whose 576 rows 525-line video fills 480";
    for (const std::string &pipeline : {capture, capture + " " + preview, preview + " " + capture}) {
        SCOPED_TRACE(pipeline);
        int status = -1;
        const std::string said =
            run_with("host", "env " + mediatest::sanitizer_environment() + " gst-launch-1.0 " + pipeline, &status);
        EXPECT_EQ(status, 1) << said;
        EXPECT_NE(said.find(reason), std::string::npos) << said;
        EXPECT_EQ(said.find("cannot share"), std::string::npos) << said;
    }
    // orvcap too, alone and beside a preview that streams.
    const std::string told = "orvcap: the camera sends 525-line video, which fills 480 of the 576 rows of 720x576 (a "
                             "size of the 625-line standards) whatever the standard and leaves the rest black; take "
                             "a size at most 480 rows high\n";
    for (const bool beside : {false, true}) {
        SCOPED_TRACE(beside ? "orvcap beside a preview" : "orvcap alone");
        std::unique_ptr<Child> holder;
        if (beside) {
            holder = run("/bin/sh", {"-c", through_host(gst("orvsrc pin=preview ! fakesink"))});
            ASSERT_EQ(holder->line_starting(kCapsSet).rfind(kCapsSet, 0), 0u) << host_log();
        }
        int status = -1;
        EXPECT_EQ(run_with("host", orvcap("--frames 2 --size 720x576"), &status), told);
        EXPECT_EQ(status, 1);
    }
}

// ---- orvcap beside the host ----

// While a program uses the device through the host, orvcap running the
// drivers itself is refused the device, and advised to capture through the
// host only when that capture would be had: the host's capture pin free and
// the size one it takes beside the pins open there; else told what it
// would meet. The advice given works.
struct HostBusy {
    const char *name;
    std::string holder;  // through the host
    std::string open;    // the start of its line that says it holds its pin
    const char *size;    // orvcap's
    const char *advice;  // what follows "...; " (PID: the holder's process)
};
void PrintTo(const HostBusy &h, std::ostream *out) { *out << h.name; }

class OrvcapBesideTheHost : public HostTest, public ::testing::WithParamInterface<HostBusy> {};

TEST_P(OrvcapBesideTheHost, IsAdvisedOnlyWhatWorks)
{
    const HostBusy &c = GetParam();
    start_host();
    auto holder = run("/bin/sh", {"-c", through_host(c.holder)});
    ASSERT_EQ(holder->line_starting(c.open).rfind(c.open, 0), 0u) << host_log();
    std::string advice = c.advice;
    if (const size_t at = advice.find("PID"); at != std::string::npos)
        advice.replace(at, 3, std::to_string(holder->pid()));
    int status = -1;
    const std::string args = std::string("--frames 2 --size ") + c.size;
    const std::string said = run_with("in-process", orvcap(args), &status);
    EXPECT_EQ(status, 1) << said;
    const size_t end = said.find("; ");
    ASSERT_NE(end, std::string::npos) << said;
    EXPECT_EQ(said.substr(end + 2), std::string(advice) + "\n") << said;
    if (advice.rfind("capture through the device host with --host", 0) == 0) {
        const std::string through = run_with("host", orvcap(args), &status);
        EXPECT_EQ(status, 0) << through;
    }
}

INSTANTIATE_TEST_SUITE_P(
    HostTest, OrvcapBesideTheHost,
    ::testing::Values(
        HostBusy{"ItsCapturePinInUse", orvcap("--frames 1000000 --size 720x576"), "orvcap: capturing ", "720x576",
                 "through the device host (--host) the capture pin is in use by orvcap (process PID), and it serves "
                 "one program at a time: end that capture, then run orvcap again"},
        HostBusy{"APreviewOfAnotherSize", gst("orvsrc pin=preview ! video/x-raw,width=720,height=576 ! fakesink"),
                 kCapsSet, "640x480",
                 "through the device host (--host) another pin of the device is streaming at a size the capture pin "
                 "cannot share (the preview pin, at 720x576 in gst-launch-1.0 (process PID)): the capture pin takes "
                 "720x576 beside it; capture at one of those sizes, or once that stream has ended"},
        HostBusy{"APreviewItShares", gst("orvsrc pin=preview ! video/x-raw,width=720,height=576 ! fakesink"),
                 kCapsSet, "720x576", "capture through the device host with --host (or ORV_DEVICE_MODE=host)"}),
    [](const auto &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace host_test
