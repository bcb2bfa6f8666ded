// Two programs on one device through the device host: orvcap captures while
// this program waits for the still-image filter's button event; a press made
// with orvctl wakes it, and the held picture it reads is one of the frames
// orvcap wrote, with the frame number encoded in it. The control tool's
// scene operations reach the decoder a program reads. And orvcap's choice of
// mode: through the host when ORV_DEVICE_MODE says so, and when it runs the
// drivers itself, it and the host never share the device (the host gives it
// a device no program uses through it and takes it back afterwards).
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "devices.h"
#include "host_fixture.h"
#include "kernel/hostlink.h"
#include "orvsti.h"
#include "orv_build_paths.h"

namespace host_test {
namespace {

constexpr LONG kWidth = 720, kHeight = 576;

// The frames of a YUV4MPEG2 stream of planar 4:2:2 pictures (orvcap's YUY2
// output), each turned back into YUY2.
std::vector<std::vector<UCHAR>> y4m_frames(const std::string &stream)
{
    std::istringstream in(stream);
    std::string header;
    std::getline(in, header);
    const size_t plane = static_cast<size_t>(kWidth) * kHeight;
    std::vector<std::vector<UCHAR>> frames;
    std::string marker;
    std::vector<UCHAR> planes(plane * 2);
    while (std::getline(in, marker) && marker == "FRAME" &&
           in.read(reinterpret_cast<char *>(planes.data()), static_cast<std::streamsize>(planes.size()))) {
        std::vector<UCHAR> yuy2(plane * 2);
        const UCHAR *y = planes.data(), *u = y + plane, *v = u + plane / 2;
        for (size_t k = 0; k < plane; k += 2) {
            yuy2[2 * k] = y[k];
            yuy2[2 * k + 1] = u[k / 2];
            yuy2[2 * k + 2] = y[k + 1];
            yuy2[2 * k + 3] = v[k / 2];
        }
        frames.push_back(std::move(yuy2));
    }
    return frames;
}

// A program whose standard output a thread of the test reads as it comes:
// what it wrote so far, and at the end all of it. A program still running
// when the test ends is killed.
class Reading {
public:
    explicit Reading(std::unique_ptr<Child> child)
        : child_(std::move(child)),
          reader_([this] { all_ = child_->read_all([this](const std::string &s) { received_ = s.size(); }); })
    {
    }
    ~Reading()
    {
        if (reader_.joinable()) {
            child_->signal(SIGKILL);
            reader_.join();
        }
    }
    size_t received() const { return received_; }
    // Waits for the program's end: its exit status; all it wrote.
    int finish(std::string *all)
    {
        reader_.join();
        *all = std::move(all_);
        return child_->wait();
    }

private:
    std::unique_ptr<Child> child_;
    std::atomic<size_t> received_{0};
    std::string all_;
    std::thread reader_;
};

using TwoPrograms = HostTest;

TEST_F(TwoPrograms, TheButtonPressedDuringAnotherProgramsCaptureHoldsOneOfItsFrames)
{
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    std::string text;
    for (unsigned input = 0; input < 4; ++input)
        ASSERT_TRUE(control().scene(1, input, 2, 0, orvwire::Setting::Keep, orvwire::Setting::Keep, &text)) << text;
    // this program: the snapshot service's part
    StillEvents still;
    ASSERT_EQ(still.open(), ERROR_SUCCESS);

    // the other program captures through the same host, its frames coming
    // to this one as it writes them
    Reading orvcap(run(ORVCAP_PROGRAM, {"--host", "--frames", "40", "--format", "YUY2", "--size", "720x576",
                                        "--output", "-"}));
    const size_t frame_bytes = 6 + static_cast<size_t>(kWidth) * kHeight * 2;
    ASSERT_TRUE(eventually([&] { return orvcap.received() > 8 * frame_bytes; })) << host_log();

    const bool woke = still.wakes_on([&] { EXPECT_EQ(run(ORVCTL_PROGRAM, {"press", "1"})->wait(), 0); });
    EXPECT_EQ(run(ORVCTL_PROGRAM, {"release", "1"})->wait(), 0);
    ASSERT_TRUE(woke) << "the button event did not reach this program";
    std::vector<UCHAR> picture;
    ASSERT_EQ(still.picture(&picture), ERROR_SUCCESS);
    ASSERT_EQ(picture.size(), static_cast<size_t>(kWidth * kHeight * 2));
    std::string stream;
    EXPECT_EQ(orvcap.finish(&stream), 0);

    // the held picture is one of the frames orvcap wrote: same bytes, same number
    const auto frames = y4m_frames(stream);
    EXPECT_EQ(frames.size(), 40u);
    const unsigned number = ident_frame(picture);
    int found = -1;
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i] == picture)
            found = static_cast<int>(i);
    ASSERT_GE(found, 0) << "the held picture (frame " << number << ") is none of orvcap's frames";
    EXPECT_EQ(ident_frame(frames[static_cast<size_t>(found)]), number);
    EXPECT_GT(found, 7) << "held before the press";
}

