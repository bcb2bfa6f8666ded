/*
 * Models the bridge chip as a register file in which a write to certain registers acts at once:
 * pins change, an I2C command drives the attached chips, or an AC-link command reaches the codec.
 * Other registers just store their byte. write(), read() and the test hooks take lock_ and then
 * call helpers that expect it held; the mutex is not recursive, so a helper must not call back
 * into a locking method. GPIO changes end in gpio_trace_update(), which publishes the levels and
 * logs differences. I2C results reach the driver through the status register, whose reads count
 * down the simulated delays.
 */
#include "sim/bridge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/decoder_chip.h"

namespace sim {

namespace {

// The GPIO bits that belong to the hardware, by register 0-3.
constexpr uint8_t kHardwareMask[4] = {0x40, 0x01, 0x40, 0x01};

constexpr unsigned kButtonPin = 9;  // the snapshot button, register 1 bit 1

}  // namespace

// Replays the pin changes and takes one data bit per rising clock edge while enable is driven high
// and data is driven. Pins count as undriven and low until their first event, so a clock first
// seen driven high is an edge. Changes from one register write appear in ascending pin order, so a
// data pin numbered above the clock pin is sampled with its level from before that write.
std::vector<int> decode_clocked_bits(const std::vector<GpioEvent> &trace, unsigned clock_pin, unsigned data_pin,
                                     unsigned enable_pin)
{
    bool driven[16] = {}, level[16] = {};
    std::vector<int> bits;
    for (const GpioEvent &e : trace) {
        if (e.pin >= 16)
            continue;
        // Worked out before the two arrays take the event, since the edge is a comparison with the
        // clock's previous state. A clock pin turning from input to driven high also counts.
        bool rising = e.pin == clock_pin && e.output && e.level && !(driven[clock_pin] && level[clock_pin]);
        driven[e.pin] = e.output;
        level[e.pin] = e.level;
        if (rising && driven[enable_pin] && level[enable_pin] && driven[data_pin])
            bits.push_back(level[data_pin] ? 1 : 0);
    }
    return bits;
}

// The hardware-owned bits are merged into the latches and direction registers first, then the
// trace baseline is taken from the result.
Bridge::Bridge()
{
    std::memset(regs_, 0, sizeof regs_);
    for (unsigned i = 0; i < 16; ++i)
        inputs_[i] = true;  // pull-ups
    for (unsigned n = 0; n < 4; ++n) {
        uint8_t &r = n < 2 ? latch_[n] : dir_[n - 2];
        r = static_cast<uint8_t>((r & ~kHardwareMask[n]) | (hw_bits_[n] ? kHardwareMask[n] : 0));
    }
    // Seeds the state gpio_trace_update() compares with. Nothing is pushed, so the trace starts
    // empty and later holds changes from this state.
    for (unsigned p = 0; p < 16; ++p) {
        driven_[p] = (dir_[p / 8] >> (p % 8)) & 1;
        level_[p] = driven_[p] ? ((latch_[p / 8] >> (p % 8)) & 1) : inputs_[p];
    }
    publish_gpio();
}

void Bridge::error(const std::string &what) { errors_.push(what); }

// ---- registers ----

void Bridge::write(uint16_t number, uint16_t value)
{
    // Held across the whole command, so a complete I2C or AC-link transfer is one step to other
    // threads.
    std::lock_guard<std::mutex> hold(lock_);
    auto v = static_cast<uint8_t>(value & 0xFF);
    switch (number) {
    case reg::kGpioValue0:
    case reg::kGpioValue1:
    case reg::kGpioDir0:
    case reg::kGpioDir1:
        gpio_write(number, v);
        break;
    case reg::kCaptureControl: {
        bool before = (regs_[number] & 0x80) != 0;
        regs_[number] = v;
        // Logs changes of bit 7 alone: writing 0x80 twice adds one entry.
        if (((v & 0x80) != 0) != before)
            capture_history_.push((v & 0x80) != 0);
        break;
    }
    case reg::kI2cControl:
        regs_[number] = v;
        i2c_command(v);
        break;
    case reg::kI2cStatus:
    case reg::kI2cReadData:
        break;  // read-only
    case reg::kI2cWriteData:
        regs_[number] = v;
        // In multi-byte mode the data register feeds a queue of at most four bytes that the next
        // command sends. A fifth byte is dropped and logged as an error, though the register
        // itself still shows it.
        if (regs_[reg::kI2cMultiByte] & 1) {
            if (queue_.size() >= 4)
                error("I2C write queue overflow");
            else
                queue_.push_back(v);
        }
        break;
    case reg::kI2cMultiByte:
        regs_[number] = v;
        // Leaving multi-byte mode discards bytes not yet sent, so they cannot leak into a later
        // transaction.
        if (!(v & 1))
            queue_.clear();
        break;
    case reg::kAcCommand:
        regs_[number] = v;
        ac_command(v);
        break;
    default:
        regs_[number] = v;
        break;
    }
}

// Reads have side effects here: the button pin may be released, a status poll is counted, and
// fetching I2C data clears the data-ready bit. Use reg() to look without disturbing these.
uint8_t Bridge::read(uint16_t number)
{
    std::lock_guard<std::mutex> hold(lock_);
    switch (number) {
    case reg::kGpioValue1: {
        // Sampled before the release below, so the read that acknowledges a short press still sees
        // the pin low.
        const uint8_t v = gpio_read(number);
        if (button_unread_) {  // the press is seen; one let go already ends here
            button_unread_ = false;
            if (!button_down_) {
                inputs_[kButtonPin] = true;
                gpio_trace_update();
            }
        }
        return v;
    }
    case reg::kGpioValue0:
    case reg::kGpioDir0:
    case reg::kGpioDir1:
        return gpio_read(number);
    case reg::kI2cStatus:
        return i2c_status_read();
    case reg::kI2cReadData:
        status_ = static_cast<uint8_t>(status_ & ~i2c_status::kDataReady);
        return regs_[number];
    default:
        return regs_[number];
    }
}

// A peek for tests. It ignores pending_polls_, so the done bit can show here while read() still
// returns 0 for the status.
uint8_t Bridge::reg(uint16_t number) const
{
    std::lock_guard<std::mutex> hold(lock_);
    if (number < 4)
        return gpio_read(number);
    if (number == reg::kI2cStatus)  // the status as it stands, without counting a poll
        return wedged_ ? wedge_status_ : static_cast<uint8_t>(status_ | (busy_left_ ? i2c_status::kBusy : 0));
    return regs_[number];
}

// Sets a register without its action: outside the GPIO registers no I2C or AC-link command runs,
// and a capture change enters no history.
void Bridge::set_reg(uint16_t number, uint8_t value)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (number < 4)
        gpio_write(number, value);
    else
        regs_[number] = value;
}

