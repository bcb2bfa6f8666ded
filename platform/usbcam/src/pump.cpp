// The isochronous pump: bandwidth and capture around a running stream,
// packets from the transport through the minidriver's packet callback into
// the raw frame buffer, and each finished raw frame through the raw-frame
// callback into a waiting read.
//
// Rules kept here: the bytes the packet callback accepts are appended at the
// offset it names, and the append is clamped to the packet and to the raw
// frame buffer whatever count it returns; a frame the callback marks as
// dropped (on any of its packets, or on the packet that ends it) is
// discarded; a frame marked still also goes to a running still stream; a
// completed read carries the byte count the raw-frame callback returned,
// clamped to the read's buffer.
#include <atomic>

#include "internal.h"

namespace usbcam {

namespace {

ULONG min_u(ULONG a, ULONG b) { return a < b ? a : b; }

// A kernel mutex can be taken again by the thread that holds it, but disarm gives up just one
// level before it waits for the pump thread. A path that can reach disarm must therefore hold this
// lock exactly once, or the thread could not get in to end.
void lock(Library *e) { KeWaitForSingleObject(&e->pump_lock, Executive, KernelMode, FALSE, nullptr); }
void unlock(Library *e) { KeReleaseMutex(&e->pump_lock, FALSE); }

// Looks the streaming endpoint up among the pipes of the selected interface setting, so the answer
// changes with the alternate setting. Zero means no interface, no endpoint, or a setting without
// that pipe; pump reads nothing while max_packet is zero.
ULONG data_pipe_max_packet(Library *e)
{
    PUSBD_INTERFACE_INFORMATION info = e->interface;
    if (info == nullptr || e->endpoint == 0)
        return 0;
    for (ULONG i = 0; i < info->NumberOfPipes; ++i)
        if (info->Pipes[i].EndpointAddress == e->endpoint)
            return info->Pipes[i].MaximumPacketSize;
    return 0;
}

// The pointers are cleared along with the memory, so a repeated call does nothing and pump stops
// at its null check on the packet array. The caller holds the pump lock, because pump works in
// these buffers.
void free_pipe_buffers(Library *e)
{
    if (e->packets != nullptr)
        ExFreePoolWithTag(e->packets, kTag);
    if (e->packet_data != nullptr)
        ExFreePoolWithTag(e->packet_data, kTag);
    if (e->frame_context != nullptr)
        ExFreePoolWithTag(e->frame_context, kTag);
    e->packets = nullptr;
    e->packet_data = nullptr;
    e->frame_context = nullptr;
    e->packet_data_size = 0;
}

// Closing the open frame goes with freeing its buffer: a packet that comes before the next frame
// start is then skipped instead of being appended.
void free_raw(Library *e)
{
    if (e->raw != nullptr)
        ExFreePoolWithTag(e->raw, kTag);
    e->raw = nullptr;
    e->raw_size = 0;
    e->raw_used = 0;
    e->frame_open = false;
    e->stats.RawFrameLength = 0;
}

// Grows the raw frame buffer but does not shrink it: a stream asking for 100000 bytes while 150000
// are in place changes nothing. A size of zero succeeds even with no buffer at all; process_packet
// then finds no room and clamps the bytes it is given.
NTSTATUS ensure_raw(Library *e, ULONG size)
{
    if (size <= e->raw_size)
        return STATUS_SUCCESS;
    auto *raw = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, size, kTag));
    if (raw == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (e->raw != nullptr) {
        // A stream can join in the middle of another's frame, so the bytes gathered so far move
        // along and raw_used stays valid for the next append.
        std::memcpy(raw, e->raw, e->raw_used);
        ExFreePoolWithTag(e->raw, kTag);
    }
    e->raw = raw;
    e->raw_size = size;
    e->stats.RawFrameLength = size;
    return STATUS_SUCCESS;
}

// A null entry is a stream that is not open. set_state writes the run state after start_streaming
// has succeeded, so a stream gets no frames before its own start is complete.
bool running(PUSBCAMD_CHANNEL_EXTENSION ch, USBCAMD_STREAM_KIND kind)
{
    return ch != nullptr && ch->Kind == kind && ch->KSState == KSSTATE_RUN;
}

// Hands one finished raw frame to a stream's oldest read.
void deliver(PUSBCAMD_DEVICE_EXTENSION x, PUSBCAMD_CHANNEL_EXTENSION ch)
{
    Library *e = lib(x);
    ULONG n = ch->StreamNumber;
    // Counted before looking for a read, so the number follows the frames that came by and not the
    // reads filled: if the third frame finds no read, PictureNumber is 3 and DropCount goes up by
    // one.
    ch->FrameInfo.PictureNumber++;
    PHW_STREAM_REQUEST_BLOCK srb = dequeue_read(x, n);
    if (srb == nullptr) {
        ch->FrameInfo.DropCount++;
        e->stats.FramesUnread++;
        return;
    }
    PKSSTREAM_HEADER hdr = srb->CommandData.DataBufferArray;
    auto *out = static_cast<PUCHAR>(hdr->Data);
    // A read without a buffer gets an extent of zero, which skips the bounce buffer and makes the
    // plain copy below copy nothing.
    ULONG extent = out != nullptr ? hdr->FrameExtent : 0;
    PUCHAR target = out;
    if (e->alignment != 0 && extent != 0) {
        // The bounce buffer is kept from frame to frame and replaced when a larger extent comes;
        // its old contents are not needed. If the allocation fails, the length of zero makes the
        // next frame try again, and this frame is built directly in the read's own buffer.
        if (ch->BounceLength < extent + 16) {
            if (ch->Bounce != nullptr)
                ExFreePoolWithTag(ch->Bounce, kTag);
            ch->Bounce = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, extent + 16, kTag));
            ch->BounceLength = ch->Bounce != nullptr ? extent + 16 : 0;
        }
        if (ch->Bounce != nullptr) {
            // Rounds up to a multiple of 16 and, for an alignment of 8, moves on by 8 so the
            // address is a multiple of 8 but not of 16. Pool memory starts on at least an 8-byte
            // boundary, so the 16 spare bytes suffice: a block at 0x1008 rounds up to 0x1010 and
            // shifts to 0x1018, exactly 16 bytes in.
            auto base = (reinterpret_cast<ULONG_PTR>(ch->Bounce) + 15) & ~static_cast<ULONG_PTR>(15);
            target = reinterpret_cast<PUCHAR>(base) + (e->alignment == 8 ? 8 : 0);
        }
    }
    ULONG bytes = 0;
    NTSTATUS s = STATUS_SUCCESS;
    // Still and video streams have separate flags for skipping the raw-frame callback. With the
    // flag set, or with no callback registered, the raw bytes are copied out unchanged, as many as
    // fit.
    ULONG skip = ch->Kind == UsbcamdStreamStill ? USBCAMD_CamControlFlag_NoStillRawProcessing
                                               : USBCAMD_CamControlFlag_NoVideoRawProcessing;
    PVOID context = context_of(x);
    bool process = !(e->cam_control_flag & skip) &&
                   (e->v2 ? e->data2.CamProcessRawVideoFrameEx != nullptr : e->data1.CamProcessRawVideoFrame != nullptr);
    if (process && e->v2) {
        s = e->data2.CamProcessRawVideoFrameEx(e->pdo, context, e->frame_context, target, extent, e->raw, e->raw_size,
                                               e->raw_packets, &bytes, e->raw_used, n);
    } else if (process) {
        s = e->data1.CamProcessRawVideoFrame(e->pdo, context, e->frame_context, target, extent, e->raw, e->raw_size,
                                             e->raw_packets, &bytes);
    } else {
        bytes = min_u(e->raw_used, extent);
        if (bytes != 0)
            std::memcpy(target, e->raw, bytes);
    }
    // Both the copy out of the bounce buffer and DataUsed depend on this count, so it is limited
    // first: 1200 returned for an extent of 1000 becomes 1000, and 200 are added to BytesClamped.
    if (bytes > extent) {
        e->stats.BytesClamped += bytes - extent;
        bytes = extent;
    }
    if (target != out && bytes != 0)
        std::memcpy(out, target, bytes);
    // A failed callback still uses up the read: it completes with no bytes and the callback's
    // status instead of going back into the queue.
    hdr->DataUsed = NT_SUCCESS(s) ? bytes : 0;
    hdr->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT;
    hdr->PresentationTime.Time = 0;
    hdr->PresentationTime.Numerator = 1;
    hdr->PresentationTime.Denominator = 1;
    hdr->Duration = ch->VideoInfoHeader != nullptr ? ch->VideoInfoHeader->AvgTimePerFrame : 0;
    // Without a master clock the time stays zero and neither valid flag is set, so the duration
    // stored above is not announced as valid either.
    if (ch->MasterClockHandle != nullptr) {
        HW_TIME_CONTEXT t{};
        t.HwDeviceExtension = x;
        t.HwStreamObject = ch->pStreamObject;
        t.Function = TIME_GET_STREAM_TIME;
        StreamClassQueryMasterClockSync(ch->MasterClockHandle, &t);
        hdr->PresentationTime.Time = static_cast<LONGLONG>(t.Time);
        hdr->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
    }
    // set_state sets FirstFrame when the stream leaves stop. A frame that finds no read has
    // returned before this point, so the mark waits for the first read that is really filled.
    if (ch->FirstFrame) {
        hdr->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
        ch->FirstFrame = FALSE;
    }
    // The frame information lies directly behind the stream header, and the size test keeps the
    // write out of memory a shorter header does not have. open_stream asks for this room through
    // StreamHeaderMediaSpecific.
    if (hdr->Size >= sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO)) {
        auto *info = reinterpret_cast<PKS_FRAME_INFO>(hdr + 1);
        info->ExtendedHeaderSize = sizeof(KS_FRAME_INFO);
        info->dwFrameFlags = KS_VIDEO_FLAG_FRAME | KS_VIDEO_FLAG_I_FRAME;
        info->PictureNumber = ch->FrameInfo.PictureNumber;
        info->DropCount = ch->FrameInfo.DropCount;
    }
    ch->FrameCaptured = TRUE;
    e->stats.FramesDelivered++;
    // This has to be the last step: once completed, the request and its header may no longer be
    // touched.
    complete_stream_srb(srb, s);
}

