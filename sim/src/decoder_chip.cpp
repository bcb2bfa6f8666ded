#include "sim/decoder_chip.h"

namespace sim {

DecoderChip::DecoderChip(uint8_t address, unsigned subaddress_bytes) : I2cChip(address, subaddress_bytes, true) {}

void DecoderChip::set_scene(const DecoderScene &scene)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    scene_ = scene;
}

DecoderScene DecoderChip::scene() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return scene_;
}

bool DecoderChip::locked() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    int input = selected_input();
    return scene_.signal && input >= 0 && static_cast<unsigned>(input) == scene_.input;
}

bool DecoderChip::locked525() const { return locked() && !scene().lines625; }

bool DecoderChip::locked625() const { return locked() && scene().lines625; }

}  // namespace sim
