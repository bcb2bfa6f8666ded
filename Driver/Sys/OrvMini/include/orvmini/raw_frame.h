/* The raw frame of the OrvMini capture driver's video pins, as the driver and
 * the programs that list what a pin can take share it.
 *
 * The capture, still and preview pins of a device are made from one raw
 * frame: the fields the decoder sends, of a width and a line count that the
 * picture's size chooses. So a video pin opens only with a size whose raw
 * frame is that of the video pins open (the driver's open and format change
 * refuse another with STATUS_DEVICE_BUSY), and a program that lists the sizes
 * a pin shares with a running stream asks the same question of the same
 * rule. */
#ifndef ORVMINI_RAW_FRAME_H
#define ORVMINI_RAW_FRAME_H

#include "kernel/ntdef.h"

ORV_C_BEGIN

/* "Video Output Configuration": the frame path. Every value but 1 and 3 is
 * interlaced output (the custom-control set's id 26 reads it). */
#define VIDEO_OUTPUT_PROGRESSIVE 1 /* the decoder's scaler makes the stream size */
#define VIDEO_OUTPUT_INTERLACED  2 /* both fields through the deinterlacer */
#define VIDEO_OUTPUT_STRETCH     3 /* whole fields, scaled in software */

/* The fields interlaced output takes for a picture of this size at a
 * standard (Standard525: the decoder runs a 525-line one): their width in
 * samples, and whether they are 525-line fields; FALSE for a width
 * interlaced output does not make. */
static inline BOOLEAN OrvMini_InterlacedFields(LONG Width, LONG Height, BOOLEAN Standard525, PLONG FieldWidth,
                                               PBOOLEAN Lines525)
{
    BOOLEAN lines525 = Standard525;
    switch (Width) {
    case 160:
    case 320:
    case 640:
        *FieldWidth = 640;
        lines525 = TRUE;
        break;
    case 480:
        *FieldWidth = 480;
        lines525 = TRUE;
        break;
    case 176:
    case 352:
        *FieldWidth = 704;
        lines525 = lines525 || (Width == 352 && Height == 240);
        break;
    case 720:
        *FieldWidth = 720;
        lines525 = Height == 480 ? TRUE : Height == 576 ? FALSE : lines525;
        break;
    default:
        return FALSE;
    }
    *Lines525 = lines525 ? TRUE : FALSE;
    return TRUE;
}

/* The raw frame a picture of a size (a negative height counts as its size)
 * is made from, as a key: two sizes share a raw frame when their keys are
 * equal. OutputConfiguration is "Video Output Configuration", HighSpeed
 * whether the device is on a high-speed bus, Standard525 whether the
 * decoder runs a 525-line standard. */
static inline ULONG OrvMini_RawFrameKey(ULONG OutputConfiguration, BOOLEAN HighSpeed, BOOLEAN Standard525,
                                        LONG Width, LONG Height)
{
    const ULONG w = (ULONG)(Width < 0 ? -Width : Width) & 0xFFF, h = (ULONG)(Height < 0 ? -Height : Height) & 0xFFF;
    LONG field_width = 0;
    BOOLEAN lines525 = FALSE;
    switch (OutputConfiguration) {
    case VIDEO_OUTPUT_PROGRESSIVE: /* the decoder scales to the picture's size */
        return 0x1000000UL | w << 12 | h;
    case VIDEO_OUTPUT_STRETCH: /* whole fields, whatever the picture */
        return 0x3000000UL;
    default:
        break;
    }
    if (!HighSpeed && w == 160)
        return 0x4000000UL; /* the small picture of a full-speed bus */
    if (!OrvMini_InterlacedFields((LONG)w, (LONG)h, Standard525, &field_width, &lines525))
        return 0x5000000UL | w << 12 | h; /* a size of its own */
    return 0x2000000UL | (ULONG)field_width << 12 | (lines525 ? 525 : 625);
}

ORV_C_END

#endif
