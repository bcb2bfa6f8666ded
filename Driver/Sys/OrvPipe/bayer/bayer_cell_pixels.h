// Stores of whole 2x2 cells straight into output rows, for the one-pass
// steps: the pair form's values of a block of cells (one lane a cell) go to
// both lines of the cell's pair without a scratch line between.
//
// RGB24: each cell gives two pixels of 3 bytes (B, G, R) on each line, the
// cell's B and R in both and each pixel its own G; every value saturated to
// 0 .. 255. cells_rgb24<L>::store writes exactly 3 L::pair_pixels bytes to
// each row; store_beside writes the same bytes by one 8-byte store a cell and
// so 2 bytes past the block's end (or, mirrored, before its start), for all
// but a row's last (first) block. At 2:1, cells_half writes one pixel a cell
// (B, Gm, R) on one row, 3 or 4 bytes a pixel.
//
// Studio YCbCr: each cell gives the luma of its four pixels (ym at the B and
// R sites, yb at Gb, yr at Gr) as 16 + (0 .. 219) and one Cb and Cr as 128 +
// (-112 .. 112), from the matrix rows as they come (any 16-bit value).
// cells_studio<L>::planes writes the two luma lines and the chroma bytes of
// the block (I420 rows, or the window's lines); packed writes the cells as
// pixel pairs of 4 bytes (UYVY: U Y0 V Y1, YUYV: Y0 U Y1 V) on both rows,
// under h_mirror each pair's lumas swapped and the pairs from the row's end.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "bayer/bayer_lanes.h"

namespace ppl_bayer {

// The cells of a block in reverse order (under h_mirror the block's cells
// land from the row's end): the pair form's cell lanes reversed.
inline lanes<1>::T reverse_cells(lanes<1>, lanes<1>::T v)
{
    return v;
}

#if defined(__SSE2__)
inline __m128i reverse_cells(lanes<8>, __m128i v)
{
    return _mm_shufflelo_epi16(v, 0x1B);
}

inline __m128i reverse_cells(lanes<16>, __m128i v)
{
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B), 0x4E);
}
#endif

template <class L>
struct cells_rgb24;

template <class L>
struct cells_studio;

template <>
struct cells_studio<lanes<1>> {
    using T = lanes<1>::T;
    static uint8_t luma(T v) { return static_cast<uint8_t>(std::clamp(v, 0, 219) + 16); }
    static uint8_t chroma(T v) { return static_cast<uint8_t>(std::clamp(v, -112, 112) + 128); }
    static void planes(uint8_t *y0, uint8_t *y1, uint8_t *cb, uint8_t *cr, T ym, T yb, T yr, T u, T v)
    {
        y0[0] = y1[1] = luma(ym);
        y0[1] = luma(yb);
        y1[0] = luma(yr);
        *cb = chroma(u);
        *cr = chroma(v);
    }
    // Cell j of a row of n cells.
    template <bool uyvy, bool hm>
    static void packed(uint8_t *row0, uint8_t *row1, int32_t j, int32_t n, T ym, T yb, T yr, T u, T v)
    {
        const uint8_t cu = chroma(u), cv = chroma(v), m = luma(ym), b = luma(yb), r = luma(yr);
        const int32_t at = 4 * (hm ? n - 1 - j : j);
        auto pair = [&](uint8_t *p, uint8_t first, uint8_t second) {
            if (hm)
                std::swap(first, second);
            const uint8_t bytes[4] = {uyvy ? cu : first, uyvy ? first : cu, uyvy ? cv : second, uyvy ? second : cv};
            std::copy(bytes, bytes + 4, p);
        };
        pair(row0 + at, m, b);
        pair(row1 + at, r, m);
    }
};

// The 2:1 forms: one pixel a cell (its B, the mean green Gm, its R) on one
// row, `bpp` bytes a pixel; cells_half<L, bpp>::store writes exactly
// bpp L::pair_pixels / 2 bytes.
template <class L, int bpp>
struct cells_half;

