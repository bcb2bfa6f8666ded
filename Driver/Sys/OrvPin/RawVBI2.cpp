// Raw VBI: which source the capture driver's settings choose, the reads the
// class library fills with raw lines (taken from the stream's read list, then
// waiting on the raw-VBI list until completed), cancelling and flushing them.
#include "orvpin_internal.h"

using namespace orvpin;

namespace {

// The raw configuration selector behind the three predicates below: 0 means no raw lines, 1 the
// normal kind, 2 the embedded kind.
ULONG output_configuration(PUSBCAMD_DEVICE_EXTENSION x)
{
    return load(context_of(x)->VDC.Setting.ulVbiOutputConfiguration);
}

// Takes the entry off the waiting list (under the raw-VBI lock); NULL when
// the list is empty.
PVBI_READ_EXTENSION take_oldest(PRV rv)
{
    // The entry taken is on neither list afterwards, so the caller alone holds it until it passes
    // it to give_back.
    PVBI_READ_EXTENSION entry = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&rv->VbiReadExtensionSpinLock, &irql);
    if (!IsListEmpty(&rv->UsedPendingVbiReadExtensions))
        entry = CONTAINING_RECORD(RemoveHeadList(&rv->UsedPendingVbiReadExtensions), VBI_READ_EXTENSION, ListEntry);
    KeReleaseSpinLock(&rv->VbiReadExtensionSpinLock, irql);
    return entry;
}

// Clears the request pointer, so a caller must copy what it needs from the entry first.
VOID give_back(PRV rv, PVBI_READ_EXTENSION entry)
{
    KIRQL irql;
    KeAcquireSpinLock(&rv->VbiReadExtensionSpinLock, &irql);
    entry->pSrb = nullptr;
    InsertTailList(&rv->UnusedPendingVbiReadExtensions, &entry->ListEntry);
    KeReleaseSpinLock(&rv->VbiReadExtensionSpinLock, irql);
}

}  // namespace

// Tests for nonzero rather than for 1 or 2: a value of 3 would be TRUE here and FALSE in both
// predicates below.
extern "C" BOOLEAN ORVPIN_VBI_RV_IsRawAny(PUSBCAMD_DEVICE_EXTENSION DeviceExtension)
{
    return output_configuration(DeviceExtension) != 0;
}

extern "C" BOOLEAN ORVPIN_VBI_RV_IsRawNormal(PUSBCAMD_DEVICE_EXTENSION DeviceExtension)
{
    return output_configuration(DeviceExtension) == 1;
}

extern "C" BOOLEAN ORVPIN_VBI_RV_IsRawEmbedded(PUSBCAMD_DEVICE_EXTENSION DeviceExtension)
{
    return output_configuration(DeviceExtension) == 2;
}

extern "C" BOOLEAN ORVPIN_VBI_RV_GetBuffer(PUSBCAMD_CHANNEL_EXTENSION Channel, PHW_STREAM_REQUEST_BLOCK *Srb,
                                           PVOID *Buffer, PULONG Length)
{
    // The outputs are cleared before the checks, so a FALSE return leaves no stale pointer or
    // length with the caller.
    if (Srb != nullptr)
        *Srb = nullptr;
    if (Buffer != nullptr)
        *Buffer = nullptr;
    if (Length != nullptr)
        *Length = 0;
    // Srb is required because the read leaves the stream's list below, and without it nobody would
    // hold the read to complete it.
    if (Channel == nullptr || Srb == nullptr || state_of(Channel) != KSSTATE_RUN)
        return FALSE;
    PHW_STREAM_REQUEST_BLOCK srb = VideoQueueRemoveSRB(Channel->DeviceExtension, Channel->StreamNumber);
    if (srb == nullptr)
        return FALSE;
    *Srb = srb;
    if (Buffer != nullptr)
        *Buffer = srb->CommandData.DataBufferArray->Data;
    // A read without a data pointer still returns TRUE, with length 0.
    if (Length != nullptr)
        *Length = srb->CommandData.DataBufferArray->Data != nullptr ? srb->CommandData.DataBufferArray->FrameExtent : 0;
    return TRUE;
}

// The exchange lets two callers race on one slot: the second gets null and completes nothing, so
// the read is completed once.
extern "C" VOID ORVPIN_VBI_RV_CancelVBIBuffer(PHW_STREAM_REQUEST_BLOCK *Slot, PULONG Length)
{
    if (Length != nullptr)
        *Length = 0;
    if (Slot == nullptr)
        return;
    // Whoever empties the slot completes its read.
    PHW_STREAM_REQUEST_BLOCK srb = std::atomic_ref<PHW_STREAM_REQUEST_BLOCK>(*Slot).exchange(nullptr);
    if (srb != nullptr)
        ORVPIN_CompleteRead(srb, STATUS_CANCELLED);
}

