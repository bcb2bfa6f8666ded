// The watchdog thread on the virtual clock: capture restarts after six bad
// frames in a pass, and with automatic standard detection the driver follows
// a camera whose signal changes its line standard.
//
// The default decoder has no watchdog; the boards here have the QX4410 (type
// 11), whose status register 8 tells a 525-line signal (bit 6) and follows
// the cameras, or decoder 1 or 4.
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
    // decoder the watchdog serves (the QX4410 unless the board names another).
    // A chip the test gives stands in for the decoder's status before capture
    // (and the thread) starts.
    void start_capture(Board board, std::shared_ptr<sim::I2cChip> status = nullptr)
    {
        if (board.decoder_type == Board().decoder_type)
            board.decoder_type = 11;
        ASSERT_EQ(plug(board), STATUS_SUCCESS);
        ASSERT_EQ(ctx->VDC.Decoder.usDeviceID, board.decoder_type);
        if (status != nullptr)
            dev->bridge().attach(status);
        ASSERT_EQ(USBCAMD_TestSetPumpMode(ctx, USBCAMD_PUMP_DETERMINISTIC), STATUS_SUCCESS);
        open_filter();
        run(pin, 0, video_format(0, MEDIASUBTYPE_UYVY, 640, 480));
        ASSERT_EQ(ctx->ulSoftwareResetThreadStatus, ULONG(SOFTWARE_RESET_RUNNING));
        // The thread's first pass comes at once: let it end before the test
        // changes what the chips report, so every later pass is one the test
        // moves the clock for.
        KeTestSettle();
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
    // Moves the clock on by the thread's interval: exactly one pass (a pass
    // without a restart takes no time).
    void next_pass() { ASSERT_EQ(KeTestAdvanceClock(500 * kMs), STATUS_SUCCESS); }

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

// Decoder 1 tells a 525-line signal by bit 5 of its status register 31 and
// a 625-line colour lock by bit 0; without either it tries PAL (the crossbar
// is given PAL D) and SECAM L in turn, one a pass, until one holds. Each
// standard sets its register 8. The chip here is a plain register file whose
// status the test sets.
TEST_F(Watchdog, DecoderOneAlternatesPalAndSecamUntilOneHolds)
{
    Board board;
    board.decoder_type = 1;
    board.auto_standard = 1;
    auto status = std::make_shared<sim::I2cChip>(0x4A);
    status->set_read_only(31);
    start_capture(board, status);
    struct Step {
        uint8_t status;
        ULONG standard;
        uint8_t reg8;
    } const steps[] = {
        {0x20, VIDEO_STANDARD_NTSC_M, 0x78},  // 525 lines
        {0x00, VIDEO_STANDARD_PAL_B, 0x38},   // neither: PAL first
        {0x00, VIDEO_STANDARD_SECAM_L, 0x38}, // still neither: SECAM
        {0x00, VIDEO_STANDARD_PAL_B, 0x38},   // and back
        {0x01, VIDEO_STANDARD_PAL_B, 0x38},   // the colour locks: it stays
        {0x01, VIDEO_STANDARD_PAL_B, 0x38},
        {0x21, VIDEO_STANDARD_NTSC_M, 0x78},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(static_cast<int>(step.status));
        status->set_reg(31, step.status);
        next_pass();
        EXPECT_EQ(ctx->VDC.Setting.ulVideoStandard, step.standard);
        EXPECT_EQ(ctx->VDC.CrossBarInfo.m_ulVideoStandard, step.standard);
        EXPECT_EQ(status->reg(8), step.reg8);
    }
}

// Decoder 4 tells a 525-line signal by bit 5 of its register 20 (PAL D to the
// crossbar otherwise). With a tuner (other than type 26) every pass also sets
// register 18 from bits 0-2 of register 20: 19 when any is set, else 31;
// without a tuner the pass leaves register 18 alone.
TEST_F(Watchdog, DecoderFourFollowsRegister20AndSetsRegister18)
{
    for (ULONG tuner : {1u, 0u}) {
        SCOPED_TRACE(tuner ? "with a tuner" : "without a tuner");
        Board board;
        board.decoder_type = 4;
        board.tuner_type = tuner;
        board.standard = VIDEO_STANDARD_PAL_B;
        board.auto_standard = 1;
        start_capture(board);
        auto status = std::make_shared<sim::I2cChip>(0x40);
        status->set_read_only(20);
        dev->bridge().attach(status);
        struct Step {
            uint8_t reg20;
            ULONG standard;
            uint8_t reg18;
        } const steps[] = {
            {0x20, VIDEO_STANDARD_NTSC_M, 31},
            {0x01, VIDEO_STANDARD_PAL_B, 19},
            {0x24, VIDEO_STANDARD_NTSC_M, 19},
            {0x00, VIDEO_STANDARD_PAL_B, 31},
        };
        for (const Step &step : steps) {
            SCOPED_TRACE(static_cast<int>(step.reg20));
            status->set_reg(20, step.reg20);
            next_pass();
            EXPECT_EQ(ctx->VDC.Setting.ulVideoStandard, step.standard);
            EXPECT_EQ(ctx->VDC.CrossBarInfo.m_ulVideoStandard, step.standard);
            if (tuner) {
                EXPECT_EQ(status->reg(18), step.reg18);
            }
        }
        // a pass that changes no standard: register 18 is written with a tuner only
        status->clear_log();
        next_pass();
        size_t writes18 = 0;
        for (const sim::I2cRecord &r : status->log())
            writes18 += !r.read && r.subaddress == 18 ? 1 : 0;
        EXPECT_EQ(writes18, tuner ? 1u : 0u);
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

// Beside the capture, the preview or the still pin runs and stops: the
// capture goes on, and so does its watchdog; the thread ends with the
// capture.
TEST_F(Watchdog, AnotherPinStoppingBesideTheCaptureLeavesTheThread)
{
    constexpr ULONG kStill = 1, kPreview = 2;
    start_capture(Board());
    const ULONG running = PsTestRunningSystemThreads();
    for (const ULONG other : {kPreview, kStill}) {
        SCOPED_TRACE(other == kPreview ? "the preview pin" : "the still pin");
        ks::Pin second;
        run(second, other, video_format(other, MEDIASUBTYPE_UYVY, 640, 480));
        ASSERT_EQ(second.set_state(KSSTATE_STOP), ERROR_SUCCESS);
        second.close_pin();
        EXPECT_EQ(ctx->ulSoftwareResetThreadStatus, ULONG(SOFTWARE_RESET_RUNNING));
        EXPECT_EQ(PsTestRunningSystemThreads(), running);
        EXPECT_TRUE(dev->bridge().capture_enabled());
    }
    ASSERT_EQ(pin.set_state(KSSTATE_STOP), ERROR_SUCCESS);
    EXPECT_EQ(ctx->ulSoftwareResetThreadStatus, ULONG(SOFTWARE_RESET_STOPPED));
    EXPECT_EQ(PsTestRunningSystemThreads(), running - 1);
}

// A second video pin started while the watchdog's restart holds capture
// off (bit 7 of 0x0100 clear for 100 ms) joins the running capture once the
// restart is through: capture is on, the watchdog runs on, and both pins get
// their pictures.
TEST_F(Watchdog, ASecondPinStartedDuringARestartJoinsTheCapture)
{
    constexpr ULONG kPreview = 2;
    start_capture(Board());
    ASSERT_EQ(pump_frames(3), 3u);
    one_pass();
    dev->generator().short_frame(64, 6);
    ASSERT_EQ(pump_frames(8), 8u);
    // the pass's deadline: the restart clears the enable and waits
    next_pass();
    ASSERT_FALSE(dev->bridge().capture_enabled());
    ks::Pin second;
    run(second, kPreview, video_format(kPreview, MEDIASUBTYPE_UYVY, 640, 480));
    EXPECT_TRUE(dev->bridge().capture_enabled());
    EXPECT_EQ(ctx->ulSoftwareResetThreadStatus, ULONG(SOFTWARE_RESET_RUNNING));
    ks::Frame a(640 * 480 * 2), b(640 * 480 * 2);
    ASSERT_EQ(pin.submit(&a), ERROR_SUCCESS);
    ASSERT_EQ(second.submit(&b), ERROR_SUCCESS);
    ASSERT_EQ(pump_until_done(pin), &a);
    EXPECT_EQ(a.error, ERROR_SUCCESS);
    ks::Frame *done = nullptr;
    if (second.wait(&done, 0) != ERROR_SUCCESS)
        done = pump_until_done(second);
    EXPECT_EQ(done, &b);
    EXPECT_EQ(b.error, ERROR_SUCCESS);
    second.close_pin();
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
