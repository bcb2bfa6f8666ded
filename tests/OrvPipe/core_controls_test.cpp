// Image controls: defaults, limits, resets, and the vectors each one feeds.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core_fixture.h"

namespace {

using orvtest::CoreTest;
using ControlsTest = CoreTest;

// Every threshold control: default, largest value, what reaches both blocks.
struct ThresholdCase {
    const char *name;
    int32_t (*get)(ppl_context *);
    BOOLEAN (*set)(ppl_context *, int32_t);
    BOOLEAN (*reset)(ppl_context *);
    int32_t def, max;
    // The vector value the kernels see for a control value, read from a block.
    std::function<int32_t(ppl_context *, bool sse2)> seen;
};

template <typename F>
std::function<int32_t(ppl_context *, bool)> word_of(F field)
{
    return [field](ppl_context *c, bool sse2) {
        return sse2 ? static_cast<int16_t>(field(c->sse2).word(7)) : static_cast<int16_t>(field(c->mmx).word(3));
    };
}

TEST_F(ControlsTest, ThresholdTable)
{
    const ThresholdCase cases[] = {
        {"edge_threshold", ppl_edge_threshold, ppl_set_edge_threshold, ppl_reset_edge_threshold, 100, 1530,
         word_of([](auto &p) -> auto & { return p.edge_threshold; })},
        {"edge_threshold2", ppl_edge_threshold2, ppl_set_edge_threshold2, ppl_reset_edge_threshold2, 1530, 1530,
         word_of([](auto &p) -> auto & { return p.edge_threshold2; })},
        {"nf88_edge_enhance_factor", ppl_nf88_edge_enhance_factor, ppl_set_nf88_edge_enhance_factor,
         ppl_reset_nf88_edge_enhance_factor, 32, 256,
         [](ppl_context *c, bool sse2) {
             return int32_t(static_cast<int16_t>(sse2 ? c->sse2.edge_enhance_factor.word(5)
                                                      : c->mmx.edge_enhance_factor.word(1))) * 4;
         }},
        {"noise G", ppl_noise_filter_G_12T_threshold, ppl_set_noise_filter_G_12T_threshold,
         ppl_reset_noise_filter_G_12T_threshold, 60, 3060,
         word_of([](auto &p) -> auto & { return p.noise_filter_thresholds[0]; })},
        {"noise R", ppl_noise_filter_R_8T_threshold, ppl_set_noise_filter_R_8T_threshold,
         ppl_reset_noise_filter_R_8T_threshold, 40, 2040,
         word_of([](auto &p) -> auto & { return p.noise_filter_thresholds[1]; })},
        {"noise B", ppl_noise_filter_B_8T_threshold, ppl_set_noise_filter_B_8T_threshold,
         ppl_reset_noise_filter_B_8T_threshold, 40, 2040,
         word_of([](auto &p) -> auto & { return p.noise_filter_thresholds[2]; })},
        {"CFA_T0", ppl_CFA_T0_threshold, ppl_set_CFA_T0_threshold, ppl_reset_CFA_T0_threshold, 10, 255,
         [](ppl_context *c, bool sse2) {
             return int32_t(sse2 ? c->sse2.CFA_T0_threshold.b[15] : c->mmx.CFA_T0_threshold.b[0]);
         }},
        {"CFA_T1", ppl_CFA_T1_threshold, ppl_set_CFA_T1_threshold, ppl_reset_CFA_T1_threshold, 15, 63,
         word_of([](auto &p) -> auto & { return p.CFA_T1_threshold; })},
        {"intl_3T", ppl_intl_3T_threshold, ppl_set_intl_3T_threshold, ppl_reset_intl_3T_threshold, 50, 765,
         word_of([](auto &p) -> auto & { return p.intl_3T_threshold; })},
    };
    for (const ThresholdCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.get(ctx), c.def);
        EXPECT_EQ(c.seen(ctx, false), c.def);
        EXPECT_EQ(c.seen(ctx, true), c.def);
        ASSERT_TRUE(c.set(ctx, c.max));
        EXPECT_EQ(c.get(ctx), c.max);
        EXPECT_EQ(c.seen(ctx, false), c.max);
        EXPECT_EQ(c.seen(ctx, true), c.max);
        EXPECT_FALSE(c.set(ctx, c.max + 1));
        EXPECT_FALSE(c.set(ctx, -1));
        EXPECT_EQ(c.get(ctx), c.max);
        EXPECT_EQ(c.seen(ctx, false), c.max);
        ASSERT_TRUE(c.set(ctx, 0));
        EXPECT_EQ(c.seen(ctx, true), 0);
        ASSERT_TRUE(c.reset(ctx));
        EXPECT_EQ(c.get(ctx), c.def);
    }
}

