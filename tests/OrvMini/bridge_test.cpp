// Bridge register access, the I2C master and GPIO, against the simulated
// bridge: the exact request sequences, failures, time-outs and removal.
#include <atomic>
#include <functional>
#include <iterator>
#include <thread>

#include "frontend_fixture.h"
#include "sim/bridge.h"

namespace frontend_test {
namespace {

using Bridge = FrontEnd;
using I2c = FrontEnd;
using Gpio = FrontEnd;

std::vector<uint16_t> commands_of(const std::vector<sim::RequestRecord> &log)
{
    std::vector<uint16_t> out;
    for (const auto &r : log) {
        if (r.request == 1 && r.index == 0x200)
            out.push_back(r.value);
    }
    return out;
}

// ---- register access ----

TEST_F(Bridge, RegistersTravelInTheIndexFieldOneRequestEach)
{
    EXPECT_EQ(Bridge_WriteRegister(ctx, 0x0110, 0x1234), STATUS_SUCCESS);
    EXPECT_EQ(Bridge_ReadRegister(ctx, 0x0110), 0x34u);
    auto log = dev->requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].request, 1);
    EXPECT_EQ(log[0].value, 0x1234);  // the value field carries the caller's value whole
    EXPECT_EQ(log[0].index, 0x0110);
    EXPECT_EQ(log[1].request, 0);
    EXPECT_EQ(log[1].length, 1);
}

TEST_F(Bridge, AFailedReadGivesFF00InTheLowWord)
{
    dev->fail_register(0x0100, 1);
    EXPECT_EQ(Bridge_ReadRegister(ctx, 0x0100) & 0xFFFF, BRIDGE_READ_FAILED);
    EXPECT_EQ(Bridge_ReadRegister(ctx, 0x0100) & 0xFFFF, 0u);
}

