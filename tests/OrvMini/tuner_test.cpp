// The TV tuner against its chip models: profiles, band words, the bytes a
// frequency puts on the bus for each kind of tuner, the IF demodulator, PLL
// lock on the virtual clock, status, the address probe, the tuners behind
// the demodulator's gate and the QX5520.
#include <string>

#include "tv_fixture.h"

namespace frontend_test {
namespace {

using Tuner = TvFrontEnd;

// ---- profiles ----

struct ProfileCase {
    // The device number given to TvTuner_Init, which is expected back unchanged in m_DeviceId.
    ULONG type;
    USHORT address;
    // In each row count equals the number of bits set in standards, so the two have to change
    // together: 0x100603 has five bits set and 0x40170 also five. A modes value of 3 is TV plus FM
    // radio, the sum of the two mode flags 1 and 2, and it appears in the rows that have two
    // inputs.
    ULONG standards, count, inputs, modes;
    double min_mhz, if_mhz;
    // The standard selected right after initialisation. Later tests lean on it, as they call
    // TvTuner_SetFrequency or check a refused change without choosing a standard first.
    ULONG standard;
};

// Combines the device fixture with a row of the table, so each row starts from a fresh context.
class Profiles : public Tuner, public ::testing::WithParamInterface<ProfileCase> {};

// Initialises one type and compares the whole record with its row. Values shared by the rows are
// written as constants in the body, and the others come from the table.
TEST_P(Profiles, FillTheRecord)
{
    const ProfileCase &p = GetParam();
    // Odd types run with auto scan enabled and even types with it disabled, so one table covers
    // both tuning strategies. The expectation for m_ulStrategy below has to use the same parity.
    ctx->VDC.Decoder.Setting.ulTunerAutoScanEnable = p.type % 2;
    ASSERT_TRUE(TvTuner_Init(ctx, p.type));
    const TVTUNER_S &t = ctx->VDC.TvTunerInfo;
    EXPECT_EQ(t.m_fInitialized, 1u);
    EXPECT_EQ(t.m_DeviceId, static_cast<LONG>(p.type));
    EXPECT_EQ(t.m_TVTunerI2CSlaveAddress, p.address);
    EXPECT_EQ(t.m_ulStandardsSupported, p.standards);
    EXPECT_EQ(t.m_ulNumberOfStandards, p.count);
    EXPECT_EQ(t.m_ulNumberOfInputs, p.inputs);
    EXPECT_EQ(t.m_ulNumberOfPins, 2u);
    EXPECT_EQ(t.m_ulSupportedModes, p.modes);
    EXPECT_EQ(t.m_ulMinFrequency, MHz(p.min_mhz));
    // The upper limit follows from the lower one and needs no column: a minimum of 55.25 MHz goes
    // with 801.25 MHz, while 45.25 and 48.25 MHz go with 863.25 MHz. A row with a new minimum
    // falls into the second group unless this line changes too.
    EXPECT_EQ(t.m_ulMaxFrequency, p.min_mhz == 55.25 ? MHz(801.25) : MHz(863.25));
    EXPECT_EQ(t.m_ulIntermediateFrequency, MHz(p.if_mhz));
    EXPECT_EQ(t.m_ulVideoStandard, p.standard);
    EXPECT_EQ(t.m_ulTvTunerMode, KSPROPERTY_TUNER_MODE_TV);
    EXPECT_EQ(t.m_ulSettlingTime, 150u);
    EXPECT_EQ(t.m_ulTuningGranularity, 62500u);
    // Zero means that no frequency has been tuned yet. Initialising must not invent one.
    EXPECT_EQ(t.m_ulTuningFrequency, 0u);
    EXPECT_EQ(t.m_ulStrategy, p.type % 2 ? KS_TUNER_STRATEGY_PLL : KS_TUNER_STRATEGY_DRIVER_TUNES);
    EXPECT_EQ(t.m_ulCountryCode, 0xFFFFFFFFu);
    // Initialisation fills memory and sends nothing to the device, so it succeeds here although no
    // tuner chip has been attached.
    EXPECT_TRUE(requests_since_mark().empty());
}

constexpr ULONG kNtscM = KS_AnalogVideo_NTSC_M, kPalB = KS_AnalogVideo_PAL_B, kPalD = KS_AnalogVideo_PAL_D;

// One row for each type that has a profile. Types listed here must stay out of the refused list in
// the next test, and a newly supported type has to move from there to here.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, Profiles,
    ::testing::Values(
        ProfileCase{1, 0xC0, 0x3, 2, 1, 1, 55.25, 45.75, kNtscM}, ProfileCase{10, 0xC0, 0x3, 2, 1, 1, 55.25, 45.75, kNtscM},
        ProfileCase{2, 0xC0, 0x3, 2, 2, 3, 55.25, 45.75, kNtscM}, ProfileCase{3, 0xC0, 0x70, 3, 1, 1, 48.25, 38.9, kPalB},
        ProfileCase{11, 0xC0, 0x100603, 5, 1, 1, 55.25, 45.75, kNtscM},
        ProfileCase{16, 0xC0, 0x100603, 5, 1, 1, 55.25, 45.75, kNtscM},
        ProfileCase{23, 0xC0, 0x100603, 5, 1, 1, 55.25, 45.75, kNtscM},
        ProfileCase{12, 0xC0, 0x40170, 5, 1, 1, 48.25, 38.9, kPalB},
        ProfileCase{13, 0xC0, 0x40170, 5, 1, 1, 48.25, 38.9, kPalB},
        ProfileCase{32, 0xC0, 0x40170, 5, 1, 1, 48.25, 38.9, kPalB},
        ProfileCase{14, 0xC0, 0x120, 2, 1, 1, 48.25, 38.9, kPalD}, ProfileCase{22, 0xC0, 0x120, 2, 1, 1, 48.25, 38.9, kPalD},
        ProfileCase{15, 0xC2, 0x100603, 5, 1, 1, 55.25, 45.75, kNtscM},
        ProfileCase{21, 0xC2, 0x100603, 5, 1, 1, 55.25, 45.75, kNtscM},
        ProfileCase{17, 0xC0, 0x170, 4, 1, 1, 48.25, 38.9, kPalD},
        ProfileCase{18, 0xC2, 0x140773, 10, 1, 1, 45.25, 5.75, kNtscM},
        ProfileCase{26, 0xC2, 0x140773, 10, 1, 1, 45.25, 5.75, kNtscM},
        ProfileCase{31, 0xC2, 0x140773, 10, 1, 1, 45.25, 5.75, kNtscM},
        ProfileCase{19, 0xC2, 0x100601, 4, 1, 1, 55.25, 45.75, kNtscM},
        ProfileCase{20, 0xC2, 0x170, 4, 1, 1, 45.25, 38.9, kPalB},
        ProfileCase{24, 0xC0, 0x2, 1, 1, 1, 55.25, 58.75, KS_AnalogVideo_NTSC_M_J},
        ProfileCase{25, 0xC2, 0x40170, 5, 2, 3, 48.25, 38.9, kPalB},
        ProfileCase{27, 0xC0, 0x120, 2, 1, 1, 48.25, 38.0, kPalD}, ProfileCase{28, 0xC0, 0x171, 5, 1, 1, 48.25, 38.0, kPalD},
        ProfileCase{29, 0xC0, 0x171, 5, 1, 1, 48.25, 38.0, kNtscM},
        ProfileCase{30, 0xC0, 0x40170, 5, 1, 1, 48.25, 38.9, kPalD},
        ProfileCase{35, 0xC0, 0x171, 5, 1, 1, 48.25, 38.0, kPalB}));

// An unknown type must leave the record as it was, while type 0 is a valid choice that stands for
// having no tuner. The two cases differ in the return value and in what happens to m_DeviceId.
TEST_F(Tuner, TypesWithoutProfileAreRefusedAndTouchNothing)
{
    for (ULONG type : {4u, 5u, 6u, 7u, 8u, 9u, 33u, 34u, 36u, 100u, 0xFFFFFFFFu}) {
        ctx->VDC.TvTunerInfo = TVTUNER_S{};
        // The record gets a recognisable device number before each call. If a refused type wrote
        // its own number or cleared the record first, 11 would be gone.
        ctx->VDC.TvTunerInfo.m_DeviceId = 11;
        EXPECT_FALSE(TvTuner_Init(ctx, type)) << type;
        EXPECT_EQ(ctx->VDC.TvTunerInfo.m_DeviceId, 11) << type;
        EXPECT_EQ(ctx->VDC.TvTunerInfo.m_fInitialized, 0u) << type;
    }
    // No tuner: accepted, nothing loaded, and every operation refuses.
    EXPECT_TRUE(TvTuner_Init(ctx, 0));
    // Unlike a refused type, type 0 does replace the 11 left by the loop, but the record still
    // counts as uninitialised. That is why the operations below return FALSE.
    EXPECT_EQ(ctx->VDC.TvTunerInfo.m_DeviceId, 0);
    EXPECT_EQ(ctx->VDC.TvTunerInfo.m_fInitialized, 0u);
    // Both results start at 7, a value that status is not expected to produce here, so a write by
    // the refused call would show up.
    LONG offset = 7;
    ULONG busy = 7;
    EXPECT_FALSE(TvTuner_SetMode(ctx, 1));
    EXPECT_FALSE(TvTuner_SetInput(ctx, 0));
    EXPECT_FALSE(TvTuner_SetVideoStandard(ctx, kNtscM));
    EXPECT_FALSE(TvTuner_SetFrequency(ctx, MHz(55.25)));
    EXPECT_FALSE(TvTuner_GetStatus(ctx, &offset, &busy));
    EXPECT_EQ(offset, 7);
    EXPECT_EQ(busy, 7u);
    EXPECT_TRUE(requests_since_mark().empty());
}

// ---- band words ----

struct BandCase {
    // The divider is the PLL count, (frequency + IF) / step, and not a frequency. With a 62.5 kHz
    // step and an IF of 45.75 MHz, 3248 stands for 203 MHz at the PLL, that is a channel at 157.25
    // MHz.
    ULONG type, standard, mode, divider;
    USHORT word;
};

class BandWords : public Tuner, public ::testing::WithParamInterface<BandCase> {};

// Checks the band choice on its own. Standard and mode are put straight into the record because
// TvTuner_SetVideoStandard and TvTuner_SetMode may program the IF demodulator, and no chip is
// attached here.
TEST_P(BandWords, FollowTheDividerLimits)
{
    const BandCase &c = GetParam();
    ASSERT_TRUE(TvTuner_Init(ctx, c.type));
    ctx->VDC.TvTunerInfo.m_ulVideoStandard = c.standard;
    ctx->VDC.TvTunerInfo.m_ulTvTunerMode = c.mode;
    EXPECT_EQ(TvTuner_GetBandWord(ctx, c.divider), c.word);
}

constexpr ULONG kTv = KSPROPERTY_TUNER_MODE_TV, kFm = KSPROPERTY_TUNER_MODE_FM_RADIO;
constexpr ULONG kPalI = KS_AnalogVideo_PAL_I, kSecamL = KS_AnalogVideo_SECAM_L;

// Many rows sit in pairs on both sides of a limit, which belongs to the lower band: type 11 gives
// 0xC601 at 3248 and 0xC602 at 3249. For type 13 the standard changes both the word and the
// limits, so PAL D switches after 3300 and SECAM L after 2530. Type 25 in mode 4, neither TV nor
// FM, returns the divider itself, and types 18, 26 and 31 return 0.
INSTANTIATE_TEST_SUITE_P(
    Types, BandWords,
    ::testing::Values(
        BandCase{11, kNtscM, kTv, 3248, 0xC601}, BandCase{11, kNtscM, kTv, 3249, 0xC602},
        BandCase{11, kNtscM, kTv, 7952, 0xC602}, BandCase{11, kNtscM, kTv, 7953, 0xC604},
        BandCase{12, kPalB, kTv, 1394, 0xC601}, BandCase{1, kNtscM, kTv, 3248, 0x8EA0},
        BandCase{10, kNtscM, kTv, 5000, 0x8E90}, BandCase{2, kNtscM, kTv, 7953, 0x8E30},
        BandCase{3, kPalB, kTv, 5000, 0x8E02}, BandCase{13, kPalB, kTv, 3248, 0xCEA9},
        BandCase{13, kPalB, kTv, 3249, 0xCE99}, BandCase{13, kPalB, kTv, 7953, 0xCE39},
        BandCase{13, kPalD, kTv, 3300, 0xCEA9}, BandCase{13, kPalD, kTv, 3301, 0xCE99},
        BandCase{13, kPalD, kTv, 7892, 0xCE99}, BandCase{13, kPalD, kTv, 7893, 0xCE39},
        BandCase{13, kPalI, kTv, 3248, 0xCEA1}, BandCase{13, kPalI, kTv, 8000, 0xCE31},
        BandCase{13, kSecamL, kTv, 2530, 0xCEAB}, BandCase{13, kSecamL, kTv, 2531, 0xCE9B},
        BandCase{13, kSecamL, kTv, 5331, 0xCE3B}, BandCase{14, kPalD, kTv, 3342, 0xCE01},
        BandCase{14, kPalD, kTv, 7823, 0xCE08}, BandCase{15, kNtscM, kTv, 2768, 0xC601},
        BandCase{15, kNtscM, kTv, 6513, 0xC608}, BandCase{16, kNtscM, kTv, 2817, 0xC602},
        BandCase{17, kPalD, kTv, 7441, 0xC608}, BandCase{19, kNtscM, kTv, 2768, 0x8E01},
        BandCase{20, kPalB, kTv, 8035, 0xC608}, BandCase{21, kNtscM, kTv, 3441, 0xCE02},
        BandCase{22, kPalD, kTv, 8107, 0xCE08}, BandCase{27, kPalD, kTv, 3250, 0xCE01},
        BandCase{23, kNtscM, kTv, 8257, 0xCE08}, BandCase{24, KS_AnalogVideo_NTSC_M_J, kTv, 13760, 0xCE08},
        BandCase{25, kPalD, kTv, 3300, 0x8E11}, BandCase{25, kPalD, kTv, 3301, 0x8E12},
        BandCase{25, kSecamL, kTv, 5331, 0x8E14}, BandCase{25, kPalB, kFm, 100, 0x8019},
        BandCase{25, kPalB, kFm, 9000, 0x8019}, BandCase{25, kPalB, 4, 1234, 1234},
        BandCase{28, kPalD, kTv, 2914, 0xCE01}, BandCase{29, kNtscM, kTv, 7491, 0xCE08},
        BandCase{30, kPalD, kTv, 5000, 0xCE02}, BandCase{32, kPalB, kTv, 8099, 0xCE04},
        BandCase{35, kPalB, kTv, 3258, 0xCE01}, BandCase{18, kNtscM, kTv, 3000, 0},
        BandCase{26, kNtscM, kTv, 3000, 0}, BandCase{31, kNtscM, kTv, 3000, 0}));

// ---- what a frequency puts on the bus ----

struct TuneCase {
    ULONG type;
    ULONG mode;
    double mhz;
    // Each inner list is one transaction, so both the bytes and the way they are grouped are
    // checked. The first two bytes are the divider, high byte first, followed by the control and
    // band bytes.
    std::vector<std::vector<uint8_t>> writes;  // PLL write transactions
};

class Tuning : public Tuner, public ::testing::WithParamInterface<TuneCase> {};

// Follows one frequency from TvTuner_SetFrequency to the bus, then lets the simulated PLL turn the
// received bytes back into hertz. A wrong table row and a wrong divider formula are therefore
// caught separately.
TEST_P(Tuning, WritesDividerControlAndBand)
{
    const TuneCase &c = GetParam();
    // Switching to FM programs the demodulator as well. Without one on the bus TvTuner_SetMode
    // would fail before any tuning took place.
    attach<sim::IfDemodulator>();
    auto pll = tuner_with_pll(c.type);
    // The mode switch changes step and IF in the record, and the simulated PLL needs the same two
    // values to compute a frequency from a divider. With the TV values it would misread the FM
    // bytes.
    if (c.mode != kTv) {
        ASSERT_TRUE(TvTuner_SetMode(ctx, c.mode));
        const TVTUNER_S &t = ctx->VDC.TvTunerInfo;
        pll->set_reference(t.m_ulTuningGranularity, t.m_ulIntermediateFrequency);
    }
    ASSERT_TRUE(TvTuner_SetFrequency(ctx, MHz(c.mhz)));
    EXPECT_EQ(pll->writes(), c.writes);
    // the divider rounds down to the step
    const auto step = static_cast<int64_t>(ctx->VDC.TvTunerInfo.m_ulTuningGranularity);
    // The tuned frequency may lie below the requested one by less than a step, never above it.
    // Type 12 at 48.25 MHz shows this: 87.15 MHz / 62.5 kHz is 1394.4, the divider becomes 1394,
    // and the PLL ends up at 48.225 MHz, 25 kHz low.
    EXPECT_LE(pll->tuned_hz(), static_cast<int64_t>(MHz(c.mhz)));
    EXPECT_GT(pll->tuned_hz(), static_cast<int64_t>(MHz(c.mhz)) - step);
    // The record keeps the frequency as requested, not the rounded one that the PLL reaches.
    EXPECT_EQ(ctx->VDC.TvTunerInfo.m_ulTuningFrequency, MHz(c.mhz));
}

using B = std::vector<std::vector<uint8_t>>;
// The first row worked through: (55.25 + 45.75) MHz / 62.5 kHz = 1616 = 0x0650, sent as 0x06,
// 0x50. In the FM row (98.0 + 10.7) MHz / 50 kHz = 2174 = 0x087E. In the type 25 rows the second
// transaction repeats the divider before its own two bytes.
INSTANTIATE_TEST_SUITE_P(
    Frequencies, Tuning,
    ::testing::Values(TuneCase{11, kTv, 55.25, B{{0x06, 0x50, 0xC6, 0x01}}},
                      TuneCase{24, kTv, 801.25, B{{0x35, 0xC0, 0xCE, 0x08}}},
                      TuneCase{2, kTv, 801.25, B{{0x34, 0xF0, 0x8E, 0x30}}},
                      TuneCase{21, kTv, 211.25, B{{0x10, 0x10, 0xCE, 0x02}}},
                      TuneCase{12, kTv, 48.25, B{{0x05, 0x72, 0xC6, 0x01}}},
                      // type 25: the band write, then the auxiliary byte
                      TuneCase{25, kTv, 175.25, B{{0x0D, 0x62, 0x8E, 0x12}, {0x0D, 0x62, 0x9E, 0x60}}},
                      // FM: a 50 kHz step, a 10.7 MHz IF and one band word for every divider
                      TuneCase{25, kFm, 98.0, B{{0x08, 0x7E, 0x80, 0x19}, {0x08, 0x7E, 0x98, 0x40}}}));

// A mode switch changes three things together: the mode, the step with the IF, and the
// demodulator's bytes. The test goes to FM, back to TV, and then into a switch that fails.
TEST_F(Tuner, FmModeUsesItsStepAndIntermediateFrequency)
{
    auto demod = attach<sim::IfDemodulator>();
    ASSERT_TRUE(TvTuner_Init(ctx, 25));
    ASSERT_TRUE(TvTuner_SetMode(ctx, kFm));
    const TVTUNER_S &t = ctx->VDC.TvTunerInfo;
    EXPECT_EQ(t.m_ulTvTunerMode, kFm);
    EXPECT_EQ(t.m_ulTuningGranularity, 50000u);
    EXPECT_EQ(t.m_ulIntermediateFrequency, MHz(10.7));
    EXPECT_EQ(writes_to(0x86), (Pairs{{0, 0x0E}, {1, 0xDF}, {2, 0x7D}}));
    ASSERT_TRUE(TvTuner_SetMode(ctx, kTv));
    EXPECT_EQ(t.m_ulTuningGranularity, 62500u);
    EXPECT_EQ(t.m_ulIntermediateFrequency, MHz(38.9));

    // A mode switch whose standard cannot be programmed keeps the old mode.
    dev->bridge().nack_address(0x86);
    EXPECT_FALSE(TvTuner_SetMode(ctx, kFm));
    EXPECT_EQ(t.m_ulTvTunerMode, kTv);
    // The step has to stay with the mode. A 50 kHz step left behind in TV mode would turn 175.25
    // MHz into divider 4283 where 3426 is right.
    EXPECT_EQ(t.m_ulTuningGranularity, 62500u);
}

// The range check has to come before any bus traffic, so that a refused frequency leaves the PLL,
// the request log and the record alone.
TEST_F(Tuner, ADividerBeyondThePllIsRefusedBeforeAnyTransfer)
{
    auto pll = tuner_with_pll(11);
    ctx->VDC.TvTunerInfo.m_ulTuningFrequency = MHz(55.25);
    // (2,000,000,000 + 45,750,000) / 62,500 = 32732 fits; 2,100,000,000 does not.
    EXPECT_TRUE(TvTuner_SetFrequency(ctx, 2000000000UL));
    // Clears away the traffic of the successful tuning above, so the check below sees what the two
    // refused calls do and nothing else.
    mark();
    dev->bridge().clear_i2c_log();
    // This one would need divider 34332, from 2,145,750,000 / 62,500.
    EXPECT_FALSE(TvTuner_SetFrequency(ctx, 2100000000UL));
    // Guards against overflow. Adding the IF of 45,750,000 in 32 bits would wrap to 45,749,999 and
    // give divider 731, which looks perfectly usable.
    EXPECT_FALSE(TvTuner_SetFrequency(ctx, 0xFFFFFFFFUL));
    EXPECT_TRUE(requests_since_mark().empty());
    EXPECT_EQ(ctx->VDC.TvTunerInfo.m_ulTuningFrequency, 2000000000UL);
}

// Tuning mutes the audio first, so the failure path has to undo the mute as well. Otherwise a
// failed channel change would leave the device silent.
TEST_F(Tuner, AFailedPllWriteKeepsTheFrequencyAndRestoresTheMute)
{
    audio_and_crossbar();
    ASSERT_TRUE(TvAudio_SetMute(ctx, FALSE));
    ASSERT_TRUE(TvTuner_Init(ctx, 11));  // no PLL on the bus
    // Differs from the frequency requested next, so that recording the new one despite the failure
    // would be noticed.
    ctx->VDC.TvTunerInfo.m_ulTuningFrequency = MHz(61.25);
    EXPECT_FALSE(TvTuner_SetFrequency(ctx, MHz(55.25)));
    EXPECT_EQ(ctx->VDC.TvTunerInfo.m_ulTuningFrequency, MHz(61.25));
    EXPECT_EQ(ctx->VDC.TvAudioInfo.m_fTvAudioMute, 0u);
    EXPECT_EQ(dev->bridge().ac97_reg(AC97_MASTER_VOLUME) & AC97_MUTE, 0);
}

// The mute has to surround the PLL change and then return to the state found before it, which is
// not necessarily unmuted. Both starting states are tried.
TEST_F(Tuner, TuningMutesTheAudioAroundTheChange)
{
    audio_and_crossbar();
    auto pll = tuner_with_pll(11);
    ASSERT_TRUE(TvAudio_SetMute(ctx, FALSE));
    // The setup and the first TvAudio_SetMute also write to the codec. Their number is noted here
    // and cut off below, leaving the writes made by the tuning.
    const size_t before = codec_writes().size();
    ASSERT_TRUE(TvTuner_SetFrequency(ctx, MHz(55.25)));
    auto writes = codec_writes();
    writes.erase(writes.begin(), writes.begin() + static_cast<long>(before));
    // master volume and record gain muted, then both opened again
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0].first, AC97_MASTER_VOLUME);
    EXPECT_TRUE(writes[0].second & AC97_MUTE);
    EXPECT_EQ(writes[1].first, AC97_RECORD_GAIN);
    EXPECT_TRUE(writes[1].second & AC97_MUTE);
    EXPECT_EQ(writes[2].first, AC97_MASTER_VOLUME);
    EXPECT_FALSE(writes[2].second & AC97_MUTE);
    EXPECT_EQ(ctx->VDC.TvAudioInfo.m_fTvAudioMute, 0u);

    // Already muted: it stays muted.
    ASSERT_TRUE(TvAudio_SetMute(ctx, TRUE));
    ASSERT_TRUE(TvTuner_SetFrequency(ctx, MHz(61.25)));
    EXPECT_EQ(ctx->VDC.TvAudioInfo.m_fTvAudioMute, 1u);
    EXPECT_TRUE(dev->bridge().ac97_reg(AC97_MASTER_VOLUME) & AC97_MUTE);
}

