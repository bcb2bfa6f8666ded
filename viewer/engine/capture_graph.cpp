// The viewer's graphs: preview, recording, audio monitor; graph events and
// the grabber's frame buffer.
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/capture_graph.h"
#include "ui/winuser.h"

namespace {

// Gives up the reference and clears the pointer, so a second call on the same variable does
// nothing. The start methods rely on this: they release the whole set of locals at the end,
// whichever of them were filled before a step failed.
template <typename T>
void release(T *&p)
{
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}

std::u16string wide(const char *text)
{
    // With a length of -1 the count includes the terminating zero, so "abc" gives n = 4 and the
    // resize below cuts the string to 3. A failed conversion gives 0: the one placeholder
    // character is then cut off and an empty string is returned.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::u16string out(static_cast<size_t>(n > 0 ? n : 1), u'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    out.resize(out.size() - 1);
    return out;
}

}  // namespace

// ---- the grabber's callback ----

STDMETHODIMP CGrabberCallback::QueryInterface(REFIID iid, void **object)
{
    if (object == nullptr)
        return E_POINTER;
    // No reference is counted here. AddRef and Release return constants, because the object is a
    // member of CCaptureGraph and lives and dies with it. The filter graph must therefore be
    // released before its owner is destroyed, which the owner's destructor sees to.
    if (IsEqualGUID(&iid, &IID_ISampleGrabberCB) || IsEqualGUID(&iid, &IID_IUnknown)) {
        *object = static_cast<ISampleGrabberCB *>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

namespace {

// The steady clock is used because the offset between arrival and sample time must not jump when
// the wall clock is set. Its epoch does not matter: it cancels out when FreeAndSkip subtracts the
// offset from the current time.
double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

STDMETHODIMP CGrabberCallback::BufferCB(double time, BYTE *buffer, LONG length)
{
    if (buffer == nullptr)
        return E_POINTER;
    // Taken before the lock, so that time spent waiting for a reader's FrameAccess does not count
    // as lateness of the frame.
    const double arrival = SteadySeconds();
    std::lock_guard<std::mutex> hold(lock_);
    // Tested before the timing and the skipping, so a sample of the wrong size neither moves the
    // offset nor uses up one of the skips. S_OK keeps the stream going.
    if (length <= 0 || (m_nExpected != 0 && length != m_nExpected)) {
        ++m_nRejected;  // not a frame of this graph's size
        return S_OK;
    }
    // Keeps the smallest delay seen, the best estimate of where the stream's time zero lies on the
    // steady clock. A frame with time 2.000 arriving at 1000.050 gives 998.050; the next, with
    // time 2.033 arriving at 1000.080, gives 998.047 and replaces it. A frame that is merely late
    // gives a larger value and changes nothing.
    if (!m_bHaveOffset || arrival - time < m_offset) {
        m_offset = arrival - time;
        m_bHaveOffset = true;
    }
    if (m_nSkip > 0) {
        // Without an offset the frames cannot be dated, so the next m_nSkip samples are dropped by
        // count alone. With one, a sample is dropped while its time lies below m_skipBelow, and
        // the count is the upper limit.
        if (!m_bSkipByTime || time < m_skipBelow) {
            --m_nSkip;
            return S_OK;
        }
        m_nSkip = 0;  // made after the switch, and so is every later one
    }
    // The buffer grows but does not shrink: a frame that fits reuses the memory. Pointer and size
    // are cleared together, so that if the allocation below fails a FrameAccess sees no frame
    // rather than a size without memory, and the next sample tries again.
    if (length > m_nBufferSize) {
        std::free(m_pBuffer);
        m_pBuffer = nullptr;
        m_nBufferSize = 0;
    }
    if (m_pBuffer == nullptr) {
        m_pBuffer = static_cast<BYTE *>(std::malloc(static_cast<size_t>(length)));
        if (m_pBuffer == nullptr)
            return E_OUTOFMEMORY;
        m_nBufferSize = length;
    }
    std::memcpy(m_pBuffer, buffer, static_cast<size_t>(length));
    return S_OK;
}

void CGrabberCallback::SetExpectedSize(LONG size)
{
    std::lock_guard<std::mutex> hold(lock_);
    m_nExpected = size;
    // The offset belongs to one stream. If a new stream started 60 seconds later kept the old,
    // smaller offset, the least-value rule in BufferCB would not replace it, and FreeAndSkip would
    // place its boundary 60 seconds too late.
    m_bHaveOffset = false;
}

// Clears the counters along with the buffer, but leaves the expected size and the offset as they
// are. FreeAndSkip depends on that, since it needs the offset right after calling this.
void CGrabberCallback::Free()
{
    std::lock_guard<std::mutex> hold(lock_);
    std::free(m_pBuffer);
    m_pBuffer = nullptr;
    m_nBufferSize = 0;
    m_nRejected = 0;
    m_nSkip = 0;
}

void CGrabberCallback::FreeAndSkip(LONG count, double margin)
{
    // Must come before the lock below: Free takes the same mutex, which is not recursive. It also
    // zeroes m_nSkip, so the new count has to be set afterwards.
    Free();
    const double now = SteadySeconds();
    std::lock_guard<std::mutex> hold(lock_);
    m_nSkip = count > 0 ? count : 0;
    m_bSkipByTime = m_bHaveOffset;
    // Turns the current time into a sample time. With now = 1001.047, an offset of 998.047 and a
    // margin of 0.1 the boundary is 3.1: a sample with time 3.05 is dropped, while one with time
    // 3.1 is copied and ends the skipping.
    m_skipBelow = now - m_offset + margin;
}

LONG CGrabberCallback::RejectedSamples()
{
    std::lock_guard<std::mutex> hold(lock_);
    return m_nRejected;
}

// ---- pins ----

HRESULT GetPin(IBaseFilter *filter, PIN_DIRECTION direction, int index, IPin **pin)
{
    if (filter == nullptr || pin == nullptr)
        return E_POINTER;
    *pin = nullptr;
    IEnumPins *pins = nullptr;
    HRESULT hr = filter->EnumPins(&pins);
    if (FAILED(hr))
        return hr;
    IPin *p = nullptr;
    hr = E_FAIL;
    while (pins->Next(1, &p, nullptr) == S_OK) {
        PIN_DIRECTION d;
        // The index counts down only on pins of the wanted direction, because the tests before it
        // short-circuit. For index 1 among the outputs of a filter with pins in, out, out, the
        // first output takes it from 1 to 0 and the second one matches. The break leaves the
        // reference from Next with the caller; passed-over pins are released below.
        if (SUCCEEDED(p->QueryDirection(&d)) && d == direction && index-- == 0) {
            *pin = p;
            hr = S_OK;
            break;
        }
        p->Release();
    }
    pins->Release();
    return hr;
}

// Releases the reference at once and returns the bare pointer, which is valid for as long as the
// filter keeps the pin. The caller must not release it. NULL comes back when there is no such pin
// or no filter.
IPin *GetInPin(IBaseFilter *filter, int index)
{
    IPin *pin = nullptr;
    if (SUCCEEDED(GetPin(filter, PINDIR_INPUT, index, &pin)))
        pin->Release();
    return pin;
}

IPin *GetOutPin(IBaseFilter *filter, int index)
{
    IPin *pin = nullptr;
    if (SUCCEEDED(GetPin(filter, PINDIR_OUTPUT, index, &pin)))
        pin->Release();
    return pin;
}

// ---- capture format ----

BOOL SetCaptureFormat(ICaptureGraphBuilder2 *builder, IBaseFilter *filter, int width, int height)
{
    IAMStreamConfig *config = nullptr;
    if (builder == nullptr ||
        FAILED(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, filter, IID_IAMStreamConfig,
                                      reinterpret_cast<void **>(&config))))
        return FALSE;
    int count = 0, size = 0;
    BOOL found = FALSE;
    // GetStreamCaps writes into a structure supplied by the caller, so the size the pin reports
    // has to match the one declared in the loop. On a mismatch no capability is read and the
    // result is FALSE.
    if (SUCCEEDED(config->GetNumberOfCapabilities(&count, &size)) && size == sizeof(VIDEO_STREAM_CONFIG_CAPS)) {
        for (int i = 0; i < count && !found; ++i) {
            VIDEO_STREAM_CONFIG_CAPS caps;
            AM_MEDIA_TYPE *type = nullptr;
            if (config->GetStreamCaps(i, &type, reinterpret_cast<BYTE *>(&caps)) != S_OK)
                continue;
            // The format block is treated as a VIDEOINFOHEADER only after its type, pointer and
            // length agree with that. The first YUY2 entry is taken, and its size fields are
            // overwritten with the wanted ones.
            if (IsEqualGUID(&type->formattype, &FORMAT_VideoInfo) && IsEqualGUID(&type->subtype, &MEDIASUBTYPE_YUY2) &&
                type->pbFormat != nullptr && type->cbFormat >= sizeof(VIDEOINFOHEADER)) {
                auto *vih = reinterpret_cast<VIDEOINFOHEADER *>(type->pbFormat);
                vih->bmiHeader.biWidth = width;
                vih->bmiHeader.biHeight = height;
                // Rows are rounded up to whole 32-bit words. At 16 bits and a width of 720 this is
                // (11520 + 31) / 32 = 360 words, or 1440 bytes; with 576 rows the image is 829440
                // bytes. The height may be negative, which marks top-down rows, so its absolute
                // value is used.
                const LONG stride = ((vih->bmiHeader.biBitCount * width + 31) / 32) * 4;
                vih->bmiHeader.biSizeImage = static_cast<DWORD>(stride * std::labs(height));
                type->lSampleSize = vih->bmiHeader.biSizeImage;
                config->SetFormat(type);  // its result is not looked at
                found = TRUE;
            }
            // GetStreamCaps allocates the media type for the caller, so it is freed on each pass,
            // whether or not the entry was the one used.
            DeleteMediaType(type);
        }
    }
    config->Release();
    return found;
}

// ---- the graph owner ----

CCaptureGraph::CCaptureGraph() = default;

CCaptureGraph::~CCaptureGraph()
{
    // Has to come before TeardownGraph: the monitor graph is released only while m_bComInitialized
    // is set, and the teardown clears that flag.
    SetAudioMonitor(0, FALSE);
    TeardownGraph();
    m_GrabberCallback.Free();
}

void CCaptureGraph::SetNotifyWindow(HWND window, UINT message)
{
    m_hNotifyWindow = window;
    m_nNotifyMessage = message;
}

void CCaptureGraph::SetOverlayTitle(const char *text, signed char channel)
{
    m_TitleSettings.channel = channel;
    m_TitleSettings.description = text;
}

IBaseFilter *CCaptureGraph::CreateSampleGrabber()
{
    IBaseFilter *filter = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void **>(&filter)))) {
        AfxMessageBox("Failed to create SampleGrabber,please reinstall DirectX 9.0C or after!");
        return nullptr;
    }
    ISampleGrabber *grabber = nullptr;
    // Asks for RGB24 video and leaves the format type open with GUID_NULL, so the graph puts in a
    // converter between the camera's YUY2 and the grabber.
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB24;
    type.formattype = GUID_NULL;
    const bool ok = SUCCEEDED(filter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void **>(&grabber))) &&
                    SUCCEEDED(grabber->SetMediaType(&type)) && SUCCEEDED(grabber->SetOneShot(FALSE)) &&
                    SUCCEEDED(grabber->SetBufferSamples(FALSE)) &&
                    SUCCEEDED(grabber->SetCallback(&m_GrabberCallback, 1));
    release(grabber);
    if (!ok)
        release(filter);
    return filter;
}

