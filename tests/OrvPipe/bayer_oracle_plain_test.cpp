// The whole-frame model's qualities 2 and 12 against worked frames: the plain
// demosaic and its mirrored borders, the enhanced mosaic as grey, and their
// statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "bayer_oracle.h"
#include "bayer_edge_cases.h"
#include "bayer_oracle_support.h"

namespace {

using bayer_oracle::Controls;
using bayer_oracle::Output;
using bayer_oracle::Packed;
using bayer_oracle::step::Rgb;
using namespace oracle_support;

// Both sizes are even, so the last column holds Gb and R sites and the last line Gr and R sites.
// The border tests rely on this.
constexpr int W = 16, H = 12;

// Runs quality 2 with the controls of identity_controls. A frame of another size must pass its own
// w and h.
bayer_oracle::step::RgbPlanes plain(const std::vector<uint8_t> &raw, int w = W, int h = H)
{
    return bayer_oracle::step::demosaic(raw, w, h, identity_controls(), 2, Output::I420);
}

// Returns an int so that sums of samples do not wrap. The stride is fixed at W and nothing is
// mirrored or range-checked, so callers stay inside the frame or fold the coordinates first, as
// padded does.
int S(const std::vector<uint8_t> &raw, int x, int y)
{
    return raw[static_cast<size_t>(y) * W + x];
}

// The chroma rows sum to 12 and -8. The slopes and the bound are non-zero as well, which gives the
// quality 2 comparison in SlopeAndBoundHaveNoEffect something to react to.
Controls studio_set()
{
    Controls c = identity_controls();
    // Chroma rows that do not sum to zero, so chroma follows the grey level.
    const int16_t base[9] = {16, 33, 6, -9, -19, 40, 28, -24, -12};
    const int16_t slope[9] = {30, -20, 5, 7, 9, -11, 13, 3, -8};
    std::copy(base, base + 9, c.base);
    std::copy(slope, slope + 9, c.slope);
    c.offset = 32;
    c.bound = 12;
    return c;
}

TEST(OraclePlain, UniformMosaicIsUniformEverywhere)
{
    // A mean that rounds up returns equal inputs unchanged, (255 + 255 + 1) >> 1 = 255, provided
    // the sum is wider than 8 bits. The borders are compared too, since mirrored samples have the
    // same value.
    for (int v : {0, 1, 128, 255}) {
        const auto p = plain(std::vector<uint8_t>(W * H, static_cast<uint8_t>(v)));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                ASSERT_EQ(pixel(p, x, y), (Rgb{v, v, v})) << v << " at " << x << "," << y;
    }
}

TEST(OraclePlain, SingleSamplesSpreadByRoundedUpMeans)
{
    // A direct neighbour averages the sample with a zero, and a diagonal one averages that result
    // with zero again, rounding up each time: 255 gives 128 then 64, and 101 gives 51 then 26. A 1
    // stays 1 at both, where one mean of four rounded to nearest would give 0.
    struct Case {
        int x, y, v;        // the one non-zero sample
        int side, diagonal; // its colour at the four direct and four diagonal neighbours
    };
    // B at (6, 4), R at (7, 5).
    const Case table[] = {{6, 4, 1, 1, 1}, {6, 4, 255, 128, 64}, {7, 5, 1, 1, 1}, {7, 5, 255, 128, 64},
                          {7, 5, 100, 50, 25}, {7, 5, 101, 51, 26}};
    for (const Case &t : table) {
        std::vector<uint8_t> raw(W * H, 0);
        raw[t.y * W + t.x] = static_cast<uint8_t>(t.v);
        const auto p = plain(raw);
        // The line alone tells the colours apart because the table holds only B and R sites, and B
        // sites lie on even lines.
        const bool blue = t.y % 2 == 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int dx = std::abs(x - t.x), dy = std::abs(y - t.y);
                // Meaningful only inside the 3 x 3 square around the sample; the next line
                // discards it elsewhere.
                const int near = dx + dy == 1 ? t.side : t.diagonal;
                const int want = dx == 0 && dy == 0 ? t.v : dx <= 1 && dy <= 1 ? near : 0;
                const Rgb got = pixel(p, x, y);
                EXPECT_EQ(blue ? got.b : got.r, want) << t.v << " at " << x << "," << y;
                // Quality 2 does not correct one colour by another, so a lone B or R sample leaves
                // the other two channels at zero.
                EXPECT_EQ(got.g, 0) << x << "," << y;
                EXPECT_EQ(blue ? got.r : got.b, 0) << x << "," << y;
            }
    }
}

