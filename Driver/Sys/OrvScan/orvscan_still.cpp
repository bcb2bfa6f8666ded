// The still picture: the device-control and read requests of the device
// interface, and the driver-to-driver interface through which the capture
// driver gives the picture format and hands frames over.
//
// One spin lock (HandOverLock) serialises everything that touches the event
// references, the flags, the formats and the picture buffer: a hand-over
// copies and signals under it, so an event registration or a removal never
// releases an event or the buffer under a running hand-over, and a read never
// sees half a picture.
#include "orvscan.h"

namespace {

// Information is the number of bytes handed back to the caller; for buffered requests the I/O
// manager copies that many out of the system buffer.
NTSTATUS CompleteRequest(PIRP Irp, NTSTATUS Status, ULONG_PTR Information)
{
    Irp->IoStatus.Status = Status;
    Irp->IoStatus.Information = Information;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return Status;
}

// Skips empty slots and clears each one it releases, so a partly filled pair is accepted and a
// second call does nothing.
VOID ReleaseEvents(PKEVENT Events[2])
{
    for (int i = 0; i < 2; ++i) {
        if (Events[i] != nullptr)
            ObDereferenceObject(Events[i]);
        Events[i] = nullptr;
    }
}

// Releases only the threads waiting at this moment.
VOID PulseHeldEvent(PKEVENT Event)
{
    if (Event != nullptr)
        KePulseEvent(Event, IO_NO_INCREMENT, FALSE);
}

// Takes no count: the interface lives as long as the filter's device, which is deleted after the
// removal request has been through the driver below.
VOID OrvScan_InterfaceReference(PVOID Context)
{
    UNREFERENCED_PARAMETER(Context);
}

VOID OrvScan_InterfaceDereference(PVOID Context)
{
    UNREFERENCED_PARAMETER(Context);
}

// IOCTL_STILL_SET_SERVICE_EVENTS / IOCTL_STILL_SET_TWAIN_EVENTS: drops the
// pair held, then references the caller's two events (modify-state access,
// checked in the caller's mode). A failing reference leaves the pair empty.
NTSTATUS OrvScan_SetEvents(PORVSCAN_DEVICE_EXTENSION Extension, BOOLEAN Service, PIRP Irp, ULONG InputLength)
{
    if (InputLength < sizeof(STILL_EVENT_HANDLES) || Irp->AssociatedIrp.SystemBuffer == nullptr)
        return STATUS_BUFFER_TOO_SMALL;
    STILL_EVENT_HANDLES handles;
    RtlCopyMemory(&handles, Irp->AssociatedIrp.SystemBuffer, sizeof handles);

    // The new references are taken before the lock, because handle lookup needs PASSIVE_LEVEL and
    // the spin lock raises to DISPATCH_LEVEL.
    PKEVENT fresh[2] = {nullptr, nullptr};
    NTSTATUS status = STATUS_SUCCESS;
    // With a zero ButtonEvent the lookup is skipped, fresh stays empty and the swap below just
    // clears the pair. A zero SnapshotEvent beside a nonzero ButtonEvent is looked up like any
    // other handle, and its failure empties both slots.
    if (handles.ButtonEvent != 0) {
        const ULONG values[2] = {handles.ButtonEvent, handles.SnapshotEvent};
        for (int i = 0; i < 2 && NT_SUCCESS(status); ++i) {
            PVOID object = nullptr;
            status = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(values[i])),
                                               EVENT_MODIFY_STATE, *ExEventObjectType, Irp->RequestorMode, &object,
                                               nullptr);
            if (NT_SUCCESS(status))
                fresh[i] = static_cast<PKEVENT>(object);
        }
        if (!NT_SUCCESS(status))
            ReleaseEvents(fresh);
    }

    PKEVENT old[2];
    KIRQL irql;
    KeAcquireSpinLock(&Extension->HandOverLock, &irql);
    // Checked under the same lock that OrvScan_StopHandOvers takes. Without it, a registration
    // finishing after the removal began would store references that nobody releases.
    if (Extension->HandOversStopped) {
        KeReleaseSpinLock(&Extension->HandOverLock, irql);
        ReleaseEvents(fresh);
        return STATUS_DELETE_PENDING;
    }
    PKEVENT *pair = Service ? Extension->SignalServiceEvent : Extension->SignalTwainEvent;
    old[0] = pair[0];
    old[1] = pair[1];
    // Both slots change in one lock hold, so a hand-over sees either the old pair or the new one.
    // A pair is filled completely or not at all.
    pair[0] = fresh[0];
    pair[1] = fresh[1];
    KeReleaseSpinLock(&Extension->HandOverLock, irql);
    // The old references are released outside the lock; a hand-over can no longer reach them, as
    // the slots were already replaced.
    ReleaseEvents(old);
    return status;
}

} // namespace