// A press let go before the frame path read the button (here pressed and
// let go at once, far within one frame of the capture orvcap runs through
// the host) wakes the snapshot service's part once, each time.
TEST_F(TwoPrograms, APressShorterThanAFrameGivesOneButtonEvent)
{
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    StillEvents still;
    ASSERT_EQ(still.open(), ERROR_SUCCESS);
    Reading orvcap(run(ORVCAP_PROGRAM, {"--host", "--frames", "100000", "--format", "YUY2", "--size", "160x120",
                                        "--output", "-"}));
    const size_t frame_bytes = 6 + 160 * 120 * 2;
    ASSERT_TRUE(eventually([&] { return orvcap.received() > 2 * frame_bytes; })) << host_log();
    for (int round = 1; round <= 3; ++round) {
        const size_t from = orvcap.received();
        const int events = still.events_during(
            [&] {
                std::string text;
                EXPECT_TRUE(control().button(1, true, &text)) << text;
                EXPECT_TRUE(control().button(1, false, &text)) << text;
            },
            [&] { return orvcap.received() >= from + 8 * frame_bytes; });
        EXPECT_EQ(events, 1) << "press " << round;
    }
}

// orvctl says what it did to the button, when no program captures from
// the device (the only time the driver reads the button) that the press
// reaches none, and when no program waits for the button (its events
// registered with the still-image filter, as the snapshot service does)
// that the press's picture is kept for none.
TEST_F(TwoPrograms, TheToolSaysWhatThePressDid)
{
    start_host();
    const std::string pressed = "pressed the snapshot button of device 1";
    const std::string released = "released the snapshot button of device 1";
    const std::string idle = "no program captures from it: the press reaches a program only during a capture";
    const std::string unwaited = "no program waits for the button, as OrvSrv does: the device keeps a press's "
                                 "picture only while one waits";
    auto said = [&](const char *op) {
        auto tool = run(ORVCTL_PROGRAM, {op, "1"});
        const std::string line = tool->line();
        EXPECT_EQ(tool->wait(), 0);
        return line;
    };
    EXPECT_EQ(said("press"), pressed + " (" + idle + "; " + unwaited + ")");
    EXPECT_EQ(said("release"), released);
    Reading orvcap(run(ORVCAP_PROGRAM, {"--host", "--frames", "100000", "--size", "160x120", "--output", "-"}));
    ASSERT_TRUE(eventually([&] { return orvcap.received() > 2 * (6 + 160 * 120 * 2); })) << host_log();
    EXPECT_EQ(said("press"), pressed + " (" + unwaited + ")");
    EXPECT_EQ(said("release"), released);
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    {
        StillEvents waiting;
        ASSERT_EQ(waiting.open(), ERROR_SUCCESS);
        EXPECT_EQ(said("press"), pressed);
        EXPECT_EQ(said("release"), released);
        // the events let go: it waits no more
        STILL_EVENT_HANDLES none{};
        DWORD got = 0;
        ASSERT_TRUE(DeviceIoControl(waiting.file, IOCTL_STILL_SET_SERVICE_EVENTS, &none, sizeof none, nullptr, 0, &got,
                                    nullptr));
        EXPECT_EQ(said("press"), pressed + " (" + unwaited + ")");
        EXPECT_EQ(said("release"), released);
        ASSERT_EQ(waiting.open(), ERROR_SUCCESS);
        EXPECT_EQ(said("press"), pressed);
        EXPECT_EQ(said("release"), released);
    }
    // a program that waited and ended waits no more
    DeviceHostDisconnect();
    EXPECT_TRUE(eventually([&] { return said("press") == pressed + " (" + unwaited + ")"; }));
    EXPECT_EQ(said("release"), released);
}

