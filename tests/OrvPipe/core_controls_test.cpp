// Image controls: defaults, limits, resets, and the vectors each one feeds.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "core_fixture.h"

namespace {

using orvtest::CoreTest;
using ControlsTest = CoreTest;

// Every threshold control: default, largest value, what reaches both blocks.
struct ThresholdCase {
    // Goes into the failure trace, so a failing row of the table can be identified.
    const char *name;
    int32_t (*get)(ppl_context *);
    BOOLEAN (*set)(ppl_context *, int32_t);
    BOOLEAN (*reset)(ppl_context *);
    // The lower limit is not a column because the test takes it to be 0 for every row: 0 must be
    // accepted and -1 refused.
    int32_t def, max;
    // The vector value the kernels see for a control value, read from a block.
    std::function<int32_t(ppl_context *, bool sse2)> seen;
};

// The field argument is a generic lambda, because the two blocks are different types holding
// vectors of different width. It returns a reference, and the reader built here samples the last
// 16-bit lane of that vector.
template <typename F>
std::function<int32_t(ppl_context *, bool)> word_of(F field)
{
    // The accessor is captured by value, since the returned function outlives this call.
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
             // The vector holds a quarter of the control value, so it is multiplied back: 32 is
             // stored as 8 and 256 as 64. The comparison works because the values tried, 0, 32 and
             // 256, are multiples of 4.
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
             // This threshold is compared in byte lanes, not words, so the last byte of one block
             // and the first of the other are sampled. Its limit of 255 is the largest value such
             // a lane can hold.
             return int32_t(sse2 ? c->sse2.CFA_T0_threshold.b[15] : c->mmx.CFA_T0_threshold.b[0]);
         }},
        {"CFA_T1", ppl_CFA_T1_threshold, ppl_set_CFA_T1_threshold, ppl_reset_CFA_T1_threshold, 15, 63,
         word_of([](auto &p) -> auto & { return p.CFA_T1_threshold; })},
        {"intl_3T", ppl_intl_3T_threshold, ppl_set_intl_3T_threshold, ppl_reset_intl_3T_threshold, 50, 765,
         word_of([](auto &p) -> auto & { return p.intl_3T_threshold; })},
    };
    // The defaults are read from the blocks before any setter runs, which shows that
    // initialisation builds the vectors and does not just fill in the stored controls.
    for (const ThresholdCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.get(ctx), c.def);
        EXPECT_EQ(c.seen(ctx, false), c.def);
        EXPECT_EQ(c.seen(ctx, true), c.def);
        ASSERT_TRUE(c.set(ctx, c.max));
        EXPECT_EQ(c.get(ctx), c.max);
        EXPECT_EQ(c.seen(ctx, false), c.max);
        EXPECT_EQ(c.seen(ctx, true), c.max);
        // A refusal must leave both the stored value and the vector at the last accepted value.
        // The maximum is in place at this point, so clamping or partial storing can be told apart
        // from a refusal by the FALSE result.
        EXPECT_FALSE(c.set(ctx, c.max + 1));
        EXPECT_FALSE(c.set(ctx, -1));
        EXPECT_EQ(c.get(ctx), c.max);
        EXPECT_EQ(c.seen(ctx, false), c.max);
        // Zero is the smallest accepted value and must reach the vectors like any other, not be
        // taken as "unset".
        ASSERT_TRUE(c.set(ctx, 0));
        EXPECT_EQ(c.seen(ctx, true), 0);
        ASSERT_TRUE(c.reset(ctx));
        EXPECT_EQ(c.get(ctx), c.def);
    }
}

// Every scalar control in one table: its getter, setter and reset, its
// default, the smallest and largest value the setter takes, and the first
// value refused on each side (none where the setter takes any int32). A
// refused value leaves the whole context as it was.
struct ControlRow {
    // Rows fill these members by position, so a new member belongs at the end or every row has to
    // be revised.
    const char *name;
    // Both accessors are std::function objects because some rows need lambdas that capture, such
    // as the range rows that hold on to the getter for the other end.
    std::function<int32_t(ppl_context *)> get;
    std::function<BOOLEAN(ppl_context *, int32_t)> set;
    // Several rows can share one reset, for example the three channel gains. Resetting through one
    // row therefore restores its neighbours as well.
    BOOLEAN (*reset)(ppl_context *);
    int32_t def;
    // These are limits with the other controls at their defaults. For one end of a range, the
    // limit on the inner side is the default of the other end.
    int32_t lo, hi;
    std::optional<int32_t> below, above;
    // What the getter reports after a value is accepted.
    int32_t (*stored)(int32_t) = [](int32_t v) { return v; };
};

// Switches are kept in one byte, so what is read back is the low byte of the argument. INT32_MIN
// is stored as 0 and INT32_MAX as 255.
int32_t low_byte(int32_t v)
{
    return static_cast<uint8_t>(v);
}

