// SSE2 rows: the same bytes as the reference rows, 16 pixels a step; what is
// left of a row after the last whole step goes to the reference row.
//
// The RGB rows compute the term tables' values instead of loading them (see
// "colour terms" below); the rows test checks them against the reference for
// every (Y, Cb, Cr).
#include "sam_rows.h"

#if defined(__SSE2__)

#include <emmintrin.h>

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

// ---- colour terms ------------------------------------------------------------
//
// Samples enter as value << 8 in unsigned 16-bit lanes. With h = mulhi_epu16,
// every term of the tables is (h(v << 8, m) + c) >> 8 (slope up) or
// (c - h(v << 8, m)) >> 8 (slope down), exactly, for all 256 values; the
// luma term is clamped at 63 (TY 127) and the blue term at -64, and the four
// entries stored one step nearer zero are patched with compares. Terms are
// then taken times 4, so that a component is the unsigned saturation of the
// sum: min(255, 4 * max(0, S - 64)).

constexpr short kLumaM = 19067, kLumaC = -1062;
constexpr short kBlueM = static_cast<short>(33062), kBlueC = -16403;
constexpr short kGreenCbM = 6404, kGreenCbC = 3329;
constexpr short kGreenCrM = 13314, kGreenCrC = 6784;
constexpr short kRedM = 26150, kRedC = -12947;

inline __m128i shifted(int value)
{
    return _mm_set1_epi16(static_cast<short>(value << 8));
}

inline __m128i term_up(__m128i v8, short m, short c)
{
    return _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epu16(v8, _mm_set1_epi16(m)), _mm_set1_epi16(c)),
                          8);
}

inline __m128i term_down(__m128i v8, short m, short c)
{
    return _mm_srai_epi16(_mm_sub_epi16(_mm_set1_epi16(c), _mm_mulhi_epu16(v8, _mm_set1_epi16(m))),
                          8);
}

// 4 * (TY(Y) - 64).
inline __m128i luma4(__m128i y8)
{
    return _mm_slli_epi16(_mm_min_epi16(term_up(y8, kLumaM, kLumaC), _mm_set1_epi16(63)), 2);
}

// 4 * TB(Cb), 4 * (TGb(Cb) + TGr(Cr)), 4 * TR(Cr), lane by lane.
struct ChromaTerms {
    __m128i b, g, r;
};

inline ChromaTerms chroma4(__m128i u8, __m128i v8)
{
    __m128i tb = _mm_max_epi16(term_up(u8, kBlueM, kBlueC), _mm_set1_epi16(-64));
    tb = _mm_sub_epi16(tb, _mm_cmpeq_epi16(u8, shifted(81)));
    __m128i tr = term_up(v8, kRedM, kRedC);
    tr = _mm_sub_epi16(tr, _mm_cmpeq_epi16(v8, shifted(1)));
    tr = _mm_sub_epi16(tr, _mm_cmpeq_epi16(v8, shifted(74)));
    __m128i tgr = term_down(v8, kGreenCrM, kGreenCrC);
    tgr = _mm_sub_epi16(tgr, _mm_cmpeq_epi16(v8, shifted(206)));
    const __m128i tg = _mm_add_epi16(term_down(u8, kGreenCbM, kGreenCbC), tgr);
    return {_mm_slli_epi16(tb, 2), _mm_slli_epi16(tg, 2), _mm_slli_epi16(tr, 2)};
}

// B, G and R bytes of 16 pixels.
struct Bgr16 {
    __m128i b, g, r;
};

// Pixels 2i (even lanes) and 2i + 1 (odd lanes) with their shared chroma, into
// 16 bytes in pixel order.
inline __m128i component_bytes(__m128i even_luma4, __m128i odd_luma4, __m128i term)
{
    const __m128i even = _mm_add_epi16(even_luma4, term);
    const __m128i odd = _mm_add_epi16(odd_luma4, term);
    return _mm_packus_epi16(_mm_unpacklo_epi16(even, odd), _mm_unpackhi_epi16(even, odd));
}

// The first and second 16-bit word of each macro-pixel of two registers, as
// eight lanes each.
inline void macro_words(__m128i x0, __m128i x1, __m128i &first, __m128i &second)
{
    first = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(x0, 16), 16),
                            _mm_srai_epi32(_mm_slli_epi32(x1, 16), 16));
    second = _mm_packs_epi32(_mm_srai_epi32(x0, 16), _mm_srai_epi32(x1, 16));
}

