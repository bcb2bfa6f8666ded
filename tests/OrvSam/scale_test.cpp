// Stretch and shrink: the accumulator stepping in every family, the filtered
// 720 shrink, bottom-up and in-place frames, and refused sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "orvsam.h"
#include "sam_models.h"

using orvtest::GuardedBuffer;
using samtest::Family;

namespace {

// A UYVY line whose macro-pixel i is (U = i, Y0 = 2i, V = i + 1, Y1 = 2i + 1),
// all taken modulo 256.
std::vector<UCHAR> labelled_uyvy(LONG width)
{
    std::vector<UCHAR> line(2 * width);
    for (LONG i = 0; i < width / 2; ++i) {
        // The labels wrap, so U repeats after 256 macro-pixels, but neighbours always differ and
        // so do the two lumas of a pair. A wrong skip, repeat or luma order therefore changes the
        // compared bytes.
        line[4 * i] = UCHAR(i);
        line[4 * i + 1] = UCHAR(2 * i);
        line[4 * i + 2] = UCHAR(i + 1);
        line[4 * i + 3] = UCHAR(2 * i + 1);
    }
    return line;
}

// ---- equal sizes ------------------------------------------------------------------

TEST(EqualSizes, CopySwapAndConvertWholeLines)
{
    // The pitch is eight bytes longer than a line in source and destination alike, so the routines
    // have to advance by pitch and not by line length.
    const LONG w = 24, h = 3, pitch = 2 * w + 8;
    const auto src = samtest::random_bytes(pitch * h, 1);
    GuardedBuffer copy(pitch * h, 0, 0x11), swap(pitch * h, 0, 0x11);
    StretchFrame_UYVY_Copy(copy.data(), pitch, src.data(), pitch, w, h, w, h);
    StretchFrame_UYVY_Swap(swap.data(), pitch, src.data(), pitch, w, h, w, h);
    for (LONG line = 0; line < h; ++line) {
        for (LONG i = 0; i < 2 * w; ++i) {
            EXPECT_EQ(copy[pitch * line + i], src[pitch * line + i]);
            // Swap exchanges the two bytes of each pair, and i ^ 1 names the partner: byte 0 comes
            // from byte 1 and byte 1 from byte 0.
            EXPECT_EQ(swap[pitch * line + i], src[pitch * line + (i ^ 1)]);
        }
        // The source has random bytes at these positions, so a routine that copied the whole pitch
        // instead of 2 * w bytes would disturb the 0x11 fill.
        for (LONG i = 2 * w; i < pitch; ++i) {
            EXPECT_EQ(copy[pitch * line + i], 0x11) << "beyond the line";
            EXPECT_EQ(swap[pitch * line + i], 0x11) << "beyond the line";
        }
    }
    std::vector<UCHAR> frame(3 * w * h), scaler(3 * w * h);
    StretchFrame_UYVY_RGB24(frame.data(), 3 * w, src.data(), pitch, w, h, w, h);
    // This export takes its source before its destination, the reverse of the frame routines. The
    // check is that two library routes agree at equal size; the model plays no part in it.
    SCALER_UYVYtoRGBMMX(src.data(), pitch, scaler.data(), 3 * w, w, h, 24);
    EXPECT_EQ(frame, scaler);
}

// Widths that are not whole groups of four: the frame routine converts the
// last pair too.
TEST(EqualSizes, Rgb24ConvertsAPairBeyondTheLastGroup)
{
    // Six pixels are one group of four and a pair; the pair ends up in bytes 12 to 17 of each
    // 18-byte output line.
    const LONG w = 6, h = 2;
    const auto src = samtest::random_bytes(2 * w * h, 2);
    GuardedBuffer dst(3 * w * h);
    StretchFrame_UYVY_RGB24(dst.data(), 3 * w, src.data(), 2 * w, w, h, w, h);
    std::vector<UCHAR> want(3 * w * h);
    // The model converts one pixel at a time and knows no groups, so its last pair is worked out
    // just like the others.
    samtest::model_frame(Family::UyvyRgb24, want.data(), 3 * w, src.data(), 2 * w, w, h, w, h);
    EXPECT_EQ(0, std::memcmp(dst.data(), want.data(), want.size()));
}

// ---- the common size changes and the filter weights, pixel by pixel --------------

TEST(Stretch, From640To720DoublesEveryEighthMacroPixel)
{
    const auto src = labelled_uyvy(640);
    GuardedBuffer dst(2 * 720);
    // 720 / 640 leaves a remainder of 80, which carries when (i + 1) * 80 reaches a multiple of
    // 640, at i = 7, 15 and so on.
    StretchX_UYVY_Copy(dst.data(), src.data(), 720, 640);
    LONG out = 0, doubled = 0;
    for (LONG i = 0; i < 320; ++i) {
        const UCHAR *m = &src[4 * i];
        // A doubled macro-pixel is not repeated verbatim. Its first copy has Y0 twice and its
        // second Y1 twice, so for i = 7 the lumas 14, 15 become 14, 14, 15, 15 and keep their
        // order.
        if (i % 8 == 7) {
            const UCHAR first[4] = {m[0], m[1], m[2], m[1]};
            const UCHAR second[4] = {m[0], m[3], m[2], m[3]};
            ASSERT_EQ(0, std::memcmp(dst.data() + 4 * out, first, 4)) << i;
            ASSERT_EQ(0, std::memcmp(dst.data() + 4 * out + 4, second, 4)) << i;
            out += 2;
            ++doubled;
        } else {
            ASSERT_EQ(0, std::memcmp(dst.data() + 4 * out, m, 4)) << i;
            out += 1;
        }
    }
    // 280 single and 40 doubled macro-pixels make 360, exactly the 720 pixels of the line, so the
    // loop has compared the whole destination.
    EXPECT_EQ(out, 360);
    EXPECT_EQ(doubled, 40);
}

// Output j comes from macro-pixel j + floor(j * 16 / 704), which is j + floor(j / 44): output 43
// reads 43 and output 44 reads 45.
TEST(Shrink, From720To704SkipsSevenMacroPixels)
{
    const auto src = labelled_uyvy(720);
    GuardedBuffer dst(2 * 704);
    ShrinkX_UYVY_Copy(dst.data(), src.data(), 704, 720);
    LONG expected_source = 0, skipped = 0;
    for (LONG j = 0; j < 352; ++j) {
        EXPECT_EQ(0, std::memcmp(dst.data() + 4 * j, &src[4 * expected_source], 4)) << j;
        expected_source += 1;
        // The step after output 351 is left out because no output follows it.
        if (j % 44 == 43 && j != 351) {
            expected_source += 1;
            ++skipped;
        }
    }
    EXPECT_EQ(skipped, 7);
    // The last source is 351 + 7 = 358. Macro-pixel 359 is not read either, which makes up the
    // eight that 360 to 352 has to drop.
    EXPECT_EQ(0, std::memcmp(dst.data() + 4 * 351, &src[4 * 358], 4));
}

TEST(Stretch, From480To576LinesDoublesEveryFifthLine)
{
    const LONG w = 4;
    std::vector<UCHAR> src(w * 480);
    for (LONG line = 0; line < 480; ++line)
        std::memset(&src[w * line], 0, w), src[w * line] = UCHAR(line), src[w * line + 1] = UCHAR(line >> 8);
    GuardedBuffer dst(w * 576);
    // Source and destination are both four bytes wide, so only the choice of lines can affect the
    // result.
    StretchY(dst.data(), w, src.data(), w, w, 576, w, 480);
    LONG out = 0, doubled = 0;
    for (LONG line = 0; line < 480; ++line) {
        const LONG copies = line % 5 == 4 ? 2 : 1;
        for (LONG c = 0; c < copies; ++c, ++out)
            ASSERT_EQ(0, std::memcmp(dst.data() + w * out, &src[w * line], w)) << line;
        doubled += copies - 1;
    }
    EXPECT_EQ(out, 576);
    EXPECT_EQ(doubled, 96);
}

// The two weights of a filtered output add up to 8, so equal inputs v give 8 * v / 8 = v with
// nothing lost to truncation.
TEST(Filter, NineEqualMacroPixelsGiveEightEqual)
{
    std::vector<UCHAR> src(1440);
    for (LONG i = 0; i < 360; ++i) {
        // Each group of nine has its own values, with Y0 falling while the other bytes rise.
        // Truncation therefore cannot hide a read from the group before or after: one of the bytes
        // would drop by at least 1.
        const UCHAR m[4] = {UCHAR(i / 9 * 3), UCHAR(200 - i / 9), UCHAR(7 + i / 9), UCHAR(i / 9)};
        std::memcpy(&src[4 * i], m, 4);
    }
    GuardedBuffer dst(1280);
    ShrinkX_UYVY_Copy(dst.data(), src.data(), 640, 720);
    // Output j belongs to group j / 8, which starts at macro-pixel 9 * (j / 8); outputs 8 to 15
    // must equal macro-pixel 9.
    for (LONG j = 0; j < 320; ++j)
        ASSERT_EQ(0, std::memcmp(dst.data() + 4 * j, &src[4 * (j / 8 * 9)], 4)) << j;
}

// One nonzero byte isolates its own weights in the outputs it reaches. Output 0 also pins the
// truncation, since 31.875 rounded to nearest would be 32.
TEST(Filter, FirstOutputWeighsSevenToOne)
{
    std::vector<UCHAR> src(1440, 0);
    src[4 + 2] = 255; // M1, V position
    GuardedBuffer dst(1280);
    ShrinkX_UYVY_Copy(dst.data(), src.data(), 640, 720);
    EXPECT_EQ(dst[2], 31);       // floor(255 / 8)
    EXPECT_EQ(dst[4 + 2], 191);  // output 1: 6:2 of M1 and M2 = floor(6 * 255 / 8)
    // U and both lumas of output 0 are built from zero bytes, so a nonzero value here would mean
    // the filter mixes byte positions.
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 0);
    EXPECT_EQ(dst[3], 0);
}

