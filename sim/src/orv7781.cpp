/*
 * Models a decoder chip that answers its two lock registers from live state on read, while
 * register 0x07 holds the input choice.
 */
#include "sim/orv7781.h"

namespace sim {

Orv7781::Orv7781() : DecoderChip(kAddress, 1)
{
    set_read_only(0x14);
    set_read_only(0x19);
    set_reg(0x07, 0xFF);  // no input selected after reset
}

int Orv7781::selected_input() const
{
    switch (reg(0x07)) {
    case 0x00:
        return 0;
    case 0x09:
        return 1;
    case 0x04:
        return 2;
    default:
        // Codes outside the three, 0xFF included, mean no input.
        return -1;
    }
}

uint8_t Orv7781::read_register(uint16_t sub)
{
    switch (sub) {
    case 0x14:
        return locked525() ? 0x20 : 0x00;
    case 0x19:
        return locked() ? 0x08 : 0x00;
    default:
        return DecoderChip::read_register(sub);
    }
}

}  // namespace sim
