// OrvPipe's progressive conversions beside libyuv on the same buffers, at the
// 625-line capture size. Cases are named ours/<conversion>/<WxH> and
// libyuv/<conversion>/<WxH>; after the run the time of each of our cases is
// printed as a ratio to libyuv's.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "bench_main.h"
#include "libyuv_flags.h"
#include "orvpipe.h"

namespace {

// The conversion cases here read one shared packed frame and write into shared output buffers, so
// both sides of a pair work on the same input. main registers each pair under names that differ
// only in their prefix, then runs them through RatioReporter, whose Finalize finds the peer by
// swapping that prefix in times_. The names are therefore part of the logic: change one side alone
// and its ratio line silently disappears.
constexpr int32_t kW = 720, kH = 576;

struct AlignedFree {
    // Memory from std::aligned_alloc has to go back through std::free; unique_ptr's default delete
    // would not match it.
    void operator()(uint8_t *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, AlignedFree>;

Buffer aligned(size_t bytes)
{
    // The size is rounded up because aligned_alloc expects a multiple of the alignment: 100 bytes
    // become 163 / 64 = 2 blocks, so 128.
    return Buffer(static_cast<uint8_t *>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
}

// The buffers every case shares: a packed frame of studio-range samples, an
// I420 frame, an RGB24 frame and libyuv's intermediate ARGB frame.
struct Frames {
    Buffer packed = aligned(2 * kW * kH);
    Buffer i420 = aligned(kW * kH * 3 / 2);
    Buffer rgb24 = aligned(3 * kW * kH);
    Buffer argb = aligned(4 * kW * kH);

    Frames()
    {
        std::mt19937 gen(5);
        // gen() % 220 yields 0 to 219, so samples lie in 16 to 235. The fixed seed repeats the
        // same frame on every run.
        for (size_t i = 0; i < 2 * static_cast<size_t>(kW) * kH; ++i)
            packed.get()[i] = static_cast<uint8_t>(16 + gen() % 220);
    }
};

Frames &frames()
{
    // Built on the first call, which main makes before registering anything, so the random fill
    // stays out of the timings and the pointers given to the cases remain valid.
    static Frames f;
    return f;
}

std::string case_name(const char *who, const char *conversion)
{
    return std::string(who) + "/" + conversion + "/" + std::to_string(kW) + "x" + std::to_string(kH);
}

using Entry = BOOLEAN (*)(ppl_context *, const uint8_t *, uint8_t *, int32_t, uint32_t, int32_t, uint32_t);

// The caller must pair entry with a dst large enough for its output format; nothing here checks
// it.
void ours(benchmark::State &state, Entry entry, uint8_t *dst)
{
    ppl_context *ctx = ppl_init();
    const uint8_t *src = frames().packed.get();
    // This untimed call detects a refusal; after SkipWithError the loop body does not run, but the
    // context is still freed.
    if (!entry(ctx, src, dst, kW, kH, kW, kH))
        state.SkipWithError("conversion refused");
    for (auto _ : state) {
        entry(ctx, src, dst, kW, kH, kW, kH);
        benchmark::ClobberMemory();
    }
    ppl_free(ctx);
}

void libyuv_yuy2_i420(benchmark::State &state)
{
    Frames &f = frames();
    // The planes lie back to back: U starts at 414720, V at 518400, and the frame ends at 622080.
    uint8_t *y = f.i420.get(), *u = y + kW * kH, *v = u + kW * kH / 4;
    for (auto _ : state) {
        libyuv::YUY2ToI420(f.packed.get(), 2 * kW, y, kW, u, kW / 2, v, kW / 2, kW, kH);
        benchmark::ClobberMemory();
    }
}

void libyuv_uyvy_i420(benchmark::State &state)
{
    Frames &f = frames();
    uint8_t *y = f.i420.get(), *u = y + kW * kH, *v = u + kW * kH / 4;
    for (auto _ : state) {
        libyuv::UYVYToI420(f.packed.get(), 2 * kW, y, kW, u, kW / 2, v, kW / 2, kW, kH);
        benchmark::ClobberMemory();
    }
}

void libyuv_uyvy_rgb24(benchmark::State &state)
{
    Frames &f = frames();
    for (auto _ : state) {
        // Both steps are timed, so the detour through ARGB counts towards libyuv's side of the
        // ratio.
        libyuv::UYVYToARGB(f.packed.get(), 2 * kW, f.argb.get(), 4 * kW, kW, kH);
        // Bottom-up like ours: a negative height flips the output.
        libyuv::ARGBToRGB24(f.argb.get(), 4 * kW, f.rgb24.get(), 3 * kW, kW, -kH);
        benchmark::ClobberMemory();
    }
}

#if ORV_BENCH_BAYER
} // namespace
// Declared outside the unnamed namespace, since inside it the name would have internal linkage and
// not match the external definition.
void register_bayer_benchmarks(); // orvpipe_bayer_bench.cpp
namespace {
#endif

// Prints the runs as the console does, then our time over libyuv's per conversion.
class RatioReporter : public orv_bench::TimesReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nours / peer (real time; 1.00 = as fast as the peer)\n");
        const auto yadif = times_.find("ffmpeg-yadif/yuv422p/720x576");
        for (const auto &[name, t] : times_) {
            if (name.rfind("ours/", 0) != 0)
                continue;
            // substr(5) drops "ours/", so "ours/YUYVToI420/720x576" looks up
            // "libyuv/YUYVToI420/720x576".
            const auto peer = times_.find("libyuv/" + name.substr(5));
            if (peer != times_.end() && peer->second > 0)
                std::printf("  %-28s libyuv       %.2f\n", name.substr(5).c_str(), t / peer->second);
            else if (name.rfind("ours/Intl", 0) == 0 && yadif != times_.end() && yadif->second > 0)
                std::printf("  %-28s ffmpeg-yadif %.2f\n", name.substr(5).c_str(), t / yadif->second);
            else if (name.rfind("ours/Baylor", 0) == 0)
                bayer_ratios(name, t);
        }
    }

private:
    // A Bayer case beside OpenCV's two demosaics of the same size.
    void bayer_ratios(const std::string &name, double t) const
    {
        // Keeps the slash: "ours/BaylorToI420MMX/q0/640x480" gives "/640x480". The quality drops
        // out, so all qualities of a size share the same peers.
        const std::string size = name.substr(name.rfind('/'));
        for (const char *peer : {"opencv/BayerRG2BGR_EA", "opencv/BayerRG2BGR"}) {
            const auto p = times_.find(peer + size);
            if (p != times_.end() && p->second > 0)
                std::printf("  %-28s %-22s %.2f\n", name.substr(5).c_str(), peer, t / p->second);
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    orv_bench::apply_libyuv_sse_only_flag(argc, argv);
    Frames &f = frames();
    benchmark::RegisterBenchmark(case_name("ours", "YUYVToI420").c_str(), ours, YUYVToI420MMX, f.i420.get());
    benchmark::RegisterBenchmark(case_name("libyuv", "YUYVToI420").c_str(), libyuv_yuy2_i420);
    benchmark::RegisterBenchmark(case_name("ours", "UYVYToI420").c_str(), ours, UYVYToI420MMX, f.i420.get());
    benchmark::RegisterBenchmark(case_name("libyuv", "UYVYToI420").c_str(), libyuv_uyvy_i420);
    benchmark::RegisterBenchmark(case_name("ours", "UYVYToRGB24").c_str(), ours, UYVYToRGB24MMX, f.rgb24.get());
    benchmark::RegisterBenchmark(case_name("libyuv", "UYVYToRGB24").c_str(), libyuv_uyvy_rgb24);

#if ORV_BENCH_BAYER
    register_bayer_benchmarks();
#endif
    RatioReporter reporter;
    return orv_bench::run_benchmarks(argc, argv, reporter);
}
