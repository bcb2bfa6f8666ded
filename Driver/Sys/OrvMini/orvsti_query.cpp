// The query for the still-image filter's interface.
#include "orvsti_query.h"

// Must be called at PASSIVE_LEVEL, since the request is built and waited for synchronously.
extern "C" NTSTATUS QueryOrvStiInterface(PDEVICE_OBJECT DeviceObject, PORVSTI_INTERFACE_S Interface)
{
    if (DeviceObject == nullptr || Interface == nullptr)
        return STATUS_INVALID_PARAMETER;
    // The reference keeps the top device object alive across the call, so both exits below this
    // point release it.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(DeviceObject);
    if (top == nullptr)
        return STATUS_INVALID_PARAMETER;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, nullptr, 0, nullptr, &event, &iosb);
    if (irp == nullptr) {
        ObDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A PnP request must start out as not supported: drivers that do not know the interface pass
    // it down with the status untouched.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MinorFunction = IRP_MN_QUERY_INTERFACE;
    sp->Parameters.QueryInterface.InterfaceType = &GUID_ORVSTI_INTERFACE;
    sp->Parameters.QueryInterface.Size = sizeof(ORVSTI_INTERFACE_S);
    sp->Parameters.QueryInterface.Version = ORVSTI_INTERFACE_VERSION;
    sp->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(Interface);
    sp->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
    // The event and iosb live on this stack, so the function may not return before completion. The
    // I/O manager then frees the request, which is why irp is not touched again.
    if (IoCallDriver(top, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(top);
    return STATUS_SUCCESS;
}