// With decoder ID 4 a successful tuning resets both flags. They are set to 1 first because a fresh
// context might hold zeros already.
TEST_F(Tuner, TuningClearsTheColourLockOfTheSevenSevenEightOneDecoder)
{
    auto pll = tuner_with_pll(11);
    ctx->VDC.Decoder.usDeviceID = 4;
    ctx->bORV7781ColorLocked = 1;
    ctx->bORV7781SetReg0x3b = 1;
    ASSERT_TRUE(TvTuner_SetFrequency(ctx, MHz(55.25)));
    EXPECT_EQ(ctx->bORV7781ColorLocked, 0);
    EXPECT_EQ(ctx->bORV7781SetReg0x3b, 0);
}

// ---- the IF demodulator ----

struct IfCase {
    ULONG type, mode, standard;
    std::vector<uint8_t> bytes;  // B, C, E; empty: nothing written
};

class IfDemod : public Tuner, public ::testing::WithParamInterface<IfCase> {};

// Selects one standard and expects exactly the listed writes at address 0x86. A row with no bytes
// still expects success: the standard is recorded although the demodulator is not touched.
TEST_P(IfDemod, GetsTheBytesOfTheTypeAndStandard)
{
    const IfCase &c = GetParam();
    attach<sim::IfDemodulator>();
    ASSERT_TRUE(TvTuner_Init(ctx, c.type));
    // The mode is set directly, since TvTuner_SetMode would program the demodulator itself and add
    // its writes to the ones being compared.
    ctx->VDC.TvTunerInfo.m_ulTvTunerMode = c.mode;
    ASSERT_TRUE(TvTuner_SetVideoStandard(ctx, c.standard));
    Pairs expected;
    // The position in the list is the register number, so the three bytes go to registers 0, 1 and
    // 2 in that order.
    for (size_t i = 0; i < c.bytes.size(); ++i)
        expected.emplace_back(static_cast<uint16_t>(i), c.bytes[i]);
    EXPECT_EQ(writes_to(0x86), expected);
    EXPECT_EQ(ctx->VDC.TvTunerInfo.m_ulVideoStandard, c.standard);
}

