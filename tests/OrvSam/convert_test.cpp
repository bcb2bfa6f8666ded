// The SCALER_ conversions: colour values, planar layouts, doubling, stepping
// and the refusal of sizes that cannot be written.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "orvsam.h"
#include "sam_models.h"

using orvtest::GuardedBuffer;
using samtest::Bgr;

namespace {

// Exchanges the two bytes of each pair, so U Y0 V Y1 becomes Y0 U Y1 V and the pixels stay the
// same. Testing i + 1 against the size keeps an empty vector out of the loop and leaves a lone
// last byte at 0 in the result.
std::vector<UCHAR> to_yuy2(const std::vector<UCHAR> &uyvy)
{
    std::vector<UCHAR> out(uyvy.size());
    for (size_t i = 0; i + 1 < uyvy.size(); i += 2) {
        out[i] = uyvy[i + 1];
        out[i + 1] = uyvy[i];
    }
    return out;
}

// One UYVY macro-pixel repeated over a line of `width` pixels.
std::vector<UCHAR> uniform_uyvy(UCHAR y, UCHAR u, UCHAR v, LONG width)
{
    // Two bytes a pixel. The width should be even: the loop fills width / 2 macro-pixels of four
    // bytes, so an odd width would leave the last two bytes at 0.
    std::vector<UCHAR> line(2 * width);
    for (LONG i = 0; i < width / 2; ++i) {
        line[4 * i] = u;
        line[4 * i + 1] = y;
        line[4 * i + 2] = v;
        line[4 * i + 3] = y;
    }
    return line;
}

// Four pixels make one whole group, the least the RGB routines convert (the refusal table has
// width 3 writing nothing), hence 8 source bytes and 12 output bytes. All four pixels are alike,
// so the first stands for the line. The bytes lie in memory as blue, green, red.
Bgr first_pixel_rgb24(UCHAR y, UCHAR u, UCHAR v)
{
    const auto src = uniform_uyvy(y, u, v, 4);
    UCHAR out[12];
    SCALER_UYVYtoRGBMMX(src.data(), 8, out, 12, 4, 1, 24);
    return {out[0], out[1], out[2]};
}

// ---- colour values ------------------------------------------------------------

struct ColourCase {
    UCHAR y, cb, cr;
    // Red first, the reverse of the order in memory. The test compares by field name, so the two
    // orders cannot be mixed up.
    UCHAR r, g, b;
};

// GoogleTest finds this by argument-dependent lookup and prints the parameter with it. The int
// casts are needed because a UCHAR would be streamed as a character instead of a number.
void PrintTo(const ColourCase &c, std::ostream *os)
{
    *os << "Y=" << int(c.y) << " Cb=" << int(c.cb) << " Cr=" << int(c.cr);
}

class ColourValues : public ::testing::TestWithParam<ColourCase> {};

// The literals and the model are separate expectations for the same pixel. The literals also pin
// the model, which other tests use as the only expectation for random pixels and for the full
// colour range.
TEST_P(ColourValues, KnownColoursGiveTheirRgbAndTheModels)
{
    const ColourCase c = GetParam();
    const Bgr got = first_pixel_rgb24(c.y, c.cb, c.cr);
    EXPECT_EQ(got.r, c.r);
    EXPECT_EQ(got.g, c.g);
    EXPECT_EQ(got.b, c.b);
    EXPECT_EQ(got, samtest::model_bgr(c.y, c.cb, c.cr));
}

// Neutral chroma (128, 128) gives greys: luma 16 becomes 0, 128 becomes 132 and 235 becomes 252.
// The case 81, 90, 240 is full red, with red at 255 and the other channels at 0.
INSTANTIATE_TEST_SUITE_P(
    Examples, ColourValues,
    ::testing::Values(ColourCase{128, 128, 128, 132, 132, 132}, ColourCase{16, 128, 128, 0, 0, 0},
                      ColourCase{235, 128, 128, 252, 252, 252}, ColourCase{81, 90, 240, 255, 0, 0},
                      ColourCase{255, 255, 255, 255, 100, 255},
                      // Dark pixels with a low Cb: the blue sum is below the bias and
                      // gives 0 (a byte-wrapped sum would give 255).
                      ColourCase{0, 0, 128, 0, 32, 0}, ColourCase{0, 1, 128, 0, 28, 0},
                      ColourCase{4, 0, 128, 0, 40, 0}, ColourCase{0, 0, 0, 0, 136, 0}));

TEST(Colour, DarkLowCbNeverWrapsToBrightBlue)
{
    // 4096 pairs, with Cr held at 128 because it has no part in blue: the Cr term table holds zero
    // in the blue lanes.
    for (int y = 0; y < 64; ++y)
        for (int cb = 0; cb < 64; ++cb)
            EXPECT_EQ(first_pixel_rgb24(UCHAR(y), UCHAR(cb), 128).b, 0) << "Y=" << y << " Cb=" << cb;
}

TEST(Colour, DepthsPackTheSamePixel)
{
    // Saturated red, so the three channels are not all equal and a swapped channel order would
    // show.
    const auto src = uniform_uyvy(81, 90, 240, 4);
    // Four pixels at 3, 4 and 2 bytes each, which are also the destination pitches passed below.
    UCHAR rgb24[12], rgb32[16], rgb16[8];
    SCALER_UYVYtoRGBMMX(src.data(), 8, rgb24, 12, 4, 1, 24);
    SCALER_UYVYtoRGBMMX(src.data(), 8, rgb32, 16, 4, 1, 32);
    SCALER_UYVYtoRGBMMX(src.data(), 8, rgb16, 8, 4, 1, 16);
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(rgb32[4 * p], rgb24[3 * p]);
        EXPECT_EQ(rgb32[4 * p + 1], rgb24[3 * p + 1]);
        EXPECT_EQ(rgb32[4 * p + 2], rgb24[3 * p + 2]);
        // The fourth byte of a 32-bit pixel has to be written as 0, not skipped.
        EXPECT_EQ(rgb32[4 * p + 3], 0);
        // The 16-bit pixel is a little-endian word with blue in bits 0-4, green in 5-9, red in
        // 10-14 and bit 15 clear. Each channel keeps its top five bits: red 255 gives 255 >> 3 =
        // 31, so the word is 31 << 10 = 0x7C00, stored as 00 7C.
        const unsigned w = rgb16[2 * p] | rgb16[2 * p + 1] << 8;
        EXPECT_EQ(w & 31u, rgb24[3 * p] >> 3u);
        EXPECT_EQ((w >> 5) & 31u, rgb24[3 * p + 1] >> 3u);
        EXPECT_EQ((w >> 10) & 31u, rgb24[3 * p + 2] >> 3u);
        EXPECT_EQ(w >> 15, 0u);
    }
}

