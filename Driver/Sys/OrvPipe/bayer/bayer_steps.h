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
#include <type_traits>

#include "bayer/bayer_cell_pixels.h"
#include "bayer/bayer_lanes.h"
#include "bayer/bayer_window.h"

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

// -a where m is set, a elsewhere (m all ones or all zeros a lane).
template <class L>
[[gnu::always_inline]] inline typename L::Q::T negated_where(typename L::Q::M m, typename L::Q::T a)
{
    if constexpr (L::N == 1)
        return m ? -a : a;
    else
        return _mm_sub_epi16(_mm_xor_si128(a, m), m);
}

// Where one of a and b is above t and the other below it (max(a, b) > t >
// min(a, b)). The vector sets take the sign of (a - t)(b - t): each
// difference saturated to 16 bits keeps its sign and is 0 only where the
// value equals t, and the high word of the product has the product's sign.
template <class L>
[[gnu::always_inline]] inline typename L::Q::M one_above_one_below(typename L::Q::T a, typename L::Q::T b,
                                                                    typename L::Q::T t)
{
    using Q = typename L::Q;
    if constexpr (L::N == 1)
        return Q::both(Q::gt(Q::max(a, b), t), Q::gt(t, Q::min(a, b)));
    else
        return _mm_cmplt_epi16(_mm_mulhi_epi16(_mm_subs_epi16(a, t), _mm_subs_epi16(b, t)), _mm_setzero_si128());
}

// A block of the green line: the pairs of `here` with each site's byte
// (even on even lines, odd on odd ones) replaced by g (0 .. 255).
template <class L, bool odd_line>
[[gnu::always_inline]] inline void store_green_pair(uint8_t *p, typename L::Q::T here, typename L::Q::T g)
{
    if constexpr (L::N == 1) {
        if (odd_line)
            L::store_pair(p, L::low(here), g);
        else
            L::store_pair(p, g, L::high(here));
    } else {
        const __m128i kept = _mm_and_si128(here, _mm_set1_epi16(odd_line ? 0x00FF : static_cast<int16_t>(0xFF00)));
        const __m128i pair = _mm_or_si128(kept, odd_line ? _mm_slli_epi16(g, 8) : g);
        if constexpr (L::pair_pixels == 16)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p), pair);
        else
            _mm_storel_epi64(reinterpret_cast<__m128i *>(p), pair);
    }
}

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
    // The site's byte of a pair.
    auto site = [](T w) { return odd_line ? L::high(w) : L::low(w); };
    // The lines as locals, which the stores cannot reach.
    const uint8_t *const r0 = rows[0], *const r1 = rows[1], *const r2 = rows[2], *const r3 = rows[3];
    const uint8_t *const r4 = rows[4];
    // The block's differences, a word a site, walked beside x.
    int16_t *site_diff = diff;
    for (int32_t x = 0; x < width; x += L::pair_pixels, site_diff += L::pair_pixels / 2) {
        const T here = L::load_pair(r2 + x);
        const T left = L::load_pair(r2 + x - 2), right = L::load_pair(r2 + x + 2);
        const T centre = site(here);
        // Green beside the site: on even lines the odd byte of the pair to the
        // left and of its own pair; on odd lines its own pair's even byte and
        // the even byte of the pair to the right.
        const T w1 = odd_line ? L::low(here) : L::high(left), e1 = odd_line ? L::low(right) : L::high(here);
        const T w2 = site(left), e2 = site(right);
        const T n1 = site(L::load_pair(r1 + x)), s1 = site(L::load_pair(r3 + x));
        const T n2 = site(L::load_pair(r0 + x)), s2 = site(L::load_pair(r4 + x));
        const T v = Q::sub(Q::add(n1, s1), Q::template sra<1>(Q::add(n2, s2)));
        const T h = Q::sub(Q::add(w1, e1), Q::template sra<1>(Q::add(w2, e2)));
        const T dv = Q::abs(Q::sub(n1, s1)), dh = Q::abs(Q::sub(w1, e1));
        // Directional when the larger gradient is above T1 and the smaller
        // below it: then the direction of the smaller one, v >> 1 or h >> 1.
        // Otherwise (h + v) >> 2. Both as (h + v + a) >> 2: a = v - h or
        // h - v when directional (the gradients then differ), else 0.
        const auto directional = one_above_one_below<L>(dv, dh, t);
        const T a = Q::masked(directional, negated_where<L>(Q::gt(dv, dh), Q::sub(v, h)));
        const T e = Q::template sra<2>(Q::add(Q::add(h, v), a));
        const T g = Q::clamp(Q::add(Q::template sra<1>(centre), e), 0, 255);
        L::store_pair_words(site_diff, Q::sub(centre, g));
        store_green_pair<L, odd_line>(out + x, here, g);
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

// ---- flat quads (the T0 step) ------------------------------------------------------------------

// A quad is the 2x2 unit of pixel pair k on two lines of the frame: one B
// site, one R site diagonal to it, two G sites. The step finds the quads
// whose G samples are even all around and gives their four pixels one
// colour, the flat colours, in place of the T1 colours.
//
// Flatness. A B or R site passes when both pairs of G samples beside it
// differ by at most T0:
//        g
//      g s g      |up - down| <= T0 and |left - right| <= T0
//        g
// Of the quad's own B line yb and R line yr, and the R line ro and B line bo
// beyond them, the quad at pair k is flat when these sites all pass:
//   ro: pairs k - 1 and k   yr: pair k - 1   (R sites, odd columns)
//   bo: pairs k and k + 1   yb: pair k + 1   (B sites, even columns)
// the R sites diagonal to its B site and the B sites diagonal to its R site,
// its own two left out: twelve comparisons, of G samples only.
//
// Flat colours, means rounded up, each vertical pair first:
//   r r r          R: the four R samples diagonal to the B site,
//   . B g .        B: the four B samples diagonal to the R site,
//   r r r          G: the mean of the two G sites' own diagonal means.
// Along the lines around yb, V = the vertical means; R of pair k is the mean
// of V's odd columns 2k - 1 and 2k + 1, the G site of yb the mean of its
// even columns 2k and 2k + 2; around yr likewise B from the even columns and
// the G site of yr from the odd ones.

// The lines of the quad row (a, a + 1) as the step's rules map them: test[i]
// line a - 2 + i, flat[i] line a - 1 + i.
struct t0_lines {
    const uint8_t *test[6];
    const uint8_t *flat[4];
};

// The T0 step works on the bytes of the lines as they stand: a block of
// P = L::pair_pixels bytes (P / 2 pairs) at a time, each byte a lane, with
// the pair's even byte and odd byte side by side. Every value it forms (an
// absolute difference, a rounded-up mean of two samples) is a byte again.
template <int P>
struct t0_bytes;

// One pair a block: bytes one by one.
template <>
struct t0_bytes<2> {
    struct T {
        uint8_t b[2];
    };
    template <class F>
    static T each(F f)
    {
        return {{static_cast<uint8_t>(f(0)), static_cast<uint8_t>(f(1))}};
    }
    static T load(const uint8_t *p) { return {{p[0], p[1]}}; }
    static void store(uint8_t *p, T v)
    {
        p[0] = v.b[0];
        p[1] = v.b[1];
    }
    static T avg(T a, T c) { return each([&](int i) { return (a.b[i] + c.b[i] + 1) >> 1; }); }
    static T absdiff(T a, T c)
    {
        return each([&](int i) { return a.b[i] > c.b[i] ? a.b[i] - c.b[i] : c.b[i] - a.b[i]; });
    }
    static T max(T a, T c) { return each([&](int i) { return std::max(a.b[i], c.b[i]); }); }
    static T min(T a, T c) { return each([&](int i) { return std::min(a.b[i], c.b[i]); }); }
    static T both(T a, T c) { return each([&](int i) { return a.b[i] & c.b[i]; }); }
    static T either(T a, T c) { return each([&](int i) { return a.b[i] | c.b[i]; }); }
    // The odd byte of each pair into its even byte, or the even into the
    // odd one, the other byte 0; the even byte alone.
    static T odd_to_even(T a) { return {{a.b[1], 0}}; }
    static T even_to_odd(T a) { return {{0, a.b[0]}}; }
    static T even(T a) { return {{a.b[0], 0}}; }
    // 0xFF where the byte is at most t, else 0.
    static T at_most(T a, uint8_t t) { return each([&](int i) { return a.b[i] <= t ? 0xFF : 0; }); }
    // The even bytes, each 0xFF or 0, as 1 or 0 into P / 2 bytes; and P / 2
    // bytes into the even bytes of a block.
    static void store_even_ones(uint8_t *p, T v) { p[0] = v.b[0] & 1; }
    static T load_into_even(const uint8_t *p) { return {{p[0], 0}}; }
};

#if defined(__SSE2__)

// Eight or sixteen pairs a block in one register.
template <int P>
struct t0_sse_bytes {
    using T = __m128i;
    static T load(const uint8_t *p)
    {
        if constexpr (P == 16)
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        else
            return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    }
    static void store(uint8_t *p, T v)
    {
        if constexpr (P == 16)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
        else
            _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
    }
    static T avg(T a, T c) { return _mm_avg_epu8(a, c); }
    static T absdiff(T a, T c) { return _mm_or_si128(_mm_subs_epu8(a, c), _mm_subs_epu8(c, a)); }
    static T max(T a, T c) { return _mm_max_epu8(a, c); }
    static T min(T a, T c) { return _mm_min_epu8(a, c); }
    static T both(T a, T c) { return _mm_and_si128(a, c); }
    static T either(T a, T c) { return _mm_or_si128(a, c); }
    static T odd_to_even(T a) { return _mm_srli_epi16(a, 8); }
    static T even_to_odd(T a) { return _mm_slli_epi16(a, 8); }
    static T even(T a) { return _mm_and_si128(a, _mm_set1_epi16(0xFF)); }
    static T at_most(T a, uint8_t t)
    {
        return _mm_cmpeq_epi8(_mm_subs_epu8(a, _mm_set1_epi8(static_cast<char>(t))), _mm_setzero_si128());
    }
    static void store_even_ones(uint8_t *p, T v)
    {
        const __m128i ones = _mm_and_si128(v, _mm_set1_epi16(1));
        const __m128i packed = _mm_packus_epi16(ones, ones);
        if constexpr (P == 16) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(p), packed);
        } else {
            const int32_t four = _mm_cvtsi128_si32(packed);
            std::memcpy(p, &four, 4);
        }
    }
    static T load_into_even(const uint8_t *p)
    {
        __m128i v;
        if constexpr (P == 16) {
            v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
        } else {
            int32_t four;
            std::memcpy(&four, p, 4);
            v = _mm_cvtsi32_si128(four);
        }
        return _mm_unpacklo_epi8(v, _mm_setzero_si128());
    }
};