// The mirror does not repeat the edge sample: column -1 reads column 1. At the top-left corner all
// four diagonal neighbours are therefore the R at (1, 1), and green is the mean of two equal
// pairs.
TEST(OraclePlain, BordersMirrorTheSamplesBeforeAnyMean)
{
    const auto raw = random_frame(W, H, 31);
    const auto p = plain(raw);
    auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
    // Top-left B site.
    EXPECT_EQ(pixel(p, 0, 0), (Rgb{S(raw, 1, 1), avg(S(raw, 1, 0), S(raw, 0, 1)), S(raw, 0, 0)}));
    // The B on the right would be in column 16, which mirrors to 14, so both inputs are one sample
    // and the mean returns it.
    for (int y = 0; y < H; y += 2)
        EXPECT_EQ(pixel(p, W - 1, y).b, S(raw, W - 2, y)) << "the last Gb of line " << y;
    // The line below would be 12 and mirrors to 10, the B line above.
    for (int x = 0; x < W; x += 2)
        EXPECT_EQ(pixel(p, x, H - 1).b, S(raw, x, H - 2)) << "Gr " << x << " of the last line";
    // Line 0: R at a Gb site is the R below it.
    for (int x = 1; x < W; x += 2)
        EXPECT_EQ(pixel(p, x, 0).r, S(raw, x, 1)) << x;
    // avg(0, 1) = 1 and avg(254, 255) = 255 at the Gb site (3, 2).
    for (const auto &[a, b, want] : {std::tuple{0, 1, 1}, std::tuple{254, 255, 255}}) {
        // The two B samples lie left and right of the site. Means that truncate would give 0 and
        // 254.
        std::vector<uint8_t> f(W * H, 0);
        f[2 * W + 2] = static_cast<uint8_t>(a);
        f[2 * W + 4] = static_cast<uint8_t>(b);
        EXPECT_EQ(pixel(plain(f), 3, 2).b, want) << a << "," << b;
    }
}

TEST(OraclePlain, DiagonalsAverageTheVerticalMeans)
{
    // R at the B site (6, 4) from R samples 1 at (5, 3) and 3 at (5, 5):
    // avg(avg(1, 3), avg(0, 0)) = 1, where horizontal means first give 2.
    std::vector<uint8_t> raw(W * H, 0);
    // The vertical means are exact here, 2 and then 1. Horizontal ones round up at each step: 1
    // with 0 gives 1, 3 with 0 gives 2, and those two give 2.
    raw[3 * W + 5] = 1;
    raw[5 * W + 5] = 3;
    EXPECT_EQ(pixel(plain(raw), 6, 4).r, 1);
    // Likewise B at the R site (7, 5) from (6, 4) and (6, 6).
    std::vector<uint8_t> blue(W * H, 0);
    blue[4 * W + 6] = 1;
    blue[6 * W + 6] = 3;
    EXPECT_EQ(pixel(plain(blue), 7, 5).b, 1);
}

// The frame padded by `px` columns and `py` lines a side (even amounts, less
// than the frame's size), mirrored about the edge columns and lines.
std::vector<uint8_t> padded(const std::vector<uint8_t> &raw, int px, int py)
{
    // Folds once, so for 16 columns -1 becomes 1 and 16 becomes 14; a larger padding would need a
    // second fold. Parity is kept, so each padded sample has the colour its site needs.
    auto m = [](int v, int n) { return v < 0 ? -v : v > n - 1 ? 2 * (n - 1) - v : v; };
    return frame(W + 2 * px, H + 2 * py, [&](int x, int y) { return S(raw, m(x - px, W), m(y - py, H)); });
}

TEST(OraclePlain, PaddedFrameGivesTheSameInterior)
{
    // Even padding keeps (x + px, y + py) on the same site colour as (x, y). The frame's borders
    // become interior pixels of the larger one, so a match shows that the model's border rule
    // equals this mirroring.
    constexpr int px = 4, py = 2, pw = W + 2 * px, ph = H + 2 * py;
    // A non-zero factor brings the enhancement of quality 12, which reads neighbours, into the
    // comparison.
    Controls c = identity_controls();
    c.factor = 64;
    c.edge_low = 20;
    const auto raw = random_frame(W, H, 77);
    const auto big = padded(raw, px, py);
    for (int q : {2, 12}) {
        const auto a = bayer_oracle::step::demosaic(raw, W, H, c, q, Output::Rgb);
        const auto b = bayer_oracle::step::demosaic(big, pw, ph, c, q, Output::Rgb);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                ASSERT_EQ(pixel(a, x, y), pixel(b, x + px, y + py)) << q << " at " << x << "," << y;
    }
}