// ---- doubling ----------------------------------------------------------------------

struct DoubleCase {
    const char *name;
    // Arguments are source, source pitch, destination, destination pitch, width and height. The
    // width counts source pixels, so a line of width w writes 4 * w bytes.
    void (*routine)(const UCHAR *, LONG, UCHAR *, LONG, LONG, LONG);
    std::vector<UCHAR> src;  // one macro-pixel
    std::vector<UCHAR> want; // two macro-pixels
};

void PrintTo(const DoubleCase &c, std::ostream *os)
{
    *os << c.name;
}

class Doubling : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(Doubling, OneMacroPixelBecomesTwo)
{
    const DoubleCase &c = GetParam();
    // Exactly the eight bytes that two pixels grow into, so a routine that writes a whole vector
    // for this short line runs out of the buffer.
    GuardedBuffer dst(8);
    // Source pitch 4 and destination pitch 8 are the tightest that a line of two pixels allows.
    c.routine(c.src.data(), 4, dst.data(), 8, 2, 1);
    EXPECT_EQ(std::vector<UCHAR>(dst.data(), dst.data() + 8), c.want);
    EXPECT_TRUE(dst.canary_intact());
}

// In UYVY the source 1 2 3 4 is U=1, Y0=2, V=3, Y1=4. Copying repeats each luma and the chroma
// pair, giving lumas 2 2 4 4; the Swap forms do the same and also change the byte order. The
// Quarter cases fill the two inner lumas with near - near/4 + far/4, each quarter truncated: 100
// and 200 give 100 - 25 + 50 = 125 and 200 - 50 + 25 = 175, while 255 and 0 give 255 - 63 = 192
// and 63. Truncating both quarters alike keeps 255 beside 255 at 255.
INSTANTIATE_TEST_SUITE_P(
    Table, Doubling,
    ::testing::Values(
        DoubleCase{"UyvyCopy", SCALER_UYVY_Copy_X2, {1, 2, 3, 4}, {1, 2, 3, 2, 1, 4, 3, 4}},
        DoubleCase{"Yuy2Copy", SCALER_YUY2_Copy_X2, {2, 1, 4, 3}, {2, 1, 2, 3, 4, 1, 4, 3}},
        DoubleCase{"UyvySwap", SCALER_UYVY_Swap_X2, {1, 2, 3, 4}, {2, 1, 2, 3, 4, 1, 4, 3}},
        DoubleCase{"Yuy2Swap", SCALER_YUY2_Swap_X2, {2, 1, 4, 3}, {1, 2, 3, 2, 1, 4, 3, 4}},
        DoubleCase{"Quarter100to200", SCALER_UYVY_Copy_X2Q, {9, 100, 7, 200},
                   {9, 100, 7, 125, 9, 175, 7, 200}},
        DoubleCase{"Quarter255to0", SCALER_UYVY_Copy_X2Q, {9, 255, 7, 0},
                   {9, 255, 7, 192, 9, 63, 7, 0}},
        DoubleCase{"QuarterNeverOverflows", SCALER_UYVY_Copy_X2Q, {0, 255, 0, 255},
                   {0, 255, 0, 255, 0, 255, 0, 255}}),
    [](const auto &c) { return std::string(c.param.name); });

