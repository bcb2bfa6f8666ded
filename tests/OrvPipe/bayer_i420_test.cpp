// Bayer to I420 as callers meet it: raw and skipped frames and the position
// marker, every refusal of the plan, the statistics lattice of each set, the
// border rules seen through whole frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <utility>

#include "bayer/bayer_engine.h"
#include "bayer_fixture.h"
#include "bayer_outputs.h"

namespace {

using bayertest::Context;

void identity_gamma(ppl_context *ctx)
{
    uint8_t t[256];
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(ppl_copy_rgb_gamma_table(ctx, t));
}

// A frame whose 2x2 cells all hold (B, Gb / Gr, R).
std::vector<uint8_t> site_frame(int32_t w, int32_t h, int b, int gb, int gr, int r)
{
    std::vector<uint8_t> f(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            f[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((y & 1) ? ((x & 1) ? r : gr) : ((x & 1) ? gb : b));
    return f;
}

bool statistics_zero(const ppl_context *ctx)
{
    const bayer_oracle::Statistics zero;
    bayer_oracle::Statistics s = bayertest::statistics_of(ctx);
    s.scale = 0;
    return std::memcmp(&s, &zero, sizeof s) == 0;
}

uint32_t total(const uint32_t (&h)[256])
{
    return std::accumulate(std::begin(h), std::end(h), 0u);
}

// ---- raw and skipped frames --------------------------------------------------------------------

struct RawCase {
    int32_t quality, decimation;
    int32_t top = 0, bottom = 0; // black lines
};
void PrintTo(const RawCase &c, std::ostream *os)
{
    *os << "quality " << c.quality << " decimation " << c.decimation << " black lines " << c.top << " + " << c.bottom;
}

class RawFrames : public testing::TestWithParam<RawCase> {};

TEST_P(RawFrames, PassTheSamplesThroughUnmirroredWithTheMarker)
{
    const RawCase c = GetParam();
    constexpr int32_t W = 160, H = 120;
    Context ctx;
    bayertest::prepare(ctx, W, H);
    // A processed frame first, so that the statistics have something to clear.
    std::vector<uint8_t> raw = bayertest::random_frame(W, H, 3);
    ASSERT_TRUE(bayertest::run_set(ctx, 2, raw).result);
    ASSERT_FALSE(statistics_zero(ctx));
    // The setter takes 0 .. 13; the conversion treats any other stored code as raw.
    if (c.quality >= 0 && c.quality <= 13)
        ASSERT_TRUE(ppl_set_quality(ctx, c.quality));
    else
        ctx->quality = c.quality;
    ASSERT_TRUE(ppl_set_decimation(ctx, c.decimation, c.top, c.bottom));
    ASSERT_TRUE(ppl_set_h_mirror(ctx, 1) && ppl_set_v_mirror(ctx, 1)); // ignored by the raw copy
    const int32_t marker = ctx->mmx.raw_marker_count;
    const int32_t scale = ctx->stats_scale;
    for (int set : {0, 1, 2}) {
        ctx->mmx.raw_marker_count = marker;
        std::vector<uint8_t> prefill(bayertest::i420_bytes(ctx), 0x5A);
        const int32_t frames = ctx->n_frame;
        const auto run = bayertest::run_set(ctx, set, raw, &prefill);
        const std::string where = bayertest::set_name(set);
        EXPECT_FALSE(run.result) << where;
        EXPECT_EQ(ctx->n_frame, frames + 1) << where;
        EXPECT_EQ(run.corrected, raw) << where;
        EXPECT_TRUE(statistics_zero(ctx)) << where;
        EXPECT_EQ(ctx->stats_scale, scale) << where;
        const int32_t wo = ctx->out_width, ho = ctx->out_height;
        const size_t q = static_cast<size_t>(ctx->out_pixels_div4);
        const uint8_t *y = run.planes.data(), *u = y + ctx->out_pixels, *v = u + q;
        if (c.decimation == 0 || c.decimation == 1) {
            // The samples from the first row on; the rows black lines add
            // after them as they were.
            const int32_t picture = ho - c.top - c.bottom;
            for (int32_t r = 0; r < ho; ++r)
                for (int32_t x = 0; x < wo; ++x) {
                    const uint8_t want = r >= picture         ? 0x5A
                                         : c.decimation == 0 ? raw[static_cast<size_t>(r) * W + x]
                                                             : raw[static_cast<size_t>(2 * r) * W + 2 * x];
                    ASSERT_EQ(y[static_cast<size_t>(r) * wo + x], want) << where << " row " << r << " col " << x;
                }
            for (size_t i = 0; i < q; ++i)
                ASSERT_EQ(u[i], 0x80) << where;
        } else {
            for (size_t i = 0; i < static_cast<size_t>(ctx->out_pixels) + q; ++i)
                ASSERT_EQ(run.planes[i], 0x5A) << where << ": only the marker is written";
        }
        // The marker: w10 x h12 of 0xFF at the first position, where w10 is a multiple of 8.
        const int32_t w10 = wo / 10, h12 = ho / 12;
        size_t marked = 0;
        for (size_t i = 0; i < q; ++i)
            marked += v[i] == 0xFF;
        if (w10 % 8 == 0) {
            EXPECT_EQ(marked, static_cast<size_t>(w10) * h12) << where;
            EXPECT_EQ(v[(marker % 5) * w10 + (wo * (marker / 5) * h12) / 2], 0xFF) << where;
            EXPECT_EQ(ctx->mmx.raw_marker_count, (marker + 1) % 30) << where;  // the grid has 30 cells
        } else {
            EXPECT_EQ(marked, 0u) << where;
            EXPECT_EQ(ctx->mmx.raw_marker_count, marker) << where;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, RawFrames,
                         testing::Values(RawCase{4, 0}, RawCase{9, 0}, RawCase{14, 0}, RawCase{255, 0},
                                         RawCase{-1, 0}, RawCase{4, 1}, RawCase{9, -1}, RawCase{4, 2},
                                         // black lines: the raw rules as they are, the marker on the whole output
                                         RawCase{4, 0, 2, 2}, RawCase{14, 1, 3, 1}, RawCase{9, -1, 0, 4},
                                         RawCase{4, 2, 1, 1}));

TEST(RawFrames, TheMarkerWalksTheGridAndWrapsAfter30)
{
    Context ctx;
    constexpr int32_t W = 640, H = 480;
    ASSERT_TRUE(ppl_new_frame_size(ctx, W, H));
    ASSERT_TRUE(ppl_set_quality(ctx, 4));
    std::vector<uint8_t> raw(W * H, 1), out(W * H * 3 / 2);
    const uint8_t *v = out.data() + W * H + W * H / 4;
    // The pooled context keeps the count of the raw frames it made before
    // (another test's, or this one's when repeated): the walk starts there.
    const int first = ctx->mmx.raw_marker_count;
    ASSERT_GE(first, 0);
    ASSERT_LT(first, 30);
    for (int n = 0; n <= 30; ++n) {
        std::vector<uint8_t> frame = raw;
        EXPECT_FALSE(ppl_process_blrtoi420(ctx, frame.data(), out.data(), W, H));
        const int cell = (first + n) % 30;
        // A 64 x 40 block at column 64 (n mod 5), row 40 (n div 5) of the V plane.
        const size_t corner = static_cast<size_t>(cell % 5) * 64 + static_cast<size_t>(cell / 5) * 40 * (W / 2);
        EXPECT_EQ(v[corner], 0xFF) << n;
        EXPECT_EQ(v[corner + 63 + 39 * (W / 2)], 0xFF) << n;
        size_t marked = 0;
        for (size_t i = 0; i < W * H / 4; ++i)
            marked += v[i] == 0xFF;
        EXPECT_EQ(marked, 64u * 40) << n;
    }
}

TEST(RawFrames, MarkerWidthsOfEightDraw)
{
    // 720 wide: a tenth of 72, drawn on either set (the 16-byte rule of a
    // multiple of 16 would skip it); 704 and 352: 70 and 35, none.
    for (const auto &[w, d, drawn] : {std::tuple{720, 0, true}, std::tuple{704, 0, false}, std::tuple{704, 1, false}}) {
        Context ctx;
        ASSERT_TRUE(ppl_new_frame_size(ctx, w, 48));
        ASSERT_TRUE(ppl_set_quality(ctx, 9));
        ASSERT_TRUE(ppl_set_decimation(ctx, d, 0, 0));
        const std::vector<uint8_t> raw(static_cast<size_t>(w) * 48, 7);
        for (int set : {1, 2}) {
            const int32_t before = ctx->mmx.raw_marker_count;
            const std::vector<uint8_t> prefill(bayertest::i420_bytes(ctx), 0);
            bayertest::run_set(ctx, set, raw, &prefill);
            EXPECT_EQ(ctx->mmx.raw_marker_count, before + (drawn ? 1 : 0)) << w << " " << bayertest::set_name(set);
        }
    }
}

TEST(SkippedFrames, WriteNothingAndCount)
{
    constexpr int32_t W = 128, H = 16;
    Context ctx;
    bayertest::prepare(ctx, W, H);
    const std::vector<uint8_t> raw = bayertest::random_frame(W, H, 5);
    ASSERT_TRUE(bayertest::run_set(ctx, 1, raw).result);
    const int32_t scale = ctx->stats_scale;
    // Black lines change nothing of a skip.
    for (const auto &[top, bottom] : {std::pair{0, 0}, std::pair{3, 1}})
        for (int32_t q : {5, 6, 7, 8}) {
            ASSERT_TRUE(ppl_set_quality(ctx, q));
            ASSERT_TRUE(ppl_set_decimation(ctx, 0, top, bottom));
            for (int set : {0, 1, 2}) {
                std::vector<uint8_t> prefill(bayertest::i420_bytes(ctx), 0x33);
                const int32_t frames = ctx->n_frame;
                const auto run = bayertest::run_set(ctx, set, raw, &prefill);
                const std::string where = "quality " + std::to_string(q) + " black lines " + std::to_string(top);
                EXPECT_TRUE(run.result) << where;
                EXPECT_EQ(run.planes, prefill) << where;
                EXPECT_EQ(run.corrected, raw) << where;
                EXPECT_EQ(ctx->n_frame, frames + 1) << where;
                EXPECT_EQ(ctx->stats_scale, scale) << where;
                EXPECT_TRUE(statistics_zero(ctx)) << where;
            }
        }
}

// ---- the entries ------------------------------------------------------------------------------

TEST(BayerEntries, ConvertAtTheirDecimationLikeTheModel)
{
    using Entry = BOOLEAN (*)(ppl_context *, uint8_t *, uint8_t *, int32_t, int32_t);
    constexpr int32_t W = 160, H = 24;
    const std::vector<uint8_t> raw = bayertest::random_frame(W, H, 60);
    for (const auto &[entry, mode] : {std::pair<Entry, int32_t>{BaylorToI420MMX, 0}, {BaylorToI420MMX_deci_2_1, 1}}) {
        Context ctx;
        ASSERT_TRUE(ppl_set_quality(ctx, 0));
        ASSERT_TRUE(ppl_set_v_mirror(ctx, 1));
        const auto want = bayer_oracle::quality0_i420(raw, W, H, bayertest::model_controls(ctx), mode, false, true);
        for (size_t offset : {0, 8}) { // the 16-byte set, then the 8-byte set
            orvtest::GuardedBuffer src(raw.size(), offset), dst(want.planes.size(), offset);
            std::memcpy(src.data(), raw.data(), raw.size());
            ASSERT_TRUE(entry(ctx, src.data(), dst.data(), W, H)) << mode;
            EXPECT_EQ(ctx->decimation, mode);
            EXPECT_EQ(ctx->in_width, W);
            EXPECT_TRUE(std::equal(want.planes.begin(), want.planes.end(), dst.data())) << mode << " " << offset;
            EXPECT_TRUE(std::equal(want.corrected.begin(), want.corrected.end(), src.data())) << mode << " " << offset;
            EXPECT_TRUE(dst.canary_intact());
        }
    }
}

// ---- refusals ----------------------------------------------------------------------------------

struct Refusal {
    const char *what;
    std::function<void(ppl_context *)> setup;
    std::function<BOOLEAN(ppl_context *, uint8_t *, uint8_t *)> call;
};

constexpr int32_t kRW = 160, kRH = 120;

BOOLEAN process(ppl_context *ctx, uint8_t *s, uint8_t *d)
{
    return ppl_process_blrtoi420(ctx, s, d, kRW, kRH);
}

std::function<void(ppl_context *)> quality(int32_t q)
{
    return [q](ppl_context *ctx) { ASSERT_TRUE(ppl_set_quality(ctx, q)); };
}

std::function<void(ppl_context *)> decimation(int32_t d, int32_t top = 0, int32_t bottom = 0)
{
    return [=](ppl_context *ctx) { ASSERT_TRUE(ppl_set_decimation(ctx, d, top, bottom)); };
}

const Refusal kRefusals[] = {
    {"quality 0 at decimation 2", decimation(2), process},
    {"quality 0 at decimation -1", decimation(-1), process},
    {"the 1:2 entry at quality 0", nullptr, [](ppl_context *c, uint8_t *s, uint8_t *d) { return BaylorToI420MMX_intp_1_2(c, s, d, kRW, kRH); }},
    {"the 1:2 entry, misaligned output", nullptr, [](ppl_context *c, uint8_t *s, uint8_t *d) { return BaylorToI420MMX_intp_1_2(c, s, d + 4, kRW, kRH); }},
    {"quality 1 at decimation 2", [](ppl_context *c) { quality(1)(c); decimation(2)(c); }, process},
    {"quality 1 at decimation -1", [](ppl_context *c) { quality(1)(c); decimation(-1)(c); }, process},
    {"quality 2 at decimation 2", [](ppl_context *c) { quality(2)(c); decimation(2)(c); }, process},
    {"quality 10 at decimation 2", [](ppl_context *c) { quality(10)(c); decimation(2)(c); }, process},
    {"quality 10 at decimation -1", [](ppl_context *c) { quality(10)(c); decimation(-1)(c); }, process},
    {"quality 11 at decimation 2", [](ppl_context *c) { quality(11)(c); decimation(2)(c); }, process},
    {"quality 11 at decimation -1", [](ppl_context *c) { quality(11)(c); decimation(-1)(c); }, process},
    {"quality 12 at decimation -1", [](ppl_context *c) { quality(12)(c); decimation(-1)(c); }, process},
    // qualities 3 and 13: no 4:1 picture, and quality 13 has no 1:2 one
    {"quality 3 at decimation 2", [](ppl_context *c) { quality(3)(c); decimation(2)(c); }, process},
    {"quality 13 at decimation 2", [](ppl_context *c) { quality(13)(c); decimation(2)(c); }, process},
    {"quality 13 at decimation -1", [](ppl_context *c) { quality(13)(c); decimation(-1)(c); }, process},
    {"quality 13 through the 1:2 entry", quality(13), [](ppl_context *c, uint8_t *s, uint8_t *d) { return BaylorToI420MMX_intp_1_2(c, s, d, kRW, kRH); }},
    {"width 120", nullptr, [](ppl_context *c, uint8_t *s, uint8_t *d) { return ppl_process_blrtoi420(c, s, d, 120, 80); }},
    {"width 152", nullptr, [](ppl_context *c, uint8_t *s, uint8_t *d) { return ppl_process_blrtoi420(c, s, d, 152, 80); }},
    {"width 1296", nullptr, [](ppl_context *c, uint8_t *s, uint8_t *d) { return ppl_process_blrtoi420(c, s, d, 1296, 12); }},
    {"height 10", nullptr, [](ppl_context *c, uint8_t *s, uint8_t *d) { return ppl_process_blrtoi420(c, s, d, kRW, 10); }},
    {"height 13", nullptr, [](ppl_context *c, uint8_t *s, uint8_t *d) { return ppl_process_blrtoi420(c, s, d, kRW, 13); }},
    {"odd output height at 2:1", nullptr, [](ppl_context *c, uint8_t *s, uint8_t *d) { return BaylorToI420MMX_deci_2_1(c, s, d, kRW, 118); }},
    {"odd output height, stored", decimation(1), [](ppl_context *c, uint8_t *s, uint8_t *d) { return ppl_process_blrtoi420(c, s, d, kRW, 118); }},
    {"black lines", decimation(0, 2, 2), process},
    {"black lines at 2:1", decimation(1, 0, 4), process},
    {"raw, an odd count of black lines", [](ppl_context *c) { quality(4)(c); decimation(0, 1, 0)(c); }, process},
};

void PrintTo(const Refusal &r, std::ostream *os)
{
    *os << r.what;
}

class Refusals : public testing::TestWithParam<Refusal> {};

TEST_P(Refusals, ChangeNothing)
{
    const Refusal &r = GetParam();
    SCOPED_TRACE(r.what);
    Context ctx;
    bayertest::prepare(ctx, kRW, kRH);
    ASSERT_TRUE(ppl_set_optical_black_b_gb_gr_r(ctx, 5, 6, 7, 8));
    ASSERT_TRUE(ppl_set_rgb_gain(ctx, 300, 400, 500));
    const std::vector<uint8_t> raw = bayertest::random_frame(kRW, kRH, 9);
    ASSERT_TRUE(bayertest::run_set(ctx, 2, raw).result);
    ASSERT_FALSE(statistics_zero(ctx));
    if (r.setup)
        r.setup(ctx);
    const bayer_oracle::Statistics before = bayertest::statistics_of(ctx);
    const int32_t frames = ctx->n_frame, scale = ctx->stats_scale, w = ctx->in_width, h = ctx->in_height;
    const int32_t deci = ctx->decimation, marker = ctx->mmx.raw_marker_count;
    // Buffers for the largest frame of the table.
    orvtest::GuardedBuffer src(1296 * 120), dst(4 * kRW * kRH * 3 / 2);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < dst.size(); ++i)
        dst[i] = static_cast<uint8_t>(i * 13);
    EXPECT_FALSE(r.call(ctx, src.data(), dst.data()));
    for (size_t i = 0; i < src.size(); ++i)
        ASSERT_EQ(src[i], static_cast<uint8_t>(i * 7)) << "source byte " << i;
    for (size_t i = 0; i < dst.size(); ++i)
        ASSERT_EQ(dst[i], static_cast<uint8_t>(i * 13)) << "output byte " << i;
    bayertest::expect_same_statistics(before, bayertest::statistics_of(ctx), "statistics");
    EXPECT_EQ(ctx->n_frame, frames);
    EXPECT_EQ(ctx->stats_scale, scale);
    EXPECT_EQ(ctx->in_width, w);
    EXPECT_EQ(ctx->in_height, h);
    EXPECT_EQ(ctx->decimation, deci);
    EXPECT_EQ(ctx->mmx.raw_marker_count, marker);
}

INSTANTIATE_TEST_SUITE_P(Plan, Refusals, testing::ValuesIn(kRefusals));

// ---- statistics --------------------------------------------------------------------------------

struct Lattice {
    int32_t width, height;
    int set;
    uint32_t groups; // groups sampled (odd middle pairs, odd inner blocks, block / 2 each)
    int32_t scale;
};

class StatisticsLattice : public testing::TestWithParam<Lattice> {};

TEST_P(StatisticsLattice, SamplesTheSetsGroups)
{
    const Lattice l = GetParam();
    Context ctx;
    bayertest::prepare(ctx, l.width, l.height);
    const std::vector<uint8_t> raw(static_cast<size_t>(l.width) * l.height, 100);
    ASSERT_TRUE(bayertest::run_set(ctx, l.set, raw).result);
    EXPECT_EQ(ctx->stats_scale, l.scale);
    // The counts come back scaled to the frame; the histograms as counted,
    // each sample weighing its groups.
    EXPECT_EQ(ppl_n_qAE_2x2_whole_frame(ctx), (static_cast<uint32_t>(l.scale) * l.groups) >> 8);
    EXPECT_EQ(ppl_n_qual_2x2_whole_frame(ctx), (static_cast<uint32_t>(l.scale) * l.groups) >> 8);
    EXPECT_EQ(total(ctx->r_histogram), l.groups);
    EXPECT_EQ(total(ctx->b_histogram), l.groups);
    EXPECT_EQ(total(ctx->g_histogram), 2 * l.groups);
}

INSTANTIATE_TEST_SUITE_P(Worked, StatisticsLattice,
                         testing::Values(Lattice{640, 480, 1, 119 * 38 * 4, 1086}, Lattice{640, 480, 2, 119 * 18 * 8, 1147},
                                         Lattice{320, 240, 1, 59 * 18 * 4, 1157}, Lattice{320, 240, 2, 59 * 8 * 8, 1301},
                                         Lattice{320, 240, 0, 59 * 18 * 4, 1157}));

TEST(Statistics, BlocksAndPairsBeyondTheGridGoToTheOutsideCell)
{
    // 720 wide: the 16-byte set's cells are 5 blocks, its grid 40 of 45, and
    // block 41 is sampled; the 8-byte set's grid (88 of 90 blocks) covers its
    // last sampled block 85. 500 lines: the grid ends at pair 246, pair 247
    // is sampled on both sets.
    struct Case {
        int32_t w, h;
        int set;
        bool outside;
    };
    for (const Case c : {Case{720, 24, 2, true}, Case{720, 24, 1, false}, Case{128, 500, 1, true}, Case{128, 500, 2, true},
                         Case{640, 24, 2, false}}) {
        Context ctx;
        bayertest::prepare(ctx, c.w, c.h);
        const std::vector<uint8_t> raw(static_cast<size_t>(c.w) * c.h, 100);
        ASSERT_TRUE(bayertest::run_set(ctx, c.set, raw).result);
        const uint32_t *outside = ppl_rgb_means_outside_all_sub_windows(ctx);
        EXPECT_EQ(outside[0] != 0, c.outside) << c.w << "x" << c.h << " " << bayertest::set_name(c.set);
    }
}

struct CellTest {
    const char *what;
    int b, gb, gr, r;
    int32_t qae_min, qae_max;
    bool qual, qae; // every sampled group passes (true) or none does
};

class CellTests : public testing::TestWithParam<CellTest> {};

TEST_P(CellTests, PassOrFailEveryGroup)
{
    const CellTest c = GetParam();
    for (int set : {1, 2}) {
        Context ctx;
        bayertest::prepare(ctx, 128, 16);
        identity_gamma(ctx);
        ASSERT_TRUE(ppl_set_qAE_RGB_min_max(ctx, c.qae_min, c.qae_max));
        const auto raw = site_frame(128, 16, c.b, c.gb, c.gr, c.r);
        ASSERT_TRUE(bayertest::run_set(ctx, set, raw).result);
        const std::string where = std::string(c.what) + ", " + bayertest::set_name(set);
        EXPECT_EQ(ppl_n_qual_2x2_whole_frame(ctx) != 0, c.qual) << where;
        EXPECT_EQ(ppl_n_qAE_2x2_whole_frame(ctx) != 0, c.qae) << where;
        // Histograms: all weight in the passing groups' mean, or in bin 0.
        const uint32_t groups = total(ctx->r_histogram);
        EXPECT_GT(groups, 0u) << where;
        EXPECT_EQ(ctx->r_histogram[c.qual ? c.r : 0], groups) << where;
        EXPECT_EQ(ctx->g_histogram[c.qual ? c.gb : 0] + (c.gb != c.gr ? ctx->g_histogram[c.qual ? c.gr : 0] : 0),
                  2 * groups)
            << where;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Worked, CellTests,
    testing::Values(CellTest{"grey", 128, 128, 128, 128, 0, 255, true, true},
                    CellTest{"B - Gb = 26", 126, 100, 100, 100, 0, 255, false, true},
                    CellTest{"B - Gb = 25", 125, 100, 100, 100, 0, 255, true, true},
                    CellTest{"9, 9, 9, 10 against minimum 10", 9, 9, 9, 10, 10, 255, true, true},
                    CellTest{"all 9 against minimum 10", 9, 9, 9, 9, 10, 255, true, false},
                    CellTest{"all 0 against minimum 1", 0, 0, 0, 0, 1, 255, true, false},
                    CellTest{"one 1 against minimum 1", 0, 0, 1, 0, 1, 255, true, true},
                    CellTest{"all 255 against maximum 254", 255, 255, 255, 255, 0, 254, true, false},
                    CellTest{"one 254 against maximum 254", 255, 255, 254, 255, 0, 254, true, true},
                    CellTest{"16..235: all 10", 10, 10, 10, 10, 16, 235, true, false},
                    CellTest{"16..235: 10, 10, 10, 100", 10, 10, 10, 100, 16, 235, false, true}));

TEST(Statistics, MeanCollectionOffGathersNothingAndStillCorrects)
{
    Context ctx;
    bayertest::prepare(ctx, 128, 16);
    ASSERT_TRUE(ppl_set_mean_collection(ctx, 0));
    const auto raw = bayertest::random_frame(128, 16, 4);
    for (int set : {0, 1, 2}) {
        const auto run = bayertest::run_set(ctx, set, raw);
        EXPECT_TRUE(statistics_zero(ctx)) << bayertest::set_name(set);
        for (size_t i = 0; i < raw.size(); ++i)
            ASSERT_EQ(run.corrected[i], ctx->rgb_gamma_table[raw[i]]) << "the defaults give gamma of each sample";
    }
}

TEST(Statistics, NeutralConditioningLeavesTheFrameAndStillGathers)
{
    Context ctx;
    bayertest::prepare(ctx, 128, 16);
    identity_gamma(ctx);
    const auto raw = bayertest::random_frame(128, 16, 8);
    for (int set : {0, 1, 2}) {
        const auto run = bayertest::run_set(ctx, set, raw);
        EXPECT_EQ(run.corrected, raw) << bayertest::set_name(set);
        EXPECT_FALSE(statistics_zero(ctx)) << bayertest::set_name(set);
    }
}

TEST(Statistics, ConditioningEdgesOfGainAndOffset)
{
    Context ctx;
    bayertest::prepare(ctx, 128, 16);
    const auto raw = bayertest::random_frame(128, 16, 6);
    // Offset -300: every sample gamma[0]; offset 32767: gamma[255] (an exact
    // add: a 16-bit one would wrap bright samples to gamma[0]); gain 0: gamma
    // of the clamped offset; a black level above the sample: 0 before the gain.
    struct Case {
        int32_t black, gain, delta;
        int want_before_gamma; // -1: the sample itself
    };
    for (const Case c : {Case{0, 256, -300, 0}, Case{0, 2047, 32767, 255}, Case{0, 0, 40, 40}, Case{255, 256, 0, 0}}) {
        ASSERT_TRUE(ppl_set_optical_black_b_gb_gr_r(ctx, c.black, c.black, c.black, c.black));
        ASSERT_TRUE(ppl_set_rgb_gain(ctx, c.gain, c.gain, c.gain));
        ASSERT_TRUE(ppl_set_rgb_delta(ctx, c.delta, c.delta, c.delta));
        for (int set : {0, 1, 2}) {
            const auto run = bayertest::run_set(ctx, set, raw);
            for (size_t i = 0; i < raw.size(); ++i)
                ASSERT_EQ(run.corrected[i], ctx->rgb_gamma_table[c.want_before_gamma]) << c.delta << " " << i;
        }
    }
}

TEST(Statistics, TheFirstSampleOfAPairTakesItsLeftNeighbourAsPartner)
{
    // B - Gb = 0 in the first 48 columns and 40 elsewhere: the first sample
    // block of every odd pair pairs a passing block (block 2 of 16, columns
    // 32-47) with a failing one; a stale or missing partner would count
    // otherwise. Held against the model, whose partner is always the block
    // to the left.
    constexpr int32_t W = 128, H = 24;
    std::vector<uint8_t> raw = site_frame(W, H, 100, 100, 100, 100);
    for (int32_t y = 0; y < H; y += 2)
        for (int32_t x = 49; x < W; x += 2)
            raw[static_cast<size_t>(y) * W + x] = 60;
    Context ctx;
    bayertest::prepare(ctx, W, H);
    const bayer_oracle::Controls model = bayertest::model_controls(ctx);
    for (int set : {0, 1, 2}) {
        const auto want = bayer_oracle::quality0_statistics(raw, W, H, model, set == 2 ? 16 : 8);
        ASSERT_TRUE(bayertest::run_set(ctx, set, raw).result);
        const auto got = bayertest::statistics_of(ctx);
        EXPECT_NE(got.n_qual, 0u);
        bayertest::expect_same_statistics(want, got, bayertest::set_name(set));
    }
    // Two frames that differ only in a block that is a partner: the second
    // frame's statistics do not depend on the first.
    const std::vector<uint8_t> second = bayertest::random_frame(W, H, 12);
    std::vector<uint8_t> first_a = bayertest::random_frame(W, H, 13), first_b = first_a;
    for (int32_t y = 6; y < 8; ++y)
        for (int32_t x = 32; x < 48; ++x)
            first_b[static_cast<size_t>(y) * W + x] ^= 0x55;
    for (int set : {0, 1, 2}) {
        bayertest::run_set(ctx, set, first_a);
        bayertest::run_set(ctx, set, second);
        const auto after_a = bayertest::statistics_of(ctx);
        bayertest::run_set(ctx, set, first_b);
        bayertest::run_set(ctx, set, second);
        bayertest::expect_same_statistics(after_a, bayertest::statistics_of(ctx), bayertest::set_name(set));
    }
}

TEST(Statistics, LinesZeroToFiveReachNone)
{
    constexpr int32_t W = 144, H = 24;
    Context ctx;
    bayertest::prepare(ctx, W, H);
    const std::vector<uint8_t> a = bayertest::random_frame(W, H, 20);
    std::vector<uint8_t> b = a;
    for (size_t i = 0; i < 6 * W; ++i)
        b[i] = static_cast<uint8_t>(~a[i]);
    for (int set : {0, 1, 2}) {
        bayertest::run_set(ctx, set, a);
        const auto sa = bayertest::statistics_of(ctx);
        bayertest::run_set(ctx, set, b);
        bayertest::expect_same_statistics(sa, bayertest::statistics_of(ctx), bayertest::set_name(set));
    }
}

TEST(Statistics, FlatFrameMeansArePinned)
{
    // A flat frame of 100 with the defaults: every sample is gamma[100]; the
    // means are those of the sampled area scaled to the whole frame.
    Context ctx;
    bayertest::prepare(ctx, 640, 480);
    identity_gamma(ctx);
    const std::vector<uint8_t> raw(640 * 480, 100);
    for (int set : {1, 2}) {
        ASSERT_TRUE(bayertest::run_set(ctx, set, raw).result);
        const uint32_t *qual = ppl_qual_rgb_means_whole_frame(ctx), *qae = ppl_qAE_rgb_means_whole_frame(ctx);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(qual[c], 100u * 256) << bayertest::set_name(set);
            EXPECT_EQ(qae[c], 100u * 256) << bayertest::set_name(set);
        }
        // The whole-frame mean: the sampled sums scaled by the set's scale to
        // the frame, then per sample, so a little below 100: the 8-byte set
        // stands 18088 sampled R samples x 1086 / 256 = 76733 for the
        // frame's 76800, the 16-byte set 17136 x 1147 / 256 = 76777.
        const uint32_t *whole = ppl_rgb_means_whole_frame(ctx);
        EXPECT_EQ(whole[0], set == 1 ? 25577u : 25592u) << bayertest::set_name(set);
        EXPECT_EQ(whole[1], set == 1 ? 25578u : 25592u) << bayertest::set_name(set);
        EXPECT_EQ(whole[2], whole[0]) << bayertest::set_name(set);
    }
}

// ---- the colour matrix through whole frames ----------------------------------------------------

TEST(BayerMatrix, ABoundOfZeroActsAsOne)
{
    const auto raw = bayertest::random_frame(128, 12, 50);
    std::vector<uint8_t> pictures[2];
    for (int32_t bound : {0, 1}) {
        Context ctx;
        bayertest::prepare(ctx, 128, 12);
        ASSERT_TRUE(ppl_set_sensor_matrix_index_upper_bound(ctx, bound));
        for (int set : {0, 1, 2}) {
            const auto run = bayertest::run_set(ctx, set, raw);
            if (set == 0)
                pictures[bound] = run.planes;
            EXPECT_EQ(run.planes, pictures[bound]) << bayertest::set_name(set);
        }
    }
    EXPECT_EQ(pictures[0], pictures[1]);
}

// ---- borders through whole frames ------------------------------------------------------------

// The frame padded by the test's own index map: 16 columns each side
// mirrored about the first and last column, 4 lines below mirrored about the
// last line. Its picture, cropped, is the frame's picture.
TEST(BayerBorders, AFramePaddedByItsMirrorsConvertsToTheSameInterior)
{
    constexpr int32_t W = 128, H = 16, P = 16, B = 4;
    constexpr int32_t WP = W + 2 * P, HP = H + B;
    const std::vector<uint8_t> raw = bayertest::random_frame(W, H, 30);
    const std::vector<uint8_t> padded = bayertest::padded_frame(raw, W, H, P, B);
    for (uint32_t seed : {1u, 2u, 3u}) {
        // Quality 0 twice, then quality 1.
        Context small, large;
        for (ppl_context *c : {static_cast<ppl_context *>(small), static_cast<ppl_context *>(large)}) {
            ASSERT_TRUE(ppl_set_quality(c, seed == 3 ? 1 : 0));
            bayertest::apply(c, bayertest::Controls::Random, seed);
        }
        ASSERT_TRUE(ppl_new_frame_size(small, W, H));
        ASSERT_TRUE(ppl_new_frame_size(large, WP, HP));
        for (int set : {0, 1, 2}) {
            const auto a = bayertest::run_set(small, set, raw), b = bayertest::run_set(large, set, padded);
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x)
                    ASSERT_EQ(a.planes[static_cast<size_t>(y) * W + x], b.planes[static_cast<size_t>(y) * WP + x + P])
                        << bayertest::set_name(set) << " luma row " << y << " col " << x;
            const uint8_t *ua = a.planes.data() + W * H, *ub = b.planes.data() + WP * HP;
            for (int32_t plane = 0; plane < 2; ++plane)
                for (int32_t y = 0; y < H / 2; ++y)
                    for (int32_t x = 0; x < W / 2; ++x)
                        ASSERT_EQ(ua[plane * (W * H / 4) + y * (W / 2) + x],
                                  ub[plane * (WP * HP / 4) + y * (WP / 2) + x + P / 2])
                            << bayertest::set_name(set) << " chroma plane " << plane << " row " << y << " col " << x;
        }
    }
}

// Lines 0-4 reading a, b, c, b, a: the frame with c, b put above it converts
// to the same rows from row 2 (chroma from row 1): every top substitute is the
// line that stands above in the taller frame. With line 3 holding line 1's G
// samples and R samples of its own (b'), the frame with c, b' put above it
// converts to the same rows from row 3, chroma from row 2, without
// enhancement (quality 1): line 1's green takes line 3's R samples for line
// -1, as the taller frame's line 3 takes its line 1, where line 0's colours
// take line 1 for line -1 (the mirror), so row 0 differs.
TEST(BayerBorders, TheTopRulesAreTheLinesAboveOfAReflectedFrame)
{
    constexpr int32_t W = 128, H = 16;
    for (const bool own_r : {false, true}) {
        SCOPED_TRACE(own_r ? "line 3 with R samples of its own" : "line 3 = line 1");
        std::vector<uint8_t> first = bayertest::random_frame(W, H, 40);
        for (int32_t x = 0; x < W; ++x) {
            if (!own_r || (x & 1) == 0)
                first[3 * W + x] = first[1 * W + x]; // line 3 = line 1 (its G samples)
            first[4 * W + x] = first[x];             // line 4 = line 0
        }
        std::vector<uint8_t> second(static_cast<size_t>(W) * (H + 2));
        std::memcpy(&second[0], &first[2 * W], W);             // c
        std::memcpy(&second[W], &first[3 * W], W);             // b or b'
        std::memcpy(&second[2 * W], first.data(), first.size());
        Context a, b;
        for (ppl_context *c : {static_cast<ppl_context *>(a), static_cast<ppl_context *>(b)}) {
            ASSERT_TRUE(ppl_set_quality(c, own_r ? 1 : 0));
            ASSERT_TRUE(ppl_set_edge_threshold(c, 10));
        }
        ASSERT_TRUE(ppl_new_frame_size(a, W, H));
        ASSERT_TRUE(ppl_new_frame_size(b, W, H + 2));
        const int32_t first_row = own_r ? 1 : 0;
        for (int set : {0, 1, 2}) {
            const auto ra = bayertest::run_set(a, set, first), rb = bayertest::run_set(b, set, second);
            for (int32_t y = first_row; y < H; ++y)
                for (int32_t x = 0; x < W; ++x)
                    ASSERT_EQ(ra.planes[static_cast<size_t>(y) * W + x], rb.planes[static_cast<size_t>(y + 2) * W + x])
                        << bayertest::set_name(set) << " luma row " << y << " col " << x;
            const uint8_t *ua = ra.planes.data() + W * H, *ub = rb.planes.data() + W * (H + 2);
            for (int32_t y = first_row; y < H / 2; ++y)
                for (int32_t x = 0; x < W / 2; ++x)
                    ASSERT_EQ(ua[y * (W / 2) + x], ub[(y + 1) * (W / 2) + x])
                        << bayertest::set_name(set) << " U row " << y << " col " << x;
            if (own_r) {
                EXPECT_FALSE(std::equal(ra.planes.begin(), ra.planes.begin() + W, rb.planes.begin() + 2 * W))
                    << bayertest::set_name(set) << ": line 0 reads line 1 for line -1";
            }
        }
    }
}

// The green of line 1's R sites reads line 3 for the missing line -1: raising
// line 3's R by k changes the vertical estimate by k (the green, taken along
// it, by k / 2), where a line -1 of its own would halve that.
TEST(BayerBorders, LineOneTakesLineThreeForItsMissingSameColourLine)
{
    using namespace ppl_bayer;
    constexpr int32_t W = 32, H = 12;
    std::vector<std::array<uint8_t, W + 2 * kPad>> lines(H);
    auto line = [&](int32_t y) { return lines[y].data() + kPad; };
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            line(y)[x] = static_cast<uint8_t>(y == 1 && (x & 1) == 0 ? ((x & 3) == 0 ? 70 : 130) : 100);
    auto green_of_line1 = [&]() {
        const uint8_t *rows[5];
        for (int k = -2; k <= 2; ++k)
            rows[k + 2] = line(border_line(kGreenBorders, 1, k, H));
        for (int32_t y = 0; y < H; ++y)
            fill_columns(line(y), W, {BORDER_MIRROR, 0});
        uint8_t out[W + 2 * kPad];
        int16_t diff[W / 2 + 2 * kPad];
        green_row<lanes<16>>(out + kPad, diff + kPad, rows, W, true, 15);
        return out[kPad + 5]; // an R site with dH = 60 and dV = 0: vertical
    };
    const int before = green_of_line1();
    for (int32_t x = 0; x < W; ++x)
        line(3)[x] = static_cast<uint8_t>(line(3)[x] + 8);
    EXPECT_EQ(green_of_line1(), before - 4);
}

} // namespace
