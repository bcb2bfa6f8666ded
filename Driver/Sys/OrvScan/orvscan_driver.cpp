// OrvScan's driver object, its device on the capture device's stack, and the
// Plug-and-Play and power requests that pass through it.
#include "orvscan.h"

namespace {

// Returns the Status argument rather than reading it back from the request, since the request may
// be gone once IoCompleteRequest has been called.
NTSTATUS CompleteRequest(PIRP Irp, NTSTATUS Status)
{
    Irp->IoStatus.Status = Status;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return Status;
}

// Takes the start request back once the devices below have finished it.
NTSTATUS OrvScan_StartCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context)
{
    UNREFERENCED_PARAMETER(DeviceObject);
    UNREFERENCED_PARAMETER(Irp);
    KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Lets the devices below start first and marks this one started afterwards. The completion routine
// keeps the request from finishing, so it still belongs to this routine after the wait and has to
// be completed here.
NTSTATUS OrvScan_StartDevice(PORVSCAN_DEVICE_EXTENSION Extension, PIRP Irp)
{
    // The event lives on this stack, so the routine must not return before a pending request has
    // signalled it. The KernelMode wait also keeps the stack resident meanwhile.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(Irp);
    IoSetCompletionRoutine(Irp, OrvScan_StartCompletion, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(Extension->NextLowerDriver, Irp);
    // Without STATUS_PENDING the lower driver has already finished and its return value is the
    // result. After a wait, the real result has to be fetched from the request.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = Irp->IoStatus.Status;
    }
    if (NT_SUCCESS(status) && NT_SUCCESS(Irp->IoStatus.Status)) {
        OrvScan_SetPnpState(Extension, ORVSCAN_STARTED);
        // A null Buffer means that no interface is registered, for instance after a surprise
        // removal dropped it, and there is nothing to enable.
        if (Extension->OrvSrvInterfaceName.Buffer != nullptr) {
            status = IoSetDeviceInterfaceState(&Extension->OrvSrvInterfaceName, TRUE);
            // enabled already: a restart after a stop
            if (status == STATUS_OBJECT_NAME_EXISTS)
                status = STATUS_SUCCESS;
        }
    }
    return CompleteRequest(Irp, status);
}

// Can be called twice: surprise removal drops the interface, and the later removal finds Buffer
// null and returns at once.
VOID OrvScan_DropInterface(PORVSCAN_DEVICE_EXTENSION Extension)
{
    if (Extension->OrvSrvInterfaceName.Buffer == nullptr)
        return;
    // The name is needed to disable the interface, so the string is freed after this call.
    IoSetDeviceInterfaceState(&Extension->OrvSrvInterfaceName, FALSE);
    RtlFreeUnicodeString(&Extension->OrvSrvInterfaceName);
    Extension->OrvSrvInterfaceName.Buffer = nullptr;
    Extension->OrvSrvInterfaceName.Length = 0;
    Extension->OrvSrvInterfaceName.MaximumLength = 0;
}

// The order matters: hand-overs stop first, the request then goes down while the device is still
// attached, and the picture buffer, the attachment and the device go last. The extension is part
// of the device object, so nothing may use it after IoDeleteDevice.
NTSTATUS OrvScan_RemoveDevice(PDEVICE_OBJECT DeviceObject, PORVSCAN_DEVICE_EXTENSION Extension, PIRP Irp)
{
    // No hand-over may touch the events or the buffer from here on.
    OrvScan_StopHandOvers(Extension);
    OrvScan_DropInterface(Extension);
    Irp->IoStatus.Status = STATUS_SUCCESS;
    // No completion routine is set, so the request must not be touched after IoCallDriver; only
    // its returned status is used.
    IoSkipCurrentIrpStackLocation(Irp);
    PDEVICE_OBJECT lower = Extension->NextLowerDriver;
    NTSTATUS status = IoCallDriver(lower, Irp);
    // The capture driver below has let go of the interface now.
    PUCHAR buffer = OrvScan_TakePictureBuffer(Extension);
    // Null when the buffer has been taken already, as OrvScan_TakePictureBuffer clears the pointer
    // it returns.
    if (buffer != nullptr)
        ExFreePoolWithTag(buffer, ORVSCAN_POOL_TAG);
    IoDetachDevice(lower);
    IoDeleteDevice(DeviceObject);
    return status;
}

} // namespace

