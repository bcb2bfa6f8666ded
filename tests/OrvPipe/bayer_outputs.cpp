/*
 * Runs one Bayer conversion in guarded buffers and collects what a test compares. A test first
 * sets up a context with configure, which fixes the geometry that output_bytes later reads to size
 * the destination. run_output then converts a private copy of the frame and gathers picture,
 * corrected source, statistics and canaries into one Out. padded_frame stands apart and touches no
 * context.
 */
#include "bayer_outputs.h"

#include <cstring>

#include "bayer/bayer_plan.h"

namespace bayertest {

void PrintTo(const OutputRow &r, std::ostream *os)
{
    *os << r.width << "x" << r.height << " decimation " << r.decimation << " " << name_of(r.controls) << " seed "
        << r.seed << " quality " << r.quality;
}

// The decimation argument is applied and r.decimation is not read, so one row can also be
// converted at another size.
void configure(ppl_context *ctx, const OutputRow &r, int32_t decimation, bool h_mirror, bool v_mirror)
{
    ASSERT_TRUE(ppl_new_frame_size(ctx, r.width, r.height));
    ASSERT_TRUE(ppl_set_quality(ctx, r.quality));
    ASSERT_TRUE(ppl_set_decimation(ctx, decimation, 0, 0));
    ASSERT_TRUE(ppl_set_h_mirror(ctx, h_mirror));
    ASSERT_TRUE(ppl_set_v_mirror(ctx, v_mirror));
    apply(ctx, r.controls, r.seed);
}

std::vector<uint8_t> padded_frame(const std::vector<uint8_t> &raw, int32_t width, int32_t height, int32_t columns,
                                  int32_t below)
{
    const int32_t wp = width + 2 * columns, hp = height + below;
    std::vector<uint8_t> padded(static_cast<size_t>(wp) * hp);
    for (int32_t y = 0; y < hp; ++y)
        for (int32_t x = 0; x < wp; ++x) {
            int32_t sx = x - columns;
            // Reflects without repeating the edge column: at width 128 with 16 columns, x = 0
            // gives -16, then 16, and x = 144 gives 128, then 126. Parity is kept, so each sample
            // stays on its own Bayer colour. One reflection is all there is, so columns must be
            // below width, and below must be less than height.
            sx = sx < 0 ? -sx : sx > width - 1 ? 2 * (width - 1) - sx : sx;
            const int32_t sy = y > height - 1 ? 2 * (height - 1) - y : y;
            padded[static_cast<size_t>(y) * wp + x] = raw[static_cast<size_t>(sy) * width + sx];
        }
    return padded;
}

size_t output_bytes(const ppl_context *ctx, ppl_output_kind output)
{
    const size_t pixels = static_cast<size_t>(ctx->out_pixels);
    if (output == PPL_OUT_RGB32)
        return 4 * pixels;
    return output == PPL_OUT_RGB24 ? 3 * pixels : output == PPL_OUT_I420 ? i420_bytes(ctx) : 2 * pixels;
}

Out run_output(ppl_context *ctx, ppl_output_kind output, int set, const std::vector<uint8_t> &raw, uint8_t fill,
               size_t offset)
{
    using reference = BOOLEAN (*)(ppl_context *, const ppl_frame *);
    using dispatcher = BOOLEAN (*)(ppl_context *, uint8_t *, uint8_t *, int32_t, int32_t);
    const reference ref = output == PPL_OUT_I420    ? process_blrtoi420_ref
                          : output == PPL_OUT_RGB24 ? process_blrtorgb24_ref
                          : output == PPL_OUT_RGB32 ? process_blrtorgb32_ref
                          : output == PPL_OUT_YUYV  ? process_blrtoyuyv_ref
                                                    : process_blrtouyvy_ref;
    const dispatcher dispatch = output == PPL_OUT_I420    ? ppl_process_blrtoi420
                                : output == PPL_OUT_RGB24 ? ppl_process_blrtorgb24
                                : output == PPL_OUT_RGB32 ? ppl_process_blrtorgb32
                                : output == PPL_OUT_YUYV  ? ppl_process_blrtoyuyv
                                                          : ppl_process_blrtouyvy;
    Out out;
    const size_t n = output_bytes(ctx, output);
    // Whole 16-byte steps leave the remainder that picks the set unchanged: set 1 at offset 1
    // gives 24, still 8 past a 16-byte boundary.
    const size_t align = (set == 2 ? 0 : set == 1 ? 8 : 3) + 16 * offset;
    orvtest::GuardedBuffer src(raw.size(), align), dst(n, align);
    // The conversion may correct the source in place, so it works on a copy and raw stays fit for
    // the next run.
    std::memcpy(src.data(), raw.data(), raw.size());
    dst.fill(fill);
    if (set == 0) {
        // The reference is called directly here, so the statistics are cleared before it and
        // finished after it by hand.
        ppl_bayer_clear_statistics(ctx);
        ppl_frame frame{};
        frame.src = frame.raw = src.data();
        frame.dst = dst.data();
        frame.dst_u = dst.data() + ctx->out_pixels;
        out.result = ref(ctx, &frame);
        ppl_bayer_finish_statistics(ctx, PPL_SET_MMX);
    } else {
        const ppl_kernel_set_calls before = ppl_kernel_set_call_counts();
        out.result = dispatch(ctx, src.data(), dst.data(), ctx->in_width, ctx->in_height);
        const ppl_kernel_set_calls after = ppl_kernel_set_call_counts();
        // Exactly one more call must be counted for the expected set; set 0 keeps the default
        // true.
        out.set_ran = set == 2 ? after.sse2 == before.sse2 + 1 : after.mmx == before.mmx + 1;
    }
    out.picture.assign(dst.data(), dst.data() + n);
    out.corrected.assign(src.data(), src.data() + raw.size());
    out.stats = statistics_of(ctx);
    out.canaries = src.canary_intact() && dst.canary_intact();
    return out;
}

} // namespace bayertest