template <>
struct t0_bytes<8> : t0_sse_bytes<8> {};
template <>
struct t0_bytes<16> : t0_sse_bytes<16> {};

#endif

// The passes of the sites of one line (lines up, mid, down around it) in the
// block at x, as 0xFF or 0: R sites (odd columns) in the odd bytes, B sites
// (even columns) in the even ones; the other bytes hold no pass.
template <class B, bool r_sites>
[[gnu::always_inline]] inline typename B::T line_passes(const uint8_t *up, const uint8_t *mid, const uint8_t *down,
                                                        int32_t x, uint8_t t0)
{
    const auto dv = B::absdiff(B::load(up + x), B::load(down + x));
    // R sites: the G samples left and right at the even bytes of the block
    // and of the block beside it; B sites: at the odd bytes of the block
    // before it and of its own.
    const auto dh = r_sites ? B::even_to_odd(B::absdiff(B::load(mid + x), B::load(mid + x + 2)))
                            : B::odd_to_even(B::absdiff(B::load(mid + x - 2), B::load(mid + x)));
    return B::at_most(B::max(dv, dh), t0);
}

// One site's pass read through the column rule (the first and last pair's
// outer sites).
inline int32_t site_pass_at(const uint8_t *up, const uint8_t *mid, const uint8_t *down, int32_t x, int32_t w,
                            border columns, int32_t t0)
{
    auto at = [&](const uint8_t *line, int32_t c) { return int32_t{line[border_column(columns, c, w)]}; };
    const int32_t dv = at(up, x) - at(down, x), dh = at(mid, x - 1) - at(mid, x + 1);
    return (dv < 0 ? -dv : dv) <= t0 && (dh < 0 ? -dh : dh) <= t0 ? 1 : 0;
}

