// The device orvcap captures from: the simulated device brought up in this
// process as an installation builds its stack, and its capture filter as a
// program sees it through the user-mode client of kernel streaming.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices.h"
#include "kernel/iohost.h"
#include "ks/client.h"
#include "options.h"

namespace orvcap {

// The simulated device (sim/) on the simulated bus, with the capture driver
// OrvMini and the still-image filter OrvScan above it, loaded from their
// libraries beside this program, and claimed: the device host does not drive
// it meanwhile.
class SimulatedDevice {
public:
    // Plugs the device in with the settings an installation writes for the
    // default board and the capture's first standard, its cameras sending
    // that standard's lines. False after a message (a device the device
    // host has: with what a capture through the host would meet).
    bool plug(const Options &o);
    // The device leaves the bus, as when it is pulled out.
    void remove();
    // The device sends no more frames, as when its capture hangs.
    void stall();

private:
    orvhost::Drivers drivers_;
    std::unique_ptr<orvhost::Device> device_;  // goes before the drivers
};

// One of the device's video inputs: a crossbar input pin.
struct VideoInput {
    ULONG index;
    ULONG type;  // KS_PhysConn_Video_
    bool selected;
};

// Human name of a crossbar pin type.
std::string input_name(ULONG type);

// A capture device: its capture filter, and its crossbar filter when it has
// one. Every call returns false after a message.
class CaptureDevice {
public:
    // The capture filter at `path` (the first one when empty).
    bool open(const std::string &path);
    // The capture filter at `path` and its capture pin, saying nothing.
    bool open_filter(const std::string &path);
    const std::string &path() const { return capture_.path(); }
    const ks::Filter &filter() const { return capture_; }

    // ---- inputs (the crossbar) and standards (the analog video decoder) ----
    // The video inputs, the one the device takes its video from selected.
    bool inputs(std::vector<VideoInput> *inputs) const;
    bool standards(ULONG *bits) const;
    bool standard(ULONG *bit) const;
    // Selects the input (unless negative) and the standard (unless null)
    // through the property sets; the driver keeps them for the streams that
    // start afterwards.
    bool choose(long input, const Standard *standard) const;
    // The input and the standard as they are, for restore().
    struct Choice {
        long input = -1;   // -1: unknown
        ULONG output = 0;  // the crossbar output it is routed to
        ULONG standard = 0;
    };
    Choice current_choice() const;
    // Puts back what choose() changed, quietly (a device that is gone keeps
    // nothing anyway).
    void restore(const Choice &was) const;

    // ---- the capture pin ----
    // The format the driver proposes for the format and size, with its
    // image size; lists what the pin offers when it offers no such thing.
    bool negotiate(const std::string &format, LONG width, LONG height, std::vector<UCHAR> *proposed,
                   ULONG *image) const;
    // Whether the preview pin of the device is open: the device keeps that
    // stream's standard then. (An open still pin gives a frame per press of
    // the button, at no rate of its own: it takes the standard the capture
    // sets.)
    bool preview_pin_open() const;
    // Says that the device keeps its standard for another pin's stream, and
    // what a capture can do.
    void say_standard_kept() const;
    // The line count of the signal the decoder locks on (525 or 625), 0
    // when it locks on none.
    unsigned signal_lines() const { return ks::decoder_signal_lines(capture_); }
    // Opens the capture pin, before anything about the device changes for
    // the capture: with the format and size as the device gives them now
    // (or, when it gives no such format now, with the first format it
    // offers), so that the capture holds the pin while it chooses the input
    // and standard. False after a message when the pin does not open
    // (another program has it, another pin streams at a size it cannot
    // share, the device is gone).
    bool hold_pin(const std::string &format, LONG width, LONG height, ks::Pin *pin) const;
    // Gives the held pin the format negotiated once input and standard are
    // chosen; false after a message.
    bool set_pin_format(const ks::Pin &pin, const std::vector<UCHAR> &format) const;
    // Queues the frames for the held pin to fill and runs it.
    bool start_pin(ks::Pin *pin, std::vector<ks::Frame> *frames) const;
    // Why the capture pin is refused with a format (ERROR_BUSY: taken, or
    // not sharing the raw frame), from one look at the pins open now: who
    // has the pin, or which pin holds the raw frame, where, and the sizes
    // the capture pin takes beside it. "" when the pins open now take the
    // format: they changed since the try. `held`: the pin is this
    // capture's, refused another format.
    std::string refusal(const std::vector<UCHAR> &format, bool held) const;

private:
    // A value of the analog video decoder's property set, from the record
    // the property answers with.
    template <typename Record>
    bool decoder_value(ULONG id, ULONG Record::*field, const char *missing, ULONG *value) const
    {
        Record r{};
        if (capture_.get_record(PROPSETID_VIDCAP_VIDEODECODER, id, &r) != ERROR_SUCCESS) {
            std::fprintf(stderr, "%s: %s %s\n", kProgram, path().c_str(), missing);
            return false;
        }
        *value = r.*field;
        return true;
    }
    bool find_input(ULONG index, ULONG *output, ULONG *type) const;
    bool select_input(ULONG index) const;
    bool has_standard(const Standard &standard) const;
    bool select_standard(const Standard &standard) const;
    bool crossbar_pin(ULONG direction, ULONG index, ULONG *type) const;
    // A pin of the device open now: through the device host any
    // program's, as the host keeps them (a device of this program has no
    // other program's pins).
    struct OpenPin {
        ULONG id;
        std::string name;  // "capture", "still", "preview"
        LONG width, height;
        std::string holder;  // "gst-launch-1.0 (process 12)"
        bool yours;
    };
    std::vector<OpenPin> open_pins() const;
    // Opens the held pin with the format (or gives it the format), tried
    // again while the refusal's look admits the format; false after saying
    // why not.
    bool try_pin(const std::function<DWORD()> &open, const std::vector<UCHAR> &format, bool held) const;
    // What stops the pin (`why`: the refusal of an ERROR_BUSY).
    void say_pin_refused(DWORD error, const std::string &why = {}) const;
    bool video_output(ULONG *index) const;
    bool source_type(ULONG *type) const;

    ks::Filter capture_;
    ks::Filter crossbar_;  // not open when the device has none
    ULONG pin_ = 0;  // the capture pin
};

// Every capture filter's path.
std::vector<std::string> capture_devices();
// The same; through the device host, when it has none while it takes back a
// device whose holder has ended, waits for that device (at most 5 s, said
// once). `waited`: the host's lines on the devices it still waits for.
std::vector<std::string> capture_devices_or_wait(std::vector<std::string> *waited);
// Says that there is no capture device (none named `wanted`, when given),
// and who holds the devices the host waits for.
void say_no_device(const std::string &wanted, const std::vector<std::string> &waited);
// Whether an error of a request says the device is gone.
bool device_gone(DWORD error);

// The KS subtype and FourCC (0 for RGB24) of a format name.
struct Wanted {
    const GUID *subtype;
    ULONG fourcc;
};
Wanted wanted_of(const std::string &format);

}  // namespace orvcap
