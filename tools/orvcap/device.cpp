/*
 * Plugs in the simulated device and drives a capture device through its streaming filters, from
 * finding it to running its capture pin. Opening the device comes first, since it sets the filter
 * and the pin number that the other calls use. Input and standard are chosen next, and the format
 * is negotiated after them because the offered ranges follow the standard. The pin can be held
 * early with a provisional format, given its real one later, and then started with its frames
 * queued. When a pin is busy, the pins open beside it are compared by the raw frame they need, to
 * tell the user which sizes would work.
 */
#include "device.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <iterator>

#include "kernel/devhost.h"
#include "kernel/hostlink.h"
#include "kernel/user.h"
#include "ks/standards.h"
#include "orvmini/custom_control.h"
#include "orvmini/raw_frame.h"

namespace orvcap {

namespace {

// Gives names such as "I420 640x480". negotiate splits them again at the first space, so the
// format part must not contain one.
std::string size_name(const std::string &format, LONG width, LONG height)
{
    return format + " " + std::to_string(width) + "x" + std::to_string(height);
}

// The compression code decides first and the bit count after it; anything left over is called
// RGB32. refusal compares these names to find ranges of the format asked for.
const char *format_name(const KS_BITMAPINFOHEADER &b)
{
    return b.biCompression == KS_FOURCC_I420   ? "I420"
           : b.biCompression == KS_FOURCC_YUY2 ? "YUY2"
           : b.biCompression == KS_FOURCC_UYVY ? "UYVY"
           : b.biBitCount == 24                ? "RGB24"
                                               : "RGB32";
}

std::string range_name(const KS_DATARANGE_VIDEO &r)
{
    const KS_BITMAPINFOHEADER &b = r.VideoInfoHeader.bmiHeader;
    return size_name(format_name(b), b.biWidth, b.biHeight);
}

// The device part of an interface path: what comes before the interface
// class ("#{").
std::string device_part(const std::string &path)
{
    // Used to pair a crossbar filter with the capture filter of the same device. A path without
    // "#{" is returned whole, because find then gives npos.
    return path.substr(0, path.find("#{"));
}

// The picture size of a video data format.
void size_of_format(const std::vector<UCHAR> &format, LONG *width, LONG *height)
{
    *width = *height = 0;
    // A block too short to hold the header leaves the size at 0x0 instead of being read past its
    // end.
    if (format.size() < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER))
        return;
    // A negative height in a bitmap header marks rows stored from the top down; only the count of
    // lines matters here.
    const auto *f = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER *>(format.data());
    *width = f->VideoInfoHeader.bmiHeader.biWidth;
    *height = std::abs(f->VideoInfoHeader.bmiHeader.biHeight);
}

const std::string kThroughHost = "capture through the device host with --host (or ORV_DEVICE_MODE=host)";

// What a capture through the device host, which has the device, would meet
// (the format and size of the options): the advice to capture through it
// when its capture pin is free and takes the size beside the pins open
// there; else why it would be refused.
std::string through_host(const Options &o)
{
    DEVICE_HOST_OPTIONS h{};
    h.ProgramName = kProgram;
    // Only a host that is already running is asked; this look must not start one. Without a
    // connection the general advice is returned.
    h.StartHost = FALSE;
    if (DeviceHostConnect(&h) != ERROR_SUCCESS)
        return kThroughHost;
    std::string advice = kThroughHost;
    {
        // The inner block ends the life of dev, and with it the open filter, before the connection
        // to the host is dropped below.
        std::string path;
        for (const std::string &p : capture_devices())
            if (o.device.empty() ? path.empty() : strcasecmp(p.c_str(), o.device.c_str()) == 0)
                path = p;
        CaptureDevice dev;
        std::vector<UCHAR> format;
        ks::PinInfo info;
        if (!path.empty() && dev.open_filter(path)) {
            // the format as the capture pin offers it there (its size is what counts)
            KS_DATAFORMAT_VIDEOINFOHEADER f{};
            // refusal reads only the size and the format from this block, so the other fields may
            // stay zero.
            f.VideoInfoHeader.bmiHeader.biWidth = o.width;
            f.VideoInfoHeader.bmiHeader.biHeight = o.height;
            f.VideoInfoHeader.bmiHeader.biCompression = wanted_of(o.format).fourcc;
            // Bits per pixel: 24 for RGB24, 12 for I420 with its quarter-size U and V planes, 16
            // for the packed formats.
            f.VideoInfoHeader.bmiHeader.biBitCount = o.format == "RGB24" ? 24 : o.format == "I420" ? 12 : 16;
            format.assign(reinterpret_cast<const UCHAR *>(&f), reinterpret_cast<const UCHAR *>(&f) + sizeof f);
            // No capture pin is held by this look, so each open capture pin counts as somebody's.
            // An empty answer keeps the general advice.
            const std::string why = dev.refusal(format, false);
            if (!why.empty())
                advice = "through the device host (--host) " + why;
        }
    }
    DeviceHostDisconnect();
    return advice;
}

}  // namespace

