/* The shell's notification area (tray icons) and what the tray code calls
 * besides. Icons are shown with Qt's system tray where the desktop has one;
 * elsewhere (and in tests) the layer keeps them itself, and the test hooks
 * play the user's clicks and a restart of the taskbar. */
#ifndef ORV_UI_SHELLAPI_H
#define ORV_UI_SHELLAPI_H

#include "ui/winuser.h"

ORV_C_BEGIN

typedef struct _NOTIFYICONDATAA {
    DWORD cbSize; /* NOTIFYICONDATA_V1_SIZE or sizeof(NOTIFYICONDATA) */
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    CHAR szTip[64];
} NOTIFYICONDATA, NOTIFYICONDATAA, *PNOTIFYICONDATA;
/* The size the first layout of the record declares. */
#define NOTIFYICONDATA_V1_SIZE 88

#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004

/* FALSE for an unknown size, a window that is not one, an icon added twice
 * or modified or deleted without being there. The tray shows hIcon (given
 * with NIF_ICON), or the system's application icon while the icon has none.
 * The tip is cut to 63 characters. Mouse messages on the icon reach hWnd as uCallbackMessage with
 * the icon id and the mouse message (WM_LBUTTONDBLCLK, WM_RBUTTONUP, ...). */
UIAPI BOOL Shell_NotifyIcon(DWORD Message, PNOTIFYICONDATA Data);
#define Shell_NotifyIconA Shell_NotifyIcon

#define IDANI_CAPTION 3
/* The caption animation from one rectangle to another: nothing to animate
 * here; TRUE. */
UIAPI BOOL DrawAnimatedRects(HWND Window, int Animation, const RECT *From, const RECT *To);

#define SPI_SETWORKAREA 0x002F

/* Whether the desktop shows icons of the notification area (a program that
 * hides a window into the tray needs one to bring it back). */
UIAPI BOOL UiTrayAvailable(void);

/* ---- test hooks ---- */

typedef struct _UI_TRAY_ICON {
    HWND Window;
    UINT Id;
    UINT CallbackMessage;
    HICON Icon;
    CHAR Tip[64];
} UI_TRAY_ICON;
/* The icons shown now; fills at most Count records and gives the number. */
UIAPI int UiTestTrayIcons(UI_TRAY_ICON *Icons, int Count);
/* The user's mouse message on an icon (posted to its window). */
UIAPI BOOL UiTestTrayMouse(HWND Window, UINT Id, UINT MouseMessage);
/* The taskbar restarts: every icon is gone and the top-level windows get the
 * registered message "TaskbarCreated". */
UIAPI void UiTestRestartTaskbar(void);
/* The next Count NIM_ADD calls fail (the taskbar is busy). */
UIAPI void UiTestFailTrayAdd(int Count);
/* UiTrayAvailable answers this (1 or 0) instead of asking the desktop; -1
 * asks the desktop again. */
UIAPI void UiTestSetTrayAvailable(int Available);

ORV_C_END

#endif