// Forwards a request without keeping a hold on it; the caller must not complete or read it
// afterwards.
NTSTATUS OrvScan_PassDown(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    auto *extension = static_cast<PORVSCAN_DEVICE_EXTENSION>(DeviceObject->DeviceExtension);
    IoSkipCurrentIrpStackLocation(Irp);
    return IoCallDriver(extension->NextLowerDriver, Irp);
}

// Builds one filter device per capture device. Each failure undoes the steps before it in reverse
// order, so an early return leaves no attachment, buffer or device. IoCreateDevice zeroes the
// extension, which is why the event slots, HandOversStopped and PictureHeader start out empty
// without being set here.
NTSTATUS OrvScan_AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject)
{
    PDEVICE_OBJECT device;
    NTSTATUS status = IoCreateDevice(DriverObject, sizeof(ORVSCAN_DEVICE_EXTENSION), nullptr, FILE_DEVICE_UNKNOWN, 0,
                                     FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    auto *extension = static_cast<PORVSCAN_DEVICE_EXTENSION>(device->DeviceExtension);
    extension->DeviceObject = device;
    extension->PhysicalDeviceObject = PhysicalDeviceObject;
    // Has to precede the attachment, after which requests that take this lock can reach the
    // device.
    KeInitializeSpinLock(&extension->HandOverLock);

    PDEVICE_OBJECT lower = IoAttachDeviceToDeviceStack(device, PhysicalDeviceObject);
    if (lower == nullptr) {
        IoDeleteDevice(device);
        return STATUS_UNSUCCESSFUL;
    }
    extension->NextLowerDriver = lower;
    // The I/O manager prepares read buffers by the flags of the topmost device, so the filter
    // takes over the buffering method of the device below. OrvScan_DispatchRead accepts both
    // resulting forms.
    device->Flags |= lower->Flags & (DO_BUFFERED_IO | DO_DIRECT_IO | DO_POWER_PAGABLE | DO_POWER_INRUSH);
    device->DeviceType = lower->DeviceType;
    device->Characteristics = lower->Characteristics;

    extension->fWantOne = 0;
    // Starts ready, so the very first press gives a picture without a released frame or
    // IOCTL_STILL_DONE_ONE before it.
    extension->fDoneOne = 1;
    KeInitializeEvent(&extension->SyncEvent, SynchronizationEvent, TRUE);

    // Nonpaged because frames are copied into it under a spin lock, at DISPATCH_LEVEL, where a
    // page fault cannot be served.
    extension->pRawFrameBuffer =
        static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, ORVSCAN_PICTURE_BUFFER_SIZE, ORVSCAN_POOL_TAG));
    if (extension->pRawFrameBuffer == nullptr) {
        IoDetachDevice(lower);
        IoDeleteDevice(device);
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    extension->DevicePnPState = ORVSCAN_NOT_STARTED;
    extension->PreviousPnPState = ORVSCAN_NOT_STARTED;
    // Registers the name but leaves the interface disabled; OrvScan_StartDevice enables it once
    // the device runs.
    status = IoRegisterDeviceInterface(PhysicalDeviceObject, &GUID_DEVINTERFACE_STILL_FILTER, nullptr,
                                       &extension->OrvSrvInterfaceName);
    if (!NT_SUCCESS(status)) {
        // A device that fails its add-device routine leaves nothing behind.
        ExFreePoolWithTag(extension->pRawFrameBuffer, ORVSCAN_POOL_TAG);
        extension->pRawFrameBuffer = nullptr;
        IoDetachDevice(lower);
        IoDeleteDevice(device);
        return status;
    }
    // Cleared last, as the I/O manager refuses opens of the device while this flag is set.
    device->Flags &= ~static_cast<ULONG>(DO_DEVICE_INITIALIZING);
    return status;
}

