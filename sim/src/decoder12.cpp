/*
 * Models a decoder whose registers choose the input and set up line slicing; register 0x1F is
 * worked out at each read, while other reads go to the base class.
 */
#include "sim/decoder12.h"

namespace sim {

Decoder12::Decoder12(uint8_t address, uint8_t version) : DecoderChip(address, 1)
{
    set_identity(0x00, version);
    set_read_only(0x1F);
    set_reg(0x02, 0xC0);  // no input selected after reset
    for (uint16_t sub = 0x41; sub <= 0x57; ++sub)
        set_reg(sub, 0xFF);  // the slicer looks for nothing
}

int Decoder12::selected_input() const { return input_of_mode(reg(0x02) & 0x0Fu); }

VbiConfig Decoder12::vbi_output() const
{
    constexpr unsigned kFirstLine = 2, kLastLine = 24, kLineControl = 0x41;
    VbiConfig v;
    for (unsigned line = kFirstLine; line <= kLastLine; ++line) {
        if (reg(static_cast<uint16_t>(kLineControl + line - kFirstLine)) == 0xFF)
            continue;
        if (v.mode == VbiConfig::Mode::Off)
            v.first_line = line;
        v.mode = VbiConfig::Mode::Sliced;
        v.last_line = line;
    }
    if (v.mode == VbiConfig::Mode::Sliced)
        v.picture_lines = reg(0x9E) | (reg(0x9F) << 8u);
    return v;
}

uint8_t Decoder12::read_register(uint16_t sub)
{
    if (sub == 0x1F)
        return sync_status();
    return DecoderChip::read_register(sub);
}

}  // namespace sim
