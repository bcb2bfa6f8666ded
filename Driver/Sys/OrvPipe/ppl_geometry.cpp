// The pool of pipeline contexts and the frame geometry: input and output
// sizes, decimation, black lines and the accepted size pairs.
#include <atomic>
#include <cstdint>
#include <limits>

#include "ppl_context.h"

namespace {

// A dimension of the input as the output sees it at decimation mode d.
int64_t shifted(int64_t x, int32_t d)
{
    return d < 0 ? x * 2 : x >> d;
}

// The largest output format takes 4 bytes a pixel; every size the kernels
// compute from the geometry must fit a signed 32-bit value.
constexpr int64_t kMaxOutputBytes = std::numeric_limits<int32_t>::max();

bool output_geometry_fits(int32_t in_width, int32_t in_height, int32_t mode, int64_t top, int64_t bottom)
{
    if (top < 0 || bottom < 0)
        return false;
    const int64_t width = shifted(in_width, mode);
    const int64_t height = shifted(in_height, mode) + top + bottom;
    if (height > std::numeric_limits<int32_t>::max() || width > std::numeric_limits<int32_t>::max())
        return false;
    return width * height * 4 <= kMaxOutputBytes;
}

void store_output_geometry(ppl_context *ctx, int32_t mode, int32_t top, int32_t bottom)
{
    ctx->decimation = mode;
    ctx->decimation_top_black_lines = top;
    ctx->decimation_bottom_black_lines = bottom;
    ctx->out_width = static_cast<int32_t>(shifted(ctx->in_width, mode));
    ctx->out_width_div2 = ctx->out_width / 2;
    ctx->out_height = static_cast<int32_t>(shifted(ctx->in_height, mode) + top + bottom);
    ctx->out_pixels = ctx->out_width * ctx->out_height;
    ctx->out_pixels_div4 = ctx->out_pixels / 4;
}

BOOLEAN rebuild_out_steps(ppl_context *ctx)
{
    return ppl_rebuild([ctx]<int VB>() { return build_out_step<VB>(ctx); });
}

// Accepted (input, output) size pairs. An output height must be one of
// `heights` (when given) and, with `at_least_picture`, not below the picture.
struct size_pair {
    int32_t in_width;
    uint32_t in_heights[2];
    int32_t out_width;
    uint32_t out_heights[2]; // 0 = any
    bool at_least_picture;
    int32_t mode;
};

constexpr size_pair frame_size_pairs[] = {
    {320, {240, 240}, 320, {240, 240}, false, PPL_DECI_1_1},
    {320, {240, 240}, 160, {120, 120}, false, PPL_DECI_2_1},
    {480, {480, 576}, 480, {480, 576}, true, PPL_DECI_1_1},
    {640, {480, 480}, 640, {480, 480}, false, PPL_DECI_1_1},
    // 640x480 -> 352x240 and 352x288 are not accepted: no conversion makes a
    // 352-wide picture of a 640-wide input, and the 640x480 picture would not
    // fit a buffer of the requested size.
    {640, {480, 480}, 320, {240, 240}, false, PPL_DECI_2_1},
    {640, {480, 480}, 160, {120, 120}, false, PPL_DECI_4_1},
    {640, {480, 480}, 1280, {960, 960}, false, PPL_DECI_INTP_1_2},
    {704, {480, 576}, 704, {0, 0}, true, PPL_DECI_1_1},
    {704, {480, 576}, 352, {0, 0}, true, PPL_DECI_2_1},
    {704, {480, 576}, 176, {0, 0}, true, PPL_DECI_4_1},
    {720, {480, 576}, 720, {0, 0}, true, PPL_DECI_1_1},
    {1280, {1024, 1024}, 1280, {1024, 1024}, false, PPL_DECI_1_1},
};

const size_pair *find_pair(int32_t in_w, uint32_t in_h, int32_t out_w, uint32_t out_h)
{
    for (const size_pair &p : frame_size_pairs) {
        if (p.in_width != in_w || out_w != p.out_width)
            continue;
        if (in_h != p.in_heights[0] && in_h != p.in_heights[1])
            continue;
        if (p.out_heights[0] != 0 && out_h != p.out_heights[0] && out_h != p.out_heights[1])
            continue;
        if (p.at_least_picture && out_h < static_cast<uint32_t>(shifted(in_h, p.mode)))
            continue;
        return &p;
    }
    return nullptr;
}

// The geometry a size pair asks for: its own mode and black lines.
struct pair_geometry {
    int32_t mode, top, bottom;
};

// Whether ppl_new_frame_sizes takes the pair: it is in the table, the input is
// a size the kernels walk, and the output with the pair's own black lines fits.
bool resolve_pair(int32_t in_width, uint32_t in_height, int32_t out_width, uint32_t out_height, pair_geometry &g)
{
    const size_pair *pair = find_pair(in_width, in_height, out_width, out_height);
    if (pair == nullptr || !ppl_frame_size_allowed(in_width, static_cast<int32_t>(in_height)))
        return false;
    const int64_t black = static_cast<int64_t>(out_height) - shifted(in_height, pair->mode);
    const int64_t top = black / 2, bottom = black - top;
    if (!output_geometry_fits(in_width, static_cast<int32_t>(in_height), pair->mode, top, bottom))
        return false;
    g = {pair->mode, static_cast<int32_t>(top), static_cast<int32_t>(bottom)};
    return true;
}

void store_input_geometry(ppl_context *ctx, int32_t width, int32_t height)
{
    ctx->in_width = width;
    ctx->in_height = height;
    ctx->in_pixels = width * height;
    ctx->in_pixels_div2 = ctx->in_pixels / 2;
    ctx->in_pixels_div4 = ctx->in_pixels / 4;
    ctx->in_pixels_div8 = ctx->in_pixels / 8;
}

// Everything derived from the sizes: the statistics grid, the output steps
// and the counts and scales, for each usable kernel set.
BOOLEAN rebuild_size_parameters(ppl_context *ctx)
{
    return ppl_rebuild([ctx]<int VB>() {
        BOOLEAN ok = build_stats_grid<VB>(ctx);
        ok = build_out_step<VB>(ctx) && ok;
        ok = build_counts_and_scales<VB>(ctx) && ok;
        return ok;
    });
}

bool is_pool_slot(const ppl_context *ctx)
{
    for (const ppl_context &slot : ppl_context_pool)
        if (&slot == ctx)
            return true;
    return false;
}

} // namespace