// A remainder in C++ takes the sign of the dividend, so negative results need one more turn:
// INT32_MIN leaves -128 and becomes 232. INT32_MAX leaves 127 and needs no correction.
int32_t degrees(int32_t v)
{
    const int32_t d = v % 360;
    return d < 0 ? d + 360 : d;
}

// One black level set, the other three kept.
template <int Lane>
ControlRow black_level(const char *name)
{
    // The getter returns the four levels together, so the wanted one is picked out by the template
    // argument.
    auto get = [](ppl_context *c) {
        int32_t l[4];
        ppl_optical_black_b_gb_gr_r(c, &l[0], &l[1], &l[2], &l[3]);
        return l[Lane];
    };
    // The setter takes all four levels at once. The current ones are read first so that changing
    // one lane writes the others back unchanged.
    auto set = [](ppl_context *c, int32_t v) {
        int32_t l[4];
        ppl_optical_black_b_gb_gr_r(c, &l[0], &l[1], &l[2], &l[3]);
        l[Lane] = v;
        return ppl_set_optical_black_b_gb_gr_r(c, l[0], l[1], l[2], l[3]);
    };
    return {name, get, set, ppl_reset_optical_black_b_gb_gr_r, 0, 0, 255, -1, 256};
}

// One end of a range, set with the other end as it stands.
using RangeGetter = int32_t (*)(ppl_context *);
using RangeSetter = BOOLEAN (*)(ppl_context *, int32_t, int32_t);
// The lower end may rise as far as the upper end, which is at its default when the row runs. For
// -25..25 that means 25 is accepted and 26 refused, because it would put the minimum above the
// maximum.
ControlRow range_min(const char *name, RangeGetter get_min, RangeGetter get_max, RangeSetter set,
                     BOOLEAN (*reset)(ppl_context *), int32_t def, int32_t lo, int32_t max_def)
{
    // The current upper end is read at the time of the call, not when the row is made, so the pair
    // passed to the setter reflects the context as it then is.
    return {name, get_min, [get_max, set](ppl_context *c, int32_t v) { return set(c, v, get_max(c)); }, reset, def,
            lo, max_def, lo - 1, max_def + 1};
}
// Mirror of range_min: the upper end may fall to the default lower end and no further. The row
// before it has to leave the lower end reset, which the test's closing reset does.
ControlRow range_max(const char *name, RangeGetter get_min, RangeGetter get_max, RangeSetter set,
                     BOOLEAN (*reset)(ppl_context *), int32_t def, int32_t hi, int32_t min_def)
{
    return {name, get_max, [get_min, set](ppl_context *c, int32_t v) { return set(c, get_min(c), v); }, reset, def,
            min_def, hi, min_def - 1, hi + 1};
}

