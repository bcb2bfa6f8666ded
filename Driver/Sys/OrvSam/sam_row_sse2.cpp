// SSE2 rows: the same bytes as the reference rows, 16 pixels a step; what is
// left of a row after the last whole step goes to the reference row.
//
// The RGB rows compute the term tables' values instead of loading them (see
// "colour terms" below); the rows test checks them against the reference for
// every (Y, Cb, Cr).
#include "sam_rows.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

namespace {

inline __m128i load(const UCHAR *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void store(UCHAR *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

inline void store8(UCHAR *p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}

// The high 8 bytes at any address (movhps; no typed store of a double).
inline void store8_high(UCHAR *p, __m128i v)
{
    _mm_storeh_pi(reinterpret_cast<__m64 *>(p), _mm_castsi128_ps(v));
}

inline __m128i low_bytes()
{
    return _mm_set1_epi16(0x00FF);
}

inline __m128i swap_bytes(__m128i x)
{
    return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

// Luma and chroma lanes of a packed register: UYVY carries chroma in the low
// byte of every 16-bit word, YUY2 luma.
template <bool Yuy2>
inline __m128i luma_lanes(__m128i x)
{
    return Yuy2 ? _mm_and_si128(x, low_bytes()) : _mm_srli_epi16(x, 8);
}

template <bool Yuy2>
inline __m128i chroma_lanes(__m128i x)
{
    return Yuy2 ? _mm_srli_epi16(x, 8) : _mm_and_si128(x, low_bytes());
}

// ---- colour --------------------------------------------------------------------
//
// A component is min(255, 4 * max(0, S - 64)), S the sum of the pixel's luma
// term and its macro-pixel's chroma terms. The terms are computed, not looked
// up: a sample v enters as v << 8 in an unsigned 16-bit lane, and with
// h = mulhi_epu16(v << 8, m) every entry of the tables is (h + c) >> 8 (slope
// up) or (c - h) >> 8 (slope down) for all 256 values, except for the clamps
// and the four entries stored one step nearer zero:
// - TY stops at 127 from Y = 231 on: the luma is clamped at 231 first;
// - TB(0) is -64 where the slope gives -65: the blue sum is then negative
//   either way, and the component 0;
// - TR(1) = TR(2) and TR(74) = TR(75), and TGr agrees on both pairs: Cr 1 and
//   74 are raised by one before both Cr terms;
// - TB(81) and TGr(206) get one added afterwards.
// The luma term is biased by -1 and every chroma term set by +65, so that each
// S + 64 is a byte from 0 to 255 and the component is a saturating
// subtraction of 128 and two saturating doublings of that byte, 16 at a time,
// wherever the byte stands. Terms are kept either in the low byte of a lane
// or in its high byte, so that two sums share one 16-bit lane and the lanes
// come out in the byte order of the pixels.

constexpr short kLumaM = 19067, kLumaC = 15066;
constexpr short kBlueM = static_cast<short>(33062), kBlueC = 237;
constexpr short kGreenCbM = 6404, kGreenCbC = 11777;
constexpr short kGreenCrM = 13314, kGreenCrC = 14976;
constexpr short kRedM = 26150, kRedC = 3693;

inline __m128i k16(int value)
{
    return _mm_set1_epi16(static_cast<short>(value));
}

inline __m128i high_bytes()
{
    return k16(0xFF00);
}

// The chroma bytes U V U V ... of 16 pixels (one 16-bit lane per macro-pixel)
// and their luma bytes in pixel order.
template <bool Yuy2>
inline __m128i chroma_bytes(__m128i x0, __m128i x1)
{
    return _mm_packus_epi16(chroma_lanes<Yuy2>(x0), chroma_lanes<Yuy2>(x1));
}

template <bool Yuy2>
inline __m128i luma_bytes(__m128i x0, __m128i x1)
{
    return _mm_packus_epi16(luma_lanes<Yuy2>(x0), luma_lanes<Yuy2>(x1));
}

// Chroma terms of eight macro-pixels, one lane each: bg holds the blue term in
// the low byte and the green term in the high byte; r holds the red term in
// its high byte above a fraction.
struct ChromaTerms {
    __m128i bg, r;
};

inline ChromaTerms chroma_terms(__m128i uv)
{
    const __m128i u8 = _mm_slli_epi16(uv, 8);
    __m128i v8 = _mm_and_si128(uv, high_bytes());
    // Cr 1 -> 2, 74 -> 75 (the compare's low byte 1 never meets the zero one).
    v8 = _mm_sub_epi8(v8, _mm_cmpeq_epi8(v8, k16(0x0101)));
    v8 = _mm_sub_epi8(v8, _mm_cmpeq_epi8(v8, k16(0x4A01)));
    const __m128i b = _mm_srli_epi16(_mm_add_epi16(_mm_mulhi_epu16(u8, k16(kBlueM)), k16(kBlueC)), 8);
    const __m128i gb = _mm_sub_epi16(k16(kGreenCbC), _mm_mulhi_epu16(u8, k16(kGreenCbM)));
    const __m128i gr = _mm_sub_epi16(k16(kGreenCrC), _mm_mulhi_epu16(v8, k16(kGreenCrM)));
    const __m128i g = _mm_add_epi16(_mm_and_si128(gb, high_bytes()), _mm_and_si128(gr, high_bytes()));
    // TB(81) and TGr(206): one more where Cb is 81 (low byte) or Cr 206 (high).
    const __m128i bg = _mm_sub_epi8(_mm_or_si128(b, g), _mm_cmpeq_epi8(uv, k16(206 << 8 | 81)));
    return {bg, _mm_add_epi16(_mm_mulhi_epu16(v8, k16(kRedM)), k16(kRedC))};
}

// The luma term above a fraction, for lumas in the high bytes of y8 (low
// bytes zero) clamped at 231.
inline __m128i luma_term(__m128i y8)
{
    return _mm_add_epi16(_mm_mulhi_epu16(y8, k16(kLumaM)), k16(kLumaC));
}

// A byte value in the low byte of every lane, copied into the high byte.
inline __m128i in_both_bytes(__m128i low)
{
    return _mm_mullo_epi16(low, k16(0x0101));
}

// Sums S + 64 in every byte to components.
inline __m128i finish(__m128i s)
{
    s = _mm_subs_epu8(s, _mm_set1_epi8(static_cast<char>(0x80)));
    s = _mm_adds_epu8(s, s);
    return _mm_adds_epu8(s, s);
}

// Eight pixels, one lane each, from one packed register: (B | G << 8) and R.
struct PixelWords {
    __m128i bg, r;
};

template <bool Yuy2>
inline __m128i clamped_luma8(__m128i x)
{
    return Yuy2 ? _mm_min_epu8(_mm_slli_epi16(x, 8), k16(0xE700)) : _mm_min_epu8(x, k16(0xE700));
}

// Eight pixels of one packed register, with their chroma spread to one lane
// per pixel.
template <bool Yuy2>
inline PixelWords pixel_words8(__m128i x, __m128i bg_px, __m128i r_px)
{
    // The term in both bytes; in the red lane the high byte (at most 126)
    // finishes to 0.
    const __m128i both = in_both_bytes(_mm_srli_epi16(luma_term(clamped_luma8<Yuy2>(x)), 8));
    return {finish(_mm_add_epi16(both, bg_px)), finish(_mm_add_epi16(both, r_px))};
}

// Sixteen pixels as two sets of PixelWords, pixels 0-7 and 8-15.
template <bool Yuy2>
inline void pixel_words(const UCHAR *src, PixelWords &p0, PixelWords &p1)
{
    const __m128i x0 = load(src), x1 = load(src + 16);
    const ChromaTerms c = chroma_terms(chroma_bytes<Yuy2>(x0, x1));
    const __m128i r = _mm_srli_epi16(c.r, 8);
    p0 = pixel_words8<Yuy2>(x0, _mm_unpacklo_epi16(c.bg, c.bg), _mm_unpacklo_epi16(r, r));
    p1 = pixel_words8<Yuy2>(x1, _mm_unpackhi_epi16(c.bg, c.bg), _mm_unpackhi_epi16(r, r));
}

// Sixteen pixels as three registers of 16-bit words, one lane per
// macro-pixel: (B0 | G0 << 8), (R0 | B1 << 8), (G1 | R1 << 8), which is
// the macro-pixel's six RGB24 bytes.
template <bool Yuy2>
inline void rgb24_words(const UCHAR *src, __m128i w[3])
{
    const __m128i x0 = load(src), x1 = load(src + 16);
    const ChromaTerms c = chroma_terms(chroma_bytes<Yuy2>(x0, x1));
    const __m128i yy = _mm_min_epu8(luma_bytes<Yuy2>(x0, x1), _mm_set1_epi8(static_cast<char>(231)));
    const __m128i t0 = luma_term(_mm_slli_epi16(yy, 8));
    const __m128i t1 = luma_term(_mm_and_si128(yy, high_bytes()));
    const __m128i y0_low = _mm_srli_epi16(t0, 8);
    const __m128i y1_high = _mm_and_si128(t1, high_bytes());
    const __m128i y0_both = in_both_bytes(y0_low);
    const __m128i y1_both = in_both_bytes(_mm_srli_epi16(t1, 8));
    const __m128i rb = _mm_or_si128(_mm_srli_epi16(c.r, 8), _mm_slli_epi16(c.bg, 8));
    const __m128i gr = _mm_or_si128(_mm_srli_epi16(c.bg, 8), _mm_and_si128(c.r, high_bytes()));
    w[0] = finish(_mm_add_epi16(y0_both, c.bg));
    w[1] = finish(_mm_add_epi16(_mm_or_si128(y0_low, y1_high), rb));
    w[2] = finish(_mm_add_epi16(y1_both, gr));
}

// ---- pixel packing -----------------------------------------------------------

inline __m128i as_int(__m128 v)
{
    return _mm_castps_si128(v);
}

inline __m128 as_float(__m128i v)
{
    return _mm_castsi128_ps(v);
}

// Words a0 b0 c0 a1 b1 c1 ... a7 b7 c7: 48 bytes.
inline void store_interleaved3(UCHAR *dst, __m128i a, __m128i b, __m128i c)
{
    const __m128i low = _mm_set1_epi32(0xFFFF);
    // Dwords (a0 b0)(a2 b2)..., (c0 a1)(c2 a3)..., (b1 c1)(b3 c3)...
    const __m128i x = _mm_or_si128(_mm_and_si128(a, low), _mm_slli_epi32(b, 16));
    const __m128i y = _mm_or_si128(_mm_and_si128(c, low), _mm_andnot_si128(low, a));
    const __m128i z = _mm_or_si128(_mm_srli_epi32(b, 16), _mm_andnot_si128(low, c));
    // x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3
    store(dst, as_int(_mm_shuffle_ps(as_float(_mm_unpacklo_epi32(x, y)),
                                     as_float(_mm_unpacklo_epi32(z, x)), _MM_SHUFFLE(3, 0, 1, 0))));
    store(dst + 16, as_int(_mm_shuffle_ps(as_float(_mm_unpacklo_epi32(y, z)),
                                          as_float(_mm_unpackhi_epi32(x, y)), _MM_SHUFFLE(1, 0, 3, 2))));
    store(dst + 32, as_int(_mm_shuffle_ps(as_float(_mm_unpackhi_epi32(z, x)),
                                          as_float(_mm_unpackhi_epi32(y, z)), _MM_SHUFFLE(3, 2, 3, 0))));
}

// Words a0 b0 c0 a1 b1 c1 ... a7 b7 c7 as eight 8-byte stores of six bytes
// each: every store spills two bytes that the next one overwrites, and the
// last two past the 48, so this is for blocks that more pixels follow.
inline void store_interleaved3_spilling(UCHAR *dst, __m128i a, __m128i b, __m128i c)
{
    const __m128i ab[2] = {_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b)};
    const __m128i cc[2] = {_mm_unpacklo_epi16(c, c), _mm_unpackhi_epi16(c, c)};
    for (int k = 0; k < 2; ++k, dst += 24) {
        const __m128i q0 = _mm_unpacklo_epi32(ab[k], cc[k]), q1 = _mm_unpackhi_epi32(ab[k], cc[k]);
        store8(dst, q0);
        store8_high(dst + 6, q0);
        store8(dst + 12, q1);
        store8_high(dst + 18, q1);
    }
}

inline void store_rgb32(UCHAR *dst, const PixelWords &p)
{
    store(dst, _mm_unpacklo_epi16(p.bg, p.r));
    store(dst + 16, _mm_unpackhi_epi16(p.bg, p.r));
}

// Top five bits of blue in bits 0-4, of green in 5-9, of red in 10-14.
inline void store_rgb16(UCHAR *dst, const PixelWords &p)
{
    const __m128i b = _mm_and_si128(_mm_srli_epi16(p.bg, 3), k16(0x001F));
    const __m128i g = _mm_and_si128(_mm_srli_epi16(p.bg, 6), k16(0x03E0));
    const __m128i r = _mm_and_si128(_mm_slli_epi16(p.r, 7), k16(0x7C00));
    store(dst, _mm_or_si128(_mm_or_si128(b, g), r));
}

// Every pixel twice: per pixel the words (B | G << 8), (R | B << 8), (G | R << 8).
inline void store_rgb24_doubled(UCHAR *dst, const PixelWords &p, bool more_follow)
{
    const __m128i rb = _mm_or_si128(p.r, _mm_slli_epi16(p.bg, 8));
    const __m128i gr = _mm_or_si128(_mm_srli_epi16(p.bg, 8), _mm_slli_epi16(p.r, 8));
    if (more_follow)
        store_interleaved3_spilling(dst, p.bg, rb, gr);
    else
        store_interleaved3(dst, p.bg, rb, gr);
}

// ---- RGB rows (four groups = 16 pixels a step) ---------------------------------

enum class Rgb { Bits16, Bits24, Bits32, Bits24Doubled };

template <bool Yuy2, Rgb Out>
void packed_to_rgb(const UCHAR *src, UCHAR *dst, LONG groups, SAM_RGB_ROW tail)
{
    constexpr LONG out_bytes = Out == Rgb::Bits16   ? 32
                               : Out == Rgb::Bits24 ? 48
                               : Out == Rgb::Bits32 ? 64
                                                    : 96;
    LONG g = 0;
    for (; g + 4 <= groups; g += 4, src += 32, dst += out_bytes) {
        if constexpr (Out == Rgb::Bits24) {
            __m128i w[3];
            rgb24_words<Yuy2>(src, w);
            if (g + 4 < groups)
                store_interleaved3_spilling(dst, w[0], w[1], w[2]);
            else
                store_interleaved3(dst, w[0], w[1], w[2]);
        } else {
            PixelWords p0, p1;
            pixel_words<Yuy2>(src, p0, p1);
            if constexpr (Out == Rgb::Bits16) {
                store_rgb16(dst, p0);
                store_rgb16(dst + 16, p1);
            } else if constexpr (Out == Rgb::Bits32) {
                store_rgb32(dst, p0);
                store_rgb32(dst + 32, p1);
            } else {
                store_rgb24_doubled(dst, p0, true);
                store_rgb24_doubled(dst + 48, p1, g + 4 < groups);
            }
        }
    }
    if (g < groups)
        tail(src, dst, groups - g);
}

// ---- sampled pixels ---------------------------------------------------------------

inline __m128i load32(const UCHAR *p)
{
    int w;
    std::memcpy(&w, p, 4);
    return _mm_cvtsi32_si128(w);
}

// Eight sampled pixels, one lane each, from the macro-pixels of four samples
// each in m0 and m1 and the lanes' luma factors (SAM_SAMPLE_MAP's Lift):
// (B | G << 8) and R.
inline PixelWords sampled_words(__m128i m0, __m128i m1, __m128i lift)
{
    const ChromaTerms c = chroma_terms(chroma_bytes<false>(m0, m1));
    // The sampled luma of Y0 | Y1 << 8 in the high byte, clamped; the low
    // byte's minimum with 0 clears it.
    const __m128i y8 = _mm_min_epu8(_mm_mullo_epi16(luma_bytes<false>(m0, m1), lift), k16(0xE700));
    const __m128i both = in_both_bytes(_mm_srli_epi16(luma_term(y8), 8));
    return {finish(_mm_add_epi16(both, c.bg)), finish(_mm_add_epi16(both, _mm_srli_epi16(c.r, 8)))};
}

// Four samples' macro-pixels, one lane each: those of mp[0], mp[2], mp[4],
// mp[6].
inline __m128i gather4(const UCHAR *src, const ULONG *mp)
{
    auto at = [&](int i) { return load32(src + 4 * static_cast<size_t>(mp[i])); };
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(at(0), at(2)), _mm_unpacklo_epi32(at(4), at(6)));
}

// Four samples' macro-pixels when the second of each pair samples the
// macro-pixel after the first's: two 8-byte loads.
inline __m128 gather_pairs4(const UCHAR *src, const ULONG *mp)
{
    const UCHAR *first = src + 4 * static_cast<size_t>(mp[0]);
    const UCHAR *second = src + 4 * static_cast<size_t>(mp[2]);
    const __m128 low = as_float(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(first)));
    return _mm_loadh_pi(low, reinterpret_cast<const __m64 *>(second));
}

// Sixteen samples a step, the pixels of even and of odd index apart, so that
// every two neighbours give the three words of their six RGB24 bytes.
void uyvy_samples_to_rgb24(const UCHAR *src, const SAM_SAMPLE_MAP *map, UCHAR *dst)
{
    const LONG pixels = map->Pixels;
    LONG k = 0;
    for (; k + 16 <= pixels; k += 16, dst += 48) {
        const ULONG *mp = map->Mp + k;
        // Macro-pixels of the samples 0 2 4 6 | 8 10 12 14 and 1 3 5 7 | 9 11 13 15.
        __m128i even0, even1, odd0, odd1;
        if (map->Paired[k / 16]) {
            const __m128 p0 = gather_pairs4(src, mp), p1 = gather_pairs4(src, mp + 4);
            const __m128 p2 = gather_pairs4(src, mp + 8), p3 = gather_pairs4(src, mp + 12);
            even0 = as_int(_mm_shuffle_ps(p0, p1, _MM_SHUFFLE(2, 0, 2, 0)));
            odd0 = as_int(_mm_shuffle_ps(p0, p1, _MM_SHUFFLE(3, 1, 3, 1)));
            even1 = as_int(_mm_shuffle_ps(p2, p3, _MM_SHUFFLE(2, 0, 2, 0)));
            odd1 = as_int(_mm_shuffle_ps(p2, p3, _MM_SHUFFLE(3, 1, 3, 1)));
        } else {
            even0 = gather4(src, mp);
            even1 = gather4(src, mp + 8);
            odd0 = gather4(src, mp + 1);
            odd1 = gather4(src, mp + 9);
        }
        const UCHAR *lift = reinterpret_cast<const UCHAR *>(map->Lift + k);
        const PixelWords e = sampled_words(even0, even1, load(lift));
        const PixelWords n = sampled_words(odd0, odd1, load(lift + 16));
        const __m128i w1 = _mm_or_si128(e.r, _mm_slli_epi16(n.bg, 8));
        const __m128i w2 = _mm_or_si128(_mm_srli_epi16(n.bg, 8), _mm_slli_epi16(n.r, 8));
        if (k + 16 < pixels)
            store_interleaved3_spilling(dst, e.bg, w1, w2);
        else
            store_interleaved3(dst, e.bg, w1, w2);
    }
    if (k < pixels)
        SamUyvySamplesToRgb24Tail_C(src, map, k, dst);
}

// ---- doubling ------------------------------------------------------------------

// Four source macro-pixels a step: luma sequence and chroma sequence of the
// eight destination macro-pixels, combined in the destination order.
template <bool InYuy2, bool OutYuy2>
void double_row(const UCHAR *src, UCHAR *dst, LONG mps, SAM_X2_ROW tail)
{
    LONG i = 0;
    for (; i + 4 <= mps; i += 4, src += 16, dst += 32) {
        const __m128i x = load(src);
        const __m128i y = luma_lanes<InYuy2>(x), c = chroma_lanes<InYuy2>(x);
        const __m128i ylo = _mm_unpacklo_epi16(y, y), yhi = _mm_unpackhi_epi16(y, y);
        const __m128i clo = _mm_unpacklo_epi32(c, c), chi = _mm_unpackhi_epi32(c, c);
        if (OutYuy2) {
            store(dst, _mm_or_si128(ylo, _mm_slli_epi16(clo, 8)));
            store(dst + 16, _mm_or_si128(yhi, _mm_slli_epi16(chi, 8)));
        } else {
            store(dst, _mm_or_si128(clo, _mm_slli_epi16(ylo, 8)));
            store(dst + 16, _mm_or_si128(chi, _mm_slli_epi16(yhi, 8)));
        }
    }
    if (i < mps)
        tail(src, dst, mps - i);
}

inline __m128i order_y0_a_b_y1(__m128i t)
{
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(t, _MM_SHUFFLE(2, 3, 1, 0)),
                               _MM_SHUFFLE(2, 3, 1, 0));
}

