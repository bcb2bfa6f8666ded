// Decoder type 0 (no chip) and type 3 (16-bit sub-addresses, its scaler and
// the bounded status read) against the simulated bridge and chip model.
#include <string>

#include "decoder_models.h"

namespace frontend_test {
namespace {

using Type0 = DecoderFixture;
using Type3 = DecoderFixture;
using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

// ---- type 0 ----

TEST_F(Type0, SetsUpTheBridgeWithoutAChip)
{
    use(0, 2, VIDEO_STANDARD_PAL_B);
    ctx->usSENSOR_CTRL = 0x33;
    ASSERT_EQ(Type0_InitORV77XXRegister(ctx), STATUS_SUCCESS);
    EXPECT_EQ(bridge_writes(dev->requests()),
              (std::vector<Req>{W(0x00D, 0x00), W(0x00F, 0x02), W(0x103, 0x00), W(0x018, 0x00), W(0x01B, 0x0E),
                                W(0x01C, 0x46), W(0x01A, 0x14), W(0x019, 0x00), W(0x300, 0x12), W(0x350, 0x2D),
                                W(0x351, 0x01), W(0x352, 0x00), W(0x353, 0x00), W(0x300, 0x80), W(0x018, 0x10),
                                W(0x202, 0x0F), W(0x110, 0x38), W(0x111, 0x00), W(0x112, 0x00), W(0x113, 0x00),
                                W(0x114, 0x38), W(0x115, 0x05), W(0x116, 0xF0), W(0x117, 0x00), W(0x100, 0x33)}));
    // PAL_M is a 525-line standard and takes the other window: 0x0508 - 0x0008 = 1280 bytes, the
    // same width as above, and 0x0100 - 0x0010 = 240 lines.
    ctx->VDC.Setting.ulVideoStandard = VIDEO_STANDARD_PAL_M;
    ASSERT_EQ(Type0_InitORV77XXRegister(ctx), STATUS_SUCCESS);
    expect_window({0x0008, 0x0010, 0x0508, 0x0100});
}

TEST_F(Type0, PictureControlsAreOnlyStored)
{
    use(0, 2, 1);
    initialise(ctx);
    // A value above the control's maximum is not clamped but replaced by the default: brightness
    // 256 becomes 128, hue 361 becomes 180, saturation 512 becomes 256. Values in range, such as 3
    // and 9, are stored as given.
    struct {
        ULONG id, value, stored;
    } const cases[] = {{0, 256, 128}, {0, 3, 3}, {1, 128, 64}, {2, 361, 180}, {3, 512, 256},
                       {4, 17, 0},    {5, 65, 0}, {6, 10, 0},  {6, 9, 9}};
    // Placed after initialise, so the empty request list at the end covers the picture controls
    // only.
    mark();
    for (const auto &c : cases) {
        EXPECT_EQ(VDC_SetVideoColor(ctx, c.id, c.value), STATUS_SUCCESS);
        const PROC_AMP_SETTING &p = ctx->VDC.Decoder.Setting.ProcAmp;
        // The order is that of the control ids, since the id of each case is used as the index.
        const ULONG members[] = {p.ulBrightness, p.ulContrast, p.ulHue,         p.ulSaturation,
                                 p.ulSharpness,  p.ulGamma,    p.ulWhiteBalance};
        EXPECT_EQ(members[c.id], c.stored) << c.id << " " << c.value;
    }
    EXPECT_TRUE(dev->requests().empty());
    EXPECT_EQ(VDC_GetDeviceVersion(ctx), 0u);
    // With no chip to ask, type 0 never identifies itself.
    EXPECT_FALSE(Type0_IsMe(ctx));
    ULONG count = 0;
    VDC_GetAdapterPropertyTable(ctx, &count);
    EXPECT_EQ(count, 6u);
}

// When written is false the case expects no window at all, and its window member is ignored.
struct WindowCase {
    ULONG type, output_configuration, standard;
    LONG width, height;
    bool written;
    sim::CaptureWindow window;
};

class Type03Windows : public DecoderFixture, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(Type03Windows, ByStandardAndStreamSize)
{
    const WindowCase &c = GetParam();
    use(c.type, c.output_configuration, c.standard);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    // Set after the bind and before the standard, because SetVideoStandard picks the window from
    // the stream size it finds at that moment.
    stream(c.width, c.height);
    // Written after the bind, which fills 0x110 itself. No expected left edge has the low byte
    // 0xEE, so the mark cannot be mistaken for a window.
    dev->bridge().set_reg(0x110, 0xEE);  // a mark: untouched when no window is written
    // Success is expected in the cases without a window too: a size with no window of its own is
    // not an error, and the standard is still stored.
    EXPECT_EQ(ctx->VDC.Decoder.SetVideoStandard(ctx, c.standard), STATUS_SUCCESS);
    EXPECT_EQ(ctx->VDC.Setting.ulVideoStandard, c.standard);
    if (!c.written) {
        EXPECT_EQ(dev->bridge().reg(0x110), 0xEE);
        return;
    }
    expect_window(c.window);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Type03Windows,
    ::testing::Values(
        // type 0
        WindowCase{0, 2, 1, 176, 144, true, {4, 0, 1412, 240}}, WindowCase{0, 2, 4, 352, 480, true, {4, 0, 1412, 240}},
        WindowCase{0, 2, 6, 480, 480, true, {216, 0, 1176, 240}}, WindowCase{0, 2, 1, 720, 480, true, {0, 0, 1440, 240}},
        WindowCase{0, 2, 1, 640, 480, false, {}}, WindowCase{0, 2, 2, 176, 144, true, {4, 0, 1412, 288}},
        WindowCase{0, 2, 3, 352, 240, true, {4, 19, 1412, 259}}, WindowCase{0, 2, 5, 352, 288, true, {4, 0, 1412, 288}},
        WindowCase{0, 2, 2, 480, 480, true, {240, 0, 1200, 240}},
        WindowCase{0, 2, 2, 480, 576, true, {216, 0, 1176, 240}},
        WindowCase{0, 2, 2, 720, 480, true, {0, 19, 1440, 259}}, WindowCase{0, 2, 5, 720, 576, true, {0, 0, 1440, 288}},
        WindowCase{0, 2, 2, 720, 400, false, {}}, WindowCase{0, 2, 0, 720, 480, false, {}},
        // type 3, interlaced
        WindowCase{3, 2, 1, 176, 144, true, {4, 3, 1412, 243}}, WindowCase{3, 2, 6, 480, 480, true, {216, 3, 1176, 243}},
        WindowCase{3, 2, 4, 720, 480, true, {0, 3, 1440, 243}}, WindowCase{3, 2, 2, 176, 144, true, {4, 1, 1412, 289}},
        WindowCase{3, 2, 3, 352, 240, true, {4, 19, 1412, 259}}, WindowCase{3, 2, 2, 352, 288, true, {4, 1, 1412, 289}},
        WindowCase{3, 2, 3, 480, 480, true, {240, 1, 1200, 241}},
        WindowCase{3, 2, 2, 480, 576, true, {216, 3, 1176, 243}},
        WindowCase{3, 2, 2, 720, 480, true, {0, 19, 1440, 259}}, WindowCase{3, 2, 3, 720, 576, true, {0, 1, 1440, 289}},
        WindowCase{3, 2, 5, 720, 576, false, {}}, WindowCase{3, 2, 1, 640, 480, false, {}},
        // type 3, progressive and whole fields: the front end's windows
        WindowCase{3, 1, 1, 320, 240, true, {0, 0, 640, 240}}, WindowCase{3, 1, 5, 720, 576, true, {0, 0, 1440, 288}},
        WindowCase{3, 3, 2, 320, 240, true, {0, 0, 1440, 288}}),
    [](const ::testing::TestParamInfo<WindowCase> &i) {
        const WindowCase &c = i.param;
        // Test names have to be unique and may hold only letters, digits and underscores. The
        // first case becomes Type0Voc2Standard1_176x144; a new case that repeats all five values
        // would clash.
        return "Type" + std::to_string(c.type) + "Voc" + std::to_string(c.output_configuration) + "Standard" +
               std::to_string(c.standard) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height);
    });

// ---- type 3 ----

TEST_F(Type3, SetsUpTheBridgeWithItsThreeRows)
{
    use(3, 2, 1);
    ctx->usSENSOR_CTRL = 0x33;
    ASSERT_EQ(Type3_InitORV77XXRegister(ctx), STATUS_SUCCESS);
    std::vector<Req> w = bridge_writes(dev->requests());
    ASSERT_GE(w.size(), 7u);
    // The three rows of this type, 0x2FF, 0x500 and 0x50C, sit between the common rows 0x103 and
    // 0x018, so the shared part of the set-up carries on after them.
    EXPECT_EQ(std::vector<Req>(w.begin(), w.begin() + 7),
              (std::vector<Req>{W(0x203, 0x42), W(0x00D, 0x00), W(0x00F, 0x02), W(0x103, 0x00), W(0x2FF, 0x01),
                                W(0x500, 0x00), W(0x50C, 0x01)}));
    EXPECT_EQ(w[7], W(0x018, 0x00));
    EXPECT_EQ(dev->bridge().capture_window().y1, 0x0103);
    EXPECT_TRUE(dev->bridge().protocol_errors().empty());
}

TEST_F(Type3, WritesItsRegisterSetsWithSixteenBitSubaddresses)
{
    use(3, 2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    // Binding and the bridge set-up come first, so the log is emptied to count only what the
    // register set writes.
    model->clear_log();
    ASSERT_EQ(Type3_InitDecoderReg(ctx), STATUS_SUCCESS);
    Writes w525 = chip_writes(*model);
    ASSERT_EQ(w525.size(), 56u);
    EXPECT_EQ(w525.front(), (std::pair<uint16_t, uint8_t>{0x000, 0x00}));
    EXPECT_EQ(w525[1], (std::pair<uint16_t, uint8_t>{0x001, 0x20}));
    // The first row here above 0xFF that is checked: its sub-address does not fit in one byte, so
    // it shows that both bytes reach the chip.
    EXPECT_EQ(w525[39], (std::pair<uint16_t, uint8_t>{0x11F, 0xB7}));
    EXPECT_EQ(w525.back(), (std::pair<uint16_t, uint8_t>{0x2AB, 0x00}));
    EXPECT_EQ(model->reg(0x10E), 0x8B);
    EXPECT_EQ(model->reg(0x193), 0xA1);
    EXPECT_EQ(model->reg(0x2A9), 0xFD);

    // The routine reads the standard from the settings at each call, so changing the field is
    // enough to get the other set.
    ctx->VDC.Setting.ulVideoStandard = VIDEO_STANDARD_PAL_B;
    model->clear_log();
    ASSERT_EQ(Type3_InitDecoderReg(ctx), STATUS_SUCCESS);
    Writes w625 = chip_writes(*model);
    ASSERT_EQ(w625.size(), 89u);
    // Both sets share their first 52 writes. The 525-line set adds 4 more (56) and the 625-line
    // set 37 (89).
    EXPECT_EQ(Writes(w625.begin(), w625.begin() + 52), Writes(w525.begin(), w525.begin() + 52));
    EXPECT_EQ(w625[52], (std::pair<uint16_t, uint8_t>{0x1C0, 0x07}));
    // Four rows are sent twice in a row, entries 53 to 56 and again 57 to 60, so merging
    // duplicates would change the sequence.
    EXPECT_EQ(Writes(w625.begin() + 53, w625.begin() + 57), Writes(w625.begin() + 57, w625.begin() + 61));
    EXPECT_EQ(model->reg(0x455), 0x01);
    EXPECT_EQ(model->reg(0x472), 0x10);
    EXPECT_EQ(model->reg(0x59B), 0xD2);
    EXPECT_EQ(w625.back(), (std::pair<uint16_t, uint8_t>{0x59F, 0x00}));
}

TEST_F(Type3, IdentifiesItselfThroughItsIdentityWindow)
{
    use(3, 2, 1);
    // Works without a bind. The check leaves 0xFE in 0x5A4 and 0x01 in 0x5A7, which the two reads
    // after it confirm.
    EXPECT_TRUE(Type3_IsMe(ctx));
    EXPECT_EQ(model->reg(0x5A4), 0xFE);
    EXPECT_EQ(model->reg(0x5A7), 0x01);
    model->set_present(false);
    EXPECT_FALSE(Type3_IsMe(ctx));
}

TEST_F(Type3, SourcesSelectTheInputMode)
{
    // The result for 0x002 depends on the standard as well as the source: for source 0, standards
    // 1 and 5 turn 0x3C into 0x30, while standard 2 gives 0xB0, the same with bit 7 set.
    struct {
        ULONG standard, source;
        uint8_t r002;  // from 0x3C
        uint8_t r009;  // from 0x55 (S-video) or 0xD5
    } const cases[] = {
        {1, 0, 0x30, 0x55}, {2, 0, 0xB0, 0x55}, {5, 0, 0x30, 0x55}, {1, 1, 0x89, 0xD5},
        {2, 2, TYPE3_TUNER_INPUT_MODE, 0x55},
    };
    use(3, 2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    for (const auto &c : cases) {
        SCOPED_TRACE("standard " + std::to_string(c.standard) + ", source " + std::to_string(c.source));
        ctx->VDC.Setting.ulVideoStandard = c.standard;
        // Loaded again for every case, because the case before has changed the register and the
        // routine keeps some of its bits.
        model->set_reg(0x002, 0x3C);
        // Starts with bit 7 opposite to the expected result, so a routine that left 0x009 alone
        // would fail. Source 1 sets the bit and the other sources clear it.
        model->set_reg(0x009, c.source == 1 ? 0x55 : 0xD5);
        EXPECT_EQ(Type3_SetVideoSource(ctx, c.source), STATUS_SUCCESS);
        EXPECT_EQ(model->reg(0x002), c.r002);
        EXPECT_EQ(model->reg(0x009), c.r009);
        EXPECT_EQ(ctx->VDC.Setting.ulVideoSource, c.source);
    }
}

TEST_F(Type3, SecamSetsTheChromaRegisters)
{
    use(3, 2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    model->clear_log();
    EXPECT_EQ(Type3_SetVideoStandard(ctx, VIDEO_STANDARD_SECAM_L), STATUS_SUCCESS);
    EXPECT_EQ(chip_writes(*model), (Writes{{0x00E, 0xD0}, {0x00F, 0x80}}));
    model->clear_log();
    // PAL_B causes no chip write at all, even straight after SECAM.
    EXPECT_EQ(Type3_SetVideoStandard(ctx, VIDEO_STANDARD_PAL_B), STATUS_SUCCESS);
    EXPECT_TRUE(chip_writes(*model).empty());
}

TEST_F(Type3, PictureControls)
{
    struct {
        ULONG id, value;
        uint16_t reg;
        // The byte for the chip is scaled from the control's value: saturation is divided by 4, so
        // 256 gives 64 and 511 gives 127 with the remainder dropped. Hue goes through the signed
        // mapping, 0 to 0x80 and 270 to 63. Brightness 300 is out of range and falls back to 128.
        uint8_t written;
    } const cases[] = {{0, 300, 0x00A, 128}, {1, 127, 0x00B, 0x7F}, {2, 0, 0x00D, 0x80},
                       {2, 270, 0x00D, 63},  {3, 256, 0x00C, 64},   {3, 511, 0x00C, 127}};
    use(3, 2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    for (const auto &c : cases) {
        model->clear_log();
        EXPECT_EQ(Type3_SetVideoColor(ctx, c.id, c.value), STATUS_SUCCESS);
        // Compares the whole log, so a control that wrote a second register would fail as well.
        EXPECT_EQ(chip_writes(*model), (Writes{{c.reg, c.written}})) << c.id << " " << c.value;
    }
    model->clear_log();
    // Control 5 has no register on this chip; the value goes into the settings only.
    EXPECT_EQ(Type3_SetVideoColor(ctx, 5, 30), STATUS_SUCCESS);
    EXPECT_TRUE(chip_writes(*model).empty());
    EXPECT_EQ(ctx->VDC.Decoder.Setting.ProcAmp.ulGamma, 30u);
}

TEST_F(Type3, ScalingToHalfWidthAndHeight)
{
    use(3, 1, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    EXPECT_TRUE(Type3_SetScale(ctx, 720, 480, 360, 240, 1));
    // The width is reduced in two steps: a whole-number prescale, 720 / 360 = 2, and then a fine
    // ratio where 1024 stands for 1:1. The prescale does all the work here, so the fine value is
    // 1024.
    EXPECT_EQ(model->reg(0x060), 2);
    EXPECT_EQ(model->reg(0x061), 1);
    EXPECT_EQ(model->reg(0x062), 0x09);
    EXPECT_EQ(model->reg(0x063), 0x00);
    EXPECT_EQ(model->reg(0x064), 0x80);
    EXPECT_EQ(model->reg(0x06C) | (model->reg(0x06D) << 8), 1024);
    // The vertical ratio uses the same unit: 480 / 240 = 2, times 1024 is 2048.
    EXPECT_EQ(model->reg(0x070) | (model->reg(0x071) << 8), 2048);
    EXPECT_EQ(model->reg(0x072), 0);
    EXPECT_EQ(model->reg(0x065), 0x40);
    EXPECT_EQ(model->reg(0x066), 0x40);
    EXPECT_EQ(model->reg(0x194), 120);  // 2 x (840 - 360) / 8
    // the fixed rows of the 525-line standards
    EXPECT_EQ(model->reg(0x000), 0x05);
    EXPECT_EQ(model->reg(0x044), 0x88);
    EXPECT_EQ(model->reg(0x069), 0x03);
    EXPECT_EQ(model->reg(0x1A1), 0xB9);
}

TEST_F(Type3, TheScalerClampsInsteadOfFailing)
{
    use(3, 1, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    struct {
        ULONG standard, in_w, in_h, out_w, out_h;
        uint8_t r194, p, f0;
        // Fine is the input width times 1024 over prescale times output width: 720 x 1024 / 848 =
        // 869, and with 841 it is 876. For one pixel 720 x 1024 / 63 = 11702 is cut to 0x1FFF. The
        // vertical value counts whole ratios only: 576 / 100 is taken as 5, and 5 x 1024 = 0x1400.
        ULONG fine, v;
        uint8_t r072, gain;
    } const cases[] = {
        {1, 720, 480, 848, 240, 0xFE, 1, 0, 869, 2048, 0, 0x40},    // wider than the input
        {1, 720, 480, 841, 240, 0x00, 1, 0, 876, 2048, 0, 0x40},    // -2 / 8 is 0
        {2, 720, 576, 1, 100, 0xD3, 63, 0x3F, 0x1FFF, 0x1400, 1, 11},  // ratio 720 -> 63; 5 lines -> 0x1400
        {2, 720, 576, 0, 0, 0x00, 0, 0, 720, 0, 0, 0x40},            // no output size
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.out_w) + "x" + std::to_string(c.out_h));
        ctx->VDC.Setting.ulVideoStandard = c.standard;
        // TRUE is expected for every row, including an output of 0 x 0, which must not lead to a
        // division by zero.
        EXPECT_TRUE(Type3_SetScale(ctx, c.in_w, c.in_h, c.out_w, c.out_h, 0));
        // The value is signed and stored as a byte: for 848, 2 x (840 - 848) / 8 = -2 is 0xFE, and
        // for 841 the division rounds toward zero.
        EXPECT_EQ(model->reg(0x194), c.r194);
        EXPECT_EQ(model->reg(0x060), c.p);
        EXPECT_EQ(model->reg(0x061), c.f0);
        EXPECT_EQ(model->reg(0x06C) | (model->reg(0x06D) << 8), static_cast<int>(c.fine));
        EXPECT_EQ(model->reg(0x070) | (model->reg(0x071) << 8), static_cast<int>(c.v));
        EXPECT_EQ(model->reg(0x072), c.r072);
        EXPECT_EQ(model->reg(0x065), c.gain);
    }
}

TEST_F(Type3, ScalerWindowRegistersAndReset)
{
    use(3, 1, 2);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    EXPECT_TRUE(Type3_SetInputOffset(ctx));
    EXPECT_TRUE(Type3_SetInputSize(ctx));
    // An odd height on purpose: the register holds lines of one field, rounded up, so 575 reads
    // back as 288.
    EXPECT_TRUE(Type3_SetOutputSize(ctx, 720, 575));
    ULONG a = 0, b = 0;
    EXPECT_TRUE(Type3_GetInputOffset(ctx, &a, &b));
    EXPECT_EQ(a, 0x90u);
    EXPECT_EQ(b, 0x19u);
    EXPECT_TRUE(Type3_GetInputSize(ctx, &a, &b));
    EXPECT_EQ(a, 863u);
    EXPECT_EQ(b, 312u);
    EXPECT_TRUE(Type3_GetOutputSize(ctx, &a, &b));
    EXPECT_EQ(a, 720u);
    EXPECT_EQ(b, 288u);
    // Changing the field is enough for the next calls, as offset and size are chosen from the
    // current standard each time. The output size does not take part and is not set again.
    ctx->VDC.Setting.ulVideoStandard = 1;
    EXPECT_TRUE(Type3_SetInputOffset(ctx));
    EXPECT_TRUE(Type3_SetInputSize(ctx));
    EXPECT_TRUE(Type3_GetInputOffset(ctx, &a, &b));
    EXPECT_EQ(a, 0x8Au);
    EXPECT_EQ(b, 0x16u);
    EXPECT_TRUE(Type3_GetInputSize(ctx, &a, &b));
    EXPECT_EQ(a, 857u);
    EXPECT_EQ(b, 261u);

    // The reset sets bit 7 and clears it again, keeping the other bits: 0x43, then 0xC3, then
    // 0x43. Starting from 0 would not show that they survive.
    model->set_reg(0x004, 0x43);
    model->clear_log();
    EXPECT_TRUE(Type3_SoftwareResetScaler(ctx));
    EXPECT_EQ(chip_writes(*model), (Writes{{0x004, 0xC3}, {0x004, 0x43}}));
}

TEST_F(Type3, VersionIsTheHighNibble)
{
    use(3, 2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    model->set_reg(0x000, 0x5A);
    // 0x5A shifted right by four is 5.
    EXPECT_EQ(Type3_GetDeviceVersion(ctx), 5u);
    model->set_present(false);
    // The failure code comes back whole and is not shifted like a version, so a caller can
    // recognise it.
    EXPECT_EQ(Type3_GetDeviceVersion(ctx), BRIDGE_READ_FAILED);
}

// ---- the bounded status read ----

TEST_F(Type3, TheStatusReadWaitsAtMost500StatusReads)
{
    use(3, 2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    set_scene(model.get(), sim::DecoderScene{true, false, 0});
    model->set_reg(0x002, 0x00);
    // A known value to look for afterwards: the read has to put 0x2FF back as it was, whether it
    // succeeds or runs out of polls.
    dev->bridge().set_reg(0x2FF, 0x01);

    // the data on the 500th status read
    dev->bridge().set_i2c_polls_before_done(499);
    // With 499 busy answers the 500th read of 0x201 reports the data, which is the last one the
    // limit allows.
    mark();
    // A filler that differs from the expected 0x21, so a successful read must change it and a
    // failed one must leave it.
    UCHAR byte = 0x1F;
    EXPECT_TRUE(I2C_ReadDecoderByte(ctx, 0x42, &byte));
    EXPECT_EQ(byte, 0x21);  // locked, 525 lines
    EXPECT_EQ(count_of(dev->requests(), 0, 0x201), 500u);
    EXPECT_EQ(count_of(dev->requests(), 0, 0x209), 1u);
    EXPECT_EQ(dev->bridge().reg(0x2FF), 0x01);  // restored

    // never: no data read
    dev->bridge().set_i2c_polls_before_done(500);
    // One more busy answer than before: the loop gives up after the same 500 reads and never
    // fetches the data register 0x209.
    mark();
    byte = 0x1F;
    EXPECT_FALSE(I2C_ReadDecoderByte(ctx, 0x42, &byte));
    EXPECT_EQ(byte, 0x1F);
    EXPECT_EQ(count_of(dev->requests(), 0, 0x201), 500u);
    EXPECT_EQ(count_of(dev->requests(), 0, 0x209), 0u);
    EXPECT_EQ(dev->bridge().reg(0x2FF), 0x01);
    dev->bridge().set_i2c_polls_before_done(1);
    // the status operations report the failure
    dev->bridge().wedge_i2c(true, 0);
    // The result is written only on success, so the 7 has to survive the failed call.
    ULONG locked = 7;
    EXPECT_FALSE(Type3_IsInHSyncLock(ctx, &locked));
    EXPECT_EQ(locked, 7u);
}

TEST_F(Type3, TheStatusReadNeedsTheCrossbarAndAnAnswer)
{
    use(3, 2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    // The crossbar flag is tested before anything is sent, which is why the request list must stay
    // empty for both calls.
    ctx->VDC.CrossBarInfo.m_fInitialized = FALSE;
    mark();
    UCHAR byte = 0x1F;
    EXPECT_FALSE(I2C_ReadDecoderByte(ctx, 0x42, &byte));
    ULONG lines = 7;
    EXPECT_FALSE(Type3_Is525LinesVideo(ctx, &lines));
    EXPECT_EQ(lines, 7u);
    EXPECT_TRUE(dev->requests().empty());

    // a chip that does not acknowledge sends no data
    ctx->VDC.CrossBarInfo.m_fInitialized = TRUE;
    model->set_present(false);
    EXPECT_FALSE(I2C_ReadDecoderByte(ctx, 0x42, &byte));
    EXPECT_EQ(byte, 0x1F);
    // a failed request ends it
    model->set_present(true);
    // Fails a single access, so the call after it succeeds: an aborted read does not spoil the
    // next one.
    dev->fail_register(0x208, 1);
    EXPECT_FALSE(I2C_ReadDecoderByte(ctx, 0x42, &byte));
    EXPECT_TRUE(I2C_ReadDecoderByte(ctx, 0x42, &byte));
    // A null buffer is refused with FALSE.
    EXPECT_FALSE(I2C_ReadDecoderByte(ctx, 0x42, nullptr));
}

}  // namespace
}  // namespace frontend_test
