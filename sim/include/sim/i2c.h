// The I2C side of the simulated bridge: a generic chip model that later
// models (decoders, tuners, sound chips) specialise, and the record of every
// byte that crossed the bus.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/ring_log.h"

namespace sim {

// One byte on the bus, as the chip saw it.
struct I2cRecord {
    uint8_t address;      // 8-bit write address of the chip
    uint16_t subaddress;  // the register the byte went to or came from
    uint8_t data;
    bool read;            // chip to bridge
    bool nack;            // the address was not acknowledged (no chip took the byte)
    bool operator==(const I2cRecord &) const = default;
};

// A chip with a register file addressed by a 1- or 2-byte sub-address sent
// first in each write (high byte first), and an auto-incrementing pointer.
// Identity registers and read-only status registers ignore writes; hooks let
// a model react to writes and compute values on reads. Thread-safe.
class I2cChip {
public:
    explicit I2cChip(uint8_t address, unsigned subaddress_bytes = 1, bool auto_increment = true);
    virtual ~I2cChip() = default;
    I2cChip(const I2cChip &) = delete;
    I2cChip &operator=(const I2cChip &) = delete;

    uint8_t address() const { return address_; }
    unsigned subaddress_bytes() const { return subaddress_bytes_; }

    // ---- the test and model side (no hooks, nothing logged) ----
    uint8_t reg(uint16_t sub) const;
    void set_reg(uint16_t sub, uint8_t value);
    // A fixed register (chip identity): set once, never written by the bus.
    void set_identity(uint16_t sub, uint8_t value);
    // A register the bus can read and not write (status); the model sets it with set_reg.
    void set_read_only(uint16_t sub, bool read_only = true);
    // Called after the bus wrote a writable register.
    void on_write(std::function<void(uint16_t sub, uint8_t value)> hook);
    // Called before the bus reads a register; a value replaces the stored one.
    void on_read(std::function<std::optional<uint8_t>(uint16_t sub)> hook);
    // Whether the chip acknowledges its address (an absent chip does not).
    void set_present(bool present);
    bool present() const;

    std::vector<I2cRecord> log() const;
    // The log keeps the last `entries` bytes (0: all); models with logs of
    // their own bound and clear them too.
    virtual void clear_log();
    virtual void set_log_limit(size_t entries);

    // Where the bridge collects the bytes of every chip in order (set by the bridge).
    void set_sink(RingLog<I2cRecord> *sink);

    // ---- the bus side, one transaction at a time ----
    // START (or repeated START) addressed to this chip; false = no acknowledge.
    virtual bool start(bool read);
    // A byte from the bridge; false = not acknowledged.
    virtual bool write_byte(uint8_t value);
    virtual uint8_t read_byte();
    virtual void stop();

protected:
    // The register file behind the protocol; models may override.
    virtual void write_register(uint16_t sub, uint8_t value);
    virtual uint8_t read_register(uint16_t sub);
    void record(uint16_t sub, uint8_t data, bool read);

    mutable std::recursive_mutex lock_;

private:
    uint16_t mask() const { return subaddress_bytes_ == 2 ? 0xFFFF : 0xFF; }

    uint8_t address_;
    unsigned subaddress_bytes_;
    bool auto_increment_;
    bool present_ = true;
    std::vector<uint8_t> regs_;
    std::vector<uint8_t> flags_;  // 1 identity, 2 read-only
    std::function<void(uint16_t, uint8_t)> write_hook_;
    std::function<std::optional<uint8_t>(uint16_t)> read_hook_;
    uint16_t pointer_ = 0;
    unsigned subaddress_seen_ = 0;  // sub-address bytes received in this write
    bool writing_ = false;
    RingLog<I2cRecord> log_;
    RingLog<I2cRecord> *sink_ = nullptr;
};

}  // namespace sim
