// The pin library's routines called directly on records made up by the test
// (the class library's device extension with the capture driver's context
// behind it, stream objects, request blocks): the refusals of the open, what
// a close lets go of, the stream properties for every pin kind and their
// buffer checks, the master clock per pin kind, the luma-only raw line, the
// standard groups, and the bounds of the embedded VBI copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "guarded_buffer.h"
#include "orvpin_internal.h"

namespace {

// A tag of the test's own, so its pool counts show only what the test allocated.
constexpr ULONG kTestTag = POOL_TAG('P', 'i', 'n', 'U');

// Stands for the routine already installed when the pin library opens a stream; the tests look for
// its address afterwards.
VOID caller_routine(PHW_STREAM_REQUEST_BLOCK, PVOID, PBOOLEAN completed) { *completed = FALSE; }

// A device extension with the capture driver's context behind it, and the
// five streams' objects and records.
class Records : public ::testing::Test {
protected:
    void SetUp() override
    {
        // aligned_alloc wants a size that is a multiple of the alignment, so the sum is rounded up
        // to 64: 1000 would become 1063 & ~63 = 1024.
        size = (USBCAMD_DEVICE_EXTENSION_SPACE + sizeof(DUROVUZO_DEVICE_CONTEXT) + 63) & ~size_t(63);
        block = static_cast<PUCHAR>(std::aligned_alloc(64, size));
        std::memset(block, 0, size);
        x = reinterpret_cast<PUSBCAMD_DEVICE_EXTENSION>(block);
        // Extension and context share one block, as in a real device, because the routines find
        // the context from the extension's address.
        c = static_cast<PDUROVUZO_DEVICE_CONTEXT>(USBCAMD_DEVICE_CONTEXT(x));
        x->StreamCount = 5;
        for (ULONG n = 0; n < USBCAMD_MAX_STREAMS; ++n) {
            // An empty list head points to itself, so the zeroed memory is not yet a valid empty
            // list. All slots are prepared, including those above StreamCount.
            InitializeListHead(&x->StreamSRBList[n]);
            InitializeListHead(&x->StreamControlSRBList[n]);
            objects[n].StreamNumber = n;
            objects[n].HwStreamExtension = &channels[n];
            objects[n].HwDeviceExtension = x;
            objects[n].ReceiveDataPacket = USBCAMD_STREAM_SLOT(caller_routine);
            objects[n].ReceiveControlPacket = USBCAMD_STREAM_SLOT(caller_routine);
        }
        InitializeListHead(&x->RVData.UnusedPendingVbiReadExtensions);
        InitializeListHead(&x->RVData.UsedPendingVbiReadExtensions);
        // Pin numbers equal stream numbers: 0 capture, 1 still, 2 preview, 3 analog, 4 VBI. The
        // tests use the plain numbers.
        c->VDC.PinAssign = PIN_ASSIGN_S{0, 1, 2, 3, 4, 5};
        c->VDC.Setting.ulVideoStandard = VIDEO_STANDARD_NTSC_M;
        range.ConfigCaps.MinFrameInterval = 166834;
        range.VBIInfoHeader.VideoStandard = 0x207;
        // 12 lines of 1536 samples, the sliced 525-line size. DroppedFrames expects to read it
        // back from here.
        range.VBIInfoHeader.BufferSize = 18432;
        c->strVBI.pVBIStreamFormat = &range;
    }
    void TearDown() override { std::free(block); }

    HW_STREAM_REQUEST_BLOCK request(ULONG stream, SRB_COMMAND command = SRB_OPEN_STREAM)
    {
        HW_STREAM_REQUEST_BLOCK srb{};
        srb.Command = command;
        srb.StreamObject = &objects[stream];
        srb.HwDeviceExtension = x;
        // Starts as pending, so a routine that sets no status does not pass for a success.
        srb.Status = STATUS_PENDING;
        return srb;
    }

