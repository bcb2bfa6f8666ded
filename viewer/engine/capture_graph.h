// The viewer's capture graph owner. These are its look-ups of the system
// device enumerator, which use none of its graph state: the capture device,
// the compressor and audio lists that fill combo boxes, the binding of a
// position in those lists back into a filter, and a registered filter by
// name. Every bound filter comes with a reference the caller releases; every
// failure the viewer reports is a message box with an OK button.
//
// The graph owner builds, on the device's capture filter, the preview graph
// (the capture pin forced to YUY2, a Sample Grabber taking RGB24 whose
// callback copies each frame, a null renderer), the recording graph (the
// title overlay filter when it is registered, a Smart Tee, the chosen
// compressor, the AVI multiplexer, an optional audio branch), a separate
// audio monitor graph, forwards graph events to a window and shows the
// capture filter's property pages.
#pragma once

#include <mutex>

#include "engine/title_settings.h"
#include "media/dshow.h"
#include "media/olectl.h"
#include "media/qedit.h"
#include "ui/afxwin.h"

// The device's capture filter: the first video input device whose friendly
// name, upper-cased, contains "ORVANE", or NULL. `name` receives the friendly
// name of the device found (the last one read when none matched).
IBaseFilter *FindCaptureDevice(CString &name);

// Binds the video compressor at `index` of the list EnumVideoCompressors
// fills into *filter (left NULL when it binds nothing).
void GetCompressor(int index, IBaseFilter **filter);

// The Sample Grabber's buffer callback: copies each frame (RGB24, rows
// bottom-up, width x height x 3 bytes) into its frame buffer on the
// streaming thread. The window thread reads the buffer only through a
// FrameAccess, which holds the buffer's lock: no frame is read while it is
// being copied, and the buffer is not freed or moved under the reader.
class CGrabberCallback : public ISampleGrabberCB {
public:
    CGrabberCallback() = default;
    ~CGrabberCallback() { Free(); }
    CGrabberCallback(const CGrabberCallback &) = delete;
    CGrabberCallback &operator=(const CGrabberCallback &) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void **object) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double, IMediaSample *) override { return E_NOTIMPL; }
    // A sample whose length is not the expected frame size (when one is
    // set) is not copied and is counted.
    STDMETHODIMP BufferCB(double time, BYTE *buffer, LONG length) override;

    // The frame size samples must have (0: any), set by the graph's start
    // (a new stream, whose sample times start again).
    void SetExpectedSize(LONG size);
    // Frees the buffer (its size becomes 0).
    void Free();
    // Frees the buffer and lets the frames made before now, and those made
    // within `margin` seconds after, go by uncopied, at most `count` of
    // them: after the device's input is switched, the frames it made before
    // the switch are still on their way (the reads queued on the pin, the
    // one the stream is handing on, the one the device was making), however
    // late a loaded machine delivers them. A frame's making is told by its
    // sample time, which the stream's frames keep to the clock: with the
    // least difference seen between a frame's arrival and its sample time,
    // now becomes the sample time of a frame made now.
    void FreeAndSkip(LONG count, double margin);
    // Samples refused for their size since the last Free.
    LONG RejectedSamples();

    // The buffer and its size for as long as the access lives (the copy of
    // the next frame waits for it); both 0 when there is no frame.
    class FrameAccess {
    public:
        explicit FrameAccess(CGrabberCallback &callback) : hold_(callback.lock_), callback_(callback) {}
        const BYTE *Buffer() const { return callback_.m_pBuffer; }
        LONG Size() const { return callback_.m_nBufferSize; }

    private:
        std::lock_guard<std::mutex> hold_;
        CGrabberCallback &callback_;
    };

private:
    std::mutex lock_;  // the buffer, its size, the expected size
    BYTE *m_pBuffer = nullptr;
    LONG m_nBufferSize = 0;
    LONG m_nExpected = 0;
    LONG m_nRejected = 0;
    LONG m_nSkip = 0;           // samples that may still go by uncopied
    bool m_bSkipByTime = false;  // ... those whose sample time is below m_skipBelow
    double m_skipBelow = 0;
    bool m_bHaveOffset = false;  // the least arrival (steady clock) less sample time
    double m_offset = 0;
};

// What StartCapture records.
struct CaptureParams {
    int nCompressor;       // position in the video compressor list
    int nWidth;
    int nHeight;
    int nAudioCompressor;  // position in the audio compressor list
    int nAudioDevice;      // position in the audio device list
    signed char nMasterStream;
    BOOL bRecordAudio;
    BOOL bCompressAudio;
    CString strOutputPath;  // the AVI file; empty makes the start fail
};

