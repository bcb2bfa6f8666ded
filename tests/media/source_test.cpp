// The capture source element "orvsrc" over the capture driver on the
// simulated device: its caps are the capture pin's ranges; every format, size
// and standard negotiates and gives the frames the driver gives a program
// that reads the pin itself (and orvcap writes); a format the pin does not
// offer fails clearly; a removed device ends the stream with an error.
#include <fcntl.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/iohost.h"
#include "kernel/rtl.h"
#include "kernel/ob.h"
#include "ks/client.h"
#include "media/test.h"
#include "media_fixture.h"
#include "orv_build_paths.h"

extern char **environ;

namespace {

using mediatest::Offer;
using mediatest::Pulled;

struct Standard {
    const char *rate;  // the caps' frame rate
    ULONG ks;          // the decoder standard it means
    bool lines525;
};
constexpr Standard k525{"30000/1001", KS_AnalogVideo_NTSC_M, true};
constexpr Standard k625{"25/1", KS_AnalogVideo_PAL_B, false};

[[maybe_unused]] const bool kGstreamer = (mediatest::init_gstreamer({"coreelements", "app"}), true);

class SourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(mediatest::start_host(&error)) << error;
    }
    void TearDown() override { MediaTestHostSetContent(MediaTestContentPicture); }
};

std::string launch(const std::string &format, int w, int h, const char *rate, const char *pin = "capture")
{
    return std::string("orvsrc pin=") + pin + " ! video/x-raw,format=" + format + ",width=" + std::to_string(w) +
           ",height=" + std::to_string(h) + ",framerate=" + rate + " ! appsink name=sink sync=false";
}

const GUID &subtype_of(const std::string &format)
{
    return format == "YUY2" ? MEDIASUBTYPE_YUY2
           : format == "UYVY" ? MEDIASUBTYPE_UYVY
           : format == "I420" ? MEDIASUBTYPE_I420
                              : MEDIASUBTYPE_RGB24;
}

// `count` frames of the capture pin read with the kernel-streaming client, as
// orvcap reads them: rows as the driver writes them. The reading thread takes
// part in the automatic clock meanwhile, as the element's streaming thread
// does.
std::vector<std::vector<uint8_t>> read_pin(const Offer &o, size_t count, const GUID &category = PINNAME_VIDEO_CAPTURE)
{
    mediatest::TakePartInClock reader;
    std::vector<std::vector<uint8_t>> out;
    ks::Filter filter;
    ULONG p = 0;
    ks::PinInfo info;
    std::vector<UCHAR> format;
    if (!mediatest::open_capture_pin(&filter, &p, &info, category) ||
        filter.video_format(p, info.ranges, subtype_of(o.format), o.width, o.height, &format) != ERROR_SUCCESS)
        return out;
    const ULONG image =
        reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER *>(format.data())->VideoInfoHeader.bmiHeader.biSizeImage;
    ks::Pin pin;
    std::vector<ks::Frame> frames(count, ks::Frame(image));
    if (pin.open(filter, p, format) != ERROR_SUCCESS || pin.set_state(KSSTATE_PAUSE) != ERROR_SUCCESS)
        return out;
    for (ks::Frame &f : frames)
        pin.submit(&f);
    pin.set_state(KSSTATE_RUN);
    for (size_t i = 0; i < count; ++i) {
        ks::Frame *done = nullptr;
        if (pin.wait(&done, 10000) != ERROR_SUCCESS || done->error != ERROR_SUCCESS)
            break;
        out.emplace_back(done->data.begin(), done->data.begin() + done->data_used);
    }
    pin.set_state(KSSTATE_STOP);
    pin.close_pin();
    return out;
}

// A driver frame as GStreamer lays it out: RGB rows top-down.
std::vector<uint8_t> as_gstreamer(const std::vector<uint8_t> &driver, const Offer &o)
{
    if (o.format != "BGR" || o.height <= 0)
        return driver;
    const size_t stride = driver.size() / static_cast<size_t>(o.height);
    std::vector<uint8_t> out(driver.size());
    for (int y = 0; y < o.height; ++y)
        std::memcpy(out.data() + y * stride, driver.data() + (o.height - 1 - y) * stride, stride);
    return out;
}

// Whether two runs of frames share a frame, the first of each left out (its
// deinterlaced picture depends on the stream before it). A stream's first
// frame is not always the same video frame (the device's first frame after a
// start is frame 0, 1 or 2), so the frame of the same number is looked for in
// a window.
bool overlap(const std::vector<std::vector<uint8_t>> &a, const std::vector<std::vector<uint8_t>> &b)
{
    for (size_t i = 1; i < a.size(); ++i)
        for (size_t j = 1; j < b.size(); ++j)
            if (a[i] == b[j])
                return true;
    return false;
}

std::vector<std::vector<uint8_t>> as_gstreamer(const std::vector<std::vector<uint8_t>> &driver, const Offer &o)
{
    std::vector<std::vector<uint8_t>> out;
    for (const auto &f : driver)
        out.push_back(as_gstreamer(f, o));
    return out;
}

// The heights a 525-line standard fills only five sixths of (black rows
// below): these sizes come at 25 frames a second alone.
bool is_625_line_size(int height) { return height == 576 || height == 288 || height == 144; }

// The standards a range offers a pipeline in this program (whose cameras
// show the standard the device runs): both, as the driver streams every
// size at either, less a 525-line one at a 625-line size. (The range's
// standards mask is no rate rule.)
std::vector<Standard> standards_of(const Offer &o)
{
    std::vector<Standard> s;
    if (!is_625_line_size(o.height))
        s.push_back(k525);
    s.push_back(k625);
    return s;
}

std::string name_of(const Offer &o, const Standard &s)
{
    return o.format + " " + std::to_string(o.width) + "x" + std::to_string(o.height) + " at " + s.rate;
}

// ---- caps and frames ----