// The raw frame gathered so far has ended.
void end_frame(PUSBCAMD_DEVICE_EXTENSION x, bool drop)
{
    Library *e = lib(x);
    e->stats.FramesEnded++;
    e->stats.LastRawLength = e->raw_used;
    // A discarded frame completes no read. The waiting reads stay queued for the next good frame,
    // the counters move as for a frame that was missed, and the pin library is not shown the
    // frame.
    if (drop) {
        e->stats.FramesDiscarded++;
        for (PUSBCAMD_CHANNEL_EXTENSION ch : x->ChannelExtension) {
            if (running(ch, UsbcamdStreamVideo) || (e->frame_still && running(ch, UsbcamdStreamStill))) {
                ch->FrameInfo.PictureNumber++;
                ch->FrameInfo.DropCount++;
            }
        }
        return;
    }
    // A still frame goes to the running still streams and, below, to the running video streams as
    // well. Each delivery takes its own read and runs the raw-frame callback again over the same
    // raw buffer.
    if (e->frame_still)
        for (PUSBCAMD_CHANNEL_EXTENSION ch : x->ChannelExtension)
            if (running(ch, UsbcamdStreamStill))
                deliver(x, ch);
    for (PUSBCAMD_CHANNEL_EXTENSION ch : x->ChannelExtension)
        if (running(ch, UsbcamdStreamVideo))
            deliver(x, ch);
    if (pin_library() != nullptr)
        pin_library_frame(x, e->raw, e->raw_used);
}

