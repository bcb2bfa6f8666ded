// The whole-frame model's RGB output against worked numbers: YCbCr to RGB,
// the RGB24 layouts in every mirror, and the steps of quality 0 before them.
#include <gtest/gtest.h>

#include <random>

#include "bayer_oracle.h"
#include "bayer_oracle_support.h"

namespace {

using bayer_oracle::Controls;
using bayer_oracle::RgbForm;
using bayer_oracle::step::Rgb;
using bayer_oracle::step::RgbPlanes;
using namespace oracle_support;

struct Conversion {
    int y, cb, cr;
    Rgb want;
};

TEST(OracleRgb, YCbCrToRgbSaturatesInOrder)
{
    const Conversion table[] = {
        {255, 127, -128, {80, 213, 255}}, // G held at 32767 before the Cb term
        {128, 0, -128, {0, 217, 128}},    // R clamped from -47
        {100, 0, 0, {100, 100, 100}},     // grey unchanged
        {0, 0, 0, {0, 0, 0}},
        {255, 0, 0, {255, 255, 255}},
    };
    for (const Conversion &t : table)
        EXPECT_EQ(bayer_oracle::step::ycbcr_to_rgb(t.y, t.cb, t.cr), t.want) << t.y << " " << t.cb << " " << t.cr;
}

TEST(OracleRgb, FullRangeMatrixIsExactThenClamped)
{
    Controls c = identity_controls();
    c.full.base[0] = 192; // 3.0 R on the luma row
    c.full.offset = 32;
    int y = 0, cb = 0, cr = 0;
    bayer_oracle::step::full_range(255, 0, 0, c, y, cb, cr);
    EXPECT_EQ(y, 255) << "16-bit sums would wrap 48960 to a negative luma";
    c.full.base[3] = -200; // Cb row far below -128
    bayer_oracle::step::full_range(255, 255, 255, c, y, cb, cr);
    EXPECT_EQ(cb, -128);
    EXPECT_EQ(cr, 0);
}

// Pixels as output bytes (B, G, R).
struct Bgr {
    int b, g, r;
};

// A 2 x 2 frame whose 1:2 picture is worked by hand: line 0 holds (B, G, R)
// (10, 20, 30) then (20, 41, 30), line 1 (1, 2, 3) then (192, 128, 64).
RgbPlanes two_by_two()
{
    const Bgr px[4] = {{10, 20, 30}, {20, 41, 30}, {1, 2, 3}, {192, 128, 64}};
    RgbPlanes p{2, 2, {}, {}, {}};
    for (const Bgr &v : px) {
        p.r.push_back(static_cast<uint8_t>(v.r));
        p.g.push_back(static_cast<uint8_t>(v.g));
        p.b.push_back(static_cast<uint8_t>(v.b));
    }
    return p;
}

// Reads picture pixel (x, y) of an RGB output: bottom-up unless v_mirror,
// every row reversed under h_mirror.
Bgr pixel(const std::vector<uint8_t> &out, int ow, int oh, int size, int x, int y, bool hm, bool vm)
{
    const int ty = vm ? y : oh - 1 - y, tx = hm ? ow - 1 - x : x;
    const uint8_t *o = &out[(static_cast<size_t>(ty) * ow + tx) * size];
    return {o[0], o[1], o[2]};
}

TEST(OracleRgb, DoubledPictureInEveryMirror)
{
    // Rows 0 and 2 are the doubled lines (each pixel after its rounded-up mean
    // with the one before, the first pixel twice), row 1 their mean, row 3 a
    // copy of row 2.
    const Bgr want[4][4] = {
        {{10, 20, 30}, {10, 20, 30}, {15, 31, 30}, {20, 41, 30}},
        {{6, 11, 17}, {6, 11, 17}, {56, 48, 32}, {106, 85, 47}},
        {{1, 2, 3}, {1, 2, 3}, {97, 65, 34}, {192, 128, 64}},
        {{1, 2, 3}, {1, 2, 3}, {97, 65, 34}, {192, 128, 64}},
    };
    for (const Mirrors m : all_mirrors) {
        const auto out = bayer_oracle::step::write_rgb(two_by_two(), -1, m.h, m.v, RgbForm::RGB24);
        ASSERT_EQ(out.size(), 4u * 4 * 3);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const Bgr got = pixel(out, 4, 4, 3, x, y, m.h, m.v);
                EXPECT_EQ(got.b, want[y][x].b) << m << " " << x << "," << y;
                EXPECT_EQ(got.g, want[y][x].g) << m << " " << x << "," << y;
                EXPECT_EQ(got.r, want[y][x].r) << m << " " << x << "," << y;
            }
    }
}

