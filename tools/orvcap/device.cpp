#include "device.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <iterator>

#include "kernel/devhost.h"
#include "kernel/hostlink.h"
#include "kernel/user.h"
#include "orvmini/custom_control.h"

namespace orvcap {

namespace {

std::string size_name(const std::string &format, LONG width, LONG height)
{
    return format + " " + std::to_string(width) + "x" + std::to_string(height);
}

std::string range_name(const KS_DATARANGE_VIDEO &r)
{
    const KS_BITMAPINFOHEADER &b = r.VideoInfoHeader.bmiHeader;
    const char *f = b.biCompression == KS_FOURCC_I420   ? "I420"
                    : b.biCompression == KS_FOURCC_YUY2 ? "YUY2"
                    : b.biCompression == KS_FOURCC_UYVY ? "UYVY"
                    : b.biBitCount == 24                ? "RGB24"
                                                        : "RGB32";
    return size_name(f, b.biWidth, b.biHeight);
}

// The device part of an interface path: what comes before the interface
// class ("#{").
std::string device_part(const std::string &path)
{
    return path.substr(0, path.find("#{"));
}

}  // namespace

// ---- the simulated device ----

bool SimulatedDevice::plug(const Standard &standard)
{
    std::string why, warning;
    if (!drivers_.load(&why, &warning)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
        return false;
    }
    if (!warning.empty())
        std::fprintf(stderr, "%s: warning: capturing without the still-image filter: %s\n", kProgram, warning.c_str());
    orvhost::PlugOptions o;
    o.lines = standard.lines;
    o.holder = kProgram;
    device_ = orvhost::Device::plug(drivers_, o, &why);
    if (device_ == nullptr) {
        std::fprintf(stderr, "%s: %s%s\n", kProgram, why.c_str(),
                     why.find("in use by orvd") != std::string::npos
                         ? "; capture through the device host with --host (or ORV_DEVICE_MODE=host)"
                         : "");
        return false;
    }
    return true;
}

void SimulatedDevice::remove()
{
    if (device_ != nullptr)
        device_->unplug();
}

void SimulatedDevice::stall()
{
    if (device_ == nullptr)
        return;
    sim::Bridge &bridge = device_->usb().bridge();
    bridge.set_reg(sim::reg::kCaptureControl, bridge.reg(sim::reg::kCaptureControl) & 0x7F);
}

// ---- the capture device ----

std::vector<std::string> capture_devices() { return ks::find_filters(KSCATEGORY_CAPTURE); }

std::vector<std::string> capture_devices_or_wait(std::vector<std::string> *waited)
{
    constexpr auto kLongest = std::chrono::seconds(5);
    waited->clear();
    std::vector<std::string> present = capture_devices();
    if (!present.empty() || !DeviceHostChosen())
        return present;
    const auto until = std::chrono::steady_clock::now() + kLongest;
    bool said = false;
    for (;;) {
        std::vector<std::string> holders;
        *waited = orvwire::devices_host_waits_for(kProgram, &holders);
        // the host takes back what is free before it answers
        present = capture_devices();
        if (!present.empty()) {
            waited->clear();
            return present;
        }
        std::string ended;
        for (const std::string &h : holders)
            if (ended.empty() && orvhost::HolderWatch(h).ended())
                ended = h;
        if (waited->empty() || ended.empty() || std::chrono::steady_clock::now() >= until)
            return present;
        if (!said)
            std::fprintf(stderr,
                         "%s: waiting up to 5 s for the device host to take its device back from %s, which has "
                         "ended\n",
                         kProgram, ended.c_str());
        said = true;
        usleep(250000);
    }
}

void say_no_device(const std::string &wanted, const std::vector<std::string> &waited)
{
    std::string held;
    for (const std::string &line : waited)
        held += (held.empty() ? ": the device host's " : "; its ") + line;
    std::fprintf(stderr, "%s: no capture device%s%s%s\n", kProgram, wanted.empty() ? "" : " ", wanted.c_str(),
                 held.empty() ? " (--list shows them)" : held.c_str());
}

bool device_gone(DWORD error)
{
    return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_DEVICE_REMOVED || error == ERROR_NO_SUCH_DEVICE;
}

Wanted wanted_of(const std::string &format)
{
    if (format == "I420")
        return {&MEDIASUBTYPE_I420, KS_FOURCC_I420};
    if (format == "YUY2")
        return {&MEDIASUBTYPE_YUY2, KS_FOURCC_YUY2};
    if (format == "UYVY")
        return {&MEDIASUBTYPE_UYVY, KS_FOURCC_UYVY};
    return {&MEDIASUBTYPE_RGB24, 0};
}

std::string input_name(ULONG type)
{
    switch (type) {
    case KS_PhysConn_Video_Tuner:
        return "Tuner";
    case KS_PhysConn_Video_Composite:
        return "Composite";
    case KS_PhysConn_Video_SVideo:
        return "S-Video";
    default:
        return "video input of type " + std::to_string(type);
    }
}

bool CaptureDevice::open(const std::string &wanted)
{
    std::string path;
    std::vector<std::string> waited;
    for (const std::string &p : capture_devices_or_wait(&waited))
        if (wanted.empty() ? path.empty() : strcasecmp(p.c_str(), wanted.c_str()) == 0)
            path = p;
    if (path.empty()) {
        // through the host: it has none while a program that runs the drivers itself holds them
        if (waited.empty() && DeviceHostChosen())
            waited = orvwire::devices_host_waits_for(kProgram);
        say_no_device(wanted, waited);
        return false;
    }
    if (capture_.open(path) != ERROR_SUCCESS) {
        std::fprintf(stderr, "%s: cannot open %s\n", kProgram, path.c_str());
        return false;
    }
    // The capture pin: the stream named PINNAME_VIDEO_CAPTURE.
    ULONG count = 0;
    bool found = false;
    if (capture_.pin_count(&count) == ERROR_SUCCESS) {
        for (ULONG i = 0; i < count && !found; ++i) {
            ks::PinInfo info;
            found = capture_.pin_info(i, &info) == ERROR_SUCCESS && info.has_category &&
                    IsEqualGUID(&info.category, &PINNAME_VIDEO_CAPTURE);
            pin_ = i;
        }
    }
    if (!found) {
        std::fprintf(stderr, "%s: %s has no capture pin\n", kProgram, path.c_str());
        return false;
    }
    // The crossbar filter of the same device, when it has one.
    for (const std::string &p : ks::find_filters(KSCATEGORY_CROSSBAR))
        if (!crossbar_.is_open() && strcasecmp(device_part(p).c_str(), device_part(path).c_str()) == 0)
            crossbar_.open(p);
    return true;
}

bool CaptureDevice::crossbar_pin(ULONG direction, ULONG index, ULONG *type) const
{
    KSPROPERTY_CROSSBAR_PININFO_S info{};
    info.Direction = static_cast<KSPIN_DATAFLOW>(direction);
    info.Index = index;
    if (crossbar_.get_record(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_PININFO, &info) != ERROR_SUCCESS)
        return false;
    *type = info.PinType;
    return true;
}

// The crossbar output to the video decoder.
bool CaptureDevice::video_output(ULONG *index) const
{
    KSPROPERTY_CROSSBAR_CAPS_S caps{};
    if (crossbar_.is_open() && crossbar_.get_record(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAPS, &caps) == ERROR_SUCCESS) {
        for (ULONG i = 0; i < caps.NumberOfOutputs; ++i) {
            ULONG type = 0;
            if (crossbar_pin(KSPIN_DATAFLOW_OUT, i, &type) && type == KS_PhysConn_Video_VideoDecoder) {
                *index = i;
                return true;
            }
        }
    }
    std::fprintf(stderr, "%s: %s has no choice of inputs\n", kProgram, path().c_str());
    return false;
}

// The kind of input the device's decoder takes its video from, as the
// property page switches it (custom control "video source": 0 composite,
// 1 S-video, 2 tuner); false when the device does not say.
bool CaptureDevice::source_type(ULONG *type) const
{
    CustomControlBlock b{};
    b.Property.Set = PROPSETID_VIDCAP_CUSTOMCONTROL;
    b.Property.Id = KSPROPERTY_CUSTOMCONTROL_VIDEO_SOURCE;
    ULONG returned = 0;
    if (capture_.property(KSPROPERTY_TYPE_GET, &b, sizeof b, &b, sizeof b, &returned) != ERROR_SUCCESS ||
        returned != sizeof b)
        return false;
    constexpr ULONG kTypes[] = {KS_PhysConn_Video_Composite, KS_PhysConn_Video_SVideo, KS_PhysConn_Video_Tuner};
    if (b.ulVideoSource >= std::size(kTypes))
        return false;
    *type = kTypes[b.ulVideoSource];
    return true;
}

bool CaptureDevice::inputs(std::vector<VideoInput> *inputs) const
{
    inputs->clear();
    ULONG output = 0;
    KSPROPERTY_CROSSBAR_CAPS_S caps{};
    KSPROPERTY_CROSSBAR_ROUTE_S route{};
    if (!video_output(&output) ||
        crossbar_.get_record(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAPS, &caps) != ERROR_SUCCESS)
        return false;
    route.IndexOutputPin = output;
    const bool routed = crossbar_.get_record(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, &route) == ERROR_SUCCESS;
    for (ULONG i = 0; i < caps.NumberOfInputs; ++i) {
        ULONG type = 0;
        if (crossbar_pin(KSPIN_DATAFLOW_IN, i, &type) && type < KS_PhysConn_Audio_Tuner)
            inputs->push_back({i, type, routed && route.IndexInputPin == i});
    }
    // The property page switches the decoder's source without a new route:
    // the input selected is the one of the kind the decoder takes (the
    // routed one when it is of that kind, else the first of it).
    ULONG source = 0;
    if (source_type(&source)) {
        auto of_source = [&](const VideoInput &in) { return in.type == source; };
        auto chosen = std::find_if(inputs->begin(), inputs->end(),
                                   [&](const VideoInput &in) { return in.selected && of_source(in); });
        if (chosen == inputs->end())
            chosen = std::find_if(inputs->begin(), inputs->end(), of_source);
        if (chosen != inputs->end())
            for (VideoInput &in : *inputs)
                in.selected = &in == &*chosen;
    }
    return true;
}

// The crossbar output to the video decoder, and the input's type, when the
// device has such an input.
bool CaptureDevice::find_input(ULONG index, ULONG *output, ULONG *type) const
{
    std::vector<VideoInput> all;
    if (!inputs(&all) || !video_output(output))
        return false;
    for (const VideoInput &in : all) {
        if (in.index == index) {
            *type = in.type;
            return true;
        }
    }
    std::fprintf(stderr, "%s: %s has no video input %lu (--list shows them)\n", kProgram, path().c_str(),
                 static_cast<unsigned long>(index));
    return false;
}

bool CaptureDevice::select_input(ULONG index) const
{
    ULONG output = 0, type = 0;
    if (!find_input(index, &output, &type))
        return false;
    KSPROPERTY_CROSSBAR_ROUTE_S route{};
    route.IndexInputPin = index;
    route.IndexOutputPin = output;
    const DWORD e = crossbar_.set_record(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, &route);
    if (e == ERROR_SUCCESS)
        return true;
    // (through the device host: another program's pin streams from the
    // input the device has)
    std::vector<VideoInput> all;
    if (e == ERROR_BUSY && inputs(&all)) {
        for (const VideoInput &in : all) {
            if (!in.selected)
                continue;
            std::fprintf(stderr,
                         "%s: another pin of the device is streaming from input %lu (%s), which the device keeps "
                         "while that stream runs; capture from it (--input %lu), or once that stream has ended\n",
                         kProgram, static_cast<unsigned long>(in.index), input_name(in.type).c_str(),
                         static_cast<unsigned long>(in.index));
            return false;
        }
    }
    std::fprintf(stderr, "%s: the device refuses input %lu (%s)\n", kProgram, static_cast<unsigned long>(index),
                 input_name(type).c_str());
    return false;
}

bool CaptureDevice::standards(ULONG *bits) const
{
    return decoder_value(KSPROPERTY_VIDEODECODER_CAPS, &KSPROPERTY_VIDEODECODER_CAPS_S::StandardsSupported,
                         "has no choice of standards", bits);
}

bool CaptureDevice::standard(ULONG *bit) const
{
    return decoder_value(KSPROPERTY_VIDEODECODER_STANDARD, &KSPROPERTY_VIDEODECODER_S::Value,
                         "does not tell its video standard", bit);
}

bool CaptureDevice::has_standard(const Standard &standard) const
{
    ULONG bits = 0;
    if (!standards(&bits))
        return false;
    if ((bits & standard.bit) == 0) {
        std::fprintf(stderr, "%s: %s has no standard %s; it has %s\n", kProgram, path().c_str(), standard.name,
                     standard_names(bits, ", ").c_str());
        return false;
    }
    return true;
}

bool CaptureDevice::select_standard(const Standard &standard) const
{
    KSPROPERTY_VIDEODECODER_S set{};
    set.Value = standard.bit;
    const DWORD e = capture_.set_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &set);
    if (e == ERROR_SUCCESS)
        return true;
    // (through the device host: another program's pin began streaming
    // before the switch)
    if (e == ERROR_BUSY)
        say_standard_kept();
    else
        std::fprintf(stderr, "%s: the device refuses the standard %s\n", kProgram, standard.name);
    return false;
}