TEST_F(SourceTest, CapsAreThePinsRanges)
{
    mediatest::AutoClock clock;
    const std::vector<Offer> offers = mediatest::capture_pin_offers();
    ASSERT_FALSE(offers.empty());

    // The element's caps once started: one structure a range, in order.
    const mediatest::Stopping src(gst_element_factory_make("orvsrc", nullptr));
    ASSERT_NE(src.get(), nullptr);
    ASSERT_NE(gst_element_set_state(src.get(), GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    GstPad *pad = gst_element_get_static_pad(src.get(), "src");
    GstCaps *caps = gst_pad_query_caps(pad, nullptr);
    gst_object_unref(pad);
    const auto release = [](GstCaps *c) { gst_caps_unref(c); };
    const std::unique_ptr<GstCaps, decltype(release)> hold_caps(caps, release);
    ASSERT_EQ(gst_caps_get_size(caps), offers.size()) << GST_PTR_FORMAT << caps;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure *s = gst_caps_get_structure(caps, i);
        gint w = 0, h = 0;
        gst_structure_get_int(s, "width", &w);
        gst_structure_get_int(s, "height", &h);
        EXPECT_EQ(gst_structure_get_string(s, "format"), offers[i].format) << i;
        EXPECT_EQ(w, offers[i].width) << i;
        EXPECT_EQ(h, offers[i].height) << i;
        if (offers[i].format != "BGR") {
            EXPECT_STREQ(gst_structure_get_string(s, "colorimetry"), "bt601") << i;
        }
        // the rates of the range's standards that fill its size
        std::set<std::string> rates;
        const GValue *rate = gst_structure_get_value(s, "framerate");
        for (guint k = 0; rate != nullptr && k < (GST_VALUE_HOLDS_LIST(rate) ? gst_value_list_get_size(rate) : 1); ++k) {
            gchar *text = gst_value_serialize(GST_VALUE_HOLDS_LIST(rate) ? gst_value_list_get_value(rate, k) : rate);
            rates.insert(text);
            g_free(text);
        }
        std::set<std::string> expected;
        for (const Standard &standard : standards_of(offers[i]))
            expected.insert(standard.rate);
        EXPECT_EQ(rates, expected) << offers[i].format << " " << w << "x" << h;
    }
}

// Every size of a format at each rate the driver streams it at (both, but
// for the sizes a 525-line field cannot fill; the ranges' standards masks are
// no rate rule), on the capture and the preview pin: a pipeline asking for
// it negotiates it, its frames come one interval of that rate apart, and
// they are the ones the pin gives a reader.
struct PinOfFormat {
    const char *format;
    const char *pin;  // orvsrc's name of it
};
void PrintTo(const PinOfFormat &p, std::ostream *out) { *out << p.format << " " << p.pin; }

class EveryRange : public SourceTest, public ::testing::WithParamInterface<PinOfFormat> {};

TEST_P(EveryRange, NegotiatesAndGivesTheFramesThePinGivesAReader)
{
    mediatest::AutoClock clock;
    MediaTestHostSetContent(MediaTestContentIdent);
    const GUID &category = std::string(GetParam().pin) == "preview" ? PINNAME_VIDEO_PREVIEW : PINNAME_VIDEO_CAPTURE;
    size_t combinations = 0;
    for (const Offer &o : mediatest::capture_pin_offers(category)) {
        if (o.format != GetParam().format)
            continue;
        for (const Standard &s : standards_of(o)) {
            ++combinations;
            MediaTestHostRestartVideo();
            const Pulled got = mediatest::pull(launch(o.format, o.width, o.height, s.rate, GetParam().pin), 14);
            ASSERT_EQ(got.error, "") << name_of(o, s);
            ASSERT_EQ(got.frames.size(), 14u) << name_of(o, s);
            EXPECT_NE(got.caps.find(std::string("framerate=(fraction)") + s.rate), std::string::npos)
                << name_of(o, s) << ": " << got.caps;
            std::string why;
            EXPECT_TRUE(mediatest::at_rate(got.marks, s.lines525 ? 30000 : 25, s.lines525 ? 1001 : 1, &why))
                << name_of(o, s) << ": " << why;
            MediaTestHostRestartVideo();
            const auto read = read_pin(o, 4, category);
            ASSERT_EQ(read.size(), 4u) << name_of(o, s);
            EXPECT_TRUE(overlap(got.frames, as_gstreamer(read, o))) << name_of(o, s);
        }
    }
    EXPECT_GE(combinations, 9u);  // I420: six sizes, three of them at both rates
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryRange,
                         ::testing::Values(PinOfFormat{"YUY2", "capture"}, PinOfFormat{"UYVY", "capture"},
                                           PinOfFormat{"I420", "capture"}, PinOfFormat{"BGR", "capture"},
                                           PinOfFormat{"YUY2", "preview"}, PinOfFormat{"UYVY", "preview"},
                                           PinOfFormat{"I420", "preview"}, PinOfFormat{"BGR", "preview"}),
                         [](const auto &p) { return std::string(p.param.format) + "_" + p.param.pin; });

// ---- orvcap ----

struct OrvcapCase {
    Offer offer;
    Standard standard;  // the one orvcap picks for the height
};

// The frames orvcap writes: YUV4MPEG2 (planar 4:2:2 for the packed formats)
// or raw bottom-up rows for RGB24.
std::vector<std::vector<uint8_t>> orvcap_frames(const std::string &file, const Offer &o)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<uint8_t>> frames;
    const size_t pixels = static_cast<size_t>(o.width) * o.height;
    if (o.format == "BGR") {
        for (size_t at = 0; at + pixels * 3 <= bytes.size(); at += pixels * 3)
            frames.emplace_back(bytes.begin() + at, bytes.begin() + at + pixels * 3);
        return frames;
    }
    const size_t plane_bytes = o.format == "I420" ? pixels * 3 / 2 : pixels * 2;
    size_t at = std::find(bytes.begin(), bytes.end(), '\n') - bytes.begin() + 1;
    const std::string frame_header = "FRAME\n";
    while (at + frame_header.size() + plane_bytes <= bytes.size()) {
        at += frame_header.size();
        std::vector<uint8_t> f(bytes.begin() + at, bytes.begin() + at + plane_bytes);
        at += plane_bytes;
        if (o.format != "I420") {  // planar 4:2:2 back to packed
            std::vector<uint8_t> packed(pixels * 2);
            const bool yuy2 = o.format == "YUY2";
            const uint8_t *y = f.data(), *u = y + pixels, *v = u + pixels / 2;
            for (size_t k = 0; k + 1 < pixels; k += 2) {
                uint8_t *m = packed.data() + 2 * k;
                m[yuy2 ? 0 : 1] = y[k];
                m[yuy2 ? 2 : 3] = y[k + 1];
                m[yuy2 ? 1 : 0] = u[k / 2];
                m[yuy2 ? 3 : 2] = v[k / 2];
            }
            f = packed;
        }
        frames.push_back(f);
    }
    return frames;
}

constexpr size_t kOrvcapFrames = 3;