TEST_F(ControlsTest, EveryControlDefaultLimitsAndReset)
{
    // Marks a side on which no int32 is refused, so the refusal check is skipped there.
    const std::nullopt_t any = std::nullopt;
    // After the three functions the columns are default, lowest, highest, first refused below and
    // first refused above. An optional last column maps an accepted argument to the value the
    // getter reports.
    const ControlRow rows[] = {
        {"quality", ppl_quality, ppl_set_quality, ppl_reset_quality, 3, 0, 13, -1, 14},
        {"mean_collection", ppl_mean_collection, ppl_set_mean_collection, ppl_reset_mean_collection, 1, INT32_MIN,
         INT32_MAX, any, any, low_byte},
        {"P3_only", ppl_P3_only, ppl_set_P3_only, ppl_reset_P3_only, 0, INT32_MIN, INT32_MAX, any, any, low_byte},
        black_level<0>("optical_black_b"),
        black_level<1>("optical_black_gb"),
        black_level<2>("optical_black_gr"),
        black_level<3>("optical_black_r"),
        {"r_delta", ppl_r_delta, ppl_set_r_delta, ppl_reset_rgb_delta, 0, -32768, 32767, -32769, 32768},
        {"g_delta", ppl_g_delta, ppl_set_g_delta, ppl_reset_rgb_delta, 0, -32768, 32767, -32769, 32768},
        {"b_delta", ppl_b_delta, ppl_set_b_delta, ppl_reset_rgb_delta, 0, -32768, 32767, -32769, 32768},
        {"nf88_r_gain", ppl_nf88_r_gain, ppl_set_r_gain, ppl_reset_rgb_gain, 256, 0, 2047, -1, 2048},
        {"nf88_g_gain", ppl_nf88_g_gain, ppl_set_g_gain, ppl_reset_rgb_gain, 256, 0, 2047, -1, 2048},
        {"nf88_b_gain", ppl_nf88_b_gain, ppl_set_b_gain, ppl_reset_rgb_gain, 256, 0, 2047, -1, 2048},
        {"sensor_matrix_index_upper_bound", ppl_sensor_matrix_index_upper_bound,
         ppl_set_sensor_matrix_index_upper_bound, ppl_reset_sensor_matrix_index_upper_bound, 12, INT32_MIN,
         INT32_MAX, any, any},
        {"nf88_quals_r_gain", ppl_nf88_quals_r_gain, ppl_set_quals_r_gain, ppl_reset_quals_rgb_gain, 256, 0, 1023,
         -1, 1024},
        {"nf88_quals_g_gain", ppl_nf88_quals_g_gain, ppl_set_quals_g_gain, ppl_reset_quals_rgb_gain, 256, 0, 1023,
         -1, 1024},
        {"nf88_quals_b_gain", ppl_nf88_quals_b_gain, ppl_set_quals_b_gain, ppl_reset_quals_rgb_gain, 256, 0, 1023,
         -1, 1024},
        // Difference ranges: min - 1 and max + 1 must fit 16 bits.
        range_min("qual_BmGb min", ppl_qual_BmGb_min, ppl_qual_BmGb_max, ppl_set_qual_BmGb_min_max,
                  ppl_reset_qual_min_max, -25, -32767, 25),
        range_max("qual_BmGb max", ppl_qual_BmGb_min, ppl_qual_BmGb_max, ppl_set_qual_BmGb_min_max,
                  ppl_reset_qual_min_max, 25, 32766, -25),
        range_min("qual_GrmR min", ppl_qual_GrmR_min, ppl_qual_GrmR_max, ppl_set_qual_GrmR_min_max,
                  ppl_reset_qual_min_max, -25, -32767, 25),
        range_max("qual_GrmR max", ppl_qual_GrmR_min, ppl_qual_GrmR_max, ppl_set_qual_GrmR_min_max,
                  ppl_reset_qual_min_max, 25, 32766, -25),
        range_min("qual_BmGb_p_GrmR min", ppl_qual_BmGb_p_GrmR_min, ppl_qual_BmGb_p_GrmR_max,
                  ppl_set_qual_BmGb_p_GrmR_min_max, ppl_reset_qual_min_max, -30, -32767, 30),
        range_max("qual_BmGb_p_GrmR max", ppl_qual_BmGb_p_GrmR_min, ppl_qual_BmGb_p_GrmR_max,
                  ppl_set_qual_BmGb_p_GrmR_min_max, ppl_reset_qual_min_max, 30, 32766, -30),
        range_min("qual_BmGb_m_GrmR min", ppl_qual_BmGb_m_GrmR_min, ppl_qual_BmGb_m_GrmR_max,
                  ppl_set_qual_BmGb_m_GrmR_min_max, ppl_reset_qual_min_max, -30, -32767, 30),
        range_max("qual_BmGb_m_GrmR max", ppl_qual_BmGb_m_GrmR_min, ppl_qual_BmGb_m_GrmR_max,
                  ppl_set_qual_BmGb_m_GrmR_min_max, ppl_reset_qual_min_max, 30, 32766, -30),
        // Channel and exposure ranges: 0 <= min <= max <= 255.
        range_min("qual_R min", ppl_qual_R_min, ppl_qual_R_max, ppl_set_qual_R_min_max, ppl_reset_qual_min_max, 0,
                  0, 255),
        range_max("qual_R max", ppl_qual_R_min, ppl_qual_R_max, ppl_set_qual_R_min_max, ppl_reset_qual_min_max,
                  255, 255, 0),
        range_min("qual_G min", ppl_qual_G_min, ppl_qual_G_max, ppl_set_qual_G_min_max, ppl_reset_qual_min_max, 0,
                  0, 255),
        range_max("qual_G max", ppl_qual_G_min, ppl_qual_G_max, ppl_set_qual_G_min_max, ppl_reset_qual_min_max,
                  255, 255, 0),
        range_min("qual_B min", ppl_qual_B_min, ppl_qual_B_max, ppl_set_qual_B_min_max, ppl_reset_qual_min_max, 0,
                  0, 255),
        range_max("qual_B max", ppl_qual_B_min, ppl_qual_B_max, ppl_set_qual_B_min_max, ppl_reset_qual_min_max,
                  255, 255, 0),
        range_min("qAE_RGB min", ppl_qAE_RGB_min, ppl_qAE_RGB_max, ppl_set_qAE_RGB_min_max, ppl_reset_qAE_min_max,
                  0, 0, 255),
        range_max("qAE_RGB max", ppl_qAE_RGB_min, ppl_qAE_RGB_max, ppl_set_qAE_RGB_min_max, ppl_reset_qAE_min_max,
                  255, 255, 0),
        {"edge_threshold", ppl_edge_threshold, ppl_set_edge_threshold, ppl_reset_edge_threshold, 100, 0, 1530, -1,
         1531},
        {"edge_threshold2", ppl_edge_threshold2, ppl_set_edge_threshold2, ppl_reset_edge_threshold2, 1530, 0, 1530,
         -1, 1531},
        {"nf88_edge_enhance_factor", ppl_nf88_edge_enhance_factor, ppl_set_nf88_edge_enhance_factor,
         ppl_reset_nf88_edge_enhance_factor, 32, 0, 256, -1, 257},
        {"noise_filter_G_12T_threshold", ppl_noise_filter_G_12T_threshold, ppl_set_noise_filter_G_12T_threshold,
         ppl_reset_noise_filter_G_12T_threshold, 60, 0, 3060, -1, 3061},
        {"noise_filter_R_8T_threshold", ppl_noise_filter_R_8T_threshold, ppl_set_noise_filter_R_8T_threshold,
         ppl_reset_noise_filter_R_8T_threshold, 40, 0, 2040, -1, 2041},
        {"noise_filter_B_8T_threshold", ppl_noise_filter_B_8T_threshold, ppl_set_noise_filter_B_8T_threshold,
         ppl_reset_noise_filter_B_8T_threshold, 40, 0, 2040, -1, 2041},
        {"CFA_T0_threshold", ppl_CFA_T0_threshold, ppl_set_CFA_T0_threshold, ppl_reset_CFA_T0_threshold, 10, 0, 255,
         -1, 256},
        {"CFA_T1_threshold", ppl_CFA_T1_threshold, ppl_set_CFA_T1_threshold, ppl_reset_CFA_T1_threshold, 15, 0, 63,
         -1, 64},
        {"intl_3T_threshold", ppl_intl_3T_threshold, ppl_set_intl_3T_threshold, ppl_reset_intl_3T_threshold, 50, 0,
         765, -1, 766},
        {"h_mirror", ppl_h_mirror, ppl_set_h_mirror, ppl_reset_mirrors, 0, INT32_MIN, INT32_MAX, any, any,
         low_byte},
        {"v_mirror", ppl_v_mirror, ppl_set_v_mirror, ppl_reset_mirrors, 0, INT32_MIN, INT32_MAX, any, any,
         low_byte},
        // Saturation, hue, contrast and gamma.
        {"nf88_sat", ppl_nf88_sat, ppl_set_sat, ppl_reset_sat_hue, 256, 0, 512, -1, 513},
        {"hue_degree", ppl_hue_degree, ppl_set_hue, ppl_reset_sat_hue, 0, INT32_MIN, INT32_MAX, any, any, degrees},
        {"contrast_c", [](ppl_context *c) { return c->contrast_c; },
         [](ppl_context *c, int32_t v) { return ppl_set_contrast_c(c, v, nullptr, nullptr); }, ppl_reset_contrast,
         0, -127, 127, -128, 128},
        {"contrast_x", [](ppl_context *c) { return c->contrast_x; },
         [](ppl_context *c, int32_t v) { return ppl_set_contrast_xy(c, v, c->contrast_y); }, ppl_reset_contrast, 0,
         0, 127, -1, 128},
        {"contrast_y", [](ppl_context *c) { return c->contrast_y; },
         [](ppl_context *c, int32_t v) { return ppl_set_contrast_xy(c, c->contrast_x, v); }, ppl_reset_contrast, 0,
         0, 255, -1, 256},
        {"gamma",
         [](ppl_context *c) {
             // The setting comes back through the pointer, while the return value is the exponent.
             // Starting from INT32_MIN makes an output that was not written stand out against the
             // range -32..32.
             int32_t g = INT32_MIN;
             ppl_nf20_12_gamma(c, &g, nullptr, nullptr);
             return g;
         },
         ppl_set_gamma, ppl_reset_gamma, 0, -32, 32, -33, 33},
    };

    // Defaults as ppl_init hands the context out.
    for (const ControlRow &row : rows) {
        // This pass has to finish before the next loop starts, because that loop writes the
        // controls.
        EXPECT_EQ(row.get(ctx), row.def) << row.name << " default";
    }

    // The copy takes in the stored controls, the tables and both parameter blocks. Comparing bytes
    // therefore catches a setter that stores or builds something before it has finished checking
    // its arguments.
    auto refused = [&](const ControlRow &row, int32_t value) {
        const ppl_context before = *ctx;
        EXPECT_FALSE(row.set(ctx, value)) << value;
        EXPECT_EQ(std::memcmp(&before, ctx, sizeof before), 0) << value << " refused, nothing changed";
    };
    for (const ControlRow &row : rows) {
        SCOPED_TRACE(row.name);
        // The highest value goes first so that the row ends on the lowest. The check of the reset
        // below starts from that known state.
        for (int32_t accepted : {row.hi, row.lo}) {
            ASSERT_TRUE(row.set(ctx, accepted)) << accepted;
            EXPECT_EQ(row.get(ctx), row.stored(accepted)) << accepted;
            // Refusals are tried from both ends of the range, so a setter that clamps to the
            // nearer limit would be caught from at least one of them.
            if (row.below) {
                refused(row, *row.below);
            }
            if (row.above) {
                refused(row, *row.above);
            }
        }
        // Where the lowest value is also the default, a reset would have nothing to undo, so the
        // row moves to the highest value first. A mirror switch is one case: INT32_MIN is stored
        // as 0, its default.
        if (row.stored(row.lo) == row.def) {
            ASSERT_TRUE(row.set(ctx, row.hi));
        }
        // Guards the check that follows: if the control were already at its default, a reset that
        // does nothing would pass.
        ASSERT_NE(row.get(ctx), row.def);
        // The reset also leaves the control ready for the next row, which may depend on it, as the
        // two ends of one range do.
        EXPECT_TRUE(row.reset(ctx));
        EXPECT_EQ(row.get(ctx), row.def) << "after the reset";
    }
}

