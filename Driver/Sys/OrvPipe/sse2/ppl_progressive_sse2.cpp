// The 16-byte kernel set of the progressive conversions: 16-pixel blocks in
// full SSE2 registers (two blocks a step for I420). Loads and stores do not
// assume alignment: the dispatcher chooses this set for 16-byte aligned
// frames, but chroma rows and 12-bit lines of some widths start 8 bytes off.
#include "ppl_frame_walk.h"
#include "ref/ppl_ref_rows.h"

#if PPL_HAVE_VECTOR_SETS

#include <emmintrin.h>

namespace {

inline __m128i konst(int slot)
{
    return _mm_load_si128(reinterpret_cast<const __m128i *>(ppl_packed_yuv_constants_sse2.slot[slot].b));
}

inline __m128i load(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void store(uint8_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

inline void store8(uint8_t *p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}

// The eight 16-bit elements in reverse order.
inline __m128i reverse_words(__m128i x)
{
    x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(0, 1, 2, 3));
    x = _mm_shufflehi_epi16(x, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2));
}

// The sixteen bytes in reverse order.
inline __m128i reverse_bytes(__m128i x)
{
    x = reverse_words(x);
    return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

// Luma and chroma of packed words as 16-bit elements.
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
    const __m128i zero = _mm_setzero_si128();
    const int32_t cw = width / 2;
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const uint8_t *a = s0 + 2 * x, *b = s1 + 2 * x;
        __m128i la[4], lb[4], ya[4], yb[4];
        for (int k = 0; k < 4; ++k) {
            la[k] = load(a + 16 * k);
            lb[k] = load(b + 16 * k);
            ya[k] = luma_words<LUMA>(la[k], m);
            yb[k] = luma_words<LUMA>(lb[k], m);
        }
        __m128i ca[2], cb[2];
        for (int k = 0; k < 2; ++k) {
            ca[k] = _mm_packus_epi16(chroma_words<LUMA>(la[2 * k], m), chroma_words<LUMA>(la[2 * k + 1], m));
            cb[k] = _mm_packus_epi16(chroma_words<LUMA>(lb[2 * k], m), chroma_words<LUMA>(lb[2 * k + 1], m));
        }
        const __m128i avg0 = _mm_avg_epu8(ca[0], cb[0]), avg1 = _mm_avg_epu8(ca[1], cb[1]);
        const __m128i u0 = _mm_and_si128(avg0, m), u1 = _mm_and_si128(avg1, m);
        const __m128i v0 = _mm_srli_epi16(avg0, 8), v1 = _mm_srli_epi16(avg1, 8);
        if (!MIRROR) {
            store(y0 + x, _mm_packus_epi16(ya[0], ya[1]));
            store(y0 + x + 16, _mm_packus_epi16(ya[2], ya[3]));
            store(y1 + x, _mm_packus_epi16(yb[0], yb[1]));
            store(y1 + x + 16, _mm_packus_epi16(yb[2], yb[3]));
            store(u + x / 2, _mm_packus_epi16(u0, u1));
            store(v + x / 2, _mm_packus_epi16(v0, v1));
        } else {
            const int32_t o = width - x - 32, co = cw - x / 2 - 16;
            store(y0 + o, _mm_packus_epi16(reverse_words(ya[3]), reverse_words(ya[2])));
            store(y0 + o + 16, _mm_packus_epi16(reverse_words(ya[1]), reverse_words(ya[0])));
            store(y1 + o, _mm_packus_epi16(reverse_words(yb[3]), reverse_words(yb[2])));
            store(y1 + o + 16, _mm_packus_epi16(reverse_words(yb[1]), reverse_words(yb[0])));
            store(u + co, _mm_packus_epi16(reverse_words(u1), reverse_words(u0)));
            store(v + co, _mm_packus_epi16(reverse_words(v1), reverse_words(v0)));
        }
    }
    if (x + 16 <= width) { // a single block (an odd block count, e.g. 720 pixels)
        const uint8_t *a = s0 + 2 * x, *b = s1 + 2 * x;
        const __m128i a0 = load(a), a1 = load(a + 16), b0 = load(b), b1 = load(b + 16);
        const __m128i ya0 = luma_words<LUMA>(a0, m), ya1 = luma_words<LUMA>(a1, m);
        const __m128i yb0 = luma_words<LUMA>(b0, m), yb1 = luma_words<LUMA>(b1, m);
        const __m128i avg = _mm_avg_epu8(
            _mm_packus_epi16(chroma_words<LUMA>(a0, m), chroma_words<LUMA>(a1, m)),
            _mm_packus_epi16(chroma_words<LUMA>(b0, m), chroma_words<LUMA>(b1, m)));
        const __m128i uw = _mm_and_si128(avg, m), vw = _mm_srli_epi16(avg, 8);
        if (!MIRROR) {
            store(y0 + x, _mm_packus_epi16(ya0, ya1));
            store(y1 + x, _mm_packus_epi16(yb0, yb1));
            store8(u + x / 2, _mm_packus_epi16(uw, zero));
            store8(v + x / 2, _mm_packus_epi16(vw, zero));
        } else {
            const int32_t o = width - x - 16, co = cw - x / 2 - 8;
            store(y0 + o, _mm_packus_epi16(reverse_words(ya1), reverse_words(ya0)));
            store(y1 + o, _mm_packus_epi16(reverse_words(yb1), reverse_words(yb0)));
            store8(u + co, _mm_packus_epi16(reverse_words(uw), zero));
            store8(v + co, _mm_packus_epi16(reverse_words(vw), zero));
        }
        x += 16;
    }
    if (x < width) { // fewer than 16 pixels: the reference finishes the row
        const int32_t n = width - x, o = MIRROR ? width - x - n : x;
        ppl_ref::packed_pair_to_i420(s0 + 2 * x, s1 + 2 * x, y0 + o, y1 + o, u + o / 2, v + o / 2, n, LUMA,
                                     MIRROR);
    }
}

