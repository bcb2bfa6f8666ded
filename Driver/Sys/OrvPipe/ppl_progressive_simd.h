// The progressive conversions' vector rows, written once over the vector
// width VB (see ppl_simd.h): ppl_progressive::rows<VB> gives the frame
// walkers (ppl_frame_walk.h) the row functions of the reference
// (ref/ppl_ref_rows.h), with the same signatures and the same bytes.
//
// Every row runs whole blocks and leaves what is left of it to the reference
// row, so any width converts. The I420 rows take two blocks a step where they
// can, so that the chroma rows get whole vectors, then one. Rows read the
// constant block of their set, which rows<VB>::prepare() fills (every front
// end calls it first). Loads and stores do not assume alignment: chroma rows
// and 12-bit lines of some widths start 8 bytes off.
//
// mmx/ppl_progressive_mmx.cpp and sse2/ppl_progressive_sse2.cpp instantiate it.
#pragma once

#include "ppl_convert.h"
#include "ppl_frame_walk.h"
#include "ppl_simd.h"
#include "ref/ppl_ref_rows.h"

namespace ppl_progressive {

using ppl_simd::avg8;
using ppl_simd::finish_row;
using ppl_simd::roles;
using ppl_simd::run_blocks;
using ppl_simd::V;
using ppl_simd::vec;

// A constant vector of the set's block.
template <int VB>
inline V konst(int slot)
{
    if constexpr (VB == 16)
        return vec<16>::load(ppl_packed_yuv_constants_sse2.slot[slot].b);
    else
        return vec<8>::load(ppl_packed_yuv_constants_mmx.slot[slot].b);
}

// Bytes K .. K + VB - 1 of the VB + VB bytes lo, hi.
template <int VB, int K>
inline V bytes_from(V lo, V hi)
{
    if constexpr (VB == 16)
        return _mm_or_si128(_mm_srli_si128(lo, K), _mm_slli_si128(hi, 16 - K));
    else
        return _mm_or_si128(_mm_srli_epi64(lo, 8 * K), _mm_slli_epi64(hi, 64 - 8 * K));
}

// ---- packed 4:2:2 line pair to I420 ----------------------------------------------------------

// One block of VB pixels of two lines: the Y bytes of each line (reversed
// for a mirrored row), and U V U V ... of the VB / 2 pairs, each the
// rounded-up mean of the two lines.
template <int VB, int LUMA, bool MIRROR>
inline void i420_block(const uint8_t *a, const uint8_t *b, V &ya, V &yb, V &uv)
{
    using P = vec<VB>;
    using R = roles<LUMA>;
    const V a0 = P::load(a), a1 = P::load(a + VB), b0 = P::load(b), b1 = P::load(b + VB);
    if (MIRROR) {
        ya = P::packus(P::reverse_words(R::luma(a1)), P::reverse_words(R::luma(a0)));
        yb = P::packus(P::reverse_words(R::luma(b1)), P::reverse_words(R::luma(b0)));
    } else {
        ya = P::packus(R::luma(a0), R::luma(a1));
        yb = P::packus(R::luma(b0), R::luma(b1));
    }
    uv = P::packus(R::chroma(avg8(a0, b0)), R::chroma(avg8(a1, b1))); // the luma bytes of the mean are not used
}

template <int VB, int LUMA, bool MIRROR>
void packed_pair_to_i420(const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *u, uint8_t *v,
                         int32_t width)
{
    using P = vec<VB>;
    const V m = konst<VB>(PPL_K_LOW_BYTES);
    // The U (V) words of a block's U V U V ..., reversed for a mirrored row.
    const auto us = [m](V uv) { return MIRROR ? P::reverse_words(_mm_and_si128(uv, m)) : _mm_and_si128(uv, m); };
    const auto vs = [](V uv) { return MIRROR ? P::reverse_words(_mm_srli_epi16(uv, 8)) : _mm_srli_epi16(uv, 8); };
    // Two blocks a step, so that the chroma rows get whole vectors; a
    // mirrored row takes the second block first.
    int32_t x = run_blocks<2 * VB>(0, width, [&](int32_t at) {
        V ya[2], yb[2], uv[2];
        i420_block<VB, LUMA, MIRROR>(s0 + 2 * at, s1 + 2 * at, ya[0], yb[0], uv[0]);
        i420_block<VB, LUMA, MIRROR>(s0 + 2 * at + 2 * VB, s1 + 2 * at + 2 * VB, ya[1], yb[1], uv[1]);
        const int first = MIRROR ? 1 : 0;
        const int32_t o = MIRROR ? width - at - 2 * VB : at;
        P::store(y0 + o, ya[first]);
        P::store(y0 + o + VB, ya[1 - first]);
        P::store(y1 + o, yb[first]);
        P::store(y1 + o + VB, yb[1 - first]);
        P::store(u + o / 2, P::packus(us(uv[first]), us(uv[1 - first])));
        P::store(v + o / 2, P::packus(vs(uv[first]), vs(uv[1 - first])));
    });
    // One block more where the count of blocks is odd (720 pixels).
    x = run_blocks<VB>(x, width, [&](int32_t at) {
        V ya, yb, uv;
        i420_block<VB, LUMA, MIRROR>(s0 + 2 * at, s1 + 2 * at, ya, yb, uv);
        const int32_t o = MIRROR ? width - at - VB : at;
        const V zero = _mm_setzero_si128();
        P::store(y0 + o, ya);
        P::store(y1 + o, yb);
        P::store_half(u + o / 2, P::packus(us(uv), zero));
        P::store_half(v + o / 2, P::packus(vs(uv), zero));
    });
    finish_row(x, width, [&](int32_t at, int32_t n) {
        const int32_t o = MIRROR ? 0 : at;
        ppl_ref::packed_pair_to_i420(s0 + 2 * at, s1 + 2 * at, y0 + o, y1 + o, u + o / 2, v + o / 2, n, LUMA,
                                     MIRROR);
    });
}

// ---- 12-bit line to I420 rows ------------------------------------------------------------------

// Luma (two vectors, 2 VB pixels) and chroma (VB bytes) of the VB / 4 groups
// of 12 bytes in three vector loads at p.
template <int VB>
inline void packed12_groups(const uint8_t *p, V &ylo, V &yhi, V &chroma)
{
    using P = vec<VB>;
    const V m = konst<VB>(PPL_K_LOW_BYTES);
    const V a = P::load(p), b = P::load(p + VB), d = P::load(p + 2 * VB);
    if constexpr (VB == 16) {
        const V g0 = a;
        const V g1 = _mm_or_si128(_mm_srli_si128(a, 12), _mm_slli_si128(b, 4));
        const V g2 = _mm_or_si128(_mm_srli_si128(b, 8), _mm_slli_si128(d, 8));
        const V g3 = _mm_srli_si128(d, 4);
        const V g01 = _mm_unpacklo_epi64(g0, g1), g23 = _mm_unpacklo_epi64(g2, g3);
        const V even = _mm_packus_epi16(_mm_and_si128(g01, m), _mm_and_si128(g23, m));
        const V tail = _mm_unpacklo_epi64(_mm_unpackhi_epi32(g0, g1), _mm_unpackhi_epi32(g2, g3));
        ylo = _mm_unpacklo_epi32(even, tail);
        yhi = _mm_unpackhi_epi32(even, tail);
        chroma = _mm_packus_epi16(_mm_srli_epi16(g01, 8), _mm_srli_epi16(g23, 8));
    } else {
        // Group 0: a and the first half of b; group 1: the second half of b and d.
        const V g01 = _mm_unpacklo_epi64(a, _mm_or_si128(_mm_srli_epi64(b, 32), _mm_slli_epi64(d, 32)));
        const V mm = _mm_unpacklo_epi64(m, m);
        const V even = _mm_packus_epi16(_mm_and_si128(g01, mm), _mm_setzero_si128());
        const V y = _mm_unpacklo_epi32(even, _mm_unpacklo_epi32(b, _mm_srli_epi64(d, 32)));
        ylo = y;
        yhi = _mm_srli_si128(y, 8);
        chroma = _mm_packus_epi16(_mm_srli_epi16(g01, 8), _mm_setzero_si128());
    }
}

// Luma (VB pixels) and chroma (VB / 2 bytes) of the VB / 8 groups of 12
// bytes at p (a vector and a half).
template <int VB>
inline void packed12_half_groups(const uint8_t *p, V &y, V &chroma)
{
    using P = vec<VB>;
    const V m = konst<VB>(PPL_K_LOW_BYTES);
    const V first = P::load(p), rest = P::load_half(p + VB);
    V heads, tails; // Y0 C0 Y1 C1 Y2 C2 Y3 C3, and Y4 Y5 Y6 Y7, of every group
    if constexpr (VB == 16) {
        const V g1 = _mm_or_si128(_mm_srli_si128(first, 12), _mm_slli_si128(rest, 4));
        heads = _mm_unpacklo_epi64(first, g1);
        tails = _mm_unpackhi_epi32(first, g1);
    } else {
        heads = first;
        tails = rest;
    }
    const V zero = _mm_setzero_si128();
    y = _mm_unpacklo_epi32(P::packus(_mm_and_si128(heads, m), zero), tails);
    chroma = P::packus(_mm_srli_epi16(heads, 8), zero);
}

template <int VB, bool MIRROR>
void packed12_line(const uint8_t *s, uint8_t *y, uint8_t *c, int32_t width)
{
    using P = vec<VB>;
    const int32_t cw = width / 2;
    int32_t x = run_blocks<2 * VB>(0, width, [&](int32_t at) {
        V ylo, yhi, chroma;
        packed12_groups<VB>(s + at / 2 * 3, ylo, yhi, chroma);
        if (!MIRROR) {
            P::store(y + at, ylo);
            P::store(y + at + VB, yhi);
            P::store(c + at / 2, chroma);
        } else {
            P::store(y + width - at - 2 * VB, P::reverse_bytes(yhi));
            P::store(y + width - at - VB, P::reverse_bytes(ylo));
            P::store(c + cw - at / 2 - VB, P::reverse_bytes(chroma));
        }
    });
    x = run_blocks<VB>(x, width, [&](int32_t at) {
        V yy, cc;
        packed12_half_groups<VB>(s + at / 2 * 3, yy, cc);
        if (!MIRROR) {
            P::store(y + at, yy);
            P::store_half(c + at / 2, cc);
        } else {
            P::store(y + width - at - VB, P::reverse_bytes(yy));
            P::store_half(c + cw - at / 2 - VB / 2, P::upper_half(P::reverse_bytes(cc)));
        }
    });
    finish_row(x, width, [&](int32_t at, int32_t n) {
        const int32_t o = MIRROR ? 0 : at;
        ppl_ref::packed12_line(s + at / 2 * 3, y + o, c + o / 2, n, MIRROR);
    });
}

// ---- packed 4:2:2 line to RGB24 ---------------------------------------------------------------

// Both sets compute on whole registers here, 16 pixels a block; the 8-byte set
// moves them 8 bytes at a time.

// A constant vector of the set's block, in every lane of a whole register.
template <int VB>
inline V konst16(int slot)
{
    const V k = konst<VB>(slot);
    return VB == 16 ? k : _mm_unpacklo_epi64(k, k);
}

// The constants of the YCbCr-to-RGB arithmetic, loaded once a row.
template <int VB>
struct rgb_constants {
    V luma_black = konst16<VB>(PPL_K_LUMA_BLACK), luma_coef = konst16<VB>(PPL_K_LUMA_COEF);
    V chroma_offset = konst16<VB>(PPL_K_CHROMA_OFFSET);
    V cb_b = konst16<VB>(PPL_K_CB_B), cr_r = konst16<VB>(PPL_K_CR_R), cb_g = konst16<VB>(PPL_K_CB_G);
    V cr_g = konst16<VB>(PPL_K_CR_G);
};

// Dwords a[i], a[j], b[k], b[l] (a shuffle of two integer vectors).
template <int I, int J, int K, int L>
inline V pick_dwords(V a, V b)
{
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(L, K, J, I)));
}

