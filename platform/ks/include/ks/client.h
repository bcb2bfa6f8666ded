// The user-mode side of kernel streaming: what a program (the media layer,
// the property pages, tools, tests) uses to reach a stream-class driver
// through device handles only.
//
//   ks::Filter f;  f.open(ks::find_filters(KSCATEGORY_CAPTURE).at(0));
//   ULONG pins;    f.pin_count(&pins);
//   ks::PinInfo info;  f.pin_info(0, &info);               // flow, ranges, name, mediums
//   std::vector<UCHAR> format;  f.intersect(0, info.ranges[0], &format);
//   ks::Pin pin;   pin.open(f, 0, format);
//   pin.set_state(KSSTATE_PAUSE);  pin.set_state(KSSTATE_RUN);
//   ks::Frame frame(image_size);  pin.submit(&frame);
//   ks::Frame *done;  pin.wait(&done, INFINITE);           // done->data_used, done->frame_info
//   KSPROPERTY_VIDEOPROCAMP_S amp{};  f.get_record(PROPSETID_VIDCAP_VIDEOPROCAMP, 0, &amp);
//
// Every call returns a Win32 error code (ERROR_SUCCESS when it worked), the
// code the program would have seen from DeviceIoControl. Waits run on the
// one clock.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kernel/user.h"
#include "ks/ksmedia.h"

namespace ks {

// Enabled device interfaces of a category, as paths for Filter::open.
std::vector<std::string> find_filters(const GUID &category);

// A pin open refused as busy while the pins open beside it change (the look
// a refusal is made of admits the open): a program tries it again this many
// times more, each after a pause that doubles (25 ms to 400 ms, about 0.8 s
// in all: the time another program takes to set its pin up, a switch of the
// standard with it, on a busy machine). `tried`: the tries again so far.
constexpr int kPinTriesAgain = 5;
inline void pause_before_pin_try(int tried) { Sleep(25u << tried); }

// A handle of a filter or pin: the property requests both carry.
class Handle {
public:
    Handle() = default;
    ~Handle();
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    bool is_open() const { return handle_ != nullptr; }
    HANDLE handle() const { return handle_; }
    void close();

    // A raw property request: `request` starts with a KSPROPERTY whose Flags
    // this call sets; `data` is the data buffer (answer of a get, value of a
    // set). *returned gets the bytes the driver reported (also the size it
    // needs when the answer is ERROR_MORE_DATA).
    DWORD property(ULONG flags, const void *request, ULONG request_size, void *data, ULONG data_size,
                   ULONG *returned = nullptr) const;
    // A plain KSPROPERTY request (set, id) with a separate data buffer.
    DWORD get(const GUID &set, ULONG id, void *data, ULONG size, ULONG *returned = nullptr) const;
    DWORD set(const GUID &set, ULONG id, const void *data, ULONG size) const;
    // The property records that begin with their KSPROPERTY (the *_S records):
    // the record is both the request and the data, as the property pages send them.
    template <typename T>
    DWORD get_record(const GUID &set, ULONG id, T *record, ULONG *returned = nullptr) const
    {
        return record_request(KSPROPERTY_TYPE_GET, set, id, record, sizeof(T), returned);
    }
    template <typename T>
    DWORD set_record(const GUID &set, ULONG id, T *record) const
    {
        return record_request(KSPROPERTY_TYPE_SET, set, id, record, sizeof(T), nullptr);
    }
    DWORD record_request(ULONG flags, const GUID &set, ULONG id, void *record, ULONG size, ULONG *returned) const;
    // KSPROPERTY_TYPE_BASICSUPPORT: the description with its members lists.
    DWORD basic_support(const GUID &set, ULONG id, std::vector<UCHAR> *description) const;

protected:
    HANDLE handle_ = nullptr;
};

struct PinInfo {
    ULONG id = 0;
    KSPIN_DATAFLOW dataflow = KSPIN_DATAFLOW_OUT;
    KSPIN_CINSTANCES instances{};
    bool has_category = false;
    GUID category{};
    std::u16string name;
    std::vector<std::vector<UCHAR>> ranges;  // each a KSDATARANGE of its FormatSize
    std::vector<KSPIN_MEDIUM> mediums;
};

class Filter : public Handle {
public:
    // Opens the filter behind a device-interface path. A path without a
    // reference gets "\GLOBAL", as the graph builders open filters.
    DWORD open(const std::string &path);
    const std::string &path() const { return path_; }

