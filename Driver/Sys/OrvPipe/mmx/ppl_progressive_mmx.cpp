// The 8-byte kernel set of the progressive conversions (the set the
// dispatcher takes for frames that are only 8-byte aligned). Memory is touched
// only through 8-byte (and 4-byte) loads and stores. A packed 4:2:2 block of 8
// pixels (to I420 and to RGB24) is gathered from two 8-byte loads into one
// full SSE2 register and worked on in all eight 16-bit lanes; the 12-bit and
// RGB24-to-RGB32 rows work on single 8-byte loads. Results go back in 8-byte
// (and 4-byte) stores.
#include <cstring>

#include "ppl_frame_walk.h"
#include "ref/ppl_ref_rows.h"
#include "mmx/ppl_rows_mmx.h"

#if PPL_HAVE_VECTOR_SETS

#include <emmintrin.h>

namespace {

// An 8-byte constant, repeated into both halves of a register.
inline __m128i konst(int slot)
{
    const __m128i k = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(ppl_packed_yuv_constants_mmx.slot[slot].b));
    return _mm_unpacklo_epi64(k, k);
}

inline __m128i load8(const uint8_t *p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

inline void store8(uint8_t *p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}

inline __m128i load4(const uint8_t *p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline void store4(uint8_t *p, __m128i v)
{
    const int32_t w = _mm_cvtsi128_si32(v);
    std::memcpy(p, &w, 4);
}

// Two 8-byte halves of packed input, side by side.
inline __m128i load_block(const uint8_t *p)
{
    return _mm_unpacklo_epi64(load8(p), load8(p + 8));
}

// The four 16-bit elements of the low half in reverse order.
inline __m128i reverse_low_words(__m128i x)
{
    return _mm_shufflelo_epi16(x, _MM_SHUFFLE(0, 1, 2, 3));
}

// All eight 16-bit elements in reverse order.
inline __m128i reverse_words(__m128i x)
{
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(reverse_low_words(x), _MM_SHUFFLE(0, 1, 2, 3)),
                             _MM_SHUFFLE(1, 0, 3, 2));
}

// The eight bytes of the low half in reverse order.
inline __m128i reverse_low_bytes(__m128i x)
{
    x = reverse_low_words(x);
    return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

template <int LUMA>
inline __m128i luma_words(__m128i x, __m128i low_bytes)
{
    return LUMA == 0 ? _mm_and_si128(x, low_bytes) : _mm_srli_epi16(x, 8);
}
template <int LUMA>
inline __m128i chroma_words(__m128i x, __m128i low_bytes)
{
    return LUMA == 0 ? _mm_srli_epi16(x, 8) : _mm_and_si128(x, low_bytes);
}

// ---- packed 4:2:2 line pair to I420 ----------------------------------------------------------

template <int LUMA, bool MIRROR>
void packed_pair_to_i420(const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *u, uint8_t *v,
                         int32_t width)
{
    const __m128i m = konst(PPL_K_LOW_BYTES);
    const int32_t cw = width / 2;
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i a = load_block(s0 + 2 * x), b = load_block(s1 + 2 * x);
        __m128i ya = luma_words<LUMA>(a, m), yb = luma_words<LUMA>(b, m);
        // U V U V U V U V of both lines, averaged.
        const __m128i ca = _mm_packus_epi16(chroma_words<LUMA>(a, m), chroma_words<LUMA>(a, m));
        const __m128i cb = _mm_packus_epi16(chroma_words<LUMA>(b, m), chroma_words<LUMA>(b, m));
        const __m128i avg = _mm_avg_epu8(ca, cb);
        __m128i uw = _mm_and_si128(avg, m), vw = _mm_srli_epi16(avg, 8);
        int32_t o = x, co = x / 2;
        if (MIRROR) {
            ya = reverse_words(ya);
            yb = reverse_words(yb);
            uw = reverse_low_words(uw);
            vw = reverse_low_words(vw);
            o = width - x - 8;
            co = cw - x / 2 - 4;
        }
        store8(y0 + o, _mm_packus_epi16(ya, ya));
        store8(y1 + o, _mm_packus_epi16(yb, yb));
        store4(u + co, _mm_packus_epi16(uw, uw));
        store4(v + co, _mm_packus_epi16(vw, vw));
    }
    if (x < width) {
        const int32_t n = width - x, o = MIRROR ? width - x - n : x;
        ppl_ref::packed_pair_to_i420(s0 + 2 * x, s1 + 2 * x, y0 + o, y1 + o, u + o / 2, v + o / 2, n, LUMA,
                                     MIRROR);
    }
}

// ---- 12-bit line pair to I420 ----------------------------------------------------------------

template <bool MIRROR>
void packed12_line(const uint8_t *s, uint8_t *y, uint8_t *c, int32_t width)
{
    const __m128i m = konst(PPL_K_LOW_BYTES);
    const int32_t cw = width / 2;
    for (int32_t x = 0; x + 8 <= width; x += 8) {
        const uint8_t *g = s + x / 2 * 3;
        const __m128i head = load8(g);  // Y0 C0 Y1 C1 Y2 C2 Y3 C3
        const __m128i tail = load4(g + 8); // Y4 Y5 Y6 Y7
        const __m128i even = _mm_packus_epi16(_mm_and_si128(head, m), _mm_and_si128(head, m));
        __m128i luma = _mm_unpacklo_epi32(even, tail);
        __m128i chroma = _mm_packus_epi16(_mm_srli_epi16(head, 8), _mm_srli_epi16(head, 8));
        if (!MIRROR) {
            store8(y + x, luma);
            store4(c + x / 2, chroma);
        } else {
            luma = reverse_low_bytes(luma);
            // C0 C1 C2 C3 -> C3 C2 C1 C0
            chroma = _mm_shufflelo_epi16(chroma, _MM_SHUFFLE(3, 2, 0, 1));
            chroma = _mm_or_si128(_mm_slli_epi16(chroma, 8), _mm_srli_epi16(chroma, 8));
            store8(y + width - x - 8, luma);
            store4(c + cw - x / 2 - 4, chroma);
        }
    }
}

template <bool MIRROR>
void packed12_pair(const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *u, uint8_t *v,
                   int32_t width)
{
    packed12_line<MIRROR>(s0, y0, u, width);
    packed12_line<MIRROR>(s1, y1, v, width);
}

// ---- packed 4:2:2 line to RGB24 ---------------------------------------------------------------

struct rgb_constants {
    __m128i low_bytes, luma_black, luma_coef, chroma_offset, cb_b, cr_r, cb_g, cr_g;
    rgb_constants()
        : low_bytes(konst(PPL_K_LOW_BYTES)), luma_black(konst(PPL_K_LUMA_BLACK)), luma_coef(konst(PPL_K_LUMA_COEF)),
          chroma_offset(konst(PPL_K_CHROMA_OFFSET)), cb_b(konst(PPL_K_CB_B)), cr_r(konst(PPL_K_CR_R)),
          cb_g(konst(PPL_K_CB_G)), cr_g(konst(PPL_K_CR_G))
    {
    }
};

// Each pair's U (or V) spread over both of its pixels: the words of the even
// (or odd) elements, doubled.
inline __m128i spread_even(__m128i c)
{
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
}
inline __m128i spread_odd(__m128i c)
{
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
}

// Eight pixels of packed input to 24 bytes of B, G, R.
template <int LUMA>
void rgb24_block(const uint8_t *s, uint8_t *d, const rgb_constants &k, __m128i zero)
{
    const __m128i packed = load_block(s);
    const __m128i y =
        _mm_mullo_epi16(_mm_subs_epu16(luma_words<LUMA>(packed, k.low_bytes), k.luma_black), k.luma_coef);
    const __m128i c = _mm_sub_epi16(chroma_words<LUMA>(packed, k.low_bytes), k.chroma_offset);
    const __m128i u = spread_even(c), v = spread_odd(c);
    // Blue is the one sum that can leave the 16-bit range; it saturates.
    const __m128i B = _mm_srai_epi16(_mm_adds_epi16(y, _mm_mullo_epi16(u, k.cb_b)), 6);
    const __m128i G = _mm_srai_epi16(
        _mm_add_epi16(y, _mm_add_epi16(_mm_mullo_epi16(u, k.cb_g), _mm_mullo_epi16(v, k.cr_g))), 6);
    const __m128i R = _mm_srai_epi16(_mm_add_epi16(y, _mm_mullo_epi16(v, k.cr_r)), 6);
    const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(B, B), _mm_packus_epi16(G, G));
    const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(R, R), zero);
    // B, G, R, 0 pixels, two to a 64-bit half, then 6 bytes to a half.
    const __m128i first = _mm_set_epi32(0, -1, 0, -1);
    const __m128i second = _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000u), 0x0000FFFF,
                                         static_cast<int>(0xFF000000u));
    auto six = [&](__m128i p) {
        return _mm_or_si128(_mm_and_si128(p, first), _mm_and_si128(_mm_srli_epi64(p, 8), second));
    };
    const __m128i p03 = six(_mm_unpacklo_epi16(bg, r0)); // pixels 0, 1 | 2, 3
    const __m128i p47 = six(_mm_unpackhi_epi16(bg, r0)); // pixels 4, 5 | 6, 7
    const __m128i h0 = p03, h1 = _mm_srli_si128(p03, 8), h2 = p47, h3 = _mm_srli_si128(p47, 8);
    store8(d, _mm_or_si128(h0, _mm_slli_epi64(h1, 48)));
    store8(d + 8, _mm_or_si128(_mm_srli_epi64(h1, 16), _mm_slli_epi64(h2, 32)));
    store8(d + 16, _mm_or_si128(_mm_srli_epi64(h2, 32), _mm_slli_epi64(h3, 16)));
}

