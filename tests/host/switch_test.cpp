// One switch of the video standard at a time across the programs of a
// device: through the device host a switch is refused while another
// program's capture or preview pin is open, in one step with the look (no
// pin opens in between), so that a stream never has the standard changed
// under it; the programs that switch (orvcap, the GStreamer source) say
// which standard the device keeps.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "kernel/rtl.h"
#include "ks/standards.h"
#include "media_fixture.h"
#include "orv_build_paths.h"

namespace host_test {
namespace {

[[maybe_unused]] const bool kGstreamer = (mediatest::init_gstreamer({"coreelements"}), true);

const std::string kCapsOpen = "/GstPipeline:pipeline0/OrvSrc:orvsrc0.GstPad:src: caps = ";

// A program through the host, its standard error with its output.
std::string through_host(const std::string &command)
{
    return "exec env ORV_DEVICE_MODE=host " + mediatest::sanitizer_environment() + " " + command + " 2>&1";
}

// A preview of another program with caps that name nothing, streaming until
// it is killed (its caps, once set, on a line of their own).
std::string preview_command()
{
    return through_host("gst-launch-1.0 -v orvsrc pin=preview ! fakesink");
}

// A process's state as the kernel shows it ('T' stopped, 'Z' ended and not
// yet waited for; '?' when it cannot be read).
char state_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// Whether the process has stopped (SIGSTOP).
bool stopped(pid_t pid) { return state_of(pid) == 'T'; }

// The tests that stop orvcap before a switch.
class SwitchTest : public HostTest {
protected:
    // orvcap through the host with `args`, stopped by its test hook as it
    // holds the capture pin to switch to PAL_B; the deadline kills it.
    void stop_orvcap_before_switch(const std::string &args, Deadline *deadline, std::unique_ptr<Child> *capture)
    {
        *capture = run("/bin/sh", {"-c", "ORVCAP_TEST_STOP_BEFORE_SWITCH=1 " +
                                             through_host(std::string(ORVCAP_PROGRAM) + " " + args)});
        deadline->add(**capture);
        ASSERT_EQ((*capture)->line(), "orvcap: stopping before the switch to PAL_B") << host_log();
        const pid_t pid = (*capture)->pid();
        ASSERT_TRUE(eventually([&] { return stopped(pid); }));
    }
};

// ---- the host's rule ----

// Another program streams the preview pin: this program's switch of the
// standard is refused (ERROR_BUSY) and the standard stays; a set to the
// standard the device runs changes nothing and is made. Alone, and beside a
// pin of its own (the program's own pins are its own to look after), the
// switch is made.
TEST_F(HostTest, AnotherProgramsStreamKeepsTheStandard)
{
    start_host();
    ks::Filter filter;
    ASSERT_NO_FATAL_FAILURE(open_the_device(&filter));
    const auto set = [&](ULONG standard) {
        KSPROPERTY_VIDEODECODER_S r{};
        r.Value = standard;
        return filter.set_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &r);
    };
    ASSERT_EQ(decoder_standard(filter), static_cast<ULONG>(KS_AnalogVideo_PAL_B));
    {
        auto preview = probe({"read", "0", "preview"});
        Deadline deadline;
        deadline.add(*preview);
        ASSERT_EQ(preview->line_starting("frame ").rfind("frame ", 0), 0u) << host_log();
        EXPECT_EQ(set(KS_AnalogVideo_NTSC_M), ERROR_BUSY);
        EXPECT_EQ(decoder_standard(filter), static_cast<ULONG>(KS_AnalogVideo_PAL_B));
        EXPECT_EQ(set(KS_AnalogVideo_PAL_B), ERROR_SUCCESS);
        ASSERT_EQ(preview->line_starting("frame ").rfind("frame ", 0), 0u) << "the preview streams on";
        preview->signal(SIGKILL);
        preview->wait();
        ASSERT_TRUE(eventually([&] { return open_pins(filter, PINNAME_VIDEO_PREVIEW) == 0; }));
    }
    Capture own;
    ASSERT_EQ(own.open(capture_filters().at(0), 720, 480), ERROR_SUCCESS);
    EXPECT_EQ(set(KS_AnalogVideo_NTSC_M), ERROR_SUCCESS);
    EXPECT_EQ(decoder_standard(filter), static_cast<ULONG>(KS_AnalogVideo_NTSC_M));
    own.pin.close_pin();
    EXPECT_EQ(set(KS_AnalogVideo_PAL_B), ERROR_SUCCESS);
    EXPECT_EQ(decoder_standard(filter), static_cast<ULONG>(KS_AnalogVideo_PAL_B));
}

// ---- a preview that starts while a capture sets up ----

// The property page left the 625-line cameras' device on NTSC_M. orvcap
// holds the capture pin and is about to switch to PAL_B (a test hook stops
// it there); another program's preview starts then, beside the held pin.
// Its frames would come at the cameras' 25 a second, which asks for the
// switch the held pin keeps from it, so it is refused, saying why, rather
// than stream at the NTSC_M rate the device has for the moment; orvcap then
// switches and captures at PAL_B.
TEST_F(SwitchTest, APreviewThatStartsWhileOrvcapSetsUpIsRefusedAndOrvcapSwitches)
{
    start_host();
    ks::Filter filter;
    ASSERT_NO_FATAL_FAILURE(open_the_device(&filter));
    set_decoder_standard(filter, KS_AnalogVideo_NTSC_M);
    Deadline deadline;
    std::unique_ptr<Child> capture;
    ASSERT_NO_FATAL_FAILURE(
        stop_orvcap_before_switch("--frames 3 --size 720x480 --output /dev/null", &deadline, &capture));
    auto preview = run("/bin/sh", {"-c", preview_command()});
    deadline.add(*preview);
    const std::string said = preview->read_all();
    EXPECT_EQ(preview->wait(), 1) << said;
    EXPECT_EQ(said.find(kCapsOpen), std::string::npos) << "the preview streamed:\n" << said;
    EXPECT_NE(said.find("Another pin of the capture device is open while the device runs a 525-line standard, which "
                        "the camera's 625-line video does not have"),
              std::string::npos)
        << said;
    EXPECT_EQ(open_pins(filter, PINNAME_VIDEO_PREVIEW), 0u);
    capture->signal(SIGCONT);
    const std::string captured = capture->read_all();
    EXPECT_EQ(capture->wait(), 0) << captured;
    EXPECT_NE(captured.find("at 25 fps (PAL_B)"), std::string::npos) << captured;
    EXPECT_EQ(decoder_standard(filter), static_cast<ULONG>(KS_AnalogVideo_PAL_B));
}

// ---- a preview beside a capture pin held for a switch ----

// The sizes and rates caps name, each once, in order ("720x576 at 25/1").
std::string sizes_and_rates(const GstCaps *caps)
{
    std::string named;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure *st = gst_caps_get_structure(caps, i);
        gint w = 0, h = 0;
        gst_structure_get_int(st, "width", &w);
        gst_structure_get_int(st, "height", &h);
        gchar *rate = gst_value_serialize(gst_structure_get_value(st, "framerate"));
        const std::string one = std::to_string(w) + "x" + std::to_string(h) + " at " + (rate != nullptr ? rate : "?");
        g_free(rate);
        if (named.find(one) == std::string::npos)
            named += (named.empty() ? "" : ", ") + one;
    }
    return named.empty() ? "nothing" : named;
}