// The T0 step of the quad row (a, a + 1) of a line `width` wide: the flat
// colours and flatness of every quad into the record (flat_rb: R and B of
// pair k at bytes 2k, 2k + 1; flat_gm: G and 1 or 0), by way of the three
// pass rows (bytes, pairs -1 .. width / 2). The mapped lines' padding is
// read at columns -1 and W only, which mirror and end-pair columns read
// alike (1 and W - 2); the test's columns -2 and W + 1 go through `columns`.
template <class L>
void t0_row(uint8_t *flat_rb, uint8_t *flat_gm, uint8_t *const pass[3], const t0_lines &in, bool a_odd, int32_t width,
            border columns, int32_t t0)
{
    using B = t0_bytes<L::pair_pixels>;
    using T = typename B::T;
    const int32_t pairs = width / 2;
    // Rows of the test (index into in.test) of the four lines' sites.
    const int ro = a_odd ? 4 : 1, yr = a_odd ? 2 : 3, yb = a_odd ? 3 : 2, bo = a_odd ? 1 : 4;
    const uint8_t *const *t = in.test;
    const uint8_t limit = static_cast<uint8_t>(t0);
    // The lines and pass rows as locals, which the byte stores cannot reach.
    const uint8_t *const lines[6] = {t[0], t[1], t[2], t[3], t[4], t[5]};
    uint8_t *const pass0 = pass[0], *const pass1 = pass[1], *const pass2 = pass[2];
    // pass[0] = ro & yr, read at k - 1; pass[1] = ro & bo at k; pass[2] =
    // bo & yb at k + 1.
    for (int32_t x = 0; x < width; x += L::pair_pixels) {
        const T pro = line_passes<B, true>(lines[ro - 1], lines[ro], lines[ro + 1], x, limit);
        const T pyr = line_passes<B, true>(lines[yr - 1], lines[yr], lines[yr + 1], x, limit);
        const T pbo = line_passes<B, false>(lines[bo - 1], lines[bo], lines[bo + 1], x, limit);
        const T pyb = line_passes<B, false>(lines[yb - 1], lines[yb], lines[yb + 1], x, limit);
        B::store_even_ones(pass0 + x / 2, B::odd_to_even(B::both(pro, pyr)));
        B::store_even_ones(pass1 + x / 2, B::both(B::odd_to_even(pro), pbo));
        B::store_even_ones(pass2 + x / 2, B::both(pbo, pyb));
    }
    // The R sites left of pair 0 and the B sites right of the last pair.
    auto pass_at = [&](int row, int32_t col) {
        return site_pass_at(t[row - 1], t[row], t[row + 1], col, width, columns, t0);
    };
    pass[0][-1] = static_cast<uint8_t>(pass_at(ro, -1) & pass_at(yr, -1));
    pass[2][pairs] = static_cast<uint8_t>(pass_at(bo, width) & pass_at(yb, width));

    const int b0 = a_odd ? 1 : 0, r0 = a_odd ? 0 : 1; // flat rows above yb and yr
    const uint8_t *const b_up = in.flat[b0], *const b_down = in.flat[b0 + 2];
    const uint8_t *const r_up = in.flat[r0], *const r_down = in.flat[r0 + 2];
    // The vertical means around yb and yr at the block at `at`.
    auto vb = [&](int32_t at) { return B::avg(B::load(b_up + at), B::load(b_down + at)); };
    auto vr = [&](int32_t at) { return B::avg(B::load(r_up + at), B::load(r_down + at)); };
    for (int32_t x = 0; x < width; x += L::pair_pixels) {
        const T b_left = vb(x - 2), b_here = vb(x), b_right = vb(x + 2);
        const T r_left = vr(x - 2), r_here = vr(x), r_right = vr(x + 2);
        // Around yb: R at odd columns 2k - 1, 2k + 1 (odd bytes of the block
        // before and its own); G at even 2k, 2k + 2. Around yr: B at even
        // columns 2k, 2k + 2; G at odd 2k - 1, 2k + 1.
        const T R = B::odd_to_even(B::avg(b_left, b_here)), gb = B::even(B::avg(b_here, b_right));
        const T Bl = B::even_to_odd(B::avg(r_here, r_right)), gr = B::odd_to_even(B::avg(r_left, r_here));
        const int32_t k = x / 2;
        const T flat = B::min(B::min(B::load_into_even(pass0 + k - 1), B::load_into_even(pass1 + k)),
                              B::load_into_even(pass2 + k + 1));
        B::store(flat_rb + x, B::either(R, Bl));
        B::store(flat_gm + x, B::either(B::avg(gb, gr), B::even_to_odd(flat)));
    }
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
    bool products16[3] = {}; // per row: every s slope + round within 16 bits
};

// Decides matrix_words::narrow from the words: the measure s lies in 0 ..
// min(bound, 191), and a pixel's three coefficients are base + ((s slope +
// round) >> shift) for its one s. A row fits when s slope + round stays
// within 16 bits and so does every value the row's sum can take (R, G, B in
// 0 .. 255) at each s: 16-bit products and sums wrap, but their result
// modulo 2^16 is then the exact sum.
inline int64_t round_of(const matrix_words &m)
{
    return int64_t{1} << (m.shift - 1);
}

inline void narrow_rows(matrix_words &m)
{
    const int64_t s = m.bound < 191 ? m.bound : 191;
    for (int row = 0; row < 3; ++row) {
        const int64_t add = m.add[row], round = round_of(m);
        bool fits = true;
        for (int col = 0; col < 3; ++col) {
            const int64_t product = s * m.slope[3 * row + col];
            if ((product < 0 ? -product : product) + round > 32767)
                fits = false;
        }
        // The row's largest and smallest sum at each measure.
        int64_t highest = add, lowest = add;
        for (int64_t t = 0; t <= s; ++t) {
            int64_t hi = add, lo = add;
            for (int col = 0; col < 3; ++col) {
                const int64_t c = m.base[3 * row + col] + ((t * m.slope[3 * row + col] + round) >> m.shift);
                hi += 255 * std::max<int64_t>(c, 0);
                lo += 255 * std::min<int64_t>(c, 0);
            }
            highest = std::max(highest, hi);
            lowest = std::min(lowest, lo);
        }
        m.narrow[row] = fits && highest <= 32767 && lowest >= -32768;
        m.products16[row] = fits;
    }
    for (int i = 0; i < 9; ++i) {
        const int64_t slope = m.slope[i], product = s * (slope < 0 ? -slope : slope);
        if (((product + round_of(m)) >> m.shift) + 1 > 32767)
            m.slopes16 = false;
    }
}

// The matrix words as lanes, set once a line, so that the steps read each
// word as it stands instead of broadcasting it for every block of pixels.
template <class Q>
struct matrix_lanes {
    typename Q::T base[9], slope[9], add[3], bound;
    explicit matrix_lanes(const matrix_words &k)
    {
        for (int i = 0; i < 9; ++i) {
            base[i] = Q::set(k.base[i]);
            slope[i] = Q::set(k.slope[i]);
        }
        for (int row = 0; row < 3; ++row)
            add[row] = Q::set(k.add[row]);
        bound = Q::set(k.bound);
    }
};

