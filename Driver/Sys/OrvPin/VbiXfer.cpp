// Waveform synthesis: synthetic VBI frames are recorded frames from the
// sample tables with the closed-caption line (525 lines) or the teletext
// lines (625 lines) drawn anew from what the capture driver sliced out of the
// real signal, so a VBI decoder downstream sees real data on a clean
// waveform.
//
// The tables are shared by every device and never written: a frame is
// copied into the read's buffer and the lines are drawn there. An odd picture
// number is the first field (the capture driver's field-0 rings), an even
// one the second field (field 1), for captions and teletext alike.
//
// Where the data comes from: when the synthetic frames re-encode captured
// data ("nDoVbiAfterVideo" 0), each frame reads its field's rings itself;
// with delivery after the video frame (above 1), each finished video frame
// takes one caption pair or packet per field and line for the two frames that
// follow it; otherwise the frames go out as recorded. Data meant for a frame
// that no read took goes with it. A frame without data shows the tables'
// own lines: the null filler caption (0x80 0x80) and blank teletext lines.
#include <cstring>

#include "orvpin_internal.h"
#include "vbi_levels.inc"

using namespace orvpin;

static_assert(kCCSamples * kCCLines == ORVPIN_VBI_FRAME_BYTES && kCCFrames == ORVPIN_VBI_FRAMES,
              "the 525-line tables");
static_assert(kWSTSamples * kWSTLines == ORVPIN_WST_FRAME_BYTES && kWSTFrames == ORVPIN_WST_FRAMES,
              "the 625-line tables");
static_assert(kWSTTeletextLines == USBCAMD_VBI_TELETEXT_LINES, "a teletext ring per VBI line 10 to 21");

namespace {

constexpr int kCaptionRing = 64;  // bytes of byte pairs used in each field's ring
constexpr int kTeletextSlots = 4;

// A ring position as an index (the words are plain ints the capture driver
// also writes).
int wrap(int position, int size) { return ((position % size) + size) % size; }

// The field a picture number shows: 0 the first, 1 the second.
ULONG field_of(LONGLONG picture) { return (picture & 1) != 0 ? 0 : 1; }

int cc_step(int v, bool one)
{
    if (one) {
        if ((v & ~3) < kCCHighQuarter) {
            v += kCCSlopeQuarter;
            if ((v & ~3) > kCCHighQuarter)
                v = kCCHighQuarter;
        }
    } else if ((v & ~3) > kCCLowQuarter) {
        v -= kCCSlopeQuarter;
        if ((v & ~3) < kCCLowQuarter)
            v = kCCLowQuarter;
    }
    return v;
}

// Where the data for the channel's current frame comes from.
enum class Source { Recorded, Rings, Taken };

Source source_of(PDUROVUZO_DEVICE_CONTEXT c)
{
    const ULONG order = load(c->strVBI.nDoVbiAfterVideo);
    return order == 0 ? Source::Rings : order > 1 ? Source::Taken : Source::Recorded;
}

// The caption pair for the field's next frame, from the source.
BOOLEAN caption_for(PUSBCAMD_CHANNEL_EXTENSION ch, Source source, ULONG field, UCHAR pair[2])
{
    if (source == Source::Rings)
        return VBI_TakeCaption(&context_of(ch)->strVBI, field, pair);
    if (source != Source::Taken || !ch->VbiFrame.CaptionTaken[field])
        return FALSE;
    ch->VbiFrame.CaptionTaken[field] = FALSE;
    std::memcpy(pair, ch->VbiFrame.Caption[field], 2);
    return TRUE;
}

BOOLEAN teletext_for(PUSBCAMD_CHANNEL_EXTENSION ch, Source source, ULONG field, ULONG line, UCHAR packet[42])
{
    if (source == Source::Rings)
        return VBI_TakeTeletext(&context_of(ch)->strVBI, field, line, packet);
    if (source != Source::Taken || !ch->VbiFrame.TeletextTaken[field][line])
        return FALSE;
    ch->VbiFrame.TeletextTaken[field][line] = FALSE;
    std::memcpy(packet, ch->VbiFrame.Teletext[field][line], USBCAMD_VBI_TELETEXT_BYTES);
    return TRUE;
}

// The read's buffer when it holds a whole frame of `bytes`, else NULL (the
// read then gets no data).
PUCHAR frame_buffer(PHW_STREAM_REQUEST_BLOCK srb, ULONG bytes)
{
    if (srb == nullptr)
        return nullptr;
    PKSSTREAM_HEADER hdr = srb->CommandData.DataBufferArray;
    hdr->DataUsed = 0;
    if (hdr->Data == nullptr || hdr->FrameExtent < bytes)
        return nullptr;
    hdr->DataUsed = bytes;
    return static_cast<PUCHAR>(hdr->Data);
}

}  // namespace

