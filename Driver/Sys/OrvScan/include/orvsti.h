/* The still-image filter OrvScan: what the capture driver below it and the
 * programs above it share with it.
 *
 * - The device interface GUID_DEVINTERFACE_STILL_FILTER, registered on each
 *   capture device and enabled while the device runs, with its device-control
 *   requests (event registration, format, one-frame request, re-arm) and its
 *   read request (the held picture).
 * - The driver-to-driver interface GUID_ORVSTI_INTERFACE (ORVSTI_INTERFACE_S),
 *   which the capture driver asks the top of its own device stack for and
 *   calls from its frame pipeline.
 *
 * The records that cross from programs keep their 32-bit layout; their handle
 * fields are 32-bit handles. ORVSTI_INTERFACE_S stays inside the kernel and
 * holds 64-bit pointers. */
#ifndef ORVSTI_H
#define ORVSTI_H

#include "kernel/wdm.h"
#include "ks/ksmedia.h"

ORV_C_BEGIN

/* {ABC7EBB0-FC90-422F-93A0-FDA636C0741E} */
ORV_DEFINE_GUID(GUID_ORVSTI_INTERFACE, 0xABC7EBB0, 0xFC90, 0x422F, 0x93, 0xA0, 0xFD, 0xA6, 0x36, 0xC0, 0x74, 0x1E);
/* {ABC7EBB2-FC90-422F-93A0-FDA636C0741E} */
ORV_DEFINE_GUID(GUID_DEVINTERFACE_STILL_FILTER, 0xABC7EBB2, 0xFC90, 0x422F, 0x93, 0xA0, 0xFD, 0xA6, 0x36, 0xC0, 0x74,
                0x1E);

/* ---- device-control requests of the device interface (buffered) ---- */
#define FILE_DEVICE_STILL_FILTER 0x8160
#define IOCTL_STILL_GET_FORMAT \
    CTL_CODE(FILE_DEVICE_STILL_FILTER, 0x816, METHOD_BUFFERED, FILE_ANY_ACCESS) /* out: KS_BITMAPINFOHEADER */
#define IOCTL_STILL_SET_SERVICE_EVENTS \
    CTL_CODE(FILE_DEVICE_STILL_FILTER, 0x817, METHOD_BUFFERED, FILE_ANY_ACCESS) /* in: STILL_EVENT_HANDLES */
#define IOCTL_STILL_SET_TWAIN_EVENTS \
    CTL_CODE(FILE_DEVICE_STILL_FILTER, 0x818, METHOD_BUFFERED, FILE_ANY_ACCESS) /* in: STILL_EVENT_HANDLES */
#define IOCTL_STILL_WANT_ONE CTL_CODE(FILE_DEVICE_STILL_FILTER, 0x819, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_STILL_DONE_ONE CTL_CODE(FILE_DEVICE_STILL_FILTER, 0x81A, METHOD_BUFFERED, FILE_ANY_ACCESS)

/* The input of the two event registrations: two event handles of the caller,
 * each in 32 bits. A zero ButtonEvent only drops the pair held before. */
typedef struct _STILL_EVENT_HANDLES {
    ULONG ButtonEvent;   /* pulsed when a button picture has been taken */
    ULONG SnapshotEvent; /* pulsed when a one-frame request has been served */
} STILL_EVENT_HANDLES, *PSTILL_EVENT_HANDLES;

/* ---- the driver-to-driver interface ---- */
#define ORVSTI_INTERFACE_VERSION 100

/* Records the format of the pictures the pipeline hands over (40 bytes). */
typedef VOID (*PORVSTI_SET_FORMAT)(PVOID Context, const KS_BITMAPINFOHEADER *Header);
/* 1 while a one-frame request waits (IOCTL_STILL_WANT_ONE), else 0. */
typedef int (*PORVSTI_NEXT)(PVOID Context);
/* 1 while the filter is ready for a button picture, else 0. */
typedef int (*PORVSTI_DONE)(PVOID Context);
/* Offers one finished frame: FrameBytes bytes at Frame, in the format last
 * given to ORVSTI_SetFormat, and the button state read for this frame
 * (TRUE: held down). The filter decides whether to keep it: a pressed frame
 * while it is ready for a button picture, a released frame while a one-frame
 * request waits. A released frame also makes it ready for the next press.
 * Call it for every finished frame whose button state is known. */
