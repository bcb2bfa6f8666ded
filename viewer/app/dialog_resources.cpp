/* The templates of the login and settings dialogs. */
#include "dialog_ids.h"
#include "settings_dialog.h"
#include "ui/commctrl.h"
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

const UI_CONTROL_TEMPLATE kSecurityControls[] = {
    {"Button", "E-Mail Setup", -1, 10, 6, 420, 250, WS_VISIBLE | BS_GROUPBOX, 0},
    {"Static", "STMP Server :", -1, 20, 28, 110, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_SEC_SERVER, 134, 26, 180, 22, kEdit | WS_GROUP, 0},
    {"Static", "Port :", -1, 322, 28, 40, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_SEC_PORT, 364, 26, 56, 22, kEdit | ES_NUMBER, 0},
    {"Static", "Security :", -1, 20, 56, 110, 18, WS_VISIBLE, 0},
    {"ComboBox", "", IDC_SEC_TLS_MODE, 134, 54, 180, 100, WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 0},
    {"Static", "Trusted certificate :", -1, 20, 84, 110, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_SEC_CERTIFICATE, 134, 82, 286, 22, kEdit, 0},
    {"Static", "User Name :", -1, 20, 112, 110, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_SEC_USER, 134, 110, 180, 22, kEdit, 0},
    {"Static", "Password :", -1, 20, 140, 110, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_SEC_PASSWORD, 134, 138, 180, 22, kEdit | ES_PASSWORD, 0},
    {"Static", "", IDC_SEC_PASSWORD_NOTE, 134, 162, 286, 16, WS_VISIBLE, 0},
    {"Static", "Send To :", -1, 20, 184, 110, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_SEC_SEND_TO, 134, 182, 180, 22, kEdit, 0},
    {"Static", "E-Mail", -1, 322, 184, 60, 18, WS_VISIBLE, 0},
    {"Static", "Subject :", -1, 20, 212, 110, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_SEC_SUBJECT, 134, 210, 180, 22, kEdit, 0},
    {"Button", "Test Mail", IDC_SEC_TEST_MAIL, 330, 208, 90, 26, kPush, 0},
    {"Button", "Send E-Mail while detects motion.", IDC_SEC_MAIL_ON_MOTION, 20, 266, 400, 18, kCheck | WS_GROUP, 0},
    {"Button", "Open alarm sound while detects motion.", IDC_SEC_SOUND_ON_MOTION, 20, 288, 400, 18, kCheck, 0},
    {"Button", "Capture still while detects motion.", IDC_SEC_STILL_ON_MOTION, 20, 310, 400, 18, kCheck, 0},
    {"Button", "Send E-Mail while video signal lose.", IDC_SEC_MAIL_ON_LOSS, 20, 332, 400, 18, kCheck, 0},
    {"Button", "Open alarm sound while  video signal lose.", IDC_SEC_SOUND_ON_LOSS, 20, 354, 400, 18, kCheck, 0},
    {"Static", "Signal Detect :", -1, 20, 384, 110, 18, WS_VISIBLE, 0},
    {"Static", "Low", -1, 134, 384, 40, 18, WS_VISIBLE, 0},
    {TRACKBAR_CLASS, "", IDC_SEC_SIGNAL_LEVEL, 174, 380, 160, 26, WS_VISIBLE | WS_TABSTOP | TBS_HORZ, 0},
    {"Static", "High", -1, 340, 384, 40, 18, WS_VISIBLE, 0},
    {"Static", "Motion Detect :", -1, 20, 414, 110, 18, WS_VISIBLE, 0},
    {"Static", "Low", -1, 134, 414, 40, 18, WS_VISIBLE, 0},
    {TRACKBAR_CLASS, "", IDC_SEC_MOTION_LEVEL, 174, 410, 160, 26, WS_VISIBLE | WS_TABSTOP | TBS_HORZ, 0},
    {"Static", "High", -1, 340, 414, 40, 18, WS_VISIBLE, 0},
    {"Button", "Auto logout after ", IDC_SEC_AUTO_LOGOUT, 20, 446, 150, 18, kCheck, 0},
    {"Edit", "", IDC_SEC_MINUTES, 174, 444, 44, 22, kEdit | ES_NUMBER, 0},
    {UPDOWN_CLASS, "", IDC_SEC_MINUTES_SPIN, 218, 444, 18, 22,
     WS_VISIBLE | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS, 0},
    {"Static", " minute.", -1, 240, 446, 80, 18, WS_VISIBLE, 0},
    {"Button", "OK", IDOK, 354, 476, 76, 26, kPush | BS_DEFPUSHBUTTON, 0},
};

const UI_DIALOG_TEMPLATE kDialogs[] = {
    {IDD_LOGIN, UI_LANG_ENGLISH, "Login", 300, 168, kDialogStyle, nullptr, 8, kLoginControls, Count(kLoginControls)},
    {IDD_ACCOUNT, UI_LANG_ENGLISH, "Create Account", 340, 194, kDialogStyle, nullptr, 8, kAccountControls,
     Count(kAccountControls)},
    {IDD_SECURITY, UI_LANG_ENGLISH, "Security Settings", 440, 512, kDialogStyle, nullptr, 8, kSecurityControls,
     Count(kSecurityControls)},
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
