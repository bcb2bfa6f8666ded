// The media graph over the capture driver on the simulated device: building
// with the capture graph builder (pins, converters, the Sample Grabber),
// running, and bus messages as graph events.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_size_limit.h"
#include "kernel/ob.h"
#include "media/qedit.h"
#include "media/test.h"
#include "media_fixture.h"
#include "ui/winuser.h"

namespace {

// Set up during static initialization, so GStreamer is ready before any test body runs; the comma
// expression only gives the call a value to store. The plugins named are those the pipelines below
// draw on: test pictures, app sinks, the AVI multiplexer and the x264 encoder.
[[maybe_unused]] const bool kGstreamer =
    (mediatest::init_gstreamer({"coreelements", "app", "videoconvertscale", "videotestsrc", "avi", "x264"}), true);

// The first video input device's filter, bound through the enumerator.
ComPtr<IBaseFilter> capture_device()
{
    // The chain below stops at the first step that fails, so each pointer is filled before the
    // next step uses it. On a failure the filter comes back empty, which callers check with
    // ASSERT_TRUE.
    ComPtr<ICreateDevEnum> devices;
    ComPtr<IEnumMoniker> monikers;
    ComPtr<IMoniker> moniker;
    ComPtr<IBaseFilter> filter;
    // The enumerator and Next are compared with S_OK and not tested with FAILED: an empty category
    // or an exhausted list answers S_FALSE, which counts as success but leaves no object to go on
    // with.
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                devices.put_void())) ||
        devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0) != S_OK ||
        monikers->Next(1, moniker.put(), nullptr) != S_OK)
        return filter;
    moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.put_void());
    return filter;
}

// T and iid must name the same interface, because put_void drops the type and nothing else ties
// the two together. The check is an EXPECT since an ASSERT cannot be used in a function that
// returns a value.
template <typename T>
ComPtr<T> make(const CLSID &clsid, const IID &iid)
{
    ComPtr<T> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, p.put_void()), S_OK);
    return p;
}

// Counts the frames a grabber hands over and keeps the last.
class Counter final : public ISampleGrabberCB {
public:
    // Answers for the two interfaces the object has, and hands out the pointer without counting a
    // reference, in keeping with the fixed counts below.
    STDMETHODIMP QueryInterface(REFIID iid, void **object) override
    {
        if (!IsEqualGUID(&iid, &IID_IUnknown) && !IsEqualGUID(&iid, &IID_ISampleGrabberCB))
            return E_NOINTERFACE;
        *object = this;
        return S_OK;
    }
    // The counts are constants because the object lives on a test's stack: no Release may delete
    // it. In return, the test has to take the callback back before the object goes out of scope.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // Called when SetCallback was given 0. GetTime answers plain S_OK only if the sample has both
    // a start and an end time, so a sample without an end does not count as timed. The flag is
    // stored before the count goes up, so whoever sees the new count sees the flag too.
    STDMETHODIMP SampleCB(double, IMediaSample *sample) override
    {
        REFERENCE_TIME start = 0, end = 0;
        timed = sample->GetTime(&start, &end) == S_OK;
        ++frames;
        return S_OK;
    }
    // Called when SetCallback was given 1. The bytes belong to the caller, so they are copied,
    // under the lock because the test reads them from another thread. The count goes up last: once
    // it is seen, a picture is there to read.
    STDMETHODIMP BufferCB(double, BYTE *buffer, LONG length) override
    {
        std::lock_guard<std::mutex> hold(lock);
        last.assign(buffer, buffer + length);
        ++frames;
        return S_OK;
    }
    // Polls in real time, for 20 seconds at most, and compares once more after the loop so that a
    // frame that came right at the deadline still counts. It takes no lock, so the callbacks are
    // never held up by the wait.
    bool wait_for(int n)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (frames < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return frames >= n;
    }
    // Atomic, since the callbacks write these while the test polls them without the lock; the
    // picture below is guarded by the lock instead.
    std::atomic<int> frames{0};
    std::atomic<bool> timed{false};
    std::mutex lock;
    std::vector<BYTE> last;
};