void CaptureDevice::say_standard_kept() const
{
    ULONG bit = 0;
    const Standard *now = standard(&bit) ? standard_of(bit) : nullptr;
    const char *name = now != nullptr ? now->name : "its standard";
    const unsigned signal = signal_lines();
    // (a standard of the other line count than the camera's is refused)
    if (now != nullptr && signal != 0 && signal != now->lines)
        std::fprintf(stderr,
                     "%s: another pin of the device is streaming at %s, which the device keeps while that stream "
                     "runs; the camera sends %u-line video, so capture once that stream has ended\n",
                     kProgram, name, signal);
    else
        std::fprintf(stderr,
                     "%s: another pin of the device is streaming at %s, which the device keeps while that stream "
                     "runs; capture at %s (a size it fills), or once that stream has ended\n",
                     kProgram, name, name);
}

bool CaptureDevice::choose(long input, const Standard *standard) const
{
    // Refused before anything changes, when the device has no such thing.
    ULONG output = 0, type = 0;
    if ((input >= 0 && !find_input(static_cast<ULONG>(input), &output, &type)) ||
        (standard != nullptr && !has_standard(*standard)))
        return false;
    return (input < 0 || select_input(static_cast<ULONG>(input))) &&
           (standard == nullptr || select_standard(*standard));
}

