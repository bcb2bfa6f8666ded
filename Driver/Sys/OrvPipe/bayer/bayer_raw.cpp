// Raw pass-through of the Bayer paths: the samples as they came, the same in
// every kernel set.
#include <cstring>

#include "bayer/bayer_engine.h"

namespace ppl_bayer {

namespace {

// The marker: a block of 0xFF in the V plane, one cell of a 5 x 6 grid over
// the plane, moving one cell on per raw frame. It is drawn when a tenth of the
// output width is a multiple of 8, whichever set runs; both sets share one
// count.
void draw_marker(ppl_context *ctx, uint8_t *v_plane)
{
    const int32_t wo = ctx->out_width, ho = ctx->out_height;
    const int32_t w10 = wo / 10, h12 = ho / 12;
    if (w10 % 8 != 0)
        return;
    int32_t &n = ctx->mmx.raw_marker_count;
    if (n < 0 || n >= 30)
        n = 0;
    uint8_t *corner = v_plane + (n % 5) * w10 + (static_cast<int64_t>(wo) * (n / 5) * h12) / 2;
    for (int32_t line = 0; line < h12; ++line)
        std::memset(corner + static_cast<size_t>(line) * (wo / 2), 0xFF, static_cast<size_t>(w10));
    n = n + 1 == 30 ? 0 : n + 1;
}

} // namespace

void raw_i420(ppl_context *ctx, const ppl_frame *f)
{
    const int32_t w = ctx->in_width, h = ctx->in_height;
    const size_t q = static_cast<size_t>(ctx->out_pixels_div4);
    uint8_t *y = f->dst, *u = f->dst_u;
    if (ctx->decimation == 0) {
        std::memcpy(y, f->raw, static_cast<size_t>(ctx->in_pixels));
        std::memset(u, 0x80, 2 * q);
    } else if (ctx->decimation == 1) {
        for (int32_t line = 0; line < h; line += 2) {
            const uint8_t *s = f->raw + static_cast<size_t>(line) * w;
            uint8_t *d = y + static_cast<size_t>(line / 2) * (w / 2);
            for (int32_t x = 0; x < w / 2; ++x)
                d[x] = s[2 * x];
        }
        std::memset(u, 0x80, 2 * q);
    }
    draw_marker(ctx, u + q);
}

void raw_rgb24(ppl_context *ctx, const ppl_frame *f)
{
    if (ctx->decimation != 0)
        return;
    const int32_t w = ctx->in_width, h = ctx->in_height;
    for (int32_t line = 0; line < h; ++line) {
        const uint8_t *s = f->raw + static_cast<size_t>(line) * w;
        uint8_t *d = f->dst + static_cast<size_t>(ctx->out_height - 1 - line) * ctx->out_width * 3;
        for (int32_t x = 0; x < w; ++x)
            d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
    }
}

void raw_rgb32(ppl_context *ctx, const ppl_frame *f)
{
    if (ctx->decimation != 0 && ctx->decimation != 1)
        return;
    // Decimation 1 takes every second sample of every second line.
    const int32_t step = ctx->decimation == 0 ? 1 : 2;
    const int32_t w = ctx->in_width, h = ctx->in_height, wo = ctx->out_width;
    for (int32_t line = 0; line < h; line += step) {
        const uint8_t *s = f->raw + static_cast<size_t>(line) * w;
        uint8_t *d = f->dst + static_cast<size_t>(ctx->out_height - 1 - line / step) * wo * 4;
        for (int32_t x = 0; x < wo; ++x) {
            const uint32_t v = s[step * x];
            const uint32_t grey = v | v << 8 | v << 16;
            std::memcpy(d + 4 * static_cast<size_t>(x), &grey, 4);
        }
    }
}

template <bool uyvy>
void raw_packed(ppl_context *ctx, const ppl_frame *f)
{
    const int32_t w = ctx->in_width, h = ctx->in_height;
    auto put = [](uint8_t *d, uint8_t sample) {
        d[uyvy ? 0 : 1] = 0x80;
        d[uyvy ? 1 : 0] = sample;
    };
    if (ctx->decimation == 0) {
        for (int32_t i = 0; i < ctx->in_pixels; ++i)
            put(f->dst + 2 * static_cast<size_t>(i), f->raw[i]);
    } else if (ctx->decimation == 1) {
        uint8_t *d = f->dst;
        for (int32_t line = 0; line < h; line += 2) {
            const uint8_t *s = f->raw + static_cast<size_t>(line) * w + (uyvy ? 1 : 0);
            for (int32_t x = 0; x < w / 2; ++x, d += 2)
                put(d, s[2 * x]);
        }
    }
}

template void raw_packed<false>(ppl_context *, const ppl_frame *);
template void raw_packed<true>(ppl_context *, const ppl_frame *);

} // namespace ppl_bayer