    // A get of a stream property with `output` bytes of data buffer.
    NTSTATUS get_property(ULONG stream, const GUID &set, ULONG id, void *output, ULONG output_size,
                          ULONG *transferred = nullptr)
    {
        KSPROPERTY p{};
        p.Set = set;
        p.Id = id;
        p.Flags = KSPROPERTY_TYPE_GET;
        STREAM_PROPERTY_DESCRIPTOR d{};
        d.Property = &p;
        d.PropertyInfo = output;
        // The input is the bare property and the output size is the caller's, so a test can offer
        // a buffer that is too small.
        d.PropertyInputSize = sizeof p;
        d.PropertyOutputSize = output_size;
        HW_STREAM_REQUEST_BLOCK srb = request(stream, SRB_GET_STREAM_PROPERTY);
        srb.CommandData.PropertyInfo = &d;
        // Starts as success, so every refusal a test sees was set by the routine itself.
        // ActualBytesTransferred starts at zero in the same way.
        srb.Status = STATUS_SUCCESS;
        ORVPIN_VideoGetProperty(&srb);
        if (transferred != nullptr)
            *transferred = srb.ActualBytesTransferred;
        return srb.Status;
    }

    size_t size = 0;
    PUCHAR block = nullptr;
    PUSBCAMD_DEVICE_EXTENSION x = nullptr;
    PDUROVUZO_DEVICE_CONTEXT c = nullptr;
    // The test framework builds a new fixture for each test, so objects and records start out
    // zeroed every time.
    HW_STREAM_OBJECT objects[USBCAMD_MAX_STREAMS]{};
    USBCAMD_CHANNEL_EXTENSION channels[USBCAMD_MAX_STREAMS]{};
    KS_DATARANGE_VIDEO_VBI range{};
};

// ---- opening and closing ----

TEST_F(Records, OpenTakesTheRecordOverAndPutsItsRoutinesInFront)
{
    for (ULONG n : {3u, 4u}) {
        // A pattern instead of zeros, so that a field found null or zero later proves the open
        // cleared the record.
        std::memset(&channels[n], 0xAB, sizeof channels[n]);
        HW_STREAM_REQUEST_BLOCK srb = request(n);
        (n == 4 ? ORVPIN_AdapterOpenStream_VBI : ORVPIN_AdapterOpenStream_AnalogVideo)(&srb);
        ASSERT_EQ(srb.Status, STATUS_SUCCESS) << n;
        const USBCAMD_CHANNEL_EXTENSION &ch = channels[n];
        EXPECT_EQ(x->ChannelExtension[n], &channels[n]);
        EXPECT_EQ(x->ActualInstances[n], 1);
        EXPECT_EQ(ch.StreamNumber, n);
        EXPECT_EQ(ch.KSState, KSSTATE_STOP);
        EXPECT_EQ(ch.DeviceExtension, x);
        EXPECT_EQ(ch.pStreamObject, &objects[n]);
        EXPECT_EQ(ch.VideoInfoHeader, nullptr);  // the record was cleared
        // The routines found in the stream object move into the record as the inner ones, while
        // the object gets the library's own, so requests can pass through both.
        EXPECT_EQ(ch.InnerDataRoutine, USBCAMD_INNER_ROUTINE(USBCAMD_STREAM_SLOT(caller_routine)));
        EXPECT_EQ(ch.InnerControlRoutine, USBCAMD_INNER_ROUTINE(USBCAMD_STREAM_SLOT(caller_routine)));
        EXPECT_EQ(objects[n].ReceiveDataPacket,
                  n == 4 ? ORVPIN_VBIReceiveDataPacket : ORVPIN_AnalogVideoReceiveDataPacket);
        EXPECT_EQ(objects[n].ReceiveControlPacket,
                  n == 4 ? ORVPIN_VBIReceiveCtrlPacket : ORVPIN_AnalogVideoReceiveCtrlPacket);
        // Only the VBI pin asks for frame information behind each stream header.
        EXPECT_EQ(objects[n].StreamHeaderMediaSpecific, n == 4 ? sizeof(KS_VBI_FRAME_INFO) : 0u);
        EXPECT_TRUE(objects[n].Pio);
        EXPECT_FALSE(objects[n].Dma);
        EXPECT_EQ(ch.pVBIStreamFormat, n == 4 ? &range : nullptr);
    }
}

struct BadOpen {
    const char *what;
    ULONG stream;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    // Null leaves the records as SetUp made them.
    void (*spoil)(PUSBCAMD_DEVICE_EXTENSION, PDUROVUZO_DEVICE_CONTEXT);
};

class OpenRefusal : public Records, public ::testing::WithParamInterface<BadOpen> {};

TEST_P(OpenRefusal, LeavesEverythingAsItWas)
{
    const BadOpen b = GetParam();
    if (b.spoil != nullptr)
        b.spoil(x, c);
    // Read after spoil has run, since one case sets the count to 1 itself. Stream 5 has no record
    // among the five in use, so record 0 is watched in its place.
    const LONG instances = x->ActualInstances[b.stream < 5 ? b.stream : 0];
    std::memset(&channels[b.stream < 5 ? b.stream : 0], 0xAB, sizeof channels[0]);
    // A copy, so its number can be set out of range while the fixture's object stays intact. Its
    // extension pointer still leads to the record filled above.
    HW_STREAM_OBJECT object = objects[b.stream < 5 ? b.stream : 0];
    object.StreamNumber = b.stream;
    HW_STREAM_REQUEST_BLOCK srb = request(0);
    srb.StreamObject = &object;
    ORVPIN_AdapterOpenStream_VBI(&srb);
    EXPECT_EQ(srb.Status, STATUS_INVALID_PARAMETER) << b.what;
    EXPECT_EQ(object.ReceiveDataPacket, USBCAMD_STREAM_SLOT(caller_routine)) << b.what;
    // The first byte still holds the pattern, so the refusal came before the record was cleared.
    EXPECT_EQ(reinterpret_cast<PUCHAR>(&channels[b.stream < 5 ? b.stream : 0])[0], 0xAB) << b.what;
    EXPECT_EQ(x->ActualInstances[b.stream < 5 ? b.stream : 0], instances) << b.what;
}

// Each case breaks one condition and leaves the others as SetUp made them, so a refusal can be put
// down to that condition. Stream 0 is valid but is not a VBI pin; stream 4 with a count of 4 sits
// exactly at the limit.
INSTANTIATE_TEST_SUITE_P(
    Refusals, OpenRefusal,
    ::testing::Values(
        BadOpen{"a stream number at the stream count", 5, nullptr},
        BadOpen{"a stream number beyond the streams described", 4,
                [](PUSBCAMD_DEVICE_EXTENSION x, PDUROVUZO_DEVICE_CONTEXT) { x->StreamCount = 4; }},
        BadOpen{"a stream already open", 4,
                [](PUSBCAMD_DEVICE_EXTENSION x, PDUROVUZO_DEVICE_CONTEXT) { x->ActualInstances[4] = 1; }},
        BadOpen{"a pin the library does not serve", 0, nullptr},
        BadOpen{"a VBI pin without a VBI format", 4,
                [](PUSBCAMD_DEVICE_EXTENSION, PDUROVUZO_DEVICE_CONTEXT c) { c->strVBI.pVBIStreamFormat = nullptr; }}));

TEST_F(Records, CloseFreesTheVideoFormatAndForgetsTheClock)
{
    HW_STREAM_REQUEST_BLOCK srb = request(4);
    ORVPIN_AdapterOpenStream_VBI(&srb);
    ASSERT_EQ(srb.Status, STATUS_SUCCESS);
    // Taken before the allocation, so an equal count after the close means the format was freed.
    const EX_POOL_STATS before = ExTestPoolStats(kTestTag);
    // Has to come from the pool, because the close frees it; the address of a local would not do.
    channels[4].VideoInfoHeader =
        static_cast<PKS_VIDEOINFOHEADER>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KS_VIDEOINFOHEADER), kTestTag));
    // Only a value other than null, so the reset can be seen.
    channels[4].MasterClockHandle = reinterpret_cast<HANDLE>(1);
    channels[4].KSState = KSSTATE_PAUSE;
    HW_STREAM_REQUEST_BLOCK close = request(4, SRB_CLOSE_STREAM);
    ORVPIN_AdapterCloseStream_VBI(&close);
    EXPECT_EQ(close.Status, STATUS_SUCCESS);
    EXPECT_EQ(ExTestPoolStats(kTestTag).Outstanding, before.Outstanding);
    EXPECT_EQ(channels[4].VideoInfoHeader, nullptr);
    EXPECT_EQ(channels[4].MasterClockHandle, nullptr);
    EXPECT_EQ(channels[4].KSState, KSSTATE_STOP);
    EXPECT_EQ(x->ChannelExtension[4], nullptr);
    EXPECT_EQ(x->ActualInstances[4], 0);
    // it can open again
    srb = request(4);
    // Works only because the close took the instance count back to 0; a count of 1 is refused, as
    // the cases above show.
    ORVPIN_AdapterOpenStream_VBI(&srb);
    EXPECT_EQ(srb.Status, STATUS_SUCCESS);
}

