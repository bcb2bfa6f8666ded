// The pin frame: which pin a stream is, opening and closing the analog-video
// and VBI pins on the class library's records, their control requests, the
// stream properties and the master clock.
#include <cstring>

#include "orvpin_internal.h"

using namespace orvpin;

namespace {

// Framing of a VBI buffer: a synthetic frame, or the raw lines of one field.
constexpr ULONG kVbiFramingRaw525 = 10080, kVbiFramingRaw625 = 24480;

// Each check comes before the first write, so a refused open leaves the stream object with the
// caller's routines and the pin's slot as it was. The result goes straight into the request's
// status.
NTSTATUS open_stream(PHW_STREAM_REQUEST_BLOCK srb)
{
    PUSBCAMD_DEVICE_EXTENSION x = device_of(srb);
    PHW_STREAM_OBJECT object = srb->StreamObject;
    if (x == nullptr || object == nullptr || object->HwStreamExtension == nullptr)
        return STATUS_INVALID_PARAMETER;
    const ULONG n = object->StreamNumber;
    // The number indexes the per-stream arrays, so it must pass both bounds before they are read.
    // A pin opens once at a time: a second open is refused until close_stream has emptied the
    // count and the slot.
    if (n >= x->StreamCount || n >= USBCAMD_MAX_STREAMS || x->ActualInstances[n] != 0 ||
        x->ChannelExtension[n] != nullptr)
        return STATUS_INVALID_PARAMETER;
    PDUROVUZO_DEVICE_CONTEXT c = context_of(x);
    const ULONG kind = ORVPIN_PinKind(c, n);
    // Only the two pins the library serves: their routines replace the caller's.
    if (kind != ORVPIN_KIND_ANALOG && kind != ORVPIN_KIND_VBI)
        return STATUS_INVALID_PARAMETER;
    // A VBI pin needs the format whose frame interval paces it.
    auto *format = static_cast<PKS_DATARANGE_VIDEO_VBI>(c->strVBI.pVBIStreamFormat);
    // With an interval of 0, micros() would raise each timer period to 1 microsecond, and
    // QST_NextFrame would never move past the frame just made.
    if (kind == ORVPIN_KIND_VBI && (format == nullptr || format->ConfigCaps.MinFrameInterval <= 0))
        return STATUS_INVALID_PARAMETER;

    auto *ch = static_cast<PUSBCAMD_CHANNEL_EXTENSION>(object->HwStreamExtension);
    // Clearing comes first because the lock and the saved routines below live in this block. The
    // zeros also matter later: a null MasterClockHandle selects the system clock, and a
    // QST_NextFrame of 0 makes ORVPIN_ClockUpdate set the first due time.
    std::memset(ch, 0, sizeof *ch);
    ch->StreamNumber = n;
    KeInitializeSpinLock(&ch->VbiFrame.Lock);
    // The caller's routines are saved before the lines below replace them. In the other order the
    // library's routine would be saved as its own inner routine and would call itself without end.
    ch->InnerDataRoutine = USBCAMD_INNER_ROUTINE(object->ReceiveDataPacket);
    ch->InnerControlRoutine = USBCAMD_INNER_ROUTINE(object->ReceiveControlPacket);
    if (kind == ORVPIN_KIND_ANALOG) {
        object->ReceiveDataPacket = ORVPIN_AnalogVideoReceiveDataPacket;
        object->ReceiveControlPacket = ORVPIN_AnalogVideoReceiveCtrlPacket;
        object->StreamHeaderMediaSpecific = 0;
    } else {
        object->ReceiveDataPacket = ORVPIN_VBIReceiveDataPacket;
        object->ReceiveControlPacket = ORVPIN_VBIReceiveCtrlPacket;
        // This asks for room behind each stream header for the VBI frame information that
        // VBI_FillHeader writes there. extended_of checks the header's size before that space is
        // used.
        object->StreamHeaderMediaSpecific = sizeof(KS_VBI_FRAME_INFO);
        ch->pVBIStreamFormat = format;
        ch->SentVBIInfoHeader = FALSE;
    }
    ch->KSState = KSSTATE_STOP;
    object->Dma = FALSE;
    object->Pio = TRUE;
    object->StreamHeaderWorkspace = 0;
    object->HwClockObject.HwClockFunction = nullptr;
    object->HwClockObject.ClockSupportFlags = 0;
    object->Allocator = FALSE;
    object->HwEventRoutine = nullptr;
    x->ActualInstances[n]++;
    ch->DeviceExtension = x;
    ch->pStreamObject = object;
    // The slot is filled last, when the channel already has its back pointers, state and lock.
    x->ChannelExtension[n] = ch;
    return STATUS_SUCCESS;
}

VOID close_stream(PHW_STREAM_REQUEST_BLOCK srb)
{
    PUSBCAMD_DEVICE_EXTENSION x = device_of(srb);
    PUSBCAMD_CHANNEL_EXTENSION ch = channel_of(srb);
    if (ch == nullptr || ch->DeviceExtension != x || ch->StreamNumber >= USBCAMD_MAX_STREAMS) {
        srb->Status = STATUS_INVALID_PARAMETER;
        return;
    }
    // The stop comes before the reads are cancelled. A read that is queued just after the cancel
    // then sees the stopped state in ORVPIN_VBIReceiveDataPacket and is taken back there.
    exchange_state(ch, KSSTATE_STOP);
    VideoQueueCancelAllSRBs(ch);
    const ULONG n = ch->StreamNumber;
    if (x->ActualInstances[n] > 0)
        x->ActualInstances[n]--;
    if (x->ChannelExtension[n] == ch)
        x->ChannelExtension[n] = nullptr;
    // The channel owns this pool block. The pointer is cleared after the free because the property
    // gets take a non-null pointer as a header they can read.
    if (ch->VideoInfoHeader != nullptr) {
        ExFreePool(ch->VideoInfoHeader);
        ch->VideoInfoHeader = nullptr;
    }
    const KIRQL irql = lock_frame(ch);  // a tick may still read it until the stream class ends the timer
    // ORVPIN_GetStreamTime tests the handle and then uses it, and the VBI frame code calls it with
    // this lock held, so the handle cannot turn null between the two steps.
    ch->MasterClockHandle = nullptr;
    unlock_frame(ch, irql);
    srb->Status = STATUS_SUCCESS;
}

// The analog pin keeps the state it is given.
NTSTATUS set_analog_state(PHW_STREAM_REQUEST_BLOCK srb)
{
    const KSSTATE state = srb->CommandData.StreamState;
    if (state < KSSTATE_STOP || state > KSSTATE_RUN)
        return STATUS_NOT_IMPLEMENTED;
    exchange_state(channel_of(srb), state);
    return STATUS_SUCCESS;
}

// One control request the caller's routine left to the library.
VOID handle_control(PHW_STREAM_REQUEST_BLOCK srb, BOOLEAN vbi)
{
    PUSBCAMD_CHANNEL_EXTENSION ch = channel_of(srb);
    srb->Status = STATUS_SUCCESS;
    // TRUE means the inner routine has completed the request, so it must not be touched or
    // completed again here.
    if (ORVPIN_InnerRoutineCompleted(ch->InnerControlRoutine, srb))
        return;
    // The inner routine may have changed the status and still declined the request. The handlers
    // below mostly write failures only, so success has to be restored first.
    srb->Status = STATUS_SUCCESS;
    switch (srb->Command) {
    case SRB_GET_STREAM_STATE: {
        const KSSTATE state = state_of(ch);
        srb->CommandData.StreamState = state;
        srb->ActualBytesTransferred = sizeof(KSSTATE);
        // The state is still returned in pause, but with the status that tells kernel streaming
        // not to wait for preroll data: synthetic_frame gives frames only in the run state.
        if (state == KSSTATE_PAUSE)
            srb->Status = STATUS_NO_DATA_DETECTED;
        break;
    }
    case SRB_SET_STREAM_STATE:
        if (vbi)
            VBI_SetState(srb);
        else
            srb->Status = set_analog_state(srb);
        break;
    case SRB_GET_STREAM_PROPERTY:
        ORVPIN_VideoGetProperty(srb);
        break;
    case SRB_INDICATE_MASTER_CLOCK:
        ORVPIN_VideoIndicateMasterClock(srb);
        break;
    default:
        srb->Status = STATUS_NOT_IMPLEMENTED;
        break;
    }
    // The cases above only set the status and the reply. This is their one completion, so a
    // handler called from the switch must not complete the request itself.
    ORVPIN_CompleteStreamSRB(srb);
}

bool same(const GUID &a, const GUID &b) { return IsEqualGUID(&a, &b) != 0; }

// The data buffer of a property get the library answers: NULL, with the
// status set, for another id or a buffer too short for `size` bytes.
PVOID reply_buffer(PHW_STREAM_REQUEST_BLOCK srb, ULONG id, ULONG size)
{
    // The descriptor and its Property pointer are used unchecked, because ORVPIN_VideoGetProperty
    // has tested both. The id is compared before the size, so an unknown id gives
    // STATUS_NOT_IMPLEMENTED even with a short buffer.
    PSTREAM_PROPERTY_DESCRIPTOR d = srb->CommandData.PropertyInfo;
    if (d->Property->Id != id) {
        srb->Status = STATUS_NOT_IMPLEMENTED;
        return nullptr;
    }
    if (d->PropertyInfo == nullptr || d->PropertyOutputSize < size) {
        srb->Status = STATUS_BUFFER_TOO_SMALL;
        return nullptr;
    }
    return d->PropertyInfo;
}

// The VBI pin's buffer: a synthetic frame, or the raw lines of one field.
ULONG vbi_frame_size(PUSBCAMD_DEVICE_EXTENSION x)
{
    // The raw sizes come to 1440 bytes a line: 10080 for 7 lines and 24480 for 17, the line counts
    // in ORVPIN_RawBytes. The copy routines give no data when a buffer is smaller than
    // ORVPIN_RawBytes asks for.
    const bool raw = ORVPIN_VBI_RV_IsRawAny(x) != FALSE;
    if (is_525(context_of(x)))
        return raw ? kVbiFramingRaw525 : ORVPIN_VBI_FRAME_BYTES;
    return raw ? kVbiFramingRaw625 : ORVPIN_WST_FRAME_BYTES;
}

}  // namespace