template <int bpp>
struct cells_half<lanes<1>, bpp> {
    using T = lanes<1>::T;
    static void store(uint8_t *row, T b, T g, T r)
    {
        lanes<1>::store(row, b);
        lanes<1>::store(row + 1, g);
        lanes<1>::store(row + 2, r);
        if constexpr (bpp == 4)
            row[3] = 0;
    }
};

template <>
struct cells_rgb24<lanes<1>> {
    using T = lanes<1>::T;
    static void pixel(uint8_t *p, T b, T g, T r)
    {
        lanes<1>::store(p, b);
        lanes<1>::store(p + 1, g);
        lanes<1>::store(p + 2, r);
    }
    // Row 0 takes greens (g0e, g0o), row 1 (g1e, g1o).
    static void store(uint8_t *row0, uint8_t *row1, T b, T r, T g0e, T g0o, T g1e, T g1o)
    {
        pixel(row0, b, g0e, r);
        pixel(row0 + 3, b, g0o, r);
        pixel(row1, b, g1e, r);
        pixel(row1 + 3, b, g1o, r);
    }
    template <bool over>
    static void store_beside(uint8_t *row0, uint8_t *row1, T b, T r, T g0e, T g0o, T g1e, T g1o)
    {
        store(row0, row1, b, r, g0e, g0o, g1e, g1o);
    }
};

#if defined(__SSE2__)

// The 8-byte set's and the 16-byte set's cells alike: eight word lanes of
// cells, of which the first `cells` (4 or 8) are stored. Each cell's six
// bytes are the words (B | G0 << 8), (R | B << 8), (G1 | R << 8); two
// neighbouring cells (the word lanes of one dword lane) are three dwords,
// formed by shifts and masks, and the rows interleave those three: the
// shuffles stay few.
template <int cells>
struct cells_rgb24_words {
    static __m128 f(__m128i v) { return _mm_castsi128_ps(v); }
    static __m128i i(__m128 v) { return _mm_castps_si128(v); }

    // One row from br (the B bytes, then the R bytes), the words (R | B << 8)
    // and the greens of the even and the odd pixels.
    static void row(uint8_t *out, __m128i br, __m128i w_rb, __m128i ge, __m128i go)
    {
        const __m128i gg = _mm_packus_epi16(ge, go);
        put(out, _mm_unpacklo_epi8(br, gg), w_rb, _mm_unpackhi_epi8(gg, br));
    }

    // The cells' words (B | G0 << 8), (R | B << 8), (G1 | R << 8) as the
    // row's 6 bytes a cell.
    [[gnu::always_inline]] static void put(uint8_t *out, __m128i w_bg, __m128i w_rb, __m128i w_gr)
    {
        const __m128i low = _mm_set1_epi32(0xFFFF), high = _mm_set1_epi32(static_cast<int>(0xFFFF0000u));
        // Per pair of cells k, k + 1: a = bg_k rb_k, c = gr_k bg_k+1, e = rb_k+1 gr_k+1.
        const __m128i a = _mm_or_si128(_mm_and_si128(w_bg, low), _mm_slli_epi32(w_rb, 16));
        const __m128i c = _mm_or_si128(_mm_and_si128(w_gr, low), _mm_and_si128(w_bg, high));
        const __m128i e = _mm_or_si128(_mm_srli_epi32(w_rb, 16), _mm_and_si128(w_gr, high));
        // a0 c0 e0 a1 | c1 e1 a2 c2 | e2 a3 c3 e3
        const __m128 ac_lo = f(_mm_unpacklo_epi32(a, c));
        const __m128 x = _mm_shuffle_ps(f(e), ac_lo, _MM_SHUFFLE(3, 2, 0, 0));
        __m128i *to = reinterpret_cast<__m128i *>(out);
        _mm_storeu_si128(to, i(_mm_shuffle_ps(ac_lo, x, _MM_SHUFFLE(2, 0, 1, 0))));
        const __m128 z = _mm_shuffle_ps(ac_lo, f(e), _MM_SHUFFLE(1, 1, 3, 3));
        const __m128 ac_hi = f(_mm_unpackhi_epi32(a, c));
        const __m128i middle = i(_mm_shuffle_ps(z, ac_hi, _MM_SHUFFLE(1, 0, 2, 0)));
        if constexpr (cells == 4) {
            _mm_storel_epi64(to + 1, middle);
        } else {
            _mm_storeu_si128(to + 1, middle);
            const __m128 p = _mm_shuffle_ps(f(e), ac_hi, _MM_SHUFFLE(2, 2, 2, 2));
            const __m128 q = _mm_shuffle_ps(ac_hi, f(e), _MM_SHUFFLE(3, 3, 3, 3));
            _mm_storeu_si128(to + 2, i(_mm_shuffle_ps(p, q, _MM_SHUFFLE(2, 0, 2, 0))));
        }
    }