// ---- I420 and friends ------------------------------------------------------------

// Truncated mean of the chroma lanes of two lines, as bytes U V U V ...
template <bool Yuy2>
inline __m128i chroma_mean(__m128i a0, __m128i a1, __m128i b0, __m128i b1)
{
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(chroma_lanes<Yuy2>(a0), chroma_lanes<Yuy2>(b0)), 1);
    const __m128i hi = _mm_srli_epi16(_mm_add_epi16(chroma_lanes<Yuy2>(a1), chroma_lanes<Yuy2>(b1)), 1);
    return _mm_packus_epi16(lo, hi);
}

// U V U V ... bytes into U bytes and V bytes (low 8 bytes of each result).
inline void split_uv(__m128i uv, __m128i &u, __m128i &v)
{
    const __m128i zero = _mm_setzero_si128();
    u = _mm_packus_epi16(_mm_and_si128(uv, low_bytes()), zero);
    v = _mm_packus_epi16(_mm_srli_epi16(uv, 8), zero);
}

// Eight U bytes then eight V bytes from U V U V ... bytes.
inline __m128i planar_uv(__m128i uv)
{
    return _mm_packus_epi16(_mm_and_si128(uv, low_bytes()), _mm_srli_epi16(uv, 8));
}

// The two halves of planar_uv stored at u and v.
inline void store_split_uv(UCHAR *u, UCHAR *v, __m128i uv)
{
    const __m128i planar = planar_uv(uv);
    store8(u, planar);
    store8_high(v, planar);
}

