// The Bayer engine's tables and its plan.
//
// Every Bayer conversion is decided by rows of small tables before a byte is
// written: the quality policy (what a quality does: raw, skip, or which
// steps), the statistics table (which 2x2 groups a quality samples with blocks
// of each width, and where it credits them), the matrix family of each
// (output, quality), and the validation rows (which decimations a processed
// quality accepts on an output). ppl_bayer_make_plan runs them all for a frame
// and either refuses it, with nothing changed, or hands the walker its plan.
#pragma once

#include <cstdint>

#include "bayer/bayer_window.h"
#include "ppl_convert.h"

// ---- the quality policy ------------------------------------------------------------------------

enum ppl_bayer_kind : uint8_t {
    PPL_BAYER_RAW,       // samples copied to the luma plane, the position marker drawn
    PPL_BAYER_SKIP,      // nothing written, TRUE
    PPL_BAYER_STAGED,    // the line pipeline: conditioning, demosaic, matrix, enhancement
    PPL_BAYER_ONE_PASS,  // one colour per 2x2 cell (quality 3)
    PPL_BAYER_MONO,      // the conditioned sample as grey (quality 13)
};

enum ppl_bayer_demosaic : uint8_t {
    PPL_DEMOSAIC_NONE,
    PPL_DEMOSAIC_T1,     // thresholded green, colour differences (0, 1, 10, 11)
    PPL_DEMOSAIC_PLAIN,  // bilinear means (2)
    PPL_DEMOSAIC_MOSAIC, // the conditioned mosaic itself as grey (12)
    PPL_DEMOSAIC_CELL,   // one colour per cell (3)
};

struct ppl_bayer_policy {
    int32_t quality;
    ppl_bayer_kind kind;
    ppl_bayer_demosaic demosaic;
    bool t0;         // the flat-quad test after the demosaic
    bool edge;       // edge enhancement of the luma (of the mosaic, before its matrix, for MOSAIC)
    int8_t scale_slot; // entry of stats_scale copied for the frame; -1 none
    bool has_steps;  // the engine runs it (a quality without its steps is refused)
};

// The policy row of a quality code; codes above 13 and negative ones are raw.
const ppl_bayer_policy &ppl_bayer_policy_of(int32_t quality);

// ---- the statistics table ----------------------------------------------------------------------

enum ppl_bayer_tests : uint8_t {
    PPL_STATS_QUAL = 1,   // qual test, its sums and count, and the histograms
    PPL_STATS_QAE = 2,    // qAE test, its sums and count
    PPL_STATS_CELL_SUMS = 4, // sums of the walked statistics cell
    PPL_STATS_WHOLE = 8,  // sums into whole_frame_rgb (four times the group sums)
};

// Where a quality samples. Staged qualities: the middle line pairs p = 1 ..
// P - last_pair and inner blocks b = 1 .. n - last_inner, both odd, sample the
// data pair p + pair_lead and the data blocks b + block_lead - 1 (the partner,
// which the first-column step keeps for b = 1) and b + block_lead; of each data
// block the groups at block columns 4k + 2. Quality 3 samples, with no lead,
// every odd cell of every odd pair.
struct ppl_bayer_stats_row {
    int32_t quality;
    uint8_t pair_lead;
    uint8_t block_lead;
    uint8_t last_pair;
    uint8_t last_inner;
    uint8_t tests;
    bool cell_lattice; // quality 3's lattice: odd pairs, odd cells, no lead
};

// The statistics row of a processed quality, or null.
const ppl_bayer_stats_row *ppl_bayer_stats_of(int32_t quality);

// What the block width changes: groups per data block, and the histogram
// group (the sum of the passing groups' samples >> shift goes to a bin with
// the weight of the groups counted).
struct ppl_bayer_block_geometry {
    int32_t block;       // pixels per block
    int32_t groups;      // groups per data block (block / 4)
    int32_t hist_shift;  // log2 of the groups of a sample (two data blocks)
    int32_t hist_weight; // the groups of a sample
};

namespace ppl_bayer {
inline constexpr ppl_bayer_block_geometry kBlockGeometry[] = {
    // block, groups per data block, histogram shift, histogram weight
    {8, 2, 2, 4},
    {16, 4, 3, 8},
};
} // namespace ppl_bayer

// The row of blocks of `block` pixels (8 or 16), for the scalar steps as
// they run and the vector lanes at compile time.
constexpr const ppl_bayer_block_geometry &ppl_bayer_block_geometry_of(int32_t block)
{
    return block == 16 ? ppl_bayer::kBlockGeometry[1] : ppl_bayer::kBlockGeometry[0];
}

// ---- matrix families ---------------------------------------------------------------------------

enum ppl_bayer_family : uint8_t {
    PPL_FAMILY_STUDIO_YCBCR, // base_yuv_16_235 / slope_yuv_16_235, luma 16 + min(y, 219)
    PPL_FAMILY_FULL_YCBCR,   // base_yuv / slope_yuv
    PPL_FAMILY_RGB,          // base_rgb / slope_rgb, (s * slope + 16) >> 5
    PPL_FAMILY_FIXED,        // fixed_yuv_16_235 or fixed_rgb, no slope
};

