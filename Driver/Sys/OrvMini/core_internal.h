// Small helpers shared by the core's sources (not part of its interface).
#pragma once

#include "frontend/bridge.h"
#include "frontend/settings.h"
#include "orvmini_core.h"

namespace orvmini_core {

// A board of the family (the analog front end, pin assignment, frame paths).
inline bool family(PDUROVUZO_DEVICE_CONTEXT c) { return FrontEnd_IsFamilyDevice(c) != FALSE; }
// A format's width or height without its sign (negative: top-down).
inline ULONG magnitude(LONG v) { return static_cast<ULONG>(v < 0 ? -static_cast<LONGLONG>(v) : v); }
// The stream is the still pin's.
inline bool is_still(PDUROVUZO_DEVICE_CONTEXT c, ULONG stream)
{
    return static_cast<LONG>(stream) == c->VDC.PinAssign.nStillPinNum;
}

// The bitmap header of a video info format, or NULL for any other format.
inline const KS_BITMAPINFOHEADER *video_bitmap(PVOID format)
{
    auto *f = static_cast<PKSDATAFORMAT>(format);
    if (f == nullptr || f->FormatSize < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER) ||
        !IsEqualGUID(&f->Specifier, &KSDATAFORMAT_SPECIFIER_VIDEOINFO))
        return nullptr;
    return &static_cast<PKS_DATAFORMAT_VIDEOINFOHEADER>(format)->VideoInfoHeader.bmiHeader;
}

}  // namespace orvmini_core
