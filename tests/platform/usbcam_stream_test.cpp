// Streaming through the camera class library: a toy camera minidriver (not
// shipped) registers with the library, a program opens its pins through the
// user-mode client, and frames come from the simulated device's field
// generator through the isochronous pump. Frames complete in order, dropped
// packets discard their frame, still frames reach the still pin, appends
// never pass the buffer, output buffers come aligned as asked, reads come
// back failed once the device is surprise-removed, and the threaded pump
// paces frames on the clock.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera_standin.h"
#include "kernel/iohost.h"
#include "ks/client.h"
#include "sim/usb_device.h"
#include "usbcam/records.h"
#include "usbcam/test.h"
#include "usbcam/usbcamdi.h"

namespace {

constexpr int kWidth = 64, kHeight = 32;  // field: 16 lines of 128 bytes
constexpr ULONG kLineBytes = kWidth * 2;
constexpr ULONG kFrameBytes = kLineBytes * kHeight;  // both fields, headers stripped
// A field is 128 * 16 = 2048 bytes, so a picture has 4096 and a whole raw frame 4104. cam_packet
// compares with the 4104, and cam_raw skips the 8.
constexpr ULONG kRawFrame = kFrameBytes + 8;         // the leading field header stays
constexpr ULONG kTag = POOL_TAG('T', 'o', 'y', 'C');

// ---- the toy camera minidriver ----

struct Knobs {
    ULONG packet_count_override = 0;  // non-zero: every data packet claims this many bytes
    ULONG raw_length_override = 0;    // non-zero: the raw frame buffer asked for
    ULONG output_bytes_override = 0;  // non-zero: the byte count the raw-frame callback returns
    bool refuse_bandwidth = false;
};

// The minidriver's state for one device. The library is given its size in toy_entry, returns its
// address in toy_receive and hands it to the callbacks as their context.
struct ToyContext {
    PDEVICE_OBJECT pdo;
    PUSBD_INTERFACE_INFORMATION interface;
    ULONG frame_length;
    ULONG reset;
    BOOLEAN soft_trigger;
    ULONG new_frames;
    std::vector<std::string> *calls;
    std::vector<ULONG_PTR> *outputs;  // the output buffers the raw-frame callback was handed
    Knobs knobs;
};

// Taken by the callbacks when they append to g_calls or g_outputs, since with the threaded pump
// they need not run on the test's thread.
std::mutex log_lock;
std::vector<std::string> g_calls;
std::vector<ULONG_PTR> g_outputs;
// Set when the device is initialized, so that tests can turn the knobs and call the library's test
// functions. It does not own the context; TearDown clears it after the device is deleted.
ToyContext *g_toy = nullptr;

void log(const std::string &s)
{
    std::lock_guard<std::mutex> hold(log_lock);
    g_calls.push_back(s);
}

using camera_standin::write_reg;

NTSTATUS cam_initialize(PDEVICE_OBJECT, PVOID) { return STATUS_SUCCESS; }

NTSTATUS cam_uninitialize(PDEVICE_OBJECT, PVOID context)
{
    // Releases the copy made in cam_configure under the same tag, which TearDown then expects to
    // have nothing outstanding.
    camera_standin::free_interface(&static_cast<ToyContext *>(context)->interface, kTag);
    return STATUS_SUCCESS;
}

NTSTATUS cam_configure(PDEVICE_OBJECT, PVOID context, PUSBD_INTERFACE_INFORMATION interface,
                       PUSB_CONFIGURATION_DESCRIPTOR, ULONG pipes, PUSBCAMD_Pipe_Config_Descriptor config,
                       PUSB_DEVICE_DESCRIPTOR)
{
    return camera_standin::keep_interface(interface, pipes, config, kTag, &static_cast<ToyContext *>(context)->interface);
}

NTSTATUS cam_allocate(PDEVICE_OBJECT, PVOID context, PULONG raw, PVOID format, ULONG stream)
{
    auto *c = static_cast<ToyContext *>(context);
    log("allocate " + std::to_string(stream));
    if (stream != 0) {
        *raw = 1u << 16;  // the still pin claims nothing
        // Returning before select_capture leaves the device's alternate setting alone, so a still
        // stream cannot take or change the video stream's bandwidth.
        return STATUS_SUCCESS;
    }
    auto *f = static_cast<PKS_DATAFORMAT_VIDEOINFOHEADER>(format);
    if (f == nullptr || f->VideoInfoHeader.bmiHeader.biWidth != kWidth || c->knobs.refuse_bandwidth)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Picks the setting for fields of 16 lines of 128 bytes. The raw buffer asked for afterwards
    // is 4104 + 1024 = 5128 bytes, which leaves slack for a frame that runs long; a test can ask
    // for less through the knob.
    NTSTATUS s = camera_standin::select_capture(c, c->interface, kLineBytes, kHeight / 2);
    if (!NT_SUCCESS(s))
        return s;
    *raw = c->knobs.raw_length_override ? c->knobs.raw_length_override : kRawFrame + 1024;
    return STATUS_SUCCESS;
}

NTSTATUS cam_free(PDEVICE_OBJECT, PVOID context, ULONG stream)
{
    auto *c = static_cast<ToyContext *>(context);
    log("free " + std::to_string(stream));
    // Mirrors cam_allocate: only stream 0 selected a setting, so only stream 0 gives one back.
    if (stream == 0)
        camera_standin::release_capture(c, c->interface);
    return STATUS_SUCCESS;
}

NTSTATUS cam_start(PDEVICE_OBJECT, PVOID context, ULONG stream)
{
    log("start " + std::to_string(stream));
    // Only the video stream switches the device. Starting or stopping the still pin must not
    // disturb a capture that is running.
    return stream == 0 ? write_reg(static_cast<ToyContext *>(context), 0x100, 0x80) : STATUS_SUCCESS;
}

NTSTATUS cam_stop(PDEVICE_OBJECT, PVOID context, ULONG stream)
{
    log("stop " + std::to_string(stream));
    return stream == 0 ? write_reg(static_cast<ToyContext *>(context), 0x100, 0x00) : STATUS_SUCCESS;
}

VOID cam_new_frame(PVOID context, PVOID, ULONG, PULONG) { static_cast<ToyContext *>(context)->new_frames++; }

// Reassembly as the bridge's packets ask for it: 4-byte data headers, 8-byte
// field headers, frame starts on the frame-start bit or every second field
// header; a frame of the wrong size, an odd packet or a damaged one is dropped.
ULONG cam_packet(PDEVICE_OBJECT, PVOID context, PVOID, PUSBD_ISO_PACKET_DESCRIPTOR, PVOID,
                 PUSBD_ISO_PACKET_DESCRIPTOR packet, PVOID buffer, PBOOLEAN complete, PULONG flags, PULONG offset)
{
    auto *c = static_cast<ToyContext *>(context);
    auto *b = static_cast<const UCHAR *>(buffer);
    ULONG length = packet->Length;
    ULONG result = 0;
    *offset = 0;
    *flags = 0;
    // A packet shorter than its slot is reported as an underrun and is normal here, so only other
    // errors drop the frame.
    if (!USBD_SUCCESS(packet->Status) && packet->Status != USBD_STATUS_DATA_UNDERRUN) {
        *flags |= USBCAMD_PROCESSPACKETEX_DropFrame;
    } else if (length == 0) {
    } else if (length % 2 != 0) {
        *flags |= USBCAMD_PROCESSPACKETEX_DropFrame;
    } else if (length < 4) {
    } else if (!(b[0] & 0x80)) {
        *offset = 4;
        // The knob falsifies only the count returned to the library. frame_length below keeps the
        // true length, so the frame still passes the size check and the library's clamping is what
        // gets tested.
        result = c->knobs.packet_count_override ? c->knobs.packet_count_override : length - 4;
        c->frame_length += length - 4;
        // One shot: the first data packet after the trigger marks the frame, and clearing the
        // trigger keeps the next frame ordinary.
        if (c->soft_trigger) {
            *flags |= USBCAMD_PROCESSPACKETEX_CurrentFrameIsStill;
            c->soft_trigger = FALSE;
        }
    } else if (!(b[0] & 0x40) && (c->reset % 2) == 0) {
        // Counts the field header in the middle of a frame. A frame start sets reset to 0 and this
        // header makes it 1, so the next header fails the even test and starts a frame even when
        // its frame-start bit is missing.
        c->reset++;
        *offset = 8;
        // For example, a 4-byte packet gives 4 - 8, which wraps to 0xFFFFFFFC.
        result = length - 8;  // a header cut short makes this huge; the library clamps it
        c->frame_length += length - 8;
    } else {
        // This packet ends the previous frame and opens the next. The length added up so far is
        // therefore judged first, and only then restarted with this packet.
        c->reset = 0;
        *complete = TRUE;
        if (c->frame_length != kRawFrame)
            *flags |= USBCAMD_PROCESSPACKETEX_DropFrame;
        // The whole packet counts, its 8-byte header included, because *offset stays 0. That is
        // why a complete frame adds up to 4096 + 8.
        c->frame_length = length;
        result = length;
    }
    return result;
}

NTSTATUS cam_raw(PDEVICE_OBJECT, PVOID context, PVOID, PVOID out, ULONG out_length, PVOID raw, ULONG, ULONG,
                 PULONG returned, ULONG actual, ULONG stream)
{
    auto *c = static_cast<ToyContext *>(context);
    {
        std::lock_guard<std::mutex> hold(log_lock);
        g_outputs.push_back(reinterpret_cast<ULONG_PTR>(out));
    }
    // Leaves out the field header kept at the front of the raw frame: 4104 gives 4096. The test
    // against 8 stops a very short frame from wrapping around.
    ULONG n = actual > 8 ? actual - 8 : 0;
    if (n > out_length)
        n = out_length;
    // The copy is bounded by n even when the knob makes the returned count larger, so a false
    // count never makes this copy overrun the buffer.
    std::memcpy(out, static_cast<UCHAR *>(raw) + 8, n);
    *returned = c->knobs.output_bytes_override ? c->knobs.output_bytes_override : n;
    (void)stream;
    return STATUS_SUCCESS;
}

NTSTATUS cam_state(PDEVICE_OBJECT, PVOID) { return STATUS_SUCCESS; }

// The entries are matched by position, so their order must follow the structure. cam_state fills
// two slots because neither has any work to do here.
USBCAMD_DEVICE_DATA2 g_table = {0,         cam_initialize, cam_uninitialize, cam_packet,     cam_new_frame,
                                cam_raw,   cam_start,      cam_stop,         cam_configure,  cam_state,
                                cam_state, cam_allocate,   cam_free};
USBCAMD_DEVICE_DATA g_table1 = {};

// The one format both pins offer. 64 * 32 pixels at 16 bits make the 4096 bytes given as sample
// and image size, and the interval of 333667 units of 100 ns is 33.37 ms, or about 29.97 frames a
// second.
KS_DATARANGE_VIDEO make_range()
{
    KS_DATARANGE_VIDEO r{};
    r.DataRange.FormatSize = sizeof r;
    r.DataRange.SampleSize = kFrameBytes;
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
    r.DataRange.SubFormat = MEDIASUBTYPE_UYVY;
    r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
    r.bFixedSizeSamples = TRUE;
    r.ConfigCaps.guid = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
    r.VideoInfoHeader.AvgTimePerFrame = 333667;
    r.VideoInfoHeader.bmiHeader.biSize = sizeof(KS_BITMAPINFOHEADER);
    r.VideoInfoHeader.bmiHeader.biWidth = kWidth;
    r.VideoInfoHeader.bmiHeader.biHeight = kHeight;
    r.VideoInfoHeader.bmiHeader.biPlanes = 1;
    r.VideoInfoHeader.bmiHeader.biBitCount = 16;
    r.VideoInfoHeader.bmiHeader.biCompression = KS_FOURCC_UYVY;
    r.VideoInfoHeader.bmiHeader.biSizeImage = kFrameBytes;
    return r;
}
KS_DATARANGE_VIDEO g_range = make_range();
PKSDATAFORMAT g_formats[] = {reinterpret_cast<PKSDATAFORMAT>(&g_range)};
GUID g_capture = PINNAME_VIDEO_CAPTURE, g_still = PINNAME_VIDEO_STILL;

// The minidriver's own stream routines: everything is left to the library.
VOID toy_data(PHW_STREAM_REQUEST_BLOCK, PVOID, PBOOLEAN completed) { *completed = FALSE; }
VOID toy_control(PHW_STREAM_REQUEST_BLOCK srb, PVOID, PBOOLEAN completed)
{
    // Writes lines such as "state 0 3", the stream number followed by the KSSTATE value: 0 is
    // stop, 2 pause and 3 run. The tests compare these together with the lines from the callbacks.
    if (srb->Command == SRB_SET_STREAM_STATE)
        log("state " + std::to_string(srb->StreamObject->StreamNumber) + " " +
            std::to_string(srb->CommandData.StreamState));
    *completed = FALSE;
}

// Answers a format request in the usual two steps. The needed size is stored before the buffer is
// looked at, so a caller that passes an empty buffer learns the size from the overflow status and
// can call again.
NTSTATUS toy_intersect(PSTREAM_DATA_INTERSECT_INFO info, ULONG *transferred)
{
    PKSDATARANGE r = info->DataRange;
    if (info->StreamNumber > 1 || !IsEqualGUID(&r->SubFormat, &MEDIASUBTYPE_UYVY))
        return STATUS_NO_MATCH;
    *transferred = sizeof(KS_DATAFORMAT_VIDEOINFOHEADER);
    if (info->SizeOfDataFormatBuffer == 0)
        return STATUS_BUFFER_OVERFLOW;
    if (info->SizeOfDataFormatBuffer < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER))
        return STATUS_BUFFER_TOO_SMALL;
    auto *f = static_cast<PKS_DATAFORMAT_VIDEOINFOHEADER>(info->DataFormatBuffer);
    f->DataFormat = g_range.DataRange;
    // The range copied above carries the larger size of a data range, which has to be replaced by
    // the size of the format actually returned.
    f->DataFormat.FormatSize = sizeof *f;
    f->VideoInfoHeader = g_range.VideoInfoHeader;
    return STATUS_SUCCESS;
}