enum ppl_bayer_chroma : uint8_t {
    PPL_CHROMA_EVEN_OF_EVEN_LINES, // I420: even pixels of the B/G lines
    PPL_CHROMA_EVEN_OF_EVERY_LINE, // packed 4:2:2
    PPL_CHROMA_EVERY_PIXEL,        // RGB24 through YCbCr
    PPL_CHROMA_ONE_PER_CELL,       // quality 3
};

struct ppl_bayer_matrix_row {
    ppl_output_kind output;
    int32_t quality;
    ppl_bayer_family family;
    uint8_t slope_shift; // (s * slope + (1 << (shift - 1))) >> shift
    ppl_bayer_chroma chroma;
};

// The matrix step of a processed (output, quality), or null.
const ppl_bayer_matrix_row *ppl_bayer_matrix_of(ppl_output_kind output, int32_t quality);

// ---- the T0 rows -------------------------------------------------------------------------------

// Where a quality with the T0 step finds its quads and how the step reads
// beyond the frame, per (quality, output). The quads are the 2x2 units of
// lines y and y + 1 for y = quad_offset, quad_offset + 2, ... up to the pair
// ending quad_offset lines above the last line; lines outside every quad keep
// the T1 colours. `test` maps the lines and columns of the flatness test,
// `flat` those of the flat colours (whose columns always mirror about the
// first and last column); a rule's anchor counts lines in from the edge.
struct ppl_bayer_t0_row {
    int32_t quality;
    ppl_output_kind output;
    int32_t quad_offset;
    ppl_bayer::step_borders test, flat;
};

// The T0 row of a processed (output, quality), or null (no T0 step).
const ppl_bayer_t0_row *ppl_bayer_t0_of(ppl_output_kind output, int32_t quality);

// ---- the plan ----------------------------------------------------------------------------------

struct ppl_bayer_plan {
    const ppl_bayer_policy *policy;
    const ppl_bayer_stats_row *stats;   // null for raw and skip
    const ppl_bayer_matrix_row *matrix; // null for raw and skip
    const ppl_bayer_t0_row *t0;         // null unless the quality runs the T0 step
    ppl_output_kind output;
    int32_t decimation;
};

// Decides a frame of width x height on `output` at `quality` and `decimation`
// with the given black lines, against the context as it stands (its size is
// kept when the frame has it, else the size must be one ppl_new_frame_size
// takes). Returns false, and writes nothing anywhere, for a combination the
// engine refuses: a size the core refuses, an odd I420 output height (black
// lines counted), black lines with a processed quality, a processed quality
// without its steps, or a decimation the validation rows do not give the
// processed quality on this output (or a T0 quality without the output's T0
// row).
bool ppl_bayer_make_plan(ppl_bayer_plan *plan, const ppl_context *ctx, ppl_output_kind output, int32_t quality,
                         int32_t decimation, int32_t top_black, int32_t bottom_black, int32_t width,
                         int32_t height);

// ---- front ends --------------------------------------------------------------------------------

// The I420 front ends of the three sets (ref/, mmx/, sse2/).
BOOLEAN process_blrtoi420_ref(ppl_context *ctx, const ppl_frame *frame);
BOOLEAN process_blrtoi420_mmx(ppl_context *ctx, const ppl_frame *frame);
BOOLEAN process_blrtoi420_sse2(ppl_context *ctx, const ppl_frame *frame);
// The RGB24 front ends.
BOOLEAN process_blrtorgb24_ref(ppl_context *ctx, const ppl_frame *frame);
BOOLEAN process_blrtorgb24_mmx(ppl_context *ctx, const ppl_frame *frame);
BOOLEAN process_blrtorgb24_sse2(ppl_context *ctx, const ppl_frame *frame);
// The RGB32 front ends.
BOOLEAN process_blrtorgb32_ref(ppl_context *ctx, const ppl_frame *frame);
BOOLEAN process_blrtorgb32_mmx(ppl_context *ctx, const ppl_frame *frame);
BOOLEAN process_blrtorgb32_sse2(ppl_context *ctx, const ppl_frame *frame);
// The packed 4:2:2 front ends (YUYV and UYVY byte orders).
BOOLEAN process_blrtoyuyv_ref(ppl_context *ctx, const ppl_frame *frame);
BOOLEAN process_blrtoyuyv_mmx(ppl_context *ctx, const ppl_frame *frame);
BOOLEAN process_blrtoyuyv_sse2(ppl_context *ctx, const ppl_frame *frame);
BOOLEAN process_blrtouyvy_ref(ppl_context *ctx, const ppl_frame *frame);
BOOLEAN process_blrtouyvy_mmx(ppl_context *ctx, const ppl_frame *frame);
BOOLEAN process_blrtouyvy_sse2(ppl_context *ctx, const ppl_frame *frame);
