/*
 * Models a sound chip that is written in whole messages: bytes pile up between start and stop, and
 * stop decodes them into a control word or a demodulator or processor register. The base class
 * supplies presence, the byte log and the lock; its register array plays no part.
 */
#include "sim/tv_audio.h"

namespace sim {

SoundChip::SoundChip() : I2cChip(kAddress, 1, false) {}

std::vector<SoundChip::Write> SoundChip::writes() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return writes_.entries();
}

void SoundChip::clear_writes()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    writes_.clear();
}

void SoundChip::clear_log()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    I2cChip::clear_log();
    writes_.clear();
}

void SoundChip::set_log_limit(size_t entries)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    I2cChip::set_log_limit(entries);
    writes_.set_limit(entries);
}

uint16_t SoundChip::control() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return control_;
}

uint16_t SoundChip::demodulator(uint16_t reg) const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto it = demod_.find(reg);
    // A register not written since the last reset reads as 0.
    return it == demod_.end() ? 0 : it->second;
}

uint16_t SoundChip::processor(uint16_t reg) const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto it = processor_.find(reg);
    return it == processor_.end() ? 0 : it->second;
}

unsigned SoundChip::resets() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return resets_;
}

unsigned SoundChip::malformed() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return malformed_;
}

bool SoundChip::start(bool read)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!present())
        return false;
    // Also drops the bytes of a transfer that ended without stop.
    bytes_.clear();
    return !read;  // the model only takes writes
}

bool SoundChip::write_byte(uint8_t value)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!present())
        return false;
    record(static_cast<uint16_t>(bytes_.size()), value, false);
    bytes_.push_back(value);
    return true;
}

void SoundChip::stop()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (bytes_.empty())
        return;
    // High byte first: 0x01 0x02 makes 0x0102. It reads two bytes, so the length tests below must
    // come before its use.
    const auto word = [&](size_t i) { return static_cast<uint16_t>((bytes_[i] << 8) | bytes_[i + 1]); };
    const uint8_t block = bytes_[0];
    if (block == kControl && bytes_.size() == 3) {
        const uint16_t v = word(1);
        // Only bit 15 going from 0 to 1 resets, so writing 0x8000 twice counts once. Register
        // values are lost, the write log stays.
        if ((v & 0x8000) && !(control_ & 0x8000)) {
            ++resets_;
            demod_.clear();
            processor_.clear();
        }
        control_ = v;
        writes_.push(Write{block, 0, v});
    } else if ((block == kDemodulator || block == kProcessor) && bytes_.size() == 5) {
        const uint16_t reg = word(1), v = word(3);
        (block == kDemodulator ? demod_ : processor_)[reg] = v;
        writes_.push(Write{block, reg, v});
    } else {
        // Wrong lengths and unknown blocks change no register and miss writes_, though write_byte
        // has recorded their bytes.
        ++malformed_;
    }
    bytes_.clear();
}

}  // namespace sim