TEST_F(ControlsTest, QualitySensorAndSwitches)
{
    EXPECT_EQ(ppl_quality(ctx), 3);
    // Quality accepts 0 to 13. Both neighbours of that range are refused with the default still in
    // place.
    EXPECT_FALSE(ppl_set_quality(ctx, 14));
    EXPECT_FALSE(ppl_set_quality(ctx, -1));
    EXPECT_EQ(ppl_quality(ctx), 3);
    EXPECT_TRUE(ppl_set_quality(ctx, 13));
    EXPECT_EQ(ppl_quality(ctx), 13);

    EXPECT_EQ(ppl_sensor_type(ctx), 0);
    // Sensor types are matched against specific codes, not a range, and the code itself is what
    // the getter returns.
    for (int32_t code : {0x5754, 0x5948, 0x42564F, 0x07544F4D}) {
        EXPECT_TRUE(ppl_set_sensor_type(ctx, code));
        EXPECT_EQ(ppl_sensor_type(ctx), code);
    }
    // One more than an accepted code is refused, and the previous type stays selected.
    EXPECT_FALSE(ppl_set_sensor_type(ctx, 0x5755));
    EXPECT_EQ(ppl_sensor_type(ctx), 0x07544F4D);
    ppl_reset_all_controls(ctx);
    EXPECT_EQ(ppl_sensor_type(ctx), 0x07544F4D) << "not a reset control";

    // Only the low byte counts: 0x200 turns this switch off although the argument is not zero, and
    // 0x101 is read back as 1. Callers must not pass a wide flag mask and expect "non-zero means
    // on".
    EXPECT_TRUE(ppl_set_mean_collection(ctx, 0x200));
    EXPECT_EQ(ppl_mean_collection(ctx), 0);
    EXPECT_TRUE(ppl_set_P3_only(ctx, 0x101));
    EXPECT_EQ(ppl_P3_only(ctx), 1);
    EXPECT_TRUE(ppl_set_h_mirror(ctx, 0x100));
    EXPECT_EQ(ppl_h_mirror(ctx), 0);
}