// The first match wins if two pins share a number. A stream that matches none of them gets its own
// number back, so callers must refuse or default what they do not recognise.
extern "C" ULONG ORVPIN_PinKind(PDUROVUZO_DEVICE_CONTEXT Context, ULONG StreamNumber)
{
    const PIN_ASSIGN_S &p = Context->VDC.PinAssign;
    const LONG s = static_cast<LONG>(StreamNumber);
    if (s == p.nCapturePinNum)
        return ORVPIN_KIND_CAPTURE;
    if (s == p.nStillPinNum)
        return ORVPIN_KIND_STILL;
    if (s == p.nPreviewPinNum)
        return ORVPIN_KIND_PREVIEW;
    if (s == p.nAnalogVideoInPinNum)
        return ORVPIN_KIND_ANALOG;
    if (s == p.nVBIPinNum)
        return ORVPIN_KIND_VBI;
    return StreamNumber;
}

// Both open entries run the same code: the pin's assigned number decides which routines are
// installed, not the entry that was called.
extern "C" VOID ORVPIN_AdapterOpenStream_VBI(PHW_STREAM_REQUEST_BLOCK Srb) { Srb->Status = open_stream(Srb); }
extern "C" VOID ORVPIN_AdapterOpenStream_AnalogVideo(PHW_STREAM_REQUEST_BLOCK Srb) { Srb->Status = open_stream(Srb); }
extern "C" VOID ORVPIN_AdapterCloseStream_VBI(PHW_STREAM_REQUEST_BLOCK Srb) { close_stream(Srb); }
extern "C" VOID ORVPIN_AdapterCloseStream_AnalogVideo(PHW_STREAM_REQUEST_BLOCK Srb) { close_stream(Srb); }

