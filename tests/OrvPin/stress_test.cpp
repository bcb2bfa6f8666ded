// The VBI pin's read queue under load: a program queues reads and cancels
// them while another thread pauses, runs and stops the pin, the timer chain
// makes frames as the clock moves on another, and (after the video frame)
// video frames make frames ready on a fourth. Every read comes back once,
// with a whole frame, without data or cancelled, and none is left waiting.
// Also built and run with the thread sanitizer (label tsan).
#include <atomic>
#include <deque>
#include <thread>

#include "pin_harness.h"

namespace pin_test {
namespace {

class QueueUnderLoad : public PinHarness, public ::testing::WithParamInterface<ULONG> {};

TEST_P(QueueUnderLoad, EveryReadComesBackOnceAndNoneIsLeftWaiting)
{
    const ULONG after_video = GetParam();
    Device &d = plug(Settings{VIDEO_STANDARD_NTSC_M, 0, after_video});
    ks::Pin vbi, video;
    ASSERT_EQ(d.open_vbi(vbi), ERROR_SUCCESS);
    if (after_video != 0) {
        d.run_video(video);
    }

    std::atomic<bool> stop{false}, reading{true};
    std::thread clock([&] {
        while (!stop)
            KeTestAdvanceClock(kInterval525 / 3);
    });
    std::thread pump([&] {
        while (!stop && after_video != 0)
            d.pump_frames(1);
    });
    std::thread states([&] {
        for (int i = 0; reading; ++i) {
            vbi.set_state(KSSTATE_PAUSE);
            vbi.set_state(KSSTATE_RUN);
            for (int k = 0; k < 20 && reading; ++k)
                std::this_thread::yield();
            if (i % 4 == 0)
                vbi.set_state(KSSTATE_STOP);
        }
    });

    const ULONG size = 18432;
    std::deque<std::unique_ptr<ks::Frame>> frames;
    unsigned whole = 0, empty = 0, cancelled = 0;
    auto count = [&](const ks::Frame &f) {
        if (f.error == ERROR_OPERATION_ABORTED) {
            ++cancelled;
        } else {
            EXPECT_EQ(f.error, ERROR_SUCCESS);
            EXPECT_TRUE(f.data_used == 0 || f.data_used == size) << f.data_used;
            (f.data_used == size ? whole : empty)++;
        }
    };
    for (int round = 0; round < 300; ++round) {
        for (int k = 0; k < 3; ++k) {
            frames.push_back(std::make_unique<ks::Frame>(size));
            ASSERT_EQ(vbi.submit(frames.back().get()), ERROR_SUCCESS);
        }
        if (round % 7 == 0)
            vbi.cancel();
        for (ks::Frame *f = nullptr; vbi.wait(&f, 0) == ERROR_SUCCESS;) {
            count(*f);
            frames.pop_front();
        }
        std::this_thread::yield();
    }
    reading = false;
    states.join();
    // the last stop gives back what still waits
    ASSERT_EQ(vbi.set_state(KSSTATE_STOP), ERROR_SUCCESS);
    for (ks::Frame *f = nullptr; vbi.wait(&f, INFINITE) == ERROR_SUCCESS;) {
        count(*f);
        frames.pop_front();
    }
    stop = true;
    clock.join();
    pump.join();
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(whole + empty + cancelled, 900u);
    EXPECT_EQ(d.ext->StreamSRBListSize[kVbiPin], 0);
    EXPECT_TRUE(IsListEmpty(&d.ext->StreamSRBList[kVbiPin]));
}

INSTANTIATE_TEST_SUITE_P(SyntheticAndAfterVideo, QueueUnderLoad, ::testing::Values(0u, 2u));

}  // namespace
}  // namespace pin_test
