// Statistics getters over the fields a Bayer frame leaves behind.
#include <gtest/gtest.h>

#include "core_fixture.h"

namespace {

using StatsTest = orvtest::CoreTest;

TEST_F(StatsTest, GridShape)
{
    int32_t columns = 0, rows = 0;
    EXPECT_EQ(ppl_n_sub_windows(ctx, &columns, &rows), 48);
    EXPECT_EQ(columns, 8);
    EXPECT_EQ(rows, 6);
    // The means for the area outside the grid follow directly after the 48 cells of three values
    // each, so the two arrays must stay adjacent.
    EXPECT_EQ(ppl_rgb_means_outside_all_sub_windows(ctx), ppl_rgb_means_sub_windows(ctx) + 48 * 3);
}

// At the default quality 3 the weighted getters compute nothing and return the whole-frame array
// itself, so the pointers are equal.
TEST_F(StatsTest, FastQualityAnswersWithTheWholeFrame)
{
    ASSERT_EQ(ppl_quality(ctx), 3);
    uint32_t *whole = ppl_rgb_means_whole_frame(ctx);
    EXPECT_EQ(ppl_rgb_means_whole_frame_4pts(ctx), whole);
    EXPECT_EQ(ppl_rgb_means_whole_frame_central4(ctx), whole);
    EXPECT_EQ(ppl_rgb_means_whole_frame_central8(ctx), whole);
    EXPECT_EQ(ppl_rgb_means_whole_frame_central16(ctx), whole);
}

TEST_F(StatsTest, CentreWeightedMeans)
{
    ppl_set_quality(ctx, 0);
    for (int cell = 0; cell < 48; ++cell)
        for (int c = 0; c < 3; ++c)
            ctx->sub_window_rgb[cell][c] = 256;
    // One less than the cell values, so the share of this term shows in the results.
    for (int c = 0; c < 3; ++c)
        ctx->all_sub_windows_rgb[c] = 255;
    uint32_t *m16 = ppl_rgb_means_whole_frame_central16(ctx);
    EXPECT_EQ(m16, ctx->rgb_means_central16);
    // The weights add up to the divisor: 15 * 4 centre cells + 48 + 20 = 128, and 3 * 4 + 48 + 20
    // = 80 for central4. Here 32720 / 128 rounds down to 255.
    EXPECT_EQ(m16[0], (15u * 1024 + 48 * 255 + 20 * 256) / 128);
    EXPECT_EQ(ppl_rgb_means_whole_frame_central4(ctx)[1], (3u * 1024 + 48 * 255 + 20 * 256) / 80);

    // The four centre cells are 19, 20, 27 and 28.
    ctx->sub_window_rgb[19][2] = 1000;
    // Cells are numbered row by row, eight to a row, so 28 is row 3, column 4. Only the third
    // component changes, and component 0 has to stay 256.
    ctx->sub_window_rgb[28][2] = 3000;
    uint32_t *four = ppl_rgb_means_whole_frame_4pts(ctx);
    EXPECT_EQ(four, ctx->rgb_means_4pts);
    EXPECT_EQ(four[2], (1000u + 3000 + 256 + 256) >> 2);
    EXPECT_EQ(four[0], 256u);
}

TEST_F(StatsTest, PlainGetters)
{
    ctx->n_qAE_2x2 = 7;
    ctx->n_qual_2x2 = 9;
    ctx->n_frame = 12;
    ctx->g_histogram[5] = 3;
    EXPECT_EQ(ppl_n_qAE_2x2_whole_frame(ctx), 7u);
    EXPECT_EQ(ppl_n_qual_2x2_whole_frame(ctx), 9u);
    EXPECT_EQ(ppl_n_frame(ctx), 12);
    EXPECT_EQ(ppl_g_histogram(ctx)[5], 3u);
    // The array getters return pointers into the context, not copies, so the values change with
    // it.
    EXPECT_EQ(ppl_qAE_rgb_means_whole_frame(ctx), ctx->qAE_rgb);
    EXPECT_EQ(ppl_qual_rgb_means_whole_frame(ctx), ctx->qual_rgb);
    EXPECT_EQ(ppl_r_histogram(ctx), ctx->r_histogram);
    EXPECT_EQ(ppl_b_histogram(ctx), ctx->b_histogram);
    EXPECT_EQ(ppl_rgb_means_all_sub_windows(ctx), ctx->all_sub_windows_rgb);
}

} // namespace
