// The bridge's register, I2C and GPIO access exactly as the capture driver
// performs it, over the simulated device's vendor requests: the yardstick the
// protocol tests hold the simulated bridge against. Every polling loop gives
// up after a fixed number of polls (the driver's own loops do not), so that a
// wedged bridge fails a test instead of hanging it.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/usb_device.h"

namespace simtest {

class BridgeDriver {
public:
    explicit BridgeDriver(sim::UsbDevice &device) : device_(device) {}

    static constexpr unsigned kPollLimit = 1000;
    static constexpr uint16_t kFailed = 0xFF00;

    bool removed() const { return removed_; }
    bool gave_up() const { return gave_up_; }
    void reset_gave_up() { gave_up_ = false; }

    NTSTATUS write_register(uint16_t number, uint16_t value);
    uint32_t read_register(uint16_t number);  // low word: byte, or 0xFF00

    // single-register transfers (multi-byte control 0)
    void set_base_address(uint16_t address);
    uint16_t i2c_read(uint16_t device, uint8_t sub, bool cached = true);
    NTSTATUS i2c_write(uint16_t device, uint8_t sub, uint8_t data, bool cached = true);
    // extended and multi-byte transfers (multi-byte control 1)
    uint16_t i2c_read_ex(uint16_t device, uint16_t sub, unsigned sub_length, unsigned data_length);
    NTSTATUS i2c_write_ex(uint16_t device, uint16_t sub, uint16_t data, unsigned sub_length, unsigned data_length);
    NTSTATUS i2c_write_multi(uint16_t device, const std::vector<uint8_t> &sub, const std::vector<uint8_t> &data);
    NTSTATUS i2c_read_multi(uint16_t device, const std::vector<uint8_t> &sub, std::vector<uint8_t> *out,
                            size_t count, unsigned group);

    // GPIO register 0: bits 0 clock, 1 data, 2 enable.
    void shift_out_9_bits(bool select, uint8_t dir0, uint8_t val0);

private:
    NTSTATUS bracket_begin(unsigned mode, uint16_t device, bool cached);
    NTSTATUS bracket_end();
    bool wait_status(uint8_t mask, bool set);   // false when given up or removed
    bool wait_nonzero();
    void write_until_ok(uint16_t number, uint16_t value);
    uint16_t read_until_ok(uint16_t number);

    sim::UsbDevice &device_;
    uint16_t current_address_ = 0xFFFF;
    uint32_t saved_control_ = 0;
    bool removed_ = false;
    bool gave_up_ = false;
};

}  // namespace simtest
