// Scalar reference of the pixel kernels: one row function per behaviour. The
// 8-byte and 16-byte kernel sets are checked byte for byte against these, and
// on processors without the vector instructions they run in their place.
#pragma once

#include <cstdint>

namespace ppl_ref {

inline uint8_t clamp255(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Studio-range YCbCr (16-235) to B, G, R with the coefficients 1.164, 1.596,
// 0.391, 0.813 and 2.018 times 64, truncated: luma below 16 counts as 16,
// every sum is shifted right by 6 (rounding down) and saturated to 0..255.
inline void studio_to_bgr(int32_t Y, int32_t U, int32_t V, uint8_t *bgr)
{
    const int32_t y = 74 * (Y > 16 ? Y - 16 : 0);
    const int32_t u = U - 128, v = V - 128;
    bgr[0] = clamp255((y + 129 * u) >> 6);
    bgr[1] = clamp255((y - 25 * u - 52 * v) >> 6);
    bgr[2] = clamp255((y + 102 * v) >> 6);
}

// Two lines of packed 4:2:2 (luma in byte `luma` of each 16-bit word: 0 YUYV,
// 1 UYVY) to two Y rows and one U and one V row; each chroma value is the
// rounded-up mean (a + b + 1) >> 1 of the two lines. `mirror` reverses the
// pixel order of every output row (chroma by pixel pair). width is even.
void packed_pair_to_i420(const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *u, uint8_t *v,
                         int32_t width, int luma, bool mirror);

// Two lines of 12-bit packed input (12-byte groups of 8 pixels: Y0 C0 Y1 C1
// Y2 C2 Y3 C3 Y4 Y5 Y6 Y7) to two Y rows and one U and one V row: the chroma
// bytes of the first line (C0..C3 of every group, in order) are the U row,
// those of the second line the V row, one value a pixel pair. width is a
// multiple of 8.
void packed12_pair_to_i420(const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *u, uint8_t *v,
                           int32_t width, bool mirror);

// One 12-bit line: its Y row and its chroma bytes (C0..C3 of every group, in
// order, one a pixel pair); `mirror` reverses both.
void packed12_line(const uint8_t *s, uint8_t *y, uint8_t *c, int32_t width, bool mirror);

// One line of packed 4:2:2 to B, G, R pixels; both pixels of a pair use the
// pair's U and V. width is even.
void packed_to_rgb24_row(const uint8_t *s, uint8_t *d, int32_t width, int luma);

// One line of B, G, R pixels to B, G, R, 0.
void rgb24_to_rgb32_row(const uint8_t *s, uint8_t *d, int32_t width);

// The rows, gathered for the frame walkers (ppl_frame_walk.h).
struct Rows {
    static void prepare() {}
    static void packed_pair_to_i420(const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *u,
                                    uint8_t *v, int32_t width, int luma, bool mirror)
    {
        ppl_ref::packed_pair_to_i420(s0, s1, y0, y1, u, v, width, luma, mirror);
    }
    static void packed12_pair_to_i420(const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *u,
                                      uint8_t *v, int32_t width, bool mirror)
    {
        ppl_ref::packed12_pair_to_i420(s0, s1, y0, y1, u, v, width, mirror);
    }
    static void packed_to_rgb24_row(const uint8_t *s, uint8_t *d, int32_t width, int luma)
    {
        ppl_ref::packed_to_rgb24_row(s, d, width, luma);
    }
    static void rgb24_to_rgb32_row(const uint8_t *s, uint8_t *d, int32_t width)
    {
        ppl_ref::rgb24_to_rgb32_row(s, d, width);
    }
};

} // namespace ppl_ref
