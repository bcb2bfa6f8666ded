// The viewer's capture graph on the simulated device: preview frames through
// the Sample Grabber into the guarded frame buffer, recording into AVI files
// (read back with ffprobe and ffmpeg), events, and leaving nothing behind.
#include <dirent.h>
#include <unistd.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture_fixture.h"
#include "engine/capture_graph.h"
#include "kernel/ob.h"
#include "media/test.h"
#include "media_fixture.h"
#include "ui/dialoghook.h"

namespace {

using namespace capturetest;

// A recording of 160x120 pictures with the lossless codec into `path`
// (empty: no file named).
CaptureParams SmallRecording(const std::string &path)
{
    CaptureParams p{};
    p.nCompressor = compressor_index("Huffyuv");
    EXPECT_GE(p.nCompressor, 0);
    p.nWidth = 160;
    p.nHeight = 120;
    p.nMasterStream = -1;
    p.strOutputPath = path.c_str();
    return p;
}

// ---- the frame buffer's guard ----

TEST(GrabberCallback, CopiesOnlyFramesOfTheGraphsSizeAndNeverUnderAReader)
{
    CGrabberCallback callback;
    std::vector<BYTE> a(12, 0xAA), b(12, 0xBB), wrong(9, 0xCC);
    callback.SetExpectedSize(12);
    EXPECT_EQ(callback.BufferCB(0, nullptr, 12), E_POINTER);
    ASSERT_EQ(callback.BufferCB(0, a.data(), 12), S_OK);
    EXPECT_EQ(callback.BufferCB(0, wrong.data(), 9), S_OK);
    EXPECT_EQ(callback.RejectedSamples(), 1) << "a sample of another size is counted, not copied";
    {
        CGrabberCallback::FrameAccess frame(callback);
        ASSERT_EQ(frame.Size(), 12);
        EXPECT_EQ(frame.Buffer()[0], 0xAA);
    }

    // A frame arriving while the window thread reads waits for the reader.
    std::atomic<bool> copied{false};
    std::thread streaming;
    {
        CGrabberCallback::FrameAccess frame(callback);
        streaming = std::thread([&] {
            callback.BufferCB(0, b.data(), 12);
            copied = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(copied) << "the copy waits while the frame is read";
        EXPECT_TRUE(std::all_of(frame.Buffer(), frame.Buffer() + 12, [](BYTE v) { return v == 0xAA; }));
    }
    streaming.join();
    CGrabberCallback::FrameAccess frame(callback);
    EXPECT_TRUE(std::all_of(frame.Buffer(), frame.Buffer() + 12, [](BYTE v) { return v == 0xBB; }));
}

// After a switch of the input the frames made before it, and those made
// within the margin after, go by however late they come, at most as many as
// can be on their way; the first one made later is taken, and so is every
// one after it. A frame's making is told by its sample time, which here
// keeps to the steady clock as the stream's frames keep to the clock (the
// least delay seen between a frame's making and its coming tells when a
// frame made now is made); a frame of another size neither counts nor is
// copied.
TEST(GrabberCallback, AfterASwitchLetsTheFramesMadeBeforeItGoBy)
{
    const auto now = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    const double start = now() - 10;  // the stream's start: its sample times count from there
    CGrabberCallback callback;
    callback.SetExpectedSize(4);
    std::vector<BYTE> frame(4), wrong(3, 0x33);
    // A frame made `age` seconds ago (negative: later), marked with `mark`.
    const auto deliver = [&](double age, BYTE mark) {
        std::fill(frame.begin(), frame.end(), mark);
        return callback.BufferCB(now() - start - age, frame.data(), 4);
    };
    const auto held = [&] {
        CGrabberCallback::FrameAccess access(callback);
        return access.Buffer() == nullptr ? -1 : access.Buffer()[0];
    };
    ASSERT_EQ(deliver(0.01, 0x10), S_OK);  // 10 ms on its way
    ASSERT_EQ(held(), 0x10);

    // Frames made before the switch, come late: none is taken.
    // (A margin of a second, so that a test machine that stops this thread
    // a while between the lines below still sees each frame where it is.)
    callback.FreeAndSkip(7, 1.0);
    for (BYTE n = 1; n <= 4; ++n) {
        EXPECT_EQ(deliver(0.05 * n, 0x10 + n), S_OK);
        EXPECT_EQ(callback.BufferCB(0, wrong.data(), 3), S_OK);
        EXPECT_EQ(held(), -1) << "an old frame " << int(n) << " after the switch";
    }
    EXPECT_EQ(deliver(-0.05, 0x20), S_OK);  // within the margin
    EXPECT_EQ(held(), -1);
    // One made past the margin is taken, before the count is used up, and so
    // is an older-looking one after it.
    EXPECT_EQ(deliver(-2.0, 0x21), S_OK);
    EXPECT_EQ(held(), 0x21);
    EXPECT_EQ(deliver(0.5, 0x22), S_OK);
    EXPECT_EQ(held(), 0x22);

    // However old the frames look, no more than the count go by.
    callback.FreeAndSkip(2, 0.16);
    EXPECT_EQ(deliver(0.5, 0x30), S_OK);
    EXPECT_EQ(deliver(0.5, 0x31), S_OK);
    EXPECT_EQ(held(), -1);
    EXPECT_EQ(deliver(0.5, 0x32), S_OK);
    EXPECT_EQ(held(), 0x32);

    // A plain free lets the next frame in; a new stream, whose sample times
    // start again, goes by the count alone until its first frame.
    callback.FreeAndSkip(2, 0.16);
    callback.Free();
    EXPECT_EQ(deliver(0.5, 0x40), S_OK);
    EXPECT_EQ(held(), 0x40);
    callback.SetExpectedSize(4);
    callback.FreeAndSkip(1, 0.16);
    EXPECT_EQ(deliver(-5, 0x50), S_OK);
    EXPECT_EQ(held(), -1);
    EXPECT_EQ(deliver(-5, 0x51), S_OK);
    EXPECT_EQ(held(), 0x51);

    // A frame that came late (the machine held the stream up) leaves the
    // making of a frame made now where the frames that came on time put it:
    // one made before the switch still goes by.
    callback.SetExpectedSize(4);
    EXPECT_EQ(deliver(5.0, 0x60), S_OK);   // 5 s on its way
    EXPECT_EQ(deliver(0.01, 0x61), S_OK);  // on time
    callback.FreeAndSkip(7, 1.0);
    EXPECT_EQ(deliver(2.0, 0x62), S_OK);
    EXPECT_EQ(held(), -1) << "a frame made 2 s before the switch";
    EXPECT_EQ(deliver(-2.0, 0x63), S_OK);
    EXPECT_EQ(held(), 0x63);
}

TEST(GrabberCallback, ReadersNeverSeeATornFrame)
{
    CGrabberCallback callback;
    constexpr LONG kSize = 320 * 240 * 3;
    callback.SetExpectedSize(kSize);
    std::atomic<bool> stop{false};
    std::thread streaming([&] {
        std::vector<BYTE> frame(kSize);
        for (BYTE v = 0; !stop; ++v) {
            std::fill(frame.begin(), frame.end(), v);
            callback.BufferCB(0, frame.data(), kSize);
        }
    });
    int torn = 0;
    for (int i = 0; i < 2000; ++i) {
        CGrabberCallback::FrameAccess frame(callback);
        if (frame.Size() == 0)
            continue;
        const BYTE first = frame.Buffer()[0];
        torn += frame.Buffer()[kSize - 1] != first || frame.Buffer()[kSize / 2] != first;
    }
    stop = true;
    streaming.join();
    EXPECT_EQ(torn, 0);
}

// ---- preview ----

// The grabbed frame is one of the frames the capture pin gave, through the
// reference BT.601 conversion, bottom row first: every channel within
// kTolerance levels, away from the sharp chroma edges of the colour bars.
TEST_F(CaptureGraphTest, PreviewFramesAreTheDriversFramesInRgb24BottomUp)
{
    constexpr int kW = 720, kH = 480;  // the device's own size: the driver weaves the fields unscaled
    // The pictures from the device's first frame on, whatever earlier tests
    // of this process streamed: the moving square is still over the white
    // bar, so the only chroma edges are the bars' (over the other bars its
    // edges split pixel pairs into chroma steps below the edge rule's).
    MediaTestHostRestartVideo();
    std::optional<mediatest::AutoClock> clock(std::in_place);
    CCaptureGraph graph;
    ASSERT_TRUE(graph.StartPreview(0, kW, kH));
    EXPECT_EQ(graph.m_strDeviceName, CString("Orvane USB 2.0 Video Capture"));
    EXPECT_EQ(graph.m_nWidth, kW);
    ASSERT_NE(graph.m_pCaptureFilter, nullptr);

    PinTap tap(graph.m_pCaptureFilter);
    ASSERT_TRUE(wait_for_frames(graph, 4));
    std::vector<BYTE> grabbed;
    {
        CGrabberCallback::FrameAccess frame(graph.m_GrabberCallback);
        ASSERT_EQ(frame.Size(), kW * kH * 3);
        grabbed.assign(frame.Buffer(), frame.Buffer() + frame.Size());
    }
    size_t fewest = grabbed.size();
    for (const auto &yuy2 : tap.frames())
        fewest = std::min(fewest, pixels_beyond(yuy2, kW, kH, grabbed, kTolerance));
    EXPECT_EQ(fewest, 0u) << "pixels beyond " << kTolerance << " levels";
    EXPECT_EQ(graph.m_GrabberCallback.RejectedSamples(), 0);
    graph.TeardownGraph();
    EXPECT_EQ(graph.m_pGraph, nullptr);
    CGrabberCallback::FrameAccess after(graph.m_GrabberCallback);
    EXPECT_EQ(after.Size(), 0);
    EXPECT_EQ(after.Buffer(), nullptr);
}

// The identification pattern: the odd pixels' luma carries the field parity
// of their line (4 levels more on odd lines), the even pixels' luma the line
// number. In the grabbed frame (bottom-up) the parity alternates on every
// line from the top, starting even, and the line numbers grow downwards: no
// field swapped, no picture turned over, no line moved.
TEST_F(CaptureGraphTest, FieldIdentityShowsNoSwapFlipOrShift)
{
    constexpr int kW = 720, kH = 480;
    MediaTestHostSetContent(MediaTestContentIdent);
    std::optional<mediatest::AutoClock> clock(std::in_place);
    CCaptureGraph graph;
    ASSERT_TRUE(graph.StartPreview(0, kW, kH));
    ASSERT_TRUE(wait_for_frames(graph, 3));
    std::vector<BYTE> grabbed;
    {
        CGrabberCallback::FrameAccess frame(graph.m_GrabberCallback);
        ASSERT_EQ(frame.Size(), kW * kH * 3);
        grabbed.assign(frame.Buffer(), frame.Buffer() + frame.Size());
    }
    // Luma of a picture line (0 = top) over a column parity, averaged.
    auto luma = [&](int line, int parity) {
        const BYTE *row = grabbed.data() + static_cast<size_t>(kH - 1 - line) * kW * 3;
        double sum = 0;
        int n = 0;
        for (int x = 4 + parity; x < kW - 4; x += 2, ++n)
            sum += 0.098 * row[x * 3] + 0.504 * row[x * 3 + 1] + 0.257 * row[x * 3 + 2];
        return sum / n;
    };
    int swapped = 0;
    for (int line = 0; line + 1 < kH; line += 2)
        swapped += !(luma(line + 1, 1) > luma(line, 1));
    EXPECT_EQ(swapped, 0) << "every odd line carries the second field";
    EXPECT_GT(luma(200, 0), luma(0, 0) + 40) << "line numbers grow downwards";
    for (int line = 2; line < 200; line += 2)
        EXPECT_GE(luma(line, 0) + 1.5, luma(line - 2, 0)) << line;
}

TEST_F(CaptureGraphTest, PreviewWithoutADeviceFailsAndLeavesNoGraph)
{
    MediaTestSetCategory(CLSID_VideoInputDeviceCategory, nullptr, 0);
    CCaptureGraph graph;
    EXPECT_FALSE(graph.StartPreview(0, 320, 240));
    EXPECT_EQ(graph.m_pGraph, nullptr);
    EXPECT_EQ(graph.m_pSampleGrabber, nullptr);
    EXPECT_FALSE(graph.m_bComInitialized);
    EXPECT_TRUE(dialogs().empty()) << "the main window reports the failure";
    MediaTestResetEnumerator();
}

// A size the pin does not offer: the stream configuration refuses it (its
// result is not looked at), the pin runs in its own size and the grabber's
// frames are not the graph's size: none is copied, each is counted.
TEST_F(CaptureGraphTest, FramesOfAnotherSizeAreCountedNotCopied)
{
    std::optional<mediatest::AutoClock> clock(std::in_place);
    CCaptureGraph graph;
    ASSERT_TRUE(graph.StartPreview(0, 100, 100));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (graph.m_GrabberCallback.RejectedSamples() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(graph.m_GrabberCallback.RejectedSamples(), 3);
    CGrabberCallback::FrameAccess frame(graph.m_GrabberCallback);
    EXPECT_EQ(frame.Size(), 0) << "the frame tick ignores an empty buffer";
}

// ---- graph events ----

// Graph events as a script gives them; each parameter freed is counted.
class ScriptedEvents final : public IMediaEventEx {
public:
    explicit ScriptedEvents(std::vector<std::array<LONG_PTR, 3>> events) : events_(std::move(events)) {}
    STDMETHODIMP QueryInterface(REFIID, void **object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetEvent(LONG *code, LONG_PTR *p1, LONG_PTR *p2, LONG timeout) override
    {
        EXPECT_EQ(timeout, 0);
        if (taken_ == events_.size())
            return E_ABORT;
        const auto &e = events_[taken_++];
        *code = static_cast<LONG>(e[0]);
        *p1 = e[1];
        *p2 = e[2];
        return S_OK;
    }
    STDMETHODIMP FreeEventParams(LONG, LONG_PTR, LONG_PTR) override
    {
        ++freed_;
        return S_OK;
    }
    STDMETHODIMP SetNotifyWindow(OAHWND, LONG, LONG_PTR) override { return S_OK; }
    size_t taken_ = 0, freed_ = 0;

private:
    std::vector<std::array<LONG_PTR, 3>> events_;
};

// What HandleGraphEvent makes of each event: a user or error abort sets the
// aborted flag; the loss of the capture filter itself (second parameter 0)
// also reports it and stops draining; anything else is only freed.
TEST_F(CaptureGraphTest, GraphEventsTable)
{
    IBaseFilter *capture = nullptr, *other = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void **>(&capture)),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void **>(&other)),
              S_OK);
    IUnknown *capture_unknown = nullptr;
    capture->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&capture_unknown));
    const auto lp = [](IUnknown *u) { return reinterpret_cast<LONG_PTR>(u); };
    struct Case {
        const char *what;
        std::vector<std::array<LONG_PTR, 3>> events;
        BOOL result;
        bool aborted, reported;
        size_t taken;  // events taken (and freed)
        HRESULT file_error = S_OK;
    };
    const HRESULT full = HRESULT_FROM_WIN32(ERROR_DISK_FULL), too_large = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    const Case cases[] = {
        {"nothing pending", {}, TRUE, false, false, 0},
        {"end of stream", {{EC_COMPLETE, S_OK, 0}}, TRUE, false, false, 1},
        {"user abort", {{EC_USERABORT, 0, 0}}, TRUE, true, false, 1},
        {"error abort", {{EC_ERRORABORT, E_FAIL, 0}}, TRUE, true, false, 1},
        /* The file could not be written: its cause, the first one, and no abort. */
        {"a write's cause", {{EC_ERRORABORT, full, 0}, {EC_ERRORABORT, too_large, 0}}, TRUE, false, false, 2, full},
        {"device back", {{EC_DEVICE_LOST, lp(capture_unknown), 1}}, TRUE, false, false, 1},
        {"another filter lost", {{EC_DEVICE_LOST, lp(other), 0}}, TRUE, false, false, 1},
        {"capture device lost",
         {{EC_COMPLETE, S_OK, 0}, {EC_DEVICE_LOST, lp(capture_unknown), 0}, {EC_USERABORT, 0, 0}},
         FALSE, true, true, 2},
    };
    for (const Case &c : cases) {
        CCaptureGraph graph;
        ScriptedEvents events(c.events);
        const size_t before = dialogs().size();
        EXPECT_FALSE(graph.HandleGraphEvent()) << "no event interface";
        graph.m_pMediaEvents = &events;
        graph.m_pCaptureFilter = capture;
        EXPECT_EQ(graph.HandleGraphEvent(), c.result) << c.what;
        EXPECT_EQ(graph.m_bAborted != FALSE, c.aborted) << c.what;
        EXPECT_EQ(graph.m_hrFileError, c.file_error) << c.what;
        EXPECT_EQ(events.taken_, c.taken) << c.what;
        EXPECT_EQ(events.freed_, c.taken) << c.what << ": each event's parameters freed once";
        const std::vector<std::string> shown = dialogs();
        EXPECT_EQ(shown.size() - before, c.reported ? 1u : 0u) << c.what;
        if (c.reported && shown.size() > before) {
            EXPECT_NE(shown.back().find("Stopping Capture (Device Lost). Select New Capture Device"),
                      std::string::npos);
        }
        graph.m_pMediaEvents = nullptr;
        graph.m_pCaptureFilter = nullptr;
    }
    capture_unknown->Release();
    capture->Release();
    other->Release();
}

