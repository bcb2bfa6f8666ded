/* Property sheets and the property frame: one modal frame with a tab bar,
 * the page area and OK, Cancel and Apply, over two kinds of page. */
#include <QTabBar>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "internal.h"
#include "ui/prsht.h"
#include "ui/resource.h"

namespace orv::ui {

namespace {

// Runs a modal frame of tabbed pages for PropertySheet and UiPropertyFrame. Both wrap their pages
// as Page objects in a Sheet on the stack and hand it to RunSheet, which builds the window,
// selects the first page and loops until Finish sets done. Tab clicks and PSM_SETCURSEL go through
// Sheet::Select, the buttons through ApplyAll and Finish. A page is activated only when it is
// first selected, and pages that were not activated are left out of apply, reset and deactivate.
constexpr int kTabHeight = 26;
constexpr int kMargin = 6;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;

/* A page of the frame. */
class Page {
public:
    virtual ~Page() = default;
    virtual std::string Title() = 0;
    virtual SIZE Size() = 0;
    // Makes the page's window inside rect, given in the frame's client coordinates. False leaves
    // the page inactive, and Select tries again the next time it is chosen.
    virtual bool Activate(HWND frame, const RECT &rect) = 0;
    virtual void Show(bool show) = 0;
    virtual void SetActive() {}
    /* False keeps the page (its data is not acceptable). */
    virtual bool KillActive() { return true; }
    virtual bool Apply(bool closing) = 0;
    virtual void Reset() {}
    virtual bool Dirty() = 0;
    virtual void Deactivate() {}
    // Holds the result of Activate. Code that loops over the pages checks it before calling Dirty,
    // Apply, Reset or Deactivate.
    bool active = false;
};

struct SheetPage {
    uint32_t magic = 0x50737067;
    PROPSHEETPAGE page{};
};

// The set of live page handles. It is allocated once and not destroyed at exit, so it stays usable
// during static destruction.
std::set<SheetPage *> &SheetPages()
{
    static auto *pages = new std::set<SheetPage *>;
    return *pages;
}

// Looks the pointer up in the set without reading through it, so a stale or foreign handle gives
// null instead of a bad access.
SheetPage *AsSheetPage(HPROPSHEETPAGE handle)
{
    auto *p = reinterpret_cast<SheetPage *>(handle);
    return SheetPages().count(p) ? p : nullptr;
}

/* A page of a dialog template with its dialog procedure. */
class TemplatePage : public Page {
public:
    explicit TemplatePage(SheetPage *page) : page_(page) {}
    std::string Title() override
    {
        if ((page_->page.dwFlags & PSP_USETITLE) && page_->page.pszTitle != nullptr) {
            if (!IS_INTRESOURCE(page_->page.pszTitle))
                return page_->page.pszTitle;
            /* A string of the page's module. */
            char title[256] = "";
            LoadString(page_->page.hInstance, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(page_->page.pszTitle)),
                       title, sizeof(title));
            return title;
        }
        // Reached without PSP_USETITLE or with a null title: the caption of the dialog template
        // names the tab.
        const UI_DIALOG_TEMPLATE *t = Template();
        return t != nullptr && t->Caption != nullptr ? t->Caption : "";
    }
    SIZE Size() override
    {
        const UI_DIALOG_TEMPLATE *t = Template();
        return t != nullptr ? SIZE{t->Width, t->Height} : SIZE{200, 100};
    }
    bool Activate(HWND frame, const RECT &rect) override
    {
        frame_ = frame;
        // A page callback that answers PSPCB_CREATE with 0 refuses the page before any window is
        // made.
        if ((page_->page.dwFlags & PSP_USECALLBACK) && page_->page.pfnCallback != nullptr &&
            page_->page.pfnCallback(nullptr, PSPCB_CREATE, &page_->page) == 0)
            return false;
        window_ = CreateDialogFromTemplate(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(page_->page.pszTemplate)),
                                           frame, page_->page.pfnDlgProc, reinterpret_cast<LPARAM>(&page_->page),
                                           nullptr, page_->page.hInstance);
        if (window_ == nullptr)
            return false;
        // The template brings its own position and size; the page is stretched to the common area,
        // which is as large as the largest page.
        MoveWindow(window_, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
        return true;
    }
    void Show(bool show) override
    {
        if (window_ != nullptr)
            ShowWindow(window_, show ? SW_SHOW : SW_HIDE);
    }
    void SetActive() override { Notify(PSN_SETACTIVE, 0); }
    bool KillActive() override { return Notify(PSN_KILLACTIVE, 0) == 0; }
    bool Apply(bool closing) override
    {
        // PSN_APPLY carries closing as its lParam: 1 from OK, 0 from Apply. The changed mark is
        // cleared only when the page accepts, so a refused page still counts as dirty.
        LRESULT r = Notify(PSN_APPLY, closing);
        if (r == PSNRET_NOERROR)
            changed = false;
        return r == PSNRET_NOERROR;
    }
    void Reset() override { Notify(PSN_RESET, 0); }
    bool Dirty() override { return changed; }
    // SheetProc compares this with the wParam of PSM_CHANGED and PSM_UNCHANGED to find the page
    // that sent it.
    HWND window_ = nullptr;
    bool changed = false;

private:
    const UI_DIALOG_TEMPLATE *Template()
    {
        return IS_INTRESOURCE(page_->page.pszTemplate)
                   ? UiFindModuleDialog(page_->page.hInstance,
                                        static_cast<UINT>(reinterpret_cast<ULONG_PTR>(page_->page.pszTemplate)))
                   : nullptr;
    }
    // Sends WM_NOTIFY to the page and returns the answer its dialog procedure left in
    // DWLP_MSGRESULT. A page without a live window answers 0, which KillActive takes as consent.
    LRESULT Notify(UINT code, LPARAM lparam)
    {
        if (window_ == nullptr || !IsWindow(window_))
            return 0;
        PSHNOTIFY notify{NMHDR{frame_, 0, code}, lparam};
        // Cleared first, so that a procedure which sets no result is read as 0 and not as its
        // answer to an earlier notification.
        SetWindowLongPtr(window_, DWLP_MSGRESULT, 0);
        SendMessage(window_, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notify));
        // The handler may have destroyed the page's window, so it is checked again before the
        // result is read.
        return IsWindow(window_) ? GetWindowLongPtr(window_, DWLP_MSGRESULT) : 0;
    }
    SheetPage *page_;
    HWND frame_ = nullptr;
};

