// The SCALER_ routines: packed 4:2:2 copies, width doubling, planar and RGB
// outputs. Each checks its sizes and pitches, picks the row set once and runs
// it line by line.
#include <cstring>

#include "sam_check.h"
#include "sam_rows.h"

namespace {

// Line-by-line driver of the routines that read one line and write one line.
template <typename Row>
void each_line(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch, LONG height, Row row)
{
    // Each address is computed afresh from the base, so negative pitches work and no pointer is
    // stepped past the last line. The callers have already checked height and both pitches.
    for (LONG i = 0; i < height; ++i)
        row(SamLineC(src, i, srcPitch), SamLine(dst, i, dstPitch));
}

// Shared body of the five width-doubling exports, which differ in the row they pass. A macro-pixel
// of 4 source bytes becomes two, 8 bytes, so the destination pitch has to hold twice the source
// line.
void double_width(SAM_X2_ROW row, const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                  LONG width, LONG height)
{
    // An odd last pixel is dropped: width 7 gives 3 macro-pixels, 12 bytes read and 24 written per
    // line.
    const LONG mps = width / 2;
    // The LL factors make the line sizes 64-bit, so a huge width cannot wrap to a small size and
    // pass the pitch test.
    if (mps <= 0 || height <= 0 || !SamLinesFit(srcPitch, 4LL * mps, height) ||
        !SamLinesFit(dstPitch, 8LL * mps, height))
        return;
    each_line(src, srcPitch, dst, dstPitch, height,
              [&](const UCHAR *s, UCHAR *d) { row(s, d, mps); });
}

// I420 from pairs of lines: srcPitch from the first line of a pair to the
// second, srcStep from pair to pair; dstWidth is the luma pitch.
void to_i420(SAM_I420_ROW row, LONG lumaPerMp, const UCHAR *src, LONG srcPitch, LONG srcStep,
             UCHAR *dst, LONG dstWidth, LONG width, LONG height, LONG yOffset, LONG uOffset,
             LONG vOffset)
{
    // Halving rounds down, so an odd last column and an odd last line are ignored; height 1 gives
    // no pair and writes nothing.
    const LONG mps = width / 2;
    const LONG pairs = height / 2;
    if (mps <= 0 || pairs <= 0)
        return;
    const LONGLONG srcBytes = 4LL * mps;
    // lumaPerMp is the number of luma bytes written per macro-pixel: 2 at source width, 4 when the
    // row doubles the width.
    const LONGLONG lumaBytes = (LONGLONG)lumaPerMp * mps;
    // srcPitch separates just the two lines of a pair, so it is tested for 2 lines, while srcStep
    // is tested across all pairs. Any accepted call writes at least two luma rows, hence the 2 for
    // dstWidth.
    if (!SamLinesFit(srcPitch, srcBytes, 2) || !SamLinesFit(srcStep, srcBytes, pairs) ||
        !SamLinesFit(dstWidth, lumaBytes, 2))
        return;
    // A luma pitch that passed the test also leaves room for chroma: a chroma row has half the
    // luma bytes and half the pitch. A negative pitch stays negative, so chroma runs bottom-up
    // together with luma.
    const LONG chromaPitch = dstWidth >> 1;
    // Each offset leads to the first row written of its plane; with a negative dstWidth that is
    // the plane's last row in memory.
    UCHAR *y = dst + yOffset, *u = dst + uOffset, *v = dst + vOffset;
    for (LONG p = 0; p < pairs; ++p) {
        const UCHAR *s1 = SamLineC(src, p, srcStep);
        // Pair p fills luma rows 2p and 2p + 1 but a single row p in each chroma plane.
        UCHAR *y1 = SamLine(y, 2 * p, dstWidth);
        row(s1, s1 + srcPitch, y1, y1 + dstWidth, SamLine(u, p, chromaPitch),
            SamLine(v, p, chromaPitch), mps);
    }
}

// Takes groups of four pixels: 8 source bytes give 4 lumas, one U and one V. Chroma is reduced
// horizontally only, so each source line has its own chroma rows.
void to_i411(SAM_I411_ROW row, const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
             LONG width, LONG height, LONG yOffset, LONG uOffset, LONG vOffset)
{
    // Width 10 gives 2 groups; the last 2 pixels are not converted.
    const LONG groups = width / 4;
    if (groups <= 0 || height <= 0 || !SamLinesFit(srcPitch, 8LL * groups, height) ||
        !SamLinesFit(dstPitch, 4LL * groups, height))
        return;
    // A quarter of the luma pitch is enough, since a group puts 4 bytes in a luma row and 1 in a
    // chroma row.
    const LONG chromaPitch = dstPitch >> 2;
    for (LONG i = 0; i < height; ++i)
        row(SamLineC(src, i, srcPitch), SamLine(dst + yOffset, i, dstPitch),
            SamLine(dst + uOffset, i, chromaPitch), SamLine(dst + vOffset, i, chromaPitch), groups);
}

// Splits the samples into planes without averaging: each line keeps its own chroma at half the
// luma width. The order of the planes in memory is set by the offsets alone.
void to_yv16(SAM_YV16_ROW row, const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
             LONG width, LONG height, LONG yOffset, LONG uOffset, LONG vOffset)
{
    const LONG mps = width / 2;
    if (mps <= 0 || height <= 0 || !SamLinesFit(srcPitch, 4LL * mps, height) ||
        !SamLinesFit(dstPitch, 2LL * mps, height))
        return;
    // A luma row of 2 bytes per macro-pixel that fits dstPitch guarantees that 1 chroma byte per
    // macro-pixel fits half of it.
    const LONG chromaPitch = dstPitch >> 1;
    for (LONG i = 0; i < height; ++i)
        row(SamLineC(src, i, srcPitch), SamLine(dst + yOffset, i, dstPitch),
            SamLine(dst + uOffset, i, chromaPitch), SamLine(dst + vOffset, i, chromaPitch), mps);
}

// RGB in whole groups of four pixels; bytesPerGroup 0 means an unknown depth.
void to_rgb(SAM_RGB_ROW row, LONG bytesPerGroup, const UCHAR *src, LONG srcPitch, UCHAR *dst,
            LONG dstPitch, LONG width, LONG height)
{
    const LONG groups = width / 4;
    // The null test is what rejects an unknown depth. Its group size of 0 would fit any pitch, so
    // without the test the loop would call a null row.
    if (row == nullptr || groups <= 0 || height <= 0 ||
        !SamLinesFit(srcPitch, 8LL * groups, height) ||
        !SamLinesFit(dstPitch, (LONGLONG)bytesPerGroup * groups, height))
        return;
    each_line(src, srcPitch, dst, dstPitch, height,
              [&](const UCHAR *s, UCHAR *d) { row(s, d, groups); });
}

// Keeps a row together with the bytes it writes per group of four pixels, so that the pitch test
// in to_rgb matches what the row really writes.
struct RgbChoice {
    SAM_RGB_ROW row;
    LONG bytes_per_group;
};

// The group size is four pixels times the bytes per pixel: 4 * 2 = 8, 4 * 3 = 12 and 4 * 4 = 16.
RgbChoice rgb_row(const SAM_ROWS *rows, LONG bits, bool yuy2)
{
    switch (bits) {
    case 16:
        return {yuy2 ? rows->Yuy2ToRgb16 : rows->UyvyToRgb16, 8};
    case 24:
        return {yuy2 ? rows->Yuy2ToRgb24 : rows->UyvyToRgb24, 12};
    case 32:
        return {yuy2 ? rows->Yuy2ToRgb32 : rows->UyvyToRgb32, 16};
    default:
        // A null row makes to_rgb return without writing.
        return {nullptr, 0};
    }
}

} // namespace

