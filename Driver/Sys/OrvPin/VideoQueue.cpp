// The request queues: completing stream requests, the per-stream control
// serialisation, and the read list of a stream (kept in the class library's
// device extension, linked through each read's I/O request).
#include "orvpin_internal.h"

using namespace orvpin;

namespace {

// A queued read is linked through its IRP, so the way back runs from the list entry to the IRP and
// on to DriverContext[0]. VideoQueueAddSRB fills that slot before linking, and an entry without it
// would yield a stray pointer.
PHW_STREAM_REQUEST_BLOCK srb_of(PLIST_ENTRY entry)
{
    PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    return static_cast<PHW_STREAM_REQUEST_BLOCK>(irp->Tail.Overlay.DriverContext[0]);
}

}  // namespace

extern "C" VOID ORVPIN_CompleteStreamSRB(PHW_STREAM_REQUEST_BLOCK Srb)
{
    StreamClassStreamNotification(StreamRequestComplete, Srb->StreamObject, Srb);
}

// The byte count and status are set before the notification, since the request belongs to the
// stream class afterwards.
extern "C" VOID ORVPIN_CompleteRead(PHW_STREAM_REQUEST_BLOCK Srb, NTSTATUS Status)
{
    if (Srb->CommandData.DataBufferArray != nullptr)
        Srb->CommandData.DataBufferArray->DataUsed = 0;
    Srb->Status = Status;
    ORVPIN_CompleteStreamSRB(Srb);
}

// Busy is tested and set under one lock, so only one of two racing requests can claim an idle
// stream. With A and then B arriving, A gets FALSE and runs, while B is queued and gets TRUE.
extern "C" BOOLEAN ORVPIN_AddToListIfBusy(PHW_STREAM_REQUEST_BLOCK Srb, PKSPIN_LOCK Lock, PBOOLEAN Busy,
                                          PLIST_ENTRY List)
{
    KIRQL irql;
    KeAcquireSpinLock(Lock, &irql);
    const BOOLEAN busy = *Busy;
    if (busy) {
        // The link lives in the request's own extension, so waiting needs no allocation that could
        // fail.
        auto *r = static_cast<PUSBCAMD_READ_EXTENSION>(Srb->SRBExtension);
        r->Srb = Srb;
        InsertTailList(List, &r->ListEntry);
    } else {
        *Busy = TRUE;
    }
    KeReleaseSpinLock(Lock, irql);
    return busy;
}

// Busy is cleared in the same lock hold that finds the list empty. Otherwise a request could queue
// itself in between and wait with nobody left to fetch it.
extern "C" PHW_STREAM_REQUEST_BLOCK ORVPIN_RemoveFromListIfAvailable(PKSPIN_LOCK Lock, PBOOLEAN Busy, PLIST_ENTRY List)
{
    KIRQL irql;
    KeAcquireSpinLock(Lock, &irql);
    PHW_STREAM_REQUEST_BLOCK next = nullptr;
    if (!IsListEmpty(List))
        next = CONTAINING_RECORD(RemoveHeadList(List), USBCAMD_READ_EXTENSION, ListEntry)->Srb;
    else
        *Busy = FALSE;
    KeReleaseSpinLock(Lock, irql);
    return next;
}

extern "C" VOID VideoQueueAddSRB(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PUSBCAMD_DEVICE_EXTENSION x = device_of(Srb);
    const ULONG n = Srb->StreamObject->StreamNumber;
    KIRQL irql;
    KeAcquireSpinLock(&x->StreamSRBSpinLock[n], &irql);
    Srb->Irp->Tail.Overlay.DriverContext[0] = Srb;
    InsertTailList(&x->StreamSRBList[n], &Srb->Irp->Tail.Overlay.ListEntry);
    x->StreamSRBListSize[n]++;
    KeReleaseSpinLock(&x->StreamSRBSpinLock[n], irql);
}

// Takes the oldest read, or gives NULL for an empty list or a number out of range. Once unlinked,
// the read can't be found by the cancel routines, so the caller has to complete it.
extern "C" PHW_STREAM_REQUEST_BLOCK VideoQueueRemoveSRB(PUSBCAMD_DEVICE_EXTENSION DeviceExtension, ULONG StreamNumber)
{
    PUSBCAMD_DEVICE_EXTENSION x = DeviceExtension;
    if (StreamNumber >= USBCAMD_MAX_STREAMS)
        return nullptr;
    PHW_STREAM_REQUEST_BLOCK srb = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&x->StreamSRBSpinLock[StreamNumber], &irql);
    if (!IsListEmpty(&x->StreamSRBList[StreamNumber])) {
        srb = srb_of(RemoveHeadList(&x->StreamSRBList[StreamNumber]));
        x->StreamSRBListSize[StreamNumber]--;
    }
    KeReleaseSpinLock(&x->StreamSRBSpinLock[StreamNumber], irql);
    return srb;
}

extern "C" VOID VideoQueueCancelAllSRBs(PUSBCAMD_CHANNEL_EXTENSION Channel)
{
    PUSBCAMD_DEVICE_EXTENSION x = Channel->DeviceExtension;
    const ULONG n = Channel->StreamNumber;
    if (ORVPIN_VBI_RV_IsRawNormal(x))
        ORVPIN_VBI_RV_Flush(x);
    // The waiting reads are taken off the list under the lock and completed
    // after it is released: completion runs the stream class and the
    // program's side, which may queue the next read on this very list.
    LIST_ENTRY taken;
    InitializeListHead(&taken);
    KIRQL irql;
    KeAcquireSpinLock(&x->StreamSRBSpinLock[n], &irql);
    while (!IsListEmpty(&x->StreamSRBList[n]))
        InsertTailList(&taken, RemoveHeadList(&x->StreamSRBList[n]));
    x->StreamSRBListSize[n] = 0;
    KeReleaseSpinLock(&x->StreamSRBSpinLock[n], irql);
    // The local list is reachable from this call alone and needs no lock. Each entry is unlinked
    // before its read is completed, because its link sits in the IRP, which may be gone
    // afterwards.
    while (!IsListEmpty(&taken))
        ORVPIN_CompleteRead(srb_of(RemoveHeadList(&taken)), STATUS_CANCELLED);
}

extern "C" BOOLEAN VideoQueueCancelOneSRB(PUSBCAMD_CHANNEL_EXTENSION Channel, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PUSBCAMD_DEVICE_EXTENSION x = Channel->DeviceExtension;
    if (ORVPIN_VBI_RV_IsRawNormal(x) && ORVPIN_VBI_RV_DeQParticularCancelReadRequestVBI(x, Srb))
        return TRUE;
    const ULONG n = Channel->StreamNumber;
    bool found = false;
    KIRQL irql;
    KeAcquireSpinLock(&x->StreamSRBSpinLock[n], &irql);
    for (PLIST_ENTRY p = x->StreamSRBList[n].Flink; p != &x->StreamSRBList[n]; p = p->Flink) {
        if (srb_of(p) == Srb) {
            RemoveEntryList(p);
            x->StreamSRBListSize[n]--;
            found = true;
            // The walk has to stop here, as the removed entry's links no longer belong to the
            // list.
            break;
        }
    }
    KeReleaseSpinLock(&x->StreamSRBSpinLock[n], irql);
    // A read that isn't on the list was already taken by another path, which completes it;
    // completing it here too would finish it twice.
    if (!found)
        return FALSE;
    ORVPIN_CompleteRead(Srb, STATUS_CANCELLED);
    return TRUE;
}
