// An AC'97 codec behind the bridge's AC-link: the standard mixer registers
// with their reset values.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/ring_log.h"

namespace sim {

struct Ac97Record {
    uint8_t index;
    uint16_t value;
    bool read;
};

// Not thread-safe on its own: the bridge owns it and guards it.
class Ac97Codec {
public:
    Ac97Codec();
    void reset();  // cold reset: every register to its reset value
    uint16_t read(uint8_t index);
    void write(uint8_t index, uint16_t value);
    uint16_t reg(uint8_t index) const;
    void set_reg(uint8_t index, uint16_t value);
    std::vector<Ac97Record> log() const { return log_.entries(); }
    void clear_log() { log_.clear(); }
    void set_log_limit(size_t entries) { log_.set_limit(entries); }
    unsigned resets() const { return resets_; }

private:
    uint16_t regs_[64];
    RingLog<Ac97Record> log_;
    unsigned resets_ = 0;
};

}  // namespace sim
