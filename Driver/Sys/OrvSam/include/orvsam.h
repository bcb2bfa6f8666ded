/* OrvSam: the scaler and colour-conversion library's exported interface.
 *
 * Every routine is stateless: it works only on the buffers and numbers it is
 * given. Pointers are byte addresses; every other argument is a signed 32-bit
 * count or byte distance. Pitches are distances between line starts and may
 * be negative: with the destination pointer at the last line a negative
 * destination pitch writes the image bottom-up.
 *
 * Packed 4:2:2 comes as UYVY (U Y0 V Y1 per macro-pixel of two pixels) or
 * YUY2 (Y0 U Y1 V). RGB24 is B G R per pixel, RGB32 B G R 0, RGB16 one
 * little-endian 5-5-5 word (blue in bits 0-4).
 *
 * No routine returns a result (DriverEntry and DllUnload excepted). A call
 * whose sizes are zero or negative, whose packed 4:2:2 width is odd in the
 * scaling routines, or whose lines do not fit the given pitches writes
 * nothing. */
#ifndef ORVSAM_H
#define ORVSAM_H

#include "kernel/ntdef.h"

#ifdef ORVSAM_BUILD
#define SAM_API ORV_EXTERN_C ORV_EXPORT
#else
#define SAM_API ORV_EXTERN_C
#endif

/* ---- driver load ---------------------------------------------------------- */
SAM_API NTSTATUS DriverEntry(void *driver_object, void *registry_path);
SAM_API NTSTATUS DllUnload(void);

/* ---- packed 4:2:2 copies and width doubling --------------------------------
 * (src, srcPitch, dst, dstPitch, width, height); width in source pixels. */
SAM_API void SCALER_UYVY_YUY2_Copy(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                                   LONG width, LONG height);
SAM_API void SCALER_UYVY_YUY2_Swap(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                                   LONG width, LONG height);
SAM_API void SCALER_UYVY_Copy_X2(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                                 LONG width, LONG height);
SAM_API void SCALER_UYVY_Copy_X2Q(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                                  LONG width, LONG height);
SAM_API void SCALER_UYVY_Swap_X2(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                                 LONG width, LONG height);
SAM_API void SCALER_YUY2_Copy_X2(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                                 LONG width, LONG height);
SAM_API void SCALER_YUY2_Swap_X2(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                                 LONG width, LONG height);

/* ---- planar outputs ---------------------------------------------------------
 * I420: srcPitch is the distance from the first line of a pair to its second,
 * srcStep from one pair to the next; dstWidth is the luma pitch (chroma
 * dstWidth / 2). The planes lie in dst at yOffset, uOffset and vOffset. */
SAM_API void SCALER_UYVYtoI420(const UCHAR *src, LONG srcPitch, LONG srcStep, UCHAR *dst,
                               LONG dstWidth, LONG width, LONG height, LONG yOffset, LONG uOffset,
                               LONG vOffset);
SAM_API void SCALER_YUY2toI420(const UCHAR *src, LONG srcPitch, LONG srcStep, UCHAR *dst,
                               LONG dstWidth, LONG width, LONG height, LONG yOffset, LONG uOffset,
                               LONG vOffset);
SAM_API void SCALER_UYVYtoI420_X2(const UCHAR *src, LONG srcPitch, LONG srcStep, UCHAR *dst,
                                  LONG dstWidth, LONG width, LONG height, LONG yOffset,
                                  LONG uOffset, LONG vOffset);
SAM_API void SCALER_UYVYtoI411(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                               LONG width, LONG height, LONG yOffset, LONG uOffset, LONG vOffset);
SAM_API void SCALER_YUY2toI411(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                               LONG width, LONG height, LONG yOffset, LONG uOffset, LONG vOffset);
SAM_API void SCALER_UYVYtoYV16(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                               LONG width, LONG height, LONG yOffset, LONG uOffset, LONG vOffset);
SAM_API void SCALER_YUY2toYV16(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                               LONG width, LONG height, LONG yOffset, LONG uOffset, LONG vOffset);

