// The camera class library's streams: what it learns from the stream
// information, opening and closing streams (the minidriver's routines stay in
// front as inner routines), the stream routines it installs, state changes,
// the stream properties it answers, the read queues and their cancellation.
#include "internal.h"

namespace usbcam {

namespace {

// A read given back unfilled.
void give_back_read(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status)
{
    // The count is reset so that the receiver finds no data in the buffer, whatever an earlier use
    // left there.
    if (srb->CommandData.DataBufferArray != nullptr)
        srb->CommandData.DataBufferArray->DataUsed = 0;
    complete_stream_srb(srb, status);
}

bool same(const GUID *a, const GUID &b) { return a != nullptr && IsEqualGUID(a, &b); }

// The pin name is tried before the category, and the direction of flow only when neither GUID is
// known. What remains counts as video, so an unrecognized output pin is treated as a capture
// stream.
USBCAMD_STREAM_KIND kind_of(const HW_STREAM_INFORMATION &info)
{
    const GUID *names[] = {info.Name, info.Category};
    for (const GUID *g : names) {
        if (same(g, PINNAME_VIDEO_STILL))
            return UsbcamdStreamStill;
        if (same(g, PINNAME_VIDEO_VBI) || same(g, PINNAME_VIDEO_NABTS) || same(g, PINNAME_VIDEO_CC))
            return UsbcamdStreamVbi;
        if (same(g, PINNAME_VIDEO_ANALOGVIDEOIN))
            return UsbcamdStreamAnalogIn;
    }
    if (info.DataFlow == KSPIN_DATAFLOW_IN)
        return UsbcamdStreamAnalogIn;
    return UsbcamdStreamVideo;
}

USBCAMD_STREAM_KIND kind_of_stream(Library *e, ULONG n)
{
    // Once stream information has been seen, it alone decides: a number it does not describe
    // becomes Other and not one of the defaults below.
    if (e->streams_known)
        return n < USBCAMD_MAX_STREAMS && e->streams[n].known ? e->streams[n].kind : UsbcamdStreamOther;
    // without stream information: stream 0 video, stream 1 still
    return n == 0 ? UsbcamdStreamVideo : n == 1 ? UsbcamdStreamStill : UsbcamdStreamOther;
}

// Does the format match one of the stream's ranges?
bool format_matches(Library *e, ULONG n, const KSDATAFORMAT *format, ULONG size)
{
    // FormatSize is the sender's own claim, so it must cover the basic header and stay within the
    // size the caller vouches for before any further field is compared.
    if (format == nullptr || size < sizeof(KSDATAFORMAT) || format->FormatSize < sizeof(KSDATAFORMAT) ||
        format->FormatSize > size)
        return false;
    if (!e->streams_known || n >= USBCAMD_MAX_STREAMS || !e->streams[n].known)
        return true;  // nothing to judge by
    const HW_STREAM_INFORMATION &info = e->streams[n].info;
    for (ULONG i = 0; i < info.NumberOfFormatArrayEntries; ++i) {
        // A missing array or a null entry matches nothing, so a described stream without ranges
        // refuses each format.
        const KSDATARANGE *r = info.StreamFormatsArray != nullptr ? info.StreamFormatsArray[i] : nullptr;
        if (r == nullptr || !IsEqualGUID(&r->MajorFormat, &format->MajorFormat) ||
            !IsEqualGUID(&r->SubFormat, &format->SubFormat) || !IsEqualGUID(&r->Specifier, &format->Specifier))
            continue;
        if (IsEqualGUID(&r->Specifier, &KSDATAFORMAT_SPECIFIER_VIDEOINFO) &&
            r->FormatSize >= sizeof(KS_DATARANGE_VIDEO)) {
            // Width and height lie behind the basic header, so a format too short to hold them
            // cannot match this range. The search goes on, as a later range may still fit.
            if (format->FormatSize < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER))
                continue;
            auto *range = reinterpret_cast<const KS_DATARANGE_VIDEO *>(r);
            auto *f = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER *>(format);
            // A negative height marks a top-down image, so only the magnitudes are compared: 640
            // by -480 matches a range of 640 by 480, while 320 by 240 goes on to the next range.
            LONG fh = f->VideoInfoHeader.bmiHeader.biHeight, rh = range->VideoInfoHeader.bmiHeader.biHeight;
            if (f->VideoInfoHeader.bmiHeader.biWidth != range->VideoInfoHeader.bmiHeader.biWidth ||
                (fh < 0 ? -fh : fh) != (rh < 0 ? -rh : rh))
                continue;
        }
        return true;
    }
    return false;
}

// Keeps a copy of the stream's format (and of its video information).
NTSTATUS take_format(PUSBCAMD_CHANNEL_EXTENSION ch, const KSDATAFORMAT *format)
{
    // Both copies are made before the old ones are freed, so running out of memory leaves the
    // channel with its former format. The caller has checked that FormatSize covers at least the
    // basic header, and holds the pump lock once the channel is visible to the pump.
    auto *copy = static_cast<PKSDATAFORMAT>(ExAllocatePoolWithTag(NonPagedPool, format->FormatSize, kTag));
    if (copy == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(copy, format, format->FormatSize);
    PKS_VIDEOINFOHEADER info = nullptr;
    if (IsEqualGUID(&format->Specifier, &KSDATAFORMAT_SPECIFIER_VIDEOINFO) &&
        format->FormatSize >= sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) {
        // Takes everything behind the basic header, so data following the video header, such as a
        // color table, is kept too.
        ULONG size = format->FormatSize - static_cast<ULONG>(sizeof(KSDATAFORMAT));
        info = static_cast<PKS_VIDEOINFOHEADER>(ExAllocatePoolWithTag(NonPagedPool, size, kTag));
        if (info == nullptr) {
            ExFreePoolWithTag(copy, kTag);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        std::memcpy(info, reinterpret_cast<const UCHAR *>(format) + sizeof(KSDATAFORMAT), size);
    }
    if (ch->OpenFormat != nullptr)
        ExFreePoolWithTag(ch->OpenFormat, kTag);
    if (ch->VideoInfoHeader != nullptr)
        ExFreePoolWithTag(ch->VideoInfoHeader, kTag);
    // A format without video information leaves VideoInfoHeader null even if the previous format
    // had some; deliver and stream_property test for that.
    ch->OpenFormat = copy;
    ch->VideoInfoHeader = info;
    return STATUS_SUCCESS;
}

// Frees what the channel owns but not the channel itself, which lives in the stream object's
// extension. The pointers are cleared, so a second call does no harm.
void release_channel(PUSBCAMD_CHANNEL_EXTENSION ch)
{
    if (ch->OpenFormat != nullptr)
        ExFreePoolWithTag(ch->OpenFormat, kTag);
    if (ch->VideoInfoHeader != nullptr)
        ExFreePoolWithTag(ch->VideoInfoHeader, kTag);
    if (ch->Bounce != nullptr)
        ExFreePoolWithTag(ch->Bounce, kTag);
    ch->OpenFormat = nullptr;
    ch->VideoInfoHeader = nullptr;
    ch->Bounce = nullptr;
    ch->BounceLength = 0;
}

// The kinds fed from the raw frame buffer. For the others, set_state neither starts nor stops the
// pipe.
bool frames_flow(USBCAMD_STREAM_KIND kind) { return kind == UsbcamdStreamVideo || kind == UsbcamdStreamStill; }

// A stream the pin library serves: it takes the record over (clearing it,
// putting its own routines in front of the minidriver's) under the pump
// lock, so a frame never sees the record half made; the library keeps its
// copy of the format beside.
NTSTATUS open_pin_library_stream(PUSBCAMD_DEVICE_EXTENSION x, PHW_STREAM_REQUEST_BLOCK srb, USBCAMD_STREAM_KIND kind)
{
    const USBCAMD_PIN_LIBRARY *p = pin_library();
    auto *ch = static_cast<PUSBCAMD_CHANNEL_EXTENSION>(srb->StreamObject->HwStreamExtension);
    pump_lock(x);
    (kind == UsbcamdStreamVbi ? p->AdapterOpenStream_VBI : p->AdapterOpenStream_AnalogVideo)(srb);
    // The pin library's open routine returns nothing; its result is read from the request.
    NTSTATUS s = srb->Status;
    if (NT_SUCCESS(s)) {
        // Written after the open routine has run, since that routine clears the record and would
        // wipe these fields.
        ch->Kind = kind;
        ch->PinLibrary = TRUE;
        PKSDATAFORMAT format = srb->CommandData.OpenFormat;
        if (format != nullptr && format->FormatSize >= sizeof(KSDATAFORMAT))
            s = take_format(ch, format);
        if (!NT_SUCCESS(s)) {
            (kind == UsbcamdStreamVbi ? p->AdapterCloseStream_VBI : p->AdapterCloseStream_AnalogVideo)(srb);
            // The pin library is told to close first, and the copies are freed after it. The
            // caller sees the allocation failure, not the status of this close.
            release_channel(ch);
            ch->PinLibrary = FALSE;
        }
    }
    pump_unlock(x);
    return s;
}

// Called without the pump lock, which start_streaming and stop_streaming take themselves. The
// range check and the comparisons rely on the states being ordered from stop to run.
NTSTATUS set_state(PUSBCAMD_DEVICE_EXTENSION x, PUSBCAMD_CHANNEL_EXTENSION ch, KSSTATE state)
{
    if (state < KSSTATE_STOP || state > KSSTATE_RUN)
        return STATUS_INVALID_PARAMETER;
    KSSTATE old = ch->KSState;  // only this stream's control requests change it
    if (frames_flow(ch->Kind)) {
        // The counters restart when the stream leaves stop, not on each run: going from run to
        // pause and back keeps PictureNumber and DropCount. The lock keeps a delivery from seeing
        // them half reset.
        if (old == KSSTATE_STOP && state != KSSTATE_STOP) {
            pump_lock(x);
            ch->FrameInfo.PictureNumber = 0;
            ch->FrameInfo.DropCount = 0;
            ch->FirstFrame = TRUE;
            pump_unlock(x);
        }
        // The pipe starts before the new state is stored. If that fails, the stream keeps its old
        // state, and the request can be made again.
        if (state == KSSTATE_RUN && old != KSSTATE_RUN) {
            NTSTATUS s = start_streaming(x, ch);
            if (!NT_SUCCESS(s))
                return s;
        } else if (old == KSSTATE_RUN && state != KSSTATE_RUN) {
            // Any way out of run gives up capture and bandwidth, pause included; a later run
            // obtains them again.
            stop_streaming(x, ch);
        }
    }
    pump_lock(x);
    if (ch->Kind == UsbcamdStreamVbi && old == KSSTATE_STOP && state != KSSTATE_STOP) {
        ch->VBIFrameInfo.PictureNumber = 0;
        ch->VBIFrameInfo.DropCount = 0;
    }
    ch->KSState = state;
    pump_unlock(x);
    // By now the stop state is visible under the pump lock, so receive_data refuses new reads, and
    // this empties the queue for good. In the other order a read could slip in behind the emptying
    // and be left waiting.
    if (state == KSSTATE_STOP)
        cancel_reads(x, ch->StreamNumber);
    return STATUS_SUCCESS;
}

// The request names its property set by an index into the array the minidriver described, so the
// index is checked and turned into a GUID before anything is compared. Whatever is not recognized
// ends as not implemented.
NTSTATUS stream_property(PUSBCAMD_CHANNEL_EXTENSION ch, PHW_STREAM_REQUEST_BLOCK srb)
{
    PSTREAM_PROPERTY_DESCRIPTOR d = srb->CommandData.PropertyInfo;
    Library *e = lib(ch->DeviceExtension);
    ULONG n = ch->StreamNumber;
    if (d == nullptr || !e->streams_known || n >= USBCAMD_MAX_STREAMS || !e->streams[n].known)
        return STATUS_NOT_IMPLEMENTED;
    const HW_STREAM_INFORMATION &info = e->streams[n].info;
    if (info.StreamPropertiesArray == nullptr || d->PropertySetID >= info.NumStreamPropArrayEntries)
        return STATUS_NOT_IMPLEMENTED;
    const GUID *set = info.StreamPropertiesArray[d->PropertySetID].Set;
    // Taken from the format held by the channel; without video information it is zero.
    ULONG image = ch->VideoInfoHeader != nullptr ? ch->VideoInfoHeader->bmiHeader.biSizeImage : 0;
    if (same(set, KSPROPSETID_Connection) && d->Property->Id == KSPROPERTY_CONNECTION_ALLOCATORFRAMING) {
        if (d->PropertyOutputSize < sizeof(KSALLOCATOR_FRAMING))
            return STATUS_BUFFER_TOO_SMALL;
        KSALLOCATOR_FRAMING f{};
        f.RequirementsFlags = KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY | KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER |
                              KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY;
        f.PoolType = 0;  // non-paged
        // Suggests one buffer for a still stream, whose frames come singly, and eight for the
        // others.
        f.Frames = ch->Kind == UsbcamdStreamStill ? 1 : 8;
        f.FrameSize = image;
        f.FileAlignment = 15;  // 16-byte buffers
        // The frame size of a video or still stream comes from its format, so without one there is
        // no usable answer and the request fails instead of reporting a size of zero.
        if (ch->Kind == UsbcamdStreamVideo || ch->Kind == UsbcamdStreamStill) {
            if (ch->VideoInfoHeader == nullptr)
                return STATUS_INVALID_PARAMETER;
        }
        std::memcpy(d->PropertyInfo, &f, sizeof f);
        srb->ActualBytesTransferred = sizeof f;
        return STATUS_SUCCESS;
    }
    if (same(set, PROPSETID_VIDCAP_DROPPEDFRAMES) && d->Property->Id == KSPROPERTY_DROPPEDFRAMES_CURRENT) {
        if (d->PropertyOutputSize < sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S))
            return STATUS_BUFFER_TOO_SMALL;
        auto *out = static_cast<PKSPROPERTY_DROPPEDFRAMES_CURRENT_S>(d->PropertyInfo);
        bool vbi = ch->Kind == UsbcamdStreamVbi;
        out->PictureNumber = vbi ? ch->VBIFrameInfo.PictureNumber : ch->FrameInfo.PictureNumber;
        out->DropCount = vbi ? ch->VBIFrameInfo.DropCount : ch->FrameInfo.DropCount;
        // This is the image size of the current format, not an average measured over the frames
        // delivered.
        out->AverageFrameSize = image;
        srb->ActualBytesTransferred = sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S);
        return STATUS_SUCCESS;
    }
    return STATUS_NOT_IMPLEMENTED;
}

// Handles one control request the minidriver's routine left to the library.
NTSTATUS control_locked(PUSBCAMD_DEVICE_EXTENSION x, PUSBCAMD_CHANNEL_EXTENSION ch, PHW_STREAM_REQUEST_BLOCK srb);

NTSTATUS control(PUSBCAMD_DEVICE_EXTENSION x, PUSBCAMD_CHANNEL_EXTENSION ch, PHW_STREAM_REQUEST_BLOCK srb)
{
    // State changes must stay outside the lock taken below. set_state can end in disarm, which
    // gives up one level of the mutex and waits for the pump thread; with a second level still
    // held, the thread could not get the lock and neither side would go on.
    if (srb->Command == SRB_SET_STREAM_STATE)
        return set_state(x, ch, srb->CommandData.StreamState);
    // The remaining requests read or replace things deliver uses while a frame is handed over,
    // such as the format and the clock handle, so they run under the pump lock.
    pump_lock(x);
    NTSTATUS s = control_locked(x, ch, srb);
    pump_unlock(x);
    return s;
}

NTSTATUS control_locked(PUSBCAMD_DEVICE_EXTENSION x, PUSBCAMD_CHANNEL_EXTENSION ch, PHW_STREAM_REQUEST_BLOCK srb)
{
    Library *e = lib(x);
    switch (srb->Command) {
    case SRB_GET_STREAM_STATE:
        srb->CommandData.StreamState = ch->KSState;
        srb->ActualBytesTransferred = sizeof(KSSTATE);
        // a capture pin in pause has nothing to cue
        return ch->KSState == KSSTATE_PAUSE && ch->Kind != UsbcamdStreamAnalogIn ? STATUS_NO_DATA_DETECTED
                                                                                  : STATUS_SUCCESS;
    case SRB_GET_STREAM_PROPERTY:
        return stream_property(ch, srb);
    case SRB_INDICATE_MASTER_CLOCK:
        ch->MasterClockHandle = srb->CommandData.MasterClockHandle;
        return STATUS_SUCCESS;
    case SRB_PROPOSE_DATA_FORMAT:
        // The format's own size serves as the limit here, so the size check in format_matches
        // comes down to the minimum for the basic header. A proposal is only judged; nothing is
        // stored.
        return format_matches(e, ch->StreamNumber, srb->CommandData.OpenFormat,
                              srb->CommandData.OpenFormat != nullptr ? srb->CommandData.OpenFormat->FormatSize : 0)
                   ? STATUS_SUCCESS
                   : STATUS_NO_MATCH;
    case SRB_SET_DATA_FORMAT: {
        PKSDATAFORMAT f = srb->CommandData.OpenFormat;
        if (!format_matches(e, ch->StreamNumber, f, f != nullptr ? f->FormatSize : 0))
            return STATUS_NO_MATCH;
        // Replaces the copies held by the channel. The bandwidth and raw buffer of a running
        // stream are not sized anew here.
        return take_format(ch, f);
    }
    default:
        return STATUS_NOT_IMPLEMENTED;
    }
}

VOID receive_data(PHW_STREAM_REQUEST_BLOCK srb)
{
    PUSBCAMD_DEVICE_EXTENSION x = extension_of_srb(srb);
    PUSBCAMD_CHANNEL_EXTENSION ch = channel_of(srb->StreamObject);
    // The minidriver's own routine gets the request first. If it reports the request as done, the
    // request is no longer ours and must not be looked at again.
    if (ch->InnerDataRoutine != nullptr) {
        BOOLEAN done = FALSE;
        ch->InnerDataRoutine(srb, context_of(x), &done);
        if (done)
            return;
    }
    ULONG n = ch->StreamNumber;
    switch (srb->Command) {
    case SRB_READ_DATA: {
        // No frames are ever queued up for these kinds, so a read would never be filled and is
        // refused at once.
        if (ch->Kind == UsbcamdStreamAnalogIn || ch->Kind == UsbcamdStreamOther) {
            complete_stream_srb(srb, STATUS_NOT_IMPLEMENTED);
            return;
        }
        // The queue is linked through the IRP and the result is written to the header, so a read
        // without either can be neither queued nor filled.
        if (srb->Irp == nullptr || srb->CommandData.DataBufferArray == nullptr) {
            complete_stream_srb(srb, STATUS_INVALID_PARAMETER);
            return;
        }
        // Checked and queued under the pump lock: neither a stop nor a
        // surprise removal can slip in between. Once the device is gone no
        // frame comes, so a read queued then would wait for ever.
        pump_lock(x);
        NTSTATUS refused = STATUS_SUCCESS;
        if (lib(x)->surprise_removed)
            refused = STATUS_DEVICE_NOT_CONNECTED;
        else if (ch->KSState == KSSTATE_STOP)
            refused = STATUS_INVALID_DEVICE_STATE;
        if (NT_SUCCESS(refused)) {
            // The IRP's list entry links the read into the queue, and DriverContext[0] leads from
            // the IRP back to the request. It is set before the insertion, because dequeue_read
            // relies on it as soon as the entry can be found.
            srb->CommandData.DataBufferArray->DataUsed = 0;
            KIRQL irql;
            KeAcquireSpinLock(&x->StreamSRBSpinLock[n], &irql);
            srb->Irp->Tail.Overlay.DriverContext[0] = srb;
            InsertTailList(&x->StreamSRBList[n], &srb->Irp->Tail.Overlay.ListEntry);
            x->StreamSRBListSize[n]++;
            KeReleaseSpinLock(&x->StreamSRBSpinLock[n], irql);
        }
        pump_unlock(x);
        // Completed after the lock has been released. A read that was queued must not be touched
        // here any more, since a frame may already have filled and completed it.
        if (!NT_SUCCESS(refused))
            give_back_read(srb, refused);
        return;
    }
    // Written data is accepted and completed as successful without being used.
    case SRB_WRITE_DATA:
        complete_stream_srb(srb, STATUS_SUCCESS);
        return;
    default:
        complete_stream_srb(srb, STATUS_NOT_IMPLEMENTED);
        return;
    }
}

// Control requests of a stream run one at a time, in arrival order: a request
// that arrives while another is handled waits in the stream's list and is
// handled by the thread handling the one before.
bool add_if_busy(PUSBCAMD_DEVICE_EXTENSION x, ULONG n, PHW_STREAM_REQUEST_BLOCK srb)
{
    KIRQL irql;
    KeAcquireSpinLock(&x->ControlSRBSpinLock, &irql);
    // The test and the setting of the mark happen under one spin lock, so of two requests arriving
    // together exactly one becomes the handler and the other is queued.
    bool busy = x->ProcessingControlSRB[n] != 0;
    if (busy) {
        // The request's own extension serves as the list node, so queueing needs no memory and
        // cannot fail.
        auto *r = static_cast<PUSBCAMD_READ_EXTENSION>(srb->SRBExtension);
        r->Srb = srb;
        InsertTailList(&x->StreamControlSRBList[n], &r->ListEntry);
    } else {
        x->ProcessingControlSRB[n] = TRUE;
    }
    KeReleaseSpinLock(&x->ControlSRBSpinLock, irql);
    return busy;
}

PHW_STREAM_REQUEST_BLOCK next_if_any(PUSBCAMD_DEVICE_EXTENSION x, ULONG n)
{
    KIRQL irql;
    KeAcquireSpinLock(&x->ControlSRBSpinLock, &irql);
    PHW_STREAM_REQUEST_BLOCK next = nullptr;
    // The mark is cleared only when the list is found empty, under the same lock add_if_busy
    // takes. A request arriving just then is either picked up here or finds the stream idle and
    // handles itself; none is stranded in the list.
    if (!IsListEmpty(&x->StreamControlSRBList[n])) {
        PLIST_ENTRY entry = RemoveHeadList(&x->StreamControlSRBList[n]);
        next = CONTAINING_RECORD(entry, USBCAMD_READ_EXTENSION, ListEntry)->Srb;
    } else {
        x->ProcessingControlSRB[n] = FALSE;
    }
    KeReleaseSpinLock(&x->ControlSRBSpinLock, irql);
    return next;
}

VOID receive_control(PHW_STREAM_REQUEST_BLOCK srb)
{
    PUSBCAMD_DEVICE_EXTENSION x = extension_of_srb(srb);
    PUSBCAMD_CHANNEL_EXTENSION ch = channel_of(srb->StreamObject);
    ULONG n = ch->StreamNumber;
    // Worked out before the loop, because the request cannot be read after it has completed. A
    // request without an extension is handled at once, without waiting its turn, and does not
    // touch the queue or the busy mark.
    bool queued = srb->SRBExtension != nullptr;  // one at a time needs the request's extension
    if (queued && add_if_busy(x, n, srb))
        return;
    while (srb != nullptr) {
        bool done = false;
        // The minidriver's routine gets each request first. If it does not report completion, the
        // library handles the request and completes it with the result.
        if (ch->InnerControlRoutine != nullptr) {
            BOOLEAN completed = FALSE;
            srb->Status = STATUS_SUCCESS;
            ch->InnerControlRoutine(srb, context_of(x), &completed);
            done = completed != FALSE;
        }
        if (!done)
            complete_stream_srb(srb, control(x, ch, srb));
        // the request is gone once completed; only the queue is looked at now
        srb = queued ? next_if_any(x, n) : nullptr;
    }
}

}  // namespace

