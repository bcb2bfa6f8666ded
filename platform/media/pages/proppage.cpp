// Property pages of component objects and the frame that shows them.
#include "media/proppage.h"

#include <memory>
#include <string>
#include <vector>

#include "ui/resource.h"

// ---- CUnknown ----

CClassFactory::CClassFactory(const CFactoryTemplate *made, std::atomic<long> *locks, std::atomic<long> *objects)
    : template_(made), locks_(locks), objects_(objects)
{
    // The count covers the factory's own lifetime and is balanced in the destructor; a null
    // pointer means nothing is counted.
    if (objects_ != nullptr)
        ++*objects_;
}

CClassFactory::~CClassFactory()
{
    if (objects_ != nullptr)
        --*objects_;
}

STDMETHODIMP CClassFactory::QueryInterface(REFIID iid, void **object)
{
    if (object == nullptr)
        return E_POINTER;
    if (IsEqualGUID(&iid, &IID_IUnknown) || IsEqualGUID(&iid, &IID_IClassFactory))
        return GetInterface(this, object);
    *object = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() { return refs_.fetch_add(1) + 1; }

STDMETHODIMP_(ULONG) CClassFactory::Release()
{
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

// Makes the object through the template's m_lpfnNew, then queries it through the non-delegating
// methods, so that reference counts land on the new object and not on the outer one.
STDMETHODIMP CClassFactory::CreateInstance(IUnknown *outer, REFIID iid, void **object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    // An aggregated object hands out its own IUnknown only.
    if (outer != nullptr && !IsEqualGUID(&iid, &IID_IUnknown))
        return E_NOINTERFACE;
    HRESULT hr = S_OK;
    CUnknown *made = template_->m_lpfnNew(outer, &hr);
    if (made == nullptr)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // Holds the object across the query. After the release below, the reference a successful query
    // took is the one the caller owns; a failed query leaves none behind.
    made->NonDelegatingAddRef();
    hr = made->NonDelegatingQueryInterface(iid, object);
    made->NonDelegatingRelease();
    return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL lock)
{
    *locks_ += lock ? 1 : -1;
    return S_OK;
}

// Without an outer object the owner is the object's own inner_, so code that goes through owner_
// works the same whether aggregated or not.
CUnknown::CUnknown(const char *, IUnknown *outer)
{
    inner_.self = this;
    owner_ = outer != nullptr ? outer : &inner_;
}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void **object)
{
    if (object == nullptr)
        return E_POINTER;
    // IUnknown is answered with inner_, not with the owner: an aggregating object needs a pointer
    // that controls this object alone. Derived classes test their own interfaces first and fall
    // back to this method.
    if (IsEqualGUID(&iid, &IID_IUnknown))
        return GetInterface(&inner_, object);
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return refs_.fetch_add(1) + 1; }

ULONG CUnknown::NonDelegatingRelease()
{
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

// Stores the pointer and adds the reference the caller must release. The pointer itself must not
// be null.
HRESULT GetInterface(IUnknown *pointer, void **object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = pointer;
    pointer->AddRef();
    return S_OK;
}

// ---- CBasePropertyPage ----

CBasePropertyPage::CBasePropertyPage(const char *name, IUnknown *outer, HINSTANCE module, int dialog, int title)
    : CUnknown(name, outer), m_hInstance(module), m_DialogId(dialog), m_TitleId(title)
{
}

// A null object pointer falls through to the base method, which answers E_POINTER.
HRESULT CBasePropertyPage::NonDelegatingQueryInterface(REFIID iid, void **object)
{
    if (object != nullptr && IsEqualGUID(&iid, &IID_IPropertyPage))
        return GetInterface(static_cast<IPropertyPage *>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// A site can't be replaced directly: a second one gets E_UNEXPECTED until null has been passed,
// which releases the first.
STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite *site)
{
    if (site != nullptr) {
        if (m_pPageSite != nullptr)
            return E_UNEXPECTED;
        m_pPageSite = site;
        site->AddRef();
    } else if (m_pPageSite != nullptr) {
        m_pPageSite->Release();
        m_pPageSite = nullptr;
    }
    return S_OK;
}

// Links the window to its page object. Activate passes the page as the creation parameter,
// WM_INITDIALOG stores it in the window's user data, and later messages read it back from there.
INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    CBasePropertyPage *page;
    if (message == WM_INITDIALOG) {
        SetWindowLongPtr(window, GWLP_USERDATA, lparam);
        page = reinterpret_cast<CBasePropertyPage *>(lparam);
        // Set here because CreateDialogParam has not returned yet, and a handler for WM_INITDIALOG
        // may already need the window handle.
        page->m_Dlg = page->m_hwnd = window;
    } else {
        page = reinterpret_cast<CBasePropertyPage *>(GetWindowLongPtr(window, GWLP_USERDATA));
    }
    // The page is null for messages that come before WM_INITDIALOG and for those sent after
    // Deactivate has cleared the user data; they get the default handling.
    return page != nullptr ? page->OnReceiveMessage(window, message, wparam, lparam) : FALSE;
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// Creates the dialog as a child of the given parent, lets the derived page fill it in, and only
// then places and shows it. A page that already has a window is refused, so each Activate needs a
// Deactivate before the next.
STDMETHODIMP CBasePropertyPage::Activate(HWND parent, const RECT *rect, BOOL)
{
    if (rect == nullptr)
        return E_POINTER;
    if (m_hwnd != nullptr)
        return E_UNEXPECTED;
    HWND window = CreateDialogParam(m_hInstance, MAKEINTRESOURCE(m_DialogId), parent, DialogProc,
                                    reinterpret_cast<LPARAM>(this));
    if (window == nullptr)
        return E_OUTOFMEMORY;
    m_hwnd = m_Dlg = window;
    OnActivate();
    Move(rect);
    return Show(SW_SHOW);
}

STDMETHODIMP CBasePropertyPage::Deactivate()
{
    if (m_hwnd == nullptr)
        return E_UNEXPECTED;
    // Runs while the window and its controls still exist, so the derived page can still read them.
    OnDeactivate();
    // Unlinks the page first, so that the messages DestroyWindow sends don't reach
    // OnReceiveMessage.
    SetWindowLongPtr(m_hwnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hwnd);
    m_hwnd = m_Dlg = nullptr;
    return S_OK;
}

// Fills in the title and the size of the dialog template. The title is allocated with
// CoTaskMemAlloc and belongs to the caller, who frees it with CoTaskMemFree, as FramePage::Info
// does.
STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO *info)
{
    if (info == nullptr)
        return E_POINTER;
    char title[256] = "";
    LoadString(m_hInstance, static_cast<UINT>(m_TitleId), title, sizeof title);
    // With a length of -1 the count includes the terminator: "Video" gives 6. If the conversion
    // gives 0, one character is still allocated below and the title is the empty string.
    const int chars = MultiByteToWideChar(CP_UTF8, 0, title, -1, nullptr, 0);
    auto *wide = static_cast<LPOLESTR>(CoTaskMemAlloc(static_cast<SIZE_T>(chars > 0 ? chars : 1) * sizeof(OLECHAR)));
    if (wide == nullptr)
        return E_OUTOFMEMORY;
    wide[0] = 0;
    if (chars > 0)
        MultiByteToWideChar(CP_UTF8, 0, title, -1, wide, chars);
    info->cb = sizeof *info;
    info->pszTitle = wide;
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    const UI_DIALOG_TEMPLATE *t = UiFindModuleDialog(m_hInstance, static_cast<UINT>(m_DialogId));
    info->size = t != nullptr ? SIZE{t->Width, t->Height} : SIZE{0, 0};
    return S_OK;
}

// Takes one object to connect or none to disconnect; two or more get E_UNEXPECTED.
STDMETHODIMP CBasePropertyPage::SetObjects(ULONG count, IUnknown **objects)
{
    if (count == 1) {
        if (objects == nullptr || objects[0] == nullptr)
            return E_POINTER;
        // Set before OnConnect, so the derived page already counts as connected while it runs, and
        // taken back if it fails. OnDisconnect is therefore not called for a connection that
        // failed.
        m_bObjectSet = true;
        const HRESULT hr = OnConnect(objects[0]);
        if (FAILED(hr))
            m_bObjectSet = false;
        return hr;
    }
    if (count == 0) {
        if (m_bObjectSet) {
            m_bObjectSet = false;
            return OnDisconnect();
        }
        return S_OK;
    }
    return E_UNEXPECTED;
}

STDMETHODIMP CBasePropertyPage::Show(UINT command)
{
    if (m_hwnd == nullptr)
        return E_UNEXPECTED;
    ShowWindow(m_hwnd, static_cast<int>(command));
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(const RECT *rect)
{
    if (rect == nullptr)
        return E_POINTER;
    if (m_hwnd == nullptr)
        return E_UNEXPECTED;
    // MoveWindow takes a width and height, not a second corner: left 10 and right 210 give a width
    // of 200.
    MoveWindow(m_hwnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    return S_OK;
}

// The dirty flag is cleared only when OnApplyChanges succeeds, so after a failure the page still
// counts as changed and can be applied again.
STDMETHODIMP CBasePropertyPage::Apply()
{
    if (!m_bDirty)
        return S_OK;
    const HRESULT hr = OnApplyChanges();
    if (SUCCEEDED(hr))
        m_bDirty = FALSE;
    return hr;
}

// ---- the frame ----

namespace {

// One page in the frame, with the site it is given.
class FramePage final : public IPropertyPageSite {
public:
    explicit FramePage(IPropertyPage *page) : page_(page) {}
    STDMETHODIMP QueryInterface(REFIID iid, void **object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualGUID(&iid, &IID_IUnknown) || IsEqualGUID(&iid, &IID_IPropertyPageSite))
            return GetInterface(this, object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The frame owns the site; pages hold it only while in the frame.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    // The counts are constants and nothing is deleted here. OleCreatePropertyFrame owns the object
    // and must take the site away from the page before destroying it.
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP OnStatusChange(DWORD) override
    {
        // There is no frame window until the first Activate, so a change a page reports while its
        // objects are being set is dropped.
        if (frame_ != nullptr)
            UiPropertyFrameStatusChanged(frame_);
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID *locale) override
    {
        if (locale == nullptr)
            return E_POINTER;
        *locale = 0x0409;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown **container) override
    {
        if (container != nullptr)
            *container = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP TranslateAccelerator(void *) override { return E_NOTIMPL; }

    // The result holds a bare pointer to this object and is valid only as long as the object
    // lives.
    UI_PROPERTY_PAGE Adapter()
    {
        return UI_PROPERTY_PAGE{this, Info, Activate, Show, Deactivate, Dirty, Apply};
    }
    IPropertyPage *page() const { return page_; }

private:
    static FramePage *Of(void *c) { return static_cast<FramePage *>(c); }
    static void Info(void *c, LPSTR title, int size, SIZE *s)
    {
        PROPPAGEINFO info{};
        if (size > 0)
            title[0] = '\0';
        *s = SIZE{0, 0};
        // If the page gives no information, the empty title and zero size set above stand.
        if (FAILED(Of(c)->page_->GetPageInfo(&info)))
            return;
        if (info.pszTitle != nullptr) {
            WideCharToMultiByte(CP_UTF8, 0, info.pszTitle, -1, title, size, nullptr, nullptr);
            CoTaskMemFree(info.pszTitle);
        }
        *s = info.size;
    }
    static BOOL Activate(void *c, HWND frame, const RECT *rect)
    {
        // Stored before the page is activated, so that status changes it reports during activation
        // reach the frame.
        Of(c)->frame_ = frame;
        return SUCCEEDED(Of(c)->page_->Activate(frame, rect, TRUE));
    }
    static void Show(void *c, BOOL show) { Of(c)->page_->Show(show ? SW_SHOW : SW_HIDE); }
    static void Deactivate(void *c) { Of(c)->page_->Deactivate(); }
    // Compared with S_OK because a clean page answers S_FALSE, which SUCCEEDED would also accept.
    static BOOL Dirty(void *c) { return Of(c)->page_->IsPageDirty() == S_OK; }
    static BOOL Apply(void *c) { return SUCCEEDED(Of(c)->page_->Apply()); }

    IPropertyPage *page_;
    HWND frame_ = nullptr;
};

}  // namespace

// Creates each page, gives it a site and the objects, and runs the frame only if all of that
// worked. Whatever was made is taken down again on success and on failure alike. With no pages
// nothing is shown and the result is S_OK.
HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG objects_count,
                               IUnknown **objects, ULONG pages_count, const CLSID *pages, LCID, DWORD, void *)
{
    if ((objects_count > 0 && objects == nullptr) || (pages_count > 0 && pages == nullptr))
        return E_POINTER;
    // Pages keep the address of their site, so the sites are allocated one by one; they stay in
    // place when the vector grows.
    std::vector<std::unique_ptr<FramePage>> made;
    HRESULT hr = S_OK;
    for (ULONG i = 0; i < pages_count; ++i) {
        IPropertyPage *page = nullptr;
        hr = CoCreateInstance(pages[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                              reinterpret_cast<void **>(&page));
        if (FAILED(hr))
            break;
        auto framed = std::make_unique<FramePage>(page);
        page->SetPageSite(framed.get());
        hr = page->SetObjects(objects_count, objects);
        // Added before the result is checked, so that a page whose SetObjects failed is still
        // disconnected and released below.
        made.push_back(std::move(framed));
        if (FAILED(hr))
            break;
    }
    if (SUCCEEDED(hr) && !made.empty()) {
        // The adapters and the pages behind them last only until this function cleans up, so the
        // frame must have finished with them when UiPropertyFrame returns.
        std::vector<UI_PROPERTY_PAGE> adapters;
        for (auto &m : made)
            adapters.push_back(m->Adapter());
        char text[256] = "";
        if (caption != nullptr)
            WideCharToMultiByte(CP_UTF8, 0, caption, -1, text, sizeof text, nullptr, nullptr);
        if (UiPropertyFrame(owner, static_cast<int>(x), static_cast<int>(y), text, adapters.data(),
                            static_cast<int>(adapters.size())) < 0)
            hr = E_FAIL;
    }
    for (auto &m : made) {
        // The page lets go of its objects and then its site before the last reference held here is
        // released. The sites are destroyed only when the function returns, after every page has
        // been told to drop them.
        m->page()->SetObjects(0, nullptr);
        m->page()->SetPageSite(nullptr);
        m->page()->Release();
    }
    return hr;
}