// The next event, waited for in real time (the graph's own time-outs run on
// the virtual clock, which jumps while the driver waits).
HRESULT next_event(IMediaEventEx *events, LONG *code, LONG_PTR *p1, LONG_PTR *p2)
{
    // E_ABORT from a GetEvent with no waiting time means the queue is empty, so only that answer
    // is tried again. After 20 seconds the same E_ABORT goes back to the caller, whose comparison
    // with S_OK then fails.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    HRESULT hr;
    while ((hr = events->GetEvent(code, p1, p2, 0)) == E_ABORT && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return hr;
}

// Each test gets COM and a started host before its body. A failed ASSERT in SetUp makes gtest skip
// the body but still run TearDown, so CoInitialize and CoUninitialize stay paired.
class GraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        std::string error;
        ASSERT_TRUE(mediatest::start_host(&error)) << error;
    }
    void TearDown() override { CoUninitialize(); }
};

std::u16string name_of(IBaseFilter *f)
{
    FILTER_INFO info{};
    f->QueryFilterInfo(&info);
    // QueryFilterInfo hands over a counted reference to the graph, which has to be given back or
    // the graph would outlive its test. It is null for a filter that is in no graph.
    if (info.pGraph != nullptr)
        reinterpret_cast<IUnknown *>(info.pGraph)->Release();
    return info.achName;
}

// The filter a pin is connected to, by name ("" when unconnected).
std::u16string peer_filter(IPin *pin)
{
    ComPtr<IPin> peer;
    // Looks one connection along only. A converter put in between is therefore what shows up as
    // the peer, not the filter beyond it, and the preview test relies on that.
    if (pin->ConnectedTo(peer.put()) != S_OK)
        return u"";
    PIN_INFO info{};
    peer->QueryPinInfo(&info);
    ComPtr<IBaseFilter> f(info.pFilter);
    return name_of(f.get());
}

