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
// pair and of the pair beside it.
template <class L>
void green_row(uint8_t *out, const uint8_t *const rows[5], int32_t width, bool odd_line, int32_t t1)
{
    using Q = typename L::Q;
    using T = typename Q::T;
    const T t = Q::set(t1);
    // The site's byte of a pair, and the green byte.
    auto site = [odd_line](T w) { return odd_line ? L::high(w) : L::low(w); };
    auto other = [odd_line](T w) { return odd_line ? L::low(w) : L::high(w); };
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
        const T g = Q::add(Q::template sra<1>(centre), e);
        if (odd_line)
            L::store_pair(out + x, other(here), g);
        else
            L::store_pair(out + x, g, other(here));
    }
}

// ---- colour and matrix -------------------------------------------------------------------------

// The words of one matrix family: nine base and slope words (rows Y, Cb, Cr;
// columns R, G, B), the luma row's offset, the bound of the chroma measure;
// and per row whether every coefficient, product and sum of the row stays
// within 16 bits for every pixel (see narrow_rows), so that the row may take
// the one-product path. Either path gives the exact result.
struct matrix_words {
    int16_t base[9];
    int16_t slope[9];
    int32_t offset;
    int32_t bound;
    bool narrow[3];
};

// Decides matrix_words::narrow from the words: the measure s lies in 0 ..
// min(bound, 191), each coefficient between base and base + ((s slope + 128)
// >> 8), and a row fits when s slope + 128 and 255 times its coefficients'
// magnitudes plus its rounding term stay below 32768.
inline void narrow_rows(matrix_words &m)
{
    const int64_t s = m.bound < 191 ? m.bound : 191;
    for (int row = 0; row < 3; ++row) {
        const int64_t add = row == 0 ? m.offset : 32;
        int64_t magnitude = add < 0 ? -add : add;
        bool fits = true;
        for (int col = 0; col < 3; ++col) {
            const int64_t slope = m.slope[3 * row + col], base = m.base[3 * row + col];
            const int64_t product = s * slope;
            if ((product < 0 ? -product : product) + 128 > 32767)
                fits = false;
            const int64_t q = (product + 128) >> 8;
            const int64_t lo = base + (q < 0 ? q : 0), hi = base + (q > 0 ? q : 0);
            magnitude += 255 * std::max(lo < 0 ? -lo : lo, hi < 0 ? -hi : hi);
        }
        m.narrow[row] = fits && magnitude <= 32767;
    }
}

// One row of the matrix for pixels of measure s: (R c0 + G c1 + B c2 + add)
// >> 6 with c = base + ((s slope + 128) >> 8), saturated to 16 bits.
template <class L>
[[gnu::always_inline]] inline typename L::T matrix_row(typename L::T r, typename L::T g, typename L::T b, typename L::T s, const matrix_words &k,
                         int row)
{
    const int16_t *base = k.base + 3 * row, *slope = k.slope + 3 * row;
    const int32_t add = row == 0 ? k.offset : 32;
    if (k.narrow[row])
        return L::dot16(r, g, b, L::add(L::set(base[0]), L::coefficient16(s, slope[0])),
                        L::add(L::set(base[1]), L::coefficient16(s, slope[1])),
                        L::add(L::set(base[2]), L::coefficient16(s, slope[2])), add);
    return L::dot(r, g, b, base, L::coefficient(s, slope[0]), L::coefficient(s, slope[1]), L::coefficient(s, slope[2]),
                  add);
}

// ---- colour differences ------------------------------------------------------------------------

// d = sample - green of a line, as words, over the line and the two columns
// each side (the padding mirrors both rows alike).
template <class L>
void difference_row(int16_t *out, const uint8_t *s, const uint8_t *g, int32_t width)
{
    const int32_t from = L::N == 1 ? -2 : -L::N, to = L::N == 1 ? width + 2 : width + L::N;
    for (int32_t x = from; x < to; x += L::N)
        L::store_words(out + x, L::sub(L::load(s + x), L::load(g + x)));
}

