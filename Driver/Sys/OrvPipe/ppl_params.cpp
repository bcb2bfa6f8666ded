// Builders of the kernel parameter blocks: one template over the vector width
// (8 bytes for the MMX set, 16 for the SSE2 set). Each builder checks its
// source, and only then writes its vectors.
#include <cstdint>
#include <limits>

#include "ppl_arith.h"
#include "ppl_context.h"

namespace {

// Turns the settings held in a ppl_context into the ready-to-load vectors, counts and steps of the
// parameter block for one vector width. Geometry goes through integer division and a table of row
// steps, channel values through a range check and a shift, and colour matrices through a product,
// rounding and saturation before they are stored as 16-bit words. A builder that can refuse its
// input tests it before the first write, so a FALSE leaves the previous vectors in force. No
// builder reads what another one wrote, so they can run in any order. A call fills the block of
// its own VB only, so a changed setting has to be built again for each width in use.
constexpr bool fits_int16(int64_t v)
{
    return v >= -32768 && v <= 32767;
}

// Output steps: each entry is (nw * W + nb * B) / 2 for the column of the
// mirror combination and the sign of the decimation.
struct step_term {
    // Both factors count halves so that a step of W / 2 can be written as 1. The table's extremes
    // are -30 and 30, well inside int8_t.
    int8_t nw; // multiple of W / 2
    int8_t nb; // multiple of B / 2
};
struct step_row {
    // The column number is 3 * mirror + decimation class, so the order of these twelve entries
    // must match the computation in build_out_step.
    int index;
    // columns: none, V, H, HV; within each: decimation < 0, = 0, > 0
    step_term col[12];
};

// Indices without a row, such as 47 and 48, keep the 0 that build_out_step stores first. As an
// example, row 40 in column 0 is {-30, 12}: with W = 640 and B = 8 the step is (-19200 + 96) / 2 =
// -9552, and with B = 16 it is -9504.
constexpr step_row out_step_rows[] = {
    { 0, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 4}, {0, 2}, {0, 2}, {0, 4}, {0, 2}, {0, 2}}},
    { 1, {{0, 4}, {0, 2}, {0, 2}, {0, 4}, {0, 2}, {0, 2}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    { 2, {{0, 0}, {0, 0}, {0, 0}, {4, 0}, {2, 0}, {2, 0}, {0, 0}, {0, 0}, {0, 0}, {4, 0}, {2, 0}, {2, 0}}},
    { 3, {{4, 0}, {2, 0}, {2, 0}, {0, 0}, {0, 0}, {0, 0}, {4, 0}, {2, 0}, {2, 0}, {0, 0}, {0, 0}, {0, 0}}},
    { 4, {{0, 8}, {0, 4}, {0, 4}, {0, 8}, {0, 4}, {0, 4}, {0, -8}, {0, -4}, {0, -4}, {0, -8}, {0, -4}, {0, -4}}},
    { 5, {{6, 0}, {2, 0}, {2, 0}, {-10, 0}, {-6, 0}, {-6, 0}, {10, 0}, {6, 0}, {6, 0}, {-6, 0}, {-2, 0}, {-2, 0}}},
    { 6, {{-4, 0}, {-4, 0}, {-4, 0}, {4, 0}, {4, 0}, {4, 0}, {0, 0}, {0, 0}, {0, 0}, {8, 0}, {8, 0}, {8, 0}}},
    { 7, {{0, 4}, {0, 2}, {0, 2}, {0, 4}, {0, 2}, {0, 2}, {0, -4}, {0, -2}, {0, -2}, {0, -4}, {0, -2}, {0, -2}}},
    { 8, {{1, 0}, {0, 0}, {0, 0}, {-3, 0}, {-2, 0}, {-2, 0}, {3, 0}, {2, 0}, {2, 0}, {-1, 0}, {0, 0}, {0, 0}}},
    { 9, {{-2, 0}, {-2, 0}, {-2, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {2, 0}, {2, 0}, {2, 0}}},
    {10, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 8}, {0, 4}, {0, 4}, {0, 8}, {0, 4}, {0, 4}}},
    {11, {{0, 8}, {0, 4}, {0, 4}, {0, 8}, {0, 4}, {0, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {12, {{0, 0}, {0, 0}, {0, 0}, {8, 0}, {4, 0}, {4, 0}, {0, 0}, {0, 0}, {0, 0}, {8, 0}, {4, 0}, {4, 0}}},
    {13, {{8, 0}, {4, 0}, {4, 0}, {0, 0}, {0, 0}, {0, 0}, {8, 0}, {4, 0}, {4, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {14, {{0, 16}, {0, 8}, {0, 8}, {0, 16}, {0, 8}, {0, 8}, {0, -16}, {0, -8}, {0, -8}, {0, -16}, {0, -8}, {0, -8}}},
    {15, {{12, 0}, {4, 0}, {4, 0}, {-20, 0}, {-12, 0}, {-12, 0}, {20, 0}, {12, 0}, {12, 0}, {-12, 0}, {-4, 0}, {-4, 0}}},
    {16, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 12}, {0, 6}, {0, 6}, {0, 12}, {0, 6}, {0, 6}}},
    {17, {{0, 12}, {0, 6}, {0, 6}, {0, 12}, {0, 6}, {0, 6}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {18, {{12, 0}, {6, 0}, {6, 0}, {0, 0}, {0, 0}, {0, 0}, {12, 0}, {6, 0}, {6, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {19, {{0, 0}, {0, 0}, {0, 0}, {12, 0}, {6, 0}, {6, 0}, {0, 0}, {0, 0}, {0, 0}, {12, 0}, {6, 0}, {6, 0}}},
    {20, {{0, 24}, {0, 12}, {0, 12}, {0, 24}, {0, 12}, {0, 12}, {0, -24}, {0, -12}, {0, -12}, {0, -24}, {0, -12}, {0, -12}}},
    {21, {{-30, 0}, {-18, 0}, {-18, 0}, {18, 0}, {6, 0}, {6, 0}, {-18, 0}, {-6, 0}, {-6, 0}, {30, 0}, {18, 0}, {18, 0}}},
    {22, {{12, 0}, {12, 0}, {12, 0}, {-12, 0}, {-12, 0}, {-12, 0}, {24, 0}, {24, 0}, {24, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {23, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 8}, {0, 8}, {0, 8}, {0, 8}, {0, 8}, {0, 8}}},
    {24, {{0, 8}, {0, 8}, {0, 8}, {0, 8}, {0, 8}, {0, 8}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {25, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 12}, {0, 12}, {0, 12}, {0, 12}, {0, 12}, {0, 12}}},
    {26, {{0, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 8}, {0, 8}, {0, 8}, {0, 8}, {0, 8}, {0, 8}}},
    {27, {{0, 8}, {0, 8}, {0, 8}, {0, 8}, {0, 8}, {0, 8}, {0, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 4}}},
    {28, {{0, 12}, {0, 12}, {0, 12}, {0, 12}, {0, 12}, {0, 12}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {29, {{8, 0}, {8, 0}, {8, 0}, {0, 0}, {0, 0}, {0, 0}, {8, 0}, {8, 0}, {8, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {30, {{0, 0}, {0, 0}, {0, 0}, {8, 0}, {8, 0}, {8, 0}, {0, 0}, {0, 0}, {0, 0}, {8, 0}, {8, 0}, {8, 0}}},
    {31, {{0, 16}, {0, 16}, {0, 16}, {0, 16}, {0, 16}, {0, 16}, {0, -16}, {0, -16}, {0, -16}, {0, -16}, {0, -16}, {0, -16}}},
    {32, {{-24, 0}, {-24, 0}, {-24, 0}, {8, 0}, {8, 0}, {8, 0}, {-8, 0}, {-8, 0}, {-8, 0}, {24, 0}, {24, 0}, {24, 0}}},
    {33, {{0, 4}, {0, 2}, {0, 2}, {0, 4}, {0, 2}, {0, 2}, {0, -4}, {0, -2}, {0, -2}, {0, -4}, {0, -2}, {0, -2}}},
    {34, {{6, 0}, {2, 0}, {0, 0}, {-10, 0}, {-6, 0}, {-4, 0}, {10, 0}, {6, 0}, {4, 0}, {-6, 0}, {-2, 0}, {0, 0}}},
    {35, {{0, 4}, {0, 2}, {0, 2}, {0, 4}, {0, 2}, {0, 2}, {0, -4}, {0, -2}, {0, -2}, {0, -4}, {0, -2}, {0, -2}}},
    {36, {{1, 0}, {0, 0}, {0, 0}, {-3, 0}, {-2, 0}, {-2, 0}, {3, 0}, {2, 0}, {2, 0}, {-1, 0}, {0, 0}, {0, 0}}},
    {37, {{0, 8}, {0, 4}, {0, 4}, {0, 8}, {0, 4}, {0, 4}, {0, -8}, {0, -4}, {0, -4}, {0, -8}, {0, -4}, {0, -4}}},
    {38, {{12, 0}, {4, 0}, {0, 0}, {-20, 0}, {-12, 0}, {-8, 0}, {20, 0}, {12, 0}, {8, 0}, {-12, 0}, {-4, 0}, {0, 0}}},
    {39, {{0, 12}, {0, 6}, {0, 3}, {0, 12}, {0, 6}, {0, 3}, {0, -12}, {0, -6}, {0, -3}, {0, -12}, {0, -6}, {0, -3}}},
    {40, {{-30, 12}, {-18, 6}, {-12, 3}, {18, 12}, {6, 6}, {0, 3}, {-18, -12}, {-6, -6}, {0, -3}, {30, -12}, {18, -6}, {12, -3}}},
    {41, {{18, 0}, {18, 0}, {18, 0}, {-18, 0}, {-18, 0}, {-18, 0}, {18, 0}, {18, 0}, {18, 0}, {-18, 0}, {-18, 0}, {-18, 0}}},
    {42, {{30, 0}, {30, 0}, {30, 0}, {-30, 0}, {-30, 0}, {-30, 0}, {30, 0}, {30, 0}, {30, 0}, {-30, 0}, {-30, 0}, {-30, 0}}},
    {43, {{12, 0}, {12, 0}, {12, 0}, {-12, 0}, {-12, 0}, {-12, 0}, {12, 0}, {12, 0}, {12, 0}, {-12, 0}, {-12, 0}, {-12, 0}}},
    {44, {{6, 0}, {6, 0}, {6, 0}, {-6, 0}, {-6, 0}, {-6, 0}, {6, 0}, {6, 0}, {6, 0}, {-6, 0}, {-6, 0}, {-6, 0}}},
    {45, {{0, 8}, {0, 8}, {0, 4}, {0, 8}, {0, 8}, {0, 4}, {0, -8}, {0, -8}, {0, -4}, {0, -8}, {0, -8}, {0, -4}}},
    {46, {{-24, 8}, {-24, 8}, {-16, 4}, {8, 8}, {8, 8}, {0, 4}, {-8, -8}, {-8, -8}, {0, -4}, {24, -8}, {24, -8}, {16, -4}}},
    {49, {{2, 0}, {2, 0}, {2, 0}, {-2, 0}, {-2, 0}, {-2, 0}, {2, 0}, {2, 0}, {2, 0}, {-2, 0}, {-2, 0}, {-2, 0}}},
    {53, {{4, 0}, {4, 0}, {4, 0}, {-4, 0}, {-4, 0}, {-4, 0}, {4, 0}, {4, 0}, {4, 0}, {-4, 0}, {-4, 0}, {-4, 0}}},
    {57, {{-12, 0}, {-6, 0}, {-6, 0}, {12, 0}, {6, 0}, {6, 0}, {-12, 0}, {-6, 0}, {-6, 0}, {12, 0}, {6, 0}, {6, 0}}},
    {61, {{-8, 0}, {-8, 0}, {-8, 0}, {8, 0}, {8, 0}, {8, 0}, {-8, 0}, {-8, 0}, {-8, 0}, {8, 0}, {8, 0}, {8, 0}}},
};

// A division that never traps: 0 for a zero divisor, computed in 64 bits.
int64_t safe_div(int64_t n, int64_t d)
{
    // The 64-bit operands matter as much as the zero test: INT32_MIN / -1 is 2147483648, which 32
    // bits cannot hold. The quotient is cut toward zero, also for negative operands.
    return d == 0 ? 0 : n / d;
}

// Stores one vector per value and keeps only the low 16 bits, so a negative value stays intact as
// two's complement but one beyond int16_t would change its sign. Callers therefore pass values
// that have been through sat16.
template <int VB>
void fill_words(ppl_vec<VB> *vectors, const int32_t *values, int count)
{
    for (int i = 0; i < count; ++i)
        vectors[i].fill_word(static_cast<uint16_t>(values[i]));
}

// P = M x S: 8.8 by 8.8 gives 16.16, in 32-bit arithmetic that wraps.
void matrix_product(const int32_t *m, const int32_t *s, int32_t *p)
{
    // Matrices are stored row by row, element (r, c) at 3 * r + c. The result must not share
    // memory with either factor, because both are still read after the first elements of p are
    // written. 1.0 times 1.0 is 256 * 256 = 65536, which is 1.0 in 16.16.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            int32_t sum = 0;
            for (int k = 0; k < 3; ++k)
                sum = wrap_add(sum, wrap_mul(m[3 * r + k], s[3 * k + c]));
            p[3 * r + c] = sum;
        }
}

} // namespace

template <int VB>
BOOLEAN build_counts_and_scales(ppl_context *ctx)
{
    auto &p = ctx->params<VB>();
    constexpr int64_t B = VB;
    const int64_t W = ctx->in_width, H = ctx->in_height;
    // Both divisions cut: pixels beyond the last whole block and an odd last line are not counted.
    p.blocks_per_line = static_cast<int32_t>(W / B);
    p.line_pairs = static_cast<int32_t>(H / 2);
    // The scales compare the whole frame with the part left after trimming 4 lines and 4, 2 or 0
    // blocks of width. Dividing by a quarter of the area makes an untrimmed frame come out as 4 *
    // 256 = 1024, the constant used further down. For 640 x 480 with B = 8 and in_pixels = 307200,
    // n is 78643200 and the divisors 72352, 74256 and 76160 give 1086, 1059 and 1032. A frame of 4
    // lines, or one exactly as wide as the trim, makes a divisor 0 and gets the scale 0 from
    // safe_div.
    const int64_t n = wrap_mul(ctx->in_pixels, 256);
    const int32_t a = static_cast<int32_t>(safe_div(n, ((H - 4) * (W - 4 * B)) / 4));
    const int32_t s = static_cast<int32_t>(safe_div(n, ((H - 4) * (W - 2 * B)) / 4));
    const int32_t c = static_cast<int32_t>(safe_div(n, ((H - 4) * W) / 4));
    p.stats_scale[0] = a;  // quality 0
    p.stats_scale[11] = a; // quality 10
    p.stats_scale[4] = s;  // quality 1
    p.stats_scale[12] = s; // quality 11
    p.stats_scale[5] = c;  // quality 2
    p.stats_scale[6] = 1024; // quality 3
    p.stats_scale[7] = 1024; // quality 12
    return TRUE;
}

template <int VB>
BOOLEAN build_stats_grid(ppl_context *ctx)
{
    auto &p = ctx->params<VB>();
    const int32_t W = ctx->in_width, H = ctx->in_height;
    // The frame is split into 8 by 6 equal cells of whole blocks and whole line pairs; what is
    // left over at the end of the lines and of the frame lies outside the grid. 720 pixels are 90
    // blocks of 8, so 11 per cell and 88 in the grid, but 45 blocks of 16, so 5 per cell and 40 in
    // the grid.
    p.cell_blocks = (W / VB) / 8;
    p.cell_pairs = (H / 2) / 6;
    p.grid_block_first = 0;
    p.grid_pair_first = 0;
    p.grid_blocks = 8 * p.cell_blocks;
    // The end equals the block count only because the grid starts at block 0; a different first
    // block would have to be added here.
    p.grid_block_end = p.grid_blocks;
    p.grid_pairs = 6 * p.cell_pairs;
    const uint32_t cell_pixels = static_cast<uint32_t>(VB) * static_cast<uint32_t>(p.cell_blocks) * 2u *
                                 static_cast<uint32_t>(p.cell_pairs);
    // Of the four pixels in a 2 x 2 mosaic group one is red, one blue and two are green, hence a
    // quarter and a half of the cell.
    const uint32_t rb = cell_pixels / 4, g = cell_pixels / 2;
    // The cell size depends on the block width (88 pixels against 80 for a 720-pixel line), so
    // each width keeps its own set of reciprocals.
    int32_t *norm = ctx->sub_window_norm[VB == 8 ? 0 : 1];
    // Reciprocals with 20 fraction bits, which let a sum be turned into a mean by a multiplication
    // and a shift. At 640 x 480 a cell has 6400 pixels, so rb = 1600 gives 655 and g = 3200 gives
    // 327. A frame too small for one block or line pair per cell has no pixels in a cell and gets
    // 0 instead of a division by zero.
    norm[0] = rb ? static_cast<int32_t>((1u << 20) / rb) : 0;
    norm[1] = g ? static_cast<int32_t>((1u << 20) / g) : 0;
    norm[2] = norm[0];
    return TRUE;
}

template <int VB>
BOOLEAN build_out_step(ppl_context *ctx)
{
    auto &p = ctx->params<VB>();
    const int64_t W = ctx->out_width, B = VB;
    // V counts 1 and H counts 2, which yields the table's column order none, V, H, HV. With H
    // alone and decimation 0 the column is 3 * 2 + 1 = 7.
    const int mirror = (ctx->v_mirror ? 1 : 0) + (ctx->h_mirror ? 2 : 0);
    const int d = ctx->decimation < 0 ? 0 : ctx->decimation == 0 ? 1 : 2;
    const int column = 3 * mirror + d;
    // The table skips some indices, so without this pass their steps would keep whatever the block
    // held before.
    for (int32_t &step : p.out_step)
        step = 0;
    for (const step_row &row : out_step_rows) {
        const step_term t = row.col[column];
        // The two products are added before the halving, so an odd factor loses at most one half,
        // cut toward zero: {1, 0} with W = 641 gives 320.
        p.out_step[row.index] = static_cast<int32_t>((t.nw * W + t.nb * B) / 2);
    }
    return TRUE;
}

template <int VB>
BOOLEAN build_optical_black(ppl_context *ctx)
{
    // The conversion to unsigned turns a negative level into a huge one, so the single comparison
    // with 255 below rejects both ends of the range.
    const uint32_t levels[4] = {static_cast<uint32_t>(ctx->optical_black_b),
                                static_cast<uint32_t>(ctx->optical_black_gb),
                                static_cast<uint32_t>(ctx->optical_black_gr),
                                static_cast<uint32_t>(ctx->optical_black_r)};
    for (uint32_t level : levels)
        if (level > 255)
            return FALSE;
    auto &p = ctx->params<VB>();
    // One vector for each line of a mosaic pair: blue with its green neighbour, then green with
    // its red neighbour.
    p.optical_black[0].fill_bytes(static_cast<uint8_t>(levels[0]), static_cast<uint8_t>(levels[1]));
    p.optical_black[1].fill_bytes(static_cast<uint8_t>(levels[2]), static_cast<uint8_t>(levels[3]));
    return TRUE;
}

namespace {

// Line-pair 16-bit vectors of (B, G) and (G, R) values; only the lines that
// hold a changed channel are rewritten, after every changed value passed.
template <int VB>
BOOLEAN build_line_pair_words(ppl_vec<VB> (&field)[2], unsigned channels, int32_t r, int32_t g, int32_t b,
                              int shift, int64_t lo, int64_t hi)
{
    // The position in this array is the bit number in the mask, so PPL_R, PPL_G and PPL_B have to
    // be bits 0, 1 and 2. Only values whose bit is set are tested.
    const int32_t values[3] = {r, g, b};
    for (int i = 0; i < 3; ++i)
        if ((channels & (1u << i)) && (values[i] < lo || values[i] > hi))
            return FALSE;
    // Green lies in both lines, so a change of green alone rewrites both vectors, together with
    // the b and r passed along. Those two must therefore be valid already, even when their own
    // bits are clear.
    if (channels & (PPL_B | PPL_G))
        field[0].fill_words(static_cast<uint16_t>(b >> shift), static_cast<uint16_t>(g >> shift));
    if (channels & (PPL_R | PPL_G))
        field[1].fill_words(static_cast<uint16_t>(g >> shift), static_cast<uint16_t>(r >> shift));
    return TRUE;
}

} // namespace

template <int VB>
BOOLEAN build_rgb_delta(ppl_context *ctx, unsigned channels)
{
    // Deltas are signed and stored unshifted, so the limits are simply those of a 16-bit word.
    return build_line_pair_words<VB>(ctx->params<VB>().rgb_delta, channels, ctx->r_delta, ctx->g_delta,
                                     ctx->b_delta, 0, -32768, 32767);
}

template <int VB>
BOOLEAN build_rgb_gain(ppl_context *ctx, unsigned channels)
{
    // The limit and the shift belong together: 2047 >> 3 = 255, so a stored gain never needs more
    // than 8 bits. A gain of 256 is stored as 32.
    return build_line_pair_words<VB>(ctx->params<VB>().rgb_gain, channels, ctx->nf88_r_gain, ctx->nf88_g_gain,
                                     ctx->nf88_b_gain, 3, 0, 2047);
}

template <int VB>
BOOLEAN build_quals_rgb_gain(ppl_context *ctx, unsigned channels)
{
    // These gains keep one more fraction bit than those of build_rgb_gain, which halves the
    // permitted range: 1023 >> 2 = 255, and 256 is stored as 64.
    return build_line_pair_words<VB>(ctx->params<VB>().quals_rgb_gain, channels, ctx->nf88_quals_r_gain,
                                     ctx->nf88_quals_g_gain, ctx->nf88_quals_b_gain, 2, 0, 1023);
}

template <int VB>
BOOLEAN build_qual_diff_bounds(ppl_context *, const ppl_range &range, ppl_vec<VB> (&field)[2])
{
    // The inclusive range is widened by one on each side to give exclusive bounds, the form a
    // strict greater-than comparison needs: 10 to 20 is stored as 9 and 21. The widening runs in
    // 64 bits so that it cannot overflow at the ends of int32_t. A min of -32768 or a max of 32767
    // is refused, since its neighbour no longer fits a word.
    const int64_t lo = static_cast<int64_t>(range.min) - 1, hi = static_cast<int64_t>(range.max) + 1;
    if (!fits_int16(lo) || !fits_int16(hi))
        return FALSE;
    field[0].fill_word(static_cast<uint16_t>(lo));
    field[1].fill_word(static_cast<uint16_t>(hi));
    return TRUE;
}

template <int VB>
BOOLEAN build_qual_rgb_bounds(ppl_context *ctx, unsigned channels)
{
    auto &p = ctx->params<VB>();
    auto byte = [](int32_t v) { return static_cast<uint8_t>(v); };
    if (channels & (PPL_R | PPL_G)) {
        // The range is stored as its lowest value and its span less one, so that a span of 256
        // still fits a byte, as 255. A min of 16 with a span of 220 gives 16 and 219. Only low
        // bytes are kept and nothing is tested here.
        p.qual_gr_r_bounds[0].fill_bytes(byte(ctx->qual_G.min), byte(ctx->qual_R.min));
        p.qual_gr_r_bounds[1].fill_bytes(byte(ctx->qual_G.span - 1), byte(ctx->qual_R.span - 1));
    }
    // Green belongs to this line as well, so a change of green rewrites both pairs of bounds.
    if (channels & (PPL_B | PPL_G)) {
        p.qual_b_gb_bounds[0].fill_bytes(byte(ctx->qual_B.min), byte(ctx->qual_G.min));
        p.qual_b_gb_bounds[1].fill_bytes(byte(ctx->qual_B.span - 1), byte(ctx->qual_G.span - 1));
    }
    return TRUE;
}

template <int VB>
BOOLEAN build_qAE_bounds(ppl_context *ctx)
{
    auto &p = ctx->params<VB>();
    const int32_t lo = ctx->qAE_RGB.min, hi = ctx->qAE_RGB.max;
    // Holds each limit next to its neighbour just outside the range. The casts keep the low byte,
    // so a lower limit of 0 has 255 as its neighbour and an upper limit of 255 has 0.
    p.qAE_bounds[0].fill_byte(static_cast<uint8_t>(lo));
    p.qAE_bounds[1].fill_byte(static_cast<uint8_t>(lo - 1));
    p.qAE_bounds[2].fill_byte(static_cast<uint8_t>(hi));
    p.qAE_bounds[3].fill_byte(static_cast<uint8_t>(hi + 1));
    return TRUE;
}

template <int VB>
BOOLEAN build_word_threshold(int32_t value, ppl_vec<VB> &field)
{
    // The test comes before the write, so a value that does not fit a signed word leaves the field
    // as it was.
    if (!fits_int16(value))
        return FALSE;
    field.fill_word(static_cast<uint16_t>(value));
    return TRUE;
}

template <int VB>
BOOLEAN build_edge_enhance_factor(ppl_context *ctx)
{
    const int32_t f = ctx->nf88_edge_enhance_factor;
    // These limits are exactly the values that fit a signed word after the shift by 2: -65536
    // becomes -16384 and 65535 becomes 16383, which leaves a spare bit. A factor of 256 is stored
    // as 64.
    if (f < -65536 || f > 65535)
        return FALSE;
    ctx->params<VB>().edge_enhance_factor.fill_word(static_cast<uint16_t>(f >> 2));
    return TRUE;
}

template <int VB>
BOOLEAN build_CFA_T0_threshold(ppl_context *ctx)
{
    // Takes the low byte of the threshold as it stands and cannot fail.
    ctx->params<VB>().CFA_T0_threshold.fill_byte(static_cast<uint8_t>(ctx->CFA_T0_threshold));
    return TRUE;
}

template <int VB>
BOOLEAN build_colour_sets(ppl_context *ctx)
{
    auto &p = ctx->params<VB>();
    // The bound is the divisor of the slopes; 0 counts as 1. Divisions run in
    // 64 bits so that no bound (INT32_MIN and -1 among them) can trap.
    const int32_t ub = ctx->sensor_matrix_index_upper_bound == 0 ? 1 : ctx->sensor_matrix_index_upper_bound;
    const int32_t *s0 = ctx->sensor_matrix[0];
    const int32_t *s1 = ctx->sensor_matrix[1];
    // Scratch shared by all families, also by the lambda below, which captures it by reference.
    // Each set in out has to be stored before the next one is computed.
    int32_t p0[9], p1[9], out[9];

    // RGB family.
    matrix_product(ctx->rgb_to_rgb_matrix, s0, p0);
    matrix_product(ctx->rgb_to_rgb_matrix, s1, p1);
    int32_t q0[9], q1[9];
    for (int i = 0; i < 9; ++i) {
        // Rounds the 16.16 products to 8.8. The second rounding below works on this result, and
        // the two steps cannot be merged into one: a product of 384 becomes 2 and then 1, while a
        // single (384 + 512) >> 10 gives 0.
        q0[i] = wrap_add(p0[i], 128) >> 8;
        q1[i] = wrap_add(p1[i], 128) >> 8;
    }
    for (int i = 0; i < 9; ++i)
        out[i] = sat16(wrap_add(q0[i], 2) >> 2);
    fill_words<VB>(p.base_rgb, out, 9);
    for (int i = 0; i < 9; ++i)
        out[i] = sat16(wrap_add(q1[i], 2) >> 2);
    fill_words<VB>(p.fixed_rgb, out, 9);
    for (int i = 0; i < 9; ++i)
        out[i] = sat16(safe_div(wrap_mul(wrap_sub(q1[i], q0[i]), 8), ub));
    fill_words<VB>(p.slope_rgb, out, 9);

    // YCbCr families.
    auto yuv_family = [&](const int32_t *m, ppl_vec<VB> *base, ppl_vec<VB> *fixed, ppl_vec<VB> *slope) {
        matrix_product(m, s0, p0);
        matrix_product(m, s1, p1);
        for (int i = 0; i < 9; ++i)
            out[i] = sat16(wrap_add(p0[i], 512) >> 10);
        fill_words<VB>(base, out, 9);
        if (fixed) {
            for (int i = 0; i < 9; ++i)
                out[i] = sat16(wrap_add(p1[i], 512) >> 10);
            fill_words<VB>(fixed, out, 9);
        }
        for (int i = 0; i < 9; ++i)
            out[i] = sat16((safe_div(wrap_sub(p1[i], p0[i]), ub) + 2) >> 2);
        fill_words<VB>(slope, out, 9);
    };
    // This family has no fixed set to fill, hence the null pointer.
    yuv_family(ctx->rgb_to_yuv_matrix, p.base_yuv, nullptr, p.slope_yuv);
    yuv_family(ctx->rgb_to_yuv_16_235_matrix, p.base_yuv_16_235, p.fixed_yuv_16_235, p.slope_yuv_16_235);

    // Low 16 bits of -1 - ub.
    p.chroma_bound.fill_word(static_cast<uint16_t>(0xFFFFu - static_cast<uint32_t>(ub)));

    // Drops two bits with rounding, as the coefficients do on their way from 8.8, then adds 32,
    // half of the 64 that stands for 1.0 in the base sets. An offset of 4096 becomes 1024 + 32 =
    // 1056.
    auto offset = [](int32_t o) { return static_cast<uint16_t>(wrap_add(wrap_add(o, 2) >> 2, 32)); };
    p.offset_yuv_16_235.fill_word(offset(ctx->yuv_16_235_offset));
    p.offset_yuv.fill_word(offset(ctx->yuv_offset));
    p.offset_rgb.fill_word(offset(ctx->rgb_offset));
    return TRUE;
}

// The template bodies are visible only in this source file, so other files can link only to the
// instances named here. A new builder needs its line in this list, and a new vector width needs
// its own use of the macro below.
#define PPL_INSTANTIATE_BUILDERS(VB)                                                                   \
    template BOOLEAN build_counts_and_scales<VB>(ppl_context *);                                        \
    template BOOLEAN build_stats_grid<VB>(ppl_context *);                                               \
    template BOOLEAN build_out_step<VB>(ppl_context *);                                                 \
    template BOOLEAN build_optical_black<VB>(ppl_context *);                                            \
    template BOOLEAN build_rgb_delta<VB>(ppl_context *, unsigned);                                      \
    template BOOLEAN build_rgb_gain<VB>(ppl_context *, unsigned);                                       \
    template BOOLEAN build_quals_rgb_gain<VB>(ppl_context *, unsigned);                                 \
    template BOOLEAN build_qual_diff_bounds<VB>(ppl_context *, const ppl_range &, ppl_vec<VB>(&)[2]);   \
    template BOOLEAN build_qual_rgb_bounds<VB>(ppl_context *, unsigned);                                \
    template BOOLEAN build_qAE_bounds<VB>(ppl_context *);                                               \
    template BOOLEAN build_word_threshold<VB>(int32_t, ppl_vec<VB> &);                                  \
    template BOOLEAN build_edge_enhance_factor<VB>(ppl_context *);                                      \
    template BOOLEAN build_CFA_T0_threshold<VB>(ppl_context *);                                         \
    template BOOLEAN build_colour_sets<VB>(ppl_context *);

PPL_INSTANTIATE_BUILDERS(8)
PPL_INSTANTIATE_BUILDERS(16)