// Of the eight outputs per nine macro-pixels, the half-width filter keeps those weighted 6:2, 4:4,
// 2:6 and 0:8. Its output 0 is therefore output 1 of the full filter, and output j is 2 * j + 1.
TEST(Filter, HalfWidthKeepsTheOddOutputs)
{
    const auto src = samtest::random_bytes(1440, 3);
    std::vector<UCHAR> full(1280), half(640), full_swap(1280), half_swap(640);
    ShrinkX_UYVY_Copy(full.data(), src.data(), 640, 720);
    ShrinkX_UYVY_Copy(half.data(), src.data(), 320, 720);
    ShrinkX_UYVY_Swap(full_swap.data(), src.data(), 640, 720);
    ShrinkX_UYVY_Swap(half_swap.data(), src.data(), 320, 720);
    for (LONG j = 0; j < 160; ++j) {
        EXPECT_EQ(0, std::memcmp(&half[4 * j], &full[4 * (2 * j + 1)], 4)) << j;
        EXPECT_EQ(0, std::memcmp(&half_swap[4 * j], &full_swap[4 * (2 * j + 1)], 4)) << j;
    }
    // The filter treats each byte position separately, so the swapped line must hold the same
    // values with the bytes of each pair exchanged.
    for (size_t i = 0; i < full.size(); ++i)
        EXPECT_EQ(full_swap[i], full[i ^ 1]);
    // RGB24 converts the filtered macro-pixels.
    std::vector<UCHAR> rgb_full(3 * 640), rgb_half(3 * 320), want(3 * 640);
    // One line in and one line out keeps vertical scaling out of the comparison. The expected
    // pixels come from the already filtered UYVY line, converted at equal size.
    StretchFrame_UYVY_RGB24(rgb_full.data(), 3 * 640, src.data(), 1440, 640, 1, 720, 1);
    StretchFrame_UYVY_RGB24(rgb_half.data(), 3 * 320, src.data(), 1440, 320, 1, 720, 1);
    SCALER_UYVYtoRGBMMX(full.data(), 1280, want.data(), 3 * 640, 640, 1, 24);
    EXPECT_EQ(rgb_full, want);
    // Six bytes are the two RGB24 pixels of one macro-pixel, so the odd-output rule checked above
    // carries over to pairs of converted pixels.
    for (LONG j = 0; j < 160; ++j)
        EXPECT_EQ(0, std::memcmp(&rgb_half[6 * j], &want[6 * (2 * j + 1)], 6)) << j;
}