template <bool Yuy2>
inline Bgr16 packed_bgr16(const UCHAR *src)
{
    __m128i first, second; // UYVY: U|Y0<<8, V|Y1<<8; YUY2: Y0|U<<8, Y1|V<<8
    macro_words(load(src), load(src + 16), first, second);
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
    const __m128i u8 = Yuy2 ? _mm_and_si128(first, high) : _mm_slli_epi16(first, 8);
    const __m128i v8 = Yuy2 ? _mm_and_si128(second, high) : _mm_slli_epi16(second, 8);
    const __m128i y0 = luma4(Yuy2 ? _mm_slli_epi16(first, 8) : _mm_and_si128(first, high));
    const __m128i y1 = luma4(Yuy2 ? _mm_slli_epi16(second, 8) : _mm_and_si128(second, high));
    const ChromaTerms t = chroma4(u8, v8);
    return {component_bytes(y0, y1, t.b), component_bytes(y0, y1, t.g),
            component_bytes(y0, y1, t.r)};
}

// ---- pixel packing -----------------------------------------------------------

// Four B G R 0 pixels per register, pixels 0-3, 4-7, 8-11, 12-15.
inline void bgr0_quads(const Bgr16 &p, __m128i q[4])
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i bg_lo = _mm_unpacklo_epi8(p.b, p.g), bg_hi = _mm_unpackhi_epi8(p.b, p.g);
    const __m128i r_lo = _mm_unpacklo_epi8(p.r, zero), r_hi = _mm_unpackhi_epi8(p.r, zero);
    q[0] = _mm_unpacklo_epi16(bg_lo, r_lo);
    q[1] = _mm_unpackhi_epi16(bg_lo, r_lo);
    q[2] = _mm_unpacklo_epi16(bg_hi, r_hi);
    q[3] = _mm_unpackhi_epi16(bg_hi, r_hi);
}

// Four B G R 0 pixels into 12 bytes B G R ... (bytes 12-15 zero).
inline __m128i squeeze_bgr(__m128i q)
{
    const __m128i first = _mm_and_si128(q, _mm_set1_epi64x(0x0000000000FFFFFFLL));
    const __m128i second =
        _mm_and_si128(_mm_srli_epi64(q, 8), _mm_set1_epi64x(0x0000FFFFFF000000LL));
    const __m128i six = _mm_or_si128(first, second);
    return _mm_or_si128(_mm_move_epi64(six), _mm_slli_si128(_mm_srli_si128(six, 8), 6));
}

// Sixteen pixels as exactly 48 bytes.
inline void store_bgr24(UCHAR *dst, const __m128i q[4])
{
    const __m128i a = squeeze_bgr(q[0]), b = squeeze_bgr(q[1]);
    const __m128i c = squeeze_bgr(q[2]), d = squeeze_bgr(q[3]);
    store(dst, _mm_or_si128(a, _mm_slli_si128(b, 12)));
    store(dst + 16, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    store(dst + 32, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
}

// Sixteen pixels as 48 bytes by eight 8-byte stores of two pixels each, every
// store spilling two bytes that the next one overwrites: the last spills two
// bytes past the 48, so the caller uses it only when more pixels follow.
inline void store_bgr24_spilling(UCHAR *dst, const __m128i q[4])
{
    const __m128i first = _mm_set1_epi64x(0x0000000000FFFFFFLL);
    const __m128i second = _mm_set1_epi64x(0x0000FFFFFF000000LL);
    for (int k = 0; k < 4; ++k, dst += 12) {
        const __m128i pairs = _mm_or_si128(_mm_and_si128(q[k], first),
                                           _mm_and_si128(_mm_srli_epi64(q[k], 8), second));
        store8(dst, pairs);
        store8(dst + 6, _mm_unpackhi_epi64(pairs, pairs));
    }
}

inline void store_rgb24(UCHAR *dst, const Bgr16 &p, bool more_follow)
{
    __m128i q[4];
    bgr0_quads(p, q);
    if (more_follow)
        store_bgr24_spilling(dst, q);
    else
        store_bgr24(dst, q);
}

inline void store_rgb24_doubled(UCHAR *dst, const Bgr16 &p, bool more_follow)
{
    __m128i q[4], d[4];
    bgr0_quads(p, q);
    d[0] = _mm_unpacklo_epi32(q[0], q[0]);
    d[1] = _mm_unpackhi_epi32(q[0], q[0]);
    d[2] = _mm_unpacklo_epi32(q[1], q[1]);
    d[3] = _mm_unpackhi_epi32(q[1], q[1]);
    store_bgr24_spilling(dst, d); // the second half follows
    d[0] = _mm_unpacklo_epi32(q[2], q[2]);
    d[1] = _mm_unpackhi_epi32(q[2], q[2]);
    d[2] = _mm_unpacklo_epi32(q[3], q[3]);
    d[3] = _mm_unpackhi_epi32(q[3], q[3]);
    if (more_follow)
        store_bgr24_spilling(dst + 48, d);
    else
        store_bgr24(dst + 48, d);
}

inline void store_rgb32(UCHAR *dst, const Bgr16 &p)
{
    __m128i q[4];
    bgr0_quads(p, q);
    store(dst, q[0]);
    store(dst + 16, q[1]);
    store(dst + 32, q[2]);
    store(dst + 48, q[3]);
}

inline __m128i rgb555(__m128i b, __m128i g, __m128i r)
{
    return _mm_or_si128(_mm_srli_epi16(b, 3),
                        _mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(g, 3), 5),
                                     _mm_slli_epi16(_mm_srli_epi16(r, 3), 10)));
}