// orvctl's scene operations, made with the tool itself, reach the device a
// program reads through the host: with every camera input changed alike
// (whichever the board's camera switch selects), the decoder loses its
// signal, gets it back with 525-line cameras, and loses its lock.
TEST_F(TwoPrograms, TheToolsSceneOperationsReachTheDecoderAProgramReads)
{
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    ks::Filter filter;
    const auto paths = capture_filters();
    ASSERT_EQ(paths.size(), 1u);
    ASSERT_EQ(filter.open(paths[0]), ERROR_SUCCESS);
    struct Step {
        std::vector<std::string> args;
        ULONG locked, lines;
    } const steps[] = {
        {{}, 1, 625},
        {{"--no-signal"}, 0, 525},  // without a signal the decoder tells 525 lines
        {{"--signal", "--lines", "525"}, 1, 525},
        {{"--unlocked"}, 0, 525},
        {{"--locked", "--lines", "625"}, 1, 625},
    };
    for (const Step &step : steps) {
        std::string said;
        for (const std::string &a : step.args)
            said += " " + a;
        SCOPED_TRACE("orvctl scene 1 N" + said);
        for (unsigned input = 0; input < 4 && !step.args.empty(); ++input) {
            std::vector<std::string> args = {"scene", "1", std::to_string(input)};
            args.insert(args.end(), step.args.begin(), step.args.end());
            ASSERT_EQ(run(ORVCTL_PROGRAM, args)->wait(), 0);
        }
        KSPROPERTY_VIDEODECODER_STATUS_S status{};
        ASSERT_EQ(filter.get_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STATUS, &status),
                  ERROR_SUCCESS);
        EXPECT_EQ(status.SignalLocked, step.locked);
        EXPECT_EQ(status.NumberOfLines, step.lines);
    }
    filter.close();
}

// orvcap with the environment variables in `environment` (NAME=value ...)
// and the arguments; its error output goes where `errors` says (a file,
// or &1: into its standard output).
class OrvcapMode : public HostTest {
protected:
    std::unique_ptr<Child> orvcap(const std::string &environment, const std::string &args,
                                  const std::string &errors = "/dev/null")
    {
        return run("/bin/sh",
                   {"-c", "exec env " + environment + " " + ORVCAP_PROGRAM + " " + args + " 2>" + errors});
    }
};

TEST_F(OrvcapMode, TheVariableChoosesTheHost)
{
    start_host();
    // the variable alone sends orvcap to the host
    auto through = orvcap("ORV_DEVICE_MODE=host", "--frames 2 --format YUY2 --size 720x576 --output -");
    const std::string stream = through->read_all();
    EXPECT_EQ(through->wait(), 0) << stream;
    EXPECT_EQ(stream.rfind("YUV4MPEG2 W720 H576", 0), 0u) << stream.substr(0, 200);
    EXPECT_EQ(stream.size(), stream.find('\n') + 1 + 2 * (6 + static_cast<size_t>(kWidth) * kHeight * 2));
}