TEST_F(SourceTest, FramesEqualWhatOrvcapWrites)
{
    // Each format once, both standards among them; orvcap takes the standard
    // from the height (576 and 288 lines are 625).
    const OrvcapCase cases[] = {
        {{"YUY2", 720, 576, 0}, k625},
        {{"UYVY", 720, 480, 0}, k525},
        {{"I420", 352, 288, 0}, k625},
        {{"BGR", 720, 480, 0}, k525},
    };
    // orvcap runs on the real clock in processes of its own, all at once; it
    // starts reading after the pin runs and may miss frames, so the rows its
    // frames are compared on are those where the picture does not move.
    const std::string frames = std::to_string(kOrvcapFrames);
    std::vector<pid_t> children;
    std::vector<std::string> files;
    for (const OrvcapCase &c : cases) {
        const Offer &o = c.offer;
        files.push_back(mediatest::temp_dir() + "/orvcap-" + o.format + "-" + std::to_string(o.height));
        const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
        const std::string format = o.format == "BGR" ? "RGB24" : o.format;
        const char *argv[] = {ORVCAP,           "--frames", frames.c_str(),     "--format",         format.c_str(), "--size",
                              size.c_str(),     "--output", files.back().c_str(), nullptr};
        // each orvcap claims the simulated device it runs in a runtime folder of its own
        const std::string runtime = files.back() + ".run";
        mkdir(runtime.c_str(), 0700);
        const std::string runtime_env = "XDG_RUNTIME_DIR=" + runtime;
        std::vector<char *> env;
        for (char **e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0)
                env.push_back(*e);
        env.push_back(const_cast<char *>(runtime_env.c_str()));
        env.push_back(nullptr);
        pid_t pid = 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(posix_spawn(&pid, ORVCAP, &actions, nullptr, const_cast<char **>(argv), env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        children.push_back(pid);
    }
    std::vector<Pulled> ours;
    {
        mediatest::AutoClock clock;
        for (const OrvcapCase &c : cases) {
            MediaTestHostRestartVideo();
            ours.push_back(mediatest::pull(launch(c.offer.format, c.offer.width, c.offer.height, c.standard.rate), 4));
        }
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Offer &o = cases[i].offer;
        const std::string what = name_of(o, cases[i].standard);
        ASSERT_EQ(ours[i].error, "") << what;
        const auto theirs = orvcap_frames(files[i], o);
        ASSERT_EQ(theirs.size(), kOrvcapFrames) << what;
        // The frames compared line by line (lines of `width` bytes), on the
        // lines where our frames stand still: the moving object's lines
        // depend on which frames a reader missed.
        const size_t row = static_cast<size_t>(o.width);
        const auto &f = ours[i].frames;
        size_t still = 0, rows = f[1].size() / row;
        std::vector<bool> same(rows, true);
        for (size_t r = 0; r < rows; ++r) {
            for (size_t k = 2; k < f.size(); ++k)
                same[r] = same[r] && std::equal(f[k].begin() + r * row, f[k].begin() + (r + 1) * row, f[1].begin() + r * row);
            still += same[r] ? 1 : 0;
        }
        EXPECT_GT(still, rows * 3 / 4) << what;
        for (size_t k = 1; k < theirs.size(); ++k) {
            const std::vector<uint8_t> t = as_gstreamer(theirs[k], o);
            ASSERT_EQ(t.size(), f[1].size()) << what;
            size_t differ = 0;
            for (size_t r = 0; r < rows; ++r)
                differ += same[r] && !std::equal(t.begin() + r * row, t.begin() + (r + 1) * row, f[1].begin() + r * row);
            EXPECT_EQ(differ, 0u) << what << ", orvcap's frame " << k;
        }
    }
}

TEST_F(SourceTest, FormatThePinDoesNotOfferFailsNegotiationClearly)
{
    mediatest::AutoClock clock;
    struct Case {
        const char *caps;
        const char *said;  // the message
    };
    const Case cases[] = {
        // no 720-wide I420
        {"video/x-raw,format=I420,width=720,height=480", "The Capture pin offers no format the pipeline accepts"},
        // 625-line sizes at 29.97, one the driver's range names 525-line
        // standards for: the rows a 525-line standard leaves black
        {"video/x-raw,format=YUY2,width=720,height=576,framerate=30000/1001",
         "The Capture pin offers no format the pipeline accepts: YUY2 720x576 is a size of the 625-line standards, "
         "offered at 25/1 only: a 525-line standard (30000/1001) fills 480 of its 576 rows and leaves the rest black"},
        {"video/x-raw,format=I420,width=352,height=288,framerate=30000/1001",
         "The Capture pin offers no format the pipeline accepts: I420 352x288 is a size of the 625-line standards, "
         "offered at 25/1 only: a 525-line standard (30000/1001) fills 240 of its 288 rows and leaves the rest black"},
        // a rate no standard gives: the rate asked, and those the pin gives
        {"video/x-raw,width=640,height=480,framerate=15/1",
         "The Capture pin offers no format the pipeline accepts: the pipeline asks for 15/1 frames a second, and the "
         "Capture pin gives 640x480 at 30000/1001 or 25/1"},
        {"video/x-raw,width=720,height=576,framerate=50/1",
         "The Capture pin offers no format the pipeline accepts: the pipeline asks for 50/1 frames a second, and the "
         "Capture pin gives 720x576 at 25/1"},
    };
    for (const Case &c : cases) {
        const Pulled got = mediatest::pull(std::string("orvsrc ! ") + c.caps + " ! appsink name=sink", 1);
        EXPECT_EQ(got.domain, GST_STREAM_ERROR) << c.caps;
        EXPECT_EQ(got.code, GST_STREAM_ERROR_FORMAT) << c.caps;
        EXPECT_EQ(got.error, c.said) << c.caps;
    }
}

// The device left on a 525-line standard (by an earlier capture, here or in
// another program): a capture at a 625-line size that names no frame rate
// switches it to a 625-line one and has picture in every row down to the
// driver's border (the last 4 of 288).
TEST_F(SourceTest, A625LineSizeAfterA525LineCaptureHasNoBlackRows)
{
    mediatest::AutoClock clock;
    ASSERT_EQ(mediatest::pull("orvsrc ! video/x-raw,width=720,height=480 ! appsink name=sink sync=false", 1).error, "");
    const Pulled got =
        mediatest::pull("orvsrc ! video/x-raw,format=I420,width=352,height=288 ! appsink name=sink sync=false", 3);
    ASSERT_EQ(got.error, "");
    ASSERT_EQ(got.frames.size(), 3u);
    EXPECT_NE(got.caps.find("framerate=(fraction)25/1"), std::string::npos) << got.caps;
    const std::vector<uint8_t> &luma = got.frames.back();
    ASSERT_GE(luma.size(), 352u * 288);
    std::vector<int> black;
    for (int row = 0; row < 284; ++row) {
        unsigned long sum = 0;
        for (int x = 0; x < 352; ++x)
            sum += luma[static_cast<size_t>(row) * 352 + x];
        if (sum / 352 < 20)
            black.push_back(row);
    }
    EXPECT_TRUE(black.empty()) << black.size() << " black rows from row " << black.front();
}

// A pipeline of appsinks ("sink" unless named otherwise), playing while
// the object lives (set to NULL on every path out of a test), its streaming
// threads taking part in the automatic clock. `before` sees the pipeline
// before it plays.
class Playing {
public:
    explicit Playing(const std::string &launch, const std::function<void(GstElement *)> &before = nullptr)
        : pipeline_(gst_parse_launch(launch.c_str(), nullptr))
    {
        if (pipeline_ == nullptr)
            return;
        mediatest::take_part_in_clock(pipeline_);
        mediatest::time_arrivals(pipeline_);
        if (before)
            before(pipeline_);
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    ~Playing()
    {
        if (pipeline_ == nullptr)
            return;
        stop();
        gst_object_unref(pipeline_);
    }
    Playing(const Playing &) = delete;
    Playing &operator=(const Playing &) = delete;
    bool made() const { return pipeline_ != nullptr; }
    // An element of the pipeline by its name (a reference of the caller's),
    // or NULL.
    GstElement *element(const char *name) const
    {
        return pipeline_ != nullptr ? gst_bin_get_by_name(GST_BIN(pipeline_), name) : nullptr;
    }
    // The next frame's time; NONE when none came within `wait`.
    GstClockTime next_time(GstClockTime wait = 10 * GST_SECOND, const char *sink = "sink")
    {
        const Taken got = take(1, wait, sink);
        return got.marks.empty() ? GST_CLOCK_TIME_NONE : got.marks[0].pts;
    }
    // Up to `count` frames of a sink (each within `wait`), their caps, and
    // the first error the pipeline posted.
    struct Taken {
        std::vector<mediatest::FrameMark> marks;
        std::string caps;
        std::string error;
    };
    Taken take(size_t count, GstClockTime wait, const char *sink)
    {
        Taken got;
        GstElement *appsink = pipeline_ != nullptr ? gst_bin_get_by_name(GST_BIN(pipeline_), sink) : nullptr;
        while (appsink != nullptr && got.marks.size() < count) {
            GstSample *sample = nullptr;
            g_signal_emit_by_name(appsink, "try-pull-sample", wait, &sample);
            if (sample == nullptr)
                break;
            GstBuffer *b = gst_sample_get_buffer(sample);
            got.marks.push_back(mediatest::mark_of(b));
            if (got.caps.empty()) {
                gchar *text = gst_caps_to_string(gst_sample_get_caps(sample));
                got.caps = text;
                g_free(text);
            }
            gst_sample_unref(sample);
        }
        if (appsink != nullptr)
            gst_object_unref(appsink);
        got.error = error();
        return got;
    }
    // The first error the pipeline posted ("" for none yet).
    std::string error()
    {
        if (pipeline_ == nullptr)
            return "no pipeline";
        if (error_.empty()) {
            GstBus *bus = gst_element_get_bus(pipeline_);
            if (GstMessage *m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
                GError *e = nullptr;
                gst_message_parse_error(m, &e, nullptr);
                error_ = e->message;
                g_clear_error(&e);
                gst_message_unref(m);
            }
            gst_object_unref(bus);
        }
        return error_;
    }
    // Ends the pipeline. (The stop takes part in the clock: time does not
    // jump to another stream's frame time-out while the stop holds the
    // device.)
    void stop()
    {
        mediatest::TakePartInClock stopping;
        gst_element_set_state(pipeline_, GST_STATE_NULL);
    }

private:
    GstElement *pipeline_;
    std::string error_;
};

// A capture pin that another capture holds, or that another pin's size
// keeps from opening, is refused with what holds it (the device host names
// other programs: tests/host).
TEST_F(SourceTest, APinAnotherCaptureHoldsIsRefusedSayingWhatHoldsIt)
{
    mediatest::AutoClock clock;
    struct Case {
        const char *holder;  // streaming first
        const char *caps;    // the capture pin's, asked for next
        const char *said;
    };
    const Case cases[] = {
        {"orvsrc", "video/x-raw,width=320,height=240",
         "The Capture pin is in use by another capture of this program, and it serves one capture at a time"},
        {"orvsrc pin=preview", "video/x-raw,width=720,height=480",
         "Another pin of the capture device streams at a size the Capture pin cannot share: the Capture pin gives "
         "640x480, 160x120, 320x240 at 30000/1001 beside it; take one of those, or wait until its stream has ended"},
    };
    for (const Case &c : cases) {
        Playing holder(std::string(c.holder) +
                       " ! video/x-raw,width=320,height=240,framerate=30000/1001 ! appsink name=sink sync=false "
                       "max-buffers=1 drop=true");
        ASSERT_NE(holder.next_time(), GST_CLOCK_TIME_NONE) << c.holder;

        const Pulled got = mediatest::pull(std::string("orvsrc ! ") + c.caps + " ! appsink name=sink", 1);
        EXPECT_EQ(got.domain, GST_RESOURCE_ERROR) << c.holder;
        EXPECT_EQ(got.code, GST_RESOURCE_ERROR_BUSY) << c.holder;
        EXPECT_EQ(got.error, c.said) << c.holder;
    }
}

// A capture refused beside a running preview changes nothing on the device.
// The caps' rate of 720x576 (25/1 alone) would switch the decoder, and with it
// the cameras, to PAL_B under the preview's 30000/1001: refused (its size is
// not the preview's raw frame), the device is written nothing, runs NTSC_M
// on, and the preview's frames come on, one 30000/1001 interval apart. A
// capture whose size shares the preview's raw frame but whose rate asks for
// the other standard (176x144 at 25/1 alone, or 25/1 named) is refused for
// that rate, the same way.
TEST_F(SourceTest, ACaptureRefusedBesideAPreviewChangesNothingOnTheDevice)
{
    mediatest::AutoClock clock;
    ks::Filter filter;
    ULONG capture_pin = 0;
    ks::PinInfo info;
    ASSERT_TRUE(mediatest::open_capture_pin(&filter, &capture_pin, &info));
    const auto standard = [&] {
        KSPROPERTY_VIDEODECODER_S r{};
        EXPECT_EQ(filter.get_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &r),
                  ERROR_SUCCESS);
        return r.Value;
    };
    struct Case {
        const char *preview, *capture;
        GQuark domain;
        int code;
        const char *said;  // the start of the error
    };
    const std::string rate = "Another pin of the capture device streams at 30000/1001 frames a second";
    const Case cases[] = {
        {"width=640,height=480", "width=720,height=576", GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_BUSY,
         "Another pin of the capture device streams at a size the Capture pin cannot share"},
        // sizes of one raw frame, but the capture's asks for the other standard
        {"width=352,height=240", "width=176,height=144", GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT, rate.c_str()},
        {"width=320,height=240", "width=320,height=240,framerate=25/1", GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT,
         rate.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.capture);
        ASSERT_EQ(mediatest::pull("orvsrc ! video/x-raw,width=320,height=240,framerate=30000/1001 ! appsink "
                                  "name=sink sync=false",
                                  1)
                      .error,
                  "");
        ASSERT_EQ(standard(), static_cast<ULONG>(KS_AnalogVideo_NTSC_M));
        Playing preview(std::string("orvsrc pin=preview ! video/x-raw,") + c.preview +
                        ",framerate=30000/1001 ! appsink name=sink sync=false");
        // (past the preview's start: while its sink holds the first frame
        // until the pipeline plays, the device may leave pictures out)
        const Playing::Taken started = preview.take(6, 10 * GST_SECOND, "sink");
        ASSERT_EQ(started.marks.size(), 6u) << started.error;
        GstClockTime last = started.marks.back().pts;

        const size_t writes = MediaTestHostRegisterWrites(nullptr, 0);
        const Pulled got = mediatest::pull(std::string("orvsrc ! video/x-raw,") + c.capture + " ! appsink name=sink", 1);
        EXPECT_EQ(got.domain, c.domain) << got.error;
        EXPECT_EQ(got.code, c.code) << got.error;
        EXPECT_EQ(got.error.rfind(c.said, 0), 0u) << got.error;
        EXPECT_EQ(MediaTestHostRegisterWrites(nullptr, 0), writes) << "the device was written";
        EXPECT_EQ(standard(), static_cast<ULONG>(KS_AnalogVideo_NTSC_M));
        // the preview's frames, those that came meanwhile first
        const GstClockTime interval = gst_util_uint64_scale(GST_SECOND, 1001, 30000);
        for (int i = 0; i < 15; ++i) {
            const GstClockTime t = preview.next_time();
            ASSERT_NE(t, GST_CLOCK_TIME_NONE);
            EXPECT_LE(t - last, interval + 1) << "frame " << i;
            last = t;
        }
    }
}

// The decoder's standard, as the property page reads it.
ULONG decoder_standard()
{
    ks::Filter filter;
    ULONG pin = 0;
    ks::PinInfo info;
    KSPROPERTY_VIDEODECODER_S r{};
    if (!mediatest::open_capture_pin(&filter, &pin, &info) ||
        filter.get_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &r) != ERROR_SUCCESS)
        return 0;
    return r.Value;
}

// Whether a pin of the device is open (by its category).
bool pin_open(const GUID &category)
{
    ks::Filter filter;
    ULONG pin = 0;
    ks::PinInfo info;
    return mediatest::open_capture_pin(&filter, &pin, &info, category) && info.instances.CurrentCount != 0;
}

// The device left on a standard by a capture at it.
void run_device_at(const Standard &s)
{
    ASSERT_EQ(mediatest::pull(std::string("orvsrc ! video/x-raw,width=320,height=240,framerate=") + s.rate +
                                  " ! appsink name=sink sync=false",
                              1)
                  .error,
              "");
    ASSERT_EQ(decoder_standard(), s.ks);
}

// Beside another pin's stream, caps that name no size get one the pin can
// share with it, at the rate of the standard the device keeps for it, and
// its frames come: beside a 525-line preview at 320x240 the capture pin's
// first size of that raw frame (640x480), beside a capture at 720x576 the
// preview pin's 720x576.
TEST_F(SourceTest, OpenCapsBesideAnotherStreamGetWhatThePinShares)
{
    mediatest::AutoClock clock;
    struct Case {
        const char *running;  // streaming first
        const char *open;     // the other pin, its caps open
        const char *size;     // what it gets
        Standard standard;
    };
    const Case cases[] = {
        {"orvsrc pin=preview ! video/x-raw,width=320,height=240,framerate=30000/1001", "orvsrc",
         "width=(int)640, height=(int)480", k525},
        {"orvsrc ! video/x-raw,width=720,height=576", "orvsrc pin=preview", "width=(int)720, height=(int)576", k625},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.running);
        run_device_at(k525);
        Playing running(std::string(c.running) + " ! appsink name=sink sync=false max-buffers=1 drop=true");
        ASSERT_NE(running.next_time(), GST_CLOCK_TIME_NONE);
        const Pulled got = mediatest::pull(std::string(c.open) + " ! appsink name=sink sync=false", 14);
        ASSERT_EQ(got.error, "");
        EXPECT_NE(got.caps.find(c.size), std::string::npos) << got.caps;
        EXPECT_NE(got.caps.find(std::string("framerate=(fraction)") + c.standard.rate), std::string::npos) << got.caps;
        std::string why;
        EXPECT_TRUE(mediatest::at_rate(got.marks, c.standard.lines525 ? 30000 : 25,
                                                  c.standard.lines525 ? 1001 : 1, &why))
            << why;
        EXPECT_NE(running.next_time(), GST_CLOCK_TIME_NONE) << "the first stream goes on";
    }
}