inline void store_rgb16(UCHAR *dst, const Bgr16 &p)
{
    const __m128i zero = _mm_setzero_si128();
    store(dst, rgb555(_mm_unpacklo_epi8(p.b, zero), _mm_unpacklo_epi8(p.g, zero),
                      _mm_unpacklo_epi8(p.r, zero)));
    store(dst + 16, rgb555(_mm_unpackhi_epi8(p.b, zero), _mm_unpackhi_epi8(p.g, zero),
                           _mm_unpackhi_epi8(p.r, zero)));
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
        const Bgr16 p = packed_bgr16<Yuy2>(src);
        if constexpr (Out == Rgb::Bits16)
            store_rgb16(dst, p);
        else if constexpr (Out == Rgb::Bits24)
            store_rgb24(dst, p, g + 4 < groups);
        else if constexpr (Out == Rgb::Bits32)
            store_rgb32(dst, p);
        else
            store_rgb24_doubled(dst, p, g + 4 < groups);
    }
    if (g < groups)
        tail(src, dst, groups - g);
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

template <bool Yuy2>
inline __m128i luma_bytes(__m128i x0, __m128i x1)
{
    return _mm_packus_epi16(luma_lanes<Yuy2>(x0), luma_lanes<Yuy2>(x1));
}

// U V U V ... bytes into U bytes and V bytes (low 8 bytes of each result).
inline void split_uv(__m128i uv, __m128i &u, __m128i &v)
{
    const __m128i zero = _mm_setzero_si128();
    u = _mm_packus_epi16(_mm_and_si128(uv, low_bytes()), zero);
    v = _mm_packus_epi16(_mm_srli_epi16(uv, 8), zero);
}

template <bool Yuy2>
void i420_row(const UCHAR *s1, const UCHAR *s2, UCHAR *y1, UCHAR *y2, UCHAR *u, UCHAR *v,
              LONG mps, SAM_I420_ROW tail)
{
    LONG i = 0;
    for (; i + 8 <= mps; i += 8, s1 += 32, s2 += 32, y1 += 16, y2 += 16, u += 8, v += 8) {
        const __m128i a0 = load(s1), a1 = load(s1 + 16);
        const __m128i b0 = load(s2), b1 = load(s2 + 16);
        store(y1, luma_bytes<Yuy2>(a0, a1));
        store(y2, luma_bytes<Yuy2>(b0, b1));
        __m128i uu, vv;
        split_uv(chroma_mean<Yuy2>(a0, a1, b0, b1), uu, vv);
        store8(u, uu);
        store8(v, vv);
    }
    if (i < mps)
        tail(s1, s2, y1, y2, u, v, mps - i);
}

template <bool Yuy2>
void yv16_row(const UCHAR *src, UCHAR *y, UCHAR *u, UCHAR *v, LONG mps, SAM_YV16_ROW tail)
{
    LONG i = 0;
    for (; i + 8 <= mps; i += 8, src += 32, y += 16, u += 8, v += 8) {
        const __m128i a0 = load(src), a1 = load(src + 16);
        store(y, luma_bytes<Yuy2>(a0, a1));
        __m128i uu, vv;
        split_uv(_mm_packus_epi16(chroma_lanes<Yuy2>(a0), chroma_lanes<Yuy2>(a1)), uu, vv);
        store8(u, uu);
        store8(v, vv);
    }
    if (i < mps)
        tail(src, y, u, v, mps - i);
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
    LONG i = 0;
    for (; i + 8 <= mps; i += 8, s1 += 32, s2 += 32, y1 += 32, y2 += 32, u += 16, v += 16) {
        const __m128i a0 = load(s1), a1 = load(s1 + 16);
        const __m128i b0 = load(s2), b1 = load(s2 + 16);
        const __m128i ya = luma_bytes<false>(a0, a1), yb = luma_bytes<false>(b0, b1);
        store(y1, _mm_unpacklo_epi8(ya, ya));
        store(y1 + 16, _mm_unpackhi_epi8(ya, ya));
        store(y2, _mm_unpacklo_epi8(yb, yb));
        store(y2 + 16, _mm_unpackhi_epi8(yb, yb));
        __m128i uu, vv;
        split_uv(chroma_mean<false>(a0, a1, b0, b1), uu, vv);
        store(u, _mm_unpacklo_epi8(uu, uu));
        store(v, _mm_unpacklo_epi8(vv, vv));
    }
    if (i < mps)
        SamUyvyToI420X2Row_C(s1, s2, y1, y2, u, v, mps - i);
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