extern "C" BOOLEAN ORVPIN_VBI_RV_DeQCompleteReadRequestVBI(PUSBCAMD_DEVICE_EXTENSION DeviceExtension, NTSTATUS Status)
{
    PRV rv = &DeviceExtension->RVData;
    PVBI_READ_EXTENSION entry = take_oldest(rv);
    if (entry == nullptr)
        return FALSE;
    // Both fields are copied out before give_back, since a freed entry may be reused at once.
    PHW_STREAM_REQUEST_BLOCK srb = entry->pSrb;
    PUSBCAMD_CHANNEL_EXTENSION ch = entry->pVbiChannelExtension;
    give_back(rv, entry);
    if (srb != nullptr) {
        // Cancelled reads skip CompleteBuffer, which would count a frame and fill in a header and
        // lines. Reads without a channel go this way too, because CompleteBuffer returns at once
        // on a null channel.
        if (Status == STATUS_CANCELLED || ch == nullptr) {
            ORVPIN_CompleteRead(srb, STATUS_CANCELLED);
        } else {
            srb->Status = Status;
            ORVPIN_VBI_RV_CompleteBuffer(ch, srb);
        }
    }
    // TRUE means an entry was taken, even one without a request, so the loop in Flush goes on
    // until the list is empty.
    return TRUE;
}

extern "C" VOID ORVPIN_VBI_RV_Flush(PUSBCAMD_DEVICE_EXTENSION DeviceExtension)
{
    while (ORVPIN_VBI_RV_DeQCompleteReadRequestVBI(DeviceExtension, STATUS_CANCELLED)) {
    }
    // These two slots are separate from the waiting list, so the loop above does not reach them.
    ORVPIN_VBI_RV_CancelVBIBuffer(&DeviceExtension->RVData.pSrbVBI[0], nullptr);
    ORVPIN_VBI_RV_CancelVBIBuffer(&DeviceExtension->RVData.pSrbVBI[1], nullptr);
}

extern "C" BOOLEAN ORVPIN_VBI_RV_DeQParticularCancelReadRequestVBI(PUSBCAMD_DEVICE_EXTENSION DeviceExtension,
                                                                   PHW_STREAM_REQUEST_BLOCK Srb)
{
    PRV rv = &DeviceExtension->RVData;
    bool found = false;
    KIRQL irql;
    KeAcquireSpinLock(&rv->VbiReadExtensionSpinLock, &irql);
    PLIST_ENTRY head = &rv->UsedPendingVbiReadExtensions;
    for (PLIST_ENTRY p = head->Flink; p != head; p = p->Flink) {
        PVBI_READ_EXTENSION entry = CONTAINING_RECORD(p, VBI_READ_EXTENSION, ListEntry);
        if (entry->pSrb == Srb) {
            // The entry goes back to the free list, as a completed one does.
            RemoveEntryList(p);
            // Done in place because give_back acquires the same spin lock, which is not recursive.
            // The loop must then end: the entry's links now belong to the free list, and following
            // them would not lead back to this head.
            entry->pSrb = nullptr;
            InsertTailList(&rv->UnusedPendingVbiReadExtensions, &entry->ListEntry);
            found = true;
            break;
        }
    }
    KeReleaseSpinLock(&rv->VbiReadExtensionSpinLock, irql);
    // Completed only after the lock is released, and only if this call removed the entry;
    // otherwise the read is left alone.
    if (found)
        ORVPIN_CompleteRead(Srb, STATUS_CANCELLED);
    return found ? TRUE : FALSE;
}

// A null Srb still updates the clock and counts the frame; only the filling and completion are
// skipped.
extern "C" VOID ORVPIN_VBI_RV_CompleteBuffer(PUSBCAMD_CHANNEL_EXTENSION Channel, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PUSBCAMD_CHANNEL_EXTENSION ch = Channel;
    if (ch == nullptr)
        return;
    const KIRQL irql = lock_frame(ch);
    ORVPIN_ClockUpdate(ch);
    VBI_CountFrame(ch, FALSE);
    if (Srb != nullptr) {
        // Read once, so the header and the copied lines go by the same standard.
        const ULONG kind = ORVPIN_StandardKind(ch);
        VBI_FillRawHeader(ch, Srb->CommandData.DataBufferArray, kind);
        VBI_ImageCopyRaw(Srb, kind);
    }
    VBI_FrameDone(ch);
    unlock_frame(ch, irql);
    if (Srb != nullptr)
        ORVPIN_CompleteStreamSRB(Srb);
}

extern "C" LONG ORVPIN_VBI_RV_GetNumSRB(PUSBCAMD_DEVICE_EXTENSION DeviceExtension, ULONG StreamNumber)
{
    // The number indexes both per-stream arrays below, so it is checked first; an invalid stream
    // reads as 0, like an empty list.
    if (DeviceExtension == nullptr || StreamNumber >= USBCAMD_MAX_STREAMS)
        return 0;
    KIRQL irql;
    KeAcquireSpinLock(&DeviceExtension->StreamSRBSpinLock[StreamNumber], &irql);
    // A snapshot: the list may change as soon as the lock is released.
    const LONG n = DeviceExtension->StreamSRBListSize[StreamNumber];
    KeReleaseSpinLock(&DeviceExtension->StreamSRBSpinLock[StreamNumber], irql);
    return n;
}