// ---- stream properties ----

struct FramingCase {
    // The inputs come first, then the expected reply. The numbers after status count only for a
    // success and are zero in refused cases.
    ULONG stream;
    ULONG standard;
    ULONG vbi_output;
    bool video_info;
    NTSTATUS status;
    ULONG pool, frames, size, alignment;
};

class Framing : public Records, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(Framing, FollowsThePinKindTheStandardAndTheVbiOutput)
{
    const FramingCase f = GetParam();
    c->VDC.Setting.ulVideoStandard = f.standard;
    c->VDC.Setting.ulVbiOutputConfiguration = f.vbi_output;
    KS_VIDEOINFOHEADER vih{};
    // 640 * 480 * 2 = 614400, the frame size expected of the video pins.
    vih.bmiHeader.biSizeImage = 640 * 480 * 2;
    // The header is a local, which is enough because the property call returns before it goes out
    // of scope.
    channels[f.stream].VideoInfoHeader = f.video_info ? &vih : nullptr;
    KSALLOCATOR_FRAMING out;
    // Filled with a pattern, so a field the routine leaves unset does not match by accident.
    std::memset(&out, 0xCD, sizeof out);
    ULONG transferred = 0;
    EXPECT_EQ(get_property(f.stream, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, &out, sizeof out,
                           &transferred),
              f.status);
    // A refusal must also report that nothing was transferred; the contents are not looked at.
    if (f.status != STATUS_SUCCESS) {
        EXPECT_EQ(transferred, 0u);
        return;
    }
    EXPECT_EQ(transferred, sizeof out);
    EXPECT_EQ(out.RequirementsFlags, 0x80000003u);
    EXPECT_EQ(out.PoolType, f.pool);
    EXPECT_EQ(out.Frames, f.frames);
    EXPECT_EQ(out.FrameSize, f.size);
    EXPECT_EQ(out.FileAlignment, f.alignment);
}

