// Initialise-device and initialisation-complete: the service-key switches,
// the settings and the pin assignment, the class library's initialisation,
// OrvScan's interface, "CreatefileName", the class library's direct-call
// interface and the filter registrations.
#include <cstring>

#include "frontend/bridge.h"
#include "frontend/crossbar.h"
#include "frontend/settings.h"
#include "orvmini_core.h"

namespace {

constexpr PCWSTR kServiceKey = u"\\REGISTRY\\Machine\\SYSTEM\\CurrentControlSet\\Services\\OrvMini";

// The final FALSE tells the class library not to complete the request, so completing it stays with
// this driver's caller. The returned pointer is used as this driver's own context.
PDUROVUZO_DEVICE_CONTEXT context_of(PHW_STREAM_REQUEST_BLOCK srb)
{
    return static_cast<PDUROVUZO_DEVICE_CONTEXT>(USBCAMD_AdapterReceivePacket(srb, nullptr, nullptr, FALSE));
}

// "Pin Type" -> stream numbers of capture, still, preview, analog video in,
// VBI, and the number of streams.
struct PinTable {
    // A role whose number is at or above count has no stream in that layout: the last row has
    // count 3, so capture 0, still 1 and analog 2 exist, while preview 3 and vbi 4 do not.
    int capture, still, preview, analog, vbi;
    ULONG count;
};
// Indexed by the pin assignment setting. The analog number must agree with the position of the
// IN(0x5) entry in the kCapturePins list of the same number, e.g. 3 in the first row and index 3
// in kCapturePins0.
constexpr PinTable kPinTables[] = {
    {0, 1, 2, 3, 4, 5},
    {0, 2, 3, 1, 4, 2},
    {0, 1, 4, 2, 3, 4},
    {0, 1, 3, 2, 4, 3},
};

// ---- filter registrations ----

constexpr ULONG kStandardMedium = 0xFFFFFFFFUL;  // KSMEDIUMSETID_Standard

struct PinEntry {
    BOOL output;
    ULONG medium;  // the device's own medium set 0x0-0xF, or kStandardMedium
};

// Splits the pin list into the two parallel arrays the class library takes, one for directions and
// one for mediums. They live on the stack with room for 8 pins, and a longer list is refused
// before anything is written. The longest list here has 7.
NTSTATUS register_filter(PDUROVUZO_DEVICE_CONTEXT c, const GUID &category, const PinEntry *pins, ULONG count)
{
    BOOL directions[8];
    KSPIN_MEDIUM mediums[8];
    if (count > RTL_NUMBER_OF(directions))
        return STATUS_INVALID_PARAMETER;
    for (ULONG i = 0; i < count; ++i) {
        directions[i] = pins[i].output;
        mediums[i] = KSPIN_MEDIUM{};
        // The standard medium marks a pin open to general connection. A numbered one is looked up
        // as a medium set, which ties the pin to the pin of another filter registered with the
        // same number.
        mediums[i].Set = pins[i].medium == kStandardMedium ? KSMEDIUMSETID_Standard : Crossbar_MediumSet(pins[i].medium);
        mediums[i].Id = 0;
        mediums[i].Flags = 0;
    }
    return StreamClassRegisterFilterWithNoKSPins(c->pPnPDeviceObject, &category, count, directions, mediums,
                                                 nullptr);
}

#define OUT_STD {TRUE, kStandardMedium}
#define IN(n) {FALSE, n}
#define OUT(n) {TRUE, n}
// Entries stand in stream-number order, so the position in the list is the pin number.
constexpr PinEntry kCapturePins0[] = {OUT_STD, OUT_STD, OUT_STD, IN(0x5), OUT(0xB)};
constexpr PinEntry kCapturePins1[] = {OUT_STD, IN(0x5), OUT_STD};
constexpr PinEntry kCapturePins2[] = {OUT_STD, OUT_STD, IN(0x5), OUT(0xB)};
constexpr PinEntry kCapturePins3[] = {OUT_STD, OUT_STD, IN(0x5)};
// The numbers are the wiring between the filters. 0x5 leaves the crossbar here and enters the
// capture filter, 0x2 comes from kTvTuner, and 0x3 comes from kTvAudio, which is itself fed by the
// tuner's 0x7. Changing a number on one side alone breaks that link.
constexpr PinEntry kCrossbarWithTuner[] = {IN(0x0), IN(0x1), IN(0x2), IN(0x3), IN(0x4), OUT(0x5), OUT(0x6)};
// Without a tuner the inputs 0x2 and 0x3 are dropped, since no tuner or TV audio filter is
// registered to feed them.
constexpr PinEntry kCrossbarWithoutTuner[] = {IN(0x0), IN(0x1), IN(0x4), OUT(0x5), OUT(0x6)};
constexpr PinEntry kTvTuner[] = {OUT(0x2), OUT(0x7), OUT(0x8), OUT(0x9)};
constexpr PinEntry kTvAudio[] = {IN(0x7), OUT(0x3)};
#undef OUT_STD
#undef IN
#undef OUT

// ---- "CreatefileName" ----

constexpr PCWSTR kCreateFileValue = u"CreatefileName";

// Queries twice: first with no buffer to learn the size, then into a pool block of that size.
// Answers false for a missing or empty value, which makes store_create_file_name write a new one.
bool value_present(HANDLE key)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, kCreateFileValue);
    ULONG needed = 0;
    NTSTATUS s = ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &needed);
    // With a zero-length buffer, the "too small" statuses are the normal answer for a value that
    // exists. Other failures, such as a name not found, count as absent.
    if (s != STATUS_BUFFER_TOO_SMALL && s != STATUS_BUFFER_OVERFLOW && !NT_SUCCESS(s))
        return false;
    // A size that ends where Data starts means the value holds no bytes.
    if (needed <= offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data))
        return false;
    auto *info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePoolWithTag(PagedPool, needed, ORVMINI_POOL_TAG));
    if (info == nullptr)
        return true;  // cannot tell: leave whatever is there
    bool present = false;
    if (NT_SUCCESS(ZwQueryValueKey(key, &name, KeyValuePartialInformation, info, needed, &needed))) {
        // Present and not empty: some data beyond a terminating zero.
        const auto *text = reinterpret_cast<const WCHAR *>(info->Data);
        // The length is tested first, so text[0] is read only when a whole character was returned.
        present = info->DataLength >= sizeof(WCHAR) && text[0] != 0;
    }
    ExFreePoolWithTag(info, ORVMINI_POOL_TAG);
    return present;
}

