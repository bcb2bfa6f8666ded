// Reference rows: one portable function per behaviour. The SSE2 rows must give
// exactly these bytes.
#include <cstring>

#include "sam_rows.h"

namespace {

// Byte positions of the samples inside a macro-pixel.
struct Order {
    // Offsets from the start of a 4-byte macro-pixel. Used as the input order they say where to
    // read, as the output order where to write, so one function serves both packings.
    int u, y0, v, y1;
};
constexpr Order kUyvy{0, 1, 2, 3};
constexpr Order kYuy2{1, 0, 3, 2};

// Removes the bias from a table sum and scales by 4 with saturation. An excess of 63 gives 252, an
// excess of 64 would give 256 and becomes 255, and zero or below gives 0.
inline UCHAR component(LONG sum)
{
    LONG v = sum - SAM_RGB_BIAS;
    if (v <= 0)
        return 0;
    v *= 4;
    return v > 255 ? 255 : static_cast<UCHAR>(v);
}

// Extracts one byte of a table word, counted from the low end, and reads it as signed: 0xFF
// becomes -1.
inline LONG signed_byte(ULONGLONG word, int position)
{
    return static_cast<CHAR>(static_cast<UCHAR>(word >> (8 * position)));
}

// B, G, R of one pixel. The sums are taken in full: a dark pixel with a low Cb
// has a negative blue sum and gives 0, not a wrapped byte.
inline void pixel_bgr(UCHAR y, UCHAR cb, UCHAR cr, UCHAR bgr[3])
{
    // The luma term is taken as an unsigned byte, 0 to 255, while the chroma terms added to it are
    // signed.
    const LONG ty = static_cast<LONG>(YTermTable[y] & 0xFF);
    const ULONGLONG cbw = CbTermTable[cb];
    const ULONGLONG crw = CrTermTable[cr];
    bgr[0] = component(ty + signed_byte(cbw, 0));
    // Green is the one component that depends on both chroma samples; blue takes just the Cb word
    // and red just the Cr word.
    bgr[1] = component(ty + signed_byte(cbw, 1) + signed_byte(crw, 1));
    bgr[2] = component(ty + signed_byte(crw, 2));
}

// Writes one pixel; returns its size in bytes (0 for an unknown depth).
inline LONG put_pixel(const UCHAR bgr[3], UCHAR *dst, LONG bits)
{
    switch (bits) {
    case 24:
        dst[0] = bgr[0];
        dst[1] = bgr[1];
        dst[2] = bgr[2];
        return 3;
    case 32:
        dst[0] = bgr[0];
        dst[1] = bgr[1];
        dst[2] = bgr[2];
        dst[3] = 0;
        return 4;
    case 16: {
        // Keeps the top five bits of each component and leaves bit 15 clear. White gives 31 | 31
        // << 5 | 31 << 10 = 0x7FFF, stored low byte first as FF 7F.
        const unsigned w = (bgr[0] >> 3) | (bgr[1] >> 3) << 5 | (bgr[2] >> 3) << 10;
        dst[0] = static_cast<UCHAR>(w);
        dst[1] = static_cast<UCHAR>(w >> 8);
        return 2;
    }
    default:
        return 0;
    }
}

// A group is four pixels, hence two macro-pixels per group. Each pixel is converted once and
// written repeat times, and both pixels of a macro-pixel use its one U and V.
inline void packed_to_rgb(const UCHAR *src, UCHAR *dst, LONG groups, Order o, LONG bits,
                          int repeat)
{
    for (LONG i = 0; i < 2 * groups; ++i, src += 4) {
        UCHAR bgr[3];
        pixel_bgr(src[o.y0], src[o.u], src[o.v], bgr);
        // The size returned by put_pixel advances dst, so the same loop serves the three depths.
        for (int k = 0; k < repeat; ++k)
            dst += put_pixel(bgr, dst, bits);
        pixel_bgr(src[o.y1], src[o.u], src[o.v], bgr);
        for (int k = 0; k < repeat; ++k)
            dst += put_pixel(bgr, dst, bits);
    }
}

// Doubling: each macro-pixel becomes two, lumas (a, b) then (c, d), written in
// the destination order.
inline void put_mp(UCHAR *dst, Order out, UCHAR u, UCHAR ya, UCHAR v, UCHAR yb)
{
    dst[out.u] = u;
    dst[out.y0] = ya;
    dst[out.v] = v;
    dst[out.y1] = yb;
}

// Each luma fills a whole output macro-pixel and the chroma is repeated. UYVY input U=1 Y0=2 V=3
// Y1=4 copied as UYVY gives 1 2 3 2, then 1 4 3 4.
inline void double_row(const UCHAR *src, UCHAR *dst, LONG mps, Order in, Order out)
{
    for (LONG i = 0; i < mps; ++i, src += 4, dst += 8) {
        const UCHAR u = src[in.u], v = src[in.v], y0 = src[in.y0], y1 = src[in.y1];
        put_mp(dst, out, u, y0, v, y0);
        put_mp(dst + 4, out, u, y1, v, y1);
    }
}

inline void i420_row(const UCHAR *s1, const UCHAR *s2, UCHAR *y1, UCHAR *y2, UCHAR *u, UCHAR *v,
                     LONG mps, Order o)
{
    for (LONG i = 0; i < mps; ++i, s1 += 4, s2 += 4) {
        y1[2 * i] = s1[o.y0];
        y1[2 * i + 1] = s1[o.y1];
        y2[2 * i] = s2[o.y0];
        y2[2 * i + 1] = s2[o.y1];
        // Chroma is the mean of the two lines rounded down: 10 and 11 give 10. Other row sets must
        // round the same way to match these bytes.
        u[i] = static_cast<UCHAR>((s1[o.u] + s2[o.u]) >> 1);
        v[i] = static_cast<UCHAR>((s1[o.v] + s2[o.v]) >> 1);
    }
}

// Converts two macro-pixels at a time; the + 4 reaches the second one with the same byte order.
inline void i411_row(const UCHAR *src, UCHAR *y, UCHAR *u, UCHAR *v, LONG groups, Order o)
{
    for (LONG g = 0; g < groups; ++g, src += 8, y += 4) {
        y[0] = src[o.y0];
        y[1] = src[o.y1];
        y[2] = src[4 + o.y0];
        y[3] = src[4 + o.y1];
        // One chroma value stands for four pixels: the mean of the two neighbouring macro-pixels
        // on the same line, rounded down.
        u[g] = static_cast<UCHAR>((src[o.u] + src[4 + o.u]) >> 1);
        v[g] = static_cast<UCHAR>((src[o.v] + src[4 + o.v]) >> 1);
    }
}

inline void yv16_row(const UCHAR *src, UCHAR *y, UCHAR *u, UCHAR *v, LONG mps, Order o)
{
    for (LONG i = 0; i < mps; ++i, src += 4) {
        y[2 * i] = src[o.y0];
        y[2 * i + 1] = src[o.y1];
        u[i] = src[o.u];
        v[i] = src[o.v];
    }
}

// 9 source macro-pixels to 8: output k blends M(k) and M(k+1) with weights
// (7 - k) : (k + 1), each byte position on its own; output 7 is M8.
inline void filter_row(const UCHAR *src, UCHAR *dst, bool half, bool swap)
{
    // A group reads nine macro-pixels, 36 bytes, and writes 32 bytes, or 16 when half is set.
    for (LONG g = 0; g < SAM_FILTER_GROUPS; ++g, src += 36) {
        // Halving keeps outputs 1, 3, 5 and 7 of the same filter, so the narrow row equals every
        // second macro-pixel of the wide one.
        for (int k = half ? 1 : 0; k < 8; k += half ? 2 : 1) {
            const UCHAR *m = src + 4 * k;
            for (int b = 0; b < 4; ++b) {
                // The weights add up to 8, so the result stays within a byte. At k = 0 it is (7 *
                // M0 + M1) >> 3; at k = 7 the weight of M7 is 0 and M8 passes through unchanged.
                const int value = ((7 - k) * m[b] + (k + 1) * m[4 + b]) >> 3;
                // b ^ 1 exchanges the bytes within each 16-bit word (0 with 1, 2 with 3), which
                // turns UYVY into YUY2 or back.
                dst[swap ? (b ^ 1) : b] = static_cast<UCHAR>(value);
            }
            dst += 4;
        }
    }
}

} // namespace