VOID toy_receive(PHW_STREAM_REQUEST_BLOCK srb)
{
    srb->Status = STATUS_SUCCESS;
    switch (srb->Command) {
    case SRB_INITIALIZE_DEVICE: {
        PDEVICE_OBJECT pdo = nullptr;
        // The first of two calls for this request. It only fetches the context and the device
        // object; after the break the request goes to the library again at the end of the
        // function.
        auto *c = static_cast<ToyContext *>(USBCAMD_AdapterReceivePacket(srb, nullptr, &pdo, FALSE));
        c->pdo = pdo;
        g_toy = c;
        // Must come before that second call, so that the library has the callback table when it
        // goes on to initialize the device.
        USBCAMD_InitializeNewInterface(c, &g_table, USBCAMD_VERSION_200, USBCAMD_CamControlFlag_AssociatedFormat);
        break;
    }
    case SRB_GET_STREAM_INFO: {
        PHW_STREAM_DESCRIPTOR d = srb->CommandData.StreamBuffer;
        d->StreamHeader.NumberOfStreams = 2;
        d->StreamHeader.SizeOfHwStreamInformation = sizeof(HW_STREAM_INFORMATION);
        for (int i = 0; i < 2; ++i) {
            // StreamInfo is declared as the first element of an array that continues behind the
            // descriptor, so stream 1 is reached by indexing from its address.
            HW_STREAM_INFORMATION &s = (&d->StreamInfo)[i];
            s.NumberOfPossibleInstances = 1;
            s.DataFlow = KSPIN_DATAFLOW_OUT;
            s.DataAccessible = TRUE;
            s.NumberOfFormatArrayEntries = 1;
            s.StreamFormatsArray = g_formats;
            s.Category = i == 0 ? &g_capture : &g_still;
            // The category doubles as the pin's name, which is where the "Still" expected by the
            // pin test comes from.
            s.Name = s.Category;
            s.NumStreamPropArrayEntries = camera_standin::kStreamPropertySetCount;
            s.StreamPropertiesArray = const_cast<PKSPROPERTY_SET>(camera_standin::kStreamPropertySets);
        }
        break;
    }
    case SRB_OPEN_STREAM:
        srb->StreamObject->ReceiveDataPacket = USBCAMD_STREAM_SLOT(toy_data);
        srb->StreamObject->ReceiveControlPacket = USBCAMD_STREAM_SLOT(toy_control);
        break;
    case SRB_GET_DATA_INTERSECTION: {
        ULONG transferred = 0;
        srb->Status = toy_intersect(srb->CommandData.IntersectInfo, &transferred);
        srb->ActualBytesTransferred = transferred;
        // This request is completed here, so the case returns. Breaking out instead would pass a
        // finished request to the library below.
        StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
        return;
    }
    default:
        break;
    }
    USBCAMD_AdapterReceivePacket(srb, &g_table1, nullptr, TRUE);
}

