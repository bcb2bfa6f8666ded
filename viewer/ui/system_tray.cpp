/* The tray icon. */
#include "system_tray.h"

#include <cstring>

namespace {

// Keeps an icon in the taskbar's notification area, and moves whole windows into and out of the
// tray. Install creates a hidden window, fills m_data and adds the icon; the later calls reuse
// that structure to delete it or bring it back. Icon events reach HandleIconMessage through
// WindowProc, which shows the menu or sends the default command to the receiver. m_removed and
// m_hidden record what the shell was last told. HideToTray and RestoreFromTray are separate from
// the icon and share one hidden owner window for the process.
const char kTrayClass[] = "VistrelTrayWindow";

void RegisterPlainClass()
{
    // A class name can be registered only once per process, and both the icon window and the tray
    // owner ask for it.
    static bool done = false;
    if (done)
        return;
    WNDCLASS wc{};
    wc.lpfnWndProc = ::DefWindowProc;
    wc.lpszClassName = kTrayClass;
    ::RegisterClass(&wc);
    done = true;
}

// Hidden window that takes over windows sent to the tray. It is created on the first HideToTray
// and shared by later ones.
HWND g_trayOwner = nullptr;

} // namespace

UINT CSystemTray::TaskbarCreatedMessage()
{
    // The shell broadcasts this registered message when it creates the taskbar, for instance after
    // Explorer restarts. Icons added earlier are gone by then, so WindowProc answers with
    // IconBack.
    static const UINT message = ::RegisterWindowMessage("TaskbarCreated");
    return message;
}

UINT CSystemTray::TrayNotifyMessage()
{
    static const UINT message = ::RegisterWindowMessage("CSystemTray::TrayNotify");
    return message;
}

CSystemTray::CSystemTray()
{
    m_data.cbSize = NOTIFYICONDATA_V1_SIZE;
    TaskbarCreatedMessage();
    TrayNotifyMessage();
}

CSystemTray::~CSystemTray()
{
    m_menu.DestroyMenu();
    m_icons.clear();
    if (m_hWnd != nullptr)
        CWnd::DestroyWindow();
}

BOOL CSystemTray::Install(CWnd *parent, UINT callback_message, LPCSTR tip, HICON icon, UINT id, BOOL hidden)
{
    RegisterPlainClass();
    // An existing window is reused on a repeated call. It is a top-level popup, not a child,
    // because broadcasts such as TaskbarCreated go only to top-level windows.
    if (m_hWnd == nullptr && !CreateEx(0, kTrayClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr))
        return FALSE;
    std::memset(&m_data, 0, sizeof(m_data));
    m_data.cbSize = NOTIFYICONDATA_V1_SIZE;
    // With a parent window the shell sends the icon's events there, and WindowProc here sees them
    // only when there is none.
    m_data.hWnd = parent != nullptr && parent->m_hWnd != nullptr ? parent->m_hWnd : m_hWnd;
    m_data.uID = id;
    m_data.hIcon = icon;
    m_data.uFlags = NIF_ICON | NIF_MESSAGE;
    m_data.uCallbackMessage = callback_message != 0 ? callback_message : TrayNotifyMessage();
    if (tip != nullptr && tip[0] != '\0') {
        m_data.uFlags |= NIF_TIP;
        std::strncpy(m_data.szTip, tip, sizeof(m_data.szTip) - 1); /* 63 characters at most */
        m_data.szTip[sizeof(m_data.szTip) - 1] = '\0';
    }
    m_hidden = hidden != FALSE;
    BOOL added = TRUE;
    if (!m_hidden) {
        added = ::Shell_NotifyIcon(NIM_ADD, &m_data);
        if (added) {
            m_hidden = false;
            m_removed = false;
            m_showPending = false;
        }
    }
    m_menu.DestroyMenu();
    // The id serves twice, as the icon's id and as the menu resource. The menu is loaded even if
    // the icon is hidden or could not be added.
    m_menu.LoadMenu(id);
    return added;
}

