// The VBI pin: its data and control requests, the state changes that start
// and stop its timer chain, the synthetic frames the timers make (on their
// own pace, or two after each video frame), and the stream header every VBI
// frame gets.
//
// One timer per stream: the stream class keeps a single timer for the
// stream, which a new schedule replaces and the stream's close cancels, so a
// chain started while an older one still has a tick pending takes its place.
// A chain ends on its first tick after the stream stopped; a stop also
// cancels the pending tick.
#include <cstring>

#include "orvpin_internal.h"

using namespace orvpin;

namespace {

// A timer period in microseconds (at least 1: 0 would cancel the timer).
ULONG micros(LONGLONG hundred_ns)
{
    const LONGLONG us = hundred_ns / 10;
    return us < 1 ? 1 : us > 0x7FFFFFFF ? 0x7FFFFFFFUL : static_cast<ULONG>(us);
}

VOID schedule(PUSBCAMD_CHANNEL_EXTENSION ch, ULONG us, PHW_TIMER_ROUTINE routine)
{
    StreamClassScheduleTimer(ch->pStreamObject, ch->DeviceExtension, us, routine, ch);
}

VOID cancel_timer(PUSBCAMD_CHANNEL_EXTENSION ch)
{
    StreamClassScheduleTimer(ch->pStreamObject, ch->DeviceExtension, 0, nullptr, nullptr);
}

// The VBI frame information of the read, when its header has room for it.
PKS_VBI_FRAME_INFO extended_of(PKSSTREAM_HEADER hdr)
{
    return hdr->Size >= sizeof(KSSTREAM_HEADER) + sizeof(KS_VBI_FRAME_INFO) ? reinterpret_cast<PKS_VBI_FRAME_INFO>(hdr + 1)
                                                                            : nullptr;
}

VOID count_frame(PUSBCAMD_CHANNEL_EXTENSION ch)
{
    std::atomic_ref<int>(context_of(ch)->strVBI.nVBIPictureNumber).fetch_add(1);
    ch->VBIFrameInfo.PictureNumber++;
}

VOID count_drop(PUSBCAMD_CHANNEL_EXTENSION ch)
{
    ch->fDiscontinuity = TRUE;
    ch->VBIFrameInfo.DropCount++;
}

// One frame fewer made ready by the video frames (never below none).
VOID use_encoded(PUSBCAMD_CHANNEL_EXTENSION ch)
{
    std::atomic_ref<int> encoded(context_of(ch)->strVBI.nVBIEncoded);
    if (encoded.load() > 0)
        encoded.fetch_sub(1);
}

// A synthetic frame, when one is due (after a video frame: whenever the
// stream runs). Returns the read it filled, to be completed once the frame
// lock is released.
PHW_STREAM_REQUEST_BLOCK synthetic_frame(PUSBCAMD_CHANNEL_EXTENSION ch, bool after_video)
{
    if (state_of(ch) == KSSTATE_STOP)
        return nullptr;
    const LONGLONG now = ORVPIN_ClockUpdate(ch);
    if (state_of(ch) != KSSTATE_RUN)
        return nullptr;
    // One frame per interval, by the master clock or else the system's clock.
    if (!after_video && now < ch->QST_NextFrame)
        return nullptr;
    count_frame(ch);
    PHW_STREAM_REQUEST_BLOCK srb = VideoQueueRemoveSRB(ch->DeviceExtension, ch->StreamNumber);
    if (srb == nullptr) {
        count_drop(ch);
    } else {
        VBI_FillHeader(ch, srb->CommandData.DataBufferArray);
        srb->CommandData.DataBufferArray->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT;
        srb->Status = STATUS_SUCCESS;
    }
    VBI_ImageSynth(ch, srb);
    if (after_video)
        use_encoded(ch);
    ch->QST_NextFrame += ORVPIN_FrameInterval(ch);
    return srb;
}

// A synthetic frame under the frame lock; its read completed after.
VOID capture(PUSBCAMD_CHANNEL_EXTENSION ch, bool after_video)
{
    const KIRQL irql = lock_frame(ch);
    PHW_STREAM_REQUEST_BLOCK srb = synthetic_frame(ch, after_video);
    unlock_frame(ch, irql);
    if (srb != nullptr)
        ORVPIN_CompleteStreamSRB(srb);
}

// The stash of data taken for the next frames, emptied.
VOID forget_taken(PUSBCAMD_CHANNEL_EXTENSION ch)
{
    std::memset(ch->VbiFrame.CaptionTaken, 0, sizeof ch->VbiFrame.CaptionTaken);
    std::memset(ch->VbiFrame.TeletextTaken, 0, sizeof ch->VbiFrame.TeletextTaken);
}

}  // namespace

