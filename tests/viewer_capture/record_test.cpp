// Recording: both branches of the recording graph into AVI files that
// ffprobe and ffmpeg read back, the capture stream held and released, an
// audio branch, and a device removed while recording.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture_fixture.h"
#include "engine/capture_graph.h"
#include "media/test.h"
#include "media_fixture.h"
#include "nytitle.h"
#include "ui/png.h"
#include "ui/test.h"
#include "orv_build_paths.h"

namespace {

using namespace capturetest;

constexpr UINT kGraphMessage = WM_USER + 1;
LONG g_graph_messages = 0;

LRESULT CALLBACK main_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == kGraphMessage)
        ++g_graph_messages;
    return DefWindowProc(window, message, wparam, lparam);
}

class RecordTest : public CaptureGraphTest {
protected:
    void SetUp() override
    {
        CaptureGraphTest::SetUp();
        WNDCLASS wc{};
        wc.lpfnWndProc = main_window;
        wc.lpszClassName = "RecordTestMain";
        RegisterClass(&wc);
        window_ = CreateWindowEx(0, "RecordTestMain", "Tessavue", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr,
                                 nullptr, nullptr);
        pane_ = CreateWindowEx(0, "Static", "", WS_CHILD | WS_VISIBLE, 10, 10, 322, 242, window_, nullptr, nullptr,
                               nullptr);
        path_ = mediatest::temp_dir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".avi";
    }
    void TearDown() override
    {
        DestroyWindow(window_);
        MediaTestAudioTestSource(FALSE);
        CaptureGraphTest::TearDown();
    }

    CaptureParams params(const char *compressor, int width = 320, int height = 240)
    {
        CaptureParams p{};
        p.nCompressor = compressor_index(compressor);
        EXPECT_GE(p.nCompressor, 0) << compressor;
        p.nWidth = width;
        p.nHeight = height;
        p.nMasterStream = -1;
        p.strOutputPath = path_.c_str();
        return p;
    }

    // Waits in real time for a condition (the graph runs on the virtual clock).
    template <typename Done>
    static bool wait(Done done, int seconds = 60)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done() && std::chrono::steady_clock::now() < until) {
            PumpWaitingMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }

    HWND window_ = nullptr;
    HWND pane_ = nullptr;
    std::string path_;
};

std::string field(const std::string &line, int n)
{
    size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; ++i)
        at = line.find(',', at) + 1;
    return line.substr(at, line.find(',', at) - at);
}

// YUY2 into planes: Y, then U, then V of each pair.
std::vector<BYTE> yuy2_planar(const std::vector<BYTE> &yuy2, int width, int height)
{
    std::vector<BYTE> planar(yuy2.size());
    BYTE *y = planar.data(), *u = y + width * height, *v = u + width * height / 2;
    for (size_t i = 0; i + 3 < yuy2.size(); i += 4) {
        *y++ = yuy2[i];
        *u++ = yuy2[i + 1];
        *y++ = yuy2[i + 2];
        *v++ = yuy2[i + 3];
    }
    return planar;
}

// The title filter registered: NyTitle's plugin loaded into this process.
void register_title_filter()
{
    GError *error = nullptr;
    GstPlugin *plugin = gst_plugin_load_file(NYTITLE_PLUGIN, &error);
    ASSERT_NE(plugin, nullptr) << (error != nullptr ? error->message : "");
    gst_object_unref(plugin);
}

// The title masks: the overlay renderer's for the text, a fixed pattern for
// the clock (the real one changes with the time).
constexpr int kClockW = 24, kClockH = 10;
BYTE clock_value(int r, int c)
{
    static const BYTE kValues[] = {OVERLAY_OUTLINE, OVERLAY_TEXT, OVERLAY_TRANSPARENT};
    return kValues[(r * 7 + c * 3) % 3];
}
OverlayMask *fixed_clock(const char *, const char *, int *width, int *height)
{
    auto *m = static_cast<OverlayMask *>(std::malloc(kClockW * kClockH));
    for (int r = 0; r < kClockH; ++r)
        for (int c = 0; c < kClockW; ++c)
            m[r * kClockW + c] = clock_value(r, c);
    *width = kClockW;
    *height = kClockH;
    return m;
}
OverlayMask *overlay_text(const char *text, int *width, int *height) { return RenderTextMask(text, width, height); }
const TitleMaskRenderer kRenderer = {overlay_text, fixed_clock};

