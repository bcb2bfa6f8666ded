// The deinterlacer's vector kernels, one template over the vector width VB
// (the primitives of ppl_simd.h): VB = 8 for the 8-byte set (a block is 8
// pixels in two 4-pixel halves), VB = 16 for the 16-byte set (a block is 16
// pixels in two 8-pixel halves). mmx/intl_deinterlace.cpp and
// sse2/intl_deinterlace.cpp instantiate its front ends (ppl_intl.h) with
// convert<8> and convert<16>.
//
// A frame is made line by line: a producer hands out picture line p in the
// input's byte order (a pointer into f1 or f2 where the line is a field line,
// else the line computed into a buffer, or straight into the output row), and
// one walker per output format places the black lines and writes every line.
// The I420 and RGB24 walkers convert their lines with the progressive rows
// (ppl_progressive_simd.h) of the same width.
// Every load and store of picture data moves VB bytes (VB / 2 for a chroma
// store); the I420 chroma planes are written without any alignment demand.
#pragma once

#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "ppl_intl.h"
#include "ppl_progressive_simd.h"
#include "ppl_simd.h"

namespace intl_simd {

using ppl_simd::avg8;
using ppl_simd::low_words;
using ppl_simd::roles;
using ppl_simd::run_blocks;
using ppl_simd::swap_bytes;
using ppl_simd::V;
using ppl_simd::vec;

// ---- byte roles of the input order ----------------------------------------------

// The byte of every word that holds the luma, and the roles of ppl_simd.h,
// for the input order.
template <intl_in_format IN>
inline constexpr int luma_byte = IN == INTL_IN_YUYV ? 0 : 1;
template <intl_in_format IN>
struct order : roles<luma_byte<IN>> {};

// ---- line kernels (lengths in bytes of packed input, multiples of 2 * VB) --------
// The plan admits only widths whose lines are whole blocks of every kernel, so
// no line has a rest for a scalar step to finish.

// The odd line of a field line: f2's words, the chroma byte of every moving
// pixel replaced by the rounding average of f1 and the f1 line below.
template <int VB, intl_in_format IN>
void blend_line(const uint8_t *f0, const uint8_t *f1, const uint8_t *f1_below, const uint8_t *f2,
                int32_t bytes, int16_t threshold, uint8_t *out)
{
    using P = vec<VB>;
    using O = order<IN>;
    // The test is made on half the measure (below).
    const V half_thr = _mm_set1_epi16(static_cast<int16_t>(threshold >> 1));
    const V cmask = O::chroma_mask();
    const V zero = _mm_setzero_si128();
    auto diff = [&](int32_t off) { return _mm_sub_epi16(O::chroma(P::load(f2 + off)), O::chroma(P::load(f0 + off))); };
    // The differences of neighbouring pixels, p(k) = d(k-1) - d(k), of the
    // vector whose differences are d and whose predecessor's are d_before.
    auto steps = [](V d, V d_before) { return _mm_sub_epi16(P::shl_w(d, d_before), d); };
    // The neighbours outside the line count as pixels without change.
    V d_cur = diff(0), p_cur = steps(d_cur, zero);
    auto block = [&](int32_t off, V d_next) {
        const V p_next = steps(d_next, d_cur);
        // With p = d(k-1) - d(k) and q = d(k) - d(k+1) the three terms
        // 3 d(j) - D are 2p + q, q - p and -(p + 2q). They add up to 0, so
        // their absolute values add up to twice their positive parts: M is
        // even, and M > threshold exactly when the positive parts add up to
        // more than threshold / 2, rounded down.
        const V p = p_cur, q = P::shr_w(p_cur, p_next), pq = _mm_add_epi16(p, q);
        const V half_m = _mm_sub_epi16(_mm_add_epi16(_mm_max_epi16(_mm_add_epi16(pq, p), zero),
                                                     _mm_max_epi16(_mm_sub_epi16(q, p), zero)),
                                       _mm_min_epi16(_mm_add_epi16(pq, q), zero));
        const V moving = _mm_and_si128(_mm_cmpgt_epi16(half_m, half_thr), cmask);
        const V o = P::load(f2 + off);
        const V a = avg8(P::load(f1 + off), P::load(f1_below + off));
        P::store(out + off, _mm_xor_si128(o, _mm_and_si128(_mm_xor_si128(o, a), moving)));
        d_cur = d_next;
        p_cur = p_next;
    };
    const int32_t last = run_blocks<VB>(0, bytes - VB, [&](int32_t off) { block(off, diff(off + VB)); });
    block(last, zero);
}

template <int VB>
void copy_line(const uint8_t *src, int32_t bytes, uint8_t *out)
{
    using P = vec<VB>;
    run_blocks<2 * VB>(0, bytes, [&](int32_t off) {
        const V a = P::load(src + off), b = P::load(src + off + VB);
        P::store(out + off, a);
        P::store(out + off + VB, b);
    });
}

template <int VB>
void swap_line(const uint8_t *src, int32_t bytes, uint8_t *out)
{
    using P = vec<VB>;
    run_blocks<VB>(0, bytes, [&](int32_t off) { P::store(out + off, swap_bytes(P::load(src + off))); });
}

template <int VB>
void fill_line(V pattern, int32_t bytes, uint8_t *out)
{
    using P = vec<VB>;
    run_blocks<VB>(0, bytes, [&](int32_t off) { P::store(out + off, pattern); });
}

template <int VB>
void average_lines(const uint8_t *a, const uint8_t *b, int32_t bytes, uint8_t *out)
{
    using P = vec<VB>;
    run_blocks<VB>(0, bytes, [&](int32_t off) { P::store(out + off, avg8(P::load(a + off), P::load(b + off))); });
}

// 1:2 horizontal doubling: `bytes` of input give 2 * bytes. Output pixel 2x is
// p(x), 2x + 1 the mean of p(x) and p(x + 1); output pair 2m has the chroma of
// pair m, 2m + 1 the mean of pairs m and m + 1; the last pair stands in for the
// one beyond the line.
template <int VB, intl_in_format IN>
void double_line(const uint8_t *src, int32_t bytes, uint8_t *out)
{
    using P = vec<VB>;
    using O = order<IN>;
    const V lmask = O::luma_mask(), cmask = O::chroma_mask();
    V w = P::load(src);
    run_blocks<VB>(0, bytes, [&](int32_t off) {
        const V next = off + VB < bytes ? P::load(src + off + VB) : P::tail(w);
        const V a1 = avg8(w, P::shr_w(w, next));  // luma: mean of p(x), p(x + 1)
        const V a2 = avg8(w, P::shr_w2(w, next)); // chroma: mean of pairs m, m + 1
        V l0, l1, c0, c1;
        P::unpack16(w, a1, l0, l1);
        P::unpack32(w, a2, c0, c1);
        P::store(out + 2 * off, _mm_or_si128(_mm_and_si128(l0, lmask), _mm_and_si128(c0, cmask)));
        P::store(out + 2 * off + VB, _mm_or_si128(_mm_and_si128(l1, lmask), _mm_and_si128(c1, cmask)));
        w = next;
    });
}

// Half size: output pixel x = mean of input pixels 2x, 2x + 1; output pair q
// has the means of the chroma of input pairs 2q and 2q + 1.
template <int VB, intl_in_format IN>
void halve_line(const uint8_t *src, int32_t bytes, uint8_t *out)
{
    using P = vec<VB>;
    using O = order<IN>;
    const V lmask = O::luma_mask(), cmask = O::chroma_mask();
    const V zero = _mm_setzero_si128();
    run_blocks<2 * VB>(0, bytes, [&](int32_t off) {
        const V w0 = P::load(src + off), w1 = P::load(src + off + VB);
        const V a0 = avg8(w0, P::shr_w(w0, zero)), a1 = avg8(w1, P::shr_w(w1, zero));
        const V b0 = avg8(w0, P::shr_w2(w0, zero)), b1 = avg8(w1, P::shr_w2(w1, zero));
        const V luma = P::packs32(low_words(a0), low_words(a1));
        const V chroma = P::even_dwords(b0, b1);
        P::store(out + off / 2, _mm_or_si128(_mm_and_si128(luma, lmask), _mm_and_si128(chroma, cmask)));
    });
}

// Quarter size: output pixel x = mean of input pixels 4x, 4x + 1; output pair
// q has the means of the chroma of input pairs 4q and 4q + 2.
template <int VB, intl_in_format IN>
void quarter_line(const uint8_t *src, int32_t bytes, uint8_t *out)
{
    using P = vec<VB>;
    using O = order<IN>;
    const V lmask = O::luma_mask(), cmask = O::chroma_mask();
    const V zero = _mm_setzero_si128();
    run_blocks<4 * VB>(0, bytes, [&](int32_t off) {
        V w[4], a[4];
        for (int k = 0; k < 4; ++k) {
            w[k] = P::load(src + off + k * VB);
            a[k] = low_words(avg8(w[k], P::shr_w(w[k], zero)));
        }
        // Luma: word 0 of every 8 input pixels' pair of means.
        const V luma = P::packs32(low_words(P::packs32(a[0], a[1])), low_words(P::packs32(a[2], a[3])));
        V chroma;
        if constexpr (VB == 16) {
            // Pairs 4q and 4q + 2 lie 8 bytes apart in one vector.
            V b[4];
            for (int k = 0; k < 4; ++k)
                b[k] = avg8(w[k], _mm_srli_si128(w[k], 8));
            chroma = _mm_unpacklo_epi64(_mm_unpacklo_epi32(b[0], b[1]), _mm_unpacklo_epi32(b[2], b[3]));
        } else {
            // ... and in consecutive vectors here.
            chroma = P::even_dwords(avg8(w[0], w[1]), avg8(w[2], w[3]));
        }
        P::store(out + off / 4, _mm_or_si128(_mm_and_si128(luma, lmask), _mm_and_si128(chroma, cmask)));
    });
}

template <int VB, intl_in_format IN>
void luma_row(const uint8_t *line, int32_t bytes, uint8_t *y)
{
    using P = vec<VB>;
    using O = order<IN>;
    run_blocks<2 * VB>(0, bytes, [&](int32_t off) {
        P::store(y + off / 2, P::packus(O::luma(P::load(line + off)), O::luma(P::load(line + off + VB))));
    });
}

// ---- black lines in the input order, as a source line of I420 row pairs ----------

inline constexpr int32_t kMaxFieldLine = 1280 * 2; // bytes of the widest field line

template <intl_in_format IN>
struct black_source {
    static constexpr std::array<uint8_t, kMaxFieldLine> make()
    {
        std::array<uint8_t, kMaxFieldLine> a{};
        for (int32_t i = 0; i < kMaxFieldLine; i += 2) {
            a[i] = IN == INTL_IN_YUYV ? 0x10 : 0x80;
            a[i + 1] = IN == INTL_IN_YUYV ? 0x80 : 0x10;
        }
        return a;
    }
    alignas(64) static constexpr std::array<uint8_t, kMaxFieldLine> line = make();
};

// ---- the picture producer -------------------------------------------------------

template <int VB, intl_in_format IN>
class producer {
public:
    producer(const intl_plan &plan, const uint8_t *f0, const uint8_t *f1, const uint8_t *f2, uint8_t *buffers)
        : plan_(plan), f0_(f0), f1_(f1), f2_(f2), stride_(2 * plan.in_width)
    {
        // Buffers of the 1:2 mode: two doubled odd lines, the doubled even
        // line, a mean of two doubled lines and one odd field line.
        const int32_t doubled = 2 * kMaxFieldLine;
        ho_prev_ = buffers;
        ho_cur_ = buffers + doubled;
        he_ = buffers + 2 * doubled;
        mean_ = buffers + 3 * doubled;
        odd_ = buffers + 4 * doubled;
        static_assert(4 * 2 * kMaxFieldLine + kMaxFieldLine <= PPL_LINE_BUFFERS);
    }

