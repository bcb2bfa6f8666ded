// The lane types the Bayer engine's per-pixel steps are written over: N
// pixels at a time, each a signed 16-bit value. lanes<1> is the scalar
// reference (one int a pixel), lanes<8> one register of eight words (the
// 8-byte set: its bytes move 8 at a time), lanes<16> two registers (the
// 16-byte set: its bytes move 16 at a time).
//
// Two forms. The pixel form holds N neighbouring pixels, one a lane. The pair
// form holds the line's pixel pairs (an even column and the odd one after
// it): a block of pair_pixels pixels loads as one value of Q whose lanes are
// the pairs, low(w) the even pixels and high(w) the odd ones, so a step that
// treats the two columns of a pair differently runs each on its own lanes.
//
// Every operation gives the same per-pixel result at every width: a step
// written once over L is the same arithmetic in the three sets.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ppl_bayer {

template <int N>
struct lanes;

// ---- one pixel ---------------------------------------------------------------------------------

template <>
struct lanes<1> {
    static constexpr int N = 1;
    using T = int32_t;
    using M = bool;

    static T load(const uint8_t *p) { return *p; }
    static T load_words(const int16_t *p) { return *p; }
    static void store_words(int16_t *p, T v) { *p = static_cast<int16_t>(v); }
    // Saturated to 0 .. 255.
    static void store(uint8_t *p, T v) { *p = static_cast<uint8_t>(std::clamp(v, 0, 255)); }
    static T set(int32_t v) { return v; }
    static T add(T a, T b) { return a + b; }
    static T sub(T a, T b) { return a - b; }
    template <int K>
    static T sra(T a) { return a >> K; }
    static T abs(T a) { return a < 0 ? -a : a; }
    static T min(T a, T b) { return std::min(a, b); }
    static T max(T a, T b) { return std::max(a, b); }
    static T clamp(T a, int32_t lo, int32_t hi) { return std::clamp(a, lo, hi); }
    // The mean of a and b (0 .. 255 each) rounded up.
    static T avg(T a, T b) { return (a + b + 1) >> 1; }
    // a times b, where the product fits 16 bits.
    static T mullo(T a, T b) { return a * b; }
    static M gt(T a, T b) { return a > b; }
    static M both(M a, M b) { return a && b; }
    static T select(M m, T a, T b) { return m ? a : b; }
    static T masked(M m, T a) { return m ? a : 0; }
    // (s * slope + 128) >> 8, exact (s is 0 .. 255).
    static T coefficient(T s, int16_t slope) { return (s * slope + 128) >> 8; }
    // (r (b0 + q0) + g (b1 + q1) + b (b2 + q2) + add) >> 6, exact, saturated to 16 bits.
    static T dot(T r, T g, T b, const int16_t *base, T q0, T q1, T q2, int32_t add)
    {
        const int64_t v = (int64_t{r} * (base[0] + q0) + int64_t{g} * (base[1] + q1) + int64_t{b} * (base[2] + q2) +
                           add) >> 6;
        return static_cast<T>(std::clamp<int64_t>(v, -32768, 32767));
    }
    // The same, for words that the frame's check found to fit 16 bits all
    // through (bayer_steps.h): one product, one sum.
    template <int shift = 8>
    static T coefficient16(T s, int16_t slope) { return (s * slope + (1 << (shift - 1))) >> shift; }
    static T dot16(T r, T g, T b, T c0, T c1, T c2, int32_t add) { return (r * c0 + g * c1 + b * c2 + add) >> 6; }
    // (s slope + round) >> shift with the product taken whole (the result
    // within 16 bits).
    template <int shift>
    static T coefficient_wide(T s, int16_t slope) { return (s * slope + (1 << (shift - 1))) >> shift; }
    // (r c0 + g c1 + b c2 + add) >> 6 with c = base + ((s slope + round) >>
    // shift) taken whole (any slope word), exact, saturated to 16 bits.
    template <int shift>
    static T dot_wide(T r, T g, T b, T s, const int16_t *base, const int16_t *slope, int32_t add)
    {
        const T ch[3] = {r, g, b};
        int64_t v = add;
        for (int k = 0; k < 3; ++k)
            v += int64_t{ch[k]} * (base[k] + ((s * slope[k] + (1 << (shift - 1))) >> shift));
        return static_cast<T>(std::clamp<int64_t>(v >> 6, -32768, 32767));
    }
    // (d * f) >> 6, exact (|d| <= 1020, 0 <= f <= 64).
    static T edge_delta(T d, int32_t f) { return (d * f) >> 6; }
    // a + b saturated to 16 bits; a times c (the product within 16 bits).
    static T adds(T a, T b) { return std::clamp(a + b, -32768, 32767); }
    static T mul(T a, int16_t c) { return a * c; }
    // Pixels of 4 bytes (B, G, R, 0), each saturated to 0 .. 255.
    static void store_pixels(uint8_t *p, T b, T g, T r)
    {
        store(p, b);
        store(p + 1, g);
        store(p + 2, r);
        p[3] = 0;
    }

