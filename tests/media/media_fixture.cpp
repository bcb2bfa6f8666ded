#include "media_fixture.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/wait.h>
#include <ftw.h>
#include <gst/app/gstappsink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <utility>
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
    // in the user's temporary folder (TMPDIR, else /tmp)
    const char *tmpdir = std::getenv("TMPDIR");
    const std::string in = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    std::string pattern = in + "/orv-media-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("no temporary folder in " + in);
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
// A thread inside a TakePartInClock.
thread_local bool tls_joined = false;

// Whether the thread takes part in the clock through the fixture, and so
// leaves it while it waits in GStreamer.
bool taking_part() { return tls_streaming || tls_joined; }
// When it last came back to the clock from a wait outside it during which
// time went on (kNever: not since it entered). Until it waits on the clock
// again time stands still, and the frames it takes up meanwhile are those
// the device made while it was away.
constexpr ULONGLONG kNever = ~0ULL;
thread_local ULONGLONG tls_back_at = kNever;

template <typename F>
F next_definition(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Back in the clock after a wait outside the layer that began at `left`
// (unless the test went back to the real clock meanwhile, which makes every
// thread leave).
void rejoin_clock(ULONGLONG left)
{
    if (KeTestClockMode() == KeClockReal)
        return;
    KeTestJoinClock();
    const ULONGLONG back = KeQueryInterruptTime();
    if (back != left)
        tls_back_at = back;
}

// A wait outside the clock: out of it for `wait`, back in after it.
template <typename Wait>
auto outside_clock(Wait wait)
{
    const ULONGLONG left = KeQueryInterruptTime();
    KeTestLeaveClock();
    if constexpr (std::is_void_v<decltype(wait())>) {
        wait();
        rejoin_clock(left);
    } else {
        const auto result = wait();
        rejoin_clock(left);
        return result;
    }
}

// GLib's lock of a mutex, out of the clock while it is held by another
// thread (for a thread in a TakePartInClock).
template <typename Mutex>
void lock_outside_clock(Mutex *mutex, void (*lock)(Mutex *), gboolean (*trylock)(Mutex *))
{
    if (!tls_joined)
        return lock(mutex);
    if (trylock(mutex))
        return;
    outside_clock([&] { lock(mutex); });
}

}  // namespace

TakePartInClock::TakePartInClock()
{
    KeTestJoinClock();
    tls_joined = true;
}

TakePartInClock::~TakePartInClock()
{
    tls_joined = false;
    KeTestLeaveClock();
}

GstStateChangeReturn Stopping::stop()
{
    if (element_ == nullptr)
        return GST_STATE_CHANGE_SUCCESS;
    GstStateChangeReturn r;
    {
        TakePartInClock stopping;
        r = gst_element_set_state(element_, GST_STATE_NULL);
    }
    gst_object_unref(std::exchange(element_, nullptr));
    return r;
}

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
                    tls_back_at = kNever;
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
// task, an appsink whose queue is full, a stop waiting for its task to end)
// are GLib's condition waits, and its locks (a pad's stream lock, an
// element's state lock and object lock) GLib's mutexes. A thread that takes
// part in the clock through the fixture leaves it while it waits in one, and
// a thread in a TakePartInClock (a stop) while it is held at a lock another
// thread has, so that the clock's rule holds: time moves on when every
// taking-part thread waits. (Without it one streaming thread parked in
// GStreamer stops the clock for every other: another pin's frames never
// come, and a stop that waits for its reads on the clock never ends; and a
// stop held at the stream lock of a streaming thread that sleeps on the
// clock in the driver (the start of a capture) waits for it for ever.) A
// streaming thread stays in the clock at a lock: the locks it meets are held
// for a moment by threads that run (the test taking a frame from its sink),
// and time stands still while it works on a frame. The test program's
// definitions come before GLib's for the libraries it loads.
extern "C" __attribute__((visibility("default"))) void g_cond_wait(GCond *cond, GMutex *mutex)
{
    using Wait = void (*)(GCond *, GMutex *);
    static const Wait glib = mediatest::next_definition<Wait>("g_cond_wait");
    if (!mediatest::taking_part())
        return glib(cond, mutex);
    mediatest::outside_clock([&] { glib(cond, mutex); });
}

extern "C" __attribute__((visibility("default"))) gboolean g_cond_wait_until(GCond *cond, GMutex *mutex,
                                                                             gint64 end_time)
{
    using Wait = gboolean (*)(GCond *, GMutex *, gint64);
    static const Wait glib = mediatest::next_definition<Wait>("g_cond_wait_until");
    if (!mediatest::taking_part())
        return glib(cond, mutex, end_time);
    return mediatest::outside_clock([&] { return glib(cond, mutex, end_time); });
}

