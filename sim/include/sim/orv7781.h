// The ORV7781 decoder chip (decoder type 4) at I2C address 0x40.
//
// Input register 0x07: 0x00 composite (input 0), 0x09 S-video (input 1),
// 0x04 the tuner (input 2). Status (read only): register 0x19 bit 3 while
// locked, register 0x14 bit 5 while locked to a 525-line signal.
#pragma once

#include "sim/decoder_chip.h"

namespace sim {

class Orv7781 : public DecoderChip {
public:
    static constexpr uint8_t kAddress = 0x40;

    Orv7781();
    int selected_input() const override;

protected:
    uint8_t read_register(uint16_t sub) override;
};

}  // namespace sim