// One row of the matrix for pixels of measure s: (R c0 + G c1 + B c2 + add)
// >> 6 with c = base + ((s slope + round) >> shift), saturated to 16 bits; on
// the one-product path when every row of the words fits it.
template <class Q, bool narrow, int shift = 8>
[[gnu::always_inline]] inline typename Q::T matrix_row(typename Q::T r, typename Q::T g, typename Q::T b,
                                                       typename Q::T s, const matrix_words &k, int row,
                                                       const matrix_lanes<Q> *lanes = nullptr)
{
    const int16_t *base = k.base + 3 * row, *slope = k.slope + 3 * row;
    const int32_t add = k.add[row];
    // A row whose words fit takes the one-product path, also where another
    // row of the words does not (the frame's words decide, so the branch is
    // the same for every pixel).
    if ((narrow || k.narrow[row]) && lanes != nullptr) {
        using T = typename Q::T;
        const T *b0 = lanes->base + 3 * row, *s0 = lanes->slope + 3 * row;
        const T round = Q::set(1 << (shift - 1));
        auto c = [&](int i) __attribute__((always_inline)) {
            return Q::add(b0[i], Q::template sra<shift>(Q::add(Q::mullo(s, s0[i]), round)));
        };
        return Q::template sra<6>(
            Q::add(Q::add(Q::mullo(r, c(0)), Q::mullo(g, c(1))), Q::add(Q::mullo(b, c(2)), lanes->add[row])));
    }
    if (narrow || k.narrow[row])
        return Q::dot16(r, g, b, Q::add(Q::set(base[0]), Q::template coefficient16<shift>(s, slope[0])),
                        Q::add(Q::set(base[1]), Q::template coefficient16<shift>(s, slope[1])),
                        Q::add(Q::set(base[2]), Q::template coefficient16<shift>(s, slope[2])), add);
    if constexpr (narrow)
        return Q::set(0); // not reached
    else if constexpr (shift != 8) {
        // Coefficients from 16-bit products, the sum in 32 bits.
        if (k.products16[row])
            return Q::dot(r, g, b, base, Q::template coefficient16<shift>(s, slope[0]),
                          Q::template coefficient16<shift>(s, slope[1]),
                          Q::template coefficient16<shift>(s, slope[2]), add);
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

// After its demosaic every pixel takes the chroma measure (|R - G| + |B - G| +
// |R - B|) / 4, which is half the spread of the three, its own coefficients
// and the luma, and with `chroma` the line's Cb and Cr, in the output's form:
enum colour_form : uint8_t {
    // studio range: luma 16 + (0 .. 219); Cb and Cr of the even pixels,
    // 128 + (-112 .. 112), half a line each
    FORM_STUDIO_EVEN,
    // full range: luma 0 .. 255; Cb and Cr of every pixel, 128 + (-128 .. 127)
    FORM_FULL_EVERY,
    // straight to RGB (the RGB family, slopes >> 5): R, G and B of every
    // pixel, each 0 .. 255, in the luma, Cb and Cr lines
    FORM_RGB,
    // studio range as FORM_STUDIO_EVEN, straight into a row of packed 4:2:2
    // given as the luma line: pixel pair k at bytes 4k .. 4k + 3, U Y0 V Y1
    // (UYVY) or Y0 U Y1 V (YUYV), with the chroma of its even pixel
    FORM_PACKED_UYVY,
    FORM_PACKED_YUYV,
    // straight to RGB as FORM_RGB, into a row of 3- or 4-byte pixels (B, G,
    // R, and a 0 for 4) given as the luma line; 16-pixel lanes
    FORM_RGB24_ROW,
    FORM_RGB32_ROW,
};

// Whether a form takes the RGB family's matrix (slopes >> 5).
constexpr bool rgb_matrix_form(colour_form form)
{
    return form == FORM_RGB || form == FORM_RGB24_ROW || form == FORM_RGB32_ROW;
}

// The colours of a block of pixel pairs in the pair form: R, G and B of the
// even pixels and of the odd ones.
template <class Q>
struct pair_colours {
    typename Q::T re, ge, be, ro, go, bo;
};

#if defined(__SSE2__)
// Sixteen pixels of an RGB row from a block's colours in the pair form (the
// RGB writers' own, with them).
template <int bpp, bool hm>
[[gnu::always_inline]] inline void put_pair_pixels_16(uint8_t *row, int32_t n, int32_t x,
                                                      const pair_colours<lanes<8>> &v);
#endif

// Studio-range luma of a block in the pair form, 16 + (0 .. 219) for each
// even and odd word, stored as the line's bytes: saturated to bytes first,
// then limited and offset as bytes.
template <class L>
[[gnu::always_inline]] inline void store_studio_luma(uint8_t *p, typename L::Q::T even, typename L::Q::T odd)
{
    using Q = typename L::Q;
    if constexpr (L::N == 1)
        L::store_pair(p, Q::add(Q::clamp(even, 0, 219), Q::set(16)), Q::add(Q::clamp(odd, 0, 219), Q::set(16)));
    else {
        // Bytes e0 .. e7 then o0 .. o7 (the 8-byte set: four of each).
        __m128i b = _mm_packus_epi16(even, odd);
        b = _mm_add_epi8(_mm_min_epu8(b, _mm_set1_epi8(static_cast<char>(219))), _mm_set1_epi8(16));
        if constexpr (L::pair_pixels == 16)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_unpacklo_epi8(b, _mm_unpackhi_epi64(b, b)));
        else
            _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_unpacklo_epi8(b, _mm_srli_si128(b, 8)));
    }
}

// The luma and chroma words of a block of pixel pairs in the pair form as
// packed 4:2:2 pixel pairs at p (4 bytes a pair): luma 16 + (0 .. 219),
// chroma 128 + (-112 .. 112) as store_studio_luma and store_colours give them.
template <class L, bool uyvy>
[[gnu::always_inline]] inline void store_packed_pairs(uint8_t *p, typename L::Q::T even, typename L::Q::T odd,
                                                      typename L::Q::T u, typename L::Q::T v)
{
    using Q = typename L::Q;
    if constexpr (L::N == 1) {
        auto luma = [](typename Q::T w) { return static_cast<uint8_t>(std::clamp(w, 0, 219) + 16); };
        auto chroma = [](typename Q::T w) { return static_cast<uint8_t>(std::clamp(w, -112, 112) + 128); };
        const uint8_t y0 = luma(even), y1 = luma(odd), cb = chroma(u), cr = chroma(v);
        const uint8_t pair[4] = {uyvy ? cb : y0, uyvy ? y0 : cb, uyvy ? cr : y1, uyvy ? y1 : cr};
        std::memcpy(p, pair, 4);
    } else {
        static_assert(L::pair_pixels == 16, "eight pairs a block");
        // Bytes Y0 of the eight pairs then their Y1; U of the pairs then V.
        __m128i y = _mm_packus_epi16(even, odd);
        y = _mm_add_epi8(_mm_min_epu8(y, _mm_set1_epi8(static_cast<char>(219))), _mm_set1_epi8(16));
        const __m128i bound = _mm_set1_epi16(112), low = _mm_set1_epi16(-112), mid = _mm_set1_epi16(128);
        const __m128i uv = _mm_packus_epi16(_mm_add_epi16(_mm_min_epi16(_mm_max_epi16(u, low), bound), mid),
                                            _mm_add_epi16(_mm_min_epi16(_mm_max_epi16(v, low), bound), mid));
        // (U, Y0) and (V, Y1) of each pair, or (Y0, U) and (Y1, V).
        const __m128i a = uyvy ? _mm_unpacklo_epi8(uv, y) : _mm_unpacklo_epi8(y, uv);
        const __m128i b = uyvy ? _mm_unpackhi_epi8(uv, y) : _mm_unpackhi_epi8(y, uv);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_unpacklo_epi16(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 16), _mm_unpackhi_epi16(a, b));
    }
}