// Builds device, grabber and null renderer as a program would: filters into the graph, format on
// the capture pin, wanted type on the grabber, and only then RenderStream. The later steps check
// the chain that came of it, the pictures in both callback modes, and the stop.
TEST_F(GraphTest, PreviewWithGrabberConvertsRunsAndStops)
{
    // Declared first so that it is destroyed last, after the graph and the filters whose threads
    // run by this clock.
    mediatest::AutoClock clock;
    auto graph = make<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
    auto builder = make<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2);
    ComPtr<IBaseFilter> device = capture_device();
    ASSERT_TRUE(device);
    auto grabber_filter = make<IBaseFilter>(CLSID_SampleGrabber, IID_IBaseFilter);
    auto null_renderer = make<IBaseFilter>(CLSID_NullRenderer, IID_IBaseFilter);
    ASSERT_EQ(graph->AddFilter(device.get(), u"Capture Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(grabber_filter.get(), u"Sample Grabber"), S_OK);
    ASSERT_EQ(graph->AddFilter(null_renderer.get(), u"NULL renderer"), S_OK);
    // The name is new but the filter is already in the graph, and that alone is refused.
    EXPECT_EQ(graph->AddFilter(null_renderer.get(), u"again"), VFW_E_DUPLICATE_NAME);
    ASSERT_EQ(builder->SetFiltergraph(graph.get()), S_OK);

    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device.get(), IID_IAMStreamConfig,
                                     config.put_void()),
              S_OK);
    AM_MEDIA_TYPE *type = nullptr;
    // Room for a VIDEO_STREAM_CONFIG_CAPS, which GetStreamCaps fills in for each format; the test
    // does not read it.
    BYTE caps[128];
    int chosen = -1;
    // The index runs until GetStreamCaps no longer answers S_OK. The loop does not stop at a
    // match, so every offer is fetched and freed once, while the check on chosen keeps the first
    // YUY2 offer 320 wide.
    for (int i = 0; config->GetStreamCaps(i, &type, caps) == S_OK; ++i) {
        const auto *vih = reinterpret_cast<const VIDEOINFOHEADER *>(type->pbFormat);
        if (chosen < 0 && IsEqualGUID(&type->subtype, &MEDIASUBTYPE_YUY2) && vih->bmiHeader.biWidth == 320) {
            chosen = i;
            // Has to come before RenderStream, so that the pin connects with this format, and
            // before the type is deleted below.
            EXPECT_EQ(config->SetFormat(type), S_OK);
        }
        DeleteMediaType(type);
    }
    ASSERT_GE(chosen, 0);

    ComPtr<ISampleGrabber> grabber;
    ASSERT_EQ(grabber_filter->QueryInterface(IID_ISampleGrabber, grabber.put_void()), S_OK);
    // Only the major type and subtype are filled in. The size stays open, so the grabber asks for
    // RGB24 and takes the 320 by 240 that the capture pin was set to.
    AM_MEDIA_TYPE want{};
    want.majortype = MEDIATYPE_Video;
    want.subtype = MEDIASUBTYPE_RGB24;
    ASSERT_EQ(grabber->SetMediaType(&want), S_OK);
    Counter counter;
    // 1 selects BufferCB, which gets the bare bytes; further down 0 switches to SampleCB.
    ASSERT_EQ(grabber->SetCallback(&counter, 1), S_OK);
    AM_MEDIA_TYPE connected{};
    EXPECT_EQ(grabber->GetConnectedMediaType(&connected), VFW_E_NOT_CONNECTED);

    // Nothing carries video and audio interleaved: the caller retries with video.
    EXPECT_NE(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, device.get(), grabber_filter.get(),
                                    null_renderer.get()),
              S_OK);
    ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device.get(), grabber_filter.get(),
                                    null_renderer.get()),
              S_OK);

    // YUY2 reaches the RGB24 grabber through a converter the graph added.
    ComPtr<IPin> capture_pin, grabber_in, grabber_out;
    ASSERT_EQ(builder->FindPin(device.get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, FALSE, 0,
                               capture_pin.put()),
              S_OK);
    // With the two checks after it this pins down the whole chain: capture pin, converter,
    // grabber, null renderer. The converter must be the neighbour on both the capture side and the
    // grabber's input side.
    EXPECT_EQ(peer_filter(capture_pin.get()), u"Color Space Converter");
    ASSERT_EQ(builder->FindPin(grabber_filter.get(), PINDIR_INPUT, nullptr, nullptr, FALSE, 0, grabber_in.put()), S_OK);
    ASSERT_EQ(builder->FindPin(grabber_filter.get(), PINDIR_OUTPUT, nullptr, nullptr, FALSE, 0, grabber_out.put()),
              S_OK);
    EXPECT_EQ(peer_filter(grabber_in.get()), u"Color Space Converter");
    EXPECT_EQ(peer_filter(grabber_out.get()), u"NULL renderer");
    ComPtr<IPin> none;
    EXPECT_EQ(builder->FindPin(device.get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, TRUE, 0, none.put()),
              E_FAIL)
        << "the capture pin is connected";
    ComPtr<IBaseFilter> found;
    EXPECT_EQ(graph->FindFilterByName(u"Sample Grabber", found.put()), S_OK);
    EXPECT_EQ(found.get(), grabber_filter.get());

    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, control.put_void()), S_OK);
    // Run may answer S_FALSE while the graph is still on its way to running. That is a success, so
    // the test does not insist on S_OK.
    EXPECT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_TRUE(counter.wait_for(3));
    {
        std::lock_guard<std::mutex> hold(counter.lock);
        // 320 * 240 * 3 is 230400 bytes. A row takes 960 bytes, already a multiple of four, so no
        // padding is added. The lock is held for this look only, as BufferCB waits for it.
        EXPECT_EQ(counter.last.size(), 320u * 240u * 3u);
    }
    ASSERT_EQ(grabber->GetConnectedMediaType(&connected), S_OK);
    EXPECT_TRUE(IsEqualGUID(&connected.subtype, &MEDIASUBTYPE_RGB24));
    // Points into the format block that belongs to connected, so it must not be used after
    // FreeMediaType. A positive height is how a bitmap header says that the bottom row comes
    // first.
    const auto *vih = reinterpret_cast<const VIDEOINFOHEADER *>(connected.pbFormat);
    EXPECT_EQ(vih->bmiHeader.biWidth, 320);
    EXPECT_EQ(vih->bmiHeader.biHeight, 240) << "RGB24 bottom-up";
    FreeMediaType(connected);

    // The sample itself, with its running time.
    ASSERT_EQ(grabber->SetCallback(&counter, 0), S_OK);
    // Waiting for two more frames allows for one BufferCB call that was already under way at the
    // switch. At least one of them then came through SampleCB, the only place that sets timed.
    const int before = counter.frames;
    ASSERT_TRUE(counter.wait_for(before + 2));
    EXPECT_TRUE(counter.timed);

    EXPECT_EQ(control->Stop(), S_OK);
    // Starts at a value that is no state, so a GetState that wrote nothing could not pass for
    // stopped.
    OAFilterState state = -1;
    EXPECT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    // The counter is declared after the grabber and so destroyed before it; the grabber must not
    // keep a pointer to it.
    grabber->SetCallback(nullptr, 1);
}