TEST(OracleQuality12, FlatAndPatternedMosaics)
{
    const Controls c = studio_set();
    const auto flat = bayer_oracle::i420(std::vector<uint8_t>(W * H, 90), W, H, c, 12, 0, false, false).planes;
    EXPECT_TRUE(std::all_of(flat.begin(), flat.begin() + W * H, [&](uint8_t v) { return v == flat[0]; }));
    EXPECT_TRUE(std::all_of(flat.begin() + W * H, flat.begin() + W * H * 5 / 4,
                            [&](uint8_t v) { return v == flat[W * H]; }));
    // B and R sites 40, G sites 200: a luma checkerboard.
    const auto pattern = frame(W, H, [](int x, int y) { return (x + y) % 2 ? 200 : 40; });
    // Each luma is compared with the first pixel of its parity, y[0] for B and R sites and y[1]
    // for green, right up to the borders.
    const auto y = bayer_oracle::i420(pattern, W, H, c, 12, 0, false, false).planes;
    for (int r = 0; r < H; ++r)
        for (int x = 0; x < W; ++x)
            EXPECT_EQ(y[r * W + x], y[(r + x) % 2]) << x << "," << r;
    // Without this a constant picture would pass the loop above.
    EXPECT_NE(y[0], y[1]);
}

TEST(OracleQuality12, EdgeOfTheMosaic)
{
    for (const bayertest::MosaicEdgeCase &t : bayertest::mosaic_edge_cases(H)) {
        Controls c = identity_controls();
        c.factor = t.factor;
        c.edge_low = t.low;
        const auto p = bayer_oracle::step::demosaic(frame(W, H, t.value), W, H, c, 12, Output::Rgb);
        // Quality 12 puts one enhanced sample into all three channels, hence a single expected
        // value.
        EXPECT_EQ(pixel(p, t.x, t.y), (Rgb{t.want, t.want, t.want})) << t.what;
    }
    // The four corners never change.
    Controls strong = identity_controls();
    strong.factor = 256;
    strong.edge_low = 0;
    const auto raw = random_frame(W, H, 12);
    const auto p = bayer_oracle::step::demosaic(raw, W, H, strong, 12, Output::Rgb);
    for (const auto &[x, y] : {std::pair{0, 0}, std::pair{W - 1, 0}, std::pair{0, H - 1}, std::pair{W - 1, H - 1}})
        EXPECT_EQ(pixel(p, x, y).r, S(raw, x, y)) << x << "," << y;
}

// Quality 12 pixels have equal channels, and a grey takes its result from the base and offset
// alone.
TEST(OracleQuality12, SlopeAndBoundHaveNoEffect)
{
    const auto raw = random_frame(W, H, 40);
    Controls c = studio_set();
    c.rgb.base[0] = 70;
    c.rgb.base[4] = 60;
    c.rgb.base[8] = 50;
    c.rgb.offset = 32;
    Controls other = c;
    for (int k = 0; k < 9; ++k) {
        other.slope[k] = static_cast<int16_t>(100 - 23 * k);
        other.rgb.slope[k] = static_cast<int16_t>(-60 + 17 * k);
    }
    other.bound = 0;
    EXPECT_EQ(bayer_oracle::i420(raw, W, H, c, 12, 0, false, false).planes,
              bayer_oracle::i420(raw, W, H, other, 12, 0, false, false).planes);
    EXPECT_EQ(bayer_oracle::rgb(raw, W, H, c, 12, -1, true, false).planes,
              bayer_oracle::rgb(raw, W, H, other, 12, -1, true, false).planes);
    // Shows that the two sets of controls differ enough to matter; otherwise the equalities above
    // would prove nothing.
    EXPECT_NE(bayer_oracle::i420(raw, W, H, c, 2, 0, false, false).planes,
              bayer_oracle::i420(raw, W, H, other, 2, 0, false, false).planes)
        << "quality 2 does use them";
}

