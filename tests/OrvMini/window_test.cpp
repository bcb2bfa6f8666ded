// Window consistency: for each decoder type, output configuration, standard
// and offered stream size, the capture window the front end programs makes
// the bridge deliver frames of exactly the byte count the packet reassembly
// accepts. The bridge's rule (window and mode registers -> lines and bytes of
// a field) is sim/capture_window.h; the reassembly's expectations are written
// out below as the core checks them at each frame start.
#include <ostream>
#include <string>

#include "decoder_models.h"
#include "sim/capture_window.h"

namespace frontend_test {
namespace {

// ---- what the packet reassembly accepts at a frame start ----

// The raw bytes the frame size of the VBI and stretch paths expects.
ULONG expected_raw_frame_data(const DUROVUZO_DEVICE_CONTEXT *c)
{
    const ULONG standard = c->VDC.Setting.ulVideoStandard;
    ULONG bytes = VIDEO_STANDARD_IS_525(standard) ? 691200 : 829440 - 1440 * static_cast<ULONG>(c->PalFixFrame);
    if (c->VDC.Decoder.Setting.ulVBI && c->VDC.Setting.ulVbiOutputConfiguration)
        bytes += 2880 * (c->strVBI.nVBIEndLine - c->strVBI.nVBIStartLine + 1);
    return bytes;
}

// Whether a frame of L bytes (leading field header included) passes the
// check; high-speed bus, VBI off.
bool reassembly_accepts(const DUROVUZO_DEVICE_CONTEXT *c, ULONG L, std::string *why)
{
    const ULONG voc = c->VDC.Setting.ulVideoOutputConfiguration;
    const ULONG W = static_cast<ULONG>(c->CurrentProperty.Format.Width);
    const ULONG H = static_cast<ULONG>(c->CurrentProperty.Format.Height);
    const ULONG P = c->ulPixelCount;
    const ULONG fix = static_cast<ULONG>(c->PalFixFrame);
    auto either = [&](ULONG a, ULONG b) {
        *why = "expected " + std::to_string(a) + " or " + std::to_string(b);
        return L == a || L == b;
    };
    auto exactly = [&](ULONG e) {
        *why = "expected " + std::to_string(e);
        return L == e;
    };
    if (voc == 1) {
        const ULONG field = VIDEO_STANDARD_IS_525(c->VDC.Setting.ulVideoStandard) ? 240 : 288;
        const ULONG base = H > field ? P + 8 : 2 * P + 8;
        if (c->bIsHighSpeed)
            return exactly(base);
        *why = "expected at most " + std::to_string(base);
        return L >= base / 16 && L <= base;
    }
    if (voc == 3 || (W == 720 && c->VDC.Setting.ulVbiOutputConfiguration))
        return exactly(expected_raw_frame_data(c) + 8);
    if (W == 720)
        return either(2 * 720 * (576 - fix) + 8, 691200 + 8);
    if (W == 480)
        return either(2 * 480 * (576 - fix) + 8, 460800 + 8);
    if (W == 176 || W == 352)
        return either(2 * 704 * (576 - fix) + 8, 675840 + 8);
    return exactly(P + 8);
}

// ---- the cases ----

enum Lines : unsigned { kN = 1, kP = 2, kNP = 3 };  // the standards a size is offered for

struct Size {
    LONG width, height;
    unsigned lines;
};

struct Case {
    ULONG decoder_type;
    ULONG output_configuration;
    sim::Speed speed;
    ULONG standard;
    Size size;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << "type " << c.decoder_type << ", output configuration " << c.output_configuration << ", "
        << (c.speed == sim::Speed::High ? "high" : "full") << " speed, standard " << c.standard << ", "
        << c.size.width << "x" << c.size.height;
}

// The capture sizes offered for an output configuration and bus.
std::vector<Size> offered(ULONG output_configuration, sim::Speed speed)
{
    if (speed == sim::Speed::Full)
        return {{160, 120, kNP}};
    if (output_configuration == 1)
        return {{640, 480, kN},  {720, 576, kP},  {160, 120, kNP}, {192, 144, kP},  {320, 240, kNP},
                {384, 288, kP},  {720, 480, kN},  {768, 576, kP},  {352, 240, kNP}, {352, 288, kNP},
                {352, 480, kNP}, {480, 480, kNP}, {480, 576, kNP}};
    if (output_configuration == 3)
        return {{640, 480, kNP}, {320, 240, kNP}, {160, 120, kNP}, {176, 144, kNP}, {352, 240, kNP},
                {352, 288, kNP}, {640, 576, kP},  {720, 480, kN},  {720, 576, kP}};
    return {{640, 480, kNP}, {160, 120, kNP}, {176, 144, kNP}, {320, 240, kNP},
            {352, 240, kNP}, {352, 288, kNP}, {720, 480, kN},  {720, 576, kP}};
}

// Sizes the decoders' own window tables name beside the offered ones
// (interlaced mode): their windows must make frames the check accepts too.
std::vector<Size> named_by_windows(ULONG output_configuration, sim::Speed speed)
{
    if (output_configuration != 2 || speed != sim::Speed::High)
        return {};
    return {{480, 480, kNP}, {480, 576, kNP}, {720, 480, kP}, {720, 576, kN}};
}

// Decoder types and the output configurations their boards run with. The
// decoders with a scaler (2, 3, 4) run in all three. The others write fixed
// windows for the stream sizes of interlaced mode (2); the TI5150 and the
// QX4410 have stretch-mode windows too (3). In progressive mode (1) fixed
// windows do not make the stream sizes, and types 0, 1 and 7 to 10 keep
// their interlaced windows in stretch mode, where the raw frame is always
// 720 wide.
struct DecoderConfiguration {
    ULONG type;
    std::vector<ULONG> output_configurations;
};
const DecoderConfiguration kDecoders[] = {
    {0, {2}},    {1, {2}},    {2, {1, 2, 3}}, {3, {1, 2, 3}}, {4, {1, 2, 3}},  {5, {2, 3}},
    {7, {2}},    {8, {2}},    {9, {2}},       {10, {2}},      {11, {2, 3}},    {13, {2, 3}},
};

// Cases the boards do not run, with the reason: the format check refuses
// these sizes (VideoDevice_MakesStreamSize).
bool not_run(ULONG type, ULONG output_configuration, ULONG standard, const Size &size)
{
    // The ORV7781 has no SECAM (the crossbar does not offer it), and type 3
    // programs nothing for PAL N: in interlaced mode both keep the window of
    // the bridge set-up, which makes only the 640-wide fields.
    if (output_configuration == 2 &&
        ((type == 4 && standard == VIDEO_STANDARD_SECAM_L) || (type == 3 && standard == VIDEO_STANDARD_PAL_N)) &&
        size.width != 160 && size.width != 320 && size.width != 640)
        return true;
    // Types 9 and 10 have no 525-line window for 160, 320 and 640 wide
    // streams, and their bridge set-up's 525-line window is 704 pixels wide
    // (and 289 lines high for type 9).
    if ((type == 9 || type == 10) && VIDEO_STANDARD_IS_525(standard) &&
        (size.width == 160 || size.width == 320 || size.width == 640))
        return true;
    return false;
}

std::vector<Case> all_cases()
{
    std::vector<Case> out;
    for (const DecoderConfiguration &d : kDecoders) {
        for (ULONG voc : d.output_configurations) {
            for (sim::Speed speed : {sim::Speed::High, sim::Speed::Full}) {
                if (speed == sim::Speed::Full && voc == 3)
                    continue;  // stretch mode is for the high-speed bus
                for (ULONG standard = 1; standard <= 6; ++standard) {
                    std::vector<Size> sizes = offered(voc, speed);
                    for (const Size &s : named_by_windows(voc, speed))
                        sizes.push_back(s);
                    for (const Size &s : sizes) {
                        if ((s.lines & (VIDEO_STANDARD_IS_525(standard) ? kN : kP)) &&
                            !not_run(d.type, voc, standard, s))
                            out.push_back(Case{d.type, voc, speed, standard, s});
                    }
                }
            }
        }
    }
    return out;
}

class WindowConsistency : public DecoderFixture, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override { start(GetParam().speed); }
};

TEST_P(WindowConsistency, TheBridgeDeliversWhatTheReassemblyAccepts)
{
    const Case &c = GetParam();
    use(c.decoder_type, c.output_configuration, c.standard);

    // device initialisation
    GPIO_Initialize(ctx);
    ASSERT_EQ(VideoDevice_BindDecoder(ctx), STATUS_SUCCESS);
    ctx->VDC.Decoder.SetGPIO(ctx);
    ASSERT_EQ(ctx->VDC.Decoder.InitORV77XXRegister(ctx), STATUS_SUCCESS);
    // bandwidth allocation for the stream
    ctx->CurrentProperty.Format = USBCAMD_FORMAT{0, c.size.width, c.size.height};
    ctx->ulCurWidth = static_cast<ULONG>(c.size.width);
    ctx->ulCurHeight = static_cast<ULONG>(c.size.height);
    ctx->ulPixelCount = ctx->VDC.GetDevicePixelCount(ctx, c.size.width, c.size.height);
    VideoDevice_InitRegisters(ctx);
    DynamicRegs_SetMode(ctx, static_cast<ULONG>(c.size.width));
    Settings_ApplyDecoder(ctx);
    VideoDevice_ReassignGpioI2CPort(ctx);
    VideoDevice_SetCaptureWindow(ctx);
    ASSERT_EQ(ctx->VDC.Decoder.SetVideoStandard(ctx, c.standard), STATUS_SUCCESS);

    sim::FieldSize field = sim::field_size(dev->bridge());
    ULONG L = sim::raw_frame_bytes(field);
    std::string why;
    EXPECT_TRUE(reassembly_accepts(ctx, L, &why))
        << "fields of " << field.lines << " lines of " << field.bytes_per_line << " bytes give " << L << "; "
        << why;
    for (const std::string &e : dev->bridge().protocol_errors())
        ADD_FAILURE() << "bridge: " << e;
}

INSTANTIATE_TEST_SUITE_P(Decoders, WindowConsistency, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             const Case &c = i.param;
                             return "Type" + std::to_string(c.decoder_type) + "Voc" +
                                    std::to_string(c.output_configuration) +
                                    (c.speed == sim::Speed::High ? "High" : "Full") + "Standard" +
                                    std::to_string(c.standard) + "_" + std::to_string(c.size.width) + "x" +
                                    std::to_string(c.size.height);
                         });

