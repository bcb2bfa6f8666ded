/*
 * Stands up a small capture driver on the simulated device and gives tests the tools to run it.
 * entry registers receive with the class library; receive fills the device context, describes the
 * five streams and passes most requests on to the library, which comes back through the cam_
 * callbacks in g_table. Settings reach a starting device through one shared slot under
 * g_setup_lock, and later changes are written straight into its context. The driver must be loaded
 * before a device is plugged in, and devices must be gone before it is unloaded.
 */
#include "pin_harness.h"

#include <cstring>
#include <mutex>
#include <string>

#include "camera_standin.h"
#include "completion_spy.h"
#include "sim/capture_window.h"
#include "usbcam/usbcamdi.h"

namespace pin_test {

namespace {

constexpr ULONG kTag = POOL_TAG('P', 'i', 'n', 'C');

// ---- the stand-in's formats ----

// A VBI range as the capture driver offers one: what the pin library and the
// program read of it.
KS_DATARANGE_VIDEO_VBI make_vbi_range(ULONG standards, ULONG first, ULONG last, ULONG sampling, ULONG samples,
                                      ULONG buffer, LONGLONG interval)
{
    KS_DATARANGE_VIDEO_VBI r{};
    // The size of the whole video structure, not of the leading KSDATARANGE, because a reader
    // steps through ranges by this field.
    r.DataRange.FormatSize = sizeof r;
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_VBI;
    r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_RAW8;
    r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_VBI;
    r.ConfigCaps.MinFrameInterval = interval;
    r.VBIInfoHeader = KS_VBIINFOHEADER{first, last, sampling, 780, 780, 780, 5902, standards, samples, samples, buffer};
    return r;
}

// Synthetic frames (sliced VBI) and raw lines, per line count.
KS_DATARANGE_VIDEO_VBI g_vbi_ranges[4] = {
    make_vbi_range(0x207, 10, 21, 28636360, 1536, 18432, kInterval525),
    make_vbi_range(0x100DF0, 7, 24, 35468950, 2000, 36000, kInterval625),
    make_vbi_range(0x207, 15, 21, 27000000, 1440, 10080, kInterval525),
    make_vbi_range(0x100DF0, 6, 22, 27000000, 1440, 24480, kInterval625),
};
// The order is sliced 525, sliced 625, raw 525, raw 625. vbi_range computes an index into the
// ranges from that order, so the two must change together.
PKSDATAFORMAT g_vbi_formats[] = {
    reinterpret_cast<PKSDATAFORMAT>(&g_vbi_ranges[0]), reinterpret_cast<PKSDATAFORMAT>(&g_vbi_ranges[1]),
    reinterpret_cast<PKSDATAFORMAT>(&g_vbi_ranges[2]), reinterpret_cast<PKSDATAFORMAT>(&g_vbi_ranges[3])};

KS_DATARANGE_VIDEO make_video_range()
{
    KS_DATARANGE_VIDEO r{};
    r.DataRange.FormatSize = sizeof r;
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
    r.DataRange.SubFormat = MEDIASUBTYPE_UYVY;
    r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
    KS_BITMAPINFOHEADER &b = r.VideoInfoHeader.bmiHeader;
    // The image size is 720 * 480 * 2 = 691200 bytes at 16 bits a pixel. run_video opens with this
    // format for 625-line standards too; the real frame size comes from raw_geometry.
    b = KS_BITMAPINFOHEADER{sizeof b, 720, 480, 1, 16, KS_FOURCC_UYVY, 720 * 480 * 2, 0, 0, 0, 0};
    return r;
}
KS_DATARANGE_VIDEO g_video_range = make_video_range();
PKSDATAFORMAT g_video_formats[] = {reinterpret_cast<PKSDATAFORMAT>(&g_video_range)};

KS_DATARANGE_ANALOGVIDEO make_analog_range()
{
    KS_DATARANGE_ANALOGVIDEO r{};
    r.DataRange.FormatSize = sizeof r;
    r.DataRange.SampleSize = 1;
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_ANALOGVIDEO;
    r.DataRange.SubFormat = MEDIASUBTYPE_AnalogVideo_NTSC_M;
    r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_ANALOGVIDEO;
    r.AnalogVideoInfo.dwActiveWidth = 720;
    r.AnalogVideoInfo.dwActiveHeight = 480;
    return r;
}
KS_DATARANGE_ANALOGVIDEO g_analog_range = make_analog_range();
PKSDATAFORMAT g_analog_formats[] = {reinterpret_cast<PKSDATAFORMAT>(&g_analog_range)};


// Writable copies with static storage: describe takes a plain GUID pointer, and the stream
// information keeps pointing at them after the request is done.
GUID g_name_capture = PINNAME_VIDEO_CAPTURE, g_name_still = PINNAME_VIDEO_STILL,
     g_name_preview = PINNAME_VIDEO_PREVIEW, g_name_analog = PINNAME_VIDEO_ANALOGVIDEOIN,
     g_name_vbi = PINNAME_VIDEO_VBI;

// The settings the next device starts with.
std::mutex g_setup_lock;
// Written by the Device constructor and read in SRB_INITIALIZE_DEVICE, which has no other way to
// receive them. The lock covers each copy, not the time between the two, so devices are to be
// constructed one after another.
Settings g_next_settings;

const KS_DATARANGE_VIDEO_VBI *vbi_range(const Settings &s)
{
    const bool lines525 = VIDEO_STANDARD_IS_525(s.standard);
    // Raw and embedded output share the upper pair. Embedded output on a 625-line standard gives 2
    // + 1 = 3, the range of 24480 bytes.
    return &g_vbi_ranges[(s.vbi_output != 0 ? 2 : 0) + (lines525 ? 0 : 1)];
}

void apply(PDUROVUZO_DEVICE_CONTEXT c, const Settings &s)
{
    c->VDC.Setting.ulVideoStandard = s.standard;
    c->VDC.Setting.ulVbiOutputConfiguration = s.vbi_output;
    c->strVBI.nDoVbiAfterVideo = s.after_video;
    // Points into the shared table, so devices with the same setup use the same range object; a
    // test that altered it would alter it for them all.
    c->strVBI.pVBIStreamFormat = const_cast<KS_DATARANGE_VIDEO_VBI *>(vbi_range(s));
    const RawGeometry g = raw_geometry(s.standard);
    // The exact byte count cam_packet demands of a frame. Raw 525-line output gives 8 + 2 * (7 +
    // 240) * 1440 = 711368; sliced output has no VBI lines on top and gives 8 + 2 * 240 * 1440 =
    // 691208. The 8 is the first field's header, which stays in the frame.
    c->ExpectedRawFrameData = s.vbi_output != 0 ? g.frame_bytes() : 8 + 2 * g.picture_lines * 1440;
}

// ---- the stand-in's callbacks ----

PDUROVUZO_DEVICE_CONTEXT context(PVOID c) { return static_cast<PDUROVUZO_DEVICE_CONTEXT>(c); }

using camera_standin::write_reg;

NTSTATUS cam_initialize(PDEVICE_OBJECT, PVOID) { return STATUS_SUCCESS; }

NTSTATUS cam_uninitialize(PDEVICE_OBJECT, PVOID c)
{
    // Pairs with cam_configure and must use the same tag; TearDown expects nothing with kTag to be
    // outstanding.
    camera_standin::free_interface(&context(c)->Interface, kTag);
    return STATUS_SUCCESS;
}

NTSTATUS cam_configure(PDEVICE_OBJECT, PVOID c, PUSBD_INTERFACE_INFORMATION interface, PUSB_CONFIGURATION_DESCRIPTOR,
                       ULONG pipes, PUSBCAMD_Pipe_Config_Descriptor config, PUSB_DEVICE_DESCRIPTOR)
{
    return camera_standin::keep_interface(interface, pipes, config, kTag, &context(c)->Interface);
}

// The capture pin: the widest setting, a window of 720 samples by the field's
// lines (with the raw VBI lines on top when the VBI output is raw).
NTSTATUS cam_allocate(PDEVICE_OBJECT, PVOID c, PULONG raw, PVOID, ULONG stream)
{
    PDUROVUZO_DEVICE_CONTEXT x = context(c);
    // The other pins move no data over the bus here, so they get a nominal size and no bandwidth
    // is selected.
    if (stream != kCapturePin) {
        *raw = 1u << 16;
        return STATUS_SUCCESS;
    }
    const RawGeometry g = raw_geometry(x->VDC.Setting.ulVideoStandard);
    const bool raw_vbi = x->VDC.Setting.ulVbiOutputConfiguration != 0;
    // The window must agree with ExpectedRawFrameData, or cam_packet drops every frame: 240 + 7 =
    // 247 lines for raw 525-line output, 288 + 17 = 305 for raw 625-line output, each 720 * 2 =
    // 1440 bytes wide.
    const USHORT lines = static_cast<USHORT>(g.picture_lines + (raw_vbi ? g.vbi_lines() : 0));
    const NTSTATUS s = camera_standin::select_capture(c, x->Interface, 1440, lines);
    if (!NT_SUCCESS(s))
        return s;
    write_reg(c, 0x103, raw_vbi ? 1 : 0);
    *raw = x->ExpectedRawFrameData + 1024;
    return STATUS_SUCCESS;
}

NTSTATUS cam_free(PDEVICE_OBJECT, PVOID c, ULONG stream)
{
    // Only the capture pin selected anything in cam_allocate, so only it has something to give
    // back.
    if (stream == kCapturePin)
        camera_standin::release_capture(c, context(c)->Interface);
    return STATUS_SUCCESS;
}

NTSTATUS cam_start(PDEVICE_OBJECT, PVOID c, ULONG stream)
{
    return stream == kCapturePin ? write_reg(c, 0x100, 0x80) : STATUS_SUCCESS;
}

NTSTATUS cam_stop(PDEVICE_OBJECT, PVOID c, ULONG stream)
{
    return stream == kCapturePin ? write_reg(c, 0x100, 0x00) : STATUS_SUCCESS;
}

// Nothing to reset per frame: cam_packet restarts ulFrameLength itself at a first field's header.
VOID cam_new_frame(PVOID, PVOID, ULONG, PULONG) {}

// Reassembly as the bridge's packets ask for it: 4-byte data headers, 8-byte
// field headers (the first field's stays in the frame); a frame of another
// size than the window makes is dropped.
ULONG cam_packet(PDEVICE_OBJECT, PVOID c, PVOID, PUSBD_ISO_PACKET_DESCRIPTOR, PVOID,
                 PUSBD_ISO_PACKET_DESCRIPTOR packet, PVOID buffer, PBOOLEAN complete, PULONG flags, PULONG offset)
{
    PDUROVUZO_DEVICE_CONTEXT x = context(c);
    const auto *b = static_cast<const UCHAR *>(buffer);
    const ULONG length = packet->Length;
    *offset = 0;
    *flags = 0;
    // A failed packet, or one too short for a data header, adds nothing to the count. If it
    // carried picture data, the frame comes out short and is dropped at the next first-field
    // header.
    if (length < 4 || !USBD_SUCCESS(packet->Status))
        return 0;
    // Top bit clear means picture data: the 4 header bytes are skipped and the rest is counted.
    if (!(b[0] & 0x80)) {
        *offset = 4;
        x->ulFrameLength += length - 4;
        return length - 4;
    }
    // A field header without the 0x40 bit opens the second field. Its 8 bytes are left out of both
    // frame and count, and the frame goes on.
    if (!(b[0] & 0x40)) {
        *offset = 8;
        x->ulFrameLength += length - 8;
        return length - 8;
    }
    *complete = TRUE;
    // ulFrameLength still holds the frame that ends here, so the comparison has to come before the
    // restart below. A device that has just started has counted nothing or only part of a frame,
    // so its first completion is flagged as a drop.
    if (x->ulFrameLength != x->ExpectedRawFrameData)
        *flags |= USBCAMD_PROCESSPACKETEX_DropFrame;
    // The new frame begins with this whole packet, header included, which is why the expected size
    // has the extra 8 bytes.
    x->ulFrameLength = length;
    return length;
}

NTSTATUS cam_raw(PDEVICE_OBJECT, PVOID, PVOID, PVOID, ULONG, PVOID, ULONG, ULONG, PULONG returned, ULONG, ULONG)
{
    *returned = 0;  // the picture is of no interest here
    return STATUS_SUCCESS;
}

NTSTATUS cam_state(PDEVICE_OBJECT, PVOID) { return STATUS_SUCCESS; }

// Filled by position, so the order must follow the members of USBCAMD_DEVICE_DATA2. cam_state
// serves two slots.
USBCAMD_DEVICE_DATA2 g_table = {0,       cam_initialize, cam_uninitialize, cam_packet,    cam_new_frame,
                                cam_raw, cam_start,      cam_stop,         cam_configure, cam_state,
                                cam_state, cam_allocate, cam_free};
// Left empty: receive passes it where the library takes a table, while the callbacks are
// registered from g_table by USBCAMD_InitializeNewInterface.
USBCAMD_DEVICE_DATA g_table1 = {};

// The stand-in's own stream routines leave everything to the pin library
// and the class library.
VOID leave(PHW_STREAM_REQUEST_BLOCK, PVOID, PBOOLEAN completed) { *completed = FALSE; }

void describe(HW_STREAM_INFORMATION &s, KSPIN_DATAFLOW flow, ULONG formats, PKSDATAFORMAT *array, GUID *name)
{
    // One instance per stream, so a second open of the same pin is not offered.
    s.NumberOfPossibleInstances = 1;
    s.DataFlow = flow;
    s.DataAccessible = TRUE;
    s.NumberOfFormatArrayEntries = formats;
    s.StreamFormatsArray = array;
    s.NumStreamPropArrayEntries = camera_standin::kStreamPropertySetCount;
    s.StreamPropertiesArray = const_cast<PKSPROPERTY_SET>(camera_standin::kStreamPropertySets);
    s.Category = name;
    s.Name = name;
}

VOID receive(PHW_STREAM_REQUEST_BLOCK srb)
{
    srb->Status = STATUS_SUCCESS;
    switch (srb->Command) {
    case SRB_INITIALIZE_DEVICE: {
        // With FALSE as the last argument the library hands back the device context and leaves the
        // request open; the call at the end of receive finishes it.
        auto *c = context(USBCAMD_AdapterReceivePacket(srb, nullptr, nullptr, FALSE));
        // Clears only the driver's context. The library's extension lies in front of it and is not
        // touched.
        std::memset(c, 0, sizeof *c);
        c->VDC.PinAssign = PIN_ASSIGN_S{static_cast<int>(kCapturePin), static_cast<int>(kStillPin),
                                        static_cast<int>(kPreviewPin), static_cast<int>(kAnalogPin),
                                        static_cast<int>(kVbiPin), 5};
        {
            // The block ends the lock before the library is called, so no library code runs while
            // it is held.
            std::lock_guard<std::mutex> hold(g_setup_lock);
            apply(c, g_next_settings);
        }
        USBCAMD_InitializeNewInterface(c, &g_table, USBCAMD_VERSION_200, 0);
        break;
    }
    case SRB_GET_STREAM_INFO: {
        PHW_STREAM_DESCRIPTOR d = srb->CommandData.StreamBuffer;
        d->StreamHeader.NumberOfStreams = 5;
        d->StreamHeader.SizeOfHwStreamInformation = sizeof(HW_STREAM_INFORMATION);
        // The array index is the stream number, so the pin constants must stay 0 to 4 without
        // gaps.
        HW_STREAM_INFORMATION *s = &d->StreamInfo;
        describe(s[kCapturePin], KSPIN_DATAFLOW_OUT, 1, g_video_formats, &g_name_capture);
        describe(s[kStillPin], KSPIN_DATAFLOW_OUT, 1, g_video_formats, &g_name_still);
        describe(s[kPreviewPin], KSPIN_DATAFLOW_OUT, 1, g_video_formats, &g_name_preview);
        describe(s[kAnalogPin], KSPIN_DATAFLOW_IN, 1, g_analog_formats, &g_name_analog);
        describe(s[kVbiPin], KSPIN_DATAFLOW_OUT, RTL_NUMBER_OF(g_vbi_formats), g_vbi_formats, &g_name_vbi);
        break;
    }
    case SRB_OPEN_STREAM:
        // Set before the request goes on, so that an open in the pin library finds routines here
        // to keep as its inner ones.
        srb->StreamObject->ReceiveDataPacket = USBCAMD_STREAM_SLOT(leave);
        srb->StreamObject->ReceiveControlPacket = USBCAMD_STREAM_SLOT(leave);
        break;
    case SRB_GET_DATA_INTERSECTION:
        srb->Status = STATUS_NO_MATCH;
        // Completed here, so the function must return: falling through would hand a finished
        // request to the library. With no intersection offered, a program has to name its full
        // format, as run_video and vbi_format do.
        StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
        return;
    default:
        break;
    }
    USBCAMD_AdapterReceivePacket(srb, &g_table1, nullptr, TRUE);
}

NTSTATUS entry(PDRIVER_OBJECT driver, PUNICODE_STRING path)
{
    // The context size makes the library reserve room for DUROVUZO_DEVICE_CONTEXT behind its own
    // extension, which receive and Device both rely on.
    return static_cast<NTSTATUS>(
        USBCAMD_DriverEntry(driver, path, sizeof(DUROVUZO_DEVICE_CONTEXT), 12, receive));
}

std::vector<UCHAR> bytes_of(const void *p, size_t n)
{
    auto *b = static_cast<const UCHAR *>(p);
    return std::vector<UCHAR>(b, b + n);
}

}  // namespace

RawGeometry raw_geometry(ULONG standard)
{
    return VIDEO_STANDARD_IS_525(standard) ? RawGeometry{15, 21, 240} : RawGeometry{6, 22, 288};
}

// ---- Device ----

Device::Device(PDRIVER_OBJECT driver, unsigned index, const Settings &s) : setup(s)
{
    {
        // Must happen before IoHostStartDevice below, during which the driver reads the slot.
        std::lock_guard<std::mutex> hold(g_setup_lock);
        g_next_settings = s;
    }
    sim = std::make_unique<sim::UsbDevice>(sim::Speed::High);
    sim->generator().set_timing(sim::FieldGenerator::Timing::BusRate);
    sim->scenes().set_all_lines(VIDEO_STANDARD_IS_525(s.standard) ? 525 : 625);
    // The list from before the plug-in is what tells this device's filter from those of devices
    // already present.
    const std::vector<std::string> before = ks::find_filters(KSCATEGORY_CAPTURE);
    const std::string instance = "USB\\VID_F0A5&PID_7700\\" + std::to_string(index + 1);
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(sim->plug_in(instance.c_str(), &pdo), STATUS_SUCCESS);
    EXPECT_EQ(IoHostAddDevice(pdo, &driver, 1), STATUS_SUCCESS);
    EXPECT_EQ(IoHostStartDevice(pdo), STATUS_SUCCESS);
    ctx = static_cast<PDUROVUZO_DEVICE_CONTEXT>(USBCAMD_TestDeviceContext(pdo));
    EXPECT_NE(ctx, nullptr);
    // Leaves ext null and the filter closed. The destructor copes with that, but the other methods
    // need a started device.
    if (ctx == nullptr)
        return;
    // The extension sits directly in front of the context, so its address is the context's less
    // the fixed extension space.
    ext = reinterpret_cast<PUSBCAMD_DEVICE_EXTENSION>(reinterpret_cast<PUCHAR>(ctx) - USBCAMD_DEVICE_EXTENSION_SPACE);
    EXPECT_EQ(USBCAMD_TestSetPumpMode(ctx, USBCAMD_PUMP_DETERMINISTIC), STATUS_SUCCESS);
    for (const std::string &path : ks::find_filters(KSCATEGORY_CAPTURE)) {
        bool old = false;
        for (const std::string &b : before)
            old = old || b == path;
        if (!old) {
            EXPECT_EQ(filter.open(path), ERROR_SUCCESS);
        }
    }
    EXPECT_TRUE(filter.is_open());
}

Device::~Device()
{
    // The handle goes first, then pending plug and play work, then the device. sim is a member and
    // is destroyed only after this body, so it outlives the device object.
    filter.close();
    if (pdo != nullptr) {
        IoHostWaitPnpIdle();
        IoHostDeleteDevice(pdo);
    }
}

void Device::configure(const Settings &s)
{
    // Kept because vbi_format and run_video work from setup, not from the context; the two must
    // agree.
    setup = s;
    apply(ctx, s);
    sim->scenes().set_all_lines(VIDEO_STANDARD_IS_525(s.standard) ? 525 : 625);
}

std::vector<UCHAR> Device::vbi_format() const
{
    const KS_DATARANGE_VIDEO_VBI *r = vbi_range(setup);
    KS_DATAFORMAT_VBIINFOHEADER f{};
    f.DataFormat = r->DataRange;
    // Replaces the size copied from the range, which is that of the larger range structure.
    f.DataFormat.FormatSize = sizeof f;
    f.VBIInfoHeader = r->VBIInfoHeader;
    return bytes_of(&f, sizeof f);
}

DWORD Device::open_analog(ks::Pin &pin)
{
    // The analog range is passed as the format unchanged; there is no separate structure to fill
    // as for VBI.
    return pin.open(filter, kAnalogPin, bytes_of(&g_analog_range, sizeof g_analog_range));
}

void Device::run_video(ks::Pin &pin)
{
    const RawGeometry g = raw_geometry(setup.standard);
    // The generator has to put out the same extra lines that cam_allocate adds to the window, so
    // both follow vbi_output.
    if (setup.vbi_output != 0)
        sim->generator().set_vbi(sim::VbiConfig{sim::VbiConfig::Mode::Raw, g.first, g.last});
    KS_DATAFORMAT_VIDEOINFOHEADER f{};
    f.DataFormat = g_video_range.DataRange;
    f.DataFormat.FormatSize = sizeof f;
    f.VideoInfoHeader = g_video_range.VideoInfoHeader;
    // A failing ASSERT leaves only this function; the calling test carries on with a pin that is
    // not running.
    ASSERT_EQ(pin.open(filter, kCapturePin, bytes_of(&f, sizeof f)), ERROR_SUCCESS);
    ASSERT_EQ(pin.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
    ASSERT_EQ(pin.set_state(KSSTATE_RUN), ERROR_SUCCESS);
}

void Device::store_caption(ULONG field, UCHAR first, UCHAR second)
{
    STRUCT_VBI &v = ctx->strVBI;
    const int at = v.nVBI_CC_End[field];
    v.bVBI_CC[field][at] = first;
    v.bVBI_CC[field][at + 1] = second;
    // The end index moves by whole pairs in a ring of 64 bytes, so it stays even and at + 1 stays
    // inside: after 62 comes (62 + 2) % 64 = 0. Old pairs are overwritten without a check for
    // unread ones.
    v.nVBI_CC_End[field] = (at + 2) % 64;
}

void Device::store_teletext(ULONG field, ULONG line, const UCHAR *packet)
{
    STRUCT_VBI &v = ctx->strVBI;
    const int slot = v.nVBI_PAL_PageEnd[field][line];
    // packet must hold at least 42 bytes. Each line of a field has its own ring of 4 slots, so a
    // fifth packet replaces the first.
    std::memcpy(v.bVBI_PAL[field][line][slot], packet, 42);
    v.nVBI_PAL_PageEnd[field][line] = (slot + 1) % 4;
}

// ---- Reads ----

void Reads::submit(unsigned count, ULONG size)
{
    for (unsigned i = 0; i < count; ++i) {
        // Owned by frames before it is queued, and held by pointer, so its address stays the same
        // when the vector grows.
        frames.push_back(std::make_unique<ks::Frame>(size));
        EXPECT_EQ(pin.submit(frames.back().get()), ERROR_SUCCESS);
    }
}

std::vector<ks::Frame *> Reads::collect()
{
    std::vector<ks::Frame *> done;
    // A zero timeout takes only what has completed already. The pointers still belong to frames.
    for (ks::Frame *f = nullptr; pin.wait(&f, 0) == ERROR_SUCCESS;)
        done.push_back(f);
    return done;
}

// ---- the fixture ----

void PinHarness::SetUp()
{
    // Set before the driver loads, so that none of its timers starts on real time.
    KeTestSetClockMode(KeClockManual);
    ASSERT_EQ(IoHostLoadDriver("PinCam", entry, &driver), STATUS_SUCCESS);
}

void PinHarness::TearDown()
{
    spy_watch(nullptr);
    // Closes the filters and deletes the device objects, which has to precede unloading their
    // driver.
    devices.clear();
    if (driver != nullptr) {
        EXPECT_EQ(IoHostUnloadDriver(driver), STATUS_SUCCESS);
    }
    driver = nullptr;
    KeTestSetClockMode(KeClockReal);
    // Checked last, when devices and driver are gone and each of these tags should have nothing
    // left.
    for (ULONG tag : {kTag, POOL_TAG('U', 'C', 'A', 'M'), POOL_TAG('K', 's', 'R', 'q'), POOL_TAG('K', 's', 'S', 'o'),
                      POOL_TAG('K', 's', 'B', 'f')})
        EXPECT_EQ(ExTestPoolStats(tag).Outstanding, 0u);
}

Device &PinHarness::plug(const Settings &setup)
{
    // The size is read before the new entry is added, so the first device gets index 0. The
    // returned reference survives later plugs because the vector holds pointers.
    devices.push_back(std::make_unique<Device>(driver, static_cast<unsigned>(devices.size()), setup));
    return *devices.back();
}

void PinHarness::advance(double intervals, LONGLONG interval)
{
    // Fractions are allowed and cut to whole 100 ns units: 1.5 intervals of 166834 move the clock
    // by 250251.
    EXPECT_EQ(KeTestAdvanceClock(static_cast<LONGLONG>(intervals * static_cast<double>(interval))), STATUS_SUCCESS);
}

}  // namespace pin_test
