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
// only which groups the statistics sample; no pixel depends on it. The
// qualities whose cells stand alone (3 and 13) take the one-pass walk of
// bayer_one_pass.h over the same conditioning, statistics and writers.
#pragma once

#include <bit>
#include <cstring>
#include <utility>

#include "bayer/bayer_plain.h"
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

// The matrix words of a family: studio range (the *_16_235 words), full
// range, or RGB (its offset added to every row, slopes >> 5).
template <int VB>
matrix_words matrix_of(const ppl_kernel_params_t<VB> &kp, ppl_bayer_family family)
{
    const bool studio = family == PPL_FAMILY_STUDIO_YCBCR, rgb = family == PPL_FAMILY_RGB;
    const auto *base = rgb ? kp.base_rgb : studio ? kp.base_yuv_16_235 : kp.base_yuv;
    const auto *slope = rgb ? kp.slope_rgb : studio ? kp.slope_yuv_16_235 : kp.slope_yuv;
    matrix_words m;
    for (int k = 0; k < 9; ++k) {
        m.base[k] = static_cast<int16_t>(base[k].word(0));
        m.slope[k] = static_cast<int16_t>(slope[k].word(0));
    }
    m.offset = static_cast<int16_t>((rgb ? kp.offset_rgb : studio ? kp.offset_yuv_16_235 : kp.offset_yuv).word(0));
    m.add[0] = m.offset;
    if (rgb) {
        m.add[1] = m.add[2] = m.offset;
        m.shift = 5;
    }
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

// What one sample (the groups of two data blocks) adds to the statistics.
struct sample_sums {
    int32_t n_qual, passed[4]; // passing groups; their R, Gb, Gr, B
    int32_t n_qae, qae[3];     // groups in the qAE range; their R, G, B
    int32_t cell[3];           // every group's R, G, B
};

struct sample_tests;

#if defined(__SSE2__)

// The groups of a sample as lanes: group k in word k of the word forms and
// in byte k of each half of the byte forms, whose halves hold the two sites
// of a line ([B | Gb], [Gr | R]). Lanes past the sample's groups (blocks of
// 8) are cleared wherever they would count. The black-levelled values are the
// raw ones less the black level, saturated at 0; the values after gamma are
// the conditioned lines in the window; the values before gamma, ((x (gain >>
// 3)) >> 5) + offset clamped to 0 .. 255, come as the high word of (256 x)
// (8 gain), exact for gain words below 8192 (the control keeps them below
// 2048). A range test is passed where (x - min) does not exceed the span as
// an unsigned number, so the failures of several tests are or-ed and compared
// with zero once.
struct sample_lanes {
    __m128i black[2];             // per line, its two sites' black levels in the bytes of each word
    __m128i gain[4], delta[4];    // per site
    __m128i d_min[4], d_span[4];  // d1, d2, d1 + d2, d1 - d2 as words
    __m128i site_min[2], site_max[2]; // bytes: [B | G] and [G | R] within 0 .. 255
    __m128i dark, bright;         // bytes
    __m128i valid;                // the bytes of the sample's groups in each half
    bool qae_possible;            // some group can pass the qAE test
    bool sites_pass;              // every sample passes the B, G and R ranges (0 .. 255 each)
    bool qae_pass;                // every group passes the qAE test (its range 0 .. 255)

    sample_lanes() = default;
    explicit sample_lanes(const sample_tests &t);
};

#endif

// The tests of a sample. min <= v <= max as one unsigned comparison.
struct sample_tests {
    struct range {
        int32_t min;
        uint32_t span;
        range() = default;
        explicit range(const ppl_range &r) : min(r.min), span(static_cast<uint32_t>(r.max - r.min)) {}
        bool in(int32_t v) const { return static_cast<uint32_t>(v - min) <= span; }
    };
    range d1, d2, sum, diff, b, g, r;
    int32_t dark, bright;
    site_words sites[4];
#if defined(__SSE2__)
    sample_lanes lanes; // the tests as vector lanes, built once a frame
#endif
    explicit sample_tests(const ppl_context *ctx, const site_words (&sw)[4])
        : d1(ctx->qual_BmGb), d2(ctx->qual_GrmR), sum(ctx->qual_BmGb_p_GrmR), diff(ctx->qual_BmGb_m_GrmR),
          b(ctx->qual_B), g(ctx->qual_G), r(ctx->qual_R), dark(ctx->qAE_RGB.min > 0 ? ctx->qAE_RGB.min : 0),
          bright(ctx->qAE_RGB.max < 255 ? ctx->qAE_RGB.max : 255)
    {
        for (int s = 0; s < 4; ++s)
            sites[s] = sw[s];
#if defined(__SSE2__)
        lanes = sample_lanes(*this);
#endif
    }
};

// The groups of the sample whose first data block starts at column x0, one
// at a time: raw samples through the window's tables.
template <int VB>
sample_sums sample_groups(ppl_context *ctx, const sample_tests &t, const uint8_t *top, const uint8_t *bottom, int32_t x0)
{
    const ppl_bayer_block_geometry &geo = ppl_bayer_block_geometry_of(VB);
    uint8_t *win = ctx->bayer_window;
    const uint8_t *black[4], *value[2][4];
    for (int s = 0; s < 4; ++s) {
        black[s] = window_table(win, s, TABLE_BLACK);
        value[0][s] = window_table(win, s, TABLE_CONDITIONED);
        value[1][s] = window_table(win, s, TABLE_BEFORE_GAMMA);
    }
    sample_sums out{};
    for (int half = 0; half < 2; ++half) {
        for (int k = 0; k < geo.groups; ++k) {
            const int32_t x = x0 + half * VB + 4 * k + 2;
            const uint8_t raw[4] = {top[x], top[x + 1], bottom[x], bottom[x + 1]};
            const int32_t b0 = black[0][raw[0]], b1 = black[1][raw[1]], b2 = black[2][raw[2]], b3 = black[3][raw[3]];
            const int32_t v0 = value[half][0][raw[0]], v1 = value[half][1][raw[1]];
            const int32_t v2 = value[half][2][raw[2]], v3 = value[half][3][raw[3]];
            const int32_t d1 = b0 - b1, d2 = b2 - b3;
            if (t.d1.in(d1) && t.d2.in(d2) && t.sum.in(d1 + d2) && t.diff.in(d1 - d2) && t.b.in(b0) && t.g.in(b1) &&
                t.g.in(b2) && t.r.in(b3)) {
                ++out.n_qual;
                out.passed[0] += b3;
                out.passed[1] += b1;
                out.passed[2] += b2;
                out.passed[3] += b0;
            }
            // A group fails the qAE test when all four samples are below
            // the minimum, or all four above the maximum.
            const int32_t lo = std::min(std::min(v0, v1), std::min(v2, v3));
            const int32_t hi = std::max(std::max(v0, v1), std::max(v2, v3));
            if (hi >= t.dark && lo <= t.bright) {
                ++out.n_qae;
                out.qae[0] += v3;
                out.qae[1] += v1 + v2;
                out.qae[2] += v0;
            }
            out.cell[0] += v3;
            out.cell[1] += v1 + v2;
            out.cell[2] += v0;
        }
    }
    return out;
}

#if defined(__SSE2__)

inline sample_lanes::sample_lanes(const sample_tests &t)
{
    for (int line = 0; line < 2; ++line)
        black[line] = _mm_set1_epi16(static_cast<int16_t>(t.sites[2 * line].black | t.sites[2 * line + 1].black << 8));
    for (int s = 0; s < 4; ++s) {
        gain[s] = _mm_set1_epi16(static_cast<int16_t>(t.sites[s].gain << 3));
        delta[s] = _mm_set1_epi16(static_cast<int16_t>(t.sites[s].delta));
    }
    // Every tested value lies within -510 .. 510: a range clamped to
    // -1024 .. 1024 passes the same values.
    auto clamped = [](const sample_tests::range &from) {
        return std::pair<int64_t, int64_t>{std::clamp<int64_t>(from.min, -1024, 1024),
                                           std::clamp<int64_t>(int64_t{from.min} + from.span, -1024, 1024)};
    };
    const sample_tests::range *diffs[4] = {&t.d1, &t.d2, &t.sum, &t.diff};
    for (int i = 0; i < 4; ++i) {
        const auto [lo, hi] = clamped(*diffs[i]);
        d_min[i] = _mm_set1_epi16(static_cast<int16_t>(lo));
        d_span[i] = _mm_set1_epi16(static_cast<int16_t>(hi - lo));
    }
    // A sample value lies within 0 .. 255: an empty range within it
    // becomes (255, 0), which no byte passes.
    auto bytes = [&clamped](const sample_tests::range &from) {
        auto [lo, hi] = clamped(from);
        lo = std::max<int64_t>(lo, 0);
        hi = std::min<int64_t>(hi, 255);
        return lo > hi ? std::pair<int64_t, int64_t>{255, 0} : std::pair<int64_t, int64_t>{lo, hi};
    };
    auto halves = [](int64_t a, int64_t b) {
        return _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(a)), _mm_set1_epi8(static_cast<char>(b)));
    };
    const auto b = bytes(t.b), g = bytes(t.g), r = bytes(t.r);
    const std::pair<int64_t, int64_t> whole{0, 255};
    sites_pass = b == whole && g == whole && r == whole;
    site_min[0] = halves(b.first, g.first);
    site_max[0] = halves(b.second, g.second);
    site_min[1] = halves(g.first, r.first);
    site_max[1] = halves(g.second, r.second);
    qae_possible = t.dark <= 255 && t.bright >= 0;
    qae_pass = t.dark <= 0 && t.bright >= 255;
    dark = _mm_set1_epi8(static_cast<char>(std::clamp(t.dark, 0, 255)));
    bright = _mm_set1_epi8(static_cast<char>(std::clamp(t.bright, 0, 255)));
    valid = _mm_set_epi32(0, -1, 0, -1);
}

// The two samples of each group of 2 n pixels from p (n 8 or 16) as words:
// the bytes at 4k + 2 and 4k + 3 in word k.
template <int N>
inline __m128i group_pairs(const uint8_t *p)
{
    const __m128i a = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), 16);
    const __m128i b = N == 16 ? _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)), 16)
                              : _mm_setzero_si128();
    return _mm_packs_epi32(a, b);
}

// The groups of the first data block (of 8 or 16 pixels) from p in the lanes
// group_pairs gives them (the other lanes hold whatever they hold).
inline __m128i first_pairs(const uint8_t *p)
{
    const __m128i a = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), 16);
    return _mm_packs_epi32(a, a);
}

// The groups of the first data block from `first`, the rest from `rest`.
template <int VB>
inline __m128i first_block(__m128i rest, __m128i first)
{
    if constexpr (VB == 16)
        return _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(rest), _mm_castsi128_pd(first)));
    else
        return _mm_castps_si128(_mm_move_ss(_mm_castsi128_ps(rest), _mm_castsi128_ps(first)));
}

// What the samples of a pair (or of a run of them in one cell) add up to, as
// the sums of the byte forms (32-bit lanes 0 and 2) and counts in bytes (the
// first half; a pair has at most kMaxWidth / 16 samples).
struct lane_sums {
    __m128i qual[2], qual_n, qae[2], qae_n, cell[2];
    lane_sums() { qual[0] = qual[1] = qual_n = qae[0] = qae[1] = qae_n = cell[0] = cell[1] = _mm_setzero_si128(); }
};
static_assert(kMaxWidth / 16 <= 255, "a pair's counts fit the byte lanes");