// Holds the streaming thread of each capture source of a pipeline at the
// start of its negotiation (its first caps query downstream) until every one
// of them has come there (or a few seconds went by), so that their pins are
// set up at once. (They spin rather than sleep there: a thread woken from a
// sleep would start its set-up well after the one that woke it.)
void set_up_together(GstElement *pipeline)
{
    struct Meeting {
        std::atomic<int> expected{0}, came{0};
    };
    auto meeting = std::make_shared<Meeting>();
    std::vector<GstPad *> pads;
    GstIterator *it = gst_bin_iterate_sources(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto *e = GST_ELEMENT(g_value_get_object(&item));
        if (std::string(GST_OBJECT_NAME(gst_element_get_factory(e))) == "orvsrc")
            pads.push_back(gst_element_get_static_pad(e, "src"));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    meeting->expected = static_cast<int>(pads.size());
    for (GstPad *pad : pads) {
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM,
            [](GstPad *p, GstPadProbeInfo *info, gpointer data) {
                // (the source's own negotiation: not a query another thread sends through the pad)
                GstTask *task = GST_PAD_TASK(p);
                if (GST_QUERY_TYPE(GST_PAD_PROBE_INFO_QUERY(info)) != GST_QUERY_CAPS || task == nullptr ||
                    task->thread != g_thread_self())
                    return GST_PAD_PROBE_OK;
                Meeting &m = **static_cast<std::shared_ptr<Meeting> *>(data);
                ++m.came;
                const gint64 until = g_get_monotonic_time() + 5 * G_TIME_SPAN_SECOND;
                while (m.came < m.expected && g_get_monotonic_time() < until) {
                }
                return GST_PAD_PROBE_REMOVE;
            },
            new std::shared_ptr<Meeting>(meeting),
            [](gpointer data) { delete static_cast<std::shared_ptr<Meeting> *>(data); });
        gst_object_unref(pad);
    }
}