constexpr ULONG kPalG = KS_AnalogVideo_PAL_G, kPalH = KS_AnalogVideo_PAL_H;
using V = std::vector<uint8_t>;
INSTANTIATE_TEST_SUITE_P(
    Table, IfDemod,
    ::testing::Values(
        IfCase{12, kTv, kPalB, V{0x16, 0x70, 0x49}}, IfCase{12, kTv, kPalG, V{0x16, 0x70, 0x49}},
        IfCase{17, kTv, kPalD, V{0x16, 0x70, 0x4B}}, IfCase{12, kTv, kPalI, V{0x16, 0x70, 0x4A}},
        IfCase{12, kTv, kSecamL, V{0x06, 0x50, 0x4B}}, IfCase{17, kTv, kSecamL, V{0x06, 0x50, 0x4B}},
        IfCase{30, kTv, kSecamL, V{0x06, 0x50, 0x4B}}, IfCase{32, kTv, kPalI, V{0x16, 0x70, 0x0A}},
        IfCase{30, kTv, kPalD, V{0x16, 0x70, 0x0B}}, IfCase{20, kTv, kPalB, V{0xD6, 0x60, 0x89}},
        IfCase{20, kTv, kPalI, V{0xD6, 0x60, 0x8A}}, IfCase{20, kTv, kSecamL, V{}},
        IfCase{25, kTv, kPalD, V{0x16, 0x72, 0x4B}}, IfCase{25, kTv, kSecamL, V{0x06, 0x50, 0x4B}},
        IfCase{25, kFm, kNtscM, V{0x0E, 0xDF, 0x7D}}, IfCase{28, kTv, kNtscM, V{0x16, 0x30, 0x0C}},
        IfCase{29, kTv, kPalG, V{0xD6, 0x70, 0x0D}}, IfCase{35, kTv, kNtscM, V{0x16, 0x30, 0x0C}},
        IfCase{35, kTv, kPalI, V{0xD6, 0x70, 0x0E}}, IfCase{12, kTv, kPalH, V{}},
        IfCase{11, kTv, kNtscM, V{}}, IfCase{28, kTv, kSecamL, V{}}));