inline uint32_t low_sum(__m128i s) { return static_cast<uint32_t>(_mm_cvtsi128_si32(s)); }
inline uint32_t high_sum(__m128i s) { return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(s, s))); }
inline uint32_t byte_count(__m128i n) { return low_sum(_mm_sad_epu8(n, _mm_setzero_si128())); }

// One sample, from column x0 of the raw lines (top, bottom) and of their
// conditioned lines (ctop, cbottom), into the sums; its passing groups'
// samples go to the histograms at once.
template <int VB, bool Qual, bool Qae, bool Cells>
[[gnu::always_inline]] inline void sample_into(ppl_context *ctx, const sample_lanes &k, lane_sums &acc, const uint8_t *top,
                        const uint8_t *bottom, const uint8_t *ctop, const uint8_t *cbottom, int32_t x0)
{
    const __m128i low = _mm_set1_epi16(0xFF), high = _mm_set1_epi16(static_cast<int16_t>(0xFF00));
    const __m128i zero = _mm_setzero_si128();
    const __m128i raw[2] = {group_pairs<VB>(top + x0), group_pairs<VB>(bottom + x0)};
    const __m128i after[2] = {first_pairs(ctop + x0), first_pairs(cbottom + x0)};
    __m128i v[2], bl[2], bw[4];
#pragma GCC unroll 2
    for (int line = 0; line < 2; ++line) {
        const __m128i b = _mm_subs_epu8(raw[line], k.black[line]);
        const __m128i even = _mm_adds_epi16(_mm_mulhi_epu16(_mm_slli_epi16(b, 8), k.gain[2 * line]), k.delta[2 * line]);
        const __m128i odd =
            _mm_adds_epi16(_mm_mulhi_epu16(_mm_and_si128(b, high), k.gain[2 * line + 1]), k.delta[2 * line + 1]);
        v[line] = _mm_packus_epi16(first_block<VB>(even, _mm_and_si128(after[line], low)),
                                   first_block<VB>(odd, _mm_srli_epi16(after[line], 8)));
        if constexpr (VB == 8)
            v[line] = _mm_and_si128(v[line], k.valid);
        if constexpr (Qual) {
            bw[2 * line] = _mm_and_si128(b, low);
            bw[2 * line + 1] = _mm_srli_epi16(b, 8);
            bl[line] = _mm_packus_epi16(bw[2 * line], bw[2 * line + 1]);
        }
    }
    if constexpr (Qual) {
        auto out = [&k](__m128i x, int i) { return _mm_subs_epu16(_mm_sub_epi16(x, k.d_min[i]), k.d_span[i]); };
        const __m128i d1 = _mm_sub_epi16(bw[0], bw[1]), d2 = _mm_sub_epi16(bw[2], bw[3]);
        const __m128i fw = _mm_or_si128(_mm_or_si128(out(d1, 0), out(d2, 1)),
                                        _mm_or_si128(out(_mm_add_epi16(d1, d2), 2), out(_mm_sub_epi16(d1, d2), 3)));
        __m128i fails = _mm_packs_epi16(fw, fw);
        if (!k.sites_pass) {
            __m128i fb = _mm_or_si128(
                _mm_or_si128(_mm_subs_epu8(k.site_min[0], bl[0]), _mm_subs_epu8(bl[0], k.site_max[0])),
                _mm_or_si128(_mm_subs_epu8(k.site_min[1], bl[1]), _mm_subs_epu8(bl[1], k.site_max[1])));
            fb = _mm_or_si128(fb, _mm_shuffle_epi32(fb, 0x4E));
            fails = _mm_or_si128(fails, fb);
        }
        __m128i pass = _mm_cmpeq_epi8(fails, zero);
        if constexpr (VB == 8)
            pass = _mm_and_si128(pass, k.valid);
        const __m128i s01 = _mm_sad_epu8(_mm_and_si128(bl[0], pass), zero);
        const __m128i s23 = _mm_sad_epu8(_mm_and_si128(bl[1], pass), zero);
        acc.qual[0] = _mm_add_epi32(acc.qual[0], s01);
        acc.qual[1] = _mm_add_epi32(acc.qual[1], s23);
        acc.qual_n = _mm_sub_epi8(acc.qual_n, pass);
        constexpr ppl_bayer_block_geometry geo = ppl_bayer_block_geometry_of(VB);
        constexpr int shift = geo.hist_shift;
        constexpr uint32_t weight = geo.hist_weight;
        static_assert(geo.block == VB && geo.groups == VB / 4 && geo.hist_weight == 2 * geo.groups &&
                          weight == 1u << shift,
                      "a sample's groups");
        ctx->b_histogram[low_sum(s01) >> shift] += weight;
        ctx->g_histogram[static_cast<uint32_t>(_mm_extract_epi16(s01, 4)) >> shift] += weight;
        ctx->g_histogram[low_sum(s23) >> shift] += weight;
        ctx->r_histogram[static_cast<uint32_t>(_mm_extract_epi16(s23, 4)) >> shift] += weight;
    }
    // The sums of every group (lines' lanes past the groups are clear).
    __m128i every[2] = {zero, zero};
    if (Cells || (Qae && k.qae_pass)) {
        every[0] = _mm_sad_epu8(v[0], zero);
        every[1] = _mm_sad_epu8(v[1], zero);
    }
    if constexpr (Qae) {
        if (k.qae_pass) {
            acc.qae[0] = _mm_add_epi32(acc.qae[0], every[0]);
            acc.qae[1] = _mm_add_epi32(acc.qae[1], every[1]);
            acc.qae_n = _mm_sub_epi8(acc.qae_n, VB == 8 ? k.valid : _mm_cmpeq_epi8(zero, zero));
        } else {
            __m128i lo = _mm_min_epu8(v[0], v[1]), hi = _mm_max_epu8(v[0], v[1]);
            lo = _mm_min_epu8(lo, _mm_shuffle_epi32(lo, 0x4E));
            hi = _mm_max_epu8(hi, _mm_shuffle_epi32(hi, 0x4E));
            // A group fails when all four samples are below the minimum, or
            // all four above the maximum.
            __m128i pass = _mm_cmpeq_epi8(_mm_or_si128(_mm_subs_epu8(k.dark, hi), _mm_subs_epu8(lo, k.bright)), zero);
            if constexpr (VB == 8)
                pass = _mm_and_si128(pass, k.valid);
            acc.qae[0] = _mm_add_epi32(acc.qae[0], _mm_sad_epu8(_mm_and_si128(v[0], pass), zero));
            acc.qae[1] = _mm_add_epi32(acc.qae[1], _mm_sad_epu8(_mm_and_si128(v[1], pass), zero));
            acc.qae_n = _mm_sub_epi8(acc.qae_n, pass);
        }
    }
    if constexpr (Cells) {
        acc.cell[0] = _mm_add_epi32(acc.cell[0], every[0]);
        acc.cell[1] = _mm_add_epi32(acc.cell[1], every[1]);
    }
}

// R, G and B of sums over [B | Gb] and [Gr | R].
inline void add_rgb(uint32_t *to, const __m128i (&s)[2], uint32_t times)
{
    to[0] += times * high_sum(s[1]);
    to[1] += times * (high_sum(s[0]) + low_sum(s[1]));
    to[2] += times * low_sum(s[0]);
}

// The samples of data pair p (see gather_pair) through the vector lanes: the
// cell sums reduced once a run of samples in one cell, the rest once a pair.
template <int VB, int Mask>
void gather_lanes(ppl_context *ctx, const ppl_bayer_stats_row &row, const sample_lanes &k, const uint8_t *top,
                  const uint8_t *bottom, const uint8_t *ctop, const uint8_t *cbottom, int32_t p)
{
    constexpr bool qual = (Mask & 1) != 0, qae = (Mask & 2) != 0, cells = (Mask & 4) != 0;
    const ppl_kernel_params_t<VB> &kp = ctx->params<VB>();
    const int32_t blocks = ctx->in_width / VB;
    const bool sums = (row.tests & PPL_STATS_CELL_SUMS) != 0, whole = (row.tests & PPL_STATS_WHOLE) != 0;
    const bool in_pairs = static_cast<uint32_t>(p - kp.grid_pair_first) < static_cast<uint32_t>(kp.grid_pairs);
    uint32_t *cell_row = in_pairs ? ctx->sub_window_rgb[((p - kp.grid_pair_first) / kp.cell_pairs) * 8] : nullptr;
    lane_sums acc;
    uint32_t *cell = nullptr;
    auto flush = [&] {
        if (sums && cell != nullptr)
            add_rgb(cell, acc.cell, 1);
        if (whole)
            add_rgb(ctx->whole_frame_rgb, acc.cell, 4);
        acc.cell[0] = acc.cell[1] = _mm_setzero_si128();
    };
    const int32_t last = blocks - row.last_inner, lead = row.block_lead;
    const int32_t first = kp.grid_block_first, grid = kp.grid_blocks, width = kp.cell_blocks;
    // The grid column of the samples' cells, stepped on as b grows: its
    // first block past it at column_end.
    int32_t column = 0, column_end = first + width;
    for (int32_t b = 1; b <= last; b += 2) {
        if (cells && sums) {
            uint32_t *here = ctx->sub_window_rgb[48];
            if (cell_row != nullptr && static_cast<uint32_t>(b - first) < static_cast<uint32_t>(grid)) {
                while (b >= column_end) {
                    ++column;
                    column_end += width;
                }
                here = cell_row + 3 * column;
            }
            if (here != cell) {
                flush();
                cell = here;
            }
        }
        sample_into<VB, qual, qae, cells>(ctx, k, acc, top, bottom, ctop, cbottom, (b + lead - 1) * VB);
    }
    if constexpr (cells)
        flush();
    if constexpr (qual) {
        ctx->n_qual_2x2 += byte_count(acc.qual_n);
        add_rgb(ctx->qual_rgb, acc.qual, 1);
    }
    if constexpr (qae) {
        ctx->n_qAE_2x2 += byte_count(acc.qae_n);
        add_rgb(ctx->qAE_rgb, acc.qae, 1);
    }
}

template <int VB, int... Masks>
void gather_lanes_of(int mask, std::integer_sequence<int, Masks...>, ppl_context *ctx, const ppl_bayer_stats_row &row,
                     const sample_lanes &k, const uint8_t *top, const uint8_t *bottom, const uint8_t *ctop,
                     const uint8_t *cbottom, int32_t p)
{
    ((mask == Masks ? gather_lanes<VB, Masks>(ctx, row, k, top, bottom, ctop, cbottom, p) : void()), ...);
}

#endif

// Whether raw line pair q is a data pair of the statistics row's lattice
// (the pairs the statistics sample).
inline bool samples_pair(const ppl_context *ctx, const ppl_bayer_stats_row &row, int32_t q)
{
    const int32_t p = q - row.pair_lead;
    return p >= 1 && (p & 1) != 0 && p <= ctx->in_height / 2 - row.last_pair;
}

