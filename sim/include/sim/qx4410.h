// The QX4410 decoder chip (decoder types 11 and 13) at I2C address 0xEE.
//
// Register 0x00 is its identity 0x3E. The input: S-video (input 1) while
// bits 4-5 of register 0x02 are set, else the tuner (input 2) while bit 4 of
// register 0x73 is set, else composite (input 0). Status: bit 7 of register
// 0x7B while locked; bit 6 of register 0x08 while locked to a 525-line
// signal (the other bits of both registers are as written). Register 0x65
// bit 7 clear holds the chip's internal block in reset; every release counts
// as one block reset.
#pragma once

#include "sim/decoder_chip.h"

namespace sim {

class Qx4410 : public DecoderChip {
public:
    static constexpr uint8_t kAddress = 0xEE;

    Qx4410();
    int selected_input() const override;
    unsigned block_resets() const;
    bool block_held_in_reset() const;

protected:
    void write_register(uint16_t sub, uint8_t value) override;
    uint8_t read_register(uint16_t sub) override;

private:
    unsigned resets_ = 0;
};

}  // namespace sim