// ---- the stepping rule against its closed form, every family ----------------------

struct LinePair {
    // Widths in pixels, destination first, as in the library's own argument order.
    LONG dw, sw;
};

// The parameter is the family. Width pairs run in a loop inside the test, so a family stops at its
// first mismatch and the message names the widths.
class Lines : public ::testing::TestWithParam<Family> {};

TEST_P(Lines, EveryWidthPairFollowsTheClosedForm)
{
    const Family f = GetParam();
    // RGB24 counts as packed because its source is UYVY, although its output has three bytes for
    // each pixel.
    const bool packed = f == Family::UyvyCopy || f == Family::UyvySwap || f == Family::UyvyRgb24;
    std::vector<LinePair> pairs;
    // Even widths suit every family. The grid mixes stretches, shrinks and equal widths, and its
    // 720 to 640 and 720 to 320 pairs take the UYVY families through the filter.
    for (LONG s : {2, 4, 6, 10, 16, 22, 64, 160, 352, 704, 720, 768})
        for (LONG d : {2, 4, 8, 12, 18, 40, 62, 160, 176, 320, 352, 640, 704, 720, 768, 1440})
            pairs.push_back({d, s});
    // Lines wider than any capture width (the RGB24 shrink samples them a part at a time).
    for (LONG d : {770, 1000, 1538})
        pairs.push_back({d, 1600});
    // Bytes and X3 have no pixel pairs, so they also get odd widths, from a single unit spread
    // over 703 to 351 units cut down to 1.
    if (!packed || f == Family::UyvyRgb24)
        for (LONG s : {1, 3, 7, 9, 351})
            for (LONG d : {1, 5, 13, 351, 703})
                if (!packed || s % 2 == 0)
                    pairs.push_back({d, s});
    // Each pair gets its own seed, so its data differs from the last pair's but stays the same
    // from run to run.
    uint32_t seed = 10;
    for (const LinePair p : pairs) {
        const auto src = samtest::random_bytes(
            static_cast<size_t>(p.sw) * samtest::src_bytes_per_pixel(f), seed++);
        const size_t out = static_cast<size_t>(p.dw) * samtest::dst_bytes_per_pixel(f);
        GuardedBuffer dst(out);
        std::vector<UCHAR> want(out);
        // With one line each way and the packed line lengths as pitches, the frame routine is
        // reduced to its horizontal stepping.
        samtest::frame_routine(f)(dst.data(), LONG(out), src.data(), LONG(src.size()), p.dw, 1,
                                  p.sw, 1);
        samtest::model_line(f, want.data(), src.data(), p.dw, p.sw);
        ASSERT_EQ(0, std::memcmp(dst.data(), want.data(), out))
            << samtest::family_name(f) << " " << p.sw << " -> " << p.dw;
        ASSERT_TRUE(dst.canary_intact());
    }
}

