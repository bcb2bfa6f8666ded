// Bayer qualities 3 (each 2x2 cell alone through the fixed colour sets) and
// 13 (the conditioned sample as grey) on the library's sets: worked cells on
// every output, the wide matrix sums, the layouts of each decimation with the
// mirrors, the monochrome curve, the statistics lattice on both block widths
// and what the two qualities refuse. The model parity of every size lives in
// bayer_parity_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "bayer_fixture.h"
#include "bayer_outputs.h"

namespace {

using bayertest::Context;
using bayertest::Out;

const char *output_name(ppl_output_kind o)
{
    return o == PPL_OUT_I420 ? "I420" : o == PPL_OUT_UYVY ? "UYVY" : o == PPL_OUT_YUYV ? "YUYV" : "RGB24";
}

std::array<uint8_t, 256> identity_table()
{
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<uint8_t>(i);
    return t;
}

// A context for w x h frames at `quality` and `decimation`, the colour curve
// the identity.
void setup(ppl_context *ctx, int32_t w, int32_t h, int32_t quality, int32_t decimation = 0, bool hm = false,
           bool vm = false)
{
    ASSERT_TRUE(ppl_new_frame_size(ctx, w, h));
    ASSERT_TRUE(ppl_set_decimation(ctx, decimation, 0, 0));
    ASSERT_TRUE(ppl_set_quality(ctx, quality));
    ASSERT_TRUE(ppl_set_h_mirror(ctx, hm));
    ASSERT_TRUE(ppl_set_v_mirror(ctx, vm));
    const auto t = identity_table();
    ASSERT_TRUE(ppl_copy_rgb_gamma_table(ctx, t.data()));
}

// A frame whose 2x2 cells all hold (B, Gb / Gr, R).
std::vector<uint8_t> cells(int32_t w, int32_t h, int b, int gb, int gr, int r)
{
    std::vector<uint8_t> f(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            f[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(y % 2 ? (x % 2 ? r : gr) : (x % 2 ? gb : b));
    return f;
}

// Runs every set; expects each to convert, write only its buffers, and give
// the same picture and corrected source (the 8-byte set also the same
// statistics); returns the reference's.
Out run_all(ppl_context *ctx, ppl_output_kind output, const std::vector<uint8_t> &raw)
{
    Out first;
    for (int set : {0, 1, 2}) {
        SCOPED_TRACE(bayertest::set_name(set));
        const Out o = bayertest::run_output(ctx, output, set, raw);
        EXPECT_TRUE(o.result);
        EXPECT_TRUE(o.canaries);
        EXPECT_TRUE(o.set_ran);
        if (set == 0) {
            first = o;
            continue;
        }
        EXPECT_TRUE(o.picture == first.picture) << "the picture differs from the reference";
        EXPECT_TRUE(o.corrected == first.corrected);
        if (set == 1) // the reference's block width
            bayertest::expect_same_statistics(first.stats, o.stats, "statistics");
    }
    return first;
}

// ---- worked cells ------------------------------------------------------------------------------

TEST(Quality3Cells, WorkedCellOnI420AndPackedYuv)
{
    Context ctx;
    setup(ctx, 128, 12, 3);
    // The default controls give this fixed set and luma offset.
    const int16_t set[9] = {12, 46, -3, -17, -44, 62, 55, -43, -13};
    for (int k = 0; k < 9; ++k)
        ASSERT_EQ(static_cast<int16_t>(ctx->mmx.fixed_yuv_16_235[k].word(0)), set[k]) << k;
    ASSERT_EQ(ctx->mmx.offset_yuv_16_235.word(0), 32);
    const auto raw = cells(128, 12, 100, 120, 80, 60);
    const Out i420 = run_all(ctx, PPL_OUT_I420, raw);
    // Gm 100: luma 94 at B and R, 109 at Gb, 80 at Gr; U 140, V 92.
    EXPECT_EQ(i420.picture[0], 94);
    EXPECT_EQ(i420.picture[1], 109);
    EXPECT_EQ(i420.picture[128], 80);
    EXPECT_EQ(i420.picture[129], 94);
    EXPECT_EQ(i420.picture[128 * 12], 140);
    EXPECT_EQ(i420.picture[128 * 12 + 128 * 12 / 4], 92);
    EXPECT_EQ(i420.corrected, raw) << "identity conditioning leaves the frame";
    const Out uyvy = run_all(ctx, PPL_OUT_UYVY, raw);
    const uint8_t top[4] = {140, 94, 92, 109}, bottom[4] = {140, 80, 92, 94};
    EXPECT_TRUE(std::equal(top, top + 4, uyvy.picture.begin()));
    EXPECT_TRUE(std::equal(bottom, bottom + 4, uyvy.picture.begin() + 256));
    const Out yuyv = run_all(ctx, PPL_OUT_YUYV, raw);
    const uint8_t ytop[4] = {94, 140, 109, 92};
    EXPECT_TRUE(std::equal(ytop, ytop + 4, yuyv.picture.begin()));
}

TEST(Quality3Cells, MeanGreenRoundsUp)
{
    Context ctx;
    setup(ctx, 128, 12, 3);
    // Gb 10, Gr 11: the B site's luma is that of a G of 11, not 10.
    const Out a = run_all(ctx, PPL_OUT_I420, cells(128, 12, 50, 10, 11, 50));
    const Out b = run_all(ctx, PPL_OUT_I420, cells(128, 12, 50, 11, 11, 50));
    EXPECT_EQ(a.picture[0], b.picture[0]);
    EXPECT_EQ(a.picture[129], b.picture[129]);
    EXPECT_NE(a.picture[1], b.picture[1]) << "the Gb site keeps its own green";
}

// Identity settings: the fixed RGB set 64 on the diagonal with offset 32.
void identity_rgb(ppl_context *ctx)
{
    int32_t m[18] = {};
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 3; ++i)
            m[9 * k + 4 * i] = 256;
    ASSERT_TRUE(ppl_copy_sensor_matrix(ctx, m));
    for (int k = 0; k < 9; ++k)
        ASSERT_EQ(ctx->mmx.fixed_rgb[k].word(0), k % 4 == 0 ? 64 : 0) << k;
    ASSERT_EQ(ctx->mmx.offset_rgb.word(0), 32);
}

TEST(Quality3Cells, WorkedCellOnRgb24)
{
    Context ctx;
    setup(ctx, 128, 12, 3);
    identity_rgb(ctx);
    const auto raw = cells(128, 12, 10, 101, 50, 200);
    const Out o = run_all(ctx, PPL_OUT_RGB24, raw);
    // Bottom-up: picture line 0 is the last memory row.
    const size_t line = 128 * 3;
    auto px = [&](int x, int y) {
        const size_t at = (11 - y) * line + 3 * static_cast<size_t>(x);
        return std::array<int, 3>{o.picture[at], o.picture[at + 1], o.picture[at + 2]};
    };
    EXPECT_EQ(px(0, 0), (std::array<int, 3>{10, 76, 200}));
    EXPECT_EQ(px(1, 0), (std::array<int, 3>{10, 101, 200}));
    EXPECT_EQ(px(0, 1), (std::array<int, 3>{10, 50, 200}));
    EXPECT_EQ(px(1, 1), (std::array<int, 3>{10, 76, 200}));
    EXPECT_EQ(o.corrected, raw) << "identity settings leave the frame";
}

// A matrix sum of -34884 (-136 x 255 - 4 x 59 + 32) is below every range:
// luma 16, chroma 16, where a 16-bit sum would read +30652 (235 and 240).
TEST(Quality3Cells, MatrixSumsPastSixteenBitsClamp)
{
    Context ctx;
    setup(ctx, 128, 12, 3);
    // The words as the frame's sets hold them (no setter is run after this).
    const int16_t set[9] = {-136, -4, 0, -136, -4, 0, -136, -4, 0};
    for (int k = 0; k < 9; ++k) {
        ctx->mmx.fixed_yuv_16_235[k].fill_word(static_cast<uint16_t>(set[k]));
        ctx->sse2.fixed_yuv_16_235[k].fill_word(static_cast<uint16_t>(set[k]));
    }
    ctx->mmx.offset_yuv_16_235.fill_word(32);
    ctx->sse2.offset_yuv_16_235.fill_word(32);
    const Out o = run_all(ctx, PPL_OUT_I420, cells(128, 12, 0, 59, 59, 255));
    EXPECT_EQ(o.picture[0], 16);
    EXPECT_EQ(o.picture[1], 16);
    EXPECT_EQ(o.picture[128 * 12], 16);
    EXPECT_EQ(o.picture[128 * 12 + 128 * 12 / 4], 16);
}

// ---- layouts -----------------------------------------------------------------------------------

struct Layout {
    ppl_output_kind output;
    int32_t quality;
    int32_t decimation;
};

// The output's lines of one plane as memory rows: luma of I420, the picture
// otherwise; `unit` bytes a pixel.
struct Plane {
    const uint8_t *data;
    int32_t width, height, unit;
    const uint8_t *row(int32_t r) const { return data + static_cast<size_t>(r) * width * unit; }
};

Plane main_plane(const Out &o, ppl_output_kind output, int32_t w, int32_t h, int32_t d)
{
    const int32_t ow = d < 0 ? 2 * w : d > 0 ? w / 2 : w, oh = d < 0 ? 2 * h : d > 0 ? h / 2 : h;
    return {o.picture.data(), ow, oh, output == PPL_OUT_RGB24 ? 3 : output == PPL_OUT_I420 ? 1 : 2};
}

class Layouts : public testing::TestWithParam<Layout> {};

// h_mirror gives the exact mirror image at every decimation, v_mirror at 1:1
// and 2:1 (1:2 builds its rows in memory order); packed pixel pairs keep
// their chroma, so there the luma is compared.
TEST_P(Layouts, MirrorsAreExactImages)
{
    const Layout l = GetParam();
    SCOPED_TRACE(std::string(output_name(l.output)) + " quality " + std::to_string(l.quality) + " decimation " +
                 std::to_string(l.decimation));
    constexpr int32_t W = 160, H = 16;
    const auto raw = bayertest::random_frame(W, H, 5);
    Out outs[4];
    for (int m = 0; m < 4; ++m) {
        Context ctx;
        setup(ctx, W, H, l.quality, l.decimation, (m & 1) != 0, (m & 2) != 0);
        bayertest::apply(ctx, bayertest::Controls::Random, 17);
        outs[m] = run_all(ctx, l.output, raw);
    }
    const int32_t luma = l.output == PPL_OUT_UYVY ? 1 : 0; // the luma byte of a packed pixel
    auto expect_image = [&](int from, int to, bool h, bool v) {
        const Plane a = main_plane(outs[from], l.output, W, H, l.decimation);
        const Plane b = main_plane(outs[to], l.output, W, H, l.decimation);
        for (int32_t r = 0; r < a.height; ++r)
            for (int32_t x = 0; x < a.width; ++x)
                for (int32_t k = 0; k < a.unit; ++k) {
                    if (a.unit == 2 && k != luma)
                        continue;
                    const int32_t rr = v ? a.height - 1 - r : r, xx = h ? a.width - 1 - x : x;
                    ASSERT_EQ(a.row(r)[a.unit * x + k], b.row(rr)[b.unit * xx + k])
                        << "mirrors " << from << " to " << to << " row " << r << " pixel " << x;
                }
    };
    expect_image(0, 1, true, false);
    expect_image(2, 3, true, false);
    if (l.decimation >= 0) {
        expect_image(0, 2, false, true);
        expect_image(0, 3, true, true);
    }
}

INSTANTIATE_TEST_SUITE_P(OnePass, Layouts,
                         testing::Values(Layout{PPL_OUT_I420, 3, -1}, Layout{PPL_OUT_I420, 3, 0},
                                         Layout{PPL_OUT_I420, 3, 1}, Layout{PPL_OUT_RGB24, 3, -1},
                                         Layout{PPL_OUT_RGB24, 3, 0}, Layout{PPL_OUT_RGB24, 3, 1},
                                         Layout{PPL_OUT_UYVY, 3, 0}, Layout{PPL_OUT_YUYV, 3, 1},
                                         Layout{PPL_OUT_I420, 13, 1}, Layout{PPL_OUT_RGB24, 13, 0}));

// 1:2: the first pixel of each memory row equals the second (the last two
// under h_mirror), the last memory row equals the one before it, and the rows
// between are rounded-up means, for every plane and mirror.
TEST(Quality3Layouts, EnlargedRows)
{
    constexpr int32_t W = 128, H = 12;
    const auto raw = bayertest::random_frame(W, H, 8);
    for (ppl_output_kind output : {PPL_OUT_I420, PPL_OUT_RGB24})
        for (int m = 0; m < 4; ++m) {
            SCOPED_TRACE(std::string(output_name(output)) + " mirrors " + std::to_string(m));
            Context ctx;
            setup(ctx, W, H, 3, -1, (m & 1) != 0, (m & 2) != 0);
            const Out o = run_all(ctx, output, raw);
            const int32_t unit = output == PPL_OUT_RGB24 ? 3 : 1;
            std::vector<Plane> planes{{o.picture.data(), 2 * W, 2 * H, unit}};
            if (output == PPL_OUT_I420) {
                planes.push_back({o.picture.data() + 4 * W * H, W, H, 1});
                planes.push_back({o.picture.data() + 5 * W * H, W, H, 1});
            }
            for (const Plane &p : planes) {
                const size_t bytes = static_cast<size_t>(p.width) * p.unit;
                for (int32_t r = 0; r < p.height; ++r) {
                    const uint8_t *row = p.row(r);
                    const size_t first = (m & 1) ? bytes - 2 * p.unit : 0;
                    ASSERT_TRUE(std::equal(row + first, row + first + p.unit, row + first + p.unit)) << "row " << r;
                    if (r % 2 == 1 && r < p.height - 1) {
                        for (size_t i = 0; i < bytes; ++i)
                            ASSERT_EQ(row[i], (p.row(r - 1)[i] + p.row(r + 1)[i] + 1) / 2) << "row " << r;
                    }
                }
                EXPECT_TRUE(std::equal(p.row(p.height - 1), p.row(p.height - 1) + bytes, p.row(p.height - 2)));
            }
        }
}

// 2:1: the output luma of a cell is its B site's: it changes with Gb, Gr or
// R only through R and Gm.
TEST(Quality3Layouts, HalfSizeTakesTheBSiteLuma)
{
    Context ctx;
    setup(ctx, 128, 16, 3, 1);
    const Out a = run_all(ctx, PPL_OUT_I420, cells(128, 16, 90, 40, 60, 70));
    const Out b = run_all(ctx, PPL_OUT_I420, cells(128, 16, 90, 60, 40, 70)); // Gm unchanged
    const Out c = run_all(ctx, PPL_OUT_I420, cells(128, 16, 90, 40, 80, 70)); // Gm 60
    Context full;
    setup(full, 128, 16, 3, 0);
    const Out f = run_all(full, PPL_OUT_I420, cells(128, 16, 90, 40, 60, 70));
    EXPECT_EQ(a.picture[0], f.picture[0]) << "the B site's luma";
    EXPECT_TRUE(std::equal(a.picture.begin(), a.picture.begin() + 64 * 8, b.picture.begin()));
    EXPECT_NE(a.picture[0], c.picture[0]);
}

// ---- quality 13 --------------------------------------------------------------------------------

TEST(Quality13, GreyFromTheMonochromeCurve)
{
    constexpr int32_t W = 128, H = 12;
    {
        // A zero frame with the default curve: luma 32 (the curve's first
        // entry is 16), chroma 128.
        Context ctx;
        ASSERT_TRUE(ppl_new_frame_size(ctx, W, H));
        ASSERT_TRUE(ppl_set_quality(ctx, 13));
        ASSERT_EQ(ctx->yuv_contrast_gamma_table[0], 16);
        const Out o = run_all(ctx, PPL_OUT_I420, std::vector<uint8_t>(W * H, 0));
        EXPECT_TRUE(std::all_of(o.picture.begin(), o.picture.begin() + W * H, [](uint8_t v) { return v == 32; }));
        EXPECT_TRUE(std::all_of(o.picture.begin() + W * H, o.picture.end(), [](uint8_t v) { return v == 128; }));
        EXPECT_TRUE(std::all_of(o.corrected.begin(), o.corrected.end(), [](uint8_t v) { return v == 16; }))
            << "the contrast curve is written back";
    }
    // Every raw value once: luma 16 + min(curve, 219), the curve written back.
    Context ctx;
    ASSERT_TRUE(ppl_new_frame_size(ctx, W, H));
    ASSERT_TRUE(ppl_set_quality(ctx, 13));
    std::vector<uint8_t> raw(W * H);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint8_t>(i);
    const auto t = identity_table();
    ASSERT_TRUE(ppl_copy_rgb_gamma_table(ctx, t.data())); // only the monochrome curve counts
    const Out o = run_all(ctx, PPL_OUT_I420, raw);
    const Out rgb = run_all(ctx, PPL_OUT_RGB24, raw);
    bool saw_top = false;
    for (size_t i = 0; i < raw.size(); ++i) {
        const int curve = ctx->yuv_contrast_gamma_table[raw[i]];
        saw_top = saw_top || curve >= 219;
        ASSERT_EQ(o.corrected[i], curve) << i;
        ASSERT_EQ(o.picture[i], curve >= 219 ? 235 : 16 + curve) << i;
        const size_t at = ((H - 1 - i / W) * W + i % W) * 3;
        ASSERT_TRUE(rgb.picture[at] == curve && rgb.picture[at + 1] == curve && rgb.picture[at + 2] == curve) << i;
    }
    EXPECT_TRUE(saw_top);
}

TEST(Quality13, OffsetPastSixteenBitsTakesTheTopEntry)
{
    Context ctx;
    ASSERT_TRUE(ppl_new_frame_size(ctx, 128, 12));
    ASSERT_TRUE(ppl_set_quality(ctx, 13));
    ASSERT_TRUE(ppl_set_rgb_delta(ctx, 32767, 32767, 32767));
    const Out o = run_all(ctx, PPL_OUT_I420, bayertest::random_frame(128, 12, 3));
    const uint8_t top = ctx->yuv_contrast_gamma_table[255];
    EXPECT_TRUE(std::all_of(o.corrected.begin(), o.corrected.end(), [&](uint8_t v) { return v == top; }));
}

TEST(Quality13, HalfSizeTakesTheBSamples)
{
    constexpr int32_t W = 128, H = 16;
    auto raw = bayertest::random_frame(W, H, 4);
    auto other = raw;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            if (y % 2 || x % 2)
                other[static_cast<size_t>(y) * W + x] ^= 0x5A;
    for (ppl_output_kind output : {PPL_OUT_I420, PPL_OUT_RGB24}) {
        Context ctx;
        setup(ctx, W, H, 13, 1, true, false);
        const Out a = run_all(ctx, output, raw), b = run_all(ctx, output, other);
        EXPECT_TRUE(a.picture == b.picture) << output_name(output);
        EXPECT_NE(a.stats.whole_frame[1], b.stats.whole_frame[1]) << "the sums see every site";
    }
}

TEST(Quality13, PackedYuvIsASkip)
{
    for (ppl_output_kind output : {PPL_OUT_UYVY, PPL_OUT_YUYV}) {
        Context ctx;
        setup(ctx, 128, 12, 13);
        const auto raw = bayertest::random_frame(128, 12, 6);
        for (int set : {0, 1, 2}) {
            const Out o = bayertest::run_output(ctx, output, set, raw, 0xEE);
            EXPECT_TRUE(o.result);
            EXPECT_TRUE(std::all_of(o.picture.begin(), o.picture.end(), [](uint8_t v) { return v == 0xEE; }));
            EXPECT_EQ(o.corrected, raw);
        }
    }
}

// ---- statistics --------------------------------------------------------------------------------

// A 128 x 16 frame samples the odd cells of the odd pairs on both block
// widths: 4 pairs x 32 cells. Counts and sums agree across the sets; the
// histograms differ by the weight of a group (4 cells of 8-pixel blocks, 8 of
// 16-pixel ones) and every group adds to them, passing or not.
TEST(Quality3Statistics, SameCellsOnBothSets)
{
    Context ctx;
    setup(ctx, 128, 16, 3);
    ASSERT_TRUE(ppl_set_qAE_RGB_min_max(ctx, 0, 255));
    const auto raw = cells(128, 16, 40, 41, 42, 43); // every cell passes
    const Out o8 = bayertest::run_output(ctx, PPL_OUT_I420, 1, raw);
    const Out o16 = bayertest::run_output(ctx, PPL_OUT_I420, 2, raw);
    for (const Out *o : {&o8, &o16}) {
        EXPECT_EQ(o->stats.n_qual, 128u * 1024 / 256);
        EXPECT_EQ(o->stats.n_qAE, 128u * 1024 / 256);
        EXPECT_EQ(o->stats.qual[0], 43u * 256);
        EXPECT_EQ(o->stats.whole_frame[0], o8.stats.whole_frame[0]);
        EXPECT_EQ(o->stats.whole_frame[1], o8.stats.whole_frame[1]);
        EXPECT_EQ(o->stats.whole_frame[2], o8.stats.whole_frame[2]);
        EXPECT_EQ(o->stats.scale, 1024);
        for (int cell = 0; cell < 49; ++cell)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(o->stats.sub_window[cell][c], 0u) << "no cell is touched: " << cell;
    }
    // The getters that weigh the centre cells give the whole-frame means.
    EXPECT_EQ(ppl_rgb_means_whole_frame_4pts(ctx), ppl_rgb_means_whole_frame(ctx));
    EXPECT_EQ(ppl_rgb_means_whole_frame_central4(ctx), ppl_rgb_means_whole_frame(ctx));
    EXPECT_EQ(ppl_rgb_means_whole_frame(ctx)[0], 43u * 256);
    // R sums of a group: 4 x 43 >> 2 = 43 with weight 4 (32 groups); 8 x 43
    // >> 3 = 43 with weight 8 (16 groups).
    EXPECT_EQ(o8.stats.hist[0][43], 128u);
    EXPECT_EQ(o16.stats.hist[0][43], 128u);
    EXPECT_EQ(o8.stats.hist[1][41] + o8.stats.hist[1][42], 256u);

    // A textured frame (the colour curve the identity, so the two sides of a
    // sample read the same values): the same cells pass on both sets, the
    // histograms hold the same weight in different bins.
    {
        const auto tex = bayertest::random_frame(128, 16, 31);
        ASSERT_TRUE(ppl_set_qual_BmGb_min_max(ctx, -255, 255));
        ASSERT_TRUE(ppl_set_qual_GrmR_min_max(ctx, -255, 255));
        ASSERT_TRUE(ppl_set_qual_BmGb_p_GrmR_min_max(ctx, -510, 510));
        ASSERT_TRUE(ppl_set_qual_BmGb_m_GrmR_min_max(ctx, -510, 510));
        const Out a = bayertest::run_output(ctx, PPL_OUT_I420, 1, tex);
        const Out b = bayertest::run_output(ctx, PPL_OUT_I420, 2, tex);
        EXPECT_EQ(a.stats.n_qual, 128u * 1024 / 256);
        EXPECT_EQ(a.stats.n_qual, b.stats.n_qual);
        EXPECT_EQ(a.stats.n_qAE, b.stats.n_qAE);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(a.stats.qual[c], b.stats.qual[c]);
            EXPECT_EQ(a.stats.qAE[c], b.stats.qAE[c]);
            EXPECT_EQ(a.stats.whole_frame[c], b.stats.whole_frame[c]);
            uint32_t ta = 0, tb = 0;
            for (int bin = 0; bin < 256; ++bin) {
                ta += a.stats.hist[c][bin];
                tb += b.stats.hist[c][bin];
            }
            EXPECT_EQ(ta, c == 1 ? 256u : 128u);
            EXPECT_EQ(tb, ta);
            EXPECT_FALSE(std::equal(a.stats.hist[c], a.stats.hist[c] + 256, b.stats.hist[c])) << c;
        }
    }

    // Cells that all fail the qual test still add each group to bin 0.
    ASSERT_TRUE(ppl_set_qual_BmGb_min_max(ctx, 10, 20));
    for (int set : {1, 2}) {
        const Out o = bayertest::run_output(ctx, PPL_OUT_I420, set, raw);
        EXPECT_EQ(o.stats.n_qual, 0u);
        EXPECT_EQ(o.stats.hist[0][0], 128u) << bayertest::set_name(set);
        EXPECT_EQ(o.stats.hist[1][0], 256u);
        EXPECT_EQ(o.stats.hist[2][0], 128u);
    }
}

// The statistics of every decimation a path takes are those of decimation 0,
// on each set and output; with mean_collection 0 nothing changes but the
// scale is still set.
TEST(Quality3Statistics, SameOnEveryDecimation)
{
    constexpr int32_t W = 160, H = 24;
    const auto raw = bayertest::random_frame(W, H, 12);
    const struct {
        ppl_output_kind output;
        int32_t quality;
        std::vector<int32_t> decimations;
    } paths[] = {{PPL_OUT_I420, 3, {-1, 0, 1}}, {PPL_OUT_RGB24, 3, {-1, 0, 1}}, {PPL_OUT_UYVY, 3, {0, 1}},
                 {PPL_OUT_I420, 13, {0, 1}},    {PPL_OUT_RGB24, 13, {0, 1}}};
    for (const auto &p : paths)
        for (int set : {0, 1, 2}) {
            SCOPED_TRACE(std::string(output_name(p.output)) + " quality " + std::to_string(p.quality) + " " +
                         bayertest::set_name(set));
            bayer_oracle::Statistics first;
            for (int32_t d : p.decimations) {
                Context ctx;
                setup(ctx, W, H, p.quality, d);
                bayertest::apply(ctx, bayertest::Controls::Random, 21);
                const Out o = bayertest::run_output(ctx, p.output, set, raw);
                ASSERT_TRUE(o.result);
                if (d == p.decimations.front())
                    first = o.stats;
                else
                    bayertest::expect_same_statistics(first, o.stats, "decimation " + std::to_string(d));
                EXPECT_NE(o.stats.whole_frame[1], 0u);
            }
            Context off;
            setup(off, W, H, p.quality, 0);
            off->mean_collection = 0;
            off->stats_scale = 77;
            const Out o = bayertest::run_output(off, p.output, set, raw);
            bayer_oracle::Statistics cleared;
            cleared.scale = p.quality == 3 ? 1024 : 0;
            bayertest::expect_same_statistics(cleared, o.stats, "mean_collection 0");
        }
}

// ---- refusals ----------------------------------------------------------------------------------

TEST(OnePassRefusals, NoQuarterSizeNoGreyDoubling)
{
    const struct {
        ppl_output_kind output;
        int32_t quality, decimation;
    } rows[] = {{PPL_OUT_I420, 3, 2},  {PPL_OUT_RGB24, 3, 2},  {PPL_OUT_UYVY, 3, 2},   {PPL_OUT_YUYV, 3, 2},
                {PPL_OUT_UYVY, 3, -1}, {PPL_OUT_YUYV, 3, -1},  {PPL_OUT_I420, 13, -1}, {PPL_OUT_RGB24, 13, -1},
                {PPL_OUT_I420, 13, 2}, {PPL_OUT_RGB24, 13, 2}};
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(output_name(r.output)) + " quality " + std::to_string(r.quality) + " decimation " +
                     std::to_string(r.decimation));
        Context ctx;
        setup(ctx, 128, 16, r.quality, r.decimation);
        const auto raw = bayertest::random_frame(128, 16, 2);
        const int32_t frames = ctx->n_frame;
        for (int set : {1, 2}) {
            const Out o = bayertest::run_output(ctx, r.output, set, raw, 0xEE);
            EXPECT_FALSE(o.result);
            EXPECT_EQ(o.corrected, raw);
            EXPECT_TRUE(std::all_of(o.picture.begin(), o.picture.end(), [](uint8_t v) { return v == 0xEE; }));
        }
        EXPECT_EQ(ctx->n_frame, frames);
    }
}

} // namespace
