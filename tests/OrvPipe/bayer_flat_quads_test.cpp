// Bayer qualities 10 and 11 (qualities 0 and 1 with the flat-quad step) on
// I420, UYVY/YUYV and RGB24, whole frames through the reference and both
// kernel sets: at T0 0 they are qualities 0 and 1; their statistics and
// corrected source are those of qualities 0 and 1 at any T0; flatness read
// from the output; the bottom, top and column rules held against the
// whole-frame model; the statistics lattice and the partner block; the frame
// padded by its own mirrors; nothing but the frame reaches the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "bayer_fixture.h"
#include "bayer_outputs.h"

namespace {

using bayer_oracle::Output;
using bayertest::Controls;
using bayertest::Out;

const char *name_of(ppl_output_kind o)
{
    return o == PPL_OUT_I420 ? "I420" : o == PPL_OUT_UYVY ? "UYVY" : o == PPL_OUT_YUYV ? "YUYV" : "RGB24";
}

Output family_of(ppl_output_kind o)
{
    return o == PPL_OUT_I420 ? Output::I420 : o == PPL_OUT_RGB24 ? Output::Rgb : Output::Packed;
}

void identity_gamma(ppl_context *ctx)
{
    uint8_t t[256];
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(ppl_copy_rgb_gamma_table(ctx, t));
}

// The model's picture of a quality on an output, no mirrors.
std::vector<uint8_t> model_picture(ppl_output_kind o, const std::vector<uint8_t> &raw, int32_t w, int32_t h,
                                   const bayer_oracle::Controls &c, int quality, int decimation = 0)
{
    if (o == PPL_OUT_I420)
        return bayer_oracle::i420(raw, w, h, c, quality, decimation, false, false).planes;
    if (o == PPL_OUT_RGB24)
        return bayer_oracle::rgb(raw, w, h, c, quality, decimation, false, false).planes;
    return bayer_oracle::packed_yuv(raw, w, h, c, quality,
                                    o == PPL_OUT_UYVY ? bayer_oracle::Packed::UYVY : bayer_oracle::Packed::YUYV,
                                    decimation, false, false)
        .planes;
}

// The output of planes of one colour (r, g, b) at `quality`: what every
// pixel of a flat area turns into (no gradient, so no enhancement).
std::vector<uint8_t> one_colour_picture(ppl_output_kind o, int32_t w, int32_t h, const bayer_oracle::Controls &c,
                                        int quality, int r, int g, int b)
{
    const size_t n = static_cast<size_t>(w) * h;
    bayer_oracle::step::RgbPlanes p{w, h, std::vector<uint8_t>(n, static_cast<uint8_t>(r)),
                                    std::vector<uint8_t>(n, static_cast<uint8_t>(g)),
                                    std::vector<uint8_t>(n, static_cast<uint8_t>(b))};
    if (o == PPL_OUT_I420)
        return bayer_oracle::step::write_i420(bayer_oracle::step::studio(p, c), 0, false, false);
    if (o != PPL_OUT_RGB24)
        return bayer_oracle::step::write_packed(bayer_oracle::step::studio(p, c),
                                                o == PPL_OUT_UYVY ? bayer_oracle::Packed::UYVY
                                                                  : bayer_oracle::Packed::YUYV,
                                                0, false, false);
    bayer_oracle::step::Rgb out;
    if (quality == 11) {
        out = bayer_oracle::step::rgb_matrix(r, g, b, c);
    } else {
        int y, cb, cr;
        bayer_oracle::step::full_range(r, g, b, c, y, cb, cr);
        out = bayer_oracle::step::ycbcr_to_rgb(y, cb, cr);
    }
    p.r.assign(n, static_cast<uint8_t>(out.r));
    p.g.assign(n, static_cast<uint8_t>(out.g));
    p.b.assign(n, static_cast<uint8_t>(out.b));
    return bayer_oracle::step::write_rgb(p, 0, false, false, bayer_oracle::RgbForm::RGB24);
}

// A decimation-0 picture without mirrors, read by pixel.
struct Picture {
    const std::vector<uint8_t> &bytes;
    ppl_output_kind o;
    int32_t w, h;
    // The luma of pixel (x, y), or on RGB24 its three bytes.
    uint32_t at(int32_t x, int32_t y) const
    {
        const size_t row = static_cast<size_t>(y) * w;
        if (o == PPL_OUT_I420)
            return bytes[row + x];
        if (o != PPL_OUT_RGB24)
            return bytes[2 * (row + x) + (o == PPL_OUT_UYVY ? 1 : 0)];
        const size_t i = 3 * (static_cast<size_t>(h - 1 - y) * w + x); // bottom-up
        return bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16;
    }
    // Whether the four pixels of the quad at pixel pair k of lines (y, y + 1)
    // are alike.
    bool quad_even(int32_t k, int32_t y) const
    {
        const uint32_t v = at(2 * k, y);
        return at(2 * k + 1, y) == v && at(2 * k, y + 1) == v && at(2 * k + 1, y + 1) == v;
    }
    // Every byte of line y (I420: its luma row and, on even lines, its chroma
    // rows) equal in two pictures.
    bool same_line(const std::vector<uint8_t> &other, int32_t y) const
    {
        auto equal = [&](size_t at, size_t n) {
            return std::equal(bytes.begin() + at, bytes.begin() + at + n, other.begin() + at);
        };
        const size_t wide = static_cast<size_t>(w);
        if (o == PPL_OUT_RGB24)
            return equal(3 * wide * (h - 1 - y), 3 * wide);
        if (o != PPL_OUT_I420)
            return equal(2 * wide * y, 2 * wide);
        bool same = equal(wide * y, wide);
        if (y % 2 == 0)
            for (size_t plane = 0; plane < 2; ++plane)
                same = same && equal(wide * h + plane * (wide * h / 4) + (y / 2) * (wide / 2), wide / 2);
        return same;
    }
};

// Converts `raw` with every set on the context as it stands and expects the
// model's picture from each; returns the reference's.
Out expect_model(ppl_context *ctx, ppl_output_kind o, const std::vector<uint8_t> &raw, int quality,
                 const std::string &what)
{
    const std::vector<uint8_t> want =
        model_picture(o, raw, ctx->in_width, ctx->in_height, bayertest::model_controls(ctx), quality, ctx->decimation);
    Out first;
    for (int set : {0, 1, 2}) {
        const Out out = bayertest::run_output(ctx, o, set, raw);
        EXPECT_TRUE(out.result) << what;
        EXPECT_TRUE(out.picture == want) << what << ": " << bayertest::set_name(set) << " differs from the model";
        if (set == 0)
            first = out;
    }
    return first;
}

constexpr ppl_output_kind kOutputs[] = {PPL_OUT_I420, PPL_OUT_UYVY, PPL_OUT_YUYV, PPL_OUT_RGB24};

std::vector<int32_t> decimations_of(ppl_output_kind o)
{
    return o == PPL_OUT_RGB24 ? std::vector<int32_t>{-1, 0, 1} : std::vector<int32_t>{0, 1};
}

// ---- qualities 0 and 1 -------------------------------------------------------------------------

// At T0 0 no quad of a random frame is flat: quality 10 is quality 0 and 11
// is 1, byte for byte (picture, corrected source, statistics) on every set;
// at any T0 their statistics and corrected source are those of 0 and 1. The
// raw frame is restored before each conversion; the conditioning is not
// neutral.
TEST(FlatQuadQualities, AtT0ZeroTheyAreQualitiesZeroAndOne)
{
    uint32_t seed = 7100;
    for (ppl_output_kind o : kOutputs)
        for (const auto &[w, h] : {std::pair{128, 12}, std::pair{144, 16}, std::pair{176, 24}})
            for (int32_t d : decimations_of(o)) {
                ++seed;
                SCOPED_TRACE(std::string(name_of(o)) + " " + std::to_string(w) + "x" + std::to_string(h) +
                             " decimation " + std::to_string(d));
                bayertest::Context ctx;
                ASSERT_TRUE(ppl_new_frame_size(ctx, w, h));
                ASSERT_TRUE(ppl_set_decimation(ctx, d, 0, 0));
                ASSERT_TRUE(ppl_set_h_mirror(ctx, seed % 2));
                bayertest::apply(ctx, Controls::Random, seed);
                ASSERT_TRUE(ppl_set_optical_black_b_gb_gr_r(ctx, 10, 20, 30, 40));
                const std::vector<uint8_t> raw = bayertest::random_frame(w, h, seed);
                for (int32_t t0 : {0, 40, 255}) {
                    ASSERT_TRUE(ppl_set_CFA_T0_threshold(ctx, t0));
                    for (const auto &[q, base] : {std::pair{10, 0}, std::pair{11, 1}}) {
                        if (t0 == 0) {
                            const auto mask = bayer_oracle::step::t0_flat(raw, w, h, bayertest::model_controls(ctx), q,
                                                                          family_of(o));
                            ASSERT_EQ(mask, std::vector<uint8_t>(mask.size(), 0)) << "no quad flat at T0 0";
                        }
                        for (int set : {0, 1, 2}) {
                            const std::string where =
                                std::string(bayertest::set_name(set)) + " quality " + std::to_string(q) + " T0 " +
                                std::to_string(t0);
                            ASSERT_TRUE(ppl_set_quality(ctx, base));
                            const Out a = bayertest::run_output(ctx, o, set, raw);
                            ASSERT_TRUE(ppl_set_quality(ctx, q));
                            const Out b = bayertest::run_output(ctx, o, set, raw);
                            ASSERT_TRUE(a.result && b.result) << where;
                            ASSERT_NE(a.corrected, raw) << where;
                            EXPECT_EQ(b.corrected, a.corrected) << where;
                            bayertest::expect_same_statistics(a.stats, b.stats, where);
                            if (t0 == 0) {
                                EXPECT_TRUE(b.picture == a.picture) << where;
                            }
                        }
                    }
                }
            }
}

// ---- flatness through the output ---------------------------------------------------------------

// T0 255 flattens every quad: the four pixels of each share their luma, on
// lines 1 .. H - 2 in quality 10 (lines 0 and H - 1 keep their own colours)
// and on every line in quality 11. Enhancement factors 0 .. 3 enhance
// nothing.
TEST(FlatQuadQualities, FullThresholdFlattensEveryQuadOfTheOutput)
{
    constexpr int32_t W = 144, H = 16;
    uint32_t seed = 7200;
    for (ppl_output_kind o : {PPL_OUT_I420, PPL_OUT_UYVY, PPL_OUT_RGB24})
        for (int32_t factor : {0, 3})
            for (int q : {10, 11}) {
                ++seed;
                SCOPED_TRACE(std::string(name_of(o)) + " quality " + std::to_string(q) + " factor " +
                             std::to_string(factor));
                bayertest::Context ctx;
                ASSERT_TRUE(ppl_new_frame_size(ctx, W, H));
                ASSERT_TRUE(ppl_set_quality(ctx, q));
                bayertest::apply(ctx, Controls::Random, seed);
                ASSERT_TRUE(ppl_set_CFA_T0_threshold(ctx, 255));
                ASSERT_TRUE(ppl_set_nf88_edge_enhance_factor(ctx, factor));
                ASSERT_TRUE(ppl_set_edge_threshold(ctx, 0));
                const std::vector<uint8_t> raw = bayertest::random_frame(W, H, seed);
                const Out out = expect_model(ctx, o, raw, q, "random frame");
                const Picture pic{out.picture, o, W, H};
                const int32_t first = q == 10 ? 1 : 0, last = q == 10 ? H - 3 : H - 2;
                for (int32_t y = first; y <= last; y += 2)
                    for (int32_t k = 0; k < W / 2; ++k)
                        ASSERT_TRUE(pic.quad_even(k, y)) << "quad " << k << " of line " << y;
                if (q == 10) {
                    // Lines 0 and H - 1 are in no quad.
                    bool line0 = false, last_line = false;
                    for (int32_t x = 0; x < W; ++x) {
                        line0 = line0 || pic.at(x, 0) != pic.at(x, 1);
                        last_line = last_line || pic.at(x, H - 1) != pic.at(x, H - 2);
                    }
                    EXPECT_TRUE(line0 && last_line);
                }
            }
}

// A frame of one odd value v is grey on every quad line: (v, v, v) through
// the matrix on lines 1 .. H - 2 of quality 10 and on every line of quality
// 11, at every T0; quality 10's lines 0 and H - 1 keep the T1 colours
// (v, v - 1, v) at B and R sites and (v + 1, v, v + 1) at G sites.
TEST(FlatQuadQualities, OddUniformFrameIsGreyOnTheQuadLines)
{
    constexpr int32_t W = 128, H = 12;
    for (ppl_output_kind o : {PPL_OUT_I420, PPL_OUT_UYVY, PPL_OUT_RGB24})
        for (int v : {37, 101})
            for (int q : {10, 11})
                for (int32_t t0 : {0, 10, 255}) {
                    SCOPED_TRACE(std::string(name_of(o)) + " v " + std::to_string(v) + " quality " +
                                 std::to_string(q) + " T0 " + std::to_string(t0));
                    bayertest::Context ctx;
                    ASSERT_TRUE(ppl_new_frame_size(ctx, W, H));
                    ASSERT_TRUE(ppl_set_quality(ctx, q));
                    identity_gamma(ctx);
                    ASSERT_TRUE(ppl_set_CFA_T0_threshold(ctx, t0));
                    ASSERT_TRUE(ppl_set_nf88_edge_enhance_factor(ctx, 2));
                    const std::vector<uint8_t> raw(static_cast<size_t>(W) * H, static_cast<uint8_t>(v));
                    const Out out = expect_model(ctx, o, raw, q, "uniform");
                    const auto model = bayertest::model_controls(ctx);
                    const std::vector<uint8_t> grey = one_colour_picture(o, W, H, model, q, v, v, v);
                    const Picture pic{out.picture, o, W, H};
                    for (int32_t y = 1; y < H - 1; ++y)
                        EXPECT_TRUE(pic.same_line(grey, y)) << "line " << y;
                    EXPECT_EQ(pic.same_line(grey, 0), q == 11);
                    EXPECT_EQ(pic.same_line(grey, H - 1), q == 11);
                    // The colours the matrix takes on quality 10's lines 0 and H - 1.
                    if (q == 10 && o == PPL_OUT_RGB24)
                        for (int32_t y : {0, H - 1}) {
                            const auto colours = bayer_oracle::step::demosaic(raw, W, H, model, 10, Output::Rgb);
                            for (int32_t x = 0; x < 4; ++x) {
                                const size_t i = static_cast<size_t>(y) * W + x;
                                const bool g_site = (x + y) % 2 == 1;
                                EXPECT_EQ(colours.r[i], g_site ? v + 1 : v);
                                EXPECT_EQ(colours.g[i], g_site ? v : v - 1);
                                EXPECT_EQ(colours.b[i], g_site ? v + 1 : v);
                            }
                        }
                }
}

// ---- the bottom and top rules ------------------------------------------------------------------

constexpr int32_t kW = 128, kH = 16;

std::vector<uint8_t> frame_of(const std::function<int(int32_t x, int32_t y)> &value)
{
    std::vector<uint8_t> f(static_cast<size_t>(kW) * kH);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
            f[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(value(x, y));
    return f;
}

std::vector<uint8_t> colour_mosaic(int b, int gb, int gr, int r)
{
    return frame_of([=](int32_t x, int32_t y) { return y % 2 ? (x % 2 ? r : gr) : (x % 2 ? gb : b); });
}

// A context for the model-sized frames: identity conditioning, no
// enhancement.
void plain_context(ppl_context *ctx, int q, int32_t t0)
{
    ASSERT_TRUE(ppl_new_frame_size(ctx, kW, kH));
    ASSERT_TRUE(ppl_set_quality(ctx, q));
    identity_gamma(ctx);
    ASSERT_TRUE(ppl_set_CFA_T0_threshold(ctx, t0));
    ASSERT_TRUE(ppl_set_nf88_edge_enhance_factor(ctx, 0));
}

struct BottomCase {
    const char *what;
    int quality;
    ppl_output_kind output;
    std::vector<uint8_t> raw;
    int32_t t0;
    bool last_row_flat; // the last quad row; every other one is flat
};

// One table: quality 10's last quad row (lines H - 3, H - 2) reads line H - 1
// as H - 2 and H as H - 3 in its test, so on a one-colour mosaic (B 60, Gb
// 120, Gr 110, R 200) its G is compared with R (80 apart) and with B (50):
// flat only from T0 80, every row above at any T0, each flat pixel (200, 115,
// 60). Quality 11's last pair on I420 reads line H as H - 2 (G samples of a
// kind): equal G on lines H - 4 .. H - 1 flatten it at T0 0 whatever R and B
// hold; on packed YUV line H as H - 1, so even lines 100 and odd lines 120
// compare 100 with 120: no last-pair quad flat at T0 8, all at 25. Every
// frame shows the step on the last quad row: without it (quality 0 or 1)
// that row is the same exactly when it is not flat.
TEST(FlatQuadRules, BottomRowsByQualityAndOutput)
{
    const auto colours = colour_mosaic(60, 120, 110, 200);
    const auto lines = frame_of([](int32_t, int32_t y) { return y % 2 ? 120 : 100; });
    std::mt19937 r(5);
    const auto equal_g = frame_of([&](int32_t x, int32_t y) {
        return y >= kH - 4 && (x + y) % 2 == 1 ? 100 : static_cast<int>(r() & 0xFF);
    });
    // One colour but for R on line H - 3, 30 and 90 by turns: the last
    // pair's test never reads it, its colours do, so they differ within
    // each quad.
    auto one_colour = colour_mosaic(220, 100, 100, 30);
    for (int32_t x = 1; x < kW; x += 2)
        one_colour[static_cast<size_t>(kH - 3) * kW + x] = static_cast<uint8_t>(x % 4 == 1 ? 30 : 90);
    const BottomCase table[] = {
        {"q10 colours", 10, PPL_OUT_I420, colours, 0, false},
        {"q10 colours", 10, PPL_OUT_I420, colours, 79, false},
        {"q10 colours", 10, PPL_OUT_I420, colours, 80, true},
        {"q10 colours", 10, PPL_OUT_UYVY, colours, 79, false},
        {"q10 colours", 10, PPL_OUT_UYVY, colours, 255, true},
        {"q11 equal G", 11, PPL_OUT_I420, equal_g, 0, true},
        {"q11 lines", 11, PPL_OUT_I420, lines, 8, true},
        {"q11 lines", 11, PPL_OUT_UYVY, lines, 8, false},
        {"q11 lines", 11, PPL_OUT_UYVY, lines, 25, true},
        {"q11 lines", 11, PPL_OUT_YUYV, lines, 8, false},
        // RGB24: quality 10 as the others; quality 11 reads line H as H - 1,
        // so a one-colour frame's last pair is flat only when |Gr - B| (120
        // here) and |Gb - R| (70) are at most T0.
        {"q10 colours", 10, PPL_OUT_RGB24, colours, 79, false},
        {"q10 colours", 10, PPL_OUT_RGB24, colours, 80, true},
        {"q11 lines", 11, PPL_OUT_RGB24, lines, 19, false},
        {"q11 lines", 11, PPL_OUT_RGB24, lines, 20, true},
        {"q11 one colour", 11, PPL_OUT_RGB24, one_colour, 119, false},
        {"q11 one colour", 11, PPL_OUT_RGB24, one_colour, 120, true},
        {"q11 one colour", 11, PPL_OUT_I420, one_colour, 0, true},
    };
    for (const BottomCase &t : table) {
        SCOPED_TRACE(std::string(t.what) + " " + name_of(t.output) + " T0 " + std::to_string(t.t0));
        bayertest::Context ctx;
        plain_context(ctx, t.quality, t.t0);
        const Out out = expect_model(ctx, t.output, t.raw, t.quality, "frame");
        const Picture pic{out.picture, t.output, kW, kH};
        const auto mask =
            bayer_oracle::step::t0_flat(t.raw, kW, kH, bayertest::model_controls(ctx), t.quality, family_of(t.output));
        const int32_t first = t.quality == 10 ? 1 : 0, last = t.quality == 10 ? kH - 3 : kH - 2;
        if (t.raw != equal_g) {
            for (int32_t y = first; y < last; ++y)
                for (int32_t x = 0; x < kW; ++x)
                    ASSERT_EQ(mask[static_cast<size_t>(y) * kW + x], 1) << x << "," << y;
        }
        for (int32_t y = last; y <= last + 1; ++y)
            for (int32_t x = 0; x < kW; ++x)
                ASSERT_EQ(mask[static_cast<size_t>(y) * kW + x], t.last_row_flat ? 1 : 0) << x << "," << y;
        // Read from the output: flat quads share their luma.
        if (t.last_row_flat) {
            for (int32_t k = 0; k < kW / 2; ++k)
                ASSERT_TRUE(pic.quad_even(k, last)) << "quad " << k;
        }
        ASSERT_TRUE(ppl_set_quality(ctx, t.quality - 10));
        const Out without = bayertest::run_output(ctx, t.output, 2, t.raw);
        EXPECT_EQ(pic.same_line(without.picture, last) && pic.same_line(without.picture, last + 1), !t.last_row_flat)
            << "the last quad row against the picture without the step";
        if (t.raw == colours) {
            // Every flat pixel is (200, 115, 60).
            const std::vector<uint8_t> flat =
                one_colour_picture(t.output, kW, kH, bayertest::model_controls(ctx), 10, 200, 115, 60);
            const Picture want{flat, t.output, kW, kH};
            for (int32_t y = 1; y <= kH - 2; ++y)
                for (int32_t x = 0; x < kW; ++x)
                    if (y < last || t.last_row_flat) {
                        ASSERT_EQ(pic.at(x, y), want.at(x, y)) << x << "," << y;
                    }
        }
    }
}

// Quality 10 never reads lines 0 and H - 1 for a flag or a flat colour:
// changing them alone leaves the mask and every flat pixel as they were.
TEST(FlatQuadRules, Quality10NeverReadsLinesZeroAndLast)
{
    std::mt19937 r(4);
    const auto raw = frame_of([&](int32_t, int32_t) { return 100 + static_cast<int>(r() % 16); });
    auto changed = raw;
    for (int32_t x = 0; x < kW; ++x) {
        changed[static_cast<size_t>(x)] = static_cast<uint8_t>(r());
        changed[static_cast<size_t>(kH - 1) * kW + x] = static_cast<uint8_t>(r());
    }
    for (ppl_output_kind o : {PPL_OUT_I420, PPL_OUT_UYVY, PPL_OUT_RGB24}) {
        SCOPED_TRACE(name_of(o));
        bayertest::Context ctx;
        plain_context(ctx, 10, 10);
        const auto model = bayertest::model_controls(ctx);
        const auto mask = bayer_oracle::step::t0_flat(raw, kW, kH, model, 10, family_of(o));
        ASSERT_NE(mask, std::vector<uint8_t>(mask.size(), 0));
        ASSERT_NE(mask, std::vector<uint8_t>(mask.size(), 1));
        EXPECT_EQ(bayer_oracle::step::t0_flat(changed, kW, kH, model, 10, family_of(o)), mask);
        const Out a = expect_model(ctx, o, raw, 10, "frame"), b = expect_model(ctx, o, changed, 10, "changed frame");
        int flat = 0;
        for (int32_t y = 1; y <= kH - 2; ++y)
            for (int32_t x = 0; x < kW; ++x)
                if (mask[static_cast<size_t>(y) * kW + x] != 0) {
                    ++flat;
                    ASSERT_EQ((Picture{a.picture, o, kW, kH}.at(x, y)), (Picture{b.picture, o, kW, kH}.at(x, y)))
                        << x << "," << y;
                }
        EXPECT_GT(flat, 0);
    }
}

// ---- the column rule ---------------------------------------------------------------------------

struct ColumnCase {
    const char *what;
    int quality;
    std::function<int(int32_t x, int32_t y)> value;
    int32_t t0;
    int32_t line;    // the upper line of the quad row looked at
    bool right;      // the last quad (else the first)
};

// The end quads compare no pair beyond the frame's nearest pair: the last
// quad of pair 0 never compares columns W - 3 and W - 1 of line 0 (125 and
// 100 there, line 2 120 and 110, T0 10): it is flat, the quad before it not.
// The first quad never compares columns -2 and 0.
TEST(FlatQuadRules, EndQuadsRepeatTheNearestPair)
{
    const auto gr_column0 =
        [](int32_t x, int32_t y) { return y % 2 && x % 2 == 0 ? (x == 0 && (y == 3 || y == 5) ? 100 : 130) : 100; };
    const ColumnCase table[] = {
        {"last quad", 11,
         [](int32_t x, int32_t y) {
             return y == 0 && x == kW - 3 ? 125 : y == 2 && x == kW - 3 ? 120 : y == 2 && x == kW - 1 ? 110 : 100;
         },
         10, 0, true},
        // Gr 100 at column 0 of lines 3 and 5, 130 at every other Gr of lines
        // 1 to 5: quad 0 of lines 2, 3 is flat at any T0, quad 1 only from 30.
        {"first quad", 11, gr_column0, 0, 2, false},
        {"first quad", 11, gr_column0, 29, 2, false},
        // Quality 10, quads of lines 3, 4: Gr 120 at column 2 of lines 1 and
        // 3 and 110 of line 5 against 100 at column 0.
        {"first quad", 10, [](int32_t x, int32_t y) { return x == 2 && (y == 1 || y == 3) ? 120 : x == 2 && y == 5 ? 110 : 100; },
         10, 3, false},
    };
    for (const ColumnCase &t : table)
        for (ppl_output_kind o : {PPL_OUT_I420, PPL_OUT_UYVY, PPL_OUT_RGB24}) {
            SCOPED_TRACE(std::string(t.what) + " quality " + std::to_string(t.quality) + " " + name_of(o));
            bayertest::Context ctx;
            plain_context(ctx, t.quality, t.t0);
            const auto raw = frame_of(t.value);
            const Out out = expect_model(ctx, o, raw, t.quality, "frame");
            const auto mask =
                bayer_oracle::step::t0_flat(raw, kW, kH, bayertest::model_controls(ctx), t.quality, family_of(o));
            const int32_t end = t.right ? kW - 2 : 0, before = t.right ? kW - 4 : 2;
            EXPECT_EQ(mask[static_cast<size_t>(t.line) * kW + end], 1);
            EXPECT_EQ(mask[static_cast<size_t>(t.line) * kW + before], 0);
            EXPECT_TRUE((Picture{out.picture, o, kW, kH}.quad_even(end / 2, t.line)));
        }
}

// Quality 10's first quad (lines 1, 2, columns 0, 1) tests only (line,
// column) (1, 0), (1, 2), (2, 1), (2, 3), (3, 0), (3, 2), (4, 1): with those
// 100 it is flat at T0 0 whatever the rest holds (its four pixels alike in
// the output), and one of them changed by 1 clears it.
TEST(FlatQuadRules, Quality10FirstQuadReadsSevenSamples)
{
    const std::pair<int32_t, int32_t> read[] = {{1, 0}, {1, 2}, {2, 1}, {2, 3}, {3, 0}, {3, 2}, {4, 1}};
    for (ppl_output_kind o : {PPL_OUT_I420, PPL_OUT_RGB24})
        for (uint32_t seed : {1u, 2u}) {
            SCOPED_TRACE(std::string(name_of(o)) + " seed " + std::to_string(seed));
            bayertest::Context ctx;
            plain_context(ctx, 10, 0);
            auto raw = bayertest::random_frame(kW, kH, seed);
            for (const auto &[y, x] : read)
                raw[static_cast<size_t>(y) * kW + x] = 100;
            const Out out = expect_model(ctx, o, raw, 10, "frame");
            EXPECT_TRUE((Picture{out.picture, o, kW, kH}.quad_even(0, 1)));
            for (const auto &[y, x] : read) {
                auto one = raw;
                one[static_cast<size_t>(y) * kW + x] = 101;
                expect_model(ctx, o, one, 10, "one sample changed");
                const auto mask = bayer_oracle::step::t0_flat(one, kW, kH, bayertest::model_controls(ctx), 10,
                                                              family_of(o));
                EXPECT_EQ(mask[kW], 0) << y << "," << x;
            }
        }
}

// Nothing but the frame decides the picture: rubbish left in the engine's
// window or in the bytes before the frame changes nothing, and the last 16
// samples of lines 0 .. 4 reach no pixel of the first 16 columns.
TEST(FlatQuadQualities, NothingButTheFrameCounts)
{
    constexpr int32_t W = 128, H = 16;
    const std::vector<uint8_t> raw = bayertest::random_frame(W, H, 81);
    std::vector<uint8_t> tail = raw;
    std::mt19937 r(82);
    for (int32_t y = 0; y <= 4; ++y)
        for (int32_t x = W - 16; x < W; ++x)
            tail[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(r());
    for (ppl_output_kind o : kOutputs)
        for (int q : {10, 11}) {
            SCOPED_TRACE(std::string(name_of(o)) + " quality " + std::to_string(q));
            bayertest::Context clean, dirty;
            for (ppl_context *c : {static_cast<ppl_context *>(clean), static_cast<ppl_context *>(dirty)}) {
                ASSERT_TRUE(ppl_new_frame_size(c, W, H));
                ASSERT_TRUE(ppl_set_quality(c, q));
                bayertest::apply(c, Controls::Random, 83);
                ASSERT_TRUE(ppl_set_CFA_T0_threshold(c, 150));
            }
            for (int set : {0, 1, 2}) {
                for (uint8_t &b : dirty->bayer_window)
                    b = static_cast<uint8_t>(r());
                const Out a = bayertest::run_output(clean, o, set, raw), b = bayertest::run_output(dirty, o, set, raw);
                EXPECT_TRUE(a.picture == b.picture) << bayertest::set_name(set) << ": rubbish in the window";
                if (set == 2) {
                    // The frame 64 bytes into a buffer of rubbish, through the
                    // dispatcher (16-byte aligned: the 16-byte set).
                    using dispatcher = BOOLEAN (*)(ppl_context *, uint8_t *, uint8_t *, int32_t, int32_t);
                    const dispatcher call = o == PPL_OUT_I420    ? ppl_process_blrtoi420
                                            : o == PPL_OUT_RGB24 ? ppl_process_blrtorgb24
                                            : o == PPL_OUT_YUYV  ? ppl_process_blrtoyuyv
                                                                 : ppl_process_blrtouyvy;
                    alignas(64) static uint8_t src[64 + W * H], dst[3 * W * H];
                    for (size_t i = 0; i < 64; ++i)
                        src[i] = static_cast<uint8_t>(r());
                    std::copy(raw.begin(), raw.end(), src + 64);
                    ASSERT_TRUE(call(dirty, src + 64, dst, W, H));
                    EXPECT_TRUE(std::equal(a.picture.begin(), a.picture.end(), dst)) << "rubbish before the frame";
                }
                const Out c = bayertest::run_output(clean, o, set, tail);
                const Picture pa{a.picture, o, W, H}, pc{c.picture, o, W, H};
                for (int32_t y = 0; y < H; ++y)
                    for (int32_t x = 0; x < 16; ++x)
                        ASSERT_EQ(pa.at(x, y), pc.at(x, y)) << bayertest::set_name(set) << " " << x << "," << y;
            }
        }
}

// ---- statistics --------------------------------------------------------------------------------

// A uniform 128 frame on 640x480: quality 11 samples 119 x 39 blocks of the
// 8-byte set (4 groups each) and 119 x 19 of the 16-byte set (8 groups),
// quality 10 119 x 38 and 119 x 18, as qualities 1 and 0; every group
// passes, and the statistics are the model's.
TEST(FlatQuadStatistics, UniformFrameSamplesTheLatticeOfTheirBase)
{
    constexpr int32_t W = 640, H = 480;
    const std::vector<uint8_t> flat(static_cast<size_t>(W) * H, 128);
    for (int q : {10, 11}) {
        bayertest::Context ctx;
        ASSERT_TRUE(ppl_new_frame_size(ctx, W, H));
        ASSERT_TRUE(ppl_set_quality(ctx, q));
        const bayer_oracle::Controls model = bayertest::model_controls(ctx);
        for (int set : {1, 2}) {
            const int block = set == 2 ? 16 : 8;
            const uint32_t blocks = set == 2 ? (q == 11 ? 19u : 18u) : (q == 11 ? 39u : 38u);
            const bayer_oracle::Statistics sums = bayer_oracle::sums(flat, W, H, model, q, block);
            ASSERT_EQ(sums.n_qual, 119u * blocks * (set == 2 ? 8u : 4u));
            ASSERT_EQ(sums.n_qAE, sums.n_qual);
            const bayer_oracle::Statistics want = bayer_oracle::statistics(flat, W, H, model, q, block);
            for (ppl_output_kind o : {PPL_OUT_I420, PPL_OUT_UYVY, PPL_OUT_RGB24}) {
                SCOPED_TRACE(std::string(name_of(o)) + " quality " + std::to_string(q) + " " +
                             bayertest::set_name(set));
                const Out out = bayertest::run_output(ctx, o, set, flat);
                ASSERT_TRUE(out.result);
                bayertest::expect_same_statistics(want, out.stats, "uniform frame");
            }
        }
    }
}

// The first sample of every odd pair takes the block to its left as partner
// (the first-column step saves it; nothing of another pair or frame): B - Gb
// 0 in the first 48 columns and 40 beyond, held against the model; and two
// frames that differ only in a partner block leave the next frame's
// statistics alike.
TEST(FlatQuadStatistics, TheFirstSampleTakesItsLeftNeighbourAsPartner)
{
    constexpr int32_t W = 128, H = 24;
    std::vector<uint8_t> raw(static_cast<size_t>(W) * H, 100);
    for (int32_t y = 0; y < H; y += 2)
        for (int32_t x = 49; x < W; x += 2)
            raw[static_cast<size_t>(y) * W + x] = 60;
    const std::vector<uint8_t> second = bayertest::random_frame(W, H, 12);
    std::vector<uint8_t> first_a = bayertest::random_frame(W, H, 13), first_b = first_a;
    for (int32_t y = 6; y < 8; ++y)
        for (int32_t x = 32; x < 48; ++x)
            first_b[static_cast<size_t>(y) * W + x] ^= 0x55;
    for (ppl_output_kind o : {PPL_OUT_I420, PPL_OUT_UYVY, PPL_OUT_RGB24})
        for (int q : {10, 11}) {
            bayertest::Context ctx;
            ASSERT_TRUE(ppl_new_frame_size(ctx, W, H));
            ASSERT_TRUE(ppl_set_quality(ctx, q));
            const bayer_oracle::Controls model = bayertest::model_controls(ctx);
            for (int set : {0, 1, 2}) {
                SCOPED_TRACE(std::string(name_of(o)) + " quality " + std::to_string(q) + " " +
                             bayertest::set_name(set));
                const Out out = bayertest::run_output(ctx, o, set, raw);
                EXPECT_NE(out.stats.n_qual, 0u);
                bayertest::expect_same_statistics(bayer_oracle::statistics(raw, W, H, model, q, set == 2 ? 16 : 8),
                                                  out.stats, "one frame");
                bayertest::run_output(ctx, o, set, first_a);
                const Out after_a = bayertest::run_output(ctx, o, set, second);
                bayertest::run_output(ctx, o, set, first_b);
                const Out after_b = bayertest::run_output(ctx, o, set, second);
                bayertest::expect_same_statistics(after_a.stats, after_b.stats, "after two frames");
            }
        }
}

// ---- borders through whole frames --------------------------------------------------------------

// The frame padded by 16 columns a side, mirrored about columns 0 and W - 1:
// with enhancement factors 0 .. 3 its interior is the frame's output except
// columns 0, 1 and W - 2, W - 1 of the quad lines, where the frame's end quads
// repeat their nearest pair and the padded frame's read real columns: on
// random frames, and on the column cases above, whose end quads show it.
TEST(FlatQuadBorders, APaddedFrameDiffersOnlyAtTheEndQuads)
{
    constexpr int32_t P = 16, WP = kW + 2 * P;
    struct Case {
        const char *what;
        int quality;
        std::vector<uint8_t> raw;
        int32_t t0;
        bool random_controls;
    };
    std::mt19937 r(6);
    const auto noise = frame_of([&](int32_t, int32_t) { return 100 + static_cast<int>(r() % 24); });
    const auto gr_left = frame_of(
        [](int32_t x, int32_t y) { return y % 2 && x % 2 == 0 ? (x == 0 && (y == 3 || y == 5) ? 100 : 130) : 100; });
    const auto gr_left10 =
        frame_of([](int32_t x, int32_t y) { return x == 2 && (y == 1 || y == 3) ? 120 : x == 2 && y == 5 ? 110 : 100; });
    const auto gb_right = frame_of([](int32_t x, int32_t y) {
        return y == 0 && x == kW - 3 ? 125 : y == 2 && x == kW - 3 ? 120 : y == 2 && x == kW - 1 ? 110 : 100;
    });
    const Case cases[] = {
        {"random", 10, bayertest::random_frame(kW, kH, 61), 200, true},
        {"random", 11, bayertest::random_frame(kW, kH, 62), 200, true},
        {"narrow", 10, noise, 20, true},
        {"narrow", 11, noise, 20, true},
        {"first quad", 11, gr_left, 0, false},
        {"first quad", 10, gr_left10, 10, false},
        {"last quad", 11, gb_right, 10, false},
    };
    for (const Case &t : cases)
        for (ppl_output_kind o : {PPL_OUT_I420, PPL_OUT_UYVY, PPL_OUT_RGB24}) {
            SCOPED_TRACE(std::string(t.what) + " quality " + std::to_string(t.quality) + " " + name_of(o));
            const std::vector<uint8_t> padded = bayertest::padded_frame(t.raw, kW, kH, P, 0);
            bayertest::Context small, large;
            for (ppl_context *c : {static_cast<ppl_context *>(small), static_cast<ppl_context *>(large)}) {
                ASSERT_TRUE(ppl_set_quality(c, t.quality));
                if (t.random_controls)
                    bayertest::apply(c, Controls::Random, static_cast<uint32_t>(t.t0));
                else
                    identity_gamma(c);
                ASSERT_TRUE(ppl_set_nf88_edge_enhance_factor(c, t.t0 % 4));
                ASSERT_TRUE(ppl_set_CFA_T0_threshold(c, t.t0));
            }
            ASSERT_TRUE(ppl_new_frame_size(small, kW, kH));
            ASSERT_TRUE(ppl_new_frame_size(large, WP, kH));
            int end_differences = 0;
            for (int set : {0, 1, 2}) {
                const Out a = bayertest::run_output(small, o, set, t.raw),
                          b = bayertest::run_output(large, o, set, padded);
                ASSERT_TRUE(a.result && b.result);
                for (int32_t y = 0; y < kH; ++y) {
                    const bool quad_line = t.quality == 11 || (y > 0 && y < kH - 1);
                    for (int32_t x = 0; x < kW; ++x) {
                        const uint32_t la = Picture{a.picture, o, kW, kH}.at(x, y),
                                       lb = Picture{b.picture, o, WP, kH}.at(x + P, y);
                        if (quad_line && (x < 2 || x >= kW - 2)) {
                            end_differences += la != lb;
                            continue;
                        }
                        ASSERT_EQ(la, lb) << bayertest::set_name(set) << " luma " << x << "," << y;
                    }
                    // Chroma of pixel pairs 1 .. W / 2 - 2 (I420: of the even lines).
                    for (int32_t k = 1; k < kW / 2 - 1 && o != PPL_OUT_RGB24; ++k) {
                        if (o == PPL_OUT_I420) {
                            if (y % 2)
                                continue;
                            for (int32_t plane = 0; plane < 2; ++plane)
                                ASSERT_EQ(a.picture[kW * kH + plane * (kW * kH / 4) + (y / 2) * (kW / 2) + k],
                                          b.picture[WP * kH + plane * (WP * kH / 4) + (y / 2) * (WP / 2) + k + P / 2])
                                    << bayertest::set_name(set) << " chroma " << k << "," << y;
                        } else {
                            const size_t ia = 2 * (static_cast<size_t>(y) * kW + 2 * k),
                                         ib = 2 * (static_cast<size_t>(y) * WP + 2 * k + P);
                            ASSERT_EQ(a.picture[ia], b.picture[ib]) << "U " << k << "," << y;
                            ASSERT_EQ(a.picture[ia + 2], b.picture[ib + 2]) << "V " << k << "," << y;
                        }
                    }
                }
            }
            if (!t.random_controls) {
                EXPECT_GT(end_differences, 0) << "the end pair shows";
            }
        }
}

// ---- refusals ----------------------------------------------------------------------------------

// Qualities 10 and 11 take decimations 0 and 1 everywhere and 1:2 on RGB24,
// and refuse 1:4 (and 1:2 on I420 and packed YUV) with nothing changed.
TEST(FlatQuadQualities, RefusedDecimations)
{
    constexpr int32_t W = 128, H = 16;
    const std::vector<uint8_t> raw = bayertest::random_frame(W, H, 9);
    for (ppl_output_kind o : kOutputs)
        for (int q : {10, 11})
            for (int32_t d : {-1, 0, 1, 2}) {
                SCOPED_TRACE(std::string(name_of(o)) + " quality " + std::to_string(q) + " decimation " +
                             std::to_string(d));
                bayertest::Context ctx;
                ASSERT_TRUE(ppl_new_frame_size(ctx, W, H));
                ASSERT_TRUE(ppl_set_quality(ctx, q));
                ASSERT_TRUE(ppl_set_decimation(ctx, d, 0, 0));
                const int32_t frames = ctx->n_frame;
                for (int set : {0, 1, 2}) {
                    const Out out = bayertest::run_output(ctx, o, set, raw);
                    const bool taken = d == 0 || d == 1 || (d == -1 && o == PPL_OUT_RGB24);
                    EXPECT_EQ(out.result, taken ? TRUE : FALSE);
                    if (!taken) {
                        EXPECT_EQ(ctx->n_frame, frames);
                        EXPECT_EQ(out.corrected, raw);
                        EXPECT_EQ(out.picture, std::vector<uint8_t>(out.picture.size(), 0xEE));
                    }
                }
            }
}

} // namespace