// The host and orvcap running the drivers itself never drive the device at
// once: the host gives orvcap its device while no program uses it through
// the host, and takes it back once orvcap is done; while one does, orvcap
// is refused and told who has the device, who uses it and what a capture
// through the host would meet (here its capture pin in use).
TEST_F(OrvcapMode, OrvcapGetsTheHostsIdleDeviceAndTheHostTakesItBack)
{
    const pid_t host = start_host();
    // every camera set otherwise than it starts, each its own way
    const struct {
        std::vector<std::string> args;
        const char *listed;
    } cameras[] = {
        {{"--ident"}, "signal, identification pattern, 625 lines"},
        {{"--black"}, "signal, black, 625 lines"},
        {{"--unlocked"}, "signal, not locked, picture, 625 lines"},
        {{"--no-signal", "--lines", "525"}, "no signal, picture, 525 lines"},
    };
    for (size_t i = 0; i < std::size(cameras); ++i) {
        std::vector<std::string> args = {"scene", "1", std::to_string(i)};
        args.insert(args.end(), cameras[i].args.begin(), cameras[i].args.end());
        ASSERT_EQ(run(ORVCTL_PROGRAM, args)->wait(), 0);
    }
    auto captured = [&](const char *mode) {
        auto run = orvcap(mode, "--frames 2 --format YUY2 --size 160x120 --output -");
        const std::string stream = run->read_all();
        return run->wait() == 0 && stream.size() == stream.find('\n') + 1 + 2 * (6 + 160 * 120 * 2);
    };
    auto through = orvcap("ORV_DEVICE_MODE=host", "--frames 1000000 --format YUY2 --size 160x120 --output -");
    ASSERT_EQ(through->line().rfind("YUV4MPEG2", 0), 0u) << host_log();
    auto refused = orvcap("ORV_DEVICE_MODE=in-process", "--frames 2 --output /dev/null", "&1");
    const std::string said = refused->read_all();
    EXPECT_NE(refused->wait(), 0);
    const std::string capturing = "orvcap (process " + std::to_string(through->pid()) + ")";
    EXPECT_EQ(said, "orvcap: the device USB\\VID_F0A5&PID_7700\\1 is in use by orvd (process " + std::to_string(host) +
                        "), for " + capturing + "; through the device host (--host) the capture pin is in use by " +
                        capturing + ", and it serves one program at a time: end that capture, then run orvcap again\n");
    through->signal(SIGKILL);
    through->wait();
    // no program uses it through the host any more: orvcap gets it
    EXPECT_TRUE(eventually([&] { return captured("ORV_DEVICE_MODE=in-process"); })) << host_log();
    EXPECT_NE(host_log().find("gave device 1 (USB\\VID_F0A5&PID_7700\\1) to orvcap (process "), std::string::npos)
        << host_log();
    // and the host has it again afterwards, its cameras as they were
    EXPECT_TRUE(eventually([&] { return captured("ORV_DEVICE_MODE=host"); })) << host_log();
    std::string text;
    ASSERT_TRUE(control().list(&text)) << text;
    for (size_t i = 0; i < std::size(cameras); ++i)
        EXPECT_NE(text.find("   input " + std::to_string(i) + ": " + cameras[i].listed + "\n"), std::string::npos)
            << "camera " << i << ":\n" << text;
}

