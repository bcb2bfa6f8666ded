// The standard video-capture property sets of the capture filter through the
// program side of kernel streaming, on the simulated device: the sets each
// decoder type serves with its proc-amp ranges and defaults, and the gets,
// sets and refusals of video control, proc amp, analog video decoder,
// crossbar, TV tuner and TV audio with what they change on the device.
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "core_fixture.h"
#include "frontend/crossbar.h"
#include "frontend/tvaudio.h"
#include "sim/tuner.h"

namespace core_test {
namespace {

// Builds the set GUIDs of the pin mediums, which differ only in the last hex digit of the first
// field: n = 5 gives 0x6E38DE75. The number is ORed in, so n must stay within 0 to 15 for the
// results to be distinct.
GUID medium_set(ULONG n)
{
    return GUID{static_cast<ULONG>(0x6E38DE70UL | n), 0xEC15, 0x4D8D, {0x91, 0x47, 0x12, 0x55, 0x56, 0x88, 0xE4, 0x45}};
}
bool same(const GUID &a, const GUID &b) { return IsEqualGUID(&a, &b) != 0; }

// Makes a zeroed property record with its set and id filled in. The remaining fields are inputs
// for the caller to set or outputs that start at 0.
template <typename T>
T record(const GUID &set, ULONG id)
{
    T r{};
    r.Property.Set = set;
    r.Property.Id = id;
    return r;
}

// Drives the capture filter's property sets from the program side. A test calls start(), or
// use_board() when its cases need different boards, then builds requests with record() and sends
// them with get() and set(). Behind the filter it looks straight at `ctx` and at the simulated
// device and chip.
class StandardProperties : public Driver {
protected:
    // Plugs the board in and opens its filter. The request log is cleared last, so that what a
    // test finds in it comes from its own properties and not from bringing the device up.
    void start(const Board &board = Board())
    {
        ASSERT_EQ(plug(board), STATUS_SUCCESS);
        open_filter();
        dev->clear_requests();
    }
    // A get or set of a record that is its own request.
    template <typename T>
    DWORD get(T *r, ULONG *returned = nullptr)
    {
        // The same record is both the request and the data buffer, so a successful get overwrites
        // the fields the caller had set. Tests that check an echoed input rely on this.
        return filter.get_record(r->Property.Set, r->Property.Id, r, returned);
    }
    template <typename T>
    DWORD set(T *r)
    {
        return filter.set_record(r->Property.Set, r->Property.Id, r);
    }
    // Sets one field of a record, then reads the record back: the set's
    // answer and the field read.
    template <typename T>
    std::pair<DWORD, ULONG> set_and_read(const GUID &set_id, ULONG id, ULONG T::*field, ULONG value)
    {
        auto r = record<T>(set_id, id);
        r.*field = value;
        const DWORD e = set(&r);
        // Spoils the field so that the value returned must come from the driver and not from what
        // was just sent.
        r.*field = 0xBAD;
        // The read must succeed even when the set was refused; the caller then compares it with
        // the value that should have been kept.
        EXPECT_EQ(get(&r), ERROR_SUCCESS);
        return {e, r.*field};
    }
    // A board with the tuner type (0: none), started unless it runs already.
    void use_board(ULONG tuner)
    {
        // Keeping the same board also keeps its settings and routes, and the crossbar route cases
        // build on the state left by the case before.
        if (board_tuner == tuner)
            return;
        // On first use the fixture's own SetUp has just run and nothing is plugged in, so a
        // restart is needed only from the second board on.
        if (board_tuner != kNoBoard) {
            TearDown();
            SetUp();
        }
        Board board;
        board.tuner_type = tuner;
        start(board);
        if (tuner != 0)
            attach_pll();  // tuners need their PLL on the bus
        board_tuner = tuner;
    }
    // Zero cannot stand for "not started yet", because it is the valid tuner type of a board
    // without a tuner.
    static constexpr ULONG kNoBoard = 0xFFFFFFFF;
    ULONG board_tuner = kNoBoard;
};

// ---- the tables ----

struct Description {
    // What a basic-support answer says about one property: its access flags, its range and, in
    // `fallback`, its default value.
    ULONG access = 0;
    LONG low = 0, high = 0, fallback = 0;
};

// Walks the variable-length answer to a basic-support query: a description head, then a number of
// member lists, each a header followed by its data. An answer too short for the head gives an
// all-zero Description, which fails the access check of the caller.
Description describe(const std::vector<UCHAR> &bytes)
{
    Description d;
    KSPROPERTY_DESCRIPTION head;
    if (bytes.size() < sizeof head)
        return d;
    std::memcpy(&head, bytes.data(), sizeof head);
    d.access = head.AccessFlags;
    size_t at = sizeof head;
    // The count in the head is not enough to go by; the loop also stops when another member header
    // would not fit in the bytes received.
    for (ULONG i = 0; i < head.MembersListCount && at + sizeof(KSPROPERTY_MEMBERSHEADER) <= bytes.size(); ++i) {
        KSPROPERTY_MEMBERSHEADER h;
        // The answer is a plain byte vector, so structures are copied out of it rather than read
        // through a cast pointer.
        std::memcpy(&h, bytes.data() + at, sizeof h);
        at += sizeof h;
        // Two kinds of list matter here: a stepped range gives the bounds, and a value list
        // flagged as default gives the default. Other kinds are stepped over.
        if (h.MembersFlags == KSPROPERTY_MEMBER_STEPPEDRANGES) {
            KSPROPERTY_STEPPING_LONG r;
            std::memcpy(&r, bytes.data() + at, sizeof r);
            d.low = r.Bounds.SignedMinimum;
            d.high = r.Bounds.SignedMaximum;
        } else if (h.MembersFlags == KSPROPERTY_MEMBER_VALUES && (h.Flags & KSPROPERTY_MEMBER_FLAG_DEFAULT)) {
            std::memcpy(&d.fallback, bytes.data() + at, sizeof d.fallback);
        }
        // MembersSize is the size of one member, so a list's data takes size times count. The
        // product is formed in size_t, the type of the offset.
        at += static_cast<size_t>(h.MembersSize) * h.MembersCount;
    }
    return d;
}

TEST_F(StandardProperties, EachDecoderTypeServesItsSetsWithItsProcAmpDefaults)
{
    // Types 7 and 9 have proc-amp defaults of their own, while 5, 1 and 11 share one row. Type 0
    // has no proc amp, so its numbers are unused.
    struct Case {
        ULONG type;
        bool proc_amp;
        LONG brightness, contrast, hue, saturation;
    } const cases[] = {
        {5, true, 128, 64, 180, 256}, {1, true, 128, 64, 180, 256}, {7, true, 127, 48, 180, 254},
        {9, true, 128, 46, 180, 254}, {11, true, 128, 64, 180, 256}, {0, false, 0, 0, 0, 0},
    };
    // These six sets are expected for every decoder type in the table, type 0 included. Only the
    // proc-amp set depends on the type and is asked for separately below.
    const GUID *sets[] = {&PROPSETID_VIDCAP_CUSTOMCONTROL, &PROPSETID_VIDCAP_VIDEOCONTROL,
                          &PROPSETID_VIDCAP_VIDEODECODER,  &PROPSETID_VIDCAP_CROSSBAR,
                          &PROPSETID_TUNER,                &PROPSETID_VIDCAP_TVAUDIO};
    for (const Case &c : cases) {
        SCOPED_TRACE("decoder type " + std::to_string(c.type));
        Board board;
        board.decoder_type = c.type;
        start(board);
        for (const GUID *set : sets) {
            KSPROPERTY p{};
            p.Set = *set;
            // A set-support query asks about the whole set, so it needs neither a property id nor
            // a data buffer.
            EXPECT_EQ(filter.property(KSPROPERTY_TYPE_SETSUPPORT, &p, sizeof p, nullptr, 0), ERROR_SUCCESS);
        }
        KSPROPERTY amp{};
        amp.Set = PROPSETID_VIDCAP_VIDEOPROCAMP;
        EXPECT_EQ(filter.property(KSPROPERTY_TYPE_SETSUPPORT, &amp, sizeof amp, nullptr, 0),
                  c.proc_amp ? ERROR_SUCCESS : ERROR_SET_NOT_FOUND);
        if (c.proc_amp) {
            const LONG defaults[] = {c.brightness, c.contrast, c.hue, c.saturation};
            // The upper bounds are indexed by property id in the order brightness, contrast, hue,
            // saturation. They are the same for all types; only the defaults differ.
            const LONG highs[] = {255, 127, 360, 511};
            for (ULONG id = 0; id < 4; ++id) {
                std::vector<UCHAR> bytes;
                ASSERT_EQ(filter.basic_support(PROPSETID_VIDCAP_VIDEOPROCAMP, id, &bytes), ERROR_SUCCESS);
                const Description d = describe(bytes);
                EXPECT_EQ(d.access, ULONG(KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET));
                EXPECT_EQ(d.low, 0) << id;
                EXPECT_EQ(d.high, highs[id]) << id;
                EXPECT_EQ(d.fallback, defaults[id]) << id;
            }
        }
        // The next case plugs in another board, so it needs a fresh fixture. The SetUp after the
        // last case is matched by the TearDown that the test framework runs itself.
        TearDown();
        SetUp();
    }
}

// ---- video control ----

TEST_F(StandardProperties, VideoControlCapsAndModeByStream)
{
    start();  // pin type 0: capture 0, still 1, preview 2, analog in 3, VBI 4
    // The caps are flag sums of the standard video control flags: 3 is horizontal flip 1 plus
    // vertical flip 2, and 12 is external trigger 4 plus trigger 8. The analog input, the VBI
    // stream and an index past the last stream are refused alike.
    struct Case {
        ULONG stream;
        DWORD error;
        ULONG caps;
    } const cases[] = {
        {0, ERROR_SUCCESS, 3},       {1, ERROR_SUCCESS, 12},      {2, ERROR_SUCCESS, 3},
        {3, ERROR_NOT_SUPPORTED, 0}, {4, ERROR_NOT_SUPPORTED, 0}, {9, ERROR_NOT_SUPPORTED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stream);
        auto caps = record<KSPROPERTY_VIDEOCONTROL_CAPS_S>(PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_CAPS);
        caps.StreamIndex = c.stream;
        ULONG returned = 0;
        EXPECT_EQ(get(&caps, &returned), c.error);
        if (c.error == ERROR_SUCCESS) {
            EXPECT_EQ(caps.VideoControlCaps, c.caps);
            EXPECT_EQ(caps.StreamIndex, c.stream);
            EXPECT_EQ(returned, sizeof caps);
        }
        auto mode = record<KSPROPERTY_VIDEOCONTROL_MODE_S>(PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_MODE);
        mode.StreamIndex = c.stream;
        EXPECT_EQ(get(&mode), c.error);
        if (c.error == ERROR_SUCCESS) {
            // The still stream reports both trigger flags as its mode, while the video streams
            // report the flips in effect, which are off after a start.
            EXPECT_EQ(mode.Mode, c.stream == 1 ? 12u : 0u);
        }
    }
}

TEST_F(StandardProperties, SettingTheModeFlipsTheVideoOrTriggersAStill)
{
    start();
    // The cases run on one device and share its flip settings. Streams 0 and 2 act on the same
    // pair, so mode 2 on stream 2 also clears the horizontal flip set on stream 0, and 0x10, which
    // has neither flip bit, clears both. On the still stream either trigger flag fires, and a flip
    // bit does nothing to the trigger.
    struct Case {
        ULONG stream, mode;
        ULONG flip_h, flip_v;
        UCHAR trigger;
    } const cases[] = {
        {0, 1, 1, 0, 0}, {2, 2, 0, 1, 0}, {0, 3, 1, 1, 0}, {0, 0x10, 0, 0, 0},
        {1, 4, 0, 0, 1}, {1, 8, 0, 0, 1}, {1, 1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.stream) + " " + std::to_string(c.mode));
        // Reset for each case, so that a trigger seen afterwards was fired by this set and is not
        // left from the previous one.
        ctx->bSoftTrigger = 0;
        auto mode = record<KSPROPERTY_VIDEOCONTROL_MODE_S>(PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_MODE);
        mode.StreamIndex = c.stream;
        mode.Mode = c.mode;
        ASSERT_EQ(set(&mode), ERROR_SUCCESS);
        // The flips are checked only for the video streams; for the still stream the trigger flag
        // is the result that counts.
        if (c.stream != 1) {
            EXPECT_EQ(ctx->VDC.Decoder.Setting.ulFlipHorizontal, c.flip_h);
            EXPECT_EQ(ctx->VDC.Decoder.Setting.ulFlipVertical, c.flip_v);
            // saved with the current settings
            EXPECT_EQ(driver_key_dword("Settings\\Current\\Decoder", "Flip Horizontal"), c.flip_h);
            EXPECT_EQ(driver_key_dword("Settings\\Current\\Decoder", "Flip Vertical"), c.flip_v);
            mode.Mode = 0xFF;
            ASSERT_EQ(get(&mode), ERROR_SUCCESS);
            // Rebuilds the mode from the two flips: horizontal is bit 0 and vertical bit 1, so 1
            // and 1 give 3. The 0xFF planted above shows that the get replaced the field.
            EXPECT_EQ(mode.Mode, c.flip_h | c.flip_v << 1);
        }
        EXPECT_EQ(ctx->bSoftTrigger, c.trigger);
    }
}

TEST_F(StandardProperties, FrameRates)
{
    start();
    auto request = record<KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S>(PROPSETID_VIDCAP_VIDEOCONTROL,
                                                                 KSPROPERTY_VIDEOCONTROL_FRAME_RATES);
    // The full answer is 48 bytes: an 8-byte KSMULTIPLE_ITEM head and five 8-byte intervals. With
    // no buffer the call reports that size along with ERROR_MORE_DATA, a buffer that is too small
    // gets nothing, even when one byte short, and a larger one is filled only up to 48.
    struct Case {
        ULONG size;
        DWORD error;
        ULONG returned;
    } const cases[] = {{0, ERROR_MORE_DATA, 48}, {4, ERROR_INSUFFICIENT_BUFFER, 0}, {47, ERROR_INSUFFICIENT_BUFFER, 0},
                       {48, ERROR_SUCCESS, 48}, {64, ERROR_SUCCESS, 48}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        // The extra byte keeps the vector from being empty for size 0; in that case a null pointer
        // is passed instead, which makes the call a size query.
        std::vector<UCHAR> data(c.size + 1, 0xEE);
        // A value that none of the cases expects, so the returned length must have been written,
        // also when the call fails.
        ULONG returned = 99;
        EXPECT_EQ(filter.property(KSPROPERTY_TYPE_GET, &request, sizeof request, c.size ? data.data() : nullptr, c.size,
                                  &returned),
                  c.error);
        EXPECT_EQ(returned, c.returned);
        if (c.error != ERROR_SUCCESS)
            continue;
        KSMULTIPLE_ITEM head;
        std::memcpy(&head, data.data(), sizeof head);
        EXPECT_EQ(head.Size, 48u);
        EXPECT_EQ(head.Count, 5u);
        LONGLONG times[5];
        std::memcpy(times, data.data() + sizeof head, sizeof times);
        // Frame intervals in units of 100 ns, slowest first: 1000000 is 10 frames a second, 526315
        // is 19, 500000 is 20, 400000 is 25 and 333333 is 30.
        EXPECT_EQ(std::vector<LONGLONG>(times, times + 5),
                  (std::vector<LONGLONG>{1000000, 526315, 500000, 400000, 333333}));
    }
}

TEST_F(StandardProperties, ActualFrameRateFollowsTheBandwidthClaim)
{
    start();
    // Rows count from 1 through the intervals of the FrameRates test: row 3 is 500000 and row 5 is
    // 333333. Row 0 and a row past the end give an actual rate of 0. The available rate is the
    // fastest interval, unless the bus is saturated; then it drops to the one actually claimed.
    struct Case {
        const char *name;
        ULONG stream, row, saturated;
        DWORD error;
        LONGLONG actual, available;
    } const cases[] = {
        {"no claim yet", 0, 0, 0, ERROR_SUCCESS, 0, 333333},
        {"fastest row", 0, 5, 0, ERROR_SUCCESS, 333333, 333333},
        {"a crowded bus", 2, 3, 1, ERROR_SUCCESS, 500000, 500000},
        {"a row beyond the table", 0, 9, 0, ERROR_SUCCESS, 0, 333333},
        {"stream 1", 1, 5, 0, ERROR_NOT_SUPPORTED, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The result of a bandwidth claim is written straight into the context, so no stream has
        // to run and each case sets both fields anew.
        ctx->CurrentProperty.RateIndex = c.row;
        ctx->CurrentProperty.BusSaturation = c.saturated;
        auto rate = record<KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S>(PROPSETID_VIDCAP_VIDEOCONTROL,
                                                                        KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE);
        rate.StreamIndex = c.stream;
        rate.Dimensions = SIZE{640, 480};
        EXPECT_EQ(get(&rate), c.error);
        if (c.error != ERROR_SUCCESS)
            continue;
        EXPECT_EQ(rate.CurrentActualFrameRate, c.actual);
        EXPECT_EQ(rate.CurrentMaxAvailableFrameRate, c.available);
        EXPECT_EQ(rate.Dimensions.cx, 640);  // the request comes back
    }
}

// ---- proc amp ----

TEST_F(StandardProperties, ProcAmpValuesInTheirRangeReachTheDecoderOthersAreRefused)
{
    start();
    // Each range is tried at its upper limit and one step beyond it, brightness also at 0 and at
    // -1.
    struct Case {
        ULONG id;
        LONG value;
        DWORD error;
    } const cases[] = {
        {0, 200, ERROR_SUCCESS}, {0, 255, ERROR_SUCCESS},   {0, 0, ERROR_SUCCESS},
        {0, 256, ERROR_INVALID_PARAMETER},                  {0, -1, ERROR_INVALID_PARAMETER},
        {1, 127, ERROR_SUCCESS}, {1, 128, ERROR_INVALID_PARAMETER},
        {2, 360, ERROR_SUCCESS}, {2, 361, ERROR_INVALID_PARAMETER},
        {3, 511, ERROR_SUCCESS}, {3, 100, ERROR_SUCCESS},   {3, 512, ERROR_INVALID_PARAMETER},
        // ids the table does not have: the stream class answers
        {4, 5, ERROR_NOT_FOUND}, {6, 1, ERROR_NOT_FOUND},   {7, 5, ERROR_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " = " + std::to_string(c.value));
        // A copy taken before the set, to prove for refused values that no field of the proc amp
        // has changed, not just the one addressed.
        const PROC_AMP_SETTING before = ctx->VDC.Decoder.Setting.ProcAmp;
        // Both logs are cleared for each case, so that a write seen afterwards, or the lack of
        // one, belongs to this set alone.
        chip->clear_log();
        dev->clear_requests();
        auto amp = record<KSPROPERTY_VIDEOPROCAMP_S>(PROPSETID_VIDCAP_VIDEOPROCAMP, c.id);
        amp.Value = c.value;
        amp.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
        EXPECT_EQ(set(&amp), c.error);
        if (c.error != ERROR_SUCCESS) {
            // The range is checked before anything is sent, so a refused value costs no traffic to
            // the device.
            EXPECT_TRUE(dev->requests().empty());
            EXPECT_EQ(std::memcmp(&before, &ctx->VDC.Decoder.Setting.ProcAmp, sizeof before), 0);
            continue;
        }
        EXPECT_FALSE(chip->log().empty());  // the decoder's register was written
        // Reads into a fresh record whose value, flags and capabilities are 0. Reusing `amp` would
        // let the flags pass even if the get never wrote them.
        auto back = record<KSPROPERTY_VIDEOPROCAMP_S>(PROPSETID_VIDCAP_VIDEOPROCAMP, c.id);
        ULONG returned = 0;
        ASSERT_EQ(get(&back, &returned), ERROR_SUCCESS);
        EXPECT_EQ(returned, sizeof back);
        EXPECT_EQ(back.Value, c.value);
        EXPECT_EQ(back.Flags, ULONG(KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL));
        EXPECT_EQ(back.Capabilities, ULONG(KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL));
    }
}

TEST_F(StandardProperties, AShortDataBufferIsRefusedBeforeAnyHandler)
{
    start();
    auto amp = record<KSPROPERTY_VIDEOPROCAMP_S>(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS);
    // The request records are complete and only this data buffer is short. Each record is a
    // 24-byte property header followed by three 4-byte fields, so it needs at least 36 bytes and
    // 32 cannot hold it.
    UCHAR small[32];
    EXPECT_EQ(filter.property(KSPROPERTY_TYPE_SET, &amp, sizeof amp, small, sizeof small), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(filter.property(KSPROPERTY_TYPE_GET, &amp, sizeof amp, small, sizeof small), ERROR_INSUFFICIENT_BUFFER);
    auto route = record<KSPROPERTY_CROSSBAR_ROUTE_S>(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE);
    EXPECT_EQ(filter.property(KSPROPERTY_TYPE_SET, &route, sizeof route, small, sizeof small),
              ERROR_INSUFFICIENT_BUFFER);
    // Nothing reached the device, for the sets as well as for the get.
    EXPECT_TRUE(dev->requests().empty());
}

// ---- analog video decoder ----

TEST_F(StandardProperties, AnalogVideoDecoderCapsStandardAndStatus)
{
    start();
    auto caps = record<KSPROPERTY_VIDEODECODER_CAPS_S>(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_CAPS);
    ASSERT_EQ(get(&caps), ERROR_SUCCESS);
    EXPECT_EQ(caps.StandardsSupported, 0x407F3u);  // NTSC M and J, PAL B/D/G/H/I/M/N, SECAM L
    EXPECT_EQ(caps.Capabilities, 6u);
    EXPECT_EQ(caps.SettlingTime, 10u);
    EXPECT_EQ(caps.HSyncPerVSync, 6u);

    // The cases run in order on one device. A refused standard must leave the index of the last
    // accepted one, which is why the three refusals all expect 6. Two standards in one value are
    // refused even though each is supported alone.
    struct Case {
        ULONG standard;
        DWORD error;
        ULONG index;  // "Video Standard" afterwards
    } const cases[] = {
        {KS_AnalogVideo_PAL_B, ERROR_SUCCESS, 2},        {KS_AnalogVideo_NTSC_M_J, ERROR_SUCCESS, 6},
        {KS_AnalogVideo_NTSC_433, ERROR_INVALID_PARAMETER, 6}, {0, ERROR_INVALID_PARAMETER, 6},
        {KS_AnalogVideo_PAL_B | KS_AnalogVideo_NTSC_M, ERROR_INVALID_PARAMETER, 6},
        {KS_AnalogVideo_NTSC_M, ERROR_SUCCESS, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.standard);
        const auto [e, after] = set_and_read(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD,
                                             &KSPROPERTY_VIDEODECODER_S::Value, c.standard);
        EXPECT_EQ(e, c.error);
        EXPECT_EQ(ctx->VDC.Setting.ulVideoStandard, c.index);
        // Translates the stored "Video Standard" index back to the flag the get should return: 2
        // is PAL B, 6 is NTSC M Japan and 1 is NTSC M.
        EXPECT_EQ(after, c.index == 2   ? ULONG(KS_AnalogVideo_PAL_B)
                         : c.index == 6 ? ULONG(KS_AnalogVideo_NTSC_M_J)
                                        : ULONG(KS_AnalogVideo_NTSC_M));
    }

    // The lock follows the signal and the line count follows the camera's format. Without a signal
    // the lock is gone, yet the status still reports 525 lines.
    struct Scene {
        bool signal;
        unsigned lines;
        ULONG locked, count;
    } const scenes[] = {{true, 525, 1, 525}, {true, 625, 1, 625}, {false, 525, 0, 525}};
    // (the status is the selected camera's; the standard sets above leave
    // the board's camera selection as it was)
    const int selected = dev->scenes().selected_input();
    // Must come before the conversion to unsigned, which would turn a negative "nothing selected"
    // into a huge input number.
    ASSERT_GE(selected, 0);
    const auto input = static_cast<unsigned>(selected);
    for (const Scene &sc : scenes) {
        SCOPED_TRACE(sc.lines);
        dev->scenes().set_signal(input, sc.signal);
        dev->scenes().set_lines(input, sc.lines);
        auto status =
            record<KSPROPERTY_VIDEODECODER_STATUS_S>(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STATUS);
        ASSERT_EQ(get(&status), ERROR_SUCCESS);
        EXPECT_EQ(status.SignalLocked, sc.locked);
        EXPECT_EQ(status.NumberOfLines, sc.count);
    }
}

// ---- crossbar ----

TEST_F(StandardProperties, CrossbarPinsOfTheBoards)
{
    // Without a tuner the inputs are composite, S-video and audio line. With one, the tuner's
    // video and audio take indices 2 and 3 and the audio line moves from 2 to 4. `related` names
    // the pin that goes with a video pin, so composite gives 2 on the first board and the tuner
    // gives 3 on the second. The first index past the end is refused in each direction.
    struct Case {
        ULONG tuner;
        ULONG direction, index;
        DWORD error;
        ULONG type, related, medium;
    } const cases[] = {
        {0, KSPIN_DATAFLOW_IN, 0, ERROR_SUCCESS, KS_PhysConn_Video_Composite, 2, 0},
        {0, KSPIN_DATAFLOW_IN, 1, ERROR_SUCCESS, KS_PhysConn_Video_SVideo, 2, 1},
        {0, KSPIN_DATAFLOW_IN, 2, ERROR_SUCCESS, KS_PhysConn_Audio_Line, 0, 4},
        {0, KSPIN_DATAFLOW_IN, 3, ERROR_INVALID_PARAMETER, 0, 0, 0},
        {0, KSPIN_DATAFLOW_OUT, 0, ERROR_SUCCESS, KS_PhysConn_Video_VideoDecoder, 1, 5},
        {0, KSPIN_DATAFLOW_OUT, 1, ERROR_SUCCESS, KS_PhysConn_Audio_AudioDecoder, 0, 6},
        {0, KSPIN_DATAFLOW_OUT, 2, ERROR_INVALID_PARAMETER, 0, 0, 0},
        {0, 7, 0, ERROR_INVALID_PARAMETER, 0, 0, 0},
        {1, KSPIN_DATAFLOW_IN, 2, ERROR_SUCCESS, KS_PhysConn_Video_Tuner, 3, 2},
        {1, KSPIN_DATAFLOW_IN, 4, ERROR_SUCCESS, KS_PhysConn_Audio_Line, 0, 4},
        {1, KSPIN_DATAFLOW_IN, 5, ERROR_INVALID_PARAMETER, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.tuner) + " " + std::to_string(c.direction) + " " + std::to_string(c.index));
        // The rows are grouped by tuner type, so the board is restarted only once.
        use_board(c.tuner);
        auto caps = record<KSPROPERTY_CROSSBAR_CAPS_S>(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAPS);
        ASSERT_EQ(get(&caps), ERROR_SUCCESS);
        EXPECT_EQ(caps.NumberOfInputs, c.tuner ? 5u : 3u);
        EXPECT_EQ(caps.NumberOfOutputs, 2u);
        auto info = record<KSPROPERTY_CROSSBAR_PININFO_S>(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_PININFO);
        const ULONG direction = c.direction;
        // Copied as raw bytes so that the row with direction 7, which is no KSPIN_DATAFLOW value,
        // reaches the driver unchanged.
        std::memcpy(&info.Direction, &direction, sizeof direction);
        info.Index = c.index;
        EXPECT_EQ(get(&info), c.error);
        if (c.error != ERROR_SUCCESS)
            continue;
        EXPECT_EQ(info.PinType, c.type);
        EXPECT_EQ(info.RelatedPinIndex, c.related);
        EXPECT_TRUE(same(info.Medium.Set, medium_set(c.medium)));
        EXPECT_EQ(info.Index, c.index);  // the request comes back
    }
}

// One routing request and the complete state expected after it. The last three fields are filled
// for refused requests too, where they repeat the state of the row before.
struct RouteCase {
    const char *name;
    ULONG tuner;  // the board's tuner type
    ULONG input, output;
    DWORD error;
    ULONG video_source;  // "Video Source" afterwards
    ULONG video_route;   // input routed to the video output afterwards
    ULONG audio_route;   // input routed to the audio output afterwards
};

// A video input takes its sound with it: the audio tuner with the tuner,
// the audio line with the others (on the board without tuner its only audio
// input, 2).
TEST_F(StandardProperties, CrossbarRoutesTakeTheMatchingSound)
{
    // Means "nothing connected". It is accepted as a request to silence the audio output and is
    // also what a get returns for an output without an input.
    constexpr ULONG kNone = CROSSBAR_NO_INPUT;
    const RouteCase cases[] = {
        {"S-video", 0, 1, 0, ERROR_SUCCESS, 1, 1, 2},
        {"composite", 0, 0, 0, ERROR_SUCCESS, 0, 0, 2},
        {"audio line to the video output", 0, 2, 0, ERROR_INVALID_PARAMETER, 0, 0, 2},
        {"video to the audio output", 0, 1, 1, ERROR_INVALID_PARAMETER, 0, 0, 2},
        {"no input to the audio output", 0, kNone, 1, ERROR_SUCCESS, 0, 0, kNone},
        {"audio line to the audio output", 0, 2, 1, ERROR_SUCCESS, 0, 0, 2},
        {"input 3 without tuner", 0, 3, 0, ERROR_INVALID_PARAMETER, 0, 0, 2},
        {"output 2", 0, 0, 2, ERROR_INVALID_PARAMETER, 0, 0, 2},
        {"tuner", 1, 2, 0, ERROR_SUCCESS, 2, 2, 3},
        {"S-video with tuner", 1, 1, 0, ERROR_SUCCESS, 1, 1, 4},
        {"audio tuner to the audio output", 1, 3, 1, ERROR_SUCCESS, 1, 1, 3},
        {"audio tuner to the video output", 1, 3, 0, ERROR_INVALID_PARAMETER, 1, 1, 3},
    };
    for (const RouteCase &c : cases) {
        SCOPED_TRACE(c.name);
        use_board(c.tuner);
        // Asks whether the route is possible before trying it. The question itself must succeed
        // for impossible routes as well, with its answer in CanRoute, and that answer has to agree
        // with the result of the set below.
        auto can = record<KSPROPERTY_CROSSBAR_ROUTE_S>(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAN_ROUTE);
        can.IndexInputPin = c.input;
        can.IndexOutputPin = c.output;
        ASSERT_EQ(get(&can), ERROR_SUCCESS);
        EXPECT_EQ(can.CanRoute, c.error == ERROR_SUCCESS ? 1u : 0u);
        auto route = record<KSPROPERTY_CROSSBAR_ROUTE_S>(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE);
        route.IndexInputPin = c.input;
        route.IndexOutputPin = c.output;
        EXPECT_EQ(set(&route), c.error);
        EXPECT_EQ(ctx->VDC.Setting.ulVideoSource, c.video_source);
        const ULONG expected[2] = {c.video_route, c.audio_route};
        // Output 2 does not exist, yet reading its route succeeds and reports no input with
        // CanRoute 0, whereas setting a route to it is an error.
        for (ULONG out = 0; out < 3; ++out) {
            auto back = record<KSPROPERTY_CROSSBAR_ROUTE_S>(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE);
            back.IndexOutputPin = out;
            ASSERT_EQ(get(&back), ERROR_SUCCESS);
            EXPECT_EQ(back.IndexInputPin, out < 2 ? expected[out] : kNone) << "output " << out;
            EXPECT_EQ(back.CanRoute, out < 2 ? 1u : 0u);
        }
        // Input 3 is the audio tuner and exists only on the board with a tuner. Every other audio
        // route, including none at all, leaves the source on the line input.
        EXPECT_EQ(ctx->VDC.TvAudioInfo.m_wAudioSource,
                  c.audio_route == 3 ? TVAUDIO_SOURCE_TUNER : TVAUDIO_SOURCE_LINE);
    }
}

// ---- settings chosen before a stream starts ----

// A source, standard or picture setting made while no stream runs holds when
// the capture pin starts (every start loads the settings from "Current"):
// the set keeps it there, and the decoder still has it while the pin runs.
TEST_F(StandardProperties, SettingsChosenBeforeTheStreamStartsHoldWhenItRuns)
{
    // One way to choose a setting, where the setting is kept in memory and in the registry, and
    // how to recognise it on the running device.
    struct Case {
        const char *name;
        std::function<DWORD()> choose;
        // A pointer to member, so that the same checks can read whichever board setting the case
        // is about. Brightness belongs to the decoder's settings, a different structure, hence the
        // null.
        ULONG VIDEO_DEVICE_SETTING::*board;  // or the brightness when null
        ULONG value;
        const char *subkey, *value_name;
        std::function<bool()> on_the_device;  // while the pin runs
    };
    // Returns a closure that is called later, once the device has been started. `bit` is captured
    // by value because the factory's own argument is gone by then.
    const auto decoder_standard = [this](ULONG bit) {
        return [this, bit] {
            auto r = record<KSPROPERTY_VIDEODECODER_S>(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD);
            r.Value = bit;
            return set(&r);
        };
    };
    // The same for the custom-control set: `field` selects the member of the block that carries
    // the value for this id.
    const auto custom_value = [this](ULONG id, ULONG CustomControlBlock::*field, ULONG value) {
        return [this, id, field, value] {
            CustomControlBlock b = custom_block(id);
            b.*field = value;
            return custom(KSPROPERTY_TYPE_SET, &b);
        };
    };
    // The bridge's window takes 288-line fields (a 625-line standard's, at 352 x 288).
    const auto window_625 = [this] {
        const sim::CaptureWindow w = dev->bridge().capture_window();
        // A 525-line field fills no more than 240 lines of the window, so anything above that
        // shows the 625-line standard in use.
        return w.y1 - w.y0 > 240;
    };
    const auto chip_holds = [this](uint16_t reg, uint8_t value) { return [=, this] { return chip->reg(reg) == value; }; };
    const Case cases[] = {
        {"PAL B by the analog video decoder set", decoder_standard(KS_AnalogVideo_PAL_B),
         &VIDEO_DEVICE_SETTING::ulVideoStandard, 2, "Settings", "Video Standard", window_625},
        {"SECAM L by the custom control",
         custom_value(KSPROPERTY_CUSTOMCONTROL_VIDEO_STANDARD, &CustomControlBlock::ulVideoStandard, 3),
         &VIDEO_DEVICE_SETTING::ulVideoStandard, 3, "Settings", "Video Standard", window_625},
        {"S-video by the crossbar",
         [this] {
             auto r = record<KSPROPERTY_CROSSBAR_ROUTE_S>(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE);
             r.IndexInputPin = 1;
             r.IndexOutputPin = 0;
             return set(&r);
         },
         &VIDEO_DEVICE_SETTING::ulVideoSource, 1, "Settings", "Video Source", chip_holds(0x00, 1)},
        {"S-video by the custom control",
         custom_value(KSPROPERTY_CUSTOMCONTROL_VIDEO_SOURCE, &CustomControlBlock::ulVideoSource, 1),
         &VIDEO_DEVICE_SETTING::ulVideoSource, 1, "Settings", "Video Source", chip_holds(0x00, 1)},
        {"brightness by the proc amp",
         [this] {
             auto r = record<KSPROPERTY_VIDEOPROCAMP_S>(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS);
             r.Value = 200;
             r.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
             return set(&r);
         },
         nullptr, 200, "Settings\\Current\\Decoder", "Brightness", chip_holds(0x09, 200)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Restarts for the first case too, so that each one begins from the default settings and
        // cannot pass on what an earlier case left behind.
        TearDown();
        SetUp();
        start();  // NTSC M, composite, brightness 128
        ASSERT_EQ(c.choose(), ERROR_SUCCESS);
        // Reads the setting afresh at each call, as it is compared once after the set and again
        // while the stream runs.
        const auto setting = [&] {
            return c.board != nullptr ? ctx->VDC.Setting.*c.board : ctx->VDC.Decoder.Setting.ProcAmp.ulBrightness;
        };
        EXPECT_EQ(setting(), c.value);
        // This is what makes the choice last: the load at stream start reads the registry, so a
        // value held only in memory would be replaced there.
        EXPECT_EQ(driver_key_dword(c.subkey, c.value_name), LONGLONG(c.value)) << "kept as the current setting";

        ks::Pin pin;
        // Both cases that change the standard pick a 625-line one, so the pin is opened at 352 x
        // 288; the others stay with NTSC and 320 x 240.
        const bool lines625 = c.board == &VIDEO_DEVICE_SETTING::ulVideoStandard;
        run(pin, 0, video_format(0, MEDIASUBTYPE_UYVY, lines625 ? 352 : 320, lines625 ? 288 : 240));
        EXPECT_EQ(setting(), c.value) << "after the stream started";
        EXPECT_TRUE(c.on_the_device());
        ASSERT_EQ(pin.set_state(KSSTATE_STOP), ERROR_SUCCESS);
        pin.close_pin();
        EXPECT_EQ(driver_key_dword(c.subkey, c.value_name), LONGLONG(c.value)) << "after it stopped";
    }
}

// ---- TV tuner ----

TEST_F(StandardProperties, TunerCapsByItsInputs)
{
    // The modes are flags, TV 1 and FM radio 2, so a result of 3 means both.
    struct Case {
        ULONG type;
        ULONG modes;
        bool radio;  // the radio medium of a one-input tuner
    } const cases[] = {{1, 1, true}, {2, 3, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Board board;
        board.tuner_type = c.type;
        start(board);
        auto caps = record<KSPROPERTY_TUNER_CAPS_S>(PROPSETID_TUNER, KSPROPERTY_TUNER_CAPS);
        // Planted to show that the driver fills in the whole radio medium, also for the tuner that
        // has none to offer.
        caps.RadioAudioMedium.Id = 77;
        ASSERT_EQ(get(&caps), ERROR_SUCCESS);
        EXPECT_EQ(caps.ModesSupported, c.modes);
        // Medium 2 is also that of the crossbar's tuner input, and medium 7 is the input medium of
        // TV audio. A graph joins these pins by equal mediums, so the numbers have to agree
        // between the sets.
        EXPECT_TRUE(same(caps.VideoMedium.Set, medium_set(2)));
        EXPECT_TRUE(same(caps.TVAudioMedium.Set, medium_set(7)));
        if (c.radio) {
            EXPECT_TRUE(same(caps.RadioAudioMedium.Set, medium_set(8)));
        } else {
            EXPECT_TRUE(same(caps.RadioAudioMedium.Set, GUID{}));
        }
        EXPECT_EQ(caps.RadioAudioMedium.Id, 0u);
        TearDown();
        SetUp();
    }
}

TEST_F(StandardProperties, TunerModesStandardsAndInputs)
{
    Board board;
    board.tuner_type = 2;  // NTSC M and M Japan, TV and FM, two inputs
    start(board);
    attach_pll();
    // The cases share the tuner's state. AM radio and the combined value 3 are refused and leave
    // FM in effect; 3 is a valid answer for the supported modes but not a mode to select. TV is
    // set twice to show that choosing the current mode again succeeds.
    struct ModeCase {
        ULONG mode;
        DWORD caps_error, set_error;
        ULONG after;
    } const modes[] = {
        {KSPROPERTY_TUNER_MODE_FM_RADIO, ERROR_SUCCESS, ERROR_SUCCESS, 2},
        {KSPROPERTY_TUNER_MODE_AM_RADIO, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, 2},
        {3, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, 2},
        {KSPROPERTY_TUNER_MODE_TV, ERROR_SUCCESS, ERROR_SUCCESS, 1},
        {KSPROPERTY_TUNER_MODE_TV, ERROR_SUCCESS, ERROR_SUCCESS, 1},
    };
    for (const ModeCase &c : modes) {
        SCOPED_TRACE(c.mode);
        auto caps = record<KSPROPERTY_TUNER_MODE_CAPS_S>(PROPSETID_TUNER, KSPROPERTY_TUNER_MODE_CAPS);
        caps.Mode = c.mode;
        EXPECT_EQ(get(&caps), c.caps_error);
        if (c.caps_error == ERROR_SUCCESS) {
            EXPECT_EQ(caps.StandardsSupported, 0x3u);
            EXPECT_EQ(caps.MinFrequency, 55250000u);
            EXPECT_EQ(caps.MaxFrequency, 801250000u);
            EXPECT_EQ(caps.TuningGranularity, 62500u);
            EXPECT_EQ(caps.NumberOfInputs, 2u);
            EXPECT_EQ(caps.SettlingTime, 150u);
            EXPECT_EQ(caps.Strategy, ULONG(KS_TUNER_STRATEGY_DRIVER_TUNES));
        }
        const auto [e, after] =
            set_and_read(PROPSETID_TUNER, KSPROPERTY_TUNER_MODE, &KSPROPERTY_TUNER_MODE_S::Mode, c.mode);
        EXPECT_EQ(e, c.set_error);
        EXPECT_EQ(after, c.after);
    }

    // A standard accepted here also becomes the board's "Video Standard", 6 for NTSC M Japan and 1
    // for NTSC M. One that the tuner lacks, or two at once, changes neither.
    struct StandardCase {
        ULONG standard;
        DWORD error;
        ULONG after, video_standard;
    } const standards[] = {
        {KS_AnalogVideo_NTSC_M_J, ERROR_SUCCESS, KS_AnalogVideo_NTSC_M_J, 6},
        {KS_AnalogVideo_PAL_B, ERROR_INVALID_PARAMETER, KS_AnalogVideo_NTSC_M_J, 6},
        {KS_AnalogVideo_NTSC_M | KS_AnalogVideo_NTSC_M_J, ERROR_INVALID_PARAMETER, KS_AnalogVideo_NTSC_M_J, 6},
        {KS_AnalogVideo_NTSC_M, ERROR_SUCCESS, KS_AnalogVideo_NTSC_M, 1},
    };
    for (const StandardCase &c : standards) {
        SCOPED_TRACE(c.standard);
        const auto [e, after] = set_and_read(PROPSETID_TUNER, KSPROPERTY_TUNER_STANDARD,
                                             &KSPROPERTY_TUNER_STANDARD_S::Standard, c.standard);
        EXPECT_EQ(e, c.error);
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(ctx->VDC.Setting.ulVideoStandard, c.video_standard);
    }

    // With two inputs the valid indices are 0 and 1; the refused 2 leaves input 1 selected.
    struct InputCase {
        ULONG input;
        DWORD error;
        ULONG after;
    } const inputs[] = {{1, ERROR_SUCCESS, 1}, {2, ERROR_INVALID_PARAMETER, 1}, {0, ERROR_SUCCESS, 0}};
    for (const InputCase &c : inputs) {
        SCOPED_TRACE(c.input);
        const auto [e, after] = set_and_read(PROPSETID_TUNER, KSPROPERTY_TUNER_INPUT,
                                             &KSPROPERTY_TUNER_INPUT_S::InputIndex, c.input);
        EXPECT_EQ(e, c.error);
        EXPECT_EQ(after, c.after);
    }
}

TEST_F(StandardProperties, TuningWithTheCountryRule)
{
    Board board;
    board.tuner_type = 1;  // NTSC M
    start(board);
    auto pll = attach_pll();
    // A tuner change the graph sent through the analog video input pin.
    ks::PinInfo info;
    // The pin is opened with a range and a medium that it offers itself, so both lists must have
    // an entry before the first is used.
    ASSERT_EQ(filter.pin_info(3, &info), ERROR_SUCCESS);
    ASSERT_FALSE(info.ranges.empty());
    ASSERT_FALSE(info.mediums.empty());
    ks::Pin analog;
    ASSERT_EQ(analog.open(filter, 3, info.ranges[0], &info.mediums[0]), ERROR_SUCCESS);
    // The change carries country 265, NTSC M and channel 4. The driver remembers the country, and
    // the "country -1" case below depends on it.
    KS_TVTUNER_CHANGE_INFO change{KS_TVTUNER_CHANGE_END_TUNE, 265, KS_AnalogVideo_NTSC_M, 4};
    ASSERT_EQ(analog.write(&change, sizeof change), ERROR_SUCCESS);
    analog.close_pin();

    // The cases build on each other. Both out-of-range frequencies name country 265, but the
    // country stays 1 and the old frequency stays tuned. Country -1 then picks up the remembered
    // 265 and its rule makes the standard PAL B; country 48 turns that into PAL D. Country 1 has
    // no rule, so PAL D stays in the last case.
    struct Case {
        const char *name;
        ULONG hz, country;
        DWORD error;
        ULONG country_after, standard_after;
        LONGLONG tuned;
    } const cases[] = {
        {"in range", 67250000, 1, ERROR_SUCCESS, 1, KS_AnalogVideo_NTSC_M, 67250000},
        // refused before anything changes
        {"below the tuner", 40000000, 265, ERROR_INVALID_PARAMETER, 1, KS_AnalogVideo_NTSC_M, 67250000},
        {"above the tuner", 900000000, 265, ERROR_INVALID_PARAMETER, 1, KS_AnalogVideo_NTSC_M, 67250000},
        // the country of the last tuner change: NTSC M becomes PAL B there
        {"country -1", 175250000, 0xFFFFFFFF, ERROR_SUCCESS, 265, KS_AnalogVideo_PAL_B, 175250000},
        {"PAL B, country 48", 183250000, 48, ERROR_SUCCESS, 48, KS_AnalogVideo_PAL_D, 183250000},
        {"a country without a rule", 191250000, 1, ERROR_SUCCESS, 1, KS_AnalogVideo_PAL_D, 191250000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto f = record<KSPROPERTY_TUNER_FREQUENCY_S>(PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY);
        f.Frequency = c.hz;
        f.Country = c.country;
        EXPECT_EQ(set(&f), c.error);
        // The country, standard and frequency are compared after refusals too, which shows that a
        // refused frequency changes none of the three.
        EXPECT_EQ(ctx->VDC.TvTunerInfo.m_ulCountryCode, c.country_after);
        EXPECT_EQ(ctx->VDC.TvTunerInfo.m_ulVideoStandard, c.standard_after);
        EXPECT_EQ(ctx->VDC.TvTunerInfo.m_ulTuningFrequency, static_cast<ULONG>(c.tuned));
    }

    auto status = record<KSPROPERTY_TUNER_STATUS_S>(PROPSETID_TUNER, KSPROPERTY_TUNER_STATUS);
    ASSERT_EQ(get(&status), ERROR_SUCCESS);
    EXPECT_EQ(status.CurrentFrequency, 191250000u);
    // Busy is the opposite of the PLL's lock. The simulated PLL is asked directly, so the test
    // does not depend on whether it has settled yet.
    EXPECT_EQ(status.Busy, pll->locked() ? 0u : 1u);
    // the PLL gone: the status cannot be read
    dev->bridge().nack_address(0xC0);
    EXPECT_EQ(get(&status), ERROR_INVALID_PARAMETER);
}

// ---- TV audio ----

TEST_F(StandardProperties, TvAudioCapsAndModes)
{
    Board board;
    board.tuner_type = 1;
    start(board);
    auto caps = record<KSPROPERTY_TVAUDIO_CAPS_S>(PROPSETID_VIDCAP_TVAUDIO, KSPROPERTY_TVAUDIO_CAPS);
    ASSERT_EQ(get(&caps), ERROR_SUCCESS);
    EXPECT_EQ(caps.Capabilities, ULONG(KS_TVAUDIO_MODE_STEREO | KS_TVAUDIO_MODE_LANG_A));
    EXPECT_TRUE(same(caps.InputMedium.Set, medium_set(7)));
    EXPECT_TRUE(same(caps.OutputMedium.Set, medium_set(3)));
    auto available =
        record<KSPROPERTY_TVAUDIO_S>(PROPSETID_VIDCAP_TVAUDIO, KSPROPERTY_TVAUDIO_CURRENTLY_AVAILABLE_MODES);
    // The modes available now are the same two as in the capabilities, whereas the mode in effect
    // after a start is stereo alone.
    ASSERT_EQ(get(&available), ERROR_SUCCESS);
    EXPECT_EQ(available.Mode, ULONG(KS_TVAUDIO_MODE_STEREO | KS_TVAUDIO_MODE_LANG_A));
    auto current = record<KSPROPERTY_TVAUDIO_S>(PROPSETID_VIDCAP_TVAUDIO, KSPROPERTY_TVAUDIO_MODE);
    ASSERT_EQ(get(&current), ERROR_SUCCESS);
    EXPECT_EQ(current.Mode, ULONG(KS_TVAUDIO_MODE_STEREO));

    // Stereo and language A may be combined. Mono, language B and an empty mode are refused, and
    // each refusal must leave the combination set by the first case.
    struct Case {
        ULONG mode;
        DWORD error;
    } const cases[] = {
        {KS_TVAUDIO_MODE_STEREO | KS_TVAUDIO_MODE_LANG_A, ERROR_SUCCESS},
        {KS_TVAUDIO_MODE_MONO, ERROR_INVALID_PARAMETER},
        {KS_TVAUDIO_MODE_LANG_B, ERROR_INVALID_PARAMETER},
        {0, ERROR_INVALID_PARAMETER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        dev->clear_requests();
        const auto [e, after] =
            set_and_read(PROPSETID_VIDCAP_TVAUDIO, KSPROPERTY_TVAUDIO_MODE, &KSPROPERTY_TVAUDIO_S::Mode, c.mode);
        EXPECT_EQ(e, c.error);
        if (c.error != ERROR_SUCCESS) {
            // set_and_read() also reads the mode back, so an empty log shows that neither the
            // refused set nor the get needed the device.
            EXPECT_TRUE(dev->requests().empty());
        }
        EXPECT_EQ(after, ULONG(KS_TVAUDIO_MODE_STEREO | KS_TVAUDIO_MODE_LANG_A));
    }
}

}  // namespace
}  // namespace core_test