// ---- copies -----------------------------------------------------------------------

TEST(Copy, OddWidthMovesExactlyTwoBytesAPixel)
{
    // Three lines of seven pixels, 14 bytes each, with both pitches equal to the line. The lines
    // touch, so one memcmp covers the whole picture, and rounding the width down to 6 or up to 8
    // would show as missing or misplaced bytes.
    const auto src = samtest::random_bytes(2 * 7 * 3, 5);
    GuardedBuffer dst(2 * 7 * 3);
    SCALER_UYVY_YUY2_Copy(src.data(), 14, dst.data(), 14, 7, 3);
    EXPECT_EQ(0, std::memcmp(src.data(), dst.data(), src.size()));
    EXPECT_TRUE(dst.canary_intact());
}

TEST(Swap, WidthRoundsDownToFourPixels)
{
    // Eleven pixels round down to eight: bytes 0-15 are swapped and bytes 16-21 belong to the
    // three pixels left over.
    const auto src = samtest::random_bytes(2 * 11, 6);
    GuardedBuffer dst(2 * 11, 0, 0x77);
    SCALER_UYVY_YUY2_Swap(src.data(), 22, dst.data(), 22, 11, 1);
    for (int i = 0; i < 16; i += 2) {
        EXPECT_EQ(dst[i], src[i + 1]);
        EXPECT_EQ(dst[i + 1], src[i]);
    }
    // The leftover pixels keep the fill value; they are neither swapped nor copied.
    for (int i = 16; i < 22; ++i)
        EXPECT_EQ(dst[i], 0x77) << i;
}

// ---- planar ------------------------------------------------------------------------

