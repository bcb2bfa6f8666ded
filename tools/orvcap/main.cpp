// orvcap: captures frames from the capture filter of the first device (the
// simulated device of sim/, plugged in with the settings an installation
// writes and with the still-image filter OrvScan above the capture driver, as
// an installation builds its stack) through the user-mode client of kernel
// streaming, and writes them to a file or standard output: a YUV4MPEG2 stream
// for the YUV formats, raw frames for RGB24. `orvcap --help` lists the
// options; every one has a default. With --host (or ORV_DEVICE_MODE=host) it
// reaches the devices through the device host instead, sharing them.
//
// Messages go to standard error, so the frames alone reach standard output.
// SIGINT, SIGTERM, SIGHUP (the terminal closed) and SIGQUIT end the capture
// after the frame in hand: the file is closed whole, the summary printed, and
// orvcap ends by that signal. A capture the device ends early (removed, no
// frame for 5 seconds, its host gone) keeps the frames written so far the
// same way, and orvcap exits with status 1; so does a file that has no room
// for more (a full disk, or the size a file may have). So does one whose VBI
// file fails: the VBI capture stops there, the video goes on.
//
// Test hooks: with ORVCAP_TEST_REMOVE_AFTER=N in the environment the
// simulated device leaves the bus once N frames are written (0: once its pin
// runs), as a device pulled out mid-capture does; with
// ORVCAP_TEST_STALL_AFTER=N it sends no frame after the N-th, as a device
// whose capture hangs; with ORVCAP_TEST_STOP_BEFORE_SWITCH set it stops
// itself (SIGSTOP) right before it switches the standard, holding the
// capture pin, so that another program can start in that moment. Only the
// tests set them.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "device.h"
#include "kernel/descriptors.h"
#include "kernel/devhost.h"
#include "kernel/user.h"
#include "options.h"
#include "output.h"
#include "vbi.h"

namespace orvcap {
namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void on_signal(int number) { g_signal = number; }

// The signals that end a capture early, and how orvcap names them.
const struct {
    int number;
    const char *name;
} kEndSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};