// Each step runs only while ok is still true, so the first failure skips the rest and falls
// through to one shared cleanup. No message is shown from here for a failed step, apart from the
// one CreateSampleGrabber shows itself.
BOOL CCaptureGraph::StartPreview(int, int width, int height)
{
    // Ends the previous graph first, so one object owns one main graph at a time. This also
    // empties m_strDeviceName, which FindCaptureDevice fills again below.
    TeardownGraph();
    if (FAILED(CoInitialize(nullptr)))
        return FALSE;
    m_bComInitialized = TRUE;

    IBaseFilter *capture = nullptr, *null_renderer = nullptr;
    ICaptureGraphBuilder2 *builder = nullptr;
    IMediaControl *control = nullptr;
    bool ok = SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         reinterpret_cast<void **>(&m_pGraph)));
    ok = ok && (capture = FindCaptureDevice(m_strDeviceName)) != nullptr;
    ok = ok && SUCCEEDED(m_pGraph->AddFilter(capture, u"Capture Source"));
    ok = ok && (m_pSampleGrabber = CreateSampleGrabber()) != nullptr;
    ok = ok && SUCCEEDED(m_pGraph->AddFilter(m_pSampleGrabber, u"Sample Grabber"));
    ok = ok && SUCCEEDED(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                          reinterpret_cast<void **>(&null_renderer)));
    ok = ok && SUCCEEDED(m_pGraph->AddFilter(null_renderer, u"NULL renderer"));
    ok = ok && SUCCEEDED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_ICaptureGraphBuilder2, reinterpret_cast<void **>(&builder)));
    ok = ok && SUCCEEDED(builder->SetFiltergraph(m_pGraph));
    ok = ok && SetCaptureFormat(builder, capture, width, height);
    // The grabber takes only frames of this graph's size.
    m_GrabberCallback.SetExpectedSize(width * std::abs(height) * 3);
    ok = ok && SUCCEEDED(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, capture, m_pSampleGrabber,
                                               null_renderer));
    // Events are optional: without the interface the preview still starts, and HandleGraphEvent
    // then returns FALSE.
    if (ok && SUCCEEDED(m_pGraph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void **>(&m_pMediaEvents))))
        m_pMediaEvents->SetNotifyWindow(reinterpret_cast<OAHWND>(m_hNotifyWindow), static_cast<LONG>(m_nNotifyMessage),
                                        0);
    ok = ok && SUCCEEDED(m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control)));
    if (ok)
        control->Run();
    release(control);
    release(builder);
    release(null_renderer);
    if (!ok) {
        // The local reference goes before the teardown, which may close COM.
        release(capture);
        TeardownGraph();
        return FALSE;
    }
    m_pCaptureFilter = capture;
    capture->Release();  // the graph holds it
    m_nWidth = width;
    m_nHeight = height;
    return TRUE;
}

