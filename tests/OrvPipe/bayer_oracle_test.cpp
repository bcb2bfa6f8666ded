// The whole-frame model against the worked numbers of the statistics lattice
// and the demosaic, before the library is held against it.
#include <gtest/gtest.h>

#include <numeric>

#include "bayer_oracle.h"

namespace {

using bayer_oracle::Controls;

Controls identity_controls()
{
    Controls c;
    for (int i = 0; i < 256; ++i)
        c.gamma[i] = static_cast<uint8_t>(i);
    return c;
}

uint32_t total(const uint32_t (&h)[256])
{
    return std::accumulate(std::begin(h), std::end(h), 0u);
}

struct Lattice {
    int width, height, block;
    uint32_t sampled_groups; // groups the qAE count takes with the default range
    int32_t scale;
};

class OracleLattice : public testing::TestWithParam<Lattice> {};

TEST_P(OracleLattice, SamplesTheExpectedGroups)
{
    const Lattice l = GetParam();
    std::vector<uint8_t> raw(static_cast<size_t>(l.width) * l.height, 90);
    const auto st = bayer_oracle::quality0_sums(raw, l.width, l.height, identity_controls(), l.block);
    EXPECT_EQ(st.n_qAE, l.sampled_groups);
    EXPECT_EQ(st.n_qual, l.sampled_groups) << "a grey frame passes every test";
    EXPECT_EQ(st.scale, l.scale);
    const uint32_t weight = static_cast<uint32_t>(l.block / 2);
    EXPECT_EQ(total(st.hist[0]), l.sampled_groups);
    EXPECT_EQ(total(st.hist[1]), 2 * l.sampled_groups);
    EXPECT_EQ(st.hist[2][90], l.sampled_groups) << "every weight " << weight << " in the grey bin";
}

INSTANTIATE_TEST_SUITE_P(Worked, OracleLattice,
                         testing::Values(
                             // 119 odd pairs x 38 blocks x 4 groups; the MMX scale of 640 x 480.
                             Lattice{640, 480, 8, 119 * 38 * 4, 1086},
                             // 119 pairs x 18 blocks x 8 groups on 16-pixel blocks.
                             Lattice{640, 480, 16, 119 * 18 * 8, 1147},
                             Lattice{320, 240, 8, 59 * 18 * 4, 1157},
                             Lattice{320, 240, 16, 59 * 8 * 8, 1301}));

TEST(OracleLattice, PairsAndBlocksBeyondTheGridGoToTheOutsideCell)
{
    const Controls c = identity_controls();
    {
        // 500 lines: cells of 41 pairs, a grid of 246 pairs; pair 247 is outside.
        std::vector<uint8_t> raw(128 * 500, 40);
        const auto st = bayer_oracle::quality0_sums(raw, 128, 500, c, 8);
        // Blocks 1 .. 12 odd (6 blocks) of pair 247, 4 groups, R 40 each.
        EXPECT_EQ(st.sub_window[48][0], 6u * 4 * 40);
    }
    {
        // 720 wide on 16-pixel blocks: cells of 5 blocks, grid of 40; block 41
        // of every sampled pair is outside.
        std::vector<uint8_t> raw(720 * 24, 40);
        const auto st = bayer_oracle::quality0_sums(raw, 720, 24, c, 16);
        const uint32_t pairs = 5; // 1, 3, 5, 7, 9 (middle pairs 1 .. 9)
        EXPECT_EQ(st.sub_window[48][0], pairs * 8 * 40);
    }
}

TEST(OracleDemosaic, FlatFramesGiveFlatPictures)
{
    Controls c = identity_controls();
    c.base[0] = c.base[1] = c.base[2] = 21; // Y = 63 / 64 of the grey level, no chroma
    for (int v : {80, 81}) {
        std::vector<uint8_t> raw(128 * 12, static_cast<uint8_t>(v));
        const auto pic = bayer_oracle::quality0_i420(raw, 128, 12, c, 0, false, false);
        EXPECT_EQ(pic.corrected, raw);
        // Even v: R = G = B = v everywhere. Odd v: the B and R sites take G =
        // v - 1 and the G sites R = B = v + 1, so luma alternates.
        const int even = 16 + (63 * v + 0) / 64;
        if (v % 2 == 0) {
            for (size_t i = 0; i < 128 * 12; ++i)
                ASSERT_EQ(pic.planes[i], even) << i;
        } else {
            EXPECT_NE(pic.planes[0], pic.planes[1]);
        }
        for (size_t i = 128 * 12; i < pic.planes.size(); ++i)
            ASSERT_EQ(pic.planes[i], 128);
    }
}

} // namespace
