// What every vector kernel family of OrvPipe is written with: the primitives
// of the two vector widths, the byte roles of packed 4:2:2 words, and the
// block runner that walks a row.
//
// A family is written once, as templates over the vector width VB, and each
// kernel set instantiates it: VB = 8 for the 8-byte set (SSE2 instructions on
// the low 8 bytes of a register; every load and store moves 8 bytes, or 4 for
// a half) and VB = 16 for the 16-byte set (full registers). vec<VB> holds the
// operations whose form depends on the width; a V of vec<8> carries its 8
// bytes in the low half of the register and its upper half means nothing.
// A kernel that gains from whole registers at both widths moves them with
// load16 and store16 (two 8-byte moves in the 8-byte set).
// Where the two widths need different steps (a shuffle of 12-byte groups, a
// 3-byte pixel store), a family writes `if constexpr (VB == 16)` beside the
// shared code. The set files in mmx/ and sse2/ only include a family's header
// and instantiate it for their width.
//
// Rows are walked in whole blocks, and the scalar reference finishes what is
// left, so that a tail is exact by construction:
//
//     int32_t x = run_blocks<VB>(0, width, [&](int32_t x) { /* one block at x */ });
//     finish_row(x, width, [&](int32_t x, int32_t n) { ppl_ref::some_row(s + 2 * x, d + x, n); });
//
// run_blocks may be called again from where the last one stopped with a
// smaller step (two blocks a step, then one).
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace ppl_simd {

using V = __m128i;

// ---- rows in whole blocks -------------------------------------------------------------------

// Calls block(x) for x = from, from + STEP, ... while a whole block of STEP
// fits before `end`, and returns where it stopped: the count done.
template <int32_t STEP, typename Block>
[[gnu::always_inline]] inline int32_t run_blocks(int32_t from, int32_t end, Block &&block)
{
    int32_t x = from;
    for (; x + STEP <= end; x += STEP)
        block(x);
    return x;
}

// Lets the scalar step finish a row: scalar(done, end - done) when anything
// is left after the blocks.
template <typename Scalar>
[[gnu::always_inline]] inline void finish_row(int32_t done, int32_t end, Scalar &&scalar)
{
    if (done < end)
        scalar(done, end - done);
}

// ---- primitives per vector width -------------------------------------------------------------

template <int VB>
struct vec;

template <>
struct vec<16> {
    static V load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const V *>(p)); }
    static void store(uint8_t *p, V v) { _mm_storeu_si128(reinterpret_cast<V *>(p), v); }
    // VB / 2 bytes: the low half.
    static V load_half(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const V *>(p)); }
    static void store_half(uint8_t *p, V v) { _mm_storel_epi64(reinterpret_cast<V *>(p), v); }
    static V upper_half(V v) { return _mm_srli_si128(v, 8); }
    // Words [prev[last], cur[0 .. n-2]].
    static V shl_w(V cur, V prev) { return _mm_or_si128(_mm_slli_si128(cur, 2), _mm_srli_si128(prev, 14)); }
    // Words [cur[1 .. n-1], next[0]].
    static V shr_w(V cur, V next) { return _mm_or_si128(_mm_srli_si128(cur, 2), _mm_slli_si128(next, 14)); }
    // Words [cur[2 .. n-1], next[0], next[1]].
    static V shr_w2(V cur, V next) { return _mm_or_si128(_mm_srli_si128(cur, 4), _mm_slli_si128(next, 12)); }
    // A vector whose first two words are the last two of cur.
    static V tail(V cur) { return _mm_srli_si128(cur, 12); }
    // Bytes: the saturated words of a, then those of b.
    static V packus(V a, V b) { return _mm_packus_epi16(a, b); }
    // Words: the saturated dwords of a, then those of b.
    static V packs32(V a, V b) { return _mm_packs_epi32(a, b); }
    // Interleaves of a and b: the first VB bytes of the result in lo, the next
    // VB in hi.
    static void unpack8(V a, V b, V &lo, V &hi)
    {
        lo = _mm_unpacklo_epi8(a, b);
        hi = _mm_unpackhi_epi8(a, b);
    }
    static void unpack16(V a, V b, V &lo, V &hi)
    {
        lo = _mm_unpacklo_epi16(a, b);
        hi = _mm_unpackhi_epi16(a, b);
    }
    static void unpack32(V a, V b, V &lo, V &hi)
    {
        lo = _mm_unpacklo_epi32(a, b);
        hi = _mm_unpackhi_epi32(a, b);
    }
    // Dwords 0, 2, ... of a, then those of b.
    static V even_dwords(V a, V b)
    {
        return _mm_unpacklo_epi64(_mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0)),
                                  _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    // Sixteen bytes, moved VB bytes at a time (for kernels that compute on
    // whole registers at both widths).
    static V load16(const uint8_t *p) { return load(p); }
    static void store16(uint8_t *p, V v) { store(p, v); }
    // The words, and the bytes, in reverse order.
    static V reverse_words(V x)
    {
        x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(0, 1, 2, 3));
        x = _mm_shufflehi_epi16(x, _MM_SHUFFLE(0, 1, 2, 3));
        return _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2));
    }
    static V reverse_bytes(V x)
    {
        x = reverse_words(x);
        return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    }
};