/* A page that makes its own window (the property frame's). */
class CallbackPage : public Page {
public:
    explicit CallbackPage(const UI_PROPERTY_PAGE &page) : page_(page) {}
    std::string Title() override
    {
        char title[256] = "";
        SIZE size{0, 0};
        if (page_.GetInfo != nullptr)
            page_.GetInfo(page_.Context, title, sizeof(title), &size);
        return title;
    }
    SIZE Size() override
    {
        char title[256];
        // These defaults stand when the page has no GetInfo or when GetInfo leaves the size alone.
        SIZE size{200, 100};
        if (page_.GetInfo != nullptr)
            page_.GetInfo(page_.Context, title, sizeof(title), &size);
        return size;
    }
    bool Activate(HWND frame, const RECT &rect) override
    {
        return page_.Activate != nullptr && page_.Activate(page_.Context, frame, &rect);
    }
    void Show(bool show) override
    {
        if (page_.Show != nullptr)
            page_.Show(page_.Context, show);
    }
    // A page without an Apply function has nothing to refuse and counts as applied.
    bool Apply(bool) override { return page_.Apply == nullptr || page_.Apply(page_.Context); }
    bool Dirty() override { return page_.IsDirty != nullptr && page_.IsDirty(page_.Context); }
    void Deactivate() override
    {
        if (page_.Deactivate != nullptr)
            page_.Deactivate(page_.Context);
    }

private:
    UI_PROPERTY_PAGE page_;
};

// State of one running frame. It lives on the caller's stack, and the window's user_data and the
// tab bar's handler point to it, so it must outlast the modal loop.
struct Sheet {
    std::vector<std::unique_ptr<Page>> pages;
    HWND frame = nullptr;
    QTabBar *tabs = nullptr;
    RECT area{};
    // Index of the shown page in pages, -1 before the first selection.
    int current = -1;
    bool done = false;
    bool ok = false;
    bool apply_button = true;

    // Enables the Apply button while at least one activated page is dirty.
    void UpdateApply()
    {
        bool dirty = false;
        for (auto &p : pages)
            dirty |= p->active && p->Dirty();
        EnableWindow(GetDlgItem(frame, ID_APPLY_NOW), dirty);
    }

