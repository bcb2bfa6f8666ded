// How the bridge cuts the fields it sends out of the decoder's picture: the
// one rule "capture window registers -> lines and bytes of a field" that the
// chip models, the field generator and the driver tests share.
//
// The window registers 0x110-0x117 hold x0, y0, x1, y1 (16 bits each, low byte
// first). x counts bytes of packed 4:2:2 video along a line (two bytes a
// pixel), y counts lines of one field. The bridge sends, for every field,
// lines y0 to y1 - 1, and of each line the bytes x0 to x1 - 1:
//
//     lines of a field    = y1 - y0            (0 when y1 <= y0)
//     bytes of a line     = x1 - x0            (0 when x1 <= x0)
//
// The mode registers 0x104 and 0x105 thin the field out: the bridge keeps
// every (0x104 + 1)-th pixel of a line and every (0x105 + 1)-th line (their
// low four bits). The driver writes 0 to both on a high-speed bus and 7 and 5
// on a full-speed bus, where a 1280-byte, 240-line window becomes fields of
// 80 pixels by 40 lines. The bridge sends whole macro-pixels (4 bytes), at
// most kMaxLineBytes a line and kMaxFieldLines lines a field.
//
// A frame, as the driver's packet reassembly counts it, is the 8-byte header
// of its first field followed by both fields.
#pragma once

#include <cstdint>

#include "sim/bridge.h"

namespace sim {

constexpr uint32_t kMaxLineBytes = 1536;  // 768 samples
constexpr uint32_t kMaxFieldLines = 320;

struct FieldSize {
    uint32_t lines;           // lines of one field
    uint32_t bytes_per_line;  // bytes of one line
    uint32_t bytes() const { return lines * bytes_per_line; }
    bool operator==(const FieldSize &) const = default;
};

FieldSize field_size(const CaptureWindow &window, uint8_t mode104 = 0, uint8_t mode105 = 0);
// The same from the bridge's registers.
FieldSize field_size(const Bridge &bridge);
// Bytes of a frame as the reassembly counts them: 8 + 2 fields.
inline uint32_t raw_frame_bytes(const FieldSize &field) { return 8 + 2 * field.bytes(); }

}  // namespace sim
