// The Bayer conversions beside OpenCV's and swscale's demosaic on the same raw
// frames, one thread each.
//
// ours/BaylorTo{I420,RGB24,RGB32,UYVY}MMX/q<quality>/<WxH>:
// the exported entry on 16-byte aligned
// buffers (the 16-byte set), conditioning, demosaic, colour matrix, edge
// enhancement and statistics; the entry corrects the raw frame in place, so
// it is restored outside the timing before every frame.
// opencv/BayerRG2BGR/<WxH> (bilinear) and opencv/BayerRG2BGR_EA/<WxH> (edge
// aware): cv::cvtColor with one thread. swscale/BAYER_BGGR8-YUV420P/<WxH> and
// swscale/BAYER_BGGR8-BGR24/<WxH>, swscale/BAYER_BGGR8-RGB24/<WxH> (its direct
// Bayer path; BGR24 goes through RGB24 first): sws_scale at the same size.
// (OpenCV names the pattern after the 2x2 at the second line and column: its
// RG is this frame's B-G first line.)
extern "C" {
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "orvpipe.h"

namespace {

struct aligned_free {
    void operator()(uint8_t *p) const { std::free(p); }
};
using buffer = std::unique_ptr<uint8_t, aligned_free>;

buffer make_buffer(size_t bytes)
{
    return buffer(static_cast<uint8_t *>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
}

// A raw frame with texture: a smooth gradient per channel and noise.
std::vector<uint8_t> raw_frame(int w, int h)
{
    std::vector<uint8_t> f(static_cast<size_t>(w) * h);
    std::mt19937 gen(11);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((x * 3 + y * 2 + (y & 1) * 40 + gen() % 24) & 0xFF);
    return f;
}

std::string case_name(const char *who, const std::string &what, int w, int h)
{
    return std::string(who) + "/" + what + "/" + std::to_string(w) + "x" + std::to_string(h);
}

using bayer_entry = BOOLEAN (*)(ppl_context *, uint8_t *, uint8_t *, int32_t, int32_t);

// One of the Bayer entries at 1:1; `out_bytes` bytes of output per pixel.
void ours(benchmark::State &state, bayer_entry entry, int w, int h, int quality, int out_bytes)
{
    const std::vector<uint8_t> raw = raw_frame(w, h);
    buffer src = make_buffer(raw.size()), dst = make_buffer(raw.size() * out_bytes);
    ppl_context *ctx = ppl_init();
    ppl_set_quality(ctx, quality);
    std::memcpy(src.get(), raw.data(), raw.size());
    if (!entry(ctx, src.get(), dst.get(), w, h))
        state.SkipWithError("conversion refused");
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(src.get(), raw.data(), raw.size());
        state.ResumeTiming();
        entry(ctx, src.get(), dst.get(), w, h);
        benchmark::ClobberMemory();
    }
    ppl_free(ctx);
}

void opencv_bgr(benchmark::State &state, int w, int h, int code)
{
    cv::setNumThreads(1);
    std::vector<uint8_t> raw = raw_frame(w, h);
    const cv::Mat in(h, w, CV_8UC1, raw.data());
    cv::Mat out(h, w, CV_8UC3);
    for (auto _ : state) {
        cv::cvtColor(in, out, code);
        benchmark::ClobberMemory();
    }
}

void swscale_to(benchmark::State &state, int w, int h, AVPixelFormat format)
{
    std::vector<uint8_t> raw = raw_frame(w, h);
    SwsContext *sws = sws_getContext(w, h, AV_PIX_FMT_BAYER_BGGR8, w, h, format, SWS_POINT, nullptr, nullptr, nullptr);
    if (sws == nullptr) {
        state.SkipWithError("swscale has no such conversion");
        return;
    }
    buffer out = make_buffer(static_cast<size_t>(w) * h * 3);
    const uint8_t *src[4] = {raw.data(), nullptr, nullptr, nullptr};
    const int src_stride[4] = {w, 0, 0, 0};
    uint8_t *dst[4] = {out.get(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {3 * w, 0, 0, 0};
    if (format == AV_PIX_FMT_YUV420P) {
        dst[1] = out.get() + w * h;
        dst[2] = dst[1] + w * h / 4;
        dst_stride[0] = w;
        dst_stride[1] = dst_stride[2] = w / 2;
    }
    for (auto _ : state) {
        sws_scale(sws, src, src_stride, 0, h, dst, dst_stride);
        benchmark::ClobberMemory();
    }
    sws_freeContext(sws);
}

} // namespace

// Registered by orvpipe_bench's main before the run.
void register_bayer_benchmarks()
{
    for (const auto &[w, h] : {std::pair{640, 480}, std::pair{1280, 1024}}) {
        benchmark::RegisterBenchmark(case_name("ours", "BaylorToI420MMX/q0", w, h).c_str(), ours, BaylorToI420MMX, w, h,
                                     0, 2);
        benchmark::RegisterBenchmark(case_name("ours", "BaylorToRGB24MMX/q0", w, h).c_str(), ours, BaylorToRGB24MMX, w,
                                     h, 0, 3);
        benchmark::RegisterBenchmark(case_name("ours", "BaylorToUYVYMMX/q0", w, h).c_str(), ours, BaylorToUYVYMMX, w, h,
                                     0, 2);
        benchmark::RegisterBenchmark(case_name("opencv", "BayerRG2BGR", w, h).c_str(), opencv_bgr, w, h,
                                     cv::COLOR_BayerRG2BGR);
        benchmark::RegisterBenchmark(case_name("opencv", "BayerRG2BGR_EA", w, h).c_str(), opencv_bgr, w, h,
                                     cv::COLOR_BayerRG2BGR_EA);
        benchmark::RegisterBenchmark(case_name("swscale", "BAYER_BGGR8-YUV420P", w, h).c_str(), swscale_to, w, h,
                                     AV_PIX_FMT_YUV420P);
        benchmark::RegisterBenchmark(case_name("swscale", "BAYER_BGGR8-BGR24", w, h).c_str(), swscale_to, w, h,
                                     AV_PIX_FMT_BGR24);
        benchmark::RegisterBenchmark(case_name("swscale", "BAYER_BGGR8-RGB24", w, h).c_str(), swscale_to, w, h,
                                     AV_PIX_FMT_RGB24);
    }
    // Quality 1: the same outputs without enhancement, RGB24 from the RGB matrix.
    for (const auto &[w, h] : {std::pair{640, 480}, std::pair{1280, 1024}}) {
        benchmark::RegisterBenchmark(case_name("ours", "BaylorToI420MMX/q1", w, h).c_str(), ours, BaylorToI420MMX, w, h,
                                     1, 2);
        benchmark::RegisterBenchmark(case_name("ours", "BaylorToUYVYMMX/q1", w, h).c_str(), ours, BaylorToUYVYMMX, w, h,
                                     1, 2);
        benchmark::RegisterBenchmark(case_name("ours", "BaylorToRGB24MMX/q1", w, h).c_str(), ours, BaylorToRGB24MMX, w,
                                     h, 1, 3);
    }
    // Qualities 10 and 11: qualities 0 and 1 with the flat-quad step.
    for (const auto &[w, h] : {std::pair{640, 480}, std::pair{1280, 1024}})
        for (int quality : {10, 11}) {
            const std::string q = "/q" + std::to_string(quality);
            benchmark::RegisterBenchmark(case_name("ours", "BaylorToI420MMX" + q, w, h).c_str(), ours, BaylorToI420MMX,
                                         w, h, quality, 2);
            benchmark::RegisterBenchmark(case_name("ours", "BaylorToUYVYMMX" + q, w, h).c_str(), ours, BaylorToUYVYMMX,
                                         w, h, quality, 2);
            benchmark::RegisterBenchmark(case_name("ours", "BaylorToRGB24MMX" + q, w, h).c_str(), ours,
                                         BaylorToRGB24MMX, w, h, quality, 3);
        }
    // Quality 3 (the default, each cell on its own) and quality 13 (grey).
    for (const auto &[w, h] : {std::pair{640, 480}, std::pair{1280, 1024}}) {
        benchmark::RegisterBenchmark(case_name("ours", "BaylorToRGB24MMX/q3", w, h).c_str(), ours, BaylorToRGB24MMX, w,
                                     h, 3, 3);
        benchmark::RegisterBenchmark(case_name("ours", "BaylorToI420MMX/q3", w, h).c_str(), ours, BaylorToI420MMX, w, h,
                                     3, 2);
        benchmark::RegisterBenchmark(case_name("ours", "BaylorToUYVYMMX/q3", w, h).c_str(), ours, BaylorToUYVYMMX, w, h,
                                     3, 2);
        benchmark::RegisterBenchmark(case_name("ours", "BaylorToI420MMX/q13", w, h).c_str(), ours, BaylorToI420MMX, w,
                                     h, 13, 2);
    }
    // Qualities 2 (the plain demosaic, beside OpenCV's bilinear one) and 12
    // (the mosaic enhanced, as grey).
    for (const auto &[w, h] : {std::pair{640, 480}, std::pair{1280, 1024}}) {
        benchmark::RegisterBenchmark(case_name("ours", "BaylorToRGB24MMX/q2", w, h).c_str(), ours, BaylorToRGB24MMX, w,
                                     h, 2, 3);
        benchmark::RegisterBenchmark(case_name("ours", "BaylorToRGB24MMX/q12", w, h).c_str(), ours, BaylorToRGB24MMX,
                                     w, h, 12, 3);
        benchmark::RegisterBenchmark(case_name("ours", "BaylorToI420MMX/q2", w, h).c_str(), ours, BaylorToI420MMX, w, h,
                                     2, 2);
        // Quality 2 into RGB24 at 2:1 (the even pixels of the even lines).
        benchmark::RegisterBenchmark(case_name("ours", "BaylorToRGB24MMX_deci_2_1/q2", w, h).c_str(), ours,
                                     BaylorToRGB24MMX_deci_2_1, w, h, 2, 3);
    }
    // RGB32: qualities 0, 3 and 11, the RGB24 steps with 4-byte pixels.
    for (const auto &[w, h] : {std::pair{640, 480}, std::pair{1280, 1024}})
        for (int quality : {0, 3, 11})
            benchmark::RegisterBenchmark(case_name("ours", "BaylorToRGB32MMX/q" + std::to_string(quality), w, h).c_str(),
                                         ours, BaylorToRGB32MMX, w, h, quality, 4);
}