CaptureDevice::Choice CaptureDevice::current_choice() const
{
    Choice c;
    KSPROPERTY_VIDEODECODER_S decoder{};
    if (capture_.get_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &decoder) ==
        ERROR_SUCCESS)
        c.standard = decoder.Value;
    std::vector<VideoInput> all;
    if (crossbar_.is_open() && inputs(&all) && video_output(&c.output))
        for (const VideoInput &in : all)
            if (in.selected)
                c.input = static_cast<long>(in.index);
    return c;
}

void CaptureDevice::restore(const Choice &was) const
{
    KSPROPERTY_CROSSBAR_ROUTE_S route{};
    route.IndexOutputPin = was.output;
    if (was.input >= 0 &&
        crossbar_.get_record(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, &route) == ERROR_SUCCESS &&
        route.IndexInputPin != static_cast<ULONG>(was.input)) {
        route.IndexInputPin = static_cast<ULONG>(was.input);
        crossbar_.set_record(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, &route);
    }
    KSPROPERTY_VIDEODECODER_S decoder{};
    if (was.standard != 0 &&
        capture_.get_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &decoder) ==
            ERROR_SUCCESS &&
        decoder.Value != was.standard) {
        decoder.Value = was.standard;
        capture_.set_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &decoder);
    }
}

