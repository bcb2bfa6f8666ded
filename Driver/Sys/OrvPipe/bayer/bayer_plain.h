// The Bayer engine's demosaic steps beside the T1 one, each written once over
// the lane type and ending in the shared matrix step (matrix_pairs): the
// plain demosaic, which takes every missing colour as a rounded-up mean of
// its nearest neighbours of that colour, and the mosaic as grey, which hands
// each (enhanced) sample to the matrix as R = G = B.
#pragma once

#include <algorithm>
#include <cstdint>

#include "bayer/bayer_steps.h"

namespace ppl_bayer {

// Runs f.template operator()<odd_line, narrow>() with the line's parity and
// whether every row of the matrix words takes the one-product path.
template <class F>
void with_line_kind(bool odd_line, const matrix_words &words, F &&f)
{
    const bool narrow = words.narrow[0] && words.narrow[1] && words.narrow[2];
    if (odd_line && narrow)
        f.template operator()<true, true>();
    else if (odd_line)
        f.template operator()<true, false>();
    else if (narrow)
        f.template operator()<false, true>();
    else
        f.template operator()<false, false>();
}

// ---- the plain demosaic ------------------------------------------------------------------------

// The rounded-up means of two blocks in the pair form, each pair's even and
// odd sample apart (bytes of 0 .. 255, so each mean stays one byte).
template <class L>
[[gnu::always_inline]] inline typename L::Q::T pair_means(typename L::Q::T a, typename L::Q::T b)
{
    using Q = typename L::Q;
    if constexpr (L::N == 1)
        return Q::avg(L::low(a), L::low(b)) | (Q::avg(L::high(a), L::high(b)) << 8);
    else
        return _mm_avg_epu8(a, b);
}

//  B site c (even line)     R site c (odd line)
//   G  R  G  R  G            G  B  G  B  G       avg(a, b) = (a + b + 1) >> 1,
//   B  G  c  G  B            R  G  c  G  R       V(x) the mean of the samples
//   G  R  G  R  G            G  B  G  B  G       above and below column x.
// At a B site (even line, even x): R = avg(V(x-1), V(x+1)) (the four
// diagonal R as a mean of two vertical means), G = avg(avg of the two G
// beside it, V(x)), B the sample. At a Gb site (odd x): R = V(x), B the mean
// of the two B beside it. On odd lines the same with the colours swapped: at
// a Gr site (even x) R is the mean of the two R beside it and B = V(x); at an
// R site G = avg(avg of the two G beside it, V(x)) and B = avg(V(x-1),
// V(x+1)).
// `a`, `s` and `b` are the mosaic lines above, at and below the line, as the
// step's border rule maps them; their padding mirrors the columns about the
// first and last column, so that no sample beyond the frame takes part but
// as its mirror image. Every mean stays within 0 .. 255: nothing clamps.
// The step runs on the pair form (the pair's even pixel on the low lanes)
// and hands each block's colours to `step(x, colours)`, the matrix step.
template <class L, bool odd_line, class Step>
[[gnu::always_inline]] inline void plain_line(const uint8_t *a, const uint8_t *s, const uint8_t *b, int32_t width,
                                              Step &&step)
{
    using Q = typename L::Q;
    using T = typename Q::T;
    // The neighbouring pair on the side the line's outer site reads: the
    // left one on even lines (column x - 1 of the B site), the right one on
    // odd lines (column x + 1 of the R site).
    constexpr int32_t beside = odd_line ? 2 : -2;
    for (int32_t x = 0; x < width; x += L::pair_pixels) {
        // The first means on the samples as they stand, both columns of a
        // pair at once: vertical, of the pair beside, and of this pair with
        // the pair beside and the other neighbour on the line.
        const T here = L::load_pair(s + x);
        const T v = pair_means<L>(L::load_pair(a + x), L::load_pair(b + x));
        const T v2 = pair_means<L>(L::load_pair(a + x + beside), L::load_pair(b + x + beside));
        const T along = pair_means<L>(here, L::load_pair(s + x + beside));
        const T ve = L::low(v), vo = L::high(v);
        if constexpr (odd_line) {
            // Gr at the even column, R at the odd one; the pair beside is
            // the one to the right.
            const T gr = L::low(here), r = L::high(here);
            const T green_beside = L::low(along);
            const T red_beside = L::high(pair_means<L>(L::load_pair(s + x - 2), here));
            const T ve2 = L::low(v2);
            step(x, pair_colours<Q>{red_beside, gr, ve, r, Q::avg(green_beside, vo), Q::avg(ve, ve2)});
        } else {
            // B at the even column, Gb at the odd one; the pair beside is
            // the one to the left.
            const T bl = L::low(here), gb = L::high(here);
            const T green_beside = L::high(along);
            const T blue_beside = L::low(pair_means<L>(here, L::load_pair(s + x + 2)));
            const T vo2 = L::high(v2);
            step(x, pair_colours<Q>{Q::avg(vo2, vo), Q::avg(green_beside, ve), bl, vo, gb, blue_beside});
        }
    }
}

// The plain demosaic of a line and its matrix step with folded words (the
// luma row alone on a line of no chroma).
template <class L, bool odd_line, colour_form form, bool luma_only>
void plain_folded_line(uint8_t *luma, uint8_t *cb, uint8_t *cr, const uint8_t *a, const uint8_t *s,
                       const uint8_t *b, int32_t width, const matrix_words &words)
{
    const folded_matrix<typename L::Q> f(words, luma_only ? 1 : 3);
    plain_line<L, odd_line>(a, s, b, width, [&](int32_t x, const pair_colours<typename L::Q> &c)
                                                __attribute__((always_inline)) {
                                                    folded_pairs<L, form, form == FORM_RGB ? 5 : 8>(
                                                        luma, cb, cr, x, c, f, !luma_only);
                                                });
}

// A block of the plain demosaic in the pair form with each half's chroma
// measure (half the spread of its three colours, bounded): se of the even
// pixels, so of the odd ones; on the 16-byte set both as the bytes of `se`
// (the eight even pixels', then the eight odd ones'), see measures().
template <class Q>
struct measured_block {
    pair_colours<Q> c;
    typename Q::T se, so;
};

// The measures of a block's colours, and whether every pixel's is at the
// bound (`all`). Every colour of the plain demosaic is a byte, and so is
// each measure (0 .. 127): the 16-byte set works them out on the packed
// bytes of both halves at once (unsigned byte max, min and difference; the
// bound, 0 .. 255, taken as a byte), the same values as on the words.
// `pixels` (16-byte set): the measures' byte lanes that count, 0xFFFF all,
// 0x00FF the even pixels alone.
template <class L>
[[gnu::always_inline]] inline measured_block<typename L::Q> measured(const pair_colours<typename L::Q> &c,
                                                                     const folded_matrix<typename L::Q> &f,
                                                                     typename L::Q::T bound8, bool &all,
                                                                     [[maybe_unused]] int pixels = 0xFFFF)
{
    using Q = typename L::Q;
    using T = typename Q::T;
#if defined(__SSE2__)
    if constexpr (L::pair_pixels == 16) {
        const __m128i r = _mm_packus_epi16(c.re, c.ro), g = _mm_packus_epi16(c.ge, c.go);
        const __m128i b = _mm_packus_epi16(c.be, c.bo);
        const __m128i hi = _mm_max_epu8(_mm_max_epu8(r, g), b), lo = _mm_min_epu8(_mm_min_epu8(r, g), b);
        const __m128i half = _mm_and_si128(_mm_srli_epi16(_mm_sub_epi8(hi, lo), 1), _mm_set1_epi8(0x7F));
        const __m128i m = _mm_min_epu8(half, bound8);
        all = f.bound_reached && (_mm_movemask_epi8(_mm_cmpeq_epi8(m, bound8)) & pixels) == pixels;
        return {c, m, m};
    }
#endif
    auto measure = [&](T r, T g, T b) __attribute__((always_inline)) {
        const T hi = Q::max(Q::max(r, g), b), lo = Q::min(Q::min(r, g), b);
        return Q::min(Q::template sra<1>(Q::sub(hi, lo)), f.bound);
    };
    const T se = measure(c.re, c.ge, c.be), so = measure(c.ro, c.go, c.bo);
    all = f.bound_reached && all_at_bound<L>(se, so, f.bound);
    return {c, se, so};
}

// The measures of a measured block as words: of the even pixels, of the odd.
template <class L>
[[gnu::always_inline]] inline void measures(const measured_block<typename L::Q> &m, typename L::Q::T &se,
                                            typename L::Q::T &so)
{
#if defined(__SSE2__)
    if constexpr (L::pair_pixels == 16) {
        se = _mm_unpacklo_epi8(m.se, _mm_setzero_si128());
        so = _mm_unpackhi_epi8(m.se, _mm_setzero_si128());
        return;
    }
#endif
    se = m.se;
    so = m.so;
}

// The RGB rows of a measured block with folded words (the RGB form, slopes
// >> 5): R, G and B of the even and the odd pixels as folded_pairs works them
// out, before the clamp (the stores that take them saturate to 0 .. 255, as
// folded_pairs' pair stores do). `at_bound`: every pixel of the block has
// the measure at the bound, so the coefficients are the frame's at the bound.
// With `even_only` the even pixels' rows alone (the odd ones' left 0).
template <class L, bool at_bound, bool even_only = false>
[[gnu::always_inline]] inline pair_colours<typename L::Q> folded_rgb_rows(const measured_block<typename L::Q> &m,
                                                                          const folded_matrix<typename L::Q> &f)
{
    using Q = typename L::Q;
    using T = typename Q::T;
    auto row_of = [&](T r, T g, T b, T s, int row) __attribute__((always_inline)) {
        auto co = [&](int i) __attribute__((always_inline)) {
            if constexpr (at_bound)
                return f.at_bound[3 * row + i];
            else
                return Q::template sra<5>(Q::add(Q::mullo(s, f.slope[3 * row + i]), f.start[3 * row + i]));
        };
        return Q::template sra<6>(
            Q::add(Q::add(Q::mullo(r, co(0)), Q::mullo(g, co(1))), Q::add(Q::mullo(b, co(2)), f.add[row])));
    };
    const pair_colours<Q> &c = m.c;
    T se{}, so{};
    if constexpr (!at_bound)
        measures<L>(m, se, so);
    if constexpr (even_only)
        return {row_of(c.re, c.ge, c.be, se, 0), row_of(c.re, c.ge, c.be, se, 1), row_of(c.re, c.ge, c.be, se, 2),
                T{}, T{}, T{}};
    else
        return {row_of(c.re, c.ge, c.be, se, 0), row_of(c.re, c.ge, c.be, se, 1), row_of(c.re, c.ge, c.be, se, 2),
                row_of(c.ro, c.go, c.bo, so, 0), row_of(c.ro, c.go, c.bo, so, 1), row_of(c.ro, c.go, c.bo, so, 2)};
}

// The plain demosaic of a line and its RGB rows with folded words, each
// block's rows handed to `put(x, rows)` (the writer of the output's pixels)
// instead of being stored as lines of R, G and B. Whether a block is all at
// the bound changes from block to block with the picture, so the line goes
// in runs of blocks: first each block's colours and measures, then the
// blocks at the bound and then the others, each set in a loop of its own
// (no test per block that the processor cannot foresee). With `even_only`
// (16-byte set) only the even pixels' rows are worked out.
template <class L, bool odd_line, bool even_only, class Put>
void plain_rgb_line(const uint8_t *a, const uint8_t *s, const uint8_t *b, int32_t width, const matrix_words &words,
                    Put &&put)
{
    using Q = typename L::Q;
    static_assert(!even_only || L::pair_pixels == 16, "the even pixels alone on the 16-byte set");
    constexpr int32_t kRun = 16;
    const folded_matrix<Q> f(words, 3);
    // The bound as the measures' lanes hold it: bytes on the 16-byte set (a
    // measure never exceeds 127, so a bound above 255 acts as 255; the
    // words of a frame never have one below 0, see rgb_direct_sink).
    typename Q::T bound8 = f.bound;
#if defined(__SSE2__)
    if constexpr (L::pair_pixels == 16)
        bound8 = _mm_set1_epi8(static_cast<char>(std::min<int32_t>(words.bound, 255)));
#endif
    measured_block<Q> run[kRun];
    int32_t at[kRun], other[kRun];
    for (int32_t x0 = 0; x0 < width; x0 += kRun * L::pair_pixels) {
        const int32_t n = std::min(width - x0, kRun * L::pair_pixels);
        int32_t k = 0, n_at = 0, n_other = 0;
        plain_line<L, odd_line>(a + x0, s + x0, b + x0, n, [&](int32_t, const pair_colours<Q> &c)
                                                               __attribute__((always_inline)) {
                                                                   bool all;
                                                                   run[k] = measured<L>(c, f, bound8, all,
                                                                                        even_only ? 0x00FF : 0xFFFF);
                                                                   at[n_at] = k;
                                                                   other[n_other] = k;
                                                                   n_at += all;
                                                                   n_other += !all;
                                                                   ++k;
                                                               });
        for (int32_t i = 0; i < n_at; ++i)
            put(x0 + at[i] * L::pair_pixels, folded_rgb_rows<L, true, even_only>(run[at[i]], f));
        for (int32_t i = 0; i < n_other; ++i)
            put(x0 + other[i] * L::pair_pixels, folded_rgb_rows<L, false, even_only>(run[other[i]], f));
    }
}

// The plain demosaic of a line and the shared matrix step.
template <class L, bool odd_line, bool narrow, colour_form form>
void plain_matrix_line(uint8_t *luma, uint8_t *cb, uint8_t *cr, const uint8_t *a, const uint8_t *s,
                       const uint8_t *b, int32_t width, const matrix_words &words, bool chroma)
{
    const matrix_words k = words;
    const matrix_lanes<typename L::Q> kl(k);
    plain_line<L, odd_line>(a, s, b, width, [&](int32_t x, const pair_colours<typename L::Q> &c)
                                                __attribute__((always_inline)) {
                                                    matrix_pairs<L, narrow, form>(luma + x, cb, cr, x, c, k, kl,
                                                                                  chroma);
                                                });
}

// The plain demosaic and matrix of line y (odd_line its parity) from the
// mosaic lines y - 1, y and y + 1 (`rows`), with chroma when `chroma`.
template <class L, colour_form form>
void plain_row(uint8_t *luma, uint8_t *cb, uint8_t *cr, const uint8_t *const rows[3], int32_t width, bool odd_line,
               const matrix_words &words, bool chroma)
{
    if (folds(words)) {
        const bool luma_only = form != FORM_RGB && !chroma;
        if (odd_line && luma_only)
            plain_folded_line<L, true, form, true>(luma, cb, cr, rows[0], rows[1], rows[2], width, words);
        else if (odd_line)
            plain_folded_line<L, true, form, false>(luma, cb, cr, rows[0], rows[1], rows[2], width, words);
        else if (luma_only)
            plain_folded_line<L, false, form, true>(luma, cb, cr, rows[0], rows[1], rows[2], width, words);
        else
            plain_folded_line<L, false, form, false>(luma, cb, cr, rows[0], rows[1], rows[2], width, words);
        return;
    }
    with_line_kind(odd_line, words, [&]<bool odd, bool narrow>() {
        plain_matrix_line<L, odd, narrow, form>(luma, cb, cr, rows[0], rows[1], rows[2], width, words, chroma);
    });
}

// ---- the mosaic as grey ------------------------------------------------------------------------

// Each sample v of a line (the mosaic after its edge step) as the colour
// (v, v, v) through the matrix step. Its chroma measure is 0, so every
// coefficient is its base word and a row is v times the sum of its base
// words: with `folded` words (fold_grey) one product a row.
template <class L, bool narrow, colour_form form, bool folded>
void grey_line(uint8_t *luma, uint8_t *cb, uint8_t *cr, const uint8_t *v, int32_t width, const matrix_words &words,
               bool chroma)
{
    using Q = typename L::Q;
    using T = typename Q::T;
    const matrix_words k = words;
    const matrix_lanes<Q> kl(k);
    for (int32_t x = 0; x < width; x += L::pair_pixels) {
        const T p = L::load_pair(v + x);
        const T even = L::low(p), odd = L::high(p);
        matrix_pairs<L, narrow, form, folded>(luma + x, cb, cr, x, {even, even, even, odd, odd, odd}, k, kl,
                                              chroma);
    }
}

// The words of grey pixels: each row's base words summed into its first
// word, when every sum and every value v sum + add (v 0 .. 255) stays within
// 16 bits; false (and `out` unused) otherwise.
inline bool fold_grey(const matrix_words &in, matrix_words &out)
{
    out = in;
    for (int row = 0; row < 3; ++row) {
        const int32_t sum = in.base[3 * row] + in.base[3 * row + 1] + in.base[3 * row + 2];
        if (sum < -32768 || sum > 32767)
            return false;
        const int64_t lo = std::min(0, 255 * sum) + in.add[row], hi = std::max(0, 255 * sum) + in.add[row];
        if (lo < -32768 || hi > 32767)
            return false;
        out.base[3 * row] = static_cast<int16_t>(sum);
        out.base[3 * row + 1] = out.base[3 * row + 2] = 0;
    }
    return true;
}

// Grey pixels with folded words in the RGB form: no pair form, every pixel
// the same three products; each block of L::N pixels' R, G and B handed to
// `put(x, r, g, b)` before the clamp (the writer saturates them to 0 .. 255).
template <class L, class Put>
void grey_rgb_blocks(const uint8_t *v, int32_t width, const matrix_words &folded, Put &&put)
{
    using T = typename L::T;
    const int16_t c0 = folded.base[0], c1 = folded.base[3], c2 = folded.base[6];
    const T a0 = L::set(folded.add[0]), a1 = L::set(folded.add[1]), a2 = L::set(folded.add[2]);
    for (int32_t x = 0; x < width; x += L::N) {
        const T p = L::load(v + x);
        put(x, L::template sra<6>(L::add(L::mul(p, c0), a0)), L::template sra<6>(L::add(L::mul(p, c1), a1)),
            L::template sra<6>(L::add(L::mul(p, c2), a2)));
    }
}

// Grey pixels straight to lines of R, G and B (the stores saturate).
template <class L>
void grey_rgb_line(uint8_t *r, uint8_t *g, uint8_t *b, const uint8_t *v, int32_t width, const matrix_words &folded)
{
    using T = typename L::T;
    grey_rgb_blocks<L>(v, width, folded, [&](int32_t x, T vr, T vg, T vb) __attribute__((always_inline)) {
        L::store(r + x, vr);
        L::store(g + x, vg);
        L::store(b + x, vb);
    });
}

template <class L, colour_form form>
void grey_row(uint8_t *luma, uint8_t *cb, uint8_t *cr, const uint8_t *v, int32_t width, const matrix_words &words,
              bool chroma)
{
    matrix_words folded;
    if (fold_grey(words, folded)) {
        if constexpr (form == FORM_RGB)
            grey_rgb_line<L>(luma, cb, cr, v, width, folded);
        else
            grey_line<L, true, form, true>(luma, cb, cr, v, width, folded, chroma);
        return;
    }
    with_line_kind(false, words, [&]<bool odd, bool narrow>() {
        grey_line<L, narrow, form, false>(luma, cb, cr, v, width, words, chroma);
    });
}

} // namespace ppl_bayer
