// The whole-frame model's qualities 10 and 11 against worked frames: the T0
// flatness test and flat colours, the quads each quality tests, and the
// column, top and bottom rules.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "bayer_oracle.h"
#include "bayer_oracle_support.h"

namespace {

using bayer_oracle::Controls;
using bayer_oracle::Output;
using bayer_oracle::Packed;
using bayer_oracle::RgbForm;
using namespace oracle_support;

constexpr int W = 16, H = 12;
constexpr Output all_outputs[] = {Output::I420, Output::Packed, Output::Rgb};

Controls with_t0(int t0)
{
    Controls c = identity_controls();
    c.t0 = t0;
    return c;
}

bool flat_at(const std::vector<uint8_t> &mask, int x, int y)
{
    return mask[static_cast<size_t>(y) * W + x] != 0;
}

// Whether every pixel of lines first..last is flat (or none is).
bool lines_flat(const std::vector<uint8_t> &mask, int first, int last, bool flat)
{
    for (int y = first; y <= last; ++y)
        for (int x = 0; x < W; ++x)
            if (flat_at(mask, x, y) != flat)
                return false;
    return true;
}

TEST(OracleT0, ZeroThresholdOnARandomFrameGivesQualitiesZeroAndOne)
{
    constexpr int w = 32;
    const auto raw = random_frame(w, H, 21);
    Controls c = with_t0(0);
    c.gamma[0] = 3; // non-neutral conditioning
    c.black[2] = 5;
    c.gain[0] = 300;
    for (const auto &[q, base] : {std::pair{10, 0}, std::pair{11, 1}}) {
        for (const Output o : all_outputs)
            ASSERT_EQ(bayer_oracle::step::t0_flat(raw, w, H, c, q, o), std::vector<uint8_t>(w * H, 0)) << q;
        for (const Mirrors m : {all_mirrors[0], all_mirrors[3]}) {
            for (int d : {0, 1}) {
                const auto i420 = bayer_oracle::i420(raw, w, H, c, q, d, m.h, m.v);
                EXPECT_EQ(i420.planes, bayer_oracle::i420(raw, w, H, c, base, d, m.h, m.v).planes) << q << m << d;
                EXPECT_EQ(i420.corrected, bayer_oracle::i420(raw, w, H, c, base, d, m.h, m.v).corrected);
                EXPECT_EQ(bayer_oracle::packed_yuv(raw, w, H, c, q, Packed::UYVY, d, m.h, m.v).planes,
                          bayer_oracle::packed_yuv(raw, w, H, c, base, Packed::UYVY, d, m.h, m.v).planes)
                    << q << m << d;
            }
            for (int d : {-1, 0, 1})
                EXPECT_EQ(bayer_oracle::rgb(raw, w, H, c, q, d, m.h, m.v).planes,
                          bayer_oracle::rgb(raw, w, H, c, base, d, m.h, m.v).planes)
                    << q << m << d;
        }
    }
}

TEST(OracleT0, StatisticsAreThoseOfQualitiesZeroAndOne)
{
    constexpr int w = 128, h = 36;
    const auto raw = random_frame(w, h, 5);
    const Controls c = with_t0(255);
    for (const auto &[q, base] : {std::pair{10, 0}, std::pair{11, 1}}) {
        const auto st = bayer_oracle::statistics(raw, w, h, c, q, 8);
        const auto want = bayer_oracle::statistics(raw, w, h, c, base, 8);
        EXPECT_EQ(st.scale, want.scale) << q;
        EXPECT_EQ(st.n_qual, want.n_qual) << q;
        EXPECT_EQ(0, std::memcmp(st.sub_window, want.sub_window, sizeof st.sub_window)) << q;
        EXPECT_EQ(0, std::memcmp(st.hist, want.hist, sizeof st.hist)) << q;
    }
}

TEST(OracleT0, OddUniformFrameIsGreyOnEveryQuadLine)
{
    constexpr int v = 101;
    const std::vector<uint8_t> raw(W * H, v);
    for (const Output o : all_outputs) {
        const auto q11 = bayer_oracle::step::demosaic(raw, W, H, with_t0(0), 11, o);
        const auto q10 = bayer_oracle::step::demosaic(raw, W, H, with_t0(0), 10, o);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                using Rgb = bayer_oracle::step::Rgb;
                EXPECT_EQ(pixel(q11, x, y), (Rgb{v, v, v})) << x << "," << y;
                const bool green = (x + y) % 2 == 1;
                const Rgb t1 = green ? Rgb{v + 1, v, v + 1} : Rgb{v, v - 1, v};
                EXPECT_EQ(pixel(q10, x, y), (y == 0 || y == H - 1 ? t1 : Rgb{v, v, v})) << x << "," << y;
            }
    }
}