// The rows of the pairs at column x into the output's form, given each
// pixel's chroma measure (se of the even pixels, so of the odd ones) and
// row_of(r, g, b, measure, row), a matrix row before its clamp: the luma (or
// R) at `luma`, the block's own bytes, and with `chroma` (always for RGB) the
// line's Cb and Cr (or G and B).
template <class L, colour_form form, class Row>
[[gnu::always_inline]] inline void store_colours(uint8_t *luma, uint8_t *cb, uint8_t *cr, int32_t x,
                                                 const pair_colours<typename L::Q> &c, typename L::Q::T se,
                                                 typename L::Q::T so, Row &&row_of, bool chroma)
{
    using Q = typename L::Q;
    using T = typename Q::T;
    if constexpr (form == FORM_PACKED_UYVY || form == FORM_PACKED_YUYV) {
        // `luma` is the block's own bytes of a row with 2 bytes a pixel.
        store_packed_pairs<L, form == FORM_PACKED_UYVY>(luma + x, row_of(c.re, c.ge, c.be, se, 0),
                                                        row_of(c.ro, c.go, c.bo, so, 0), row_of(c.re, c.ge, c.be, se, 1),
                                                        row_of(c.re, c.ge, c.be, se, 2));
        return;
    }
    if constexpr (form == FORM_RGB24_ROW || form == FORM_RGB32_ROW) {
#if defined(__SSE2__)
        static_assert(L::pair_pixels == 16, "sixteen pixels a block");
        // `luma` is the block's own byte of a 1-byte line: the row starts x
        // bytes before it. The pixel packs saturate: that is the clamp.
        put_pair_pixels_16<form == FORM_RGB24_ROW ? 3 : 4, false>(
            luma - x, x + L::pair_pixels, x,
            {row_of(c.re, c.ge, c.be, se, 0), row_of(c.re, c.ge, c.be, se, 1), row_of(c.re, c.ge, c.be, se, 2),
             row_of(c.ro, c.go, c.bo, so, 0), row_of(c.ro, c.go, c.bo, so, 1), row_of(c.ro, c.go, c.bo, so, 2)});
#endif
        return;
    }
    if constexpr (form == FORM_RGB) {
        // The pair stores saturate to 0 .. 255: that is the clamp.
        L::store_pair(luma, row_of(c.re, c.ge, c.be, se, 0), row_of(c.ro, c.go, c.bo, so, 0));
        L::store_pair(cb + x, row_of(c.re, c.ge, c.be, se, 1), row_of(c.ro, c.go, c.bo, so, 1));
        L::store_pair(cr + x, row_of(c.re, c.ge, c.be, se, 2), row_of(c.ro, c.go, c.bo, so, 2));
        return;
    }
    if constexpr (form == FORM_FULL_EVERY)
        L::store_pair(luma, row_of(c.re, c.ge, c.be, se, 0), row_of(c.ro, c.go, c.bo, so, 0));
    else
        store_studio_luma<L>(luma, row_of(c.re, c.ge, c.be, se, 0), row_of(c.ro, c.go, c.bo, so, 0));
    if (!chroma)
        return;
    if constexpr (form == FORM_STUDIO_EVEN) {
        const int32_t i = x / 2;
        L::store_half(cb + i, Q::add(Q::clamp(row_of(c.re, c.ge, c.be, se, 1), -112, 112), Q::set(128)));
        L::store_half(cr + i, Q::add(Q::clamp(row_of(c.re, c.ge, c.be, se, 2), -112, 112), Q::set(128)));
    } else {
        auto ch = [&](T r, T gr, T b, T m, int row) __attribute__((always_inline)) {
            return Q::add(Q::clamp(row_of(r, gr, b, m, row), -128, 127), Q::set(128));
        };
        L::store_pair(cb + x, ch(c.re, c.ge, c.be, se, 1), ch(c.ro, c.go, c.bo, so, 1));
        L::store_pair(cr + x, ch(c.re, c.ge, c.be, se, 2), ch(c.ro, c.go, c.bo, so, 2));
    }
}

// The matrix step of the pairs at column x of a line: the chroma measure of
// each pixel, half the spread of its three colours bounded by `bound`, its
// coefficients, then the luma at `luma` (the block's own bytes) and, with
// `chroma`, the line's Cb and Cr in the output's form. With `grey` the
// colours are grey (R = G = B, so the measure is 0 and the coefficients are
// the base words) and `k` holds each row's base words summed in its first
// word, every value of the row within 16 bits (fold_grey): a row is then one
// product.
template <class L, bool narrow, colour_form form, bool grey = false>
[[gnu::always_inline]] inline void matrix_pairs(uint8_t *luma, uint8_t *cb, uint8_t *cr, int32_t x,
                                                const pair_colours<typename L::Q> &c, const matrix_words &k,
                                                const matrix_lanes<typename L::Q> &kl, bool chroma)
{
    using Q = typename L::Q;
    using T = typename Q::T;
    auto measure = [&](T r, T gr, T b) __attribute__((always_inline)) {
        if constexpr (grey)
            return kl.bound;
        const T hi = Q::max(Q::max(r, gr), b), lo = Q::min(Q::min(r, gr), b);
        return Q::min(Q::template sra<1>(Q::sub(hi, lo)), kl.bound);
    };
    auto row_of = [&](T r, T gr, T b, T m, int row) __attribute__((always_inline)) {
        if constexpr (grey)
            return Q::template sra<6>(Q::add(Q::mullo(r, kl.base[3 * row]), kl.add[row]));
        else
            return matrix_row<Q, narrow, rgb_matrix_form(form) ? 5 : 8>(r, gr, b, m, k, row, &kl);
    };
    store_colours<L, form>(luma, cb, cr, x, c, measure(c.re, c.ge, c.be), measure(c.ro, c.go, c.bo), row_of,
                           chroma);
}

// Whether the matrix words, every row on the one-product path
// (matrix_words::narrow), take each coefficient's base folded into its rounding:
// base + ((s slope + round) >> shift) = (s slope + start) >> shift with start
// = round + base 2^shift, exact where s slope + start stays within 16 bits
// at every measure s (0 .. the bound, at most 191; the sum is linear in s, so
// its two ends decide). A coefficient is then one product, one sum, one
// shift; the row's products and sums wrap as on the one-product path.
inline bool folds(const matrix_words &k)
{
    if (!(k.narrow[0] && k.narrow[1] && k.narrow[2]))
        return false;
    // Within 32 bits: |base 2^shift| < 2^23, |top slope| < 2^23.
    const int32_t top = k.bound < 191 ? k.bound : 191, round = 1 << (k.shift - 1);
    for (int i = 0; i < 9; ++i) {
        const int32_t first = round + k.base[i] * (1 << k.shift), last = first + top * k.slope[i];
        if (std::min(first, last) < -32768 || std::max(first, last) > 32767)
            return false;
    }
    return true;
}