// Start and removal have routines of their own that deal with the whole request. The other cases
// do their part here and then break, so that the request still travels down the stack.
NTSTATUS OrvScan_DispatchPnp(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    auto *extension = static_cast<PORVSCAN_DEVICE_EXTENSION>(DeviceObject->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
        return OrvScan_StartDevice(extension, Irp);
    case IRP_MN_QUERY_REMOVE_DEVICE:
        OrvScan_SetPnpState(extension, ORVSCAN_REMOVE_PENDING);
        Irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    case IRP_MN_REMOVE_DEVICE:
        return OrvScan_RemoveDevice(DeviceObject, extension, Irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        OrvScan_RestorePnpState(extension, ORVSCAN_REMOVE_PENDING);
        Irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    // Stopping changes just the recorded state. The interface, the event pairs and the held
    // picture stay for the next start.
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
        OrvScan_SetPnpState(extension, ORVSCAN_STOP_PENDING);
        Irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    case IRP_MN_CANCEL_STOP_DEVICE:
        OrvScan_RestorePnpState(extension, ORVSCAN_STOP_PENDING);
        Irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_INTERFACE: {
        const GUID *type = stack->Parameters.QueryInterface.InterfaceType;
        auto *record = reinterpret_cast<PORVSTI_INTERFACE_S>(stack->Parameters.QueryInterface.Interface);
        // Another interface, or a record too small for ours, goes down as it came.
        if (type != nullptr && IsEqualGUID(type, &GUID_ORVSTI_INTERFACE) && record != nullptr &&
            stack->Parameters.QueryInterface.Size >= sizeof(ORVSTI_INTERFACE_S) &&
            stack->Parameters.QueryInterface.Version >= ORVSTI_INTERFACE_VERSION) {
            // The record is filled before the request goes down, and success is stored in it so
            // that the drivers below see it as answered.
            OrvScan_FillInterface(extension, record);
            Irp->IoStatus.Status = STATUS_SUCCESS;
        }
        break;
    }
    case IRP_MN_SURPRISE_REMOVAL:
        // Later hand-overs now do nothing, but the picture buffer stays allocated until the
        // removal request arrives.
        OrvScan_StopHandOvers(extension);
        OrvScan_DropInterface(extension);
        OrvScan_SetPnpState(extension, ORVSCAN_SURPRISE_REMOVE_PENDING);
        Irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    default:
        break;
    }
    return OrvScan_PassDown(DeviceObject, Irp);
}

NTSTATUS OrvScan_DispatchPower(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    auto *extension = static_cast<PORVSCAN_DEVICE_EXTENSION>(DeviceObject->DeviceExtension);
    IoCopyCurrentIrpStackLocationToNext(Irp);
    // Tells the power manager that the next power request may come; it has to be called before
    // this one is passed on.
    PoStartNextPowerIrp(Irp);
    return PoCallDriver(extension->NextLowerDriver, Irp);
}

// Nothing is held driver-wide: each device's memory and references are released in
// OrvScan_RemoveDevice.
VOID OrvScan_Unload(PDRIVER_OBJECT DriverObject)
{
    UNREFERENCED_PARAMETER(DriverObject);
}

extern "C" ORV_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    UNREFERENCED_PARAMETER(RegistryPath);
    // Fills every slot before the specific handlers replace some of them; the other way round they
    // would be overwritten. Requests such as create and close thus reach the driver below.
    for (PDRIVER_DISPATCH &dispatch : DriverObject->MajorFunction)
        dispatch = OrvScan_PassDown;
    DriverObject->MajorFunction[IRP_MJ_READ] = OrvScan_DispatchRead;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = OrvScan_DispatchDeviceControl;
    DriverObject->MajorFunction[IRP_MJ_PNP] = OrvScan_DispatchPnp;
    DriverObject->MajorFunction[IRP_MJ_POWER] = OrvScan_DispatchPower;
    DriverObject->DriverExtension->AddDevice = OrvScan_AddDevice;
    DriverObject->DriverUnload = OrvScan_Unload;
    return STATUS_SUCCESS;
}