extern "C" BOOLEAN ORVPIN_InnerRoutineCompleted(PUSBCAMD_STREAM_ROUTINE Routine, PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (Routine == nullptr)
        return FALSE;
    // A routine that leaves the flag alone has declined the request, and the library then handles
    // it.
    BOOLEAN completed = FALSE;
    Routine(Srb, context_of(channel_of(Srb)), &completed);
    return completed;
}

extern "C" VOID ORVPIN_ReceiveCtrlPacket(PHW_STREAM_REQUEST_BLOCK Srb, BOOLEAN Vbi)
{
    PUSBCAMD_DEVICE_EXTENSION x = device_of(Srb);
    // The device and stream number are copied now because Srb may be gone after its first pass
    // through the loop, while the list is still needed.
    const ULONG n = channel_of(Srb)->StreamNumber;
    // Without a request extension the request cannot wait its turn: it is
    // handled at once.
    const bool serialised = Srb->SRBExtension != nullptr;
    // Requests of one stream run one at a time. If A is being handled when B and C arrive, both
    // are queued and their calls return here; A's call then handles them in the loop below.
    if (serialised && ORVPIN_AddToListIfBusy(Srb, &x->ControlSRBSpinLock, &x->ProcessingControlSRB[n],
                                             &x->StreamControlSRBList[n]))
        return;
    for (PHW_STREAM_REQUEST_BLOCK next = Srb; next != nullptr;) {
        // The list belongs to one stream, so each request taken from it is for the same pin and
        // Vbi holds for it too.
        handle_control(next, Vbi);
        // the request is gone once completed: only the list is looked at now
        next = serialised ? ORVPIN_RemoveFromListIfAvailable(&x->ControlSRBSpinLock, &x->ProcessingControlSRB[n],
                                                             &x->StreamControlSRBList[n])
                          : nullptr;
    }
}