// ---- the simulated device ----

bool SimulatedDevice::plug(const Options &options)
{
    const Standard &standard = options.initial_standard();
    std::string why, warning;
    // Loading can succeed and still leave a warning: without the still-image filter the capture
    // goes on, while a failed load ends it.
    if (!drivers_.load(&why, &warning)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
        return false;
    }
    if (!warning.empty())
        std::fprintf(stderr, "%s: warning: capturing without the still-image filter: %s\n", kProgram, warning.c_str());
    orvhost::PlugOptions o;
    o.lines = standard.lines;
    o.holder = kProgram;
    // The holder name travels with the device, so that another program that finds it in use can be
    // told who has it.
    device_ = orvhost::Device::plug(drivers_, o, &why);
    if (device_ == nullptr) {
        // (advised only when it works: the host's capture pin free, and the
        // size one it takes beside the pins open there)
        std::fprintf(stderr, "%s: %s%s\n", kProgram, why.c_str(),
                     why.find("in use by orvd") != std::string::npos ? ("; " + through_host(options)).c_str() : "");
        return false;
    }
    return true;
}

void SimulatedDevice::remove()
{
    // Only unplugs: device_ keeps its object. Without a plugged device the call does nothing.
    if (device_ != nullptr)
        device_->unplug();
}

void SimulatedDevice::stall()
{
    if (device_ == nullptr)
        return;
    sim::Bridge &bridge = device_->usb().bridge();
    // Clears bit 7 and writes the other seven back as they were: 0x85 becomes 0x05.
    bridge.set_reg(sim::reg::kCaptureControl, bridge.reg(sim::reg::kCaptureControl) & 0x7F);
}

// ---- the capture device ----

std::vector<std::string> capture_devices() { return ks::find_filters(KSCATEGORY_CAPTURE); }

// Returns at once when a device is present or when the device host is not in use. Otherwise it
// keeps looking as long as a program that held the device has ended and the host may still take
// the device back. *waited is empty when a device was found, else it holds the host's lines on
// what it waits for.
std::vector<std::string> capture_devices_or_wait(std::vector<std::string> *waited)
{
    constexpr auto kLongest = std::chrono::seconds(5);
    waited->clear();
    std::vector<std::string> present = capture_devices();
    if (!present.empty() || !DeviceHostChosen())
        return present;
    // The steady clock keeps the limit right when the system time is changed meanwhile.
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
        // Stops at the first holder that has ended; one is enough to make waiting worthwhile.
        for (const std::string &h : holders)
            if (ended.empty() && orvhost::HolderWatch(h).ended())
                ended = h;
        // A holder that is still running may keep the device for any length of time, so then the
        // answer is given without a wait. With a look every 250 ms, 5 seconds allow about 20.
        if (waited->empty() || ended.empty() || std::chrono::steady_clock::now() >= until)
            return present;
        if (!said)
            std::fprintf(stderr,
                         "%s: waiting up to 5 s for the device host to take its device back from %s, which has "
                         "ended\n",
                         kProgram, ended.c_str());
        // Keeps the message to one per call, however many times the loop runs.
        said = true;
        usleep(250000);
    }
}

void say_no_device(const std::string &wanted, const std::vector<std::string> &waited)
{
    std::string held;
    // Joins the lines into one sentence: the first follows ": the device host's ", each later one
    // "; its ". With no lines the message points to --list instead.
    for (const std::string &line : waited)
        held += (held.empty() ? ": the device host's " : "; its ") + line;
    std::fprintf(stderr, "%s: no capture device%s%s%s\n", kProgram, wanted.empty() ? "" : " ", wanted.c_str(),
                 held.empty() ? " (--list shows them)" : held.c_str());
}