// A pipeline's messages become events: end of stream, an error of a filter,
// the loss of the capture device with the capture filter's identity.
TEST_F(GraphTest, EventsFromScriptedSources)
{
    struct Case {
        const char *what;
        const char *source;  // a launch line of a source the graph runs into a null renderer
        LONG code;
    };
    const Case cases[] = {
        {"end of stream", "videotestsrc num-buffers=3", EC_COMPLETE},
        {"an error", "filesrc location=/nonexistent/file", EC_ERRORABORT},
    };
    // A new graph for each case, so that no event left over from one can be taken for the other's.
    for (const Case &c : cases) {
        auto graph = make<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
        ComPtr<IMediaEventEx> events;
        ASSERT_EQ(graph->QueryInterface(IID_IMediaEventEx, events.put_void()), S_OK);
        LONG code = -1;
        LONG_PTR p1 = 0, p2 = 0;
        EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT) << c.what << ": nothing yet";
        ComPtr<IBaseFilter> source, sink;
        // A launch line with a single element gives that element itself, not a pipeline around it,
        // so its pad can serve as the filter's pin.
        ASSERT_EQ(MediaTestElementFilter(gst_parse_launch(c.source, nullptr), source.put()), S_OK);
        sink = make<IBaseFilter>(CLSID_NullRenderer, IID_IBaseFilter);
        ASSERT_EQ(graph->AddFilter(source.get(), u"source"), S_OK);
        ASSERT_EQ(graph->AddFilter(sink.get(), u"sink"), S_OK);
        ComPtr<IEnumPins> pins;
        ComPtr<IPin> out, in;
        ASSERT_EQ(source->EnumPins(pins.put()), S_OK);
        ASSERT_EQ(pins->Next(1, out.put(), nullptr), S_OK);
        ASSERT_EQ(sink->FindPin(u"sink", in.put()), S_OK);
        ASSERT_EQ(graph->Connect(out.get(), in.get()), S_OK);
        ComPtr<IMediaControl> control;
        graph->QueryInterface(IID_IMediaControl, control.put_void());
        control->Run();
        // No automatic clock is in force in this test, so GetEvent may do the waiting itself. The
        // first event to arrive has to be the expected one; any other before it fails the case.
        ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 10000), S_OK) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);
        control->Stop();
    }
}

