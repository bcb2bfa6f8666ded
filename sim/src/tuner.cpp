/*
 * Simulates tuner chips on the I2C bus, the demodulator gate that hides one of them, and a chip
 * with paged registers. PllTuner gathers raw bytes and acts on them at stop, while GatedTuner uses
 * the base class's registers and reacts as they are written. Both turn the divider into a
 * frequency, wait out a settling time on the kernel clock and ask the scene for a carrier there.
 * GateDemod switches the presence of the chip behind it, so its gate must be open before that chip
 * answers.
 */
#include "sim/tuner.h"

#include "kernel/wdm.h"

namespace sim {

// The kernel counts in units of 100 ns, so 10000 of them make a millisecond.
uint64_t tuner_clock_ms() { return KeQueryInterruptTime() / 10000; }

namespace {

// Offset bits of a status byte: 2 on the carrier, 0-4 for -2 to +2 steps off.
uint8_t offset_bits(int64_t offset_hz, uint32_t step_hz)
{
    const int64_t step = step_hz ? step_hz : 1;
    // Rounds to the nearest step, away from zero on a tie. With 62500 Hz steps, +100000 Hz gives 2
    // and a result of 4; -40000 Hz gives -1 and a result of 1.
    int64_t steps = (offset_hz >= 0 ? offset_hz + step / 2 : offset_hz - step / 2) / step;
    if (steps < -2)
        steps = -2;
    if (steps > 2)
        steps = 2;
    return static_cast<uint8_t>(2 + steps);
}

}  // namespace

// ---- PllTuner ----

PllTuner::PllTuner(uint8_t address) : I2cChip(address, 1, false) {}

void PllTuner::set_reference(uint32_t step_hz, uint32_t if_hz)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    step_hz_ = step_hz;
    if_hz_ = if_hz;
}

void PllTuner::set_settle_ms(unsigned ms)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    settle_ms_ = ms;
}

void PllTuner::set_scene(const TunerScene &scene)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    scene_ = scene;
}

uint16_t PllTuner::divider() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return divider_;
}

uint8_t PllTuner::control() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return control_;
}

uint8_t PllTuner::band() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return band_;
}

int64_t PllTuner::tuned_hz() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Widened to 64 bits before multiplying, and signed so a small divider can go below zero: 3200
    // * 62500 - 45750000 = 154250000 Hz.
    return static_cast<int64_t>(divider_) * step_hz_ - if_hz_;
}

bool PllTuner::locked() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return locked_now();
}

std::vector<std::vector<uint8_t>> PllTuner::writes() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return writes_.entries();
}

unsigned PllTuner::status_reads() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return read_count_;
}

std::vector<uint64_t> PllTuner::status_read_times() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return reads_.entries();
}

void PllTuner::clear_log()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    I2cChip::clear_log();
    writes_.clear();
    reads_.clear();
}

void PllTuner::set_log_limit(size_t entries)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    I2cChip::set_log_limit(entries);
    writes_.set_limit(entries);
    reads_.set_limit(entries);
}

bool PllTuner::locked_now() const
{
    // A divider set at 1000 ms with 50 ms to settle stays unlocked until 1050 ms. A zero divider
    // does not lock at all.
    if (divider_ == 0 || tuner_clock_ms() < divider_time_ms_ + settle_ms_)
        return false;
    return scene_.offset_of(static_cast<int64_t>(divider_) * step_hz_ - if_hz_).has_value();
}

uint8_t PllTuner::status() const
{
    uint8_t s = power_on_ ? 0x80 : 0x00;
    if (locked_now()) {
        s |= 0x40;
        // locked_now has found a carrier, so the optional holds a value here. Exactly on it, the
        // byte gains 0x40 and 2.
        s |= offset_bits(*scene_.offset_of(static_cast<int64_t>(divider_) * step_hz_ - if_hz_), step_hz_);
    }
    return s;
}

// Does not go through the base class, because this chip has no subaddress: the first byte written
// is already data. Bytes left from a transfer that had no stop are dropped.
bool PllTuner::start(bool read)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!present())
        return false;
    reading_ = read;
    bytes_.clear();
    return true;
}

bool PllTuner::write_byte(uint8_t value)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!present())
        return false;
    record(static_cast<uint16_t>(bytes_.size()), value, false);
    bytes_.push_back(value);
    return true;
}

uint8_t PllTuner::read_byte()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!present())
        return 0xFF;
    const uint8_t s = status();
    // Cleared after status() has used it, so the next read lacks bit 7.
    power_on_ = false;
    reads_.push(tuner_clock_ms());
    ++read_count_;
    record(0, s, true);
    return s;
}

void PllTuner::stop()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!reading_ && !bytes_.empty()) {
        writes_.push(bytes_);
        // Divider bytes start with bit 7 clear, the control byte with it set.
        size_t i = 0;
        while (i < bytes_.size()) {
            // Pairs may come in either order: 0x0C 0x80 0x8E 0x30 and 0x8E 0x30 0x0C 0x80 both set
            // divider 0x0C80, control 0x8E and band 0x30.
            if (!(bytes_[i] & 0x80) && i + 1 < bytes_.size()) {
                auto n = static_cast<uint16_t>(((bytes_[i] & 0x7F) << 8) | bytes_[i + 1]);
                // Sending the same divider again does not restart the settling time.
                if (n != divider_) {
                    divider_ = n;
                    divider_time_ms_ = tuner_clock_ms();
                }
                i += 2;
            } else {
                control_ = bytes_[i];
                if (i + 1 < bytes_.size())
                    band_ = bytes_[i + 1];
                i += 2;
            }
        }
    }
    bytes_.clear();
    reading_ = false;
}

// ---- GateDemod ----

