#include "media_fixture.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/wait.h>
#include <ftw.h>
#include <gst/app/gstappsink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "kernel/ke.h"
#include "kernel/rtl.h"
#include "ks/client.h"
#include "media/test.h"
#include "orv_build_paths.h"

namespace mediatest {

namespace {

// The test program's temporary folder (a function's static: it is made
// while other files' statics are made).
std::string &temp()
{
    static std::string *t = new std::string();
    return *t;
}

void set(const char *name, const std::string &value) { setenv(name, value.c_str(), 1); }

// Every folder made, removed at exit: a program whose suites each set up
// the media layer makes one per suite.
std::vector<std::string> &made()
{
    static auto *m = new std::vector<std::string>();
    return *m;
}

void remove_temp()
{
    for (const std::string &folder : made())
        nftw(
            folder.c_str(), [](const char *path, const struct stat *, int, FTW *) { return remove(path); }, 16,
            FTW_DEPTH | FTW_PHYS);
}

}  // namespace

const std::string &temp_dir() { return temp(); }

void init_gstreamer(std::initializer_list<const char *> system_plugins, bool all_system)
{
    char pattern[] = "/tmp/orv-media-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("no temporary folder");
    temp() = pattern;
    if (made().empty())
        std::atexit(remove_temp);
    made().push_back(pattern);
    set("GST_REGISTRY", temp() + "/registry.bin");
    set("GST_PLUGIN_PATH", ORV_PLUGIN_DIR);
    unsetenv("GST_PLUGIN_PATH_1_0");
    unsetenv("GST_PLUGIN_SYSTEM_PATH_1_0");
#if defined(__SANITIZE_ADDRESS__)
    // The plugin scanner is a program without the sanitizer's runtime, which
    // cannot load a plugin built with it: scan here.
    set("GST_REGISTRY_FORK", "no");
#endif
    if (all_system) {
        unsetenv("GST_PLUGIN_SYSTEM_PATH");
    } else {
        const std::string system = temp() + "/system";
        mkdir(system.c_str(), 0700);
        for (const char *p : system_plugins) {
            const std::string file = std::string("/libgst") + p + ".so";
            if (symlink((std::string(ORV_GST_SYSTEM_PLUGINS) + file).c_str(), (system + file).c_str()) != 0)
                throw std::runtime_error(std::string("no system plugin ") + p);
        }
        set("GST_PLUGIN_SYSTEM_PATH", system);
    }
    gst_init(nullptr, nullptr);
    // As the media layer does when it starts GStreamer: idle pool threads
    // wait for work, so that none is still ending when the program exits.
    g_thread_pool_set_max_unused_threads(-1);
    g_thread_pool_set_max_idle_time(0);
}

// ---- the clock ----

AutoClock::AutoClock()
{
    KeTestSetClockMode(KeClockAuto);
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    keeper_ = CreateThread(
        nullptr, 0, [](LPVOID stop) -> DWORD { return WaitForSingleObject(stop, INFINITE); }, stop_, 0, nullptr);
    KeTestLeaveClock();
}

AutoClock::~AutoClock()
{
    SetEvent(stop_);
    WaitForSingleObject(keeper_, INFINITE);
    CloseHandle(keeper_);
    CloseHandle(stop_);
    KeTestSetClockMode(KeClockReal);
}

namespace {

// A streaming thread that takes part in the clock (between its task's enter
// and leave).
thread_local bool tls_streaming = false;

template <typename F>
F next_definition(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Back in the clock after a wait outside the layer (unless the test went
// back to the real clock meanwhile, which makes every thread leave).
void rejoin_clock()
{
    if (KeTestClockMode() != KeClockReal)
        KeTestJoinClock();
}

}  // namespace

void take_part_in_clock(GstElement *pipeline)
{
    GstBus *bus = gst_element_get_bus(pipeline);
    // The stream-status messages of a task are posted from its own thread.
    gst_bus_set_sync_handler(
        bus,
        [](GstBus *, GstMessage *m, gpointer) {
            if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_STREAM_STATUS) {
                GstStreamStatusType type;
                gst_message_parse_stream_status(m, &type, nullptr);
                if (type == GST_STREAM_STATUS_TYPE_ENTER) {
                    KeTestJoinClock();
                    tls_streaming = true;
                } else if (type == GST_STREAM_STATUS_TYPE_LEAVE) {
                    tls_streaming = false;
                    KeTestLeaveClock();
                }
            }
            return GST_BUS_PASS;
        },
        nullptr, nullptr);
    gst_object_unref(bus);
}

}  // namespace mediatest

// GStreamer's own waits (a sink's preroll, a paused live source, a paused
// task, an appsink whose queue is full) are GLib's condition waits. A
// streaming thread that takes part in the clock leaves it while it waits in
// one, so that the clock's rule holds: time moves on when every taking-part
// thread waits. (Without it one streaming thread parked in GStreamer stops
// the clock for every other: another pin's frames never come, and a stop
// that waits for its reads on the clock never ends.) The test program's
// definitions come before GLib's for the libraries it loads.
extern "C" __attribute__((visibility("default"))) void g_cond_wait(GCond *cond, GMutex *mutex)
{
    using Wait = void (*)(GCond *, GMutex *);
    static const Wait glib = mediatest::next_definition<Wait>("g_cond_wait");
    if (!mediatest::tls_streaming)
        return glib(cond, mutex);
    KeTestLeaveClock();
    glib(cond, mutex);
    mediatest::rejoin_clock();
}

extern "C" __attribute__((visibility("default"))) gboolean g_cond_wait_until(GCond *cond, GMutex *mutex,
                                                                             gint64 end_time)
{
    using Wait = gboolean (*)(GCond *, GMutex *, gint64);
    static const Wait glib = mediatest::next_definition<Wait>("g_cond_wait_until");
    if (!mediatest::tls_streaming)
        return glib(cond, mutex, end_time);
    KeTestLeaveClock();
    const gboolean signalled = glib(cond, mutex, end_time);
    mediatest::rejoin_clock();
    return signalled;
}

namespace mediatest {

bool start_host(std::string *error)
{
    AutoClock clock;
    char why[256] = "";
    const bool up = MediaTestHostStart(why, sizeof why) != FALSE;
    *error = why;
    return up;
}

// ---- frames out of a pipeline ----

Pulled pull(const std::string &launch, size_t count, double seconds)
{
    Pulled out;
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(launch.c_str(), &error);
    if (pipeline == nullptr || error != nullptr) {
        out.error = error != nullptr ? error->message : "no pipeline";
        g_clear_error(&error);
        if (pipeline != nullptr)
            gst_object_unref(pipeline);
        return out;
    }
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstBus *bus = gst_element_get_bus(pipeline);
    take_part_in_clock(pipeline);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
    while (out.frames.size() < count && out.error.empty() && g_get_monotonic_time() < deadline) {
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_MSECOND);
        if (sample != nullptr) {
            GstBuffer *b = gst_sample_get_buffer(sample);
            GstMapInfo map;
            if (gst_buffer_map(b, &map, GST_MAP_READ)) {
                out.frames.emplace_back(map.data, map.data + map.size);
                out.marks.push_back(
                    {GST_BUFFER_PTS(b), GST_BUFFER_OFFSET(b), GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DISCONT)});
                gst_buffer_unmap(b, &map);
            }
            if (out.caps.empty()) {
                gchar *c = gst_caps_to_string(gst_sample_get_caps(sample));
                out.caps = c;
                g_free(c);
            }
            gst_sample_unref(sample);
        }
        while (GstMessage *m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            GError *e = nullptr;
            gst_message_parse_error(m, &e, nullptr);
            if (out.error.empty()) {
                out.error = e->message;
                out.domain = e->domain;
                out.code = e->code;
            }
            g_clear_error(&e);
            gst_message_unref(m);
        }
    }
    if (out.frames.size() < count && out.error.empty())
        out.error = "timed out";
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return out;
}