// The family name becomes the test name suffix, so it has to be unique and made of characters that
// GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Families, Lines,
                         ::testing::Values(Family::Bytes, Family::UyvyCopy, Family::UyvySwap,
                                           Family::X3, Family::UyvyRgb24),
                         [](const auto &c) { return samtest::family_name(c.param); });

// The line exports are the frame routine's line steps.
TEST(LineExports, MatchTheModel)
{
    // 2160 bytes cover the longest source line used below, 704 X3 pixels or 2112 bytes.
    const auto src = samtest::random_bytes(3 * 720, 4);
    struct Case {
        const char *name;
        void (*routine)(UCHAR *, const UCHAR *, LONG, LONG);
        Family family;
        LONG dw, sw;
    };
    // The shrinks from 720 take both routes: 640 goes through the filter, while 176 picks whole
    // macro-pixels.
    for (const Case c : {Case{"StretchX", StretchX, Family::Bytes, 500, 333},
                         Case{"ShrinkX", ShrinkX, Family::Bytes, 333, 500},
                         Case{"StretchX_UYVY_Copy", StretchX_UYVY_Copy, Family::UyvyCopy, 768, 720},
                         Case{"ShrinkX_UYVY_Copy", ShrinkX_UYVY_Copy, Family::UyvyCopy, 176, 720},
                         Case{"StretchX_UYVY_Swap", StretchX_UYVY_Swap, Family::UyvySwap, 720, 352},
                         Case{"ShrinkX_UYVY_Swap", ShrinkX_UYVY_Swap, Family::UyvySwap, 640, 720},
                         Case{"StretchX_x3", StretchX_x3, Family::X3, 720, 320},
                         Case{"ShrinkX_x3", ShrinkX_x3, Family::X3, 160, 704}}) {
        const size_t out = size_t(c.dw) * samtest::dst_bytes_per_pixel(c.family);
        GuardedBuffer dst(out);
        std::vector<UCHAR> want(out);
        c.routine(dst.data(), src.data(), c.dw, c.sw);
        samtest::model_line(c.family, want.data(), src.data(), c.dw, c.sw);
        // EXPECT rather than ASSERT lets the remaining routines run after a mismatch, and the name
        // tells which one differed.
        EXPECT_EQ(0, std::memcmp(dst.data(), want.data(), out)) << c.name;
    }
}

