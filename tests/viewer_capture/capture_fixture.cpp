/*
 * Sets up each capture-graph test and gives the tests their instruments. The fixture records
 * message boxes and starts the device host. The pad probes run on GStreamer's streaming threads
 * and leave copies and counts under a mutex, and the test thread reads them through accessors that
 * return copies. The remaining helpers compare a grabbed frame with a reference conversion, count
 * the elements, descriptors and threads still alive, and read recorded files back through ffprobe
 * and ffmpeg. Element counting starts with the first live_elements() call, so a test makes that
 * call before building what it wants counted.
 */
#include "capture_fixture.h"

#include <dirent.h>

#include <gst/gsttracer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kernel/ob.h"
#include "media/test.h"
#include "media_fixture.h"
#include "ui/dialoghook.h"

namespace capturetest {

namespace {

// Runs during static initialisation, before gtest enters a test; nothing reads the value, hence
// maybe_unused.
[[maybe_unused]] const bool kGstreamer = [] {
    mediatest::init_gstreamer({"coreelements", "app", "videoconvertscale", "avi", "audiotestsrc", "audioconvert",
                               "audioresample", "libav", "x264", "jpeg", "autodetect"});
    return true;
}();

// Guards g_dialogs, which the dialog hook appends to and dialogs() copies out.
std::mutex g_lock;
std::vector<std::string> g_dialogs;

// Answers with IDOK, so code under test goes on as if the user had pressed OK. A null caption or
// text is stored as empty: a box with only the text "x" becomes "|x".
void record(void *, const UI_DIALOG_REQUEST *request, UI_DIALOG_ANSWER *answer)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_dialogs.push_back(std::string(request->Caption != nullptr ? request->Caption : "") + "|" +
                        (request->Text != nullptr ? request->Text : ""));
    answer->Result = IDOK;
}

}  // namespace

// The list is emptied before the hook goes in, so a test sees only its own boxes. A failed ASSERT
// here makes gtest skip the test body but still call TearDown.
void CaptureGraphTest::SetUp()
{
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_dialogs.clear();
    }
    UiSetDialogHook(record, nullptr);
    CoInitialize(nullptr);
    std::string error;
    ASSERT_TRUE(mediatest::start_host(&error)) << error;
}

// Puts back the picture content and the device enumerator whether or not the test changed them, so
// that one test's settings do not reach the next. CoUninitialize pairs with the CoInitialize in
// SetUp.
void CaptureGraphTest::TearDown()
{
    MediaTestHostSetContent(MediaTestContentPicture);
    MediaTestResetEnumerator();
    UiSetDialogHook(nullptr, nullptr);
    CoUninitialize();
}

std::vector<std::string> dialogs()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_dialogs;
}

// When the pin or its element cannot be had, pad_ stays null: the tap then records nothing and the
// destructor has nothing to undo.
PinTap::PinTap(IBaseFilter *capture_filter)
{
    IPin *pin = nullptr;
    if (FAILED(capture_filter->FindPin(u"Capture", &pin)))
        return;
    auto *element = static_cast<GstElement *>(MediaTestPinElement(pin));
    pin->Release();
    if (element == nullptr)
        return;
    pad_ = gst_element_get_static_pad(element, "src");
    // The pad carries its own reference, so the element's can be given back here.
    gst_object_unref(element);
    probe_ = gst_pad_add_probe(pad_, GST_PAD_PROBE_TYPE_BUFFER, on_buffer, this, nullptr);
}

PinTap::~PinTap()
{
    if (pad_ != nullptr) {
        gst_pad_remove_probe(pad_, probe_);
        gst_object_unref(pad_);
    }
}

