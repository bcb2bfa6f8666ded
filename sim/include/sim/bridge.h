// The USB bridge chip of the simulated device: its register file as the
// capture driver reaches it through vendor requests, with the GPIO pins (and
// the snapshot button), the capture enable and window registers, the I2C
// master and the AC-link to the audio codec.
#pragma once

#include <cstdint>
#include <memory>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "sim/ac97.h"
#include "sim/i2c.h"
#include "sim/ring_log.h"
#include "sim/vbi.h"

namespace sim {

// Register numbers.
namespace reg {
constexpr uint16_t kGpioValue0 = 0x0000, kGpioValue1 = 0x0001, kGpioDir0 = 0x0002, kGpioDir1 = 0x0003;
constexpr uint16_t kCaptureControl = 0x0100;
constexpr uint16_t kCaptureWindow = 0x0110;  // 0x110-0x117: x0, y0, x1, y1, low byte first
constexpr uint16_t kI2cControl = 0x0200, kI2cStatus = 0x0201, kI2cSetup = 0x0202, kI2cAddress = 0x0203;
constexpr uint16_t kI2cWriteSub = 0x0204, kI2cWriteData = 0x0205, kI2cReadSub = 0x0208, kI2cReadData = 0x0209;
constexpr uint16_t kI2cMultiByte = 0x02FF;
constexpr uint16_t kAcCommand = 0x0500, kAcDataLow = 0x0502, kAcDataHigh = 0x0503, kAcIndex = 0x0504;
}  // namespace reg

// I2C status bits of register 0x201. A transfer that a chip does not answer
// (no chip at the address, or one that refuses it) never finishes: the
// master shows no bit for it until the next command.
namespace i2c_status {
constexpr uint8_t kDataReady = 0x01, kDone = 0x04, kBusy = 0x10;
}

// A change of what a GPIO pin drives.
struct GpioEvent {
    uint64_t sequence;  // order among all GPIO events
    unsigned pin;       // 0-15
    bool output;        // driven by the bridge (else an input)
    bool level;         // the level driven (outputs) or seen (inputs)
};

struct CaptureWindow {
    uint16_t x0, y0, x1, y1;
};

// Bits clocked out on GPIO: the data pin sampled at each rising edge of the
// clock pin while the enable pin is driven high.
std::vector<int> decode_clocked_bits(const std::vector<GpioEvent> &trace, unsigned clock_pin, unsigned data_pin,
                                     unsigned enable_pin);

class Bridge {
public:
    Bridge();

    // ---- the vendor-request side ----
    void write(uint16_t number, uint16_t value);
    uint8_t read(uint16_t number);

    // ---- the test side ----
    uint8_t reg(uint16_t number) const;
    void set_reg(uint16_t number, uint8_t value);

    // GPIO. Bit 6 of registers 0 and 2 and bit 0 of registers 1 and 3 belong
    // to the hardware: they read as its level and ignore writes.
    void set_hardware_bit(uint16_t number, bool level);  // number 0-3
    void set_gpio_input(unsigned pin, bool level);       // what an input pin sees (pull-ups: high)
    // The snapshot button on GPIO 9 (register 1 bit 1), low while pressed.
    // The board latches a press until register 1 has been read: a press let
    // go before that keeps the pin low up to that read, so a press shorter
    // than a frame still reaches the frame path, which reads the button
    // once a frame.
    void press_button(bool pressed);
    std::vector<GpioEvent> gpio_trace() const;
    void clear_gpio_trace();
    // GPIO register 0 or 1 as reg() reads it, without taking the bridge's
    // lock: for chip models, whose hooks run under it (Scenes reads the
    // selected camera this way).
    uint8_t gpio_snapshot(uint16_t number) const;

    // Capture.
    bool capture_enabled() const;
    CaptureWindow capture_window() const;
    std::vector<bool> capture_enable_history() const;  // every change of the enable bit

    // I2C.
    void attach(std::shared_ptr<I2cChip> chip);
    void detach(uint8_t address);
    void set_i2c_polls_before_done(unsigned polls);  // status reads that show nothing yet (default 1)
    void set_i2c_busy_polls(unsigned polls);         // reads that still show busy after a STOP (default 1)
    // A chip at the address that does not answer (nack: no acknowledge).
    void nack_address(uint8_t address, bool nack = true);
    // A wedged master takes no command and reads `status` forever.
    void wedge_i2c(bool wedged, uint8_t status = i2c_status::kBusy);
    // The master wedges (reading kBusy) at the `commands`-th command from now,
    // which it no longer takes (0: at once): a hang in the middle of a long
    // sequence.
    void wedge_i2c_after(unsigned commands);
    std::vector<I2cRecord> i2c_log() const;
    void clear_i2c_log();
    // What the decoder chips on the bus put into the blanking interval (the
    // first that puts anything there).
    VbiConfig decoder_vbi() const;

    // AC-link.
    uint16_t ac97_reg(uint8_t index) const;
    void set_ac97_reg(uint8_t index, uint16_t value);
    std::vector<Ac97Record> ac97_log() const;
    unsigned ac97_resets() const;

    // The logs (I2C bytes of the bus and of each chip, GPIO trace, capture
    // enable changes, AC-link, protocol errors) keep their last `entries`
    // entries (0: all).
    void set_log_limit(size_t entries);
    void clear_logs();

    // Misuse of the bridge seen (an overfull I2C queue, an unknown command, ...).
    std::vector<std::string> protocol_errors() const;

private:
    void gpio_write(uint16_t number, uint8_t value);
    uint8_t gpio_read(uint16_t number) const;
    void gpio_trace_update();
    void publish_gpio();
    void i2c_command(uint8_t command);
    uint8_t i2c_status_read();
    I2cChip *i2c_begin(bool read);
    bool i2c_send(uint8_t byte);
    uint8_t i2c_receive();  // the acknowledge after the byte is the command's business
    void i2c_stop();
    void i2c_finish(bool read, bool stop);
    void ac_command(uint8_t command);
    void error(const std::string &what);

    mutable std::mutex lock_;
    uint8_t regs_[0x10000];

    // GPIO
    uint8_t latch_[2] = {0, 0}, dir_[2] = {0, 0};
    bool hw_bits_[4] = {true, true, true, true};
    bool inputs_[16];
    bool button_down_ = false, button_unread_ = false;  // pressed; a press no read has seen yet
    bool driven_[16], level_[16];
    RingLog<GpioEvent> trace_;
    uint64_t trace_seq_ = 0;
    std::atomic<uint8_t> gpio_levels_[2] = {0, 0};  // registers 0 and 1, as last changed

    RingLog<bool> capture_history_;

    // I2C master
    std::vector<std::shared_ptr<I2cChip>> chips_;
    std::vector<uint8_t> nacked_;
    std::vector<uint8_t> queue_;
    enum class Bus { Idle, Write, Read } bus_ = Bus::Idle;
    I2cChip *target_ = nullptr;  // the chip of the open transaction (nullptr after a NACK)
    bool unanswered_ = false;    // the open transaction lost its chip: it never finishes
    uint8_t status_ = 0;
    unsigned polls_before_done_ = 1, busy_polls_ = 1;
    unsigned pending_polls_ = 0, busy_left_ = 0;
    bool wedged_ = false;
    uint8_t wedge_status_ = i2c_status::kBusy;
    unsigned commands_before_wedge_ = 0;  // 0: no wedge armed
    RingLog<I2cRecord> order_log_;  // every byte, all chips, in order
    size_t log_limit_ = 0;

    Ac97Codec codec_;
    RingLog<std::string> errors_;
};

}  // namespace sim