// A standard is taken over only after it has been programmed. The two invalid masks, no bit and
// two bits, are turned away before the bus is used, and the valid one fails on the bus.
TEST_F(Tuner, AStandardThatIsNotOneBitOrAFailedWriteChangesNothing)
{
    ASSERT_TRUE(TvTuner_Init(ctx, 12));
    EXPECT_FALSE(TvTuner_SetVideoStandard(ctx, 0));
    EXPECT_FALSE(TvTuner_SetVideoStandard(ctx, kPalB | kPalD));
    EXPECT_TRUE(requests_since_mark().empty());
    // No demodulator answers: the first write fails and nothing follows.
    EXPECT_FALSE(TvTuner_SetVideoStandard(ctx, kPalD));
    // PAL B is the default from the profile of type 12, so the record still describes the last
    // good state.
    EXPECT_EQ(ctx->VDC.TvTunerInfo.m_ulVideoStandard, kPalB);
    EXPECT_EQ(writes_to(0x86).size(), 0u);
}

// ---- lock and status on the virtual clock ----

TEST_F(Tuner, ThePllLocksNearACarrierAfterItsSettleTime)
{
    // The settle time of 25 ms lies between the second and third status read, which fixes how many
    // reads the driver needs before it may stop early.
    auto pll = tuner_with_pll(11);
    pll->set_settle_ms(25);
    pll->set_scene(sim::TunerScene{{MHz(55.25), MHz(61.25)}, 1000000});
    const LONGLONG start = now_ms();
    ASSERT_TRUE(TvTuner_SetFrequency(ctx, MHz(55.25)));
    // reads at 10, 20 and 30 ms; the third sees the lock
    EXPECT_EQ(now_ms() - start, 30);
    EXPECT_EQ(pll->status_reads(), 3u);
    EXPECT_TRUE(pll->locked());
    LONG offset = 9;
    ULONG busy = 9;
    ASSERT_TRUE(TvTuner_GetStatus(ctx, &offset, &busy));
    EXPECT_EQ(busy, 0u);
    EXPECT_EQ(offset, 0);

    // One step above the carrier.
    ASSERT_TRUE(TvTuner_SetFrequency(ctx, MHz(61.3125)));
    ASSERT_TRUE(TvTuner_GetStatus(ctx, &offset, &busy));
    EXPECT_EQ(busy, 0u);
    EXPECT_EQ(offset, 1);
}