// orvcap first: a host started then waits for the device, tells a program
// that looks for it through the host why it has none, and takes it once
// orvcap let go.
TEST_F(OrvcapMode, AHostStartedWhileOrvcapHoldsTheDeviceTakesItOnceFree)
{
    auto holder = orvcap("ORV_DEVICE_MODE=in-process", "--frames 1000000 --format YUY2 --output -");
    ASSERT_EQ(holder->line().rfind("YUV4MPEG2", 0), 0u);  // capturing: the device is its
    start_host();
    const std::string held = "the device USB\\VID_F0A5&PID_7700\\1 is in use by orvcap (process " +
                             std::to_string(holder->pid()) + ")";
    EXPECT_NE(host_log().find("device 1 is not plugged in: " + held + "; the host takes it when it is freed"),
              std::string::npos)
        << host_log();
    auto none = orvcap("ORV_DEVICE_MODE=host", "--frames 2 --output /dev/null", "&1");
    const std::string said = none->read_all();
    EXPECT_NE(none->wait(), 0);
    EXPECT_EQ(said, "orvcap: no capture device: the device host's device 1 (USB\\VID_F0A5&PID_7700\\1) is in use by "
                    "orvcap (process " + std::to_string(holder->pid()) + "); the host takes it when it is freed\n");
    holder->signal(SIGKILL);
    holder->wait();
    EXPECT_TRUE(eventually([&] {
        auto again = orvcap("ORV_DEVICE_MODE=host", "--frames 2 --size 160x120 --output /dev/null");
        return again->wait() == 0;
    })) << host_log();
    EXPECT_NE(host_log().find("took device 1 (USB\\VID_F0A5&PID_7700\\1) again, now that it is free"),
              std::string::npos)
        << host_log();
}

// One program that runs the drivers itself right after another, then one
// through the host: the host has the device back by the time the second
// asks (it sees the holder end), so that capture and listing through the
// host find it at once; the control tool already lists it plugged in.
TEST_F(OrvcapMode, RightAfterOrvcapEndsTheHostHasTheDeviceAgain)
{
    start_host();
    const std::string capture = "--frames 5 --format YUY2 --size 160x120 --output /dev/null";
    struct Step {
        const char *first, *then;
    } const steps[] = {{"", "--frames 5"}, {"--list", "--list"}};
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string("orvcap ") + step.first + "; orvcap --host " + step.then);
        const std::string first_args = *step.first != '\0' ? step.first : capture;
        auto first = orvcap("ORV_DEVICE_MODE=in-process", first_args, "&1");
        const std::string first_said = first->read_all();
        ASSERT_EQ(first->wait(), 0) << first_said;
        std::string text;
        ASSERT_TRUE(control().list(&text)) << text;
        EXPECT_EQ(text.rfind("1  USB\\VID_F0A5&PID_7700\\1  high speed", 0), 0u)
            << "the host does not have the device back:\n" << text;
        const std::string then_args = std::string(step.then) == "--list" ? "--list" : capture;
        auto then = orvcap("ORV_DEVICE_MODE=host", then_args, "&1");
        const std::string said = then->read_all();
        EXPECT_EQ(then->wait(), 0) << said;
        if (then_args == "--list") {
            EXPECT_NE(said.find("#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global\n  inputs: "), std::string::npos)
                << said;
        } else {
            EXPECT_NE(said.find("orvcap: wrote 5 frames of 160x120 YUY2"), std::string::npos) << said;
        }
    }
    EXPECT_NE(host_log().find("took device 1 (USB\\VID_F0A5&PID_7700\\1) again, now that it is free"),
              std::string::npos)
        << host_log();
}

// orvcap --list through the host while another program runs the device
// itself: it says who holds the device, with status 1 (never an empty list
// with status 0).
TEST_F(OrvcapMode, ListingThroughTheHostSaysWhoHoldsTheDevice)
{
    start_host();
    auto holder = orvcap("ORV_DEVICE_MODE=in-process", "--frames 1000000 --format YUY2 --size 160x120 --output -");
    ASSERT_EQ(holder->line().rfind("YUV4MPEG2", 0), 0u);  // capturing: the device is its
    auto list = orvcap("ORV_DEVICE_MODE=host", "--list", "&1");
    const std::string said = list->read_all();
    EXPECT_EQ(list->wait(), 1);
    // (given to it, and in use by it once the host looked again)
    const std::string start = "orvcap: no capture device: the device host's device 1 (USB\\VID_F0A5&PID_7700\\1) is ";
    const std::string end =
        " orvcap (process " + std::to_string(holder->pid()) + "); the host takes it when it is freed\n";
    EXPECT_EQ(said.rfind(start, 0), 0u) << said;
    ASSERT_GE(said.size(), end.size()) << said;
    EXPECT_EQ(said.compare(said.size() - end.size(), end.size(), end), 0) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    holder->signal(SIGKILL);
    holder->wait();
}

