#pragma once
// Running one Bayer output (RGB24, YUYV, UYVY) as a caller does, set by set.
#include <cstdint>
#include <vector>

#include "bayer_fixture.h"

namespace bayertest {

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
