/* The camera class library's own records, as a library that serves extra
 * pins for it (analog video in, VBI) sees them: the device extension in
 * front of the minidriver's device context, the per-stream channel record
 * (the stream object's extension), the request extension and the raw-VBI
 * bookkeeping.
 *
 * Layout: the device extension is the adapter's hardware extension; the
 * minidriver's device context follows it at USBCAMD_DEVICE_CONTEXT(ext). Read
 * requests wait on StreamSRBList[stream], linked through their I/O request
 * (Irp->Tail.Overlay.ListEntry, the request block in
 * Irp->Tail.Overlay.DriverContext[0]), under StreamSRBSpinLock[stream]. */
#ifndef ORV_USBCAM_RECORDS_H
#define ORV_USBCAM_RECORDS_H

#include "ks/ksmedia.h"
#include "ks/strmini.h"

ORV_C_BEGIN

#define USBCAMD_MAX_STREAMS 5
#define USBCAMD_VBI_READ_EXTENSIONS 32

struct _USBCAMD_DEVICE_EXTENSION;
struct _USBCAMD_CHANNEL_EXTENSION;

/* The form of a minidriver's (or pin library's) stream routines that the
 * library calls first: Completed set to TRUE means the routine completed the
 * request itself. */
typedef VOID (*PUSBCAMD_STREAM_ROUTINE)(PHW_STREAM_REQUEST_BLOCK Srb, PVOID DeviceContext, PBOOLEAN Completed);
/* A minidriver places its routines in the stream object's slots before it
 * passes SRB_OPEN_STREAM on; these convert between the two forms. */
#define USBCAMD_STREAM_SLOT(routine) ((PHW_RECEIVE_STREAM_DATA_SRB)(void (*)(void))(routine))
#define USBCAMD_INNER_ROUTINE(slot) ((PUSBCAMD_STREAM_ROUTINE)(void (*)(void))(slot))

/* What the library made of a stream from its stream information. */
typedef enum _USBCAMD_STREAM_KIND {
    UsbcamdStreamVideo = 0,   /* capture or preview: frames of the isochronous pipe */
    UsbcamdStreamStill = 1,   /* frames marked still */
    UsbcamdStreamVbi = 2,
    UsbcamdStreamAnalogIn = 3,
    UsbcamdStreamOther = 4
} USBCAMD_STREAM_KIND;

typedef struct _USBCAMD_READ_EXTENSION {
    LIST_ENTRY ListEntry;
    PHW_STREAM_REQUEST_BLOCK Srb;
} USBCAMD_READ_EXTENSION, *PUSBCAMD_READ_EXTENSION;

typedef struct _VBI_READ_EXTENSION {
    LIST_ENTRY ListEntry;
    PHW_STREAM_REQUEST_BLOCK pSrb;
    struct _USBCAMD_CHANNEL_EXTENSION *pVbiChannelExtension;
    struct _USBCAMD_DEVICE_EXTENSION *pDeviceExtension;
} VBI_READ_EXTENSION, *PVBI_READ_EXTENSION;

/* Raw-VBI bookkeeping: reads accepted for raw VBI capture move from the
 * unused to the used list (oldest first) under the spin lock. */
typedef struct _RV {
    PHW_STREAM_REQUEST_BLOCK pSrbVBI[2];
    KSPIN_LOCK VbiReadExtensionSpinLock;
    LIST_ENTRY UnusedPendingVbiReadExtensions;
    LIST_ENTRY UsedPendingVbiReadExtensions;
    VBI_READ_EXTENSION VbiReadExtensions[USBCAMD_VBI_READ_EXTENSIONS];
} RV, *PRV;

#define USBCAMD_VBI_TELETEXT_LINES 12  /* VBI lines 10 to 21 of a field */
#define USBCAMD_VBI_TELETEXT_BYTES 42  /* a teletext packet */

/* The frame state of a VBI stream that a pin library serves: the lock under
 * which its counters, clock times and header flag change, and the caption
 * pair and teletext packets taken from the capture driver's rings for the
 * next frame of each field (first, second). */
