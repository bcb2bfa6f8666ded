/* The frame pipeline's pieces: one raw frame into one picture.
 *
 *   frame.cpp              the raw-frame callback, the formats, the still
 *                          hand-over, the shared fills
 *   frame_interlaced.cpp   the field ring and the deinterlacer (and the small
 *                          picture of a full-speed bus)
 *   frame_progressive.cpp  fields at the stream's size, copied or converted
 *   frame_stretch.cpp      the fixed 720-wide raw frame scaled to the stream
 *
 * A mode routine writes the whole picture of the job's format into the
 * output or returns FALSE having written nothing it reports; it reads no
 * byte of the raw frame beyond RawBytes. */
#ifndef ORVMINI_FRAME_INTERNAL_H
#define ORVMINI_FRAME_INTERNAL_H

#include "orvmini_core.h"

ORV_C_BEGIN

/* The class library's per-frame record (12 bytes): cleared at each frame
 * start, seen by every raw-frame callback of that frame. */
typedef struct _ORVMINI_FRAME_CONTEXT {
    ULONG RingKey;    /* the geometry the fields went into the ring with; 0: not yet */
    ULONG HandedOver; /* the still-image filter was offered this frame */
    ULONG Reserved;
} ORVMINI_FRAME_CONTEXT;

typedef struct _FRAME_JOB {
    PDUROVUZO_DEVICE_CONTEXT Context;
    const UCHAR *Raw; /* the picture behind the leading field header */
    ULONG RawBytes;   /* bytes of it gathered */
    PUCHAR Out;       /* room for the whole picture */
    ULONG FourCC;     /* FOURCC_RGB, KS_FOURCC_I420, _YUY2, _UYVY */
    LONG Width;
    LONG Height;
    ORVMINI_FRAME_CONTEXT *Frame; /* NULL: none */
} FRAME_JOB;

/* Bytes of a picture: RGB24 3, I420 1.5, YUY2 and UYVY 2 per pixel; 0 for
 * another FOURCC. */
ULONG Frame_PictureBytes(ULONG FourCC, LONG Width, LONG Height);
/* The raw frame's samples are YUYV (else UYVY) for the progressive and
 * stretch paths. */
BOOLEAN Frame_RawIsYuyv(PDUROVUZO_DEVICE_CONTEXT Context);

/* Black: packed lines in an output order (YUY2 or UYVY) or a raw order. */
VOID Frame_BlackPacked(PUCHAR Line, ULONG Pixels, BOOLEAN Yuyv);
/* Lines First..First+Count-1 of a top-down picture of the job's format black
 * (RGB24 counts picture lines, bottom-up in memory; I420 fills whole luma
 * rows and the chroma rows they cover). */
VOID Frame_BlackLines(const FRAME_JOB *Job, LONG First, LONG Count);

/* The memory of picture line Line of the job's RGB24 picture (bottom-up). */
PUCHAR Frame_RgbLine(const FRAME_JOB *Job, LONG Line);
/* One UYVY field of Rows lines (Pitch bytes apart) into the top of the job's
 * picture at its width, unscaled; I420 converts whole line pairs. */
VOID Frame_FieldStraight(const FRAME_JOB *Job, const UCHAR *Field, LONG Pitch, LONG Rows);
/* Two UYVY fields of Width x Lines, every sample doubled across, into
 * alternate lines of the job's picture (2 Width x 2 Lines). */
VOID Frame_FieldsDoubled(const FRAME_JOB *Job, const UCHAR *Field1, const UCHAR *Field2, LONG Pitch, LONG Width,
                         LONG Lines);

/* The fields interlaced output takes for a picture of this size: their
 * width in samples, and whether they are 525-line fields; FALSE for a width
 * interlaced output does not make. */
BOOLEAN Frame_InterlacedFields(PDUROVUZO_DEVICE_CONTEXT Context, LONG Width, LONG Height, PLONG FieldWidth,
                               PBOOLEAN Lines525);

BOOLEAN Frame_Interlaced(const FRAME_JOB *Job);
BOOLEAN Frame_Progressive(const FRAME_JOB *Job);
BOOLEAN Frame_Stretch(const FRAME_JOB *Job);

ORV_C_END

#endif
