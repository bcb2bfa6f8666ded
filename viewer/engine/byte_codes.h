// Helpers the viewer's settings files share: the nibble swap of their byte
// codes and libsodium's one-time start.
#pragma once

#include <sodium.h>

#include <cstdint>

namespace engine {

inline uint8_t SwapNibbles(uint8_t b) { return static_cast<uint8_t>((b << 4) | (b >> 4)); }

// libsodium started once for the process; false when it cannot start.
inline bool SodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace engine
