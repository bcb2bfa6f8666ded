// Image controls of a pipeline context: getters, setters and resets.
//
// Every setter that feeds the kernel parameter blocks follows one pattern:
// check the arguments, store, then rebuild the dependent vectors of each usable
// kernel set under one save of the floating-point state (ppl_rebuild). A value
// the kernels could not take is refused before anything is stored.
#include <array>
#include <cstring>

#include "ppl_context.h"

namespace {

// ---- thresholds: one table row each -----------------------------------------
// (name, default, largest accepted value, kind of vector, vector field)
#define PPL_THRESHOLDS(X)                                                              \
    X(edge_threshold, 100, 1530, WORD, edge_threshold)                                 \
    X(edge_threshold2, 1530, 1530, WORD, edge_threshold2)                              \
    X(nf88_edge_enhance_factor, 32, 256, EDGE, edge_enhance_factor)                    \
    X(noise_filter_G_12T_threshold, 60, 3060, WORD, noise_filter_thresholds[0])        \
    X(noise_filter_R_8T_threshold, 40, 2040, WORD, noise_filter_thresholds[1])         \
    X(noise_filter_B_8T_threshold, 40, 2040, WORD, noise_filter_thresholds[2])         \
    X(CFA_T0_threshold, 10, 255, BYTE, CFA_T0_threshold)                               \
    X(CFA_T1_threshold, 15, 63, WORD, CFA_T1_threshold)                                \
    X(intl_3T_threshold, 50, 765, WORD, intl_3T_threshold)

// PPL_DEFINE_THRESHOLD pastes the kind column of a table row onto PPL_BUILD_, so the three
// builders must accept the same four arguments. Only the WORD form uses name and vec. The EDGE and
// BYTE builders get just the context, so the vector field in their rows has no effect.
#define PPL_BUILD_WORD(VB, ctx, name, vec) build_word_threshold<VB>(ctx->name, ctx->params<VB>().vec)
#define PPL_BUILD_EDGE(VB, ctx, name, vec) build_edge_enhance_factor<VB>(ctx)
#define PPL_BUILD_BYTE(VB, ctx, name, vec) build_CFA_T0_threshold<VB>(ctx)

// Values are compared unsigned, so a negative one is refused too.
BOOLEAN in_range(int32_t value, uint32_t max)
{
    // One comparison checks both ends of 0..max: -1 converts to 4294967295, which is above any
    // limit passed here. max itself is accepted.
    return static_cast<uint32_t>(value) <= max;
}

// ---- per-channel controls: offsets, gains, quality-test gains ----------------
struct channel_family {
    // The index is also the bit number in a channel mask: set_channels pairs field[i] with bit 1u
    // << i. This order must therefore agree with PPL_R, PPL_G and PPL_B. Being member pointers,
    // the entries let one constant family serve any context.
    int32_t ppl_context::*field[3]; // R, G, B
    // Both limits are inclusive and compared signed, because the offsets may be negative.
    int32_t lo, hi;
    // The family is chosen at run time, so the builders for the two vector widths are kept as
    // ordinary function pointers. The second argument is the channel mask.
    BOOLEAN (*build_mmx)(ppl_context *, unsigned);
    BOOLEAN (*build_sse2)(ppl_context *, unsigned);
};

// The offsets may take the whole signed 16-bit range.
const channel_family deltas = {{&ppl_context::r_delta, &ppl_context::g_delta, &ppl_context::b_delta},
                               -32768, 32767, build_rgb_delta<8>, build_rgb_delta<16>};
const channel_family gains = {{&ppl_context::nf88_r_gain, &ppl_context::nf88_g_gain, &ppl_context::nf88_b_gain},
                              0, 2047, build_rgb_gain<8>, build_rgb_gain<16>};
const channel_family quals_gains = {
    {&ppl_context::nf88_quals_r_gain, &ppl_context::nf88_quals_g_gain, &ppl_context::nf88_quals_b_gain},
    0, 1023, build_quals_rgb_gain<8>, build_quals_rgb_gain<16>};

// Checks, stores and rebuilds just the channels whose bit is set in the mask. Values passed for
// the other channels are ignored, which is why the single-channel setters can pass 0 for them
// without disturbing what is stored.
BOOLEAN set_channels(ppl_context *ctx, const channel_family &f, unsigned channels, int32_t r, int32_t g,
                     int32_t b)
{
    const int32_t values[3] = {r, g, b};
    // Checking is a pass of its own so that a refusal leaves all channels as they were. With gains
    // 256, 256, 2048 the third value exceeds 2047 and FALSE is returned before red or green is
    // written. Merging this loop with the next one would leave a half-applied set.
    for (int i = 0; i < 3; ++i)
        if ((channels & (1u << i)) && (values[i] < f.lo || values[i] > f.hi))
            return FALSE;
    for (int i = 0; i < 3; ++i)
        if (channels & (1u << i))
            ctx->*f.field[i] = values[i];
    // The builders receive the context and the mask but no values, so the fields must be stored
    // before this call. Both builder pointers have the same type, so a plain conditional on VB is
    // enough to pick one.
    return ppl_rebuild([&]<int VB>() { return (VB == 8 ? f.build_mmx : f.build_sse2)(ctx, channels); });
}

// ---- ranges ------------------------------------------------------------------
void store_range(ppl_range &range, int32_t min, int32_t max)
{
    range.max = max;
    range.min = min;
    // Counts the values in the range with both ends included: -25..25 gives 51 and 0..255 gives
    // 256. Callers refuse max < min first, so the span is at least 1, and their limits keep the
    // sum from overflowing.
    range.span = max - min + 1;
}

// Difference ranges: min - 1 and max + 1 must fit the kernels' 16-bit lanes.
template <typename Field>
BOOLEAN set_diff_range(ppl_context *ctx, ppl_range ppl_context::*range, int32_t min, int32_t max, Field field)
{
    // At the extremes, min = -32767 gives min - 1 = -32768 and max = 32766 gives max + 1 = 32767,
    // exactly the ends of a signed 16-bit lane. A range of one value, min equal to max, is
    // accepted.
    if (max < min || min < -32767 || max > 32766)
        return FALSE;
    store_range(ctx->*range, min, max);
    // The parameter block has a different type for each VB, so a plain member pointer could not
    // name the bounds in both. The generic callable field picks them out of whichever block it is
    // given.
    return ppl_rebuild([&]<int VB>() { return build_qual_diff_bounds<VB>(ctx, ctx->*range, field(ctx->params<VB>())); });
}

BOOLEAN channel_range_ok(int32_t min, int32_t max)
{
    // Together the three tests place both ends in 0..255, so neither max >= 0 nor min <= 255 needs
    // a test of its own.
    return min >= 0 && min <= max && max <= 255;
}

BOOLEAN rebuild_channel_ranges(ppl_context *ctx, unsigned channels)
{
    return ppl_rebuild([&]<int VB>() { return build_qual_rgb_bounds<VB>(ctx, channels); });
}

// The range and the channel must name the same colour. The builder is told only the mask, so a
// mismatched pair would store one colour's range and rebuild the vectors of another, leaving the
// first colour's vectors out of date.
BOOLEAN set_channel_range(ppl_context *ctx, ppl_range ppl_context::*range, unsigned channel, int32_t min,
                          int32_t max)
{
    if (!channel_range_ok(min, max))
        return FALSE;
    store_range(ctx->*range, min, max);
    return rebuild_channel_ranges(ctx, channel);
}

BOOLEAN set_low_byte(uint8_t &field, int32_t value)
{
    // Keeps the low 8 bits without reducing them to 0 or 1: 2 is stored as 2, and 256 is stored as
    // 0. The getters return the stored byte as it is.
    field = static_cast<uint8_t>(value);
    return TRUE;
}

BOOLEAN rebuild_out_steps(ppl_context *ctx)
{
    return ppl_rebuild([ctx]<int VB>() { return build_out_step<VB>(ctx); });
}

BOOLEAN rebuild_colour_sets(ppl_context *ctx)
{
    return ppl_rebuild([ctx]<int VB>() { return build_colour_sets<VB>(ctx); });
}

// Always copies 256 bytes, one for each possible 8-bit index, so src must hold at least that many
// and must not overlap dst. A null source is refused with the table unchanged.
BOOLEAN copy_table(uint8_t *dst, const uint8_t *src)
{
    if (src == nullptr)
        return FALSE;
    std::memcpy(dst, src, 256);
    return TRUE;
}

// Entry i holds i, so a lookup returns its own index and a curve loaded from this table changes
// nothing. It is computed at compile time and needs no initialisation before the first reset.
constexpr std::array<uint8_t, 256> identity_table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<uint8_t>(i);
    return t;
}();

} // namespace

