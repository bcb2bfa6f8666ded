// The decoder chip family of decoder types 7 to 10 at I2C address 0x88.
//
// Register 0x00 (identity, cannot be written): bits 7-3 the chip's id (18
// for the chip of type 7, 3 for types 8 and 10, 12 for type 9), bits 2-0 its
// revision. Status register 0x01 (read only): bit 6 while locked, bit 0
// while locked to a 625-line signal. The input is bits 2-3 of register 0x02.
#pragma once

#include "sim/decoder_chip.h"

namespace sim {

class Decoder7 : public DecoderChip {
public:
    static constexpr uint8_t kAddress = 0x88;

    // type: 7, 8, 9 or 10.
    explicit Decoder7(unsigned type, uint8_t revision = 1);
    int selected_input() const override;

protected:
    uint8_t read_register(uint16_t sub) override;
};

}  // namespace sim
