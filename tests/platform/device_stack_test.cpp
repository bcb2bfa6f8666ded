// A three-level device stack (bus, function driver, upper filter) passing
// Plug-and-Play, power, device I/O control and read requests with completion
// routines, pending and cancel (a file closed only after its last request);
// device interfaces seen from the program side.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/iohost.h"
#include "kernel/user.h"
#include "kernel/wdm.h"

namespace {

constexpr ULONG kTag = POOL_TAG('T', 's', 't', 'D');
const GUID kBusInterface = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const GUID kFilterInterface = {0xABC7EBB0, 0xFC90, 0x422F, {0x93, 0xA0, 0xFD, 0xA6, 0x36, 0xC0, 0x74, 0x99}};
const GUID kFilterClass = {0xABC7EBB2, 0xFC90, 0x422F, {0x93, 0xA0, 0xFD, 0xA6, 0x36, 0xC0, 0x74, 0x99}};
const GUID kFunctionClass = {0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// No driver in the stack answers or registers this one. The tests use it for a query that stays
// unanswered and for an empty interface list.
const GUID kUnknown = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};

#define IOCTL_FILTER_HELLO CTL_CODE(0x8160, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS)
// The transfer method in a code decides where the handler finds its data: buffered requests share
// one system buffer for input and output, the direct one describes the output by an MDL, and the
// neither one passes the caller's own pointers.
#define IOCTL_FN_REVERSE CTL_CODE(0x8161, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_FN_FILL_DIRECT CTL_CODE(0x8161, 0x802, METHOD_OUT_DIRECT, FILE_ANY_ACCESS)
#define IOCTL_FN_NEITHER CTL_CODE(0x8161, 0x803, METHOD_NEITHER, FILE_ANY_ACCESS)
#define IOCTL_FN_PEND CTL_CODE(0x8161, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_FN_ADDRESS32 CTL_CODE(0x8161, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_FN_EVENTS CTL_CODE(0x8161, 0x806, METHOD_BUFFERED, FILE_ANY_ACCESS)

// ---- the record that travels to the program through the bus and the filter ----
typedef struct _TEST_INTERFACE {
    // Has to stay the first member: senders and drivers pass a pointer to the header and cast it
    // back to the whole record.
    INTERFACE Header;
    ULONG (*Answer)(PVOID Context);
} TEST_INTERFACE;

// Shared by all tests of the process and not reset by the fixture, so a test that gets the bus
// interface must also dereference it.
std::atomic<int> bus_references{0};
void bus_reference(PVOID) { bus_references++; }
void bus_dereference(PVOID) { bus_references--; }
// Gives the context back as a number. A result of 1234 shows that both the function pointer and
// the context came through the stack unchanged.
ULONG bus_answer(PVOID context) { return static_cast<ULONG>(reinterpret_cast<uintptr_t>(context)); }

ULONG filter_answer(PVOID) { return 77; }

// ---- a log of what the drivers saw, in order ----
struct Log {
    std::mutex lock;
    std::vector<std::string> lines;
    void add(const std::string &s)
    {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(s);
    }
    // Returns the lines and empties the log in one locked step. Tests also call it just to throw
    // away what was logged before the part they look at.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> hold(lock);
        auto out = lines;
        lines.clear();
        return out;
    }
};
Log driver_log;

// The threads the function driver's close requests came on, in order.
struct CloseThreads {
    std::mutex lock;
    std::vector<std::thread::id> ids;
    void add()
    {
        std::lock_guard<std::mutex> hold(lock);
        ids.push_back(std::this_thread::get_id());
    }
    std::vector<std::thread::id> take()
    {
        std::lock_guard<std::mutex> hold(lock);
        auto out = ids;
        ids.clear();
        return out;
    }
};
CloseThreads fn_close_threads;

// Called by the function driver while it handles a surprise removal.
std::function<void()> on_fn_surprise;

// ---- function driver ----

struct FnExtension {
    PDEVICE_OBJECT Self;
    PDEVICE_OBJECT Lower;
    PDEVICE_OBJECT Pdo;
    // The buffer stays null until the start request has registered the interface. The remove
    // request relies on that to tell whether there is anything to disable and free.
    UNICODE_STRING Interface;
    // Guards Queue. Requests enter it in fn_control and leave it through fn_release, fn_cancel or
    // the early cancel check in fn_control.
    KSPIN_LOCK QueueLock;
    LIST_ENTRY Queue;  // pending requests
    DEVICE_POWER_STATE Power;
    // Counted by fn_file. They live in the device extension, so they cannot be read any more once
    // the device has been removed.
    ULONG Creates, Cleanups, Closes;
};