// Video pins take their size from the format, so without one they are refused. The VBI pin takes
// it from standard and output setting alone: the range in the context says 18432 throughout, yet
// raw output expects 7 * 1440 = 10080, or 17 * 1440 = 24480 with 625 lines. Embedded output has
// the raw size. The still pin asks for one frame, the other served pins for eight.
INSTANTIATE_TEST_SUITE_P(
    Table, Framing,
    ::testing::Values(FramingCase{0, 1, 0, true, STATUS_SUCCESS, 5, 8, 614400, 31},
                      FramingCase{2, 1, 0, true, STATUS_SUCCESS, 5, 8, 614400, 31},
                      FramingCase{1, 1, 0, true, STATUS_SUCCESS, 5, 1, 614400, 31},
                      FramingCase{0, 1, 0, false, STATUS_INVALID_PARAMETER, 0, 0, 0, 0},
                      FramingCase{3, 1, 0, true, STATUS_INVALID_PARAMETER, 0, 0, 0, 0},
                      FramingCase{4, 1, 0, false, STATUS_SUCCESS, 1, 8, 18432, 0},
                      FramingCase{4, 1, 1, false, STATUS_SUCCESS, 1, 8, 10080, 0},
                      FramingCase{4, 1, 2, false, STATUS_SUCCESS, 1, 8, 10080, 0},
                      FramingCase{4, 2, 0, false, STATUS_SUCCESS, 1, 8, 36000, 0},
                      FramingCase{4, 2, 2, false, STATUS_SUCCESS, 1, 8, 24480, 0},
                      // every 525-line standard has 525-line VBI
                      FramingCase{4, 6, 0, false, STATUS_SUCCESS, 1, 8, 18432, 0}));

