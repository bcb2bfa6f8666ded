// Runvale's resources: the main window and about box templates, the strings
// and the icon.
#include "resource.h"

#include "ui/resource.h"
#include "ui/winuser.h"

namespace {

const UI_CONTROL_TEMPLATE kAboutControls[] = {
    {"Static", "", IDC_ABOUT_ICON, 16, 16, 32, 32, WS_VISIBLE | SS_ICON, 0},
    {"Static", "Runvale 1.0 版", IDC_ABOUT_VERSION, 64, 16, 200, 18, WS_VISIBLE | SS_LEFT | 0x80 /* SS_NOPREFIX */, 0},
    {"Static", "版权所有 (C) Velmora", IDC_ABOUT_NOTICE, 64, 40, 200, 18, WS_VISIBLE | SS_LEFT, 0},
    {"Button", "确定", IDOK, 270, 14, 76, 26, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 0},
};

const UI_DIALOG_TEMPLATE kDialogs[] = {
    {IDD_ABOUTBOX, UI_LANG_ENGLISH, "关于 Runvale", 360, 76, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
     "宋体", 9, kAboutControls, static_cast<int>(sizeof kAboutControls / sizeof kAboutControls[0])},
    /* A popup with a thin border and no caption, no controls of its own; the
     * skin sizes it. */
    {IDD_RUNVALE_DIALOG, UI_LANG_ENGLISH, "Runvale", 320, 200, WS_POPUP | WS_VISIBLE | WS_BORDER, "宋体", 9,
     nullptr, 0},
};

const UI_STRING kStrings[] = {
    {IDS_ABOUTBOX, "关于 Runvale(&A)..."},
    {IDS_SKIN_ERROR, "Skin错误"},
};

std::string icon_file;
UI_FILE_RESOURCE icons[1];

} // namespace

void RegisterLauncherResources(const std::string &program_folder)
{
    UiAddDialogs(kDialogs, static_cast<int>(sizeof kDialogs / sizeof kDialogs[0]));
    UiAddStrings(UI_LANG_ENGLISH, kStrings, static_cast<int>(sizeof kStrings / sizeof kStrings[0]));
    icon_file = program_folder + "/Runvale.png";
    icons[0] = UI_FILE_RESOURCE{IDR_MAINFRAME, icon_file.c_str(), 0, 0};
    UiAddIcons(icons, 1);
}
