// Protocol tests of the simulated device: descriptors and alternate settings,
// bridge registers over vendor requests, the I2C master driven exactly as the
// capture driver drives it, GPIO, capture registers, the AC-link, and faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include "bridge_driver.h"
#include "sim/usb_device.h"

namespace {

using sim::Bridge;
using sim::I2cChip;
using sim::I2cRecord;
using sim::Speed;
using sim::UsbDevice;
using simtest::BridgeDriver;

// ---- USB ----

struct SpeedCase {
    Speed speed;
    // Both totals used below fit 9 + 23 * settings: 9 + 23 * 3 = 78 at full speed and 9 + 23 * 6 =
    // 147 at high speed. Adding an alternate setting or an endpoint changes this number as well as
    // the settings count.
    uint16_t total_length;
    size_t settings;
    uint16_t bcd_usb;
};

class Descriptors : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(Descriptors, DescribeTheAlternateSettings)
{
    UsbDevice dev(GetParam().speed);
    // The descriptor type sits in the high byte of wValue and the descriptor index, here 0, in the
    // low byte. The request asks for 64 bytes, but a device descriptor has 18, so n must come back
    // smaller than wLength.
    USB_DEFAULT_PIPE_SETUP_PACKET get{BMREQUEST_DEVICE_TO_HOST, USB_REQUEST_GET_DESCRIPTOR,
                                      USB_DEVICE_DESCRIPTOR_TYPE << 8, 0, 64};
    uint8_t buf[512];
    ULONG n = sizeof buf;
    ASSERT_EQ(dev.control(get, buf, &n), STATUS_SUCCESS);
    ASSERT_EQ(n, 18u);
    auto *d = reinterpret_cast<USB_DEVICE_DESCRIPTOR *>(buf);
    EXPECT_EQ(d->idVendor, UsbDevice::kVendorId);
    EXPECT_EQ(d->idProduct, UsbDevice::kProductId);
    EXPECT_EQ(d->bcdUSB, GetParam().bcd_usb);

