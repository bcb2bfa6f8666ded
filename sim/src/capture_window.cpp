/*
 * Works out the size of a captured field from the window, the divisors in the low four bits of two
 * mode values, and fixed upper limits.
 */
#include "sim/capture_window.h"

#include <algorithm>

namespace sim {

FieldSize field_size(const CaptureWindow &window, uint8_t mode104, uint8_t mode105)
{
    uint32_t bytes = window.x1 > window.x0 ? static_cast<uint32_t>(window.x1 - window.x0) : 0;
    uint32_t lines = window.y1 > window.y0 ? static_cast<uint32_t>(window.y1 - window.y0) : 0;
    uint32_t pixels = (bytes / 2) / ((mode104 & 0x0Fu) + 1);
    lines /= (mode105 & 0x0Fu) + 1;
    // The mask keeps pixels in pairs: 1440 bytes with mode104 at 0x0A give 720 / 11 = 65, then 64
    // pixels, so 128 bytes.
    bytes = std::min(2 * (pixels & ~1u), kMaxLineBytes);
    lines = std::min(lines, kMaxFieldLines);
    if (bytes == 0 || lines == 0)
        return FieldSize{0, 0};
    return FieldSize{.lines = lines, .bytes_per_line = bytes};
}

FieldSize field_size(const Bridge &bridge)
{
    return field_size(bridge.capture_window(), bridge.reg(0x0104), bridge.reg(0x0105));
}

}  // namespace sim
