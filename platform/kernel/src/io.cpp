// Device objects and stacks, IRPs with their stack locations, completion,
// pending and cancel, memory descriptors.
#include <cstdlib>
#include <new>
#include <unordered_map>
#include <vector>

#include "kinternal.h"

namespace orvk {

namespace {

constexpr ULONG kDeviceTag = POOL_TAG('D', 'e', 'v', 'o');
constexpr ULONG kIrpTag = POOL_TAG('I', 'r', 'p', ' ');
constexpr ULONG kMdlTag = POOL_TAG('M', 'd', 'l', ' ');
constexpr ULONG kBufferTag = POOL_TAG('I', 'o', 'B', 'f');
// Written by IoAllocateIrp and cleared by irp_release, which lets irp_private stop on a pointer
// that is not a live IRP from this allocator.
constexpr uint32_t kIrpMagic = 0x49727021;

// Guards the drivers' device lists, the attachment links in both directions, the stored power
// state and the attach failure countdown. It is a plain mutex, so code holding it must not call
// another function here that takes it.
std::mutex &stack_lock() { return *leaky_singleton<std::mutex>(); }

// Maps each driver to pairs of client id and memory block. The blocks belong to this table until
// free_driver_extensions releases them.
struct DriverExtensions {
    std::mutex lock;
    std::unordered_map<PDRIVER_OBJECT, std::vector<std::pair<PVOID, PVOID>>> map;
};
DriverExtensions &driver_extensions() { return *leaky_singleton<DriverExtensions>(); }

// An IRP is one block: the IRP header, then stack_size stack locations, then IrpPrivate.
// irp_private and IoAllocateIrp compute the same offsets, so a change of layout must be made in
// all three.
size_t irp_bytes(CCHAR stack_size)
{
    return sizeof(IRP) + static_cast<size_t>(stack_size) * sizeof(IO_STACK_LOCATION) + sizeof(IrpPrivate);
}

// Location number n lives at index n - 1 from here. Requests start at the highest number and move
// down as they are passed to lower devices.
PIO_STACK_LOCATION stack_base(PIRP irp) { return reinterpret_cast<PIO_STACK_LOCATION>(irp + 1); }

// The device object, its _DEVOBJ_EXTENSION and the driver's own extension share the single body
// made by IoCreateDevice, so there is no separate memory to release.
void destroy_device(void *) {}

// One lock serves the cancel handling of all IRPs, not one per request.
KSPIN_LOCK cancel_lock = 0;

void free_mdl_chain(PIRP irp)
{
    PMDL m = irp->MdlAddress;
    irp->MdlAddress = nullptr;
    while (m != nullptr) {
        // Next must be read before IoFreeMdl gives the descriptor's memory back.
        PMDL next = m->Next;
        IoFreeMdl(m);
        m = next;
    }
}

}  // namespace

ObjectType device_type{"Device", destroy_device};

// Finds the private tail from StackCount, so that field must keep its allocated value for the life
// of the IRP. A wrong magic stops the system instead of returning a stray pointer.
IrpPrivate *irp_private(PIRP irp)
{
    auto *p = reinterpret_cast<IrpPrivate *>(reinterpret_cast<char *>(stack_base(irp)) +
                                             static_cast<size_t>(irp->StackCount) * sizeof(IO_STACK_LOCATION));
    if (p->magic != kIrpMagic)
        KeBugCheckEx(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x10, reinterpret_cast<ULONG_PTR>(irp), 0, 0);
    return p;
}

void irp_release(PIRP irp)
{
    IrpPrivate *p = irp_private(irp);
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The explicit destructor call matches the placement new in IoAllocateIrp. A caller must not
    // touch the IRP after giving up its reference.
    if (p->references.fetch_sub(1) == 1) {
        p->magic = 0;
        p->~IrpPrivate();
        ExFreePoolWithTag(irp, kIrpTag);
    }
}

// Allocates one stack location for each device from this one downwards, as counted by StackSize.
// Setting io_manager makes IoCompleteRequest finish and free the IRP, and makes IoFreeIrp reject
// it.
PIRP io_manager_irp(PDEVICE_OBJECT device, bool charge)
{
    PIRP irp = IoAllocateIrp(device->StackSize, charge ? TRUE : FALSE);
    if (irp == nullptr)
        return nullptr;
    IrpPrivate *p = irp_private(irp);
    p->allocated_by_driver = false;
    p->io_manager = true;
    irp->Tail.Overlay.Thread = current_thread();
    return irp;
}

// The I/O manager's part of completion: copy buffered answers back, free the
// buffers, set the status block and the event, tell the owner, free the IRP.
void finish_request(PIRP irp)
{
    IrpPrivate *p = irp_private(irp);
    // The flag marks a system buffer allocated by the request builders; without it the buffer is
    // left alone.
    if (irp->AssociatedIrp.SystemBuffer != nullptr && (irp->Flags & IRP_DEALLOCATE_BUFFER)) {
        // NT_ERROR is true only for error severity, so a warning status still copies its partial
        // answer back.
        if ((irp->Flags & IRP_INPUT_OPERATION) && !NT_ERROR(irp->IoStatus.Status) && p->user_output != nullptr) {
            ULONG_PTR n = irp->IoStatus.Information;
            // The copy is limited to the caller's buffer: a driver reporting 100 bytes for a
            // 64-byte buffer gets 64 copied.
            if (n > p->user_output_length) {
                DbgPrint("io: a driver reported %llu bytes for a %lu-byte buffer\n",
                         static_cast<unsigned long long>(n), static_cast<unsigned long>(p->user_output_length));
                n = p->user_output_length;
            }
            std::memcpy(p->user_output, irp->AssociatedIrp.SystemBuffer, n);
        }
        ExFreePoolWithTag(irp->AssociatedIrp.SystemBuffer, kBufferTag);
        irp->AssociatedIrp.SystemBuffer = nullptr;
    }
    // The descriptors go before the owner is told, so a notify callback finds MdlAddress null.
    free_mdl_chain(irp);
    if (irp->UserIosb != nullptr)
        *irp->UserIosb = irp->IoStatus;
    if (p->notify != nullptr)
        p->notify(irp, p->notify_context);
    // The event comes after the status block is written, because the woken waiter reads that block
    // and may then let both go out of scope. Nothing after this line may use UserIosb or
    // UserEvent.
    if (irp->UserEvent != nullptr)
        KeSetEvent(irp->UserEvent, IO_NO_INCREMENT, FALSE);
    // Drops the reference from IoAllocateIrp. The memory goes now unless someone else still holds
    // a reference.
    irp_release(irp);
}

// A size of zero becomes one byte. The tag must match the one used when the buffer is freed in
// finish_request and in the builders' error paths.
PVOID io_buffer(SIZE_T size) { return ExAllocatePoolWithTag(NonPagedPool, size ? size : 1, kBufferTag); }

}  // namespace orvk

