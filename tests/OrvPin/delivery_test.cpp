// VBI frames on the virtual clock, through the class library: synthetic
// frames one a field period with and without a master clock; the first
// frame of a run carries the VBI information; odd pictures are first fields;
// the capture driver's caption pairs and teletext packets come out oldest
// first, each in a frame of its own field, and in the very next frame of that
// field; with delivery after the video frame nothing is taken before two VBI
// frames exist; captured lines (raw and embedded) come from the top of the
// frame for the first field and behind the first field for the second,
// stamped by their count; a flush and a particular cancel keep the order of
// the other reads and give the raw-VBI entries back; two devices' captions
// stay apart.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <utility>

#include "completion_spy.h"
#include "orvpin_internal.h"
#include "pin_harness.h"
#include "sim/field_generator.h"
#include "zvbi_oracle.h"

namespace pin_test {
namespace {

// The reference points into the frame's own extended bytes, so it holds only while the frame lives
// and those bytes stay unchanged.
const KS_VBI_FRAME_INFO &vbi_info(const ks::Frame &f)
{
    EXPECT_GE(f.extended.size(), sizeof(KS_VBI_FRAME_INFO));
    return *reinterpret_cast<const KS_VBI_FRAME_INFO *>(f.extended.data());
}

// The format bytes are read anew on each call and the header is copied out by value, since the
// vector they sit in is gone when the function returns.
KS_VBIINFOHEADER header_of(const Device &d)
{
    const std::vector<UCHAR> f = d.vbi_format();
    return reinterpret_cast<const KS_DATAFORMAT_VBIINFOHEADER *>(f.data())->VBIInfoHeader;
}

// The same value serves as the duration expected on a frame and as the period handed to advance,
// so a test's clock and its expectations step together.
LONGLONG interval_of(ULONG standard) { return VIDEO_STANDARD_IS_525(standard) ? kInterval525 : kInterval625; }

using Pair = std::array<UCHAR, 2>;
// The null caption pair with odd parity: a zero byte has no set bits, so the parity bit makes it
// 0x80. A field whose ring is empty carries this pair.
constexpr Pair kFiller = {0x80, 0x80};

// The caption pair a frame of the pin carries (the filler when it decodes to none).
Pair caption_of(const Device &d, const ks::Frame &f)
{
    // Pictures count from 1 and odd ones are first fields, so picture 9 is decoded as field 0 and
    // picture 10 as field 1.
    const unsigned field = (vbi_info(f).PictureNumber & 1) ? 0 : 1;
    // A failed decode leaves zeros here, which differ from kFiller, so a line that cannot be read
    // is not mistaken for a blank caption.
    Pair p{0, 0};
    EXPECT_TRUE(zvbi_caption(header_of(d), field, f.data.data(), p.data()))
        << "picture " << vbi_info(f).PictureNumber;
    return p;
}

class Delivery : public PinHarness {
protected:
    // Opens the device's VBI pin and runs it (with a master clock when asked).
    void run_vbi(Device &d, ks::Pin &vbi, bool clock = false)
    {
        ASSERT_EQ(d.open_vbi(vbi), ERROR_SUCCESS);
        // The clock is attached while the pin is still stopped, so it is there from the first
        // frame of the run.
        if (clock) {
            ASSERT_EQ(vbi.use_master_clock(true), ERROR_SUCCESS);
        }
        ASSERT_EQ(vbi.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
        ASSERT_EQ(vbi.set_state(KSSTATE_RUN), ERROR_SUCCESS);
    }
};

// ---- the pace of synthetic frames ----

struct PaceCase {
    bool clock;
    ULONG standard;
};

// Each case is a clock choice and a standard; the standard decides both the frame size and the
// period by which the virtual clock moves.
class Pace : public Delivery, public ::testing::WithParamInterface<PaceCase> {};

// More reads are queued than there are periods, 30 against 20, so a frame never goes missing for
// want of a read and the number completed measures the pace alone.
TEST_P(Pace, OneFramePerFieldPeriodWithOrWithoutAClock)
{
    const PaceCase c = GetParam();
    Device &d = plug(Settings{c.standard, 0, 0});
    const LONGLONG interval = interval_of(c.standard);
    const ULONG size = header_of(d).BufferSize;
    ks::Pin vbi;
    run_vbi(d, vbi, c.clock);
    Reads reads(vbi);
    reads.submit(30, size);
    advance(20, interval);
    const std::vector<ks::Frame *> done = reads.collect();
    // Between 18 and 20 frames pass. The margin of one leaves room for where the first tick falls
    // within a period, while a timer running twice or at half speed would land far outside it.
    EXPECT_NEAR(double(done.size()), 19.0, 1.0);
    for (size_t i = 0; i < done.size(); ++i) {
        const ks::Frame &f = *done[i];
        EXPECT_EQ(f.error, ERROR_SUCCESS);
        EXPECT_EQ(f.data_used, size);
        EXPECT_EQ(f.duration, interval);
        EXPECT_TRUE(f.options_flags & KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT);
        const ULONG timed = KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
        // Both validity bits must be set together with a clock and both be clear without one, so a
        // frame with only one of them fails in either case.
        EXPECT_EQ(f.options_flags & timed, c.clock ? timed : 0u);
        // Without a clock the time stays zero. With one, only the distance to the frame before is
        // checked, within a fiftieth of a period, so the first frame has nothing to be compared
        // with.
        if (!c.clock) {
            EXPECT_EQ(f.presentation_time, 0);
        } else if (i > 0) {
            EXPECT_NEAR(double(f.presentation_time - done[i - 1]->presentation_time), double(interval), interval / 50.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Clocks, Pace,
                         ::testing::Values(PaceCase{false, 1}, PaceCase{true, 1}, PaceCase{false, 2},
                                           PaceCase{true, 2}));

// The second round restarts the same open pin through stop, pause and run. Picture numbers must
// begin at 1 again and the header-change flag must come back, which shows that both belong to the
// run and not to the opening.
TEST_F(Delivery, FieldFlagsFollowThePictureAndEachRunBeginsWithTheVbiInformation)
{
    Device &d = plug();
    ks::Pin vbi;
    Reads reads(vbi);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        if (run == 0) {
            run_vbi(d, vbi);
        } else {
            ASSERT_EQ(vbi.set_state(KSSTATE_STOP), ERROR_SUCCESS);
            ASSERT_EQ(vbi.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
            ASSERT_EQ(vbi.set_state(KSSTATE_RUN), ERROR_SUCCESS);
        }
        // Empties the list before each run, so that the results below belong to this run alone.
        reads.frames.clear();
        reads.submit(4, 18432);
        // Five and a half periods are more than four frames need; the four reads set the number
        // that comes back.
        advance(5.5);
        const std::vector<ks::Frame *> done = reads.collect();
        ASSERT_EQ(done.size(), 4u);
        for (size_t i = 0; i < done.size(); ++i) {
            const KS_VBI_FRAME_INFO &info = vbi_info(*done[i]);
            EXPECT_EQ(info.PictureNumber, LONGLONG(i + 1));
            // The index counts from 0 and pictures from 1: i = 0 is picture 1, a first field with
            // the change flag added, and i = 1 is picture 2, a second field with no other flag.
            const ULONG field = (i + 1) % 2 ? KS_VBI_FLAG_FIELD1 : KS_VBI_FLAG_FIELD2;
            const ULONG flags = field | (i == 0 ? KS_VBI_FLAG_VBIINFOHEADER_CHANGE : 0);
            EXPECT_EQ(done[i]->type_specific_flags, flags) << i;
            EXPECT_EQ(info.dwFrameFlags, flags) << i;
            EXPECT_EQ(info.ExtendedHeaderSize, sizeof(KS_VBI_FRAME_INFO));
        }
        // Only the first frame is flagged as carrying a changed header, so only its copy is
        // compared, byte for byte, with the format the device reports.
        const KS_VBIINFOHEADER want = header_of(d);
        EXPECT_EQ(std::memcmp(&vbi_info(*done[0]).VBIInfoHeader, &want, sizeof want), 0);
    }
}

// Pictures go on being numbered while no read waits. Four are dropped here, so the first read
// queued afterwards gets picture 5 and not picture 1.
TEST_F(Delivery, FramesWithoutAReadAreCountedAsDroppedAndASmallReadGetsNoData)
{
    Device &d = plug();
    ks::Pin vbi;
    run_vbi(d, vbi);
    advance(5.5);
    KSPROPERTY_DROPPEDFRAMES_CURRENT_S dropped{};
    ASSERT_EQ(vbi.get_record(PROPSETID_VIDCAP_DROPPEDFRAMES, KSPROPERTY_DROPPEDFRAMES_CURRENT, &dropped), ERROR_SUCCESS);
    EXPECT_EQ(dropped.PictureNumber, 4);
    EXPECT_EQ(dropped.DropCount, 4);
    // The average is the full frame size although no byte of these four frames was delivered.
    EXPECT_EQ(dropped.AverageFrameSize, 18432u);
    Reads reads(vbi);
    // A 100-byte buffer cannot hold the 18432 bytes of a frame. The read still uses up picture 5
    // and succeeds with its frame information filled in but no data, and the full-sized read
    // behind it gets the next frame.
    reads.submit(1, 100);
    reads.submit(1, 18432);
    advance(2);
    const std::vector<ks::Frame *> done = reads.collect();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0]->error, ERROR_SUCCESS);
    EXPECT_EQ(done[0]->data_used, 0u);
    EXPECT_EQ(vbi_info(*done[0]).PictureNumber, 5);
    EXPECT_EQ(done[1]->data_used, 18432u);
}

// ---- what the synthetic frames carry ----

TEST_F(Delivery, CaptionPairsComeOutOldestFirstEachInAFrameOfItsField)
{
    Device &d = plug(Settings{VIDEO_STANDARD_NTSC_M, 0, 0});
    ks::Pin vbi;
    run_vbi(d, vbi);
    // The first field gets three pairs and the second only two, so the rings run empty at
    // different pictures and a mix-up of the fields would show.
    const Pair first[3] = {{0xC1, 0x43}, {0x45, 0x46}, {0x49, 0x4A}}, second[2] = {{0x91, 0x20}, {0x94, 0x2F}};
    for (const Pair &p : first)
        d.store_caption(0, p[0], p[1]);
    for (const Pair &p : second)
        d.store_caption(1, p[0], p[1]);
    Reads reads(vbi);
    reads.submit(8, 18432);
    // Nine periods make eight pictures, as many as there are reads. No picture is dropped in
    // between, which is why the reads queued further down begin with picture 9.
    advance(9);
    std::vector<ks::Frame *> done = reads.collect();
    ASSERT_EQ(done.size(), 8u);
    // Each frame takes one pair from its own field's ring. Pictures 1, 3 and 5 empty the first
    // field's and pictures 2 and 4 the second's, so 6, 7 and 8 fall back to the filler.
    const Pair expected[8] = {first[0], second[0], first[1], second[1], first[2], kFiller, kFiller, kFiller};
    for (size_t i = 0; i < done.size(); ++i)
        EXPECT_EQ(caption_of(d, *done[i]), expected[i]) << "picture " << i + 1;
    // a pair the driver stores now is in the next frame of its field
    d.store_caption(0, 0x52, 0x51);
    // The list owns its frames, so the pointers still in done are stale from here until collect
    // fills it again.
    reads.frames.clear();
    reads.submit(2, 18432);
    advance(2);
    done = reads.collect();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(vbi_info(*done[0]).PictureNumber, 9);
    EXPECT_EQ(caption_of(d, *done[0]), (Pair{0x52, 0x51}));
    // Picture 10 is a second field; the pair stored for the first field must not reach it.
    EXPECT_EQ(caption_of(d, *done[1]), kFiller);
}

TEST_F(Delivery, TeletextPacketsComeOutOnTheirLinesOldestFirstEachInAFrameOfItsField)
{
    Device &d = plug(Settings{VIDEO_STANDARD_PAL_B, 0, 0});
    ks::Pin vbi;
    run_vbi(d, vbi);
    // The seed makes the packets differ in every byte, so one drawn in place of another is
    // noticed. The largest value used, 0x40 + 3 * 41 = 187, still fits in a byte.
    auto packet = [](UCHAR seed) {
        std::array<UCHAR, 42> p{};
        for (unsigned i = 0; i < 42; ++i)
            p[i] = static_cast<UCHAR>(seed + 3 * i);
        return p;
    };
    // field 0: line 10 twice, line 15 once; field 1: line 21
    d.store_teletext(0, 0, packet(0x10).data());
    d.store_teletext(0, 0, packet(0x20).data());
    d.store_teletext(0, 5, packet(0x30).data());
    d.store_teletext(1, 11, packet(0x40).data());
    Reads reads(vbi);
    reads.submit(4, 36000);
    advance(5.5, kInterval625);
    const std::vector<ks::Frame *> done = reads.collect();
    ASSERT_EQ(done.size(), 4u);
    using Lines = std::vector<std::pair<unsigned, std::array<UCHAR, 42>>>;
    const Lines expected[4] = {{{10, packet(0x10)}, {15, packet(0x30)}}, {{334, packet(0x40)}}, {{10, packet(0x20)}}, {}};
    for (size_t i = 0; i < done.size(); ++i) {
        Lines got;
        // The index is one less than the picture number, so here an even i is a first field, the
        // reverse of the test on PictureNumber in caption_of.
        for (const SlicedLine &s : zvbi_decode(header_of(d), i % 2, done[i]->data.data())) {
            std::array<UCHAR, 42> p{};
            std::copy(s.data.begin(), s.data.end(), p.begin());
            got.emplace_back(s.line, p);
        }
        EXPECT_EQ(got, expected[i]) << "picture " << i + 1;
    }
}

TEST_F(Delivery, AfterTheVideoFrameNothingIsTakenBeforeTwoVbiFramesExist)
{
    Device &d = plug(Settings{VIDEO_STANDARD_NTSC_M, 0, 2});
    ks::Pin vbi, video;
    run_vbi(d, vbi);
    d.run_video(video);
    // All four pairs are stored before the first video frame, so the fillers expected in pictures
    // 1 and 2 come from the delivery order and not from a lack of captions.
    const Pair first[2] = {{0xC1, 0x43}, {0x45, 0x46}}, second[2] = {{0x91, 0x20}, {0x94, 0x2F}};
    for (int k = 0; k < 2; ++k) {
        d.store_caption(0, first[k][0], first[k][1]);
        d.store_caption(1, second[k][0], second[k][1]);
    }
    Reads reads(vbi);
    reads.submit(6, 18432);
    // the first video frame makes two frames ready and takes nothing
    ASSERT_EQ(d.pump_frames(1), 1u);
    // Two frames stand ready while both read positions are still at 0, so these frames were made
    // without taking a pair from either ring.
    EXPECT_EQ(d.ctx->strVBI.nVBIEncoded, 2);
    EXPECT_EQ(d.ctx->strVBI.nVBI_CC_Start[0], 0);
    EXPECT_EQ(d.ctx->strVBI.nVBI_CC_Start[1], 0);
    // Two periods hand out the two ready frames, one in each, and bring the count back to zero
    // before the next video frame adds to it.
    advance(2);
    EXPECT_EQ(d.ctx->strVBI.nVBIEncoded, 0);
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(d.pump_frames(1), 1u);
        advance(2);
    }
    const std::vector<ks::Frame *> done = reads.collect();
    ASSERT_EQ(done.size(), 6u);
    // The first video frame accounts for the two fillers. The two pumped in the loop add two VBI
    // frames each, one for each field, which gives the six pictures their order.
    const Pair expected[6] = {kFiller, kFiller, first[0], second[0], first[1], second[1]};
    for (size_t i = 0; i < done.size(); ++i) {
        EXPECT_EQ(vbi_info(*done[i]).PictureNumber, LONGLONG(i + 1));
        EXPECT_EQ(caption_of(d, *done[i]), expected[i]) << "picture " << i + 1;
    }
}

// The parameter is the setting for delivery after the video frame, so both ways of filling frames
// are tried with two devices at once.
class TwoDevices : public Delivery, public ::testing::WithParamInterface<ULONG> {};

TEST_P(TwoDevices, KeepTheirCaptionsApart)
{
    const ULONG after_video = GetParam();
    Device *devices_[2] = {&plug(Settings{VIDEO_STANDARD_NTSC_M, 0, after_video}),
                           &plug(Settings{VIDEO_STANDARD_NTSC_M, 0, after_video})};
    ks::Pin vbi[2], video[2];
    std::vector<std::unique_ptr<Reads>> reads;
    // Sets are enough here: the question is which device a pair turns up on, not in what order.
    std::set<Pair> own[2];
    for (int k = 0; k < 2; ++k) {
        Device &d = *devices_[k];
        run_vbi(d, vbi[k]);
        if (after_video != 0)
            d.run_video(video[k]);
        for (UCHAR i = 0; i < 3; ++i) {
            // The first byte names the device, 0xC1 or 0xD1, and the second counts from 0x31 to
            // 0x33, so no pair is shared and a stray one can be told at once.
            const Pair p = {static_cast<UCHAR>(0xC1 + 0x10 * k), static_cast<UCHAR>(0x31 + i)};
            d.store_caption(0, p[0], p[1]);
            own[k].insert(p);
        }
        reads.push_back(std::make_unique<Reads>(vbi[k]));
        reads.back()->submit(8, 18432);
    }
    // Each round covers one frame of each field. After the video frame, the first round brings
    // only fillers and the other three carry one first-field pair each, just enough for the three
    // stored.
    for (int round = 0; round < 4; ++round) {
        if (after_video != 0) {
            for (Device *d : devices_)
                ASSERT_EQ(d->pump_frames(1), 1u);
        }
        advance(2);
    }
    for (int k = 0; k < 2; ++k) {
        std::set<Pair> seen;
        for (ks::Frame *f : reads[k]->collect()) {
            const Pair p = caption_of(*devices_[k], *f);
            if (p != kFiller)
                seen.insert(p);
        }
        EXPECT_EQ(seen, own[k]) << "device " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(ReencodedAndAfterVideo, TwoDevices, ::testing::Values(0u, 2u));

// ---- captured lines ----

struct CapturedCase {
    ULONG vbi_output;
    ULONG standard;
    bool clock;
};

class Captured : public Delivery, public ::testing::WithParamInterface<CapturedCase> {};

// The expected lines are built with the simulator's own field generator from the same scene and
// compared byte for byte with what the pin delivers, so the place of each field's lines within the
// frame is tested along with their content.
TEST_P(Captured, LinesOfBothFieldsInTurnStampedByTheirCount)
{
    const CapturedCase c = GetParam();
    Device &d = plug(Settings{c.standard, c.vbi_output, 0});
    const bool lines525 = VIDEO_STANDARD_IS_525(c.standard);
    sim::Scene scene;
    scene.lines = lines525 ? 525 : 625;
    // A black picture without a moving object looks the same in every frame. The comparison below
    // relies on that, as it generates frame 0 for all four pictures.
    scene.content = sim::Content::Black;
    scene.moving_object = false;
    if (lines525) {
        scene.caption = {{0xC1, 0x43}, {0x94, 0x2F}};  // the first field's, the second's
    } else {
        std::array<uint8_t, 42> row{};
        for (unsigned i = 0; i < 42; ++i)
            row[i] = static_cast<uint8_t>(0x40 + i);
        scene.teletext = {row, {}};
    }
    // Every input shows the same scene, so the result does not depend on which one the device
    // captures from.
    for (unsigned input = 0; input < sim::Scenes::kInputs; ++input)
        d.sim->scenes().set_scene(input, scene);
    ks::Pin vbi, video;
    run_vbi(d, vbi, c.clock);
    d.run_video(video);
    const KS_VBIINFOHEADER header = header_of(d);
    const LONGLONG interval = interval_of(c.standard);
    Reads reads(vbi);
    reads.submit(4, header.BufferSize);
    // Two video frames hold four fields, one for each read. No advance call is needed, since these
    // lines come with the captured video.
    ASSERT_EQ(d.pump_frames(2), 2u);
    const std::vector<ks::Frame *> done = reads.collect();
    ASSERT_EQ(done.size(), 4u);

    const RawGeometry g = raw_geometry(c.standard);
    for (size_t i = 0; i < done.size(); ++i) {
        const ks::Frame &f = *done[i];
        const LONGLONG picture = LONGLONG(i + 1);
        const unsigned field = picture % 2 ? 0 : 1;
        SCOPED_TRACE("picture " + std::to_string(picture));
        sim::FieldRequest r;
        r.geometry = sim::FieldSize{g.vbi_lines() + g.picture_lines, 1440};
        r.frame = 0;
        r.parity = field;
        r.input = 0;
        r.scene = scene;
        r.vbi = sim::VbiConfig{sim::VbiConfig::Mode::Raw, g.first, g.last};
        std::vector<uint8_t> lines = sim::field_payload(r);
        // The VBI lines lead the generated field, so cutting it to the buffer size leaves the part
        // the pin should deliver and drops the picture behind it.
        lines.resize(header.BufferSize);
        // The delivered lines have been through this step too; without it the generated bytes
        // would not match them.
        RemoveChroma(lines.data(), static_cast<ULONG>(lines.size()));
        ASSERT_EQ(f.data_used, header.BufferSize);
        EXPECT_TRUE(std::equal(lines.begin(), lines.end(), f.data.begin()));
        const KS_VBI_FRAME_INFO &info = vbi_info(f);
        EXPECT_EQ(info.PictureNumber, picture);
        EXPECT_EQ(info.dwSamplingFrequency, 27000000u);
        EXPECT_EQ(f.type_specific_flags & (KS_VBI_FLAG_FIELD1 | KS_VBI_FLAG_FIELD2),
                  field == 0 ? KS_VBI_FLAG_FIELD1 : KS_VBI_FLAG_FIELD2);
        // stamped by the count, whatever the clock says
        EXPECT_EQ(f.presentation_time, (picture - 1) * interval);
        EXPECT_TRUE(f.options_flags & KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT);
        // The count fills in the time in every case, and only the valid bit depends on the clock.
        // Picture 3 is stamped with two intervals either way.
        EXPECT_EQ((f.options_flags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID) != 0, c.clock);
    }
}

INSTANTIATE_TEST_SUITE_P(RawAndEmbedded, Captured,
                         ::testing::Values(CapturedCase{1, 1, false}, CapturedCase{1, 1, true},
                                           CapturedCase{1, 2, false}, CapturedCase{2, 1, false},
                                           CapturedCase{2, 1, true}, CapturedCase{2, 2, false}));

// Raw VBI reads as the class library hands them over: taken from the read
// list, then waiting on the raw-VBI list until the pin library completes them.
class RawReads : public Delivery {
protected:
    // The order matters: the harness is set up before a device is plugged in, and the channel is
    // looked up only once the pin is open, as it belongs to the open stream.
    void SetUp() override
    {
        Delivery::SetUp();
        d = &plug(Settings{VIDEO_STANDARD_NTSC_M, 1, 0});
        run_vbi(*d, vbi);
        ch = d->channel(kVbiPin);
    }

    // Takes the oldest waiting read, as the class library does for a field.
    PHW_STREAM_REQUEST_BLOCK take()
    {
        PHW_STREAM_REQUEST_BLOCK srb = nullptr;
        PVOID buffer = nullptr;
        ULONG length = 0;
        // This takes the read off the stream's list, so from here on the test must see to it that
        // the read is completed, by a cancel, a dequeue or a flush.
        EXPECT_TRUE(ORVPIN_VBI_RV_GetBuffer(ch, &srb, &buffer, &length));
        EXPECT_EQ(length, 10080u);
        return srb;
    }
    // Puts it on the raw-VBI waiting list.
    void accept(PHW_STREAM_REQUEST_BLOCK srb)
    {
        PRV rv = &d->ext->RVData;
        KIRQL irql;
        // The lock guards both lists, and the entry is filled in before it goes on the used list,
        // so nobody holding the lock can find one without its read.
        KeAcquireSpinLock(&rv->VbiReadExtensionSpinLock, &irql);
        ASSERT_FALSE(IsListEmpty(&rv->UnusedPendingVbiReadExtensions));
        auto *e = CONTAINING_RECORD(RemoveHeadList(&rv->UnusedPendingVbiReadExtensions), VBI_READ_EXTENSION, ListEntry);
        e->pSrb = srb;
        e->pVbiChannelExtension = ch;
        // Entries join at the tail, so the head is the oldest read and the next to be dequeued.
        InsertTailList(&rv->UsedPendingVbiReadExtensions, &e->ListEntry);
        KeReleaseSpinLock(&rv->VbiReadExtensionSpinLock, irql);
    }
    size_t free_entries()
    {
        size_t n = 0;
        // The list is circular: the walk ends on coming back to the head, and an empty list, whose
        // head points to itself, counts as 0.
        PLIST_ENTRY head = &d->ext->RVData.UnusedPendingVbiReadExtensions;
        for (PLIST_ENTRY p = head->Flink; p != head; p = p->Flink)
            ++n;
        return n;
    }

    Device *d = nullptr;
    ks::Pin vbi;
    PUSBCAMD_CHANNEL_EXTENSION ch = nullptr;
};

// Four reads wait on the raw-VBI list and two are held back to stand in for reads being filled, so
// one test covers the cancel of a single read, a normal completion and both parts of a flush.
TEST_F(RawReads, AFlushAndAParticularCancelKeepTheOtherReadsInOrder)
{
    Reads reads(vbi);
    reads.submit(6, 10080);
    PHW_STREAM_REQUEST_BLOCK srb[6];
    for (auto &s : srb)
        s = take();
    for (int i = 0; i < 4; ++i)
        accept(srb[i]);
    d->ext->RVData.pSrbVBI[1] = srb[4];  // a field's read being filled
    spy_watch(d->ext);
    // the third read, not the first, is cancelled on its own
    EXPECT_TRUE(VideoQueueCancelOneSRB(ch, srb[2]));
    EXPECT_TRUE(ORVPIN_VBI_RV_DeQCompleteReadRequestVBI(d->ext, STATUS_SUCCESS));
    ORVPIN_VBI_RV_Flush(d->ext);
    EXPECT_EQ(d->ext->RVData.pSrbVBI[1], nullptr);
    // a flush with nothing waiting still ends the fields' reads
    d->ext->RVData.pSrbVBI[0] = srb[5];
    ORVPIN_VBI_RV_Flush(d->ext);
    EXPECT_EQ(d->ext->RVData.pSrbVBI[0], nullptr);
    const std::vector<Completion> seen = spy_take();
    spy_watch(nullptr);
    // The indices are those of srb in order of completion. Read 2 goes first, by its own cancel;
    // the dequeue then completes read 0, the oldest; the flush ends 1 and 3 and after them the
    // field's read 4; the second flush ends 5.
    const std::pair<int, NTSTATUS> expected[] = {{2, STATUS_CANCELLED}, {0, STATUS_SUCCESS}, {1, STATUS_CANCELLED},
                                                 {3, STATUS_CANCELLED}, {4, STATUS_CANCELLED}, {5, STATUS_CANCELLED}};
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].srb, srb[expected[i].first]) << i;
        EXPECT_EQ(seen[i].status, expected[i].second) << i;
        // Completions must come after the list lock is released.
        EXPECT_FALSE(seen[i].list_locked);
    }
    // All four entries used are back on the free list, whether their reads were cancelled,
    // completed or flushed.
    EXPECT_EQ(free_entries(), size_t(USBCAMD_VBI_READ_EXTENSIONS));
    const std::vector<ks::Frame *> done = reads.collect();
    ASSERT_EQ(done.size(), 6u);
    EXPECT_EQ(done[0]->data_used, 10080u);
    EXPECT_EQ(vbi_info(*done[0]).PictureNumber, 1);
}

TEST_F(RawReads, ACancelledReadGivesItsEntryBackSoRawVbiGoesOn)
{
    Reads reads(vbi);
    // Twice as many rounds as there are entries: if a cancel kept its entry, the free list would
    // be empty halfway through and accept would fail.
    for (int i = 0; i < 2 * USBCAMD_VBI_READ_EXTENSIONS; ++i) {
        reads.submit(1, 10080);
        PHW_STREAM_REQUEST_BLOCK srb = take();
        accept(srb);
        ASSERT_TRUE(VideoQueueCancelOneSRB(ch, srb)) << i;
    }
    EXPECT_EQ(free_entries(), size_t(USBCAMD_VBI_READ_EXTENSIONS));
    for (ks::Frame *f : reads.collect())
        EXPECT_EQ(f->error, ERROR_OPERATION_ABORTED);
    // the raw lines of the next video frame still come
    reads.frames.clear();
    // One video frame has two fields, and each needs a read of its own.
    reads.submit(2, 10080);
    ks::Pin video;
    d->run_video(video);
    ASSERT_EQ(d->pump_frames(1), 1u);
    const std::vector<ks::Frame *> done = reads.collect();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0]->data_used, 10080u);
    EXPECT_EQ(done[1]->data_used, 10080u);
}

}  // namespace
}  // namespace pin_test
