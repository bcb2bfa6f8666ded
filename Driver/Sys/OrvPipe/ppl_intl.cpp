// Frame planning shared by every implementation of the deinterlacer: which
// conversions exist, which geometries they handle, and where the picture and
// the black lines go.
#include "ppl_intl.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace {

bool cross_order(intl_in_format in, intl_out_format out)
{
    return (in == INTL_IN_YUYV && out == INTL_OUT_UYVY) || (in == INTL_IN_UYVY && out == INTL_OUT_YUYV);
}

bool known_formats(intl_in_format in, intl_out_format out)
{
    const bool in_ok = in == INTL_IN_YUYV || in == INTL_IN_UYVY;
    const bool out_ok = out == INTL_OUT_I420 || out == INTL_OUT_RGB24 || out == INTL_OUT_YUYV ||
                        out == INTL_OUT_UYVY;
    return in_ok && out_ok;
}

} // namespace

bool intl_plan_frame(const ppl_context *ctx, intl_in_format in, intl_out_format out, bool motion,
                     const ppl_frame *frame, intl_plan *plan)
{
    if (ctx == nullptr || frame == nullptr || plan == nullptr || !known_formats(in, out))
        return false;
    if (frame->f1 == nullptr || frame->f2 == nullptr || frame->dst == nullptr || (frame->f0 == nullptr && motion))
        return false;
    if (out == INTL_OUT_I420 && frame->dst_u == nullptr)
        return false;

    // Every value other than -1, 0 and 1 takes the quarter-size conversion.
    const int32_t d = ctx->decimation;
    const int32_t mode = (d == PPL_DECI_INTP_1_2 || d == PPL_DECI_1_1 || d == PPL_DECI_2_1) ? d : PPL_DECI_4_1;

    // Conversions that do not exist: the cross-order ones without the motion
    // test or at 1:2, and any conversion without the motion test at 1:2.
    const bool cross = cross_order(in, out);
    if (cross && !motion)
        return false;
    if (mode == PPL_DECI_INTP_1_2 && (cross || !motion))
        return false;

    const int64_t W = ctx->in_width, H = ctx->in_height;
    const int64_t T = ctx->decimation_top_black_lines, B = ctx->decimation_bottom_black_lines;
    // Lines are walked in 16-pixel blocks; the halving steps take 32 and the
    // quartering steps 64 input pixels. The line buffers hold a doubled line
    // of at most 1280 input pixels.
    const int64_t step = mode == 1 ? 32 : mode == 2 ? 64 : 16;
    if (W < 32 || W > 1280 || W % step != 0)
        return false;
    if (H < 2 || H > 1024 || H % 2 != 0)
        return false;
    if (T < 0 || B < 0)
        return false;

    int64_t pic_width = 0, pic_lines = 0;
    switch (mode) {
    case PPL_DECI_INTP_1_2:
        pic_width = 2 * W;
        pic_lines = 2 * H;
        break;
    case PPL_DECI_1_1:
        pic_width = W;
        pic_lines = H;
        break;
    case PPL_DECI_2_1:
        pic_width = W / 2;
        pic_lines = H / 2;
        break;
    default:
        pic_width = W / 4;
        pic_lines = H / 4;
        break;
    }

    // The output the caller sized must be exactly the one this conversion
    // makes; anything else (sizes set without their black lines, a stale
    // output size) is refused rather than written past.
    const int64_t out_width = ctx->out_width, out_height = ctx->out_height;
    if (out_width != pic_width || out_height != pic_lines + T + B)
        return false;
    if (static_cast<int64_t>(ctx->out_pixels) != out_width * out_height ||
        static_cast<int64_t>(ctx->out_pixels_div4) != out_width * out_height / 4)
        return false;

    plan->mode = mode;
    plan->weave = !motion && mode == PPL_DECI_1_1;
    plan->in_width = static_cast<int32_t>(W);
    plan->line_pairs = static_cast<int32_t>(H / 2);
    plan->pic_width = static_cast<int32_t>(pic_width);
    plan->pic_lines = static_cast<int32_t>(pic_lines);
    // 1:2 writes its picture from the top line and no black lines; the lines
    // below the picture keep what they held.
    plan->top = mode == PPL_DECI_INTP_1_2 ? 0 : static_cast<int32_t>(T);
    plan->bottom = mode == PPL_DECI_INTP_1_2 ? 0 : static_cast<int32_t>(B);
    plan->out_width = static_cast<int32_t>(out_width);
    plan->out_height = static_cast<int32_t>(out_height);
    plan->rows = mode == PPL_DECI_INTP_1_2 ? static_cast<int32_t>(pic_lines) : static_cast<int32_t>(out_height);
    plan->out_pixels_div4 = ctx->out_pixels_div4;
    plan->threshold = static_cast<int16_t>(std::clamp<int32_t>(ctx->intl_3T_threshold, INT16_MIN, INT16_MAX));
    return true;
}