extern "C" __attribute__((visibility("default"))) void g_mutex_lock(GMutex *mutex)
{
    using Lock = void (*)(GMutex *);
    static const Lock glib = mediatest::next_definition<Lock>("g_mutex_lock");
    mediatest::lock_outside_clock(mutex, glib, g_mutex_trylock);
}

extern "C" __attribute__((visibility("default"))) void g_rec_mutex_lock(GRecMutex *mutex)
{
    using Lock = void (*)(GRecMutex *);
    static const Lock glib = mediatest::next_definition<Lock>("g_rec_mutex_lock");
    mediatest::lock_outside_clock(mutex, glib, g_rec_mutex_trylock);
}

namespace mediatest {
namespace {
std::atomic<unsigned long> g_pin_opens{0};
}  // namespace
unsigned long pin_opens() { return g_pin_opens.load(); }
}  // namespace mediatest

// A program opens a kernel-streaming pin by its name under its filter's:
// "<filter>\{KSNAME_Pin}<the connection and the format in hex>". Counted
// for pin_opens, then opened as the layer opens it.
extern "C" __attribute__((visibility("default"))) HANDLE CreateFileA(PCSTR name, DWORD access, DWORD share,
                                                                     LPVOID security, DWORD disposition,
                                                                     DWORD flags, HANDLE from)
{
    using Create = HANDLE (*)(PCSTR, DWORD, DWORD, LPVOID, DWORD, DWORD, HANDLE);
    static const Create layer = mediatest::next_definition<Create>("CreateFileA");
    if (name != nullptr && strcasestr(name, "\\{146F1A80-4791-11D0-A5D6-28DB04C10000}") != nullptr)
        ++mediatest::g_pin_opens;
    return layer(name, access, share, security, disposition, flags, from);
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

namespace {

// What a frame's arrival time is kept as on its buffer (any arrival; one in
// step with the device, or not).
GstCaps *arrival_caps()
{
    static GstCaps *caps = gst_caps_new_empty_simple("timestamp/x-orv-arrival");
    return caps;
}
GstCaps *arrival_caps(bool in_step)
{
    static GstCaps *in = gst_caps_new_simple("timestamp/x-orv-arrival", "in-step", G_TYPE_BOOLEAN, TRUE, nullptr);
    static GstCaps *out = gst_caps_new_simple("timestamp/x-orv-arrival", "in-step", G_TYPE_BOOLEAN, FALSE, nullptr);
    return in_step ? in : out;
}

}  // namespace

void time_arrivals(GstElement *pipeline)
{
    GstIterator *sinks = gst_bin_iterate_sinks(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(sinks, &item) == GST_ITERATOR_OK) {
        if (GstPad *pad = gst_element_get_static_pad(GST_ELEMENT(g_value_get_object(&item)), "sink")) {
            gst_pad_add_probe(
                pad, GST_PAD_PROBE_TYPE_BUFFER,
                [](GstPad *, GstPadProbeInfo *info, gpointer) {
                    GstBuffer *b = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
                    // (the streaming thread hands the frame over)
                    const ULONGLONG now = KeQueryInterruptTime();
                    const bool in_step = KeTestClockMode() == KeClockReal || (tls_streaming && now != tls_back_at);
                    gst_buffer_add_reference_timestamp_meta(b, arrival_caps(in_step), now * 100, GST_CLOCK_TIME_NONE);
                    GST_PAD_PROBE_INFO_DATA(info) = b;
                    return GST_PAD_PROBE_OK;
                },
                nullptr, nullptr);
            gst_object_unref(pad);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(sinks);
}

FrameMark mark_of(GstBuffer *b)
{
    FrameMark m{GST_BUFFER_PTS(b), GST_BUFFER_OFFSET(b), GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DISCONT)};
    if (const GstReferenceTimestampMeta *t = gst_buffer_get_reference_timestamp_meta(b, arrival_caps())) {
        m.came = t->timestamp;
        gboolean in_step = FALSE;
        gst_structure_get_boolean(gst_caps_get_structure(t->reference, 0), "in-step", &in_step);
        m.in_step = in_step != FALSE;
    }
    return m;
}

Pulled pull(const std::string &launch, size_t count, double seconds)
{
    return pull_each(launch, {"sink"}, count, seconds).front();
}

std::vector<Pulled> pull_each(const std::string &launch, const std::vector<std::string> &names, size_t count,
                              double seconds)
{
    std::vector<Pulled> out(names.size());
    auto fail = [&](const std::string &error) {
        for (Pulled &p : out)
            p.error = error;
        return out;
    };
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(launch.c_str(), &error);
    if (pipeline == nullptr || error != nullptr) {
        const std::string why = error != nullptr ? error->message : "no pipeline";
        g_clear_error(&error);
        if (pipeline != nullptr)
            gst_object_unref(pipeline);
        return fail(why);
    }
    std::vector<GstElement *> sinks;
    for (const std::string &name : names)
        sinks.push_back(gst_bin_get_by_name(GST_BIN(pipeline), name.c_str()));
    GstBus *bus = gst_element_get_bus(pipeline);
    take_part_in_clock(pipeline);
    time_arrivals(pipeline);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
    std::string failed;
    auto short_of_frames = [&] {
        return std::any_of(out.begin(), out.end(), [&](const Pulled &p) { return p.frames.size() < count; });
    };
    while (short_of_frames() && failed.empty() && g_get_monotonic_time() < deadline) {
        for (size_t i = 0; i < sinks.size(); ++i) {
            Pulled &got = out[i];
            if (sinks[i] == nullptr || got.frames.size() >= count)
                continue;
            GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sinks[i]), 20 * GST_MSECOND);
            if (sample == nullptr)
                continue;
            GstBuffer *b = gst_sample_get_buffer(sample);
            GstMapInfo map;
            if (gst_buffer_map(b, &map, GST_MAP_READ)) {
                got.frames.emplace_back(map.data, map.data + map.size);
                got.marks.push_back(mark_of(b));
                gst_buffer_unmap(b, &map);
            }
            if (got.caps.empty()) {
                gchar *c = gst_caps_to_string(gst_sample_get_caps(sample));
                got.caps = c;
                g_free(c);
            }
            gst_sample_unref(sample);
        }
        while (GstMessage *m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            GError *e = nullptr;
            gst_message_parse_error(m, &e, nullptr);
            if (failed.empty()) {
                failed = e->message;
                for (Pulled &p : out) {
                    p.domain = e->domain;
                    p.code = e->code;
                }
            }
            g_clear_error(&e);
            gst_message_unref(m);
        }
    }
    for (size_t i = 0; i < out.size(); ++i) {
        if (sinks[i] == nullptr)
            out[i].error = "no appsink " + names[i];
        else if (!failed.empty())
            out[i].error = failed;
        else if (out[i].frames.size() < count)
            out[i].error = "timed out";
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    for (GstElement *sink : sinks)
        if (sink != nullptr)
            gst_object_unref(sink);
    gst_object_unref(pipeline);
    return out;
}

namespace {

// The pictures a second the device counted between the frames at_rate
// counts, against num/den; false with *why when too few frames were timed.
bool rate_ratio(const std::vector<FrameMark> &frames, gint num, gint den, std::string *why, size_t settle,
                double *ratio)
{
    std::vector<const FrameMark *> timed;  // in step with the device, from `settle` on
    for (size_t i = settle; i < frames.size(); ++i)
        if (GST_CLOCK_TIME_IS_VALID(frames[i].came) && frames[i].in_step)
            timed.push_back(&frames[i]);
    if (timed.size() < 8) {
        *why = std::to_string(timed.size()) + " of " + std::to_string(frames.size()) +
               " frames timed in step with the device from frame " + std::to_string(settle) + " on";
        return false;
    }
    const FrameMark &first = *timed.front(), &last = *timed.back();
    if (last.offset <= first.offset || last.came <= first.came) {
        *why = "no time or picture went by";
        return false;
    }
    // pictures a second by the device's count and the clock, against the rate
    const double pictures = static_cast<double>(last.offset - first.offset);
    const double seconds = static_cast<double>(last.came - first.came) / GST_SECOND;
    *ratio = pictures / seconds / (static_cast<double>(num) / den);
    *why = std::to_string(last.offset - first.offset) + " pictures in " + std::to_string(seconds) + " s: " +
           std::to_string(pictures / seconds) + " a second, against " + std::to_string(num) + "/" + std::to_string(den);
    return true;
}

}  // namespace

bool at_rate(const std::vector<FrameMark> &frames, gint num, gint den, std::string *why, size_t settle)
{
    double ratio = 0;
    return rate_ratio(frames, num, den, why, settle, &ratio) && ratio >= 0.88 && ratio <= 1.12;
}

bool at_most_rate(const std::vector<FrameMark> &frames, gint num, gint den, std::string *why, size_t settle)
{
    double ratio = 0;
    return rate_ratio(frames, num, den, why, settle, &ratio) && ratio <= 1.12;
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

// ---- AVI files read back ----

namespace {

uint32_t le32(const std::string &b, uint64_t at)
{
    if (at + 4 > b.size())
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(b.data() + at);
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool fourcc(const std::string &b, uint64_t at, const char *id) { return at + 4 <= b.size() && b.compare(at, 4, id) == 0; }

uint64_t padded(uint32_t size) { return size + (size & 1); }

}  // namespace

AviCheck check_avi(const std::string &path)
{
    AviCheck c;
    std::string b, why;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            b.append(chunk, n);
        std::fclose(f);
    }
    const auto fault = [&c](const std::string &text) { c.faults += (c.faults.empty() ? "" : "; ") + text; };
    if (!fourcc(b, 0, "RIFF") || !fourcc(b, 8, "AVI ")) {
        fault("no RIFF AVI list");
        return c;
    }
    if (8 + static_cast<uint64_t>(le32(b, 4)) != b.size())
        fault("the RIFF list ends at " + std::to_string(8 + static_cast<uint64_t>(le32(b, 4))) + ", the file at " +
              std::to_string(b.size()));
    uint64_t movi = 0, idx1 = 0;
    std::vector<bool> video;  // of each stream
    long dmlh = -1;
    // The header's chunks, looking into its lists.
    std::vector<std::pair<uint64_t, uint64_t>> lists{{12, b.size()}};
    while (!lists.empty()) {
        auto [at, end] = lists.back();
        lists.pop_back();
        while (at + 8 <= end && at + 8 <= b.size()) {
            const uint32_t size = le32(b, at + 4);
            if (fourcc(b, at, "LIST") && fourcc(b, at + 8, "movi")) {
                movi = at;
            } else if (fourcc(b, at, "LIST")) {
                lists.emplace_back(at + 12, at + 8 + size);
            } else if (fourcc(b, at, "avih")) {
                c.header_frames = le32(b, at + 8 + 16);
            } else if (fourcc(b, at, "strh")) {
                video.push_back(fourcc(b, at + 8, "vids"));
                if (video.back() && c.header_frames >= 0 && le32(b, at + 8 + 32) != static_cast<uint32_t>(c.header_frames))
                    fault("the video stream's length is " + std::to_string(le32(b, at + 8 + 32)));
            } else if (fourcc(b, at, "dmlh")) {
                dmlh = le32(b, at + 8);
            } else if (fourcc(b, at, "idx1")) {
                idx1 = at;
            }
            at += 8 + padded(size);
        }
    }
    if (movi == 0 || idx1 == 0) {
        fault(movi == 0 ? "no movie list" : "no index");
        return c;
    }
    const uint64_t movie_end = movi + 8 + le32(b, movi + 4);
    if (idx1 != movie_end)
        fault("the index is at " + std::to_string(idx1) + ", the movie list ends at " + std::to_string(movie_end));
    if (idx1 + 8 + le32(b, idx1 + 4) != b.size())
        fault("the index does not end the file");
    for (uint64_t e = idx1 + 8; e + 16 <= idx1 + 8 + le32(b, idx1 + 4) && e + 16 <= b.size(); e += 16) {
        const uint64_t at = le32(b, e + 8), size = le32(b, e + 12);
        const std::string id = b.substr(e, 4);
        if (at < movi + 12 || at + 8 + size > movie_end || b.compare(at, 4, id) != 0 || le32(b, at + 4) != size) {
            fault("the entry of " + id + " at " + std::to_string(at) + " names no whole chunk");
            continue;
        }
        const size_t stream = static_cast<size_t>((id[0] - '0') * 10 + (id[1] - '0'));
        if (stream < video.size() && video[stream]) {
            ++c.indexed_frames;
            c.video_flags.push_back(le32(b, e + 4));
            c.video_ends.push_back(at + 8 + padded(static_cast<uint32_t>(size)));
        }
    }
    if (c.indexed_frames != c.header_frames)
        fault("the header says " + std::to_string(c.header_frames) + " frames, the index holds " +
              std::to_string(c.indexed_frames));
    if (dmlh >= 0 && dmlh != c.header_frames)
        fault("the extended header says " + std::to_string(dmlh) + " frames");
    std::string out;
    if (run("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" +
                path + "'",
            &out) == 0 &&
        !out.empty() && std::isdigit(static_cast<unsigned char>(out[0])))
        c.decoded_frames = std::atol(out.c_str());
    else
        fault("ffprobe: " + out);
    if (c.decoded_frames != c.header_frames)
        fault("a decoder reads " + std::to_string(c.decoded_frames) + " frames");
    if (run("ffmpeg -v error -i '" + path + "' -f null -", &out) != 0 || !out.empty())
        fault("ffmpeg: " + out);
    return c;
}

}  // namespace mediatest
