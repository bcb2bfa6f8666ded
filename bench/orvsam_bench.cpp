// OrvSam beside libyuv on the same buffers, at the capture driver's sizes.
//
// Every task runs as ours/<task>/<size> and libyuv/<task>/<size>; the label
// names the libyuv calls used. After the runs a table gives ours / libyuv per
// task and size (below 1 means ours is faster).
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_main.h"
#include "libyuv_flags.h"
#include "orvsam.h"

namespace {

struct Frame {
    std::vector<uint8_t> src, dst, tmp;
};

Frame make_frame(size_t src_bytes, size_t dst_bytes, size_t tmp_bytes = 0)
{
    Frame f{std::vector<uint8_t>(src_bytes), std::vector<uint8_t>(dst_bytes, 0),
            std::vector<uint8_t>(tmp_bytes, 0)};
    std::mt19937 gen(7);
    for (auto &b : f.src)
        b = static_cast<uint8_t>(gen() >> 24);
    return f;
}

std::string size_name(int w, int h)
{
    return std::to_string(w) + "x" + std::to_string(h);
}

void set_bytes(benchmark::State &state, size_t bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// ---- conversions at stream sizes ---------------------------------------------------

const std::vector<std::pair<int, int>> kConversionSizes = {
    {160, 120}, {320, 240}, {352, 288}, {640, 480}, {720, 480}, {720, 576}, {768, 576}};

void register_conversions()
{
    for (auto [w, h] : kConversionSizes) {
        const std::string size = size_name(w, h);
        const size_t packed = size_t(2) * w * h, i420 = size_t(w) * h * 3 / 2;

        benchmark::RegisterBenchmark(("ours/UYVYToI420/" + size).c_str(), [=](benchmark::State &s) {
            Frame f = make_frame(packed, i420);
            for (auto _ : s) {
                SCALER_UYVYtoI420(f.src.data(), 2 * w, 4 * w, f.dst.data(), w, w, h, 0, w * h,
                                  w * h * 5 / 4);
                benchmark::ClobberMemory();
            }
            set_bytes(s, packed);
        });
        benchmark::RegisterBenchmark(("libyuv/UYVYToI420/" + size).c_str(), [=](benchmark::State &s) {
            Frame f = make_frame(packed, i420);
            s.SetLabel("UYVYToI420");
            for (auto _ : s) {
                libyuv::UYVYToI420(f.src.data(), 2 * w, f.dst.data(), w, f.dst.data() + w * h,
                                   w / 2, f.dst.data() + w * h * 5 / 4, w / 2, w, h);
                benchmark::ClobberMemory();
            }
            set_bytes(s, packed);
        });

        benchmark::RegisterBenchmark(("ours/YUY2ToI420/" + size).c_str(), [=](benchmark::State &s) {
            Frame f = make_frame(packed, i420);
            for (auto _ : s) {
                SCALER_YUY2toI420(f.src.data(), 2 * w, 4 * w, f.dst.data(), w, w, h, 0, w * h,
                                  w * h * 5 / 4);
                benchmark::ClobberMemory();
            }
            set_bytes(s, packed);
        });
        benchmark::RegisterBenchmark(("libyuv/YUY2ToI420/" + size).c_str(), [=](benchmark::State &s) {
            Frame f = make_frame(packed, i420);
            s.SetLabel("YUY2ToI420");
            for (auto _ : s) {
                libyuv::YUY2ToI420(f.src.data(), 2 * w, f.dst.data(), w, f.dst.data() + w * h,
                                   w / 2, f.dst.data() + w * h * 5 / 4, w / 2, w, h);
                benchmark::ClobberMemory();
            }
            set_bytes(s, packed);
        });

        benchmark::RegisterBenchmark(("ours/UYVYToYV16/" + size).c_str(), [=](benchmark::State &s) {
            Frame f = make_frame(packed, packed);
            for (auto _ : s) {
                SCALER_UYVYtoYV16(f.src.data(), 2 * w, f.dst.data(), w, w, h, 0, w * h,
                                  w * h * 3 / 2);
                benchmark::ClobberMemory();
            }
            set_bytes(s, packed);
        });
        benchmark::RegisterBenchmark(("libyuv/UYVYToYV16/" + size).c_str(), [=](benchmark::State &s) {
            Frame f = make_frame(packed, packed);
            s.SetLabel("UYVYToI422");
            for (auto _ : s) {
                libyuv::UYVYToI422(f.src.data(), 2 * w, f.dst.data(), w, f.dst.data() + w * h,
                                   w / 2, f.dst.data() + w * h * 3 / 2, w / 2, w, h);
                benchmark::ClobberMemory();
            }
            set_bytes(s, packed);
        });

        // RGB32: libyuv's ARGB is the same four bytes a pixel.
        benchmark::RegisterBenchmark(("ours/UYVYToRGB32/" + size).c_str(), [=](benchmark::State &s) {
            Frame f = make_frame(packed, size_t(4) * w * h);
            for (auto _ : s) {
                SCALER_UYVYtoRGBMMX(f.src.data(), 2 * w, f.dst.data(), 4 * w, w, h, 32);
                benchmark::ClobberMemory();
            }
            set_bytes(s, packed);
        });
        benchmark::RegisterBenchmark(("libyuv/UYVYToRGB32/" + size).c_str(), [=](benchmark::State &s) {
            Frame f = make_frame(packed, size_t(4) * w * h);
            s.SetLabel("UYVYToARGB");
            for (auto _ : s) {
                libyuv::UYVYToARGB(f.src.data(), 2 * w, f.dst.data(), 4 * w, w, h);
                benchmark::ClobberMemory();
            }
            set_bytes(s, packed);
        });

        // RGB24, bottom-up as the capture driver writes it.
        benchmark::RegisterBenchmark(("ours/UYVYToRGB24/" + size).c_str(), [=](benchmark::State &s) {
            Frame f = make_frame(packed, size_t(3) * w * h);
            for (auto _ : s) {
                SCALER_UYVYtoRGBMMX(f.src.data(), 2 * w, f.dst.data() + size_t(3) * w * (h - 1),
                                    -3 * w, w, h, 24);
                benchmark::ClobberMemory();
            }
            set_bytes(s, packed);
        });
        benchmark::RegisterBenchmark(("libyuv/UYVYToRGB24/" + size).c_str(), [=](benchmark::State &s) {
            Frame f = make_frame(packed, size_t(3) * w * h, size_t(4) * w * h);
            s.SetLabel("UYVYToARGB+ARGBToRGB24");
            for (auto _ : s) {
                libyuv::UYVYToARGB(f.src.data(), 2 * w, f.tmp.data(), 4 * w, w, -h);
                libyuv::ARGBToRGB24(f.tmp.data(), 4 * w, f.dst.data(), 3 * w, w, h);
                benchmark::ClobberMemory();
            }
            set_bytes(s, packed);
        });
    }
}

// ---- scaling ---------------------------------------------------------------------------

// 720 x H packed lines to 352 x H: one field (240, 288) or a whole frame.
void register_shrink()
{
    for (int h : {240, 288, 480, 576}) {
        const std::string size = size_name(720, h);
        const size_t src = size_t(1440) * h, dst = size_t(704) * h;
        benchmark::RegisterBenchmark(("ours/Shrink720to352/" + size).c_str(), [=](benchmark::State &s) {
            Frame f = make_frame(src, dst);
            for (auto _ : s) {
                StretchFrame_UYVY_Copy(f.dst.data(), 704, f.src.data(), 1440, 352, h, 720, h);
                benchmark::ClobberMemory();
            }
            set_bytes(s, src);
        });
        benchmark::RegisterBenchmark(("libyuv/Shrink720to352/" + size).c_str(), [=](benchmark::State &s) {
            Frame f = make_frame(src, dst);
            s.SetLabel("ScalePlane 1440->704 bytes, point sampling");
            for (auto _ : s) {
                libyuv::ScalePlane(f.src.data(), 1440, 1440, h, f.dst.data(), 704, 704, h,
                                   libyuv::kFilterNone);
                benchmark::ClobberMemory();
            }
            set_bytes(s, src);
        });

        // The same shrink into bottom-up RGB24.
        const size_t rgb = size_t(3) * 352 * h;
        benchmark::RegisterBenchmark(("ours/Shrink720to352RGB/" + size).c_str(), [=](benchmark::State &s) {
            Frame f = make_frame(src, rgb);
            for (auto _ : s) {
                StretchFrame_UYVY_RGB24(f.dst.data() + size_t(3) * 352 * (h - 1), -3 * 352,
                                        f.src.data(), 1440, 352, h, 720, h);
                benchmark::ClobberMemory();
            }
            set_bytes(s, src);
        });
        benchmark::RegisterBenchmark(("libyuv/Shrink720to352RGB/" + size).c_str(), [=](benchmark::State &s) {
            Frame f = make_frame(src, size_t(4) * 352 * h, size_t(4) * 720 * h);
            s.SetLabel("UYVYToARGB+ARGBScale, point sampling");
            for (auto _ : s) {
                libyuv::UYVYToARGB(f.src.data(), 1440, f.tmp.data(), 4 * 720, 720, h);
                libyuv::ARGBScale(f.tmp.data(), 4 * 720, 720, h, f.dst.data(), 4 * 352, 352, h,
                                  libyuv::kFilterNone);
                benchmark::ClobberMemory();
            }
            set_bytes(s, src);
        });
    }
}

// W/2 x H/2 packed frames to W x H.
void register_stretch()
{
    for (auto [w, h] : std::vector<std::pair<int, int>>{{320, 240}, {640, 480}, {720, 480}, {720, 576}}) {
        const int sw = w / 2, sh = h / 2;
        const std::string size = size_name(w, h);
        const size_t src = size_t(2) * sw * sh, dst = size_t(2) * w * h;
        benchmark::RegisterBenchmark(("ours/Stretch2x/" + size).c_str(), [=](benchmark::State &s) {
            Frame f = make_frame(src, dst);
            for (auto _ : s) {
                StretchFrame_UYVY_Copy(f.dst.data(), 2 * w, f.src.data(), 2 * sw, w, h, sw, sh);
                benchmark::ClobberMemory();
            }
            set_bytes(s, dst);
        });
        benchmark::RegisterBenchmark(("libyuv/Stretch2x/" + size).c_str(), [=](benchmark::State &s) {
            Frame f = make_frame(src, dst);
            s.SetLabel("ScalePlane, point sampling");
            for (auto _ : s) {
                libyuv::ScalePlane(f.src.data(), 2 * sw, 2 * sw, sh, f.dst.data(), 2 * w, 2 * w, h,
                                   libyuv::kFilterNone);
                benchmark::ClobberMemory();
            }
            set_bytes(s, dst);
        });

        // Width doubling of both fields into alternate lines, as the capture driver does it.
        benchmark::RegisterBenchmark(("ours/DoubleWidthFields/" + size).c_str(), [=](benchmark::State &s) {
            Frame f = make_frame(size_t(2) * sw * h, dst);
            for (auto _ : s) {
                SCALER_UYVY_Copy_X2(f.src.data(), 2 * sw, f.dst.data(), 4 * w, sw, sh);
                SCALER_UYVY_Copy_X2(f.src.data() + size_t(2) * sw * sh, 2 * sw, f.dst.data() + 2 * w,
                                    4 * w, sw, sh);
                benchmark::ClobberMemory();
            }
            set_bytes(s, dst);
        });
        benchmark::RegisterBenchmark(("libyuv/DoubleWidthFields/" + size).c_str(), [=](benchmark::State &s) {
            Frame f = make_frame(size_t(2) * sw * h, dst);
            s.SetLabel("ScalePlane per field, point sampling");
            for (auto _ : s) {
                libyuv::ScalePlane(f.src.data(), 2 * sw, 2 * sw, sh, f.dst.data(), 4 * w, 2 * w, sh,
                                   libyuv::kFilterNone);
                libyuv::ScalePlane(f.src.data() + size_t(2) * sw * sh, 2 * sw, 2 * sw, sh,
                                   f.dst.data() + 2 * w, 4 * w, 2 * w, sh, libyuv::kFilterNone);
                benchmark::ClobberMemory();
            }
            set_bytes(s, dst);
        });

        const size_t rgb = size_t(3) * w * h;
        benchmark::RegisterBenchmark(("ours/Stretch2xRGB/" + size).c_str(), [=](benchmark::State &s) {
            Frame f = make_frame(src, rgb);
            for (auto _ : s) {
                StretchFrame_UYVY_RGB24(f.dst.data() + size_t(3) * w * (h - 1), -3 * w, f.src.data(),
                                        2 * sw, w, h, sw, sh);
                benchmark::ClobberMemory();
            }
            set_bytes(s, rgb);
        });
        benchmark::RegisterBenchmark(("libyuv/Stretch2xRGB/" + size).c_str(), [=](benchmark::State &s) {
            Frame f = make_frame(src, size_t(4) * w * h, size_t(4) * sw * sh);
            s.SetLabel("UYVYToARGB+ARGBScale, point sampling");
            for (auto _ : s) {
                libyuv::UYVYToARGB(f.src.data(), 2 * sw, f.tmp.data(), 4 * sw, sw, sh);
                libyuv::ARGBScale(f.tmp.data(), 4 * sw, sw, sh, f.dst.data(), 4 * w, w, h,
                                  libyuv::kFilterNone);
                benchmark::ClobberMemory();
            }
            set_bytes(s, rgb);
        });
    }
}

// Console output plus the ratio table at the end.
class RatioReporter : public orv_bench::TimesReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-40s %12s %12s %8s\n", "task/size", "ours", "libyuv", "ratio");
        for (const auto &[name, ours] : times_) {
            if (name.rfind("ours/", 0) != 0)
                continue;
            const std::string task = name.substr(5);
            auto peer = times_.find("libyuv/" + task);
            if (peer == times_.end())
                continue;
            std::printf("%-40s %12.1f %12.1f %8.2f\n", task.c_str(), ours, peer->second,
                        ours / peer->second);
        }
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char **argv)
{
    orv_bench::apply_libyuv_sse_only_flag(argc, argv);
    register_conversions();
    register_shrink();
    register_stretch();
    RatioReporter reporter;
    return orv_bench::run_benchmarks(argc, argv, reporter);
}
