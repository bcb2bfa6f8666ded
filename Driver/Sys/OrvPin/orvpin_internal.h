/* OrvPin's routines below its exports, shared by its source modules (and
 * called directly by its unit tests), and the helpers they use to reach the
 * records they work on. */
#ifndef ORVPIN_INTERNAL_H
#define ORVPIN_INTERNAL_H

#include <atomic>

#include "orvmini_context.h"
#include "orvpin/orvpin.h"

ORV_C_BEGIN

/* The VBI sample tables (VbiData, VbiData_WST_Even), made by
 * tools/gen_vbi_tables.py: read-only, shared by every device. */
#define ORVPIN_VBI_FRAME_BYTES 18432     /* 525 lines: 12 lines of 1536 samples */
#define ORVPIN_WST_FRAME_BYTES 36000     /* 625 lines: 18 lines of 2000 samples */
#define ORVPIN_VBI_FRAMES 10
#define ORVPIN_WST_FRAMES 8
extern const UCHAR CCsampleWave[1536];
extern const UCHAR VBIsamples[ORVPIN_VBI_FRAMES * ORVPIN_VBI_FRAME_BYTES];
extern const UCHAR WSTsampleWave[2 * 4000];
extern const UCHAR VBIsamples_WST[ORVPIN_WST_FRAMES * ORVPIN_WST_FRAME_BYTES];

/* Pin kinds: a stream number compared with the capture driver's pin
 * assignment; a number that matches none of them is its own kind. */
#define ORVPIN_KIND_CAPTURE 0
#define ORVPIN_KIND_STILL 1
#define ORVPIN_KIND_PREVIEW 2
#define ORVPIN_KIND_ANALOG 3
#define ORVPIN_KIND_VBI 4
ULONG ORVPIN_PinKind(PDUROVUZO_DEVICE_CONTEXT Context, ULONG StreamNumber);

/* Raw VBI lines: 1440 bytes a line; the standard group of the VBI pin's
 * format (1: the 525-line standards, 2: the 625-line ones, 0: neither). */
#define ORVPIN_RAW_LINE_BYTES 1440
#define ORVPIN_RAW_SAMPLING_FREQUENCY 27000000
ULONG ORVPIN_StandardKind(PUSBCAMD_CHANNEL_EXTENSION Channel);
/* Bytes of raw VBI lines one frame of the group carries (0 for none). */
ULONG ORVPIN_RawBytes(ULONG Kind);

/* ---- request queues (VideoQueue) ---- */
VOID ORVPIN_CompleteStreamSRB(PHW_STREAM_REQUEST_BLOCK Srb);
/* Completes a read without data, with the status. */
VOID ORVPIN_CompleteRead(PHW_STREAM_REQUEST_BLOCK Srb, NTSTATUS Status);
/* The control serialisation: TRUE when the stream is busy and the request
 * was put on its list to wait; otherwise the stream is busy from now on. */
BOOLEAN ORVPIN_AddToListIfBusy(PHW_STREAM_REQUEST_BLOCK Srb, PKSPIN_LOCK Lock, PBOOLEAN Busy, PLIST_ENTRY List);
/* The next waiting request (the stream stays busy), or NULL (it is not busy any more). */
PHW_STREAM_REQUEST_BLOCK ORVPIN_RemoveFromListIfAvailable(PKSPIN_LOCK Lock, PBOOLEAN Busy, PLIST_ENTRY List);
VOID VideoQueueAddSRB(PHW_STREAM_REQUEST_BLOCK Srb);
PHW_STREAM_REQUEST_BLOCK VideoQueueRemoveSRB(PUSBCAMD_DEVICE_EXTENSION DeviceExtension, ULONG StreamNumber);
VOID VideoQueueCancelAllSRBs(PUSBCAMD_CHANNEL_EXTENSION Channel);
BOOLEAN VideoQueueCancelOneSRB(PUSBCAMD_CHANNEL_EXTENSION Channel, PHW_STREAM_REQUEST_BLOCK Srb);