// Runs on the streaming thread. The bytes are copied because the mapped pointer is valid only
// until the unmap.
GstPadProbeReturn PinTap::on_buffer(GstPad *, GstPadProbeInfo *info, gpointer self)
{
    auto *t = static_cast<PinTap *>(self);
    GstBuffer *b = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (gst_buffer_map(b, &map, GST_MAP_READ)) {
        std::lock_guard<std::mutex> hold(t->lock_);
        t->frames_.emplace_back(map.data, map.data + map.size);
        // Keeps the newest 64 frames while count_ goes on: after 70 buffers frames_ holds the 7th
        // to the 70th and count_ is 70.
        if (t->frames_.size() > 64)
            t->frames_.erase(t->frames_.begin());
        ++t->count_;
        gst_buffer_unmap(b, &map);
    }
    // OK lets the buffer travel on and leaves the probe installed.
    return GST_PAD_PROBE_OK;
}

std::vector<std::vector<BYTE>> PinTap::frames()
{
    std::lock_guard<std::mutex> hold(lock_);
    return frames_;
}

size_t PinTap::count()
{
    std::lock_guard<std::mutex> hold(lock_);
    return count_;
}

// Gives up after 20 seconds and returns false; with n of 0 or less it returns true at once.
bool wait_for_frames(CCaptureGraph &graph, int n)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<BYTE> last;
    int seen = 0;
    while (seen < n && std::chrono::steady_clock::now() < until) {
        {
            // The inner scope ends this access before the sleep. A grabber callback waits while a
            // reader holds the frame, so keeping it longer would hold up the very frames being
            // waited for.
            CGrabberCallback::FrameAccess frame(graph.m_GrabberCallback);
            // Compares with the last counted frame only, so pictures A, B, A count as three, while
            // a still picture counts once however often it arrives. The first frame counts because
            // last is empty.
            if (frame.Size() > 0 && (last.size() != static_cast<size_t>(frame.Size()) ||
                                     std::memcmp(last.data(), frame.Buffer(), last.size()) != 0)) {
                last.assign(frame.Buffer(), frame.Buffer() + frame.Size());
                ++seen;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return seen >= n;
}

// The width must be even, since each four bytes Y U Y V describe two pixels. Luma 235 with chroma
// 128 gives 1.164 * 219 = 254.9, rounded to 255 in all three channels; luma 16 gives 0.
std::vector<BYTE> bt601_bottom_up(const std::vector<BYTE> &yuy2, int width, int height)
{
    std::vector<BYTE> out(static_cast<size_t>(width) * height * 3);
    auto clamp = [](double v) { return static_cast<BYTE>(std::clamp(std::lround(v), 0L, 255L)); };
    for (int y = 0; y < height; ++y) {
        const BYTE *row = yuy2.data() + static_cast<size_t>(y) * width * 2;
        // Turns the picture over: with height 480, source row 0 is written to row 479.
        BYTE *o = out.data() + static_cast<size_t>(height - 1 - y) * width * 3;
        for (int x = 0; x < width; ++x) {
            const double l = 1.164 * (row[x * 2] - 16);
            // Both pixels of a pair read the same chroma: x = 4 and x = 5 take U from byte 9 and V
            // from byte 11.
            const double u = row[(x / 2) * 4 + 1] - 128, v = row[(x / 2) * 4 + 3] - 128;
            // RGB24 here is stored blue, green, red.
            o[x * 3 + 0] = clamp(l + 2.018 * u);
            o[x * 3 + 1] = clamp(l - 0.813 * v - 0.391 * u);
            o[x * 3 + 2] = clamp(l + 1.596 * v);
        }
    }
    return out;
}

size_t pixels_beyond(const std::vector<BYTE> &yuy2, int width, int height, const std::vector<BYTE> &grabbed,
                     int tolerance)
{
    const std::vector<BYTE> reference = bt601_bottom_up(yuy2, width, height);
    // The comparison below uses one index for both buffers, so it needs equal lengths.
    if (reference.size() != grabbed.size())
        return reference.size() / 3;
    // A pair whose chroma differs from a neighbour's by more than this is at
    // an edge.
    constexpr int kEdge = 16;
    size_t n = 0;
    for (int y = 0; y < height; ++y) {
        const BYTE *row = yuy2.data() + static_cast<size_t>(y) * width * 2;
        for (int x = 0; x < width; ++x) {
            const int m = x / 2, pairs = width / 2;
            bool edge = false;
            // Looks at the left and right pairs on the same row only; the first and last pair have
            // just one neighbour.
            for (int o : {m - 1, m + 1})
                if (o >= 0 && o < pairs)
                    edge = edge || std::abs(row[m * 4 + 1] - row[o * 4 + 1]) > kEdge ||
                           std::abs(row[m * 4 + 3] - row[o * 4 + 3]) > kEdge;
            if (edge)
                continue;
            // yuy2 is walked from the top but both RGB buffers start at the bottom row: in a
            // 720x480 picture the top left pixel is at (479 * 720 + 0) * 3 = 1034640.
            const size_t i = (static_cast<size_t>(height - 1 - y) * width + x) * 3;
            // A pixel counts once even if several channels are off. A difference equal to the
            // tolerance passes: with 5, a difference of 5 is accepted and 6 is counted.
            n += std::abs(reference[i] - grabbed[i]) > tolerance ||
                 std::abs(reference[i + 1] - grabbed[i + 1]) > tolerance ||
                 std::abs(reference[i + 2] - grabbed[i + 2]) > tolerance;
        }
    }
    return n;
}

}  // namespace capturetest

// A tracer that counts the elements alive: created minus destroyed.
struct ElementCounter {
    // Must stay the first member: GObject casts between the instance and its parent by using the
    // same address.
    GstTracer parent;
};
struct ElementCounterClass {
    // First for the same reason as in the instance struct.
    GstTracerClass parent_class;
};
// Generates element_counter_get_type() and refers to element_counter_init and
// element_counter_class_init by name, so those two functions must keep their names and stay at
// global scope.
G_DEFINE_TYPE(ElementCounter, element_counter, GST_TYPE_TRACER)

namespace capturetest {
namespace {

// Atomic because elements come and go on several threads. Signed because an element made before
// the hooks were registered is subtracted on destruction without having been added.
std::atomic<long> g_elements{0};

// The hook fires for other GstObjects too, such as pads and buses, hence the type check.
void on_created(GObject *, GstClockTime, GstObject *object)
{
    if (GST_IS_ELEMENT(object))
        ++g_elements;
}

void on_destroyed(GObject *, GstClockTime, GstObject *object)
{
    if (GST_IS_ELEMENT(object))
        --g_elements;
}

}  // namespace
}  // namespace capturetest

// Empty, but G_DEFINE_TYPE needs it to exist.
static void element_counter_class_init(ElementCounterClass *) {}
// Each instance registers its own pair of hooks, so a second instance would count every element
// twice.
static void element_counter_init(ElementCounter *self)
{
    gst_tracing_register_hook(GST_TRACER(self), "object-created", G_CALLBACK(capturetest::on_created));
    gst_tracing_register_hook(GST_TRACER(self), "object-destroyed", G_CALLBACK(capturetest::on_destroyed));
}

namespace capturetest {

size_t live_elements()
{
    // The static local makes the single tracer on the first call. It is not released here, so the
    // hooks stay registered for later calls.
    static GObject *counter = [] {
        GObject *c = static_cast<GObject *>(g_object_new(element_counter_get_type(), nullptr));
        return c;
    }();
    (void)counter;
    return static_cast<size_t>(g_elements.load());
}

// The total includes ".", ".." and the descriptor opendir itself uses: five open files read as 8.
// Compare two readings rather than using one alone. Returns 0 if the directory cannot be opened.
size_t open_files()
{
    size_t n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

size_t running_driver_threads() { return PsTestRunningSystemThreads(); }

size_t process_threads(size_t at_most)
{
    auto count = [] {
        size_t n = 0;
        if (DIR *d = opendir("/proc/self/task")) {
            // Skips "." and "..", so this is the real number of threads, unlike the raw entry
            // count in open_files().
            while (const dirent *e = readdir(d))
                n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    };
    // Idle threads GLib keeps for its pools are let go first; they end soon.
    g_thread_pool_stop_unused_threads();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t n = count();
    // With the default at_most the loop is not entered. When the 10 seconds run out, the count
    // still too high is returned, and the caller's comparison shows it.
    while (n > at_most && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Asked again each round, since more pool threads may have become idle meanwhile.
        g_thread_pool_stop_unused_threads();
        n = count();
    }
    return n;
}

int run(const std::string &command, std::string *output) { return mediatest::run(command, output); }

}  // namespace capturetest

namespace capturetest {

// The result indexes the filtered list, not the raw enumeration: if a skipped entry comes first
// and the match second, the answer is 0.
int compressor_index(const char *part)
{
    ICreateDevEnum *devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void **>(&devices))))
        return -1;
    IEnumMoniker *monikers = nullptr;
    int found = -1;
    // An empty category gives S_FALSE and no enumerator, which SUCCEEDED would let through.
    if (devices->CreateClassEnumerator(CLSID_VideoCompressorCategory, &monikers, 0) == S_OK) {
        IMoniker *m = nullptr;
        int position = 0;
        while (found < 0 && monikers->Next(1, &m, nullptr) == S_OK) {
            IPropertyBag *bag = nullptr;
            if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void **>(&bag)))) {
                VARIANT v;
                VariantInit(&v);
                if (SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr))) {
                    char name[256];
                    WideCharToMultiByte(CP_ACP, 0, v.bstrVal, -1, name, sizeof name, nullptr, nullptr);
                    std::string upper = name;
                    for (char &c : upper)
                        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
                    // These tests use the upper-cased name, so they ignore case; the search for
                    // `part` below uses the original name and is case-sensitive.
                    const bool listed = upper.find("H.") == std::string::npos &&
                                        upper.find("4:2:0") == std::string::npos &&
                                        upper.find("MPEG-4 VIDEO CODEC V1") == std::string::npos &&
                                        upper.find("DECODER") == std::string::npos;
                    VARIANT c;
                    VariantInit(&c);
                    const bool has_clsid = SUCCEEDED(bag->Read(u"CLSID", &c, nullptr));
                    VariantClear(&c);
                    // Only entries that pass the name tests and have a CLSID advance the position;
                    // counting others would shift every later index.
                    if (listed && has_clsid) {
                        if (std::strstr(name, part) != nullptr)
                            found = position;
                        ++position;
                    }
                }
                VariantClear(&v);
                bag->Release();
            }
            m->Release();
        }
        monikers->Release();
    }
    devices->Release();
    return found;
}