    get.wValue = USB_CONFIGURATION_DESCRIPTOR_TYPE << 8;
    // Nine bytes are just the configuration header. A host reads it first to learn wTotalLength,
    // then asks again for the whole set, and the test takes the same two steps.
    get.wLength = 9;
    n = sizeof buf;
    ASSERT_EQ(dev.control(get, buf, &n), STATUS_SUCCESS);
    ASSERT_EQ(n, 9u);  // only what was asked for
    EXPECT_EQ(reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR *>(buf)->wTotalLength, GetParam().total_length);
    get.wLength = sizeof buf;
    n = sizeof buf;
    ASSERT_EQ(dev.control(get, buf, &n), STATUS_SUCCESS);
    EXPECT_EQ(n, GetParam().total_length);
    EXPECT_EQ(dev.alt_settings().size(), GetParam().settings);
    // the video endpoint of the last setting
    auto *ep = reinterpret_cast<USB_ENDPOINT_DESCRIPTOR *>(buf + n - 7);
    // ep points at the last 7 bytes of the configuration, the size of one endpoint descriptor.
    // That works because the video endpoint is described last in the last setting; another
    // descriptor after it would make these checks read the wrong bytes.
    EXPECT_EQ(ep->bEndpointAddress, UsbDevice::kVideoEndpoint);
    EXPECT_EQ(ep->bmAttributes & USB_ENDPOINT_TYPE_MASK, USB_ENDPOINT_TYPE_ISOCHRONOUS);
}

INSTANTIATE_TEST_SUITE_P(Speeds, Descriptors,
                         ::testing::Values(SpeedCase{Speed::Full, 78, 3, 0x0110},
                                           SpeedCase{Speed::High, 147, 6, 0x0200}));

TEST(AlternateSettings, TheBusGivesOnlyWhatItsBudgetAllows)
{
    UsbDevice dev(Speed::High);
    EXPECT_EQ(dev.alt_settings()[5].bytes_per_interval(), 3072u);
    EXPECT_EQ(dev.alt_settings()[4].bytes_per_interval(), 2048u);
    // 2500 lies between the 2048 bytes of setting 4 and the 3072 of setting 5, so exactly one of
    // these two fits.
    dev.set_bandwidth_budget(2500);
    EXPECT_EQ(dev.select_interface(0, 5), STATUS_INSUFFICIENT_RESOURCES);
    // A refused selection must leave the earlier setting in force, here still 0.
    EXPECT_EQ(dev.alternate_setting(), 0);
    EXPECT_EQ(dev.select_interface(0, 4), STATUS_SUCCESS);
    EXPECT_EQ(dev.alternate_setting(), 4);
    // The two failures differ: setting 5 exists but costs too much, while setting 6 and interface
    // 1 do not exist, which is an invalid parameter whatever the budget.
    EXPECT_EQ(dev.select_interface(0, 6), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(dev.select_interface(1, 0), STATUS_INVALID_PARAMETER);
    // the same through SET_INTERFACE on the control pipe
    USB_DEFAULT_PIPE_SETUP_PACKET set{BMREQUEST_TO_INTERFACE, USB_REQUEST_SET_INTERFACE, 5, 0, 0};
    // SET_INTERFACE has no data stage, hence the null buffer and the zero length. The setting
    // travels in wValue and the interface number in wIndex.
    ULONG n = 0;
    EXPECT_EQ(dev.control(set, nullptr, &n), STATUS_INSUFFICIENT_RESOURCES);
    // Setting 0 is accepted under the same budget that has just refused 5, and it takes the device
    // back from setting 4.
    set.wValue = 0;
    EXPECT_EQ(dev.control(set, nullptr, &n), STATUS_SUCCESS);
    EXPECT_EQ(dev.alternate_setting(), 0);

    UsbDevice full(Speed::Full);
    // 600 bytes a frame are enough for setting 1 but not for setting 2 of the full-speed device.
    full.set_bandwidth_budget(600);
    EXPECT_EQ(full.select_interface(0, 2), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(full.select_interface(0, 1), STATUS_SUCCESS);
}

// ---- registers ----

class BridgeTest : public ::testing::Test {
protected:
    // dev must stay declared before drv: members are initialised in order of declaration, and drv
    // is built from *dev.
    std::unique_ptr<UsbDevice> dev = std::make_unique<UsbDevice>(Speed::High);
    BridgeDriver drv{*dev};
    // A look behind the USB side: register values read through here add nothing to the device's
    // request log, so tests can mix them with counted requests.
    Bridge &bridge() { return dev->bridge(); }
};

// A long run keeps bounded logs: with a limit every log of the device keeps
// its last entries (a chip attached later too), and they empty at once.
TEST_F(BridgeTest, LogsKeepTheirLastEntries)
{
    // The limit is set before the chip exists, so the comparison with the chip's own log further
    // down also shows that a chip attached later takes it over.
    dev->set_log_limit(3);
    auto chip = std::make_shared<I2cChip>(0x4A);
    bridge().attach(chip);
    for (uint8_t i = 0; i < 6; ++i) {
        // Each of the six rounds adds entries to every log checked below, so all of them would
        // outgrow the limit of 3 if nothing were dropped.
        drv.write_register(0x110, i);
        drv.i2c_write(0x4A, i, static_cast<uint8_t>(0x40 + i));
        drv.write_register(0x002, i & 1 ? 0x01 : 0x00);  // a GPIO pin turns output and back
        drv.write_register(0x100, i & 1 ? 0x80 : 0x00);  // capture on and off
        drv.write_register(0x504, 0x02);                 // an AC-link register read
        drv.write_register(0x500, 0x8B);
    }
    const auto requests = dev->requests();
    ASSERT_EQ(requests.size(), 3u);
    // Dropping old entries does not renumber the rest: the last record still carries the total
    // count of requests as its sequence.
    EXPECT_EQ(requests.back().sequence, dev->request_count());
    const auto bytes = bridge().i2c_log();
    ASSERT_EQ(bytes.size(), 3u);
    // The last round has i = 5, so the newest byte on the bus is 0x40 + 5 = 0x45 at sub-address 5.
    EXPECT_EQ(bytes.back(), (I2cRecord{0x4A, 5, 0x45, false, false}));
    EXPECT_EQ(chip->log(), bytes);
    EXPECT_LE(bridge().gpio_trace().size(), 3u);
    // The first write of 0x00 changes nothing, so the changes run on, off, on, off, on; the last
    // three are on, off, on.
    EXPECT_EQ(bridge().capture_enable_history(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(bridge().ac97_log().size(), 3u);
    dev->clear_logs();
    EXPECT_TRUE(dev->requests().empty());
    EXPECT_TRUE(bridge().i2c_log().empty());
    EXPECT_TRUE(chip->log().empty());
    EXPECT_TRUE(bridge().gpio_trace().empty());
    EXPECT_TRUE(bridge().capture_enable_history().empty());
    EXPECT_TRUE(bridge().ac97_log().empty());
    // without a limit nothing is dropped
    dev->set_log_limit(0);
    // Six writes, twice the former limit, must now all remain.
    for (uint8_t i = 0; i < 6; ++i)
        drv.write_register(0x110, i);
    EXPECT_EQ(dev->requests().size(), 6u);
}

TEST_F(BridgeTest, VendorRequestsReadAndWriteRegisters)
{
    // The wide value is written before 0x111 on purpose: reading back 0x34 shows that the high
    // byte 0x12 was cut off.
    EXPECT_EQ(drv.write_register(0x110, 0x1234), STATUS_SUCCESS);  // 8-bit register: the low byte
    EXPECT_EQ(drv.write_register(0x111, 0x12), STATUS_SUCCESS);
    EXPECT_EQ(drv.read_register(0x110), 0x34u);
    EXPECT_EQ(bridge().reg(0x111), 0x12);
    auto log = dev->requests();
    // Two writes and one read make three entries; the direct look at register 0x111 is not a
    // request.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].request, 1);
    EXPECT_EQ(log[0].index, 0x110);
    EXPECT_EQ(log[0].value, 0x1234);  // logged as sent
    // Request 0 is a read and 1 a write. A read's result is kept in data, a write's operand in
    // value.
    EXPECT_EQ(log[2].request, 0);
    EXPECT_EQ(log[2].data, 0x34);
    EXPECT_EQ(log[2].sequence, 3u);
}

TEST_F(BridgeTest, MalformedVendorRequestsStall)
{
    ULONG n = 1;
    uint8_t b;
    // The fields are request type, request, wValue, wIndex and wLength. Request 1 writes a
    // register, but the direction bit announces data towards the host; the contradiction has to
    // stall the pipe and leave register 0x100 as it was.
    USB_DEFAULT_PIPE_SETUP_PACKET write_in{BMREQUEST_VENDOR | BMREQUEST_DEVICE_TO_HOST, 1, 5, 0x100, 1};
    EXPECT_EQ(dev->control(write_in, &b, &n), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(bridge().reg(0x100), 0);
    // A register read with wLength 0 leaves no room for the byte it should return.
    USB_DEFAULT_PIPE_SETUP_PACKET read_no_data{BMREQUEST_VENDOR | BMREQUEST_DEVICE_TO_HOST, 0, 0, 0x100, 0};
    n = 0;
    EXPECT_EQ(dev->control(read_no_data, &b, &n), STATUS_UNSUCCESSFUL);
    // Only 0 and 1 are used as register requests in these tests; 7 stands for a request the bridge
    // does not know.
    USB_DEFAULT_PIPE_SETUP_PACKET unknown{BMREQUEST_VENDOR, 7, 0, 0, 0};
    EXPECT_EQ(dev->control(unknown, nullptr, &n), STATUS_UNSUCCESSFUL);
}

TEST_F(BridgeTest, CaptureEnableAndWindow)
{
    // Each edge takes two registers, low byte first, in the order x0, y0, x1, y1. So x1 is 0x05C8
    // = 1480 and y1 is 0x0120 = 288.
    const uint16_t rows[8][2] = {{0x110, 8}, {0x111, 0}, {0x112, 0}, {0x113, 0},
                                 {0x114, 0xC8}, {0x115, 0x05}, {0x116, 0x20}, {0x117, 0x01}};
    for (auto &r : rows)
        drv.write_register(r[0], r[1]);
    sim::CaptureWindow w = bridge().capture_window();
    EXPECT_EQ(w.x0, 8);
    EXPECT_EQ(w.x1, 1480);
    EXPECT_EQ(w.y1, 288);
    EXPECT_FALSE(bridge().capture_enabled());
    // Bit 7 is the enable: 0xB3 has it and 0x33 does not, though the other bits are equal. The
    // repeated 0xB3 changes nothing, so the history gets one entry for on and one for off.
    drv.write_register(0x100, 0xB3);
    drv.write_register(0x100, 0xB3);
    drv.write_register(0x100, 0x33);
    EXPECT_FALSE(bridge().capture_enabled());
    EXPECT_EQ(bridge().capture_enable_history(), (std::vector<bool>{true, false}));
}

// ---- I2C ----

std::vector<std::tuple<int, int, int>> requests_of(const UsbDevice &dev)
{
    // Each request becomes (request, register, byte), with the byte written for a write and the
    // byte returned for a read. Status and sequence are left out so that whole transfers can be
    // compared as plain lists.
    std::vector<std::tuple<int, int, int>> out;
    for (auto &r : dev.requests())
        out.emplace_back(r.request, r.index, r.request == 1 ? r.value : r.data);
    return out;
}

TEST_F(BridgeTest, SingleRegisterTransfersFollowTheCommandSequence)
{
    auto chip = std::make_shared<I2cChip>(0xB8);
    bridge().attach(chip);
    // With 2 polls before done, the first two reads of 0x201 return 0 and the third returns 0x05.
    // With no busy polls the driver goes straight on to the data, which makes the request list
    // below exact.
    bridge().set_i2c_polls_before_done(2);
    bridge().set_i2c_busy_polls(0);
    EXPECT_EQ(drv.i2c_write(0xB8, 0x12, 0x5A), STATUS_SUCCESS);
    EXPECT_EQ(chip->reg(0x12), 0x5A);
    // The write above made the driver set the chip address. Clearing the log here keeps that write
    // out of the list and leaves a read that can use the cached address.
    dev->clear_requests();
    EXPECT_EQ(drv.i2c_read(0xB8, 0x12), 0x5A);
    using T = std::tuple<int, int, int>;
    EXPECT_EQ(requests_of(*dev), (std::vector<T>{T{0, 0x2FF, 0}, T{1, 0x2FF, 0},  // save, single-byte mode
                                                 T{1, 0x208, 0x12}, T{1, 0x200, 0x20},  // cached address: no 0x203
                                                 T{0, 0x201, 0}, T{0, 0x201, 0},        // two polls show nothing
                                                 T{0, 0x201, 0x05},                     // done, data ready
                                                 T{0, 0x209, 0x5A}, T{1, 0x2FF, 0}}));
    // The fields are address, sub-address, data, read and nack: one record for the write, one for
    // the read, both acknowledged.
    EXPECT_EQ(chip->log(), (std::vector<I2cRecord>{{0xB8, 0x12, 0x5A, false, false}, {0xB8, 0x12, 0x5A, true, false}}));
    EXPECT_TRUE(bridge().protocol_errors().empty());
}

TEST_F(BridgeTest, ExtendedTransfersWithSixteenBitSubaddresses)
{
    // The second argument makes the chip expect sub-addresses of two bytes.
    auto chip = std::make_shared<I2cChip>(0x42, 2);
    chip->set_reg(0x0180, 0xAB);
    chip->set_reg(0x0181, 0xCD);
    bridge().attach(chip);
    // The last two arguments are the lengths of the sub-address and of the data. The chip moves on
    // by one register after the first byte: 0x0180 gives 0xAB and 0x0181 gives 0xCD, together
    // 0xABCD.
    EXPECT_EQ(drv.i2c_read_ex(0x42, 0x0180, 2, 2), 0xABCD);  // first byte received in bits 8-15
    EXPECT_EQ(drv.i2c_read_ex(0x42, 0x0181, 2, 1), 0xCD);
    // Writing keeps the same byte order: the high byte 0x12 goes out first and lands in 0x0200,
    // then 0x34 in 0x0201.
    EXPECT_EQ(drv.i2c_write_ex(0x42, 0x0200, 0x1234, 2, 2), STATUS_SUCCESS);
    EXPECT_EQ(chip->reg(0x0200), 0x12);
    EXPECT_EQ(chip->reg(0x0201), 0x34);
    EXPECT_EQ(bridge().reg(0x2FF), 0);  // restored
}

std::vector<int> commands_of(const UsbDevice &dev)
{
    std::vector<int> out;
    for (auto &r : dev.requests()) {
        // Register 0x200 starts a master command, so this keeps one value for each command, in
        // order, and drops the set-up writes and status polls around it.
        if (r.request == 1 && r.index == 0x200)
            out.push_back(r.value);
    }
    return out;
}

TEST_F(BridgeTest, MultiByteWriteSendsChunksOfFour)
{
    auto chip = std::make_shared<I2cChip>(0x80);
    bridge().attach(chip);
    std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(drv.i2c_write_multi(0x80, {0x10}, data), STATUS_SUCCESS);
    // The sub-address and eight data bytes make nine in all, more than two chunks of four can
    // hold, so there are three commands. Bit 0x40 is set while more is to follow and clear in the
    // last one.
    EXPECT_EQ(commands_of(*dev), (std::vector<int>{0x41, 0x41, 0x01}));
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_EQ(chip->reg(static_cast<uint16_t>(0x10 + i)), i + 1);
    // the wait for busy to clear came after the last chunk's done
    auto reqs = dev->requests();
    ASSERT_GE(reqs.size(), 2u);
    // Counts the status reads that still showed busy (bit 0x10). At least one proves that the
    // driver really polled through the busy phase and did not stop at done.
    auto status_reads = std::count_if(reqs.begin(), reqs.end(), [](const sim::RequestRecord &r) {
        return r.request == 0 && r.index == 0x201 && (r.data & 0x10);
    });
    EXPECT_GE(status_reads, 1);
    EXPECT_TRUE(bridge().protocol_errors().empty());
}

TEST_F(BridgeTest, MultiByteReadInGroups)
{
    auto chip = std::make_shared<I2cChip>(0x84);
    for (unsigned i = 0; i < 16; ++i)
        chip->set_reg(static_cast<uint16_t>(0x20 + i), static_cast<uint8_t>(0xA0 + i));
    bridge().attach(chip);
    std::vector<uint8_t> out;
    EXPECT_EQ(drv.i2c_read_multi(0x84, {0x20}, &out, 7, 3), STATUS_SUCCESS);
    // Seven bytes in groups of 3 are read as 3 + 3 + 1, one command a byte. Bit 0x40 is clear at
    // the end of each group, and bit 0x01 appears in the first command of the transfer alone.
    EXPECT_EQ(commands_of(*dev), (std::vector<int>{0x61, 0x60, 0x20, 0x60, 0x60, 0x20, 0x20}));
    EXPECT_EQ(out, (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}));
    dev->clear_requests();
    // A group size of 0 means no grouping: no command carries 0x40. The result replaces the seven
    // bytes that out held before.
    EXPECT_EQ(drv.i2c_read_multi(0x84, {0x22}, &out, 3, 0), STATUS_SUCCESS);
    EXPECT_EQ(commands_of(*dev), (std::vector<int>{0x21, 0x20, 0x20}));
    EXPECT_EQ(out, (std::vector<uint8_t>{0xA2, 0xA3, 0xA4}));
}

// A chip that does not answer leaves the transfer unfinished: the master
// shows no status bit (no done, no data, not busy), so every wait for the
// transfer runs out; the next transfer to a chip that answers goes through.
TEST_F(BridgeTest, AbsentAndRefusingChipsLeaveTheTransferUnfinished)
{
    auto chip = std::make_shared<I2cChip>(0x4A);
    chip->set_reg(0, 0x11);
    bridge().attach(chip);
    // nobody at 0x88
    drv.i2c_read(0x88, 0x00);
    // The sign of an unfinished transfer is the driver's gave_up flag. It stays set until it is
    // reset, which is why each step clears it before the next.
    EXPECT_TRUE(drv.gave_up());
    EXPECT_EQ(bridge().reg(0x201), 0);
    drv.reset_gave_up();
    // The extended read also reports the failure in its return value.
    EXPECT_EQ(drv.i2c_read_ex(0x88, 0x00, 1, 1), BridgeDriver::kFailed);
    EXPECT_TRUE(drv.gave_up());
    drv.reset_gave_up();
    // a present chip told to refuse its address
    bridge().nack_address(0x4A);
    drv.i2c_read(0x4A, 0x00);
    EXPECT_TRUE(drv.gave_up());
    drv.reset_gave_up();
    bridge().nack_address(0x4A, false);
    EXPECT_EQ(drv.i2c_read(0x4A, 0x00), 0x11);
    EXPECT_FALSE(drv.gave_up());
    EXPECT_EQ(drv.i2c_write_ex(0x4A, 0x05, 0x77, 1, 1), STATUS_SUCCESS);
    EXPECT_FALSE(drv.gave_up());
    EXPECT_TRUE(bridge().protocol_errors().empty());
    // each address phase that nobody acknowledged is on the record (a read
    // addresses the chip twice: for the sub-address and for the data)
    auto log = bridge().i2c_log();
    // Two reads from 0x88 leave 2 + 2 refused phases, and the refused read from 0x4A leaves 2
    // more. The read and the write that succeed add one record each: 4 + 2 + 1 + 1 = 8.
    ASSERT_EQ(log.size(), 8u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(log[i].nack);
        EXPECT_EQ(log[i].address, 0x88);
    }
    EXPECT_TRUE(log[4].nack);
    EXPECT_EQ(log[4].address, 0x4A);
    EXPECT_EQ(log[6], (I2cRecord{0x4A, 0x00, 0x11, true, false}));
    EXPECT_EQ(log[7], (I2cRecord{0x4A, 0x05, 0x77, false, false}));
}

TEST_F(BridgeTest, AWedgedMasterNeverFinishes)
{
    bridge().attach(std::make_shared<I2cChip>(0xB8));
    bridge().wedge_i2c(true);
    EXPECT_EQ(drv.i2c_read_ex(0xB8, 0x00, 1, 1), BridgeDriver::kFailed);
    EXPECT_TRUE(drv.gave_up());
    // This tells a wedged master from an absent chip: here the busy bit stays on, there the status
    // register reads 0.
    EXPECT_EQ(bridge().reg(0x201), sim::i2c_status::kBusy);
    drv.reset_gave_up();
    // Lifting the wedge is enough; the next transfer needs no reset in between.
    bridge().wedge_i2c(false);
    EXPECT_EQ(drv.i2c_write_ex(0xB8, 0x05, 0x77, 1, 1), STATUS_SUCCESS);
    EXPECT_FALSE(drv.gave_up());
}

TEST_F(BridgeTest, ChipModelIdentityStatusAndHooks)
{
    auto chip = std::make_shared<I2cChip>(0xEE);
    // Register 0x00 gets a fixed identity value and 0x08 becomes read-only. Writes to both are
    // sent below, and neither may change what is read back.
    chip->set_identity(0x00, 0x51);
    chip->set_reg(0x08, 0x40);
    chip->set_read_only(0x08);
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    chip->on_write([&](uint16_t sub, uint8_t v) { writes.emplace_back(sub, v); });
    int reads_of_status = 0;
    chip->on_read([&](uint16_t sub) -> std::optional<uint8_t> {
        // Returning nullopt hands the read back to the stored register value, so the hook takes
        // over register 0x09 and nothing else.
        if (sub != 0x09)
            return std::nullopt;
        ++reads_of_status;
        // The count in the low bits makes each read differ, 0x81 and then 0x82, so a read that ran
        // the hook twice would show.
        return static_cast<uint8_t>(0x80 | reads_of_status);
    });
    bridge().attach(chip);
    drv.i2c_write(0xEE, 0x00, 0xFF);
    drv.i2c_write(0xEE, 0x08, 0x00);
    drv.i2c_write(0xEE, 0x10, 0x33);
    EXPECT_EQ(drv.i2c_read(0xEE, 0x00), 0x51);
    EXPECT_EQ(drv.i2c_read(0xEE, 0x08), 0x40);
    EXPECT_EQ(drv.i2c_read(0xEE, 0x09), 0x81);
    EXPECT_EQ(drv.i2c_read(0xEE, 0x09), 0x82);
    // The write hook hears of accepted writes only: of the three sent, the one to 0x10.
    EXPECT_EQ(writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0x10, 0x33}}));
    // Three writes and four reads make seven records.
    EXPECT_EQ(chip->log().size(), 7u);  // refused writes are on the bus all the same
}

TEST_F(BridgeTest, QueueOverflowIsAProtocolError)
{
    drv.write_register(0x2FF, 1);
    // The master's queue takes four bytes, so the fifth write is the one that raises the single
    // error expected.
    for (int i = 0; i < 5; ++i)
        drv.write_register(0x205, static_cast<uint16_t>(i));
    ASSERT_EQ(bridge().protocol_errors().size(), 1u);
    // 0x77 is not a command the master accepts, which adds a second error to the first.
    drv.write_register(0x200, 0x77);
    EXPECT_EQ(bridge().protocol_errors().size(), 2u);
}

// ---- GPIO ----

TEST_F(BridgeTest, HardwareOwnedGpioBits)
{
    drv.write_register(0x0002, 0x00);
    drv.write_register(0x0003, 0x00);
    EXPECT_EQ(drv.read_register(0x0002), 0x40u);  // bit 6 stays the hardware's
    // Bit 0 of register 3 likewise reads as set after a write of zero.
    EXPECT_EQ(drv.read_register(0x0003), 0x01u);
    drv.write_register(0x0003, 0x80);
    // A zero written to register 1 does not pull bit 0 down; it follows the hardware's side, which
    // set_hardware_bit() lowers below.
    drv.write_register(0x0001, 0x00);
    EXPECT_EQ(drv.read_register(0x0001) & 0x01, 0x01u);
    bridge().set_hardware_bit(1, false);
    EXPECT_EQ(drv.read_register(0x0001) & 0x01, 0x00u);
}

TEST_F(BridgeTest, SnapshotButtonReadsLowWhilePressed)
{
    drv.write_register(0x0003, 0x80);  // bit 1 an input
    // The button is active low: bit 1 reads 1 at rest and 0 while pressed.
    EXPECT_EQ(drv.read_register(0x0001) & 0x02, 0x02u);
    bridge().press_button(true);
    EXPECT_EQ(drv.read_register(0x0001) & 0x02, 0x00u);
    bridge().press_button(false);
    EXPECT_EQ(drv.read_register(0x0001) & 0x02, 0x02u);
}

// The board latches a press until a read of register 1 has seen it, so
// that a press shorter than the time between two reads is not lost. Each
// script: 'P' press, 'R' let go, '0' or '1' a read of register 1 expecting
// the button bit low (pressed) or high.
TEST_F(BridgeTest, APressIsHeldUntilAReadHasSeenIt)
{
    // Take "PR011": the press is latched, letting go does not clear it, the first read sees 0 and
    // releases the latch, and the next reads see 1. Presses that no read separates merge into one,
    // as "PRPR011" shows.
    const struct {
        const char *what;
        const char *script;
    } cases[] = {
        {"held down across reads", "1P00R11"},
        {"let go before any read", "PR011"},
        {"two presses before a read", "PRPR011"},
        {"a second short press after the first was read", "PR01PR01"},
        {"let go after being read", "P0R1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each script gets its own device, so a press still latched at the end of one cannot leak
        // into the next.
        UsbDevice fresh(Speed::High);
        BridgeDriver board(fresh);
        board.write_register(0x0003, 0x80);  // bit 1 an input
        int step = 0;
        for (const char *a = c.script; *a != '\0'; ++a, ++step) {
            if (*a == 'P' || *a == 'R')
                fresh.bridge().press_button(*a == 'P');
            else
                EXPECT_EQ(board.read_register(0x0001) & 0x02, *a == '1' ? 0x02u : 0x00u) << "step " << step;
        }
    }
}

TEST_F(BridgeTest, GpioTraceShowsTheBitsClockedOut)
{
    bridge().clear_gpio_trace();
    drv.shift_out_9_bits(true, 0x78, 0x00);
    // Pins 0, 1 and 2 carry the transfer. Between the two calls just the flag changes, and with it
    // the fourth and fifth bits: 1, 1 here and 0, 0 below.
    EXPECT_EQ(sim::decode_clocked_bits(bridge().gpio_trace(), 0, 1, 2), (std::vector<int>{1, 0, 0, 1, 1, 0, 0, 0, 0}));
    bridge().clear_gpio_trace();
    drv.shift_out_9_bits(false, 0x78, 0x00);
    EXPECT_EQ(sim::decode_clocked_bits(bridge().gpio_trace(), 0, 1, 2), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0}));
    // enable dropped at the end
    auto trace = bridge().gpio_trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back().pin, 2u);
    EXPECT_FALSE(trace.back().level);
}