// triple holds Y, Cb, Cr in that order. An unknown depth leaves dst untouched.
void YUVtoRGB_Pixel(const UCHAR *triple, UCHAR *dst, LONG bitsPerPixel)
{
    UCHAR bgr[3];
    pixel_bgr(triple[0], triple[1], triple[2], bgr);
    put_pixel(bgr, dst, bitsPerPixel);
}

// Reads two 4-byte records with Y, Cb and Cr in their first three bytes; the fourth is ignored.
// The pixels are written next to each other.
void YUVtoRGB_Pair(const UCHAR *records, UCHAR *dst, LONG bitsPerPixel)
{
    UCHAR bgr[3];
    pixel_bgr(records[0], records[1], records[2], bgr);
    const LONG size = put_pixel(bgr, dst, bitsPerPixel);
    // Size 0 means an unknown depth, for which nothing has been written, so the second pixel is
    // skipped too.
    if (size == 0)
        return;
    pixel_bgr(records[4], records[5], records[6], bgr);
    put_pixel(bgr, dst + size, bitsPerPixel);
}

void SamSwapRow_C(const UCHAR *src, UCHAR *dst, LONG words)
{
    for (LONG i = 0; i < words; ++i, src += 2, dst += 2) {
        // Both bytes are read before either is written, so a row can be swapped in place with dst
        // equal to src.
        const UCHAR a = src[0], b = src[1];
        dst[0] = b;
        dst[1] = a;
    }
}

