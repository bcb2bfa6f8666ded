// The Bayer engine's one-pass walker: qualities 3 (each 2x2 cell on its own
// through a fixed colour set) and 13 (the conditioned sample as grey). A line
// pair at a time: both lines conditioned through the window and written
// back, the pair's statistics gathered as for every quality, then the pair's
// cells converted and handed to the output's writer. No cell reads outside
// itself, so there is no border rule and no delay between the steps.
// Included at the end of bayer_engine.h.
#pragma once

#include <cstring>

#include "bayer/bayer_engine.h"

namespace ppl_bayer {

// The words of a fixed colour set: studio YCbCr (the luma offset on the luma
// row, 32 on the chroma rows) or RGB (its offset on every row); no slope.
template <int VB>
matrix_words fixed_matrix_of(const ppl_kernel_params_t<VB> &kp, bool rgb)
{
    const auto *fixed = rgb ? kp.fixed_rgb : kp.fixed_yuv_16_235;
    matrix_words m;
    for (int k = 0; k < 9; ++k) {
        m.base[k] = static_cast<int16_t>(fixed[k].word(0));
        m.slope[k] = 0;
    }
    m.offset = static_cast<int16_t>((rgb ? kp.offset_rgb : kp.offset_yuv_16_235).word(0));
    m.add[0] = m.offset;
    if (rgb)
        m.add[1] = m.add[2] = m.offset;
    m.bound = 0;
    narrow_rows(m);
    return m;
}

// The writer of each output for a converted line pair p. Studio outputs take
// the pair's luma lines with the chroma of its cells at window_cb / window_cr
// of line 2p; RGB takes R, G and B lines of both lines.
template <class Sink>
struct cell_sink;

// I420: decimation 0 both lines and a chroma row; 1 the B-site luma of each
// cell and, on odd pairs, every second cell's chroma of the even pair before;
// -1 every plane in the 1:2 layout.
template <>
struct cell_sink<i420_sink> {
    static constexpr bool rgb = false;
    static void pair(ppl_context *ctx, const ppl_frame *f, uint8_t *win, int32_t p, const uint8_t *y0,
                     const uint8_t *y1)
    {
        if (ctx->decimation >= 0) {
            const int32_t c = ctx->decimation == 0 ? 2 * p : 2 * (p & ~1);
            write_i420_pair(ctx, f, p, y0, y1, window_cb(win, c), window_cr(win, c));
            return;
        }
        const int32_t w = ctx->in_width, h = ctx->in_height;
        const bool hm = ctx->h_mirror != 0, vm = ctx->v_mirror != 0;
        write_enlarged_line(f->dst, w, h, 2 * p, y0, hm, vm);
        write_enlarged_line(f->dst, w, h, 2 * p + 1, y1, hm, vm);
        write_enlarged_line(f->dst_u, w / 2, h / 2, p, window_cb(win, 2 * p), hm, vm);
        write_enlarged_line(f->dst_u + ctx->out_pixels_div4, w / 2, h / 2, p, window_cr(win, 2 * p), hm, vm);
    }
};

// Packed 4:2:2: both lines with the cell's chroma (at 2:1 the writer keeps
// the even lines and every second cell's chroma).
template <bool uyvy>
struct cell_sink<packed_sink<uyvy>> {
    static constexpr bool rgb = false;
    static void pair(ppl_context *ctx, const ppl_frame *f, uint8_t *win, int32_t p, const uint8_t *y0,
                     const uint8_t *y1)
    {
        const uint8_t *cb = window_cb(win, 2 * p), *cr = window_cr(win, 2 * p);
        write_packed_line<uyvy>(ctx, f->dst, 2 * p, y0, cb, cr);
        write_packed_line<uyvy>(ctx, f->dst, 2 * p + 1, y1, cb, cr);
    }
};

// RGB: each line packed into pixels and written (at 2:1 the even lines
// only); 1:2 in memory order.
template <class L, int bpp>
struct cell_sink<rgb_sink<L, bpp>> {
    static constexpr bool rgb = true;
    static void line(ppl_context *ctx, const ppl_frame *f, uint8_t *win, int32_t y, const uint8_t *r,
                     const uint8_t *g, const uint8_t *b)
    {
        if (ctx->decimation > 0 && (y & 1))
            return;
        uint8_t *px = window_pixels(win);
        for (int32_t x = 0; x < ctx->in_width; x += L::N)
            L::store_pixels(px + 4 * x, L::load(b + x), L::load(g + x), L::load(r + x));
        if (ctx->decimation < 0)
            write_rgb_enlarged_line<bpp>(ctx, f->dst, y, px, px + 4 * kMaxWidth);
        else
            write_rgb_line<bpp>(ctx, f->dst, y, px, px + 4 * kMaxWidth);
    }
};

template <class L, int VB, class Sink>
void one_pass(ppl_context *ctx, const ppl_frame *f, const ppl_bayer_plan &plan)
{
    using Out = cell_sink<Sink>;
    const int32_t w = ctx->in_width, h = ctx->in_height;
    const ppl_kernel_params_t<VB> &kp = ctx->params<VB>();
    uint8_t *win = ctx->bayer_window;
    const bool mono = plan.policy->kind == PPL_BAYER_MONO;
    site_words sw[4];
    read_sites(kp, sw);
    build_site_tables(win, sw, mono ? ctx->yuv_contrast_gamma_table : ctx->rgb_gamma_table);
    const bool collect = ctx->mean_collection != 0 && plan.stats != nullptr;
    const sample_tests tests(ctx, sw);
    const matrix_words words = fixed_matrix_of(kp, Out::rgb);
    const bool narrow = words.narrow[0] && words.narrow[1] && words.narrow[2];
    if constexpr (!Out::rgb) {
        // Grey: the chroma of every cell is 128, in both chroma slots the
        // writers read.
        if (mono)
            for (int32_t y : {0, 2}) {
                std::memset(window_cb(win, y), 0x80, static_cast<size_t>(w / 2));
                std::memset(window_cr(win, y), 0x80, static_cast<size_t>(w / 2));
            }
    }
    for (int32_t p = 0; p < h / 2; ++p) {
        const int32_t y = 2 * p;
        uint8_t *m0 = window_line(win, RING_MOSAIC, y), *m1 = window_line(win, RING_MOSAIC, y + 1);
        condition_pair<L, VB>(ctx, f, plan, tests, collect, y, m0, m1);
        if constexpr (Out::rgb) {
            if (mono) {
                Out::line(ctx, f, win, y, m0, m0, m0);
                Out::line(ctx, f, win, y + 1, m1, m1, m1);
                continue;
            }
            uint8_t *r = window_line(win, RING_LUMA, 0), *b = window_line(win, RING_LUMA, 1);
            uint8_t *g0 = window_line(win, RING_GREEN, 0), *g1 = window_line(win, RING_GREEN, 1);
            if (narrow)
                cell_rgb_line<L, true>(r, g0, g1, b, m0, m1, w, words);
            else
                cell_rgb_line<L, false>(r, g0, g1, b, m0, m1, w, words);
            Out::line(ctx, f, win, y, r, g0, b);
            Out::line(ctx, f, win, y + 1, r, g1, b);
        } else {
            uint8_t *y0 = window_line(win, RING_LUMA, y), *y1 = window_line(win, RING_LUMA, y + 1);
            if (mono) {
                mono_luma_line<L>(y0, m0, w);
                mono_luma_line<L>(y1, m1, w);
            } else if (narrow) {
                cell_studio_line<L, true>(y0, y1, window_cb(win, y), window_cr(win, y), m0, m1, w, words);
            } else {
                cell_studio_line<L, false>(y0, y1, window_cb(win, y), window_cr(win, y), m0, m1, w, words);
            }
            Out::pair(ctx, f, win, p, y0, y1);
        }
    }
}

} // namespace ppl_bayer