// ---- AC-link ----

TEST_F(BridgeTest, AcLinkReachesTheCodec)
{
    // read the master volume (reset value: muted)
    drv.write_register(0x504, 0x02);
    // The register index must be in 0x504 before 0x8B starts the read; the 16-bit result then
    // stands in 0x502 (low byte) and 0x503 (high byte).
    drv.write_register(0x500, 0x8B);
    EXPECT_EQ(drv.read_register(0x502) | (drv.read_register(0x503) << 8), 0x8000u);
    // write the record select
    drv.write_register(0x504, 0x1A);
    drv.write_register(0x502, 0x04);
    drv.write_register(0x503, 0x04);
    // 0x8C starts the write, so index and both data bytes have to be in place before it.
    drv.write_register(0x500, 0x8C);
    EXPECT_EQ(bridge().ac97_reg(0x1A), 0x0404);
    // the link reset puts the codec back to its reset values
    drv.write_register(0x500, 0x94);
    EXPECT_EQ(bridge().ac97_reg(0x1A), 0x0000);
    EXPECT_EQ(bridge().ac97_resets(), 1u);
    auto log = bridge().ac97_log();
    // The link reset is counted in ac97_resets() and adds no entry here: the log holds one read
    // and one write.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].read);
    EXPECT_EQ(log[1].index, 0x1A);
    EXPECT_EQ(log[1].value, 0x0404);
}

