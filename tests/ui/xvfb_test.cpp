// A shaped window under a real X server (Xvfb): it shows, real input events
// (XTest) reach it only inside its shape, and the screen shows what the
// off-screen rendering of the window holds.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QImage>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "ui/png.h"
#include "ui/test.h"
#include "ui/winuser.h"

/* After the layer's headers: Xlib's macros would rename their words. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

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

/* Lets the X server and the window thread work, 20 ms at a time, for at most 3 s. */
bool WaitFor(const std::function<bool()> &done)
{
    for (int i = 0; i < 150 && !done(); ++i) {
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
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        int event, error, major, minor;
        ASSERT_TRUE(XTestQueryExtension(display_, &event, &error, &major, &minor));
    }
    void TearDown() override
    {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    void Click(int x, int y)
    {
        XTestFakeMotionEvent(display_, -1, x, y, 0);
        XTestFakeButtonEvent(display_, 1, True, 0);
        XTestFakeButtonEvent(display_, 1, False, 0);
        XFlush(display_);
    }
    Display *display_ = nullptr;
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
    Window root = DefaultRootWindow(display_);
    auto screen_matches = [&] {
        XImage *shot = XGetImage(display_, root, kX, kY, kW, kH, AllPlanes, ZPixmap);
        if (shot == nullptr)
            return false;
        bool same = true;
        for (int y = 0; y < kH && same; ++y)
            for (int x = 0; x < kW && same; ++x)
                if (InShape(x, y))
                    same = (XGetPixel(shot, x, y) & 0xFFFFFF) == (rendered[y * kW + x] & 0xFFFFFF);
        XDestroyImage(shot);
        return same;
    };
    ASSERT_TRUE(WaitFor(screen_matches)) << "the screen differs from the off-screen rendering";
    XImage *shot = XGetImage(display_, root, kX, kY, kW, kH, AllPlanes, ZPixmap);
    ASSERT_NE(shot, nullptr);
    EXPECT_NE(XGetPixel(shot, 2, 2) & 0xFFFFFF, rendered[2 * kW + 2] & 0xFFFFFF) << "a corner outside the shape";
    EXPECT_NE(XGetPixel(shot, 30, 60) & 0xFFFFFF, rendered[60 * kW + 30] & 0xFFFFFF) << "the hole";
    if (const char *path = std::getenv("ORV_SCREENSHOT")) {
        QImage image(kW + 40, kH + 40, QImage::Format_RGB32);
        XImage *wide = XGetImage(display_, root, kX - 20, kY - 20, kW + 40, kH + 40, AllPlanes, ZPixmap);
        for (int y = 0; y < kH + 40; ++y)
            for (int x = 0; x < kW + 40; ++x)
                image.setPixel(x, y, 0xFF000000u | static_cast<uint32_t>(XGetPixel(wide, x, y)));
        XDestroyImage(wide);
        image.save(path);
    }
    XDestroyImage(shot);

    /* Real clicks: inside the shape the window gets them, in its hole and corners not. */
    clicks.clear();
    Click(kX + 80, kY + 30);
    ASSERT_TRUE(WaitFor([] { return clicks.size() >= 2; }));
    EXPECT_EQ(clicks[0].first, static_cast<UINT>(WM_LBUTTONDOWN));
    EXPECT_EQ(clicks[0].second.x, 80);
    EXPECT_EQ(clicks[0].second.y, 30);
    EXPECT_EQ(clicks[1].first, static_cast<UINT>(WM_LBUTTONUP));
    clicks.clear();
    Click(kX + 30, kY + 60);
    Click(kX + 3, kY + 3);
    Click(kX + 80, kY + 100);
    ASSERT_TRUE(WaitFor([] { return clicks.size() >= 2; }));
    ASSERT_EQ(clicks.size(), 2u) << "only the click inside the shape arrived";
    EXPECT_EQ(clicks[0].second.y, 100);
    DestroyWindow(window);
}

} // namespace