NTSTATUS toy_entry(PDRIVER_OBJECT driver, PUNICODE_STRING path)
{
    return static_cast<NTSTATUS>(USBCAMD_DriverEntry(driver, path, sizeof(ToyContext), 12, toy_receive));
}

std::vector<UCHAR> bytes_of(const void *p, size_t n)
{
    auto *b = static_cast<const UCHAR *>(p);
    return std::vector<UCHAR>(b, b + n);
}

// ---- the fixture ----

class Streaming : public ::testing::Test {
protected:
    std::unique_ptr<sim::UsbDevice> dev;
    PDRIVER_OBJECT driver = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
    ks::Filter filter;
    std::vector<UCHAR> format;

    // The order matters: the driver must be loaded before the device is added, and g_toy exists
    // only once the device has started. The filter can be found and opened after that, and the
    // format every pin uses comes from it.
    void SetUp() override
    {
        g_calls.clear();
        g_outputs.clear();
        dev = std::make_unique<sim::UsbDevice>(sim::Speed::High);
        dev->scenes().set_all_content(sim::Content::Ident);
        dev->generator().set_timing(sim::FieldGenerator::Timing::BusRate);
        // A 512-byte packet carries 508 bytes after its 4-byte header. Four hold 2032 of a field's
        // 2048 bytes, so a fifth is needed.
        dev->set_bandwidth_budget(512);  // setting 1: a field takes five packets
        ASSERT_EQ(IoHostLoadDriver("ToyCam", toy_entry, &driver), STATUS_SUCCESS);
        ASSERT_EQ(dev->plug_in("USB\\VID_F0A5&PID_7700\\9", &pdo), STATUS_SUCCESS);
        ASSERT_EQ(IoHostAddDevice(pdo, &driver, 1), STATUS_SUCCESS);
        ASSERT_EQ(IoHostStartDevice(pdo), STATUS_SUCCESS);
        ASSERT_NE(g_toy, nullptr);
        // In this mode frames move when a test calls pump_frames. What was pumped is finished when
        // the call returns, which is why the tests can wait with a timeout of 0.
        ASSERT_EQ(USBCAMD_TestSetPumpMode(g_toy, USBCAMD_PUMP_DETERMINISTIC), STATUS_SUCCESS);
        std::vector<std::string> paths = ks::find_filters(KSCATEGORY_CAPTURE);
        ASSERT_EQ(paths.size(), 1u);
        ASSERT_EQ(filter.open(paths[0]), ERROR_SUCCESS);
        ASSERT_EQ(filter.intersect(0, bytes_of(&g_range, sizeof g_range), &format), ERROR_SUCCESS);
    }