// B, G and R of the first (e) and the second (o) pixel of 8 pairs, as 16-bit
// values before the clamp to 0 .. 255.
struct bgr_pairs {
    V be, ge, re, bo, go, ro;
};

// 16 pixels (8 pairs). A byte transpose gives, per pair, its first and
// second luma and its U and V in four vectors of 16-bit lanes, so chroma
// products serve both pixels of a pair without spreading. The transpose
// leaves the pairs in the lane order 0 2 4 6 1 3 5 7, which the stores below
// are built on.
template <int VB, int LUMA>
inline bgr_pairs rgb24_channels(const uint8_t *s, const rgb_constants<VB> &k)
{
    using P = vec<VB>;
    const V zero = _mm_setzero_si128();
    const V p0 = P::load16(s), p1 = P::load16(s + 16);
    const V q0 = _mm_unpacklo_epi8(p0, p1), q1 = _mm_unpackhi_epi8(p0, p1);
    const V r0 = _mm_unpacklo_epi8(q0, q1), r1 = _mm_unpackhi_epi8(q0, q1);
    // YUYV: [Y0 x8 | U x8] and [Y1 x8 | V x8]; UYVY: [U x8 | Y0 x8] and [V x8 | Y1 x8].
    const V s0 = _mm_unpacklo_epi32(r0, r1), s1 = _mm_unpackhi_epi32(r0, r1);
    const V ye = LUMA == 0 ? _mm_unpacklo_epi8(s0, zero) : _mm_unpackhi_epi8(s0, zero);
    const V yo = LUMA == 0 ? _mm_unpacklo_epi8(s1, zero) : _mm_unpackhi_epi8(s1, zero);
    const V u = _mm_sub_epi16(LUMA == 0 ? _mm_unpackhi_epi8(s0, zero) : _mm_unpacklo_epi8(s0, zero), k.chroma_offset);
    const V v = _mm_sub_epi16(LUMA == 0 ? _mm_unpackhi_epi8(s1, zero) : _mm_unpacklo_epi8(s1, zero), k.chroma_offset);

    const V le = _mm_mullo_epi16(_mm_subs_epu16(ye, k.luma_black), k.luma_coef);
    const V lo = _mm_mullo_epi16(_mm_subs_epu16(yo, k.luma_black), k.luma_coef);
    const V bt = _mm_mullo_epi16(u, k.cb_b);
    const V rt = _mm_mullo_epi16(v, k.cr_r);
    const V gt = _mm_add_epi16(_mm_mullo_epi16(u, k.cb_g), _mm_mullo_epi16(v, k.cr_g));
    // Blue is the one sum that can leave the 16-bit range (bright luma with
    // strong blue): it saturates, which after the shift still gives 255.
    return {_mm_srai_epi16(_mm_adds_epi16(le, bt), 6), _mm_srai_epi16(_mm_add_epi16(le, gt), 6),
            _mm_srai_epi16(_mm_add_epi16(le, rt), 6), _mm_srai_epi16(_mm_adds_epi16(lo, bt), 6),
            _mm_srai_epi16(_mm_add_epi16(lo, gt), 6), _mm_srai_epi16(_mm_add_epi16(lo, rt), 6)};
}