using namespace orvk;

// ---- devices ----

extern "C" NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING,
                                   DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN,
                                   PDEVICE_OBJECT *DeviceObject)
{
    if (DriverObject == nullptr || DeviceObject == nullptr)
        return STATUS_INVALID_PARAMETER;
    *DeviceObject = nullptr;
    // Rounds up to a multiple of 16 so the driver's extension starts at an aligned offset: a sum
    // of 345 becomes 352.
    size_t head = (sizeof(DEVICE_OBJECT) + sizeof(_DEVOBJ_EXTENSION) + 15) & ~size_t(15);
    void *body = ob_create(&device_type, head + DeviceExtensionSize, kDeviceTag);
    if (body == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto dev = static_cast<PDEVICE_OBJECT>(body);
    auto ext = reinterpret_cast<_DEVOBJ_EXTENSION *>(dev + 1);
    dev->Type = 3;
    dev->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + DeviceExtensionSize);
    dev->ReferenceCount = 0;
    dev->DriverObject = DriverObject;
    dev->Flags = DO_DEVICE_INITIALIZING;
    dev->Characteristics = DeviceCharacteristics;
    // A driver that asked for no extension sees null, not a pointer just past the header.
    dev->DeviceExtension = DeviceExtensionSize ? static_cast<char *>(body) + head : nullptr;
    dev->DeviceType = DeviceType;
    // A device on its own needs one stack location; IoAttachDeviceToDeviceStack raises this when
    // it is placed on others.
    dev->StackSize = 1;
    dev->DeviceObjectExtension = ext;
    ext->DeviceObject = dev;
    ext->PowerState = PowerDeviceD0;
    {
        // The device joins the driver's list only after its fields are set, so a reader of the
        // list under the lock never meets a half-built one. The newest device is at the head.
        std::lock_guard<std::mutex> hold(stack_lock());
        dev->NextDevice = DriverObject->DeviceObject;
        DriverObject->DeviceObject = dev;
    }
    *DeviceObject = dev;
    return STATUS_SUCCESS;
}

// Deletion marks the device, unlinks it from its driver and drops the creation reference. The
// memory can outlive this call, since an attached device above holds its own reference until
// IoDetachDevice.
extern "C" VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject)
{
    {
        std::lock_guard<std::mutex> hold(stack_lock());
        _DEVOBJ_EXTENSION *ext = DeviceObject->DeviceObjectExtension;
        // The mark turns a second delete into a bug check instead of a second dereference.
        if (ext->Deleted)
            KeBugCheckEx(INVALID_OBJECT_REFERENCE, reinterpret_cast<ULONG_PTR>(DeviceObject), 3, 0, 0);
        ext->Deleted = true;
        if (DeviceObject->AttachedDevice != nullptr)
            DbgPrint("io: device %p deleted while a device is still attached above it\n",
                     static_cast<void *>(DeviceObject));
        PDRIVER_OBJECT drv = DeviceObject->DriverObject;
        // Walking the address of each link lets the head and later entries be removed by the same
        // assignment. If the device is not found, the list stays as it is.
        PDEVICE_OBJECT *link = &drv->DeviceObject;
        while (*link != nullptr && *link != DeviceObject)
            link = &(*link)->NextDevice;
        if (*link == DeviceObject)
            *link = DeviceObject->NextDevice;
        DeviceObject->NextDevice = nullptr;
    }
    // Done after the lock is released, so whatever the last reference sets off does not run under
    // stack_lock.
    ObDereferenceObject(DeviceObject);
}

