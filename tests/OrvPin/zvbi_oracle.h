// libzvbi as the oracle of the VBI lines: its raw decoder over one VBI frame
// (one field's lines) as a VBI information header describes it. A test
// dependency only.
#pragma once

#include <cstdint>
#include <vector>

#include "ks/ksmedia.h"

namespace pin_test {

struct SlicedLine {
    unsigned line;  // ITU-R numbering: the second field's lines count on from 263 (525) or 313 (625)
    std::vector<uint8_t> data;
};

// Decodes the closed captions (525 lines) or teletext packets (625 lines) of
// a frame of field 0 (first) or 1 (second), sampled as `info` says (its
// standards, lines, sampling rate, stride and line start time).
std::vector<SlicedLine> zvbi_decode(const KS_VBIINFOHEADER &info, unsigned field, const uint8_t *frame);

// The caption pair of line 21 (284) in a decoded frame; false without one.
bool zvbi_caption(const KS_VBIINFOHEADER &info, unsigned field, const uint8_t *frame, uint8_t pair[2]);

}  // namespace pin_test