// Builds in a fixed order: device, format, output file, compressor, then one of two video layouts,
// the video window, audio and events. A failed step clears ok, and message stays NULL where the
// failure is to be silent, for example with an empty output path or no device.
BOOL CCaptureGraph::StartCapture(CaptureParams params)
{
    TeardownGraph();
    if (FAILED(CoInitialize(nullptr)))
        return FALSE;
    m_bComInitialized = TRUE;

    IBaseFilter *capture = nullptr, *renderer = nullptr, *mux = nullptr, *compressor = nullptr, *tee = nullptr;
    IBaseFilter *audio = nullptr, *audio_compressor = nullptr;
    ICaptureGraphBuilder2 *builder = nullptr;
    IConfigAviMux *config = nullptr;
    IPin *tee_capture = nullptr;
    const char *message = nullptr;
    bool ok = SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         reinterpret_cast<void **>(&m_pGraph)));
    ok = ok && (capture = FindCaptureDevice(m_strDeviceName)) != nullptr;
    ok = ok && SUCCEEDED(m_pGraph->AddFilter(capture, u"Capture Source"));
    ok = ok && SUCCEEDED(CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                          reinterpret_cast<void **>(&renderer)));
    ok = ok && SUCCEEDED(m_pGraph->AddFilter(renderer, u"video renderer"));
    ok = ok && SUCCEEDED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_ICaptureGraphBuilder2, reinterpret_cast<void **>(&builder)));
    ok = ok && SUCCEEDED(builder->SetFiltergraph(m_pGraph));
    ok = ok && SetCaptureFormat(builder, capture, params.nWidth, params.nHeight) && !params.strOutputPath.IsEmpty();
    if (ok) {
        const std::u16string path = wide(params.strOutputPath);
        // Creates the AVI multiplexer with its file writer and adds both to the graph. The
        // multiplexer comes back in mux, the sink that the video and audio branches are rendered
        // into below.
        if (FAILED(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, path.c_str(), &mux, nullptr))) {
            ok = false;
            message = "Cannot set output file";
        }
    }
    ok = ok && mux != nullptr && SUCCEEDED(mux->QueryInterface(IID_IConfigAviMux, reinterpret_cast<void **>(&config)));
    if (ok) {
        config->SetOutputCompatibilityIndex(TRUE);
        // The master stream is the one the others are timed against, so it is set only when there
        // is audio beside the video. Anything but S_OK fails the start.
        if (params.bRecordAudio && config->SetMasterStream(params.nMasterStream) != S_OK)
            ok = false;
    }
    if (ok) {
        GetCompressor(params.nCompressor, &compressor);
        if (compressor == nullptr || FAILED(m_pGraph->AddFilter(compressor, u"Compressor"))) {
            ok = false;
            message = "Cannot add Compressor";
        }
    }
    if (ok)
        FindFilterByName("NyTitle Overlay Filter", &m_pOverlayFilter);
    // The pointer decides, not the result of FindFilterByName, which is also TRUE when the filter
    // was found but could not be bound. In that case the recording is built without a title.
    if (ok && m_pOverlayFilter == nullptr) {
        // Devices that deliver interleaved audio and video are tried first, then plain video. The
        // start fails only when both are refused.
        if (builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, capture, compressor, mux) != S_OK &&
            builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, capture, compressor, mux) != S_OK) {
            ok = false;
            message = "Cannot render video capture stream";
        }
        if (ok) {
            HRESULT hr = builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved, capture, nullptr, nullptr);
            // VFW_S_NOPREVIEWPIN is a success code: the device has no preview pin of its own and
            // the builder has split the capture pin instead. It therefore counts as done here and
            // in the test below.
            if (hr != S_OK && hr != VFW_S_NOPREVIEWPIN)
                hr = builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, capture, nullptr, nullptr);
            if (hr != S_OK && hr != VFW_S_NOPREVIEWPIN) {
                ok = false;
                message = "Cannot render video preview stream";
            }
        }
    } else if (ok) {
        ok = SUCCEEDED(m_pGraph->AddFilter(m_pOverlayFilter, u"NyTitle Overlay Filter"));
        if (ok && SUCCEEDED(m_pOverlayFilter->QueryInterface(IID_ITitleSettings,
                                                             reinterpret_cast<void **>(&m_pTitleSettings))))
            m_pTitleSettings->SetSettings(&m_TitleSettings);
        ok = ok && SUCCEEDED(CoCreateInstance(CLSID_SmartTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                              reinterpret_cast<void **>(&tee)));
        ok = ok && SUCCEEDED(m_pGraph->AddFilter(tee, u"Smart tee"));
        if (ok && builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, capture, m_pOverlayFilter, tee) !=
                      S_OK) {
            ok = false;
            message = "Cannot render video capture stream to SmartTee.";
        }
        // Asks for the first unconnected output of the tee, which feeds the compressor and the
        // file. The preview takes output 1 below; GetPin counts connected pins too, so that index
        // still means the second output after this connection.
        if (ok && (FAILED(builder->FindPin(tee, PINDIR_OUTPUT, nullptr, nullptr, TRUE, 0, &tee_capture)) ||
                   builder->RenderStream(nullptr, nullptr, tee_capture, compressor, mux) != S_OK)) {
            ok = false;
            message = "Cannot render video capture stream";
        }
        if (ok) {
            const HRESULT hr = m_pGraph->Connect(GetOutPin(tee, 1), GetInPin(renderer, 0));
            if (hr != S_OK && hr != VFW_S_NOPREVIEWPIN) {
                ok = false;
                message = "Cannot render video preview stream";
            }
        }
    }
    if (ok && SUCCEEDED(m_pGraph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void **>(&m_pVideoWindow)))) {
        RECT r{};
        GetClientRect(m_hVideoOwner, &r);
        m_pVideoWindow->put_Owner(reinterpret_cast<OAHWND>(m_hVideoOwner));
        m_pVideoWindow->put_WindowStyle(WS_CHILD);
        m_pVideoWindow->put_MessageDrain(reinterpret_cast<OAHWND>(m_hVideoOwner));
        // The client rectangle starts at 0, so right and bottom are its width and height. A client
        // area of 640 x 480 gives a video window of 639 x 479.
        m_pVideoWindow->SetWindowPosition(0, 0, r.right - 1, r.bottom - 1);
        m_pVideoWindow->put_Visible(-1);
    }
    // Audio problems do not fail the start. When compressed audio cannot be added or connected,
    // m_bAudioFailed is set for the main window to read and the video is still recorded.
    if (ok && params.bRecordAudio) {
        GetAudioDevice(params.nAudioDevice, &audio);
        if (audio != nullptr && SUCCEEDED(m_pGraph->AddFilter(audio, u"Audio Capture Filter"))) {
            if (params.bCompressAudio) {
                GetAudioCompressor(params.nAudioCompressor, &audio_compressor);
                if (audio_compressor == nullptr || FAILED(m_pGraph->AddFilter(audio_compressor, u"Audio Compress Filter")))
                    m_bAudioFailed = TRUE;
                else if (builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, audio, audio_compressor,
                                               mux) != S_OK)
                    m_bAudioFailed = TRUE;
            } else {
                builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, audio, nullptr, mux);
            }
        }
    }
    if (ok && SUCCEEDED(m_pGraph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void **>(&m_pMediaEvents))))
        m_pMediaEvents->SetNotifyWindow(reinterpret_cast<OAHWND>(m_hNotifyWindow), static_cast<LONG>(m_nNotifyMessage),
                                        0);

    release(tee_capture);
    release(config);
    release(audio_compressor);
    release(audio);
    release(compressor);
    release(mux);
    release(renderer);
    release(builder);
    if (!ok) {
        if (message != nullptr)
            AfxMessageBox(message, MB_OK);
        release(capture);
        if (m_pVideoWindow != nullptr) {
            // The window is hidden and its owner taken away before the release, since a video
            // window must not keep a parent that may be destroyed before it.
            m_pVideoWindow->put_Visible(0);
            m_pVideoWindow->put_Owner(0);
            release(m_pVideoWindow);
        }
        release(tee);
        TeardownGraph();
        return FALSE;
    }
    release(tee);
    m_nWidth = params.nWidth;
    m_nHeight = params.nHeight;
    m_pCaptureFilter = capture;
    capture->Release();  // the graph holds it
    // Runs the graph with the capture stream held, so the preview shows while nothing goes into
    // the file yet. It needs m_pGraph and m_bComInitialized, both set by now.
    SetCaptureRunning(FALSE);
    return TRUE;
}

