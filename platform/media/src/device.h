// The device object: one capture filter reached through the kernel-streaming
// client, with its video pins and their formats as GStreamer caps. The
// capture source element, the device provider and the capture filter of the
// system device enumerator all stand on it.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"
#include "ks/client.h"

namespace media {

enum class PinKind { Capture, Still, Preview };
const char *pin_kind_name(PinKind kind);  // "capture", "still", "preview"

struct VideoPin {
    ULONG id = 0;
    PinKind kind = PinKind::Capture;
    std::string name;                        // as the proxy names it: "Capture", "Still", "Preview"
    std::vector<KS_DATARANGE_VIDEO> ranges;  // the video ranges, in the driver's order
};

// The frame rate of a line count's standards (30000/1001 for 525, 25/1
// for 625).
std::pair<gint, gint> rate_of_lines(unsigned lines);

// The first structure of caps, fixed (the caps are taken): its format, size
// and line count (0: no rate, or one of neither line count).
struct Fixed {
    std::string format;
    gint width = 0, height = 0;
    unsigned lines = 0;
};
Fixed fixed_of(GstCaps *caps);

// Whether every structure of caps has one fixed size, the same (then that
// size); false for empty or any caps.
bool one_size(const GstCaps *caps, gint *width, gint *height);

// Why a format was not given: the reason, for the user.
struct Refusal {
    DWORD error = ERROR_SUCCESS;
    std::string reason;
};

// A pin of a device open now, and what holds it.
struct OpenPin {
    ULONG id = 0;
    PinKind kind = PinKind::Capture;
    LONG width = 0, height = 0;  // its picture size (0: not known)
    std::string holder;          // "orvcap (process 12)"; empty: this program
};

// What a caps answer and a refusal are made of, read once: the standard and
// the pins open. A refusal says the state it was refused in.
struct DeviceState {
    ULONG standard = 0;
    unsigned signal = 0;  // the cameras' line count, when they do not follow the standard (0: they do, or unknown)
    std::vector<OpenPin> open;
    // Another capture or preview pin than `pin` is open: the device keeps
    // its standard for that stream. (An open still pin keeps none: it takes
    // the standard a video stream runs; but it keeps its raw frame.)
    bool stream_beside(const VideoPin &pin) const;
    // Another pin than `pin` is open.
    bool pins_beside(const VideoPin &pin) const;
    // The pin is open (its one instance taken).
    bool holds(const VideoPin &pin) const;
    // The sizes of the pins open beside `pin` are known (a pin this
    // program opened otherwise than as a stream of this layer may have one
    // the device does not tell).
    bool sizes_known(const VideoPin &pin) const;
};

class Device {
public:
    // The interface paths of the capture devices present, in order (the
    // in-process host comes up the first time). Empty with the reason when
    // none can be there.
    static std::vector<std::string> present(std::string *error);
    // Opens the device of a path (empty: the first one present; a path may
    // also be given by its name: see name_in_path). NULL with the reason
    // when it cannot be opened or has no capture pin.
    static std::shared_ptr<Device> open(const std::string &path, std::string *error);
    // A device's path without the "\\?\" prefix and the reference after its
    // class, in lower case ("usb#vid_f0a5&pid_7700#1#{65e8773d-...}"): a name
    // with no backslash, which survives a shell inside double quotes.
    static std::string name_in_path(const std::string &path);
    // The friendly name of the device at a path (its description when it has
    // none), without opening it.
    static std::string name_of(const std::string &path);

    const std::string &path() const { return path_; }
    const std::string &name() const { return name_; }
    const std::vector<VideoPin> &pins() const { return pins_; }
    const VideoPin *pin(PinKind kind) const;
    const ks::Filter &filter() const { return filter_; }

