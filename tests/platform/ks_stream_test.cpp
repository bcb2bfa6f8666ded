// The stream class with a small minidriver of its own, reached through the
// user-mode client only: pin information (also described again) and data
// intersection, property
// dispatch and its refusals, pin creation, reads with their headers and
// cancellation (also reads cancelled as they arrive while the pin cleans up,
// and a pin closed while another thread uses it: stress cases the thread
// sanitizer runs too), filters registered without pins, power, timers and
// the master clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/iohost.h"
#include "ks/client.h"
#include "ks/ksmedia.h"
#include "ks/strmini.h"

namespace {

// A 64 by 32 picture at 16 bits per pixel takes 64 * 32 * 2 = 4096 bytes, which is also the buffer
// size the read test gives its larger frames.
constexpr int kWidth = 64, kHeight = 32;
ORV_DEFINE_GUID(kTestSet, 0x1B3C7F20, 0x5E11, 0x4C2D, 0x9A, 0x10, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88);
ORV_DEFINE_GUID(kTestMedium, 0x6E38DE70, 0xEC15, 0x4D8D, 0x91, 0x47, 0x12, 0x55, 0x56, 0x88, 0xE4, 0x45);

// ---- the minidriver ----

struct Driver {
    // The handlers hold it while they touch the read queue, the open and close counts and the
    // handler count. It is released before a request is completed, so no completion runs under it.
    std::mutex lock;
    int handler_calls = 0;
    // Written by property 2 and by a set of property 5, and given back by a get of property 5.
    ULONG stored = 0;
    DEVICE_POWER_STATE power = PowerDeviceUnspecified;
    int opens = 0, closes = 0;
    HANDLE clock = nullptr;
    // The stream opened last, null again once a stream closes. The timer test passes it to the
    // class in place of a pin.
    PHW_STREAM_OBJECT stream = nullptr;
    // Reads the minidriver has accepted but not completed, oldest first. Whoever takes a block out
    // under the lock is the one that completes it, which keeps each read to a single completion.
    std::deque<PHW_STREAM_REQUEST_BLOCK> reads;
    int timer_fired = 0;
    // Kept from SRB_INITIALIZE_DEVICE because the filter registration at
    // SRB_INITIALIZATION_COMPLETE needs it.
    PDEVICE_OBJECT pdo = nullptr;
    PVOID extension = nullptr;  // the class's device extension
    ULONG streams = 2;          // described
    // Zero empties the list the class sees while the array pointer stays set; the re-enumeration
    // test relies on that.
    ULONG capture_formats = 1;  // ranges of the capture stream
};
// One global instance, because the minidriver's callbacks get no pointer to the running test.
// SetUp resets only some of the fields; a test that depends on stored or timer_fired gives it a
// value first.
Driver drv;

KS_DATARANGE_VIDEO capture_range()
{
    KS_DATARANGE_VIDEO r{};
    // The size covers the whole video range and not just the leading KSDATARANGE, because the
    // range travels as a block of FormatSize bytes.
    r.DataRange.FormatSize = sizeof r;
    r.DataRange.SampleSize = kWidth * kHeight * 2;
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
    r.DataRange.SubFormat = MEDIASUBTYPE_UYVY;
    r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
    r.bFixedSizeSamples = TRUE;
    r.StreamDescriptionFlags = KS_VIDEOSTREAM_CAPTURE;
    r.ConfigCaps.guid = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
    r.ConfigCaps.InputSize = {kWidth, kHeight};
    // Intervals count 100 ns units: 333667 is about 29.97 frames a second, and 10000000 is one
    // frame a second.
    r.ConfigCaps.MinFrameInterval = 333667;
    r.ConfigCaps.MaxFrameInterval = 10000000;
    r.VideoInfoHeader.AvgTimePerFrame = 333667;
    r.VideoInfoHeader.bmiHeader.biSize = sizeof(KS_BITMAPINFOHEADER);
    r.VideoInfoHeader.bmiHeader.biWidth = kWidth;
    r.VideoInfoHeader.bmiHeader.biHeight = kHeight;
    r.VideoInfoHeader.bmiHeader.biPlanes = 1;
    r.VideoInfoHeader.bmiHeader.biBitCount = 16;
    r.VideoInfoHeader.bmiHeader.biCompression = KS_FOURCC_UYVY;
    r.VideoInfoHeader.bmiHeader.biSizeImage = kWidth * kHeight * 2;
    return r;
}

// It is the described range, the source of the format that intersect() builds, and the bytes the
// tests compare against, so a change here moves all three together.
KS_DATARANGE_VIDEO g_capture = capture_range();
KS_DATARANGE_ANALOGVIDEO g_analog = [] {
    KS_DATARANGE_ANALOGVIDEO r{};
    r.DataRange.FormatSize = sizeof r;
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_ANALOGVIDEO;
    r.DataRange.SubFormat = MEDIASUBTYPE_AnalogVideo_NTSC_M;
    r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_ANALOGVIDEO;
    r.AnalogVideoInfo.dwActiveWidth = 720;
    r.AnalogVideoInfo.dwActiveHeight = 480;
    return r;
}();
PKSDATAFORMAT g_capture_formats[] = {reinterpret_cast<PKSDATAFORMAT>(&g_capture)};
PKSDATAFORMAT g_analog_formats[] = {reinterpret_cast<PKSDATAFORMAT>(&g_analog)};
// The same medium is given to the analog input stream and to the crossbar's first pin.
KSPIN_MEDIUM g_analog_medium = {{{kTestMedium, 0, 0}}};
GUID g_capture_name = PINNAME_VIDEO_CAPTURE, g_analog_name = PINNAME_VIDEO_ANALOGVIDEOIN;

const LONG g_default = 128;
// Steps of 1 from 0 to 255.
const KSPROPERTY_STEPPING_LONG g_range = {1, 0, {{0, 255}}};
// The order matters to the basic support test: it looks for the range right after the first
// members header and for the default in the last bytes of the answer.
const KSPROPERTY_MEMBERSLIST g_members[] = {
    {{KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof g_range, 1, 0}, &g_range},
    {{KSPROPERTY_MEMBER_VALUES, sizeof g_default, 1, KSPROPERTY_MEMBER_FLAG_DEFAULT}, &g_default},
};
const KSPROPERTY_VALUES g_values = {{{KSPROPTYPESETID_General, 3 /* a 32-bit integer */, 0}}, 2, g_members};

// TRUE and FALSE in the handler places only say whether get and set are allowed; the work is done
// in property(). The two sizes are the least request and the least data. Item 1 is get only, 2 set
// only, 3 needs a request longer than a bare KSPROPERTY, 4 declares no data size so that its
// handler judges the buffer, and 5 allows both and carries values.
DEFINE_KSPROPERTY_TABLE(g_items){
    DEFINE_KSPROPERTY_ITEM(1, TRUE, sizeof(KSPROPERTY), 8, FALSE, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(2, FALSE, sizeof(KSPROPERTY), 4, TRUE, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(3, TRUE, sizeof(KSPROPERTY_VIDEOPROCAMP_S), sizeof(KSPROPERTY_VIDEOPROCAMP_S), FALSE,
                           nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(4, TRUE, sizeof(KSPROPERTY), 0, FALSE, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(5, TRUE, sizeof(KSPROPERTY_VIDEOPROCAMP_S), sizeof(KSPROPERTY_VIDEOPROCAMP_S), TRUE,
                           &g_values, 0, nullptr, nullptr, 0),
};
DEFINE_KSPROPERTY_SET_TABLE(g_sets){
    DEFINE_KSPROPERTY_SET(&kTestSet, RTL_NUMBER_OF(g_items), g_items, 0, nullptr),
};

void complete_device(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS s)
{
    // The status has to be in the block before the notification, which hands the block back to the
    // class; the block must not be touched afterwards.
    srb->Status = s;
    StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
}

void complete_stream(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS s)
{
    // As for device requests, the status goes in first. The notification names the stream object,
    // since these requests belong to one stream.
    srb->Status = s;
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}

NTSTATUS property(PHW_STREAM_REQUEST_BLOCK srb, bool get)
{
    // Only the status is returned; receive() completes the request with it. The byte count goes
    // into the block here.
    PSTREAM_PROPERTY_DESCRIPTOR d = srb->CommandData.PropertyInfo;
    {
        std::lock_guard<std::mutex> hold(drv.lock);
        // Counted before the id is looked at, so even a request this function turns down shows
        // that dispatch got this far.
        drv.handler_calls++;
    }
    switch (d->Property->Id) {
    case 1: {
        ULONGLONG v = 0x1122334455667788ULL;
        std::memcpy(d->PropertyInfo, &v, sizeof v);
        srb->ActualBytesTransferred = sizeof v;
        return STATUS_SUCCESS;
    }
    case 2:
        std::memcpy(&drv.stored, d->PropertyInfo, sizeof drv.stored);
        return STATUS_SUCCESS;
    // Item 3 answers the value sent in the request plus one, so 41 comes back as 42 and proves
    // that the caller's whole record arrived. Item 5 reads and writes the stored value. The table
    // lets only item 5 reach the set branch.
    case 3:
    case 5: {
        auto *in = reinterpret_cast<PKSPROPERTY_VIDEOPROCAMP_S>(d->Property);
        auto *out = static_cast<PKSPROPERTY_VIDEOPROCAMP_S>(d->PropertyInfo);
        if (get) {
            out->Value = d->Property->Id == 5 ? static_cast<LONG>(drv.stored) : in->Value + 1;
        } else {
            drv.stored = static_cast<ULONG>(out->Value);
        }
        srb->ActualBytesTransferred = sizeof *out;
        return STATUS_SUCCESS;
    }
    case 4:
        // The length is reported before the buffer is checked, so a query with no buffer still
        // learns that 48 bytes are needed. An empty buffer gives an overflow status, one of 1 to
        // 47 bytes is too small, and from 48 on the answer is written.
        srb->ActualBytesTransferred = 48;
        if (d->PropertyOutputSize == 0)
            return STATUS_BUFFER_OVERFLOW;
        if (d->PropertyOutputSize < 48)
            return STATUS_BUFFER_TOO_SMALL;
        std::memset(d->PropertyInfo, 0x5A, 48);
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS intersect(PSTREAM_DATA_INTERSECT_INFO info, ULONG *transferred)
{
    // Only the capture stream has a format to offer. The caller's range is judged next and the
    // buffer last, so a size query also fails when nothing matches.
    if (info->StreamNumber != 0)
        return STATUS_NO_MATCH;
    PKSDATARANGE r = info->DataRange;
    if (!IsEqualGUID(&r->MajorFormat, &KSDATAFORMAT_TYPE_VIDEO) || !IsEqualGUID(&r->SubFormat, &MEDIASUBTYPE_UYVY) ||
        r->FormatSize < sizeof(KS_DATARANGE_VIDEO))
        return STATUS_NO_MATCH;
    ULONG size = sizeof(KS_DATAFORMAT_VIDEOINFOHEADER);
    *transferred = size;
    // No buffer asks for the size: the length goes back through transferred together with the
    // overflow status.
    if (info->SizeOfDataFormatBuffer == 0)
        return STATUS_BUFFER_OVERFLOW;
    // A buffer of exactly four bytes gets the needed size as its content, so the transferred count
    // drops from the format's size to 4.
    if (info->SizeOfDataFormatBuffer == sizeof(ULONG)) {
        std::memcpy(info->DataFormatBuffer, &size, sizeof size);
        *transferred = sizeof size;
        return STATUS_SUCCESS;
    }
    if (info->SizeOfDataFormatBuffer < size)
        return STATUS_BUFFER_TOO_SMALL;
    auto *f = static_cast<PKS_DATAFORMAT_VIDEOINFOHEADER>(info->DataFormatBuffer);
    // The range is copied whole and its size corrected afterwards. In the other order the copy
    // would put back the size of KS_DATARANGE_VIDEO, which is not the size of the format being
    // returned.
    f->DataFormat = g_capture.DataRange;
    f->DataFormat.FormatSize = size;
    f->VideoInfoHeader = g_capture.VideoInfoHeader;
    return STATUS_SUCCESS;
}

VOID stream_data(PHW_STREAM_REQUEST_BLOCK srb)
{
    if (srb->Command == SRB_READ_DATA) {
        std::lock_guard<std::mutex> hold(drv.lock);
        // The read stays pending: it is completed later by produce() or by cancel(), whichever
        // finds it in the queue.
        drv.reads.push_back(srb);
        return;
    }
    complete_stream(srb, STATUS_NOT_IMPLEMENTED);
}

VOID stream_control(PHW_STREAM_REQUEST_BLOCK srb)
{
    switch (srb->Command) {
    // Both are accepted without keeping or filling in a state.
    case SRB_SET_STREAM_STATE:
    case SRB_GET_STREAM_STATE:
        complete_stream(srb, STATUS_SUCCESS);
        return;
    case SRB_INDICATE_MASTER_CLOCK:
        // Kept so that the clock test can query the stream time through it.
        drv.clock = srb->CommandData.MasterClockHandle;
        complete_stream(srb, STATUS_SUCCESS);
        return;
    default:
        complete_stream(srb, STATUS_NOT_IMPLEMENTED);
        return;
    }
}

VOID cancel(PHW_STREAM_REQUEST_BLOCK srb)
{
    {
        std::lock_guard<std::mutex> hold(drv.lock);
        // A block that is no longer queued was taken by produce(), which completes it. Returning
        // without a completion here is what prevents a second one.
        auto it = std::find(drv.reads.begin(), drv.reads.end(), srb);
        if (it == drv.reads.end())
            return;
        drv.reads.erase(it);
    }
    // Outside the lock, since the block has left the queue and no other thread can pick it up
    // there.
    complete_stream(srb, STATUS_CANCELLED);
}

VOID receive(PHW_STREAM_REQUEST_BLOCK srb)
{
    // Each path completes the block exactly once: a case with its own status returns through
    // complete_device, the others break out to the success at the end. A new case must do one or
    // the other.
    switch (srb->Command) {
    case SRB_INITIALIZE_DEVICE:
        drv.pdo = srb->CommandData.ConfigInfo->RealPhysicalDeviceObject;
        drv.extension = srb->HwDeviceExtension;
        // Room for two streams whatever drv.streams says, because SRB_GET_STREAM_INFO fills both
        // entries even when it reports one.
        srb->CommandData.ConfigInfo->StreamDescriptorSize =
            sizeof(HW_STREAM_HEADER) + 2 * sizeof(HW_STREAM_INFORMATION);
        return complete_device(srb, STATUS_SUCCESS);
    case SRB_GET_STREAM_INFO: {
        PHW_STREAM_DESCRIPTOR d = srb->CommandData.StreamBuffer;
        d->StreamHeader.NumberOfStreams = drv.streams;
        d->StreamHeader.SizeOfHwStreamInformation = sizeof(HW_STREAM_INFORMATION);
        d->StreamHeader.NumDevPropArrayEntries = RTL_NUMBER_OF(g_sets);
        d->StreamHeader.DevicePropertiesArray = const_cast<PKSPROPERTY_SET>(g_sets);
        // The descriptor is followed by further entries in the same buffer, so s[1] is valid only
        // because of the size asked for at initialization.
        PHW_STREAM_INFORMATION s = &d->StreamInfo;
        s[0].NumberOfPossibleInstances = 1;
        s[0].DataFlow = KSPIN_DATAFLOW_OUT;
        s[0].DataAccessible = TRUE;
        s[0].NumberOfFormatArrayEntries = drv.capture_formats;
        s[0].StreamFormatsArray = g_capture_formats;
        s[0].Category = &g_capture_name;
        s[0].Name = &g_capture_name;
        s[1].NumberOfPossibleInstances = 1;
        s[1].DataFlow = KSPIN_DATAFLOW_IN;
        s[1].NumberOfFormatArrayEntries = 1;
        s[1].StreamFormatsArray = g_analog_formats;
        s[1].Category = &g_analog_name;
        s[1].Name = &g_analog_name;
        s[1].MediumsCount = 1;
        s[1].Mediums = &g_analog_medium;
        return complete_device(srb, STATUS_SUCCESS);
    }
    case SRB_INITIALIZATION_COMPLETE: {
        // Pin 0 is an input and pin 1 an output.
        BOOL out[2] = {FALSE, TRUE};
        KSPIN_MEDIUM m[2] = {{{kTestMedium, 0, 0}}, {{kTestMedium, 1, 0}}};
        // Gives the output pin a medium set of its own, 0x6E38DE75 in place of 0x6E38DE70 in the
        // first field, besides its id of 1.
        m[1].Set.Data1 += 5;
        // The result of the registration becomes the status of this request, so a failed
        // registration is not hidden.
        return complete_device(srb, StreamClassRegisterFilterWithNoKSPins(drv.pdo, &KSCATEGORY_CROSSBAR, 2, out, m,
                                                                          nullptr));
    }
    case SRB_OPEN_STREAM: {
        PHW_STREAM_OBJECT o = srb->StreamObject;
        // Reads and control requests for this stream go to these two routines from now on, not to
        // receive().
        o->ReceiveDataPacket = stream_data;
        o->ReceiveControlPacket = stream_control;
        // Asks for a KS_FRAME_INFO after each stream header of the capture pin. produce() writes
        // there, and a read whose header has no room for it is refused.
        o->StreamHeaderMediaSpecific = o->StreamNumber == 0 ? sizeof(KS_FRAME_INFO) : 0;
        {
            std::lock_guard<std::mutex> hold(drv.lock);
            drv.opens++;
            drv.stream = o;
        }
        return complete_device(srb, STATUS_SUCCESS);
    }
    case SRB_CLOSE_STREAM: {
        // The lock lasts to the end of this block, so the break releases it before the request is
        // completed.
        std::lock_guard<std::mutex> hold(drv.lock);
        drv.closes++;
        drv.stream = nullptr;
        break;
    }
    case SRB_GET_DEVICE_PROPERTY:
    case SRB_SET_DEVICE_PROPERTY:
        return complete_device(srb, property(srb, srb->Command == SRB_GET_DEVICE_PROPERTY));
    case SRB_GET_DATA_INTERSECTION: {
        ULONG transferred = 0;
        NTSTATUS s = intersect(srb->CommandData.IntersectInfo, &transferred);
        srb->ActualBytesTransferred = transferred;
        return complete_device(srb, s);
    }
    case SRB_CHANGE_POWER_STATE:
        drv.power = srb->CommandData.DeviceState;
        break;
    default:
        break;
    }
    complete_device(srb, STATUS_SUCCESS);
}

NTSTATUS entry(PDRIVER_OBJECT driver, PUNICODE_STRING path)
{
    HW_INITIALIZATION_DATA init{};
    // The class is told the size of the structure; what is not set below stays zero from the
    // initializer.
    init.HwInitializationDataSize = sizeof init;
    init.HwReceivePacket = receive;
    init.HwCancelPacket = cancel;
    init.DeviceExtensionSize = 64;
    init.PerStreamExtensionSize = 32;
    init.PerRequestExtensionSize = 16;
    return StreamClassRegisterAdapter(driver, path, &init);
}

// Completes the oldest read the driver holds with `bytes` bytes of `fill`.
bool produce(ULONG bytes, UCHAR fill, LONGLONG picture)
{
    PHW_STREAM_REQUEST_BLOCK srb;
    {
        // Held only for taking the block. Once popped, a cancel no longer finds it, so the buffer
        // can be filled without the lock.
        std::lock_guard<std::mutex> hold(drv.lock);
        if (drv.reads.empty())
            return false;
        srb = drv.reads.front();
        drv.reads.pop_front();
    }
    PKSSTREAM_HEADER h = srb->CommandData.DataBufferArray;
    // The fill stops at the buffer's end while DataUsed reports the full count: 100000 bytes into
    // a 4096 byte buffer write 4096 and claim 100000.
    ULONG n = bytes < h->FrameExtent ? bytes : h->FrameExtent;
    std::memset(h->Data, fill, n);
    h->DataUsed = bytes;  // the class keeps it within the buffer
    h->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT;
    // The frame information lies directly behind the header, in the room asked for when the stream
    // was opened.
    auto *info = reinterpret_cast<PKS_FRAME_INFO>(h + 1);
    info->PictureNumber = picture;
    complete_stream(srb, STATUS_SUCCESS);
    return true;
}

std::vector<UCHAR> bytes_of(const void *p, size_t n)
{
    auto *b = static_cast<const UCHAR *>(p);
    return std::vector<UCHAR>(b, b + n);
}

class StreamClass : public ::testing::Test {
protected:
    // Both start null so that TearDown can tell how far SetUp came when one of its assertions
    // stopped it.
    PDRIVER_OBJECT driver = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
    ks::Filter filter;

    void SetUp() override
    {
        // The minidriver's state is reset before the driver is loaded, because starting the device
        // already has it describe its streams from these fields.
        drv.handler_calls = 0;
        drv.opens = drv.closes = 0;
        drv.clock = nullptr;
        drv.power = PowerDeviceUnspecified;
        drv.streams = 2;
        drv.capture_formats = 1;
        ASSERT_EQ(IoHostLoadDriver("KsTest", entry, &driver), STATUS_SUCCESS);
        IO_HOST_DEVICE_DESCRIPTION d{};
        d.InstanceId = "ROOT\\KSTEST\\0000";
        d.HardwareId = "ROOT\\KSTEST";
        d.DeviceDescription = "Stream class test device";
        ASSERT_EQ(IoHostCreateDevice(&d, &pdo), STATUS_SUCCESS);
        ASSERT_EQ(IoHostAddDevice(pdo, &driver, 1), STATUS_SUCCESS);
        ASSERT_EQ(IoHostStartDevice(pdo), STATUS_SUCCESS);
        std::vector<std::string> paths = ks::find_filters(KSCATEGORY_CAPTURE);
        // Exactly one: a filter left over from an earlier test would show up here.
        ASSERT_EQ(paths.size(), 1u);
        ASSERT_EQ(filter.open(paths[0]), ERROR_SUCCESS);
    }

    void TearDown() override
    {
        // The order follows the dependencies: the filter handle goes first, then the device once
        // plug and play is idle, then the driver.
        filter.close();
        if (pdo != nullptr) {
            IoHostWaitPnpIdle();
            IoHostDeleteDevice(pdo);
        }
        if (driver != nullptr) {
            EXPECT_EQ(IoHostUnloadDriver(driver), STATUS_SUCCESS);
        }
        StreamClassTestClearFilterRegistrations(nullptr);
        // For the test that switches to the manual clock, so that the next one runs on real time
        // even after a failure.
        KeTestSetClockMode(KeClockReal);
        // Checked last, when the device and driver are gone: a block of these tags still
        // outstanding was leaked by the test that just ran.
        for (ULONG tag : {POOL_TAG('K', 's', 'R', 'q'), POOL_TAG('K', 's', 'S', 'o'), POOL_TAG('K', 's', 'B', 'f')})
            EXPECT_EQ(ExTestPoolStats(tag).Outstanding, 0u);
    }

    std::vector<UCHAR> format()
    {
        // Pins are opened with what the intersection returns, so a failure of that path shows in
        // every test that opens a pin. On failure the vector comes back as the call left it.
        std::vector<UCHAR> f;
        EXPECT_EQ(filter.intersect(0, bytes_of(&g_capture, sizeof g_capture), &f), ERROR_SUCCESS);
        return f;
    }
};

TEST_F(StreamClass, PinsDescribeThemselves)
{
    ULONG count = 0;
    ASSERT_EQ(filter.pin_count(&count), ERROR_SUCCESS);
    EXPECT_EQ(count, 2u);
    ks::PinInfo capture, analog;
    ASSERT_EQ(filter.pin_info(0, &capture), ERROR_SUCCESS);
    EXPECT_EQ(capture.dataflow, KSPIN_DATAFLOW_OUT);
    EXPECT_EQ(capture.instances.PossibleCount, 1u);
    EXPECT_EQ(capture.instances.CurrentCount, 0u);
    // The minidriver gives only a GUID as the name; the text is looked up from it.
    EXPECT_EQ(capture.name, u"Capture");
    ASSERT_TRUE(capture.has_category);
    EXPECT_TRUE(IsEqualGUID(&capture.category, &PINNAME_VIDEO_CAPTURE));
    ASSERT_EQ(capture.ranges.size(), 1u);
    EXPECT_EQ(capture.ranges[0], bytes_of(&g_capture, sizeof g_capture));
    // The capture stream declares no medium, and the pin is still expected to list the standard
    // one.
    ASSERT_EQ(capture.mediums.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(&capture.mediums[0].Set, &KSMEDIUMSETID_Standard));
    ASSERT_EQ(filter.pin_info(1, &analog), ERROR_SUCCESS);
    EXPECT_EQ(analog.dataflow, KSPIN_DATAFLOW_IN);
    EXPECT_EQ(analog.name, u"Analog Video In");
    ASSERT_EQ(analog.mediums.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(&analog.mediums[0].Set, &kTestMedium));
    // Two pins exist, so index 2 is the first one out of range.
    ks::PinInfo none;
    EXPECT_EQ(filter.pin_info(2, &none), ERROR_INVALID_PARAMETER);
}

// A minidriver whose format lists changed has the class read its streams
// again: the pins then list the new ranges, an open pin stays counted; a
// description with another number of streams is not taken.
TEST_F(StreamClass, StreamsDescribedAgainGiveTheirNewFormatLists)
{
    ks::Pin pin;
    ASSERT_EQ(pin.open(filter, 0, format()), ERROR_SUCCESS);
    // Changing the field alone has no effect on the pins; the class has to be told to read the
    // description again.
    drv.capture_formats = 0;
    StreamClassReenumerateStreams(drv.extension, 0);
    ks::PinInfo capture, analog;
    ASSERT_EQ(filter.pin_info(0, &capture), ERROR_SUCCESS);
    EXPECT_TRUE(capture.ranges.empty());
    EXPECT_EQ(capture.instances.CurrentCount, 1u);
    ASSERT_EQ(filter.pin_info(1, &analog), ERROR_SUCCESS);
    EXPECT_EQ(analog.ranges.size(), 1u);
    // The open pin was needed only to show that its instance count survives the new description.
    pin.close_pin();

    // Two things change at once. If the class took any part of this description, pin 0 would show
    // its range again; the list staying empty shows that all of it was dropped.
    drv.streams = 1;
    drv.capture_formats = 1;
    StreamClassReenumerateStreams(drv.extension, 0);
    ULONG count = 0;
    ASSERT_EQ(filter.pin_count(&count), ERROR_SUCCESS);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(filter.pin_info(0, &capture), ERROR_SUCCESS);
    EXPECT_TRUE(capture.ranges.empty());

    // The stream count matches again, so the range that was held back now appears.
    drv.streams = 2;
    StreamClassReenumerateStreams(drv.extension, 0);
    ASSERT_EQ(filter.pin_info(0, &capture), ERROR_SUCCESS);
    ASSERT_EQ(capture.ranges.size(), 1u);
    EXPECT_EQ(capture.ranges[0], bytes_of(&g_capture, sizeof g_capture));
}

TEST_F(StreamClass, DataIntersectionAsksTheMinidriver)
{
    std::vector<UCHAR> f = format();
    ASSERT_EQ(f.size(), sizeof(KS_DATAFORMAT_VIDEOINFOHEADER));
    KS_DATAFORMAT_VIDEOINFOHEADER v;
    std::memcpy(&v, f.data(), sizeof v);
    EXPECT_EQ(v.VideoInfoHeader.bmiHeader.biWidth, kWidth);
    EXPECT_EQ(v.DataFormat.FormatSize, sizeof v);
    // Differs from the offered range in the subtype alone, so the refusal comes from the
    // minidriver's own comparison.
    KS_DATARANGE_VIDEO rgb = g_capture;
    rgb.DataRange.SubFormat = MEDIASUBTYPE_RGB24;
    EXPECT_EQ(filter.intersect(0, bytes_of(&rgb, sizeof rgb), &f), ERROR_NO_MATCH);
    // The minidriver would answer no match for any stream but 0; the different error shows that a
    // pin number out of range is refused before it is asked.
    EXPECT_EQ(filter.intersect(7, bytes_of(&g_capture, sizeof g_capture), &f), ERROR_INVALID_PARAMETER);
    std::vector<UCHAR> torn(sizeof g_capture);
    std::memcpy(torn.data(), &g_capture, sizeof g_capture);
    reinterpret_cast<KSDATARANGE *>(torn.data())->FormatSize = 4096;  // more than was sent
    EXPECT_EQ(filter.intersect(0, torn, &f), ERROR_INVALID_PARAMETER);
}

TEST_F(StreamClass, PropertyDispatchRefusesBeforeTheHandlerRuns)
{
    // One row is one request: what is sent, the error and byte count expected, and whether
    // property() may run. A bare KSPROPERTY is 24 bytes. The two size queries differ: item 1 is
    // answered with its 8 bytes from the table, while item 4 has no declared size and needs the
    // handler to say 48.
    struct Case {
        const char *name;
        GUID set;
        ULONG id;
        ULONG flags;
        ULONG request_size;
        ULONG data_size;
        DWORD error;
        bool handler;
        ULONG returned;
    } cases[] = {
        {"unknown set", PROPSETID_TUNER, 1, KSPROPERTY_TYPE_GET, 24, 8, ERROR_SET_NOT_FOUND, false, 0},
        {"unknown id", kTestSet, 9, KSPROPERTY_TYPE_GET, 24, 8, ERROR_NOT_FOUND, false, 0},
        {"set of a get-only item", kTestSet, 1, KSPROPERTY_TYPE_SET, 24, 8, ERROR_NOT_FOUND, false, 0},
        {"get of a set-only item", kTestSet, 2, KSPROPERTY_TYPE_GET, 24, 4, ERROR_NOT_FOUND, false, 0},
        {"short request", kTestSet, 3, KSPROPERTY_TYPE_GET, 24, 40, ERROR_INVALID_USER_BUFFER, false, 0},
        {"short data", kTestSet, 1, KSPROPERTY_TYPE_GET, 24, 4, ERROR_INSUFFICIENT_BUFFER, false, 0},
        {"size query", kTestSet, 1, KSPROPERTY_TYPE_GET, 24, 0, ERROR_MORE_DATA, false, 8},
        {"both get and set", kTestSet, 1, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, 24, 8, ERROR_INVALID_PARAMETER,
         false, 0},
        {"set support", kTestSet, 0, KSPROPERTY_TYPE_SETSUPPORT, 24, 0, ERROR_SUCCESS, false, 0},
        {"get", kTestSet, 1, KSPROPERTY_TYPE_GET, 24, 8, ERROR_SUCCESS, true, 8},
        {"variable answer, size query", kTestSet, 4, KSPROPERTY_TYPE_GET, 24, 0, ERROR_MORE_DATA, true, 48},
        {"variable answer", kTestSet, 4, KSPROPERTY_TYPE_GET, 24, 48, ERROR_SUCCESS, true, 48},
    };
    for (const Case &c : cases) {
        // Reset per row, so the check below sees only this row's calls.
        drv.handler_calls = 0;
        std::vector<UCHAR> request(c.request_size, 0);
        KSPROPERTY p{};
        p.Set = c.set;
        p.Id = c.id;
        std::memcpy(request.data(), &p, sizeof p);
        // One byte more than the call is told about. It must still be 0xEE afterwards, otherwise
        // the answer ran past the size given.
        std::vector<UCHAR> data(c.data_size + 1, 0xEE);
        ULONG returned = 0;
        // A row with no data size passes a null buffer, which is how a caller asks for the length.
        DWORD e = filter.property(c.flags, request.data(), c.request_size, c.data_size ? data.data() : nullptr,
                                  c.data_size, &returned);
        EXPECT_EQ(e, c.error) << c.name;
        EXPECT_EQ(drv.handler_calls != 0, c.handler) << c.name;
        EXPECT_EQ(returned, c.returned) << c.name;
        EXPECT_EQ(data[c.data_size], 0xEE) << c.name << ": written past the buffer";
    }
    ULONGLONG v = 0;
    ASSERT_EQ(filter.get(kTestSet, 1, &v, sizeof v), ERROR_SUCCESS);
    EXPECT_EQ(v, 0x1122334455667788ULL);
    ULONG value = 77;
    ASSERT_EQ(filter.set(kTestSet, 2, &value, sizeof value), ERROR_SUCCESS);
    EXPECT_EQ(drv.stored, 77u);
    // The answer is built from the value in the request, so 42 shows that the record went in as
    // well as out.
    KSPROPERTY_VIDEOPROCAMP_S amp{};
    amp.Value = 41;
    ASSERT_EQ(filter.get_record(kTestSet, 3, &amp), ERROR_SUCCESS);
    EXPECT_EQ(amp.Value, 42);
}

TEST_F(StreamClass, BasicSupportDescribesTheValues)
{
    std::vector<UCHAR> d;
    ASSERT_EQ(filter.basic_support(kTestSet, 5, &d), ERROR_SUCCESS);
    // The whole answer is the description followed by two members, each a header with its data:
    // the range, then the default.
    ASSERT_EQ(d.size(), sizeof(KSPROPERTY_DESCRIPTION) + 2 * sizeof(KSPROPERTY_MEMBERSHEADER) + sizeof g_range +
                            sizeof g_default);
    KSPROPERTY_DESCRIPTION desc;
    std::memcpy(&desc, d.data(), sizeof desc);
    EXPECT_EQ(desc.AccessFlags, ULONG(KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET));
    EXPECT_EQ(desc.DescriptionSize, d.size());
    EXPECT_EQ(desc.MembersListCount, 2u);
    // Copied out of the byte vector rather than read in place, since nothing aligns the data for
    // these types.
    KSPROPERTY_STEPPING_LONG range;
    std::memcpy(&range, d.data() + sizeof desc + sizeof(KSPROPERTY_MEMBERSHEADER), sizeof range);
    EXPECT_EQ(range.Bounds.SignedMaximum, 255);
    LONG def;
    std::memcpy(&def, d.data() + d.size() - sizeof def, sizeof def);
    EXPECT_EQ(def, 128);
    // the access flags alone, the description alone
    ULONG flags = 0;
    KSPROPERTY p{};
    p.Set = kTestSet;
    p.Id = 5;
    // The size of the buffer selects the answer: four bytes receive the access flags only.
    ASSERT_EQ(filter.property(KSPROPERTY_TYPE_BASICSUPPORT, &p, sizeof p, &flags, sizeof flags), ERROR_SUCCESS);
    EXPECT_EQ(flags, desc.AccessFlags);
    // With room for just the description the members are left out, but DescriptionSize still gives
    // the full length, so a caller can allocate for the second call.
    KSPROPERTY_DESCRIPTION head{};
    ASSERT_EQ(filter.property(KSPROPERTY_TYPE_BASICSUPPORT, &p, sizeof p, &head, sizeof head), ERROR_SUCCESS);
    EXPECT_EQ(head.DescriptionSize, d.size());
}

TEST_F(StreamClass, PinCreationChecksWhatItIsGiven)
{
    std::vector<UCHAR> f = format();
    // The capture pin lists only the standard medium, so this one cannot match.
    KSPIN_MEDIUM wrong{};
    wrong.Set = kTestMedium;
    wrong.Id = 9;
    ks::Pin pin;
    EXPECT_EQ(pin.open(filter, 5, f), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(pin.open(filter, 0, f, &wrong), ERROR_NO_MATCH);
    std::vector<UCHAR> torn = f;
    // Claims 8 bytes more than are sent; reading that far would leave the caller's buffer.
    reinterpret_cast<KSDATAFORMAT *>(torn.data())->FormatSize = static_cast<ULONG>(f.size() + 8);
    EXPECT_EQ(pin.open(filter, 0, torn), ERROR_INVALID_PARAMETER);
    // None of the refused attempts got as far as opening a stream in the minidriver.
    EXPECT_EQ(drv.opens, 0);
    ASSERT_EQ(pin.open(filter, 0, f), ERROR_SUCCESS);
    EXPECT_EQ(drv.opens, 1);
    ks::Pin second;
    EXPECT_EQ(second.open(filter, 0, f), 170u);  // ERROR_BUSY: one instance only
    // The failed second open must not be counted, so the pin still reports one instance.
    KSPIN_CINSTANCES c{};
    KSP_PIN req{};
    req.Property.Set = KSPROPSETID_Pin;
    req.Property.Id = KSPROPERTY_PIN_CINSTANCES;
    ASSERT_EQ(filter.property(KSPROPERTY_TYPE_GET, &req, sizeof req, &c, sizeof c), ERROR_SUCCESS);
    EXPECT_EQ(c.CurrentCount, 1u);
    std::vector<UCHAR> got(f.size());
    ASSERT_EQ(pin.get(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, got.data(),
                      static_cast<ULONG>(got.size())),
              ERROR_SUCCESS);
    EXPECT_EQ(got, f);
    pin.close_pin();
    // Read straight after the call, so the minidriver must have seen the close by the time
    // close_pin returns.
    EXPECT_EQ(drv.closes, 1);
}

TEST_F(StreamClass, ReadsCarryTheirHeadersBackAndCanBeCancelled)
{
    ks::Pin pin;
    ASSERT_EQ(pin.open(filter, 0, format()), ERROR_SUCCESS);
    EXPECT_EQ(pin.extended_header_size(), sizeof(KS_FRAME_INFO));
    ASSERT_EQ(pin.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
    ASSERT_EQ(pin.set_state(KSSTATE_RUN), ERROR_SUCCESS);
    KSSTATE state;
    ASSERT_EQ(pin.state(&state), ERROR_SUCCESS);
    EXPECT_EQ(state, KSSTATE_RUN);
    // The buffers are smaller than the 100000 bytes produced below, to make the class cut the
    // count down.
    ks::Frame a(4096), b(4096);
    ASSERT_EQ(pin.submit(&a), ERROR_SUCCESS);
    ASSERT_EQ(pin.submit(&b), ERROR_SUCCESS);
    ks::Frame *done = nullptr;
    // The minidriver keeps both reads queued until produce() is called, so nothing can be finished
    // yet.
    EXPECT_EQ(pin.wait(&done, 0), ERROR_TIMEOUT);
    ASSERT_TRUE(produce(100000, 0x33, 17));  // more than the buffer holds
    ASSERT_EQ(pin.wait(&done, INFINITE), ERROR_SUCCESS);
    // Reads complete in the order they were submitted, as produce() takes the oldest.
    ASSERT_EQ(done, &a);
    EXPECT_EQ(a.error, ERROR_SUCCESS);
    EXPECT_EQ(a.data_used, 4096u);
    EXPECT_EQ(a.options_flags, ULONG(KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT));
    EXPECT_EQ(a.frame_info.PictureNumber, 17);
    EXPECT_EQ(a.data[4095], 0x33);
    // Only b is left with the driver; a finished earlier and keeps its data.
    ASSERT_EQ(pin.cancel(), ERROR_SUCCESS);
    ASSERT_EQ(pin.wait(&done, INFINITE), ERROR_SUCCESS);
    EXPECT_EQ(done, &b);
    EXPECT_EQ(b.error, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(b.data_used, 0u);
    EXPECT_EQ(pin.wait(&done, 0), ERROR_NO_MORE_ITEMS);
    // a read left with the driver when the pin closes goes back too
    ks::Frame c(64);
    // The frame is declared after the pin and would be destroyed before it, so the explicit close
    // below returns the read while its buffer still exists.
    ASSERT_EQ(pin.submit(&c), ERROR_SUCCESS);
    pin.close_pin();
    EXPECT_EQ(c.error, ERROR_OPERATION_ABORTED);
}

// The cleanup a pin's file gets when its last handle goes, which can come
// while a read on it is still being dispatched: sent here by hand, again and
// again on one pin (a handle's close sends it once), as a request of the
// test's own.
NTSTATUS keep_request(PDEVICE_OBJECT, PIRP, PVOID) { return STATUS_MORE_PROCESSING_REQUIRED; }

void clean_up(PFILE_OBJECT file)
{
    PDEVICE_OBJECT top = file->DeviceObject;
    // The stack size comes from the device the request is sent to, so that each driver below it
    // has its own location.
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = IRP_MJ_CLEANUP;
    sp->FileObject = file;
    // The routine stops completion processing, so the request stays with this function, which
    // frees it below.
    IoSetCompletionRoutine(irp, keep_request, nullptr, TRUE, TRUE, TRUE);
    // Success, and not pending, means that the request is already through; freeing it right after
    // depends on that.
    EXPECT_EQ(IoCallDriver(top, irp), STATUS_SUCCESS);
    IoFreeIrp(irp);
}

// Reads that a program cancels as they arrive (before the class has set
// their cancel routine) while the pin's cleanup gives back what the pin
// holds: each read comes back once, cancelled, and each request block is
// freed once, by whichever of the two lets go of it last.
TEST_F(StreamClass, ReadsCancelledAsTheyArriveWhileThePinCleansUpComeBackOnce)
{
    ks::Pin pin;
    ASSERT_EQ(pin.open(filter, 0, format()), ERROR_SUCCESS);
    PVOID file = nullptr;
    // The reference keeps the file object alive for the cleaner thread, whatever happens to the
    // handle.
    ASSERT_EQ(ObReferenceObjectByHandle(pin.handle(), 0, *IoFileObjectType, KernelMode, &file, nullptr),
              STATUS_SUCCESS);
    std::atomic<bool> reading{true};
    std::thread canceller([&] {
        while (reading)
            pin.cancel();
    });
    std::thread cleaner([&] {
        while (reading)
            clean_up(static_cast<PFILE_OBJECT>(file));
    });
    constexpr unsigned kRounds = 2000, kReads = 4;
    unsigned round = 0, back = 0, aborted = 0;
    // Up to 2000 rounds of 4 reads. The loop ends early on a failure, so the totals below use the
    // rounds actually run.
    for (; round < kRounds && !HasFailure(); ++round) {
        // All frames are created up front and the vector does not grow, so the addresses handed to
        // submit stay valid until the wait loop has drained the round.
        std::vector<ks::Frame> frames(kReads, ks::Frame(64));
        for (ks::Frame &f : frames)
            EXPECT_EQ(pin.submit(&f), ERROR_SUCCESS);
        // Ends when wait reports something other than success, as it does once no read is
        // outstanding.
        for (ks::Frame *done = nullptr; pin.wait(&done, INFINITE) == ERROR_SUCCESS;) {
            ++back;
            aborted += done->error == ERROR_OPERATION_ABORTED;
        }
    }
    // Both threads must be joined before the reference is dropped, since the cleaner still uses
    // the file object.
    reading = false;
    canceller.join();
    cleaner.join();
    ObDereferenceObject(file);
    EXPECT_EQ(back, round * kReads);
    // No thread calls produce() in this test, so cancelled is the only way a read can end.
    EXPECT_EQ(aborted, back);
    EXPECT_TRUE(drv.reads.empty());
    pin.close_pin();  // the class's request blocks are all freed (TearDown counts them)
}

// One synchronous read of 64 bytes on a pin handle: its error.
DWORD read_once(HANDLE pin)
{
    std::vector<UCHAR> data(64);
    // The header has a 32-bit field for the data address, so the buffer is passed by a mapping and
    // not by its pointer.
    ULONG mapping = MapAddress32(data.data(), data.size(), TRUE);
    std::vector<UCHAR> header(sizeof(KSSTREAM_HEADER32) + sizeof(KS_FRAME_INFO), 0);
    KSSTREAM_HEADER32 h{};
    // The size counts the frame information behind the header, which the capture pin requires.
    h.Size = static_cast<ULONG>(header.size());
    h.FrameExtent = static_cast<ULONG>(data.size());
    h.Data = mapping;
    std::memcpy(header.data(), &h, sizeof h);
    DWORD got = 0;
    BOOL ok = DeviceIoControl(pin, IOCTL_KS_READ_STREAM, nullptr, 0, header.data(), static_cast<DWORD>(header.size()),
                              &got, nullptr);
    // Taken before the mapping is undone, since a later call may change the thread's last error.
    DWORD e = ok ? ERROR_SUCCESS : GetLastError();
    UnmapAddress32(mapping);
    return e;
}

// A pin's handle closed by one thread while another keeps sending property
// requests and reads on it (a device thread fills the reads the minidriver
// holds): the pin is freed only once the last request on it is done, by the
// time both threads are through, so that it can be opened again at once;
// every read comes back, and the minidriver sees every pin closed.
TEST_F(StreamClass, APinClosedWhileAnotherThreadUsesItGoesOnlyAfterItsLastRequest)
{
    struct Row {
        const char *name;
        bool properties, reads;
    } rows[] = {
        {"property requests", true, false},
        {"reads", false, true},
        {"property requests and reads", true, true},
    };
    std::atomic<bool> device_on{true};
    // The reads in this test are synchronous and would block their thread for good without
    // something filling them. The picture number moves on only when a read was there to complete.
    std::thread device([&] {
        for (LONGLONG picture = 0; device_on;)
            if (produce(64, 0x5C, picture))
                ++picture;
            else
                std::this_thread::yield();
    });
    const std::vector<UCHAR> f = format();
    constexpr int kRounds = 100;
    for (const Row &row : rows) {
        for (int round = 0; round < kRounds && !HasFailure(); ++round) {
            ks::Pin pin;
            // The stream allows one instance, so this open right after the previous round fails if
            // the earlier pin is still alive.
            EXPECT_EQ(pin.open(filter, 0, f), ERROR_SUCCESS) << row.name << ": the pin before is not closed";
            if (HasFailure())
                break;
            // The user thread works with the plain handle value, so it does not touch the pin
            // object that this thread closes.
            const HANDLE h = pin.handle();
            std::atomic<int> calls{0};
            // Plain counters: only the user thread writes them, and they are read after it is
            // joined.
            unsigned reads = 0, back = 0;
            std::thread user([&] {
                // Ends only when the handle is no longer valid. Any other error is accepted here,
                // as a request may meet the pin while it is closing.
                for (;; ++calls) {
                    if (row.properties) {
                        KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET};
                        KSSTATE state;
                        DWORD got = 0;
                        if (!DeviceIoControl(h, IOCTL_KS_PROPERTY, &p, sizeof p, &state, sizeof state, &got,
                                             nullptr) &&
                            GetLastError() == ERROR_INVALID_HANDLE)
                            return;
                    }
                    if (row.reads) {
                        DWORD e = read_once(h);
                        if (e == ERROR_INVALID_HANDLE)
                            return;
                        // Calls refused for the invalid handle are not counted; each one that got
                        // in must end filled or aborted.
                        ++reads;
                        back += e == ERROR_SUCCESS || e == ERROR_OPERATION_ABORTED;
                    }
                }
            });
            // Two full passes make sure the other thread is already in its loop when the handle is
            // closed.
            while (calls < 2)
                std::this_thread::yield();
            pin.close();
            user.join();
            EXPECT_EQ(back, reads) << row.name;
        }
    }
    // Stopped only after all rounds, because the reads need this thread to finish.
    device_on = false;
    device.join();
    EXPECT_TRUE(drv.reads.empty());
    EXPECT_EQ(drv.closes, drv.opens);
}

TEST_F(StreamClass, BadStreamHeadersAreRefused)
{
    ks::Pin pin;
    ASSERT_EQ(pin.open(filter, 0, format()), ERROR_SUCCESS);
    std::vector<UCHAR> buffer(256);
    // Two mappings of one 256 byte buffer, which differ only in whether the driver may write
    // through them.
    ULONG mapped = MapAddress32(buffer.data(), buffer.size(), TRUE);
    ULONG read_only = MapAddress32(buffer.data(), buffer.size(), FALSE);
    // Each row breaks one thing: a size without the frame information, an address that was never
    // mapped, one byte more than the 256 mapped, and a mapping without write access, which a read
    // needs.
    struct Case {
        const char *name;
        ULONG size;
        ULONG extent;
        ULONG data;
        DWORD error;
    } cases[] = {
        {"no extended header", sizeof(KSSTREAM_HEADER32), 256, mapped, ERROR_INVALID_USER_BUFFER},
        {"a buffer never mapped", sizeof(KSSTREAM_HEADER32) + sizeof(KS_FRAME_INFO), 256, 0x7000, ERROR_NOACCESS},
        {"longer than mapped", sizeof(KSSTREAM_HEADER32) + sizeof(KS_FRAME_INFO), 257, mapped, ERROR_NOACCESS},
        {"read-only", sizeof(KSSTREAM_HEADER32) + sizeof(KS_FRAME_INFO), 256, read_only, ERROR_NOACCESS},
    };
    for (const Case &c : cases) {
        // The buffer sent is always large enough; in the first row only the Size field falls
        // short.
        std::vector<UCHAR> header(sizeof(KSSTREAM_HEADER32) + sizeof(KS_FRAME_INFO), 0);
        KSSTREAM_HEADER32 h{};
        h.Size = c.size;
        h.FrameExtent = c.extent;
        h.Data = c.data;
        std::memcpy(header.data(), &h, sizeof h);
        DWORD got;
        EXPECT_FALSE(DeviceIoControl(pin.handle(), IOCTL_KS_READ_STREAM, nullptr, 0, header.data(),
                                     static_cast<DWORD>(header.size()), &got, nullptr))
            << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    // The refusals came before the minidriver was given a read.
    EXPECT_TRUE(drv.reads.empty());
    UnmapAddress32(mapped);
    UnmapAddress32(read_only);
}

TEST_F(StreamClass, FiltersWithoutPinsAreRecordedAndOpen)
{
    // Room for more records than the one expected.
    KS_TEST_FILTER_REGISTRATION r[4];
    ASSERT_EQ(StreamClassTestFilterRegistrations(pdo, r, 4), 1u);
    EXPECT_TRUE(IsEqualGUID(&r[0].Category, &KSCATEGORY_CROSSBAR));
    ASSERT_EQ(r[0].PinCount, 2u);
    // The directions and mediums are those passed at SRB_INITIALIZATION_COMPLETE, in the same
    // order, and no categories were given there.
    EXPECT_FALSE(r[0].Output[0]);
    EXPECT_TRUE(r[0].Output[1]);
    EXPECT_EQ(r[0].Medium[1].Id, 1u);
    EXPECT_FALSE(r[0].HasPinCategories);
    std::vector<std::string> paths = ks::find_filters(KSCATEGORY_CROSSBAR);
    ASSERT_EQ(paths.size(), 1u);
    ks::Filter crossbar;
    ASSERT_EQ(crossbar.open(paths[0]), ERROR_SUCCESS);
    ULONGLONG v = 0;
    // The crossbar has no pins to open, but its filter reaches the same minidriver and the same
    // property table.
    EXPECT_EQ(crossbar.get(kTestSet, 1, &v, sizeof v), ERROR_SUCCESS);
}

TEST_F(StreamClass, PowerRequestsReachTheMinidriver)
{
    ASSERT_EQ(filter.set_power(ks::Filter::Power::D3), ERROR_SUCCESS);
    // Compared right after the call, so the power request must have reached the minidriver before
    // set_power returns.
    EXPECT_EQ(drv.power, PowerDeviceD3);
    ASSERT_EQ(filter.set_power(ks::Filter::Power::D0), ERROR_SUCCESS);
    EXPECT_EQ(drv.power, PowerDeviceD0);
}

// The context is the Driver passed when the timer was scheduled.
VOID timer_routine(PVOID context) { static_cast<Driver *>(context)->timer_fired++; }

TEST_F(StreamClass, TimersAndTheMasterClockRunOnTheOneClock)
{
    // Set before the pin opens and runs, so that time moves only by the steps below and the stream
    // time can be compared exactly.
    KeTestSetClockMode(KeClockManual);
    ks::Pin pin;
    ASSERT_EQ(pin.open(filter, 0, format()), ERROR_SUCCESS);
    ASSERT_EQ(pin.use_master_clock(true), ERROR_SUCCESS);
    ASSERT_NE(drv.clock, nullptr);
    ASSERT_EQ(pin.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
    ASSERT_EQ(pin.set_state(KSSTATE_RUN), ERROR_SUCCESS);
    drv.timer_fired = 0;
    // The delay is in microseconds while the clock advances in 100 ns units: 20000 is 20 ms, or
    // 200000 units. The first step of 150000 falls short of it, and the second brings the total to
    // 250000 and fires the timer.
    StreamClassScheduleTimer(drv.stream, nullptr, 20000, timer_routine, &drv);
    ASSERT_EQ(KeTestAdvanceClock(150000), STATUS_SUCCESS);  // 15 ms
    EXPECT_EQ(drv.timer_fired, 0);
    ASSERT_EQ(KeTestAdvanceClock(100000), STATUS_SUCCESS);  // 25 ms
    EXPECT_EQ(drv.timer_fired, 1);
    ASSERT_EQ(KeTestAdvanceClock(10000000), STATUS_SUCCESS);  // once only
    EXPECT_EQ(drv.timer_fired, 1);
    HW_TIME_CONTEXT t{};
    t.HwStreamObject = drv.stream;
    t.Function = TIME_GET_STREAM_TIME;
    StreamClassQueryMasterClockSync(drv.clock, &t);
    // The sum of the three steps: 150000 + 100000 + 10000000 units of 100 ns.
    EXPECT_EQ(t.Time, 10250000u);  // since the pin went to run
    StreamClassScheduleTimer(drv.stream, nullptr, 1000, timer_routine, &drv);
    // A null routine cancels the 1 ms timer just set; the 10 ms step that follows would otherwise
    // have fired it.
    StreamClassScheduleTimer(drv.stream, nullptr, 0, nullptr, nullptr);  // cancelled
    ASSERT_EQ(KeTestAdvanceClock(100000), STATUS_SUCCESS);
    EXPECT_EQ(drv.timer_fired, 1);
    pin.close_pin();
}

}  // namespace