/* ---- stream frame (StreamPin, StreamAnalogVideo) ---- */
/* Hands the request to the caller's own routine first (one of the stream's
 * inner routines, or none): TRUE when that routine completed it. */
BOOLEAN ORVPIN_InnerRoutineCompleted(PUSBCAMD_STREAM_ROUTINE Routine, PHW_STREAM_REQUEST_BLOCK Srb);
/* One control request of either pin, through the stream's serialisation. */
VOID ORVPIN_ReceiveCtrlPacket(PHW_STREAM_REQUEST_BLOCK Srb, BOOLEAN Vbi);
VOID ORVPIN_VideoGetProperty(PHW_STREAM_REQUEST_BLOCK Srb);
VOID ORVPIN_VideoStreamGetConnectionProperty(PHW_STREAM_REQUEST_BLOCK Srb);
VOID ORVPIN_VideoStreamGetDroppedFramesProperty(PHW_STREAM_REQUEST_BLOCK Srb);
VOID ORVPIN_VideoIndicateMasterClock(PHW_STREAM_REQUEST_BLOCK Srb);
VOID ORVPIN_GetStreamTime(PUSBCAMD_CHANNEL_EXTENSION Channel);

/* ---- VBI capture (StreamVBI, StreamVBI2, RawVBI2) ---- */
VOID VBI_SetState(PHW_STREAM_REQUEST_BLOCK Srb);
VOID VBITimerRoutine(PVOID Channel);
VOID VBITimerRoutine2(PVOID Channel);
VOID VBICaptureRoutine(PUSBCAMD_CHANNEL_EXTENSION Channel);
VOID VBICaptureRoutine2(PUSBCAMD_CHANNEL_EXTENSION Channel);
/* The VBI pin's frame interval (the format's MinFrameInterval), 100 ns. */
LONGLONG ORVPIN_FrameInterval(PUSBCAMD_CHANNEL_EXTENSION Channel);
/* The following run with the frame lock held. */
/* Reads the clock: the stream time with a master clock, else the system's
 * one clock; the next frame falls due an interval from the first reading. */
LONGLONG ORVPIN_ClockUpdate(PUSBCAMD_CHANNEL_EXTENSION Channel);
/* A read's stream header and VBI frame information for the current picture;
 * the raw form stamps it by the picture count and names the sampling rate
 * of the standard group. */
VOID VBI_FillHeader(PUSBCAMD_CHANNEL_EXTENSION Channel, PKSSTREAM_HEADER Header);
VOID VBI_FillRawHeader(PUSBCAMD_CHANNEL_EXTENSION Channel, PKSSTREAM_HEADER Header, ULONG Kind);
/* Counts a frame (and, when no read took it, its drop). */
VOID VBI_CountFrame(PUSBCAMD_CHANNEL_EXTENSION Channel, BOOLEAN Dropped);
/* A frame made of captured data is done: one fewer made ready, the next due. */
VOID VBI_FrameDone(PUSBCAMD_CHANNEL_EXTENSION Channel);
VOID RemoveChroma(PUCHAR Bytes, ULONG Length);
VOID VBI_ImageCopyRaw(PHW_STREAM_REQUEST_BLOCK Srb, ULONG Kind);
VOID VBI_ImageCopyRawEmbedded(PUSBCAMD_CHANNEL_EXTENSION Channel, PHW_STREAM_REQUEST_BLOCK Srb, const UCHAR *Frame,
                              ULONG FrameLength, ULONG Kind);
BOOLEAN ORVPIN_VBI_RV_DeQParticularCancelReadRequestVBI(PUSBCAMD_DEVICE_EXTENSION DeviceExtension,
                                                        PHW_STREAM_REQUEST_BLOCK Srb);

/* ---- waveform synthesis (VbiXfer) ---- */
/* The capture driver's rings, read oldest first: TRUE with the oldest unread
 * caption pair (teletext packet) of the field (field and line), which is
 * then read. */