// The masks above while the object lives (also when a test stops early).
struct TestMasks {
    TestMasks() { SetTitleMaskRenderer(&kRenderer); }
    ~TestMasks() { SetTitleMaskRenderer(nullptr); }
    TestMasks(const TestMasks &) = delete;
    TestMasks &operator=(const TestMasks &) = delete;
};

// The luma bytes of a YUY2 frame (top-down) that differ from the title's
// mask upright in its top-left rows and the clock's at its bottom right
// (SIZE_MAX when the masks are missing).
size_t title_misses(const std::vector<BYTE> &frame, int width, int height, const char *title)
{
    int tw = 0, th = 0;
    OverlayMask *text = RenderTextMask(title, &tw, &th);
    size_t misses = 0, checked = 0;
    auto check = [&](int row, int col, BYTE v) {
        if (v == OVERLAY_TRANSPARENT || row < 0 || row >= height || col < 0 || col >= width)
            return;
        ++checked;
        misses += frame[static_cast<size_t>(row) * width * 2 + col * 2] != v;
    };
    for (int r = 0; r < th; ++r)
        for (int c = 0; c < tw; ++c)
            check(th - 1 - r, c, text[r * tw + c]);
    for (int r = 0; r < kClockH; ++r)
        for (int c = 0; c < kClockW; ++c)
            check(height - 1 - r, width - kClockW + c, clock_value(r, c));
    std::free(text);
    return checked > 100 ? misses : SIZE_MAX;
}

// `frame` with the title and the clock stamped in as the filter does.
std::vector<BYTE> with_title(std::vector<BYTE> frame, int width, int height, const char *title)
{
    int tw = 0, th = 0;
    OverlayMask *text = RenderTextMask(title, &tw, &th);
    auto put = [&](int row, int col, BYTE v) {
        if (v != OVERLAY_TRANSPARENT && row >= 0 && row < height && col >= 0 && col < width)
            frame[static_cast<size_t>(row) * width * 2 + col * 2] = v;
    };
    for (int r = 0; r < th; ++r)
        for (int c = 0; c < tw; ++c)
            put(th - 1 - r, c, text[r * tw + c]);
    for (int r = 0; r < kClockH; ++r)
        for (int c = 0; c < kClockW; ++c)
            put(height - 1 - r, width - kClockW + c, clock_value(r, c));
    std::free(text);
    return frame;
}

// Without the title filter: the capture pin through the compressor into the
// file, the preview through a Smart Tee the builder puts in. Held, the graph
// runs and the preview shows frames while none reaches the file; released,
// ten seconds of video go in, and the file has each frame that passed the
// compressor.
TEST_F(RecordTest, TenSecondsThroughACompressorWithTheStreamFirstHeld)
{
    // the title filter left out: its plugin stays loaded once a test of
    // this process has loaded it
    MediaTestHideFilter("nytitle");
    std::optional<mediatest::AutoClock> clock(std::in_place);
    CCaptureGraph graph;
    graph.m_hVideoOwner = pane_;
    ASSERT_TRUE(graph.StartCapture(params("MPEG-4 part 2")));
    EXPECT_TRUE(dialogs().empty());
    IBaseFilter *tee = nullptr;
    ASSERT_EQ(graph.m_pGraph->FindFilterByName(u"Smart Tee", &tee), S_OK) << "the preview through a Smart Tee";
    tee->Release();
    PinCounter shown(graph.m_pGraph, u"video renderer", u"Input");
    PinCounter recorded(graph.m_pGraph, u"Compressor", u"sink");
    ASSERT_TRUE(wait([&] { return shown.count() >= 10; }));
    EXPECT_EQ(recorded.count(), 0u) << "held: nothing goes into the file";
    // The preview is painted into the owner pane (the video window fills it).
    std::vector<BYTE> pixels(322 * 242 * 4);
    const bool painted = wait([&] {
        if (!UiTestGrab(pane_, pixels.data(), 322, 242))
            return false;
        size_t lit = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            lit += pixels[i] + pixels[i + 1] + pixels[i + 2] > 60;
        return lit > pixels.size() / 4 / 2;
    }, 10);
    EXPECT_TRUE(painted) << "the pane shows the video";
    if (const char *keep = getenv("ORV_SCREENSHOT"))
        UiSaveWindowPng(window_, keep);

    graph.SetCaptureRunning(TRUE);
    ASSERT_TRUE(wait([&] { return recorded.span() >= 10.0; }));
    graph.TeardownGraph();  // finishes the file
    clock.reset();
    const size_t frames = recorded.count();
    const std::vector<std::string> streams = probe_streams(path_);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(field(streams[0], 0), "mpeg4") << streams[0];
    EXPECT_EQ(field(streams[0], 2), "320");
    EXPECT_EQ(field(streams[0], 3), "240");
    const long in_file = std::stol(field(streams[0], 4));
    EXPECT_LE(std::labs(in_file - static_cast<long>(frames)), 1) << streams[0] << " of " << frames;
}

