// Captured VBI lines: the standard group of the VBI pin's format, the
// luma-only form of a raw line, and the frames made of the VBI lines at the
// top of each field of a video frame.
#include <cstring>

#include "orvpin_internal.h"

using namespace orvpin;

namespace {

// The capture driver's raw frame begins with the bridge's 8-byte field
// header; the fields' lines follow it.
constexpr ULONG kRawFrameHeader = 8;

constexpr ULONG kGroup525 = KS_AnalogVideo_NTSC_M | KS_AnalogVideo_NTSC_M_J | KS_AnalogVideo_NTSC_433 |
                            KS_AnalogVideo_PAL_M;
constexpr ULONG kGroup625 = KS_AnalogVideo_PAL_B | KS_AnalogVideo_PAL_D | KS_AnalogVideo_PAL_G |
                            KS_AnalogVideo_PAL_H | KS_AnalogVideo_PAL_I | KS_AnalogVideo_SECAM_L;

// Lines ahead of a field's VBI lines that belong to the first field: its
// VBI lines and its picture.
LONGLONG second_field_lines(PUSBCAMD_CHANNEL_EXTENSION ch, ULONG kind)
{
    if (kind == 1)
        return 240 + 7;
    PDUROVUZO_DEVICE_CONTEXT c = context_of(ch);
    return 288 + static_cast<LONGLONG>(c->PalFixMissingLine) - static_cast<LONGLONG>(c->PalFixField) + 17;
}

VOID no_data(PHW_STREAM_REQUEST_BLOCK srb) { srb->CommandData.DataBufferArray->DataUsed = 0; }

}  // namespace

extern "C" ULONG ORVPIN_StandardKind(PUSBCAMD_CHANNEL_EXTENSION Channel)
{
    const auto *format = static_cast<const KS_DATARANGE_VIDEO_VBI *>(Channel->pVBIStreamFormat);
    if (format == nullptr)
        return 0;
    // A range names its standards as a set of bits.
    const ULONG standards = format->VBIInfoHeader.VideoStandard;
    if (standards & kGroup525)
        return 1;
    if (standards & kGroup625)
        return 2;
    return 0;
}

extern "C" ULONG ORVPIN_RawBytes(ULONG Kind)
{
    return Kind == 1 ? 7 * ORVPIN_RAW_LINE_BYTES : Kind == 2 ? 17 * ORVPIN_RAW_LINE_BYTES : 0;
}

extern "C" VOID RemoveChroma(PUCHAR Bytes, ULONG Length)
{
    if (Length < 2)
        return;
    Bytes[0] = Bytes[1];
    for (ULONG k = 2; k + 1 < Length; k += 2)
        Bytes[k] = static_cast<UCHAR>((Bytes[k - 1] + Bytes[k + 1]) / 2);
}

extern "C" VOID VBI_ImageCopyRaw(PHW_STREAM_REQUEST_BLOCK Srb, ULONG Kind)
{
    PKSSTREAM_HEADER hdr = Srb->CommandData.DataBufferArray;
    const ULONG length = ORVPIN_RawBytes(Kind);
    if (length == 0 || hdr->Data == nullptr || hdr->FrameExtent < length) {
        no_data(Srb);
        return;
    }
    RemoveChroma(static_cast<PUCHAR>(hdr->Data), length);
    hdr->DataUsed = length;
}

extern "C" VOID VBI_ImageCopyRawEmbedded(PUSBCAMD_CHANNEL_EXTENSION Channel, PHW_STREAM_REQUEST_BLOCK Srb,
                                         const UCHAR *Frame, ULONG FrameLength, ULONG Kind)
{
    PKSSTREAM_HEADER hdr = Srb->CommandData.DataBufferArray;
    const ULONG length = ORVPIN_RawBytes(Kind);
    if (length == 0 || Frame == nullptr || FrameLength <= kRawFrameHeader || hdr->Data == nullptr ||
        hdr->FrameExtent < length) {
        no_data(Srb);
        return;
    }
    // The first field's lines lead the frame; the second field's follow the
    // first field's lines and picture. The line corrections of 625-line
    // frames are signed: whatever they say, the copy stays inside the frame.
    const LONGLONG offset = (Channel->VBIFrameInfo.PictureNumber & 1) != 0
                                ? 0
                                : second_field_lines(Channel, Kind) * ORVPIN_RAW_LINE_BYTES;
    const LONGLONG lines_bytes = static_cast<LONGLONG>(FrameLength) - kRawFrameHeader;
    if (offset < 0 || offset + length > lines_bytes) {
        no_data(Srb);
        return;
    }
    auto *out = static_cast<PUCHAR>(hdr->Data);
    std::memcpy(out, Frame + kRawFrameHeader + offset, length);
    RemoveChroma(out, length);
    hdr->DataUsed = length;
}

extern "C" VOID ORVPIN_VBICaptureRoutine2Embedded(PUSBCAMD_CHANNEL_EXTENSION Channel, PVOID Frame, ULONG FrameLength)
{
    PUSBCAMD_CHANNEL_EXTENSION ch = Channel;
    if (ch == nullptr)
        return;
    const KIRQL irql = lock_frame(ch);
    PHW_STREAM_REQUEST_BLOCK srb = nullptr;
    if (state_of(ch) != KSSTATE_STOP) {
        ORVPIN_ClockUpdate(ch);
        if (state_of(ch) == KSSTATE_RUN) {
            srb = VideoQueueRemoveSRB(ch->DeviceExtension, ch->StreamNumber);
            VBI_CountFrame(ch, srb == nullptr);
            if (srb != nullptr) {
                const ULONG kind = ORVPIN_StandardKind(ch);
                VBI_FillRawHeader(ch, srb->CommandData.DataBufferArray, kind);
                srb->Status = STATUS_SUCCESS;
                VBI_ImageCopyRawEmbedded(ch, srb, static_cast<const UCHAR *>(Frame), FrameLength, kind);
            }
            VBI_FrameDone(ch);
        }
    }
    unlock_frame(ch, irql);
    if (srb != nullptr)
        ORVPIN_CompleteStreamSRB(srb);
}
