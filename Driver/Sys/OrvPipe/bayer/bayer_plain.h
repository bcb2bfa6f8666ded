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
// The step runs on the pair form (the pair's even pixel on the low lanes),
// then the matrix step.
template <class L, bool odd_line, bool narrow, colour_form form>
void plain_line(uint8_t *luma, uint8_t *cb, uint8_t *cr, const uint8_t *a, const uint8_t *s, const uint8_t *b,
                int32_t width, const matrix_words &words, bool chroma)
{
    using Q = typename L::Q;
    using T = typename Q::T;
    const matrix_words k = words;
    const matrix_lanes<Q> kl(k);
    // The neighbouring pair on the side the line's outer site reads: the
    // left one on even lines (column x - 1 of the B site), the right one on
    // odd lines (column x + 1 of the R site).
    constexpr int32_t beside = odd_line ? 2 : -2;
    for (int32_t x = 0; x < width; x += L::pair_pixels) {
        const T up = L::load_pair(a + x), down = L::load_pair(b + x);
        const T up2 = L::load_pair(a + x + beside), down2 = L::load_pair(b + x + beside);
        const T here = L::load_pair(s + x), next = L::load_pair(s + x + beside);
        // Vertical means of the even and odd columns, and of the pair beside.
        const T ve = Q::avg(L::low(up), L::low(down)), vo = Q::avg(L::high(up), L::high(down));
        if constexpr (odd_line) {
            // Gr at the even column, R at the odd one; `next` is the pair to
            // the right.
            const T ve2 = Q::avg(L::low(up2), L::low(down2));
            const T gr = L::low(here), r = L::high(here);
            const T green_beside = Q::avg(gr, L::low(next));
            const T red_beside = Q::avg(L::high(L::load_pair(s + x - 2)), r);
            matrix_pairs<L, narrow, form>(luma + x, cb, cr, x,
                                          {red_beside, gr, ve, r, Q::avg(green_beside, vo), Q::avg(ve, ve2)}, k, kl,
                                          chroma);
        } else {
            // B at the even column, Gb at the odd one; `next` is the pair to
            // the left.
            const T vo2 = Q::avg(L::high(up2), L::high(down2));
            const T bl = L::low(here), gb = L::high(here);
            const T green_beside = Q::avg(L::high(next), gb);
            const T blue_beside = Q::avg(bl, L::low(L::load_pair(s + x + 2)));
            matrix_pairs<L, narrow, form>(luma + x, cb, cr, x,
                                          {Q::avg(vo2, vo), Q::avg(green_beside, ve), bl, vo, gb, blue_beside}, k,
                                          kl, chroma);
        }
    }
}

// The plain demosaic and matrix of line y (odd_line its parity) from the
// mosaic lines y - 1, y and y + 1 (`rows`), with chroma when `chroma`.
template <class L, colour_form form>
void plain_row(uint8_t *luma, uint8_t *cb, uint8_t *cr, const uint8_t *const rows[3], int32_t width, bool odd_line,
               const matrix_words &words, bool chroma)
{
    with_line_kind(odd_line, words, [&]<bool odd, bool narrow>() {
        plain_line<L, odd, narrow, form>(luma, cb, cr, rows[0], rows[1], rows[2], width, words, chroma);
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

template <class L, colour_form form>
void grey_row(uint8_t *luma, uint8_t *cb, uint8_t *cr, const uint8_t *v, int32_t width, const matrix_words &words,
              bool chroma)
{
    matrix_words folded;
    if (fold_grey(words, folded)) {
        grey_line<L, true, form, true>(luma, cb, cr, v, width, folded, chroma);
        return;
    }
    with_line_kind(false, words, [&]<bool odd, bool narrow>() {
        grey_line<L, narrow, form, false>(luma, cb, cr, v, width, words, chroma);
    });
}

} // namespace ppl_bayer