// The statistics of raw line pair q (lines `top` and `bottom`, `ctop` and
// `cbottom` after conditioning) where it is a data pair of the quality's
// lattice for blocks of VB pixels. The partner block is always the data
// block left of the sampled one, as the first-column step keeps it for the
// first sample of a pair. The qual test reads black-levelled values; the qAE
// test and the cell sums the partner conditioned, the sampled block before
// its gamma curve.
template <class L, int VB>
void gather_pair(ppl_context *ctx, const ppl_bayer_stats_row &row, const sample_tests &tests, const uint8_t *top,
                 const uint8_t *bottom, [[maybe_unused]] const uint8_t *ctop, [[maybe_unused]] const uint8_t *cbottom,
                 int32_t q)
{
    if (!samples_pair(ctx, row, q))
        return;
    const int32_t p = q - row.pair_lead, blocks = ctx->in_width / VB;
    const bool qual = (row.tests & PPL_STATS_QUAL) != 0, qae = (row.tests & PPL_STATS_QAE) != 0;
    const bool sums = (row.tests & PPL_STATS_CELL_SUMS) != 0, whole = (row.tests & PPL_STATS_WHOLE) != 0;
#if defined(__SSE2__)
    if constexpr (L::N > 1) {
        const sample_lanes &lanes = tests.lanes;
        const int mask = (qual ? 1 : 0) | (qae && lanes.qae_possible ? 2 : 0) | (sums || whole ? 4 : 0);
        gather_lanes_of<VB>(mask, std::make_integer_sequence<int, 8>{}, ctx, row, lanes, top, bottom, ctop, cbottom, p);
        return;
    }
#endif
    const ppl_kernel_params_t<VB> &kp = ctx->params<VB>();
    const ppl_bayer_block_geometry &geo = ppl_bayer_block_geometry_of(VB);
    const bool in_pairs = static_cast<uint32_t>(p - kp.grid_pair_first) < static_cast<uint32_t>(kp.grid_pairs);
    uint32_t *cell_row = in_pairs ? ctx->sub_window_rgb[((p - kp.grid_pair_first) / kp.cell_pairs) * 8] : nullptr;
    for (int32_t b = 1; b <= blocks - row.last_inner; b += 2) {
        const bool in_grid =
            cell_row != nullptr && static_cast<uint32_t>(b - kp.grid_block_first) < static_cast<uint32_t>(kp.grid_blocks);
        uint32_t *cell = in_grid ? cell_row + 3 * ((b - kp.grid_block_first) / kp.cell_blocks) : ctx->sub_window_rgb[48];
        const int32_t x0 = (b + row.block_lead - 1) * VB;
        const sample_sums s = sample_groups<VB>(ctx, tests, top, bottom, x0);
        if (qual) {
            ctx->n_qual_2x2 += static_cast<uint32_t>(s.n_qual);
            ctx->qual_rgb[0] += static_cast<uint32_t>(s.passed[0]);
            ctx->qual_rgb[1] += static_cast<uint32_t>(s.passed[1] + s.passed[2]);
            ctx->qual_rgb[2] += static_cast<uint32_t>(s.passed[3]);
            const uint32_t wgt = static_cast<uint32_t>(geo.hist_weight);
            ctx->r_histogram[s.passed[0] >> geo.hist_shift] += wgt;
            ctx->g_histogram[s.passed[1] >> geo.hist_shift] += wgt;
            ctx->g_histogram[s.passed[2] >> geo.hist_shift] += wgt;
            ctx->b_histogram[s.passed[3] >> geo.hist_shift] += wgt;
        }
        if (qae) {
            ctx->n_qAE_2x2 += static_cast<uint32_t>(s.n_qae);
            for (int c = 0; c < 3; ++c)
                ctx->qAE_rgb[c] += static_cast<uint32_t>(s.qae[c]);
        }
        if (sums)
            for (int c = 0; c < 3; ++c)
                cell[c] += static_cast<uint32_t>(s.cell[c]);
        if (whole)
            for (int c = 0; c < 3; ++c)
                ctx->whole_frame_rgb[c] += 4 * static_cast<uint32_t>(s.cell[c]);
    }
}

// ---- the I420 writer ---------------------------------------------------------------------------

#if defined(__SSE2__)
// Sixteen bytes in reverse order: the bytes of each word swapped, then the
// words in reverse order.
inline __m128i reversed_bytes(__m128i v)
{
    v = _mm_or_si128(_mm_srli_epi16(v, 8), _mm_slli_epi16(v, 8));
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B), 0x4E);
}
#endif

// n bytes of a finished line into an output row, in reverse order under
// h_mirror.
inline void put_row(uint8_t *dst, const uint8_t *line, int32_t n, bool reverse)
{
    if (!reverse) {
        std::memcpy(dst, line, static_cast<size_t>(n));
        return;
    }
    int32_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes a step from the line's end.
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + n - 16 - i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), reversed_bytes(v));
    }
#endif
    for (; i < n; ++i)
        dst[i] = line[n - 1 - i];
}

// Every `step`-th byte of a line, from byte 0, into n output bytes.
inline void put_sparse_row(uint8_t *dst, const uint8_t *line, int32_t n, int32_t step, bool reverse)
{
    int32_t i = 0;
#if defined(__SSE2__)
    // Every second byte: sixteen from 32 a step (placed from the row's end
    // when reversed).
    if (step == 2) {
        const __m128i low = _mm_set1_epi16(0xFF);
        for (; i + 16 <= n; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + 2 * i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + 2 * i + 16));
            const __m128i v = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
            if (reverse)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + n - 16 - i), reversed_bytes(v));
            else
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), v);
        }
    }
#endif
    for (; i < n; ++i)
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

// The rounded-up mean of two rows, byte by byte.
inline void mean_row(uint8_t *mid, const uint8_t *a, const uint8_t *b, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(mid + i),
                         _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i))));
#endif
    for (; i < n; ++i)
        mid[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
}

// The rows of a 1:2 layout around memory row 2m (bytes `wo` a row) just
// written, of a plane of 2 rows rows filled from the top (`upward` false) or
// from the bottom: the row between it and the row written before it becomes
// their rounded-up mean, and the last memory row repeats the one before it.
inline void enlarge_rows(uint8_t *plane, size_t wo, int32_t rows, int32_t m, bool upward)
{
    uint8_t *row = plane + 2 * static_cast<size_t>(m) * wo;
    if (!upward && m > 0)
        mean_row(row - wo, row - 2 * wo, row, wo);
    if (upward && m < rows - 1)
        mean_row(row + wo, row, row + 2 * wo, wo);
    if (m == rows - 1)
        std::memcpy(row + wo, row, wo);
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
    auto put = [&](int32_t k) {
        const uint8_t mean = avg(line[k > 0 ? k - 1 : 0], line[k]);
        const size_t at = 2 * static_cast<size_t>(k);
        row[h_mirror ? wo - 1 - at : at] = mean;
        row[h_mirror ? wo - 2 - at : at + 1] = line[k];
    };
    put(0);
    int32_t k = 1;
#if defined(__SSE2__)
    // Sixteen values a step: the means beside their values, 32 bytes (the
    // exact reverse placed from the row's end when mirrored).
    for (; k + 16 <= n; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + k));
        const __m128i mean = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(line + k - 1)), v);
        const __m128i lo = _mm_unpacklo_epi8(mean, v), hi = _mm_unpackhi_epi8(mean, v);
        const size_t at = 2 * static_cast<size_t>(k);
        if (h_mirror) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + wo - at - 16), reversed_bytes(lo));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + wo - at - 32), reversed_bytes(hi));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + at), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + at + 16), hi);
        }
    }
#endif
    for (; k < n; ++k)
        put(k);
    enlarge_rows(plane, wo, rows, m, v_mirror);
}

// ---- the RGB writer ----------------------------------------------------------------------------

// The rounded-up mean of each byte of two pixels.
inline uint32_t mean_pixel(uint32_t a, uint32_t b)
{
    return (a | b) - (((a ^ b) >> 1) & 0x7F7F7F7Fu);
}

inline uint32_t pixel_at(const uint8_t *px, int32_t i)
{
    uint32_t v;
    std::memcpy(&v, px + 4 * static_cast<size_t>(i), 4);
    return v;
}

inline void set_pixel(uint8_t *px, int32_t i, uint32_t v)
{
    std::memcpy(px + 4 * static_cast<size_t>(i), &v, 4);
}

