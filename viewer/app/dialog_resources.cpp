/* The templates of the login and settings dialogs. */
#include "dialog_ids.h"
#include "settings_dialog.h"
#include "ui/commctrl.h"
#include "ui/resource.h"
#include "ui/winuser.h"

namespace {

// Describes the login and settings dialogs as constant tables and hands them over for
// registration. Each dialog has a table of its controls, built from a few shared style sets, and
// kDialogs ties each table to a dialog id, a title, a size and a control count.
// RegisterSettingsDialogs adds the whole list once, however often it is called. The tables fix
// only the look and the starting state; ranges, list entries and field values have to come from
// the dialogs' own code. Count takes the length from the array type, so a row added to a table is
// counted without further edits.
template <typename T, int N> constexpr int Count(const T (&)[N]) { return N; }

// WS_VISIBLE is not part of this set, in contrast to the control styles below.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
// ES_AUTOHSCROLL lets the text run on beyond the width of the field; without it typing would stop
// at the edge.
constexpr DWORD kEdit = WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL;
// An automatic check box flips its own mark on a click, so the dialog only needs to read the
// state.
constexpr DWORD kCheck = WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
// A plain push button has the style value 0, so no button style is named here. BS_DEFPUSHBUTTON is
// added in the tables to the button that Enter should press.
constexpr DWORD kPush = WS_VISIBLE | WS_TABSTOP;

// The numbers after the id are x, y, width and height: the Login button starts at 204 and is 76
// wide, so it ends at 280, 20 short of the dialog's width of 300. The exit check box has
// WS_DISABLED and no WS_VISIBLE, so it neither shows nor takes clicks until code changes that. The
// id -1 is shared by the fixed labels and cannot pick out one of them.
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

// The name and password fields carry the same ids as in the login dialog, so a lookup must go
// through the right dialog. The note has an id of its own, unlike the labels with -1, because its
// text starts empty; its height of 40 leaves room for two lines where the other labels have 18.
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

// The minutes spin stands flush with its edit, which starts at 174 and is 44 wide, hence x = 218.
// UDS_SETBUDDYINT makes the spin write its position into its buddy, but without UDS_AUTOBUDDY the
// order of the rows does not pair the two; that is left to the dialog's code, as are the ranges of
// both sliders. ES_NUMBER keeps letters from being typed, yet an empty field remains possible and
// has to be handled when it is read. The security box spells out the styles of kList, which is
// declared only further down.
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

// An automatic radio button clears the others of its group. A group runs from one control with
// WS_GROUP up to the next, so the order of the rows and the place of that style decide which
// buttons exclude each other.
constexpr DWORD kRadio = WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON;
// The height given for a drop-down list takes in its opened part. A value of 100 or 120 therefore
// does not cover the rows below while the list is closed.
constexpr DWORD kList = WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL;

// The active-channel boxes use four ids in a row counted from IDC_CH_ACTIVE_1, so the next three
// numbers must stay free in this dialog. Manual and Automatic exclude each other up to the
// WS_GROUP of the first of these boxes. The three stream radios are hidden and disabled and form a
// group of their own, which the WS_GROUP on OK closes. OK goes by IDC_CH_OK and is not a default
// button, unlike in the dialogs that use IDOK.
const UI_CONTROL_TEMPLATE kChannelControls[] = {
    {"Button", "Channel Description", -1, 10, 6, 380, 136, WS_VISIBLE | BS_GROUPBOX, 0},
    {"Static", "CH1", -1, 20, 28, 40, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_CH_DESCRIPTION_1, 64, 26, 316, 22, kEdit | WS_GROUP, 0},
    {"Static", "CH2", -1, 20, 56, 40, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_CH_DESCRIPTION_2, 64, 54, 316, 22, kEdit, 0},
    {"Static", "CH3", -1, 20, 84, 40, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_CH_DESCRIPTION_3, 64, 82, 316, 22, kEdit, 0},
    {"Static", "CH4", -1, 20, 112, 40, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_CH_DESCRIPTION_4, 64, 110, 316, 22, kEdit, 0},
    {"Button", "Channel Control", -1, 10, 148, 380, 150, WS_VISIBLE | BS_GROUPBOX, 0},
    {"Button", "Manual", IDC_CH_MANUAL, 20, 168, 100, 18, kRadio | WS_GROUP, 0},
    {"Button", "Automatic", IDC_CH_AUTOMATIC, 130, 168, 100, 18, kRadio, 0},
    {"Static", "Active  Channel: ", -1, 20, 196, 110, 18, WS_VISIBLE, 0},
    {"Button", "CH1", IDC_CH_ACTIVE_1, 134, 196, 56, 18, kCheck | WS_GROUP, 0},
    {"Button", "CH2", IDC_CH_ACTIVE_1 + 1, 190, 196, 56, 18, kCheck, 0},
    {"Button", "CH3", IDC_CH_ACTIVE_1 + 2, 246, 196, 56, 18, kCheck, 0},
    {"Button", "CH4", IDC_CH_ACTIVE_1 + 3, 302, 196, 56, 18, kCheck, 0},
    {"Static", "Turning Time   :", -1, 20, 224, 110, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_CH_TURNING_TIME, 134, 222, 60, 22, kEdit | ES_NUMBER, 0},
    {"Static", "sec.", -1, 200, 224, 40, 18, WS_VISIBLE, 0},
    {"Static", "Fast Turning   : ", -1, 20, 252, 110, 18, WS_VISIBLE, 0},
    {"Button", "Enable", IDC_CH_FAST_TURNING, 134, 252, 80, 18, kCheck, 0},
    {"Static", "Channel Signal Filter :", -1, 20, 276, 140, 18, WS_VISIBLE, 0},
    {"Button", "Reset", IDC_CH_RESET, 164, 272, 70, 22, kPush, 0},
    {"Button", "", IDC_CH_STREAM_NONE, 0, 0, 10, 10, WS_DISABLED | BS_AUTORADIOBUTTON | WS_GROUP, 0},
    {"Button", "", IDC_CH_STREAM_1, 0, 0, 10, 10, WS_DISABLED | BS_AUTORADIOBUTTON, 0},
    {"Button", "", IDC_CH_STREAM_2, 0, 0, 10, 10, WS_DISABLED | BS_AUTORADIOBUTTON, 0},
    {"Button", "OK", IDC_CH_OK, 314, 306, 76, 26, kPush | WS_GROUP, 0},
};

// Two pairs of radios stand here, one for the still mode and one for the path. The WS_GROUP on
// IDC_IMG_SAME_PATH parts them; without it a choice of path would clear the choice of mode, as the
// frame between them starts no group. The path edit's WS_GROUP ends the second pair. The interval
// spin joins its edit at 154 + 60 = 214.
const UI_CONTROL_TEMPLATE kImageControls[] = {
    {"Static", "Between", -1, 20, 16, 70, 18, WS_VISIBLE, 0},
    {DATETIMEPICK_CLASS, "", IDC_IMG_START, 94, 12, 120, 24, WS_VISIBLE | WS_TABSTOP | DTS_SHORTDATEFORMAT | WS_GROUP, 0},
    {"Static", "and", -1, 224, 16, 30, 18, WS_VISIBLE, 0},
    {DATETIMEPICK_CLASS, "", IDC_IMG_END, 258, 12, 120, 24, WS_VISIBLE | WS_TABSTOP | DTS_SHORTDATEFORMAT, 0},
    {"Static", "Timer distance      :", -1, 20, 50, 130, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_IMG_INTERVAL, 154, 48, 60, 22, kEdit | ES_NUMBER, 0},
    {UPDOWN_CLASS, "", IDC_IMG_INTERVAL_SPIN, 214, 48, 18, 22,
     WS_VISIBLE | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS, 0},
    {"Static", "Second", -1, 240, 50, 60, 18, WS_VISIBLE, 0},
    {"Static", "Capture still mode :", -1, 20, 82, 130, 18, WS_VISIBLE, 0},
    {"Button", "single      (day/per)", IDC_IMG_SINGLE, 154, 82, 130, 18, kRadio | WS_GROUP, 0},
    {"Button", "sequence", IDC_IMG_SEQUENCE, 290, 82, 90, 18, kRadio, 0},
    {"Button", "Save Image Path", -1, 10, 108, 380, 100, WS_VISIBLE | BS_GROUPBOX, 0},
    {"Button", "Save to same path", IDC_IMG_SAME_PATH, 20, 128, 160, 18, kRadio | WS_GROUP, 0},
    {"Button", "Save to specified path", IDC_IMG_OWN_PATH, 190, 128, 180, 18, kRadio, 0},
    {"Edit", "", IDC_IMG_PATH, 20, 156, 270, 22, kEdit | WS_GROUP, 0},
    {"Button", "Browse", IDC_IMG_BROWSE, 300, 154, 80, 26, kPush, 0},
    {"Button", "OK", IDC_IMG_OK, 314, 218, 76, 26, kPush, 0},
};

// The upper rows concern the recording and the frame below them the account. RunSystemSettings can
// take over the first part even when the dialog does not end with OK, so the two should stay
// independent. The frame ends at 132 + 148 = 280, and OK stands below it at 290.
const UI_CONTROL_TEMPLATE kSystemControls[] = {
    {"Static", "Settings AVI file counter :", -1, 20, 16, 170, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_SYS_COUNTER, 194, 14, 80, 22, kEdit | ES_NUMBER | WS_GROUP, 0},
    {"Static", "Settings Video Resolution : ", -1, 20, 46, 170, 18, WS_VISIBLE, 0},
    {"ComboBox", "", IDC_SYS_SIZE, 194, 44, 120, 100, kList, 0},
    {"Static", "Save to specified path :", -1, 20, 76, 170, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_SYS_PATH, 20, 98, 300, 22, kEdit, 0},
    {"Button", "Browse", IDC_SYS_BROWSE, 326, 96, 80, 26, kPush, 0},
    {"Button", "Manage User", -1, 10, 132, 400, 148, WS_VISIBLE | BS_GROUPBOX, 0},
    {"Static", "User Name :", -1, 20, 154, 150, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_SYS_USER, 174, 152, 176, 22, kEdit, 0},
    {"Static", "Password :", -1, 20, 182, 150, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_SYS_PASSWORD, 174, 180, 176, 22, kEdit | ES_PASSWORD, 0},
    {"Static", "Confirm Password :", -1, 20, 210, 150, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_SYS_CONFIRM, 174, 208, 176, 22, kEdit | ES_PASSWORD, 0},
    {"Static", "Current Password :", -1, 20, 246, 150, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_SYS_CURRENT_PASSWORD, 174, 244, 176, 22, kEdit | ES_PASSWORD, 0},
    {"Button", "OK", IDOK, 334, 290, 76, 26, kPush | BS_DEFPUSHBUTTON, 0},
};

// Two buttons read "Settings" and differ only by id, one beside the audio device and one beside
// the output path, so they must be told apart by id and not by caption. "Enable audio" is a push
// button and keeps no mark of its own; whether the audio is on has to be held elsewhere.
const UI_CONTROL_TEMPLATE kRecordControls[] = {
    {"Button", "Audio Recorder", -1, 10, 6, 400, 110, WS_VISIBLE | BS_GROUPBOX, 0},
    {"Static", "Audio device:", -1, 20, 28, 120, 18, WS_VISIBLE, 0},
    {"ComboBox", "", IDC_REC_AUDIO_DEVICE, 144, 26, 170, 120, kList | WS_GROUP, 0},
    {"Button", "Settings", IDC_REC_CHANNEL_SETTINGS, 320, 24, 80, 26, kPush, 0},
    {"Static", "Audio compressor:", -1, 20, 58, 120, 18, WS_VISIBLE, 0},
    {"ComboBox", "", IDC_REC_AUDIO_COMPRESSOR, 144, 56, 170, 120, kList, 0},
    {"Button", "Enable audio", IDC_REC_AUDIO_MONITOR, 144, 84, 120, 26, kPush, 0},
    {"Button", "Recorder Settings", -1, 10, 122, 400, 64, WS_VISIBLE | BS_GROUPBOX, 0},
    {"Static", "Output file path:", -1, 20, 144, 120, 18, WS_VISIBLE, 0},
    {"Edit", "", IDC_REC_PATH, 144, 142, 170, 22, kEdit, 0},
    {"Button", "Settings", IDC_REC_SYSTEM_SETTINGS, 320, 140, 80, 26, kPush, 0},
    {"Button", "Video Recorder", -1, 10, 192, 400, 56, WS_VISIBLE | BS_GROUPBOX, 0},
    {"Static", "Video compressor:", -1, 20, 214, 120, 18, WS_VISIBLE, 0},
    {"ComboBox", "", IDC_REC_VIDEO_COMPRESSOR, 144, 212, 256, 120, kList, 0},
    {"Button", "OK", IDOK, 334, 258, 76, 26, kPush | BS_DEFPUSHBUTTON, 0},
};

// The path, the sound list and their buttons start visible but greyed, set in under the check box
// they follow. They take no input until the dialog's code enables them, also when a box is ticked
// from the start.
const UI_CONTROL_TEMPLATE kMonitorControls[] = {
    {"Button", "Scan object while detects motion.", IDC_MON_SCAN, 20, 14, 360, 18, kCheck | WS_GROUP, 0},
    {"Button", "Capture still  while detects motion.", IDC_MON_STILL, 20, 42, 360, 18, kCheck, 0},
    {"Edit", "", IDC_MON_PATH, 40, 66, 250, 22, kEdit | WS_DISABLED, 0},
    {"Button", "Browse", IDC_MON_BROWSE, 296, 64, 80, 26, kPush | WS_DISABLED, 0},
    {"Button", "Open alarm sound while detects motion.", IDC_MON_SOUND, 20, 100, 360, 18, kCheck, 0},
    {"ComboBox", "", IDC_MON_SOUNDS, 40, 124, 250, 140, kList | WS_DISABLED, 0},
    {"Button", "Play", IDC_MON_PLAY, 296, 122, 80, 26, kPush | WS_DISABLED, 0},
    {"Button", "OK", IDC_MON_OK, 300, 164, 76, 26, kPush, 0},
};

// Each entry names its control table twice, as the pointer and inside Count, and both must be the
// same table. With kLoginControls (7 rows) and the count of kAccountControls (8), the reader would
// run one row past the end. The size does not follow the rows: in Security Settings OK ends at 476
// + 26 = 502, 10 short of the height of 512, so a row added at the bottom needs a larger height
// here too.
const UI_DIALOG_TEMPLATE kDialogs[] = {
    {IDD_LOGIN, UI_LANG_ENGLISH, "Login", 300, 168, kDialogStyle, nullptr, 8, kLoginControls, Count(kLoginControls)},
    {IDD_ACCOUNT, UI_LANG_ENGLISH, "Create Account", 340, 194, kDialogStyle, nullptr, 8, kAccountControls,
     Count(kAccountControls)},
    {IDD_SECURITY, UI_LANG_ENGLISH, "Security Settings", 440, 512, kDialogStyle, nullptr, 8, kSecurityControls,
     Count(kSecurityControls)},
    {IDD_CHANNEL, UI_LANG_ENGLISH, "Channel Settings", 400, 342, kDialogStyle, nullptr, 8, kChannelControls,
     Count(kChannelControls)},
    {IDD_IMAGE_SETTINGS, UI_LANG_ENGLISH, "Settings", 400, 254, kDialogStyle, nullptr, 8, kImageControls,
     Count(kImageControls)},
    {IDD_SYSTEM, UI_LANG_ENGLISH, "System settings", 420, 326, kDialogStyle, nullptr, 8, kSystemControls,
     Count(kSystemControls)},
    {IDD_RECORD, UI_LANG_ENGLISH, "Record settings", 420, 294, kDialogStyle, nullptr, 8, kRecordControls,
     Count(kRecordControls)},
    {IDD_MONITOR, UI_LANG_ENGLISH, "Monitor Settings", 390, 200, kDialogStyle, nullptr, 8, kMonitorControls,
     Count(kMonitorControls)},
};

} // namespace

// Has to run before one of these dialogs is opened by its id, and may be called again before each
// of them.
void RegisterSettingsDialogs()
{
    // A local static is initialised the first time control passes here, and later calls skip the
    // lambda. The language also makes callers on other threads wait for the first one to finish.
    static const bool done = [] {
        // The tables have static storage, so pointers to them stay valid for the whole run of the
        // program.
        UiAddDialogs(kDialogs, Count(kDialogs));
        // The value itself means nothing; it only gives the static something to be initialised
        // with.
        return true;
    }();
    (void)done;
}
