/* OrvSam internals: the colour tables, the row functions and the table of row
 * functions that the exported routines run on.
 *
 * Every behaviour has one portable row function (the reference, *_C) and,
 * on x86 processors with SSE2, a vector twin (*_SSE2) that gives the same
 * bytes. A row function trusts its arguments: the exported routines check
 * sizes and pitches before they call one. */
#ifndef ORVSAM_ROWS_H
#define ORVSAM_ROWS_H

#include "orvsam.h"

ORV_C_BEGIN

/* ---- conversion tables -------------------------------------------------------
 * YTermTable: bytes 0-2 the luma term TY(Y), byte 3 zero.
 * CbTermTable: bytes 0 and 3 the blue term TB(Cb), bytes 1 and 4 the green
 *   term TGb(Cb), the rest zero.
 * CrTermTable: bytes 1 and 4 the green term TGr(Cr), bytes 2 and 5 the red
 *   term TR(Cr), the rest zero.
 * Chroma terms are signed bytes. A component is min(255, 4 * max(0, S - 64))
 * with S the full (not byte-wrapped) sum of the pixel's terms. */
extern const ULONG YTermTable[256];
extern const ULONGLONG CbTermTable[256];
extern const ULONGLONG CrTermTable[256];
#define SAM_RGB_BIAS 64

/* One pixel, (Y, Cb, Cr) at triple[0..2], written as 16 (5-5-5), 24 (B G R) or
 * 32 (B G R 0) bits. */
void YUVtoRGB_Pixel(const UCHAR *triple, UCHAR *dst, LONG bitsPerPixel);
/* Two pixels from records Y, Cb, Cr, (ignored), Y, Cb, Cr. */
void YUVtoRGB_Pair(const UCHAR *records, UCHAR *dst, LONG bitsPerPixel);

/* ---- row function types ------------------------------------------------------ */
/* Exchange the two bytes of each of `words` 16-bit words. */
typedef void (*SAM_SWAP_ROW)(const UCHAR *src, UCHAR *dst, LONG words);
/* Each of `mps` source macro-pixels becomes two destination macro-pixels. */
typedef void (*SAM_X2_ROW)(const UCHAR *src, UCHAR *dst, LONG mps);
/* Two source lines of `mps` macro-pixels into two luma rows and one U and one V
 * row (chroma the truncated mean of the two lines). */
typedef void (*SAM_I420_ROW)(const UCHAR *src1, const UCHAR *src2, UCHAR *y1, UCHAR *y2, UCHAR *u,
                             UCHAR *v, LONG mps);
/* One source line of `groups` four-pixel groups into luma, U and V. */
typedef void (*SAM_I411_ROW)(const UCHAR *src, UCHAR *y, UCHAR *u, UCHAR *v, LONG groups);
/* One source line of `mps` macro-pixels into luma, U and V. */
typedef void (*SAM_YV16_ROW)(const UCHAR *src, UCHAR *y, UCHAR *u, UCHAR *v, LONG mps);
/* One source line of `groups` four-pixel groups into RGB. */
typedef void (*SAM_RGB_ROW)(const UCHAR *src, UCHAR *dst, LONG groups);
/* One 720-pixel packed line through the 9-to-8 macro-pixel filter. */
typedef void (*SAM_FILTER_ROW)(const UCHAR *src, UCHAR *dst);
/* Sampled pixels of a packed line: pixel k is luma Y0 (Odd[k] = 0) or Y1
 * (Odd[k] = 1) of the macro-pixel that starts 4 * Mp[k] bytes into the line,
 * with that macro-pixel's chroma. SamIndexSamples derives the rest from Mp
 * and Odd, per block of pixels 16b .. 16b + 15:
 * - Paired[b] is set when every pixel of odd index in the block samples the
 *   macro-pixel after its left neighbour's;
 * - Lift[16b + i] is 256 where the block's pixel 2i (i < 8) or 2(i - 8) + 1
 *   (i >= 8) takes Y0, 1 where it takes Y1: the factor that brings that luma
 *   of the 16-bit word Y0 | Y1 << 8 into the high byte. */