    // Takes things down in the reverse order of SetUp. Pins are locals of the test bodies and are
    // gone by now; the filter closes before the device is deleted, and the driver is unloaded
    // last.
    void TearDown() override
    {
        filter.close();
        if (pdo != nullptr) {
            IoHostWaitPnpIdle();
            IoHostDeleteDevice(pdo);
        }
        if (driver != nullptr) {
            // Unloading is also a check: it has to succeed once the device is gone.
            EXPECT_EQ(IoHostUnloadDriver(driver), STATUS_SUCCESS);
        }
        g_toy = nullptr;
        // The threaded test switches to a manual clock, which would otherwise stay in force for
        // later tests.
        KeTestSetClockMode(KeClockReal);
        // Meaningful only after the unload, when the minidriver and the libraries should have
        // given back every block under these tags.
        for (ULONG tag : {kTag, POOL_TAG('U', 'C', 'A', 'M'), POOL_TAG('K', 's', 'R', 'q'), POOL_TAG('K', 's', 'S', 'o'),
                          POOL_TAG('K', 's', 'B', 'f')})
            EXPECT_EQ(ExTestPoolStats(tag).Outstanding, 0u);
    }

    // Opens the pin and takes it through pause to run. The library asks for bandwidth and starts
    // the stream on the last step, so knobs read by cam_allocate must be set before this call.
    void run(ks::Pin &pin, ULONG id = 0)
    {
        ASSERT_EQ(pin.open(filter, id, format), ERROR_SUCCESS);
        ASSERT_EQ(pin.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
        ASSERT_EQ(pin.set_state(KSSTATE_RUN), ERROR_SUCCESS);
    }

    // Returns how many frames ended, discarded ones included, and not how many reads were
    // completed.
    ULONG pump_frames(ULONG frames) { return USBCAMD_TestPumpFrames(g_toy, frames, 100000); }

    USBCAMD_TEST_STATS stats()
    {
        USBCAMD_TEST_STATS s{};
        EXPECT_EQ(USBCAMD_TestGetStats(g_toy, &s), STATUS_SUCCESS);
        return s;
    }

    // The frame number a delivered picture carries, after checking that its
    // first half is field 1 and its second half field 2, line by line.
    static unsigned frame_of(const ks::Frame &f)
    {
        EXPECT_EQ(f.data_used, kFrameBytes);
        // The first code in the picture sets the frame number that all later samples must repeat,
        // so a picture pieced together from two frames fails.
        unsigned frame = sim::decode_ident(f.data.data(), sim::ByteOrder::UYVY).frame;
        for (ULONG line = 0; line < kHeight; ++line) {
            unsigned parity = line < kHeight / 2 ? 0 : 1;
            unsigned field_line = line % (kHeight / 2);
            // A code covers 4 bytes, so a line has 32 of them. Steps of 7 sample columns 0, 7, 14,
            // 21 and 28.
            for (ULONG m = 0; m < kLineBytes / 4; m += 7) {
                sim::IdentCode c = sim::decode_ident(&f.data[line * kLineBytes + 4 * m], sim::ByteOrder::UYVY);
                EXPECT_EQ(c.frame_line, 2 * field_line + parity);
                EXPECT_EQ(c.column, m);
                EXPECT_EQ(c.frame, frame);
            }
        }
        return frame;
    }
};

TEST_F(Streaming, PinsComeFromTheMinidriversStreamInformation)
{
    ULONG count = 0;
    ASSERT_EQ(filter.pin_count(&count), ERROR_SUCCESS);
    EXPECT_EQ(count, 2u);
    ks::PinInfo still;
    ASSERT_EQ(filter.pin_info(1, &still), ERROR_SUCCESS);
    EXPECT_EQ(still.name, u"Still");
    ASSERT_EQ(format.size(), sizeof(KS_DATAFORMAT_VIDEOINFOHEADER));
}

TEST_F(Streaming, FramesCompleteInOrderWithTheCountTheMinidriverReturned)
{
    ks::Pin pin;
    run(pin);
    // Three reads are queued before any frame is pumped. Each must return in the order sent, as
    // the comparison of addresses below checks.
    ks::Frame frames[3] = {ks::Frame(kFrameBytes), ks::Frame(kFrameBytes), ks::Frame(kFrameBytes)};
    for (ks::Frame &f : frames)
        ASSERT_EQ(pin.submit(&f), ERROR_SUCCESS);
    ASSERT_EQ(pump_frames(3), 3u);
    unsigned first = 0;
    for (int i = 0; i < 3; ++i) {
        ks::Frame *done = nullptr;
        ASSERT_EQ(pin.wait(&done, 0), ERROR_SUCCESS);
        ASSERT_EQ(done, &frames[i]);
        EXPECT_EQ(done->error, ERROR_SUCCESS);
        unsigned n = frame_of(*done);
        if (i == 0)
            first = n;
        // The number in the picture wraps at 32, so 31 is followed by 0.
        EXPECT_EQ(n, (first + i) & 31);
        // Pictures are counted from 1 after the stream starts.
        EXPECT_EQ(done->frame_info.PictureNumber, i + 1);
        EXPECT_EQ(done->frame_info.DropCount, 0);
        EXPECT_EQ(done->duration, 333667);
    }
    // The first frame after a start has nothing before it to continue, so it must be marked as a
    // discontinuity.
    EXPECT_EQ(frames[0].options_flags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY,
              ULONG(KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY));
    EXPECT_EQ(stats().LastRawLength, kRawFrame);
    // the raw-frame callback's count is what the read carries, within the buffer
    g_toy->knobs.output_bytes_override = 1000;
    ks::Frame a(kFrameBytes), b(kFrameBytes);
    ASSERT_EQ(pin.submit(&a), ERROR_SUCCESS);
    ASSERT_EQ(pump_frames(1), 1u);
    // Far more than the buffer holds. The library has to cut the count to the 4096 bytes of the
    // read, as the last check shows.
    g_toy->knobs.output_bytes_override = 0xFFFFFF00;
    ASSERT_EQ(pin.submit(&b), ERROR_SUCCESS);
    ASSERT_EQ(pump_frames(1), 1u);
    ks::Frame *done;
    ASSERT_EQ(pin.wait(&done, 0), ERROR_SUCCESS);
    EXPECT_EQ(done->data_used, 1000u);
    ASSERT_EQ(pin.wait(&done, 0), ERROR_SUCCESS);
    EXPECT_EQ(done->data_used, kFrameBytes);
}

TEST_F(Streaming, BandwidthAndCaptureFollowTheStreamState)
{
    ks::Pin pin;
    run(pin);
    // No read is waiting for these two, yet the frames still run and cam_new_frame is called for
    // them.
    ASSERT_EQ(pump_frames(2), 2u);
    EXPECT_GE(g_toy->new_frames, 2u);
    ks::Frame waiting(kFrameBytes);
    // Left pending on purpose: stopping the stream has to hand it back as aborted rather than keep
    // it.
    ASSERT_EQ(pin.submit(&waiting), ERROR_SUCCESS);
    ASSERT_EQ(pin.set_state(KSSTATE_STOP), ERROR_SUCCESS);
    ks::Frame *done;
    ASSERT_EQ(pin.wait(&done, 0), ERROR_SUCCESS);
    EXPECT_EQ(done->error, ERROR_OPERATION_ABORTED);
    // Bandwidth is taken on the way to run, not in pause. On stop the minidriver hears of the
    // state first, then the stream is stopped, and only then is its bandwidth released.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"state 0 2", "state 0 3", "allocate 0", "start 0", "state 0 0",
                                                 "stop 0", "free 0"}));
    EXPECT_FALSE(dev->bridge().capture_enabled());
    EXPECT_EQ(dev->alternate_setting(), 0);
    EXPECT_FALSE(stats().Streaming);
    // a read on a stopped pin is refused
    ks::Frame late(kFrameBytes);
    // Submitting works even though the pin is stopped; the refusal arrives as the error of the
    // completed read.
    ASSERT_EQ(pin.submit(&late), ERROR_SUCCESS);
    ASSERT_EQ(pin.wait(&done, 0), ERROR_SUCCESS);
    EXPECT_NE(done->error, ERROR_SUCCESS);
}