// What orvcap does once the preview beside its held pin waits for its switch.
enum class Then { GoesOn, Ends, StaysStopped };
struct HeldCase {
    const char *name;
    Then then;
};
void PrintTo(const HeldCase &c, std::ostream *out) { *out << c.name; }

class HeldForASwitch : public SwitchTest, public ::testing::WithParamInterface<HeldCase> {};

// The device runs NTSC_M (the property page left it there) and its camera
// is one the decoder does not lock on, so that no program knows the
// camera's line count. orvcap, asked for 720x576 at PAL_B, holds the capture
// pin at 720x576 and is about to switch (a test hook stops it there): a size
// NTSC_M fills five sixths of, at which no stream runs. Caps asked beside it
// name what shares its raw frame once it has switched (never nothing), and
// a preview that starts then waits for that switch, looking again after a
// pause: it runs once orvcap has switched and captures, or has ended
// without a switch; while orvcap stays where it is, the preview is refused
// saying what holds the device, once its tries are used up.
TEST_P(HeldForASwitch, APreviewBesideItWaitsForTheSwitch)
{
    const HeldCase &c = GetParam();
    start_host();
    std::string text;
    ASSERT_TRUE(control().scene(1, 0, 0, 0, orvwire::Setting::Keep, orvwire::Setting::Off, &text)) << text;
    ks::Filter filter;
    ASSERT_NO_FATAL_FAILURE(open_the_device(&filter));
    set_decoder_standard(filter, KS_AnalogVideo_NTSC_M);
    Deadline deadline;
    std::unique_ptr<Child> capture;
    ASSERT_NO_FATAL_FAILURE(stop_orvcap_before_switch(
        "--frames 1000000 --standard PAL_B --size 720x576 --output /dev/null", &deadline, &capture));

    // the caps of a preview source of this program, asked beside the held pin
    ASSERT_EQ(connect(), static_cast<DWORD>(ERROR_SUCCESS));
    GstElement *source = gst_element_factory_make("orvsrc", nullptr);
    ASSERT_NE(source, nullptr);
    gst_util_set_object_arg(G_OBJECT(source), "pin", "preview");
    ASSERT_NE(gst_element_set_state(source, GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
    GstPad *pad = gst_element_get_static_pad(source, "src");
    GstCaps *caps = gst_pad_query_caps(pad, nullptr);
    EXPECT_EQ(sizes_and_rates(caps), "720x576 at 25/1");
    gst_caps_unref(caps);
    gst_object_unref(pad);
    gst_element_set_state(source, GST_STATE_NULL);
    gst_object_unref(source);

    // another program's preview, which says when it tries its pin again
    auto preview = run("/bin/sh", {"-c", "GST_DEBUG=orvsrc:4 GST_DEBUG_NO_COLOR=1 " +
                                             through_host("gst-launch-1.0 -v orvsrc pin=preview num-buffers=5 ! "
                                                          "fakesink")});
    deadline.add(*preview);
    std::string said;
    for (std::string line = preview->line(); !line.empty(); line = preview->line()) {
        said += line + "\n";
        if (line.find("is tried again after a pause") != std::string::npos)
            break;
    }
    ASSERT_NE(said.find("is tried again after a pause"), std::string::npos) << said;
    // it waits: a tenth of a second on, it has not ended
    EXPECT_FALSE(eventually([&] { return state_of(preview->pid()) == 'Z'; }, 0.1)) << "the preview did not wait";
    if (c.then == Then::GoesOn)
        capture->signal(SIGCONT);
    if (c.then == Then::Ends) {
        capture->signal(SIGKILL);
        capture->wait();
    }
    said += preview->read_all();
    const int status = preview->wait();
    EXPECT_EQ(said.find("No supported formats found"), std::string::npos) << said;
    EXPECT_EQ(said.find("gives no size beside it"), std::string::npos) << said;
    if (c.then == Then::StaysStopped) {
        EXPECT_EQ(status, 1) << said;
        EXPECT_NE(said.find("ERROR: from element /GstPipeline:pipeline0/OrvSrc:orvsrc0: Another pin of the capture "
                            "device is open at 720x576 while the device runs a 525-line standard, which fills only "
                            "some of its rows, and the device keeps its standard while that pin is open: try again "
                            "once that pin runs at a 625-line standard or has ended"),
                  std::string::npos)
            << said;
        EXPECT_EQ(open_pins(filter, PINNAME_VIDEO_PREVIEW), 0u);
        capture->signal(SIGCONT);  // the preview changed nothing: orvcap switches as it was about to
    } else {
        EXPECT_EQ(status, 0) << said;
        EXPECT_NE(said.find(kCapsOpen + "video/x-raw, format=(string)YUY2, width=(int)720, height=(int)576"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("framerate=(fraction)25/1"), std::string::npos) << said;
    }
    if (c.then != Then::Ends) {
        const std::string capturing = capture->line_starting("orvcap: capturing ");
        EXPECT_NE(capturing.find("at 25 fps (PAL_B)"), std::string::npos) << capturing;
    }
    EXPECT_EQ(decoder_standard(filter), static_cast<ULONG>(KS_AnalogVideo_PAL_B));
}

INSTANTIATE_TEST_SUITE_P(HostTest, HeldForASwitch,
                         ::testing::Values(HeldCase{"OrvcapGoesOn", Then::GoesOn}, HeldCase{"OrvcapEnds", Then::Ends},
                                           HeldCase{"OrvcapStaysStopped", Then::StaysStopped}),
                         [](const auto &p) { return std::string(p.param.name); });

// ---- the program's other sources while one waits ----

// The times things happened in this program, on the real clock: the first
// try again of a source (told by its log), an error on a bus, a first buffer.
class Moments {
public:
    using Time = std::chrono::steady_clock::time_point;
    void note(Time *when)
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (*when == Time{})
            *when = std::chrono::steady_clock::now();
        changed_.notify_all();
    }
    // Waits until *when is set (false after `seconds`).
    bool wait_for(const Time *when, double seconds)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return *when != Time{}; });
    }
    Time get(const Time *when)
    {
        std::lock_guard<std::mutex> hold(lock_);
        return *when;
    }
    Time tried_again{}, refused{}, first_frame{};

