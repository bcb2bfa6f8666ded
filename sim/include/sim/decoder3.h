// The decoder chip of decoder type 3 at I2C address 0x42, with 16-bit
// sub-addresses (sent high byte first).
//
// Identity: register 0x5A0 reads 0x32 once 0x5A4-0x5A7 hold FE 0F 00 01 (the
// identity window), else 0. The input is the mode in bits 0-3 of register
// 0x002: 0 composite (input 0), 9 S-video (input 1), 2 the tuner (input 2).
// Status register 0x001F (read only; a single-byte sub-address 0x1F reaches
// it): bit 6 set while not locked, bit 5 set while locked to a 525-line
// signal.
#pragma once

#include "sim/decoder_chip.h"

namespace sim {

class Decoder3 : public DecoderChip {
public:
    static constexpr uint8_t kAddress = 0x42;

    Decoder3();
    int selected_input() const override;

protected:
    uint8_t read_register(uint16_t sub) override;
};

}  // namespace sim
