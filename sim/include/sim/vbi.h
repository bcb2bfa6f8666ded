// What a decoder delivers in the vertical blanking interval when the bridge
// asks for VBI (register 0x103 bit 0): raw VBI lines ahead of each field's
// picture, or sliced records in place of its first line.
#pragma once

namespace sim {

struct VbiConfig {
    enum class Mode { Off, Raw, Sliced } mode = Mode::Off;
    unsigned first_line = 0;  // video lines of one field
    unsigned last_line = 0;
    // Sliced: the lines of picture the decoder sends per field with its
    // records, 0 for as many as the capture window takes. Records and
    // picture stop there even where the window asks for more.
    unsigned picture_lines = 0;
};

}  // namespace sim