// Works through stream control on the capture pin, so the preview goes on while the file is held.
// If the pin does not support it, the whole graph is paused and run instead.
void CCaptureGraph::SetCaptureRunning(BOOL run)
{
    if (!m_bComInitialized || m_pGraph == nullptr)
        return;
    ICaptureGraphBuilder2 *builder = nullptr;
    IMediaControl *control = nullptr;
    if (FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                                reinterpret_cast<void **>(&builder))))
        return;
    builder->SetFiltergraph(m_pGraph);
    m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control));
    REFERENCE_TIME forever = LLONG_MAX;
    if (run) {
        // No start time means at once, and a stop time of LLONG_MAX means no stop. On success the
        // graph needs no Run, because the earlier hold left it running; on failure the hold had
        // paused it, so it is run here.
        if (FAILED(builder->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, nullptr, &forever, 0, 0)) &&
            control != nullptr)
            control->Run();
    } else {
        // A start time of LLONG_MAX is never reached, which keeps the capture stream closed until
        // a later call lets it in.
        const HRESULT hr = builder->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, &forever, nullptr, 0, 0);
        if (control != nullptr) {
            if (SUCCEEDED(hr))
                control->Run();
            else
                control->Pause();
        }
    }
    release(control);
    release(builder);
}

LONG CCaptureGraph::CapturedFrames()
{
    if (!m_bComInitialized || m_pGraph == nullptr || m_pCaptureFilter == nullptr)
        return -1;
    ICaptureGraphBuilder2 *builder = nullptr;
    IAMDroppedFrames *frames = nullptr;
    LONG delivered = -1;
    // The body is reached only when the whole chain up to the last call succeeded and that call
    // failed; it then undoes whatever was written to the count. An earlier failure leaves the
    // initial -1.
    if (SUCCEEDED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                                   reinterpret_cast<void **>(&builder))) &&
        SUCCEEDED(builder->SetFiltergraph(m_pGraph)) &&
        SUCCEEDED(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, m_pCaptureFilter,
                                         IID_IAMDroppedFrames, reinterpret_cast<void **>(&frames))) &&
        FAILED(frames->GetNumNotDropped(&delivered)))
        delivered = -1;
    release(frames);
    release(builder);
    return delivered;
}

