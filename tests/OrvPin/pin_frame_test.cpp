// The pin frame through the camera class library: the analog and VBI pins
// open, close and open again, a second open is refused, the framing a
// program reads follows the standard and the VBI output, reads on a stopped
// stream come back at once without data, a stop gives the waiting reads back
// after letting go of the read list, the timer chain never runs twice and
// ends with stop and close, and a close frees the stream's video format.
#include <cstring>

#include "completion_spy.h"
#include "pin_harness.h"

namespace pin_test {
namespace {

constexpr ULONG kFormatTag = POOL_TAG('P', 'i', 'n', 'V');

class PinFrame : public PinHarness {};

TEST_F(PinFrame, BothPinsOpenCloseAndOpenAgain)
{
    Device &d = plug();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ks::Pin vbi, analog;
        ASSERT_EQ(d.open_vbi(vbi), ERROR_SUCCESS);
        ASSERT_EQ(d.open_analog(analog), ERROR_SUCCESS);
        for (ULONG n : {kVbiPin, kAnalogPin}) {
            PUSBCAMD_CHANNEL_EXTENSION ch = d.channel(n);
            ASSERT_NE(ch, nullptr);
            EXPECT_TRUE(ch->PinLibrary);
            EXPECT_EQ(ch->Kind, n == kVbiPin ? UsbcamdStreamVbi : UsbcamdStreamAnalogIn);
            EXPECT_EQ(d.ext->ActualInstances[n], 1);
        }
        // a second instance is refused; the first goes on working
        ks::Pin again;
        EXPECT_NE(d.open_vbi(again), ERROR_SUCCESS);
        EXPECT_NE(d.open_analog(again), ERROR_SUCCESS);
        KSSTATE state = KSSTATE_STOP;
        for (ks::Pin *pin : {&vbi, &analog}) {
            ASSERT_EQ(pin->set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
            EXPECT_EQ(pin->state(&state), ERROR_NO_DATA_DETECTED);  // nothing to cue in pause
            ASSERT_EQ(pin->set_state(KSSTATE_RUN), ERROR_SUCCESS);
            EXPECT_EQ(pin->state(&state), ERROR_SUCCESS);
            EXPECT_EQ(state, KSSTATE_RUN);
        }
        vbi.close_pin();
        analog.close_pin();
        EXPECT_EQ(d.channel(kVbiPin), nullptr);
        EXPECT_EQ(d.channel(kAnalogPin), nullptr);
        EXPECT_EQ(d.ext->ActualInstances[kVbiPin], 0);
        EXPECT_EQ(d.ext->ActualInstances[kAnalogPin], 0);
    }
}

TEST_F(PinFrame, TheAnalogPinHasNoFramingNoClockAndNoDataOfItsOwn)
{
    Device &d = plug();
    ks::Pin analog;
    ASSERT_EQ(d.open_analog(analog), ERROR_SUCCESS);
    KSALLOCATOR_FRAMING f{};
    EXPECT_EQ(analog.get(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, &f, sizeof f),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(analog.use_master_clock(true), ERROR_SUCCESS);
    EXPECT_EQ(d.channel(kAnalogPin)->MasterClockHandle, nullptr);
    // the capture driver's routine does not take the write: nobody does
    const UCHAR bytes[16] = {};
    EXPECT_EQ(analog.write(bytes, sizeof bytes), ERROR_INVALID_FUNCTION);
}

struct FramingCase {
    ULONG standard, vbi_output, size;
};

class VbiFraming : public PinHarness, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(VbiFraming, FollowsTheStandardAndTheVbiOutput)
{
    const FramingCase c = GetParam();
    Device &d = plug(Settings{c.standard, c.vbi_output, 0});
    ks::Pin vbi;
    ASSERT_EQ(d.open_vbi(vbi), ERROR_SUCCESS);
    KSALLOCATOR_FRAMING f{};
    ASSERT_EQ(vbi.get(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, &f, sizeof f), ERROR_SUCCESS);
    EXPECT_EQ(f.FrameSize, c.size);
    EXPECT_EQ(f.Frames, 8u);
    EXPECT_EQ(f.PoolType, 1u);
    EXPECT_EQ(f.FileAlignment, 0u);
}

INSTANTIATE_TEST_SUITE_P(Lines, VbiFraming,
                         ::testing::Values(FramingCase{1, 0, 18432}, FramingCase{1, 1, 10080}, FramingCase{2, 0, 36000},
                                           FramingCase{2, 2, 24480}));

TEST_F(PinFrame, ReadsOnAStoppedStreamComeBackAtOnceWithoutData)
{
    Device &d = plug();
    ks::Pin vbi;
    ASSERT_EQ(d.open_vbi(vbi), ERROR_SUCCESS);
    Reads reads(vbi);
    reads.submit(2, 18432);
    std::vector<ks::Frame *> done = reads.collect();
    ASSERT_EQ(done.size(), 2u);
    for (ks::Frame *f : done) {
        EXPECT_EQ(f->error, ERROR_SUCCESS);
        EXPECT_EQ(f->data_used, 0u);
    }
    // in pause they wait; going to stop gives them back
    ASSERT_EQ(vbi.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
    reads.submit(3, 18432);
    EXPECT_TRUE(reads.collect().empty());
    EXPECT_EQ(d.ext->StreamSRBListSize[kVbiPin], 3);
    ASSERT_EQ(vbi.set_state(KSSTATE_STOP), ERROR_SUCCESS);
    done = reads.collect();
    ASSERT_EQ(done.size(), 3u);
    for (ks::Frame *f : done)
        EXPECT_EQ(f->error, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(d.ext->StreamSRBListSize[kVbiPin], 0);
}

TEST_F(PinFrame, AStopCompletesTheWaitingReadsInOrderOnceTheListIsLetGo)
{
    Device &d = plug();
    ks::Pin vbi;
    ASSERT_EQ(d.open_vbi(vbi), ERROR_SUCCESS);
    ASSERT_EQ(vbi.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
    Reads reads(vbi);
    reads.submit(4, 18432);
    spy_watch(d.ext);
    ASSERT_EQ(vbi.set_state(KSSTATE_STOP), ERROR_SUCCESS);
    std::vector<Completion> seen = spy_take();
    std::vector<Completion> cancelled;
    for (const Completion &c : seen)
        if (c.stream == kVbiPin && c.status == STATUS_CANCELLED)
            cancelled.push_back(c);
    ASSERT_EQ(cancelled.size(), 4u);
    for (const Completion &c : cancelled) {
        EXPECT_FALSE(c.list_locked);
        EXPECT_EQ(c.irql, PASSIVE_LEVEL);
    }
    std::vector<ks::Frame *> done = reads.collect();
    ASSERT_EQ(done.size(), 4u);
    for (size_t i = 0; i < done.size(); ++i) {
        EXPECT_EQ(done[i], reads.frames[i].get());
        EXPECT_EQ(done[i]->error, ERROR_OPERATION_ABORTED);
    }
    spy_watch(nullptr);
}

// One timer per stream: a chain started while the last one still has a tick
// pending takes its place; stop and close leave none.
class TimerChain : public PinHarness, public ::testing::WithParamInterface<ULONG> {};

TEST_P(TimerChain, NeverRunsTwiceAndEndsWithStopAndClose)
{
    Device &d = plug(Settings{VIDEO_STANDARD_NTSC_M, 0, GetParam()});
    const ULONG base = KeTestPendingDeadlines();
    ks::Pin vbi;
    ASSERT_EQ(d.open_vbi(vbi), ERROR_SUCCESS);
    EXPECT_EQ(KeTestPendingDeadlines(), base);
    ASSERT_EQ(vbi.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
    ASSERT_EQ(vbi.set_state(KSSTATE_RUN), ERROR_SUCCESS);
    advance(3.3);
    EXPECT_EQ(KeTestPendingDeadlines(), base + 1);
    ASSERT_EQ(vbi.set_state(KSSTATE_STOP), ERROR_SUCCESS);
    EXPECT_EQ(KeTestPendingDeadlines(), base);
    // a stop and at once a pause, over and over: one chain
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(vbi.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
        ASSERT_EQ(vbi.set_state(KSSTATE_STOP), ERROR_SUCCESS);
        ASSERT_EQ(vbi.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
        EXPECT_EQ(KeTestPendingDeadlines(), base + 1);
    }
    ASSERT_EQ(vbi.set_state(KSSTATE_RUN), ERROR_SUCCESS);
    advance(2.7);
    EXPECT_EQ(KeTestPendingDeadlines(), base + 1);
    vbi.close_pin();
    EXPECT_EQ(KeTestPendingDeadlines(), base);
    advance(3);
    EXPECT_EQ(KeTestPendingDeadlines(), base);
}

INSTANTIATE_TEST_SUITE_P(SyntheticAndAfterVideo, TimerChain, ::testing::Values(0u, 2u));

TEST_F(PinFrame, CloseFreesTheVideoFormatAndForgetsTheClock)
{
    Device &d = plug();
    ks::Pin vbi;
    ASSERT_EQ(d.open_vbi(vbi), ERROR_SUCCESS);
    ASSERT_EQ(vbi.use_master_clock(true), ERROR_SUCCESS);
    PUSBCAMD_CHANNEL_EXTENSION ch = d.channel(kVbiPin);
    EXPECT_NE(ch->MasterClockHandle, nullptr);
    // a video format the stream was given, as the class library keeps one
    ch->VideoInfoHeader =
        static_cast<PKS_VIDEOINFOHEADER>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KS_VIDEOINFOHEADER), kFormatTag));
    ASSERT_NE(ch->VideoInfoHeader, nullptr);
    vbi.close_pin();
    EXPECT_EQ(ExTestPoolStats(kFormatTag).Outstanding, 0u);
}

}  // namespace
}  // namespace pin_test
