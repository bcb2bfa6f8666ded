// The Bayer engine's per-pixel steps, each written once over a lane type
// (bayer_lanes.h) and run along one line of the window: green interpolation,
// colour interpolation with the colour matrix, edge enhancement. Lines are
// padded (bayer_window.h), so a step reads its neighbours beyond the frame's
// first and last columns from the padding its border rule filled.
//
// A neighbourhood sketch stands above each step: c the centre, letters the
// samples it reads, lines top to bottom.
#pragma once

#include <cstdint>

#include "bayer/bayer_lanes.h"

namespace ppl_bayer {

// ---- conditioning (a table per site, built once per frame) ------------------------------------

inline int32_t black_level(int32_t x, int32_t black)
{
    return x > black ? x - black : 0;
}

// After gain and offset: ((x1 (gain >> 3)) >> 5) + offset, exact, then 0 .. 255.
inline int32_t before_gamma(int32_t x1, int32_t gain_word, int32_t delta)
{
    const int32_t v = ((x1 * gain_word) >> 5) + delta;
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// ---- green (the T1 test) -----------------------------------------------------------------------

//        n2
//        n1
//  w2 w1  c e1 e2      c a B or R site; n1, s1, w1, e1 green;
//        s1            n2, s2, w2, e2 the site's own colour
//        s2
// Rows[0 .. 4] are lines y - 2 .. y + 2 as the step's border rule maps them.
// Odd lines hold R sites at odd columns, even lines B sites at even columns;
// the green sites keep their sample. The step runs on the pair form of the
// lanes: one lane per site, its green neighbours the other byte of its own
// pair and of the pair beside it. Besides the green line it leaves the
// line's colour differences, sample minus green, one word per site (pair k's
// site at diff[k]).
template <class L, bool odd_line>
void green_line(uint8_t *out, int16_t *diff, const uint8_t *const rows[5], int32_t width, int32_t t1)
{
    using Q = typename L::Q;
    using T = typename Q::T;
    const T t = Q::set(t1);
    // The site's byte of a pair, and the green byte.
    auto site = [](T w) { return odd_line ? L::high(w) : L::low(w); };
    auto other = [](T w) { return odd_line ? L::low(w) : L::high(w); };
    for (int32_t x = 0; x < width; x += L::pair_pixels) {
        const T here = L::load_pair(rows[2] + x);
        const T left = L::load_pair(rows[2] + x - 2), right = L::load_pair(rows[2] + x + 2);
        const T centre = site(here);
        // Green beside the site: on even lines the odd byte of the pair to the
        // left and of its own pair; on odd lines its own pair's even byte and
        // the even byte of the pair to the right.
        const T w1 = odd_line ? L::low(here) : L::high(left), e1 = odd_line ? L::low(right) : L::high(here);
        const T w2 = site(left), e2 = site(right);
        const T n1 = site(L::load_pair(rows[1] + x)), s1 = site(L::load_pair(rows[3] + x));
        const T n2 = site(L::load_pair(rows[0] + x)), s2 = site(L::load_pair(rows[4] + x));
        const T v = Q::sub(Q::add(n1, s1), Q::template sra<1>(Q::add(n2, s2)));
        const T h = Q::sub(Q::add(w1, e1), Q::template sra<1>(Q::add(w2, e2)));
        const T dv = Q::abs(Q::sub(n1, s1)), dh = Q::abs(Q::sub(w1, e1));
        // Directional when the larger gradient is above T1 and the smaller
        // below it: then the direction of the smaller one.
        const auto directional = Q::both(Q::gt(Q::max(dv, dh), t), Q::gt(t, Q::min(dv, dh)));
        const T along = Q::select(Q::gt(dh, dv), Q::template sra<1>(v), Q::template sra<1>(h));
        const T e = Q::select(directional, along, Q::template sra<2>(Q::add(h, v)));
        const T g = Q::clamp(Q::add(Q::template sra<1>(centre), e), 0, 255);
        L::store_pair_words(diff + x / 2, Q::sub(centre, g));
        if (odd_line)
            L::store_pair(out + x, other(here), g);
        else
            L::store_pair(out + x, g, other(here));
    }
}

template <class L>
void green_row(uint8_t *out, int16_t *diff, const uint8_t *const rows[5], int32_t width, bool odd_line, int32_t t1)
{
    if (odd_line)
        green_line<L, true>(out, diff, rows, width, t1);
    else
        green_line<L, false>(out, diff, rows, width, t1);
}

// The padding of a line's differences (n sites), as the columns mirror about
// the first and last column: on even lines (sites at even columns) column -2
// reads 2 and W reads W - 2; on odd lines -1 reads 1 and W + 1 reads W - 3.
inline void fill_differences(int16_t *diff, int32_t n, bool odd_line)
{
    diff[-1] = odd_line ? diff[0] : diff[1];
    diff[n] = odd_line ? diff[n - 2] : diff[n - 1];
}

// ---- colour and matrix -------------------------------------------------------------------------

// The words of one matrix family: nine base and slope words (rows Y, Cb, Cr
// or R, G, B; columns R, G, B), the luma row's offset, the bound of the
// chroma measure; what each row adds before its shift (YCbCr: the offset to
// the luma, 32 to the chroma; RGB: the offset to every row), the slope's
// shift (8, or 5 for the RGB family); and per row whether every coefficient,
// product and sum of the row stays within 16 bits for every pixel (see
// narrow_rows), so that the row may take the one-product path. Either path
// gives the exact result.
struct matrix_words {
    int16_t base[9];
    int16_t slope[9];
    int32_t offset;
    int32_t bound;
    bool narrow[3];
    int32_t add[3] = {0, 32, 32};
    int32_t shift = 8;
    bool slopes16 = true; // every (s slope + round) >> shift within 16 bits
};

// Decides matrix_words::narrow from the words: the measure s lies in 0 ..
// min(bound, 191), each coefficient between base and base + ((s slope +
// round) >> shift). A row fits when s slope + round stays within 16 bits and
// so does every
// value the row's sum can take (R, G, B in 0 .. 255): 16-bit products and
// sums wrap, but their result modulo 2^16 is then the exact sum.
inline int64_t round_of(const matrix_words &m)
{
    return int64_t{1} << (m.shift - 1);
}

inline void narrow_rows(matrix_words &m)
{
    const int64_t s = m.bound < 191 ? m.bound : 191;
    for (int row = 0; row < 3; ++row) {
        const int64_t add = m.add[row], round = int64_t{1} << (m.shift - 1);
        int64_t highest = add, lowest = add;
        bool fits = true;
        for (int col = 0; col < 3; ++col) {
            const int64_t slope = m.slope[3 * row + col], base = m.base[3 * row + col];
            const int64_t product = s * slope;
            if ((product < 0 ? -product : product) + round > 32767)
                fits = false;
            const int64_t q = (product + round) >> m.shift;
            const int64_t lo = base + (q < 0 ? q : 0), hi = base + (q > 0 ? q : 0);
            highest += 255 * std::max<int64_t>(hi, 0);
            lowest += 255 * std::min<int64_t>(lo, 0);
        }
        m.narrow[row] = fits && highest <= 32767 && lowest >= -32768;
    }
    for (int i = 0; i < 9; ++i) {
        const int64_t slope = m.slope[i], product = s * (slope < 0 ? -slope : slope);
        if (((product + round_of(m)) >> m.shift) + 1 > 32767)
            m.slopes16 = false;
    }
}

// One row of the matrix for pixels of measure s: (R c0 + G c1 + B c2 + add)
// >> 6 with c = base + ((s slope + round) >> shift), saturated to 16 bits; on
// the one-product path when every row of the words fits it.
template <class Q, bool narrow, int shift = 8>
[[gnu::always_inline]] inline typename Q::T matrix_row(typename Q::T r, typename Q::T g, typename Q::T b,
                                                       typename Q::T s, const matrix_words &k, int row)
{
    const int16_t *base = k.base + 3 * row, *slope = k.slope + 3 * row;
    const int32_t add = k.add[row];
    if constexpr (narrow)
        return Q::dot16(r, g, b, Q::add(Q::set(base[0]), Q::template coefficient16<shift>(s, slope[0])),
                        Q::add(Q::set(base[1]), Q::template coefficient16<shift>(s, slope[1])),
                        Q::add(Q::set(base[2]), Q::template coefficient16<shift>(s, slope[2])), add);
    else if constexpr (shift != 8) {
        if (k.slopes16)
            return Q::dot(r, g, b, base, Q::template coefficient_wide<shift>(s, slope[0]),
                          Q::template coefficient_wide<shift>(s, slope[1]),
                          Q::template coefficient_wide<shift>(s, slope[2]), add);
        return Q::template dot_wide<shift>(r, g, b, s, base, slope, add);
    }
    else
        return Q::dot(r, g, b, base, Q::coefficient(s, slope[0]), Q::coefficient(s, slope[1]),
                      Q::coefficient(s, slope[2]), add);
}

//  dA(x-1) dA(x) dA(x+1)      d = sample - green on the lines above (A) and
//  dO(x-1)   c   dO(x+1)      below (B) and on the line itself (O)
//  dB(x-1) dB(x) dB(x+1)
// The line's own colour X (B on even lines, R on odd) lives at the columns of
// the line's parity, the other colour Z on the lines above and below at the
// other parity: at an X site X is the sample and Z the mean of the four
// diagonal differences; at a G site X the mean of the two horizontal ones and
// Z of the two vertical ones, each added to the site's green.
// The step runs on the pair form: the X sites on the lanes of their parity,
// the G sites on the others. `da`, `dx`, `db` are the differences of the
// lines above, at and below, one word per site of that line (fill_differences
// padded them).
// Then the chroma measure (|R - G| + |B - G| + |R - B|) / 4, which is half the
// spread of the three, the pixel's own coefficients and the luma, and with
// `chroma` the line's Cb and Cr, in the output's form:
enum colour_form : uint8_t {
    // studio range: luma 16 + (0 .. 219); Cb and Cr of the even pixels,
    // 128 + (-112 .. 112), half a line each
    FORM_STUDIO_EVEN,
    // full range: luma 0 .. 255; Cb and Cr of every pixel, 128 + (-128 .. 127)
    FORM_FULL_EVERY,
    // straight to RGB (the RGB family, slopes >> 5): R, G and B of every
    // pixel, each 0 .. 255, in the luma, Cb and Cr lines
    FORM_RGB,
};

template <class L, bool odd_line, bool narrow, colour_form form>
void colour_line(uint8_t *luma, uint8_t *cb, uint8_t *cr, const uint8_t *s, const uint8_t *g, const int16_t *da,
                 const int16_t *dx, const int16_t *db, int32_t width, const matrix_words &words, bool chroma)
{
    using Q = typename L::Q;
    using T = typename Q::T;
    // A copy the stores cannot reach, so that its broadcasts leave the loop.
    const matrix_words k = words;
    const T bound = Q::set(k.bound);
    // The other colour's vertical sums at sites k and k - 1 (even lines) or
    // k + 1 (odd lines), and the own colour's differences at k and k + 1 (even
    // lines) or k - 1 (odd lines).
    constexpr int32_t beside = odd_line ? 1 : -1;
    for (int32_t x = 0; x < width; x += L::pair_pixels) {
        const int32_t i = x / 2;
        const T G = L::load_pair(g + x);
        const T ge = L::low(G), go = L::high(G);
        const T own = odd_line ? L::high(L::load_pair(s + x)) : L::low(L::load_pair(s + x));
        const T vert = Q::add(L::load_pair_words(da + i), L::load_pair_words(db + i));
        const T vert2 = Q::add(L::load_pair_words(da + i + beside), L::load_pair_words(db + i + beside));
        const T horiz = Q::add(L::load_pair_words(dx + i), L::load_pair_words(dx + i - beside));
        // Z at the X sites, Z and X at the G sites.
        const T zs = Q::clamp(Q::add(odd_line ? go : ge, Q::template sra<2>(Q::add(vert, vert2))), 0, 255);
        const T zg = Q::clamp(Q::add(odd_line ? ge : go, Q::template sra<1>(vert)), 0, 255);
        const T xg = Q::clamp(Q::add(odd_line ? ge : go, Q::template sra<1>(horiz)), 0, 255);
        // Even lines: (R, B) = (Z, X); odd lines (X, Z).
        const T re = odd_line ? xg : zs, be = odd_line ? zg : own;
        const T ro = odd_line ? own : zg, bo = odd_line ? zs : xg;
        auto measure = [&](T r, T gr, T b) {
            const T hi = Q::max(Q::max(r, gr), b), lo = Q::min(Q::min(r, gr), b);
            return Q::min(Q::template sra<1>(Q::sub(hi, lo)), bound);
        };
        const T se = measure(re, ge, be), so = measure(ro, go, bo);
        if constexpr (form == FORM_RGB) {
            auto c = [&](T r, T gr, T b, T m, int row) {
                return Q::clamp(matrix_row<Q, narrow, 5>(r, gr, b, m, k, row), 0, 255);
            };
            L::store_pair(luma + x, c(re, ge, be, se, 0), c(ro, go, bo, so, 0));
            L::store_pair(cb + x, c(re, ge, be, se, 1), c(ro, go, bo, so, 1));
            L::store_pair(cr + x, c(re, ge, be, se, 2), c(ro, go, bo, so, 2));
            continue;
        }
        auto y = [&](T r, T gr, T b, T m) {
            const T v = matrix_row<Q, narrow>(r, gr, b, m, k, 0);
            return form == FORM_FULL_EVERY ? v : Q::add(Q::clamp(v, 0, 219), Q::set(16));
        };
        L::store_pair(luma + x, y(re, ge, be, se), y(ro, go, bo, so));
        if (!chroma)
            continue;
        if constexpr (form == FORM_STUDIO_EVEN) {
            L::store_half(cb + i, Q::add(Q::clamp(matrix_row<Q, narrow>(re, ge, be, se, k, 1), -112, 112), Q::set(128)));
            L::store_half(cr + i, Q::add(Q::clamp(matrix_row<Q, narrow>(re, ge, be, se, k, 2), -112, 112), Q::set(128)));
        } else {
            auto c = [&](T r, T gr, T b, T m, int row) {
                return Q::add(Q::clamp(matrix_row<Q, narrow>(r, gr, b, m, k, row), -128, 127), Q::set(128));
            };
            L::store_pair(cb + x, c(re, ge, be, se, 1), c(ro, go, bo, so, 1));
            L::store_pair(cr + x, c(re, ge, be, se, 2), c(ro, go, bo, so, 2));
        }
    }
}

// The colour step of line y (odd_line its parity), with chroma when `chroma`
// (I420: the B/G lines; the other outputs: every line).
template <class L, colour_form form>
void colour_row(uint8_t *luma, uint8_t *cb, uint8_t *cr, const uint8_t *s, const uint8_t *g, const int16_t *const d[3],
                int32_t width, bool odd_line, const matrix_words &words, bool chroma)
{
    const bool narrow = words.narrow[0] && words.narrow[1] && words.narrow[2];
    if (odd_line && narrow)
        colour_line<L, true, true, form>(luma, cb, cr, s, g, d[0], d[1], d[2], width, words, chroma);
    else if (odd_line)
        colour_line<L, true, false, form>(luma, cb, cr, s, g, d[0], d[1], d[2], width, words, chroma);
    else if (narrow)
        colour_line<L, false, true, form>(luma, cb, cr, s, g, d[0], d[1], d[2], width, words, chroma);
    else
        colour_line<L, false, false, form>(luma, cb, cr, s, g, d[0], d[1], d[2], width, words, chroma);
}

// ---- one cell alone (qualities 3 and 13) -------------------------------------------------------

// Row `row` of a fixed matrix (no slope): (R c0 + G c1 + B c2 + add) >> 6,
// exact, saturated to 16 bits; one product a colour when the words fit.
template <class Q, bool narrow>
[[gnu::always_inline]] inline typename Q::T fixed_row(typename Q::T r, typename Q::T g, typename Q::T b,
                                                      const matrix_words &k, int row)
{
    const int16_t *c = k.base + 3 * row;
    if constexpr (narrow)
        return Q::template sra<6>(
            Q::add(Q::add(Q::mul(r, c[0]), Q::mul(g, c[1])), Q::add(Q::mul(b, c[2]), Q::set(k.add[row]))));
    else {
        const typename Q::T zero = Q::set(0);
        return Q::dot(r, g, b, c, zero, zero, zero, k.add[row]);
    }
}

//  B  Gb     each 2x2 cell on its own: every pixel takes the cell's R and B;
//  Gr R      the G sites keep their green, the B and R sites take
//            Gm = (Gb + Gr + 1) >> 1.
// Studio form (I420, packed YUV): the luma of both lines of the pair, per
// pixel, 16 + (0 .. 219); Cb and Cr once a cell (cb[k] of cell k), from Gm,
// 128 + (-112 .. 112). The step runs on the pair form: one lane per cell.
template <class L, bool narrow>
void cell_studio_line(uint8_t *y0, uint8_t *y1, uint8_t *cb, uint8_t *cr, const uint8_t *top, const uint8_t *bottom,
                      int32_t width, const matrix_words &words)
{
    using Q = typename L::Q;
    using T = typename Q::T;
    const matrix_words k = words;
    const int16_t c1 = k.base[1];
    auto luma = [](T v) { return Q::add(Q::clamp(v, 0, 219), Q::set(16)); };
    auto chroma = [](T v) { return Q::add(Q::clamp(v, -112, 112), Q::set(128)); };
    for (int32_t x = 0; x < width; x += L::pair_pixels) {
        const T t = L::load_pair(top + x), u = L::load_pair(bottom + x);
        const T B = L::low(t), Gb = L::high(t), Gr = L::low(u), R = L::high(u);
        const T Gm = Q::template sra<1>(Q::add(Q::add(Gb, Gr), Q::set(1)));
        T ym, yb, yr;
        if constexpr (narrow) {
            // R and B once a cell, then each green.
            const T rb = Q::add(Q::add(Q::mul(R, k.base[0]), Q::mul(B, k.base[2])), Q::set(k.add[0]));
            ym = Q::template sra<6>(Q::add(rb, Q::mul(Gm, c1)));
            yb = Q::template sra<6>(Q::add(rb, Q::mul(Gb, c1)));
            yr = Q::template sra<6>(Q::add(rb, Q::mul(Gr, c1)));
        } else {
            ym = fixed_row<Q, false>(R, Gm, B, k, 0);
            yb = fixed_row<Q, false>(R, Gb, B, k, 0);
            yr = fixed_row<Q, false>(R, Gr, B, k, 0);
        }
        L::store_pair(y0 + x, luma(ym), luma(yb));
        L::store_pair(y1 + x, luma(yr), luma(ym));
        L::store_half(cb + x / 2, chroma(fixed_row<Q, narrow>(R, Gm, B, k, 1)));
        L::store_half(cr + x / 2, chroma(fixed_row<Q, narrow>(R, Gm, B, k, 2)));
    }
}

// RGB form (RGB24): R and B once a cell from Gm, G per pixel from its own
// green, straight into the pixels (4 bytes: B, G, R, 0) of both lines.
template <class L, bool narrow>
void cell_rgb_line(uint8_t *px0, uint8_t *px1, const uint8_t *top, const uint8_t *bottom, int32_t width,
                   const matrix_words &words)
{
    using Q = typename L::Q;
    using T = typename Q::T;
    const matrix_words k = words;
    const int16_t c4 = k.base[4];
    for (int32_t x = 0; x < width; x += L::pair_pixels) {
        const T t = L::load_pair(top + x), u = L::load_pair(bottom + x);
        const T B = L::low(t), Gb = L::high(t), Gr = L::low(u), R = L::high(u);
        const T Gm = Q::template sra<1>(Q::add(Q::add(Gb, Gr), Q::set(1)));
        const T red = fixed_row<Q, narrow>(R, Gm, B, k, 0), blue = fixed_row<Q, narrow>(R, Gm, B, k, 2);
        T gm, gb, gr;
        if constexpr (narrow) {
            const T rb = Q::add(Q::add(Q::mul(R, k.base[3]), Q::mul(B, k.base[5])), Q::set(k.add[1]));
            gm = Q::template sra<6>(Q::add(rb, Q::mul(Gm, c4)));
            gb = Q::template sra<6>(Q::add(rb, Q::mul(Gb, c4)));
            gr = Q::template sra<6>(Q::add(rb, Q::mul(Gr, c4)));
        } else {
            gm = fixed_row<Q, false>(R, Gm, B, k, 1);
            gb = fixed_row<Q, false>(R, Gb, B, k, 1);
            gr = fixed_row<Q, false>(R, Gr, B, k, 1);
        }
        // The stores saturate to 0 .. 255.
        L::store_pair_pixels(px0 + 4 * x, blue, gm, gb, red);
        L::store_pair_pixels(px1 + 4 * x, blue, gr, gm, red);
    }
}

// The monochrome luma of a line of conditioned samples: 16 + min(s, 219).
template <class L>
void mono_luma_line(uint8_t *out, const uint8_t *s, int32_t width)
{
    using T = typename L::T;
    const T sixteen = L::set(16), top = L::set(235);
    for (int32_t x = 0; x < width; x += L::N)
        L::store(out + x, L::min(L::add(L::load(s + x), sixteen), top));
}

// ---- edge enhancement --------------------------------------------------------------------------

struct edge_words {
    int32_t low, high; // the gate: low < M < high
    int32_t factor;    // f = the 8.8 factor >> 2
};

//  al a0 ar
//  cl c  cr      Gh = right minus left column, Gv = lower minus upper line;
//  bl b0 br      M = |Gh| + |Gv| gates the correction (Gh + Gv) f / 64
// Gh is the difference of the column sums a + c + b either side, Gv the sum
// of the three line differences b - a: the sums and differences are formed
// once per column (into `sums` and `diffs`, words, the line and N columns
// each side), then each pixel reads its neighbours' from there.
template <class L>
void edge_row(uint8_t *out, const uint8_t *a, const uint8_t *c, const uint8_t *b, int32_t width, const edge_words e,
              int16_t *sums, int16_t *diffs)
{
    using T = typename L::T;
    const int32_t from = L::N == 1 ? -1 : -L::N, to = L::N == 1 ? width + 1 : width + L::N;
    for (int32_t x = from; x < to; x += L::N) {
        const T top = L::load(a + x), bottom = L::load(b + x);
        L::store_words(sums + x, L::add(L::add(top, L::load(c + x)), bottom));
        L::store_words(diffs + x, L::sub(bottom, top));
    }
    const T low = L::set(e.low), high = L::set(e.high);
    for (int32_t x = 0; x < width; x += L::N) {
        const T gh = L::sub(L::load_words(sums + x + 1), L::load_words(sums + x - 1));
        const T gv = L::add(L::add(L::load_words(diffs + x - 1), L::load_words(diffs + x)), L::load_words(diffs + x + 1));
        const T m = L::add(L::abs(gh), L::abs(gv));
        const auto gate = L::both(L::gt(m, low), L::gt(high, m));
        L::store(out + x, L::add(L::load(c + x), L::masked(gate, L::edge_delta(L::add(gh, gv), e.factor))));
    }
}

// ---- YCbCr to RGB -----------------------------------------------------------------------------

// Full-range Y, Cb + 128 and Cr + 128 of n pixels into pixels of 4 bytes (B,
// G, R, 0). Each sum runs left to right with every addition saturated to 16
// bits, then >> 7 and 0 .. 255:
//   R = (128 Y + 175 Cr) + 32
//   G = ((128 Y - 89 Cr) - 43 Cb) + 32
//   B = (128 Y + 222 Cb) + 32
// so that Y 255, Cb 127, Cr -128 gives G 213: the first sum stops at 32767.
template <class L>
void ycbcr_to_pixels(uint8_t *px, const uint8_t *y, const uint8_t *cb, const uint8_t *cr, int32_t n)
{
    using T = typename L::T;
    const T bias = L::set(128), round = L::set(32);
    for (int32_t x = 0; x < n; x += L::N) {
        const T Y = L::mul(L::load(y + x), 128);
        const T Cb = L::sub(L::load(cb + x), bias), Cr = L::sub(L::load(cr + x), bias);
        const T r = L::template sra<7>(L::adds(L::adds(Y, L::mul(Cr, 175)), round));
        const T g = L::template sra<7>(L::adds(L::adds(L::adds(Y, L::mul(Cr, -89)), L::mul(Cb, -43)), round));
        const T b = L::template sra<7>(L::adds(L::adds(Y, L::mul(Cb, 222)), round));
        L::store_pixels(px + 4 * x, b, g, r);
    }
}

} // namespace ppl_bayer