TEST_F(Records, RepliesNeverWriteBeyondTheCallersBuffer)
{
    KS_VIDEOINFOHEADER vih{};
    // An empty format is enough to get past the refusal of a video pin without one, so the call
    // reaches the buffer check.
    channels[0].VideoInfoHeader = &vih;
    // One byte short of the reply, the closest size that must still be refused.
    orvtest::GuardedBuffer framing(sizeof(KSALLOCATOR_FRAMING) - 1);
    EXPECT_EQ(get_property(0, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, framing.data(),
                           static_cast<ULONG>(framing.size())),
              STATUS_BUFFER_TOO_SMALL);
    orvtest::GuardedBuffer dropped(sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S) - 1);
    EXPECT_EQ(get_property(0, PROPSETID_VIDCAP_DROPPEDFRAMES, KSPROPERTY_DROPPEDFRAMES_CURRENT, dropped.data(),
                           static_cast<ULONG>(dropped.size())),
              STATUS_BUFFER_TOO_SMALL);
    // Nothing may be written in part either: each byte has to keep its fill value, and the
    // canaries cover what lies beyond.
    for (size_t i = 0; i < framing.size(); ++i)
        ASSERT_EQ(framing[i], 0xCD);
    for (size_t i = 0; i < dropped.size(); ++i)
        ASSERT_EQ(dropped[i], 0xCD);
    EXPECT_TRUE(framing.canary_intact());
    EXPECT_TRUE(dropped.canary_intact());
}

TEST_F(Records, DroppedFramesOfTheVbiPinAreItsVbiFrameCounts)
{
    channels[4].pVBIStreamFormat = &range;
    // The record is made up here and never opened, so its lock has to be prepared by hand.
    KeInitializeSpinLock(&channels[4].VbiFrame.Lock);
    channels[4].VBIFrameInfo.PictureNumber = 9;
    channels[4].VBIFrameInfo.DropCount = 4;
    KSPROPERTY_DROPPEDFRAMES_CURRENT_S out{};
    ULONG transferred = 0;
    EXPECT_EQ(get_property(4, PROPSETID_VIDCAP_DROPPEDFRAMES, KSPROPERTY_DROPPEDFRAMES_CURRENT, &out, sizeof out,
                           &transferred),
              STATUS_SUCCESS);
    // The whole structure: 24 bytes of property header, two 8-byte counts and a 4-byte size,
    // padded to a multiple of 8.
    EXPECT_EQ(transferred, 48u);
    EXPECT_EQ(out.PictureNumber, 9);
    EXPECT_EQ(out.DropCount, 4);
    EXPECT_EQ(out.AverageFrameSize, 18432u);
    // a video pin without a format reports its counts with no frame size
    channels[0].FrameInfo.PictureNumber = 3;
    EXPECT_EQ(get_property(0, PROPSETID_VIDCAP_DROPPEDFRAMES, KSPROPERTY_DROPPEDFRAMES_CURRENT, &out, sizeof out),
              STATUS_SUCCESS);
    EXPECT_EQ(out.PictureNumber, 3);
    // out still held 18432 from the first call, so zero here means the routine wrote the field and
    // did not skip it.
    EXPECT_EQ(out.AverageFrameSize, 0u);
}

