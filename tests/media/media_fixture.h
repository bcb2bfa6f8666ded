// What the media layer's tests share: GStreamer with a private registry for
// the test program, the virtual clock while frames flow, pulling frames out
// of a pipeline, and the capture device's formats as the driver states them.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "kernel/ke.h"
#include "kernel/user.h"
#include "ks/client.h"

namespace mediatest {

// GStreamer for this test program: a registry of its own in a new
// temporary folder, the build's plugin folder on the plugin path and, of the
// system's plugins, only those named (every one with `all_system`). The
// same settings go into the environment, for the programs a test starts.
void init_gstreamer(std::initializer_list<const char *> system_plugins, bool all_system = false);
// The test program's temporary folder (made by init_gstreamer).
const std::string &temp_dir();

// The automatic virtual clock: time jumps to the next deadline whenever the
// driver's threads wait, so frames cost no real time. A helper thread takes
// part in the clock and only ever waits, so that waits of threads that do not
// take part (GStreamer's) run too; the calling thread leaves the clock.
class AutoClock {
public:
    AutoClock();
    ~AutoClock();
    AutoClock(const AutoClock &) = delete;
    AutoClock &operator=(const AutoClock &) = delete;

private:
    HANDLE stop_ = nullptr;
    HANDLE keeper_ = nullptr;
};

// The streaming threads of the pipeline take part in the automatic clock
// while they run (from GStreamer's stream-status messages, so the bus's
// sync handler is taken). Else time moves on whenever the driver's threads
// wait while a streaming thread is still busy with a frame, and under load
// the driver then finds no read for the next frames and drops them.
//
// A thread that takes part through the fixture (a streaming thread, or one
// in a TakePartInClock) is out of the clock while it waits in GStreamer, as
// a thread waiting in the layer counts as blocked: in GLib's condition waits
// (a sink's preroll, a paused live source or task, a full appsink). One in a
// TakePartInClock (a stop) is out of it too while it is held at a GLib lock
// another thread has (a pad's stream lock, an element's state or object
// lock): else a stop that waits for a streaming thread's stream lock while
// that thread sleeps on the clock (the driver's start of a capture) stops
// the clock for both, and the test hangs.
void take_part_in_clock(GstElement *pipeline);

// The calling thread takes part in the automatic clock while the object
// lives (for a thread that talks to the driver itself, or stops a pipeline).
class TakePartInClock {
public:
    TakePartInClock();
    ~TakePartInClock();
    TakePartInClock(const TakePartInClock &) = delete;
    TakePartInClock &operator=(const TakePartInClock &) = delete;
};

// A pipeline (or element) of the test's, set to NULL and let go when the
// object goes: on every path out of a case, the way out of a failed ASSERT
// too. The stop takes part in the clock (time does not jump to another
// stream's frame time-out while the stop holds the device), and it cannot
// hang on it: held at a streaming thread's lock, it is out of the clock.
class Stopping {
public:
    explicit Stopping(GstElement *element) : element_(element) {}
    ~Stopping() { stop(); }
    Stopping(const Stopping &) = delete;
    Stopping &operator=(const Stopping &) = delete;
    GstElement *get() const { return element_; }
    // Sets it to NULL now and lets it go (once); what the change returned.
    GstStateChangeReturn stop();

private:
    GstElement *element_;
};

// The opens of a kernel-streaming pin this program asked for so far, whatever
// came of them (those the device host carries out too): a program's pin
// open is a CreateFile of the pin's name under its filter's, which the
// fixture counts on its way.
unsigned long pin_opens();

// The in-process host of the capture devices up (its start-up waits on the
// automatic clock); false with the reason.
bool start_host(std::string *error);

// A frame's time, the device's number of its picture, whether it was
// marked as following a gap (frames the device did not give, or that its
// own clock says went by uncounted), and when it reached its sink by the
// platform's clock (NONE when that was not timed): the device's clock in a
// program of its own (the virtual one in a test that runs on it), the
// machine's beside a device host.
//
// On the automatic clock a frame reaches its sink at the time the device
// made it when its streaming thread waited on the clock for it (time stands
// still while the thread runs). A frame the thread took up after a wait
// outside the clock during which time went on (a sink holding the first
// frame until the pipeline plays: the device goes on filling the reads
// queued on the pin) may have lain in the driver since any time of that
// wait; its arrival is not in step with the device.
struct FrameMark {
    GstClockTime pts;
    guint64 offset;
    bool discont;
    GstClockTime came = GST_CLOCK_TIME_NONE;
    bool in_step = false;  // `came` is when the device made it (on the real clock: every arrival)
};

// Times each frame as it reaches a sink of the pipeline (every sink's, as
// its streaming thread hands it over), for mark_of. Before the pipeline plays.
void time_arrivals(GstElement *pipeline);
// A frame's mark, its arrival time where time_arrivals timed it.
FrameMark mark_of(GstBuffer *buffer);

// Whether frames come at num/den frames a second: the pictures the device
// counted between the first and the last frame from the first `settle` on
// whose arrivals are in step with the device, against the time that went by
// between those arrivals, within 12 per cent (29.97 against 25 is 20): a rate
// stated above or below the one frames come at fails, whatever their times
// say (the capture source stamps frames an interval of the stated rate apart
// by the device's count). It takes at least 8 such frames: the device hands
// its frames over at ticks a little shorter than a frame, so n pictures may
// span n + 1 ticks, which from 7 pictures on is within the 12 per cent (a
// stream's start may leave as many frames out of step as the source queues
// reads on the pin, 4). The frames are to be timed on a clock the simulated
// device keeps: the automatic clock (time stands still while its threads
// work), or the machine's in a build that runs it at full speed. Where not,
// *why says it.
bool at_rate(const std::vector<FrameMark> &frames, gint num, gint den, std::string *why, size_t settle = 2);
// Whether no more pictures come than num/den frames a second gives, counted
// as at_rate counts them (within the same 12 per cent): a rate stated below
// the one frames come at fails. For frames timed on a clock the simulated
// device may fall behind: the machine's in a sanitizer build, whose device
// runs several times slower and, on a loaded machine, gives fewer pictures
// than its standard's rate for good (never more), so that too few pictures
// there tell nothing of the rate.
bool at_most_rate(const std::vector<FrameMark> &frames, gint num, gint den, std::string *why, size_t settle = 2);

// Frames from a pipeline that ends in an appsink named "sink" (or several
// appsinks, by name), each timed as it reached its sink.
struct Pulled {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<FrameMark> marks;  // each frame's
    std::string caps;   // the sink's caps
    std::string error;  // the first error on the bus, when the pipeline failed
    GQuark domain = 0;
    gint code = 0;
};
// Runs the pipeline until `count` frames came (or an error, or `seconds` of
// real time as a safety net) and sets it back to NULL.
Pulled pull(const std::string &launch, size_t count, double seconds = 30);
// The same until `count` frames came to each of the appsinks named; what
// each took, in the order of the names.
std::vector<Pulled> pull_each(const std::string &launch, const std::vector<std::string> &sinks, size_t count,
                              double seconds = 30);

// A capture pin's format and size as the driver's range states it.
struct Offer {
    std::string format;  // GStreamer's name
    int width;
    int height;
    unsigned long standards;  // the range's KS_AnalogVideo_ bits
};
// The capture pin (or the pin of another category) of the first capture
// device, with the kernel-streaming client: the filter opened, the pin's id
// and what it says of itself.
bool open_capture_pin(ks::Filter *filter, ULONG *pin, ks::PinInfo *info,
                      const GUID &category = PINNAME_VIDEO_CAPTURE);
// The video ranges of that pin.
std::vector<Offer> capture_pin_offers(const GUID &category = PINNAME_VIDEO_CAPTURE);

// An AVI file of one RIFF list read back whole: what its header says, what
// its index holds, and what a decoder reads of it.
struct AviCheck {
    long header_frames = -1;  // the main header's total frames
    long indexed_frames = 0;  // video entries of the index (each a whole chunk of the movie list)
    long decoded_frames = -1; // what ffprobe decodes of the video stream
    std::vector<uint32_t> video_flags;  // each video entry's flags
    std::vector<uint64_t> video_ends;   // and where its chunk ends in the file
    std::string faults;       // every disagreement found ("" when none)
};
// Reads the file's lists and index: the RIFF list and the movie list end where
// their sizes say, the index follows the movie list and ends the file, every
// entry names a whole chunk of the movie list with its id and size, the
// stream headers' lengths and the extended header's frames are the main
// header's, and ffprobe decodes that many frames without an error.
AviCheck check_avi(const std::string &path);

// Runs a shell command with this program's GStreamer settings (and, in a
// sanitizer build, the sanitizer's runtime preloaded so that the system's
// GStreamer tools can load the layer's plugin); its exit status, and what it
// wrote to standard output and error in *output.
int run(const std::string &command, std::string *output);
// The environment settings that let a program of the system (GStreamer's
// tools) load the layer's plugin: in a sanitizer build the sanitizer's
// runtime preloaded and its leak check off ("LD_PRELOAD=... ASAN_OPTIONS=..."),
// else nothing.
std::string sanitizer_environment();

}  // namespace mediatest