TEST(I420, PairsOfLinesWithTruncatedChromaMeans)
{
    // 4 x 2: line 1 and line 2 with chroma 10/11 and 21/40.
    const std::vector<UCHAR> src = {10, 1, 21, 2, 10, 3, 21, 4,  // line 1
                                    11, 5, 40, 6, 12, 7, 41, 8}; // line 2
    // Eight luma bytes, then two U bytes at offset 8 and two V bytes at offset 10.
    GuardedBuffer dst(4 * 2 + 2 + 2);
    // The source pitch (8) leads from the first line of a pair to its second, and the step (16)
    // leads from one pair to the next. After the destination come its luma pitch, the width, the
    // height and the offsets of the Y, U and V planes.
    SCALER_UYVYtoI420(src.data(), 8, 16, dst.data(), 4, 4, 2, 0, 8, 10);
    // Each chroma byte is the mean of the two lines, rounded down. U is (10 + 11) / 2 = 10 and (10
    // + 12) / 2 = 11; V is (21 + 40) / 2 = 30 and (21 + 41) / 2 = 31.
    const std::vector<UCHAR> want = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 30, 31};
    EXPECT_EQ(std::vector<UCHAR>(dst.data(), dst.data() + 12), want);
}

TEST(I420, OddLastLineIsIgnored)
{
    // Five lines hold two whole pairs, so four luma lines and two rows of each chroma plane are
    // expected.
    const LONG w = 8, h = 5;
    const auto src = samtest::random_bytes(2 * w * h, 7);
    // Room for a sixth luma line and a third chroma row, 48 + 24 = 72 bytes. Output for a
    // rounded-up third pair would therefore land inside the buffer, where the checks below can see
    // it and say what was written.
    GuardedBuffer dst(w * 6 + 2 * (w / 2) * 3, 0, 0x33);
    SCALER_UYVYtoI420(src.data(), 2 * w, 4 * w, dst.data(), w, w, h, 0, w * 6,
                      w * 6 + (w / 2) * 3);
    // Source and destination lines are both contiguous, so luma i sits at source byte 2 * i + 1
    // across line ends.
    for (LONG i = 0; i < 4 * w; ++i)
        EXPECT_EQ(dst[i], src[2 * i + 1]);
    for (LONG i = 4 * w; i < 6 * w; ++i)
        EXPECT_EQ(dst[i], 0x33) << "fifth line written at " << i;
    // The U plane starts at byte 48 with rows of four bytes, so its third row would be bytes
    // 56-59.
    for (LONG i = 6 * w + 2 * (w / 2); i < 6 * w + 3 * (w / 2); ++i)
        EXPECT_EQ(dst[i], 0x33) << "third U row written at " << i;
}

TEST(I420, FieldPairingTakesTheSecondLineFromSrcPitch)
{
    // Field 1 lines at 0 and step, field 2 lines at pitch and pitch + step.
    const LONG w = 4, step = 2 * w, pitch = 100;
    // Field 1 fills bytes 0-15 and field 2 fills bytes 100-115. The zeros between them would reach
    // the output if the second line of a pair were taken from the wrong place.
    std::vector<UCHAR> src(pitch + 2 * step, 0);
    for (int l = 0; l < 2; ++l)
        for (int i = 0; i < w; ++i) {
            // Only luma bytes are set, at odd positions. The tens digit tells the lines apart: 10
            // and 20 in field 1, 50 and 60 in field 2.
            src[l * step + 2 * i + 1] = UCHAR(10 + l * 10 + i);         // field 1
            src[pitch + l * step + 2 * i + 1] = UCHAR(50 + l * 10 + i); // field 2
        }
    GuardedBuffer dst(w * 4 + 2 * 2 * 2);
    SCALER_UYVYtoI420(src.data(), pitch, step, dst.data(), w, w, 4, 0, 16, 20);
    // The fields come out interleaved: first line of field 1, first line of field 2, then the
    // second line of each.
    const std::vector<UCHAR> luma = {10, 11, 12, 13, 50, 51, 52, 53,
                                     20, 21, 22, 23, 60, 61, 62, 63};
    EXPECT_EQ(std::vector<UCHAR>(dst.data(), dst.data() + 16), luma);
}