namespace {
// Counts attach calls down to a forced failure; zero means off.
ULONG fail_attach_nth = 0;
}

// With n = 2 the next attach proceeds, the one after it returns null, and the countdown is then
// off again. Zero cancels a pending failure.
extern "C" VOID IoTestFailAttach(ULONG n)
{
    std::lock_guard<std::mutex> hold(stack_lock());
    fail_attach_nth = n;
}

// Attaches to the top of the target's stack and returns that device, which may not be
// TargetDevice. A null result means nothing was linked and no reference was taken.
extern "C" PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice)
{
    std::lock_guard<std::mutex> hold(stack_lock());
    // The test for zero must come first, because decrementing an unsigned zero would wrap and arm
    // a huge countdown.
    if (fail_attach_nth != 0 && --fail_attach_nth == 0)
        return nullptr;
    PDEVICE_OBJECT top = TargetDevice;
    while (top->AttachedDevice != nullptr)
        top = top->AttachedDevice;
    // Refuses a top device that is already deleted, and a source that is itself the top, which
    // would link it to itself.
    if (top->DeviceObjectExtension->Deleted || top == SourceDevice)
        return nullptr;
    top->AttachedDevice = SourceDevice;
    ObReferenceObject(top);  // held for the attached device until it detaches
    // One location more than the device below: on a top with StackSize 2 the source gets 3, so an
    // IRP sized for the source has room for the whole path down.
    SourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    // Keeps the stricter requirement, as buffers accepted by the upper device are passed on to the
    // lower one.
    if (top->AlignmentRequirement > SourceDevice->AlignmentRequirement)
        SourceDevice->AlignmentRequirement = top->AlignmentRequirement;
    SourceDevice->DeviceObjectExtension->AttachedTo = top;
    SourceDevice->DeviceObjectExtension->Node = top->DeviceObjectExtension->Node;
    return top;
}

extern "C" NTSTATUS IoAttachDeviceToDeviceStackSafe(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice,
                                                    PDEVICE_OBJECT *AttachedToDeviceObject)
{
    PDEVICE_OBJECT top = IoAttachDeviceToDeviceStack(SourceDevice, TargetDevice);
    if (AttachedToDeviceObject != nullptr)
        *AttachedToDeviceObject = top;
    return top != nullptr ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE;
}

// Takes the lower device, the one the attach call returned, and not the device being removed from
// above it.
extern "C" VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice)
{
    bool attached;
    {
        std::lock_guard<std::mutex> hold(stack_lock());
        PDEVICE_OBJECT above = TargetDevice->AttachedDevice;
        // Remembered so that the reference is dropped only if a link really existed; detaching
        // twice then has no further effect.
        attached = above != nullptr;
        if (attached)
            above->DeviceObjectExtension->AttachedTo = nullptr;
        TargetDevice->AttachedDevice = nullptr;
    }
    // a device deleted while another was attached to it goes now
    if (attached)
        ObDereferenceObject(TargetDevice);
}

// Takes no reference, so the result is usable only while the caller knows by other means that the
// stack stays in place.
extern "C" PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT DeviceObject)
{
    std::lock_guard<std::mutex> hold(stack_lock());
    PDEVICE_OBJECT top = DeviceObject;
    while (top->AttachedDevice != nullptr)
        top = top->AttachedDevice;
    return top;
}

extern "C" PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject)
{
    std::lock_guard<std::mutex> hold(stack_lock());
    PDEVICE_OBJECT top = DeviceObject;
    while (top->AttachedDevice != nullptr)
        top = top->AttachedDevice;
    // Taken while the lock still prevents a detach, so the device cannot vanish between being
    // found and being referenced. The caller must dereference it.
    ObReferenceObject(top);
    return top;
}

// Returns null for the bottom device. Otherwise the result carries a reference the caller must
// drop.
extern "C" PDEVICE_OBJECT IoGetLowerDeviceObject(PDEVICE_OBJECT DeviceObject)
{
    std::lock_guard<std::mutex> hold(stack_lock());
    PDEVICE_OBJECT lower = DeviceObject->DeviceObjectExtension->AttachedTo;
    if (lower != nullptr)
        ObReferenceObject(lower);
    return lower;
}

