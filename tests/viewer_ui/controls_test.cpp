// The viewer's skinned and hover buttons, splash window, tray icon and About
// box, on Qt's off-screen platform with the virtual clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hover_button.h"
#include "kernel/ke.h"
#include "resource_ids.h"
#include "resources.h"
#include "skin_button.h"
#include "splash_dlg.h"
#include "system_tray.h"
#include "ui/commctrl.h"
#include "ui/dialoghook.h"
#include "ui/png.h"
#include "ui/test.h"
#include "viewer_app.h"

namespace {

/* A memory canvas of a given size and background to draw items into. */
class Canvas {
public:
    // The negative height makes the bitmap top-down, so (0, 0) is the top left pixel as in a
    // window. Filling it with a known background lets a test tell pixels the button left alone
    // from those it painted. The bitmap first held by the DC is kept for the destructor.
    Canvas(int w, int h, COLORREF background) : w_(w), h_(h)
    {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
        old_ = SelectObject(dc_, bitmap_);
        RECT all{0, 0, w, h};
        HBRUSH brush = CreateSolidBrush(background);
        FillRect(dc_, &all, brush);
        DeleteObject(brush);
    }
    // The order matters: a bitmap cannot be deleted while it is selected into a DC, so the old one
    // goes back first.
    ~Canvas()
    {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    HDC dc() const { return dc_; }
    COLORREF at(int x, int y) const { return GetPixel(dc_, x, y); }
    // The item rectangle is the whole canvas, not the button's own client area, so a canvas should
    // be made the size of the button it stands in for.
    DRAWITEMSTRUCT Item(HWND button, UINT state) const
    {
        DRAWITEMSTRUCT d{};
        d.CtlType = ODT_BUTTON;
        d.itemAction = ODA_DRAWENTIRE;
        d.itemState = state;
        d.hwndItem = button;
        d.hDC = dc_;
        d.rcItem = RECT{0, 0, w_, h_};
        return d;
    }

private:
    int w_, h_;
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_;
};

/* With ORV_SCREENSHOT_DIR set, a window's contents as the window system
 * shows them are saved there as NAME.png, to look at. */
void SaveScreenshot(HWND window, const char *name)
{
    // Without the variable nothing is grabbed or written, so ordinary runs leave no files behind.
    const char *folder = std::getenv("ORV_SCREENSHOT_DIR");
    if (folder == nullptr)
        return;
    RECT r;
    GetClientRect(window, &r);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = r.right;
    info.bmiHeader.biHeight = -r.bottom;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    HBITMAP shot = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // A failed bitmap leaves bits null, so the handle is tested before the grab writes through it.
    if (shot != nullptr && UiTestGrab(window, bits, r.right, r.bottom))
        UiSaveBitmapPng(shot, (std::string(folder) + "/" + name + ".png").c_str());
    DeleteObject(shot);
}

/* Answers menus and message boxes, recording what was asked. */
struct Hook {
    // Requests are copied as they are, pointers included, and those may not outlive the call. The
    // text is therefore kept as a string of its own at the same index in texts.
    std::vector<UI_DIALOG_REQUEST> asked;
    std::vector<std::string> texts;
    // Zero is what a popup menu returns when it is dismissed without a choice. Message boxes get
    // IDOK instead.
    int menu_answer = 0;
    static void Answer(void *context, const UI_DIALOG_REQUEST *request, UI_DIALOG_ANSWER *answer)
    {
        auto *h = static_cast<Hook *>(context);
        h->asked.push_back(*request);
        h->texts.push_back(request->Text != nullptr ? request->Text : "");
        answer->Result = request->Kind == UiDialogPopupMenu ? h->menu_answer : IDOK;
    }
};

class ViewerControls : public ::testing::Test {
protected:
    // The pictures and dialog templates are registered once for the whole suite, before the first
    // window is made.
    static void SetUpTestSuite() { RegisterViewerResources(); }
    void SetUp() override
    {
        KeTestSetClockMode(KeClockManual);
        UiSetDialogHook(Hook::Answer, &hook_);
        parent_ = CreateWindowEx(0, "#32770", "Tessavue", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
    }
    void TearDown() override
    {
        // The window goes while the dialog hook is still set. The modal hook is cleared as well,
        // because it holds a pointer to a script on the stack of the finished test.
        DestroyWindow(parent_);
        PumpWaitingMessages();
        UiSetDialogHook(nullptr, nullptr);
        UiTestSetModalHook(nullptr, nullptr);
        KeTestSetClockMode(KeClockReal);
    }
    // Makes a button on parent_, which destroys it along with itself. A style of 0 gives a plain
    // push button, and for a child window the menu argument carries the control id.
    HWND Child(DWORD style, int id, int x = 20, int y = 20, int w = 172, int h = 14, const char *text = "")
    {
        return CreateWindowEx(0, "Button", text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent_,
                              reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(id)), nullptr, nullptr);
    }
    HWND parent_ = nullptr;
    Hook hook_;
};

// ---- skinned button ----

TEST_F(ViewerControls, TheMaskShapesTheButtonAndItsWhitePixelsShowTheBackground)
{
    CSkinButton button;
    // Made 300 by 40 on purpose, larger than the mask, so that the resize in LoadSkin shows.
    ASSERT_TRUE(button.SubclassWindow(Child(0, IDC_SPLASH_BAR, 20, 20, 300, 40)));
    button.LoadSkin(IDB_SPLASH_BAR, IDB_SPLASH_BAR, IDB_SPLASH_BAR, IDB_SPLASH_BAR_OFF, 0, IDB_SPLASH_BAR_MASK,
                    CSkinButton::AsIs, FALSE, 0);
    /* Drawn as is, the button takes the mask's size. */
    RECT r;
    button.GetClientRect(&r);
    EXPECT_EQ(r.right, 172);
    EXPECT_EQ(r.bottom, 14);
    ASSERT_NE(button.mask_region(), nullptr);
    EXPECT_FALSE(PtInRegion(button.mask_region(), 0, 0)) << "the mask's white corner";
    EXPECT_TRUE(PtInRegion(button.mask_region(), 86, 7));

    /* XOR, AND, XOR: the corner keeps what lay under the button. */
    const COLORREF background = RGB(10, 200, 30);
    Canvas canvas(172, 14, background);
    DRAWITEMSTRUCT item = canvas.Item(button.m_hWnd, 0);
    // With d the background, s the picture and m the mask, the steps give ((d ^ s) & m) ^ s. Take
    // d = 10 and s = 7: a white mask byte gives 13 & 255 = 13, then 13 ^ 7 = 10, the background
    // again; a black one gives 0 ^ 7 = 7, the picture.
    button.DrawItem(&item);
    EXPECT_EQ(canvas.at(0, 0), background);
    EXPECT_NE(canvas.at(86, 7), background);

    /* Clicks in the corner miss the button; inside they reach it. */
    std::vector<DWORD> commands;
    // Keeps the raw WPARAM, which holds the control id in the low word and the notification code
    // in the high word. Returning TRUE marks the command as handled.
    struct Spy : CWnd {
        std::vector<DWORD> *commands;
        BOOL OnCommand(WPARAM w, LPARAM) override
        {
            commands->push_back(static_cast<DWORD>(w));
            return TRUE;
        }
    } parent;
    parent.commands = &commands;
    parent.SubclassWindow(parent_);
    // Clicks are given in the parent's coordinates. The button sits at (20, 20), so this one lands
    // on its own (0, 0) and the next, at (106, 27), on its (86, 7).
    UiTestClick(parent_, 20, 20, FALSE);
    EXPECT_TRUE(commands.empty()) << "a click on the white corner";
    UiTestClick(parent_, 20 + 86, 20 + 7, FALSE);
    EXPECT_EQ(commands, (std::vector<DWORD>{MAKELONG(IDC_SPLASH_BAR, BN_CLICKED)}));
    // The spy is a local object, so it has to let go of parent_ before it goes out of scope and
    // the fixture destroys the window.
    parent.UnsubclassWindow();
}

TEST_F(ViewerControls, RegionsFromMasksAreTheRunsOfNonWhitePixels)
{
    /* A 6 x 3 mask: row 0 "W..W..", row 1 all white, row 2 "......". */
    const char *rows[3] = {"W..W..", "WWWWWW", "......"};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 6;
    info.bmiHeader.biHeight = -3;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    HBITMAP mask = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto *px = static_cast<uint32_t *>(bits);
    // The non-white pixels take values from 0 to 5 by column, so the test shows that near-black
    // counts as part of the shape just as pure black does. At 32 bits a pixel the rows have no
    // padding, and y * 6 + x is the index.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            px[y * 6 + x] = rows[y][x] == 'W' ? 0xFFFFFFu : 0x000000u + static_cast<uint32_t>(x);
    // The region belongs to the caller, which is why it is deleted below.
    HRGN region = CSkinButton::RegionFromMask(mask);
    ASSERT_NE(region, nullptr);
    // All 18 points are tried, so a run that is one pixel too long or too short at either end is
    // caught, and so is a region in the all-white row.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(PtInRegion(region, x, y) != FALSE, rows[y][x] != 'W') << x << "," << y;
    DeleteObject(region);
    DeleteObject(mask);
    // No mask gives no region, not an empty one; an empty region would make a button that cannot
    // be hit.
    EXPECT_EQ(CSkinButton::RegionFromMask(nullptr), nullptr);
}

TEST_F(ViewerControls, CheckAndRadioStyleSkinnedButtonsKeepTheirStateByTheRules)
{
    CSkinButton check;
    ASSERT_TRUE(check.SubclassWindow(Child(BS_AUTOCHECKBOX | WS_GROUP, 1200, 10, 10, 40, 20)));
    // The button type and the owner-draw style share the same low style bits, so the kind has to
    // be remembered apart from the style once the button is owner-drawn.
    EXPECT_EQ(check.kind(), CSkinButton::CheckBox);
    EXPECT_NE(check.GetStyle() & BS_OWNERDRAW, 0u);
    UiTestClick(check.m_hWnd, 5, 5, FALSE);
    EXPECT_EQ(check.GetCheck(), BST_CHECKED);
    /* Pressed over it, released elsewhere: no flip. */
    check.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    // The button is 40 pixels wide, so a release at x = 200 is well outside it and cancels the
    // click.
    check.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(200, 5));
    EXPECT_EQ(check.GetCheck(), BST_CHECKED);
    check.SendMessage(WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_EQ(check.GetCheck(), BST_UNCHECKED) << "the space bar flips it";

    CSkinButton radios[3];
    // WS_GROUP on the first radio opens the group, which runs on to the next control with that
    // style. The three buttons get ids 1300 to 1302 and stand at x = 60, 110 and 160.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(radios[i].SubclassWindow(
            Child(BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP : 0), 1300 + i, 60 + 50 * i, 10, 40, 20)));
        EXPECT_EQ(radios[i].kind(), CSkinButton::RadioButton);
    }
    CSkinButton after;
    // Its own WS_GROUP ends the group of three and starts another. It is checked before the click
    // so that wrongly clearing it would show.
    ASSERT_TRUE(after.SubclassWindow(Child(BS_AUTORADIOBUTTON | WS_GROUP, 1400, 250, 10, 40, 20)));
    after.SetCheck(BST_CHECKED);
    radios[0].SetCheck(BST_CHECKED);
    PumpWaitingMessages();
    UiTestClick(radios[2].m_hWnd, 5, 5, FALSE);
    // Messages still in the queue are handled before the states are read.
    PumpWaitingMessages();
    EXPECT_EQ(radios[0].GetCheck(), BST_UNCHECKED);
    EXPECT_EQ(radios[1].GetCheck(), BST_UNCHECKED);
    EXPECT_EQ(radios[2].GetCheck(), BST_CHECKED);
    EXPECT_EQ(after.GetCheck(), BST_CHECKED) << "another group is left alone";

    CSkinButton push;
    ASSERT_TRUE(push.SubclassWindow(Child(BS_PUSHBUTTON | WS_GROUP, 1500, 300, 40, 40, 20)));
    push.SetCheck(BST_CHECKED);
    EXPECT_EQ(push.GetCheck(), BST_UNCHECKED) << "a push button is never checked";
}