extern "C" BOOLEAN VBI_TakeCaption(STRUCT_VBI *Vbi, ULONG Field, UCHAR Pair[2])
{
    if (Field > 1)
        return FALSE;
    const int start = wrap(load(Vbi->nVBI_CC_Start[Field]), kCaptionRing) & ~1;
    const int end = wrap(load(Vbi->nVBI_CC_End[Field]), kCaptionRing) & ~1;
    if (start == end)
        return FALSE;
    Pair[0] = Vbi->bVBI_CC[Field][start];
    Pair[1] = Vbi->bVBI_CC[Field][start + 1];
    store(Vbi->nVBI_CC_Start[Field], (start + 2) % kCaptionRing);
    return TRUE;
}

extern "C" BOOLEAN VBI_TakeTeletext(STRUCT_VBI *Vbi, ULONG Field, ULONG Line, UCHAR Packet[42])
{
    if (Field > 1 || Line >= USBCAMD_VBI_TELETEXT_LINES)
        return FALSE;
    const int start = wrap(load(Vbi->nVBI_PAL_PageStart[Field][Line]), kTeletextSlots);
    const int end = wrap(load(Vbi->nVBI_PAL_PageEnd[Field][Line]), kTeletextSlots);
    if (start == end)
        return FALSE;
    std::memcpy(Packet, Vbi->bVBI_PAL[Field][Line][start], USBCAMD_VBI_TELETEXT_BYTES);
    store(Vbi->nVBI_PAL_PageStart[Field][Line], (start + 1) % kTeletextSlots);
    return TRUE;
}

extern "C" VOID VBI_SkipRings(STRUCT_VBI *Vbi)
{
    // Only the reader's positions move: the capture driver alone writes the others.
    for (ULONG field = 0; field < 2; ++field) {
        store(Vbi->nVBI_CC_Start[field], wrap(load(Vbi->nVBI_CC_End[field]), kCaptionRing) & ~1);
        for (ULONG line = 0; line < USBCAMD_VBI_TELETEXT_LINES; ++line)
            store(Vbi->nVBI_PAL_PageStart[field][line], wrap(load(Vbi->nVBI_PAL_PageEnd[field][line]), kTeletextSlots));
    }
}

extern "C" VOID CC_EncodeWaveform(PUCHAR Line, UCHAR Byte1, UCHAR Byte2)
{
    std::memcpy(Line, CCsampleWave, kCCHeadSamples);
    int v = 4 * Line[kCCHeadSamples - 1];
    ULONG at = kCCHeadSamples;
    const UCHAR bytes[2] = {Byte1, Byte2};
    for (ULONG index = 0; index < 2; ++index) {
        for (ULONG bit = 0; bit < 8; ++bit) {
            // bits from the least significant, each 455/8 samples long
            const ULONG end =
                (kCCHeadSamples * kCCBitDenominator + kCCBitNumerator * (8 * index + bit + 1)) / kCCBitDenominator;
            const bool one = ((bytes[index] >> bit) & 1) != 0;
            for (; at < end; ++at) {
                v = cc_step(v, one);
                Line[at] = static_cast<UCHAR>(v / 4);
            }
        }
    }
    for (; at < kCCSamples; ++at) {
        v = cc_step(v, false);
        Line[at] = static_cast<UCHAR>(v / 4);
    }
}

extern "C" VOID WST_EncodeWaveform(PUCHAR Line, ULONG Field, const UCHAR *Packet)
{
    const UCHAR *tpl = WSTsampleWave + (Field != 0 ? 1 : 0) * 2 * kWSTSamples + kWSTSamples;
    const ULONG preamble = kWSTPreamble[Field != 0 ? 1 : 0];
    std::memcpy(Line, tpl, preamble);
    int c = Line[preamble - 1];
    ULONG at = preamble;
    ULONG phase = kWSTPhaseStart;
    bool last = false;
    for (ULONG i = 0; i < USBCAMD_VBI_TELETEXT_BYTES; ++i) {
        for (ULONG bit = 0; bit < 8; ++bit) {
            const bool one = ((Packet[i] >> bit) & 1) != 0;
            // 5 or 6 samples a bit, as the phase accumulator says
            phase += kWSTPhaseStep;
            const int *steps = kWSTSteps5;
            ULONG n = 5;
            if (phase >= kWSTPhaseWrap) {
                phase -= kWSTPhaseWrap;
                steps = kWSTSteps6;
                n = 6;
            }
            for (ULONG k = 0; k < n; ++k) {
                c = one ? (c + steps[k] > kWSTHigh ? kWSTHigh : c + steps[k])
                        : (c - steps[k] < kWSTLow ? kWSTLow : c - steps[k]);
                Line[at++] = static_cast<UCHAR>(c);
            }
            last = one;
        }
    }
    if (last) {
        for (ULONG k = 0; k < 5; ++k) {
            c = c - kWSTSteps5[k] < kWSTLow ? kWSTLow : c - kWSTSteps5[k];
            Line[at++] = static_cast<UCHAR>(c);
        }
    }
    std::memcpy(Line + at, tpl + at, kWSTSamples - at);
}

