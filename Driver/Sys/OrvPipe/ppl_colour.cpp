// Saturation and hue, contrast and gamma: the colour matrices, the contrast
// curve, the gamma curves and the combined contrast-gamma tables.
#include <cstring>

#include "ppl_arith.h"
#include "ppl_context.h"

namespace {

// Angle reduced to 0..359 degrees.
int32_t reduce_degrees(int32_t a)
{
    // C++ remainders take the sign of the dividend, so -30 leaves -30 here and becomes 330 on the
    // next line.
    int32_t d = a % 360;
    return d < 0 ? d + 360 : d;
}

// sin in 4.12 from the quarter-wave table.
int32_t sin_q12(int32_t a)
{
    // The table covers only 0 to 90 degrees, so the other quadrants are folded onto it. For 210, d
    // becomes 150 with the sign flipped, and the result is minus entry 30.
    int32_t d = reduce_degrees(a);
    bool negate = false;
    if (d > 180) {
        d = 360 - d;
        negate = true;
    }
    const int32_t v = d <= 90 ? ppl_sine_table[d] : ppl_sine_table[180 - d];
    return negate ? -v : v;
}

int32_t cos_q12(int32_t a)
{
    // Uses cos a = sin(90 - a). Reducing first keeps the subtraction from overflowing for extreme
    // angles.
    return sin_q12(90 - reduce_degrees(a));
}

// 3x3 product in 4.12, rounded; 32-bit arithmetic.
void matrix3_mul_q12(const int32_t *a, const int32_t *b, int32_t *out)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // 2048 is one half in 4.12, so the shift below rounds to nearest instead of down.
            int32_t sum = 2048;
            for (int k = 0; k < 3; ++k)
                sum = wrap_add(sum, wrap_mul(a[3 * r + k], b[3 * k + c]));
            out[3 * r + c] = sum >> 12;
        }
}

// Contrast is applied first and its result indexes the gamma curve. Each setter that replaces one
// of the three source tables calls this afterwards, or the combined tables would go stale.
void rebuild_contrast_gamma_tables(ppl_context *ctx)
{
    for (int i = 0; i < 256; ++i) {
        ctx->yuv_contrast_gamma_table[i] = ctx->yuv_gamma_table[ctx->contrast_table[i]];
        ctx->rgb_contrast_gamma_table[i] = ctx->rgb_gamma_table[ctx->contrast_table[i]];
    }
}

struct curve_point {
    int32_t x, y;
};

// Piecewise-linear curve in 12.4 fixed point through the given points.
int32_t interpolate_curve(const curve_point *points, int count, int32_t t)
{
    // Points must have strictly increasing x, since the x distance is a divisor. a and b hold the
    // start of the current segment, s its slope.
    int32_t a = points[0].x * 16, b = points[0].y * 16, s = 0;
    for (int k = 1; k < count; ++k) {
        const int32_t e = points[k].x * 16, d = points[k].y * 16;
        // Both differences are in 12.4, so the quotient is a slope with 12 fraction bits. The
        // largest numerator, 4080 * 4096, fits in 32 bits.
        s = ((d - b) * 4096) / (e - a);
        if (t <= e)
            break;
        a = e;
        b = d;
    }
    return ((((t - a) * s) >> 12) + b) >> 4;
}

// With x = 50, y = 0 the curve is flat up to 50, climbs to 255 at 205 and stays there. Input 128
// gives t = 2048, slope 6738 and output 128.
void build_curve_table(ppl_context *ctx, int32_t x, int32_t y)
{
    curve_point points[4];
    int count;
    if (x > 0) {
        points[0] = {0, 0};
        points[1] = {x, y};
        points[2] = {255 - x, 255 - y};
        points[3] = {255, 255};
        count = 4;
    } else {
        // With x = 0 the four-point form would put two points at the same x and divide by zero, so
        // one line from (0, y) to (255, 255 - y) is used.
        points[0] = {0, y};
        points[1] = {255, 255 - y};
        count = 2;
    }
    for (int i = 0; i < 256; ++i)
        ctx->contrast_table[i] = static_cast<uint8_t>(interpolate_curve(points, count, i << 4));
}

} // namespace

PPL_API int32_t ppl_nf88_sat(ppl_context *ctx)
{
    return ctx->nf88_sat;
}

PPL_API int32_t ppl_hue_degree(ppl_context *ctx)
{
    return ctx->hue_degree;
}

