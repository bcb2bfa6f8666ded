#pragma once
// What the whole-frame model's own tests share: neutral controls, the four
// mirror settings, seeded frames.
#include <cstdint>
#include <functional>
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

// A frame of value(x, y).
inline std::vector<uint8_t> frame(int width, int height, const std::function<int(int x, int y)> &value)
{
    std::vector<uint8_t> f(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            f[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(value(x, y));
    return f;
}

// Every 2x2 cell B, Gb over Gr, R.
inline std::vector<uint8_t> mosaic(int width, int height, int b, int gb, int gr, int r)
{
    return frame(width, height, [=](int x, int y) { return y % 2 ? (x % 2 ? r : gr) : (x % 2 ? gb : b); });
}

inline bayer_oracle::step::Rgb pixel(const bayer_oracle::step::RgbPlanes &p, int x, int y)
{
    const size_t i = static_cast<size_t>(y) * p.width + x;
    return {p.r[i], p.g[i], p.b[i]};
}

} // namespace oracle_support
