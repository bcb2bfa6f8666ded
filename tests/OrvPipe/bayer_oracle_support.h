#pragma once
// What the whole-frame model's own tests share: neutral controls, the four
// mirror settings, seeded frames.
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "bayer_oracle.h"

namespace oracle_support {

// Default controls with an identity gamma curve: conditioning leaves every
// sample as it is.
inline bayer_oracle::Controls identity_controls()
{
    bayer_oracle::Controls c;
    for (int i = 0; i < 256; ++i)
        c.gamma[i] = static_cast<uint8_t>(i);
    return c;
}

struct Mirrors {
    bool h, v;
};

inline constexpr Mirrors all_mirrors[] = {{false, false}, {true, false}, {false, true}, {true, true}};

inline std::ostream &operator<<(std::ostream &o, const Mirrors &m)
{
    return o << "h_mirror " << m.h << " v_mirror " << m.v;
}

inline std::vector<uint8_t> random_frame(int width, int height, uint32_t seed)
{
    std::mt19937 r(seed);
    std::vector<uint8_t> f(static_cast<size_t>(width) * height);
    for (uint8_t &b : f)
        b = static_cast<uint8_t>(r());
    return f;
}

} // namespace oracle_support