extern "C" NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT DriverObject, PVOID ClientIdentificationAddress,
                                                    ULONG DriverObjectExtensionSize, PVOID *DriverObjectExtension)
{
    *DriverObjectExtension = nullptr;
    DriverExtensions &d = driver_extensions();
    std::lock_guard<std::mutex> hold(d.lock);
    // Indexing creates an empty list on the driver's first request. Client ids are compared by
    // address, and a second request with the same id is refused.
    auto &list = d.map[DriverObject];
    for (auto &e : list) {
        if (e.first == ClientIdentificationAddress)
            return STATUS_OBJECT_NAME_COLLISION;
    }
    void *mem = pool_zalloc(DriverObjectExtensionSize, POOL_TAG('D', 'r', 'v', 'X'));
    if (mem == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The vector holds pointers to the blocks, so its growth does not move memory already handed
    // to a driver.
    list.emplace_back(ClientIdentificationAddress, mem);
    *DriverObjectExtension = mem;
    return STATUS_SUCCESS;
}

extern "C" PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT DriverObject, PVOID ClientIdentificationAddress)
{
    DriverExtensions &d = driver_extensions();
    std::lock_guard<std::mutex> hold(d.lock);
    // Uses find, not indexing, so that a lookup adds no entry for an unknown driver.
    auto it = d.map.find(DriverObject);
    if (it == d.map.end())
        return nullptr;
    for (auto &e : it->second) {
        if (e.first == ClientIdentificationAddress)
            return e.second;
    }
    return nullptr;
}

namespace orvk {
// Pointers obtained from IoGetDriverObjectExtension are invalid after this. A driver with no
// extensions is left without any change.
void free_driver_extensions(PDRIVER_OBJECT driver)
{
    DriverExtensions &d = driver_extensions();
    std::lock_guard<std::mutex> hold(d.lock);
    auto it = d.map.find(driver);
    if (it == d.map.end())
        return;
    for (auto &e : it->second)
        ExFreePool(e.second);
    d.map.erase(it);
}
}  // namespace orvk

// ---- IRPs ----

extern "C" VOID IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize)
{
    // Clears just PacketSize bytes. IoAllocateIrp passes a size that ends before IrpPrivate, which
    // keeps the tail out of reach of this memset.
    std::memset(Irp, 0, PacketSize);
    Irp->Type = 6;
    Irp->Size = PacketSize;
    Irp->StackCount = StackSize;
    // Starts one past the last location: with StackSize 2 this is 3, and the first IoCallDriver
    // moves it to 2. The number and the pointer below must always move together.
    Irp->CurrentLocation = static_cast<CHAR>(StackSize + 1);
    Irp->Tail.Overlay.CurrentStackLocation = stack_base(Irp) + StackSize;
    InitializeListHead(&Irp->ThreadListEntry);
}

// Raises a stack size below one to one. The new IRP has a single reference, given up by IoFreeIrp
// for a driver's IRP or by finish_request for an I/O manager one.
extern "C" PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN)
{
    if (StackSize < 1)
        StackSize = 1;
    size_t bytes = irp_bytes(StackSize);
    auto irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPool, bytes, kIrpTag));
    if (irp == nullptr)
        return nullptr;
    IoInitializeIrp(irp, static_cast<USHORT>(sizeof(IRP) + StackSize * sizeof(IO_STACK_LOCATION)), StackSize);
    // Constructed in raw pool memory after the last stack location, the place where irp_private
    // looks for it.
    auto *p = new (reinterpret_cast<char *>(stack_base(irp)) + StackSize * sizeof(IO_STACK_LOCATION)) IrpPrivate();
    p->magic = kIrpMagic;
    p->allocated_by_driver = true;
    p->io_manager = false;
    p->references.store(1);
    return irp;
}

extern "C" VOID IoFreeIrp(PIRP Irp)
{
    IrpPrivate *p = irp_private(Irp);
    // An I/O manager IRP is released by finish_request, so freeing it here would drop the same
    // reference twice.
    if (p->io_manager)
        KeBugCheckEx(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x11, reinterpret_cast<ULONG_PTR>(Irp), 0, 0);
    irp_release(Irp);
}

// Makes a driver's IRP ready to be sent again without a new allocation. Irp->Size excludes the
// private tail, so the reference count survives the clearing.
extern "C" VOID IoReuseIrp(PIRP Irp, NTSTATUS Status)
{
    IrpPrivate *p = irp_private(Irp);
    IrpPrivate saved;
    saved.allocated_by_driver = p->allocated_by_driver;
    saved.io_manager = p->io_manager;
    // Copied first, because IoInitializeIrp zeroes the header that holds it.
    CCHAR stack = Irp->StackCount;
    IoInitializeIrp(Irp, Irp->Size, stack);
    p->magic = kIrpMagic;
    p->allocated_by_driver = saved.allocated_by_driver;
    p->io_manager = saved.io_manager;
    // Must follow the initialisation, which would otherwise wipe the status.
    Irp->IoStatus.Status = Status;
}

