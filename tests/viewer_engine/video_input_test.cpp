// Input switching and the signal status end to end: NYGPIO on the capture
// driver loaded on the simulated device (decoder type 1, whose status
// register 0x1F follows the camera the board's GPIO selects).
#include <cstdlib>

#include <gtest/gtest.h>

#include "../OrvMini/core_fixture.h"
#include "engine/video_input.h"
#include "gpio/nygpio.h"
#include "gpio/test.h"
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
    core_test::Board board;
    board.decoder_type = 1;
    ASSERT_EQ(plug(board), STATUS_SUCCESS);
    auto *model = dynamic_cast<sim::DecoderChip *>(decoder.get());
    ASSERT_NE(model, nullptr);
    model->follow(sim::follow_cameras(dev->scenes()));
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