CWnd *CSystemTray::Receiver() const
{
    return m_target != nullptr ? m_target : AfxGetMainWnd();
}

BOOL CSystemTray::EnableCommand(UINT command, BOOL enable)
{
    CMenu *popup = m_menu.m_hMenu != nullptr ? m_menu.GetSubMenu(0) : nullptr;
    if (popup == nullptr)
        return FALSE;
    popup->EnableMenuItem(command, MF_BYCOMMAND | (enable ? MF_ENABLED : (MF_DISABLED | MF_GRAYED)));
    return TRUE;
}

BOOL CSystemTray::SetDefaultCommand(UINT item, BOOL by_position)
{
    if (item == m_defaultItem && by_position == m_defaultByPosition)
        return TRUE;
    m_defaultItem = item;
    m_defaultByPosition = by_position;
    CMenu *popup = m_menu.m_hMenu != nullptr ? m_menu.GetSubMenu(0) : nullptr;
    // The choice is already stored, so without a menu it is not lost despite the FALSE:
    // HandleIconMessage applies it before each showing.
    if (popup == nullptr)
        return FALSE;
    return popup->SetDefaultItem(item, by_position);
}

BOOL CSystemTray::DeleteIcon()
{
    m_showPending = false;
    if (!m_removed) {
        // The shell finds the icon by window and id, so no other field has to be marked valid. If
        // the deletion fails, both state flags stay as they were and a later call tries again.
        m_data.uFlags = 0;
        if (::Shell_NotifyIcon(NIM_DELETE, &m_data)) {
            m_removed = true;
            m_hidden = true;
        }
    }
    return m_removed;
}

BOOL CSystemTray::ConcealIcon()
{
    if (m_removed || m_hidden)
        return TRUE;
    DeleteIcon();
    return m_hidden;
}

LRESULT CSystemTray::HandleIconMessage(WPARAM id, LPARAM mouse)
{
    if (id != m_data.uID)
        return 0;
    CWnd *target = Receiver();
    if (target == nullptr || target->m_hWnd == nullptr)
        return 0;
    CMenu *popup = m_menu.m_hMenu != nullptr ? m_menu.GetSubMenu(0) : nullptr;
    if (mouse == WM_RBUTTONUP) {
        if (popup == nullptr)
            return 1;
        popup->SetDefaultItem(m_defaultItem, m_defaultByPosition);
        target->SetForegroundWindow();
        POINT at{};
        ::GetCursorPos(&at);
        popup->TrackPopupMenu(TPM_LEFTBUTTON, at.x, at.y, target);
        /* So that the menu closes when the user clicks elsewhere. */
        target->PostMessage(WM_NULL);
        return 1;
    }
    if (mouse == WM_LBUTTONDBLCLK) {
        target->SetForegroundWindow();
        UINT command = m_defaultItem;
        // A default given by position has to be turned into a command id, since the receiver gets
        // the id in WPARAM; without a menu it is 0.
        if (m_defaultByPosition)
            command = popup != nullptr ? popup->GetMenuItemID(static_cast<int>(m_defaultItem)) : 0;
        target->SendMessage(TrayNotifyMessage(), command, 0);
        return 1;
    }
    return 0;
}

void CSystemTray::IconBack()
{
    if (!m_removed && m_hidden)
        return;
    // DeleteIcon leaves the flags at zero, so they are rebuilt here. The tip is included only if
    // its text is not empty.
    m_data.uFlags = NIF_ICON | NIF_MESSAGE | (m_data.szTip[0] != '\0' ? NIF_TIP : 0u);
    /* After a work-area change the icon may still be there, and adding it
     * again fails: it is then brought up to date instead, so it stays known
     * and is deleted at exit. */
    if (::Shell_NotifyIcon(NIM_ADD, &m_data) || (!m_removed && ::Shell_NotifyIcon(NIM_MODIFY, &m_data))) {
        m_removed = false;
        m_showPending = false;
        m_hidden = false;
    } else {
        m_removed = true;
    }
}