PPL_API BOOLEAN ppl_set_sat_hue(ppl_context *ctx, int32_t sat, int32_t hue)
{
    // The unsigned cast turns negative values into huge ones, so one comparison rejects both ends
    // before anything is stored.
    if (static_cast<uint32_t>(sat) > 512)
        return FALSE;
    const int32_t h = reduce_degrees(hue);
    ctx->nf88_sat = sat;
    ctx->hue_degree = h;

    // sat is 8.8 with 256 as 1.0, so the shift by 8 leaves these products in 4.12; chroma_matrix
    // drops four more bits to reach 8.8.
    const int32_t sc = (cos_q12(h) * sat) >> 8;
    const int32_t ss = (sin_q12(h) * sat) >> 8;
    ctx->chroma_matrix[0] = sc >> 4;
    ctx->chroma_matrix[1] = (-ss) >> 4;
    ctx->chroma_matrix[2] = ss >> 4;
    ctx->chroma_matrix[3] = sc >> 4;

    // Luma gain in 8.8: contrast 0 gives 256 (1.0), 127 gives 510 and -127 gives 129. Positive
    // steps count double.
    const int32_t g = ctx->contrast_c >= 0 ? 256 + 2 * ctx->contrast_c : 256 + ctx->contrast_c;
    // Row 0 scales luma by the gain, with 16 * g lifting 8.8 to 4.12. The other rows rotate the
    // two chroma components by the hue and scale them by the saturation.
    const int32_t luma_sat[9] = {16 * g, 0, 0, 0, sc, -ss, 0, ss, sc};
    const ppl_ycbcr_coefficients &full = ppl_ycbcr_coefficient_sets[0];
    const ppl_ycbcr_coefficients &studio = ppl_ycbcr_coefficient_sets[1];

    int32_t t[9], u[9], v[9];
    matrix3_mul_q12(luma_sat, studio.rgb_to_ycbcr, t);
    for (int i = 0; i < 9; ++i)
        ctx->rgb_to_yuv_16_235_matrix[i] = (t[i] + 8) >> 4;
    // 32768 is 128 in 8.8. The subtracted offset is scaled by g so that it follows the luma gain.
    ctx->yuv_16_235_offset = 32768 - g * studio.chroma_offset;

    matrix3_mul_q12(luma_sat, full.rgb_to_ycbcr, u);
    for (int i = 0; i < 9; ++i)
        ctx->rgb_to_yuv_matrix[i] = (u[i] + 8) >> 4;
    ctx->yuv_offset = 32768 - g * full.chroma_offset;

    // Takes u still in 4.12, before the rounding to 8.8, so the RGB-to-RGB matrix is not rounded
    // twice to the coarser scale.
    matrix3_mul_q12(full.ycbcr_to_rgb, u, v);
    for (int i = 0; i < 9; ++i)
        ctx->rgb_to_rgb_matrix[i] = (v[i] + 8) >> 4;
    ctx->rgb_offset = (ctx->yuv_offset * full.ycbcr_to_rgb[0]) >> 12;

    // build_colour_sets receives only the context, so the matrices and offsets must be stored
    // before this call.
    ppl_rebuild([ctx]<int VB>() { return build_colour_sets<VB>(ctx); });
    return TRUE;
}

PPL_API BOOLEAN ppl_set_sat(ppl_context *ctx, int32_t sat)
{
    return ppl_set_sat_hue(ctx, sat, ctx->hue_degree);
}

PPL_API BOOLEAN ppl_set_hue(ppl_context *ctx, int32_t hue)
{
    return ppl_set_sat_hue(ctx, ctx->nf88_sat, hue);
}

PPL_API BOOLEAN ppl_reset_sat_hue(ppl_context *ctx)
{
    // 256 is a saturation of 1.0 in 8.8.
    return ppl_set_sat_hue(ctx, 256, 0);
}

PPL_API BOOLEAN ppl_set_contrast_xy(ppl_context *ctx, int32_t x, int32_t y)
{
    // x up to 127 stays below 255 - x, which keeps the middle segment of the curve from having
    // zero or negative width.
    if (static_cast<uint32_t>(x) > 127 || static_cast<uint32_t>(y) > 255)
        return FALSE;
    ctx->contrast_x = x;
    ctx->contrast_y = y;
    build_curve_table(ctx, x, y);
    rebuild_contrast_gamma_tables(ctx);
    // Repeats the stored saturation and hue because the matrices and offsets also depend on
    // contrast_c.
    return ppl_set_sat_hue(ctx, ctx->nf88_sat, ctx->hue_degree);
}

PPL_API BOOLEAN ppl_set_contrast_c(ppl_context *ctx, int32_t c, int32_t *x_out, int32_t *y_out)
{
    if (c < -127 || c > 127)
        return FALSE;
    // A positive c moves the curve's ends inward along x and steepens it; a negative c raises the
    // low end and lowers the high end. Thus -50 becomes x = 0, y = 50.
    const int32_t x = c >= 0 ? c : 0;
    const int32_t y = c >= 0 ? 0 : -c;
    if (x_out)
        *x_out = x;
    if (y_out)
        *y_out = y;
    // Must be stored before the call below, which ends in ppl_set_sat_hue and reads it for the
    // luma gain.
    ctx->contrast_c = c;
    return ppl_set_contrast_xy(ctx, x, y);
}

PPL_API BOOLEAN ppl_reset_contrast(ppl_context *ctx)
{
    return ppl_set_contrast_c(ctx, 0, nullptr, nullptr);
}

PPL_API BOOLEAN ppl_copy_contrast_table(ppl_context *ctx, const uint8_t *src)
{
    if (src == nullptr)
        return FALSE;
    // Reads 256 bytes. Only the tables change; the stored contrast values and the matrices stay as
    // they were.
    std::memcpy(ctx->contrast_table, src, 256);
    rebuild_contrast_gamma_tables(ctx);
    return TRUE;
}

