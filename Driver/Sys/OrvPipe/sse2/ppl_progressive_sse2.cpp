// The 16-byte kernel set of the progressive conversions: 16-pixel blocks in
// full SSE2 registers (two blocks a step for I420). Loads and stores do not
// assume alignment: the dispatcher chooses this set for 16-byte aligned
// frames, but chroma rows and 12-bit lines of some widths start 8 bytes off.
#include "ppl_frame_walk.h"
#include "ref/ppl_ref_rows.h"
#include "sse2/ppl_rows_sse2.h"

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
        __m128i ya[4], yb[4], avg[4];
        for (int k = 0; k < 4; ++k) {
            const __m128i la = load(a + 16 * k), lb = load(b + 16 * k);
            ya[k] = luma_words<LUMA>(la, m);
            yb[k] = luma_words<LUMA>(lb, m);
            avg[k] = _mm_avg_epu8(la, lb); // the luma bytes of the mean are not used
        }
        // U V U V ... of 16 pairs, each the rounded-up mean of the two lines.
        const __m128i avg0 = _mm_packus_epi16(chroma_words<LUMA>(avg[0], m), chroma_words<LUMA>(avg[1], m));
        const __m128i avg1 = _mm_packus_epi16(chroma_words<LUMA>(avg[2], m), chroma_words<LUMA>(avg[3], m));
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
        const __m128i avg = _mm_packus_epi16(chroma_words<LUMA>(_mm_avg_epu8(a0, b0), m),
                                             chroma_words<LUMA>(_mm_avg_epu8(a1, b1), m));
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

// The constants of the YCbCr-to-RGB arithmetic, loaded once a row.
struct rgb_constants {
    __m128i luma_black, luma_coef, chroma_offset, cb_b, cr_r, cb_g, cr_g, low_words, low_dwords;
    rgb_constants()
        : luma_black(konst(PPL_K_LUMA_BLACK)), luma_coef(konst(PPL_K_LUMA_COEF)),
          chroma_offset(konst(PPL_K_CHROMA_OFFSET)), cb_b(konst(PPL_K_CB_B)), cr_r(konst(PPL_K_CR_R)),
          cb_g(konst(PPL_K_CB_G)), cr_g(konst(PPL_K_CR_G)), low_words(konst(PPL_K_LOW_WORD_DWORD)),
          low_dwords(_mm_set_epi32(0, -1, 0, -1))
    {
    }
};