// Ownership passes on with the notification, so callers read whatever they still need from the
// request before this.
void complete_stream_srb(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status)
{
    srb->Status = status;
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}

void learn_streams(PUSBCAMD_DEVICE_EXTENSION x, PHW_STREAM_REQUEST_BLOCK srb)
{
    Library *e = lib(x);
    PHW_STREAM_DESCRIPTOR d = srb->CommandData.StreamBuffer;
    if (d == nullptr)
        return;
    // A size left at zero is filled in with the size of the structure used here.
    if (d->StreamHeader.SizeOfHwStreamInformation == 0)
        d->StreamHeader.SizeOfHwStreamInformation = sizeof(HW_STREAM_INFORMATION);
    ULONG count = d->StreamHeader.NumberOfStreams;
    e->streams_known = true;
    // Streams beyond the library's table are left out: open_stream refuses their numbers, and the
    // message below tells of it.
    e->stream_count = count < USBCAMD_MAX_STREAMS ? count : USBCAMD_MAX_STREAMS;
    x->StreamCount = e->stream_count;
    for (ULONG i = 0; i < USBCAMD_MAX_STREAMS; ++i) {
        StreamDesc &s = e->streams[i];
        // The whole table is walked, so entries left over from an earlier, longer description are
        // marked unknown again.
        s.known = i < e->stream_count;
        if (s.known) {
            // This copies the structure but not what it points to. The names, format ranges and
            // property tables stay in the minidriver's memory and must remain there as long as
            // streams are opened and queried.
            s.info = (&d->StreamInfo)[i];
            s.kind = kind_of(s.info);
        }
    }
    if (count > USBCAMD_MAX_STREAMS)
        DbgPrint("usbcam: %u streams described, the library serves %u\n", count, USBCAMD_MAX_STREAMS);
}

