// Scalar reference of the deinterlacer.
#include "ref/intl_ref.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

uint16_t get_word(const uint8_t *line, int32_t k)
{
    // Building the word from bytes, low byte first, keeps the result independent of host byte
    // order and line alignment; k counts pixels, not bytes.
    return static_cast<uint16_t>(line[2 * k] | (line[2 * k + 1] << 8));
}

void put_word(uint8_t *line, int32_t k, uint16_t w)
{
    line[2 * k] = static_cast<uint8_t>(w);
    line[2 * k + 1] = static_cast<uint8_t>(w >> 8);
}

int luma(intl_in_format in, uint16_t w)
{
    return in == INTL_IN_YUYV ? (w & 0xFF) : (w >> 8);
}

int chroma(intl_in_format in, uint16_t w)
{
    return in == INTL_IN_YUYV ? (w >> 8) : (w & 0xFF);
}

uint16_t make_word(intl_in_format in, int y, int c)
{
    // Both y and c must already lie in 0..255, since a larger value would spill into the other
    // byte or be cut off.
    return in == INTL_IN_YUYV ? static_cast<uint16_t>(y | (c << 8)) : static_cast<uint16_t>(c | (y << 8));
}

int avg(int a, int b)
{
    // Halves round up: avg(1, 2) is 2.
    return (a + b + 1) >> 1;
}

// Black as a studio-range pixel: luma 16 with both chroma values at 128.
constexpr int kBlack = 0x10, kNeutral = 0x80;

// Byte offsets inside the scratch area of intl_ref_picture_line.
constexpr int32_t kMaxLine = 1280 * 2;     // bytes of a field line
constexpr int32_t kMaxDoubled = 2 * kMaxLine;

} // namespace

void intl_ref_blend_line(intl_in_format in, const uint8_t *f0_line, const uint8_t *f1_line,
                         const uint8_t *f1_below, const uint8_t *f2_line, int32_t width, int16_t threshold,
                         uint8_t *out)
{
    // d(j): chroma change of pixel j from f0 to f2; 0 outside the line.
    auto d = [&](int32_t j) {
        if (j < 0 || j >= width)
            return 0;
        return chroma(in, get_word(f2_line, j)) - chroma(in, get_word(f0_line, j));
    };
    for (int32_t k = 0; k < width; ++k) {
        const int dl = d(k - 1), dc = d(k), dr = d(k + 1);
        const int D = dl + dc + dr;
        // M is three times the summed distance of the three changes from their mean, so an equal
        // change across all three gives 0. Changes 0, 10, 0 give D = 10 and M = 10 + 20 + 10 = 40.
        // At a line end the missing neighbour counts as 0, so an even change of 10 there also
        // gives 40.
        const int M = std::abs(3 * dl - D) + std::abs(3 * dc - D) + std::abs(3 * dr - D);
        const uint16_t w2 = get_word(f2_line, k);
        uint16_t w = w2;
        if (M > threshold) {
            // Luma stays that of f2 even here; the f1 lines directly above and below supply chroma
            // alone.
            const int c = avg(chroma(in, get_word(f1_line, k)), chroma(in, get_word(f1_below, k)));
            w = make_word(in, luma(in, w2), c);
        }
        put_word(out, k, w);
    }
}

void intl_ref_double_line(intl_in_format in, const uint8_t *line, int32_t width, uint8_t *out)
{
    const int32_t pairs = width / 2;
    // At the end of the line the last macro-pixel stands in for the missing
    // one to its right.
    auto Y = [&](int32_t x) { return luma(in, get_word(line, x < width ? x : x - 2)); };
    auto U = [&](int32_t m) { return chroma(in, get_word(line, 2 * std::min(m, pairs - 1))); };
    auto V = [&](int32_t m) { return chroma(in, get_word(line, 2 * std::min(m, pairs - 1) + 1)); };
    // Each input pair becomes two output pairs, the second halfway towards the next input pair.
    // Lumas 10, 20 followed by 30 come out as 10, 15, 20, 25, while U and V are each averaged with
    // their own kind from pair m + 1.
    for (int32_t m = 0; m < pairs; ++m) {
        const int32_t x = 2 * m;
        put_word(out, 4 * m + 0, make_word(in, Y(x), U(m)));
        put_word(out, 4 * m + 1, make_word(in, avg(Y(x), Y(x + 1)), V(m)));
        put_word(out, 4 * m + 2, make_word(in, Y(x + 1), avg(U(m), U(m + 1))));
        put_word(out, 4 * m + 3, make_word(in, avg(Y(x + 1), Y(x + 2)), avg(V(m), V(m + 1))));
    }
}

