#pragma once
// Running one Bayer output (I420, RGB24, RGB32, YUYV, UYVY) as a caller does, set by set.
#include <cstdint>
#include <ostream>
#include <vector>

#include "bayer_fixture.h"

namespace bayertest {

// A row of an output's table: frame size, decimation, controls, quality.
struct OutputRow {
    int32_t width, height, decimation;
    Controls controls;
    uint32_t seed;
    int32_t quality = 0;
};
void PrintTo(const OutputRow &r, std::ostream *os);

// Sizes the context for the row's frame at its quality and decimation,
// the given mirrors and its control set.
void configure(ppl_context *ctx, const OutputRow &r, int32_t decimation, bool h_mirror, bool v_mirror);

// The frame padded by the test's own index map: `columns` columns each side
// mirrored about the first and last column, `below` lines below mirrored
// about the last line.
std::vector<uint8_t> padded_frame(const std::vector<uint8_t> &raw, int32_t width, int32_t height, int32_t columns,
                                  int32_t below);

// Bytes of the output of the context's geometry.
size_t output_bytes(const ppl_context *ctx, ppl_output_kind output);

struct Out {
    BOOLEAN result = FALSE;
    std::vector<uint8_t> picture, corrected;
    bayer_oracle::Statistics stats;
    bool canaries = true, set_ran = true;
};

// One conversion of `raw` on the context as it stands, by the reference
// front end (set 0) or through the output's ppl_process_blrto* dispatcher
// with buffers that send it to the 8-byte (1) or 16-byte (2) set; the output
// prefilled with `fill`, the buffers `offset` 16-byte steps off alignment.
Out run_output(ppl_context *ctx, ppl_output_kind output, int set, const std::vector<uint8_t> &raw, uint8_t fill = 0xEE,
               size_t offset = 0);

} // namespace bayertest
