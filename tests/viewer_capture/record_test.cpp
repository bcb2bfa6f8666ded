// Recording: both branches of the recording graph into AVI files that
// ffprobe and ffmpeg read back, the capture stream held and released, an
// audio branch, and a device removed while recording.
#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture_fixture.h"
#include "engine/capture_graph.h"
#include "media/test.h"
#include "media_fixture.h"
#include "ui/png.h"
#include "ui/test.h"

// A pass-through element registered as "NyTitle Overlay Filter", standing
// for the title overlay filter.
struct TestTitle {
    GstBaseTransform parent;
};
struct TestTitleClass {
    GstBaseTransformClass parent_class;
};
G_DEFINE_TYPE(TestTitle, test_title, GST_TYPE_BASE_TRANSFORM)

static GstStaticPadTemplate kTitleSink = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                                                 GST_STATIC_CAPS("video/x-raw, format=(string){YUY2,BGR}"));
static GstStaticPadTemplate kTitleSrc = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                                                GST_STATIC_CAPS("video/x-raw, format=(string){YUY2,BGR}"));

static void test_title_class_init(TestTitleClass *klass)
{
    GstElementClass *e = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(e, "NyTitle Overlay Filter", "Filter/Effect/Video", "A pass-through",
                                          "tests");
    gst_element_class_add_static_pad_template(e, &kTitleSink);
    gst_element_class_add_static_pad_template(e, &kTitleSrc);
    GST_BASE_TRANSFORM_CLASS(klass)->passthrough_on_same_caps = TRUE;
}
static void test_title_init(TestTitle *) {}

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

// Without the title filter: the capture pin through the compressor into the
// file, the preview through a Smart Tee the builder puts in. Held, the graph
// runs and the preview shows frames while none reaches the file; released,
// ten seconds of video go in, and the file has each frame that passed the
// compressor.
TEST_F(RecordTest, TenSecondsThroughACompressorWithTheStreamFirstHeld)
{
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
        // YUY2 into planes: Y, then U, then V of each pair.
        std::vector<BYTE> planar(yuy2[f].size());
        BYTE *y = planar.data(), *u = y + kW * kH, *v = u + kW * kH / 2;
        for (size_t i = 0; i < yuy2[f].size(); i += 4) {
            *y++ = yuy2[f][i];
            *u++ = yuy2[f][i + 1];
            *y++ = yuy2[f][i + 2];
            *v++ = yuy2[f][i + 3];
        }
        EXPECT_EQ(planar, decoded[f]) << "frame " << f;
    }
}

// With the title filter registered: the capture pin through it into a Smart
// Tee of the graph's own, the tee's capture output recorded, its preview
// output shown.
TEST_F(RecordTest, TitleFilterBranchRecordsFromTheTeeAndPreviewsFromItsPreviewPin)
{
    ASSERT_TRUE(gst_element_register(nullptr, "orvtesttitle", GST_RANK_NONE, test_title_get_type()));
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
    EXPECT_EQ(graph.m_pTitleSettings, nullptr) << "the stand-in has no settings interface";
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
    graph.SetCaptureRunning(TRUE);
    ASSERT_TRUE(wait([&] { return recorded.count() >= 40 && shown.count() >= 5; }));
    graph.TeardownGraph();
    clock.reset();
    const std::vector<std::string> streams = probe_streams(path_);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_LE(std::labs(std::stol(field(streams[0], 4)) - static_cast<long>(recorded.count())), 1) << streams[0];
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
    const size_t frames = recorded.count();
    graph.TeardownGraph();
    MediaTestHostShutdown();
    clock.reset();
    const std::vector<std::string> streams = probe_streams(path_);
    ASSERT_EQ(streams.size(), 1u) << "the file is complete";
    EXPECT_LE(std::labs(std::stol(field(streams[0], 4)) - static_cast<long>(frames)), 1) << streams[0];
    std::string out;
    EXPECT_EQ(run("ffmpeg -v error -i '" + path_ + "' -f null -", &out), 0) << out;
    EXPECT_EQ(out, "") << "it plays without an error";
}

}  // namespace