// ---- 12-bit line pair to I420 ----------------------------------------------------------------

// Luma (16 bytes of two groups) and chroma (8 bytes, low half) of two
// 12-byte groups g0 and g1 held in bytes 0..11 of their registers.
inline void packed12_two_groups(__m128i g0, __m128i g1, __m128i m, __m128i &y, __m128i &c)
{
    const __m128i g01 = _mm_unpacklo_epi64(g0, g1);
    const __m128i even = _mm_packus_epi16(_mm_and_si128(g01, m), _mm_setzero_si128());
    const __m128i tail = _mm_unpackhi_epi32(g0, g1); // bytes 8..11 of each group
    y = _mm_unpacklo_epi32(even, tail);
    c = _mm_packus_epi16(_mm_srli_epi16(g01, 8), _mm_setzero_si128());
}

template <bool MIRROR>
void packed12_line(const uint8_t *s, uint8_t *y, uint8_t *c, int32_t width)
{
    const __m128i m = konst(PPL_K_LOW_BYTES);
    const int32_t cw = width / 2;
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const uint8_t *p = s + x / 2 * 3;
        const __m128i a = load(p), b = load(p + 16), d = load(p + 32);
        const __m128i g0 = a;
        const __m128i g1 = _mm_or_si128(_mm_srli_si128(a, 12), _mm_slli_si128(b, 4));
        const __m128i g2 = _mm_or_si128(_mm_srli_si128(b, 8), _mm_slli_si128(d, 8));
        const __m128i g3 = _mm_srli_si128(d, 4);
        const __m128i g01 = _mm_unpacklo_epi64(g0, g1), g23 = _mm_unpacklo_epi64(g2, g3);
        const __m128i even = _mm_packus_epi16(_mm_and_si128(g01, m), _mm_and_si128(g23, m));
        const __m128i tail = _mm_unpacklo_epi64(_mm_unpackhi_epi32(g0, g1), _mm_unpackhi_epi32(g2, g3));
        const __m128i ylo = _mm_unpacklo_epi32(even, tail), yhi = _mm_unpackhi_epi32(even, tail);
        const __m128i chroma = _mm_packus_epi16(_mm_srli_epi16(g01, 8), _mm_srli_epi16(g23, 8));
        if (!MIRROR) {
            store(y + x, ylo);
            store(y + x + 16, yhi);
            store(c + x / 2, chroma);
        } else {
            store(y + width - x - 32, reverse_bytes(yhi));
            store(y + width - x - 16, reverse_bytes(ylo));
            store(c + cw - x / 2 - 16, reverse_bytes(chroma));
        }
    }
    if (x + 16 <= width) { // two groups left: 24 bytes
        const uint8_t *p = s + x / 2 * 3;
        const __m128i a = load(p), b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 16));
        __m128i yy, cc;
        packed12_two_groups(a, _mm_or_si128(_mm_srli_si128(a, 12), _mm_slli_si128(b, 4)), m, yy, cc);
        if (!MIRROR) {
            store(y + x, yy);
            store8(c + x / 2, cc);
        } else {
            store(y + width - x - 16, reverse_bytes(yy));
            store8(c + cw - x / 2 - 8, _mm_srli_si128(reverse_bytes(cc), 8));
        }
        x += 16;
    }
    if (x < width) { // one group left
        const int32_t n = width - x, o = MIRROR ? width - x - n : x;
        ppl_ref::packed12_line(s + x / 2 * 3, y + o, c + o / 2, n, MIRROR);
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

// B, G, R of eight pixels (16-bit elements, before saturation to bytes).
struct bgr_words {
    __m128i b, g, r;
};

// The constants of the YCbCr-to-RGB arithmetic, loaded once a row.
struct rgb_constants {
    __m128i low_bytes, luma_black, luma_coef, chroma_offset, cb_b_cr_r, cb_g_cr_g;
    rgb_constants()
        : low_bytes(konst(PPL_K_LOW_BYTES)), luma_black(konst(PPL_K_LUMA_BLACK)), luma_coef(konst(PPL_K_LUMA_COEF)),
          chroma_offset(konst(PPL_K_CHROMA_OFFSET)), cb_b_cr_r(konst(PPL_K_CB_B_CR_R)),
          cb_g_cr_g(konst(PPL_K_CB_G_CR_G))
    {
    }
};

template <int LUMA>
inline bgr_words studio_to_bgr8(__m128i packed, const rgb_constants &k)
{
    const __m128i y =
        _mm_mullo_epi16(_mm_subs_epu16(luma_words<LUMA>(packed, k.low_bytes), k.luma_black), k.luma_coef);
    const __m128i c = _mm_sub_epi16(chroma_words<LUMA>(packed, k.low_bytes), k.chroma_offset); // U V U V ...
    const __m128i br = _mm_mullo_epi16(c, k.cb_b_cr_r); // 129 u, 102 v per pair
    __m128i g = _mm_mullo_epi16(c, k.cb_g_cr_g);        // -25 u, -52 v per pair
    g = _mm_add_epi16(g, _mm_srli_epi32(g, 16));        // -25 u - 52 v in the pair's low element
    const __m128i bterm = _mm_shufflehi_epi16(_mm_shufflelo_epi16(br, _MM_SHUFFLE(2, 2, 0, 0)),
                                              _MM_SHUFFLE(2, 2, 0, 0));
    const __m128i rterm = _mm_shufflehi_epi16(_mm_shufflelo_epi16(br, _MM_SHUFFLE(3, 3, 1, 1)),
                                              _MM_SHUFFLE(3, 3, 1, 1));
    const __m128i gterm = _mm_shufflehi_epi16(_mm_shufflelo_epi16(g, _MM_SHUFFLE(2, 2, 0, 0)),
                                              _MM_SHUFFLE(2, 2, 0, 0));
    // Blue is the one sum that can leave the 16-bit range (bright luma with
    // strong blue): it saturates, which after the shift still gives 255.
    return {_mm_srai_epi16(_mm_adds_epi16(y, bterm), 6), _mm_srai_epi16(_mm_add_epi16(y, gterm), 6),
            _mm_srai_epi16(_mm_add_epi16(y, rterm), 6)};
}

// Four B, G, R, 0 pixels to 12 bytes in bytes 0..11 (the rest zero).
inline __m128i compact_bgr0(__m128i p)
{
    const __m128i first = _mm_set_epi32(0, -1, 0, -1);
    const __m128i second = _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000u), 0x0000FFFF,
                                         static_cast<int>(0xFF000000u));
    const __m128i lanes = _mm_or_si128(_mm_and_si128(p, first), _mm_and_si128(_mm_srli_epi64(p, 8), second));
    return _mm_or_si128(_mm_move_epi64(lanes), _mm_slli_si128(_mm_srli_si128(lanes, 8), 6));
}