// Each start calls this first and again when it fails, so it has to cope with a graph that is only
// partly built. Members still NULL are skipped.
void CCaptureGraph::TeardownGraph()
{
    if (!m_bComInitialized)
        return;
    release(m_pSampleGrabber);
    if (m_pVideoWindow != nullptr) {
        m_pVideoWindow->put_Visible(0);
        m_pVideoWindow->put_Owner(0);
        release(m_pVideoWindow);
    }
    if (m_pMediaEvents != nullptr) {
        // Stops the posting first, so no further graph message is sent to a window that may be
        // closing.
        m_pMediaEvents->SetNotifyWindow(0, 0, 0);
        release(m_pMediaEvents);
    }
    release(m_pOverlayFilter);
    release(m_pTitleSettings);
    // Cleared without a release, since this pointer holds no reference. It must not be used once
    // the graph is gone.
    m_pCaptureFilter = nullptr;
    m_strDeviceName.Empty();
    m_bAborted = FALSE;
    m_bAudioFailed = FALSE;
    m_hrFileError = S_OK;
    // Noted now because the release below sets m_pGraph to NULL.
    const bool had_graph = m_pGraph != nullptr;
    release(m_pGraph);  // stops the streaming (and finishes the file) before the buffer goes
    if (had_graph)
        CoUninitialize();
    m_GrabberCallback.Free();
    // Size 0 accepts any sample, and the call also drops the time offset, which belonged to the
    // stream that has just ended.
    m_GrabberCallback.SetExpectedSize(0);
    m_bComInitialized = FALSE;
    m_nWidth = 0;
    m_nHeight = 0;
}