typedef VOID (*PORVSTI_NEW_FRAME)(PVOID Context, const VOID *Frame, BOOLEAN Button, ULONG FrameBytes);

typedef struct _ORVSTI_INTERFACE_S {
    /* the INTERFACE header */
    USHORT Size;    /* sizeof(ORVSTI_INTERFACE_S) */
    USHORT Version; /* ORVSTI_INTERFACE_VERSION; 0 in a caller's copy = no filter */
    PVOID Context;  /* the filter's device extension */
    PINTERFACE_REFERENCE InterfaceReference;     /* nothing to do: see below */
    PINTERFACE_DEREFERENCE InterfaceDereference; /* nothing to do */
    PORVSTI_SET_FORMAT ORVSTI_SetFormat;
    PORVSTI_NEXT ORVSTI_Next;
    PORVSTI_DONE ORVSTI_Done;
    PORVSTI_NEW_FRAME ORVSTI_NewFrame;
} ORVSTI_INTERFACE_S, *PORVSTI_INTERFACE_S;

/* How the capture driver uses the interface:
 *
 * - After its own initialisation (inside the start request) it sends a
 *   synchronous IRP_MN_QUERY_INTERFACE for GUID_ORVSTI_INTERFACE to the top of
 *   its own device stack (IoGetAttachedDeviceReference), with Size =
 *   sizeof(ORVSTI_INTERFACE_S), Version = ORVSTI_INTERFACE_VERSION and a zeroed
 *   record. It keeps the record only when ORVSTI_SetFormat, ORVSTI_Next and
 *   ORVSTI_NewFrame are all set; otherwise it sets its copy's Version to 0 and
 *   hands nothing over. A smaller Size or an older Version is not answered.
 * - ORVSTI_SetFormat whenever the format of the frames it will hand over is
 *   chosen, before the first frame in that format.
 * - After every finished frame, one ORVSTI_NewFrame with the output buffer,
 *   the bytes the conversion wrote into it (0 when it wrote nothing) and the
 *   button bit read for that frame. A frame whose button read failed is not
 *   offered. The call is not gated on ORVSTI_Next or ORVSTI_Done: the filter
 *   decides, and only a released frame lets it take the next press.
 * - Calls come one at a time per device, at PASSIVE_LEVEL or DISPATCH_LEVEL;
 *   the filter copies the frame under its own spin lock before returning and
 *   calls nothing of the capture driver's, so no lock of the caller matters.
 * - The interface is valid from the answer to the query until the capture
 *   driver's device has processed IRP_MN_REMOVE_DEVICE: the filter sits above
 *   it and deletes its device only after that request has come back up. The
 *   capture driver stops its frames and drops its copy (InterfaceDereference,
 *   Version 0) while it handles the removal. After a surprise removal the
 *   calls still return at once without effect. */

#ifdef __cplusplus
static_assert(sizeof(STILL_EVENT_HANDLES) == 8, "event registration record");
static_assert(sizeof(KS_BITMAPINFOHEADER) == 40, "picture format record");
static_assert(IOCTL_STILL_GET_FORMAT == 0x81602058u, "IOCTL_STILL_GET_FORMAT");
static_assert(IOCTL_STILL_SET_SERVICE_EVENTS == 0x8160205Cu, "IOCTL_STILL_SET_SERVICE_EVENTS");
static_assert(IOCTL_STILL_SET_TWAIN_EVENTS == 0x81602060u, "IOCTL_STILL_SET_TWAIN_EVENTS");
static_assert(IOCTL_STILL_WANT_ONE == 0x81602064u, "IOCTL_STILL_WANT_ONE");
static_assert(IOCTL_STILL_DONE_ONE == 0x81602068u, "IOCTL_STILL_DONE_ONE");
static_assert(offsetof(ORVSTI_INTERFACE_S, Size) == offsetof(INTERFACE, Size) &&
                  offsetof(ORVSTI_INTERFACE_S, Version) == offsetof(INTERFACE, Version) &&
                  offsetof(ORVSTI_INTERFACE_S, Context) == offsetof(INTERFACE, Context) &&
                  offsetof(ORVSTI_INTERFACE_S, InterfaceReference) == offsetof(INTERFACE, InterfaceReference) &&
                  offsetof(ORVSTI_INTERFACE_S, InterfaceDereference) == offsetof(INTERFACE, InterfaceDereference),
              "ORVSTI_INTERFACE_S begins with an INTERFACE header");
#endif

ORV_C_END

#endif
