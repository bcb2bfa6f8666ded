// Chip models of the TV sound path on the simulated bridge's I2C bus:
//
// - MtsDecoder: the multichannel-sound decoder at 0xB6 (MTS type 1); a
//   register file with 8-bit sub-addresses: 0x00 the mode byte, 0x01 the
//   mute byte.
// - SoundChip: the sound chip at 0x80 (MTS type 2). A write is a block byte
//   (0x00 control, 0x10 demodulator, 0x12 audio processor), then for 0x10 and
//   0x12 a 16-bit register number, then a 16-bit value, each high byte
//   first. Writing 0x8000 to the control resets the chip.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/i2c.h"

namespace sim {

class MtsDecoder : public I2cChip {
public:
    static constexpr uint8_t kAddress = 0xB6;
    MtsDecoder() : I2cChip(kAddress, 1, true) {}
};

class SoundChip : public I2cChip {
public:
    static constexpr uint8_t kAddress = 0x80;
    static constexpr uint8_t kControl = 0x00, kDemodulator = 0x10, kProcessor = 0x12;

    struct Write {
        uint8_t block;
        uint16_t reg;  // 0 for the control
        uint16_t value;
        bool operator==(const Write &) const = default;
    };

    SoundChip();

    std::vector<Write> writes() const;
    void clear_writes();
    uint16_t control() const;
    uint16_t demodulator(uint16_t reg) const;
    uint16_t processor(uint16_t reg) const;
    unsigned resets() const;
    // Transactions whose length fits no block.
    unsigned malformed() const;

    bool start(bool read) override;
    bool write_byte(uint8_t value) override;
    void stop() override;
    void clear_log() override;
    void set_log_limit(size_t entries) override;

private:
    std::vector<uint8_t> bytes_;
    RingLog<Write> writes_;
    uint16_t control_ = 0;
    std::map<uint16_t, uint16_t> demod_, processor_;
    unsigned resets_ = 0, malformed_ = 0;
};

}  // namespace sim