TEST_F(ControlsTest, BlackLevelsAreCheckedBeforeTheyAreStored)
{
    // Vector 0 alternates B and Gb bytes and vector 1 alternates Gr and R. Bytes 14 and 15 are the
    // last pair of the wider vector, so the pattern is seen to run to its end.
    ASSERT_TRUE(ppl_set_optical_black_b_gb_gr_r(ctx, 1, 2, 3, 4));
    EXPECT_EQ(ctx->mmx.optical_black[0].b[0], 1);
    EXPECT_EQ(ctx->mmx.optical_black[0].b[1], 2);
    EXPECT_EQ(ctx->sse2.optical_black[1].b[14], 3);
    EXPECT_EQ(ctx->sse2.optical_black[1].b[15], 4);

    // One call has its bad value last and the other has it first. If levels were stored as they
    // were checked, the first call would leave 10, 20 and 30 behind.
    EXPECT_FALSE(ppl_set_optical_black_b_gb_gr_r(ctx, 10, 20, 30, 256));
    EXPECT_FALSE(ppl_set_optical_black_b_gb_gr_r(ctx, -1, 20, 30, 40));
    int32_t b, gb, gr, r;
    ppl_optical_black_b_gb_gr_r(ctx, &b, &gb, &gr, &r);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(gb, 2);
    EXPECT_EQ(gr, 3);
    EXPECT_EQ(r, 4);
    // The vector must agree with the stored levels after a refusal too.
    EXPECT_EQ(ctx->mmx.optical_black[1].b[1], 4);
}

