// Windows of the layer under a real X server (Xvfb). A shaped window shows,
// real input events (XTest) reach it only inside its shape, and the screen
// shows what the off-screen rendering of the window holds. A window whose
// frame was moved with no notice to it (as a window manager places one)
// takes presses where the screen shows it. A tray icon in a
// real tray (trayer, XEmbed) shows the icon it is given, and a real double
// click on it reaches its window.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QImage>
#include <QString>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "ui/png.h"
#include "ui/resource.h"
#include "ui/shellapi.h"
#include "ui/test.h"
#include "ui/winuser.h"

#include "x_desktop.h"

namespace {

constexpr int kX = 120, kY = 90, kW = 160, kH = 120;

std::vector<std::pair<UINT, POINT>> clicks;

LRESULT CALLBACK ShapeProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        for (int y = 0; y < kH; ++y) {
            RECT row{0, y, kW, y + 1};
            HBRUSH brush = CreateSolidBrush(RGB(40 + y, 90, 200 - y));
            FillRect(dc, &row, brush);
            DeleteObject(brush);
        }
        LOGFONT lf{};
        lf.lfHeight = -20;
        lf.lfWeight = FW_BOLD;
        std::strcpy(lf.lfFaceName, "Arial");
        HFONT font = CreateFontIndirect(&lf);
        HGDIOBJ old = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        RECT text{0, 0, kW, kH};
        DrawText(dc, "Tessavue", -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        SelectObject(dc, old);
        DeleteObject(font);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        clicks.emplace_back(message, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
        return 0;
    default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

/* The shape: a disc with a square hole, as runs of a mask. */
bool InShape(int x, int y)
{
    double dx = x + 0.5 - kW / 2.0, dy = y + 0.5 - kH / 2.0;
    bool disc = dx * dx + dy * dy <= 58.0 * 58.0;
    bool hole = x >= 20 && x < 40 && y >= 50 && y < 70;
    return disc && !hole;
}

HRGN ShapeRegion()
{
    std::vector<RECT> runs;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW;) {
            if (!InShape(x, y)) {
                ++x;
                continue;
            }
            int start = x;
            while (x < kW && InShape(x, y))
                ++x;
            runs.push_back(RECT{start, y, x, y + 1});
        }
    std::vector<uint8_t> block(sizeof(RGNDATAHEADER) + runs.size() * sizeof(RECT));
    auto *data = reinterpret_cast<RGNDATA *>(block.data());
    data->rdh = RGNDATAHEADER{sizeof(RGNDATAHEADER), RDH_RECTANGLES, static_cast<DWORD>(runs.size()), 0,
                              RECT{0, 0, kW, kH}};
    std::memcpy(data->Buffer, runs.data(), runs.size() * sizeof(RECT));
    return ExtCreateRegion(nullptr, static_cast<DWORD>(block.size()), data);
}

/* Lets the X server, the tray and the window thread work, 20 ms at a time, for at most 10 s. */
bool WaitFor(const std::function<bool()> &done)
{
    for (int i = 0; i < 500 && !done(); ++i) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

class XvfbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X server (run under xvfb-run)";
        std::string why;
        ASSERT_TRUE(desktop_.open(&why)) << why;
    }
    orvtest::XDesktop desktop_;
};

TEST_F(XvfbTest, AShapedWindowShowsTakesClicksInsideItsShapeAndLooksAsRendered)
{
    static WNDCLASS wc{0, ShapeProc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "ShapedWindow"};
    RegisterClass(&wc);
    HWND window = CreateWindowEx(0, "ShapedWindow", "Shaped", WS_POPUP, kX, kY, kW, kH, nullptr, nullptr, nullptr,
                                 nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(SetWindowRgn(window, ShapeRegion(), TRUE));
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);

    /* The screen shows the rendering inside the shape, the root outside it. */
    std::vector<uint32_t> rendered(kW * kH);
    ASSERT_TRUE(UiTestGrab(window, rendered.data(), kW, kH));
    auto screen_matches = [&] {
        orvtest::XShot shot = desktop_.grab(kX, kY, kW, kH);
        if (shot.pixels.empty())
            return false;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (InShape(x, y) && shot.pixels[y * kW + x] != (rendered[y * kW + x] & 0xFFFFFF))
                    return false;
        return true;
    };
    ASSERT_TRUE(WaitFor(screen_matches)) << "the screen differs from the off-screen rendering";
    orvtest::XShot shot = desktop_.grab(kX, kY, kW, kH);
    ASSERT_FALSE(shot.pixels.empty());
    EXPECT_NE(shot.pixels[2 * kW + 2], rendered[2 * kW + 2] & 0xFFFFFF) << "a corner outside the shape";
    EXPECT_NE(shot.pixels[60 * kW + 30], rendered[60 * kW + 30] & 0xFFFFFF) << "the hole";
    desktop_.grab(kX - 20, kY - 20, kW + 40, kH + 40).keep("");

    /* Real clicks: inside the shape the window gets them, in its hole and corners not. */
    clicks.clear();
    desktop_.click(kX + 80, kY + 30);
    ASSERT_TRUE(WaitFor([] { return clicks.size() >= 2; }));
    EXPECT_EQ(clicks[0].first, static_cast<UINT>(WM_LBUTTONDOWN));
    EXPECT_EQ(clicks[0].second.x, 80);
    EXPECT_EQ(clicks[0].second.y, 30);
    EXPECT_EQ(clicks[1].first, static_cast<UINT>(WM_LBUTTONUP));
    clicks.clear();
    desktop_.click(kX + 30, kY + 60);
    desktop_.click(kX + 3, kY + 3);
    desktop_.click(kX + 80, kY + 100);
    ASSERT_TRUE(WaitFor([] { return clicks.size() >= 2; }));
    ASSERT_EQ(clicks.size(), 2u) << "only the click inside the shape arrived";
    EXPECT_EQ(clicks[0].second.y, 100);
    DestroyWindow(window);
}

/* ---- a window a window manager placed ---- */

std::vector<POINT> presses;

LRESULT CALLBACK PlacedProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_LBUTTONDOWN)
        presses.push_back(POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
    return DefWindowProc(hwnd, message, wparam, lparam);
}