void begin_frame(PUSBCAMD_DEVICE_EXTENSION x)
{
    Library *e = lib(x);
    e->frame_open = true;
    e->raw_used = 0;
    e->raw_packets = 0;
    e->frame_drop = false;
    // The mark left during the previous frame moves to this one and is then cleared, so it applies
    // to one frame. process_packet looks at the still flags after this call, so the packet that
    // begins a frame can also mark that same frame.
    e->frame_still = e->next_still;
    e->next_still = false;
    if (e->v2 && e->data2.CamNewVideoFrameEx != nullptr) {
        // The callback takes a single stream number although several streams may receive the
        // frame: it gets the first running video stream, or 0 when none runs.
        ULONG stream = 0;
        for (PUSBCAMD_CHANNEL_EXTENSION ch : x->ChannelExtension) {
            if (running(ch, UsbcamdStreamVideo)) {
                stream = ch->StreamNumber;
                break;
            }
        }
        // The callback gets the address of a copy, so whatever it writes there leaves raw_size as
        // it is.
        ULONG length = e->raw_size;
        e->data2.CamNewVideoFrameEx(context_of(x), e->frame_context, stream, &length);
    } else if (!e->v2 && e->data1.CamNewVideoFrame != nullptr) {
        e->data1.CamNewVideoFrame(context_of(x), e->frame_context);
    }
}

