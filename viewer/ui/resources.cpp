/* The viewer's resource tables. */
#include "resources.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "main_skin.h"
#include "resource_ids.h"
#include "ui/resource.h"
#include "ui/winuser.h"

namespace {

// Builds the tables that describe the viewer's dialogs, tray menu, bitmaps, icons and cursors, and
// hands them to the UI library in RegisterViewerResources. Most are constant arrays; the main
// dialog's controls and the bitmap list are put together at run time from the skin table, so a new
// skin entry brings its control and its bitmap files along, and needs a change here only for a
// special style. The tables hold plain pointers, so what they point to has static storage and is
// left unchanged once registered.
template <typename T, int N> constexpr int Count(const T (&)[N]) { return N; }

const UI_CONTROL_TEMPLATE kAboutControls[] = {
    {"Static", "", IDC_ABOUT_ICON, 14, 14, 32, 32, WS_VISIBLE | SS_ICON, 0},
    {"Static", "T e s s a v u e", IDC_ABOUT_NAME, 60, 14, 220, 16, WS_VISIBLE, 0},
    {"Static", "Version: 2.0.0", IDC_ABOUT_VERSION, 60, 34, 220, 16, WS_VISIBLE, 0},
    {"Static", "", IDC_ABOUT_CREDIT, 60, 54, 220, 16, WS_VISIBLE, 0},
    {"Button", "OK", IDOK, 212, 86, 76, 26, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 0},
};

// The bar's id has the same value, 1027, as the main window's system settings button. Control ids
// need to be unique only within one dialog.
const UI_CONTROL_TEMPLATE kSplashControls[] = {
    {"Button", "", IDC_SPLASH_BAR, 148, 306, 172, 14, WS_VISIBLE, 0},
};

/* The main window's controls that carry no skin: the panes (at the places of
 * the four-pane layout), the hidden single view, lists and edit, and the
 * controls that are made hidden and disabled. */
const UI_CONTROL_TEMPLATE kMainPlainControls[] = {
    {"Static", "", IDC_PANE_CH1, 21, 18, 322, 242, WS_VISIBLE | SS_NOTIFY | WS_GROUP, 0},
    {"Static", "", IDC_PANE_CH2, 344, 18, 322, 242, WS_VISIBLE | SS_NOTIFY, 0},
    {"Static", "", IDC_PANE_CH3, 21, 261, 322, 242, WS_VISIBLE | SS_NOTIFY, 0},
    {"Static", "", IDC_PANE_CH4, 344, 261, 322, 242, WS_VISIBLE | SS_NOTIFY, 0},
    {"Static", "", IDC_SINGLE_VIEW, 21, 18, 326, 246, SS_NOTIFY, 0},
    {"ComboBox", "", IDC_AUDIO_DEVICES, 147, 108, 200, 120, CBS_DROPDOWNLIST | WS_VSCROLL, 0},
    {"ComboBox", "", IDC_AUDIO_COMPRESSORS, 147, 131, 200, 120, CBS_DROPDOWNLIST | WS_VSCROLL, 0},
    {"Edit", "", IDC_RECORD_PATH, 147, 165, 200, 20, ES_AUTOHSCROLL, 0},
    {"ComboBox", "", IDC_VIDEO_COMPRESSORS, 147, 188, 200, 120, CBS_DROPDOWNLIST | WS_VSCROLL, 0},
    {"Button", "320x240", IDC_SIZE_320, 0, 0, 80, 16, WS_DISABLED | BS_AUTORADIOBUTTON | WS_GROUP, 0},
    {"Button", "176x144", IDC_SIZE_176, 0, 0, 80, 16, WS_DISABLED | BS_AUTORADIOBUTTON, 0},
    {"Button", "320x240", IDC_SIZE_320B, 0, 0, 80, 16, WS_DISABLED | BS_AUTORADIOBUTTON, 0},
    {"Button", "352x288", IDC_SIZE_352, 0, 0, 80, 16, WS_DISABLED | BS_AUTORADIOBUTTON, 0},
    {"Button", "720x576", IDC_SIZE_720, 0, 0, 80, 16, WS_DISABLED | BS_AUTORADIOBUTTON, 0},
    {"Button", "1440x1152", IDC_SIZE_1440, 0, 0, 80, 16, WS_DISABLED | BS_AUTORADIOBUTTON, 0},
    {"Button", "Default", IDC_VIEW_DEFAULT, 0, 0, 80, 16, WS_DISABLED | BS_AUTORADIOBUTTON | WS_GROUP, 0},
    {"Button", "Outside", IDC_VIEW_OUTSIDE, 0, 0, 80, 16, WS_DISABLED | BS_AUTORADIOBUTTON, 0},
    {"Button", "Run recorder", IDC_RUN_RECORDER, 0, 0, 80, 16, WS_DISABLED, 0},
    {"Button", "", IDC_UNUSED_1045, 0, 0, 80, 16, WS_DISABLED, 0},
    {"Button", "", IDC_RECORD_1067, 0, 0, 80, 16, WS_DISABLED | BS_AUTOCHECKBOX, 0},
    {"Button", "Audio", IDC_RECORD_AUDIO, 0, 0, 80, 16, WS_DISABLED | BS_AUTOCHECKBOX, 0},
    {"Button", "", IDC_RECORD_1069, 0, 0, 80, 16, WS_DISABLED | BS_AUTOCHECKBOX, 0},
    {"Button", "", IDC_RECORD_1070, 0, 0, 80, 16, WS_DISABLED | BS_AUTOCHECKBOX, 0},
};

/* The style of a skinned control of the main window. */
DWORD MainSkinStyle(int id)
{
    // A WS_GROUP radio button starts a set in which one choice clears the others, up to the next
    // WS_GROUP control. The four camera buttons, the two turning buttons and the three layout
    // buttons form three such sets.
    switch (id) {
    case IDC_RECORD:
    case IDC_AUDIO_MONITOR:
    case IDC_SEARCH_INDICATOR:
        return WS_VISIBLE | BS_AUTOCHECKBOX;
    // The alarm and search indicators occupy the same place, so this one starts hidden while the
    // search one is visible.
    case IDC_ALARM_INDICATOR:
        return BS_AUTOCHECKBOX;
    case IDC_RECORD_INDICATOR:
    // Logout lies exactly over Login, which the default case makes visible, so Logout starts
    // hidden.
    case IDC_LOGOUT:
        return 0;
    case IDC_CAMERA_CH1:
    case IDC_TURNING_AUTO:
    case IDC_LAYOUT_0:
        return WS_VISIBLE | BS_AUTORADIOBUTTON | WS_GROUP;
    case IDC_CAMERA_CH2:
    case IDC_CAMERA_CH3:
    case IDC_CAMERA_CH4:
    case IDC_TURNING_FIXED:
    case IDC_LAYOUT_1:
    case IDC_LAYOUT_2:
        return WS_VISIBLE | BS_AUTORADIOBUTTON;
    default:
        return WS_VISIBLE;
    }
}

/* The controls of the main window: the skinned ones in their groups, then
 * the plain ones. */
const std::vector<UI_CONTROL_TEMPLATE> &MainControls()
{
    // Built on the first call and kept for the life of the program, so the address and count taken
    // for the main dialog stay valid.
    static const std::vector<UI_CONTROL_TEMPLATE> controls = [] {
        std::vector<UI_CONTROL_TEMPLATE> c;
        /* Radio groups must be consecutive: the skin table's order keeps
         * them together, and a group starts at its WS_GROUP member. */
        for (const MainSkinEntry &e : kMainSkin)
            c.push_back({"Button", "", e.id, e.x, e.y, e.width, e.height, static_cast<DWORD>(MainSkinStyle(e.id) | WS_TABSTOP), 0});
        // The plain controls have to follow: the first of them, the channel 1 pane, carries
        // WS_GROUP and so ends the group of layout buttons.
        for (const UI_CONTROL_TEMPLATE &t : kMainPlainControls)
            c.push_back(t);
        return c;
    }();
    return controls;
}

// The main dialog is added separately, as its control list exists only at run time. Dialog 132 is
// the one COutsideViewDlg opens; it has no controls.
const UI_DIALOG_TEMPLATE kDialogs[] = {
    {IDD_ABOUTBOX, UI_LANG_ENGLISH, "About...", 300, 124, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
     nullptr, 8, kAboutControls, Count(kAboutControls)},
    {IDD_SPLASH, UI_LANG_ENGLISH, "", 450, 376, WS_POPUP, nullptr, 9, kSplashControls, Count(kSplashControls)},
    /* The single view outside the main window (sized to the capture by its owner). */
    {132, UI_LANG_ENGLISH, "", 320, 240, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, nullptr, 8, nullptr, 0},
};

const UI_MENU_ITEM kTrayMenu[] = {
    {0, "Tray", 0, MF_POPUP},
    {1, "Show", ID_TRAY_SHOW, 0},
    {1, "Exit", ID_TRAY_EXIT, 0},
};

/* Every bitmap the artwork script draws is "artwork/bmp/<id>.bmp". */
const UINT kBitmapIds[] = {IDB_SPLASH, IDB_SPLASH_BAR, IDB_SPLASH_BAR_MASK, IDB_SPLASH_BAR_OFF, IDB_BACKGROUND,
                           IDB_SNAP_ICON};
const UI_FILE_RESOURCE kIcons[] = {{IDR_MAINFRAME, "artwork/icon/128.png", 0, 0},
                                   {IDR_TRAY, "artwork/icon/194.png", 0, 0}};
const UI_FILE_RESOURCE kCursors[] = {{IDC_BUTTON_CURSOR, "artwork/cursor/193.png", 2, 2}};

} // namespace

