// The watchdog thread on the virtual clock: capture restarts after six bad
// frames in a pass, and with automatic standard detection the driver follows
// a camera whose signal changes its line standard.
//
// The default decoder has no watchdog; the board here has the QX4410 (type
// 11), whose status register 8 tells a 525-line signal (bit 6) and follows
// the cameras.
#include "core_fixture.h"
#include "orvmini_core.h"
#include "sim/decoder_scene.h"
#include "sim/qx4410.h"

namespace core_test {
namespace {

constexpr LONGLONG kMs = 10000;

class Watchdog : public Driver {
protected:
    void TearDown() override
    {
        pin.close_pin();
        Driver::TearDown();
    }
    // Starts capture on the capture pin (pumped by hand) on a board with a
    // decoder the watchdog serves.
    void start_capture(Board board)
    {
        board.decoder_type = 11;
        ASSERT_EQ(plug(board), STATUS_SUCCESS);
        ASSERT_EQ(ctx->VDC.Decoder.usDeviceID, 11);
        ASSERT_EQ(USBCAMD_TestSetPumpMode(ctx, USBCAMD_PUMP_DETERMINISTIC), STATUS_SUCCESS);
        open_filter();
        run(pin, 0, video_format(0, MEDIASUBTYPE_UYVY, 640, 480));
        ASSERT_EQ(ctx->ulSoftwareResetThreadStatus, ULONG(SOFTWARE_RESET_RUNNING));
    }
    // Every camera (and the decoder that sees them) changes to the line count.
    void set_all_lines(unsigned lines)
    {
        dev->scenes().set_all_lines(lines);
        qx4410()->set_scene(sim::follow_cameras(dev->scenes())());
    }
    sim::Qx4410 *qx4410() { return static_cast<sim::Qx4410 *>(decoder.get()); }
    // Moves the clock on by a whole pass and the restart it may make.
    void one_pass() { ASSERT_EQ(KeTestAdvanceClock(1000 * kMs), STATUS_SUCCESS); }

    ks::Pin pin;
};

TEST_F(Watchdog, SixBadFramesInAPassRestartCapture)
{
    start_capture(Board());
    ASSERT_EQ(pump_frames(3), 3u);
    EXPECT_EQ(ctx->ulResetCount, 0u);  // the frames have the size the stream expects
    one_pass();
    struct Case {
        ULONG bad;
        size_t restarts;
    } const cases[] = {{5, 0}, {6, 1}, {9, 1}, {0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bad << " bad frames");
        const size_t changes = dev->bridge().capture_enable_history().size();
        dev->generator().short_frame(64, c.bad);
        ASSERT_EQ(pump_frames(c.bad + 2), c.bad + 2);
        EXPECT_EQ(ctx->ulResetCount, c.bad);
        one_pass();
        EXPECT_EQ(ctx->ulResetCount, 0u);
        std::vector<bool> history = dev->bridge().capture_enable_history();
        ASSERT_EQ(history.size(), changes + 2 * c.restarts);
        if (c.restarts == 1) {
            EXPECT_FALSE(history[changes]);
            EXPECT_TRUE(history[changes + 1]);
        }
        EXPECT_TRUE(dev->bridge().capture_enabled());
    }
}

TEST_F(Watchdog, AutomaticDetectionFollowsTheSignalsStandard)
{
    for (ULONG automatic : {1u, 0u}) {
        SCOPED_TRACE(automatic ? "automatic detection" : "no detection");
        Board board;
        board.standard = VIDEO_STANDARD_PAL_B;
        board.auto_standard = automatic;
        start_capture(board);
        set_all_lines(625);
        one_pass();
        EXPECT_EQ(ctx->VDC.Setting.ulVideoStandard, ULONG(VIDEO_STANDARD_PAL_B));
        set_all_lines(525);
        one_pass();
        const ULONG expected = automatic ? VIDEO_STANDARD_NTSC_M : VIDEO_STANDARD_PAL_B;
        EXPECT_EQ(ctx->VDC.Setting.ulVideoStandard, expected);
        EXPECT_EQ(ctx->VDC.CrossBarInfo.m_ulVideoStandard, expected);
        // and the camera going back to 625 lines takes the driver back
        set_all_lines(625);
        one_pass();
        EXPECT_EQ(ctx->VDC.Setting.ulVideoStandard, ULONG(VIDEO_STANDARD_PAL_B));
        // stopping capture saves the standard in use
        set_all_lines(525);
        one_pass();
        ASSERT_EQ(pin.set_state(KSSTATE_STOP), ERROR_SUCCESS);
        EXPECT_EQ(driver_key_dword("Settings", "Video Standard"), LONGLONG(expected));
        pin.close_pin();
        TearDown();
        SetUp();
    }
}

TEST_F(Watchdog, StoppingCaptureEndsTheThread)
{
    start_capture(Board());
    const ULONG running = PsTestRunningSystemThreads();
    ASSERT_NE(ctx->SoftwareResetThreadObject, nullptr);
    ASSERT_EQ(pin.set_state(KSSTATE_STOP), ERROR_SUCCESS);
    EXPECT_EQ(ctx->ulSoftwareResetThreadStatus, ULONG(SOFTWARE_RESET_STOPPED));
    EXPECT_EQ(ctx->SoftwareResetThreadObject, nullptr);
    EXPECT_EQ(PsTestRunningSystemThreads(), running - 1);
    // and a new start starts a new one
    ASSERT_EQ(pin.set_state(KSSTATE_RUN), ERROR_SUCCESS);
    EXPECT_EQ(ctx->ulSoftwareResetThreadStatus, ULONG(SOFTWARE_RESET_RUNNING));
    EXPECT_EQ(PsTestRunningSystemThreads(), running);
}

TEST_F(Watchdog, TheDefaultDecoderHasNoWatchdog)
{
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    ASSERT_EQ(USBCAMD_TestSetPumpMode(ctx, USBCAMD_PUMP_DETERMINISTIC), STATUS_SUCCESS);
    open_filter();
    ks::Pin capture;
    run(capture, 0, video_format(0, MEDIASUBTYPE_UYVY, 640, 480));
    EXPECT_TRUE(dev->bridge().capture_enabled());
    EXPECT_EQ(ctx->ulSoftwareResetThreadStatus, ULONG(SOFTWARE_RESET_STOPPED));
    EXPECT_EQ(ctx->SoftwareResetThreadObject, nullptr);
    // bad frames are dropped, not counted
    dev->generator().short_frame(64, 8);
    ASSERT_EQ(pump_frames(10), 10u);
    EXPECT_EQ(ctx->ulResetCount, 0u);
    EXPECT_GE(stats().FramesDiscarded, 8u);
}

}  // namespace
}  // namespace core_test
