// Component-object property pages: IPropertyPage and its site, the
// aggregatable object base CUnknown, the base property page of dialog
// templates CBasePropertyPage, and OleCreatePropertyFrame, which shows pages
// for objects in the window layer's property frame.
#pragma once

#include "media/com.h"
#include "ui/prsht.h"

ORV_DEFINE_GUID(IID_IPropertyPage, 0xB196B28D, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
ORV_DEFINE_GUID(IID_IPropertyPageSite, 0xB196B28C, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

#define PROPPAGESTATUS_DIRTY 0x1
#define PROPPAGESTATUS_VALIDATE 0x2
#define PROPPAGESTATUS_CLEAN 0x4

typedef ULONG LCID;

struct PROPPAGEINFO {
    ULONG cb;
    LPOLESTR pszTitle;  // task memory, freed by the caller
    SIZE size;
    LPOLESTR pszDocString;
    LPOLESTR pszHelpFile;
    DWORD dwHelpContext;
};

struct IPropertyPageSite : IUnknown {
    STDMETHOD(OnStatusChange)(DWORD flags) PURE;
    STDMETHOD(GetLocaleID)(LCID *locale) PURE;
    STDMETHOD(GetPageContainer)(IUnknown **container) PURE;
    STDMETHOD(TranslateAccelerator)(void *message) PURE;

protected:
    ~IPropertyPageSite() = default;
};

struct IPropertyPage : IUnknown {
    STDMETHOD(SetPageSite)(IPropertyPageSite *site) PURE;
    STDMETHOD(Activate)(HWND parent, const RECT *rect, BOOL modal) PURE;
    STDMETHOD(Deactivate)() PURE;
    STDMETHOD(GetPageInfo)(PROPPAGEINFO *info) PURE;
    STDMETHOD(SetObjects)(ULONG count, IUnknown **objects) PURE;
    STDMETHOD(Show)(UINT command) PURE;
    STDMETHOD(Move)(const RECT *rect) PURE;
    STDMETHOD(IsPageDirty)() PURE;
    STDMETHOD(Apply)() PURE;
    STDMETHOD(Help)(LPCOLESTR help_dir) PURE;
    STDMETHOD(TranslateAccelerator)(void *message) PURE;

protected:
    ~IPropertyPage() = default;
};

// The non-delegating IUnknown of an aggregatable object.
struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void **object) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// An object that may be aggregated: its own IUnknown is the non-delegating
// one; the interfaces it exposes forward their IUnknown calls to the owner
// (the outer object, or itself). Starts with no reference.
class CUnknown : public INonDelegatingUnknown {
public:
    CUnknown(const char *name, IUnknown *outer);
    virtual ~CUnknown() = default;
    CUnknown(const CUnknown &) = delete;
    CUnknown &operator=(const CUnknown &) = delete;

    HRESULT NonDelegatingQueryInterface(REFIID iid, void **object) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;
    IUnknown *GetOwner() const { return owner_; }
    // The non-delegating IUnknown as an IUnknown: what an aggregating object
    // keeps of its inner object.
    IUnknown *NonDelegatingUnknown() { return &inner_; }

private:
    struct Inner final : IUnknown {
        CUnknown *self;
        STDMETHODIMP QueryInterface(REFIID iid, void **object) override
        {
            return self->NonDelegatingQueryInterface(iid, object);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return self->NonDelegatingAddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return self->NonDelegatingRelease(); }
    };
    Inner inner_;
    IUnknown *owner_;
    std::atomic<ULONG> refs_{0};
};

// The three IUnknown slots of an interface forwarding to the owner.
#define DECLARE_IUNKNOWN                                                                               \
    STDMETHODIMP QueryInterface(REFIID iid, void **object) override                                    \
    {                                                                                                  \
        return GetOwner()->QueryInterface(iid, object);                                                \
    }                                                                                                  \
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                            \
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

// Hands out `object` as the interface at `pointer` with a reference.
HRESULT GetInterface(IUnknown *pointer, void **object);

// One class of a library's class table: its name, its class identifier and
// its maker.
struct CFactoryTemplate {
    const char *m_Name;
    const CLSID *m_ClsID;
    CUnknown *(*m_lpfnNew)(IUnknown *outer, HRESULT *result);
};

// The class object of one class of the table: makes its objects (an
// aggregated one hands out its own IUnknown only) and counts the library's
// server locks in `locks`, and itself among the library's live objects in
// `objects` when one is given.
class CClassFactory final : public IClassFactory {
public:
    CClassFactory(const CFactoryTemplate *made, std::atomic<long> *locks, std::atomic<long> *objects = nullptr);
    STDMETHODIMP QueryInterface(REFIID iid, void **object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP CreateInstance(IUnknown *outer, REFIID iid, void **object) override;
    STDMETHODIMP LockServer(BOOL lock) override;

private:
    ~CClassFactory();
    const CFactoryTemplate *template_;
    std::atomic<long> *locks_, *objects_;
    std::atomic<ULONG> refs_{1};
};

// A property page of a dialog template of a module: the dialog is made as a
// child of the frame when the page is activated, and its messages go to
// OnReceiveMessage. The derived page overrides the On... operations.
class CBasePropertyPage : public IPropertyPage, public CUnknown {
public:
    CBasePropertyPage(const char *name, IUnknown *outer, HINSTANCE module, int dialog, int title);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **object) override;

    STDMETHODIMP SetPageSite(IPropertyPageSite *site) override;
    STDMETHODIMP Activate(HWND parent, const RECT *rect, BOOL modal) override;
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP GetPageInfo(PROPPAGEINFO *info) override;
    STDMETHODIMP SetObjects(ULONG count, IUnknown **objects) override;
    STDMETHODIMP Show(UINT command) override;
    STDMETHODIMP Move(const RECT *rect) override;
    STDMETHODIMP IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(void *) override { return E_NOTIMPL; }

    virtual HRESULT OnConnect(IUnknown *) { return S_OK; }
    virtual HRESULT OnDisconnect() { return S_OK; }
    virtual HRESULT OnActivate() { return S_OK; }
    virtual HRESULT OnDeactivate() { return S_OK; }
    virtual HRESULT OnApplyChanges() { return S_OK; }
    virtual INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

protected:
    HWND m_hwnd = nullptr;  // the page's dialog while active
    HWND m_Dlg = nullptr;
    IPropertyPageSite *m_pPageSite = nullptr;
    BOOL m_bDirty = FALSE;
    HINSTANCE m_hInstance;
    int m_DialogId;
    int m_TitleId;
    bool m_bObjectSet = false;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
};

// Shows the pages of the classes for the objects in a modal frame over the
// owner at (x, y) of its client area. The pages are made with
// CoCreateInstance; S_OK when the frame ran (OK or Cancel), else the failure.
HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG objects_count,
                               IUnknown **objects, ULONG pages_count, const CLSID *pages, LCID locale,
                               DWORD reserved, void *reserved2);