// The capture and the preview pin in one pipeline, both at 720x576 (25/1
// alone), from a device running NTSC_M and PAL_B, either branch first, the
// two pins set up at once: each pin's set-up (the pin opened with the device
// as it is, then the standard switched) is done before the other pin of the
// program looks at the device, so the one opened first keeps no standard for
// the other while it is set up; both run, at 25/1.
struct TwoPins {
    const char *name;
    Standard from;
    bool capture_first;
};
void PrintTo(const TwoPins &p, std::ostream *out) { *out << p.name; }

class TwoPinsInOnePipeline : public SourceTest, public ::testing::WithParamInterface<TwoPins> {};

TEST_P(TwoPinsInOnePipeline, BothRunAtTheRateOfTheirSize)
{
    const TwoPins &c = GetParam();
    mediatest::AutoClock clock;
    const std::string capture = "orvsrc ! video/x-raw,width=720,height=576 ! appsink name=capture sync=false "
                                "max-buffers=16",
                      preview = "orvsrc pin=preview ! video/x-raw,width=720,height=576 ! appsink name=preview "
                                "sync=false max-buffers=16";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        run_device_at(c.from);
        Playing both(c.capture_first ? capture + " " + preview : preview + " " + capture, set_up_together);
        ASSERT_TRUE(both.made());
        for (const char *name : {"capture", "preview"}) {
            const Playing::Taken got = both.take(14, 10 * GST_SECOND, name);
            EXPECT_EQ(got.error, "") << name;
            ASSERT_EQ(got.marks.size(), 14u) << name << ": " << got.error;
            EXPECT_NE(got.caps.find("framerate=(fraction)25/1"), std::string::npos) << name << ": " << got.caps;
            std::string why;
            EXPECT_TRUE(mediatest::at_rate(got.marks, 25, 1, &why)) << name << ": " << why;
        }
        both.stop();
        EXPECT_EQ(decoder_standard(), static_cast<ULONG>(KS_AnalogVideo_PAL_B));
    }
}