bool CaptureDevice::negotiate(const std::string &format, LONG width, LONG height, std::vector<UCHAR> *proposed,
                              ULONG *image) const
{
    // The ranges as they are now: they follow the standard.
    ks::PinInfo info;
    if (capture_.pin_info(pin_, &info) != ERROR_SUCCESS ||
        capture_.video_format(pin_, info.ranges, *wanted_of(format).subtype, width, height, proposed) !=
            ERROR_SUCCESS) {
        // What it offers, a line per format.
        std::string offered, format_now;
        for (const auto &range : info.ranges) {
            if (range.size() < sizeof(KS_DATARANGE_VIDEO))
                continue;
            const std::string name = range_name(*reinterpret_cast<const KS_DATARANGE_VIDEO *>(range.data()));
            const std::string f = name.substr(0, name.find(' '));
            offered += (f == format_now ? "," : std::string(format_now.empty() ? "" : "\n") + "  " + f) +
                       name.substr(f.size());
            format_now = f;
        }
        std::fprintf(stderr, "%s: the capture pin offers no %s; it offers:\n%s\n", kProgram,
                     size_name(format, width, height).c_str(), offered.c_str());
        return false;
    }
    *image = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER *>(proposed->data())->VideoInfoHeader.bmiHeader.biSizeImage;
    return true;
}

