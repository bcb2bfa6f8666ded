// The deinterlacer on small hand-computed fields and on its edge cases, each
// checked on the reference and on both vector sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "intl_fixture.h"

namespace {

using orvtest::GuardedBuffer;
using orvtest::IntlTest;
using orvtest::intl_conversion;
using orvtest::intl_conversion_named;
using orvtest::intl_conversions;
using orvtest::intl_fields_buffers;
using orvtest::paint_field;
using orvtest::put_pixel;

using orvtest::kSets;

struct pixel {
    int luma, chroma;
};

// Word x of a packed row as (luma, chroma) in the given order.
pixel packed_pixel(const std::vector<uint8_t> &frame, size_t row_start, int32_t x, intl_in_format order)
{
    const uint8_t *w = &frame[row_start + 2 * static_cast<size_t>(x)];
    return order == INTL_IN_YUYV ? pixel{w[0], w[1]} : pixel{w[1], w[0]};
}

class IntlExampleTest : public IntlTest {
protected:
    void sizes(int32_t in_w, uint32_t in_h, int32_t out_w, uint32_t out_h)
    {
        ASSERT_TRUE(ppl_new_frame_sizes(ctx, in_w, in_h, out_w, out_h));
    }
    // The pair's mode and black lines on an input of a few lines (for the
    // rules that do not depend on the height).
    static constexpr int32_t kFewLines = 16;
    void sizes_at_few_lines(int32_t in_w, uint32_t in_h, int32_t out_w, uint32_t out_h)
    {
        sizes(in_w, in_h, out_w, out_h);
        ASSERT_TRUE(ppl_new_frame_size(ctx, in_w, kFewLines));
    }
    int32_t W() const { return ctx->in_width; }
    int32_t lines() const { return ctx->in_height / 2; }
    size_t row(int32_t r) const { return static_cast<size_t>(r) * 2 * ctx->out_width; }
};

// ---- the motion test ---------------------------------------------------------------

// One chroma change t in f2 (against f0) gives M = 4|t| at the pixel and its
// two neighbours; a pixel moves only when M is strictly above the threshold.
TEST_F(IntlExampleTest, MotionThresholdIsStrictlyGreater)
{
    sizes(320, 240, 320, 240);
    intl_fields_buffers f(320, 240, 0);
    const intl_in_format in = INTL_IN_YUYV;
    paint_field(f.f0, W(), lines(), in, [](int, int) { return pixel{100, 128}; });
    paint_field(f.f2, W(), lines(), in, [](int, int) { return pixel{150, 128}; });
    paint_field(f.f1, W(), lines(), in, [](int i, int) { return pixel{90, i == 5 ? 60 : i == 6 ? 91 : 128}; });
    put_pixel(f.f2, W(), in, 5, 20, 150, 138); // t = 10: M = 40 at pixels 19, 20 and 21
    const intl_conversion &conv = intl_conversion_named("intlyuyvtoyuyv");
    for (int32_t threshold : {40, 39}) {
        ASSERT_TRUE(ppl_set_intl_3T_threshold(ctx, threshold));
        for (int s : kSets) {
            SCOPED_TRACE(orvtest::set_name(s));
            const auto r = run(conv, s, f);
            ASSERT_TRUE(r.result);
            for (int32_t x = 0; x < W(); ++x) {
                const pixel p = packed_pixel(r.out, row(11), x, in);
                EXPECT_EQ(p.luma, 150) << x; // luma stays f2's
                const bool moving = threshold == 39 && x >= 19 && x <= 21;
                const int expected = moving ? (60 + 91 + 1) / 2 : x == 20 ? 138 : 128;
                EXPECT_EQ(p.chroma, expected) << "threshold " << threshold << " pixel " << x;
            }
        }
    }
}

// The motion measure computed by hand: one change d(k - 1) next to a pixel k without
// change and a still right neighbour gives D = d, M = |3d - D| + 2|D|.
TEST_F(IntlExampleTest, OneChangedNeighbourMovesAPixelOnlyAboveTheThreshold)
{
    struct measure_case {
        int change;    // chroma change of pixel 19 from f0 to f2
        int threshold;
        bool moves;    // whether pixel 20 is adapted
    };
    const measure_case cases[] = {
        {255, 765, true},  // M = 510 + 255 + 255 = 1020
        {85, 765, false},  // M = 340
        {85, 339, true},   // M = 340
        {85, 340, false},  // equal is static
        {-85, 339, true},  // the sign does not matter
        {0, 0, false},     // no change, no motion even at threshold 0
    };
    sizes(320, 240, 320, 240);
    const intl_in_format in = INTL_IN_UYVY;
    const intl_conversion &conv = intl_conversion_named("intluyvytoi420");
    for (const measure_case &c : cases) {
        ASSERT_TRUE(ppl_set_intl_3T_threshold(ctx, c.threshold));
        const int base = c.change < 0 ? 128 : 0;
        intl_fields_buffers f(320, 240, 0);
        paint_field(f.f0, W(), lines(), in, [base](int, int) { return pixel{100, base}; });
        paint_field(f.f2, W(), lines(), in, [base](int, int) { return pixel{100, base}; });
        paint_field(f.f1, W(), lines(), in, [](int i, int) { return pixel{100, i % 2 ? 10 : 30}; });
        put_pixel(f.f2, W(), in, 7, 19, 100, static_cast<uint8_t>(base + c.change));
        for (int s : kSets) {
            SCOPED_TRACE(std::string(orvtest::set_name(s)) + " change " + std::to_string(c.change) + " threshold " +
                         std::to_string(c.threshold));
            const auto r = run(conv, s, f);
            ASSERT_TRUE(r.result);
            // Pixel 20 is the U of chroma pair 10 on chroma row 7: the mean of
            // f1 line 7 (10) and the odd line (f2's, or 20 when adapted).
            const size_t u = static_cast<size_t>(320) * 240 + 7 * 160 + 10;
            EXPECT_EQ(r.out[u], c.moves ? (10 + (10 + 30 + 1) / 2 + 1) / 2 : (10 + base + 1) / 2);
        }
    }
}

// A chroma change equal in every pixel of a line is no motion inside the line,
// but the end pixels see a missing neighbour without change: M = 4|t| there.
TEST_F(IntlExampleTest, UniformChangeAdaptsOnlyTheLineEnds)
{
    sizes(320, 240, 320, 240);
    ASSERT_TRUE(ppl_set_intl_3T_threshold(ctx, 50));
    for (intl_in_format in : {INTL_IN_YUYV, INTL_IN_UYVY}) {
        const intl_conversion &conv = intl_conversion_named(in == INTL_IN_YUYV ? "intlyuyvtoyuyv" : "intluyvytouyvy");
        for (int t : {13, 12, -13}) {
            intl_fields_buffers f(320, 240, 0);
            paint_field(f.f0, W(), lines(), in, [](int, int) { return pixel{50, 100}; });
            paint_field(f.f2, W(), lines(), in, [t](int, int) { return pixel{60, 100 + t}; });
            paint_field(f.f1, W(), lines(), in, [](int i, int) { return pixel{70, 20 + (i % 3) * 40}; });
            for (int s : kSets) {
                SCOPED_TRACE(orvtest::set_name(s));
                const auto r = run(conv, s, f);
                ASSERT_TRUE(r.result);
                for (int32_t i = 0; i < lines(); ++i) {
                    const int blended = (20 + (i % 3) * 40 + 20 + ((i + 1) % 3) * 40 + 1) / 2;
                    for (int32_t x = 0; x < W(); ++x) {
                        const bool end = x == 0 || x == W() - 1;
                        const bool moving = std::abs(t) == 13 && end && i < lines() - 1;
                        const pixel p = packed_pixel(r.out, row(2 * i + 1), x, in);
                        ASSERT_EQ(p.chroma, moving ? blended : 100 + t) << "t " << t << " line " << i << " x " << x;
                        ASSERT_EQ(p.luma, 60);
                    }
                }
            }
        }
    }
}

// The last line pair is a plain weave of f1 and f2 even where everything moves.
TEST_F(IntlExampleTest, LastFieldLineIsWoven)
{
    sizes(720, 480, 720, 480);
    ASSERT_TRUE(ppl_set_intl_3T_threshold(ctx, 0));
    intl_fields_buffers f(720, 480, 0);
    orvtest::fill_fields(f, 7, false);
    const size_t line = 2 * 720, last = static_cast<size_t>(lines() - 1) * line;
    for (const char *name : {"intlyuyvtoyuyv", "intlyuyvtouyvy"}) {
        const intl_conversion &conv = intl_conversion_named(name);
        for (int s : kSets) {
            const auto r = run(conv, s, f);
            ASSERT_TRUE(r.result);
            for (size_t b = 0; b < line; ++b) {
                const size_t swapped = conv.cross() ? (b ^ 1) : b;
                ASSERT_EQ(r.out[row(478) + b], f.f1[last + swapped]) << name << " " << b;
                ASSERT_EQ(r.out[row(479) + b], f.f2[last + swapped]) << name << " " << b;
            }
            // The line pair before it moves (threshold 0 and random fields).
            if (!conv.cross()) {
                EXPECT_FALSE(std::equal(r.out.begin() + row(477), r.out.begin() + row(478), f.f2.data() + last - line))
                    << "line pair 238 was not adapted";
            }
        }
    }
}

// A still scene (f0 = f2) gives the weave, for every output at decimation 0.
TEST_F(IntlExampleTest, StillSceneEqualsWeave)
{
    sizes(704, 576, 704, 600);
    intl_fields_buffers f(704, 576, 0);
    orvtest::fill_fields(f, 11, false);
    std::memcpy(f.f0.data(), f.f2.data(), f.bytes);
    for (const char *base : {"intlyuyvtoyuyv", "intluyvytouyvy", "intlyuyvtoi420", "intluyvytoi420",
                             "intlyuyvtorgb24", "intluyvytorgb24"}) {
        const intl_conversion &motion = intl_conversion_named(base);
        const intl_conversion &weave = intl_conversion_named(std::string(base) + "_no_motion");
        for (int s : kSets) {
            SCOPED_TRACE(std::string(base) + " " + orvtest::set_name(s));
            const auto a = run(motion, s, f), b = run(weave, s, f);
            ASSERT_TRUE(a.result && b.result);
            EXPECT_TRUE(a.out == b.out);
        }
    }
}

// ---- RGB24 values ---------------------------------------------------------------------

TEST_F(IntlExampleTest, Rgb24Values)
{
    struct value_case {
        int y, u, v;
        std::array<int, 3> bgr;
    };
    const value_case cases[] = {
        {16, 128, 128, {0, 0, 0}},     {235, 128, 128, {253, 253, 253}}, {10, 128, 128, {0, 0, 0}},
        {81, 90, 240, {0, 0, 253}},    {16, 0, 0, {0, 154, 0}},
        // The blue sum passes the 16-bit range here: blue saturates, it does not wrap to 0.
        {255, 255, 128, {255, 226, 255}}, {238, 255, 128, {255, 207, 255}}, {237, 255, 128, {255, 205, 255}},
    };
    sizes(320, 240, 320, 240);
    for (const value_case &c : cases) {
        for (intl_in_format in : {INTL_IN_YUYV, INTL_IN_UYVY}) {
            intl_fields_buffers f(320, 240, 0);
            for (GuardedBuffer *field : {&f.f0, &f.f1, &f.f2})
                paint_field(*field, W(), lines(), in,
                            [&](int, int x) { return pixel{c.y, x % 2 == 0 ? c.u : c.v}; });
            for (const char *name : {"intlyuyvtorgb24", "intlyuyvtorgb24_no_motion"}) {
                std::string n = name;
                if (in == INTL_IN_UYVY)
                    n.replace(4, 4, "uyvy");
                const intl_conversion &conv = intl_conversion_named(n);
                for (int s : kSets) {
                    const auto r = run(conv, s, f);
                    ASSERT_TRUE(r.result);
                    for (size_t b = 0; b < r.out.size(); ++b)
                        ASSERT_EQ(r.out[b], c.bgr[b % 3])
                            << n << " " << orvtest::set_name(s) << " Y " << c.y << " U " << c.u << " V " << c.v;
                }
            }
        }
    }
}

// ---- black lines -------------------------------------------------------------------------

TEST_F(IntlExampleTest, BlackLinesOfPackedAndRgbOutputs)
{
    struct geometry {
        int32_t in_w;
        uint32_t in_h;
        int32_t out_w;
        uint32_t out_h;
        int32_t top, bottom;
    };
    const geometry cases[] = {
        {704, 480, 704, 576, 48, 48}, {720, 480, 720, 577, 48, 49}, {704, 576, 352, 300, 6, 6},
        {704, 480, 352, 243, 1, 2},   {704, 480, 176, 144, 12, 12}, {704, 480, 176, 125, 2, 3},
    };
    for (const geometry &g : cases) {
        sizes(g.in_w, g.in_h, g.out_w, g.out_h);
        ASSERT_EQ(ctx->decimation_top_black_lines, g.top);
        ASSERT_EQ(ctx->decimation_bottom_black_lines, g.bottom);
        intl_fields_buffers f(g.in_w, static_cast<int32_t>(g.in_h), 0);
        // Picture samples that are never black.
        for (GuardedBuffer *field : {&f.f0, &f.f1, &f.f2})
            paint_field(*field, g.in_w, lines(), INTL_IN_YUYV, [](int i, int x) { return pixel{200, 30 + (i + x) % 50}; });
        const int32_t H = static_cast<int32_t>(g.out_h), Wout = g.out_w;
        for (const char *name : {"intlyuyvtoyuyv", "intlyuyvtouyvy", "intlyuyvtorgb24"}) {
            const intl_conversion &conv = intl_conversion_named(name);
            for (int s : kSets) {
                SCOPED_TRACE(std::string(name) + " " + orvtest::set_name(s) + " " + std::to_string(H));
                const auto r = run(conv, s, f);
                ASSERT_TRUE(r.result);
                ASSERT_TRUE(r.canaries_intact);
                const bool rgb = conv.out == INTL_OUT_RGB24;
                const size_t bpl = static_cast<size_t>(Wout) * (rgb ? 3 : 2);
                for (int32_t line = 0; line < H; ++line) {
                    // RGB24 is stored bottom-up.
                    const size_t start = (rgb ? static_cast<size_t>(H - 1 - line) : static_cast<size_t>(line)) * bpl;
                    const bool black = line < g.top || line >= H - g.bottom;
                    for (size_t b = 0; b < bpl; ++b) {
                        uint8_t expected_black = 0;
                        if (!rgb)
                            expected_black = ((b % 2 == 0) == (conv.out == INTL_OUT_YUYV)) ? 0x10 : 0x80;
                        if (black) {
                            ASSERT_EQ(r.out[start + b], expected_black) << "line " << line << " byte " << b;
                        } else if (!rgb) {
                            ASSERT_NE(r.out[start + b], expected_black) << "line " << line << " byte " << b;
                        }
                    }
                }
            }
        }
    }
}

// I420 black rows are exact rows, also with an odd count above the picture,
// whose first chroma row then mixes the black line and picture line 0.
TEST_F(IntlExampleTest, BlackRowsOfI420)
{
    struct geometry {
        int32_t in_w;
        uint32_t in_h;
        int32_t out_w;
        uint32_t out_h;
    };
    const geometry cases[] = {{720, 480, 720, 576}, {720, 480, 720, 578}, {704, 480, 176, 124},
                              {704, 576, 176, 150}, {704, 480, 352, 242}, {720, 576, 720, 578}};
    for (const geometry &g : cases) {
        sizes(g.in_w, g.in_h, g.out_w, g.out_h);
        const int32_t T = ctx->decimation_top_black_lines, B = ctx->decimation_bottom_black_lines;
        const int32_t H = static_cast<int32_t>(g.out_h), Wo = g.out_w, cw = Wo / 2;
        intl_fields_buffers f(g.in_w, static_cast<int32_t>(g.in_h), 0);
        for (GuardedBuffer *field : {&f.f0, &f.f1, &f.f2})
            paint_field(*field, g.in_w, lines(), INTL_IN_UYVY, [](int, int x) { return pixel{200, x % 2 ? 40 : 220}; });
        const intl_conversion &conv = intl_conversion_named("intluyvytoi420");
        for (int s : kSets) {
            SCOPED_TRACE(std::to_string(g.out_w) + "x" + std::to_string(H) + " " + orvtest::set_name(s));
            const auto r = run(conv, s, f);
            ASSERT_TRUE(r.result);
            ASSERT_TRUE(r.canaries_intact);
            const size_t u_plane = static_cast<size_t>(Wo) * H, v_plane = u_plane + u_plane / 4;
            for (int32_t y = 0; y < H; ++y) {
                const bool black = y < T || y >= H - B;
                for (int32_t x = 0; x < Wo; ++x)
                    ASSERT_EQ(r.out[static_cast<size_t>(y) * Wo + x], black ? 0x10 : 200) << y;
            }
            for (int32_t c = 0; c < H / 2; ++c) {
                const int blacks = (2 * c < T || 2 * c >= H - B) + (2 * c + 1 < T || 2 * c + 1 >= H - B);
                const int u = blacks == 2 ? 0x80 : blacks == 1 ? (0x80 + 220 + 1) / 2 : 220;
                const int v = blacks == 2 ? 0x80 : blacks == 1 ? (0x80 + 40 + 1) / 2 : 40;
                for (int32_t q = 0; q < cw; ++q) {
                    ASSERT_EQ(r.out[u_plane + static_cast<size_t>(c) * cw + q], u) << "chroma row " << c;
                    ASSERT_EQ(r.out[v_plane + static_cast<size_t>(c) * cw + q], v) << "chroma row " << c;
                }
            }
            // Nothing past Y + U + V.
            EXPECT_EQ(r.out.size(), v_plane + u_plane / 4);
        }
    }
}

// ---- decimations 1, 2 and -1 ------------------------------------------------------------

// Half size averages luma pairs and the chroma of neighbouring pairs; quarter
// size takes macro-pixels 4m and 4m + 2 of every four. Neither reads f0 or f2.
TEST_F(IntlExampleTest, HalfAndQuarterSizeSampling)
{
    for (uint32_t out_h : {240u, 120u}) {
        const int32_t out_w = out_h == 240 ? 320 : 160;
        sizes(640, 480, out_w, out_h);
        const int32_t step = out_h == 240 ? 2 : 4;
        intl_fields_buffers f(640, 480, 0);
        orvtest::fill_fields(f, 3, false);
        // Luma from the column, chroma from the pair index and the line.
        paint_field(f.f1, 640, 240, INTL_IN_YUYV, [](int i, int x) { return pixel{(x * 3) & 0xFF, ((x / 2) * 5 + i) & 0xFF}; });
        intl_fields_buffers other(640, 480, 0);
        orvtest::fill_fields(other, 4, false);
        std::memcpy(other.f1.data(), f.f1.data(), f.bytes);
        const intl_conversion &conv = intl_conversion_named("intlyuyvtoyuyv");
        for (int s : kSets) {
            SCOPED_TRACE(orvtest::set_name(s));
            const auto r = run(conv, s, f);
            ASSERT_TRUE(r.result);
            EXPECT_TRUE(run(conv, s, other).out == r.out) << "f0 or f2 changed the picture";
            for (int32_t n = 0; n < static_cast<int32_t>(out_h); ++n) {
                const int32_t i = step == 2 ? n : 2 * n; // the f1 line of output line n
                for (int32_t x = 0; x < out_w; ++x) {
                    const pixel p = packed_pixel(r.out, row(n), x, INTL_IN_YUYV);
                    const int32_t src = step * x;
                    const int luma = (((src * 3) & 0xFF) + (((src + 1) * 3) & 0xFF) + 1) / 2;
                    // Output pair q covers input pairs step*q .. ; chroma from
                    // pairs step*q and step*q + step/2.
                    const int32_t q = x / 2, first = step * q, second = first + step / 2;
                    const int chroma = ((((first * 5) + i) & 0xFF) + (((second * 5) + i) & 0xFF) + 1) / 2;
                    ASSERT_EQ(p.luma, luma) << "line " << n << " x " << x;
                    ASSERT_EQ(p.chroma, chroma) << "line " << n << " x " << x;
                }
            }
        }
    }
}

TEST_F(IntlExampleTest, LineAndPixelDoubling)
{
    sizes(640, 480, 1280, 960);
    intl_fields_buffers f(640, 480, 0);
    orvtest::fill_fields(f, 21, true);
    for (const char *name : {"intlyuyvtoyuyv", "intluyvytouyvy"}) {
        const intl_conversion &conv = intl_conversion_named(name);
        const intl_in_format in = conv.in;
        for (int s : kSets) {
            SCOPED_TRACE(std::string(name) + " " + orvtest::set_name(s));
            const auto r = run(conv, s, f);
            ASSERT_TRUE(r.result);
            const size_t bpl = 2 * 1280;
            // Lines 0 and 1 are both the doubled first f1 line.
            EXPECT_TRUE(std::equal(r.out.begin(), r.out.begin() + bpl, r.out.begin() + bpl));
            // Line 4i is the mean of line 4i + 1 and line 4i - 1; line 4i + 2 the
            // mean of 4i + 1 and 4i + 3.
            for (int32_t i = 1; i < 240; ++i)
                for (size_t b = 0; b < bpl; ++b) {
                    auto at = [&](int32_t line) { return static_cast<int>(r.out[line * bpl + b]); };
                    ASSERT_EQ(at(4 * i), (at(4 * i + 1) + at(4 * i - 1) + 1) / 2) << i << " " << b;
                    ASSERT_EQ(at(4 * i + 2), (at(4 * i + 1) + at(4 * i + 3) + 1) / 2) << i << " " << b;
                }
            // Line 4i + 1 is f1 line i doubled: pixel 2x = p(x); at the end of the
            // line the last pair stands in for the missing one.
            for (int32_t i : {0, 100, 239}) {
                const size_t start = (4 * static_cast<size_t>(i) + 1) * bpl;
                const uint8_t *src = f.f1.data() + static_cast<size_t>(i) * 1280;
                auto L = [&](int32_t x) { return src[2 * x + (in == INTL_IN_YUYV ? 0 : 1)]; };
                auto C = [&](int32_t x) { return src[2 * x + (in == INTL_IN_YUYV ? 1 : 0)]; };
                for (int32_t x = 0; x < 640; ++x)
                    ASSERT_EQ(packed_pixel(r.out, start, 2 * x, in).luma, L(x));
                const pixel last = packed_pixel(r.out, start, 1279, in), before = packed_pixel(r.out, start, 1278, in);
                EXPECT_EQ(before.luma, L(639));
                EXPECT_EQ(last.luma, (L(639) + L(638) + 1) / 2);
                EXPECT_EQ(before.chroma, C(638)); // U of the last pair
                EXPECT_EQ(last.chroma, C(639));   // V of the last pair
            }
            // The last output line is f2's last line doubled, untested.
            const size_t last_line = 959 * bpl;
            const uint8_t *f2_last = f.f2.data() + 239 * 1280;
            for (int32_t x = 0; x < 640; ++x)
                ASSERT_EQ(packed_pixel(r.out, last_line, 2 * x, in).luma, f2_last[2 * x + (in == INTL_IN_YUYV ? 0 : 1)]);
        }
    }
}

// One colour stays that colour at every decimation and output.
TEST_F(IntlExampleTest, UniformColourStaysUniform)
{
    struct geometry {
        int32_t in_w;
        uint32_t in_h;
        int32_t out_w;
        uint32_t out_h;
    };
    for (const geometry &g : {geometry{640, 480, 1280, 960}, geometry{640, 480, 640, 480},
                              geometry{640, 480, 320, 240}, geometry{640, 480, 160, 120}}) {
        sizes(g.in_w, g.in_h, g.out_w, g.out_h);
        intl_fields_buffers f(g.in_w, static_cast<int32_t>(g.in_h), 0);
        for (GuardedBuffer *field : {&f.f0, &f.f1, &f.f2})
            paint_field(*field, g.in_w, lines(), INTL_IN_UYVY, [](int, int x) { return pixel{77, x % 2 ? 99 : 166}; });
        const intl_conversion &conv = intl_conversion_named("intluyvytoi420");
        for (int s : kSets) {
            const auto r = run(conv, s, f);
            ASSERT_TRUE(r.result);
            const size_t y = static_cast<size_t>(g.out_w) * g.out_h, c = y / 4;
            for (size_t b = 0; b < y; ++b)
                ASSERT_EQ(r.out[b], 77);
            for (size_t b = 0; b < c; ++b) {
                ASSERT_EQ(r.out[y + b], 166);
                ASSERT_EQ(r.out[y + c + b], 99);
            }
        }
    }
}

// ---- byte orders -----------------------------------------------------------------------------

// The same pixels as YUYV and as UYVY fields give the same I420 and RGB24
// frames; the same-order packed outputs differ by the exchanged bytes only.
TEST_F(IntlExampleTest, InputOrderDoesNotChangeThePicture)
{
    struct geometry {
        int32_t in_w;
        uint32_t in_h;
        int32_t out_w;
        uint32_t out_h;
    };
    for (const geometry &g : {geometry{640, 480, 1280, 960}, geometry{704, 480, 704, 576},
                              geometry{704, 576, 352, 288}, geometry{704, 480, 176, 120}}) {
        sizes_at_few_lines(g.in_w, g.in_h, g.out_w, g.out_h);
        intl_fields_buffers yuyv(g.in_w, kFewLines, 0), uyvy(g.in_w, kFewLines, 0);
        orvtest::fill_fields(yuyv, 31, true);
        for (size_t b = 0; b < yuyv.bytes; ++b) {
            uyvy.f0[b ^ 1] = yuyv.f0[b];
            uyvy.f1[b ^ 1] = yuyv.f1[b];
            uyvy.f2[b ^ 1] = yuyv.f2[b];
        }
        for (int s : kSets) {
            SCOPED_TRACE(std::to_string(g.out_w) + " " + orvtest::set_name(s));
            for (const char *out : {"i420", "rgb24"}) {
                const auto a = run(intl_conversion_named(std::string("intlyuyvto") + out), s, yuyv);
                const auto b = run(intl_conversion_named(std::string("intluyvyto") + out), s, uyvy);
                ASSERT_TRUE(a.result && b.result);
                EXPECT_TRUE(a.out == b.out) << out;
            }
            const auto a = run(intl_conversion_named("intlyuyvtoyuyv"), s, yuyv);
            const auto b = run(intl_conversion_named("intluyvytouyvy"), s, uyvy);
            const auto c = run(intl_conversion_named("intluyvytoyuyv"), s, uyvy);
            ASSERT_TRUE(a.result && b.result);
            for (size_t k = 0; k < a.out.size(); ++k)
                ASSERT_EQ(a.out[k], b.out[k ^ 1]) << k;
            if (ctx->decimation != -1) {
                ASSERT_TRUE(c.result);
                EXPECT_TRUE(c.out == a.out);
            }
        }
    }
}

// ---- the front ends' contract ------------------------------------------------------------------

// Conversions that do not exist refuse: FALSE, nothing written, the frame not
// counted. Those that exist count each frame once.
TEST_F(IntlExampleTest, MissingConversionsRefuse)
{
    struct geometry {
        int32_t in_w;
        uint32_t in_h;
        int32_t out_w;
        uint32_t out_h;
    };
    intl_fields_buffers f(640, kFewLines, 0);
    orvtest::fill_fields(f, 5, false);
    for (const geometry &g : {geometry{640, 480, 1280, 960}, geometry{640, 480, 640, 480},
                              geometry{640, 480, 320, 240}, geometry{640, 480, 160, 120}}) {
        sizes_at_few_lines(g.in_w, g.in_h, g.out_w, g.out_h);
        for (const intl_conversion &c : intl_conversions()) {
            const bool exists = orvtest::intl_exists(c, ctx->decimation);
            for (int s : kSets) {
                SCOPED_TRACE(std::string(c.name) + " " + orvtest::set_name(s) + " " + std::to_string(ctx->decimation));
                const auto r = run(c, s, f);
                EXPECT_EQ(r.result, exists ? TRUE : FALSE);
                EXPECT_EQ(r.n_frame_delta, exists ? 1 : 0);
                if (!exists) {
                    EXPECT_TRUE(r.untouched);
                }
            }
        }
    }
}

// A context whose output size no longer matches its input, mode and black
// lines (its fields written behind the geometry calls' back) is refused, not
// written past.
TEST_F(IntlExampleTest, InconsistentGeometryIsRefused)
{
    sizes(704, 480, 704, 576);
    ASSERT_TRUE(ppl_new_frame_size(ctx, 704, 480));
    ASSERT_EQ(ctx->out_height, 576) << "a new input size keeps the black lines counted";
    ctx->out_height = 480; // 48 + 48 black lines no longer counted
    ctx->out_pixels = 704 * 480;
    ctx->out_pixels_div4 = ctx->out_pixels / 4;
    intl_fields_buffers f(704, 480, 0);
    orvtest::fill_fields(f, 6, false);
    for (const intl_conversion &c : intl_conversions())
        for (int s : kSets) {
            const auto r = run(c, s, f);
            EXPECT_FALSE(r.result) << c.name;
            EXPECT_EQ(r.n_frame_delta, 0);
            EXPECT_TRUE(r.untouched) << c.name;
        }
}

// The kernels take the frame geometry from the context's sizes, not from the
// derived parameter blocks, which are not rebuilt when the floating-point state
// cannot be saved: a size change then still converts within the new frame.
TEST_F(IntlExampleTest, SizesChangedWithoutRebuiltBlocksStayInTheFrame)
{
    sizes(320, 240, 320, 240);
    KeTestFailFloatingSaves(TRUE);
    ASSERT_TRUE(ppl_new_frame_sizes(ctx, 720, 576, 720, 578));
    KeTestFailFloatingSaves(FALSE);
    ASSERT_EQ(ctx->sse2.blocks_per_line, 320 / 16); // the blocks kept the old size
    intl_fields_buffers f(720, 576, 0);
    orvtest::fill_fields(f, 77, true);
    for (const intl_conversion &c : intl_conversions()) {
        const auto ref = run(c, 0, f);
        for (int s : {1, 2}) {
            const auto r = run(c, s, f);
            EXPECT_TRUE(r.canaries_intact) << c.name;
            EXPECT_EQ(r.result, ref.result) << c.name;
            EXPECT_TRUE(r.out == ref.out) << c.name;
        }
    }
}

TEST_F(IntlExampleTest, NullPointersAreRefused)
{
    sizes(320, 240, 320, 240);
    intl_fields_buffers f(320, 240, 0);
    GuardedBuffer dst(320 * 240 * 3, 0, 0x44);
    const int32_t counted = ctx->n_frame;
    for (const intl_conversion &c : intl_conversions())
        for (int s : kSets) {
            const ppl_front_end fn = orvtest::front_end_of(c.desc(), s);
            uint8_t *u = c.out == INTL_OUT_I420 ? dst.data() + 320 * 240 : nullptr;
            // The whole frame, then with one buffer missing.
            auto frame = [&](const uint8_t *f0, const uint8_t *f1, const uint8_t *f2, uint8_t *d, uint8_t *du) {
                ppl_frame fr{};
                fr.f0 = f0;
                fr.f1 = f1;
                fr.f2 = f2;
                fr.dst = d;
                fr.dst_u = du;
                return fr;
            };
            const ppl_frame missing_f1 = frame(f.f0.data(), nullptr, f.f2.data(), dst.data(), u);
            const ppl_frame missing_f2 = frame(f.f0.data(), f.f1.data(), nullptr, dst.data(), u);
            const ppl_frame missing_dst = frame(f.f0.data(), f.f1.data(), f.f2.data(), nullptr, u);
            const ppl_frame missing_f0 = frame(nullptr, f.f1.data(), f.f2.data(), dst.data(), u);
            const ppl_frame missing_u = frame(f.f0.data(), f.f1.data(), f.f2.data(), dst.data(), nullptr);
            const ppl_frame whole = frame(f.f0.data(), f.f1.data(), f.f2.data(), dst.data(), u);
            EXPECT_FALSE(fn(ctx, &missing_f1)) << c.name;
            EXPECT_FALSE(fn(ctx, &missing_f2)) << c.name;
            EXPECT_FALSE(fn(ctx, &missing_dst)) << c.name;
            if (c.motion) {
                EXPECT_FALSE(fn(ctx, &missing_f0)) << c.name;
            }
            if (c.out == INTL_OUT_I420) {
                EXPECT_FALSE(fn(ctx, &missing_u)) << c.name;
            }
            EXPECT_FALSE(fn(nullptr, &whole)) << c.name;
            EXPECT_FALSE(fn(ctx, nullptr)) << c.name;
        }
    EXPECT_TRUE(std::all_of(dst.data(), dst.data() + dst.size(), [](uint8_t b) { return b == 0x44; }));
    EXPECT_EQ(ctx->n_frame, counted);
}

// The mirror controls do not touch interlaced output.
TEST_F(IntlExampleTest, MirrorsChangeNothing)
{
    sizes(704, 480, 704, 576);
    intl_fields_buffers f(704, 480, 0);
    orvtest::fill_fields(f, 9, true);
    for (const char *name : {"intluyvytoi420", "intluyvytorgb24", "intluyvytouyvy"}) {
        const intl_conversion &conv = intl_conversion_named(name);
        const auto plain = run(conv, 2, f);
        ASSERT_TRUE(ppl_set_h_mirror(ctx, 1));
        ASSERT_TRUE(ppl_set_v_mirror(ctx, 1));
        for (int s : kSets)
            EXPECT_TRUE(run(conv, s, f).out == plain.out) << name;
        ASSERT_TRUE(ppl_set_h_mirror(ctx, 0));
        ASSERT_TRUE(ppl_set_v_mirror(ctx, 0));
    }
}

} // namespace