INSTANTIATE_TEST_SUITE_P(SourceTest, TwoPinsInOnePipeline,
                         ::testing::Values(TwoPins{"FromNtscCaptureFirst", k525, true},
                                           TwoPins{"FromNtscPreviewFirst", k525, false},
                                           TwoPins{"FromPalCaptureFirst", k625, true},
                                           TwoPins{"FromPalPreviewFirst", k625, false}),
                         [](const auto &p) { return std::string(p.param.name); });

// One pipeline with a capture branch whose caps name a size and a preview
// branch whose caps name none, either branch first, from a device running
// either line count: whichever branch's thread sets its pin up first, the
// preview takes a size that shares the capture's raw frame, at its rate, and
// both run.
struct NamedBesideOpen {
    const char *name;
    const char *capture;  // the capture's caps
    Standard from;        // the device's standard before
    bool capture_first;
    std::vector<std::string> preview;  // the sizes the preview may get (any that shares the capture's raw frame)
    Standard runs;                     // the rate both get
};
void PrintTo(const NamedBesideOpen &p, std::ostream *out) { *out << p.name; }

class NamedBesideOpenCaps : public SourceTest, public ::testing::WithParamInterface<NamedBesideOpen> {};

// The sizes made from 640-sample 525-line fields.
const std::vector<std::string> kFields640 = {"width=(int)640, height=(int)480", "width=(int)320, height=(int)240",
                                             "width=(int)160, height=(int)120"};