// ---- thresholds ----------------------------------------------------------------

#define PPL_DEFINE_THRESHOLD(name, def, max, kind, vec)                                                \
    PPL_API int32_t ppl_##name(ppl_context *ctx) { return ctx->name; }                                \
    PPL_API BOOLEAN ppl_set_##name(ppl_context *ctx, int32_t value)                                   \
    {                                                                                                  \
        if (!in_range(value, max))                                                                     \
            return FALSE;                                                                              \
        ctx->name = value;                                                                             \
        return ppl_rebuild([ctx]<int VB>() { return PPL_BUILD_##kind(VB, ctx, name, vec); });          \
    }                                                                                                  \
    PPL_API BOOLEAN ppl_reset_##name(ppl_context *ctx) { return ppl_set_##name(ctx, def); }
// Each of the nine rows becomes a getter, a setter and a reset. The reset goes through the setter,
// so a default must pass its own limit: edge_threshold2 has 1530 for both, which works because the
// limit is inclusive. The value is stored before the rebuild because the builders read it from the
// context.
PPL_THRESHOLDS(PPL_DEFINE_THRESHOLD)
#undef PPL_DEFINE_THRESHOLD

// ---- sensor type, quality, switches ----------------------------------------------

PPL_API int32_t ppl_sensor_type(ppl_context *ctx)
{
    return ctx->sensor_type;
}

PPL_API BOOLEAN ppl_set_sensor_type(ppl_context *ctx, int32_t type)
{
    // Only the listed codes are accepted; any other leaves the previous type in place.
    // ppl_reset_all_controls makes no call for the sensor type.
    switch (type) {
    case 0x5754:
    case 0x5948:
    case 0x42564F:
    case 0x07544F4D:
        ctx->sensor_type = type;
        return TRUE;
    default:
        return FALSE;
    }
}

PPL_API int32_t ppl_quality(ppl_context *ctx)
{
    return ctx->quality;
}

PPL_API BOOLEAN ppl_set_quality(ppl_context *ctx, int32_t quality)
{
    // PPL_QUALITY_MONO is used here as the highest quality number. A mode numbered above it would
    // be refused until this limit is raised.
    if (!in_range(quality, PPL_QUALITY_MONO))
        return FALSE;
    ctx->quality = quality;
    return TRUE;
}

PPL_API BOOLEAN ppl_reset_quality(ppl_context *ctx)
{
    return ppl_set_quality(ctx, PPL_QUALITY_FAST);
}

PPL_API BOOLEAN ppl_mean_collection(ppl_context *ctx)
{
    return ctx->mean_collection;
}

PPL_API BOOLEAN ppl_set_mean_collection(ppl_context *ctx, int32_t on)
{
    return set_low_byte(ctx->mean_collection, on);
}

PPL_API BOOLEAN ppl_reset_mean_collection(ppl_context *ctx)
{
    return ppl_set_mean_collection(ctx, 1);
}

PPL_API BOOLEAN ppl_P3_only(ppl_context *ctx)
{
    return ctx->P3_only;
}

PPL_API BOOLEAN ppl_set_P3_only(ppl_context *ctx, int32_t on)
{
    return set_low_byte(ctx->P3_only, on);
}

PPL_API BOOLEAN ppl_reset_P3_only(ppl_context *ctx)
{
    // ppl_choose_front_end prefers the SSE2 set only while this flag is clear, so the default
    // leaves that set available.
    return ppl_set_P3_only(ctx, 0);
}

// ---- black levels --------------------------------------------------------------------

PPL_API BOOLEAN ppl_optical_black_b_gb_gr_r(ppl_context *ctx, int32_t *b, int32_t *gb, int32_t *gr, int32_t *r)
{
    // Each pointer may be null, so a caller can ask for any subset of the four levels.
    if (b)
        *b = ctx->optical_black_b;
    if (gb)
        *gb = ctx->optical_black_gb;
    if (gr)
        *gr = ctx->optical_black_gr;
    if (r)
        *r = ctx->optical_black_r;
    return TRUE;
}

PPL_API BOOLEAN ppl_set_optical_black_b_gb_gr_r(ppl_context *ctx, int32_t b, int32_t gb, int32_t gr, int32_t r)
{
    // All four levels are checked before the first is stored: 16, 16, 16, 256 is refused as a
    // whole. The single rebuild that follows then sees a consistent set.
    if (!in_range(b, 255) || !in_range(gb, 255) || !in_range(gr, 255) || !in_range(r, 255))
        return FALSE;
    ctx->optical_black_b = b;
    ctx->optical_black_gb = gb;
    ctx->optical_black_gr = gr;
    ctx->optical_black_r = r;
    return ppl_rebuild([ctx]<int VB>() { return build_optical_black<VB>(ctx); });
}

PPL_API BOOLEAN ppl_reset_optical_black_b_gb_gr_r(ppl_context *ctx)
{
    return ppl_set_optical_black_b_gb_gr_r(ctx, 0, 0, 0, 0);
}

// ---- per-channel curves -------------------------------------------------------------

PPL_API uint8_t *ppl_r_dekneel_table(ppl_context *ctx)
{
    // Hands out the context's own table, not a copy. Writing through the pointer changes the curve
    // directly, without passing through ppl_copy_r_dekneel_table.
    return ctx->r_dekneel_table;
}

PPL_API uint8_t *ppl_g_dekneel_table(ppl_context *ctx)
{
    return ctx->g_dekneel_table;
}

PPL_API uint8_t *ppl_b_dekneel_table(ppl_context *ctx)
{
    return ctx->b_dekneel_table;
}

PPL_API BOOLEAN ppl_copy_r_dekneel_table(ppl_context *ctx, const uint8_t *src)
{
    return copy_table(ctx->r_dekneel_table, src);
}

PPL_API BOOLEAN ppl_copy_g_dekneel_table(ppl_context *ctx, const uint8_t *src)
{
    return copy_table(ctx->g_dekneel_table, src);
}

PPL_API BOOLEAN ppl_copy_b_dekneel_table(ppl_context *ctx, const uint8_t *src)
{
    return copy_table(ctx->b_dekneel_table, src);
}

PPL_API BOOLEAN ppl_reset_rgb_dekneel_table(ppl_context *ctx)
{
    // The results can be dropped because copy_table fails only on a null source, and the identity
    // table is never null.
    copy_table(ctx->r_dekneel_table, identity_table.data());
    copy_table(ctx->g_dekneel_table, identity_table.data());
    copy_table(ctx->b_dekneel_table, identity_table.data());
    return TRUE;
}

// ---- offsets, gains, quality-test gains ----------------------------------------------

#define PPL_DEFINE_CHANNELS(family, get_r, get_g, get_b, set_rgb, set_r, set_g, set_b, reset, def)           \
    PPL_API int32_t get_r(ppl_context *ctx) { return ctx->*family.field[0]; }                                \
    PPL_API int32_t get_g(ppl_context *ctx) { return ctx->*family.field[1]; }                                \
    PPL_API int32_t get_b(ppl_context *ctx) { return ctx->*family.field[2]; }                                \
    PPL_API BOOLEAN set_rgb(ppl_context *ctx, int32_t r, int32_t g, int32_t b)                               \
    {                                                                                                         \
        return set_channels(ctx, family, PPL_RGB, r, g, b);                                                   \
    }                                                                                                         \
    PPL_API BOOLEAN set_r(ppl_context *ctx, int32_t r) { return set_channels(ctx, family, PPL_R, r, 0, 0); }  \
    PPL_API BOOLEAN set_g(ppl_context *ctx, int32_t g) { return set_channels(ctx, family, PPL_G, 0, g, 0); }  \
    PPL_API BOOLEAN set_b(ppl_context *ctx, int32_t b) { return set_channels(ctx, family, PPL_B, 0, 0, b); }  \
    PPL_API BOOLEAN reset(ppl_context *ctx) { return set_rgb(ctx, def, def, def); }

// The accessors of a family reach the context through its field array, in the order R, G, B. The
// reset passes one default for all three channels through the checked setter, so that default must
// lie within the family's limits: 0 for the offsets, 256 for both kinds of gain.
PPL_DEFINE_CHANNELS(deltas, ppl_r_delta, ppl_g_delta, ppl_b_delta, ppl_set_rgb_delta, ppl_set_r_delta,
                    ppl_set_g_delta, ppl_set_b_delta, ppl_reset_rgb_delta, 0)
PPL_DEFINE_CHANNELS(gains, ppl_nf88_r_gain, ppl_nf88_g_gain, ppl_nf88_b_gain, ppl_set_rgb_gain, ppl_set_r_gain,
                    ppl_set_g_gain, ppl_set_b_gain, ppl_reset_rgb_gain, 256)
PPL_DEFINE_CHANNELS(quals_gains, ppl_nf88_quals_r_gain, ppl_nf88_quals_g_gain, ppl_nf88_quals_b_gain,
                    ppl_set_quals_rgb_gain, ppl_set_quals_r_gain, ppl_set_quals_g_gain, ppl_set_quals_b_gain,
                    ppl_reset_quals_rgb_gain, 256)
#undef PPL_DEFINE_CHANNELS

// ---- sensor matrices -------------------------------------------------------------------

PPL_API BOOLEAN ppl_sensor_matrix(ppl_context *ctx, int32_t *out18)
{
    if (out18 == nullptr)
        return FALSE;
    // The size of the context's array sets the byte count, so the caller's buffer must be at least
    // that large.
    std::memcpy(out18, ctx->sensor_matrix, sizeof ctx->sensor_matrix);
    return TRUE;
}

PPL_API BOOLEAN ppl_copy_sensor_matrix(ppl_context *ctx, const int32_t *src18)
{
    if (src18 == nullptr)
        return FALSE;
    std::memcpy(ctx->sensor_matrix, src18, sizeof ctx->sensor_matrix);
    // The colour sets are derived from the stored matrix, so the copy has to come first. The index
    // upper bound uses the same rebuild, so changing either one refreshes the sets with the
    // current value of the other.
    return rebuild_colour_sets(ctx);
}

PPL_API BOOLEAN ppl_reset_sensor_matrix(ppl_context *ctx)
{
    // Taking the address of the first element turns the two-dimensional default table into the
    // flat pointer the copy expects. The rows lie one after another in memory, so a single memcpy
    // can read across them.
    return ppl_copy_sensor_matrix(ctx, &ppl_default_sensor_matrix[0][0]);
}

PPL_API int32_t ppl_sensor_matrix_index_upper_bound(ppl_context *ctx)
{
    return ctx->sensor_matrix_index_upper_bound;
}

PPL_API BOOLEAN ppl_set_sensor_matrix_index_upper_bound(ppl_context *ctx, int32_t bound)
{
    ctx->sensor_matrix_index_upper_bound = bound;
    return rebuild_colour_sets(ctx);
}

PPL_API BOOLEAN ppl_reset_sensor_matrix_index_upper_bound(ppl_context *ctx)
{
    return ppl_set_sensor_matrix_index_upper_bound(ctx, 12);
}

// ---- quality-test ranges -------------------------------------------------------------

#define PPL_DEFINE_DIFF_RANGE(name)                                                                   \
    PPL_API int32_t ppl_qual_##name##_min(ppl_context *ctx) { return ctx->qual_##name.min; }         \
    PPL_API int32_t ppl_qual_##name##_max(ppl_context *ctx) { return ctx->qual_##name.max; }         \
    PPL_API BOOLEAN ppl_set_qual_##name##_min_max(ppl_context *ctx, int32_t min, int32_t max)        \
    {                                                                                                 \
        return set_diff_range(ctx, &ppl_context::qual_##name, min, max,                               \
                              [](auto &p) -> auto & { return p.qual_##name##_bounds; });              \
    }
// The name is pasted into both the context field and the bounds field of the parameter block, so a
// new range needs both. The lambda returns auto & so that the builder writes into the block
// itself; returning by value would fill a temporary and lose the result.
PPL_DEFINE_DIFF_RANGE(BmGb)
PPL_DEFINE_DIFF_RANGE(GrmR)
PPL_DEFINE_DIFF_RANGE(BmGb_p_GrmR)
PPL_DEFINE_DIFF_RANGE(BmGb_m_GrmR)
#undef PPL_DEFINE_DIFF_RANGE

#define PPL_DEFINE_CHANNEL_RANGE(name, channel)                                                        \
    PPL_API int32_t ppl_qual_##name##_min(ppl_context *ctx) { return ctx->qual_##name.min; }          \
    PPL_API int32_t ppl_qual_##name##_max(ppl_context *ctx) { return ctx->qual_##name.max; }          \
    PPL_API BOOLEAN ppl_set_qual_##name##_min_max(ppl_context *ctx, int32_t min, int32_t max)         \
    {                                                                                                  \
        return set_channel_range(ctx, &ppl_context::qual_##name, channel, min, max);                   \
    }
PPL_DEFINE_CHANNEL_RANGE(R, PPL_R)
PPL_DEFINE_CHANNEL_RANGE(G, PPL_G)
PPL_DEFINE_CHANNEL_RANGE(B, PPL_B)
#undef PPL_DEFINE_CHANNEL_RANGE

PPL_API BOOLEAN ppl_set_qual_RGB_min_max(ppl_context *ctx, int32_t rmin, int32_t rmax, int32_t gmin, int32_t gmax,
                                         int32_t bmin, int32_t bmax)
{
    // Checks the three pairs before storing any, so a bad blue range cannot leave red and green
    // changed. One rebuild with the full mask then replaces the three that separate setters would
    // run.
    if (!channel_range_ok(rmin, rmax) || !channel_range_ok(gmin, gmax) || !channel_range_ok(bmin, bmax))
        return FALSE;
    store_range(ctx->qual_R, rmin, rmax);
    store_range(ctx->qual_G, gmin, gmax);
    store_range(ctx->qual_B, bmin, bmax);
    return rebuild_channel_ranges(ctx, PPL_RGB);
}

PPL_API BOOLEAN ppl_reset_qual_min_max(ppl_context *ctx)
{
    // These constants satisfy the range checks, so each call reaches its rebuild. The value
    // returned to the caller is that of the final RGB call.
    ppl_set_qual_BmGb_min_max(ctx, -25, 25);
    ppl_set_qual_GrmR_min_max(ctx, -25, 25);
    ppl_set_qual_BmGb_p_GrmR_min_max(ctx, -30, 30);
    ppl_set_qual_BmGb_m_GrmR_min_max(ctx, -30, 30);
    return ppl_set_qual_RGB_min_max(ctx, 0, 255, 0, 255, 0, 255);
}

PPL_API int32_t ppl_qAE_RGB_min(ppl_context *ctx)
{
    return ctx->qAE_RGB.min;
}

PPL_API int32_t ppl_qAE_RGB_max(ppl_context *ctx)
{
    return ctx->qAE_RGB.max;
}

PPL_API BOOLEAN ppl_set_qAE_RGB_min_max(ppl_context *ctx, int32_t min, int32_t max)
{
    if (!channel_range_ok(min, max))
        return FALSE;
    store_range(ctx->qAE_RGB, min, max);
    // One range serves all three colours here, so the builder takes no channel mask.
    return ppl_rebuild([ctx]<int VB>() { return build_qAE_bounds<VB>(ctx); });
}

PPL_API BOOLEAN ppl_reset_qAE_min_max(ppl_context *ctx)
{
    return ppl_set_qAE_RGB_min_max(ctx, 0, 255);
}

// ---- mirrors -----------------------------------------------------------------------------

PPL_API BOOLEAN ppl_h_mirror(ppl_context *ctx)
{
    return ctx->h_mirror;
}

PPL_API BOOLEAN ppl_v_mirror(ppl_context *ctx)
{
    return ctx->v_mirror;
}

PPL_API BOOLEAN ppl_set_h_mirror(ppl_context *ctx, int32_t on)
{
    // The flag has to be stored before the rebuild, since build_out_step gets nothing but the
    // context. set_low_byte always returns TRUE, so only the rebuild decides the result.
    set_low_byte(ctx->h_mirror, on);
    return rebuild_out_steps(ctx);
}

PPL_API BOOLEAN ppl_set_v_mirror(ppl_context *ctx, int32_t on)
{
    set_low_byte(ctx->v_mirror, on);
    return rebuild_out_steps(ctx);
}

PPL_API BOOLEAN ppl_reset_mirrors(ppl_context *ctx)
{
    // After this first call the output steps still follow the old horizontal flag. The second call
    // rebuilds them with both flags at 0, and its result is the one returned.
    ppl_set_v_mirror(ctx, 0);
    return ppl_set_h_mirror(ctx, 0);
}

// ---- everything ----------------------------------------------------------------------------

PPL_API BOOLEAN ppl_reset_all_controls(ppl_context *ctx)
{
    // Each control is restored through its own reset, so the defaults stay in one place and the
    // dependent vectors are rebuilt as each value is stored.
    ppl_reset_decimation(ctx);
    ppl_reset_quality(ctx);
    ppl_reset_mean_collection(ctx);
    ppl_reset_P3_only(ctx);
    ppl_reset_rgb_dekneel_table(ctx);
    ppl_reset_rgb_delta(ctx);
    ppl_reset_rgb_gain(ctx);
    ppl_reset_sensor_matrix(ctx);
    ppl_reset_sensor_matrix_index_upper_bound(ctx);
    ppl_reset_quals_rgb_gain(ctx);
    ppl_reset_qual_min_max(ctx);
    ppl_reset_qAE_min_max(ctx);
    // These nine calls match the rows of PPL_THRESHOLDS, but they are written by hand. A new row
    // defines its reset function without adding it here, so the call must be added as well.
    ppl_reset_edge_threshold(ctx);
    ppl_reset_edge_threshold2(ctx);
    ppl_reset_nf88_edge_enhance_factor(ctx);
    ppl_reset_noise_filter_G_12T_threshold(ctx);
    ppl_reset_noise_filter_R_8T_threshold(ctx);
    ppl_reset_noise_filter_B_8T_threshold(ctx);
    ppl_reset_CFA_T0_threshold(ctx);
    ppl_reset_CFA_T1_threshold(ctx);
    ppl_reset_intl_3T_threshold(ctx);
    ppl_reset_sat_hue(ctx);
    ppl_reset_contrast(ctx);
    ppl_reset_gamma(ctx);
    ppl_reset_mirrors(ctx);
    // The result covers this last reset only; those of the earlier calls are not combined into it.
    return ppl_reset_optical_black_b_gb_gr_r(ctx);
}