    // Moves to another page; false only when the current page refuses to be left, in which case
    // nothing has changed. The current index or one out of range returns true without doing
    // anything. The old page is asked before it is hidden, and the new one is activated if needed,
    // shown, and only then told that it is active.
    bool Select(int index)
    {
        if (index == current || index < 0 || index >= static_cast<int>(pages.size()))
            return true;
        if (current >= 0) {
            if (!pages[static_cast<size_t>(current)]->KillActive())
                return false;
            pages[static_cast<size_t>(current)]->Show(false);
        }
        current = index;
        Page &p = *pages[static_cast<size_t>(index)];
        if (!p.active)
            p.active = p.Activate(frame, area);
        p.Show(true);
        p.SetActive();
        return true;
    }

    // The shown page must first agree through KillActive, as if it were being left. Then the
    // activated pages apply in tab order, and the first refusal stops the run and returns false,
    // which keeps the frame open after OK.
    bool ApplyAll(bool closing)
    {
        if (current >= 0 && !pages[static_cast<size_t>(current)]->KillActive())
            return false;
        for (auto &p : pages)
            if (p->active && !p->Apply(closing))
                return false;
        UpdateApply();
        return true;
    }

    // Ends the modal loop; when cancelled, the activated pages are told to reset first, while
    // their windows still exist.
    void Finish(bool accepted)
    {
        if (!accepted)
            for (auto &p : pages)
                if (p->active)
                    p->Reset();
        ok = accepted;
        done = true;
        // WM_NULL does nothing by itself; it gives a waiting message loop something to wake for,
        // so that done is looked at.
        PostMessage(frame, WM_NULL, 0, 0);
    }
};

Sheet *SheetOf(HWND frame)
{
    Window *w = FromHandle(frame);
    return w != nullptr ? reinterpret_cast<Sheet *>(w->user_data) : nullptr;
}

LRESULT CALLBACK SheetProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    Sheet *sheet = SheetOf(hwnd);
    // Messages that arrive while CreateWindowEx is still running come before RunSheet stores the
    // sheet, so they skip the switch.
    if (sheet != nullptr) {
        switch (message) {
        case WM_COMMAND:
            switch (LOWORD(wparam)) {
            case IDOK:
                if (sheet->ApplyAll(true))
                    sheet->Finish(true);
                return 0;
            case IDCANCEL:
                sheet->Finish(false);
                return 0;
            case ID_APPLY_NOW:
                sheet->ApplyAll(false);
                return 0;
            default:
                break;
            }
            break;
        case WM_CLOSE:
            sheet->Finish(false);
            return 0;
        case PSM_CHANGED:
        case PSM_UNCHANGED:
            // Only template pages carry a changed mark; callback pages are asked through IsDirty
            // instead and are passed over by the cast.
            for (auto &p : sheet->pages)
                if (auto *t = dynamic_cast<TemplatePage *>(p.get()); t != nullptr && t->window_ == reinterpret_cast<HWND>(wparam))
                    t->changed = message == PSM_CHANGED;
            sheet->UpdateApply();
            return 0;
        case PSM_SETCURSEL:
            /* By index (the page handle is not looked at); FALSE when the
               page shown now refuses to be left. */
            if (static_cast<size_t>(lparam) >= sheet->pages.size() || !sheet->Select(static_cast<int>(lparam)))
                return FALSE;
            // Select has already moved current, so the signal this raises finds the same index and
            // does nothing more.
            sheet->tabs->setCurrentIndex(sheet->current);
            return TRUE;
        case WM_KEYDOWN:
            break;
        default:
            break;
        }
    }
    // The window class has no background brush, so the frame paints its own background here.
    if (message == WM_ERASEBKGND) {
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wparam), &r, GetSysColorBrush(COLOR_3DFACE));
        return 1;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}

