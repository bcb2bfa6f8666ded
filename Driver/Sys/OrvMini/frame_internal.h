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

/* The settings a picture is made with: every value the mode routines read
 * that a settings load, a standard change, the VBI switch, a flip or a
 * format choice writes. The raw-frame callback copies them in one step under
 * the settings' lock and makes the picture from the copy with the lock free,
 * so that a picture is made with the values of one load throughout and a
 * writer never waits for a conversion. */
typedef struct _FRAME_SETTINGS {
    ULONG VideoOutput;  /* "Video Output Configuration" in effect */
    ULONG Standard;     /* the standard index */
    BOOLEAN Vbi;        /* the decoder's VBI switch */
    BOOLEAN FlipHorizontal;
    BOOLEAN FlipVertical;
    BOOLEAN RawIsYuyv;  /* the progressive and stretch raw samples are YUYV (else UYVY) */
    BOOLEAN Stretch;    /* stretch mode scales even a picture the fields hold whole */
    /* The decoder's line corrections (Settings_SetLineFixes). */
    LONG PalFixField;
    LONG PalFixFrame;
    LONG PalFixMissingLine;
    /* Stretch mode's raw frame: its samples a line, lines, lines a field. */
    LONG RawWidth;
    LONG RawHeight;
    LONG RawFieldLines;
    /* Progressive mode's reduced raw picture of a full-speed bus. */
    LONG ReducedWidth;
    LONG ReducedHeight;
    /* Where the pictures of field 1 and 2 begin behind the raw frame's VBI
     * data, as the VBI parser found them (field 1 0: no VBI data), and the
     * bytes of raw VBI lines in front of each field. */
    ULONG VbiField1;
    ULONG VbiField2;
    ULONG VbiRawBytesPerField;
} FRAME_SETTINGS;

typedef struct _FRAME_JOB {
    PDUROVUZO_DEVICE_CONTEXT Context;
    const UCHAR *Raw; /* the picture behind the leading field header */
    ULONG RawBytes;   /* bytes of it gathered */
    PUCHAR Out;       /* room for the whole picture */
    ULONG FourCC;     /* FOURCC_RGB, KS_FOURCC_I420, _YUY2, _UYVY */
    LONG Width;
    LONG Height;
    ORVMINI_FRAME_CONTEXT *Frame; /* NULL: none */
    FRAME_SETTINGS Settings;
} FRAME_JOB;

/* Bytes of a picture: RGB24 3, I420 1.5, YUY2 and UYVY 2 per pixel; 0 for
 * another FOURCC. */
ULONG Frame_PictureBytes(ULONG FourCC, LONG Width, LONG Height);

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

BOOLEAN Frame_Interlaced(const FRAME_JOB *Job);
BOOLEAN Frame_Progressive(const FRAME_JOB *Job);
BOOLEAN Frame_Stretch(const FRAME_JOB *Job);

ORV_C_END

#endif