// A missing lock is not an error. The five reads 10 ms apart set the upper bound on waiting, and
// the call still succeeds, so an empty channel can be selected.
TEST_F(Tuner, NoCarrierMeansFiveReadsAndStillTheFrequencyIsRecorded)
{
    auto pll = tuner_with_pll(11);
    pll->set_scene(sim::TunerScene{{MHz(55.25)}, 1000000});
    const LONGLONG start = now_ms();
    ASSERT_TRUE(TvTuner_SetFrequency(ctx, MHz(67.25)));
    EXPECT_EQ(now_ms() - start, 50);
    EXPECT_EQ(pll->status_reads(), 5u);
    EXPECT_FALSE(pll->locked());
    EXPECT_EQ(ctx->VDC.TvTunerInfo.m_ulTuningFrequency, MHz(67.25));
    LONG offset = 9;
    ULONG busy = 9;
    // The call succeeds because the PLL answers, and busy is 1 because it has no lock. A failed
    // read is a different result, covered by the next test.
    ASSERT_TRUE(TvTuner_GetStatus(ctx, &offset, &busy));
    EXPECT_EQ(busy, 1u);
}

// When the status cannot be read the call fails and both outputs keep the caller's values.
TEST_F(Tuner, StatusOfAnAbsentPllFails)
{
    ASSERT_TRUE(TvTuner_Init(ctx, 11));
    LONG offset = 9;
    ULONG busy = 9;
    EXPECT_FALSE(TvTuner_GetStatus(ctx, &offset, &busy));
    EXPECT_EQ(offset, 9);
    EXPECT_EQ(busy, 9u);
}

// For type 18 lock and offset come from one demodulator register. Bit 7 set gives busy 0. The
// table fits the low seven bits read as a signed number with the sign reversed: 0x85 holds 5 and
// gives -1, 0x8A holds 10 and gives -2, 0xF7 holds -9 and gives 1. Small values give 0.
TEST_F(Tuner, HybridStatusComesFromTheDemodulatorsAfcWord)
{
    auto demod = attach<sim::GateDemod>();
    ASSERT_TRUE(TvTuner_Init(ctx, 18));
    struct {
        uint8_t afc;
        ULONG busy;
        LONG offset;
    } const cases[] = {{0x83, 0, 0},  {0x8A, 0, -2}, {0x85, 0, -1}, {0x89, 0, -1}, {0xBF, 0, -2}, {0xC0, 0, 2},
                       {0xF6, 0, 2},  {0xF7, 0, 1},  {0xFB, 0, 1},  {0xFC, 0, 0},  {0xFF, 0, 0},  {0x03, 1, 0}};
    for (const auto &c : cases) {
        demod->set_reg(0x1B, c.afc);
        LONG offset = 9;
        ULONG busy = 9;
        ASSERT_TRUE(TvTuner_GetStatus(ctx, &offset, &busy)) << int(c.afc);
        EXPECT_EQ(busy, c.busy) << int(c.afc);
        EXPECT_EQ(offset, c.offset) << int(c.afc);
    }
    // With the demodulator gone the read itself fails, which must not be reported as an unlocked
    // tuner.
    dev->bridge().detach(0x84);
    LONG offset = 9;
    ULONG busy = 9;
    EXPECT_FALSE(TvTuner_GetStatus(ctx, &offset, &busy));
    EXPECT_EQ(busy, 9u);
}

// ---- the address probe ----

TEST_F(Tuner, TheProbeFindsThePllWithoutWritingToIt)
{
    ctx->VDC.Decoder.Setting.ulTunerType = 19;
    auto pll = attach<sim::PllTuner>(0xC2);
    const LONGLONG start = now_ms();
    // The high word is the address that answered and the low word the configured type: 0x00C2 and
    // 19 = 0x13.
    EXPECT_EQ(TvTuner_ProbeAddress(ctx), 0x00C20013u);
    // settle; nobody answers at 0xC0: one read's time-out (its last 492 polls
    // 1 ms apart), no second read; a pause at 0xC2
    EXPECT_EQ(now_ms() - start, 100 + 492 + 100);
    EXPECT_TRUE(pll->writes().empty());
    EXPECT_EQ(pll->status_reads(), 2u);
    EXPECT_TRUE(dev->bridge().protocol_errors().empty());
}

// The low word again carries the type, 11 = 0x0B, and the high word tells the failures apart:
// 0xFFFF when no address answers, 0x7700 when the bridge itself fails. Type 0 gives plain 0.
TEST_F(Tuner, TheProbeReportsNoneOrABridgeFailure)
{
    ctx->VDC.Decoder.Setting.ulTunerType = 11;
    EXPECT_EQ(TvTuner_ProbeAddress(ctx), 0xFFFF000Bu);
    ctx->VDC.Decoder.Setting.ulTunerType = 0;
    EXPECT_EQ(TvTuner_ProbeAddress(ctx), 0u);
    ctx->VDC.Decoder.Setting.ulTunerType = 11;
    dev->fail_register(0x00D);
    EXPECT_EQ(TvTuner_ProbeAddress(ctx), 0x7700000Bu);
}

// ---- the tuner behind the gate, type 18 ----

TEST(HybridBandWord, FollowsTheFrequencyLimits)
{
    // The limits are inclusive and in hertz: 55 MHz still gives 0x30F0 and one hertz more gives
    // 0x30F8. The same holds at 181 and 820 MHz.
    struct {
        ULONG hz;
        USHORT word;
    } const cases[] = {{MHz(45.25), 0x30F0},  {MHz(55), 0x30F0},     {MHz(55) + 1, 0x30F8}, {MHz(98), 0x10D8},
                       {MHz(151), 0x1089},    {MHz(175.25), 0x0091}, {MHz(181), 0x0091},    {MHz(181) + 1, 0x109A},
                       {MHz(554), 0x100B},    {MHz(604), 0x000C},    {MHz(650), 0x0014},    {MHz(700), 0x0114},
                       {MHz(820), 0x001C},    {MHz(820) + 1, 0x011C}, {MHz(863.25), 0x011C}};
    for (const auto &c : cases)
        EXPECT_EQ(TvTuner_GetHybridBandWord(c.hz), c.word) << c.hz;
}

// Adds the demodulator that controls access to the tuner. The tuner itself is added by each test,
// since the types place the post divider in different bits.
class Hybrid : public Tuner {
protected:
    void SetUp() override
    {
        Tuner::SetUp();
        // A fatal failure in the base SetUp returns from that function only, so it has to be
        // checked here before the device is used.
        if (HasFatalFailure())
            return;
        demod = attach<sim::GateDemod>();
    }
    void add_tuner(sim::GatedTuner::PostDivider field)
    {
        chip_ = attach<sim::GatedTuner>(0xC2, field);
        // Hands the tuner to the demodulator, which from then on decides whether it can be reached
        // on the bus.
        demod->gate(chip_);
    }
    // The tuner's register writes from now on, and the gate's state after.
    Pairs tuner_writes() { return writes_to(0xC2); }