// Groups the error codes that mean removal, so that the messages can say so instead of showing a
// number.
bool device_gone(DWORD error)
{
    return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_DEVICE_REMOVED || error == ERROR_NO_SUCH_DEVICE;
}

// Any name other than the three YUV ones gives RGB24 with code 0, so the name has to be checked
// before it gets here.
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

// A connector kind without a name of its own is shown with its number, so an input can still be
// told from the others.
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

// The quiet way to open a device: it prints nothing on failure and leaves the crossbar closed.
// That is enough for refusal, which reads only the capture filter.
bool CaptureDevice::open_filter(const std::string &path)
{
    if (capture_.open(path) != ERROR_SUCCESS)
        return false;
    // The capture pin: the stream named PINNAME_VIDEO_CAPTURE.
    ULONG count = 0;
    if (capture_.pin_count(&count) == ERROR_SUCCESS) {
        for (ULONG i = 0; i < count; ++i) {
            ks::PinInfo info;
            if (capture_.pin_info(i, &info) == ERROR_SUCCESS && info.has_category &&
                IsEqualGUID(&info.category, &PINNAME_VIDEO_CAPTURE)) {
                pin_ = i;
                return true;
            }
        }
    }
    return false;
}

bool CaptureDevice::open(const std::string &wanted)
{
    std::string path;
    std::vector<std::string> waited;
    // With no name wanted, the condition holds only until path is set, so the first device is
    // taken; a given path is compared without regard to case.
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
        // The loop stops once found is set, so pin_ keeps the number of the matching pin.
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
    // A device without a crossbar still opens. Only the calls that deal with inputs need one, and
    // video_output reports that it is missing.
    return true;
}

bool CaptureDevice::crossbar_pin(ULONG direction, ULONG index, ULONG *type) const
{
    KSPROPERTY_CROSSBAR_PININFO_S info{};
    // Direction and index go in and the connector type comes back in the same record; *type is set
    // only on success.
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
    // Prints the message itself when there is no such output, so its callers just return false.
    // Code that must stay silent has to test is_open first, as current_choice does.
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
    // One block serves as request and answer. A reply of any other size is refused, since its
    // source field might not have been filled.
    CustomControlBlock b{};
    b.Property.Set = PROPSETID_VIDCAP_CUSTOMCONTROL;
    b.Property.Id = KSPROPERTY_CUSTOMCONTROL_VIDEO_SOURCE;
    ULONG returned = 0;
    if (capture_.property(KSPROPERTY_TYPE_GET, &b, sizeof b, &b, sizeof b, &returned) != ERROR_SUCCESS ||
        returned != sizeof b)
        return false;
    constexpr ULONG kTypes[] = {KS_PhysConn_Video_Composite, KS_PhysConn_Video_SVideo, KS_PhysConn_Video_Tuner};
    // The value comes from the device and is used as an index, so it is checked against the table
    // first: 1 gives S-Video, 3 gives false.
    if (b.ulVideoSource >= std::size(kTypes))
        return false;
    *type = kTypes[b.ulVideoSource];
    return true;
}

