// The media-graph names the viewer and the filters are written against:
// media types and their format blocks, filters and pins, stream
// configuration, and the system device enumerator with its monikers and
// property bags. The work behind them is GStreamer's; no GStreamer type
// appears here.
#pragma once

#include "ks/ksmedia.h"
#include "media/com.h"

// ---- media types ----

// The video format block, with its bitmap header (biWidth, biHeight, ...; a
// positive height of an RGB format is bottom-up): the kernel-streaming record
// of the same bytes and names.
typedef KS_VIDEOINFOHEADER VIDEOINFOHEADER;
static_assert(sizeof(VIDEOINFOHEADER) == 88, "video info header");

#pragma pack(push, 1)
typedef struct tWAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
} WAVEFORMATEX;
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "wave format");
#define WAVE_FORMAT_PCM 1

typedef struct _AMMediaType {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown *pUnk;
    ULONG cbFormat;
    BYTE *pbFormat;  // CoTaskMemAlloc
} AM_MEDIA_TYPE;

// Frees the format block (and the interface) of a media type and clears them.
void FreeMediaType(AM_MEDIA_TYPE &type);
// FreeMediaType, then the record itself (allocated with CoTaskMemAlloc).
void DeleteMediaType(AM_MEDIA_TYPE *type);
// A copy of `source` into `target` with its own format block; E_OUTOFMEMORY
// leaves `target` without one.
HRESULT CopyMediaType(AM_MEDIA_TYPE *target, const AM_MEDIA_TYPE *source);

// The capabilities of one format of a video pin (128 bytes): the
// kernel-streaming record of the same bytes and names.
typedef KS_VIDEO_STREAM_CONFIG_CAPS VIDEO_STREAM_CONFIG_CAPS;
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128, "video stream configuration capabilities");

typedef struct _AUDIO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG MinimumChannels;
    ULONG MaximumChannels;
    ULONG ChannelsGranularity;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG BitsPerSampleGranularity;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
    ULONG SampleFrequencyGranularity;
} AUDIO_STREAM_CONFIG_CAPS;
static_assert(sizeof(AUDIO_STREAM_CONFIG_CAPS) == 52, "audio stream configuration capabilities");