TEST(OracleQuality12, ChromaSites)
{
    // Changing the Gr samples alone: I420 chroma (B sites) and packed YUV at
    // decimation 1 keep their chroma; packed YUV at decimation 0 takes odd
    // rows' chroma from Gr sites.
    Controls c = studio_set();
    // With the enhancement active, a changed Gr sample could alter nearby B sites, whose chroma
    // has to stay fixed here.
    c.factor = 0;
    const auto raw = random_frame(W, H, 50);
    auto gr = raw;
    // 255 - v never equals v, so each Gr sample really changes.
    for (int y = 1; y < H; y += 2)
        for (int x = 0; x < W; x += 2)
            gr[y * W + x] = static_cast<uint8_t>(255 - gr[y * W + x]);
    const auto a = bayer_oracle::i420(raw, W, H, c, 12, 0, false, false).planes;
    const auto b = bayer_oracle::i420(gr, W, H, c, 12, 0, false, false).planes;
    EXPECT_NE(std::vector(a.begin(), a.begin() + W * H), std::vector(b.begin(), b.begin() + W * H));
    EXPECT_EQ(std::vector(a.begin() + W * H, a.end()), std::vector(b.begin() + W * H, b.end()));
    // Collects U and V of each pixel pair in one UYVY line. The width is in output pixels, so a
    // decimated picture passes W / 2.
    auto chroma = [](const std::vector<uint8_t> &uyvy, int row, int width) {
        std::vector<uint8_t> out;
        for (int k = 0; k < width / 2; ++k) {
            out.push_back(uyvy[(row * width + 2 * k) * 2]);
            out.push_back(uyvy[(row * width + 2 * k) * 2 + 2]);
        }
        return out;
    };
    const auto pa = bayer_oracle::packed_yuv(raw, W, H, c, 12, Packed::UYVY, 0, false, false).planes;
    const auto pb = bayer_oracle::packed_yuv(gr, W, H, c, 12, Packed::UYVY, 0, false, false).planes;
    // Even rows must match and odd rows must differ. The difference can show only because the
    // chroma rows of studio_set do not sum to zero.
    for (int y = 0; y < H; ++y)
        EXPECT_EQ(chroma(pa, y, W) == chroma(pb, y, W), y % 2 == 0) << "row " << y;
    const auto da = bayer_oracle::packed_yuv(raw, W, H, c, 12, Packed::UYVY, 1, false, false).planes;
    const auto db = bayer_oracle::packed_yuv(gr, W, H, c, 12, Packed::UYVY, 1, false, false).planes;
    for (int y = 0; y < H / 2; ++y)
        EXPECT_EQ(chroma(da, y, W / 2), chroma(db, y, W / 2)) << "row " << y;
}

TEST(OracleQuality12, StatisticsAreQuality2sCellSumsAlone)
{
    constexpr int w = 128, h = 36;
    const auto raw = random_frame(w, h, 61);
    Controls c = identity_controls();
    c.gamma[10] = 200;
    c.black[1] = 4;
    for (int block : {8, 16}) {
        const auto q2 = bayer_oracle::sums(raw, w, h, c, 2, block);
        const auto q12 = bayer_oracle::sums(raw, w, h, c, 12, block);
        EXPECT_EQ(0, std::memcmp(q2.sub_window, q12.sub_window, sizeof q2.sub_window)) << block;
        // A non-zero count for quality 2 gives the zeros expected of quality 12 their meaning.
        EXPECT_NE(q2.n_qual, 0u);
        EXPECT_EQ(q12.n_qual, 0u);
        EXPECT_EQ(q12.n_qAE, 0u);
        EXPECT_EQ(q12.qual[1] + q12.qAE[1], 0u);
        for (const auto &hist : q12.hist)
            EXPECT_TRUE(std::all_of(std::begin(hist), std::end(hist), [](uint32_t v) { return v == 0; }));
        EXPECT_EQ(q12.scale, 1024);
    }
}

TEST(OracleQuality2, SamplesOnePairAndOneBlockAheadUpToTheLastBlock)
{
    // 128 x 36, 8-pixel blocks: cells of 2 blocks and 3 pairs. Input pair 2,
    // blocks 1 and 2 land in the cell of walked pair 1, block 1.
    std::vector<uint8_t> near(128 * 36, 0);
    for (int y = 4; y < 6; ++y)
        for (int x = 8; x < 24; ++x)
            near[y * 128 + x] = 40;
    const auto q2 = bayer_oracle::sums(near, 128, 36, identity_controls(), 2, 8);
    EXPECT_EQ(q2.sub_window[0][0], 4u * 40) << "two groups of each block";
    EXPECT_EQ(q2.sub_window[0][1], 8u * 40);
    EXPECT_EQ(bayer_oracle::sums(near, 128, 36, identity_controls(), 1, 8).sub_window[0][0], 0u)
        << "quality 1 samples two pairs ahead";
    // 144 x 36, 16-pixel blocks (n = 9): walked block 7 samples blocks 7 and
    // 8, the last; quality 1 stops at walked block 5.
    std::vector<uint8_t> last(144 * 36, 0);
    // Columns 128 to 143 are block 8, the last of nine. The rest of the frame is zero, so a
    // non-zero sum can come only from this block.
    for (int y = 4; y < 8; ++y)
        for (int x = 128; x < 144; ++x)
            last[y * 144 + x] = 20;
    const auto wide = bayer_oracle::sums(last, 144, 36, identity_controls(), 2, 16);
    EXPECT_EQ(wide.sub_window[7][0], 4u * 20);
    // Goes through all 49 cells, so a sample of the last block cannot go unnoticed in a cell other
    // than 7.
    for (int cell = 0; cell < 49; ++cell)
        EXPECT_EQ(bayer_oracle::sums(last, 144, 36, identity_controls(), 1, 16).sub_window[cell][0], 0u) << cell;
}

} // namespace
