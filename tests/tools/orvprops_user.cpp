// A user in front of orvprops, for its test: this library is preloaded into
// the program (LD_PRELOAD) and sits at the keyboard and the mouse. When the
// program's property frame or source dialog opens, it looks at every page
// in turn by clicking its tab (a PNG of each), goes to the custom-control
// page, clicks the controls it was told to, notes what the device was asked
// to write and how every control of the page stands, and ends the dialog
// with its OK or Cancel button. Message boxes are answered OK and noted.
//
// Told through the environment:
//   ORVPROPS_USER_FOLDER  where the pictures and the report ("report.txt") go;
//                         nothing happens without it
//   ORVPROPS_USER_CLICKS  the controls of the custom-control page to click, in
//                         order, as decimal ids separated by commas
//   ORVPROPS_USER_END     "cancel" ends with Cancel (default: OK)
//
// Report lines:
//   page <index> <title>                 a page of the dialog, seen as page-<index>.png
//   custom <index>                       the tab of the custom-control page
//   click <id>                           a control clicked
//   missing <id>                         a control asked for that is not there or not usable
//   write <register> <value>             a register write the device was asked for during the clicks
//   control <id> <visible> <enabled> <checked> <text>
//   box <caption>|<text>                 a message box
//   end <ok|cancel>
#include <QApplication>
#include <QTabBar>
#include <QWidget>

#include <errno.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/test.h"
#include "ui/dialoghook.h"
#include "ui/png.h"
#include "ui/test.h"
#include "ui/winuser.h"

