// Frame walkers of the progressive conversions, shared by the reference and
// both kernel sets: they place the black bands and the picture rows (mirrors,
// bottom-up RGB) and call the row functions of one set for every row.
//
// `Rows` supplies, for its set:
//   prepare()   (anything the rows need before a frame: the constant block)
//   packed_pair_to_i420(s0, s1, y0, y1, u, v, width, luma, mirror)
//   packed12_pair_to_i420(s0, s1, y0, y1, u, v, width, mirror)
//   packed_to_rgb24_row(s, d, width, luma)
//   rgb24_to_rgb32_row(s, d, width)
// where `luma` is the byte of each 16-bit word that holds the luma (0 YUYV,
// 1 UYVY) and `mirror` reverses the pixel order of the output rows. The
// reference has ppl_ref::Rows (ref/ppl_ref_rows.h), the vector sets
// ppl_progressive::rows<VB> (ppl_progressive_simd.h); a set's file defines its
// seven front ends with PPL_DEFINE_PROGRESSIVE_FRONT_ENDS(set, Rows).
#pragma once

#include <cstring>

#include "ppl_convert.h"

namespace ppl_walk {

inline constexpr uint8_t kBlackLuma = 0x10;
inline constexpr uint8_t kBlackChroma = 0x80;

// Only the 1:1 geometry has a progressive kernel: output width = input width.
inline bool progressive_geometry_ok(const ppl_context *ctx)
{
    return ctx->decimation == PPL_DECI_1_1 && ctx->in_width == ctx->out_width && ctx->out_width >= 0 &&
           ctx->out_height >= 0;
}

inline void fill_rows(uint8_t *plane, int32_t stride, int32_t first, int32_t count, uint8_t value)
{
    if (count > 0)
        std::memset(plane + static_cast<ptrdiff_t>(first) * stride, value, static_cast<size_t>(count) * stride);
}

// Picture rows of an I420 output come in pairs; a leftover single row joins
// the bottom band.
inline ppl_bands i420_luma_bands(const ppl_context *ctx)
{
    ppl_bands b = ppl_output_bands(ctx, ctx->in_height);
    if (b.picture % 2 != 0) {
        b.picture -= 1;
        b.bottom += 1;
    }
    return b;
}

// The I420 frame: source line pairs of `src_stride` bytes, converted by
// `pair` (a row function of the set) into two Y rows and one U and V row.
template <typename PairFn>
BOOLEAN to_i420(ppl_context *ctx, const ppl_frame *frame, int32_t src_stride, PairFn pair)
{
    const int32_t W = ctx->out_width;
    const ppl_bands y = i420_luma_bands(ctx);
    const ppl_bands c = ppl_i420_chroma_bands(y);
    const int32_t cw = W / 2;
    uint8_t *Y = frame->dst;
    uint8_t *U = frame->dst_u;
    uint8_t *V = U + ctx->out_pixels_div4;
    const bool h = ctx->h_mirror != 0, v = ctx->v_mirror != 0;

    fill_rows(Y, W, 0, y.top, kBlackLuma);
    fill_rows(Y, W, y.top + y.picture, y.bottom, kBlackLuma);
    fill_rows(U, cw, 0, c.top, kBlackChroma);
    fill_rows(U, cw, c.top + c.picture, c.bottom, kBlackChroma);
    fill_rows(V, cw, 0, c.top, kBlackChroma);
    fill_rows(V, cw, c.top + c.picture, c.bottom, kBlackChroma);

    const uint8_t *s = frame->src;
    for (int32_t j = 0; j < y.picture / 2; ++j, s += 2 * static_cast<ptrdiff_t>(src_stride)) {
        const int32_t r0 = v ? y.top + y.picture - 1 - 2 * j : y.top + 2 * j;
        const int32_t r1 = v ? r0 - 1 : r0 + 1;
        const int32_t cr = v ? c.top + c.picture - 1 - j : c.top + j;
        pair(s, s + src_stride, Y + static_cast<ptrdiff_t>(r0) * W, Y + static_cast<ptrdiff_t>(r1) * W,
             U + static_cast<ptrdiff_t>(cr) * cw, V + static_cast<ptrdiff_t>(cr) * cw, W, h);
    }
    return TRUE;
}

template <class Rows>
BOOLEAN packed_to_i420(ppl_context *ctx, const ppl_frame *frame, int luma)
{
    if (!progressive_geometry_ok(ctx) || ctx->out_width % 2 != 0 || ctx->out_height % 2 != 0)
        return FALSE;
    return to_i420(ctx, frame, 2 * ctx->in_width,
                   [luma](const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *u, uint8_t *v,
                          int32_t w, bool mirror) { Rows::packed_pair_to_i420(s0, s1, y0, y1, u, v, w, luma, mirror); });
}

template <class Rows>
BOOLEAN packed12_to_i420(ppl_context *ctx, const ppl_frame *frame)
{
    if (!progressive_geometry_ok(ctx) || ctx->out_width % 8 != 0 || ctx->out_height % 2 != 0)
        return FALSE;
    return to_i420(ctx, frame, ctx->in_width / 2 * 3,
                   [](const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *u, uint8_t *v,
                      int32_t w, bool mirror) { Rows::packed12_pair_to_i420(s0, s1, y0, y1, u, v, w, mirror); });
}

// Bottom-up RGB output of `bpp` bytes a pixel: picture row r (top first) is
// memory line height - 1 - r; black rows are zero bytes. `row` converts
// source picture line y into its memory line.
template <typename RowFn>
BOOLEAN to_bottom_up_rgb(ppl_context *ctx, uint8_t *dst, int32_t bpp, RowFn row)
{
    const ppl_bands b = ppl_output_bands(ctx, ctx->in_height);
    const int32_t stride = bpp * b.width;
    // Memory lines: the bottom band first, then the picture, then the top band.
    fill_rows(dst, stride, 0, b.bottom, 0);
    fill_rows(dst, stride, b.bottom + b.picture, b.top, 0);
    for (int32_t y = 0; y < b.picture; ++y)
        row(y, dst + static_cast<ptrdiff_t>(b.height - 1 - (b.top + y)) * stride);
    return TRUE;
}

template <class Rows>
BOOLEAN packed_to_rgb24(ppl_context *ctx, const ppl_frame *frame, int luma)
{
    if (!progressive_geometry_ok(ctx) || ctx->out_width % 2 != 0)
        return FALSE;
    const int32_t W = ctx->out_width;
    const uint8_t *src = frame->src;
    return to_bottom_up_rgb(ctx, frame->dst, 3, [&](int32_t y, uint8_t *line) {
        Rows::packed_to_rgb24_row(src + static_cast<ptrdiff_t>(y) * 2 * W, line, W, luma);
    });
}

// RGB24 in and RGB32 out, both bottom-up: source picture line y is source
// memory line in_height - 1 - y.
template <class Rows>
BOOLEAN rgb24_to_rgb32(ppl_context *ctx, const ppl_frame *frame)
{
    if (!progressive_geometry_ok(ctx))
        return FALSE;
    const int32_t W = ctx->out_width;
    const int32_t H_in = ctx->in_height;
    const uint8_t *src = frame->src;
    return to_bottom_up_rgb(ctx, frame->dst, 4, [&](int32_t y, uint8_t *line) {
        Rows::rgb24_to_rgb32_row(src + static_cast<ptrdiff_t>(H_in - 1 - y) * 3 * W, line, W);
    });
}

// Every progressive front end: count the frame and return the walker's result.
inline BOOLEAN counted(ppl_context *ctx, BOOLEAN result)
{
    ctx->n_frame += 1;
    return result;
}

} // namespace ppl_walk

