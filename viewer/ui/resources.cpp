/* The viewer's resource tables. */
#include "resources.h"

#include <cstdio>
#include <string>
#include <vector>

#include "resource_ids.h"
#include "ui/resource.h"
#include "ui/winuser.h"

namespace {

template <typename T, int N> constexpr int Count(const T (&)[N]) { return N; }

const UI_CONTROL_TEMPLATE kAboutControls[] = {
    {"Static", "", IDC_ABOUT_ICON, 14, 14, 32, 32, WS_VISIBLE | SS_ICON, 0},
    {"Static", "T e s s a v u e", IDC_ABOUT_NAME, 60, 14, 220, 16, WS_VISIBLE, 0},
    {"Static", "Version: 2.0.0", IDC_ABOUT_VERSION, 60, 34, 220, 16, WS_VISIBLE, 0},
    {"Static", "", IDC_ABOUT_CREDIT, 60, 54, 220, 16, WS_VISIBLE, 0},
    {"Button", "OK", IDOK, 212, 86, 76, 26, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 0},
};

const UI_CONTROL_TEMPLATE kSplashControls[] = {
    {"Button", "", IDC_SPLASH_BAR, 148, 306, 172, 14, WS_VISIBLE, 0},
};

const UI_DIALOG_TEMPLATE kDialogs[] = {
    {IDD_ABOUTBOX, UI_LANG_ENGLISH, "About...", 300, 124, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
     nullptr, 8, kAboutControls, Count(kAboutControls)},
    {IDD_SPLASH, UI_LANG_ENGLISH, "", 450, 376, WS_POPUP, nullptr, 9, kSplashControls, Count(kSplashControls)},
};

const UI_MENU_ITEM kTrayMenu[] = {
    {0, "Tray", 0, MF_POPUP},
    {1, "Show", ID_TRAY_SHOW, 0},
    {1, "Exit", ID_TRAY_EXIT, 0},
};

/* Every bitmap the artwork script draws is "artwork/bmp/<id>.bmp". */
const UINT kBitmapIds[] = {IDB_SPLASH, IDB_SPLASH_BAR, IDB_SPLASH_BAR_MASK, IDB_SPLASH_BAR_OFF};
const UI_FILE_RESOURCE kIcons[] = {{IDR_MAINFRAME, "artwork/icon/128.png", 0, 0},
                                   {IDR_TRAY, "artwork/icon/194.png", 0, 0}};
const UI_FILE_RESOURCE kCursors[] = {{IDC_BUTTON_CURSOR, "artwork/cursor/193.png", 2, 2}};

} // namespace

void RegisterViewerResources()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    UiAddDialogs(kDialogs, Count(kDialogs));
    UiAddMenu(IDR_TRAY, kTrayMenu, Count(kTrayMenu));
    static std::vector<std::string> names;
    static std::vector<UI_FILE_RESOURCE> bitmaps;
    for (UINT id : kBitmapIds) {
        char name[64];
        std::snprintf(name, sizeof(name), "artwork/bmp/%u.bmp", id);
        names.emplace_back(name);
    }
    for (size_t i = 0; i < names.size(); ++i)
        bitmaps.push_back(UI_FILE_RESOURCE{kBitmapIds[i], names[i].c_str(), 0, 0});
    UiAddBitmaps(bitmaps.data(), static_cast<int>(bitmaps.size()));
    UiAddIcons(kIcons, Count(kIcons));
    UiAddCursors(kCursors, Count(kCursors));
}
