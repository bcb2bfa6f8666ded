// Scalar reference rows of the progressive conversions.
#include "ref/ppl_ref_rows.h"

namespace ppl_ref {

// An odd last column would stay unwritten, because width / 2 drops it.
void packed_pair_to_i420(const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *u, uint8_t *v,
                         int32_t width, int luma, bool mirror)
{
    // Chroma takes the bytes luma leaves free: luma 0 gives U at 1 and V at 3, luma 1 gives U at 0
    // and V at 2.
    const int cu = 1 - luma, cv = 3 - luma; // chroma bytes of a 4-byte macro-pixel
    const int32_t pairs = width / 2;
    for (int32_t p = 0; p < pairs; ++p) {
        const uint8_t *a = s0 + 4 * p, *b = s1 + 4 * p;
        // With width 8 mirrored, pair 0 lands in columns 7 and 6, and pair 3 in columns 1 and 0.
        const int32_t x = mirror ? width - 1 - 2 * p : 2 * p; // output column of the pair's first pixel
        const int32_t step = mirror ? -1 : 1;
        y0[x] = a[luma];
        y0[x + step] = a[luma + 2];
        y1[x] = b[luma];
        y1[x + step] = b[luma + 2];
        // Chroma is mirrored by pair, so it stays with its own two pixels: for width 8, columns 7
        // and 6 go with chroma index 3.
        const int32_t q = mirror ? pairs - 1 - p : p;
        u[q] = static_cast<uint8_t>((a[cu] + b[cu] + 1) >> 1);
        v[q] = static_cast<uint8_t>((a[cv] + b[cv] + 1) >> 1);
    }
}

void packed12_line(const uint8_t *s, uint8_t *y, uint8_t *c, int32_t width, bool mirror)
{
    // The first four lumas alternate with chroma; the last four lie together at the end of the
    // group.
    static constexpr int kLumaByte[8] = {0, 2, 4, 6, 8, 9, 10, 11};
    for (int32_t g = 0; g < width / 8; ++g) {
        const uint8_t *grp = s + 12 * g;
        for (int i = 0; i < 8; ++i) {
            const int32_t x = 8 * g + i;
            y[mirror ? width - 1 - x : x] = grp[kLumaByte[i]];
        }
        for (int i = 0; i < 4; ++i) {
            const int32_t p = 4 * g + i;
            c[mirror ? width / 2 - 1 - p : p] = grp[2 * i + 1];
        }
    }
}

void packed12_pair_to_i420(const uint8_t *s0, const uint8_t *s1, uint8_t *y0, uint8_t *y1, uint8_t *u, uint8_t *v,
                           int32_t width, bool mirror)
{
    packed12_line(s0, y0, u, width, mirror);
    packed12_line(s1, y1, v, width, mirror);
}

void packed_to_rgb24_row(const uint8_t *s, uint8_t *d, int32_t width, int luma)
{
    const int cu = 1 - luma, cv = 3 - luma;
    for (int32_t p = 0; p < width / 2; ++p) {
        const uint8_t *m = s + 4 * p;
        studio_to_bgr(m[luma], m[cu], m[cv], d + 6 * p);
        studio_to_bgr(m[luma + 2], m[cu], m[cv], d + 6 * p + 3);
    }
}

void rgb24_to_rgb32_row(const uint8_t *s, uint8_t *d, int32_t width)
{
    // The buffers must not coincide: the 0 written for pixel 0 lands at byte 3, where pixel 1's
    // blue is still to be read.
    for (int32_t x = 0; x < width; ++x) {
        d[4 * x] = s[3 * x];
        d[4 * x + 1] = s[3 * x + 1];
        d[4 * x + 2] = s[3 * x + 2];
        d[4 * x + 3] = 0;
    }
}

} // namespace ppl_ref
