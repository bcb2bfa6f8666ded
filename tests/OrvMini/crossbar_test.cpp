// The crossbar: pin tables and mediums, builders and their routes, routing
// rules, refusal of pins out of range, source and standard switching, the
// standard conversions both ways, and the analog video decoder's state.
#include <cstring>

#include "tv_fixture.h"

namespace frontend_test {
namespace {

using Crossbar = TvFrontEnd;

// As an input index this means that an output is disconnected. The builder cases also use it to
// mark a route the builder leaves alone.
constexpr ULONG kNone = CROSSBAR_NO_INPUT;
constexpr ULONG kIn = KSPIN_DATAFLOW_IN, kOut = KSPIN_DATAFLOW_OUT;

// Builds the expected medium from a literal, independently of the driver's own helper; just the
// first group changes. medium(7) starts with 0x6E38DE77.
GUID medium(ULONG n)
{
    GUID g = {static_cast<ULONG>(0x6E38DE70UL + n), 0xEC15, 0x4D8D, {0x91, 0x47, 0x12, 0x55, 0x56, 0x88, 0xE4, 0x45}};
    return g;
}

// A byte comparison is enough because a GUID has no padding.
bool same(const GUID &a, const GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- before a builder ----

TEST_F(Crossbar, BeforeABuilderEverythingRefuses)
{
    // The sevens are markers: a refused call must leave its answer variables alone, so they are
    // checked again after the calls.
    ULONG type = 7, related = 7, input = 7;
    BOOLEAN can = 7;
    EXPECT_EQ(Crossbar_GetNumInputPins(ctx), 0u);
    EXPECT_EQ(Crossbar_GetNumOutputPins(ctx), 0u);
    EXPECT_EQ(Crossbar_GetPinInfo(ctx, kIn, 0, &type, &related, nullptr), STATUS_INVALID_DEVICE_STATE);
    EXPECT_FALSE(Crossbar_IsRouteValid(ctx, 0, 0));
    EXPECT_EQ(Crossbar_CanRoute(ctx, 0, 0, &can), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(Crossbar_SetRoute(ctx, 0, 0), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(Crossbar_GetRoute(ctx, 0, &input), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(type, 7u);
    EXPECT_EQ(related, 7u);
    EXPECT_EQ(input, 7u);
    EXPECT_EQ(can, 7);
    ULONG v = 7;
    EXPECT_FALSE(Crossbar_SetVideoSource(ctx, 0));
    EXPECT_FALSE(Crossbar_SetVideoStandard(ctx, KS_AnalogVideo_NTSC_M));
    EXPECT_FALSE(Crossbar_GetVideoStandard(ctx, &v));
    EXPECT_FALSE(Crossbar_SetAudioMute(ctx, TRUE));
    EXPECT_FALSE(Crossbar_SetAudioSource(ctx, TVAUDIO_SOURCE_LINE));
    EXPECT_FALSE(VideoDecoder_GetStandards(ctx, &v));
    EXPECT_FALSE(VideoDecoder_IsInHSyncLock(ctx, &v));
    EXPECT_FALSE(VideoDecoder_Is525LinesVideo(ctx, &v));
    EXPECT_EQ(v, 7u);
    // The refusals come before any traffic: not one request reached the simulated device.
    EXPECT_TRUE(requests_since_mark().empty());
}

// ---- pin tables ----

struct PinCase {
    // One row per pin and board. related is the index of the pin that belongs with this one, and
    // medium is the number passed to medium().
    bool with_tuner;
    ULONG direction, index;
    ULONG type, related, medium;
};

class Pins : public Crossbar, public ::testing::WithParamInterface<PinCase> {};

TEST_P(Pins, CarryTypeRelatedPinAndMedium)
{
    const PinCase &c = GetParam();
    // The parameter picks the builder, and with it the table: five inputs with a tuner, three
    // without, and two outputs on both boards.
    ASSERT_TRUE(c.with_tuner ? Crossbar_InitWithTuner(ctx, 0, 1) : Crossbar_InitWithoutTuner(ctx, 0, 1));
    EXPECT_EQ(Crossbar_GetNumInputPins(ctx), c.with_tuner ? 5u : 3u);
    EXPECT_EQ(Crossbar_GetNumOutputPins(ctx), 2u);
    ULONG type = 0, related = 0;
    KSPIN_MEDIUM m{};
    // Nonzero markers, so that the zeros expected below prove that Id and Flags were written.
    m.Id = 9;
    m.Flags = 9;
    ASSERT_EQ(Crossbar_GetPinInfo(ctx, c.direction, c.index, &type, &related, &m), STATUS_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(related, c.related);
    EXPECT_TRUE(same(m.Set, medium(c.medium)));
    EXPECT_EQ(m.Id, 0u);
    EXPECT_EQ(m.Flags, 0u);
}

// On the tuner board inputs 2 and 3 name each other, while 0 and 1 both name 4 and 4 names just 0.
// The medium follows the connector and not the index: type 4097 is input 4 on one board and input
// 2 on the other, with medium 4 on both.
INSTANTIATE_TEST_SUITE_P(
    Boards, Pins,
    ::testing::Values(PinCase{true, kIn, 0, 2, 4, 0}, PinCase{true, kIn, 1, 3, 4, 1}, PinCase{true, kIn, 2, 1, 3, 2},
                      PinCase{true, kIn, 3, 4096, 2, 3}, PinCase{true, kIn, 4, 4097, 0, 4},
                      PinCase{false, kIn, 0, 2, 2, 0}, PinCase{false, kIn, 1, 3, 2, 1},
                      PinCase{false, kIn, 2, 4097, 0, 4}, PinCase{true, kOut, 0, 12, 1, 5},
                      PinCase{true, kOut, 1, 4105, 0, 6}, PinCase{false, kOut, 0, 12, 1, 5},
                      PinCase{false, kOut, 1, 4105, 0, 6}));

// Checks the driver's helper against the literal used in the pin tables, and once against a
// written-out number: 0x6E38DE70 plus 7.
TEST(MediumSets, CountUpInTheFirstGroup)
{
    EXPECT_TRUE(same(Crossbar_MediumSet(0), medium(0)));
    EXPECT_TRUE(same(Crossbar_MediumSet(0xB), medium(0xB)));
    EXPECT_EQ(Crossbar_MediumSet(7).Data1, 0x6E38DE77u);
}

// ---- builders ----

struct BuildCase {
    // source is what the builder is given and stored_source what it keeps; they differ when the
    // board lacks the requested source.
    bool with_tuner;
    ULONG source;
    ULONG stored_source;
    ULONG video_route, audio_route;  // kNone: not routed by the builder
    USHORT audio_source;
};

class Builders : public Crossbar, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(Builders, RouteTheSourceAndItsAudio)
{
    const BuildCase &c = GetParam();
    // Starting values the builder has to change: the mute must end up as 1, and the audio source
    // stays 1 only where no audio route is made.
    ctx->VDC.TvAudioInfo.m_wAudioSource = 1;
    ctx->VDC.TvAudioInfo.m_fTvAudioMute = 0;
    ASSERT_TRUE(c.with_tuner ? Crossbar_InitWithTuner(ctx, c.source, VIDEO_STANDARD_PAL_B)
                             : Crossbar_InitWithoutTuner(ctx, c.source, VIDEO_STANDARD_PAL_B));
    const CROSSBAR_S &x = ctx->VDC.CrossBarInfo;
    EXPECT_EQ(x.m_fInitialized, 1u);
    EXPECT_EQ(x.m_ulVideoSource, c.stored_source);
    EXPECT_EQ(x.m_ulVideoStandard, static_cast<ULONG>(VIDEO_STANDARD_PAL_B));
    EXPECT_EQ(x.m_fOutputEnabled, 0u);
    EXPECT_EQ(x.m_ulVcrTiming, 0u);
    ULONG input = 99;
    ASSERT_EQ(Crossbar_GetRoute(ctx, 0, &input), STATUS_SUCCESS);
    // An output the builder did not route reads back as input 0, not as kNone.
    EXPECT_EQ(input, c.video_route == kNone ? 0u : c.video_route);
    ASSERT_EQ(Crossbar_GetRoute(ctx, 1, &input), STATUS_SUCCESS);
    EXPECT_EQ(input, c.audio_route == kNone ? 0u : c.audio_route);
    EXPECT_EQ(ctx->VDC.TvAudioInfo.m_wAudioSource, c.audio_source);
    EXPECT_EQ(ctx->VDC.TvAudioInfo.m_fTvAudioMute, 1u);
    // A builder just fills in tables; the hardware is switched by the restore and set calls.
    EXPECT_TRUE(requests_since_mark().empty());
}

// Source 2 with a tuner routes video input 2 and audio input 3 with audio source 4096. Source 3 is
// stored as given but routes nothing. Without a tuner, source 2 is stored as 1 and gets the routes
// of source 1.
INSTANTIATE_TEST_SUITE_P(Sources, Builders,
                         ::testing::Values(BuildCase{true, 0, 0, 0, 4, 4097}, BuildCase{true, 1, 1, 1, 4, 4097},
                                           BuildCase{true, 2, 2, 2, 3, 4096}, BuildCase{true, 3, 3, kNone, kNone, 1},
                                           BuildCase{false, 0, 0, 0, 2, 4097}, BuildCase{false, 1, 1, 1, 2, 4097},
                                           BuildCase{false, 2, 1, 1, 2, 4097}));

// ---- routing ----

TEST_F(Crossbar, RoutingRulesOfTheBoardWithTuner)
{
    ASSERT_TRUE(Crossbar_InitWithTuner(ctx, 0, 1));
    // Output 0 takes inputs 0 to 2 and must have one; output 1 takes inputs 3 and 4 or none.
    struct {
        ULONG input, output;
        bool can;
    } const cases[] = {{kNone, 1, true}, {kNone, 0, false}, {0, 1, false}, {3, 1, true}, {4, 1, true},
                       {0, 0, true},     {1, 0, true},      {2, 0, true},  {3, 0, false}, {4, 0, false},
                       {2, 1, false}};
    for (const auto &c : cases) {
        // Valid means no more than in range, so this holds for the impossible pairs too. Whether a
        // pair can be connected is answered by Crossbar_CanRoute.
        EXPECT_TRUE(Crossbar_IsRouteValid(ctx, c.input, c.output));
        BOOLEAN can = 7;
        ASSERT_EQ(Crossbar_CanRoute(ctx, c.input, c.output, &can), STATUS_SUCCESS) << c.input << "->" << c.output;
        EXPECT_EQ(can != FALSE, c.can) << c.input << "->" << c.output;
    }
}

TEST_F(Crossbar, SetRouteRecordsARouteThatCanBeMade)
{
    ASSERT_TRUE(Crossbar_InitWithTuner(ctx, 0, 1));
    ULONG input = 99;
    // The argument order differs here: Crossbar_SetRoute takes the output first, while
    // Crossbar_IsRouteValid and Crossbar_CanRoute take the input first. This call connects output
    // 0 to input 2.
    ASSERT_EQ(Crossbar_SetRoute(ctx, 0, 2), STATUS_SUCCESS);
    ASSERT_EQ(Crossbar_GetRoute(ctx, 0, &input), STATUS_SUCCESS);
    EXPECT_EQ(input, 2u);
    // Disconnects the audio output, which is allowed; the same for the video output is refused, as
    // the out-of-range test shows.
    ASSERT_EQ(Crossbar_SetRoute(ctx, 1, kNone), STATUS_SUCCESS);
    ASSERT_EQ(Crossbar_GetRoute(ctx, 1, &input), STATUS_SUCCESS);
    EXPECT_EQ(input, kNone);
    EXPECT_TRUE(requests_since_mark().empty());  // the route alone switches nothing
}

// Requests with a pin or direction out of range: refused, no table touched,
// no answer written.
class OutOfRange : public Crossbar, public ::testing::WithParamInterface<bool> {};

// Runs on both boards because the limit moves: input 3 exists with a tuner but is already out of
// range without one.
TEST_P(OutOfRange, RequestsAreRefusedWithoutTouchingAnyTable)
{
    const bool with_tuner = GetParam();
    ASSERT_TRUE(with_tuner ? Crossbar_InitWithTuner(ctx, 0, 1) : Crossbar_InitWithoutTuner(ctx, 0, 1));
    // The input count is also the first index past the end, used as such in the tables below.
    const ULONG inputs = with_tuner ? 5 : 3;
    // A copy of the whole state, compared at the end, so that a stray write into any table or
    // field shows up.
    const CROSSBAR_S before = ctx->VDC.CrossBarInfo;

    // pin info: unknown directions, indices at and past the count
    struct {
        ULONG direction, index;
    } const pins[] = {{0, 0}, {3, 0}, {0xFFFFFFFF, 0}, {kIn, inputs}, {kIn, 5}, {kIn, 0xFFFFFFFF}, {kOut, 2},
                      {kOut, 0xFFFFFFFF}};
    for (const auto &p : pins) {
        ULONG type = 7, related = 7;
        KSPIN_MEDIUM m{};
        m.Id = 7;
        EXPECT_EQ(Crossbar_GetPinInfo(ctx, p.direction, p.index, &type, &related, &m), STATUS_INVALID_PARAMETER)
            << p.direction << "/" << p.index;
        EXPECT_EQ(type, 7u);
        EXPECT_EQ(related, 7u);
        EXPECT_EQ(m.Id, 7u);
    }
    // routes: outputs at and past the count, inputs past the count (-1 is "none")
    struct {
        // Naming no input does not excuse a bad output, hence kNone with output 2. 0xFFFFFFFE lies
        // right next to the value for none and has to be refused like other large indices.
        ULONG input, output;
    } const routes[] = {{0, 2}, {0, 0xFFFFFFFF}, {kNone, 2}, {inputs, 0}, {inputs, 1}, {7, 1}, {0xFFFFFFFE, 1}};
    for (const auto &r : routes) {
        EXPECT_FALSE(Crossbar_IsRouteValid(ctx, r.input, r.output));
        BOOLEAN can = 7;
        EXPECT_EQ(Crossbar_CanRoute(ctx, r.input, r.output, &can), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(can, 7);
        // Output first again, so the two members change places compared with the calls above.
        EXPECT_EQ(Crossbar_SetRoute(ctx, r.output, r.input), STATUS_INVALID_PARAMETER);
    }
    for (ULONG output : {2u, 3u, 0xFFFFFFFFu}) {
        ULONG input = 7;
        EXPECT_EQ(Crossbar_GetRoute(ctx, output, &input), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(input, 7u);
    }
    // routes in range that cannot be made
    EXPECT_EQ(Crossbar_SetRoute(ctx, 0, kNone), STATUS_INVALID_PARAMETER);
    // A video input on the audio output. The next line is the reverse: the last input, 4 or 2
    // depending on the board, is an audio pin and cannot feed the video output.
    EXPECT_EQ(Crossbar_SetRoute(ctx, 1, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Crossbar_SetRoute(ctx, 0, inputs - 1), STATUS_INVALID_PARAMETER);
    // missing answer pointers
    EXPECT_EQ(Crossbar_CanRoute(ctx, 0, 0, nullptr), STATUS_INVALID_PARAMETER);
    // The route itself is in range, so it is the missing pointer that causes the refusal.
    EXPECT_EQ(Crossbar_GetRoute(ctx, 0, nullptr), STATUS_INVALID_PARAMETER);

    EXPECT_EQ(std::memcmp(&before, &ctx->VDC.CrossBarInfo, sizeof before), 0);
    EXPECT_TRUE(requests_since_mark().empty());
}

INSTANTIATE_TEST_SUITE_P(Boards, OutOfRange, ::testing::Bool());

// ---- standards ----

TEST(StandardIndex, MapsKsBitsBothWays)
{
    // Five PAL bits share index 2. Bits without an index, zero and the two-bit value 0x3 give 0,
    // which stands for no standard.
    struct {
        ULONG ks;
        ULONG index;
    } const to_index[] = {{KS_AnalogVideo_NTSC_M, 1},     {KS_AnalogVideo_NTSC_M_J, 6}, {KS_AnalogVideo_PAL_B, 2},
                          {KS_AnalogVideo_PAL_D, 2},      {KS_AnalogVideo_PAL_G, 2},    {KS_AnalogVideo_PAL_H, 2},
                          {KS_AnalogVideo_PAL_I, 2},      {KS_AnalogVideo_PAL_M, 4},    {KS_AnalogVideo_PAL_N, 5},
                          {KS_AnalogVideo_SECAM_L, 3},    {KS_AnalogVideo_SECAM_B, 0},  {KS_AnalogVideo_PAL_N_COMBO, 0},
                          {KS_AnalogVideo_NTSC_433, 0},   {0, 0},                       {0x3, 0}};
    for (const auto &c : to_index)
        EXPECT_EQ(Crossbar_StandardIndexFromKs(c.ks), c.index) << std::hex << c.ks;
    // The way back is not a full inverse: index 2 gives PAL_B whichever PAL bit led to it. Index 0
    // and the first index past the end, 7, have no bit.
    struct {
        ULONG index;
        ULONG ks;
    } const to_ks[] = {{0, 0},
                       {1, KS_AnalogVideo_NTSC_M},
                       {2, KS_AnalogVideo_PAL_B},
                       {3, KS_AnalogVideo_SECAM_L},
                       {4, KS_AnalogVideo_PAL_M},
                       {5, KS_AnalogVideo_PAL_N},
                       {6, KS_AnalogVideo_NTSC_M_J},
                       {7, 0}};
    for (const auto &c : to_ks)
        EXPECT_EQ(Crossbar_KsFromStandardIndex(c.index), c.ks) << c.index;
}

TEST_F(Crossbar, SettingAStandardGoesToTheDecoderAndReadsBack)
{
    ASSERT_TRUE(Crossbar_InitWithTuner(ctx, 0, VIDEO_STANDARD_NTSC_M));
    // PAL_H goes in, is stored as index 2 in both the settings and the crossbar, and is read back
    // as PAL_B.
    ASSERT_TRUE(Crossbar_SetVideoStandard(ctx, KS_AnalogVideo_PAL_H));
    EXPECT_EQ(ctx->VDC.Setting.ulVideoStandard, static_cast<ULONG>(VIDEO_STANDARD_PAL_B));
    EXPECT_EQ(ctx->VDC.CrossBarInfo.m_ulVideoStandard, static_cast<ULONG>(VIDEO_STANDARD_PAL_B));
    ULONG ks = 0;
    ASSERT_TRUE(Crossbar_GetVideoStandard(ctx, &ks));
    EXPECT_EQ(ks, KS_AnalogVideo_PAL_B);

    ASSERT_TRUE(Crossbar_SetVideoStandard(ctx, KS_AnalogVideo_NTSC_M_J));
    ASSERT_TRUE(Crossbar_GetVideoStandard(ctx, &ks));
    EXPECT_EQ(ks, KS_AnalogVideo_NTSC_M_J);

    // a bit without an index: refused, nothing sent
    mark();
    EXPECT_FALSE(Crossbar_SetVideoStandard(ctx, KS_AnalogVideo_SECAM_B));
    // Each of the two bits alone would map to index 2; together they are refused, because a single
    // standard has to be named.
    EXPECT_FALSE(Crossbar_SetVideoStandard(ctx, KS_AnalogVideo_PAL_B | KS_AnalogVideo_PAL_D));
    EXPECT_TRUE(requests_since_mark().empty());
    // The refused calls left the last accepted standard in place.
    EXPECT_EQ(ctx->VDC.CrossBarInfo.m_ulVideoStandard, static_cast<ULONG>(VIDEO_STANDARD_NTSC_M_J));

    // a stored index without a bit cannot be read back
    ctx->VDC.CrossBarInfo.m_ulVideoStandard = 0;
    // A marker again: the failing read must not write its answer.
    ks = 77;
    EXPECT_FALSE(Crossbar_GetVideoStandard(ctx, &ks));
    EXPECT_EQ(ks, 77u);
}

TEST_F(Crossbar, AStandardTheDecoderRefusesIsReportedAndNotStored)
{
    ASSERT_TRUE(Crossbar_InitWithTuner(ctx, 0, VIDEO_STANDARD_NTSC_M));
    // The builder is given the standard for the crossbar; the copy in the settings is set by hand,
    // so both start from the same known value.
    ctx->VDC.Setting.ulVideoStandard = VIDEO_STANDARD_NTSC_M;
    ctx->VDC.Setting.ulVideoInputConfiguration = 0;  // the front end refuses every operation
    // PAL_B has an index, so this failure comes from the decoder step. Neither stored copy may
    // change before the decoder has accepted the standard.
    EXPECT_FALSE(Crossbar_SetVideoStandard(ctx, KS_AnalogVideo_PAL_B));
    EXPECT_EQ(ctx->VDC.Setting.ulVideoStandard, static_cast<ULONG>(VIDEO_STANDARD_NTSC_M));
    EXPECT_EQ(ctx->VDC.CrossBarInfo.m_ulVideoStandard, static_cast<ULONG>(VIDEO_STANDARD_NTSC_M));
}

// ---- sources ----

class SourceSwitch : public Crossbar {
protected:
    // An assertion that fails in the base SetUp() returns just from that function, so the failure
    // is checked before ctx is used. The fixture starts on composite, which makes the later switch
    // to the tuner a real change.
    void SetUp() override
    {
        Crossbar::SetUp();
        if (HasFatalFailure())
            return;
        audio_and_crossbar(VIDEO_SOURCE_COMPOSITE);
        pll = tuner_with_pll(11);
        // Stores a channel without tuning to it, so the first write the PLL sees comes from the
        // source switch.
        ctx->VDC.TvTunerInfo.m_ulTuningFrequency = MHz(55.25);
    }
    std::shared_ptr<sim::PllTuner> pll;
};

TEST_F(SourceSwitch, ToTheTunerRetunesTheStoredChannel)
{
    ASSERT_TRUE(Crossbar_SetVideoSource(ctx, VIDEO_SOURCE_TUNER));
    EXPECT_EQ(ctx->VDC.CrossBarInfo.m_ulVideoSource, static_cast<ULONG>(VIDEO_SOURCE_TUNER));
    EXPECT_EQ(ctx->VDC.Setting.ulVideoSource, static_cast<ULONG>(VIDEO_SOURCE_TUNER));
    EXPECT_EQ(chip->selected_input(), 2u);
    // The stored 55.25 MHz reaches the PLL as one write of four bytes; a second write, even of the
    // same bytes, would fail the comparison.
    EXPECT_EQ(pll->writes(), (std::vector<std::vector<uint8_t>>{{0x06, 0x50, 0xC6, 0x01}}));

    // tuner to tuner: no tuning
    ASSERT_TRUE(Crossbar_SetVideoSource(ctx, VIDEO_SOURCE_TUNER));
    // The count stays at 1 here and on the way to S-Video, and rises to 2 when the tuner is
    // selected again: tuning happens on the change to the tuner, not on each call.
    EXPECT_EQ(pll->writes().size(), 1u);
    // away and back again
    ASSERT_TRUE(Crossbar_SetVideoSource(ctx, VIDEO_SOURCE_SVIDEO));
    EXPECT_EQ(chip->selected_input(), 1u);
    EXPECT_EQ(pll->writes().size(), 1u);
    ASSERT_TRUE(Crossbar_SetVideoSource(ctx, VIDEO_SOURCE_TUNER));
    EXPECT_EQ(pll->writes().size(), 2u);
}

TEST_F(SourceSwitch, ATunerThatCannotBeTunedFailsTheSwitchAndTheNextOneTunes)
{
    // With the PLL off the bus the tuning gets no answer. The fixture's pointer keeps the model
    // alive, so the same one can be attached again below.
    dev->bridge().detach(pll->address());
    EXPECT_FALSE(Crossbar_SetVideoSource(ctx, VIDEO_SOURCE_TUNER));
    // The old source must stay stored. If the tuner were recorded already, the next call would
    // count as tuner to tuner and skip the tuning.
    EXPECT_EQ(ctx->VDC.CrossBarInfo.m_ulVideoSource, static_cast<ULONG>(VIDEO_SOURCE_COMPOSITE));
    dev->bridge().attach(pll);
    ASSERT_TRUE(Crossbar_SetVideoSource(ctx, VIDEO_SOURCE_TUNER));
    // Exactly one write, which belongs to the second switch.
    EXPECT_EQ(pll->writes().size(), 1u);
}

TEST_F(Crossbar, SourcesAreCheckedAgainstTheBoard)
{
    ASSERT_TRUE(Crossbar_InitWithoutTuner(ctx, 0, 1));
    // The request log is restarted here so that the check below covers the two refused calls
    // alone.
    mark();
    // The tuner is a known source that this board lacks, and 3 is not a source at all. Both are
    // refused before anything is sent, and the stored source stays 0.
    EXPECT_FALSE(Crossbar_SetVideoSource(ctx, VIDEO_SOURCE_TUNER));
    EXPECT_FALSE(Crossbar_SetVideoSource(ctx, 3));
    EXPECT_TRUE(requests_since_mark().empty());
    EXPECT_EQ(ctx->VDC.CrossBarInfo.m_ulVideoSource, 0u);
    ASSERT_TRUE(Crossbar_SetVideoSource(ctx, VIDEO_SOURCE_SVIDEO));
    EXPECT_EQ(ctx->VDC.CrossBarInfo.m_ulVideoSource, 1u);
    EXPECT_EQ(chip->selected_input(), 1u);
}

// ---- power-up ----

TEST_F(Crossbar, RestoreSwitchesSourceAudioAndMute)
{
    // Audio and tuner are initialised first because the restore switches the audio source and mute
    // and selects the tuner; without the audio part it reports failure, as the next test shows.
    ASSERT_TRUE(TvAudio_Init(ctx, 0, 0));
    ASSERT_TRUE(TvTuner_Init(ctx, 11));
    ASSERT_TRUE(Crossbar_RestoreWithTuner(ctx, VIDEO_SOURCE_TUNER, VIDEO_STANDARD_NTSC_M));
    EXPECT_EQ(chip->selected_input(), 2u);
    EXPECT_EQ(ctx->VDC.TvAudioInfo.m_wAudioSource, TVAUDIO_SOURCE_TUNER);
    // The register holds one source number per channel, so 0x0101 selects source 1 on both; the
    // board without a tuner gives 0x0404 below.
    EXPECT_EQ(dev->bridge().ac97_reg(AC97_RECORD_SELECT), 0x0101);
    // Looks at the mute bit alone, so the volume in the other bits does not matter.
    EXPECT_TRUE(dev->bridge().ac97_reg(AC97_MASTER_VOLUME) & AC97_MUTE);
    ULONG input = 0;
    ASSERT_EQ(Crossbar_GetRoute(ctx, 1, &input), STATUS_SUCCESS);
    EXPECT_EQ(input, 3u);

    // A second restore on the same context replaces the tables of the first. The tuner is asked
    // for again but this board has none, so the source becomes 1 and the audio route moves from
    // input 3 to input 2.
    ASSERT_TRUE(Crossbar_RestoreWithoutTuner(ctx, VIDEO_SOURCE_TUNER, VIDEO_STANDARD_NTSC_M));
    EXPECT_EQ(ctx->VDC.CrossBarInfo.m_ulVideoSource, 1u);
    EXPECT_EQ(chip->selected_input(), 1u);
    EXPECT_EQ(dev->bridge().ac97_reg(AC97_RECORD_SELECT), 0x0404);
    ASSERT_EQ(Crossbar_GetRoute(ctx, 1, &input), STATUS_SUCCESS);
    EXPECT_EQ(input, 2u);
}

TEST_F(Crossbar, RestoreReportsAnyStepThatFailed)
{
    // TV audio never initialised: its source and mute fail, the video source
    // is still switched.
    EXPECT_FALSE(Crossbar_RestoreWithTuner(ctx, VIDEO_SOURCE_SVIDEO, VIDEO_STANDARD_NTSC_M));
    // The return value covers the steps together; a failure in one does not stop the video switch.
    EXPECT_EQ(chip->selected_input(), 1u);
    // Composite is chosen after S-Video so that the selected input has to move from 1 to 0, which
    // proves that this call switched it too.
    EXPECT_FALSE(Crossbar_RestoreWithoutTuner(ctx, VIDEO_SOURCE_COMPOSITE, VIDEO_STANDARD_NTSC_M));
    EXPECT_EQ(chip->selected_input(), 0u);
}

// ---- the analog video decoder ----

TEST_F(Crossbar, DecoderCapsAndStatus)
{
    // The decoder calls refuse before a builder has run, so one is needed even though no route is
    // used here.
    ASSERT_TRUE(Crossbar_InitWithTuner(ctx, 0, 1));
    ULONG v = 0;
    ASSERT_TRUE(VideoDecoder_GetStandards(ctx, &v));
    // The answer depends on the device id: the masks for ids 5 and 4 differ in the single bit
    // 0x40000.
    EXPECT_EQ(v, 0x407F3u);
    ctx->VDC.Decoder.usDeviceID = 4;
    ASSERT_TRUE(VideoDecoder_GetStandards(ctx, &v));
    EXPECT_EQ(v, 0x7F3u);
    // Puts the id back before the status reads, which go to the simulated chip.
    ctx->VDC.Decoder.usDeviceID = 5;

    // This scene must read as locked with 625 lines and the one below as unlocked with 525. The
    // driver is asked again after each change, so a remembered answer would fail.
    chip->set_scene(sim::DecoderScene{true, true, 0});
    ASSERT_TRUE(VideoDecoder_IsInHSyncLock(ctx, &v));
    EXPECT_EQ(v, 1u);
    ASSERT_TRUE(VideoDecoder_Is525LinesVideo(ctx, &v));
    EXPECT_EQ(v, 625u);
    chip->set_scene(sim::DecoderScene{false, false, 0});
    ASSERT_TRUE(VideoDecoder_IsInHSyncLock(ctx, &v));
    EXPECT_EQ(v, 0u);
    ASSERT_TRUE(VideoDecoder_Is525LinesVideo(ctx, &v));
    EXPECT_EQ(v, 525u);
    // Takes the decoder off the bus at its address 0xB8. The status read then has to fail and
    // leave the marker in v, not report an unlocked signal.
    dev->bridge().detach(0xB8);
    v = 7;
    EXPECT_FALSE(VideoDecoder_IsInHSyncLock(ctx, &v));
    EXPECT_EQ(v, 7u);
}

}  // namespace
}  // namespace frontend_test
