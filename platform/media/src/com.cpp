// The component-object base: texts, variants, task memory, per-thread
// initialisation and the class table behind CoCreateInstance.
#include "media/com.h"

#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "com_object.h"
#include "filter.h"
#include "internal.h"
#include "media/test.h"

// ---- texts ----

namespace {

// Supplies the COM runtime calls that the rest of the layer builds on. Texts carry their byte
// count in front of the characters, conversions go through UTF-8, and initialisation is counted
// per thread. Creation runs through one process-wide class table under a lock: it is filled from
// layer_classes at its first use, searched from the newest row back, and CoCreateInstance calls
// the factory found there once the lock is released. The test hooks change the same table.
constexpr size_t kPrefix = sizeof(uint32_t);

}  // namespace

// The block is a 4-byte count, the characters and a zero; the caller gets the address of the
// characters. For "abc" that is 4 + 6 + 2 = 12 bytes with a count of 6. Without a text the
// characters are left unset for the caller to fill.
BSTR SysAllocStringLen(const OLECHAR *text, UINT length)
{
    // Keeps the byte count within its 32-bit prefix, with room for the prefix and the terminator.
    if (length > (UINT32_MAX - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR))
        return nullptr;
    const size_t bytes = static_cast<size_t>(length) * sizeof(OLECHAR);
    auto *block = static_cast<unsigned char *>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (block == nullptr)
        return nullptr;
    const uint32_t count = static_cast<uint32_t>(bytes);
    std::memcpy(block, &count, kPrefix);
    auto *chars = reinterpret_cast<OLECHAR *>(block + kPrefix);
    if (text != nullptr)
        std::memcpy(chars, text, bytes);
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(const OLECHAR *text)
{
    if (text == nullptr)
        return nullptr;
    UINT n = 0;
    while (text[n] != 0)
        ++n;
    return SysAllocStringLen(text, n);
}

// The allocation starts at the prefix, so the pointer has to go back by it; a text that did not
// come from SysAllocStringLen must not be passed here.
void SysFreeString(BSTR text)
{
    if (text != nullptr)
        std::free(reinterpret_cast<unsigned char *>(text) - kPrefix);
}

// Reads the stored count instead of looking for a zero, so zeros inside the text are counted and
// the terminator is not.
UINT SysStringByteLen(BSTR text)
{
    if (text == nullptr)
        return 0;
    uint32_t count;
    std::memcpy(&count, reinterpret_cast<unsigned char *>(text) - kPrefix, kPrefix);
    return count;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid)
{
    if (clsid == nullptr)
        return E_INVALIDARG;
    *clsid = GUID{};
    if (text == nullptr)
        return CO_E_CLASSSTRING;
    size_t n = 0;
    // Stops at 39 units, which is enough to tell a longer text from one of exactly 38: 36 digits
    // and hyphens plus the two braces.
    while (text[n] != 0 && n <= 38)
        ++n;
    if (n != 38)
        return CO_E_CLASSSTRING;
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, text);
    // Parsed into a local first, so the caller's identifier stays all zero when the text is
    // malformed.
    GUID g;
    if (!NT_SUCCESS(RtlGUIDFromString(&s, &g)))
        return CO_E_CLASSSTRING;
    *clsid = g;
    return NOERROR;
}

int StringFromGUID2(const GUID &guid, LPOLESTR text, int size)
{
    UNICODE_STRING s{};
    if (text == nullptr || !NT_SUCCESS(RtlStringFromGUID(&guid, &s)))
        return 0;
    const int chars = s.Length / static_cast<int>(sizeof(WCHAR));
    int written = 0;
    // The terminator needs a place too: a text of 38 units takes a buffer of 39 and 39 is
    // returned. A smaller buffer is left untouched and gives 0.
    if (size > chars) {
        std::memcpy(text, s.Buffer, s.Length);
        text[chars] = 0;
        written = chars + 1;
    }
    RtlFreeUnicodeString(&s);
    return written;
}