typedef struct _USBCAMD_VBI_FRAME_STATE {
    KSPIN_LOCK Lock;
    BOOLEAN CaptionTaken[2];
    UCHAR Caption[2][2];
    BOOLEAN TeletextTaken[2][USBCAMD_VBI_TELETEXT_LINES];
    UCHAR Teletext[2][USBCAMD_VBI_TELETEXT_LINES][USBCAMD_VBI_TELETEXT_BYTES];
} USBCAMD_VBI_FRAME_STATE, *PUSBCAMD_VBI_FRAME_STATE;

typedef struct _USBCAMD_CHANNEL_EXTENSION {
    struct _USBCAMD_DEVICE_EXTENSION *DeviceExtension;
    HANDLE MasterClockHandle;
    KS_FRAME_INFO FrameInfo;               /* PictureNumber, DropCount of the stream */
    PKS_VIDEOINFOHEADER VideoInfoHeader;   /* pool, owned by the stream, or NULL */
    KSSTATE KSState;
    PUSBCAMD_STREAM_ROUTINE InnerControlRoutine;
    PUSBCAMD_STREAM_ROUTINE InnerDataRoutine;
    ULONG StreamNumber;
    BOOLEAN FrameCaptured;
    BOOLEAN FirstFrame;
    PHW_STREAM_OBJECT pStreamObject;
    PVOID pVBIStreamFormat;
    KS_VBI_FRAME_INFO VBIFrameInfo;
    BOOLEAN fDiscontinuity;
    BOOLEAN SentVBIInfoHeader;
    LONGLONG QST_Now;
    LONGLONG QST_NextFrame;
    LONGLONG QST_StreamTime;
    USBCAMD_VBI_FRAME_STATE VbiFrame;
    /* the library's own */
    USBCAMD_STREAM_KIND Kind;
    BOOLEAN PinLibrary;         /* a pin library serves the stream (usbcam/pinlib.h) */
    PKSDATAFORMAT OpenFormat;   /* pool copy of the stream's format */
    ULONG RawFrameLength;       /* from the bandwidth allocation */
    BOOLEAN BandwidthAllocated;
    BOOLEAN CaptureStarted;
    PUCHAR Bounce;              /* output buffer of the alignment switch (pool) */
    ULONG BounceLength;
} USBCAMD_CHANNEL_EXTENSION, *PUSBCAMD_CHANNEL_EXTENSION;

/* The library's private state lives in this many bytes of the record. */
#define USBCAMD_LIBRARY_STATE_SIZE 4096

typedef struct _USBCAMD_DEVICE_EXTENSION {
    ULONG Sig;
    PUSBCAMD_CHANNEL_EXTENSION ChannelExtension[USBCAMD_MAX_STREAMS];
    LIST_ENTRY StreamControlSRBList[USBCAMD_MAX_STREAMS];
    BOOLEAN ProcessingControlSRB[USBCAMD_MAX_STREAMS];
    KSPIN_LOCK ControlSRBSpinLock;
    LIST_ENTRY StreamSRBList[USBCAMD_MAX_STREAMS];
    KSPIN_LOCK StreamSRBSpinLock[USBCAMD_MAX_STREAMS];
    LONG StreamSRBListSize[USBCAMD_MAX_STREAMS];
    ULONG StreamCount;
    LONG ActualInstances[USBCAMD_MAX_STREAMS];
    RV RVData;
    ULONGLONG LibraryState[USBCAMD_LIBRARY_STATE_SIZE / 8];
} USBCAMD_DEVICE_EXTENSION, *PUSBCAMD_DEVICE_EXTENSION;

#define USBCAMD_DEVICE_EXTENSION_SPACE ((sizeof(USBCAMD_DEVICE_EXTENSION) + 15) & ~(size_t)15)
/* The minidriver's device context behind the extension. */
#define USBCAMD_DEVICE_CONTEXT(ext) ((PVOID)((PUCHAR)(ext) + USBCAMD_DEVICE_EXTENSION_SPACE))

ORV_C_END

#endif