// Through a lossless encoder the multiplexer takes, the decoded frames are the
// captured ones.
TEST_F(RecordTest, LosslessRecordingDecodesToTheCapturedFrames)
{
    constexpr int kW = 320, kH = 240;
    std::optional<mediatest::AutoClock> clock(std::in_place);
    CCaptureGraph graph;
    graph.m_hVideoOwner = pane_;
    ASSERT_TRUE(graph.StartCapture(params("Huffyuv", kW, kH)));
    PinCounter captured(graph.m_pGraph, u"Color Space Converter", u"sink");
    captured.keep(20);
    graph.SetCaptureRunning(TRUE);
    ASSERT_TRUE(wait([&] { return captured.count() >= 30; }));
    graph.TeardownGraph();
    clock.reset();
    const std::vector<std::vector<BYTE>> yuy2 = captured.frames();
    const std::vector<std::vector<BYTE>> decoded = decode_yuv422p(path_, kW, kH);
    ASSERT_GE(decoded.size(), yuy2.size());
    for (size_t f = 0; f < yuy2.size(); ++f) {
        ASSERT_EQ(yuy2[f].size(), static_cast<size_t>(kW) * kH * 2);
        EXPECT_EQ(yuy2_planar(yuy2[f], kW, kH), decoded[f]) << "frame " << f;
    }
}

// With the title filter registered: the capture pin through it into a Smart
// Tee of the graph's own, the tee's capture output recorded (with the
// channel's title and the clock), its preview output shown.
TEST_F(RecordTest, TitleFilterBranchRecordsFromTheTeeAndPreviewsFromItsPreviewPin)
{
    register_title_filter();
    const TestMasks masks;
    {
        CCaptureGraph lists;
        IBaseFilter *found = nullptr;
        ASSERT_TRUE(lists.FindFilterByName("NyTitle Overlay Filter", &found)) << "registered";
        ASSERT_NE(found, nullptr);
        found->Release();
    }
    std::optional<mediatest::AutoClock> clock(std::in_place);
    CCaptureGraph graph;
    graph.m_hVideoOwner = pane_;
    graph.SetOverlayTitle("Gate", 1);
    ASSERT_TRUE(graph.StartCapture(params("MPEG-4 part 2")));
    ASSERT_NE(graph.m_pOverlayFilter, nullptr);
    ASSERT_NE(graph.m_pTitleSettings, nullptr) << "the filter's settings through the graph's filter";
    TitleSettings settings{};
    ASSERT_EQ(graph.m_pTitleSettings->GetSettings(&settings), S_OK);
    EXPECT_EQ(settings.channel, 1);
    ASSERT_NE(settings.description, nullptr);
    EXPECT_STREQ(settings.description, "Gate");
    IBaseFilter *tee = nullptr;
    ASSERT_EQ(graph.m_pGraph->FindFilterByName(u"Smart tee", &tee), S_OK);
    IPin *preview = GetOutPin(tee, 1), *renderer_in = nullptr, *peer = nullptr;
    ASSERT_NE(preview, nullptr);
    ASSERT_EQ(preview->ConnectedTo(&peer), S_OK);
    PIN_INFO info{};
    peer->QueryPinInfo(&info);
    FILTER_INFO finfo{};
    info.pFilter->QueryFilterInfo(&finfo);
    EXPECT_EQ(std::u16string(finfo.achName), u"video renderer") << "the tee's second output shows the preview";
    if (finfo.pGraph != nullptr)
        reinterpret_cast<IUnknown *>(finfo.pGraph)->Release();
    info.pFilter->Release();
    peer->Release();
    (void)renderer_in;
    tee->Release();

    PinCounter shown(graph.m_pGraph, u"video renderer", u"Input");
    PinCounter recorded(graph.m_pGraph, u"Compressor", u"sink");
    PinCounter stamped(graph.m_pGraph, u"NyTitle Overlay Filter", u"src");
    stamped.keep(3);
    graph.SetCaptureRunning(TRUE);
    ASSERT_TRUE(wait([&] { return recorded.count() >= 40 && shown.count() >= 5; }));
    graph.TeardownGraph();
    clock.reset();
    const std::vector<std::string> streams = probe_streams(path_);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_LE(std::labs(std::stol(field(streams[0], 4)) - static_cast<long>(recorded.count())), 1) << streams[0];
    const std::vector<std::vector<BYTE>> frames = stamped.frames();
    ASSERT_EQ(frames.size(), 3u);
    for (const std::vector<BYTE> &frame : frames) {
        ASSERT_EQ(frame.size(), 320u * 240 * 2);
        EXPECT_EQ(title_misses(frame, 320, 240, "CH2 Gate"), 0u) << "the recorded frames carry the title";
    }
}

