// The QX4410 decoder (types 11 and 13) against its chip model: register
// images, source switching with block-reset pulses, windows, the 4-bit hue
// and the other picture controls.
#include <string>

#include "decoder_models.h"

namespace frontend_test {
namespace {

using QX4410 = DecoderFixture;
using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

// Runs the decoder's register code against a simulated chip and compares what reaches it with
// tables of expected writes. A test picks decoder type, output configuration and standard with
// use(), then binds or initialises the context, clears the chip's log and calls the function under
// test, so that the log holds that call's writes alone. Results are read as the ordered log, as
// the last value written to a register, or as the chip's and bridge's present state. Loops that
// call use() again for each row detach the chip at the end of a pass.
sim::Qx4410 &qx(const std::shared_ptr<sim::I2cChip> &chip) { return dynamic_cast<sim::Qx4410 &>(*chip); }

// ---- register images ----

TEST_F(QX4410, WritesTheWholeImageOfTheStandard)
{
    struct {
        ULONG standard;
        std::vector<std::pair<uint16_t, uint8_t>> values;  // last written
        size_t writes;
    } const cases[] = {
        {1, {{0x00, 0x3E}, {0x02, 0x83}, {0x06, 0x00}, {0x08, 0x80}, {0x0E, 0x09}, {0x3B, 0x91}, {0x66, 0x8A},
             {0x7B, 0x80}, {0x7F, 0x00}, {0x65, 0x84}},
         129},
        {2, {{0x06, 0x07}, {0x08, 0xDB}, {0x10, 0xA8}, {0x19, 0x04}, {0x3B, 0x58}, {0x5F, 0x15}, {0x62, 0xBF},
             {0x66, 0x8C}, {0x67, 0x1E}, {0x68, 0xD8}, {0x69, 0x5B}, {0x6A, 0xF1}, {0x6C, 0x04}, {0x6E, 0x41},
             {0x6F, 0x41}, {0x70, 0x42}, {0x72, 0x83}, {0x79, 0x01}, {0x7B, 0xC2}, {0x7C, 0x0C}, {0x7D, 0x18},
             {0x7E, 0x80}, {0x7F, 0x80}, {0x0E, 0x09}, {0x20, 0xD0}},
         129},
        {4, {{0x0E, 0x79}}, 130},
        {5, {{0x0E, 0x49}, {0x08, 0xDB}}, 130},
    };
    DebugText dbg;
    // The sink is global and keeps a pointer to the local `dbg`, so it is cleared below before
    // `dbg` goes out of scope.
    DbgSetSink(DebugText::sink, &dbg);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.standard);
        use(11, 2, c.standard);
        ASSERT_EQ(bind(), STATUS_SUCCESS);
        // Binding may talk to the chip as well; clearing here leaves only the image in the log.
        model->clear_log();
        ASSERT_EQ(QX4410_InitDecoderReg(ctx), STATUS_SUCCESS);
        Writes w = chip_writes(*model);
        // An assertion and not an expectation, because the loop below indexes the first 128
        // entries.
        ASSERT_EQ(w.size(), c.writes);
        for (uint16_t r = 0; r < 128; ++r)
            EXPECT_EQ(w[r].first, r);
        EXPECT_EQ(w.back(), (std::pair<uint16_t, uint8_t>{0x65, 0x84}));
        // Compares the last write and not the first, so a register that is written again after the
        // image is checked with its final value.
        for (const auto &[reg, value] : c.values)
            EXPECT_EQ(last_write(*model, reg), value) << std::hex << reg;
        dev->bridge().detach(model->address());
    }
    DbgSetSink(nullptr, nullptr);
    EXPECT_NE(dbg.text.find(">>>>Enter QX4410_InitI2CRegister>>>>>\n"), std::string::npos);
}

// ---- sources ----

