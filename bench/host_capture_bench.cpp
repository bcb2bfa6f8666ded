// A 720x576 YUY2 capture through the device host beside the same capture in
// process: frames per second and CPU time per frame (the program's, plus the
// host's when it runs the drivers), as a ratio. The device runs at its own
// pace (25 frames a second of 625-line video, on the real clock), so the
// frame rates match when the host keeps up and the CPU time per frame tells
// what the host adds.
//
//   Capture/720x576_YUY2/side_by_side/round:N  the drivers in a program beside
//                                              the drivers in orvd, the frames in the program's shared area
//
// CPU time is what other work on the machine disturbs most, and that work
// comes and goes: in each round the two captures run at the same time, the
// one in process in a child process, so that both see the same machine
// (ORV_BENCH_ROUNDS rounds, 5 by default, of ORV_BENCH_FRAMES measured frames,
// 150 by default). The summary gives each round's ratio and their median. The
// CPU time of a process is its whole CPU clock (every thread, those that
// ended too). For each round orvd is started in a runtime folder of its own
// and stopped at the end.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices.h"
#include "kernel/devhost.h"
#include "kernel/user.h"
#include "ks/client.h"
#include "orv_build_paths.h"

namespace {

constexpr LONG kWidth = 720, kHeight = 576;
constexpr int kWarmUp = 10;
int g_frames = 150;  // measured frames a round (6 s of video)
int g_rounds = 5;

struct Figures {
    double fps = 0;
    double cpu_ms = 0;      // CPU time a frame, every process taking part
    double program_ms = 0;  // of which the capturing program's
};
// Each round's figures, by case.
std::vector<Figures> g_in_process, g_host;

// The CPU time of a process so far (every thread, those that ended
// included), in seconds; 0 when it cannot be read.
double process_cpu(pid_t pid)
{
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0)
        return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Captures kWarmUp + g_frames frames of the first capture filter; the
// figures of the measured ones (`other`: a second process whose CPU time
// counts), or false and why not.
bool capture(pid_t other, Figures *out, const char **why)
{
    const auto paths = ks::find_filters(KSCATEGORY_CAPTURE);
    ks::Filter filter;
    if (paths.empty() || filter.open(paths[0]) != ERROR_SUCCESS) {
        *why = "no capture filter";
        return false;
    }
    ULONG count = 0, pin_id = 0;
    filter.pin_count(&count);
    ks::PinInfo info;
    for (pin_id = 0; pin_id < count; ++pin_id)
        if (filter.pin_info(pin_id, &info) == ERROR_SUCCESS && info.has_category &&
            IsEqualGUID(&info.category, &PINNAME_VIDEO_CAPTURE))
            break;
    std::vector<UCHAR> format;
    if (pin_id == count ||
        filter.video_format(pin_id, info.ranges, MEDIASUBTYPE_YUY2, kWidth, kHeight, &format) != ERROR_SUCCESS) {
        *why = "no 720x576 YUY2 capture pin";
        return false;
    }
    const ULONG image = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER *>(format.data())->VideoInfoHeader.bmiHeader.biSizeImage;
    std::vector<ks::Frame> frames(4, ks::Frame(image));
    ks::Pin pin;
    if (pin.open(filter, pin_id, format) != ERROR_SUCCESS || pin.set_state(KSSTATE_PAUSE) != ERROR_SUCCESS ||
        pin.set_state(KSSTATE_RUN) != ERROR_SUCCESS) {
        *why = "the capture pin does not run";
        return false;
    }
    for (auto &f : frames)
        pin.submit(&f);
    double cpu0 = 0, other0 = 0;
    auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kWarmUp + g_frames; ++n) {
        if (n == kWarmUp) {
            start = std::chrono::steady_clock::now();
            cpu0 = process_cpu(getpid());
            other0 = other > 0 ? process_cpu(other) : 0;
        }
        ks::Frame *done = nullptr;
        if (pin.wait(&done, 5000) != ERROR_SUCCESS || done->error != ERROR_SUCCESS || done->data_used != image) {
            *why = "a frame did not come";
            pin.close_pin();
            return false;
        }
        benchmark::DoNotOptimize(done->data.data());
        pin.submit(done);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double own = process_cpu(getpid()) - cpu0;
    const double cpu = own + (other > 0 ? process_cpu(other) - other0 : 0);
    pin.close_pin();
    *out = Figures{g_frames / seconds, 1e3 * cpu / g_frames, 1e3 * own / g_frames};
    return true;
}

// The in-process side of a round, in a child process of its own (a process
// either runs the drivers or reaches the host): the drivers loaded, a device
// plugged in (no claim: the host of the round has its own), the capture.
// Exits with the figures written to `out` (zeros when it failed).
[[noreturn]] void in_process_side(int out)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    Figures f;
    orvhost::Drivers drivers;
    std::string why, warning;
    const char *failed = nullptr;
    if (drivers.load(&why, &warning)) {
        orvhost::PlugOptions o;
        o.claim = false;
        auto device = orvhost::Device::plug(drivers, o, &why);
        if (device != nullptr && !capture(0, &f, &failed))
            f = Figures{};
        if (device == nullptr || failed != nullptr)
            std::fprintf(stderr, "in process: %s\n", failed != nullptr ? failed : why.c_str());
    } else {
        std::fprintf(stderr, "in process: %s\n", why.c_str());
    }
    const bool written = write(out, &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    _exit(written && f.cpu_ms > 0 ? 0 : 1);
}

// orvd as a child of the bench in a runtime folder of its own; its pid once
// it is ready (0 when it did not start).
pid_t start_host(const std::string &program)
{
    int ready[2];
    if (pipe(ready) != 0)
        return 0;
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(ready[1], 3);
        execl(program.c_str(), program.c_str(), "--ready-fd", "3", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    std::string line;
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n')
        line.push_back(c);
    close(ready[0]);
    if (line != "ready") {
        std::fprintf(stderr, "the device host did not start: %s\n", line.c_str());
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return 0;
    }
    return pid;
}

// One round: orvd started in a runtime folder of its own; a child process
// captures in process while this one captures through the host, at the same
// time, so that both see the same machine.
void BM_Round(benchmark::State &state)
{
    const auto round = static_cast<size_t>(state.range(0) - 1);
    char root[] = "/tmp/orv_host_bench_XXXXXX";
    if (mkdtemp(root) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string run = std::string(root) + "/run", config = std::string(root) + "/config";
    mkdir(run.c_str(), 0700);
    mkdir(config.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const std::string program = std::getenv("ORVD") != nullptr ? std::getenv("ORVD") : ORVD_PROGRAM;
    const pid_t host = start_host(program);
    int figures[2] = {-1, -1};
    pid_t side = -1;
    DEVICE_HOST_OPTIONS o{};
    o.ProgramName = "host_capture_bench";
    if (host == 0 || pipe(figures) != 0) {
        state.SkipWithError("cannot start the device host");
    } else if ((side = fork()) == 0) {
        close(figures[0]);
        in_process_side(figures[1]);
    } else if (side < 0 || DeviceHostConnect(&o) != ERROR_SUCCESS) {
        state.SkipWithError("cannot reach the device host");
    } else {
        for (auto _ : state) {
            const char *why = nullptr;
            if (!capture(host, &g_host[round], &why)) {
                state.SkipWithError(why);
                break;
            }
            state.SetIterationTime(g_frames / g_host[round].fps);
        }
        DeviceHostDisconnect();
    }
    if (side > 0) {
        close(figures[1]);
        Figures f;
        if (read(figures[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f))
            g_in_process[round] = f;
        waitpid(side, nullptr, 0);
        close(figures[0]);
        if (g_in_process[round].cpu_ms <= 0)
            state.SkipWithError("the capture in process failed");
    }
    if (g_host[round].cpu_ms > 0 && g_in_process[round].cpu_ms > 0) {
        state.counters["host_fps"] = g_host[round].fps;
        state.counters["host_cpu_ms_per_frame"] = g_host[round].cpu_ms;
        state.counters["in_process_fps"] = g_in_process[round].fps;
        state.counters["in_process_cpu_ms_per_frame"] = g_in_process[round].cpu_ms;
    }
    if (host != 0) {
        kill(host, SIGTERM);
        waitpid(host, nullptr, 0);
    }
    std::system(("rm -rf " + std::string(root)).c_str());
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The rounds' figures and ratios, and their median.
void summary()
{
    std::vector<double> in_cpu, host_cpu, program_cpu, fps_ratio, cpu_ratio;
    std::printf("\n720x576 YUY2, %d frames a round; CPU time a frame of every process taking part\n", g_frames);
    std::printf("round  in process (fps, ms CPU)  through the host (fps, ms CPU)  host/in process: fps  CPU\n");
    for (int r = 0; r < g_rounds; ++r) {
        const Figures &a = g_in_process[r], &b = g_host[r];
        if (a.cpu_ms <= 0 || b.cpu_ms <= 0)
            continue;
        in_cpu.push_back(a.cpu_ms);
        host_cpu.push_back(b.cpu_ms);
        program_cpu.push_back(b.program_ms);
        fps_ratio.push_back(b.fps / a.fps);
        cpu_ratio.push_back(b.cpu_ms / a.cpu_ms);
        std::printf("%5d  %10.1f %8.3f          %10.1f %8.3f                %8.3f  %6.3f\n", r + 1, a.fps, a.cpu_ms,
                    b.fps, b.cpu_ms, fps_ratio.back(), cpu_ratio.back());
    }
    if (cpu_ratio.empty())
        return;
    const auto [low, high] = std::minmax_element(cpu_ratio.begin(), cpu_ratio.end());
    std::printf("median of %zu rounds: in process %.3f ms CPU a frame, through the host %.3f ms; frames per second "
                "%.3f, CPU a frame %.3f (the host adds %.1f%%, rounds %.1f%% to %.1f%%; goal: under 10%%)\n",
                cpu_ratio.size(), median(in_cpu), median(host_cpu), median(fps_ratio), median(cpu_ratio),
                100.0 * (median(cpu_ratio) - 1), 100.0 * (*low - 1), 100.0 * (*high - 1));
    // through the host the drivers run in orvd: what the program keeps is
    // the price of reaching them (its requests, the answers, the copy of
    // each frame out of the shared area)
    std::printf("through the host, median: the program %.3f ms CPU a frame, orvd %.3f ms\n", median(program_cpu),
                median(host_cpu) - median(program_cpu));
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (const char *n = std::getenv("ORV_BENCH_FRAMES"))
        g_frames = std::max(10, std::atoi(n));
    if (const char *n = std::getenv("ORV_BENCH_ROUNDS"))
        g_rounds = std::clamp(std::atoi(n), 1, 100);
    g_in_process.assign(static_cast<size_t>(g_rounds), Figures{});
    g_host.assign(static_cast<size_t>(g_rounds), Figures{});
    for (int r = 0; r < g_rounds; ++r)
        benchmark::RegisterBenchmark("Capture/720x576_YUY2/side_by_side", BM_Round)
            ->ArgName("round")
            ->Arg(r + 1)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    summary();
    return 0;
}