namespace {

// The pad of the filter's element that a pin of a graph's filter stands for
// (with a reference), or NULL.
GstPad *pad_of_pin(IGraphBuilder *graph, const char16_t *filter, const char16_t *pin)
{
    IBaseFilter *f = nullptr;
    IPin *p = nullptr;
    GstPad *pad = nullptr;
    if (graph == nullptr || FAILED(graph->FindFilterByName(filter, &f)))
        return nullptr;
    if (SUCCEEDED(f->FindPin(pin, &p))) {
        auto *element = static_cast<GstElement *>(MediaTestPinElement(p));
        if (element != nullptr) {
            GstElement *owner = element;
            // Climbs to the outermost element below the pipeline. If the pin's element sits inside
            // a bin, the pad named after the pin is looked up on that bin, not on the inner
            // element.
            while (GST_OBJECT_PARENT(owner) != nullptr && !GST_IS_PIPELINE(GST_OBJECT_PARENT(owner)))
                owner = GST_ELEMENT(GST_OBJECT_PARENT(owner));
            char name[64];
            WideCharToMultiByte(CP_ACP, 0, pin, -1, name, sizeof name, nullptr, nullptr);
            pad = gst_element_get_static_pad(owner, name);
            // The climb took no references, so only the element's own is given back, not the
            // owner's.
            gst_object_unref(element);
        }
        p->Release();
    }
    f->Release();
    return pad;
}

}  // namespace

