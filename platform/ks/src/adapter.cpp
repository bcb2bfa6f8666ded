// The stream class, device level: adapter registration, the adapter device
// object above the physical device, the device's Plug-and-Play and power
// requests turned into request blocks for the minidriver, the stream
// information and the device interfaces of the capture filter.
#include <cstdarg>
#include <cstring>

#include "internal.h"

namespace ks {

namespace {

// Only the address of this variable is used, as the key under which StreamClassRegisterAdapter
// stores the Registration and add_device finds it again.
char registration_key;  // the driver-object extension of the stream class

const char16_t kGlobal[] = u"GLOBAL";
constexpr ULONG kDefaultStreams = 16;  // stream information room when the minidriver names none

// Gives back the status passed in, because the request may no longer be read once
// IoCompleteRequest has been called.
NTSTATUS complete_irp(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Reuses the current stack location for the lower driver, so no completion routine can be set here
// and the request must not be touched after the call.
NTSTATUS pass_down(Adapter *a, PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(a->lower, irp);
}

NTSTATUS lower_done(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    // This status stops the completion, so the request goes back to forward_and_wait, which still
    // reads it and whose caller completes it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS forward_and_wait(Adapter *a, PIRP irp)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, lower_done, &event, TRUE, TRUE, TRUE);
    // Without STATUS_PENDING the completion routine has already run, so no wait is needed. The
    // event lives on this stack, so the function must not return before lower_done has set it.
    if (IoCallDriver(a->lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    // The final status is read from the request, since the value returned by IoCallDriver may only
    // have been STATUS_PENDING.
    return irp->IoStatus.Status;
}

struct InitArgs {
    PORT_CONFIGURATION_INFORMATION config;
};

void fill_init(PHW_STREAM_REQUEST_BLOCK srb, void *arg)
{
    // The minidriver gets a pointer into the stack frame of start(). That holds because
    // device_request does not return before the request is complete.
    srb->CommandData.ConfigInfo = &static_cast<InitArgs *>(arg)->config;
    srb->Irp = static_cast<InitArgs *>(arg)->config.Irp;
}

void fill_irp(PHW_STREAM_REQUEST_BLOCK srb, void *arg) { srb->Irp = static_cast<PIRP>(arg); }

void fill_power(PHW_STREAM_REQUEST_BLOCK srb, void *arg)
{
    srb->CommandData.DeviceState = *static_cast<DEVICE_POWER_STATE *>(arg);
}

void fill_stream_info(PHW_STREAM_REQUEST_BLOCK srb, void *arg)
{
    srb->CommandData.StreamBuffer = static_cast<PHW_STREAM_DESCRIPTOR>(arg);
}

void set_links(Adapter *a, BOOLEAN enable)
{
    AdapterState *st = a->state;
    // A null Buffer means that the link was not registered, so there is nothing to switch.
    if (st->capture_link.Buffer != nullptr)
        IoSetDeviceInterfaceState(&st->capture_link, enable);
    if (st->video_link.Buffer != nullptr)
        IoSetDeviceInterfaceState(&st->video_link, enable);
    // The extra links are only switched off here; a start enables just the capture and video
    // links.
    if (!enable) {
        std::lock_guard<std::mutex> hold(st->lock);
        for (auto &link : st->extra_links)
            IoSetDeviceInterfaceState(&link, FALSE);
    }
}

void free_links(AdapterState *st)
{
    RtlFreeUnicodeString(&st->capture_link);
    RtlFreeUnicodeString(&st->video_link);
    for (auto &link : st->extra_links)
        RtlFreeUnicodeString(&link);
    st->extra_links.clear();
}

void free_descriptor(AdapterState *st)
{
    // The descriptor, its size and the instance counters go together under the lock. Afterwards
    // stream_info gives null and stream_count gives 0, and a second call finds nothing to free.
    std::lock_guard<std::mutex> hold(st->lock);
    if (st->descriptor != nullptr)
        ExFreePoolWithTag(st->descriptor, kBufferTag);
    st->descriptor = nullptr;
    st->descriptor_size = 0;
    st->instances.clear();
}

// Asks the minidriver for its streams and keeps the answer.
NTSTATUS read_stream_info(Adapter *a, ULONG size)
{
    ULONG minimum = sizeof(HW_STREAM_HEADER) + sizeof(HW_STREAM_INFORMATION);
    // With no size named there is room for the header and 16 streams; a named size that is too
    // small is raised to the header and one stream.
    if (size == 0)
        size = sizeof(HW_STREAM_HEADER) + kDefaultStreams * sizeof(HW_STREAM_INFORMATION);
    if (size < minimum)
        size = minimum;
    auto *d = static_cast<PHW_STREAM_DESCRIPTOR>(ExAllocatePoolWithTag(NonPagedPool, size, kBufferTag));
    if (d == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Zeroing lets a field the minidriver leaves alone read as 0, which the check of
    // SizeOfHwStreamInformation below depends on.
    std::memset(d, 0, size);
    NTSTATUS s = device_request(a, SRB_GET_STREAM_INFO, fill_stream_info, d);
    if (NT_SUCCESS(s)) {
        HW_STREAM_HEADER &h = d->StreamHeader;
        if (h.SizeOfHwStreamInformation == 0)
            h.SizeOfHwStreamInformation = sizeof(HW_STREAM_INFORMATION);
        // The product is taken in 64 bits so that a huge stream count cannot wrap to a small size.
        // With room for 16 streams, a count of 17 gives a need above size and is refused.
        uint64_t need = sizeof(HW_STREAM_HEADER) + uint64_t(h.NumberOfStreams) * sizeof(HW_STREAM_INFORMATION);
        // The entry size must match exactly, because stream_info steps through the array by
        // sizeof(HW_STREAM_INFORMATION).
        if (h.SizeOfHwStreamInformation != sizeof(HW_STREAM_INFORMATION) || need > size) {
            DbgPrint("ks: the stream information does not fit its buffer (%u streams)\n", h.NumberOfStreams);
            s = STATUS_INVALID_PARAMETER;
        }
    }
    if (!NT_SUCCESS(s)) {
        ExFreePoolWithTag(d, kBufferTag);
        return s;
    }
    AdapterState *st = a->state;
    // The old descriptor is replaced only after the new one has passed its checks, so a failed
    // read leaves the old one in place. The adapter state owns the new one from here on.
    std::lock_guard<std::mutex> hold(st->lock);
    if (st->descriptor != nullptr)
        ExFreePoolWithTag(st->descriptor, kBufferTag);
    st->descriptor = d;
    st->descriptor_size = size;
    // One counter for each stream, all starting at 0.
    st->instances.assign(d->StreamHeader.NumberOfStreams, 0);
    return STATUS_SUCCESS;
}

// Asks the minidriver for its streams again (after its format lists changed)
// and takes the lists it gives now. The streams themselves stay as first
// described: a different number of streams is not taken.
void reread_format_lists(Adapter *a, ULONG size)
{
    AdapterState *st = a->state;
    // Without a size from the caller, the new answer gets as much room as the descriptor that is
    // kept.
    if (size == 0)
        size = st->descriptor_size;
    if (size < sizeof(HW_STREAM_HEADER) + sizeof(HW_STREAM_INFORMATION))
        return;
    auto *d = static_cast<PHW_STREAM_DESCRIPTOR>(ExAllocatePoolWithTag(NonPagedPool, size, kBufferTag));
    if (d == nullptr)
        return;
    std::memset(d, 0, size);
    // The request is sent before the lock is taken, since device_request waits for the minidriver.
    const NTSTATUS s = device_request(a, SRB_GET_STREAM_INFO, fill_stream_info, d);
    {
        std::lock_guard<std::mutex> hold(st->lock);
        PHW_STREAM_DESCRIPTOR kept = st->descriptor;
        const ULONG count = d->StreamHeader.NumberOfStreams;
        const uint64_t need = sizeof(HW_STREAM_HEADER) + uint64_t(count) * sizeof(HW_STREAM_INFORMATION);
        // All of these must hold before an entry is touched: the request succeeded, a descriptor
        // is still kept, the count is the same and the entries fit the buffer. A kept count of 3
        // and a new count of 4 changes nothing.
        if (!NT_SUCCESS(s) || kept == nullptr || count != kept->StreamHeader.NumberOfStreams || need > size) {
            DbgPrint("ks: the streams described again are not taken (%u streams)\n", count);
        } else {
            for (ULONG i = 0; i < count; ++i) {
                HW_STREAM_INFORMATION &to = (&kept->StreamInfo)[i];
                const HW_STREAM_INFORMATION &from = (&d->StreamInfo)[i];
                // Only the count and the pointer of the format list are taken. The lists
                // themselves are not copied, so they must lie outside d, which is freed at the
                // end, and stay valid as long as the kept descriptor points to them.
                to.NumberOfFormatArrayEntries = from.NumberOfFormatArrayEntries;
                to.StreamFormatsArray = from.StreamFormatsArray;
            }
        }
    }
    ExFreePoolWithTag(d, kBufferTag);
}

NTSTATUS uninitialise(Adapter *a)
{
    // Makes the call repeatable: a device that never started, or was already shut down, gets no
    // request.
    if (!a->started || a->uninitialised)
        return STATUS_SUCCESS;
    // Set before the request goes out, so that StreamClassReenumerateStreams does nothing from
    // here on.
    a->uninitialised = true;
    // The links go down before the minidriver is told, so that the device is no longer offered
    // through them while it shuts down.
    set_links(a, FALSE);
    NTSTATUS s = device_request(a, SRB_UNINITIALIZE_DEVICE, nullptr, nullptr);
    free_descriptor(a->state);
    return s;
}

// Brings the minidriver up in a fixed order: initialise, read the streams, report that
// initialisation is complete, then enable the links. A failure after the first step is undone
// through uninitialise.
NTSTATUS start(Adapter *a, PIRP irp)
{
    InitArgs args{};
    args.config.SizeOfThisPacket = sizeof(PORT_CONFIGURATION_INFORMATION);
    args.config.HwDeviceExtension = hw_extension(a);
    args.config.ClassDeviceObject = a->fdo;
    // This is the device directly below in the stack, which need not be the physical device; that
    // one is passed separately on the next line.
    args.config.PhysicalDeviceObject = a->lower;
    args.config.RealPhysicalDeviceObject = a->pdo;
    args.config.Irp = irp;
    NTSTATUS s = device_request(a, SRB_INITIALIZE_DEVICE, fill_init, &args);
    if (!NT_SUCCESS(s))
        return s;
    // Must be set before the streams are read, because uninitialise does nothing for a device that
    // is not marked as started.
    a->started = true;
    a->uninitialised = false;
    set_removed(a, false);
    s = read_stream_info(a, args.config.StreamDescriptorSize);
    if (NT_SUCCESS(s))
        s = device_request(a, SRB_INITIALIZATION_COMPLETE, nullptr, nullptr);
    if (!NT_SUCCESS(s)) {
        uninitialise(a);
        return s;
    }
    // Enabled last, so that a client finding the interface meets a device whose streams are
    // already known.
    set_links(a, TRUE);
    return STATUS_SUCCESS;
}

NTSTATUS dispatch_pnp(PDEVICE_OBJECT fdo, PIRP irp)
{
    Adapter *a = adapter_of(fdo);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    switch (sp->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        // The drivers below must have started the device before the minidriver may use it, so the
        // request goes down first and is finished on its way back.
        NTSTATUS s = forward_and_wait(a, irp);
        // Stop requests leave started set, so a start after a stop does not initialise the
        // minidriver a second time.
        if (NT_SUCCESS(s) && !a->started)
            s = start(a, irp);
        return complete_irp(irp, s);
    }
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        // These requests are agreed to without asking the minidriver. The status is set before
        // passing down, since the request is no longer ours afterwards.
        irp->IoStatus.Status = STATUS_SUCCESS;
        return pass_down(a, irp);
    case IRP_MN_SURPRISE_REMOVAL:
        // The removed mark lets the minidriver hear of a surprise removal once only, and a device
        // that never started sends it nothing.
        if (a->started && !removed(a)) {
            set_removed(a, true);
            set_links(a, FALSE);
            device_request(a, SRB_SURPRISE_REMOVAL, nullptr, nullptr);
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        return pass_down(a, irp);
    case IRP_MN_REMOVE_DEVICE: {
        // The minidriver shuts down before the request goes lower, while the devices below are
        // still there for it to use.
        uninitialise(a);
        irp->IoStatus.Status = STATUS_SUCCESS;
        NTSTATUS s = pass_down(a, irp);
        AdapterState *st = a->state;
        // The timer's DPC gets the adapter state as its context, so the timer is cancelled before
        // that state is taken apart and deleted.
        device_timer_cancel(st);
        free_descriptor(st);
        free_links(st);
        forget_device_registrations(a->pdo);
        delete st;
        a->state = nullptr;
        a->magic = 0;
        IoDetachDevice(a->lower);
        // Comes last, since deleting the device object frees its extension, and a->lower is still
        // needed for the detach just before.
        IoDeleteDevice(fdo);
        return s;
    }
    default:
        if (a->started) {
            NTSTATUS s = device_request(a, SRB_UNKNOWN_DEVICE_COMMAND, fill_irp, irp);
            // Only a success is written into the request. If the minidriver does not handle it,
            // the status it arrived with goes down unchanged, as Plug and Play expects.
            if (NT_SUCCESS(s))
                irp->IoStatus.Status = s;
        }
        return pass_down(a, irp);
    }
}

NTSTATUS dispatch_power(PDEVICE_OBJECT fdo, PIRP irp)
{
    Adapter *a = adapter_of(fdo);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    // Only a change of device power on a started device reaches the minidriver; system power and
    // queries are just passed on.
    if (sp->MinorFunction == IRP_MN_SET_POWER && sp->Parameters.Power.Type == DevicePowerState && a->started) {
        DEVICE_POWER_STATE state = sp->Parameters.Power.State.DeviceState;
        device_request(a, SRB_CHANGE_POWER_STATE, fill_power, &state);
        PoSetPowerState(fdo, DevicePowerState, sp->Parameters.Power.State);
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    // Has to come before the stack location is skipped, while the current location is still this
    // driver's. Power requests then go down through PoCallDriver, not through pass_down.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(a->lower, irp);
}

NTSTATUS dispatch_unsupported(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Information = 0;
    return complete_irp(irp, STATUS_INVALID_DEVICE_REQUEST);
}

VOID device_timer_dpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto *st = static_cast<AdapterState *>(context);
    st->dpc_running++;
    PHW_TIMER_ROUTINE routine;
    PVOID arg;
    {
        std::lock_guard<std::mutex> hold(st->lock);
        routine = st->timer_routine;
        arg = st->timer_context;
        // Taken out under the lock, so one scheduling runs the routine at most once. If it is
        // already null, this DPC calls nothing.
        st->timer_routine = nullptr;
    }
    // Called with the lock released, so the routine does not run into a lock that is already held
    // if it leads back to code that takes it.
    if (routine != nullptr)
        routine(arg);
    st->dpc_running--;
}

// Registers the interface with the reference string that Filter::open in the client appends to a
// bare interface path. The system allocates the link's buffer, which free_links releases.
NTSTATUS register_link(PDEVICE_OBJECT pdo, const GUID *category, UNICODE_STRING *link)
{
    UNICODE_STRING reference;
    RtlInitUnicodeString(&reference, reinterpret_cast<PCWSTR>(kGlobal));
    return IoRegisterDeviceInterface(pdo, category, &reference, link);
}

NTSTATUS add_device(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    auto *reg = static_cast<Registration *>(IoGetDriverObjectExtension(driver, &registration_key));
    if (reg == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    PDEVICE_OBJECT fdo;
    // One extension serves both sides: kAdapterSpace bytes for the stream class and after them the
    // size the minidriver asked for. IoCreateDevice clears it, so the flags of the adapter start
    // as false.
    NTSTATUS s = IoCreateDevice(driver, static_cast<ULONG>(kAdapterSpace + reg->init.DeviceExtensionSize), nullptr,
                                FILE_DEVICE_KS, FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
    if (!NT_SUCCESS(s))
        return s;
    Adapter *a = adapter_of(fdo);
    a->magic = kDeviceMagic;
    a->fdo = fdo;
    a->pdo = pdo;
    a->registration = reg;
    KeInitializeMutex(&a->serial, 0);
    // Held outside the device extension, so each way out of a failed add and the removal must
    // delete it explicitly.
    a->state = new AdapterState();
    KeInitializeTimer(&a->state->timer);
    KeInitializeDpc(&a->state->dpc, device_timer_dpc, a->state);
    a->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    if (a->lower == nullptr) {
        delete a->state;
        a->magic = 0;
        IoDeleteDevice(fdo);
        return STATUS_NO_SUCH_DEVICE;
    }
    // The interfaces the installation of a capture device registers; they are
    // enabled once the device has started.
    s = register_link(pdo, &KSCATEGORY_CAPTURE, &a->state->capture_link);
    if (NT_SUCCESS(s))
        s = register_link(pdo, &KSCATEGORY_VIDEO, &a->state->video_link);
    // Undoes the steps above in reverse. The detach must come before the device object is deleted.
    if (!NT_SUCCESS(s)) {
        free_links(a->state);
        delete a->state;
        a->magic = 0;
        IoDetachDevice(a->lower);
        IoDeleteDevice(fdo);
        return s;
    }
    // DO_POWER_PAGABLE has power requests delivered at passive level, where dispatch_power may
    // block in device_request.
    fdo->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
    // Cleared as the last step, because the I/O manager refuses to open the device while the flag
    // is set.
    fdo->Flags &= ~static_cast<ULONG>(DO_DEVICE_INITIALIZING);
    return STATUS_SUCCESS;
}

}  // namespace

// ---- requests ----

bool serialised(Adapter *a) { return !a->registration->init.TurnOffSynchronization; }

// Builds one block holding the Request, the minidriver's extension and the extended data, in that
// order. One free releases all three, and pointers to the later parts die with it.
Request *new_request(Adapter *a, RequestKind kind, SRB_COMMAND command, ULONG extended_size)
{
    // Both leading parts are rounded up to 16 bytes to keep the parts after them aligned: an
    // extension of 20 bytes takes 32, and one of 32 stays 32.
    ULONG extension = (a->registration->init.PerRequestExtensionSize + 15) & ~15u;
    size_t head = (sizeof(Request) + 15) & ~size_t(15);
    size_t total = head + extension + extended_size;
    auto *r = static_cast<Request *>(ExAllocatePoolWithTag(NonPagedPool, total, kRequestTag));
    if (r == nullptr)
        return nullptr;
    // The extension and the extended data are cleared too, and completed starts as false.
    std::memset(r, 0, total);
    r->magic = kRequestMagic;
    r->kind = kind;
    KeInitializeEvent(&r->done, NotificationEvent, FALSE);
    r->srb.SizeOfThisPacket = sizeof(HW_STREAM_REQUEST_BLOCK);
    r->srb.Command = command;
    r->srb.Status = STATUS_SUCCESS;
    r->srb.HwDeviceExtension = hw_extension(a);
    r->srb.SRBExtension = extension ? reinterpret_cast<char *>(r) + head : nullptr;
    r->extended_size = extended_size;
    r->extended = extended_size ? reinterpret_cast<char *>(r) + head + extension : nullptr;
    return r;
}

void free_request(Request *r)
{
    // Cleared before the free, so that a late completion of this block can fail the check in
    // complete().
    r->magic = 0;
    ExFreePoolWithTag(r, kRequestTag);
}

// Sends one request and blocks until the minidriver has completed it. The argument of fill may
// therefore live on the caller's stack.
NTSTATUS device_request(Adapter *a, SRB_COMMAND command, void (*fill)(PHW_STREAM_REQUEST_BLOCK, void *), void *arg,
                        ULONG *transferred)
{
    Request *r = new_request(a, RequestKind::Device, command, 0);
    if (r == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (fill != nullptr)
        fill(&r->srb, arg);
    // device requests reach the minidriver one at a time, whatever it asked for
    // its stream requests (a request sent from inside one is let through)
    KeWaitForSingleObject(&a->serial, Executive, KernelMode, FALSE, nullptr);
    a->registration->init.HwReceivePacket(&r->srb);
    // The event stays set once signalled, so this wait returns at once when the minidriver
    // completed the request inside HwReceivePacket.
    KeWaitForSingleObject(&r->done, Executive, KernelMode, FALSE, nullptr);
    KeReleaseMutex(&a->serial, FALSE);
    // The results are copied out before the block they lie in is freed.
    NTSTATUS status = r->srb.Status;
    if (transferred != nullptr)
        *transferred = r->srb.ActualBytesTransferred;
    free_request(r);
    return status;
}

NTSTATUS control_request(Pin *p, SRB_COMMAND command, void (*fill)(PHW_STREAM_REQUEST_BLOCK, void *), void *arg,
                         ULONG *transferred)
{
    Adapter *a = p->adapter;
    // Control requests go to the routine of the stream itself, not to HwReceivePacket; a stream
    // without one cannot take them.
    PHW_RECEIVE_STREAM_CONTROL_SRB routine = p->block->object.ReceiveControlPacket;
    if (routine == nullptr)
        return STATUS_NOT_IMPLEMENTED;
    Request *r = new_request(a, RequestKind::Control, command, 0);
    if (r == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    r->pin = p;
    r->srb.StreamObject = &p->block->object;
    r->srb.Flags = SRB_HW_FLAGS_STREAM_REQUEST;
    if (fill != nullptr)
        fill(&r->srb, arg);
    // Read once, so that taking and releasing the mutex rest on the same answer. If the minidriver
    // turned synchronisation off, control requests run without the mutex.
    bool serial = serialised(a);
    if (serial)
        KeWaitForSingleObject(&a->serial, Executive, KernelMode, FALSE, nullptr);
    routine(&r->srb);
    KeWaitForSingleObject(&r->done, Executive, KernelMode, FALSE, nullptr);
    if (serial)
        KeReleaseMutex(&a->serial, FALSE);
    NTSTATUS status = r->srb.Status;
    if (transferred != nullptr)
        *transferred = r->srb.ActualBytesTransferred;
    free_request(r);
    return status;
}

PHW_STREAM_INFORMATION stream_info(Adapter *a, ULONG stream)
{
    PHW_STREAM_DESCRIPTOR d = a->state != nullptr ? a->state->descriptor : nullptr;
    // Null covers no state, no descriptor and a number out of range: with 3 streams, 0 to 2 are
    // valid. The result points into the kept descriptor and is dead once that is freed.
    if (d == nullptr || stream >= d->StreamHeader.NumberOfStreams)
        return nullptr;
    return &d->StreamInfo + stream;
}

ULONG stream_count(Adapter *a)
{
    PHW_STREAM_DESCRIPTOR d = a->state != nullptr ? a->state->descriptor : nullptr;
    return d != nullptr ? d->StreamHeader.NumberOfStreams : 0;
}

namespace {

// Marks a request complete; wakes its waiter or finishes a data request.
void complete(PHW_STREAM_REQUEST_BLOCK srb, ULONG code)
{
    if (srb == nullptr)
        KeBugCheckEx(DRIVER_VERIFIER_IOMANAGER_VIOLATION, code, 0, 0, 0);
    Request *r = CONTAINING_RECORD(srb, Request, srb);
    // An SRB that is not embedded in a live Request, or one completed twice, stops the system with
    // code + 1; a null SRB stops it with code itself.
    if (r->magic != kRequestMagic || r->completed)
        KeBugCheckEx(DRIVER_VERIFIER_IOMANAGER_VIOLATION, code + 1, reinterpret_cast<ULONG_PTR>(srb), 0, 0);
    // Data requests have no thread waiting on done here, so they are finished by
    // complete_data_request.
    if (r->kind == RequestKind::Data) {
        complete_data_request(r);
        return;
    }
    // Must precede the event, because the woken thread may free the request right away.
    r->completed = true;
    KeSetEvent(&r->done, IO_NO_INCREMENT, FALSE);
}

}  // namespace

}  // namespace ks

using namespace ks;

extern "C" NTSTATUS StreamClassRegisterAdapter(PVOID Argument1, PVOID, PHW_INITIALIZATION_DATA HwInitializationData)
{
    auto driver = static_cast<PDRIVER_OBJECT>(Argument1);
    // A larger structure than the known one is accepted; a smaller one is refused before its later
    // fields are read.
    if (driver == nullptr || HwInitializationData == nullptr ||
        HwInitializationData->HwInitializationDataSize < sizeof(HW_INITIALIZATION_DATA) ||
        HwInitializationData->HwReceivePacket == nullptr)
        return STATUS_REVISION_MISMATCH;
    PVOID ext;
    // Fails when the driver has already registered under this key, so a second registration
    // changes nothing.
    NTSTATUS s = IoAllocateDriverObjectExtension(driver, &registration_key, sizeof(Registration), &ext);
    if (!NT_SUCCESS(s))
        return s;
    // A copy is kept, so the caller's structure need not outlive this call.
    static_cast<Registration *>(ext)->init = *HwInitializationData;
    driver->DriverExtension->AddDevice = add_device;
    // Every entry gets the refusing handler first, and the supported ones are then put over it, so
    // no request type is left without an answer of this driver.
    for (auto &f : driver->MajorFunction)
        f = dispatch_unsupported;
    driver->MajorFunction[IRP_MJ_PNP] = dispatch_pnp;
    driver->MajorFunction[IRP_MJ_POWER] = dispatch_power;
    driver->MajorFunction[IRP_MJ_CREATE] = dispatch_create;
    driver->MajorFunction[IRP_MJ_CLEANUP] = dispatch_cleanup;
    driver->MajorFunction[IRP_MJ_CLOSE] = dispatch_close;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatch_control;
    return STATUS_SUCCESS;
}

extern "C" VOID StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE NotificationType,
                                              PVOID HwDeviceExtension, ...)
{
    // Leaves before touching the variable arguments, which are read as a request block only for
    // this notification type.
    if (NotificationType != DeviceRequestComplete)
        return;  // events are not offered; readiness needs no answer
    va_list args;
    va_start(args, HwDeviceExtension);
    auto srb = va_arg(args, PHW_STREAM_REQUEST_BLOCK);
    va_end(args);
    // A null block stops the system with 0x20, and a foreign or already completed one with 0x21.
    complete(srb, 0x20);
}

extern "C" VOID StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE NotificationType,
                                              PHW_STREAM_OBJECT StreamObject, ...)
{
    if (NotificationType != StreamRequestComplete)
        return;
    va_list args;
    va_start(args, StreamObject);
    auto srb = va_arg(args, PHW_STREAM_REQUEST_BLOCK);
    va_end(args);
    // Its own base code tells the stream side from the device side in a system stop: 0x22 for
    // null, 0x23 for a bad block.
    complete(srb, 0x22);
}

extern "C" VOID StreamClassReenumerateStreams(PVOID HwDeviceExtension, ULONG StreamDescriptorSize)
{
    ks::Adapter *a = HwDeviceExtension != nullptr ? ks::adapter_of_extension(HwDeviceExtension) : nullptr;
    if (a == nullptr || a->state == nullptr)
        KeBugCheckEx(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x32, reinterpret_cast<ULONG_PTR>(HwDeviceExtension), 0, 0);
    // Before start() has marked the device as started, or after it was shut down, there is no
    // description to update, so the call is ignored.
    if (!a->started || a->uninitialised)
        return;
    ks::reread_format_lists(a, StreamDescriptorSize);
}