void intl_ref_halve_line(intl_in_format in, const uint8_t *line, int32_t width, uint8_t *out)
{
    auto Y = [&](int32_t x) { return luma(in, get_word(line, x)); };
    auto C = [&](int32_t x) { return chroma(in, get_word(line, x)); };
    // Four input pixels make one output pair, so pixels beyond a multiple of four are dropped.
    // Even pixels carry U and odd ones V, which is why the chroma averages reach two pixels apart.
    for (int32_t q = 0; q < width / 4; ++q) {
        // Output pair q from input pairs 2q and 2q + 1 (pixels 4q .. 4q + 3).
        const int u = avg(C(4 * q), C(4 * q + 2)), v = avg(C(4 * q + 1), C(4 * q + 3));
        put_word(out, 2 * q, make_word(in, avg(Y(4 * q), Y(4 * q + 1)), u));
        put_word(out, 2 * q + 1, make_word(in, avg(Y(4 * q + 2), Y(4 * q + 3)), v));
    }
}

void intl_ref_quarter_line(intl_in_format in, const uint8_t *line, int32_t width, uint8_t *out)
{
    auto Y = [&](int32_t x) { return luma(in, get_word(line, x)); };
    auto C = [&](int32_t x) { return chroma(in, get_word(line, x)); };
    for (int32_t q = 0; q < width / 8; ++q) {
        // Output pair q from input pairs 4q and 4q + 2 (pixels 8q, 8q + 1 and
        // 8q + 4, 8q + 5); pairs 4q + 1 and 4q + 3 are not used.
        const int u = avg(C(8 * q), C(8 * q + 4)), v = avg(C(8 * q + 1), C(8 * q + 5));
        put_word(out, 2 * q, make_word(in, avg(Y(8 * q), Y(8 * q + 1)), u));
        put_word(out, 2 * q + 1, make_word(in, avg(Y(8 * q + 4), Y(8 * q + 5)), v));
    }
}

