// The in-place transform filter: a video filter that changes each frame in
// its own buffer. The derived filter says which input types it takes
// (CheckInputType, once when the stream's format is settled) and works on
// each frame (Transform). The work behind it is a GStreamer video filter: a
// plugin registers the filter as an element with RegisterTransInPlaceElement,
// and the media graph's filter over that element answers the derived
// filter's own interfaces (QueryInterface reaches them). RGB frames come
// bottom-up, as media types lay them out.
//
// Also: the critical section and its holder, and stream persistence
// (IPersistStream over an IStream, with the version header).
#pragma once

#include <mutex>
#include <vector>

#include "media/graph.h"
#include "media/proppage.h"

typedef struct _GstPlugin GstPlugin;

// ---- locks ----

// A recursive lock: the thread that holds it may take it again.
class CCritSec {
public:
    CCritSec() = default;
    CCritSec(const CCritSec &) = delete;
    CCritSec &operator=(const CCritSec &) = delete;
    void Lock() { m_lock.lock(); }
    void Unlock() { m_lock.unlock(); }

private:
    std::recursive_mutex m_lock;
};

// Holds a critical section for its own life.
class CAutoLock {
public:
    explicit CAutoLock(CCritSec *lock) : m_pLock(lock) { m_pLock->Lock(); }
    ~CAutoLock() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock &) = delete;
    CAutoLock &operator=(const CAutoLock &) = delete;

private:
    CCritSec *m_pLock;
};

// ---- samples ----

// A sample over bytes that someone else owns, for the time of one call:
// its references are not counted and it frees nothing.
class CFrameSample final : public IMediaSample {
public:
    // `timed`: the sample has a start (and end) in 100 ns units.
    CFrameSample(BYTE *data, LONG length, bool timed, REFERENCE_TIME start, REFERENCE_TIME end)
        : m_data(data), m_length(length), m_timed(timed), m_start(start), m_end(end)
    {
    }
    CFrameSample(const CFrameSample &) = delete;
    CFrameSample &operator=(const CFrameSample &) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void **object) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetPointer(BYTE **buffer) override;
    STDMETHODIMP_(LONG) GetSize() override { return m_length; }
    STDMETHODIMP GetTime(REFERENCE_TIME *start, REFERENCE_TIME *end) override;
    STDMETHODIMP IsSyncPoint() override { return S_OK; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return m_length; }

private:
    BYTE *m_data;
    LONG m_length;
    bool m_timed;
    REFERENCE_TIME m_start, m_end;
};

// ---- the filter ----

class CTransInPlaceFilter : public CUnknown {
public:
    // `outer`: the object whose identity the filter's interfaces share
    // (NULL: its own).
    CTransInPlaceFilter(const char *name, IUnknown *outer, REFCLSID clsid, HRESULT *result);
    ~CTransInPlaceFilter() override;

    // S_OK when the filter takes frames of this type; anything else refuses it.
    virtual HRESULT CheckInputType(const AM_MEDIA_TYPE *type) = 0;
    // Changes the sample's bytes in place; runs on the streaming thread.
    virtual HRESULT Transform(IMediaSample *sample) = 0;

    // The input's type since the stream's format was settled (a major type
    // of GUID_NULL before that).
    const AM_MEDIA_TYPE &CurrentMediaType() const { return m_mt; }
    // The bytes from one row of the input's frames to the next, as the
    // stream's format was settled (upstream may pad its rows).
    LONG CurrentStride() const { return m_stride; }
    REFCLSID ClassID() const { return m_clsid; }

    // Settling the input's format: CheckInputType, and when it takes the
    // type, the type (and the row stride; 0: rows of the type's own size,
    // RGB rows padded to four bytes) becomes the current one. The element
    // calls it when its caps are settled; tests call it directly.
    HRESULT SetInputType(const AM_MEDIA_TYPE *type, LONG stride = 0);

private:
    AM_MEDIA_TYPE m_mt{};
    LONG m_stride = 0;
    CLSID m_clsid;
};

// What a plugin registers for an in-place filter.
struct TransInPlaceElement {
    const char *factory;      // the element factory's name
    const char *long_name;    // the filter's name (the enumerator lists it by this)
    const char *klass;        // GStreamer's classification
    const char *description;
    const char *author;
    const GUID *const *subtypes;  // the video subtypes both pads take, in order of preference
    size_t subtype_count;
    // A new filter with `outer` as owner, or NULL with the failure in *result.
    CTransInPlaceFilter *(*create)(IUnknown *outer, HRESULT *result);
};

// Registers the filter as an element of the plugin, at rank none (never
// picked by automatic graph building). The structure must outlive the plugin.
BOOL RegisterTransInPlaceElement(GstPlugin *plugin, const TransInPlaceElement *element);
// The filter inside an element (a GstElement*) made by such a factory (no
// reference added), or NULL for any other element.
CTransInPlaceFilter *TransInPlaceFilterOfElement(void *element);

// ---- stream persistence ----

ORV_DEFINE_GUID(IID_IPersistStream, 0x00000109, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
ORV_DEFINE_GUID(IID_IStream, 0x0000000C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// A byte stream: what persistence reads and writes.
struct IStream : IUnknown {
    // S_OK with *done the bytes read (fewer at the end), or a failure.
    STDMETHOD(Read)(void *buffer, ULONG size, ULONG *done) PURE;
    STDMETHOD(Write)(const void *buffer, ULONG size, ULONG *done) PURE;

protected:
    ~IStream() = default;
};

struct IPersistStream : IPersist {
    // S_OK when changed since the last save, S_FALSE otherwise.
    STDMETHOD(IsDirty)() PURE;
    STDMETHOD(Load)(IStream *stream) PURE;
    STDMETHOD(Save)(IStream *stream, BOOL clear_dirty) PURE;
    STDMETHOD(GetSizeMax)(ULARGE_INTEGER *size) PURE;

protected:
    ~IPersistStream() = default;
};

// Stream persistence for an object: a header of 24 bytes (the version
// number as 11 right-aligned decimal UTF-16 characters and a blank), then
// the object's own data. The derived object gives GetClassID and the
// reading and writing of its data, and declares the IUnknown slots.
class CPersistStream : public IPersistStream {
public:
    CPersistStream() = default;
    virtual ~CPersistStream() = default;

    STDMETHODIMP IsDirty() override { return m_fDirty ? S_OK : S_FALSE; }
    // Reads the header, then the data; a header that does not read fails
    // with E_FAIL and reads no data.
    STDMETHODIMP Load(IStream *stream) override;
    STDMETHODIMP Save(IStream *stream, BOOL clear_dirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER *size) override;

    static constexpr ULONG kHeaderSize = 24;
    // The version the header carries.
    virtual DWORD GetSoftwareVersion() { return 0; }
    // The version read by the last Load.
    DWORD GetReadVersion() const { return m_version; }

protected:
    void SetDirty(BOOL dirty) { m_fDirty = dirty; }
    virtual HRESULT WriteToStream(IStream *stream) = 0;
    virtual HRESULT ReadFromStream(IStream *stream) = 0;
    // The most bytes WriteToStream writes.
    virtual int SizeMax() = 0;

    // Exactly `size` bytes, or a failure (E_FAIL for a short stream).
    static HRESULT ReadExactly(IStream *stream, void *buffer, ULONG size);
    static HRESULT WriteExactly(IStream *stream, const void *buffer, ULONG size);

private:
    BOOL m_fDirty = FALSE;
    DWORD m_version = 0;
};