// Requests handled here leave the switch with status and information set and are completed once at
// the end. An unknown code returns directly, because the request then belongs to the driver below.
NTSTATUS OrvScan_DispatchDeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    auto *extension = static_cast<PORVSCAN_DEVICE_EXTENSION>(DeviceObject->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG input = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG output = stack->Parameters.DeviceIoControl.OutputBufferLength;
    NTSTATUS status = STATUS_SUCCESS;
    ULONG_PTR information = 0;
    KIRQL irql;

    switch (code) {
    case IOCTL_STILL_GET_FORMAT:
        if (output < sizeof(KS_BITMAPINFOHEADER) || Irp->AssociatedIrp.SystemBuffer == nullptr) {
            status = STATUS_BUFFER_TOO_SMALL;
            break;
        }
        // The system buffer is nonpaged, so copying into it at DISPATCH_LEVEL is allowed.
        KeAcquireSpinLock(&extension->HandOverLock, &irql);
        if (extension->HandOversStopped) {
            status = STATUS_DELETE_PENDING;
        } else {
            // the format of the held picture, or the current one while none is held
            RtlCopyMemory(Irp->AssociatedIrp.SystemBuffer,
                          extension->PictureHeader.biSizeImage != 0 ? &extension->PictureHeader : &extension->BmpHeader,
                          sizeof(KS_BITMAPINFOHEADER));
            // Once a picture is held, its header is what callers get, even after OrvScan_SetFormat
            // has announced another format. This keeps the answer in step with the bytes a read
            // returns.
            information = sizeof(KS_BITMAPINFOHEADER);
        }
        KeReleaseSpinLock(&extension->HandOverLock, irql);
        break;
    case IOCTL_STILL_SET_SERVICE_EVENTS:
    case IOCTL_STILL_SET_TWAIN_EVENTS:
        status = OrvScan_SetEvents(extension, code == IOCTL_STILL_SET_SERVICE_EVENTS, Irp, input);
        break;
    case IOCTL_STILL_WANT_ONE:
    case IOCTL_STILL_DONE_ONE:
        // Both requests set a flag and do not count: two one-frame requests before the next
        // suitable frame are served by one picture. Neither waits for the picture; the caller
        // learns of it through its snapshot event.
        KeAcquireSpinLock(&extension->HandOverLock, &irql);
        if (extension->HandOversStopped)
            status = STATUS_DELETE_PENDING;
        else if (code == IOCTL_STILL_WANT_ONE)
            extension->fWantOne = 1;
        else
            extension->fDoneOne = 1;
        KeReleaseSpinLock(&extension->HandOverLock, irql);
        break;
    default:
        return OrvScan_PassDown(DeviceObject, Irp);
    }
    return CompleteRequest(Irp, status, information);
}