// The Smart Tee's outputs in the order capture, preview; a preview that is
// not taken from drops frames and never holds the capture output up.
TEST_F(GraphTest, SmartTeePreviewDropsRatherThanBlocks)
{
    constexpr int kFrames = 100;  // more than a queue that does not drop would hold
    auto graph = make<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
    auto tee = make<IBaseFilter>(CLSID_SmartTee, IID_IBaseFilter);
    GstElement *capture_sink = gst_element_factory_make("appsink", nullptr);
    GstElement *preview_sink = gst_element_factory_make("appsink", nullptr);
    ASSERT_TRUE(capture_sink != nullptr && preview_sink != nullptr);
    // Without sync the sink takes buffers as they come, not at their running times, so the hundred
    // frames pass as fast as they are pulled.
    g_object_set(capture_sink, "sync", FALSE, nullptr);
    // One buffer and no more: the preview's streaming thread stays blocked.
    g_object_set(preview_sink, "sync", FALSE, "max-buffers", 1U, "drop", FALSE, nullptr);
    // The test pulls from this sink directly while a filter holds it too, so it keeps a reference
    // of its own and gives it back at the end. The preview sink is not touched again and needs
    // none.
    gst_object_ref(capture_sink);
    ComPtr<IBaseFilter> source, capture, preview;
    // TRUE gives the bin a ghost pad for the unlinked end of the line; without it the filter would
    // have no output pin to connect.
    ASSERT_EQ(MediaTestElementFilter(gst_parse_bin_from_description(("videotestsrc num-buffers=" + std::to_string(kFrames) +
                                                                    " ! video/x-raw,width=64,height=48")
                                                                       .c_str(),
                                                                   TRUE, nullptr),
                                     source.put()),
              S_OK);
    ASSERT_EQ(MediaTestElementFilter(capture_sink, capture.put()), S_OK);
    ASSERT_EQ(MediaTestElementFilter(preview_sink, preview.put()), S_OK);
    ASSERT_EQ(graph->AddFilter(source.get(), u"source"), S_OK);
    ASSERT_EQ(graph->AddFilter(tee.get(), u"Smart Tee"), S_OK);
    ASSERT_EQ(graph->AddFilter(capture.get(), u"capture"), S_OK);
    ASSERT_EQ(graph->AddFilter(preview.get(), u"preview"), S_OK);

    std::vector<ComPtr<IPin>> outs;
    ComPtr<IPin> in, source_out, capture_in, preview_in;
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(tee->EnumPins(pins.put()), S_OK);
    // The outputs are kept in the order the tee lists them, as the checks on outs[0] and outs[1]
    // are about that order.
    for (ComPtr<IPin> p; pins->Next(1, p.put(), nullptr) == S_OK;) {
        PIN_DIRECTION d;
        p->QueryDirection(&d);
        if (d == PINDIR_OUTPUT)
            outs.push_back(p);
        else
            in = p;
    }
    ASSERT_EQ(outs.size(), 2u);
    PIN_INFO info{};
    outs[0]->QueryPinInfo(&info);
    EXPECT_EQ(std::u16string(info.achName), u"Capture");
    // QueryPinInfo counted a reference to the tee for the caller; it goes back before info is
    // filled again.
    info.pFilter->Release();
    outs[1]->QueryPinInfo(&info);
    EXPECT_EQ(std::u16string(info.achName), u"Preview");
    info.pFilter->Release();

    ComPtr<IEnumPins> source_pins;
    ASSERT_EQ(source->EnumPins(source_pins.put()), S_OK);
    ASSERT_EQ(source_pins->Next(1, source_out.put(), nullptr), S_OK);
    ASSERT_EQ(capture->FindPin(u"sink", capture_in.put()), S_OK);
    ASSERT_EQ(preview->FindPin(u"sink", preview_in.put()), S_OK);
    ASSERT_EQ(graph->Connect(source_out.get(), in.get()), S_OK);
    ASSERT_EQ(graph->Connect(outs[0].get(), capture_in.get()), S_OK);
    ASSERT_EQ(graph->Connect(outs[1].get(), preview_in.get()), S_OK);
    ComPtr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, control.put_void());
    control->Run();
    int taken = 0;
    while (taken < kFrames) {
        // Null means the stream ended or nothing came for ten seconds. If the full preview held
        // the tee up, the pull would run out here and taken would stay below 100.
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(capture_sink), 10 * GST_SECOND);
        if (sample == nullptr)
            break;
        gst_sample_unref(sample);
        ++taken;
    }
    EXPECT_EQ(taken, kFrames) << "every frame reaches the capture output";
    control->Stop();
    gst_object_unref(capture_sink);
}

// Counts WM_USER + 1, the message both notify tests give to SetNotifyWindow. They share the
// counter, so each sets it to zero just before the step it measures.
LONG g_notified = 0;
LRESULT CALLBACK notified(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_USER + 1)
        ++g_notified;
    return DefWindowProc(window, message, wparam, lparam);
}

// Closing the video window hides it and is a user abort, posted to the
// notify window.
TEST_F(GraphTest, ClosingTheVideoWindowIsAUserAbort)
{
    WNDCLASS wc{};
    wc.lpfnWndProc = notified;
    wc.lpszClassName = "GraphTestOwner";
    RegisterClass(&wc);
    HWND owner = CreateWindowEx(0, "GraphTestOwner", "", WS_POPUP, 0, 0, 80, 60, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    {
        // The inner block makes the graph and the renderer go before the window that owns the
        // video window is destroyed.
        auto graph = make<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
        auto renderer = make<IBaseFilter>(CLSID_VideoRenderer, IID_IBaseFilter);
        ASSERT_EQ(graph->AddFilter(renderer.get(), u"video renderer"), S_OK);
        ComPtr<IMediaEventEx> events;
        ComPtr<IVideoWindow> video;
        ASSERT_EQ(graph->QueryInterface(IID_IMediaEventEx, events.put_void()), S_OK);
        ASSERT_EQ(graph->QueryInterface(IID_IVideoWindow, video.put_void()), S_OK);
        ASSERT_EQ(events->SetNotifyWindow(reinterpret_cast<OAHWND>(owner), WM_USER + 1, 0), S_OK);
        ASSERT_EQ(video->put_Owner(reinterpret_cast<OAHWND>(owner)), S_OK);
        ASSERT_EQ(video->put_Visible(-1), S_OK);
        // put_Owner made the video window a child of the owner, which is how the test gets at its
        // handle.
        HWND window = GetWindow(owner, GW_CHILD);
        ASSERT_NE(window, nullptr);
        LONG code = -1;
        LONG_PTR p1 = 0, p2 = 0;
        EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT) << "nothing yet";
        g_notified = 0;
        // SendMessage returns only after the window has handled the close, so the event is already
        // queued and the next GetEvent needs no waiting. The notice is posted, not sent, and
        // arrives only when the messages are pumped further down.
        SendMessage(window, WM_CLOSE, 0, 0);
        ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
        EXPECT_EQ(code, EC_USERABORT);
        EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);
        EXPECT_TRUE(IsWindow(window)) << "hidden, not destroyed";
        EXPECT_FALSE(IsWindowVisible(window));
        LONG visible = -1;
        EXPECT_EQ(video->get_Visible(&visible), S_OK);
        EXPECT_EQ(visible, 0);
        PumpWaitingMessages();
        EXPECT_EQ(g_notified, 1);
        // Both ties to the owner are undone while it still exists.
        events->SetNotifyWindow(0, 0, 0);
        video->put_Owner(0);
    }
    DestroyWindow(owner);
}