void SamUyvyCopyX2Row_C(const UCHAR *src, UCHAR *dst, LONG mps)
{
    double_row(src, dst, mps, kUyvy, kUyvy);
}

void SamUyvySwapX2Row_C(const UCHAR *src, UCHAR *dst, LONG mps)
{
    double_row(src, dst, mps, kUyvy, kYuy2);
}

void SamYuy2CopyX2Row_C(const UCHAR *src, UCHAR *dst, LONG mps)
{
    double_row(src, dst, mps, kYuy2, kYuy2);
}

void SamYuy2SwapX2Row_C(const UCHAR *src, UCHAR *dst, LONG mps)
{
    double_row(src, dst, mps, kYuy2, kUyvy);
}

// The inserted lumas lie a quarter and three quarters of the way from Y0 to
// Y1 within the macro-pixel.
void SamUyvyCopyX2QRow_C(const UCHAR *src, UCHAR *dst, LONG mps)
{
    for (LONG i = 0; i < mps; ++i, src += 4, dst += 8) {
        const int y0 = src[1], y1 = src[3];
        // With y0 = 100 and y1 = 200, a is 100 - 25 + 50 = 125 and b is 25 + 200 - 50 = 175, so
        // the output lumas run 100, 125, 175, 200. The quarters are truncated one by one; equal
        // lumas still come out unchanged, and the sum never exceeds 255.
        const UCHAR a = static_cast<UCHAR>(y0 - (y0 >> 2) + (y1 >> 2));
        const UCHAR b = static_cast<UCHAR>((y0 >> 2) + y1 - (y1 >> 2));
        put_mp(dst, kUyvy, src[0], src[1], src[2], a);
        put_mp(dst + 4, kUyvy, src[0], b, src[2], src[3]);
    }
}