template <>
struct vec<8> {
    static V load(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const V *>(p)); }
    static void store(uint8_t *p, V v) { _mm_storel_epi64(reinterpret_cast<V *>(p), v); }
    static V load_half(const uint8_t *p)
    {
        int32_t x;
        std::memcpy(&x, p, 4);
        return _mm_cvtsi32_si128(x);
    }
    static void store_half(uint8_t *p, V v)
    {
        const int32_t x = _mm_cvtsi128_si32(v);
        std::memcpy(p, &x, 4);
    }
    static V upper_half(V v) { return _mm_srli_si128(v, 4); }
    static V shl_w(V cur, V prev) { return _mm_or_si128(_mm_slli_epi64(cur, 16), _mm_srli_epi64(prev, 48)); }
    static V shr_w(V cur, V next) { return _mm_or_si128(_mm_srli_epi64(cur, 16), _mm_slli_epi64(next, 48)); }
    static V shr_w2(V cur, V next) { return _mm_or_si128(_mm_srli_epi64(cur, 32), _mm_slli_epi64(next, 32)); }
    static V tail(V cur) { return _mm_srli_epi64(cur, 32); }
    static V packus(V a, V b) { return _mm_shuffle_epi32(_mm_packus_epi16(a, b), _MM_SHUFFLE(3, 1, 2, 0)); }
    static V packs32(V a, V b) { return _mm_shuffle_epi32(_mm_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0)); }
    static void unpack8(V a, V b, V &lo, V &hi)
    {
        lo = _mm_unpacklo_epi8(a, b);
        hi = _mm_srli_si128(lo, 8);
    }
    static void unpack16(V a, V b, V &lo, V &hi)
    {
        lo = _mm_unpacklo_epi16(a, b);
        hi = _mm_srli_si128(lo, 8);
    }
    static void unpack32(V a, V b, V &lo, V &hi)
    {
        lo = _mm_unpacklo_epi32(a, b);
        hi = _mm_srli_si128(lo, 8);
    }
    static V even_dwords(V a, V b) { return _mm_unpacklo_epi32(a, b); }
    static V load16(const uint8_t *p) { return _mm_unpacklo_epi64(load(p), load(p + 8)); }
    static void store16(uint8_t *p, V v)
    {
        store(p, v);
        store(p + 8, _mm_srli_si128(v, 8));
    }
    static V reverse_words(V x) { return _mm_shufflelo_epi16(x, _MM_SHUFFLE(0, 1, 2, 3)); }
    static V reverse_bytes(V x)
    {
        x = reverse_words(x);
        return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    }
};

// ---- packed 4:2:2 words ---------------------------------------------------------------------