// The rows below index every pointer from one count of chroma samples, i.
template <bool Yuy2>
void i420_row(const UCHAR *s1, const UCHAR *s2, UCHAR *y1, UCHAR *y2, UCHAR *u, UCHAR *v,
              LONG mps, SAM_I420_ROW tail)
{
    ptrdiff_t i = 0;
    for (; i + 8 <= mps; i += 8) {
        const __m128i a0 = load(s1 + 4 * i), a1 = load(s1 + 4 * i + 16);
        const __m128i b0 = load(s2 + 4 * i), b1 = load(s2 + 4 * i + 16);
        store(y1 + 2 * i, luma_bytes<Yuy2>(a0, a1));
        store(y2 + 2 * i, luma_bytes<Yuy2>(b0, b1));
        store_split_uv(u + i, v + i, chroma_mean<Yuy2>(a0, a1, b0, b1));
    }
    if (i < mps)
        tail(s1 + 4 * i, s2 + 4 * i, y1 + 2 * i, y2 + 2 * i, u + i, v + i, static_cast<LONG>(mps - i));
}

template <bool Yuy2>
void yv16_row(const UCHAR *src, UCHAR *y, UCHAR *u, UCHAR *v, LONG mps, SAM_YV16_ROW tail)
{
    ptrdiff_t i = 0;
    for (; i + 8 <= mps; i += 8) {
        const __m128i a0 = load(src + 4 * i), a1 = load(src + 4 * i + 16);
        store(y + 2 * i, luma_bytes<Yuy2>(a0, a1));
        store_split_uv(u + i, v + i, _mm_packus_epi16(chroma_lanes<Yuy2>(a0), chroma_lanes<Yuy2>(a1)));
    }
    if (i < mps)
        tail(src + 4 * i, y + 2 * i, u + i, v + i, static_cast<LONG>(mps - i));
}