SAM_API void SCALER_UYVY_YUY2_Copy(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                                   LONG width, LONG height)
{
    if (width <= 0 || height <= 0)
        return;
    // Two bytes per pixel with no rounding, so an odd width is copied in full, unlike in the
    // routines that work by macro-pixel.
    const LONGLONG bytes = 2LL * width;
    if (!SamLinesFit(srcPitch, bytes, height) || !SamLinesFit(dstPitch, bytes, height))
        return;
    // memmove allows a source line to overlap its own destination line. Lines are copied in index
    // order, so a destination line must not cover a source line that is still to be read.
    each_line(src, srcPitch, dst, dstPitch, height,
              [&](const UCHAR *s, UCHAR *d) { std::memmove(d, s, static_cast<size_t>(bytes)); });
}

SAM_API void SCALER_UYVY_YUY2_Swap(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                                   LONG width, LONG height)
{
    // Rounds down to whole groups of four pixels: width 7 swaps 4 pixels, and widths below 4 write
    // nothing.
    const LONG pixels = width & ~3;
    if (width <= 0 || pixels <= 0 || height <= 0)
        return;
    const LONGLONG bytes = 2LL * pixels;
    if (!SamLinesFit(srcPitch, bytes, height) || !SamLinesFit(dstPitch, bytes, height))
        return;
    const SAM_SWAP_ROW row = SamRows()->Swap;
    each_line(src, srcPitch, dst, dstPitch, height,
              [&](const UCHAR *s, UCHAR *d) { row(s, d, pixels); });
}

SAM_API void SCALER_UYVY_Copy_X2(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                                 LONG width, LONG height)
{
    double_width(SamRows()->UyvyCopyX2, src, srcPitch, dst, dstPitch, width, height);
}

SAM_API void SCALER_UYVY_Copy_X2Q(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                                  LONG width, LONG height)
{
    // Differs from SCALER_UYVY_Copy_X2 in its row, which computes the inserted lumas from both
    // source lumas instead of repeating them.
    double_width(SamRows()->UyvyCopyX2Q, src, srcPitch, dst, dstPitch, width, height);
}

