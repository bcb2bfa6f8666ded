// Property sheets of template pages with dialog procedures, and the
// property frame of pages that make their own windows, driven by scripts
// inside their modal loops.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTabBar>

#include <algorithm>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ui/prsht.h"
#include "ui/resource.h"
#include "ui/test.h"

namespace {

// The first value is the template's id, the other two are control ids. The scripts recognise a
// page by the controls it holds, so kVbi and kReg must not be used for controls of the sheet
// itself.
enum { kPage = 122, kVbi = 1310, kReg = 1301 };

const UI_CONTROL_TEMPLATE kControls[] = {
    {"Button", "Enable VBI", kVbi, 10, 10, 120, 20, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0},
    {"Edit", "", kReg, 10, 40, 80, 20, WS_VISIBLE | WS_TABSTOP, 0},
};
// The closing 2 is the number of entries in kControls and has to change with it. The table is
// registered by address, as a later test compares the template found with &kDialogs[0], so it must
// live as long as the program.
const UI_DIALOG_TEMPLATE kDialogs[] = {{kPage, UI_LANG_ENGLISH, "Image", 240, 120, WS_CHILD, nullptr, 8, kControls, 2}};

// Log shared by the page procedure and the page callback. Tests compare it whole, so an added
// push_back changes the expected lists.
std::vector<std::string> events;
// Runs inside the modal loop and has to close the dialog, or the call that opened it does not
// return.
std::function<void(HWND)> script;

// Dialog procedure of both template pages. TRUE only says that a message was handled; the answer
// to a notification travels separately, through DWLP_MSGRESULT.
INT_PTR CALLBACK PageProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG: {
        // For a property page, lparam points to its PROPSHEETPAGE, whose lParam holds the tag
        // given in Page; tag 2 logs "init 2".
        auto *page = reinterpret_cast<PROPSHEETPAGE *>(lparam);
        events.push_back("init " + std::to_string(page->lParam));
        // The field starts filled so that the page can be left; an empty one would hold the sheet
        // open at PSN_KILLACTIVE.
        SetDlgItemText(hwnd, kReg, "0x1a");
        return TRUE;
    }
    case WM_COMMAND:
        // Only the checkbox marks the page as changed. Messages from the edit field are ignored,
        // so filling it leaves Apply disabled.
        if (LOWORD(wparam) == kVbi) {
            events.push_back("vbi");
            PropSheet_Changed(GetParent(hwnd), hwnd);
        }
        return TRUE;
    case WM_NOTIFY: {
        auto *n = reinterpret_cast<NMHDR *>(lparam);
        if (n->code == PSN_APPLY) {
            events.push_back("apply");
            SetWindowLongPtr(hwnd, DWLP_MSGRESULT, PSNRET_NOERROR);
        } else if (n->code == PSN_SETACTIVE) {
            events.push_back("active");
        } else if (n->code == PSN_KILLACTIVE) {
            /* A page with an empty register field keeps the focus. */
            char text[16];
            GetDlgItemText(hwnd, kReg, text, sizeof(text));
            // An empty field stores 1, which refuses to leave the page; "0x1a" stores 0 and lets
            // it go. Nothing is logged here, so a refusal does not show in the events.
            SetWindowLongPtr(hwnd, DWLP_MSGRESULT, text[0] == '\0');
        } else if (n->code == PSN_RESET) {
            events.push_back("reset");
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// Anything but PSPCB_CREATE is logged as "release". The nonzero result allows the page to be
// created.
UINT CALLBACK PageCallback(HWND, UINT message, PROPSHEETPAGE *)
{
    events.push_back(message == PSPCB_CREATE ? "create" : "release");
    return 1;
}

void RunScript(void *, HWND dialog)
{
    // Calling an empty std::function throws, so a modal loop without a script must be let through.
    if (script)
        script(dialog);
}

// Fixture for the sheet and the frame. SetUp empties the log and installs the hook, a test sets
// its script and then opens the dialog, and the script drives it from inside the modal call.
class SheetTest : public ::testing::Test {
protected:
    // The templates stay registered for the whole suite, so once is enough.
    static void SetUpTestSuite() { UiAddDialogs(kDialogs, 1); }
    void SetUp() override
    {
        events.clear();
        UiTestSetModalHook(RunScript, nullptr);
    }
    void TearDown() override
    {
        UiTestSetModalHook(nullptr, nullptr);
        // The script holds references to locals of the finished test and must not survive it.
        script = nullptr;
        // Handles messages still queued from closed windows now, so that they don't run during the
        // next test.
        PumpWaitingMessages();
    }
    // The returned page points at references_ of this fixture, so it must not be used after the
    // test ends.
    PROPSHEETPAGE Page(LPARAM tag)
    {
        PROPSHEETPAGE page{};
        page.dwSize = sizeof(page);
        page.dwFlags = PSP_USETITLE | PSP_USECALLBACK | PSP_USEREFPARENT;
        page.pszTemplate = MAKEINTRESOURCE(kPage);
        page.pszTitle = tag == 1 ? "Image" : "Engineering";
        page.pfnDlgProc = PageProc;
        page.lParam = tag;
        page.pfnCallback = PageCallback;
        page.pcRefParent = &references_;
        return page;
    }
    // Raised for each page created with PSP_USEREFPARENT and lowered when it is destroyed, so 0 at
    // the end means no page was leaked.
    UINT references_ = 0;
};

TEST_F(SheetTest, ApplyFollowsTheChangeAndOkAppliesEveryShownPage)
{
    PROPSHEETPAGE first = Page(1), second = Page(2);
    // Creating the handles already counts the references, before a sheet exists or a page is
    // shown.
    HPROPSHEETPAGE pages[2] = {CreatePropertySheetPage(&first), CreatePropertySheetPage(&second)};
    EXPECT_EQ(references_, 2u);
    PROPSHEETHEADER header{};
    header.dwSize = sizeof(header);
    header.pszCaption = "Orvane";
    // PSH_PROPTITLE turns the caption "Orvane" into "Orvane Properties".
    header.dwFlags = PSH_PROPTITLE;
    header.nPages = 2;
    header.phpage = pages;
    std::string caption;
    script = [&](HWND sheet) {
        char text[64];
        GetWindowText(sheet, text, sizeof(text));
        caption = text;
        HWND apply = GetDlgItem(sheet, ID_APPLY_NOW);
        EXPECT_FALSE(IsWindowEnabled(apply));
        // The sheet's buttons are its children too, so the walk goes on until it meets a child
        // that itself holds kVbi.
        HWND page = GetWindow(sheet, GW_CHILD);
        while (page != nullptr && GetDlgItem(page, kVbi) == nullptr)
            page = GetWindow(page, GW_HWNDNEXT);
        ASSERT_NE(page, nullptr);
        SendMessage(GetDlgItem(page, kVbi), BM_CLICK, 0, 0);
        EXPECT_TRUE(IsWindowEnabled(apply)) << "a change enables Apply";
        SendMessage(apply, BM_CLICK, 0, 0);
        EXPECT_FALSE(IsWindowEnabled(apply)) << "applied";
        // A second change after Apply, so that OK again has something to apply.
        SendMessage(GetDlgItem(page, kVbi), BM_CLICK, 0, 0);
        // With the field empty, PSN_KILLACTIVE answers 1 and this OK neither applies nor closes.
        // Once "0x2" is filled in, the next OK does both and logs the second "apply".
        SetDlgItemText(page, kReg, "");
        SendMessage(GetDlgItem(sheet, IDOK), BM_CLICK, 0, 0);
        EXPECT_TRUE(IsWindow(sheet)) << "the page refused to be left";
        SetDlgItemText(page, kReg, "0x2");
        SendMessage(GetDlgItem(sheet, IDOK), BM_CLICK, 0, 0);
    };
    EXPECT_EQ(PropertySheet(&header), 1);
    EXPECT_EQ(caption, "Orvane Properties");
    // The second page is never shown, so it has no "create" or "init 2", yet its handle is
    // released with the first: one "create" but two "release".
    EXPECT_EQ(events, (std::vector<std::string>{"create", "init 1", "active", "vbi", "apply", "vbi", "apply",
                                                "release", "release"}));
    EXPECT_EQ(references_, 0u) << "the sheet destroyed its pages";
}

TEST_F(SheetTest, CancelResetsAndGivesZero)
{
    PROPSHEETPAGE page = Page(1);
    PROPSHEETHEADER header{};
    header.dwSize = sizeof(header);
    // With this flag the sheet takes page structures from ppsp and makes the handles itself,
    // instead of taking ready handles from phpage.
    header.dwFlags = PSH_PROPSHEETPAGE;
    header.nPages = 1;
    header.ppsp = &page;
    script = [](HWND) { UiTestKey(VK_ESCAPE); };
    EXPECT_EQ(PropertySheet(&header), 0);
    // Cancel sends the shown page a reset in place of an apply, and the page is still released.
    EXPECT_EQ(events, (std::vector<std::string>{"create", "init 1", "active", "reset", "release"}));
    EXPECT_EQ(references_, 0u);
}

/* Pages of the frame, as the media layer's property pages adapt to it. */
struct FramePage {
    std::string title;
    bool dirty = false;
    int applied = 0;
    HWND window = nullptr;
    std::vector<std::string> calls;
    // The frame calls pages through plain function pointers, so these are static and find their
    // object through c, the pointer stored first in UI_PROPERTY_PAGE.
    static void Info(void *c, LPSTR title, int size, SIZE *s)
    {
        auto *p = static_cast<FramePage *>(c);
        std::snprintf(title, static_cast<size_t>(size), "%s", p->title.c_str());
        *s = SIZE{200, 90};
    }
    static BOOL Activate(void *c, HWND frame, const RECT *r)
    {
        auto *p = static_cast<FramePage *>(c);
        p->calls.push_back("activate");
        // The window is a child of the frame and is kept for Show. Deactivate does not destroy it;
        // it goes when the frame does.
        p->window = CreateWindowEx(0, "Static", p->title.c_str(), WS_CHILD | WS_VISIBLE, r->left, r->top,
                                   r->right - r->left, r->bottom - r->top, frame, nullptr, nullptr, nullptr);
        return p->window != nullptr;
    }
    static void Show(void *c, BOOL show)
    {
        auto *p = static_cast<FramePage *>(c);
        p->calls.push_back(show ? "show" : "hide");
        ShowWindow(p->window, show ? SW_SHOW : SW_HIDE);
    }
    static void Deactivate(void *c) { static_cast<FramePage *>(c)->calls.push_back("deactivate"); }
    static BOOL Dirty(void *c) { return static_cast<FramePage *>(c)->dirty; }
    // Clears the flag so that Dirty answers FALSE afterwards, and counts calls so that a test can
    // tell one apply from two.
    static BOOL Apply(void *c)
    {
        auto *p = static_cast<FramePage *>(c);
        ++p->applied;
        p->dirty = false;
        return TRUE;
    }
};

TEST_F(SheetTest, TheFrameShowsOnePageAtATimeAndAppliesTheDirtyOnes)
{
    HWND owner = CreateWindowEx(0, "#32770", "Main", WS_POPUP | WS_VISIBLE, 50, 50, 400, 300, nullptr, nullptr,
                                nullptr, nullptr);
    FramePage a, b;
    a.title = "Image";
    b.title = "Video Proc Amp";
    UI_PROPERTY_PAGE pages[2];
    // The order in the array decides which page opens first: index 0 is a, so b stays without a
    // window.
    for (int i = 0; i < 2; ++i)
        pages[i] = UI_PROPERTY_PAGE{i == 0 ? static_cast<void *>(&a) : static_cast<void *>(&b), FramePage::Info,
                                    FramePage::Activate, FramePage::Show, FramePage::Deactivate, FramePage::Dirty,
                                    FramePage::Apply};
    script = [&](HWND frame) {
        RECT r;
        GetWindowRect(frame, &r);
        // The position is given in the owner's client area, while GetWindowRect reports screen
        // coordinates, hence the conversion before comparing.
        POINT origin{30, 30};
        ClientToScreen(owner, &origin);
        EXPECT_EQ(r.left, origin.x) << "placed at (30, 30) of the owner";
        EXPECT_EQ(b.window, nullptr) << "a page is made when first shown";
        a.dirty = true;
        // Setting the flag tells the frame nothing; this call makes it ask the pages again and
        // enable Apply.
        UiPropertyFrameStatusChanged(frame);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(frame, ID_APPLY_NOW)));
        SendMessage(GetDlgItem(frame, IDOK), BM_CLICK, 0, 0);
    };
    EXPECT_EQ(UiPropertyFrame(owner, 30, 30, nullptr, pages, 2), IDOK);
    EXPECT_EQ(a.applied, 1);
    EXPECT_EQ(b.applied, 0);
    // There is no "hide", since the frame never switched to the other page.
    EXPECT_EQ(a.calls, (std::vector<std::string>{"activate", "show", "deactivate"}));
    // The owner must be usable again once the modal call returns.
    EXPECT_TRUE(IsWindowEnabled(owner));
    DestroyWindow(owner);
}

/* Two libraries carry templates and strings of the same ids: each page is
 * made from its own module's template and titled from its own strings. */
TEST_F(SheetTest, EachModuleHasItsOwnTemplatesAndStrings)
{
    static const UI_CONTROL_TEMPLATE first[] = {{"Button", "Enable VBI", kVbi, 10, 10, 120, 20, WS_VISIBLE, 0}};
    static const UI_CONTROL_TEMPLATE second[] = {{"Edit", "", kReg, 10, 10, 80, 20, WS_VISIBLE, 0}};
    // Both modules use the id kPage but with different controls: the first has only the checkbox,
    // the second only the edit field. The control found on a page therefore tells whose template
    // made it.
    static const UI_DIALOG_TEMPLATE dialogs[2][1] = {
        {{kPage, UI_LANG_ENGLISH, "", 240, 120, WS_CHILD, nullptr, 8, first, 1}},
        {{kPage, UI_LANG_ENGLISH, "", 240, 120, WS_CHILD, nullptr, 8, second, 1}}};
    static const UI_STRING strings[2][1] = {{{4, "Image"}}, {{4, "Engineering"}}};
    // No library is loaded; two distinct handle values are enough to keep the modules' resources
    // apart.
    HINSTANCE modules[2] = {reinterpret_cast<HINSTANCE>(0x1000), reinterpret_cast<HINSTANCE>(0x2000)};
    for (int m = 0; m < 2; ++m) {
        UiAddModuleDialogs(modules[m], dialogs[m], 1);
        UiAddModuleStrings(modules[m], UI_LANG_ENGLISH, strings[m], 1);
    }
    char text[32];
    // The result is the length without the terminator: "Engineering" has 11 characters.
    EXPECT_EQ(LoadString(modules[1], 4, text, sizeof(text)), 11);
    EXPECT_STREQ(text, "Engineering");
    EXPECT_EQ(LoadString(nullptr, 4, text, sizeof(text)), 0) << "the program has no string 4";
    EXPECT_EQ(UiFindModuleDialog(modules[0], kPage), &dialogs[0][0]);
    EXPECT_EQ(UiFindModuleDialog(nullptr, kPage), &kDialogs[0]) << "the program's own template";

    PROPSHEETPAGE pages[2] = {Page(1), Page(2)};
    for (int m = 0; m < 2; ++m) {
        // The instance selects the module for both the template and the title, as the title is now
        // string id 4 instead of text.
        pages[m].hInstance = modules[m];
        pages[m].pszTitle = MAKEINTRESOURCE(4);
        pages[m].pcRefParent = nullptr;
        // The flag is cleared along with the pointer, since it announces a valid counter in
        // pcRefParent.
        pages[m].dwFlags &= ~static_cast<DWORD>(PSP_USEREFPARENT);
    }
    PROPSHEETHEADER header{};
    header.dwSize = sizeof(header);
    header.dwFlags = PSH_PROPSHEETPAGE;
    header.nPages = 2;
    header.ppsp = pages;
    // A failed ASSERT leaves only the lambda, so this flag shows that the script got through its
    // checks.
    bool checked = false;
    script = [&](HWND sheet) {
        HWND page = GetWindow(sheet, GW_CHILD);
        while (page != nullptr && GetDlgItem(page, kVbi) == nullptr)
            page = GetWindow(page, GW_HWNDNEXT);
        ASSERT_NE(page, nullptr) << "the first module's page";
        // The program's own template 122 has both controls, so a missing kReg proves that the
        // module's template was used and not the program's.
        EXPECT_EQ(GetDlgItem(page, kReg), nullptr);
        checked = true;
        UiTestKey(VK_ESCAPE);
    };
    EXPECT_EQ(PropertySheet(&header), 0);
    EXPECT_TRUE(checked);
    HWND made = CreateDialogParam(modules[1], MAKEINTRESOURCE(kPage), nullptr, nullptr, 0);
    EXPECT_EQ(made, nullptr) << "a child template needs a parent";
    HWND owner = CreateWindowEx(0, "#32770", "Main", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    made = CreateDialogParam(modules[1], MAKEINTRESOURCE(kPage), owner, nullptr, 0);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(GetDlgItem(made, kReg), nullptr);
    EXPECT_EQ(GetDlgItem(made, kVbi), nullptr);
    // Destroys the child dialog along with its owner.
    DestroyWindow(owner);
    for (HINSTANCE m : modules)
        UiRemoveModuleResources(m);
    // The registrations are global. Without the removal, later tests would still find them; with
    // it, a lookup for the module falls back to the program's template.
    EXPECT_EQ(UiFindModuleDialog(modules[0], kPage), &kDialogs[0]) << "forgotten: the program's template again";
}

} // namespace

namespace {

/* The user clicks a sheet's second tab: the click reaches the tab bar (the
 * window it lies in does not take it) and the page is shown. */
TEST_F(SheetTest, AClickOnATabShowsItsPage)
{
    PROPSHEETPAGE pages[2] = {Page(1), Page(2)};
    PROPSHEETHEADER header{};
    header.dwSize = sizeof(header);
    header.dwFlags = PSH_PROPSHEETPAGE;
    header.nPages = 2;
    header.ppsp = pages;
    script = [&](HWND) {
        QTabBar *tabs = nullptr;
        // The script gets a window handle, not the Qt tab bar, so it searches all widgets. It
        // takes a visible one, because hidden tab bars may exist as well.
        for (QWidget *w : QApplication::allWidgets())
            if (auto *t = qobject_cast<QTabBar *>(w); t != nullptr && t->isVisible())
                tabs = t;
        ASSERT_NE(tabs, nullptr);
        const QPoint at = tabs->tabRect(1).center();
        // A mouse event carries the point twice, relative to the tab bar and to the screen, and
        // both must name the same spot.
        const QPoint global = tabs->mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(global), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        // The last button argument is the state after the event: the left button is held at the
        // press and none at the release.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(global), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        // sendEvent delivers before it returns, so the current tab can be checked right after the
        // release.
        QApplication::sendEvent(tabs, &press);
        QApplication::sendEvent(tabs, &release);
        EXPECT_EQ(tabs->currentIndex(), 1);
        UiTestKey(VK_ESCAPE);
    };
    EXPECT_EQ(PropertySheet(&header), 0);
    // PageProc logs "init 2" only when the second page's dialog is created, so a count of 1 shows
    // that the click made the page, and made it once.
    EXPECT_EQ(std::count(events.begin(), events.end(), "init 2"), 1) << "the second page was made";
}

}  // namespace
