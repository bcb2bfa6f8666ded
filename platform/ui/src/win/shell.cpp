/* Tray icons: the layer's own record of each icon, shown with
 * QSystemTrayIcon where the desktop has a tray. */
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cstring>
#include <map>

#include "internal.h"
#include "ui/shellapi.h"

namespace orv::ui {

namespace {

// Keeps a record of each tray icon by window and id and mirrors it in a QSystemTrayIcon where
// there is a tray. Shell_NotifyIcon adds, changes and deletes records through Apply and Show;
// without a tray the record is still kept and shown stays null. Clicks on the Qt icon go through
// UiTestTrayMouse, the same way a test simulates them, and reach the owner as its posted callback
// message.
struct TrayIcon {
    UI_TRAY_ICON record{};
    QSystemTrayIcon *shown = nullptr;
};

std::map<std::pair<HWND, UINT>, TrayIcon> &Icons()
{
    static auto *icons = new std::map<std::pair<HWND, UINT>, TrayIcon>;
    return *icons;
}

// How many of the coming NIM_ADD calls are to fail; each failure takes one off.
int fail_add = 0;
int tray_available = -1; /* a test's answer, -1: the desktop's */

// HaveApplication comes first, so Qt is not asked about the tray before there is an application
// object.
bool SystemTray() { return HaveApplication() && QSystemTrayIcon::isSystemTrayAvailable(); }

/* What the tray shows for an icon: its own picture, else (no icon given, or
 * a handle that is none) the system's application icon, so that the slot is
 * never empty: a window hidden into the tray comes back only through it. */
QIcon TrayPicture(HICON icon)
{
    QImage picture = IconPicture(icon);
    if (picture.isNull())
        picture = IconPicture(LoadIcon(nullptr, IDI_APPLICATION));
    return QIcon(QPixmap::fromImage(picture));
}

// Takes over only the fields named in uFlags, so the others keep their earlier values. The record
// is updated even when no Qt icon is shown.
void Apply(const NOTIFYICONDATA &data, TrayIcon &icon)
{
    if (data.uFlags & NIF_MESSAGE)
        icon.record.CallbackMessage = data.uCallbackMessage;
    if (data.uFlags & NIF_ICON)
        icon.record.Icon = data.hIcon;
    if (data.uFlags & NIF_TIP) {
        /* At most 63 characters and the terminator, whatever the caller left in the record. */
        size_t n = strnlen(data.szTip, sizeof(data.szTip) - 1);
        // Clearing the whole field ends the copied text and leaves nothing of a longer tip behind
        // it.
        std::memset(icon.record.Tip, 0, sizeof(icon.record.Tip));
        std::memcpy(icon.record.Tip, data.szTip, n);
    }
    if (icon.shown == nullptr)
        return;
    if (data.uFlags & NIF_ICON)
        icon.shown->setIcon(TrayPicture(icon.record.Icon));
    icon.shown->setToolTip(QString::fromUtf8(icon.record.Tip));
}

void Show(TrayIcon &icon)
{
    if (!SystemTray())
        return;
    HWND hwnd = icon.record.Window;
    UINT id = icon.record.Id;
    icon.shown = new QSystemTrayIcon;
    icon.shown->setIcon(TrayPicture(icon.record.Icon));
    icon.shown->setToolTip(QString::fromUtf8(icon.record.Tip));
    // The handler keeps the window and id by value and looks the record up at each click, so a
    // callback message changed later by NIM_MODIFY is used. A double click becomes
    // WM_LBUTTONDBLCLK, a context request WM_RBUTTONUP, and every other reason WM_LBUTTONUP.
    QObject::connect(icon.shown, &QSystemTrayIcon::activated, [hwnd, id](QSystemTrayIcon::ActivationReason why) {
        UINT mouse = why == QSystemTrayIcon::DoubleClick ? WM_LBUTTONDBLCLK
                     : why == QSystemTrayIcon::Context   ? WM_RBUTTONUP
                                                          : WM_LBUTTONUP;
        UiTestTrayMouse(hwnd, id, mouse);
    });
    icon.shown->show();
}

} // namespace

} // namespace orv::ui

using namespace orv::ui;

extern "C" {

BOOL UiTrayAvailable(void)
{
    using namespace orv::ui;
    if (tray_available >= 0)
        return tray_available != 0;
    return SystemTray() ? TRUE : FALSE;
}

// A negative value returns to the desktop's own answer; others become 0 or 1, so 7 is stored as 1.
// Only UiTrayAvailable looks at it, not Show.
void UiTestSetTrayAvailable(int available) { orv::ui::tray_available = available < 0 ? -1 : (available != 0); }

BOOL Shell_NotifyIcon(DWORD message, PNOTIFYICONDATA data)
{
    // Both the first, shorter record size and the full one are accepted.
    if (data == nullptr || (data->cbSize != NOTIFYICONDATA_V1_SIZE && data->cbSize != sizeof(NOTIFYICONDATA)) ||
        !IsWindow(data->hWnd))
        return FALSE;
    auto key = std::make_pair(data->hWnd, data->uID);
    auto found = Icons().find(key);
    switch (message) {
    case NIM_ADD: {
        if (found != Icons().end())
            return FALSE;
        if (fail_add > 0) {
            --fail_add;
            return FALSE;
        }
        TrayIcon &icon = Icons()[key];
        icon.record.Window = data->hWnd;
        icon.record.Id = data->uID;
        // Apply runs while shown is still null and so only fills the record, from which Show then
        // builds the Qt icon.
        Apply(*data, icon);
        Show(icon);
        return TRUE;
    }
    case NIM_MODIFY:
        if (found == Icons().end())
            return FALSE;
        Apply(*data, found->second);
        return TRUE;
    case NIM_DELETE:
        if (found == Icons().end())
            return FALSE;
        delete found->second.shown;
        Icons().erase(found);
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL DrawAnimatedRects(HWND, int, const RECT *, const RECT *) { return TRUE; }

// Copies at most count records but returns the number of all icons: with three icons and a count
// of 2, two are copied and 3 is returned. A null array just counts.
int UiTestTrayIcons(UI_TRAY_ICON *icons, int count)
{
    int i = 0;
    for (auto &[key, icon] : Icons()) {
        if (icons != nullptr && i < count)
            icons[i] = icon.record;
        ++i;
    }
    return i;
}

BOOL UiTestTrayMouse(HWND hwnd, UINT id, UINT mouse)
{
    auto found = Icons().find(std::make_pair(hwnd, id));
    if (found == Icons().end() || found->second.record.CallbackMessage == 0)
        return FALSE;
    // The id travels as wParam and the mouse message as lParam.
    return PostMessage(hwnd, found->second.record.CallbackMessage, id, mouse);
}

void UiTestRestartTaskbar(void)
{
    for (auto &[key, icon] : Icons())
        delete icon.shown;
    // Emptied before the broadcast, so an owner that answers TaskbarCreated with NIM_ADD is not
    // turned down as a duplicate.
    Icons().clear();
    UINT created = RegisterWindowMessage("TaskbarCreated");
    for (HWND w = FindWindowEx(nullptr, nullptr, nullptr, nullptr); w != nullptr; w = FindWindowEx(nullptr, w, nullptr, nullptr))
        PostMessage(w, created, 0, 0);
}

void UiTestFailTrayAdd(int count) { fail_add = count; }

} // extern "C"