#if defined(__SSE2__)
// Sixteen 3-byte pixels, four closed-up groups of four (closed_pixels), as
// three whole 16-byte stores.
[[gnu::always_inline]] inline void put_closed_16(uint8_t *row, __m128i a, __m128i b, __m128i c, __m128i d)
{
    __m128i *out = reinterpret_cast<__m128i *>(row);
    _mm_storeu_si128(out, _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storeu_si128(out + 1, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    _mm_storeu_si128(out + 2, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
}
#endif

// n pixels of 4 bytes, in order, into a row of `bpp`-byte pixels (3: B, G,
// R; 4: B, G, R, 0). The 3-byte form goes sixteen pixels a step (three
// whole stores) and then four (a 12-byte group in a 16-byte store that the
// next step overwrites) on the vector sets' builds, then two (6 bytes) as an
// 8-byte store likewise, the last pixels byte-wise, so that nothing lands
// past the row.
template <int bpp>
void pack_pixels(uint8_t *row, const uint8_t *px, int32_t n)
{
    if constexpr (bpp == 4) {
        std::memcpy(row, px, 4 * static_cast<size_t>(n));
    } else {
        int32_t i = 0;
#if defined(__SSE2__)
        // Four pixels a step, 12 bytes of a 16-byte store that the next step
        // overwrites.
        auto pack4 = [&](int32_t at) {
            return closed_pixels(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(px + 4 * static_cast<size_t>(at))));
        };
        // Sixteen pixels a step: four packed 12-byte groups joined into
        // three whole 16-byte stores.
        for (; i + 16 <= n; i += 16)
            put_closed_16(row + 3 * static_cast<size_t>(i), pack4(i), pack4(i + 4), pack4(i + 8), pack4(i + 12));
        for (; i + 6 <= n; i += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + 3 * static_cast<size_t>(i)), pack4(i));
#endif
        for (; i + 3 <= n; i += 2) {
            uint64_t v;
            std::memcpy(&v, px + 4 * static_cast<size_t>(i), 8);
            v = (v & 0xFFFFFFu) | ((v >> 8) & 0xFFFFFF000000u);
            std::memcpy(row + 3 * static_cast<size_t>(i), &v, 8);
        }
        for (; i < n; ++i) {
            const uint32_t v = pixel_at(px, i);
            std::memcpy(row + 3 * static_cast<size_t>(i), &v, 3);
        }
    }
}

#if defined(__SSE2__)
// Pixels i .. i + 15 of a row of n `bpp`-byte pixels from their B, G and R
// bytes (for 4, a 0 after them); `hm` puts pixel i at n - 1 - i.
template <int bpp, bool hm>
[[gnu::always_inline]] inline void put_pixels_16(uint8_t *row, int32_t n, int32_t i, __m128i vb, __m128i vg,
                                                 __m128i vr)
{
    if constexpr (bpp == 3 && !hm) {
        // Pixel pairs as the words (B0 | G0 << 8), (R0 | B1 << 8),
        // (G1 | R1 << 8), which the cells' writer lays out 6 bytes a pair.
        const __m128i low = _mm_set1_epi16(0xFF), high = _mm_set1_epi16(static_cast<int16_t>(0xFF00));
        const __m128i w_bg = _mm_or_si128(_mm_and_si128(vb, low), _mm_slli_epi16(vg, 8));
        const __m128i w_rb = _mm_or_si128(_mm_and_si128(vr, low), _mm_and_si128(vb, high));
        const __m128i w_gr = _mm_or_si128(_mm_srli_epi16(vg, 8), _mm_and_si128(vr, high));
        cells_rgb24_words<8>::put(row + 3 * static_cast<size_t>(i), w_bg, w_rb, w_gr);
        return;
    }
    const __m128i bg_lo = _mm_unpacklo_epi8(vb, vg), bg_hi = _mm_unpackhi_epi8(vb, vg);
    const __m128i r_lo = _mm_unpacklo_epi8(vr, _mm_setzero_si128()), r_hi = _mm_unpackhi_epi8(vr, _mm_setzero_si128());
    __m128i p0 = _mm_unpacklo_epi16(bg_lo, r_lo), p1 = _mm_unpackhi_epi16(bg_lo, r_lo);
    __m128i p2 = _mm_unpacklo_epi16(bg_hi, r_hi), p3 = _mm_unpackhi_epi16(bg_hi, r_hi);
    if constexpr (hm) {
        // The sixteen pixels reversed: the groups from the last, each
        // group's pixels from its last.
        const __m128i q0 = _mm_shuffle_epi32(p3, 0x1B), q1 = _mm_shuffle_epi32(p2, 0x1B);
        p2 = _mm_shuffle_epi32(p1, 0x1B);
        p3 = _mm_shuffle_epi32(p0, 0x1B);
        p0 = q0;
        p1 = q1;
    }
    uint8_t *to = row + static_cast<size_t>(hm ? n - 16 - i : i) * bpp;
    if constexpr (bpp == 4) {
        __m128i *out = reinterpret_cast<__m128i *>(to);
        _mm_storeu_si128(out, p0);
        _mm_storeu_si128(out + 1, p1);
        _mm_storeu_si128(out + 2, p2);
        _mm_storeu_si128(out + 3, p3);
    } else {
        put_closed_16(to, closed_pixels(p0), closed_pixels(p1), closed_pixels(p2), closed_pixels(p3));
    }
}
#endif

// Pixel i of a row of n from its B, G and R bytes, as put_pixels_16.
template <int bpp, bool hm>
void put_pixel(uint8_t *row, int32_t n, int32_t i, uint8_t b, uint8_t g, uint8_t r)
{
    uint8_t *to = row + static_cast<size_t>(hm ? n - 1 - i : i) * bpp;
    to[0] = b;
    to[1] = g;
    to[2] = r;
    if constexpr (bpp == 4)
        to[3] = 0;
}

// n pixels from lines of B, G and R bytes straight into a row of `bpp`-byte
// pixels (B, G, R and, for 4, a 0), the bytes pack_pixels gives for the
// same pixels; `hm` puts pixel i at n - 1 - i, the row the exact reverse.
// Sixteen pixels a step on the vector sets' builds, the rest byte-wise;
// nothing is read past n or written outside the row.
template <int bpp, bool hm>
void put_line_pixels(uint8_t *row, const uint8_t *b, const uint8_t *g, const uint8_t *r, int32_t n)
{
    int32_t i = 0;
#if defined(__SSE2__)
    auto load = [](const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    for (; i + 16 <= n; i += 16)
        put_pixels_16<bpp, hm>(row, n, i, load(b + i), load(g + i), load(r + i));
#endif
    for (; i < n; ++i)
        put_pixel<bpp, hm>(row, n, i, b[i], g[i], r[i]);
}

// The even pixels (0, 2, ..) of lines of 2 n B, G and R bytes into a row of
// n, as put_line_pixels (`hm` reverses the row).
template <int bpp, bool hm>
void put_even_pixels(uint8_t *row, const uint8_t *b, const uint8_t *g, const uint8_t *r, int32_t n)
{
    int32_t i = 0;
#if defined(__SSE2__)
    auto evens = [](const uint8_t *p) {
        const __m128i low = _mm_set1_epi16(0xFF);
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
        return _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(c, low));
    };
    for (; i + 16 <= n; i += 16)
        put_pixels_16<bpp, hm>(row, n, i, evens(b + 2 * i), evens(g + 2 * i), evens(r + 2 * i));
#endif
    for (; i < n; ++i)
        put_pixel<bpp, hm>(row, n, i, b[2 * i], g[2 * i], r[2 * i]);
}

#if defined(__SSE2__)
// n pixels of full-range Y, Cb + 128 and Cr + 128 (ycbcr_to_pixels) straight
// into a row of `bpp`-byte pixels, as put_line_pixels; sixteen pixels a step
// (16-pixel lanes), the last few through a block of 4-byte pixels.
template <int bpp, bool hm>
void put_ycbcr_pixels(uint8_t *row, const uint8_t *y, const uint8_t *cb, const uint8_t *cr, int32_t n)
{
    using L = lanes<16>;
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        L::T b, g, r;
        ycbcr_lanes<L>(y + i, cb + i, cr + i, b, g, r);
        put_pixels_16<bpp, hm>(row, n, i, _mm_packus_epi16(b.lo, b.hi), _mm_packus_epi16(g.lo, g.hi),
                               _mm_packus_epi16(r.lo, r.hi));
    }
    if (i < n) {
        uint8_t px[4 * L::N];
        ycbcr_to_pixels<L>(px, y + i, cb + i, cr + i, L::N);
        for (int32_t k = 0; i + k < n; ++k)
            put_pixel<bpp, hm>(row, n, i + k, px[4 * k], px[4 * k + 1], px[4 * k + 2]);
    }
}
#endif

#if defined(__SSE2__)
// Pixels x .. x + 15 of a row of n `bpp`-byte pixels from a block's R, G and
// B in the 16-byte pair form (words before their clamp, which the packs
// saturate to 0 .. 255), the bytes put_pixels_16 gives for the same pixels;
// `hm` puts pixel x at n - 1 - x. Unmirrored 3-byte pixels take the cells'
// words straight from the packed even and odd halves.
template <int bpp, bool hm>
[[gnu::always_inline]] inline void put_pair_pixels_16(uint8_t *row, int32_t n, int32_t x,
                                                      const pair_colours<lanes<8>> &v)
{
    // Bytes of the eight even pixels, then of the eight odd ones.
    const __m128i r = _mm_packus_epi16(v.re, v.ro), g = _mm_packus_epi16(v.ge, v.go);
    const __m128i b = _mm_packus_epi16(v.be, v.bo);
    if constexpr (bpp == 3 && !hm) {
        cells_rgb24_words<8>::put(row + 3 * static_cast<size_t>(x), _mm_unpacklo_epi8(b, g),
                                  _mm_unpacklo_epi8(r, _mm_unpackhi_epi64(b, b)), _mm_unpackhi_epi8(g, r));
        return;
    }
    auto in_order = [](__m128i p) { return _mm_unpacklo_epi8(p, _mm_unpackhi_epi64(p, p)); };
    put_pixels_16<bpp, hm>(row, n, x, in_order(b), in_order(g), in_order(r));
}

// The eight even pixels of a block at x in the 16-byte pair form (their
// words before the clamp, as put_pair_pixels_16) as pixels x / 2 ..
// x / 2 + 7 of a row of n (2:1), as put_even_pixels writes them; `hm` puts
// pixel i at n - 1 - i.
template <int bpp, bool hm>
[[gnu::always_inline]] inline void put_even_pair_pixels_16(uint8_t *row, int32_t n, int32_t x,
                                                           const pair_colours<lanes<8>> &v)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(v.be, v.be), _mm_packus_epi16(v.ge, v.ge));
    const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(v.re, v.re), zero);
    __m128i p0 = _mm_unpacklo_epi16(bg, r0), p1 = _mm_unpackhi_epi16(bg, r0);
    if constexpr (hm) {
        const __m128i q0 = _mm_shuffle_epi32(p1, 0x1B);
        p1 = _mm_shuffle_epi32(p0, 0x1B);
        p0 = q0;
    }
    const int32_t i = x / 2;
    put_eight_pixels<bpp>(row + static_cast<size_t>(hm ? n - 8 - i : i) * bpp, p0, p1);
}
#endif

inline void reverse_pixels(uint8_t *px, int32_t n)
{
    int32_t i = 0, j = n - 1;
#if defined(__SSE2__)
    // Four pixels from each end a step while the two groups stay apart.
    for (; j - i >= 7; i += 4, j -= 4) {
        __m128i *front = reinterpret_cast<__m128i *>(px + 4 * static_cast<size_t>(i));
        __m128i *back = reinterpret_cast<__m128i *>(px + 4 * static_cast<size_t>(j - 3));
        const __m128i a = _mm_loadu_si128(front), b = _mm_loadu_si128(back);
        _mm_storeu_si128(front, _mm_shuffle_epi32(b, 0x1B));
        _mm_storeu_si128(back, _mm_shuffle_epi32(a, 0x1B));
    }
#endif
    for (; i < j; ++i, --j) {
        const uint32_t a = pixel_at(px, i);
        set_pixel(px, i, pixel_at(px, j));
        set_pixel(px, j, a);
    }
}

// Picture line `line` of an RGB frame in memory: bottom-up unless v_mirror.
template <int bpp>
uint8_t *rgb_row(const ppl_context *ctx, uint8_t *dst, int32_t line)
{
    const int32_t m = ctx->v_mirror != 0 ? line : ctx->out_height - 1 - line;
    return dst + static_cast<size_t>(m) * ctx->out_width * bpp;
}

// Output pixels a writer builds in its scratch before packing them.
inline constexpr int32_t kChunk = 256;

// n pixels (4 bytes each; reversed already under h_mirror) doubled into a
// row of 2 n `bpp`-byte pixels: each pixel after the rounded-up mean of it
// and the pixel before it, the first its own neighbour; under h_mirror each
// pixel before its mean, so that the row is the exact reverse.
template <int bpp>
void put_enlarged_pixels(uint8_t *row, const uint8_t *px, int32_t n, bool hm)
{
    auto put = [&](int32_t k) {
        const uint32_t v = pixel_at(px, k);
        const uint32_t beside = hm ? pixel_at(px, k + 1 < n ? k + 1 : k) : pixel_at(px, k > 0 ? k - 1 : 0);
        const uint32_t two[2] = {hm ? v : mean_pixel(beside, v), hm ? mean_pixel(v, beside) : v};
        for (int i = 0; i < 2; ++i)
            std::memcpy(row + (2 * static_cast<size_t>(k) + i) * bpp, &two[i], bpp);
    };
    int32_t k = 0;
#if defined(__SSE2__)
    // Four pixels a step where each has its neighbour in the line (the
    // byte-wise rounded-up mean is pavgb's): eight output pixels, 32 bytes
    // or, closed up, 24.
    if (!hm)
        put(k++);
    for (; k + 4 <= n && (hm ? k + 5 <= n : true); k += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px + 4 * static_cast<size_t>(k)));
        const __m128i beside =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(px + 4 * static_cast<size_t>(hm ? k + 1 : k - 1)));
        const __m128i mean = _mm_avg_epu8(v, beside);
        const __m128i first = hm ? v : mean, second = hm ? mean : v;
        const __m128i lo = _mm_unpacklo_epi32(first, second), hi = _mm_unpackhi_epi32(first, second);
        put_eight_pixels<bpp>(row + 2 * static_cast<size_t>(k) * bpp, lo, hi);
    }