bool ppl_frame_size_allowed(int32_t width, int32_t height)
{
    const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    if (w > 1280 || h > 1024 || 4 * w + 48 > 8192 || 3 * w + 48 > 4096)
        return false;
    // The kernels walk lines in 16-pixel blocks and line pairs, and the
    // statistics grid needs at least one block and one line pair per cell.
    return w >= 128 && w % 16 == 0 && h >= 12 && h % 2 == 0;
}

bool ppl_frame_size_pair_known(int32_t in_width, uint32_t in_height, int32_t out_width, uint32_t out_height)
{
    pair_geometry g;
    return resolve_pair(in_width, in_height, out_width, out_height, g);
}

PPL_API ppl_context *ppl_init(void)
{
    for (ppl_context &slot : ppl_context_pool) {
        std::atomic_ref<uint8_t> in_use(slot.in_use);
        uint8_t expected = 0;
        if (!in_use.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
            continue;
        slot.line_ring_8k = slot.line_buffers;
        for (int i = 0; i < 4; ++i)
            slot.line_ring_4k[i] = slot.line_buffers + PPL_RING_8K + i * PPL_RING_4K;
        ppl_reset_all_controls(&slot);
        slot.valid = 1;
        return &slot;
    }
    return nullptr;
}

PPL_API BOOLEAN ppl_free(ppl_context *ctx)
{
    // Only a handed-out slot of the pool is taken back; anything else (NULL, a
    // freed slot, a foreign pointer) is refused and nothing is written.
    if (ctx == nullptr || !is_pool_slot(ctx))
        return FALSE;
    // One compare-and-swap takes the slot from handed out (1) to being freed
    // (2): of two threads freeing the same slot only one gets past it, and a
    // free slot or one being freed is refused without a write. While the slot
    // is 2, ppl_init cannot claim it, so clearing `valid` races no new user;
    // the release store then hands the slot back to the pool.
    std::atomic_ref<uint8_t> in_use(ctx->in_use);
    uint8_t expected = 1;
    if (!in_use.compare_exchange_strong(expected, 2, std::memory_order_acquire))
        return FALSE;
    ctx->valid = 0;
    in_use.store(0, std::memory_order_release);
    return TRUE;
}

PPL_API BOOLEAN ppl_new_frame_size(ppl_context *ctx, int32_t width, int32_t height)
{
    if (!ppl_frame_size_allowed(width, height))
        return FALSE;

    // The output keeps the stored decimation mode and black lines, so that the
    // output height always counts the black lines the kernels write.
    const int32_t top = ctx->decimation_top_black_lines, bottom = ctx->decimation_bottom_black_lines;
    if (!output_geometry_fits(width, height, ctx->decimation, top, bottom))
        return FALSE;

    store_input_geometry(ctx, width, height);
    store_output_geometry(ctx, ctx->decimation, top, bottom);
    return rebuild_size_parameters(ctx);
}

PPL_API BOOLEAN ppl_set_decimation(ppl_context *ctx, int32_t mode, int32_t top, int32_t bottom)
{
    if (mode == ctx->decimation && top == ctx->decimation_top_black_lines &&
        bottom == ctx->decimation_bottom_black_lines)
        return TRUE;
    if (mode < PPL_DECI_INTP_1_2 || mode > PPL_DECI_4_1)
        return FALSE;
    if (!output_geometry_fits(ctx->in_width, ctx->in_height, mode, top, bottom))
        return FALSE;
    store_output_geometry(ctx, mode, top, bottom);
    return rebuild_out_steps(ctx);
}

PPL_API BOOLEAN ppl_reset_decimation(ppl_context *ctx)
{
    return ppl_set_decimation(ctx, PPL_DECI_1_1, 0, 0);
}

PPL_API BOOLEAN ppl_new_frame_sizes(ppl_context *ctx, int32_t in_width, uint32_t in_height, int32_t out_width,
                                    uint32_t out_height)
{
    // The new input is checked against the pair's own mode and black lines,
    // not the stored ones, and all checks come before anything is stored: a
    // refused pair leaves the context as it was.
    pair_geometry g;
    if (!resolve_pair(in_width, in_height, out_width, out_height, g))
        return FALSE;
    store_input_geometry(ctx, in_width, static_cast<int32_t>(in_height));
    store_output_geometry(ctx, g.mode, g.top, g.bottom);
    return rebuild_size_parameters(ctx);
}

PPL_API int32_t ppl_decimation(ppl_context *ctx)
{
    return ctx->decimation;
}

PPL_API int32_t ppl_decimation_top_black_lines(ppl_context *ctx)
{
    return ctx->decimation_top_black_lines;
}

PPL_API int32_t ppl_decimation_bottom_black_lines(ppl_context *ctx)
{
    return ctx->decimation_bottom_black_lines;
}