/* ---- RGB outputs (bitsPerPixel 16, 24 or 32; whole groups of four pixels) -- */
SAM_API void SCALER_UYVYtoRGBMMX(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                                 LONG width, LONG height, LONG bitsPerPixel);
SAM_API void SCALER_YUY2toRGBMMX(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                                 LONG width, LONG height, LONG bitsPerPixel);
SAM_API void SCALER_UYVYtoRGBMMX_X2(const UCHAR *src, LONG srcPitch, UCHAR *dst, LONG dstPitch,
                                    LONG width, LONG height, LONG bitsPerPixel);

/* ---- nearest-neighbour scaling of one line: (dst, src, dstWidth, srcWidth) - */
SAM_API void StretchX(UCHAR *dst, const UCHAR *src, LONG dstWidth, LONG srcWidth);
SAM_API void ShrinkX(UCHAR *dst, const UCHAR *src, LONG dstWidth, LONG srcWidth);
SAM_API void StretchX_UYVY_Copy(UCHAR *dst, const UCHAR *src, LONG dstWidth, LONG srcWidth);
SAM_API void ShrinkX_UYVY_Copy(UCHAR *dst, const UCHAR *src, LONG dstWidth, LONG srcWidth);
SAM_API void StretchX_UYVY_Swap(UCHAR *dst, const UCHAR *src, LONG dstWidth, LONG srcWidth);
SAM_API void ShrinkX_UYVY_Swap(UCHAR *dst, const UCHAR *src, LONG dstWidth, LONG srcWidth);
SAM_API void StretchX_x3(UCHAR *dst, const UCHAR *src, LONG dstWidth, LONG srcWidth);
SAM_API void ShrinkX_x3(UCHAR *dst, const UCHAR *src, LONG dstWidth, LONG srcWidth);

/* ---- frames: (dst, dstPitch, src, srcPitch, dstWidth, dstHeight, srcWidth,
 *      srcHeight) --------------------------------------------------------- */
SAM_API void StretchY(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch, LONG dstWidth,
                      LONG dstHeight, LONG srcWidth, LONG srcHeight);
SAM_API void ShrinkY(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch, LONG dstWidth,
                     LONG dstHeight, LONG srcWidth, LONG srcHeight);
SAM_API void StretchY_UYVY_Copy(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
                                LONG dstWidth, LONG dstHeight, LONG srcWidth, LONG srcHeight);
SAM_API void ShrinkY_UYVY_Copy(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
                               LONG dstWidth, LONG dstHeight, LONG srcWidth, LONG srcHeight);
SAM_API void StretchY_UYVY_Swap(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
                                LONG dstWidth, LONG dstHeight, LONG srcWidth, LONG srcHeight);
SAM_API void ShrinkY_UYVY_Swap(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
                               LONG dstWidth, LONG dstHeight, LONG srcWidth, LONG srcHeight);
SAM_API void StretchY_x3(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
                         LONG dstWidth, LONG dstHeight, LONG srcWidth, LONG srcHeight);
SAM_API void ShrinkY_x3(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch, LONG dstWidth,
                        LONG dstHeight, LONG srcWidth, LONG srcHeight);

SAM_API void StretchFrame(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
                          LONG dstWidth, LONG dstHeight, LONG srcWidth, LONG srcHeight);
SAM_API void StretchFrame_UYVY_Copy(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
                                    LONG dstWidth, LONG dstHeight, LONG srcWidth,
                                    LONG srcHeight);
SAM_API void StretchFrame_UYVY_Swap(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
                                    LONG dstWidth, LONG dstHeight, LONG srcWidth,
                                    LONG srcHeight);
SAM_API void StretchFrame_x3(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
                             LONG dstWidth, LONG dstHeight, LONG srcWidth, LONG srcHeight);
SAM_API void StretchFrame_UYVY_RGB24(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
                                     LONG dstWidth, LONG dstHeight, LONG srcWidth,
                                     LONG srcHeight);

#endif
