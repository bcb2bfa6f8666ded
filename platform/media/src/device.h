// The device object: one capture filter reached through the kernel-streaming
// client, with its video pins and their formats as GStreamer caps. The
// capture source element, the device provider and the capture filter of the
// system device enumerator all stand on it.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <mutex>
#include <string>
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

// Why a format was not given: the reason, for the user.
struct Refusal {
    DWORD error = ERROR_SUCCESS;
    std::string reason;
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
    // with the frame rates of the range's standards that fill its size (the
    // decoder's current standard first: a 625-line size has 25/1 alone); the
    // still pin's frames come when asked (0/1).
    GstCaps *caps(const VideoPin &pin) const;
    // When caps asked for find a size of the pin only at a frame rate whose
    // standard leaves rows of it black: that, for the user; else empty.
    std::string black_rows(const VideoPin &pin, const GstCaps *asked) const;
    // The decoder's standard now (KS_AnalogVideo_ bits), 0 when unknown.
    ULONG standard() const;
    // The data format for fixed caps: the range of their format and size,
    // the standard their frame rate names (the decoder is switched to it when
    // it differs, unless `may_switch` is false: then *other_standard tells
    // whether it differs) and the driver's data intersection.
    bool format_for(const VideoPin &pin, const GstCaps *fixed, std::vector<UCHAR> *format, Refusal *why,
                    bool may_switch = true, bool *other_standard = nullptr);
    // Puts the decoder back on a standard it ran before a switch whose pin
    // then did not open (0: leaves it as it is).
    void restore_standard(ULONG standard);
    // Every instance of the pin is open (another capture, of this program or
    // another one through the device host, has it).
    bool pin_in_use(const VideoPin &pin) const;
    // Another video stream of the device than `pin`'s is open (the capture
    // or preview pin, of this program or another one): the device keeps that
    // stream's standard. An open still pin does not count: it gives a frame
    // per press of the button, at no rate of its own, and takes the standard
    // a video stream runs.
    bool other_stream_open(const VideoPin &pin) const;
    // The pin opens with the format as the device is now (opened and closed
    // again at once, before it streams: nothing on the device changes).
    bool pin_opens(const VideoPin &pin, const std::vector<UCHAR> &format) const;
    // Why a pin did not open with ERROR_BUSY, for the user; right after that
    // open, on the thread that tried it (the device host names the programs
    // that hold the pin).
    std::string busy_reason(const VideoPin &pin) const;
    // The range of a media type's format and size on the pin, or NULL.
    const KS_DATARANGE_VIDEO *range_of(const VideoPin &pin, const GUID &subtype, LONG width, LONG height) const;

private:
    Device() = default;
    bool set_standard(ULONG standard);
    // The caps of a pin; with `every_rate` each range's size comes at the
    // rates of both line counts.
    GstCaps *range_caps(const VideoPin &pin, bool every_rate) const;

    std::string path_;
    std::string name_;
    std::vector<VideoPin> pins_;
    ks::Filter filter_;
    std::mutex lock_;  // a standard switch and the intersection after it
};

// The frames of one video pin: a ring of reads on an open kernel-streaming
// pin. Used by one streaming thread; cancel() may come from any thread.
class PinStream {
public:
    ~PinStream() { close(); }
    // Opens the pin with a data format and queues `reads` reads.
    DWORD open(const Device &device, const VideoPin &pin, const std::vector<UCHAR> &format, size_t reads);
    DWORD run();
    // The next completed read (the caller gives it back with resubmit).
    DWORD next(ks::Frame **frame, DWORD milliseconds);
    DWORD resubmit(ks::Frame *frame);
    void cancel();
    void close();
    bool is_open() const { return pin_.is_open(); }
    ULONG image_size() const { return image_; }

private:
    ks::Pin pin_;
    std::vector<std::unique_ptr<ks::Frame>> frames_;
    ULONG image_ = 0;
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
