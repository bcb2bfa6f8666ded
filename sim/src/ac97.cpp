#include "sim/ac97.h"

namespace sim {

namespace {

// Reset values of the AC'97 mixer registers (even indexes 0x00-0x7E).
uint16_t reset_value(uint8_t index)
{
    switch (index) {
    case 0x00: return 0x0000;  // reset / capabilities
    case 0x02: return 0x8000;  // master volume, muted
    case 0x04: return 0x8000;  // headphone
    case 0x06: return 0x8000;  // mono out
    case 0x0C: return 0x8008;  // phone
    case 0x0E: return 0x8008;  // microphone
    case 0x10: return 0x8808;  // line in
    case 0x12: return 0x8808;  // CD
    case 0x14: return 0x8808;  // video
    case 0x16: return 0x8808;  // auxiliary
    case 0x18: return 0x8808;  // PCM out
    case 0x1A: return 0x0000;  // record select
    case 0x1C: return 0x8000;  // record gain
    case 0x26: return 0x000F;  // power-down control / status: every section ready
    case 0x7C: return 0x4F52;  // vendor id "OR"
    case 0x7E: return 0x5601;  // vendor id "V", revision 1
    default: return 0x0000;
    }
}

bool read_only(uint8_t index) { return index == 0x7C || index == 0x7E; }

}  // namespace

Ac97Codec::Ac97Codec() { reset(); resets_ = 0; }

void Ac97Codec::reset()
{
    for (unsigned i = 0; i < 64; ++i)
        regs_[i] = reset_value(static_cast<uint8_t>(i * 2));
    ++resets_;
}

uint16_t Ac97Codec::read(uint8_t index)
{
    uint16_t v = (index & 1) || index >= 0x80 ? 0 : regs_[index / 2];
    log_.push(Ac97Record{index, v, true});
    return v;
}

void Ac97Codec::write(uint8_t index, uint16_t value)
{
    log_.push(Ac97Record{index, value, false});
    if ((index & 1) || index >= 0x80 || read_only(index))
        return;
    if (index == 0x00) {  // writing the reset register resets the mixer
        reset();
        return;
    }
    if (index == 0x26)  // the status bits stay as the codec has them
        value = static_cast<uint16_t>((value & 0xFF00) | (regs_[0x26 / 2] & 0x00FF));
    regs_[index / 2] = value;
}

uint16_t Ac97Codec::reg(uint8_t index) const { return (index & 1) || index >= 0x80 ? 0 : regs_[index / 2]; }

void Ac97Codec::set_reg(uint8_t index, uint16_t value)
{
    if (!(index & 1) && index < 0x80)
        regs_[index / 2] = value;
}

}  // namespace sim
