// The decoder framework: records, binding, probing, the front-end operations
// and the shared capture-window, mode and scaler routines.
#include "frontend_fixture.h"

namespace frontend_test {
namespace {

using Decoder = FrontEnd;
using Window = FrontEnd;

// ---- records ----

struct RecordCase {
    // One expected record. With present false the test stops after the null check, so the
    // remaining members are then ignored.
    ULONG type;
    bool present;
    USHORT id, address;
    ULONG properties;
    USHORT scl, sda;
};

class Records : public ::testing::TestWithParam<RecordCase> {};

TEST_P(Records, CarryTypeAddressAndTables)
{
    const RecordCase &c = GetParam();
    PCDECODER_CONTEXT r = Decoder_GetRecord(c.type);
    ASSERT_EQ(r != nullptr, c.present);
    if (r == nullptr)
        return;
    EXPECT_EQ(r->usDeviceID, c.id);
    EXPECT_EQ(r->usSlaveAddress, c.address);
    EXPECT_EQ(r->ulNumOfProperties, c.properties);
    EXPECT_EQ(r->usGpioSCL, c.scl);
    EXPECT_EQ(r->usGpioSDA, c.sda);
    // every slot is filled
    const auto *slots = reinterpret_cast<const void *const *>(&r->InitORV77XXRegister);
    // Walks the record as a plain array of pointers from InitORV77XXRegister on. This relies on
    // the 24 operations lying next to each other, so adding, removing or moving one means changing
    // this count too.
    for (int i = 0; i < 24; ++i)
        EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
}

// Types 6, 12 and 14 are gaps in the numbering, and 0xFFFFFFFF covers a wild index. Type 13 has a
// record of its own number but carries device id 11 and address 0xEE, the same as type 11, so the
// id alone does not tell these two apart.
INSTANTIATE_TEST_SUITE_P(
    Types, Records,
    ::testing::Values(RecordCase{0, true, 0, 0x00, 6, 4, 8}, RecordCase{1, true, 1, 0x4A, 7, 4, 8},
                      RecordCase{2, true, 2, 0x42, 7, 4, 8}, RecordCase{3, true, 3, 0x42, 7, 4, 8},
                      RecordCase{4, true, 4, 0x40, 7, 4, 8}, RecordCase{5, true, 5, 0xB8, 7, 4, 8},
                      RecordCase{6, false, 0, 0, 0, 0, 0}, RecordCase{7, true, 7, 0x88, 7, 7, 8},
                      RecordCase{8, true, 8, 0x88, 7, 7, 8}, RecordCase{9, true, 9, 0x88, 7, 7, 8},
                      RecordCase{10, true, 10, 0x88, 7, 7, 8}, RecordCase{11, true, 11, 0xEE, 7, 4, 8},
                      RecordCase{12, false, 0, 0, 0, 0, 0}, RecordCase{13, true, 11, 0xEE, 7, 4, 8},
                      RecordCase{14, false, 0, 0, 0, 0, 0}, RecordCase{0xFFFFFFFF, false, 0, 0, 0, 0, 0}));

TEST(HueByte, MapsTheHueOntoASignedByte)
{
    // The centre, 180, gives 0; below it the byte is negative in two's complement. So 179 gives
    // 0xFF (-1), 90 gives 192 (-64) and 0 gives 0x80 (-128), while the upper half ends at 0x7F
    // (127), which is why 270 gives 63 and not 64.
    struct {
        ULONG hue;
        UCHAR byte;
    } const cases[] = {{180, 0x00}, {360, 0x7F}, {0, 0x80}, {179, 0xFF}, {270, 63}, {90, 192}};
    for (const auto &c : cases)
        EXPECT_EQ(Decoder_HueByte(c.hue), c.byte) << c.hue;
}

// ---- binding ----

TEST_F(Decoder, BindingTheDefaultDecoderCopiesItIntoTheDevice)
{
    configure();
    // Set before binding, so that a bind which copied the record's own Setting over the device's
    // would show up as 0.
    ctx->VDC.Decoder.Setting.ProcAmp.ulBrightness = 77;
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    EXPECT_EQ(ctx->VDC.Decoder.usDeviceID, 5);
    EXPECT_EQ(ctx->VDC.Decoder.usSlaveAddress, 0xB8);
    EXPECT_EQ(ctx->VDC.Decoder.Setting.ProcAmp.ulBrightness, 77u);  // the device's setting, kept
    EXPECT_EQ(ctx->VDC.Decoder.SetVideoStandard, Decoder_GetRecord(5)->SetVideoStandard);
    // The device's table gets the front end's VDC_ functions, while the decoder's table above gets
    // the chip's own functions.
    EXPECT_EQ(ctx->VDC.SetVideoStandard, VDC_SetVideoStandard);
    EXPECT_EQ(ctx->VDC.GetAdapterPropertyTable, VDC_GetAdapterPropertyTable);
    // the static record serves every device and stays as it was
    EXPECT_EQ(Decoder_GetRecord(5)->Setting.ProcAmp.ulBrightness, 0u);
    EXPECT_EQ(Decoder_GetRecord(5)->Setting.ulDecoderType, 0u);
    // the bridge set-up ran: rows, then the window of the current standard
    EXPECT_EQ(dev->bridge().reg(0x202), 0x0F);
    EXPECT_EQ(dev->bridge().capture_window().x0, 0x0008);
    EXPECT_EQ(dev->bridge().capture_window().y1, 0x0103);
    EXPECT_EQ(dev->bridge().reg(0x203), 0xB8);
}

TEST_F(Decoder, TheBridgeSetUpWritesItsRowsInOrder)
{
    configure(2, VIDEO_STANDARD_PAL_B);
    // A recognisable value for the last row: the set-up ends by writing usSENSOR_CTRL to 0x100,
    // after the capture window is complete.
    ctx->usSENSOR_CTRL = 0x33;
    ASSERT_EQ(TI5150_InitORV77XXRegister(ctx), STATUS_SUCCESS);
    std::vector<Req> writes;
    for (const Req &r : simple(dev->requests())) {
        // Request 1 is a register write and 0 a read; the reads made while the set-up runs are
        // left out of the comparison.
        if (r.request == 1)
            writes.push_back(r);
    }
    // The order is part of the check. The slave address goes to 0x203 first, and the window fills
    // 0x110 to 0x117 as low and high bytes: left 0x0038, top 0x0003, right 0x0538, bottom 0x00F3,
    // which is 1280 bytes by 240 lines.
    EXPECT_EQ(writes, (std::vector<Req>{W(0x203, 0xB8), W(0x00D, 0x00), W(0x00F, 0x02), W(0x103, 0x00),
                                        W(0x018, 0x00), W(0x01B, 0x0E), W(0x01C, 0x46), W(0x01A, 0x14),
                                        W(0x019, 0x00), W(0x300, 0x12), W(0x350, 0x2D), W(0x351, 0x01),
                                        W(0x352, 0x00), W(0x353, 0x00), W(0x300, 0x80), W(0x018, 0x10),
                                        W(0x202, 0x0F), W(0x110, 0x38), W(0x111, 0x00), W(0x112, 0x03),
                                        W(0x113, 0x00), W(0x114, 0x38), W(0x115, 0x05), W(0x116, 0xF3),
                                        W(0x117, 0x00), W(0x100, 0x33)}));
}

// A master that hangs costs a register table one time-out, not one a row:
// the table ends at the first transfer that timed out.
TEST_F(Decoder, ATableEndsAtItsFirstTimeOut)
{
    configure();
    // Six rows, so a table that went on after a time-out would take 6 x 492 = 2952 ms instead of
    // 492.
    const REGISTER_PAIR rows[] = {{0x01, 1}, {0x02, 2}, {0x03, 3}, {0x04, 4}, {0x05, 5}, {0x06, 6}};
    dev->bridge().wedge_i2c(true);
    LONGLONG start = now_ms();
    EXPECT_EQ(Decoder_WriteTable(ctx, 0xB8, rows, RTL_NUMBER_OF(rows)), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(now_ms() - start, 492);
    EXPECT_EQ(count_of(dev->requests(), 0, 0x201), BRIDGE_POLL_LIMIT);
    EXPECT_EQ(ctx->bIsDeviceSurpriseRemoval, 0);  // a hung master is not a removal
    // a chip that does not answer is a time-out too: the table ends at its first row
    dev->bridge().wedge_i2c(false);
    dev->bridge().nack_address(0xB8);
    // Drops the requests of the first table, so that the count of writes to 0x204 below belongs to
    // the second table alone.
    dev->clear_requests();
    start = now_ms();
    EXPECT_EQ(Decoder_WriteTable(ctx, 0xB8, rows, RTL_NUMBER_OF(rows)), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(now_ms() - start, 492);
    EXPECT_EQ(count_of(dev->requests(), 1, 0x204), 1u);
}

TEST_F(Decoder, BindingFailsWithoutARecord)
{
    for (ULONG type : {6u, 12u, 14u, 99u}) {
        SCOPED_TRACE(type);
        configure();
        // Clears whatever the context holds, so a null pointer after the bind proves that this
        // bind copied nothing. It also clears the type, which is why the type is set afterwards.
        ctx->VDC.Decoder = DECODER_CONTEXT{};
        ctx->VDC.Decoder.Setting.ulDecoderType = type;
        EXPECT_EQ(bind(), STATUS_NOT_SUPPORTED);
        EXPECT_EQ(ctx->VDC.Decoder.InitORV77XXRegister, nullptr);  // nothing copied
        EXPECT_EQ(ctx->VDC.SetVideoSource, nullptr);
    }
}

TEST_F(Decoder, BindingNeedsTheFrontEndAndAWorkingBridge)
{
    configure();
    // An input configuration of 0 means there is no front end: bind refuses before it sends a
    // single request.
    ctx->VDC.Setting.ulVideoInputConfiguration = 0;
    EXPECT_EQ(bind(), STATUS_NOT_SUPPORTED);
    EXPECT_TRUE(dev->requests().empty());

    configure();
    // Fails one access only. 0x00F is the third row of the set-up and 0x202 comes much later, so
    // 0x202 still reading 0 shows where the set-up stopped.
    dev->fail_register(0x00F, 1);
    EXPECT_EQ(bind(), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(ctx->VDC.Decoder.InitORV77XXRegister, nullptr);
    EXPECT_EQ(dev->bridge().reg(0x202), 0x00);  // the set-up stopped at the failed row
    // The same context binds at the second try, so a failed bind leaves nothing behind that blocks
    // a retry.
    EXPECT_EQ(bind(), STATUS_SUCCESS);
}

// Two devices bind the same record with their own settings.
TEST_F(Decoder, TwoDevicesKeepTheirOwnSettings)
{
    configure();
    ctx->VDC.Decoder.Setting.ProcAmp.ulHue = 90;

    // a second device on the bus, with its own chip
    sim::UsbDevice second_dev(sim::Speed::High);
    auto second_chip = std::make_shared<sim::Ti5150>();
    second_dev.bridge().attach(second_chip);
    // The second device is plugged in, added and started on the real clock; the automatic clock
    // comes back once its context is known.
    KeTestSetClockMode(KeClockReal);
    PDEVICE_OBJECT second_pdo = nullptr;
    ASSERT_EQ(second_dev.plug_in("USB\\VID_F0A5&PID_7700\\2", &second_pdo), STATUS_SUCCESS);
    ASSERT_EQ(IoHostAddDevice(second_pdo, &driver, 1), STATUS_SUCCESS);
    ASSERT_EQ(IoHostStartDevice(second_pdo), STATUS_SUCCESS);
    // Has to follow the start directly, as it returns the context started last. The check after it
    // guards against getting the first device again, which would make the whole comparison
    // meaningless.
    PDUROVUZO_DEVICE_CONTEXT second = last_started_context();
    ASSERT_NE(second, ctx);
    KeTestSetClockMode(KeClockAuto);
    configure_context(second, 2, 1);
    second->bIsHighSpeed = 1;
    second->VDC.Decoder.Setting.ProcAmp.ulHue = 270;

    // Both hues are set before either bind. If binding kept settings in the shared record, the
    // second bind or the first apply would mix up 90 and 270.
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    ASSERT_EQ(VideoDevice_BindDecoder(second), STATUS_SUCCESS);
    EXPECT_EQ(ctx->VDC.Decoder.Setting.ProcAmp.ulHue, 90u);
    EXPECT_EQ(second->VDC.Decoder.Setting.ProcAmp.ulHue, 270u);
    EXPECT_EQ(Decoder_GetRecord(5)->Setting.ProcAmp.ulHue, 0u);
    // each applies its own value to its own chip
    Settings_ApplyDecoder(ctx);
    Settings_ApplyDecoder(second);
    EXPECT_EQ(chip->reg(0x0B), Decoder_HueByte(90));
    EXPECT_EQ(second_chip->reg(0x0B), Decoder_HueByte(270));

    KeTestSetClockMode(KeClockReal);
    IoHostWaitPnpIdle();
    // Deleted by hand while second_dev, the simulated hardware behind this device object, is still
    // in scope.
    EXPECT_EQ(IoHostDeleteDevice(second_pdo), STATUS_SUCCESS);
}

// ---- probing ----

TEST_F(Decoder, ProbingTheConfiguredType)
{
    configure();
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    // The result holds two types: the one found in the high word and the configured one in the low
    // word. Here both are 5.
    EXPECT_EQ(Decoder_Probe(ctx, 0), 0x00050005u);
    // Modes 0 (configured type) and 1 (scan) are used in these tests; 2 is not a known mode and
    // gives all ones.
    EXPECT_EQ(Decoder_Probe(ctx, 2), 0xFFFFFFFFu);
    chip->set_present(false);
    // A missing chip puts 0xFFFF in the high word; the low word still names the configured type.
    EXPECT_EQ(Decoder_Probe(ctx, 0), 0xFFFF0005u);
    chip->set_present(true);
    // With the chip back but the bridge set-up failing at 0x00D, the high word is 0x7700. A bridge
    // fault can thus be told from a missing chip.
    dev->fail_register(0x00D);
    EXPECT_EQ(Decoder_Probe(ctx, 0), 0x77000005u);
}

TEST_F(Decoder, ScanningAllTypesFindsTheChipThatAnswers)
{
    configure();
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    // Forgets the requests made by binding, whose set-up does write 0x00D and would fail the loop
    // below.
    mark();
    EXPECT_EQ(Decoder_Probe(ctx, 1), 0x00050005u);
    // no bridge set-up during a scan
    for (const auto &r : dev->requests())
        EXPECT_NE(r.index, 0x00D);
    // without the chip the scan ends at type 9, which answers every probe:
    // no decoder identified
    chip->set_present(false);
    EXPECT_EQ(Decoder_Probe(ctx, 1), (ULONG{DECODER_PROBE_TYPE_UNKNOWN} << 16) | 5u);
}

// ---- front-end operations ----

TEST_F(Decoder, WithoutTheFrontEndEveryOperationAnswersAtOnce)
{
    configure();
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    // Cleared only after binding, because bind itself refuses without a front end and the
    // operations would never be filled in.
    ctx->VDC.Setting.ulVideoInputConfiguration = 0;
    mark();
    VIDEO_DEVICE_CONTEXT &v = ctx->VDC;
    EXPECT_EQ(v.InitORV77XXRegister(ctx), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(v.InitVideoDeviceRegister(ctx), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(v.SetVideoSource(ctx, 0), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(v.SetVideoStandard(ctx, 1), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(v.SetVideoColor(ctx, 0, 100), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(v.GetDevicePixelCount(ctx, 720, 480), 0u);
    EXPECT_EQ(v.GetDeviceVersion(ctx), 0u);
    // A value that must change: the table call returns null here but still has to write 0 to the
    // count.
    ULONG count = 99;
    EXPECT_EQ(v.GetAdapterPropertyTable(ctx, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(dev->requests().empty());
}

TEST_F(Decoder, PixelCountByOutputConfigurationWidthAndBus)
{
    configure(1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    EXPECT_EQ(VDC_GetDevicePixelCount(ctx, 320, 240), 320u * 240 * 2);
    // The height's sign is dropped before multiplying, so both calls give 153600 bytes.
    EXPECT_EQ(VDC_GetDevicePixelCount(ctx, 320, -240), 320u * 240 * 2);  // a top-down bitmap
    ctx->VDC.Setting.ulVideoOutputConfiguration = 2;
    struct {
        LONG width;
        ULONG bytes;
    } const cases[] = {{720, 829440}, {768, 829440}, {640, 614400}, {480, 552960},
                       {352, 811008}, {176, 811008}, {320, 614400}, {160, 614400}};
    // The height passed is 480 throughout, but the width picks the size. 720 and 768 give 720 x
    // 576 x 2 = 829440, 480 gives 480 x 576 x 2 = 552960, 352 and 176 give 704 x 576 x 2 = 811008,
    // and 640, 320 and 160 give 640 x 480 x 2 = 614400.
    for (const auto &c : cases)
        EXPECT_EQ(VDC_GetDevicePixelCount(ctx, c.width, 480), c.bytes) << c.width;
    ctx->bIsHighSpeed = 0;
    // On a full-speed bus the answer for the same 720 x 480 picture is 12800 and no longer a
    // picture size.
    EXPECT_EQ(VDC_GetDevicePixelCount(ctx, 720, 480), 12800u);
}

TEST_F(Decoder, OptimizedStreamStartWritesTheChipOnce)
{
    configure();
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    ctx->VDC.Setting.ulOptimizeStreamStart = 1;
    // Both flags are needed: the option itself, and the mark that the call comes from inside the
    // bandwidth allocation.
    ctx->bInsideAllocateBandwidth = 1;
    chip->clear_log();
    EXPECT_EQ(VDC_InitVideoDeviceRegister(ctx), STATUS_SUCCESS);
    EXPECT_FALSE(chip->log().empty());
    // The first call writes the chip and then sets this flag. The second call sees it and returns
    // success without touching the device.
    EXPECT_EQ(ctx->VDC.Setting.ulDontWriteDecoderRegs, 1u);
    chip->clear_log();
    mark();
    EXPECT_EQ(VDC_InitVideoDeviceRegister(ctx), STATUS_SUCCESS);
    EXPECT_TRUE(dev->requests().empty());
    ctx->VDC.Setting.ulDontWriteDecoderRegs = 0;
    ctx->bInsideAllocateBandwidth = 0;
    // The option is still on, so it is the cleared bInsideAllocateBandwidth that keeps the flag at
    // 0; the chip is written as usual.
    EXPECT_EQ(VDC_InitVideoDeviceRegister(ctx), STATUS_SUCCESS);
    EXPECT_EQ(ctx->VDC.Setting.ulDontWriteDecoderRegs, 0u);
    EXPECT_FALSE(chip->log().empty());
}

TEST_F(Decoder, PropertyTableAndVersion)
{
    configure();
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    ULONG count = 0;
    VDC_GetAdapterPropertyTable(ctx, &count);
    EXPECT_EQ(count, 7u);
    // A null count pointer is accepted and answered with a null table.
    EXPECT_EQ(VDC_GetAdapterPropertyTable(ctx, nullptr), nullptr);
    EXPECT_EQ(VDC_GetDeviceVersion(ctx), 3u);
}

// ---- capture window ----

TEST_F(Window, IsWrittenLowBytesWholeWithCaptureOffAroundIt)
{
    configure(2, 1);
    // Bit 7 of 0x100 is the capture enable. 0xB3 becomes 0x33 before the window is written and
    // 0xB3 again after it, so no data is captured through a half-written window.
    dev->bridge().set_reg(0x100, 0xB3);
    ctx->fCaptureOn = 1;
    EXPECT_EQ(Bridge_SetCaptureWindow(ctx, 0x0104, 3, 0x0584, 243), STATUS_SUCCESS);
    // Each edge takes two writes. The first request carries the whole 16-bit value, as 0x0104 to
    // 0x110, and the second carries the high byte, 0x01 to 0x111.
    EXPECT_EQ(simple(dev->requests()),
              (std::vector<Req>{R(0x100), W(0x100, 0x33), W(0x110, 0x0104), W(0x111, 0x01), W(0x112, 3),
                                W(0x113, 0), W(0x114, 0x0584), W(0x115, 0x05), W(0x116, 243), W(0x117, 0),
                                W(0x100, 0xB3)}));
    EXPECT_EQ(dev->bridge().capture_enable_history(), (std::vector<bool>{false, true}));
}

TEST_F(Window, A625LineStreamOf192x144StartsOneByteLater)
{
    configure(2, VIDEO_STANDARD_PAL_B);
    ctx->CurrentProperty.Format = USBCAMD_FORMAT{0, 192, 144};
    EXPECT_EQ(Bridge_SetCaptureWindow(ctx, 0x01FF, 1, 0x05FF, 285), STATUS_SUCCESS);
    EXPECT_EQ(bridge_writes(dev->requests()),
              (std::vector<Req>{W(0x110, 0x0200), W(0x111, 0x01), W(0x112, 1), W(0x113, 0), W(0x114, 0x0600),
                                W(0x115, 0x05), W(0x116, 285), W(0x117, 1)}));
    // not for a 525-line standard
    mark();
    // Same size and same corners as before, so the standard alone decides: the left edge now stays
    // at 0x01FF.
    ctx->VDC.Setting.ulVideoStandard = 1;
    Bridge_SetCaptureWindow(ctx, 0x01FF, 1, 0x05FF, 285);
    EXPECT_EQ(bridge_writes(dev->requests())[0], W(0x110, 0x01FF));
}

TEST_F(Window, FieldWindowWithVbiLinesStartsAtTheVbiStartLine)
{
    configure(3, 1);
    ctx->VDC.Setting.ulVbiOutputConfiguration = 1;
    Settings_SetVbiDefaults(ctx);  // 525-line VBI lines 15 to 21
    ctx->VDC.Decoder.Setting.ulVBI = 1;
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    // Runs after bind and before the window call, since the window's top line and height are taken
    // from the VBI values.
    ASSERT_TRUE(Decoder_VbiSetFormatShared(ctx));
    ctx->strVBI.VbiDecoderStartLineOffset = -1;
    EXPECT_TRUE(VideoDevice_SetCaptureWindow(ctx));
    sim::CaptureWindow w = dev->bridge().capture_window();
    EXPECT_EQ(w.x0, 0);
    EXPECT_EQ(w.y0, 14);       // start line 15 + offset -1
    EXPECT_EQ(w.x1, 1440);
    EXPECT_EQ(w.y1, 14 + 247);  // 240 lines and the 7 VBI lines
}

TEST_F(Window, FullSpeedBusCapturesThreeQuartersOfTheWidthAtHalfTheLines)
{
    // The bus speed is fixed when the simulated device is made, so the fixture's device is taken
    // down and a full-speed one started in its place.
    TearDown();
    start(sim::Speed::Full);
    configure(1, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    ctx->CurrentProperty.Format = USBCAMD_FORMAT{0, 320, 240};
    EXPECT_TRUE(VideoDevice_SetCaptureWindow(ctx));
    // 320 x 3 / 4 = 240 pixels and 240 / 2 = 120 lines. At two bytes a pixel the window is then
    // 480 bytes wide.
    EXPECT_EQ(ctx->ulCurWidth, 240u);
    EXPECT_EQ(ctx->ulCurHeight, 120u);
    sim::CaptureWindow w = dev->bridge().capture_window();
    EXPECT_EQ(w.x0, 0);
    EXPECT_EQ(w.y0, 0);
    EXPECT_EQ(w.x1, 480);
    EXPECT_EQ(w.y1, 120);
}

TEST_F(Window, InterlacedModeLeavesTheWindowToTheDecoder)
{
    configure(2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    mark();
    // FALSE here means that no window was written, not that an access failed: the decoder's own
    // standard routine writes it in this mode.
    EXPECT_FALSE(VideoDevice_SetCaptureWindow(ctx));
    EXPECT_TRUE(dev->requests().empty());
    EXPECT_FALSE(Decoder_SetInputOffset(ctx));
    EXPECT_FALSE(Decoder_SetScale(ctx, 720, 480, 320, 240, 1));
    // The shared routines differ by output configuration: with 3 the output size is accepted but
    // scaling is refused, and with 1 scaling is accepted as well.
    ctx->VDC.Setting.ulVideoOutputConfiguration = 3;
    EXPECT_TRUE(Decoder_SetOutputSize(ctx, 720, 480));
    EXPECT_FALSE(Decoder_SetScale(ctx, 720, 480, 320, 240, 1));
    ctx->VDC.Setting.ulVideoOutputConfiguration = 1;
    EXPECT_TRUE(Decoder_SetScale(ctx, 720, 480, 320, 240, 1));
}

// r104 to r106 are the expected shadow copies in DynamicRegs, which are compared separately from
// the register writes.
struct ModeCase {
    ULONG output_configuration;
    bool high_speed;
    ULONG width;
    std::vector<Req> writes;
    SHORT r104, r105, r106;
};

// FrontEnd is already a test class, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class Mode : public FrontEnd, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Mode, RegistersAndShadows)
{
    const ModeCase &c = GetParam();
    configure(c.output_configuration, 1);
    ctx->bIsHighSpeed = c.high_speed;
    // A stale value, to prove that the shadow is updated even where register 0x104 itself is not
    // written, as in the last case.
    ctx->DynamicRegs.nORV77Reg104 = 99;
    DynamicRegs_SetMode(ctx, c.width);
    EXPECT_EQ(bridge_writes(dev->requests()), c.writes);
    EXPECT_EQ(ctx->DynamicRegs.nORV77Reg104, c.r104);
    EXPECT_EQ(ctx->DynamicRegs.nORV77Reg105, c.r105);
    EXPECT_EQ(ctx->DynamicRegs.nORV77Reg106, c.r106);
}

// Configuration 2 on a full-speed bus is the one case here with non-zero values. At high speed
// with width 640 only 0x106 is written, yet all three shadows end at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mode,
    ::testing::Values(ModeCase{1, true, 640, {W(0x104, 0), W(0x105, 0), W(0x106, 0)}, 0, 0, 0},
                      ModeCase{2, false, 160, {W(0x104, 7), W(0x105, 5), W(0x106, 0x1F)}, 7, 5, 0x1F},
                      ModeCase{2, true, 352, {W(0x104, 0), W(0x105, 0), W(0x106, 0)}, 0, 0, 0},
                      ModeCase{2, true, 640, {W(0x106, 0)}, 0, 0, 0}));

}  // namespace
}  // namespace frontend_test