TEST(OracleT0, FullThresholdFlattensEveryQuad)
{
    const auto raw = random_frame(W, H, 8);
    const Controls c = with_t0(255);
    for (const Output o : all_outputs) {
        const auto m11 = bayer_oracle::step::t0_flat(raw, W, H, c, 11, o);
        EXPECT_TRUE(lines_flat(m11, 0, H - 1, true));
        const auto m10 = bayer_oracle::step::t0_flat(raw, W, H, c, 10, o);
        EXPECT_TRUE(lines_flat(m10, 1, H - 2, true));
        EXPECT_TRUE(lines_flat(m10, 0, 0, false));
        EXPECT_TRUE(lines_flat(m10, H - 1, H - 1, false));
    }
    // Through the outputs: quality 11's RGB with the identity set gives each
    // quad one colour; quality 10's I420 luma, edge factor 0-3, one value per
    // shifted quad.
    Controls identity = c;
    identity.rgb.base[0] = identity.rgb.base[4] = identity.rgb.base[8] = 64;
    identity.rgb.offset = 32;
    const auto rgb = bayer_oracle::rgb(raw, W, H, identity, 11, 0, false, true).planes;
    auto rgb_at = [&](int x, int y) { return std::vector<uint8_t>(&rgb[(y * W + x) * 3], &rgb[(y * W + x) * 3 + 3]); };
    Controls studio = c;
    const int16_t base[9] = {16, 33, 6, -9, -19, 28, 28, -24, -4};
    std::copy(base, base + 9, studio.base);
    studio.offset = 32;
    studio.factor = 3;
    const auto luma = bayer_oracle::i420(raw, W, H, studio, 10, 0, false, false).planes;
    for (int y = 0; y + 1 < H; y += 2)
        for (int x = 0; x < W; x += 2)
            for (const auto &[dx, dy] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
                EXPECT_EQ(rgb_at(x + dx, y + dy), rgb_at(x, y)) << x << "," << y;
                if (y + 2 < H) {
                    EXPECT_EQ(luma[(y + 1 + dy) * W + x + dx], luma[(y + 1) * W + x]) << x << "," << y + 1;
                }
            }
}

TEST(OracleT0, FlatColoursNestTheVerticalMeansFirst)
{
    // Quad (2, 2) of quality 11: own B (2, 2), its diagonal R samples (1, 1),
    // (3, 1), (1, 3), (3, 3). avg(avg(1, 3), avg(0, 0)) = 1 where the
    // horizontal pairs first would give avg(avg(1, 0), avg(3, 0)) = 2.
    auto raw = std::vector<uint8_t>(W * H, 0);
    raw[1 * W + 1] = 1;
    raw[3 * W + 1] = 3;
    const auto p = bayer_oracle::step::demosaic(raw, W, H, with_t0(255), 11, Output::I420);
    for (int y : {2, 3})
        for (int x : {2, 3})
            EXPECT_EQ(pixel(p, x, y).r, 1) << x << "," << y;
    // A single 1 among four zeros gives 1 (rounded up twice).
    raw[3 * W + 1] = 0;
    EXPECT_EQ(pixel(bayer_oracle::step::demosaic(raw, W, H, with_t0(255), 11, Output::I420), 2, 2).r, 1);
}

