// Decoder types 7 to 10 against their chip model: each variant's register
// sets, identity, sources, windows and picture controls.
#include <string>

#include "decoder_models.h"
#include "sim/capture_window.h"

namespace frontend_test {
namespace {

using Types7to10 = DecoderFixture;
using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

// ---- register sets ----

struct InitCase {
    // The standard decides both which set is expected and which changes follow it. Standards 2, 3
    // and 5 are the 625-line ones here, and 1, 4 and 6 are 525-line.
    ULONG type, standard;
    Writes writes;  // all of them, in order
};

class Types7to10Init : public DecoderFixture, public ::testing::WithParamInterface<InitCase> {};

// Binding comes first because InitDecoderReg is reached through ctx->VDC.Decoder. The comparison
// covers the whole write sequence, so a missing, extra or reordered write fails as surely as a
// wrong value.
TEST_P(Types7to10Init, WritesTheSetThenTheStandardsChanges)
{
    const InitCase &c = GetParam();
    use(c.type, 2, c.standard);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    // the registers the standard's changes read, where the set leaves them
    model->set_reg(0x1C, 0xFF);
    model->set_reg(0x0C, 0x00);
    // Clearing the log after binding leaves only the writes of InitDecoderReg to compare.
    model->clear_log();
    ASSERT_EQ(ctx->VDC.Decoder.InitDecoderReg(ctx), STATUS_SUCCESS);
    EXPECT_EQ(chip_writes(*model), c.writes);
}

const Writes kSet7 = {{0x02, 0x40}, {0x03, 0xA2}, {0x06, 0x40}, {0x08, 0x13}, {0x0A, 0x85}, {0x1C, 0x07}, {0x20, 0x50}};
// Differs from kSet7 by one entry, 0x0C = 0x9C, placed between 0x0A and 0x1C. Its position counts
// because the writes are compared in order.
const Writes kSet7Pal = {{0x02, 0x40}, {0x03, 0xA2}, {0x06, 0x40}, {0x08, 0x13},
                         {0x0A, 0x85}, {0x0C, 0x9C}, {0x1C, 0x07}, {0x20, 0x50}};
// Register 0x06 appears twice, 0x40 at the start and 0xC0 at the end, so the set cannot be reduced
// to one value per register.
const Writes kSet8 = {{0x06, 0x40}, {0x03, 0x92}, {0x08, 0x13}, {0x0D, 0x00}, {0x0E, 0x11},
                      {0x0F, 0x00}, {0x1C, 0x07}, {0x1D, 0x7F}, {0x20, 0x50}, {0x28, 0x00},
                      {0x2E, 0xA9}, {0x2F, 0xE6}, {0x06, 0xC0}};
const Writes kSet8Pal = {{0x06, 0x40}, {0x03, 0x92}, {0x08, 0x13}, {0x0C, 0x9C}, {0x0D, 0x00},
                         {0x0E, 0x11}, {0x0F, 0x00}, {0x1C, 0x07}, {0x1D, 0x7F}, {0x20, 0x50},
                         {0x28, 0x00}, {0x2E, 0xA9}, {0x2F, 0xE6}, {0x06, 0xC0}};
// Registers 0x02 and 0x06 are each written at the start and again at the end: 0x02 goes from 0x70
// to 0x40, and 0x06 from 0x40 to 0xC0.
const Writes kSet9 = {{0x06, 0x40}, {0x02, 0x70}, {0x03, 0xA2}, {0x05, 0x81}, {0x08, 0x19}, {0x09, 0x22},
                      {0x0A, 0x11}, {0x12, 0x32}, {0x17, 0x32}, {0x19, 0x57}, {0x1A, 0x0F}, {0x1B, 0x40},
                      {0x21, 0xF0}, {0x29, 0x03}, {0x2B, 0x86}, {0x55, 0x00}, {0x6B, 0x26}, {0x6C, 0x36},
                      {0x6D, 0xF0}, {0x6E, 0x41}, {0x02, 0x40}, {0x06, 0xC0}};
// Register 0x1A is written three times, 0x4F and then 0x0F twice. The repeat is part of the
// expected sequence and must stay.
const Writes kSet10 = {{0x06, 0x00}, {0x1A, 0x4F}, {0x03, 0xA2}, {0x05, 0x01}, {0x08, 0x19}, {0x09, 0x22},
                       {0x19, 0x57}, {0x1A, 0x0F}, {0x1B, 0xC0}, {0x29, 0x03}, {0x55, 0x00}, {0x6B, 0x26},
                       {0x6C, 0x36}, {0x6D, 0xF0}, {0x6E, 0x28}, {0x1A, 0x0F}, {0x06, 0x80}};

// Replaces values in place and keeps the order and length of the set. A register that the set
// lacks is ignored, not added, and one that occurs twice, such as 0x06, would change in both
// places. The set is taken by value, so the shared constants stay as they are.
Writes with(Writes w, const Writes &changes)
{
    for (auto &[reg, value] : w) {
        for (const auto &[creg, cvalue] : changes) {
            if (reg == creg)
                value = cvalue;
        }
    }
    return w;
}

// Appends the changes as further writes, even when the set has already written the same register.
// Use this for writes that follow the set, and with() for values that differ inside it.
Writes then(Writes w, const Writes &more)
{
    w.insert(w.end(), more.begin(), more.end());
    return w;
}

// The changes read 0x1C (0x07 after the sets of 7 and 8, else 0xFF) and 0x0C
// (0x00; only the 625-line sets write it).
std::vector<InitCase> init_cases()
{
    // The 0x1C values keep bit 7 and the low nibble of what was read and replace bits 4 to 6.
    // Standard 4 puts 4 there, so 0x07 becomes 0x47 for type 7 and 0xFF becomes 0xCF for type 10.
    // Standard 1 puts 0 there, giving 0x07 and 0x8F. Rows without then() expect no write after the
    // set.
    return {
        {7, 1, then(kSet7, {{0x1C, 0x07}, {0x0C, 0x10}})},
        {7, 4, then(kSet7, {{0x1C, 0x47}, {0x0C, 0x10}})},
        {7, 6, then(kSet7, {{0x1C, 0x07}, {0x0C, 0x00}})},
        {7, 2, kSet7Pal},
        {7, 3, kSet7Pal},
        {7, 5, then(kSet7Pal, {{0x1C, 0x57}})},
        {8, 1, then(kSet8, {{0x1C, 0x07}, {0x0C, 0x10}})},
        {8, 2, kSet8Pal},
        {8, 5, kSet8Pal},
        {9, 1, then(kSet9, {{0x1C, 0x8F}, {0x0C, 0x10}})},
        {9, 6, then(kSet9, {{0x1C, 0x8F}, {0x0C, 0x00}})},
        {9, 2, with(kSet9, {{0x08, 0x13}, {0x09, 0xF5}, {0x55, 0x10}})},
        {10, 4, then(kSet10, {{0x1C, 0xCF}, {0x0C, 0x10}})},
        {10, 3, with(kSet10, {{0x08, 0x13}, {0x09, 0xF2}})},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, Types7to10Init, ::testing::ValuesIn(init_cases()),
                         [](const ::testing::TestParamInfo<InitCase> &i) {
                             // GoogleTest needs unique names, so a second row with the same type
                             // and standard would have to add something to the name.
                             return "Type" + std::to_string(i.param.type) + "Standard" +
                                    std::to_string(i.param.standard);
                         });

// ---- identity ----

TEST_F(Types7to10, IdentityChecksWriteTheTestRegisterFirst)
{
    for (ULONG type : {7u, 8u, 9u, 10u}) {
        SCOPED_TRACE(type);
        use(type, 2, 1);
        EXPECT_TRUE(Decoder_GetRecord(type)->IsMe(ctx));
        // Exactly one write is expected, so a check that also touched another register would fail
        // here.
        EXPECT_EQ(chip_writes(*model), (Writes{{0x0C, 0x8C}}));
        // a chip whose test register does not keep the value
        model->set_read_only(0x0C);
        // The first check left 0x8C in the register. Without this reset the read-only register
        // would still show the expected value and the second check would prove nothing.
        model->set_reg(0x0C, 0x00);
        EXPECT_EQ(Decoder_GetRecord(type)->IsMe(ctx) != FALSE, type == 9);
        // Frees the address for the next type's model, and after the last round leaves no model
        // there for the checks without a chip.
        dev->bridge().detach(model->address());
    }
    // no chip at all: type 9 still answers
    EXPECT_TRUE(Type9_IsMe(ctx));
    EXPECT_FALSE(Type7_IsMe(ctx));
}

// ---- sources ----

struct SourceCase {
    ULONG type, source;
    int r02, r06;  // from 0xFF; -1: not written
};

// The expected values show which bits each source changes. For type 7, source 0 takes 0x06 from
// 0xFF to 0x43, while source 1 takes it to 0xF9, clearing just bits 1 and 2.
class Types7to10Sources : public DecoderFixture, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(Types7to10Sources, SelectTheInput)
{
    const SourceCase &c = GetParam();
    use(c.type, 2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    // Starting from all ones makes every bit that the switch clears visible in the value written.
    model->set_reg(0x02, 0xFF);
    model->set_reg(0x06, 0xFF);
    model->clear_log();
    EXPECT_EQ(ctx->VDC.Decoder.SetVideoSource(ctx, c.source), STATUS_SUCCESS);
    // The setting must follow the request even where no register is written, as for type 9 with
    // source 2.
    EXPECT_EQ(ctx->VDC.Setting.ulVideoSource, c.source);
    EXPECT_EQ(last_write(*model, 0x02), c.r02);
    EXPECT_EQ(last_write(*model, 0x06), c.r06);
}

// Type 7 expects the same values for sources 0 and 2. Type 10 leaves 0x06 alone for source 1 and
// otherwise expects 0x42 where the other types have 0x43.
INSTANTIATE_TEST_SUITE_P(
    Cases, Types7to10Sources,
    ::testing::Values(SourceCase{7, 0, 0x40, 0x43}, SourceCase{7, 1, 0x54, 0xF9}, SourceCase{7, 2, 0x40, 0x43},
                      SourceCase{8, 0, 0x40, 0x43}, SourceCase{8, 1, 0x54, 0xF9}, SourceCase{8, 2, 0x48, 0x43},
                      SourceCase{9, 0, 0x40, 0x43}, SourceCase{9, 1, 0x54, 0xF9}, SourceCase{9, 2, -1, -1},
                      SourceCase{10, 0, 0x40, 0x42}, SourceCase{10, 1, 0x54, -1}, SourceCase{10, 2, 0x48, 0x42}),
    [](const ::testing::TestParamInfo<SourceCase> &i) {
        return "Type" + std::to_string(i.param.type) + "Source" + std::to_string(i.param.source);
    });

// ---- windows ----

struct WindowCase {
    ULONG type, standard;
    LONG width, height;
    // False means that no window exists for this combination; the call still has to return
    // success.
    bool written;
    // Left, top, right and bottom, with the size as the difference: {14, 3, 1422, 243} is 1408
    // across and 240 lines high.
    sim::CaptureWindow window;
    bool mark;  // bit 3 of register 0x10 set first
};

class Types7to10Windows : public DecoderFixture, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(Types7to10Windows, ByVariantStandardAndStreamSize)
{
    const WindowCase &c = GetParam();
    use(c.type, 2, c.standard);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    stream(c.width, c.height);
    // Bit 3 is clear in 0x41, so a marked case must read back 0x49 and any other must keep 0x41.
    model->set_reg(0x10, 0x41);
    // A sentinel in a bridge window register: if it is still 0xEE after the call, the window was
    // left alone.
    dev->bridge().set_reg(0x110, 0xEE);
    model->clear_log();
    EXPECT_EQ(ctx->VDC.Decoder.SetVideoStandard(ctx, c.standard), STATUS_SUCCESS);
    EXPECT_EQ(model->reg(0x10), c.mark ? 0x49 : 0x41);
    if (!c.written) {
        EXPECT_EQ(dev->bridge().reg(0x110), 0xEE);
        return;
    }
    const sim::CaptureWindow w = expect_window(c.window);
    // a field of 240 or 288 lines
    const uint32_t lines = sim::field_size(w).lines;
    EXPECT_TRUE(lines == 240 || lines == 288) << lines;
}

// For 525 lines the width alone decides, so type 10 at 480x576 gets the 480-wide window. For 625
// lines the height counts too: type 7 has a window at 720x480 but none at 720x400. The marked rows
// are the 625-line ones with a window at width 480 or 720.
INSTANTIATE_TEST_SUITE_P(
    Cases, Types7to10Windows,
    ::testing::Values(
        // 525-line by width
        WindowCase{7, 1, 176, 144, true, {0, 1, 1408, 241}, false},
        WindowCase{8, 4, 352, 240, true, {0, 1, 1408, 241}, false},
        WindowCase{9, 1, 176, 120, true, {14, 3, 1422, 243}, false},
        WindowCase{9, 6, 352, 480, true, {10, 2, 1418, 242}, false},
        WindowCase{10, 1, 352, 240, true, {16, 3, 1424, 243}, false},
        WindowCase{7, 1, 480, 480, true, {216, 3, 1176, 243}, false},
        WindowCase{9, 1, 480, 480, true, {216, 0, 1176, 240}, false},   // ends at 240: a 240-line field
        WindowCase{10, 4, 480, 576, true, {216, 0, 1176, 240}, false},  // ends at 240: a 240-line field
        WindowCase{8, 1, 720, 480, true, {0, 1, 1440, 241}, false},
        WindowCase{9, 1, 720, 480, true, {0, 2, 1440, 242}, false},
        WindowCase{10, 6, 720, 480, true, {4, 2, 1444, 242}, false},
        WindowCase{7, 1, 640, 480, false, {}, false},
        // 625-line by size
        WindowCase{7, 2, 176, 144, true, {4, 1, 1412, 289}, false},
        WindowCase{9, 5, 176, 144, true, {4, 0, 1412, 288}, false},     // 289
        WindowCase{10, 2, 176, 144, true, {12, 0, 1420, 288}, false},   // 289
        WindowCase{10, 3, 176, 144, true, {16, 0, 1424, 288}, false},   // 289
        WindowCase{9, 2, 320, 240, true, {80, 24, 1360, 264}, false},
        WindowCase{9, 3, 320, 240, false, {}, false},
        WindowCase{10, 3, 320, 240, true, {72, 24, 1352, 264}, false},
        WindowCase{7, 2, 320, 240, false, {}, false},
        WindowCase{8, 3, 352, 240, true, {4, 19, 1412, 259}, false},
        WindowCase{9, 5, 352, 240, true, {4, 24, 1412, 264}, false},
        WindowCase{10, 2, 352, 288, true, {12, 0, 1420, 288}, false},   // 289
        WindowCase{8, 2, 480, 480, true, {240, 1, 1200, 241}, true},
        WindowCase{9, 2, 480, 480, true, {240, 0, 1200, 240}, true},    // ends at 240
        WindowCase{7, 5, 480, 576, true, {216, 3, 1176, 243}, true},
        WindowCase{10, 3, 480, 576, true, {216, 0, 1176, 240}, true},   // ends at 240
        WindowCase{7, 2, 720, 480, true, {0, 19, 1440, 259}, true},
        WindowCase{9, 2, 720, 480, true, {0, 24, 1440, 264}, true},
        WindowCase{10, 5, 720, 480, true, {0, 0, 1440, 288}, true},     // 289
        WindowCase{9, 3, 720, 480, true, {0, 0, 1440, 288}, true},      // 289
        WindowCase{10, 3, 720, 480, true, {4, 0, 1444, 288}, true},     // 289
        WindowCase{8, 5, 720, 576, true, {0, 1, 1440, 289}, true},
        WindowCase{9, 2, 720, 576, true, {0, 0, 1440, 288}, true},      // 289
        WindowCase{10, 3, 720, 576, true, {4, 0, 1444, 288}, true},     // 289
        WindowCase{7, 2, 720, 400, false, {}, false},
        WindowCase{7, 0, 720, 480, false, {}, false}),
    [](const ::testing::TestParamInfo<WindowCase> &i) {
        // The size belongs in the name because several rows share a type and standard, such as
        // type 9 with standard 2.
        const WindowCase &c = i.param;
        return "Type" + std::to_string(c.type) + "Standard" + std::to_string(c.standard) + "_" +
               std::to_string(c.width) + "x" + std::to_string(c.height);
    });

// ---- picture controls ----

struct ColorCase {
    // The id also indexes the members array in the test, so it must stay within 0 to 6.
    ULONG type, id, value;
    ULONG stored;  // what the setting keeps; ~0: not stored
    Writes writes;
};

class Types7to10Colors : public DecoderFixture, public ::testing::WithParamInterface<ColorCase> {};

TEST_P(Types7to10Colors, AreClampedStoredAndWritten)
{
    const ColorCase &c = GetParam();
    use(c.type, 2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    // The high nibble 0xA must survive a sharpness write: value 6 gives 0xA6.
    model->set_reg(0x12, 0xA5);
    PROC_AMP_SETTING &p = ctx->VDC.Decoder.Setting.ProcAmp;
    // No row stores 1000, so a member that still holds it was not touched by the call.
    p = PROC_AMP_SETTING{1000, 1000, 1000, 1000, 1000, 1000, 1000, 0, 0, 0};
    model->clear_log();
    EXPECT_EQ(ctx->VDC.Decoder.SetVideoColor(ctx, c.id, c.value), STATUS_SUCCESS);
    // The order must match the control ids, from 0 for brightness to 6 for white balance.
    const ULONG members[] = {p.ulBrightness, p.ulContrast, p.ulHue,         p.ulSaturation,
                             p.ulSharpness,  p.ulGamma,    p.ulWhiteBalance};
    EXPECT_EQ(members[c.id], c.stored == ~0u ? 1000u : c.stored);
    EXPECT_EQ(chip_writes(*model), c.writes);
}

// A value out of range falls back to a default, not to the nearest limit: brightness 300 is stored
// as 127 or 128, hue 361 as 180 and sharpness 17 as 3. Contrast is doubled on its way to the chip,
// so 48 is written as 96. The 0x13 saturation values equal value * 127 / 256 rounded down: 60
// gives 7620 / 256, which is 29. Brightness on type 7 steps from 0xFE at 126 straight to 0x00 at
// 127.
INSTANTIATE_TEST_SUITE_P(
    Cases, Types7to10Colors,
    ::testing::Values(
        // brightness: 7 and 8 around 127, 9 and 10 a signed offset from 128
        ColorCase{7, 0, 0, 0, {{0x10, 0x80}}}, ColorCase{7, 0, 126, 126, {{0x10, 0xFE}}},
        ColorCase{7, 0, 127, 127, {{0x10, 0x00}}}, ColorCase{8, 0, 255, 255, {{0x10, 0x7F}}},
        ColorCase{8, 0, 300, 127, {{0x10, 0x00}}}, ColorCase{9, 0, 300, 128, {{0x10, 0x00}}},
        ColorCase{9, 0, 0, 0, {{0x10, 0x80}}}, ColorCase{10, 0, 255, 255, {{0x10, 0x7F}}},
        // contrast
        ColorCase{7, 1, 127, 127, {{0x11, 0xFE}}}, ColorCase{8, 1, 128, 48, {{0x11, 96}}},
        ColorCase{9, 1, 128, 46, {{0x11, 92}}}, ColorCase{10, 1, 200, 46, {{0x11, 92}}},
        // hue: the shared byte, and variant 10's own
        ColorCase{7, 2, 0, 0, {{0x15, 0x80}}}, ColorCase{9, 2, 360, 360, {{0x15, 0x7F}}},
        ColorCase{10, 2, 0, 0, {{0x15, 0x80}}}, ColorCase{10, 2, 360, 360, {{0x15, 0x7F}}},
        ColorCase{10, 2, 179, 179, {{0x15, 0xFF}}}, ColorCase{10, 2, 180, 180, {{0x15, 0x00}}},
        ColorCase{10, 2, 361, 180, {{0x15, 0x00}}},
        // saturation
        ColorCase{7, 3, 256, 256, {{0x13, 0x7F}, {0x14, 0x5A}}},
        ColorCase{8, 3, 60, 60, {{0x13, 29}, {0x14, 0}}},
        ColorCase{9, 3, 256, 256, {{0x13, 0x7F}, {0x14, 0x7F}}},
        ColorCase{10, 3, 512, 254, {{0x13, 126}, {0x14, 126}}},
        ColorCase{7, 3, 0, 0, {{0x13, 0}, {0x14, 0}}},
        ColorCase{9, 3, 1, 1, {{0x13, 0}, {0x14, 0}}},
        // sharpness in the low nibble of 0x12
        ColorCase{7, 4, 6, 6, {{0x12, 0xA6}}}, ColorCase{10, 4, 17, 3, {{0x12, 0xA3}}},
        // gamma and white balance: stored, but not by variant 10
        ColorCase{8, 5, 65, 0, {}}, ColorCase{9, 6, 9, 9, {}}, ColorCase{10, 5, 20, ~0u, {}},
        ColorCase{10, 6, 3, ~0u, {}}),
    [](const ::testing::TestParamInfo<ColorCase> &i) {
        return "Type" + std::to_string(i.param.type) + "Id" + std::to_string(i.param.id) + "Value" +
               std::to_string(i.param.value);
    });

TEST_F(Types7to10, GpioSetUpByVariant)
{
    struct {
        ULONG type;
        uint8_t dir, value;
    } const cases[] = {{7, 0x78, 0x00}, {8, 0x78, 0x00}, {9, 0x78, 0x10}, {10, 0xF8, 0xF8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        use(c.type, 2, 1);
        ASSERT_EQ(Decoder_GetRecord(c.type)->SetGPIO(ctx), STATUS_SUCCESS);
        // The mask 0xBF leaves bit 6 out of the comparison, so 0x78 is compared as 0x38 and 0xF8
        // as 0xB8.
        EXPECT_EQ(dev->bridge().reg(0x0002) & 0xBF, c.dir & 0xBF);
        // the pins driven (inputs read their pull-ups)
        EXPECT_EQ(dev->bridge().reg(0x0000) & c.dir & 0xBF, c.value & c.dir & 0xBF);
        dev->bridge().detach(model->address());
    }
}

TEST_F(Types7to10, Type9SwitchesItsSlicerForVbi)
{
    use(9, 2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    model->clear_log();
    // With VBI off the call still reports success but must not touch the chip.
    EXPECT_TRUE(Type9_VBIEnable(ctx));
    EXPECT_TRUE(chip_writes(*model).empty());
    enable_vbi();
    EXPECT_TRUE(Type9_VBIEnable(ctx));
    // 0xD7 is the 0x57 that kSet9 puts in register 0x19, with bit 7 added.
    EXPECT_EQ(chip_writes(*model), (Writes{{0x19, 0xD7}}));
    EXPECT_EQ(Decoder_GetRecord(7)->VBIEnable, Decoder_StubTrue);
}

TEST_F(Types7to10, VersionIsTheIdentityRegister)
{
    use(8, 2, 1);
    // The expected value is 3 * 8 + 1 = 25, or 0x19.
    EXPECT_EQ(Types7to10_GetDeviceVersion(ctx), (3u << 3) | 1u);
    model->set_present(false);
    // When the chip does not answer, the read failure code comes back in place of a version, so
    // callers must compare against it before using the result.
    EXPECT_EQ(Types7to10_GetDeviceVersion(ctx), BRIDGE_READ_FAILED);
}

}  // namespace
}  // namespace frontend_test
