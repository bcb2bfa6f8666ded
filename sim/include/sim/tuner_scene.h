// What a tuner model receives at its antenna: the carriers of the stations
// on the air. A tuner's PLL locks only when it is tuned near one of them; a
// test (or the field generator's scene) sets it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

struct TunerScene {
    std::vector<uint32_t> channels_hz;  // picture carriers on the air
    uint32_t capture_range_hz = 1000000;  // how far off a tuned frequency still locks

    // The signed distance (tuned - carrier) to the nearest carrier within
    // the capture range, or nothing.
    std::optional<int64_t> offset_of(int64_t tuned_hz) const
    {
        std::optional<int64_t> best;
        for (uint32_t ch : channels_hz) {
            int64_t d = tuned_hz - static_cast<int64_t>(ch);
            int64_t a = d < 0 ? -d : d;
            if (a <= static_cast<int64_t>(capture_range_hz) && (!best || a < (*best < 0 ? -*best : *best)))
                best = d;
        }
        return best;
    }
};

}  // namespace sim
