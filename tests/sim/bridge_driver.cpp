/*
 * Carries register, I2C and GPIO operations as single-register vendor requests through one device.
 * An I2C transfer is bracketed: bracket_begin saves register 0x2FF, sets the transfer mode and
 * selects the target address, the body feeds data and command registers and polls status in 0x201,
 * and bracket_end puts 0x2FF back. The selected address is remembered between transfers so that a
 * cached transfer can skip writing it again. Once a request reports the device as disconnected,
 * removed_ stays set and ends every polling loop, while a loop that merely runs out of polls sets
 * gave_up_, which stays set until the caller resets it.
 */
#include "bridge_driver.h"

namespace simtest {

// After removal this sends nothing and still returns success; only the call that discovers the
// removal returns the disconnect status. Callers that must tell the two apart therefore test
// removed_, not the result.
NTSTATUS BridgeDriver::write_register(uint16_t number, uint16_t value)
{
    if (removed_)
        return STATUS_SUCCESS;
    USB_DEFAULT_PIPE_SETUP_PACKET setup{BMREQUEST_VENDOR | BMREQUEST_TO_DEVICE, 1, value, number, 0};
    ULONG length = 0;
    NTSTATUS s = device_.control(setup, nullptr, &length);
    if (s == STATUS_DEVICE_NOT_CONNECTED)
        removed_ = true;  // what the driver learns from the removal notice
    // Only a successful write changes the remembered address, so after a failed one the next
    // cached transfer to that device writes it again.
    if (NT_SUCCESS(s) && number == 0x203)
        current_address_ = value;
    return s;
}

uint32_t BridgeDriver::read_register(uint16_t number)
{
    // A removed device reads as 0, not as kFailed, so a zero alone does not prove that a register
    // was read.
    if (removed_)
        return 0;
    USB_DEFAULT_PIPE_SETUP_PACKET setup{BMREQUEST_VENDOR | BMREQUEST_TO_DEVICE | BMREQUEST_DEVICE_TO_HOST, 0, 0,
                                        number, 1};
    uint8_t byte = 0;
    ULONG length = 1;
    NTSTATUS s = device_.control(setup, &byte, &length);
    if (s == STATUS_DEVICE_NOT_CONNECTED)
        removed_ = true;
    return NT_SUCCESS(s) ? byte : kFailed;
}

void BridgeDriver::write_until_ok(uint16_t number, uint16_t value)
{
    for (unsigned i = 0; i < kPollLimit && !removed_; ++i) {
        if (NT_SUCCESS(write_register(number, value)))
            return;
    }
    if (!removed_)
        gave_up_ = true;
}

uint16_t BridgeDriver::read_until_ok(uint16_t number)
{
    for (unsigned i = 0; i < kPollLimit && !removed_; ++i) {
        uint32_t v = read_register(number);
        // A byte read is at most 0xFF, so it can't be mistaken for kFailed (0xFF00).
        if ((v & 0xFFFF) != kFailed)
            return static_cast<uint16_t>(v);
    }
    if (!removed_)
        gave_up_ = true;
    return kFailed;
}

bool BridgeDriver::wait_status(uint8_t mask, bool set)
{
    for (unsigned i = 0; i < kPollLimit && !removed_; ++i) {
        uint32_t v = read_register(0x201);
        // A failed read must not reach the mask test: the low byte of 0xFF00 is zero, so it would
        // pass for a cleared bit when set is false.
        if ((v & 0xFFFF) == kFailed)
            continue;
        if (((v & mask) != 0) == set)
            return true;
    }
    if (!removed_)
        gave_up_ = true;
    return false;
}

bool BridgeDriver::wait_nonzero()
{
    for (unsigned i = 0; i < kPollLimit && !removed_; ++i) {
        uint32_t v = read_register(0x201) & 0xFFFF;
        if (v != 0)
            return true;  // a failed read ends the wait as well
    }
    if (!removed_)
        gave_up_ = true;
    return false;
}

void BridgeDriver::set_base_address(uint16_t address)
{
    // Recorded before the write, so the address counts as current whatever the write returns.
    current_address_ = address;
    write_register(0x203, address);
}

NTSTATUS BridgeDriver::bracket_begin(unsigned mode, uint16_t device, bool cached)
{
    uint16_t v = read_until_ok(0x2FF);
    if (removed_)
        return STATUS_DEVICE_NOT_CONNECTED;
    // Must be read before the mode is written, since bracket_end restores this value.
    saved_control_ = v;
    write_until_ok(0x2FF, static_cast<uint16_t>(mode));
    if (removed_)
        return STATUS_DEVICE_NOT_CONNECTED;
    if (!cached || current_address_ != device)
        write_register(0x203, device);
    return STATUS_SUCCESS;
}

NTSTATUS BridgeDriver::bracket_end()
{
    NTSTATUS last = STATUS_DEVICE_NOT_CONNECTED;
    for (unsigned i = 0; i < kPollLimit && !removed_; ++i) {
        last = write_register(0x2FF, static_cast<uint16_t>(saved_control_ & 0xFFFF));
        if (NT_SUCCESS(last))
            return last;
    }
    return removed_ ? STATUS_DEVICE_NOT_CONNECTED : last;
}

uint16_t BridgeDriver::i2c_read(uint16_t device, uint8_t sub, bool cached)
{
    if (!NT_SUCCESS(bracket_begin(0, device, cached)))
        return 0;
    write_register(0x208, sub);
    write_register(0x200, 0x20);
    wait_nonzero();
    uint16_t data = static_cast<uint16_t>(read_register(0x209) & 0xFFFF);
    bracket_end();
    return data;
}

NTSTATUS BridgeDriver::i2c_write(uint16_t device, uint8_t sub, uint8_t data, bool cached)
{
    NTSTATUS s = bracket_begin(0, device, cached);
    if (!NT_SUCCESS(s))
        return s;
    write_register(0x204, sub);
    write_register(0x205, data);
    write_register(0x200, 0x01);
    wait_nonzero();
    return bracket_end();
}

uint16_t BridgeDriver::i2c_read_ex(uint16_t device, uint16_t sub, unsigned sub_length, unsigned data_length)
{
    // Lengths above 2 are treated as 2, and a length of 0 sends no subaddress byte.
    if (sub_length > 2)
        sub_length = 2;
    if (data_length > 2)
        data_length = 2;
    if (!NT_SUCCESS(bracket_begin(1, device, true)))
        return kFailed;
    if (sub_length == 1) {
        write_register(0x205, sub & 0xFF);
    } else if (sub_length == 2) {
        write_register(0x205, sub >> 8);
        write_register(0x205, sub & 0xFF);
    }
    write_register(0x200, 0x21);
    if (!wait_status(0x04, true) || !wait_status(0x01, true)) {
        bracket_end();
        return kFailed;
    }
    uint16_t first = static_cast<uint16_t>(read_register(0x209) & 0xFF);
    uint16_t result = first;
    if (data_length >= 2) {
        write_register(0x200, 0x20);
        wait_status(0x01, true);
        // The first byte is the high one: 0x12 followed by 0x34 gives 0x1234.
        result = static_cast<uint16_t>(first * 256 + (read_register(0x209) & 0xFF));
    }
    bracket_end();
    return result;
}

NTSTATUS BridgeDriver::i2c_write_ex(uint16_t device, uint16_t sub, uint16_t data, unsigned sub_length,
                                    unsigned data_length)
{
    if (sub_length > 2)
        sub_length = 2;
    if (data_length > 2)
        data_length = 2;
    NTSTATUS s = bracket_begin(1, device, true);
    if (!NT_SUCCESS(s))
        return s;
    // Bytes go out high first: subaddress 0x1234 with length 2 queues 0x12, then 0x34, and the
    // data follows in the same order.
    if (sub_length == 2)
        write_register(0x205, sub >> 8);
    if (sub_length >= 1)
        write_register(0x205, sub & 0xFF);
    if (data_length == 2)
        write_register(0x205, data >> 8);
    if (data_length >= 1)
        write_register(0x205, data & 0xFF);
    write_register(0x200, 0x01);
    // The outcome shows only in gave_up_; the returned status is that of restoring 0x2FF.
    wait_status(0x04, true);
    return bracket_end();
}

NTSTATUS BridgeDriver::i2c_write_multi(uint16_t device, const std::vector<uint8_t> &sub,
                                       const std::vector<uint8_t> &data)
{
    NTSTATUS s = bracket_begin(1, device, true);
    if (!NT_SUCCESS(s))
        return s;
    // Subaddress and data form one stream sent in chunks of up to four bytes. One subaddress byte
    // and eight data bytes make chunks of 4, 4 and 1, started with 0x41, 0x41 and 0x01: the last
    // command differs from those with more to follow.
    std::vector<uint8_t> stream = sub;
    stream.insert(stream.end(), data.begin(), data.end());
    size_t pos = 0;
    while (pos < stream.size()) {
        size_t chunk = std::min<size_t>(4, stream.size() - pos);
        for (size_t i = 0; i < chunk; ++i)
            write_until_ok(0x205, stream[pos + i]);
        pos += chunk;
        write_until_ok(0x200, pos < stream.size() ? 0x41 : 0x01);
        if (!wait_status(0x04, true))
            break;
    }
    wait_status(0x10, false);
    bracket_end();
    return removed_ ? STATUS_DEVICE_NOT_CONNECTED : STATUS_SUCCESS;
}

// A wait that gives up ends the loop early yet the result is still success, so callers compare
// out->size() with count or check gave_up().
NTSTATUS BridgeDriver::i2c_read_multi(uint16_t device, const std::vector<uint8_t> &sub, std::vector<uint8_t> *out,
                                      size_t count, unsigned group)
{
    NTSTATUS s = bracket_begin(1, device, true);
    if (!NT_SUCCESS(s))
        return s;
    unsigned counter = 0;
    // A single byte is its own last byte and so takes the ungrouped command even when a group is
    // given.
    bool grouped_first = group != 0 && count > 1;
    if (!sub.empty()) {
        size_t pos = 0;
        while (pos < sub.size()) {
            size_t chunk = std::min<size_t>(4, sub.size() - pos);
            for (size_t i = 0; i < chunk; ++i)
                write_until_ok(0x205, sub[pos + i]);
            pos += chunk;
            if (pos < sub.size()) {
                write_until_ok(0x200, 0x41);
            } else {
                write_until_ok(0x200, grouped_first ? 0x61 : 0x21);
                counter = grouped_first ? 1 : 0;
            }
            wait_status(0x04, true);
        }
    } else if (count > 0) {
        write_until_ok(0x200, grouped_first ? 0x60 : 0x20);
        counter = grouped_first ? 1 : 0;
    }
    out->clear();
    while (out->size() < count && !removed_) {
        if (!wait_status(0x01, true))
            break;
        out->push_back(static_cast<uint8_t>(read_until_ok(0x209)));
        if (out->size() == count)
            break;
        // The command for the next byte is chosen here. With group 4 and count 6 after a
        // subaddress, the bytes are fetched by 0x61, 0x60, 0x60, 0x20, 0x60, 0x20: 0x20 falls on
        // each fourth byte and on the last. Group 0 uses 0x20 throughout, group 1 uses 0x60 until
        // the last.
        bool last = out->size() + 1 == count;
        if (last || group == 0) {
            write_until_ok(0x200, 0x20);
        } else {
            ++counter;
            if (group == 1 || counter < group) {
                if (group == 1)
                    counter = 0;
                write_until_ok(0x200, 0x60);
            } else {
                counter = 0;
                write_until_ok(0x200, 0x20);
            }
        }
    }
    bracket_end();
    return removed_ ? STATUS_DEVICE_NOT_CONNECTED : STATUS_SUCCESS;
}

void BridgeDriver::shift_out_9_bits(bool select, uint8_t dir0, uint8_t val0)
{
    // Sent lowest bit first: 0x19 goes out as 1, 0, 0, 1, 1, 0, 0, 0, 0 and 0x01 as a 1 followed
    // by eight zeros.
    unsigned word = select ? 0x19 : 0x01;
    write_register(0x0002, dir0 | 7);
    uint16_t v = static_cast<uint16_t>(val0 | 4);
    write_register(0x0000, v);
    for (unsigned i = 0; i < 9; ++i) {
        // The clock drops before the data bit changes and rises only after it is set, so data is
        // steady at each rising edge. The other bits of val0 are carried through unchanged.
        write_register(0x0000, static_cast<uint16_t>(v & ~1u));
        v = static_cast<uint16_t>((v & ~3u) | (((word >> i) & 1) << 1));
        write_register(0x0000, v);
        v |= 1;
        write_register(0x0000, v);
    }
    // Enable drops only after the ninth clock, with clock and data left as they were.
    write_register(0x0000, static_cast<uint16_t>(v & ~4u));
}

}  // namespace simtest
