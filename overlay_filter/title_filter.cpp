// The title overlay filter: the settings, their persistence, the masks and
// the per-frame stamping.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "nytitle.h"

namespace {

// REFERENCE_TIME counts units of 100 ns, so ten million of them make one second.
constexpr REFERENCE_TIME kOneSecond = 10000000;

OverlayMask *OverlayText(const char *text, int *width, int *height) { return RenderTextMask(text, width, height); }

// Each function returns a mask that the filter later releases with std::free, so a renderer put in
// its place must allocate with malloc or a relative of it.
const TitleMaskRenderer kOverlayRenderer = {OverlayText, RenderClockLines};
const TitleMaskRenderer *g_renderer = &kOverlayRenderer;

enum Format { kNone = 0, kRgb24 = 1, kYuy2 = 2 };

const VIDEOINFOHEADER *VideoInfo(const AM_MEDIA_TYPE &type)
{
    // The size test comes before the cast, so callers can read every field of the header. The
    // pointer returned borrows the type's own format block and lives no longer than it.
    if (!IsEqualGUID(&type.formattype, &FORMAT_VideoInfo) || type.pbFormat == nullptr ||
        type.cbFormat < sizeof(VIDEOINFOHEADER))
        return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER *>(type.pbFormat);
}

// The frame format of a type the filter takes, else kNone.
Format FormatOf(const AM_MEDIA_TYPE &type)
{
    const VIDEOINFOHEADER *vih = VideoInfo(type);
    if (!IsEqualGUID(&type.majortype, &MEDIATYPE_Video) || vih == nullptr)
        return kNone;
    // For RGB24 the bit count must agree with the subtype, since the stamping steps 3 bytes a
    // pixel. YUY2 is taken on its subtype alone.
    if (IsEqualGUID(&type.subtype, &MEDIASUBTYPE_RGB24))
        return vih->bmiHeader.biBitCount == 24 ? kRgb24 : kNone;
    if (IsEqualGUID(&type.subtype, &MEDIASUBTYPE_YUY2))
        return kYuy2;
    return kNone;
}

}  // namespace

// Keeps the pointer, not a copy, so the renderer must outlive its use. Masks already made stay as
// they are; the new renderer is first called at the next rebuild.
void SetTitleMaskRenderer(const TitleMaskRenderer *renderer)
{
    g_renderer = renderer != nullptr ? renderer : &kOverlayRenderer;
}

CTransInPlaceFilter *CTitleOverlayFilter::CreateInstance(IUnknown *outer, HRESULT *result)
{
    auto *filter = new (std::nothrow) CTitleOverlayFilter(outer, result);
    // The constructor hands result to the base class, so it is written here only when no
    // constructor ran.
    if (filter == nullptr && result != nullptr)
        *result = E_OUTOFMEMORY;
    return filter;
}

CTitleOverlayFilter::CTitleOverlayFilter(IUnknown *outer, HRESULT *result)
    : CTransInPlaceFilter(nullptr, outer, CLSID_TitleOverlayFilter, result)
{
    TitleObjectMade();
    // Channel 0 and no description, applied as by SetSettings: "CH1 " and now.
    const TitleSettings initial{};
    // The filter therefore has its masks before the first frame, and starts out marked dirty.
    SetSettings(&initial);
}

CTitleOverlayFilter::~CTitleOverlayFilter()
{
    FreeMasks();
    TitleObjectGone();
}

HRESULT CTitleOverlayFilter::NonDelegatingQueryInterface(REFIID iid, void **object)
{
    if (object == nullptr)
        return E_POINTER;
    // Each interface is a separate base with its own address inside the object, so the cast must
    // name the one asked for.
    if (IsEqualGUID(&iid, &IID_ITitleSettings))
        return GetInterface(static_cast<ITitleSettings *>(this), object);
    if (IsEqualGUID(&iid, &IID_IPersistStream))
        return GetInterface(static_cast<IPersistStream *>(this), object);
    if (IsEqualGUID(&iid, &IID_ISpecifyPropertyPages))
        return GetInterface(static_cast<ISpecifyPropertyPages *>(this), object);
    return CTransInPlaceFilter::NonDelegatingQueryInterface(iid, object);
}

// ---- settings ----