bool at_rate(const std::vector<FrameMark> &frames, gint num, gint den, std::string *why, size_t settle)
{
    if (frames.size() < settle + 10) {
        *why = std::to_string(frames.size()) + " frames";
        return false;
    }
    const FrameMark &first = frames[settle], &last = frames.back();
    if (last.offset <= first.offset || last.pts <= first.pts) {
        *why = "no time or picture went by";
        return false;
    }
    // pictures a second by the device's count and clock, against the rate
    const double pictures = static_cast<double>(last.offset - first.offset);
    const double seconds = static_cast<double>(last.pts - first.pts) / GST_SECOND;
    const double ratio = pictures / seconds / (static_cast<double>(num) / den);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr double kFewest = 0.0;
#else
    constexpr double kFewest = 0.88;
#endif
    if (ratio >= kFewest && ratio <= 1.12)
        return true;
    *why = std::to_string(last.offset - first.offset) + " pictures in " + std::to_string(seconds) + " s: " +
           std::to_string(pictures / seconds) + " a second, against " + std::to_string(num) + "/" + std::to_string(den);
    return false;
}

std::vector<FrameMark> sink_frames(const std::string &output, const std::string &sink)
{
    std::vector<FrameMark> frames;
    size_t at = 0;
    while ((at = output.find("last-message = chain", at)) != std::string::npos) {
        const size_t start = output.rfind('\n', at);
        const size_t end = output.find('\n', at);
        const std::string whole = output.substr(start == std::string::npos ? 0 : start + 1,
                                                end == std::string::npos ? std::string::npos : end - start - 1);
        const std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? output.size() : end;
        if (!sink.empty() && whole.find("GstFakeSink:" + sink + ":") == std::string::npos)
            continue;
        const size_t pts = line.find("pts: ");
        const size_t offset = line.find("offset: ");
        const size_t flags = line.find("flags: ");
        unsigned h = 0, m = 0, s = 0, ns = 0;
        unsigned long long picture = 0;
        if (pts == std::string::npos || offset == std::string::npos || flags == std::string::npos ||
            std::sscanf(line.c_str() + pts, "pts: %u:%u:%u.%u", &h, &m, &s, &ns) != 4 ||
            std::sscanf(line.c_str() + offset, "offset: %llu", &picture) != 1)
            continue;
        const GstClockTime t = ((static_cast<GstClockTime>(h) * 60 + m) * 60 + s) * GST_SECOND + ns;
        if (!frames.empty() && frames.back().pts == t)
            continue;
        const size_t flags_end = line.find(',', flags);
        frames.push_back({t, picture, line.substr(flags, flags_end - flags).find("discont") != std::string::npos});
    }
    return frames;
}

