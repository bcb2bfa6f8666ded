// Bayer qualities 2 (the plain demosaic) and 12 (the mosaic enhanced, as
// grey): the engine's colour stage on hand-made mosaics at every lane width
// (the worked means, borders and edge values, through an identity RGB
// matrix), then whole frames on every output and set: flat and patterned
// mosaics, where the chroma comes from, what the slopes change, the widest
// lines, the statistics and their pinned means, the borders of a padded
// frame, the decimations refused and the conditioning's exact offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "bayer/bayer_engine.h"
#include "bayer_edge_cases.h"
#include "bayer_fixture.h"
#include "bayer_outputs.h"

namespace {

using bayertest::Controls;
using bayertest::Out;

// ---- the colour stage on hand-made mosaics -----------------------------------------------------

constexpr int32_t kW = 32, kH = 8; // the whole mosaic fits the window's mosaic ring

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &) const = default;
};

std::ostream &operator<<(std::ostream &o, const Rgb &v)
{
    return o << "(" << v.r << ", " << v.g << ", " << v.b << ")";
}

struct Planes {
    std::vector<Rgb> px;
    Rgb at(int x, int y) const { return px[static_cast<size_t>(y) * kW + x]; }
};

// A matrix that hands R, G and B on unchanged: (64 c + 32) >> 6 = c.
ppl_bayer::matrix_words identity_rgb()
{
    ppl_bayer::matrix_words m{};
    for (int k = 0; k < 9; ++k)
        m.base[k] = k % 4 == 0 ? 64 : 0;
    m.offset = 32;
    m.add[0] = m.add[1] = m.add[2] = 32;
    m.shift = 5;
    m.bound = 255;
    ppl_bayer::narrow_rows(m);
    return m;
}

// The colour stage of `quality` over a kW x kH mosaic, line by line as the
// walker runs it (the mosaic lines in the window with their padding filled),
// on lanes L; the colours read back from the RGB form's three lines.
template <class L>
Planes stage(const std::vector<uint8_t> &mosaic, int32_t quality, const ppl_bayer::edge_words &edge)
{
    using namespace ppl_bayer;
    std::vector<uint8_t> window(kWindowBytes, 0x5A);
    uint8_t *win = window.data();
    for (int32_t y = 0; y < kH; ++y) {
        std::memcpy(window_line(win, RING_MOSAIC, y), &mosaic[static_cast<size_t>(y) * kW], kW);
        fill_columns(window_line(win, RING_MOSAIC, y), kW, kLineBorders.columns);
    }
    const matrix_words m = identity_rgb();
    Planes out;
    for (int32_t y = 0; y < kH; ++y) {
        other_demosaic<L, rgb_direct_sink<L, 3>>(win, ppl_bayer_policy_of(quality), y, kH, kW, m, edge);
        const uint8_t *r = window_line(win, RING_LUMA, y), *g = window_cb_every(win, y), *b = window_cr_every(win, y);
        for (int32_t x = 0; x < kW; ++x)
            out.px.push_back({r[x], g[x], b[x]});
    }
    return out;
}

// The stage at the three lane widths, which must agree.
Planes stage_all(const std::vector<uint8_t> &mosaic, int32_t quality,
                 const ppl_bayer::edge_words &edge = {100, 1530, 8})
{
    const Planes one = stage<ppl_bayer::lanes<1>>(mosaic, quality, edge);
    EXPECT_TRUE(one.px == stage<ppl_bayer::lanes<8>>(mosaic, quality, edge).px) << "8-pixel lanes";
    EXPECT_TRUE(one.px == stage<ppl_bayer::lanes<16>>(mosaic, quality, edge).px) << "16-pixel lanes";
    return one;
}

