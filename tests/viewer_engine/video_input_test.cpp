// Input switching and the signal status end to end: NYGPIO on the capture
// driver loaded on the simulated device, whose decoder's lock follows the
// camera the board's GPIO selects (the board as installed, and every other
// decoder type the driver binds).
#include <cstdlib>

#include <gtest/gtest.h>

#include "../OrvMini/core_fixture.h"
#include "engine/video_input.h"
#include "gpio/nygpio.h"
#include "gpio/test.h"
#include "orvmini/custom_control.h"
#include "sim/decoder_chip.h"

namespace {

constexpr LONG W = 320, H = 240;

class VideoInput : public core_test::Driver {
protected:
    void TearDown() override
    {
        NyTestClose();
        core_test::Driver::TearDown();
    }

    // The colour of a frame's left-hand middle (YUY2: Y, U, V).
    struct Yuv {
        int y, u, v;
    };
    static Yuv sample(const ks::Frame &f)
    {
        const UCHAR *p = f.data.data() + (static_cast<size_t>(H / 2) * W + 8) * 2;
        return {p[0], p[1], p[3]};
    }

    // Which camera the colour belongs to (the inputs' own pictures: colour
    // bars, a horizontal ramp, a checkerboard, a vertical ramp), -1 black.
    static int camera_of(const Yuv &c)
    {
        struct Known {
            int camera;
            Yuv colour;
        };
        const Known known[] = {{0, {180, 128, 128}}, {1, {20, 150, 120}}, {2, {60, 110, 160}},
                               {3, {126, 90, 90}},   {-1, {16, 128, 128}}};
        int best = -2, distance = 1 << 30;
        for (const Known &k : known) {
            const int d = std::abs(c.y - k.colour.y) + 2 * (std::abs(c.u - k.colour.u) + std::abs(c.v - k.colour.v));
            if (d < distance)
                best = k.camera, distance = d;
        }
        return best;
    }

