// The analog video standards by line count, the frame heights a standard
// fills, and the standard a capture takes: what every program that picks a
// standard for a capture asks (orvcap, the media layer's capture source).
//
// A 525-line standard gives 480 picture rows a frame (29.97 frames a
// second), a 625-line one 576 (25 a second). The frame heights 576, 288 and
// 144 are sizes of the 625-line standards: a 525-line standard fills only
// five sixths of their rows and the driver leaves the rest black.
//
// Frames come at the rate of the camera's signal, whatever standard the
// decoder is set to: a decoder on a standard of the other line count gives
// the signal's frames, at the signal's rate. So a capture takes, in this
// order: the standard named for it; else the one the device has (set by the
// property page, the registry, or kept by another pin's stream) where its
// line count is the signal's; else the one of the signal's line count
// (PAL_B for 625 lines, NTSC_M for 525), as the decoder reports it.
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

// The line count of a standard (a KS_AnalogVideo_ bit), 0 for none.
constexpr unsigned lines_of(ULONG standard)
{
    return (standard & kStandards525) != 0 ? 525 : (standard & kStandards625) != 0 ? 625 : 0;
}

// The standard of a line count that a capture switches to.
constexpr ULONG standard_of_lines(unsigned lines)
{
    return lines == 625 ? KS_AnalogVideo_PAL_B : lines == 525 ? KS_AnalogVideo_NTSC_M : 0;
}

// The standard a capture that names none takes: the device's (`current`),
// unless the signal's line count (`signal_lines`: 525 or 625, 0 when the
// decoder locks on no signal) is the other one; then that line count's. 0
// when neither is known.
constexpr ULONG standard_for_signal(ULONG current, unsigned signal_lines)
{
    return signal_lines == 0 || lines_of(current) == signal_lines ? current : standard_of_lines(signal_lines);
}

}  // namespace ks
