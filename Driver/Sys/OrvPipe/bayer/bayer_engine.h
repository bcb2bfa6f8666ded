// The Bayer engine's walker: one template over the lane type L (the steps'
// width) and the statistics block width VB, which the sets in ref/, mmx/ and
// sse2/ instantiate. It walks the frame line by line through the window:
//
//   t        conditions line t (its statistics first, from the raw pair),
//   t - 2    interpolates the green of line t - 2,
//   t - 3    interpolates the colour of line t - 3 and runs its matrix,
//   t - 4    enhances the luma of line t - 4 and, after an odd line, hands the
//            pair to the output's writer,
//
// each step reading the lines its border rules name. The block width changes
// only which groups the statistics sample; no pixel depends on it.
#pragma once

#include "bayer/bayer_plan.h"
#include "bayer/bayer_steps.h"
#include "bayer/bayer_window.h"

namespace ppl_bayer {

// ---- the words of a frame ----------------------------------------------------------------------

// Conditioning of one site: black level, gain word (8.8 gain >> 3), offset.
struct site_words {
    int32_t black, gain, delta;
};

// Sites: 0 B, 1 Gb (B/G lines, even and odd columns), 2 Gr, 3 R (G/R lines).
template <int VB>
void read_sites(const ppl_kernel_params_t<VB> &kp, site_words (&s)[4])
{
    for (int line = 0; line < 2; ++line)
        for (int odd = 0; odd < 2; ++odd)
            s[2 * line + odd] = {kp.optical_black[line].b[odd], kp.rgb_gain[line].word(odd),
                                 static_cast<int16_t>(kp.rgb_delta[line].word(odd))};
}

template <int VB>
matrix_words studio_matrix(const ppl_kernel_params_t<VB> &kp)
{
    matrix_words m;
    for (int k = 0; k < 9; ++k) {
        m.base[k] = static_cast<int16_t>(kp.base_yuv_16_235[k].word(0));
        m.slope[k] = static_cast<int16_t>(kp.slope_yuv_16_235[k].word(0));
    }
    m.offset = static_cast<int16_t>(kp.offset_yuv_16_235.word(0));
    // The measure is limited to 0xFFFF - chroma_bound; it never exceeds 191.
    const int32_t bound = 0xFFFF - kp.chroma_bound.word(0);
    m.bound = bound > 255 ? 255 : bound;
    narrow_rows(m);
    return m;
}

template <int VB>
edge_words edge_of(const ppl_kernel_params_t<VB> &kp)
{
    return {static_cast<int16_t>(kp.edge_threshold.word(0)), static_cast<int16_t>(kp.edge_threshold2.word(0)),
            static_cast<int16_t>(kp.edge_enhance_factor.word(0))};
}

// ---- statistics --------------------------------------------------------------------------------

// The statistics of raw line pair q (lines `top` and `bottom`, not yet
// conditioned) where it is a data pair of the quality's lattice for blocks
// of VB pixels. The partner block is always the data block left of the
// sampled one, as the first-column step keeps it for the first sample of a
// pair. The values come from the window's tables of the frame: black-levelled
// for the qual test, and for the qAE test and the cell sums the partner
// conditioned, the sampled block before its gamma curve.
template <int VB>
void gather_pair(ppl_context *ctx, const ppl_bayer_stats_row &row, const uint8_t *top, const uint8_t *bottom,
                 int32_t q)
{
    const int32_t p = q - row.pair_lead;
    const int32_t pairs = ctx->in_height / 2, blocks = ctx->in_width / VB;
    if (p < 1 || (p & 1) == 0 || p > pairs - row.last_pair)
        return;
    const ppl_kernel_params_t<VB> &kp = ctx->params<VB>();
    const ppl_bayer_block_geometry &geo = ppl_bayer_block_geometry_of(VB);
    uint8_t *win = ctx->bayer_window;
    const uint8_t *black[4], *value[2][4];
    for (int s = 0; s < 4; ++s) {
        black[s] = window_table(win, s, TABLE_BLACK);
        value[0][s] = window_table(win, s, TABLE_CONDITIONED);
        value[1][s] = window_table(win, s, TABLE_BEFORE_GAMMA);
    }
    // min <= v <= max as one unsigned comparison.
    struct range {
        int32_t min;
        uint32_t span;
        explicit range(const ppl_range &r) : min(r.min), span(static_cast<uint32_t>(r.max - r.min)) {}
        bool in(int32_t v) const { return static_cast<uint32_t>(v - min) <= span; }
    };
    const range d1r(ctx->qual_BmGb), d2r(ctx->qual_GrmR), sumr(ctx->qual_BmGb_p_GrmR), diffr(ctx->qual_BmGb_m_GrmR);
    const range br(ctx->qual_B), gr(ctx->qual_G), rr(ctx->qual_R);
    const int32_t dark = ctx->qAE_RGB.min > 0 ? ctx->qAE_RGB.min : 0;
    const int32_t bright = ctx->qAE_RGB.max < 255 ? ctx->qAE_RGB.max : 255;
    const bool qual = (row.tests & PPL_STATS_QUAL) != 0, qae = (row.tests & PPL_STATS_QAE) != 0;
    const bool sums = (row.tests & PPL_STATS_CELL_SUMS) != 0;
    const bool in_pairs = static_cast<uint32_t>(p - kp.grid_pair_first) < static_cast<uint32_t>(kp.grid_pairs);
    uint32_t *cell_row = in_pairs ? ctx->sub_window_rgb[((p - kp.grid_pair_first) / kp.cell_pairs) * 8] : nullptr;
    for (int32_t b = 1; b <= blocks - row.last_inner; b += 2) {
        const bool in_grid =
            cell_row != nullptr && static_cast<uint32_t>(b - kp.grid_block_first) < static_cast<uint32_t>(kp.grid_blocks);
        uint32_t *cell = in_grid ? cell_row + 3 * ((b - kp.grid_block_first) / kp.cell_blocks) : ctx->sub_window_rgb[48];
        int32_t passed[4] = {}; // R, Gb, Gr, B of the groups that pass the qual test
        uint32_t n_qual = 0, n_qae = 0, qae_sum[3] = {}, cell_sum[3] = {};
        for (int half = 0; half < 2; ++half) {
            const int32_t x0 = (b + row.block_lead - 1 + half) * VB;
            for (int k = 0; k < geo.groups; ++k) {
                const int32_t x = x0 + 4 * k + 2;
                const uint8_t raw[4] = {top[x], top[x + 1], bottom[x], bottom[x + 1]};
                const int32_t b0 = black[0][raw[0]], b1 = black[1][raw[1]], b2 = black[2][raw[2]], b3 = black[3][raw[3]];
                const int32_t v0 = value[half][0][raw[0]], v1 = value[half][1][raw[1]];
                const int32_t v2 = value[half][2][raw[2]], v3 = value[half][3][raw[3]];
                const int32_t d1 = b0 - b1, d2 = b2 - b3;
                if (qual && d1r.in(d1) && d2r.in(d2) && sumr.in(d1 + d2) && diffr.in(d1 - d2) && br.in(b0) &&
                    gr.in(b1) && gr.in(b2) && rr.in(b3)) {
                    ++n_qual;
                    passed[0] += b3;
                    passed[1] += b1;
                    passed[2] += b2;
                    passed[3] += b0;
                }
                // A group fails the qAE test when all four samples are below
                // the minimum, or all four above the maximum.
                const int32_t lo = std::min(std::min(v0, v1), std::min(v2, v3));
                const int32_t hi = std::max(std::max(v0, v1), std::max(v2, v3));
                if (qae && hi >= dark && lo <= bright) {
                    ++n_qae;
                    qae_sum[0] += v3;
                    qae_sum[1] += v1 + v2;
                    qae_sum[2] += v0;
                }
                cell_sum[0] += v3;
                cell_sum[1] += v1 + v2;
                cell_sum[2] += v0;
            }
        }
        if (qual) {
            ctx->n_qual_2x2 += n_qual;
            ctx->qual_rgb[0] += passed[0];
            ctx->qual_rgb[1] += passed[1] + passed[2];
            ctx->qual_rgb[2] += passed[3];
            const uint32_t wgt = static_cast<uint32_t>(geo.hist_weight);
            ctx->r_histogram[passed[0] >> geo.hist_shift] += wgt;
            ctx->g_histogram[passed[1] >> geo.hist_shift] += wgt;
            ctx->g_histogram[passed[2] >> geo.hist_shift] += wgt;
            ctx->b_histogram[passed[3] >> geo.hist_shift] += wgt;
        }
        if (qae) {
            ctx->n_qAE_2x2 += n_qae;
            for (int c = 0; c < 3; ++c)
                ctx->qAE_rgb[c] += qae_sum[c];
        }
        if (sums)
            for (int c = 0; c < 3; ++c)
                cell[c] += cell_sum[c];
    }
}

// ---- the I420 writer ---------------------------------------------------------------------------

// n bytes of a finished line into an output row, in reverse order under
// h_mirror.
inline void put_row(uint8_t *dst, const uint8_t *line, int32_t n, bool reverse)
{
    if (!reverse) {
        std::memcpy(dst, line, static_cast<size_t>(n));
        return;
    }
    for (int32_t i = 0; i < n; ++i)
        dst[i] = line[n - 1 - i];
}

// Every `step`-th byte of a line, from byte 0, into n output bytes.
inline void put_sparse_row(uint8_t *dst, const uint8_t *line, int32_t n, int32_t step, bool reverse)
{
    for (int32_t i = 0; i < n; ++i)
        dst[reverse ? n - 1 - i : i] = line[step * i];
}

// The output of line pair p: its two enhanced luma lines and the chroma of
// its B/G line (Cb and Cr of the even pixels). Decimation 0: both lines and a
// chroma row; decimation 1: the even pixels of the B/G line, and on odd pairs
// every second chroma pair. Mirrors place each plane's rows and bytes.
inline void write_i420_pair(const ppl_context *ctx, const ppl_frame *f, int32_t p, const uint8_t *y0,
                            const uint8_t *y1, const uint8_t *cb, const uint8_t *cr)
{
    const int32_t wo = ctx->out_width, ho = ctx->out_height;
    const bool hm = ctx->h_mirror != 0, vm = ctx->v_mirror != 0;
    uint8_t *Y = f->dst, *U = f->dst_u, *V = f->dst_u + ctx->out_pixels_div4;
    auto row = [](int32_t r, int32_t rows, bool mirror) { return static_cast<size_t>(mirror ? rows - 1 - r : r); };
    const int32_t cw = wo / 2, ch = ho / 2;
    if (ctx->decimation == 0) {
        put_row(Y + row(2 * p, ho, vm) * wo, y0, wo, hm);
        put_row(Y + row(2 * p + 1, ho, vm) * wo, y1, wo, hm);
        put_row(U + row(p, ch, vm) * cw, cb, cw, hm);
        put_row(V + row(p, ch, vm) * cw, cr, cw, hm);
        return;
    }
    put_sparse_row(Y + row(p, ho, vm) * wo, y0, wo, 2, hm);
    if (p & 1) {
        const int32_t r = p / 2;
        put_sparse_row(U + row(r, ch, vm) * cw, cb, cw, 2, hm);
        put_sparse_row(V + row(r, ch, vm) * cw, cr, cw, 2, hm);
    }
}

// One line of a plane in the 1:2 layout (quality 3's enlargement; every
// plane alike): picture line r of `rows`, n values, into the 2n-wide plane of
// 2 rows lines. The line goes to memory row 2m (m = r, or rows - 1 - r under
// v_mirror) with each value at the odd byte after the rounded-up mean of it
// and the value before it (a line's first value is its own neighbour); a row
// between two such rows is their rounded-up mean, written as soon as both
// are; the last memory row repeats the one above it. Under h_mirror every
// row is the exact reverse of the row without it.
inline void write_enlarged_line(uint8_t *plane, int32_t n, int32_t rows, int32_t r, const uint8_t *line, bool h_mirror,
                                bool v_mirror)
{
    const size_t wo = 2 * static_cast<size_t>(n);
    const int32_t m = v_mirror ? rows - 1 - r : r;
    uint8_t *row = plane + 2 * static_cast<size_t>(m) * wo;
    auto avg = [](uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); };
    for (int32_t k = 0; k < n; ++k) {
        const uint8_t mean = avg(line[k > 0 ? k - 1 : 0], line[k]);
        const size_t at = 2 * static_cast<size_t>(k);
        row[h_mirror ? wo - 1 - at : at] = mean;
        row[h_mirror ? wo - 2 - at : at + 1] = line[k];
    }
    auto between = [&](uint8_t *mid, const uint8_t *a, const uint8_t *b) {
        for (size_t i = 0; i < wo; ++i)
            mid[i] = avg(a[i], b[i]);
    };
    if (!v_mirror && m > 0)
        between(row - wo, row - 2 * wo, row);
    if (v_mirror && m < rows - 1)
        between(row + wo, row, row + 2 * wo);
    if (m == rows - 1)
        std::memcpy(row + wo, row, wo);
}