NTSTATUS open_stream(PUSBCAMD_DEVICE_EXTENSION x, PHW_STREAM_REQUEST_BLOCK srb)
{
    Library *e = lib(x);
    PHW_STREAM_OBJECT object = srb->StreamObject;
    if (object == nullptr || object->HwStreamExtension == nullptr)
        return STATUS_INVALID_PARAMETER;
    ULONG n = object->StreamNumber;
    if (n >= USBCAMD_MAX_STREAMS || (e->streams_known && n >= e->stream_count))
        return STATUS_INVALID_PARAMETER;
    // Without stream information one instance is allowed. The test of the channel slot keeps a
    // stream number to one open at a time even if the minidriver describes more instances.
    ULONG possible = e->streams_known ? e->streams[n].info.NumberOfPossibleInstances : 1;
    if (x->ActualInstances[n] >= static_cast<LONG>(possible) || x->ChannelExtension[n] != nullptr)
        return STATUS_INVALID_PARAMETER;
    if (pin_library_serves(kind_of_stream(e, n)))
        return open_pin_library_stream(x, srb, kind_of_stream(e, n));
    auto *ch = static_cast<PUSBCAMD_CHANNEL_EXTENSION>(object->HwStreamExtension);
    // The extension's contents are not relied on, so everything starts from zero; that also gives
    // take_format null pointers instead of leftovers to free.
    std::memset(ch, 0, sizeof *ch);
    ch->DeviceExtension = x;
    ch->StreamNumber = n;
    ch->pStreamObject = object;
    ch->KSState = KSSTATE_STOP;
    ch->Kind = kind_of_stream(e, n);
    ch->FrameInfo.ExtendedHeaderSize = sizeof(KS_FRAME_INFO);
    ch->VBIFrameInfo.ExtendedHeaderSize = sizeof(KS_VBI_FRAME_INFO);
    PKSDATAFORMAT format = srb->CommandData.OpenFormat;
    if (format != nullptr && format->FormatSize >= sizeof(KSDATAFORMAT)) {
        // This may fail before the object's routines are replaced and the channel becomes visible,
        // so there is nothing to undo.
        NTSTATUS s = take_format(ch, format);
        if (!NT_SUCCESS(s))
            return s;
    }
    // the minidriver's routines stay in front of the library's
    ch->InnerDataRoutine = USBCAMD_INNER_ROUTINE(object->ReceiveDataPacket);
    ch->InnerControlRoutine = USBCAMD_INNER_ROUTINE(object->ReceiveControlPacket);
    object->ReceiveDataPacket = receive_data;
    object->ReceiveControlPacket = receive_control;
    object->Dma = FALSE;
    object->Pio = TRUE;
    object->Allocator = FALSE;
    object->HwEventRoutine = nullptr;
    object->StreamHeaderWorkspace = 0;
    // The room asked for behind each stream header. deliver fills in its frame information only if
    // the header is large enough for it.
    object->StreamHeaderMediaSpecific = frames_flow(ch->Kind)          ? sizeof(KS_FRAME_INFO)
                                        : ch->Kind == UsbcamdStreamVbi ? sizeof(KS_VBI_FRAME_INFO)
                                                                       : 0;
    // The channel enters the table last, when it is fully set up. The pump walks this table under
    // the same lock, so it sees either no stream or a complete one.
    pump_lock(x);
    x->ChannelExtension[n] = ch;
    pump_unlock(x);
    x->ActualInstances[n]++;
    return STATUS_SUCCESS;
}