TEST(I420, DoubledWidthRepeatsEverySample)
{
    // Two lines of one macro-pixel each; width counts source pixels and
    // dstWidth is the doubled luma pitch.
    const std::vector<UCHAR> src = {10, 1, 20, 2, 30, 3, 40, 4};
    // Each chroma plane gets four bytes of room though only two are written, so the 0x66 left
    // behind shows where the writing stops.
    GuardedBuffer dst(8 + 4 + 4, 0, 0x66);
    SCALER_UYVYtoI420_X2(src.data(), 4, 8, dst.data(), 4, 2, 2, 0, 8, 12);
    // Lumas 1 2 and 3 4 are doubled along the line, not downwards. U is (10 + 30) / 2 = 20 and V
    // is (20 + 40) / 2 = 30, each written twice.
    const std::vector<UCHAR> want = {1, 1, 2, 2, 3, 3, 4, 4, 20, 20, 0x66, 0x66, 30, 30, 0x66, 0x66};
    EXPECT_EQ(std::vector<UCHAR>(dst.data(), dst.data() + 16), want);
}

TEST(Planar, I411AndYV16Layouts)
{
    const std::vector<UCHAR> src = {10, 1, 20, 2, 13, 3, 25, 4}; // 4 pixels, 1 line
    GuardedBuffer i411(4 + 1 + 1);
    // One U and one V serve four pixels, averaged along the line and rounded down: (10 + 13) / 2 =
    // 11 and (20 + 25) / 2 = 22.
    SCALER_UYVYtoI411(src.data(), 8, i411.data(), 4, 4, 1, 0, 4, 5);
    EXPECT_EQ(std::vector<UCHAR>(i411.data(), i411.data() + 6),
              (std::vector<UCHAR>{1, 2, 3, 4, 11, 22}));
    GuardedBuffer yv16(4 + 2 + 2);
    // The U offset comes before the V offset in the arguments. Here U is placed at 6 and V at 4,
    // so V 20 25 precedes U 10 13 in memory, and no chroma is averaged.
    SCALER_UYVYtoYV16(src.data(), 8, yv16.data(), 4, 4, 1, 0, 6, 4);
    EXPECT_EQ(std::vector<UCHAR>(yv16.data(), yv16.data() + 8),
              (std::vector<UCHAR>{1, 2, 3, 4, 20, 25, 10, 13}));
}

// The same pixels as UYVY and as YUY2 give the same output from the two
// routines of a pair.
TEST(Pairs, UyvyAndYuy2FormsAgree)
{
    // The width is a multiple of four and the height is even, so no routine here leaves pixels
    // over.
    const LONG w = 48, h = 6;
    const auto uyvy = samtest::random_bytes(2 * w * h, 9);
    const auto yuy2 = to_yuy2(uyvy);
    // 288 luma bytes and two chroma planes of 72 make 432. The V offset w * h * 5 / 4 = 360 is
    // where the U plane ends.
    const size_t i420 = w * h * 3 / 2;
    std::vector<UCHAR> a(i420), b(i420);
    SCALER_UYVYtoI420(uyvy.data(), 2 * w, 4 * w, a.data(), w, w, h, 0, w * h, w * h * 5 / 4);
    SCALER_YUY2toI420(yuy2.data(), 2 * w, 4 * w, b.data(), w, w, h, 0, w * h, w * h * 5 / 4);
    EXPECT_EQ(a, b);
    // Sized for YV16, the larger of the two layouts that share these buffers: 288 + 144 + 144 =
    // 576. The I411 output fills 432 bytes and the rest stays 0 in both, so whole vectors can be
    // compared.
    std::vector<UCHAR> c(2 * w * h), d(2 * w * h);
    SCALER_UYVYtoI411(uyvy.data(), 2 * w, c.data(), w, w, h, 0, w * h, w * h * 5 / 4);
    SCALER_YUY2toI411(yuy2.data(), 2 * w, d.data(), w, w, h, 0, w * h, w * h * 5 / 4);
    EXPECT_EQ(c, d);
    SCALER_UYVYtoYV16(uyvy.data(), 2 * w, c.data(), w, w, h, 0, w * h, w * h * 3 / 2);
    SCALER_YUY2toYV16(yuy2.data(), 2 * w, d.data(), w, w, h, 0, w * h, w * h * 3 / 2);
    EXPECT_EQ(c, d);
    for (LONG bits : {16, 24, 32}) {
        // Sized for 32 bits. At the lower depths the unused tail stays 0 on both sides and
        // compares equal.
        std::vector<UCHAR> e(4 * w * h), f(4 * w * h);
        SCALER_UYVYtoRGBMMX(uyvy.data(), 2 * w, e.data(), w * bits / 8, w, h, bits);
        SCALER_YUY2toRGBMMX(yuy2.data(), 2 * w, f.data(), w * bits / 8, w, h, bits);
        EXPECT_EQ(e, f) << bits;
    }
}