TEST_F(ControlsTest, QualitySensorAndSwitches)
{
    EXPECT_EQ(ppl_quality(ctx), 3);
    EXPECT_FALSE(ppl_set_quality(ctx, 14));
    EXPECT_FALSE(ppl_set_quality(ctx, -1));
    EXPECT_EQ(ppl_quality(ctx), 3);
    EXPECT_TRUE(ppl_set_quality(ctx, 13));
    EXPECT_EQ(ppl_quality(ctx), 13);

    EXPECT_EQ(ppl_sensor_type(ctx), 0);
    for (int32_t code : {0x5754, 0x5948, 0x42564F, 0x07544F4D}) {
        EXPECT_TRUE(ppl_set_sensor_type(ctx, code));
        EXPECT_EQ(ppl_sensor_type(ctx), code);
    }
    EXPECT_FALSE(ppl_set_sensor_type(ctx, 0x5755));
    EXPECT_EQ(ppl_sensor_type(ctx), 0x07544F4D);
    ppl_reset_all_controls(ctx);
    EXPECT_EQ(ppl_sensor_type(ctx), 0x07544F4D) << "not a reset control";

    EXPECT_TRUE(ppl_set_mean_collection(ctx, 0x200));
    EXPECT_EQ(ppl_mean_collection(ctx), 0);
    EXPECT_TRUE(ppl_set_P3_only(ctx, 0x101));
    EXPECT_EQ(ppl_P3_only(ctx), 1);
    EXPECT_TRUE(ppl_set_h_mirror(ctx, 0x100));
    EXPECT_EQ(ppl_h_mirror(ctx), 0);
}

TEST_F(ControlsTest, BlackLevelsAreCheckedBeforeTheyAreStored)
{
    ASSERT_TRUE(ppl_set_optical_black_b_gb_gr_r(ctx, 1, 2, 3, 4));
    EXPECT_EQ(ctx->mmx.optical_black[0].b[0], 1);
    EXPECT_EQ(ctx->mmx.optical_black[0].b[1], 2);
    EXPECT_EQ(ctx->sse2.optical_black[1].b[14], 3);
    EXPECT_EQ(ctx->sse2.optical_black[1].b[15], 4);

    EXPECT_FALSE(ppl_set_optical_black_b_gb_gr_r(ctx, 10, 20, 30, 256));
    EXPECT_FALSE(ppl_set_optical_black_b_gb_gr_r(ctx, -1, 20, 30, 40));
    int32_t b, gb, gr, r;
    ppl_optical_black_b_gb_gr_r(ctx, &b, &gb, &gr, &r);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(gb, 2);
    EXPECT_EQ(gr, 3);
    EXPECT_EQ(r, 4);
    EXPECT_EQ(ctx->mmx.optical_black[1].b[1], 4);
}

TEST_F(ControlsTest, GainsOffsetsAndTestGains)
{
    EXPECT_FALSE(ppl_set_r_gain(ctx, 2048));
    EXPECT_EQ(ppl_nf88_r_gain(ctx), 256);
    EXPECT_EQ(ctx->mmx.rgb_gain[1].word(1), 32);
    ASSERT_TRUE(ppl_set_r_gain(ctx, 2047));
    // Gr/R line: (G, R) elements.
    EXPECT_EQ(ctx->mmx.rgb_gain[1].word(0), 32);
    EXPECT_EQ(ctx->mmx.rgb_gain[1].word(1), 255);
    EXPECT_EQ(ctx->sse2.rgb_gain[1].word(7), 255);
    EXPECT_EQ(ctx->mmx.rgb_gain[0].word(0), 32) << "the B/Gb line does not hold R";

    ASSERT_TRUE(ppl_set_rgb_gain(ctx, 8, 16, 24));
    EXPECT_EQ(ctx->mmx.rgb_gain[0].word(0), 3);
    EXPECT_EQ(ctx->mmx.rgb_gain[0].word(1), 2);
    EXPECT_EQ(ctx->mmx.rgb_gain[1].word(1), 1);
    EXPECT_FALSE(ppl_set_rgb_gain(ctx, 1, 2, -1));
    EXPECT_EQ(ppl_nf88_r_gain(ctx), 8) << "nothing stored when any channel is refused";

    EXPECT_FALSE(ppl_set_g_delta(ctx, 32768));
    EXPECT_FALSE(ppl_set_b_delta(ctx, -32769));
    ASSERT_TRUE(ppl_set_rgb_delta(ctx, -32768, 5, 32767));
    EXPECT_EQ(static_cast<int16_t>(ctx->mmx.rgb_delta[1].word(1)), -32768);
    EXPECT_EQ(static_cast<int16_t>(ctx->mmx.rgb_delta[0].word(0)), 32767);
    EXPECT_EQ(static_cast<int16_t>(ctx->mmx.rgb_delta[0].word(1)), 5);
    ASSERT_TRUE(ppl_set_g_delta(ctx, -7));
    EXPECT_EQ(static_cast<int16_t>(ctx->sse2.rgb_delta[0].word(3)), -7);
    EXPECT_EQ(static_cast<int16_t>(ctx->sse2.rgb_delta[1].word(2)), -7);

    // Quality-test gains: checked first, TRUE when stored and built.
    EXPECT_TRUE(ppl_set_quals_r_gain(ctx, 300));
    EXPECT_EQ(ctx->mmx.quals_rgb_gain[1].word(1), 75);
    EXPECT_FALSE(ppl_set_quals_r_gain(ctx, 1024));
    EXPECT_EQ(ppl_nf88_quals_r_gain(ctx), 300);
    EXPECT_TRUE(ppl_set_quals_rgb_gain(ctx, 4, 8, 12));
    EXPECT_EQ(ctx->mmx.quals_rgb_gain[0].word(0), 3);
    EXPECT_TRUE(ppl_reset_quals_rgb_gain(ctx));
    EXPECT_EQ(ppl_nf88_quals_b_gain(ctx), 256);
}