// Major types, subtypes and format types. The video ones are the
// kernel-streaming identifiers of the same value (ks/ksmedia.h): MEDIASUBTYPE_
// RGB24, RGB32, UYVY, YUY2 and I420 come from there.
#define MEDIATYPE_Video KSDATAFORMAT_TYPE_VIDEO
#define FORMAT_VideoInfo KSDATAFORMAT_SPECIFIER_VIDEOINFO
ORV_DEFINE_GUID(MEDIATYPE_Audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
ORV_DEFINE_GUID(MEDIATYPE_Interleaved, 0x73766169, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
ORV_DEFINE_GUID(MEDIASUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
ORV_DEFINE_GUID(MEDIASUBTYPE_Avi, 0xE436EB88, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORV_DEFINE_GUID(FORMAT_WaveFormatEx, 0x05589F81, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
ORV_DEFINE_GUID(FORMAT_None, 0x0F6417D6, 0xC318, 0x11D0, 0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
ORV_DEFINE_GUID(GUID_NULL, 0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);

// Pin categories: the kernel-streaming pin names of the same value.
#define PIN_CATEGORY_CAPTURE PINNAME_VIDEO_CAPTURE
#define PIN_CATEGORY_PREVIEW PINNAME_VIDEO_PREVIEW
#define PIN_CATEGORY_STILL PINNAME_VIDEO_STILL

// ---- result codes of the media graph ----
#define VFW_E_INVALIDMEDIATYPE static_cast<HRESULT>(0x80040200UL)
#define VFW_E_NOT_CONNECTED static_cast<HRESULT>(0x80040209UL)
#define VFW_E_NOT_STOPPED static_cast<HRESULT>(0x80040224UL)
#define VFW_E_WRONG_STATE static_cast<HRESULT>(0x80040227UL)
#define VFW_E_NOT_FOUND static_cast<HRESULT>(0x80040216UL)
#define VFW_S_NOPREVIEWPIN static_cast<HRESULT>(0x0004027EUL)

// ---- filters and pins ----
struct IPin;
struct IEnumPins;
struct IFilterGraph;
struct IReferenceClock;
struct IEnumMediaTypes;

typedef enum _PinDirection { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 } PIN_DIRECTION;
typedef enum _FilterState { State_Stopped = 0, State_Paused = 1, State_Running = 2 } FILTER_STATE;

#define MAX_FILTER_NAME 128
#define MAX_PIN_NAME 128
typedef struct _FilterInfo {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph *pGraph;  // with a reference when not NULL
} FILTER_INFO;

struct IBaseFilter;
typedef struct _PinInfo {
    IBaseFilter *pFilter;  // with a reference
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
} PIN_INFO;

ORV_DEFINE_GUID(IID_IMediaFilter, 0x56A86899, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORV_DEFINE_GUID(IID_IBaseFilter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORV_DEFINE_GUID(IID_IPin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORV_DEFINE_GUID(IID_IEnumPins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORV_DEFINE_GUID(IID_IAMStreamConfig, 0xC6E13340, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);

struct IMediaFilter : IPersist {
    STDMETHOD(Stop)() PURE;
    STDMETHOD(Pause)() PURE;
    STDMETHOD(Run)(REFERENCE_TIME start) PURE;
    STDMETHOD(GetState)(DWORD milliseconds, FILTER_STATE *state) PURE;
    STDMETHOD(SetSyncSource)(IReferenceClock *clock) PURE;
    STDMETHOD(GetSyncSource)(IReferenceClock **clock) PURE;

protected:
    ~IMediaFilter() = default;
};

struct IBaseFilter : IMediaFilter {
    STDMETHOD(EnumPins)(IEnumPins **pins) PURE;
    STDMETHOD(FindPin)(LPCWSTR id, IPin **pin) PURE;
    STDMETHOD(QueryFilterInfo)(FILTER_INFO *info) PURE;
    STDMETHOD(JoinFilterGraph)(IFilterGraph *graph, LPCWSTR name) PURE;
    STDMETHOD(QueryVendorInfo)(LPWSTR *info) PURE;

protected:
    ~IBaseFilter() = default;
};

// The pin methods the callers use.
struct IPin : IUnknown {
    STDMETHOD(ConnectedTo)(IPin **pin) PURE;
    STDMETHOD(QueryPinInfo)(PIN_INFO *info) PURE;
    STDMETHOD(QueryDirection)(PIN_DIRECTION *direction) PURE;
    STDMETHOD(QueryId)(LPWSTR *id) PURE;

protected:
    ~IPin() = default;
};

struct IEnumPins : IUnknown {
    STDMETHOD(Next)(ULONG count, IPin **pins, ULONG *fetched) PURE;
    STDMETHOD(Skip)(ULONG count) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumPins **copy) PURE;

protected:
    ~IEnumPins() = default;
};

// Stream configuration of an output pin. Video pins describe each format in
// a VIDEO_STREAM_CONFIG_CAPS, audio pins in an AUDIO_STREAM_CONFIG_CAPS.
struct IAMStreamConfig : IUnknown {
    // After it the pin offers only that format; NULL offers every format again.
    STDMETHOD(SetFormat)(AM_MEDIA_TYPE *type) PURE;
    // The format set, else the one in use, else the pin's first; the caller
    // frees it with DeleteMediaType.
    STDMETHOD(GetFormat)(AM_MEDIA_TYPE **type) PURE;
    STDMETHOD(GetNumberOfCapabilities)(int *count, int *size) PURE;
    // S_FALSE past the last index.
    STDMETHOD(GetStreamCaps)(int index, AM_MEDIA_TYPE **type, BYTE *caps) PURE;

protected:
    ~IAMStreamConfig() = default;
};

// The frames of a capture device's video pin since its stream started.
ORV_DEFINE_GUID(IID_IAMDroppedFrames, 0xC6E13344, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
struct IAMDroppedFrames : IUnknown {
    // Frames the device dropped or that came short.
    STDMETHOD(GetNumDropped)(LONG *dropped) PURE;
    // Frames the pin delivered.
    STDMETHOD(GetNumNotDropped)(LONG *delivered) PURE;
    // E_NOTIMPL: the pin keeps no list of the dropped frames, nor their size.
    STDMETHOD(GetDroppedInfo)(LONG size, LONG *frames, LONG *copied) PURE;
    STDMETHOD(GetAverageFrameSize)(LONG *size) PURE;

protected:
    ~IAMDroppedFrames() = default;
};

// ---- the system device enumerator ----
struct IBindCtx;
struct IErrorLog;
struct IEnumMoniker;

ORV_DEFINE_GUID(CLSID_SystemDeviceEnum, 0x62BE5D10, 0x60EB, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
ORV_DEFINE_GUID(CLSID_VideoInputDeviceCategory, 0x860BB310, 0x5D01, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE,
                0x86);
ORV_DEFINE_GUID(CLSID_LegacyAmFilterCategory, 0x083863F1, 0x70DE, 0x11D0, 0xBD, 0x40, 0x00, 0xA0, 0xC9, 0x11, 0xCE,
                0x86);
ORV_DEFINE_GUID(CLSID_VideoCompressorCategory, 0x33D9A760, 0x90C8, 0x11D0, 0xBD, 0x43, 0x00, 0xA0, 0xC9, 0x11, 0xCE,
                0x86);
ORV_DEFINE_GUID(CLSID_AudioCompressorCategory, 0x33D9A761, 0x90C8, 0x11D0, 0xBD, 0x43, 0x00, 0xA0, 0xC9, 0x11, 0xCE,
                0x86);
ORV_DEFINE_GUID(CLSID_AudioInputDeviceCategory, 0x33D9A762, 0x90C8, 0x11D0, 0xBD, 0x43, 0x00, 0xA0, 0xC9, 0x11,
                0xCE, 0x86);

ORV_DEFINE_GUID(IID_ICreateDevEnum, 0x29840822, 0x5B84, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
ORV_DEFINE_GUID(IID_IEnumMoniker, 0x00000102, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
ORV_DEFINE_GUID(IID_IMoniker, 0x0000000F, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
ORV_DEFINE_GUID(IID_IPropertyBag, 0x55272A00, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);

// A named property store: "FriendlyName" and "CLSID" (braced text) as VT_BSTR.
struct IPropertyBag : IUnknown {
    // A variant that is VT_EMPTY takes the property's own type; another type
    // is converted where it can be (DISP_E_TYPEMISMATCH otherwise). A
    // property the bag does not hold gives E_INVALIDARG.
    STDMETHOD(Read)(LPCOLESTR name, VARIANT *value, IErrorLog *log) PURE;
    STDMETHOD(Write)(LPCOLESTR name, VARIANT *value) PURE;

protected:
    ~IPropertyBag() = default;
};

// The moniker methods the callers use.
struct IMoniker : IPersist {
    // IID_IBaseFilter: the filter the moniker names, with a reference.
    STDMETHOD(BindToObject)(IBindCtx *context, IMoniker *left, REFIID iid, void **object) PURE;
    // IID_IPropertyBag: the moniker's properties.
    STDMETHOD(BindToStorage)(IBindCtx *context, IMoniker *left, REFIID iid, void **object) PURE;

protected:
    ~IMoniker() = default;
};

struct IEnumMoniker : IUnknown {
    // S_FALSE when fewer than `count` were left.
    STDMETHOD(Next)(ULONG count, IMoniker **monikers, ULONG *fetched) PURE;
    STDMETHOD(Skip)(ULONG count) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumMoniker **copy) PURE;

protected:
    ~IEnumMoniker() = default;
};

struct ICreateDevEnum : IUnknown {
    // The devices of a category in order; S_FALSE and *monikers NULL when the
    // category is empty.
    STDMETHOD(CreateClassEnumerator)(REFCLSID category, IEnumMoniker **monikers, DWORD flags) PURE;

protected:
    ~ICreateDevEnum() = default;
};

// ---- the classes of the class table ----
ORV_DEFINE_GUID(CLSID_FilterGraph, 0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORV_DEFINE_GUID(CLSID_CaptureGraphBuilder2, 0xBF87B6E1, 0x8C27, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61,
                0xC5);
ORV_DEFINE_GUID(CLSID_SampleGrabber, 0xC1F400A0, 0x3F08, 0x11D3, 0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37);
ORV_DEFINE_GUID(CLSID_NullRenderer, 0xC1F400A4, 0x3F08, 0x11D3, 0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37);
ORV_DEFINE_GUID(CLSID_VideoRenderer, 0x70E102B0, 0x5556, 0x11CE, 0x97, 0xC0, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
ORV_DEFINE_GUID(CLSID_SmartTee, 0xCC58E280, 0x8AA1, 0x11D1, 0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);
ORV_DEFINE_GUID(CLSID_AudioRender, 0xE30629D1, 0x27E5, 0x11CE, 0x87, 0x5D, 0x00, 0x60, 0x8C, 0xB7, 0x80, 0x66);

// The graph, the capture graph builder and what goes with them.
#include "media/graph.h"