NTSTATUS close_stream(PUSBCAMD_DEVICE_EXTENSION x, PHW_STREAM_REQUEST_BLOCK srb)
{
    PUSBCAMD_CHANNEL_EXTENSION ch = channel_of(srb->StreamObject);
    if (ch == nullptr || ch->DeviceExtension != x)
        return STATUS_INVALID_PARAMETER;
    if (ch->PinLibrary) {
        // The pin library stops the stream, gives its reads back and lets go
        // of the record; the library's own copies go after.
        const USBCAMD_PIN_LIBRARY *p = pin_library();
        pump_lock(x);
        (ch->Kind == UsbcamdStreamVbi ? p->AdapterCloseStream_VBI : p->AdapterCloseStream_AnalogVideo)(srb);
        release_channel(ch);
        ch->PinLibrary = FALSE;
        pump_unlock(x);
        return srb->Status;
    }
    // Stopping comes before anything is freed: it takes the stream out of the running pipe, so no
    // delivery is using the format or the bounce buffer.
    if (ch->KSState != KSSTATE_STOP)
        set_state(x, ch, KSSTATE_STOP);
    // Covers a stream that was already stopped, for which set_state was not called.
    cancel_reads(x, ch->StreamNumber);
    pump_lock(x);
    // Freeing and leaving the table happen under one hold of the lock, so the pump cannot meet a
    // channel whose buffers are gone.
    release_channel(ch);
    ULONG n = ch->StreamNumber;
    x->ChannelExtension[n] = nullptr;
    pump_unlock(x);
    if (x->ActualInstances[n] > 0)
        x->ActualInstances[n]--;
    return STATUS_SUCCESS;
}

