// Bayer quality 1 (T1 demosaic, no enhancement) on every output: the
// reference and both kernel sets held against the whole-frame model (the
// picture, the corrected source, each set's statistics) over a grid of small
// frames, a sweep of widths and a few whole frames; its pictures equal
// quality 0's when the enhancement factor rounds to nothing; the uniform
// frame's statistics; the decimations it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>

#include "bayer/bayer_steps.h"
#include "bayer_fixture.h"
#include "bayer_outputs.h"

namespace {

using bayertest::Controls;
using bayertest::Out;

const char *name_of(ppl_output_kind o)
{
    return o == PPL_OUT_I420 ? "I420" : o == PPL_OUT_UYVY ? "UYVY" : o == PPL_OUT_YUYV ? "YUYV" : "RGB24";
}

struct Row {
    ppl_output_kind output;
    int32_t width, height, decimation;
    bool h_mirror, v_mirror;
    Controls controls;
    bool strong; // strong_matrices on top of the control set
    uint32_t seed;
    bool one_fill; // one run over a fill of 0xEE (the whole frames)
};

std::string describe(const Row &r)
{
    std::ostringstream s;
    s << name_of(r.output) << " " << r.width << "x" << r.height << " decimation " << r.decimation
      << (r.h_mirror ? " h_mirror" : "") << (r.v_mirror ? " v_mirror" : "") << " " << bayertest::name_of(r.controls)
      << (r.strong ? " strong" : "") << " seed " << r.seed;
    return s.str();
}

void PrintTo(const Row &r, std::ostream *os)
{
    *os << describe(r);
}

bayer_oracle::Picture model_picture(const Row &r, const std::vector<uint8_t> &raw, const bayer_oracle::Controls &c)
{
    switch (r.output) {
    case PPL_OUT_I420:
        return bayer_oracle::i420(raw, r.width, r.height, c, 1, r.decimation, r.h_mirror, r.v_mirror);
    case PPL_OUT_RGB24:
        return bayer_oracle::rgb(raw, r.width, r.height, c, 1, r.decimation, r.h_mirror, r.v_mirror);
    default:
        return bayer_oracle::packed_yuv(raw, r.width, r.height, c, 1,
                                        r.output == PPL_OUT_UYVY ? bayer_oracle::Packed::UYVY
                                                                 : bayer_oracle::Packed::YUYV,
                                        r.decimation, r.h_mirror, r.v_mirror);
    }
}

void configure(ppl_context *ctx, const Row &r)
{
    ASSERT_TRUE(ppl_new_frame_size(ctx, r.width, r.height));
    ASSERT_TRUE(ppl_set_quality(ctx, 1));
    ASSERT_TRUE(ppl_set_decimation(ctx, r.decimation, 0, 0));
    ASSERT_TRUE(ppl_set_h_mirror(ctx, r.h_mirror));
    ASSERT_TRUE(ppl_set_v_mirror(ctx, r.v_mirror));
    bayertest::apply(ctx, r.controls, r.seed);
    if (r.strong)
        bayertest::strong_matrices(ctx, r.seed);
}

void check_row(const Row &r)
{
    SCOPED_TRACE(describe(r));
    bayertest::Context ctx;
    configure(ctx, r);
    const std::vector<uint8_t> raw = bayertest::random_frame(r.width, r.height, r.seed);
    if (r.output == PPL_OUT_I420 && r.decimation == 1 && (r.height / 2) % 2 != 0) {
        // No I420 picture of an odd height: refused, nothing changed.
        const Out out = bayertest::run_output(ctx, r.output, 2, raw);
        EXPECT_FALSE(out.result);
        EXPECT_EQ(out.corrected, raw);
        return;
    }
    const bayer_oracle::Controls model = bayertest::model_controls(ctx);
    const bayer_oracle::Picture want = model_picture(r, raw, model);
    ASSERT_FALSE(want.planes.empty());
    for (int set : {0, 1, 2}) {
        const bayer_oracle::Statistics stats =
            bayer_oracle::statistics(raw, r.width, r.height, model, 1, set == 2 ? 16 : 8);
        for (uint8_t fill : r.one_fill ? std::vector<uint8_t>{0xEE} : std::vector<uint8_t>{0x00, 0xFF}) {
            const std::string where = std::string(bayertest::set_name(set)) + " over " + std::to_string(fill);
            const Out out = bayertest::run_output(ctx, r.output, set, raw, fill, fill == 0xFF ? 1 : 0);
            ASSERT_TRUE(out.result) << where;
            EXPECT_TRUE(out.set_ran) << where;
            EXPECT_TRUE(out.canaries) << where << ": wrote outside its buffers";
            if (out.picture != want.planes) {
                size_t i = 0;
                while (out.picture[i] == want.planes[i])
                    ++i;
                FAIL() << where << ": first difference at byte " << i << " of " << want.planes.size() << " ("
                       << int{out.picture[i]} << ", model " << int{want.planes[i]} << ")";
            }
            ASSERT_TRUE(out.corrected == want.corrected) << where << ": the corrected source";
            bayertest::expect_same_statistics(stats, out.stats, where);
        }
    }
}

std::vector<int32_t> decimations_of(ppl_output_kind o)
{
    return o == PPL_OUT_RGB24 ? std::vector<int32_t>{-1, 0, 1} : std::vector<int32_t>{0, 1};
}

constexpr ppl_output_kind kOutputs[] = {PPL_OUT_I420, PPL_OUT_UYVY, PPL_OUT_YUYV, PPL_OUT_RGB24};

// Every output, decimation and mirror on the small shapes, the control sets
// rotating (every other row with strong matrices).
std::vector<Row> grid_rows()
{
    std::vector<Row> rows;
    uint32_t seed = 3000;
    for (ppl_output_kind o : kOutputs)
        for (int32_t w : {128, 144, 160, 176})
            for (int32_t h : {12, 14, 22})
                for (int32_t d : decimations_of(o))
                    for (int m = 0; m < 4; ++m, ++seed)
                        rows.push_back({o, w, h, d, (m & 1) != 0, (m & 2) != 0, static_cast<Controls>(seed % 3),
                                        (seed / 3) % 2 == 0, seed, false});
    return rows;
}

// Every width the core takes, on 12 lines, the outputs and decimations
// rotating; then the whole frames (the large ones in the default build only),
// and the packed 2:1 widths whose block count is odd, mirrored.
std::vector<Row> sweep_rows()
{
    std::vector<Row> rows;
    uint32_t seed = 4000;
    for (int32_t w = 128; w <= 1280; w += 16, ++seed) {
        const ppl_output_kind o = kOutputs[seed % 4];
        const std::vector<int32_t> ds = decimations_of(o);
        rows.push_back({o, w, 12, ds[(seed / 4) % ds.size()], seed % 2 == 0, seed % 3 == 0, Controls::Random,
                        seed % 2 != 0, seed, false});
    }
    for (int32_t w : {144, 176, 720})
        rows.push_back({PPL_OUT_UYVY, w, 12, 1, true, false, Controls::Random, true, seed++, false});
    rows.push_back({PPL_OUT_RGB24, 128, 500, -1, true, true, Controls::Random, true, seed++, true});
    if (!bayertest::sanitized_build()) {
        rows.push_back({PPL_OUT_I420, 640, 480, 0, false, false, Controls::Random, true, seed++, true});
        rows.push_back({PPL_OUT_UYVY, 720, 576, 1, true, false, Controls::Corners, false, seed++, true});
        rows.push_back({PPL_OUT_RGB24, 1280, 1024, 0, false, true, Controls::Random, true, seed++, true});
    }
    return rows;
}

class Quality1Grid : public testing::TestWithParam<Row> {};
TEST_P(Quality1Grid, SetsEqualTheModel)
{
    check_row(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Small, Quality1Grid, testing::ValuesIn(grid_rows()));
INSTANTIATE_TEST_SUITE_P(Widths, Quality1Grid, testing::ValuesIn(sweep_rows()));

// With the enhancement factor below 4 (its word, factor >> 2, is 0) quality
// 0 enhances nothing: quality 1's I420 and UYVY pictures are quality 0's,
// byte for byte, with conditioning that changes the samples (the raw frame
// restored before each conversion). The statistics differ by their lead.
TEST(Quality1, PicturesAreQualityZerosWithoutEnhancement)
{
    uint32_t seed = 5000;
    for (ppl_output_kind output : {PPL_OUT_I420, PPL_OUT_UYVY})
        for (int32_t w : {128, 144, 176})
            for (int32_t h : {12, 16, 22})
                for (int32_t d : {0, 1})
                    for (int32_t factor : {0, 3}) {
                        if (output == PPL_OUT_I420 && d == 1 && (h / 2) % 2 != 0)
                            continue;
                        ++seed;
                        SCOPED_TRACE(std::string(name_of(output)) + " " + std::to_string(w) + "x" + std::to_string(h) +
                                     " decimation " + std::to_string(d) + " factor " + std::to_string(factor));
                        bayertest::Context ctx;
                        ASSERT_TRUE(ppl_new_frame_size(ctx, w, h));
                        ASSERT_TRUE(ppl_set_decimation(ctx, d, 0, 0));
                        ASSERT_TRUE(ppl_set_h_mirror(ctx, seed % 2));
                        bayertest::apply(ctx, Controls::Random, seed);
                        ASSERT_TRUE(ppl_set_optical_black_b_gb_gr_r(ctx, 10, 20, 30, 40));
                        ASSERT_TRUE(ppl_set_nf88_edge_enhance_factor(ctx, factor));
                        ASSERT_TRUE(ppl_set_edge_threshold(ctx, 0));
                        const std::vector<uint8_t> raw = bayertest::random_frame(w, h, seed);
                        for (int set : {0, 1, 2}) {
                            ASSERT_TRUE(ppl_set_quality(ctx, 0));
                            const Out q0 = bayertest::run_output(ctx, output, set, raw);
                            ASSERT_TRUE(ppl_set_quality(ctx, 1));
                            const Out q1 = bayertest::run_output(ctx, output, set, raw);
                            ASSERT_TRUE(q0.result && q1.result);
                            ASSERT_NE(q0.corrected, raw);
                            EXPECT_EQ(q1.corrected, q0.corrected);
                            EXPECT_TRUE(q1.picture == q0.picture) << bayertest::set_name(set);
                        }
                    }
}

// A uniform 128 frame on 640x480: the 8-byte set samples 119 x 39 blocks of 4
// groups, the 16-byte set 119 x 19 blocks of 8; every group passes the qual
// test and lands in histogram bin 128 (the statistics are the model's), on every frame, also right after a
// frame of other content or of quality 0 (each output, the 16-byte UYVY set
// among them: no block of an earlier frame takes part).
TEST(Quality1, UniformFrameSamplesEveryGroupIntoBin128)
{
    constexpr int32_t W = 640, H = 480;
    const std::vector<uint8_t> flat(static_cast<size_t>(W) * H, 128);
    const std::vector<uint8_t> other = bayertest::random_frame(W, H, 77);
    for (ppl_output_kind output : kOutputs)
        for (int set : {1, 2}) {
            SCOPED_TRACE(std::string(name_of(output)) + " " + bayertest::set_name(set));
            bayertest::Context ctx;
            ASSERT_TRUE(ppl_new_frame_size(ctx, W, H));
            const uint32_t groups = set == 2 ? 119u * 19u * 8u : 119u * 39u * 4u;
            for (int32_t before_quality : {1, 0}) {
                ASSERT_TRUE(ppl_set_quality(ctx, before_quality));
                ASSERT_TRUE(bayertest::run_output(ctx, output, set, other).result);
                ASSERT_TRUE(ppl_set_quality(ctx, 1));
                const bayer_oracle::Controls model = bayertest::model_controls(ctx);
                ASSERT_EQ(bayer_oracle::sums(flat, W, H, model, 1, set == 2 ? 16 : 8).n_qual, groups);
                const bayer_oracle::Statistics want =
                    bayer_oracle::statistics(flat, W, H, model, 1, set == 2 ? 16 : 8);
                for (int frame = 0; frame < 2; ++frame) {
                    const Out out = bayertest::run_output(ctx, output, set, flat);
                    ASSERT_TRUE(out.result);
                    bayertest::expect_same_statistics(want, out.stats, "frame " + std::to_string(frame));
                    // Green has two samples a group.
                    for (int c = 0; c < 3; ++c)
                        for (int bin = 0; bin < 256; ++bin)
                            ASSERT_EQ(out.stats.hist[c][bin], bin == 128 ? (c == 1 ? 2 : 1) * groups : 0u)
                                << "colour " << c << " bin " << bin;
                }
            }
        }
}

// Quality 1 refuses 1:4 everywhere and 1:2 on I420 and packed YUV, with
// nothing changed; 1:2 on RGB24 and the halves everywhere are taken.
TEST(Quality1, RefusedDecimations)
{
    constexpr int32_t W = 128, H = 16;
    const std::vector<uint8_t> raw = bayertest::random_frame(W, H, 9);
    for (ppl_output_kind output : kOutputs)
        for (int32_t d : {-1, 0, 1, 2}) {
            SCOPED_TRACE(std::string(name_of(output)) + " decimation " + std::to_string(d));
            bayertest::Context ctx;
            ASSERT_TRUE(ppl_new_frame_size(ctx, W, H));
            ASSERT_TRUE(ppl_set_quality(ctx, 1));
            ASSERT_TRUE(ppl_set_decimation(ctx, d, 0, 0));
            const int32_t frames = ctx->n_frame;
            const Out out = bayertest::run_output(ctx, output, 2, raw);
            const bool taken = d == 0 || d == 1 || (d == -1 && output == PPL_OUT_RGB24);
            EXPECT_EQ(out.result, taken ? TRUE : FALSE);
            EXPECT_EQ(ctx->n_frame, frames + (taken ? 1 : 0));
            if (!taken) {
                EXPECT_EQ(out.corrected, raw);
                EXPECT_EQ(out.picture, std::vector<uint8_t>(out.picture.size(), 0xEE));
            }
        }
}

// The I420, UYVY, YUYV and RGB24 entries with quality 1 set: each sets its
// decimation and gives the model's picture; RGB24 at 2:1 also into an output
// 8 bytes off 16-byte alignment (the 8-byte set).
TEST(Quality1, EntriesGiveTheModelsPictures)
{
    using entry = BOOLEAN (*)(ppl_context *, uint8_t *, uint8_t *, int32_t, int32_t);
    struct Case {
        const char *name;
        entry call;
        ppl_output_kind output;
        int32_t decimation;
        size_t dst_offset;
    };
    const Case cases[] = {
        {"BaylorToI420MMX", BaylorToI420MMX, PPL_OUT_I420, 0, 0},
        {"BaylorToI420MMX_deci_2_1", BaylorToI420MMX_deci_2_1, PPL_OUT_I420, 1, 0},
        {"BaylorToUYVYMMX", BaylorToUYVYMMX, PPL_OUT_UYVY, 0, 0},
        {"BaylorToUYVYMMX_deci_2_1", BaylorToUYVYMMX_deci_2_1, PPL_OUT_UYVY, 1, 0},
        {"BaylorToYUYVMMX", BaylorToYUYVMMX, PPL_OUT_YUYV, 0, 0},
        {"BaylorToYUYVMMX_deci_2_1", BaylorToYUYVMMX_deci_2_1, PPL_OUT_YUYV, 1, 0},
        {"BaylorToRGB24MMX", BaylorToRGB24MMX, PPL_OUT_RGB24, 0, 0},
        {"BaylorToRGB24MMX_deci_2_1", BaylorToRGB24MMX_deci_2_1, PPL_OUT_RGB24, 1, 0},
        {"BaylorToRGB24MMX_deci_2_1 at +8", BaylorToRGB24MMX_deci_2_1, PPL_OUT_RGB24, 1, 8},
        {"BaylorToRGB24MMX_intp_1_2", BaylorToRGB24MMX_intp_1_2, PPL_OUT_RGB24, -1, 0},
    };
    constexpr int32_t W = 144, H = 16;
    uint32_t seed = 6000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Row r{c.output, W, H, c.decimation, true, false, Controls::Random, true, ++seed, true};
        bayertest::Context ctx;
        configure(ctx, Row{c.output, W, H, 0, true, false, Controls::Random, true, seed, true});
        const std::vector<uint8_t> raw = bayertest::random_frame(W, H, seed);
        std::vector<uint8_t> src = raw;
        const bayer_oracle::Picture want = model_picture(r, raw, bayertest::model_controls(ctx));
        std::vector<uint8_t> dst(want.planes.size() + 64, 0xEE);
        ASSERT_TRUE(c.call(ctx, src.data(), dst.data() + c.dst_offset, W, H));
        EXPECT_EQ(ctx->decimation, c.decimation);
        EXPECT_TRUE(std::equal(want.planes.begin(), want.planes.end(), dst.begin() + static_cast<long>(c.dst_offset)));
        EXPECT_EQ(src, want.corrected);
    }
}

// The RGB family's matrix rows on every path, held against the exact sum
// clamped to 16 bits: slopes whose products pass 16 bits, and slopes whose
// coefficients do too (measures up to 191), row sums past 16 bits.
TEST(Quality1, RgbMatrixRowsAreExactOnEveryPath)
{
    std::mt19937 rng(12);
    auto pick = [&rng](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    for (int32_t limit : {300, 5000, 32767}) {
        ppl_bayer::matrix_words m{};
        for (int k = 0; k < 9; ++k) {
            m.base[k] = static_cast<int16_t>(pick(-2000, 2000));
            m.slope[k] = static_cast<int16_t>(pick(-limit, limit));
        }
        m.slope[0] = static_cast<int16_t>(limit); // the extremes
        m.slope[1] = static_cast<int16_t>(-limit - (limit == 32767 ? 1 : 0));
        m.offset = pick(-3000, 3000);
        m.add[0] = m.add[1] = m.add[2] = m.offset;
        m.shift = 5;
        m.bound = 255;
        ppl_bayer::narrow_rows(m);
        SCOPED_TRACE("slopes up to " + std::to_string(limit) + (m.slopes16 ? ", coefficients in 16 bits" : ""));
        EXPECT_EQ(m.slopes16, limit != 32767);
        for (int n = 0; n < 2000; ++n) {
            alignas(16) int16_t r[8], g[8], b[8], s[8], got[8];
            for (int i = 0; i < 8; ++i) {
                r[i] = static_cast<int16_t>(pick(0, 255));
                g[i] = static_cast<int16_t>(pick(0, 255));
                b[i] = static_cast<int16_t>(pick(0, 255));
                s[i] = static_cast<int16_t>(n < 8 ? 191 : pick(0, 191));
            }
            for (int row = 0; row < 3; ++row) {
#if defined(__SSE2__)
                using Q = ppl_bayer::lanes<8>;
                auto load = [](const int16_t *p) { return _mm_load_si128(reinterpret_cast<const __m128i *>(p)); };
                _mm_store_si128(reinterpret_cast<__m128i *>(got),
                                ppl_bayer::matrix_row<Q, false, 5>(load(r), load(g), load(b), load(s), m, row));
#endif
                for (int i = 0; i < 8; ++i) {
                    int64_t v = m.add[row];
                    for (int c = 0; c < 3; ++c) {
                        const int16_t x = c == 0 ? r[i] : c == 1 ? g[i] : b[i];
                        v += int64_t{x} * (m.base[3 * row + c] + ((int64_t{s[i]} * m.slope[3 * row + c] + 16) >> 5));
                    }
                    const int64_t want = std::clamp<int64_t>(v >> 6, -32768, 32767);
                    const int32_t one = ppl_bayer::matrix_row<ppl_bayer::lanes<1>, false, 5>(r[i], g[i], b[i], s[i], m, row);
                    ASSERT_EQ(one, want);
#if defined(__SSE2__)
                    ASSERT_EQ(got[i], want) << "row " << row << " lane " << i;
#endif
                }
            }
        }
    }
}

} // namespace
