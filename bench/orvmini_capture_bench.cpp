// The capture path as a whole: the simulated device's isochronous packets
// through the camera class library's deterministic pump, the driver's packet
// reassembly and frame pipeline, one 720x576 picture out per frame, read by a
// program through the user-mode client.
//
//   Capture/720x576_I420/whole_path    packets in, I420 out (frames per second)
//   Capture/720x576_UYVY/whole_path    the same with UYVY out
//   Capture/720x576_I420/conversion    the deinterlacing conversion alone, as the
//                                      driver calls it for every frame
//   Capture/720x576/device_fields      what the simulated device spends drawing
//                                      the two fields of a frame (not the driver's)
//   Capture/720x576_YUY2/standard_set_wait
//                                      how long a standard set (the watchdog
//                                      thread's, a decoder's) waits for the
//                                      settings' lock while frames stream on
//                                      another thread: the longest and the
//                                      mean wait (counters, microseconds)
//
// The capture pin offers I420 up to 352x288; the I420 case opens the pin with
// UYVY 720x576 (the same raw frame) and then gives the stream the I420 format.
// At the end the share of the whole path spent in the conversion is printed,
// with and without the simulated device's own work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/iohost.h"
#include "kernel/registry.h"
#include "kernel/user.h"
#include "ks/client.h"
#include "orvmini_context.h"
#include "orvmini_core.h"
#include "orvpipe.h"
#include "sim/ti5150.h"
#include "sim/usb_device.h"
#include "usbcam/test.h"
#include "orv_build_paths.h"