NTSTATUS signal_and_hold(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    // Stops the completion here and hands the request back to the dispatch routine that waits in
    // forward_and_wait. That routine has to complete it a second time, or the request never
    // reaches its sender.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the request down and returns once the lower drivers are done with it, with their status.
// Afterwards the caller owns the request again and must finish it with complete().
NTSTATUS forward_and_wait(PDEVICE_OBJECT lower, PIRP irp)
{
    // Lives on this stack frame, which is sound because the function does not return before the
    // lower drivers have finished with the request.
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // Copies the stack location instead of skipping it, since the completion routine is stored in
    // the next location and must not overwrite the one in use.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, signal_and_hold, &event, TRUE, TRUE, TRUE);
    NTSTATUS s = IoCallDriver(lower, irp);
    if (s == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        // STATUS_PENDING only said that the answer would come later. After the wait, the real
        // result is in the request.
        s = irp->IoStatus.Status;
    }
    return s;
}

// The status goes into the request and back to the caller from the parameter, because the request
// may already be freed when IoCompleteRequest returns. Dispatch routines can thus return the
// result of this call directly.
NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS capabilities_done(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    *static_cast<NTSTATUS *>(context) = irp->IoStatus.Status;
    // The driver allocated this request, so the driver frees it. The status is copied out before
    // that, and the return value keeps the I/O manager from touching the freed memory.
    IoFreeIrp(irp);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS fn_add_device(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT fdo;
    NTSTATUS s = IoCreateDevice(driver, sizeof(FnExtension), nullptr, FILE_DEVICE_KS, 0, FALSE, &fdo);
    if (!NT_SUCCESS(s))
        return s;
    auto *ext = static_cast<FnExtension *>(fdo->DeviceExtension);
    ext->Self = fdo;
    ext->Pdo = pdo;
    ext->Lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    // Without a lower device there is nowhere to send requests, so the new device is deleted again
    // and the stack is left as it was.
    if (ext->Lower == nullptr) {
        IoDeleteDevice(fdo);
        return STATUS_UNSUCCESSFUL;
    }
    KeInitializeSpinLock(&ext->QueueLock);
    InitializeListHead(&ext->Queue);
    // Direct I/O makes reads arrive with an MDL, which fn_read depends on. The filter above copies
    // this flag when it attaches.
    fdo->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
    // Cleared last, once the lock, the queue and the lower pointer are in place, because from here
    // on the device can be used by others.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS fn_pnp(PDEVICE_OBJECT device, PIRP irp)
{
    auto *ext = static_cast<FnExtension *>(device->DeviceExtension);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    switch (sp->MinorFunction) {
    // Three steps in a fixed order: a capabilities query of the driver's own, then the start
    // request sent down and awaited, then the device interface. The interface is enabled only if
    // the levels below started, so no program can open a device that did not start.
    case IRP_MN_START_DEVICE: {
        // a request of the driver's own, built, sent and freed by the driver
        PIRP caps = IoAllocateIrp(ext->Lower->StackSize, FALSE);
        NTSTATUS caps_status = STATUS_PENDING;
        // Plug-and-Play requests begin as not supported. If nobody below answers, this value comes
        // back and the log says "fn caps failed".
        caps->IoStatus.Status = STATUS_NOT_SUPPORTED;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(caps);
        next->MajorFunction = IRP_MJ_PNP;
        next->MinorFunction = IRP_MN_QUERY_CAPABILITIES;
        IoSetCompletionRoutine(caps, capabilities_done, &caps_status, TRUE, TRUE, TRUE);
        IoCallDriver(ext->Lower, caps);
        driver_log.add(caps_status == STATUS_SUCCESS ? "fn caps" : "fn caps failed");
        NTSTATUS s = forward_and_wait(ext->Lower, irp);
        driver_log.add("fn start");
        if (NT_SUCCESS(s)) {
            s = IoRegisterDeviceInterface(ext->Pdo, &kFunctionClass, nullptr, &ext->Interface);
            if (NT_SUCCESS(s))
                s = IoSetDeviceInterfaceState(&ext->Interface, TRUE);
        }
        // forward_and_wait took the request back from its completion, so it has to be completed
        // here with the final status.
        return complete(irp, s);
    }
    case IRP_MN_QUERY_INTERFACE:
        driver_log.add("fn query-interface");
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        driver_log.add("fn surprise");
        // Lets a test act while the removal is still under way, for example close the last handle.
        // The line logged afterwards shows what happened before the hook returned and what came
        // later.
        if (on_fn_surprise) {
            on_fn_surprise();
            driver_log.add("fn surprise done");
        }
        IoSetDeviceInterfaceState(&ext->Interface, FALSE);
        // The status is set before the request goes down, since this driver has no completion
        // routine to set it on the way up.
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    case IRP_MN_REMOVE_DEVICE: {
        driver_log.add("fn remove");
        // The interface exists only if a start succeeded, so a device that never started skips
        // this.
        if (ext->Interface.Buffer != nullptr) {
            IoSetDeviceInterfaceState(&ext->Interface, FALSE);
            RtlFreeUnicodeString(&ext->Interface);
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(irp);
        // The lower drivers see the removal first. After this call the request is no longer
        // touched, then the device leaves the stack and is deleted last, because its extension
        // holds the lower pointer used until then.
        NTSTATUS s = IoCallDriver(ext->Lower, irp);
        IoDetachDevice(ext->Lower);
        IoDeleteDevice(device);
        return s;
    }
    default:
        break;
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ext->Lower, irp);
}

NTSTATUS fn_power(PDEVICE_OBJECT device, PIRP irp)
{
    auto *ext = static_cast<FnExtension *>(device->DeviceExtension);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    // Records only changes of the device's own power state. System power requests and power
    // queries go down without a trace in the log.
    if (sp->MinorFunction == IRP_MN_SET_POWER && sp->Parameters.Power.Type == DevicePowerState) {
        ext->Power = sp->Parameters.Power.State.DeviceState;
        // The enumeration has an unspecified state at 0 and D0 at 1, so one is taken off:
        // PowerDeviceD3 has the value 4 and is logged as D3.
        driver_log.add("fn power D" + std::to_string(static_cast<int>(ext->Power) - 1));
    }
    // Has to come before the stack location is skipped, while the current location still belongs
    // to this driver.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(ext->Lower, irp);
}

// Runs when a queued request is cancelled. It takes the request out of the queue and completes it.
// Whoever gets the cancel routine pointer back from IoSetCancelRoutine owns the request, so this
// function and fn_release never both complete the same one.
void fn_cancel(PDEVICE_OBJECT device, PIRP irp)
{
    auto *ext = static_cast<FnExtension *>(device->DeviceExtension);
    // The I/O manager calls a cancel routine with the cancel lock held. It is released first so
    // that it is never held together with the queue lock.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    KIRQL old;
    KeAcquireSpinLock(&ext->QueueLock, &old);
    // Works in both cases: the entry is still in the queue, or fn_release has already unlinked it
    // and made it point to itself, and then removing it changes nothing else.
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&ext->QueueLock, old);
    complete(irp, STATUS_CANCELLED);
}

// Completes the oldest pending request with the given byte count.
bool fn_release(PDEVICE_OBJECT fdo, ULONG bytes)
{
    auto *ext = static_cast<FnExtension *>(fdo->DeviceExtension);
    KIRQL old;
    KeAcquireSpinLock(&ext->QueueLock, &old);
    PIRP irp = nullptr;
    while (!IsListEmpty(&ext->Queue)) {
        PLIST_ENTRY e = RemoveHeadList(&ext->Queue);
        PIRP candidate = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
        // A null return means that cancelling has already begun and fn_cancel will complete this
        // request, so the loop goes on to the next one. Otherwise the request can no longer be
        // cancelled and belongs to this call.
        if (IoSetCancelRoutine(candidate, nullptr) != nullptr) {
            irp = candidate;
            break;
        }
        InitializeListHead(e);  // being cancelled: its cancel routine removes it
    }
    // The lock goes before the request is completed, so completion routines do not run under a
    // spin lock.
    KeReleaseSpinLock(&ext->QueueLock, old);
    if (irp == nullptr)
        return false;
    // The byte count is not compared with the request's buffer, so the caller must keep within it.
    // The tests send 8-byte outputs and release at most 6 bytes.
    std::memset(irp->AssociatedIrp.SystemBuffer, 0x5A, bytes);
    complete(irp, STATUS_SUCCESS, bytes);
    return true;
}

NTSTATUS fn_control(PDEVICE_OBJECT device, PIRP irp)
{
    auto *ext = static_cast<FnExtension *>(device->DeviceExtension);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ULONG in = sp->Parameters.DeviceIoControl.InputBufferLength;
    ULONG out = sp->Parameters.DeviceIoControl.OutputBufferLength;
    switch (sp->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_FN_REVERSE: {
        // The number of bytes returned equals the input length, so a shorter output buffer is
        // refused before anything is changed.
        if (out < in)
            return complete(irp, STATUS_BUFFER_TOO_SMALL);
        auto *b = static_cast<UCHAR *>(irp->AssociatedIrp.SystemBuffer);
        // Swaps from both ends inside the shared buffer. Six bytes take three swaps, "abcdef" to
        // "fedcba". Of three bytes the middle one stays where it is, "abc" to "cba".
        for (ULONG i = 0; i < in / 2; ++i) {
            UCHAR t = b[i];
            b[i] = b[in - 1 - i];
            b[in - 1 - i] = t;
        }
        return complete(irp, STATUS_SUCCESS, in);
    }
    case IOCTL_FN_FILL_DIRECT: {
        auto *p = static_cast<UCHAR *>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
        for (ULONG i = 0; i < out; ++i)
            p[i] = static_cast<UCHAR>(i);
        return complete(irp, STATUS_SUCCESS, out);
    }
    case IOCTL_FN_NEITHER: {
        // These are the caller's own pointers, not copies. The shorter of the two lengths limits
        // the copy: 4 bytes of input into a 4-byte output return 4.
        auto *src = static_cast<const char *>(sp->Parameters.DeviceIoControl.Type3InputBuffer);
        std::memcpy(irp->UserBuffer, src, in < out ? in : out);
        return complete(irp, STATUS_SUCCESS, in < out ? in : out);
    }
    case IOCTL_FN_ADDRESS32: {
        // input: a 32-bit buffer handle and a length, as an old request block holds them
        if (in < 8)
            return complete(irp, STATUS_BUFFER_TOO_SMALL);
        ULONG address, length;
        std::memcpy(&address, irp->AssociatedIrp.SystemBuffer, 4);
        std::memcpy(&length, static_cast<char *>(irp->AssociatedIrp.SystemBuffer) + 4, 4);
        PVOID target;
        // Turns the 32-bit handle into a real pointer and checks that the whole range is mapped
        // and writable. On failure target is not used and the status goes to the caller as it is.
        NTSTATUS s = ProbeAddress32(address, length, TRUE, &target);
        if (NT_SUCCESS(s))
            std::memset(target, 0xA5, length);
        return complete(irp, s);
    }
    case IOCTL_FN_EVENTS: {
        // two 32-bit event handles of the caller: the first is set
        if (in < 8)
            return complete(irp, STATUS_BUFFER_TOO_SMALL);
        ULONG handles[2];
        std::memcpy(handles, irp->AssociatedIrp.SystemBuffer, sizeof handles);
        PVOID event;
        // Checks the type and the granted access as well as the handle. A thread handle, or an
        // event opened without modify access, fails here and nothing is set.
        NTSTATUS s = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(handles[0])),
                                               EVENT_MODIFY_STATE, *ExEventObjectType, irp->RequestorMode, &event,
                                               nullptr);
        if (NT_SUCCESS(s)) {
            KeSetEvent(static_cast<PKEVENT>(event), IO_NO_INCREMENT, FALSE);
            // Gives back the reference taken by handle. Without it the event object would outlive
            // its last handle.
            ObDereferenceObject(event);
        }
        return complete(irp, s);
    }
    case IOCTL_FN_PEND: {
        KIRQL old;
        KeAcquireSpinLock(&ext->QueueLock, &old);
        // Marked while the queue lock is still held, so nobody can take the request out and
        // complete it before it is marked. From here on the function must return STATUS_PENDING.
        IoMarkIrpPending(irp);
        InsertTailList(&ext->Queue, &irp->Tail.Overlay.ListEntry);
        IoSetCancelRoutine(irp, fn_cancel);
        // A cancel that came before the routine was set would have found nothing to call, so the
        // flag is tested afterwards. If the routine can be taken back, the request is cancelled
        // here. If not, fn_cancel is already on its way, waits for the queue lock and removes the
        // entry itself.
        if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
            RemoveEntryList(&irp->Tail.Overlay.ListEntry);
            KeReleaseSpinLock(&ext->QueueLock, old);
            complete(irp, STATUS_CANCELLED);
            // Still pending and not cancelled: the request was marked pending, and the return
            // value has to agree with that mark.
            return STATUS_PENDING;
        }
        KeReleaseSpinLock(&ext->QueueLock, old);
        return STATUS_PENDING;
    }
    default:
        return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS fn_read(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ULONG n = sp->Parameters.Read.Length;
    auto *p = static_cast<char *>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
    // The letters repeat after 26 bytes, so byte 26 of a read is 'a' again.
    for (ULONG i = 0; i < n; ++i)
        p[i] = static_cast<char>('a' + i % 26);
    return complete(irp, STATUS_SUCCESS, n);
}

NTSTATUS fn_file(PDEVICE_OBJECT device, PIRP irp)
{
    auto *ext = static_cast<FnExtension *>(device->DeviceExtension);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    if (sp->MajorFunction == IRP_MJ_CREATE) {
        ext->Creates++;
        // FileName.Length counts bytes, hence the division by two: "\Global" is 14 bytes and 7
        // characters. A file opened without a name has no buffer and gives an empty string.
        std::u16string name(sp->FileObject->FileName.Buffer ? sp->FileObject->FileName.Buffer : u"",
                            sp->FileObject->FileName.Length / 2);
        driver_log.add("fn create " + std::string(name.begin(), name.end()));
    } else if (sp->MajorFunction == IRP_MJ_CLEANUP) {
        // Cleanups and closes are counted but not logged, so the tests that compare the whole log
        // see no lines for them.
        ext->Cleanups++;
    } else {
        ext->Closes++;
        // Keeps the thread as well, so a test can tell whether the close came from inside a
        // request's completion.
        fn_close_threads.add();
    }
    return complete(irp, STATUS_SUCCESS);
}

NTSTATUS fn_entry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = fn_add_device;
    driver->MajorFunction[IRP_MJ_PNP] = fn_pnp;
    driver->MajorFunction[IRP_MJ_POWER] = fn_power;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = fn_control;
    driver->MajorFunction[IRP_MJ_READ] = fn_read;
    driver->MajorFunction[IRP_MJ_CREATE] = fn_file;
    driver->MajorFunction[IRP_MJ_CLEANUP] = fn_file;
    driver->MajorFunction[IRP_MJ_CLOSE] = fn_file;
    return STATUS_SUCCESS;
}

// ---- upper filter ----

struct FilterExtension {
    PDEVICE_OBJECT Lower;
    PDEVICE_OBJECT Pdo;
    UNICODE_STRING Interface;
    // No request uses this memory. Its tag lets the fixture check that the filter frees it on
    // removal, and lets a test make the filter's add-device routine fail.
    PVOID Buffer;
    // Atomic because the completion routine that counts may run on a different thread from the one
    // that sent the read.
    std::atomic<int> ReadsSeen;
};

// Default for requests the filter takes no interest in. It gives up its own stack location, so it
// needs no completion routine and does not see the request on its way up.
NTSTATUS filter_pass(PDEVICE_OBJECT device, PIRP irp)
{
    auto *ext = static_cast<FilterExtension *>(device->DeviceExtension);
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ext->Lower, irp);
}

