// Row functions of the 8-byte kernel set (8-pixel blocks, 8-byte moves), with the
// signatures and behaviour of the reference rows (ref/ppl_ref_rows.h). They
// do not assume aligned rows and read the constant block of their set, which
// init_simd_constants_mmx or init_simd_constants_sse2 fills first (every front
// end does). Present only where PPL_HAVE_VECTOR_SETS is set.
#pragma once

#include <cstdint>

namespace ppl_mmx {

void packed_pair_to_i420(const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *u, uint8_t *v,
                         int32_t width, int luma, bool mirror);
void packed12_pair_to_i420(const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *u, uint8_t *v,
                           int32_t width, bool mirror);
void packed_to_rgb24_row(const uint8_t *s, uint8_t *d, int32_t width, int luma);
void rgb24_to_rgb32_row(const uint8_t *s, uint8_t *d, int32_t width);

// The rows, gathered for the frame walkers.
struct Rows {
    static void packed_pair_to_i420(const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *u,
                                    uint8_t *v, int32_t width, int luma, bool mirror)
    {
        ppl_mmx::packed_pair_to_i420(s0, s1, y0, y1, u, v, width, luma, mirror);
    }
    static void packed12_pair_to_i420(const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *u,
                                      uint8_t *v, int32_t width, bool mirror)
    {
        ppl_mmx::packed12_pair_to_i420(s0, s1, y0, y1, u, v, width, mirror);
    }
    static void packed_to_rgb24_row(const uint8_t *s, uint8_t *d, int32_t width, int luma)
    {
        ppl_mmx::packed_to_rgb24_row(s, d, width, luma);
    }
    static void rgb24_to_rgb32_row(const uint8_t *s, uint8_t *d, int32_t width)
    {
        ppl_mmx::rgb24_to_rgb32_row(s, d, width);
    }
};

} // namespace ppl_mmx