// 16 pixels (8 pairs). A byte transpose gives, per pair, its first and
// second luma and its U and V in four vectors indexed by pair, so chroma
// products serve both pixels of a pair without spreading. The channels of
// the first (e) and second (o) pixel of every pair are then packed with
// saturation and merged into the output in three stages with uniform shifts:
// 16-bit elements (B G | R B | G R of each pair), 32-bit and 64-bit elements,
// each stage taking every third element of the stream from one of three
// vectors.
template <int LUMA>
inline void rgb24_block(const uint8_t *s, uint8_t *d, const rgb_constants &k)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i p0 = load(s), p1 = load(s + 16);
    const __m128i q0 = _mm_unpacklo_epi8(p0, p1), q1 = _mm_unpackhi_epi8(p0, p1);
    const __m128i r0 = _mm_unpacklo_epi8(q0, q1), r1 = _mm_unpackhi_epi8(q0, q1);
    // YUYV: [Y0 x8 | U x8] and [Y1 x8 | V x8]; UYVY: [U x8 | Y0 x8] and [V x8 | Y1 x8].
    const __m128i s0 = _mm_unpacklo_epi8(r0, r1), s1 = _mm_unpackhi_epi8(r0, r1);
    const __m128i ye = LUMA == 0 ? _mm_unpacklo_epi8(s0, zero) : _mm_unpackhi_epi8(s0, zero);
    const __m128i yo = LUMA == 0 ? _mm_unpacklo_epi8(s1, zero) : _mm_unpackhi_epi8(s1, zero);
    const __m128i u =
        _mm_sub_epi16(LUMA == 0 ? _mm_unpackhi_epi8(s0, zero) : _mm_unpacklo_epi8(s0, zero), k.chroma_offset);
    const __m128i v =
        _mm_sub_epi16(LUMA == 0 ? _mm_unpackhi_epi8(s1, zero) : _mm_unpacklo_epi8(s1, zero), k.chroma_offset);

    const __m128i le = _mm_mullo_epi16(_mm_subs_epu16(ye, k.luma_black), k.luma_coef);
    const __m128i lo = _mm_mullo_epi16(_mm_subs_epu16(yo, k.luma_black), k.luma_coef);
    const __m128i bt = _mm_mullo_epi16(u, k.cb_b);
    const __m128i rt = _mm_mullo_epi16(v, k.cr_r);
    const __m128i gt = _mm_add_epi16(_mm_mullo_epi16(u, k.cb_g), _mm_mullo_epi16(v, k.cr_g));
    // Blue is the one sum that can leave the 16-bit range (bright luma with
    // strong blue): it saturates, which after the shift still gives 255.
    const __m128i Be = _mm_srai_epi16(_mm_adds_epi16(le, bt), 6), Bo = _mm_srai_epi16(_mm_adds_epi16(lo, bt), 6);
    const __m128i Ge = _mm_srai_epi16(_mm_add_epi16(le, gt), 6), Go = _mm_srai_epi16(_mm_add_epi16(lo, gt), 6);
    const __m128i Re = _mm_srai_epi16(_mm_add_epi16(le, rt), 6), Ro = _mm_srai_epi16(_mm_add_epi16(lo, rt), 6);

    const __m128i be_re = _mm_packus_epi16(Be, Re), ge_bo = _mm_packus_epi16(Ge, Bo);
    const __m128i go_ro = _mm_packus_epi16(Go, Ro);
    const __m128i a = _mm_unpacklo_epi8(be_re, ge_bo);                       // B G of the first pixel
    const __m128i c = _mm_unpackhi_epi8(be_re, ge_bo);                       // R of the first, B of the second
    const __m128i e = _mm_unpacklo_epi8(go_ro, _mm_srli_si128(go_ro, 8));    // G R of the second
    const __m128i f = _mm_or_si128(_mm_and_si128(a, k.low_words), _mm_slli_epi32(c, 16));
    const __m128i h = _mm_or_si128(_mm_and_si128(e, k.low_words), _mm_andnot_si128(k.low_words, a));
    const __m128i g = _mm_or_si128(_mm_srli_epi32(c, 16), _mm_andnot_si128(k.low_words, e));
    const __m128i S = _mm_or_si128(_mm_and_si128(f, k.low_dwords), _mm_slli_epi64(h, 32));
    const __m128i T = _mm_or_si128(_mm_and_si128(g, k.low_dwords), _mm_andnot_si128(k.low_dwords, f));
    const __m128i U = _mm_or_si128(_mm_srli_epi64(h, 32), _mm_andnot_si128(k.low_dwords, g));
    store(d, _mm_unpacklo_epi64(S, T));
    store(d + 16, _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(U), _mm_castsi128_pd(S), 2)));
    store(d + 32, _mm_unpackhi_epi64(T, U));
}

template <int LUMA>
void packed_to_rgb24_row(const uint8_t *s, uint8_t *d, int32_t width)
{
    const rgb_constants k;
    int32_t x = 0;
    for (; x + 16 <= width; x += 16)
        rgb24_block<LUMA>(s + 2 * x, d + 3 * x, k);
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

void rgb24_row_to_rgb32(const uint8_t *s, uint8_t *d, int32_t width)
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

} // namespace

namespace ppl_sse2 {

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

} // namespace ppl_sse2

PPL_DEFINE_PROGRESSIVE_FRONT_ENDS(sse2, ppl_sse2::Rows, init_simd_constants_sse2)

#endif
