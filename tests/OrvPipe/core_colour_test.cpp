// Colour matrices, contrast and gamma curves, and the colour sets of the
// kernel parameter blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core_fixture.h"

namespace {

using orvtest::CoreTest;
using ColourTest = CoreTest;

// Copying nine values gives a snapshot that stays put when a later setter rebuilds the matrix in
// place. The pointer must have at least nine readable elements behind it.
std::vector<int32_t> nine(const int32_t *m)
{
    return std::vector<int32_t>(m, m + 9);
}

// VB is the vector size in bytes, so VB / 2 - 1 is the last 16-bit lane: word 3 of an 8-byte
// vector, word 7 of a 16-byte one. Reading the last lane also shows that the build reached the end
// of the vector.
template <int VB>
std::vector<int32_t> set_of(const ppl_vec<VB> *v)
{
    std::vector<int32_t> out;
    // The cast restores the sign: a lane holding 0xFFFE becomes -2, not 65534, so the result
    // compares directly with signed expectations.
    for (int i = 0; i < 9; ++i)
        out.push_back(static_cast<int16_t>(v[i].word(VB / 2 - 1)));
    return out;
}

// Coefficients are fixed point with 256 as one. The full-range luma row sums to 256 (77 + 150 +
// 29), the 16-235 luma row to 220, and each chroma row to 0, so a grey pixel has no chroma.
// Changing one coefficient alone breaks its row sum.
TEST_F(ColourTest, DefaultMatrices)
{
    EXPECT_EQ(nine(ctx->rgb_to_rgb_matrix), (std::vector<int32_t>{256, 0, 0, 0, 256, 0, 0, 0, 256}));
    EXPECT_EQ(nine(ctx->rgb_to_yuv_matrix), (std::vector<int32_t>{77, 150, 29, -44, -87, 131, 131, -110, -21}));
    EXPECT_EQ(nine(ctx->rgb_to_yuv_16_235_matrix),
              (std::vector<int32_t>{66, 129, 25, -38, -74, 112, 112, -94, -18}));
    EXPECT_EQ(ctx->yuv_offset, 0);
    EXPECT_EQ(ctx->yuv_16_235_offset, 0);
    EXPECT_EQ(ctx->rgb_offset, 0);
    EXPECT_EQ(ctx->chroma_matrix[0], 256);
    EXPECT_EQ(ctx->chroma_matrix[1], 0);
}

TEST_F(ColourTest, SaturationAndHue)
{
    // Saturation 513 is one past the limit while hue 10 is acceptable. Finding the hue still 0
    // afterwards shows that the pair is refused as a whole and not stored half way.
    EXPECT_FALSE(ppl_set_sat_hue(ctx, 513, 10));
    EXPECT_FALSE(ppl_set_sat(ctx, -1));
    EXPECT_EQ(ppl_nf88_sat(ctx), 256);
    EXPECT_EQ(ppl_hue_degree(ctx), 0);

    // Angles are reduced into 0..359, so -90 becomes 270 and two full turns become 0.
    ASSERT_TRUE(ppl_set_hue(ctx, -90));
    EXPECT_EQ(ppl_hue_degree(ctx), 270);
    ASSERT_TRUE(ppl_set_hue(ctx, 720));
    EXPECT_EQ(ppl_hue_degree(ctx), 0);
    // The most negative int32 has no positive counterpart, so negating it before reducing would
    // overflow. The remainder is -128, and adding 360 gives 232.
    ASSERT_TRUE(ppl_set_hue(ctx, INT32_MIN));
    EXPECT_EQ(ppl_hue_degree(ctx), 232) << "-2147483648 mod 360";

    // Half a turn makes the cosine -1 and the sine 0, so both chroma rows change sign while luma,
    // which hue does not touch, must match exactly. The tolerance of 1 is there because rounding a
    // negated value can land one step away.
    ASSERT_TRUE(ppl_set_sat_hue(ctx, 256, 0));
    const auto at0 = nine(ctx->rgb_to_yuv_matrix);
    ASSERT_TRUE(ppl_set_sat_hue(ctx, 256, 180));
    const auto at180 = nine(ctx->rgb_to_yuv_matrix);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(at180[i], at0[i]) << "luma row";
    for (int i = 3; i < 9; ++i)
        EXPECT_NEAR(at180[i], -at0[i], 1) << "chroma rows negate, to within rounding";

    // Zero saturation scales the chroma rows to nothing, whatever the hue, in both the full-range
    // and the 16-235 matrix.
    ASSERT_TRUE(ppl_set_sat_hue(ctx, 0, 0));
    for (int i = 3; i < 9; ++i) {
        EXPECT_EQ(ctx->rgb_to_yuv_matrix[i], 0);
        EXPECT_EQ(ctx->rgb_to_yuv_16_235_matrix[i], 0);
    }
    // A grey projection: every output channel is the same weighted sum.
    for (int r = 1; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(ctx->rgb_to_rgb_matrix[3 * r + c], ctx->rgb_to_rgb_matrix[c], 1);
}

TEST_F(ColourTest, ContrastCurve)
{
    // Null outputs are accepted elsewhere in this test, so these refusals come from the value: the
    // contrast must lie in -127..127. In the x, y form x stops at 127 and y at 255.
    EXPECT_FALSE(ppl_set_contrast_c(ctx, 128, nullptr, nullptr));
    EXPECT_FALSE(ppl_set_contrast_c(ctx, -128, nullptr, nullptr));
    EXPECT_FALSE(ppl_set_contrast_xy(ctx, 0, 256));
    EXPECT_FALSE(ppl_set_contrast_xy(ctx, 0, -1));
    EXPECT_FALSE(ppl_set_contrast_xy(ctx, 128, 0));

    // With neither end of the curve moved, the table is the identity.
    ASSERT_TRUE(ppl_set_contrast_xy(ctx, 0, 0));
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(ppl_contrast_table(ctx)[i], i);

    // The -1 start values reveal an output that was not written. A positive contrast c is reported
    // as x = c, y = 0, and a negative one as x = 0, y = -c.
    int32_t x = -1, y = -1;
    ASSERT_TRUE(ppl_set_contrast_c(ctx, 50, &x, &y));
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 0);
    // This pointer is used again after later contrast calls, so the test relies on the table being
    // rewritten in place rather than moved.
    const uint8_t *t = ppl_contrast_table(ctx);
    for (int i = 0; i <= 50; ++i)
        EXPECT_EQ(t[i], 0) << i;
    // Between 50 and 205 the curve climbs with slope 255 / (255 - 2 * 50), about 1.645, and
    // fractions are dropped: 1.6, 3.3 and 4.9 become 1, 3 and 4. Exact arithmetic would reach 255
    // at input 205; the table holds 254.
    EXPECT_EQ(t[51], 1);
    EXPECT_EQ(t[52], 3);
    EXPECT_EQ(t[53], 4);
    EXPECT_EQ(t[205], 254);
    for (int i = 206; i < 256; ++i)
        EXPECT_EQ(t[i], 255) << i;
    // Positive contrast raises the luma gain of the matrices to 256 + 2c:
    // ((16 * 356 * 1225 + 2048) >> 12 + 8) >> 4.
    EXPECT_EQ(ctx->rgb_to_yuv_matrix[0], 107);
    // Worked through, the luma formula gives 1704, then 1712, then 107, against 77 at a gain of
    // 256. Contrast must not scale chroma, so this element keeps its default.
    EXPECT_EQ(ctx->rgb_to_yuv_matrix[3], -44) << "chroma rows keep their gain";

    // A negative contrast lifts the black end and flattens the slope to 155 / 255, about 0.608.
    // From 50 the exact values run 50, 50.6, 51.2, 51.8, 52.4, 53.04, which truncate to the six
    // listed. Input 255 ends at 204 where exact arithmetic gives 205.
    ASSERT_TRUE(ppl_set_contrast_c(ctx, -50, &x, &y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 50);
    const uint8_t expect[6] = {50, 50, 51, 51, 52, 53};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(t[i], expect[i]) << i;
    EXPECT_EQ(t[255], 204);

    // At the lowest contrast the slope is 1 / 255, so the whole table collapses to 127. That makes
    // the combined tables easy to check below: the lookup goes through contrast first and gamma
    // second.
    ASSERT_TRUE(ppl_set_contrast_c(ctx, -127, nullptr, nullptr));
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t[i], 127) << i;
    // The contrast-gamma tables follow the curve.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(ppl_yuv_contrast_gamma_table(ctx)[i], ppl_yuv_gamma_table(ctx)[127]);
}

// A table supplied by the caller carries no contrast value from which a luma gain could be
// derived, so the matrices keep the gain of the last contrast setting, 256 + 2 * 30 = 316.
TEST_F(ColourTest, CopiedContrastTableLeavesTheMatrices)
{
    ASSERT_TRUE(ppl_set_contrast_c(ctx, 30, nullptr, nullptr));
    const auto matrix = nine(ctx->rgb_to_yuv_matrix);
    uint8_t half[256];
    for (int i = 0; i < 256; ++i)
        half[i] = static_cast<uint8_t>(i / 2);
    ASSERT_TRUE(ppl_copy_contrast_table(ctx, half));
    EXPECT_EQ(nine(ctx->rgb_to_yuv_matrix), matrix);
    // Input 200 maps to 100 in the halving table and then goes through gamma, so the combined
    // table must have been rebuilt by the copy.
    EXPECT_EQ(ppl_rgb_contrast_gamma_table(ctx)[200], ppl_rgb_gamma_table(ctx)[100]);
}

TEST_F(ColourTest, GammaSelection)
{
    EXPECT_FALSE(ppl_set_gamma(ctx, 33));
    EXPECT_FALSE(ppl_set_gamma(ctx, -33));
    // Gamma settings -32..32 select curves 0..64, so -32 picks curve 0 in both the full-range and
    // the 16-235 set.
    ASSERT_TRUE(ppl_set_gamma(ctx, -32));
    int32_t index = 0, lo = 0, hi = 0;
    // The exponent has 12 fraction bits: 8260 / 4096 is about 2.02, a curve that darkens mid
    // tones.
    EXPECT_EQ(ppl_nf20_12_gamma(ctx, &index, &lo, &hi), 8260);
    EXPECT_EQ(index, -32);
    EXPECT_EQ(lo, -32);
    EXPECT_EQ(hi, 32);
    EXPECT_EQ(std::memcmp(ppl_rgb_gamma_table(ctx), ppl_gamma_tables65x256[0], 256), 0);
    EXPECT_EQ(std::memcmp(ppl_yuv_gamma_table(ctx), ppl_gamma_tables65x256_16_235[0], 256), 0);

    // A flat curve gives 77 for every input, so the combined table must show it whatever the
    // contrast is.
    uint8_t flat[256];
    std::memset(flat, 77, sizeof flat);
    ASSERT_TRUE(ppl_copy_rgb_gamma_table(ctx, flat));
    // A caller's own curve matches no exponent, which is reported as 0. The three null outputs are
    // accepted.
    EXPECT_EQ(ppl_nf20_12_gamma(ctx, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ppl_rgb_contrast_gamma_table(ctx)[10], 77);
    uint8_t out[256];
    ASSERT_TRUE(ppl_get_rgb_gamma_table(ctx, out));
    EXPECT_EQ(out[200], 77);
}

TEST_F(ColourTest, GlobalCurveSetsAreSharedAndTakenAtTheNextSelection)
{
    // The replacement affects other contexts too, so the original bytes are saved first and copied
    // back before the test ends.
    std::vector<uint8_t> saved(65 * 256), replaced(65 * 256, 9);
    ASSERT_TRUE(ppl_get_gamma_tables65x256(ctx, saved.data()));
    // The curves are written through a pool slot that is not handed out. Seeing the change through
    // ctx afterwards proves that the set is not kept per context.
    ppl_context *idle = &ppl_context_pool[PPL_POOL_SIZE - 1];
    ASSERT_EQ(idle->in_use, 0);
    ASSERT_TRUE(ppl_copy_gamma_tables65x256(idle, replaced.data()));
    // A context works from its own copy of the selected curve. Replacing the shared set does not
    // disturb it until a selection copies again, even when that selection is the setting already
    // in force.
    EXPECT_NE(ppl_rgb_gamma_table(ctx)[100], 9) << "current curves stay until the next selection";
    ASSERT_TRUE(ppl_set_gamma(ctx, 0));
    EXPECT_EQ(ppl_rgb_gamma_table(ctx)[100], 9);
    ASSERT_TRUE(ppl_copy_gamma_tables65x256(ctx, saved.data()));
    EXPECT_FALSE(ppl_copy_gamma_tables65x256_16_235(ctx, nullptr));
}

// ---- built-in constant data ------------------------------------------------------------

TEST(ConstantData, SineAndExponents)
{
    // Entries are the sine of whole degrees times 4096, truncated: 2 degrees gives 142.95 and is
    // stored as 142. Rounding to nearest would break several of these values.
    const int32_t head[] = {0, 71, 142, 214, 285, 356, 428, 499, 570, 640};
    for (int d = 0; d < 10; ++d)
        EXPECT_EQ(ppl_sine_table[d], head[d]);
    // The table includes 90 degrees, where it reaches 4096 exactly.
    const int32_t tail[] = {4080, 4086, 4090, 4093, 4095, 4096};
    for (int d = 0; d < 6; ++d)
        EXPECT_EQ(ppl_sine_table[85 + d], tail[d]);
    EXPECT_EQ(ppl_sine_table[30], 2048);
    // The exponents fall geometrically, by a factor of about 0.472 for each 16 curves. The middle
    // one is 1843 / 4096, about 0.45.
    const struct {
        int k;
        int32_t value;
    } exps[] = {{0, 8260}, {16, 3902}, {32, 1843}, {48, 870}, {64, 411}};
    for (auto &e : exps)
        EXPECT_EQ(ppl_nf20_12_gamma_exponents[e.k], e.value) << e.k;
}

TEST(ConstantData, GammaCurves)
{
    // The inputs crowd around 16 and 235, where the 16-235 curves flatten, and around the ends of
    // the byte range. The rows below match this list position by position.
    const int inputs[16] = {0, 1, 2, 4, 8, 16, 17, 32, 64, 128, 192, 234, 235, 236, 254, 255};
    const struct {
        int curve;
        uint8_t full[16], studio[16];
    } rows[] = {
        {0,
         {0, 0, 0, 0, 0, 1, 1, 4, 15, 63, 143, 213, 215, 217, 251, 253},
         {16, 16, 16, 16, 16, 16, 16, 17, 26, 72, 156, 231, 233, 235, 235, 235}},
        {16,
         {0, 1, 2, 4, 9, 17, 19, 35, 68, 132, 194, 234, 235, 236, 254, 255},
         {16, 16, 16, 16, 16, 16, 17, 33, 67, 131, 193, 234, 235, 235, 235, 235}},
        {32,
         {0, 4, 9, 18, 33, 55, 57, 84, 125, 180, 221, 244, 245, 245, 255, 255},
         {16, 16, 16, 16, 16, 16, 20, 68, 116, 172, 212, 235, 235, 235, 235, 235}},
        {48,
         {0, 8, 17, 34, 59, 88, 90, 121, 159, 204, 233, 248, 249, 249, 255, 255},
         {16, 16, 16, 16, 16, 16, 24, 97, 146, 192, 221, 235, 235, 235, 235, 235}},
        {64,
         {0, 11, 23, 46, 77, 108, 110, 141, 176, 215, 238, 250, 250, 251, 255, 255},
         {16, 16, 16, 16, 16, 16, 27, 114, 161, 201, 224, 235, 235, 235, 235, 235}},
    };
    for (auto &r : rows)
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(ppl_gamma_tables65x256[r.curve][inputs[i]], r.full[i]) << r.curve << " at " << inputs[i];
            EXPECT_EQ(ppl_gamma_tables65x256_16_235[r.curve][inputs[i]], r.studio[i])
                << r.curve << " at " << inputs[i];
        }
    // These rules hold for all 65 curves: neither set ever falls as the input rises, and the
    // 16-235 set stays within 16..235. The full-range end may stop short of 255, because curve 0
    // reaches just 253.
    for (int k = 0; k < 65; ++k) {
        const uint8_t *f = ppl_gamma_tables65x256[k], *s = ppl_gamma_tables65x256_16_235[k];
        EXPECT_EQ(f[0], 0) << k;
        EXPECT_GE(f[255], 253) << k;
        for (int i = 0; i <= 16; ++i)
            EXPECT_EQ(s[i], 16) << k << " at " << i;
        for (int i = 1; i < 256; ++i) {
            ASSERT_GE(f[i], f[i - 1]) << k << " at " << i;
            ASSERT_GE(s[i], s[i - 1]) << k << " at " << i;
            ASSERT_LE(s[i], 235) << k << " at " << i;
        }
    }
    // Curve 32 is the BT.709 transfer characteristic within one step.
    for (int i = 0; i < 256; ++i) {
        // The input is scaled to 0..1 and the result back to 0..255. Input 128 gives about 180.3
        // where the table holds 180, and input 1 takes the linear branch to 4.5 where the table
        // holds 4.
        const double x = i / 255.0;
        const double v = (x < 0.018 ? 4.5 * x : 1.099 * std::pow(x, 0.45) - 0.099) * 255.0;
        EXPECT_NEAR(ppl_gamma_tables65x256[32][i], v, 1.0) << i;
    }
}

// ---- colour sets of the parameter blocks -----------------------------------------------

TEST_F(ColourTest, DefaultColourSetsInBothBlocks)
{
    // The base and fixed sets come from sensor matrices 0 and 1 scaled from 256 to 64 as one: 177
    // becomes 44 and 410 becomes 103. The slope is the difference times 8 over the index bound:
    // (410 - 177) * 8 / 12 gives 155.
    const std::vector<int32_t> base_rgb{44, 22, -2, 6, 58, 0, 7, 16, 42};
    const std::vector<int32_t> fixed_rgb{103, -14, -24, -24, 106, -18, -21, -36, 122};
    const std::vector<int32_t> slope_rgb{155, -96, -58, -81, 127, -46, -75, -136, 213};
    const std::vector<int32_t> base_s{15, 36, 3, -5, -13, 19, 17, -13, -4};
    const std::vector<int32_t> fixed_s{12, 46, -3, -17, -44, 62, 55, -43, -13};
    const std::vector<int32_t> slope_s{-66, 207, -142, -260, -658, 924, 825, -635, -188};
    const std::vector<int32_t> base_yuv{18, 42, 4, -6, -16, 22, 19, -15, -4};
    const std::vector<int32_t> slope_yuv{-76, 240, -166, -301, -773, 1081, 965, -744, -220};
    EXPECT_EQ(set_of(ctx->mmx.base_rgb), base_rgb);
    EXPECT_EQ(set_of(ctx->sse2.base_rgb), base_rgb);
    EXPECT_EQ(set_of(ctx->mmx.fixed_rgb), fixed_rgb);
    EXPECT_EQ(set_of(ctx->mmx.slope_rgb), slope_rgb);
    EXPECT_EQ(set_of(ctx->sse2.base_yuv_16_235), base_s);
    EXPECT_EQ(set_of(ctx->mmx.fixed_yuv_16_235), fixed_s);
    EXPECT_EQ(set_of(ctx->sse2.slope_yuv_16_235), slope_s);
    EXPECT_EQ(set_of(ctx->mmx.base_yuv), base_yuv);
    EXPECT_EQ(set_of(ctx->sse2.slope_yuv), slope_yuv);
    // The bound is stored as its bitwise complement, so 12 becomes 0xFFF3. The offsets of 32 are
    // half of 64, which rounds to nearest when a result at this scale is reduced.
    EXPECT_EQ(ctx->mmx.chroma_bound.word(0), 0xFFF3);
    EXPECT_EQ(ctx->mmx.offset_yuv_16_235.word(2), 32);
    EXPECT_EQ(ctx->sse2.offset_yuv.word(6), 32);
    EXPECT_EQ(ctx->sse2.offset_rgb.word(0), 32);
}

TEST_F(ColourTest, ChromaBoundAndSlopes)
{
    // A bound of 0 acts as 1, which avoids a division by zero: the complement is 0xFFFE and the
    // slope is the undivided 233 * 8 = 1864.
    ASSERT_TRUE(ppl_set_sensor_matrix_index_upper_bound(ctx, 0));
    EXPECT_EQ(ctx->mmx.chroma_bound.word(0), 0xFFFE);
    EXPECT_EQ(static_cast<int16_t>(ctx->mmx.slope_rgb[0].word(0)), (410 - 177) * 8);

    // No bound traps or overflows: the two ends of int32 and -1.
    const struct {
        int32_t bound;
        uint16_t chroma_bound;
    } bounds[] = {{INT32_MIN, 0xFFFF}, {-1, 0x0000}, {INT32_MAX, 0x0000}, {1, 0xFFFE}};
    // The lane keeps the low 16 bits of the complement. INT32_MIN complements to 0x7FFFFFFF,
    // giving 0xFFFF, while INT32_MAX complements to 0x80000000, giving 0.
    for (auto &b : bounds) {
        ASSERT_TRUE(ppl_set_sensor_matrix_index_upper_bound(ctx, b.bound));
        EXPECT_EQ(ctx->mmx.chroma_bound.word(1), b.chroma_bound) << b.bound;
        EXPECT_EQ(ctx->sse2.chroma_bound.word(7), b.chroma_bound) << b.bound;
    }
    // A negative bound is divided by as it stands, so -1 flips the sign of the slope.
    ASSERT_TRUE(ppl_set_sensor_matrix_index_upper_bound(ctx, -1));
    EXPECT_EQ(static_cast<int16_t>(ctx->mmx.slope_rgb[0].word(0)), -(410 - 177) * 8);
    ASSERT_TRUE(ppl_reset_sensor_matrix_index_upper_bound(ctx));
    EXPECT_EQ(ppl_sensor_matrix_index_upper_bound(ctx), 12);

    // With both halves of the 18 values equal there is nothing to interpolate, so slopes vanish
    // and base equals fixed. A build that mixed up the two halves elsewhere would still pass here.
    int32_t same[18];
    for (int i = 0; i < 9; ++i)
        same[i] = same[9 + i] = ppl_default_sensor_matrix[1][i];
    ASSERT_TRUE(ppl_copy_sensor_matrix(ctx, same));
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(ctx->mmx.slope_rgb[i].word(0), 0);
        EXPECT_EQ(ctx->mmx.slope_yuv_16_235[i].word(0), 0);
        EXPECT_EQ(ctx->mmx.base_rgb[i].word(0), ctx->mmx.fixed_rgb[i].word(0));
        EXPECT_EQ(ctx->mmx.base_yuv_16_235[i].word(0), ctx->mmx.fixed_yuv_16_235[i].word(0));
    }
}