#define SAM_SAMPLE_MAP_PIXELS 768
typedef struct _SAM_SAMPLE_MAP {
    LONG Pixels;
    ULONG Mp[SAM_SAMPLE_MAP_PIXELS];
    UCHAR Odd[SAM_SAMPLE_MAP_PIXELS];
    UCHAR Paired[SAM_SAMPLE_MAP_PIXELS / 16];
    USHORT Lift[SAM_SAMPLE_MAP_PIXELS];
} SAM_SAMPLE_MAP;
void SamIndexSamples(SAM_SAMPLE_MAP *map);

/* The map's pixels of a UYVY line into RGB24. */
typedef void (*SAM_SAMPLE_ROW)(const UCHAR *src, const SAM_SAMPLE_MAP *map, UCHAR *dst);

typedef struct _SAM_ROWS {
    const char *Name;
    SAM_SWAP_ROW Swap;
    SAM_X2_ROW UyvyCopyX2;   /* U Y0 V Y1 -> U Y0 V Y0, U Y1 V Y1 */
    SAM_X2_ROW UyvyCopyX2Q;  /* U Y0 V Y1 -> U Y0 V A, U B V Y1 */
    SAM_X2_ROW UyvySwapX2;   /* U Y0 V Y1 -> Y0 U Y0 V, Y1 U Y1 V */
    SAM_X2_ROW Yuy2CopyX2;   /* Y0 U Y1 V -> Y0 U Y0 V, Y1 U Y1 V */
    SAM_X2_ROW Yuy2SwapX2;   /* Y0 U Y1 V -> U Y0 V Y0, U Y1 V Y1 */
    SAM_I420_ROW UyvyToI420;
    SAM_I420_ROW Yuy2ToI420;
    SAM_I420_ROW UyvyToI420X2; /* every luma and chroma sample twice */
    SAM_I411_ROW UyvyToI411;
    SAM_I411_ROW Yuy2ToI411;
    SAM_YV16_ROW UyvyToYV16;
    SAM_YV16_ROW Yuy2ToYV16;
    SAM_RGB_ROW UyvyToRgb16;
    SAM_RGB_ROW UyvyToRgb24;
    SAM_RGB_ROW UyvyToRgb32;
    SAM_RGB_ROW Yuy2ToRgb16;
    SAM_RGB_ROW Yuy2ToRgb24;
    SAM_RGB_ROW Yuy2ToRgb32;
    SAM_RGB_ROW UyvyToRgb24X2; /* every pixel twice */
    SAM_FILTER_ROW Filter720To640;
    SAM_FILTER_ROW Filter720To320;
    SAM_FILTER_ROW Filter720To640Swap;
    SAM_FILTER_ROW Filter720To320Swap;
    SAM_SAMPLE_ROW UyvySamplesToRgb24;
} SAM_ROWS;

/* The portable rows, and the SSE2 rows (NULL when the build has none). */
extern const SAM_ROWS SamRowsReference;
const SAM_ROWS *SamRowsSse2(void);

/* The rows for this processor: SSE2 when it has SSE2, else the reference.
 * The processor is identified on first use. */
const SAM_ROWS *SamRows(void);
/* Identify the processor again on next use (tests present other processors). */
void SamForgetProcessor(void);

/* ---- reference rows ----------------------------------------------------------- */
void SamSwapRow_C(const UCHAR *src, UCHAR *dst, LONG words);
void SamUyvyCopyX2Row_C(const UCHAR *src, UCHAR *dst, LONG mps);
void SamUyvyCopyX2QRow_C(const UCHAR *src, UCHAR *dst, LONG mps);
void SamUyvySwapX2Row_C(const UCHAR *src, UCHAR *dst, LONG mps);
void SamYuy2CopyX2Row_C(const UCHAR *src, UCHAR *dst, LONG mps);
void SamYuy2SwapX2Row_C(const UCHAR *src, UCHAR *dst, LONG mps);
void SamUyvyToI420Row_C(const UCHAR *src1, const UCHAR *src2, UCHAR *y1, UCHAR *y2, UCHAR *u,
                        UCHAR *v, LONG mps);
