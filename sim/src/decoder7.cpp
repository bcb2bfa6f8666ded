/*
 * Models several decoder types that differ in their identity byte, and builds the status register
 * from the lock state at each read.
 */
#include "sim/decoder7.h"

namespace sim {

namespace {

uint8_t chip_id(unsigned type)
{
    switch (type) {
    case 7:
        return 18;
    case 9:
        return 12;
    default:
        return 3;
    }
}

}  // namespace

Decoder7::Decoder7(unsigned type, uint8_t revision) : DecoderChip(kAddress, 1)
{
    // Type 7 with revision 1 gives 18 << 3 | 1 = 0x91.
    set_identity(0x00, static_cast<uint8_t>((chip_id(type) << 3) | (revision & 0x07)));
    set_read_only(0x01);
    set_reg(0x02, 0x4C);  // no input selected after reset
}

int Decoder7::selected_input() const
{
    // The reset value 0x4C has both bits set, giving 3, hence no input.
    int input = (reg(0x02) >> 2) & 0x03;
    return input == 3 ? -1 : input;
}

uint8_t Decoder7::read_register(uint16_t sub)
{
    if (sub == 0x01) {
        uint8_t v = 0;
        if (locked())
            v |= 0x40;
        if (locked625())
            v |= 0x01;
        return v;
    }
    return DecoderChip::read_register(sub);
}

}  // namespace sim
