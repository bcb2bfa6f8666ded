/* OrvMini's side of the still-image filter's driver-to-driver interface: the
 * query that asks the top of the capture device's own stack for it. The
 * still-image filter OrvScan sits there as an upper filter when it is
 * installed; without it nobody answers and the interface stays absent, which
 * is not an error (the still hand-over is then simply not done). */
#ifndef ORVMINI_ORVSTI_QUERY_H
#define ORVMINI_ORVSTI_QUERY_H

#include "kernel/wdm.h"
#include "ks/ksmedia.h"

#include "orvsti.h" /* OrvScan's interface record, GUID and version */

ORV_C_BEGIN

/* Sends a query-interface request for GUID_ORVSTI_INTERFACE (Size,
 * Version ORVSTI_INTERFACE_VERSION) to the top of DeviceObject's stack and
 * waits for it. Interface is filled by whoever answers; the caller judges by
 * the slots filled. Returns STATUS_SUCCESS whatever the answer, or
 * STATUS_INSUFFICIENT_RESOURCES when the request cannot be built. */
NTSTATUS QueryOrvStiInterface(PDEVICE_OBJECT DeviceObject, PORVSTI_INTERFACE_S Interface);

ORV_C_END

#endif