    std::shared_ptr<sim::GateDemod> demod;
    std::shared_ptr<sim::GatedTuner> chip_;
};

// The thirteen register writes that open each type 18 tuning. They are sent by
// TvTuner_SetFrequency, not by TvTuner_Init, so both type 18 tuning tests put them in front of
// their own sequence.
const Pairs kHybridInit = {{0x00, 0x00}, {0x10, 0x00}, {0x20, 0x40}, {0x30, 0x7C}, {0x40, 0x04},
                           {0x50, 0xA3}, {0x60, 0xBF}, {0x70, 0x2A}, {0x80, 0x04}, {0x90, 0xFF},
                           {0xA0, 0x00}, {0xB0, 0x00}, {0xC0, 0x40}};

// Follows a complete NTSC tuning and checks the ordered register writes, the resulting frequency
// and the state of the gate afterwards.
TEST_F(Hybrid, Type18TunesThroughTheGate)
{
    add_tuner(sim::GatedTuner::PostDivider::kBits6To7);
    chip_->set_scene(sim::TunerScene{{MHz(175.25)}, 1000000});
    ASSERT_TRUE(TvTuner_Init(ctx, 18));
    ASSERT_TRUE(TvTuner_SetVideoStandard(ctx, kNtscM));
    ASSERT_TRUE(TvTuner_SetFrequency(ctx, MHz(175.25)));
    // N = 181 MHz / 62.5 kHz = 2896, times 4 for band value 0x0091
    Pairs expected = kHybridInit;
    // 2896 times 4 is 11584 = 0x2D40, split over the first two registers as 0x2D and 0x40.
    // Register 0x40 takes the band value 0x91.
    const Pairs tune = {{0x00, 0x2D}, {0x10, 0x40}, {0x20, 0x40}, {0x30, 0x70},
                        {0x40, 0x91}, {0x50, 0x8F}, {0x60, 0x9F}, {0x80, 0x04}};
    expected.insert(expected.end(), tune.begin(), tune.end());
    EXPECT_EQ(tuner_writes(), expected);
    EXPECT_EQ(chip_->tuned_hz(), MHz(175.25));
    EXPECT_EQ(demod->gate_openings(), 2u);
    // The gate has to be closed when the call returns, and with it closed the tuner is no longer
    // present on the bus.
    EXPECT_FALSE(demod->gate_open());
    EXPECT_FALSE(chip_->present());
}

// For type 18 the standard also decides IF and frequency range. No tuner is attached, so these
// calls have to manage with the demodulator alone; its register 0x01 serves as the sign of which
// image was loaded.
TEST_F(Hybrid, Type18UsesTheStandardsRangeAndLoadsItsImage)
{
    ASSERT_TRUE(TvTuner_Init(ctx, 18));
    ASSERT_TRUE(TvTuner_SetVideoStandard(ctx, kPalB));
    const TVTUNER_S &t = ctx->VDC.TvTunerInfo;
    EXPECT_EQ(t.m_ulIntermediateFrequency, MHz(6.75));
    EXPECT_EQ(t.m_ulMinFrequency, MHz(48.25));
    EXPECT_EQ(t.m_ulMaxFrequency, MHz(863.25));
    EXPECT_EQ(demod->reg(0x01), 0x82);
    ASSERT_TRUE(TvTuner_SetVideoStandard(ctx, kSecamL));
    EXPECT_EQ(t.m_ulIntermediateFrequency, MHz(7.75));
    EXPECT_EQ(t.m_ulMinFrequency, MHz(45.25));
    EXPECT_EQ(demod->reg(0x01), 0xA0);
    ASSERT_TRUE(TvTuner_SetVideoStandard(ctx, KS_AnalogVideo_PAL_N_COMBO));
    EXPECT_EQ(t.m_ulIntermediateFrequency, MHz(5.75));
    EXPECT_EQ(t.m_ulMaxFrequency, MHz(807.25));
    EXPECT_EQ(demod->reg(0x01), 0x81);
    // PAL H: no image and the range stays
    const size_t before = writes_to(0x84).size();
    // PAL H is accepted, but the previous standard's values remain in force, here the upper limit
    // of 807.25 MHz from the combination PAL N standard.
    ASSERT_TRUE(TvTuner_SetVideoStandard(ctx, kPalH));
    EXPECT_EQ(writes_to(0x84).size(), before);
    EXPECT_EQ(t.m_ulMaxFrequency, MHz(807.25));
}

struct SecamCase {
    uint8_t level, afc, signal;  // demodulator registers 0x1D, 0x1B, 0x1A
    Pairs demod_writes;          // the corrections on 0x84 (gate writes left out)
    Pairs tuner_extra;           // tuner writes after the tuning sequence
    // Milliseconds on the virtual clock: 40 for the pulse and 200 for the corrections, so a row
    // with both expects 240.
    LONGLONG waited_ms;          // beyond the lock reads
};

class HybridSecam : public Hybrid, public ::testing::WithParamInterface<SecamCase> {};

// After a SECAM L tuning the driver reads level, AFC and signal from the demodulator and decides
// on corrections. The test fixes the three readings and checks which writes follow, in what order
// and with how much waiting.
TEST_P(HybridSecam, Type18RunsTheLevelChecks)
{
    const SecamCase &c = GetParam();
    add_tuner(sim::GatedTuner::PostDivider::kBits6To7);
    ASSERT_TRUE(TvTuner_Init(ctx, 18));
    ASSERT_TRUE(TvTuner_SetVideoStandard(ctx, kSecamL));
    // The readings are set after the standard has been chosen, because that call loads registers
    // of the same chip.
    demod->set_reg(0x1D, c.level);
    demod->set_reg(0x1B, c.afc);
    demod->set_reg(0x1A, c.signal);
    // Drops the writes made for the standard, which go to the demodulator too and would otherwise
    // count as corrections.
    dev->bridge().clear_i2c_log();
    const LONGLONG start = now_ms();
    // The tuning still succeeds although the lock read gets no answer.
    ASSERT_TRUE(TvTuner_SetFrequency(ctx, MHz(175.25)));
    // the lock read goes to the tuner behind the closed gate, which does not
    // answer: the first read times out (492 ms of polls) and ends the reads
    EXPECT_EQ(now_ms() - start, 552 + c.waited_ms + 10 + 492);

    // N = (175.25 + 7.75) MHz / 62.5 kHz = 2928, times 4: 0x2DC0
    Pairs expected = kHybridInit;
    // Registers 0x30, 0x60 and 0x80 are written more than once with different values, so the
    // comparison keeps the order. Comparing just the final register contents would hide a missing
    // intermediate step.
    const Pairs tune = {{0x00, 0x2D}, {0x10, 0xC0}, {0x20, 0x40}, {0x30, 0x52}, {0x40, 0x91}, {0x50, 0x8F},
                        {0x60, 0x8F}, {0x80, 0x00}, {0x60, 0xBF}, {0x30, 0xD2}, {0x30, 0x56}, {0x30, 0x52},
                        {0x30, 0x50}, {0x60, 0x4F}, {0x80, 0x08}};
    expected.insert(expected.end(), tune.begin(), tune.end());
    expected.insert(expected.end(), c.tuner_extra.begin(), c.tuner_extra.end());
    EXPECT_EQ(tuner_writes(), expected);
    Pairs corrections;
    for (const auto &w : writes_to(0x84)) {
        // Register 0x21 operates the gate. Its writes are skipped so that the rest can be compared
        // with the row.
        if (w.first != 0x21)
            corrections.push_back(w);
    }
    EXPECT_EQ(corrections, c.demod_writes);
    EXPECT_FALSE(demod->gate_open());
}