// The host waits for a device whose claim outlives the program it names
// (that program has ended; another process still holds the lock): a
// capture through the host waits for the device, up to 5 s, saying so, and
// captures once the device is free; when it stays held, says who holds it.
TEST_F(OrvcapMode, ACaptureThroughTheHostWaitsForADeviceBeingHandedBack)
{
    // a process that has ended
    auto gone = run("/bin/true", {});
    const pid_t ended = gone->pid();
    ASSERT_EQ(gone->wait(), 0);
    const std::string holder = "orvcap (process " + std::to_string(ended) + ")";
    for (const bool freed : {true, false}) {
        SCOPED_TRACE(freed ? "the device is freed meanwhile" : "the device stays held");
        std::string why;
        auto claim = orvwire::DeviceClaim::take(orvhost::instance_id(1), "orvcap", &why);
        ASSERT_NE(claim, nullptr) << why;
        // the claim's text names the program that ended
        const std::string claims = orvwire::claims_path(folder);
        DIR *d = opendir(claims.c_str());
        ASSERT_NE(d, nullptr);
        std::string file;
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                file = claims + "/" + e->d_name;
        closedir(d);
        {
            std::ofstream text(file, std::ios::trunc);
            text << holder << "\n";
        }
        start_host();
        auto capture = orvcap("ORV_DEVICE_MODE=host", "--frames 2 --format YUY2 --size 160x120 --output /dev/null",
                              "&1");
        EXPECT_EQ(capture->line(), "orvcap: waiting up to 5 s for the device host to take its device back from " +
                                       holder + ", which has ended");
        if (freed)
            claim.reset();
        const std::string said = capture->read_all();
        if (freed) {
            EXPECT_EQ(capture->wait(), 0) << said;
            EXPECT_NE(said.find("orvcap: wrote 2 frames of 160x120 YUY2"), std::string::npos) << said;
        } else {
            EXPECT_EQ(capture->wait(), 1) << said;
            EXPECT_EQ(said, "orvcap: no capture device: the device host's device 1 (USB\\VID_F0A5&PID_7700\\1) is in "
                            "use by " + holder + "; the host takes it when it is freed\n");
        }
        kill_host(SIGKILL);
        claim.reset();
    }
}

// Two captures through the host: the second is told which program has the
// capture pin, and changes nothing on the device meanwhile (its standard
// would switch the decoder under the first, which captures the 525-line
// cameras at NTSC_M; its size is one they fill, which is said first).
TEST_F(OrvcapMode, ASecondCaptureIsToldWhoHasTheCapturePinAndChangesNothing)
{
    start_host({"--lines", "525"});
    auto first = orvcap("ORV_DEVICE_MODE=host", "--frames 1000000 --format YUY2 --size 720x480 --output -");
    ASSERT_EQ(first->line().rfind("YUV4MPEG2 W720 H480 F30000:1001", 0), 0u);  // capturing
    auto second = orvcap("ORV_DEVICE_MODE=host", "--frames 2 --standard NTSC_M_J --size 720x480 --output /dev/null",
                         "&1");
    const std::string said = second->read_all();
    EXPECT_EQ(second->wait(), 1);
    EXPECT_EQ(said, "orvcap: the capture pin is in use by orvcap (process " + std::to_string(first->pid()) +
                        "), and it serves one program at a time: end that capture, then run orvcap again\n");
    auto list = orvcap("ORV_DEVICE_MODE=host", "--list");
    EXPECT_NE(list->read_all().find("(now NTSC_M)"), std::string::npos) << "the first capture's standard changed";
    first->signal(SIGKILL);
    first->wait();
}