void SamUyvyToI420Row_C(const UCHAR *src1, const UCHAR *src2, UCHAR *y1, UCHAR *y2, UCHAR *u,
                        UCHAR *v, LONG mps)
{
    i420_row(src1, src2, y1, y2, u, v, mps, kUyvy);
}

void SamYuy2ToI420Row_C(const UCHAR *src1, const UCHAR *src2, UCHAR *y1, UCHAR *y2, UCHAR *u,
                        UCHAR *v, LONG mps)
{
    i420_row(src1, src2, y1, y2, u, v, mps, kYuy2);
}

void SamUyvyToI420X2Row_C(const UCHAR *src1, const UCHAR *src2, UCHAR *y1, UCHAR *y2, UCHAR *u,
                          UCHAR *v, LONG mps)
{
    for (LONG i = 0; i < mps; ++i, src1 += 4, src2 += 4) {
        // Doubles the width only: each luma is written twice in its own row, and each
        // line-averaged chroma value twice in the shared chroma row.
        y1[4 * i] = y1[4 * i + 1] = src1[1];
        y1[4 * i + 2] = y1[4 * i + 3] = src1[3];
        y2[4 * i] = y2[4 * i + 1] = src2[1];
        y2[4 * i + 2] = y2[4 * i + 3] = src2[3];
        u[2 * i] = u[2 * i + 1] = static_cast<UCHAR>((src1[0] + src2[0]) >> 1);
        v[2 * i] = v[2 * i + 1] = static_cast<UCHAR>((src1[2] + src2[2]) >> 1);
    }
}

void SamUyvyToI411Row_C(const UCHAR *src, UCHAR *y, UCHAR *u, UCHAR *v, LONG groups)
{
    i411_row(src, y, u, v, groups, kUyvy);
}

void SamYuy2ToI411Row_C(const UCHAR *src, UCHAR *y, UCHAR *u, UCHAR *v, LONG groups)
{
    i411_row(src, y, u, v, groups, kYuy2);
}

void SamUyvyToYV16Row_C(const UCHAR *src, UCHAR *y, UCHAR *u, UCHAR *v, LONG mps)
{
    yv16_row(src, y, u, v, mps, kUyvy);
}

void SamYuy2ToYV16Row_C(const UCHAR *src, UCHAR *y, UCHAR *u, UCHAR *v, LONG mps)
{
    yv16_row(src, y, u, v, mps, kYuy2);
}

void SamUyvyToRgb16Row_C(const UCHAR *src, UCHAR *dst, LONG groups)
{
    packed_to_rgb(src, dst, groups, kUyvy, 16, 1);
}

void SamUyvyToRgb24Row_C(const UCHAR *src, UCHAR *dst, LONG groups)
{
    packed_to_rgb(src, dst, groups, kUyvy, 24, 1);
}

void SamUyvyToRgb32Row_C(const UCHAR *src, UCHAR *dst, LONG groups)
{
    packed_to_rgb(src, dst, groups, kUyvy, 32, 1);
}

void SamYuy2ToRgb16Row_C(const UCHAR *src, UCHAR *dst, LONG groups)
{
    packed_to_rgb(src, dst, groups, kYuy2, 16, 1);
}

void SamYuy2ToRgb24Row_C(const UCHAR *src, UCHAR *dst, LONG groups)
{
    packed_to_rgb(src, dst, groups, kYuy2, 24, 1);
}

void SamYuy2ToRgb32Row_C(const UCHAR *src, UCHAR *dst, LONG groups)
{
    packed_to_rgb(src, dst, groups, kYuy2, 32, 1);
}

void SamUyvyToRgb24X2Row_C(const UCHAR *src, UCHAR *dst, LONG groups)
{
    packed_to_rgb(src, dst, groups, kUyvy, 24, 2);
}

