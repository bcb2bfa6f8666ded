// Decoder types 1 and 2 against their chip model: register sets, standards,
// sources, windows, picture controls; type 2's scaler, VBI slicer set-up and
// the sliced-record parser.
#include <algorithm>
#include <string>

#include "decoder_models.h"
#include "guarded_buffer.h"

namespace frontend_test {
namespace {

using Type12 = DecoderFixture;

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

// The writes of one call, from a cleared log.
template <typename F>
Writes writes_of(sim::I2cChip &chip, F call)
{
    // The log may still hold writes of earlier calls such as bind(). Unless it is emptied right
    // before the call, the counts and exact lists that the tests compare would include them.
    chip.clear_log();
    call();
    return chip_writes(chip);
}

// ---- register sets ----

struct InitCase {
    ULONG type, standard;
    // An exact count, so a write too many or too few fails even when the final register values
    // agree. Type 1 needs 47 + 23 = 70 writes; a standard that adds one write of its own needs 71.
    size_t writes;  // the set, the standard's changes and the slicer's lines
    std::vector<std::pair<uint16_t, uint8_t>> values;  // the last values written
};

// TEST_P needs a fixture that is also a parameter interface, so the shared decoder fixture is
// combined with the case type here; the other parameterised classes below do the same.
class Type12InitTables : public DecoderFixture, public ::testing::WithParamInterface<InitCase> {};

TEST_P(Type12InitTables, WriteTheSetOfTheStandardAndAdjustIt)
{
    const InitCase &c = GetParam();
    // The 2 selects interlaced output. The slicer expectations below depend on it, because in this
    // mode the lines stay off after the set-up.
    use(c.type, 2, c.standard);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    Writes w = writes_of(*model, [&] { EXPECT_EQ(ctx->VDC.Decoder.InitDecoderReg(ctx), STATUS_SUCCESS); });
    // This has to be an ASSERT: the checks below index w[0] and w[set - 1], which would read
    // outside the vector if too few writes were logged. The smallest counts, 70 and 190, lie above
    // the set sizes of 47 and 167.
    ASSERT_EQ(w.size(), c.writes);
    // the set of 47 or 167 pairs starts with 0x01 = 0x08 and ends with its last row
    const size_t set = c.type == 1 ? 47 : 167;
    EXPECT_EQ(w[0], (std::pair<uint16_t, uint8_t>{0x01, 0x08}));
    // The set comes first in the log, so its last pair sits at index 46 for type 1 and 166 for
    // type 2. Whatever follows belongs to the standard's extra writes or to the slicer.
    EXPECT_EQ(w[set - 1], c.type == 1 ? (std::pair<uint16_t, uint8_t>{0x5B, 0x83})
                                      : (std::pair<uint16_t, uint8_t>{0x88, 0xF0}));
    // the set asks the slicer for line 21; in interlaced output the VBI
    // set-up behind it turns every line of the slicer off again
    EXPECT_NE(std::find(w.begin(), w.begin() + set, std::pair<uint16_t, uint8_t>{0x54, 0x55}), w.begin() + set);
    // 0x41 to 0x57 are 23 registers, the 23 added to the set size in the counts. 0x54 shows why
    // the last write matters: the set gives it 0x55, and the slicer's set-up must then replace
    // that with 0xFF.
    for (uint16_t r = 0x41; r <= 0x57; ++r)
        EXPECT_EQ(last_write(*model, r), 0xFF) << std::hex << "register " << r;
    // The last write is compared because a register can be written by the set and again by the
    // standard's change. Type 1 standards 1 and 2 both need 70 writes although 0x08 and 0x5A
    // differ, so those changes add no writes.
    for (const auto &[reg, value] : c.values)
        EXPECT_EQ(last_write(*model, reg), value) << std::hex << "register " << reg;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Type12InitTables,
    ::testing::Values(
        // type 1: 47 pairs, then the slicer's 23 lines off; 625 lines change 0x08 and 0x5A
        InitCase{1, 1, 70, {{0x08, 0x38}, {0x5A, 0x07}, {0x0E, 0x01}}},
        InitCase{1, 2, 70, {{0x08, 0x78}, {0x5A, 0x0A}, {0x0E, 0x01}, {0x59, 0x54}}},
        InitCase{1, 3, 71, {{0x08, 0x78}, {0x0E, 0x50}}},
        InitCase{1, 4, 71, {{0x08, 0x38}, {0x0E, 0x31}}},
        InitCase{1, 5, 71, {{0x0E, 0x21}}},
        InitCase{1, 6, 72, {{0x0A, 0x95}, {0x0B, 0x48}, {0x0E, 0x01}}},
        // type 2: 167 pairs ending with 0x88 = 0xF0, then the slicer (23 lines off, none
        // on in interlaced output); 625 lines change 14
        InitCase{2, 1, 190, {{0x08, 0xA8}, {0x09, 0x77}, {0x0E, 0x81}, {0x17, 0x42}, {0x58, 0x40}, {0x5A, 0x03},
                             {0x5B, 0x03}, {0x86, 0xC5}, {0x98, 0x12}, {0x9A, 0x22}, {0x9E, 0x38}, {0xC8, 0x15},
                             {0xCA, 0x38}, {0xCE, 0x38}, {0x1F, 0xA1}, {0x8F, 0x4B}, {0xEF, 0x00}}},
        InitCase{2, 2, 190, {{0x08, 0xE8}, {0x09, 0x57}, {0x0E, 0x89}, {0x17, 0x40}, {0x58, 0x00}, {0x5A, 0x06},
                             {0x5B, 0x83}, {0x86, 0x45}, {0x98, 0x01}, {0x9A, 0x06}, {0x9E, 0x06}, {0xC8, 0x01},
                             {0xCA, 0x06}, {0xCE, 0x06}, {0x59, 0x47}}},
        InitCase{2, 3, 190, {{0x0E, 0x89}}},
        InitCase{2, 4, 191, {{0x0E, 0xB1}}},
        InitCase{2, 5, 191, {{0x0E, 0xA9}}},
        InitCase{2, 6, 191, {{0x0E, 0xC1}}}),
    [](const ::testing::TestParamInfo<InitCase> &i) {
        // Test names must be unique within the suite and made of letters, digits or underscores.
        // Type and standard together identify a case, for example Type1Standard3.
        return "Type" + std::to_string(i.param.type) + "Standard" + std::to_string(i.param.standard);
    });

TEST_F(Type12, Type2WritesRegister0x88TwiceLastOfAll)
{
    // Type2_InitDecoderReg is called directly, not through the bound table, so this checks the
    // type 2 routine itself.
    use(2, 2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    Writes w = writes_of(*model, [&] { Type2_InitDecoderReg(ctx); });
    std::vector<uint8_t> r88;
    for (const auto &[reg, value] : w) {
        if (reg == 0x88)
            r88.push_back(value);
    }
    // Comparing the collected values as a list checks number and order at once. 0xC0 followed by
    // 0xF0 leaves bits 4 and 5 low and then high, the same pulse that the scaler reset test
    // expects; the reverse order would end with both bits low.
    EXPECT_EQ(r88, (std::vector<uint8_t>{0xC0, 0xF0}));
    // Index 166 is the last of the set's 167 pairs. "Last of all" therefore refers to the set: the
    // slicer's 23 writes still come after it.
    EXPECT_EQ(w[166].first, 0x88);
}

// ---- standards ----

struct StandardCase {
    ULONG type, standard;
    // Starting from 0xFF shows which bits the call clears. 0x8F means bits 4 to 6 became 000 and
    // the rest survived, 0xBF means 011 and 0xCF means 100. For standard 3 the low four bits do
    // not survive either.
    uint8_t r0E;  // from 0xFF
    // An int, not a byte, so that -1 stays distinct from a written 0xFF. last_write() gives -1 for
    // a register without a write in the log, which lets one comparison cover both outcomes.
    int r0F;      // -1: not written
    int r0A;
};

class Type12Standards : public DecoderFixture, public ::testing::WithParamInterface<StandardCase> {};

TEST_P(Type12Standards, SetTheDecodersStandardRegisters)
{
    const StandardCase &c = GetParam();
    use(c.type, 2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    // The stream size has to be set because SetVideoStandard also chooses the capture window from
    // it. That choice is tested separately by Type12Windows.
    stream(640, 480);
    model->set_reg(0x0E, 0xFF);
    // Clearing here drops the writes made by bind(), so a -1 for 0x0F or 0x0A really means that
    // SetVideoStandard left the register alone.
    model->clear_log();
    EXPECT_EQ(ctx->VDC.Decoder.SetVideoStandard(ctx, c.standard), STATUS_SUCCESS);
    EXPECT_EQ(model->reg(0x0E), c.r0E);
    EXPECT_EQ(last_write(*model, 0x0F), c.r0F);
    EXPECT_EQ(last_write(*model, 0x0A), c.r0A);
    // The fixture was set up with standard 1, so for the other standards this proves that the call
    // stores the new one in the settings.
    EXPECT_EQ(ctx->VDC.Setting.ulVideoStandard, c.standard);
}

INSTANTIATE_TEST_SUITE_P(Cases, Type12Standards,
                         ::testing::Values(StandardCase{1, 1, 0x8F, 0x2A, -1}, StandardCase{1, 4, 0xBF, 0x2A, -1},
                                           StandardCase{1, 6, 0xBF, 0x2A, 0x95}, StandardCase{1, 2, 0x8F, -1, -1},
                                           StandardCase{1, 5, 0xAF, -1, -1}, StandardCase{1, 3, 0x50, -1, -1},
                                           StandardCase{2, 1, 0x8F, 0x2A, -1}, StandardCase{2, 4, 0xBF, 0x2A, -1},
                                           StandardCase{2, 6, 0xCF, 0x2A, -1}, StandardCase{2, 2, 0x8F, 0x2A, -1},
                                           StandardCase{2, 5, 0xAF, 0x2A, -1}, StandardCase{2, 3, 0xD0, 0x80, -1}),
                         [](const ::testing::TestParamInfo<StandardCase> &i) {
                             return "Type" + std::to_string(i.param.type) + "Standard" +
                                    std::to_string(i.param.standard);
                         });

// ---- sources ----

struct SourceCase {
    ULONG type, source;
    // The value differs by source but not by type: 0x80, 0x89 and 0x82 for sources 0, 1 and 2 on
    // both decoders.
    uint8_t r02;
    uint8_t r09;  // from 0x55 (bit 7 clear) or 0xD5 (set)
    // Only bits 6 and 7 change from 0x3F: source 0 gives 01 (0x7F), source 1 gives 11 (0xFF) and
    // source 2 gives 10 (0xBF). The six low bits must be kept.
    int r88;      // from 0x3F; -1 not written
    int gpio3;    // -1: not touched
};

class Type12Sources : public DecoderFixture, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(Type12Sources, SelectTheInput)
{
    const SourceCase &c = GetParam();
    use(c.type, 2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    GPIO_Initialize(ctx);
    ctx->VDC.Decoder.SetGPIO(ctx);
    // Bit 3 is the pin under test. Cases that expect 1 start from 0, the others from 1, so a call
    // that does nothing fails. With gpio3 at -1 the bit starts at 1 and has to remain 1.
    dev->bridge().set_reg(0x0000, c.gpio3 == 1 ? 0x00 : 0x08);  // the opposite of what is expected
    // The register was just changed directly, so the context's copy is brought into line with it.
    // Otherwise the outcome could depend on whether the pin is changed from the copy or from the
    // register.
    ctx->usGPIO_VAL[0] = dev->bridge().reg(0x0000);
    // Bit 7 starts opposite to the expected result: source 1 must turn 0x55 into 0xD5, the others
    // 0xD5 into 0x55. The seven low bits are equal in both values, so a change to them is noticed
    // too.
    model->set_reg(0x09, c.source == 1 ? 0x55 : 0xD5);
    model->set_reg(0x88, 0x3F);
    // 5 is a marker. Switching type 1 to source 2 must reset the previous standard to 0, while the
    // other combinations must leave the 5 in place.
    ctx->VDC.Setting.ulPreVideoStandard = 5;
    model->clear_log();
    EXPECT_EQ(ctx->VDC.Decoder.SetVideoSource(ctx, c.source), STATUS_SUCCESS);
    EXPECT_EQ(ctx->VDC.Setting.ulVideoSource, c.source);
    EXPECT_EQ(model->reg(0x02), c.r02);
    EXPECT_EQ(model->reg(0x09), c.r09);
    EXPECT_EQ(last_write(*model, 0x88), c.r88);
    if (c.gpio3 >= 0)
        EXPECT_EQ((dev->bridge().reg(0x0000) >> 3) & 1, c.gpio3);
    else
        EXPECT_EQ((dev->bridge().reg(0x0000) >> 3) & 1, 1);  // untouched
    EXPECT_EQ(ctx->VDC.Setting.ulPreVideoStandard, c.type == 1 && c.source == 2 ? 0u : 5u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Type12Sources,
                         ::testing::Values(SourceCase{1, 0, 0x80, 0x55, -1, -1}, SourceCase{1, 1, 0x89, 0xD5, -1, -1},
                                           SourceCase{1, 2, 0x82, 0x55, -1, -1}, SourceCase{2, 0, 0x80, 0x55, 0x7F, 0},
                                           SourceCase{2, 1, 0x89, 0xD5, 0xFF, 0}, SourceCase{2, 2, 0x82, 0x55, 0xBF, 1}),
                         [](const ::testing::TestParamInfo<SourceCase> &i) {
                             return "Type" + std::to_string(i.param.type) + "Source" + std::to_string(i.param.source);
                         });

// ---- capture windows ----

struct WindowCase {
    // Output configuration 1 is progressive, 2 interlaced and 3 whole fields. For type 2 it
    // decides how the window is found; for type 1 the size and standard decide.
    ULONG type, output_configuration, standard;
    LONG width, height;
    bool vbi;
    // False for sizes or standards without a window of their own, such as 640x480 in interlaced
    // output. The window member is then left empty and is not compared.
    bool written;
    // Left, top, right, bottom, with two horizontal units per pixel and the lines of one field.
    // {4, 3, 1412, 243} spans 1408 units, or 704 pixels, and 240 lines; {216, 3, 1176, 243} spans
    // 960 units, or 480 pixels.
    sim::CaptureWindow window;
    // The test presets 99, so 99 here means that the call must not touch the offset, whereas 0
    // means that it must actively clear it.
    int start_line_offset;
};

class Type12Windows : public DecoderFixture, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(Type12Windows, ByStandardAndStreamSize)
{
    const WindowCase &c = GetParam();
    use(c.type, c.output_configuration, c.standard);
    // Order matters: VBI is enabled and its defaults are filled in before bind(), and VBISetFormat
    // runs after it through the bound decoder. The window depends on the VBI line range, so the
    // format has to be set before SetVideoStandard is called.
    if (c.vbi) {
        enable_vbi();
        Settings_SetVbiDefaults(ctx);
    }
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    if (c.vbi) {
        ASSERT_TRUE(ctx->VDC.Decoder.VBISetFormat(ctx));  // the VBI lines of the standard
    }
    stream(c.width, c.height);
    ctx->strVBI.VbiDecoderStartLineOffset = 99;
    dev->bridge().set_reg(0x110, 0xEE);  // a mark: untouched when no window is written
    EXPECT_EQ(ctx->VDC.Decoder.SetVideoStandard(ctx, c.standard), STATUS_SUCCESS);
    if (!c.written) {
        EXPECT_EQ(dev->bridge().reg(0x110), 0xEE);
    } else {
        expect_window(c.window);
    }
    EXPECT_EQ(ctx->strVBI.VbiDecoderStartLineOffset, c.start_line_offset);
    EXPECT_EQ(ctx->PalFixFrame, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Type12Windows,
    ::testing::Values(
        // type 1, every output configuration alike
        WindowCase{1, 2, 1, 176, 144, false, true, {4, 3, 1412, 243}, 99},
        WindowCase{1, 2, 4, 480, 480, false, true, {216, 3, 1176, 243}, 99},
        WindowCase{1, 1, 6, 720, 480, false, true, {0, 3, 1440, 243}, 99},
        WindowCase{1, 2, 1, 640, 480, false, false, {}, 99},
        WindowCase{1, 2, 2, 176, 144, false, true, {4, 1, 1412, 289}, 99},
        WindowCase{1, 2, 5, 352, 240, false, true, {4, 19, 1412, 259}, 99},
        WindowCase{1, 2, 2, 352, 288, false, true, {4, 1, 1412, 289}, 99},
        WindowCase{1, 2, 2, 480, 480, false, true, {240, 1, 1200, 241}, 99},
        WindowCase{1, 2, 5, 480, 576, false, true, {216, 3, 1176, 243}, 99},
        WindowCase{1, 2, 2, 720, 480, false, true, {0, 32, 1440, 272}, 99},
        WindowCase{1, 2, 3, 720, 480, false, true, {0, 19, 1440, 259}, 99},
        WindowCase{1, 3, 3, 720, 576, false, true, {0, 1, 1440, 289}, 99},
        WindowCase{1, 2, 2, 720, 400, false, false, {}, 99},
        WindowCase{1, 2, 0, 720, 480, false, false, {}, 99},
        // type 2, interlaced
        WindowCase{2, 2, 1, 352, 240, false, true, {4, 15, 1412, 255}, 99},
        WindowCase{2, 2, 6, 480, 480, false, true, {216, 15, 1176, 255}, 99},
        WindowCase{2, 2, 1, 720, 480, false, true, {0, 15, 1440, 255}, 0},
        WindowCase{2, 2, 2, 176, 144, false, true, {4, 1, 1412, 289}, 99},
        WindowCase{2, 2, 3, 352, 240, false, true, {4, 19, 1412, 259}, 99},
        WindowCase{2, 2, 5, 480, 480, false, true, {240, 1, 1200, 241}, 99},
        WindowCase{2, 2, 2, 480, 576, false, true, {216, 3, 1176, 243}, 99},
        WindowCase{2, 2, 2, 720, 480, false, true, {0, 19, 1440, 259}, 99},
        WindowCase{2, 2, 5, 720, 576, false, true, {0, 1, 1440, 289}, 0},
        WindowCase{2, 2, 3, 720, 576, false, true, {0, 1, 1440, 289}, 99},
        WindowCase{2, 2, 1, 640, 480, false, false, {}, 99},
        // type 2 with VBI lines in the fields: the window and the start-line offset
        WindowCase{2, 2, 1, 720, 480, true, true, {0, 15 - 7, 1440, 15 - 7 + 7 + 240}, -7},
        WindowCase{2, 2, 2, 720, 576, true, true, {0, 6 - 6, 1440, 17 + 288}, -6},
        // type 2, whole fields: the field window, offsets by standard
        WindowCase{2, 3, 1, 320, 240, false, true, {0, 0, 1440, 240}, 0},
        WindowCase{2, 3, 2, 320, 240, false, true, {0, 0, 1440, 288}, 0},
        WindowCase{2, 3, 1, 320, 240, true, true, {0, 15 - 7, 1440, 15 - 7 + 7 + 240}, -7},
        WindowCase{2, 3, 5, 320, 240, true, true, {0, 0, 1440, 17 + 288}, -6},
        // type 2, progressive: the scaler's window whatever the size
        WindowCase{2, 1, 1, 320, 240, false, true, {0, 0, 640, 240}, 99},
        WindowCase{2, 1, 2, 640, 480, false, true, {0, 0, 1280, 240}, 99},
        WindowCase{2, 1, 1, 176, 144, false, true, {0, 0, 352, 144}, 99}),
    [](const ::testing::TestParamInfo<WindowCase> &i) {
        // The "Vbi" suffix is needed for unique names: type 2 with configuration 2, standard 1 and
        // 720x480 appears both with and without VBI lines, and the two would otherwise collide.
        const WindowCase &c = i.param;
        return "Type" + std::to_string(c.type) + "Voc" + std::to_string(c.output_configuration) + "Standard" +
               std::to_string(c.standard) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) +
               (c.vbi ? "Vbi" : "");
    });

TEST_F(Type12, Type2ProgressiveModeTakesTheProgressiveCaptureControl)
{
    use(2, 1, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    ASSERT_EQ(Type2_SetGPIO(ctx), STATUS_SUCCESS);
    // 0x3B and 0x33 differ in bit 3 alone, so this bit marks the progressive capture control. Both
    // the context's value and the bridge register must carry it.
    EXPECT_EQ(ctx->usSENSOR_CTRL, 0x3B);
    // The mask limits the comparison to the six low bits; the upper bits of the register are not
    // part of this check.
    EXPECT_EQ(dev->bridge().reg(0x100) & 0x3F, 0x3B);
    // interlaced: the shared value
    ctx->VDC.Setting.ulVideoOutputConfiguration = 2;
    // The second call runs on the same context, which still holds 0x3B. It must therefore take bit
    // 3 away again, not merely leave it unset on a fresh start.
    ASSERT_EQ(Type2_SetGPIO(ctx), STATUS_SUCCESS);
    EXPECT_EQ(ctx->usSENSOR_CTRL, 0x33);
    // type 1 has no progressive mode
    EXPECT_EQ(Decoder_GetRecord(1)->ReassignGpioI2CPort, Decoder_StubTrue);
}

TEST_F(Type12, Type2InterlacedModeWithVbiSetsTheScalerInput)
{
    use(2, 2, 1);
    enable_vbi();
    Settings_SetVbiDefaults(ctx);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    // This has to precede SetVideoStandard, because the scaler's input height checked below is
    // worked out from the VBI start and end lines stored here.
    ASSERT_TRUE(Type2_VBISetFormat(ctx));  // 525-line VBI lines 15 to 21
    stream(720, 480);
    EXPECT_EQ(Type2_SetVideoStandard(ctx, 1), STATUS_SUCCESS);
    // Each starting value differs from the expected result, so an output that the getters fail to
    // fill in is noticed.
    ULONG x = 9, y = 9, w = 0, h = 0;
    EXPECT_TRUE(Type2_GetInputOffset(ctx, &x, &y));
    EXPECT_EQ(x, 0u);
    EXPECT_EQ(y, 1u);  // the raw-VBI start line
    EXPECT_TRUE(Type2_GetInputSize(ctx, &w, &h));
    EXPECT_EQ(w, 720u);
    EXPECT_EQ(h, (480u + 2 * 21 - 2 * 7 + 2 + 1) / 2);
}

// ---- picture controls ----

struct ColorCase {
    ULONG id, value;
    // An out-of-range value is replaced by a middle value, not by the nearest limit: brightness
    // 300 is stored as 128, contrast 200 as 64, hue 400 as 180 and saturation 600 as 256.
    ULONG stored;
    int reg;  // -1: no register
    // The register may hold a converted form of the stored value. Saturation is divided by four,
    // so 511 becomes 127. Hue becomes a signed byte around 180: 0 gives 0x80 (-128), 180 gives 0
    // and 359 gives 0x7E (126).
    uint8_t written;
};

// The decoder type is a parameter of its own so that Combine can run the 14 colour cases on both
// types, 28 tests in total. Both decoders must give identical results.
class Type12Colors : public DecoderFixture, public ::testing::WithParamInterface<std::tuple<ULONG, ColorCase>> {};

TEST_P(Type12Colors, AreClampedStoredAndWritten)
{
    const auto &[type, c] = GetParam();
    use(type, 2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    Writes w = writes_of(*model, [&] { EXPECT_EQ(VDC_SetVideoColor(ctx, c.id, c.value), STATUS_SUCCESS); });
    const PROC_AMP_SETTING &p = ctx->VDC.Decoder.Setting.ProcAmp;
    // The array is indexed by colour id, so its order must follow the ids 0 to 6. It copies the
    // values, which is why it has to be built after the call and not before.
    const ULONG members[] = {p.ulBrightness, p.ulContrast, p.ulHue,         p.ulSaturation,
                             p.ulSharpness,  p.ulGamma,    p.ulWhiteBalance};
    EXPECT_EQ(members[c.id], c.stored);
    // Ids 4 to 6 have no register: the value is stored, or replaced by 0 as for 17 and 10, and the
    // chip must see no write at all.
    if (c.reg < 0)
        EXPECT_TRUE(w.empty());
    else
        EXPECT_EQ(w, (Writes{{static_cast<uint16_t>(c.reg), c.written}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Type12Colors,
    ::testing::Combine(::testing::Values(1u, 2u),
                       ::testing::Values(ColorCase{0, 300, 128, 0x0A, 128}, ColorCase{0, 7, 7, 0x0A, 7},
                                         ColorCase{1, 127, 127, 0x0B, 0x7F}, ColorCase{1, 200, 64, 0x0B, 64},
                                         ColorCase{2, 0, 0, 0x0D, 0x80}, ColorCase{2, 359, 359, 0x0D, 0x7E},
                                         ColorCase{2, 180, 180, 0x0D, 0x00}, ColorCase{2, 400, 180, 0x0D, 0x00},
                                         ColorCase{3, 256, 256, 0x0C, 64}, ColorCase{3, 511, 511, 0x0C, 127},
                                         ColorCase{3, 600, 256, 0x0C, 64}, ColorCase{4, 17, 0, -1, 0},
                                         ColorCase{5, 64, 64, -1, 0}, ColorCase{6, 10, 0, -1, 0})));

// ---- type 2: scaler ----

TEST_F(Type12, ScalingToHalfWidthAndHeight)
{
    use(2, 1, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    model->clear_log();
    EXPECT_TRUE(Type2_SetScale(ctx, 720, 480, 320, 240, 1));
    // The horizontal scale is split in two. 720 / 320 is 2.25, so the whole-number prescaler takes
    // 2 and the fine scale takes the remaining 1.125.
    EXPECT_EQ(model->reg(0xA0), 2);
    EXPECT_EQ(model->reg(0xA1), 0x02);
    EXPECT_EQ(model->reg(0xA2), 0x5A);
    // The fine scale has 1024 as its unit and is stored low byte first: 1024 x 720 / (2 x 320) =
    // 1152. The pair at 0xAC holds half of it, 576.
    EXPECT_EQ(model->reg(0xA8) | (model->reg(0xA9) << 8), 1152);
    EXPECT_EQ(model->reg(0xAC) | (model->reg(0xAD) << 8), 576);
    // Vertically there is no prescaler step in this value: 1024 x 480 / 240 = 2048, written to
    // both register pairs.
    EXPECT_EQ(model->reg(0xB0) | (model->reg(0xB1) << 8), 2048);
    EXPECT_EQ(model->reg(0xB2) | (model->reg(0xB3) << 8), 2048);
    EXPECT_EQ(model->reg(0xB4), 0);
    EXPECT_EQ(model->reg(0xBA), 16);
    EXPECT_EQ(model->reg(0xBB), 16);
    EXPECT_EQ(model->reg(0xBE), 16);
    EXPECT_EQ(model->reg(0xBF), 16);
    EXPECT_EQ(model->reg(0xA5), 0x40);
    EXPECT_EQ(model->reg(0xA6), 0x40);
}

TEST_F(Type12, ScalingToAQuarterOfTheLines)
{
    use(2, 1, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    // The expected value of these registers is 0, so they are filled with 0x77 first; otherwise
    // untouched registers could pass the test.
    for (USHORT r = 0xB8; r <= 0xBF; ++r)
        model->set_reg(r, 0x77);
    EXPECT_TRUE(Type2_SetScale(ctx, 720, 480, 720, 120, 0));
    EXPECT_EQ(model->reg(0xA0), 1);
    EXPECT_EQ(model->reg(0xA1), 0x00);
    EXPECT_EQ(model->reg(0xA8) | (model->reg(0xA9) << 8), 1024);
    // Four input lines per output line switch 0xB4 to 1, while the 2:1 case above leaves it at 0.
    // The width is unchanged here, so the prescaler is 1 and the fine scale exactly 1024.
    EXPECT_EQ(model->reg(0xB4), 1);
    for (USHORT r = 0xB8; r <= 0xBF; ++r)
        EXPECT_EQ(model->reg(r), 0) << std::hex << r;
    EXPECT_EQ(model->reg(0xA5), 16);
    EXPECT_EQ(model->reg(0xA6), 16);
}

TEST_F(Type12, ThePrescalerFilterByRatioAndMode)
{
    use(2, 1, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    // The mode is the last argument of Type2_SetScale and selects a different filter for the same
    // ratio: ratio 3 expects 0x04 and 0xAB in mode 1 but 0x03 and 0xA2 in mode 0.
    struct {
        ULONG ratio, mode;
        uint8_t a1, a2;
    } const cases[] = {{3, 1, 0x04, 0xAB}, {3, 0, 0x03, 0xA2}, {5, 0, 0x07, 0xA3}, {12, 1, 0x10, 0xFD},
                       {15, 1, 0x1F, 0xF5}, {18, 0, 0x10, 0xFD}, {35, 0, 0x20, 0xFF}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ratio);
        // a ratio whose fine scale is in range: input = ratio x 16, output 16
        Type2_SetScale(ctx, c.ratio * 16, 480, 16, 240, c.mode);
        EXPECT_EQ(model->reg(0xA0), c.ratio);
        EXPECT_EQ(model->reg(0xA1), c.a1);
        EXPECT_EQ(model->reg(0xA2), c.a2);
    }
}

TEST_F(Type12, ScalesOutOfRangeAreRefused)
{
    use(2, 1, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    struct {
        // The fine scale in the fourth case follows from enlarging: with a prescaler of 1, 1024 x
        // 100 / 720 is 142. The zero sizes would otherwise end up as divisors.
        ULONG in_w, in_h, out_w, out_h;
    } const cases[] = {
        {720, 480, 11, 240},     // ratio 65
        {720, 480, 0, 240},      // no width
        {720, 480, 720, 0},      // no height
        {100, 480, 720, 240},    // fine scale 142
        {720, 480, 720, 0xFFFF}, // 16-bit height + 1 wraps to 0
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.out_w) + "x" + std::to_string(c.out_h));
        EXPECT_FALSE(Type2_SetScale(ctx, c.in_w, c.in_h, c.out_w, c.out_h, 1));
    }
}

TEST_F(Type12, ScalerWindowRegistersAndReadBack)
{
    use(2, 1, 2);
    Settings_SetVbiDefaults(ctx);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    EXPECT_TRUE(Type2_SetInputOffset(ctx));
    EXPECT_TRUE(Type2_SetInputSize(ctx));
    // Width and height are passed as odd numbers to show the rounding: 351 + 1 = 352 is already
    // even, and 577 + 1 = 578 lines are halved to the 289 read back below.
    EXPECT_TRUE(Type2_SetOutputSize(ctx, 351, 577));
    ULONG a = 0, b = 0;
    EXPECT_TRUE(Type2_GetInputOffset(ctx, &a, &b));
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 19u);  // the 625-line start line
    EXPECT_TRUE(Type2_GetInputSize(ctx, &a, &b));
    EXPECT_EQ(a, 720u);
    EXPECT_EQ(b, 288u);
    EXPECT_TRUE(Type2_GetOutputSize(ctx, &a, &b));
    EXPECT_EQ(a, 352u);  // (w + 1) with bit 0 clear
    EXPECT_EQ(b, 289u);
    EXPECT_FALSE(Type2_GetOutputSize(ctx, nullptr, &b));
    // From here on the chip no longer acknowledges its address, so the read back must report
    // failure. This comes last because later accesses to the chip would fail as well.
    dev->bridge().nack_address(TYPE2_I2C_ADDRESS);
    EXPECT_FALSE(Type2_GetOutputSize(ctx, &a, &b));
}

TEST_F(Type12, TheScalerResetPulsesBitsFourAndFiveOf0x88)
{
    use(2, 1, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    model->set_reg(0x88, 0xF0);
    Writes w = writes_of(*model, [&] { EXPECT_TRUE(Type2_SoftwareResetScaler(ctx)); });
    // The exact list proves that bits 4 and 5 are cleared first and then set, with bits 6 and 7
    // kept at both steps and no other register involved.
    EXPECT_EQ(w, (Writes{{0x88, 0xC0}, {0x88, 0xF0}}));
    // a register that cannot be read is not written back
    dev->bridge().nack_address(TYPE2_I2C_ADDRESS);
    mark();
    // The reset returns TRUE even though the read fails, so the return value does not reveal the
    // failure. The request log has to be searched for writes instead.
    EXPECT_TRUE(Type2_SoftwareResetScaler(ctx));
    for (const auto &r : dev->requests())
        EXPECT_FALSE(r.request == 1 && r.index == 0x204) << "a write was issued";
}

// ---- type 2: VBI ----

TEST_F(Type12, TheSlicerTakesTheStandardsLines)
{
    const std::vector<uint16_t> pal = {0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54};
    struct {
        ULONG video_output, standard, vbi, vbi_output;
        USHORT format, start, end;
        ULONG slice_bytes;
        std::vector<uint16_t> programmed;  // registers given the format
    } const cases[] = {
        // sliced VBI in stretch and progressive output: the records come into the fields
        {3, 1, 0, 0, 0x55, 21, 21, 51, {0x54}},
        {3, 1, 1, 0, 85, 21, 21, 51, {0x54}},
        {3, 2, 1, 0, 0, 10, 21, 12 * 51, pal},
        {1, 2, 1, 0, 0, 10, 21, 12 * 51, pal},
        // in interlaced output the pictures are made of the fields as they are: no records
        {2, 1, 1, 0, 85, 21, 21, 0, {}},
        {2, 2, 1, 0, 0, 10, 21, 0, {}},
        // raw VBI: no records either, whatever the output
        {2, 3, 1, 1, 0, 15, 21, 7 * 51, {}},
        {3, 5, 1, 1, 255, 6, 22, 17 * 51, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("output " + std::to_string(c.video_output) + " standard " + std::to_string(c.standard));
        use(2, c.video_output, c.standard);
        ctx->VDC.Setting.ulVbiOutputConfiguration = c.vbi_output;
        ctx->VDC.Decoder.Setting.ulVBI = c.vbi;
        // The defaults are filled in after the standard and the VBI settings of the case are in
        // place and before bind(), so that Type2_VBISetFormat finds this case's line ranges.
        Settings_SetVbiDefaults(ctx);
        ASSERT_EQ(bind(), STATUS_SUCCESS);
        Writes w = writes_of(*model, [&] { EXPECT_TRUE(Type2_VBISetFormat(ctx)); });
        const STRUCT_VBI &v = ctx->strVBI;
        EXPECT_EQ(v.nVBIFormat, c.format);
        EXPECT_EQ(v.nVBIStartLine, c.start);
        EXPECT_EQ(v.nVBIEndLine, c.end);
        EXPECT_EQ(v.nVBISliceBytes, c.slice_bytes);
        // The expected order is the 23 registers off first and then the standard's lines on. The
        // other way round, the off writes would wipe out the lines just programmed. Format 0 is a
        // real value here, distinct from the 0xFF that means off.
        Writes expected;
        for (uint16_t r = 0x41; r <= 0x57; ++r)
            expected.emplace_back(r, 0xFF);
        for (uint16_t r : c.programmed)
            expected.emplace_back(r, static_cast<uint8_t>(c.format));
        EXPECT_EQ(w, expected);
        // The chip is taken off the bus so that it does not answer alongside the one used in the
        // next round.
        dev->bridge().detach(model->address());
    }
}

TEST_F(Type12, TheSlicerProgramsOnlyItsOwnLines)
{
    use(2, 3, 2);
    ctx->VDC.Decoder.Setting.ulVBI = 1;
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    ctx->strVBI.nVbiPalFormat = 0x33;
    ctx->strVBI.nVbiPalBegin = 0;
    ctx->strVBI.nVbiPalEnd = 300;
    Writes w = writes_of(*model, [&] { EXPECT_TRUE(Type2_VBISetFormat(ctx)); });
    for (const auto &[reg, value] : w)
        EXPECT_TRUE(reg >= 0x41 && reg <= 0x57) << std::hex << reg;
    EXPECT_EQ(model->reg(0x41), 0x33);
    EXPECT_EQ(model->reg(0x57), 0x33);
    // The byte count still follows the whole window, 301 x 51 = 15351, although no more than 23
    // lines could be programmed.
    EXPECT_EQ(ctx->strVBI.nVBISliceBytes, 301u * 51);
    // an empty window
    ctx->strVBI.nVbiPalBegin = 21;
    ctx->strVBI.nVbiPalEnd = 20;
    EXPECT_TRUE(Type2_VBISetFormat(ctx));
    EXPECT_EQ(ctx->strVBI.nVBISliceBytes, 0u);
}

TEST_F(Type12, SwitchingVbiSetsBitSevenOf0x86OnlyWhenItChanges)
{
    use(2, 1, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    stream(320, 240);
    // Bit 7 starts clear, so enabling must turn 0x45 into 0xC5 and leave the low bits alone.
    model->set_reg(0x86, 0x45);
    ctx->VDC.Decoder.Setting.ulVBI = 1;
    EXPECT_TRUE(Type2_VBIEnable(ctx));
    EXPECT_EQ(model->reg(0x86), 0xC5);
    EXPECT_EQ(dev->bridge().capture_window().x1, 640);  // the capture window follows
    // The setting has not changed since the last call, so the second call must not write 0x86. The
    // cleared log makes that visible as -1.
    model->clear_log();
    EXPECT_TRUE(Type2_VBIEnable(ctx));
    EXPECT_EQ(last_write(*model, 0x86), -1);
    ctx->VDC.Decoder.Setting.ulVBI = 0;
    EXPECT_TRUE(Type2_VBIEnable(ctx));
    EXPECT_EQ(model->reg(0x86), 0x45);
}

TEST_F(Type12, TheVbiScale)
{
    use(2, 1, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    Writes w = writes_of(*model, [&] { EXPECT_TRUE(Type2_VBISetupScale(ctx)); });
    // The pairs are low byte first: 0x05F8 is 1528, 0x01E4 is 484 and 0x00F2 is 242. As in the
    // picture scaler, the value at 0xAC is half of the one at 0xA8.
    EXPECT_EQ(w, (Writes{{0x9C, 0xF8}, {0x9D, 0x05}, {0xA8, 0xE4}, {0xA9, 0x01}, {0xAC, 0xF2}, {0xAD, 0x00}}));
}

// ---- type 2: sliced VBI records ----

constexpr ULONG kRecord = TYPE2_SLICED_RECORD_BYTES;

// A sliced record: `offset` bytes before the marker, the marker, two bytes,
// 43 payload bytes counting up from `first`, the data type, the rest.
std::vector<uint8_t> sliced_record(ULONG offset, uint8_t type, uint8_t first)
{
    // The filler 0x11 is not a marker byte, so a search for 0x80 0x4B passes over the leading
    // bytes and finds the marker at the chosen offset.
    std::vector<uint8_t> r(offset + kRecord, 0x11);
    r[offset] = 0x80;
    r[offset + 1] = 0x4B;
    for (ULONG i = 0; i < 43; ++i)
        r[offset + 4 + i] = static_cast<uint8_t>(first + i);
    // The type lies 47 bytes after the marker's start: 2 marker bytes, 2 more bytes and 43 of
    // payload. Three filler bytes then complete the 51.
    r[offset + 4 + 43] = type;
    return r;
}

// A buffer of exactly `size` bytes that ends at an inaccessible page.
std::unique_ptr<orvtest::GuardedBuffer> frame_buffer(size_t size)
{
    // The second argument brings the size up to a multiple of 64: 306 bytes give 14. The outer
    // remainder turns 64 into 0 when the size is already a multiple.
    auto b = std::make_unique<orvtest::GuardedBuffer>(size, (64 - size % 64) % 64, 0x00);
    return b;
}

class Sliced : public DecoderFixture {
protected:
    // VBI lines first to last, stream width W, pixels P: each field is
    // (last - first + 1) x 51 bytes of records, then 2 (P - W) bytes.
    void geometry(ULONG standard, USHORT first, USHORT last, LONG width, ULONG pixels)
    {
        use(2, 1, standard);
        ASSERT_EQ(bind(), STATUS_SUCCESS);
        stream(width, 240);
        // The line range is set by hand after bind() and stream(), replacing what a format call
        // would compute, so a test can also describe impossible geometries.
        ctx->strVBI.nVBIStartLine = first;
        ctx->strVBI.nVBIEndLine = last;
        // Without the condition, an end line below the start line would make the difference
        // negative, and the product with the unsigned record size would wrap to a huge length.
        ctx->strVBI.nVBISliceBytes = last >= first ? (last - first + 1) * kRecord : 0;
        ctx->strVBI.fSaveVBI2fields = 1;
        ctx->nTotalPixels = pixels;
        // Stores are collected across calls, so they are emptied here and a test that calls
        // geometry() in a loop counts just its own round.
        core_calls().vbi_stores.clear();
    }
    ULONG slice_bytes() const { return ctx->strVBI.nVBISliceBytes; }
    // The bytes of picture after the records of one field. With width 4 and 16 pixels this is 2 x
    // 12 = 24. The subtraction is unsigned, so it has meaning only if the pixels are not fewer
    // than the width.
    ULONG gap() const { return 2 * (ctx->nTotalPixels - static_cast<ULONG>(ctx->CurrentProperty.Format.Width)); }
    ULONG frame_bytes() const { return 2 * slice_bytes() + 2 * gap(); }
    static void put(orvtest::GuardedBuffer &b, size_t at, const std::vector<uint8_t> &bytes)
    {
        // A failed ASSERT leaves this helper but not the calling test. It does prevent the copy
        // from running past the buffer.
        ASSERT_LE(at + bytes.size(), b.size());
        std::copy(bytes.begin(), bytes.end(), b.data() + at);
    }
};

TEST_F(Sliced, TeletextLinesOfBothFieldsGoToTheirRings)
{
    // Three lines give 3 x 51 = 153 record bytes per field and a gap of 24, so field 2's records
    // start at 177 and its picture at 330.
    geometry(VIDEO_STANDARD_PAL_B, 10, 12, 4, 16);
    auto b = frame_buffer(frame_bytes());
    const uint8_t types[3] = {44, 32, 3};  // 42, 30 and 1 bytes
    for (ULONG i = 0; i < 3; ++i) {
        put(*b, i * kRecord, sliced_record(0, types[i], static_cast<uint8_t>(0x20 + i)));
        put(*b, slice_bytes() + gap() + i * kRecord, sliced_record(0, types[i], static_cast<uint8_t>(0x40 + i)));
    }
    ULONG size = 0;
    // The return value is the offset of field 1's picture, which starts right after its records;
    // the size argument receives the offset of field 2's picture.
    EXPECT_EQ(Type2_VBIParseRawData(ctx, b->data(), &size, 0), slice_bytes());
    EXPECT_EQ(size, 2 * slice_bytes() + gap());  // field 2's picture
    const auto &stores = core_calls().vbi_stores;
    ASSERT_EQ(stores.size(), 6u);
    for (ULONG i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const ULONG line = 10 + i % 3;
        EXPECT_TRUE(stores[i].teletext);
        EXPECT_EQ(stores[i].field, i / 3);
        EXPECT_EQ(stores[i].line, line);
        // For teletext the data type is the byte count plus two: 44 stands for 42 bytes, 32 for 30
        // and 3 for 1.
        EXPECT_EQ(stores[i].count, types[i % 3] - 2u);
        EXPECT_EQ(stores[i].data[0], (i < 3 ? 0x20 : 0x40) + i % 3);
    }
}

TEST_F(Sliced, AMarkerAtOffsetTwoMakesA53ByteRecord)
{
    geometry(VIDEO_STANDARD_PAL_B, 10, 10, 4, 4);
    auto r = sliced_record(2, 10, 0x30);
    // The result is the number of bytes consumed, including those before the marker: 2 + 51 = 53.
    // Type 10 stores 10 - 2 = 8 bytes.
    EXPECT_EQ(VBI_ParseSlicedLine(ctx, r.data(), static_cast<ULONG>(r.size()), 0, 10), 53u);
    ASSERT_EQ(core_calls().vbi_stores.size(), 1u);
    EXPECT_EQ(core_calls().vbi_stores[0].count, 8u);
    // one byte short: no record
    EXPECT_EQ(VBI_ParseSlicedLine(ctx, r.data(), 52, 0, 10), 0u);
    // The buffer is full of the marker's first byte without the second, so a parser that accepted
    // 0x80 alone would wrongly find a record.
    auto none = std::vector<uint8_t>(60, 0x80);
    EXPECT_EQ(VBI_ParseSlicedLine(ctx, none.data(), 60, 0, 10), 0u);
}

TEST_F(Sliced, ClosedCaptionPairsOn525LineStandards)
{
    geometry(VIDEO_STANDARD_NTSC_M, 21, 21, 4, 16);
    auto b = frame_buffer(frame_bytes());
    put(*b, 0, sliced_record(1, 4, 0x61));
    // Field 1's record has one leading byte and takes 52 bytes, so field 2 starts at 52 + 24 = 76.
    // The parser must go on from what it consumed, not from the nominal 51 bytes per line.
    put(*b, kRecord + 1 + gap(), sliced_record(0, 9, 0x10));  // not a caption: consumed, not stored
    ULONG size = 0;
    EXPECT_EQ(Type2_VBIParseRawData(ctx, b->data(), &size, 0), kRecord + 1);
    EXPECT_EQ(size, 2 * kRecord + 1 + gap());
    ASSERT_EQ(core_calls().vbi_stores.size(), 1u);
    const VbiStore &s = core_calls().vbi_stores[0];
    EXPECT_FALSE(s.teletext);
    EXPECT_EQ(s.field, 0u);
    // On a 525-line standard type 4 means a caption pair, so just the first two payload bytes are
    // stored, and not as teletext.
    EXPECT_EQ(s.data, (std::vector<uint8_t>{0x61, 0x62}));
}

TEST_F(Sliced, DataTypesWithoutALineAreSkipped)
{
    geometry(VIDEO_STANDARD_PAL_B, 10, 14, 4, 4);
    auto b = frame_buffer(frame_bytes());
    const uint8_t types[5] = {0, 2, 45, 255, 4};  // on 625 lines, type 4 is a 2-byte teletext line
    for (ULONG i = 0; i < 5; ++i)
        put(*b, i * kRecord, sliced_record(0, types[i], 0));
    ULONG size = 0;
    EXPECT_EQ(Type2_VBIParseRawData(ctx, b->data(), &size, 0), 5 * kRecord);
    ASSERT_EQ(core_calls().vbi_stores.size(), 1u);
    EXPECT_EQ(core_calls().vbi_stores[0].count, 2u);
    EXPECT_EQ(core_calls().vbi_stores[0].line, 14u);
}

// Records that drift by their marker slack run past the lengths the device
// gives the frame: the parser stops at the frame's end.
TEST_F(Sliced, DriftingRecordsStopAtTheEndOfTheFrame)
{
    geometry(VIDEO_STANDARD_PAL_B, 10, 12, 8, 8);  // no picture gap
    const ULONG frame = frame_bytes();
    ASSERT_EQ(frame, 6 * kRecord);
    auto b = frame_buffer(frame);
    size_t at = 0;
    // With 53 bytes each, five records fit into the 306-byte frame and end at 265. A sixth would
    // need 318, so the loop stops there.
    for (int i = 0; i < 6 && at + 53 <= frame; ++i, at += 53)
        put(*b, at, sliced_record(2, 44, static_cast<uint8_t>(i)));
    // the sixth record would need 6 x 53 bytes
    put(*b, at, std::vector<uint8_t>{0x00, 0x00, 0x80, 0x4B});
    ULONG size = 0;
    // Field 1 takes its three lines, 159 bytes, and field 2 finds two more records before the end
    // at 265. The marker placed in the last 41 bytes must not count as a record, since it is
    // incomplete.
    EXPECT_EQ(Type2_VBIParseRawData(ctx, b->data(), &size, 0), 3u * 53);
    EXPECT_EQ(size, 5u * 53);
    EXPECT_EQ(core_calls().vbi_stores.size(), 5u);
    EXPECT_TRUE(b->canary_intact());
}

TEST_F(Sliced, LengthsThatDescribeNoFrameParseNothing)
{
    struct {
        const char *what;
        USHORT first, last;
        LONG width;
        ULONG pixels;
    } const cases[] = {
        {"end line before start line", 12, 10, 4, 16},
        {"fewer pixels than the stream is wide", 10, 12, 16, 4},
        {"no pixels", 10, 12, 720, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        geometry(VIDEO_STANDARD_PAL_B, c.first, c.last, c.width, c.pixels);
        // The data holds one valid record, so a parser that ignored the impossible geometry would
        // store something. The size starts at 77 to prove that it is reset to 0.
        std::vector<uint8_t> data = sliced_record(0, 44, 0);
        ULONG size = 77;
        EXPECT_EQ(Type2_VBIParseRawData(ctx, data.data(), &size, 0), 0u);
        EXPECT_EQ(size, 0u);
        EXPECT_TRUE(core_calls().vbi_stores.empty());
        dev->bridge().detach(model->address());
    }
    ULONG size = 0;
    EXPECT_EQ(Type2_VBIParseRawData(ctx, nullptr, &size, 0), 0u);
    std::vector<uint8_t> data(64);
    EXPECT_EQ(Type2_VBIParseRawData(ctx, data.data(), nullptr, 0), 0u);
}

// A window of thousands of lines: the frame the device describes is the
// bound, not the line count.
TEST_F(Sliced, AHugeLineWindowStaysInTheFrame)
{
    geometry(VIDEO_STANDARD_PAL_B, 0, 0xFFFF, 4, 4);
    // This must follow geometry(), which would otherwise leave 65536 x 51 bytes. With four records
    // per field and no gap, the frame is 2 x 204 = 408 bytes.
    ctx->strVBI.nVBISliceBytes = 4 * kRecord;  // what the device gives the frame
    const ULONG frame = frame_bytes();
    auto b = frame_buffer(frame);
    for (ULONG at = 0; at + kRecord <= frame; at += kRecord)
        put(*b, at, sliced_record(0, 20, 0));
    ULONG size = 0;
    // The line window is far larger than the frame, so field 1's pass consumes all eight records,
    // and both picture offsets land on the frame's end.
    EXPECT_EQ(Type2_VBIParseRawData(ctx, b->data(), &size, 0), frame);
    EXPECT_EQ(size, frame);
    EXPECT_EQ(core_calls().vbi_stores.size(), 8u);
    EXPECT_TRUE(b->canary_intact());
}

TEST_F(Sliced, AFrameWithoutRecordsCarriesNoVbi)
{
    geometry(VIDEO_STANDARD_PAL_B, 10, 21, 720, 720 * 240);
    auto b = frame_buffer(frame_bytes());
    ULONG size = 5;
    // The buffer is zero-filled and contains no marker. The parser must then report 0 for both
    // results instead of the nominal 12 x 51 record bytes, and the preset 5 has to be overwritten.
    EXPECT_EQ(Type2_VBIParseRawData(ctx, b->data(), &size, 1), 0u);
    EXPECT_EQ(size, 0u);
}

}  // namespace
}  // namespace frontend_test