// "\\.\" and the interface name without its "\??" or "\DosDevices" prefix.
void write_create_file_name(PDUROVUZO_DEVICE_CONTEXT c, HANDLE key)
{
    PZZWSTR list = nullptr;
    // Interfaces not yet enabled are included, so the name can be found before the capture
    // interface is switched on. The result is a list of strings closed by an empty one; only the
    // first is used, and an empty list gives length 0.
    if (!NT_SUCCESS(IoGetDeviceInterfaces(&KSCATEGORY_CAPTURE, c->pPnPDeviceObject, DEVICE_INTERFACE_INCLUDE_NONACTIVE,
                                          &list)) ||
        list == nullptr)
        return;
    const WCHAR *first = list;
    ULONG length = 0;
    while (first[length] != 0)
        ++length;
    if (length != 0) {
        ULONG skip = length >= 2 && first[1] == u'?' ? 3 : 11;
        // Keeps length - skip from wrapping around, as both are unsigned.
        if (skip > length)
            skip = length;
        static const WCHAR kPrefix[] = u"\\\\.";
        const ULONG prefix = RTL_NUMBER_OF(kPrefix) - 1;
        const ULONG chars = prefix + (length - skip);
        auto *value =
            static_cast<WCHAR *>(ExAllocatePoolWithTag(PagedPool, (chars + 1) * sizeof(WCHAR), ORVMINI_POOL_TAG));
        if (value != nullptr) {
            std::memcpy(value, kPrefix, prefix * sizeof(WCHAR));
            std::memcpy(value + prefix, first + skip, (length - skip) * sizeof(WCHAR));
            value[chars] = 0;
            UNICODE_STRING name;
            RtlInitUnicodeString(&name, kCreateFileValue);
            ZwSetValueKey(key, &name, 0, REG_SZ, value, chars * sizeof(WCHAR));
            ExFreePoolWithTag(value, ORVMINI_POOL_TAG);
        }
    }
    // The list was allocated by IoGetDeviceInterfaces, and the caller has to free it.
    ExFreePool(list);
}

// Writes the name only when none is stored, so a value already in the driver key survives later
// starts.
void store_create_file_name(PDUROVUZO_DEVICE_CONTEXT c)
{
    HANDLE key = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(c->pPnPDeviceObject, PLUGPLAY_REGKEY_DRIVER, KEY_READ | KEY_WRITE, &key)))
        return;
    if (!value_present(key))
        write_create_file_name(c, key);
    ZwClose(key);
}

}  // namespace

