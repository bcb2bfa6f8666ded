// The USB camera class library, control path: registration, the device-level
// requests a minidriver passes on, vendor commands, alternate settings and the
// direct-call interface. Streams are in stream.cpp, the pump in pump.cpp.
#include <atomic>
#include <cstring>
#include <vector>

#include "internal.h"

extern "C" {
const GUID GUID_USBCAMD_INTERFACE = {0x2BCB75C0, 0xB27F, 0x11D1, {0xBA, 0x41, 0x00, 0xA0, 0xC9, 0x0D, 0x2B, 0x05}};
const GUID GUID_ORV_USB_TRANSPORT = ORV_USB_TRANSPORT_GUID_INIT;
}

using namespace usbcam;

// Sends a PnP query for an interface down to another driver and waits for the answer, so the
// caller must be at PASSIVE_LEVEL. On success the other driver has filled the caller's structure,
// whose size and version are passed along so that it can judge what fits.
NTSTATUS usbcam::query_interface(PDEVICE_OBJECT to, const GUID *type, USHORT size, USHORT version, PINTERFACE out)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, to, nullptr, 0, nullptr, &event, &iosb);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // PnP requires this starting value: a driver that doesn't know the interface passes the
    // request on with its status untouched, and the caller then sees a failure instead of a false
    // success.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MinorFunction = IRP_MN_QUERY_INTERFACE;
    sp->Parameters.QueryInterface.InterfaceType = type;
    sp->Parameters.QueryInterface.Size = size;
    sp->Parameters.QueryInterface.Version = version;
    sp->Parameters.QueryInterface.Interface = out;
    // The event and the status block live on this stack frame, so the function must not return
    // while the request is pending. The I/O manager fills the block and frees the IRP at
    // completion, which is why the IRP isn't touched after this call.
    if (IoCallDriver(to, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    return iosb.Status;
}

namespace {

// Its address, not its value, identifies the Registration block on the driver object.
// USBCAMD_DriverEntry allocates with it and USBCAMD_AdapterReceivePacket looks up with it, so both
// must name this same variable.
char registration_key;

// ---- USB through the transport ----

NTSTATUS control(Library *e, UCHAR type, UCHAR request, USHORT value, USHORT index, PVOID buffer, ULONG *length)
{
    // Fails cleanly before query_transport has succeeded and after release_transport, when the
    // function pointer below must not be called.
    if (!e->have_transport)
        return STATUS_INVALID_DEVICE_STATE;
    USB_DEFAULT_PIPE_SETUP_PACKET setup;
    setup.bmRequestType = type;
    setup.bRequest = request;
    setup.wValue = value;
    setup.wIndex = index;
    ULONG zero = 0;
    // A null length means a request with no data stage. Otherwise the length goes in as the buffer
    // size and comes back as the count moved, which read_descriptors relies on to spot short
    // answers.
    if (length == nullptr)
        length = &zero;
    // The setup packet holds 16 bits of length, so a larger value is capped instead of being cut
    // to its low bits: 0x10004 becomes 0xFFFF, where a plain cast would ask for 4 bytes.
    setup.wLength = static_cast<USHORT>(*length > 0xFFFF ? 0xFFFF : *length);
    return e->transport.ControlTransfer(e->transport.Header.Context, &setup, buffer, length);
}

NTSTATUS query_transport(Library *e)
{
    // Clearing first means that members beyond what a shorter, older provider fills in read as
    // null afterwards.
    std::memset(&e->transport, 0, sizeof e->transport);
    const NTSTATUS s = query_interface(e->lower, &GUID_ORV_USB_TRANSPORT, sizeof(USB_TRANSPORT_INTERFACE),
                                       USB_TRANSPORT_VERSION, &e->transport.Header);
    if (!NT_SUCCESS(s))
        return s;
    // A provider may offer just the first version of the interface, but the three calls tested
    // here have to be present. have_transport is set after this check, so the other methods
    // needn't test the pointers again.
    if (e->transport.Header.Size < USB_TRANSPORT_INTERFACE_V1_SIZE || e->transport.ControlTransfer == nullptr ||
        e->transport.SelectInterface == nullptr || e->transport.GetSpeed == nullptr) {
        // The successful query took a reference. release_transport won't drop it, because
        // have_transport is still false, so it is given back here.
        if (e->transport.Header.InterfaceDereference != nullptr)
            e->transport.Header.InterfaceDereference(e->transport.Header.Context);
        return STATUS_NOT_SUPPORTED;
    }
    e->have_transport = true;
    return STATUS_SUCCESS;
}

void release_transport(Library *e)
{
    // Clearing the flag afterwards makes a second call harmless, so the reference is dropped once
    // for each successful query_transport.
    if (e->have_transport && e->transport.Header.InterfaceDereference != nullptr)
        e->transport.Header.InterfaceDereference(e->transport.Header.Context);
    e->have_transport = false;
}

// The interface and endpoint descriptors of one alternate setting.
struct Setting {
    // Both this pointer and the endpoint pointers point into the library's copy of the
    // configuration descriptor, so a Setting must not be used after free_copies.
    const USB_INTERFACE_DESCRIPTOR *interface = nullptr;
    std::vector<const USB_ENDPOINT_DESCRIPTOR *> endpoints;
};

// Walks the configuration descriptor by each entry's own length byte, and collects the endpoints
// that follow the wanted interface descriptor, in their order there. That order becomes the pipe
// index seen by the minidriver. Entries of other types, such as class-specific ones, are stepped
// over. Returns false when the setting doesn't exist.
bool find_setting(Library *e, UCHAR number, UCHAR alternate, Setting *out)
{
    if (e->configuration == nullptr)
        return false;
    auto *p = reinterpret_cast<const UCHAR *>(e->configuration);
    ULONG length = e->configuration_length;
    ULONG offset = 0;
    bool inside = false;
    // Two bytes must remain, since the length and type are read before anything else is known
    // about the entry.
    while (offset + 2 <= length) {
        UCHAR bl = p[offset], type = p[offset + 1];
        // A length of 0 or 1 would stall or misalign the walk, and one that runs past the end
        // would lead to reads outside the copy. Either ends the walk, but a setting already found
        // is still returned with the endpoints gathered so far.
        if (bl < 2 || offset + bl > length)
            break;
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE && bl >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            auto *d = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR *>(p + offset);
            // The next interface descriptor, whether another alternate or another interface,
            // closes the wanted one; going on would mix its endpoints into this setting.
            if (inside)
                break;
            if (d->bInterfaceNumber == number && d->bAlternateSetting == alternate) {
                inside = true;
                out->interface = d;
            }
        } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && inside && bl >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
            out->endpoints.push_back(reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR *>(p + offset));
        }
        offset += bl;
    }
    return inside;
}