// The 48 bytes of 8 pairs from the three words of every pair's 6 bytes,
// w0 = (B G)e, w1 = (R e | B o), w2 = (G R)o (lanes in the order 0 2 4 6
// 1 3 5 7). They go out as 12 dwords: per two pairs 2k and 2k + 1 the words
// of pair 2k, the last word of pair 2k with the first of pair 2k + 1, and the
// last two of pair 2k + 1. With OVERLAP every two pairs take one 16-byte
// store whose last 4 bytes the next store covers (more pixels follow);
// otherwise exactly 48 bytes are written.
template <int VB, bool OVERLAP>
inline void store_rgb24_words(uint8_t *d, V w0, V w1, V w2)
{
    using P = vec<VB>;
    const V a = _mm_unpacklo_epi16(w0, w1);                    // w0 w1 of pairs 0 2 4 6
    const V c = _mm_unpacklo_epi16(w2, _mm_srli_si128(w0, 8)); // w2 of pair 2k, w0 of 2k + 1
    const V e = _mm_unpackhi_epi16(w1, w2);                    // w1 w2 of pairs 1 3 5 7
    const V ac_lo = _mm_unpacklo_epi32(a, c), ac_hi = _mm_unpackhi_epi32(a, c);
    if (OVERLAP) {
        P::store16(d, _mm_unpacklo_epi64(ac_lo, e));
        P::store16(d + 12, pick_dwords<2, 3, 1, 1>(ac_lo, e));
        P::store16(d + 24, pick_dwords<0, 1, 2, 2>(ac_hi, e));
        P::store16(d + 36, pick_dwords<2, 3, 3, 3>(ac_hi, e));
    } else {
        P::store16(d, pick_dwords<0, 1, 0, 2>(ac_lo, pick_dwords<0, 0, 2, 2>(e, ac_lo)));
        P::store16(d + 16, pick_dwords<0, 2, 0, 1>(pick_dwords<3, 3, 1, 1>(ac_lo, e), ac_hi));
        const V last = pick_dwords<2, 3, 2, 3>(e, ac_hi);
        P::store16(d + 32, _mm_shuffle_epi32(last, _MM_SHUFFLE(1, 3, 2, 0)));
    }
}