// ---- conditioning -----------------------------------------------------------------------------

// A raw line through its sites' tables (even and odd columns), written back
// into the frame and into the window; 8 samples a step (widths are multiples
// of 16).
inline void condition_line(uint8_t *window_line, uint8_t *src, int32_t w, const uint8_t *even, const uint8_t *odd)
{
    for (int32_t x = 0; x < w; x += 8) {
        uint64_t in;
        std::memcpy(&in, src + x, 8);
        uint64_t out = 0;
        for (int i = 0; i < 8; i += 2) {
            out |= uint64_t{even[(in >> (8 * i)) & 0xFF]} << (8 * i);
            out |= uint64_t{odd[(in >> (8 * i + 8)) & 0xFF]} << (8 * i + 8);
        }
        std::memcpy(src + x, &out, 8);
        std::memcpy(window_line + x, &out, 8);
    }
}

// ---- the walker --------------------------------------------------------------------------------

// Quality 0's border rules: columns mirrored about the first and last column;
// lines below mirrored about the last line; above the frame the green step
// reads as far below its site's line, the colour and edge steps mirror about
// line 0.
inline constexpr step_borders kGreenBorders{{BORDER_SITE_MIRROR, 0}, {BORDER_MIRROR, 0}, {BORDER_MIRROR, 0}};
inline constexpr step_borders kLineBorders{{BORDER_MIRROR, 0}, {BORDER_MIRROR, 0}, {BORDER_MIRROR, 0}};

