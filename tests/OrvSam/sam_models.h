#pragma once
// Test models of OrvSam: the colour rule and the scaling rules in closed form
// (no accumulators), the stream sizes of the capture driver, and a scope that
// presents a processor with or without SSE2 to the library.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "kernel/ntdef.h"

namespace samtest {

struct Size {
    LONG w, h;
};

// The fifteen stream sizes the capture driver offers, 160x120 to 768x576.
const std::vector<Size> &stream_sizes();

void fill_random(uint8_t *p, size_t n, uint32_t seed);
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed);

// While it lives, the library sees a processor with (true) or without SSE2.
class ProcessorScope {
public:
    explicit ProcessorScope(bool sse2);
    ~ProcessorScope();
    ProcessorScope(const ProcessorScope &) = delete;
    ProcessorScope &operator=(const ProcessorScope &) = delete;
};

// ---- colour -----------------------------------------------------------------
struct Bgr {
    uint8_t b, g, r;
    bool operator==(const Bgr &) const = default;
};
// The table rule (BT.601 studio range scaled by 1/4, four entries one step
// nearer zero), component = min(255, 4 * max(0, S - 64)) on full sums.
Bgr model_bgr(int y, int cb, int cr);

// ---- scaling ------------------------------------------------------------------
// Stretch of S units to D: source unit of destination unit x, and how many
// times source unit i is emitted.
LONG stretch_source(LONG x, LONG D, LONG S);
LONG stretch_count(LONG i, LONG D, LONG S);
// Shrink of S units to D with the accumulator starting at `start`.
LONG shrink_source(LONG j, LONG D, LONG S, LONG start = 0);

enum class Family { Bytes, UyvyCopy, UyvySwap, X3, UyvyRgb24 };
const char *family_name(Family f);
void PrintTo(Family f, std::ostream *os);
LONG src_bytes_per_pixel(Family f);
LONG dst_bytes_per_pixel(Family f);

// The expected line and frame (pitches may be negative).
void model_line(Family f, uint8_t *dst, const uint8_t *src, LONG dw, LONG sw);
void model_frame(Family f, uint8_t *dst, LONG dp, const uint8_t *src, LONG sp, LONG dw, LONG dh,
                 LONG sw, LONG sh);

// The library's frame routine of a family.
using FrameRoutine = void (*)(UCHAR *, LONG, const UCHAR *, LONG, LONG, LONG, LONG, LONG);
FrameRoutine frame_routine(Family f);

} // namespace samtest