TEST_F(ColourTest, ExtremeSensorMatrixSaturates)
{
    int32_t m[18];
    ppl_sensor_matrix(ctx, m);
    m[9] = 32767;  // matrix 1, output R from sensor R
    ASSERT_TRUE(ppl_copy_sensor_matrix(ctx, m));
    // Elements 0 and 6 receive this coefficient through the positive weights 77 and 131, so both
    // must stop at 32767. Wrapping to 16 bits would turn a strong positive slope into a negative
    // one.
    EXPECT_EQ(static_cast<int16_t>(ctx->mmx.slope_yuv[0].word(0)), 32767);
    EXPECT_EQ(static_cast<int16_t>(ctx->mmx.slope_yuv[6].word(0)), 32767);
    m[9] = -32768;
    ASSERT_TRUE(ppl_copy_sensor_matrix(ctx, m));
    EXPECT_EQ(static_cast<int16_t>(ctx->sse2.slope_yuv[0].word(3)), -32768);
    // Elements large enough to wrap the 32-bit products still build.
    m[0] = INT32_MAX;
    // The two matrices now sit at opposite ends of int32, so even their difference does not fit.
    // This step checks just that the call completes and returns TRUE, not what the vectors hold.
    m[9] = INT32_MIN;
    EXPECT_TRUE(ppl_copy_sensor_matrix(ctx, m));
}

