// The title property page: opened with the filter's settings, what the
// ticks and the description give on Apply, when it becomes dirty, and the
// page in the property frame of the filter's page list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nytitle.h"
#include "ui/prsht.h"
#include "ui/test.h"
#include "ui/winuser.h"

namespace {

// Reference counting is a stub. AddRef and Release return 1 whatever happens, because the site is
// a plain member of the fixture and lives as long as it does. What the tests use is the record of
// flags passed to OnStatusChange.
class Site final : public IPropertyPageSite {
public:
    std::vector<DWORD> changes;
    STDMETHODIMP QueryInterface(REFIID iid, void **object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = IsEqualGUID(&iid, &IID_IUnknown) || IsEqualGUID(&iid, &IID_IPropertyPageSite) ? this : nullptr;
        return *object != nullptr ? S_OK : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP OnStatusChange(DWORD flags) override
    {
        changes.push_back(flags);
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID *) override { return E_NOTIMPL; }
    STDMETHODIMP GetPageContainer(IUnknown **) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(void *) override { return E_NOTIMPL; }
};

// Indexed by the zero-based channel, so kBoxes[2] is the CH3 box. The tests count on this order
// when they turn a channel into a control.
const int kBoxes[] = {IDC_TITLE_CH1, IDC_TITLE_CH2, IDC_TITLE_CH3, IDC_TITLE_CH4};

std::string text(HWND page, int id)
{
    char buffer[300] = "";
    GetDlgItemText(page, id, buffer, sizeof buffer);
    return buffer;
}
void click(HWND page, int id) { SendMessage(GetDlgItem(page, id), BM_CLICK, 0, 0); }
bool ticked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }

// The page's dialog among a window's children.
HWND find_page(HWND parent)
{
    // Looks at direct children only and knows the page by its description control, so the same
    // search works under the fixture's bare parent window and under the property frame.
    for (HWND w = GetWindow(parent, GW_CHILD); w != nullptr; w = GetWindow(w, GW_HWNDNEXT))
        if (GetDlgItem(w, IDC_TITLE_DESCRIPTION) != nullptr)
            return w;
    return nullptr;
}

// Holds one filter and one property page that meet only when Open() hands the filter to the page.
// A test therefore calls Set() first and Open() afterwards if the page is to show those settings.
class TitlePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        HRESULT hr = E_FAIL;
        filter_ = CTitleOverlayFilter::CreateInstance(nullptr, &hr);
        ASSERT_EQ(hr, S_OK);
        // The fixture takes its own reference here, and TearDown gives it back with
        // NonDelegatingRelease.
        filter_->NonDelegatingAddRef();
        ASSERT_EQ(filter_->NonDelegatingQueryInterface(IID_ITitleSettings, reinterpret_cast<void **>(&settings_)),
                  S_OK);
        IClassFactory *factory = nullptr;
        ASSERT_EQ(DllGetClassObject(CLSID_TitlePropertyPage, IID_IClassFactory, reinterpret_cast<void **>(&factory)),
                  S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPropertyPage, reinterpret_cast<void **>(&page_)), S_OK);
        // The factory is needed only to make the page, so its reference goes at once. The page
        // lives on its own count.
        factory->Release();
        parent_ = CreateWindowEx(0, "Static", "", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(page_->SetPageSite(&site_), S_OK);
    }
    void TearDown() override
    {
        // TearDown also runs after an ASSERT in SetUp has stopped it half way, so the pointers are
        // tested before use.
        if (page_ != nullptr) {
            page_->Deactivate();
            page_->SetObjects(0, nullptr);
            page_->SetPageSite(nullptr);
            // The count must reach zero once the page is deactivated and has let go of its objects
            // and its site. Any other value means that somebody still holds a reference to the
            // page.
            EXPECT_EQ(page_->Release(), 0u);
        }
        if (settings_ != nullptr)
            settings_->Release();
        if (filter_ != nullptr)
            filter_->NonDelegatingRelease();
        DestroyWindow(parent_);
        CoUninitialize();
    }
    void Set(signed char channel, const char *description)
    {
        // The braces zero the fields that are not set below.
        TitleSettings s{};
        s.channel = channel;
        s.description = description;
        ASSERT_EQ(settings_->SetSettings(&s), S_OK);
    }
    // The page connected to the filter and shown; its dialog.
    HWND Open()
    {
        IUnknown *object = filter_->NonDelegatingUnknown();
        // The filter is connected before the page is activated, so the dialog can be filled from
        // its settings when it opens.
        EXPECT_EQ(page_->SetObjects(1, &object), S_OK);
        const RECT r{0, 0, 330, 170};
        EXPECT_EQ(page_->Activate(parent_, &r, FALSE), S_OK);
        return find_page(parent_);
    }
    // Reads the title from the filter object itself, so the tests see what Apply really changed
    // and not what the page displays.
    std::string Title() { return static_cast<CTitleOverlayFilter *>(filter_)->Title(); }

    CTransInPlaceFilter *filter_ = nullptr;
    ITitleSettings *settings_ = nullptr;
    IPropertyPage *page_ = nullptr;
    HWND parent_ = nullptr;
    Site site_;
};