// Lists the video inputs with the one in use marked. The index stored is the crossbar's own pin
// number, which the route calls need, so the numbers can have gaps where audio pins lie between.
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
    // If the route cannot be read, the list is still returned, with no input marked from the
    // route.
    const bool routed = crossbar_.get_record(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, &route) == ERROR_SUCCESS;
    for (ULONG i = 0; i < caps.NumberOfInputs; ++i) {
        ULONG type = 0;
        // The video connector types are numbered below the audio ones, so this test drops the
        // audio inputs.
        if (crossbar_pin(KSPIN_DATAFLOW_IN, i, &type) && type < KS_PhysConn_Audio_Tuner)
            inputs->push_back({i, type, routed && route.IndexInputPin == i});
    }
    // The property page switches the decoder's source without a new route:
    // the input selected is the one of the kind the decoder takes (the
    // routed one when it is of that kind, else the first of it).
    ULONG source = 0;
    if (source_type(&source)) {
        auto of_source = [&](const VideoInput &in) { return in.type == source; };
        // Example: the route is at Composite and the decoder takes S-Video. The first search finds
        // nothing, the second finds the S-Video input, and the mark moves there. If no input is of
        // the decoder's kind, the mark stays where the route put it.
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
    // Both calls print their own message on failure, so nothing is added here.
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
    // Looks the input up before the route is set, which also yields the output number that the
    // route needs and the type for the message.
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
    // The busy message names the input the device is using now. If the list cannot be read or has
    // no marked input, the general refusal below is printed.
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
    // Passes the property to read, the field to take from it and the words for the message when
    // that fails.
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
    // Each standard is one bit, so a single AND tells whether the device has it. The message lists
    // the names of those it does have.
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
    // Changing the standard also changes the ranges the capture pin offers, so a format negotiated
    // before this call has to be negotiated again.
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
    // Stays null when the standard cannot be read or its bit has no entry; the message then says
    // "its standard" instead of a name.
    const Standard *now = standard(&bit) ? standard_of(bit) : nullptr;
    const char *name = now != nullptr ? now->name : "its standard";
    // 0 is taken as no known signal and leads to the ordinary advice. When the device is kept at a
    // 625-line standard and the camera sends 525 lines, capturing at the kept standard would be
    // refused, so the user is told to wait.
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

// A negative input or a null standard means to leave that part as it is.
bool CaptureDevice::choose(long input, const Standard *standard) const
{
    // Refused before anything changes, when the device has no such thing.
    ULONG output = 0, type = 0;
    // Both wishes are checked before either is carried out, so a standard the device lacks does
    // not leave the input already switched.
    if ((input >= 0 && !find_input(static_cast<ULONG>(input), &output, &type)) ||
        (standard != nullptr && !has_standard(*standard)))
        return false;
    return (input < 0 || select_input(static_cast<ULONG>(input))) &&
           (standard == nullptr || select_standard(*standard));
}

// Takes a snapshot for restore to go back to. What cannot be read keeps the initial value of its
// field.
CaptureDevice::Choice CaptureDevice::current_choice() const
{
    Choice c;
    KSPROPERTY_VIDEODECODER_S decoder{};
    if (capture_.get_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &decoder) ==
        ERROR_SUCCESS)
        c.standard = decoder.Value;
    std::vector<VideoInput> all;
    // is_open comes first because inputs would otherwise print a message about a device that
    // simply has no crossbar.
    if (crossbar_.is_open() && inputs(&all) && video_output(&c.output))
        for (const VideoInput &in : all)
            if (in.selected)
                c.input = static_cast<long>(in.index);
    return c;
}