#endif
    for (; k < n; ++k)
        put(k);
}

// Line y's pixels px (n of them, 4 bytes each; the writer may reorder them in
// place) into the RGB frame at the context's decimation: 1:1; 2:1 the even
// pixels of the even lines, on line y / 2; 1:2 line y on picture line 2y,
// each pixel after the rounded-up mean of it and the pixel before it (the
// first pixel is its own neighbour), the picture line above it (2y - 1) the
// mean of the lines either side, and after the last line a copy of it.
// h_mirror reverses each row exactly: the line is reversed first, then read
// forward (2:1 then takes the odd pixels of the reversed line, 1:2 puts the
// means after their pixels). 3-byte rows at 2:1 are built `kChunk` output
// pixels at a time in `scratch` (4 kChunk bytes) and packed from there.
template <int bpp>
void write_rgb_line(const ppl_context *ctx, uint8_t *dst, int32_t y, uint8_t *px, uint8_t *scratch)
{
    const int32_t n = ctx->in_width;
    const bool hm = ctx->h_mirror != 0;
    if (ctx->decimation > 0 && (y & 1))
        return;
    if (hm)
        reverse_pixels(px, n);
    if (ctx->decimation == 0) {
        pack_pixels<bpp>(rgb_row<bpp>(ctx, dst, y), px, n);
        return;
    }
    if (ctx->decimation > 0) {
        uint8_t *row = rgb_row<bpp>(ctx, dst, y / 2);
        const int32_t half = n / 2, first = hm ? 1 : 0;
        for (int32_t a = 0; a < half; a += kChunk) {
            const int32_t b = std::min(half, a + kChunk);
            // 4-byte pixels go straight into the row.
            uint8_t *out = bpp == 4 ? row + static_cast<size_t>(a) * bpp : scratch;
            int32_t i = a;
#if defined(__SSE2__)
            // Four pixels a step: the even (or odd) dwords of eight.
            for (; i + 4 <= b; i += 4) {
                const __m128 lo = _mm_loadu_ps(reinterpret_cast<const float *>(px + 8 * static_cast<size_t>(i)));
                const __m128 hi = _mm_loadu_ps(reinterpret_cast<const float *>(px + 8 * static_cast<size_t>(i) + 16));
                const __m128 v = first ? _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))
                                       : _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
                _mm_storeu_ps(reinterpret_cast<float *>(out + 4 * static_cast<size_t>(i - a)), v);
            }
#endif
            for (; i < b; ++i)
                set_pixel(out, i - a, pixel_at(px, 2 * i + first));
            if constexpr (bpp != 4)
                pack_pixels<bpp>(row + static_cast<size_t>(a) * bpp, scratch, b - a);
        }
        return;
    }
    uint8_t *row = rgb_row<bpp>(ctx, dst, 2 * y);
    put_enlarged_pixels<bpp>(row, px, n, hm);
    const size_t bytes = 2 * static_cast<size_t>(n) * bpp;
    if (y > 0)
        mean_row(rgb_row<bpp>(ctx, dst, 2 * y - 1), rgb_row<bpp>(ctx, dst, 2 * y - 2), row, bytes);
    if (y == ctx->in_height - 1)
        std::memcpy(rgb_row<bpp>(ctx, dst, 2 * y + 1), row, bytes);
}

// Line y's pixels px (n, 4 bytes each; reordered in place under h_mirror)
// into the 1:2 RGB frame in memory order: the doubled lines follow one
// another as they are stored (line 0 last, bottom-up; first under v_mirror),
// a row between two of them is their rounded-up mean, and the last memory
// row repeats the one before it. (The rows are built in place: `scratch`
// is not needed.)
template <int bpp>
void write_rgb_enlarged_line(const ppl_context *ctx, uint8_t *dst, int32_t y, uint8_t *px,
                             [[maybe_unused]] uint8_t *scratch)
{
    const int32_t n = ctx->in_width, rows = ctx->in_height;
    const bool hm = ctx->h_mirror != 0, upward = ctx->v_mirror == 0;
    if (hm)
        reverse_pixels(px, n);
    const size_t bytes = 2 * static_cast<size_t>(n) * bpp;
    const int32_t m = upward ? rows - 1 - y : y;
    put_enlarged_pixels<bpp>(dst + 2 * static_cast<size_t>(m) * bytes, px, n, hm);
    enlarge_rows(dst, bytes, rows, m, upward);
}

// ---- the packed 4:2:2 writer -------------------------------------------------------------------

// Line y's luma and the chroma of its even pixels (cb[k], cr[k] of pixel 2k)
// into the packed frame, UYVY (U Y0 V Y1 a pixel pair) or YUYV (Y0 U Y1 V):
// decimation 0 on line y; decimation 1 the even lines only, on line y / 2,
// output pixel m the luma of pixel 2m with the chroma of pixel 4 (m / 2).
// v_mirror puts line 0 last; h_mirror reverses the pixels, each pair keeping
// its own chroma.
template <bool uyvy>
void write_packed_line(const ppl_context *ctx, uint8_t *dst, int32_t y, const uint8_t *luma, const uint8_t *cb,
                       const uint8_t *cr)
{
    if (ctx->decimation > 0 && (y & 1))
        return;
    const int32_t step = ctx->decimation > 0 ? 2 : 1, line = y / step;
    const int32_t wo = ctx->out_width, pairs = wo / 2;
    const bool hm = ctx->h_mirror != 0;
    uint8_t *row = dst + static_cast<size_t>(ctx->v_mirror != 0 ? ctx->out_height - 1 - line : line) * 2 * wo;
    int32_t j = 0;
#if defined(__SSE2__)
    // Eight pairs a step: 16 luma bytes (at 2:1 the even ones of 32), 8 Cb
    // and 8 Cr (the even ones of 16), interleaved into 32 bytes. Mirrored, the
    // two luma bytes of each pair swap and the pairs go in reverse order.
    for (; j + 8 <= pairs; j += 8) {
        auto load = [](const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
        const __m128i low = _mm_set1_epi16(0xFF), zero = _mm_setzero_si128();
        __m128i Y, U, V;
        if (step == 1) {
            Y = load(luma + 2 * j);
            U = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cb + j));
            V = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cr + j));
        } else {
            Y = _mm_packus_epi16(_mm_and_si128(load(luma + 4 * j), low), _mm_and_si128(load(luma + 4 * j + 16), low));
            U = _mm_packus_epi16(_mm_and_si128(load(cb + 2 * j), low), zero);
            V = _mm_packus_epi16(_mm_and_si128(load(cr + 2 * j), low), zero);
        }
        if (hm)
            Y = _mm_or_si128(_mm_srli_epi16(Y, 8), _mm_slli_epi16(Y, 8));
        const __m128i uv = _mm_unpacklo_epi8(U, V);
        const __m128i lo = uyvy ? _mm_unpacklo_epi8(uv, Y) : _mm_unpacklo_epi8(Y, uv);
        const __m128i hi = uyvy ? _mm_unpackhi_epi8(uv, Y) : _mm_unpackhi_epi8(Y, uv);
        if (hm) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + 4 * static_cast<size_t>(pairs - 4 - j)),
                             _mm_shuffle_epi32(lo, 0x1B));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + 4 * static_cast<size_t>(pairs - 8 - j)),
                             _mm_shuffle_epi32(hi, 0x1B));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + 4 * static_cast<size_t>(j)), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + 4 * static_cast<size_t>(j) + 16), hi);
        }
    }
#endif
    for (; j < pairs; ++j) {
        uint32_t y0 = luma[step * 2 * j], y1 = luma[step * (2 * j + 1)];
        if (hm)
            std::swap(y0, y1);
        const uint32_t u = cb[step * j], v = cr[step * j];
        const uint32_t word = uyvy ? u | y0 << 8 | v << 16 | y1 << 24 : y0 | u << 8 | y1 << 16 | v << 24;
        std::memcpy(row + 4 * static_cast<size_t>(hm ? pairs - 1 - j : j), &word, 4);
    }
}

// ---- conditioning -----------------------------------------------------------------------------

#if defined(__SSE2__)
// Sixteen samples from p through a pair table: each 32-bit word read once,
// its two halves the keys (the fewest instructions a lookup).
[[gnu::always_inline]] inline __m128i pair_lookups(const uint8_t *p, const uint16_t *pairs)
{
    uint32_t k[4];
    std::memcpy(k, p, 16);
    __m128i v = _mm_cvtsi32_si128(pairs[k[0] & 0xFFFF]);
    v = _mm_insert_epi16(v, pairs[k[0] >> 16], 1);
    v = _mm_insert_epi16(v, pairs[k[1] & 0xFFFF], 2);
    v = _mm_insert_epi16(v, pairs[k[1] >> 16], 3);
    v = _mm_insert_epi16(v, pairs[k[2] & 0xFFFF], 4);
    v = _mm_insert_epi16(v, pairs[k[2] >> 16], 5);
    v = _mm_insert_epi16(v, pairs[k[3] & 0xFFFF], 6);
    v = _mm_insert_epi16(v, pairs[k[3] >> 16], 7);
    return v;
}
#endif

// A line through its pair table (two samples a lookup) into dst and, with
// Copy, into `copy` as well; 16 samples a step, all read before any is
// written, so the line may be conditioned in place.
template <bool Copy = false>
inline void condition_pairs(uint8_t *dst, const uint8_t *src, int32_t w, const uint16_t *pairs,
                            [[maybe_unused]] uint8_t *copy = nullptr)
{
#if defined(__SSE2__)
    static_assert(std::endian::native == std::endian::little, "a pair's first sample is the low byte of its word");
    for (int32_t x = 0; x < w; x += 16) {
        const __m128i v = pair_lookups(src + x, pairs);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x), v);
        if constexpr (Copy)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(copy + x), v);
    }
#else
    for (int32_t x = 0; x < w; x += 16) {
        uint16_t in[8], out[8];
        std::memcpy(in, src + x, 16);
        for (int k = 0; k < 8; ++k)
            out[k] = pairs[in[k]];
        std::memcpy(dst + x, out, 16);
        if constexpr (Copy)
            std::memcpy(copy + x, out, 16);
    }
#endif
}

// The pair table of a line whose even columns go through `even` and odd
// columns through `odd`: the word of two raw samples (as they lie in memory)
// gives their two conditioned samples (likewise).
inline void build_pair_table(uint16_t *pairs, const uint8_t *even, const uint8_t *odd)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i low[32];
    for (int k = 0; k < 16; ++k) {
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i *>(even + 16 * k));
        low[2 * k] = _mm_unpacklo_epi8(e, zero);
        low[2 * k + 1] = _mm_unpackhi_epi8(e, zero);
    }
    for (int32_t hi = 0; hi < 256; ++hi) {
        const __m128i o = _mm_set1_epi16(static_cast<int16_t>(odd[hi] << 8));
        __m128i *row = reinterpret_cast<__m128i *>(pairs + 256 * hi);
        for (int k = 0; k < 32; ++k)
            _mm_storeu_si128(row + k, _mm_or_si128(low[k], o));
    }