PPL_API uint8_t *ppl_contrast_table(ppl_context *ctx)
{
    // Points into the context itself; writing through it does not refresh the combined tables.
    return ctx->contrast_table;
}

PPL_API uint8_t *ppl_yuv_contrast_gamma_table(ppl_context *ctx)
{
    return ctx->yuv_contrast_gamma_table;
}

PPL_API uint8_t *ppl_rgb_contrast_gamma_table(ppl_context *ctx)
{
    return ctx->rgb_contrast_gamma_table;
}

PPL_API uint8_t *ppl_yuv_gamma_table(ppl_context *ctx)
{
    return ctx->yuv_gamma_table;
}

PPL_API uint8_t *ppl_rgb_gamma_table(ppl_context *ctx)
{
    return ctx->rgb_gamma_table;
}

PPL_API BOOLEAN ppl_copy_yuv_gamma_table(ppl_context *ctx, const uint8_t *src)
{
    if (src == nullptr)
        return FALSE;
    std::memcpy(ctx->yuv_gamma_table, src, 256);
    rebuild_contrast_gamma_tables(ctx);
    // Zero replaces the exponent, as a caller's table need not match one of the built-in curves.
    ctx->nf20_12_gamma = 0;
    return TRUE;
}

PPL_API BOOLEAN ppl_copy_rgb_gamma_table(ppl_context *ctx, const uint8_t *src)
{
    if (src == nullptr)
        return FALSE;
    std::memcpy(ctx->rgb_gamma_table, src, 256);
    rebuild_contrast_gamma_tables(ctx);
    ctx->nf20_12_gamma = 0;
    return TRUE;
}

PPL_API BOOLEAN ppl_set_gamma(ppl_context *ctx, int32_t gamma)
{
    if (gamma < -32 || gamma > 32)
        return FALSE;
    // Maps -32..32 to curve index 0..64.
    const int k = gamma + 32;
    ppl_copy_yuv_gamma_table(ctx, ppl_gamma_tables65x256_16_235[k]);
    ppl_copy_rgb_gamma_table(ctx, ppl_gamma_tables65x256[k]);
    // Must follow the two copies, since each of them clears the exponent.
    ctx->nf20_12_gamma = ppl_nf20_12_gamma_exponents[k];
    ctx->gamma = gamma;
    return TRUE;
}

PPL_API BOOLEAN ppl_reset_gamma(ppl_context *ctx)
{
    return ppl_set_gamma(ctx, 0);
}

PPL_API int32_t ppl_nf20_12_gamma(ppl_context *ctx, int32_t *gamma_out, int32_t *min_out, int32_t *max_out)
{
    // Each output pointer may be null.
    if (gamma_out)
        *gamma_out = ctx->gamma;
    if (min_out)
        *min_out = -32;
    if (max_out)
        *max_out = 32;
    return ctx->nf20_12_gamma;
}

PPL_API BOOLEAN ppl_get_yuv_gamma_table(ppl_context *ctx, uint8_t *dst)
{
    if (dst == nullptr)
        return FALSE;
    std::memcpy(dst, ctx->yuv_gamma_table, 256);
    return TRUE;
}

PPL_API BOOLEAN ppl_get_rgb_gamma_table(ppl_context *ctx, uint8_t *dst)
{
    if (dst == nullptr)
        return FALSE;
    std::memcpy(dst, ctx->rgb_gamma_table, 256);
    return TRUE;
}

// The global curve sets: the context argument is not used.
PPL_API BOOLEAN ppl_copy_gamma_tables65x256(ppl_context *, const uint8_t *src)
{
    if (src == nullptr)
        return FALSE;
    // Copies 65 * 256 = 16640 bytes. Tables already in a context keep their contents until
    // ppl_set_gamma copies a curve again.
    std::memcpy(ppl_gamma_tables65x256, src, sizeof ppl_gamma_tables65x256);
    return TRUE;
}

PPL_API BOOLEAN ppl_copy_gamma_tables65x256_16_235(ppl_context *, const uint8_t *src)
{
    if (src == nullptr)
        return FALSE;
    std::memcpy(ppl_gamma_tables65x256_16_235, src, sizeof ppl_gamma_tables65x256_16_235);
    return TRUE;
}

PPL_API BOOLEAN ppl_get_gamma_tables65x256(ppl_context *, uint8_t *dst)
{
    if (dst == nullptr)
        return FALSE;
    // dst must have room for all 16640 bytes.
    std::memcpy(dst, ppl_gamma_tables65x256, sizeof ppl_gamma_tables65x256);
    return TRUE;
}

PPL_API BOOLEAN ppl_get_gamma_tables65x256_16_235(ppl_context *, uint8_t *dst)
{
    if (dst == nullptr)
        return FALSE;
    std::memcpy(dst, ppl_gamma_tables65x256_16_235, sizeof ppl_gamma_tables65x256_16_235);
    return TRUE;
}
