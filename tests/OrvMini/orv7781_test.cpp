// The ORV7781 decoder (type 4) against its chip model: register sets,
// sources with the capture restart and the tuner's standard, windows,
// picture controls, the scaler's register sets, VBI and version.
#include <cstddef>
#include <string>

#include "decoder_models.h"

namespace frontend_test {
namespace {

using ORV7781 = DecoderFixture;
using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

// The complete write list is compared, order included. The two standards differ in more than
// values: the NTSC M set also writes 0xB2, which the PAL N set leaves out.
TEST_F(ORV7781, WritesTheRegisterSetOfTheStandard)
{
    use(4, 2, VIDEO_STANDARD_NTSC_M);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    // Drops the writes that bind() may have caused, so the list holds those of
    // ORV7781_InitDecoderReg() alone.
    model->clear_log();
    ASSERT_EQ(ORV7781_InitDecoderReg(ctx), STATUS_SUCCESS);
    EXPECT_EQ(chip_writes(*model), (Writes{{0x06, 0x05}, {0xB2, 0xE0}, {0x51, 0x03}, {0x52, 0xE0}, {0x55, 0xB0},
                                           {0x91, 0x69}, {0x92, 0x02}, {0x93, 0xE0}, {0x95, 0x51}, {0x37, 0x22},
                                           {0x3F, 0x80}}));
    // Only the setting changes and nothing is bound again, so the routine must read the standard
    // on each call.
    ctx->VDC.Setting.ulVideoStandard = VIDEO_STANDARD_PAL_N;
    model->clear_log();
    ASSERT_EQ(ORV7781_InitDecoderReg(ctx), STATUS_SUCCESS);
    EXPECT_EQ(chip_writes(*model), (Writes{{0x06, 0x05}, {0x51, 0x04}, {0x52, 0x00}, {0x55, 0x10}, {0x91, 0x88},
                                           {0x92, 0x02}, {0x93, 0xD0}, {0x95, 0x21}, {0x37, 0x22}, {0x3F, 0x80}}));
}

TEST_F(ORV7781, IdentifiesItselfByRegister0xC0AndReportsItsTag)
{
    use(4, 2, 1);
    EXPECT_TRUE(ORV7781_IsMe(ctx));
    // The probe includes a write of 0x60 to the register, not just a read.
    EXPECT_EQ(last_write(*model, 0xC0), 0x60);
    model->set_present(false);
    EXPECT_FALSE(ORV7781_IsMe(ctx));
    // Asked while the chip is absent, so the tag may not depend on an answer from it. Its
    // characters lie in memory order, which makes the value 0x31383737 on a little-endian machine.
    const ULONG tag = ORV7781_GetDeviceVersion(ctx);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&tag), 4), "7781");
}

// Both sources send seven writes that differ only in 0x07 and 0x30. With capture on, the bridge's
// capture enable must go off and on again around them.
TEST_F(ORV7781, CameraSourcesRestartCapture)
{
    struct {
        ULONG source;
        Writes writes;
    } const cases[] = {
        {VIDEO_SOURCE_SVIDEO,
         {{0x07, 0x09}, {0x30, 0x80}, {0xFF, 0x80}, {0x4E, 0x48}, {0x4F, 0x1D}, {0x12, 0x13}, {0x3B, 0x18}}},
        {VIDEO_SOURCE_COMPOSITE,
         {{0x07, 0x00}, {0x30, 0x00}, {0xFF, 0x80}, {0x4E, 0x48}, {0x4F, 0x1D}, {0x12, 0x13}, {0x3B, 0x18}}},
    };
    use(4, 2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    ctx->fCaptureOn = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        dev->bridge().set_reg(0x100, 0xB3);
        // The history keeps growing from case to case, so its length is noted here and only the
        // entries after it are compared below.
        const size_t changes = dev->bridge().capture_enable_history().size();
        const LONGLONG before = now_ms();
        model->clear_log();
        EXPECT_EQ(ORV7781_SetVideoSource(ctx, c.source), STATUS_SUCCESS);
        EXPECT_EQ(chip_writes(*model), c.writes);
        const std::vector<bool> history = dev->bridge().capture_enable_history();
        EXPECT_EQ(std::vector<bool>(history.begin() + static_cast<std::ptrdiff_t>(changes), history.end()),
                  (std::vector<bool>{false, true}));
        // The clock is virtual, so this measures the delays the routine asks for, at least 3 ms in
        // total, and not the speed of the machine.
        EXPECT_GE(now_ms() - before, 3);
        // The restart must put back the whole register, not just the enable bit.
        EXPECT_EQ(dev->bridge().reg(0x100), 0xB3);
        EXPECT_EQ(ctx->VDC.Setting.ulVideoSource, c.source);
    }
    // capture off: no restart
    ctx->fCaptureOn = 0;
    // Starts a new request log, so that the loop below sees the requests of this one call.
    mark();
    EXPECT_EQ(ORV7781_SetVideoSource(ctx, VIDEO_SOURCE_COMPOSITE), STATUS_SUCCESS);
    for (const auto &r : dev->requests())
        EXPECT_NE(r.index, 0x100);
}