    // Picture line p in the input order. A line that has to be computed goes
    // into `target` (a line buffer or the output row itself), except at 1:2,
    // which keeps its own buffers.
    // Kept inline in the walkers' line loops: a call a line costs a tenth of a
    // cross-order frame.
    [[gnu::always_inline]] const uint8_t *line(int32_t p, uint8_t *target)
    {
        switch (plan_.mode) {
        case PPL_DECI_1_1:
            if (p % 2 == 0)
                return field_line(f1_, p / 2);
            return odd_line(p / 2, target);
        case PPL_DECI_2_1:
            halve_line<VB, IN>(field_line(f1_, p), stride_, target);
            return target;
        case PPL_DECI_4_1:
            quarter_line<VB, IN>(field_line(f1_, 2 * p), stride_, target);
            return target;
        default:
            return doubled_line(p);
        }
    }

private:
    const uint8_t *field_line(const uint8_t *field, int32_t i) const
    {
        return field + static_cast<ptrdiff_t>(i) * stride_;
    }

    // The odd line of field line i: blended, or f2 on the last line and in the
    // weave.
    const uint8_t *odd_line(int32_t i, uint8_t *target)
    {
        if (plan_.weave || i == plan_.line_pairs - 1)
            return field_line(f2_, i);
        const uint8_t *f1_line = field_line(f1_, i);
        blend_line<VB, IN>(field_line(f0_, i), f1_line, f1_line + stride_, field_line(f2_, i), stride_,
                           plan_.threshold, target);
        return target;
    }

