/* The main window's lock: it starts locked and is locked again by Logout or
 * after minutes without activity. While it is locked no keyboard or mouse
 * input reaches a control of the window: a left click asks for the login
 * instead, and the tray's Show and Exit and the system close ask for it too. */
#include "login_dlg.h"
#include "main_dlg.h"
#include "resource_ids.h"
#include "settings_dialog.h"
#include "ui/dialoghook.h"

namespace {

/* The message ranges of keyboard input (system keys included), of mouse
 * input in a client area and of mouse input in the frame. */
constexpr UINT kKeyFirst = 0x0100, kKeyLast = 0x0109;
constexpr UINT kMouseFirst = 0x0200, kMouseLast = 0x020E;
constexpr UINT kFrameMouseFirst = 0x00A0, kFrameMouseLast = 0x00AD;

bool IsKeyboardInput(UINT message) { return message >= kKeyFirst && message <= kKeyLast; }

bool IsMouseInput(UINT message)
{
    return (message >= kMouseFirst && message <= kMouseLast) ||
           (message >= kFrameMouseFirst && message <= kFrameMouseLast);
}

} // namespace

void CMainDlg::ShowLockState(bool lock)
{
    if (CWnd *login = GetDlgItem(IDC_LOGIN))
        login->ShowWindow(lock ? SW_SHOW : SW_HIDE);
    if (CWnd *logout = GetDlgItem(IDC_LOGOUT))
        logout->ShowWindow(lock ? SW_HIDE : SW_SHOW);
    locked = lock ? 1 : 0;
}

void CMainDlg::LockNow()
{
    ShowLockState(true);
    loginOpen = 0;
    /* Whatever settings dialog or message box was open is cancelled:
     * nothing of it is saved or answered by whoever comes next. */
    CSettingsDialog::CancelOpenDialogs();
    UiCancelMessageBoxes();
}

bool CMainDlg::LoginCheck()
{
    if (loginOpen)
        return false;
    loginOpen = 1;
    const bool good = RunLogin(this) == IDOK;
    loginOpen = 0;
    ShowLockState(!good);
    return good;
}

BOOL CMainDlg::LockGate(MSG *msg)
{
    const UINT message = msg->message;
    /* The window never closes by keyboard. */
    if (message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE))
        return TRUE;
    if (!locked) {
        if (message == WM_MOUSEMOVE || message == WM_KEYUP)
            activity = 1;
        return FALSE;
    }
    if (!IsKeyboardInput(message) && !IsMouseInput(message))
        return FALSE;
    /* A press of the left button anywhere on the window (the window's own
     * area reaches it as a caption press), or Space on the Login button,
     * asks for the login once. */
    const bool press = message == WM_LBUTTONDOWN || message == WM_NCLBUTTONDOWN;
    const bool login_key =
        message == WM_KEYDOWN && msg->wParam == VK_SPACE && msg->hwnd == ::GetDlgItem(m_hWnd, IDC_LOGIN);
    if ((press || login_key) && !loginOpen)
        LoginCheck();
    return TRUE;
}

void CMainDlg::OnLogin()
{
    /* The button shows only while the window is locked. */
    if (loginOpen)
        return;
    LoginCheck();
}

void CMainDlg::OnLogout()
{
    if (locked)
        return;
    const int answer = Tell("Do you really want to logout the user?\r\n\r\n", MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL);
    if (answer == IDYES)
        LockNow();
    else if (!locked) /* locked meanwhile by the minute tick: it stays so */
        ShowLockState(false);
}

void CMainDlg::AutoLogoutTick()
{
    if (!autoLogout)
        return;
    if (activity) {
        idleMinutes = 1;
        activity = 0;
        return;
    }
    if (++idleMinutes <= autoLogoutMinutes)
        return;
    idleMinutes = 1;
    if (locked)
        return;
    LockNow();
    ::Beep(1618, 500);
}

/* ---- the tray and the system close ---- */

void CMainDlg::RestoreFromTray()
{
    CSystemTray::RestoreFromTray(this);
    m_tray.EnableCommand(ID_TRAY_SHOW, FALSE);
    trayHidden = 0;
}

LRESULT CMainDlg::OnTrayNotify(WPARAM wparam, LPARAM lparam)
{
    if (LOWORD(lparam) != WM_LBUTTONDBLCLK || !trayHidden)
        return m_tray.HandleIconMessage(wparam, lparam);
    if (locked && !LoginCheck())
        return 0;
    RestoreFromTray();
    return 0;
}

void CMainDlg::OnTrayShow()
{
    if (!trayHidden)
        return;
    dialogOpen = 1;
    if (!locked || LoginCheck())
        RestoreFromTray();
    dialogOpen = 0;
}

void CMainDlg::OnTrayExit()
{
    if (locked && !LoginCheck())
        return;
    timersSuspended = 1;
    if (trayHidden)
        RestoreFromTray();
    OnClose();
}
