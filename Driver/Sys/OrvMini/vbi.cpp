// VBI switching, the raw-frame size it makes, and the VBI pin's routines.
#include <cstring>

#include "frontend/bridge.h"
#include "frontend/decoder.h"
#include "orvmini_core.h"

extern "C" BOOLEAN VBI_SetEnable(PDUROVUZO_DEVICE_CONTEXT Context, ULONG On)
{
    PDUROVUZO_DEVICE_CONTEXT c = Context;
    STRUCT_VBI &v = c->strVBI;
    FrontEnd_Lock(c);
    v.nVBI_Start = v.nVBI_End = 0;
    std::memset(v.nVBI_CC_Start, 0, sizeof v.nVBI_CC_Start);
    std::memset(v.nVBI_CC_End, 0, sizeof v.nVBI_CC_End);
    std::memset(v.nVBI_PAL_PageStart, 0, sizeof v.nVBI_PAL_PageStart);
    std::memset(v.nVBI_PAL_PageEnd, 0, sizeof v.nVBI_PAL_PageEnd);
    // A full-speed bus has no room for VBI lines.
    c->VDC.Decoder.Setting.ulVBI = c->bIsHighSpeed ? (On & 1) : 0;
    ULONG control = Bridge_ReadRegister(c, BRIDGE_REG_CAPTURE_CONTROL);
    const bool known = (control & 0xFFFF) != BRIDGE_READ_FAILED;
    if (known)
        Bridge_WriteRegister(c, BRIDGE_REG_CAPTURE_CONTROL, static_cast<USHORT>(control & 0x7F));
    if (c->VDC.Decoder.VBIEnable != nullptr)
        c->VDC.Decoder.VBIEnable(c);
    Bridge_WriteRegister(c, BRIDGE_REG_VBI_CONTROL, static_cast<USHORT>(c->VDC.Decoder.Setting.ulVBI));
    if (known)
        Bridge_WriteRegister(c, BRIDGE_REG_CAPTURE_CONTROL, static_cast<USHORT>(control & 0xFF));
    if (c->VDC.Setting.ulVbiOutputConfiguration != 0 && c->VDC.Decoder.SetVideoStandard != nullptr)
        c->VDC.Decoder.SetVideoStandard(c, c->VDC.Setting.ulVideoStandard);
    VBI_SetFrameSize(c);
    FrontEnd_Unlock(c);
    return TRUE;
}

extern "C" VOID VBI_SetFrameSize(PDUROVUZO_DEVICE_CONTEXT Context)
{
    PDUROVUZO_DEVICE_CONTEXT c = Context;
    const VIDEO_DEVICE_SETTING &s = c->VDC.Setting;
    if (s.ulVbiOutputConfiguration == 0 && s.ulVideoOutputConfiguration != 3)
        return;
    LONGLONG bytes = VIDEO_STANDARD_IS_525(s.ulVideoStandard) ? 691200 : 829440 - 1440LL * c->PalFixFrame;
    const STRUCT_VBI &v = c->strVBI;
    if (c->VDC.Decoder.Setting.ulVBI && s.ulVbiOutputConfiguration != 0 && v.nVBIEndLine >= v.nVBIStartLine)
        bytes += 2880LL * (v.nVBIEndLine - v.nVBIStartLine + 1);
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

extern "C" VOID VBI_StoreCCBytePair(STRUCT_VBI *Vbi, const UCHAR *Pair, ULONG Field)
{
    if (Vbi == nullptr || Pair == nullptr || Field > 1)
        return;
    // The field's own 64-byte ring of byte pairs.
    int &end = Vbi->nVBI_CC_End[Field];
    const int at = ((end % 64) + 64) % 64;
    Vbi->bVBI_CC[Field][at] = Pair[0];
    Vbi->bVBI_CC[Field][at + 1] = Pair[1];
    end = (at + 2) % 64;
    // The first field's pairs are what the closed-caption read-out returns:
    // they also go to the 1024-byte ring it reads. When the ring is full the
    // oldest pair gives way.
    if (Field == 0) {
        const int w = ((Vbi->nVBI_End % 1024) + 1024) % 1024;
        Vbi->bVBI[w] = Pair[0];
        Vbi->bVBI[w + 1] = Pair[1];
        Vbi->nVBI_End = (w + 2) % 1024;
        if (Vbi->nVBI_End == Vbi->nVBI_Start)
            Vbi->nVBI_Start = (Vbi->nVBI_Start + 2) % 1024;
    }
}

extern "C" VOID VBI_StoreTeletextLine(STRUCT_VBI *Vbi, const UCHAR *Data, ULONG Count, ULONG Field, ULONG Line)
{
    if (Vbi == nullptr || Data == nullptr || Field > 1 || Count == 0 || Count > 42 || Line < 10 || Line > 21)
        return;
    const ULONG entry = Line - 10;
    int &end = Vbi->nVBI_PAL_PageEnd[Field][entry];
    const int slot = ((end % 4) + 4) % 4;
    UCHAR *dst = Vbi->bVBI_PAL[Field][entry][slot];
    std::memcpy(dst, Data, Count);
    std::memset(dst + Count, 0, 42 - Count);
    end = (slot + 1) % 4;
}

// ---- the picture behind the VBI lines of a raw frame ----------------------------------

extern "C" ULONG VBI_ParseRawData(PDUROVUZO_DEVICE_CONTEXT Context, PUCHAR Raw, PULONG Field2Offset, ULONG Flag)
{
    PDUROVUZO_DEVICE_CONTEXT c = Context;
    if (Field2Offset == nullptr)
        return 0;
    *Field2Offset = 0;
    const VIDEO_DEVICE_SETTING &s = c->VDC.Setting;
    if (s.ulVbiOutputConfiguration == 0) {
        // Sliced VBI: the decoder's parser stores what the records carry.
        if (c->VDC.Decoder.VBIParseRawData == nullptr)
            return 0;
        return c->VDC.Decoder.VBIParseRawData(c, Raw, Field2Offset, Flag);
    }
    const STRUCT_VBI &v = c->strVBI;
    if (s.ulVbiOutputConfiguration != 2 || !c->VDC.Decoder.Setting.ulVBI || v.nVBIEndLine < v.nVBIStartLine)
        return 0;
    // Raw VBI lines of 720 samples in front of each field's picture.
    const ULONG vbi = 1440UL * (static_cast<ULONG>(v.nVBIEndLine) - v.nVBIStartLine + 1);
    const LONG lines = 576 - static_cast<LONG>(c->PalFixFrame);
    const ULONG picture = VIDEO_STANDARD_IS_525(s.ulVideoStandard) ? 345600UL
                                                                   : 720UL * static_cast<ULONG>(lines < 0 ? 0 : lines);
    *Field2Offset = 2 * vbi + picture;
    return vbi;
}