    static void store(uint8_t *row0, uint8_t *row1, __m128i b, __m128i r, __m128i g0e, __m128i g0o, __m128i g1e,
                      __m128i g1o)
    {
        const __m128i br = _mm_packus_epi16(b, r);
        const __m128i w_rb = _mm_unpacklo_epi8(_mm_shuffle_epi32(br, 0x4E), br);
        row(row0, br, w_rb, g0e, g0o);
        row(row1, br, w_rb, g1e, g1o);
    }

    // The same bytes by one 8-byte store a cell, each cell's two bytes after
    // its six overwritten by the next cell: the block's last store writes 2
    // bytes past the block, which the next block to the right must
    // overwrite (not for a row's last block).
    static void row_over(uint8_t *out, __m128i br, __m128i w_rb, __m128i ge, __m128i go)
    {
        const __m128i gg = _mm_packus_epi16(ge, go);
        const __m128i w_bg = _mm_unpacklo_epi8(br, gg), w_gr = _mm_unpackhi_epi8(gg, br);
        auto two = [](uint8_t *p, __m128i cell) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(p), cell);
            _mm_storeh_pi(reinterpret_cast<__m64 *>(p + 6), _mm_castsi128_ps(cell));
        };
        // Per cell (B | G0 << 8) (R | B << 8), then (G1 | R << 8) and two
        // bytes of no account.
        const __m128i lo0 = _mm_unpacklo_epi16(w_bg, w_rb), gr0 = _mm_unpacklo_epi16(w_gr, w_gr);
        two(out, _mm_unpacklo_epi32(lo0, gr0));
        two(out + 12, _mm_unpackhi_epi32(lo0, gr0));
        if constexpr (cells == 8) {
            const __m128i lo1 = _mm_unpackhi_epi16(w_bg, w_rb), gr1 = _mm_unpackhi_epi16(w_gr, w_gr);
            two(out + 24, _mm_unpacklo_epi32(lo1, gr1));
            two(out + 36, _mm_unpackhi_epi32(lo1, gr1));
        }
    }

    // Likewise from the block's last cell down, each 8-byte store ending at
    // its cell's end: the two bytes before a cell are overwritten by the cell
    // before it, and the block writes 2 bytes before its start, which the
    // next block to the left must overwrite (not for a row's first block).
    static void row_under(uint8_t *out, __m128i br, __m128i w_rb, __m128i ge, __m128i go)
    {
        const __m128i gg = _mm_packus_epi16(ge, go);
        const __m128i w_bg = _mm_unpacklo_epi8(br, gg), w_gr = _mm_unpackhi_epi8(gg, br);
        auto two = [](uint8_t *p, __m128i cell) {
            const __m128i up = _mm_slli_epi64(cell, 16);
            _mm_storeh_pi(reinterpret_cast<__m64 *>(p + 4), _mm_castsi128_ps(up));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(p - 2), up);
        };
        if constexpr (cells == 8) {
            const __m128i lo1 = _mm_unpackhi_epi16(w_bg, w_rb), gr1 = _mm_unpackhi_epi16(w_gr, w_gr);
            two(out + 36, _mm_unpackhi_epi32(lo1, gr1));
            two(out + 24, _mm_unpacklo_epi32(lo1, gr1));
        }
        const __m128i lo0 = _mm_unpacklo_epi16(w_bg, w_rb), gr0 = _mm_unpacklo_epi16(w_gr, w_gr);
        two(out + 12, _mm_unpackhi_epi32(lo0, gr0));
        two(out, _mm_unpacklo_epi32(lo0, gr0));
    }

    // `over`: row_over (true) or row_under (false).
    template <bool over>
    static void store_beside(uint8_t *row0, uint8_t *row1, __m128i b, __m128i r, __m128i g0e, __m128i g0o,
                             __m128i g1e, __m128i g1o)
    {
        const __m128i br = _mm_packus_epi16(b, r);
        const __m128i w_rb = _mm_unpacklo_epi8(_mm_shuffle_epi32(br, 0x4E), br);
        if constexpr (over) {
            row_over(row0, br, w_rb, g0e, g0o);
            row_over(row1, br, w_rb, g1e, g1o);
        } else {
            row_under(row0, br, w_rb, g0e, g0o);
            row_under(row1, br, w_rb, g1e, g1o);
        }
    }
};