extern "C" VOID VBI_ImageSynth(PUSBCAMD_CHANNEL_EXTENSION Channel, PHW_STREAM_REQUEST_BLOCK Srb)
{
    PUSBCAMD_CHANNEL_EXTENSION ch = Channel;
    PDUROVUZO_DEVICE_CONTEXT c = context_of(ch);
    const LONGLONG picture = ch->VBIFrameInfo.PictureNumber;  // 1 for the first frame
    const ULONG field = field_of(picture);
    const Source source = source_of(c);
    if (is_525(c)) {
        PUCHAR out = frame_buffer(Srb, ORVPIN_VBI_FRAME_BYTES);
        if (out != nullptr)
            std::memcpy(out, VBIsamples + (picture % ORVPIN_VBI_FRAMES) * ORVPIN_VBI_FRAME_BYTES,
                        ORVPIN_VBI_FRAME_BYTES);
        UCHAR pair[2];
        if (caption_for(ch, source, field, pair) && out != nullptr)
            CC_EncodeWaveform(out + kCCCaptionLine * kCCSamples, pair[0], pair[1]);
        return;
    }
    PUCHAR out = frame_buffer(Srb, ORVPIN_WST_FRAME_BYTES);
    if (out != nullptr)
        std::memcpy(out, VBIsamples_WST + (picture % ORVPIN_WST_FRAMES) * ORVPIN_WST_FRAME_BYTES,
                    ORVPIN_WST_FRAME_BYTES);
    for (ULONG line = 0; line < USBCAMD_VBI_TELETEXT_LINES; ++line) {
        UCHAR packet[USBCAMD_VBI_TELETEXT_BYTES];
        if (teletext_for(ch, source, field, line, packet) && out != nullptr)
            WST_EncodeWaveform(out + (kWSTFirstTeletextLine + line) * kWSTSamples, field, packet);
    }
}

// With delivery after the video frame: each field's oldest caption pair
// (teletext packet of each line) for its next frame, unless that frame has
// one waiting already (then the ring keeps it for later).
extern "C" VOID ORVPIN_VBI_Encode_CC_2Fields(PUSBCAMD_CHANNEL_EXTENSION Channel)
{
    STRUCT_VBI *v = &context_of(Channel)->strVBI;
    USBCAMD_VBI_FRAME_STATE &taken = Channel->VbiFrame;
    for (ULONG field = 0; field < 2; ++field)
        if (!taken.CaptionTaken[field])
            taken.CaptionTaken[field] = VBI_TakeCaption(v, field, taken.Caption[field]);
}

extern "C" VOID ORVPIN_VBI_Encode_WST_2Fields(PUSBCAMD_CHANNEL_EXTENSION Channel)
{
    STRUCT_VBI *v = &context_of(Channel)->strVBI;
    USBCAMD_VBI_FRAME_STATE &taken = Channel->VbiFrame;
    for (ULONG field = 0; field < 2; ++field)
        for (ULONG line = 0; line < USBCAMD_VBI_TELETEXT_LINES; ++line)
            if (!taken.TeletextTaken[field][line])
                taken.TeletextTaken[field][line] = VBI_TakeTeletext(v, field, line, taken.Teletext[field][line]);
}

extern "C" VOID ORVPIN_VBI_Encode(PUSBCAMD_DEVICE_EXTENSION DeviceExtension)
{
    PUSBCAMD_DEVICE_EXTENSION x = DeviceExtension;
    if (x == nullptr)
        return;
    PDUROVUZO_DEVICE_CONTEXT c = context_of(x);
    // Only delivery after the video frame works from the video frames; the
    // re-encoding synthetic frames read the rings themselves.
    if (load(c->strVBI.nDoVbiAfterVideo) <= 1)
        return;
    const int n = c->VDC.PinAssign.nVBIPinNum;
    if (n < 0 || n >= USBCAMD_MAX_STREAMS || x->ChannelExtension[n] == nullptr)
        return;
    PUSBCAMD_CHANNEL_EXTENSION ch = x->ChannelExtension[n];
    if (state_of(ch) != KSSTATE_RUN)
        return;  // a stream that does not run makes no frames of them
    const KIRQL irql = lock_frame(ch);
    // Nothing is taken before two VBI frames exist; the two frames go out as recorded.
    if (load(c->strVBI.nVBIPictureNumber) >= 2) {
        if (is_525(c))
            ORVPIN_VBI_Encode_CC_2Fields(ch);
        else
            ORVPIN_VBI_Encode_WST_2Fields(ch);
    }
    std::atomic_ref<int>(c->strVBI.nVBIEncoded).store(2);
    unlock_frame(ch, irql);
}