// Chroma lanes of four macro-pixels: (U, V) of each pair of neighbours averaged,
// in the low two 16-bit lanes of each 64-bit half.
template <bool Yuy2>
inline __m128i pair_mean(__m128i x)
{
    const __m128i c = chroma_lanes<Yuy2>(x);
    const __m128i m = _mm_srli_epi16(_mm_add_epi16(c, _mm_srli_epi64(c, 32)), 1);
    return _mm_shuffle_epi32(m, _MM_SHUFFLE(3, 1, 2, 0));
}

template <bool Yuy2>
void i411_row(const UCHAR *src, UCHAR *y, UCHAR *u, UCHAR *v, LONG groups, SAM_I411_ROW tail)
{
    LONG g = 0;
    for (; g + 4 <= groups; g += 4, src += 32, y += 16, u += 4, v += 4) {
        const __m128i a0 = load(src), a1 = load(src + 16);
        store(y, luma_bytes<Yuy2>(a0, a1));
        const __m128i uv = _mm_unpacklo_epi64(pair_mean<Yuy2>(a0), pair_mean<Yuy2>(a1));
        __m128i uu, vv;
        split_uv(_mm_packus_epi16(uv, uv), uu, vv);
        const int ub = _mm_cvtsi128_si32(uu), vb = _mm_cvtsi128_si32(vv);
        __builtin_memcpy(u, &ub, 4);
        __builtin_memcpy(v, &vb, 4);
    }
    if (g < groups)
        tail(src, y, u, v, groups - g);
}