// Closing the recording's video window is a user abort: the main window
// hears of it and the capture graph's aborted flag is set.
LONG g_posted = 0;
LRESULT CALLBACK posted_to(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_USER + 1)
        ++g_posted;
    return DefWindowProc(window, message, wparam, lparam);
}

TEST_F(CaptureGraphTest, ClosingTheVideoWindowAbortsTheRecording)
{
    WNDCLASS wc{};
    wc.lpfnWndProc = posted_to;
    wc.lpszClassName = "CaptureGraphTestMain";
    RegisterClass(&wc);
    HWND main_window = CreateWindowEx(0, "CaptureGraphTestMain", "Tessavue", WS_POPUP, 0, 0, 200, 150, nullptr,
                                      nullptr, nullptr, nullptr);
    HWND pane = CreateWindowEx(0, "Static", "", WS_CHILD | WS_VISIBLE, 0, 0, 162, 122, main_window, nullptr, nullptr,
                               nullptr);
    ASSERT_TRUE(main_window != nullptr && pane != nullptr);
    std::optional<mediatest::AutoClock> clock(std::in_place);
    {
        CCaptureGraph graph;
        graph.m_hVideoOwner = pane;
        graph.SetNotifyWindow(main_window, WM_USER + 1);
        const std::string path = mediatest::temp_dir() + "/closed_video_window.avi";
        CaptureParams p = SmallRecording(path);
        ASSERT_TRUE(graph.StartCapture(p));
        HWND video = GetWindow(pane, GW_CHILD);
        ASSERT_NE(video, nullptr) << "the video window fills the pane";
        g_posted = 0;
        SendMessage(video, WM_CLOSE, 0, 0);
        PumpWaitingMessages();
        EXPECT_GE(g_posted, 1);
        EXPECT_TRUE(graph.HandleGraphEvent());
        EXPECT_TRUE(graph.m_bAborted);
        EXPECT_TRUE(dialogs().empty());
        graph.TeardownGraph();
        EXPECT_FALSE(graph.m_bAborted);
    }
    DestroyWindow(main_window);
}