TEST_F(Streaming, AStreamThatCannotHaveBandwidthDoesNotRun)
{
    // Setting the knob after the device has started is early enough, because cam_allocate reads it
    // only when the pin goes to run.
    g_toy->knobs.refuse_bandwidth = true;
    ks::Pin pin;
    ASSERT_EQ(pin.open(filter, 0, format), ERROR_SUCCESS);
    ASSERT_EQ(pin.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
    EXPECT_EQ(pin.set_state(KSSTATE_RUN), ERROR_NO_SYSTEM_RESOURCES);
    KSSTATE state = KSSTATE_RUN;
    EXPECT_EQ(pin.state(&state), ERROR_NO_DATA_DETECTED);  // a capture pin has nothing to cue in pause
    // The failed step leaves the pin in pause instead of halfway into run.
    EXPECT_EQ(state, KSSTATE_PAUSE);
    EXPECT_FALSE(stats().Streaming);
}

TEST_F(Streaming, ADamagedFrameIsDiscarded)
{
    struct Case {
        const char *name;
        std::function<void(sim::FieldGenerator &)> inject;
        ULONG discarded;  // frames the minidriver rejects
    } cases[] = {
        {"packet error", [](sim::FieldGenerator &g) { g.fail_packet(2, USBD_STATUS_CRC); }, 1},
        {"odd length", [](sim::FieldGenerator &g) { g.odd_length_packet(2); }, 1},
        {"short frame", [](sim::FieldGenerator &g) { g.short_frame(64); }, 1},
        {"long frame", [](sim::FieldGenerator &g) { g.long_frame(64); }, 1},
        // without the bit, every second field header still starts a frame: nothing is lost
        {"missing frame start", [](sim::FieldGenerator &g) { g.drop_frame_start_bit(); }, 0},
    };
    ks::Pin pin;
    run(pin);
    ASSERT_EQ(pump_frames(1), 1u);  // in step with the frames
    for (const Case &c : cases) {
        USBCAMD_TEST_STATS before = stats();
        c.inject(dev->generator());
        ks::Frame f(kFrameBytes);
        ASSERT_EQ(pin.submit(&f), ERROR_SUCCESS);
        // Pumps the damaged frame, if the case loses one, and one more. The single read must pass
        // over the first and be filled by the second.
        ASSERT_EQ(pump_frames(c.discarded + 1), c.discarded + 1) << c.name;
        USBCAMD_TEST_STATS after = stats();
        EXPECT_EQ(after.FramesDiscarded - before.FramesDiscarded, c.discarded) << c.name;
        EXPECT_EQ(after.FramesDelivered - before.FramesDelivered, 1u) << c.name;
        ks::Frame *done;
        ASSERT_EQ(pin.wait(&done, 0), ERROR_SUCCESS) << c.name;
        frame_of(*done);  // the frame after the damaged ones is whole
        ASSERT_EQ(pump_frames(1), 1u);  // the next frame finds no read: counted, not delivered
    }
    KSPROPERTY_DROPPEDFRAMES_CURRENT_S dropped{};
    ASSERT_EQ(pin.get_record(PROPSETID_VIDCAP_DROPPEDFRAMES, KSPROPERTY_DROPPEDFRAMES_CURRENT, &dropped),
              ERROR_SUCCESS);
    // Four of the five cases lose a frame. Six whole frames found no read: the one pumped before
    // the loop and one at the end of each of the five rounds.
    EXPECT_EQ(dropped.DropCount, 4 + 6);  // discarded, and not read
    // Every frame advances the number, whether delivered or not: 1 before the loop, 4 discarded, 5
    // delivered and 5 without a read, 15 in all.
    EXPECT_EQ(dropped.PictureNumber, 1 + 4 + 5 + 5);
    EXPECT_EQ(dropped.AverageFrameSize, kFrameBytes);
    KSALLOCATOR_FRAMING framing{};
    ASSERT_EQ(pin.get(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, &framing, sizeof framing),
              ERROR_SUCCESS);
    EXPECT_EQ(framing.FrameSize, kFrameBytes);
}

TEST_F(Streaming, AStillFrameReachesTheStillPin)
{
    ks::Pin capture, still;
    run(capture, 0);
    run(still, 1);
    // The second pin goes through the same steps as the first, and the running video stream is
    // neither stopped nor allocated again for it.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"state 0 2", "state 0 3", "allocate 0", "start 0", "state 1 2",
                                                 "state 1 3", "allocate 1", "start 1"}));
    ASSERT_EQ(pump_frames(1), 1u);
    ks::Frame video(kFrameBytes), picture(kFrameBytes);
    ASSERT_EQ(capture.submit(&video), ERROR_SUCCESS);
    ASSERT_EQ(still.submit(&picture), ERROR_SUCCESS);
    ASSERT_EQ(pump_frames(1), 1u);
    ks::Frame *done;
    EXPECT_EQ(still.wait(&done, 0), ERROR_TIMEOUT);  // an ordinary frame goes to the capture pin only
    ASSERT_EQ(capture.wait(&done, 0), ERROR_SUCCESS);
    g_toy->soft_trigger = TRUE;  // the minidriver marks the next frame still
    ASSERT_EQ(capture.submit(&video), ERROR_SUCCESS);
    ASSERT_EQ(pump_frames(2), 2u);
    ASSERT_EQ(still.wait(&done, 0), ERROR_SUCCESS);
    ASSERT_EQ(done, &picture);
    // The same frame number on both pins shows that the marked frame was copied to each, not moved
    // from one to the other.
    unsigned n = frame_of(picture);
    ASSERT_EQ(capture.wait(&done, 0), ERROR_SUCCESS);
    EXPECT_EQ(frame_of(video), n);  // the capture pin has it too
    still.close_pin();
    capture.close_pin();
}

