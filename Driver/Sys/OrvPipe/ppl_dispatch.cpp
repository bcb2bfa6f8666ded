// The per-frame dispatchers: they bring the context's geometry up to date for
// the frame's sizes, choose the kernel set and call one front end from the
// table of conversions.
#include <atomic>

#include "bayer/bayer_plan.h"
#include "ppl_convert.h"

// ---- the table of front ends -----------------------------------------------------------------

// A row of the table: the conversion's name and its front ends in the three sets.
#if PPL_HAVE_VECTOR_SETS
#define PPL_ROW(name, input, output)                                                                       \
    { #name, input, output, process_##name##_ref, process_##name##_mmx, process_##name##_sse2 }
#else
// Without the vector sets all three columns hold the same reference front end, so either choice of
// set runs the same code; the choice still decides which call counter is raised and which
// sub_window_norm row is applied.
#define PPL_ROW(name, input, output)                                                                       \
    { #name, input, output, process_##name##_ref, process_##name##_ref, process_##name##_ref }
#endif

// The rows are indexed directly by ppl_conversion, so their order must follow that enumeration.
// The array bound rejects a surplus row, but a missing one would leave zeroed rows at the end,
// which ppl_conversion_available reports as unavailable.
const ppl_conversion_desc ppl_conversions[PPL_CONV_COUNT] = {
    PPL_ROW(yuyvtoi420, PPL_IN_PACKED, PPL_OUT_I420),
    PPL_ROW(uyvytoi420, PPL_IN_PACKED, PPL_OUT_I420),
    PPL_ROW(yuyvtorgb24, PPL_IN_PACKED, PPL_OUT_RGB24),
    PPL_ROW(uyvytorgb24, PPL_IN_PACKED, PPL_OUT_RGB24),
    PPL_ROW(yuyvyyyytoi420, PPL_IN_PACKED12, PPL_OUT_I420),
    PPL_ROW(uyvyyyyytoi420, PPL_IN_PACKED12, PPL_OUT_I420),
    PPL_ROW(rgb24torgb32, PPL_IN_RGB24, PPL_OUT_RGB32),
    PPL_ROW(intlyuyvtoyuyv, PPL_IN_INTERLACED, PPL_OUT_YUYV),
    PPL_ROW(intlyuyvtoyuyv_no_motion, PPL_IN_INTERLACED, PPL_OUT_YUYV),
    PPL_ROW(intluyvytouyvy, PPL_IN_INTERLACED, PPL_OUT_UYVY),
    PPL_ROW(intluyvytouyvy_no_motion, PPL_IN_INTERLACED, PPL_OUT_UYVY),
    PPL_ROW(intluyvytoyuyv, PPL_IN_INTERLACED, PPL_OUT_YUYV),
    PPL_ROW(intluyvytoyuyv_no_motion, PPL_IN_INTERLACED, PPL_OUT_YUYV),
    PPL_ROW(intlyuyvtouyvy, PPL_IN_INTERLACED, PPL_OUT_UYVY),
    PPL_ROW(intlyuyvtouyvy_no_motion, PPL_IN_INTERLACED, PPL_OUT_UYVY),
    PPL_ROW(intlyuyvtoi420, PPL_IN_INTERLACED, PPL_OUT_I420),
    PPL_ROW(intlyuyvtoi420_no_motion, PPL_IN_INTERLACED, PPL_OUT_I420),
    PPL_ROW(intluyvytoi420, PPL_IN_INTERLACED, PPL_OUT_I420),
    PPL_ROW(intluyvytoi420_no_motion, PPL_IN_INTERLACED, PPL_OUT_I420),
    PPL_ROW(intlyuyvtorgb24, PPL_IN_INTERLACED, PPL_OUT_RGB24),
    PPL_ROW(intlyuyvtorgb24_no_motion, PPL_IN_INTERLACED, PPL_OUT_RGB24),
    PPL_ROW(intluyvytorgb24, PPL_IN_INTERLACED, PPL_OUT_RGB24),
    PPL_ROW(intluyvytorgb24_no_motion, PPL_IN_INTERLACED, PPL_OUT_RGB24),
    PPL_ROW(blrtoi420, PPL_IN_BAYER, PPL_OUT_I420),
    PPL_ROW(blrtoyuyv, PPL_IN_BAYER, PPL_OUT_YUYV),
    PPL_ROW(blrtouyvy, PPL_IN_BAYER, PPL_OUT_UYVY),
    PPL_ROW(blrtorgb24, PPL_IN_BAYER, PPL_OUT_RGB24),
    PPL_ROW(blrtorgb32, PPL_IN_BAYER, PPL_OUT_RGB32),
};

#undef PPL_ROW

namespace {

// Indexed by ppl_kernel_set, so the two set values must be 0 and 1. The counters are independent
// of other data, which is why relaxed ordering is enough; they wrap at 2^32.
std::atomic<uint32_t> set_calls[2];

} // namespace

bool ppl_conversion_available(ppl_conversion conv)
{
    const ppl_conversion_desc &d = ppl_conversions[conv];
    // The reference column does not count here: a row with only a reference front end is refused.
    // One filled column is enough, because ppl_choose_front_end falls back to the other.
    return d.mmx != nullptr || d.sse2 != nullptr;
}

// Precondition: ppl_conversion_available(conv) holds. Otherwise both columns are null and the
// result is a null pointer, which run() would call.
ppl_front_end ppl_choose_front_end(ppl_conversion conv, const ppl_context *ctx,
                                   std::initializer_list<const void *> pointers, ppl_kernel_set *set)
{
    const ppl_conversion_desc &d = ppl_conversions[conv];
    // SSE2 needs every listed pointer on a 16-byte boundary, the processor's SSE2 bit and P3_only
    // equal to 0. A destination ending in 0x8, for example, passes the entries' 8-byte check but
    // selects MMX here.
    ppl_kernel_set chosen = ppl_take_sse2(ctx, pointers) ? PPL_SET_SSE2 : PPL_SET_MMX;
    ppl_front_end fe = chosen == PPL_SET_SSE2 ? d.sse2 : d.mmx;
    if (fe == nullptr) {
        chosen = chosen == PPL_SET_SSE2 ? PPL_SET_MMX : PPL_SET_SSE2;
        fe = chosen == PPL_SET_SSE2 ? d.sse2 : d.mmx;
    }
    // Reported after the possible swap, so the caller learns the set that really runs. The
    // counters and the Bayer normalisation depend on that, not on the first preference.
    if (set != nullptr)
        *set = chosen;
    return fe;
}

ppl_kernel_set_calls ppl_kernel_set_call_counts()
{
    // The two loads are separate, so with frames in progress the pair need not belong to one
    // instant.
    return {set_calls[PPL_SET_MMX].load(std::memory_order_relaxed),
            set_calls[PPL_SET_SSE2].load(std::memory_order_relaxed)};
}

// ---- size checks and output bands ------------------------------------------------------------

bool ppl_frame_sizes_acceptable(const ppl_context *ctx, ppl_output_kind output, int32_t in_width,
                                uint32_t in_height, int32_t out_width, uint32_t out_height)
{
    // Tested ahead of the shortcut below, so sizes already stored in the context cannot bring an
    // odd height past the I420 rule.
    if (output == PPL_OUT_I420 && !ppl_i420_height_ok(out_height))
        return false;
    // Sizes equal to the context's are accepted without a lookup; others must be a known pair.
    // Nothing is stored here, which lets the entries ask this question on their failure path.
    if (in_width == ctx->in_width && static_cast<int32_t>(in_height) == ctx->in_height &&
        out_width == ctx->out_width && static_cast<int32_t>(out_height) == ctx->out_height)
        return true;
    return ppl_frame_size_pair_known(in_width, in_height, out_width, out_height);
}

bool ppl_bayer_size_acceptable(const ppl_context *ctx, int32_t width, int32_t height)
{
    // Only the input size is checked, since a Bayer caller passes no output size; that follows
    // from the decimation.
    return (width == ctx->in_width && height == ctx->in_height) || ppl_frame_size_allowed(width, height);
}

// Splits the output rows into top black, picture and bottom black so that the three always add up
// to the height. With height 480, top 10, bottom 10 and 456 picture lines, the result is 10, 456
// and 14.
ppl_bands ppl_output_bands(const ppl_context *ctx, int32_t picture_lines)
{
    ppl_bands b;
    b.width = ctx->out_width > 0 ? ctx->out_width : 0;
    b.height = ctx->out_height > 0 ? ctx->out_height : 0;
    // Each upper limit passed below is what earlier bands leave over, so it is never negative and
    // a negative input becomes 0.
    auto clamp = [](int32_t v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    b.top = clamp(ctx->decimation_top_black_lines, b.height);
    b.bottom = clamp(ctx->decimation_bottom_black_lines, b.height - b.top);
    // The picture is limited last, so black lines take precedence: with height 480 and two bands
    // of 10, a request for 500 lines is cut to 460.
    b.picture = clamp(picture_lines, b.height - b.top - b.bottom);
    b.bottom = b.height - b.top - b.picture; // rows the geometry leaves over are black too
    return b;
}

ppl_bands ppl_i420_chroma_bands(const ppl_bands &luma)
{
    // Halves round down and the bottom band takes the remainder, so the rows still sum to the
    // chroma height. Luma bands 11, 458 and 11 of 480 rows give 5, 229 and 6 of 240.
    ppl_bands c;
    c.width = luma.width / 2;
    c.height = luma.height / 2;
    c.top = luma.top / 2;
    c.picture = luma.picture / 2;
    c.bottom = c.height - c.top - c.picture;
    return c;
}

// ---- the dispatchers -------------------------------------------------------------------------

namespace {

BOOLEAN run(ppl_front_end fe, ppl_kernel_set set, ppl_context *ctx, const ppl_frame &frame)
{
    // Counted before the call, so a front end that returns FALSE is included, while frames refused
    // earlier by a dispatcher are not.
    set_calls[set].fetch_add(1, std::memory_order_relaxed);
    return fe(ctx, &frame);
}

// Steps shared by every packed, 12-bit, RGB and interlaced dispatcher.
BOOLEAN dispatch(ppl_conversion conv, ppl_context *ctx, ppl_frame frame, int32_t in_width, uint32_t in_height,
                 int32_t out_width, uint32_t out_height)
{
    const ppl_conversion_desc &d = ppl_conversions[conv];
    // A conversion without kernels is refused before anything changes.
    if (!ppl_conversion_available(conv))
        return FALSE;
    // I420 needs whole chroma rows: an odd output height (an odd count of
    // black lines) is refused for every I420 conversion.
    if (d.output == PPL_OUT_I420 && !ppl_i420_height_ok(out_height))
        return FALSE;
    // The geometry is rebuilt only when one of the four sizes differs, so a steady stream skips
    // this work. A refused size ends the call before a front end runs.
    if (in_width != ctx->in_width || static_cast<int32_t>(in_height) != ctx->in_height ||
        out_width != ctx->out_width || static_cast<int32_t>(out_height) != ctx->out_height) {
        if (!ppl_new_frame_sizes(ctx, in_width, in_height, out_width, out_height))
            return FALSE;
    }
    // Must follow the size update, because out_pixels belongs to the geometry of the current
    // frame. The U plane starts directly behind the luma plane; a stale count would misplace it.
    if (d.output == PPL_OUT_I420)
        frame.dst_u = frame.dst + ctx->out_pixels;
    ppl_kernel_set set;
    // Every image pointer the front end receives from the caller takes part in the alignment test;
    // for interlaced input that means all three fields, so one field off a 16-byte boundary rules
    // out the SSE2 preference.
    const ppl_front_end fe =
        d.input == PPL_IN_INTERLACED
            ? ppl_choose_front_end(conv, ctx, {frame.f0, frame.f1, frame.f2, frame.dst}, &set)
            : ppl_choose_front_end(conv, ctx, {frame.src, frame.dst}, &set);
    return run(fe, set, ctx, frame);
}

} // namespace

BOOLEAN ppl_dispatch_progressive(ppl_conversion conv, ppl_context *ctx, const uint8_t *src, uint8_t *dst,
                                 int32_t in_width, uint32_t in_height, int32_t out_width, uint32_t out_height)
{
    // Zero initialisation leaves the field pointers null; dispatch() takes the frame by value and
    // fills in dst_u itself for I420.
    ppl_frame frame{};
    frame.src = src;
    frame.dst = dst;
    return dispatch(conv, ctx, frame, in_width, in_height, out_width, out_height);
}

BOOLEAN ppl_dispatch_interlaced(ppl_conversion conv, ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                int32_t out_width, uint32_t out_height)
{
    // Here src stays null instead, so an interlaced conversion must be described as
    // PPL_IN_INTERLACED in the table, or dispatch() would test the wrong pointers.
    ppl_frame frame{};
    frame.f0 = f0;
    frame.f1 = f1;
    frame.f2 = f2;
    frame.dst = dst;
    return dispatch(conv, ctx, frame, in_width, in_height, out_width, out_height);
}

// These functions neither check the pointers nor save the floating-point state. A direct caller
// has to do both beforehand, as the guard of the exported entries does.
#define PPL_PROGRESSIVE_DISPATCHER(name, conv)                                                          \
    PPL_API BOOLEAN ppl_process_##name(ppl_context *ctx, const uint8_t *src, uint8_t *dst, int32_t in_width, \
                                       uint32_t in_height, int32_t out_width, uint32_t out_height)           \
    {                                                                                                   \
        return ppl_dispatch_progressive(conv, ctx, src, dst, in_width, in_height, out_width, out_height); \
    }

PPL_PROGRESSIVE_DISPATCHER(yuyvtoi420, PPL_CONV_YUYV_TO_I420)
PPL_PROGRESSIVE_DISPATCHER(uyvytoi420, PPL_CONV_UYVY_TO_I420)
PPL_PROGRESSIVE_DISPATCHER(yuyvtorgb24, PPL_CONV_YUYV_TO_RGB24)
PPL_PROGRESSIVE_DISPATCHER(uyvytorgb24, PPL_CONV_UYVY_TO_RGB24)
PPL_PROGRESSIVE_DISPATCHER(yuyvyyyytoi420, PPL_CONV_YUYVYYYY_TO_I420)
PPL_PROGRESSIVE_DISPATCHER(uyvyyyyytoi420, PPL_CONV_UYVYYYYY_TO_I420)
PPL_PROGRESSIVE_DISPATCHER(rgb24torgb32, PPL_CONV_RGB24_TO_RGB32)
#undef PPL_PROGRESSIVE_DISPATCHER

#define PPL_INTERLACED_DISPATCHER(name, conv)                                                             \
    PPL_API BOOLEAN ppl_process_##name(ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,            \
                                       const uint8_t *f2, uint8_t *dst, int32_t in_width,                 \
                                       uint32_t in_height, int32_t out_width, uint32_t out_height)        \
    {                                                                                                     \
        return ppl_dispatch_interlaced(conv, ctx, f0, f1, f2, dst, in_width, in_height, out_width,        \
                                       out_height);                                                       \
    }

PPL_INTERLACED_DISPATCHER(intlyuyvtoyuyv, PPL_CONV_INTL_YUYV_TO_YUYV)
PPL_INTERLACED_DISPATCHER(intluyvytouyvy, PPL_CONV_INTL_UYVY_TO_UYVY)
PPL_INTERLACED_DISPATCHER(intlyuyvtoi420, PPL_CONV_INTL_YUYV_TO_I420)
PPL_INTERLACED_DISPATCHER(intluyvytoi420, PPL_CONV_INTL_UYVY_TO_I420)
PPL_INTERLACED_DISPATCHER(intlyuyvtorgb24, PPL_CONV_INTL_YUYV_TO_RGB24)
PPL_INTERLACED_DISPATCHER(intluyvytorgb24, PPL_CONV_INTL_UYVY_TO_RGB24)
#undef PPL_INTERLACED_DISPATCHER

// ---- Bayer dispatchers -----------------------------------------------------------------------

void ppl_bayer_clear_statistics(ppl_context *ctx)
{
    // The finishing step adds to whole_frame_rgb and all_sub_windows_rgb, so both must start each
    // frame at zero or the previous frame's values would leak in.
    std::memset(ctx->sub_window_rgb, 0, sizeof ctx->sub_window_rgb);
    std::memset(ctx->all_sub_windows_rgb, 0, sizeof ctx->all_sub_windows_rgb);
    std::memset(ctx->whole_frame_rgb, 0, sizeof ctx->whole_frame_rgb);
    std::memset(ctx->qAE_rgb, 0, sizeof ctx->qAE_rgb);
    std::memset(ctx->qual_rgb, 0, sizeof ctx->qual_rgb);
    std::memset(ctx->r_histogram, 0, sizeof ctx->r_histogram);
    std::memset(ctx->g_histogram, 0, sizeof ctx->g_histogram);
    std::memset(ctx->b_histogram, 0, sizeof ctx->b_histogram);
    // With a zero count cell_means leaves its sums alone, so a frame that contributes no cells to
    // a window reports zeros for it.
    ctx->n_qAE_2x2 = 0;
    ctx->n_qual_2x2 = 0;
}

namespace {

// Means of `sums` over `n` cells: R and B by n, G by 2 n, rounded to nearest.
void cell_means(uint32_t (&sums)[3], uint32_t &count, int32_t scale)
{
    // Widened to 64 bits because a 32-bit sum times 256 can exceed 32 bits.
    const uint64_t n = count;
    if (n == 0)
        return;
    // The means carry eight fractional bits, and n / 2 rounds to nearest. A sum of 1000 over 4
    // cells gives 256002 / 4 = 64000, which is 250 * 256.
    sums[0] = static_cast<uint32_t>((uint64_t{sums[0]} * 256 + n / 2) / n);
    // Two G samples per cell make the divisor 2 n and its rounding half n: a sum of 2000 over 4
    // cells again gives 64000.
    sums[1] = static_cast<uint32_t>((uint64_t{sums[1]} * 256 + n) / (2 * n));
    sums[2] = static_cast<uint32_t>((uint64_t{sums[2]} * 256 + n / 2) / n);
    // Scaled last, since the means above need the count that matches the unscaled sums. The scale
    // has eight fractional bits: 256 keeps the count, 1024 multiplies it by 4.
    count = (static_cast<uint32_t>(scale) * count) >> 8;
}

} // namespace

BOOLEAN ppl_dispatch_bayer(ppl_conversion conv, ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                           int32_t height)
{
    const ppl_conversion_desc &d = ppl_conversions[conv];
    if (!ppl_conversion_available(conv))
        return FALSE;
    // The plan decides every refusal before the size is stored, the
    // statistics are cleared or a byte is written.
    ppl_bayer_plan plan;
    // Decimation and black lines come from the context here, so a caller wanting another mode must
    // store it first, as bayer_entry does.
    if (!ppl_bayer_make_plan(&plan, ctx, d.output, ctx->quality, ctx->decimation, ctx->decimation_top_black_lines,
                             ctx->decimation_bottom_black_lines, width, height))
        return FALSE;
    if ((width != ctx->in_width || height != ctx->in_height) && !ppl_new_frame_size(ctx, width, height))
        return FALSE;
    // Placed after the last refusal, so a refused frame leaves the previous frame's statistics
    // readable.
    ppl_bayer_clear_statistics(ctx);
    ppl_frame frame{};
    frame.src = src;
    frame.raw = src;
    frame.dst = dst;
    if (d.output == PPL_OUT_I420)
        frame.dst_u = dst + ctx->out_pixels;
    ppl_kernel_set set;
    // The chosen set is kept because the finishing step needs the normalisation row of the kernels
    // that gathered the sums.
    const ppl_front_end fe = ppl_choose_front_end(conv, ctx, {src, dst}, &set);
    const BOOLEAN result = run(fe, set, ctx, frame);
    // Runs whatever the front end returned, so the statistics are brought to their final scale
    // even when the result is FALSE.
    ppl_bayer_finish_statistics(ctx, set);
    return result;
}

// Turns the raw sums into scaled values in place. It must run exactly once after each clear and
// front end; a second run would scale already finished values again.
void ppl_bayer_finish_statistics(ppl_context *ctx, ppl_kernel_set set)
{
    const uint32_t s = static_cast<uint32_t>(ctx->stats_scale);
    const int32_t *norm = ctx->sub_window_norm[set];
    for (int i = 0; i < PPL_STATS_CELLS; ++i) {
        for (int c = 0; c < 3; ++c) {
            // The scale has eight fractional bits, so 256 leaves a sum unchanged. The whole-frame
            // total takes this value before normalisation, the sub-window the one after it.
            const uint32_t v = (ctx->sub_window_rgb[i][c] * s) >> 8;
            ctx->whole_frame_rgb[c] += v;
            // The normalisation factor has twelve fractional bits: 4096 stands for 1, and 2048
            // would halve the cell.
            ctx->sub_window_rgb[i][c] = (static_cast<uint32_t>(norm[c]) * v) >> 12;
            // The last cell is normalised like the others and counts towards the whole frame, but
            // stays out of the sub-window total.
            if (i < PPL_STATS_CELLS - 1)
                ctx->all_sub_windows_rgb[c] += ctx->sub_window_rgb[i][c];
        }
    }
    // Divides by about 48 without a division and rounds down: 4800 * 341 >> 14 gives 99. The
    // product is formed in 32 bits, so it holds for totals up to 12595212.
    for (uint32_t &v : ctx->all_sub_windows_rgb)
        v = (v * 341u) >> 14;

    // Whole-frame means per sample: R and B over a quarter of the samples, G
    // over half; a frame too small to have samples leaves the sums scaled.
    const uint64_t div4 = static_cast<uint32_t>(ctx->in_pixels_div4);
    // Each smaller count also serves as the rounding half of the next larger one: div8 for div4,
    // and div4 for div2.
    const uint64_t div2 = static_cast<uint32_t>(ctx->in_pixels_div2);
    const uint64_t div8 = static_cast<uint32_t>(ctx->in_pixels_div8);
    if (div4 != 0) {
        // The result has eight fractional bits. For a scaled sum of 7680000 over div4 = 76800,
        // with div8 = 38400, it is 25600, a mean of 100.
        ctx->whole_frame_rgb[0] = static_cast<uint32_t>((uint64_t{ctx->whole_frame_rgb[0]} * 256 + div8) / div4);
        ctx->whole_frame_rgb[2] = static_cast<uint32_t>((uint64_t{ctx->whole_frame_rgb[2]} * 256 + div8) / div4);
    }
    if (div2 != 0)
        ctx->whole_frame_rgb[1] = static_cast<uint32_t>((uint64_t{ctx->whole_frame_rgb[1]} * 256 + div4) / div2);

    // These two windows divide by their own cell counts, not by the frame size. Their sums were
    // not scaled above, so the unscaled counts still match them.
    cell_means(ctx->qAE_rgb, ctx->n_qAE_2x2, ctx->stats_scale);
    cell_means(ctx->qual_rgb, ctx->n_qual_2x2, ctx->stats_scale);
}

#define PPL_BAYER_DISPATCHER(name, conv)                                                                   \
    PPL_API BOOLEAN ppl_process_##name(ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,       \
                                       int32_t height)                                                    \
    {                                                                                                      \
        return ppl_dispatch_bayer(conv, ctx, src, dst, width, height);                                     \
    }

PPL_BAYER_DISPATCHER(blrtoi420, PPL_CONV_BAYER_TO_I420)
PPL_BAYER_DISPATCHER(blrtoyuyv, PPL_CONV_BAYER_TO_YUYV)
PPL_BAYER_DISPATCHER(blrtouyvy, PPL_CONV_BAYER_TO_UYVY)
PPL_BAYER_DISPATCHER(blrtorgb24, PPL_CONV_BAYER_TO_RGB24)
PPL_BAYER_DISPATCHER(blrtorgb32, PPL_CONV_BAYER_TO_RGB32)
#undef PPL_BAYER_DISPATCHER