void SamYuy2ToI420Row_C(const UCHAR *src1, const UCHAR *src2, UCHAR *y1, UCHAR *y2, UCHAR *u,
                        UCHAR *v, LONG mps);
void SamUyvyToI420X2Row_C(const UCHAR *src1, const UCHAR *src2, UCHAR *y1, UCHAR *y2, UCHAR *u,
                          UCHAR *v, LONG mps);
void SamUyvyToI411Row_C(const UCHAR *src, UCHAR *y, UCHAR *u, UCHAR *v, LONG groups);
void SamYuy2ToI411Row_C(const UCHAR *src, UCHAR *y, UCHAR *u, UCHAR *v, LONG groups);
void SamUyvyToYV16Row_C(const UCHAR *src, UCHAR *y, UCHAR *u, UCHAR *v, LONG mps);
void SamYuy2ToYV16Row_C(const UCHAR *src, UCHAR *y, UCHAR *u, UCHAR *v, LONG mps);
void SamUyvyToRgb16Row_C(const UCHAR *src, UCHAR *dst, LONG groups);
void SamUyvyToRgb24Row_C(const UCHAR *src, UCHAR *dst, LONG groups);
void SamUyvyToRgb32Row_C(const UCHAR *src, UCHAR *dst, LONG groups);
void SamYuy2ToRgb16Row_C(const UCHAR *src, UCHAR *dst, LONG groups);
void SamYuy2ToRgb24Row_C(const UCHAR *src, UCHAR *dst, LONG groups);
void SamYuy2ToRgb32Row_C(const UCHAR *src, UCHAR *dst, LONG groups);
void SamUyvyToRgb24X2Row_C(const UCHAR *src, UCHAR *dst, LONG groups);
void SamFilter720To640Row_C(const UCHAR *src, UCHAR *dst);
void SamFilter720To320Row_C(const UCHAR *src, UCHAR *dst);
void SamFilter720To640SwapRow_C(const UCHAR *src, UCHAR *dst);
void SamFilter720To320SwapRow_C(const UCHAR *src, UCHAR *dst);
void SamUyvySamplesToRgb24Row_C(const UCHAR *src, const SAM_SAMPLE_MAP *map, UCHAR *dst);
/* The same for the map's pixels [first, map->Pixels), written from dst. */
void SamUyvySamplesToRgb24Tail_C(const UCHAR *src, const SAM_SAMPLE_MAP *map, LONG first,
                                 UCHAR *dst);

/* ---- scaling internals of the RGB24 family (sizes already checked) ------------- */
/* Fills map with the samples of a shrink of srcWidth to dstWidth pixels (a
 * frame makes one and passes it to every line); FALSE (map unusable) when the
 * line has more than SAM_SAMPLE_MAP_PIXELS pixels. */
BOOLEAN SamShrinkMap_UYVY_RGB24(SAM_SAMPLE_MAP *map, LONG dstWidth, LONG srcWidth);
void SamStretchX_UYVY_RGB24(const SAM_ROWS *rows, UCHAR *dst, const UCHAR *src, LONG dstWidth,
                            LONG srcWidth);
/* map: NULL, or filled by SamShrinkMap_UYVY_RGB24 for these widths. */
void SamShrinkX_UYVY_RGB24(const SAM_ROWS *rows, UCHAR *dst, const UCHAR *src, LONG dstWidth,
                           LONG srcWidth, const SAM_SAMPLE_MAP *map);

ORV_C_END

/* Filtered shrink geometry: 40 groups of 9 source macro-pixels per 720 line. */
#define SAM_FILTER_GROUPS 40
#define SAM_FILTER_SRC_BYTES 1440

#endif