// ---- RGB stepping --------------------------------------------------------------------

TEST(Rgb, WidthOf722ConvertsWholeGroupsOnly)
{
    // 722 is two more than a multiple of four, so 720 pixels are converted and the last two of
    // each line are left.
    const LONG w = 722, h = 2;
    const auto src = samtest::random_bytes(2 * w * h, 10);
    GuardedBuffer dst(3 * w * h, 0, 0x44);
    SCALER_UYVYtoRGBMMX(src.data(), 2 * w, dst.data(), 3 * w, w, h, 24);
    for (LONG line = 0; line < h; ++line) {
        const UCHAR *row = dst.data() + 3 * w * line;
        for (LONG x = 0; x < 720; ++x) {
            // Two pixels share a macro-pixel. Pixel 5 uses the one at byte 8 of the line, with its
            // luma at mp[3] and its chroma at mp[0] and mp[2].
            const UCHAR *mp = src.data() + 2 * w * line + 4 * (x / 2);
            ASSERT_EQ((Bgr{row[3 * x], row[3 * x + 1], row[3 * x + 2]}),
                      samtest::model_bgr(mp[1 + 2 * (x % 2)], mp[0], mp[2]));
        }
        // The six bytes of the last two pixels keep the fill on both lines, so the second line
        // must start at the full pitch of 2166 and not right after the converted pixels.
        for (LONG i = 3 * 720; i < 3 * w; ++i)
            EXPECT_EQ(row[i], 0x44);
    }
}

TEST(Rgb, NegativePitchWritesBottomUp)
{
    const LONG w = 16, h = 5;
    const auto src = samtest::random_bytes(2 * w * h, 11);
    std::vector<UCHAR> top_down(3 * w * h);
    SCALER_UYVYtoRGBMMX(src.data(), 2 * w, top_down.data(), 3 * w, w, h, 24);
    GuardedBuffer dst(3 * w * h);
    // With a negative pitch the destination points at the start of the last row, byte 192 here,
    // and each line goes 48 bytes lower. The first source line ends up last in memory and the
    // fifth at byte 0.
    SCALER_UYVYtoRGBMMX(src.data(), 2 * w, dst.data() + 3 * w * (h - 1), -3 * w, w, h, 24);
    for (LONG line = 0; line < h; ++line)
        EXPECT_EQ(0, std::memcmp(dst.data() + 3 * w * (h - 1 - line),
                                 top_down.data() + 3 * w * line, 3 * w))
            << line;
    EXPECT_TRUE(dst.canary_intact());
}