// ---- 720 filter ------------------------------------------------------------------

// The eight outputs of one group of nine macro-pixels, as two registers.
inline void filter_group(const UCHAR *src, __m128i &out0, __m128i &out1)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i m0 = load(src), m4 = load(src + 16);     // M0..M3, M4..M7
    const __m128i n1 = load(src + 4), n5 = load(src + 20); // M1..M4, M5..M8
    const __m128i a0 = _mm_set_epi16(6, 6, 6, 6, 7, 7, 7, 7);
    const __m128i a1 = _mm_set_epi16(4, 4, 4, 4, 5, 5, 5, 5);
    const __m128i a2 = _mm_set_epi16(2, 2, 2, 2, 3, 3, 3, 3);
    const __m128i a3 = _mm_set_epi16(0, 0, 0, 0, 1, 1, 1, 1);
    const __m128i eight = _mm_set1_epi16(8);
    auto blend = [&](__m128i m, __m128i n, __m128i a) {
        const __m128i s = _mm_add_epi16(_mm_mullo_epi16(m, a),
                                        _mm_mullo_epi16(n, _mm_sub_epi16(eight, a)));
        return _mm_srli_epi16(s, 3);
    };
    const __m128i o0 = blend(_mm_unpacklo_epi8(m0, zero), _mm_unpacklo_epi8(n1, zero), a0);
    const __m128i o1 = blend(_mm_unpackhi_epi8(m0, zero), _mm_unpackhi_epi8(n1, zero), a1);
    const __m128i o2 = blend(_mm_unpacklo_epi8(m4, zero), _mm_unpacklo_epi8(n5, zero), a2);
    const __m128i o3 = blend(_mm_unpackhi_epi8(m4, zero), _mm_unpackhi_epi8(n5, zero), a3);
    out0 = _mm_packus_epi16(o0, o1);
    out1 = _mm_packus_epi16(o2, o3);
}