// ---- GPIO ----

void Bridge::gpio_write(uint16_t number, uint8_t value)
{
    // The driver cannot alter the hardware's bits: with hw_bits_[0] set, writing 0x00 to register
    // 0 stores 0x40.
    value = static_cast<uint8_t>((value & ~kHardwareMask[number]) | (hw_bits_[number] ? kHardwareMask[number] : 0));
    if (number < 2)
        latch_[number] = value;
    else
        dir_[number - 2] = value;
    gpio_trace_update();
}

// Direction registers come back as stored. A value register is assembled bit by bit: the hardware
// bit first, then the latch for outputs, then the outside level for inputs.
uint8_t Bridge::gpio_read(uint16_t number) const
{
    if (number >= 2)
        return dir_[number - 2];
    uint8_t v = 0;
    for (unsigned b = 0; b < 8; ++b) {
        unsigned pin = number * 8 + b;
        bool level;
        if (kHardwareMask[number] & (1u << b))
            level = hw_bits_[number];
        else if (dir_[number] & (1u << b))
            level = (latch_[number] >> b) & 1;
        else
            level = inputs_[pin];
        v = static_cast<uint8_t>(v | (level ? 1u << b : 0));
    }
    return v;
}

// Copies the levels to where gpio_snapshot() can load them without taking lock_. Whatever changes
// a pin must get here, or snapshots go stale.
void Bridge::publish_gpio()
{
    gpio_levels_[0].store(gpio_read(0));
    gpio_levels_[1].store(gpio_read(1));
}