    // The caps of a pin: a structure for each range in the driver's order,
    // at the frame rates its frames can come at, the one a capture that
    // names none takes first (ks/standards.h: the device's standard where
    // its line count is the signal's, else the signal's); a size 576, 288 or
    // 144 rows high at 25/1 alone. While another pin of the device is open,
    // only the sizes that share its raw frame (the still picture is the
    // streaming pin's own frame, so an open still pin counts too), beside a
    // stream at the rate of the standard the device keeps for it
    // (`beside_streams` false leaves that out: what the pin gives once
    // nothing else is open). The still pin's frames come when asked (0/1).
    GstCaps *caps(const VideoPin &pin, bool beside_streams = true);
    // The pins of the device open now and the standard, read in one step:
    // through the device host every program's pins as the host keeps them
    // (no pin is opened to find them out), in this program its own.
    DeviceState state() const;
    // Why caps asked for find nothing the pin gives now, for the user, with
    // the error's domain and code; made of the state read once, the first
    // true cause first (what the cameras cannot give before what another
    // stream keeps). `again` is set when the refusal may pass, to try
    // again: the pin gives them now (what runs beside it changed since they
    // were asked; nothing is said), or a pin beside is held for a switch
    // (switch_awaited; what is said is the refusal once the tries are
    // used up).
    std::string why_not_offered(const VideoPin &pin, const GstCaps *asked, GQuark *domain, gint *code,
                                bool *again);
    // The decoder's standard now (KS_AnalogVideo_ bits), 0 when unknown.
    ULONG standard() const;
    // The data format for fixed caps at the device's standard now: the
    // range of their format and size and the driver's data intersection.
    // *switch_to gets the standard their frame rate asks for when its line
    // count is not the device's (0: none; the caller switches while it holds
    // the pin, and asks for the format again).
    bool format_for(const VideoPin &pin, const GstCaps *fixed, std::vector<UCHAR> *format, Refusal *why,
                    ULONG *switch_to = nullptr);
    // Why a switch to `standard` cannot give the caps' rate (the camera's
    // signal has the other line count, and nothing makes it follow), for the
    // user; empty when it can.
    std::string signal_refuses(ULONG standard) const;
    // Switches the decoder to a standard: ERROR_SUCCESS, or why not
    // (ERROR_BUSY: through the device host, another program's capture or
    // preview pin of the device is open, and the device keeps its standard).
    DWORD switch_standard(ULONG standard);
    // Puts the decoder back on a standard it ran before a switch whose pin
    // then did not open (0: leaves it as it is).
    void restore_standard(ULONG standard);
    // The set-up of a pin of this program is done at the standard it streams
    // at.
    void settled() const;
    // Every instance of the pin is open (another capture, of this program or
    // another one through the device host, has it).
    bool pin_in_use(const VideoPin &pin) const;
    // Why a pin did not open (or take a format) of a size with ERROR_BUSY,
    // for the user: who holds the pin, or what holds the raw frame and the
    // sizes the pin takes beside it, as the device is now. `again` is set
    // when the refusal may pass: the pin is free and the size shares the raw
    // frame of the pins open now (they changed since the try; nothing is
    // said), or a pin beside is held for a switch (switch_awaited; what is
    // said is the refusal once the tries are used up). `held`: the pin is
    // this program's, refused another format.
    std::string busy_reason(const VideoPin &pin, LONG width, LONG height, bool held, bool *again);
    // Why caps whose rate asks for another standard are refused beside
    // another pin's stream, for the user, in the state `st`.
    std::string kept_rate_reason(const VideoPin &pin, const DeviceState &st);
    // Test hook: with ORV_TEST_STOP_BEFORE_REFUSAL=words in the environment
    // the program stops itself (SIGSTOP) once it has read the state a
    // refusal is made of, before it says it; with =look, before it reads
    // that state (a caps negotiation failed): a test changes what runs
    // beside it meanwhile.
    static void stop_before_refusal(const char *when = "words");
    // The line count the device is about to be switched to by the program
    // of a video pin open beside `pin` in `st` (0: none): one holds its pin
    // to switch while the device runs a standard that pin cannot stream
    // at, of the other line count than the camera's, or (the camera's
    // line count not known: a camera the decoder does not lock on, or
    // cameras that follow the standard) a 525-line standard under a pin
    // open at a size of the 625-line standards. That program switches, or
    // lets its pin go, in a moment: what its pin keeps from `pin`
    // meanwhile is tried again.
    static unsigned switch_awaited(const VideoPin &pin, const DeviceState &st);
    // The range of a media type's format and size on the pin, or NULL.
    const KS_DATARANGE_VIDEO *range_of(const VideoPin &pin, const GUID &subtype, LONG width, LONG height) const;
    // The device's video pins share one raw frame (orvmini/raw_frame.h):
    // what makes a size's raw frame on this device, and the key of a size's
    // at a line count (two sizes share a raw frame when their keys are
    // equal).
    struct RawFrames {
        ULONG output = 0;        // "Video Output Configuration"
        BOOLEAN high_speed = 1;  // the device offers more than the small picture of a full-speed bus
        ULONG key(LONG width, LONG height, unsigned lines) const;
    };
    RawFrames raw_frames(const VideoPin &pin) const;