LRESULT CSystemTray::WindowProc(UINT message, WPARAM wparam, LPARAM lparam)
{
    // The callback number is zero until Install has run, and zero is also WM_NULL; the second test
    // keeps such a message from being taken for an icon event.
    if (message == m_data.uCallbackMessage && m_data.uCallbackMessage != 0)
        return HandleIconMessage(wparam, lparam);
    if (message == TaskbarCreatedMessage() || (message == WM_SETTINGCHANGE && wparam == SPI_SETWORKAREA)) {
        IconBack();
        return CWnd::WindowProc(message, wparam, lparam);
    }
    return CWnd::WindowProc(message, wparam, lparam);
}

BOOL CSystemTray::DestroyWindow()
{
    // The icon is removed while its window still exists, as the shell knows it by that handle.
    DeleteIcon();
    m_icons.clear();
    m_menu.DestroyMenu();
    return CWnd::DestroyWindow();
}

RECT CSystemTray::TrayRectangle()
{
    RECT rect{};
    HWND taskbar = ::FindWindow("Shell_TrayWnd", nullptr);
    if (taskbar != nullptr) {
        ::GetWindowRect(taskbar, &rect);
        HWND notify = ::FindWindowEx(taskbar, nullptr, "TrayNotifyWnd", nullptr);
        if (notify != nullptr) {
            ::GetWindowRect(notify, &rect);
            HWND clock = ::FindWindowEx(notify, nullptr, "TrayClockWClass", nullptr);
            if (clock != nullptr) {
                RECT clock_rect;
                ::GetWindowRect(clock, &clock_rect);
                // Each window found narrows the target: the taskbar, then its notification area,
                // then the part left of the clock. If a step finds nothing, the previous rectangle
                // stands.
                rect.right = clock_rect.left;
            }
        }
        return rect;
    }
    const int w = ::GetSystemMetrics(SM_CXSCREEN), h = ::GetSystemMetrics(SM_CYSCREEN);
    // Without a taskbar a 40 by 20 corner at the bottom right serves: on a 1920 by 1080 screen,
    // 1880, 1060 to 1920, 1080.
    return RECT{w - 40, h - 20, w, h};
}

void CSystemTray::HideToTray(CWnd *window)
{
    if (window == nullptr || window->m_hWnd == nullptr)
        return;
    RECT from, to = TrayRectangle();
    window->GetWindowRect(&from);
    ::DrawAnimatedRects(window->m_hWnd, IDANI_CAPTION, &from, &to);
    // The handle may outlive its window, so it is checked with IsWindow and the owner is created
    // again if needed.
    if (g_trayOwner == nullptr || !::IsWindow(g_trayOwner)) {
        RegisterPlainClass();
        g_trayOwner = ::CreateWindowEx(0, kTrayClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    }
    ::SetParent(window->m_hWnd, g_trayOwner);
    window->ShowWindow(SW_HIDE); /* off the screen and the taskbar */
}

void CSystemTray::RestoreFromTray(CWnd *window)
{
    if (window == nullptr || window->m_hWnd == nullptr)
        return;
    // The reverse of HideToTray: the animation runs from the tray to the window's place, and the
    // window is made top-level again before it is shown.
    RECT from = TrayRectangle(), to;
    window->GetWindowRect(&to);
    ::DrawAnimatedRects(window->m_hWnd, IDANI_CAPTION, &from, &to);
    ::SetParent(window->m_hWnd, nullptr);
    window->ShowWindow(SW_SHOW);
    window->RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME | RDW_INVALIDATE | RDW_ERASE);
    if (g_trayOwner != nullptr && ::IsWindow(g_trayOwner))
        ::SetActiveWindow(g_trayOwner);
    ::SetActiveWindow(window->m_hWnd);
    window->SetForegroundWindow();
}

void CSystemTray::DestroyTrayOwner()
{
    if (g_trayOwner != nullptr && ::IsWindow(g_trayOwner))
        ::DestroyWindow(g_trayOwner);
    // Clearing the handle lets a later HideToTray create a new owner.
    g_trayOwner = nullptr;
}