// Defines the seven progressive front ends of a set from its Rows.
#define PPL_DEFINE_PROGRESSIVE_FRONT_END(name, set, Rows, walk)               \
    BOOLEAN process_##name##_##set(ppl_context *ctx, const ppl_frame *frame)   \
    {                                                                         \
        Rows::prepare();                                                      \
        return ppl_walk::counted(ctx, ppl_walk::walk);                        \
    }
#define PPL_DEFINE_PROGRESSIVE_FRONT_ENDS(set, Rows)                                                       \
    PPL_DEFINE_PROGRESSIVE_FRONT_END(yuyvtoi420, set, Rows, packed_to_i420<Rows>(ctx, frame, 0))         \
    PPL_DEFINE_PROGRESSIVE_FRONT_END(uyvytoi420, set, Rows, packed_to_i420<Rows>(ctx, frame, 1))         \
    PPL_DEFINE_PROGRESSIVE_FRONT_END(yuyvtorgb24, set, Rows, packed_to_rgb24<Rows>(ctx, frame, 0))       \
    PPL_DEFINE_PROGRESSIVE_FRONT_END(uyvytorgb24, set, Rows, packed_to_rgb24<Rows>(ctx, frame, 1))       \
    PPL_DEFINE_PROGRESSIVE_FRONT_END(yuyvyyyytoi420, set, Rows, packed12_to_i420<Rows>(ctx, frame))      \
    PPL_DEFINE_PROGRESSIVE_FRONT_END(uyvyyyyytoi420, set, Rows, packed12_to_i420<Rows>(ctx, frame))      \
    PPL_DEFINE_PROGRESSIVE_FRONT_END(rgb24torgb32, set, Rows, rgb24_to_rgb32<Rows>(ctx, frame))