uint8_t Bridge::gpio_snapshot(uint16_t number) const { return number < 2 ? gpio_levels_[number].load() : 0; }

// Compares the 16 pins with their last recorded state and logs one event per pin that differs, in
// ascending pin order, so one register write can yield several events. An undriven pin has its
// outside level. Numbering continues after the trace is cleared.
void Bridge::gpio_trace_update()
{
    publish_gpio();
    for (unsigned p = 0; p < 16; ++p) {
        bool driven = (dir_[p / 8] >> (p % 8)) & 1;
        bool level = driven ? ((latch_[p / 8] >> (p % 8)) & 1) : inputs_[p];
        if (driven != driven_[p] || level != level_[p]) {
            driven_[p] = driven;
            level_[p] = level;
            trace_.push(GpioEvent{++trace_seq_, p, driven, level});
        }
    }
}

// Sets the hardware's level for the masked bit of registers 0-3 and patches the stored register
// too, so the change shows without waiting for a driver write.
void Bridge::set_hardware_bit(uint16_t number, bool level)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (number >= 4)
        return;
    hw_bits_[number] = level;
    uint8_t &r = number < 2 ? latch_[number] : dir_[number - 2];
    r = static_cast<uint8_t>((r & ~kHardwareMask[number]) | (level ? kHardwareMask[number] : 0));
    gpio_trace_update();
}

void Bridge::set_gpio_input(unsigned pin, bool level)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (pin >= 16)
        return;
    // Kept even while the pin is an output; it takes effect once the direction bit makes the pin
    // an input again.
    inputs_[pin] = level;
    gpio_trace_update();
}

void Bridge::press_button(bool pressed)
{
    std::lock_guard<std::mutex> hold(lock_);
    button_down_ = pressed;
    if (pressed)
        button_unread_ = true;
    // The button is active low. A press let go before the driver reads register 1 stays low
    // through button_unread_: press, release, read gives low once, and the next read gives high.
    inputs_[kButtonPin] = !(pressed || button_unread_);
    gpio_trace_update();
}

std::vector<GpioEvent> Bridge::gpio_trace() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return trace_.entries();
}

void Bridge::clear_gpio_trace()
{
    std::lock_guard<std::mutex> hold(lock_);
    trace_.clear();
}

// ---- capture ----

bool Bridge::capture_enabled() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return (regs_[reg::kCaptureControl] & 0x80) != 0;
}

CaptureWindow Bridge::capture_window() const
{
    std::lock_guard<std::mutex> hold(lock_);
    // Low byte at the lower register: 0xD0 in 0x110 and 0x02 in 0x111 give 0x02D0, which is 720.
    auto word = [&](uint16_t r) { return static_cast<uint16_t>(regs_[r] | (regs_[r + 1] << 8)); };
    return CaptureWindow{word(0x110), word(0x112), word(0x114), word(0x116)};
}

std::vector<bool> Bridge::capture_enable_history() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return capture_history_.entries();
}

// ---- the I2C master ----

void Bridge::attach(std::shared_ptr<I2cChip> chip)
{
    std::lock_guard<std::mutex> hold(lock_);
    // A new chip replaces one at the same address; i2c_begin() stops at the first match, so a
    // second one would never be reached.
    chips_.erase(std::remove_if(chips_.begin(), chips_.end(),
                                [&](const std::shared_ptr<I2cChip> &c) { return c->address() == chip->address(); }),
                 chips_.end());
    // The attached chips share one log, which keeps their transactions in bus order across
    // addresses.
    chip->set_sink(&order_log_);
    chip->set_log_limit(log_limit_);
    chips_.push_back(std::move(chip));
}