// Takes the oldest read off the queue, or returns null. Whoever removes the entry under the spin
// lock owns the request and has to complete it; deliver, cancel_reads and cancel_packet all depend
// on that.
PHW_STREAM_REQUEST_BLOCK dequeue_read(PUSBCAMD_DEVICE_EXTENSION x, ULONG n)
{
    KIRQL irql;
    PHW_STREAM_REQUEST_BLOCK srb = nullptr;
    KeAcquireSpinLock(&x->StreamSRBSpinLock[n], &irql);
    if (!IsListEmpty(&x->StreamSRBList[n])) {
        PLIST_ENTRY entry = RemoveHeadList(&x->StreamSRBList[n]);
        PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
        srb = static_cast<PHW_STREAM_REQUEST_BLOCK>(irp->Tail.Overlay.DriverContext[0]);
        x->StreamSRBListSize[n]--;
    }
    KeReleaseSpinLock(&x->StreamSRBSpinLock[n], irql);
    return srb;
}

// The reads are taken one by one and completed outside the spin lock, so a completion that leads
// to a new request does not meet a held lock.
void cancel_reads(PUSBCAMD_DEVICE_EXTENSION x, ULONG n, NTSTATUS status)
{
    for (PHW_STREAM_REQUEST_BLOCK srb; (srb = dequeue_read(x, n)) != nullptr;)
        give_back_read(srb, status);
}