GateDemod::GateDemod() : I2cChip(kAddress, 1, true)
{
    set_read_only(0x1A);
    set_read_only(0x1B);
    set_read_only(0x1D);
}

void GateDemod::gate(std::shared_ptr<I2cChip> chip)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    behind_ = std::move(chip);
    // Brings the chip in line with the gate at once, without waiting for a gate write.
    if (behind_)
        behind_->set_present((reg(kGate) & 0x40) != 0);
}

bool GateDemod::gate_open() const { return (reg(kGate) & 0x40) != 0; }

unsigned GateDemod::gate_openings() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return openings_;
}

void GateDemod::write_register(uint16_t sub, uint8_t value)
{
    // Read before the write, since an opening counts only on the change from closed to open.
    const bool was_open = (reg(kGate) & 0x40) != 0;
    I2cChip::write_register(sub, value);
    if (sub != kGate)
        return;
    const bool open = (value & 0x40) != 0;
    if (open && !was_open)
        ++openings_;
    // Takes the other chip's lock while this one is held, so the order is demodulator first, then
    // tuner.
    if (behind_)
        behind_->set_present(open);
}

// ---- GatedTuner ----

GatedTuner::GatedTuner(uint8_t address, PostDivider field) : I2cChip(address, 1, true), field_(field)
{
    set_present(false);  // behind a closed gate until a GateDemod opens it
}

void GatedTuner::set_reference(uint32_t step_hz, uint32_t if_hz)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    step_hz_ = step_hz;
    if_hz_ = if_hz;
}

void GatedTuner::set_settle_ms(unsigned ms)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    settle_ms_ = ms;
}

void GatedTuner::set_scene(const TunerScene &scene)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    scene_ = scene;
}

void GatedTuner::set_level(uint8_t first, uint8_t second)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Bit 6 is left free for the lock flag that read_byte adds.
    level_first_ = static_cast<uint8_t>(first & 0x3F);
    level_second_ = second;
}

uint32_t GatedTuner::divider() const { return static_cast<uint32_t>((reg(0x00) << 8) | reg(0x10)); }

unsigned GatedTuner::post_divider() const
{
    const uint8_t band = reg(0x40);
    // A band byte of 0x60 gives 1 from bits 6 to 7 and 3 from bits 5 to 7. The result is a shift
    // count, so 3 divides by 8.
    return field_ == PostDivider::kBits6To7 ? (band >> 6) & 3u : (band >> 5) & 7u;
}

int64_t GatedTuner::tuned_hz() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return static_cast<int64_t>(divider() >> post_divider()) * step_hz_ - if_hz_;
}

bool GatedTuner::locked() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return locked_now();
}

bool GatedTuner::locked_now() const
{
    if (divider() == 0 || tuner_clock_ms() < divider_time_ms_ + settle_ms_)
        return false;
    return scene_.offset_of(static_cast<int64_t>(divider() >> post_divider()) * step_hz_ - if_hz_).has_value();
}

bool GatedTuner::start(bool read)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!I2cChip::start(read))
        return false;
    if (read)
        read_index_ = 0;
    return true;
}

uint8_t GatedTuner::read_byte()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!present())
        return 0xFF;
    uint8_t v = 0;
    switch (read_index_++) {
    case 0:
        v = static_cast<uint8_t>(level_first_ | (locked_now() ? 0x40 : 0x00));
        break;
    case 1:
        v = level_second_;
        break;
    default:
        break;
    }
    record(static_cast<uint16_t>(read_index_ - 1), v, true);
    return v;
}

void GatedTuner::write_register(uint16_t sub, uint8_t value)
{
    // Settling restarts when the shifted divider changes, not on each write. With a shift of 1,
    // going from 0x0C80 to 0x0C81 leaves 0x0640 and restarts nothing.
    const uint32_t before = divider() >> post_divider();
    I2cChip::write_register(sub, value);
    if ((sub == 0x00 || sub == 0x10 || sub == 0x40) && (divider() >> post_divider()) != before)
        divider_time_ms_ = tuner_clock_ms();
}

// ---- Qx5520 ----

Qx5520::Qx5520() : I2cChip(kAddress, 1, true) {}

unsigned Qx5520::page() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return page_;
}

uint8_t Qx5520::page_reg(unsigned page, uint8_t sub) const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return pages_[page & 1][sub & 0x7F];
}

void Qx5520::set_page_reg(unsigned page, uint8_t sub, uint8_t value)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    pages_[page & 1][sub & 0x7F] = value;
}

unsigned Qx5520::page_resets() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return resets_;
}

void Qx5520::set_page_answer(std::optional<uint8_t> value)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    answer_ = value;
}

unsigned Qx5520::writes(unsigned page) const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return writes_[page & 1];
}

// Bit 7 of the subaddress is ignored, and the page register is reachable from both pages without
// counting as a write. Values go to pages_, not to the base class's array, so reading them back
// takes page_reg rather than reg.
void Qx5520::write_register(uint16_t sub, uint8_t value)
{
    if ((sub & 0x7F) == kPageRegister) {
        if (value == 0xF0 || value == 0xF1)
            page_ = value & 1u;
        else if (value == 0x00) {
            // Goes back to page 0 but leaves the registers of both pages as they were.
            page_ = 0;
            ++resets_;
        }
        return;
    }
    pages_[page_][sub & 0x7F] = value;
    ++writes_[page_];
}

uint8_t Qx5520::read_register(uint16_t sub)
{
    // A set answer hides the true page; without one the reply is 0xF0 or 0xF1.
    if ((sub & 0x7F) == kPageRegister)
        return answer_ ? *answer_ : static_cast<uint8_t>(0xF0 | page_);
    return pages_[page_][sub & 0x7F];
}

}  // namespace sim