PinCounter::PinCounter(IGraphBuilder *graph, const char16_t *filter, const char16_t *pin)
    : pad_(pad_of_pin(graph, filter, pin))
{
    // Without a pad there is no probe, and the counter simply stays at 0.
    if (pad_ != nullptr)
        probe_ = gst_pad_add_probe(pad_, GST_PAD_PROBE_TYPE_BUFFER, on_buffer, this, nullptr);
}

PinCounter::~PinCounter()
{
    if (pad_ != nullptr) {
        gst_pad_remove_probe(pad_, probe_);
        gst_object_unref(pad_);
    }
}

GstPadProbeReturn PinCounter::on_buffer(GstPad *, GstPadProbeInfo *info, gpointer self)
{
    auto *c = static_cast<PinCounter *>(self);
    GstBuffer *b = GST_PAD_PROBE_INFO_BUFFER(info);
    std::lock_guard<std::mutex> hold(c->lock_);
    // Counts before looking at time or contents, so buffers without a timestamp or that cannot be
    // mapped are included.
    ++c->count_;
    if (GST_BUFFER_PTS_IS_VALID(b)) {
        if (!GST_CLOCK_TIME_IS_VALID(c->first_))
            c->first_ = GST_BUFFER_PTS(b);
        c->last_ = GST_BUFFER_PTS(b);
    }
    // Keeps the first keep_ frames, where PinTap keeps the latest; at the initial 0 nothing is
    // copied.
    if (c->frames_.size() < c->keep_) {
        GstMapInfo map;
        if (gst_buffer_map(b, &map, GST_MAP_READ)) {
            c->frames_.emplace_back(map.data, map.data + map.size);
            gst_buffer_unmap(b, &map);
        }
    }
    return GST_PAD_PROBE_OK;
}