template <class L, int VB>
void staged_i420(ppl_context *ctx, const ppl_frame *f, const ppl_bayer_plan &plan)
{
    const int32_t w = ctx->in_width, h = ctx->in_height;
    const ppl_kernel_params_t<VB> &kp = ctx->params<VB>();
    uint8_t *win = ctx->bayer_window;
    site_words sw[4];
    read_sites(kp, sw);
    for (int s = 0; s < 4; ++s) {
        uint8_t *conditioned = window_table(win, s, TABLE_CONDITIONED), *black = window_table(win, s, TABLE_BLACK);
        uint8_t *before = window_table(win, s, TABLE_BEFORE_GAMMA);
        for (int32_t v = 0; v < 256; ++v) {
            black[v] = static_cast<uint8_t>(black_level(v, sw[s].black));
            before[v] = static_cast<uint8_t>(before_gamma(black[v], sw[s].gain, sw[s].delta));
            conditioned[v] = ctx->rgb_gamma_table[before[v]];
        }
    }
    const int32_t t1 = static_cast<int16_t>(kp.CFA_T1_threshold.word(0));
    const matrix_words matrix = studio_matrix(kp);
    const edge_words edge = edge_of(kp);
    const bool collect = ctx->mean_collection != 0 && plan.stats != nullptr;
    auto mosaic = [win](int32_t y) { return window_line(win, RING_MOSAIC, y); };
    auto green = [win](int32_t y) { return window_line(win, RING_GREEN, y); };
    auto luma = [win](int32_t y) { return window_line(win, RING_LUMA, y); };

    for (int32_t t = 0; t < h + 4; ++t) {
        if (t < h) {
            uint8_t *src = f->raw + static_cast<size_t>(t) * w;
            if (collect && (t & 1) == 0)
                gather_pair<VB>(ctx, *plan.stats, src, src + w, t / 2);
            uint8_t *m = mosaic(t);
            condition_line(m, src, w, window_table(win, 2 * (t & 1)), window_table(win, 2 * (t & 1) + 1));
            fill_columns(m, w, kGreenBorders.columns);
        }
        if (const int32_t y = t - 2; y >= 0 && y < h) {
            const uint8_t *rows[5];
            for (int k = -2; k <= 2; ++k)
                rows[k + 2] = mosaic(border_line(kGreenBorders, y, k, h));
            green_row<L>(green(y), rows, w, (y & 1) != 0, t1);
            fill_columns(green(y), w, kLineBorders.columns);
            difference_row<L>(window_difference(win, y), mosaic(y), green(y), w);
        }
        if (const int32_t y = t - 3; y >= 0 && y < h) {
            const int16_t *d[3];
            for (int k = -1; k <= 1; ++k)
                d[k + 1] = window_difference(win, border_line(kLineBorders, y, k, h));
            colour_row<L>(luma(y), window_cb(win, y), window_cr(win, y), mosaic(y), green(y), d, w, (y & 1) != 0,
                          matrix);
            fill_columns(luma(y), w, kLineBorders.columns);
        }
        if (const int32_t y = t - 4; y >= 0 && y < h) {
            uint8_t *out = window_line(win, RING_ENHANCED, y);
            edge_row<L>(out, luma(border_line(kLineBorders, y, -1, h)), luma(y), luma(border_line(kLineBorders, y, 1, h)),
                        w, edge);
            if (y & 1)
                write_i420_pair(ctx, f, y / 2, window_line(win, RING_ENHANCED, y - 1), out, window_cb(win, y - 1),
                                window_cr(win, y - 1));
        }
    }
}