    // The third frame read from now (the first two may still hold fields of
    // the camera before).
    int camera_seen(ks::Pin &pin)
    {
        ks::Frame frames[3] = {ks::Frame(W * H * 2), ks::Frame(W * H * 2), ks::Frame(W * H * 2)};
        for (ks::Frame &f : frames)
            EXPECT_EQ(pin.submit(&f), ERROR_SUCCESS);
        ks::Frame *done = nullptr;
        for (int i = 0; i < 3; ++i)
            done = pump_until_done(pin);
        if (done != &frames[2]) {
            ADD_FAILURE() << "no third frame";
            return -2;
        }
        return camera_of(sample(*done));
    }
};

TEST_F(VideoInput, SwitchingSelectsTheCameraAndItsSignal)
{
    ASSERT_EQ(plug(), STATUS_SUCCESS);  // the board as installed (its TI5150 follows the cameras)
    for (unsigned input = 0; input < 4; ++input) {
        sim::Scene s = dev->scenes().scene(input);
        s.moving_object = false;
        s.signal = input != 2;  // camera 3 (input 2) is unplugged
        dev->scenes().set_scene(input, s);
    }
    ASSERT_EQ(USBCAMD_TestSetPumpMode(ctx, USBCAMD_PUMP_DETERMINISTIC), STATUS_SUCCESS);
    open_filter();
    ks::Pin pin;
    run(pin, 0, video_format(0, MEDIASUBTYPE_YUY2, W, H));

    ASSERT_TRUE(NyDevice("CAM"));
    EXPECT_FALSE(NyDevice("TV"));
    for (int8_t channel : {0, 1, 2, 3, 1}) {
        SCOPED_TRACE(testing::Message() << "channel " << int(channel));
        engine::SetVideoInput(channel, true);
        EXPECT_EQ(dev->scenes().selected_input(), channel);
        EXPECT_EQ(engine::ReadVideoStatus(), channel != 2);
        EXPECT_EQ(camera_seen(pin), channel == 2 ? -1 : channel);
    }
    // A channel outside 0-3 changes nothing.
    engine::SetVideoInput(7, true);
    EXPECT_EQ(dev->scenes().selected_input(), 1);

    // Switched off: no camera powered, no signal, black frames; the other
    // GPIO pins keep what they drive.
    const uint8_t dir0 = dev->bridge().reg(2);
    engine::SetVideoInput(0, false);
    EXPECT_EQ(dev->scenes().selected_input(), -1);
    EXPECT_FALSE(engine::ReadVideoStatus());
    EXPECT_EQ(camera_seen(pin), -1);
    EXPECT_EQ(dev->bridge().reg(2), dir0);
    // Switching on again selects the camera.
    engine::SetVideoInput(3, true);
    EXPECT_EQ(dev->scenes().selected_input(), 3);
    EXPECT_EQ(camera_seen(pin), 3);
    pin.close_pin();
}

// The decoder's status as NYGPIO gives it (register 0x1F) on a board with
// each decoder type the driver binds, the selected camera plugged in and
// unplugged: bit 6 without a lock, bit 0 with one, whichever register that
// decoder keeps its lock in; and the signal the viewer reads from it. A raw
// read of the bound decoder's register 0x1F through the custom control (id
// 18, as the property page reads it) still gives what the chip holds there.
struct DecoderCase {
    ULONG type;
    bool status_at_1f;  // the chip's own register 0x1F is its sync status (types 1 to 3)
};
void PrintTo(const DecoderCase &c, std::ostream *out) { *out << "type " << c.type; }

class DecoderStatus : public VideoInput, public ::testing::WithParamInterface<DecoderCase> {
protected:
    // The bound decoder's register 0x1F through id 18; -1 when the read fails.
    int raw_status_register()
    {
        core_test::MappedBuffer data(2);  // the byte, and a zero byte behind it
        CustomControlBlock b = core_test::custom_block(KSPROPERTY_CUSTOMCONTROL_I2C);
        b.ulI2CDevice = CUSTOMCONTROL_I2C_BOUND_DECODER;
        b.ulI2CSubaddress = 0x1F;
        b.ulI2CSubaddressLength = 1;
        b.ulI2CData = data.handle;
        b.ulI2CDataLength = 1;
        return custom(KSPROPERTY_TYPE_GET, &b) == ERROR_SUCCESS ? data.bytes[0] : -1;
    }
};

TEST_P(DecoderStatus, NygpioGivesTheLockOfTheBoundDecoder)
{
    const DecoderCase &c = GetParam();
    core_test::Board board;
    board.decoder_type = c.type;
    ASSERT_EQ(plug(board), STATUS_SUCCESS);
    if (auto *model = dynamic_cast<sim::DecoderChip *>(decoder.get()))
        model->follow(sim::follow_cameras(dev->scenes()));
    /* The status is read while the viewer streams (the stream's start sets
     * the decoder up). */
    ASSERT_EQ(USBCAMD_TestSetPumpMode(ctx, USBCAMD_PUMP_DETERMINISTIC), STATUS_SUCCESS);
    open_filter();
    ks::Pin pin;
    const std::vector<std::vector<UCHAR>> offered = ranges(0);
    ASSERT_FALSE(offered.empty());
    run(pin, 0, core_test::format_from_range(offered[0]));  // sizes differ by decoder
    ASSERT_TRUE(NyDevice("CAM"));
    engine::SetVideoInput(1, true);
    ASSERT_EQ(dev->scenes().selected_input(), 1);
    if (decoder != nullptr && !c.status_at_1f)
        decoder->set_reg(0x1F, 0xA5);  // what that chip holds there, not a status

    for (const bool plugged : {true, false, true}) {
        SCOPED_TRACE(plugged ? "camera plugged in" : "camera unplugged");
        dev->scenes().set_signal(1, plugged);
        int status = -1;
        if (decoder == nullptr) {
            /* No decoder on the board (type 0): no status, and no loss told. */
            EXPECT_FALSE(NyReadI2cReg(0x1F, &status));
            EXPECT_TRUE(engine::ReadVideoStatus());
            continue;
        }
        ASSERT_TRUE(NyReadI2cReg(0x1F, &status));
        EXPECT_EQ(status & 0x41, plugged ? 0x01 : 0x40) << std::hex << status;
        EXPECT_EQ(status & ~0x61, 0) << std::hex << status;
        EXPECT_EQ(engine::ReadVideoStatus(), plugged);

        decoder->clear_log();
        const int raw = raw_status_register();
        const std::vector<sim::I2cRecord> bus = decoder->log();
        ASSERT_FALSE(bus.empty());
        EXPECT_TRUE(bus.back().read && (bus.back().subaddress & 0xFF) == 0x1F);
        EXPECT_EQ(raw, bus.back().data) << "the chip's own register";
        EXPECT_EQ(raw, c.status_at_1f ? status : 0xA5);
    }
    NyTestClose();
    pin.close_pin();
}

INSTANTIATE_TEST_SUITE_P(EachDecoderType, DecoderStatus,
                         ::testing::Values(DecoderCase{5, false}, DecoderCase{0, false}, DecoderCase{1, true},
                                           DecoderCase{2, true}, DecoderCase{3, true}, DecoderCase{4, false},
                                           DecoderCase{7, false}, DecoderCase{8, false}, DecoderCase{9, false},
                                           DecoderCase{10, false}, DecoderCase{11, false}, DecoderCase{13, false}),
                         [](const ::testing::TestParamInfo<DecoderCase> &each) {
                             return "Type" + std::to_string(each.param.type);
                         });

// Without the device: switching does nothing and the status reads as a
// signal (so a missing device is not reported as lost cameras).
TEST(VideoInputWithoutDevice, StatusReadsAsSignal)
{
    EXPECT_FALSE(NyDevice("CAM"));
    engine::SetVideoInput(0, true);
    EXPECT_TRUE(engine::ReadVideoStatus());
    int value = 5;
    EXPECT_FALSE(NyReadI2cReg(0x1F, &value));
    EXPECT_EQ(value, 5);
}

}  // namespace