// Needs the settings loaded first, as it reads ulPinAssignment. For a device outside the family,
// or a setting beyond the table, PinAssign keeps what it held.
extern "C" VOID PinAssign_FromSettings(PDUROVUZO_DEVICE_CONTEXT Context)
{
    if (!FrontEnd_IsFamilyDevice(Context))
        return;
    ULONG type = Context->VDC.Setting.ulPinAssignment;
    if (type >= RTL_NUMBER_OF(kPinTables))
        return;
    const PinTable &t = kPinTables[type];
    PIN_ASSIGN_S &p = Context->VDC.PinAssign;
    p.nCapturePinNum = t.capture;
    p.nStillPinNum = t.still;
    p.nPreviewPinNum = t.preview;
    p.nAnalogVideoInPinNum = t.analog;
    p.nVBIPinNum = t.vbi;
    p.nMaxPinNum = t.count;
}

// Prepares the context in a fixed order: device objects, class library interface, settings, then
// the pin assignment derived from them. Returns FALSE when the settings cannot be loaded.
extern "C" BOOLEAN AdapterInitializeDevice(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PDUROVUZO_DEVICE_CONTEXT c = context_of(Srb);
    // The front end part is set up only while its ready flag is clear; the core part below is set
    // up on each call.
    if (!c->bFrontEndReady)
        FrontEnd_InitializeContext(c);
    Core_InitializeContext(c);
    PPORT_CONFIGURATION_INFORMATION config = Srb->CommandData.ConfigInfo;
    c->pDeviceObject = config->ClassDeviceObject;
    // The real physical device object is preferred when the class driver supplies one; registry,
    // interface and filter registration calls use this pointer later.
    c->pPnPDeviceObject =
        config->RealPhysicalDeviceObject != nullptr ? config->RealPhysicalDeviceObject : config->PhysicalDeviceObject;
    USBCAMD_InitializeNewInterface(c, const_cast<PUSBCAMD_DEVICE_DATA2>(&OrvMini_CameraData2), USBCAMD_VERSION_200,
                                   USBCAMD_CamControlFlag_AssociatedFormat |
                                       USBCAMD_CamControlFlag_EnableDeviceEvents);
    c->hDebugFile = nullptr;
    Registry_QueryDword(kServiceKey, u"WHQLBadStillFormatEnable", &c->ulWHQLBadStillFormatEnable);
    Registry_QueryDword(kServiceKey, u"WHQLSSRegisterEnable", &c->ulWHQLSSRegisterEnable);
    if (!NT_SUCCESS(Settings_LoadCurrent(c)))
        return FALSE;
    c->ulGPIOBuffer = 0xFFFFFFFFUL;
    PinAssign_FromSettings(c);
    return TRUE;
}

extern "C" VOID AdapterInitializeDeviceComplete(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PDUROVUZO_DEVICE_CONTEXT c = context_of(Srb);
    auto *buffer = static_cast<PORVSTI_INTERFACE_S>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(ORVSTI_INTERFACE_S), ORVMINI_POOL_TAG));
    if (buffer == nullptr)
        return;
    // Zeroed so that calls the query leaves unfilled read as null, which the test below relies on
    // instead of a status.
    std::memset(buffer, 0, sizeof *buffer);
    QueryOrvStiInterface(c->pDeviceObject, buffer);
    // Only an interface with the calls this driver makes is kept.
    if (buffer->ORVSTI_SetFormat != nullptr && buffer->ORVSTI_Next != nullptr && buffer->ORVSTI_NewFrame != nullptr)
        c->OrvStiInterface = *buffer;
    else
        c->OrvStiInterface.Version = 0;
    ExFreePoolWithTag(buffer, ORVMINI_POOL_TAG);

    c->pDeviceObject = Srb->CommandData.ConfigInfo->ClassDeviceObject;
    store_create_file_name(c);
    c->ulGPIOBuffer = 0xFFFFFFFFUL;
}