TEST_F(ControlsTest, GainsOffsetsAndTestGains)
{
    // The vectors hold the gain divided by 8: the default 256 appears as 32, and the largest gain,
    // 2047, truncates to 255.
    EXPECT_FALSE(ppl_set_r_gain(ctx, 2048));
    EXPECT_EQ(ppl_nf88_r_gain(ctx), 256);
    EXPECT_EQ(ctx->mmx.rgb_gain[1].word(1), 32);
    ASSERT_TRUE(ppl_set_r_gain(ctx, 2047));
    // Gr/R line: (G, R) elements.
    EXPECT_EQ(ctx->mmx.rgb_gain[1].word(0), 32);
    EXPECT_EQ(ctx->mmx.rgb_gain[1].word(1), 255);
    EXPECT_EQ(ctx->sse2.rgb_gain[1].word(7), 255);
    EXPECT_EQ(ctx->mmx.rgb_gain[0].word(0), 32) << "the B/Gb line does not hold R";

    // Arguments run R, G, B while the first vector pairs B with G, so 24 / 8 = 3 comes first. The
    // second vector pairs G with R and ends in 8 / 8 = 1.
    ASSERT_TRUE(ppl_set_rgb_gain(ctx, 8, 16, 24));
    EXPECT_EQ(ctx->mmx.rgb_gain[0].word(0), 3);
    EXPECT_EQ(ctx->mmx.rgb_gain[0].word(1), 2);
    EXPECT_EQ(ctx->mmx.rgb_gain[1].word(1), 1);
    // The bad channel is the last argument, so R and G have already looked acceptable when the
    // call is refused.
    EXPECT_FALSE(ppl_set_rgb_gain(ctx, 1, 2, -1));
    EXPECT_EQ(ppl_nf88_r_gain(ctx), 8) << "nothing stored when any channel is refused";

    EXPECT_FALSE(ppl_set_g_delta(ctx, 32768));
    EXPECT_FALSE(ppl_set_b_delta(ctx, -32769));
    // Offsets are stored unscaled and may use the full signed 16-bit range, which is why 32768 and
    // -32769 are the first values refused.
    ASSERT_TRUE(ppl_set_rgb_delta(ctx, -32768, 5, 32767));
    EXPECT_EQ(static_cast<int16_t>(ctx->mmx.rgb_delta[1].word(1)), -32768);
    EXPECT_EQ(static_cast<int16_t>(ctx->mmx.rgb_delta[0].word(0)), 32767);
    EXPECT_EQ(static_cast<int16_t>(ctx->mmx.rgb_delta[0].word(1)), 5);
    // G occurs in both line vectors, in the odd words of the first and the even words of the
    // second. Changing G alone has to update both, or the two kinds of line would be treated
    // differently.
    ASSERT_TRUE(ppl_set_g_delta(ctx, -7));
    EXPECT_EQ(static_cast<int16_t>(ctx->sse2.rgb_delta[0].word(3)), -7);
    EXPECT_EQ(static_cast<int16_t>(ctx->sse2.rgb_delta[1].word(2)), -7);

    // Quality-test gains: checked first, TRUE when stored and built.
    EXPECT_TRUE(ppl_set_quals_r_gain(ctx, 300));
    // These gains are divided by 4, not 8: 300 gives 75, and the limit of 1023 still fits a byte
    // at 255.
    EXPECT_EQ(ctx->mmx.quals_rgb_gain[1].word(1), 75);
    EXPECT_FALSE(ppl_set_quals_r_gain(ctx, 1024));
    EXPECT_EQ(ppl_nf88_quals_r_gain(ctx), 300);
    EXPECT_TRUE(ppl_set_quals_rgb_gain(ctx, 4, 8, 12));
    EXPECT_EQ(ctx->mmx.quals_rgb_gain[0].word(0), 3);
    EXPECT_TRUE(ppl_reset_quals_rgb_gain(ctx));
    EXPECT_EQ(ppl_nf88_quals_b_gain(ctx), 256);
}