// ---- between wide and 8-bit texts ----

namespace {

// Copies `n` units into the caller's buffer, or says how many it needs.
template <typename T>
int deliver(const T *from, size_t n, T *to, int size)
{
    if (n > static_cast<size_t>(INT32_MAX)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Size 0 is the question for the length, answered before the buffer is looked at, so the
    // buffer may be NULL then.
    if (size == 0)
        return static_cast<int>(n);
    if (to == nullptr || static_cast<size_t>(size) < n) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(to, from, n * sizeof(T));
    return static_cast<int>(n);
}

}  // namespace

// Converts to UTF-8 whatever code page is asked for; the flags and the default character are
// ignored too. As no character is ever replaced by a default, used_default is set to FALSE.
int WideCharToMultiByte(UINT, DWORD, LPCWSTR wide, int wide_length, char *text, int size, const char *, BOOL *used_default)
{
    if (used_default != nullptr)
        *used_default = FALSE;
    if (wide == nullptr || wide_length < -1 || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A length of -1 means a zero-terminated text, and the terminator then counts in the result:
    // "abc" gives 4 with -1 but 3 with a length of 3. GLib ends its result with a zero, so the
    // extra unit is there to copy.
    const bool with_zero = wide_length == -1;
    glong written = 0;
    gchar *utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(wide), with_zero ? -1 : wide_length, nullptr,
                                  &written, nullptr);
    // GLib gives NULL for text that is not valid UTF-16, so the call fails as a whole and nothing
    // reaches the buffer.
    if (utf8 == nullptr) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    const int n = deliver(utf8, static_cast<size_t>(written) + (with_zero ? 1 : 0), text, size);
    g_free(utf8);
    return n;
}

// The reverse way, with the same rules for -1 and for size 0; the counts are UTF-16 units here, so
// a character beyond the basic plane takes two.
int MultiByteToWideChar(UINT, DWORD, const char *text, int length, LPWSTR wide, int size)
{
    if (text == nullptr || length < -1 || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool with_zero = length == -1;
    glong written = 0;
    gunichar2 *utf16 = g_utf8_to_utf16(text, with_zero ? -1 : length, nullptr, &written, nullptr);
    if (utf16 == nullptr) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    const int n = deliver(reinterpret_cast<const WCHAR *>(utf16), static_cast<size_t>(written) + (with_zero ? 1 : 0),
                          wide, size);
    g_free(utf16);
    return n;
}

// ---- variants and task memory ----

void VariantInit(VARIANT *variant)
{
    if (variant != nullptr)
        std::memset(variant, 0, sizeof *variant);
}

HRESULT VariantClear(VARIANT *variant)
{
    if (variant == nullptr)
        return E_INVALIDARG;
    // Only a text and an object reference are given back; for other types the variant is just
    // zeroed. Zeroing also makes a second clear harmless, as the type no longer names something to
    // free.
    if (variant->vt == VT_BSTR)
        SysFreeString(variant->bstrVal);
    else if (variant->vt == VT_UNKNOWN && variant->punkVal != nullptr)
        variant->punkVal->Release();
    VariantInit(variant);
    return S_OK;
}

// malloc may give NULL for 0 bytes, which a caller would take for a lack of memory, so at least
// one byte is asked for.
void *CoTaskMemAlloc(SIZE_T size) { return std::malloc(size == 0 ? 1 : size); }

void CoTaskMemFree(void *block) { std::free(block); }

// ---- initialisation ----

namespace {

// The model counts only while count is above 0; after the last CoUninitialize the thread may
// choose another.
struct Apartment {
    ULONG count = 0;
    DWORD model = 0;
};
thread_local Apartment t_apartment;

}  // namespace

HRESULT CoInitializeEx(void *, DWORD model)
{
    Apartment &a = t_apartment;
    if (a.count > 0 && a.model != model)
        return RPC_E_CHANGED_MODE;
    a.model = model;
    // The first call gives S_OK and a repeated one S_FALSE. Both raise the count and need their
    // own CoUninitialize, whereas a refused change of model above does not count.
    return a.count++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(void *reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize()
{
    // A surplus call is ignored, as the unsigned count would otherwise wrap round and the thread
    // would pass for initialised.
    if (t_apartment.count > 0)
        --t_apartment.count;
}

// ---- the class table ----

namespace {

// A factory over one of the layer's creation routines.
class RoutineFactory final : public media::ComObject<IClassFactory> {
public:
    explicit RoutineFactory(media::CreateRoutine create) : create_(create) {}
    STDMETHODIMP CreateInstance(IUnknown *outer, REFIID iid, void **object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        return create_(iid, object);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

protected:
    void *interface_of(REFIID iid) override
    {
        if (media::same_guid(iid, IID_IUnknown) || media::same_guid(iid, IID_IClassFactory))
            return static_cast<IClassFactory *>(this);
        return nullptr;
    }

private:
    media::CreateRoutine create_;
};

struct Registration {
    DWORD cookie;
    CLSID clsid;
    IClassFactory *factory;  // one reference
    bool own;                // one of the layer's classes
};

// lock guards all the other fields; the functions whose names end in _locked expect it to be held.
// It is not recursive, so factories are called and released outside it. next_cookie runs on
// through a reset, so a cookie from before does not match a row added after it.
struct ClassTable {
    std::mutex lock;
    bool seeded = false;
    DWORD next_cookie = 1;
    std::vector<Registration> rows;  // newest last
    std::vector<std::pair<CLSID, HRESULT>> failures;
};

ClassTable &table()
{
    static ClassTable *t = new ClassTable();  // lives as long as the process: objects may outlive static destruction
    return *t;
}

// The table takes its own reference to the factory; the caller keeps the one it had.
DWORD add_locked(ClassTable &t, REFCLSID clsid, IClassFactory *factory, bool own)
{
    factory->AddRef();
    const DWORD cookie = t.next_cookie++;
    t.rows.push_back(Registration{cookie, clsid, factory, own});
    return cookie;
}

void seed_locked(ClassTable &t)
{
    if (t.seeded)
        return;
    t.seeded = true;
    size_t count = 0;
    const media::ClassRow *rows = media::layer_classes(&count);
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].create == nullptr)
            continue;  // not built yet: not registered
        auto *f = new RoutineFactory(rows[i].create);
        add_locked(t, *rows[i].clsid, f, true);
        // Drops the creator's reference, leaving the row's as the only one.
        f->Release();
    }
}

}  // namespace

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown *factory, DWORD, DWORD, DWORD *cookie)
{
    if (factory == nullptr || cookie == nullptr)
        return E_INVALIDARG;
    ComPtr<IClassFactory> f;
    if (FAILED(factory->QueryInterface(IID_IClassFactory, f.put_void())))
        return E_INVALIDARG;
    ClassTable &t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    // Seeding comes first so that the layer's row for the same class is older. The search runs
    // from the newest row, so the caller's factory wins; seeded afterwards, the layer's row would
    // hide it.
    seed_locked(t);
    *cookie = add_locked(t, clsid, f.get(), false);
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie)
{
    ClassTable &t = table();
    IClassFactory *gone = nullptr;
    {
        std::lock_guard<std::mutex> hold(t.lock);
        for (auto it = t.rows.begin(); it != t.rows.end(); ++it) {
            if (it->cookie == cookie) {
                gone = it->factory;
                t.rows.erase(it);
                break;
            }
        }
    }
    if (gone == nullptr)
        return E_INVALIDARG;
    // Released after the lock is gone: this may be the last reference, and a destructor that used
    // the class table would otherwise wait for the lock its own thread holds.
    gone->Release();
    return S_OK;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID iid, void **object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    // The count belongs to the calling thread, so initialising another thread does not help here.
    if (t_apartment.count == 0)
        return CO_E_NOTINITIALIZED;
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    if ((context & CLSCTX_INPROC_SERVER) == 0)
        return REGDB_E_CLASSNOTREG;
    ComPtr<IClassFactory> factory;
    {
        ClassTable &t = table();
        std::lock_guard<std::mutex> hold(t.lock);
        seed_locked(t);
        // Failures set by a test come before the rows, so they also apply to a class that is
        // registered by the caller or not at all.
        for (const auto &f : t.failures)
            if (media::same_guid(f.first, clsid))
                return f.second;
        for (auto it = t.rows.rbegin(); it != t.rows.rend(); ++it) {
            if (media::same_guid(it->clsid, clsid)) {
                // Taken under the lock, so a revocation on another thread can't free the factory
                // before it is used below.
                it->factory->AddRef();
                factory = ComPtr<IClassFactory>(it->factory);
                break;
            }
        }
    }
    // Not in the table: a class of a library the capture filter's proxy
    // installation names (its property pages).
    if (!factory && FAILED(media::proxy_class_object(clsid, IID_IClassFactory, factory.put_void())))
        return REGDB_E_CLASSNOTREG;
    // Runs without the lock, because a creation may itself call CoCreateInstance and would block
    // on the table otherwise.
    const HRESULT hr = factory->CreateInstance(nullptr, iid, object);
    if (FAILED(hr))
        *object = nullptr;
    return hr;
}

// ---- test hooks ----

void CoTestSetClassRegistered(REFCLSID clsid, BOOL registered)
{
    ClassTable &t = table();
    std::vector<IClassFactory *> gone;
    {
        std::lock_guard<std::mutex> hold(t.lock);
        seed_locked(t);
        bool present = false;
        for (auto it = t.rows.begin(); it != t.rows.end();) {
            // Only the layer's own rows are touched; a factory registered by a caller for the same
            // class stays and goes on answering.
            if (it->own && media::same_guid(it->clsid, clsid)) {
                present = true;
                if (!registered) {
                    gone.push_back(it->factory);
                    it = t.rows.erase(it);
                    continue;
                }
            }
            ++it;
        }
        // Registers again only when no own row is left, so repeated calls add no duplicates. The
        // new row goes to the end and therefore comes before a caller's older registration in the
        // search.
        if (registered && !present) {
            size_t count = 0;
            const media::ClassRow *rows = media::layer_classes(&count);
            for (size_t i = 0; i < count; ++i) {
                if (rows[i].create != nullptr && media::same_guid(*rows[i].clsid, clsid)) {
                    auto *f = new RoutineFactory(rows[i].create);
                    add_locked(t, clsid, f, true);
                    f->Release();
                }
            }
        }
    }
    for (IClassFactory *f : gone)
        f->Release();
}

// The old entry is removed first, so a class has at most one. S_OK adds none and thereby ends the
// forced failure.
void CoTestFailCreateInstance(REFCLSID clsid, HRESULT hr)
{
    ClassTable &t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    for (auto it = t.failures.begin(); it != t.failures.end(); ++it) {
        if (media::same_guid(it->first, clsid)) {
            t.failures.erase(it);
            break;
        }
    }
    if (hr != S_OK)
        t.failures.emplace_back(clsid, hr);
}

// Empties the table, callers' registrations included. With seeded cleared, the next use fills in
// the layer's classes again.
void CoTestResetClasses()
{
    ClassTable &t = table();
    std::vector<IClassFactory *> gone;
    {
        std::lock_guard<std::mutex> hold(t.lock);
        for (Registration &r : t.rows)
            gone.push_back(r.factory);
        t.rows.clear();
        t.failures.clear();
        t.seeded = false;
    }
    for (IClassFactory *f : gone)
        f->Release();
}