// Sends a query-interface request down to DeviceObject and waits for the answer, so it must run
// where blocking is allowed. On success the callee has filled the caller's Interface.
extern "C" NTSTATUS QueryUsbcamdInterface(PDEVICE_OBJECT DeviceObject, PUSBCAMD_INTERFACE Interface)
{
    if (DeviceObject == nullptr || Interface == nullptr)
        return STATUS_INVALID_PARAMETER;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, DeviceObject, nullptr, 0, nullptr, &event, &iosb);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Plug and Play requests must start out as not supported, so that a stack in which no driver
    // handles the query reports exactly that.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MinorFunction = IRP_MN_QUERY_INTERFACE;
    sp->Parameters.QueryInterface.InterfaceType = &GUID_USBCAMD_INTERFACE;
    sp->Parameters.QueryInterface.Size = sizeof(USBCAMD_INTERFACE);
    sp->Parameters.QueryInterface.Version = USBCAMD_VERSION_200;
    sp->Parameters.QueryInterface.Interface = &Interface->Interface;
    sp->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
    NTSTATUS s = IoCallDriver(DeviceObject, irp);
    // The event and status block are on this stack frame, so the function must not return while
    // the request is pending. The final status is then in iosb, not in the IoCallDriver result.
    if (s == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        s = iosb.Status;
    }
    return s;
}

// An assignment outside 0 to 3 registers nothing and still counts as success, so initialisation
// goes on.
extern "C" NTSTATUS Registration_CaptureFilter(PDUROVUZO_DEVICE_CONTEXT Context)
{
    switch (Context->VDC.Setting.ulPinAssignment) {
    case 0:
        return register_filter(Context, KSCATEGORY_CAPTURE, kCapturePins0, RTL_NUMBER_OF(kCapturePins0));
    case 1:
        return register_filter(Context, KSCATEGORY_CAPTURE, kCapturePins1, RTL_NUMBER_OF(kCapturePins1));
    case 2:
        return register_filter(Context, KSCATEGORY_CAPTURE, kCapturePins2, RTL_NUMBER_OF(kCapturePins2));
    case 3:
        return register_filter(Context, KSCATEGORY_CAPTURE, kCapturePins3, RTL_NUMBER_OF(kCapturePins3));
    default:
        return STATUS_SUCCESS;
    }
}

// Registers the crossbar and, when a tuner is present, the TV tuner and TV audio filters. Boards
// outside the family, or with a video input configuration other than 1, succeed with none of them.
extern "C" NTSTATUS Registration_FrontEndFilters(PDUROVUZO_DEVICE_CONTEXT Context)
{
    if (!FrontEnd_IsFamilyDevice(Context) || Context->VDC.Setting.ulVideoInputConfiguration != 1)
        return STATUS_SUCCESS;
    // A device id of 0 means no tuner, so the crossbar stands alone.
    if (Context->VDC.TvTunerInfo.m_DeviceId == 0)
        return register_filter(Context, KSCATEGORY_CROSSBAR, kCrossbarWithoutTuner,
                               RTL_NUMBER_OF(kCrossbarWithoutTuner));
    NTSTATUS s = register_filter(Context, KSCATEGORY_CROSSBAR, kCrossbarWithTuner, RTL_NUMBER_OF(kCrossbarWithTuner));
    // Each registration runs only if the one before succeeded, and the first failure is what the
    // caller gets.
    if (NT_SUCCESS(s))
        s = register_filter(Context, KSCATEGORY_TVTUNER, kTvTuner, RTL_NUMBER_OF(kTvTuner));
    if (NT_SUCCESS(s))
        s = register_filter(Context, KSCATEGORY_TVAUDIO, kTvAudio, RTL_NUMBER_OF(kTvAudio));
    return s;
}

extern "C" NTSTATUS AdapterInitializationComplete(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PDUROVUZO_DEVICE_CONTEXT c = context_of(Srb);
    auto *buffer = static_cast<PUSBCAMD_INTERFACE>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(USBCAMD_INTERFACE), ORVMINI_POOL_TAG));
    if (buffer == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(buffer, 0, sizeof *buffer);
    // The status is not needed: the buffer was zeroed, so a null USBCAMD_SetIsoPipeState shows
    // that the query brought nothing usable. Version 0 then records that in the context.
    QueryUsbcamdInterface(c->pDeviceObject, buffer);
    if (buffer->USBCAMD_SetIsoPipeState != nullptr)
        c->UsbcamdInterface = *buffer;
    else
        c->UsbcamdInterface.Interface.Version = 0;
    ExFreePoolWithTag(buffer, ORVMINI_POOL_TAG);

    // The capture filter comes first, and its failure keeps the front end filters from being
    // registered.
    NTSTATUS s = Registration_CaptureFilter(c);
    if (!NT_SUCCESS(s))
        return s;
    return Registration_FrontEndFilters(c);
}
