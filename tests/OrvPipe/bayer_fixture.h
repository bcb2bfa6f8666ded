#pragma once
// Running the Bayer conversions as a caller does, set by set, and reading the
// context into the whole-frame model's terms.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bayer_oracle.h"
#include "guarded_buffer.h"
#include "pool_context.h"
#include "ppl_convert.h"

namespace bayertest {

using orvtest::Context;

// Sizes the context for width x height frames at quality 0.
void prepare(ppl_context *ctx, int32_t width, int32_t height);

// The control sets of the size table.
enum class Controls { Defaults, Random, Corners, Strong };
const char *name_of(Controls c);

// Applies a control set (Random draws from `seed`; Corners takes the extremes
// the controls accept, with sensor matrices of 3.0 on the diagonal; Strong is
// Random with strong_matrices).
void apply(ppl_context *ctx, Controls set, uint32_t seed);

// Sensor matrices that differ (so the matrices' slopes are not 0), drawn
// from the seed: with a small bound the RGB family's slopes reach the 16-bit
// limit and the coefficients pass it.
void strong_matrices(ppl_context *ctx, uint32_t seed);

// The model's view of the context's controls and colour words.
bayer_oracle::Controls model_controls(const ppl_context *ctx);

// The statistics as the getters report them.
bayer_oracle::Statistics statistics_of(const ppl_context *ctx);

std::vector<uint8_t> random_frame(int32_t width, int32_t height, uint32_t seed);

// Bytes of the I420 output of the context's geometry.
size_t i420_bytes(const ppl_context *ctx);

// The sets: 0 the reference, 1 the 8-byte set, 2 the 16-byte set.
const char *set_name(int set);

struct Run {
    BOOLEAN result = FALSE;
    std::vector<uint8_t> planes;    // the output
    std::vector<uint8_t> corrected; // the source after the conversion
    bool fully_written = true;      // every output byte written (checked against `prefill`)
    bool canaries_intact = true;
    bool set_ran = true;            // the dispatcher took the set asked for
};

// Converts `raw` on the context as it stands (geometry, controls, quality)
// with one set, into a guarded output: through ppl_process_blrtoi420 for the
// vector sets (the buffers aligned so the dispatcher takes the set), through
// the reference front end and the core's means for the reference. The output
// is first filled with the bytes of `prefill` (its size) or, without one, run
// twice over 0x00 and 0xFF. `offset` moves the buffers by multiples of the
// set's alignment.
Run run_set(ppl_context *ctx, int set, const std::vector<uint8_t> &raw, const std::vector<uint8_t> *prefill = nullptr,
            size_t offset = 0);

// "plane row col" of the first difference of two I420 pictures, or "".
std::string first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int32_t width,
                             int32_t height);

// Expects two statistics to be equal, naming the first field that differs.
void expect_same_statistics(const bayer_oracle::Statistics &want, const bayer_oracle::Statistics &got,
                            const std::string &where);

// Whether the build runs under a sanitizer (large frames are left to the
// default build).
constexpr bool sanitized_build()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

} // namespace bayertest