// A range is inclusive at both ends, and its two vectors hold the values just outside it: the
// minimum less one and the maximum plus one.
TEST_F(ControlsTest, DifferenceRanges)
{
    EXPECT_EQ(ppl_qual_BmGb_min(ctx), -25);
    EXPECT_EQ(ppl_qual_BmGb_m_GrmR_max(ctx), 30);
    // Equal ends are a valid range holding one value, so 4..4 has span 1 and outer bounds 3 and 5.
    // Swapped ends are refused.
    EXPECT_FALSE(ppl_set_qual_BmGb_min_max(ctx, 5, 4));
    ASSERT_TRUE(ppl_set_qual_BmGb_min_max(ctx, 4, 4));
    EXPECT_EQ(ctx->qual_BmGb.span, 1);
    EXPECT_EQ(static_cast<int16_t>(ctx->mmx.qual_BmGb_bounds[0].word(0)), 3);
    EXPECT_EQ(static_cast<int16_t>(ctx->sse2.qual_BmGb_bounds[1].word(7)), 5);

    // Bounds that do not fit the 16-bit lanes are refused before they are stored.
    EXPECT_FALSE(ppl_set_qual_GrmR_min_max(ctx, -32768, 0));
    // The maximum itself would fit, but 32767 + 1 would wrap to -32768 in a 16-bit lane and turn
    // the upper bound into the lowest value there is.
    EXPECT_FALSE(ppl_set_qual_BmGb_p_GrmR_min_max(ctx, 0, 32767));
    EXPECT_EQ(ppl_qual_GrmR_min(ctx), -25);
    EXPECT_EQ(ppl_qual_BmGb_p_GrmR_max(ctx), 30);
    // These are the widest accepted limits: their outer bounds land exactly on -32768 and 32767.
    ASSERT_TRUE(ppl_set_qual_BmGb_m_GrmR_min_max(ctx, -32767, 32766));
    EXPECT_EQ(static_cast<int16_t>(ctx->mmx.qual_BmGb_m_GrmR_bounds[0].word(0)), -32768);
    EXPECT_EQ(static_cast<int16_t>(ctx->mmx.qual_BmGb_m_GrmR_bounds[1].word(0)), 32767);
}

TEST_F(ControlsTest, ChannelAndExposureRanges)
{
    // Five of the six values are fine and the last is one too large, so the later checks for
    // untouched defaults also cover the channels that came before it.
    EXPECT_FALSE(ppl_set_qual_RGB_min_max(ctx, 0, 255, 0, 255, 10, 256));
    EXPECT_FALSE(ppl_set_qual_R_min_max(ctx, 20, 10));
    EXPECT_FALSE(ppl_set_qual_B_min_max(ctx, -1, 10));
    EXPECT_EQ(ppl_qual_R_max(ctx), 255);
    EXPECT_EQ(ppl_qual_B_min(ctx), 0);

    // The first vector of a pair holds the minimum and the second the distance from minimum to
    // maximum, not the maximum: G 10..20 is stored as 10 and 10, while R at its default 0..255 is
    // stored as 0 and 255.
    ASSERT_TRUE(ppl_set_qual_G_min_max(ctx, 10, 20));
    // (G, R) pairs and (B, G) pairs.
    EXPECT_EQ(ctx->mmx.qual_gr_r_bounds[0].b[0], 10);
    EXPECT_EQ(ctx->mmx.qual_gr_r_bounds[0].b[1], 0);
    EXPECT_EQ(ctx->mmx.qual_b_gb_bounds[0].b[1], 10);
    EXPECT_EQ(ctx->mmx.qual_gr_r_bounds[1].b[0], 10);
    EXPECT_EQ(ctx->mmx.qual_gr_r_bounds[1].b[1], 255);
    EXPECT_EQ(ctx->sse2.qual_b_gb_bounds[1].b[15], 10);

    // Moving the minimum changes the distance too: 5..6 is stored as 1.
    ASSERT_TRUE(ppl_set_qual_R_min_max(ctx, 5, 6));
    EXPECT_EQ(ctx->mmx.qual_gr_r_bounds[1].b[1], 1);
    ASSERT_TRUE(ppl_set_qual_RGB_min_max(ctx, 1, 2, 3, 4, 5, 6));
    // Span counts the values in the range, so 5..6 gives 2, one more than the distance held in the
    // vector.
    EXPECT_EQ(ctx->qual_B.span, 2);

    // The four vectors hold min, min - 1, max and max + 1 as bytes. At the default range the outer
    // values wrap: 0 - 1 becomes 255 and 255 + 1 becomes 0. Code that uses them has to cope with
    // that wrap.
    const uint8_t defaults[4] = {0, 255, 255, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ctx->mmx.qAE_bounds[i].b[3], defaults[i]) << i;
    EXPECT_FALSE(ppl_set_qAE_RGB_min_max(ctx, 0, 256));
    // A range away from the ends does not wrap: 16..235 gives 15 and 236 on the outside.
    ASSERT_TRUE(ppl_set_qAE_RGB_min_max(ctx, 16, 235));
    const uint8_t set[4] = {16, 15, 235, 236};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ctx->sse2.qAE_bounds[i].b[9], set[i]) << i;
    EXPECT_EQ(ppl_qAE_RGB_min(ctx), 16);
}