INSTANTIATE_TEST_SUITE_P(
    Levels, HybridSecam,
    ::testing::Values(
        // a good level, locked, a strong signal: the short AGC pulse only
        SecamCase{100, 0x80, 30, Pairs{{0x0E, 0x0A}, {0x0E, 0x08}}, Pairs{}, 40},
        // locked with a weak signal: nothing
        SecamCase{100, 0x80, 10, Pairs{}, Pairs{}, 0},
        // the level stays too high: all three corrections, then no pulse
        SecamCase{120, 0x80, 10, Pairs{{0x28, 0x54}, {0x05, 0x01}, {0x0D, 0x27}}, Pairs{{0x80, 0x0C}}, 200},
        // unlocked and weak: the corrections and the pulse
        SecamCase{100, 0x00, 10, Pairs{{0x28, 0x54}, {0x05, 0x01}, {0x0D, 0x27}, {0x0E, 0x0A}, {0x0E, 0x08}},
                  Pairs{{0x80, 0x0C}}, 240}));

// If the gate cannot be opened, nothing may be sent to the tuner's address and the old frequency
// must stay in the record.
TEST_F(Hybrid, AnAbsentGateFailsTheTuningAndKeepsTheFrequency)
{
    add_tuner(sim::GatedTuner::PostDivider::kBits6To7);
    ASSERT_TRUE(TvTuner_Init(ctx, 18));
    ctx->VDC.TvTunerInfo.m_ulTuningFrequency = MHz(61.25);
    dev->bridge().detach(0x84);
    EXPECT_FALSE(TvTuner_SetFrequency(ctx, MHz(175.25)));
    EXPECT_EQ(ctx->VDC.TvTunerInfo.m_ulTuningFrequency, MHz(61.25));
    EXPECT_TRUE(tuner_writes().empty());
}

// ---- type 26 ----

struct Type26Case {
    double mhz;
    uint8_t n_high, n_low, b2, b3, b4;
    // The two bytes the simulated tuner reports as its level. In the rows below the level is 2 x
    // (low digit + 10 x high digit of the second byte + 20 x the first byte) - 20, with the second
    // byte read as two decimal digits.
    uint8_t level_first, level_second;
    bool gpio4;
};

class Hybrid26 : public Hybrid, public ::testing::WithParamInterface<Type26Case> {};

// Checks the register sequence for type 26 and then the GPIO choice made from the level that the
// tuner reports after it.
TEST_P(Hybrid26, TunesAndSetsGpio4FromTheLevel)
{
    const Type26Case &c = GetParam();
    add_tuner(sim::GatedTuner::PostDivider::kBits5To7);
    chip_->set_level(c.level_first, c.level_second);
    ASSERT_EQ(ctx->VDC.Decoder.SetGPIO(ctx), STATUS_SUCCESS);  // GPIO 4 an output
    ASSERT_TRUE(TvTuner_Init(ctx, 26));
    ASSERT_TRUE(TvTuner_SetVideoStandard(ctx, kNtscM));
    dev->bridge().clear_gpio_trace();
    ASSERT_TRUE(TvTuner_SetFrequency(ctx, MHz(c.mhz)));
    // Registers 0x30, 0x50, 0x60, 0x80, 0xA0, 0xB0 and 0xC0 are written first with starting values
    // and later with final ones, so the order matters. Register 0x50 gets b4 and afterwards b4
    // with its low four bits set: 0x9B becomes 0x9F.
    const Pairs expected = {{0x00, c.n_high}, {0x10, c.n_low}, {0x20, 0x00}, {0x30, 0x16}, {0x40, c.b3},
                            {0x50, c.b4},     {0x60, 0x0C},    {0x70, 0x04}, {0x80, 0x20}, {0x90, 0xFF},
                            {0xA0, 0xE0},     {0xB0, 0x00},    {0xC0, 0x3B}, {0x60, 0x3C}, {0xA0, 0xC0},
                            {0x30, c.b2},     {0x50, static_cast<uint8_t>(c.b4 | 0x0F)}, {0x80, 0x28},
                            {0xB0, 0x01},     {0xC0, 0x1B}};
    EXPECT_EQ(tuner_writes(), expected);
    EXPECT_EQ(chip_->tuned_hz(), MHz(c.mhz));
    EXPECT_EQ(bytes_to(0xC2, true).size(), 3u);
    EXPECT_EQ((dev->bridge().reg(0x0000) >> 4) & 1, c.gpio4 ? 1 : 0);
    // The driver's own copy of the GPIO values has to agree with the bit in the bridge register
    // checked above.
    EXPECT_EQ(ctx->usGPIO_VAL[0] & 0x10, c.gpio4 ? 0x10 : 0);
    EXPECT_FALSE(demod->gate_open());
}

// The last two rows differ by one in the level byte and mark the limit: 126 sets GPIO 4 and 128
// clears it. The divider carries the post divider too: at 55.25 MHz, 61 MHz / 62.5 kHz = 976,
// times 16 is 15616 = 0x3D00.
INSTANTIATE_TEST_SUITE_P(
    Bands, Hybrid26,
    ::testing::Values(
        // 175.25 MHz: o 1, d 2, e 2, c 1, b 0; level 2 x (5 + 40 + 20) - 20 = 110
        Type26Case{175.25, 0x2D, 0x40, 0x10, 0x51, 0x9B, 1, 0x45, true},
        // 55.25 MHz: o 0, d 4 (x 16), e 3, c 3; level 2 x 159 - 20 = 298
        Type26Case{55.25, 0x3D, 0x00, 0x10, 0x98, 0xBB, 3, 0x99, false},
        // 523.25 MHz: b 1; level 2 x 73 - 20 = 126
        Type26Case{523.25, 0x21, 0x10, 0x11, 0x03, 0x9B, 0, 0x73, true},
        // level 128
        Type26Case{523.25, 0x21, 0x10, 0x11, 0x03, 0x9B, 0, 0x74, false}));

// ---- the QX5520, type 31 ----

TEST(Qx5520Divider, FollowsTheFormula)
{
    // The neighbouring rows mark two limits that belong to the lower side. From 240000 to 240001
    // kHz the integer part stays 222 while the level jumps from 23 to 230, and at 520000 kHz it
    // jumps from 26 to 223.
    struct {
        ULONG khz;
        ULONG integer, band, fraction, level;
    } const cases[] = {{45250, 186, 67, 0x238E4, 157},  {55250, 188, 67, 0x2B240, 148},
                       {175250, 210, 67, 0x1FC35, 60},  {240000, 222, 67, 0x203CB, 23},
                       {240001, 222, 67, 0x203A4, 230}, {520000, 274, 67, 0x27D28, 26},
                       {520001, 274, 67, 0x27D01, 223}, {801250, 326, 67, 0x238E4, 40},
                       {863250, 338, 67, 0x3E1A9, 19}};
    for (const auto &c : cases) {
        QX5520_DIVIDER d{};
        QX5520_ComputeDivider(c.khz, &d);
        EXPECT_EQ(d.Integer, c.integer) << c.khz;
        EXPECT_EQ(d.Band, c.band) << c.khz;
        EXPECT_EQ(d.Fraction, c.fraction) << c.khz;
        EXPECT_EQ(d.Level, c.level) << c.khz;
        EXPECT_EQ(d.Constant, 15u) << c.khz;
    }
}