// For tuner 11 the three registers follow the tuner's own standard, not the board's, which stays
// at 1. PAL M goes with the NTSC group, PAL N with PAL B, and SECAM L gets no writes to them.
TEST_F(ORV7781, TheTunerSourceFollowsTheTunersStandard)
{
    struct {
        LONG tuner;
        ULONG tuner_standard;  // KS_AnalogVideo bits
        int r4E, r4F, r12;     // -1: not written
    } const cases[] = {
        {11, 0x00000001, 0x40, 0x01, 0x12},  // NTSC M
        {11, 0x00000002, 0x40, 0x01, 0x12},  // NTSC M Japan
        {11, 0x00000200, 0x40, 0x01, 0x12},  // PAL M
        {11, 0x00000010, 0x42, 0x04, 0x10},  // PAL B
        {11, 0x00000100, 0x42, 0x04, 0x10},  // PAL I
        {11, 0x00000400, 0x42, 0x04, 0x10},  // PAL N
        {11, 0x00040000, -1, -1, -1},        // SECAM L
        {18, 0x00000001, -1, -1, -1},        // tuners with their own demodulator set-up
        {26, 0x00000010, -1, -1, -1},
    };
    use(4, 2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    for (const auto &c : cases) {
        SCOPED_TRACE("tuner " + std::to_string(c.tuner) + ", standard " + std::to_string(c.tuner_standard));
        ctx->VDC.TvTunerInfo.m_DeviceId = c.tuner;
        ctx->VDC.TvTunerInfo.m_ulVideoStandard = c.tuner_standard;
        // The two flags and the previous standard start out non-zero, so the zeros expected at the
        // end show that the call cleared them.
        ctx->bORV7781ColorLocked = 1;
        ctx->bORV7781SetReg0x3b = 1;
        ctx->VDC.Setting.ulPreVideoStandard = 2;
        model->clear_log();
        EXPECT_EQ(ORV7781_SetVideoSource(ctx, VIDEO_SOURCE_TUNER), STATUS_SUCCESS);
        Writes w = chip_writes(*model);
        // Fatal on purpose: the next line takes four elements from the start of the vector, which
        // would run past the end of a shorter one.
        ASSERT_GE(w.size(), 4u);
        EXPECT_EQ(Writes(w.begin(), w.begin() + 4), (Writes{{0x07, 0x04}, {0x30, 0x00}, {0xFF, 0x80}, {0x3B, 0x18}}));
        // last_write() gives -1 for a register that was not written, which is how the table marks
        // the cases without a demodulator set-up. The order of these writes is left open.
        EXPECT_EQ(last_write(*model, 0x4E), c.r4E);
        EXPECT_EQ(last_write(*model, 0x4F), c.r4F);
        EXPECT_EQ(last_write(*model, 0x12), c.r12);
        EXPECT_EQ(ctx->bORV7781ColorLocked, 0);
        EXPECT_EQ(ctx->bORV7781SetReg0x3b, 0);
        EXPECT_EQ(ctx->VDC.Setting.ulPreVideoStandard, 0u);
    }
}

// The window is compared only when written is true and vbi is false. The line offset and missing
// line are checked in every case.
struct WindowCase {
    ULONG output_configuration, standard;
    LONG width, height;
    bool vbi;
    bool written;
    sim::CaptureWindow window;
    int start_line_offset;
    SHORT missing_line;
};

// TEST_P needs a fixture that carries the parameter, so the plain alias used by the other tests
// will not do here.
class ORV7781Windows : public DecoderFixture, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(ORV7781Windows, ByOutputConfigurationStandardAndStreamSize)
{
    const WindowCase &c = GetParam();
    use(4, c.output_configuration, c.standard);
    if (c.vbi) {
        enable_vbi();
    }
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    stream(c.width, c.height);
    // Both start at 5, a value no case expects, so a result can only come from the call under
    // test.
    ctx->PalFixMissingLine = 5;
    ctx->strVBI.VbiDecoderStartLineOffset = 5;
    // A marker for the cases without a window: if 0x110 still reads 0xEE, the capture window was
    // left alone.
    dev->bridge().set_reg(0x110, 0xEE);
    model->clear_log();
    EXPECT_EQ(ORV7781_SetVideoStandard(ctx, c.standard), STATUS_SUCCESS);
    if (!c.written) {
        EXPECT_EQ(dev->bridge().reg(0x110), 0xEE);
    } else if (!c.vbi) {
        expect_window(c.window);
    }
    EXPECT_EQ(ctx->strVBI.VbiDecoderStartLineOffset, c.start_line_offset);
    EXPECT_EQ(ctx->PalFixMissingLine, c.missing_line);
    EXPECT_EQ(ctx->PalFixFrame, 0);
    // The counter runs from the start of the device, so this also requires that the set-up before
    // the call did not ask for the raw format.
    EXPECT_EQ(core_calls().raw_format, 1u);
}

// The spans can be checked by hand. In {20, 19, 1460, 259} the first and third numbers are 1440
// apart, twice the width of 720, and the second and fourth 240, half of 480 lines. Small
// interlaced sizes keep a wide span: 1412 - 4 = 1408, eight times 176. VBI cases leave the window
// empty as it is not compared; they expect an offset of -5 for NTSC M and 1, with one missing
// line, for PAL N.
INSTANTIATE_TEST_SUITE_P(
    Cases, ORV7781Windows,
    ::testing::Values(
        // interlaced
        WindowCase{2, 1, 176, 144, false, true, {4, 0, 1412, 240}, 0, 0},
        WindowCase{2, 4, 480, 480, false, true, {216, 0, 1176, 240}, 0, 0},
        WindowCase{2, 6, 720, 480, false, true, {0, 0, 1440, 240}, 0, 0},
        WindowCase{2, 1, 720, 480, true, true, {}, -5, 0},
        WindowCase{2, 2, 176, 144, false, true, {20, 0, 1428, 288}, 0, 0},
        WindowCase{2, 5, 352, 240, false, true, {20, 19, 1428, 259}, 0, 0},
        WindowCase{2, 2, 352, 288, false, true, {20, 0, 1428, 288}, 0, 0},
        WindowCase{2, 2, 480, 480, false, true, {232, 0, 1192, 240}, 0, 0},
        WindowCase{2, 5, 480, 576, false, true, {232, 0, 1192, 240}, 0, 0},
        WindowCase{2, 2, 720, 480, false, true, {20, 19, 1460, 259}, 0, 0},
        WindowCase{2, 2, 720, 576, false, true, {20, 0, 1460, 288}, 0, 0},
        WindowCase{2, 5, 720, 576, true, true, {}, 1, 1},
        WindowCase{2, 3, 720, 576, false, false, {}, 0, 0},
        WindowCase{2, 1, 640, 480, false, false, {}, 0, 0},
        // whole fields: the field window follows the decoder's own
        WindowCase{3, 1, 320, 240, false, true, {0, 0, 1440, 240}, 0, 0},
        WindowCase{3, 2, 320, 240, false, true, {0, 0, 1440, 288}, 0, 0},
        WindowCase{3, 1, 320, 240, true, true, {}, -5, 0},
        WindowCase{3, 5, 320, 240, true, true, {}, 1, 1},
        // progressive: the front end's window with this decoder's start bytes
        WindowCase{1, 1, 640, 480, false, true, {8, 0, 1288, 240}, 0, 0},
        WindowCase{1, 1, 720, 480, false, true, {20, 0, 1460, 240}, 0, 0},
        WindowCase{1, 2, 384, 288, false, true, {8, 0, 776, 288}, 0, 0},
        WindowCase{1, 2, 640, 480, false, true, {24, 0, 1304, 240}, 0, 0},
        WindowCase{1, 2, 320, 240, false, true, {0, 0, 640, 240}, 0, 0}),
    [](const ::testing::TestParamInfo<WindowCase> &i) {
        // Names must be unique within the suite and use only letters, digits and underscores. The
        // first case becomes Voc2Standard1_176x144; the Vbi suffix separates cases that are
        // otherwise equal.
        const WindowCase &c = i.param;
        return "Voc" + std::to_string(c.output_configuration) + "Standard" + std::to_string(c.standard) + "_" +
               std::to_string(c.width) + "x" + std::to_string(c.height) + (c.vbi ? "Vbi" : "");
    });

// Control 0 is stored as value - 128 in a signed byte, so 0 gives 0x80 and 255 gives 0x7F. Values
// out of range fall back: 256 writes the byte of 128, and 200 for control 1 writes 0x40. The
// results for control 2 fit value * 254 / 360 - 127: 179 gives 126 - 127 = -1, or 0xFF. Control 3
// is divided by four and goes to two registers. Controls 4 and 6 succeed without a write.
TEST_F(ORV7781, PictureControls)
{
    struct {
        ULONG id, value;
        Writes writes;
    } const cases[] = {
        {0, 0, {{0x71, 0x80}}},   {0, 128, {{0x71, 0x00}}}, {0, 255, {{0x71, 0x7F}}}, {0, 256, {{0x71, 0x00}}},
        {1, 127, {{0x70, 0x7F}}}, {1, 200, {{0x70, 0x40}}}, {2, 0, {{0x36, 0x81}}},   {2, 179, {{0x36, 0xFF}}},
        {2, 180, {{0x36, 0x00}}}, {2, 360, {{0x36, 0x7F}}}, {3, 256, {{0x72, 64}, {0x73, 64}}},
        {3, 511, {{0x72, 127}, {0x73, 127}}}, {4, 8, {}}, {6, 3, {}},
    };
    use(4, 2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " = " + std::to_string(c.value));
        model->clear_log();
        EXPECT_EQ(ORV7781_SetVideoColor(ctx, c.id, c.value), STATUS_SUCCESS);
        EXPECT_EQ(chip_writes(*model), c.writes);
    }
}

