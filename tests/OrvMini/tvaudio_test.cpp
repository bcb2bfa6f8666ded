// TV audio against the codec and sound chip models: the AC-link requests, the
// codec's mixer for muting and input selection, the record, power-up, the MTS
// decoders and the demodulator's standard images.
#include "tv_fixture.h"

namespace frontend_test {
namespace {

using TvAudio = TvFrontEnd;

using Codec = std::vector<std::pair<uint8_t, uint16_t>>;

// Adds a cursor to the codec log, because codec_writes returns every write since the log began and
// a test often wants only those of its last step. The cursor starts at 0, so the first call also
// returns whatever setup wrote. Mixer relies on that: its lists match only if neither the bind nor
// TvAudio_Init writes to the codec.
class AudioFixture : public TvFrontEnd {
protected:
    // Codec writes since the last call.
    Codec new_codec_writes()
    {
        Codec all = codec_writes();
        // The log may only grow between calls. If it became shorter than seen_, this start would
        // lie past the end.
        Codec out(all.begin() + static_cast<long>(seen_), all.end());
        seen_ = all.size();
        return out;
    }
    size_t seen_ = 0;
};

// ---- the AC-link ----

TEST_F(TvAudio, CodecRegistersTravelThroughTheLinkRegisters)
{
    // A codec write takes four requests: the index to 0x504, the two data bytes to 0x502 and
    // 0x503, and the command 0x8C to 0x500 last, when index and data are in place. A read sends
    // the index and the command 0x8B, and only then fetches the two bytes.
    ASSERT_TRUE(AC97_WriteRegister(ctx, 0x10, 0x1F1F));
    EXPECT_EQ(simple(requests_since_mark()),
              (std::vector<Req>{W(0x504, 0x10), W(0x502, 0x1F), W(0x503, 0x1F), W(0x500, 0x8C)}));
    EXPECT_EQ(dev->bridge().ac97_reg(0x10), 0x1F1F);
    mark();
    USHORT v = 0;
    ASSERT_TRUE(AC97_ReadRegister(ctx, 0x7C, &v));
    EXPECT_EQ(v, 0x4F52);
    EXPECT_EQ(simple(requests_since_mark()), (std::vector<Req>{W(0x504, 0x7C), W(0x500, 0x8B), R(0x502), R(0x503)}));
}

TEST_F(TvAudio, AFailedLinkRequestLeavesTheCodecRegister)
{
    // The command register is the last step of a write, so index and data have already gone out
    // when this fails, yet the codec still holds 0x8000.
    dev->fail_register(0x500, 1);
    EXPECT_FALSE(AC97_WriteRegister(ctx, AC97_MASTER_VOLUME, 0x1234));
    EXPECT_EQ(dev->bridge().ac97_reg(AC97_MASTER_VOLUME), 0x8000);
    // The high byte is the last request of a read. The caller's variable must keep 0x5555, so the
    // result is stored only once both halves have arrived, not byte by byte.
    dev->fail_register(0x503, 1);
    USHORT v = 0x5555;
    EXPECT_FALSE(AC97_ReadRegister(ctx, AC97_MASTER_VOLUME, &v));
    EXPECT_EQ(v, 0x5555);
    // a register index that is no byte is refused before any request
    mark();
    // Cut down to a byte, 0x100 and 0x102 would become 0x00 and 0x02 and reach real codec
    // registers.
    EXPECT_FALSE(AC97_WriteRegister(ctx, 0x100, 0));
    EXPECT_FALSE(AC97_ReadRegister(ctx, 0x102, &v));
    EXPECT_TRUE(requests_since_mark().empty());
}

TEST_F(TvAudio, WithoutTheCodecEveryLinkRoutineSucceedsWithoutARequest)
{
    // Input configuration 0 stands for a board without the codec. A read then succeeds and
    // delivers 0, unlike a failed read, which leaves the variable as it was.
    ctx->VDC.Setting.ulAudioInputConfiguration = 0;
    USHORT v = 0x5555;
    EXPECT_TRUE(AC97_ReadRegister(ctx, 0x02, &v));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(AC97_WriteRegister(ctx, 0x02, 0));
    EXPECT_TRUE(AC97_ResetLink(ctx));
    EXPECT_TRUE(AC97_SendCommand8C(ctx));
    EXPECT_TRUE(AC97_SetLinkControl(ctx));
    EXPECT_TRUE(AC97_SetMute(ctx, TRUE));
    EXPECT_TRUE(AC97_SelectSource(ctx, TVAUDIO_SOURCE_TUNER));
    EXPECT_TRUE(requests_since_mark().empty());
}

// ---- the mixer ----

struct SourceCase {
    // Decides which groups of writes appear: 1 gives only the input volumes, 2 only record select
    // (0x1A), 3 the volumes followed by record select, and 0 nothing.
    ULONG output_configuration;
    ULONG source;
    Codec writes;
};

class Mixer : public AudioFixture, public ::testing::WithParamInterface<SourceCase> {};

// Bit 15 of an input volume mutes it, and the other bits keep their reset value. Selecting the
// tuner mutes line, microphone and auxiliary first and then opens CD: 0x8808 without bit 15 is
// 0x0808. Selecting line mutes CD first and then opens the other three, so the microphone goes
// from 0x8008 to 0x0008. Record select carries the input number once per channel: 0x0101 for CD,
// 0x0404 for line.
TEST_P(Mixer, SelectingASourceSetsTheVolumesAndRecordSelect)
{
    const SourceCase &c = GetParam();
    ctx->VDC.Setting.ulAudioOutputConfiguration = c.output_configuration;
    ASSERT_TRUE(TvAudio_Init(ctx, 0, 0));
    ASSERT_TRUE(TvAudio_SetAudioSource(ctx, c.source));
    EXPECT_EQ(new_codec_writes(), c.writes);
    EXPECT_EQ(ctx->VDC.TvAudioInfo.m_wAudioSource, c.source);
    // Comparing with the final register contents works because no case writes the same register
    // twice.
    for (const auto &[index, value] : c.writes)
        EXPECT_EQ(dev->bridge().ac97_reg(index), value);
}

// Reset values: line 0x8808, microphone 0x8008, auxiliary 0x8808, CD 0x8808.
INSTANTIATE_TEST_SUITE_P(
    Configurations, Mixer,
    ::testing::Values(
        SourceCase{3, TVAUDIO_SOURCE_TUNER,
                   Codec{{0x10, 0x8808}, {0x0E, 0x8008}, {0x16, 0x8808}, {0x12, 0x0808}, {0x1A, 0x0101}}},
        SourceCase{1, TVAUDIO_SOURCE_TUNER, Codec{{0x10, 0x8808}, {0x0E, 0x8008}, {0x16, 0x8808}, {0x12, 0x0808}}},
        SourceCase{2, TVAUDIO_SOURCE_TUNER, Codec{{0x1A, 0x0101}}},
        SourceCase{3, TVAUDIO_SOURCE_LINE,
                   Codec{{0x12, 0x8808}, {0x10, 0x0808}, {0x0E, 0x0008}, {0x16, 0x0808}, {0x1A, 0x0404}}},
        SourceCase{0, TVAUDIO_SOURCE_LINE, Codec{}}));

TEST_F(AudioFixture, MuteSetsAndClearsBit15OfTheConfiguredRegisters)
{
    struct {
        ULONG configuration;
        Codec mute, unmute;
    } const cases[] = {
        {1, Codec{{0x02, 0x8000}}, Codec{{0x02, 0x0000}}},
        {2, Codec{{0x1C, 0x8000}}, Codec{{0x1C, 0x0000}}},
        {3, Codec{{0x02, 0x8000}, {0x1C, 0x8000}}, Codec{{0x02, 0x0000}, {0x1C, 0x0000}}},
    };
    // One init serves all three cases, since the output configuration is looked up at each mute
    // call and not stored by init.
    ASSERT_TRUE(TvAudio_Init(ctx, 1, 0));
    for (const auto &c : cases) {
        ctx->VDC.Setting.ulAudioOutputConfiguration = c.configuration;
        // With both registers at zero the mute bit is the only one that can show up, so the
        // expected values are exactly 0x8000 and 0x0000.
        dev->bridge().set_ac97_reg(0x02, 0x0000);
        dev->bridge().set_ac97_reg(0x1C, 0x0000);
        // Moves the cursor past anything logged so far, so the next call returns the mute's writes
        // alone.
        new_codec_writes();
        ASSERT_TRUE(TvAudio_SetMute(ctx, TRUE));
        EXPECT_EQ(new_codec_writes(), c.mute) << c.configuration;
        EXPECT_EQ(ctx->VDC.TvAudioInfo.m_fTvAudioMute, 1u);
        ASSERT_TRUE(TvAudio_SetMute(ctx, FALSE));
        EXPECT_EQ(new_codec_writes(), c.unmute) << c.configuration;
        EXPECT_EQ(ctx->VDC.TvAudioInfo.m_fTvAudioMute, 0u);
    }
}

TEST_F(TvAudio, OffTheFamilyMuteAndSourceAreOnlyRecorded)
{
    // A product ID outside the family keeps the codec untouched, but the calls still succeed and
    // the record still follows them.
    ctx->VDC.Setting.ulProductID = 0x1234;
    ASSERT_TRUE(TvAudio_Init(ctx, 0, 0));
    ASSERT_TRUE(TvAudio_SetMute(ctx, FALSE));
    ASSERT_TRUE(TvAudio_SetAudioSource(ctx, TVAUDIO_SOURCE_TUNER));
    EXPECT_EQ(ctx->VDC.TvAudioInfo.m_fTvAudioMute, 0u);
    EXPECT_EQ(ctx->VDC.TvAudioInfo.m_wAudioSource, TVAUDIO_SOURCE_TUNER);
    EXPECT_TRUE(requests_since_mark().empty());
}

TEST_F(TvAudio, TheChipAt88SwitchesItsInputsAndOtherSourcesAreRefused)
{
    auto audio_chip = attach<sim::I2cChip>(0x88);
    ASSERT_TRUE(TvAudio_Init(ctx, 4, 0));
    ASSERT_TRUE(TvAudio_SetAudioSource(ctx, TVAUDIO_SOURCE_TUNER));
    ASSERT_TRUE(TvAudio_SetAudioSource(ctx, TVAUDIO_SOURCE_LINE));
    // Each input has its own sub-address, 0x55 for the tuner and 0x54 for line, and the data byte
    // is 0 for both.
    EXPECT_EQ(writes_to(0x88), (Pairs{{0x55, 0x00}, {0x54, 0x00}}));
    ASSERT_TRUE(TvAudio_SetMute(ctx, TRUE));  // nothing to write
    EXPECT_EQ(writes_to(0x88).size(), 2u);

    mark();
    // An unknown source is turned down before any request goes out, and the record keeps the last
    // source that was accepted.
    for (ULONG source : {0u, 1u, 4095u, 4098u}) {
        EXPECT_FALSE(TvAudio_SetAudioSource(ctx, source)) << source;
        EXPECT_EQ(ctx->VDC.TvAudioInfo.m_wAudioSource, TVAUDIO_SOURCE_LINE);
    }
    EXPECT_TRUE(requests_since_mark().empty());
    // a chip that does not answer: not recorded
    dev->bridge().detach(0x88);
    // The source is recorded only after the chip has taken the write, so the record still names
    // line.
    EXPECT_FALSE(TvAudio_SetAudioSource(ctx, TVAUDIO_SOURCE_TUNER));
    EXPECT_EQ(ctx->VDC.TvAudioInfo.m_wAudioSource, TVAUDIO_SOURCE_LINE);
}

// ---- the record ----

TEST_F(TvAudio, InitTakesTheAudioAndMtsTypes)
{
    // Audio types run from 0 to 4 and MTS types from 0 to 2, and the rows just outside those
    // ranges must fail. The audio type alone decides the chip address, with 0xFF where there is no
    // chip, and the MTS type alone decides the modes: 0x12 without a decoder, 0x33 with one.
    struct {
        LONG audio, mts;
        bool ok;
        USHORT address;
        ULONG modes;
    } const cases[] = {{0, 0, true, 0xFF, 0x12}, {2, 1, true, 0xFF, 0x33}, {3, 2, true, 0x42, 0x33},
                       {4, 0, true, 0x88, 0x12}, {5, 0, false, 0, 0},     {-1, 0, false, 0, 0},
                       {0, 3, false, 0, 0},      {0, -1, false, 0, 0}};
    for (const auto &c : cases) {
        TVAUDIO_S &a = ctx->VDC.TvAudioInfo;
        a = TVAUDIO_S{};
        // A marker that no valid type equals: it shows that a refused init leaves the record alone
        // instead of clearing or half filling it.
        a.m_DeviceId = 77;
        EXPECT_EQ(TvAudio_Init(ctx, c.audio, c.mts) != FALSE, c.ok) << c.audio << "/" << c.mts;
        if (!c.ok) {
            EXPECT_EQ(a.m_DeviceId, 77);
            EXPECT_EQ(a.m_fInitialized, 0u);
            continue;
        }
        EXPECT_EQ(a.m_fInitialized, 1u);
        EXPECT_EQ(a.m_DeviceId, c.audio);
        EXPECT_EQ(a.m_MTS_DeviceId, c.mts);
        EXPECT_EQ(a.m_TVAudioI2CSlaveAddress, c.address);
        EXPECT_EQ(a.m_ulCapabilities, c.modes);
        EXPECT_EQ(a.m_ulSupportedModes, c.modes);
        EXPECT_EQ(a.m_ulTvAudioMode, KS_TVAUDIO_MODE_STEREO);
        EXPECT_EQ(a.m_wAudioSource, TVAUDIO_SOURCE_LINE);
        EXPECT_EQ(a.m_fTvAudioMute, 1u);
    }
    // Init fills in the record only. Even the initial mute is just noted there, and the hardware
    // follows on later calls.
    EXPECT_TRUE(requests_since_mark().empty());
}

TEST_F(TvAudio, UninitialisedEveryOperationRefuses)
{
    // The fixture binds the device but never calls TvAudio_Init, so m_fInitialized is still 0
    // here.
    EXPECT_FALSE(TvAudio_SetMute(ctx, TRUE));
    EXPECT_FALSE(TvAudio_SetAudioSource(ctx, TVAUDIO_SOURCE_LINE));
    EXPECT_FALSE(TvAudio_SetMode(ctx, 0x12));
    EXPECT_FALSE(TvAudio_FollowTunerStandard(ctx));
    EXPECT_TRUE(requests_since_mark().empty());
}

TEST_F(TvAudio, PowerUpResetsAndSetsUpTheLink)
{
    const unsigned resets = dev->bridge().ac97_resets();
    const LONGLONG start = now_ms();
    // Restore fills the record itself, so no TvAudio_Init comes first. It then resets the link
    // with 0x94, sends 0x8C and sets 0x506 and 0x507, with waits that add up to 750 ms.
    ASSERT_TRUE(TvAudio_Restore(ctx, 0, 1));
    EXPECT_EQ(now_ms() - start, 750);
    EXPECT_EQ(simple(requests_since_mark()),
              (std::vector<Req>{W(0x500, 0x94), W(0x500, 0x8C), W(0x506, 1), W(0x507, 0)}));
    EXPECT_GT(dev->bridge().ac97_resets(), resets);
    EXPECT_EQ(ctx->VDC.TvAudioInfo.m_MTS_DeviceId, 1);

    // With decoder type 3 the link is left alone.
    mark();
    ctx->VDC.Decoder.usDeviceID = 3;
    ASSERT_TRUE(TvAudio_Restore(ctx, 0, 0));
    EXPECT_TRUE(requests_since_mark().empty());

    // The decoder type must leave 3 again, or the link would be skipped and the failing register
    // never touched. The last call fails for another reason: 7 is no audio type.
    ctx->VDC.Decoder.usDeviceID = 5;
    dev->fail_register(0x506, 1);
    EXPECT_FALSE(TvAudio_Restore(ctx, 0, 0));
    EXPECT_FALSE(TvAudio_Restore(ctx, 7, 0));
}

// ---- MTS type 1: the decoder at 0xB6 ----

TEST_F(TvAudio, MtsDecoderFollowsTheTunerAndTakesTheModes)
{
    // Both chips have to be on the bus, because writes_to leaves out bytes that nobody
    // acknowledged.
    attach<sim::IfDemodulator>();
    auto mts = attach<sim::MtsDecoder>();
    ASSERT_TRUE(TvAudio_Init(ctx, 0, 1));
    ASSERT_TRUE(TvTuner_Init(ctx, 11));
    // Setting the tuner's standard is enough to program the demodulator at 0x86 and the MTS
    // decoder at 0xB6; the test makes no TV audio call for it.
    ASSERT_TRUE(TvTuner_SetVideoStandard(ctx, KS_AnalogVideo_NTSC_M));
    EXPECT_EQ(writes_to(0x86), (Pairs{{0, 0xD4}, {1, 0x2D}, {2, 0x84}}));
    EXPECT_EQ(writes_to(0xB6), (Pairs{{1, 0x00}}));

    // The high digit of a mode is the language and the low digit mono (1) or stereo (2). The
    // second language gives 0x02 in register 0 for mono and stereo alike. 0x13 matches no
    // combination: nothing is written, but the call succeeds and the mode is recorded.
    struct {
        ULONG mode;
        Pairs writes;
    } const cases[] = {{0x11, Pairs{{0, 0x04}, {1, 0x00}}},
                       {0x12, Pairs{{0, 0x00}, {1, 0x00}}},
                       {0x21, Pairs{{0, 0x02}, {1, 0x00}}},
                       {0x22, Pairs{{0, 0x02}, {1, 0x00}}},
                       {0x13, Pairs{}}};
    for (const auto &c : cases) {
        dev->bridge().clear_i2c_log();
        ASSERT_TRUE(TvAudio_SetMode(ctx, c.mode));
        EXPECT_EQ(writes_to(0xB6), c.writes) << c.mode;
        EXPECT_EQ(ctx->VDC.TvAudioInfo.m_ulTvAudioMode, c.mode);
    }
    // a decoder that does not answer: the mode is not taken
    dev->bridge().detach(0xB6);
    EXPECT_FALSE(TvAudio_SetMode(ctx, 0x11));
    // 0x13 is the last mode of the table above, so the failed call has not replaced it.
    EXPECT_EQ(ctx->VDC.TvAudioInfo.m_ulTvAudioMode, 0x13u);
}

// ---- MTS type 2: the sound chip at 0x80 ----

using SW = sim::SoundChip::Write;
using Writes = std::vector<SW>;
constexpr uint8_t kCtl = sim::SoundChip::kControl, kDem = sim::SoundChip::kDemodulator,
                  kPro = sim::SoundChip::kProcessor;

// One tuner standard and audio input configuration, with the full ordered list of writes the sound
// chip must receive. Each write names a part of the chip, a register and a 16-bit value.
struct SoundCase {
    ULONG standard;
    ULONG input_configuration;
    Writes writes;
    bool i2s;  // bridge register 0x50C set
};

class SoundChipInit : public TvFrontEnd, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(SoundChipInit, FollowsTheTunerStandard)
{
    const SoundCase &c = GetParam();
    auto sound = attach<sim::SoundChip>();
    // Has to be set before the standard, since the standard change picks the chip's set-up from
    // it.
    ctx->VDC.Setting.ulAudioInputConfiguration = c.input_configuration;
    ASSERT_TRUE(TvAudio_Init(ctx, 0, 2));
    ASSERT_TRUE(TvTuner_Init(ctx, 11));
    ASSERT_TRUE(TvTuner_SetVideoStandard(ctx, c.standard));
    EXPECT_EQ(sound->writes(), c.writes);
    EXPECT_EQ(sound->malformed(), 0u);
    EXPECT_EQ(dev->bridge().reg(0x050C), c.i2s ? 1 : 0);
}

// Each set-up begins by raising and dropping bit 15 of the control register. Input configuration 2
// differs from 1 by bit 6 in two values (0x2003 to 0x2043, 0x0F20 to 0x0F60), by the volume going
// to 0x0B instead of 0x0A, and by bridge register 0x50C. PAL B has no set-up, yet the standard
// change still succeeds.
INSTANTIATE_TEST_SUITE_P(
    Standards, SoundChipInit,
    ::testing::Values(
        SoundCase{KS_AnalogVideo_NTSC_M, 1,
                  Writes{SW{kCtl, 0, 0x8000}, SW{kCtl, 0, 0x0000}, SW{kDem, 0x30, 0x2003}, SW{kPro, 0x0A, 0x0320},
                         SW{kPro, 0x0E, 0x2403}, SW{kDem, 0x20, 0x0020}, SW{kPro, 0x13, 0x0F20},
                         SW{kPro, 0x07, 0x7300}},
                  false},
        SoundCase{KS_AnalogVideo_NTSC_M, 2,
                  Writes{SW{kCtl, 0, 0x8000}, SW{kCtl, 0, 0x0000}, SW{kDem, 0x30, 0x2043}, SW{kDem, 0x40, 0x0000},
                         SW{kPro, 0x0B, 0x0320}, SW{kPro, 0x0E, 0x2403}, SW{kDem, 0x20, 0x0020},
                         SW{kPro, 0x13, 0x0F60}},
                  true},
        SoundCase{KS_AnalogVideo_PAL_I, 1,
                  Writes{SW{kCtl, 0, 0x8000}, SW{kCtl, 0, 0x0000}, SW{kDem, 0x30, 0x1003}, SW{kPro, 0x0A, 0x0320},
                         SW{kPro, 0x0E, 0x2403}, SW{kPro, 0x10, 0x5A00}, SW{kDem, 0x20, 0x000A},
                         SW{kPro, 0x13, 0x0F20}, SW{kPro, 0x07, 0x7300}},
                  false},
        SoundCase{KS_AnalogVideo_PAL_B, 1, Writes{}, false}));

struct ModeCase {
    ULONG standard;
    ULONG mode;
    Writes writes;
};

class SoundChipMode : public TvFrontEnd, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SoundChipMode, SwitchesVolumeAndDemodulator)
{
    const ModeCase &c = GetParam();
    auto sound = attach<sim::SoundChip>();
    ASSERT_TRUE(TvAudio_Init(ctx, 0, 2));
    ASSERT_TRUE(TvTuner_Init(ctx, 11));
    // The standard is put straight into the tuner record. Going through TvTuner_SetVideoStandard
    // would run the chip's set-up and add its writes to the list.
    ctx->VDC.TvTunerInfo.m_ulVideoStandard = c.standard;
    ASSERT_TRUE(TvAudio_SetMode(ctx, c.mode));
    EXPECT_EQ(sound->writes(), c.writes);
    EXPECT_EQ(ctx->VDC.TvAudioInfo.m_ulTvAudioMode, c.mode);
}

constexpr ULONG kN = KS_AnalogVideo_NTSC_M, kI = KS_AnalogVideo_PAL_I;
INSTANTIATE_TEST_SUITE_P(
    Modes, SoundChipMode,
    ::testing::Values(ModeCase{kN, 0x11, Writes{SW{kPro, 0x0A, 0x0330}, SW{kDem, 0x20, 0x0020}}},
                      ModeCase{kN, 0x12, Writes{SW{kPro, 0x0A, 0x0320}, SW{kDem, 0x20, 0x0020}}},
                      ModeCase{kN, 0x21, Writes{SW{kPro, 0x0A, 0x0430}, SW{kDem, 0x20, 0x0021}}},
                      ModeCase{kN, 0x22, Writes{SW{kPro, 0x0A, 0x0420}, SW{kDem, 0x20, 0x0021}}},
                      ModeCase{kI, 0x11, Writes{SW{kPro, 0x0A, 0x0330}}},
                      ModeCase{kI, 0x12, Writes{SW{kPro, 0x0A, 0x0320}}},
                      ModeCase{kI, 0x21, Writes{SW{kPro, 0x0A, 0x0430}}},
                      ModeCase{kI, 0x22, Writes{SW{kPro, 0x0A, 0x0430}}},
                      ModeCase{KS_AnalogVideo_PAL_B, 0x21, Writes{}}));

// ---- the demodulator images ----

struct ImageCase {
    ULONG standard;
    // Expected contents of the registers that differ between groups, named by their hexadecimal
    // number.
    uint8_t r01, r05, r1B, r1E, r28;
};

class DemodImage : public TvFrontEnd, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(DemodImage, WritesTheGroupsFortyNineRegistersInOrder)
{
    const ImageCase &c = GetParam();
    auto demod = attach<sim::I2cChip>(0x84);
    // Works without TvAudio_Init, as the standard comes in as an argument and not from the record.
    ASSERT_TRUE(TvAudio_LoadStandardRegisters(ctx, c.standard));
    const Pairs writes = writes_to(0x84);
    // Registers 0x00 to 0x30 make 49. The check must stop the test, because the loop below indexes
    // that many entries.
    ASSERT_EQ(writes.size(), 49u);
    for (uint16_t r = 0; r < 49; ++r)
        EXPECT_EQ(writes[r].first, r);
    EXPECT_EQ(demod->reg(0x00), 0x01);
    EXPECT_EQ(demod->reg(0x01), c.r01);
    EXPECT_EQ(demod->reg(0x05), c.r05);
    EXPECT_EQ(demod->reg(0x1B), c.r1B);
    EXPECT_EQ(demod->reg(0x1E), c.r1E);
    EXPECT_EQ(demod->reg(0x28), c.r28);
    // shared by every group
    EXPECT_EQ(demod->reg(0x0F), 0x81);
    EXPECT_EQ(demod->reg(0x1F), 0x89);
    EXPECT_EQ(demod->reg(0x21), 0x80);
    EXPECT_EQ(demod->reg(0x2A), 0x3F);
    EXPECT_EQ(demod->reg(0x2F), 0x00);
    EXPECT_EQ(demod->reg(0x30), 0x6F);
}

// The first three standards share one image. Register 0x01 tells the groups apart: bit 7 plus one
// bit for each group, from 0x81 to 0xA0. PAL B and PAL G differ in no other register checked here.
INSTANTIATE_TEST_SUITE_P(
    Groups, DemodImage,
    ::testing::Values(ImageCase{KS_AnalogVideo_NTSC_M, 0x81, 0x04, 0xF9, 0xFF, 0x54},
                      ImageCase{KS_AnalogVideo_NTSC_M_J, 0x81, 0x04, 0xF9, 0xFF, 0x54},
                      ImageCase{KS_AnalogVideo_PAL_N_COMBO, 0x81, 0x04, 0xF9, 0xFF, 0x54},
                      ImageCase{KS_AnalogVideo_PAL_B, 0x82, 0x04, 0xE6, 0x00, 0x14},
                      ImageCase{KS_AnalogVideo_PAL_G, 0x84, 0x04, 0xE6, 0x00, 0x14},
                      ImageCase{KS_AnalogVideo_PAL_I, 0x88, 0x01, 0x45, 0xFF, 0x54},
                      ImageCase{KS_AnalogVideo_PAL_D, 0x90, 0x01, 0x63, 0x00, 0x54},
                      ImageCase{KS_AnalogVideo_SECAM_L, 0xA0, 0x02, 0x28, 0x00, 0x14}));

TEST_F(TvAudio, StandardsWithoutAnImageWriteNothing)
{
    // No chip is attached at 0x84, so success here also shows that the bus was not used. PAL B
    // below has an image, and its first write finds nobody.
    for (ULONG standard : {ULONG{KS_AnalogVideo_PAL_H}, ULONG{KS_AnalogVideo_SECAM_B}, ULONG{0}})
        EXPECT_TRUE(TvAudio_LoadStandardRegisters(ctx, standard));
    EXPECT_TRUE(requests_since_mark().empty());
    // no demodulator: reported
    EXPECT_FALSE(TvAudio_LoadStandardRegisters(ctx, KS_AnalogVideo_PAL_B));
}

}  // namespace
}  // namespace frontend_test
