// The deinterlacer against FFmpeg's yadif on the same 720x576 frame.
//
// ours/...: OrvPipe's exported interlaced entries on 16-byte aligned fields and
// output (so the 16-byte kernel set runs), one frame (three fields in, the
// finished frame out) per iteration, as the capture driver runs them every frame.
// ffmpeg-yadif/...: libavfilter's yadif (one frame out per frame in, every
// frame deinterlaced, top field first) on the same picture as planar 4:2:2,
// the filter graph limited to one thread.
#define __STDC_CONSTANT_MACROS
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "orvpipe.h"

namespace {

constexpr int kWidth = 720, kHeight = 576, kFieldLines = kHeight / 2;

struct aligned_free {
    void operator()(uint8_t *p) const { std::free(p); }
};
using buffer = std::unique_ptr<uint8_t, aligned_free>;

buffer make_buffer(size_t bytes)
{
    return buffer(static_cast<uint8_t *>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
}

// A moving picture: frame t of a scene with a gradient, a bar that moves from
// frame to frame and some texture. Samples in UYVY order.
void make_frame(int t, std::vector<uint8_t> &uyvy)
{
    uyvy.resize(static_cast<size_t>(kWidth) * kHeight * 2);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; x += 2) {
            const bool bar = std::abs(x - (100 + 12 * t) % kWidth) < 40;
            const int luma0 = 16 + (x + y + ((x * 7 + y * 13) & 15)) % 219;
            const int luma1 = 16 + (x + 1 + y) % 219;
            uint8_t *p = &uyvy[(static_cast<size_t>(y) * kWidth + x) * 2];
            p[0] = static_cast<uint8_t>(bar ? 90 : 128 + ((y / 8) % 32) - 16);
            p[1] = static_cast<uint8_t>(bar ? 200 : luma0);
            p[2] = static_cast<uint8_t>(bar ? 240 : 128 + ((x / 8) % 32) - 16);
            p[3] = static_cast<uint8_t>(bar ? 200 : luma1);
        }
}

// The two fields of a UYVY frame (even lines, odd lines).
void split_fields(const std::vector<uint8_t> &uyvy, uint8_t *first, uint8_t *second)
{
    const size_t line = static_cast<size_t>(kWidth) * 2;
    for (int i = 0; i < kFieldLines; ++i) {
        std::memcpy(first + i * line, &uyvy[(2 * i) * line], line);
        std::memcpy(second + i * line, &uyvy[(2 * i + 1) * line], line);
    }
}

struct ours_fixture {
    ppl_context *ctx = nullptr;
    buffer f0, f1, f2, dst;