BOOLEAN VBI_TakeCaption(STRUCT_VBI *Vbi, ULONG Field, UCHAR Pair[2]);
BOOLEAN VBI_TakeTeletext(STRUCT_VBI *Vbi, ULONG Field, ULONG Line, UCHAR Packet[42]);
/* Makes every unread entry of the rings read. */
VOID VBI_SkipRings(STRUCT_VBI *Vbi);
VOID CC_EncodeWaveform(PUCHAR Line, UCHAR Byte1, UCHAR Byte2);
VOID WST_EncodeWaveform(PUCHAR Line, ULONG Field, const UCHAR *Packet);
/* The synthetic frame of the channel's current picture number into the
 * read's buffer (the read may be NULL: the frame is dropped, and the data
 * meant for it with it). Called with the frame lock held. */
VOID VBI_ImageSynth(PUSBCAMD_CHANNEL_EXTENSION Channel, PHW_STREAM_REQUEST_BLOCK Srb);
VOID ORVPIN_VBI_Encode_CC_2Fields(PUSBCAMD_CHANNEL_EXTENSION Channel);
VOID ORVPIN_VBI_Encode_WST_2Fields(PUSBCAMD_CHANNEL_EXTENSION Channel);

ORV_C_END

/* ---- reaching the records ---- */
namespace orvpin {

inline PUSBCAMD_DEVICE_EXTENSION device_of(PHW_STREAM_REQUEST_BLOCK srb)
{
    return static_cast<PUSBCAMD_DEVICE_EXTENSION>(srb->HwDeviceExtension);
}
inline PUSBCAMD_CHANNEL_EXTENSION channel_of(PHW_STREAM_REQUEST_BLOCK srb)
{
    return srb->StreamObject != nullptr ? static_cast<PUSBCAMD_CHANNEL_EXTENSION>(srb->StreamObject->HwStreamExtension)
                                        : nullptr;
}
inline PDUROVUZO_DEVICE_CONTEXT context_of(PUSBCAMD_DEVICE_EXTENSION x)
{
    return static_cast<PDUROVUZO_DEVICE_CONTEXT>(USBCAMD_DEVICE_CONTEXT(x));
}
inline PDUROVUZO_DEVICE_CONTEXT context_of(PUSBCAMD_CHANNEL_EXTENSION ch) { return context_of(ch->DeviceExtension); }

// The stream state is read without a lock (by the data routine and the
// timers) while a control request changes it.
inline KSSTATE state_of(PUSBCAMD_CHANNEL_EXTENSION ch) { return std::atomic_ref<KSSTATE>(ch->KSState).load(); }
inline KSSTATE exchange_state(PUSBCAMD_CHANNEL_EXTENSION ch, KSSTATE state)
{
    return std::atomic_ref<KSSTATE>(ch->KSState).exchange(state);
}

// The capture driver's VBI counters and ring positions are plain words it
// shares; they are read and written whole.
inline int load(int &word) { return std::atomic_ref<int>(word).load(std::memory_order_acquire); }
inline void store(int &word, int value) { std::atomic_ref<int>(word).store(value, std::memory_order_release); }
inline ULONG load(ULONG &word) { return std::atomic_ref<ULONG>(word).load(std::memory_order_acquire); }

inline bool is_525(PDUROVUZO_DEVICE_CONTEXT c) { return VIDEO_STANDARD_IS_525(c->VDC.Setting.ulVideoStandard); }

// The frame state lock of a VBI channel: its counters, clock times and
// header flag, the data taken for its next frames and the read positions of
// the capture driver's rings change under it. Reads are completed after it
// is released.
inline KIRQL lock_frame(PUSBCAMD_CHANNEL_EXTENSION ch)
{
    KIRQL irql;
    KeAcquireSpinLock(&ch->VbiFrame.Lock, &irql);
    return irql;
}
inline void unlock_frame(PUSBCAMD_CHANNEL_EXTENSION ch, KIRQL irql) { KeReleaseSpinLock(&ch->VbiFrame.Lock, irql); }

}  // namespace orvpin

#endif
