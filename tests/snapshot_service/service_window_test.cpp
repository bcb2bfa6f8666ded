// OrvSrv's hidden window in the test's own process (no devices): the tray
// icon's retries on the virtual clock, the tray menu's Close asking first,
// "&No" and "&Yes" in the shutdown dialog, and the window's end.
#include <gtest/gtest.h>

#include "kernel/ke.h"
#include "service_wnd.h"
#include "ui/resource.h"
#include "ui/test.h"

namespace orvsrv {
namespace {

int Icons() { return UiTestTrayIcons(nullptr, 0); }

class ServiceWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterServiceResources(); }
    void SetUp() override { KeTestSetClockMode(KeClockManual); }
    void TearDown() override { PumpWaitingMessages(); }
};

TEST_F(ServiceWindow, TheTrayIsRetriedEveryTenSecondsAndTheSeventhRefusalEndsTheService)
{
    {
        CServiceWnd window;
        UiTestFailTrayAdd(6);
        ASSERT_TRUE(window.CreateServiceWindow());
        EXPECT_FALSE(::IsWindowVisible(window.m_hWnd)) << "the service window is never shown";
        for (int failed = 1; failed <= 6; ++failed) {
            EXPECT_EQ(CServiceWnd::TrayFailures(), failed);
            EXPECT_EQ(Icons(), 0);
            UiTestAdvanceClock(9999);
            EXPECT_EQ(CServiceWnd::TrayFailures(), failed) << "retried before ten seconds";
            UiTestAdvanceClock(1);
        }
        ASSERT_TRUE(::IsWindow(window.m_hWnd)) << "six refusals and a success leave it running";
        UI_TRAY_ICON icon{};
        ASSERT_EQ(UiTestTrayIcons(&icon, 1), 1);
        EXPECT_STREQ(icon.Tip, "Orvane ORV7700 Service");
        // the service's own icon (the artwork's), not the system's
        EXPECT_NE(icon.Icon, nullptr);
        EXPECT_EQ(icon.Icon, ::LoadIcon(nullptr, MAKEINTRESOURCE(IDI_SERVICE)));
        EXPECT_NE(icon.Icon, ::LoadIcon(nullptr, IDI_APPLICATION));
        window.DestroyWindow();
        EXPECT_EQ(Icons(), 0) << "the icon goes with the window";
    }
    {
        // the count is never reset: one more refusal is the seventh
        CServiceWnd window;
        UiTestFailTrayAdd(1);
        EXPECT_FALSE(window.CreateServiceWindow());
        EXPECT_EQ(CServiceWnd::TrayFailures(), 7);
    }
}

TEST_F(ServiceWindow, CloseAsksAndOnlyYesEndsTheService)
{
    CServiceWnd window;
    ASSERT_TRUE(window.CreateServiceWindow());
    HWND dialog = ::FindWindow(nullptr, "Orvane ORV7700 Service");
    ASSERT_NE(dialog, nullptr) << "the shutdown dialog is made with the window";
    EXPECT_FALSE(::IsWindowVisible(dialog));
    ::SendMessage(window.m_hWnd, WM_COMMAND, ID_TRAY_CLOSE, 0);
    EXPECT_TRUE(::IsWindowVisible(dialog));
    ::SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDC_SHUTDOWN_NO, BN_CLICKED),
                  reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDC_SHUTDOWN_NO)));
    EXPECT_FALSE(::IsWindowVisible(dialog));
    EXPECT_TRUE(::IsWindow(window.m_hWnd));
    ::SendMessage(window.m_hWnd, WM_COMMAND, ID_TRAY_CLOSE, 0);
    ::SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDC_SHUTDOWN_YES, BN_CLICKED),
                  reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDC_SHUTDOWN_YES)));
    EXPECT_FALSE(::IsWindow(window.m_hWnd)) << "Yes ends the service";
}

} // namespace
} // namespace orvsrv