class CCaptureGraph {
public:
    CCaptureGraph();
    ~CCaptureGraph();
    CCaptureGraph(const CCaptureGraph &) = delete;
    CCaptureGraph &operator=(const CCaptureGraph &) = delete;

    // Builds and runs the preview graph on the device (the first argument is
    // not used); FALSE when there is no device or a step fails, and then no
    // graph is left.
    BOOL StartPreview(int unused, int width, int height);
    // Builds the recording graph and leaves it running with the capture
    // stream held; FALSE (no graph left) on failure.
    BOOL StartCapture(CaptureParams params);
    // Lets the capture stream of the recording graph into the file (TRUE) or
    // holds it. Let in, the file takes the frames made from then on.
    void SetCaptureRunning(BOOL run);
    // The frames the device's capture pin has delivered since the graph's
    // stream started (0 before the device has set the stream up), -1
    // without a graph.
    LONG CapturedFrames();
    // Releases every graph object; nothing happens when nothing was built.
    void TeardownGraph();
    // Where graph events are posted; used by the next Start.
    void SetNotifyWindow(HWND window, UINT message);
    // Drains the pending graph events; FALSE when the capture device was
    // lost or there is no event interface. An error abort that names the
    // cause of a write that failed (the recording's file) is kept in
    // m_hrFileError rather than taken for an abort.
    BOOL HandleGraphEvent();
    // The title settings' channel and description (the text must live until
    // StartCapture has returned).
    void SetOverlayTitle(const char *text, signed char channel);
    void ResizeVideoWindow();
    void ShowPropertyPages(HWND parent);
    // Builds and runs (on) or releases (off) the audio monitor graph.
    BOOL SetAudioMonitor(int device, BOOL on);
    IBaseFilter *CreateSampleGrabber();
    BOOL ConfigureAudioPins(IBaseFilter *filter);

    // Inserts the usable video compressors' names into the combo box, in
    // enumeration order.
    void EnumVideoCompressors(HWND combo);
    // Inserts the usable audio compressors' names; FALSE when there is no
    // audio compressor to enumerate.
    BOOL EnumAudioCompressors(HWND combo);
    void GetAudioCompressor(int index, IBaseFilter **filter);
    // Inserts the audio capture devices' names; FALSE when there is none.
    BOOL EnumAudioDevices(HWND combo);
    void GetAudioDevice(int index, IBaseFilter **filter);
    // The first registered filter whose friendly name contains `name` (both
    // upper-cased) into *filter; TRUE when one was found (also when binding
    // it failed and *filter stayed NULL).
    BOOL FindFilterByName(LPCSTR name, IBaseFilter **filter);

    // The state the main window reads and sets.
    CString m_strDeviceName;
    BYTE m_bAborted = FALSE;
    BYTE m_bAudioFailed = FALSE;
    // Why the recording's file could not be written (the first cause the
    // graph named), S_OK while nothing failed; cleared by the teardown.
    HRESULT m_hrFileError = S_OK;
    // Cleared by a caller that tells the user of a lost device itself: the
    // loss then only sets m_bAborted.
    BYTE m_bTellDeviceLost = TRUE;
    HWND m_hVideoOwner = nullptr;
    IBaseFilter *m_pOverlayFilter = nullptr;
    IBaseFilter *m_pCaptureFilter = nullptr;  // not owned: the graph holds it
    IGraphBuilder *m_pAudioMonitorGraph = nullptr;
    IVideoWindow *m_pVideoWindow = nullptr;
    IMediaEventEx *m_pMediaEvents = nullptr;
    HWND m_hNotifyWindow = nullptr;
    UINT m_nNotifyMessage = 0;
    TitleSettings m_TitleSettings{};
    ITitleSettings *m_pTitleSettings = nullptr;
    IGraphBuilder *m_pGraph = nullptr;
    IBaseFilter *m_pSampleGrabber = nullptr;
    CGrabberCallback m_GrabberCallback;
    int m_nWidth = 0;
    int m_nHeight = 0;
    BYTE m_bComInitialized = FALSE;
};

// Forces the capture pin of the capture filter to YUY2 at the size.
BOOL SetCaptureFormat(ICaptureGraphBuilder2 *builder, IBaseFilter *filter, int width, int height);
// The index-th pin of a direction of a filter, with a reference (E_FAIL when
// there are fewer, E_POINTER without a filter).
HRESULT GetPin(IBaseFilter *filter, PIN_DIRECTION direction, int index, IPin **pin);
// The same without a reference (the filter holds the pin).
IPin *GetInPin(IBaseFilter *filter, int index);
IPin *GetOutPin(IBaseFilter *filter, int index);