private:
    std::mutex lock_;
    std::condition_variable changed_;
};

// Notes the first try again any capture source of the program logs (the
// log goes nowhere else meanwhile).
class TriesAgainWatch {
public:
    explicit TriesAgainWatch(Moments *moments) : moments_(moments)
    {
        gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_add_log_function(log, this, nullptr);
        gst_debug_set_threshold_for_name("orvsrc", GST_LEVEL_INFO);
    }
    ~TriesAgainWatch()
    {
        gst_debug_unset_threshold_for_name("orvsrc");
        gst_debug_remove_log_function_by_data(this);
        gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
    }
    TriesAgainWatch(const TriesAgainWatch &) = delete;
    TriesAgainWatch &operator=(const TriesAgainWatch &) = delete;

private:
    static void log(GstDebugCategory *category, GstDebugLevel, const gchar *, const gchar *, gint, GObject *,
                    GstDebugMessage *message, gpointer self)
    {
        const char *text = gst_debug_message_get(message);
        if (std::strcmp(gst_debug_category_get_name(category), "orvsrc") == 0 && text != nullptr &&
            std::strstr(text, "is tried again after a pause") != nullptr) {
            auto *watch = static_cast<TriesAgainWatch *>(self);
            watch->moments_->note(&watch->moments_->tried_again);
        }
    }
    Moments *moments_;
};