    DWORD pin_count(ULONG *count) const;
    DWORD pin_info(ULONG pin, PinInfo *info) const;
    // The pin's instances alone (what pin_info also reads).
    DWORD instances(ULONG pin, KSPIN_CINSTANCES *instances) const;
    DWORD data_ranges(ULONG pin, std::vector<std::vector<UCHAR>> *ranges) const;
    // Data intersection of one range (a KSDATARANGE of its FormatSize) with
    // the pin's ranges: the format the driver proposes.
    DWORD intersect(ULONG pin, const std::vector<UCHAR> &range, std::vector<UCHAR> *format) const;
    // The format the driver proposes for the first of the pin's video ranges
    // (`ranges`, as pin_info gave them) of the subtype and size;
    // ERROR_NO_MATCH when none of them gives one.
    DWORD video_format(ULONG pin, const std::vector<std::vector<UCHAR>> &ranges, const GUID &subtype, LONG width,
                       LONG height, std::vector<UCHAR> *format) const;
    // Asks the device to enter a device power state.
    enum class Power : ULONG { D0 = 1, D1, D2, D3 };
    DWORD set_power(Power state) const;

private:
    std::string path_;
};

// The line count of the signal the filter's analog video decoder locks on
// (its status: 525 or 625); 0 when it locks on none or does not say.
unsigned decoder_signal_lines(const Filter &filter);

// One read (or write) buffer and what the driver reported about it.
struct Frame {
    explicit Frame(size_t size = 0) : data(size) {}
    std::vector<UCHAR> data;
    ULONG data_used = 0;
    ULONG options_flags = 0;
    ULONG type_specific_flags = 0;
    LONGLONG presentation_time = 0;
    LONGLONG duration = 0;
    std::vector<UCHAR> extended;  // the pin's extended header as the driver left it
    KS_FRAME_INFO frame_info{};   // video pins: the extended header
    DWORD error = ERROR_SUCCESS;  // ERROR_OPERATION_ABORTED: cancelled (stop, close, cancel)
};

class Pin : public Handle {
public:
    Pin();
    ~Pin();
    // Creates the pin with a data format (KSDATAFORMAT of its FormatSize) on
    // the standard interface and the given medium (the standard medium when
    // none is given).
    DWORD open(const Filter &filter, ULONG pin, const std::vector<UCHAR> &format,
               const KSPIN_MEDIUM *medium = nullptr);
    // Cancels what is queued, collects it and closes the handle.
    void close_pin();

    DWORD set_state(KSSTATE state) const;
    // The state; ERROR_NO_DATA_DETECTED comes back with it in pause when the
    // driver says so.
    DWORD state(KSSTATE *state) const;
    DWORD set_format(const std::vector<UCHAR> &format) const;
    DWORD propose_format(const std::vector<UCHAR> &format) const;
    DWORD use_master_clock(bool on) const;

    // Bytes of the extended header behind each stream header: taken from the
    // format's major type (video: KS_FRAME_INFO, VBI: KS_VBI_FRAME_INFO, else 0).
    ULONG extended_header_size() const { return extended_; }
    void set_extended_header_size(ULONG size) { extended_ = size; }

    // Queues a read of frame->data.size() bytes. The frame belongs to the
    // pin until wait() hands it back.
    DWORD submit(Frame *frame);
    // The oldest queued frame, once the driver completed it (its error says
    // how). ERROR_TIMEOUT when it did not complete in time; ERROR_NO_MORE_ITEMS
    // when nothing is queued.
    DWORD wait(Frame **frame, DWORD milliseconds);
    size_t queued() const { return slots_.size(); }
    // Asks the driver to give back every queued read (collect them with wait).
    DWORD cancel() const;
    // Writes one buffer (input pins), waiting for it.
    DWORD write(const void *data, ULONG size);

private:
    struct Slot;
    DWORD stream_request(ULONG code, Frame *frame, ULONG used, std::unique_ptr<Slot> *slot);
    ULONG extended_ = 0;
    std::deque<std::unique_ptr<Slot>> slots_;
};

// The name a pin is created under, relative to its filter's path: the pin
// name followed by the creation record and the format, in hexadecimal.
std::string pin_create_name(const KSPIN_CONNECT &connect, const std::vector<UCHAR> &format);

}  // namespace ks