TEST_F(ColourTest, EveryBuiltVectorIsItsEightBytePatternTwice)
{
    // Uneven settings give neighbouring lanes different values. With defaults, many vectors repeat
    // one word, and a wrong lane order could go unnoticed.
    ppl_set_contrast_c(ctx, 20, nullptr, nullptr);
    ppl_set_sat_hue(ctx, 300, 33);
    ppl_set_rgb_gain(ctx, 100, 300, 500);
    ppl_set_rgb_delta(ctx, -5, 6, -7);
    ppl_set_optical_black_b_gb_gr_r(ctx, 1, 2, 3, 4);
    // The built vectors run from the first field to the kernel scratch (coef excluded).
    const auto *m = reinterpret_cast<const uint8_t *>(&ctx->mmx);
    const auto *s = reinterpret_cast<const uint8_t *>(&ctx->sse2);
    // Built vectors are 8 bytes long in the MMX block, so an offset divided by 8 is a vector
    // index. The same index times 16 finds the matching vector in the SSE2 block, which works as
    // long as both structures list their fields in the same order.
    const size_t vectors = offsetof(ppl_kernel_params_mmx, kernel_scratch) / 8;
    const size_t coef_first = offsetof(ppl_kernel_params_mmx, coef) / 8;
    for (size_t v = 0; v < vectors; ++v) {
        if (v >= coef_first && v < coef_first + 18)
            continue;
        EXPECT_EQ(std::memcmp(m + 8 * v, s + 16 * v, 8), 0) << "vector " << v;
        EXPECT_EQ(std::memcmp(m + 8 * v, s + 16 * v + 8, 8), 0) << "vector " << v;
    }
    // A field added to one block alone, or padding in one of them, would shift the pairs compared
    // above. This stops such a change at compile time.
    static_assert(offsetof(ppl_kernel_params_sse2, kernel_scratch) ==
                  2 * offsetof(ppl_kernel_params_mmx, kernel_scratch));
}

} // namespace
