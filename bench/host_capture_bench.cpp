// A 720x576 YUY2 capture through the device host beside the same capture in
// process: frames per second and CPU time per frame (the program's, plus the
// host's when it runs the drivers), as a ratio. The device runs at its own
// pace (25 frames a second of 625-line video, on the real clock), so the
// frame rates match when the host keeps up and the CPU time per frame tells
// what the host adds.
//
//   Capture/720x576_YUY2/in_process    the drivers in the program
//   Capture/720x576_YUY2/through_host  the drivers in orvd, the frames in the program's shared area
//
// The host is started for the run in a runtime folder of its own and stopped
// at the end. Each case runs three times (ORV_BENCH_FRAMES frames each, 150
// by default); the summary takes the least CPU time a frame of each.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "devices.h"
#include "kernel/devhost.h"
#include "kernel/registry.h"
#include "kernel/user.h"
#include "ks/client.h"

namespace {

constexpr LONG kWidth = 720, kHeight = 576;
constexpr int kWarmUp = 10;
int g_frames = 150;  // measured frames a case (6 s of video)

struct Figures {
    double fps = 0;
    double cpu_ms = 0;  // CPU time a frame, every process taking part
};
Figures g_in_process, g_host;

// CPU time of this process so far, in seconds.
double own_cpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU time of another process's threads so far, in seconds (each thread's
// run time from the scheduler, in nanoseconds).
double process_cpu(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    DIR *d = opendir(tasks.c_str());
    if (d == nullptr)
        return 0;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
        unsigned long long ns = 0;
        if (in >> ns)
            total += ns / 1e9;
    }
    closedir(d);
    return total;
}

// Captures kWarmUp + g_frames frames of the first capture filter; the
// figures of the measured ones (`other`: a second process whose CPU time counts).
bool capture(benchmark::State &state, pid_t other, Figures *out)
{
    const auto paths = ks::find_filters(KSCATEGORY_CAPTURE);
    ks::Filter filter;
    if (paths.empty() || filter.open(paths[0]) != ERROR_SUCCESS) {
        state.SkipWithError("no capture filter");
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
        state.SkipWithError("no 720x576 YUY2 capture pin");
        return false;
    }
    const ULONG image = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER *>(format.data())->VideoInfoHeader.bmiHeader.biSizeImage;
    std::vector<ks::Frame> frames(4, ks::Frame(image));
    ks::Pin pin;
    if (pin.open(filter, pin_id, format) != ERROR_SUCCESS || pin.set_state(KSSTATE_PAUSE) != ERROR_SUCCESS ||
        pin.set_state(KSSTATE_RUN) != ERROR_SUCCESS) {
        state.SkipWithError("the capture pin does not run");
        return false;
    }
    for (auto &f : frames)
        pin.submit(&f);
    double cpu0 = 0, other0 = 0;
    auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kWarmUp + g_frames; ++n) {
        if (n == kWarmUp) {
            start = std::chrono::steady_clock::now();
            cpu0 = own_cpu();
            other0 = other > 0 ? process_cpu(other) : 0;
        }
        ks::Frame *done = nullptr;
        if (pin.wait(&done, 5000) != ERROR_SUCCESS || done->error != ERROR_SUCCESS || done->data_used != image) {
            state.SkipWithError("a frame did not come");
            pin.close_pin();
            return false;
        }
        benchmark::DoNotOptimize(done->data.data());
        pin.submit(done);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = own_cpu() - cpu0 + (other > 0 ? process_cpu(other) - other0 : 0);
    pin.close_pin();
    const Figures run{g_frames / seconds, 1e3 * cpu / g_frames};
    // of the repetitions, the one the rest of the machine disturbed least
    if (out->cpu_ms == 0 || run.cpu_ms < out->cpu_ms)
        *out = run;
    state.SetIterationTime(seconds);
    state.counters["fps"] = run.fps;
    state.counters["cpu_ms_per_frame"] = run.cpu_ms;
    return true;
}

void BM_InProcess(benchmark::State &state)
{
    orvhost::Drivers drivers;
    std::string why, warning;
    if (!drivers.load(&why, &warning)) {
        state.SkipWithError(why.c_str());
        return;
    }
    orvhost::PlugOptions o;
    o.claim = false;
    auto device = orvhost::Device::plug(drivers, o, &why);
    if (device == nullptr) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state)
        capture(state, 0, &g_in_process);
    device.reset();
    CmResetRegistry();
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

void BM_ThroughHost(benchmark::State &state)
{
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
    DEVICE_HOST_OPTIONS o{};
    o.ProgramName = "host_capture_bench";
    if (host == 0 || DeviceHostConnect(&o) != ERROR_SUCCESS) {
        state.SkipWithError("cannot reach the device host");
    } else {
        for (auto _ : state)
            capture(state, host, &g_host);
        DeviceHostDisconnect();
    }
    if (host != 0) {
        kill(host, SIGTERM);
        waitpid(host, nullptr, 0);
    }
    std::system(("rm -rf " + std::string(root)).c_str());
}

}  // namespace

// CPU time is what other work on the machine disturbs most: each case runs
// three times and the summary takes each one's least CPU time a frame.
BENCHMARK(BM_InProcess)
    ->Name("Capture/720x576_YUY2/in_process")
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThroughHost)
    ->Name("Capture/720x576_YUY2/through_host")
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (const char *n = std::getenv("ORV_BENCH_FRAMES"))
        g_frames = std::max(10, std::atoi(n));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_in_process.cpu_ms > 0 && g_host.cpu_ms > 0) {
        std::printf("\n720x576 YUY2, %d frames: in process %.1f frames/s, %.2f ms CPU a frame; through the host "
                    "%.1f frames/s, %.2f ms CPU a frame (program and host)\n",
                    g_frames, g_in_process.fps, g_in_process.cpu_ms, g_host.fps, g_host.cpu_ms);
        std::printf("through the host / in process: frames per second %.3f, CPU a frame %.3f (the host adds %.1f%%; "
                    "goal: under 10%%)\n",
                    g_host.fps / g_in_process.fps, g_host.cpu_ms / g_in_process.cpu_ms,
                    100.0 * (g_host.cpu_ms / g_in_process.cpu_ms - 1));
    }
    return 0;
}
