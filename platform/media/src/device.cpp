// The device object over the kernel-streaming client.
#include "device.h"

#include <strings.h>

#include <algorithm>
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

struct KindRow {
    PinKind kind;
    const GUID *category;
    const char *name;   // the pin's name as the proxy shows it
    const char *label;  // the element's name of the kind
};
constexpr KindRow kKinds[] = {
    {PinKind::Capture, &PINNAME_VIDEO_CAPTURE, "Capture", "capture"},
    {PinKind::Still, &PINNAME_VIDEO_STILL, "Still", "still"},
    {PinKind::Preview, &PINNAME_VIDEO_PREVIEW, "Preview", "preview"},
};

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
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE)
        return name;
    SP_DEVICE_INTERFACE_DATA d{};
    d.cbSize = sizeof d;
    DWORD need = 0;
    if (SetupDiOpenDeviceInterfaceA(set, path.c_str(), 0, &d)) {
        SetupDiGetDeviceInterfaceDetailA(set, &d, nullptr, 0, &need, nullptr);
        std::vector<char> buffer(need + sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
        auto *detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        auto text = [&](DWORD property, std::string *out) {
            char t[256];
            if (!SetupDiGetDeviceRegistryPropertyA(set, &info, property, nullptr, reinterpret_cast<BYTE *>(t),
                                                   sizeof t, nullptr))
                return false;
            t[sizeof t - 1] = '\0';
            *out = t;
            return true;
        };
        if (SetupDiGetDeviceInterfaceDetailA(set, &d, detail, static_cast<DWORD>(buffer.size()), nullptr, &info)) {
            if (!text(SPDRP_FRIENDLYNAME, &name))
                text(SPDRP_DEVICEDESC, &name);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return name;
}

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
        gst_value_list_append_and_take_value(&list, &v);
    }
    gst_structure_take_value(s, "framerate", &list);
}

const char *rate_text(unsigned lines) { return lines == 525 ? "30000/1001" : "25/1"; }

std::string size_text(LONG width, LONG height) { return std::to_string(width) + "x" + std::to_string(height); }


// The device part of an interface path: what comes before its class ("#{").
std::string device_part(const std::string &path) { return path.substr(0, path.find("#{")); }