// Builds the frame, runs it and returns 1 for OK, 0 for cancel or close, and -1 when the window
// can't be made. With place set and an owner given, x and y are client coordinates of the owner;
// otherwise the frame is centred.
INT_PTR RunSheet(Sheet &sheet, HWND owner, LPCSTR caption, int x, int y, bool place, UINT start)
{
    static bool registered = false;
    if (!registered) {
        static WNDCLASS wc{CS_DBLCLKS, SheetProc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "OrvPropertySheet"};
        RegisterClass(&wc);
        registered = true;
    }
    SIZE page{0, 0};
    for (auto &p : sheet.pages) {
        SIZE s = p->Size();
        page.cx = std::max(page.cx, s.cx);
        page.cy = std::max(page.cy, s.cy);
    }
    // Wide enough for the largest page and for three buttons. A page 200 wide and 100 high gives
    // max(212, 249) = 249 by 26 + 100 + 18 + 23 = 167, and the page area runs from 32 to 132.
    int width = std::max<int>(page.cx + 2 * kMargin, 3 * kButtonWidth + 4 * kMargin);
    int height = kTabHeight + page.cy + 3 * kMargin + kButtonHeight;
    // The owner may be a child control; the climb ends at the window that is not a child, which
    // becomes the owner of the popup.
    HWND top = owner;
    while (top != nullptr && (GetWindowLongPtr(top, GWL_STYLE) & WS_CHILD))
        top = GetParent(top);
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    // width and height are the client area; AdjustWindowRect adds the border and caption around
    // it.
    RECT frame{0, 0, width, height};
    AdjustWindowRect(&frame, style, FALSE);
    HWND hwnd = CreateWindowEx(0, "OrvPropertySheet", caption != nullptr ? caption : "", style, 0, 0,
                               frame.right - frame.left, frame.bottom - frame.top, top, nullptr, nullptr, nullptr);
    if (hwnd == nullptr)
        return -1;
    sheet.frame = hwnd;
    FromHandle(hwnd)->user_data = reinterpret_cast<LONG_PTR>(&sheet);
    FromHandle(hwnd)->dialog_keys = true;
    sheet.area = RECT{kMargin, kTabHeight + kMargin, kMargin + page.cx, kTabHeight + kMargin + page.cy};
    sheet.tabs = new QTabBar(FromHandle(hwnd)->widget);
    sheet.tabs->setGeometry(kMargin, kMargin, width - 2 * kMargin, kTabHeight - kMargin);
    for (auto &p : sheet.pages)
        sheet.tabs->addTab(QString::fromUtf8(p->Title().c_str()));
    int button_y = height - kMargin - kButtonHeight;
    struct {
        int id;
        const char *text;
    } buttons[] = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}, {ID_APPLY_NOW, "&Apply"}};
    // Places for three buttons are counted from the right edge: at the least width of 249 they
    // start at 6, 87 and 168. Without Apply the last place stays empty.
    int bx = width - 3 * (kButtonWidth + kMargin);
    for (auto &b : buttons) {
        if (b.id == ID_APPLY_NOW && !sheet.apply_button)
            continue;
        HWND button = CreateWindowEx(0, "Button", b.text,
                                     WS_CHILD | WS_VISIBLE | WS_TABSTOP | (b.id == IDOK ? BS_DEFPUSHBUTTON : 0), bx,
                                     button_y, kButtonWidth, kButtonHeight, hwnd,
                                     reinterpret_cast<HMENU>(static_cast<LONG_PTR>(b.id)), nullptr, nullptr);
        (void)button;
        bx += kButtonWidth + kMargin;
    }
    EnableWindow(GetDlgItem(hwnd, ID_APPLY_NOW), FALSE);
    if (place && owner != nullptr) {
        POINT at{x, y};
        ClientToScreen(owner, &at);
        MoveWindow(hwnd, at.x, at.y, frame.right - frame.left, frame.bottom - frame.top, FALSE);
    } else {
        RECT self, area, screen;
        GetWindowRect(hwnd, &self);
        SystemParametersInfo(SPI_GETWORKAREA, 0, &screen, 0);
        area = screen;
        // Centred over the top window when that is visible, else in the work area. The maximum
        // keeps the left and top edges on screen: a frame 300 wide over a window from 0 to 200
        // would start at -50 and is moved to 0.
        if (top != nullptr && IsWindowVisible(top))
            GetWindowRect(top, &area);
        int w = self.right - self.left, h = self.bottom - self.top;
        MoveWindow(hwnd, std::max<int>(screen.left, (area.left + area.right - w) / 2),
                   std::max<int>(screen.top, (area.top + area.bottom - h) / 2), w, h, FALSE);
    }
    // A start index past the end falls back to the last page: 9 with three pages gives 2.
    sheet.Select(static_cast<int>(std::min<size_t>(start, sheet.pages.empty() ? 0 : sheet.pages.size() - 1)));
    sheet.tabs->setCurrentIndex(sheet.current);
    QObject::connect(sheet.tabs, &QTabBar::currentChanged, [&sheet](int index) {
        // On refusal the tab bar is set back, which raises the signal again; Select then sees the
        // current index and returns true, so this does not go round twice.
        if (!sheet.Select(index))
            sheet.tabs->setCurrentIndex(sheet.current); /* the page keeps the focus */
    });
    RunModalDialog(hwnd, [&] { return sheet.done; });
    for (auto &p : sheet.pages)
        if (p->active)
            p->Deactivate();
    return sheet.ok ? 1 : 0;
}

} // namespace

} // namespace orv::ui