// Before the first IoCallDriver there is no current location: the pointer is one past the array
// and must not be written through.
extern "C" PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp) { return Irp->Tail.Overlay.CurrentStackLocation; }

// The next location is the one the lower driver will receive. At location 1 none is left, and
// going lower would run into the IRP header.
extern "C" PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp)
{
    if (Irp->CurrentLocation <= 1)
        KeBugCheckEx(NO_MORE_IRP_STACK_LOCATIONS, reinterpret_cast<ULONG_PTR>(Irp), 1, 0, 0);
    return Irp->Tail.Overlay.CurrentStackLocation - 1;
}

// Undoes in advance the step that IoCallDriver takes, so the lower driver sees the same location:
// 2 goes to 3, then back to 2. A completion routine must not be set after this, since it would
// land in the caller's own location and replace the one set from above.
extern "C" VOID IoSkipCurrentIrpStackLocation(PIRP Irp)
{
    Irp->CurrentLocation++;
    Irp->Tail.Overlay.CurrentStackLocation++;
}

// Steps down without calling a driver, giving the sender of an IRP a location of its own. That
// location must be counted in the stack size at allocation.
extern "C" VOID IoSetNextIrpStackLocation(PIRP Irp)
{
    if (Irp->CurrentLocation <= 1)
        KeBugCheckEx(NO_MORE_IRP_STACK_LOCATIONS, reinterpret_cast<ULONG_PTR>(Irp), 2, 0, 0);
    Irp->CurrentLocation--;
    Irp->Tail.Overlay.CurrentStackLocation--;
}

extern "C" VOID IoCopyCurrentIrpStackLocationToNext(PIRP Irp)
{
    PIO_STACK_LOCATION cur = IoGetCurrentIrpStackLocation(Irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
    // The copy stops before CompletionRoutine. That routine belongs to the driver above and would
    // run twice if it were passed down.
    std::memcpy(next, cur, offsetof(IO_STACK_LOCATION, CompletionRoutine));
    // This also wipes a routine set earlier, so IoSetCompletionRoutine has to come after the copy.
    next->Control = 0;
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
}

// Marks the location of the driver that calls it. IoCompleteRequest turns the mark into
// PendingReturned for the completion routine above.
extern "C" VOID IoMarkIrpPending(PIRP Irp) { IoGetCurrentIrpStackLocation(Irp)->Control |= SL_PENDING_RETURNED; }

// Stores the routine in the next location, not the caller's own, so that completion meets it when
// leaving the lower driver. It must be called before IoCallDriver, and the control bits are
// rebuilt from zero.
extern "C" VOID IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine, PVOID Context,
                                       BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel)
{
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
    next->CompletionRoutine = CompletionRoutine;
    next->Context = Context;
    next->Control = 0;
    if (InvokeOnSuccess)
        next->Control |= SL_INVOKE_ON_SUCCESS;
    if (InvokeOnError)
        next->Control |= SL_INVOKE_ON_ERROR;
    if (InvokeOnCancel)
        next->Control |= SL_INVOKE_ON_CANCEL;
}

extern "C" NTSTATUS IoSetCompletionRoutineEx(PDEVICE_OBJECT, PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine,
                                             PVOID Context, BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError,
                                             BOOLEAN InvokeOnCancel)
{
    IoSetCompletionRoutine(Irp, CompletionRoutine, Context, InvokeOnSuccess, InvokeOnError, InvokeOnCancel);
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    if (DeviceObject == nullptr || Irp == nullptr)
        KeBugCheckEx(INVALID_OBJECT_REFERENCE, reinterpret_cast<ULONG_PTR>(DeviceObject),
                     reinterpret_cast<ULONG_PTR>(Irp), 4, 0);
    Irp->CurrentLocation--;
    // An IRP with two locations can be passed down twice; the third call would reach 0 and stops
    // here.
    if (Irp->CurrentLocation <= 0)
        KeBugCheckEx(NO_MORE_IRP_STACK_LOCATIONS, reinterpret_cast<ULONG_PTR>(Irp), 0, 0, 0);
    PIO_STACK_LOCATION sp = --Irp->Tail.Overlay.CurrentStackLocation;
    sp->DeviceObject = DeviceObject;
    // This is a diagnostic only; the request is still delivered to the driver.
    if (DeviceObject->DeviceObjectExtension->Deleted)
        DbgPrint("io: request %u/%u sent to deleted device %p\n", sp->MajorFunction, sp->MinorFunction,
                 static_cast<void *>(DeviceObject));
    // Checked before the value is used as an index into the driver's dispatch table.
    if (sp->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION)
        KeBugCheckEx(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x12, reinterpret_cast<ULONG_PTR>(Irp), sp->MajorFunction, 0);
    PDRIVER_DISPATCH dispatch = DeviceObject->DriverObject->MajorFunction[sp->MajorFunction];
    // The driver may have completed and freed the IRP by the time this returns, so nothing may
    // read it afterwards.
    return dispatch(DeviceObject, Irp);
}

