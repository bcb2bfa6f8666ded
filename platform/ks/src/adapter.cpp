// The stream class, device level: adapter registration, the adapter device
// object above the physical device, and the device's Plug-and-Play and power
// requests turned into request blocks for the minidriver.
#include <cstdarg>
#include <cstring>

#include "ks/strmini.h"

namespace {

constexpr ULONG kTag = POOL_TAG('K', 's', 'R', 'q');
constexpr uint32_t kDeviceMagic = 0x4B534456;   // "VDSK"
constexpr uint32_t kRequestMagic = 0x4B535251;  // "QRSK"
char registration_key;  // the driver-object extension of the stream class

struct Registration {
    HW_INITIALIZATION_DATA init;
};

struct Adapter {
    uint32_t magic;
    PDEVICE_OBJECT fdo;
    PDEVICE_OBJECT lower;
    PDEVICE_OBJECT pdo;
    Registration *registration;
    bool started;
    bool uninitialised;
    KMUTEX serial;  // one device request at a time, unless the minidriver turned that off
};

constexpr size_t kAdapterSpace = (sizeof(Adapter) + 15) & ~size_t(15);

struct Request {
    uint32_t magic;
    bool completed;
    KEVENT done;
    HW_STREAM_REQUEST_BLOCK srb;
};

Adapter *adapter_of(PDEVICE_OBJECT fdo) { return static_cast<Adapter *>(fdo->DeviceExtension); }
PVOID hw_extension(Adapter *a) { return reinterpret_cast<char *>(a) + kAdapterSpace; }

// Sends one device request block to the minidriver and waits for its completion.
NTSTATUS device_request(Adapter *a, SRB_COMMAND command, void (*fill)(PHW_STREAM_REQUEST_BLOCK, void *), void *arg)
{
    ULONG extension = a->registration->init.PerRequestExtensionSize;
    auto *r = static_cast<Request *>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Request) + extension, kTag));
    if (r == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(r, 0, sizeof(Request) + extension);
    r->magic = kRequestMagic;
    KeInitializeEvent(&r->done, NotificationEvent, FALSE);
    r->srb.SizeOfThisPacket = sizeof(HW_STREAM_REQUEST_BLOCK);
    r->srb.Command = command;
    r->srb.Status = STATUS_SUCCESS;
    r->srb.HwDeviceExtension = hw_extension(a);
    r->srb.SRBExtension = extension ? reinterpret_cast<char *>(r + 1) : nullptr;
    if (fill != nullptr)
        fill(&r->srb, arg);
    bool serial = !a->registration->init.TurnOffSynchronization;
    if (serial)
        KeWaitForSingleObject(&a->serial, Executive, KernelMode, FALSE, nullptr);
    a->registration->init.HwReceivePacket(&r->srb);
    KeWaitForSingleObject(&r->done, Executive, KernelMode, FALSE, nullptr);
    if (serial)
        KeReleaseMutex(&a->serial, FALSE);
    NTSTATUS status = r->srb.Status;
    r->magic = 0;
    ExFreePoolWithTag(r, kTag);
    return status;
}