void process_packet(PUSBCAMD_DEVICE_EXTENSION x, PUSBD_ISO_PACKET_DESCRIPTOR d, PUCHAR data)
{
    Library *e = lib(x);
    e->stats.Packets++;
    BOOLEAN complete = FALSE;
    ULONG flags = 0, offset = 0, count;
    if (e->v2) {
        if (e->data2.CamProcessUSBPacketEx == nullptr)
            return;
        count = e->data2.CamProcessUSBPacketEx(e->pdo, context_of(x), e->frame_context, nullptr, nullptr, d, data,
                                               &complete, &flags, &offset);
    } else {
        if (e->data1.CamProcessUSBPacket == nullptr)
            return;
        BOOLEAN next_still = FALSE;
        count = e->data1.CamProcessUSBPacket(e->pdo, context_of(x), e->frame_context, nullptr, nullptr, d, data,
                                             &complete, &next_still);
        // The older callback reports a coming still through a BOOLEAN; turning it into the newer
        // flag lets everything below treat both versions alike.
        if (next_still)
            flags |= USBCAMD_PROCESSPACKETEX_NextFrameIsStill;
    }
    // The order matters here: the open frame is delivered before begin_frame resets raw_used, and
    // the bytes of this packet are then appended below as the first of the new frame.
    if (complete) {
        // this packet begins a frame: the drop flag judges the frame it ends
        if (e->frame_open)
            end_frame(x, e->frame_drop || (flags & USBCAMD_PROCESSPACKETEX_DropFrame));
        begin_frame(x);
    } else if (flags & USBCAMD_PROCESSPACKETEX_DropFrame) {
        // The mark is remembered until the frame ends. Packets go on being appended meanwhile, and
        // end_frame then discards the whole.
        e->frame_drop = true;
    }
    if (flags & USBCAMD_PROCESSPACKETEX_CurrentFrameIsStill)
        e->frame_still = true;
    if (flags & USBCAMD_PROCESSPACKETEX_NextFrameIsStill)
        e->next_still = true;
    if (!e->frame_open)
        return;  // bytes before the first frame start belong to no frame
    e->raw_packets++;
    ULONG length = d->Length;
    // The offset is compared before the subtraction because the values are unsigned and would
    // wrap. With a packet of 512 bytes, an offset of 12 and a count of 600, take is 500 and the
    // other 100 are counted as clamped.
    ULONG take = offset < length ? min_u(count, length - offset) : 0;
    if (count > take)
        e->stats.BytesClamped += count - take;
    // Each append is limited to the room left, so raw_used stays within raw_size and this cannot
    // wrap. If those 500 bytes meet a room of 300, 300 are stored and 200 counted; an overlong
    // frame loses its tail but still ends in the usual way.
    ULONG room = e->raw_size - e->raw_used;
    if (take > room) {
        e->stats.BytesClamped += take - room;
        take = room;
    }
    if (take != 0) {
        std::memcpy(e->raw + e->raw_used, data + offset, take);
        e->raw_used += take;
    }
}

// Reads and processes up to `count` packets; returns how many were read.
ULONG pump(PUSBCAMD_DEVICE_EXTENSION x, ULONG count)
{
    Library *e = lib(x);
    ULONG done = 0;
    while (done < count) {
        // Checked again before each batch. Stopping early makes the result smaller than count,
        // which is how pump_thread and the test routines learn that nothing more can be read.
        if (!e->armed || e->surprise_removed || e->power != PowerDeviceD0 ||
            e->iso_pipe_state != USBCAMD_START_STREAM || e->max_packet == 0 || e->packets == nullptr)
            break;
        ULONG k = min_u(count - done, kPacketsPerRead);
        for (ULONG i = 0; i < k; ++i) {
            // Each packet has a fixed slot of max_packet bytes: with 1024, packet 3 starts at
            // 3072. The length is cut to the slot size after the read, so the packet callback is
            // not shown bytes of the next slot.
            e->packets[i].Offset = i * e->max_packet;
            e->packets[i].Length = 0;
            e->packets[i].Status = USBD_STATUS_SUCCESS;
        }
        NTSTATUS s = e->transport.IsochronousIn(e->transport.Header.Context, e->endpoint, k, e->packets,
                                                e->packet_data, k * e->max_packet);
        if (!NT_SUCCESS(s)) {
            // The failed batch is not counted, but batches read before it in this call are, and
            // their packets have already been processed.
            e->stats.TransportErrors++;
            break;
        }
        for (ULONG i = 0; i < k; ++i) {
            PUSBD_ISO_PACKET_DESCRIPTOR d = &e->packets[i];
            if (d->Length > e->max_packet)
                d->Length = e->max_packet;
            process_packet(x, d, e->packet_data + d->Offset);
        }
        done += k;
        e->packets_read += k;
    }
    return done;
}