// Walks from the current location up to the first sender, running the completion routines on the
// way. A routine may stop the walk, and a later call resumes from where it stopped.
extern "C" VOID IoCompleteRequest(PIRP Irp, CCHAR)
{
    if (Irp->IoStatus.Status == STATUS_PENDING)
        KeBugCheckEx(MULTIPLE_IRP_COMPLETE_REQUESTS, reinterpret_cast<ULONG_PTR>(Irp), 1, 0, 0);
    // The position is already past the top, so this IRP has been completed before.
    if (Irp->CurrentLocation > Irp->StackCount)
        KeBugCheckEx(MULTIPLE_IRP_COMPLETE_REQUESTS, reinterpret_cast<ULONG_PTR>(Irp), 2, 0, 0);
    // A driver must take its cancel routine back before completing, or IoCancelIrp could still
    // call it on a finished request.
    if (std::atomic_ref<PDRIVER_CANCEL>(Irp->CancelRoutine).load() != nullptr)
        KeBugCheckEx(CANCEL_STATE_IN_COMPLETED_IRP, reinterpret_cast<ULONG_PTR>(Irp), 0, 0, 0);
    while (Irp->CurrentLocation <= Irp->StackCount) {
        PIO_STACK_LOCATION sp = Irp->Tail.Overlay.CurrentStackLocation;
        Irp->PendingReturned = (sp->Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
        // Saved and then cleared, so that the routine cannot run again if the IRP is completed a
        // second time after being resumed or resent.
        PIO_COMPLETION_ROUTINE routine = sp->CompletionRoutine;
        PVOID context = sp->Context;
        UCHAR control = sp->Control;
        sp->CompletionRoutine = nullptr;
        sp->Context = nullptr;
        sp->Control = 0;
        // Moves up before the call, so the routine finds its own driver's location as the current
        // one.
        Irp->CurrentLocation++;
        Irp->Tail.Overlay.CurrentStackLocation++;
        NTSTATUS st = Irp->IoStatus.Status;
        // The cancel condition does not depend on the status: a cancelled request that still
        // succeeded runs a routine registered for cancel alone.
        bool invoke = routine != nullptr &&
                      ((NT_SUCCESS(st) && (control & SL_INVOKE_ON_SUCCESS)) ||
                       (!NT_SUCCESS(st) && (control & SL_INVOKE_ON_ERROR)) ||
                       (std::atomic_ref<BOOLEAN>(Irp->Cancel).load() && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            // The routine gets the device of the driver that set it. The original sender has no
            // location of its own, so its routine receives null.
            PDEVICE_OBJECT dev = Irp->CurrentLocation > Irp->StackCount
                                     ? nullptr
                                     : Irp->Tail.Overlay.CurrentStackLocation->DeviceObject;
            NTSTATUS r = routine(dev, Irp, context);
            // The routine has taken the IRP and may already have freed it, so it must not be
            // touched from here on.
            if (r == STATUS_MORE_PROCESSING_REQUIRED)
                return;
        } else if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
            // With no routine run at this level, the pending mark is carried up for it. A routine
            // that does run must do this itself when PendingReturned is set.
            IoMarkIrpPending(Irp);
        }
    }
    IrpPrivate *p = irp_private(Irp);
    if (p->io_manager) {
        finish_request(Irp);
        return;
    }
    // A driver's own IRP reached the top without a completion routine
    // taking it back.
    KeBugCheckEx(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x13, reinterpret_cast<ULONG_PTR>(Irp), 0, 0);
}

// The exchange decides who owns a cancellable request. A driver that clears its routine and gets
// null back knows that IoCancelIrp took it first, and must leave completion to the cancel routine.
extern "C" PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine)
{
    return std::atomic_ref<PDRIVER_CANCEL>(Irp->CancelRoutine).exchange(CancelRoutine);
}

extern "C" VOID IoAcquireCancelSpinLock(PKIRQL Irql) { KeAcquireSpinLock(&cancel_lock, Irql); }

extern "C" VOID IoReleaseCancelSpinLock(KIRQL Irql) { KeReleaseSpinLock(&cancel_lock, Irql); }