// A stretch asked to narrow and a shrink asked to widen still follow their own
// rule and write exactly dstWidth units.
TEST(LineExports, KeepTheirRuleForEitherWidthRelation)
{
    // Each value is 10 plus its index, so the expected results can be read as source positions:
    // 11, 13, 14 are units 1, 3 and 4.
    const std::vector<UCHAR> five = {10, 11, 12, 13, 14};
    GuardedBuffer three(3);
    StretchX(three.data(), five.data(), 3, 5); // units emitted 0, 1, 0, 1, 1 times
    EXPECT_EQ(std::vector<UCHAR>(three.data(), three.data() + 3), (std::vector<UCHAR>{11, 13, 14}));
    GuardedBuffer wide(5);
    ShrinkX(wide.data(), five.data(), 5, 3); // sources floor(j * 3 / 5)
    EXPECT_EQ(std::vector<UCHAR>(wide.data(), wide.data() + 5),
              (std::vector<UCHAR>{10, 10, 11, 11, 12}));

    const auto src = labelled_uyvy(720);
    GuardedBuffer narrow(2 * 352);
    // The stretch rule ends on the last source unit of each step, where the shrink rule takes the
    // first. Output 0 is macro-pixel (720 - 1) / 352 = 2, not 0, and output 175 is macro-pixel
    // 359.
    StretchX_UYVY_Copy(narrow.data(), src.data(), 352, 720);
    for (LONG j = 0; j < 176; ++j) // macro-pixel i emitted once when floor((i + 1) 352 / 720) steps
        EXPECT_EQ(0, std::memcmp(narrow.data() + 4 * j,
                                 &src[4 * samtest::stretch_source(j, 352, 720)], 4))
            << j;
    EXPECT_TRUE(narrow.canary_intact());
    GuardedBuffer widened(2 * 768);
    // The whole step is 0 here, so the source is floor(j * 720 / 768) and outputs 0 and 1 both
    // take macro-pixel 0. Such a repeat keeps Y0 and Y1 together, unlike the split copies of a
    // stretch.
    ShrinkX_UYVY_Swap(widened.data(), src.data(), 768, 720);
    for (LONG j = 0; j < 384; ++j) {
        const UCHAR *m = &src[4 * samtest::shrink_source(j, 768, 720)];
        const UCHAR swapped[4] = {m[1], m[0], m[3], m[2]};
        EXPECT_EQ(0, std::memcmp(widened.data() + 4 * j, swapped, 4)) << j;
    }
}

// The Y routines take any width relation.
TEST(YRoutines, ScaleHeightAndWidthTogether)
{
    struct Case {
        const char *name;
        samtest::FrameRoutine routine;
        Family family;
        LONG dw, dh, sw, sh;
    };
    // The Stretch or Shrink in a name matches the change in height; the width may go the other
    // way. StretchY, for example, turns 30 lines into 50 while narrowing 120 pixels to 100.
    for (const Case c :
         {Case{"StretchY", StretchY, Family::Bytes, 100, 50, 120, 30},
          Case{"ShrinkY", ShrinkY, Family::Bytes, 130, 20, 120, 30},
          Case{"StretchY_UYVY_Copy", StretchY_UYVY_Copy, Family::UyvyCopy, 720, 48, 720, 40},
          Case{"ShrinkY_UYVY_Copy", ShrinkY_UYVY_Copy, Family::UyvyCopy, 640, 24, 720, 40},
          Case{"StretchY_UYVY_Swap", StretchY_UYVY_Swap, Family::UyvySwap, 352, 48, 720, 40},
          Case{"ShrinkY_UYVY_Swap", ShrinkY_UYVY_Swap, Family::UyvySwap, 768, 24, 720, 40},
          Case{"StretchY_x3", StretchY_x3, Family::X3, 33, 47, 31, 45},
          Case{"ShrinkY_x3", ShrinkY_x3, Family::X3, 29, 43, 31, 45}}) {
        // Both pitches are exactly one line long, so a line written too long would run into the
        // next one.
        const LONG sp = c.sw * samtest::src_bytes_per_pixel(c.family);
        const LONG dp = c.dw * samtest::dst_bytes_per_pixel(c.family);
        const auto src = samtest::random_bytes(size_t(sp) * c.sh, 5);
        GuardedBuffer dst(size_t(dp) * c.dh);
        std::vector<UCHAR> want(size_t(dp) * c.dh);
        c.routine(dst.data(), dp, src.data(), sp, c.dw, c.dh, c.sw, c.sh);
        samtest::model_frame(c.family, want.data(), dp, src.data(), sp, c.dw, c.dh, c.sw, c.sh);
        EXPECT_EQ(0, std::memcmp(dst.data(), want.data(), want.size())) << c.name;
    }
}

// ---- bottom-up and in place ----------------------------------------------------------

