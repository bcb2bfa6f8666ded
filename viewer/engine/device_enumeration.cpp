// Device and codec enumeration through the system device enumerator: the
// capture device, the compressor and audio device lists and their binding by
// position, and registered filters by name.
#include "engine/capture_graph.h"

#include <vector>

namespace {

// The text of a property bag's value, when it has one.
bool read_text(IPropertyBag *bag, LPCOLESTR property, CString *text)
{
    VARIANT v;
    VariantInit(&v);
    if (FAILED(bag->Read(property, &v, nullptr)) || v.vt != VT_BSTR || v.bstrVal == nullptr) {
        VariantClear(&v);
        return false;
    }
    const int n = WideCharToMultiByte(CP_ACP, 0, v.bstrVal, -1, nullptr, 0, nullptr, nullptr);
    std::vector<char> buffer(static_cast<size_t>(n > 0 ? n : 1), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, v.bstrVal, -1, buffer.data(), n, nullptr, nullptr);
    *text = buffer.data();
    VariantClear(&v);
    return n > 0;
}

CString upper(const CString &text)
{
    CString u = text;
    u.MakeUpper();
    return u;
}

bool contains_any(const CString &upper_name, std::initializer_list<const char *> words)
{
    for (const char *w : words)
        if (upper_name.Find(w) >= 0)
            return true;
    return false;
}

// One of the three lists: its category, what its entries must have, and the
// names it keeps.
struct ListRule {
    const CLSID *category;
    bool class_failure_message;  // a failing category enumeration is reported
    bool need_clsid;             // a readable "CLSID" value
    bool parse_clsid;            // ... that parses as a class identifier
    bool (*keep)(const CString &upper_name);
};

const ListRule kVideoCompressors = {
    &CLSID_VideoCompressorCategory, true, true, false, [](const CString &n) {
        return !contains_any(n, {"H.", "4:2:0", "MPEG-4 VIDEO CODEC V1", "DECODER"});
    }};
const ListRule kAudioCompressors = {&CLSID_AudioCompressorCategory, false, true, true,
                                    [](const CString &n) { return contains_any(n, {"PCM", "CCITT", "MPEG"}); }};
const ListRule kAudioDevices = {&CLSID_AudioInputDeviceCategory, false, false, false,
                                [](const CString &) { return true; }};

// How far an enumeration of a category came.
enum class Walk { NoEnumerator, CategoryFailed, Empty, Done };

// Calls each(name, CLSID text, moniker) for every entry of the category
// whose friendly name can be read (the CLSID text is read only when asked
// for: empty when it cannot be); `each` returns false to stop.
template <typename Each>
Walk each_named(const CLSID &category, bool read_clsid, Each each)
{
    ICreateDevEnum *devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void **>(&devices))))
        return Walk::NoEnumerator;
    IEnumMoniker *monikers = nullptr;
    const HRESULT hr = devices->CreateClassEnumerator(category, &monikers, 0);
    devices->Release();
    if (FAILED(hr))
        return Walk::CategoryFailed;
    if (hr != S_OK || monikers == nullptr)
        return Walk::Empty;
    IMoniker *moniker = nullptr;
    bool more = true;
    while (more && monikers->Next(1, &moniker, nullptr) == S_OK) {
        IPropertyBag *bag = nullptr;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void **>(&bag)))) {
            CString name, clsid;
            if (read_text(bag, u"FriendlyName", &name)) {
                if (read_clsid && !read_text(bag, u"CLSID", &clsid))
                    clsid.Empty();
                more = each(name, clsid, moniker);
            }
            bag->Release();
        }
        moniker->Release();
    }
    monikers->Release();
    return Walk::Done;
}

bool parses_as_clsid(const CString &text)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::vector<WCHAR> wide(static_cast<size_t>(n > 0 ? n : 1), 0);
    CLSID clsid;
    return n > 0 && MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n) > 0 &&
           SUCCEEDED(CLSIDFromString(wide.data(), &clsid));
}