    // Held while a pin of this program is set up (each try of it: its
    // format chosen, the standard switched, the pin opened; not the pauses
    // before a try again) and while the caps beside another stream are
    // found: no other pin of the program sees a pin half set up, opened at
    // a standard it is about to leave.
    static std::recursive_mutex &setup_lock();

private:
    Device() = default;
    DWORD set_standard(ULONG standard);
    enum class Offer {
        Now,    // what the pin gives now (beside another stream: what it shares)
        Alone,  // what it gives once no other stream runs
        Every,  // each size at the rates of both line counts
    };
    GstCaps *range_caps(const VideoPin &pin, Offer offer, const DeviceState &st);
    // The line counts whose rates the pin gives in `st` (the first taken
    // first): the standard kept beside another stream, else what the
    // standard and the cameras give.
    std::vector<unsigned> offered_lines(const VideoPin &pin, Offer offer, const DeviceState &st) const;
    // Whether a size of the pin shares, at a line count, the raw frame of
    // every other pin open in `st` (the driver opens only such a pin).
    bool shares(const VideoPin &pin, const RawFrames &raw, const DeviceState &st, LONG width, LONG height,
                unsigned lines) const;
    // The sizes of the pin that share the open pins' raw frame in `st`, in
    // the pin's order, at the line count a refusal names (whether or not
    // that line count's standard fills them).
    std::vector<std::pair<LONG, LONG>> shareable(const VideoPin &pin, const DeviceState &st);
    // The line count of the rate the pin gives beside the pins open in
    // `st` (0 for the still pin: its frames come as the button is pressed).
    unsigned beside_lines(const VideoPin &pin, const DeviceState &st) const;
    // The picture format of the video stream the device runs, as it hands
    // its pictures over to the still-image filter; false without one.
    bool handed_over_size(LONG *width, LONG *height) const;
    // "the Preview pin gives 320x240, 640x480 at 30000/1001 beside it".
    std::string beside_text(const VideoPin &pin, const DeviceState &st);
    // Why caps are refused for their frame rate alone, to follow "offers no
    // format": the rate asked and the rates the pin gives their sizes, in
    // `st` (empty when the pin gives them at no rate).
    std::string rate_not_given(const VideoPin &pin, const GstCaps *asked, const DeviceState &st);
    // Why a size is refused beside the pins open in `st`.
    std::string share_reason(const VideoPin &pin, const DeviceState &st);
    // Why the pin is refused while it is open in `st` (who has it).
    std::string held_reason(const VideoPin &pin, const DeviceState &st);
    // The instances open of every pin of the device, in order.
    std::vector<ULONG> open_counts() const;
    // The camera's signal reaches the frames at the decoder's standard
    // (the simulated device in this process shows the standard it runs).
    bool cameras_follow() const;

    std::string path_;
    std::string name_;
    std::vector<VideoPin> pins_;
    ks::Filter filter_;
    std::mutex lock_;  // a standard switch
};

// The frames of one video pin: a ring of reads on an open kernel-streaming
// pin. Used by one streaming thread; cancel() may come from any thread.
class PinStream {
public:
    ~PinStream() { close(); }
    // Opens the pin with a data format and queues `reads` reads.
    DWORD open(const Device &device, const VideoPin &pin, const std::vector<UCHAR> &format, size_t reads);
    // The same in steps: the pin opened (held, before it streams), given
    // another format while it is held, and its reads queued.
    DWORD hold(const Device &device, const VideoPin &pin, const std::vector<UCHAR> &format);
    DWORD set_format(const std::vector<UCHAR> &format);
    DWORD queue(size_t reads);
    DWORD run();
    // The next completed read (the caller gives it back with resubmit).
    DWORD next(ks::Frame **frame, DWORD milliseconds);
    DWORD resubmit(ks::Frame *frame);
    void cancel();
    void close();
    bool is_open() const { return pin_.is_open(); }
    ULONG image_size() const { return image_; }

    // The size this program's open pin `pin` of the device at `path` has
    // (false when the program has none open).
    static bool size_of_open(const std::string &path, ULONG pin, LONG *width, LONG *height);

private:
    void note_size(const std::vector<UCHAR> &format);
    ks::Pin pin_;
    std::vector<std::unique_ptr<ks::Frame>> frames_;
    ULONG image_ = 0;
    std::string path_;  // the device's, while the pin is open
    ULONG id_ = 0;
};

// The snapshot button of a device as still frames: the still-image filter
// tells of each press (through its second pair of events, the one a
// still-image client registers beside the snapshot service's), and each press
// makes the next frame of the running video a still frame of the still pin.
// A press reaches the filter only while a video pin of the device streams.
class StillTrigger {
public:
    StillTrigger() = default;
    ~StillTrigger() { stop(); }
    StillTrigger(const StillTrigger &) = delete;
    StillTrigger &operator=(const StillTrigger &) = delete;
    // Watches the button of the device's still-image filter for the still
    // pin. ERROR_SUCCESS, or why not (ERROR_NOT_FOUND: the device has no
    // still-image filter).
    DWORD start(const Device &device, const VideoPin &still);
    // Stops watching and takes the events back from the filter.
    void stop();

private:
    static DWORD watch(LPVOID self);
    const ks::Filter *filter_ = nullptr;
    ULONG pin_ = 0;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    HANDLE button_ = nullptr, snapshot_ = nullptr, stop_ = nullptr, thread_ = nullptr;
};

}  // namespace media