// One block of 16 pixels, written exactly.
template <int VB, int LUMA>
inline void rgb24_block(const uint8_t *s, uint8_t *d, const rgb_constants<VB> &k)
{
    const bgr_pairs c = rgb24_channels<VB, LUMA>(s, k);
    const V be_re = _mm_packus_epi16(c.be, c.re), ge_bo = _mm_packus_epi16(c.ge, c.bo);
    const V go_ro = _mm_packus_epi16(c.go, c.ro);
    store_rgb24_words<VB, false>(d, _mm_unpacklo_epi8(be_re, ge_bo), _mm_unpackhi_epi8(be_re, ge_bo),
                                 _mm_unpacklo_epi8(go_ro, _mm_srli_si128(go_ro, 8)));
}

// Two blocks (32 pixels) with more pixels after them: the second pixels' G
// and R of both blocks share their packs.
template <int VB, int LUMA>
inline void rgb24_two_blocks(const uint8_t *s, uint8_t *d, const rgb_constants<VB> &k)
{
    const bgr_pairs a = rgb24_channels<VB, LUMA>(s, k), b = rgb24_channels<VB, LUMA>(s + 32, k);
    const V go = _mm_packus_epi16(a.go, b.go), ro = _mm_packus_epi16(a.ro, b.ro);
    const V a_be_re = _mm_packus_epi16(a.be, a.re), a_ge_bo = _mm_packus_epi16(a.ge, a.bo);
    store_rgb24_words<VB, true>(d, _mm_unpacklo_epi8(a_be_re, a_ge_bo), _mm_unpackhi_epi8(a_be_re, a_ge_bo),
                                _mm_unpacklo_epi8(go, ro));
    const V b_be_re = _mm_packus_epi16(b.be, b.re), b_ge_bo = _mm_packus_epi16(b.ge, b.bo);
    store_rgb24_words<VB, true>(d + 48, _mm_unpacklo_epi8(b_be_re, b_ge_bo), _mm_unpackhi_epi8(b_be_re, b_ge_bo),
                                _mm_unpackhi_epi8(go, ro));
}