// Converts map pixels first up to Pixels, letting a caller finish a row it has partly written. dst
// must already point at the output of pixel first, because it is not advanced by first here.
void SamUyvySamplesToRgb24Tail_C(const UCHAR *src, const SAM_SAMPLE_MAP *map, LONG first,
                                 UCHAR *dst)
{
    for (LONG k = first; k < map->Pixels; ++k, dst += 3) {
        const UCHAR *m = src + 4 * static_cast<size_t>(map->Mp[k]);
        // Picks the second luma of the macro-pixel when Odd is set and the first otherwise, then
        // puts the samples in the Y, Cb, Cr order YUVtoRGB_Pixel reads.
        const UCHAR triple[3] = {m[map->Odd[k] ? 3 : 1], m[0], m[2]};
        YUVtoRGB_Pixel(triple, dst, 24);
    }
}

void SamUyvySamplesToRgb24Row_C(const UCHAR *src, const SAM_SAMPLE_MAP *map, UCHAR *dst)
{
    SamUyvySamplesToRgb24Tail_C(src, map, 0, dst);
}

// Derives Lift and Paired from Pixels, Mp and Odd, which must therefore be filled in first; the
// call has to be repeated if they change.
void SamIndexSamples(SAM_SAMPLE_MAP *map)
{
    for (LONG b = 0; b < SAM_SAMPLE_MAP_PIXELS / 16; ++b) {
        const LONG first = 16 * b;
        // A block that reaches past the last pixel is never marked as paired.
        bool paired = first + 16 <= map->Pixels;
        for (LONG i = 0; i < 16; ++i) {
            // Lists the block's even pixels first, then its odd ones: i = 0, 1, 7 give offsets 0,
            // 2, 14 and i = 8, 9, 15 give 1, 3, 15.
            const LONG k = first + (i < 8 ? 2 * i : 2 * (i - 8) + 1);
            // Positions past the last pixel get 256 without their Odd entry being read.
            map->Lift[first + i] = k < map->Pixels && map->Odd[k] ? 1 : 256;
            // The block stays paired only if, in all eight pixel pairs, the second pixel's
            // macro-pixel directly follows the first's.
            if (paired && i < 8)
                paired = map->Mp[k + 1] == map->Mp[k] + 1;
        }
        map->Paired[b] = paired ? 1 : 0;
    }
}

void SamFilter720To640Row_C(const UCHAR *src, UCHAR *dst)
{
    filter_row(src, dst, false, false);
}

void SamFilter720To320Row_C(const UCHAR *src, UCHAR *dst)
{
    filter_row(src, dst, true, false);
}

void SamFilter720To640SwapRow_C(const UCHAR *src, UCHAR *dst)
{
    filter_row(src, dst, false, true);
}

void SamFilter720To320SwapRow_C(const UCHAR *src, UCHAR *dst)
{
    filter_row(src, dst, true, true);
}

// The entries are matched to the members by position. Many rows share a signature, so two
// exchanged entries would still compile and silently run the wrong conversion.
const SAM_ROWS SamRowsReference = {
    "reference",
    SamSwapRow_C,
    SamUyvyCopyX2Row_C,
    SamUyvyCopyX2QRow_C,
    SamUyvySwapX2Row_C,
    SamYuy2CopyX2Row_C,
    SamYuy2SwapX2Row_C,
    SamUyvyToI420Row_C,
    SamYuy2ToI420Row_C,
    SamUyvyToI420X2Row_C,
    SamUyvyToI411Row_C,
    SamYuy2ToI411Row_C,
    SamUyvyToYV16Row_C,
    SamYuy2ToYV16Row_C,
    SamUyvyToRgb16Row_C,
    SamUyvyToRgb24Row_C,
    SamUyvyToRgb32Row_C,
    SamYuy2ToRgb16Row_C,
    SamYuy2ToRgb24Row_C,
    SamYuy2ToRgb32Row_C,
    SamUyvyToRgb24X2Row_C,
    SamFilter720To640Row_C,
    SamFilter720To320Row_C,
    SamFilter720To640SwapRow_C,
    SamFilter720To320SwapRow_C,
    SamUyvySamplesToRgb24Row_C,
};
