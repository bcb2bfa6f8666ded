// The stream-class request routine: the requests the driver handles itself,
// stream opens and closes with the pins' own routines, and the routines of the
// analog-video-in pin. Everything else goes on to the camera class library.
#include <atomic>
#include <cstring>

#include "core_internal.h"
#include "frontend/bridge.h"
#include "frontend/decoder.h"
#include "orvmini_core.h"

namespace {

PDUROVUZO_DEVICE_CONTEXT context_of(PHW_STREAM_REQUEST_BLOCK srb, PDEVICE_OBJECT *pdo = nullptr)
{
    return static_cast<PDUROVUZO_DEVICE_CONTEXT>(USBCAMD_AdapterReceivePacket(srb, nullptr, pdo, FALSE));
}

// The class library serves the request and completes it.
VOID pass_on(PHW_STREAM_REQUEST_BLOCK srb)
{
    USBCAMD_AdapterReceivePacket(srb, const_cast<PUSBCAMD_DEVICE_DATA>(&OrvMini_CameraData1), nullptr, TRUE);
}

VOID complete_device(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status)
{
    srb->Status = status;
    StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
}

VOID complete_stream(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status)
{
    srb->Status = status;
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}

// What a stream number names: the pin numbers of the assignment first, then
// 0-2 as the video kind of that number, 3 the analog input, 4 VBI.
enum class StreamRole { Video, AnalogIn, Vbi, Other };

StreamRole role_of(PDUROVUZO_DEVICE_CONTEXT c, ULONG n, ULONG *kind)
{
    const PIN_ASSIGN_S &p = c->VDC.PinAssign;
    const LONG s = static_cast<LONG>(n);
    if (s == p.nVBIPinNum)
        return StreamRole::Vbi;
    if (s == p.nAnalogVideoInPinNum)
        return StreamRole::AnalogIn;
    *kind = Core_VideoPinKind(c, n);
    if (*kind != PIN_KIND_NONE)
        return StreamRole::Video;
    switch (n) {
    case 3:
        return StreamRole::AnalogIn;
    case 4:
        return StreamRole::Vbi;
    default:
        return StreamRole::Other;
    }
}

VOID open_stream(PHW_STREAM_REQUEST_BLOCK srb)
{
    PDUROVUZO_DEVICE_CONTEXT c = context_of(srb);
    PHW_STREAM_OBJECT object = srb->StreamObject;
    if (object == nullptr || !Format_IsSupported(c, srb->CommandData.OpenFormat, object->StreamNumber)) {
        complete_device(srb, STATUS_INVALID_PARAMETER);
        return;
    }
    // The pins' routines go in front of the library's whether or not its
    // direct-call interface was obtained; the one request that needs the
    // interface (a video pin's format change) checks for it.
    ULONG kind = 0;
    switch (role_of(c, object->StreamNumber, &kind)) {
    case StreamRole::Vbi:
        object->ReceiveDataPacket = USBCAMD_STREAM_SLOT(VBIReceiveDataPacket);
        object->ReceiveControlPacket = USBCAMD_STREAM_SLOT(VBIReceiveCtrlPacket);
        pass_on(srb);
        if (NT_SUCCESS(srb->Status))
            VBI_SetEnable(c, 1);
        return;
    case StreamRole::AnalogIn:
        object->ReceiveDataPacket = USBCAMD_STREAM_SLOT(AnalogVideoReceiveDataPacket);
        object->ReceiveControlPacket = USBCAMD_STREAM_SLOT(AnalogVideoReceiveCtrlPacket);
        pass_on(srb);
        return;
    case StreamRole::Video: {
        object->ReceiveDataPacket = USBCAMD_STREAM_SLOT(CamReceiveDataPacket);
        object->ReceiveControlPacket = USBCAMD_STREAM_SLOT(CamReceiveCtrlPacket);
        // The format is read before the library completes the open.
        const KS_BITMAPINFOHEADER *bitmap = orvmini_core::video_bitmap(srb->CommandData.OpenFormat);
        KS_BITMAPINFOHEADER header{};
        if (bitmap != nullptr)
            header = *bitmap;
        // The video pins share the raw frame: one that needs another raw
        // frame than the open pins waits until they are closed.
        if (bitmap != nullptr && !Streams_RawFrameFits(c, kind, &header)) {
            complete_device(srb, STATUS_DEVICE_BUSY);
            return;
        }
        pass_on(srb);
        if (NT_SUCCESS(srb->Status)) {
            // A count of the open video streams: closing one of two leaves the other counted.
            std::atomic_ref<UCHAR>(c->bVideoStreamOpen).fetch_add(1);
            if (bitmap != nullptr) {
                Streams_NoteVideoPin(c, kind, &header);
                SwScaler_SelectFormat(c, &header, kind);
            }
        }
        return;
    }
    case StreamRole::Other:
        pass_on(srb);
        return;
    }
}

VOID close_stream(PHW_STREAM_REQUEST_BLOCK srb)
{
    PDUROVUZO_DEVICE_CONTEXT c = context_of(srb);
    ULONG n = srb->StreamObject != nullptr ? srb->StreamObject->StreamNumber : 0xFFFFFFFFUL;
    pass_on(srb);
    ULONG kind = 0;
    switch (role_of(c, n, &kind)) {
    case StreamRole::Vbi:
        VBI_SetEnable(c, 0);
        break;
    case StreamRole::Video: {
        if (kind < RTL_NUMBER_OF(c->bVideoPinOpen)) {
            // The frame callback reads which pins are open while another streams.
            orvmini::SettingsHold hold(c);
            c->bVideoPinOpen[kind] = 0;
        }
        std::atomic_ref<UCHAR> open(c->bVideoStreamOpen);
        UCHAR v = open.load();
        while (v != 0 && !open.compare_exchange_weak(v, static_cast<UCHAR>(v - 1))) {
        }
        break;
    }
    default:
        break;
    }
    // After a removal the thread is stopped; the removal flag stays set, so
    // nothing on this context talks to the device again.
    if (FrontEnd_IsDeviceGone(c))
        SoftwareResetThread_Stop(c);
}

VOID device_property(PHW_STREAM_REQUEST_BLOCK srb, BOOLEAN set)
{
    PDEVICE_OBJECT pdo = nullptr;
    PDUROVUZO_DEVICE_CONTEXT c = context_of(srb, &pdo);
    const NTSTATUS status = AdapterDeviceProperty(set, pdo, c, srb);
    // A set may have changed the standard, and with it the sizes offered.
    if (set && c != nullptr)
        Streams_FollowStandard(c, srb->HwDeviceExtension);
    complete_device(srb, status);
}

VOID stream_info(PHW_STREAM_REQUEST_BLOCK srb)
{
    PDUROVUZO_DEVICE_CONTEXT c = context_of(srb);
    PHW_STREAM_DESCRIPTOR d = srb->CommandData.StreamBuffer;
    if (d != nullptr) {
        ULONG count = c->ulPinCount < RTL_NUMBER_OF(c->Streams) ? c->ulPinCount : RTL_NUMBER_OF(c->Streams);
        d->StreamHeader.NumberOfStreams = count;
        d->StreamHeader.SizeOfHwStreamInformation = sizeof(HW_STREAM_INFORMATION);
        std::memcpy(&d->StreamInfo, c->Streams, count * sizeof(HW_STREAM_INFORMATION));
        ULONG sets = 0;
        PVOID table = c->VDC.GetAdapterPropertyTable != nullptr ? c->VDC.GetAdapterPropertyTable(c, &sets) : nullptr;
        // A decoder record without its table hands out no device properties.
        d->StreamHeader.DevicePropertiesArray = static_cast<PKSPROPERTY_SET>(table);
        d->StreamHeader.NumDevPropArrayEntries = table != nullptr ? sets : 0;
    }
    pass_on(srb);
}

// The device is gone: every loop ends and the watchdog stops; the class
// library then gives back the reads that wait and refuses new ones.
VOID surprise_removal(PHW_STREAM_REQUEST_BLOCK srb)
{
    Core_NoteSurpriseRemoval(context_of(srb));
    pass_on(srb);
}

}  // namespace