TEST(Rgb, DoubledOnlyAtTwentyFourBits)
{
    const LONG w = 8;
    const auto src = samtest::random_bytes(2 * w, 12);
    std::vector<UCHAR> single(3 * w), doubled(6 * w);
    SCALER_UYVYtoRGBMMX(src.data(), 2 * w, single.data(), 3 * w, w, 1, 24);
    // The doubled line takes six bytes for each source pixel; the width argument still counts
    // source pixels.
    SCALER_UYVYtoRGBMMX_X2(src.data(), 2 * w, doubled.data(), 6 * w, w, 1, 24);
    for (LONG x = 0; x < w; ++x) {
        EXPECT_EQ(0, std::memcmp(&doubled[6 * x], &single[3 * x], 3));
        EXPECT_EQ(0, std::memcmp(&doubled[6 * x + 3], &single[3 * x], 3));
    }
    std::vector<UCHAR> a(4 * w), b(4 * w);
    SCALER_UYVYtoRGBMMX(src.data(), 2 * w, a.data(), 4 * w, w, 1, 32);
    // At 32 bits the X2 routine gives the same single-width output as the plain one, so a buffer
    // and pitch of 4 * w are enough.
    SCALER_UYVYtoRGBMMX_X2(src.data(), 2 * w, b.data(), 4 * w, w, 1, 32);
    EXPECT_EQ(a, b);
}

// ---- refusals --------------------------------------------------------------------------

struct Refusal {
    const char *name;
    // The sizes under test are fixed inside each callable, so routines with different parameter
    // lists fit in one table.
    std::function<void(const UCHAR *src, UCHAR *dst)> call;
};

void PrintTo(const Refusal &r, std::ostream *os)
{
    *os << r.name;
}

class WritesNothing : public ::testing::TestWithParam<Refusal> {};

TEST_P(WritesNothing, LeavesTheDestinationAsItWas)
{
    const auto src = samtest::random_bytes(4096, 13);
    // The value 0xEE marks every byte as untouched, including those in front of the pointer handed
    // to the routine.
    GuardedBuffer dst(4096, 0, 0xEE);
    // Starting in the middle leaves 2048 bytes on both sides, so a negative pitch, height or width
    // that was not refused shows up as changed bytes at a reported position. Chroma offsets 512
    // and 768 also stay inside.
    GetParam().call(src.data(), dst.data() + 2048);
    for (size_t i = 0; i < dst.size(); ++i)
        ASSERT_EQ(dst[i], 0xEE) << GetParam().name << " wrote byte " << i;
    EXPECT_TRUE(dst.canary_intact());
}