// Eight word lanes of cells, the first `cells` (4 or 8) stored.
template <int cells>
struct cells_studio_words {
    // Two rows of luma words as bytes, 16 + (0 .. 219): the even pixels' then
    // the odd pixels' (the low half of each used for 4 cells).
    static __m128i luma(__m128i even, __m128i odd)
    {
        const __m128i b = _mm_min_epu8(_mm_packus_epi16(even, odd), _mm_set1_epi8(static_cast<char>(219)));
        return _mm_add_epi8(b, _mm_set1_epi8(16));
    }
    // The pixels of a line in order: the even bytes of the low half between
    // the odd bytes of the high half.
    static __m128i line(__m128i packed) { return _mm_unpacklo_epi8(packed, _mm_srli_si128(packed, 8)); }
    // Cb then Cr bytes, 128 + (-112 .. 112).
    static __m128i chroma(__m128i u, __m128i v)
    {
        const __m128i b = _mm_xor_si128(_mm_packs_epi16(u, v), _mm_set1_epi8(static_cast<char>(0x80)));
        return _mm_max_epu8(_mm_min_epu8(b, _mm_set1_epi8(static_cast<char>(240))), _mm_set1_epi8(16));
    }
    static void planes(uint8_t *y0, uint8_t *y1, uint8_t *cb, uint8_t *cr, __m128i ym, __m128i yb, __m128i yr,
                       __m128i u, __m128i v)
    {
        const __m128i l0 = line(luma(ym, yb)), l1 = line(luma(yr, ym)), c = chroma(u, v);
        if constexpr (cells == 4) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(y0), l0);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(y1), l1);
            const int32_t u4 = _mm_cvtsi128_si32(c), v4 = _mm_cvtsi128_si32(_mm_srli_si128(c, 8));
            std::memcpy(cb, &u4, 4);
            std::memcpy(cr, &v4, 4);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(y0), l0);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(y1), l1);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(cb), c);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(cr), _mm_srli_si128(c, 8));
        }
    }
    // One row's pairs from cell j on (of n cells in the row).
    template <bool uyvy, bool hm>
    static void packed_row(uint8_t *row, int32_t j, int32_t n, __m128i y, __m128i uv)
    {
        const __m128i lo = uyvy ? _mm_unpacklo_epi8(uv, y) : _mm_unpacklo_epi8(y, uv);
        if constexpr (hm)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + 4 * static_cast<size_t>(n - 4 - j)),
                             _mm_shuffle_epi32(lo, 0x1B));
        else
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + 4 * static_cast<size_t>(j)), lo);
        if constexpr (cells == 8) {
            const __m128i hi = uyvy ? _mm_unpackhi_epi8(uv, y) : _mm_unpackhi_epi8(y, uv);
            if constexpr (hm)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(row + 4 * static_cast<size_t>(n - 8 - j)),
                                 _mm_shuffle_epi32(hi, 0x1B));
            else
                _mm_storeu_si128(reinterpret_cast<__m128i *>(row + 4 * static_cast<size_t>(j) + 16), hi);
        }
    }
    template <bool uyvy, bool hm>
    static void packed(uint8_t *row0, uint8_t *row1, int32_t j, int32_t n, __m128i ym, __m128i yb, __m128i yr,
                       __m128i u, __m128i v)
    {
        const __m128i c = chroma(u, v), uv = _mm_unpacklo_epi8(c, _mm_srli_si128(c, 8));
        // Mirrored, each pair's two lumas change places.
        const __m128i l0 = hm ? line(luma(yb, ym)) : line(luma(ym, yb));
        const __m128i l1 = hm ? line(luma(ym, yr)) : line(luma(yr, ym));
        packed_row<uyvy, hm>(row0, j, n, l0, uv);
        packed_row<uyvy, hm>(row1, j, n, l1, uv);
    }
};

