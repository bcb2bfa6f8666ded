// Chip models of the TV front end's tuners, on the simulated bridge's I2C bus:
//
// - PllTuner: a tuner module with a PLL synthesiser and no sub-address (0xC0
//   or 0xC2). A write carries divider bytes (first byte bit 7 clear: N high,
//   N low) and/or the control and band bytes (control byte bit 7 set). A
//   read gives the status byte: bit 7 power-on flag (set until the first
//   read), bit 6 locked, bits 0-2 the frequency offset (2 = on the carrier).
//   The PLL locks a settle time after a new divider, on the system clock
//   (virtual in tests), and only when the tuned frequency N x step - IF lies
//   near a carrier of the scene.
// - IfDemodulator: the IF demodulator at 0x86 (registers 0-2 and the MTS
//   control the sound decoder uses); a plain register file.
// - GateDemod: the demodulator at 0x84 with the I2C gate (register 0x21 bit
//   6 open) to a chip behind it, and status registers 0x1A (signal), 0x1B
//   (bit 7 locked, bits 0-6 AFC) and 0x1D (level) that a test sets.
// - GatedTuner: the tuner chip behind the gate, at the PLL address, with
//   8-bit sub-addresses (0x00 N high, 0x10 N low, 0x40 band and post-divider);
//   reads without a sub-address give its status bytes (first: bit 6 locked,
//   bits 0-1 level; second: the level in BCD; third 0).
// - Qx5520: the QX5520 tuner at 0xF0 with two register pages selected by
//   register 0x7F (0xF0 page 0, 0xF1 page 1; 0x00 resets the page logic).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/i2c.h"
#include "sim/tuner_scene.h"

namespace sim {

// The system clock in milliseconds (the virtual clock in tests).
uint64_t tuner_clock_ms();

class PllTuner : public I2cChip {
public:
    explicit PllTuner(uint8_t address = 0xC0);

    // The step and IF the tuned frequency is reckoned with.
    void set_reference(uint32_t step_hz, uint32_t if_hz);
    void set_settle_ms(unsigned ms);
    void set_scene(const TunerScene &scene);

    uint16_t divider() const;
    uint8_t control() const;
    uint8_t band() const;
    int64_t tuned_hz() const;
    bool locked() const;
    // Every write transaction's bytes, in order.
    std::vector<std::vector<uint8_t>> writes() const;
    unsigned status_reads() const;
    // Times (ms) of the status reads.
    std::vector<uint64_t> status_read_times() const;

    bool start(bool read) override;
    bool write_byte(uint8_t value) override;
    uint8_t read_byte() override;
    void stop() override;
    void clear_log() override;
    void set_log_limit(size_t entries) override;

private:
    bool locked_now() const;
    uint8_t status() const;

    uint32_t step_hz_ = 62500, if_hz_ = 45750000;
    unsigned settle_ms_ = 30;
    TunerScene scene_;
    bool reading_ = false;
    std::vector<uint8_t> bytes_;
    RingLog<std::vector<uint8_t>> writes_;
    uint16_t divider_ = 0;
    uint8_t control_ = 0, band_ = 0;
    uint64_t divider_time_ms_ = 0;
    bool power_on_ = true;
    RingLog<uint64_t> reads_;
    unsigned read_count_ = 0;
};

class IfDemodulator : public I2cChip {
public:
    static constexpr uint8_t kAddress = 0x86;
    IfDemodulator() : I2cChip(kAddress, 1, true) {}
};

class GateDemod : public I2cChip {
public:
    static constexpr uint8_t kAddress = 0x84;
    static constexpr uint16_t kGate = 0x21;
    GateDemod();

    // The chip behind the gate: absent while the gate is closed.
    void gate(std::shared_ptr<I2cChip> chip);
    bool gate_open() const;
    unsigned gate_openings() const;

protected:
    void write_register(uint16_t sub, uint8_t value) override;

private:
    std::shared_ptr<I2cChip> behind_;
    unsigned openings_ = 0;
};

class GatedTuner : public I2cChip {
public:
    // Where register 0x40 carries the post-divider (the divider in 0x00/0x10
    // is N times 2 to the post-divider): bits 6-7, or bits 5-7.
    enum class PostDivider { kBits6To7, kBits5To7 };

    explicit GatedTuner(uint8_t address = 0xC2, PostDivider field = PostDivider::kBits6To7);

    void set_reference(uint32_t step_hz, uint32_t if_hz);
    void set_settle_ms(unsigned ms);
    void set_scene(const TunerScene &scene);
    // The level bits of the first status byte (0-3) and the second byte.
    void set_level(uint8_t first, uint8_t second);

    uint32_t divider() const;  // as written, post-divider included
    unsigned post_divider() const;
    int64_t tuned_hz() const;
    bool locked() const;

    bool start(bool read) override;
    uint8_t read_byte() override;

protected:
    void write_register(uint16_t sub, uint8_t value) override;

private:
    bool locked_now() const;

    PostDivider field_;
    uint32_t step_hz_ = 62500, if_hz_ = 5750000;
    unsigned settle_ms_ = 30;
    TunerScene scene_;
    uint8_t level_first_ = 0, level_second_ = 0;
    uint64_t divider_time_ms_ = 0;
    unsigned read_index_ = 0;
};

class Qx5520 : public I2cChip {
public:
    static constexpr uint8_t kAddress = 0xF0;
    static constexpr uint16_t kPageRegister = 0x7F;
    Qx5520();

    unsigned page() const;
    uint8_t page_reg(unsigned page, uint8_t sub) const;
    void set_page_reg(unsigned page, uint8_t sub, uint8_t value);
    unsigned page_resets() const;
    // Reads of the page register give this value (a chip that fails the
    // driver's page check); nothing = the page selected.
    void set_page_answer(std::optional<uint8_t> value);
    // Register writes per page (page register excluded).
    unsigned writes(unsigned page) const;

protected:
    void write_register(uint16_t sub, uint8_t value) override;
    uint8_t read_register(uint16_t sub) override;

private:
    uint8_t pages_[2][128] = {};
    unsigned page_ = 0;
    unsigned resets_ = 0;
    unsigned writes_[2] = {0, 0};
    std::optional<uint8_t> answer_;
};

}  // namespace sim