// Puts back what current_choice recorded. A negative input or a standard of 0 counts as not
// recorded and is skipped. The results of the two settings are not reported, so a caller cannot
// tell from here whether they were accepted.
void CaptureDevice::restore(const Choice &was) const
{
    KSPROPERTY_CROSSBAR_ROUTE_S route{};
    route.IndexOutputPin = was.output;
    // Reads the present route first and writes only when the input differs, so an unchanged device
    // is not set again.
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

// Fills *proposed with the driver's format and *image with the bytes of a whole frame; use them
// only when the result is true. On failure the user gets the list of what the pin offers.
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
            // Puts the sizes of neighbouring ranges of one format on one line. "I420 640x480"
            // starts "  I420 640x480", a following "I420 320x240" adds ", 320x240", and the next
            // format begins a new line.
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

bool CaptureDevice::preview_pin_open() const
{
    ULONG count = 0;
    if (capture_.pin_count(&count) != ERROR_SUCCESS)
        return false;
    for (ULONG i = 0; i < count; ++i) {
        ks::PinInfo info;
        // A count above zero means that the preview pin is open. The capture pin itself is left
        // out by its number.
        if (i != pin_ && capture_.pin_info(i, &info) == ERROR_SUCCESS && info.has_category &&
            IsEqualGUID(&info.category, &PINNAME_VIDEO_PREVIEW) && info.instances.CurrentCount != 0)
            return true;
    }
    return false;
}

// Opens the capture pin so that it is held before the final format is known; set_pin_format can
// give it that format later. If the wanted size is not offered at the moment, any format the pin
// accepts will do for holding it.
bool CaptureDevice::hold_pin(const std::string &format, LONG width, LONG height, ks::Pin *pin) const
{
    ks::PinInfo info;
    std::vector<UCHAR> proposed;
    if (capture_.pin_info(pin_, &info) == ERROR_SUCCESS &&
        capture_.video_format(pin_, info.ranges, *wanted_of(format).subtype, width, height, &proposed) !=
            ERROR_SUCCESS) {
        // not a format of the device as it is: its first one holds the pin
        proposed.clear();
        // Walks the ranges until one yields a format. A failed try is cleared so that leftovers in
        // proposed do not end the search.
        for (const auto &range : info.ranges)
            if (proposed.empty() && capture_.intersect(pin_, range, &proposed) != ERROR_SUCCESS)
                proposed.clear();
    }
    if (proposed.empty()) {
        // This code is not the busy one, so the message shows the error number and no reason about
        // other pins.
        say_pin_refused(ERROR_NO_MATCH);
        return false;
    }
    return try_pin([&] { return pin->open(capture_, pin_, proposed); }, proposed, false);
}

bool CaptureDevice::set_pin_format(const ks::Pin &pin, const std::vector<UCHAR> &format) const
{
    // The pin is already this capture's own, so held is true and refusal does not count it among
    // the obstacles.
    return try_pin([&] { return pin.set_format(format); }, format, true);
}

// Runs the given action until it succeeds, fails for good or uses up its tries. Only a busy error
// is worth repeating, and only when refusal finds no reason for it; a known reason is reported at
// once. The action runs at most kPinTriesAgain + 1 times.
bool CaptureDevice::try_pin(const std::function<DWORD()> &open, const std::vector<UCHAR> &format, bool held) const
{
    for (int tried = 0;; ++tried) {
        const DWORD e = open();
        if (e == ERROR_SUCCESS)
            return true;
        const std::string why = e == ERROR_BUSY ? refusal(format, held) : std::string();
        // (a look that finds the pins changed since the try: tried again)
        if (e == ERROR_BUSY && why.empty() && tried < ks::kPinTriesAgain) {
            ks::pause_before_pin_try(tried);
            continue;
        }
        say_pin_refused(e, why);
        return false;
    }
}

// Lists the open capture, still and preview pins. Through the device host the list covers the pins
// of other programs too, with their sizes; otherwise it holds this program's own. When the query
// fails the list is empty, which refusal reads as no pin in the way.
std::vector<CaptureDevice::OpenPin> CaptureDevice::open_pins() const
{
    // Returns null for pins of any other category, such as VBI, which keeps them out of the list.
    const auto name_of = [&](ULONG id, ks::PinInfo *info) -> const char * {
        if (capture_.pin_info(id, info) != ERROR_SUCCESS || !info->has_category)
            return nullptr;
        return IsEqualGUID(&info->category, &PINNAME_VIDEO_CAPTURE)   ? "capture"
               : IsEqualGUID(&info->category, &PINNAME_VIDEO_STILL)   ? "still"
               : IsEqualGUID(&info->category, &PINNAME_VIDEO_PREVIEW) ? "preview"
                                                                      : nullptr;
    };
    std::vector<OpenPin> open;
    DEVICE_HOST_OPEN_PIN pins[16];
    DWORD found = 0;
    if (DeviceHostChosen()) {
        if (DeviceHostOpenPins(path().c_str(), pins, 16, &found) != ERROR_SUCCESS)
            return open;
        // The loop is bounded by the array as well as by found, so a larger count cannot lead past
        // the 16 entries.
        for (DWORD i = 0; i < found && i < 16; ++i) {
            ks::PinInfo info;
            if (const char *name = name_of(pins[i].PinId, &info))
                open.push_back(
                    {pins[i].PinId, name, pins[i].Width, pins[i].Height, pins[i].Holder, pins[i].Yours != FALSE});
        }
        return open;
    }
    // the device of this program: its own pins, whose sizes the device does not tell
    ULONG count = 0;
    if (capture_.pin_count(&count) != ERROR_SUCCESS)
        return open;
    for (ULONG id = 0; id < count; ++id) {
        ks::PinInfo info;
        if (const char *name = name_of(id, &info))
            for (ULONG n = 0; n < info.instances.CurrentCount; ++n)
                open.push_back({id, name, 0, 0, "", true});
    }
    return open;
}

// Explains why the capture pin would not open or take the format. An empty string means that no
// reason was found, and try_pin then tries again. Another user of the capture pin is reported
// first, then a size that does not go with the other open pins. Set held when this capture already
// has the pin.
std::string CaptureDevice::refusal(const std::vector<UCHAR> &format, bool held) const
{
    LONG width = 0, height = 0;
    size_of_format(format, &width, &height);
    std::vector<OpenPin> open = open_pins();
    if (held) {
        // this capture's own pin, refused another format
        const auto mine = std::find_if(open.begin(), open.end(),
                                       [&](const OpenPin &o) { return o.id == pin_ && o.yours; });
        // Drops one entry only. It must happen before pointers into the list are taken further
        // down, since erase would make them invalid.
        if (mine != open.end())
            open.erase(mine);
    }
    std::string holders;
    for (const OpenPin &o : open) {
        const std::string who = o.yours ? std::string("this program") : o.holder;
        // Names each holder once, even if it has the pin open several times.
        if (o.id == pin_ && holders.find(who) == std::string::npos)
            holders += (holders.empty() ? "" : ", ") + who;
    }
    if (!holders.empty())
        return "the capture pin is in use by " + holders +
               ", and it serves one program at a time: end that capture, then run orvcap again";
    // The device's video pins share one raw frame: a size opens only when
    // it is made from the open pins' one, at the standard the capture runs
    // (the one kept for a stream beside it, else the cameras').
    const OpenPin *stream = nullptr, *still = nullptr;
    // From here no capture pin is left in the list, so what is not a still pin is a preview pin.
    // Of several of one kind the last is kept, for the message.
    for (const OpenPin &o : open)
        (o.name == "still" ? still : stream) = &o;
    if (stream == nullptr && still == nullptr)
        return "";  // none now
    ULONG bit = 0;
    KSPROPERTY_VIDEODECODER_S decoder{};
    if (capture_.get_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &decoder) ==
        ERROR_SUCCESS)
        bit = decoder.Value;
    const unsigned signal = signal_lines();
    // Example: the device is set to 525 lines, the camera sends 625 and only the still pin is
    // open. Nothing is streaming, so the camera's 625 counts. With a running stream, the device's
    // own standard does.
    const unsigned lines = stream == nullptr && signal != 0 ? signal : ks::lines_of(bit);
    CustomControlBlock b{};
    b.Property.Set = PROPSETID_VIDCAP_CUSTOMCONTROL;
    b.Property.Id = KSPROPERTY_CUSTOMCONTROL_VIDEO_OUTPUT_CONFIG;
    ULONG returned = 0;
    // Falls back to configuration 0 when the device does not answer with a whole block.
    const ULONG output = capture_.property(KSPROPERTY_TYPE_GET, &b, sizeof b, &b, sizeof b, &returned) ==
                                     ERROR_SUCCESS &&
                                 returned == sizeof b
                             ? b.ulVideoOutputConfiguration
                             : 0;
    ks::PinInfo info;
    if (capture_.pin_info(pin_, &info) != ERROR_SUCCESS)
        info.ranges.clear();
    // Worked out from the offered widths: a pin that offers only pictures 160 wide leaves this
    // FALSE, and one wider range is enough to set it.
    BOOLEAN high_speed = FALSE;
    for (const auto &range : info.ranges)
        if (range.size() >= sizeof(KS_DATARANGE_VIDEO) &&
            reinterpret_cast<const KS_DATARANGE_VIDEO *>(range.data())->VideoInfoHeader.bmiHeader.biWidth != 160)
            high_speed = TRUE;
    const BOOLEAN lines525 = lines == 525 ? TRUE : FALSE;
    // Two sizes go together when they give the same raw frame key, and the new size must match
    // each open pin. Pins of unknown size are passed over, but with one of those in the list the
    // function returns before this is used.
    const auto shares = [&](LONG w, LONG h) {
        const ULONG key = OrvMini_RawFrameKey(output, high_speed, lines525, w, h);
        return std::all_of(open.begin(), open.end(), [&](const OpenPin &o) {
            return o.width == 0 || OrvMini_RawFrameKey(output, high_speed, lines525, o.width, o.height) == key;
        });
    };
    // One of the two is set, as the case of neither has returned above. A stream is named in
    // preference to a waiting still pin.
    const OpenPin &by = stream != nullptr ? *stream : *still;
    const std::string where = (by.width != 0 ? " at " + std::to_string(by.width) + "x" + std::to_string(by.height)
                                             : std::string()) +
                              " in " + (by.yours ? std::string("this program") : by.holder);
    // With an unknown size there is nothing to compare, so the advice cannot list the sizes that
    // would fit.
    if (std::any_of(open.begin(), open.end(), [](const OpenPin &o) { return o.width == 0; })) {
        // (a pin of this program's own device, whose size it does not tell)
        if (stream != nullptr)
            return "another pin of the device is streaming at a size the capture pin cannot share (the " + by.name +
                   " pin," + where + "); capture at that pin's size, or once that stream has ended";
        return "the still pin of the device is open" + where +
               ", waiting for the button, at a size the capture pin cannot share (the pins of the device share one "
               "raw frame); capture at that pin's size, or once the still pin is closed";
    }
    // The size fits, so the open pins do not explain the refusal.
    if (shares(width, height))
        return "";
    // the sizes it takes beside them, in the pin's order: of the format
    // asked for, else of any format
    const KS_BITMAPINFOHEADER *asked = format.size() >= sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)
                                           ? &reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER *>(format.data())
                                                  ->VideoInfoHeader.bmiHeader
                                           : nullptr;
    std::vector<std::string> same, any;
    // Collects the sizes that fill the picture at this line count and share the raw frame. same
    // holds bare sizes of the format asked for, any holds names with their format; both skip
    // repeats.
    for (const auto &range : info.ranges) {
        if (range.size() < sizeof(KS_DATARANGE_VIDEO))
            continue;
        const auto &r = *reinterpret_cast<const KS_DATARANGE_VIDEO *>(range.data());
        const LONG w = r.VideoInfoHeader.bmiHeader.biWidth, h = std::abs(r.VideoInfoHeader.bmiHeader.biHeight);
        if (!ks::fills(ks::standard_of_lines(lines), h) || !shares(w, h))
            continue;
        const std::string size = std::to_string(w) + "x" + std::to_string(h), name = range_name(r);
        if (asked != nullptr && std::string(format_name(r.VideoInfoHeader.bmiHeader)) == format_name(*asked) &&
            std::find(same.begin(), same.end(), size) == same.end())
            same.push_back(size);
        if (std::find(any.begin(), any.end(), name) == any.end())
            any.push_back(name);
    }
    std::string sizes;
    // Asked for YUY2, this may give "640x480, 320x240"; if only another format fits, it gives
    // names such as "I420 640x480".
    for (const std::string &size : !same.empty() ? same : any)
        sizes += (sizes.empty() ? "" : ", ") + size;
    const std::string takes = "the capture pin takes " + (!sizes.empty() ? sizes : "no size") + " beside it";
    if (stream != nullptr)
        return "another pin of the device is streaming at a size the capture pin cannot share (the " + by.name +
               " pin," + where + "): " + takes + "; capture at one of those sizes, or once that stream has ended";
    return "the still pin of the device is open" + where +
           ", waiting for the button, and the pins of the device share one raw frame: " + takes +
           "; capture at one of those sizes, or once the still pin is closed";
}

// Why the capture pin does not open.
void CaptureDevice::say_pin_refused(DWORD error, const std::string &why) const
{
    // why matters for the busy error alone. Other errors are shown as a removal or with their
    // number.
    if (error != ERROR_BUSY) {
        // The text built here is a temporary that lives until the end of the whole call, so its
        // c_str() stays valid while fprintf reads it.
        std::fprintf(stderr, "%s: %s\n", kProgram,
                     device_gone(error) ? "the device was removed"
                                        : ("the capture pin does not open (error " + std::to_string(error) + ")").c_str());
        return;
    }
    std::fprintf(stderr, "%s: %s\n", kProgram,
                 !why.empty() ? why.c_str()
                              : "the pins open beside the capture pin came and went as it opened; run orvcap again");
}

// Takes an open pin through pause to run. e keeps the first failure, and the steps after it are
// skipped. The pin is given pointers to the elements of *frames, so the caller must not resize or
// free the vector while the pin holds them. On failure the pin is left for the caller to close.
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
