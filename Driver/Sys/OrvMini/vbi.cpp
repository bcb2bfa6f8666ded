// VBI switching, the raw-frame size it makes, and the VBI pin's routines.
#include <atomic>
#include <cstring>

#include "frontend/bridge.h"
#include "frontend/decoder.h"
#include "frontend/settings.h"
#include "orvmini_core.h"

namespace {

using orvmini::SettingsHold;

constexpr int kCCRing = 1024;     // the ring the closed-caption read-out serves
constexpr int kFieldCCRing = 64;  // the per-field rings of byte pairs
constexpr int kTeletextSlots = 4;
constexpr ULONG kTeletextBytes = 42;

int load(int &position) { return std::atomic_ref<int>(position).load(std::memory_order_acquire); }
void publish(int &position, int value) { std::atomic_ref<int>(position).store(value, std::memory_order_release); }
// A position as an index of a ring of `size` (the words are plain ints that
// a reader outside the driver may also write).
int wrap(int position, int size) { return ((position % size) + size) % size; }

}  // namespace

extern "C" BOOLEAN VBI_SetEnable(PDUROVUZO_DEVICE_CONTEXT Context, ULONG On)
{
    PDUROVUZO_DEVICE_CONTEXT c = Context;
    STRUCT_VBI &v = c->strVBI;
    FrontEnd_Lock(c);
    // Every ring starts empty.
    publish(v.nVBI_Start, 0);
    publish(v.nVBI_End, 0);
    for (int field = 0; field < 2; ++field) {
        publish(v.nVBI_CC_Start[field], 0);
        publish(v.nVBI_CC_End[field], 0);
        for (int line = 0; line < 12; ++line) {
            publish(v.nVBI_PAL_PageStart[field][line], 0);
            publish(v.nVBI_PAL_PageEnd[field][line], 0);
        }
    }
    // A full-speed bus has no room for VBI lines. The packet and frame
    // callbacks read the switch while a stream runs.
    {
        SettingsHold hold(c);
        c->VDC.Decoder.Setting.ulVBI = c->bIsHighSpeed ? (On & 1) : 0;
    }
    ULONG control = Bridge_ReadRegister(c, BRIDGE_REG_CAPTURE_CONTROL);
    const bool known = (control & 0xFFFF) != BRIDGE_READ_FAILED;
    if (known)
        Bridge_WriteRegister(c, BRIDGE_REG_CAPTURE_CONTROL, static_cast<USHORT>(control & 0x7F));
    Decoder_Call(c, &DECODER_CONTEXT::VBIEnable);
    Bridge_WriteRegister(c, BRIDGE_REG_VBI_CONTROL, static_cast<USHORT>(c->VDC.Decoder.Setting.ulVBI));
    if (known)
        Bridge_WriteRegister(c, BRIDGE_REG_CAPTURE_CONTROL, static_cast<USHORT>(control & 0xFF));
    if (c->VDC.Setting.ulVbiOutputConfiguration != VBI_OUTPUT_NONE)
        Decoder_Call(c, &DECODER_CONTEXT::SetVideoStandard, c->VDC.Setting.ulVideoStandard);
    VBI_SetFrameSize(c);
    FrontEnd_Unlock(c);
    return TRUE;
}

extern "C" VOID VBI_SetFrameSize(PDUROVUZO_DEVICE_CONTEXT Context)
{
    PDUROVUZO_DEVICE_CONTEXT c = Context;
    // Worked out from the standard and the line corrections in effect, and
    // checked by the packet callback.
    SettingsHold hold(c);
    const VIDEO_DEVICE_SETTING &s = c->VDC.Setting;
    if (s.ulVbiOutputConfiguration == VBI_OUTPUT_NONE && s.ulVideoOutputConfiguration != VIDEO_OUTPUT_STRETCH)
        return;
    LONGLONG bytes = VIDEO_STANDARD_IS_525(s.ulVideoStandard) ? 691200 : 829440 - 1440LL * c->PalFixFrame;
    bytes += 2LL * VBI_RawBytesPerField(c);  // both fields' VBI lines
    c->ExpectedRawFrameData = bytes > 0 ? static_cast<ULONG>(bytes) : 0;
}

extern "C" VOID VBIReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK Srb, PVOID, PBOOLEAN Completed)
{
    if (Srb->Command == SRB_READ_DATA) {
        if (Srb->CommandData.DataBufferArray != nullptr)
            Srb->CommandData.DataBufferArray->DataUsed = 0;
        *Completed = FALSE;
        return;
    }
    *Completed = TRUE;
    Srb->Status = STATUS_NOT_IMPLEMENTED;
    StreamClassStreamNotification(StreamRequestComplete, Srb->StreamObject, Srb);
}

extern "C" VOID VBIReceiveCtrlPacket(PHW_STREAM_REQUEST_BLOCK Srb, PVOID DeviceContext, PBOOLEAN Completed)
{
    auto *c = static_cast<PDUROVUZO_DEVICE_CONTEXT>(DeviceContext);
    *Completed = TRUE;
    switch (Srb->Command) {
    case SRB_PROPOSE_DATA_FORMAT:
        Srb->Status = Format_IsSupported(c, Srb->CommandData.OpenFormat, Srb->StreamObject->StreamNumber)
                          ? STATUS_SUCCESS
                          : STATUS_NO_MATCH;
        break;
    case SRB_SET_DATA_FORMAT:
    case SRB_GET_DATA_FORMAT:
        Srb->Status = STATUS_NOT_IMPLEMENTED;
        break;
    default:
        *Completed = FALSE;
        return;
    }
    StreamClassStreamNotification(StreamRequestComplete, Srb->StreamObject, Srb);
}