// Translates descriptors into the USBD form that minidrivers expect. The caller must have made
// room for every endpoint in the setting, and Length is left for the caller to keep.
void fill_interface(PUSBD_INTERFACE_INFORMATION info, const Setting &s, Library *e)
{
    info->InterfaceNumber = s.interface->bInterfaceNumber;
    info->AlternateSetting = s.interface->bAlternateSetting;
    info->Class = s.interface->bInterfaceClass;
    info->SubClass = s.interface->bInterfaceSubClass;
    info->Protocol = s.interface->bInterfaceProtocol;
    info->InterfaceHandle = e;
    info->NumberOfPipes = static_cast<ULONG>(s.endpoints.size());
    for (size_t i = 0; i < s.endpoints.size(); ++i) {
        const USB_ENDPOINT_DESCRIPTOR *d = s.endpoints[i];
        USBD_PIPE_INFORMATION &pipe = info->Pipes[i];
        // Bits 0 to 10 hold the packet size and bits 11 and 12 the extra transactions per
        // microframe at high speed. For 0x1400 the size is 1024 and the extra count 2, so there
        // are 3 transactions and the pipe reports 3072 bytes.
        USHORT size = static_cast<USHORT>(d->wMaxPacketSize & 0x7FF);
        USHORT transactions = static_cast<USHORT>(((d->wMaxPacketSize >> 11) & 3) + 1);
        pipe.MaximumPacketSize = static_cast<USHORT>(size * transactions);
        pipe.EndpointAddress = d->bEndpointAddress;
        pipe.Interval = d->bInterval;
        pipe.PipeType = static_cast<USBD_PIPE_TYPE>(d->bmAttributes & USB_ENDPOINT_TYPE_MASK);
        // The handle is a made-up number, not a pointer: alternate 3 with endpoint 0x81 gives
        // 0x10381. The high bit pattern keeps it from ever being null, and the low byte gives back
        // the endpoint address.
        pipe.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(static_cast<ULONG_PTR>(
            0x10000u | (static_cast<ULONG>(s.interface->bAlternateSetting) << 8) | d->bEndpointAddress));
        // A size already set by the caller is kept, so this member must be zeroed or filled in
        // before the call; the library's own block is zeroed in configure.
        if (pipe.MaximumTransferSize == 0)
            pipe.MaximumTransferSize = 4096;
    }
}