StreamHold::StreamHold(IGraphBuilder *graph, const char16_t *filter, const char16_t *pin)
    : pad_(pad_of_pin(graph, filter, pin))
{
    if (pad_ != nullptr)
        probe_ = gst_pad_add_probe(pad_, GST_PAD_PROBE_TYPE_BUFFER, on_data, this, nullptr);
}

// Held buffers use this object's members, so the destructor raises leaving_ and waits until none
// is inside. wait() sees the flag on its next round, at most one condition call and a 5 ms sleep
// later.
StreamHold::~StreamHold()
{
    if (pad_ == nullptr)
        return;
    std::unique_lock<std::mutex> hold(lock_);
    leaving_ = true;
    left_.wait(hold, [&] { return inside_ == 0; });
    // Released so that a buffer arriving now can take the lock, see leaving_ and pass.
    hold.unlock();
    gst_pad_remove_probe(pad_, probe_);
    gst_object_unref(pad_);
}

// The index counts buffers since the probe was attached, not since this call; a step for a buffer
// that has already passed is never used.
void StreamHold::HoldBuffer(size_t index, std::function<bool()> until, int after, int at_most)
{
    std::lock_guard<std::mutex> hold(lock_);
    steps_.push_back(Step{index, std::move(until), after, at_most});
}