STDMETHODIMP CTitleOverlayFilter::GetSettings(TitleSettings *settings)
{
    // The description in the block handed out points into the filter's own buffer: it dies with
    // the filter and its text changes at the next SetSettings. A caller that keeps it must copy
    // it.
    if (settings == nullptr)
        return E_POINTER;
    CAutoLock hold(&m_lock);
    *settings = m_settings;
    return S_OK;
}

STDMETHODIMP CTitleOverlayFilter::SetSettings(const TitleSettings *settings)
{
    if (settings == nullptr)
        return E_POINTER;
    // The lock is held through the rebuild, because Transform stamps from the same masks under it
    // and must not meet one that has been freed.
    CAutoLock hold(&m_lock);
    // This also copies the caller's description pointer, which both branches below replace.
    m_settings = *settings;
    // The caller's text is read now only; the block keeps the filter's copy.
    if (settings->description != nullptr) {
        std::snprintf(m_description, sizeof m_description, "%s", settings->description);
        m_settings.description = m_description;
    } else {
        m_description[0] = '\0';
        m_settings.description = nullptr;
    }
    SetDirty(TRUE);
    RebuildTitleMask();
    return S_OK;
}

std::string CTitleOverlayFilter::Title()
{
    CAutoLock hold(&m_lock);
    return m_title;
}

STDMETHODIMP CTitleOverlayFilter::GetPages(CAUUID *pages)
{
    if (pages == nullptr)
        return E_POINTER;
    // The count stays 0 until the array exists, so a failed allocation leaves an empty list. On
    // success the caller owns the array and frees it with CoTaskMemFree.
    pages->cElems = 0;
    pages->pElems = static_cast<GUID *>(CoTaskMemAlloc(sizeof(GUID)));
    if (pages->pElems == nullptr)
        return E_OUTOFMEMORY;
    pages->cElems = 1;
    pages->pElems[0] = CLSID_TitlePropertyPage;
    return S_OK;
}

STDMETHODIMP CTitleOverlayFilter::GetClassID(CLSID *clsid)
{
    if (clsid == nullptr)
        return E_POINTER;
    *clsid = CLSID_TitleOverlayFilter;
    return S_OK;
}

// ---- persistence: the block's bytes 0 to 3, then its bytes 8 to 15 ----

HRESULT CTitleOverlayFilter::WriteToStream(IStream *stream)
{
    BYTE data[12];
    {
        // The lock covers only the copy, so a slow stream does not hold up frames waiting in
        // Transform.
        CAutoLock hold(&m_lock);
        const BYTE *block = reinterpret_cast<const BYTE *>(&m_settings);
        std::memcpy(data, block, 4);
        // The block's bytes 4 to 7 are left out: its bytes 8 to 15 land at 4 to 11 of the record.
        // ReadFromStream undoes the same mapping, so the two must change together.
        std::memcpy(data + 4, block + 8, 8);
    }
    return WriteExactly(stream, data, sizeof data);
}

HRESULT CTitleOverlayFilter::ReadFromStream(IStream *stream)
{
    BYTE data[12];
    const HRESULT hr = ReadExactly(stream, data, sizeof data);
    if (FAILED(hr))
        return hr;  // the settings stay as they were
    CAutoLock hold(&m_lock);
    BYTE *block = reinterpret_cast<BYTE *>(&m_settings);
    std::memcpy(block, data, 4);
    std::memcpy(block + 8, data + 4, 8);
    return S_OK;
}

// ---- masks ----

void CTitleOverlayFilter::FreeMasks()
{
    std::free(m_titleMask);
    std::free(m_clockMask);
    // Clearing the pointers matters: RebuildClockMask frees m_clockMask again right after this,
    // which is harmless only on null.
    m_titleMask = m_clockMask = nullptr;
    m_titleWidth = m_titleHeight = m_clockWidth = m_clockHeight = 0;
}

void CTitleOverlayFilter::RebuildTitleMask()
{
    FreeMasks();
    const int channel = m_settings.channel;
    std::string title = "CH1 Manual";
    // Channels count from 0 and titles from 1: channel 2 with the description "News" gives "CH3
    // News". A channel outside 0 to 3 gives "CH1 Manual" and ignores the description.
    if (channel >= 0 && channel <= 3) {
        title = "CH" + std::to_string(channel + 1) + " ";
        if (m_settings.description != nullptr)
            title += m_description;
    }
    // At most 255 characters: a longer description is cut.
    std::snprintf(m_title, sizeof m_title, "%.255s", title.c_str());
    m_titleMask = g_renderer->text(m_title, &m_titleWidth, &m_titleHeight);
    if (m_titleMask == nullptr)
        m_titleWidth = m_titleHeight = 0;
    // FreeMasks dropped the clock too, so it is made anew here.
    RebuildClockMask();
}