// Through the host the device runs whatever standard a program left in the
// registry; orvcap takes the standard of the cameras' line count (625 here),
// keeps one of that line count that was chosen elsewhere, and refuses a
// 525-line standard (the cameras' frames would come at their 25 a second,
// and a 625-line size would have a sixth of its rows black) before it
// changes anything, naming the standard to take.
struct LeftStandard {
    const char *name;
    unsigned seeded;        // the driver key's "Video Standard": 1 NTSC_M, 2 PAL_B, 3 SECAM_L
    const char *args;       // besides --frames 2 --format YUY2 --output -
    int exit;
    const char *said;       // in what orvcap says
    const char *now;        // the standard --list names afterwards
};

class StandardLeftBehind : public OrvcapMode, public ::testing::WithParamInterface<LeftStandard> {};

TEST_P(StandardLeftBehind, GivesWayToTheSizesOwn)
{
    const LeftStandard &c = GetParam();
    char value[16];
    std::snprintf(value, sizeof value, "%08x", c.seeded);
    seed_hive(std::string("Windows Registry Editor Version 5.00\n\n"
                          "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\"
                          "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000\\Settings]\n"
                          "\"Video Standard\"=dword:") +
              value + "\n");
    start_host();
    const std::string errors = root + "/errors";
    auto run = orvcap("ORV_DEVICE_MODE=host", std::string("--frames 2 --format YUY2 --output - ") + c.args, errors);
    const std::string stream = run->read_all();
    EXPECT_EQ(run->wait(), c.exit);
    std::ifstream in(errors);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    if (c.exit == 0) {
        // the rows a 525-line standard leaves black (480-567; the driver
        // blacks the last 8 of every 576) show the picture
        const auto frames = y4m_frames(stream);
        ASSERT_EQ(frames.size(), 2u);
        unsigned brightest = 0;
        for (size_t row = 480; row < 568; ++row)
            for (size_t x = 0; x < static_cast<size_t>(kWidth); ++x)
                brightest = std::max<unsigned>(brightest, frames[1][(row * kWidth + x) * 2]);
        EXPECT_GT(brightest, 100u);
    } else {
        EXPECT_TRUE(stream.empty());
    }
    auto list = orvcap("ORV_DEVICE_MODE=host", "--list");
    EXPECT_NE(list->read_all().find(std::string("(now ") + c.now + ")"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    OrvcapMode, StandardLeftBehind,
    ::testing::Values(LeftStandard{"NtscLeft", 1, "", 0, "at 25 fps (PAL_B)", "PAL_B"},
                      LeftStandard{"SecamKept", 3, "", 0, "at 25 fps (SECAM_L)", "SECAM_L"},
                      LeftStandard{"NtscAskedFor", 2, "--standard NTSC_M", 1,
                                   "orvcap: the camera sends 625-line video, whose frames come at 25 frames a second "
                                   "whatever the standard: NTSC_M (525 lines) would give them at that rate; take a "
                                   "625-line standard (--standard PAL_B), or leave the standard to orvcap\n",
                                   "PAL_B"}),
    [](const auto &p) { return std::string(p.param.name); });

// Whether a file of the folder whose name starts with `prefix` holds more
// than `bytes`.
bool grown(const std::string &folder, const std::string &prefix, size_t bytes)
{
    DIR *d = opendir(folder.c_str());
    bool found = false;
    while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
        struct stat st {};
        found = found || (std::string(e->d_name).rfind(prefix, 0) == 0 &&
                          stat((folder + "/" + e->d_name).c_str(), &st) == 0 && static_cast<size_t>(st.st_size) > bytes);
    }
    if (d != nullptr)
        closedir(d);
    return found;
}

// The device goes mid-capture, pulled out (orvctl unplug) or with its host
// ended: orvcap keeps a whole file of the frames it wrote, as Ctrl-C does,
// and says why it stopped (exit status 1: the capture did not finish).
struct EndCase {
    const char *name;
    bool host_ends;  // else the device is unplugged
};

class EndedMidCapture : public OrvcapMode, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndedMidCapture, LeavesTheFramesSoFar)
{
    const pid_t host = start_host();
    const std::string file = root + "/cap.y4m";
    // (the program side looks for a new host once this one has gone: it
    // finds none to start, so none outlives the test)
    auto capture = orvcap("ORV_DEVICE_MODE=host ORV_DEVICE_HOST_PROGRAM=/bin/false",
                          "--frames 1000000 --format YUY2 --size 160x120 --output " + file, "&1");
    const size_t frame = 6 + 160 * 120 * 2;
    // the capture goes to a temporary file beside the one named
    ASSERT_TRUE(eventually([&] { return grown(root, ".cap.y4m.", 3 * frame); }));
    if (GetParam().host_ends)
        kill_host(SIGKILL);
    else
        ASSERT_EQ(run(ORVCTL_PROGRAM, {"unplug", "1"})->wait(), 0);
    const std::string said = capture->read_all();
    EXPECT_EQ(capture->wait(), 1) << said;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t header = bytes.find('\n') + 1;
    ASSERT_GE(bytes.size(), header + 3 * frame) << said;
    EXPECT_EQ((bytes.size() - header) % frame, 0u) << "frames whole";
    const unsigned long frames = (bytes.size() - header) / frame;
    const std::string why = GetParam().host_ends
                                ? "the device host (orvd, process " + std::to_string(host) + ") ended"
                                : std::string("the device was removed");
    EXPECT_NE(said.find("orvcap: " + why + " after " + std::to_string(frames) + " frames\n"), std::string::npos)
        << said;
    EXPECT_NE(said.find("orvcap: wrote " + std::to_string(frames) + " frames of 160x120 YUY2 at 25 fps (PAL_B) to " +
                        file + "\n"),
              std::string::npos)
        << said;
}

