// The media graph: the filter graph manager (building, running, events, the
// video window), the capture graph builder with the AVI multiplexer and the
// file writer, buffer negotiation of capture pins and property pages. One
// graph is one GStreamer pipeline; no GStreamer type appears here.
#pragma once

#include "media/dshow.h"

typedef LONG_PTR OAHWND;
typedef LONG OAEVENT;
typedef LONG OAFilterState;

// ---- result codes ----
#define VFW_E_NOT_IN_GRAPH static_cast<HRESULT>(0x8004025FUL)
#define VFW_E_ALREADY_CONNECTED static_cast<HRESULT>(0x80040204UL)
#define VFW_E_CANNOT_CONNECT static_cast<HRESULT>(0x80040217UL)
#define VFW_E_NO_INTERFACE static_cast<HRESULT>(0x80040215UL)
#define VFW_E_NOT_ALLOWED_TO_SAVE static_cast<HRESULT>(0x8004022EUL)
#define VFW_E_DUPLICATE_NAME static_cast<HRESULT>(0x8004022CUL)
#define VFW_E_SAMPLE_TIME_NOT_SET static_cast<HRESULT>(0x80040249UL)
#define VFW_E_TYPE_NOT_ACCEPTED static_cast<HRESULT>(0x8004022AUL)
#define VFW_S_STATE_INTERMEDIATE static_cast<HRESULT>(0x00040237UL)

// ---- graph events (the codes of the platform's event list) ----
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
// The graph stopped for an error: E_FAIL, or for a file that could not be
// written the cause of the write that failed (HRESULT_FROM_WIN32 of
// ERROR_DISK_FULL, ERROR_DISK_QUOTA_EXCEEDED, ERROR_FILE_TOO_LARGE,
// ERROR_IO_DEVICE, ERROR_WRITE_PROTECT, ERROR_ACCESS_DENIED or, for any
// other cause, ERROR_WRITE_FAULT).
#define EC_ERRORABORT 0x03
#define EC_DEVICE_LOST 0x1F

// The text of a result code as the user reads it (for the causes above, as
// "No space left on device"): the characters written into `text` (at most
// size - 1, then a zero), or 0 for a code without a text.
DWORD AMGetErrorTextA(HRESULT hr, char *text, DWORD size);