TEST_F(ViewerControls, SkinnedButtonsLimitTheirDrawModeAndMarginAndKeepOneTooltip)
{
    struct Case {
        short mode, margin;
        short want_mode, want_margin;
    } cases[] = {{-3, -1, 0, 0}, {0, 2, 0, 2}, {1, 0, 1, 0}, {2, 5, 2, 5}, {7, 1, 2, 1}};
    for (const Case &c : cases) {
        CSkinButton button;
        ASSERT_TRUE(button.SubclassWindow(Child(0, 1600, 20, 20, 60, 24)));
        button.LoadSkin(IDB_SPLASH_BAR, 0, 0, 0, 0, 0, c.mode, FALSE, c.margin);
        EXPECT_EQ(button.draw_mode(), c.want_mode) << c.mode;
        EXPECT_EQ(button.focus_margin(), c.want_margin) << c.margin;
        // Destroyed within the loop, so the next case can use the same id and place again.
        button.DestroyWindow();
    }
    CSkinButton button;
    ASSERT_TRUE(button.SubclassWindow(Child(0, 1601, 20, 20, 60, 24)));
    button.SetTip("Snapshot");
    // The second call has to replace the first text. Adding a second tool for the same window
    // would make the count 2.
    button.SetTip("Record");
    ASSERT_NE(button.tooltip().m_hWnd, nullptr);
    EXPECT_EQ(button.tooltip().GetToolCount(), 1);
    char text[32] = "";
    // With TTF_IDISHWND the tool is found by the button's handle together with its parent.
    // TTM_GETTEXT copies into the caller's buffer, so text must be large enough for the tip.
    TOOLINFO info{sizeof(TOOLINFO), TTF_IDISHWND, parent_, reinterpret_cast<UINT_PTR>(button.m_hWnd), {}, nullptr,
                  text, 0, nullptr};
    button.tooltip().SendMessage(TTM_GETTEXT, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_STREQ(text, "Record");
}

// ---- hover button ----

TEST(HoverButtonShades, TheGradientFollowsHoverAndHighlight)
{
    // The wanted values fit 255 minus a whole-number fraction of i. Red and green lose i / 4 under
    // the mouse and i / 3 otherwise. Blue loses i / 5 when not highlighted; when highlighted, i /
    // 3 under the mouse and i / 4 away from it. For i = 12 with both set that is 255 - 3 = 252
    // twice and 255 - 4 = 251.
    struct Case {
        int i;
        bool hover, highlighted;
        COLORREF want;
    } cases[] = {
        {0, false, false, RGB(255, 255, 255)},  {63, true, true, RGB(240, 240, 234)},
        {63, true, false, RGB(240, 240, 243)},  {63, false, true, RGB(234, 234, 240)},
        {63, false, false, RGB(234, 234, 243)}, {12, true, true, RGB(252, 252, 251)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CHoverButton::Shade(c.i, c.hover, c.highlighted), c.want) << c.i << c.hover << c.highlighted;
    EXPECT_EQ(CHoverButton::ShadeOfRow(0, 20), 0);
    // 10 * 63 / 20 is 31.5, cut down to 31. Row 21 of 20 would give 66, which is held at 63, the
    // last shade.
    EXPECT_EQ(CHoverButton::ShadeOfRow(10, 20), 31);
    EXPECT_EQ(CHoverButton::ShadeOfRow(21, 20), 63) << "rows past the gradient take the last shade";
    EXPECT_EQ(CHoverButton::ShadeOfRow(5, 0), 63) << "no inner height: no division";
    EXPECT_EQ(CHoverButton::ShadeOfRow(5, -4), 63);
}

TEST_F(ViewerControls, TheHoverButtonsRimIsOrangeUnderTheMouseBlueWithTheFocusAndAbsentOtherwise)
{
    CHoverButton button;
    ASSERT_TRUE(button.SubclassWindow(Child(0, IDOK, 20, 20, 80, 26, "OK")));
    EXPECT_NE(button.GetStyle() & BS_OWNERDRAW, 0u);
    // The rim lies just inside the system's edge width, so the sample points are worked out from
    // the metrics and not fixed.
    const int ex = GetSystemMetrics(SM_CXEDGE), ey = GetSystemMetrics(SM_CYEDGE);
    const int mid = 13;
    // Calls DrawItem directly with a chosen state, so focus can be shown without moving the real
    // keyboard focus.
    auto draw = [&](UINT state, Canvas &canvas) {
        DRAWITEMSTRUCT item = canvas.Item(button.m_hWnd, state);
        button.DrawItem(&item);
    };
    Canvas plain(80, 26, RGB(1, 2, 3));
    draw(0, plain);
    // With neither focus nor hover the gradient itself reaches the rim's column. The row is
    // counted from the button's top, but the height leaves out both edges: with an edge of 2, row
    // 13 of 22 gives 819 / 22 = 37, and so RGB(243, 243, 248).
    EXPECT_EQ(plain.at(ex, mid), CHoverButton::Shade(CHoverButton::ShadeOfRow(mid, 26 - 2 * ey), false, false));
    EXPECT_EQ(plain.at(0, mid), RGB(0, 0, 0)) << "the black frame";

    Canvas focused(80, 26, RGB(1, 2, 3));
    draw(ODS_FOCUS, focused);
    EXPECT_EQ(focused.at(ex, mid), CHoverButton::kFocusRim.left);

    // Sent directly, so the test needs no real pointer and no hover delay.
    button.SendMessage(WM_MOUSEHOVER, 0, MAKELPARAM(5, 5));
    EXPECT_TRUE(button.hovering());
    Canvas hover(80, 26, RGB(1, 2, 3));
    draw(ODS_FOCUS, hover);
    EXPECT_EQ(hover.at(ex, mid), CHoverButton::kHoverRim.left) << "hover wins over focus";
    // The right rim is in the last column inside the edge, 80 - ex - 1, while the bottom rim is
    // sampled at 26 - ey, one row lower than the matching place would be.
    EXPECT_EQ(hover.at(80 - ex - 1, mid), CHoverButton::kHoverRim.right);
    EXPECT_EQ(hover.at(40, ey), CHoverButton::kHoverRim.top);
    EXPECT_EQ(hover.at(40, 26 - ey), CHoverButton::kHoverRim.bottom);

    // Leaving must clear the tracking flag too. Windows ends mouse tracking when it sends this
    // message, so the button has to ask again at the next move.
    button.SendMessage(WM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(button.hovering());
    EXPECT_FALSE(button.tracking());

    /* The lowest rows take the last shade. */
    Canvas low(80, 26, RGB(1, 2, 3));
    // With an edge of 2 the sampled row is 23 of 22, which gives 65 and is held at 63.
    draw(0, low);
    EXPECT_EQ(low.at(40, 26 - ey - 1), CHoverButton::Shade(63, false, false));
}

/* Draws the button up and pushed: every dark caption pixel of the first
 * picture is dark one pixel right and down in the second. */
void ExpectPushedCaptionMovesOnePixel(CButton &button, int w, int h)
{
    // Both pictures are made by the same button at the same size, so the item state is the sole
    // difference between them.
    Canvas up(w, h, RGB(1, 2, 3)), down(w, h, RGB(1, 2, 3));
    DRAWITEMSTRUCT a = up.Item(button.m_hWnd, 0), b = down.Item(button.m_hWnd, ODS_SELECTED);
    button.DrawItem(&a);
    button.DrawItem(&b);
    int text_pixels = 0;
    // The margin of 4 keeps the dark frame out of the count, and it also keeps x + 1 and y + 1
    // inside the second canvas.
    for (int y = 4; y < h - 4; ++y)
        for (int x = 4; x < w - 4; ++x)
            if (GetRValue(up.at(x, y)) < 100) {
                ++text_pixels;
                EXPECT_LT(GetRValue(down.at(x + 1, y + 1)), 100) << x << "," << y;
            }
    // Without this, a button that drew no caption at all would pass, as the loop would have
    // nothing to compare.
    EXPECT_GT(text_pixels, 10);
}

TEST_F(ViewerControls, APushedButtonsCaptionMovesOnePixelRightAndDown)
{
    CSkinButton skinned;
    ASSERT_TRUE(skinned.SubclassWindow(Child(0, 1100, 20, 20, 60, 24, "W")));
    // Black text makes the caption fall under the red limit of 100 by which the helper tells it
    // from the face.
    skinned.SetTextColor(RGB(0, 0, 0));
    ExpectPushedCaptionMovesOnePixel(skinned, 60, 24);
    CHoverButton hover;
    ASSERT_TRUE(hover.SubclassWindow(Child(0, IDOK, 20, 60, 80, 26, "OK")));
    ExpectPushedCaptionMovesOnePixel(hover, 80, 26);
}

// ---- splash ----

TEST_F(ViewerControls, TheSplashGrowsALineEveryOneAndAHalfSecondsAndClosesAt6128Milliseconds)
{
    // The progress is shared by all splash objects and outlives them, so it is put back to its
    // starting values before this run.
    CSplashDlg::progress() = CSplashDlg::Progress{};
    struct Script {
        CSplashDlg splash;
        std::vector<std::pair<DWORD, int>> lines;
        std::vector<BOOL> bar;
        // Both flags start at the opposite of what is expected, so a hook that never ran would
        // fail the test.
        bool open_at_6127 = false, input = true;
        int width = 0, height = 0;
    } script;
    // DoModal does not return until the dialog closes, so the checks made while it is open run in
    // this hook. The lambda captures nothing, since the hook takes a context pointer, and gets the
    // script through it.
    UiTestSetModalHook(
        [](void *context, HWND dialog) {
            auto *s = static_cast<Script *>(context);
            s->input = IsWindowEnabled(dialog) != FALSE;
            RECT r;
            GetClientRect(dialog, &r);
            s->width = r.right;
            s->height = r.bottom;
            // Lines are counted by their line ends, so an unfinished last line would not count.
            auto lines = [&] {
                const CString &t = s->splash.shown_text();
                int n = 0;
                for (int i = 0; i < t.GetLength(); ++i)
                    n += t[i] == '\n';
                return n;
            };
            DWORD now = 0;
            // Takes times measured from the start of the hook and advances by the difference:
            // to(1499) after 1200 moves the clock 299 ms. Times must not go backwards, because the
            // unsigned difference would wrap to a huge step.
            auto to = [&](DWORD at) {
                UiTestAdvanceClock(at - now);
                now = at;
            };
            // Read on the blink period itself, so the values show the state just after each
            // change: off at 300, on at 600, off at 900, on at 1200.
            for (DWORD at = 300; at <= 1200; at += 300) {
                to(at);
                s->bar.push_back(IsWindowEnabled(s->splash.bar().m_hWnd));
            }
            // Pairs of times one millisecond apart pin each new line to its exact moment. By 6000
            // there are four lines, and the picture is saved then.
            for (DWORD at : {1499u, 1500u, 2999u, 3000u, 4499u, 4500u, 5999u, 6000u}) {
                to(at);
                s->lines.push_back({at, lines()});
            }
            SaveScreenshot(dialog, "splash");
            // The last moment before closing: 6128 is 128 ms after the fourth line.
            to(6127);
            s->open_at_6127 = IsWindowVisible(dialog) != FALSE;
            to(6128);
        },
        &script);
    EXPECT_EQ(script.splash.DoModal(), IDCANCEL) << "closed by its own timer";
    EXPECT_FALSE(script.input) << "the splash takes no input";
    EXPECT_EQ(script.width, 450);
    EXPECT_EQ(script.height, 376);
    EXPECT_EQ(script.bar, (std::vector<BOOL>{FALSE, TRUE, FALSE, TRUE})) << "the bar blinks every 300 ms";
    EXPECT_EQ(script.lines, (std::vector<std::pair<DWORD, int>>{
                                {1499, 0}, {1500, 1}, {2999, 1}, {3000, 2}, {4499, 2}, {4500, 3}, {5999, 3}, {6000, 4}}));
    EXPECT_TRUE(script.open_at_6127);
}

// ---- tray ----

TEST_F(ViewerControls, TheTrayIconComesAndGoesAndComesBackAfterTheTaskbarRestarts)
{
    CSystemTray tray;
    HICON icon = LoadIcon(nullptr, MAKEINTRESOURCE(IDR_MAINFRAME));
    // The parent is given as the receiver with message 0x800A, so both must turn up unchanged in
    // the icon that the taskbar holds.
    ASSERT_TRUE(tray.Install(CWnd::FromHandle(parent_), 0x800A, "Tessavue", icon, IDR_TRAY, FALSE));
    EXPECT_FALSE(tray.hidden());
    EXPECT_FALSE(tray.removed());
    // Room for four, so a duplicate icon added by mistake would be counted and not cut off.
    UI_TRAY_ICON shown[4];
    ASSERT_EQ(UiTestTrayIcons(shown, 4), 1);
    EXPECT_EQ(shown[0].Window, parent_);
    EXPECT_EQ(shown[0].Id, static_cast<UINT>(IDR_TRAY));
    EXPECT_EQ(shown[0].CallbackMessage, 0x800Au);
    EXPECT_STREQ(shown[0].Tip, "Tessavue");

    UiTestRestartTaskbar();
    // The tray learns of the restart from a message, so the icon is back only after the queue has
    // been worked off.
    PumpWaitingMessages();
    ASSERT_EQ(UiTestTrayIcons(shown, 4), 1) << "back by itself";

    // Makes the next attempt to add the icon fail, as a busy taskbar would.
    UiTestFailTrayAdd(1);
    UiTestRestartTaskbar();
    PumpWaitingMessages();
    EXPECT_EQ(UiTestTrayIcons(shown, 4), 0);
    EXPECT_TRUE(tray.removed()) << "a busy taskbar: tried again at the next restart";
    UiTestRestartTaskbar();
    PumpWaitingMessages();
    EXPECT_EQ(UiTestTrayIcons(shown, 4), 1);
    /* The work area changes while the icon is there: it stays, and is still
     * known to be there, so deleting it later takes it away. */
    tray.SendMessage(WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
    EXPECT_EQ(UiTestTrayIcons(shown, 4), 1);
    EXPECT_FALSE(tray.removed());

    EXPECT_TRUE(tray.DeleteIcon());
    EXPECT_TRUE(tray.hidden());
    EXPECT_EQ(UiTestTrayIcons(shown, 4), 0);
    // Deleting leaves the tray ready to add the icon again, so a taskbar restart brings back even
    // an icon that was taken away by DeleteIcon.
    UiTestRestartTaskbar();
    PumpWaitingMessages();
    EXPECT_EQ(UiTestTrayIcons(shown, 4), 1) << "removed, so it comes back";
    EXPECT_TRUE(tray.ConcealIcon());
    EXPECT_EQ(UiTestTrayIcons(shown, 4), 0);
    tray.DestroyWindow();
}

TEST_F(ViewerControls, TheTrayCutsLongTipsAndItsMenuAndDoubleClickReachTheReceiver)
{
    CSystemTray tray;
    // The tip field has 64 characters with the terminator, so 63 of the 80 remain.
    const std::string tip(80, 'x');
    // No parent and message 0 leave the choice to the tray, which fills in its own window and its
    // registered message.
    ASSERT_TRUE(tray.Install(nullptr, 0, tip.c_str(), LoadIcon(nullptr, MAKEINTRESOURCE(IDR_MAINFRAME)), IDR_TRAY));
    EXPECT_EQ(std::strlen(tray.icon_data().szTip), 63u);
    EXPECT_EQ(tray.icon_data().hWnd, tray.m_hWnd) << "no parent: the tray's own window receives";
    EXPECT_EQ(tray.icon_data().uCallbackMessage, CSystemTray::TrayNotifyMessage());

    // Records the tray's messages alone, keeping the command from WPARAM, and passes everything on
    // to the base class.
    struct Target : CWnd {
        std::vector<std::pair<UINT, WPARAM>> got;
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override
        {
            if (m == CSystemTray::TrayNotifyMessage())
                got.push_back({m, w});
            return CWnd::WindowProc(m, w, l);
        }
    } target;
    target.SubclassWindow(parent_);
    EXPECT_EQ(tray.HandleIconMessage(IDR_TRAY, WM_RBUTTONUP), 0) << "no target window";
    tray.SetReceiver(&target);
    // Greyed before the menu is opened, because the recorded text shows the menu as it was at that
    // moment.
    EXPECT_TRUE(tray.EnableCommand(ID_TRAY_SHOW, FALSE));
    tray.SetDefaultCommand(0, FALSE); /* command 0 marks no entry */

    EXPECT_EQ(tray.HandleIconMessage(IDR_TRAY + 1, WM_RBUTTONUP), 0) << "another icon";
    EXPECT_EQ(tray.HandleIconMessage(IDR_TRAY, WM_RBUTTONUP), 1);
    ASSERT_EQ(hook_.asked.size(), 1u);
    EXPECT_EQ(hook_.asked[0].Kind, UiDialogPopupMenu);
    // The hook gets the menu as text with entries in the form id:caption, and a greyed entry is
    // left out of it. That makes the missing id the sign that Show is disabled.
    EXPECT_EQ(hook_.texts[0].find("32771"), std::string::npos) << "Show is greyed";
    EXPECT_NE(hook_.texts[0].find("32772:Exit"), std::string::npos);

    /* The icon's messages reach the tray's own window as its callback. */
    UiTestTrayMouse(tray.m_hWnd, IDR_TRAY, WM_LBUTTONDBLCLK);
    PumpWaitingMessages();
    // One message in all: the menu opened earlier was answered with 0, so it sent no command to
    // the target.
    ASSERT_EQ(target.got.size(), 1u);
    EXPECT_EQ(target.got[0].second, 0u) << "command 0: no default entry";
    // TRUE makes the 1 a position counted from zero, the second entry. The target still receives
    // that entry's command id, not its position.
    tray.SetDefaultCommand(1, TRUE);
    tray.HandleIconMessage(IDR_TRAY, WM_LBUTTONDBLCLK);
    ASSERT_EQ(target.got.size(), 2u);
    EXPECT_EQ(target.got[1].second, static_cast<WPARAM>(ID_TRAY_EXIT)) << "by position: the entry's command";
    // The local target must release parent_ before it is destroyed at the end of the test.
    target.UnsubclassWindow();
    tray.DestroyWindow();
}

TEST_F(ViewerControls, TheWindowHidesIntoTheTrayAndComesBack)
{
    // With no taskbar to ask, the answer is a 40 by 20 rectangle that ends at the screen's bottom
    // right.
    const RECT corner = CSystemTray::TrayRectangle();
    EXPECT_EQ(corner.right, GetSystemMetrics(SM_CXSCREEN)) << "no taskbar: the bottom right corner";
    EXPECT_EQ(corner.bottom, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_EQ(corner.right - corner.left, 40);
    EXPECT_EQ(corner.bottom - corner.top, 20);

    CWnd *window = CWnd::FromHandle(parent_);
    // Hiding alone is not enough: the window also gets a hidden owner, since Windows gives owned
    // windows no taskbar button of their own.
    CSystemTray::HideToTray(window);
    EXPECT_FALSE(IsWindowVisible(parent_));
    EXPECT_NE(GetWindow(parent_, GW_OWNER), nullptr) << "owned by the hidden window, off the taskbar";
    CSystemTray::RestoreFromTray(window);
    EXPECT_TRUE(IsWindowVisible(parent_));
    EXPECT_EQ(GetWindow(parent_, GW_OWNER), nullptr);
    // Comes after the restore. Destroying an owner also destroys the windows it owns, so parent_
    // must have been released first.
    CSystemTray::DestroyTrayOwner();
}

// ---- About box ----

TEST_F(ViewerControls, TheAboutBoxShowsItsPictureOnlyAfterExactlyFourClicksWhileTheRightButtonIsHeld)
{
    // Three and five lie on either side of the one count that works, so neither "at least four"
    // nor "up to four" would pass.
    struct Case {
        int left_clicks;
        bool shown;
    } cases[] = {{3, false}, {4, true}, {5, false}, {0, false}};
    for (const Case &c : cases) {
        // A new dialog for each case, so no clicks are carried over from the case before.
        CAboutDlg about;
        // The hook takes a plain function pointer, so the dialog, the case and the results travel
        // in this struct. The later two flags start as true and must be cleared by the hook for
        // the test to pass.
        struct Script {
            CAboutDlg *about;
            Case c;
            bool shown = false, after = true, second = true;
            std::string credit;
            COLORREF sky = 0;
        } script{&about, c, false, true, true, {}, 0};
        UiTestSetModalHook(
            [](void *context, HWND dialog) {
                auto *s = static_cast<Script *>(context);
                char credit[64] = "";
                GetDlgItemText(dialog, IDC_ABOUT_CREDIT, credit, sizeof(credit));
                s->credit = credit;
                // The clicks are counted by their button-up messages, so no matching button-down
                // is sent.
                for (int i = 0; i < s->c.left_clicks; ++i)
                    SendMessage(dialog, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
                SendMessage(dialog, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5));
                s->shown = s->about->picture_shown();
                // The pixel is read from the window itself, so the test checks that the picture
                // was painted and not just that its flag was set.
                HDC dc = GetDC(dialog);
                s->sky = GetPixel(dc, 80, 4); /* the picture's sky, row 4 */
                ReleaseDC(dialog, dc);
                if (s->shown)
                    SaveScreenshot(dialog, "about-picture");
                else if (s->c.left_clicks == 0)
                    SaveScreenshot(dialog, "about");
                SendMessage(dialog, WM_RBUTTONUP, 0, MAKELPARAM(5, 5));
                s->after = s->about->picture_shown();
                /* At most once an opening. */
                for (int i = 0; i < 4; ++i)
                    SendMessage(dialog, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
                SendMessage(dialog, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5));
                s->second = s->about->picture_shown();
                SendMessage(dialog, WM_RBUTTONUP, 0, MAKELPARAM(5, 5));
                // Pressing OK ends the modal loop; without it DoModal would not return to the
                // test.
                UiTestClick(GetDlgItem(dialog, IDOK), 5, 5, FALSE);
            },
            &script);
        EXPECT_EQ(about.DoModal(), IDOK);
        EXPECT_EQ(script.shown, c.shown) << c.left_clicks;
        // The colour has to match when the picture is expected and differ when it is not, so the
        // plain box must not have the sky's colour at that point.
        EXPECT_EQ(script.sky == RGB(84, 162, 255), c.shown) << c.left_clicks;
        EXPECT_FALSE(script.after);
        EXPECT_FALSE(script.second);
        EXPECT_EQ(script.credit, CAboutDlg::Credit());
        EXPECT_EQ(std::strlen(CAboutDlg::Credit()), 23u);
    }
}

} // namespace