    // The pair form: one pair a step, its two bytes in one value.
    using Q = lanes<1>;
    static constexpr int pair_pixels = 2;
    static T load_pair(const uint8_t *p) { return p[0] | (p[1] << 8); }
    static T low(T w) { return w & 0xFF; }
    static T high(T w) { return w >> 8; }
    // The even and the odd pixels, each saturated to 0 .. 255.
    static void store_pair(uint8_t *p, T even, T odd)
    {
        store(p, even);
        store(p + 1, odd);
    }
    // One word or byte a pair.
    static T load_pair_words(const int16_t *p) { return *p; }
    static void store_pair_words(int16_t *p, T v) { *p = static_cast<int16_t>(v); }
    static void store_half(uint8_t *p, T v) { store(p, v); }
    // A pair as two pixels of 4 bytes: B and R its own, G g_even then g_odd.
    static void store_pair_pixels(uint8_t *p, T b, T g_even, T g_odd, T r)
    {
        store_pixels(p, b, g_even, r);
        store_pixels(p + 4, b, g_odd, r);
    }
};

#if defined(__SSE2__)

// ---- eight pixels ------------------------------------------------------------------------------

template <>
struct lanes<8> {
    static constexpr int N = 8;
    using T = __m128i;
    using M = __m128i;

    static T load(const uint8_t *p)
    {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
    }
    static void store(uint8_t *p, T v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(v, v)); }
    static T load_words(const int16_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    static void store_words(int16_t *p, T v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
    static T set(int32_t v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
    static T add(T a, T b) { return _mm_add_epi16(a, b); }
    static T sub(T a, T b) { return _mm_sub_epi16(a, b); }
    template <int K>
    static T sra(T a) { return _mm_srai_epi16(a, K); }
    static T abs(T a) { return _mm_max_epi16(a, _mm_sub_epi16(_mm_setzero_si128(), a)); }
    static T min(T a, T b) { return _mm_min_epi16(a, b); }
    static T max(T a, T b) { return _mm_max_epi16(a, b); }
    static T clamp(T a, int32_t lo, int32_t hi) { return _mm_min_epi16(_mm_max_epi16(a, set(lo)), set(hi)); }
    static T avg(T a, T b) { return _mm_avg_epu16(a, b); }
    static T mullo(T a, T b) { return _mm_mullo_epi16(a, b); }
    static M gt(T a, T b) { return _mm_cmpgt_epi16(a, b); }
    static M both(M a, M b) { return _mm_and_si128(a, b); }
    static T select(M m, T a, T b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
    static T masked(M m, T a) { return _mm_and_si128(m, a); }
    // s * slope = 256 s hi + s lo with hi = slope >> 8 and lo = slope & 255:
    // (s * slope + 128) >> 8 = s hi + ((s lo + 128) >> 8), each part within
    // 16 bits for s <= 255.
    static T coefficient(T s, int16_t slope)
    {
        const __m128i hi = _mm_mullo_epi16(s, set(slope >> 8));
        const __m128i lo = _mm_mullo_epi16(s, set(slope & 0xFF));
        return _mm_add_epi16(hi, _mm_srli_epi16(_mm_add_epi16(lo, set(128)), 8));
    }
    // Each product r (b0 + q0) as one multiply-add of the pairs (r, r) and (b0, q0).
    static T dot(T r, T g, T b, const int16_t *base, T q0, T q1, T q2, int32_t add)
    {
        const __m128i a = _mm_set1_epi32(add);
        __m128i lo = a, hi = a;
        const T ch[3] = {r, g, b}, q[3] = {q0, q1, q2};
        for (int k = 0; k < 3; ++k) {
            const __m128i c = set(base[k]);
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(ch[k], ch[k]), _mm_unpacklo_epi16(c, q[k])));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(ch[k], ch[k]), _mm_unpackhi_epi16(c, q[k])));
        }
        return _mm_packs_epi32(_mm_srai_epi32(lo, 6), _mm_srai_epi32(hi, 6));
    }
    template <int shift = 8>
    static T coefficient16(T s, int16_t slope)
    {
        return _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(s, set(slope)), set(1 << (shift - 1))), shift);
    }
    // The product as 32 bits from its low and high words.
    template <int shift>
    static T coefficient_wide(T s, int16_t slope)
    {
        const __m128i k = set(slope), lo = _mm_mullo_epi16(s, k), hi = _mm_mulhi_epi16(s, k);
        const __m128i round = _mm_set1_epi32(1 << (shift - 1));
        return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), round), shift),
                               _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), round), shift));
    }
    // The whole-coefficient form of lanes<1>::dot_wide: each half of the
    // lanes in 32 bits (r, g, b and s are 0 .. 255, so each product fits).
    template <int shift>
    static T dot_wide(T r, T g, T b, T s, const int16_t *base, const int16_t *slope, int32_t add)
    {
        const __m128i zero = _mm_setzero_si128();
        // The low 32 bits of each lane's product (exact: every product fits).
        auto mullo32 = [](__m128i x, __m128i y) {
            const __m128i even = _mm_mul_epu32(x, y);
            const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), _mm_srli_epi64(y, 32));
            return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
        };
        const T ch[3] = {r, g, b};
        __m128i sum[2];
        for (int half = 0; half < 2; ++half) {
            const __m128i s32 = half ? _mm_unpackhi_epi16(s, zero) : _mm_unpacklo_epi16(s, zero);
            __m128i acc = _mm_set1_epi32(add);
            for (int k = 0; k < 3; ++k) {
                // s slope as one multiply-add of (s, 0) and (slope, 0).
                const __m128i product = _mm_madd_epi16(s32, _mm_set1_epi32(static_cast<uint16_t>(slope[k])));
                const __m128i c = _mm_add_epi32(
                    _mm_set1_epi32(base[k]),
                    _mm_srai_epi32(_mm_add_epi32(product, _mm_set1_epi32(1 << (shift - 1))), shift));
                const __m128i x = half ? _mm_unpackhi_epi16(ch[k], zero) : _mm_unpacklo_epi16(ch[k], zero);
                acc = _mm_add_epi32(acc, mullo32(x, c));
            }
            sum[half] = _mm_srai_epi32(acc, 6);
        }
        return _mm_packs_epi32(sum[0], sum[1]);
    }
    static T dot16(T r, T g, T b, T c0, T c1, T c2, int32_t add)
    {
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, c0), _mm_mullo_epi16(g, c1)),
                                          _mm_add_epi16(_mm_mullo_epi16(b, c2), set(add)));
        return _mm_srai_epi16(sum, 6);
    }
    // (d * f) >> 6 as the high word of (16 d) (64 f): exact for |d| < 2048, f <= 64.
    static T edge_delta(T d, int32_t f) { return _mm_mulhi_epi16(_mm_slli_epi16(d, 4), set(f << 6)); }
    static T adds(T a, T b) { return _mm_adds_epi16(a, b); }
    static T mul(T a, int16_t c) { return _mm_mullo_epi16(a, set(c)); }
    static void store_pixels(uint8_t *p, T b, T g, T r)
    {
        const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_packus_epi16(g, g));
        const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_unpacklo_epi16(bg, r0));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 16), _mm_unpackhi_epi16(bg, r0));
    }

    // The pair form: 8 bytes as four words of (even, odd) pixel pairs (the
    // upper four lanes carry nothing).
    using Q = lanes<8>;
    static constexpr int pair_pixels = 8;
    static T load_pair(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
    static T low(T w) { return _mm_and_si128(w, _mm_set1_epi16(0xFF)); }
    static T high(T w) { return _mm_srli_epi16(w, 8); }
    // The bytes e0 o0 e1 o1 ... of eight even and eight odd words, saturated.
    static T pairs_of(T even, T odd)
    {
        const __m128i packed = _mm_packus_epi16(even, odd);
        return _mm_unpacklo_epi8(packed, _mm_srli_si128(packed, 8));
    }
    static void store_pair(uint8_t *p, T even, T odd)
    {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), pairs_of(even, odd));
    }
    static T load_pair_words(const int16_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
    static void store_pair_words(int16_t *p, T v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }
    static void store_half(uint8_t *p, T v)
    {
        const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
        std::memcpy(p, &four, 4);
    }
    static void store_pair_pixels(uint8_t *p, T b, T g_even, T g_odd, T r)
    {
        store_pixels(p, _mm_unpacklo_epi16(b, b), _mm_unpacklo_epi16(g_even, g_odd), _mm_unpacklo_epi16(r, r));
    }
};