// The byte roles of a packed 4:2:2 word: LUMA is the byte that holds the luma
// (0 in YUYV, 1 in UYVY); the other holds the pair's U or V.
template <int LUMA>
struct roles {
    static V luma_mask() { return _mm_set1_epi16(LUMA == 0 ? 0x00FF : static_cast<short>(0xFF00)); }
    static V chroma_mask() { return _mm_set1_epi16(LUMA == 0 ? static_cast<short>(0xFF00) : 0x00FF); }
    // The luma or chroma byte of every word as a 16-bit value.
    static V luma(V w) { return LUMA == 0 ? _mm_and_si128(w, _mm_set1_epi16(0x00FF)) : _mm_srli_epi16(w, 8); }
    static V chroma(V w) { return LUMA == 0 ? _mm_srli_epi16(w, 8) : _mm_and_si128(w, _mm_set1_epi16(0x00FF)); }
    // The black word of this order (luma 16, chroma 128).
    static V black() { return _mm_set1_epi16(LUMA == 0 ? static_cast<short>(0x8010) : 0x1080); }
};

// ---- operations the same at both widths ------------------------------------------------------

// Rounding-up mean of every byte.
inline V avg8(V a, V b)
{
    return _mm_avg_epu8(a, b);
}

inline V abs16(V x)
{
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

// The low word of every dword, sign-extended (so that a signed pack keeps it).
inline V low_words(V x)
{
    return _mm_srai_epi32(_mm_slli_epi32(x, 16), 16);
}

// The two bytes of every word exchanged.
inline V swap_bytes(V v)
{
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// ---- pixels of three bytes ------------------------------------------------------------------

// Four pixels B G R 0 (one dword each) into 12 bytes B G R B G R ... at the low
// end of the result; bytes 12 to 15 are zero.
inline V pack_bgr0(V q)
{
    const V bytes0_2 = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);               // of each qword
    const V bytes3_5 = _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000), 0x0000FFFF,
                                     static_cast<int>(0xFF000000));                 // of each qword
    const V lo6 = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
    // Each qword: B0 G0 R0 0 B1 G1 R1 0 -> B0 G0 R0 B1 G1 R1.
    const V t = _mm_or_si128(_mm_and_si128(q, bytes0_2), _mm_and_si128(_mm_srli_epi64(q, 8), bytes3_5));
    // Second qword's 6 bytes behind the first's.
    return _mm_or_si128(_mm_and_si128(t, lo6), _mm_srli_si128(_mm_andnot_si128(lo6, t), 2));
}

// One block of VB pixels (B, G and R as VB bytes each, in pixel order)
// stored as 3 VB bytes.
template <int VB>
inline void store_bgr(uint8_t *out, V b, V g, V r)
{
    using P = vec<VB>;
    const V zero = _mm_setzero_si128();
    if constexpr (VB == 16) {
        const V bg_lo = _mm_unpacklo_epi8(b, g), bg_hi = _mm_unpackhi_epi8(b, g);
        const V r_lo = _mm_unpacklo_epi8(r, zero), r_hi = _mm_unpackhi_epi8(r, zero);
        const V c0 = pack_bgr0(_mm_unpacklo_epi16(bg_lo, r_lo));
        const V c1 = pack_bgr0(_mm_unpackhi_epi16(bg_lo, r_lo));
        const V c2 = pack_bgr0(_mm_unpacklo_epi16(bg_hi, r_hi));
        const V c3 = pack_bgr0(_mm_unpackhi_epi16(bg_hi, r_hi));
        P::store(out, _mm_or_si128(c0, _mm_slli_si128(c1, 12)));
        P::store(out + 16, _mm_or_si128(_mm_srli_si128(c1, 4), _mm_slli_si128(c2, 8)));
        P::store(out + 32, _mm_or_si128(_mm_srli_si128(c2, 8), _mm_slli_si128(c3, 4)));
    } else {
        const V bg = _mm_unpacklo_epi8(b, g), rz = _mm_unpacklo_epi8(r, zero);
        const V c0 = pack_bgr0(_mm_unpacklo_epi16(bg, rz));
        const V c1 = pack_bgr0(_mm_unpackhi_epi16(bg, rz));
        P::store(out, c0);
        P::store(out + 8, _mm_or_si128(_mm_srli_si128(c0, 8), _mm_slli_si128(c1, 4)));
        P::store(out + 16, _mm_srli_si128(c1, 4));
    }
}

} // namespace ppl_simd