class Qx : public Tuner {
protected:
    void SetUp() override
    {
        Tuner::SetUp();
        if (HasFatalFailure())
            return;
        chip_ = attach<sim::Qx5520>();
        // Collects the driver's debug text in the fixture, so that tests can check for the entry
        // messages.
        DbgSetSink(DebugText::sink, &dbg);
    }
    void TearDown() override
    {
        // The sink holds a pointer to a member of this fixture. It is removed before the base
        // class shuts the device down, so no later message can be written into a destroyed object.
        DbgSetSink(nullptr, nullptr);
        Tuner::TearDown();
    }
    std::shared_ptr<sim::Qx5520> chip_;
    DebugText dbg;
};

// PAL M is used on purpose: it has to load the NTSC pages although its name says PAL.
TEST_F(Qx, NtscStandardLoadsBothNtscPages)
{
    ASSERT_TRUE(TvTuner_Init(ctx, 31));
    ASSERT_TRUE(TvTuner_SetVideoStandard(ctx, KS_AnalogVideo_PAL_M));
    EXPECT_NE(dbg.text.find(">>>>Enter QX5520_InitI2CRegister>>>>>\n"), std::string::npos);
    EXPECT_EQ(chip_->page_resets(), 1u);
    // 127 is the number of registers from 0x00 to 0x7E, expected on each of the two pages.
    EXPECT_EQ(chip_->writes(0), 127u);
    EXPECT_EQ(chip_->writes(1), 127u);
    EXPECT_EQ(chip_->page_reg(0, 0x00), 0xE3);
    EXPECT_EQ(chip_->page_reg(0, 0x5D), 0x10);
    EXPECT_EQ(chip_->page_reg(0, 0x79), 0xDD);
    EXPECT_EQ(chip_->page_reg(1, 0x00), 0xCE);
    EXPECT_EQ(chip_->page_reg(1, 0x65), 0x9C);
    EXPECT_EQ(chip_->page_reg(1, 0x7E), 0x20);
    EXPECT_EQ(chip_->page(), 1u);
    EXPECT_EQ(ctx->VDC.TvTunerInfo.m_ulVideoStandard, KS_AnalogVideo_PAL_M);
}

// PAL D and SECAM L are loaded one after the other to show that the PAL adjustments do not linger.
// Compared with SECAM L, PAL D has bit 0 of register 0x66 set and bit 4 of 0x22 cleared.
TEST_F(Qx, PalStandardsAdjustPageOneAndSecamDoesNot)
{
    ASSERT_TRUE(TvTuner_Init(ctx, 31));
    ASSERT_TRUE(TvTuner_SetVideoStandard(ctx, kPalD));
    EXPECT_EQ(chip_->page_reg(0, 0x00), 0xBB);
    EXPECT_EQ(chip_->page_reg(1, 0x00), 0xEB);
    EXPECT_EQ(chip_->page_reg(1, 0x65), 0x3A);  // 0x90 & 0x7F, then & 0xBB | 0x3A
    EXPECT_EQ(chip_->page_reg(1, 0x66), 0xE5);
    EXPECT_EQ(chip_->page_reg(1, 0x22), 0x2F);
    ASSERT_TRUE(TvTuner_SetVideoStandard(ctx, kSecamL));
    EXPECT_EQ(chip_->page_reg(1, 0x65), 0x90);
    EXPECT_EQ(chip_->page_reg(1, 0x66), 0xE4);
    EXPECT_EQ(chip_->page_reg(1, 0x22), 0x3F);
}

TEST_F(Qx, TuningWritesTheDividerToPageOne)
{
    ASSERT_TRUE(TvTuner_Init(ctx, 31));
    // These registers get values beforehand because tuning changes only some of their bits. The
    // checks below can then tell a read-modify-write from a plain overwrite.
    chip_->set_page_reg(1, 0x57, 0x12);
    chip_->set_page_reg(1, 0x55, 0xFF);
    chip_->set_page_reg(1, 0x5B, 0x10);
    chip_->set_page_reg(1, 0x5A, 0xF3);
    ASSERT_TRUE(TvTuner_SetFrequency(ctx, MHz(801.25)));
    EXPECT_NE(dbg.text.find(">>>>Enter QX5520_SetFrequency>>>>>\n"), std::string::npos);
    EXPECT_EQ(chip_->page_reg(1, 0x57), 0x92);  // integer divider 326: bit 8 set
    // 326 is 0x146: the low byte goes here and bit 8 becomes bit 7 of register 0x57, turning 0x12
    // into 0x92. The fraction 0x238E4 is spread over 0x5F, 0x60 and 0x61, lowest byte first.
    EXPECT_EQ(chip_->page_reg(1, 0x58), 0x46);
    EXPECT_EQ(chip_->page_reg(1, 0x5E), 67);
    EXPECT_EQ(chip_->page_reg(1, 0x55), 0x3D);
    EXPECT_EQ(chip_->page_reg(1, 0x54), 40);
    EXPECT_EQ(chip_->page_reg(1, 0x5B), 0x17);
    EXPECT_EQ(chip_->page_reg(1, 0x5A), 0x8F);
    EXPECT_EQ(chip_->page_reg(1, 0x60), 0x38);
    EXPECT_EQ(chip_->page_reg(1, 0x61), 0x02);
    EXPECT_EQ(chip_->page_reg(1, 0x5F), 0xE4);
    EXPECT_EQ(ctx->VDC.TvTunerInfo.m_ulTuningFrequency, MHz(801.25));

    ASSERT_TRUE(TvTuner_SetFrequency(ctx, MHz(175.25)));
    // 210 fits in eight bits, so bit 7 has to be cleared again while the other bits keep 0x12.
    // Code that only ever set the bit would fail here.
    EXPECT_EQ(chip_->page_reg(1, 0x57), 0x12);
    EXPECT_EQ(chip_->page_reg(1, 0x58), 210);
    EXPECT_EQ(chip_->page_reg(1, 0x55), 0x9D);
}

// The chip must confirm the page before registers are written, as a write to the wrong page would
// change unrelated settings. Both the direct functions and the TvTuner calls above them have to
// report the failure.
TEST_F(Qx, AFailedPageCheckTunesNothingAndIsReported)
{
    ASSERT_TRUE(TvTuner_Init(ctx, 31));
    ctx->VDC.TvTunerInfo.m_ulTuningFrequency = MHz(61.25);
    chip_->set_page_answer(0x00);
    EXPECT_FALSE(QX5520_SetFrequency(ctx, MHz(175.25)));
    EXPECT_FALSE(TvTuner_SetFrequency(ctx, MHz(175.25)));
    EXPECT_EQ(chip_->writes(0) + chip_->writes(1), 0u);
    EXPECT_EQ(ctx->VDC.TvTunerInfo.m_ulTuningFrequency, MHz(61.25));

    EXPECT_FALSE(QX5520_InitI2CRegister(ctx, kPalB));
    EXPECT_FALSE(TvTuner_SetVideoStandard(ctx, kPalB));
    // NTSC M is the default from the profile of type 31, so the failed change left the record
    // alone.
    EXPECT_EQ(ctx->VDC.TvTunerInfo.m_ulVideoStandard, kNtscM);
    EXPECT_EQ(chip_->page_resets(), 0u);

    // A chip that does not answer at all.
    chip_->set_page_answer(std::nullopt);
    dev->bridge().detach(0xF0);
    EXPECT_FALSE(TvTuner_SetFrequency(ctx, MHz(175.25)));
    EXPECT_EQ(ctx->VDC.TvTunerInfo.m_ulTuningFrequency, MHz(61.25));
}

}  // namespace
}  // namespace frontend_test