// A transport that cannot tell its speed is taken as full speed, one packet per millisecond; high
// speed gives one per 125 microseconds. The pump thread asks once, when it starts.
ULONGLONG packet_period(Library *e)
{
    ULONG speed = e->transport.GetSpeed != nullptr ? e->transport.GetSpeed(e->transport.Header.Context)
                                                   : static_cast<ULONG>(UsbFullSpeed);
    return speed == UsbHighSpeed ? 1250 : 10000;  // 100 ns per (micro)frame
}

VOID pump_thread(PVOID context)
{
    auto *x = static_cast<PUSBCAMD_DEVICE_EXTENSION>(context);
    Library *e = lib(x);
    ULONGLONG period = packet_period(e);
    for (;;) {
        // Read anew on each round, so a changed interval takes effect after the wait in progress.
        ULONG interval = std::atomic_ref<ULONG>(e->frame_interval).load();
        if (interval == 0)
            interval = kDefaultFrameInterval;
        LARGE_INTEGER timeout;
        // A negative timeout is relative and counts 100 ns units, so the interval is in tenths of
        // a millisecond: 20 waits 2 ms.
        timeout.QuadPart = -static_cast<LONGLONG>(interval) * 1000;
        if (KeWaitForSingleObject(&e->stop_event, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS)
            break;
        lock(e);
        // Looked at after the lock is held, because disarm may have cleared these while the thread
        // was waiting for it.
        if (!e->armed || e->stop) {
            unlock(e);
            break;
        }
        // The number of packets due is worked out from the time since arming, not from the number
        // of rounds, so a late wakeup is made up in the next round.
        ULONGLONG due = (KeQueryInterruptTime() - e->armed_at) / period;
        // An interval of 20 allows 40000 / 10000 + 1 = 5 packets at full speed and 40000 / 1250 +
        // 1 = 33 at high speed. With 100 due and 60 read at full speed, packets_read jumps to 95
        // and only the last 5 are read.
        ULONGLONG most = 2 * interval * 1000ULL / period + 1;  // no bursts after a stall
        if (due > e->packets_read + most)
            e->packets_read = due - most;
        if (due > e->packets_read) {
            ULONG n = static_cast<ULONG>(due - e->packets_read);
            if (pump(x, n) < n)
                e->packets_read = due;  // what could not be read is gone
        }
        unlock(e);
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

NTSTATUS arm(PUSBCAMD_DEVICE_EXTENSION x)
{
    Library *e = lib(x);
    // The size comes first: a shorter interface may not reach as far as the IsochronousIn member.
    if (e->transport.Header.Size < sizeof(USB_TRANSPORT_INTERFACE) || e->transport.IsochronousIn == nullptr)
        return STATUS_NOT_SUPPORTED;
    free_pipe_buffers(e);
    e->max_packet = data_pipe_max_packet(e);
    // A setting without the pipe gives a packet size of zero. One byte per slot keeps the
    // allocation from being empty while max_packet itself stays zero, so pump idles until
    // fit_packets finds a larger setting.
    ULONG slot = e->max_packet != 0 ? e->max_packet : 1;
    e->packets = static_cast<PUSBD_ISO_PACKET_DESCRIPTOR>(
        ExAllocatePoolWithTag(NonPagedPool, kPacketsPerRead * sizeof(USBD_ISO_PACKET_DESCRIPTOR), kTag));
    e->packet_data = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kPacketsPerRead * slot, kTag));
    ULONG frame_context = e->registration->frame_context_size != 0 ? e->registration->frame_context_size : 1;
    e->frame_context = ExAllocatePoolWithTag(NonPagedPool, frame_context, kTag);
    if (e->packets == nullptr || e->packet_data == nullptr || e->frame_context == nullptr) {
        free_pipe_buffers(e);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(e->frame_context, 0, frame_context);
    e->packet_data_size = kPacketsPerRead * slot;
    e->frame_open = false;
    e->raw_used = 0;
    e->frame_drop = e->frame_still = e->next_still = false;
    e->armed_at = KeQueryInterruptTime();
    e->packets_read = 0;
    // An earlier disarm leaves stop set and the event signalled, and a notification event stays
    // signalled until cleared. Without these two lines the new thread would end at its first wait.
    e->stop = false;
    KeClearEvent(&e->stop_event);
    e->armed = true;
    e->stats.Streaming = TRUE;
    e->stats.MaxPacketSize = e->max_packet;
    if (e->mode == USBCAMD_PUMP_THREADED) {
        HANDLE handle;
        NTSTATUS s = PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, pump_thread, x);
        if (NT_SUCCESS(s)) {
            // The thread object is kept referenced, since disarm waits on it long after the handle
            // has been closed.
            s = ObReferenceObjectByHandle(handle, 0, *PsThreadType, KernelMode, &e->thread, nullptr);
            ZwClose(handle);
        }
        if (!NT_SUCCESS(s)) {
            // The thread may exist already if only the reference failed. It cannot pass the pump
            // lock held here, and with armed cleared it ends itself at its first check.
            e->armed = false;
            e->stats.Streaming = FALSE;
            free_pipe_buffers(e);
            return s;
        }
    }
    return STATUS_SUCCESS;
}

// Stops the pipe; the caller holds the pump lock, which is given up while the
// thread ends.
void disarm(Library *e)
{
    e->armed = false;
    e->stats.Streaming = FALSE;
    PVOID thread = e->thread;
    // Taken out of the record before the lock is given up, so the reference is waited on and
    // released by this call alone.
    e->thread = nullptr;
    if (thread != nullptr) {
        e->stop = true;
        KeSetEvent(&e->stop_event, IO_NO_INCREMENT, FALSE);
        // The thread may be blocked on this very lock; waiting for it with the lock held would
        // deadlock. The caller must expect other streams to start or stop in the meantime.
        unlock(e);
        KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(thread);
        lock(e);
    }
    // Another stream may have armed the pipe while the lock was free. The buffers are then the
    // ones arm made for it and have to stay.
    if (!e->armed)
        free_pipe_buffers(e);
}

// A minidriver without the callback counts as successful with a raw length of zero. The older
// callback is not told which stream asks, the newer one gets the stream number.
NTSTATUS allocate_bandwidth(PUSBCAMD_DEVICE_EXTENSION x, PUSBCAMD_CHANNEL_EXTENSION ch, ULONG *raw)
{
    Library *e = lib(x);
    *raw = 0;
    if (e->v2)
        return e->data2.CamAllocateBandwidthEx != nullptr
                   ? e->data2.CamAllocateBandwidthEx(e->pdo, context_of(x), raw, ch->OpenFormat, ch->StreamNumber)
                   : STATUS_SUCCESS;
    return e->data1.CamAllocateBandwidth != nullptr
               ? e->data1.CamAllocateBandwidth(e->pdo, context_of(x), raw, ch->OpenFormat)
               : STATUS_SUCCESS;
}

void free_bandwidth(PUSBCAMD_DEVICE_EXTENSION x, PUSBCAMD_CHANNEL_EXTENSION ch)
{
    Library *e = lib(x);
    if (e->v2) {
        if (e->data2.CamFreeBandwidthEx != nullptr)
            e->data2.CamFreeBandwidthEx(e->pdo, context_of(x), ch->StreamNumber);
    } else if (e->data1.CamFreeBandwidth != nullptr) {
        e->data1.CamFreeBandwidth(e->pdo, context_of(x));
    }
    // stop_streaming looks at this mark on all channels to decide whether the raw frame buffer can
    // go, so it has to be cleared along with the bandwidth.
    ch->BandwidthAllocated = FALSE;
    ch->RawFrameLength = 0;
}

NTSTATUS start_capture(PUSBCAMD_DEVICE_EXTENSION x, PUSBCAMD_CHANNEL_EXTENSION ch)
{
    Library *e = lib(x);
    if (e->v2)
        return e->data2.CamStartCaptureEx != nullptr
                   ? e->data2.CamStartCaptureEx(e->pdo, context_of(x), ch->StreamNumber)
                   : STATUS_SUCCESS;
    return e->data1.CamStartCapture != nullptr ? e->data1.CamStartCapture(e->pdo, context_of(x)) : STATUS_SUCCESS;
}

void stop_capture(PUSBCAMD_DEVICE_EXTENSION x, PUSBCAMD_CHANNEL_EXTENSION ch)
{
    Library *e = lib(x);
    if (e->v2) {
        if (e->data2.CamStopCaptureEx != nullptr)
            e->data2.CamStopCaptureEx(e->pdo, context_of(x), ch->StreamNumber);
    } else if (e->data1.CamStopCapture != nullptr) {
        e->data1.CamStopCapture(e->pdo, context_of(x));
    }
}

}  // namespace