TEST_F(QX4410, CameraSourcesReprogramTheInputWithTwoBlockResets)
{
    // The filter rows of each source and line count as written (-1: not
    // written), and registers the source changes from the image.
    struct {
        ULONG standard, source;
        uint8_t r02;  // from the 525-line image's 0x83
        // The value is an int so that -1, for a register the call must leave alone, stays outside
        // the range of a register byte.
        std::vector<std::pair<uint16_t, int>> values;
        int gpio3;
    } const cases[] = {
        {1, 0, 0x83, {{0x66, 0xAC}, {0x67, 0x1F}, {0x68, 0xD8}, {0x69, -1}, {0x6B, -1}, {0x6D, -1}, {0x3F, 0x15},
                      {0x73, 0xEF}}, 1},
        {2, 0, 0x83, {{0x66, 0x8A}, {0x67, 0x22}, {0x68, -1}, {0x69, 0x7B}, {0x6B, 0x00}, {0x6D, 0x00}}, 1},
        {1, 1, 0xB2, {{0x66, 0x88}, {0x67, 0x1D}, {0x68, 0xD4}, {0x69, -1}, {0x6B, -1}, {0x6D, -1}, {0x3F, 0x14},
                      {0x09, 0x88}}, 0},
        {5, 1, 0xB2, {{0x66, 0xA8}, {0x67, 0x1F}, {0x68, -1}, {0x69, 0xB3}, {0x6B, 0x00}, {0x6D, 0x04}}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("standard " + std::to_string(c.standard) + ", source " + std::to_string(c.source));
        use(11, 2, c.standard);
        initialise(ctx);
        // the image as the chip holds it after initialisation
        ASSERT_EQ(QX4410_InitDecoderReg(ctx), STATUS_SUCCESS);
        // These two start with the bit the source changes in its other state. Source 0 must turn
        // 0x73 from 0xFF to 0xEF, clearing bit 4, and source 1 must turn 0x09 from 0x08 to 0x88,
        // setting bit 7.
        model->set_reg(0x09, 0x08);
        model->set_reg(0x73, 0xFF);
        // The model's counter runs on from initialisation, so the pulses of this call are a
        // difference.
        const unsigned resets = qx(model).block_resets();
        const LONGLONG before = now_ms();
        model->clear_log();
        EXPECT_EQ(QX4410_SetVideoSource(ctx, c.source), STATUS_SUCCESS);
        EXPECT_EQ(qx(model).block_resets() - resets, 2u);
        // A lower bound only: each of the two pulses has to last at least QX4410_BLOCK_RESET_MS,
        // and a slow machine may take longer.
        EXPECT_GE(now_ms() - before, 2 * QX4410_BLOCK_RESET_MS);
        // Camera sources end with the block released, unlike the tuner source, whose last write to
        // 0x65 leaves it held.
        EXPECT_FALSE(qx(model).block_held_in_reset());
        EXPECT_EQ(model->reg(0x02), c.r02);
        EXPECT_EQ(model->reg(0x2C), 0x40);
        EXPECT_EQ(model->reg(0x36), 0x3C);
        EXPECT_EQ(model->reg(0x37), 0x32);
        const uint8_t comb[7] = {0xD0, 0x01, 0xFE, 0x07, 0xB0, 0x62, 0x40};
        for (uint16_t r = 0; r < 7; ++r)
            EXPECT_EQ(model->reg(0x20 + r), comb[r]);
        EXPECT_EQ(model->reg(0x74) & 0x10, 0x10);
        EXPECT_EQ(last_write(*model, 0x0D), 0x00);
        for (const auto &[reg, value] : c.values)
            EXPECT_EQ(last_write(*model, reg), value) << std::hex << reg;
        // GPIO 3 is bit 3 of bridge register 0x0000: high for source 0 and for the tuner, low for
        // source 1.
        EXPECT_EQ((dev->bridge().reg(0x0000) >> 3) & 1, c.gpio3);
        EXPECT_EQ(ctx->VDC.Setting.ulVideoSource, c.source);
        dev->bridge().detach(model->address());
    }
}

// The order matters as much as the values. Bit 3 of 0x02 is set first (0x83 to 0x8B) and cleared
// near the end, and bit 4 of 0x74 is clear (0x43) while the comb registers 0x20 to 0x26 are
// loaded, then set again (0x53). Register 0x08 ends as 0x9B for both standards: from 0xDB that is
// bit 6 cleared, from 0x80 it is bits 0, 1, 3 and 4 added.
TEST_F(QX4410, TheTunerSourceProgramsTheTunersClampAndComb)
{
    // Every write in order, from the image of the standard (0x02 0x83, 0x09
    // 0x08, 0x73 0xEF, 0x3F 0x15, 0x74 0x53) and 0x08 as the chip reads it:
    // 0x80 or 0xDB with bit 6, the 525-line lock, clear (no camera locked).
    struct {
        ULONG standard;
        Writes writes;
    } const cases[] = {
        {1,
         {{0x02, 0x8B}, {0x09, 0x08}, {0x73, 0xFF}, {0x2C, 0x64}, {0x66, 0xAC}, {0x67, 0x1F}, {0x68, 0xD8},
          {0x35, 0x00}, {0x36, 0x37}, {0x37, 0x2D}, {0x3F, 0x17}, {0x08, 0x9B}, {0x65, 0x04}, {0x65, 0x84},
          {0x74, 0x43}, {0x20, 0x45}, {0x21, 0x01}, {0x22, 0x34}, {0x23, 0x33}, {0x24, 0x06}, {0x25, 0xE0},
          {0x26, 0x82}, {0x74, 0x53}, {0x02, 0x83}, {0x65, 0x04}, {0x0D, 0x83}}},
        {2,
         {{0x02, 0x8B}, {0x09, 0x08}, {0x73, 0xFF}, {0x2C, 0x64}, {0x66, 0xAA}, {0x67, 0x21}, {0x69, 0x7B},
          {0x6B, 0x00}, {0x6D, 0x00}, {0x35, 0x00}, {0x36, 0x2D}, {0x37, 0x23}, {0x3F, 0x16}, {0x08, 0x9B},
          {0x65, 0x04}, {0x65, 0x84}, {0x74, 0x43}, {0x20, 0x5B}, {0x21, 0x00}, {0x22, 0x00}, {0x23, 0x00},
          {0x24, 0x00}, {0x25, 0x00}, {0x26, 0x00}, {0x74, 0x53}, {0x02, 0x83}, {0x65, 0x04}, {0x0D, 0x83}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.standard);
        use(11, 2, c.standard);
        initialise(ctx);
        ASSERT_EQ(QX4410_InitDecoderReg(ctx), STATUS_SUCCESS);
        // Bit 7 of 0x65 falls twice in the sequence (0x84 to 0x04) but rises only once, and the
        // model counts one reset. A pulse therefore counts when the block is released.
        const unsigned resets = qx(model).block_resets();
        model->clear_log();
        EXPECT_EQ(QX4410_SetVideoSource(ctx, VIDEO_SOURCE_TUNER), STATUS_SUCCESS);
        EXPECT_EQ(chip_writes(*model), c.writes);
        // one pulse, and the block is left in reset as the sequence ends
        EXPECT_EQ(qx(model).block_resets() - resets, 1u);
        EXPECT_EQ(selected_input(model.get()), 2);
        EXPECT_EQ((dev->bridge().reg(0x0000) >> 3) & 1, 1);
        dev->bridge().detach(model->address());
    }
}

// ---- windows ----

struct WindowCase {
    ULONG output_configuration, standard;
    LONG width, height;
    bool vbi;
    // False where the call must leave the bridge's window registers alone. In VBI rows the window
    // stays empty because the test does not compare it.
    bool written;
    // Left, top, right and bottom. A 480-wide stream takes 960 horizontal units, two a pixel (216
    // to 1176), and its 480 lines take 240, one field (15 to 255).
    sim::CaptureWindow window;
    SHORT pal_fix_field;
    int start_line_offset;
    SHORT missing_line;
};

class QX4410Windows : public DecoderFixture, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(QX4410Windows, ByOutputConfigurationStandardAndStreamSize)
{
    const WindowCase &c = GetParam();
    use(11, c.output_configuration, c.standard);
    if (c.vbi) {
        enable_vbi();
    }
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    stream(c.width, c.height);
    // Marker values the call has to deal with: 0xEE must survive in rows that write no window, and
    // the 9 must be replaced in every row, by 0 or -4, even where no window is written.
    dev->bridge().set_reg(0x110, 0xEE);
    ctx->strVBI.VbiDecoderStartLineOffset = 9;
    EXPECT_EQ(QX4410_SetVideoStandard(ctx, c.standard), STATUS_SUCCESS);
    if (!c.written) {
        EXPECT_EQ(dev->bridge().reg(0x110), 0xEE);
    } else if (!c.vbi) {
        expect_window(c.window);
    }
    EXPECT_EQ(ctx->PalFixField, c.pal_fix_field);
    EXPECT_EQ(ctx->PalFixFrame, 2 * c.pal_fix_field);
    EXPECT_EQ(ctx->strVBI.VbiDecoderStartLineOffset, c.start_line_offset);
    EXPECT_EQ(ctx->PalFixMissingLine, c.missing_line);
}

// Output configuration 3 uses the full 1440-unit width even for a 320x240 stream, while
// configuration 2 picks the window by standard and stream size. The last two rows, a 640x480
// stream and standard 0, match no window and leave the bridge unwritten.
INSTANTIATE_TEST_SUITE_P(
    Cases, QX4410Windows,
    ::testing::Values(
        WindowCase{3, 1, 320, 240, false, true, {0, 1, 1440, 241}, 0, 0, 0},
        WindowCase{3, 4, 320, 240, true, true, {}, 0, -4, 0},
        WindowCase{3, 2, 320, 240, false, true, {0, 1, 1440, 285}, 4, 0, 0},
        WindowCase{3, 3, 320, 240, true, true, {}, 4, 0, 1},
        WindowCase{2, 1, 176, 144, false, true, {4, 15, 1412, 255}, 0, 0, 0},
        WindowCase{2, 6, 480, 480, false, true, {216, 15, 1176, 255}, 0, 0, 0},
        WindowCase{2, 1, 720, 480, true, true, {}, 0, -4, 0},
        WindowCase{2, 2, 176, 144, false, true, {4, 1, 1412, 289}, 0, 0, 0},
        WindowCase{2, 5, 352, 240, false, true, {4, 19, 1412, 259}, 0, 0, 0},
        WindowCase{2, 2, 480, 480, false, true, {240, 1, 1200, 241}, 0, 0, 0},
        WindowCase{2, 2, 480, 576, false, true, {216, 3, 1176, 243}, 0, 0, 0},
        WindowCase{2, 5, 720, 480, false, true, {0, 19, 1440, 259}, 0, 0, 0},
        WindowCase{2, 2, 720, 576, false, true, {0, 1, 1440, 285}, 4, 0, 0},
        WindowCase{2, 5, 720, 576, true, true, {}, 4, 0, 1},
        WindowCase{2, 3, 720, 576, false, true, {0, 1, 1440, 289}, 0, 0, 0},
        WindowCase{2, 3, 352, 288, false, true, {4, 1, 1412, 289}, 0, 0, 0},
        WindowCase{2, 1, 640, 480, false, false, {}, 0, 0, 0},
        WindowCase{2, 0, 720, 480, false, false, {}, 0, 0, 0}),
    [](const ::testing::TestParamInfo<WindowCase> &i) {
        // gtest wants unique names of letters, digits and underscores. The second row becomes
        // Voc3Standard4_320x240Vbi.
        const WindowCase &c = i.param;
        return "Voc" + std::to_string(c.output_configuration) + "Standard" + std::to_string(c.standard) + "_" +
               std::to_string(c.width) + "x" + std::to_string(c.height) + (c.vbi ? "Vbi" : "");
    });

TEST_F(QX4410, SecamSetsTheChromaModeInInterlacedMode)
{
    use(11, 2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    stream(720, 576);
    model->clear_log();
    EXPECT_EQ(QX4410_SetVideoStandard(ctx, VIDEO_STANDARD_SECAM_L), STATUS_SUCCESS);
    EXPECT_EQ(chip_writes(*model), (Writes{{0x0E, 0x86}}));
    // Changed directly in the context without binding again, since the function looks at the
    // configuration on each call. With 3 the same standard writes nothing to the chip.
    ctx->VDC.Setting.ulVideoOutputConfiguration = 3;
    model->clear_log();
    EXPECT_EQ(QX4410_SetVideoStandard(ctx, VIDEO_STANDARD_SECAM_L), STATUS_SUCCESS);
    EXPECT_TRUE(chip_writes(*model).empty());
}

// ---- picture controls ----

TEST_F(QX4410, TheHueIsASignAndFourBitsBesideBitsFourToSix)
{
    struct {
        ULONG value;
        uint8_t before, written;
    } const cases[] = {
        {180, 0x5F, 0x50}, {0, 0x00, 0x8F}, {360, 0x2A, 0x2F}, {90, 0xFF, 0xF7},
        {270, 0x80, 0x07}, {179, 0x00, 0x80}, {361, 0x33, 0x30},
    };
    use(11, 2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        model->set_reg(0x0D, c.before);
        model->clear_log();
        EXPECT_EQ(QX4410_SetVideoColor(ctx, VIDEO_COLOR_HUE, c.value), STATUS_SUCCESS);
        EXPECT_EQ(chip_writes(*model), (Writes{{0x0D, c.written}}));
    }
    // a register that cannot be read is not written
    dev->bridge().nack_address(QX4410_I2C_ADDRESS);
    mark();
    // Bits 4 to 6 must come from the chip, so without a successful read there is no value to
    // write, and the failure has to reach the caller.
    EXPECT_NE(QX4410_SetVideoColor(ctx, VIDEO_COLOR_HUE, 0), STATUS_SUCCESS);
    for (const auto &r : dev->requests())
        EXPECT_FALSE(r.request == 1 && r.index == 0x204);
}

// Contrast is scaled from 0..127 to 0..255 and saturation from 0..511, both cut down: 64 * 255 /
// 127 gives 128, and 256 * 255 / 511 gives 127. Brightness goes through unchanged, but 256 is out
// of range and becomes 128. Ids 4 and 6 succeed without a write.
TEST_F(QX4410, BrightnessContrastAndSaturation)
{
    struct {
        ULONG id, value;
        Writes writes;
    } const cases[] = {
        {0, 200, {{0x0A, 200}}}, {0, 256, {{0x0A, 128}}}, {1, 64, {{0x0B, 128}}}, {1, 127, {{0x0B, 255}}},
        {3, 256, {{0x0C, 127}}}, {3, 511, {{0x0C, 255}}}, {4, 5, {}},           {6, 2, {}},
    };
    use(13, 2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    // Binding turns type 13 into 11, so the general VDC_SetVideoColor below reaches the same code
    // for both types.
    EXPECT_EQ(ctx->VDC.Decoder.usDeviceID, 11);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " = " + std::to_string(c.value));
        model->clear_log();
        EXPECT_EQ(VDC_SetVideoColor(ctx, c.id, c.value), STATUS_SUCCESS);
        EXPECT_EQ(chip_writes(*model), c.writes);
    }
}

}  // namespace
}  // namespace frontend_test
