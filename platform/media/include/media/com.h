// The component-object base the media-graph callers are written against:
// result codes, interface and class identifiers, IUnknown, strings and
// variants as property bags hand them out, task memory, per-thread
// initialisation and object creation from the layer's class table.
//
// OLECHAR is 16 bits (char16_t, the kernel layer's WCHAR): wide texts are
// UTF-16 as on the original platform; write u"..." where callers wrote L"...".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kernel/rtl.h"
#include "kernel/user.h"
#include "ks/ks.h"

// ---- result codes ----
#ifndef ORV_HRESULT_DEFINED
#define ORV_HRESULT_DEFINED
typedef LONG HRESULT;
#endif

#ifndef SUCCEEDED
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#endif
#ifndef FAILED
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#endif
#define MAKE_HRESULT(severity, facility, code) \
    static_cast<HRESULT>((static_cast<ULONG>(severity) << 31) | (static_cast<ULONG>(facility) << 16) | (code))
#define HRESULT_FROM_WIN32(e) \
    (static_cast<HRESULT>(e) <= 0 ? static_cast<HRESULT>(e) : static_cast<HRESULT>(((e) & 0xFFFFUL) | 0x80070000UL))

#define S_OK static_cast<HRESULT>(0L)
#define S_FALSE static_cast<HRESULT>(1L)
#define NOERROR S_OK
#define E_NOTIMPL static_cast<HRESULT>(0x80004001UL)
#define E_NOINTERFACE static_cast<HRESULT>(0x80004002UL)
#define E_POINTER static_cast<HRESULT>(0x80004003UL)
#define E_ABORT static_cast<HRESULT>(0x80004004UL)
#define E_FAIL static_cast<HRESULT>(0x80004005UL)
#define E_UNEXPECTED static_cast<HRESULT>(0x8000FFFFUL)
#define E_ACCESSDENIED static_cast<HRESULT>(0x80070005UL)
#define E_OUTOFMEMORY static_cast<HRESULT>(0x8007000EUL)
#define E_INVALIDARG static_cast<HRESULT>(0x80070057UL)
#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110UL)
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154UL)
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0UL)
#define CO_E_CLASSSTRING static_cast<HRESULT>(0x800401F3UL)
#define RPC_E_CHANGED_MODE static_cast<HRESULT>(0x80010106UL)
#define DISP_E_TYPEMISMATCH static_cast<HRESULT>(0x80020005UL)

// ---- identifiers ----
typedef GUID IID;
typedef GUID CLSID;
typedef CLSID *LPCLSID;
typedef const GUID &REFIID;
typedef const GUID &REFCLSID;

// ---- wide texts ----
typedef WCHAR OLECHAR;
typedef OLECHAR *LPOLESTR;
typedef const OLECHAR *LPCOLESTR;
typedef const WCHAR *LPCWSTR;
typedef WCHAR *LPWSTR;
// A length-prefixed wide text: the 32-bit byte count stands before the
// characters, which end in a zero. Allocated and freed only by the calls below.
typedef OLECHAR *BSTR;
typedef unsigned int UINT;

BSTR SysAllocString(const OLECHAR *text);
// `length` characters from `text` (NULL: left uninitialised, zero-ended).
BSTR SysAllocStringLen(const OLECHAR *text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" into *clsid; CO_E_CLASSSTRING
// (and *clsid zeroed) for any other text.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
// The braced text of a GUID into `text` (39 characters with the zero);
// returns the characters written with the zero, 0 when `size` is too small.
int StringFromGUID2(const GUID &guid, LPOLESTR text, int size);

// Between wide texts and 8-bit ones (UTF-8 for both code pages). A length
// of -1 takes the text up to and with its zero; a size of 0 asks for the
// room needed. 0 on failure (GetLastError: ERROR_INSUFFICIENT_BUFFER, or
// ERROR_NO_UNICODE_TRANSLATION for a text that is not well formed).
#define CP_ACP 0U
#define CP_UTF8 65001U
#define ERROR_NO_UNICODE_TRANSLATION 1113UL
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_length, char *text, int size,
                        const char *default_char, BOOL *used_default);
int MultiByteToWideChar(UINT code_page, DWORD flags, const char *text, int length, LPWSTR wide, int size);