// The still-image filter of the capture device at `path`, opened;
// INVALID_HANDLE_VALUE with the error as the last error (ERROR_NOT_FOUND:
// the device has none).
HANDLE open_still_filter(const std::string &path)
{
    std::string still;
    for (const std::string &p : ks::find_filters(GUID_DEVINTERFACE_STILL_FILTER))
        if (strcasecmp(device_part(p).c_str(), device_part(path).c_str()) == 0)
            still = p;
    if (still.empty()) {
        SetLastError(ERROR_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA((still + "\\Global").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

std::pair<gint, gint> rate_of_lines(unsigned lines)
{
    gint num = 0, den = 1;
    interval_to_rate(lines == 525 ? kInterval525 : kInterval625, &num, &den);
    return {num, den};
}

Fixed fixed_of(GstCaps *caps)
{
    Fixed f;
    caps = gst_caps_fixate(caps);
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    const char *format = gst_structure_get_string(s, "format");
    f.format = format != nullptr ? format : "";
    gst_structure_get_int(s, "width", &f.width);
    gst_structure_get_int(s, "height", &f.height);
    gint num = 0, den = 1;
    if (gst_structure_get_fraction(s, "framerate", &num, &den))
        f.lines = num == 30000 && den == 1001 ? 525 : num == 25 && den == 1 ? 625 : 0;
    gst_caps_unref(caps);
    return f;
}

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

std::vector<std::string> Device::present(std::string *error)
{
    if (!host::ensure(error))
        return {};
    return ks::find_filters(KSCATEGORY_CAPTURE);
}

std::string Device::name_in_path(const std::string &path)
{
    std::string name = path;
    for (char &c : name)
        c = g_ascii_tolower(c);
    for (const char *prefix : {"\\\\?\\", "\\??\\"})
        if (name.rfind(prefix, 0) == 0)
            name.erase(0, std::strlen(prefix));
    const size_t brace = name.rfind('}');
    if (brace != std::string::npos)
        name.erase(brace + 1);
    return name;
}

std::shared_ptr<Device> Device::open(const std::string &path, std::string *error)
{
    std::string chosen;
    const std::vector<std::string> paths = present(error);
    for (const std::string &p : paths)
        if (chosen.empty() && (path.empty() || name_in_path(p) == name_in_path(path)))
            chosen = p;
    if (chosen.empty()) {
        if (error->empty())
            *error = path.empty() ? "no capture device is present" : "no capture device " + path + " is present";
        return nullptr;
    }
    std::shared_ptr<Device> d(new Device());
    if (d->filter_.open(chosen) != ERROR_SUCCESS) {
        *error = "cannot open the capture device " + chosen;
        return nullptr;
    }
    d->path_ = chosen;
    d->name_ = friendly_name(chosen);
    ULONG count = 0;
    if (d->filter_.pin_count(&count) != ERROR_SUCCESS)
        count = 0;
    for (ULONG i = 0; i < count; ++i) {
        ks::PinInfo info;
        if (d->filter_.pin_info(i, &info) != ERROR_SUCCESS || info.dataflow != KSPIN_DATAFLOW_OUT ||
            !info.has_category)
            continue;
        const KindRow *k = kind_of(info.category);
        if (k == nullptr)
            continue;
        VideoPin p;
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
    if (d->pin(PinKind::Capture) == nullptr) {
        *error = "the device " + chosen + " has no capture pin";
        return nullptr;
    }
    return d;
}

std::string Device::name_of(const std::string &path) { return friendly_name(path); }

const VideoPin *Device::pin(PinKind kind) const
{
    for (const VideoPin &p : pins_)
        if (p.kind == kind)
            return &p;
    return nullptr;
}

ULONG Device::standard() const
{
    KSPROPERTY_VIDEODECODER_S r{};
    if (filter_.get_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &r) != ERROR_SUCCESS)
        return 0;
    return r.Value;
}

DWORD Device::set_standard(ULONG standard)
{
    KSPROPERTY_VIDEODECODER_S r{};
    r.Value = standard;
    const DWORD e = filter_.set_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &r);
    if (e == ERROR_SUCCESS)
        host::follow_standard(standard);
    return e;
}

void Device::restore_standard(ULONG was)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (was != 0 && standard() != was)
        set_standard(was);
}

std::recursive_mutex &Device::setup_lock()
{
    static std::recursive_mutex lock;
    return lock;
}

bool Device::cameras_follow() const { return host::cameras_follow_standard(); }

void Device::settled() const
{
    if (cameras_follow())
        host::follow_standard(standard());
}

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

GstCaps *Device::caps(const VideoPin &pin, bool beside_streams)
{
    std::lock_guard<std::recursive_mutex> hold(setup_lock());
    return range_caps(pin, beside_streams ? Offer::Now : Offer::Alone);
}

GstCaps *Device::range_caps(const VideoPin &pin, Offer offer)
{
    // The line counts whose rate a size may come at, the first taken first,
    // and (beside another stream) the sizes it shares.
    std::vector<unsigned> lines;
    const std::vector<std::pair<LONG, LONG>> *sizes = nullptr;
    const ULONG current = standard();
    if (offer == Offer::Every) {
        lines = {625, 525};
    } else if (pin.kind != PinKind::Still && offer == Offer::Now && other_stream_open(pin) &&
               ks::lines_of(current) != 0) {
        // The rate of the standard the device keeps for that stream; but
        // while it keeps one of the other line count than the camera's (its
        // program has the pin and is about to switch), the frames come at
        // the camera's rate, which asks for a switch that is refused beside
        // that pin.
        const unsigned signal = kept_against_signal(current);
        lines = {signal != 0 ? signal : ks::lines_of(current)};
        if (!pin_in_use(pin))
            sizes = &shareable(pin);
    } else {
        // (cameras that follow the standard send what the device runs)
        const bool follow = cameras_follow();
        const unsigned signal = follow ? 0 : ks::decoder_signal_lines(filter_);
        const unsigned first = ks::lines_of(ks::standard_for_signal(current, signal));
        lines = {first != 0 ? first : 525u};
        if (signal == 0)
            lines.push_back(lines[0] == 525 ? 625 : 525);
    }
    GstCaps *caps = gst_caps_new_empty();
    for (const KS_DATARANGE_VIDEO &r : pin.ranges) {
        const VideoFormat *f = video_format(r.DataRange.SubFormat);
        if (f == nullptr)
            continue;
        VIDEOINFOHEADER vih;
        std::memcpy(&vih, &r.VideoInfoHeader, sizeof vih);
        vih.AvgTimePerFrame = 0;  // the rates are those the frames come at
        const LONG w = vih.bmiHeader.biWidth, h = std::labs(vih.bmiHeader.biHeight);
        if (sizes != nullptr && std::find(sizes->begin(), sizes->end(), std::make_pair(w, h)) == sizes->end())
            continue;
        std::vector<std::pair<gint, gint>> rates;
        if (pin.kind == PinKind::Still)
            rates.emplace_back(0, 1);
        for (unsigned l : lines)
            if (pin.kind != PinKind::Still && (offer == Offer::Every || ks::fills(ks::standard_of_lines(l), h)))
                rates.push_back(rate_of_lines(l));
        if (rates.empty())
            continue;
        AM_MEDIA_TYPE type{};
        type.majortype = MEDIATYPE_Video;
        type.subtype = *f->subtype;
        type.formattype = FORMAT_VideoInfo;
        type.cbFormat = sizeof vih;
        type.pbFormat = reinterpret_cast<BYTE *>(&vih);
        GstCaps *one = caps_of(type);
        if (one == nullptr)
            continue;
        set_rates(gst_caps_get_structure(one, 0), rates);
        gst_caps_append(caps, one);
    }
    return caps;
}

bool Device::handed_over_size(LONG *width, LONG *height) const
{
    const HANDLE still = open_still_filter(path_);
    if (still == INVALID_HANDLE_VALUE)
        return false;
    KS_BITMAPINFOHEADER header{};
    DWORD got = 0;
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
    if (filter_.property(KSPROPERTY_TYPE_GET, &b, sizeof b, &b, sizeof b, &returned) == ERROR_SUCCESS &&
        returned == sizeof b)
        r.output = b.ulVideoOutputConfiguration;
    // A device on a full-speed bus offers the small picture alone.
    r.high_speed = std::any_of(pin.ranges.begin(), pin.ranges.end(), [](const KS_DATARANGE_VIDEO &range) {
                       return range.VideoInfoHeader.bmiHeader.biWidth != 160;
                   })
                       ? TRUE
                       : FALSE;
    return r;
}

bool Device::open_sizes(const VideoPin &pin, const std::vector<ULONG> &counts,
                        std::vector<std::pair<LONG, LONG>> *sizes) const
{
    sizes->clear();
    for (const VideoPin &other : pins_) {
        if (other.id == pin.id || other.id >= counts.size() || counts[other.id] == 0)
            continue;
        LONG w = 0, h = 0;
        if (PinStream::size_of_open(path_, other.id, &w, &h) ||
            (other.kind != PinKind::Still && handed_over_size(&w, &h)))
            sizes->emplace_back(w, std::labs(h));
        else
            return false;
    }
    return true;
}

const std::vector<std::pair<LONG, LONG>> &Device::shareable(const VideoPin &pin)
{
    std::lock_guard<std::recursive_mutex> hold(setup_lock());
    const ULONG now = standard();
    std::vector<ULONG> counts = open_counts();
    std::vector<std::pair<LONG, LONG>> open;
    const bool known = open_sizes(pin, counts, &open);
    if (shared_.valid && shared_.pin == pin.id && shared_.standard == now && shared_.counts == counts &&
        shared_.open == open)
        return shared_.sizes;
    shared_ = Shared{true, pin.id, now, std::move(counts), open, {}};
    const RawFrames raw = raw_frames(pin);
    const unsigned lines = ks::lines_of(now);
    for (const KS_DATARANGE_VIDEO &r : pin.ranges) {
        const std::pair<LONG, LONG> size(r.VideoInfoHeader.bmiHeader.biWidth,
                                         std::labs(r.VideoInfoHeader.bmiHeader.biHeight));
        if (std::find(shared_.sizes.begin(), shared_.sizes.end(), size) != shared_.sizes.end())
            continue;
        if (known) {
            // The pins of the device share one raw frame: the driver opens
            // only a pin whose size is made from the open pins' one.
            const ULONG key = raw.key(size.first, size.second, lines);
            if (std::all_of(open.begin(), open.end(), [&](const std::pair<LONG, LONG> &o) {
                    return raw.key(o.first, o.second, lines) == key;
                }))
                shared_.sizes.push_back(size);
            continue;
        }
        std::vector<UCHAR> range(sizeof r), format;
        std::memcpy(range.data(), &r, sizeof r);
        if (filter_.intersect(pin.id, range, &format) != ERROR_SUCCESS)
            continue;
        ks::Pin trial;
        if (trial.open(filter_, pin.id, format) == ERROR_SUCCESS)
            shared_.sizes.push_back(size);
        trial.close_pin();
    }
    return shared_.sizes;
}

std::string Device::beside_text(const VideoPin &pin)
{
    const unsigned lines = ks::lines_of(standard());
    std::string sizes;
    for (const auto &size : shareable(pin))
        if (ks::fills(ks::standard_of_lines(lines), size.second))
            sizes += (sizes.empty() ? "" : ", ") + size_text(size.first, size.second);
    if (sizes.empty())
        return "the " + pin.name + " pin gives no size beside it";
    return "the " + pin.name + " pin gives " + sizes + " at " + rate_text(lines) + " beside it";
}

std::string Device::share_reason(const VideoPin &pin)
{
    // The video pins share one raw frame of the device.
    return "Another pin of the capture device streams at a size the " + pin.name + " pin cannot share: " +
           beside_text(pin) + "; take one of those, or wait until its stream has ended";
}

unsigned Device::kept_against_signal(ULONG standard) const
{
    const unsigned kept = ks::lines_of(standard);
    const unsigned signal = cameras_follow() ? 0 : ks::decoder_signal_lines(filter_);
    return signal != 0 && kept != 0 && signal != kept ? signal : 0;
}

std::string Device::kept_rate_reason(const VideoPin &pin)
{
    std::lock_guard<std::recursive_mutex> hold(setup_lock());
    const ULONG kept = standard();
    if (const unsigned signal = kept_against_signal(kept); signal != 0)
        return "Another pin of the capture device is open while the device runs a " +
               std::to_string(ks::lines_of(kept)) + "-line standard, which the camera's " + std::to_string(signal) +
               "-line video does not have, and the device keeps its standard while that pin is open: try again once "
               "that pin streams (at the camera's standard) or has ended";
    return std::string("Another pin of the capture device streams at ") +
           (ks::lines_of(kept) == 525 ? "30000/1001" : "25") +
           " frames a second, which the device keeps while that stream runs: " + beside_text(pin) +
           "; take one of those, or wait until its stream has ended";
}

std::string Device::why_not_offered(const VideoPin &pin, const GstCaps *asked, GQuark *domain, gint *code)
{
    *domain = GST_STREAM_ERROR;
    *code = GST_STREAM_ERROR_FORMAT;
    const std::string none = "The " + pin.name + " pin offers no format the pipeline accepts";
    if (asked == nullptr || pin.kind == PinKind::Still)
        return none;
    std::lock_guard<std::recursive_mutex> hold(setup_lock());
    const auto meet = [&](Offer offer) {
        GstCaps *offered = range_caps(pin, offer);
        GstCaps *both = gst_caps_intersect_full(const_cast<GstCaps *>(asked), offered, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(offered);
        if (!gst_caps_is_empty(both))
            return std::make_pair(true, fixed_of(both));
        gst_caps_unref(both);
        return std::make_pair(false, Fixed{});
    };
    if (pin_in_use(pin)) {
        // that first: who has the pin (the device host names the programs
        // that hold it when a pin's open is refused)
        if (!pin.ranges.empty()) {
            std::vector<UCHAR> range(sizeof pin.ranges[0]), format;
            std::memcpy(range.data(), &pin.ranges[0], sizeof pin.ranges[0]);
            ks::Pin trial;
            if (filter_.intersect(pin.id, range, &format) == ERROR_SUCCESS &&
                trial.open(filter_, pin.id, format) == ERROR_BUSY) {
                *domain = GST_RESOURCE_ERROR;
                *code = GST_RESOURCE_ERROR_BUSY;
                return busy_reason(pin);
            }
        }
    }
    if (other_stream_open(pin)) {
        // a size of the pin, at a rate of its own: beside that stream it
        // shares only some sizes, and the rate of the standard kept for it
        const auto any = meet(Offer::Every);
        if (any.first) {
            const auto &sizes = shareable(pin);
            const std::pair<LONG, LONG> size(any.second.width, any.second.height);
            if (std::find(sizes.begin(), sizes.end(), size) != sizes.end())
                return kept_rate_reason(pin);
            *domain = GST_RESOURCE_ERROR;
            *code = GST_RESOURCE_ERROR_BUSY;
            return share_reason(pin);
        }
    }
    const auto every = meet(Offer::Every);
    if (!every.first)
        return none;
    const Fixed &f = every.second;
    const std::string size = f.format + " " + size_text(f.width, f.height);
    const LONG filled = ks::rows_filled(kStandards525, f.height);
    if (f.lines == 525 && ks::is_625_line_size(f.height))
        return none + ": " + size + " is a size of the 625-line standards, offered at 25/1 only: a 525-line "
                                    "standard (30000/1001) fills " +
               std::to_string(filled) + " of its " + std::to_string(f.height) + " rows and leaves the rest black";
    const std::string signal = signal_refuses(ks::standard_of_lines(f.lines));
    if (signal.empty())
        return none;
    if (!ks::is_625_line_size(f.height))
        return none + ": " + signal;
    return none + ": " + signal + "; " + size + " is a size of the 625-line standards, of whose " +
           std::to_string(f.height) + " rows 525-line video fills " + std::to_string(filled);
}

const KS_DATARANGE_VIDEO *Device::range_of(const VideoPin &pin, const GUID &subtype, LONG width, LONG height) const
{
    for (const KS_DATARANGE_VIDEO &r : pin.ranges) {
        const KS_BITMAPINFOHEADER &b = r.VideoInfoHeader.bmiHeader;
        if (same_guid(r.DataRange.SubFormat, subtype) && b.biWidth == width && std::labs(b.biHeight) == height)
            return &r;
    }
    return nullptr;
}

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

DWORD Device::switch_standard(ULONG wanted)
{
    std::lock_guard<std::mutex> hold(lock_);
    return standard() == wanted ? ERROR_SUCCESS : set_standard(wanted);
}

bool Device::pin_in_use(const VideoPin &pin) const
{
    KSPIN_CINSTANCES c{};
    return filter_.instances(pin.id, &c) == ERROR_SUCCESS && c.PossibleCount != 0 &&
           c.CurrentCount >= c.PossibleCount;
}

bool Device::other_stream_open(const VideoPin &pin) const
{
    for (const VideoPin &other : pins_) {
        KSPIN_CINSTANCES c{};
        if (other.id != pin.id && other.kind != PinKind::Still && filter_.instances(other.id, &c) == ERROR_SUCCESS &&
            c.CurrentCount != 0)
            return true;
    }
    return false;
}

std::string Device::busy_reason(const VideoPin &pin)
{
    char holders[512] = "";
    if (DeviceHostChosen())
        DeviceHostHolders(holders, sizeof holders);
    if (!pin_in_use(pin))
        return share_reason(pin);
    if (pin.kind == PinKind::Capture)
        host::note_pin_holders(path_, holders);
    return "The " + pin.name + " pin is in use by " +
           (holders[0] != '\0' ? std::string(holders)
                                : std::string(DeviceHostChosen() ? "another program" : "another capture of this program")) +
           ", and it serves one capture at a time";
}

// ---- frames of a pin ----

namespace {

ULONG image_of(const std::vector<UCHAR> &format)
{
    if (format.size() < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER))
        return 0;
    KS_DATAFORMAT_VIDEOINFOHEADER f;
    std::memcpy(&f, format.data(), sizeof f);
    return f.VideoInfoHeader.bmiHeader.biSizeImage;
}

// The sizes of this program's open pins, by device and pin.
struct OpenPin {
    const PinStream *stream;
    std::string path;
    ULONG pin;
    LONG width, height;
};
std::mutex &open_pins_lock()
{
    static auto *lock = new std::mutex();
    return *lock;
}
std::vector<OpenPin> &open_pins()
{
    static auto *pins = new std::vector<OpenPin>();
    return *pins;
}

}  // namespace

bool PinStream::size_of_open(const std::string &path, ULONG pin, LONG *width, LONG *height)
{
    std::lock_guard<std::mutex> hold(open_pins_lock());
    for (const OpenPin &o : open_pins())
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
    std::vector<OpenPin> &pins = open_pins();
    pins.erase(std::remove_if(pins.begin(), pins.end(), [&](const OpenPin &o) { return o.stream == this; }),
               pins.end());
    if (format.size() < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER))
        return;
    KS_DATAFORMAT_VIDEOINFOHEADER f;
    std::memcpy(&f, format.data(), sizeof f);
    pins.push_back({this, path_, id_, f.VideoInfoHeader.bmiHeader.biWidth, f.VideoInfoHeader.bmiHeader.biHeight});
}

DWORD PinStream::open(const Device &device, const VideoPin &pin, const std::vector<UCHAR> &format, size_t reads)
{
    const DWORD e = hold(device, pin, format);
    return e == ERROR_SUCCESS ? queue(reads) : e;
}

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
    path_ = device.path();
    id_ = pin.id;
    note_size(format);
    return e;
}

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

