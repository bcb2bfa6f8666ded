// Every decoder type on its chip model: binding, initialisation, source and
// standard switching with the status the chip reports back, identity checks
// and probes.
#include <cstring>
#include <string>

#include "decoder_models.h"
#include "sim/scene.h"

namespace frontend_test {
namespace {

// The input a source selects on each type's chip (-1: no chip).
int input_of_source(ULONG type, ULONG source)
{
    switch (type) {
    case 0:
        return -1;
    case 7:  // the tuner shares the composite input
        return source == VIDEO_SOURCE_TUNER ? 0 : static_cast<int>(source);
    case 9:  // no tuner input: the source switch leaves the composite input
        return source == VIDEO_SOURCE_TUNER ? 0 : static_cast<int>(source);
    default:
        return static_cast<int>(source);
    }
}

class EveryType : public DecoderFixture, public ::testing::WithParamInterface<ULONG> {};

TEST_P(EveryType, BindsItsRecordAndInitialises)
{
    const ULONG type = GetParam();
    use(type, 2, VIDEO_STANDARD_NTSC_M);
    stream(720, 480);
    initialise(ctx);
    PCDECODER_CONTEXT record = Decoder_GetRecord(type);
    EXPECT_EQ(ctx->VDC.Decoder.usDeviceID, record->usDeviceID);
    EXPECT_EQ(ctx->VDC.Decoder.usSlaveAddress, record->usSlaveAddress);
    EXPECT_EQ(ctx->VDC.Decoder.Setting.ulDecoderType, type);  // the device's setting, kept
    EXPECT_EQ(ctx->VDC.Decoder.SetVideoStandard, record->SetVideoStandard);
    EXPECT_EQ(ctx->VDC.SetVideoStandard, VDC_SetVideoStandard);
    EXPECT_EQ(dev->bridge().reg(0x202), 0x0F);  // the bridge set-up ran
    EXPECT_EQ(ctx->usSENSOR_CTRL, 0x33);
    EXPECT_EQ(dev->bridge().reg(0x0002) & 0x38, 0x38);  // the I2C port's GPIO
    for (const std::string &e : dev->bridge().protocol_errors())
        ADD_FAILURE() << "bridge: " << e;
    // every byte went to a chip that took it
    for (const sim::I2cRecord &r : dev->bridge().i2c_log())
        EXPECT_FALSE(r.nack) << std::hex << "address " << int(r.address) << " register " << r.subaddress;
    if (type == 0)
        EXPECT_TRUE(dev->bridge().i2c_log().empty());
    else
        EXPECT_FALSE(model->log().empty());
}

TEST_P(EveryType, SwitchesSourceAndStandardAndReportsTheSignal)
{
    const ULONG type = GetParam();
    use(type, 2, VIDEO_STANDARD_NTSC_M);
    stream(720, 480);
    initialise(ctx);
    const DECODER_CONTEXT &d = ctx->VDC.Decoder;
    for (ULONG standard = 1; standard <= 6; ++standard) {
        for (ULONG source = 0; source <= 2; ++source) {
            SCOPED_TRACE("standard " + std::to_string(standard) + ", source " + std::to_string(source));
            const bool lines625 = !VIDEO_STANDARD_IS_525(standard);
            stream(720, lines625 ? 576 : 480);
            ASSERT_EQ(VDC_SetVideoSource(ctx, source), STATUS_SUCCESS);
            ASSERT_EQ(VDC_SetVideoStandard(ctx, standard), STATUS_SUCCESS);
            EXPECT_EQ(ctx->VDC.Setting.ulVideoStandard, standard);
            EXPECT_EQ(ctx->VDC.Setting.ulVideoSource, source);
            const int input = input_of_source(type, source);
            ULONG locked = 7, lines = 7;
            if (input < 0) {
                // no chip: the answers stay as they were
                EXPECT_TRUE(d.IsInHSyncLock(ctx, &locked));
                EXPECT_TRUE(d.Is525LinesVideo(ctx, &lines));
                EXPECT_EQ(locked, 7u);
                EXPECT_EQ(lines, 7u);
                continue;
            }
            EXPECT_EQ(selected_input(model.get()), input);
            // the camera on the selected input
            set_scene(model.get(), sim::DecoderScene{true, lines625, static_cast<unsigned>(input)});
            EXPECT_TRUE(d.IsInHSyncLock(ctx, &locked));
            EXPECT_EQ(locked, 1u);
            EXPECT_TRUE(d.Is525LinesVideo(ctx, &lines));
            EXPECT_EQ(lines, lines625 ? 625u : 525u);
            // the camera on another input, then no camera
            set_scene(model.get(), sim::DecoderScene{true, lines625, static_cast<unsigned>(input) + 1});
            EXPECT_TRUE(d.IsInHSyncLock(ctx, &locked));
            EXPECT_EQ(locked, 0u);
            set_scene(model.get(), sim::DecoderScene{false, lines625, static_cast<unsigned>(input)});
            EXPECT_TRUE(d.IsInHSyncLock(ctx, &locked));
            EXPECT_EQ(locked, 0u);
        }
    }
    for (const std::string &e : dev->bridge().protocol_errors())
        ADD_FAILURE() << "bridge: " << e;
}

TEST_P(EveryType, RefusesUnknownSourcesStandardsAndControls)
{
    const ULONG type = GetParam();
    use(type, 2, VIDEO_STANDARD_NTSC_M);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    const DECODER_CONTEXT &d = ctx->VDC.Decoder;
    const PROC_AMP_SETTING before = d.Setting.ProcAmp;
    mark();
    EXPECT_EQ(d.SetVideoSource(ctx, 3), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(d.SetVideoStandard(ctx, 7), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(d.SetVideoColor(ctx, 7, 1), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(dev->requests().empty());
    EXPECT_EQ(ctx->VDC.Setting.ulVideoSource, 0u);
    EXPECT_EQ(ctx->VDC.Setting.ulVideoStandard, 1u);
    EXPECT_EQ(std::memcmp(&before, &d.Setting.ProcAmp, sizeof before), 0);
}

INSTANTIATE_TEST_SUITE_P(Types, EveryType, ::testing::ValuesIn(all_decoder_types()),
                         [](const ::testing::TestParamInfo<ULONG> &i) { return "Type" + std::to_string(i.param); });

// The types with a chip.
class EveryChip : public DecoderFixture, public ::testing::WithParamInterface<ULONG> {};

TEST_P(EveryChip, AStatusThatCannotBeReadIsNoAnswer)
{
    const ULONG type = GetParam();
    use(type, 2, VIDEO_STANDARD_NTSC_M);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    dev->bridge().nack_address(model->address());
    ULONG locked = 7, lines = 7;
    EXPECT_FALSE(ctx->VDC.Decoder.IsInHSyncLock(ctx, &locked));
    EXPECT_FALSE(ctx->VDC.Decoder.Is525LinesVideo(ctx, &lines));
    EXPECT_EQ(locked, 7u);
    EXPECT_EQ(lines, 7u);
    EXPECT_FALSE(ctx->VDC.Decoder.IsInHSyncLock(ctx, nullptr));
}

// On the simulated board the camera switch (GPIO register 0) picks the
// picture the bridge sends, whichever input the decoder is set to: every
// source the driver selects reports the lock and line count of the camera
// the field generator draws (Scenes::selected_input), and no lock once that
// camera is lost or cannot be locked on, or the inputs are unpowered.
TEST_P(EveryChip, EverySourceReportsTheCameraThePictureShows)
{
    const ULONG type = GetParam();
    use(type, 2, VIDEO_STANDARD_NTSC_M);
    stream(720, 480);
    initialise(ctx);
    const DECODER_CONTEXT &d = ctx->VDC.Decoder;
    sim::Scenes &cameras = dev->scenes();
    // the decoder's status with the cameras as they are now
    const auto status = [&](ULONG *locked, ULONG *lines) {
        set_scene(model.get(), sim::follow_cameras(cameras)());
        *locked = *lines = 7;
        EXPECT_TRUE(d.IsInHSyncLock(ctx, locked));
        EXPECT_TRUE(d.Is525LinesVideo(ctx, lines));
    };
    for (ULONG source = 0; source <= 2; ++source) {
        ASSERT_EQ(VDC_SetVideoSource(ctx, source), STATUS_SUCCESS);
        for (int camera = 0; camera < 4; ++camera) {
            SCOPED_TRACE("source " + std::to_string(source) + ", camera " + std::to_string(camera));
            const uint8_t gpio = dev->bridge().reg(sim::reg::kGpioValue0);
            dev->bridge().write(sim::reg::kGpioValue0, static_cast<uint16_t>((gpio & ~0x18) | (3 - camera) << 3));
            ASSERT_EQ(cameras.selected_input(), camera);
            for (unsigned lines : {525u, 625u}) {
                cameras.set_lines(camera, lines);
                cameras.set_lines((camera + 1) % 4, lines == 525 ? 625 : 525);  // another camera, another count
                ULONG locked = 0, got = 0;
                status(&locked, &got);
                EXPECT_EQ(locked, 1u) << lines << " lines";
                EXPECT_EQ(got, lines);
            }
            ULONG locked = 7, lines = 7;
            cameras.set_signal(camera, false);
            status(&locked, &lines);
            EXPECT_EQ(locked, 0u) << "lost";
            cameras.set_signal(camera, true);
            cameras.set_locked(camera, false);
            status(&locked, &lines);
            EXPECT_EQ(locked, 0u) << "not locked";
            cameras.set_locked(camera, true);
        }
        // the inputs unpowered: no camera, no picture
        const uint8_t gpio = dev->bridge().reg(sim::reg::kGpioValue0);
        dev->bridge().write(sim::reg::kGpioValue0, static_cast<uint16_t>(gpio & ~0x80));
        dev->bridge().write(sim::reg::kGpioDir0, static_cast<uint16_t>(dev->bridge().reg(sim::reg::kGpioDir0) | 0x80));
        ASSERT_EQ(cameras.selected_input(), -1);
        ULONG locked = 7, lines = 7;
        status(&locked, &lines);
        EXPECT_EQ(locked, 0u) << "source " << source << " unpowered";
        dev->bridge().write(sim::reg::kGpioValue0, static_cast<uint16_t>(gpio | 0x80));
    }
}

INSTANTIATE_TEST_SUITE_P(Types, EveryChip, ::testing::Values(1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 10u, 11u, 13u),
                         [](const ::testing::TestParamInfo<ULONG> &i) { return "Type" + std::to_string(i.param); });

// ---- identity ----

using Identity = DecoderFixture;

// Each record's check against each chip model: a type answers for its own
// chip only, but type 9 answers for anything.
TEST_F(Identity, EachTypeKnowsItsOwnChip)
{
    configure(2, 1);
    // The TI5150 of the fixture stays on the bus at its own address.
    for (ULONG chip_type : all_decoder_types()) {
        if (chip_type == 0 || chip_type == 5 || chip_type == 13)
            continue;
        auto model_chip = attach_decoder_model(*dev, chip, chip_type);
        for (ULONG type : all_decoder_types()) {
            SCOPED_TRACE("chip of type " + std::to_string(chip_type) + ", record of type " + std::to_string(type));
            // A chip model of another family at a shared address may take a
            // probe's writes; each pair starts from a fresh model.
            dev->bridge().detach(model_chip->address());
            model_chip = attach_decoder_model(*dev, chip, chip_type);
            const bool same_chip = type == chip_type || (chip_type == 11 && type == 13);
            bool expected = same_chip || type == 5 || type == 9;
            // types 7, 8 and 10 share the family's identity register: 8 and 10
            // have the same chip id
            if ((chip_type == 8 && type == 10) || (chip_type == 10 && type == 8))
                expected = true;
            EXPECT_EQ(Decoder_GetRecord(type)->IsMe(ctx) != FALSE, expected);
        }
        dev->bridge().detach(model_chip->address());
    }
}

TEST_F(Identity, ProbingTheConfiguredType)
{
    struct {
        ULONG type;
        bool chip_present;
        ULONG result;
    } const cases[] = {
        {0, false, 0x00000000},  {1, true, 0x00010001},  {1, false, 0xFFFF0001}, {2, true, 0x00020002},
        {3, true, 0x00030003},   {3, false, 0xFFFF0003}, {4, true, 0x00040004},  {7, true, 0x00070007},
        {8, true, 0x00080008},   {9, true, 0x00090009},  {9, false, 0x00090009}, {10, true, 0x000A000A},
        {11, true, 0x000B000B},  {13, true, 0x000D000D}, {13, false, 0xFFFF000D},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + (c.chip_present ? "" : " without its chip"));
        configure(2, 1);
        ctx->VDC.Decoder.Setting.ulDecoderType = c.type;
        auto model_chip = attach_decoder_model(*dev, chip, c.type);
        if (model_chip != nullptr && !c.chip_present)
            model_chip->set_present(false);
        ASSERT_EQ(bind(), STATUS_SUCCESS);
        EXPECT_EQ(Decoder_Probe(ctx, 0), c.result);
        if (model_chip != nullptr)
            dev->bridge().detach(model_chip->address());
    }
}

TEST_F(Identity, ProbingTypeZeroReportsTheBridge)
{
    configure(2, 1);
    ctx->VDC.Decoder.Setting.ulDecoderType = 0;
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    EXPECT_EQ(Decoder_Probe(ctx, 0), 0x00000000u);
    dev->fail_register(0x00D);
    EXPECT_EQ(Decoder_Probe(ctx, 0), 0x77000000u);
}

TEST_F(Identity, AScanFindsTheFirstChipThatAnswersAndEndsAtTypeNine)
{
    struct {
        ULONG chip_type;  // 0: none (the TI5150 is taken away in every case)
        ULONG found;      // types 8 and 10 have the same chip id
    } const cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {7, 7}, {8, 8}, {10, 8}, {11, 9}, {0, 9}};
    for (const auto &c : cases) {
        SCOPED_TRACE("chip of type " + std::to_string(c.chip_type));
        configure(2, 1);
        chip->set_present(false);
        auto model_chip = attach_decoder_model(*dev, chip, c.chip_type);
        mark();
        EXPECT_EQ(Decoder_Probe(ctx, 1), (c.found << 16) | 5u);
        // no bridge set-up during a scan
        for (const auto &r : dev->requests())
            EXPECT_NE(r.index, 0x00D);
        if (model_chip != nullptr)
            dev->bridge().detach(model_chip->address());
    }
}

}  // namespace
}  // namespace frontend_test