TEST_F(ControlsTest, CurvesAndMatrices)
{
    // The falling ramp differs from the identity at each index, because i and 255 - i have
    // different parity. A reset that left part of the table untouched would show.
    uint8_t ramp[256];
    for (int i = 0; i < 256; ++i)
        ramp[i] = static_cast<uint8_t>(255 - i);
    EXPECT_TRUE(ppl_copy_r_dekneel_table(ctx, ramp));
    EXPECT_TRUE(ppl_copy_b_dekneel_table(ctx, ramp));
    // A null table is refused for one channel without affecting the ones already copied.
    EXPECT_FALSE(ppl_copy_g_dekneel_table(ctx, nullptr));
    EXPECT_EQ(ppl_r_dekneel_table(ctx)[0], 255);
    EXPECT_TRUE(ppl_reset_rgb_dekneel_table(ctx));
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(ppl_b_dekneel_table(ctx)[i], i);

    // The 18 values are two 3 x 3 matrices in a row: the first value is the start of matrix 0 and
    // the last is the end of matrix 1.
    int32_t m[18];
    ASSERT_TRUE(ppl_sensor_matrix(ctx, m));
    EXPECT_EQ(m[0], 177);
    EXPECT_EQ(m[17], 486);
    m[0] = 200;
    // The whole set is copied back with one element changed, since the call takes both matrices
    // together.
    ASSERT_TRUE(ppl_copy_sensor_matrix(ctx, m));
    EXPECT_EQ(ctx->sensor_matrix[0][0], 200);
    EXPECT_FALSE(ppl_copy_sensor_matrix(ctx, nullptr));
    EXPECT_TRUE(ppl_reset_sensor_matrix(ctx));
    EXPECT_EQ(ctx->sensor_matrix[0][0], 177);
}

TEST_F(ControlsTest, ResetAllRestoresEveryDefaultAndIsIdempotent)
{
    // The controls changed here belong to separate reset groups, so leaving one group out of the
    // full reset shows up in the checks below.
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
    // The 99 lies outside the valid settings and would survive if the output were not written.
    // Setting 0 selects the middle curve, whose exponent is 1843.
    int32_t gamma = 99;
    EXPECT_EQ(ppl_nf20_12_gamma(ctx, &gamma, nullptr, nullptr), 1843);
    EXPECT_EQ(gamma, 0);

    // Comparing the raw bytes extends the check to the tables and both parameter blocks, which the
    // getters above do not reach.
    ppl_context before = *ctx;
    ASSERT_TRUE(ppl_reset_all_controls(ctx));
    EXPECT_EQ(std::memcmp(&before, ctx, sizeof before), 0) << "a second reset changes nothing";
}

TEST_F(ControlsTest, FloatingSaveFailureStoresAndSkipsTheVectors)
{
    // While this switch is on, an attempt to save the floating-point state fails. Kernel code has
    // to save that state before it uses MMX or SSE registers, so the vectors cannot be built.
    KeTestFailFloatingSaves(TRUE);
    // The control is still stored and the setter reports TRUE, so a caller cannot tell from the
    // result that the vectors lag behind.
    EXPECT_TRUE(ppl_set_intl_3T_threshold(ctx, 700));
    EXPECT_TRUE(ppl_set_quals_g_gain(ctx, 512));
    // Switched back before the checks, so the failure does not carry over into later tests.
    KeTestFailFloatingSaves(FALSE);
    EXPECT_EQ(ppl_intl_3T_threshold(ctx), 700);
    // The vectors still hold the defaults: 50 for the threshold, and 64 for the gain, which is 256
    // / 4. A rebuild would have produced 700 and 128.
    EXPECT_EQ(ctx->mmx.intl_3T_threshold.word(0), 50);
    EXPECT_EQ(ppl_nf88_quals_g_gain(ctx), 512);
    EXPECT_EQ(ctx->mmx.quals_rgb_gain[0].word(1), 64);
}

TEST(ControlsWithoutKernels, NoBlockIsBuilt)
{
    // The processor has to be in place before ppl_init so that the context is made for it. It
    // reports MMX alone, which is not enough for either block to be built.
    orvtest::PresentedProcessor cpu(orvtest::processor("GenuineIntel", 1, orvtest::kMmx));
    ppl_context *c = ppl_init();
    ASSERT_NE(c, nullptr);
    // The marker 1 differs from both the default 50 and the new value 9, so a build of either kind
    // would overwrite it visibly.
    c->mmx.intl_3T_threshold.fill_word(1);
    c->sse2.intl_3T_threshold.fill_word(1);
    EXPECT_TRUE(ppl_set_intl_3T_threshold(c, 9));
    EXPECT_EQ(c->mmx.intl_3T_threshold.word(0), 1);
    EXPECT_EQ(c->sse2.intl_3T_threshold.word(0), 1);
    // The context is taken and released by hand here, because this test does not use the fixture.
    // It is freed while the presented processor is still in scope.
    ppl_free(c);
}

} // namespace