// ---- the rings the sliced-record parser fills ----------------------------------------
//
// One writer (the frame path) and one reader (the custom property's
// read-out, or the pin library) per ring: the writer alone moves a write
// position, the reader alone a read position. The positions are published
// with release and read with acquire, so the bytes behind a position are
// there when the other side sees it.


extern "C" VOID VBI_StoreCCBytePair(STRUCT_VBI *Vbi, const UCHAR *Pair, ULONG Field)
{
    if (Vbi == nullptr || Pair == nullptr || Field > 1)
        return;
    // The field's own 64-byte ring of byte pairs.
    const int at = wrap(load(Vbi->nVBI_CC_End[Field]), kFieldCCRing);
    Vbi->bVBI_CC[Field][at] = Pair[0];
    Vbi->bVBI_CC[Field][at + 1] = Pair[1];
    publish(Vbi->nVBI_CC_End[Field], (at + 2) % kFieldCCRing);
    // The first field's pairs are what the closed-caption read-out returns:
    // they also go to the 1024-byte ring it reads. A full ring (the write
    // position would reach the read position) keeps what it holds and drops
    // the new pair: the read position is the reader's alone.
    if (Field == 0) {
        const int w = wrap(load(Vbi->nVBI_End), kCCRing);
        const int r = wrap(load(Vbi->nVBI_Start), kCCRing);
        const int next = (w + 2) % kCCRing;
        if (next == r || (w + 1) % kCCRing == r)
            return;
        Vbi->bVBI[w] = Pair[0];
        Vbi->bVBI[(w + 1) % kCCRing] = Pair[1];
        publish(Vbi->nVBI_End, next);
    }
}

extern "C" VOID VBI_StoreTeletextLine(STRUCT_VBI *Vbi, const UCHAR *Data, ULONG Count, ULONG Field, ULONG Line)
{
    if (Vbi == nullptr || Field > 1 || Line < 10 || Line > 21)
        return;
    if (Count > kTeletextBytes)
        Count = kTeletextBytes;
    if (Data == nullptr && Count != 0)
        return;
    const ULONG entry = Line - 10;
    const int slot = wrap(load(Vbi->nVBI_PAL_PageEnd[Field][entry]), kTeletextSlots);
    UCHAR *dst = Vbi->bVBI_PAL[Field][entry][slot];
    if (Count != 0)
        std::memcpy(dst, Data, Count);
    std::memset(dst + Count, 0, kTeletextBytes - Count);
    publish(Vbi->nVBI_PAL_PageEnd[Field][entry], (slot + 1) % kTeletextSlots);
}

extern "C" ULONG VBI_ReadCCBytes(PDUROVUZO_DEVICE_CONTEXT Context, PUCHAR Buffer, ULONG Size)
{
    if (Context == nullptr || Buffer == nullptr || Size == 0)
        return 0;
    STRUCT_VBI &v = Context->strVBI;
    const int r = wrap(load(v.nVBI_Start), kCCRing);
    const int w = wrap(load(v.nVBI_End), kCCRing);
    // Only the bytes the frame path has stored: from the read position up to
    // the write position, across the ring's end when they wrap.
    const ULONG stored = static_cast<ULONG>(wrap(w - r, kCCRing));
    const ULONG n = Size < stored ? Size : stored;
    if (n == 0)
        return 0;
    const ULONG first = n < static_cast<ULONG>(kCCRing - r) ? n : static_cast<ULONG>(kCCRing - r);
    std::memcpy(Buffer, v.bVBI + r, first);
    if (n > first)
        std::memcpy(Buffer + first, v.bVBI, n - first);
    publish(v.nVBI_Start, static_cast<int>((static_cast<ULONG>(r) + n) % kCCRing));
    return n;
}

// ---- the picture behind the VBI lines of a raw frame ----------------------------------

extern "C" ULONG VBI_RawBytesPerField(PDUROVUZO_DEVICE_CONTEXT Context)
{
    const STRUCT_VBI &v = Context->strVBI;
    if (Context->VDC.Setting.ulVbiOutputConfiguration == VBI_OUTPUT_NONE || !Context->VDC.Decoder.Setting.ulVBI ||
        v.nVBIEndLine < v.nVBIStartLine)
        return 0;
    return 1440UL * (static_cast<ULONG>(v.nVBIEndLine) - v.nVBIStartLine + 1);
}

extern "C" ULONG VBI_ParseRawData(PDUROVUZO_DEVICE_CONTEXT Context, PUCHAR Raw, PULONG Field2Offset, ULONG Flag)
{
    PDUROVUZO_DEVICE_CONTEXT c = Context;
    if (Field2Offset == nullptr)
        return 0;
    *Field2Offset = 0;
    const VIDEO_DEVICE_SETTING &s = c->VDC.Setting;
    if (s.ulVbiOutputConfiguration == VBI_OUTPUT_NONE) {
        // Sliced VBI: the decoder's parser stores what the records carry.
        return Decoder_Call(c, &DECODER_CONTEXT::VBIParseRawData, Raw, Field2Offset, Flag);
    }
    if (s.ulVbiOutputConfiguration != VBI_OUTPUT_RAW)
        return 0;
    // Raw VBI lines of 720 samples in front of each field's picture.
    const ULONG vbi = VBI_RawBytesPerField(c);
    if (vbi == 0)
        return 0;
    const LONG lines = 576 - static_cast<LONG>(c->PalFixFrame);
    const ULONG picture = VIDEO_STANDARD_IS_525(s.ulVideoStandard) ? 345600UL
                                                                   : 720UL * static_cast<ULONG>(lines < 0 ? 0 : lines);
    *Field2Offset = 2 * vbi + picture;
    return vbi;
}