// A graph error while recording (a branch's stream fails): the graph
// reports an abort, and the file the teardown finishes is complete and
// holds every frame recorded up to then.
GstPadProbeReturn fail_stream(GstPad *, GstPadProbeInfo *info, gpointer)
{
    GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_ERROR;
    return GST_PAD_PROBE_HANDLED;
}

TEST_F(CaptureGraphTest, GraphErrorWhileRecordingLeavesACompleteFile)
{
    std::optional<mediatest::AutoClock> clock(std::in_place);
    CCaptureGraph graph;
    const std::string path = mediatest::temp_dir() + "/graph_error.avi";
    CaptureParams p = SmallRecording(path);
    ASSERT_TRUE(graph.StartCapture(p));
    PinCounter recorded(graph.m_pGraph, u"Compressor", u"src");
    graph.SetCaptureRunning(TRUE);
    const auto wait = [](auto done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return done();
    };
    ASSERT_TRUE(wait([&] { return recorded.count() >= 10; }));
    // From now on the compressor's input fails every frame.
    IBaseFilter *compressor = nullptr;
    ASSERT_EQ(graph.m_pGraph->FindFilterByName(u"Compressor", &compressor), S_OK);
    IPin *in = GetInPin(compressor, 0);
    ASSERT_NE(in, nullptr);
    auto *element = static_cast<GstElement *>(MediaTestPinElement(in));
    ASSERT_NE(element, nullptr);
    GstPad *sink = gst_element_get_static_pad(element, "sink");
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, fail_stream, nullptr, nullptr);
    gst_object_unref(sink);
    gst_object_unref(element);
    compressor->Release();
    // Taking an event takes it off the queue, so the answer is kept once seen.
    bool reported = false;
    ASSERT_TRUE(wait([&] {
        LONG code;
        LONG_PTR p1, p2;
        while (!reported && graph.m_pMediaEvents->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            graph.m_pMediaEvents->FreeEventParams(code, p1, p2);
            reported = code == EC_ERRORABORT;
        }
        return reported;
    })) << "the graph reports the error";
    const size_t frames = recorded.count();
    graph.TeardownGraph();
    clock.reset();
    std::string out;
    ASSERT_EQ(run("ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" +
                      path + "'",
                  &out),
              0);
    EXPECT_EQ(std::atol(out.c_str()), static_cast<long>(frames)) << "every frame recorded is in the file";
    EXPECT_EQ(run("ffmpeg -v error -i '" + path + "' -f null -", &out), 0) << out;
    EXPECT_EQ(out, "") << "it plays without an error";
}

