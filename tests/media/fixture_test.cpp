// The media tests' own fixture: the rate check, on frames of a known rate;
// the automatic clock's rule for the threads of GStreamer and of the test
// (out of the clock while they wait in GStreamer or are held at its locks,
// in it again after); the count of pin opens.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ke.h"
#include "kernel/user.h"
#include "media_fixture.h"

namespace {

[[maybe_unused]] const bool kGstreamer = (mediatest::init_gstreamer({"coreelements", "app"}), true);

// ---- the rate check ----

// The rate check on frames of a known rate as the device hands them over (a
// picture at the first of its ticks after the device made it, the ticks 0.97
// of a frame apart): the rate they come at passes; a rate stated too low
// (more pictures came than it gives) or too high (fewer came) fails, by the
// other line count's rate (29.97 against 25) or by a fifth; at_most_rate
// fails only the rate stated too low.
struct RateCase {
    const char *name;
    double come;    // frames a second
    gint num, den;  // stated
    bool at_rate, at_most_rate;
};
void PrintTo(const RateCase &c, std::ostream *out) { *out << c.name; }

class RateCheck : public ::testing::TestWithParam<RateCase> {};

std::vector<mediatest::FrameMark> frames_at(double per_second, size_t count)
{
    const double frame = GST_SECOND / per_second, tick = 0.97 * frame;
    std::vector<mediatest::FrameMark> marks;
    for (size_t k = 0; k < count; ++k) {
        const double made = 5 * GST_MSECOND + k * frame;
        mediatest::FrameMark m{static_cast<GstClockTime>(k * frame), 100 + k, false};
        m.came = static_cast<GstClockTime>(std::ceil(made / tick) * tick);
        m.in_step = true;
        marks.push_back(m);
    }
    return marks;
}

TEST_P(RateCheck, PassesTheRateFramesComeAtAndNoOther)
{
    const RateCase &c = GetParam();
    const std::vector<mediatest::FrameMark> marks = frames_at(c.come, 14);
    std::string why;
    EXPECT_EQ(mediatest::at_rate(marks, c.num, c.den, &why), c.at_rate) << why;
    EXPECT_EQ(mediatest::at_most_rate(marks, c.num, c.den, &why), c.at_most_rate) << why;
}

INSTANTIATE_TEST_SUITE_P(
    MediaFixture, RateCheck,
    ::testing::Values(RateCase{"At25", 25, 25, 1, true, true},
                      RateCase{"At2997", 30000.0 / 1001, 30000, 1001, true, true},
                      RateCase{"At2997StatedAt25", 30000.0 / 1001, 25, 1, false, false},
                      RateCase{"At25StatedAt2997", 25, 30000, 1001, false, true},
                      RateCase{"At25StatedAFifthLow", 25, 20, 1, false, false},
                      RateCase{"At25StatedAFifthHigh", 25, 30, 1, false, true}),
    [](const auto &p) { return std::string(p.param.name); });

// Too few frames timed in step with the device (from the third on) tell no
// rate: the check fails, saying so.
TEST(MediaFixture, RateCheckNeedsEightFramesInStep)
{
    std::vector<mediatest::FrameMark> marks = frames_at(25, 14);
    for (size_t i = 2; i < 8; ++i)
        marks[i].in_step = false;
    std::string why;
    EXPECT_FALSE(mediatest::at_rate(marks, 25, 1, &why));
    EXPECT_EQ(why, "6 of 14 frames timed in step with the device from frame 2 on");
    EXPECT_FALSE(mediatest::at_most_rate(marks, 25, 1, &why));
    marks[6].in_step = marks[7].in_step = true;
    EXPECT_TRUE(mediatest::at_rate(marks, 25, 1, &why)) << why;
}

// ---- the automatic clock ----

// A thread that takes part in the clock and waits on it 10 ms at a time
// while the object lives: time moves on whenever every other thread that
// takes part waits too.
class Ticking {
public:
    Ticking()
        : stop_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          thread_(CreateThread(
              nullptr, 0,
              [](LPVOID stop) -> DWORD {
                  while (WaitForSingleObject(stop, 10) == WAIT_TIMEOUT) {
                  }
                  return 0;
              },
              stop_, 0, nullptr))
    {
    }
    ~Ticking()
    {
        SetEvent(stop_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(stop_);
    }
    Ticking(const Ticking &) = delete;
    Ticking &operator=(const Ticking &) = delete;

private:
    HANDLE stop_, thread_;
};

constexpr ULONGLONG kMs = 10000;  // the clock's 100 ns in a millisecond

// Whether the clock went on by `by` from `from` within `seconds` of real time.
bool goes_on(ULONGLONG from, ULONGLONG by, double seconds = 5)
{
    const gint64 until = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
    while (KeQueryInterruptTime() - from < by && g_get_monotonic_time() < until)
        g_usleep(1000);
    return KeQueryInterruptTime() - from >= by;
}

// The streaming thread of a source takes part in the clock: back from a wait
// in GStreamer it takes part again, and time stands still while it works on
// a buffer (100 ms of real time in a probe of its sink); while it waits in
// GStreamer (an app source with nothing to give, in a condition wait) time
// goes on.
TEST(AutomaticClock, AStreamingThreadIsOutOfItWhileItWaitsInGStreamerOnly)
{
    mediatest::AutoClock clock;
    Ticking ticking;
    mediatest::Stopping pipeline(
        gst_parse_launch("appsrc name=src is-live=true caps=application/x-test ! appsink name=sink sync=false", nullptr));
    ASSERT_NE(pipeline.get(), nullptr);
    struct Work {
        std::atomic<int> done{0};
        std::atomic<ULONGLONG> went_on[2] = {~0ULL, ~0ULL};  // the clock, while the thread worked on each
    } work;
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink");
    GstPad *in = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(
        in, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *, gpointer data) {
            auto *w = static_cast<Work *>(data);
            const ULONGLONG from = KeQueryInterruptTime();
            const gint64 until = g_get_monotonic_time() + 100 * G_TIME_SPAN_MILLISECOND;
            while (g_get_monotonic_time() < until) {
            }
            if (w->done < 2)
                w->went_on[w->done] = KeQueryInterruptTime() - from;
            ++w->done;
            return GST_PAD_PROBE_OK;
        },
        &work, nullptr);
    gst_object_unref(in);
    gst_object_unref(sink);
    mediatest::take_part_in_clock(pipeline.get());
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline.get()), "src");
    const auto give = [&](int n) {
        gst_app_src_push_buffer(GST_APP_SRC(src), gst_buffer_new_allocate(nullptr, 16, nullptr));
        const gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
        while (work.done < n && g_get_monotonic_time() < until)
            g_usleep(1000);
        return work.done >= n;
    };
    // (the first buffer: the streaming thread has taken part since)
    EXPECT_TRUE(give(1)) << "the first buffer never reached the sink";
    EXPECT_TRUE(goes_on(KeQueryInterruptTime(), 200 * kMs)) << "the clock stood still while the source waited";
    EXPECT_TRUE(give(2)) << "the second buffer never reached the sink";
    gst_object_unref(src);
    EXPECT_EQ(work.went_on[0].load(), 0u) << "the clock went on while the streaming thread worked";
    EXPECT_EQ(work.went_on[1].load(), 0u) << "the clock went on while the streaming thread worked after a wait";
}