    void start_field_line(int32_t i)
    {
        if (i == current_ + 1) {
            std::swap(ho_prev_, ho_cur_);
        } else if (i > 0) {
            double_line<VB, IN>(odd_line(i - 1, odd_), stride_, ho_prev_);
        }
        double_line<VB, IN>(odd_line(i, odd_), stride_, ho_cur_);
        double_line<VB, IN>(field_line(f1_, i), stride_, he_);
        current_ = i;
    }

    // 1:2: lines 4i (mean of the doubled f1 line and the doubled odd line
    // above; the doubled f1 line on field line 0), 4i + 1 (doubled f1 line),
    // 4i + 2 (mean of the doubled f1 and odd lines), 4i + 3 (doubled odd line).
    const uint8_t *doubled_line(int32_t p)
    {
        const int32_t i = p / 4;
        if (i != current_)
            start_field_line(i);
        const int32_t bytes = 2 * stride_;
        switch (p % 4) {
        case 0:
            if (i == 0)
                return he_;
            average_lines<VB>(he_, ho_prev_, bytes, mean_);
            return mean_;
        case 1:
            return he_;
        case 2:
            average_lines<VB>(he_, ho_cur_, bytes, mean_);
            return mean_;
        default:
            return ho_cur_;
        }
    }

    const intl_plan &plan_;
    const uint8_t *f0_, *f1_, *f2_;
    int32_t stride_;
    int32_t current_ = -2;
    uint8_t *ho_prev_, *ho_cur_, *he_, *mean_, *odd_;
};

// ---- the walkers, one per output format ------------------------------------------

template <int VB, intl_in_format IN>
void write_packed(const intl_plan &plan, producer<VB, IN> &pic, bool swap, uint8_t *dst, uint8_t *buffer)
{
    const int32_t bytes = 2 * plan.out_width;
    const V black = swap ? order<IN == INTL_IN_YUYV ? INTL_IN_UYVY : INTL_IN_YUYV>::black() : order<IN>::black();
    for (int32_t r = 0; r < plan.rows; ++r) {
        uint8_t *row = dst + static_cast<ptrdiff_t>(r) * bytes;
        const int32_t p = r - plan.top;
        if (p < 0 || p >= plan.pic_lines) {
            fill_line<VB>(black, bytes, row);
        } else if (!swap) {
            const uint8_t *src = pic.line(p, row);
            if (src != row)
                copy_line<VB>(src, bytes, row);
        } else {
            swap_line<VB>(pic.line(p, buffer), bytes, row);
        }
    }
}

template <int VB, intl_in_format IN>
void write_rgb24(const intl_plan &plan, producer<VB, IN> &pic, uint8_t *dst, uint8_t *buffer)
{
    const int32_t row_bytes = 3 * plan.out_width;
    for (int32_t r = 0; r < plan.rows; ++r) {
        uint8_t *row = dst + static_cast<ptrdiff_t>(plan.out_height - 1 - r) * row_bytes;
        const int32_t p = r - plan.top;
        if (p < 0 || p >= plan.pic_lines)
            fill_line<VB>(_mm_setzero_si128(), row_bytes, row);
        else
            ppl_progressive::packed_to_rgb24_row<VB, luma_byte<IN>>(pic.line(p, buffer), row, plan.out_width);
    }
}

template <int VB, intl_in_format IN>
void write_i420(const intl_plan &plan, producer<VB, IN> &pic, uint8_t *dst_y, uint8_t *dst_u, uint8_t *buffer_a,
                uint8_t *buffer_b)
{
    using P = vec<VB>;
    const int32_t W = plan.out_width, bytes = 2 * W, cw = W / 2;
    uint8_t *dst_v = dst_u + plan.out_pixels_div4;
    const uint8_t *black = black_source<IN>::line.data();
    auto source = [&](int32_t r, uint8_t *buffer) -> const uint8_t * {
        const int32_t p = r - plan.top;
        return p < 0 || p >= plan.pic_lines ? nullptr : pic.line(p, buffer);
    };
    for (int32_t r = 0; r < plan.rows; r += 2) {
        uint8_t *y = dst_y + static_cast<ptrdiff_t>(r) * W;
        const uint8_t *upper = source(r, buffer_a);
        if (r + 1 >= plan.rows) {
            // An odd last line has no chroma line of its own.
            if (upper == nullptr)
                fill_line<VB>(_mm_set1_epi8(0x10), W, y);
            else
                luma_row<VB, IN>(upper, bytes, y);
            break;
        }
        const uint8_t *lower = source(r + 1, buffer_b);
        const ptrdiff_t c = static_cast<ptrdiff_t>(r / 2) * cw;
        if (upper == nullptr && lower == nullptr) {
            fill_line<VB>(_mm_set1_epi8(0x10), 2 * W, y);
            const V neutral = _mm_set1_epi8(static_cast<char>(0x80));
            run_blocks<VB / 2>(0, cw, [&](int32_t x) {
                P::store_half(dst_u + c + x, neutral);
                P::store_half(dst_v + c + x, neutral);
            });
            continue;
        }
        ppl_progressive::packed_pair_to_i420<VB, luma_byte<IN>, false>(upper ? upper : black, lower ? lower : black, y,
                                                                        y + W, dst_u + c, dst_v + c, W);
    }
}

// ---- one whole conversion ----------------------------------------------------------

template <int VB, intl_in_format IN>
void run(ppl_context *ctx, const intl_plan &plan, intl_out_format out, const uint8_t *f0, const uint8_t *f1,
         const uint8_t *f2, uint8_t *dst, uint8_t *dst_u)
{
    // Two line buffers for the lines a walker asks for. They are not apart
    // from the 1:2 producer's buffers: the producer's first buffer (a doubled
    // line of 2 x kMaxFieldLine bytes at the same address) is the same memory,
    // buffer_a its first half and buffer_b its second. That is safe only
    // because at 1:2 the producer ignores the target a walker hands it, and
    // the walkers never write these buffers themselves.
    uint8_t *buffers = ctx->line_buffers;
    uint8_t *buffer_a = buffers, *buffer_b = buffers + kMaxFieldLine;
    producer<VB, IN> pic(plan, f0, f1, f2, buffers);
    switch (out) {
    case INTL_OUT_I420:
        write_i420<VB, IN>(plan, pic, dst, dst_u, buffer_a, buffer_b);
        break;
    case INTL_OUT_RGB24:
        write_rgb24<VB, IN>(plan, pic, dst, buffer_a);
        break;
    default:
        write_packed<VB, IN>(plan, pic, (IN == INTL_IN_YUYV) != (out == INTL_OUT_YUYV), dst, buffer_a);
        break;
    }
}

template <int VB>
BOOLEAN convert(ppl_context *ctx, intl_in_format in, intl_out_format out, bool motion, const ppl_frame *frame)
{
    intl_plan plan;
    if (!intl_plan_frame(ctx, in, out, motion, frame, &plan))
        return FALSE;
    // The I420 and RGB24 lines are the progressive rows, which read the
    // set's constant block.
    ppl_progressive::rows<VB>::prepare();
    if (in == INTL_IN_YUYV)
        run<VB, INTL_IN_YUYV>(ctx, plan, out, frame->f0, frame->f1, frame->f2, frame->dst, frame->dst_u);
    else
        run<VB, INTL_IN_UYVY>(ctx, plan, out, frame->f0, frame->f1, frame->f2, frame->dst, frame->dst_u);
    ++ctx->n_frame;
    return TRUE;
}

} // namespace intl_simd