TEST_F(ORV7781, KeepsTheGpioValueOnSetUp)
{
    use(4, 2, 1);
    ctx->usGPIO_VAL[0] = 0x28;
    ASSERT_EQ(ORV7781_SetGPIO(ctx), STATUS_SUCCESS);
    // Bits 3 to 6 must be set in the direction mask; the other bits are not checked.
    EXPECT_EQ(ctx->usGPIO_DIR[0] & 0x78, 0x78);
    // Only the low six bits have to keep their value, so bits 6 and 7 may change.
    EXPECT_EQ(ctx->usGPIO_VAL[0] & 0x3F, 0x28);
}

TEST_F(ORV7781, ScalingTo640ByFieldOnNtsc)
{
    use(4, 1, VIDEO_STANDARD_NTSC_M);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    model->clear_log();
    EXPECT_TRUE(ORV7781_SetScale(ctx, 720, 480, 640, 240, 1));
    // Register 0x52 is written twice and the chip keeps just the last value, so the writes are
    // collected from the log.
    std::vector<uint8_t> r52;
    for (const auto &[reg, value] : chip_writes(*model)) {
        if (reg == 0x52)
            r52.push_back(value);
    }
    // 720 * 1024 / 640 = 1152 = 0x480, whose low byte is the 0x80 written first.
    EXPECT_EQ(r52, (std::vector<uint8_t>{0x80, 0x6A}));  // the fine ratio 1152, then the set's value
    EXPECT_EQ(model->reg(0x51), 0x04);
    // The vertical ratio is split over two registers, high byte first: 480 * 1024 / 240 = 2048.
    EXPECT_EQ(model->reg(0x53) << 8 | model->reg(0x54), 2048);
    EXPECT_EQ(model->reg(0x91), 0x88);
    EXPECT_EQ(model->reg(0x93), 0xD0);
    EXPECT_EQ(model->reg(0x9B), 0x17);
    EXPECT_EQ(model->reg(0x99), 0x16);
}