// The sizes left out above are the ones the format check refuses: the
// decoder says it makes every other offered size of its configurations.
class WindowsMade : public DecoderFixture {
protected:
    void SetUp() override { start(sim::Speed::High); }
};

TEST_F(WindowsMade, TheFormatCheckRefusesTheSizesTheWindowsDoNotMake)
{
    for (const DecoderConfiguration &d : kDecoders) {
        for (ULONG voc : d.output_configurations) {
            for (ULONG standard = 1; standard <= 6; ++standard) {
                use(d.type, voc, standard);
                ctx->VDC.Decoder = *Decoder_GetRecord(d.type);
                std::vector<Size> sizes = offered(voc, sim::Speed::High);
                for (const Size &named : named_by_windows(voc, sim::Speed::High))
                    sizes.push_back(named);
                for (const Size &size : sizes) {
                    SCOPED_TRACE(testing::Message() << "type " << d.type << ", configuration " << voc << ", standard "
                                                    << standard << ", " << size.width << "x" << size.height);
                    EXPECT_EQ(VideoDevice_MakesStreamSize(ctx, size.width, size.height) != FALSE,
                              !not_run(d.type, voc, standard, size));
                }
            }
        }
    }
}

// The rule itself.
TEST(CaptureWindowRule, LinesAndBytesOfAField)
{
    EXPECT_EQ(sim::field_size(sim::CaptureWindow{0, 3, 1440, 243}), (sim::FieldSize{240, 1440}));
    EXPECT_EQ(sim::field_size(sim::CaptureWindow{4, 1, 1412, 285}), (sim::FieldSize{284, 1408}));
    EXPECT_EQ(sim::field_size(sim::CaptureWindow{8, 0x13, 0x508, 0x103}, 7, 5), (sim::FieldSize{40, 160}));
    EXPECT_EQ(sim::field_size(sim::CaptureWindow{10, 20, 5, 10}), (sim::FieldSize{0, 0}));
    EXPECT_EQ(sim::field_size(sim::CaptureWindow{0, 0, 7, 1}), (sim::FieldSize{1, 4})) << "one whole macro-pixel";
    EXPECT_EQ(sim::field_size(sim::CaptureWindow{0, 0, 10, 1}), (sim::FieldSize{1, 8})) << "whole macro-pixels";
    EXPECT_EQ(sim::raw_frame_bytes(sim::FieldSize{240, 1440}), 691208u);
}

}  // namespace
}  // namespace frontend_test
