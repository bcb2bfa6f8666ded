// The property frame: component-object property pages adapted to the window
// layer's frame.
#include <memory>
#include <string>
#include <vector>

#include "com_object.h"
#include "internal.h"
#include "media/olectl.h"
#include "ui/prsht.h"
#include "ui/winuser.h"

namespace media {

namespace {

// The page's site: its status changes reach the frame.
class Site final : public ComObject<IPropertyPageSite> {
public:
    STDMETHODIMP OnStatusChange(DWORD) override
    {
        // Until the page is first activated there is no frame to tell, and a change is accepted
        // without effect.
        if (frame != nullptr)
            UiPropertyFrameStatusChanged(frame);
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID *locale) override
    {
        if (locale == nullptr)
            return E_POINTER;
        *locale = 0;
        return S_OK;
    }
    // Set by activate; a plain window handle that this object does not own.
    HWND frame = nullptr;

protected:
    void *interface_of(REFIID iid) override
    {
        return same_guid(iid, IID_IUnknown) || same_guid(iid, IID_IPropertyPageSite)
                   ? static_cast<IPropertyPageSite *>(this)
                   : nullptr;
    }
};

// The context behind each callback below. It holds the references to the page and its site for as
// long as the frame is shown.
struct Page {
    ComPtr<IPropertyPage> page;
    ComPtr<Site> site;
};

void get_info(void *context, LPSTR title, int size, SIZE *extent)
{
    auto *p = static_cast<Page *>(context);
    PROPPAGEINFO info{};
    info.cb = sizeof info;
    if (title != nullptr && size > 0)
        title[0] = 0;
    if (FAILED(p->page->GetPageInfo(&info)))
        return;
    if (title != nullptr && size > 0 && info.pszTitle != nullptr) {
        const std::string t = utf8(info.pszTitle);
        snprintf(title, static_cast<size_t>(size), "%s", t.c_str());
    }
    if (extent != nullptr)
        *extent = info.size;
    // The strings were allocated by the page for its caller, so they are freed here; CoTaskMemFree
    // accepts null for those left out.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
}

BOOL activate(void *context, HWND frame, const RECT *rect)
{
    auto *p = static_cast<Page *>(context);
    // The site is told before Activate runs, so a status change raised during activation already
    // reaches the frame.
    p->site->frame = GetParent(frame) != nullptr ? GetParent(frame) : frame;
    return SUCCEEDED(p->page->Activate(frame, rect, TRUE));
}

void show(void *context, BOOL on) { static_cast<Page *>(context)->page->Show(on ? SW_SHOW : SW_HIDE); }
void deactivate(void *context) { static_cast<Page *>(context)->page->Deactivate(); }
// A clean page answers S_FALSE, which is also a success code, so SUCCEEDED would call every page
// dirty.
BOOL is_dirty(void *context) { return static_cast<Page *>(context)->page->IsPageDirty() == S_OK; }
BOOL apply(void *context) { return SUCCEEDED(static_cast<Page *>(context)->page->Apply()); }

}  // namespace

}  // namespace media

HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG objects, IUnknown **object_list,
                               ULONG pages, const CLSID *page_list, LCID, DWORD, void *)
{
    using namespace media;
    if ((objects > 0 && object_list == nullptr) || (pages > 0 && page_list == nullptr))
        return E_POINTER;
    // The frame keeps raw Page pointers; holding each page by unique_ptr keeps its address fixed
    // while the vector grows.
    std::vector<std::unique_ptr<Page>> made;
    for (ULONG i = 0; i < pages; ++i) {
        auto p = std::make_unique<Page>();
        // A page that cannot be made or refuses the objects is left out, and the rest are still
        // shown. The call fails only when none remains, which includes a request for no pages.
        if (FAILED(CoCreateInstance(page_list[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, p->page.put_void())))
            continue;
        p->site = ComPtr<Site>(new Site());
        if (FAILED(p->page->SetPageSite(p->site.get())) || FAILED(p->page->SetObjects(objects, object_list)))
            continue;
        made.push_back(std::move(p));
    }
    if (made.empty())
        return E_FAIL;
    std::vector<UI_PROPERTY_PAGE> frame_pages;
    for (auto &p : made)
        frame_pages.push_back(UI_PROPERTY_PAGE{p.get(), get_info, activate, show, deactivate, is_dirty, apply});
    const std::string title = caption != nullptr ? utf8(caption) : std::string();
    // The title, the table and the pages are locals here, so the frame must be done with them when
    // this call returns.
    UiPropertyFrame(owner, static_cast<int>(x), static_cast<int>(y), caption != nullptr ? title.c_str() : nullptr,
                    frame_pages.data(), static_cast<int>(frame_pages.size()));
    for (auto &p : made) {
        // Each page lets go of the caller's objects first and then of its site, before its own
        // reference goes with `made`.
        p->page->SetObjects(0, nullptr);
        p->page->SetPageSite(nullptr);
    }
    return S_OK;
}