TEST_P(NamedBesideOpenCaps, BothRunWhicheverSetsUpFirst)
{
    const NamedBesideOpen &c = GetParam();
    mediatest::AutoClock clock;
    const std::string capture = std::string("orvsrc ! video/x-raw,") + c.capture +
                                " ! appsink name=capture sync=false max-buffers=16",
                      preview = "orvsrc pin=preview ! appsink name=preview sync=false max-buffers=16";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        run_device_at(c.from);
        Playing both(c.capture_first ? capture + " " + preview : preview + " " + capture, set_up_together);
        ASSERT_TRUE(both.made());
        for (const char *name : {"capture", "preview"}) {
            const Playing::Taken got = both.take(12, 10 * GST_SECOND, name);
            EXPECT_EQ(got.error, "") << name;
            ASSERT_EQ(got.marks.size(), 12u) << name << ": " << got.error;
            EXPECT_NE(got.caps.find(std::string("framerate=(fraction)") + c.runs.rate), std::string::npos)
                << name << ": " << got.caps;
            if (std::string(name) == "preview") {
                EXPECT_TRUE(std::any_of(c.preview.begin(), c.preview.end(),
                                        [&](const std::string &size) { return got.caps.find(size) != std::string::npos; }))
                    << got.caps;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    SourceTest, NamedBesideOpenCaps,
    ::testing::Values(
        NamedBesideOpen{"A720x576CaptureFirst", "width=720,height=576", k525, true, {"width=(int)720, height=(int)576"},
                        k625},
        NamedBesideOpen{"A720x576PreviewFirst", "width=720,height=576", k525, false, {"width=(int)720, height=(int)576"},
                        k625},
        NamedBesideOpen{"A720x480CaptureFirst", "width=720,height=480", k625, true, {"width=(int)720, height=(int)480"},
                        k625},
        NamedBesideOpen{"A720x480PreviewFirst", "width=720,height=480", k625, false, {"width=(int)720, height=(int)480"},
                        k625},
        NamedBesideOpen{"A320x240CaptureFirst", "width=320,height=240", k525, true, kFields640, k525},
        NamedBesideOpen{"A320x240PreviewFirst", "width=320,height=240", k525, false, kFields640, k525}),
    [](const auto &p) { return std::string(p.param.name); });

// A capture whose size shares the still pin's raw frame only at the
// standard it leaves is refused before anything changes. The still pin open
// at 352x240 (whose raw frame is that of 525-line fields on either
// standard) keeps no standard, but a capture at 352x288 (25/1 alone) on the
// device running NTSC_M would be refused once the device runs PAL_B: its
// caps beside the still pin leave that size out at 25/1, the capture is
// told what holds the raw frame and what it takes, and the device runs
// NTSC_M on.
TEST_F(SourceTest, ASwitchAfterWhichThePinIsRefusedIsUndone)
{
    mediatest::AutoClock clock;
    run_device_at(k525);
    Playing still("orvsrc pin=still ! video/x-raw,format=YUY2,width=352,height=240 ! appsink name=sink sync=false "
                  "async=false");
    for (int i = 0; i < 2000 && !pin_open(PINNAME_VIDEO_STILL); ++i)
        g_usleep(1000);
    ASSERT_TRUE(pin_open(PINNAME_VIDEO_STILL));
    const Pulled got =
        mediatest::pull("orvsrc ! video/x-raw,format=YUY2,width=352,height=288 ! appsink name=sink sync=false", 1);
    EXPECT_EQ(got.domain, GST_RESOURCE_ERROR) << got.error;
    EXPECT_EQ(got.code, GST_RESOURCE_ERROR_BUSY) << got.error;
    EXPECT_EQ(got.error, "The Still pin of the capture device is open at 352x240 in this program, waiting for the "
                         "button, and the pins of the device share one raw frame: the Capture pin gives 352x240 at "
                         "30000/1001 beside it; take one of those, or wait until the Still pin is closed");
    EXPECT_EQ(decoder_standard(), static_cast<ULONG>(KS_AnalogVideo_NTSC_M)) << "the device was switched";
    EXPECT_TRUE(pin_open(PINNAME_VIDEO_STILL));
}

// The capture pin and the preview pin stream at once in one program, each
// in a pipeline of its own; when either pipeline ends, the other's frames go
// on.
TEST_F(SourceTest, WhenEitherOfTwoVideoStreamsEndsTheOtherGoesOn)
{
    mediatest::AutoClock clock;
    const std::string caps = " ! video/x-raw,format=YUY2,width=320,height=240,framerate=30000/1001 ! "
                             "appsink name=sink sync=false max-buffers=4 drop=true";
    for (const bool preview_ends : {true, false}) {
        SCOPED_TRACE(preview_ends ? "the preview ends" : "the capture ends");
        Playing capture("orvsrc" + caps);
        ASSERT_NE(capture.next_time(5 * GST_SECOND), GST_CLOCK_TIME_NONE) << "the capture streams";
        Playing preview("orvsrc pin=preview" + caps);
        ASSERT_NE(preview.next_time(5 * GST_SECOND), GST_CLOCK_TIME_NONE) << "the preview streams";
        Playing &ending = preview_ends ? preview : capture, &going_on = preview_ends ? capture : preview;
        ASSERT_NE(ending.next_time(5 * GST_SECOND), GST_CLOCK_TIME_NONE);
        ending.stop();
        for (int n = 0; n < 30; ++n)
            ASSERT_NE(going_on.next_time(5 * GST_SECOND), GST_CLOCK_TIME_NONE)
                << "frame " << n << " after the other stream ended";
    }
}

// ---- dropped frames ----

TEST_F(SourceTest, FramesTheDeviceDropsAreCountedAndMarked)
{
    mediatest::AutoClock clock;
    Playing playing("orvsrc name=src ! video/x-raw,width=320,height=240 ! appsink name=sink sync=false");
    // (past the start: the device may leave pictures out while the sink
    // holds the first frame until the pipeline plays)
    ASSERT_EQ(playing.take(6, 10 * GST_SECOND, "sink").marks.size(), 6u);
    const auto release = [](GstElement *e) { gst_object_unref(e); };
    const std::unique_ptr<GstElement, decltype(release)> src(playing.element("src"), release);
    guint64 before = 0;
    g_object_get(src.get(), "frames-dropped", &before, nullptr);
    // Three frames come short: the driver drops them; the frame after them
    // says so.
    MediaTestHostShortFrames(3);
    bool marked = false;
    for (int i = 0; i < 10 && !marked; ++i) {
        const Playing::Taken got = playing.take(1, 10 * GST_SECOND, "sink");
        ASSERT_EQ(got.marks.size(), 1u) << got.error;
        marked = got.marks[0].discont;
    }
    EXPECT_TRUE(marked);
    guint64 dropped = 0;
    g_object_get(src.get(), "frames-dropped", &dropped, nullptr);
    EXPECT_EQ(dropped - before, 3u);
}

// ---- the rate check ----

// The streaming thread held outside the clock while time goes on (as a sink
// holds the first frame until the pipeline plays, for as long as a loaded
// machine takes to let it go): the device fills the reads queued on the pin
// meanwhile, and they come all at once after it. They are out of step with
// the device, and the rate is counted from the frames that came as the
// device made them.
TEST_F(SourceTest, FramesThatLayInTheDriverWhileTheirThreadWaitedElsewhereDoNotCountForTheRate)
{
    mediatest::AutoClock clock;
    struct Hold {
        GMutex lock;
        GCond over;
        bool done = false;
        Hold()
        {
            g_mutex_init(&lock);
            g_cond_init(&over);
        }
        ~Hold()
        {
            g_cond_clear(&over);
            g_mutex_clear(&lock);
        }
    } hold;
    const auto hold_first_frame = [&hold](GstElement *pipeline) {
        GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        GstPad *pad = gst_element_get_static_pad(sink, "sink");
        // (after the probe that times the frame's arrival)
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *, gpointer data) {
                auto *h = static_cast<Hold *>(data);
                // 400 ms, ten frames, go by on the clock
                HANDLE timer = CreateThread(
                    nullptr, 0,
                    [](LPVOID p) -> DWORD {
                        auto *over = static_cast<Hold *>(p);
                        Sleep(400);
                        g_mutex_lock(&over->lock);
                        over->done = true;
                        g_cond_signal(&over->over);
                        g_mutex_unlock(&over->lock);
                        return 0;
                    },
                    h, 0, nullptr);
                // (a clock that does not go on meanwhile ends the wait after 10 s)
                const gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
                g_mutex_lock(&h->lock);
                while (!h->done && g_cond_wait_until(&h->over, &h->lock, until)) {
                }
                g_mutex_unlock(&h->lock);
                WaitForSingleObject(timer, INFINITE);
                CloseHandle(timer);
                return GST_PAD_PROBE_REMOVE;
            },
            &hold, nullptr);
        gst_object_unref(pad);
        gst_object_unref(sink);
    };
    Playing playing("orvsrc ! video/x-raw,width=320,height=240,framerate=25/1 ! appsink name=sink sync=false",
                    hold_first_frame);
    const Playing::Taken got = playing.take(14, 10 * GST_SECOND, "sink");
    ASSERT_EQ(got.marks.size(), 14u) << got.error;
    // The four queued reads, filled while the thread was held, came at once.
    // (The device may make the next frame at that very time, which cannot be
    // told apart.)
    const std::vector<mediatest::FrameMark> &m = got.marks;
    EXPECT_GE(m[1].came - m[0].came, 400 * GST_MSECOND);
    EXPECT_TRUE(m[0].in_step);
    for (size_t i = 1; i <= 4; ++i) {
        EXPECT_FALSE(m[i].in_step) << i;
        EXPECT_EQ(m[i].came, m[1].came) << i;
    }
    EXPECT_EQ(m[5].in_step, m[5].came != m[1].came);
    for (size_t i = 6; i < m.size(); ++i)
        EXPECT_TRUE(m[i].in_step) << i;
    std::string why;
    EXPECT_TRUE(mediatest::at_rate(m, 25, 1, &why)) << why;
}

// ---- the still pin ----