SAM_API void SCALER_UYVY_Swap_X2(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                                 LONG width, LONG height)
{
    // Doubles and reorders in one pass: UYVY comes in, YUY2 goes out.
    double_width(SamRows()->UyvySwapX2, src, srcPitch, dst, dstPitch, width, height);
}

SAM_API void SCALER_YUY2_Copy_X2(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                                 LONG width, LONG height)
{
    double_width(SamRows()->Yuy2CopyX2, src, srcPitch, dst, dstPitch, width, height);
}

SAM_API void SCALER_YUY2_Swap_X2(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                                 LONG width, LONG height)
{
    double_width(SamRows()->Yuy2SwapX2, src, srcPitch, dst, dstPitch, width, height);
}

SAM_API void SCALER_UYVYtoI420(const UCHAR *src, LONG srcPitch, LONG srcStep, UCHAR *dst,
                               LONG dstWidth, LONG width, LONG height, LONG yOffset, LONG uOffset,
                               LONG vOffset)
{
    to_i420(SamRows()->UyvyToI420, 2, src, srcPitch, srcStep, dst, dstWidth, width, height,
            yOffset, uOffset, vOffset);
}

SAM_API void SCALER_YUY2toI420(const UCHAR *src, LONG srcPitch, LONG srcStep, UCHAR *dst,
                               LONG dstWidth, LONG width, LONG height, LONG yOffset, LONG uOffset,
                               LONG vOffset)
{
    to_i420(SamRows()->Yuy2ToI420, 2, src, srcPitch, srcStep, dst, dstWidth, width, height,
            yOffset, uOffset, vOffset);
}

SAM_API void SCALER_UYVYtoI420_X2(const UCHAR *src, LONG srcPitch, LONG srcStep, UCHAR *dst,
                                  LONG dstWidth, LONG width, LONG height, LONG yOffset,
                                  LONG uOffset, LONG vOffset)
{
    // width still counts source pixels, so dstWidth has to hold twice as many lumas: width 360
    // needs at least 720. The number of lines is not doubled.
    to_i420(SamRows()->UyvyToI420X2, 4, src, srcPitch, srcStep, dst, dstWidth, width, height,
            yOffset, uOffset, vOffset);
}

SAM_API void SCALER_UYVYtoI411(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                               LONG width, LONG height, LONG yOffset, LONG uOffset, LONG vOffset)
{
    to_i411(SamRows()->UyvyToI411, src, srcPitch, dst, dstPitch, width, height, yOffset, uOffset,
            vOffset);
}

SAM_API void SCALER_YUY2toI411(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                               LONG width, LONG height, LONG yOffset, LONG uOffset, LONG vOffset)
{
    to_i411(SamRows()->Yuy2ToI411, src, srcPitch, dst, dstPitch, width, height, yOffset, uOffset,
            vOffset);
}

SAM_API void SCALER_UYVYtoYV16(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                               LONG width, LONG height, LONG yOffset, LONG uOffset, LONG vOffset)
{
    to_yv16(SamRows()->UyvyToYV16, src, srcPitch, dst, dstPitch, width, height, yOffset, uOffset,
            vOffset);
}

SAM_API void SCALER_YUY2toYV16(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                               LONG width, LONG height, LONG yOffset, LONG uOffset, LONG vOffset)
{
    to_yv16(SamRows()->Yuy2ToYV16, src, srcPitch, dst, dstPitch, width, height, yOffset, uOffset,
            vOffset);
}

SAM_API void SCALER_UYVYtoRGBMMX(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                                 LONG width, LONG height, LONG bitsPerPixel)
{
    const RgbChoice c = rgb_row(SamRows(), bitsPerPixel, false);
    to_rgb(c.row, c.bytes_per_group, src, srcPitch, dst, dstPitch, width, height);
}

SAM_API void SCALER_YUY2toRGBMMX(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                                 LONG width, LONG height, LONG bitsPerPixel)
{
    const RgbChoice c = rgb_row(SamRows(), bitsPerPixel, true);
    to_rgb(c.row, c.bytes_per_group, src, srcPitch, dst, dstPitch, width, height);
}

// Doubles at 24 bits only; 16 and 32 bits convert undoubled.
SAM_API void SCALER_UYVYtoRGBMMX_X2(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                                    LONG width, LONG height, LONG bitsPerPixel)
{
    const SAM_ROWS *rows = SamRows();
    // The 24-bit doubling row writes 4 source pixels * 2 copies * 3 bytes = 24 bytes per group, so
    // dstPitch must hold the doubled line.
    const RgbChoice c =
        bitsPerPixel == 24 ? RgbChoice{rows->UyvyToRgb24X2, 24} : rgb_row(rows, bitsPerPixel, false);
    to_rgb(c.row, c.bytes_per_group, src, srcPitch, dst, dstPitch, width, height);
}