// Has to run before anything takes the pump lock. The pump starts out in threaded mode until
// USBCAMD_TestSetPumpMode changes it.
void pump_init(PUSBCAMD_DEVICE_EXTENSION x)
{
    Library *e = lib(x);
    KeInitializeMutex(&e->pump_lock, 0);
    KeInitializeEvent(&e->stop_event, NotificationEvent, FALSE);
    e->mode = USBCAMD_PUMP_THREADED;
}

// Sizes the pipe's packets to the alternate setting now selected. A stream
// that starts or stops while the pipe runs for another changes the setting
// under it: the still pin takes no bandwidth of its own and may start first,
// on setting 0, before the video stream selects a setting that carries its
// fields. Fails only when larger packets find no memory.
NTSTATUS fit_packets(Library *e)
{
    const ULONG max = data_pipe_max_packet(e);
    const ULONG needed = kPacketsPerRead * (max != 0 ? max : 1);
    // The old buffer goes only once the new one is in hand, so a failure leaves the pipe with its
    // former packet size. Nothing is copied over, because packets are processed within the pump
    // call that read them.
    if (needed > e->packet_data_size) {
        auto *data = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, needed, kTag));
        if (data == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        if (e->packet_data != nullptr)
            ExFreePoolWithTag(e->packet_data, kTag);
        e->packet_data = data;
        e->packet_data_size = needed;
    }
    e->max_packet = max;
    e->stats.MaxPacketSize = max;
    return STATUS_SUCCESS;
}