// Each case lists the final value of the registers that matter, not the full sequence. In absent
// only the register number counts; the 0 beside it is a filler. A width or standard without a set
// is no error: the call still returns TRUE and writes 0x99, but leaves 0x91 and 0x9B alone.
TEST_F(ORV7781, ScalerSetsByStandardAndWidth)
{
    struct {
        ULONG standard, width;
        std::vector<std::pair<uint16_t, uint8_t>> values;
        Writes absent;  // registers not written
    } const cases[] = {
        {1, 320, {{0x51, 0x08}, {0x52, 0xE0}, {0x95, 0x21}}, {}},
        {1, 720, {{0x51, 0x03}, {0x52, 0xF0}, {0x91, 0x57}, {0x93, 0xF0}, {0x95, 0x51}, {0x9B, 0x17}}, {}},
        {2, 352, {{0x52, 0x00}, {0x9B, 0x19}, {0x91, 0x8F}}, {}},
        {5, 384, {{0x52, 0x55}, {0x9B, 0x19}}, {}},
        {2, 720, {{0x51, 0x03}, {0x52, 0xE0}, {0x91, 0x69}, {0x93, 0xE0}, {0x95, 0x51}, {0x9B, 0x18}}, {}},
        {1, 768, {{0x9B, 0x18}, {0x99, 0x2B}, {0x95, 0x64}, {0x91, 0x5E}, {0x93, 0x00}, {0x92, 0x03}, {0x52, 0xB2}},
         {}},
        {1, 500, {{0x99, 0x16}}, {{0x91, 0}, {0x9B, 0}}},  // no set for the width
        {3, 720, {{0x99, 0x16}}, {{0x91, 0}, {0x9B, 0}}},  // no set for SECAM
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("standard " + std::to_string(c.standard) + ", width " + std::to_string(c.width));
        use(4, 1, c.standard);
        ASSERT_EQ(bind(), STATUS_SUCCESS);
        model->clear_log();
        EXPECT_TRUE(ORV7781_SetScale(ctx, 720, 480, c.width, 240, 1));
        for (const auto &[reg, value] : c.values)
            EXPECT_EQ(last_write(*model, reg), value) << std::hex << reg;
        for (const auto &[reg, value] : c.absent)
            EXPECT_EQ(last_write(*model, reg), -1) << std::hex << reg;
        // Takes this round's chip off the bus before use() sets up the next one.
        dev->bridge().detach(model->address());
    }
    use(4, 1, 1);
    // A zero width or height is refused, as the ratio divides by the output size.
    EXPECT_FALSE(ORV7781_SetScale(ctx, 720, 480, 0, 240, 1));
    EXPECT_FALSE(ORV7781_SetScale(ctx, 720, 480, 640, 0, 1));
}