// A graph without a file (the preview) has no capture stream to hold:
// holding it pauses the graph, letting it go runs it again; without a graph
// nothing happens.
TEST_F(CaptureGraphTest, CaptureRunningOnAGraphWithoutAFilePausesAndRuns)
{
    std::optional<mediatest::AutoClock> clock(std::in_place);
    CCaptureGraph graph;
    graph.SetCaptureRunning(TRUE);  // no graph
    graph.SetCaptureRunning(FALSE);
    EXPECT_EQ(graph.m_pGraph, nullptr);
    ASSERT_TRUE(graph.StartPreview(0, 160, 120));
    ASSERT_TRUE(wait_for_frames(graph, 1));
    IMediaControl *control = nullptr;
    ASSERT_EQ(graph.m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control)), S_OK);
    OAFilterState state = -1;
    graph.SetCaptureRunning(FALSE);
    EXPECT_TRUE(SUCCEEDED(control->GetState(5000, &state)));
    EXPECT_EQ(state, State_Paused);
    graph.SetCaptureRunning(TRUE);
    EXPECT_TRUE(SUCCEEDED(control->GetState(5000, &state)));
    EXPECT_EQ(state, State_Running);
    EXPECT_TRUE(wait_for_frames(graph, 2)) << "frames again";
    control->Release();
    graph.TeardownGraph();
}

