// Streaming through the driver: the isochronous bandwidth a stream claims,
// power states while capture runs, and the device leaving the bus while it
// streams.
#include "core_fixture.h"
#include "kernel/user.h"
#include "orvmini_core.h"

namespace core_test {
namespace {

constexpr ULONG kFrame640 = 640 * 480 * 2;

class Streaming : public Driver {
protected:
    void TearDown() override
    {
        pin.close_pin();
        still.close_pin();
        Driver::TearDown();
    }
    ks::Pin pin, still;
};

// The alternate setting a stream claims: the fastest the bus gives, from
// setting 5 down on a high-speed bus and from setting 2 down on a full-speed
// one, and the raw frame length in whole packets of that setting.
TEST_F(Streaming, ACaptureStreamClaimsTheFastestSettingTheBusGives)
{
    struct Case {
        const char *name;
        sim::Speed speed;
        uint32_t budget;  // bytes per (micro)frame the bus gives
        ULONG row;
        ULONG saturated;
        ULONG packet;
    } const cases[] = {
        {"high speed", sim::Speed::High, 3072, 5, 0, 3072},
        {"high speed, crowded bus", sim::Speed::High, 1024, 3, 1, 1024},
        {"full speed", sim::Speed::Full, 3072, 2, 0, 1020},
        {"full speed, crowded bus", sim::Speed::Full, 512, 1, 1, 512},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(plug(Board(), c.speed), STATUS_SUCCESS);
        dev->set_bandwidth_budget(c.budget);
        ASSERT_EQ(USBCAMD_TestSetPumpMode(ctx, USBCAMD_PUMP_DETERMINISTIC), STATUS_SUCCESS);
        open_filter();
        // a size every bus offers
        run(pin, 0, video_format(0, MEDIASUBTYPE_UYVY, 160, 120));
        EXPECT_EQ(ctx->CurrentProperty.RateIndex, c.row);
        EXPECT_EQ(ctx->CurrentProperty.BusSaturation, c.saturated);
        EXPECT_EQ(dev->alternate_setting(), c.row);
        EXPECT_EQ(ctx->bIsHighSpeed, c.speed == sim::Speed::High ? 1 : 0);
        const ULONG frame = ctx->ulPixelCount + 8;
        EXPECT_EQ(stats().RawFrameLength, (frame + c.packet - 1) / c.packet * c.packet);
        EXPECT_EQ(ctx->bInsideAllocateBandwidth, 0);
        EXPECT_NE(ctx->ppl, nullptr);
        ASSERT_EQ(pin.set_state(KSSTATE_STOP), ERROR_SUCCESS);
        EXPECT_EQ(dev->alternate_setting(), 0);  // given back
        pin.close_pin();
        TearDown();
        SetUp();
    }
}

TEST_F(Streaming, AStreamTheBusCannotCarryDoesNotRun)
{
    ASSERT_EQ(plug(Board(), sim::Speed::Full), STATUS_SUCCESS);
    dev->set_bandwidth_budget(100);
    open_filter();
    ASSERT_EQ(pin.open(filter, 0, video_format(0, MEDIASUBTYPE_UYVY, 160, 120)), ERROR_SUCCESS);
    ASSERT_EQ(pin.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
    EXPECT_EQ(pin.set_state(KSSTATE_RUN), ERROR_NO_SYSTEM_RESOURCES);
    EXPECT_EQ(ctx->CurrentProperty.BusSaturation, 1u);
    EXPECT_EQ(ctx->bInsideAllocateBandwidth, 0);
    EXPECT_EQ(ctx->ppl, nullptr);  // the pipeline context goes back with the failed claim
    EXPECT_FALSE(dev->bridge().capture_enabled());
}

TEST_F(Streaming, AClaimThatFailsOnItsSettingsLeavesNothingBehind)
{
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    open_filter();
    // The installation's values change under the device into a set the driver refuses.
    std::string text = std::string("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\") + kDriverKey +
                       "\\Settings]\n\"Video Output Configuration\"=dword:00000001\n"
                       "\"VBI Output Configuration\"=dword:00000002\n";
    ASSERT_EQ(CmLoadRegistryText(text.data(), text.size(), nullptr), STATUS_SUCCESS);
    ASSERT_EQ(pin.open(filter, 0, video_format(0, MEDIASUBTYPE_UYVY, 640, 480)), ERROR_SUCCESS);
    ASSERT_EQ(pin.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
    EXPECT_NE(pin.set_state(KSSTATE_RUN), ERROR_SUCCESS);
    EXPECT_EQ(ctx->bInsideAllocateBandwidth, 0);
    EXPECT_EQ(ctx->ppl, nullptr);
    EXPECT_EQ(dev->alternate_setting(), 0);
}

TEST_F(Streaming, TheStillPinClaimsNoBandwidth)
{
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    ASSERT_EQ(USBCAMD_TestSetPumpMode(ctx, USBCAMD_PUMP_DETERMINISTIC), STATUS_SUCCESS);
    open_filter();
    run(still, 1, video_format(1, MEDIASUBTYPE_UYVY, 640, 480));
    EXPECT_EQ(dev->alternate_setting(), 0);
    EXPECT_EQ(stats().RawFrameLength, ORVMINI_STILL_RAW_LENGTH);
    EXPECT_FALSE(dev->bridge().capture_enabled());
}

// Power goes down and comes back while the capture pin runs: capture and the
// watchdog stop, the bridge's capture window and mode registers are kept,
// and afterwards frames flow again. Both in the interlaced and in the
// progressive configuration, whose window the decoder's scaler sets.
TEST_F(Streaming, CaptureRunsOnAfterPowerComesBack)
{
    for (ULONG output : {2u, 1u}) {
        SCOPED_TRACE(testing::Message() << "Video Output Configuration " << output);
        Board board;
        board.video_output = output;
        ASSERT_EQ(plug(board), STATUS_SUCCESS);
        ctx->VDC.Decoder.usDeviceID = 11;  // a decoder with the watchdog
        ASSERT_EQ(USBCAMD_TestSetPumpMode(ctx, USBCAMD_PUMP_DETERMINISTIC), STATUS_SUCCESS);
        open_filter();
        // YUY2: the progressive configuration's capture pin offers it alone
        run(pin, 0, video_format(0, MEDIASUBTYPE_YUY2, 640, 480));
        ks::Frame a(kFrame640);
        ASSERT_EQ(pin.submit(&a), ERROR_SUCCESS);
        ASSERT_EQ(pump_frames(2), 2u);
        ks::Frame *done = nullptr;
        ASSERT_EQ(pin.wait(&done, 0), ERROR_SUCCESS);
        EXPECT_EQ(done->error, ERROR_SUCCESS);
        const sim::CaptureWindow window = dev->bridge().capture_window();
        // mode bits the bridge keeps (its thinning is in the low four bits)
        dev->bridge().set_reg(0x104, 0x50);
        dev->bridge().set_reg(0x105, 0x20);
        ASSERT_EQ(ctx->ulSoftwareResetThreadStatus, ULONG(SOFTWARE_RESET_RUNNING));

        ASSERT_EQ(filter.set_power(ks::Filter::Power::D3), ERROR_SUCCESS);
        EXPECT_FALSE(dev->bridge().capture_enabled());
        EXPECT_EQ(dev->bridge().capture_window().y1, 0);
        EXPECT_EQ(ctx->ulSoftwareResetThreadStatus, ULONG(SOFTWARE_RESET_STOPPED));
        EXPECT_EQ(ctx->bIsPowerStateChange, 1);
        EXPECT_EQ(USBCAMD_TestPumpPackets(ctx, 50), 0u);  // nothing moves below D0
        // the bridge loses its registers with the power
        dev->bridge().set_reg(0x104, 0);
        dev->bridge().set_reg(0x105, 0);

        ASSERT_EQ(filter.set_power(ks::Filter::Power::D0), ERROR_SUCCESS);
        EXPECT_TRUE(dev->bridge().capture_enabled());
        const sim::CaptureWindow after = dev->bridge().capture_window();
        EXPECT_EQ(after.x0, window.x0);
        EXPECT_EQ(after.y0, window.y0);
        EXPECT_EQ(after.x1, window.x1);
        EXPECT_EQ(after.y1, window.y1);
        EXPECT_EQ(dev->bridge().reg(0x104), 0x50);
        EXPECT_EQ(dev->bridge().reg(0x105), 0x20);
        EXPECT_EQ(dev->alternate_setting(), 5);
        EXPECT_EQ(ctx->bIsPowerStateChange, 0);
        EXPECT_EQ(ctx->ulSoftwareResetThreadStatus, ULONG(SOFTWARE_RESET_RUNNING));
        ks::Frame b(kFrame640);
        ASSERT_EQ(pin.submit(&b), ERROR_SUCCESS);
        ASSERT_EQ(pump_frames(3), 3u);
        ASSERT_EQ(pin.wait(&done, 0), ERROR_SUCCESS);
        EXPECT_EQ(done->error, ERROR_SUCCESS);
        pin.close_pin();
        TearDown();
        SetUp();
    }
}

TEST_F(Streaming, PowerSavingPowersTheDeviceOnlyWhileItStreams)
{
    Board board;
    board.power_saving = 1;
    ASSERT_EQ(plug(board), STATUS_SUCCESS);
    EXPECT_EQ(dev->bridge().capture_window().y1, 0);  // powered down after initialisation
    ASSERT_EQ(USBCAMD_TestSetPumpMode(ctx, USBCAMD_PUMP_DETERMINISTIC), STATUS_SUCCESS);
    open_filter();
    run(pin, 0, video_format(0, MEDIASUBTYPE_UYVY, 640, 480));
    EXPECT_NE(dev->bridge().capture_window().y1, 0);
    EXPECT_TRUE(dev->bridge().capture_enabled());
    ASSERT_EQ(pin.set_state(KSSTATE_STOP), ERROR_SUCCESS);
    EXPECT_EQ(dev->bridge().capture_window().y1, 0);
    EXPECT_FALSE(dev->bridge().capture_enabled());
}

// The device leaves the bus while the pump's thread streams and the
// watchdog's thread runs: every waiting read comes back, so do reads sent
// afterwards, the watchdog ends at once and the pump's thread with the pin.
TEST_F(Streaming, SurpriseRemovalDuringStreamingEndsThreadsAndReads)
{
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    ctx->VDC.Decoder.usDeviceID = 11;
    open_filter();
    run(pin, 0, video_format(0, MEDIASUBTYPE_UYVY, 640, 480));
    ks::Frame first(kFrame640);
    ASSERT_EQ(pin.submit(&first), ERROR_SUCCESS);
    ks::Frame *done = nullptr;
    ASSERT_EQ(pin.wait(&done, 5000), ERROR_SUCCESS);  // the pump's thread delivers on the clock
    EXPECT_EQ(done->error, ERROR_SUCCESS);

    ks::Frame waiting[3] = {ks::Frame(kFrame640), ks::Frame(kFrame640), ks::Frame(kFrame640)};
    for (ks::Frame &f : waiting)
        ASSERT_EQ(pin.submit(&f), ERROR_SUCCESS);
    dev->generator().set_timing(sim::FieldGenerator::Timing::VideoRate);
    dev->surprise_remove();
    IoHostWaitPnpIdle();
    EXPECT_EQ(ctx->bIsDeviceSurpriseRemoval, 1);
    EXPECT_EQ(ctx->ulSoftwareResetThreadStatus, ULONG(SOFTWARE_RESET_STOPPED));
    EXPECT_EQ(ctx->SoftwareResetThreadObject, nullptr);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(pin.wait(&done, 0), ERROR_SUCCESS) << "read " << i << " still waits";
        EXPECT_EQ(done, &waiting[i]);
    }
    ks::Frame late(kFrame640);
    ASSERT_EQ(pin.submit(&late), ERROR_SUCCESS);
    ASSERT_EQ(pin.wait(&done, 0), ERROR_SUCCESS);
    EXPECT_NE(done->error, ERROR_SUCCESS);

    const ULONG threads = PsTestRunningSystemThreads();
    pin.close_pin();
    EXPECT_EQ(PsTestRunningSystemThreads(), threads - 1);  // the pump's thread
    EXPECT_EQ(ctx->bIsDeviceSurpriseRemoval, 1);  // closing a stream leaves the device gone
    EXPECT_EQ(ctx->SoftwareResetThreadObject, nullptr);
    filter.close();
    IoHostWaitPnpIdle();
    EXPECT_EQ(PsTestRunningSystemThreads(), threads - 1);
}

}  // namespace
}  // namespace core_test
