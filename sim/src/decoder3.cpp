/*
 * Models a decoder with two-byte subaddresses, in which registers 0x01F and 0x5A0 are computed at
 * each read.
 */
#include "sim/decoder3.h"

namespace sim {

Decoder3::Decoder3() : DecoderChip(kAddress, 2)
{
    set_read_only(0x001F);
    set_read_only(0x05A0);
    set_reg(0x002, 0xC0);  // no input selected after reset
}

int Decoder3::selected_input() const { return input_of_mode(reg(0x002) & 0x0Fu); }

uint8_t Decoder3::read_register(uint16_t sub)
{
    switch (sub) {
    case 0x001F:
        return sync_status();
    case 0x05A0: {
        // All four registers must match; one different byte makes the result 0x00.
        const bool window = reg(0x5A4) == 0xFE && reg(0x5A5) == 0x0F && reg(0x5A6) == 0x00 && reg(0x5A7) == 0x01;
        return window ? 0x32 : 0x00;
    }
    default:
        return DecoderChip::read_register(sub);
    }
}

}  // namespace sim