template <bool Half, bool Swap>
void filter_row(const UCHAR *src, UCHAR *dst)
{
    for (LONG g = 0; g < SAM_FILTER_GROUPS; ++g, src += 36) {
        __m128i r0, r1;
        filter_group(src, r0, r1);
        if (Half) {
            __m128i odd = _mm_unpacklo_epi64(_mm_shuffle_epi32(r0, _MM_SHUFFLE(3, 1, 3, 1)),
                                             _mm_shuffle_epi32(r1, _MM_SHUFFLE(3, 1, 3, 1)));
            store(dst, Swap ? swap_bytes(odd) : odd);
            dst += 16;
        } else {
            store(dst, Swap ? swap_bytes(r0) : r0);
            store(dst + 16, Swap ? swap_bytes(r1) : r1);
            dst += 32;
        }
    }
}

// ---- the exported rows -------------------------------------------------------------

void swap_row(const UCHAR *src, UCHAR *dst, LONG words)
{
    LONG i = 0;
    for (; i + 8 <= words; i += 8, src += 16, dst += 16)
        store(dst, swap_bytes(load(src)));
    if (i < words)
        SamSwapRow_C(src, dst, words - i);
}

void uyvy_copy_x2(const UCHAR *s, UCHAR *d, LONG n)
{
    double_row<false, false>(s, d, n, SamUyvyCopyX2Row_C);
}