BOOL CCaptureGraph::HandleGraphEvent()
{
    if (m_pMediaEvents == nullptr)
        return FALSE;
    LONG code;
    LONG_PTR p1, p2;
    // A timeout of 0 makes the loop take what is queued and return without waiting. The parameters
    // of each event go back through FreeEventParams, on the early return as well.
    while (m_pMediaEvents->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        // The platform's list gives a user abort 2 and an error abort 3: both
        // end what the graph was doing, except an error abort that names why
        // the file could not be written (the graph itself goes on).
        if (code == EC_ERRORABORT && FAILED(p1) && p1 != E_FAIL) {
            if (m_hrFileError == S_OK)
                m_hrFileError = static_cast<HRESULT>(p1);
        } else if (code == EC_USERABORT || code == EC_ERRORABORT) {
            // Only a flag is set: the graph stays in place until its owner is torn down or started
            // again.
            m_bAborted = TRUE;
        } else if (code == EC_DEVICE_LOST && p2 == 0 && p1 != 0) {
            IBaseFilter *lost = nullptr;
            const bool ours =
                SUCCEEDED(reinterpret_cast<IUnknown *>(p1)->QueryInterface(IID_IBaseFilter,
                                                                           reinterpret_cast<void **>(&lost))) &&
                lost == m_pCaptureFilter;
            release(lost);
            if (ours) {
                // The flag is set and the event's parameters are freed before the message box,
                // because the box handles window messages while it is open and the main window may
                // act on them.
                m_bAborted = TRUE;
                m_pMediaEvents->FreeEventParams(code, p1, p2);
                if (m_bTellDeviceLost)
                    AfxMessageBox("Stopping Capture (Device Lost). Select New Capture Device", MB_OK);
                return FALSE;
            }
        }
        m_pMediaEvents->FreeEventParams(code, p1, p2);
    }
    return TRUE;
}

