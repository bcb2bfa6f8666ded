// The whole-frame model's quality 1 against worked numbers: the RGB matrix,
// the pictures quality 0 gives without enhancement, and the statistics
// lattice with a lead of one block.
#include <gtest/gtest.h>

#include <numeric>

#include "bayer_oracle.h"
#include "bayer_oracle_support.h"

namespace {

using bayer_oracle::Controls;
using bayer_oracle::Packed;
using bayer_oracle::RgbForm;
using bayer_oracle::step::Rgb;
using namespace oracle_support;

// Fixed-point set in which 64 stands for 1.0, with offset 32 rounding the later shift by 6. The
// first two base rows sum to 64 and keep grey as it is; the third sums to 65, so blue comes out
// slightly high on grey. RgbMatrixTable's numbers depend on each of these values.
Controls default_rgb_set()
{
    Controls c = identity_controls();
    const int16_t base[9] = {44, 22, -2, 6, 58, 0, 7, 16, 42};
    const int16_t slope[9] = {155, -96, -58, -81, 127, -46, -75, -136, 213};
    std::copy(base, base + 9, c.rgb.base);
    std::copy(slope, slope + 9, c.rgb.slope);
    c.rgb.offset = 32;
    c.bound = 12;
    return c;
}

struct RgbRow {
    Rgb in, want;
};

TEST(OracleQuality1, RgbMatrixTable)
{
    // Grey 128 gives blue (65 * 128 + 32) >> 6 = 130; white gives 259 there, clamped to 255. {60,
    // 60, 64} also agrees with the base matrix alone. For {200, 100, 50} the base alone would give
    // {170, 109, 80}, so that row pins the slope's contribution as well as the clamping at 255 and
    // 0.
    const RgbRow table[] = {
        {{0, 0, 0}, {0, 0, 0}},         {{128, 128, 128}, {128, 128, 130}}, {{255, 255, 255}, {255, 255, 255}},
        {{60, 60, 64}, {60, 60, 64}},   {{255, 0, 0}, {255, 0, 0}},         {{200, 100, 50}, {255, 77, 0}},
    };
    const Controls c = default_rgb_set();
    for (const RgbRow &t : table)
        EXPECT_EQ(bayer_oracle::step::rgb_matrix(t.in.r, t.in.g, t.in.b, c), t.want) << t.in.r << "," << t.in.g << ","
                                                                                     << t.in.b;
}

TEST(OracleQuality1, RgbMatrixEdges)
{
    Controls identity = identity_controls();
    // A 64 diagonal with offset 32 returns its input exactly: (64 * v + 32) >> 6 = v.
    identity.rgb.base[0] = identity.rgb.base[4] = identity.rgb.base[8] = 64;
    identity.rgb.offset = 32;
    for (const Rgb v : {Rgb{0, 0, 0}, Rgb{200, 100, 50}, Rgb{1, 254, 77}})
        EXPECT_EQ(bayer_oracle::step::rgb_matrix(v.r, v.g, v.b, identity), v) << "the identity set";

    // A bound of 0 counts as 1.
    Controls c = default_rgb_set();
    c.bound = 0;
    Controls one = default_rgb_set();
    one.bound = 1;
    EXPECT_EQ(bayer_oracle::step::rgb_matrix(200, 100, 50, c), bayer_oracle::step::rgb_matrix(200, 100, 50, one));

    // A negative row gives 0; a 3.0 diagonal keeps white white where 16-bit
    // sums would wrap.
    Controls strong = identity_controls();
    // Red becomes -64 * 255 + 32, below zero, and clamps to 0. Green and blue reach 192 * 255 =
    // 48960, past the 16-bit maximum of 32767, and must clamp to 255 after the shift.
    strong.rgb.base[0] = -64;
    strong.rgb.base[4] = strong.rgb.base[8] = 192;
    strong.rgb.offset = 32;
    EXPECT_EQ(bayer_oracle::step::rgb_matrix(255, 255, 255, strong), (Rgb{0, 255, 255}));
}

TEST(OracleQuality1, PicturesAreQualityZerosWithoutEnhancement)
{
    constexpr int W = 32, H = 12;
    const auto raw = random_frame(W, H, 3);
    Controls c = identity_controls();
    // The luma row sums to 55 and both chroma rows to 0, so grey input carries no chroma.
    const int16_t base[9] = {16, 33, 6, -9, -19, 28, 28, -24, -4};
    std::copy(base, base + 9, c.base);
    c.offset = 32;
    c.bound = 12;
    c.factor = 64;
    // The lowest bound lets weak edges through too, so quality 0 has plenty to enhance in the
    // check after the loops.
    c.edge_low = 0;
    // Copied after the other settings, so the two sets differ in the factor alone.
    Controls off = c;
    off.factor = 3; // f = 0
    for (const Mirrors m : all_mirrors)
        for (int d : {0, 1}) {
            EXPECT_EQ(bayer_oracle::i420(raw, W, H, c, 1, d, m.h, m.v).planes,
                      bayer_oracle::i420(raw, W, H, off, 0, d, m.h, m.v).planes)
                << m << " " << d;
            EXPECT_EQ(bayer_oracle::packed_yuv(raw, W, H, c, 1, Packed::YUYV, d, m.h, m.v).planes,
                      bayer_oracle::packed_yuv(raw, W, H, off, 0, Packed::YUYV, d, m.h, m.v).planes)
                << m << " " << d;
        }
    // Guards the comparisons above: if enhancement changed nothing on this frame, they would hold
    // even for a quality 1 that did enhance.
    EXPECT_NE(bayer_oracle::i420(raw, W, H, c, 1, 0, false, false).planes,
              bayer_oracle::i420(raw, W, H, c, 0, 0, false, false).planes)
        << "quality 0 enhances these edges";
}

TEST(OracleQuality1, IdentityRgbSetWritesTheInterpolatedColours)
{
    constexpr int W = 16, H = 12;
    const auto raw = random_frame(W, H, 9);
    Controls c = identity_controls();
    c.rgb.base[0] = c.rgb.base[4] = c.rgb.base[8] = 64;
    c.rgb.offset = 32;
    // Computed once, since neither decimation nor mirroring enters the interpolation; write_rgb
    // applies both to these colours below.
    const auto colours = bayer_oracle::step::interpolate(raw, W, H, c);
    for (const Mirrors m : all_mirrors)
        for (int d : {-1, 0, 1}) {
            const auto pic = bayer_oracle::rgb(raw, W, H, c, 1, d, m.h, m.v, RgbForm::RGB24);
            EXPECT_EQ(pic.planes, bayer_oracle::step::write_rgb(colours, d, m.h, m.v, RgbForm::RGB24)) << m << " " << d;
        }
}

// One worked case: the frame and block size going in, the group count expected in both n_qual and
// n_qAE, and the expected scale.
struct Lattice {
    int quality, width, height, block;
    uint32_t sampled_groups;
    int32_t scale;
};

class OracleLatticeByQuality : public testing::TestWithParam<Lattice> {};

TEST_P(OracleLatticeByQuality, SamplesTheExpectedGroups)
{
    const Lattice l = GetParam();
    const std::vector<uint8_t> raw(static_cast<size_t>(l.width) * l.height, 128);
    const auto st = bayer_oracle::sums(raw, l.width, l.height, identity_controls(), l.quality, l.block);
    EXPECT_EQ(st.n_qual, l.sampled_groups) << "a uniform frame passes every qual test";
    EXPECT_EQ(st.n_qAE, l.sampled_groups);
    EXPECT_EQ(st.scale, l.scale);
    // Every histogram entry in bin 128.
    const uint32_t weight = static_cast<uint32_t>(l.block / 2), blocks = l.sampled_groups / weight;
    EXPECT_EQ(st.hist[0][128], blocks * weight);
    // Green counts double, two samples to a group.
    EXPECT_EQ(st.hist[1][128], 2 * blocks * weight);
    EXPECT_EQ(st.hist[2][128], blocks * weight);
    // The total over all bins equals bin 128 alone, so no green entry landed elsewhere.
    EXPECT_EQ(std::accumulate(std::begin(st.hist[1]), std::end(st.hist[1]), 0u), 2 * blocks * weight);
}

// For qualities 0 and 1 the scale equals width * height / 16 * 1024 / groups, rounded down: 19200
// * 1024 / 18564 = 1059. The quality 2 rows fit a numerator of 120 pairs (60 at height 240) times
// the same blocks and groups: 18720 * 1024 / 18564 = 1032.
INSTANTIATE_TEST_SUITE_P(Worked, OracleLatticeByQuality,
                         testing::Values(
                             // 119 odd pairs x 39 blocks (1 .. 77) of 4 groups.
                             Lattice{1, 640, 480, 8, 119 * 39 * 4, 1059},
                             // 119 x 19 blocks of 8 groups: 18088.
                             Lattice{1, 640, 480, 16, 18088, 1086},
                             Lattice{1, 320, 240, 8, 59 * 19 * 4, 1096},
                             Lattice{1, 320, 240, 16, 59 * 9 * 8, 1157},
                             Lattice{0, 640, 480, 8, 119 * 38 * 4, 1086},
                             // Quality 2: one pair ahead, walked blocks to n - 2.
                             Lattice{2, 640, 480, 8, 119 * 39 * 4, 1032},
                             Lattice{2, 640, 480, 16, 119 * 19 * 8, 1032},
                             Lattice{2, 320, 240, 8, 59 * 19 * 4, 1041}));

TEST(OracleQuality1, InputBlocksOneAndTwoLandInTheWalkedBlocksCell)
{
    // 128 x 36: cells of 2 blocks and 3 pairs. Input pair 3 holds 40 in
    // blocks 1 and 2; the walked pair 1, block 1 is cell 0.
    constexpr int W = 128, H = 36;
    std::vector<uint8_t> raw(W * H, 0);
    for (int y = 6; y < 8; ++y)
        for (int x = 8; x < 24; ++x)
            raw[y * W + x] = 40;
    const auto q1 = bayer_oracle::sums(raw, W, H, identity_controls(), 1, 8);
    EXPECT_EQ(q1.sub_window[0][0], 4u * 40) << "two groups of each block";
    // Twice the first sum, 320 against 160, for the two green samples of each group.
    EXPECT_EQ(q1.sub_window[0][1], 8u * 40);
    const auto q0 = bayer_oracle::sums(raw, W, H, identity_controls(), 0, 8);
    // Block 3 is dark, which leaves the two groups from block 2: 80.
    EXPECT_EQ(q0.sub_window[0][0], 2u * 40) << "quality 0 samples blocks 2 and 3";
    // Cell 0 is checked above; a lead applied to the cell index as well would show up as a sum in
    // one of the others.
    for (int cell = 1; cell < 49; ++cell) {
        EXPECT_EQ(q1.sub_window[cell][0], 0u) << cell;
        EXPECT_EQ(q0.sub_window[cell][0], 0u) << cell;
    }
}

} // namespace