/* A window manager frames the window and may put the frame where it goes
 * with no notice to the window (openbox does so when it first places a
 * window): here the test frames it and moves the frame. A press lands where
 * the screen shows it, and the window layer then maps points to and from the
 * screen where the window is. */
TEST_F(XvfbTest, AWindowItsFrameMovedWithoutNoticeTakesPressesWhereTheScreenShowsIt)
{
    static WNDCLASS wc{0, PlacedProc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "PlacedWindow"};
    RegisterClass(&wc);
    HWND window = CreateWindowEx(0, "PlacedWindow", "Placed", WS_POPUP, kX, kY, kW, kH, nullptr, nullptr, nullptr,
                                 nullptr);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOW);
    orvtest::XWindowPlace at;
    ASSERT_TRUE(WaitFor([&] {
        for (const orvtest::XWindowPlace &w : desktop_.top_level("orv", "Placed"))
            if (w.viewable)
                at = w;
        return at.viewable;
    })) << "the window is not on the screen";
    ASSERT_NE(desktop_.frame(at.id), 0u);
    auto layer_has = [&](int x, int y) {
        POINT corner{0, 0};
        ClientToScreen(window, &corner);
        return corner.x == x && corner.y == y;
    };
    ASSERT_TRUE(WaitFor([&] { return desktop_.place(at.id).viewable && layer_has(at.x, at.y); }));
    const int x = at.x + 40, y = at.y + 30;
    ASSERT_TRUE(desktop_.move_frame(at.id, x, y));
    ASSERT_TRUE(WaitFor([&] {
        const orvtest::XWindowPlace now = desktop_.place(at.id);
        return now.x == x && now.y == y;
    }));
    presses.clear();
    desktop_.move(x + 20, y + 20);
    desktop_.click(x + 50, y + 40);
    ASSERT_TRUE(WaitFor([] { return !presses.empty(); })) << "the press did not reach the window";
    EXPECT_EQ(presses[0].x, 50);
    EXPECT_EQ(presses[0].y, 40);
    EXPECT_TRUE(WaitFor([&] { return layer_has(x, y); })) << "the layer does not have the window where the screen has it";
    DestroyWindow(window);
}

/* ---- the tray ---- */

constexpr UINT kTrayMessage = 0x800A, kTrayId = 194, kRedIconId = 501;
constexpr uint32_t kRed = 0xD02020, kBlue = 0x3070C0; /* a red icon of the test's, the system's application icon */

std::vector<std::pair<WPARAM, LPARAM>> tray_calls;

LRESULT CALLBACK TrayProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == kTrayMessage)
        tray_calls.emplace_back(wparam, lparam);
    return DefWindowProc(hwnd, message, wparam, lparam);
}