// Copies the held picture from its beginning on each read; the read offset is not used. The
// picture stays held, so both clients can read the same one.
NTSTATUS OrvScan_DispatchRead(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    auto *extension = static_cast<PORVSCAN_DEVICE_EXTENSION>(DeviceObject->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    ULONG length = stack->Parameters.Read.Length;
    PUCHAR target = nullptr;
    // A zero-length read needs no buffer: target stays null, copied becomes 0 and the request
    // succeeds.
    if (length != 0) {
        if (Irp->MdlAddress != nullptr) {
            // Describes the caller's pages through a kernel address, so the copy under the lock
            // does not depend on the calling process.
            target = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(Irp->MdlAddress, NormalPagePriority));
            if (target == nullptr)
                return CompleteRequest(Irp, STATUS_INSUFFICIENT_RESOURCES, 0);
            // Limits the copy to what the description covers, whatever length was asked for.
            if (MmGetMdlByteCount(Irp->MdlAddress) < length)
                length = MmGetMdlByteCount(Irp->MdlAddress);
        } else if ((Irp->Flags & IRP_BUFFERED_IO) != 0 && Irp->AssociatedIrp.SystemBuffer != nullptr) {
            target = static_cast<PUCHAR>(Irp->AssociatedIrp.SystemBuffer);
        } else {
            // a caller's address without a description of it: not taken
            return CompleteRequest(Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        }
    }

    NTSTATUS status = STATUS_SUCCESS;
    ULONG copied = 0;
    KIRQL irql;
    KeAcquireSpinLock(&extension->HandOverLock, &irql);
    if (extension->HandOversStopped) {
        status = STATUS_DELETE_PENDING;
    } else {
        // The smaller of picture and request: with 921600 bytes held, a read of 1000000 returns
        // 921600 and one of 4096 returns the first 4096. With no picture held biSizeImage is 0,
        // and the read succeeds with 0 bytes.
        copied = extension->PictureHeader.biSizeImage < length ? extension->PictureHeader.biSizeImage : length;
        if (copied != 0)
            RtlCopyMemory(target, extension->pRawFrameBuffer, copied);
    }
    KeReleaseSpinLock(&extension->HandOverLock, irql);
    return CompleteRequest(Irp, status, copied);
}

VOID OrvScan_SetFormat(PVOID Context, const KS_BITMAPINFOHEADER *Header)
{
    auto *extension = static_cast<PORVSCAN_DEVICE_EXTENSION>(Context);
    if (extension == nullptr || Header == nullptr)
        return;
    KIRQL irql;
    KeAcquireSpinLock(&extension->HandOverLock, &irql);
    // Changes the format for coming frames; the held picture keeps its own copy in PictureHeader.
    RtlCopyMemory(&extension->BmpHeader, Header, sizeof(KS_BITMAPINFOHEADER));
    KeReleaseSpinLock(&extension->HandOverLock, irql);
}

// One hand-over flag of the device, read under the hand-over lock.
static int read_flag(PVOID Context, int ORVSCAN_DEVICE_EXTENSION::*flag)
{
    auto *extension = static_cast<PORVSCAN_DEVICE_EXTENSION>(Context);
    if (extension == nullptr)
        return 0;
    KIRQL irql;
    KeAcquireSpinLock(&extension->HandOverLock, &irql);
    // The value can be outdated as soon as the lock is released. OrvScan_NewFrame therefore tests
    // the flags itself under its own lock hold.
    int value = extension->*flag;
    KeReleaseSpinLock(&extension->HandOverLock, irql);
    return value;
}

int OrvScan_Next(PVOID Context) { return read_flag(Context, &ORVSCAN_DEVICE_EXTENSION::fWantOne); }

int OrvScan_Done(PVOID Context) { return read_flag(Context, &ORVSCAN_DEVICE_EXTENSION::fDoneOne); }

// Decides and copies within one lock hold. Take fDoneOne 1 and a button held for three frames: the
// first is kept and sets the flag to 0, the next two are skipped, and the released frame after
// them sets it back to 1. IOCTL_STILL_DONE_ONE also sets it, so a button still held can then give
// another picture.
VOID OrvScan_NewFrame(PVOID Context, const VOID *Frame, BOOLEAN Button, ULONG FrameBytes)
{
    auto *extension = static_cast<PORVSCAN_DEVICE_EXTENSION>(Context);
    if (extension == nullptr)
        return;
    KIRQL irql;
    KeAcquireSpinLock(&extension->HandOverLock, &irql);
    if (extension->HandOversStopped || extension->pRawFrameBuffer == nullptr)
        goto done;
    // A frame with the button up ends the press: the next press gives a picture.
    if (!Button)
        extension->fDoneOne = 1;
    // Nobody to tell: nothing is taken.
    if (extension->SignalServiceEvent[ORVSCAN_BUTTON_EVENT] == nullptr &&
        extension->SignalTwainEvent[ORVSCAN_BUTTON_EVENT] == nullptr)
        goto done;
    // A press is taken once; a held-down button never serves a one-frame request.
    if (Button ? extension->fDoneOne == 0 : extension->fWantOne == 0)
        goto done;
    // The pipeline produced nothing for this frame: the request stays for the next.
    if (Frame == nullptr || FrameBytes == 0)
        goto done;
    {
        // Cuts a frame to the buffer: 6000000 bytes are kept as the first 5242880. biSizeImage
        // below gets the same number, so readers are not offered bytes that were not stored.
        ULONG bytes = FrameBytes < ORVSCAN_PICTURE_BUFFER_SIZE ? FrameBytes : ORVSCAN_PICTURE_BUFFER_SIZE;
        RtlCopyMemory(extension->pRawFrameBuffer, Frame, bytes);
        // The format is frozen together with the pixels. The size has to be set after this copy,
        // which would otherwise overwrite it.
        extension->PictureHeader = extension->BmpHeader;
        extension->PictureHeader.biSizeImage = bytes;
        // A button picture also answers a one-frame request that was waiting.
        BOOLEAN snapshot = extension->fWantOne != 0;
        // Cleared before the events are pulsed, so a request made by a woken client is a new one
        // and waits for a later frame.
        extension->fWantOne = 0;
        if (Button) {
            extension->fDoneOne = 0;
            // Pulsing under the lock is allowed because Wait is FALSE, and it keeps the references
            // alive meanwhile. A woken client that reads at once waits for the lock and then gets
            // the complete picture.
            PulseHeldEvent(extension->SignalServiceEvent[ORVSCAN_BUTTON_EVENT]);
            PulseHeldEvent(extension->SignalTwainEvent[ORVSCAN_BUTTON_EVENT]);
        }
        if (snapshot) {
            PulseHeldEvent(extension->SignalServiceEvent[ORVSCAN_SNAPSHOT_EVENT]);
            PulseHeldEvent(extension->SignalTwainEvent[ORVSCAN_SNAPSHOT_EVENT]);
        }
    }
done:
    // Every path that took the lock leaves through here, so an added early exit must jump to done
    // instead of returning.
    KeReleaseSpinLock(&extension->HandOverLock, irql);
}

// The caller must have checked that the record is large enough, as OrvScan_DispatchPnp does; every
// field is written unconditionally.
VOID OrvScan_FillInterface(PORVSCAN_DEVICE_EXTENSION Extension, PORVSTI_INTERFACE_S Interface)
{
    Interface->Size = sizeof(ORVSTI_INTERFACE_S);
    Interface->Version = ORVSTI_INTERFACE_VERSION;
    // Handed back as the first argument of each callback, which casts it to the extension again.
    Interface->Context = Extension;
    Interface->InterfaceReference = OrvScan_InterfaceReference;
    Interface->InterfaceDereference = OrvScan_InterfaceDereference;
    Interface->ORVSTI_SetFormat = OrvScan_SetFormat;
    Interface->ORVSTI_Next = OrvScan_Next;
    Interface->ORVSTI_Done = OrvScan_Done;
    Interface->ORVSTI_NewFrame = OrvScan_NewFrame;
}

// Moves the references out under the lock and releases them after it. A hand-over already running
// finishes first; later ones see HandOversStopped and leave. A second call finds empty slots and
// releases nothing, so removal may follow a surprise removal.
VOID OrvScan_StopHandOvers(PORVSCAN_DEVICE_EXTENSION Extension)
{
    PKEVENT service[2], twain[2];
    KIRQL irql;
    KeAcquireSpinLock(&Extension->HandOverLock, &irql);
    Extension->HandOversStopped = TRUE;
    // A waiting one-frame request is dropped without its event being pulsed.
    Extension->fWantOne = 0;
    for (int i = 0; i < 2; ++i) {
        service[i] = Extension->SignalServiceEvent[i];
        twain[i] = Extension->SignalTwainEvent[i];
        Extension->SignalServiceEvent[i] = nullptr;
        Extension->SignalTwainEvent[i] = nullptr;
    }
    KeReleaseSpinLock(&Extension->HandOverLock, irql);
    ReleaseEvents(service);
    ReleaseEvents(twain);
}

int OrvScan_SetPnpState(PORVSCAN_DEVICE_EXTENSION Extension, int State)
{
    KIRQL irql;
    KeAcquireSpinLock(&Extension->HandOverLock, &irql);
    int before = Extension->DevicePnPState;
    // One earlier state is remembered, so each call overwrites what the call before had saved.
    Extension->PreviousPnPState = before;
    Extension->DevicePnPState = State;
    KeReleaseSpinLock(&Extension->HandOverLock, irql);
    return before;
}

VOID OrvScan_RestorePnpState(PORVSCAN_DEVICE_EXTENSION Extension, int State)
{
    KIRQL irql;
    KeAcquireSpinLock(&Extension->HandOverLock, &irql);
    // A cancel that does not match the current state changes nothing. For example, cancelling a
    // removal while the state is ORVSCAN_STARTED leaves it started.
    if (Extension->DevicePnPState == State)
        Extension->DevicePnPState = Extension->PreviousPnPState;
    KeReleaseSpinLock(&Extension->HandOverLock, irql);
}

// Ownership passes to the caller, which frees the buffer. A second call returns null.
PUCHAR OrvScan_TakePictureBuffer(PORVSCAN_DEVICE_EXTENSION Extension)
{
    KIRQL irql;
    KeAcquireSpinLock(&Extension->HandOverLock, &irql);
    PUCHAR buffer = Extension->pRawFrameBuffer;
    Extension->pRawFrameBuffer = nullptr;
    // Size and pointer are cleared in the same lock hold, since a nonzero size promises readers
    // that the buffer holds that many bytes.
    Extension->PictureHeader.biSizeImage = 0;
    Extension->PreviousPnPState = Extension->DevicePnPState;
    Extension->DevicePnPState = ORVSCAN_DELETED;
    KeReleaseSpinLock(&Extension->HandOverLock, irql);
    return buffer;
}