bool CaptureDevice::capture_pin_in_use() const
{
    ks::PinInfo info;
    return capture_.pin_info(pin_, &info) == ERROR_SUCCESS && info.instances.PossibleCount != 0 &&
           info.instances.CurrentCount >= info.instances.PossibleCount;
}

bool CaptureDevice::preview_pin_open() const
{
    ULONG count = 0;
    if (capture_.pin_count(&count) != ERROR_SUCCESS)
        return false;
    for (ULONG i = 0; i < count; ++i) {
        ks::PinInfo info;
        if (i != pin_ && capture_.pin_info(i, &info) == ERROR_SUCCESS && info.has_category &&
            IsEqualGUID(&info.category, &PINNAME_VIDEO_PREVIEW) && info.instances.CurrentCount != 0)
            return true;
    }
    return false;
}

bool CaptureDevice::hold_pin(const std::string &format, LONG width, LONG height, ks::Pin *pin) const
{
    ks::PinInfo info;
    std::vector<UCHAR> proposed;
    if (capture_.pin_info(pin_, &info) == ERROR_SUCCESS &&
        capture_.video_format(pin_, info.ranges, *wanted_of(format).subtype, width, height, &proposed) !=
            ERROR_SUCCESS) {
        // not a format of the device as it is: its first one holds the pin
        proposed.clear();
        for (const auto &range : info.ranges)
            if (proposed.empty() && capture_.intersect(pin_, range, &proposed) != ERROR_SUCCESS)
                proposed.clear();
    }
    const DWORD e = proposed.empty() ? ERROR_NO_MATCH : pin->open(capture_, pin_, proposed);
    if (e == ERROR_SUCCESS)
        return true;
    say_pin_refused(e);
    return false;
}

bool CaptureDevice::set_pin_format(const ks::Pin &pin, const std::vector<UCHAR> &format) const
{
    const DWORD e = pin.set_format(format);
    if (e == ERROR_SUCCESS)
        return true;
    say_pin_refused(e, true);
    return false;
}

// Why the capture pin does not open.
void CaptureDevice::say_pin_refused(DWORD error, bool held) const
{
    if (error != ERROR_BUSY) {
        std::fprintf(stderr, "%s: %s\n", kProgram,
                     device_gone(error) ? "the device was removed"
                                        : ("the capture pin does not open (error " + std::to_string(error) + ")").c_str());
        return;
    }
    if (held || !capture_pin_in_use()) {
        // The device's video pins share one raw frame: another pin streams a
        // size that cannot share it.
        std::fprintf(stderr,
                     "%s: another pin of the device is streaming at a size the capture pin cannot share; capture at "
                     "that pin's size, or once its stream has ended\n",
                     kProgram);
        return;
    }
    char holders[512] = "";
    DeviceHostHolders(holders, sizeof holders);
    std::fprintf(stderr,
                 "%s: the capture pin is in use by %s, and it serves one program at a time: end that capture, "
                 "then run orvcap again\n",
                 kProgram, holders[0] != '\0' ? holders : "another program");
}

bool CaptureDevice::start_pin(ks::Pin *pin, std::vector<ks::Frame> *frames) const
{
    DWORD e = pin->set_state(KSSTATE_PAUSE);
    // Queued before it runs, so that the first frames find a place.
    for (ks::Frame &f : *frames)
        if (e == ERROR_SUCCESS)
            e = pin->submit(&f);
    if (e == ERROR_SUCCESS)
        e = pin->set_state(KSSTATE_RUN);
    if (e == ERROR_SUCCESS)
        return true;
    std::fprintf(stderr, "%s: %s\n", kProgram,
                 device_gone(e) ? "the device was removed"
                                : ("the capture pin does not start (error " + std::to_string(e) + ")").c_str());
    return false;
}

}  // namespace orvcap