struct BottomCase {
    const char *what;
    int quality;
    Output output;
    std::vector<uint8_t> raw;
    int t0;
    bool last_row_flat; // the last quad row; every other one is flat
};

TEST(OracleT0, BottomRules)
{
    const auto colours = mosaic(W, H, 60, 120, 110, 200);
    const auto lines = frame(W, H, [](int, int y) { return y % 2 ? 120 : 100; });
    const auto green100 = mosaic(W, H, 220, 100, 100, 30);
    const BottomCase table[] = {
        // Quality 10's last quad row (H - 3, H - 2) reads line H - 1 as H - 2
        // and H as H - 3 in its test: G against R 80 apart, against B 50.
        {"q10 colours", 10, Output::I420, colours, 79, false},
        {"q10 colours", 10, Output::Packed, colours, 79, false},
        {"q10 colours", 10, Output::Rgb, colours, 79, false},
        {"q10 colours", 10, Output::Rgb, colours, 80, true},
        {"q10 colours", 10, Output::I420, colours, 80, true},
        // Quality 11's last pair: I420 reads line H as H - 2 and H + 1 as
        // H - 3 (every comparison two G samples), packed YUV and RGB line H
        // as H - 1 and H + 1 as H - 2.
        {"q11 lines", 11, Output::I420, lines, 8, true},
        {"q11 lines", 11, Output::Packed, lines, 8, false},
        {"q11 lines", 11, Output::Packed, lines, 25, true},
        {"q11 lines", 11, Output::Rgb, lines, 19, false},
        {"q11 lines", 11, Output::Rgb, lines, 20, true},
        {"q11 equal G", 11, Output::I420, green100, 0, true},
        {"q11 equal G", 11, Output::Packed, green100, 119, false},
        {"q11 equal G", 11, Output::Rgb, green100, 119, false},
        {"q11 equal G", 11, Output::Rgb, green100, 120, true},
    };
    for (const BottomCase &t : table) {
        const auto mask = bayer_oracle::step::t0_flat(t.raw, W, H, with_t0(t.t0), t.quality, t.output);
        const int first = t.quality == 10 ? 1 : 0, last = t.quality == 10 ? H - 3 : H - 2;
        EXPECT_TRUE(lines_flat(mask, first, last - 1, true)) << t.what << " T0 " << t.t0;
        EXPECT_TRUE(lines_flat(mask, last, last + 1, t.last_row_flat)) << t.what << " T0 " << t.t0;
    }
    // The flat colour of quality 10's quads: R 200, G avg(110, 120), B 60,
    // the last row's from the lines it mirrors.
    const auto p = bayer_oracle::step::demosaic(colours, W, H, with_t0(80), 10, Output::Rgb);
    for (int y = 1; y <= H - 2; ++y)
        for (int x = 0; x < W; ++x)
            EXPECT_EQ(pixel(p, x, y), (bayer_oracle::step::Rgb{200, 115, 60})) << x << "," << y;
}

TEST(OracleT0, Quality10NeverReadsLinesZeroAndLast)
{
    // A gently varying frame with some flat quads at T0 10.
    std::mt19937 r(4);
    auto raw = frame(W, H, [&](int, int) { return 100 + static_cast<int>(r() % 16); });
    auto changed = raw;
    for (int x = 0; x < W; ++x) {
        changed[x] = static_cast<uint8_t>(r());
        changed[(H - 1) * W + x] = static_cast<uint8_t>(r());
    }
    const Controls c = with_t0(10);
    for (const Output o : all_outputs) {
        const auto mask = bayer_oracle::step::t0_flat(raw, W, H, c, 10, o);
        ASSERT_NE(mask, std::vector<uint8_t>(W * H, 0));
        ASSERT_NE(mask, bayer_oracle::step::t0_flat(raw, W, H, with_t0(255), 10, o));
        EXPECT_EQ(bayer_oracle::step::t0_flat(changed, W, H, c, 10, o), mask);
        const auto a = bayer_oracle::step::demosaic(raw, W, H, c, 10, o);
        const auto b = bayer_oracle::step::demosaic(changed, W, H, c, 10, o);
        for (int y = 1; y <= H - 2; ++y)
            for (int x = 0; x < W; ++x)
                if (flat_at(mask, x, y)) {
                    EXPECT_EQ(pixel(a, x, y), pixel(b, x, y)) << x << "," << y;
                }
    }
}