TEST(Frames, NegativePitchWritesBottomUp)
{
    const LONG sw = 720, sh = 24, dw = 352, dh = 30;
    const auto src = samtest::random_bytes(2 * sw * sh, 6);
    std::vector<UCHAR> top_down(3 * dw * dh);
    // The reference comes from the same routine with a positive pitch, so this test concerns the
    // line order and not the pixel values.
    StretchFrame_UYVY_RGB24(top_down.data(), 3 * dw, src.data(), 2 * sw, dw, dh, sw, sh);
    GuardedBuffer dst(3 * dw * dh);
    // For bottom-up output the pointer names the first line written, which is the last in memory,
    // and the pitch of -1056 steps back from there to the buffer's start.
    StretchFrame_UYVY_RGB24(dst.data() + 3 * dw * (dh - 1), -3 * dw, src.data(), 2 * sw, dw, dh,
                            sw, sh);
    for (LONG line = 0; line < dh; ++line)
        ASSERT_EQ(0, std::memcmp(dst.data() + 3 * dw * (dh - 1 - line),
                                 top_down.data() + 3 * dw * line, 3 * dw))
            << line;
    EXPECT_TRUE(dst.canary_intact());
}

// Source size comes first here, while the library calls take the destination size first; mind the
// order when adding cases.
struct InPlaceCase {
    LONG sw, sh, dw, dh;
    bool bottom_up;
};

// Joins the sizes and the direction with letters, digits and underscores, as in
// 320x240_to_640x480_bottom_up, because the result also serves as a GoogleTest name. The direction
// keeps apart cases that share their sizes.
std::string in_place_name(const InPlaceCase &c)
{
    return std::to_string(c.sw) + "x" + std::to_string(c.sh) + "_to_" + std::to_string(c.dw) + "x" +
           std::to_string(c.dh) + (c.bottom_up ? "_bottom_up" : "_top_down");
}

void PrintTo(const InPlaceCase &c, std::ostream *os)
{
    *os << in_place_name(c);
}

class InPlace : public ::testing::TestWithParam<InPlaceCase> {};

// The source sits at the far end of the destination area, right-aligned, with
// the destination's pitch; stretching in place gives the separate-buffer image.
TEST_P(InPlace, Rgb24StretchEqualsSeparateBuffers)
{
    // The expected image is made top-down with separate buffers. It comes from the same routine,
    // so the test shows that overlap changes nothing, not that the scaling itself is right.
    const InPlaceCase c = GetParam();
    const LONG pitch = 3 * c.dw;
    const auto picture = samtest::random_bytes(3 * c.sw * c.sh, 7);
    std::vector<UCHAR> want(size_t(pitch) * c.dh);
    StretchFrame_x3(want.data(), pitch, picture.data(), 3 * c.sw, c.dw, c.dh, c.sw, c.sh);

    GuardedBuffer buf(size_t(pitch) * c.dh);
    // Line l of the area lives at row l (top-down) or row dh - 1 - l (bottom-up).
    auto row = [&](LONG l) { return buf.data() + size_t(pitch) * (c.bottom_up ? c.dh - 1 - l : l); };
    // Source unit i sits at i + dw - sw, and its last copy goes to floor((i + 1) * dw / sw) - 1,
    // which is never further right. The same holds for lines, so a forward pass does not overwrite
    // units it has yet to read. For 320 to 640, unit 0 sits at 320 and fills 0 and 1.
    for (LONG l = 0; l < c.sh; ++l)
        std::memcpy(row(c.dh - c.sh + l) + 3 * (c.dw - c.sw), &picture[3 * c.sw * l], 3 * c.sw);
    // Source and destination share one buffer and so one signed pitch; row(0) is the topmost
    // picture line in memory order or, bottom-up, the last row.
    const LONG p = c.bottom_up ? -pitch : pitch;
    StretchFrame_x3(row(0), p, row(c.dh - c.sh) + 3 * (c.dw - c.sw), p, c.dw, c.dh, c.sw, c.sh);
    // row() undoes the direction, so both orientations are compared with the same top-down image.
    for (LONG l = 0; l < c.dh; ++l)
        ASSERT_EQ(0, std::memcmp(row(l), &want[size_t(pitch) * l], pitch)) << "line " << l;
}

// The sizes include growth in one direction only and growth by a single pixel and line. At 176x144
// to 177x145 the source starts just one line and three bytes into the area, the least room a
// stretch in both directions can have.
INSTANTIATE_TEST_SUITE_P(Sizes, InPlace,
                         ::testing::Values(InPlaceCase{320, 240, 640, 480, false},
                                           InPlaceCase{320, 240, 640, 480, true},
                                           InPlaceCase{352, 240, 720, 480, true},
                                           InPlaceCase{640, 480, 768, 576, true},
                                           InPlaceCase{176, 144, 177, 145, false},
                                           InPlaceCase{320, 240, 320, 480, true},
                                           InPlaceCase{320, 240, 640, 240, true}),
                         [](const auto &c) { return in_place_name(c.param); });

