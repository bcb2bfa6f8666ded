/*
 * Models an I2C chip as a register array behind a subaddress pointer. A transfer runs start, byte
 * calls, stop: after start, the first bytes written load pointer_, later ones pass through record
 * and write_register, and reads answer from read_register at the same pointer. Chip models replace
 * those two register methods to add behaviour and call back here for plain storage. The lock is
 * recursive because methods that hold it call other locking methods, such as reg.
 */
#include "sim/i2c.h"

namespace sim {

// Bit 0 of the address is dropped, so 0x43 is kept as 0x42. A subaddress width other than 2 counts
// as 1. The array sizes use the corrected width, so subaddress_bytes_ has to be declared before
// regs_, and regs_ before flags_.
I2cChip::I2cChip(uint8_t address, unsigned subaddress_bytes, bool auto_increment)
    : address_(static_cast<uint8_t>(address & 0xFE)),
      subaddress_bytes_(subaddress_bytes == 2 ? 2 : 1),
      auto_increment_(auto_increment),
      regs_(subaddress_bytes_ == 2 ? 0x10000 : 0x100, 0),
      flags_(regs_.size(), 0)
{
}

uint8_t I2cChip::reg(uint16_t sub) const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return regs_[sub & mask()];
}

void I2cChip::set_reg(uint16_t sub, uint8_t value)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    regs_[sub & mask()] = value;
}

void I2cChip::set_identity(uint16_t sub, uint8_t value)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    regs_[sub & mask()] = value;
    // The flag blocks writes from the bus, while set_reg can still change the value.
    flags_[sub & mask()] |= 1;
}

void I2cChip::set_read_only(uint16_t sub, bool read_only)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (read_only)
        flags_[sub & mask()] |= 2;
    else
        flags_[sub & mask()] &= static_cast<uint8_t>(~2);
}

void I2cChip::on_write(std::function<void(uint16_t, uint8_t)> hook)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    write_hook_ = std::move(hook);
}

void I2cChip::on_read(std::function<std::optional<uint8_t>(uint16_t)> hook)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    read_hook_ = std::move(hook);
}

void I2cChip::set_present(bool present)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    present_ = present;
}

bool I2cChip::present() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return present_;
}

std::vector<I2cRecord> I2cChip::log() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return log_.entries();
}

void I2cChip::set_log_limit(size_t entries)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    log_.set_limit(entries);
}

void I2cChip::clear_log()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    log_.clear();
}

void I2cChip::set_sink(RingLog<I2cRecord> *sink)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    sink_ = sink;
}

bool I2cChip::start(bool read)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!present_)
        return false;
    writing_ = !read;
    // pointer_ survives a new start, so a read that follows a subaddress write begins at that
    // register.
    subaddress_seen_ = 0;
    return true;
}

bool I2cChip::write_byte(uint8_t value)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!present_)
        return false;
    if (subaddress_seen_ < subaddress_bytes_) {
        // With two subaddress bytes, 0x12 then 0x34 gives 0x1234.
        pointer_ = static_cast<uint16_t>(subaddress_seen_ == 0 ? value : ((pointer_ << 8) | value)) & mask();
        ++subaddress_seen_;
        return true;
    }
    // Recorded before the flags are checked, so the log also shows writes that a protected
    // register ignores.
    record(pointer_, value, false);
    write_register(pointer_, value);
    if (auto_increment_)
        pointer_ = static_cast<uint16_t>((pointer_ + 1) & mask());
    return true;
}

uint8_t I2cChip::read_byte()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!present_)
        return 0xFF;
    uint8_t v = read_register(pointer_);
    record(pointer_, v, true);
    if (auto_increment_)
        pointer_ = static_cast<uint16_t>((pointer_ + 1) & mask());
    return v;
}

void I2cChip::stop()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    subaddress_seen_ = 0;
    writing_ = false;
}

void I2cChip::write_register(uint16_t sub, uint8_t value)
{
    if (flags_[sub] != 0)
        return;  // identity and status registers are not written
    regs_[sub] = value;
    if (write_hook_)
        write_hook_(sub, value);
}

uint8_t I2cChip::read_register(uint16_t sub)
{
    // An empty answer from the hook falls through to the stored value.
    if (read_hook_) {
        std::optional<uint8_t> v = read_hook_(sub);
        if (v)
            return *v;
    }
    return regs_[sub];
}

void I2cChip::record(uint16_t sub, uint8_t data, bool read)
{
    I2cRecord r{address_, sub, data, read, false};
    log_.push(r);
    if (sink_ != nullptr)
        sink_->push(r);
}

}  // namespace sim