TEST_F(ORV7781, TheScalerResetRestartsCapture)
{
    use(4, 1, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    ctx->fCaptureOn = 1;
    dev->bridge().set_reg(0x100, 0x80);
    model->clear_log();
    EXPECT_TRUE(ORV7781_SoftwareResetScaler(ctx));
    EXPECT_EQ(chip_writes(*model), (Writes{{0xFF, 0x80}}));
    // The whole history is compared here, not a slice, so binding and the direct register set
    // above must not add entries of their own.
    EXPECT_EQ(dev->bridge().capture_enable_history(), (std::vector<bool>{false, true}));
}

TEST_F(ORV7781, Vbi)
{
    use(4, 2, VIDEO_STANDARD_NTSC_M);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    enable_vbi();
    // Worked out again because VBI was switched on after the set-up.
    Settings_SetVbiDefaults(ctx);
    model->clear_log();
    EXPECT_TRUE(ORV7781_VBIEnable(ctx));
    // Register 0x9B depends on the standard while VBI is on: 25 for NTSC M here, 21 for PAL B
    // below.
    EXPECT_EQ(chip_writes(*model), (Writes{{0xC4, 0x03}, {0x9B, 25}}));
    ctx->VDC.Setting.ulVideoStandard = VIDEO_STANDARD_PAL_B;
    model->clear_log();
    EXPECT_TRUE(ORV7781_VBIEnable(ctx));
    EXPECT_EQ(chip_writes(*model), (Writes{{0xC4, 0x03}, {0x9B, 21}}));
    // Switching off goes through the same routine, which still returns TRUE; it clears 0xC4 and
    // writes 22 to 0x9B with PAL B still set.
    ctx->VDC.Decoder.Setting.ulVBI = 0;
    model->clear_log();
    EXPECT_TRUE(ORV7781_VBIEnable(ctx));
    EXPECT_EQ(chip_writes(*model), (Writes{{0xC4, 0x00}, {0x9B, 22}}));

    // the VBI window: PAL as every decoder has it, none for SECAM
    EXPECT_TRUE(ORV7781_VBISetFormat(ctx));
    // The decoder's VBI setting is still 0 at this point, so the window follows the standard and
    // not the switch.
    EXPECT_EQ(ctx->strVBI.nVBIStartLine, 6);
    EXPECT_EQ(ctx->strVBI.nVBIEndLine, 22);
    EXPECT_EQ(ctx->strVBI.nVBIFormat, 255);
    ctx->VDC.Setting.ulVideoStandard = VIDEO_STANDARD_SECAM_L;
    EXPECT_TRUE(ORV7781_VBISetFormat(ctx));
    // The PAL call left 6 and 22 here, so the zeros show that SECAM clears the window and does not
    // merely skip it. The format stays 255.
    EXPECT_EQ(ctx->strVBI.nVBIStartLine, 0);
    EXPECT_EQ(ctx->strVBI.nVBIEndLine, 0);
    EXPECT_EQ(ctx->strVBI.nVBIFormat, 255);
    EXPECT_EQ(ctx->strVBI.nVBISliceBytes, 0u);
}

}  // namespace
}  // namespace frontend_test