// ---- refusals -------------------------------------------------------------------------

struct Refusal {
    // Serves both as the test name suffix and in the failure message, so it must be unique and
    // alphanumeric.
    const char *name;
    // The sizes and pitches are fixed inside the callable; the test supplies the two pointers
    // alone, which lets routines with different signatures share one table.
    std::function<void(UCHAR *dst, const UCHAR *src)> call;
};

// Gives GoogleTest a readable name to print; otherwise it would fall back to dumping the bytes of
// the struct.
void PrintTo(const Refusal &r, std::ostream *os)
{
    *os << r.name;
}

// The routines return nothing, so an untouched destination is the sign of a refusal that a test
// can observe.
class WritesNothing : public ::testing::TestWithParam<Refusal> {};

TEST_P(WritesNothing, LeavesTheDestinationAsItWas)
{
    // Both pointers start in the middle of 65536 bytes, because negative sizes and pitches could
    // send a write backwards as well as forwards. Ten lines at a pitch of 1440 take 14400 bytes,
    // which fit on either side.
    const auto src = samtest::random_bytes(1 << 16, 8);
    GuardedBuffer dst(1 << 16, 0, 0xEE);
    GetParam().call(dst.data() + (1 << 15), src.data() + (1 << 15));
    // The whole buffer is scanned, not just the nominal destination, so a stray write before the
    // starting pointer is found too.
    for (size_t i = 0; i < dst.size(); ++i)
        ASSERT_EQ(dst[i], 0xEE) << GetParam().name << " wrote byte " << i;
}