// Bandwidth comes first because it tells the raw frame length, then the buffer, then capture, and
// the pipe last. Each failure undoes the earlier steps in reverse order, except that a raw buffer
// that has grown stays grown.
NTSTATUS start_streaming(PUSBCAMD_DEVICE_EXTENSION x, PUSBCAMD_CHANNEL_EXTENSION ch)
{
    Library *e = lib(x);
    lock(e);
    ULONG raw = 0;
    NTSTATUS s = allocate_bandwidth(x, ch, &raw);
    if (!NT_SUCCESS(s)) {
        unlock(e);
        return s;
    }
    ch->BandwidthAllocated = TRUE;
    ch->RawFrameLength = raw;
    s = ensure_raw(e, raw);
    if (NT_SUCCESS(s))
        s = start_capture(x, ch);
    if (!NT_SUCCESS(s)) {
        free_bandwidth(x, ch);
        unlock(e);
        return s;
    }
    s = e->armed ? fit_packets(e) : arm(x);
    if (!NT_SUCCESS(s)) {
        stop_capture(x, ch);
        free_bandwidth(x, ch);
        unlock(e);
        return s;
    }
    // Set only when everything has succeeded: stop_streaming uses this mark to decide whether to
    // stop capture and to lower pipe_users, so a failed start must leave both untouched.
    ch->CaptureStarted = TRUE;
    e->pipe_users++;
    unlock(e);
    return STATUS_SUCCESS;
}

void stop_streaming(PUSBCAMD_DEVICE_EXTENSION x, PUSBCAMD_CHANNEL_EXTENSION ch)
{
    Library *e = lib(x);
    lock(e);
    if (ch->CaptureStarted) {
        stop_capture(x, ch);
        ch->CaptureStarted = FALSE;
        if (e->pipe_users > 0)
            e->pipe_users--;
    }
    // The pipe is shared, so it stops with its last user. disarm may give the lock up for a while,
    // which is why the state is examined again below instead of being assumed.
    if (e->pipe_users == 0 && e->armed)
        disarm(e);
    if (ch->BandwidthAllocated)
        free_bandwidth(x, ch);
    // The raw buffer is shared too and stays as long as another stream holds bandwidth or the pipe
    // has been armed again.
    bool any = false;
    for (PUSBCAMD_CHANNEL_EXTENSION other : x->ChannelExtension)
        any = any || (other != nullptr && other->BandwidthAllocated);
    if (!any && !e->armed)
        free_raw(e);
    if (e->armed)
        fit_packets(e);  // smaller packets always fit
    unlock(e);
}

void pump_lock(PUSBCAMD_DEVICE_EXTENSION x) { lock(lib(x)); }
void pump_unlock(PUSBCAMD_DEVICE_EXTENSION x) { unlock(lib(x)); }