// Returns the first decoder's VBI output that is not off, or the default, which is off. The list
// is copied under the lock and the chips are asked after its release; the shared pointers keep a
// chip alive if it is detached meanwhile.
VbiConfig Bridge::decoder_vbi() const
{
    std::vector<std::shared_ptr<I2cChip>> chips;
    {
        std::lock_guard<std::mutex> hold(lock_);
        chips = chips_;
    }
    for (const auto &c : chips) {
        if (const auto *decoder = dynamic_cast<const DecoderChip *>(c.get())) {
            VbiConfig v = decoder->vbi_output();
            if (v.mode != VbiConfig::Mode::Off)
                return v;
        }
    }
    return {};
}

void Bridge::detach(uint8_t address)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Bit 0 is the read/write bit and is masked off, so 0xB9 names the chip at 0xB8. The sink is
    // cleared because someone else may still hold the chip after the bridge and its log are gone.
    for (auto &c : chips_) {
        if (c->address() == (address & 0xFE))
            c->set_sink(nullptr);
    }
    chips_.erase(std::remove_if(chips_.begin(), chips_.end(),
                                [&](const std::shared_ptr<I2cChip> &c) { return c->address() == (address & 0xFE); }),
                 chips_.end());
    if (target_ != nullptr && target_->address() == (address & 0xFE)) {
        target_ = nullptr;
        bus_ = Bus::Idle;
    }
}

void Bridge::set_i2c_polls_before_done(unsigned polls)
{
    std::lock_guard<std::mutex> hold(lock_);
    polls_before_done_ = polls;
}

void Bridge::set_i2c_busy_polls(unsigned polls)
{
    std::lock_guard<std::mutex> hold(lock_);
    busy_polls_ = polls;
}

void Bridge::nack_address(uint8_t address, bool nack)
{
    std::lock_guard<std::mutex> hold(lock_);
    address &= 0xFE;
    nacked_.erase(std::remove(nacked_.begin(), nacked_.end(), address), nacked_.end());
    if (nack)
        nacked_.push_back(address);
}

void Bridge::wedge_i2c(bool wedged, uint8_t status)
{
    std::lock_guard<std::mutex> hold(lock_);
    wedged_ = wedged;
    wedge_status_ = status;
}

// The command that brings the count to zero is itself swallowed: with 3, two commands run and the
// third hangs the bus. A zero argument hangs it now; a zero left in the counter means no
// countdown.
void Bridge::wedge_i2c_after(unsigned commands)
{
    std::lock_guard<std::mutex> hold(lock_);
    commands_before_wedge_ = commands;
    if (commands == 0) {
        wedged_ = true;
        wedge_status_ = i2c_status::kBusy;
    }
}

void Bridge::set_log_limit(size_t entries)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Remembered so that attach() can give the same limit to chips added later.
    log_limit_ = entries;
    order_log_.set_limit(entries);
    trace_.set_limit(entries);
    capture_history_.set_limit(entries);
    codec_.set_log_limit(entries);
    errors_.set_limit(entries);
    for (auto &c : chips_)
        c->set_log_limit(entries);
}

void Bridge::clear_logs()
{
    std::lock_guard<std::mutex> hold(lock_);
    order_log_.clear();
    trace_.clear();
    capture_history_.clear();
    codec_.clear_log();
    errors_.clear();
    for (auto &c : chips_)
        c->clear_log();
}

std::vector<I2cRecord> Bridge::i2c_log() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return order_log_.entries();
}

void Bridge::clear_i2c_log()
{
    std::lock_guard<std::mutex> hold(lock_);
    order_log_.clear();
}

