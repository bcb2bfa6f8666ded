#pragma once
// The worked edge values of the enhanced mosaic (quality 12), one table for
// the whole-frame model's tests and the engine's.
#include <cstdint>
#include <functional>
#include <vector>

namespace bayertest {

struct MosaicEdgeCase {
    const char *what;
    std::function<int(int x, int y)> value;  // the mosaic sample at (x, y)
    int32_t factor, low;                      // edge factor (8.8) and lower gate
    int x, y, want;                           // the grey value at (x, y)
};

// For frames `height` lines high (at least 12 wide and 8 high).
inline std::vector<MosaicEdgeCase> mosaic_edge_cases(int height)
{
    const auto corner_of_130 = [](int x, int y) {
        return (x == 6 && y == 5) || (x == 5 && y == 6) || (x == 6 && y == 6);
    };
    return {
        // A vertical edge 50, 50, 150, 150 at the defaults (f = 8).
        {"rising, dark side", [](int x, int) { return x < 8 ? 50 : 150; }, 32, 100, 7, 5, 87},
        {"rising, bright side", [](int x, int) { return x < 8 ? 50 : 150; }, 32, 100, 8, 5, 187},
        {"falling, bright side", [](int x, int) { return x < 8 ? 150 : 50; }, 32, 100, 7, 5, 112},
        {"falling, dark side", [](int x, int) { return x < 8 ? 150 : 50; }, 32, 100, 8, 5, 12},
        {"M equal to the threshold", [](int x, int) { return x < 8 ? 50 : 150; }, 32, 300, 7, 5, 50},
        // Factor 256: D = 520 and -520, exact then clamped (16-bit products
        // would wrap and turn the bright one 0).
        {"D 520", [=](int x, int y) { return corner_of_130(x, y) ? 130 : 0; }, 256, 100, 5, 5, 255},
        {"D -520", [=](int x, int y) { return corner_of_130(x, y) ? 125 : 255; }, 256, 100, 5, 5, 0},
        // Lines 0 and H - 1 have no vertical term.
        {"line 0", [](int, int y) { return y == 0 ? 50 : 150; }, 32, 100, 5, 0, 50},
        {"line 1", [](int, int y) { return y == 0 ? 50 : 150; }, 32, 100, 5, 1, 187},
        {"last line", [=](int, int y) { return y == height - 1 ? 50 : 150; }, 32, 100, 5, height - 1, 50},
    };
}

}  // namespace bayertest
