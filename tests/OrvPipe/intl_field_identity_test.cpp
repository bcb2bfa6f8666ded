// Where every output line comes from. Each field line is painted with samples
// that name its field and line; every output line of every conversion must
// carry the field line (or the mean of the two field lines, or black) that the
// conversion's line rules give it.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "intl_fixture.h"

namespace {

using orvtest::IntlTest;
using orvtest::intl_conversion;
using orvtest::intl_conversions;
using orvtest::intl_fields_buffers;

// A sample triple (Y, U, V) of a uniform line.
struct yuv {
    int y, u, v;
};

// Field 1 and field 2 line i: luma the line's low byte, U the field and the
// line's high bits, V another mix of both, so that no two field lines agree.
yuv field_sample(int field, int32_t i)
{
    return {i & 0xFF, (field << 6) | ((i >> 8) << 4) | (i & 0xF), (i * 3 + field * 101) & 0xFF};
}

yuv mean(yuv a, yuv b)
{
    return {(a.y + b.y + 1) / 2, (a.u + b.u + 1) / 2, (a.v + b.v + 1) / 2};
}

constexpr yuv kBlack = {0x10, 0x80, 0x80};

// The line rules: what output line r is made of (black, or field line mixes).
yuv expected_line(const ppl_context *ctx, int32_t r)
{
    const int32_t d = ctx->decimation;
    const int32_t top = d == -1 ? 0 : ctx->decimation_top_black_lines;
    const int32_t p = r - top;
    const int32_t pictures = d == -1 ? 2 * ctx->in_height : d == 0 ? ctx->in_height : ctx->in_height >> d;
    if (p < 0 || p >= pictures)
        return kBlack;
    switch (d) {
    case 0:
        return field_sample(p % 2 == 0 ? 1 : 2, p / 2); // even lines from f1, odd from f2
    case 1:
        return field_sample(1, p); // f1 line n
    case 2:
        return field_sample(1, 2 * p); // f1 line 2n
    default: {
        const int32_t i = p / 4;
        switch (p % 4) {
        case 0:
            return i == 0 ? field_sample(1, 0) : mean(field_sample(1, i), field_sample(2, i - 1));
        case 1:
            return field_sample(1, i);
        case 2:
            return mean(field_sample(1, i), field_sample(2, i));
        default:
            return field_sample(2, i);
        }
    }
    }
}

class IntlFieldIdentityTest : public IntlTest {
protected:
    void check(const intl_conversion &c, int s, const intl_fields_buffers &fields)
    {
        const auto r = run(c, s, fields);
        ASSERT_TRUE(r.result);
        ASSERT_TRUE(r.canaries_intact);
        const int32_t W = ctx->out_width, H = ctx->out_height;
        const int32_t rows = ctx->decimation == -1 ? 2 * ctx->in_height : H;
        switch (c.out) {
        case INTL_OUT_YUYV:
        case INTL_OUT_UYVY:
            for (int32_t line = 0; line < rows; ++line) {
                const yuv e = expected_line(ctx, line);
                const uint8_t *row = &r.out[static_cast<size_t>(line) * 2 * W];
                for (int32_t x = 0; x < W; ++x) {
                    const int luma = row[2 * x + (c.out == INTL_OUT_YUYV ? 0 : 1)];
                    const int chroma = row[2 * x + (c.out == INTL_OUT_YUYV ? 1 : 0)];
                    ASSERT_EQ(luma, e.y) << "line " << line << " x " << x;
                    ASSERT_EQ(chroma, x % 2 == 0 ? e.u : e.v) << "line " << line << " x " << x;
                }
            }
            break;
        case INTL_OUT_RGB24:
            for (int32_t line = 0; line < rows; ++line) {
                const yuv e = expected_line(ctx, line);
                uint8_t bgr[3];
                intl_ref_ycbcr_to_bgr(e.y, e.u, e.v, bgr);
                const uint8_t *row = &r.out[static_cast<size_t>(H - 1 - line) * 3 * W];
                for (int32_t b = 0; b < 3 * W; ++b)
                    ASSERT_EQ(row[b], bgr[b % 3]) << "line " << line << " byte " << b;
            }
            break;
        case INTL_OUT_I420: {
            const size_t u_plane = static_cast<size_t>(W) * H, v_plane = u_plane + u_plane / 4;
            for (int32_t line = 0; line < rows; ++line)
                for (int32_t x = 0; x < W; ++x)
                    ASSERT_EQ(r.out[static_cast<size_t>(line) * W + x], expected_line(ctx, line).y) << line;
            for (int32_t cr = 0; cr < rows / 2; ++cr) {
                const yuv e = mean(expected_line(ctx, 2 * cr), expected_line(ctx, 2 * cr + 1));
                for (int32_t q = 0; q < W / 2; ++q) {
                    ASSERT_EQ(r.out[u_plane + static_cast<size_t>(cr) * (W / 2) + q], e.u) << "chroma row " << cr;
                    ASSERT_EQ(r.out[v_plane + static_cast<size_t>(cr) * (W / 2) + q], e.v) << "chroma row " << cr;
                }
            }
            break;
        }
        }
    }
};

// Each geometry's mode and black lines on an input of a few lines, and the
// common capture size at its full size (where field line numbers pass 255).
TEST_F(IntlFieldIdentityTest, EveryOutputLineComesFromItsFieldLine)
{
    struct geometry {
        int32_t in_w;
        uint32_t in_h;
        int32_t out_w;
        uint32_t out_h;
        bool full_size;
    };
    const geometry cases[] = {
        {720, 576, 720, 576, true},   {704, 480, 704, 576, false}, {720, 480, 720, 579, false},
        {704, 576, 352, 300, false},  {704, 480, 352, 245, false}, {704, 480, 176, 130, false},
        {704, 576, 176, 144, false},  {640, 480, 1280, 960, false}, {320, 240, 160, 120, false},
        {480, 480, 480, 576, false},
    };
    for (const geometry &g : cases) {
        ASSERT_TRUE(ppl_new_frame_sizes(ctx, g.in_w, g.in_h, g.out_w, g.out_h));
        const int32_t in_h = g.full_size ? static_cast<int32_t>(g.in_h) : 16;
        ASSERT_TRUE(ppl_new_frame_size(ctx, g.in_w, in_h));
        const int32_t lines = in_h / 2;
        for (const intl_conversion &c : intl_conversions()) {
            if (!orvtest::intl_exists(c, ctx->decimation))
                continue;
            intl_fields_buffers fields(g.in_w, in_h, 0);
            for (int field : {1, 2}) {
                orvtest::GuardedBuffer &buffer = field == 1 ? fields.f1 : fields.f2;
                orvtest::paint_field(buffer, g.in_w, lines, c.in, [field](int i, int x) {
                    const yuv s = field_sample(field, i);
                    return std::array<int, 2>{s.y, x % 2 == 0 ? s.u : s.v};
                });
            }
            // A still scene: f0 repeats f2, so no pixel moves.
            std::memcpy(fields.f0.data(), fields.f2.data(), fields.bytes);
            for (int s : orvtest::kSets) {
                SCOPED_TRACE(std::string(c.name) + " " + orvtest::set_name(s) + " " + std::to_string(ctx->out_width) +
                             "x" + std::to_string(ctx->out_height));
                check(c, s, fields);
            }
        }
    }
}

} // namespace