// Sends START and the address. A refused address, an empty one and a chip that declines start()
// all end alike: no target, a log record marked unanswered, and unanswered_ set. bus_ still moves
// on, so later chunks of that transaction do not send another START.
I2cChip *Bridge::i2c_begin(bool read)
{
    auto address = static_cast<uint8_t>(regs_[reg::kI2cAddress] & 0xFE);
    if (target_ != nullptr && bus_ != Bus::Idle)
        target_->stop();  // a repeated START ends what the chip had
    target_ = nullptr;
    bool refused = std::find(nacked_.begin(), nacked_.end(), address) != nacked_.end();
    if (!refused) {
        for (auto &c : chips_) {
            if (c->address() == address) {
                if (c->start(read))
                    target_ = c.get();
                break;
            }
        }
    }
    if (target_ == nullptr) {
        unanswered_ = true;
        order_log_.push(I2cRecord{address, 0, 0, read, true});
    }
    bus_ = read ? Bus::Read : Bus::Write;
    return target_;
}

bool Bridge::i2c_send(uint8_t byte)
{
    if (target_ == nullptr || !target_->write_byte(byte)) {
        unanswered_ = true;
        return false;
    }
    return true;
}

uint8_t Bridge::i2c_receive()
{
    // With no chip answering, the read gives 0xFF, as on a released bus with pull-ups.
    uint8_t v = target_ != nullptr ? target_->read_byte() : 0xFF;
    regs_[reg::kI2cReadData] = v;
    return v;
}

void Bridge::i2c_stop()
{
    if (target_ != nullptr)
        target_->stop();
    target_ = nullptr;
    bus_ = Bus::Idle;
    // The busy bit follows a STOP; commands that leave the transaction open do not set it.
    busy_left_ = busy_polls_;
}

// Turns the outcome into status bits. The STOP comes first because it loads busy_left_, which an
// unanswered transaction must then clear; status_ stays 0 in that case, as i2c_command() left it.
void Bridge::i2c_finish(bool read, bool stop)
{
    if (stop)
        i2c_stop();
    if (unanswered_) {
        busy_left_ = 0;  // nothing to show: the wait for it runs out
        return;
    }
    status_ |= i2c_status::kDone;
    if (read)
        status_ |= i2c_status::kDataReady;
    // Hides the finished status for this many polls, so the driver's wait loop has something to
    // wait for.
    pending_polls_ = polls_before_done_;
}

// Runs one command to its end within the register write; the delay a driver sees comes from the
// poll counters alone. Multi-byte transactions span several commands, with bus_ and target_
// carrying the open transaction between them.
void Bridge::i2c_command(uint8_t command)
{
    if (wedged_)
        return;
    if (commands_before_wedge_ != 0 && --commands_before_wedge_ == 0) {
        wedged_ = true;
        wedge_status_ = i2c_status::kBusy;
        return;
    }
    status_ = 0;
    busy_left_ = 0;
    // Cleared at the start of a transaction and not at each chunk: once a byte is refused, the
    // remaining chunks report no done bit either.
    if (bus_ == Bus::Idle)
        unanswered_ = false;  // a new transaction
    bool multi = (regs_[reg::kI2cMultiByte] & 1) != 0;
    auto send_queue = [&] {
        // START is sent for the first chunk alone. Ten bytes sent as 4 with 0x41, 4 with 0x41 and
        // 2 with 0x01 reach the chip as one write.
        if (bus_ != Bus::Write)
            i2c_begin(false);
        for (uint8_t b : queue_)
            i2c_send(b);
        queue_.clear();
    };
    if (!multi) {
        switch (command) {
        case 0x01:  // sub-address from 0x204, data from 0x205
            i2c_begin(false);
            i2c_send(regs_[reg::kI2cWriteSub]);
            i2c_send(regs_[reg::kI2cWriteData]);
            i2c_finish(false, true);
            return;
        case 0x20:  // sub-address from 0x208, then one byte back
            i2c_begin(false);
            i2c_send(regs_[reg::kI2cReadSub]);
            // A repeated START turns the bus round. i2c_begin() calls the chip's stop() on the
            // way, so a chip has to keep its sub-address across it.
            i2c_begin(true);
            i2c_receive();
            i2c_finish(true, true);
            return;
        default:
            break;
        }
    } else {
        switch (command) {
        case 0x41:  // queued bytes, more chunks follow
            send_queue();
            i2c_finish(false, false);
            return;
        case 0x01:  // the last chunk
            send_queue();
            i2c_finish(false, true);
            return;
        case 0x21:  // queued sub-address, then one byte, last of its group
        case 0x61:  // the same, more bytes follow
            // With nothing queued and no write open, the read starts without a sub-address, as
            // chips that have none need.
            if (!queue_.empty() || bus_ == Bus::Write)
                send_queue();
            i2c_begin(true);
            i2c_receive();
            i2c_finish(true, command == 0x21);
            return;
        case 0x20:  // the next byte, last of its group
        case 0x60:  // the next byte, more of the group follow
            // Continues the read that 0x61 or 0x60 left open. A queued sub-address, then 0x61,
            // 0x60 and 0x20, fetches three bytes, the last two without a new START.
            if (bus_ != Bus::Read)
                i2c_begin(true);
            i2c_receive();
            i2c_finish(true, command == 0x20);
            return;
        default:
            break;
        }
    }
    char text[64];
    std::snprintf(text, sizeof text, "unknown I2C command 0x%02X (%s mode)", command, multi ? "multi-byte" : "single");
    error(text);
    // Closes an open transaction so that the next command begins with a fresh START.
    if (bus_ != Bus::Idle)
        i2c_stop();
    busy_left_ = 0;  // not taken: no status bit comes for it
}