INSTANTIATE_TEST_SUITE_P(OrvcapMode, EndedMidCapture,
                         ::testing::Values(EndCase{"TheHostEnds", true}, EndCase{"TheDeviceIsUnplugged", false}),
                         [](const auto &p) { return std::string(p.param.name); });

// Through the host as in process, the signals that end a capture early
// (Ctrl-C, SIGTERM, a hang-up as the terminal closes, a quit) keep the
// frames written: the file is whole, nothing is left beside it, and orvcap
// says so and ends by the signal.
class EndedBySignal : public OrvcapMode, public ::testing::WithParamInterface<int> {};

TEST_P(EndedBySignal, KeepsTheFramesAndLeavesNoTemporaryFile)
{
    start_host();
    const std::string file = root + "/cap.y4m";
    auto capture =
        orvcap("ORV_DEVICE_MODE=host", "--frames 1000000 --format YUY2 --size 160x120 --output " + file, "&1");
    const size_t frame = 6 + 160 * 120 * 2;
    ASSERT_TRUE(eventually([&] { return grown(root, ".cap.y4m.", 3 * frame); }));
    capture->signal(GetParam());
    const std::string said = capture->read_all();
    EXPECT_EQ(capture->wait(), 128 + GetParam()) << said;
    EXPECT_NE(said.find(std::string("orvcap: stopped by SIG") + sigabbrev_np(GetParam()) + "\n"), std::string::npos)
        << said;
    EXPECT_FALSE(grown(root, ".cap.y4m.", 0)) << "a temporary file left beside the file";
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t header = bytes.find('\n') + 1;
    ASSERT_GE(bytes.size(), header + 3 * frame) << said;
    EXPECT_EQ((bytes.size() - header) % frame, 0u) << "frames whole";
    EXPECT_NE(said.find("orvcap: wrote " + std::to_string((bytes.size() - header) / frame) + " frames"),
              std::string::npos)
        << said;
}

INSTANTIATE_TEST_SUITE_P(OrvcapMode, EndedBySignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto &p) { return std::string(sigabbrev_np(p.param)); });

}  // namespace
}  // namespace host_test