TEST(OracleT0, Quality10FirstQuadReadsSevenSamples)
{
    // The test of quality 10's quad at lines 1, 2, columns 0, 1 reads only
    // (line, column) (1, 0), (1, 2), (2, 1), (2, 3), (3, 0), (3, 2), (4, 1):
    // with those 100 it is flat at T0 0 whatever the rest holds, and one of
    // them changed by 1 clears it.
    const std::pair<int, int> read[] = {{1, 0}, {1, 2}, {2, 1}, {2, 3}, {3, 0}, {3, 2}, {4, 1}};
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        auto raw = random_frame(W, H, seed);
        for (const auto &[y, x] : read)
            raw[y * W + x] = 100;
        for (const Output o : all_outputs)
            EXPECT_TRUE(flat_at(bayer_oracle::step::t0_flat(raw, W, H, with_t0(0), 10, o), 0, 1)) << seed;
        for (const auto &[y, x] : read) {
            auto one = raw;
            one[y * W + x] = 101;
            EXPECT_FALSE(flat_at(bayer_oracle::step::t0_flat(one, W, H, with_t0(0), 10, Output::Rgb), 0, 1))
                << y << "," << x;
        }
    }
}

struct ColumnCase {
    const char *what;
    int quality;
    Output output;
    std::function<int(int x, int y)> value;
    int t0;
    int line; // a line of the quad row looked at
    bool first_flat, second_flat; // the quads at x = 0 and 2, or W - 2 and W - 4
    bool right;
};

TEST(OracleT0, ColumnsBeyondTheFrameRepeatTheNearestPair)
{
    const ColumnCase table[] = {
        // Line 0 has 125 at column W - 3 and 100 at W - 1, line 2 120 and
        // 110: the last quad never compares W - 3 with W - 1 on line 0.
        {"last quad", 11, Output::Packed,
         [](int x, int y) {
             return y == 0 && x == W - 3 ? 125 : y == 2 && x == W - 3 ? 120 : y == 2 && x == W - 1 ? 110 : 100;
         },
         10, 0, true, false, true},
        // Gr 100 at column 0 of lines 3 and 5, 130 at every other Gr of lines
        // 1 to 5: quad 0 of lines 2, 3 is flat at any T0, quad 1 is not.
        {"first quad q11", 11, Output::Rgb,
         [](int x, int y) { return y % 2 && x % 2 == 0 ? (x == 0 && (y == 3 || y == 5) ? 100 : 130) : 100; }, 0, 2,
         true, false, false},
        {"first quad q11", 11, Output::Rgb,
         [](int x, int y) { return y % 2 && x % 2 == 0 ? (x == 0 && (y == 3 || y == 5) ? 100 : 130) : 100; }, 29, 2,
         true, false, false},
        // Quality 10, quads of lines 3, 4: Gr 120 at column 2 of lines 1 and 3
        // and 110 of line 5 against 100 at column 0: quad 0 never compares
        // columns 0 and 2 of line 3.
        {"first quad q10", 10, Output::I420,
         [](int x, int y) { return x == 2 && (y == 1 || y == 3) ? 120 : x == 2 && y == 5 ? 110 : 100; }, 10, 3,
         true, false, false},
    };
    for (const ColumnCase &t : table) {
        const auto mask = bayer_oracle::step::t0_flat(frame(W, H, t.value), W, H, with_t0(t.t0), t.quality, t.output);
        const int a = t.right ? W - 2 : 0, b = t.right ? W - 4 : 2;
        EXPECT_EQ(flat_at(mask, a, t.line), t.first_flat) << t.what << " T0 " << t.t0;
        EXPECT_EQ(flat_at(mask, b, t.line), t.second_flat) << t.what << " T0 " << t.t0;
    }
}

} // namespace