// The lanes of words that fold, those of the first `rows` rows set: each
// coefficient's slope and start, and its value at the bound, the bound, and
// whether a measure can reach it (it never exceeds 127).
template <class Q>
struct folded_matrix {
    typename Q::T slope[9], start[9], at_bound[9], add[3], bound;
    bool bound_reached;

    [[gnu::always_inline]] folded_matrix(const matrix_words &k, int rows)
    {
        for (int i = 0; i < 3 * rows; ++i) {
            const int32_t first = (1 << (k.shift - 1)) + k.base[i] * (1 << k.shift);
            slope[i] = Q::set(k.slope[i]);
            start[i] = Q::set(static_cast<int16_t>(first));
            at_bound[i] = Q::set(static_cast<int16_t>((k.bound * k.slope[i] + first) >> k.shift));
        }
        for (int row = 0; row < rows; ++row)
            add[row] = Q::set(k.add[row]);
        bound = Q::set(k.bound);
        bound_reached = k.bound <= 127;
    }
};

// Whether every pixel of the block (both halves of the pair form) has the
// measure `bound`.
template <class L>
[[gnu::always_inline]] inline bool all_at_bound(typename L::Q::T se, typename L::Q::T so, typename L::Q::T bound)
{
    if constexpr (L::N == 1)
        return se == bound && so == bound;
    else {
        // The 8-byte set's pair form fills the low four lanes.
        constexpr int lanes = L::pair_pixels == 8 ? 0x00FF : 0xFFFF;
        const __m128i both = _mm_and_si128(_mm_cmpeq_epi16(se, bound), _mm_cmpeq_epi16(so, bound));
        return (_mm_movemask_epi8(both) & lanes) == lanes;
    }
}