// The still pin beside the capture pin in one pipeline, the still pin
// running first: the capture runs, the still branch's sink prerolls without
// a frame, and each press of the snapshot button (held until its frame
// came) gives one still frame of the still pin's format; no press, no frame.
// An open still pin keeps no standard of its own: a capture at a size of the
// other standard (720x576 on a device running NTSC_M, as the README's example
// of the still pin asks) switches the device to it as it would alone.
TEST_F(SourceTest, TheStillPinGivesAFramePerPressBesideARunningCapture)
{
    mediatest::AutoClock clock;
    struct Case {
        int width, height;
        const char *capture_rate;  // in the capture's caps
    };
    for (const Case c : {Case{320, 240, "30000/1001"}, Case{720, 576, "25/1"}}) {
        const std::string size = "width=" + std::to_string(c.width) + ",height=" + std::to_string(c.height);
        SCOPED_TRACE(size);
        // the device runs a 525-line standard
        ASSERT_EQ(mediatest::pull("orvsrc ! video/x-raw,width=320,height=240,framerate=30000/1001 ! appsink "
                                  "name=sink sync=false",
                                  1)
                      .error,
                  "");
        // the still pin first: the capture source waits until the still pin
        // runs and has told its sink that no frame may come for a while (the
        // capture's sink does not hold the pipeline back: the still pin's
        // sink alone must let it play)
        std::atomic<bool> gap{false};
        Playing playing("orvsrc pin=still ! video/x-raw,format=YUY2," + size +
                            " ! appsink name=stills sync=false orvsrc name=capture ! video/x-raw,format=YUY2," +
                            size + " ! appsink name=frames sync=false async=false max-buffers=4 drop=true",
                        [&](GstElement *pipeline) {
                            GstElement *stills = gst_bin_get_by_name(GST_BIN(pipeline), "stills");
                            GstPad *still_in = gst_element_get_static_pad(stills, "sink");
                            gst_pad_add_probe(
                                still_in, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                                [](GstPad *, GstPadProbeInfo *info, gpointer seen) {
                                    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_GAP)
                                        *static_cast<std::atomic<bool> *>(seen) = true;
                                    return GST_PAD_PROBE_OK;
                                },
                                &gap, nullptr);
                            gst_object_unref(still_in);
                            gst_object_unref(stills);
                            GstElement *capture = gst_bin_get_by_name(GST_BIN(pipeline), "capture");
                            gst_element_set_locked_state(capture, TRUE);
                            gst_object_unref(capture);
                        });
        ASSERT_TRUE(playing.made());
        GstElement *capture = playing.element("capture");
        GstElement *stills = playing.element("stills");
        GstElement *frames = playing.element("frames");
        const auto release = [](GstElement *e) { gst_object_unref(e); };
        const std::unique_ptr<GstElement, decltype(release)> hold_capture(capture, release),
            hold_stills(stills, release), hold_frames(frames, release);
        const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
        while (!gap && g_get_monotonic_time() < deadline)
            g_usleep(1000);
        ASSERT_TRUE(gap) << "the still pin's sink was never told that frames may not come";
        gst_element_set_locked_state(capture, FALSE);
        ASSERT_TRUE(gst_element_sync_state_with_parent(capture));

        const size_t frame_size = static_cast<size_t>(c.width) * c.height * 2;
        const auto next = [&](GstElement *sink, GstClockTime wait) {
            GstSample *sample = nullptr;
            g_signal_emit_by_name(sink, "try-pull-sample", wait, &sample);
            const bool got = sample != nullptr;
            if (sample != nullptr) {
                EXPECT_EQ(gst_buffer_get_size(gst_sample_get_buffer(sample)), frame_size);
                gst_sample_unref(sample);
            }
            return got;
        };
        // frames the driver made from now on: those queued in the sink and
        // in the element's reads are let through first
        const auto capture_runs = [&](int count) {
            while (next(frames, 0)) {
            }
            for (int i = 0; i < 4 + count; ++i)
                if (!next(frames, 10 * GST_SECOND))
                    return false;
            return true;
        };
        ASSERT_TRUE(capture_runs(2)) << "the capture beside the still pin gives no frames";
        GstPad *capture_out = gst_element_get_static_pad(capture, "src");
        GstCaps *caps = gst_pad_get_current_caps(capture_out);
        gst_object_unref(capture_out);
        ASSERT_NE(caps, nullptr);
        gchar *text = gst_caps_to_string(caps);
        EXPECT_NE(std::string(text).find(std::string("framerate=(fraction)") + c.capture_rate), std::string::npos)
            << text;
        g_free(text);
        gst_caps_unref(caps);
        EXPECT_FALSE(next(stills, 0)) << "a still frame without a press";
        for (int press = 1; press <= 2; ++press) {
            MediaTestHostPressButton(TRUE);
            EXPECT_TRUE(next(stills, 10 * GST_SECOND)) << "no still frame for press " << press;
            ASSERT_TRUE(capture_runs(2)) << "press " << press;
            MediaTestHostPressButton(FALSE);
            ASSERT_TRUE(capture_runs(2)) << "press " << press;
            EXPECT_FALSE(next(stills, 0)) << "a second still frame for press " << press;
        }
    }
}

// ---- removal ----

// Streaming threads that entered and left their task, counted as they go.
struct StreamThreads {
    std::atomic<int> entered{0}, left{0};
    static GstBusSyncReply count(GstBus *, GstMessage *m, gpointer self)
    {
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_STREAM_STATUS) {
            GstStreamStatusType type;
            gst_message_parse_stream_status(m, &type, nullptr);
            auto *t = static_cast<StreamThreads *>(self);
            if (type == GST_STREAM_STATUS_TYPE_ENTER)
                t->entered++;
            else if (type == GST_STREAM_STATUS_TYPE_LEAVE)
                t->left++;
        }
        return GST_BUS_PASS;
    }
};

TEST_F(SourceTest, RemovedDeviceEndsTheStreamWithAnErrorAndLeavesNoThread)
{
    StreamThreads streaming;
    {
        mediatest::AutoClock clock;
        mediatest::Stopping pipeline(
            gst_parse_launch("orvsrc ! video/x-raw,width=320,height=240 ! appsink name=sink sync=false", nullptr));
        ASSERT_NE(pipeline.get(), nullptr);
        GstBus *bus = gst_element_get_bus(pipeline.get());
        gst_bus_set_sync_handler(bus, StreamThreads::count, &streaming, nullptr);
        gst_object_unref(bus);
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
        GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink");
        GstSample *first = nullptr;
        g_signal_emit_by_name(sink, "try-pull-sample", 10 * GST_SECOND, &first);
        gst_object_unref(sink);
        ASSERT_NE(first, nullptr);
        gst_sample_unref(first);

        MediaTestHostRemoveDevice();
        bus = gst_element_get_bus(pipeline.get());
        GstMessage *m = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GST_MESSAGE_ERROR);
        gst_object_unref(bus);
        ASSERT_NE(m, nullptr);
        GError *e = nullptr;
        gst_message_parse_error(m, &e, nullptr);
        EXPECT_TRUE(g_error_matches(e, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND)) << e->message;
        EXPECT_STREQ(e->message, "The capture device was removed");
        g_clear_error(&e);
        gst_message_unref(m);

        EXPECT_EQ(pipeline.stop(), GST_STATE_CHANGE_SUCCESS);
        MediaTestHostShutdown();
    }
    // The streaming thread left its task; no thread of the driver or the
    // host runs.
    EXPECT_EQ(streaming.entered.load(), 1);
    EXPECT_EQ(streaming.left.load(), 1);
    EXPECT_EQ(PsTestRunningSystemThreads(), 0u);
}

}  // namespace