extern "C" LONGLONG ORVPIN_FrameInterval(PUSBCAMD_CHANNEL_EXTENSION Channel)
{
    const auto *format = static_cast<const KS_DATARANGE_VIDEO_VBI *>(Channel->pVBIStreamFormat);
    return format != nullptr ? format->ConfigCaps.MinFrameInterval : 0;
}

extern "C" LONGLONG ORVPIN_ClockUpdate(PUSBCAMD_CHANNEL_EXTENSION Channel)
{
    PUSBCAMD_CHANNEL_EXTENSION ch = Channel;
    ORVPIN_GetStreamTime(ch);
    const LONGLONG now =
        ch->MasterClockHandle != nullptr ? ch->QST_StreamTime : static_cast<LONGLONG>(KeQueryInterruptTime());
    if (ch->QST_NextFrame == 0)
        ch->QST_NextFrame = now + ORVPIN_FrameInterval(ch);
    return now;
}

extern "C" VOID VBI_FillHeader(PUSBCAMD_CHANNEL_EXTENSION Channel, PKSSTREAM_HEADER Header)
{
    PUSBCAMD_CHANNEL_EXTENSION ch = Channel;
    ULONG flags = 0;
    if (!ch->SentVBIInfoHeader) {
        // The first frame of a run carries the format's VBI information.
        ch->SentVBIInfoHeader = TRUE;
        flags = KS_VBI_FLAG_VBIINFOHEADER_CHANGE;
        ch->VBIFrameInfo.VBIInfoHeader = static_cast<const KS_DATARANGE_VIDEO_VBI *>(ch->pVBIStreamFormat)->VBIInfoHeader;
    }
    // An odd picture is the first field, an even one the second.
    flags |= (ch->VBIFrameInfo.PictureNumber & 1) != 0 ? KS_VBI_FLAG_FIELD1 : KS_VBI_FLAG_FIELD2;
    ch->VBIFrameInfo.dwFrameFlags = flags;
    if (PKS_VBI_FRAME_INFO ext = extended_of(Header)) {
        ch->VBIFrameInfo.ExtendedHeaderSize = ext->ExtendedHeaderSize;
        *ext = ch->VBIFrameInfo;
    }
    Header->TypeSpecificFlags = flags;
    Header->OptionsFlags = 0;
    Header->PresentationTime.Numerator = 1;
    Header->PresentationTime.Denominator = 1;
    Header->Duration = ORVPIN_FrameInterval(ch);
    Header->PresentationTime.Time = 0;
    if (ch->MasterClockHandle != nullptr) {
        Header->PresentationTime.Time = ch->QST_StreamTime;
        Header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
    }
}

extern "C" VOID VBI_FillRawHeader(PUSBCAMD_CHANNEL_EXTENSION Channel, PKSSTREAM_HEADER Header, ULONG Kind)
{
    PUSBCAMD_CHANNEL_EXTENSION ch = Channel;
    VBI_FillHeader(ch, Header);
    // Captured lines are stamped by their count, whatever the clock said.
    Header->PresentationTime.Time = (ch->VBIFrameInfo.PictureNumber - 1) * ORVPIN_FrameInterval(ch);
    Header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT;
    if (PKS_VBI_FRAME_INFO ext = extended_of(Header))
        ext->dwSamplingFrequency = Kind != 0 ? ORVPIN_RAW_SAMPLING_FREQUENCY : 0;
}

extern "C" VOID VBI_CountFrame(PUSBCAMD_CHANNEL_EXTENSION Channel, BOOLEAN Dropped)
{
    count_frame(Channel);
    if (Dropped)
        count_drop(Channel);
}

extern "C" VOID VBI_FrameDone(PUSBCAMD_CHANNEL_EXTENSION Channel)
{
    use_encoded(Channel);
    Channel->QST_NextFrame += ORVPIN_FrameInterval(Channel);
}

extern "C" VOID ORVPIN_VBI_UpdateDiscontinuity(PUSBCAMD_CHANNEL_EXTENSION Channel)
{
    const KIRQL irql = lock_frame(Channel);
    count_drop(Channel);
    unlock_frame(Channel, irql);
}

extern "C" VOID ORVPIN_VBIReceiveCtrlPacket(PHW_STREAM_REQUEST_BLOCK Srb) { ORVPIN_ReceiveCtrlPacket(Srb, TRUE); }