// ---- starts ----

// A capture device whose capture pin cannot be set to YUY2 (here: a source
// with no stream configuration at all): neither Start builds a graph.
TEST_F(CaptureGraphTest, StartsFailWhenTheCapturePinCannotBeSetToYuy2)
{
    const MediaTestMoniker device{"Orvane USB 2.0 Video Capture", nullptr, "videotestsrc"};
    MediaTestSetCategory(CLSID_VideoInputDeviceCategory, &device, 1);
    CCaptureGraph graph;
    EXPECT_FALSE(graph.StartPreview(0, 160, 120));
    EXPECT_EQ(graph.m_pGraph, nullptr);
    const std::string path = mediatest::temp_dir() + "/no_yuy2.avi";
    CaptureParams p = SmallRecording(path);
    EXPECT_FALSE(graph.StartCapture(p));
    EXPECT_EQ(graph.m_pGraph, nullptr);
    EXPECT_FALSE(graph.m_bComInitialized);
    EXPECT_TRUE(dialogs().empty()) << "the main window reports it";
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "no file made";
}

// A path where no file can be written (a folder that takes no new file, a
// folder that is not there, a folder itself): the recording start fails
// with the file's message, leaves no graph and makes nothing.
TEST_F(CaptureGraphTest, RecordingStartFailsWhereNoFileCanBeWritten)
{
    const std::string temp = mediatest::temp_dir();
    for (const std::string &path : {std::string("/proc/myrec.avi"), temp + "/not-there/rec.avi", temp}) {
        SCOPED_TRACE(path);
        const size_t before = dialogs().size();
        CCaptureGraph graph;
        CaptureParams p = SmallRecording(path);
        EXPECT_FALSE(graph.StartCapture(p));
        EXPECT_EQ(graph.m_pGraph, nullptr);
        EXPECT_FALSE(graph.m_bComInitialized);
        const std::vector<std::string> shown = dialogs();
        ASSERT_EQ(shown.size(), before + 1);
        EXPECT_NE(shown.back().find("|Cannot set output file"), std::string::npos) << shown.back();
    }
    EXPECT_NE(access("/proc/myrec.avi", F_OK), 0);
    EXPECT_NE(access((temp + "/not-there").c_str(), F_OK), 0) << "no folder made";
}

