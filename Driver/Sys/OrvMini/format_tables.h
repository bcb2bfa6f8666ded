/* The video pins' format lists: the static rows every list is made of, the
 * data ranges built from them once per device, and the lists each pin offers
 * by bus, "Video Output Configuration" and decoder.
 *
 * Every list begins with three RGB24 rows without standards (160 x 120,
 * 320 x 240, 640 x 480), then the UYVY, YUY2, I420, RGB24 and RGB32 rows of
 * the fifteen sizes. The lists have the same rows and differ in their
 * standards masks; the decoder-4 lists and the preview and still lists have
 * no YUY2 352 x 480 row. RGB32 ranges are built but no pin offers them. */
#ifndef ORVMINI_FORMAT_TABLES_H
#define ORVMINI_FORMAT_TABLES_H

#include "orvmini_context.h"

ORV_C_BEGIN

/* A row of a static format list. */
typedef struct _FORMAT_TABLE_ENTRY {
    const GUID *SubType; /* MEDIASUBTYPE_ */
    ULONG FourCC;        /* 0 for RGB */
    ULONG BitCount;
    LONG Width;
    LONG Height;
    ULONG Reserved1; /* 0; a list with another value is not built */
    ULONG Reserved2;
    ULONG Standards; /* KS_AnalogVideo_ mask of the row */
    KS_DATARANGE_VIDEO *Range; /* the range the row fills */
} FORMAT_TABLE_ENTRY;

typedef enum _FORMAT_LIST {
    FORMAT_LIST_CAPTURE = 0,    /* 73 rows */
    FORMAT_LIST_CAPTURE_D4 = 1, /* with decoder 4: 72 rows */
    FORMAT_LIST_PREVIEW = 2,    /* 72 rows */
    FORMAT_LIST_PREVIEW_D4 = 3, /* 72 rows */
    FORMAT_LIST_STILL = 4,      /* 72 rows */
    FORMAT_LIST_COUNT = 5
} FORMAT_LIST;

/* The rows of a list (*Count of them), or NULL for another list number. */
const FORMAT_TABLE_ENTRY *FormatList_Rows(ULONG List, PULONG Count);

/* Builds the ranges of the capture list (decoder 4: its own), the still list
 * and, with "Pin Type" 0, the preview list (decoder 4: its own). Devices
 * outside the family succeed at once. FALSE when the scratch buffer cannot
 * be had or a row's reserved field is set. */
BOOLEAN DataRanges_Build(PDUROVUZO_DEVICE_CONTEXT Context);

/* The list a video pin of this kind (PIN_KIND_) offers on this device and
 * its current standard (the sizes the bound decoder makes on it), as
 * pointers to the built ranges; returns the number of entries (0 for another
 * kind). Array has room for FORMAT_OFFER_MAX entries (orvmini_context.h). */
ULONG Formats_Offered(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Kind, PKSDATAFORMAT *Array);

ORV_C_END

#endif