// A thread in a TakePartInClock (one that stops a pipeline, say) is out of
// the clock while it is held at a GLib mutex or recursive mutex (GStreamer's
// object, state and stream locks) another thread has, or waits on a GLib
// condition: the clock goes on meanwhile, so that a thread that holds the
// lock and sleeps on the clock lets it go.
enum class Held { Mutex, RecursiveMutex, Condition };
void PrintTo(Held h, std::ostream *out)
{
    *out << (h == Held::Mutex ? "Mutex" : h == Held::RecursiveMutex ? "RecursiveMutex" : "Condition");
}

class HeldInGLib : public ::testing::TestWithParam<Held> {};

TEST_P(HeldInGLib, AThreadThatTakesPartIsOutOfTheClock)
{
    mediatest::AutoClock clock;
    Ticking ticking;
    GMutex mutex;
    GRecMutex recursive;
    GCond condition;
    g_mutex_init(&mutex);
    g_rec_mutex_init(&recursive);
    g_cond_init(&condition);
    std::atomic<bool> held{false}, went_on{false};
    bool told = false;  // (under the mutex)
    // This thread takes part from now on: the clock stands still until it
    // waits.
    mediatest::TakePartInClock taking_part;
    // another thread (out of the clock) has the lock until the clock went on,
    // or tells the waiting one then
    std::thread holder([&] {
        if (GetParam() == Held::RecursiveMutex)
            g_rec_mutex_lock(&recursive);
        else if (GetParam() == Held::Mutex)
            g_mutex_lock(&mutex);
        held = true;
        went_on = goes_on(KeQueryInterruptTime(), 100 * kMs);
        if (GetParam() == Held::RecursiveMutex) {
            g_rec_mutex_unlock(&recursive);
        } else if (GetParam() == Held::Mutex) {
            g_mutex_unlock(&mutex);
        } else {
            g_mutex_lock(&mutex);
            told = true;
            g_cond_signal(&condition);
            g_mutex_unlock(&mutex);
        }
    });
    while (!held) {
    }
    switch (GetParam()) {
    case Held::Mutex:
        g_mutex_lock(&mutex);
        g_mutex_unlock(&mutex);
        break;
    case Held::RecursiveMutex:
        g_rec_mutex_lock(&recursive);
        g_rec_mutex_unlock(&recursive);
        break;
    case Held::Condition:
        g_mutex_lock(&mutex);
        while (!told)
            g_cond_wait(&condition, &mutex);
        g_mutex_unlock(&mutex);
        break;
    }
    holder.join();
    EXPECT_TRUE(went_on) << "the clock stood still while a thread that takes part was held";
    g_cond_clear(&condition);
    g_rec_mutex_clear(&recursive);
    g_mutex_clear(&mutex);
}

INSTANTIATE_TEST_SUITE_P(AutomaticClock, HeldInGLib,
                         ::testing::Values(Held::Mutex, Held::RecursiveMutex, Held::Condition),
                         [](const auto &p) {
                             return std::string(p.param == Held::Mutex            ? "Mutex"
                                                : p.param == Held::RecursiveMutex ? "RecursiveMutex"
                                                                                  : "Condition");
                         });

}  // namespace