// A recording start refused after its file was named (here: a compressor
// that is not there) leaves the path as it found it: no file at a new name
// (the file writer's test of the path takes the file it made away again),
// an existing file untouched.
TEST_F(CaptureGraphTest, ARecordingStartRefusedAfterItsFileLeavesThePathAsItWas)
{
    const std::string made = mediatest::temp_dir() + "/refused-new.avi";
    const std::string existing = mediatest::temp_dir() + "/refused-existing.avi";
    std::ofstream(existing) << "an older recording";
    for (const std::string &path : {made, existing}) {
        SCOPED_TRACE(path);
        const size_t before = dialogs().size();
        CCaptureGraph graph;
        CaptureParams p = SmallRecording(path);
        p.nCompressor = 999;
        EXPECT_FALSE(graph.StartCapture(p));
        EXPECT_EQ(graph.m_pGraph, nullptr);
        const std::vector<std::string> shown = dialogs();
        ASSERT_EQ(shown.size(), before + 1);
        EXPECT_NE(shown.back().find("|Cannot add Compressor"), std::string::npos) << shown.back();
    }
    EXPECT_NE(access(made.c_str(), F_OK), 0) << "a file was left at the new name";
    std::ifstream in(existing);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an older recording");
}

// A second Start without a teardown replaces the graph: one graph, one COM
// initialisation, which the teardown gives back.
TEST_F(CaptureGraphTest, SecondStartLeavesOneGraphAndOneInitialisation)
{
    std::optional<mediatest::AutoClock> clock(std::in_place);
    CCaptureGraph graph;
    ASSERT_TRUE(graph.StartPreview(0, 160, 120));
    ASSERT_TRUE(graph.StartPreview(0, 160, 120));
    EXPECT_NE(graph.m_pGraph, nullptr);
    graph.TeardownGraph();
    // The fixture's own initialisation is the last one left.
    CoUninitialize();
    IUnknown *made = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void **>(&made)),
              CO_E_NOTINITIALIZED);
    CoInitialize(nullptr);
}