extern "C" BOOLEAN IoCancelIrp(PIRP Irp)
{
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // The flag is read without the lock, by a driver that has just set its
    // cancel routine and by a completion running at the same time.
    std::atomic_ref<BOOLEAN>(Irp->Cancel).store(TRUE);
    // Taken by exchange, so the routine goes either to this call or to a driver clearing it at the
    // same moment, never to both.
    PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
    if (routine != nullptr) {
        // Taking the routine gave this call the IRP: a driver completes it
        // only once its cancel routine let go of the cancel spin lock.
        Irp->CancelIrql = irql;
        PDEVICE_OBJECT dev = Irp->CurrentLocation <= Irp->StackCount
                                 ? Irp->Tail.Overlay.CurrentStackLocation->DeviceObject
                                 : nullptr;
        // Called with the cancel spin lock held; the routine must release it with Irp->CancelIrql,
        // as this path does not.
        routine(dev, Irp);
        // TRUE says that a cancel routine was called, not that the request has completed.
        return TRUE;
    }
    IoReleaseCancelSpinLock(irql);
    // No routine was set, but Cancel stays TRUE, so the driver holding the request can still
    // notice it.
    return FALSE;
}

// Builds but does not send the request; the caller passes it to IoCallDriver. Completion then
// frees it, so the caller must wait on Event and not free the IRP.
extern "C" PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer,
                                             ULONG Length, PLARGE_INTEGER StartingOffset, PKEVENT Event,
                                             PIO_STATUS_BLOCK IoStatusBlock)
{
    PIRP irp = io_manager_irp(DeviceObject, false);
    if (irp == nullptr)
        return nullptr;
    irp->RequestorMode = KernelMode;
    irp->UserEvent = Event;
    irp->UserIosb = IoStatusBlock;
    // The sender has no location yet, so the parameters go into the one that the first
    // IoCallDriver makes current.
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = static_cast<UCHAR>(MajorFunction);
    if (MajorFunction == IRP_MJ_READ || MajorFunction == IRP_MJ_WRITE) {
        // Used for writes as well, since the Read and Write parameters have the same layout.
        sp->Parameters.Read.Length = Length;
        if (StartingOffset != nullptr)
            sp->Parameters.Read.ByteOffset = *StartingOffset;
        if (Length != 0 && Buffer != nullptr) {
            if (DeviceObject->Flags & DO_BUFFERED_IO) {
                PVOID sys = io_buffer(Length);
                if (sys == nullptr) {
                    // IoFreeIrp would stop the system on an I/O manager IRP, so error paths drop
                    // the reference directly.
                    irp_release(irp);
                    return nullptr;
                }
                irp->AssociatedIrp.SystemBuffer = sys;
                irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
                if (MajorFunction == IRP_MJ_WRITE) {
                    std::memcpy(sys, Buffer, Length);
                } else {
                    // For a read the data moves the other way: finish_request uses this flag and
                    // the saved pointer to copy the answer out, so Buffer must stay valid until
                    // completion.
                    irp->Flags |= IRP_INPUT_OPERATION;
                    irp_private(irp)->user_output = Buffer;
                    irp_private(irp)->user_output_length = Length;
                }
            } else if (DeviceObject->Flags & DO_DIRECT_IO) {
                // The descriptor is linked into irp->MdlAddress by the call itself, and
                // finish_request frees it from there.
                if (IoAllocateMdl(Buffer, Length, FALSE, FALSE, irp) == nullptr) {
                    irp_release(irp);
                    return nullptr;
                }
                MmBuildMdlForNonPagedPool(irp->MdlAddress);
            } else {
                // With neither flag set the driver gets the caller's pointer as it is, with no
                // copy and no descriptor.
                irp->UserBuffer = Buffer;
            }
        }
    }
    return irp;
}

extern "C" PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                              ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                              BOOLEAN InternalDeviceIoControl, PKEVENT Event,
                                              PIO_STATUS_BLOCK IoStatusBlock)
{
    PIRP irp = io_manager_irp(DeviceObject, false);
    if (irp == nullptr)
        return nullptr;
    irp->RequestorMode = KernelMode;
    irp->UserEvent = Event;
    irp->UserIosb = IoStatusBlock;
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    sp->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
    sp->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
    sp->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
    IrpPrivate *p = irp_private(irp);
    // The control code itself carries the transfer method, so the device's buffering flags play no
    // part here.
    switch (METHOD_FROM_CTL_CODE(IoControlCode)) {
    case METHOD_BUFFERED: {
        // One system buffer serves both directions and must fit the larger: 16 bytes in and 64 out
        // need 64. The driver's answer overwrites the input.
        ULONG n = InputBufferLength > OutputBufferLength ? InputBufferLength : OutputBufferLength;
        if (n != 0) {
            PVOID sys = io_buffer(n);
            if (sys == nullptr) {
                irp_release(irp);
                return nullptr;
            }
            if (InputBuffer != nullptr && InputBufferLength != 0)
                std::memcpy(sys, InputBuffer, InputBufferLength);
            irp->AssociatedIrp.SystemBuffer = sys;
            irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
            if (OutputBuffer != nullptr && OutputBufferLength != 0) {
                irp->Flags |= IRP_INPUT_OPERATION;
                p->user_output = OutputBuffer;
                p->user_output_length = OutputBufferLength;
            }
        }
        break;
    }
    // Both direct methods are built alike: the input is copied to a system buffer and the output
    // is described by an MDL. IRP_INPUT_OPERATION stays clear, so nothing is copied back on
    // completion.
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
        if (InputBuffer != nullptr && InputBufferLength != 0) {
            PVOID sys = io_buffer(InputBufferLength);
            if (sys == nullptr) {
                irp_release(irp);
                return nullptr;
            }
            std::memcpy(sys, InputBuffer, InputBufferLength);
            irp->AssociatedIrp.SystemBuffer = sys;
            irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
        }
        if (OutputBuffer != nullptr && OutputBufferLength != 0) {
            if (IoAllocateMdl(OutputBuffer, OutputBufferLength, FALSE, FALSE, irp) == nullptr) {
                // irp_release frees only the IRP itself; the copied input would normally go in
                // finish_request, which a request that is never sent does not reach.
                if (irp->AssociatedIrp.SystemBuffer != nullptr)
                    ExFreePoolWithTag(irp->AssociatedIrp.SystemBuffer, kBufferTag);
                irp_release(irp);
                return nullptr;
            }
            MmBuildMdlForNonPagedPool(irp->MdlAddress);
        }
        break;
    default:
        // The remaining method passes both pointers through unchanged, so they must stay valid
        // until the driver is done with them.
        sp->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
        irp->UserBuffer = OutputBuffer;
        break;
    }
    return irp;
}