// The filter in a pipeline of its own: the simulated device through NyTitle
// into a lossless encoder (planar 4:2:2, the same samples) and the AVI
// writer. The decoded frames are the
// device's with the title's mask upright in the top-left rows and the clock
// at the bottom right, exactly.
TEST_F(RecordTest, TitleFilterPipelineIntoALosslessFile)
{
    constexpr int kW = 320, kH = 240, kFrames = 8;
    register_title_filter();
    const TestMasks masks;
    std::optional<mediatest::AutoClock> clock(std::in_place);
    const std::string launch = "orvsrc num-buffers=" + std::to_string(kFrames) +
                               " ! video/x-raw,format=YUY2,width=320,height=240 ! nytitle name=title ! "
                               "videoconvert ! avenc_huffyuv ! avimux ! filesink location=\"" + path_ + "\"";
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(launch.c_str(), &error);
    ASSERT_NE(pipeline, nullptr) << (error != nullptr ? error->message : "");
    mediatest::take_part_in_clock(pipeline);
    GstElement *title = gst_bin_get_by_name(GST_BIN(pipeline), "title");
    CTransInPlaceFilter *filter = TransInPlaceFilterOfElement(title);
    ASSERT_NE(filter, nullptr);
    ITitleSettings *settings = nullptr;
    ASSERT_EQ(filter->NonDelegatingQueryInterface(IID_ITitleSettings, reinterpret_cast<void **>(&settings)), S_OK);
    TitleSettings s{};
    s.channel = 1;
    s.description = "Gate";
    ASSERT_EQ(settings->SetSettings(&s), S_OK);
    settings->Release();
    // The frames as they reach the filter (it changes them in place).
    struct Before {
        std::mutex lock;
        std::vector<std::vector<BYTE>> frames;
    } before;
    GstPad *sink = gst_element_get_static_pad(title, "sink");
    gst_pad_add_probe(
        sink, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *info, gpointer data) {
            auto *b = static_cast<Before *>(data);
            GstMapInfo map;
            if (gst_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), &map, GST_MAP_READ)) {
                std::lock_guard<std::mutex> hold(b->lock);
                b->frames.emplace_back(map.data, map.data + map.size);
                gst_buffer_unmap(GST_PAD_PROBE_INFO_BUFFER(info), &map);
            }
            return GST_PAD_PROBE_OK;
        },
        &before, nullptr);
    gst_object_unref(sink);
    gst_object_unref(title);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *m = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    // (no assertion before the pipeline is ended: a pipeline left playing
    // holds the device for the cases after this one)
    EXPECT_NE(m, nullptr) << "neither the end of the stream nor an error came";
    if (m != nullptr && GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
        GError *e = nullptr;
        gchar *debug = nullptr;
        gst_message_parse_error(m, &e, &debug);
        ADD_FAILURE() << e->message << " " << (debug != nullptr ? debug : "");
        g_clear_error(&e);
        g_free(debug);
    }
    if (m != nullptr)
        gst_message_unref(m);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    clock.reset();

    const std::vector<std::vector<BYTE>> decoded = decode_yuv422p(path_, kW, kH);
    ASSERT_EQ(decoded.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(before.frames.size(), static_cast<size_t>(kFrames));
    for (size_t f = 0; f < decoded.size(); ++f) {
        ASSERT_EQ(before.frames[f].size(), static_cast<size_t>(kW) * kH * 2);
        const std::vector<BYTE> expected = with_title(before.frames[f], kW, kH, "CH2 Gate");
        EXPECT_NE(expected, before.frames[f]);
        EXPECT_EQ(title_misses(expected, kW, kH, "CH2 Gate"), 0u);
        EXPECT_EQ(yuy2_planar(expected, kW, kH), decoded[f]) << "frame " << f;
    }
}