extern "C" VOID Core_InitializeContext(PDUROVUZO_DEVICE_CONTEXT Context)
{
    if (Context->bCoreReady)
        return;
    KeInitializeMutex(&Context->SoftwareResetThreadControl, 0);
    KeInitializeEvent(&Context->SoftwareResetThreadWake, NotificationEvent, FALSE);
    Context->bCoreReady = 1;
}

extern "C" BOOLEAN Core_DecoderHasWatchdog(PDUROVUZO_DEVICE_CONTEXT Context)
{
    switch (Context->VDC.Decoder.usDeviceID) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 11:
        return TRUE;
    default:
        return FALSE;
    }
}

extern "C" ULONG Core_VideoPinKind(PDUROVUZO_DEVICE_CONTEXT Context, ULONG StreamNumber)
{
    const PIN_ASSIGN_S &p = Context->VDC.PinAssign;
    const LONG s = static_cast<LONG>(StreamNumber);
    if (s == p.nVBIPinNum || s == p.nAnalogVideoInPinNum)
        return PIN_KIND_NONE;
    if (s == p.nStillPinNum)
        return PIN_KIND_STILL;
    if (s == p.nCapturePinNum)
        return PIN_KIND_CAPTURE;
    if (s == p.nPreviewPinNum)
        return PIN_KIND_PREVIEW;
    // a number the assignment does not name: 0-2 as the kind of that number
    return StreamNumber <= PIN_KIND_PREVIEW ? StreamNumber : PIN_KIND_NONE;
}

extern "C" BOOLEAN Core_IsVideoPinOfRecord(PDUROVUZO_DEVICE_CONTEXT Context, ULONG StreamNumber)
{
    const PIN_ASSIGN_S &p = Context->VDC.PinAssign;
    const LONG s = static_cast<LONG>(StreamNumber);
    switch (Context->VDC.Setting.ulPinAssignment) {
    case 0:
        return s == p.nCapturePinNum || s == p.nPreviewPinNum;
    case 1:
    case 2:
    case 3:
        return s == p.nCapturePinNum;
    default:
        return StreamNumber == 0;
    }
}

