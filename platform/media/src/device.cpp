// The device object over the kernel-streaming client.
#include "device.h"

#include <strings.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host.h"
#include "kernel/devhost.h"
#include "orvmini/custom_control.h"
#include "orvmini/raw_frame.h"
#include "orvsti.h"

namespace media {

namespace {

// A row ties a pin kind to the category GUID a driver reports for it. kind_of searches the rows by
// category, pin_kind_name by kind.
struct KindRow {
    PinKind kind;
    const GUID *category;
    const char *name;   // the pin's name as the proxy shows it
    const char *label;  // the element's name of the kind
};
// Device::open skips a pin whose category has no row here, so a further kind of pin stays
// invisible until it gets one.
constexpr KindRow kKinds[] = {
    {PinKind::Capture, &PINNAME_VIDEO_CAPTURE, "Capture", "capture"},
    {PinKind::Still, &PINNAME_VIDEO_STILL, "Still", "still"},
    {PinKind::Preview, &PINNAME_VIDEO_PREVIEW, "Preview", "preview"},
};

// Null means that the category is not in the table, which Device::open takes as a pin to leave
// out.
const KindRow *kind_of(const GUID &category)
{
    for (const KindRow &k : kKinds)
        if (same_guid(*k.category, category))
            return &k;
    return nullptr;
}

// What the setup side calls the device behind an interface: its friendly
// name, else its description.
std::string friendly_name(const std::string &path)
{
    std::string name;
    // The set starts empty and belongs to no class; the interface is put into it by its path
    // below. If the set cannot be made, the name stays empty.
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE)
        return name;
    SP_DEVICE_INTERFACE_DATA d{};
    d.cbSize = sizeof d;
    DWORD need = 0;
    if (SetupDiOpenDeviceInterfaceA(set, path.c_str(), 0, &d)) {
        // With no buffer this call cannot succeed; it is made for the byte count it leaves in
        // `need`, so its result is not looked at.
        SetupDiGetDeviceInterfaceDetailA(set, &d, nullptr, 0, &need, nullptr);
        // Adding the fixed structure's size keeps the write to cbSize below inside the buffer even
        // when `need` stayed 0.
        std::vector<char> buffer(need + sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
        auto *detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
        // The setup library wants the size of the fixed structure here, not the length of the
        // whole buffer.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        // Reads one text property of the device into *out. On failure *out keeps what it had, so
        // the description can be tried after the friendly name.
        auto text = [&](DWORD property, std::string *out) {
            char t[256];
            if (!SetupDiGetDeviceRegistryPropertyA(set, &info, property, nullptr, reinterpret_cast<BYTE *>(t),
                                                   sizeof t, nullptr))
                return false;
            // Registry text may fill the buffer without an end mark; the last byte is given up so
            // that the assignment below stops inside `t`.
            t[sizeof t - 1] = '\0';
            *out = t;
            return true;
        };
        // This second call also fills `info`, the device behind the interface, which `text` needs
        // before it can ask for a property.
        if (SetupDiGetDeviceInterfaceDetailA(set, &d, detail, static_cast<DWORD>(buffer.size()), nullptr, &info)) {
            if (!text(SPDRP_FRIENDLYNAME, &name))
                text(SPDRP_DEVICEDESC, &name);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return name;
}

// Device::open copies a whole KS_DATARANGE_VIDEO out of the bytes once this returns true, so the
// size test has to stay here and come first.
bool is_video_range(const std::vector<UCHAR> &bytes)
{
    if (bytes.size() < sizeof(KS_DATARANGE_VIDEO))
        return false;
    KSDATARANGE r;
    std::memcpy(&r, bytes.data(), sizeof r);
    return same_guid(r.MajorFormat, KSDATAFORMAT_TYPE_VIDEO) &&
           same_guid(r.Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO);
}

// A caps structure's frame rate: one fraction, or a list of them in order.
void set_rates(GstStructure *s, const std::vector<std::pair<gint, gint>> &rates)
{
    // A single rate is set as a plain fraction, which leaves the field fixed. Two rates, such as
    // 30000/1001 and 25/1, become a list, and fixating a list takes its first entry, so the order
    // given is the order of preference.
    if (rates.size() == 1) {
        gst_structure_set(s, "framerate", GST_TYPE_FRACTION, rates[0].first, rates[0].second, nullptr);
        return;
    }
    GValue list = G_VALUE_INIT;
    gst_value_list_init(&list, static_cast<guint>(rates.size()));
    for (const auto &r : rates) {
        GValue v = G_VALUE_INIT;
        g_value_init(&v, GST_TYPE_FRACTION);
        gst_value_set_fraction(&v, r.first, r.second);
        // The list takes over the contents of `v`, and the structure below takes over the list;
        // unsetting either afterwards would free it twice.
        gst_value_list_append_and_take_value(&list, &v);
    }
    gst_structure_take_value(s, "framerate", &list);
}

// A count other than 525 is written as 25/1, 0 included, so callers sort out an unknown count
// first.
const char *rate_text(unsigned lines) { return lines == 525 ? "30000/1001" : "25/1"; }

std::string size_text(LONG width, LONG height) { return std::to_string(width) + "x" + std::to_string(height); }


// The device part of an interface path: what comes before its class ("#{").
std::string device_part(const std::string &path) { return path.substr(0, path.find("#{")); }

// The still-image filter of the capture device at `path`, opened;
// INVALID_HANDLE_VALUE with the error as the last error (ERROR_NOT_FOUND:
// the device has none).
HANDLE open_still_filter(const std::string &path)
{
    // The interfaces of one device have the same text before "#{" and differ in the class after
    // it: "usb#a#{1}" and "usb#a#{2}" both give "usb#a". Letter case is ignored in the comparison.
    std::string still;
    for (const std::string &p : ks::find_filters(GUID_DEVINTERFACE_STILL_FILTER))
        if (strcasecmp(device_part(p).c_str(), device_part(path).c_str()) == 0)
            still = p;
    if (still.empty()) {
        SetLastError(ERROR_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The caller owns the handle and closes it. When the open fails, its error is left as the last
    // error, which StillTrigger::start returns.
    return CreateFileA((still + "\\Global").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

// A count other than 525 is treated as 625. The rate is derived from the same interval constants
// that format_for compares with, so a rate offered in caps is recognised when it comes back in a
// fixed format.
std::pair<gint, gint> rate_of_lines(unsigned lines)
{
    gint num = 0, den = 1;
    interval_to_rate(lines == 525 ? kInterval525 : kInterval625, &num, &den);
    return {num, den};
}

// Takes over the caller's reference: fixating consumes it and the result is released before the
// return, so the caps must not be used afterwards. They must hold at least one structure, since
// the first is read.
Fixed fixed_of(GstCaps *caps)
{
    Fixed f;
    caps = gst_caps_fixate(caps);
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    const char *format = gst_structure_get_string(s, "format");
    // The text belongs to the caps, so it is copied before they are released. Caps without a
    // format give an empty string.
    f.format = format != nullptr ? format : "";
    gst_structure_get_int(s, "width", &f.width);
    gst_structure_get_int(s, "height", &f.height);
    gint num = 0, den = 1;
    // 30000/1001 gives 525 and 25/1 gives 625. Another rate, such as the still pin's 0/1, gives 0,
    // meaning no line count.
    if (gst_structure_get_fraction(s, "framerate", &num, &den))
        f.lines = num == 30000 && den == 1001 ? 525 : num == 25 && den == 1 ? 625 : 0;
    gst_caps_unref(caps);
    return f;
}

// True only if the caps have structures and they agree on one fixed width and height. The outputs
// count only then: for 640x480 followed by 320x240 the result is false, yet 640x480 has been
// written. ANY and empty caps give false.
bool one_size(const GstCaps *caps, gint *width, gint *height)
{
    const guint n = gst_caps_is_any(caps) ? 0 : gst_caps_get_size(caps);
    for (guint i = 0; i < n; ++i) {
        gint w = 0, h = 0;
        const GstStructure *st = gst_caps_get_structure(caps, i);
        if (!gst_structure_get_int(st, "width", &w) || !gst_structure_get_int(st, "height", &h) ||
            (i > 0 && (w != *width || h != *height)))
            return false;
        *width = w;
        *height = h;
    }
    return n > 0;
}

const char *pin_kind_name(PinKind kind)
{
    for (const KindRow &k : kKinds)
        if (k.kind == kind)
            return k.label;
    return "";
}

// An empty list has two meanings: the host could not be made ready, or no device was found.
// Device::open tells them apart by whether *error has text.
std::vector<std::string> Device::present(std::string *error)
{
    if (!host::ensure(error))
        return {};
    return ks::find_filters(KSCATEGORY_CAPTURE);
}

// Brings differently written paths of one interface to a common form for comparison: lower case,
// no leading prefix, nothing after the class. "\\?\USB#A#{6B}\Global" becomes "usb#a#{6b}".
std::string Device::name_in_path(const std::string &path)
{
    std::string name = path;
    for (char &c : name)
        c = g_ascii_tolower(c);
    for (const char *prefix : {"\\\\?\\", "\\??\\"})
        if (name.rfind(prefix, 0) == 0)
            name.erase(0, std::strlen(prefix));
    // The last brace closes the class GUID, and what follows it is a reference name within the
    // device. A path without a brace is kept whole.
    const size_t brace = name.rfind('}');
    if (brace != std::string::npos)
        name.erase(brace + 1);
    return name;
}

// *error must be empty on entry, because text in it after the search is read as a failure of
// present(). An empty path accepts the first device found. On success the device has at least a
// capture pin; on failure the result is null and *error says why.
std::shared_ptr<Device> Device::open(const std::string &path, std::string *error)
{
    std::string chosen;
    const std::vector<std::string> paths = present(error);
    for (const std::string &p : paths)
        if (chosen.empty() && (path.empty() || name_in_path(p) == name_in_path(path)))
            chosen = p;
    if (chosen.empty()) {
        // (through the host: it has none while a program that runs the
        // drivers itself holds them, which it names)
        const std::string held = error->empty() ? host::devices_held_elsewhere() : "";
        // A message left by present() is kept, as it tells more than that no device was found.
        if (error->empty())
            *error = path.empty() ? "no capture device is present" : "no capture device " + path + " is present";
        // Without a path, the text about the holder replaces the general message; with one, it
        // follows the message after "; ".
        if (!held.empty())
            *error = path.empty() ? held : *error + "; " + held;
        return nullptr;
    }
    // The early returns below release this half-filled object, and the opened filter with it.
    std::shared_ptr<Device> d(new Device());
    if (d->filter_.open(chosen) != ERROR_SUCCESS) {
        *error = "cannot open the capture device " + chosen;
        return nullptr;
    }
    d->path_ = chosen;
    d->name_ = friendly_name(chosen);
    // If the count cannot be read, the pin loop is skipped and the open ends with the message
    // about the missing capture pin.
    ULONG count = 0;
    if (d->filter_.pin_count(&count) != ERROR_SUCCESS)
        count = 0;
    for (ULONG i = 0; i < count; ++i) {
        ks::PinInfo info;
        // Only pins that send data out of the filter and report a category can be matched to a
        // kind.
        if (d->filter_.pin_info(i, &info) != ERROR_SUCCESS || info.dataflow != KSPIN_DATAFLOW_OUT ||
            !info.has_category)
            continue;
        const KindRow *k = kind_of(info.category);
        if (k == nullptr)
            continue;
        VideoPin p;
        // The id is the pin's index in the filter, not in pins_. The two differ once a pin is
        // skipped: with pin 0 left out, pin 1 is stored first but keeps id 1.
        p.id = i;
        p.kind = k->kind;
        p.name = k->name;
        for (const auto &bytes : info.ranges) {
            if (!is_video_range(bytes))
                continue;
            KS_DATARANGE_VIDEO r;
            std::memcpy(&r, bytes.data(), sizeof r);
            p.ranges.push_back(r);
        }
        d->pins_.push_back(std::move(p));
    }
    // A device may lack the still or preview pin, but not the capture pin.
    if (d->pin(PinKind::Capture) == nullptr) {
        *error = "the device " + chosen + " has no capture pin";
        return nullptr;
    }
    return d;
}

std::string Device::name_of(const std::string &path) { return friendly_name(path); }

// The pointer leads into pins_, so it is good only as long as the Device lives. Null means the
// device has no pin of that kind, which callers must expect for still and preview.
const VideoPin *Device::pin(PinKind kind) const
{
    for (const VideoPin &p : pins_)
        if (p.kind == kind)
            return &p;
    return nullptr;
}

// Asks the driver at every call and keeps no copy. 0 means that the standard could not be read,
// and restore_standard takes it as nothing to put back.
ULONG Device::standard() const
{
    KSPROPERTY_VIDEODECODER_S r{};
    if (filter_.get_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &r) != ERROR_SUCCESS)
        return 0;
    return r.Value;
}

// Does not take lock_: restore_standard and switch_standard hold it already when they call, and a
// plain std::mutex cannot be locked twice by one thread.
DWORD Device::set_standard(ULONG standard)
{
    KSPROPERTY_VIDEODECODER_S r{};
    r.Value = standard;
    const DWORD e = filter_.set_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &r);
    // The host is told only once the driver has taken the standard, so a refused change does not
    // reach the cameras.
    if (e == ERROR_SUCCESS)
        host::follow_standard(standard);
    return e;
}

// Reading, comparing and writing happen under one hold of lock_, so a switch_standard on another
// thread cannot come between them. An unchanged standard is not written again.
void Device::restore_standard(ULONG was)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (was != 0 && standard() != was)
        set_standard(was);
}

// One lock for the devices of the whole process. It has to be recursive: why_not_offered and
// busy_reason hold it while they call kept_rate_reason, which takes it again.
std::recursive_mutex &Device::setup_lock()
{
    static std::recursive_mutex lock;
    return lock;
}

bool Device::cameras_follow() const { return host::cameras_follow_standard(); }

// Passes on the standard read back from the device, not one that a caller believes it set.
void Device::settled() const
{
    if (cameras_follow())
        host::follow_standard(standard());
}

// An empty result means no objection. An unknown line count on either side is no objection either.
// With a 625-line signal and a 525-line standard wanted, the text names 25/1 as the rate.
std::string Device::signal_refuses(ULONG wanted) const
{
    if (cameras_follow())
        return "";
    const unsigned signal = ks::decoder_signal_lines(filter_);
    const unsigned lines = ks::lines_of(wanted);
    if (signal == 0 || lines == 0 || lines == signal)
        return "";
    return "the camera sends " + std::to_string(signal) + "-line video, whose frames come at " + rate_text(signal) +
           " whatever the standard";
}

// The device's state is read once under the setup lock, and the ranges are judged against that one
// picture of it. The caller owns the caps returned.
GstCaps *Device::caps(const VideoPin &pin, bool beside_streams)
{
    std::lock_guard<std::recursive_mutex> hold(setup_lock());
    return range_caps(pin, beside_streams ? Offer::Now : Offer::Alone, state());
}

// An open still pin does not count as a stream, so it does not tie this pin to the rate of the
// current standard. It does count in pins_beside, because it shares the raw frame.
bool DeviceState::stream_beside(const VideoPin &pin) const
{
    return std::any_of(open.begin(), open.end(),
                       [&](const OpenPin &o) { return o.id != pin.id && o.kind != PinKind::Still; });
}

bool DeviceState::pins_beside(const VideoPin &pin) const
{
    return std::any_of(open.begin(), open.end(), [&](const OpenPin &o) { return o.id != pin.id; });
}

bool DeviceState::holds(const VideoPin &pin) const
{
    // (a video pin has one instance)
    return std::any_of(open.begin(), open.end(), [&](const OpenPin &o) { return o.id == pin.id; });
}

// A width of 0 marks an open pin whose size could not be found out. The pin asked about is exempt,
// and with nothing open the answer is true.
bool DeviceState::sizes_known(const VideoPin &pin) const
{
    return std::all_of(open.begin(), open.end(), [&](const OpenPin &o) { return o.id == pin.id || o.width != 0; });
}

// Collects the standard, the signal and the open video pins in one value, so that the decisions
// and the texts made from it agree with each other. Nothing in it is updated later.
DeviceState Device::state() const
{
    DeviceState st;
    st.standard = standard();
    // Signal 0 leaves both line counts possible: the cameras follow the standard, or the decoder
    // names no count.
    st.signal = cameras_follow() ? 0 : ks::decoder_signal_lines(filter_);
    // Pins are looked up by their filter id, since pins_ may leave some ids out.
    const auto video_pin = [&](ULONG id) -> const VideoPin * {
        for (const VideoPin &p : pins_)
            if (p.id == id)
                return &p;
        return nullptr;
    };
    if (DeviceHostChosen()) {
        // every program's pins, as the host keeps them, in one answer
        DEVICE_HOST_OPEN_PIN pins[16];
        DWORD found = 0;
        // If the host gives no answer, control falls through to this program's own pins below, and
        // holders in other programs are then not seen.
        if (DeviceHostOpenPins(path_.c_str(), pins, 16, &found) == ERROR_SUCCESS) {
            // The second bound keeps the loop inside the array, whatever count the host reports.
            for (DWORD i = 0; i < found && i < 16; ++i) {
                const VideoPin *p = video_pin(pins[i].PinId);
                if (p == nullptr)
                    continue;  // not a video pin
                // An empty holder means this program. busy_reason, held_reason and share_reason
                // rest on that.
                st.open.push_back(OpenPin{p->id, p->kind, pins[i].Width, pins[i].Height,
                                          pins[i].Yours ? std::string() : std::string(pins[i].Holder)});
            }
            return st;
        }
    }
    // This program's pins: the sizes its streams set; a video pin opened
    // otherwise as the device hands its pictures over.
    const std::vector<ULONG> counts = open_counts();
    for (const VideoPin &p : pins_) {
        // The counts are indexed by pin id. The list is empty if the pins could not be counted,
        // and ~0 marks one pin whose count could not be read; such pins are taken as not open.
        if (p.id >= counts.size() || counts[p.id] == 0 || counts[p.id] == ~0UL)
            continue;
        OpenPin o{p.id, p.kind, 0, 0, {}};
        // The size noted by this program's own stream comes first. Failing that, a streaming pin
        // takes the format the still filter reports; the still pin does not. If neither is known
        // the size stays 0x0, which sizes_known reports.
        if (!PinStream::size_of_open(path_, p.id, &o.width, &o.height) && p.kind != PinKind::Still &&
            !handed_over_size(&o.width, &o.height))
            o.width = o.height = 0;
        // Bitmap heights can be negative for rows stored top down. Without the sign, -480 and 480
        // compare as the same size, as they do for the ranges.
        o.width = std::labs(o.width);
        o.height = std::labs(o.height);
        st.open.push_back(o);
    }
    return st;
}

// A hook for tests: if the environment variable equals `when`, the process stops until it is sent
// SIGCONT. The "look" point comes before the state is read, the other points after it, so a test
// can change the pins on either side of that reading.
void Device::stop_before_refusal(const char *when)
{
    const char *hook = std::getenv("ORV_TEST_STOP_BEFORE_REFUSAL");
    if (hook != nullptr && std::strcmp(hook, when) == 0)
        raise(SIGSTOP);
}

// The list is not empty on any path, and its order matters: range_caps lists the rates in it, and
// beside_lines takes the front entry.
std::vector<unsigned> Device::offered_lines(const VideoPin &pin, Offer offer, const DeviceState &st) const
{
    if (offer == Offer::Every)
        return {625, 525};
    // Beside a running stream just one line count is possible. With a 525-line standard kept and
    // no switch awaited the result is {525}; if the signal has 625 lines, the awaited switch makes
    // it {625}.
    if (pin.kind != PinKind::Still && offer == Offer::Now && st.stream_beside(pin) && ks::lines_of(st.standard) != 0) {
        // The rate of the standard the device keeps for that stream; but
        // while its program holds the pin to switch, the rate of the line
        // count it switches to, which asks for a switch that is refused
        // beside that pin until it is made.
        const unsigned awaited = switch_awaited(pin, st);
        return {awaited != 0 ? awaited : ks::lines_of(st.standard)};
    }
    // (cameras that follow the standard send what the device runs)
    const unsigned first = ks::lines_of(ks::standard_for_signal(st.standard, st.signal));
    // An unknown standard starts with 525. With no fixed signal the other count follows, so 625
    // gives {625, 525}; a known signal leaves one entry.
    std::vector<unsigned> lines = {first != 0 ? first : 525u};
    if (st.signal == 0)
        lines.push_back(lines[0] == 525 ? 625 : 525);
    return lines;
}

// Both keys are made with the same line count, so the comparison depends on the sizes alone. With
// no other pin open the answer is true.
bool Device::shares(const VideoPin &pin, const RawFrames &raw, const DeviceState &st, LONG width, LONG height,
                    unsigned lines) const
{
    // The pins of the device share one raw frame: the driver opens only a
    // pin whose size is made from the open pins' one. (A size not known
    // leaves the open to say.)
    const ULONG key = raw.key(width, height, lines);
    return std::all_of(st.open.begin(), st.open.end(), [&](const OpenPin &o) {
        return o.id == pin.id || o.width == 0 || raw.key(o.width, o.height, lines) == key;
    });
}

// Turns each video range into one caps structure whose rates come from the line counts left after
// the checks. The result may be empty but is not null, and the caller releases it.
GstCaps *Device::range_caps(const VideoPin &pin, Offer offer, const DeviceState &st)
{
    // The line counts whose rate a size may come at, the first taken first,
    // and (beside other pins) only the sizes that share their raw frame.
    const std::vector<unsigned> lines = offered_lines(pin, offer, st);
    const bool beside = offer == Offer::Now && st.pins_beside(pin);
    // Reading the raw-frame settings is a request to the driver, made only when shares() will use
    // the answer.
    const RawFrames raw = beside ? raw_frames(pin) : RawFrames{};
    GstCaps *caps = gst_caps_new_empty();
    for (const KS_DATARANGE_VIDEO &r : pin.ranges) {
        const VideoFormat *f = video_format(r.DataRange.SubFormat);
        if (f == nullptr)
            continue;
        VIDEOINFOHEADER vih;
        // The kernel and user header types have the same layout, which this copy relies on.
        // Working on a copy leaves the pin's stored range as the driver gave it.
        std::memcpy(&vih, &r.VideoInfoHeader, sizeof vih);
        vih.AvgTimePerFrame = 0;  // the rates are those the frames come at
        const LONG w = vih.bmiHeader.biWidth, h = std::labs(vih.bmiHeader.biHeight);
        std::vector<std::pair<gint, gint>> rates;
        if (pin.kind == PinKind::Still) {
            // a frame when asked, of the video stream the device runs
            if (!beside || shares(pin, raw, st, w, h, ks::lines_of(st.standard)))
                rates.emplace_back(0, 1);
        } else {
            // A line count stays if its standard fills the height and the size fits the open pins.
            // A 576-row size thus keeps 25/1 only. Offer::Every skips the first test so that
            // why_not_offered can recognise a size asked for at the wrong rate.
            for (unsigned l : lines)
                if ((offer == Offer::Every || ks::fills(ks::standard_of_lines(l), h)) &&
                    (!beside || shares(pin, raw, st, w, h, l)))
                    rates.push_back(rate_of_lines(l));
        }
        // A size with no rate left is dropped; added without one, it would appear to come at any
        // rate.
        if (rates.empty())
            continue;
        AM_MEDIA_TYPE type{};
        type.majortype = MEDIATYPE_Video;
        type.subtype = *f->subtype;
        type.formattype = FORMAT_VideoInfo;
        type.cbFormat = sizeof vih;
        // The media type only borrows the local header, so it must not be passed to FreeMediaType,
        // and it is good for this turn of the loop only.
        type.pbFormat = reinterpret_cast<BYTE *>(&vih);
        GstCaps *one = caps_of(type);
        if (one == nullptr)
            continue;
        set_rates(gst_caps_get_structure(one, 0), rates);
        // The list takes over `one`, so it is not released here.
        gst_caps_append(caps, one);
    }
    return caps;
}
// Asks the still filter for the format of the pictures it hands over. The outputs are written only
// on success, and the height may be negative; state() removes the sign.
bool Device::handed_over_size(LONG *width, LONG *height) const
{
    const HANDLE still = open_still_filter(path_);
    if (still == INVALID_HANDLE_VALUE)
        return false;
    KS_BITMAPINFOHEADER header{};
    DWORD got = 0;
    // An answer shorter than the header, or one with a zero width or height, counts as no size
    // known.
    const bool read = DeviceIoControl(still, IOCTL_STILL_GET_FORMAT, nullptr, 0, &header, sizeof header, &got,
                                      nullptr) != FALSE &&
                      got == sizeof header && header.biWidth != 0 && header.biHeight != 0;
    CloseHandle(still);
    if (read) {
        *width = header.biWidth;
        *height = header.biHeight;
    }
    return read;
}

// Entry i belongs to filter pin i. A pin that cannot be read still gets an entry, ~0, because
// leaving it out would shift the ones behind it. An empty list means the pins could not be
// counted.
std::vector<ULONG> Device::open_counts() const
{
    std::vector<ULONG> counts;
    ULONG count = 0;
    if (filter_.pin_count(&count) != ERROR_SUCCESS)
        return counts;
    for (ULONG i = 0; i < count; ++i) {
        KSPIN_CINSTANCES c{};
        counts.push_back(filter_.instances(i, &c) == ERROR_SUCCESS ? c.CurrentCount : ~0UL);
    }
    return counts;
}

ULONG Device::RawFrames::key(LONG width, LONG height, unsigned lines) const
{
    return OrvMini_RawFrameKey(output, high_speed, lines == 525 ? TRUE : FALSE, width, height);
}

Device::RawFrames Device::raw_frames(const VideoPin &pin) const
{
    RawFrames r;
    CustomControlBlock b{};
    b.Property.Set = PROPSETID_VIDCAP_CUSTOMCONTROL;
    b.Property.Id = KSPROPERTY_CUSTOMCONTROL_VIDEO_OUTPUT_CONFIG;
    b.Property.Flags = KSPROPERTY_TYPE_GET;
    ULONG returned = 0;
    // Only a complete answer is used; otherwise `output` keeps the value RawFrames starts with.
    if (filter_.property(KSPROPERTY_TYPE_GET, &b, sizeof b, &b, sizeof b, &returned) == ERROR_SUCCESS &&
        returned == sizeof b)
        r.output = b.ulVideoOutputConfiguration;
    // A device on a full-speed bus offers the small picture alone.
    r.high_speed = std::any_of(pin.ranges.begin(), pin.ranges.end(), [](const KS_DATARANGE_VIDEO &range) {
                       // One range with a width other than 160 is enough for TRUE. A pin with only
                       // 160-wide ranges, or with none, gives FALSE.
                       return range.VideoInfoHeader.bmiHeader.biWidth != 160;
                   })
                       ? TRUE
                       : FALSE;
    return r;
}

// 0 is returned for the still pin, which has no rate of its own; shareable then works with the
// line count of the device's standard.
unsigned Device::beside_lines(const VideoPin &pin, const DeviceState &st) const
{
    return pin.kind == PinKind::Still ? 0 : offered_lines(pin, Offer::Now, st).front();
}

// Lists a size once, in the order of the ranges, although several pixel formats may have it.
// Whether the standard fills the height is not tested here; beside_text does that for the
// streaming pins.
std::vector<std::pair<LONG, LONG>> Device::shareable(const VideoPin &pin, const DeviceState &st)
{
    const RawFrames raw = raw_frames(pin);
    const unsigned lines = beside_lines(pin, st);
    std::vector<std::pair<LONG, LONG>> sizes;
    for (const KS_DATARANGE_VIDEO &r : pin.ranges) {
        const std::pair<LONG, LONG> size(r.VideoInfoHeader.bmiHeader.biWidth,
                                         std::labs(r.VideoInfoHeader.bmiHeader.biHeight));
        if (std::find(sizes.begin(), sizes.end(), size) == sizes.end() &&
            shares(pin, raw, st, size.first, size.second, lines != 0 ? lines : ks::lines_of(st.standard)))
            sizes.push_back(size);
    }
    return sizes;
}

// Builds the advice at the end of the refusals: the sizes this pin can have while the others stay
// open. For a streaming pin they are cut down to those its standard fills, for the still pin they
// are listed as they are.
std::string Device::beside_text(const VideoPin &pin, const DeviceState &st)
{
    const unsigned lines = beside_lines(pin, st);
    std::string sizes;
    for (const auto &size : shareable(pin, st))
        if (lines == 0 || ks::fills(ks::standard_of_lines(lines), size.second))
            sizes += (sizes.empty() ? "" : ", ") + size_text(size.first, size.second);
    if (sizes.empty())
        return "the " + pin.name + " pin gives no size beside it";
    if (lines == 0)
        return "the " + pin.name + " pin gives " + sizes +
               " beside it, a frame each time the button is pressed (framerate 0/1)";
    return "the " + pin.name + " pin gives " + sizes + " at " + rate_text(lines) + " beside it";
}

// The cases go from least to most known. Unknown sizes must be dealt with first, because shares()
// lets an unknown size pass and beside_text would then promise sizes the driver may refuse.
std::string Device::share_reason(const VideoPin &pin, const DeviceState &st)
{
    // The video pins share one raw frame of the device.
    if (!st.sizes_known(pin))
        return "Another pin of the capture device is open at a size the " + pin.name +
               " pin cannot share; take that pin's size, or wait until it is closed";
    if (st.stream_beside(pin))
        return "Another pin of the capture device streams at a size the " + pin.name + " pin cannot share: " +
               beside_text(pin, st) + "; take one of those, or wait until its stream has ended";
    // Only the still pin is open: nothing streams, but the still picture is
    // the streaming pin's own frame.
    std::string still = "the still pin";
    std::string what = "Another pin of the capture device is open";
    // The text describes the first pin open beside this one and stops there; the general wording
    // set before the loop serves only if there is none.
    for (const OpenPin &o : st.open) {
        if (o.id == pin.id)
            continue;
        for (const VideoPin &p : pins_)
            if (p.id == o.id)
                still = "the " + p.name + " pin";
        // Skips the four characters of "the " so that the sentence can begin with a capital: "the
        // Still pin" becomes "The Still pin".
        what = "The " + still.substr(4) + " of the capture device is open";
        if (o.width != 0)
            what += " at " + size_text(o.width, o.height);
        what += o.holder.empty() ? " in this program" : " in " + o.holder;
        break;
    }
    return what + ", waiting for the button, and the pins of the device share one raw frame: " +
           beside_text(pin, st) + "; take one of those, or wait until " + still + " is closed";
}

// Keeps two lists: `holders` goes into the message and includes this program, `others` holds only
// the other programs and goes to the host. The pin must be open in `st`, or the message would name
// nobody.
std::string Device::held_reason(const VideoPin &pin, const DeviceState &st)
{
    std::string holders, others;
    for (const OpenPin &o : st.open) {
        if (o.id != pin.id)
            continue;
        const std::string who = o.holder.empty() ? "another capture of this program" : o.holder;
        // A holder already in the text is not added again, so a program with two entries is named
        // once.
        if (holders.find(who) == std::string::npos)
            holders += (holders.empty() ? "" : ", ") + who;
        if (!o.holder.empty() && others.find(o.holder) == std::string::npos)
            others += (others.empty() ? "" : ", ") + o.holder;
    }
    if (pin.kind == PinKind::Capture && DeviceHostChosen())
        host::note_pin_holders(path_, others);
    return "The " + pin.name + " pin is in use by " + holders + ", and it serves one capture at a time";
}

namespace {

// A video pin other than `pin` open in `st` at a size the device's standard
// does not fill (NULL: none).
const OpenPin *unfilled_beside(const VideoPin &pin, const DeviceState &st)
{
    // A height of 0 is an unknown size and proves nothing, so it is passed over. A 576-row preview
    // open under a 525-line standard is the kind of pin returned.
    for (const OpenPin &o : st.open)
        if (o.id != pin.id && o.kind != PinKind::Still && o.height != 0 && !ks::fills(st.standard, o.height))
            return &o;
    return nullptr;
}

}  // namespace

// Gives the line count the device is about to change to, or 0 if no change is expected. The offers
// and the refusals both ask here, so they agree on whether trying again makes sense.
unsigned Device::switch_awaited(const VideoPin &pin, const DeviceState &st)
{
    const unsigned kept = ks::lines_of(st.standard);
    if (kept == 0 || !st.stream_beside(pin))
        return 0;
    // With a fixed signal the signal decides: 625-line video under a 525-line standard gives 625,
    // equal counts give 0.
    if (st.signal != 0)
        return st.signal != kept ? st.signal : 0;
    // (no stream runs at a size its standard leaves rows of black: the
    // GStreamer source and orvcap refuse it)
    return unfilled_beside(pin, st) != nullptr ? 625 : 0;
}

// Has three texts: a switch awaited because of the signal, one awaited because of an unfilled
// size, and, with no switch awaited, a stream that holds the rate.
std::string Device::kept_rate_reason(const VideoPin &pin, const DeviceState &st)
{
    std::lock_guard<std::recursive_mutex> hold(setup_lock());
    const unsigned kept = ks::lines_of(st.standard);
    const unsigned awaited = switch_awaited(pin, st);
    if (awaited != 0 && st.signal != 0)
        return "Another pin of the capture device is open while the device runs a " + std::to_string(kept) +
               "-line standard, which the camera's " + std::to_string(awaited) +
               "-line video does not have, and the device keeps its standard while that pin is open: try again once "
               "that pin streams (at the camera's standard) or has ended";
    if (awaited != 0) {
        // This cannot be null: the signal is 0 here, and switch_awaited then returns a count only
        // if unfilled_beside found a pin in this same state.
        const OpenPin &o = *unfilled_beside(pin, st);
        return "Another pin of the capture device is open at " + size_text(o.width, o.height) +
               " while the device runs a " + std::to_string(kept) +
               "-line standard, which fills only some of its rows, and the device keeps its standard while that pin "
               "is open: try again once that pin runs at a 625-line standard or has ended";
    }
    return std::string("Another pin of the capture device streams at ") + (kept == 525 ? "30000/1001" : "25") +
           " frames a second, which the device keeps while that stream runs: " + beside_text(pin, st) +
           "; take one of those, or wait until its stream has ended";
}

namespace {

// Caps with their rates left out.
GstCaps *any_rate(const GstCaps *caps)
{
    // The removal works on a copy, so the pipeline's caps stay as they are. A structure without a
    // rate meets any rate in an intersection. The caller releases the result.
    GstCaps *out = gst_caps_copy(caps);
    for (guint i = 0; i < gst_caps_get_size(out); ++i)
        gst_structure_remove_field(gst_caps_get_structure(out, i), "framerate");
    return out;
}

}  // namespace

// Returns an addition to a refusal, beginning with ": ". It is empty if the sizes or formats do
// not meet even without the rate, since the rate is then not the only cause.
std::string Device::rate_not_given(const VideoPin &pin, const GstCaps *asked, const DeviceState &st)
{
    // The pipeline's sizes (and formats) at any rate, as the pin gives them
    // now, else once nothing runs beside it; none: not the rate alone.
    GstCaps *any = any_rate(asked);
    GstCaps *given = nullptr;
    for (const Offer offer : {Offer::Now, Offer::Alone}) {
        GstCaps *offered = range_caps(pin, offer, st);
        // The asked side has no rate left, so the rates in the result are the pin's own. What the
        // pin gives now is tried first, and what it gives alone only if that is empty.
        given = gst_caps_intersect_full(any, offered, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(offered);
        if (!gst_caps_is_empty(given))
            break;
        gst_caps_unref(given);
        given = nullptr;
    }
    gst_caps_unref(any);
    if (given == nullptr)
        return "";
    std::string wanted;
    // Only the first rate found in the request is quoted; further structures may ask for others.
    for (guint i = 0; i < gst_caps_get_size(asked) && wanted.empty(); ++i)
        if (const GValue *v = gst_structure_get_value(gst_caps_get_structure(asked, i), "framerate")) {
            gchar *text = gst_value_serialize(v);
            wanted = text != nullptr ? text : "";
            g_free(text);
        }
    std::vector<std::string> rates;
    for (guint i = 0; i < gst_caps_get_size(given); ++i) {
        const GValue *v = gst_structure_get_value(gst_caps_get_structure(given, i), "framerate");
        // Brings the two shapes made by set_rates to one loop: a list counts its entries, so
        // {30000/1001, 25/1} gives 2, and a single fraction gives 1.
        const guint n = v == nullptr ? 0 : GST_VALUE_HOLDS_LIST(v) ? gst_value_list_get_size(v) : 1;
        for (guint j = 0; j < n; ++j) {
            const GValue *one = GST_VALUE_HOLDS_LIST(v) ? gst_value_list_get_value(v, j) : v;
            const std::string rate = std::to_string(gst_value_get_fraction_numerator(one)) + "/" +
                                     std::to_string(gst_value_get_fraction_denominator(one));
            if (std::find(rates.begin(), rates.end(), rate) == rates.end())
                rates.push_back(rate);
        }
    }
    std::string listed;
    for (const std::string &rate : rates)
        listed += (listed.empty() ? "" : " or ") + rate;
    gint w = 0, h = 0;
    // The size is named only if the matching structures agree on it; otherwise the text speaks of
    // the pin's rates alone.
    const bool one = one_size(given, &w, &h);
    gst_caps_unref(given);
    const std::string gives = one ? " pin gives " + size_text(w, h) + " at " : " pin's frames come at ";
    return ": the pipeline asks for " + wanted + " frames a second, and the " + pin.name + gives + listed;
}

// Tests the request against wider and wider offers: what the pin gives now, what it gives alone,
// then every rate. The first that fits shows what stands in the way. An empty text with *again set
// means the request fits now; *again with a text means that waiting may help.
std::string Device::why_not_offered(const VideoPin &pin, const GstCaps *asked, GQuark *domain, gint *code,
                                    bool *again)
{
    *domain = GST_STREAM_ERROR;
    *code = GST_STREAM_ERROR_FORMAT;
    *again = false;
    const std::string none = "The " + pin.name + " pin offers no format the pipeline accepts";
    if (asked == nullptr)
        return none;
    std::lock_guard<std::recursive_mutex> hold(setup_lock());
    stop_before_refusal("look");
    // The tests below share this one state, so a pin opened or closed meanwhile cannot make them
    // contradict each other.
    const DeviceState st = state();
    // Says whether an offer and the caps have something in common, and gives the first such format
    // fixed. fixed_of releases a common result, this function an empty one. The cast only suits
    // the library's signature; `with` is not changed.
    const auto meet = [&](Offer offer, const GstCaps *with) {
        GstCaps *offered = range_caps(pin, offer, st);
        GstCaps *both = gst_caps_intersect_full(const_cast<GstCaps *>(with), offered, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(offered);
        if (!gst_caps_is_empty(both))
            return std::make_pair(true, fixed_of(both));
        gst_caps_unref(both);
        return std::make_pair(false, Fixed{});
    };
    // Pins may have been closed or switched since the caller was refused, so this is tested before
    // a reason is sought.
    if (meet(Offer::Now, asked).first) {
        *again = true;  // the pin gives them now
        return "";
    }
    stop_before_refusal();
    if (st.holds(pin)) {
        // that first: who has the pin
        *domain = GST_RESOURCE_ERROR;
        *code = GST_RESOURCE_ERROR_BUSY;
        return held_reason(pin, st);
    }
    if (pin.kind == PinKind::Still) {
        GstCaps *any = any_rate(asked);
        // Without the rate only sizes and formats count. If they fit now, the rate asked for was
        // the obstacle, since the test with the rate has failed above.
        const bool now = meet(Offer::Now, any).first, alone = meet(Offer::Alone, any).first;
        gst_caps_unref(any);
        if (now)
            return none + ": its frames come each time the button is pressed, at no rate of their own: leave the "
                          "rate out, or ask for framerate 0/1";
        if (alone && st.pins_beside(pin)) {
            *domain = GST_RESOURCE_ERROR;
            *code = GST_RESOURCE_ERROR_BUSY;
            return share_reason(pin, st);
        }
        return none;
    }
    const auto alone = meet(Offer::Alone, asked);
    if (alone.first) {
        // the pin gives them once nothing runs beside it: beside the pins
        // open it shares only some sizes, and beside a stream the rate of
        // the standard kept for it
        if (!st.pins_beside(pin))
            return none;
        if (switch_awaited(pin, st) != 0) {
            *again = true;  // the pin beside is held for a switch made in a moment
            return kept_rate_reason(pin, st);
        }
        const auto sizes = shareable(pin, st);
        // Among several possible formats only the first one, as fixed, is compared. If its size
        // can be shared beside a stream, the rate is what stands in the way; otherwise it is the
        // size, reported as a busy resource.
        const std::pair<LONG, LONG> size(alone.second.width, alone.second.height);
        if (st.stream_beside(pin) && std::find(sizes.begin(), sizes.end(), size) != sizes.end())
            return kept_rate_reason(pin, st);
        *domain = GST_RESOURCE_ERROR;
        *code = GST_RESOURCE_ERROR_BUSY;
        return share_reason(pin, st);
    }
    // Not even alone: what the cameras and the standards give decides,
    // whatever runs beside the pin.
    const auto every = meet(Offer::Every, asked);
    // No size of the pin fits at either of the device's rates. rate_not_given adds its text only
    // if the rate is the sole obstacle.
    if (!every.first)
        return none + rate_not_given(pin, asked, st);
    const Fixed &f = every.second;
    const std::string size = f.format + " " + size_text(f.width, f.height);
    const LONG filled = ks::rows_filled(kStandards525, f.height);
    // An example is a 720x576 request at 30000/1001: it fits Offer::Every, which does not test the
    // filling, but not Offer::Alone.
    if (f.lines == 525 && ks::is_625_line_size(f.height))
        return none + ": " + size + " is a size of the 625-line standards, offered at 25/1 only: a 525-line "
                                    "standard (30000/1001) fills " +
               std::to_string(filled) + " of its " + std::to_string(f.height) + " rows and leaves the rest black";
    // f.lines is 525 or 625 here: the still pin has returned already, and Offer::Every gives a
    // streaming pin those two rates only.
    const std::string signal = signal_refuses(ks::standard_of_lines(f.lines));
    if (signal.empty())
        return none;
    if (!ks::is_625_line_size(f.height))
        return none + ": " + signal;
    return none + ": " + signal + "; " + size + " is a size of the 625-line standards, of whose " +
           std::to_string(f.height) + " rows 525-line video fills " + std::to_string(filled);
}

// The range's height is compared without its sign, so `height` must be passed as a positive
// number. The pointer leads into pin.ranges; null means the pin has no such format.
const KS_DATARANGE_VIDEO *Device::range_of(const VideoPin &pin, const GUID &subtype, LONG width, LONG height) const
{
    for (const KS_DATARANGE_VIDEO &r : pin.ranges) {
        const KS_BITMAPINFOHEADER &b = r.VideoInfoHeader.bmiHeader;
        if (same_guid(r.DataRange.SubFormat, subtype) && b.biWidth == width && std::labs(b.biHeight) == height)
            return &r;
    }
    return nullptr;
}

// Finds the driver's format for fixed caps and reports in *switch_to the standard it needs, 0 for
// none. It does not switch: the caller does that, with switch_standard. switch_to may be null for
// a caller that does not need to know.
bool Device::format_for(const VideoPin &pin, const GstCaps *fixed, std::vector<UCHAR> *format, Refusal *why,
                        ULONG *switch_to)
{
    if (switch_to != nullptr)
        *switch_to = 0;
    AM_MEDIA_TYPE type{};
    if (FAILED(media_type_of(fixed, &type))) {
        why->error = ERROR_NO_MATCH;
        why->reason = "the capture source gives raw video only";
        return false;
    }
    // The header lies in memory owned by `type`, so it is copied before FreeMediaType releases it.
    const VIDEOINFOHEADER vih = *video_info(type);
    const GUID subtype = type.subtype;
    FreeMediaType(type);
    const LONG w = vih.bmiHeader.biWidth, h = vih.bmiHeader.biHeight;
    const KS_DATARANGE_VIDEO *r = range_of(pin, subtype, w, h);
    if (r == nullptr) {
        why->error = ERROR_NO_MATCH;
        why->reason = "the " + pin.name + " pin offers no " + video_format(subtype)->gst + " " + std::to_string(w) +
                      "x" + std::to_string(h);
        return false;
    }
    // The rate names a line count, and so a standard: the device's when it
    // has that line count (a standard chosen elsewhere is kept), else the
    // one the device switches to for it.
    if (pin.kind != PinKind::Still && vih.AvgTimePerFrame != 0) {
        const bool want_525 = vih.AvgTimePerFrame == kInterval525;
        // The intervals must match exactly. 30/1 has another interval than 30000/1001 and is
        // refused, while a rate of 0 skips these checks altogether.
        if (!want_525 && vih.AvgTimePerFrame != kInterval625) {
            why->error = ERROR_NO_MATCH;
            why->reason = "the device runs at 30000/1001 or 25 frames a second";
            return false;
        }
        const ULONG wanted = ks::standard_of_lines(want_525 ? 525 : 625);
        if (!ks::fills(wanted, h)) {
            why->error = ERROR_NO_MATCH;
            why->reason = "the size is not offered at 30000/1001 frames a second";
            return false;
        }
        if (switch_to != nullptr && ks::lines_of(standard()) != ks::lines_of(wanted))
            *switch_to = wanted;
    }
    // The driver is asked with the pin's own range. The rate the pipeline wants is not written
    // into it and reaches the caller only through *switch_to.
    std::vector<UCHAR> bytes(sizeof *r);
    std::memcpy(bytes.data(), r, sizeof *r);
    const DWORD e = filter_.intersect(pin.id, bytes, format);
    if (e != ERROR_SUCCESS) {
        why->error = e;
        why->reason = "the driver proposes no format for it (error " + std::to_string(e) + ")";
        return false;
    }
    return true;
}

// Comparing and setting under one hold of lock_ keeps two threads from interleaving. A device
// already at the wanted standard counts as success without a write.
DWORD Device::switch_standard(ULONG wanted)
{
    std::lock_guard<std::mutex> hold(lock_);
    return standard() == wanted ? ERROR_SUCCESS : set_standard(wanted);
}

// True if the instances open have reached the number possible, for example 1 of 1. A count that
// cannot be read, or a possible number of 0, gives false.
bool Device::pin_in_use(const VideoPin &pin) const
{
    KSPIN_CINSTANCES c{};
    return filter_.instances(pin.id, &c) == ERROR_SUCCESS && c.PossibleCount != 0 &&
           c.CurrentCount >= c.PossibleCount;
}

// Explains why the driver refused to open the pin or to change its format. An empty text with
// *again set means that the pins open by now would accept it, so the caller can try once more.
std::string Device::busy_reason(const VideoPin &pin, LONG width, LONG height, bool held, bool *again)
{
    std::lock_guard<std::recursive_mutex> hold(setup_lock());
    *again = false;
    DeviceState st = state();
    if (held) {
        // the pin this program holds, which was refused another format
        const auto mine = std::find_if(st.open.begin(), st.open.end(),
                                       [&](const OpenPin &o) { return o.id == pin.id && o.holder.empty(); });
        // With this program's own entry gone, holds() below is true only if somebody else has the
        // pin. The state is a local copy, so this changes nothing else.
        if (mine != st.open.end())
            st.open.erase(mine);
    }
    // sizes_known has to be asked as well, because shares() treats an unknown size as fitting;
    // without it the caller could be told to retry for as long as that pin stays open.
    if (!st.holds(pin) && st.sizes_known(pin) &&
        shares(pin, raw_frames(pin), st, width, height, ks::lines_of(st.standard))) {
        *again = true;  // the pins open now take it
        return "";
    }
    if (st.holds(pin)) {
        stop_before_refusal();
        return held_reason(pin, st);
    }
    if (switch_awaited(pin, st) != 0) {
        *again = true;  // the pin beside is held for a switch made in a moment
        return kept_rate_reason(pin, st);
    }
    stop_before_refusal();
    return share_reason(pin, st);
}
// ---- frames of a pin ----

namespace {

// The number of bytes in one picture, from which queue() sizes its buffers. A format too short to
// hold the header gives 0.
ULONG image_of(const std::vector<UCHAR> &format)
{
    if (format.size() < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER))
        return 0;
    KS_DATAFORMAT_VIDEOINFOHEADER f;
    std::memcpy(&f, format.data(), sizeof f);
    return f.VideoInfoHeader.bmiHeader.biSizeImage;
}

// The sizes of this program's open pins, by device and pin.
struct OwnPin {
    // The address only identifies the entry's stream, so that note_size can find it again.
    const PinStream *stream;
    std::string path;
    ULONG pin;
    LONG width, height;
};
// The mutex and the list below are allocated once and not freed, so a stream closed while the
// program exits still finds them.
std::mutex &open_pins_lock()
{
    static auto *lock = new std::mutex();
    return *lock;
}
// Hold open_pins_lock while using the list; the reference itself gives no protection.
std::vector<OwnPin> &open_pins()
{
    static auto *pins = new std::vector<OwnPin>();
    return *pins;
}

}  // namespace

// Knows only the pins opened through PinStream in this program. The path must match exactly, and
// the height is given as the format has it, possibly negative.
bool PinStream::size_of_open(const std::string &path, ULONG pin, LONG *width, LONG *height)
{
    std::lock_guard<std::mutex> hold(open_pins_lock());
    for (const OwnPin &o : open_pins())
        if (o.pin == pin && o.path == path) {
            *width = o.width;
            *height = o.height;
            return true;
        }
    return false;
}

// (an empty format: the pin is closed)
void PinStream::note_size(const std::vector<UCHAR> &format)
{
    std::lock_guard<std::mutex> hold(open_pins_lock());
    std::vector<OwnPin> &pins = open_pins();
    // The stream's old entry goes first, so a stream has at most one. This also makes the empty
    // format a plain removal.
    pins.erase(std::remove_if(pins.begin(), pins.end(), [&](const OwnPin &o) { return o.stream == this; }),
               pins.end());
    if (format.size() < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER))
        return;
    KS_DATAFORMAT_VIDEOINFOHEADER f;
    std::memcpy(&f, format.data(), sizeof f);
    pins.push_back({this, path_, id_, f.VideoInfoHeader.bmiHeader.biWidth, f.VideoInfoHeader.bmiHeader.biHeight});
}

// Both steps close the stream when they fail, so after an error there is nothing left for the
// caller to undo.
DWORD PinStream::open(const Device &device, const VideoPin &pin, const std::vector<UCHAR> &format, size_t reads)
{
    const DWORD e = hold(device, pin, format);
    return e == ERROR_SUCCESS ? queue(reads) : e;
}

// Opens the pin without buffers and without starting it, so that the standard or the format can
// still change before queue(). A stream that was open is closed first, even if the new format then
// proves too short.
DWORD PinStream::hold(const Device &device, const VideoPin &pin, const std::vector<UCHAR> &format)
{
    close();
    if (format.size() < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER))
        return ERROR_INVALID_PARAMETER;
    image_ = image_of(format);
    const DWORD e = pin_.open(device.filter(), pin.id, format);
    if (e != ERROR_SUCCESS) {
        close();
        return e;
    }
    // The path and the id must be set before note_size, which writes them into the shared list.
    path_ = device.path();
    id_ = pin.id;
    note_size(format);
    return e;
}

// If the driver refuses, the old format, picture size and noted size stay in force. Frames made
// earlier keep their buffers, so this belongs before queue().
DWORD PinStream::set_format(const std::vector<UCHAR> &format)
{
    if (format.size() < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER))
        return ERROR_INVALID_PARAMETER;
    const DWORD e = pin_.set_format(format);
    if (e == ERROR_SUCCESS) {
        image_ = image_of(format);
        note_size(format);
    }
    return e;
}

// Pauses the pin, then hands it the given number of empty frames. The first failure ends the loop
// and closes the stream.
DWORD PinStream::queue(size_t reads)
{
    DWORD e = pin_.set_state(KSSTATE_PAUSE);
    for (size_t i = 0; e == ERROR_SUCCESS && i < reads; ++i) {
        // Each frame is allocated separately, so the pointer given to the pin stays good when the
        // vector grows.
        frames_.push_back(std::make_unique<ks::Frame>(image_));
        e = pin_.submit(frames_.back().get());
    }
    if (e != ERROR_SUCCESS)
        close();
    return e;
}

// The clock is chosen before the pin runs; if that fails, the pin stays in the state it had.
DWORD PinStream::run()
{
    const DWORD e = pin_.use_master_clock(true);
    return e == ERROR_SUCCESS ? pin_.set_state(KSSTATE_RUN) : e;
}

// The frame still belongs to this stream. Give it back with resubmit(), or the pin has one buffer
// fewer to fill.
DWORD PinStream::next(ks::Frame **frame, DWORD milliseconds) { return pin_.wait(frame, milliseconds); }

// The results of the last read are cleared first, so that they cannot be taken for those of the
// new one.
DWORD PinStream::resubmit(ks::Frame *frame)
{
    frame->data_used = 0;
    frame->error = ERROR_SUCCESS;
    return pin_.submit(frame);
}

void PinStream::cancel()
{
    if (pin_.is_open())
        pin_.cancel();
}

// May be called repeatedly and after a partly failed hold(), as each step checks what there is to
// undo.
void PinStream::close()
{
    if (pin_.is_open()) {
        pin_.set_state(KSSTATE_STOP);
        pin_.close_pin();
    }
    // A path is set only once the pin has been opened, and then its size is noted as well;
    // clearing it marks the entry as removed.
    if (!path_.empty()) {
        path_.clear();
        note_size({});
    }
    // The buffers go last: until the pin is stopped and closed, its outstanding reads may still
    // write into them.
    frames_.clear();
    image_ = 0;
}

// ---- the button as still frames ----

namespace {

// The still filter's control structure carries handles as ULONG, so the value is cut to that
// width.
ULONG handle_value(HANDLE h) { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(h)); }

}  // namespace

// Has the still filter signal an event at the button and starts a thread that answers with a
// trigger. The device must outlive the trigger, since its filter is kept by pointer until stop().
// A failed start leaves nothing open.
DWORD StillTrigger::start(const Device &device, const VideoPin &still)
{
    stop();
    file_ = open_still_filter(device.path());
    if (file_ == INVALID_HANDLE_VALUE)
        return GetLastError();
    filter_ = &device.filter();
    pin_ = still.id;
    // The first two events reset themselves, so one signal wakes the thread once. stop_ stays set,
    // so the request to end is not lost if the thread is busy when it comes.
    button_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    snapshot_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD e = button_ != nullptr && snapshot_ != nullptr && stop_ != nullptr ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
    if (e == ERROR_SUCCESS) {
        // The thread waits before the filter may pulse the event.
        DWORD id = 0;
        // The thread reads filter_, pin_ and the events through `this`, so they are set before it
        // starts.
        thread_ = CreateThread(nullptr, 0, watch, this, 0, &id);
        e = thread_ != nullptr ? ERROR_SUCCESS : GetLastError();
    }
    STILL_EVENT_HANDLES events{handle_value(button_), handle_value(snapshot_)};
    DWORD got = 0;
    if (e == ERROR_SUCCESS &&
        !DeviceIoControl(file_, IOCTL_STILL_SET_TWAIN_EVENTS, &events, sizeof events, nullptr, 0, &got, nullptr))
        e = GetLastError();
    // The error is already in `e`, so the calls made by stop() cannot overwrite it.
    if (e != ERROR_SUCCESS)
        stop();
    return e;
}

// The order matters: the thread ends first, then the filter gives up the events, and only then are
// they closed. It must not be called from the watch thread, which would wait for itself. Parts
// that were not started are skipped.
void StillTrigger::stop()
{
    if (thread_ != nullptr) {
        SetEvent(stop_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    if (file_ != INVALID_HANDLE_VALUE) {
        // A zero button event gives the filter's hold on both back.
        STILL_EVENT_HANDLES none{};
        DWORD got = 0;
        DeviceIoControl(file_, IOCTL_STILL_SET_TWAIN_EVENTS, &none, sizeof none, nullptr, 0, &got, nullptr);
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }
    for (HANDLE *h : {&button_, &snapshot_, &stop_}) {
        if (*h != nullptr)
            CloseHandle(*h);
        *h = nullptr;
    }
}

DWORD StillTrigger::watch(LPVOID self)
{
    auto *t = static_cast<StillTrigger *>(self);
    // stop_ comes first because the wait reports the lowest index when both are set, so ending
    // wins over a button press.
    const HANDLE events[2] = {t->stop_, t->button_};
    // The loop goes on only for the button; the stop event and a failed wait both end the thread.
    while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        // The next frame becomes a still frame.
        KSPROPERTY_VIDEOCONTROL_MODE_S mode{};
        mode.StreamIndex = t->pin_;
        mode.Mode = KS_VideoControlFlag_Trigger;
        // The result is not looked at: a trigger the driver refuses costs that one press, and the
        // thread waits for the next.
        t->filter_->set_record(PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_MODE, &mode);
    }
    return 0;
}

}  // namespace media