NTSTATUS filter_add_device(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT dev;
    NTSTATUS s = IoCreateDevice(driver, sizeof(FilterExtension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &dev);
    if (!NT_SUCCESS(s))
        return s;
    auto *ext = static_cast<FilterExtension *>(dev->DeviceExtension);
    ext->Pdo = pdo;
    ext->Lower = IoAttachDeviceToDeviceStack(dev, pdo);
    if (ext->Lower == nullptr) {
        IoDeleteDevice(dev);
        return STATUS_UNSUCCESSFUL;
    }
    // The I/O manager looks at the top device to decide how to pass read buffers. Without
    // DO_DIRECT_IO copied up from the function driver, fn_read would get no MDL.
    dev->Flags |= ext->Lower->Flags & (DO_BUFFERED_IO | DO_DIRECT_IO | DO_POWER_PAGABLE | DO_POWER_INRUSH);
    dev->DeviceType = ext->Lower->DeviceType;
    dev->Characteristics = ext->Lower->Characteristics;
    ext->Buffer = ExAllocatePoolWithTag(NonPagedPool, 4096, kTag);
    if (ext->Buffer == nullptr) {
        // The device is already attached at this point, so it is detached before it is deleted.
        IoDetachDevice(ext->Lower);
        IoDeleteDevice(dev);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Registers the name only. The interface stays disabled until the start request enables it, so
    // programs cannot find the device earlier.
    s = IoRegisterDeviceInterface(pdo, &kFilterClass, nullptr, &ext->Interface);
    dev->Flags &= ~DO_DEVICE_INITIALIZING;
    return s;
}

NTSTATUS filter_pnp(PDEVICE_OBJECT device, PIRP irp)
{
    auto *ext = static_cast<FilterExtension *>(device->DeviceExtension);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    switch (sp->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        // Waits for the levels below before enabling the filter's interface. A program that hears
        // of the arrival therefore finds the whole stack started.
        NTSTATUS s = forward_and_wait(ext->Lower, irp);
        driver_log.add("filter start");
        if (NT_SUCCESS(s))
            s = IoSetDeviceInterfaceState(&ext->Interface, TRUE);
        return complete(irp, s);
    }
    case IRP_MN_QUERY_INTERFACE:
        driver_log.add("filter query-interface");
        // Fills in the record and marks the request successful, but still lets it go down. For
        // other types both record and status are left alone, so a lower driver can answer or the
        // sender's status can stand.
        if (IsEqualGUID(sp->Parameters.QueryInterface.InterfaceType, &kFilterInterface)) {
            auto *ti = reinterpret_cast<TEST_INTERFACE *>(sp->Parameters.QueryInterface.Interface);
            ti->Header.Size = sizeof(TEST_INTERFACE);
            ti->Header.Version = 100;
            ti->Header.Context = ext;
            ti->Answer = filter_answer;
            irp->IoStatus.Status = STATUS_SUCCESS;
        }
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        driver_log.add("filter surprise");
        if (ext->Interface.Buffer != nullptr) {
            IoSetDeviceInterfaceState(&ext->Interface, FALSE);
            // Freeing also clears the buffer pointer. The remove request that follows then finds
            // null and does not free the string a second time.
            RtlFreeUnicodeString(&ext->Interface);
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    case IRP_MN_REMOVE_DEVICE: {
        driver_log.add("filter remove");
        if (ext->Interface.Buffer != nullptr) {
            IoSetDeviceInterfaceState(&ext->Interface, FALSE);
            RtlFreeUnicodeString(&ext->Interface);
        }
        IoSkipCurrentIrpStackLocation(irp);
        // Passed down first, then the buffer, the attachment and the device go in that order. The
        // extension is part of the device, so nothing may read it after the deletion.
        NTSTATUS s = IoCallDriver(ext->Lower, irp);
        ExFreePoolWithTag(ext->Buffer, kTag);
        IoDetachDevice(ext->Lower);
        IoDeleteDevice(device);
        return s;
    }
    default:
        break;
    }
    return filter_pass(device, irp);
}

NTSTATUS filter_power(PDEVICE_OBJECT device, PIRP irp)
{
    auto *ext = static_cast<FilterExtension *>(device->DeviceExtension);
    driver_log.add("filter power");
    IoCopyCurrentIrpStackLocationToNext(irp);
    PoStartNextPowerIrp(irp);
    return PoCallDriver(ext->Lower, irp);
}

NTSTATUS filter_control(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    if (sp->Parameters.DeviceIoControl.IoControlCode == IOCTL_FILTER_HELLO) {
        // The answer is four letters without a terminating zero, so an output of 3 bytes is
        // refused and 4 is enough.
        if (sp->Parameters.DeviceIoControl.OutputBufferLength < 4)
            return complete(irp, STATUS_BUFFER_TOO_SMALL);
        std::memcpy(irp->AssociatedIrp.SystemBuffer, "HELO", 4);
        return complete(irp, STATUS_SUCCESS, 4);
    }
    return filter_pass(device, irp);
}

NTSTATUS filter_read_done(PDEVICE_OBJECT device, PIRP irp, PVOID)
{
    auto *ext = static_cast<FilterExtension *>(device->DeviceExtension);
    ext->ReadsSeen++;
    // filter_read returns whatever the lower driver returned. If that was pending, the filter's
    // own stack location must carry the mark too, or the two would contradict each other.
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    return STATUS_CONTINUE_COMPLETION;
}

NTSTATUS filter_read(PDEVICE_OBJECT device, PIRP irp)
{
    auto *ext = static_cast<FilterExtension *>(device->DeviceExtension);
    // A copy is needed here, unlike in filter_pass, because filter_read_done is to be called on
    // the way up.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, filter_read_done, nullptr, TRUE, TRUE, TRUE);
    return IoCallDriver(ext->Lower, irp);
}

NTSTATUS filter_entry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    // Fills the table with the default first. The handlers set below replace single entries, so
    // this loop has to come before them.
    for (auto &f : driver->MajorFunction)
        f = filter_pass;
    driver->DriverExtension->AddDevice = filter_add_device;
    driver->MajorFunction[IRP_MJ_PNP] = filter_pnp;
    driver->MajorFunction[IRP_MJ_POWER] = filter_power;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = filter_control;
    driver->MajorFunction[IRP_MJ_READ] = filter_read;
    return STATUS_SUCCESS;
}

// ---- notices seen by the program ----

struct Notices {
    // Notices are delivered on a thread of their own, so both the routine and the tests take this
    // lock around seen.
    std::mutex lock;
    std::vector<std::pair<DWORD, std::string>> seen;
};

void on_notice(PVOID context, DWORD event, const DEV_BROADCAST_DEVICEINTERFACE_A *b)
{
    auto *n = static_cast<Notices *>(context);
    EXPECT_EQ(b->dbcc_devicetype, DBT_DEVTYP_DEVICEINTERFACE);
    std::lock_guard<std::mutex> hold(n->lock);
    n->seen.emplace_back(event, b->dbcc_name);
}

std::string upper(std::string s)
{
    for (auto &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// ---- the fixture: drivers loaded, a device on the bus with its stack started ----

class DeviceStack : public ::testing::Test {
protected:
    PDRIVER_OBJECT fn = nullptr, filter = nullptr;
    // A test that deletes the device itself sets this to null, so that TearDown does not delete it
    // again.
    PDEVICE_OBJECT pdo = nullptr;
    TEST_INTERFACE bus{};
    Notices notices;
    HDEVNOTIFY registration = nullptr;
    EX_POOL_STATS pool_before{};

    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The tests compare registry names in full, such as a driver key ending in 0000, so they
        // must not find entries of an earlier test.
        CmResetRegistry();
        // Outstanding blocks are compared with this count in TearDown, which finds a filter buffer
        // that was never freed.
        pool_before = ExTestPoolStats(kTag);
        driver_log.take();
        // Registered before the device exists, so that the arrival notice sent during the start is
        // heard.
        registration = RegisterDeviceInterfaceNotice(&kFilterClass, on_notice, &notices);
        ASSERT_NE(registration, nullptr);
        ASSERT_EQ(IoHostLoadDriver("TestFn", fn_entry, &fn), STATUS_SUCCESS);
        ASSERT_EQ(IoHostLoadDriver("TestFilter", filter_entry, &filter), STATUS_SUCCESS);
        bus.Header.Size = sizeof bus;
        bus.Header.Version = 1;
        bus.Header.Context = reinterpret_cast<PVOID>(uintptr_t{1234});
        bus.Header.InterfaceReference = bus_reference;
        bus.Header.InterfaceDereference = bus_dereference;
        bus.Answer = bus_answer;
        IO_HOST_DEVICE_DESCRIPTION d{};
        d.InstanceId = "USB\\VID_1B71&PID_3002\\5&1A2B&0&1";
        d.HardwareId = "USB\\VID_1B71&PID_3002";
        d.DeviceDescription = "Test capture device";
        d.BusInterfaceType = &kBusInterface;
        d.BusInterface = &bus.Header;
        ASSERT_EQ(IoHostCreateDevice(&d, &pdo), STATUS_SUCCESS);
        // Listed from the bottom up: the function driver attaches to the bus device first and the
        // filter goes on top of it.
        PDRIVER_OBJECT stack[2] = {fn, filter};
        ASSERT_EQ(IoHostAddDevice(pdo, stack, 2), STATUS_SUCCESS);
        ASSERT_EQ(IoHostStartDevice(pdo), STATUS_SUCCESS);
        // The arrival notice comes from another thread. Waiting here means a test finds it already
        // recorded.
        IoHostWaitForNotices();
    }

    void TearDown() override
    {
        if (pdo != nullptr) {
            // The host refuses to delete a device with open handles, so the deletion is left out
            // when a failed test has left one behind.
            if (IoHostOpenHandleCount(pdo) == 0)
                IoHostDeleteDevice(pdo);
        }
        IoHostWaitForNotices();
        UnregisterDeviceInterfaceNotice(registration);
        // Both drivers must unload without error, and this comes after the device has gone, as a
        // loaded stack still uses their routines.
        EXPECT_EQ(IoHostUnloadDriver(filter), STATUS_SUCCESS);
        EXPECT_EQ(IoHostUnloadDriver(fn), STATUS_SUCCESS);
        EXPECT_EQ(ExTestPoolStats(kTag).Outstanding, pool_before.Outstanding);
    }

    // Follows the attachment upwards from the bus device. This works only while the stack is
    // built: after a removal nothing is attached any more, so tests that need an extension fetch
    // it earlier.
    PDEVICE_OBJECT fdo() { return pdo->AttachedDevice; }
    PDEVICE_OBJECT top() { return fdo()->AttachedDevice; }

    // Looks up the filter's enabled interface in the way a program would. The result is an empty
    // string when there is none, which is what a removed device looks like from outside.
    std::string filter_path()
    {
        HDEVINFO set = SetupDiGetClassDevsA(&kFilterClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        EXPECT_NE(set, INVALID_HANDLE_VALUE);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        std::string path;
        if (SetupDiEnumDeviceInterfaces(set, nullptr, &kFilterClass, 0, &data)) {
            DWORD need = 0;
            // The first call has no room on purpose. It fails but reports the size needed, and the
            // second call gets a buffer of that size.
            EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &need, nullptr));
            EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
            std::vector<char> buf(need);
            auto *detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buf.data());
            // This is the size of the fixed structure, not of the buffer allocated for the path
            // behind it.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            SP_DEVINFO_DATA info{};
            info.cbSize = sizeof info;
            EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, need, nullptr, &info));
            path = detail->DevicePath;
            char driver_key[260];
            EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_DRIVER, nullptr,
                                                          reinterpret_cast<PBYTE>(driver_key), sizeof driver_key,
                                                          nullptr));
            EXPECT_STREQ(driver_key, "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000");
        }
        SetupDiDestroyDeviceInfoList(set);
        return path;
    }

    HANDLE open(bool overlapped = false)
    {
        // The part after the interface name reaches the drivers as the file name, and fn_file logs
        // it as "fn create \Global".
        std::string path = filter_path() + "\\Global";
        return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    }
    // A request the test driver holds until fn_release(), sent on an
    // overlapped handle: its event, its OVERLAPPED and its output.
    struct Pending {
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        OVERLAPPED o{};
        char out[8]{};
        Pending() { o.hEvent = event; }
        ~Pending() { CloseHandle(event); }
        // Not copyable: while the request is pending, the OVERLAPPED and the output are written
        // through their addresses, so they must stay in place until it is done.
        Pending(const Pending &) = delete;
        Pending &operator=(const Pending &) = delete;
    };
    static void pend(HANDLE h, Pending *p)
    {
        DWORD got = 0;
        EXPECT_FALSE(DeviceIoControl(h, IOCTL_FN_PEND, nullptr, 0, p->out, sizeof p->out, &got, &p->o));
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
};