template <int LUMA>
void packed_to_rgb24_row(const uint8_t *s, uint8_t *d, int32_t width)
{
    const rgb_constants k;
    const __m128i zero = _mm_setzero_si128();
    int32_t x = 0;
    for (; x + 8 <= width; x += 8)
        rgb24_block<LUMA>(s + 2 * x, d + 3 * x, k, zero);
    if (x < width)
        ppl_ref::packed_to_rgb24_row(s + 2 * x, d + 3 * x, width - x, LUMA);
}

// ---- RGB24 line to RGB32 ---------------------------------------------------------------------

void rgb24_row_to_rgb32(const uint8_t *s, uint8_t *d, int32_t width)
{
    const __m128i first = _mm_set_epi32(0, 0, 0, 0x00FFFFFF);
    const __m128i second = _mm_set_epi32(0, 0, 0x00FFFFFF, 0);
    auto two = [&](__m128i p) { // two B, G, R pixels in bytes 0..5 to B, G, R, 0 twice
        return _mm_or_si128(_mm_and_si128(p, first), _mm_and_si128(_mm_slli_epi64(p, 8), second));
    };
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const uint8_t *p = s + 3 * x;
        const __m128i q0 = load8(p), q1 = load8(p + 8), q2 = load8(p + 16);
        uint8_t *o = d + 4 * x;
        store8(o, two(q0));
        store8(o + 8, two(_mm_or_si128(_mm_srli_epi64(q0, 48), _mm_slli_epi64(q1, 16))));
        store8(o + 16, two(_mm_or_si128(_mm_srli_epi64(q1, 32), _mm_slli_epi64(q2, 32))));
        store8(o + 24, two(_mm_srli_epi64(q2, 16)));
    }
    if (x < width)
        ppl_ref::rgb24_to_rgb32_row(s + 3 * x, d + 4 * x, width - x);
}

} // namespace