void intl_ref_average_lines(const uint8_t *a, const uint8_t *b, int32_t bytes, uint8_t *out)
{
    // Each byte is read before its own position is written, so `out` may be the same buffer as
    // `a`; the 1:2 mode relies on this.
    for (int32_t i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(avg(a[i], b[i]));
}

namespace {

// The odd line of field line i (the blended line, or f2 on the last line or in
// the weave).
void odd_line(const intl_plan &plan, intl_in_format in, const intl_fields &f, int32_t i, uint8_t *out)
{
    const int32_t stride = 2 * plan.in_width;
    const uint8_t *f2_line = f.f2 + static_cast<ptrdiff_t>(i) * stride;
    // The last field line has no f1 line below it to blend with, so it is copied from f2 as in the
    // weave.
    if (plan.weave || i == plan.line_pairs - 1) {
        std::memcpy(out, f2_line, static_cast<size_t>(stride));
        return;
    }
    const uint8_t *f1_line = f.f1 + static_cast<ptrdiff_t>(i) * stride;
    intl_ref_blend_line(in, f.f0 + static_cast<ptrdiff_t>(i) * stride, f1_line, f1_line + stride, f2_line,
                        plan.in_width, plan.threshold, out);
}

} // namespace

void intl_ref_picture_line(const intl_plan &plan, intl_in_format in, const intl_fields &f, int32_t p,
                           uint8_t *out, uint8_t *scratch)
{
    const int32_t W = plan.in_width, stride = 2 * W;
    auto f1_line = [&](int32_t i) { return f.f1 + static_cast<ptrdiff_t>(i) * stride; };
    switch (plan.mode) {
    case PPL_DECI_1_1:
        if (p % 2 == 0)
            std::memcpy(out, f1_line(p / 2), static_cast<size_t>(stride));
        else
            odd_line(plan, in, f, p / 2, out);
        return;
    case PPL_DECI_2_1:
        // A field already has half the picture's lines, so halving the width is enough here; the
        // 4:1 case also skips every second field line.
        intl_ref_halve_line(in, f1_line(p), W, out);
        return;
    case PPL_DECI_4_1:
        intl_ref_quarter_line(in, f1_line(2 * p), W, out);
        return;
    default:
        break;
    }
    // 1:2: four lines per field line i.
    const int32_t i = p / 4, r = p % 4;
    uint8_t *odd = scratch;                 // a field line
    uint8_t *doubled = scratch + kMaxLine;  // a doubled line
    // One field line of 2560 bytes plus one doubled line of 5120 fill the promised 7680 exactly.
    static_assert(kMaxLine + kMaxDoubled <= 3 * 1280 * 2);
    switch (r) {
    case 0:
        intl_ref_double_line(in, f1_line(i), W, out);
        // The top picture line has no odd line above it and stays the plain doubled f1 line.
        if (i > 0) {
            odd_line(plan, in, f, i - 1, odd);
            intl_ref_double_line(in, odd, W, doubled);
            intl_ref_average_lines(out, doubled, 2 * stride, out);
        }
        return;
    case 1:
        intl_ref_double_line(in, f1_line(i), W, out);
        return;
    case 2:
        intl_ref_double_line(in, f1_line(i), W, out);
        odd_line(plan, in, f, i, odd);
        intl_ref_double_line(in, odd, W, doubled);
        intl_ref_average_lines(out, doubled, 2 * stride, out);
        return;
    default:
        odd_line(plan, in, f, i, odd);
        intl_ref_double_line(in, odd, W, out);
        return;
    }
}

void intl_ref_ycbcr_to_bgr(int y, int u, int v, uint8_t *bgr)
{
    // Coefficients are scaled by 64, and luma below 16 is treated as 16. With neutral chroma, y =
    // 235 gives 74 * 219 = 16206, and >> 6 yields 253 in all three channels.
    const int yy = 74 * std::max(y - 16, 0);
    const int cu = u - 128, cv = v - 128;
    auto clamp = [](int x) { return static_cast<uint8_t>(std::clamp(x, 0, 255)); };
    bgr[0] = clamp((yy + 129 * cu) >> 6);
    bgr[1] = clamp((yy - 25 * cu - 52 * cv) >> 6);
    bgr[2] = clamp((yy + 102 * cv) >> 6);
}

namespace {

// A source line of the output frame: a picture line or black.
struct row_source {
    // When set, `line` is null, so readers must test this first.
    bool black;
    const uint8_t *line; // picture line in the input order
};

void write_packed_row(intl_in_format in, bool swap, const row_source &src, int32_t width, uint8_t *row)
{
    const intl_in_format out_order = swap ? (in == INTL_IN_YUYV ? INTL_IN_UYVY : INTL_IN_YUYV) : in;
    for (int32_t x = 0; x < width; ++x) {
        if (src.black) {
            put_word(row, x, make_word(out_order, kBlack, kNeutral));
            continue;
        }
        const uint16_t w = get_word(src.line, x);
        put_word(row, x, make_word(out_order, luma(in, w), chroma(in, w)));
    }
}

int row_luma(intl_in_format in, const row_source &src, int32_t x)
{
    return src.black ? kBlack : luma(in, get_word(src.line, x));
}

int row_chroma(intl_in_format in, const row_source &src, int32_t x)
{
    return src.black ? kNeutral : chroma(in, get_word(src.line, x));
}

void write_rgb_row(intl_in_format in, const row_source &src, int32_t width, uint8_t *row)
{
    for (int32_t x = 0; x < width; ++x) {
        if (src.black) {
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 0;
            continue;
        }
        const int y = luma(in, get_word(src.line, x));
        // Both pixels of a pair share its chroma: x = 4 and x = 5 each take U from pixel 4 and V
        // from pixel 5. The width must be even, or x | 1 would step past the last pixel.
        const int u = chroma(in, get_word(src.line, x & ~1));
        const int v = chroma(in, get_word(src.line, x | 1));
        intl_ref_ycbcr_to_bgr(y, u, v, row + 3 * x);
    }
}

} // namespace

BOOLEAN intl_ref_convert(ppl_context *ctx, intl_in_format in, intl_out_format out, bool motion,
                         const ppl_frame *frame)
{
    intl_plan plan;
    // A rejected frame leaves here before this function writes output or advances the frame
    // counter.
    if (!intl_plan_frame(ctx, in, out, motion, frame, &plan))
        return FALSE;
    uint8_t *dst = frame->dst, *dst_u = frame->dst_u;
    const intl_fields fields{frame->f0, frame->f1, frame->f2};
    // Line buffers: two picture lines and the picture-line scratch.
    uint8_t *line_a = ctx->line_buffers;
    // I420 needs two picture lines alive at once, so each gets its own buffer of doubled-line
    // size, with the scratch area behind them.
    uint8_t *line_b = line_a + kMaxDoubled;
    uint8_t *scratch = line_b + kMaxDoubled;
    static_assert(2 * kMaxDoubled + kMaxLine + kMaxDoubled <= PPL_LINE_BUFFERS);

    auto source = [&](int32_t r, uint8_t *buffer) -> row_source {
        // Output row r becomes picture line p by removing the black rows on top; rows before or
        // after the picture are black. A returned line points into `buffer` and lasts until that
        // buffer is filled again.
        const int32_t p = r - plan.top;
        if (p < 0 || p >= plan.pic_lines)
            return {true, nullptr};
        intl_ref_picture_line(plan, in, fields, p, buffer, scratch);
        return {false, buffer};
    };

    const int32_t W = plan.out_width;
    switch (out) {
    case INTL_OUT_YUYV:
    case INTL_OUT_UYVY: {
        // True exactly when input and output byte orders differ.
        const bool swap = (in == INTL_IN_YUYV) != (out == INTL_OUT_YUYV);
        for (int32_t r = 0; r < plan.rows; ++r)
            write_packed_row(in, swap, source(r, line_a), W, dst + static_cast<ptrdiff_t>(r) * 2 * W);
        break;
    }
    case INTL_OUT_RGB24:
        // RGB rows are stored bottom-up: row 0 lands at out_height - 1, the end of the
        // destination.
        for (int32_t r = 0; r < plan.rows; ++r)
            write_rgb_row(in, source(r, line_a), W,
                          dst + static_cast<ptrdiff_t>(plan.out_height - 1 - r) * 3 * W);
        break;
    case INTL_OUT_I420: {
        // The V plane starts right behind the U plane.
        uint8_t *dst_v = dst_u + plan.out_pixels_div4;
        const int32_t cw = W / 2;
        // Rows go in pairs because each 4:2:0 chroma line is shared by two luma lines.
        for (int32_t r = 0; r < plan.rows; r += 2) {
            const row_source top = source(r, line_a);
            uint8_t *y_top = dst + static_cast<ptrdiff_t>(r) * W;
            for (int32_t x = 0; x < W; ++x)
                y_top[x] = static_cast<uint8_t>(row_luma(in, top, x));
            if (r + 1 >= plan.rows)
                break; // an odd last line has no chroma line of its own
            const row_source bottom = source(r + 1, line_b);
            uint8_t *y_bottom = y_top + W;
            for (int32_t x = 0; x < W; ++x)
                y_bottom[x] = static_cast<uint8_t>(row_luma(in, bottom, x));
            const ptrdiff_t c = static_cast<ptrdiff_t>(r / 2) * cw;
            for (int32_t q = 0; q < cw; ++q) {
                // Chroma is averaged vertically only, U from the even pixel and V from the odd. A
                // black row takes part with 128, so U = 90 beside black gives 109.
                dst_u[c + q] = static_cast<uint8_t>(avg(row_chroma(in, top, 2 * q), row_chroma(in, bottom, 2 * q)));
                dst_v[c + q] =
                    static_cast<uint8_t>(avg(row_chroma(in, top, 2 * q + 1), row_chroma(in, bottom, 2 * q + 1)));
            }
        }
        break;
    }
    }
    // Reached only after a full conversion, so this counts converted frames; ppl_n_frame returns
    // it.
    ++ctx->n_frame;
    return TRUE;
}

PPL_INTL_DEFINE_FRONT_ENDS(ref, intl_ref_convert)
