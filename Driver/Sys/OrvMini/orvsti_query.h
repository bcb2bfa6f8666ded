/* OrvMini's side of the still-image filter's driver-to-driver interface: the
 * query that asks the top of the capture device's own stack for it. The
 * still-image filter OrvScan sits there as an upper filter when it is
 * installed; without it nobody answers and the interface stays absent, which
 * is not an error (the still hand-over is then simply not done). */
#ifndef ORVMINI_ORVSTI_QUERY_H
#define ORVMINI_ORVSTI_QUERY_H

#include "kernel/wdm.h"
#include "ks/ksmedia.h"

/* ==== OrvScan's interface record ======================================
 * Declared here until the still-image filter's own header
 * (Driver/Sys/OrvScan/include/orvsti.h) is available; then this block is
 * replaced by including that header. */
#ifndef ORVSTI_INTERFACE_VERSION

ORV_C_BEGIN

/* {ABC7EBB0-FC90-422F-93A0-FDA636C0741E} */
ORV_DEFINE_GUID(GUID_ORVSTI_INTERFACE, 0xABC7EBB0, 0xFC90, 0x422F, 0x93, 0xA0, 0xFD, 0xA6, 0x36, 0xC0, 0x74, 0x1E);
#define ORVSTI_INTERFACE_VERSION 100

/* The picture format the capture driver will hand over. */
typedef VOID (*PFN_ORVSTI_SET_FORMAT)(PVOID Context, PKS_BITMAPINFOHEADER BitmapHeader);
/* Whether the filter asked for the next frame (1) or is ready for a button frame (1). */
typedef int (*PFN_ORVSTI_NEXT)(PVOID Context);
typedef int (*PFN_ORVSTI_DONE)(PVOID Context);
/* A finished frame, in the format set; Button: it came with the button down. */
typedef VOID (*PFN_ORVSTI_NEW_FRAME)(PVOID Context, PVOID Frame, BOOLEAN Button);

typedef struct _ORVSTI_INTERFACE_S {
    USHORT Size;
    USHORT Version;
    PVOID Context;
    PINTERFACE_REFERENCE InterfaceReference;
    PINTERFACE_DEREFERENCE InterfaceDereference;
    PFN_ORVSTI_SET_FORMAT ORVSTI_SetFormat;
    PFN_ORVSTI_NEXT ORVSTI_Next;
    PFN_ORVSTI_DONE ORVSTI_Done;
    PFN_ORVSTI_NEW_FRAME ORVSTI_NewFrame;
} ORVSTI_INTERFACE_S, *PORVSTI_INTERFACE_S;

ORV_C_END

#endif
/* ==== end of OrvScan's interface record =============================== */

ORV_C_BEGIN

/* Sends a query-interface request for GUID_ORVSTI_INTERFACE (Size,
 * Version ORVSTI_INTERFACE_VERSION) to the top of DeviceObject's stack and
 * waits for it. Interface is filled by whoever answers; the caller judges by
 * the slots filled. Returns STATUS_SUCCESS whatever the answer, or
 * STATUS_INSUFFICIENT_RESOURCES when the request cannot be built. */
NTSTATUS QueryOrvStiInterface(PDEVICE_OBJECT DeviceObject, PORVSTI_INTERFACE_S Interface);

ORV_C_END

#endif