// ---- sixteen pixels ----------------------------------------------------------------------------

struct w16 {
    __m128i lo, hi;
};

template <>
struct lanes<16> {
    static constexpr int N = 16;
    using T = w16;
    using M = w16;
    using H = lanes<8>;

    static T load(const uint8_t *p)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        return {_mm_unpacklo_epi8(v, _mm_setzero_si128()), _mm_unpackhi_epi8(v, _mm_setzero_si128())};
    }
    static void store(uint8_t *p, T v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(v.lo, v.hi)); }
    static T load_words(const int16_t *p) { return {H::load_words(p), H::load_words(p + 8)}; }
    static void store_words(int16_t *p, T v)
    {
        H::store_words(p, v.lo);
        H::store_words(p + 8, v.hi);
    }
    static T set(int32_t v) { return {H::set(v), H::set(v)}; }
    static T add(T a, T b) { return {H::add(a.lo, b.lo), H::add(a.hi, b.hi)}; }
    static T sub(T a, T b) { return {H::sub(a.lo, b.lo), H::sub(a.hi, b.hi)}; }
    static T abs(T a) { return {H::abs(a.lo), H::abs(a.hi)}; }
    static T min(T a, T b) { return {H::min(a.lo, b.lo), H::min(a.hi, b.hi)}; }
    static M gt(T a, T b) { return {H::gt(a.lo, b.lo), H::gt(a.hi, b.hi)}; }
    static M both(M a, M b) { return {H::both(a.lo, b.lo), H::both(a.hi, b.hi)}; }
    static T masked(M m, T a) { return {H::masked(m.lo, a.lo), H::masked(m.hi, a.hi)}; }
    static T edge_delta(T d, int32_t f) { return {H::edge_delta(d.lo, f), H::edge_delta(d.hi, f)}; }
    template <int K>
    static T sra(T a) { return {H::sra<K>(a.lo), H::sra<K>(a.hi)}; }
    static T adds(T a, T b) { return {H::adds(a.lo, b.lo), H::adds(a.hi, b.hi)}; }
    static T mul(T a, int16_t c) { return {H::mul(a.lo, c), H::mul(a.hi, c)}; }
    static void store_pixels(uint8_t *p, T b, T g, T r)
    {
        H::store_pixels(p, b.lo, g.lo, r.lo);
        H::store_pixels(p + 32, b.hi, g.hi, r.hi);
    }

    // The pair form: 16 bytes as eight words of (even, odd) pixel pairs.
    using Q = lanes<8>;
    static constexpr int pair_pixels = 16;
    static H::T load_pair(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    static H::T low(H::T w) { return H::low(w); }
    static H::T high(H::T w) { return H::high(w); }
    static void store_pair(uint8_t *p, H::T even, H::T odd)
    {
        const __m128i packed = _mm_packus_epi16(even, odd);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p),
                         _mm_unpacklo_epi8(packed, _mm_unpackhi_epi64(packed, packed)));
    }
    static H::T load_pair_words(const int16_t *p) { return H::load_words(p); }
    static void store_pair_words(int16_t *p, H::T v) { H::store_words(p, v); }
    static void store_half(uint8_t *p, H::T v) { H::store(p, v); }
    static void store_pair_pixels(uint8_t *p, H::T b, H::T g_even, H::T g_odd, H::T r)
    {
        H::store_pixels(p, _mm_unpacklo_epi16(b, b), _mm_unpacklo_epi16(g_even, g_odd), _mm_unpacklo_epi16(r, r));
        H::store_pixels(p + 32, _mm_unpackhi_epi16(b, b), _mm_unpackhi_epi16(g_even, g_odd),
                        _mm_unpackhi_epi16(r, r));
    }
};

#endif

} // namespace ppl_bayer