template <int VB, int LUMA>
void packed_to_rgb24_row(const uint8_t *s, uint8_t *d, int32_t width)
{
    const rgb_constants<VB> k;
    // Overlapping stores while a block follows, then exact ones.
    int32_t x = run_blocks<32>(0, width - 16, [&](int32_t at) { rgb24_two_blocks<VB, LUMA>(s + 2 * at, d + 3 * at, k); });
    x = run_blocks<16>(x, width, [&](int32_t at) { rgb24_block<VB, LUMA>(s + 2 * at, d + 3 * at, k); });
    finish_row(x, width, [&](int32_t at, int32_t n) { ppl_ref::packed_to_rgb24_row(s + 2 * at, d + 3 * at, n, LUMA); });
}

// ---- RGB24 line to RGB32 ---------------------------------------------------------------------

// VB / 4 packed B, G, R pixels in the low 3 VB / 4 bytes to B, G, R, 0 pixels.
template <int VB>
inline V expand_bgr(V c)
{
    const V first = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const V second = _mm_set_epi32(0x00FFFFFF, 0, 0x00FFFFFF, 0);
    // Two pixels to each 64-bit half.
    const V t = VB == 16 ? _mm_unpacklo_epi64(c, _mm_srli_si128(c, 6)) : c;
    return _mm_or_si128(_mm_and_si128(t, first), _mm_and_si128(_mm_slli_epi64(t, 8), second));
}