TEST_F(TitlePageTest, OpensWithTheFilterSettings)
{
    // Channels count from zero while the labels count from one: channel 1 ticks the second box and
    // gives the title "CH2 Gate".
    Set(1, "Gate");
    HWND page = Open();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(text(page, IDC_TITLE_DESCRIPTION), "Gate");
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(ticked(page, kBoxes[c]), c == 1) << "CH" << c + 1;
    EXPECT_TRUE(site_.changes.empty()) << "opening changes nothing";
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    // Applied as it opened, the title stays.
    SendMessage(page, WM_COMMAND, MAKEWPARAM(IDC_TITLE_DESCRIPTION, EN_CHANGE), 0);
    ASSERT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(Title(), "CH2 Gate");
}

TEST_F(TitlePageTest, ApplyTakesTheHighestTickAndTheDescription)
{
    struct Case {
        std::vector<int> ticks;  // channels 0..3 to tick (boxes start clear)
        const char *description;
        const char *title;
    };
    // The highest ticked box wins: ticks {1, 3} give CH4. With no tick the title falls back to
    // CH1, and an empty description still leaves the space after the channel, as in "CH1 ".
    const Case cases[] = {
        {{}, "", "CH1 "},
        {{0}, "Door", "CH1 Door"},
        {{1, 3}, "Yard", "CH4 Yard"},
        {{2}, "", "CH3 "},
        {{0, 1, 2}, "Hall", "CH3 Hall"},
    };
    Set(7, nullptr);  // a manual title: no box ticked on opening
    HWND page = Open();
    ASSERT_NE(page, nullptr);
    for (const Case &c : cases) {
        for (int id : kBoxes)
            CheckDlgButton(page, id, BST_UNCHECKED);
        for (int t : c.ticks)
            click(page, kBoxes[t]);
        SetDlgItemText(page, IDC_TITLE_DESCRIPTION, c.description);
        // The first case clicks no box, so the dirty state expected next has to come from the
        // description alone.
        SendMessage(page, WM_COMMAND, MAKEWPARAM(IDC_TITLE_DESCRIPTION, EN_CHANGE), 0);
        EXPECT_EQ(page_->IsPageDirty(), S_OK);
        ASSERT_EQ(page_->Apply(), S_OK);
        EXPECT_EQ(Title(), c.title);
        EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    }
    EXPECT_FALSE(site_.changes.empty());
    for (DWORD f : site_.changes)
        EXPECT_EQ(f, static_cast<DWORD>(PROPPAGESTATUS_DIRTY));
}

TEST_F(TitlePageTest, CommandsMarkDirtyOnlyWhileActive)
{
    HWND page = Open();
    ASSERT_NE(page, nullptr);
    // Deactivating destroys the dialog: commands sent to the page now reach
    // nothing, and it stays clean.
    ASSERT_EQ(page_->Deactivate(), S_OK);
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    EXPECT_TRUE(site_.changes.empty());
    page = Open();
    ASSERT_NE(page, nullptr);
    click(page, IDC_TITLE_CH3);
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    // A single click must report exactly one change to the site. The earlier open and deactivate
    // add none.
    EXPECT_EQ(site_.changes, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
}

TEST_F(TitlePageTest, ConnectionAndPageInfo)
{
    IUnknown *plain = page_;  // the page itself has no title settings
    EXPECT_EQ(page_->SetObjects(1, &plain), E_NOINTERFACE);
    PROPPAGEINFO info{};
    ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), u"Title Overlay");
    // The caller owns the title string that GetPageInfo returned, so the test frees it.
    CoTaskMemFree(info.pszTitle);
}

// The filter's page list shown in the property frame: the page opens with
// the filter's title, a tick on CH4 and OK set it.
TEST_F(TitlePageTest, PropertyFrameOfTheFilter)
{
    // The frame gets nothing but class identifiers for its pages, so the page's class must be
    // registered before the frame can create it.
    ASSERT_EQ(DllRegisterServer(), S_OK);
    Set(1, "Gate");
    // The hook is a lambda without captures and its context is null, so the result travels through
    // a static. The next line resets it in case the test runs more than once in a process.
    static bool opened_right = false;
    opened_right = false;
    // Plays the user while the frame is modal: it notes what the page shows, ticks CH4 and sends
    // OK. Without the OK the call that opens the frame would have nothing to end it.
    UiTestSetModalHook(
        [](void *, HWND frame) {
            HWND page = find_page(frame);
            opened_right = page != nullptr && text(page, IDC_TITLE_DESCRIPTION) == "Gate" &&
                           ticked(page, IDC_TITLE_CH2);
            if (page != nullptr)
                click(page, IDC_TITLE_CH4);
            SendMessage(frame, WM_COMMAND, IDOK, 0);
        },
        nullptr);
    ISpecifyPropertyPages *specify = nullptr;
    ASSERT_EQ(
        filter_->NonDelegatingQueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void **>(&specify)), S_OK);
    CAUUID pages{};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    specify->Release();
    IUnknown *object = filter_->NonDelegatingUnknown();
    const HRESULT hr = OleCreatePropertyFrame(parent_, 0, 0, u"NyTitle Overlay Filter", 1, &object, pages.cElems,
                                              pages.pElems, 0, 0, nullptr);
    CoTaskMemFree(pages.pElems);
    // Hook and registration are undone before the result is asserted, so a failed frame leaves
    // neither behind for the next test.
    UiTestSetModalHook(nullptr, nullptr);
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    ASSERT_EQ(hr, S_OK);
    EXPECT_TRUE(opened_right);
    // The CH2 tick from opening was not cleared, and CH4 still wins as the higher one.
    EXPECT_EQ(Title(), "CH4 Gate");
}

}  // namespace
