// What the capture driver's frame pipeline must make of the fields the
// simulated device sends: each mode's picture computed from the generated
// fields with the pipeline library's and the scaler library's own
// conversions, and the reading of the identification pattern back out of a
// picture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ks/ksmedia.h"
#include "sim/field_generator.h"

namespace frame_ref {

// A video format of a pin: FOURCC (0 = RGB24), size.
struct Format {
    ULONG fourcc = 0;
    LONG width = 0;
    LONG height = 0;
    GUID subtype{};
    ULONG picture_bytes() const;
    std::string name() const;
};
Format format_of(const KS_DATARANGE_VIDEO &range);
// The format of a video range as a pin lists it (the bytes of its
// KS_DATARANGE_VIDEO).
Format format_of(const std::vector<UCHAR> &range);

// The two fields of one raw frame as the device sent them.
struct Fields {
    std::vector<uint8_t> f1, f2;
    uint32_t line_bytes = 0;
    uint32_t lines = 0;
    unsigned frame = 0;
};
// Into *out, whose buffers are used again (a capture's pictures are
// megabytes: made anew each time, their pages cost more than the drawing).
void generate(const sim::FieldSize &geometry, unsigned frame, int input, const sim::Scene &scene,
              sim::ByteOrder order, Fields *out);

// The device state a picture depends on.
struct Setup {
    ULONG standard = 1;        // "Video Standard"
    ULONG decoder = 5;         // bound decoder's device id
    bool high_speed = true;
    int pal_fix_field = 0;     // the decoder's line corrections
    int pal_fix_missing_line = 0;
    bool flip_horizontal = false;
    bool flip_vertical = false;
};

// The picture of each mode into *out (its buffer used again); false (and
// *out empty) when the fields cannot make one.
// Interlaced mode: the fields through the deinterlacer (prev: the previous
// frame's fields), the small picture on a full-speed bus.
bool interlaced(const Setup &s, const Format &f, const Fields &prev, const Fields &cur, std::vector<uint8_t> *out);
// Progressive mode.
bool progressive(const Setup &s, const Format &f, const Fields &cur, std::vector<uint8_t> *out);
// Stretch mode (the fixed 720-wide raw frame).
bool stretch(const Setup &s, const Format &f, const Fields &cur, std::vector<uint8_t> *out);

// The identification code of picture line y (packed and I420 pictures),
// read at macro-pixel `column`; nothing for RGB24.
std::optional<sim::IdentCode> ident_of_line(const Format &f, const std::vector<UCHAR> &picture, LONG y,
                                            unsigned column = 2);

bool is525(ULONG standard);

}  // namespace frame_ref