void uyvy_swap_x2(const UCHAR *s, UCHAR *d, LONG n)
{
    double_row<false, true>(s, d, n, SamUyvySwapX2Row_C);
}

void yuy2_copy_x2(const UCHAR *s, UCHAR *d, LONG n)
{
    double_row<true, true>(s, d, n, SamYuy2CopyX2Row_C);
}

void yuy2_swap_x2(const UCHAR *s, UCHAR *d, LONG n)
{
    double_row<true, false>(s, d, n, SamYuy2SwapX2Row_C);
}

void uyvy_copy_x2q(const UCHAR *src, UCHAR *dst, LONG mps)
{
    LONG i = 0;
    for (; i + 4 <= mps; i += 4, src += 16, dst += 32) {
        const __m128i x = load(src);
        const __m128i y = luma_lanes<false>(x), c = chroma_lanes<false>(x);
        const __m128i q = _mm_srli_epi16(y, 2);
        const __m128i swapped = _mm_shufflehi_epi16(
            _mm_shufflelo_epi16(q, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
        const __m128i ab = _mm_add_epi16(_mm_sub_epi16(y, q), swapped); // lanes (A, B)
        const __m128i ylo = order_y0_a_b_y1(_mm_unpacklo_epi16(y, ab));
        const __m128i yhi = order_y0_a_b_y1(_mm_unpackhi_epi16(y, ab));
        store(dst, _mm_or_si128(_mm_unpacklo_epi32(c, c), _mm_slli_epi16(ylo, 8)));
        store(dst + 16, _mm_or_si128(_mm_unpackhi_epi32(c, c), _mm_slli_epi16(yhi, 8)));
    }
    if (i < mps)
        SamUyvyCopyX2QRow_C(src, dst, mps - i);
}

void uyvy_to_i420(const UCHAR *s1, const UCHAR *s2, UCHAR *y1, UCHAR *y2, UCHAR *u, UCHAR *v,
                  LONG mps)
{
    i420_row<false>(s1, s2, y1, y2, u, v, mps, SamUyvyToI420Row_C);
}

void yuy2_to_i420(const UCHAR *s1, const UCHAR *s2, UCHAR *y1, UCHAR *y2, UCHAR *u, UCHAR *v,
                  LONG mps)
{
    i420_row<true>(s1, s2, y1, y2, u, v, mps, SamYuy2ToI420Row_C);
}

void uyvy_to_i420_x2(const UCHAR *s1, const UCHAR *s2, UCHAR *y1, UCHAR *y2, UCHAR *u, UCHAR *v,
                     LONG mps)
{
    ptrdiff_t i = 0;
    for (; i + 8 <= mps; i += 8) {
        const __m128i a0 = load(s1 + 4 * i), a1 = load(s1 + 4 * i + 16);
        const __m128i b0 = load(s2 + 4 * i), b1 = load(s2 + 4 * i + 16);
        const __m128i ya = luma_bytes<false>(a0, a1), yb = luma_bytes<false>(b0, b1);
        store(y1 + 4 * i, _mm_unpacklo_epi8(ya, ya));
        store(y1 + 4 * i + 16, _mm_unpackhi_epi8(ya, ya));
        store(y2 + 4 * i, _mm_unpacklo_epi8(yb, yb));
        store(y2 + 4 * i + 16, _mm_unpackhi_epi8(yb, yb));
        const __m128i planar = planar_uv(chroma_mean<false>(a0, a1, b0, b1));
        store(u + 2 * i, _mm_unpacklo_epi8(planar, planar));
        store(v + 2 * i, _mm_unpackhi_epi8(planar, planar));
    }
    if (i < mps)
        SamUyvyToI420X2Row_C(s1 + 4 * i, s2 + 4 * i, y1 + 4 * i, y2 + 4 * i, u + 2 * i, v + 2 * i,
                             static_cast<LONG>(mps - i));
}

void uyvy_to_i411(const UCHAR *s, UCHAR *y, UCHAR *u, UCHAR *v, LONG n)
{
    i411_row<false>(s, y, u, v, n, SamUyvyToI411Row_C);
}

void yuy2_to_i411(const UCHAR *s, UCHAR *y, UCHAR *u, UCHAR *v, LONG n)
{
    i411_row<true>(s, y, u, v, n, SamYuy2ToI411Row_C);
}

void uyvy_to_yv16(const UCHAR *s, UCHAR *y, UCHAR *u, UCHAR *v, LONG n)
{
    yv16_row<false>(s, y, u, v, n, SamUyvyToYV16Row_C);
}

void yuy2_to_yv16(const UCHAR *s, UCHAR *y, UCHAR *u, UCHAR *v, LONG n)
{
    yv16_row<true>(s, y, u, v, n, SamYuy2ToYV16Row_C);
}

void uyvy_to_rgb16(const UCHAR *s, UCHAR *d, LONG n)
{
    packed_to_rgb<false, Rgb::Bits16>(s, d, n, SamUyvyToRgb16Row_C);
}

void uyvy_to_rgb24(const UCHAR *s, UCHAR *d, LONG n)
{
    packed_to_rgb<false, Rgb::Bits24>(s, d, n, SamUyvyToRgb24Row_C);
}

void uyvy_to_rgb32(const UCHAR *s, UCHAR *d, LONG n)
{
    packed_to_rgb<false, Rgb::Bits32>(s, d, n, SamUyvyToRgb32Row_C);
}

void yuy2_to_rgb16(const UCHAR *s, UCHAR *d, LONG n)
{
    packed_to_rgb<true, Rgb::Bits16>(s, d, n, SamYuy2ToRgb16Row_C);
}

void yuy2_to_rgb24(const UCHAR *s, UCHAR *d, LONG n)
{
    packed_to_rgb<true, Rgb::Bits24>(s, d, n, SamYuy2ToRgb24Row_C);
}

void yuy2_to_rgb32(const UCHAR *s, UCHAR *d, LONG n)
{
    packed_to_rgb<true, Rgb::Bits32>(s, d, n, SamYuy2ToRgb32Row_C);
}

void uyvy_to_rgb24_x2(const UCHAR *s, UCHAR *d, LONG n)
{
    packed_to_rgb<false, Rgb::Bits24Doubled>(s, d, n, SamUyvyToRgb24X2Row_C);
}

const SAM_ROWS rows_sse2 = {
    "sse2",
    swap_row,
    uyvy_copy_x2,
    uyvy_copy_x2q,
    uyvy_swap_x2,
    yuy2_copy_x2,
    yuy2_swap_x2,
    uyvy_to_i420,
    yuy2_to_i420,
    uyvy_to_i420_x2,
    uyvy_to_i411,
    yuy2_to_i411,
    uyvy_to_yv16,
    yuy2_to_yv16,
    uyvy_to_rgb16,
    uyvy_to_rgb24,
    uyvy_to_rgb32,
    yuy2_to_rgb16,
    yuy2_to_rgb24,
    yuy2_to_rgb32,
    uyvy_to_rgb24_x2,
    filter_row<false, false>,
    filter_row<true, false>,
    filter_row<false, true>,
    filter_row<true, true>,
    uyvy_samples_to_rgb24,
};

} // namespace

const SAM_ROWS *SamRowsSse2(void)
{
    return &rows_sse2;
}

#else

const SAM_ROWS *SamRowsSse2(void)
{
    return nullptr;
}

#endif