GstPadProbeReturn StreamHold::on_data(GstPad *, GstPadProbeInfo *, gpointer self)
{
    auto *h = static_cast<StreamHold *>(self);
    std::vector<Step> due;
    {
        std::lock_guard<std::mutex> hold(h->lock_);
        if (h->leaving_)
            return GST_PAD_PROBE_OK;
        // Several steps may name one buffer: all are taken out and waited for one after another,
        // in the order they were added.
        const size_t index = h->buffers_++;
        for (auto it = h->steps_.begin(); it != h->steps_.end();) {
            if (it->index == index) {
                due.push_back(*it);
                it = h->steps_.erase(it);
            } else {
                ++it;
            }
        }
        if (due.empty())
            return GST_PAD_PROBE_OK;
        // Raised under the same lock that checked leaving_, so the destructor either sees this
        // buffer inside or has already turned it away.
        ++h->inside_;
    }
    // Waits on copies without lock_ held, so HoldBuffer and the destructor can get in meanwhile.
    for (const Step &step : due)
        h->wait(step);
    std::lock_guard<std::mutex> hold(h->lock_);
    --h->inside_;
    // Notified under the lock, so the destructor cannot continue and destroy left_ during the
    // call.
    h->left_.notify_all();
    return GST_PAD_PROBE_OK;
}

void StreamHold::wait(const Step &step)
{
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    // max() means the condition has not been met yet.
    auto met = clock::time_point::max();
    for (;;) {
        const auto now = clock::now();
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (leaving_)
                return;
        }
        // The limit wins over the condition. With after 50 and at_most 1000, a condition first
        // true at 200 ms releases the buffer at about 250 ms; one first true at 980 ms releases it
        // at about 1000 ms.
        if (now - start >= std::chrono::milliseconds(step.at_most))
            return;
        // An empty condition counts as met at once. The first true answer is kept and the
        // condition is not asked again, so its turning false later does not restart the time.
        if (met == clock::time_point::max() && (!step.until || step.until()))
            met = now;
        if (met != clock::time_point::max() && now - met >= std::chrono::milliseconds(step.after))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

size_t PinCounter::count()
{
    std::lock_guard<std::mutex> hold(lock_);
    return count_;
}

double PinCounter::span()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!GST_CLOCK_TIME_IS_VALID(first_))
        return 0;
    // Covers the intervals, not the buffers: 10 buffers at 30 a second give 9 / 30 = 0.3 s. One
    // timed buffer gives 0.
    return static_cast<double>(last_ - first_) / GST_SECOND;
}

std::vector<std::vector<BYTE>> PinCounter::frames()
{
    std::lock_guard<std::mutex> hold(lock_);
    return frames_;
}

std::vector<std::string> probe_streams(const std::string &path)
{
    std::string out;
    // The exit status is not looked at, so a failed probe shows only in the lines returned. The
    // quotes allow spaces in the path, which must not itself contain a single quote.
    run("ffprobe -v error -count_frames -show_entries "
        "stream=codec_type,codec_name,width,height,nb_read_frames -of csv=p=0 '" +
            path + "'",
        &out);
    std::vector<std::string> lines;
    size_t at = 0;
    // Drops blank lines and keeps a last line that has no newline: "a\n\nb" gives "a" and "b".
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty())
            lines.push_back(line);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return lines;
}

std::vector<std::vector<BYTE>> decode_yuv422p(const std::string &path, int width, int height)
{
    const std::string raw = path + ".yuv";
    std::string out;
    run("ffmpeg -v error -y -i '" + path + "' -f rawvideo -pix_fmt yuv422p '" + raw + "'", &out);
    std::vector<std::vector<BYTE>> frames;
    FILE *f = fopen(raw.c_str(), "rb");
    if (f == nullptr)
        return frames;
    // One full luma plane plus two chroma planes of half the width: 160x120 gives 19200 + 2 * 9600
    // = 38400 bytes. The raw file has no header, so a wrong width or height would cut the frames
    // in the wrong places.
    const size_t size = static_cast<size_t>(width) * height * 2;
    std::vector<BYTE> frame(size);
    // Only whole frames are kept; a short read at the end stops the loop.
    while (fread(frame.data(), 1, size, f) == size)
        frames.push_back(frame);
    fclose(f);
    remove(raw.c_str());
    return frames;
}

}  // namespace capturetest