// The refused arguments are zero or negative sizes, odd widths on the UYVY side, and pitches whose
// magnitude is less than a line. A 720-pixel UYVY line needs 1440 bytes, so a pitch of -1438 is
// refused just as 1000 is. Many cases break a single rule, such as a source width of 719 with
// pitches that are long enough, so each check is exercised by itself.
INSTANTIATE_TEST_SUITE_P(
    Sizes, WritesNothing,
    ::testing::Values(
        Refusal{"StretchXZeroSource", [](auto d, auto s) { StretchX(d, s, 10, 0); }},
        Refusal{"StretchXNegativeDest", [](auto d, auto s) { StretchX(d, s, -10, 5); }},
        Refusal{"ShrinkXZeroDest", [](auto d, auto s) { ShrinkX(d, s, 0, 10); }},
        Refusal{"ShrinkXNegativeSource", [](auto d, auto s) { ShrinkX(d, s, 5, -10); }},
        Refusal{"StretchUyvyOddSource", [](auto d, auto s) { StretchX_UYVY_Copy(d, s, 720, 351); }},
        Refusal{"ShrinkUyvyOddDest", [](auto d, auto s) { ShrinkX_UYVY_Copy(d, s, 351, 720); }},
        Refusal{"ShrinkSwapNegative", [](auto d, auto s) { ShrinkX_UYVY_Swap(d, s, -320, 720); }},
        Refusal{"StretchSwapZeroSource", [](auto d, auto s) { StretchX_UYVY_Swap(d, s, 720, 0); }},
        Refusal{"StretchSwapNegativeDest", [](auto d, auto s) { StretchX_UYVY_Swap(d, s, -720, 352); }},
        Refusal{"StretchSwapNegativeSource", [](auto d, auto s) { StretchX_UYVY_Swap(d, s, 720, -352); }},
        Refusal{"StretchX3Zero", [](auto d, auto s) { StretchX_x3(d, s, 0, 0); }},
        Refusal{"ShrinkX3NegativeSource", [](auto d, auto s) { ShrinkX_x3(d, s, 3, -9); }},
        Refusal{"FrameZeroHeight",
                [](auto d, auto s) { StretchFrame_UYVY_Copy(d, 1440, s, 1440, 720, 0, 720, 10); }},
        Refusal{"FrameZeroSourceHeight",
                [](auto d, auto s) { StretchFrame_UYVY_Copy(d, 1440, s, 1440, 720, 10, 720, 0); }},
        Refusal{"FrameNegativeWidth",
                [](auto d, auto s) { StretchFrame_UYVY_Swap(d, 1440, s, 1440, -720, 10, 720, 10); }},
        Refusal{"FrameOddPackedWidth",
                [](auto d, auto s) { StretchFrame_UYVY_Copy(d, 1440, s, 1440, 719, 10, 720, 10); }},
        Refusal{"FrameOddRgb24Source",
                [](auto d, auto s) { StretchFrame_UYVY_RGB24(d, 2160, s, 1440, 720, 10, 719, 10); }},
        Refusal{"FrameDstPitchTooSmall",
                [](auto d, auto s) { StretchFrame_UYVY_Copy(d, 1000, s, 1440, 720, 10, 720, 10); }},
        Refusal{"FrameBottomUpPitchTooSmall",
                [](auto d, auto s) { StretchFrame_UYVY_RGB24(d, -2000, s, 1440, 720, 10, 720, 10); }},
        Refusal{"FrameSrcPitchTooSmall",
                [](auto d, auto s) { StretchFrame_x3(d, 2160, s, 2000, 720, 10, 720, 10); }},
        Refusal{"StretchYNegativeSourceHeight",
                [](auto d, auto s) { StretchY(d, 100, s, 100, 100, 20, 100, -10); }},
        Refusal{"ShrinkYZeroDestHeight",
                [](auto d, auto s) { ShrinkY_x3(d, 300, s, 300, 100, 0, 100, 10); }},
        Refusal{"StretchYPitchTooSmall",
                [](auto d, auto s) { StretchY_UYVY_Swap(d, 100, s, 1440, 720, 20, 720, 10); }},
        Refusal{"ShrinkYOddWidth",
                [](auto d, auto s) { ShrinkY_UYVY_Copy(d, 1440, s, 1440, 720, 5, 701, 10); }},
        Refusal{"ShrinkYZeroSourceHeight",
                [](auto d, auto s) { ShrinkY(d, 100, s, 100, 100, 10, 100, 0); }},
        Refusal{"ShrinkYNegativeWidth",
                [](auto d, auto s) { ShrinkY(d, 100, s, 100, -100, 10, 100, 20); }},
        Refusal{"ShrinkYDstPitchTooSmall",
                [](auto d, auto s) { ShrinkY(d, 99, s, 100, 100, 10, 100, 20); }},
        Refusal{"ShrinkYSrcPitchTooSmall",
                [](auto d, auto s) { ShrinkY(d, 100, s, -99, 100, 10, 100, 20); }},
        Refusal{"StretchYCopyZeroWidth",
                [](auto d, auto s) { StretchY_UYVY_Copy(d, 1440, s, 1440, 0, 20, 720, 10); }},
        Refusal{"StretchYCopyNegativeHeight",
                [](auto d, auto s) { StretchY_UYVY_Copy(d, 1440, s, 1440, 720, -20, 720, 10); }},
        Refusal{"StretchYCopySrcPitchTooSmall",
                [](auto d, auto s) { StretchY_UYVY_Copy(d, 1440, s, 1000, 720, 20, 720, 10); }},
        Refusal{"StretchYCopyDstPitchTooSmall",
                [](auto d, auto s) { StretchY_UYVY_Copy(d, -1438, s, 1440, 720, 20, 720, 10); }},
        Refusal{"ShrinkYSwapZeroDestHeight",
                [](auto d, auto s) { ShrinkY_UYVY_Swap(d, 1440, s, 1440, 720, 0, 720, 10); }},
        Refusal{"ShrinkYSwapNegativeSourceWidth",
                [](auto d, auto s) { ShrinkY_UYVY_Swap(d, 1440, s, 1440, 720, 5, -720, 10); }},
        Refusal{"ShrinkYSwapDstPitchTooSmall",
                [](auto d, auto s) { ShrinkY_UYVY_Swap(d, -1000, s, 1440, 720, 5, 720, 10); }},
        Refusal{"ShrinkYSwapSrcPitchTooSmall",
                [](auto d, auto s) { ShrinkY_UYVY_Swap(d, 1440, s, 1436, 720, 5, 720, 10); }},
        Refusal{"StretchYX3ZeroSourceWidth",
                [](auto d, auto s) { StretchY_x3(d, 2160, s, 2160, 720, 20, 0, 10); }},
        Refusal{"StretchYX3NegativeSourceHeight",
                [](auto d, auto s) { StretchY_x3(d, 2160, s, 2160, 720, 20, 720, -10); }},
        Refusal{"StretchYX3DstPitchTooSmall",
                [](auto d, auto s) { StretchY_x3(d, 2000, s, 2160, 720, 20, 720, 10); }},
        Refusal{"StretchYX3SrcPitchTooSmall",
                [](auto d, auto s) { StretchY_x3(d, 2160, s, -2157, 720, 20, 720, 10); }},
        Refusal{"FrameAllZero", [](auto d, auto s) { StretchFrame(d, 0, s, 0, 0, 0, 0, 0); }}),
    [](const auto &c) { return std::string(c.param.name); });

} // namespace
