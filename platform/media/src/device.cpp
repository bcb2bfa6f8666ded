// The device object over the kernel-streaming client.
#include "device.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "host.h"
#include "kernel/devhost.h"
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

// The frame rates a range offers: those of its standards (both line counts
// when it names none) that fill its height, the current standard's first
// (with `every_rate`, those of both line counts); false when none is left (a
// 625-line size offered with 525-line standards alone).
bool add_rates(GstStructure *s, PinKind kind, ULONG range_standards, LONG height, ULONG current, bool every_rate)
{
    if (kind == PinKind::Still) {
        gst_structure_set(s, "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
        return true;
    }
    const auto offered = [&](ULONG line_count) {
        return every_rate ||
               ((range_standards == 0 || (range_standards & line_count) != 0) && ks::fills(line_count, height));
    };
    gint rates[2][2];
    int count = 0;
    const bool first_625 = (current & kStandards625) != 0;
    for (int pass = 0; pass < 2; ++pass) {
        const bool want_625 = (pass == 0) == first_625;
        if (offered(want_625 ? kStandards625 : kStandards525)) {
            interval_to_rate(want_625 ? kInterval625 : kInterval525, &rates[count][0], &rates[count][1]);
            ++count;
        }
    }
    if (count == 0)
        return false;
    if (count == 1) {
        gst_structure_set(s, "framerate", GST_TYPE_FRACTION, rates[0][0], rates[0][1], nullptr);
        return true;
    }
    GValue list = G_VALUE_INIT;
    gst_value_list_init(&list, 2);
    for (int i = 0; i < count; ++i) {
        GValue v = G_VALUE_INIT;
        g_value_init(&v, GST_TYPE_FRACTION);
        gst_value_set_fraction(&v, rates[i][0], rates[i][1]);
        gst_value_list_append_and_take_value(&list, &v);
    }
    gst_structure_take_value(s, "framerate", &list);
    return true;
}

}  // namespace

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

bool Device::set_standard(ULONG standard)
{
    KSPROPERTY_VIDEODECODER_S r{};
    r.Value = standard;
    if (filter_.set_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &r) != ERROR_SUCCESS)
        return false;
    host::follow_standard(standard);
    return true;
}

void Device::restore_standard(ULONG was)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (was != 0 && standard() != was)
        set_standard(was);
}

GstCaps *Device::caps(const VideoPin &pin) const { return range_caps(pin, false); }

GstCaps *Device::range_caps(const VideoPin &pin, bool every_rate) const
{
    const ULONG current = standard();
    GstCaps *caps = gst_caps_new_empty();
    for (const KS_DATARANGE_VIDEO &r : pin.ranges) {
        const VideoFormat *f = video_format(r.DataRange.SubFormat);
        if (f == nullptr)
            continue;
        VIDEOINFOHEADER vih;
        std::memcpy(&vih, &r.VideoInfoHeader, sizeof vih);
        vih.AvgTimePerFrame = 0;  // the rates follow from the standards
        AM_MEDIA_TYPE type{};
        type.majortype = MEDIATYPE_Video;
        type.subtype = *f->subtype;
        type.formattype = FORMAT_VideoInfo;
        type.cbFormat = sizeof vih;
        type.pbFormat = reinterpret_cast<BYTE *>(&vih);
        GstCaps *one = caps_of(type);
        if (one == nullptr)
            continue;
        if (add_rates(gst_caps_get_structure(one, 0), pin.kind, r.ConfigCaps.VideoStandard, vih.bmiHeader.biHeight,
                      current, every_rate))
            gst_caps_append(caps, one);
        else
            gst_caps_unref(one);
    }
    return caps;
}