// Stops the pipe however many users are still counted. The buffers are freed again after disarm to
// cover a pipe that was not armed; pointers already cleared make that harmless.
void pump_release(PUSBCAMD_DEVICE_EXTENSION x)
{
    Library *e = lib(x);
    lock(e);
    if (e->armed)
        disarm(e);
    free_pipe_buffers(e);
    free_raw(e);
    unlock(e);
}

}  // namespace usbcam

using namespace usbcam;

extern "C" NTSTATUS USBCAMD_TestSetPumpMode(PVOID DeviceContext, ULONG Mode)
{
    PUSBCAMD_DEVICE_EXTENSION x = extension_of_context(DeviceContext);
    if (x == nullptr || (Mode != USBCAMD_PUMP_THREADED && Mode != USBCAMD_PUMP_DETERMINISTIC))
        return STATUS_INVALID_PARAMETER;
    Library *e = lib(x);
    lock(e);
    // Refused while the pipe is armed, because arm uses the mode to decide whether to create a
    // thread.
    NTSTATUS s = e->armed ? STATUS_INVALID_DEVICE_STATE : STATUS_SUCCESS;
    if (NT_SUCCESS(s))
        e->mode = Mode;
    unlock(e);
    return s;
}

extern "C" ULONG USBCAMD_TestPumpPackets(PVOID DeviceContext, ULONG Packets)
{
    PUSBCAMD_DEVICE_EXTENSION x = extension_of_context(DeviceContext);
    if (x == nullptr)
        return 0;
    Library *e = lib(x);
    lock(e);
    // In threaded mode the thread alone reads packets, so this reads none and returns 0.
    ULONG n = e->mode == USBCAMD_PUMP_DETERMINISTIC ? pump(x, Packets) : 0;
    unlock(e);
    return n;
}

extern "C" ULONG USBCAMD_TestPumpFrames(PVOID DeviceContext, ULONG Frames, ULONG MaxPackets)
{
    PUSBCAMD_DEVICE_EXTENSION x = extension_of_context(DeviceContext);
    if (x == nullptr)
        return 0;
    Library *e = lib(x);
    lock(e);
    ULONGLONG start = e->stats.FramesEnded;
    if (e->mode == USBCAMD_PUMP_DETERMINISTIC) {
        // One packet at a time, so reading stops right at the packet that ends the last frame
        // asked for. Discarded frames count as ended too, and MaxPackets bounds the loop when no
        // frame ever ends.
        for (ULONG n = 0; n < MaxPackets && e->stats.FramesEnded - start < Frames; ++n)
            if (pump(x, 1) == 0)
                break;
    }
    ULONG ended = static_cast<ULONG>(e->stats.FramesEnded - start);
    unlock(e);
    return ended;
}

extern "C" NTSTATUS USBCAMD_TestSetOutputAlignment(PVOID DeviceContext, ULONG Alignment)
{
    PUSBCAMD_DEVICE_EXTENSION x = extension_of_context(DeviceContext);
    if (x == nullptr || (Alignment != 0 && Alignment != 8 && Alignment != 16))
        return STATUS_INVALID_PARAMETER;
    Library *e = lib(x);
    // With the lock held, the alignment cannot change in the middle of a delivery.
    lock(e);
    e->alignment = Alignment;
    unlock(e);
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS USBCAMD_TestGetStats(PVOID DeviceContext, PUSBCAMD_TEST_STATS Stats)
{
    PUSBCAMD_DEVICE_EXTENSION x = extension_of_context(DeviceContext);
    if (x == nullptr || Stats == nullptr)
        return STATUS_INVALID_PARAMETER;
    Library *e = lib(x);
    lock(e);
    *Stats = e->stats;
    unlock(e);
    return STATUS_SUCCESS;
}

extern "C" PVOID USBCAMD_TestDeviceContext(PDEVICE_OBJECT PhysicalDeviceObject)
{
    if (PhysicalDeviceObject == nullptr)
        return nullptr;
    // This returns the top of the device stack with a reference, which is given back once the
    // query has been answered.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(PhysicalDeviceObject);
    USBCAMD_INTERFACE camd{};
    const NTSTATUS s =
        query_interface(top, &GUID_USBCAMD_INTERFACE, sizeof camd, USBCAMD_VERSION_200, &camd.Interface);
    ObDereferenceObject(top);
    return NT_SUCCESS(s) ? camd.Interface.Context : nullptr;
}
