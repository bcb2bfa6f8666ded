/* The tray icon: puts the viewer's icon into the notification area, shows
 * the tray menu, hides the main window into the tray and brings it back, and
 * puts the icon back when the taskbar restarts or the work area changes. */
#ifndef VISTREL_UI_SYSTEM_TRAY_H
#define VISTREL_UI_SYSTEM_TRAY_H

#include <vector>

#include "ui/afxwin.h"
#include "ui/shellapi.h"

class CSystemTray : public CWnd {
public:
    static constexpr const char *kClassName = "CSystemTray";

    CSystemTray();
    ~CSystemTray() override;

    /* The registered messages "TaskbarCreated" and "CSystemTray::TrayNotify". */
    static UINT TaskbarCreatedMessage();
    static UINT TrayNotifyMessage();

    /* Makes the tray's own invisible window, fills the icon record and adds
     * the icon unless hidden, then loads the menu whose id is the icon id.
     * Callback 0 means the registered "CSystemTray::TrayNotify". Gives
     * whether the icon was added (TRUE when hidden). */
    BOOL Install(CWnd *parent, UINT callback_message, LPCSTR tip, HICON icon, UINT id, BOOL hidden = FALSE);

    void SetReceiver(CWnd *window) { m_target = window; }
    CWnd *Receiver() const;
    BOOL EnableCommand(UINT command, BOOL enable);
    BOOL SetDefaultCommand(UINT item, BOOL by_position);
    BOOL DeleteIcon();
    BOOL ConcealIcon();

    /* The icon's mouse messages (icon id, mouse message): 1 when handled. */
    virtual LRESULT HandleIconMessage(WPARAM id, LPARAM mouse);

    /* The main window into the tray and back, with the caption animation. */
    static void HideToTray(CWnd *window);
    static void RestoreFromTray(CWnd *window);
    /* Where the animation ends: the taskbar's notification area, or 40 x 20
     * pixels at the bottom right of the screen without a taskbar. */
    static RECT TrayRectangle();
    /* The hidden owner window of a window in the tray (destroyed at exit). */
    static void DestroyTrayOwner();

    BOOL DestroyWindow() override;
    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

    const NOTIFYICONDATA &icon_data() const { return m_data; }
    bool hidden() const { return m_hidden; }
    bool removed() const { return m_removed; }
    bool show_pending() const { return m_showPending; }
    CMenu &menu() { return m_menu; }

private:
    void IconBack();

    NOTIFYICONDATA m_data{};
    bool m_hidden = true, m_removed = true, m_showPending = false;
    UINT m_defaultItem = 0;
    BOOL m_defaultByPosition = TRUE;
    CWnd *m_target = nullptr;
    CMenu m_menu;
    /* The icon animation's state; nothing in the viewer animates the icon. */
    std::vector<HICON> m_icons;
    size_t m_currentIcon = 0;
    UINT_PTR m_animationTimer = 0;
    DWORD m_animationStart = 0, m_animationPeriod = 0;
    HICON m_savedIcon = nullptr;
};

#endif