TEST_F(DeviceStack, BuildAndStartInOrder)
{
    // A request needs one stack location per level, so the size grows by one with every device
    // attached: 1, 2, 3.
    EXPECT_EQ(pdo->StackSize, 1);
    EXPECT_EQ(fdo()->StackSize, 2);
    EXPECT_EQ(top()->StackSize, 3);
    EXPECT_EQ(top()->Flags & DO_DIRECT_IO, static_cast<ULONG>(DO_DIRECT_IO));  // taken over from below
    // the lower driver finished its start before the upper one went on
    EXPECT_EQ(driver_log.take(), (std::vector<std::string>{"fn caps", "fn start", "filter start"}));
    std::lock_guard<std::mutex> hold(notices.lock);
    // The function driver enables an interface as well, but the fixture registered only for the
    // filter's class, so a single arrival is expected.
    ASSERT_EQ(notices.seen.size(), 1u);
    EXPECT_EQ(notices.seen[0].first, DBT_DEVICEARRIVAL);
    // the notice carries the name as registered, the enumeration gives it in lower case
    EXPECT_EQ(upper(notices.seen[0].second), upper(filter_path()));
    // In the link name the separators of the instance identifier become '#', because a backslash
    // would start the file name part.
    EXPECT_EQ(notices.seen[0].second.rfind("\\\\?\\USB#VID_1B71&PID_3002#", 0), 0u) << notices.seen[0].second;
}

