// The VBI rings and the raw frame size, called directly on a device context
// the test sets up: the closed-caption stores, the ring the read-out serves
// when nobody reads it, the teletext slots, and the frame size VBI adds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frontend/decoder.h"
#include "orvmini_core.h"

namespace {

struct Device {
    std::unique_ptr<DUROVUZO_DEVICE_CONTEXT> c{new DUROVUZO_DEVICE_CONTEXT{}};
    STRUCT_VBI &v() { return c->strVBI; }
};

TEST(VbiRings, CaptionPairsOfTheFirstFieldAlsoGoToTheReadOutRing)
{
    Device d;
    const UCHAR a[2] = {0x11, 0x22}, b[2] = {0x33, 0x44}, x[2] = {0x55, 0x66};
    VBI_StoreCCBytePair(&d.v(), a, 0);
    VBI_StoreCCBytePair(&d.v(), b, 1);
    VBI_StoreCCBytePair(&d.v(), x, 2);  // no such field
    VBI_StoreCCBytePair(nullptr, a, 0);
    VBI_StoreCCBytePair(&d.v(), nullptr, 0);
    EXPECT_EQ(d.v().nVBI_CC_End[0], 2);
    EXPECT_EQ(d.v().nVBI_CC_End[1], 2);
    EXPECT_EQ(d.v().bVBI_CC[1][0], 0x33);
    EXPECT_EQ(d.v().nVBI_End, 2);
    UCHAR out[8] = {};
    EXPECT_EQ(VBI_ReadCCBytes(d.c.get(), out, sizeof out), 2u);
    EXPECT_EQ(out[0], 0x11);
    EXPECT_EQ(out[1], 0x22);
    EXPECT_EQ(VBI_ReadCCBytes(d.c.get(), nullptr, 8), 0u);
    EXPECT_EQ(VBI_ReadCCBytes(nullptr, out, 8), 0u);
}

TEST(VbiRings, TheFieldRingsWrapAtSixtyFourBytes)
{
    Device d;
    for (int i = 0; i < 33; ++i) {
        const UCHAR pair[2] = {static_cast<UCHAR>(i), static_cast<UCHAR>(i + 100)};
        VBI_StoreCCBytePair(&d.v(), pair, 1);
    }
    EXPECT_EQ(d.v().nVBI_CC_End[1], 2);
    EXPECT_EQ(d.v().bVBI_CC[1][0], 32);  // the 33rd pair over the first
    EXPECT_EQ(d.v().bVBI_CC[1][1], 132);
    EXPECT_EQ(d.v().bVBI_CC[1][62], 31);
}

TEST(VbiRings, AFullReadOutRingKeepsWhatItHoldsAndDropsNewPairs)
{
    Device d;
    for (int i = 0; i < 600; ++i) {
        const UCHAR pair[2] = {static_cast<UCHAR>(i), static_cast<UCHAR>(i >> 8)};
        VBI_StoreCCBytePair(&d.v(), pair, 0);
    }
    // 511 pairs fit (a full ring would look empty); the rest are dropped
    std::vector<UCHAR> out(2048);
    ASSERT_EQ(VBI_ReadCCBytes(d.c.get(), out.data(), 2048), 1022u);
    for (int i = 0; i < 511; ++i) {
        EXPECT_EQ(out[2 * i], static_cast<UCHAR>(i)) << i;
        EXPECT_EQ(out[2 * i + 1], static_cast<UCHAR>(i >> 8)) << i;
    }
    // an odd read leaves the reader inside a pair; the writer does not overwrite it
    d.v().nVBI_Start = d.v().nVBI_End = 0;
    for (int i = 0; i < 511; ++i) {
        const UCHAR pair[2] = {1, 2};
        VBI_StoreCCBytePair(&d.v(), pair, 0);
    }
    ASSERT_EQ(VBI_ReadCCBytes(d.c.get(), out.data(), 3), 3u);
    const UCHAR more[2] = {7, 8}, last[2] = {9, 10};
    VBI_StoreCCBytePair(&d.v(), more, 0);  // bytes 1022 and 1023
    VBI_StoreCCBytePair(&d.v(), last, 0);  // bytes 0 and 1, behind the reader
    VBI_StoreCCBytePair(&d.v(), more, 0);  // would cover byte 3, still unread: dropped
    EXPECT_EQ(d.v().nVBI_End, 2);
    ASSERT_EQ(VBI_ReadCCBytes(d.c.get(), out.data(), 2048), 1023u);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(std::vector<UCHAR>(out.begin() + 1019, out.begin() + 1023), (std::vector<UCHAR>{7, 8, 9, 10}));
}

struct TeletextCase {
    const char *name;
    ULONG field, line, count;
    bool kept;
    ULONG copied;  // bytes from the data; zeros follow up to 42
};

TEST(VbiRings, TeletextLinesFillTheirSlotToFortyTwoBytes)
{
    const TeletextCase cases[] = {
        {"a whole line", 0, 10, 42, true, 42},
        {"thirty bytes", 1, 21, 30, true, 30},
        {"more than a line", 0, 15, 50, true, 42},
        {"no bytes", 1, 12, 0, true, 0},
        {"line 22", 0, 22, 42, false, 0},
        {"line 9", 0, 9, 42, false, 0},
        {"field 2", 2, 10, 42, false, 0},
    };
    std::vector<UCHAR> data(64);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<UCHAR>(0x80 + i);
    for (const TeletextCase &c : cases) {
        SCOPED_TRACE(c.name);
        Device d;
        std::memset(d.v().bVBI_PAL, 0xEE, sizeof d.v().bVBI_PAL);
        VBI_StoreTeletextLine(&d.v(), data.data(), c.count, c.field, c.line);
        int written = 0;
        for (int f = 0; f < 2; ++f)
            for (int l = 0; l < 12; ++l)
                written += d.v().nVBI_PAL_PageEnd[f][l];
        EXPECT_EQ(written, c.kept ? 1 : 0);
        if (!c.kept)
            continue;
        const UCHAR *slot = d.v().bVBI_PAL[c.field][c.line - 10][0];
        for (ULONG i = 0; i < 42; ++i) {
            EXPECT_EQ(slot[i], i < c.copied ? data[i] : 0) << "byte " << i;
        }
        EXPECT_EQ(slot[42], 0xEE);  // the slot's last two bytes are not used
        EXPECT_EQ(slot[43], 0xEE);
        EXPECT_EQ(d.v().bVBI_PAL[c.field][c.line - 10][1][0], 0xEE);
    }
}

TEST(VbiRings, TeletextSlotsAreARingOfFour)
{
    Device d;
    UCHAR line[42] = {};
    for (int i = 0; i < 6; ++i) {
        line[0] = static_cast<UCHAR>(i);
        VBI_StoreTeletextLine(&d.v(), line, 42, 1, 20);
    }
    EXPECT_EQ(d.v().nVBI_PAL_PageEnd[1][10], 2);
    EXPECT_EQ(d.v().bVBI_PAL[1][10][0][0], 4);
    EXPECT_EQ(d.v().bVBI_PAL[1][10][1][0], 5);
    EXPECT_EQ(d.v().bVBI_PAL[1][10][2][0], 2);
}

struct FrameSizeCase {
    ULONG vbi_output, video_output, standard;
    SHORT pal_fix;
    ULONG vbi_on;
    USHORT start, end;
    ULONG expected;  // 7 when left as it was
};

TEST(VbiRings, TheRawFrameSizeWithVbiLines)
{
    const FrameSizeCase cases[] = {
        {0, 2, 1, 0, 1, 15, 21, 7},                   // neither VBI lines nor stretch: untouched
        {0, 3, 1, 0, 1, 15, 21, 691200},              // stretch without VBI lines
        {0, 3, 2, 2, 0, 6, 22, 829440 - 2880},        // 625 lines, PAL fix
        {2, 2, 4, 0, 1, 15, 21, 691200 + 2880 * 7},   // 525 lines with seven VBI lines a field
        {1, 2, 5, 0, 1, 6, 22, 829440 + 2880 * 17},
        {1, 2, 6, 0, 0, 15, 21, 691200},              // VBI off adds nothing
        {1, 2, 1, 0, 1, 22, 21, 691200},              // an empty line window adds nothing
    };
    for (const FrameSizeCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.vbi_output) + " " + std::to_string(c.video_output) + " " +
                     std::to_string(c.standard));
        Device d;
        d.c->VDC.Setting.ulVbiOutputConfiguration = c.vbi_output;
        d.c->VDC.Setting.ulVideoOutputConfiguration = c.video_output;
        d.c->VDC.Setting.ulVideoStandard = c.standard;
        d.c->PalFixFrame = c.pal_fix;
        d.c->VDC.Decoder.Setting.ulVBI = c.vbi_on;
        d.v().nVBIStartLine = c.start;
        d.v().nVBIEndLine = c.end;
        d.c->ExpectedRawFrameData = 7;
        VBI_SetFrameSize(d.c.get());
        EXPECT_EQ(d.c->ExpectedRawFrameData, c.expected);
    }
}

}  // namespace