#else
    for (int32_t a = 0; a < 256; ++a)
        for (int32_t b = 0; b < 256; ++b) {
            const uint8_t in[2] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b)}, out[2] = {even[a], odd[b]};
            uint16_t i, o;
            std::memcpy(&i, in, 2);
            std::memcpy(&o, out, 2);
            pairs[i] = o;
        }
#endif
}

// What the site tables of `sw` and `curve` are built from, as
// window_site_key keeps it.
inline void site_key_of(uint8_t (&key)[kSiteKeyBytes], const site_words (&sw)[4], const uint8_t *curve)
{
    static constexpr char kMark[16] = "site tables v1";
    static_assert(sizeof kMark + 4 * sizeof(site_words) <= 64, "the mark and the words fit the key's head");
    std::memset(key, 0, 64);
    std::memcpy(key, kMark, sizeof kMark);
    std::memcpy(key + sizeof kMark, sw, 4 * sizeof(site_words));
    std::memcpy(key + 64, curve, 256);
}

// The per-site tables of a frame: each raw value black-levelled, before the
// curve (gain and offset, exact, then 0 .. 255) and through `curve`; then
// each line's pair table, built again only where the conditioned tables
// differ from those it was built from. Nothing is built where the sites'
// words and the curve are those the tables were last built from (the
// controls rarely change between frames).
inline void build_site_tables(uint8_t *win, const site_words (&sw)[4], const uint8_t *curve)
{
    uint8_t site_key[kSiteKeyBytes];
    site_key_of(site_key, sw, curve);
    if (std::memcmp(window_site_key(win), site_key, kSiteKeyBytes) == 0)
        return;
    for (int s = 0; s < 4; ++s) {
        uint8_t *conditioned = window_table(win, s, TABLE_CONDITIONED), *black = window_table(win, s, TABLE_BLACK);
        uint8_t *before = window_table(win, s, TABLE_BEFORE_GAMMA);
        int32_t v = 0;
#if defined(__SSE2__)
        // Sixteen values a step where the words allow it: the black level a
        // byte, the offset a word, and (x gain) >> 5 below 32768 for every
        // x, so that the high word of (256 x) (8 gain) plus the offset,
        // saturated, then clamped to 0 .. 255, is the value before the curve.
        const site_words &w = sw[s];
        if (w.black >= 0 && w.black <= 255 && w.gain >= 0 && w.gain <= 4112 && w.delta >= -32768 && w.delta <= 32767) {
            const __m128i zero = _mm_setzero_si128(), level = _mm_set1_epi8(static_cast<char>(w.black));
            const __m128i gain = _mm_set1_epi16(static_cast<int16_t>(w.gain << 3));
            const __m128i delta = _mm_set1_epi16(static_cast<int16_t>(w.delta));
            const __m128i ramp = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
            for (; v < 256; v += 16) {
                const __m128i x = _mm_subs_epu8(_mm_add_epi8(_mm_set1_epi8(static_cast<char>(v)), ramp), level);
                const __m128i lo = _mm_adds_epi16(_mm_mulhi_epu16(_mm_unpacklo_epi8(zero, x), gain), delta);
                const __m128i hi = _mm_adds_epi16(_mm_mulhi_epu16(_mm_unpackhi_epi8(zero, x), gain), delta);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(black + v), x);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(before + v), _mm_packus_epi16(lo, hi));
                for (int k = 0; k < 16; ++k)
                    conditioned[v + k] = curve[before[v + k]];
            }
        }
#endif
        for (; v < 256; ++v) {
            black[v] = static_cast<uint8_t>(black_level(v, sw[s].black));
            before[v] = static_cast<uint8_t>(before_gamma(black[v], sw[s].gain, sw[s].delta));
            conditioned[v] = curve[before[v]];
        }
    }
    static_assert(TABLE_CONDITIONED == 0, "the four conditioned tables lie side by side");
    uint8_t *key = window_pair_key(win);
    if (std::memcmp(key, window_table(win, 0), 4 * 256) != 0) {
        for (int line = 0; line < 2; ++line)
            build_pair_table(window_pairs(win, line), window_table(win, 2 * line), window_table(win, 2 * line + 1));
        std::memcpy(key, window_table(win, 0), 4 * 256);
    }
    std::memcpy(window_site_key(win), site_key, kSiteKeyBytes);
}

// Lines t and t + 1 of the frame (t even) conditioned into the window lines
// m0 and m1, the pair's statistics gathered from the raw and the conditioned
// lines, then the conditioned samples written back into the frame; a pair
// the statistics do not sample goes into the window and the frame at once.
template <class L, int VB>
void condition_pair(ppl_context *ctx, const ppl_frame *f, const ppl_bayer_plan &plan, const sample_tests &tests,
                    bool collect, int32_t t, uint8_t *m0, uint8_t *m1)
{
    const int32_t w = ctx->in_width;
    uint8_t *win = ctx->bayer_window;
    uint8_t *src = f->raw + static_cast<size_t>(t) * w;
    if (!collect || !samples_pair(ctx, *plan.stats, t / 2)) {
        // No statistics read the raw samples: straight into both.
        condition_pairs<true>(m0, src, w, window_pairs(win, 0), src);
        condition_pairs<true>(m1, src + w, w, window_pairs(win, 1), src + w);
        return;
    }
    condition_pairs(m0, src, w, window_pairs(win, 0));
    condition_pairs(m1, src + w, w, window_pairs(win, 1));
    gather_pair<L, VB>(ctx, *plan.stats, tests, src, src + w, m0, m1, t / 2);
    std::memcpy(src, m0, static_cast<size_t>(w));
    std::memcpy(src + w, m1, static_cast<size_t>(w));
}

// ---- the walker --------------------------------------------------------------------------------

// Quality 0's border rules: columns mirrored about the first and last column;
// lines below mirrored about the last line; above the frame the green step
// reads as far below its site's line, the colour and edge steps mirror about
// line 0.
inline constexpr step_borders kGreenBorders{{BORDER_SITE_MIRROR, 0}, {BORDER_MIRROR, 0}, {BORDER_MIRROR, 0}};
inline constexpr step_borders kLineBorders{{BORDER_MIRROR, 0}, {BORDER_MIRROR, 0}, {BORDER_MIRROR, 0}};

// The output rows a sink lets the colour step write into directly (luma,
// and Cb and Cr where the line carries chroma); none when luma is null.
struct plane_rows {
    uint8_t *luma = nullptr, *cb = nullptr, *cr = nullptr;
};

// Whether the output is the picture at 1:1 without h_mirror, so that a
// line's pixels lie in its row in the order the steps make them.
inline bool rows_in_step_order(const ppl_context *ctx)
{
    return ctx->decimation == 0 && ctx->h_mirror == 0 && ctx->out_width == ctx->in_width &&
           ctx->out_height == ctx->in_height;
}

// Where the walker leaves a line and what becomes of it, per output: the
// colour form, the chroma of line y, and the finished (enhanced) line y.
// A sink's `direct` is the sink of its output for the qualities whose matrix
// gives RGB itself (the same sink where the output has no such form).
struct i420_sink {
    using direct = i420_sink;
    static constexpr colour_form form = FORM_STUDIO_EVEN;
    static bool chroma(int32_t y) { return (y & 1) == 0; }
    static uint8_t *cb(uint8_t *win, int32_t y) { return window_cb(win, y); }
    static uint8_t *cr(uint8_t *win, int32_t y) { return window_cr(win, y); }
    static void finish(ppl_context *ctx, const ppl_frame *f, uint8_t *win, int32_t y, const uint8_t *enhanced)
    {
        if (y & 1)
            write_i420_pair(ctx, f, y / 2, window_line(win, RING_ENHANCED, y - 1), enhanced, window_cb(win, y - 1),
                            window_cr(win, y - 1));
    }
    // Where a finished line may go straight (in the colour form
    // direct_form, with any lanes): at 1:1 without h_mirror the luma row of
    // line y and, for a B/G line, its chroma rows, as write_i420_pair would
    // place them.
    static constexpr colour_form direct_form = FORM_STUDIO_EVEN;
    template <class L>
    static constexpr bool direct_lanes = true;
    static plane_rows rows_of(const ppl_context *ctx, const ppl_frame *f, int32_t y)
    {
        if (!rows_in_step_order(ctx))
            return {};
        const int32_t wo = ctx->out_width, ho = ctx->out_height;
        const bool vm = ctx->v_mirror != 0;
        auto row = [](int32_t r, int32_t rows, bool mirror) { return static_cast<size_t>(mirror ? rows - 1 - r : r); };
        const int32_t cw = wo / 2, p = y / 2;
        uint8_t *U = f->dst_u, *V = f->dst_u + ctx->out_pixels_div4;
        return {f->dst + row(y, ho, vm) * wo, U + row(p, ho / 2, vm) * cw, V + row(p, ho / 2, vm) * cw};
    }
};

// RGB: full-range YCbCr at every pixel, each line converted once enhanced
// (on 2:1 only the even lines) and written with `bpp` bytes a pixel (with
// 16-pixel lanes at 1:1 converted straight into the row).
template <class L, int bpp>
struct rgb_direct_sink;

template <class L, int bpp>
struct rgb_sink {
    using direct = rgb_direct_sink<L, bpp>;
    static constexpr colour_form form = FORM_FULL_EVERY;
    static bool chroma(int32_t) { return true; }
    static uint8_t *cb(uint8_t *win, int32_t y) { return window_cb_every(win, y); }
    static uint8_t *cr(uint8_t *win, int32_t y) { return window_cr_every(win, y); }
    static void finish(ppl_context *ctx, const ppl_frame *f, uint8_t *win, int32_t y, const uint8_t *enhanced)
    {
        if (ctx->decimation > 0 && (y & 1))
            return;
#if defined(__SSE2__)
        // 16-pixel lanes at 1:1: converted straight into the row.
        if constexpr (L::N == 16) {
            if (ctx->decimation == 0) {
                const bool hm = ctx->h_mirror != 0;
                (hm ? put_ycbcr_pixels<bpp, true> : put_ycbcr_pixels<bpp, false>)(
                    rgb_row<bpp>(ctx, f->dst, y), enhanced, window_cb_every(win, y), window_cr_every(win, y),
                    ctx->in_width);
                return;
            }
        }
#endif
        uint8_t *px = window_pixels(win);
        ycbcr_to_pixels<L>(px, enhanced, window_cb_every(win, y), window_cr_every(win, y), ctx->in_width);
        write_rgb_line<bpp>(ctx, f->dst, y, px, px + 4 * kMaxWidth);
    }
};

// RGB straight from the matrix: R, G and B of every pixel in the luma, Cb
// and Cr lines, at 1:1 and 2:1 written straight into the row, at 1:2 packed
// into pixels and written. With 16-pixel lanes at 1:1 the plain demosaic and
// the grey mosaic write their pixels into the row themselves (from the
// matrix step's registers, no lines between), and so does the plain
// demosaic at 2:1 (the even pixels of the even lines alone); the row is not
// written again here.
template <class L, int bpp>
struct rgb_direct_sink : rgb_sink<L, bpp> {
    using direct = rgb_direct_sink;
    static constexpr colour_form form = FORM_RGB;