TEST_F(XvfbTest, TheTrayShowsTheIconItIsGivenAndADoubleClickOnItReachesTheWindow)
{
    if (orvtest::XTray::program().empty())
        GTEST_SKIP() << "no tray program (scripts/setup installs trayer)";
    orvtest::XTray tray;
    std::string why;
    ASSERT_TRUE(tray.start(desktop_, &why)) << why;

    /* A red icon from its file, and the system's (blue) application icon. */
    orvtest::TempFolder folder("tray icon ");
    static std::string red_file;
    red_file = folder.path() + "/red.png";
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(Qt::transparent);
    for (int y = 4; y < 28; ++y)
        for (int x = 4; x < 28; ++x)
            red.setPixel(x, y, 0xFF000000u | kRed);
    ASSERT_TRUE(red.save(QString::fromStdString(red_file)));
    static UI_FILE_RESOURCE icons[1]; /* the layer keeps the table */
    icons[0] = UI_FILE_RESOURCE{kRedIconId, red_file.c_str(), 0, 0};
    UiAddIcons(icons, 1);
    const HICON red_icon = LoadIcon(nullptr, MAKEINTRESOURCE(kRedIconId));
    const HICON app_icon = LoadIcon(nullptr, IDI_APPLICATION);
    ASSERT_NE(red_icon, nullptr);

    static WNDCLASS wc{0, TrayProc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "TrayOwner"};
    RegisterClass(&wc);
    HWND window = CreateWindowEx(0, "TrayOwner", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);

    /* Each step, then what the tray shows: the icon's colour, and not the other's (none: no icon). */
    struct Step {
        const char *what;
        DWORD message;
        UINT flags;
        HICON icon;
        uint32_t shown, not_shown;
    };
    const Step steps[] = {
        {"added with its icon", NIM_ADD, NIF_ICON | NIF_MESSAGE | NIF_TIP, red_icon, kRed, kBlue},
        {"modified with another icon", NIM_MODIFY, NIF_ICON, app_icon, kBlue, kRed},
        {"modified without one: the icon stays", NIM_MODIFY, NIF_TIP, red_icon, kBlue, kRed},
        {"deleted", NIM_DELETE, 0, nullptr, 0, 0},
        {"added without an icon: the system's application icon", NIM_ADD, NIF_MESSAGE, nullptr, kBlue, kRed},
    };
    std::optional<orvtest::XWindowPlace> icon;
    orvtest::XWindowPlace holder;
    const std::string program = "orv"; /* the class instance of every window of the layer's application */
    auto record = [&](UINT flags, HICON given) {
        NOTIFYICONDATA data{};
        data.cbSize = NOTIFYICONDATA_V1_SIZE;
        data.hWnd = window;
        data.uID = kTrayId;
        data.uFlags = flags;
        data.uCallbackMessage = kTrayMessage;
        data.hIcon = given;
        std::strcpy(data.szTip, "Tessavue");
        return data;
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        NOTIFYICONDATA data = record(step.flags, step.icon);
        ASSERT_TRUE(Shell_NotifyIcon(step.message, &data));
        auto shows = [&] {
            icon = desktop_.embedded(program, &holder);
            if (step.shown == 0)
                return !icon.has_value();
            if (!icon.has_value() || !icon->viewable)
                return false;
            orvtest::XShot shot = desktop_.grab(holder);
            return shot.count_near(step.shown) >= 50 && shot.count_near(step.not_shown) == 0;
        };
        const bool shown = WaitFor(shows);
        desktop_.grab(holder).keep(std::string("-tray-") + std::to_string(&step - steps), 4);
        ASSERT_TRUE(shown) << (icon.has_value() ? "the tray shows another picture" : "no icon in the tray");
    }

    /* A real double click on the icon: the window gets it as its callback message. */
    tray_calls.clear();
    desktop_.double_click(icon->centre_x(), icon->centre_y());
    const auto double_click = std::make_pair(static_cast<WPARAM>(kTrayId), static_cast<LPARAM>(WM_LBUTTONDBLCLK));
    EXPECT_TRUE(WaitFor([&] {
        return std::find(tray_calls.begin(), tray_calls.end(), double_click) != tray_calls.end();
    })) << "no double click reached the window";

    NOTIFYICONDATA data = record(0, nullptr);
    Shell_NotifyIcon(NIM_DELETE, &data);
    DestroyWindow(window);
}

} // namespace