template <int LUMA>
void packed_to_rgb24_row(const uint8_t *s, uint8_t *d, int32_t width)
{
    const rgb_constants k;
    const __m128i zero = _mm_setzero_si128();
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const bgr_words lo = studio_to_bgr8<LUMA>(load(s + 2 * x), k);
        const bgr_words hi = studio_to_bgr8<LUMA>(load(s + 2 * x + 16), k);
        const __m128i B = _mm_packus_epi16(lo.b, hi.b);
        const __m128i G = _mm_packus_epi16(lo.g, hi.g);
        const __m128i R = _mm_packus_epi16(lo.r, hi.r);
        const __m128i bg_lo = _mm_unpacklo_epi8(B, G), bg_hi = _mm_unpackhi_epi8(B, G);
        const __m128i r_lo = _mm_unpacklo_epi8(R, zero), r_hi = _mm_unpackhi_epi8(R, zero);
        const __m128i q0 = compact_bgr0(_mm_unpacklo_epi16(bg_lo, r_lo));
        const __m128i q1 = compact_bgr0(_mm_unpackhi_epi16(bg_lo, r_lo));
        const __m128i q2 = compact_bgr0(_mm_unpacklo_epi16(bg_hi, r_hi));
        const __m128i q3 = compact_bgr0(_mm_unpackhi_epi16(bg_hi, r_hi));
        uint8_t *o = d + 3 * x;
        store(o, _mm_or_si128(q0, _mm_slli_si128(q1, 12)));
        store(o + 16, _mm_or_si128(_mm_srli_si128(q1, 4), _mm_slli_si128(q2, 8)));
        store(o + 32, _mm_or_si128(_mm_srli_si128(q2, 8), _mm_slli_si128(q3, 4)));
    }
    if (x < width)
        ppl_ref::packed_to_rgb24_row(s + 2 * x, d + 3 * x, width - x, LUMA);
}

