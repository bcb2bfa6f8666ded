// Stores of whole 2x2 cells straight into output rows, for the one-pass
// steps: the pair form's values of a block of cells (one lane a cell) go to
// both lines of the cell's pair without a scratch line between.
//
// RGB24: each cell gives two pixels of 3 bytes (B, G, R) on each line, the
// cell's B and R in both and each pixel its own G; every value saturated to
// 0 .. 255. cells_rgb24<L>::store writes exactly 3 L::pair_pixels bytes to
// each row.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>

#include "bayer/bayer_lanes.h"

namespace ppl_bayer {

template <class L>
struct cells_rgb24;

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
};

#if defined(__SSE2__)

// The 8-byte set's and the 16-byte set's cells alike: eight word lanes of
// cells, of which the first `cells` (4 or 8) are stored.
template <int cells>
struct cells_rgb24_words {
    // The two 6-byte cells of each 8-byte half closed up into the low 12 bytes.
    static __m128i close_up(__m128i c) { return _mm_or_si128(_mm_move_epi64(c), _mm_slli_si128(_mm_srli_si128(c, 8), 6)); }

    // One row: br holds the cells' B bytes then their R bytes, w_rb the words
    // (R | B << 8) of each cell.
    static void row(uint8_t *out, __m128i br, __m128i w_rb, __m128i ge, __m128i go)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i gg = _mm_packus_epi16(ge, go);
        // Per cell the words (B | Ge << 8), (R | B << 8), (Go | R << 8): its
        // six bytes, then two zero bytes, as one 8-byte lane.
        const __m128i w_bg = _mm_unpacklo_epi8(br, gg), w_gr = _mm_unpackhi_epi8(gg, br);
        const __m128i lo0 = _mm_unpacklo_epi16(w_bg, w_rb), hi0 = _mm_unpacklo_epi16(w_gr, zero);
        const __m128i a = close_up(_mm_unpacklo_epi32(lo0, hi0)), b = close_up(_mm_unpackhi_epi32(lo0, hi0));
        __m128i *to = reinterpret_cast<__m128i *>(out);
        _mm_storeu_si128(to, _mm_or_si128(a, _mm_slli_si128(b, 12)));
        if constexpr (cells == 4) {
            _mm_storel_epi64(to + 1, _mm_srli_si128(b, 4));
        } else {
            const __m128i lo1 = _mm_unpackhi_epi16(w_bg, w_rb), hi1 = _mm_unpackhi_epi16(w_gr, zero);
            const __m128i c = close_up(_mm_unpacklo_epi32(lo1, hi1)), d = close_up(_mm_unpackhi_epi32(lo1, hi1));
            _mm_storeu_si128(to + 1, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
            _mm_storeu_si128(to + 2, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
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
};

template <>
struct cells_rgb24<lanes<8>> : cells_rgb24_words<4> {};
template <>
struct cells_rgb24<lanes<16>> : cells_rgb24_words<8> {};

#endif

} // namespace ppl_bayer
