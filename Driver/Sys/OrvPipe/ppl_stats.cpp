// Frame statistics getters.
#include "ppl_context.h"

namespace {

// Cells are numbered row by row in the grid of 8 columns and 6 rows, so 19 and 20 are row 2,
// columns 3 and 4, and 27 and 28 are the same columns of row 3.
constexpr int kCentreCells[4] = {19, 20, 27, 28};

bool is_centre(int cell)
{
    for (int c : kCentreCells)
        if (c == cell)
            return true;
    return false;
}

// Cells of rows 1 to 4 and columns 1 to 6 that are not centre cells.
bool is_ring(int cell)
{
    const int row = cell / 8, column = cell % 8;
    return row >= 1 && row <= 4 && column >= 1 && column <= 6 && !is_centre(cell);
}

uint32_t *centre_weighted(ppl_context *ctx, uint32_t (&result)[3], int32_t k)
{
    // In fast quality the caller gets the whole-frame means themselves and `result` stays
    // untouched.
    if (ctx->quality == PPL_QUALITY_FAST)
        return ctx->whole_frame_rgb;
    for (int c = 0; c < 3; ++c) {
        uint32_t centre = 0, ring = 0;
        for (int cell = 0; cell < 48; ++cell) {
            if (is_centre(cell))
                centre += ctx->sub_window_rgb[cell][c];
            else if (is_ring(cell))
                ring += ctx->sub_window_rgb[cell][c];
        }
        // The three terms overlap: an outer cell counts once, a ring cell twice and a centre cell
        // k + 1 times. The weights add up to 4(k + 1) + 20 * 2 + 24 = 4k + 68, the divisor. With k
        // = 3 and every mean 100, (1200 + 4800 + 2000) / 80 = 100.
        const uint32_t sum = static_cast<uint32_t>(k) * centre + 48u * ctx->all_sub_windows_rgb[c] + ring;
        result[c] = static_cast<uint32_t>(static_cast<int32_t>(sum) / (4 * k + 68));
    }
    return result;
}

} // namespace

PPL_API int32_t ppl_n_sub_windows(ppl_context *, int32_t *columns, int32_t *rows)
{
    if (columns)
        *columns = 8;
    if (rows)
        *rows = 6;
    return 48;
}

PPL_API uint32_t *ppl_rgb_means_sub_windows(ppl_context *ctx)
{
    return &ctx->sub_window_rgb[0][0];
}

PPL_API uint32_t *ppl_rgb_means_outside_all_sub_windows(ppl_context *ctx)
{
    // Index 48 is the row after the window cells 0 to 47.
    return ctx->sub_window_rgb[48];
}

PPL_API uint32_t *ppl_rgb_means_all_sub_windows(ppl_context *ctx)
{
    return ctx->all_sub_windows_rgb;
}

PPL_API uint32_t *ppl_rgb_means_whole_frame(ppl_context *ctx)
{
    return ctx->whole_frame_rgb;
}

PPL_API uint32_t *ppl_rgb_means_whole_frame_4pts(ppl_context *ctx)
{
    if (ctx->quality == PPL_QUALITY_FAST)
        return ctx->whole_frame_rgb;
    for (int c = 0; c < 3; ++c) {
        uint32_t sum = 0;
        for (int cell : kCentreCells)
            sum += ctx->sub_window_rgb[cell][c];
        // The shift drops the fraction: 10, 10, 10 and 13 sum to 43 and give 10. The result lives
        // in the context, so the next call overwrites it.
        ctx->rgb_means_4pts[c] = sum >> 2;
    }
    return ctx->rgb_means_4pts;
}

PPL_API uint32_t *ppl_rgb_means_whole_frame_central4(ppl_context *ctx)
{
    // k = 3 gives a centre cell weight 4; the variants below pass 7 and 15 for weights 8 and 16.
    return centre_weighted(ctx, ctx->rgb_means_central4, 3);
}

PPL_API uint32_t *ppl_rgb_means_whole_frame_central8(ppl_context *ctx)
{
    return centre_weighted(ctx, ctx->rgb_means_central8, 7);
}

PPL_API uint32_t *ppl_rgb_means_whole_frame_central16(ppl_context *ctx)
{
    return centre_weighted(ctx, ctx->rgb_means_central16, 15);
}

PPL_API uint32_t *ppl_qAE_rgb_means_whole_frame(ppl_context *ctx)
{
    return ctx->qAE_rgb;
}

PPL_API uint32_t ppl_n_qAE_2x2_whole_frame(ppl_context *ctx)
{
    return ctx->n_qAE_2x2;
}

PPL_API uint32_t *ppl_qual_rgb_means_whole_frame(ppl_context *ctx)
{
    return ctx->qual_rgb;
}

PPL_API uint32_t ppl_n_qual_2x2_whole_frame(ppl_context *ctx)
{
    return ctx->n_qual_2x2;
}

PPL_API int32_t ppl_n_frame(ppl_context *ctx)
{
    return ctx->n_frame;
}

PPL_API uint32_t *ppl_r_histogram(ppl_context *ctx)
{
    return ctx->r_histogram;
}

PPL_API uint32_t *ppl_g_histogram(ppl_context *ctx)
{
    return ctx->g_histogram;
}

PPL_API uint32_t *ppl_b_histogram(ppl_context *ctx)
{
    return ctx->b_histogram;
}