void CCaptureGraph::ResizeVideoWindow()
{
    if (m_pVideoWindow == nullptr)
        return;
    RECT r{};
    GetClientRect(m_hVideoOwner, &r);
    m_pVideoWindow->SetWindowPosition(0, 0, r.right - 1, r.bottom - 1);
}

void CCaptureGraph::ShowPropertyPages(HWND parent)
{
    if (m_pCaptureFilter == nullptr)
        return;
    ISpecifyPropertyPages *specify = nullptr;
    if (FAILED(m_pCaptureFilter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void **>(&specify))))
        return;
    CAUUID pages{};
    if (SUCCEEDED(specify->GetPages(&pages))) {
        IUnknown *object = m_pCaptureFilter;
        OleCreatePropertyFrame(parent, 30, 30, nullptr, 1, &object, pages.cElems, pages.pElems, 0, 0, nullptr);
        // GetPages allocates the list of page identifiers, and the caller has to free it.
        CoTaskMemFree(pages.pElems);
    }
    specify->Release();
}

// Has to be called before the pins are connected, because buffer sizes are agreed during
// connection; SetAudioMonitor calls it just ahead of RenderStream. It handles up to two output
// pins and stops at the first that lacks either interface. The result is TRUE even when nothing
// was changed, since these are only requests.
BOOL CCaptureGraph::ConfigureAudioPins(IBaseFilter *filter)
{
    for (int i = 0; i < 2; ++i) {
        IPin *pin = GetOutPin(filter, i);
        if (pin == nullptr)
            break;
        IAMBufferNegotiation *negotiation = nullptr;
        IAMStreamConfig *config = nullptr;
        const bool both =
            SUCCEEDED(pin->QueryInterface(IID_IAMBufferNegotiation, reinterpret_cast<void **>(&negotiation))) &&
            SUCCEEDED(pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void **>(&config)));
        if (both) {
            // Two channels of 2 bytes make 4 bytes a sample, so 44100 samples a second are 176400
            // bytes, and 50 ms of that is 8820. Six such buffers hold 300 ms. Small buffers keep
            // the monitor close to the live sound.
            ALLOCATOR_PROPERTIES properties{6, 8820, 4, 0};  // 50 ms of 16-bit stereo at 44100 Hz a buffer
            negotiation->SuggestAllocatorProperties(&properties);
            AM_MEDIA_TYPE *type = nullptr;
            if (SUCCEEDED(config->GetFormat(&type)) && type != nullptr) {
                if (type->pbFormat != nullptr && type->cbFormat >= sizeof(WAVEFORMATEX)) {
                    auto *w = reinterpret_cast<WAVEFORMATEX *>(type->pbFormat);
                    w->nChannels = 2;
                    w->nSamplesPerSec = 44100;
                    w->nAvgBytesPerSec = 176400;
                    w->nBlockAlign = 4;
                    w->wBitsPerSample = 16;
                    config->SetFormat(type);
                }
                DeleteMediaType(type);
            }
        }
        release(config);
        release(negotiation);
        if (!both)
            break;
    }
    return TRUE;
}