// With the audio branch (the test tone as the audio device): two streams.
TEST_F(RecordTest, AudioBranchGivesTwoStreams)
{
    // Through a lossless encoder and through one whose output buffers carry
    // no time of their own; every video frame recorded is in the file.
    struct Case {
        const char *compressor, *codec;
    };
    for (const Case &c : {Case{"Huffyuv", "huffyuv"}, Case{"MPEG-4 part 2", "mpeg4"}}) {
        SCOPED_TRACE(c.compressor);
        // On the real clock: the tone's samples come at the pace of the real
        // clock, and the multiplexer interleaves the two streams by their times.
        MediaTestAudioTestSource(TRUE);
        CCaptureGraph graph;
        graph.m_hVideoOwner = pane_;
        CaptureParams p = params(c.compressor);
        const std::string path = path_ + "." + c.codec + ".avi";
        p.strOutputPath = path.c_str();
        p.bRecordAudio = TRUE;
        p.nAudioDevice = 0;
        p.nMasterStream = 1;
        ASSERT_TRUE(graph.StartCapture(p));
        EXPECT_FALSE(graph.m_bAudioFailed);
        PinCounter recorded(graph.m_pGraph, u"Compressor", u"sink");
        PinCounter sound(graph.m_pGraph, u"Audio Capture Filter", u"Capture");
        graph.SetCaptureRunning(TRUE);
        ASSERT_TRUE(wait([&] { return recorded.span() >= 2.0; }, 30))
            << recorded.count() << " video frames, " << sound.count() << " audio blocks";
        graph.TeardownGraph();
        const std::vector<std::string> streams = probe_streams(path);
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_EQ(field(streams[0], 0), c.codec);
        EXPECT_EQ(streams[1].substr(0, 9), "pcm_s16le") << streams[1];
        std::string packets;
        EXPECT_EQ(run("ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets "
                      "-of csv=p=0 '" + path + "'",
                      &packets),
                  0);
        EXPECT_LE(std::labs(std::atol(packets.c_str()) - static_cast<long>(recorded.count())), 1)
            << packets << " of " << recorded.count() << ": every frame recorded is in the file";
    }
}

// The device leaves while recording: the main window hears of it, the
// capture graph reports the loss of its own device, and the file holds every
// frame recorded up to then, complete and readable.
TEST_F(RecordTest, RemovalWhileRecordingEndsWithAPlayableFile)
{
    std::optional<mediatest::AutoClock> clock(std::in_place);
    CCaptureGraph graph;
    graph.m_hVideoOwner = pane_;
    graph.SetNotifyWindow(window_, kGraphMessage);
    ASSERT_TRUE(graph.StartCapture(params("MPEG-4 part 2")));
    PinCounter recorded(graph.m_pGraph, u"Compressor", u"sink");
    graph.SetCaptureRunning(TRUE);
    ASSERT_TRUE(wait([&] { return recorded.count() >= 20; }));
    g_graph_messages = 0;
    MediaTestHostRemoveDevice();
    ASSERT_TRUE(wait([&] { return g_graph_messages > 0; })) << "the event reaches the window";
    EXPECT_FALSE(graph.HandleGraphEvent()) << "the capture device was lost";
    EXPECT_TRUE(graph.m_bAborted);
    const std::vector<std::string> shown = dialogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("Stopping Capture (Device Lost). Select New Capture Device"), std::string::npos);
    graph.TeardownGraph();
    MediaTestHostShutdown();
    clock.reset();
    // counted once the graph is down: frames captured before the removal
    // still reach the compressor until then
    const size_t frames = recorded.count();
    const std::vector<std::string> streams = probe_streams(path_);
    ASSERT_EQ(streams.size(), 1u) << "the file is complete";
    EXPECT_LE(std::labs(std::stol(field(streams[0], 4)) - static_cast<long>(frames)), 1) << streams[0];
    std::string out;
    EXPECT_EQ(run("ffmpeg -v error -i '" + path_ + "' -f null -", &out), 0) << out;
    EXPECT_EQ(out, "") << "it plays without an error";
}

}  // namespace