// Walks a list: `each` gets every kept entry with its position and returns
// false to stop. False (after the rule's message) when the enumeration could
// not be made; an empty category walks nothing and gives *empty.
template <typename Each>
bool walk(const ListRule &rule, bool *empty, Each each)
{
    int position = 0;
    const Walk w = each_named(*rule.category, rule.need_clsid, [&](const CString &name, const CString &clsid,
                                                                    IMoniker *moniker) {
        if (rule.need_clsid && clsid.IsEmpty())
            return true;
        if (rule.parse_clsid && !parses_as_clsid(clsid))
            return true;
        return !rule.keep(upper(name)) || each(position++, name, moniker);
    });
    *empty = w != Walk::Done;
    if (w == Walk::NoEnumerator)
        AfxMessageBox("Failed to create system enumerator");
    if (w == Walk::CategoryFailed && rule.class_failure_message)
        AfxMessageBox("Failed to create class enumerator");
    return w == Walk::Empty || w == Walk::Done;
}

// Binds the moniker's filter into *filter (NULL when that fails).
bool bind(IMoniker *moniker, IBaseFilter **filter)
{
    if (SUCCEEDED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void **>(filter))))
        return true;
    *filter = nullptr;
    return false;
}

// Lists the rule's entries into the combo box.
bool list_into(const ListRule &rule, HWND combo, bool *empty)
{
    return walk(rule, empty, [&](int position, const CString &name, IMoniker *) {
        SendMessage(combo, CB_INSERTSTRING, static_cast<WPARAM>(position), reinterpret_cast<LPARAM>(name.GetString()));
        return true;
    });
}

// Binds the entry at `index` of the rule's list into *filter.
void bind_at(const ListRule &rule, int index, IBaseFilter **filter)
{
    if (filter == nullptr) {
        AfxMessageBox("GetCompressor received invalid pointer");
        return;
    }
    *filter = nullptr;
    bool empty;
    walk(rule, &empty, [&](int position, const CString &, IMoniker *moniker) {
        if (position != index)
            return true;
        if (!bind(moniker, filter))
            AfxMessageBox("Failed to bind to object");
        return false;
    });
}

}  // namespace

IBaseFilter *FindCaptureDevice(CString &name)
{
    IBaseFilter *filter = nullptr;
    each_named(CLSID_VideoInputDeviceCategory, false, [&](const CString &read, const CString &, IMoniker *moniker) {
        name = read;
        if (upper(read).Find("ORVANE") < 0)
            return true;
        bind(moniker, &filter);  // the first matching device ends the search, bound or not
        return false;
    });
    return filter;
}

void GetCompressor(int index, IBaseFilter **filter) { bind_at(kVideoCompressors, index, filter); }

void CCaptureGraph::EnumVideoCompressors(HWND combo)
{
    bool empty;
    list_into(kVideoCompressors, combo, &empty);
}

BOOL CCaptureGraph::EnumAudioCompressors(HWND combo)
{
    bool empty;
    return list_into(kAudioCompressors, combo, &empty) && !empty;
}

void CCaptureGraph::GetAudioCompressor(int index, IBaseFilter **filter) { bind_at(kAudioCompressors, index, filter); }

BOOL CCaptureGraph::EnumAudioDevices(HWND combo)
{
    bool empty;
    return list_into(kAudioDevices, combo, &empty) && !empty;
}

void CCaptureGraph::GetAudioDevice(int index, IBaseFilter **filter) { bind_at(kAudioDevices, index, filter); }

BOOL CCaptureGraph::FindFilterByName(LPCSTR name, IBaseFilter **filter)
{
    if (filter == nullptr)
        return FALSE;
    *filter = nullptr;
    if (name == nullptr)
        return FALSE;
    const CString wanted = upper(CString(name));
    BOOL found = FALSE;
    each_named(CLSID_LegacyAmFilterCategory, false, [&](const CString &read, const CString &, IMoniker *moniker) {
        if (upper(read).Find(wanted) < 0)
            return true;
        found = TRUE;  // also when binding fails
        bind(moniker, filter);
        return false;
    });
    return found;
}