extern "C" VOID ORVPIN_VBIReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PUSBCAMD_CHANNEL_EXTENSION ch = channel_of(Srb);
    if (ORVPIN_InnerRoutineCompleted(ch->InnerDataRoutine, Srb))
        return;
    Srb->Status = STATUS_SUCCESS;
    if (Srb->Command != SRB_READ_DATA) {
        Srb->Status = STATUS_NOT_IMPLEMENTED;
        ORVPIN_CompleteStreamSRB(Srb);
        return;
    }
    if (Srb->Irp == nullptr || Srb->CommandData.DataBufferArray == nullptr) {
        ORVPIN_CompleteRead(Srb, STATUS_INVALID_PARAMETER);
        return;
    }
    Srb->CommandData.DataBufferArray->DataUsed = 0;
    // A stopped stream has no frame to give: the read comes back at once.
    if (state_of(ch) == KSSTATE_STOP) {
        ORVPIN_CompleteStreamSRB(Srb);
        return;
    }
    VideoQueueAddSRB(Srb);
    // A stop that came in meanwhile may have cancelled the waiting reads
    // before this one was there: it is taken back (unless a frame or the
    // stop took it already).
    if (state_of(ch) == KSSTATE_STOP)
        VideoQueueCancelOneSRB(ch, Srb);
}

extern "C" VOID VBI_SetState(PHW_STREAM_REQUEST_BLOCK Srb)
{
    PUSBCAMD_CHANNEL_EXTENSION ch = channel_of(Srb);
    PDUROVUZO_DEVICE_CONTEXT c = context_of(ch);
    const KSSTATE state = Srb->CommandData.StreamState;
    if (state < KSSTATE_STOP || state > KSSTATE_RUN) {
        Srb->Status = STATUS_NOT_IMPLEMENTED;
        return;
    }
    const KSSTATE old = exchange_state(ch, state);
    Srb->Status = STATUS_SUCCESS;
    KIRQL irql;
    switch (state) {
    case KSSTATE_STOP:
        cancel_timer(ch);
        VideoQueueCancelAllSRBs(ch);
        irql = lock_frame(ch);
        ch->SentVBIInfoHeader = FALSE;
        unlock_frame(ch, irql);
        break;
    case KSSTATE_PAUSE:
        if (old != KSSTATE_STOP && old != KSSTATE_ACQUIRE)
            break;
        irql = lock_frame(ch);
        std::atomic_ref<int>(c->strVBI.nVBIPictureNumber).store(0);
        std::atomic_ref<int>(c->strVBI.nVBIEncoded).store(0);
        ch->FrameInfo.dwFrameFlags = 0;
        ch->FrameInfo.PictureNumber = 0;
        ch->FrameInfo.DropCount = 0;
        ch->VBIFrameInfo.PictureNumber = 0;
        ch->VBIFrameInfo.DropCount = 0;
        ch->FrameCaptured = FALSE;
        ch->FirstFrame = TRUE;
        forget_taken(ch);
        unlock_frame(ch, irql);
        // Synthetic frames come from a timer chain; captured ones with the data.
        if (!ORVPIN_VBI_RV_IsRawAny(ch->DeviceExtension)) {
            const LONGLONG interval = ORVPIN_FrameInterval(ch);
            if (load(c->strVBI.nDoVbiAfterVideo) > 1)
                schedule(ch, micros(interval / 8), VBITimerRoutine2);
            else
                schedule(ch, micros(interval / 2), VBITimerRoutine);
        }
        break;
    case KSSTATE_RUN:
        irql = lock_frame(ch);
        if (old != KSSTATE_RUN) {
            // What the capture driver sliced before the run is not shown.
            VBI_SkipRings(&c->strVBI);
            forget_taken(ch);
        }
        ch->fDiscontinuity = FALSE;
        ch->QST_NextFrame = 0;
        unlock_frame(ch, irql);
        break;
    default:
        break;
    }
}

extern "C" VOID VBICaptureRoutine(PUSBCAMD_CHANNEL_EXTENSION Channel) { capture(Channel, false); }

extern "C" VOID VBICaptureRoutine2(PUSBCAMD_CHANNEL_EXTENSION Channel) { capture(Channel, true); }

// Synthetic frames on their own pace: a tick every half interval, a frame
// whenever one is due.
extern "C" VOID VBITimerRoutine(PVOID Channel)
{
    auto *ch = static_cast<PUSBCAMD_CHANNEL_EXTENSION>(Channel);
    if (state_of(ch) == KSSTATE_STOP)
        return;
    VBICaptureRoutine(ch);
    schedule(ch, micros(ORVPIN_FrameInterval(ch) / 2), VBITimerRoutine);
}

// Frames after the video frames: a short poll until a video frame made two
// ready, then one frame a little under an interval apart.
extern "C" VOID VBITimerRoutine2(PVOID Channel)
{
    auto *ch = static_cast<PUSBCAMD_CHANNEL_EXTENSION>(Channel);
    if (state_of(ch) == KSSTATE_STOP)
        return;
    const LONGLONG p = ORVPIN_FrameInterval(ch) / 10;  // microseconds
    if (load(context_of(ch)->strVBI.nVBIEncoded) <= 0) {
        schedule(ch, micros(ORVPIN_FrameInterval(ch) / 8), VBITimerRoutine2);
        return;
    }
    VBICaptureRoutine2(ch);
    schedule(ch, micros((p - p / 16 - 1000) * 10), VBITimerRoutine2);
}