//  dA(x-1) dA(x) dA(x+1)      d = sample - green on the lines above (A) and
//  dO(x-1)   c   dO(x+1)      below (B) and on the line itself (O)
//  dB(x-1) dB(x) dB(x+1)
// The line's own colour X (B on even lines, R on odd) lives at the columns of
// the line's parity, the other colour Z on the lines above and below at the
// other parity: at an X site X is the sample and Z the mean of the four
// diagonal differences; at a G site X the mean of the two horizontal ones and
// Z of the two vertical ones, each added to the site's green.
// Then the chroma measure, the pixel's own coefficients and the studio-range
// luma; on even lines Cb and Cr of the even pixels. `s` and `g` are the
// line's sample and green, `d` the differences of the lines above, at and
// below it.
template <class L>
void colour_row(uint8_t *luma, uint8_t *cb, uint8_t *cr, const uint8_t *s, const uint8_t *g, const int16_t *const d[3],
                int32_t width, bool odd_line, const matrix_words &words)
{
    using T = typename L::T;
    // A copy the stores cannot reach, so that its broadcasts leave the loop.
    const matrix_words k = words;
    const T bound = L::set(k.bound);
    for (int32_t x = 0; x < width; x += L::N) {
        const T G = L::load(g + x), S = L::load(s + x);
        const T vert = L::add(L::load_words(d[0] + x), L::load_words(d[2] + x));
        const T diag = L::add(L::add(L::load_words(d[0] + x - 1), L::load_words(d[2] + x - 1)),
                              L::add(L::load_words(d[0] + x + 1), L::load_words(d[2] + x + 1)));
        const T z_at_g = L::add(G, L::template sra<1>(vert));
        const T z_at_x = L::add(G, L::template sra<2>(diag));
        const T x_at_g = L::add(G, L::template sra<1>(L::add(L::load_words(d[1] + x - 1), L::load_words(d[1] + x + 1))));
        const T X = L::clamp(odd_line ? L::alternate(x_at_g, S, x) : L::alternate(S, x_at_g, x), 0, 255);
        const T Z = L::clamp(odd_line ? L::alternate(z_at_g, z_at_x, x) : L::alternate(z_at_x, z_at_g, x), 0, 255);
        const T R = odd_line ? X : Z, B = odd_line ? Z : X;

        const T t = L::template sra<2>(L::add(L::add(L::abs(L::sub(R, G)), L::abs(L::sub(B, G))), L::abs(L::sub(R, B))));
        const T sc = L::min(t, bound);
        L::store(luma + x, L::add(L::clamp(matrix_row<L>(R, G, B, sc, k, 0), 0, 219), L::set(16)));
        // Chroma at the even pixels of the B/G lines only.
        if (odd_line || (L::N == 1 && (x & 1) != 0))
            continue;
        using E = typename L::E;
        const auto Re = L::evens(R), Ge = L::evens(G), Be = L::evens(B), se = L::evens(sc);
        L::store_evens(cb + x / 2, E::add(E::clamp(matrix_row<E>(Re, Ge, Be, se, k, 1), -112, 112), E::set(128)));
        L::store_evens(cr + x / 2, E::add(E::clamp(matrix_row<E>(Re, Ge, Be, se, k, 2), -112, 112), E::set(128)));
    }
}

// ---- edge enhancement --------------------------------------------------------------------------

struct edge_words {
    int32_t low, high; // the gate: low < M < high
    int32_t factor;    // f = the 8.8 factor >> 2
};

//  al a0 ar
//  cl c  cr      Gh = right minus left column, Gv = lower minus upper line;
//  bl b0 br      M = |Gh| + |Gv| gates the correction (Gh + Gv) f / 64
template <class L>
void edge_row(uint8_t *out, const uint8_t *a, const uint8_t *c, const uint8_t *b, int32_t width, const edge_words e)
{
    using T = typename L::T;
    const T low = L::set(e.low), high = L::set(e.high);
    for (int32_t x = 0; x < width; x += L::N) {
        const T al = L::load(a + x - 1), a0 = L::load(a + x), ar = L::load(a + x + 1);
        const T cl = L::load(c + x - 1), c0 = L::load(c + x), cr = L::load(c + x + 1);
        const T bl = L::load(b + x - 1), b0 = L::load(b + x), br = L::load(b + x + 1);
        const T gh = L::add(L::add(L::sub(ar, al), L::sub(cr, cl)), L::sub(br, bl));
        const T gv = L::sub(L::add(L::add(bl, b0), br), L::add(L::add(al, a0), ar));
        const T m = L::add(L::abs(gh), L::abs(gv));
        const auto gate = L::both(L::gt(m, low), L::gt(high, m));
        L::store(out + x, L::select(gate, L::edge(c0, L::add(gh, gv), e.factor), c0));
    }
}

} // namespace ppl_bayer