// Sends a query down from the top of the stack, whichever of its devices is given, and returns the
// final status. The I/O manager frees a request built this way when it completes, so there is no
// free here.
NTSTATUS query_interface(PDEVICE_OBJECT device, const GUID *type, TEST_INTERFACE *out, USHORT size)
{
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb;
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, nullptr, 0, nullptr, &event, &iosb);
    // Tells an unanswered query from an answered one: if no driver changes it, this is the status
    // that comes back.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MinorFunction = IRP_MN_QUERY_INTERFACE;
    sp->Parameters.QueryInterface.InterfaceType = type;
    sp->Parameters.QueryInterface.Size = size;
    sp->Parameters.QueryInterface.Version = 100;
    sp->Parameters.QueryInterface.Interface = &out->Header;
    if (IoCallDriver(top, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    // Balances the reference taken when the top device was looked up.
    ObDereferenceObject(top);
    return iosb.Status;
}

TEST_F(DeviceStack, QueryInterfaceFromInsideTheStack)
{
    driver_log.take();
    TEST_INTERFACE ti{};
    // answered by the filter on top; the request still travels down
    EXPECT_EQ(query_interface(fdo(), &kFilterInterface, &ti, sizeof ti), STATUS_SUCCESS);
    EXPECT_EQ(ti.Answer(ti.Header.Context), 77u);
    EXPECT_EQ(driver_log.take(), (std::vector<std::string>{"filter query-interface", "fn query-interface"}));
    // answered by the bus below everything
    TEST_INTERFACE b{};
    EXPECT_EQ(query_interface(fdo(), &kBusInterface, &b, sizeof b), STATUS_SUCCESS);
    EXPECT_EQ(b.Answer(b.Header.Context), 1234u);
    // The bus took one reference when it handed out the record. The next line returns it, which
    // keeps the shared count at zero for other tests.
    EXPECT_EQ(bus_references.load(), 1);
    b.Header.InterfaceDereference(b.Header.Context);
    // answered by nobody: the status stays as the sender set it
    TEST_INTERFACE none{};
    EXPECT_EQ(query_interface(fdo(), &kUnknown, &none, sizeof none), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(none.Answer, nullptr);
}

TEST_F(DeviceStack, ProgramRequestsThroughTheStack)
{
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(IoHostOpenHandleCount(pdo), 1u);
    auto log = driver_log.take();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "fn create \\Global");

    // handled by the filter
    char hello[8] = {};
    DWORD got = 0;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_FILTER_HELLO, nullptr, 0, hello, sizeof hello, &got, nullptr));
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(hello, 4), "HELO");
    // One byte less than the filter's answer. The driver's buffer-too-small status reaches the
    // program as ERROR_INSUFFICIENT_BUFFER.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_FILTER_HELLO, nullptr, 0, hello, 3, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    // passed down to the function driver: buffered, direct, neither
    char text[] = "abcdef";
    char answer[16] = {};
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_FN_REVERSE, text, 6, answer, sizeof answer, &got, nullptr));
    EXPECT_EQ(std::string(answer, got), "fedcba");
    unsigned char direct[300];
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_FN_FILL_DIRECT, nullptr, 0, direct, sizeof direct, &got, nullptr));
    EXPECT_EQ(got, 300u);
    // The pattern is the low byte of the index, so byte 299 holds 299 - 256 = 43. The length above
    // 256 shows that the pattern wraps and the whole buffer is reached.
    EXPECT_EQ(direct[299], static_cast<unsigned char>(299 & 0xFF));
    char neither[4] = {};
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_FN_NEITHER, text, 4, neither, sizeof neither, &got, nullptr));
    EXPECT_EQ(std::string(neither, 4), "abcd");
    EXPECT_FALSE(DeviceIoControl(h, CTL_CODE(0x8161, 0x8FF, METHOD_BUFFERED, 0), nullptr, 0, nullptr, 0, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);

    // a read with direct I/O, seen by the filter's completion routine on the way up
    char data[40] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(h, data, sizeof data, &read, nullptr));
    EXPECT_EQ(read, 40u);
    EXPECT_EQ(std::string(data, 4), "abcd");
    auto *fext = static_cast<FilterExtension *>(top()->DeviceExtension);
    // The control requests above went through other handlers, so the one read is all that was
    // counted.
    EXPECT_EQ(fext->ReadsSeen.load(), 1);

    // The device outlives this handle, since nothing has asked for its removal, so the counters
    // can still be read after the close.
    auto *fn_ext = static_cast<FnExtension *>(fdo()->DeviceExtension);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(fn_ext->Creates, 1u);
    EXPECT_EQ(fn_ext->Cleanups, 1u);
    EXPECT_EQ(fn_ext->Closes, 1u);
    EXPECT_EQ(IoHostOpenHandleCount(pdo), 0u);
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_FILTER_HELLO, nullptr, 0, hello, sizeof hello, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceStack, Address32FieldsAreResolvedAndChecked)
{
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    unsigned char target[16] = {};
    ULONG handle32 = MapAddress32(target, sizeof target, TRUE);
    ASSERT_NE(handle32, 0u);
    struct Block {
        ULONG Address;
        ULONG Length;
    };
    // Offset 4 and length 8 cover bytes 4 to 11. The checks below look at the bytes on both sides
    // of each edge.
    Block ok{handle32 + 4, 8};
    DWORD got;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_FN_ADDRESS32, &ok, sizeof ok, nullptr, 0, &got, nullptr));
    EXPECT_EQ(target[3], 0);
    EXPECT_EQ(target[4], 0xA5);
    EXPECT_EQ(target[11], 0xA5);
    EXPECT_EQ(target[12], 0);
    // Bytes 12 to 19 of a 16-byte mapping: the start is valid but the end is not. The request must
    // fail as a whole, with byte 12 left untouched.
    Block past_end{handle32 + 12, 8};
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_FN_ADDRESS32, &past_end, sizeof past_end, nullptr, 0, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
    EXPECT_EQ(target[12], 0);
    // The same memory mapped a second time without write access. The driver asks to write, so even
    // one byte is refused.
    ULONG read_only = MapAddress32(target, sizeof target, FALSE);
    Block ro{read_only, 1};
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_FN_ADDRESS32, &ro, sizeof ro, nullptr, 0, &got, nullptr));
    EXPECT_TRUE(UnmapAddress32(handle32));
    EXPECT_TRUE(UnmapAddress32(read_only));
    // The handle worked before it was unmapped, so this failure shows that it no longer resolves
    // to anything.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_FN_ADDRESS32, &ok, sizeof ok, nullptr, 0, &got, nullptr));
    Block zero{0, 1};
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_FN_ADDRESS32, &zero, sizeof zero, nullptr, 0, &got, nullptr));
    CloseHandle(h);
}

TEST_F(DeviceStack, EventHandlesInThirtyTwoBitFields)
{
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ULONG handles[2] = {static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(ev)), 0};
    // Confirms that the handle survives being cut to 32 bits and widened again. The driver
    // rebuilds it in the same way.
    ASSERT_EQ(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(handles[0])), ev);
    DWORD got;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_FN_EVENTS, handles, sizeof handles, nullptr, 0, &got, nullptr));
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    // a handle of another kind is refused
    HANDLE other = CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
    handles[0] = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(other));
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_FN_EVENTS, handles, sizeof handles, nullptr, 0, &got, nullptr));
    WaitForSingleObject(other, INFINITE);
    CloseHandle(other);
    // too short an input
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_FN_EVENTS, handles, 4, nullptr, 0, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    CloseHandle(ev);
    CloseHandle(h);
}

