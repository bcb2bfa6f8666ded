// Tray icons through the layer's own notification area (the off-screen
// platform has no tray), the taskbar restarting, and PNG files of bitmaps.
#include <gtest/gtest.h>

#include <QImage>

#include <cstring>
#include <string>
#include <vector>

#include "ui/png.h"
#include "ui/shellapi.h"
#include "temp_folder.h"
#include "ui/test.h"

namespace {

// Drives Shell_NotifyIcon with a window whose procedure records the tray's callbacks, and checks
// the outcome through the UiTest calls. The fixture makes a new window for each of its tests and
// empties the static records, which outlive a test. Callbacks and the taskbar's notice are read
// only after the waiting messages are pumped. The PNG test stands apart: it draws through a device
// context, saves, and reads the file back with Qt.
constexpr UINT kTrayMessage = 0x800A;

struct Receiver {
    static std::vector<std::pair<WPARAM, LPARAM>> calls;
    static int restarts;
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
    {
        if (message == kTrayMessage)
            calls.emplace_back(wparam, lparam);
        // The number of a registered message is known only at run time, so it is compared here and
        // cannot be a case label.
        if (message == RegisterWindowMessage("TaskbarCreated")) {
            ++restarts;
            NOTIFYICONDATA data{};
            data.cbSize = NOTIFYICONDATA_V1_SIZE;
            data.hWnd = hwnd;
            // The same id as in Data(), so TearDown also removes an icon added here.
            data.uID = 194;
            data.uFlags = NIF_MESSAGE | NIF_TIP;
            data.uCallbackMessage = kTrayMessage;
            std::strcpy(data.szTip, "Tessavue");
            Shell_NotifyIcon(NIM_ADD, &data);
        }
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
};
std::vector<std::pair<WPARAM, LPARAM>> Receiver::calls;
int Receiver::restarts = 0;

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static WNDCLASS wc{0, Receiver::Proc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "TrayReceiver"};
        RegisterClass(&wc);
        window_ = CreateWindowEx(0, "TrayReceiver", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        // The records are cleared after the window exists, so nothing sent during its creation
        // counts.
        Receiver::calls.clear();
        Receiver::restarts = 0;
    }
    void TearDown() override
    {
        NOTIFYICONDATA data{};
        data.cbSize = sizeof(data);
        data.hWnd = window_;
        data.uID = 194;
        // The result is ignored because a test may have deleted its icon already.
        Shell_NotifyIcon(NIM_DELETE, &data);
        DestroyWindow(window_);
        PumpWaitingMessages();
    }
    NOTIFYICONDATA Data(const char *tip)
    {
        NOTIFYICONDATA data{};
        data.cbSize = NOTIFYICONDATA_V1_SIZE;
        data.hWnd = window_;
        data.uID = 194;
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data.uCallbackMessage = kTrayMessage;
        data.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
        // A tip that fills the field leaves no terminator; a shorter one ends at the zeros from
        // data{}.
        std::memcpy(data.szTip, tip, std::min(std::strlen(tip), sizeof(data.szTip)));
        return data;
    }
    HWND window_ = nullptr;
};

TEST_F(ShellTest, IconsAreAddedModifiedAndDeletedOnce)
{
    std::string long_tip(70, 'x');
    NOTIFYICONDATA data = Data(long_tip.c_str()); /* 64 characters and no terminator */
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &data)) << "added twice";
    UI_TRAY_ICON icons[2];
    ASSERT_EQ(UiTestTrayIcons(icons, 2), 1);
    EXPECT_EQ(std::strlen(icons[0].Tip), 63u) << "the tip is cut to 63 characters";
    std::strcpy(data.szTip, "Tessavue");
    data.uFlags = NIF_TIP;
    EXPECT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &data));
    UiTestTrayIcons(icons, 2);
    EXPECT_STREQ(icons[0].Tip, "Tessavue");
    EXPECT_EQ(icons[0].CallbackMessage, kTrayMessage) << "a modification keeps what it does not name";
    // The refused delete must leave the icon in place, or the next delete, with the right size,
    // would fail.
    data.cbSize = 40;
    EXPECT_FALSE(Shell_NotifyIcon(NIM_DELETE, &data)) << "a record of an unknown size";
    data.cbSize = NOTIFYICONDATA_V1_SIZE;
    EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &data));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_DELETE, &data));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, &data));
    EXPECT_EQ(UiTestTrayIcons(nullptr, 0), 0);
}

TEST_F(ShellTest, MouseMessagesReachTheWindowAndTheIconComesBackAfterARestart)
{
    NOTIFYICONDATA data = Data("Tessavue");
    // One add fails and must leave nothing behind, or the retry would be refused as a duplicate.
    UiTestFailTrayAdd(1);
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &data)) << "the taskbar was busy";
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
    UiTestTrayMouse(window_, 194, WM_RBUTTONUP);
    UiTestTrayMouse(window_, 194, WM_LBUTTONDBLCLK);
    PumpWaitingMessages();
    ASSERT_EQ(Receiver::calls.size(), 2u);
    EXPECT_EQ(Receiver::calls[0], (std::pair<WPARAM, LPARAM>{194, WM_RBUTTONUP}));
    EXPECT_EQ(Receiver::calls[1], (std::pair<WPARAM, LPARAM>{194, WM_LBUTTONDBLCLK}));
    UiTestRestartTaskbar();
    // Checked before pumping: the icons are gone at once, while Receiver::Proc adds its own again
    // only when the message is dispatched.
    EXPECT_EQ(UiTestTrayIcons(nullptr, 0), 0);
    PumpWaitingMessages();
    EXPECT_EQ(Receiver::restarts, 1);
    EXPECT_EQ(UiTestTrayIcons(nullptr, 0), 1) << "the window put its icon back";
}

TEST(PngTest, ABitmapIsSavedPixelForPixel)
{
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    // A positive height means rows stored bottom-up, each 7 * 3 = 21 bytes padded to 24, so a save
    // that ignored either would fail the comparison.
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 7, 5, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            SetPixel(dc, x, y, RGB(x * 30, y * 50, 200));
    orvtest::TempFolder folder("png test ");
    std::string path = folder.path() + "/bitmap.png";
    ASSERT_TRUE(UiSaveDcPng(dc, path.c_str()));
    QImage image(QString::fromStdString(path));
    ASSERT_EQ(image.width(), 7);
    ASSERT_EQ(image.height(), 5);
    // RGB() keeps red in the low byte, QImage in the high one: pixel (2, 1) is 60, 50, 200 and
    // reads 0x3C32C8. The mask drops alpha.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(image.pixel(x, y) & 0xFFFFFFu, static_cast<unsigned>((x * 30) << 16 | (y * 50) << 8 | 200));
    EXPECT_FALSE(UiSaveBitmapPng(bitmap, "/nonexistent/folder/x.png"));
    // GDI does not delete a bitmap still selected into a context, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

} // namespace