uint8_t Bridge::i2c_status_read()
{
    if (wedged_)
        return wedge_status_;
    // The hidden polls run out before the busy ones start counting. With 2 polls before done and 1
    // busy poll, a stopped write reads 0, 0, done with busy, then done, which stays until the next
    // command.
    if (pending_polls_ > 0) {
        --pending_polls_;
        return 0;
    }
    uint8_t s = status_;
    if (busy_left_ > 0) {
        s |= i2c_status::kBusy;
        --busy_left_;
    }
    return s;
}

// ---- the AC-link ----

void Bridge::ac_command(uint8_t command)
{
    // The transfer completes inside the register write, so the data registers are valid as soon as
    // it returns.
    uint8_t index = regs_[reg::kAcIndex];
    switch (command) {
    case 0x8B: {
        uint16_t v = codec_.read(index);
        // The 16-bit value is split over two registers: vendor id 0x4F52 leaves 0x52 in the low
        // one and 0x4F in the high one.
        regs_[reg::kAcDataLow] = static_cast<uint8_t>(v & 0xFF);
        regs_[reg::kAcDataHigh] = static_cast<uint8_t>(v >> 8);
        break;
    }
    case 0x8C:
        codec_.write(index, static_cast<uint16_t>(regs_[reg::kAcDataLow] | (regs_[reg::kAcDataHigh] << 8)));
        break;
    case 0x94:
        codec_.reset();
        break;
    case 0x00:  // clears the command register (a bridge set-up row): no transfer
        break;
    default: {
        char text[48];
        std::snprintf(text, sizeof text, "unknown AC-link command 0x%02X", command);
        error(text);
        break;
    }
    }
}

// Looks at the codec without adding to its log, unlike a read through the AC-link command.
uint16_t Bridge::ac97_reg(uint8_t index) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return codec_.reg(index);
}

// Goes past the codec's write rules: it can change the vendor id registers, and index 0x00 is
// stored without resetting the mixer.
void Bridge::set_ac97_reg(uint8_t index, uint16_t value)
{
    std::lock_guard<std::mutex> hold(lock_);
    codec_.set_reg(index, value);
}

std::vector<Ac97Record> Bridge::ac97_log() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return codec_.log();
}

// Counts both ways to reset: AC-link command 0x94 and a codec write to index 0x00.
unsigned Bridge::ac97_resets() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return codec_.resets();
}

// What the driver did against the bridge's protocol: queue overflows and unknown I2C or AC-link
// commands. An unanswered address is not listed here but in the I2C log.
std::vector<std::string> Bridge::protocol_errors() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return errors_.entries();
}

}  // namespace sim
