// The default decoder (type 5) against its chip model: initialisation in each
// standard and source, windows, picture controls, status, the ROM patch.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "decoder_models.h"
#include "frontend/datafile.h"
#include "frontend_fixture.h"

namespace frontend_test {
namespace {

using TI5150 = FrontEnd;

// The register set as the chip must hold it after initialisation (registers
// the later steps change are left out).
const std::pair<uint8_t, uint8_t> kTable[] = {
    {0x01, 0x15}, {0x02, 0x40}, {0x03, 0x6F}, {0x06, 0x11}, {0x07, 0x00}, {0x08, 0x00}, {0x0D, 0x47},
    {0x0E, 0x00}, {0x11, 0x00}, {0x12, 0x00}, {0x13, 0x00}, {0x14, 0x00}, {0x15, 0x01}, {0x16, 0x80},
    {0x18, 0x00}, {0x19, 0x00}, {0x1A, 0x0C}, {0x1B, 0x10}, {0x1C, 0x00}, {0x1D, 0x00}, {0x1E, 0x00},
    {0x2C, 0x00}, {0x2D, 0x00}, {0xB1, 0x00}, {0xBB, 0x00}, {0xC0, 0x00}, {0xC2, 0x04}, {0xC6, 0x04},
    {0xC8, 0x80}, {0xCB, 0x59}, {0xCC, 0x03}, {0xCF, 0x00}, {0xD0, 0xFF}, {0xE7, 0xFF}, {0xFC, 0xFF},
};

// One combination for the initialisation test. The generator below uses standards 1 to 6 and
// sources 0 to 2; the values just past these, 7 and 3, are refused by the decoder.
struct InitCase {
    ULONG standard;
    ULONG source;
};

class Initialisation : public FrontEnd, public ::testing::WithParamInterface<InitCase> {};

TEST_P(Initialisation, TheChipHoldsTheSetForTheStandardAndSource)
{
    const InitCase &c = GetParam();
    configure(2, c.standard);
    // The source goes straight into the stored setting, not through TI5150_SetVideoSource, so the
    // checks on register 0x00 and the selected input show that initialisation applies it by
    // itself.
    ctx->VDC.Setting.ulVideoSource = c.source;
    const bool lines525 = VIDEO_STANDARD_IS_525(c.standard);
    ctx->CurrentProperty.Format = USBCAMD_FORMAT{0, 720, lines525 ? 480 : 576};
    // The members are signal present, 625 lines, and the input the camera is on. The last must
    // equal the source under test, or the lock status near the end would read 0.
    chip->set_scene(sim::DecoderScene{true, !lines525, c.source});
    initialise(ctx);

    for (const auto &[reg, value] : kTable)
        EXPECT_EQ(chip->reg(reg), value) << std::hex << int(reg);
    EXPECT_EQ(chip->reg(0x00), c.source);
    EXPECT_EQ(chip->selected_input(), c.source);
    // PAL M and PAL N each have their own mode value; the other four standards share 0xDC.
    const uint8_t mode = c.standard == VIDEO_STANDARD_PAL_M ? 0xD8 : c.standard == VIDEO_STANDARD_PAL_N ? 0xD6 : 0xDC;
    EXPECT_EQ(chip->reg(0x04), mode);
    EXPECT_EQ(chip->reg(0x28), 0x00);  // unpatched ROM: the standard register is not written
    // the picture controls of the setting
    EXPECT_EQ(chip->reg(0x09), 128);
    EXPECT_EQ(chip->reg(0x0C), 128);
    // Hue is written as a signed offset from 180, so 0x00 is the middle position. Saturation is
    // halved on its way to 0x0A, so 128 there stands for a stored 256.
    EXPECT_EQ(chip->reg(0x0B), 0x00);
    EXPECT_EQ(chip->reg(0x0A), 128);
    // the board's input switch: GPIO 3 set for composite and tuner
    EXPECT_EQ((dev->bridge().reg(0x0000) >> 3) & 1, c.source == 1 ? 0 : 1);
    EXPECT_EQ(dev->bridge().reg(0x0002) & 0x38, 0x38);
    EXPECT_EQ(ctx->usSENSOR_CTRL, 0x33);
    // The driver's own copy in usSENSOR_CTRL and the low six bits of the bridge register must
    // agree.
    EXPECT_EQ(dev->bridge().reg(0x0100) & 0x3F, 0x33);
    // the window of a 720-wide stream and the line corrections
    sim::CaptureWindow w = dev->bridge().capture_window();
    if (lines525) {
        EXPECT_EQ(w.y0, 3);
        EXPECT_EQ(w.y1, 243);
        EXPECT_EQ(ctx->PalFixFrame, 0);
    } else {
        // 285 - 1 gives 284 lines a field, while a 576-line picture needs 288. The 4 missing ones
        // are PalFixField, and both fields together make the 8 of PalFixFrame. A 525-line field
        // has 243 - 3 = 240 lines, just what 480 needs, so nothing is corrected there.
        EXPECT_EQ(w.y0, 1);
        EXPECT_EQ(w.y1, 285);
        EXPECT_EQ(ctx->PalFixField, 4);
        EXPECT_EQ(ctx->PalFixFrame, 8);
    }
    EXPECT_EQ(w.x0, 0);
    // Horizontal positions count two units a pixel: 2 * 720 = 1440.
    EXPECT_EQ(w.x1, 1440);
    EXPECT_EQ(ctx->VDC.Setting.ulVideoStandard, c.standard);
    // the status the driver reads back follows the scene
    ULONG locked = 9, lines = 0;
    EXPECT_TRUE(TI5150_IsInHSyncLock(ctx, &locked));
    EXPECT_EQ(locked, 1u);
    EXPECT_TRUE(TI5150_Is525LinesVideo(ctx, &lines));
    EXPECT_EQ(lines, lines525 ? 525u : 625u);
    EXPECT_TRUE(dev->bridge().protocol_errors().empty());
    EXPECT_EQ(ctx->bTI5150ROMCodeOK, 0);
}

std::vector<InitCase> all_standards_and_sources()
{
    std::vector<InitCase> out;
    for (ULONG standard = 1; standard <= 6; ++standard) {
        for (ULONG source = 0; source <= 2; ++source)
            out.push_back(InitCase{standard, source});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(StandardsAndSources, Initialisation, ::testing::ValuesIn(all_standards_and_sources()),
                         [](const ::testing::TestParamInfo<InitCase> &i) {
                             // Test names may hold only letters and digits and must be unique, so
                             // both numbers go in, as in Standard3Source1.
                             return "Standard" + std::to_string(i.param.standard) + "Source" +
                                    std::to_string(i.param.source);
                         });

// ---- windows ----

struct WindowCase {
    // In the rows below, 3 gives a window that depends on the standard alone, while 2 also looks
    // at the stream's width and height.
    ULONG output_configuration;
    ULONG standard;
    LONG width, height;
    bool vbi;
    // False for a size or standard that has no window. The call still succeeds then, but leaves
    // the window registers alone, and the window member of the row is not looked at.
    bool written;
    sim::CaptureWindow window;
    // Missing lines per field; the test expects twice this for a frame.
    SHORT pal_fix_field;
    // Moves only with VBI on: -1 for the 525-line rows and 1 for the 625-line ones.
    int start_line_offset;
    SHORT missing_line;
};

class Windows : public FrontEnd, public ::testing::WithParamInterface<WindowCase> {};

// Binds the decoder first, then sets the stream size and the standard, and judges the one
// TI5150_SetVideoStandard call by the requests it sent, the window left in the bridge and the
// correction values left in the context.
TEST_P(Windows, ByStandardOutputConfigurationAndStreamSize)
{
    const WindowCase &c = GetParam();
    configure(c.output_configuration, c.standard);
    if (c.vbi) {
        enable_vbi();
    }
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    ctx->CurrentProperty.Format = USBCAMD_FORMAT{0, c.width, c.height};
    dev->bridge().set_reg(0x110, 0xEE);  // a mark: untouched when no window is written
    // Comes after bind(), so that the requests counted below belong to the call under test.
    mark();
    EXPECT_EQ(TI5150_SetVideoStandard(ctx, c.standard), STATUS_SUCCESS);
    // Counts write requests to the eight registers 0x110 to 0x117. A plain window takes one write
    // for each; with VBI there are ten, so some registers are written more than once.
    size_t window_writes = 0;
    for (const auto &r : dev->requests())
        window_writes += r.request == 1 && r.index >= 0x110 && r.index <= 0x117;
    if (!c.written) {
        EXPECT_EQ(window_writes, 0u);
        EXPECT_EQ(dev->bridge().reg(0x110), 0xEE);
    } else {
        EXPECT_EQ(window_writes, c.vbi ? 10u : 8u);
        sim::CaptureWindow w = dev->bridge().capture_window();
        // With VBI only the right edge is compared, so x0, y0 and y1 of a VBI row have no effect
        // on the result.
        if (!c.vbi) {
            EXPECT_EQ(w.x0, c.window.x0);
            EXPECT_EQ(w.y0, c.window.y0);
            EXPECT_EQ(w.y1, c.window.y1);
        }
        EXPECT_EQ(w.x1, c.window.x1);
    }
    EXPECT_EQ(ctx->PalFixField, c.pal_fix_field);
    EXPECT_EQ(ctx->PalFixFrame, 2 * c.pal_fix_field);
    EXPECT_EQ(ctx->strVBI.VbiDecoderStartLineOffset, c.start_line_offset);
    EXPECT_EQ(ctx->PalFixMissingLine, c.missing_line);
    // Expected in every row, also where no window is written.
    EXPECT_EQ(core_calls().raw_format, 1u);
}

// Widths 176 and 352 share the window 4 to 1412, which is 1408 / 2 = 704 pixels, four and two
// times the stream's width. Width 480 takes 960 units, for example 216 to 1176. A 625-line
// standard with a 240 or 480 line picture uses 240 lines a field, so its correction is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Windows,
    ::testing::Values(
        // output configuration 3: whole fields
        WindowCase{3, 1, 320, 240, false, true, {0, 3, 1440, 243}, 0, 0, 0},
        WindowCase{3, 1, 320, 240, true, true, {0, 3, 1440, 243}, 0, -1, 0},
        WindowCase{3, 2, 320, 240, false, true, {0, 1, 1440, 285}, 4, 0, 0},
        WindowCase{3, 5, 320, 240, true, true, {0, 1, 1440, 285}, 4, 1, 1},
        // 525-line by width
        WindowCase{2, 1, 176, 144, false, true, {4, 3, 1412, 243}, 0, 0, 0},
        WindowCase{2, 4, 352, 240, false, true, {4, 3, 1412, 243}, 0, 0, 0},
        WindowCase{2, 6, 480, 480, false, true, {216, 3, 1176, 243}, 0, 0, 0},
        WindowCase{2, 1, 720, 480, false, true, {0, 3, 1440, 243}, 0, 0, 0},
        WindowCase{2, 1, 720, 480, true, true, {0, 3, 1440, 243}, 0, -1, 0},
        WindowCase{2, 1, 640, 480, false, false, {}, 0, 0, 0},
        // 625-line by size
        WindowCase{2, 2, 176, 144, false, true, {4, 1, 1412, 285}, 4, 0, 0},
        WindowCase{2, 2, 352, 240, false, true, {4, 19, 1412, 259}, 0, 0, 0},
        WindowCase{2, 3, 352, 288, false, true, {4, 1, 1412, 285}, 4, 0, 0},
        WindowCase{2, 5, 480, 480, false, true, {240, 1, 1200, 241}, 0, 0, 0},
        WindowCase{2, 2, 480, 576, false, true, {216, 3, 1176, 243}, 0, 0, 0},
        WindowCase{2, 2, 720, 480, false, true, {0, 19, 1440, 259}, 0, 0, 0},
        WindowCase{2, 2, 720, 576, false, true, {0, 1, 1440, 285}, 4, 0, 0},
        WindowCase{2, 2, 720, 576, true, true, {0, 1, 1440, 285}, 4, 1, 1},
        WindowCase{2, 2, 720, 400, false, false, {}, 0, 0, 0},
        WindowCase{2, 2, 176, 120, false, false, {}, 0, 0, 0},
        // no standard: no window
        WindowCase{2, 0, 720, 480, false, false, {}, 0, 0, 0},
        WindowCase{3, 0, 720, 480, false, false, {}, 0, 0, 0}));

// Each value lies outside the known range. A refusal must come before anything is sent to the
// device and must leave the stored standard and source as they were.
TEST_F(TI5150, RefusesStandardsAndSourcesItDoesNotKnow)
{
    configure(2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    mark();
    EXPECT_EQ(TI5150_SetVideoStandard(ctx, 7), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(TI5150_SetVideoSource(ctx, 3), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(VDC_SetVideoStandard(ctx, 9), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(TI5150_SetVideoColor(ctx, 7, 1), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(dev->requests().empty());
    EXPECT_EQ(ctx->VDC.Setting.ulVideoStandard, 1u);
    EXPECT_EQ(ctx->VDC.Setting.ulVideoSource, 0u);
}

// ---- picture controls ----

struct ColorCase {
    // The id is also the index into the members array of the test, so the order there must follow
    // the ids.
    ULONG id, value;
    // What the setting holds afterwards. A value out of range is replaced by the control's
    // default, not by the nearest limit: brightness 300 becomes 128 and hue 361 becomes 180.
    ULONG stored;
    int reg;  // -1: no register
    uint8_t written;
};

class Colors : public FrontEnd, public ::testing::WithParamInterface<ColorCase> {};

TEST_P(Colors, AreClampedStoredAndWritten)
{
    const ColorCase &c = GetParam();
    configure(2, 1);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    // bind() comes before this, so its register writes do not count towards the single write
    // expected below.
    chip->clear_log();
    EXPECT_EQ(VDC_SetVideoColor(ctx, c.id, c.value), STATUS_SUCCESS);
    const PROC_AMP_SETTING &p = ctx->VDC.Decoder.Setting.ProcAmp;
    const ULONG members[] = {p.ulBrightness, p.ulContrast, p.ulHue, p.ulSaturation,
                             p.ulSharpness,  p.ulGamma,    p.ulWhiteBalance};
    EXPECT_EQ(members[c.id], c.stored);
    auto log = chip->log();
    // Sharpness, gamma and white balance are kept in the setting but have no register, so the chip
    // must see no traffic.
    if (c.reg < 0) {
        EXPECT_TRUE(log.empty());
    } else {
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].subaddress, c.reg);
        EXPECT_EQ(log[0].data, c.written);
    }
}

// Contrast is doubled: 127 gives 0xFE. Hue has 180 subtracted and is limited to a signed byte: 179
// gives -1, or 0xFF, 0 gives -180, held at -128, or 0x80, and 360 gives 180, held at 127, or 0x7F.
// Saturation is halved: 511 gives 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, Colors,
    ::testing::Values(ColorCase{0, 300, 128, 0x09, 128}, ColorCase{0, 10, 10, 0x09, 10},
                      ColorCase{1, 127, 127, 0x0C, 0xFE}, ColorCase{1, 128, 64, 0x0C, 0x80},
                      ColorCase{2, 180, 180, 0x0B, 0x00}, ColorCase{2, 360, 360, 0x0B, 0x7F},
                      ColorCase{2, 0, 0, 0x0B, 0x80}, ColorCase{2, 179, 179, 0x0B, 0xFF},
                      ColorCase{2, 361, 180, 0x0B, 0x00}, ColorCase{3, 511, 511, 0x0A, 0xFF},
                      ColorCase{3, 512, 256, 0x0A, 0x80}, ColorCase{4, 16, 16, -1, 0}, ColorCase{4, 17, 0, -1, 0},
                      ColorCase{5, 64, 64, -1, 0}, ColorCase{5, 65, 0, -1, 0}, ColorCase{6, 9, 9, -1, 0},
                      ColorCase{6, 10, 0, -1, 0}));

// ---- identity and status ----

TEST_F(TI5150, IdentifiesItselfByBothIdRegisters)
{
    configure();
    EXPECT_TRUE(TI5150_IsMe(ctx));
    chip->set_identity(0x81, 0x51);
    EXPECT_FALSE(TI5150_IsMe(ctx));
    // A chip that does not answer is treated like one with foreign ids: the result is false.
    chip->set_present(false);
    EXPECT_FALSE(TI5150_IsMe(ctx));
}

TEST_F(TI5150, StatusFollowsTheSceneAndTheSelectedInput)
{
    configure();
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    ASSERT_EQ(TI5150_SetVideoSource(ctx, 1), STATUS_SUCCESS);
    // Start values that no successful status read gives, so a function that returns true without
    // storing its answer is caught.
    ULONG locked = 9, lines = 0;
    chip->set_scene(sim::DecoderScene{true, true, 0});  // the camera is on the other input
    // The return value tells whether the status could be read, the output whether there is a lock.
    // Here the read works and the answer is 0.
    EXPECT_TRUE(TI5150_IsInHSyncLock(ctx, &locked));
    EXPECT_EQ(locked, 0u);
    chip->set_scene(sim::DecoderScene{true, true, 1});
    EXPECT_TRUE(TI5150_IsInHSyncLock(ctx, &locked));
    EXPECT_EQ(locked, 1u);
    EXPECT_TRUE(TI5150_Is525LinesVideo(ctx, &lines));
    EXPECT_EQ(lines, 625u);
    chip->set_scene(sim::DecoderScene{false, false, 1});
    EXPECT_TRUE(TI5150_IsInHSyncLock(ctx, &locked));
    EXPECT_EQ(locked, 0u);
    // a status that cannot be read is no answer
    dev->bridge().nack_address(0xB8);
    // After a failed read the outputs must still hold these marks, so a caller's variable is not
    // overwritten with a made-up answer.
    locked = 7;
    lines = 7;
    EXPECT_FALSE(TI5150_IsInHSyncLock(ctx, &locked));
    EXPECT_FALSE(TI5150_Is525LinesVideo(ctx, &lines));
    EXPECT_EQ(locked, 7u);
    EXPECT_EQ(lines, 7u);
    EXPECT_EQ(TI5150_GetDeviceVersion(ctx), BRIDGE_READ_FAILED);
}

// ---- ROM patch ----

class Patch : public FrontEnd {
protected:
    // The data folder and the debug sink are in place before the base fixture starts and the
    // decoder is bound. The tests then name their file and call TI5150_InitDecoderReg themselves.
    void SetUp() override
    {
        // mkdtemp writes the unique name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/orvmini-data-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        previous_folder = FrontEnd_GetDataFolder();
        ASSERT_EQ(FrontEnd_SetDataFolder(folder.c_str()), STATUS_SUCCESS);
        DbgSetSink(DebugText::sink, &dbg);
        FrontEnd::SetUp();
        configure(2, VIDEO_STANDARD_SECAM_L);
        ASSERT_EQ(bind(), STATUS_SUCCESS);
    }
    // The sink stays until the base fixture has finished, so text printed during its teardown
    // still has somewhere to go, and is detached before dbg is destroyed. The files are removed
    // first because rmdir only takes an empty folder.
    void TearDown() override
    {
        FrontEnd::TearDown();
        DbgSetSink(nullptr, nullptr);
        FrontEnd_SetDataFolder(previous_folder.c_str());
        for (const std::string &f : files)
            std::remove((folder + "/" + f).c_str());
        rmdir(folder.c_str());
    }
    // Fills the file with 3, 10, 17 and so on, modulo 256. As 7 is odd, the sequence repeats only
    // after 256 bytes, so a lost or shifted byte shows up in a comparison. The name is noted for
    // TearDown.
    std::vector<uint8_t> write_file(const std::string &name, size_t size)
    {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + 3);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the driver can open it.
        std::ofstream(folder + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(size));
        files.push_back(name);
        return bytes;
    }
    // Sets the registry value that names the patch file. The name is put into the text unescaped,
    // so it must not contain quotes or backslashes. The value stays until another call replaces
    // it.
    void name_file(const char *name)
    {
        std::string text = "Windows Registry Editor Version 5.00\n\n"
                           "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\OrvMini]\n"
                           "\"TI5150 ROM Patch File\"=\"" +
                           std::string(name) + "\"\n";
        ASSERT_EQ(CmLoadRegistryText(text.c_str(), text.size(), nullptr), STATUS_SUCCESS);
    }
    // Counts the writes to subaddress 0x7E, through which the patch bytes go, since the chip's log
    // was last cleared.
    size_t patch_port_writes()
    {
        size_t n = 0;
        for (const auto &r : chip->log())
            n += !r.read && r.subaddress == 0x7E;
        return n;
    }

    std::string folder, previous_folder;
    std::vector<std::string> files;
    DebugText dbg;
};

TEST_F(Patch, IsLoadedFromTheNamedDataFile)
{
    auto bytes = write_file("ti5150-321.bin", TI5150_ROM_PATCH_SIZE);
    name_file("ti5150-321.bin");
    EXPECT_EQ(TI5150_InitDecoderReg(ctx), STATUS_SUCCESS);
    EXPECT_EQ(chip->patch_runs(), 1u);
    EXPECT_EQ(chip->loaded_patch(), bytes);
    EXPECT_EQ(ctx->bTI5150ROMCodeOK, 1);
    EXPECT_EQ(chip->reg(0x21), 0x00);  // the port locked again
    EXPECT_EQ(chip->reg(0x24), 0x04);
    // the patched ROM takes the standard register
    EXPECT_EQ(TI5150_SetVideoStandard(ctx, VIDEO_STANDARD_SECAM_L), STATUS_SUCCESS);
    // With the unpatched ROM this register stays 0x00 for the same standard, as the initialisation
    // test expects.
    EXPECT_EQ(chip->reg(0x28), 0x0C);
    // it is not loaded twice
    chip->clear_log();
    EXPECT_EQ(TI5150_InitDecoderReg(ctx), STATUS_SUCCESS);
    EXPECT_EQ(patch_port_writes(), 0u);
    EXPECT_EQ(chip->patch_runs(), 1u);
}

// A master that hangs while the patch is sent ends the patch at its first
// time-out instead of timing out on each of its bytes.
TEST_F(Patch, AHungMasterEndsThePatchAtItsFirstTimeOut)
{
    write_file("ti5150-321.bin", TI5150_ROM_PATCH_SIZE);
    name_file("ti5150-321.bin");
    dev->bridge().wedge_i2c_after(100);  // well inside the patch's 6123 bytes
    LONGLONG start = now_ms();
    TI5150_InitDecoderReg(ctx);
    // At least one patch byte must have gone out, which shows that the hang fell inside the patch
    // and not before it.
    EXPECT_GT(patch_port_writes(), 0u);
    EXPECT_LT(patch_port_writes(), 100u);
    // The limit is 60 time-outs of 492 ms, about 30 seconds. One for each of the 6123 bytes would
    // take about 50 minutes.
    EXPECT_LT(now_ms() - start, 60 * 492) << "a few dozen time-outs at most, not one a byte";
    EXPECT_EQ(ctx->bTI5150ROMCodeOK, 0);
}

TEST_F(Patch, ThePatchedRomTakesTheStandardRegister)
{
    // a chip that already runs patched code
    auto patched = std::make_shared<sim::Ti5150>(3, 0xB0);
    // The new chip takes the place of the one bound in SetUp. The fixture's pointer is moved along
    // with it, so its helpers look at the same chip as the driver.
    dev->bridge().attach(patched);
    chip = patched;
    EXPECT_EQ(TI5150_InitDecoderReg(ctx), STATUS_SUCCESS);
    // No file is named in this test, so the flag can only come from finding patched code already
    // running in the chip.
    EXPECT_EQ(ctx->bTI5150ROMCodeOK, 1);
    // Indexed by the standard, which starts at 1; entry 0 only fills the place. The 0x0C at 3 is
    // the SECAM L value seen in the loading test.
    const uint8_t expected[] = {0, 0x02, 0x04, 0x0C, 0x06, 0x04, 0x02};
    for (ULONG standard = 1; standard <= 6; ++standard) {
        EXPECT_EQ(TI5150_SetVideoStandard(ctx, standard), STATUS_SUCCESS);
        EXPECT_EQ(patched->reg(0x28), expected[standard]) << standard;
    }
}

// Runs the set-up once for each way of having no usable patch: no value, no file, a wrong size, or
// a name that is not a plain file name. A missing patch is not an error, so the call succeeds and
// leaves a message.
TEST_F(Patch, WithoutItsFileTheChipRunsItsRom)
{
    // The row without a value has to come first, because a name set by one row stays in the
    // registry for the next. The .hidden file has the full size, so only its name can rule it out;
    // short.bin has an acceptable name and fails by its size.
    struct {
        const char *name;  // nullptr: no value
        size_t size;       // 0: no file
    } const cases[] = {{nullptr, 0}, {"missing.bin", 0}, {"short.bin", 100}, {"../ti5150.bin", 0},
                       {"/etc/hostname", 0}, {"sub/ti5150.bin", 0}, {".hidden", TI5150_ROM_PATCH_SIZE},
                       {"", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(no value)");
        if (c.name != nullptr)
            name_file(c.name);
        if (c.size != 0)
            write_file(c.name, c.size);
        chip->clear_log();
        // Cleared for each row, so that the message found below was printed by this row's call and
        // not by an earlier one.
        dbg.text.clear();
        EXPECT_EQ(TI5150_InitDecoderReg(ctx), STATUS_SUCCESS);
        EXPECT_EQ(patch_port_writes(), 0u);
        EXPECT_EQ(chip->patch_runs(), 0u);
        EXPECT_EQ(ctx->bTI5150ROMCodeOK, 0);
        EXPECT_NE(dbg.text.find("TI5150 ROM 3.21 without its patch"), std::string::npos);
        // the rest of the set-up went on
        EXPECT_EQ(chip->reg(0xCB), 0x59);
    }
}

}  // namespace
}  // namespace frontend_test