namespace ppl_mmx {

void packed_pair_to_i420(const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *u, uint8_t *v,
                         int32_t width, int luma, bool mirror)
{
    if (luma == 0)
        mirror ? ::packed_pair_to_i420<0, true>(s0, s1, y0, y1, u, v, width)
               : ::packed_pair_to_i420<0, false>(s0, s1, y0, y1, u, v, width);
    else
        mirror ? ::packed_pair_to_i420<1, true>(s0, s1, y0, y1, u, v, width)
               : ::packed_pair_to_i420<1, false>(s0, s1, y0, y1, u, v, width);
}

void packed12_pair_to_i420(const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *u, uint8_t *v,
                           int32_t width, bool mirror)
{
    mirror ? packed12_pair<true>(s0, s1, y0, y1, u, v, width) : packed12_pair<false>(s0, s1, y0, y1, u, v, width);
}

void packed_to_rgb24_row(const uint8_t *s, uint8_t *d, int32_t width, int luma)
{
    luma == 0 ? ::packed_to_rgb24_row<0>(s, d, width) : ::packed_to_rgb24_row<1>(s, d, width);
}

void rgb24_to_rgb32_row(const uint8_t *s, uint8_t *d, int32_t width)
{
    rgb24_row_to_rgb32(s, d, width);
}

} // namespace ppl_mmx

PPL_DEFINE_PROGRESSIVE_FRONT_ENDS(mmx, ppl_mmx::Rows, init_simd_constants_mmx)

#endif