NTSTATUS complete_irp(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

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
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS forward_and_wait(Adapter *a, PIRP irp)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, lower_done, &event, TRUE, TRUE, TRUE);
    if (IoCallDriver(a->lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

struct InitArgs {
    PORT_CONFIGURATION_INFORMATION config;
};

void fill_init(PHW_STREAM_REQUEST_BLOCK srb, void *arg)
{
    srb->CommandData.ConfigInfo = &static_cast<InitArgs *>(arg)->config;
    srb->Irp = static_cast<InitArgs *>(arg)->config.Irp;
}

void fill_irp(PHW_STREAM_REQUEST_BLOCK srb, void *arg) { srb->Irp = static_cast<PIRP>(arg); }

void fill_power(PHW_STREAM_REQUEST_BLOCK srb, void *arg)
{
    srb->CommandData.DeviceState = *static_cast<DEVICE_POWER_STATE *>(arg);
}

NTSTATUS uninitialise(Adapter *a)
{
    if (!a->started || a->uninitialised)
        return STATUS_SUCCESS;
    a->uninitialised = true;
    return device_request(a, SRB_UNINITIALIZE_DEVICE, nullptr, nullptr);
}

NTSTATUS dispatch_pnp(PDEVICE_OBJECT fdo, PIRP irp)
{
    Adapter *a = adapter_of(fdo);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    switch (sp->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        NTSTATUS s = forward_and_wait(a, irp);
        if (NT_SUCCESS(s) && !a->started) {
            InitArgs args{};
            args.config.SizeOfThisPacket = sizeof(PORT_CONFIGURATION_INFORMATION);
            args.config.HwDeviceExtension = hw_extension(a);
            args.config.ClassDeviceObject = fdo;
            args.config.PhysicalDeviceObject = a->lower;
            args.config.RealPhysicalDeviceObject = a->pdo;
            args.config.Irp = irp;
            s = device_request(a, SRB_INITIALIZE_DEVICE, fill_init, &args);
            if (NT_SUCCESS(s)) {
                a->started = true;
                a->uninitialised = false;
                s = device_request(a, SRB_INITIALIZATION_COMPLETE, nullptr, nullptr);
                if (!NT_SUCCESS(s))
                    uninitialise(a);
            }
        }
        return complete_irp(irp, s);
    }
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        irp->IoStatus.Status = STATUS_SUCCESS;
        return pass_down(a, irp);
    case IRP_MN_SURPRISE_REMOVAL:
        if (a->started)
            device_request(a, SRB_SURPRISE_REMOVAL, nullptr, nullptr);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return pass_down(a, irp);
    case IRP_MN_REMOVE_DEVICE: {
        uninitialise(a);
        irp->IoStatus.Status = STATUS_SUCCESS;
        NTSTATUS s = pass_down(a, irp);
        a->magic = 0;
        IoDetachDevice(a->lower);
        IoDeleteDevice(fdo);
        return s;
    }
    default:
        if (a->started) {
            NTSTATUS s = device_request(a, SRB_UNKNOWN_DEVICE_COMMAND, fill_irp, irp);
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
    if (sp->MinorFunction == IRP_MN_SET_POWER && sp->Parameters.Power.Type == DevicePowerState && a->started) {
        DEVICE_POWER_STATE state = sp->Parameters.Power.State.DeviceState;
        device_request(a, SRB_CHANGE_POWER_STATE, fill_power, &state);
        PoSetPowerState(fdo, DevicePowerState, sp->Parameters.Power.State);
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(a->lower, irp);
}

NTSTATUS dispatch_file(PDEVICE_OBJECT, PIRP irp) { return complete_irp(irp, STATUS_SUCCESS); }

NTSTATUS dispatch_unsupported(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Information = 0;
    return complete_irp(irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS add_device(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    auto *reg = static_cast<Registration *>(IoGetDriverObjectExtension(driver, &registration_key));
    if (reg == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    PDEVICE_OBJECT fdo;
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
    a->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    if (a->lower == nullptr) {
        IoDeleteDevice(fdo);
        return STATUS_NO_SUCH_DEVICE;
    }
    fdo->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
    fdo->Flags &= ~static_cast<ULONG>(DO_DEVICE_INITIALIZING);
    return STATUS_SUCCESS;
}

}  // namespace

extern "C" NTSTATUS StreamClassRegisterAdapter(PVOID Argument1, PVOID, PHW_INITIALIZATION_DATA HwInitializationData)
{
    auto driver = static_cast<PDRIVER_OBJECT>(Argument1);
    if (driver == nullptr || HwInitializationData == nullptr ||
        HwInitializationData->HwInitializationDataSize < sizeof(HW_INITIALIZATION_DATA) ||
        HwInitializationData->HwReceivePacket == nullptr)
        return STATUS_REVISION_MISMATCH;
    PVOID ext;
    NTSTATUS s = IoAllocateDriverObjectExtension(driver, &registration_key, sizeof(Registration), &ext);
    if (!NT_SUCCESS(s))
        return s;
    static_cast<Registration *>(ext)->init = *HwInitializationData;
    driver->DriverExtension->AddDevice = add_device;
    for (auto &f : driver->MajorFunction)
        f = dispatch_unsupported;
    driver->MajorFunction[IRP_MJ_PNP] = dispatch_pnp;
    driver->MajorFunction[IRP_MJ_POWER] = dispatch_power;
    driver->MajorFunction[IRP_MJ_CREATE] = dispatch_file;
    driver->MajorFunction[IRP_MJ_CLEANUP] = dispatch_file;
    driver->MajorFunction[IRP_MJ_CLOSE] = dispatch_file;
    return STATUS_SUCCESS;
}

extern "C" VOID StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE NotificationType,
                                              PVOID HwDeviceExtension, ...)
{
    if (NotificationType != DeviceRequestComplete)
        return;  // the other notifications concern streams and events
    va_list args;
    va_start(args, HwDeviceExtension);
    auto srb = va_arg(args, PHW_STREAM_REQUEST_BLOCK);
    va_end(args);
    if (srb == nullptr)
        KeBugCheckEx(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x20, 0, 0, 0);
    Request *r = CONTAINING_RECORD(srb, Request, srb);
    if (r->magic != kRequestMagic || r->completed)
        KeBugCheckEx(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x21, reinterpret_cast<ULONG_PTR>(srb), 0, 0);
    r->completed = true;
    KeSetEvent(&r->done, IO_NO_INCREMENT, FALSE);
}