TEST_F(Bridge, OnceTheDeviceIsGoneNothingIsSentAndNothingSucceeds)
{
    ctx->bIsDeviceSurpriseRemoval = 1;
    EXPECT_EQ(Bridge_WriteRegister(ctx, 0x0100, 0x80), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(Bridge_ReadRegister(ctx, 0x0100) & 0xFFFF, BRIDGE_READ_FAILED);
    EXPECT_EQ(I2C_ReadRegister(ctx, 0xB8, 0x80), BRIDGE_READ_FAILED);
    EXPECT_EQ(I2C_WriteRegister(ctx, 0xB8, 0x09, 1), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(I2C_ReadRegisterEx(ctx, 0xB8, 0x80, 1, 2), BRIDGE_READ_FAILED);
    EXPECT_EQ(I2C_WriteRegisterEx(ctx, 0xB8, 0x09, 1, 1, 1), STATUS_DEVICE_NOT_CONNECTED);
    UCHAR sub = 0x09, data[2] = {1, 2};
    EXPECT_EQ(I2C_WriteMultiByte(ctx, 0xB8, &sub, 1, data, 2), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(I2C_ReadMultiByte(ctx, 0xB8, &sub, 1, data, 2, 0), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(GPIO_Read(ctx, 0), BRIDGE_READ_FAILED);
    EXPECT_EQ(GPIO_SetRegister(ctx, 0, 0x08), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(Bridge_SetCaptureControl(ctx, 0x33), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(dev->requests().empty());
}

TEST_F(Bridge, CaptureControlKeepsBits6And7AndHonoursCaptureOn)
{
    dev->bridge().set_reg(0x0100, 0xC5);
    EXPECT_EQ(Bridge_SetCaptureControl(ctx, 0x33), STATUS_SUCCESS);
    EXPECT_EQ(dev->bridge().reg(0x0100), 0xF3);
    dev->bridge().set_reg(0x0100, 0x00);
    ctx->fCaptureOn = 1;
    EXPECT_EQ(Bridge_SetCaptureControl(ctx, 0x33), STATUS_SUCCESS);
    EXPECT_EQ(dev->bridge().reg(0x0100), 0xB3);
}

TEST(FrontEndContext, UsingTheLockBeforeTheContextIsReadyStopsTheSystem)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static DUROVUZO_DEVICE_CONTEXT zeroed{};
    EXPECT_DEATH(FrontEnd_Lock(&zeroed), "STOP");
}

// ---- single-register I2C ----

TEST_F(I2c, OneWriteIsThisExactSequence)
{
    EXPECT_EQ(I2C_WriteRegister(ctx, 0xB8, 0x09, 0x80), STATUS_SUCCESS);
    EXPECT_EQ(simple(dev->requests()),
              (std::vector<Req>{R(0x2FF), W(0x2FF, 0), W(0x203, 0xB8), W(0x204, 0x09), W(0x205, 0x80),
                                W(0x200, 0x01), R(0x201), R(0x201), W(0x2FF, 0)}));
    EXPECT_EQ(chip->reg(0x09), 0x80);
    // the address is cached: the next transfer to the chip leaves 0x203 alone
    mark();
    EXPECT_EQ(I2C_WriteRegister(ctx, 0xB8, 0x0A, 0x10), STATUS_SUCCESS);
    EXPECT_EQ(count_of(dev->requests(), 1, 0x203), 0u);
    mark();
    EXPECT_EQ(I2C_WriteRegisterUncached(ctx, 0xB8, 0x0A, 0x11), STATUS_SUCCESS);
    EXPECT_EQ(count_of(dev->requests(), 1, 0x203), 1u);
    EXPECT_EQ(chip->reg(0x0A), 0x11);
}

TEST_F(I2c, OneReadIsThisExactSequence)
{
    dev->bridge().set_reg(0x2FF, 0x01);  // whatever the control held comes back
    EXPECT_EQ(I2C_ReadRegister(ctx, 0xB8, 0x80), 0x51);
    EXPECT_EQ(simple(dev->requests()),
              (std::vector<Req>{R(0x2FF), W(0x2FF, 0), W(0x203, 0xB8), W(0x208, 0x80), W(0x200, 0x20), R(0x201),
                                R(0x201), R(0x209), W(0x2FF, 1)}));
    EXPECT_EQ(ctx->ulI2CMultiByteControlBackup, 1u);
}

TEST_F(I2c, TheSavedControlIsReadAgainWhileItFails)
{
    dev->fail_register(0x2FF, 2);
    EXPECT_EQ(I2C_ReadRegister(ctx, 0xB8, 0x81), 0x50);
    EXPECT_EQ(count_of(dev->requests(), 0, 0x2FF), 3u);
}

// A chip that does not answer leaves its transfer unfinished: the master
// shows no status bit for it, and each transfer's wait runs out on the clock
// (a read gives 0xFF00, the others STATUS_DEVICE_NOT_CONNECTED); nothing
// reaches the chip, and the multi-byte control is put back.
TEST_F(I2c, TransfersToAChipThatDoesNotAnswerTimeOut)
{
    dev->bridge().nack_address(0xB8);
    UCHAR sub = 0x09, data[3] = {};
    const std::function<bool()> transfers[] = {
        [&] { return I2C_ReadRegister(ctx, 0xB8, 0x80) == BRIDGE_READ_FAILED; },
        [&] { return I2C_WriteRegister(ctx, 0xB8, 0x09, 0x80) == STATUS_DEVICE_NOT_CONNECTED; },
        [&] { return I2C_ReadRegisterEx(ctx, 0xB8, 0x80, 1, 1) == BRIDGE_READ_FAILED; },
        [&] { return I2C_WriteRegisterEx(ctx, 0xB8, 0x09, 0x80, 1, 1) == STATUS_DEVICE_NOT_CONNECTED; },
        [&] { return I2C_WriteMultiByte(ctx, 0xB8, &sub, 1, data, 3) == STATUS_DEVICE_NOT_CONNECTED; },
        [&] { return I2C_ReadMultiByte(ctx, 0xB8, &sub, 1, data, 3, 0) == STATUS_DEVICE_NOT_CONNECTED; },
    };
    for (size_t i = 0; i < std::size(transfers); ++i) {
        SCOPED_TRACE(i);
        dev->clear_requests();
        const LONGLONG start = now_ms();
        EXPECT_TRUE(transfers[i]());
        EXPECT_EQ(now_ms() - start, 492);
        EXPECT_EQ(count_of(dev->requests(), 0, 0x201), BRIDGE_POLL_LIMIT);
        EXPECT_EQ(dev->bridge().reg(0x2FF), 0);
    }
    EXPECT_EQ(chip->reg(0x09), 0x80);  // the reset value, untouched
    EXPECT_EQ(ctx->bIsDeviceSurpriseRemoval, 0);
    EXPECT_TRUE(dev->bridge().protocol_errors().empty());
}

// Register 0x201 speaks through bit 0 (read data ready), bit 2 (done) and
// bit 4 (busy) alone. A single-register transfer waits for a status that is
// not 0 and not busy alone (a transfer under way); the other transfers wait
// for their own bits. Any other bit (bit 3 among them) means nothing: it
// neither ends a wait nor fails a transfer. The master here takes no command
// and shows the status of the row forever.
TEST_F(I2c, OnlyTheDataReadyDoneAndBusyBitsOfTheStatusCount)
{
    struct Row {
        uint8_t status;
        bool single_ends;     // the single-register read and write end at the first poll
        bool done_ends;       // the extended write and the multi-byte write end
    } const rows[] = {
        {0x08, true, false},  // bit 3 alone: a non-zero status, no done
        {0x0C, true, true},   // done with bit 3: done, no failure
        {0x10, false, false}, // busy alone: under way
        {0x14, true, true},   // done while still busy: done (the multi-byte write waits out the busy bit)
        {0x00, false, false},
    };
    UCHAR sub = 0x09, data[6] = {};
    for (const Row &r : rows) {
        SCOPED_TRACE(static_cast<int>(r.status));
        dev->bridge().set_reg(0x209, 0x5A);  // what the data register holds
        dev->bridge().wedge_i2c(true, r.status);
        dev->clear_requests();
        EXPECT_EQ(I2C_ReadRegister(ctx, 0xB8, 0x80), r.single_ends ? 0x5A : BRIDGE_READ_FAILED);
        EXPECT_EQ(count_of(dev->requests(), 0, 0x201), r.single_ends ? 1u : BRIDGE_POLL_LIMIT);
        EXPECT_EQ(I2C_WriteRegister(ctx, 0xB8, 0x09, 1), r.single_ends ? STATUS_SUCCESS : STATUS_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(I2C_WriteRegisterEx(ctx, 0xB8, 0x09, 1, 1, 1),
                  r.done_ends ? STATUS_SUCCESS : STATUS_DEVICE_NOT_CONNECTED);
        const bool multi_ends = r.done_ends && !(r.status & 0x10);
        EXPECT_EQ(I2C_WriteMultiByte(ctx, 0xB8, &sub, 1, data, 6),
                  multi_ends ? STATUS_SUCCESS : STATUS_DEVICE_NOT_CONNECTED);
        // no data-ready bit in any row: the extended read never gets its byte
        EXPECT_EQ(I2C_ReadRegisterEx(ctx, 0xB8, 0x80, 1, 1), BRIDGE_READ_FAILED);
    }
    dev->bridge().wedge_i2c(false);
    EXPECT_EQ(I2C_ReadRegister(ctx, 0xB8, 0x80), 0x51);
}

TEST_F(I2c, AFailedAddressWriteFailsTheTransferAndForgetsTheCache)
{
    dev->fail_register(0x203, 1);
    EXPECT_EQ(I2C_WriteRegister(ctx, 0xB8, 0x09, 0x42), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ctx->usCurrentI2CBaseAddr, 0xFFFF);
    EXPECT_EQ(dev->bridge().reg(0x2FF), 0);
    mark();
    EXPECT_EQ(I2C_WriteRegister(ctx, 0xB8, 0x09, 0x42), STATUS_SUCCESS);
    EXPECT_EQ(count_of(dev->requests(), 1, 0x203), 1u);
    EXPECT_EQ(chip->reg(0x09), 0x42);
    // the same for the address written on its own
    dev->fail_register(0x203, 1);
    EXPECT_EQ(I2C_SetBaseAddress(ctx, 0xB8), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ctx->usCurrentI2CBaseAddr, 0xFFFF);
    EXPECT_EQ(I2C_SetBaseAddress(ctx, 0xB8), STATUS_SUCCESS);
    EXPECT_EQ(ctx->usCurrentI2CBaseAddr, 0xB8);
}

// A wedged master never reports done: each wait gives up after its 500 polls,
// the last 492 of them 1 ms apart on the clock.
struct WedgeCase {
    const char *name;
    std::function<bool(PDUROVUZO_DEVICE_CONTEXT)> transfer;  // true: the failure came back
};

class Wedged : public FrontEnd, public ::testing::WithParamInterface<WedgeCase> {};

TEST_P(Wedged, TimesOutOnTheClock)
{
    dev->bridge().wedge_i2c(true);
    LONGLONG start = now_ms();
    EXPECT_TRUE(GetParam().transfer(ctx));
    EXPECT_EQ(now_ms() - start, 492);
    EXPECT_EQ(count_of(dev->requests(), 0, 0x201), BRIDGE_POLL_LIMIT);
    EXPECT_EQ(dev->bridge().reg(0x2FF), 0);  // restored
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, Wedged,
    ::testing::Values(
        WedgeCase{"Read", [](PDUROVUZO_DEVICE_CONTEXT c) { return I2C_ReadRegister(c, 0xB8, 0x80) == 0xFF00; }},
        WedgeCase{"Write",
                  [](PDUROVUZO_DEVICE_CONTEXT c) {
                      return I2C_WriteRegister(c, 0xB8, 0x09, 1) == STATUS_DEVICE_NOT_CONNECTED;
                  }},
        WedgeCase{"ReadEx",
                  [](PDUROVUZO_DEVICE_CONTEXT c) { return I2C_ReadRegisterEx(c, 0xB8, 0x80, 1, 2) == 0xFF00; }},
        WedgeCase{"WriteEx",
                  [](PDUROVUZO_DEVICE_CONTEXT c) {
                      return I2C_WriteRegisterEx(c, 0xB8, 0x09, 1, 1, 1) == STATUS_DEVICE_NOT_CONNECTED;
                  }},
        WedgeCase{"WriteMultiByte",
                  [](PDUROVUZO_DEVICE_CONTEXT c) {
                      UCHAR sub = 0x09, data[6] = {};
                      return I2C_WriteMultiByte(c, 0xB8, &sub, 1, data, 6) == STATUS_DEVICE_NOT_CONNECTED;
                  }},
        WedgeCase{"ReadMultiByte",
                  [](PDUROVUZO_DEVICE_CONTEXT c) {
                      UCHAR sub = 0x09, data[6] = {};
                      return I2C_ReadMultiByte(c, 0xB8, &sub, 1, data, 6, 3) == STATUS_DEVICE_NOT_CONNECTED;
                  }}),
    [](const ::testing::TestParamInfo<WedgeCase> &i) { return std::string(i.param.name); });

// The device leaves the bus at the n-th request of a transfer: the transfer
// ends there with STATUS_DEVICE_NOT_CONNECTED and sends nothing more.
TEST_F(I2c, RemovalMidSequenceEndsTheTransferAtOnce)
{
    for (unsigned at = 1; at <= 9; ++at) {
        SCOPED_TRACE(at);
        TearDown();
        SetUp();
        dev->bridge().wedge_i2c(at >= 7);  // from the status polls on: a master that would never finish
        dev->remove_at_request(at);
        EXPECT_EQ(I2C_WriteRegister(ctx, 0xB8, 0x09, 0x33), STATUS_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(dev->requests().size(), at);
        EXPECT_EQ(ctx->bIsDeviceSurpriseRemoval, 1);
        EXPECT_EQ(I2C_ReadRegister(ctx, 0xB8, 0x80), BRIDGE_READ_FAILED);
        EXPECT_EQ(dev->requests().size(), at);
    }
}

// ---- extended and multi-byte I2C ----

TEST_F(I2c, ExtendedReadOfTwoBytesPutsTheFirstInTheHighByte)
{
    chip->set_reg(0x10, 0xAB);
    chip->set_reg(0x11, 0xCD);
    EXPECT_EQ(I2C_ReadRegisterEx(ctx, 0xB8, 0x10, 1, 2), 0xABCD);
    EXPECT_EQ(I2C_ReadRegisterEx(ctx, 0xB8, 0x10, 1, 5), 0xABCD);  // lengths above 2 count as 2
    EXPECT_EQ(I2C_ReadRegisterEx(ctx, 0xB8, 0x11, 1, 1), 0xCD);
    EXPECT_EQ(commands_of(dev->requests()), (std::vector<uint16_t>{0x21, 0x20, 0x21, 0x20, 0x21}));

    // a chip with 16-bit sub-addresses, high byte first
    auto wide = std::make_shared<sim::I2cChip>(0x42, 2);
    dev->bridge().attach(wide);
    wide->set_reg(0x0123, 0x5A);
    EXPECT_EQ(I2C_WriteRegisterEx(ctx, 0x42, 0x0456, 0x77, 2, 1), STATUS_SUCCESS);
    EXPECT_EQ(wide->reg(0x0456), 0x77);
    EXPECT_EQ(I2C_ReadRegisterEx(ctx, 0x42, 0x0123, 2, 1), 0x5A);
    EXPECT_EQ(I2C_WriteRegisterEx(ctx, 0x42, 0x0200, 0xBEEF, 2, 2), STATUS_SUCCESS);
    EXPECT_EQ(wide->reg(0x0200), 0xBE);
    EXPECT_EQ(wide->reg(0x0201), 0xEF);
    EXPECT_TRUE(dev->bridge().protocol_errors().empty());
}

TEST_F(I2c, MultiByteWriteOfNineBytesGoesInChunksOf441)
{
    auto other = std::make_shared<sim::I2cChip>(0x88);
    dev->bridge().attach(other);
    const UCHAR sub = 0x10;
    const UCHAR data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    dev->bridge().set_i2c_busy_polls(3);
    EXPECT_EQ(I2C_WriteMultiByte(ctx, 0x88, &sub, 1, data, 8), STATUS_SUCCESS);
    auto log = dev->requests();
    EXPECT_EQ(commands_of(log), (std::vector<uint16_t>{0x41, 0x41, 0x01}));
    // queue writes between the commands: 4, 4, 1
    std::vector<int> chunks;
    int queued = 0;
    for (const auto &r : log) {
        if (r.request == 1 && r.index == 0x205)
            ++queued;
        if (r.request == 1 && r.index == 0x200) {
            chunks.push_back(queued);
            queued = 0;
        }
    }
    EXPECT_EQ(chunks, (std::vector<int>{4, 4, 1}));
    // after the last chunk the status is read until busy clears
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].index, 0x201);
    EXPECT_EQ(log[log.size() - 2].data & 0x10, 0);
    for (UCHAR i = 0; i < 8; ++i)
        EXPECT_EQ(other->reg(0x10 + i), data[i]);
    EXPECT_TRUE(dev->bridge().protocol_errors().empty());
}

TEST_F(I2c, MultiByteReadOfSevenBytesInGroupsOfThree)
{
    auto other = std::make_shared<sim::I2cChip>(0x88);
    dev->bridge().attach(other);
    for (UCHAR i = 0; i < 7; ++i)
        other->set_reg(0x20 + i, static_cast<uint8_t>(0xA0 + i));
    const UCHAR sub = 0x20;
    UCHAR out[7] = {};
    EXPECT_EQ(I2C_ReadMultiByte(ctx, 0x88, &sub, 1, out, 7, 3), STATUS_SUCCESS);
    EXPECT_EQ(commands_of(dev->requests()), (std::vector<uint16_t>{0x61, 0x60, 0x20, 0x60, 0x60, 0x20, 0x20}));
    for (UCHAR i = 0; i < 7; ++i)
        EXPECT_EQ(out[i], 0xA0 + i);

    // without a sub-address the first byte is asked for at once
    mark();
    EXPECT_EQ(I2C_ReadMultiByte(ctx, 0x88, nullptr, 0, out, 2, 0), STATUS_SUCCESS);
    EXPECT_EQ(commands_of(dev->requests()), (std::vector<uint16_t>{0x20, 0x20}));
    // a byte count of 0 ends after the sub-address
    mark();
    EXPECT_EQ(I2C_ReadMultiByte(ctx, 0x88, &sub, 1, out, 0, 3), STATUS_SUCCESS);
    EXPECT_EQ(commands_of(dev->requests()), (std::vector<uint16_t>{0x21}));
    EXPECT_TRUE(dev->bridge().protocol_errors().empty());
}

TEST_F(I2c, BadArgumentsAreRefusedBeforeAnyRequest)
{
    UCHAR data[2] = {};
    EXPECT_EQ(I2C_WriteMultiByte(ctx, 0x88, nullptr, 1, data, 2), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(I2C_ReadMultiByte(ctx, 0x88, data, 1, nullptr, 2, 0), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(dev->requests().empty());
}

// Transfers of two threads never interleave on the bridge's shared registers.
TEST_F(I2c, TransfersOfTwoThreadsDoNotInterleave)
{
    KeTestSetClockMode(KeClockReal);
    auto other = std::make_shared<sim::I2cChip>(0x88);
    dev->bridge().attach(other);
    for (int i = 0; i < 64; ++i)
        other->set_reg(static_cast<uint16_t>(i), static_cast<uint8_t>(i ^ 0x5A));
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        for (int round = 0; round < 4; ++round) {
            for (int i = 0; i < 64; ++i) {
                if (I2C_ReadRegister(ctx, 0x88, static_cast<UCHAR>(i)) != (i ^ 0x5A))
                    ++wrong;
            }
        }
    });
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 64; ++i) {
            if (I2C_WriteRegister(ctx, 0xB8, static_cast<UCHAR>(0x40 + (i & 0x1F)), static_cast<UCHAR>(i)) !=
                STATUS_SUCCESS)
                ++wrong;
        }
    }
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(chip->reg(0x40 + i), 32 + i);
    EXPECT_TRUE(dev->bridge().protocol_errors().empty());
}

// ---- GPIO ----

TEST_F(Gpio, TheHardwareBitIsMergedIntoWhatIsWritten)
{
    // register 1 bit 0 belongs to the hardware, which reports it set
    EXPECT_EQ(GPIO_SetRegister(ctx, 1, 0x02), STATUS_SUCCESS);
    auto log = simple(dev->requests());
    EXPECT_EQ(log, (std::vector<Req>{R(0x003), R(0x001), W(0x003, ctx->usGPIO_DIR[1]), W(0x001, 0x03)}));
    EXPECT_EQ(ctx->usGPIO_VAL[1], 0x03);
    EXPECT_EQ(ctx->usGPIO_VALBackup[1], dev->bridge().reg(0x0001));
}

TEST_F(Gpio, ReadRefreshesFlushesTheDirectionThenReads)
{
    ctx->usGPIO_DIR[0] = 0x78;
    USHORT value = GPIO_Read(ctx, 0);
    EXPECT_EQ(value, dev->bridge().reg(0x0000));
    EXPECT_EQ(ctx->usGPIO_VAL[0], value);
    EXPECT_EQ(simple(dev->requests()), (std::vector<Req>{R(0x002), R(0x000), W(0x002, 0x78 | 0x40), R(0x000)}));
    mark();
    EXPECT_EQ(GPIO_Read(ctx, 2), 0x78 | 0x40);  // the shadow, after the refresh
    EXPECT_EQ(simple(dev->requests()), (std::vector<Req>{R(0x002)}));
}

TEST_F(Gpio, SyncAllRefreshesAllFourThenFlushesThem)
{
    ctx->usGPIO_VAL[0] = 0x08;
    ctx->usGPIO_DIR[0] = 0x78;
    ctx->usGPIO_VAL[1] = 0x02;
    ctx->usGPIO_DIR[1] = 0x80;
    EXPECT_EQ(GPIO_SyncAll(ctx), STATUS_SUCCESS);
    EXPECT_EQ(simple(dev->requests()),
              (std::vector<Req>{R(0x002), R(0x000), R(0x003), R(0x001), W(0x002, 0x78), W(0x000, 0x48),
                                W(0x003, 0x81), W(0x001, 0x03)}));
}

TEST_F(Gpio, ShiftOutClocksNineBitsLeastSignificantFirst)
{
    for (ULONG select : {0u, 1u}) {
        dev->bridge().clear_gpio_trace();
        EXPECT_EQ(GPIO_ShiftOut9Bits(ctx, select), STATUS_SUCCESS);
        auto bits = sim::decode_clocked_bits(dev->bridge().gpio_trace(), 0, 1, 2);
        EXPECT_EQ(bits, select ? (std::vector<int>{1, 0, 0, 1, 1, 0, 0, 0, 0})
                               : (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
}

TEST_F(Gpio, InitialiseClearsTheLowBitsOnAFamilyDevice)
{
    configure();
    ctx->usGPIO_VAL[0] = 0xFF;
    ctx->usGPIO_DIR[0] = 0xFF;
    EXPECT_TRUE(GPIO_Initialize(ctx));
    EXPECT_EQ(ctx->usGPIO_VAL[0] & 0x07, 0);
    EXPECT_EQ(ctx->usGPIO_DIR[0] & 0x07, 0);
    EXPECT_EQ(ctx->EepromVidPid.dwAddressBit, 1u);
    EXPECT_EQ(ctx->EepromVidPid.dwCommand, 1u);
    EXPECT_EQ(ctx->EepromVidPid.fBatchRead, 0u);
    auto bits = sim::decode_clocked_bits(dev->bridge().gpio_trace(), 0, 1, 2);
    EXPECT_EQ(bits, (std::vector<int>{1, 0, 0, 1, 1, 0, 0, 0, 0}));
}

TEST_F(Gpio, PowerDownAndBits45TouchOnlyFamilyDevices)
{
    ctx->VDC.Setting.ulProductID = 0x1234;
    EXPECT_EQ(GPIO_PowerDown(ctx), STATUS_SUCCESS);
    EXPECT_EQ(GPIO_SetBits45(ctx), STATUS_SUCCESS);
    EXPECT_TRUE(dev->requests().empty());
    configure();
    ctx->usGPIO_DIR[0] = 0xCF;  // bits 4 and 5 inputs
    dev->bridge().set_reg(0x0002, 0xCF);
    dev->bridge().set_reg(0x0000, 0xFF);
    EXPECT_EQ(GPIO_PowerDown(ctx), STATUS_SUCCESS);
    EXPECT_EQ(dev->bridge().reg(0x0000) & 0xCF, (0x87 | 0x40) & 0xCF);
    EXPECT_EQ(ctx->usGPIO_VAL[0], 0x87);
    EXPECT_EQ(GPIO_SetBits45(ctx), STATUS_SUCCESS);
    EXPECT_EQ(dev->bridge().reg(0x0002), 0xFF);
    EXPECT_EQ(dev->bridge().reg(0x0000), 0x87 | 0x40 | 0x30);
}

TEST_F(Gpio, AWriteThatKeepsFailingGivesUpOnTheClock)
{
    dev->fail_register(0x0000);  // every time
    LONGLONG start = now_ms();
    EXPECT_EQ(GPIO_SetRegister(ctx, 0, 0x08), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(now_ms() - start, 492);  // the refresh read gives up; nothing is written
    EXPECT_EQ(count_of(dev->requests(), 1, 0x0000), 0u);
    EXPECT_EQ(GPIO_Write(ctx, 0, 0x08), FALSE);
}

}  // namespace
}  // namespace frontend_test