using namespace orv::ui;

extern "C" {

// Takes templates by resource number only. The record is copied but the pointers in it are not
// followed, so strings such as the title must stay valid as long as the page. The parent's
// reference count goes up here and down in DestroyPropertySheetPage.
HPROPSHEETPAGE CreatePropertySheetPage(LPCPROPSHEETPAGE page)
{
    if (page == nullptr || page->dwSize < sizeof(PROPSHEETPAGE) || !IS_INTRESOURCE(page->pszTemplate))
        return nullptr;
    auto *p = new SheetPage;
    p->page = *page;
    if ((page->dwFlags & PSP_USEREFPARENT) && page->pcRefParent != nullptr)
        ++*page->pcRefParent;
    SheetPages().insert(p);
    return reinterpret_cast<HPROPSHEETPAGE>(p);
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE handle)
{
    SheetPage *p = AsSheetPage(handle);
    if (p == nullptr)
        return FALSE;
    // Removed from the set before the release callback runs, so a callback that destroys the same
    // handle again gets FALSE and not a second delete.
    SheetPages().erase(p);
    if ((p->page.dwFlags & PSP_USECALLBACK) && p->page.pfnCallback != nullptr)
        p->page.pfnCallback(nullptr, PSPCB_RELEASE, &p->page);
    if ((p->page.dwFlags & PSP_USEREFPARENT) && p->page.pcRefParent != nullptr)
        --*p->page.pcRefParent;
    delete p;
    return TRUE;
}

// Shows the pages and, once the header is accepted, destroys them whatever the result, including
// handles the caller made. Returns RunSheet's result, or -1 for a bad header or when no usable
// page is left.
INT_PTR PropertySheet(LPCPROPSHEETHEADER header)
{
    if (header == nullptr || header->dwSize < sizeof(PROPSHEETHEADER))
        return -1;
    EnsureApplication();
    std::vector<HPROPSHEETPAGE> handles;
    for (UINT i = 0; i < header->nPages; ++i) {
        HPROPSHEETPAGE h = (header->dwFlags & PSH_PROPSHEETPAGE)
                               ? (header->ppsp != nullptr ? CreatePropertySheetPage(&header->ppsp[i]) : nullptr)
                               : (header->phpage != nullptr ? header->phpage[i] : nullptr);
        if (AsSheetPage(h) != nullptr)
            handles.push_back(h);
    }
    Sheet sheet;
    sheet.apply_button = !(header->dwFlags & PSH_NOAPPLYNOW);
    for (HPROPSHEETPAGE h : handles)
        sheet.pages.push_back(std::make_unique<TemplatePage>(AsSheetPage(h)));
    std::string caption = header->pszCaption != nullptr && !IS_INTRESOURCE(header->pszCaption) ? header->pszCaption : "";
    if (header->dwFlags & PSH_PROPTITLE)
        caption += " Properties";
    INT_PTR result = sheet.pages.empty() ? -1 : RunSheet(sheet, header->hwndParent, caption.c_str(), 0, 0, false,
                                                         header->nStartPage);
    // The TemplatePage objects point into the page records, so they go before the records are
    // deleted. A handle listed twice is destroyed once; the second call no longer finds it.
    sheet.pages.clear();
    for (HPROPSHEETPAGE h : handles)
        DestroyPropertySheetPage(h);
    return result;
}

// Runs callback pages in the same frame, placed at x and y in the owner's client area, and turns
// the result into IDOK, IDCANCEL or -1.
INT_PTR UiPropertyFrame(HWND owner, int x, int y, LPCSTR caption, const UI_PROPERTY_PAGE *pages, int count)
{
    if (pages == nullptr || count <= 0)
        return -1;
    EnsureApplication();
    Sheet sheet;
    for (int i = 0; i < count; ++i)
        sheet.pages.push_back(std::make_unique<CallbackPage>(pages[i]));
    INT_PTR result = RunSheet(sheet, owner, caption, x, y, true, 0);
    return result < 0 ? -1 : (result == 1 ? IDOK : IDCANCEL);
}

// For callback pages to call when their dirty state changes, as they send no PSM_CHANGED; a window
// that is not known is ignored.
void UiPropertyFrameStatusChanged(HWND frame)
{
    if (Sheet *sheet = SheetOf(frame))
        sheet->UpdateApply();
}

} // extern "C"