TEST_F(ControlsTest, DifferenceRanges)
{
    EXPECT_EQ(ppl_qual_BmGb_min(ctx), -25);
    EXPECT_EQ(ppl_qual_BmGb_m_GrmR_max(ctx), 30);
    EXPECT_FALSE(ppl_set_qual_BmGb_min_max(ctx, 5, 4));
    ASSERT_TRUE(ppl_set_qual_BmGb_min_max(ctx, 4, 4));
    EXPECT_EQ(ctx->qual_BmGb.span, 1);
    EXPECT_EQ(static_cast<int16_t>(ctx->mmx.qual_BmGb_bounds[0].word(0)), 3);
    EXPECT_EQ(static_cast<int16_t>(ctx->sse2.qual_BmGb_bounds[1].word(7)), 5);

    // Bounds that do not fit the 16-bit lanes are refused before they are stored.
    EXPECT_FALSE(ppl_set_qual_GrmR_min_max(ctx, -32768, 0));
    EXPECT_FALSE(ppl_set_qual_BmGb_p_GrmR_min_max(ctx, 0, 32767));
    EXPECT_EQ(ppl_qual_GrmR_min(ctx), -25);
    EXPECT_EQ(ppl_qual_BmGb_p_GrmR_max(ctx), 30);
    ASSERT_TRUE(ppl_set_qual_BmGb_m_GrmR_min_max(ctx, -32767, 32766));
    EXPECT_EQ(static_cast<int16_t>(ctx->mmx.qual_BmGb_m_GrmR_bounds[0].word(0)), -32768);
    EXPECT_EQ(static_cast<int16_t>(ctx->mmx.qual_BmGb_m_GrmR_bounds[1].word(0)), 32767);
}

TEST_F(ControlsTest, ChannelAndExposureRanges)
{
    EXPECT_FALSE(ppl_set_qual_RGB_min_max(ctx, 0, 255, 0, 255, 10, 256));
    EXPECT_FALSE(ppl_set_qual_R_min_max(ctx, 20, 10));
    EXPECT_FALSE(ppl_set_qual_B_min_max(ctx, -1, 10));
    EXPECT_EQ(ppl_qual_R_max(ctx), 255);
    EXPECT_EQ(ppl_qual_B_min(ctx), 0);

    ASSERT_TRUE(ppl_set_qual_G_min_max(ctx, 10, 20));
    // (G, R) pairs and (B, G) pairs.
    EXPECT_EQ(ctx->mmx.qual_gr_r_bounds[0].b[0], 10);
    EXPECT_EQ(ctx->mmx.qual_gr_r_bounds[0].b[1], 0);
    EXPECT_EQ(ctx->mmx.qual_b_gb_bounds[0].b[1], 10);
    EXPECT_EQ(ctx->mmx.qual_gr_r_bounds[1].b[0], 10);
    EXPECT_EQ(ctx->mmx.qual_gr_r_bounds[1].b[1], 255);
    EXPECT_EQ(ctx->sse2.qual_b_gb_bounds[1].b[15], 10);

    ASSERT_TRUE(ppl_set_qual_R_min_max(ctx, 5, 6));
    EXPECT_EQ(ctx->mmx.qual_gr_r_bounds[1].b[1], 1);
    ASSERT_TRUE(ppl_set_qual_RGB_min_max(ctx, 1, 2, 3, 4, 5, 6));
    EXPECT_EQ(ctx->qual_B.span, 2);

    const uint8_t defaults[4] = {0, 255, 255, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ctx->mmx.qAE_bounds[i].b[3], defaults[i]) << i;
    EXPECT_FALSE(ppl_set_qAE_RGB_min_max(ctx, 0, 256));
    ASSERT_TRUE(ppl_set_qAE_RGB_min_max(ctx, 16, 235));
    const uint8_t set[4] = {16, 15, 235, 236};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ctx->sse2.qAE_bounds[i].b[9], set[i]) << i;
    EXPECT_EQ(ppl_qAE_RGB_min(ctx), 16);
}