// The video window hands its mouse and keyboard input to the message drain.
UINT g_drained = 0;
LPARAM g_drained_at = 0;
LRESULT CALLBACK drain_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Records only the two kinds of input the test sends, so that other messages to the window
    // cannot overwrite what was drained.
    if (message == WM_LBUTTONDBLCLK || message == WM_KEYDOWN) {
        g_drained = message;
        g_drained_at = lparam;
    }
    return DefWindowProc(window, message, wparam, lparam);
}

TEST_F(GraphTest, VideoWindowInputGoesToTheMessageDrain)
{
    WNDCLASS wc{};
    wc.lpfnWndProc = drain_window;
    wc.lpszClassName = "GraphTestDrain";
    RegisterClass(&wc);
    HWND owner = CreateWindowEx(0, "GraphTestDrain", "", WS_POPUP | WS_VISIBLE, 0, 0, 80, 60, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    {
        auto graph = make<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
        auto renderer = make<IBaseFilter>(CLSID_VideoRenderer, IID_IBaseFilter);
        ASSERT_EQ(graph->AddFilter(renderer.get(), u"video renderer"), S_OK);
        ComPtr<IVideoWindow> video;
        ASSERT_EQ(graph->QueryInterface(IID_IVideoWindow, video.put_void()), S_OK);
        ASSERT_EQ(video->put_Owner(reinterpret_cast<OAHWND>(owner)), S_OK);
        ASSERT_EQ(video->SetWindowPosition(0, 0, 79, 59), S_OK);
        HWND window = GetWindow(owner, GW_CHILD);
        ASSERT_NE(window, nullptr);
        struct Case {
            const char *what;
            bool drain;
            UINT expected;
        };
        // The case without a drain runs first and shows that input does not reach the owner by
        // itself; without it the second case would prove little. The drain set by the second case
        // stays in force for the key press after the loop.
        for (const Case &c : {Case{"without a drain", false, 0u}, Case{"with the owner as drain", true, WM_LBUTTONDBLCLK}}) {
            ASSERT_EQ(video->put_MessageDrain(c.drain ? reinterpret_cast<OAHWND>(owner) : 0), S_OK);
            g_drained = 0;
            SendMessage(window, WM_LBUTTONDBLCLK, 0, MAKELPARAM(7, 9));
            PumpWaitingMessages();
            EXPECT_EQ(g_drained, c.expected) << c.what;
            if (c.drain) {
                // The point is packed with x in the low word and y in the high word: 9 * 65536 + 7
                // is 589831.
                EXPECT_EQ(g_drained_at, MAKELPARAM(7, 9)) << "the point as the video window has it";
            }
        }
        g_drained = 0;
        SendMessage(window, WM_KEYDOWN, VK_ESCAPE, 0);
        PumpWaitingMessages();
        EXPECT_EQ(g_drained, static_cast<UINT>(WM_KEYDOWN));
        video->put_MessageDrain(0);
        video->put_Owner(0);
    }
    DestroyWindow(owner);
}

TEST_F(GraphTest, DeviceLostReachesTheWindowWithTheCaptureFilter)
{
    // Optional so that the test can end the clock at a chosen point, after the host's shutdown and
    // before the last check, and not at the end of the scope.
    std::optional<mediatest::AutoClock> clock(std::in_place);
    WNDCLASS wc{};
    wc.lpfnWndProc = notified;
    wc.lpszClassName = "GraphTestNotify";
    RegisterClass(&wc);
    HWND window = CreateWindowEx(0, "GraphTestNotify", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    {
        auto graph = make<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
        auto builder = make<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2);
        ComPtr<IBaseFilter> device = capture_device();
        ASSERT_TRUE(device);
        auto null_renderer = make<IBaseFilter>(CLSID_NullRenderer, IID_IBaseFilter);
        graph->AddFilter(device.get(), u"Capture Source");
        graph->AddFilter(null_renderer.get(), u"NULL renderer");
        builder->SetFiltergraph(graph.get());
        ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device.get(), nullptr,
                                        null_renderer.get()),
                  S_OK);
        ComPtr<IMediaEventEx> events;
        ASSERT_EQ(graph->QueryInterface(IID_IMediaEventEx, events.put_void()), S_OK);
        ASSERT_EQ(events->SetNotifyWindow(reinterpret_cast<OAHWND>(window), WM_USER + 1, 0), S_OK);
        ComPtr<IMediaControl> control;
        graph->QueryInterface(IID_IMediaControl, control.put_void());
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        /* Only this graph's notices count: none before the loss. */
        PumpWaitingMessages();
        g_notified = 0;
        MediaTestHostRemoveDevice();
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // Waits in real time through next_event, because the automatic clock would make GetEvent's
        // own time-out pass early.
        ASSERT_EQ(next_event(events.get(), &code, &p1, &p2), S_OK);
        ASSERT_EQ(code, EC_DEVICE_LOST);
        EXPECT_EQ(p2, 0) << "removed";
        ComPtr<IBaseFilter> lost;
        // p1 belongs to the event. The query takes a separate reference, so it has to come before
        // FreeEventParams, after which p1 may no longer be valid.
        ASSERT_EQ(reinterpret_cast<IUnknown *>(p1)->QueryInterface(IID_IBaseFilter, lost.put_void()), S_OK);
        EXPECT_EQ(lost.get(), device.get()) << "the capture filter's identity";
        events->FreeEventParams(code, p1, p2);
        // the notice is posted after the event is queued, from the thread that queued it
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (g_notified == 0 && std::chrono::steady_clock::now() < until) {
            PumpWaitingMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_GE(g_notified, 1);
        events->SetNotifyWindow(0, 0, 0);
        control->Stop();
    }
    DestroyWindow(window);
    // The order matters: the graph is gone, the host shuts down while the clock still moves by
    // itself, then the clock ends. Only after that can the count of the driver's threads be
    // expected to be zero.
    MediaTestHostShutdown();
    clock.reset();
    EXPECT_EQ(PsTestRunningSystemThreads(), 0u);
}