// An empty output path fails the recording start without a message and
// leaves no graph; an audio compressor that cannot be had does not fail it
// but is reported through the audio failed flag (the start shows no message
// of its own; the compressor's binding reports its failure).
TEST_F(CaptureGraphTest, RecordingStartsWithoutAPathOrAnAudioCompressor)
{
    std::optional<mediatest::AutoClock> clock(std::in_place);
    MediaTestAudioTestSource(TRUE);
    CCaptureGraph graph;
    CaptureParams p = SmallRecording("");
    EXPECT_FALSE(graph.StartCapture(p));
    EXPECT_EQ(graph.m_pGraph, nullptr);
    EXPECT_FALSE(graph.m_bComInitialized);
    EXPECT_TRUE(dialogs().empty()) << "no message of its own";

    const std::string path = mediatest::temp_dir() + "/no_audio_compressor.avi";
    p.strOutputPath = path.c_str();
    p.bRecordAudio = TRUE;
    p.bCompressAudio = TRUE;
    p.nMasterStream = 1;
    MediaTestFailStep(CLSID_AudioCompressorCategory, MediaTestBindToObject, E_FAIL, 0);
    EXPECT_TRUE(graph.StartCapture(p));
    EXPECT_TRUE(graph.m_bAudioFailed);
    const std::vector<std::string> shown = dialogs();
    ASSERT_EQ(shown.size(), 1u) << "only the binding's own report";
    EXPECT_NE(shown[0].find("Failed to bind to object"), std::string::npos) << shown[0];
    graph.TeardownGraph();
    MediaTestFailStep(CLSID_AudioCompressorCategory, MediaTestBindToObject, S_OK, 0);
    MediaTestAudioTestSource(FALSE);
}