TEST_F(ControlsTest, CurvesAndMatrices)
{
    uint8_t ramp[256];
    for (int i = 0; i < 256; ++i)
        ramp[i] = static_cast<uint8_t>(255 - i);
    EXPECT_TRUE(ppl_copy_r_dekneel_table(ctx, ramp));
    EXPECT_TRUE(ppl_copy_b_dekneel_table(ctx, ramp));
    EXPECT_FALSE(ppl_copy_g_dekneel_table(ctx, nullptr));
    EXPECT_EQ(ppl_r_dekneel_table(ctx)[0], 255);
    EXPECT_TRUE(ppl_reset_rgb_dekneel_table(ctx));
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(ppl_b_dekneel_table(ctx)[i], i);

    int32_t m[18];
    ASSERT_TRUE(ppl_sensor_matrix(ctx, m));
    EXPECT_EQ(m[0], 177);
    EXPECT_EQ(m[17], 486);
    m[0] = 200;
    ASSERT_TRUE(ppl_copy_sensor_matrix(ctx, m));
    EXPECT_EQ(ctx->sensor_matrix[0][0], 200);
    EXPECT_FALSE(ppl_copy_sensor_matrix(ctx, nullptr));
    EXPECT_TRUE(ppl_reset_sensor_matrix(ctx));
    EXPECT_EQ(ctx->sensor_matrix[0][0], 177);
}

TEST_F(ControlsTest, ResetAllRestoresEveryDefaultAndIsIdempotent)
{
    ppl_set_quality(ctx, 0);
    ppl_set_rgb_gain(ctx, 1, 2, 3);
    ppl_set_edge_threshold2(ctx, 7);
    ppl_set_gamma(ctx, 10);
    ppl_set_sat_hue(ctx, 100, 45);
    ppl_set_contrast_c(ctx, 40, nullptr, nullptr);
    ppl_set_h_mirror(ctx, 1);
    ppl_set_qAE_RGB_min_max(ctx, 3, 4);
    ASSERT_TRUE(ppl_reset_all_controls(ctx));
    EXPECT_EQ(ppl_quality(ctx), 3);
    EXPECT_EQ(ppl_nf88_g_gain(ctx), 256);
    EXPECT_EQ(ppl_edge_threshold2(ctx), 1530);
    EXPECT_EQ(ppl_nf88_sat(ctx), 256);
    EXPECT_EQ(ppl_hue_degree(ctx), 0);
    EXPECT_EQ(ctx->contrast_c, 0);
    EXPECT_EQ(ppl_h_mirror(ctx), 0);
    EXPECT_EQ(ppl_qAE_RGB_max(ctx), 255);
    int32_t gamma = 99;
    EXPECT_EQ(ppl_nf20_12_gamma(ctx, &gamma, nullptr, nullptr), 1843);
    EXPECT_EQ(gamma, 0);

    ppl_context before = *ctx;
    ASSERT_TRUE(ppl_reset_all_controls(ctx));
    EXPECT_EQ(std::memcmp(&before, ctx, sizeof before), 0) << "a second reset changes nothing";
}

TEST_F(ControlsTest, FloatingSaveFailureStoresAndSkipsTheVectors)
{
    KeTestFailFloatingSaves(TRUE);
    EXPECT_TRUE(ppl_set_intl_3T_threshold(ctx, 700));
    EXPECT_TRUE(ppl_set_quals_g_gain(ctx, 512));
    KeTestFailFloatingSaves(FALSE);
    EXPECT_EQ(ppl_intl_3T_threshold(ctx), 700);
    EXPECT_EQ(ctx->mmx.intl_3T_threshold.word(0), 50);
    EXPECT_EQ(ppl_nf88_quals_g_gain(ctx), 512);
    EXPECT_EQ(ctx->mmx.quals_rgb_gain[0].word(1), 64);
}

TEST(ControlsWithoutKernels, NoBlockIsBuilt)
{
    orvtest::PresentedProcessor cpu(orvtest::processor("GenuineIntel", 1, orvtest::kMmx));
    ppl_context *c = ppl_init();
    ASSERT_NE(c, nullptr);
    c->mmx.intl_3T_threshold.fill_word(1);
    c->sse2.intl_3T_threshold.fill_word(1);
    EXPECT_TRUE(ppl_set_intl_3T_threshold(c, 9));
    EXPECT_EQ(c->mmx.intl_3T_threshold.word(0), 1);
    EXPECT_EQ(c->sse2.intl_3T_threshold.word(0), 1);
    ppl_free(c);
}

} // namespace
