// The Bayer engine's tables and the plan that reads them.
#include "bayer/bayer_plan.h"

namespace {

// ---- the quality policy ------------------------------------------------------------------------

constexpr ppl_bayer_policy kRaw{-1, PPL_BAYER_RAW, PPL_DEMOSAIC_NONE, false, false, -1, true};

constexpr ppl_bayer_policy kPolicies[] = {
    // quality, kind, demosaic, T0, edge, scale slot, steps built
    {0, PPL_BAYER_STAGED, PPL_DEMOSAIC_T1, false, true, 0, true},
    {1, PPL_BAYER_STAGED, PPL_DEMOSAIC_T1, false, false, 4, true},
    {2, PPL_BAYER_STAGED, PPL_DEMOSAIC_PLAIN, false, false, 5, true},
    {3, PPL_BAYER_ONE_PASS, PPL_DEMOSAIC_CELL, false, false, 6, true},
    {4, PPL_BAYER_RAW, PPL_DEMOSAIC_NONE, false, false, -1, true},
    {5, PPL_BAYER_SKIP, PPL_DEMOSAIC_NONE, false, false, -1, true},
    {6, PPL_BAYER_SKIP, PPL_DEMOSAIC_NONE, false, false, -1, true},
    {7, PPL_BAYER_SKIP, PPL_DEMOSAIC_NONE, false, false, -1, true},
    {8, PPL_BAYER_SKIP, PPL_DEMOSAIC_NONE, false, false, -1, true},
    {9, PPL_BAYER_RAW, PPL_DEMOSAIC_NONE, false, false, -1, true},
    {10, PPL_BAYER_STAGED, PPL_DEMOSAIC_T1, true, true, 11, true},
    {11, PPL_BAYER_STAGED, PPL_DEMOSAIC_T1, true, false, 12, true},
    {12, PPL_BAYER_STAGED, PPL_DEMOSAIC_MOSAIC, false, true, 7, true},
    {13, PPL_BAYER_MONO, PPL_DEMOSAIC_NONE, false, false, 8, true},
};

// Qualities that skip on some outputs whatever their own row says: quality 13
// writes nothing on the packed 4:2:2 and RGB32 outputs.
struct skip_row {
    ppl_output_kind output;
    int32_t quality;
};

constexpr skip_row kSkips[] = {
    {PPL_OUT_YUYV, 13},
    {PPL_OUT_UYVY, 13},
    {PPL_OUT_RGB32, 13},
};

constexpr ppl_bayer_policy kSkipOnOutput{13, PPL_BAYER_SKIP, PPL_DEMOSAIC_NONE, false, false, -1, true};

const ppl_bayer_policy &policy_on(ppl_output_kind output, int32_t quality)
{
    for (const skip_row &r : kSkips)
        if (r.output == output && r.quality == quality)
            return kSkipOnOutput;
    return ppl_bayer_policy_of(quality);
}

// ---- the statistics table ----------------------------------------------------------------------

constexpr uint8_t kAllTests = PPL_STATS_QUAL | PPL_STATS_QAE | PPL_STATS_CELL_SUMS;

constexpr ppl_bayer_stats_row kStats[] = {
    // quality, pair lead, block lead, last pair, last inner, tests, cell lattice
    {0, 2, 2, 3, 4, kAllTests, false},
    {1, 2, 1, 3, 3, kAllTests, false},
    {2, 1, 1, 2, 2, kAllTests, false},
    {3, 0, 0, 1, 1, PPL_STATS_QUAL | PPL_STATS_QAE | PPL_STATS_WHOLE, true},
    {10, 2, 2, 3, 4, kAllTests, false},
    {11, 2, 1, 3, 3, kAllTests, false},
    {12, 1, 1, 2, 2, PPL_STATS_CELL_SUMS, false},
    {13, 0, 0, 1, 1, PPL_STATS_WHOLE, true},
};

// ---- matrix families ---------------------------------------------------------------------------

constexpr ppl_bayer_matrix_row kMatrices[] = {
    {PPL_OUT_I420, 0, PPL_FAMILY_STUDIO_YCBCR, 8, PPL_CHROMA_EVEN_OF_EVEN_LINES},
    {PPL_OUT_RGB24, 0, PPL_FAMILY_FULL_YCBCR, 8, PPL_CHROMA_EVERY_PIXEL},
    {PPL_OUT_YUYV, 0, PPL_FAMILY_STUDIO_YCBCR, 8, PPL_CHROMA_EVEN_OF_EVERY_LINE},
    {PPL_OUT_UYVY, 0, PPL_FAMILY_STUDIO_YCBCR, 8, PPL_CHROMA_EVEN_OF_EVERY_LINE},
    {PPL_OUT_I420, 1, PPL_FAMILY_STUDIO_YCBCR, 8, PPL_CHROMA_EVEN_OF_EVEN_LINES},
    {PPL_OUT_RGB24, 1, PPL_FAMILY_RGB, 5, PPL_CHROMA_EVERY_PIXEL},
    {PPL_OUT_YUYV, 1, PPL_FAMILY_STUDIO_YCBCR, 8, PPL_CHROMA_EVEN_OF_EVERY_LINE},
    {PPL_OUT_UYVY, 1, PPL_FAMILY_STUDIO_YCBCR, 8, PPL_CHROMA_EVEN_OF_EVERY_LINE},
    // qualities 10 and 11
    {PPL_OUT_I420, 10, PPL_FAMILY_STUDIO_YCBCR, 8, PPL_CHROMA_EVEN_OF_EVEN_LINES},
    {PPL_OUT_YUYV, 10, PPL_FAMILY_STUDIO_YCBCR, 8, PPL_CHROMA_EVEN_OF_EVERY_LINE},
    {PPL_OUT_UYVY, 10, PPL_FAMILY_STUDIO_YCBCR, 8, PPL_CHROMA_EVEN_OF_EVERY_LINE},
    {PPL_OUT_I420, 11, PPL_FAMILY_STUDIO_YCBCR, 8, PPL_CHROMA_EVEN_OF_EVEN_LINES},
    {PPL_OUT_YUYV, 11, PPL_FAMILY_STUDIO_YCBCR, 8, PPL_CHROMA_EVEN_OF_EVERY_LINE},
    {PPL_OUT_UYVY, 11, PPL_FAMILY_STUDIO_YCBCR, 8, PPL_CHROMA_EVEN_OF_EVERY_LINE},
    {PPL_OUT_RGB24, 10, PPL_FAMILY_FULL_YCBCR, 8, PPL_CHROMA_EVERY_PIXEL},
    {PPL_OUT_RGB24, 11, PPL_FAMILY_RGB, 5, PPL_CHROMA_EVERY_PIXEL},
    // quality 3: the fixed sets, one chroma per cell (RGB24: R and B per cell)
    {PPL_OUT_I420, 3, PPL_FAMILY_FIXED, 8, PPL_CHROMA_ONE_PER_CELL},
    {PPL_OUT_RGB24, 3, PPL_FAMILY_FIXED, 8, PPL_CHROMA_ONE_PER_CELL},
    {PPL_OUT_YUYV, 3, PPL_FAMILY_FIXED, 8, PPL_CHROMA_ONE_PER_CELL},
    {PPL_OUT_UYVY, 3, PPL_FAMILY_FIXED, 8, PPL_CHROMA_ONE_PER_CELL},
    // qualities 2 and 12
    {PPL_OUT_I420, 2, PPL_FAMILY_STUDIO_YCBCR, 8, PPL_CHROMA_EVEN_OF_EVEN_LINES},
    {PPL_OUT_RGB24, 2, PPL_FAMILY_RGB, 5, PPL_CHROMA_EVERY_PIXEL},
    {PPL_OUT_YUYV, 2, PPL_FAMILY_STUDIO_YCBCR, 8, PPL_CHROMA_EVEN_OF_EVERY_LINE},
    {PPL_OUT_UYVY, 2, PPL_FAMILY_STUDIO_YCBCR, 8, PPL_CHROMA_EVEN_OF_EVERY_LINE},
    {PPL_OUT_I420, 12, PPL_FAMILY_STUDIO_YCBCR, 8, PPL_CHROMA_EVEN_OF_EVEN_LINES},
    {PPL_OUT_RGB24, 12, PPL_FAMILY_RGB, 5, PPL_CHROMA_EVERY_PIXEL},
    {PPL_OUT_YUYV, 12, PPL_FAMILY_STUDIO_YCBCR, 8, PPL_CHROMA_EVEN_OF_EVERY_LINE},
    {PPL_OUT_UYVY, 12, PPL_FAMILY_STUDIO_YCBCR, 8, PPL_CHROMA_EVEN_OF_EVERY_LINE},
    // RGB32: the RGB24 steps of every processed quality, 4-byte pixels
    {PPL_OUT_RGB32, 0, PPL_FAMILY_FULL_YCBCR, 8, PPL_CHROMA_EVERY_PIXEL},
    {PPL_OUT_RGB32, 1, PPL_FAMILY_RGB, 5, PPL_CHROMA_EVERY_PIXEL},
    {PPL_OUT_RGB32, 2, PPL_FAMILY_RGB, 5, PPL_CHROMA_EVERY_PIXEL},
    {PPL_OUT_RGB32, 3, PPL_FAMILY_FIXED, 8, PPL_CHROMA_ONE_PER_CELL},
    {PPL_OUT_RGB32, 10, PPL_FAMILY_FULL_YCBCR, 8, PPL_CHROMA_EVERY_PIXEL},
    {PPL_OUT_RGB32, 11, PPL_FAMILY_RGB, 5, PPL_CHROMA_EVERY_PIXEL},
    {PPL_OUT_RGB32, 12, PPL_FAMILY_RGB, 5, PPL_CHROMA_EVERY_PIXEL},
};

// ---- validation rows ---------------------------------------------------------------------------

// The decimations a processed quality accepts on an output (raw and skipped
// frames take every decimation). A bit per decimation -1, 0, 1, 2.
constexpr uint8_t deci_bit(int32_t d)
{
    return static_cast<uint8_t>(1u << (d + 1));
}

struct validation_row {
    ppl_output_kind output;
    int32_t quality;
    uint8_t decimations;
};

constexpr validation_row kValidation[] = {
    {PPL_OUT_I420, 0, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_RGB24, 0, deci_bit(-1) | deci_bit(0) | deci_bit(1)},
    {PPL_OUT_YUYV, 0, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_UYVY, 0, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_I420, 1, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_RGB24, 1, deci_bit(-1) | deci_bit(0) | deci_bit(1)},
    {PPL_OUT_YUYV, 1, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_UYVY, 1, deci_bit(0) | deci_bit(1)},
    // qualities 10 and 11
    {PPL_OUT_I420, 10, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_YUYV, 10, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_UYVY, 10, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_I420, 11, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_YUYV, 11, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_UYVY, 11, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_RGB24, 10, deci_bit(-1) | deci_bit(0) | deci_bit(1)},
    {PPL_OUT_RGB24, 11, deci_bit(-1) | deci_bit(0) | deci_bit(1)},
    // qualities 3 and 13: no 4:1 picture; 1:2 only for quality 3 on I420 and
    // RGB24 (quality 13 on packed YUV is a skip)
    {PPL_OUT_I420, 3, deci_bit(-1) | deci_bit(0) | deci_bit(1)},
    {PPL_OUT_RGB24, 3, deci_bit(-1) | deci_bit(0) | deci_bit(1)},
    {PPL_OUT_YUYV, 3, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_UYVY, 3, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_I420, 13, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_RGB24, 13, deci_bit(0) | deci_bit(1)},
    // qualities 2 and 12
    {PPL_OUT_I420, 2, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_RGB24, 2, deci_bit(-1) | deci_bit(0) | deci_bit(1)},
    {PPL_OUT_YUYV, 2, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_UYVY, 2, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_I420, 12, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_RGB24, 12, deci_bit(-1) | deci_bit(0) | deci_bit(1)},
    {PPL_OUT_YUYV, 12, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_UYVY, 12, deci_bit(0) | deci_bit(1)},
    // RGB32: 1:1 and 2:1 only (no 1:2 picture of 4-byte pixels, no 4:1)
    {PPL_OUT_RGB32, 0, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_RGB32, 1, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_RGB32, 2, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_RGB32, 3, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_RGB32, 10, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_RGB32, 11, deci_bit(0) | deci_bit(1)},
    {PPL_OUT_RGB32, 12, deci_bit(0) | deci_bit(1)},
};

// ---- the T0 rows -------------------------------------------------------------------------------

using ppl_bayer::BORDER_END_PAIR;
using ppl_bayer::BORDER_HALF;
using ppl_bayer::BORDER_MIRROR;

// Quality 10's quads are the shifted pairs (2p + 1, 2p + 2): its test and
// flat colours mirror about line 1 above (line 0 reads 2), and below the
// last quad row the test reflects about the boundary under it (half(H - 2):
// H - 1 reads H - 2, H reads H - 3) while the flat colours mirror about its
// bottom line (H - 1 reads H - 3). Quality 11's quads are the pairs
// themselves, mirrored about line 0 above; below, the I420 test mirrors
// about line H - 1 (every comparison pairs two G samples of a kind), the
// packed and RGB tests reflect about the frame's end (half(H - 1)). The test's
// columns repeat the nearest pair (end pair) on every output.
constexpr ppl_bayer::step_borders t0_test(ppl_bayer::border top, ppl_bayer::border bottom)
{
    return {top, bottom, {BORDER_END_PAIR, 0}};
}
constexpr ppl_bayer::step_borders t0_flat(int8_t anchor)
{
    return {{BORDER_MIRROR, anchor}, {BORDER_MIRROR, anchor}, {BORDER_MIRROR, 0}};
}

constexpr ppl_bayer_t0_row kT0Rows[] = {
    // quality, output, quad offset, test borders, flat-colour borders
    {10, PPL_OUT_I420, 1, t0_test({BORDER_MIRROR, 1}, {BORDER_HALF, 1}), t0_flat(1)},
    {10, PPL_OUT_YUYV, 1, t0_test({BORDER_MIRROR, 1}, {BORDER_HALF, 1}), t0_flat(1)},
    {10, PPL_OUT_UYVY, 1, t0_test({BORDER_MIRROR, 1}, {BORDER_HALF, 1}), t0_flat(1)},
    {11, PPL_OUT_I420, 0, t0_test({BORDER_MIRROR, 0}, {BORDER_MIRROR, 0}), t0_flat(0)},
    {11, PPL_OUT_YUYV, 0, t0_test({BORDER_MIRROR, 0}, {BORDER_HALF, 0}), t0_flat(0)},
    {11, PPL_OUT_UYVY, 0, t0_test({BORDER_MIRROR, 0}, {BORDER_HALF, 0}), t0_flat(0)},
    {10, PPL_OUT_RGB24, 1, t0_test({BORDER_MIRROR, 1}, {BORDER_HALF, 1}), t0_flat(1)},
    {11, PPL_OUT_RGB24, 0, t0_test({BORDER_MIRROR, 0}, {BORDER_HALF, 0}), t0_flat(0)},
    // RGB32: the RGB24 rows
    {10, PPL_OUT_RGB32, 1, t0_test({BORDER_MIRROR, 1}, {BORDER_HALF, 1}), t0_flat(1)},
    {11, PPL_OUT_RGB32, 0, t0_test({BORDER_MIRROR, 0}, {BORDER_HALF, 0}), t0_flat(0)},
};

// Every T0 step mirrors above the frame: the half rule is read below it only.
static_assert([] {
    for (const ppl_bayer_t0_row &r : kT0Rows)
        if (r.test.top.kind == BORDER_HALF || r.flat.top.kind == BORDER_HALF)
            return false;
    return true;
}());

} // namespace