// ---- variants ----
typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
#define VARIANT_TRUE static_cast<VARIANT_BOOL>(-1)
#define VARIANT_FALSE static_cast<VARIANT_BOOL>(0)
enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
};
struct IUnknown;
struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        ULONG ulVal;
        SHORT iVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        IUnknown *punkVal;
        struct {
            void *pvRecord;
            void *pRecInfo;
        } record;
    };
};
static_assert(sizeof(VARIANT) == 24, "a variant is 24 bytes on a 64-bit platform");
typedef VARIANT VARIANTARG;

void VariantInit(VARIANT *variant);
// Frees what the variant owns (its text, its interface reference) and
// leaves it empty.
HRESULT VariantClear(VARIANT *variant);

// ---- task memory (media types' format blocks, property-page lists) ----
void *CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(void *block);

// ---- interfaces ----
#define STDMETHODCALLTYPE
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define PURE = 0

ORV_DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
ORV_DEFINE_GUID(IID_IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
ORV_DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// Objects free themselves in their last Release, never through an interface.
struct IUnknown {
    STDMETHOD(QueryInterface)(REFIID iid, void **object) PURE;
    STDMETHOD_(ULONG, AddRef)() PURE;
    STDMETHOD_(ULONG, Release)() PURE;

protected:
    ~IUnknown() = default;
};
typedef IUnknown *LPUNKNOWN;

struct IPersist : IUnknown {
    STDMETHOD(GetClassID)(CLSID *clsid) PURE;

protected:
    ~IPersist() = default;
};

struct IClassFactory : IUnknown {
    STDMETHOD(CreateInstance)(IUnknown *outer, REFIID iid, void **object) PURE;
    STDMETHOD(LockServer)(BOOL lock) PURE;

protected:
    ~IClassFactory() = default;
};

// ---- initialisation and creation ----
#define COINIT_MULTITHREADED 0x0UL
#define COINIT_APARTMENTTHREADED 0x2UL
#define CLSCTX_INPROC_SERVER 0x1UL
#define CLSCTX_INPROC_HANDLER 0x2UL
#define CLSCTX_LOCAL_SERVER 0x4UL
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)

// Per thread: the first call gives S_OK, every further one S_FALSE (and each
// needs its CoUninitialize); a different threading model than the thread's
// gives RPC_E_CHANGED_MODE and counts nothing.
HRESULT CoInitialize(void *reserved);
HRESULT CoInitializeEx(void *reserved, DWORD model);
void CoUninitialize();

// An object of a class of the layer's class table. CO_E_NOTINITIALIZED on a
// thread without CoInitialize, CLASS_E_NOAGGREGATION with an outer object,
// REGDB_E_CLASSNOTREG for a class that is not registered (or a context
// without CLSCTX_INPROC_SERVER); *object is NULL on every failure.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID iid, void **object);
// Registers a class factory in the class table under the class (it takes a
// reference); *cookie names the registration for CoRevokeClassObject. A
// registration hides the layer's own class of that identifier until revoked.
#define REGCLS_MULTIPLEUSE 1UL
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown *factory, DWORD context, DWORD flags, DWORD *cookie);
HRESULT CoRevokeClassObject(DWORD cookie);

// Holds an interface pointer and releases it; for the layer and tests.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(T *p) : p_(p) {}  // takes the reference
    ComPtr(const ComPtr &o) : p_(o.p_)
    {
        if (p_ != nullptr)
            p_->AddRef();
    }
    ComPtr &operator=(const ComPtr &o)
    {
        if (o.p_ != nullptr)
            o.p_->AddRef();
        reset();
        p_ = o.p_;
        return *this;
    }
    ~ComPtr() { reset(); }
    void reset()
    {
        if (p_ != nullptr)
            p_->Release();
        p_ = nullptr;
    }
    T *get() const { return p_; }
    T *operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // The slot a call fills (what it held is released first).
    T **put()
    {
        reset();
        return &p_;
    }
    void **put_void() { return reinterpret_cast<void **>(put()); }
    T *detach()
    {
        T *p = p_;
        p_ = nullptr;
        return p;
    }

private:
    T *p_ = nullptr;
};
