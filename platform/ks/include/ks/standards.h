// The analog video standards by line count, and the frame heights a
// standard fills: what every program that picks a standard for a capture
// size asks (orvcap, the media layer's capture source).
//
// A 525-line standard gives 480 picture rows a frame (29.97 frames a
// second), a 625-line one 576 (25 a second). The frame heights 576, 288 and
// 144 are sizes of the 625-line standards: a 525-line standard fills only
// five sixths of their rows and the driver leaves the rest black.
#pragma once

#include "ks/ksmedia.h"

namespace ks {

constexpr ULONG kStandards525 = KS_AnalogVideo_NTSC_M | KS_AnalogVideo_NTSC_M_J | KS_AnalogVideo_NTSC_433 |
                                KS_AnalogVideo_PAL_M | KS_AnalogVideo_PAL_60;
constexpr ULONG kStandardsAll = 0x001FFFF7UL;
constexpr ULONG kStandards625 = kStandardsAll & ~kStandards525;

// A frame height of the 625-line standards (a negative height counts as its
// size: bottom-up rows).
constexpr bool is_625_line_size(LONG height)
{
    const LONG h = height < 0 ? -height : height;
    return h == 576 || h == 288 || h == 144;
}

// The rows of a frame `height` rows high that a standard (a KS_AnalogVideo_
// bit; of several, the best of them) fills with picture.
constexpr LONG rows_filled(ULONG standard, LONG height)
{
    const LONG h = height < 0 ? -height : height;
    return is_625_line_size(h) && (standard & kStandards625) == 0 ? h * 5 / 6 : h;
}

// Whether a standard (or one of several) fills every row of frames of that
// height.
constexpr bool fills(ULONG standard, LONG height)
{
    return rows_filled(standard, height) == (height < 0 ? -height : height);
}

}  // namespace ks