extern "C" BOOLEAN Core_AnotherVideoPinCaptures(PDUROVUZO_DEVICE_CONTEXT Context, ULONG StreamNumber)
{
    const ULONG pin = StreamNumber < 32 ? 1UL << StreamNumber : 0;
    return (Context->ulVideoPinsCapturing & ~pin) != 0 ? TRUE : FALSE;
}

extern "C" VOID Core_NoteSurpriseRemoval(PDUROVUZO_DEVICE_CONTEXT Context)
{
    // Set under the front-end lock: a bus sequence in flight finishes (its
    // requests fail at once) before the flag changes under it.
    FrontEnd_Lock(Context);
    FrontEnd_NoteDeviceGone(Context);
    FrontEnd_Unlock(Context);
    SoftwareResetThread_Stop(Context);
}

extern "C" VOID AdapterReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    Srb->Status = STATUS_SUCCESS;
    switch (Srb->Command) {
    case SRB_GET_STREAM_INFO:
        stream_info(Srb);
        return;
    case SRB_OPEN_STREAM:
        open_stream(Srb);
        return;
    case SRB_CLOSE_STREAM:
        close_stream(Srb);
        return;
    case SRB_GET_DEVICE_PROPERTY:
        device_property(Srb, FALSE);
        return;
    case SRB_SET_DEVICE_PROPERTY:
        device_property(Srb, TRUE);
        return;
    case SRB_INITIALIZE_DEVICE:
        if (!AdapterInitializeDevice(Srb)) {
            complete_device(Srb, STATUS_NO_SUCH_DEVICE);
            return;
        }
        pass_on(Srb);
        if (NT_SUCCESS(Srb->Status))
            AdapterInitializeDeviceComplete(Srb);
        return;
    case SRB_CHANGE_POWER_STATE:
        Srb->Status = AdapterChangePowerState(Srb);
        pass_on(Srb);
        return;
    case SRB_GET_DATA_INTERSECTION:
        complete_device(Srb, AdapterDataIntersection(Srb));
        return;
    case SRB_INITIALIZATION_COMPLETE:
        complete_device(Srb, AdapterInitializationComplete(Srb));
        return;
    case SRB_SURPRISE_REMOVAL:
        surprise_removal(Srb);
        return;
    default:
        pass_on(Srb);
        return;
    }
}

// ---- the analog-video-in pin ----

extern "C" VOID AnalogVideoReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK Srb, PVOID DeviceContext, PBOOLEAN Completed)
{
    auto *c = static_cast<PDUROVUZO_DEVICE_CONTEXT>(DeviceContext);
    *Completed = TRUE;
    Srb->Status = STATUS_SUCCESS;
    if (Srb->Command == SRB_WRITE_DATA) {
        PKSSTREAM_HEADER h = Srb->CommandData.DataBufferArray;
        // A tuner change: the 16 bytes are its KS_TVTUNER_CHANGE_INFO.
        if (h != nullptr && h->Data != nullptr && h->FrameExtent == sizeof(KS_TVTUNER_CHANGE_INFO))
            std::memcpy(&c->VDC.TVTunerChangeInfo, h->Data, sizeof(KS_TVTUNER_CHANGE_INFO));
    } else {
        Srb->Status = STATUS_NOT_IMPLEMENTED;
    }
    complete_stream(Srb, Srb->Status);
}

extern "C" VOID AnalogVideoReceiveCtrlPacket(PHW_STREAM_REQUEST_BLOCK Srb, PVOID DeviceContext, PBOOLEAN Completed)
{
    auto *c = static_cast<PDUROVUZO_DEVICE_CONTEXT>(DeviceContext);
    *Completed = TRUE;
    Srb->Status = STATUS_SUCCESS;
    switch (Srb->Command) {
    case SRB_GET_STREAM_PROPERTY: {
        PSTREAM_PROPERTY_DESCRIPTOR d = Srb->CommandData.PropertyInfo;
        if (d == nullptr || d->Property == nullptr || !IsEqualGUID(&d->Property->Set, &KSPROPSETID_Connection)) {
            *Completed = FALSE;
            return;
        }
        Srb->Status = d->Property->Id == KSPROPERTY_CONNECTION_ALLOCATORFRAMING ? STATUS_INVALID_PARAMETER
                                                                                : STATUS_SUCCESS;
        Srb->ActualBytesTransferred = 0;
        break;
    }
    case SRB_PROPOSE_DATA_FORMAT:
        if (!Format_IsSupported(c, Srb->CommandData.OpenFormat, Srb->StreamObject->StreamNumber))
            Srb->Status = STATUS_NO_MATCH;
        break;
    default:
        *Completed = FALSE;
        return;
    }
    complete_stream(Srb, Srb->Status);
}