// The still pin takes no bandwidth: started before the video stream, it
// runs the pipe on the setting without bandwidth, and the video stream that
// starts afterwards (and again after a stop) still gets its packets.
TEST_F(Streaming, AStillPinStartedFirstLeavesTheVideoStreamItsPackets)
{
    ks::Pin capture, still;
    run(still, 1);
    EXPECT_EQ(stats().MaxPacketSize, 0u);
    // The second round stops and restarts only the video stream while the still pin keeps running,
    // so the change of setting is tested in both directions.
    for (int start = 0; start < 2; ++start) {
        if (start == 0) {
            run(capture, 0);
        } else {
            ASSERT_EQ(capture.set_state(KSSTATE_STOP), ERROR_SUCCESS);
            // With the video stream stopped, the still pin must fall back to the setting without
            // bandwidth.
            EXPECT_EQ(stats().MaxPacketSize, 0u);
            ASSERT_EQ(capture.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
            ASSERT_EQ(capture.set_state(KSSTATE_RUN), ERROR_SUCCESS);
        }
        EXPECT_EQ(stats().MaxPacketSize, 512u) << "start " << start;
        ks::Frame video(kFrameBytes);
        ASSERT_EQ(capture.submit(&video), ERROR_SUCCESS);
        ASSERT_EQ(pump_frames(2), 2u) << "start " << start;
        ks::Frame *done;
        ASSERT_EQ(capture.wait(&done, 0), ERROR_SUCCESS) << "start " << start;
        frame_of(*done);
    }
    capture.close_pin();
    still.close_pin();
}

// After a surprise removal no frame comes: the reads waiting then come back
// failed, and so does every read sent afterwards, even from a minidriver
// that leaves them all to the library.
TEST_F(Streaming, ReadsComeBackFailedAfterASurpriseRemoval)
{
    ks::Pin pin;
    run(pin);
    ks::Frame first(kFrameBytes), waiting(kFrameBytes), late(kFrameBytes);
    ASSERT_EQ(pin.submit(&first), ERROR_SUCCESS);
    // Two reads against one pumped frame: the first completes normally and the second is sure to
    // be pending when the device goes away.
    ASSERT_EQ(pin.submit(&waiting), ERROR_SUCCESS);
    ASSERT_EQ(pump_frames(1), 1u);
    ks::Frame *done = nullptr;
    ASSERT_EQ(pin.wait(&done, 0), ERROR_SUCCESS);
    EXPECT_EQ(done->error, ERROR_SUCCESS);

    ASSERT_EQ(IoHostSurpriseRemoveDevice(pdo), STATUS_SUCCESS);
    ASSERT_EQ(pin.wait(&done, 0), ERROR_SUCCESS) << "the waiting read still waits";
    EXPECT_EQ(done, &waiting);
    EXPECT_EQ(done->error, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(done->data_used, 0u);
    ASSERT_EQ(pin.submit(&late), ERROR_SUCCESS);
    ASSERT_EQ(pin.wait(&done, 0), ERROR_SUCCESS) << "a read sent afterwards waits";
    EXPECT_EQ(done->error, ERROR_DEVICE_NOT_CONNECTED);
    // No frame ends any more, and the pump must return instead of waiting for one.
    EXPECT_EQ(pump_frames(1), 0u);
    pin.close_pin();
}

TEST_F(Streaming, AppendsNeverPassTheBuffer)
{
    ks::Pin pin;
    // a raw frame buffer smaller than a frame
    g_toy->knobs.raw_length_override = 1000;
    run(pin);
    ASSERT_EQ(pump_frames(3), 3u);
    USBCAMD_TEST_STATS s = stats();
    EXPECT_EQ(s.RawFrameLength, 1000u);
    EXPECT_EQ(s.LastRawLength, 1000u);
    // Each whole frame loses 4104 - 1000 = 3104 bytes. Only two of the three are counted on, which
    // gives at least 6208.
    EXPECT_GE(s.BytesClamped, 2u * (kRawFrame - 1000));
    // The buffer length is asked for on the way to run, so the stream has to stop and start again
    // before the changed knob takes effect.
    ASSERT_EQ(pin.set_state(KSSTATE_STOP), ERROR_SUCCESS);
    // a count beyond the packet, and a field header cut short (its count underflows)
    g_toy->knobs.raw_length_override = 0;
    g_toy->knobs.packet_count_override = 0xFFFFFFF0;
    ASSERT_EQ(pin.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
    ASSERT_EQ(pin.set_state(KSSTATE_RUN), ERROR_SUCCESS);
    dev->generator().short_field_header(6, 4);
    ASSERT_EQ(pump_frames(4), 4u);
    s = stats();
    EXPECT_LE(s.LastRawLength, s.RawFrameLength);
    // Packets claim 0xFFFFFFF0 bytes each, so two of them already take the total past what 32 bits
    // can hold.
    EXPECT_GT(s.BytesClamped, 0xFFFFFF00ull);
    // With true counts again a frame must come out whole, which shows that the false ones did no
    // lasting harm to the stream.
    g_toy->knobs.packet_count_override = 0;
    ks::Frame f(kFrameBytes);
    ASSERT_EQ(pin.submit(&f), ERROR_SUCCESS);
    ASSERT_EQ(pump_frames(2), 2u);
    ks::Frame *done;
    ASSERT_EQ(pin.wait(&done, 0), ERROR_SUCCESS);
    frame_of(*done);
}

TEST_F(Streaming, OutputBuffersComeAlignedAsAsked)
{
    // The remainder is taken against 16. An alignment of 8 must give an address that is a multiple
    // of 8 but not of 16, so a buffer that happens to be aligned better does not pass.
    struct Case {
        ULONG alignment;
        ULONG_PTR remainder;
    } cases[] = {{16, 0}, {8, 8}};
    ks::Pin pin;
    run(pin);
    ASSERT_EQ(pump_frames(1), 1u);
    for (const Case &c : cases) {
        ASSERT_EQ(USBCAMD_TestSetOutputAlignment(g_toy, c.alignment), STATUS_SUCCESS);
        // Emptied for each case, so that the one entry expected below belongs to the frame just
        // pumped.
        g_outputs.clear();
        ks::Frame f(kFrameBytes);
        ASSERT_EQ(pin.submit(&f), ERROR_SUCCESS);
        ASSERT_EQ(pump_frames(1), 1u);
        ks::Frame *done;
        ASSERT_EQ(pin.wait(&done, 0), ERROR_SUCCESS);
        ASSERT_EQ(g_outputs.size(), 1u);
        EXPECT_EQ(g_outputs[0] % 16, c.remainder) << c.alignment;
        frame_of(*done);  // copied whole into the program's buffer
    }
    EXPECT_EQ(USBCAMD_TestSetOutputAlignment(g_toy, 4), STATUS_INVALID_PARAMETER);
    // the default hands over the read's own buffer
    ASSERT_EQ(USBCAMD_TestSetOutputAlignment(g_toy, 0), STATUS_SUCCESS);
    g_outputs.clear();
    ks::Frame f(kFrameBytes);
    ASSERT_EQ(pin.submit(&f), ERROR_SUCCESS);
    ASSERT_EQ(pump_frames(1), 1u);
    ks::Frame *done;
    ASSERT_EQ(pin.wait(&done, 0), ERROR_SUCCESS);
    ASSERT_EQ(g_outputs.size(), 1u);
    // The callback wrote straight into the program's memory, with no buffer between them.
    EXPECT_EQ(g_outputs[0], reinterpret_cast<ULONG_PTR>(f.data.data()));
}

TEST_F(Streaming, TheThreadedPumpDeliversAtTheFrameInterval)
{
    // Clock and timing are set before the pump is made threaded and the stream starts, so frames
    // can fall due only when the test advances the clock.
    KeTestSetClockMode(KeClockManual);
    dev->generator().set_timing(sim::FieldGenerator::Timing::VideoRate);
    ASSERT_EQ(USBCAMD_TestSetPumpMode(g_toy, USBCAMD_PUMP_THREADED), STATUS_SUCCESS);
    ks::Pin pin;
    run(pin);
    // The pin keeps the addresses of these frames until they complete, so the vector must not grow
    // after the first submit.
    std::vector<ks::Frame> frames(4, ks::Frame(kFrameBytes));
    for (ks::Frame &f : frames)
        ASSERT_EQ(pin.submit(&f), ERROR_SUCCESS);
    // 30 frames a second: the first frame ends when the second begins
    ASSERT_EQ(KeTestAdvanceClock(1700000), STATUS_SUCCESS);  // 170 ms
    USBCAMD_TEST_STATS s = stats();
    EXPECT_GE(s.FramesDelivered, 4u);
    EXPECT_LE(s.FramesEnded, 6u);
    unsigned previous = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        ks::Frame *done;
        ASSERT_EQ(pin.wait(&done, 0), ERROR_SUCCESS);
        unsigned n = frame_of(*done);
        if (i > 0) {
            EXPECT_EQ(n, (previous + 1) & 31);
        }
        previous = n;
    }
    // Stopping must also end the threaded pump's streaming before the pin is closed and the
    // fixture takes the device away.
    ASSERT_EQ(pin.set_state(KSSTATE_STOP), ERROR_SUCCESS);
    EXPECT_FALSE(stats().Streaming);
    pin.close_pin();
}

}  // namespace
