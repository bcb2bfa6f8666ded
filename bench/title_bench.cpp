// The title overlay filter's cost per frame at 720x576 RGB24 (and YUY2, the
// format the viewer records) beside GStreamer's textoverlay and clockoverlay
// stamping a title and a two-line clock into the same frames, in one run.
// Each side is a pipeline from a black test source through the overlay into
// an appsink that takes plain frames (so the peers blend rather than attach
// their overlay); a third pipeline without overlay is the base both share,
// and the ratio is of the costs above it.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdio>
#include <map>
#include <utility>
#include <string>

#include "bench_main.h"
#include "media_fixture.h"
#include "nytitle.h"
#include "orv_build_paths.h"

namespace {

constexpr int kFrames = 50;
const char *const kFormats[] = {"BGR", "YUY2"};  // RGB24 is GStreamer's BGR

bool ready()
{
    static const bool ok = [] {
        mediatest::init_gstreamer({"coreelements", "app", "videotestsrc", "pango"});
        GstPlugin *plugin = gst_plugin_load_file(NYTITLE_PLUGIN, nullptr);
        if (plugin == nullptr)
            return false;
        gst_object_unref(plugin);
        return true;
    }();
    return ok;
}

void run(benchmark::State &state, const std::string &format, const std::string &middle)
{
    if (!ready()) {
        state.SkipWithError("no NyTitle plugin");
        return;
    }
    GError *error = nullptr;
    const std::string caps = "video/x-raw,format=" + format;
    const std::string launch = "videotestsrc pattern=black ! " + caps + ",width=720,height=576,framerate=25/1 ! " +
                               middle + "appsink name=sink sync=false caps=" + caps;
    GstElement *pipeline = gst_parse_launch(launch.c_str(), &error);
    if (pipeline == nullptr || error != nullptr) {
        if (pipeline != nullptr)
            gst_object_unref(pipeline);
        state.SkipWithError(error != nullptr ? error->message : "no pipeline");
        g_clear_error(&error);
        return;
    }
    if (GstElement *title = gst_bin_get_by_name(GST_BIN(pipeline), "title")) {
        ITitleSettings *settings = nullptr;
        if (CTransInPlaceFilter *f = TransInPlaceFilterOfElement(title);
            f != nullptr && SUCCEEDED(f->NonDelegatingQueryInterface(IID_ITitleSettings,
                                                                     reinterpret_cast<void **>(&settings)))) {
            TitleSettings s{};
            s.channel = 1;
            s.description = "Gate";
            settings->SetSettings(&s);
            settings->Release();
        }
        gst_object_unref(title);
    }
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    auto pull = [&](int n) {
        int got = 0;
        for (int i = 0; i < n; ++i)
            if (GstSample *s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
                gst_sample_unref(s);
                ++got;
            }
        return got;
    };
    pull(5);  // negotiation, fonts and the first frames out of the way
    int frames = 0;
    for (auto _ : state)
        frames += pull(kFrames);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    if (frames != static_cast<int>(state.iterations()) * kFrames)
        state.SkipWithError("frames missing");
    state.counters["frame_us"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const char *const kTextAndClock =
    "textoverlay text=\"CH2 Gate\" valignment=top halignment=left font-desc=\"Arial Bold 12\" ! "
    "clockoverlay time-format=\"%Y-%m-%d\n%H:%M:%S\" valignment=bottom halignment=right "
    "font-desc=\"Arial Bold 12\" ! ";

class RatioReporter : public orv_bench::TimesReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n");
        for (const char *format : kFormats) {
            const std::string f = format;
            const auto b = times_.find("base/" + f + "/real_time"), o = times_.find("nytitle/" + f + "/real_time"),
                       g = times_.find("textoverlay+clockoverlay/" + f + "/real_time");
            if (b == times_.end() || o == times_.end() || g == times_.end())
                continue;
            const double base = b->second * 1e3 / kFrames, ours = o->second * 1e3 / kFrames,
                         theirs = g->second * 1e3 / kFrames;  // ms per iteration
            std::printf("720x576 %s per frame: pipeline alone %.1f us; NyTitle %.1f us (+%.1f), "
                        "textoverlay+clockoverlay %.1f us (+%.1f)\n",
                        format, base, ours, ours - base, theirs, theirs - base);
            if (theirs > base)
                std::printf("  ratio NyTitle / textoverlay+clockoverlay: %.2f above the pipeline alone, %.2f whole\n",
                            (ours - base) / (theirs - base), ours / theirs);
        }
    }
};

}  // namespace

int main(int argc, char **argv)
{
    for (const char *format : kFormats) {
        const std::string f = format;
        const std::pair<const char *, std::string> sides[] = {
            {"base/", ""}, {"nytitle/", "nytitle name=title ! "}, {"textoverlay+clockoverlay/", kTextAndClock}};
        for (const auto &[name, middle] : sides)
            benchmark::RegisterBenchmark((name + f).c_str(),
                                         [f, m = middle](benchmark::State &state) { run(state, f, m); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    RatioReporter reporter;
    return orv_bench::run_benchmarks(argc, argv, reporter);
}