// Four 4-byte pixels (B, G, R, 0) closed up into their low 12 bytes: in
// each 8-byte half the two pixels close up to 6 bytes, then the upper half's
// 6 move down beside the lower half's.
inline __m128i closed_pixels(__m128i v)
{
    const __m128i first = _mm_set1_epi64x(0xFFFFFF), second = _mm_set1_epi64x(0xFFFFFF000000);
    const __m128i lower = _mm_set_epi64x(0, 0xFFFFFFFFFFFF), upper = _mm_set_epi64x(0xFFFFFFFFFFFF, 0);
    const __m128i t = _mm_or_si128(_mm_and_si128(v, first), _mm_and_si128(_mm_srli_epi64(v, 8), second));
    return _mm_or_si128(_mm_and_si128(t, lower), _mm_srli_si128(_mm_and_si128(t, upper), 2));
}

// Eight 4-byte pixels (B, G, R, 0), two vectors of four, stored as 32 bytes
// or, 3-byte, closed up into 24.
template <int bpp>
[[gnu::always_inline]] inline void put_eight_pixels(uint8_t *row, __m128i lo, __m128i hi)
{
    __m128i *to = reinterpret_cast<__m128i *>(row);
    if constexpr (bpp == 4) {
        _mm_storeu_si128(to, lo);
        _mm_storeu_si128(to + 1, hi);
    } else {
        const __m128i a = closed_pixels(lo), c = closed_pixels(hi);
        _mm_storeu_si128(to, _mm_or_si128(a, _mm_slli_si128(c, 12)));
        _mm_storel_epi64(to + 1, _mm_srli_si128(c, 4));
    }
}

template <int cells, int bpp>
struct cells_half_words {
    static void store(uint8_t *row, __m128i b, __m128i g, __m128i r)
    {
        const __m128i br = _mm_packus_epi16(b, r), gg = _mm_packus_epi16(g, g);
        const __m128i bg = _mm_unpacklo_epi8(br, gg), r0 = _mm_unpackhi_epi8(br, _mm_setzero_si128());
        const __m128i p0 = _mm_unpacklo_epi16(bg, r0);
        if constexpr (cells == 8)
            put_eight_pixels<bpp>(row, p0, _mm_unpackhi_epi16(bg, r0));
        else if constexpr (bpp == 4)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row), p0);
        else {
            const __m128i a = closed_pixels(p0);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(row), a);
            const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(a, 8));
            std::memcpy(row + 8, &last, 4);
        }
    }
};

template <int bpp>
struct cells_half<lanes<8>, bpp> : cells_half_words<4, bpp> {};
template <int bpp>
struct cells_half<lanes<16>, bpp> : cells_half_words<8, bpp> {};

template <>
struct cells_studio<lanes<8>> : cells_studio_words<4> {};
template <>
struct cells_studio<lanes<16>> : cells_studio_words<8> {};

template <>
struct cells_rgb24<lanes<8>> : cells_rgb24_words<4> {};
template <>
struct cells_rgb24<lanes<16>> : cells_rgb24_words<8> {};

#endif

} // namespace ppl_bayer
