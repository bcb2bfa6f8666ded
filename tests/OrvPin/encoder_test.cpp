// The caption and teletext line encoders against libzvbi: what the encoders
// draw on the recorded frames of the sample tables, libzvbi's raw decoder
// reads back exactly, at the sampling rates and line start of the VBI pin's
// formats, in either field; the tables themselves start blank (the null
// caption, no teletext); the capture driver's rings are read oldest first.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "orvpin_internal.h"
#include "vbi_levels.inc"
#include "zvbi_oracle.h"

namespace {

using pin_test::SlicedLine;
using pin_test::zvbi_caption;
using pin_test::zvbi_decode;

// The VBI information of the synthetic frames' formats.
KS_VBIINFOHEADER info(bool lines525)
{
    KS_VBIINFOHEADER v{};
    v.StartLine = lines525 ? 10 : 7;
    v.EndLine = lines525 ? 21 : 24;
    v.SamplingFrequency = lines525 ? 28636360 : 35468950;
    v.MinLineStartTime = v.MaxLineStartTime = v.ActualLineStartTime = 780;
    v.ActualLineEndTime = 5902;
    v.VideoStandard = lines525 ? 0x207 : 0x100DF0;
    v.SamplesPerLine = v.StrideInBytes = lines525 ? 1536 : 2000;
    v.BufferSize = lines525 ? ORVPIN_VBI_FRAME_BYTES : ORVPIN_WST_FRAME_BYTES;
    return v;
}

// The frame is a copy, so a test can draw on it and leave the tables as they are for the others.
// The frame number is not checked and must lie within the table.
std::vector<UCHAR> table_frame(bool lines525, unsigned frame)
{
    const UCHAR *t = lines525 ? VBIsamples + frame * ORVPIN_VBI_FRAME_BYTES : VBIsamples_WST + frame * ORVPIN_WST_FRAME_BYTES;
    return std::vector<UCHAR>(t, t + (lines525 ? ORVPIN_VBI_FRAME_BYTES : ORVPIN_WST_FRAME_BYTES));
}

std::vector<UCHAR> caption_line(UCHAR a, UCHAR b)
{
    // The line is filled beforehand with 0xEE, well above the high level of 109, so a sample the
    // encoder leaves out stands out in the checks.
    std::vector<UCHAR> line(kCCSamples, 0xEE);
    CC_EncodeWaveform(line.data(), a, b);
    return line;
}

TEST(CaptionWaveform, NullBytesFallToTheLowLevelAfterTheHeadAndStayThere)
{
    const std::vector<UCHAR> line = caption_line(0x00, 0x00);
    EXPECT_EQ(std::memcmp(line.data(), CCsampleWave, kCCHeadSamples), 0);
    EXPECT_EQ(line[kCCHeadSamples - 1], 109);  // the start bit
    // With 16 zero bits after the start bit the level has no reason to rise again, so each sample
    // may only equal or lie below the one before it. From sample 611 on it must rest at the low
    // level, 54.
    for (ULONG s = kCCHeadSamples; s < kCCSamples; ++s) {
        EXPECT_LE(line[s], line[s - 1]) << s;
        if (s >= 611) {
            EXPECT_EQ(line[s], 54) << s;
        }
    }
}

TEST(CaptionWaveform, FullBytesStayHighUntilTheLastDataBitThenFall)
{
    const std::vector<UCHAR> line = caption_line(0xFF, 0xFF);
    // All 16 data bits are ones, so the line holds the start bit's level of 109 without a dip
    // between bits.
    for (ULONG s = kCCHeadSamples; s < 1490; ++s)
        ASSERT_EQ(line[s], 109) << s;
    // The fall begins with sample 1490 and has reached the low level by 1521, so the line ends at
    // rest.
    for (ULONG s = 1490; s < kCCSamples; ++s)
        EXPECT_LT(line[s], 109) << s;
    EXPECT_EQ(line[1521], 54);
    EXPECT_EQ(line[kCCSamples - 1], 54);
}

// ---- libzvbi reads back what was drawn ----

struct CaptionCase {
    UCHAR a, b;
};

class CaptionOracle : public ::testing::TestWithParam<CaptionCase> {};

// The pair is drawn on a recorded frame and not on an empty one, so the decoder must find it among
// the other lines and must find nothing else there.
TEST_P(CaptionOracle, LibzvbiRecoversThePairInEitherField)
{
    const CaptionCase c = GetParam();
    for (unsigned field = 0; field < 2; ++field) {
        // Frame 3 is odd and so a first field, and frame 4 is a second field, which keeps the
        // background in step with the field the decoder is told.
        std::vector<UCHAR> frame = table_frame(true, 3 + field);
        CC_EncodeWaveform(frame.data() + kCCCaptionLine * kCCSamples, c.a, c.b);
        const std::vector<SlicedLine> sliced = zvbi_decode(info(true), field, frame.data());
        ASSERT_EQ(sliced.size(), 1u) << "field " << field;
        // The second field's lines are numbered on from the first's: 21 + 263 = 284.
        EXPECT_EQ(sliced[0].line, field == 0 ? 21u : 284u);
        EXPECT_EQ(sliced[0].data, (std::vector<uint8_t>{c.a, c.b})) << "field " << field;
    }
}

// Some of these pairs break odd parity, such as 0x00 and 0xFF, and must still come back unchanged,
// as the test compares the raw bytes.
INSTANTIATE_TEST_SUITE_P(Pairs, CaptionOracle,
                         ::testing::Values(CaptionCase{0x80, 0x80}, CaptionCase{0xC1, 0x43}, CaptionCase{0x14, 0x2C},
                                           CaptionCase{0x00, 0x00}, CaptionCase{0xFF, 0xFF}, CaptionCase{0x01, 0xFE},
                                           CaptionCase{0xAA, 0x55}));

// Packets of every shape: counting, all set, none set, alternating, a
// running pattern with hamming-coded address bytes in front.
std::array<UCHAR, 42> packet(unsigned kind)
{
    std::array<UCHAR, 42> p{};
    for (unsigned i = 0; i < 42; ++i) {
        switch (kind) {
        // The product runs past a byte and is cut to its low eight bits: i = 36 gives 255 and i =
        // 37 gives 262, stored as 6.
        case 0: p[i] = static_cast<UCHAR>(i * 7 + 3); break;
        case 1: p[i] = 0xFF; break;
        case 2: p[i] = 0x00; break;
        case 3: p[i] = i % 2 ? 0x55 : 0xAA; break;
        // The two leading bytes come out as 0x15 and 0x5E. The rest have the top bit set and are
        // cut to a byte, so i = 7 gives 0x83.
        default: p[i] = i < 2 ? static_cast<UCHAR>(0x15 + i * 0x49) : static_cast<UCHAR>(0x80 | (i * 37)); break;
        }
    }
    return p;
}

class TeletextOracle : public ::testing::TestWithParam<unsigned> {};

// All teletext lines are drawn at once with the same packet, so a line that spills over into its
// neighbour would spoil the decode, and the count shows that none is lost.
TEST_P(TeletextOracle, LibzvbiRecoversThePacketOnEveryLineOfEitherField)
{
    const std::array<UCHAR, 42> p = packet(GetParam());
    for (unsigned field = 0; field < 2; ++field) {
        std::vector<UCHAR> frame = table_frame(false, field == 0 ? 1 : 2);  // odd frames are first fields
        for (ULONG line = 0; line < kWSTTeletextLines; ++line)
            WST_EncodeWaveform(frame.data() + (kWSTFirstTeletextLine + line) * kWSTSamples, field, p.data());
        const std::vector<SlicedLine> sliced = zvbi_decode(info(false), field, frame.data());
        ASSERT_EQ(sliced.size(), kWSTTeletextLines) << "field " << field;
        for (ULONG line = 0; line < kWSTTeletextLines; ++line) {
            // Lines count from 10 in the first field and 313 higher in the second, so the first
            // teletext line of the second field is 323.
            EXPECT_EQ(sliced[line].line, 10 + line + (field == 0 ? 0 : 313));
            EXPECT_EQ(sliced[line].data, std::vector<uint8_t>(p.begin(), p.end())) << "field " << field << " line " << line;
        }
    }
}

// The end of the range is left out, so the kinds are 0 to 4, and 4 takes the default branch of
// packet.
INSTANTIATE_TEST_SUITE_P(Packets, TeletextOracle, ::testing::Range(0u, 5u));

// ---- the tables start blank ----

TEST(SampleTables, CaptionLinesCarryTheNullFillerAndNothingElseDecodes)
{
    const std::vector<UCHAR> filler = caption_line(kCCFiller[0], kCCFiller[1]);
    // The recorded sample wave is itself the filler's whole line, so drawing the filler must give
    // it back to the last sample and not just in the head.
    EXPECT_EQ(std::memcmp(filler.data(), CCsampleWave, kCCSamples), 0);
    // the filler is the null pair with odd parity on both bytes
    EXPECT_EQ(kCCFiller[0], 0x80);
    EXPECT_EQ(kCCFiller[1], 0x80);
    for (unsigned frame = 0; frame < ORVPIN_VBI_FRAMES; ++frame) {
        const std::vector<UCHAR> f = table_frame(true, frame);
        EXPECT_EQ(std::memcmp(f.data() + kCCCaptionLine * kCCSamples, filler.data(), kCCSamples), 0) << frame;
        const std::vector<SlicedLine> sliced = zvbi_decode(info(true), frame % 2 ? 0 : 1, f.data());
        // Just one line is decoded, the caption, so no other line of a recorded frame can pass for
        // data.
        ASSERT_EQ(sliced.size(), 1u) << frame;
        EXPECT_EQ(sliced[0].data, (std::vector<uint8_t>{0x80, 0x80})) << frame;
    }
}

TEST(SampleTables, TeletextLinesAreTheBlankLineOfTheFrameFieldAndDecodeToNothing)
{
    for (unsigned frame = 0; frame < ORVPIN_WST_FRAMES; ++frame) {
        // Odd table frames are first fields, so frame 0 is compared with the blank line of field
        // 1.
        const unsigned field = frame % 2 ? 0 : 1;
        const std::vector<UCHAR> f = table_frame(false, frame);
        for (ULONG line = 0; line < kWSTTeletextLines; ++line)
            EXPECT_EQ(std::memcmp(f.data() + (kWSTFirstTeletextLine + line) * kWSTSamples,
                                  WSTsampleWave + field * 2 * kWSTSamples, kWSTSamples),
                      0)
                << "frame " << frame << " line " << line;
        EXPECT_TRUE(zvbi_decode(info(false), field, f.data()).empty()) << frame;
    }
    // recorded frames, not one frame ten times over
    EXPECT_NE(table_frame(false, 0), table_frame(false, 2));
    // Frames 0 and 2 belong to the same field, so a difference between them is not just that
    // between the two fields.
    EXPECT_NE(table_frame(true, 0), table_frame(true, 2));
}

// ---- the capture driver's rings ----

TEST(Rings, CaptionPairsAreReadOldestFirstOneAtATimeAcrossTheRingsEnd)
{
    // Equal start and end positions mean an empty ring, so the zeroed structure has nothing to
    // read.
    STRUCT_VBI v{};
    UCHAR pair[2];
    EXPECT_FALSE(VBI_TakeCaption(&v, 0, pair));
    // the writer is 60 bytes on: 30 pairs, then 3 more across the end
    v.nVBI_CC_Start[1] = v.nVBI_CC_End[1] = 60;
    for (UCHAR k = 0; k < 3; ++k) {
        const int at = v.nVBI_CC_End[1];
        v.bVBI_CC[1][at] = static_cast<UCHAR>(0x10 + k);
        v.bVBI_CC[1][at + 1] = static_cast<UCHAR>(0x20 + k);
        // Positions count bytes and wrap at 64: the three pairs go in at 60, 62 and 0, and the
        // writer stops at 2.
        v.nVBI_CC_End[1] = (at + 2) % 64;
    }
    for (UCHAR k = 0; k < 3; ++k) {
        ASSERT_TRUE(VBI_TakeCaption(&v, 1, pair)) << int(k);
        EXPECT_EQ(pair[0], 0x10 + k);
        EXPECT_EQ(pair[1], 0x20 + k);
    }
    EXPECT_FALSE(VBI_TakeCaption(&v, 1, pair));
    // The reader has followed the writer round the end, from 60 by way of 62 and 0 to 2, where the
    // two meet and the ring is empty.
    EXPECT_EQ(v.nVBI_CC_Start[1], 2);
    EXPECT_FALSE(VBI_TakeCaption(&v, 0, pair));  // the other field's ring is its own
    // There are rings for fields 0 and 1 only, and a field number of 2 is refused.
    EXPECT_FALSE(VBI_TakeCaption(&v, 2, pair));
}

TEST(Rings, TeletextPacketsAreReadOldestFirstPerFieldAndLine)
{
    STRUCT_VBI v{};
    UCHAR p[42];
    for (UCHAR k = 0; k < 3; ++k) {
        const int slot = v.nVBI_PAL_PageEnd[0][7];
        std::memset(v.bVBI_PAL[0][7][slot], 0x30 + k, 42);
        // Each line's ring has four slots, of which three can be in use: a fourth packet would
        // bring the end back to the start, and that reads as empty.
        v.nVBI_PAL_PageEnd[0][7] = (slot + 1) % 4;
    }
    for (UCHAR k = 0; k < 3; ++k) {
        ASSERT_TRUE(VBI_TakeTeletext(&v, 0, 7, p));
        // Checking the first and the last byte shows that the whole 42-byte packet was copied.
        EXPECT_EQ(p[0], 0x30 + k);
        EXPECT_EQ(p[41], 0x30 + k);
    }
    EXPECT_FALSE(VBI_TakeTeletext(&v, 0, 7, p));
    EXPECT_FALSE(VBI_TakeTeletext(&v, 1, 7, p));
    EXPECT_FALSE(VBI_TakeTeletext(&v, 0, 12, p));
    // skipping leaves nothing unread and moves only the reader's positions
    v.nVBI_PAL_PageEnd[1][3] = 2;
    v.nVBI_CC_End[0] = 6;
    VBI_SkipRings(&v);
    // The reader is moved up to the writer, from 0 to 2 here and from 0 to 6 for the captions, and
    // the writer's positions stay as the capture driver left them.
    EXPECT_EQ(v.nVBI_PAL_PageStart[1][3], 2);
    EXPECT_EQ(v.nVBI_PAL_PageEnd[1][3], 2);
    EXPECT_EQ(v.nVBI_CC_Start[0], 6);
    EXPECT_EQ(v.nVBI_CC_End[0], 6);
    EXPECT_FALSE(VBI_TakeCaption(&v, 0, p));
}

}  // namespace