// ---- RGB24 line to RGB32 ---------------------------------------------------------------------

// Four packed B, G, R pixels in bytes 0..11 to four B, G, R, 0 pixels.
inline __m128i expand_bgr(__m128i c)
{
    const __m128i first = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i second = _mm_set_epi32(0x00FFFFFF, 0, 0x00FFFFFF, 0);
    const __m128i t = _mm_unpacklo_epi64(c, _mm_srli_si128(c, 6));
    return _mm_or_si128(_mm_and_si128(t, first), _mm_and_si128(_mm_slli_epi64(t, 8), second));
}

void rgb24_to_rgb32_row(const uint8_t *s, uint8_t *d, int32_t width)
{
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8_t *p = s + 3 * x;
        const __m128i a = load(p), b = load(p + 16), c = load(p + 32);
        uint8_t *o = d + 4 * x;
        store(o, expand_bgr(a));
        store(o + 16, expand_bgr(_mm_or_si128(_mm_srli_si128(a, 12), _mm_slli_si128(b, 4))));
        store(o + 32, expand_bgr(_mm_or_si128(_mm_srli_si128(b, 8), _mm_slli_si128(c, 8))));
        store(o + 48, expand_bgr(_mm_srli_si128(c, 4)));
    }
    if (x < width)
        ppl_ref::rgb24_to_rgb32_row(s + 3 * x, d + 4 * x, width - x);
}

struct Rows {
    static void packed_pair_to_i420(const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *u,
                                    uint8_t *v, int32_t width, int luma, bool mirror)
    {
        if (luma == 0)
            mirror ? ::packed_pair_to_i420<0, true>(s0, s1, y0, y1, u, v, width)
                   : ::packed_pair_to_i420<0, false>(s0, s1, y0, y1, u, v, width);
        else
            mirror ? ::packed_pair_to_i420<1, true>(s0, s1, y0, y1, u, v, width)
                   : ::packed_pair_to_i420<1, false>(s0, s1, y0, y1, u, v, width);
    }
    static void packed12_pair_to_i420(const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *u,
                                      uint8_t *v, int32_t width, bool mirror)
    {
        mirror ? packed12_pair<true>(s0, s1, y0, y1, u, v, width)
               : packed12_pair<false>(s0, s1, y0, y1, u, v, width);
    }
    static void packed_to_rgb24_row(const uint8_t *s, uint8_t *d, int32_t width, int luma)
    {
        luma == 0 ? ::packed_to_rgb24_row<0>(s, d, width) : ::packed_to_rgb24_row<1>(s, d, width);
    }
    static void rgb24_to_rgb32_row(const uint8_t *s, uint8_t *d, int32_t width)
    {
        ::rgb24_to_rgb32_row(s, d, width);
    }
};

} // namespace

PPL_DEFINE_PROGRESSIVE_FRONT_ENDS(sse2, Rows, init_simd_constants_sse2)

#endif