// ---- raw pass-through --------------------------------------------------------------------------

// Raw samples into the unmirrored planes (decimation 0: every sample; 1: the
// even samples of the even lines; other decimations: none), neutral chroma,
// then the position marker in the V plane.
void raw_i420(ppl_context *ctx, const ppl_frame *f);

// ---- the front end -----------------------------------------------------------------------------

template <class L, int VB>
BOOLEAN i420_front_end(ppl_context *ctx, const ppl_frame *f)
{
    ppl_bayer_plan plan;
    if (!ppl_bayer_make_plan(&plan, ctx, PPL_OUT_I420, ctx->quality, ctx->decimation,
                             ctx->decimation_top_black_lines, ctx->decimation_bottom_black_lines, ctx->in_width,
                             ctx->in_height))
        return FALSE;
    BOOLEAN result = TRUE;
    switch (plan.policy->kind) {
    case PPL_BAYER_RAW:
        raw_i420(ctx, f);
        result = FALSE;
        break;
    case PPL_BAYER_SKIP:
        break;
    default:
        staged_i420<L, VB>(ctx, f, plan);
        ctx->stats_scale = ctx->params<VB>().stats_scale[plan.policy->scale_slot];
        break;
    }
    ++ctx->n_frame;
    return result;
}

} // namespace ppl_bayer

// The I420 front end of one set: its lane type and statistics block width.
#define PPL_DEFINE_BAYER_FRONT_ENDS(set, L, VB)                                 \
    BOOLEAN process_blrtoi420_##set(ppl_context *ctx, const ppl_frame *frame) \
    {                                                                          \
        return ppl_bayer::i420_front_end<L, VB>(ctx, frame);                   \
    }