// ---- a file that could not be written ----

// Frames of a test source through the capture graph builder's multiplexer
// into a file, under a file-size limit of `limit` bytes (0: none; SIGXFSZ
// ignored, as a program that writes files has it): the error events the
// graph gave, once the source ended and the graph stopped.
std::vector<std::pair<LONG, LONG_PTR>> write_avi(const std::string &source, const std::string &path, rlim_t limit)
{
    std::vector<std::pair<LONG, LONG_PTR>> errors;
    auto graph = make<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
    auto builder = make<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2);
    ComPtr<IBaseFilter> mux, frames;
    EXPECT_EQ(builder->SetFiltergraph(graph.get()), S_OK);
    // The path is widened byte by byte, which is right for ASCII names only.
    EXPECT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, std::u16string(path.begin(), path.end()).c_str(), mux.put(), nullptr), S_OK);
    EXPECT_EQ(MediaTestElementFilter(gst_parse_bin_from_description(source.c_str(), TRUE, nullptr), frames.put()), S_OK);
    EXPECT_EQ(graph->AddFilter(frames.get(), u"source"), S_OK);
    // No category and no type: the source is a plain bin with one output and belongs to no capture
    // category.
    EXPECT_EQ(builder->RenderStream(nullptr, nullptr, frames.get(), nullptr, mux.get()), S_OK);
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    graph->QueryInterface(IID_IMediaControl, control.put_void());
    graph->QueryInterface(IID_IMediaEventEx, events.put_void());
    // The limit is set only just before Run and stays through Stop, so finishing the file has to
    // manage under it as well.
    orvtest::FileSizeLimit files;
    if (limit != 0) {
        EXPECT_TRUE(files.set(limit));
    }
    control->Run();
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // An error does not end the loop: the source goes on to its end, and every event before
    // EC_COMPLETE is collected, so a second report of the same failure would show. If nothing
    // comes for 20 seconds the loop ends too, and the check on code below fails.
    while (next_event(events.get(), &code, &p1, &p2) == S_OK) {
        events->FreeEventParams(code, p1, p2);
        if (code == EC_COMPLETE)
            break;
        errors.emplace_back(code, p1);
    }
    EXPECT_EQ(code, EC_COMPLETE) << "the source ran to its end";
    control->Stop();
    return errors;
}