// The matrix step of the pairs at column x with folded words (the output
// forms as matrix_pairs gives them). Where every pixel of the block has the
// measure at the bound (colourful areas at the default bound) the
// coefficients are the frame's own, worked out once; not on a line of luma
// alone.
template <class L, colour_form form, int shift>
[[gnu::always_inline]] inline void folded_pairs(uint8_t *luma, uint8_t *cb, uint8_t *cr, int32_t x,
                                                const pair_colours<typename L::Q> &c,
                                                const folded_matrix<typename L::Q> &f, bool chroma)
{
    using Q = typename L::Q;
    using T = typename Q::T;
    auto measure = [&](T r, T g, T b) __attribute__((always_inline)) {
        const T hi = Q::max(Q::max(r, g), b), lo = Q::min(Q::min(r, g), b);
        return Q::min(Q::template sra<1>(Q::sub(hi, lo)), f.bound);
    };
    const T se = measure(c.re, c.ge, c.be), so = measure(c.ro, c.go, c.bo);
    auto step = [&]<bool at_bound>() __attribute__((always_inline)) {
        auto row_of = [&](T r, T g, T b, T s, int row) __attribute__((always_inline)) {
            auto co = [&](int i) __attribute__((always_inline)) {
                if constexpr (at_bound)
                    return f.at_bound[3 * row + i];
                else
                    return Q::template sra<shift>(Q::add(Q::mullo(s, f.slope[3 * row + i]), f.start[3 * row + i]));
            };
            return Q::template sra<6>(Q::add(Q::add(Q::mullo(r, co(0)), Q::mullo(g, co(1))),
                                             Q::add(Q::mullo(b, co(2)), f.add[row])));
        };
        store_colours<L, form>(luma + x, cb, cr, x, c, se, so, row_of, chroma);
    };
    // A luma row alone saves too little to pay for the test.
    if ((rgb_matrix_form(form) || chroma) && f.bound_reached && all_at_bound<L>(se, so, f.bound))
        step.template operator()<true>();
    else
        step.template operator()<false>();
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
// Then the matrix step (matrix_pairs). With a T0 record (t0_row's flat_rb
// and flat_gm of the quad row the line belongs to), the pixels of each flat
// quad take its flat colours first.
struct t0_record {
    const uint8_t *rb, *gm;
};

// `folded`: the matrix runs on the folded words (folds(words)); their lanes
// are `lanes` when given (built once a frame), else built here.
template <class L, bool odd_line, bool narrow, colour_form form, bool t0, bool folded = false>
void colour_line(uint8_t *luma, uint8_t *cb, uint8_t *cr, const uint8_t *s, const uint8_t *g, const int16_t *da,
                 const int16_t *dx, const int16_t *db, int32_t width, const matrix_words &words, bool chroma,
                 const t0_record flat, const folded_matrix<typename L::Q> *lanes = nullptr)
{
    using Q = typename L::Q;
    using T = typename Q::T;
    // A copy the stores cannot reach, so that its broadcasts leave the loop.
    const matrix_words k = words;
    const matrix_lanes<Q> kl(k);
    const folded_matrix<Q> fm = folded && lanes != nullptr ? *lanes : folded_matrix<Q>(k, folded ? 3 : 0);
    // The other colour's vertical sums at sites k and k - 1 (even lines) or
    // k + 1 (odd lines), and the own colour's differences at k and k + 1 (even
    // lines) or k - 1 (odd lines).
    constexpr int32_t beside = odd_line ? 1 : -1;
    // The loop once with chroma and once without, so that no block tests it.
    auto blocks = [&](auto with_chroma) __attribute__((always_inline)) {
        // The differences of the block's sites, walked beside x.
        const int16_t *a = da, *o = dx, *b = db;
        for (int32_t x = 0; x < width; x += L::pair_pixels, a += L::pair_pixels / 2, o += L::pair_pixels / 2,
                     b += L::pair_pixels / 2) {
            const T G = L::load_pair(g + x);
            T ge = L::low(G), go = L::high(G);
            const T own = odd_line ? L::high(L::load_pair(s + x)) : L::low(L::load_pair(s + x));
            const T vert = Q::add(L::load_pair_words(a), L::load_pair_words(b));
            const T vert2 = Q::add(L::load_pair_words(a + beside), L::load_pair_words(b + beside));
            const T horiz = Q::add(L::load_pair_words(o), L::load_pair_words(o - beside));
            // Z at the X sites, Z and X at the G sites.
            const T zs = Q::clamp(Q::add(odd_line ? go : ge, Q::template sra<2>(Q::add(vert, vert2))), 0, 255);
            const T zg = Q::clamp(Q::add(odd_line ? ge : go, Q::template sra<1>(vert)), 0, 255);
            const T xg = Q::clamp(Q::add(odd_line ? ge : go, Q::template sra<1>(horiz)), 0, 255);
            // Even lines: (R, B) = (Z, X); odd lines (X, Z).
            T re = odd_line ? xg : zs, be = odd_line ? zg : own;
            T ro = odd_line ? own : zg, bo = odd_line ? zs : xg;
            if constexpr (t0) {
                const T rb = L::load_pair(flat.rb + x), gm = L::load_pair(flat.gm + x);
                const auto is_flat = Q::gt(L::high(gm), Q::set(0));
                const T fr = L::low(rb), fg = L::low(gm), fb = L::high(rb);
                re = Q::select(is_flat, fr, re);
                ro = Q::select(is_flat, fr, ro);
                be = Q::select(is_flat, fb, be);
                bo = Q::select(is_flat, fb, bo);
                ge = Q::select(is_flat, fg, ge);
                go = Q::select(is_flat, fg, go);
            }
            if constexpr (folded)
                folded_pairs<L, form, rgb_matrix_form(form) ? 5 : 8>(luma, cb, cr, x, {re, ge, be, ro, go, bo}, fm,
                                                                with_chroma);
            else
                matrix_pairs<L, narrow, form>(luma + x, cb, cr, x, {re, ge, be, ro, go, bo}, k, kl, with_chroma);
        }
    };
    if (chroma)
        blocks(std::true_type{});
    else
        blocks(std::false_type{});
}

// The colour step of line y (odd_line its parity), with chroma when `chroma`
// (I420: the B/G lines; the other outputs: every line), and the flat quads
// of `flat` when its record is given; on the folded words when `folded`
// (folds(words)), their lanes `lanes` when given.
template <class L, colour_form form, bool t0>
void colour_row_with(uint8_t *luma, uint8_t *cb, uint8_t *cr, const uint8_t *s, const uint8_t *g,
                     const int16_t *const d[3], int32_t width, bool odd_line, const matrix_words &words, bool chroma,
                     const t0_record flat, bool folded, const folded_matrix<typename L::Q> *lanes = nullptr)
{
    const bool narrow = words.narrow[0] && words.narrow[1] && words.narrow[2];
    if (folded && odd_line)
        colour_line<L, true, true, form, t0, true>(luma, cb, cr, s, g, d[0], d[1], d[2], width, words, chroma, flat,
                                                   lanes);
    else if (folded)
        colour_line<L, false, true, form, t0, true>(luma, cb, cr, s, g, d[0], d[1], d[2], width, words, chroma, flat,
                                                    lanes);
    else if (odd_line && narrow)
        colour_line<L, true, true, form, t0>(luma, cb, cr, s, g, d[0], d[1], d[2], width, words, chroma, flat);
    else if (odd_line)
        colour_line<L, true, false, form, t0>(luma, cb, cr, s, g, d[0], d[1], d[2], width, words, chroma, flat);
    else if (narrow)
        colour_line<L, false, true, form, t0>(luma, cb, cr, s, g, d[0], d[1], d[2], width, words, chroma, flat);
    else
        colour_line<L, false, false, form, t0>(luma, cb, cr, s, g, d[0], d[1], d[2], width, words, chroma, flat);
}

template <class L, colour_form form>
void colour_row(uint8_t *luma, uint8_t *cb, uint8_t *cr, const uint8_t *s, const uint8_t *g, const int16_t *const d[3],
                int32_t width, bool odd_line, const matrix_words &words, bool chroma, const t0_record flat = {},
                bool folded = false, const folded_matrix<typename L::Q> *lanes = nullptr)
{
    if (flat.rb != nullptr)
        colour_row_with<L, form, true>(luma, cb, cr, s, g, d, width, odd_line, words, chroma, flat, folded, lanes);
    else
        colour_row_with<L, form, false>(luma, cb, cr, s, g, d, width, odd_line, words, chroma, flat, folded, lanes);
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
// studio_cells gives a block's matrix rows before their ranges (luma at the
// B and R sites, Gb and Gr; Cb; Cr), cells_studio stores them.
template <class Q>
struct studio_values {
    typename Q::T ym, yb, yr, u, v;
};

// A block of cells: B, Gb (top line), Gr, R (bottom line) and their mean
// green (Gb + Gr + 1) >> 1.
template <class Q>
struct cell_samples {
    typename Q::T B, Gb, Gr, R, Gm;
};

template <class L>
[[gnu::always_inline]] inline cell_samples<typename L::Q> load_cells(const uint8_t *top, const uint8_t *bottom)
{
    const typename L::Q::T t = L::load_pair(top), u = L::load_pair(bottom);
    return {L::low(t), L::high(t), L::low(u), L::high(u), L::Q::avg(L::high(t), L::low(u))};
}

// Row `row` of a fixed matrix at the cells' mean green (at_mean) and at
// each pixel's own (at_gb, at_gr): on the one-product path R and B once.
template <class Q, bool narrow>
[[gnu::always_inline]] inline void green_rows(const cell_samples<Q> &c, const matrix_words &k, int row,
                                              typename Q::T &at_mean, typename Q::T &at_gb, typename Q::T &at_gr)
{
    if constexpr (narrow) {
        const int16_t *w = k.base + 3 * row;
        const typename Q::T rb = Q::add(Q::add(Q::mul(c.R, w[0]), Q::mul(c.B, w[2])), Q::set(k.add[row]));
        at_mean = Q::template sra<6>(Q::add(rb, Q::mul(c.Gm, w[1])));
        at_gb = Q::template sra<6>(Q::add(rb, Q::mul(c.Gb, w[1])));
        at_gr = Q::template sra<6>(Q::add(rb, Q::mul(c.Gr, w[1])));
    } else {
        at_mean = fixed_row<Q, false>(c.R, c.Gm, c.B, k, row);
        at_gb = fixed_row<Q, false>(c.R, c.Gb, c.B, k, row);
        at_gr = fixed_row<Q, false>(c.R, c.Gr, c.B, k, row);
    }
}

template <class L, bool narrow>
[[gnu::always_inline]] inline studio_values<typename L::Q> studio_cells(const uint8_t *top, const uint8_t *bottom,
                                                                         const matrix_words &k)
{
    using Q = typename L::Q;
    const cell_samples<Q> c = load_cells<L>(top, bottom);
    studio_values<Q> out;
    green_rows<Q, narrow>(c, k, 0, out.ym, out.yb, out.yr);
    out.u = fixed_row<Q, narrow>(c.R, c.Gm, c.B, k, 1);
    out.v = fixed_row<Q, narrow>(c.R, c.Gm, c.B, k, 2);
    return out;
}

template <class L, bool narrow>
void cell_studio_line(uint8_t *y0, uint8_t *y1, uint8_t *cb, uint8_t *cr, const uint8_t *top, const uint8_t *bottom,
                      int32_t width, const matrix_words &words)
{
    const matrix_words k = words;
    for (int32_t x = 0; x < width; x += L::pair_pixels) {
        const auto c = studio_cells<L, narrow>(top + x, bottom + x, k);
        cells_studio<L>::planes(y0 + x, y1 + x, cb + x / 2, cr + x / 2, c.ym, c.yb, c.yr, c.u, c.v);
    }
}

// The studio form straight into two rows of packed 4:2:2 (UYVY or YUYV) at
// 1:1, each cell one pixel pair with its own chroma; under h_mirror the
// rows reversed.
template <class L, bool narrow, bool uyvy, bool hm>
void cell_packed_line(uint8_t *row0, uint8_t *row1, const uint8_t *top, const uint8_t *bottom, int32_t width,
                      const matrix_words &words)
{
    const matrix_words k = words;
    const int32_t cells = width / 2;
    for (int32_t x = 0; x < width; x += L::pair_pixels) {
        const auto c = studio_cells<L, narrow>(top + x, bottom + x, k);
        cells_studio<L>::template packed<uyvy, hm>(row0, row1, x / 2, cells, c.ym, c.yb, c.yr, c.u, c.v);
    }
}

// RGB form: rgb_cells gives a block's matrix rows before their clamp: R and
// B once a cell from Gm, G from Gm and from each pixel's own green.
template <class Q>
struct rgb_values {
    typename Q::T red, blue, gm, gb, gr;
};

template <class L, bool narrow>
[[gnu::always_inline]] inline rgb_values<typename L::Q> rgb_cells(const uint8_t *top, const uint8_t *bottom,
                                                                   const matrix_words &k)
{
    using Q = typename L::Q;
    const cell_samples<Q> c = load_cells<L>(top, bottom);
    rgb_values<Q> out;
    out.red = fixed_row<Q, narrow>(c.R, c.Gm, c.B, k, 0);
    out.blue = fixed_row<Q, narrow>(c.R, c.Gm, c.B, k, 2);
    green_rows<Q, narrow>(c, k, 1, out.gm, out.gb, out.gr);
    return out;
}

// RGB form: R and B once a cell from Gm, G per pixel from its own green,
// straight into the pixels of both lines: 4 bytes (B, G, R, 0) or, for
// bpp 3, 3 bytes (B, G, R); with hm each line's pixels in reverse order.
template <class L, bool narrow, int bpp = 4, bool hm = false>
void cell_rgb_line(uint8_t *px0, uint8_t *px1, const uint8_t *top, const uint8_t *bottom, int32_t width,
                   const matrix_words &words)
{
    using T = typename L::Q::T;
    const matrix_words k = words;
    for (int32_t x = 0; x < width; x += L::pair_pixels) {
        const auto c = rgb_cells<L, narrow>(top + x, bottom + x, k);
        const T red = c.red, blue = c.blue, gm = c.gm, gb = c.gb, gr = c.gr;
        // The stores saturate to 0 .. 255.
        if constexpr (hm) {
            // The block's cells from the row's end, each cell's two pixels
            // swapped.
            const int32_t at = bpp * (width - L::pair_pixels - x);
            const T b = reverse_cells(L{}, blue), r = reverse_cells(L{}, red);
            const T m = reverse_cells(L{}, gm), gb_ = reverse_cells(L{}, gb), gr_ = reverse_cells(L{}, gr);
            if constexpr (bpp == 3) {
                // Blocks right to left: each but the row's first may write
                // before its start.
                if (at > 0)
                    cells_rgb24<L>::template store_beside<false>(px0 + at, px1 + at, b, r, gb_, m, m, gr_);
                else
                    cells_rgb24<L>::store(px0 + at, px1 + at, b, r, gb_, m, m, gr_);
            } else {
                L::store_pair_pixels(px0 + at, b, gb_, m, r);
                L::store_pair_pixels(px1 + at, b, m, gr_, r);
            }
        } else if constexpr (bpp == 3) {
            // Blocks left to right: each but the last may write past its end.
            if (x + L::pair_pixels < width)
                cells_rgb24<L>::template store_beside<true>(px0 + 3 * x, px1 + 3 * x, blue, red, gm, gb, gr, gm);
            else
                cells_rgb24<L>::store(px0 + 3 * x, px1 + 3 * x, blue, red, gm, gb, gr, gm);
        } else {
            L::store_pair_pixels(px0 + 4 * x, blue, gm, gb, red);
            L::store_pair_pixels(px1 + 4 * x, blue, gr, gm, red);
        }
    }
}

// The RGB form at 2:1: of each cell the pixel at its B site alone (B, Gm,
// R), `bpp` bytes, on one row (pixel k of the row cell k; under hm cell
// W / 2 - 1 - k).
template <class L, bool narrow, int bpp, bool hm>
void cell_rgb_half_line(uint8_t *row, const uint8_t *top, const uint8_t *bottom, int32_t width,
                        const matrix_words &words)
{
    const matrix_words k = words;
    for (int32_t x = 0; x < width; x += L::pair_pixels) {
        // Only the cell's mean green is stored: the others' sums fall away.
        const auto c = rgb_cells<L, narrow>(top + x, bottom + x, k);
        const auto red = c.red, blue = c.blue, gm = c.gm;
        if constexpr (hm)
            cells_half<L, bpp>::store(row + bpp * ((width - L::pair_pixels - x) / 2), reverse_cells(L{}, blue),
                                      reverse_cells(L{}, gm), reverse_cells(L{}, red));
        else
            cells_half<L, bpp>::store(row + bpp * (x / 2), blue, gm, red);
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
// ycbcr_lanes gives the B, G and R words (before the 0 .. 255 bound) of the
// L::N pixels at y, cb and cr.
template <class L>
[[gnu::always_inline]] inline void ycbcr_lanes(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, typename L::T &b, typename L::T &g,
                 typename L::T &r)
{
    using T = typename L::T;
    const T bias = L::set(128), round = L::set(32);
    const T Y = L::mul(L::load(y), 128);
    const T Cb = L::sub(L::load(cb), bias), Cr = L::sub(L::load(cr), bias);
    r = L::template sra<7>(L::adds(L::adds(Y, L::mul(Cr, 175)), round));
    g = L::template sra<7>(L::adds(L::adds(L::adds(Y, L::mul(Cr, -89)), L::mul(Cb, -43)), round));
    b = L::template sra<7>(L::adds(L::adds(Y, L::mul(Cb, 222)), round));
}

template <class L>
void ycbcr_to_pixels(uint8_t *px, const uint8_t *y, const uint8_t *cb, const uint8_t *cr, int32_t n)
{
    for (int32_t x = 0; x < n; x += L::N) {
        typename L::T b, g, r;
        ycbcr_lanes<L>(y + x, cb + x, cr + x, b, g, r);
        L::store_pixels(px + 4 * x, b, g, r);
    }
}

} // namespace ppl_bayer
