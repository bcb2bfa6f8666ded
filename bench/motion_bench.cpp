// The viewer's motion detector beside the same steps in OpenCV, one thread,
// on 640x480 frames of a scene with a moving block.
//
// ours/motion: two Detect calls per iteration (a first and a second pass:
// grey frames, the change mask of both pairs, 3x3 erosion, 3x3 edge filter,
// the count). opencv/motion: the same for two frames with cvtColor to grey,
// absdiff + threshold (and the union of both masks), erode 3x3, filter2D and
// countNonZero. Times are per frame; the table at the end gives ours / OpenCV
// (at most 1.0 is the goal).
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_main.h"
#include "engine/motion_detector.h"

namespace {

constexpr int W = 640, H = 480;

// A textured scene with a bright block at `x`, bottom-up B, G, R.
std::vector<uint8_t> frame(int x)
{
    std::vector<uint8_t> f(static_cast<size_t>(W) * H * 3);
    std::mt19937 rng(11);
    for (int y = 0; y < H; ++y)
        for (int c = 0; c < W; ++c) {
            uint8_t *p = &f[(static_cast<size_t>(y) * W + c) * 3];
            const bool block = c >= x && c < x + 64 && y >= 200 && y < 264;
            p[0] = block ? 250 : static_cast<uint8_t>(60 + c / 8 + rng() % 8);
            p[1] = block ? 250 : static_cast<uint8_t>(40 + y / 8 + rng() % 8);
            p[2] = block ? 250 : static_cast<uint8_t>(90 + rng() % 8);
        }
    return f;
}

void per_frame(benchmark::State &state) { state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2); }

void ours(benchmark::State &state)
{
    const auto a = frame(100), b = frame(116), c = frame(132);
    engine::CMotionDetector d;
    d.Init(W, H);
    d.SetSensitivity(-1, 5);  // the block's marks stay below the area: the slot stays primed
    d.Detect(a.data(), 0);
    bool seen = false;
    for (auto _ : state) {
        seen |= d.Detect(b.data(), 0);  // first pass
        seen |= d.Detect(c.data(), 0);  // second pass: erosion, filter, count
    }
    if (seen || d.LastCount(0) == 0)
        state.SkipWithError("the scene does not give the intended passes");
    per_frame(state);
}

void opencv(benchmark::State &state)
{
    cv::setNumThreads(1);
    auto a = frame(100), b = frame(116), c = frame(132);
    const cv::Mat fa(H, W, CV_8UC3, a.data()), fb(H, W, CV_8UC3, b.data()), fc(H, W, CV_8UC3, c.data());
    cv::Mat ga, gb, gc, diff, m1, m2, eroded, filtered;
    const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 0, -1, 0, -1, 4, -1, 0, -1, 0);
    const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    cv::cvtColor(fa, ga, cv::COLOR_BGR2GRAY);
    int count = 0;
    for (auto _ : state) {
        cv::cvtColor(fb, gb, cv::COLOR_BGR2GRAY);
        cv::absdiff(ga, gb, diff);
        cv::threshold(diff, m1, 147, 255, cv::THRESH_BINARY);
        cv::cvtColor(fc, gc, cv::COLOR_BGR2GRAY);
        cv::absdiff(gb, gc, diff);
        cv::threshold(diff, m2, 147, 255, cv::THRESH_BINARY);
        cv::bitwise_or(m1, m2, m1);
        cv::erode(m1, eroded, square);
        cv::filter2D(eroded, filtered, -1, kernel);
        count += cv::countNonZero(filtered);
    }
    benchmark::DoNotOptimize(count);
    per_frame(state);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                times_[r.run_name.str()] = r.GetAdjustedRealTime() / 2;  // per frame
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto o = times_.find("ours/motion/640x480"), p = times_.find("opencv/motion/640x480");
        if (o != times_.end() && p != times_.end())
            std::printf("\nmotion 640x480 per frame: ours %.1f us, OpenCV %.1f us, ratio %.2f\n", o->second / 1e3,
                        p->second / 1e3, o->second / p->second);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::RegisterBenchmark("ours/motion/640x480", ours);
    benchmark::RegisterBenchmark("opencv/motion/640x480", opencv);
    RatioReporter reporter;
    return orv_bench::run_benchmarks(argc, argv, reporter);
}