// ---- faults ----

TEST_F(BridgeTest, InjectedRequestFailuresLeaveTheRegisters)
{
    // The fault strikes once: the second request fails, and the third goes through without any
    // clearing.
    dev->fail_nth_request(2);
    EXPECT_EQ(drv.write_register(0x10, 1), STATUS_SUCCESS);
    EXPECT_EQ(drv.write_register(0x11, 2), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(drv.write_register(0x12, 3), STATUS_SUCCESS);
    EXPECT_EQ(bridge().reg(0x11), 0);
    // With a count of 2 the register fails twice and then recovers by itself.
    dev->fail_register(0x209, 2, STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(drv.read_register(0x209), BridgeDriver::kFailed);
    EXPECT_EQ(drv.read_register(0x209), BridgeDriver::kFailed);
    EXPECT_EQ(drv.read_register(0x209), 0u);
    // Without a count the fault stays until clear_faults().
    dev->fail_register(0x20);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(drv.write_register(0x20, 1), STATUS_UNSUCCESSFUL);
    dev->clear_faults();
    EXPECT_EQ(drv.write_register(0x20, 1), STATUS_SUCCESS);
}

TEST_F(BridgeTest, SurpriseRemovalAtTheNthRequest)
{
    int notices = 0;
    dev->on_removed([&] { ++notices; });
    bridge().attach(std::make_shared<I2cChip>(0xB8));
    // The fifth request falls inside the register sequence of the I2C read that follows.
    dev->remove_at_request(5);
    // an I2C read is cut short in the middle of its sequence
    drv.i2c_read(0xB8, 0x01);
    EXPECT_TRUE(drv.removed());
    EXPECT_TRUE(dev->removed());
    EXPECT_EQ(notices, 1);
    auto reqs = dev->requests();
    // The failing request is itself recorded, and the driver sends no more after it, so the log
    // ends at five.
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs[4].status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(reqs[3].status, STATUS_SUCCESS);
    // everything after fails too, and nothing reaches the bridge
    BridgeDriver fresh(*dev);
    // drv has already noted the removal. A driver with no such memory shows that the refusal comes
    // from the device.
    EXPECT_EQ(fresh.write_register(0x100, 0x80), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(bridge().capture_enabled());
    USB_DEFAULT_PIPE_SETUP_PACKET get{BMREQUEST_DEVICE_TO_HOST, USB_REQUEST_GET_DESCRIPTOR,
                                      USB_DEVICE_DESCRIPTOR_TYPE << 8, 0, 18};
    uint8_t buf[18];
    ULONG n = sizeof buf;
    EXPECT_EQ(dev->control(get, buf, &n), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(dev->select_interface(0, 1), STATUS_DEVICE_NOT_CONNECTED);
    // The later failed calls must not announce the removal again.
    EXPECT_EQ(notices, 1);
}

}  // namespace
