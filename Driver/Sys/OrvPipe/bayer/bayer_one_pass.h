// The Bayer engine's one-pass walker: qualities 3 (each 2x2 cell on its own
// through a fixed colour set) and 13 (the conditioned sample as grey). A line
// pair at a time: both lines conditioned (in place, or through the window and
// written back where the statistics sample the pair, as for every quality),
// then the pair's cells converted and handed to the output's writer. No cell
// reads outside itself, so there is no border rule and no delay between the
// steps.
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

// step.template operator()<narrow, hm>() with the frame's two choices as
// constants.
template <class Step>
[[gnu::always_inline]] inline void with_narrow_and_mirror(bool narrow, bool hm, Step &&step)
{
    if (hm)
        narrow ? step.template operator()<true, true>() : step.template operator()<false, true>();
    else
        narrow ? step.template operator()<true, false>() : step.template operator()<false, false>();
}

// The writer of each output for a converted line pair. Studio outputs give
// the cell step the rows for the luma of line y and the chroma of pair p (in
// the window, or the output rows themselves where a picture row is a line
// as it stands), then take the pair; RGB takes each line's pixels.
template <class Sink>
struct cell_sink;

// I420: decimation 0 both lines and a chroma row (unmirrored or v_mirror: the
// cell step writes the planes' rows itself); 1 the B-site luma of each cell
// and, on odd pairs, every second cell's chroma of the even pair before; -1
// every plane in the 1:2 layout.
template <>
struct cell_sink<i420_sink> {
    static constexpr bool rgb = false;
    static constexpr bool packed = false;
    static bool direct(const ppl_context *ctx) { return ctx->decimation == 0 && ctx->h_mirror == 0; }
    static size_t row(const ppl_context *ctx, int32_t r, int32_t rows)
    {
        return static_cast<size_t>(ctx->v_mirror != 0 ? rows - 1 - r : r);
    }
    static uint8_t *luma(const ppl_context *ctx, const ppl_frame *f, uint8_t *win, int32_t y)
    {
        return direct(ctx) ? f->dst + row(ctx, y, ctx->out_height) * ctx->out_width : window_line(win, RING_LUMA, y);
    }
    // Cb of pair p, and Cr after it in the plane (or kStride / 2 on in the window).
    static uint8_t *cb(const ppl_context *ctx, const ppl_frame *f, uint8_t *win, int32_t p)
    {
        return direct(ctx) ? f->dst_u + row(ctx, p, ctx->out_height / 2) * (ctx->out_width / 2) : window_cb(win, 2 * p);
    }
    static uint8_t *cr(const ppl_context *ctx, const ppl_frame *f, uint8_t *win, int32_t p)
    {
        return direct(ctx) ? cb(ctx, f, win, p) + ctx->out_pixels_div4 : window_cr(win, 2 * p);
    }
    static void pair(ppl_context *ctx, const ppl_frame *f, uint8_t *win, int32_t p, const uint8_t *y0,
                     const uint8_t *y1)
    {
        if (direct(ctx))
            return;
        if (ctx->decimation > 0) {
            const int32_t c = 2 * (p & ~1);
            write_i420_pair(ctx, f, p, y0, y1, window_cb(win, c), window_cr(win, c));
            return;
        }
        if (ctx->decimation == 0) {
            write_i420_pair(ctx, f, p, y0, y1, window_cb(win, 2 * p), window_cr(win, 2 * p));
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
    static constexpr bool packed = true;
    // At 1:1 the cell step writes both output rows of a pair itself.
    template <class L>
    static bool cells(const ppl_context *ctx, const ppl_frame *f, int32_t y, const uint8_t *m0, const uint8_t *m1,
                      const matrix_words &words, bool narrow)
    {
        if (ctx->decimation != 0)
            return false;
        const int32_t w = ctx->in_width;
        auto row = [ctx, f](int32_t line) {
            const int32_t r = ctx->v_mirror != 0 ? ctx->out_height - 1 - line : line;
            return f->dst + static_cast<size_t>(r) * 2 * ctx->out_width;
        };
        uint8_t *r0 = row(y), *r1 = row(y + 1);
        with_narrow_and_mirror(narrow, ctx->h_mirror != 0, [&]<bool n, bool hm>() {
            cell_packed_line<L, n, uyvy, hm>(r0, r1, m0, m1, w, words);
        });
        return true;
    }
    static uint8_t *luma(const ppl_context *, const ppl_frame *, uint8_t *win, int32_t y)
    {
        return window_line(win, RING_LUMA, y);
    }
    static uint8_t *cb(const ppl_context *, const ppl_frame *, uint8_t *win, int32_t p) { return window_cb(win, 2 * p); }
    static uint8_t *cr(const ppl_context *, const ppl_frame *, uint8_t *win, int32_t p) { return window_cr(win, 2 * p); }
    static void pair(ppl_context *ctx, const ppl_frame *f, uint8_t *win, int32_t p, const uint8_t *y0,
                     const uint8_t *y1)
    {
        const uint8_t *cb = window_cb(win, 2 * p), *cr = window_cr(win, 2 * p);
        write_packed_line<uyvy>(ctx, f->dst, 2 * p, y0, cb, cr);
        write_packed_line<uyvy>(ctx, f->dst, 2 * p + 1, y1, cb, cr);
    }
};

// RGB: each line's pixels written (at 2:1 the even lines only); 1:2 in
// memory order. The writers may reorder the pixels in place.
template <class L, int bpp>
struct cell_sink<rgb_sink<L, bpp>> {
    static constexpr bool rgb = true;
    template <class Lanes>
    static void half(const ppl_context *ctx, uint8_t *row, const uint8_t *m0, const uint8_t *m1,
                     const matrix_words &words, bool narrow)
    {
        const int32_t w = ctx->in_width;
        with_narrow_and_mirror(narrow, ctx->h_mirror != 0, [&]<bool n, bool hm>() {
            cell_rgb_half_line<Lanes, n, bpp, hm>(row, m0, m1, w, words);
        });
    }
    // At 1:1 the cell step writes both output rows of a pair itself, at 2:1
    // the pair's one row (pixels reversed under h_mirror).
    template <class Lanes>
    static bool cells(const ppl_context *ctx, const ppl_frame *f, int32_t y, const uint8_t *m0, const uint8_t *m1,
                      const matrix_words &words, bool narrow)
    {
        if (ctx->decimation == 1) {
            half<Lanes>(ctx, rgb_row<bpp>(ctx, f->dst, y / 2), m0, m1, words, narrow);
            return true;
        }
        if (ctx->decimation != 0)
            return false;
        const int32_t w = ctx->in_width;
        uint8_t *r0 = rgb_row<bpp>(ctx, f->dst, y), *r1 = rgb_row<bpp>(ctx, f->dst, y + 1);
        with_narrow_and_mirror(narrow, ctx->h_mirror != 0, [&]<bool n, bool hm>() {
            cell_rgb_line<Lanes, n, bpp, hm>(r0, r1, m0, m1, w, words);
        });
        return true;
    }
    static void line(ppl_context *ctx, const ppl_frame *f, uint8_t *win, int32_t y, uint8_t *px)
    {
        uint8_t *scratch = window_pixels(win) + 4 * kMaxWidth;
        if (ctx->decimation < 0)
            write_rgb_enlarged_line<bpp>(ctx, f->dst, y, px, scratch);
        else
            write_rgb_line<bpp>(ctx, f->dst, y, px, scratch);
    }
};

// The pixels of the second line of a pair: the luma ring, free in this walk.
inline uint8_t *second_pixels(uint8_t *win)
{
    return window_line(win, RING_LUMA, 0) - kPad;
}
static_assert(kRingDepth[RING_LUMA] * kStride >= 4 * kMaxWidth, "a line of pixels fits the luma ring");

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
    for (int32_t p = 0; p < h / 2; ++p) {
        const int32_t y = 2 * p;
        // The pairs the statistics sample go through the window (they need
        // the raw samples beside the conditioned ones); the others are
        // conditioned in place.
        uint8_t *m0 = f->raw + static_cast<size_t>(y) * w, *m1 = m0 + w;
        if (collect && (p & 1) != 0) {
            m0 = window_line(win, RING_MOSAIC, y);
            m1 = window_line(win, RING_MOSAIC, y + 1);
            condition_pair<L, VB>(ctx, f, plan, tests, collect, y, m0, m1);
        } else {
            condition_pairs(m0, m0, w, window_pairs(win, 0));
            condition_pairs(m1, m1, w, window_pairs(win, 1));
        }
        if constexpr (Out::rgb) {
            if (!mono && Out::template cells<L>(ctx, f, y, m0, m1, words, narrow))
                continue;
            uint8_t *px0 = window_pixels(win), *px1 = second_pixels(win);
            const bool second = ctx->decimation <= 0; // 2:1 takes the even lines alone
            if (mono) {
                for (int32_t x = 0; x < w; x += L::N) {
                    const auto s0 = L::load(m0 + x), s1 = L::load(m1 + x);
                    L::store_pixels(px0 + 4 * x, s0, s0, s0);
                    L::store_pixels(px1 + 4 * x, s1, s1, s1);
                }
            } else if (narrow) {
                cell_rgb_line<L, true>(px0, px1, m0, m1, w, words);
            } else {
                cell_rgb_line<L, false>(px0, px1, m0, m1, w, words);
            }
            Out::line(ctx, f, win, y, px0);
            if (second)
                Out::line(ctx, f, win, y + 1, px1);
        } else {
            if constexpr (Out::packed) {
                if (!mono && Out::template cells<L>(ctx, f, y, m0, m1, words, narrow))
                    continue;
            }
            uint8_t *y0 = Out::luma(ctx, f, win, y), *y1 = Out::luma(ctx, f, win, y + 1);
            uint8_t *cb = Out::cb(ctx, f, win, p), *cr = Out::cr(ctx, f, win, p);
            if (mono) {
                mono_luma_line<L>(y0, m0, w);
                mono_luma_line<L>(y1, m1, w);
                // Grey: the chroma of every cell is 128.
                std::memset(cb, 0x80, static_cast<size_t>(w / 2));
                std::memset(cr, 0x80, static_cast<size_t>(w / 2));
            } else if (narrow) {
                cell_studio_line<L, true>(y0, y1, cb, cr, m0, m1, w, words);
            } else {
                cell_studio_line<L, false>(y0, y1, cb, cr, m0, m1, w, words);
            }
            Out::pair(ctx, f, win, p, y0, y1);
        }
    }
}

} // namespace ppl_bayer