TEST(OracleRgb, HalvedPictureKeepsEvenPixelsOfEvenLines)
{
    RgbPlanes p{4, 4, {}, {}, {}};
    for (int i = 0; i < 16; ++i) {
        p.r.push_back(static_cast<uint8_t>(i));
        p.g.push_back(static_cast<uint8_t>(100 + i));
        p.b.push_back(static_cast<uint8_t>(200 + i));
    }
    const int kept[2][2] = {{0, 2}, {8, 10}};
    for (const RgbForm form : {RgbForm::RGB24, RgbForm::RGB32})
        for (const Mirrors m : all_mirrors) {
            const int size = form == RgbForm::RGB24 ? 3 : 4;
            const auto out = bayer_oracle::step::write_rgb(p, 1, m.h, m.v, form);
            ASSERT_EQ(out.size(), 2u * 2 * size);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x) {
                    const Bgr got = pixel(out, 2, 2, size, x, y, m.h, m.v);
                    EXPECT_EQ(got.r, kept[y][x]) << m;
                    EXPECT_EQ(got.g, 100 + kept[y][x]) << m;
                    EXPECT_EQ(got.b, 200 + kept[y][x]) << m;
                }
            for (size_t i = 3; size == 4 && i < out.size(); i += 4)
                EXPECT_EQ(out[i], 0) << "fourth byte";
        }
}

TEST(OracleRgb, FullSizePictureIsBottomUpUnlessVMirror)
{
    const RgbPlanes p = two_by_two();
    // Line 0's first pixel: the last memory row, or the first with v_mirror;
    // at the row's end with h_mirror.
    const struct {
        Mirrors m;
        size_t at; // byte offset of pixel (0, 0) in RGB24
    } table[] = {{{false, false}, 6}, {{true, false}, 9}, {{false, true}, 0}, {{true, true}, 3}};
    for (const auto &t : table) {
        const auto out = bayer_oracle::step::write_rgb(p, 0, t.m.h, t.m.v, RgbForm::RGB24);
        EXPECT_EQ(out[t.at], 10) << t.m;
        EXPECT_EQ(out[t.at + 1], 20) << t.m;
        EXPECT_EQ(out[t.at + 2], 30) << t.m;
        const auto wide = bayer_oracle::step::write_rgb(p, 0, t.m.h, t.m.v, RgbForm::RGB32);
        EXPECT_EQ(wide[t.at / 3 * 4 + 2], 30) << t.m;
        EXPECT_EQ(wide[t.at / 3 * 4 + 3], 0) << t.m;
    }
}

TEST(OracleRgb, FlatGreyFrameGivesFlatGreyPicture)
{
    Controls c = identity_controls();
    // Full-range luma row 19 + 38 + 7 = 64: Y = the grey level; no chroma.
    c.full.base[0] = 19;
    c.full.base[1] = 38;
    c.full.base[2] = 7;
    c.full.offset = 32;
    const std::vector<uint8_t> raw(32 * 12, 100);
    for (int d : {-1, 0, 1}) {
        const auto pic = bayer_oracle::rgb(raw, 32, 12, c, 0, d, true, false);
        const size_t pixels = d < 0 ? 64 * 24 : d > 0 ? 16 * 6 : 32 * 12;
        ASSERT_EQ(pic.planes.size(), pixels * 3) << d;
        for (uint8_t b : pic.planes)
            ASSERT_EQ(b, 100) << d;
        EXPECT_EQ(pic.corrected, raw);
    }
}

} // namespace