template <int VB>
void rgb24_to_rgb32_row(const uint8_t *s, uint8_t *d, int32_t width)
{
    using P = vec<VB>;
    const int32_t x = run_blocks<VB>(0, width, [&](int32_t at) {
        const uint8_t *p = s + 3 * at;
        const V a = P::load(p), b = P::load(p + VB), c = P::load(p + 2 * VB);
        uint8_t *o = d + 4 * at;
        P::store(o, expand_bgr<VB>(a));
        P::store(o + VB, expand_bgr<VB>(bytes_from<VB, 3 * VB / 4>(a, b)));
        P::store(o + 2 * VB, expand_bgr<VB>(bytes_from<VB, VB / 2>(b, c)));
        P::store(o + 3 * VB, expand_bgr<VB>(bytes_from<VB, VB / 4>(c, _mm_setzero_si128())));
    });
    finish_row(x, width, [&](int32_t at, int32_t n) { ppl_ref::rgb24_to_rgb32_row(s + 3 * at, d + 4 * at, n); });
}

// ---- the rows of one set ------------------------------------------------------------------------

// The walkers' row functions for VB (the signatures of the reference rows):
// the byte roles and the mirror become template arguments here, once.
template <int VB>
struct rows {
    static void prepare()
    {
        if constexpr (VB == 16)
            init_simd_constants_sse2();
        else
            init_simd_constants_mmx();
    }
    static void packed_pair_to_i420(const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *u,
                                    uint8_t *v, int32_t width, int luma, bool mirror)
    {
        if (luma == 0)
            mirror ? ppl_progressive::packed_pair_to_i420<VB, 0, true>(s0, s1, y0, y1, u, v, width)
                   : ppl_progressive::packed_pair_to_i420<VB, 0, false>(s0, s1, y0, y1, u, v, width);
        else
            mirror ? ppl_progressive::packed_pair_to_i420<VB, 1, true>(s0, s1, y0, y1, u, v, width)
                   : ppl_progressive::packed_pair_to_i420<VB, 1, false>(s0, s1, y0, y1, u, v, width);
    }
    static void packed12_pair_to_i420(const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *u,
                                      uint8_t *v, int32_t width, bool mirror)
    {
        const auto line = mirror ? packed12_line<VB, true> : packed12_line<VB, false>;
        line(s0, y0, u, width);
        line(s1, y1, v, width);
    }
    static void packed_to_rgb24_row(const uint8_t *s, uint8_t *d, int32_t width, int luma)
    {
        luma == 0 ? ppl_progressive::packed_to_rgb24_row<VB, 0>(s, d, width)
                  : ppl_progressive::packed_to_rgb24_row<VB, 1>(s, d, width);
    }
    static void rgb24_to_rgb32_row(const uint8_t *s, uint8_t *d, int32_t width)
    {
        ppl_progressive::rgb24_to_rgb32_row<VB>(s, d, width);
    }
};

} // namespace ppl_progressive