std::string Device::black_rows(const VideoPin &pin, const GstCaps *asked) const
{
    if (asked == nullptr)
        return "";
    GstCaps *every = range_caps(pin, true);
    GstCaps *both = gst_caps_intersect_full(const_cast<GstCaps *>(asked), every, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(every);
    std::string why;
    if (!gst_caps_is_empty(both)) {
        both = gst_caps_fixate(both);
        const GstStructure *s = gst_caps_get_structure(both, 0);
        const char *format = gst_structure_get_string(s, "format");
        gint w = 0, h = 0;
        gst_structure_get_int(s, "width", &w);
        gst_structure_get_int(s, "height", &h);
        if (ks::is_625_line_size(h)) {
            const std::string size = std::string(format != nullptr ? format : "") + " " + std::to_string(w) + "x" +
                                     std::to_string(h);
            why = size + " is a size of the 625-line standards, offered at 25/1 only: a 525-line standard (30000/1001) "
                         "fills " + std::to_string(ks::rows_filled(kStandards525, h)) + " of its " + std::to_string(h) +
                  " rows and leaves the rest black";
        }
    }
    gst_caps_unref(both);
    return why;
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
                        bool may_switch, bool *other_standard)
{
    if (other_standard != nullptr)
        *other_standard = false;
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
    std::lock_guard<std::mutex> hold(lock_);
    if (pin.kind != PinKind::Still && vih.AvgTimePerFrame != 0) {
        const bool want_525 = vih.AvgTimePerFrame == kInterval525;
        if (!want_525 && vih.AvgTimePerFrame != kInterval625) {
            why->error = ERROR_NO_MATCH;
            why->reason = "the device runs at 30000/1001 or 25 frames a second";
            return false;
        }
        const ULONG mask = want_525 ? kStandards525 : kStandards625;
        const ULONG offered = r->ConfigCaps.VideoStandard;
        if (offered != 0 && (offered & mask) == 0) {
            why->error = ERROR_NO_MATCH;
            why->reason = std::string("the size is not offered at ") + (want_525 ? "30000/1001" : "25") +
                          " frames a second";
            return false;
        }
        const bool other = (standard() & mask) == 0;
        if (other_standard != nullptr)
            *other_standard = other;
        if (may_switch && other && !set_standard(want_525 ? KS_AnalogVideo_NTSC_M : KS_AnalogVideo_PAL_B)) {
            why->error = ERROR_NOT_SUPPORTED;
            why->reason = "the decoder does not switch to that standard";
            return false;
        }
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

bool Device::pin_in_use(const VideoPin &pin) const
{
    ks::PinInfo info;
    return filter_.pin_info(pin.id, &info) == ERROR_SUCCESS && info.instances.PossibleCount != 0 &&
           info.instances.CurrentCount >= info.instances.PossibleCount;
}

bool Device::other_stream_open(const VideoPin &pin) const
{
    for (const VideoPin &other : pins_) {
        ks::PinInfo info;
        if (other.id != pin.id && other.kind != PinKind::Still && filter_.pin_info(other.id, &info) == ERROR_SUCCESS &&
            info.instances.CurrentCount != 0)
            return true;
    }
    return false;
}

bool Device::pin_opens(const VideoPin &pin, const std::vector<UCHAR> &format) const
{
    ks::Pin trial;
    const DWORD e = trial.open(filter_, pin.id, format);
    trial.close_pin();
    return e == ERROR_SUCCESS;
}

std::string Device::busy_reason(const VideoPin &pin) const
{
    char holders[512] = "";
    if (DeviceHostChosen())
        DeviceHostHolders(holders, sizeof holders);
    if (!pin_in_use(pin)) {
        // The video pins share one raw frame of the device.
        return "Another pin of the capture device streams at a size the " + pin.name +
               " pin cannot share: take that pin's size, or wait until its stream has ended";
    }
    if (pin.kind == PinKind::Capture)
        host::note_pin_holders(path_, holders);
    return "The " + pin.name + " pin is in use by " +
           (holders[0] != '\0' ? std::string(holders)
                                : std::string(DeviceHostChosen() ? "another program" : "another capture of this program")) +
           ", and it serves one capture at a time";
}

// ---- frames of a pin ----

DWORD PinStream::open(const Device &device, const VideoPin &pin, const std::vector<UCHAR> &format, size_t reads)
{
    close();
    if (format.size() < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER))
        return ERROR_INVALID_PARAMETER;
    KS_DATAFORMAT_VIDEOINFOHEADER f;
    std::memcpy(&f, format.data(), sizeof f);
    image_ = f.VideoInfoHeader.bmiHeader.biSizeImage;
    DWORD e = pin_.open(device.filter(), pin.id, format);
    if (e == ERROR_SUCCESS)
        e = pin_.set_state(KSSTATE_PAUSE);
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
    frames_.clear();
    image_ = 0;
}

// ---- the button as still frames ----

namespace {

// The device part of an interface path: what comes before its class ("#{").
std::string device_part(const std::string &path) { return path.substr(0, path.find("#{")); }

ULONG handle_value(HANDLE h) { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(h)); }

}  // namespace

DWORD StillTrigger::start(const Device &device, const VideoPin &still)
{
    stop();
    std::string path;
    for (const std::string &p : ks::find_filters(GUID_DEVINTERFACE_STILL_FILTER))
        if (strcasecmp(device_part(p).c_str(), device_part(device.path()).c_str()) == 0)
            path = p;
    if (path.empty())
        return ERROR_NOT_FOUND;
    file_ = CreateFileA((path + "\\Global").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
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