TEST_F(Records, OtherSetsAndIdsAreNotImplemented)
{
    // Large enough for the replies tested above, so the refusals are about set and id and not
    // about size.
    UCHAR out[64] = {};
    EXPECT_EQ(get_property(4, PROPSETID_VIDCAP_VIDEOPROCAMP, 0, out, sizeof out), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(get_property(4, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, out, sizeof out),
              STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(get_property(4, PROPSETID_VIDCAP_DROPPEDFRAMES, 1, out, sizeof out), STATUS_NOT_IMPLEMENTED);
}

TEST_F(Records, AMasterClockIsKeptByTheCapturePreviewAndVbiPinsOnly)
{
    const HANDLE clock = reinterpret_cast<HANDLE>(0x77);
    for (ULONG n = 0; n < 5; ++n) {
        KeInitializeSpinLock(&channels[n].VbiFrame.Lock);
        channels[n].StreamNumber = n;
        channels[n].DeviceExtension = x;
        // An old handle other than null, so a pin that keeps no clock is seen to lose it and not
        // merely to ignore the new one.
        channels[n].MasterClockHandle = reinterpret_cast<HANDLE>(0x55);
        HW_STREAM_REQUEST_BLOCK srb = request(n, SRB_INDICATE_MASTER_CLOCK);
        srb.CommandData.MasterClockHandle = clock;
        ORVPIN_VideoIndicateMasterClock(&srb);
        EXPECT_EQ(srb.Status, STATUS_SUCCESS);
        // Still and analog end up with null, yet their requests succeed like the rest.
        const bool kept = n == 0 || n == 2 || n == 4;
        EXPECT_EQ(channels[n].MasterClockHandle, kept ? clock : nullptr) << "stream " << n;
    }
}

// ---- raw lines ----

TEST(RawLines, RemoveChromaKeepsTheLumaAndAveragesItIntoTheChromaPlaces)
{
    // Bytes alternate chroma, luma. The first chroma place takes the luma after it, later ones the
    // mean of their neighbours rounded down: with 10, 31 and 40 the means are 20 and 35. A last
    // chroma byte without luma behind it stays as it was.
    struct Case {
        std::vector<UCHAR> in, out;
    };
    const Case cases[] = {
        {{}, {}},
        {{7}, {7}},
        {{9, 20}, {20, 20}},
        {{1, 10, 2, 30, 3}, {10, 10, 20, 30, 3}},
        {{1, 10, 2, 31, 3, 40}, {10, 10, 20, 31, 35, 40}},
    };
    for (const Case &k : cases) {
        // The routine works in place, so it gets a copy and the table keeps its input.
        std::vector<UCHAR> b = k.in;
        RemoveChroma(b.data(), static_cast<ULONG>(b.size()));
        EXPECT_EQ(b, k.out);
    }
}

TEST(RawLines, StandardGroupsAreSetsOfStandards)
{
    struct Case {
        ULONG standards, kind;
    };
    // Full masks and single standards must give the same group: 1 for 525 lines, 2 for 625. PAL_M
    // counts as 525-line. PAL_60 and an empty mask belong to neither and give 0.
    for (Case k : {Case{0x207, 1}, Case{KS_AnalogVideo_NTSC_M, 1}, Case{KS_AnalogVideo_PAL_M, 1},
                   Case{0x100DF0, 2}, Case{KS_AnalogVideo_PAL_I, 2}, Case{KS_AnalogVideo_SECAM_L, 2},
                   Case{KS_AnalogVideo_PAL_60, 0}, Case{0, 0}}) {
        KS_DATARANGE_VIDEO_VBI r{};
        r.VBIInfoHeader.VideoStandard = k.standards;
        USBCAMD_CHANNEL_EXTENSION ch{};
        ch.pVBIStreamFormat = &r;
        EXPECT_EQ(ORVPIN_StandardKind(&ch), k.kind) << std::hex << k.standards;
    }
}

// The embedded copy stays inside the video frame whatever the line
// corrections of 625-line frames say.
struct EmbeddedCase {
    const char *what;
    ULONG kind;
    // The parity selects the field: the odd numbers in the table expect the first field, the even
    // ones the second.
    LONGLONG picture;
    SHORT missing_line, fix_field;
    ULONG frame_lines;  // lines of both fields behind the frame header
    ULONG expected_line; // the first line copied, or ~0 for none
};

class EmbeddedCopy : public Records, public ::testing::WithParamInterface<EmbeddedCase> {};

TEST_P(EmbeddedCopy, TakesTheFieldsLinesOnlyWhereTheFrameHasThem)
{
    const EmbeddedCase e = GetParam();
    c->PalFixMissingLine = e.missing_line;
    c->PalFixField = e.fix_field;
    channels[4].DeviceExtension = x;
    channels[4].VBIFrameInfo.PictureNumber = e.picture;
    // An 8-byte frame header, then lines of 1440 bytes.
    const ULONG frame_bytes = 8 + e.frame_lines * 1440;
    orvtest::GuardedBuffer frame(frame_bytes);  // a read past its end faults
    for (ULONG i = 0; i < frame_bytes; ++i)
        frame[i] = static_cast<uint8_t>(i < 8 ? 0xEE : ((i - 8) / 1440) * 2 + 1);  // luma: the line number
    const ULONG length = ORVPIN_RawBytes(e.kind);
    // The 16 spare bytes are part of FrameExtent below, so only the routine's own length keeps it
    // from writing there.
    std::vector<UCHAR> out(length + 16, 0x5A);
    KSSTREAM_HEADER hdr{};
    hdr.Data = out.data();
    hdr.FrameExtent = static_cast<ULONG>(out.size());
    // A value that is neither zero nor a valid length, so both outcomes show that the routine set
    // the field.
    hdr.DataUsed = 1234;
    HW_STREAM_REQUEST_BLOCK srb = request(4, SRB_READ_DATA);
    srb.CommandData.DataBufferArray = &hdr;
    VBI_ImageCopyRawEmbedded(&channels[4], &srb, frame.data(), frame_bytes, e.kind);
    // Without a usable field the read comes back empty and the buffer is untouched.
    if (e.expected_line == ~0u) {
        EXPECT_EQ(hdr.DataUsed, 0u) << e.what;
        EXPECT_EQ(out[0], 0x5A) << e.what;
        return;
    }
    ASSERT_EQ(hdr.DataUsed, length) << e.what;
    EXPECT_EQ(out[0], static_cast<UCHAR>(e.expected_line * 2 + 1)) << e.what;
    // The last byte must come from the last line of the run, which shows that the lines copied are
    // consecutive.
    EXPECT_EQ(out[length - 1], static_cast<UCHAR>((e.expected_line + length / 1440 - 1) * 2 + 1)) << e.what;
    EXPECT_EQ(out[length], 0x5A) << e.what;
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, EmbeddedCopy,
    ::testing::Values(EmbeddedCase{"525, first field from the top", 1, 1, 0, 0, 2 * 247, 0},
                      EmbeddedCase{"525, second field behind the first", 1, 2, 0, 0, 2 * 247, 247},
                      EmbeddedCase{"625, second field", 2, 4, 0, 0, 2 * 305, 305},
                      EmbeddedCase{"625, second field with line corrections", 2, 4, 3, 1, 2 * 305, 307},
                      EmbeddedCase{"625, corrections pointing before the frame", 2, 4, -400, 0, 2 * 305, ~0u},
                      EmbeddedCase{"625, corrections pointing past the frame", 2, 6, 300, -20, 2 * 305, ~0u},
                      EmbeddedCase{"a frame too short for the second field", 1, 2, 0, 0, 250, ~0u},
                      EmbeddedCase{"a frame too short for any field", 1, 1, 0, 0, 6, ~0u},
                      EmbeddedCase{"no standard group", 0, 1, 0, 0, 2 * 247, ~0u}));

}  // namespace