    ours_fixture()
    {
        ctx = ppl_init();
        ppl_new_frame_sizes(ctx, kWidth, kHeight, kWidth, kHeight);
        const size_t field = static_cast<size_t>(kWidth) * 2 * kFieldLines;
        f0 = make_buffer(field);
        f1 = make_buffer(field);
        f2 = make_buffer(field);
        dst = make_buffer(static_cast<size_t>(kWidth) * kHeight * 3);
        std::vector<uint8_t> previous, current;
        make_frame(0, previous);
        make_frame(1, current);
        buffer unused = make_buffer(field);
        split_fields(previous, unused.get(), f0.get()); // the previous frame's second field
        split_fields(current, f1.get(), f2.get());
    }
    ~ours_fixture() { ppl_free(ctx); }
};

void run_ours(benchmark::State &state, BOOLEAN (*convert)(ours_fixture &))
{
    ours_fixture fx;
    for (auto _ : state) {
        if (!convert(fx)) {
            state.SkipWithError("conversion refused");
            break;
        }
        benchmark::DoNotOptimize(fx.dst.get());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_ours_i420(benchmark::State &state)
{
    run_ours(state, [](ours_fixture &fx) {
        return IntlUYVYToI420MMX(fx.ctx, fx.f0.get(), fx.f1.get(), fx.f2.get(), fx.dst.get(), kWidth, kHeight,
                                 kWidth, kHeight);
    });
}

void BM_ours_rgb24(benchmark::State &state)
{
    run_ours(state, [](ours_fixture &fx) {
        return IntlUYVYToRGB24MMX(fx.ctx, fx.f0.get(), fx.f1.get(), fx.f2.get(), fx.dst.get(), kWidth, kHeight,
                                  kWidth, kHeight);
    });
}

void BM_ours_uyvy(benchmark::State &state)
{
    run_ours(state, [](ours_fixture &fx) {
        return IntlUYVYToUYVYMMX(fx.ctx, fx.f0.get(), fx.f1.get(), fx.f2.get(), fx.dst.get(), kWidth, kHeight,
                                 kWidth, kHeight);
    });
}

// yadif through a one-thread filter graph: buffer -> yadif -> buffersink.
struct yadif_fixture {
    AVFilterGraph *graph = nullptr;
    AVFilterContext *source = nullptr, *sink = nullptr;
    AVFrame *frames[3] = {};
    AVFrame *out = nullptr;
    int64_t pts = 0;
    bool ok = false;

    yadif_fixture()
    {
        graph = avfilter_graph_alloc();
        if (graph == nullptr)
            return;
        graph->nb_threads = 1;
        char args[160];
        std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", kWidth,
                      kHeight, static_cast<int>(AV_PIX_FMT_YUV422P));
        AVFilterContext *yadif = nullptr;
        if (avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args, nullptr, graph) < 0 ||
            avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                         graph) < 0 ||
            avfilter_graph_create_filter(&yadif, avfilter_get_by_name("yadif"), "yadif",
                                         "mode=send_frame:parity=tff:deint=all", nullptr, graph) < 0)
            return;
        if (avfilter_link(source, 0, yadif, 0) < 0 || avfilter_link(yadif, 0, sink, 0) < 0 ||
            avfilter_graph_config(graph, nullptr) < 0)
            return;
        // Three consecutive frames of the same scene as planar 4:2:2.
        for (int t = 0; t < 3; ++t) {
            std::vector<uint8_t> uyvy;
            make_frame(t, uyvy);
            AVFrame *f = av_frame_alloc();
            f->width = kWidth;
            f->height = kHeight;
            f->format = AV_PIX_FMT_YUV422P;
            if (av_frame_get_buffer(f, 64) < 0)
                return;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; x += 2) {
                    const uint8_t *p = &uyvy[(static_cast<size_t>(y) * kWidth + x) * 2];
                    f->data[1][y * f->linesize[1] + x / 2] = p[0];
                    f->data[0][y * f->linesize[0] + x] = p[1];
                    f->data[2][y * f->linesize[2] + x / 2] = p[2];
                    f->data[0][y * f->linesize[0] + x + 1] = p[3];
                }
#if LIBAVUTIL_VERSION_MAJOR >= 58
            f->flags |= AV_FRAME_FLAG_INTERLACED | AV_FRAME_FLAG_TOP_FIELD_FIRST;
#else
            f->interlaced_frame = 1;
            f->top_field_first = 1;
#endif
            frames[t] = f;
        }
        out = av_frame_alloc();
        ok = out != nullptr;
    }
    ~yadif_fixture()
    {
        for (AVFrame *&f : frames)
            av_frame_free(&f);
        av_frame_free(&out);
        avfilter_graph_free(&graph);
    }

    // Feeds the next frame and takes what the filter gives back; true when
    // one deinterlaced frame came out.
    bool step()
    {
        AVFrame *in = frames[pts % 3];
        in->pts = pts++;
        if (av_buffersrc_add_frame_flags(source, in, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
            return false;
        bool got = false;
        while (av_buffersink_get_frame(sink, out) >= 0) {
            got = true;
            av_frame_unref(out);
        }
        return got;
    }
};

void BM_yadif(benchmark::State &state)
{
    yadif_fixture fx;
    if (!fx.ok) {
        state.SkipWithError("yadif graph could not be built");
        return;
    }
    // yadif needs the frame after the current one: prime the pipeline.
    fx.step();
    fx.step();
    for (auto _ : state) {
        if (!fx.step()) {
            state.SkipWithError("yadif gave no frame");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

} // namespace

BENCHMARK(BM_ours_i420)->Name("ours/IntlUYVYToI420/720x576");
BENCHMARK(BM_ours_rgb24)->Name("ours/IntlUYVYToRGB24/720x576");
BENCHMARK(BM_ours_uyvy)->Name("ours/IntlUYVYToUYVY/720x576");
BENCHMARK(BM_yadif)->Name("ffmpeg-yadif/yuv422p/720x576");

