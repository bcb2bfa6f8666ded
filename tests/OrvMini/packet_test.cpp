// Packet reassembly, packet by packet: which bytes of each packet go into the
// raw frame, where frames start, which frames are dropped, and which count
// for the watchdog. The packet routine is called directly on a device context
// set up by the test.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "orvmini_core.h"

namespace {

constexpr ULONG kDrop = USBCAMD_PROCESSPACKETEX_DropFrame;
constexpr ULONG kStill = USBCAMD_PROCESSPACKETEX_CurrentFrameIsStill;

struct Outcome {
    ULONG result;
    ULONG offset;
    bool complete;
    ULONG flags;
};

// A device context of the family with the default decoder, an interlaced
// 640 x 480 stream on a high-speed bus, capture started.
struct Device {
    std::unique_ptr<DUROVUZO_DEVICE_CONTEXT> c{new DUROVUZO_DEVICE_CONTEXT{}};

    Device()
    {
        c->VDC.Setting.ulProductID = 0x7700;
        c->VDC.Setting.ulVideoOutputConfiguration = 2;
        c->VDC.Setting.ulVideoStandard = VIDEO_STANDARD_NTSC_M;
        c->VDC.Decoder.usDeviceID = 11;
        c->bIsHighSpeed = 1;
        stream(640, 480, 614400);
    }
    void stream(LONG w, LONG h, ULONG pixels)
    {
        c->CurrentProperty.Format.Width = w;
        c->CurrentProperty.Format.Height = h;
        c->ulPixelCount = pixels;
    }
    Outcome packet(const std::vector<UCHAR> &bytes, USBD_STATUS status = USBD_STATUS_SUCCESS)
    {
        USBD_ISO_PACKET_DESCRIPTOR d{};
        d.Length = static_cast<ULONG>(bytes.size());
        d.Status = status;
        BOOLEAN complete = FALSE;
        ULONG flags = 0xFFFFFFFF, offset = 0xFFFFFFFF;
        UCHAR frame_context[12] = {};
        ULONG n = CamProcessUSBPacketEx(nullptr, c.get(), frame_context, nullptr, nullptr, &d,
                                        const_cast<UCHAR *>(bytes.data()), &complete, &flags, &offset);
        return Outcome{n, offset, complete != FALSE, flags};
    }
    // A packet of `length` bytes beginning with `first`.
    Outcome packet(UCHAR first, ULONG length, USBD_STATUS status = USBD_STATUS_SUCCESS)
    {
        std::vector<UCHAR> bytes(length, 0x55);
        if (length > 0)
            bytes[0] = first;
        return packet(bytes, status);
    }
    // A whole frame of `total` raw bytes (its leading field header included)
    // in packets of at most 3072 bytes, beginning with a frame start; the
    // outcome of the frame start that ends it.
    Outcome frame(ULONG total)
    {
        ULONG left = total;
        ULONG first = left < 3072 ? left : 3072;
        packet(0xC0, first);
        left -= first;
        while (left > 0) {
            ULONG n = left + 4 < 3072 ? left : 3068;
            packet(0x01, n + 4);
            left -= n;
        }
        return packet(0xC0, 8);
    }
    // Capture just started: the first frame start ends no frame.
    void started() { c->bFrameStartSeen = 0; }
};

// One packet at a time: the bytes taken, where they start, frame starts,
// damaged packets.
TEST(PacketHeaders, EachPacketIsTakenByItsHeader)
{
    struct Case {
        const char *name;
        UCHAR first;
        ULONG length;
        USBD_STATUS status;
        ULONG frame_reset;  // before
        Outcome expected;
        ULONG frame_reset_after;
    } const cases[] = {
        {"data packet", 0x05, 100, USBD_STATUS_SUCCESS, 0, {96, 4, false, 0}, 0},
        {"data packet, underrun", 0x05, 100, USBD_STATUS_DATA_UNDERRUN, 0, {96, 4, false, 0}, 0},
        {"damaged packet", 0x05, 100, USBD_STATUS_CRC, 0, {0, 0, false, kDrop}, 0},
        {"empty packet", 0x05, 0, USBD_STATUS_SUCCESS, 0, {0, 0, false, 0}, 0},
        {"odd length", 0x05, 101, USBD_STATUS_SUCCESS, 0, {0, 0, false, kDrop}, 0},
        {"two bytes", 0x05, 2, USBD_STATUS_SUCCESS, 0, {0, 0, false, 0}, 0},
        {"header only", 0x05, 4, USBD_STATUS_SUCCESS, 0, {0, 4, false, 0}, 0},
        {"field start", 0x80, 100, USBD_STATUS_SUCCESS, 0, {92, 8, false, 0}, 1},
        {"field start after an odd count", 0x80, 100, USBD_STATUS_SUCCESS, 1, {100, 0, true, 0}, 0},
        {"frame start", 0xC0, 100, USBD_STATUS_SUCCESS, 0, {100, 0, true, 0}, 0},
        {"frame start, field toggled", 0xC0, 100, USBD_STATUS_SUCCESS, 1, {100, 0, true, 0}, 0},
        // a field header cut short contributes nothing and the frame is lost
        {"field header of 6 bytes", 0x80, 6, USBD_STATUS_SUCCESS, 0, {0, 0, false, kDrop}, 1},
        {"field header of 4 bytes", 0x80, 4, USBD_STATUS_SUCCESS, 0, {0, 0, false, kDrop}, 1},
        {"frame start of 6 bytes", 0xC0, 6, USBD_STATUS_SUCCESS, 0, {0, 0, true, 0}, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Device d;
        d.started();
        d.c->VDC.ulFrameReset = k.frame_reset;
        Outcome o = d.packet(k.first, k.length, k.status);
        EXPECT_EQ(o.result, k.expected.result);
        EXPECT_EQ(o.offset, k.expected.offset);
        EXPECT_EQ(o.complete, k.expected.complete);
        EXPECT_EQ(o.flags, k.expected.flags);
        EXPECT_EQ(d.c->VDC.ulFrameReset, k.frame_reset_after);
        EXPECT_LE(o.offset + o.result, k.length) << "the bytes taken lie inside the packet";
        EXPECT_EQ(d.c->CurrentProperty.ulBadPacketCount, k.status == USBD_STATUS_CRC ? 1u : 0u);
    }
}

TEST(PacketHeaders, FramesStartOnTheFrameBitOrEverySecondFieldHeader)
{
    Device d;
    d.started();
    EXPECT_TRUE(d.packet(0xC0, 108).complete);
    EXPECT_EQ(d.c->ulFrameLength, 108u);  // the new frame's first packet, header included
    EXPECT_FALSE(d.packet(0x01, 104).complete);
    EXPECT_FALSE(d.packet(0x80, 108).complete);  // the second field only toggles
    EXPECT_EQ(d.c->VDC.ulFrameReset, 1u);
    EXPECT_EQ(d.c->ulFrameLength, 108u + 100 + 100);
    EXPECT_TRUE(d.packet(0x80, 108).complete);  // the next field header begins a frame
    EXPECT_EQ(d.c->VDC.ulFrameReset, 0u);
}

TEST(PacketHeaders, AStillRequestMarksTheNextDataPacketsFrame)
{
    Device d;
    d.c->bSoftTrigger = 1;
    EXPECT_EQ(d.packet(0x80, 100).flags, 0u);  // field headers do not take it
    EXPECT_EQ(d.packet(0x01, 100).flags, kStill);
    EXPECT_EQ(d.c->bSoftTrigger, 0);
    EXPECT_EQ(d.packet(0x01, 100).flags, 0u);
}

TEST(PacketHeaders, ADeviceOutsideTheFamilyTakesNothing)
{
    Device d;
    d.c->VDC.Setting.ulProductID = 0x1234;
    for (UCHAR first : {UCHAR(0x01), UCHAR(0x80), UCHAR(0xC0)}) {
        Outcome o = d.packet(first, 100);
        EXPECT_EQ(o.result, 0u);
        EXPECT_FALSE(o.complete);
        EXPECT_EQ(o.flags, 0u);
    }
}

// The byte count of a finished frame against what the configuration expects.
TEST(PacketByteCounts, EachConfigurationAcceptsItsCounts)
{
    struct Case {
        const char *name;
        ULONG output;  // "Video Output Configuration"
        ULONG vbi_output;
        ULONG standard;
        LONG width, height;
        ULONG pixels;
        UCHAR high_speed;
        SHORT pal_fix_frame;
        ULONG expected_raw;  // ExpectedRawFrameData
        std::vector<ULONG> accepted, rejected;
        bool watchdog;  // a rejected count counts for the watchdog
    } const cases[] = {
        {"interlaced 640", 2, 0, 1, 640, 480, 614400, 1, 0, 0, {614408}, {614407, 614409, 0, 8}, true},
        {"interlaced 320", 2, 0, 1, 320, 240, 614400, 1, 0, 0, {614408}, {153608, 614416}, true},
        {"interlaced 720, 525 or 625 lines", 2, 0, 2, 720, 576, 829440, 1, 0, 0,
         {2 * 720 * 576 + 8, 691200 + 8}, {2 * 720 * 576 + 7, 691200 + 9, 829440}, true},
        {"interlaced 720, two lines dropped a frame", 2, 0, 2, 720, 576, 829440, 1, 2, 0,
         {2 * 720 * 574 + 8, 691200 + 8}, {2 * 720 * 576 + 8}, true},
        {"interlaced 480", 2, 0, 1, 480, 480, 552960, 1, 0, 0, {2 * 480 * 576 + 8, 460800 + 8}, {460807}, true},
        {"interlaced 352", 2, 0, 1, 352, 240, 811008, 1, 0, 0, {2 * 704 * 576 + 8, 675840 + 8}, {811016 - 1}, true},
        {"interlaced 176", 2, 0, 2, 176, 144, 811008, 1, 0, 0, {2 * 704 * 576 + 8, 675840 + 8}, {675840}, true},
        {"interlaced 720 with VBI lines", 2, 1, 1, 720, 480, 829440, 1, 0, 720000, {720008}, {691208}, true},
        {"stretch", 3, 0, 1, 320, 240, 153600, 1, 0, 691200, {691208}, {691207, 691209, 153608}, true},
        {"progressive frame, high speed", 1, 0, 1, 640, 480, 614400, 1, 0, 0, {614408}, {614407, 614409}, true},
        {"progressive field, high speed", 1, 0, 1, 320, 240, 153600, 1, 0, 0, {307208}, {153608, 307209}, true},
        {"progressive 625-line field, high speed", 1, 0, 2, 352, 288, 202752, 1, 0, 0, {405512}, {202760}, true},
        // a slow bus accepts anything from a sixteenth of the frame up to the whole
        {"progressive, slow bus", 1, 0, 1, 640, 480, 614400, 0, 0, 0, {614408, 614408 / 16, 100000},
         {614409, 614408 / 16 - 1, 0}, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Device d;
        VIDEO_DEVICE_SETTING &s = d.c->VDC.Setting;
        s.ulVideoOutputConfiguration = k.output;
        s.ulVbiOutputConfiguration = k.vbi_output;
        s.ulVideoStandard = k.standard;
        d.stream(k.width, k.height, k.pixels);
        d.c->bIsHighSpeed = k.high_speed;
        d.c->PalFixFrame = k.pal_fix_frame;
        d.c->ExpectedRawFrameData = k.expected_raw;
        for (ULONG length : k.accepted) {
            BOOLEAN watchdog = TRUE;
            EXPECT_FALSE(Packet_FrameCountFails(d.c.get(), length, &watchdog)) << length;
        }
        for (ULONG length : k.rejected) {
            BOOLEAN watchdog = !k.watchdog;
            EXPECT_TRUE(Packet_FrameCountFails(d.c.get(), length, &watchdog)) << length;
            EXPECT_EQ(watchdog != FALSE, k.watchdog) << length;
        }
    }
}

TEST(PacketByteCounts, TheVbiRowOnlyDropsShortFrames)
{
    Device d;
    VIDEO_DEVICE_SETTING &s = d.c->VDC.Setting;
    s.ulVideoOutputConfiguration = 1;
    d.c->VDC.Decoder.Setting.ulVBI = 1;
    d.stream(640, 480, 614400);
    d.c->strVBI.nVBISliceBytes = 1000;
    const ULONG expected = 614408 + 2 * (1000 - 2 * 640);  // the sliced bytes in place of a line per field
    BOOLEAN watchdog = TRUE;
    EXPECT_TRUE(Packet_FrameCountFails(d.c.get(), expected - 1, &watchdog));
    EXPECT_FALSE(watchdog);
    EXPECT_FALSE(Packet_FrameCountFails(d.c.get(), expected, &watchdog));
    EXPECT_FALSE(Packet_FrameCountFails(d.c.get(), expected + 5000, &watchdog));
}

// Stretch output with the decoder's sliced records in each field (its VBI on,
// "VBI Output Configuration" 0): the records take the place of the field's
// first line, a field ends on a whole word, and a record may begin up to two
// bytes behind the one before.
TEST(PacketByteCounts, TheStretchCheckCountsTheSlicedRecords)
{
    constexpr LONG kLine = 1440;
    struct Case {
        const char *name;
        ULONG standard, vbi, vbi_output;
        USHORT first, last;  // the VBI lines
        ULONG slice_bytes, expected_raw;
        std::vector<LONG> accepted, rejected;  // beside the frame without records
    } const cases[] = {
        // 51 bytes of records, 52 with the word fill, and up to 2 more
        {"525 lines, line 21", 1, 1, 0, 21, 21, 51, 691200,
         {691208 + 2 * (52 - kLine), 691208 + 2 * (54 - kLine)},
         {691208, 691208 + 2 * (52 - kLine) - 2, 691208 + 2 * (51 - kLine), 691208 + 2 * (54 - kLine) + 2}},
        {"625 lines, lines 10 to 21", 2, 1, 0, 10, 21, 612, 829440,
         {829448 + 2 * (612 - kLine), 829448 + 2 * (612 - kLine) + 2, 829448 + 2 * (612 + 24 - kLine)},
         {829448, 829448 + 2 * (612 - kLine) - 2, 829448 + 2 * (612 + 24 - kLine) + 2}},
        // no records: the frame as it is
        {"VBI off", 2, 0, 0, 10, 21, 612, 829440, {829448}, {829448 + 2 * (612 - kLine)}},
        {"raw VBI lines", 1, 1, 2, 15, 21, 7 * 51, 691200 + 2880 * 7, {691208 + 2880 * 7},
         {691208 + 2880 * 7 + 2 * (7 * 51 - kLine)}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Device d;
        VIDEO_DEVICE_SETTING &s = d.c->VDC.Setting;
        s.ulVideoOutputConfiguration = 3;
        s.ulVbiOutputConfiguration = k.vbi_output;
        s.ulVideoStandard = k.standard;
        d.stream(720, k.standard == 1 ? 480 : 576, 829440);
        d.c->VDC.Decoder.Setting.ulVBI = k.vbi;
        d.c->strVBI.nVBIStartLine = k.first;
        d.c->strVBI.nVBIEndLine = k.last;
        d.c->strVBI.nVBISliceBytes = k.slice_bytes;
        d.c->ExpectedRawFrameData = k.expected_raw;
        for (LONG length : k.accepted) {
            BOOLEAN watchdog = TRUE;
            EXPECT_FALSE(Packet_FrameCountFails(d.c.get(), static_cast<ULONG>(length), &watchdog)) << length;
        }
        for (LONG length : k.rejected) {
            BOOLEAN watchdog = FALSE;
            EXPECT_TRUE(Packet_FrameCountFails(d.c.get(), static_cast<ULONG>(length), &watchdog)) << length;
            EXPECT_TRUE(watchdog) << length;
        }
    }
}

// Whole frames through the packet routine: the frame start that ends a frame
// drops it when its count is wrong, and counts it for the watchdog.
TEST(PacketFrames, AMiscountedFrameIsDroppedAndCounted)
{
    struct Case {
        const char *name;
        USHORT decoder;
        ULONG total;
        UCHAR padding;
        ULONG flags;
        ULONG counted;
    } const cases[] = {
        {"right size", 11, 614408, 0, 0, 0},
        {"one byte short", 11, 614406, 0, kDrop, 1},
        {"one byte short, screen padding", 11, 614406, 1, 0, 1},
        {"long", 11, 614412, 0, kDrop, 1},
        {"short, a decoder without the watchdog", 5, 614406, 0, kDrop, 0},
        {"short, decoder 0", 0, 614406, 0, kDrop, 1},
        {"short, decoder 4", 4, 614406, 0, kDrop, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Device d;
        d.c->VDC.Decoder.usDeviceID = k.decoder;
        d.c->bEnableScreenPadding = k.padding;
        d.started();
        Outcome o = d.frame(k.total);
        EXPECT_TRUE(o.complete);
        EXPECT_EQ(o.flags, k.flags);
        EXPECT_EQ(d.c->ulResetCount, k.counted);
    }
}

TEST(PacketFrames, TheFirstFrameStartAfterCaptureStartsEndsNothing)
{
    Device d;
    d.started();
    d.c->ulFrameLength = 12345;  // whatever the last capture left
    Outcome o = d.packet(0xC0, 3072);
    EXPECT_TRUE(o.complete);
    EXPECT_EQ(o.flags, 0u);
    EXPECT_EQ(d.c->ulResetCount, 0u);
}

// A field header shorter than its 8 bytes: nothing of it is taken, and the
// frame it belongs to is dropped, screen padding or not.
TEST(PacketFrames, AFrameWhoseHeaderIsCutShortIsDropped)
{
    for (UCHAR padding : {UCHAR(0), UCHAR(1)}) {
        SCOPED_TRACE(padding ? "screen padding" : "no padding");
        Device d;
        d.c->bEnableScreenPadding = padding;
        d.started();
        d.frame(614408);
        // the next frame begins with a 6-byte frame start
        Outcome start = d.packet(0xC0, 6);
        EXPECT_TRUE(start.complete);
        EXPECT_EQ(start.result, 0u);
        EXPECT_EQ(d.c->ulFrameLength, 0u);
        // its payload arrives whole, and still the frame is dropped
        for (ULONG left = 614400, n; left > 0; left -= n) {
            n = left < 3068 ? left : 3068;
            d.packet(0x01, n + 4);
        }
        Outcome end = d.packet(0xC0, 3072);
        EXPECT_EQ(end.flags, kDrop);
        // and the frame after it is whole again
        d.c->ulResetCount = 0;
        EXPECT_EQ(d.frame(614408).flags, 0u);
    }
}

TEST(PacketFrames, AFrameThatNeverEndsDoesNotWrapItsCount)
{
    Device d;
    d.started();
    d.packet(0xC0, 3072);
    d.c->ulFrameLength = 0xFFFFF000UL;
    for (int i = 0; i < 4; ++i)
        d.packet(0x01, 3072);
    EXPECT_EQ(d.c->ulFrameLength, 0xFFFFFFFFUL);
    EXPECT_EQ(d.packet(0xC0, 3072).flags, kDrop);
}

}  // namespace
