/* The templates of the login and settings dialogs. */
#include "dialog_ids.h"
#include "settings_dialog.h"
#include "ui/resource.h"
#include "ui/winuser.h"

namespace {

template <typename T, int N> constexpr int Count(const T (&)[N]) { return N; }

constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr DWORD kEdit = WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL;
constexpr DWORD kCheck = WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr DWORD kPush = WS_VISIBLE | WS_TABSTOP;

const UI_CONTROL_TEMPLATE kLoginControls[] = {
    {"Static", "Please Login", -1, 20, 12, 260, 18, WS_VISIBLE, 0},
    {"Static", "USER:", -1, 20, 42, 80, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_LOGIN_USER, 104, 40, 176, 22, kEdit | WS_GROUP, 0},
    {"Static", "PASSWORD:", -1, 20, 72, 80, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_LOGIN_PASSWORD, 104, 70, 176, 22, kEdit | ES_PASSWORD, 0},
    {"Button", "Exit   Tessavue  Application.", IDC_LOGIN_EXIT, 20, 102, 200, 18,
     WS_DISABLED | BS_AUTOCHECKBOX, 0},
    {"Button", "Login", IDOK, 204, 130, 76, 26, kPush | BS_DEFPUSHBUTTON, 0},
};

const UI_CONTROL_TEMPLATE kAccountControls[] = {
    {"Static", "", IDC_ACCOUNT_NOTE, 20, 12, 300, 40, WS_VISIBLE, 0},
    {"Static", "User Name :", -1, 20, 64, 120, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_LOGIN_USER, 144, 62, 176, 22, kEdit | WS_GROUP, 0},
    {"Static", "Password :", -1, 20, 94, 120, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_LOGIN_PASSWORD, 144, 92, 176, 22, kEdit | ES_PASSWORD, 0},
    {"Static", "Confirm Password :", -1, 20, 124, 120, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_LOGIN_CONFIRM, 144, 122, 176, 22, kEdit | ES_PASSWORD, 0},
    {"Button", "OK", IDOK, 244, 156, 76, 26, kPush | BS_DEFPUSHBUTTON, 0},
};

const UI_DIALOG_TEMPLATE kDialogs[] = {
    {IDD_LOGIN, UI_LANG_ENGLISH, "Login", 300, 168, kDialogStyle, nullptr, 8, kLoginControls, Count(kLoginControls)},
    {IDD_ACCOUNT, UI_LANG_ENGLISH, "Create Account", 340, 194, kDialogStyle, nullptr, 8, kAccountControls,
     Count(kAccountControls)},
};

} // namespace

void RegisterSettingsDialogs()
{
    static const bool done = [] {
        UiAddDialogs(kDialogs, Count(kDialogs));
        return true;
    }();
    (void)done;
}