void catch_signals()
{
    struct sigaction a{};
    a.sa_handler = on_signal;
    sigemptyset(&a.sa_mask);
    for (const auto &s : kEndSignals)
        sigaction(s.number, &a, nullptr);
    // A reader that goes away is seen as a failed write, and so is a file
    // that reaches the size a file may have (ulimit -f), as a full disk.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

const char *signal_name(int number)
{
    for (const auto &s : kEndSignals)
        if (s.number == number)
            return s.name;
    return "a signal";
}

__attribute__((format(printf, 1, 2))) void say(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::fprintf(stderr, "%s: ", kProgram);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

// "1 frame", "2 frames".
std::string frames_text(unsigned long n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); }

// The frame count at which a test hook acts on the device (0: before the
// first frame); ULONG_MAX: never.
unsigned long test_hook(const char *name)
{
    const char *n = std::getenv(name);
    return n != nullptr ? std::strtoul(n, nullptr, 10) : ULONG_MAX;
}

// The device host's process while orvcap captures through it (0: in process).
DWORD g_host = 0;

// The devices: through the device host when asked (the option or
// ORV_DEVICE_MODE=host), else the simulated device in this process.
bool reach(const Options &o, SimulatedDevice *sim)
{
    const ULONG mode = o.host ? DEVICE_MODE_HOST : DeviceModeFromEnvironment(DEVICE_MODE_IN_PROCESS);
    if (mode == DEVICE_MODE_UNKNOWN) {
        say("ORV_DEVICE_MODE takes host or in-process");
        return false;
    }
    if (mode == DEVICE_MODE_IN_PROCESS)
        return sim->plug(o);
    DEVICE_HOST_OPTIONS h{};
    h.ProgramName = kProgram;
    h.StartHost = TRUE;
    if (DeviceHostConnect(&h) == ERROR_SUCCESS) {
        g_host = DeviceHostProcessId();
        return true;
    }
    char why[512];
    DeviceHostMessage(why, sizeof why);
    say("cannot reach the device host: %s", why);
    return false;
}

int list(const Options &o)
{
    SimulatedDevice sim;
    if (!reach(o, &sim))
        return 1;
    std::vector<std::string> waited;
    const std::vector<std::string> devices = capture_devices_or_wait(&waited);
    // nothing listed is said, never an empty list
    if (devices.empty()) {
        say_no_device("", waited);
        return 1;
    }
    int status = 0;
    for (const std::string &path : devices) {
        std::printf("%s\n", path.c_str());
        CaptureDevice dev;
        std::vector<VideoInput> inputs;
        ULONG standards = 0, now = 0;
        if (!dev.open(path)) {
            status = 1;
            continue;
        }
        if (dev.inputs(&inputs)) {
            std::printf("  inputs:");
            for (const VideoInput &in : inputs)
                std::printf("%s %lu %s%s", &in == &inputs.front() ? "" : ",", static_cast<unsigned long>(in.index),
                            input_name(in.type).c_str(), in.selected ? " (selected)" : "");
            std::printf("\n");
        }
        if (dev.standards(&standards) && dev.standard(&now)) {
            const Standard *current = standard_of(now);
            std::printf("  standards: %s (now %s)\n", standard_names(standards, " ").c_str(),
                        current != nullptr ? current->name : "none");
        }
    }
    return status;
}

// ---- the capture ----

struct Tally {
    unsigned long written = 0;
    unsigned long dropped = 0;       // the driver's count
    unsigned long short_frames = 0;  // frames of the wrong size, left out
    int error = 0;                   // errno of a failed write
    DWORD failure = 0;               // how the device failed a frame
    unsigned long lost() const { return dropped + short_frames; }
};

std::string device_failure(DWORD error)
{
    if (device_gone(error))
        return "the device was removed";
    if (error == ERROR_TIMEOUT)
        return "no frame came from the device for 5 seconds";
    return "the device failed a frame (error " + std::to_string(error) + ")";
}

enum class End { Done, Signal, ReaderGone, DeviceGone, HostGone, WriteFailed };

// The device host that orvcap captured through has ended (its frames stay
// good, as with Ctrl-C).
bool host_gone() { return g_host != 0 && DeviceHostProcessId() != g_host; }

// One line on a terminal, rewritten a few times a second.
class Progress {
public:
    explicit Progress(unsigned long total) : total_(total), shown_(isatty(STDERR_FILENO) != 0) {}
    void frame(const Tally &t)
    {
        const DWORD now = GetTickCount();
        if (t.written == 1)
            first_ = now;
        if (!shown_ || (now - last_ < 250 && t.written != total_))
            return;
        last_ = now;
        const double rate = now > first_ ? (t.written - 1) * 1000.0 / (now - first_) : 0.0;
        std::fprintf(stderr, "\r%s: %lu/%lu frames, %.2f fps, %lu dropped ", kProgram, t.written, total_, rate,
                     t.lost());
    }
    void end() const
    {
        if (shown_ && first_ != 0)
            std::fputc('\n', stderr);
    }

private:
    unsigned long total_;
    bool shown_;
    DWORD first_ = 0, last_ = 0;
};

// Takes frames from the running pin until `frames` are written; `written`
// is called after each.
End capture(ks::Pin &pin, ULONG image, unsigned long frames, FrameWriter &writer,
            const std::function<void(unsigned long)> &written, Tally *t)
{
    Progress progress(frames);
    End end = End::Done;
    while (end == End::Done && t->written < frames && g_signal == 0) {
        ks::Frame *done = nullptr;
        const DWORD waited = pin.wait(&done, 5000);
        if (waited != ERROR_SUCCESS || done->error != ERROR_SUCCESS) {
            t->failure = waited != ERROR_SUCCESS ? waited : done->error;
            end = g_signal != 0 ? End::Signal : host_gone() ? End::HostGone : End::DeviceGone;
            break;
        }
        t->dropped = static_cast<unsigned long>(done->frame_info.DropCount);
        if (done->data_used != image) {
            ++t->short_frames;
        } else if (!writer.write(done->data.data(), done->data_used)) {
            t->error = errno;
            end = t->error == EPIPE ? End::ReaderGone : End::WriteFailed;
            break;
        } else {
            ++t->written;
            progress.frame(*t);
            written(t->written);
        }
        const DWORD submitted = t->written < frames ? pin.submit(done) : ERROR_SUCCESS;
        if (submitted != ERROR_SUCCESS) {
            t->failure = submitted;
            end = host_gone() ? End::HostGone : End::DeviceGone;
        }
    }
    progress.end();
    if (end == End::Done && g_signal != 0)
        end = End::Signal;
    pin.close_pin();
    return end;
}

// The standard to switch the device to (nullptr: the one it runs): the one
// asked for; else the one of the camera's signal, unless the device runs a
// standard of that line count already (one another program or the user
// chose, and kept; also when the decoder locks on no signal). Frames come
// at the signal's rate whatever the standard (ks/standards.h). A device in
// this process starts with the standard the capture asks for (or its size:
// PAL_B for the heights 576, 288 and 144), its cameras sending that
// standard's lines.
const Standard *standard_to_choose(const Options &o, const CaptureDevice &dev)
{
    if (o.standard != nullptr)
        return o.standard;
    ULONG bit = 0;
    if (!dev.standard(&bit))
        return nullptr;
    const ULONG wanted = ks::standard_for_signal(bit, dev.signal_lines());
    return wanted != bit ? standard_of(wanted) : nullptr;
}

// A standard of the other line count than the camera's signal gives the
// signal's frames at the signal's rate, not at its own: refused.
bool takes_signal(const Standard &standard, const CaptureDevice &dev)
{
    const unsigned signal = dev.signal_lines();
    if (signal == 0 || signal == standard.lines)
        return true;
    say("the camera sends %u-line video, whose frames come at %s frames a second whatever the standard: %s (%u "
        "lines) would give them at that rate; take a %u-line standard (--standard %s), or leave the standard to "
        "orvcap",
        signal, signal == 525 ? "29.97" : "25", standard.name, standard.lines, signal,
        signal == 525 ? "NTSC_M" : "PAL_B");
    return false;
}

// Through the device host the cameras send the lines they send, whatever
// the standard: 525-line video fills only five sixths of the rows of a
// 625-line size, and no standard fills the rest. Refused before anything
// changes, with the one thing that helps. (The program's own device is
// plugged in with cameras of the standard asked for.)
bool signal_fills(const Options &o, const CaptureDevice &dev)
{
    const unsigned signal = g_host != 0 ? dev.signal_lines() : 0;
    const ULONG standard = ks::standard_of_lines(signal);
    if (standard == 0 || ks::fills(standard, o.height))
        return true;
    const long rows = o.height, filled = ks::rows_filled(standard, o.height);
    say("the camera sends %u-line video, which fills %ld of the %ld rows of %ldx%ld (a size of the 625-line "
        "standards) whatever the standard and leaves the rest black; take a size at most %ld rows high",
        signal, filled, rows, static_cast<long>(o.width), rows, filled);
    return false;
}

// A 525-line standard leaves a sixth of the rows of a 625-line size black:
// such a capture is refused rather than made.
bool fills(const Standard &standard, const Options &o)
{
    if (ks::fills(standard.bit, o.height))
        return true;
    const long rows = o.height, filled = ks::rows_filled(standard.bit, o.height);
    say("%ldx%ld is a size of the 625-line standards: %s (525 lines) fills %ld of its %ld rows and leaves the rest "
        "black; take a 625-line standard (--standard PAL_B) or a size at most %ld rows high",
        static_cast<long>(o.width), rows, standard.name, filled, rows, filled);
    return false;
}

// A size not given is one the cameras' line count fills: 720x480 from
// 525-line cameras (whose video fills 480 of 576 rows), else 720x576.
// Through the device host the cameras are the input's as its decoder sees
// them (without a signal: the standard named, else the device's); the
// program's own device has cameras of the standard named (parse).
void size_from_cameras(Options *o, const CaptureDevice &dev)
{
    if (o->size_given || g_host == 0)
        return;
    unsigned lines = dev.signal_lines();
    ULONG bit = 0;
    if (lines == 0)
        lines = o->standard != nullptr ? o->standard->lines : dev.standard(&bit) ? ks::lines_of(bit) : 625;
    o->height = lines == 525 ? 480 : 576;
}

// Beside another pin's stream the device's standard stays: whether the
// capture can take it (the one asked for, and one that fills the size), and
// if not, what to do.
bool beside_another_stream(const Options &o, const CaptureDevice &dev)
{
    ULONG bit = 0;
    const Standard *now = dev.standard(&bit) ? standard_of(bit) : nullptr;
    if (now == nullptr || ((o.standard == nullptr || o.standard->bit == now->bit) && ks::fills(now->bit, o.height)))
        return true;
    dev.say_standard_kept();
    return false;
}

// Puts back the device's input and standard that were chosen for a capture
// that is then refused, whatever refuses it, while the capture still holds
// its pin (stopped first when it was started): no other program's pin opens
// in between, which would keep the device as the capture left it.
class ChoiceUndo {
public:
    ChoiceUndo(const CaptureDevice &dev, const ks::Pin &pin) : dev_(dev), pin_(pin), was_(dev.current_choice()) {}
    ~ChoiceUndo()
    {
        if (!armed_)
            return;
        KSSTATE state = KSSTATE_STOP;
        if (pin_.state(&state) == ERROR_SUCCESS && state != KSSTATE_STOP)
            pin_.set_state(KSSTATE_STOP);
        dev_.restore(was_);
    }
    ChoiceUndo(const ChoiceUndo &) = delete;
    ChoiceUndo &operator=(const ChoiceUndo &) = delete;
    // The capture runs: what it chose stays.
    void keep() { armed_ = false; }

private:
    const CaptureDevice &dev_;
    const ks::Pin &pin_;
    bool armed_ = true;
    CaptureDevice::Choice was_;
};

int run(Options o)
{
    if (o.list)
        return list(o);
    Output out;
    if (!out.open(o.output_name()))
        return 1;
    SimulatedDevice sim;
    CaptureDevice dev;
    if (!reach(o, &sim) || !dev.open(o.device))
        return 1;
    size_from_cameras(&o, dev);
    // Nothing about the device changes before orvcap holds the capture pin,
    // opened with the device as it is: while another program captures, or
    // another pin of the device streams at a size the capture pin cannot
    // share, that open says who or why. (The buffers outlive the pin:
    // closing it gives them back.)
    // What the cameras cannot give is said before anything another pin
    // does: a stream beside it is not why such a capture fails. (With
    // --input, the chosen input's camera is asked once it is chosen.)
    std::vector<ks::Frame> buffers;
    ks::Pin pin;
    if ((o.input < 0 && !signal_fills(o, dev)) || !dev.hold_pin(o.format, o.width, o.height, &pin))
        return 1;
    // Held, the pin gets the input and then the standard (that of the
    // chosen input's signal), and the format that follows from them; a
    // capture refused after either changed (the pin refused the format,
    // the raw frame of a few sizes following the standard; a size the
    // standard kept does not fill; the VBI pin) puts both back before the
    // pin is let go.
    ChoiceUndo undo(dev, pin);
    if (o.input >= 0 && !dev.choose(o.input, nullptr))
        return 1;
    size_from_cameras(&o, dev);
    // What the input's camera cannot give is refused first: nothing else
    // would help.
    if (!signal_fills(o, dev) || (o.standard != nullptr && !takes_signal(*o.standard, dev)))
        return 1;
    // While the preview pin of the device streams, the device keeps that
    // stream's standard (its frames come at that standard's rate): a capture
    // takes it, or waits until that stream has ended.
    const bool beside = dev.preview_pin_open();
    if (beside && !beside_another_stream(o, dev))
        return 1;
    const Standard *chosen = beside ? nullptr : standard_to_choose(o, dev);
    if (chosen != nullptr && !fills(*chosen, o))
        return 1;
    if (chosen != nullptr && std::getenv("ORVCAP_TEST_STOP_BEFORE_SWITCH") != nullptr) {
        say("stopping before the switch to %s", chosen->name);
        raise(SIGSTOP);
    }
    if (chosen != nullptr && !dev.choose(-1, chosen))
        return 1;
    std::vector<UCHAR> format;
    ULONG image = 0;
    if (!dev.negotiate(o.format, o.width, o.height, &format, &image) || !dev.set_pin_format(pin, format))
        return 1;
    ULONG bit = 0;
    const Standard *standard = dev.standard(&bit) ? standard_of(bit) : nullptr;
    if (standard == nullptr)
        standard = &o.initial_standard();
    // (the standard the device runs now: the one kept, when none was chosen)
    if (!fills(*standard, o))
        return 1;

    const std::string what = std::to_string(o.width) + "x" + std::to_string(o.height) + " " + o.format + " at " +
                             (standard->lines == 525 ? "29.97" : "25") + " fps (" + standard->name + ")";
    FrameWriter writer(out.file(), wanted_of(o.format).fourcc, o.width, o.height);
    if (!writer.begin(standard->lines)) {
        say("cannot write %s: %s", out.name().c_str(), std::strerror(errno));
        return 1;
    }
    buffers.assign(4, ks::Frame(image));
    if (!dev.start_pin(&pin, &buffers))
        return 1;
    VbiRecorder vbi;
    if (!o.vbi.empty() && !vbi.start(dev.filter(), standard->lines, o.vbi))
        return 1;
    undo.keep();
    say("capturing %s of %s to %s; Ctrl-C ends it early", frames_text(o.frames).c_str(), what.c_str(),
        out.name().c_str());
    Tally t;
    const unsigned long remove_after = test_hook("ORVCAP_TEST_REMOVE_AFTER");
    const unsigned long stall_after = test_hook("ORVCAP_TEST_STALL_AFTER");
    const auto hooks = [&](unsigned long n) {
        if (n == remove_after)
            sim.remove();
        if (n == stall_after)
            sim.stall();
    };
    hooks(0);
    // (a VBI file that fails says so and stops; the video goes on)
    const End end = capture(pin, image, o.frames, writer, [&](unsigned long n) {
        hooks(n);
        vbi.drain();
    }, &t);
    const std::string dropped = t.lost() != 0 ? ", " + std::to_string(t.lost()) + " dropped" : "";
    switch (end) {
    case End::DeviceGone:
        say("%s %s", device_failure(t.failure).c_str(),
            t.written != 0 ? ("after " + frames_text(t.written)).c_str() : "before the first frame");
        break;
    case End::HostGone:
        say("the device host (orvd, process %lu) ended after %s", static_cast<unsigned long>(g_host),
            frames_text(t.written).c_str());
        break;
    case End::WriteFailed:
        say("cannot write %s: %s", out.name().c_str(), std::strerror(t.error));
        // A file that has no room for more (a full disk, or the size a file
        // may have) keeps the frames that reached it whole.
        if ((t.error != ENOSPC && t.error != EFBIG) || (t.written != 0 && !out.cut(writer.whole_bytes())))
            return 1;
        break;
    case End::ReaderGone:
        say("the reader closed %s", out.name().c_str());
        break;
    case End::Signal:
        say("stopped by %s", signal_name(g_signal));
        break;
    case End::Done:
        break;
    }
    if (t.written == 0) {
        say("no frame captured; %s %s", out.name().c_str(), out.left());
        return 1;
    }
    const bool vbi_kept = vbi.finish();
    if (end != End::ReaderGone && !out.finish())
        return 1;
    say("wrote %s of %s to %s%s", frames_text(t.written).c_str(), what.c_str(), out.name().c_str(), dropped.c_str());
    // the capture did not finish (or its VBI file failed): the frames so far
    // are kept all the same
    return end == End::HostGone || end == End::DeviceGone || end == End::WriteFailed || !vbi_kept ? 1 : 0;
}

}  // namespace
}  // namespace orvcap

int main(int argc, char **argv)
{
    const unsigned closed = orvfd::open_standard_descriptors();
    orvcap::Options o;
    switch (orvcap::parse(argc, argv, &o)) {
    case orvcap::Parsed::Help:
        return 0;
    case orvcap::Parsed::Bad:
        return 2;
    case orvcap::Parsed::Run:
        break;
    }
    if (!o.list && o.output == "-" && (closed & (1u << STDOUT_FILENO)) != 0) {
        orvcap::say("standard output is closed, so the capture has nowhere to go: give a file (--output FILE) or "
                    "open standard output on a pipe");
        return 1;
    }
    orvcap::catch_signals();
    const int status = orvcap::run(o);
    // Ended by a signal: the shell learns it as from any program it stops.
    if (orvcap::g_signal != 0) {
        // (a quit that was handled leaves no core behind: the capture ended
        // as asked)
        if (orvcap::g_signal == SIGQUIT) {
            const rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);
        }
        std::signal(orvcap::g_signal, SIG_DFL);
        std::raise(orvcap::g_signal);
    }
    return status;
}