extern "C" VOID ORVPIN_VideoGetProperty(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PSTREAM_PROPERTY_DESCRIPTOR d = Srb->CommandData.PropertyInfo;
    // The input size is checked before the property set is read. On success the handlers leave the
    // status as it is, relying on the STATUS_SUCCESS that handle_control stored.
    if (d == nullptr || d->Property == nullptr || d->PropertyInputSize < sizeof(KSPROPERTY)) {
        Srb->Status = STATUS_INVALID_PARAMETER;
        return;
    }
    if (same(d->Property->Set, KSPROPSETID_Connection))
        ORVPIN_VideoStreamGetConnectionProperty(Srb);
    else if (same(d->Property->Set, PROPSETID_VIDCAP_DROPPEDFRAMES))
        ORVPIN_VideoStreamGetDroppedFramesProperty(Srb);
    else
        Srb->Status = STATUS_NOT_IMPLEMENTED;
}

extern "C" VOID ORVPIN_VideoStreamGetConnectionProperty(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PUSBCAMD_CHANNEL_EXTENSION ch = channel_of(Srb);
    PVOID reply = reply_buffer(Srb, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, sizeof(KSALLOCATOR_FRAMING));
    if (reply == nullptr)
        return;
    PUSBCAMD_DEVICE_EXTENSION x = device_of(Srb);
    // The framing is built in a zeroed local and copied only at the end, so a refused request
    // leaves the caller's buffer unwritten and unset fields read as 0.
    KSALLOCATOR_FRAMING f{};
    f.RequirementsFlags = KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY | KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER |
                          KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY;
    const ULONG kind = ORVPIN_PinKind(context_of(x), Srb->StreamObject->StreamNumber);
    switch (kind) {
    case ORVPIN_KIND_CAPTURE:
    case ORVPIN_KIND_PREVIEW:
    case ORVPIN_KIND_STILL:
        if (ch->VideoInfoHeader == nullptr) {
            Srb->Status = STATUS_INVALID_PARAMETER;
            return;
        }
        f.PoolType = 5;
        f.Frames = kind == ORVPIN_KIND_STILL ? 1 : 8;
        f.FrameSize = ch->VideoInfoHeader->bmiHeader.biSizeImage;
        f.FileAlignment = 31;
        break;
    case ORVPIN_KIND_VBI:
        f.PoolType = 1;
        f.Frames = 8;
        f.FrameSize = vbi_frame_size(x);
        f.FileAlignment = 0;
        break;
    // The analog pin ends up here too, as it has no framing to report.
    default:
        Srb->Status = STATUS_INVALID_PARAMETER;
        return;
    }
    std::memcpy(reply, &f, sizeof f);
    Srb->ActualBytesTransferred = sizeof f;
}