TEST_F(CaptureGraphTest, StartAndTeardownFiftyTimesLeavesNothing)
{
    std::optional<mediatest::AutoClock> clock(std::in_place);
    CCaptureGraph graph;
    live_elements();  // counting starts
    // One round first: what the process keeps for good (plugins, the device)
    // is there before counting.
    ASSERT_TRUE(graph.StartPreview(0, 160, 120));
    ASSERT_TRUE(wait_for_frames(graph, 1));
    graph.TeardownGraph();
    const size_t elements = live_elements(), files = open_files(), threads = process_threads();
    size_t elements_while_running = 0;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(graph.StartPreview(0, 160, 120)) << i;
        if (i == 0)
            elements_while_running = live_elements();
        if (i % 10 == 0) {
            ASSERT_TRUE(wait_for_frames(graph, 1)) << i;
        }
    }
    graph.TeardownGraph();
    EXPECT_EQ(live_elements(), elements) << "no element left";
    EXPECT_GT(elements_while_running, elements) << "the count sees the graph's elements";
    EXPECT_EQ(open_files(), files) << "no file handle left";
    EXPECT_LE(process_threads(threads), threads) << "no thread left";
    clock.reset();
    EXPECT_EQ(running_driver_threads(), 0u) << "no streaming left running in the driver";
}

}  // namespace
