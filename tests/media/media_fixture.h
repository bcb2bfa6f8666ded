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
// the driver then finds no read for the next frames and drops them. While
// such a thread waits in GStreamer (GLib's condition waits: a sink's
// preroll, a paused live source or task, a full appsink) it is out of the
// clock, as a thread waiting in the layer counts as blocked.
void take_part_in_clock(GstElement *pipeline);

// The calling thread takes part in the automatic clock while the object
// lives (for a thread that talks to the driver itself).
class TakePartInClock {
public:
    TakePartInClock() { KeTestJoinClock(); }
    ~TakePartInClock() { KeTestLeaveClock(); }
    TakePartInClock(const TakePartInClock &) = delete;
    TakePartInClock &operator=(const TakePartInClock &) = delete;
};

// The in-process host of the capture devices up (its start-up waits on the
// automatic clock); false with the reason.
bool start_host(std::string *error);

// A frame's time, the device's number of its picture, and whether it was
// marked as following a gap (frames the device did not give, or that its
// own clock says went by uncounted).
struct FrameMark {
    GstClockTime pts;
    guint64 offset;
    bool discont;
};

// Whether frames come at num/den frames a second, counted against the
// time the device's clock says went by: the pictures the device counted
// from the first frame after the first `settle` to the last, against the
// span of their times, within 12 per cent (29.97 against 25 is 20). (The capture source stamps frames a
// frame interval apart by the device's count, and catches up, marking the
// frame, where the device's clock says that more went by: frames that come
// slower than the rate stated span more time than their count says, as do
// fields a device that falls behind leaves out, now and then.) In the
// sanitizer builds the simulated device runs several times slower and, on a
// loaded machine, falls behind for good (fewer pictures than the rate gives,
// never more): there only pictures that come faster than the rate are
// refused, and the rate stated is left to the caps and headers checked beside
// it. Where not, *why says it.
bool at_rate(const std::vector<FrameMark> &frames, gint num, gint den, std::string *why, size_t settle = 2);
// The frames a fakesink with silent=false took, from what gst-launch-1.0 -v
// writes of them ("last-message = chain ... pts: ..., offset: ..., flags:
// ... discont"), of the fakesink of that name when one is given. (Written
// as the messages of the property's changes reach gst-launch's loop, a
// frame may be left out or named twice: a frame named again is taken once.)
std::vector<FrameMark> sink_frames(const std::string &output, const std::string &sink = "");

// Frames from a pipeline that ends in an appsink named "sink".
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