TEST_F(DeviceStack, PendingRequestsCompleteLaterOrAreCancelled)
{
    HANDLE h = open(true);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE ev1 = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE ev2 = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED o1{}, o2{};
    o1.hEvent = ev1;
    o2.hEvent = ev2;
    char out1[8], out2[8];
    // The driver completes requests oldest first, so the release below answers o1 and leaves o2 in
    // the queue.
    DWORD got = 99;
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_FN_PEND, nullptr, 0, out1, sizeof out1, &got, &o1));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_FN_PEND, nullptr, 0, out2, sizeof out2, &got, &o2));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(GetOverlappedResult(h, &o1, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    // the driver completes the first one
    ASSERT_TRUE(fn_release(fdo(), 5));
    EXPECT_TRUE(GetOverlappedResult(h, &o1, &got, TRUE));
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(out1[4], 0x5A);
    // the program cancels the second one
    EXPECT_TRUE(CancelIo(h));
    EXPECT_FALSE(GetOverlappedResult(h, &o2, &got, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    // The cancelled request has left the queue, so nothing remains to be released.
    EXPECT_FALSE(fn_release(fdo(), 1));

    // a request on a handle without FILE_FLAG_OVERLAPPED waits for its completion
    HANDLE sync = open(false);
    // The main thread blocks inside DeviceIoControl until the request is done, so another thread
    // has to complete it. It waits until the request is really queued, since an earlier release
    // would find nothing and the call would never return.
    std::thread releaser([&] {
        auto *ext = static_cast<FnExtension *>(fdo()->DeviceExtension);
        for (;;) {
            KIRQL old;
            KeAcquireSpinLock(&ext->QueueLock, &old);
            bool queued = !IsListEmpty(&ext->Queue);
            KeReleaseSpinLock(&ext->QueueLock, old);
            if (queued)
                break;
            std::this_thread::yield();
        }
        fn_release(fdo(), 3);
    });
    EXPECT_TRUE(DeviceIoControl(sync, IOCTL_FN_PEND, nullptr, 0, out1, sizeof out1, &got, nullptr));
    EXPECT_EQ(got, 3u);
    releaser.join();
    CloseHandle(sync);
    CloseHandle(h);
    CloseHandle(ev1);
    CloseHandle(ev2);
}

TEST_F(DeviceStack, PowerRequestsReachEveryLevel)
{
    driver_log.take();
    EXPECT_EQ(IoHostSetDevicePower(pdo, PowerDeviceD3), STATUS_SUCCESS);
    EXPECT_EQ(IoHostSetDevicePower(pdo, PowerDeviceD0), STATUS_SUCCESS);
    // The filter logs before it passes the request on, so its line comes ahead of the function
    // driver's for both changes.
    EXPECT_EQ(driver_log.take(), (std::vector<std::string>{"filter power", "fn power D3", "filter power", "fn power D0"}));
}

TEST_F(DeviceStack, SurpriseRemovalWaitsForTheLastHandle)
{
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    driver_log.take();
    EXPECT_EQ(IoHostSurpriseRemoveDevice(pdo), STATUS_SUCCESS);
    IoHostWaitForNotices();
    EXPECT_EQ(driver_log.take(), (std::vector<std::string>{"filter surprise", "fn surprise"}));
    {
        std::lock_guard<std::mutex> hold(notices.lock);
        // The first notice is the arrival from SetUp and the second is the removal, which must
        // carry the same name.
        ASSERT_EQ(notices.seen.size(), 2u);
        EXPECT_EQ(notices.seen[1].first, DBT_DEVICEREMOVECOMPLETE);
        EXPECT_EQ(notices.seen[1].second, notices.seen[0].second);
    }
    // gone for new opens and for enumeration, still there for the open handle
    EXPECT_EQ(filter_path(), "");
    EXPECT_EQ(IoHostDeleteDevice(pdo), STATUS_DEVICE_BUSY);
    char hello[4];
    DWORD got;
    // The remove request has not been sent yet, so the filter still answers on the old handle.
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_FILTER_HELLO, nullptr, 0, hello, sizeof hello, &got, nullptr));
    EXPECT_TRUE(CloseHandle(h));
    // Closing the last handle lets the removal finish, and the stack is taken apart from the top
    // down.
    EXPECT_EQ(driver_log.take(), (std::vector<std::string>{"filter remove", "fn remove"}));
    EXPECT_EQ(IoGetAttachedDevice(pdo), pdo);
    EXPECT_EQ(IoHostDeleteDevice(pdo), STATUS_SUCCESS);
    pdo = nullptr;
}

// A handle closed while a request on it is pending: the driver gets the
// cleanup at once and the close only once the request is done (the request
// held the file; its completion let go last, so the worker sends the close),
// and the surprise-removed device waits for that close to be removed.
TEST_F(DeviceStack, AFileIsClosedOnlyAfterItsLastRequest)
{
    auto *ext = static_cast<FnExtension *>(fdo()->DeviceExtension);
    HANDLE h = open(true);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Pending request;
    pend(h, &request);
    EXPECT_EQ(IoHostSurpriseRemoveDevice(pdo), STATUS_SUCCESS);
    driver_log.take();
    EXPECT_TRUE(CloseHandle(h));
    IoHostWaitPnpIdle();
    EXPECT_EQ(ext->Cleanups, 1u);
    EXPECT_EQ(ext->Closes, 0u);
    // The program's handle is closed, but the file still counts as open because the pending
    // request holds it.
    EXPECT_EQ(IoHostOpenHandleCount(pdo), 1u);
    // No remove request may reach the drivers before the file is closed.
    EXPECT_TRUE(driver_log.take().empty());

    ASSERT_TRUE(fn_release(fdo(), 2));
    DWORD got = 0;
    EXPECT_TRUE(GetOverlappedResult(h, &request.o, &got, TRUE));
    EXPECT_EQ(got, 2u);
    IoHostWaitPnpIdle();  // the close went (the device is gone with the driver's record of it)
    EXPECT_EQ(IoHostOpenHandleCount(pdo), 0u);
    EXPECT_EQ(driver_log.take(), (std::vector<std::string>{"filter remove", "fn remove"}));
}

// A handle closed while its request is pending, and the request completed
// later by a thread of the driver's (not the program's): the completion lets
// go of the file last, and the close goes from the worker, never from inside
// the completion (which must not wait for a close, nor see the driver's
// file context go under it).
TEST_F(DeviceStack, ARequestCompletedOnADriverThreadLetsTheCloseGoAfterTheCompletion)
{
    auto *ext = static_cast<FnExtension *>(fdo()->DeviceExtension);
    HANDLE h = open(true);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Pending request;
    pend(h, &request);
    // Drops the threads recorded by earlier tests, because the list is shared by the whole
    // process.
    fn_close_threads.take();
    EXPECT_TRUE(CloseHandle(h));
    IoHostWaitPnpIdle();
    EXPECT_EQ(ext->Cleanups, 1u);
    EXPECT_EQ(ext->Closes, 0u);  // the pending request holds the file

    std::thread::id completer;
    bool released = false;
    std::thread driver([&] {
        completer = std::this_thread::get_id();
        released = fn_release(fdo(), 2);
    });
    // Joining first makes it sound to read completer and released without a lock.
    driver.join();
    ASSERT_TRUE(released);
    // The wait has a limit, so a completion that gets lost fails the test instead of hanging it.
    ASSERT_EQ(WaitForSingleObject(request.event, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(static_cast<NTSTATUS>(request.o.Internal), STATUS_SUCCESS);
    EXPECT_EQ(request.o.InternalHigh, 2u);
    IoHostWaitPnpIdle();
    EXPECT_EQ(ext->Closes, 1u);
    const std::vector<std::thread::id> closes = fn_close_threads.take();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_NE(closes[0], completer) << "the close ran inside the request's completion";
    EXPECT_EQ(IoHostOpenHandleCount(pdo), 0u);
}

// A routine that holds the notice thread on its first notice until let go.
struct HeldNotices {
    std::mutex lock;
    std::condition_variable changed;
    // The callback sets holding and the test sets released. The wait tests released itself, so
    // once it is set, later notices pass straight through.
    bool holding = false, released = false;
};

void hold_notice(PVOID context, DWORD, const DEV_BROADCAST_DEVICEINTERFACE_A *)
{
    auto *h = static_cast<HeldNotices *>(context);
    std::unique_lock<std::mutex> hold(h->lock);
    h->holding = true;
    h->changed.notify_all();
    h->changed.wait(hold, [h] { return h->released; });
}

TEST_F(DeviceStack, ARegistrationHearsOnlyOfChangesMadeAfterIt)
{
    // the notice thread is held by the first of the removal's two notices;
    // the second still waits for it when the late registration is made
    HeldNotices held;
    // One holder for each interface class of the stack, so the notice thread is caught whichever
    // of the two removals is announced first.
    HDEVNOTIFY holders[2] = {RegisterDeviceInterfaceNotice(&kFilterClass, hold_notice, &held),
                             RegisterDeviceInterfaceNotice(&kFunctionClass, hold_notice, &held)};
    EXPECT_EQ(IoHostSurpriseRemoveDevice(pdo), STATUS_SUCCESS);
    {
        std::unique_lock<std::mutex> hold(held.lock);
        // Goes on only when the thread is known to be stuck inside a notice. Registering earlier
        // could miss the case under test.
        held.changed.wait(hold, [&] { return held.holding; });
    }
    Notices late;
    HDEVNOTIFY late_registrations[2] = {RegisterDeviceInterfaceNotice(&kFilterClass, on_notice, &late),
                                        RegisterDeviceInterfaceNotice(&kFunctionClass, on_notice, &late)};
    {
        std::lock_guard<std::mutex> hold(held.lock);
        held.released = true;
    }
    held.changed.notify_all();
    IoHostWaitForNotices();
    // All four are unregistered before the test ends, because they point to held and late, which
    // live on its stack.
    for (HDEVNOTIFY r : {holders[0], holders[1], late_registrations[0], late_registrations[1]})
        EXPECT_TRUE(UnregisterDeviceInterfaceNotice(r));
    std::lock_guard<std::mutex> hold(late.lock);
    EXPECT_TRUE(late.seen.empty()) << late.seen.size() << " notices of a removal before the registration";
}

TEST_F(DeviceStack, TheLastHandleClosingDuringASurpriseRemovalRemovesOnceAfterIt)
{
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    driver_log.take();
    // the program lets go while the stack is still busy with the surprise removal
    on_fn_surprise = [&] { EXPECT_TRUE(CloseHandle(h)); };
    EXPECT_EQ(IoHostSurpriseRemoveDevice(pdo), STATUS_SUCCESS);
    // The function refers to a local variable of this test, so it must not stay behind for the
    // next removal.
    on_fn_surprise = nullptr;
    // The handle closes between "fn surprise" and "fn surprise done", yet the remove lines come
    // after both: the removal waits until the surprise request has finished, and it happens once.
    EXPECT_EQ(driver_log.take(),
              (std::vector<std::string>{"filter surprise", "fn surprise", "fn surprise done", "filter remove",
                                        "fn remove"}));
    EXPECT_EQ(IoGetAttachedDevice(pdo), pdo);
    // The device has already been removed, so asking for it again is an error and not a second
    // pass through the drivers.
    EXPECT_EQ(IoHostRemoveDevice(pdo), STATUS_INVALID_DEVICE_STATE);
}

TEST_F(DeviceStack, QueuedSurpriseRemovalRunsOnTheWorker)
{
    driver_log.take();
    IoHostQueueSurpriseRemoval(pdo);
    // The removal was only queued, so the log is complete only after the worker has become idle.
    // No handle is open, and so the remove request follows directly.
    IoHostWaitPnpIdle();
    EXPECT_EQ(driver_log.take(),
              (std::vector<std::string>{"filter surprise", "fn surprise", "filter remove", "fn remove"}));
}

TEST_F(DeviceStack, RemovalIsRefusedWhileHandlesAreOpen)
{
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // An orderly removal does not wait for open handles as the surprise one does. It is refused,
    // and works after the handle is closed.
    EXPECT_EQ(IoHostRemoveDevice(pdo), STATUS_DEVICE_BUSY);
    CloseHandle(h);
    EXPECT_EQ(IoHostRemoveDevice(pdo), STATUS_SUCCESS);
    EXPECT_EQ(IoHostDeleteDevice(pdo), STATUS_SUCCESS);
    pdo = nullptr;
}

TEST_F(DeviceStack, InterfacesListAndDriverKey)
{
    PZZWSTR list = nullptr;
    ASSERT_EQ(IoGetDeviceInterfaces(&kFunctionClass, nullptr, 0, &list), STATUS_SUCCESS);
    std::u16string first(list);
    EXPECT_EQ(first.rfind(u"\\??\\USB#VID_1B71&PID_3002#5&1A2B&0&1#{65e8773d-", 0), 0u);
    // The list is a run of terminated strings closed by an empty one, so the character after the
    // first terminator must be zero too.
    EXPECT_EQ(list[first.size() + 1], 0);  // one name, then the closing terminator
    ExFreePool(list);
    ASSERT_EQ(IoGetDeviceInterfaces(&kUnknown, nullptr, DEVICE_INTERFACE_INCLUDE_NONACTIVE, &list), STATUS_SUCCESS);
    // An empty list is a lone terminator and not a null pointer, so it still has to be freed.
    EXPECT_EQ(list[0], 0);
    ExFreePool(list);

    HANDLE key;
    ASSERT_EQ(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"CreatefileName");
    std::u16string value = u"\\\\.\\x";
    EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_SZ, value.data(), static_cast<ULONG>(value.size() * 2)),
              STATUS_SUCCESS);
    ZwClose(key);
    // The key belongs to the bus device. Asking through the function driver's device, higher in
    // the stack, is refused.
    EXPECT_EQ(IoOpenDeviceRegistryKey(fdo(), PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key), STATUS_INVALID_DEVICE_REQUEST);
    char *text = CmSaveRegistryText(nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-"
                                     "11D0-BEC7-08002BE2092F}\\0000]\n\"CreatefileName\"="),
              std::string::npos);
    std::free(text);

    WCHAR prop[128];
    ULONG length = 0;
    EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyDriverKeyName, sizeof prop, prop, &length), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(prop), u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000");
    EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyDriverKeyName, 4, prop, &length), STATUS_BUFFER_TOO_SMALL);
    // A buffer that is too small still yields the size needed, in bytes and with the terminator:
    // 43 characters plus one, times two, is 88.
    EXPECT_EQ(length, (std::u16string(u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000").size() + 1) * 2);
}

TEST_F(DeviceStack, OpeningAnInterfaceThatIsNotEnabledFails)
{
    std::string path = filter_path();
    ASSERT_FALSE(path.empty());
    // a name that does not exist
    HANDLE h = CreateFileA((path + "x").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateFileA("C:\\file.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

TEST_F(DeviceStack, AddDeviceFailureLeavesNoDevice)
{
    IO_HOST_DEVICE_DESCRIPTION d{};
    d.InstanceId = "USB\\VID_1B71&PID_3002\\second";
    PDEVICE_OBJECT second;
    ASSERT_EQ(IoHostCreateDevice(&d, &second), STATUS_SUCCESS);
    // The filter's allocation fails after the function driver has already attached. The host has
    // to undo that level as well, which the check for an empty stack confirms.
    ExTestFailAllocationsWithTag(kTag);  // the filter's buffer
    PDRIVER_OBJECT stack[2] = {fn, filter};
    EXPECT_EQ(IoHostAddDevice(second, stack, 2), STATUS_INSUFFICIENT_RESOURCES);
    // Cleared at once, so that the attach failure tried next is the only fault in force.
    ExTestClearPoolFaults();
    EXPECT_EQ(IoGetAttachedDevice(second), second);
    IoTestFailAttach(1);
    EXPECT_EQ(IoHostAddDevice(second, stack, 2), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(IoGetAttachedDevice(second), second);
    // The fixture knows only its own device, so the test deletes this one itself.
    EXPECT_EQ(IoHostDeleteDevice(second), STATUS_SUCCESS);
}

// ---- requests the device host sends for its programs ----

struct HostDone {
    std::mutex lock;
    // One entry per callback. The count shows that a pending request is reported once, and that
    // one finished at once is not reported at all.
    std::vector<std::pair<NTSTATUS, ULONG_PTR>> calls;
    static VOID done(PVOID context, NTSTATUS status, ULONG_PTR information)
    {
        auto *d = static_cast<HostDone *>(context);
        std::lock_guard<std::mutex> hold(d->lock);
        d->calls.emplace_back(status, information);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return calls.size();
    }
};

IO_HOST_REQUEST host_ioctl(ULONG code, void *in, ULONG in_size, void *out, ULONG out_size, HostDone *done)
{
    IO_HOST_REQUEST r{};
    r.MajorFunction = IRP_MJ_DEVICE_CONTROL;
    r.IoControlCode = code;
    r.InputBuffer = in;
    r.InputBufferLength = in_size;
    r.OutputBuffer = out;
    r.OutputBufferLength = out_size;
    r.Done = HostDone::done;
    // The same pointer serves twice: it tells the callback where to record the result, and it
    // names the request to IoHostCancelRequest.
    r.Context = done;
    return r;
}

TEST_F(DeviceStack, HostRequestsReportPendingOnesOnceAndSynchronousOnesAtOnce)
{
    HANDLE h = open(true);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HostDone first, second, sync;
    char out1[8] = {}, out2[8] = {};
    ULONG_PTR info = 99;
    IO_HOST_REQUEST r1 = host_ioctl(IOCTL_FN_PEND, nullptr, 0, out1, sizeof out1, &first);
    IO_HOST_REQUEST r2 = host_ioctl(IOCTL_FN_PEND, nullptr, 0, out2, sizeof out2, &second);
    EXPECT_EQ(IoHostSendRequest(h, &r1, &info), STATUS_PENDING);
    EXPECT_EQ(IoHostSendRequest(h, &r2, &info), STATUS_PENDING);
    EXPECT_EQ(first.count() + second.count(), 0u);
    ASSERT_TRUE(fn_release(fdo(), 6));
    ASSERT_EQ(first.count(), 1u);
    // The callback has run by the time fn_release returns, so no wait is needed here.
    EXPECT_EQ(first.calls[0], (std::pair<NTSTATUS, ULONG_PTR>{STATUS_SUCCESS, 6}));
    EXPECT_EQ(out1[5], 0x5A);
    // cancelled by the context it was sent with; a finished one is not found
    EXPECT_FALSE(IoHostCancelRequest(h, &first));
    EXPECT_TRUE(IoHostCancelRequest(h, &second));
    ASSERT_EQ(second.count(), 1u);
    // The second request had been in the queue behind the first and is completed by fn_cancel
    // before the cancel call returns.
    EXPECT_EQ(second.calls[0].first, STATUS_CANCELLED);

    // completed while the driver had it: the status comes back at once
    char text[] = "abc";
    char answer[4] = {};
    IO_HOST_REQUEST r3 = host_ioctl(IOCTL_FN_REVERSE, text, 3, answer, sizeof answer, &sync);
    EXPECT_EQ(IoHostSendRequest(h, &r3, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, 3u);
    EXPECT_EQ(std::string(answer, 3), "cba");
    IO_HOST_REQUEST r4 = host_ioctl(IOCTL_FN_REVERSE, text, 3, answer, 1, &sync);
    EXPECT_EQ(IoHostSendRequest(h, &r4, &info), STATUS_BUFFER_TOO_SMALL);
    IO_HOST_REQUEST read{};
    read.MajorFunction = IRP_MJ_READ;
    read.OutputBuffer = answer;
    read.OutputBufferLength = sizeof answer;
    read.Done = HostDone::done;
    read.Context = &sync;
    EXPECT_EQ(IoHostSendRequest(h, &read, &info), STATUS_SUCCESS);
    EXPECT_EQ(std::string(answer, 4), "abcd");
    // The reversals and the read finished while they were being sent, so their results came
    // through the return value and the callback stayed silent.
    EXPECT_EQ(sync.count(), 0u);

    // only files opened for overlapped requests
    HANDLE plain = open(false);
    // The same request was accepted on the overlapped handle, so the refusal comes from the way
    // this file was opened.
    EXPECT_EQ(IoHostSendRequest(plain, &r3, &info), STATUS_INVALID_PARAMETER);
    CloseHandle(plain);
    CloseHandle(h);
    EXPECT_EQ(IoHostSendRequest(h, &r3, &info), STATUS_INVALID_HANDLE);
}

TEST_F(DeviceStack, HostAddressSpacesKeepEachRequestsRanges)
{
    HANDLE h = open(true);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    struct Block {
        ULONG Address;
        ULONG Length;
    };
    unsigned char shipped[16] = {};
    const ULONG handle32 = 0x12340000;  // the program's handle for its buffer
    const ULONG_PTR space = IoHostCreateAddressSpace();
    const ULONG_PTR other = IoHostCreateAddressSpace();
    ASSERT_NE(space, 0u);
    ASSERT_EQ(IoHostMapAddress32At(space, handle32, shipped, sizeof shipped, TRUE), STATUS_SUCCESS);
    HostDone done;
    ULONG_PTR info;
    // Covers bytes 2 to 5 of the mapped buffer, so bytes 1 and 6 must stay zero.
    Block block{handle32 + 2, 4};
    IO_HOST_REQUEST r = host_ioctl(IOCTL_FN_ADDRESS32, &block, sizeof block, nullptr, 0, &done);

    // Returns the space that was in force before, here 0 for the process's own.
    EXPECT_EQ(IoHostSetAddressSpace(space), 0u);
    EXPECT_EQ(IoHostSendRequest(h, &r, &info), STATUS_SUCCESS);
    EXPECT_EQ(shipped[1], 0);
    EXPECT_EQ(shipped[2], 0xA5);
    EXPECT_EQ(shipped[6], 0);
    // the same handle in another request's space, and in the process's own
    IoHostSetAddressSpace(other);
    EXPECT_EQ(IoHostSendRequest(h, &r, &info), STATUS_ACCESS_VIOLATION);
    IoHostSetAddressSpace(0);
    EXPECT_EQ(IoHostSendRequest(h, &r, &info), STATUS_ACCESS_VIOLATION);
    // a handle the process mapped for itself is not seen in a hosted space
    unsigned char own[8] = {};
    const ULONG own32 = MapAddress32(own, sizeof own, TRUE);
    Block mine{own32, 4};
    IO_HOST_REQUEST r2 = host_ioctl(IOCTL_FN_ADDRESS32, &mine, sizeof mine, nullptr, 0, &done);
    IoHostSetAddressSpace(space);
    EXPECT_EQ(IoHostSendRequest(h, &r2, &info), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(own[0], 0);
    IoHostSetAddressSpace(0);
    EXPECT_TRUE(UnmapAddress32(own32));

    // ranges that overlap, leave the handle area or name no space are refused
    unsigned char more[8];
    // The first mapping ends at offset 15. A range starting there shares one byte and is refused,
    // while one starting at offset 16 only touches it and is accepted.
    EXPECT_EQ(IoHostMapAddress32At(space, handle32 + 15, more, sizeof more, TRUE), STATUS_CONFLICTING_ADDRESSES);
    EXPECT_EQ(IoHostMapAddress32At(space, handle32 + 16, more, sizeof more, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(IoHostMapAddress32At(space, 0x100, more, sizeof more, TRUE), STATUS_CONFLICTING_ADDRESSES);
    EXPECT_EQ(IoHostMapAddress32At(space, 0xEFFFFFFC, more, sizeof more, TRUE), STATUS_CONFLICTING_ADDRESSES);
    EXPECT_EQ(IoHostMapAddress32At(0, handle32, more, sizeof more, TRUE), STATUS_INVALID_PARAMETER);
    // a deleted space resolves nothing
    IoHostDeleteAddressSpace(space);
    IoHostDeleteAddressSpace(other);
    EXPECT_EQ(IoHostMapAddress32At(space, handle32, more, sizeof more, TRUE), STATUS_INVALID_PARAMETER);
    IoHostSetAddressSpace(space);
    // The thread still names the deleted space. Nothing resolves in it, and it does not fall back
    // to the process's own mappings.
    EXPECT_EQ(IoHostSendRequest(h, &r, &info), STATUS_ACCESS_VIOLATION);
    IoHostSetAddressSpace(0);
    EXPECT_EQ(done.count(), 0u);
    CloseHandle(h);
}

struct Forwarded {
    // Keeps the operations in the order in which drivers performed them, so the test can compare
    // the whole sequence.
    std::vector<ULONG> operations;
    int released = 0;
    static VOID routine(PVOID context, ULONG operation) { static_cast<Forwarded *>(context)->operations.push_back(operation); }
    static VOID release(PVOID context) { static_cast<Forwarded *>(context)->released++; }
};

TEST_F(DeviceStack, ForwardedEventsReportWhatDriversDoToThem)
{
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Forwarded f;
    HANDLE proxy = IoHostCreateForwardedEvent(EVENT_MODIFY_STATE | SYNCHRONIZE, Forwarded::routine,
                                              Forwarded::release, &f);
    ASSERT_NE(proxy, nullptr);
    // a driver takes it as the program's event and sets it
    ULONG handles[2] = {static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(proxy)), 0};
    DWORD got;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_FN_EVENTS, handles, sizeof handles, nullptr, 0, &got, nullptr));
    EXPECT_EQ(f.operations, std::vector<ULONG>{IO_HOST_EVENT_SET});
    // held by a driver: pulses and resets are reported too, and the object
    // stays after the host's handle is closed
    PVOID held = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(proxy, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &held, nullptr),
              STATUS_SUCCESS);
    // The driver's reference keeps the object alive, so the operations after this still reach the
    // callback. Release is reported only when that last reference goes.
    EXPECT_TRUE(CloseHandle(proxy));
    KePulseEvent(static_cast<PKEVENT>(held), IO_NO_INCREMENT, FALSE);
    KeClearEvent(static_cast<PKEVENT>(held));
    EXPECT_EQ(f.operations, (std::vector<ULONG>{IO_HOST_EVENT_SET, IO_HOST_EVENT_PULSE, IO_HOST_EVENT_RESET}));
    EXPECT_EQ(f.released, 0);
    ObDereferenceObject(held);
    EXPECT_EQ(f.released, 1);

    // the access the host gave it is what a driver's check sees
    Forwarded g;
    // Has no modify access, so the driver's lookup fails before the event is touched and no
    // operation is reported.
    HANDLE query_only = IoHostCreateForwardedEvent(EVENT_QUERY_STATE, Forwarded::routine, Forwarded::release, &g);
    handles[0] = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(query_only));
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_FN_EVENTS, handles, sizeof handles, nullptr, 0, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(g.operations.empty());
    CloseHandle(query_only);
    EXPECT_EQ(g.released, 1);
    CloseHandle(h);
}

// ---- misuse the I/O manager catches ----

NTSTATUS complete_twice(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // The second call is the fault under test. How it is caught depends on the sender: with a
    // routine that keeps the request, the first completion stops there and this one finds it
    // already completed.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

void noop_cancel(PDEVICE_OBJECT, PIRP) {}

NTSTATUS complete_with_cancel_routine(PDEVICE_OBJECT, PIRP irp)
{
    // A request must have no cancel routine left when it is completed, and this one is set on
    // purpose just before.
    IoSetCancelRoutine(irp, noop_cancel);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS pend_forever(PDEVICE_OBJECT, PIRP) { return STATUS_PENDING; }

// Keeps the request from being finished by the I/O manager, so it still exists when the faulty
// step comes.
NTSTATUS keep(PDEVICE_OBJECT, PIRP, PVOID) { return STATUS_MORE_PROCESSING_REQUIRED; }

// Sends one request twice to a bare device whose whole dispatch table is the given routine. The
// process is expected to stop on the way, so nothing is cleaned up.
void send_to(PDRIVER_DISPATCH dispatch, bool with_routine)
{
    // One location is enough for the first send. If the routine neither completes the request nor
    // faults, the second send has none left.
    CCHAR stack = 1;
    DRIVER_OBJECT driver{};
    for (auto &f : driver.MajorFunction)
        f = dispatch;
    PDEVICE_OBJECT dev;
    IoCreateDevice(&driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &dev);
    PIRP irp = IoAllocateIrp(stack, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    if (with_routine)
        IoSetCompletionRoutine(irp, keep, nullptr, TRUE, TRUE, TRUE);
    IoCallDriver(dev, irp);
    IoCallDriver(dev, irp);
}

TEST(IoManagerDeathTest, CatchesDriverFaults)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each statement runs in a child process, so the stop ends the child and the text is matched
    // against what it printed.
    EXPECT_DEATH(send_to(complete_twice, true), "STOP: 0x00000044");
    EXPECT_DEATH(send_to(complete_with_cancel_routine, true), "STOP: 0x00000048");
    // a driver's own request completed to the top without a routine taking it back
    EXPECT_DEATH(send_to(complete_twice, false), "STOP: 0x000000C9");
    // sent on once more than it has stack locations
    EXPECT_DEATH(send_to(pend_forever, true),
                 "STOP: 0x00000035");
}

}  // namespace
