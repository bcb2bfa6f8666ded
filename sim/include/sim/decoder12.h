// The decoder chip of decoder types 1 (I2C address 0x4A) and 2 (0x42): one
// register map with 8-bit sub-addresses.
//
// Register 0x00 is the chip version (high nibble) and cannot be written.
// Status register 0x1F (read only): bit 6 set while the horizontal sync is
// not locked, bit 5 set while locked to a 60 Hz (525-line) signal. The input
// is the mode in bits 0-3 of register 0x02: 0 composite (input 0), 9 S-video
// (input 1), 2 the tuner (input 2).
//
// The slicer: line-control registers 0x41 to 0x57 hold the data type looked
// for on field lines 2 to 24, 0xFF for none. The lines with a type go into
// the field as sliced records (from the first such line to the last), and
// then the picture lines of the scaler's output height (registers 0x9E and
// 0x9F, lines per field), however tall the bridge's window.
#pragma once

#include "sim/decoder_chip.h"

namespace sim {

class Decoder12 : public DecoderChip {
public:
    static constexpr uint8_t kType1Address = 0x4A;
    static constexpr uint8_t kType2Address = 0x42;

    explicit Decoder12(uint8_t address, uint8_t version = 0x11);
    int selected_input() const override;
    VbiConfig vbi_output() const override;

protected:
    uint8_t read_register(uint16_t sub) override;
};

}  // namespace sim