// ---- the driver's ranges ----

bool open_capture_pin(ks::Filter *filter, ULONG *pin, ks::PinInfo *info, const GUID &category)
{
    const std::vector<std::string> paths = ks::find_filters(KSCATEGORY_CAPTURE);
    ULONG pins = 0;
    if (paths.empty() || filter->open(paths[0]) != ERROR_SUCCESS || filter->pin_count(&pins) != ERROR_SUCCESS)
        return false;
    for (ULONG p = 0; p < pins; ++p) {
        if (filter->pin_info(p, info) == ERROR_SUCCESS && info->has_category &&
            IsEqualGUID(&info->category, &category)) {
            *pin = p;
            return true;
        }
    }
    return false;
}

std::vector<Offer> capture_pin_offers(const GUID &category)
{
    std::vector<Offer> out;
    ks::Filter filter;
    ULONG pin = 0;
    ks::PinInfo info;
    if (!open_capture_pin(&filter, &pin, &info, category))
        return out;
    for (const auto &bytes : info.ranges) {
        if (bytes.size() < sizeof(KS_DATARANGE_VIDEO))
            continue;
        KS_DATARANGE_VIDEO r;
        std::memcpy(&r, bytes.data(), sizeof r);
        const KS_BITMAPINFOHEADER &b = r.VideoInfoHeader.bmiHeader;
        const char *f = b.biCompression == KS_FOURCC_YUY2   ? "YUY2"
                        : b.biCompression == KS_FOURCC_UYVY ? "UYVY"
                        : b.biCompression == KS_FOURCC_I420 ? "I420"
                        : b.biBitCount == 24                ? "BGR"
                                                            : "BGRx";
        out.push_back(Offer{f, b.biWidth, b.biHeight, r.ConfigCaps.VideoStandard});
    }
    return out;
}

namespace {

// The sanitizer runtimes this program loaded, for LD_PRELOAD.
std::string sanitizer_runtimes()
{
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *out) {
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.find("libasan.so") != std::string::npos || name.find("libubsan.so") != std::string::npos) {
                auto *list = static_cast<std::string *>(out);
                *list += (list->empty() ? "" : ":") + name;
            }
            return 0;
        },
        &found);
    return found;
}

}  // namespace

std::string sanitizer_environment()
{
    const std::string runtimes = sanitizer_runtimes();
    return runtimes.empty() ? "" : "LD_PRELOAD=" + runtimes + " ASAN_OPTIONS=detect_leaks=0";
}

int run(const std::string &command, std::string *output)
{
    const std::string environment = sanitizer_environment();
    const std::string prefix = environment.empty() ? "" : "export " + environment + "; ";
    FILE *p = popen((prefix + command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return -1;
    output->clear();
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        output->append(buffer, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace mediatest