DWORD PinStream::queue(size_t reads)
{
    DWORD e = pin_.set_state(KSSTATE_PAUSE);
    for (size_t i = 0; e == ERROR_SUCCESS && i < reads; ++i) {
        frames_.push_back(std::make_unique<ks::Frame>(image_));
        e = pin_.submit(frames_.back().get());
    }
    if (e != ERROR_SUCCESS)
        close();
    return e;
}

DWORD PinStream::run()
{
    const DWORD e = pin_.use_master_clock(true);
    return e == ERROR_SUCCESS ? pin_.set_state(KSSTATE_RUN) : e;
}

DWORD PinStream::next(ks::Frame **frame, DWORD milliseconds) { return pin_.wait(frame, milliseconds); }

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

void PinStream::close()
{
    if (pin_.is_open()) {
        pin_.set_state(KSSTATE_STOP);
        pin_.close_pin();
    }
    if (!path_.empty()) {
        path_.clear();
        note_size({});
    }
    frames_.clear();
    image_ = 0;
}

// ---- the button as still frames ----

namespace {

ULONG handle_value(HANDLE h) { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(h)); }

}  // namespace

DWORD StillTrigger::start(const Device &device, const VideoPin &still)
{
    stop();
    file_ = open_still_filter(device.path());
    if (file_ == INVALID_HANDLE_VALUE)
        return GetLastError();
    filter_ = &device.filter();
    pin_ = still.id;
    button_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    snapshot_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD e = button_ != nullptr && snapshot_ != nullptr && stop_ != nullptr ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
    if (e == ERROR_SUCCESS) {
        // The thread waits before the filter may pulse the event.
        DWORD id = 0;
        thread_ = CreateThread(nullptr, 0, watch, this, 0, &id);
        e = thread_ != nullptr ? ERROR_SUCCESS : GetLastError();
    }
    STILL_EVENT_HANDLES events{handle_value(button_), handle_value(snapshot_)};
    DWORD got = 0;
    if (e == ERROR_SUCCESS &&
        !DeviceIoControl(file_, IOCTL_STILL_SET_TWAIN_EVENTS, &events, sizeof events, nullptr, 0, &got, nullptr))
        e = GetLastError();
    if (e != ERROR_SUCCESS)
        stop();
    return e;
}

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
    const HANDLE events[2] = {t->stop_, t->button_};
    while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        // The next frame becomes a still frame.
        KSPROPERTY_VIDEOCONTROL_MODE_S mode{};
        mode.StreamIndex = t->pin_;
        mode.Mode = KS_VideoControlFlag_Trigger;
        t->filter_->set_record(PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_MODE, &mode);
    }
    return 0;
}

}  // namespace media