// The monitor is a graph of its own, so it can be switched without touching the preview or the
// recording. It does rely on the COM start made by StartPreview or StartCapture and returns FALSE
// when switched on before either.
BOOL CCaptureGraph::SetAudioMonitor(int device, BOOL on)
{
    if (!on) {
        if (m_bComInitialized)
            release(m_pAudioMonitorGraph);
        return TRUE;
    }
    if (!m_bComInitialized)
        return FALSE;
    // A monitor that is already running is dropped first, so a call with another device replaces
    // it.
    release(m_pAudioMonitorGraph);
    ICaptureGraphBuilder2 *builder = nullptr;
    IBaseFilter *renderer = nullptr, *audio = nullptr;
    IMediaControl *control = nullptr;
    bool ok = SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         reinterpret_cast<void **>(&m_pAudioMonitorGraph)));
    ok = ok && SUCCEEDED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_ICaptureGraphBuilder2, reinterpret_cast<void **>(&builder)));
    ok = ok && SUCCEEDED(builder->SetFiltergraph(m_pAudioMonitorGraph));
    ok = ok && SUCCEEDED(CoCreateInstance(CLSID_AudioRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                          reinterpret_cast<void **>(&renderer)));
    ok = ok && SUCCEEDED(m_pAudioMonitorGraph->AddFilter(renderer, u"Audio renderer"));
    if (ok)
        GetAudioDevice(device, &audio);
    ok = ok && audio != nullptr && SUCCEEDED(m_pAudioMonitorGraph->AddFilter(audio, u"Audio Capture Filter"));
    if (ok)
        ConfigureAudioPins(audio);
    // No sink is named, so the builder completes the path itself and can use the audio renderer
    // already added to the graph.
    ok = ok && SUCCEEDED(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Audio, audio, nullptr, nullptr));
    ok = ok && SUCCEEDED(m_pAudioMonitorGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control)));
    ok = ok && SUCCEEDED(control->Run());
    // Releasing the local interfaces does not stop the sound: m_pAudioMonitorGraph keeps the graph
    // and its filters alive.
    release(control);
    release(audio);
    release(renderer);
    release(builder);
    return ok ? TRUE : FALSE;
}