// ---- interfaces ----
ORV_DEFINE_GUID(IID_IFilterGraph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORV_DEFINE_GUID(IID_IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORV_DEFINE_GUID(IID_IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORV_DEFINE_GUID(IID_IMediaEvent, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORV_DEFINE_GUID(IID_IMediaEventEx, 0x56A868C0, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORV_DEFINE_GUID(IID_IVideoWindow, 0x56A868B4, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORV_DEFINE_GUID(IID_ICaptureGraphBuilder2, 0x93E5A4E0, 0x2D50, 0x11D2, 0xAB, 0xFA, 0x00, 0xA0, 0xC9, 0xC6, 0xE3,
                0x8D);
ORV_DEFINE_GUID(IID_IFileSourceFilter, 0x56A868A6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
// The layer's sound file source: a WAVE file, parsed and converted, on one
// output pin ("src") that an audio renderer takes.
ORV_DEFINE_GUID(CLSID_WaveFileSource, 0x7A1F3C52, 0x94D0, 0x4B1E, 0x8C, 0x2A, 0x51, 0x6E, 0xD3, 0x09, 0xB7, 0x44);
ORV_DEFINE_GUID(IID_IConfigAviMux, 0x5ACD6AA0, 0xF482, 0x11CE, 0x8B, 0x67, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6);
ORV_DEFINE_GUID(IID_IFileSinkFilter, 0xA2104830, 0x7C70, 0x11CF, 0x8B, 0xCE, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6);
ORV_DEFINE_GUID(IID_IAMBufferNegotiation, 0x56ED71A0, 0xAF5F, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61,
                0xC5);
ORV_DEFINE_GUID(IID_ISpecifyPropertyPages, 0xB196B28B, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D,
                0x07);
ORV_DEFINE_GUID(LOOK_UPSTREAM_ONLY, 0xAC798BE0, 0x98E3, 0x11D1, 0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);
ORV_DEFINE_GUID(LOOK_DOWNSTREAM_ONLY, 0xAC798BE1, 0x98E3, 0x11D1, 0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);

ORV_DEFINE_GUID(IID_IMediaSample, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORV_DEFINE_GUID(CLSID_AviDest, 0xE2510970, 0xF137, 0x11CE, 0x8B, 0x67, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6);
ORV_DEFINE_GUID(CLSID_FileWriter, 0x8596E5F0, 0x0DA5, 0x11D0, 0xBD, 0x21, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);

// One frame (or block of audio) passing through a filter. Video in an RGB
// format is laid out as its media type says: rows bottom-up.
struct IMediaSample : IUnknown {
    STDMETHOD(GetPointer)(BYTE **buffer) PURE;
    STDMETHOD_(LONG, GetSize)() PURE;
    // Start and end in 100 ns units of running time; VFW_E_SAMPLE_TIME_NOT_SET
    // for a sample without times.
    STDMETHOD(GetTime)(REFERENCE_TIME *start, REFERENCE_TIME *end) PURE;
    STDMETHOD(IsSyncPoint)() PURE;
    STDMETHOD(IsDiscontinuity)() PURE;
    STDMETHOD_(LONG, GetActualDataLength)() PURE;

protected:
    ~IMediaSample() = default;
};

struct IEnumFilters;

struct IFilterGraph : IUnknown {
    // Puts the filter's element into the graph's pipeline under the name.
    STDMETHOD(AddFilter)(IBaseFilter *filter, LPCWSTR name) PURE;
    STDMETHOD(RemoveFilter)(IBaseFilter *filter) PURE;
    STDMETHOD(FindFilterByName)(LPCWSTR name, IBaseFilter **filter) PURE;
    // Links two pins of filters in the graph as they are (no converter).
    STDMETHOD(ConnectDirect)(IPin *out, IPin *in, const AM_MEDIA_TYPE *type) PURE;
    STDMETHOD(Disconnect)(IPin *pin) PURE;

protected:
    ~IFilterGraph() = default;
};

struct IGraphBuilder : IFilterGraph {
    // Links two pins, through a format converter the graph adds when the
    // output's formats and the input's have nothing in common.
    STDMETHOD(Connect)(IPin *out, IPin *in) PURE;

protected:
    ~IGraphBuilder() = default;
};

struct IMediaControl : IUnknown {
    STDMETHOD(Run)() PURE;
    STDMETHOD(Pause)() PURE;
    // Stops the graph; every file being written is finished first.
    STDMETHOD(Stop)() PURE;
    STDMETHOD(GetState)(LONG milliseconds, OAFilterState *state) PURE;

protected:
    ~IMediaControl() = default;
};

struct IMediaEvent : IUnknown {
    // The next event; E_ABORT when none came within the time (0: none waiting).
    STDMETHOD(GetEvent)(LONG *code, LONG_PTR *param1, LONG_PTR *param2, LONG milliseconds) PURE;
    // Releases what an event's parameters hold (EC_DEVICE_LOST: the filter).
    STDMETHOD(FreeEventParams)(LONG code, LONG_PTR param1, LONG_PTR param2) PURE;

protected:
    ~IMediaEvent() = default;
};

struct IMediaEventEx : IMediaEvent {
    // Each event queued is announced by posting `message` with `instance` as
    // its long parameter to the window (NULL: no announcement).
    STDMETHOD(SetNotifyWindow)(OAHWND window, LONG message, LONG_PTR instance) PURE;

protected:
    ~IMediaEventEx() = default;
};

// The window of the graph's video renderer: a child of its owner that shows
// the frames.
struct IVideoWindow : IUnknown {
    STDMETHOD(put_Owner)(OAHWND owner) PURE;
    STDMETHOD(get_Owner)(OAHWND *owner) PURE;
    STDMETHOD(put_WindowStyle)(LONG style) PURE;
    STDMETHOD(put_MessageDrain)(OAHWND drain) PURE;
    STDMETHOD(SetWindowPosition)(LONG left, LONG top, LONG width, LONG height) PURE;
    STDMETHOD(GetWindowPosition)(LONG *left, LONG *top, LONG *width, LONG *height) PURE;
    STDMETHOD(put_Visible)(LONG visible) PURE;
    STDMETHOD(get_Visible)(LONG *visible) PURE;

protected:
    ~IVideoWindow() = default;
};

struct IFileSinkFilter : IUnknown {
    STDMETHOD(SetFileName)(LPCOLESTR name, const AM_MEDIA_TYPE *type) PURE;
    // The name in task memory (CoTaskMemFree).
    STDMETHOD(GetCurFile)(LPOLESTR *name, AM_MEDIA_TYPE *type) PURE;

protected:
    ~IFileSinkFilter() = default;
};

struct IFileSourceFilter : IUnknown {
    // The file the source reads (while the graph is stopped).
    STDMETHOD(Load)(LPCOLESTR name, const AM_MEDIA_TYPE *type) PURE;
    // The name in task memory (CoTaskMemFree).
    STDMETHOD(GetCurFile)(LPOLESTR *name, AM_MEDIA_TYPE *type) PURE;

protected:
    ~IFileSourceFilter() = default;
};

struct IConfigAviMux : IUnknown {
    // The stream (by input position; -1 none) whose clock the others follow.
    STDMETHOD(SetMasterStream)(LONG stream) PURE;
    STDMETHOD(GetMasterStream)(LONG *stream) PURE;
    STDMETHOD(SetOutputCompatibilityIndex)(BOOL old_index) PURE;
    STDMETHOD(GetOutputCompatibilityIndex)(BOOL *old_index) PURE;

protected:
    ~IConfigAviMux() = default;
};

struct ICaptureGraphBuilder2 : IUnknown {
    STDMETHOD(SetFiltergraph)(IGraphBuilder *graph) PURE;
    STDMETHOD(GetFiltergraph)(IGraphBuilder **graph) PURE;
    // The AVI multiplexer writing to the file (MEDIASUBTYPE_Avi), both in
    // the graph; either result may be NULL.
    STDMETHOD(SetOutputFileName)(const GUID *type, LPCOLESTR file, IBaseFilter **mux, IFileSinkFilter **sink) PURE;
    // The interface on the filter's output pin of the category (and major
    // type), or on the filter itself without a category.
    STDMETHOD(FindInterface)(const GUID *category, const GUID *type, IBaseFilter *filter, REFIID iid,
                             void **object) PURE;
    // Renders the source's stream of the category and major type through the
    // intermediate filter to the sink. A source may be a filter or an output
    // pin. The preview category on a filter without a preview pin splits the
    // capture stream with a Smart Tee (VFW_S_NOPREVIEWPIN); a NULL sink takes
    // the video renderer in the graph (one is added when there is none).
    STDMETHOD(RenderStream)(const GUID *category, const GUID *type, IUnknown *source, IBaseFilter *intermediate,
                            IBaseFilter *sink) PURE;
    // Holds (start = the largest time) or lets through (start NULL: now) the
    // streams of the category that the graph writes into files.
    STDMETHOD(ControlStream)(const GUID *category, const GUID *type, IBaseFilter *filter, REFERENCE_TIME *start,
                             REFERENCE_TIME *stop, WORD start_cookie, WORD stop_cookie) PURE;
    // The index-th pin (direction, category, major type, unconnected only).
    STDMETHOD(FindPin)(IUnknown *source, PIN_DIRECTION direction, const GUID *category, const GUID *type,
                       BOOL unconnected, int index, IPin **pin) PURE;

protected:
    ~ICaptureGraphBuilder2() = default;
};

typedef struct _AllocatorProperties {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
} ALLOCATOR_PROPERTIES;

struct IAMBufferNegotiation : IUnknown {
    STDMETHOD(SuggestAllocatorProperties)(const ALLOCATOR_PROPERTIES *properties) PURE;
    STDMETHOD(GetAllocatorProperties)(ALLOCATOR_PROPERTIES *properties) PURE;

protected:
    ~IAMBufferNegotiation() = default;
};

// A counted list of identifiers in task memory (CoTaskMemFree the elements).
typedef struct tagCAUUID {
    ULONG cElems;
    GUID *pElems;
} CAUUID;

struct ISpecifyPropertyPages : IUnknown {
    STDMETHOD(GetPages)(CAUUID *pages) PURE;

protected:
    ~ISpecifyPropertyPages() = default;
};