    // The colour step's pixels straight into the row at 1:1 without
    // h_mirror (16-pixel lanes), the bytes put_lines writes from the lines.
    static constexpr colour_form direct_form = bpp == 3 ? FORM_RGB24_ROW : FORM_RGB32_ROW;
    template <class M>
    static constexpr bool direct_lanes = M::pair_pixels == 16;
    static plane_rows rows_of(const ppl_context *ctx, const ppl_frame *f, int32_t y)
    {
        if (!rows_in_step_order(ctx))
            return {};
        return {rgb_row<bpp>(ctx, f->dst, y)};
    }

    // Whether demosaic `d` writes each line's pixels into its row itself.
    static bool demosaic_writes_rows(const ppl_context *ctx, ppl_bayer_demosaic d)
    {
        if constexpr (L::pair_pixels != 16)
            return false;
        return (ctx->decimation == 0 && (d == PPL_DEMOSAIC_PLAIN || d == PPL_DEMOSAIC_MOSAIC)) ||
               (ctx->decimation > 0 && d == PPL_DEMOSAIC_PLAIN);
    }

    static void finish(ppl_context *ctx, const ppl_frame *f, uint8_t *win, int32_t y, const uint8_t *r)
    {
        // The staged walker runs the policy of the context's quality (no
        // output overrides a staged quality's row).
        if (demosaic_writes_rows(ctx, ppl_bayer_policy_of(ctx->quality).demosaic))
            return;
        put_lines(ctx, f, win, y, r);
    }

    // Line y's R (r), G and B (the window's Cb and Cr lines) into the frame.
    static void put_lines(ppl_context *ctx, const ppl_frame *f, uint8_t *win, int32_t y, const uint8_t *r)
    {
        if (ctx->decimation > 0 && (y & 1))
            return;
        const uint8_t *g = window_cb_every(win, y), *b = window_cr_every(win, y);
        // 1:1 the lines straight into the row; 2:1 their even pixels (the
        // odd ones of the reversed line under h_mirror) into line y / 2.
        const bool hm = ctx->h_mirror != 0;
        if (ctx->decimation == 0) {
            uint8_t *row = rgb_row<bpp>(ctx, f->dst, y);
            (hm ? put_line_pixels<bpp, true> : put_line_pixels<bpp, false>)(row, b, g, r, ctx->in_width);
            return;
        }
        if (ctx->decimation > 0) {
            uint8_t *row = rgb_row<bpp>(ctx, f->dst, y / 2);
            (hm ? put_even_pixels<bpp, true> : put_even_pixels<bpp, false>)(row, b, g, r, ctx->in_width / 2);
            return;
        }
        uint8_t *px = window_pixels(win);
        for (int32_t x = 0; x < ctx->in_width; x += L::N)
            L::store_pixels(px + 4 * x, L::load(b + x), L::load(g + x), L::load(r + x));
        write_rgb_line<bpp>(ctx, f->dst, y, px, px + 4 * kMaxWidth);
    }

    // The plain demosaic of line y (mosaic lines y - 1, y, y + 1 in `rows`)
    // into its row (demosaic_writes_rows); words that do not fold go through
    // the lines as finish takes them. At 2:1 the odd lines give nothing.
    static void plain_pixels(ppl_context *ctx, const ppl_frame *f, uint8_t *win, int32_t y,
                             const uint8_t *const rows[3], const matrix_words &matrix)
    {
        const int32_t w = ctx->in_width;
        if (ctx->decimation > 0 && (y & 1))
            return;
#if defined(__SSE2__)
        if constexpr (L::pair_pixels == 16) {
            // (A frame's bound is 0 .. 255, matrix_of.)
            if (ctx->decimation > 0 && folds(matrix) && matrix.bound >= 0) {
                // The even pixels of an even line into picture line y / 2.
                uint8_t *row = rgb_row<bpp>(ctx, f->dst, y / 2);
                auto line = [&]<bool hm>() {
                    plain_rgb_line<L, false, true>(rows[0], rows[1], rows[2], w, matrix,
                                                   [&](int32_t x, const pair_colours<lanes<8>> &v)
                                                       __attribute__((always_inline)) {
                                                           put_even_pair_pixels_16<bpp, hm>(row, w / 2, x, v);
                                                       });
                };
                ctx->h_mirror != 0 ? line.template operator()<true>() : line.template operator()<false>();
                return;
            }
            if (folds(matrix) && matrix.bound >= 0) {
                uint8_t *row = rgb_row<bpp>(ctx, f->dst, y);
                auto line = [&]<bool odd, bool hm>() {
                    plain_rgb_line<L, odd, false>(rows[0], rows[1], rows[2], w, matrix,
                                           [&](int32_t x, const pair_colours<lanes<8>> &v)
                                               __attribute__((always_inline)) {
                                                   put_pair_pixels_16<bpp, hm>(row, w, x, v);
                                               });
                };
                const bool odd = (y & 1) != 0, hm = ctx->h_mirror != 0;
                if (odd)
                    hm ? line.template operator()<true, true>() : line.template operator()<true, false>();
                else
                    hm ? line.template operator()<false, true>() : line.template operator()<false, false>();
                return;
            }
        }
#endif
        uint8_t *r = window_line(win, RING_LUMA, y);
        plain_row<L, FORM_RGB>(r, window_cb_every(win, y), window_cr_every(win, y), rows, w, (y & 1) != 0, matrix,
                               true);
        put_lines(ctx, f, win, y, r);
    }

    // Line y's grey mosaic (`grey`, enhanced) into its row
    // (demosaic_writes_rows); words that do not fold go through the lines.
    static void grey_pixels(ppl_context *ctx, const ppl_frame *f, uint8_t *win, int32_t y, const uint8_t *grey,
                            const matrix_words &matrix)
    {
        const int32_t w = ctx->in_width;
#if defined(__SSE2__)
        if constexpr (L::N == 16) {
            matrix_words folded;
            if (fold_grey(matrix, folded)) {
                uint8_t *row = rgb_row<bpp>(ctx, f->dst, y);
                auto line = [&]<bool hm>() {
                    grey_rgb_blocks<L>(grey, w, folded, [&](int32_t x, w16 r, w16 g, w16 b)
                                                            __attribute__((always_inline)) {
                                                                put_pixels_16<bpp, hm>(
                                                                    row, w, x, _mm_packus_epi16(b.lo, b.hi),
                                                                    _mm_packus_epi16(g.lo, g.hi),
                                                                    _mm_packus_epi16(r.lo, r.hi));
                                                            });
                };
                ctx->h_mirror != 0 ? line.template operator()<true>() : line.template operator()<false>();
                return;
            }
        }
#endif
        uint8_t *r = window_line(win, RING_LUMA, y);
        grey_row<L, FORM_RGB>(r, window_cb_every(win, y), window_cr_every(win, y), grey, w, matrix, true);
        put_lines(ctx, f, win, y, r);
    }
};

// Packed 4:2:2: studio-range YCbCr with the chroma of the even pixels of
// every line, each line written once enhanced.
template <bool uyvy>
struct packed_sink {
    using direct = packed_sink;
    static constexpr colour_form form = FORM_STUDIO_EVEN;
    static bool chroma(int32_t) { return true; }
    static uint8_t *cb(uint8_t *win, int32_t y) { return window_cb(win, y); }
    static uint8_t *cr(uint8_t *win, int32_t y) { return window_cr(win, y); }
    static void finish(ppl_context *ctx, const ppl_frame *f, uint8_t *win, int32_t y, const uint8_t *enhanced)
    {
        write_packed_line<uyvy>(ctx, f->dst, y, enhanced, window_cb(win, y), window_cr(win, y));
    }
    // Straight into the packed row at 1:1 without h_mirror (16-pixel lanes
    // and the scalar reference), placed as write_packed_line places it.
    static constexpr colour_form direct_form = uyvy ? FORM_PACKED_UYVY : FORM_PACKED_YUYV;
    template <class L>
    static constexpr bool direct_lanes = L::pair_pixels != 8;
    static plane_rows rows_of(const ppl_context *ctx, const ppl_frame *f, int32_t y)
    {
        if (!rows_in_step_order(ctx))
            return {};
        const int32_t wo = ctx->out_width;
        return {f->dst + static_cast<size_t>(ctx->v_mirror != 0 ? ctx->out_height - 1 - y : y) * 2 * wo};
    }
};

// The T0 record of line y of a T0 quality: on the first line of a quad row
// the T0 step runs over the mosaic lines its rules map, and both lines of
// the row read its record; lines in no quad get none.
template <class L>
t0_record t0_quads(uint8_t *win, const ppl_bayer_t0_row &row, int32_t y, int32_t w, int32_t h, int32_t t0)
{
    const int32_t top = y - ((y - row.quad_offset) & 1);
    if (top < row.quad_offset || top + 1 > h - 1 - row.quad_offset)
        return {};
    uint8_t *rb = window_t0(win, T0_FLAT_RB), *gm = window_t0(win, T0_FLAT_G_MASK);
    if (top == y) {
        t0_lines in;
        for (int i = 0; i < 6; ++i)
            in.test[i] = window_line(win, RING_MOSAIC, border_line(row.test, top, i - 2, h));
        for (int i = 0; i < 4; ++i)
            in.flat[i] = window_line(win, RING_MOSAIC, border_line(row.flat, top, i - 1, h));
        uint8_t *const pass[3] = {window_t0(win, T0_PASS_LEFT), window_t0(win, T0_PASS_MIDDLE),
                                  window_t0(win, T0_PASS_RIGHT)};
        t0_row<L>(rb, gm, pass, in, (top & 1) != 0, w, row.test.columns, t0);
    }
    return {rb, gm};
}

// The colour step of line y for the demosaics that read the mosaic alone
// (the line's mosaic neighbours mirrored about the first and last line): the
// plain demosaic, or the mosaic enhanced (into the green ring, which these
// qualities leave free, so that no luma overwrites a mosaic sample still to
// be read) and handed on as grey. Given the frame (ctx and f), where the RGB
// sink says so (demosaic_writes_rows) the pixels go straight into its row;
// else into the window's lines.
template <class L, class Sink>
void other_demosaic(uint8_t *win, const ppl_bayer_policy &policy, int32_t y, int32_t h, int32_t w,
                    const matrix_words &matrix, const edge_words &edge, ppl_context *ctx = nullptr,
                    const ppl_frame *f = nullptr)
{
    const uint8_t *rows[3];
    for (int k = -1; k <= 1; ++k)
        rows[k + 1] = window_line(win, RING_MOSAIC, border_line(kLineBorders, y, k, h));
    bool own_rows = false;
    if constexpr (Sink::form == FORM_RGB)
        own_rows = ctx != nullptr && Sink::demosaic_writes_rows(ctx, policy.demosaic);
    uint8_t *luma = window_line(win, RING_LUMA, y);
    if (policy.demosaic == PPL_DEMOSAIC_PLAIN) {
        if constexpr (Sink::form == FORM_RGB) {
            if (own_rows) {
                Sink::plain_pixels(ctx, f, win, y, rows, matrix);
                return;
            }
        }
        plain_row<L, Sink::form>(luma, Sink::cb(win, y), Sink::cr(win, y), rows, w, (y & 1) != 0, matrix,
                                 Sink::chroma(y));
        return;
    }
    uint8_t *grey = window_line(win, RING_GREEN, y);
    if (policy.edge)
        edge_row<L>(grey, rows[0], rows[1], rows[2], w, edge, window_edge(win, 0), window_edge(win, 1));
    else
        std::memcpy(grey, rows[1], static_cast<size_t>(w));
    if constexpr (Sink::form == FORM_RGB) {
        if (own_rows) {
            Sink::grey_pixels(ctx, f, win, y, grey, matrix);
            return;
        }
    }
    grey_row<L, Sink::form>(luma, Sink::cb(win, y), Sink::cr(win, y), grey, w, matrix, Sink::chroma(y));
}