// Pointers are reset after freeing, so this can run after a configure that stopped halfway, and
// again later. USBCAMD_DescriptorLength and USBCAMD_SelectAlternateInterface take a null
// configuration as a device that isn't set up.
void free_copies(Library *e)
{
    if (e->interface != nullptr) {
        ExFreePoolWithTag(e->interface, kTag);
        e->interface = nullptr;
    }
    if (e->configuration != nullptr) {
        ExFreePoolWithTag(e->configuration, kTag);
        e->configuration = nullptr;
    }
    e->configuration_length = 0;
}

// Reads the device descriptor, then the configuration in two steps: the fixed 9-byte head tells
// the full length, and the second request fetches that much. With a wTotalLength of 423, 9 bytes
// are read first and then all 423. A short answer at any step counts as a device error.
NTSTATUS read_descriptors(Library *e)
{
    ULONG n = sizeof(USB_DEVICE_DESCRIPTOR);
    NTSTATUS s = control(e, BMREQUEST_DEVICE_TO_HOST | BMREQUEST_STANDARD | BMREQUEST_TO_DEVICE,
                         USB_REQUEST_GET_DESCRIPTOR, USB_DEVICE_DESCRIPTOR_TYPE << 8, 0, &e->device_descriptor, &n);
    if (!NT_SUCCESS(s))
        return s;
    if (n != sizeof(USB_DEVICE_DESCRIPTOR))
        return STATUS_DEVICE_DATA_ERROR;
    USB_CONFIGURATION_DESCRIPTOR head;
    n = sizeof head;
    s = control(e, BMREQUEST_DEVICE_TO_HOST | BMREQUEST_STANDARD | BMREQUEST_TO_DEVICE, USB_REQUEST_GET_DESCRIPTOR,
                USB_CONFIGURATION_DESCRIPTOR_TYPE << 8, 0, &head, &n);
    if (!NT_SUCCESS(s))
        return s;
    // A total smaller than the head would make the later cast to a configuration descriptor read
    // past the allocation.
    if (n != sizeof head || head.wTotalLength < sizeof head)
        return STATUS_DEVICE_DATA_ERROR;
    ULONG total = head.wTotalLength;
    auto *config = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(ExAllocatePoolWithTag(NonPagedPool, total, kTag));
    if (config == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    n = total;
    s = control(e, BMREQUEST_DEVICE_TO_HOST | BMREQUEST_STANDARD | BMREQUEST_TO_DEVICE, USB_REQUEST_GET_DESCRIPTOR,
                USB_CONFIGURATION_DESCRIPTOR_TYPE << 8, 0, config, &n);
    if (!NT_SUCCESS(s) || n != total) {
        ExFreePoolWithTag(config, kTag);
        return NT_SUCCESS(s) ? STATUS_DEVICE_DATA_ERROR : s;
    }
    e->configuration = config;
    // Keeps the size that was allocated, taken from the first read. find_setting is bounded by
    // this and not by the length field inside the second answer, which the device could have given
    // differently.
    e->configuration_length = total;
    return STATUS_SUCCESS;
}

// On failure this may leave one or both copies in the library state; initialise_device frees them
// through free_copies, so there is no cleanup here.
NTSTATUS configure(Library *e)
{
    NTSTATUS s = read_descriptors(e);
    if (!NT_SUCCESS(s))
        return s;
    // The device must be configured before an interface setting can be selected, and the value to
    // send comes from the descriptor just read.
    s = control(e, BMREQUEST_HOST_TO_DEVICE | BMREQUEST_STANDARD | BMREQUEST_TO_DEVICE, USB_REQUEST_SET_CONFIGURATION,
                e->configuration->bConfigurationValue, 0, nullptr, nullptr);
    if (!NT_SUCCESS(s))
        return s;
    Setting setting;
    if (!find_setting(e, 0, 0, &setting))
        return STATUS_DEVICE_DATA_ERROR;
    // Room for at least one pipe is made even if the setting has no endpoints, so the block is
    // never smaller than the declared structure.
    USHORT size = GET_USBD_INTERFACE_SIZE(setting.endpoints.empty() ? 1 : setting.endpoints.size());
    auto *info = static_cast<PUSBD_INTERFACE_INFORMATION>(ExAllocatePoolWithTag(NonPagedPool, size, kTag));
    if (info == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(info, 0, size);
    info->Length = size;
    fill_interface(info, setting, e);
    // Stored before the select call so that the block has an owner if that call fails.
    e->interface = info;
    return e->transport.SelectInterface(e->transport.Header.Context, 0, 0);
}

// The data pipe: the one the minidriver marked for data, else the first
// isochronous IN pipe.
void choose_data_pipe(Library *e)
{
    // Zero stands for no data pipe. Endpoint 0 is the control endpoint, so it can't be confused
    // with a real choice.
    e->endpoint = 0;
    PUSBD_INTERFACE_INFORMATION info = e->interface;
    if (info == nullptr)
        return;
    // Marks are matched to pipes by index, and a marked pipe counts only if it is isochronous. If
    // pipe 0 is marked but is an interrupt pipe while pipe 1 is an unmarked isochronous IN pipe,
    // this loop finds nothing and the next picks pipe 1.
    for (ULONG i = 0; i < info->NumberOfPipes && i < e->pipe_count; ++i) {
        UCHAR flags = e->pipe_config[i].PipeConfigFlags;
        if ((flags & (USBCAMD_DATA_PIPE | USBCAMD_MULTIPLEX_PIPE)) && info->Pipes[i].PipeType == UsbdPipeTypeIsochronous) {
            e->endpoint = info->Pipes[i].EndpointAddress;
            return;
        }
    }
    for (ULONG i = 0; i < info->NumberOfPipes; ++i) {
        // Bit 7 of an endpoint address means device to host, so 0x82 qualifies and 0x02 does not.
        if (info->Pipes[i].PipeType == UsbdPipeTypeIsochronous && (info->Pipes[i].EndpointAddress & 0x80)) {
            e->endpoint = info->Pipes[i].EndpointAddress;
            return;
        }
    }
}

// Brings the device up in a fixed order: transport, descriptors and configuration, the
// minidriver's configure routine, data pipe choice, and then its initialise routine. Each step
// uses what the one before it produced. The later interface is used if
// USBCAMD_InitializeNewInterface was called before this; otherwise the older callback table has to
// come with this call.
NTSTATUS initialise_device(PUSBCAMD_DEVICE_EXTENSION x, PUSBCAMD_DEVICE_DATA data1)
{
    Library *e = lib(x);
    if (data1 != nullptr) {
        e->data1 = *data1;
        e->have_data1 = true;
    }
    if (!e->v2 && !e->have_data1)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS s = query_transport(e);
    if (!NT_SUCCESS(s))
        return s;
    s = configure(e);
    PVOID context = context_of(x);
    if (NT_SUCCESS(s)) {
        if (e->v2) {
            // Cleared first, so pipes the minidriver leaves alone carry no marks and
            // choose_data_pipe falls back to its own search.
            std::memset(e->pipe_config, 0, sizeof e->pipe_config);
            ULONG pipes = e->interface->NumberOfPipes;
            if (pipes > 16)
                pipes = 16;
            e->pipe_count = pipes;
            s = e->data2.CamConfigureEx != nullptr
                    ? e->data2.CamConfigureEx(e->pdo, context, e->interface, e->configuration, pipes, e->pipe_config,
                                              &e->device_descriptor)
                    : STATUS_SUCCESS;
        } else {
            // The older callback reports a pipe index instead of flags, so the index is turned
            // into a mark that choose_data_pipe understands. With three pipes, an answer of 2
            // marks the third; -1 or 3 marks none.
            LONG data_pipe = -1, sync_pipe = -1;
            s = e->data1.CamConfigure != nullptr
                    ? e->data1.CamConfigure(e->pdo, context, e->interface, e->configuration, &data_pipe, &sync_pipe)
                    : STATUS_SUCCESS;
            e->pipe_count = e->interface->NumberOfPipes < 16 ? e->interface->NumberOfPipes : 16;
            std::memset(e->pipe_config, 0, sizeof e->pipe_config);
            if (NT_SUCCESS(s) && data_pipe >= 0 && static_cast<ULONG>(data_pipe) < e->pipe_count)
                e->pipe_config[data_pipe].PipeConfigFlags = USBCAMD_DATA_PIPE;
        }
    }
    if (NT_SUCCESS(s)) {
        choose_data_pipe(e);
        PCAM_INITIALIZE_ROUTINE init = e->v2 ? e->data2.CamInitialize : e->data1.CamInitialize;
        if (init != nullptr)
            s = init(e->pdo, context);
    }
    if (!NT_SUCCESS(s)) {
        free_copies(e);
        release_transport(e);
        return s;
    }
    e->initialised = true;
    e->power = PowerDeviceD0;
    return STATUS_SUCCESS;
}

// Undoes initialise_device, and does nothing if that never succeeded or this has already run. The
// minidriver's routine is called while the transport still works, since it may send vendor
// commands; the copies and the transport go last. Its status is returned, but a failure doesn't
// stop the teardown.
NTSTATUS uninitialise_device(PUSBCAMD_DEVICE_EXTENSION x)
{
    Library *e = lib(x);
    if (!e->initialised)
        return STATUS_SUCCESS;
    // streams are closed by now; whatever the pump still holds goes
    pump_release(x);
    PCAM_INITIALIZE_ROUTINE uninit = e->v2 ? e->data2.CamUnInitialize : e->data1.CamUnInitialize;
    NTSTATUS s = uninit != nullptr ? uninit(e->pdo, context_of(x)) : STATUS_SUCCESS;
    // Alternate 0 is put back when the device is still there; after a surprise removal there is
    // nothing to send the request to.
    if (!e->surprise_removed && e->have_transport)
        e->transport.SelectInterface(e->transport.Header.Context, 0, 0);
    free_copies(e);
    release_transport(e);
    e->initialised = false;
    return s;
}

// ---- the direct-call interface ----

NTSTATUS wait_on_device_event(PVOID, ULONG, PVOID, ULONG, PCOMMAND_COMPLETE_FUNCTION, PVOID, BOOLEAN)
{
    // The completion routine isn't called, so a caller learns the outcome from the return value
    // alone. The same holds for the bulk call below.
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS bulk_read_write(PVOID, USHORT, PVOID, ULONG, PCOMMAND_COMPLETE_FUNCTION, PVOID)
{
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS set_iso_pipe_state(PVOID context, ULONG flags)
{
    PUSBCAMD_DEVICE_EXTENSION x = extension_of_context(context);
    if (x == nullptr || (flags != USBCAMD_START_STREAM && flags != USBCAMD_STOP_STREAM))
        return STATUS_INVALID_PARAMETER;
    Library *e = lib(x);
    // The state is changed under the pump's mutex, so the pump can't see it change while holding
    // the lock. The wait has no timeout, so callers must be at an IRQL where blocking is allowed.
    KeWaitForSingleObject(&e->pump_lock, Executive, KernelMode, FALSE, nullptr);
    e->iso_pipe_state = flags;
    KeReleaseMutex(&e->pump_lock, FALSE);
    return STATUS_SUCCESS;
}

NTSTATUS cancel_bulk_read_write(PVOID, ULONG) { return STATUS_NOT_IMPLEMENTED; }

// Serves as both reference and dereference. Nothing is counted, so holding the interface doesn't
// keep the device extension alive.
void interface_reference(PVOID) {}

NTSTATUS query_usbcamd_interface(PUSBCAMD_DEVICE_EXTENSION x, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    // Any other request gets STATUS_NOT_IMPLEMENTED, the same answer USBCAMD_AdapterReceivePacket
    // gives to commands it doesn't know.
    if (sp->MajorFunction != IRP_MJ_PNP || sp->MinorFunction != IRP_MN_QUERY_INTERFACE ||
        sp->Parameters.QueryInterface.InterfaceType == nullptr ||
        !IsEqualGUID(sp->Parameters.QueryInterface.InterfaceType, &GUID_USBCAMD_INTERFACE))
        return STATUS_NOT_IMPLEMENTED;
    if (sp->Parameters.QueryInterface.Interface == nullptr ||
        sp->Parameters.QueryInterface.Size < sizeof(USBCAMD_INTERFACE))
        return STATUS_INVALID_PARAMETER;
    auto *out = reinterpret_cast<PUSBCAMD_INTERFACE>(sp->Parameters.QueryInterface.Interface);
    out->Interface.Size = sizeof(USBCAMD_INTERFACE);
    out->Interface.Version = USBCAMD_VERSION_200;
    // Hands out the minidriver's context, not the extension, because the direct calls find their
    // way back through extension_of_context.
    out->Interface.Context = context_of(x);
    out->Interface.InterfaceReference = interface_reference;
    out->Interface.InterfaceDereference = interface_reference;
    out->USBCAMD_WaitOnDeviceEvent = wait_on_device_event;
    out->USBCAMD_BulkReadWrite = bulk_read_write;
    out->USBCAMD_SetVideoFormat = set_video_format;
    out->USBCAMD_SetIsoPipeState = set_iso_pipe_state;
    out->USBCAMD_CancelBulkReadWrite = cancel_bulk_read_write;
    return STATUS_SUCCESS;
}

// First sight of a device: the library's state in its extension.
void first_sight(PUSBCAMD_DEVICE_EXTENSION x, PPORT_CONFIGURATION_INFORMATION config, Registration *reg)
{
    // Must come before the lists and locks are set up: a zeroed list head is not an empty list,
    // which has to point at itself.
    std::memset(x, 0, sizeof *x);
    // Marks the extension as set up, so a second pass of the same initialise request through
    // USBCAMD_AdapterReceivePacket doesn't wipe it.
    x->Sig = kSig;
    for (ULONG i = 0; i < USBCAMD_MAX_STREAMS; ++i) {
        InitializeListHead(&x->StreamControlSRBList[i]);
        InitializeListHead(&x->StreamSRBList[i]);
        KeInitializeSpinLock(&x->StreamSRBSpinLock[i]);
    }
    KeInitializeSpinLock(&x->ControlSRBSpinLock);
    KeInitializeSpinLock(&x->RVData.VbiReadExtensionSpinLock);
    InitializeListHead(&x->RVData.UnusedPendingVbiReadExtensions);
    InitializeListHead(&x->RVData.UsedPendingVbiReadExtensions);
    for (ULONG i = 0; i < USBCAMD_VBI_READ_EXTENSIONS; ++i) {
        x->RVData.VbiReadExtensions[i].pDeviceExtension = x;
        InsertTailList(&x->RVData.UnusedPendingVbiReadExtensions, &x->RVData.VbiReadExtensions[i].ListEntry);
    }
    Library *e = lib(x);
    e->registration = reg;
    e->fdo = config->ClassDeviceObject;
    // Transport queries go to this object, while the minidriver's callbacks are handed pdo, which
    // falls back to the same object if no separate one is given.
    e->lower = config->PhysicalDeviceObject;
    e->pdo = config->RealPhysicalDeviceObject != nullptr ? config->RealPhysicalDeviceObject
                                                         : config->PhysicalDeviceObject;
    e->iso_pipe_state = USBCAMD_START_STREAM;
    pump_init(x);
}

}  // namespace

extern "C" ULONG USBCAMD_DriverEntry(PVOID Context1, PVOID Context2, ULONG DeviceContextSize, ULONG FrameContextSize,
                                     PADAPTER_RECEIVE_PACKET_ROUTINE ReceivePacket)
{
    auto driver = static_cast<PDRIVER_OBJECT>(Context1);
    // The limits keep the later sum for DeviceExtensionSize well inside a ULONG.
    if (driver == nullptr || ReceivePacket == nullptr || DeviceContextSize > (64u << 20) ||
        FrameContextSize > (1u << 20))
        return static_cast<ULONG>(STATUS_INVALID_PARAMETER);
    PVOID ext;
    NTSTATUS s = IoAllocateDriverObjectExtension(driver, &registration_key, sizeof(Registration), &ext);
    if (!NT_SUCCESS(s))
        return static_cast<ULONG>(s);
    auto *r = static_cast<Registration *>(ext);
    r->device_context_size = DeviceContextSize;
    r->frame_context_size = FrameContextSize;
    r->receive_packet = ReceivePacket;
    HW_INITIALIZATION_DATA init{};
    init.HwInitializationDataSize = sizeof init;
    init.HwReceivePacket = ReceivePacket;
    init.HwCancelPacket = cancel_packet;
    // One allocation per device holds the library's part and the minidriver's context, so the two
    // live and die together.
    init.DeviceExtensionSize = static_cast<ULONG>(USBCAMD_DEVICE_EXTENSION_SPACE + DeviceContextSize);
    init.PerRequestExtensionSize = sizeof(USBCAMD_READ_EXTENSION);
    init.PerStreamExtensionSize = sizeof(USBCAMD_CHANNEL_EXTENSION);
    init.BusMasterDMA = FALSE;
    // The class driver then doesn't serialise requests, so they can arrive at the same time;
    // shared state such as power and surprise_removed is therefore written under the pump lock.
    init.TurnOffSynchronization = TRUE;
    return static_cast<ULONG>(StreamClassRegisterAdapter(driver, Context2, &init));
}

// Finds or creates the library state and, if asked, carries out the request and completes it. With
// NeedsCompletion false the caller merely gets its context and still owns the request. A
// minidriver can use that on the initialise request to get a context for
// USBCAMD_InitializeNewInterface, then pass the same request again to have it carried out.
extern "C" PVOID USBCAMD_AdapterReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb, PUSBCAMD_DEVICE_DATA DeviceData,
                                              PDEVICE_OBJECT *DeviceObject, BOOLEAN NeedsCompletion)
{
    PUSBCAMD_DEVICE_EXTENSION x = extension_of_srb(Srb);
    if (Srb->Command == SRB_INITIALIZE_DEVICE && x->Sig != kSig) {
        PPORT_CONFIGURATION_INFORMATION config = Srb->CommandData.ConfigInfo;
        auto *reg = static_cast<Registration *>(
            IoGetDriverObjectExtension(config->ClassDeviceObject->DriverObject, &registration_key));
        first_sight(x, config, reg);
    }
    Library *e = lib(x);
    if (DeviceObject != nullptr)
        *DeviceObject = e->pdo;
    PVOID context = context_of(x);
    if (!NeedsCompletion)
        return context;

    NTSTATUS status;
    switch (Srb->Command) {
    case SRB_INITIALIZE_DEVICE:
        status = initialise_device(x, DeviceData);
        // The class driver sizes the buffer for the later stream information request from this, so
        // it has to be set before the initialise request completes.
        if (NT_SUCCESS(status))
            Srb->CommandData.ConfigInfo->StreamDescriptorSize =
                sizeof(HW_STREAM_HEADER) + USBCAMD_MAX_STREAMS * sizeof(HW_STREAM_INFORMATION);
        break;
    case SRB_UNINITIALIZE_DEVICE:
        status = uninitialise_device(x);
        break;
    case SRB_GET_STREAM_INFO:
        learn_streams(x, Srb);
        status = STATUS_SUCCESS;
        break;
    case SRB_OPEN_STREAM:
        status = open_stream(x, Srb);
        break;
    case SRB_CLOSE_STREAM:
        status = close_stream(x, Srb);
        break;
    case SRB_INITIALIZATION_COMPLETE:
    case SRB_PAGING_OUT_DRIVER:
        status = STATUS_SUCCESS;
        break;
    case SRB_SURPRISE_REMOVAL:
        // Reads are refused from here on (under the pump lock, where they are
        // queued); those already waiting will never get a frame.
        pump_lock(x);
        e->surprise_removed = true;
        pump_unlock(x);
        for (ULONG n = 0; n < USBCAMD_MAX_STREAMS; ++n)
            cancel_reads(x, n, STATUS_DEVICE_NOT_CONNECTED);
        status = STATUS_SUCCESS;
        break;
    case SRB_CHANGE_POWER_STATE: {
        DEVICE_POWER_STATE state = Srb->CommandData.DeviceState;
        PCAM_STATE_ROUTINE routine = nullptr;
        // Callbacks run just on crossing the boundary of D0. Going from D0 to D2 saves, D2 to D3
        // calls nothing, and D3 to D0 restores. The new state is recorded even if the callback
        // fails, and its status is passed on.
        if (state == PowerDeviceD0 && e->power != PowerDeviceD0)
            routine = e->v2 ? e->data2.CamRestoreState : e->data1.CamRestoreState;
        else if (state != PowerDeviceD0 && e->power == PowerDeviceD0)
            routine = e->v2 ? e->data2.CamSaveState : e->data1.CamSaveState;
        status = routine != nullptr && e->initialised ? routine(e->pdo, context) : STATUS_SUCCESS;
        pump_lock(x);
        e->power = state;
        pump_unlock(x);
        break;
    }
    case SRB_UNKNOWN_DEVICE_COMMAND:
        status = Srb->Irp != nullptr ? query_usbcamd_interface(x, Srb->Irp) : STATUS_NOT_IMPLEMENTED;
        break;
    default:
        status = STATUS_NOT_IMPLEMENTED;
        break;
    }
    Srb->Status = status;
    // Hands the request back to the class driver, so neither this function nor the minidriver may
    // touch Srb afterwards. The returned context was worked out beforehand.
    StreamClassDeviceNotification(DeviceRequestComplete, Srb->HwDeviceExtension, Srb);
    return context;
}

// Switches the device to the later callback table. It has to come after the extension is set up
// and before initialise_device runs, which chooses its callbacks by the v2 flag. The table is
// copied, so the caller's may go away. A return of 0 means refusal.
extern "C" ULONG USBCAMD_InitializeNewInterface(PVOID DeviceContext, PVOID DeviceData, ULONG Version,
                                                ULONG CamControlFlag)
{
    PUSBCAMD_DEVICE_EXTENSION x = extension_of_context(DeviceContext);
    if (x == nullptr || DeviceData == nullptr || Version != USBCAMD_VERSION_200)
        return 0;
    Library *e = lib(x);
    e->data2 = *static_cast<PUSBCAMD_DEVICE_DATA2>(DeviceData);
    e->v2 = true;
    e->cam_control_flag = CamControlFlag;
    return USBCAMD_VERSION_200;
}

// Runs the command synchronously and then calls the completion routine, if there is one, before
// returning the same status. A call refused for bad parameters returns without calling it.
extern "C" NTSTATUS USBCAMD_ControlVendorCommand(PVOID DeviceContext, UCHAR Request, USHORT Value, USHORT Index,
                                                 PVOID Buffer, PULONG BufferLength, BOOLEAN GetData,
                                                 PCOMMAND_COMPLETE_FUNCTION CommandComplete, PVOID CommandContext)
{
    PUSBCAMD_DEVICE_EXTENSION x = extension_of_context(DeviceContext);
    if (x == nullptr)
        return STATUS_INVALID_PARAMETER;
    Library *e = lib(x);
    if (BufferLength != nullptr && *BufferLength != 0 && Buffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (KeGetCurrentIrql() > PASSIVE_LEVEL)
        DbgPrint("usbcam: a vendor command at level %u is run at once\n", KeGetCurrentIrql());
    UCHAR type = BMREQUEST_VENDOR | BMREQUEST_TO_DEVICE | (GetData ? BMREQUEST_DEVICE_TO_HOST : 0);
    ULONG zero = 0;
    NTSTATUS s = control(e, type, Request, Value, Index, Buffer, BufferLength != nullptr ? BufferLength : &zero);
    if (CommandComplete != nullptr)
        CommandComplete(DeviceContext, CommandContext, s);
    return s;
}

extern "C" NTSTATUS USBCAMD_SelectAlternateInterface(PVOID DeviceContext, PUSBD_INTERFACE_INFORMATION RequestInterface)
{
    PUSBCAMD_DEVICE_EXTENSION x = extension_of_context(DeviceContext);
    if (x == nullptr || RequestInterface == nullptr)
        return STATUS_INVALID_PARAMETER;
    Library *e = lib(x);
    if (!e->have_transport || e->configuration == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    // Checked before the interface number and alternate setting are read, since both lie in this
    // fixed part.
    if (RequestInterface->Length < offsetof(USBD_INTERFACE_INFORMATION, Pipes))
        return STATUS_BUFFER_TOO_SMALL;
    Setting setting;
    if (!find_setting(e, RequestInterface->InterfaceNumber, RequestInterface->AlternateSetting, &setting))
        return STATUS_INVALID_PARAMETER;
    // Tested before the device is switched, so a caller with too small a block gets an error while
    // the old setting stays in force.
    if (RequestInterface->Length < GET_USBD_INTERFACE_SIZE(setting.endpoints.size()))
        return STATUS_BUFFER_TOO_SMALL;
    NTSTATUS s = e->transport.SelectInterface(e->transport.Header.Context, RequestInterface->InterfaceNumber,
                                              RequestInterface->AlternateSetting);
    if (!NT_SUCCESS(s))
        return s;
    fill_interface(RequestInterface, setting, e);
    // Length in the library's copy serves as its capacity. The new description is copied if it
    // fits, and the old Length is put back, because otherwise a smaller setting would shrink the
    // capacity seen by the next call. If it doesn't fit, the copy stays as it was.
    if (e->interface != nullptr && e->interface->Length >= RequestInterface->Length) {
        USHORT keep = e->interface->Length;
        std::memcpy(e->interface, RequestInterface, RequestInterface->Length);
        e->interface->Length = keep;
    }
    return STATUS_SUCCESS;
}

extern "C" ULONG USBCAMD_DescriptorLength(PVOID DeviceContext)
{
    PUSBCAMD_DEVICE_EXTENSION x = extension_of_context(DeviceContext);
    Library *e = x != nullptr ? lib(x) : nullptr;
    // Gives 0 for an unknown context and while no configuration is held, that is, before
    // initialisation or after teardown.
    return e != nullptr && e->configuration != nullptr ? e->configuration->wTotalLength : 0;
}

extern "C" NTSTATUS USBCAMD_SetFrameInterval(PVOID DeviceContext, ULONG FrameInterval)
{
    PUSBCAMD_DEVICE_EXTENSION x = extension_of_context(DeviceContext);
    if (x == nullptr)
        return STATUS_INVALID_PARAMETER;
    // Stored atomically without taking the pump lock, so the call doesn't block.
    std::atomic_ref<ULONG>(lib(x)->frame_interval).store(FrameInterval);
    return STATUS_SUCCESS;
}