namespace {

// Set before the program's own start (plain data: no constructor of its own
// runs after that).
char g_folder[4096];
FILE *g_report = nullptr;

std::string Path(const std::string &name) { return std::string(g_folder) + "/" + name; }

void Note(const std::string &line)
{
    if (g_report == nullptr)
        return;
    std::fprintf(g_report, "%s\n", line.c_str());
    std::fflush(g_report);
}

std::vector<int> Clicks()
{
    std::vector<int> ids;
    const char *list = std::getenv("ORVPROPS_USER_CLICKS");
    for (const char *p = list; p != nullptr && *p != '\0';) {
        char *end = nullptr;
        const long id = std::strtol(p, &end, 10);
        if (end == p)
            break;
        ids.push_back(static_cast<int>(id));
        p = *end == ',' ? end + 1 : end;
    }
    return ids;
}

std::string Text(HWND window)
{
    char text[256] = "";
    GetWindowText(window, text, sizeof text);
    return text;
}

// The point a user clicks on a control, in its parent's client area: a box
// or a round button on its mark, anything else in its middle.
POINT Target(HWND parent, HWND control)
{
    RECT r;
    GetWindowRect(control, &r);
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    MapWindowPoints(nullptr, parent, corners, 2);
    const int width = corners[1].x - corners[0].x, height = corners[1].y - corners[0].y;
    const LONG style = GetWindowLongPtr(control, GWL_STYLE) & 0x0F;
    char type[32] = "";
    GetClassName(control, type, sizeof type);
    const bool mark = strcasecmp(type, "Button") == 0 &&
                      (style == BS_AUTORADIOBUTTON || style == BS_AUTOCHECKBOX || style == BS_RADIOBUTTON ||
                       style == BS_CHECKBOX);
    return POINT{corners[0].x + (mark ? std::min(8, width / 2) : width / 2), corners[0].y + height / 2};
}

void ClickControl(HWND parent, HWND control)
{
    const POINT at = Target(parent, control);
    UiTestClick(parent, at.x, at.y, FALSE);
}

// Clicks the n-th tab of the dialog's tab bar as a user does.
bool ClickTab(HWND sheet, int index)
{
    QWidget *window = QApplication::activeWindow();
    QTabBar *tabs = window != nullptr ? window->findChild<QTabBar *>() : nullptr;
    if (tabs == nullptr || index >= tabs->count())
        return false;
    const QPoint at = tabs->mapTo(tabs->window(), tabs->tabRect(index).center());
    UiTestClick(sheet, at.x(), at.y(), FALSE);
    return tabs->currentIndex() == index;
}

int TabCount()
{
    QWidget *window = QApplication::activeWindow();
    QTabBar *tabs = window != nullptr ? window->findChild<QTabBar *>() : nullptr;
    return tabs != nullptr ? tabs->count() : 0;
}

std::string TabTitle(int index)
{
    QWidget *window = QApplication::activeWindow();
    QTabBar *tabs = window != nullptr ? window->findChild<QTabBar *>() : nullptr;
    return tabs != nullptr ? tabs->tabText(index).toStdString() : std::string();
}

// The page of the dialog that is shown now (the visible child with controls
// of its own).
HWND ShownPage(HWND sheet)
{
    for (HWND w = GetWindow(sheet, GW_CHILD); w != nullptr; w = GetWindow(w, GW_HWNDNEXT))
        if (IsWindowVisible(w) && GetWindow(w, GW_CHILD) != nullptr)
            return w;
    return nullptr;
}

constexpr int kReset = 1340;  // the custom-control page's "Reset"

void Drive(void *, HWND sheet)
{
    // Every page, in tab order.
    int custom = -1;
    const int pages = TabCount();
    for (int i = 0; i < pages; ++i) {
        if (!ClickTab(sheet, i) && pages > 1) {
            Note("missing tab " + std::to_string(i));
            continue;
        }
        Note("page " + std::to_string(i) + " " + TabTitle(i));
        if (!UiSaveWindowPng(sheet, Path("page-" + std::to_string(i) + ".png").c_str()))
            Note("no picture of page " + std::to_string(i));
        HWND page = ShownPage(sheet);
        if (page != nullptr && GetDlgItem(page, kReset) != nullptr)
            custom = i;
    }
    if (custom >= 0 && pages > 1)
        ClickTab(sheet, custom);
    Note("custom " + std::to_string(custom));
    HWND page = custom >= 0 ? ShownPage(sheet) : nullptr;
    if (page != nullptr) {
        const size_t before = MediaTestHostRegisterWrites(nullptr, 0);
        for (int id : Clicks()) {
            HWND control = GetDlgItem(page, id);
            if (control == nullptr || !IsWindowVisible(control) || !IsWindowEnabled(control)) {
                Note("missing " + std::to_string(id));
                continue;
            }
            Note("click " + std::to_string(id));
            ClickControl(page, control);
        }
        const size_t total = MediaTestHostRegisterWrites(nullptr, 0);
        std::vector<unsigned short> writes(2 * total);
        MediaTestHostRegisterWrites(reinterpret_cast<unsigned short (*)[2]>(writes.data()), total);
        for (size_t i = before; i < total; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "write 0x%03x 0x%02x", writes[2 * i], writes[2 * i + 1]);
            Note(line);
        }
        for (HWND c = GetWindow(page, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
            const int id = GetDlgCtrlID(c);
            if (id <= 0 || id == 0xFFFF)
                continue;
            Note("control " + std::to_string(id) + " " + (IsWindowVisible(c) ? "1" : "0") + " " +
                 (IsWindowEnabled(c) ? "1" : "0") + " " +
                 (SendMessage(c, BM_GETCHECK, 0, 0) == BST_CHECKED ? "1" : "0") + " " + Text(c));
        }
        UiSaveWindowPng(sheet, Path("custom-after.png").c_str());
    }
    const char *end = std::getenv("ORVPROPS_USER_END");
    const bool cancel = end != nullptr && std::strcmp(end, "cancel") == 0;
    Note(std::string("end ") + (cancel ? "cancel" : "ok"));
    if (HWND button = GetDlgItem(sheet, cancel ? IDCANCEL : IDOK))
        ClickControl(sheet, button);
}

void Answer(void *, const UI_DIALOG_REQUEST *request, UI_DIALOG_ANSWER *answer)
{
    Note(std::string("box ") + (request->Caption != nullptr ? request->Caption : "") + "|" +
         (request->Text != nullptr ? request->Text : ""));
    answer->Result = IDOK;
}

__attribute__((constructor)) void Sit()
{
    // Only in the program itself: what it starts (the device host) runs
    // without the user.
    const char *folder = std::getenv("ORVPROPS_USER_FOLDER");
    unsetenv("LD_PRELOAD");
    if (folder == nullptr || folder[0] == '\0' || std::strcmp(program_invocation_short_name, "orvprops") != 0)
        return;
    std::snprintf(g_folder, sizeof g_folder, "%s", folder);
    g_report = std::fopen(Path("report.txt").c_str(), "w");
    UiTestSetModalHook(Drive, nullptr);
    UiSetDialogHook(Answer, nullptr);
}

}  // namespace