// ---- memory descriptors ----

extern "C" PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN, PIRP Irp)
{
    auto mdl = static_cast<PMDL>(pool_zalloc(sizeof(MDL), kMdlTag));
    if (mdl == nullptr)
        return nullptr;
    auto va = reinterpret_cast<ULONG_PTR>(VirtualAddress);
    mdl->Size = static_cast<CSHORT>(sizeof(MDL));
    // Splits the address at a 4 KB page: 0x12345678 gives StartVa 0x12345000 and ByteOffset 0x678.
    mdl->StartVa = reinterpret_cast<PVOID>(va & ~static_cast<ULONG_PTR>(0xFFF));
    mdl->ByteOffset = static_cast<ULONG>(va & 0xFFF);
    mdl->ByteCount = Length;
    mdl->MappedSystemVa = nullptr;
    if (Irp != nullptr) {
        // A secondary buffer is added at the end of the IRP's chain, or becomes its head if there
        // is none. A primary one always takes the head.
        if (!SecondaryBuffer || Irp->MdlAddress == nullptr) {
            if (Irp->MdlAddress != nullptr)
                DbgPrint("io: IoAllocateMdl replaces the IRP's memory descriptor\n");
            Irp->MdlAddress = mdl;
        } else {
            PMDL last = Irp->MdlAddress;
            while (last->Next != nullptr)
                last = last->Next;
            last->Next = mdl;
        }
    }
    return mdl;
}

// Frees this one descriptor and does not follow Next; free_mdl_chain handles a whole chain.
extern "C" VOID IoFreeMdl(PMDL Mdl) { ExFreePoolWithTag(Mdl, kMdlTag); }

extern "C" VOID MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList)
{
    MemoryDescriptorList->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL | MDL_MAPPED_TO_SYSTEM_VA;
    // The system address is simply the original one, as the buffer is reached through the same
    // pointer everywhere here.
    MemoryDescriptorList->MappedSystemVa = MmGetMdlVirtualAddress(MemoryDescriptorList);
}

extern "C" VOID MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE, LOCK_OPERATION)
{
    // Records the lock as a flag only; the access mode and operation are ignored and the address
    // is not probed.
    MemoryDescriptorList->MdlFlags |= MDL_PAGES_LOCKED;
}

extern "C" VOID MmUnlockPages(PMDL MemoryDescriptorList)
{
    MemoryDescriptorList->MdlFlags &= static_cast<CSHORT>(~MDL_PAGES_LOCKED);
}

extern "C" PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG)
{
    // Maps on first use and then returns the stored address, so repeated calls give the same
    // pointer.
    if (!(Mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA)) {
        Mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
        Mdl->MappedSystemVa = MmGetMdlVirtualAddress(Mdl);
    }
    return Mdl->MappedSystemVa;
}

// ---- power ----

extern "C" NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) { return IoCallDriver(DeviceObject, Irp); }

// Power requests go straight through IoCallDriver without a queue, so there is no next one to
// start.
extern "C" VOID PoStartNextPowerIrp(PIRP) {}

// Records the new device state and returns the previous one. For any other state type nothing is
// stored and PowerDeviceUnspecified comes back.
extern "C" POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State)
{
    POWER_STATE old;
    old.DeviceState = PowerDeviceUnspecified;
    if (Type == DevicePowerState) {
        std::lock_guard<std::mutex> hold(stack_lock());
        old.DeviceState = DeviceObject->DeviceObjectExtension->PowerState;
        DeviceObject->DeviceObjectExtension->PowerState = State.DeviceState;
    }
    return old;
}
