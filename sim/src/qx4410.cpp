/*
 * Models a decoder chip that merges live lock bits into stored status registers and counts
 * releases of a block from reset.
 */
#include "sim/qx4410.h"

namespace sim {

Qx4410::Qx4410() : DecoderChip(kAddress, 1)
{
    set_identity(0x00, 0x3E);
    set_reg(0x65, 0x84);
}

int Qx4410::selected_input() const
{
    // Both bits must be set, and this test wins over register 0x73.
    if ((reg(0x02) & 0x30) == 0x30)
        return 1;
    if (reg(0x73) & 0x10)
        return 2;
    return 0;
}

unsigned Qx4410::block_resets() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return resets_;
}

bool Qx4410::block_held_in_reset() const { return (reg(0x65) & 0x80) == 0; }

void Qx4410::write_register(uint16_t sub, uint8_t value)
{
    // Sampled before the write changes it: 0x04 then 0x84 counts one reset, a second 0x84 none.
    const bool was_held = block_held_in_reset();
    DecoderChip::write_register(sub, value);
    if (sub == 0x65 && was_held && (value & 0x80))
        ++resets_;
}

uint8_t Qx4410::read_register(uint16_t sub)
{
    switch (sub) {
    case 0x08:
        return static_cast<uint8_t>((DecoderChip::read_register(sub) & ~0x40) | (locked525() ? 0x40 : 0x00));
    case 0x7B:
        return static_cast<uint8_t>((DecoderChip::read_register(sub) & 0x7F) | (locked() ? 0x80 : 0x00));
    default:
        return DecoderChip::read_register(sub);
    }
}

}  // namespace sim