namespace {

constexpr LONG kWidth = 720, kHeight = 576;

const char *const kDriverKey =
    "System\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";

std::string settings()
{
    const char *values[][2] = {
        {"######", "00007700"}, {"Board Vendor", "00000001"}, {"Board Type", "00000000"}, {"Power Saving", "00000000"},
        {"Pin Type", "00000000"}, {"Video Source", "00000000"}, {"Video Standard", "00000002"},
        {"Video Input Configuration", "00000001"}, {"Video Output Configuration", "00000002"},
        {"VBI Output Configuration", "00000000"},
    };
    std::string t = std::string("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\") + kDriverKey +
                    "\\Settings]\n";
    for (auto &v : values)
        t += std::string("\"") + v[0] + "\"=dword:" + v[1] + "\n";
    t += std::string("\n[HKEY_LOCAL_MACHINE\\") + kDriverKey + "\\Settings\\Current\\Decoder]\n\"Decoder Type\"=dword:00000005\n";
    return t;
}

// The device, the driver and a running capture pin.
struct Rig {
    std::unique_ptr<sim::UsbDevice> dev;
    std::shared_ptr<sim::Ti5150> chip;
    PDRIVER_OBJECT driver = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
    PDUROVUZO_DEVICE_CONTEXT ctx = nullptr;
    ks::Filter filter;
    ks::Pin pin;
    bool ok = false;

    Rig()
    {
        const std::string text = settings();
        if (!NT_SUCCESS(CmLoadRegistryText(text.data(), text.size(), nullptr)))
            return;
        dev = std::make_unique<sim::UsbDevice>(sim::Speed::High);
        chip = std::make_shared<sim::Ti5150>();
        chip->follow(sim::follow_cameras(dev->scenes()));
        dev->bridge().attach(chip);
        dev->scenes().set_all_lines(625);
        dev->scenes().set_all_content(sim::Content::Black);
        dev->generator().set_timing(sim::FieldGenerator::Timing::BusRate);
        if (!NT_SUCCESS(IoHostLoadDriverImage("OrvMini", ORVMINI_LIBRARY, &driver)) ||
            !NT_SUCCESS(dev->plug_in("USB\\VID_F0A5&PID_7700\\1", &pdo)))
            return;
        PDRIVER_OBJECT stack[1] = {driver};
        if (!NT_SUCCESS(IoHostAddDevice(pdo, stack, 1)) || !NT_SUCCESS(IoHostStartDevice(pdo)))
            return;
        ctx = static_cast<PDUROVUZO_DEVICE_CONTEXT>(USBCAMD_TestDeviceContext(pdo));
        if (ctx == nullptr || USBCAMD_TestSetPumpMode(ctx, USBCAMD_PUMP_DETERMINISTIC) != STATUS_SUCCESS)
            return;
        const auto filters = ks::find_filters(KSCATEGORY_CAPTURE);
        if (filters.empty() || filter.open(filters[0]) != ERROR_SUCCESS)
            return;
        ks::PinInfo info;
        if (filter.pin_info(0, &info) != ERROR_SUCCESS)
            return;
        std::vector<UCHAR> format;
        if (filter.video_format(0, info.ranges, MEDIASUBTYPE_UYVY, kWidth, kHeight, &format) != ERROR_SUCCESS ||
            pin.open(filter, 0, format) != ERROR_SUCCESS ||
            pin.set_state(KSSTATE_PAUSE) != ERROR_SUCCESS || pin.set_state(KSSTATE_RUN) != ERROR_SUCCESS)
            return;
        ok = true;
    }

    ~Rig()
    {
        pin.close_pin();
        filter.close();
        if (pdo != nullptr) {
            IoHostWaitPnpIdle();
            IoHostDeleteDevice(pdo);
        }
        if (driver != nullptr)
            IoHostUnloadDriver(driver);
        CmResetRegistry();
    }
};

double g_whole_i420 = 0, g_conversion = 0, g_fields = 0;  // seconds a frame
Rig *g_rig = nullptr;  // one device for every case: its driver key is the first of its class

void whole_path(benchmark::State &state, ULONG fourcc, ULONG bytes)
{
    if (g_rig == nullptr || !g_rig->ok) {
        state.SkipWithError("the simulated device did not start");
        return;
    }
    Rig &rig = *g_rig;
    // The picture's format is the one of the pin's kind (the capture pin's).
    rig.ctx->CurrentProperty.Format.FourCC = fourcc;
    rig.ctx->VideoPinFormat[PIN_KIND_CAPTURE].FourCC = fourcc;
    ks::Frame frame(bytes);
    ks::Frame *done = nullptr;
    auto one = [&] {
        rig.pin.submit(&frame);
        while (rig.pin.wait(&done, 0) != ERROR_SUCCESS)
            USBCAMD_TestPumpFrames(rig.ctx, 1, 100000);
        return done->data_used == bytes;
    };
    one();  // a frame through before the clock runs
    int64_t frames = 0;
    for (auto _ : state) {
        if (!one()) {
            state.SkipWithError("a frame came without its picture");
            return;
        }
        ++frames;
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(frames * bytes);
}

void BM_WholePathI420(benchmark::State &state) { whole_path(state, KS_FOURCC_I420, kWidth * kHeight * 3 / 2); }
void BM_WholePathUYVY(benchmark::State &state) { whole_path(state, KS_FOURCC_UYVY, kWidth * kHeight * 2); }

// A standard set beside a 720x576 YUY2 stream: frames are pumped through the
// driver on a thread of their own, as the class library's pump thread does,
// while this one sets the standard again and again the way the driver's
// standard set does (the settings' lock, the standard, the lock let go). A
// set's time is its wait for the lock; the sets come a little apart, so that
// they fall anywhere in the frames.
void BM_StandardSetWait(benchmark::State &state)
{
    if (g_rig == nullptr || !g_rig->ok) {
        state.SkipWithError("the simulated device did not start");
        return;
    }
    Rig &rig = *g_rig;
    const ULONG bytes = kWidth * kHeight * 2;
    rig.ctx->CurrentProperty.Format.FourCC = KS_FOURCC_YUY2;
    rig.ctx->VideoPinFormat[PIN_KIND_CAPTURE].FourCC = KS_FOURCC_YUY2;
    std::atomic<bool> stop{false}, failed{false};
    std::atomic<int64_t> frames{0};
    std::thread pump([&] {
        ks::Frame frame(bytes);
        ks::Frame *done = nullptr;
        while (!stop) {
            rig.pin.submit(&frame);
            while (rig.pin.wait(&done, 0) != ERROR_SUCCESS)
                USBCAMD_TestPumpFrames(rig.ctx, 1, 100000);
            if (done->data_used != bytes)
                failed = true;
            ++frames;
        }
    });
    while (frames < 2)  // the stream runs before the first set
        std::this_thread::yield();
    const ULONG standard = rig.ctx->VDC.Setting.ulVideoStandard;
    double longest = 0, total = 0;
    int64_t sets = 0;
    const int64_t frames0 = frames;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        KIRQL irql;
        KeAcquireSpinLock(&rig.ctx->SettingsLock, &irql);
        rig.ctx->VDC.Setting.ulVideoStandard = standard;
        KeReleaseSpinLock(&rig.ctx->SettingsLock, irql);
        const double wait = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(wait);
        longest = std::max(longest, wait);
        total += wait;
        ++sets;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    stop = true;
    pump.join();
    if (failed)
        state.SkipWithError("a frame came without its picture");
    state.counters["longest_wait_us"] = longest * 1e6;
    state.counters["mean_wait_us"] = sets > 0 ? total / static_cast<double>(sets) * 1e6 : 0;
    state.counters["frames"] = static_cast<double>(frames - frames0);
}

// The conversion of one frame as the driver calls it: the previous frame's
// second field and this frame's two fields, 720x576 in and out.
void BM_Conversion(benchmark::State &state)
{
    const size_t field = static_cast<size_t>(kWidth) * 2 * (kHeight / 2);
    auto alloc = [](size_t n) { return static_cast<uint8_t *>(std::aligned_alloc(64, (n + 63) / 64 * 64)); };
    uint8_t *f0 = alloc(field), *f1 = alloc(field), *f2 = alloc(field), *out = alloc(kWidth * kHeight * 3 / 2);
    for (size_t i = 0; i < field; ++i) {
        f0[i] = f1[i] = static_cast<uint8_t>(i % 2 ? 16 + i % 200 : 128);
        f2[i] = static_cast<uint8_t>(i % 2 ? 20 + i % 190 : 120 + i % 16);
    }
    ppl_context *ctx = ppl_init();
    for (auto _ : state) {
        IntlUYVYToI420MMX(ctx, f0, f1, f2, out, kWidth, kHeight, kWidth, kHeight);
        benchmark::DoNotOptimize(out);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    ppl_free(ctx);
    std::free(f0);
    std::free(f1);
    std::free(f2);
    std::free(out);
}

// The simulated device drawing both fields of a black 720x576 frame.
void BM_DeviceFields(benchmark::State &state)
{
    sim::Scene scene;
    scene.lines = 625;
    scene.content = sim::Content::Black;
    const sim::FieldSize geometry{284, 1440};
    unsigned frame = 0;
    for (auto _ : state) {
        for (unsigned parity = 0; parity < 2; ++parity) {
            sim::FieldRequest r{geometry, frame, parity, 0, scene, sim::ByteOrder::UYVY, {}};
            auto payload = sim::field_payload(r);
            benchmark::DoNotOptimize(payload.data());
        }
        ++frame;
    }
}

// Keeps each case's time per frame for the summary.
class Summary : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            // With repetitions: the median (the last repetition when there is none).
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
                continue;
            const double seconds = r.GetAdjustedRealTime() / 1e9;  // nanoseconds by default
            const std::string name = r.benchmark_name();
            if (name.find("720x576_I420/whole_path") != std::string::npos)
                g_whole_i420 = seconds;
            else if (name.find("720x576_I420/conversion") != std::string::npos)
                g_conversion = seconds;
            else if (name.find("device_fields") != std::string::npos)
                g_fields = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(BM_WholePathI420)->Name("Capture/720x576_I420/whole_path")->Unit(benchmark::kNanosecond);
BENCHMARK(BM_WholePathUYVY)->Name("Capture/720x576_UYVY/whole_path")->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Conversion)->Name("Capture/720x576_I420/conversion")->Unit(benchmark::kNanosecond);
BENCHMARK(BM_DeviceFields)->Name("Capture/720x576/device_fields")->Unit(benchmark::kNanosecond);
BENCHMARK(BM_StandardSetWait)
    ->Name("Capture/720x576_YUY2/standard_set_wait")
    ->Iterations(4000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // The driver's start-up waits (the decoder's settling, capture enable)
    // run on the virtual clock, which moves on whenever everything waits.
    KeTestSetClockMode(KeClockAuto);
    auto rig = std::make_unique<Rig>();
    g_rig = rig.get();
    Summary reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_rig = nullptr;
    rig.reset();
    KeTestSetClockMode(KeClockReal);
    if (g_whole_i420 > 0 && g_conversion > 0) {
        const double driver = g_whole_i420 - g_fields;
        std::printf("\n720x576 I420: %.0f frames/s through the whole path (%.2f ms a frame), the conversion %.2f ms "
                    "(%.0f%% of the path)\n",
                    1.0 / g_whole_i420, g_whole_i420 * 1e3, g_conversion * 1e3, 100.0 * g_conversion / g_whole_i420);
        if (g_fields > 0 && driver > 0)
            std::printf("without the simulated device's drawing (%.2f ms): %.2f ms a frame, %.0f frames/s; the "
                        "conversion %.0f%% of it\n",
                        g_fields * 1e3, driver * 1e3, 1.0 / driver, 100.0 * g_conversion / driver);
        const double load = 4 * 25 * (g_fields > 0 && driver > 0 ? driver : g_whole_i420);
        std::printf("four channels at 25 frames/s: %.1f%% of one core\n", 100.0 * load);
    }
    return 0;
}