// Each case spoils one argument and keeps the others valid, so only that argument can cause the
// refusal. A line of 16 pixels needs 32 bytes packed, 64 doubled, 16 of planar luma (32 doubled),
// 48 at 24 bits and 96 at 24 bits doubled. A negative destination pitch is judged by its size: -40
// is refused for 48 bytes just as 40 is.
INSTANTIATE_TEST_SUITE_P(
    Sizes, WritesNothing,
    ::testing::Values(
        Refusal{"CopyZeroHeight", [](auto s, auto d) { SCALER_UYVY_YUY2_Copy(s, 32, d, 32, 16, 0); }},
        Refusal{"CopyNegativeHeight",
                [](auto s, auto d) { SCALER_UYVY_YUY2_Copy(s, 32, d, 32, 16, -4); }},
        Refusal{"CopyNegativeWidth",
                [](auto s, auto d) { SCALER_UYVY_YUY2_Copy(s, 32, d, 32, -16, 4); }},
        Refusal{"CopyLineWiderThanDstPitch",
                [](auto s, auto d) { SCALER_UYVY_YUY2_Copy(s, 32, d, 16, 16, 4); }},
        Refusal{"CopyLineWiderThanSrcPitch",
                [](auto s, auto d) { SCALER_UYVY_YUY2_Copy(s, 8, d, 32, 16, 4); }},
        Refusal{"SwapBelowFourPixels",
                [](auto s, auto d) { SCALER_UYVY_YUY2_Swap(s, 32, d, 32, 3, 4); }},
        Refusal{"SwapNegativeHeight",
                [](auto s, auto d) { SCALER_UYVY_YUY2_Swap(s, 32, d, 32, 16, -1); }},
        Refusal{"DoubleBelowOneMacroPixel",
                [](auto s, auto d) { SCALER_UYVY_Copy_X2(s, 32, d, 64, 1, 4); }},
        Refusal{"DoubleNegativeHeight",
                [](auto s, auto d) { SCALER_UYVY_Swap_X2(s, 32, d, 64, 16, -2); }},
        Refusal{"DoubleDstPitchTooSmall",
                [](auto s, auto d) { SCALER_UYVY_Copy_X2(s, 32, d, 32, 16, 2); }},
        Refusal{"QuarterZeroWidth",
                [](auto s, auto d) { SCALER_UYVY_Copy_X2Q(s, 32, d, 64, 0, 2); }},
        Refusal{"Yuy2DoubleNegativeWidth",
                [](auto s, auto d) { SCALER_YUY2_Copy_X2(s, 32, d, 64, -8, 2); }},
        Refusal{"Yuy2SwapDoubleDstPitchNegativeSmall",
                [](auto s, auto d) { SCALER_YUY2_Swap_X2(s, 32, d, -8, 16, 2); }},
        Refusal{"I420OneLine",
                [](auto s, auto d) { SCALER_UYVYtoI420(s, 32, 64, d, 16, 16, 1, 0, 512, 768); }},
        Refusal{"I420NegativeHeight",
                [](auto s, auto d) { SCALER_YUY2toI420(s, 32, 64, d, 16, 16, -2, 0, 512, 768); }},
        Refusal{"I420LumaWiderThanPitch",
                [](auto s, auto d) { SCALER_UYVYtoI420(s, 32, 64, d, 8, 16, 4, 0, 512, 768); }},
        Refusal{"I420SecondLineOverlapsFirst",
                [](auto s, auto d) { SCALER_UYVYtoI420(s, 4, 64, d, 16, 16, 4, 0, 512, 768); }},
        Refusal{"I420PairsOverlap",
                [](auto s, auto d) { SCALER_UYVYtoI420(s, 32, 4, d, 16, 16, 4, 0, 512, 768); }},
        Refusal{"I420X2LumaWiderThanPitch",
                [](auto s, auto d) { SCALER_UYVYtoI420_X2(s, 32, 64, d, 16, 16, 4, 0, 512, 768); }},
        Refusal{"I411BelowOneGroup",
                [](auto s, auto d) { SCALER_UYVYtoI411(s, 32, d, 16, 3, 4, 0, 512, 768); }},
        Refusal{"I411NegativeHeight",
                [](auto s, auto d) { SCALER_YUY2toI411(s, 32, d, 16, 16, -4, 0, 512, 768); }},
        Refusal{"I411LumaWiderThanPitch",
                [](auto s, auto d) { SCALER_UYVYtoI411(s, 32, d, 8, 16, 4, 0, 512, 768); }},
        Refusal{"YV16ZeroHeight",
                [](auto s, auto d) { SCALER_UYVYtoYV16(s, 32, d, 16, 16, 0, 0, 512, 768); }},
        Refusal{"YV16LumaWiderThanPitch",
                [](auto s, auto d) { SCALER_YUY2toYV16(s, 32, d, 8, 16, 4, 0, 512, 768); }},
        Refusal{"RgbUnknownDepth",
                [](auto s, auto d) { SCALER_UYVYtoRGBMMX(s, 32, d, 48, 16, 4, 8); }},
        Refusal{"RgbNegativeHeight",
                [](auto s, auto d) { SCALER_YUY2toRGBMMX(s, 32, d, 48, 16, -4, 24); }},
        Refusal{"RgbBelowOneGroup",
                [](auto s, auto d) { SCALER_UYVYtoRGBMMX(s, 32, d, 48, 3, 4, 24); }},
        Refusal{"RgbLineWiderThanPitch",
                [](auto s, auto d) { SCALER_UYVYtoRGBMMX(s, 32, d, 40, 16, 4, 24); }},
        Refusal{"RgbBottomUpPitchTooSmall",
                [](auto s, auto d) { SCALER_UYVYtoRGBMMX(s, 32, d, -40, 16, 4, 24); }},
        Refusal{"RgbDoubledLineWiderThanPitch",
                [](auto s, auto d) { SCALER_UYVYtoRGBMMX_X2(s, 32, d, 48, 16, 2, 24); }}),
    [](const auto &c) { return std::string(c.param.name); });

} // namespace