// The writes stop at a file-size limit: the graph names the cause once, and
// after the stop the file holds the whole frames before the limit, its
// header and its index counting them. Where the index does not fit below
// the limit, the last frames give it their room. A delta-coded stream keeps
// its key frames marked as the multiplexer marks them.
TEST_F(GraphTest, AFileThatCouldNotBeWrittenIsFinishedWithWholeFrames)
{
    const std::string raw = "videotestsrc num-buffers=60 ! video/x-raw,format=YUY2,width=32,height=16,framerate=25/1";
    // Mixes key frames with delta frames, so the index flags differ from frame to frame. The cut
    // file is measured against a separate whole run, so both runs have to encode alike; a single
    // thread helps there.
    const std::string coded = "videotestsrc num-buffers=60 ! video/x-raw,width=64,height=48,framerate=25/1 ! "
                              "x264enc key-int-max=5 bframes=0 threads=1";
    struct Case {
        const char *what;
        const std::string *source;
        size_t after;    // the limit: this many frames whole,
        uint64_t extra;  // and so many bytes more
        int index_fits;  // in the room the cut frame leaves (-1: as it comes)
    };
    // An index takes 8 bytes and 16 for each frame. Ten frames need 168 and the first case leaves
    // 268, so all ten stay. Fifty-eight need 936 but the second leaves 500, so one frame goes: its
    // 1024 bytes of picture join the 500, and the 920 for fifty-seven fit.
    const Case cases[] = {
        {"a limit early in the frames", &raw, 10, 8 + 16 * 10 + 100, 1},
        {"a limit where the index needs more room than the cut frame leaves", &raw, 58, 500, 0},
        {"a delta-coded stream", &coded, 30, 20, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string whole_path = mediatest::temp_dir() + "/whole.avi", cut_path = mediatest::temp_dir() + "/cut.avi";
        // The run without a limit must give no errors. Its file is then the measure for the cut
        // one: where each frame ends and how it is flagged.
        EXPECT_TRUE(write_avi(*c.source, whole_path, 0).empty());
        const mediatest::AviCheck whole = mediatest::check_avi(whole_path);
        ASSERT_EQ(whole.faults, "");
        ASSERT_EQ(whole.header_frames, 60);
        // video_ends counts from zero, so after - 1 is the last frame meant to be whole.
        const auto limit = static_cast<rlim_t>(whole.video_ends[c.after - 1] + c.extra);
        const auto errors = write_avi(*c.source, cut_path, limit);
        EXPECT_EQ(errors, (std::vector<std::pair<LONG, LONG_PTR>>{{EC_ERRORABORT, HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)}}))
            << "one error abort naming the cause";
        const mediatest::AviCheck cut = mediatest::check_avi(cut_path);
        EXPECT_EQ(cut.faults, "");
        /* The frames whole below the limit, and of them those that leave
         * the index its room. */
        const auto fit = [&](long k) {
            // Whether the first k frames and an index for k frames end at or below the limit. Zero
            // frames always fit, which is what stops the search for kept further down.
            return k == 0 || static_cast<rlim_t>(whole.video_ends[static_cast<size_t>(k - 1)] + 8 + 16 * k) <= limit;
        };
        long below = 0;
        while (below < 60 && whole.video_ends[static_cast<size_t>(below)] <= limit)
            ++below;
        // Checks the case and not the graph: if frame sizes changed, a case could stop testing
        // what its name says. The coded stream's sizes are the encoder's affair, so -1 leaves it
        // out.
        if (c.index_fits >= 0) {
            EXPECT_EQ(fit(below), c.index_fits == 1) << "the case is what it says";
        }
        long kept = below;
        // Each frame given up frees its own bytes and 16 of the index, so the search goes down one
        // by one until the rest fits.
        while (!fit(kept))
            --kept;
        EXPECT_EQ(cut.header_frames, kept) << below << " frames were whole below the limit";
        // Only the flags of the frames that the cut file indexes can be compared, so the whole
        // file's list is shortened to that many.
        const std::vector<uint32_t> marks(whole.video_flags.begin(), whole.video_flags.begin() + cut.indexed_frames);
        EXPECT_EQ(cut.video_flags, marks) << "key frames marked as the multiplexer marks them";
    }
}

}  // namespace