extern "C" VOID ORVPIN_VideoStreamGetDroppedFramesProperty(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PUSBCAMD_CHANNEL_EXTENSION ch = channel_of(Srb);
    auto *out = static_cast<PKSPROPERTY_DROPPEDFRAMES_CURRENT_S>(
        reply_buffer(Srb, KSPROPERTY_DROPPEDFRAMES_CURRENT, sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S)));
    if (out == nullptr)
        return;
    if (ORVPIN_PinKind(context_of(device_of(Srb)), Srb->StreamObject->StreamNumber) == ORVPIN_KIND_VBI) {
        // The VBI pin counts its frames in its VBI frame information.
        const KIRQL irql = lock_frame(ch);
        // Both counts are read under the lock that the frame code holds while raising them, so
        // they belong together. Dropped frames are pictures too: 10 frames due with 3 finding no
        // waiting read give PictureNumber 10 and DropCount 3.
        out->PictureNumber = ch->VBIFrameInfo.PictureNumber;
        out->DropCount = ch->VBIFrameInfo.DropCount;
        unlock_frame(ch, irql);
        auto *format = static_cast<PKS_DATARANGE_VIDEO_VBI>(ch->pVBIStreamFormat);
        out->AverageFrameSize = format != nullptr ? format->VBIInfoHeader.BufferSize : 0;
    } else {
        out->PictureNumber = ch->FrameInfo.PictureNumber;
        out->DropCount = ch->FrameInfo.DropCount;
        // With no video header the size is reported as 0 and the counts still go out, whereas the
        // framing property fails in that case.
        out->AverageFrameSize = ch->VideoInfoHeader != nullptr ? ch->VideoInfoHeader->bmiHeader.biSizeImage : 0;
    }
    Srb->ActualBytesTransferred = sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S);
}

extern "C" VOID ORVPIN_VideoIndicateMasterClock(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PUSBCAMD_CHANNEL_EXTENSION ch = channel_of(Srb);
    switch (ORVPIN_PinKind(context_of(device_of(Srb)), Srb->StreamObject->StreamNumber)) {
    case ORVPIN_KIND_CAPTURE:
    case ORVPIN_KIND_PREVIEW:
    case ORVPIN_KIND_VBI: {
        const KIRQL irql = lock_frame(ch);
        // A null handle is accepted and takes the clock away; ORVPIN_ClockUpdate then goes by the
        // system's interrupt time.
        ch->MasterClockHandle = Srb->CommandData.MasterClockHandle;
        unlock_frame(ch, irql);
        break;
    }
    // The still and analog pins keep no clock, yet the request still succeeds.
    default:
        ch->MasterClockHandle = nullptr;
        break;
    }
    Srb->Status = STATUS_SUCCESS;
}

// The result is left in the channel, so callers must keep others from changing it meanwhile; the
// VBI frame code holds the frame lock. Without a clock both times are 0, which means no time is
// known, not the start of the stream.
extern "C" VOID ORVPIN_GetStreamTime(PUSBCAMD_CHANNEL_EXTENSION Channel)
{
    PUSBCAMD_CHANNEL_EXTENSION ch = Channel;
    if (ch->MasterClockHandle == nullptr) {
        ch->QST_StreamTime = 0;
        ch->QST_Now = 0;
        return;
    }
    HW_TIME_CONTEXT t{};
    t.HwDeviceExtension = ch->DeviceExtension;
    t.HwStreamObject = ch->pStreamObject;
    t.Function = TIME_GET_STREAM_TIME;
    // The synchronous query is needed because the times are read from t right after it, and
    // ORVPIN_ClockUpdate uses QST_StreamTime as soon as this method returns.
    StreamClassQueryMasterClockSync(ch->MasterClockHandle, &t);
    ch->QST_StreamTime = static_cast<LONGLONG>(t.Time);
    ch->QST_Now = static_cast<LONGLONG>(t.SystemTime);
}