std::vector<uint8_t> mosaic_of(const std::function<int(int x, int y)> &value)
{
    std::vector<uint8_t> m(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            m[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(value(x, y));
    return m;
}

int avg(int a, int b)
{
    return (a + b + 1) >> 1;
}

TEST(PlainDemosaic, UniformMosaicIsUniformBordersIncluded)
{
    for (int v : {0, 1, 128, 255}) {
        const Planes p = stage_all(mosaic_of([v](int, int) { return v; }), 2);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                ASSERT_EQ(p.at(x, y), (Rgb{v, v, v})) << v << " at " << x << "," << y;
    }
}

TEST(PlainDemosaic, ASingleSampleSpreadsToItsNeighboursRoundedUp)
{
    struct Case {
        int x, y, v;        // the one sample that is not 0: a B site (even line) or an R site
        int side, diagonal; // its colour at the four direct and the four diagonal neighbours
    };
    const Case table[] = {{6, 4, 1, 1, 1}, {6, 4, 255, 128, 64}, {7, 5, 1, 1, 1}, {7, 5, 255, 128, 64}};
    for (const Case &t : table) {
        SCOPED_TRACE(std::to_string(t.v) + " at " + std::to_string(t.x) + "," + std::to_string(t.y));
        const Planes p = stage_all(mosaic_of([&](int x, int y) { return x == t.x && y == t.y ? t.v : 0; }), 2);
        const bool blue = t.y % 2 == 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const int dx = std::abs(x - t.x), dy = std::abs(y - t.y);
                const int want = dx == 0 && dy == 0 ? t.v : dx + dy == 1 ? t.side : dx == 1 && dy == 1 ? t.diagonal : 0;
                const Rgb got = p.at(x, y);
                const Rgb expected = blue ? Rgb{0, 0, want} : Rgb{want, 0, 0};
                ASSERT_EQ(expected, got) << x << "," << y;
            }
    }
}

TEST(PlainDemosaic, BordersMirrorTheSamplesBeforeAnyMean)
{
    const std::vector<uint8_t> raw = bayertest::random_frame(kW, kH, 31);
    auto S = [&](int x, int y) { return static_cast<int>(raw[static_cast<size_t>(y) * kW + x]); };
    const Planes p = stage_all(raw, 2);
    EXPECT_EQ(p.at(0, 0), (Rgb{S(1, 1), avg(S(1, 0), S(0, 1)), S(0, 0)})) << "the top-left pixel";
    for (int y = 0; y < kH; y += 2)
        EXPECT_EQ(p.at(kW - 1, y).b, S(kW - 2, y)) << "the last pixel of B-G line " << y;
    for (int x = 0; x < kW; x += 2)
        EXPECT_EQ(p.at(x, kH - 1).b, S(x, kH - 2)) << "the Gr site " << x << " of the last line";
    for (int x = 1; x < kW; x += 2)
        EXPECT_EQ(p.at(x, 0).r, S(x, 1)) << "R at the Gb site " << x << " of line 0";
    // avg(0, 1) = 1 and avg(254, 255) = 255: B at the Gb site (3, 2).
    for (const auto &[a, b, want] : {std::tuple{0, 1, 1}, std::tuple{254, 255, 255}}) {
        const auto pair = [&](int x, int y) { return y == 2 && x == 2 ? a : y == 2 && x == 4 ? b : 0; };
        const Planes q = stage_all(mosaic_of(pair), 2);
        EXPECT_EQ(q.at(3, 2).b, want) << a << "," << b;
    }
    // R at the B site (6, 4) from R 1 at (5, 3) and 3 at (5, 5): the mean
    // of the vertical means, avg(avg(1, 3), avg(0, 0)) = 1 (horizontal
    // means first would give 2).
    const auto two_reds = [](int x, int y) { return x == 5 && y == 3 ? 1 : x == 5 && y == 5 ? 3 : 0; };
    const Planes d = stage_all(mosaic_of(two_reds), 2);
    EXPECT_EQ(d.at(6, 4).r, 1);
}

TEST(MosaicAsGrey, EdgeValuesOfTheMosaic)
{
    for (const bayertest::MosaicEdgeCase &t : bayertest::mosaic_edge_cases(kH)) {
        const Planes p = stage_all(mosaic_of(t.value), 12, {t.low, 1530, t.factor >> 2});
        EXPECT_EQ(p.at(t.x, t.y), (Rgb{t.want, t.want, t.want})) << t.what;
    }
}

TEST(MosaicAsGrey, FlatStaysFlatAndTheCornersNeverChange)
{
    const Planes flat = stage_all(mosaic_of([](int, int) { return 90; }), 12, {0, 1530, 64});
    for (const Rgb &v : flat.px)
        ASSERT_EQ(v, (Rgb{90, 90, 90}));
    const std::vector<uint8_t> raw = bayertest::random_frame(kW, kH, 12);
    const Planes p = stage_all(raw, 12, {0, 1530, 64});
    for (const auto &[x, y] : {std::pair{0, 0}, std::pair{kW - 1, 0}, std::pair{0, kH - 1}, std::pair{kW - 1, kH - 1}})
        EXPECT_EQ(p.at(x, y).r, raw[static_cast<size_t>(y) * kW + x]) << x << "," << y;
}

// Grey pixels through the RGB form: each row (v (b0 + b1 + b2) + add) >> 6,
// exact, then 0 .. 255, whether the row's base words fold into one (small
// words) or not (sums past 16 bits), at every lane width.
TEST(MosaicAsGrey, RowsAreExactWithFoldedAndWholeWords)
{
    std::mt19937 rng(5);
    auto pick = [&rng](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    std::vector<uint8_t> v(kW + 2 * ppl_bayer::kPad);
    for (int32_t limit : {40, 3000, 32767})
        for (int n = 0; n < 40; ++n) {
            ppl_bayer::matrix_words m = identity_rgb();
            for (int k = 0; k < 9; ++k) {
                m.base[k] = static_cast<int16_t>(pick(-limit, limit));
                m.slope[k] = static_cast<int16_t>(pick(-3000, 3000)); // no effect on grey
            }
            m.add[0] = m.add[1] = m.add[2] = m.offset = pick(-2000, 2000);
            ppl_bayer::narrow_rows(m);
            ppl_bayer::matrix_words folded;
            SCOPED_TRACE("base words up to " + std::to_string(limit) +
                         (ppl_bayer::fold_grey(m, folded) ? ", folded" : ", whole"));
            for (int32_t x = 0; x < kW; ++x)
                v[ppl_bayer::kPad + x] = static_cast<uint8_t>(x < 4 ? 255 * (x & 1) : pick(0, 255));
            std::vector<uint8_t> lines[3];
            auto run = [&]<class L>() {
                std::vector<uint8_t> out(3 * (kW + 2 * ppl_bayer::kPad));
                uint8_t *r = out.data() + ppl_bayer::kPad, *g = r + kW + 2 * ppl_bayer::kPad;
                uint8_t *b = g + kW + 2 * ppl_bayer::kPad;
                ppl_bayer::grey_row<L, ppl_bayer::FORM_RGB>(r, g, b, v.data() + ppl_bayer::kPad, kW, m, true);
                return out;
            };
            const std::vector<uint8_t> one = run.template operator()<ppl_bayer::lanes<1>>();
            EXPECT_EQ(one, run.template operator()<ppl_bayer::lanes<8>>());
            EXPECT_EQ(one, run.template operator()<ppl_bayer::lanes<16>>());
            for (int row = 0; row < 3; ++row)
                for (int32_t x = 0; x < kW; ++x) {
                    const int64_t sum = int64_t{m.base[3 * row]} + m.base[3 * row + 1] + m.base[3 * row + 2];
                    const int64_t want = std::clamp<int64_t>((v[ppl_bayer::kPad + x] * sum + m.add[row]) >> 6, 0, 255);
                    ASSERT_EQ(one[row * (kW + 2 * ppl_bayer::kPad) + ppl_bayer::kPad + x], want)
                        << "row " << row << " pixel " << x;
                }
        }
}

// A row of the matrix is one-product (16-bit) when its sums fit at each
// measure: words drawn so that some rows fit only because the three
// coefficients share one measure; every path against the exact sum clamped
// to 16 bits, for both shifts, at every measure up to the bound.
TEST(MatrixRows, ExactWhereverTheWordsAreFoundToFit)
{
    std::mt19937 rng(17);
    auto pick = [&rng](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    int narrow_rows = 0, wide_rows = 0;
    for (int32_t shift : {5, 8})
        for (int n = 0; n < 200; ++n) {
            ppl_bayer::matrix_words m{};
            for (int k = 0; k < 9; ++k) {
                m.base[k] = static_cast<int16_t>(pick(-60, 130));
                m.slope[k] = static_cast<int16_t>(pick(-400, 400));
            }
            m.shift = shift;
            m.add[0] = pick(-500, 500);
            m.add[1] = m.add[2] = shift == 5 ? m.add[0] : 32;
            m.bound = pick(0, 40);
            ppl_bayer::narrow_rows(m);
            for (int row = 0; row < 3; ++row)
                (m.narrow[row] ? narrow_rows : wide_rows) += 1;
            const ppl_bayer::matrix_lanes<ppl_bayer::lanes<8>> kl(m);
            for (int i = 0; i < 64; ++i) {
                alignas(16) int16_t r[8], g[8], b[8], sm[8], got[8];
                for (int j = 0; j < 8; ++j) {
                    r[j] = static_cast<int16_t>(i < 8 ? 255 * (j & 1) : pick(0, 255));
                    g[j] = static_cast<int16_t>(i < 8 ? 255 * ((j >> 1) & 1) : pick(0, 255));
                    b[j] = static_cast<int16_t>(i < 8 ? 255 * ((j >> 2) & 1) : pick(0, 255));
                    sm[j] = static_cast<int16_t>(i < 8 ? i * m.bound / 7 : pick(0, m.bound));
                }
                auto load = [](const int16_t *p) { return _mm_load_si128(reinterpret_cast<const __m128i *>(p)); };
                for (int row = 0; row < 3; ++row) {
                    using Q = ppl_bayer::lanes<8>;
                    const __m128i v = shift == 5 ? ppl_bayer::matrix_row<Q, false, 5>(load(r), load(g), load(b),
                                                                                      load(sm), m, row, &kl)
                                                 : ppl_bayer::matrix_row<Q, false, 8>(load(r), load(g), load(b),
                                                                                      load(sm), m, row, &kl);
                    _mm_store_si128(reinterpret_cast<__m128i *>(got), v);
                    for (int j = 0; j < 8; ++j) {
                        int64_t sum = m.add[row];
                        const int16_t ch[3] = {r[j], g[j], b[j]};
                        for (int c = 0; c < 3; ++c) {
                            const int64_t q = (int64_t{sm[j]} * m.slope[3 * row + c] + (1 << (shift - 1))) >> shift;
                            sum += int64_t{ch[c]} * (m.base[3 * row + c] + q);
                        }
                        ASSERT_EQ(got[j], std::clamp<int64_t>(sum >> 6, -32768, 32767))
                            << "shift " << shift << " row " << row << " narrow " << m.narrow[row];
                    }
                }
            }
        }
    EXPECT_GT(narrow_rows, 100);
    EXPECT_GT(wide_rows, 100);
}

// The plain demosaic's matrix with each coefficient's base folded into its
// rounding, (s slope + round + base 256) >> 8, is taken only where that sum
// fits 16 bits at every measure: words on either side of the limit (the
// first folds at 32767, the second would reach 32768 and must not), each
// against the one-pixel set's exact arithmetic on both line parities and in
// both YCbCr forms; and random words near the limit, some folding, some not
// (some not even on the one-product path).
TEST(PlainDemosaic, FoldedCoefficientsExactUpToTheLimit)
{
    std::mt19937 rng(23);
    auto pick = [&rng](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    constexpr int32_t kLine = kW + 2 * ppl_bayer::kPad;
    std::vector<uint8_t> mosaic(3 * kLine);
    struct Case {
        int16_t base, slope;
        int32_t bound;
        bool folds;
    };
    std::vector<Case> cases = {{127, 127, 1, true}, {127, 128, 1, false}, {126, 6, 40, true}, {127, 4, 40, false}};
    for (int n = 0; n < 24; ++n)
        cases.push_back({static_cast<int16_t>(pick(100, 127)), static_cast<int16_t>(pick(-60, 60)), pick(1, 40), false});
    int folded = 0, whole = 0;
    for (const Case &t : cases) {
        ppl_bayer::matrix_words m{};
        m.base[0] = t.base;
        m.slope[0] = t.slope;
        for (int k = 1; k < 9; ++k) {
            m.base[k] = static_cast<int16_t>(k < 3 ? 0 : pick(-20, 20));
            m.slope[k] = static_cast<int16_t>(k < 3 ? 0 : pick(-40, 40));
        }
        m.shift = 8;
        m.add[0] = m.offset = 0;
        m.bound = t.bound;
        ppl_bayer::narrow_rows(m);
        const bool folds = ppl_bayer::folds(m);
        if (&t - cases.data() < 4) {
            ASSERT_TRUE(m.narrow[0] && m.narrow[1] && m.narrow[2]) << t.base << " " << t.slope;
            EXPECT_EQ(folds, t.folds) << t.base << " " << t.slope << " " << t.bound;
        }
        (folds ? folded : whole) += 1;
        SCOPED_TRACE(::testing::Message() << "base " << t.base << " slope " << t.slope << " bound " << t.bound);
        for (uint8_t &v : mosaic)
            v = static_cast<uint8_t>(pick(0, 7) == 0 ? 0 : pick(0, 1) ? 255 : pick(0, 255));
        const uint8_t *const rows[3] = {mosaic.data() + ppl_bayer::kPad, mosaic.data() + kLine + ppl_bayer::kPad,
                                        mosaic.data() + 2 * kLine + ppl_bayer::kPad};
        for (bool odd : {false, true})
            for (bool studio : {false, true}) {
                auto run = [&]<class L>() {
                    std::vector<uint8_t> out(3 * kLine);
                    uint8_t *y = out.data() + ppl_bayer::kPad, *cb = y + kLine, *cr = cb + kLine;
                    if (studio)
                        ppl_bayer::plain_row<L, ppl_bayer::FORM_STUDIO_EVEN>(y, cb, cr, rows, kW, odd, m, true);
                    else
                        ppl_bayer::plain_row<L, ppl_bayer::FORM_FULL_EVERY>(y, cb, cr, rows, kW, odd, m, true);
                    return out;
                };
                const std::vector<uint8_t> one = run.template operator()<ppl_bayer::lanes<1>>();
                EXPECT_EQ(one, run.template operator()<ppl_bayer::lanes<8>>()) << "odd " << odd << " studio " << studio;
                EXPECT_EQ(one, run.template operator()<ppl_bayer::lanes<16>>()) << "odd " << odd << " studio " << studio;
            }
    }
    EXPECT_GT(folded, 4);
    EXPECT_GT(whole, 4);
}

// ---- whole frames ------------------------------------------------------------------------------

constexpr ppl_output_kind kOutputs[] = {PPL_OUT_I420, PPL_OUT_UYVY, PPL_OUT_YUYV, PPL_OUT_RGB24};

const char *name_of(ppl_output_kind o)
{
    return o == PPL_OUT_I420 ? "I420" : o == PPL_OUT_UYVY ? "UYVY" : o == PPL_OUT_YUYV ? "YUYV" : "RGB24";
}

void configure(ppl_context *ctx, int32_t w, int32_t h, int32_t quality, int32_t decimation = 0)
{
    ASSERT_TRUE(ppl_new_frame_size(ctx, w, h));
    ASSERT_TRUE(ppl_set_quality(ctx, quality));
    ASSERT_TRUE(ppl_set_decimation(ctx, decimation, 0, 0));
}

bayer_oracle::Picture model_picture(ppl_output_kind o, const std::vector<uint8_t> &raw, int32_t w, int32_t h,
                                    const bayer_oracle::Controls &c, int32_t quality, int32_t decimation, bool hm,
                                    bool vm)
{
    switch (o) {
    case PPL_OUT_I420: return bayer_oracle::i420(raw, w, h, c, quality, decimation, hm, vm);
    case PPL_OUT_RGB24: return bayer_oracle::rgb(raw, w, h, c, quality, decimation, hm, vm);
    default:
        return bayer_oracle::packed_yuv(raw, w, h, c, quality,
                                        o == PPL_OUT_UYVY ? bayer_oracle::Packed::UYVY : bayer_oracle::Packed::YUYV,
                                        decimation, hm, vm);
    }
}

// Luma and chroma bytes of a picture: I420 planes, or the packed bytes by
// position (UYVY: U Y V Y; YUYV: Y U Y V). RGB24 has none.
struct Split {
    std::vector<uint8_t> luma, chroma;
};
Split split(ppl_output_kind o, const std::vector<uint8_t> &pic, size_t luma_bytes)
{
    Split s;
    if (o == PPL_OUT_I420) {
        s.luma.assign(pic.begin(), pic.begin() + static_cast<long>(luma_bytes));
        s.chroma.assign(pic.begin() + static_cast<long>(luma_bytes), pic.end());
        return s;
    }
    for (size_t i = 0; i < pic.size(); ++i)
        ((i % 2 == 1) == (o == PPL_OUT_UYVY) ? s.luma : s.chroma).push_back(pic[i]);
    return s;
}

bool all_equal(const std::vector<uint8_t> &v)
{
    return std::all_of(v.begin(), v.end(), [&](uint8_t b) { return b == v.front(); });
}

// Quality 12 on a flat mosaic, whatever the edge settings: one luma value
// and one chroma value on every output (one colour on RGB24), on each set.
TEST(Quality12, AFlatMosaicGivesAFlatPicture)
{
    constexpr int32_t W = 144, H = 14;
    const std::vector<uint8_t> raw(W * H, 90);
    for (ppl_output_kind o : kOutputs)
        for (int set : {0, 1, 2}) {
            SCOPED_TRACE(std::string(name_of(o)) + " " + bayertest::set_name(set));
            bayertest::Context ctx;
            configure(ctx, W, H, 12);
            ASSERT_TRUE(ppl_set_nf88_edge_enhance_factor(ctx, 256));
            ASSERT_TRUE(ppl_set_edge_threshold(ctx, 0));
            ASSERT_TRUE(ppl_set_rgb_gain(ctx, 300, 300, 300));
            int32_t m[18];
            ASSERT_TRUE(ppl_sensor_matrix(ctx, m));
            m[9] += 300; // slopes that are not 0
            ASSERT_TRUE(ppl_copy_sensor_matrix(ctx, m));
            const Out out = bayertest::run_output(ctx, o, set, raw);
            ASSERT_TRUE(out.result);
            if (o == PPL_OUT_RGB24) {
                for (size_t i = 3; i < out.picture.size(); ++i)
                    ASSERT_EQ(out.picture[i], out.picture[i % 3]) << i;
                continue;
            }
            const Split s = split(o, out.picture, W * H);
            EXPECT_TRUE(all_equal(s.luma));
            // One Cb and one Cr: the planes' halves, or the packed bytes in turn.
            const size_t half = s.chroma.size() / 2;
            for (size_t i = 0; i < s.chroma.size(); ++i)
                ASSERT_EQ(s.chroma[i], o == PPL_OUT_I420 ? s.chroma[i < half ? 0 : half] : s.chroma[i % 2]) << i;
        }
}

// B and R sites 40, G sites 200: a luma checkerboard that follows the sensor
// pattern, on each output and set.
TEST(Quality12, AColourPatternGivesALumaCheckerboard)
{
    constexpr int32_t W = 128, H = 12;
    std::vector<uint8_t> raw(W * H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            raw[static_cast<size_t>(y) * W + x] = (x + y) % 2 ? 200 : 40;
    for (ppl_output_kind o : {PPL_OUT_I420, PPL_OUT_UYVY})
        for (int set : {0, 1, 2}) {
            SCOPED_TRACE(std::string(name_of(o)) + " " + bayertest::set_name(set));
            bayertest::Context ctx;
            configure(ctx, W, H, 12);
            const Out out = bayertest::run_output(ctx, o, set, raw);
            ASSERT_TRUE(out.result);
            const std::vector<uint8_t> luma = split(o, out.picture, W * H).luma;
            ASSERT_NE(luma[0], luma[1]);
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x)
                    ASSERT_EQ(luma[static_cast<size_t>(y) * W + x], luma[(x + y) % 2]) << x << "," << y;
        }
}

// Where quality 12's chroma comes from: with every Gr sample changed, I420
// (the B sites of the B-G lines) and packed YUV at 2:1 (the even lines) keep
// their chroma, while packed YUV at 1:1 takes each line's even pixels, so
// the odd lines' chroma comes from the Gr sites. No edge step (factor 0), so
// that a Gr sample reaches only its own pixel.
TEST(Quality12, ChromaComesFromTheBSitesButOnPackedLines)
{
    constexpr int32_t W = 128, H = 12;
    const std::vector<uint8_t> raw = bayertest::random_frame(W, H, 50);
    std::vector<uint8_t> gr = raw;
    for (int32_t y = 1; y < H; y += 2)
        for (int32_t x = 0; x < W; x += 2)
            gr[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(255 - gr[static_cast<size_t>(y) * W + x]);
    for (int set : {0, 1, 2})
        for (const auto &[o, d] : {std::pair{PPL_OUT_I420, 0}, std::pair{PPL_OUT_I420, 1}, std::pair{PPL_OUT_UYVY, 0},
                                   std::pair{PPL_OUT_UYVY, 1}, std::pair{PPL_OUT_YUYV, 0}}) {
            SCOPED_TRACE(std::string(name_of(o)) + " decimation " + std::to_string(d) + " " + bayertest::set_name(set));
            bayertest::Context ctx;
            configure(ctx, W, H, 12, d);
            ASSERT_TRUE(ppl_set_nf88_edge_enhance_factor(ctx, 0));
            const Out a = bayertest::run_output(ctx, o, set, raw), b = bayertest::run_output(ctx, o, set, gr);
            const int32_t ow = d == 0 ? W : W / 2, oh = d == 0 ? H : H / 2;
            const size_t luma_bytes = static_cast<size_t>(ow) * oh;
            const Split sa = split(o, a.picture, luma_bytes), sb = split(o, b.picture, luma_bytes);
            if (d == 0) {
                EXPECT_NE(sa.luma, sb.luma);
            }
            if (o == PPL_OUT_I420 || d == 1) {
                EXPECT_EQ(sa.chroma, sb.chroma);
                continue;
            }
            // A line's chroma: ow bytes of the packed line.
            for (int32_t y = 0; y < oh; ++y) {
                const auto line = [&](const Split &s) {
                    return std::vector<uint8_t>(s.chroma.begin() + y * ow, s.chroma.begin() + (y + 1) * ow);
                };
                EXPECT_EQ(line(sa) == line(sb), y % 2 == 0) << "line " << y;
            }
        }
}

// With R = G = B the chroma measure is 0: quality 12 takes the base words
// alone, so other slopes and another bound change nothing; quality 2 does
// use them.
TEST(Quality12, SlopesAndBoundHaveNoEffect)
{
    constexpr int32_t W = 128, H = 12;
    const std::vector<uint8_t> raw = bayertest::random_frame(W, H, 40);
    for (ppl_output_kind o : {PPL_OUT_I420, PPL_OUT_RGB24})
        for (int32_t quality : {12, 2}) {
            std::vector<uint8_t> pictures[2];
            for (int k = 0; k < 2; ++k) {
                bayertest::Context ctx;
                configure(ctx, W, H, quality);
                int32_t m[18];
                ASSERT_TRUE(ppl_sensor_matrix(ctx, m));
                if (k == 1) {
                    for (int i = 0; i < 9; ++i)
                        m[9 + i] += i % 4 == 0 ? 200 : -60; // the second matrix sets the slopes
                    ASSERT_TRUE(ppl_copy_sensor_matrix(ctx, m));
                    ASSERT_TRUE(ppl_set_sensor_matrix_index_upper_bound(ctx, 3));
                }
                for (int set : {0, 1, 2}) {
                    const Out out = bayertest::run_output(ctx, o, set, raw);
                    ASSERT_TRUE(out.result);
                    if (set == 0)
                        pictures[k] = out.picture;
                    EXPECT_EQ(out.picture, pictures[k]) << bayertest::set_name(set);
                }
            }
            EXPECT_EQ(pictures[0] == pictures[1], quality == 12) << name_of(o) << " quality " << quality;
        }
}

// Lines of 1280 samples, wider than a 4 KB ring holds five of: every output,
// both qualities, each set against the model, with the corrected source.
// One whole frame of 1280 x 1024 in the default build.
TEST(WideLines, EqualTheModelOnEveryOutputAndSet)
{
    struct Case {
        ppl_output_kind output;
        int32_t quality, width, height, decimation;
    };
    std::vector<Case> cases;
    for (int32_t quality : {12, 2})
        for (ppl_output_kind o : kOutputs)
            cases.push_back({o, quality, 1280, 12, o == PPL_OUT_RGB24 ? -1 : 0});
    cases.push_back({PPL_OUT_UYVY, 12, 1280, 12, 1});
    if (!bayertest::sanitized_build())
        cases.push_back({PPL_OUT_I420, 12, 1280, 1024, 0});
    uint32_t seed = 700;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(name_of(c.output)) + " quality " + std::to_string(c.quality) + " " +
                     std::to_string(c.width) + "x" + std::to_string(c.height) + " decimation " +
                     std::to_string(c.decimation));
        bayertest::Context ctx;
        configure(ctx, c.width, c.height, c.quality, c.decimation);
        bayertest::apply(ctx, Controls::Random, ++seed);
        const bool hm = seed % 2 != 0;
        ASSERT_TRUE(ppl_set_h_mirror(ctx, hm));
        const std::vector<uint8_t> raw = bayertest::random_frame(c.width, c.height, seed);
        const bayer_oracle::Picture want = model_picture(c.output, raw, c.width, c.height,
                                                         bayertest::model_controls(ctx), c.quality, c.decimation, hm,
                                                         false);
        for (int set : {0, 1, 2}) {
            const Out out = bayertest::run_output(ctx, c.output, set, raw);
            ASSERT_TRUE(out.result) << bayertest::set_name(set);
            EXPECT_TRUE(out.canaries) << bayertest::set_name(set);
            EXPECT_TRUE(out.picture == want.planes) << bayertest::set_name(set);
            EXPECT_TRUE(out.corrected == want.corrected) << bayertest::set_name(set);
        }
    }
}

// ---- statistics --------------------------------------------------------------------------------

// Quality 12 gathers quality 2's cell sums and nothing else: the same cells
// on the same frame (with quality 2's scale entry set to quality 12's, so
// that the means agree as the sums do), no qual or qAE counts, sums or
// histograms.
TEST(Quality12Statistics, AreQuality2sCellSumsAlone)
{
    constexpr int32_t W = 160, H = 36;
    const std::vector<uint8_t> raw = bayertest::random_frame(W, H, 61);
    for (ppl_output_kind o : {PPL_OUT_I420, PPL_OUT_UYVY, PPL_OUT_RGB24})
        for (int set : {0, 1, 2}) {
            SCOPED_TRACE(std::string(name_of(o)) + " " + bayertest::set_name(set));
            bayertest::Context ctx;
            configure(ctx, W, H, 2);
            ASSERT_TRUE(ppl_set_optical_black_b_gb_gr_r(ctx, 3, 4, 5, 6));
            ctx->mmx.stats_scale[5] = ctx->mmx.stats_scale[7];
            ctx->sse2.stats_scale[5] = ctx->sse2.stats_scale[7];
            const Out q2 = bayertest::run_output(ctx, o, set, raw);
            ASSERT_TRUE(ppl_set_quality(ctx, 12));
            const Out q12 = bayertest::run_output(ctx, o, set, raw);
            ASSERT_NE(q2.stats.n_qual, 0u);
            EXPECT_EQ(0, std::memcmp(q2.stats.sub_window, q12.stats.sub_window, sizeof q2.stats.sub_window));
            EXPECT_EQ(q12.stats.n_qual, 0u);
            EXPECT_EQ(q12.stats.n_qAE, 0u);
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(q12.stats.qual[c], 0u);
                EXPECT_EQ(q12.stats.qAE[c], 0u);
                EXPECT_TRUE(std::all_of(std::begin(q12.stats.hist[c]), std::end(q12.stats.hist[c]),
                                        [](uint32_t v) { return v == 0; }));
            }
            EXPECT_EQ(q12.stats.scale, 1024);
        }
}

// A uniform 100 frame of 640 x 480 (an identity curve): quality 2 samples
// pairs 2 .. 238 (the odd walked pairs 1 .. 237, one pair ahead) and of each
// the blocks the set's lattice gives: the 8-byte set 39 samples of two
// 8-pixel blocks (2 groups each), the 16-byte set 19 of two 16-pixel blocks
// (4 groups each). The means run low by the columns no sample reaches, with
// the scale entries as they stand: quality 2's N / ((H - 4) W / 4) = 1032
// (in 1/256) and quality 12's 1024. So R's whole-frame mean, in 1/256, is
// (119 x 39 x 4 x 100 x 1032 >> 8) x 256 / 76800 = 24945 (97.4, not 100) on
// the 8-byte set and (119 x 19 x 8 x 100 x 1032 >> 8) / 300 = 24306 on the
// 16-byte one; quality 12's 24752 and 24117; G has twice the samples over
// twice the count.
TEST(Quality2Statistics, FlatFrameMeansArePinned)
{
    constexpr int32_t W = 640, H = 480;
    const std::vector<uint8_t> raw(W * H, 100);
    struct Case {
        int32_t quality;
        int set;
        uint32_t groups, whole;
    };
    const Case table[] = {{2, 1, 119 * 39 * 4, 24945}, {2, 2, 119 * 19 * 8, 24306},
                          {12, 1, 119 * 39 * 4, 24752}, {12, 2, 119 * 19 * 8, 24117}};
    for (const Case &t : table)
        for (ppl_output_kind o : {PPL_OUT_I420, PPL_OUT_RGB24}) {
            SCOPED_TRACE(std::string(name_of(o)) + " quality " + std::to_string(t.quality) + " " +
                         bayertest::set_name(t.set));
            bayertest::Context ctx;
            configure(ctx, W, H, t.quality);
            uint8_t identity[256];
            for (int i = 0; i < 256; ++i)
                identity[i] = static_cast<uint8_t>(i);
            ASSERT_TRUE(ppl_copy_rgb_gamma_table(ctx, identity));
            const Out out = bayertest::run_output(ctx, o, t.set, raw);
            ASSERT_TRUE(out.result);
            EXPECT_EQ(out.stats.scale, t.quality == 2 ? 1032 : 1024);
            bayertest::expect_same_statistics(
                bayer_oracle::statistics(raw, W, H, bayertest::model_controls(ctx), t.quality, t.set == 2 ? 16 : 8),
                out.stats, "the model");
            if (t.quality == 2) {
                EXPECT_EQ(ctx->n_qual_2x2, (1032u * t.groups) >> 8) << "every group passes";
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(out.stats.qual[c], 100u * 256);
            }
            EXPECT_EQ(out.stats.whole_frame[0], t.whole);
            EXPECT_EQ(out.stats.whole_frame[2], t.whole);
            EXPECT_EQ(out.stats.whole_frame[1], t.whole);
        }
}

// The first sample of every odd pair takes its left neighbour block as its
// partner, from this frame: B - Gb = 0 in the first 48 columns and 40
// elsewhere, so a stale or missing partner would change the counts; and two
// frames that differ only in a partner block leave the next frame's
// statistics alike. On the 16-byte UYVY and RGB24 sets among the others.
TEST(Quality2Statistics, TheFirstSampleTakesThisFramesPartner)
{
    constexpr int32_t W = 128, H = 24;
    std::vector<uint8_t> raw(W * H, 100);
    for (int32_t y = 0; y < H; y += 2)
        for (int32_t x = 49; x < W; x += 2)
            raw[static_cast<size_t>(y) * W + x] = 60;
    const std::vector<uint8_t> second = bayertest::random_frame(W, H, 12);
    std::vector<uint8_t> first_a = bayertest::random_frame(W, H, 13), first_b = first_a;
    // Input pair 2 (walked pair 1), block 1 of the 8-byte set, the first
    // half of block 0 of the 16-byte one... both the partner blocks of the
    // first samples: columns 8 .. 31.
    for (int32_t y = 4; y < 6; ++y)
        for (int32_t x = 8; x < 32; ++x)
            first_b[static_cast<size_t>(y) * W + x] ^= 0x55;
    for (ppl_output_kind o : kOutputs)
        for (int set : {0, 1, 2}) {
            SCOPED_TRACE(std::string(name_of(o)) + " " + bayertest::set_name(set));
            bayertest::Context ctx;
            configure(ctx, W, H, 2);
            const Out out = bayertest::run_output(ctx, o, set, raw);
            EXPECT_NE(out.stats.n_qual, 0u);
            bayertest::expect_same_statistics(
                bayer_oracle::statistics(raw, W, H, bayertest::model_controls(ctx), 2, set == 2 ? 16 : 8), out.stats,
                "the model");
            const Out a1 = bayertest::run_output(ctx, o, set, first_a);
            const Out a2 = bayertest::run_output(ctx, o, set, second);
            const Out b1 = bayertest::run_output(ctx, o, set, first_b);
            const Out b2 = bayertest::run_output(ctx, o, set, second);
            EXPECT_NE(0, std::memcmp(a1.stats.sub_window, b1.stats.sub_window, sizeof a1.stats.sub_window))
                << "the changed blocks are sampled";
            bayertest::expect_same_statistics(a2.stats, b2.stats, "the frame after");
        }
}

// ---- borders, refusals, conditioning ------------------------------------------------------------

// The frame padded by the test's own index map, `px` columns each side
// mirrored about columns 0 and W - 1 and `py` lines above and below mirrored
// about lines 0 and H - 1, converts to the same picture inside: RGB24, UYVY
// and I420.
TEST(PlainBorders, APaddedFrameGivesTheSameInterior)
{
    constexpr int32_t W = 128, H = 12, px = 16, py = 2, PW = W + 2 * px, PH = H + 2 * py;
    const std::vector<uint8_t> raw = bayertest::random_frame(W, H, 77);
    auto mirror = [](int32_t v, int32_t n) { return v < 0 ? -v : v > n - 1 ? 2 * (n - 1) - v : v; };
    std::vector<uint8_t> big(static_cast<size_t>(PW) * PH);
    for (int32_t y = 0; y < PH; ++y)
        for (int32_t x = 0; x < PW; ++x)
            big[static_cast<size_t>(y) * PW + x] = raw[static_cast<size_t>(mirror(y - py, H)) * W + mirror(x - px, W)];
    for (int32_t quality : {2, 12})
        for (int set : {0, 1, 2}) {
            SCOPED_TRACE("quality " + std::to_string(quality) + " " + bayertest::set_name(set));
            bayertest::Context small, large;
            configure(small, W, H, quality);
            configure(large, PW, PH, quality);
            for (ppl_context *c : {static_cast<ppl_context *>(small), static_cast<ppl_context *>(large)}) {
                ASSERT_TRUE(ppl_set_nf88_edge_enhance_factor(c, 256));
                ASSERT_TRUE(ppl_set_edge_threshold(c, 0));
                ASSERT_TRUE(ppl_set_v_mirror(c, 1)); // RGB24 top-down
            }
            const Out a = bayertest::run_output(small, PPL_OUT_RGB24, set, raw);
            const Out b = bayertest::run_output(large, PPL_OUT_RGB24, set, big);
            ASSERT_TRUE(a.result && b.result);
            for (int32_t y = 0; y < H; ++y)
                ASSERT_TRUE(std::equal(a.picture.begin() + 3 * y * W, a.picture.begin() + 3 * (y + 1) * W,
                                       b.picture.begin() + 3 * ((y + py) * PW + px)))
                    << "line " << y;
            const Out ya = bayertest::run_output(small, PPL_OUT_UYVY, set, raw);
            const Out yb = bayertest::run_output(large, PPL_OUT_UYVY, set, big);
            for (int32_t y = 0; y < H; ++y)
                ASSERT_TRUE(std::equal(ya.picture.begin() + 2 * y * W, ya.picture.begin() + 2 * (y + 1) * W,
                                       yb.picture.begin() + 2 * ((y + py) * PW + px)))
                    << "UYVY line " << y;
            // I420 (v_mirror on: bottom-up planes, so the interior starts py
            // lines, py / 2 chroma lines, from the end): luma, then U and V.
            const Out ia = bayertest::run_output(small, PPL_OUT_I420, set, raw);
            const Out ib = bayertest::run_output(large, PPL_OUT_I420, set, big);
            struct Plane {
                size_t small_at, large_at;
                int32_t w, h, pw, ph, px, py;
            };
            const Plane planes[] = {
                {0, 0, W, H, PW, PH, px, py},
                {size_t{W} * H, size_t{PW} * PH, W / 2, H / 2, PW / 2, PH / 2, px / 2, py / 2},
                {size_t{W} * H * 5 / 4, size_t{PW} * PH * 5 / 4, W / 2, H / 2, PW / 2, PH / 2, px / 2, py / 2}};
            for (const Plane &q : planes)
                for (int32_t y = 0; y < q.h; ++y) {
                    // Memory row y of the small plane is picture line h - 1 - y.
                    const int32_t line = q.h - 1 - y, big_row = q.ph - 1 - (line + q.py);
                    ASSERT_TRUE(std::equal(ia.picture.begin() + static_cast<long>(q.small_at) + y * q.w,
                                           ia.picture.begin() + static_cast<long>(q.small_at) + (y + 1) * q.w,
                                           ib.picture.begin() + static_cast<long>(q.large_at) + big_row * q.pw + q.px))
                        << "I420 plane at " << q.small_at << " row " << y;
                }
        }
}

// RGB24 takes 1:2, 1:1 and 2:1, I420 and packed YUV 1:1 and 2:1; 1:4
// everywhere and 1:2 on the others are refused with nothing changed.
TEST(PlainQualities, RefusedDecimationsChangeNothing)
{
    constexpr int32_t W = 128, H = 16;
    const std::vector<uint8_t> raw = bayertest::random_frame(W, H, 9);
    for (int32_t quality : {2, 12})
        for (ppl_output_kind o : kOutputs)
            for (int32_t d : {-1, 0, 1, 2}) {
                SCOPED_TRACE(std::string(name_of(o)) + " quality " + std::to_string(quality) + " decimation " +
                             std::to_string(d));
                bayertest::Context ctx;
                configure(ctx, W, H, quality, d);
                const int32_t frames = ctx->n_frame;
                const Out out = bayertest::run_output(ctx, o, 2, raw);
                const bool taken = d == 0 || d == 1 || (d == -1 && o == PPL_OUT_RGB24);
                EXPECT_EQ(out.result, taken ? TRUE : FALSE);
                EXPECT_EQ(ctx->n_frame, frames + (taken ? 1 : 0));
                if (!taken) {
                    EXPECT_EQ(out.corrected, raw);
                    EXPECT_EQ(out.picture, std::vector<uint8_t>(out.picture.size(), 0xEE));
                }
            }
}

// Gain 2047 with an offset of 32767 takes t + d far past 16 bits: the sum is
// exact and clamped, so a bright sample stays 255 before the curve (a
// 16-bit sum would wrap it to 0), on every output and set.
TEST(PlainQualities, ALargeOffsetClampsInsteadOfWrapping)
{
    constexpr int32_t W = 128, H = 12;
    const std::vector<uint8_t> raw(W * H, 250);
    for (int32_t quality : {2, 12})
        for (ppl_output_kind o : kOutputs)
            for (int set : {0, 1, 2}) {
                SCOPED_TRACE(std::string(name_of(o)) + " quality " + std::to_string(quality) + " " +
                             bayertest::set_name(set));
                bayertest::Context ctx;
                configure(ctx, W, H, quality);
                ASSERT_TRUE(ppl_set_rgb_gain(ctx, 2047, 2047, 2047));
                ASSERT_TRUE(ppl_set_rgb_delta(ctx, 32767, 32767, 32767));
                const Out out = bayertest::run_output(ctx, o, set, raw);
                ASSERT_TRUE(out.result);
                for (size_t i = 0; i < raw.size(); ++i)
                    ASSERT_EQ(out.corrected[i], ctx->rgb_gamma_table[255]) << i;
            }
}

} // namespace