// The lines of one ring of the window (window_line), its place in the
// window found once.
struct ring_lines {
    uint8_t *first;
    int32_t mask;
    ring_lines(uint8_t *win, window_ring ring) : first(window_line(win, ring, 0)), mask(kRingDepth[ring] - 1) {}
    uint8_t *operator()(int32_t y) const { return first + static_cast<size_t>(y & mask) * kStride; }
    int16_t *words(int32_t y) const { return reinterpret_cast<int16_t *>((*this)(y)); }
};

template <class L, int VB, class Sink>
void staged(ppl_context *ctx, const ppl_frame *f, const ppl_bayer_plan &plan)
{
    const int32_t w = ctx->in_width, h = ctx->in_height;
    const ppl_kernel_params_t<VB> &kp = ctx->params<VB>();
    uint8_t *win = ctx->bayer_window;
    site_words sw[4];
    read_sites(kp, sw);
    build_site_tables(win, sw, ctx->rgb_gamma_table);
    const int32_t t1 = static_cast<int16_t>(kp.CFA_T1_threshold.word(0));
    const int32_t t0 = kp.CFA_T0_threshold.b[0];
    const matrix_words matrix = matrix_of(kp, plan.matrix->family);
    const bool folded = folds(matrix);
    // The folded words' lanes, once a frame.
    const folded_matrix<typename L::Q> folded_lanes(matrix, folded ? 3 : 0);
    const edge_words edge = edge_of(kp);
    const bool collect = ctx->mean_collection != 0 && plan.stats != nullptr;
    const sample_tests tests(ctx, sw);
    const int32_t sites = w / 2;
    const bool t1_demosaic = plan.policy->demosaic == PPL_DEMOSAIC_T1;
    // The grey mosaic is enhanced before its matrix, every other luma after.
    const bool luma_edge = plan.policy->edge && plan.policy->demosaic != PPL_DEMOSAIC_MOSAIC;
    const ring_lines mosaic(win, RING_MOSAIC), green(win, RING_GREEN), luma(win, RING_LUMA);
    const ring_lines enhanced(win, RING_ENHANCED), differences(win, RING_DIFFERENCE);

    for (int32_t t = 0; t < h + 4; ++t) {
        // A line pair at a time: both lines conditioned into the window,
        // the pair's statistics from the raw and the conditioned lines, then
        // the conditioned samples back into the frame.
        if (t < h && (t & 1) == 0) {
            uint8_t *m0 = mosaic(t), *m1 = mosaic(t + 1);
            condition_pair<L, VB>(ctx, f, plan, tests, collect, t, m0, m1);
            fill_columns(m0, w, kGreenBorders.columns);
            fill_columns(m1, w, kGreenBorders.columns);
        }
        if (const int32_t y = t - 2; t1_demosaic && y >= 0 && y < h) {
            const uint8_t *rows[5];
            for (int k = -2; k <= 2; ++k)
                rows[k + 2] = mosaic(border_line(kGreenBorders, y, k, h));
            int16_t *diff = differences.words(y);
            green_row<L>(green(y), diff, rows, w, (y & 1) != 0, t1);
            fill_differences(diff, sites, (y & 1) != 0);
        }
        if (const int32_t y = t - 3; y >= 0 && y < h) {
            if (t1_demosaic) {
                const int16_t *d[3];
                for (int k = -1; k <= 1; ++k)
                    d[k + 1] = differences.words(border_line(kLineBorders, y, k, h));
                t0_record flat{};
                if (plan.t0 != nullptr)
                    flat = t0_quads<L>(win, *plan.t0, y, w, h, t0);
                // Without enhancement the luma is the finished line: it goes
                // straight into the output where the sink allows it, else to
                // the enhanced ring and on to the sink.
                plane_rows direct{};
                if constexpr (requires { Sink::rows_of(ctx, f, y); }) {
                    if constexpr (Sink::template direct_lanes<L>) {
                        if (!luma_edge)
                            direct = Sink::rows_of(ctx, f, y);
                        if (direct.luma != nullptr)
                            colour_row<L, Sink::direct_form>(direct.luma, direct.cb, direct.cr, mosaic(y), green(y),
                                                             d, w, (y & 1) != 0, matrix, Sink::chroma(y), flat,
                                                             folded, &folded_lanes);
                    }
                }
                if (direct.luma == nullptr) {
                    uint8_t *out = luma_edge ? luma(y) : enhanced(y);
                    colour_row<L, Sink::form>(out, Sink::cb(win, y), Sink::cr(win, y), mosaic(y), green(y), d, w,
                                              (y & 1) != 0, matrix, Sink::chroma(y), flat, folded, &folded_lanes);
                    if (luma_edge)
                        fill_columns(out, w, kLineBorders.columns);
                    else
                        Sink::finish(ctx, f, win, y, out);
                }
            } else {
                other_demosaic<L, Sink>(win, *plan.policy, y, h, w, matrix, edge, ctx, f);
                fill_columns(luma(y), w, kLineBorders.columns);
            }
        }
        if (const int32_t y = t - 4; y >= 0 && y < h && (luma_edge || !t1_demosaic)) {
            uint8_t *out = enhanced(y);
            if (luma_edge)
                edge_row<L>(out, luma(border_line(kLineBorders, y, -1, h)), luma(y),
                            luma(border_line(kLineBorders, y, 1, h)), w, edge, window_edge(win, 0), window_edge(win, 1));
            else
                std::memcpy(out, luma(y), static_cast<size_t>(w));
            Sink::finish(ctx, f, win, y, out);
        }
    }
}

// ---- raw pass-through --------------------------------------------------------------------------

// Raw samples into the unmirrored planes (decimation 0: every sample; 1: the
// even samples of the even lines; other decimations: none), neutral chroma,
// then the position marker in the V plane.
void raw_i420(ppl_context *ctx, const ppl_frame *f);

// Decimation 0: every sample as a grey pixel, bottom-up whatever the mirrors;
// other decimations: nothing.
void raw_rgb24(ppl_context *ctx, const ppl_frame *f);

// Grey (v, v, v, 0) pixels, bottom-up whatever the mirrors: decimation 0
// every sample; 1 the even samples of the even lines; other decimations:
// nothing.
void raw_rgb32(ppl_context *ctx, const ppl_frame *f);

// Decimation 0: every sample as luma with chroma 0x80; decimation 1: of the
// even lines the odd-column samples (UYVY) or the even-column ones (YUYV);
// other decimations: nothing. Mirrors ignored.
template <bool uyvy>
void raw_packed(ppl_context *ctx, const ppl_frame *f);

// ---- the one-pass walker -----------------------------------------------------------------------

// Qualities 3 and 13, cell by cell (bayer_one_pass.h).
template <class L, int VB, class Sink>
void one_pass(ppl_context *ctx, const ppl_frame *f, const ppl_bayer_plan &plan);

// ---- the front end -----------------------------------------------------------------------------

// One frame on `output`: the plan, then raw (FALSE), skip (TRUE) or the
// staged walker with the output's sink.
template <class L, int VB, class Sink>
BOOLEAN front_end(ppl_context *ctx, const ppl_frame *f, ppl_output_kind output,
                  void (*raw)(ppl_context *, const ppl_frame *))
{
    ppl_bayer_plan plan;
    if (!ppl_bayer_make_plan(&plan, ctx, output, ctx->quality, ctx->decimation, ctx->decimation_top_black_lines,
                             ctx->decimation_bottom_black_lines, ctx->in_width, ctx->in_height))
        return FALSE;
    BOOLEAN result = TRUE;
    switch (plan.policy->kind) {
    case PPL_BAYER_RAW:
        raw(ctx, f);
        result = FALSE;
        break;
    case PPL_BAYER_SKIP:
        break;
    case PPL_BAYER_ONE_PASS:
    case PPL_BAYER_MONO:
        one_pass<L, VB, Sink>(ctx, f, plan);
        ctx->stats_scale = ctx->params<VB>().stats_scale[plan.policy->scale_slot];
        break;
    default:
        if (plan.matrix->family == PPL_FAMILY_RGB)
            staged<L, VB, typename Sink::direct>(ctx, f, plan);
        else
            staged<L, VB, Sink>(ctx, f, plan);
        ctx->stats_scale = ctx->params<VB>().stats_scale[plan.policy->scale_slot];
        break;
    }
    ++ctx->n_frame;
    return result;
}

} // namespace ppl_bayer

// The front ends of one set: its lane type and statistics block width.
#define PPL_DEFINE_BAYER_FRONT_ENDS(set, L, VB)                                                             \
    BOOLEAN process_blrtoi420_##set(ppl_context *ctx, const ppl_frame *frame)                             \
    {                                                                                                      \
        return ppl_bayer::front_end<L, VB, ppl_bayer::i420_sink>(ctx, frame, PPL_OUT_I420,                   \
                                                                 ppl_bayer::raw_i420);                       \
    }                                                                                                      \
    BOOLEAN process_blrtorgb24_##set(ppl_context *ctx, const ppl_frame *frame)                            \
    {                                                                                                      \
        return ppl_bayer::front_end<L, VB, ppl_bayer::rgb_sink<L, 3>>(ctx, frame, PPL_OUT_RGB24,             \
                                                                      ppl_bayer::raw_rgb24);                 \
    }                                                                                                      \
    BOOLEAN process_blrtorgb32_##set(ppl_context *ctx, const ppl_frame *frame)                            \
    {                                                                                                      \
        return ppl_bayer::front_end<L, VB, ppl_bayer::rgb_sink<L, 4>>(ctx, frame, PPL_OUT_RGB32,             \
                                                                      ppl_bayer::raw_rgb32);                 \
    }                                                                                                      \
    BOOLEAN process_blrtoyuyv_##set(ppl_context *ctx, const ppl_frame *frame)                             \
    {                                                                                                      \
        return ppl_bayer::front_end<L, VB, ppl_bayer::packed_sink<false>>(ctx, frame, PPL_OUT_YUYV,          \
                                                                          ppl_bayer::raw_packed<false>);     \
    }                                                                                                      \
    BOOLEAN process_blrtouyvy_##set(ppl_context *ctx, const ppl_frame *frame)                             \
    {                                                                                                      \
        return ppl_bayer::front_end<L, VB, ppl_bayer::packed_sink<true>>(ctx, frame, PPL_OUT_UYVY,           \
                                                                         ppl_bayer::raw_packed<true>);       \
    }

#include "bayer/bayer_one_pass.h"
