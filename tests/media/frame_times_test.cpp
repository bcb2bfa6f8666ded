// The times the capture source gives a video pin's frames: a frame interval
// apart by the device's count from the first frame's running time, whenever
// the frames come; a dropped frame's place left empty; a count that fell
// behind the device's clock catching up; frames without a rate at the
// running time they came at; and never a time earlier than the last.
#include <gtest/gtest.h>

#include <vector>

#include "frame_times.h"

namespace {

using media::FrameTimes;

constexpr GstClockTime kMs = GST_MSECOND;
constexpr LONGLONG kFrame100ns = 400000;  // 40 ms, 25 frames a second

struct Arrival {
    GstClockTime now;       // when it came, ms
    LONGLONG picture;
    LONGLONG presentation;  // the device's clock, ms (negative: not given)
    GstClockTime pts;       // ms
    bool skipped;
};

struct Case {
    const char *name;
    gint num, den;
    std::vector<Arrival> frames;
};

class Times : public ::testing::TestWithParam<Case> {};

TEST_P(Times, FollowTheDevicesCount)
{
    FrameTimes times;
    times.reset();
    const Case &c = GetParam();
    for (size_t i = 0; i < c.frames.size(); ++i) {
        const Arrival &a = c.frames[i];
        bool skipped = false;
        const FrameTimes::Frame f{a.now * kMs, a.picture, a.presentation >= 0,
                                  a.presentation >= 0 ? a.presentation * kFrame100ns / 40 : 0};
        EXPECT_EQ(times.next(f, c.num, c.den, &skipped), a.pts * kMs) << c.name << ", frame " << i;
        EXPECT_EQ(skipped, a.skipped) << c.name << ", frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Source, Times,
    ::testing::Values(
        // came late and in bursts (reads taken from the queue together), the
        // device's clock jittering: still 40 ms apart
        Case{"Jitter", 25, 1,
             {{100, 1, 0, 100, false}, {180, 2, 47, 140, false}, {181, 3, 71, 180, false}, {182, 4, 124, 220, false},
              {300, 5, 158, 260, false}}},
        // the device dropped pictures 3 and 4: their places stay empty
        Case{"Dropped", 25, 1, {{0, 1, 0, 0, false}, {40, 2, 40, 40, false}, {170, 5, 160, 160, false}}},
        // the device's clock saw three frames go by that it never counted
        Case{"FellBehind", 25, 1,
             {{0, 1, 0, 0, false}, {40, 2, 40, 40, false}, {200, 3, 200, 200, true}, {240, 4, 240, 240, false}}},
        // one frame ahead of the count is within the clock's jitter; two are
        // frames it never counted
        Case{"OneFrameAheadIsJitter", 25, 1, {{0, 1, 0, 0, false}, {80, 2, 80, 40, false}, {120, 3, 120, 80, false}}},
        Case{"TwoFramesAheadCatchUp", 25, 1, {{0, 1, 0, 0, false}, {120, 2, 120, 120, true}}},
        // without the device's clock the count alone
        Case{"Untimed", 25, 1, {{10, 7, -1, 10, false}, {90, 8, -1, 50, false}, {95, 10, -1, 130, false}}},
        // no rate (the still pin): the running time, and never backwards
        Case{"NoRate", 0, 1,
             {{500, 1, -1, 500, false}, {900, 1, -1, 900, false}}}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(Times, ThirtyThousandOverTenOhOneIsExactPerFrame)
{
    FrameTimes times;
    bool skipped = false;
    times.next({0, 1, false, 0}, 30000, 1001, &skipped);
    EXPECT_EQ(times.next({0, 31, false, 0}, 30000, 1001, &skipped), GstClockTime{1001000000});
    EXPECT_EQ(times.end_of_last(30000, 1001), gst_util_uint64_scale(31, 1001 * GST_SECOND, 30000));
}

TEST(Times, NeverEarlierThanTheLastStreamsLastFrame)
{
    FrameTimes times;
    bool skipped = false;
    EXPECT_EQ(times.next({100 * kMs, 1, false, 0}, 25, 1, &skipped), 100 * kMs);
    // a new stream whose first frame the clock puts no later
    times.restart();
    EXPECT_EQ(times.next({100 * kMs, 1, false, 0}, 25, 1, &skipped), 100 * kMs + 1);
    EXPECT_EQ(times.next({0, 2, false, 0}, 25, 1, &skipped), 140 * kMs + 1);
    // the still pin: the same running time twice
    EXPECT_EQ(times.next({500 * kMs, 0, false, 0}, 0, 1, &skipped), 500 * kMs);
    EXPECT_EQ(times.next({500 * kMs, 0, false, 0}, 0, 1, &skipped), 500 * kMs + 1);
}

}  // namespace