void RegisterViewerResources()
{
    static bool done = false;
    // A second call must do nothing: it would append to the static vectors below, and their growth
    // could move strings and entries whose addresses were already handed over.
    if (done)
        return;
    done = true;
    UiAddDialogs(kDialogs, Count(kDialogs));
    static const UI_DIALOG_TEMPLATE main_dialog = {IDD_MAIN, UI_LANG_ENGLISH, "Tessavue", 900, 600,
                                                   WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, nullptr, 8,
                                                   MainControls().data(),
                                                   static_cast<int>(MainControls().size())};
    UiAddDialogs(&main_dialog, 1);
    UiAddMenu(IDR_TRAY, kTrayMenu, Count(kTrayMenu));
    static std::vector<std::string> names;
    static std::vector<UI_FILE_RESOURCE> bitmaps;
    std::vector<UINT> ids(std::begin(kBitmapIds), std::end(kBitmapIds));
    // Zero means no bitmap, and a shared bitmap is listed once: the minimize entry adds 239, 237
    // and 238, and the close entry then adds just 236 and 234.
    for (const MainSkinEntry &e : kMainSkin)
        for (UINT id : {e.normal, e.pressed, e.hover, e.disabled, e.focus, e.mask})
            if (id != 0 && std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
    for (UINT id : ids) {
        char name[64];
        // An id has at most 10 digits, which makes 26 characters and the terminator, so the buffer
        // can't cut a name short.
        std::snprintf(name, sizeof(name), "artwork/bmp/%u.bmp", id);
        names.emplace_back(name);
    }
    // This is a second loop because the c_str() pointers hold only once names has stopped growing;
    // a reallocation in the loop above could move the strings. Entry i of names belongs to ids[i],
    // as names was filled in that order.
    for (size_t i = 0; i < names.size(); ++i)
        bitmaps.push_back(UI_FILE_RESOURCE{ids[i], names[i].c_str(), 0, 0});
    UiAddBitmaps(bitmaps.data(), static_cast<int>(bitmaps.size()));
    UiAddIcons(kIcons, Count(kIcons));
    UiAddCursors(kCursors, Count(kCursors));
}
