// The viewer's preview path per frame at 720x576 (the capture source on the
// simulated device, the colour space converter, the Sample Grabber's
// callback) beside GStreamer's own "videotestsrc ! videoconvert ! appsink" of
// the same size and formats, in one run. The device runs on the automatic
// virtual clock, so both sides cost only their work.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "bench_main.h"
#include "engine/capture_graph.h"
#include "media_fixture.h"

namespace {

constexpr int kW = 720, kH = 576;
constexpr int kFrames = 50;

const bool kReady = [] {
    mediatest::init_gstreamer({"coreelements", "app", "videoconvertscale", "videotestsrc"});
    CoInitialize(nullptr);
    std::string error;
    return mediatest::start_host(&error);
}();

// Frames the grabber's callback has copied (the buffer changes with each).
int grabbed_frames(CCaptureGraph &graph, int wanted)
{
    std::vector<BYTE> last;
    int seen = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (seen < wanted && std::chrono::steady_clock::now() < until) {
        {
            CGrabberCallback::FrameAccess frame(graph.m_GrabberCallback);
            if (frame.Size() > 0 && (last.size() != static_cast<size_t>(frame.Size()) ||
                                     std::memcmp(last.data(), frame.Buffer(), last.size()) != 0)) {
                last.assign(frame.Buffer(), frame.Buffer() + frame.Size());
                ++seen;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // the reader leaves the lock to the copy
    }
    return seen;
}

void BM_CapturePreview(benchmark::State &state)
{
    if (!kReady) {
        state.SkipWithError("no device host");
        return;
    }
    mediatest::AutoClock clock;
    CCaptureGraph graph;
    if (!graph.StartPreview(0, kW, kH)) {
        state.SkipWithError("the preview graph did not start");
        return;
    }
    grabbed_frames(graph, 2);  // negotiation and the first frames out of the way
    int frames = 0;
    for (auto _ : state)
        frames += grabbed_frames(graph, kFrames);
    graph.TeardownGraph();
    state.counters["frame_us"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CapturePreview)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GStreamerTestSource(benchmark::State &state)
{
    const std::string launch = "videotestsrc pattern=smpte ! video/x-raw,format=YUY2,width=" + std::to_string(kW) +
                               ",height=" + std::to_string(kH) +
                               " ! videoconvert ! video/x-raw,format=BGR ! appsink name=sink sync=false";
    GstElement *pipeline = gst_parse_launch(launch.c_str(), nullptr);
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    int frames = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) {
            GstSample *s = gst_app_sink_pull_sample(GST_APP_SINK(sink));
            if (s != nullptr) {
                gst_sample_unref(s);
                ++frames;
            }
        }
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    state.counters["frame_us"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GStreamerTestSource)->Unit(benchmark::kMillisecond)->UseRealTime();

// Console output, then the two paths' cost per frame and their ratio (both
// take kFrames frames an iteration).
class RatioReporter : public orv_bench::TimesReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto ours = times_.find("BM_CapturePreview/real_time");
        const auto peer = times_.find("BM_GStreamerTestSource/real_time");
        if (ours != times_.end() && peer != times_.end())
            std::printf("\n%dx%d per frame: capture preview %.3f ms, videotestsrc ! videoconvert ! appsink %.3f ms, "
                        "ratio %.2f\n",
                        kW, kH, ours->second / kFrames, peer->second / kFrames, ours->second / peer->second);
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    RatioReporter reporter;
    return orv_bench::run_benchmarks(argc, argv, reporter);
}