// The text is the computer's local time at the moment of the call; sample times only decide when
// Transform calls this.
void CTitleOverlayFilter::RebuildClockMask()
{
    std::free(m_clockMask);
    const time_t now = std::time(nullptr);
    struct tm local{};
    localtime_r(&now, &local);
    char date_line[32], time_line[32];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024-03.
    std::snprintf(date_line, sizeof date_line, "%4d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    std::snprintf(time_line, sizeof time_line, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    m_clockMask = g_renderer->clock(date_line, time_line, &m_clockWidth, &m_clockHeight);
    if (m_clockMask == nullptr)
        m_clockWidth = m_clockHeight = 0;
}

// ---- frames ----

HRESULT CTitleOverlayFilter::CheckInputType(const AM_MEDIA_TYPE *type)
{
    if (type == nullptr)
        return E_POINTER;
    return FormatOf(*type) != kNone ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTitleOverlayFilter::Transform(IMediaSample *sample)
{
    CAutoLock hold(&m_lock);
    BYTE *data = nullptr;
    if (sample == nullptr || FAILED(sample->GetPointer(&data)) || data == nullptr)
        return S_OK;
    REFERENCE_TIME start = 0, end = 0;
    if (FAILED(sample->GetTime(&start, &end)))
        start = 0;
    // A frame at 400000 on a new filter sets the next mark to 10400000, and the first frame past
    // that redraws the clock. A start of 0, also used when the sample has no time, never passes
    // the test, so such frames keep the clock they have.
    if (start > m_nextClock) {
        m_nextClock = start + kOneSecond;
        RebuildClockMask();
    }
    // The connection's format (not the last type tested).
    const AM_MEDIA_TYPE &type = CurrentMediaType();
    const Format format = FormatOf(type);
    // Without a title mask the clock is not stamped either.
    if (format == kNone || m_titleMask == nullptr)
        return S_OK;
    // Not null here: FormatOf gives kNone for a type without a valid header.
    const VIDEOINFOHEADER *vih = VideoInfo(type);
    const int width = vih->bmiHeader.biWidth;
    // The height's sign is dropped, as only the number of rows is needed.
    const int height = std::abs(vih->bmiHeader.biHeight);
    const int pixel_bytes = format == kRgb24 ? 3 : 2;
    const size_t stride = static_cast<size_t>(CurrentStride());
    const LONG length = sample->GetActualDataLength();
    // A sample shorter than its type (or rows narrower than the frame)
    // passes unstamped.
    if (width <= 0 || height <= 0 || stride < static_cast<size_t>(width) * pixel_bytes || length < 0 ||
        static_cast<size_t>(length) < stride * static_cast<size_t>(height))
        return S_OK;
    // For 640x480 RGB24 with a stride of 1920, at least 921600 bytes got past the test above.
    const size_t size = static_cast<size_t>(length);
    if (format == kRgb24) {
        // Rows bottom-up: the title fills the top rows, the clock the bottom ones.
        StampMask(data, size, width, height, stride, 3, 3, m_titleMask, m_titleWidth, m_titleHeight,
                  height - m_titleHeight, 1, 0);
        // Right-aligned: a clock 100 wide in a 640 frame starts at column 540.
        StampMask(data, size, width, height, stride, 3, 3, m_clockMask, m_clockWidth, m_clockHeight, 0, 1,
                  width - m_clockWidth);
    } else {
        // Rows top-down, the masks' rows bottom-up; luma bytes only.
        StampMask(data, size, width, height, stride, 2, 1, m_titleMask, m_titleWidth, m_titleHeight,
                  m_titleHeight - 1, -1, 0);
        // With 480 rows the clock's first mask row goes to row 479 and the next to 478, while a
        // title 20 high starts at row 19 and ends at row 0.
        StampMask(data, size, width, height, stride, 2, 1, m_clockMask, m_clockWidth, m_clockHeight, height - 1, -1,
                  width - m_clockWidth);
    }
    return S_OK;
}