VOID cancel_packet(PHW_STREAM_REQUEST_BLOCK srb)
{
    PUSBCAMD_DEVICE_EXTENSION x = extension_of_srb(srb);
    // The request is checked step by step before its fields are used, because a cancel can name a
    // request that was never queued here, such as one without an IRP.
    if (x == nullptr || x->Sig != kSig || srb->StreamObject == nullptr || srb->Irp == nullptr)
        return;
    ULONG n = srb->StreamObject->StreamNumber;
    if (n >= USBCAMD_MAX_STREAMS)
        return;
    PLIST_ENTRY mine = &srb->Irp->Tail.Overlay.ListEntry;
    bool found = false;
    KIRQL irql;
    KeAcquireSpinLock(&x->StreamSRBSpinLock[n], &irql);
    // The list is searched instead of unlinking the entry directly: deliver may have removed it
    // already, and unlinking it a second time would corrupt the list.
    for (PLIST_ENTRY p = x->StreamSRBList[n].Flink; p != &x->StreamSRBList[n]; p = p->Flink) {
        if (p == mine) {
            RemoveEntryList(p);
            x->StreamSRBListSize[n]--;
            found = true;
            break;
        }
    }
    KeReleaseSpinLock(&x->StreamSRBSpinLock[n], irql);
    if (!found)
        return;  // being filled: it completes on its own
    if (srb->CommandData.DataBufferArray != nullptr)
        srb->CommandData.DataBufferArray->DataUsed = 0;
    complete_stream_srb(srb, STATUS_CANCELLED);
}

// Lets the minidriver change a stream's format from its own code, with the same check and copy as
// the set-format request but a BOOLEAN as the result. On failure the previous format stays in
// place.
BOOLEAN set_video_format(PVOID context, PVOID request)
{
    PUSBCAMD_DEVICE_EXTENSION x = extension_of_context(context);
    auto *srb = static_cast<PHW_STREAM_REQUEST_BLOCK>(request);
    if (x == nullptr || srb == nullptr)
        return FALSE;
    PUSBCAMD_CHANNEL_EXTENSION ch = channel_of(srb->StreamObject);
    PKSDATAFORMAT f = srb->CommandData.OpenFormat;
    if (ch == nullptr || ch->DeviceExtension != x || f == nullptr ||
        !format_matches(lib(x), ch->StreamNumber, f, f->FormatSize))
        return FALSE;
    // The pump may be reading the current format for a delivery, so the exchange waits for the
    // lock.
    pump_lock(x);
    NTSTATUS s = take_format(ch, f);
    pump_unlock(x);
    return NT_SUCCESS(s) ? TRUE : FALSE;
}

}  // namespace usbcam