const ppl_bayer_policy &ppl_bayer_policy_of(int32_t quality)
{
    for (const ppl_bayer_policy &p : kPolicies)
        if (p.quality == quality)
            return p;
    return kRaw;
}

const ppl_bayer_stats_row *ppl_bayer_stats_of(int32_t quality)
{
    for (const ppl_bayer_stats_row &r : kStats)
        if (r.quality == quality)
            return &r;
    return nullptr;
}

const ppl_bayer_t0_row *ppl_bayer_t0_of(ppl_output_kind output, int32_t quality)
{
    for (const ppl_bayer_t0_row &r : kT0Rows)
        if (r.output == output && r.quality == quality)
            return &r;
    return nullptr;
}

const ppl_bayer_matrix_row *ppl_bayer_matrix_of(ppl_output_kind output, int32_t quality)
{
    for (const ppl_bayer_matrix_row &r : kMatrices)
        if (r.output == output && r.quality == quality)
            return &r;
    return nullptr;
}

bool ppl_bayer_make_plan(ppl_bayer_plan *plan, const ppl_context *ctx, ppl_output_kind output, int32_t quality,
                         int32_t decimation, int32_t top_black, int32_t bottom_black, int32_t width,
                         int32_t height)
{
    // Sizes: the stored one, or one the core takes.
    const bool stored = width == ctx->in_width && height == ctx->in_height;
    if (!stored && !ppl_frame_size_allowed(width, height))
        return false;
    if (decimation < PPL_DECI_INTP_1_2 || decimation > PPL_DECI_4_1)
        return false;
    // I420 needs whole chroma rows: an odd output height, black lines
    // counted, is refused.
    const int64_t picture = decimation < 0 ? int64_t{height} * 2 : int64_t{height} >> decimation;
    if (output == PPL_OUT_I420 && (picture + top_black + bottom_black) % 2 != 0)
        return false;

    const ppl_bayer_policy &policy = policy_on(output, quality);
    plan->policy = &policy;
    plan->output = output;
    plan->decimation = decimation;
    plan->stats = nullptr;
    plan->matrix = nullptr;
    plan->t0 = nullptr;
    // Raw and skipped frames keep their own rules with black lines: the raw
    // samples from the start of the output (the last memory line for RGB),
    // the lines after them as they were; a skip writes nothing.
    if (policy.kind == PPL_BAYER_RAW || policy.kind == PPL_BAYER_SKIP)
        return true;
    // No processed picture lays black lines; a frame with them is refused
    // rather than left with lines nothing writes.
    if (top_black != 0 || bottom_black != 0)
        return false;
    if (!policy.has_steps)
        return false;
    bool accepted = false;
    for (const validation_row &r : kValidation)
        if (r.output == output && r.quality == quality && (r.decimations & deci_bit(decimation)) != 0)
            accepted = true;
    plan->stats = ppl_bayer_stats_of(quality);
    plan->matrix = ppl_bayer_matrix_of(output, quality);
    plan->t0 = policy.t0 ? ppl_bayer_t0_of(output, quality) : nullptr;
    // The monochrome quality has no matrix: its samples are the picture.
    const bool matrix_needed = policy.kind != PPL_BAYER_MONO;
    return accepted && plan->stats != nullptr && (plan->matrix != nullptr || !matrix_needed) &&
           (!policy.t0 || plan->t0 != nullptr);
}