// Two devices; orvcap holds the first one's capture pin on NTSC_M, about to
// switch to PAL_B for its 625-line cameras (a test hook stops it there). A
// preview pipeline of this program on that device waits for the switch,
// trying its pin again after pauses (0.775 s in all), and is refused once
// they are used up, as orvcap stays where it is. While it waits another
// pipeline of this program, on the second device, is asked for its caps
// and set up: it answers at once and streams before the preview is
// refused (no lock of the program is held across the pauses).
TEST_F(SwitchTest, ASourceWaitingForASwitchHoldsUpNoOtherSourceOfItsProgram)
{
    start_host({"--devices", "2"});
    ASSERT_EQ(connect(), static_cast<DWORD>(ERROR_SUCCESS));
    const std::vector<std::string> devices = capture_filters();
    ASSERT_EQ(devices.size(), 2u);
    ks::Filter filter;
    ASSERT_EQ(filter.open(devices[0]), static_cast<DWORD>(ERROR_SUCCESS));
    set_decoder_standard(filter, KS_AnalogVideo_NTSC_M);
    Deadline deadline;
    std::unique_ptr<Child> capture;
    ASSERT_NO_FATAL_FAILURE(
        stop_orvcap_before_switch("--frames 1000000 --size 720x480 --output /dev/null", &deadline, &capture));

    Moments moments;
    TriesAgainWatch watch(&moments);
    // a pipeline of a pin of a device into a fakesink
    const auto launch = [](const char *pin, const std::string &device) {
        GstElement *pipeline = gst_parse_launch("orvsrc name=src ! fakesink", nullptr);
        if (pipeline == nullptr)
            return pipeline;
        GstElement *source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        gst_util_set_object_arg(G_OBJECT(source), "pin", pin);
        g_object_set(source, "device", device.c_str(), nullptr);
        gst_object_unref(source);
        return pipeline;
    };
    mediatest::Stopping waiting(launch("preview", devices[0]));
    ASSERT_NE(waiting.get(), nullptr);
    GstBus *bus = gst_element_get_bus(waiting.get());
    gst_bus_set_sync_handler(
        bus,
        [](GstBus *, GstMessage *message, gpointer data) {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                auto *m = static_cast<Moments *>(data);
                m->note(&m->refused);
            }
            return GST_BUS_PASS;
        },
        &moments, nullptr);
    ASSERT_NE(gst_element_set_state(waiting.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(moments.wait_for(&moments.tried_again, 10)) << "the preview did not wait for the switch";

    mediatest::Stopping other(launch("capture", devices[1]));
    ASSERT_NE(other.get(), nullptr);
    GstElement *source = gst_bin_get_by_name(GST_BIN(other.get()), "src");
    GstPad *pad = gst_element_get_static_pad(source, "src");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *, gpointer data) {
            auto *m = static_cast<Moments *>(data);
            m->note(&m->first_frame);
            return GST_PAD_PROBE_REMOVE;
        },
        &moments, nullptr);
    ASSERT_NE(gst_element_set_state(other.get(), GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
    const auto asked = std::chrono::steady_clock::now();
    GstCaps *caps = gst_pad_query_caps(pad, nullptr);
    const double answered = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_FALSE(gst_caps_is_empty(caps));
    gst_caps_unref(caps);
    gst_object_unref(pad);
    gst_object_unref(source);
    EXPECT_LT(answered, 0.25) << "the caps were answered after " << answered << " s";
    ASSERT_NE(gst_element_set_state(other.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(moments.wait_for(&moments.first_frame, 10)) << "the other device's pipeline gave no frame";
    ASSERT_TRUE(moments.wait_for(&moments.refused, 10)) << "the preview was not refused";
    const double after = std::chrono::duration<double>(moments.get(&moments.first_frame) -
                                                       moments.get(&moments.refused))
                             .count();
    EXPECT_LT(after, 0) << "the other device's first frame came " << after << " s after the preview was refused";
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
}

// ---- a capture and a preview started together ----

using Clock = std::chrono::steady_clock;

// The device's standard as it goes, asked from a thread of its own as often
// as the host answers: each answer with the time its question was sent (the
// answer tells what the device ran at that time or later).
class StandardWatch {
public:
    explicit StandardWatch(const std::string &path) : thread_([this, path] { watch(path); }) {}
    ~StandardWatch()
    {
        ending_ = true;
        thread_.join();
    }
    // Whether every answer to a question sent from `from` to `to` names one
    // standard; else the line counts they name.
    bool steady(Clock::time_point from, Clock::time_point to, std::string *ran)
    {
        std::lock_guard<std::mutex> hold(lock_);
        ULONG first = 0;
        bool one = true;
        ran->clear();
        for (const auto &[asked, standard] : seen_) {
            if (asked < from || asked > to)
                continue;
            if (first == 0 || standard != first)
                *ran += " " + std::to_string(ks::lines_of(standard));
            if (first == 0)
                first = standard;
            one = one && standard == first;
        }
        return one;
    }

private:
    void watch(const std::string &path)
    {
        ks::Filter filter;
        if (filter.open(path) != ERROR_SUCCESS)
            return;
        while (!ending_) {
            const auto asked = Clock::now();
            KSPROPERTY_VIDEODECODER_S r{};
            if (filter.get_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &r) ==
                ERROR_SUCCESS) {
                std::lock_guard<std::mutex> hold(lock_);
                seen_.emplace_back(asked, r.Value);
            }
            Sleep(1);
        }
    }
    std::mutex lock_;
    std::vector<std::pair<Clock::time_point, ULONG>> seen_;
    std::atomic<bool> ending_{false};
    std::thread thread_;
};

// What a program said, line by line, as it came, and when it said that it
// streams (none: it did not).
struct Said {
    std::string all;
    Clock::time_point streaming{};
    bool streamed() const { return streaming != Clock::time_point{}; }
};

// Reads a program's lines up to the one that says it streams (or its end).
void read_to_stream(Child &program, Said *said)
{
    for (std::string line = program.line(); !line.empty(); line = program.line()) {
        said->all += line + "\n";
        if (line.rfind("orvcap: capturing ", 0) == 0 || line.rfind(kCapsOpen, 0) == 0) {
            said->streaming = Clock::now();
            return;
        }
    }
}

// The refusals the programs give when their capture and another pin's
// stream cannot be had at once (a size that cannot share the other's raw
// frame, a standard the device keeps for the other's stream, a standard of
// the other line count than the cameras' kept for a pin that is about to
// switch it).
bool named_refusal(const std::string &said)
{
    for (const char *refusal : {"orvcap: another pin of the device is streaming at ",
                                "from element /GstPipeline:pipeline0/OrvSrc:orvsrc0: Another pin of the capture "
                                "device streams at ",
                                "from element /GstPipeline:pipeline0/OrvSrc:orvsrc0: Another pin of the capture "
                                "device is open while the device runs a ",
                                "pin came and went while it was set up; try again",
                                "orvcap: the pins open beside the capture pin came and went as it opened"})
        if (said.find(refusal) != std::string::npos)
            return true;
    return false;
}

struct Capturing {
    const char *name;
    std::string command;  // through the host
};
void PrintTo(const Capturing &c, std::ostream *out) { *out << c.name; }

class StartedTogether : public HostTest, public ::testing::WithParamInterface<Capturing> {};

// The property page left the 625-line cameras' device on NTSC_M: a capture
// that switches it to PAL_B, and another program's preview whose caps name
// nothing (which switches too when it starts alone), start together, each
// round the one a little more before the other. Each runs, or is refused
// with a refusal the README names; while a stream runs (from its word that
// it does to the capture's end) the device keeps one standard.
TEST_P(StartedTogether, NoStreamHasItsStandardChangedUnderIt)
{
    constexpr int kRounds = 8;
    start_host();
    ks::Filter filter;
    ASSERT_NO_FATAL_FAILURE(open_the_device(&filter));
    StandardWatch watch(capture_filters().at(0));
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(eventually([&] {
            return open_pins(filter, PINNAME_VIDEO_CAPTURE) == 0 && open_pins(filter, PINNAME_VIDEO_PREVIEW) == 0;
        }));
        set_decoder_standard(filter, KS_AnalogVideo_NTSC_M);
        // (the preview first by 60 ms down to 4 ms, then the capture first
        // by 4 ms up to 60 ms: gst-launch takes longer to start)
        const int lead = (round < kRounds / 2 ? 1 : -1) * (60 - (round % (kRounds / 2)) * 56 / (kRounds / 2 - 1));
        std::unique_ptr<Child> preview, capture;
        const std::function<void()> start_preview = [&] { preview = run("/bin/sh", {"-c", preview_command()}); };
        const std::function<void()> start_capture = [&] {
            capture = run("/bin/sh", {"-c", through_host(GetParam().command)});
        };
        (lead > 0 ? start_preview : start_capture)();
        Sleep(static_cast<DWORD>(std::abs(lead)));
        (lead > 0 ? start_capture : start_preview)();
        Deadline deadline;
        deadline.add(*preview);
        deadline.add(*capture);
        Said previewed, captured;
        read_to_stream(*preview, &previewed);
        read_to_stream(*capture, &captured);
        captured.all += capture->read_all();
        const int status = capture->wait();
        const auto end = Clock::now();
        preview->signal(SIGKILL);
        previewed.all += preview->read_all();
        preview->wait();
        std::string ran;
        if (previewed.streamed())
            EXPECT_TRUE(watch.steady(previewed.streaming, end, &ran))
                << "under the preview the device ran lines of" << ran << "\n" << previewed.all << captured.all;
        else
            EXPECT_TRUE(named_refusal(previewed.all)) << previewed.all;
        if (status == 0 && captured.streamed())
            EXPECT_TRUE(watch.steady(captured.streaming, end, &ran))
                << "under the capture the device ran lines of" << ran << "\n" << captured.all;
        else
            EXPECT_TRUE(named_refusal(captured.all)) << captured.all;
    }
}

INSTANTIATE_TEST_SUITE_P(
    HostTest, StartedTogether,
    ::testing::Values(Capturing{"Orvcap", std::string(ORVCAP_PROGRAM) + " --frames 2 --size 640x480 --output /dev/null"},
                      Capturing{"GStreamer", "gst-launch-1.0 -v orvsrc num-buffers=2 ! "
                                             "video/x-raw,width=640,height=480 ! fakesink"}),
    [](const auto &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace host_test
