// The dialog templates and string tables of the two hosts of the custom-control
// page. Each host library registers its own under its module handle.
#include "custom_page.h"
#include "ui/commctrl.h"
#include "ui/resource.h"

namespace {

// Lays out the controls, dialogs and strings of the custom-control page as constant tables and
// registers them for a host library. One macro writes the 13 standard controls; the standard
// arrays expand it with the texts of one language, and the engineering arrays expand it in English
// and append their register groups. Dialog records then tie an id and a language to such an array
// and its length. CustomPageAddResources gives both hosts the standard dialogs and chooses the
// engineering dialog and the strings by host. Each library calls it from DllMain at process
// attach, so the tables are registered before any page is created.
constexpr DWORD kVisible = WS_VISIBLE;
// Auto radio buttons clear the others of their own group, and a group runs from one WS_GROUP
// control to the next. The flag is therefore added per control: 1001 opens the six video
// standards, 1011 the three sources, and the Reset button ends the sources. Without the flag on
// 1011, choosing a source would clear the chosen standard.
constexpr DWORD kRadio = WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON;
// The button flips its own check mark on a click, so page code only has to read or set the state.
constexpr DWORD kCheck = WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr DWORD kPush = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
// No WS_TABSTOP: a group box is only a frame with a caption, and the Tab key has to pass it by.
constexpr DWORD kGroup = WS_VISIBLE | BS_GROUPBOX;
// ES_AUTOHSCROLL lets a text grow past the visible width of the box; without it typing would stop
// at the right edge.
constexpr DWORD kEdit = WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;

// The texts of the standard part, per language.
struct StandardTexts {
    // The tables below fill these fields by position, so a field added or moved here must be added
    // or moved in all three of them.
    const char *sources, *composite, *svideo, *tuner, *factory, *reset;
};
// Also the texts of both engineering templates, which exist in English alone. Globals of one
// source file are initialized from top to bottom, so the text tables must stay above the arrays
// that read them.
const StandardTexts kEnglish = {"Video Sources", "Composite Video", "S-Video", "TV Tuner", "Factory Default", "Reset"};
const StandardTexts kTraditional = {"視訊來源", "複合視訊", "S-Video", "電視調諧器", "出廠預設值", "重設"};
const StandardTexts kSimplified = {"视频源", "复合视频", "S-Video", "电视调谐器", "出厂默认值", "重置"};

// The widest group boxes start at 8 and are 356 wide, which ends them at 364 and leaves a margin
// of 8 on the right.
constexpr int kWidth = 372;
// The lowest standard control is the group box at 130 with a height of 58. It ends at 188, and a
// margin of 8 gives 196, which is also where the engineering frame begins.
constexpr int kStandardHeight = 196;
// The engineering frame starts at 196 and is 318 high, so it ends at 514 and leaves 6 below it.
// Move this value together with the frame.
constexpr int kEngineeringHeight = 520;

// The controls of the standard template, with its version text.
#define STANDARD_CONTROLS(t, version)                                                              \
    {"Button", (t).sources, -1, 8, 6, 356, 118, kGroup, 0},                                          \
        {"Button", "NTSC /M", 1001, 20, 28, 110, 22, kRadio | WS_GROUP, 0},                          \
        {"Button", "PAL /BDGHI", 1002, 20, 54, 110, 22, kRadio, 0},                                  \
        {"Button", "SECAM /L", 1003, 20, 80, 110, 22, kRadio, 0},                                    \
        {"Button", "PAL /M", 1004, 136, 28, 100, 22, kRadio, 0},                                     \
        {"Button", "PAL /N", 1005, 136, 54, 100, 22, kRadio, 0},                                     \
        {"Button", "NTSC /MJ", 1006, 136, 80, 100, 22, kRadio, 0},                                   \
        {"Button", (t).composite, 1011, 244, 28, 116, 22, kRadio | WS_GROUP, 0},                     \
        {"Button", (t).svideo, 1012, 244, 54, 116, 22, kRadio, 0},                                   \
        {"Button", (t).tuner, 1013, 244, 80, 116, 22, kRadio, 0},                                    \
        {"Button", (t).factory, -1, 8, 130, 180, 58, kGroup, 0},                                     \
        {"Button", (t).reset, 1340, 20, 152, 90, 26, kPush | WS_GROUP, 0},                           \
    {                                                                                                \
        "Static", version, -1, 310, 170, 54, 18, kVisible | SS_RIGHT, 0                              \
    }

// The macro's last control has no comma after it, so it can stand alone as here or be followed by
// a comma and further controls.
const UI_CONTROL_TEMPLATE kStandardEnglish[] = {STANDARD_CONTROLS(kEnglish, "V1.00")};
const UI_CONTROL_TEMPLATE kStandardTraditional[] = {STANDARD_CONTROLS(kTraditional, "V1.00")};
const UI_CONTROL_TEMPLATE kStandardSimplified[] = {STANDARD_CONTROLS(kSimplified, "V1.00")};

// OrvProp's engineering template: the standard controls, then the frame with
// the EEPROM, I2C/AC'97 and bridge register groups.
const UI_CONTROL_TEMPLATE kPropEngineering[] = {
    STANDARD_CONTROLS(kEnglish, "V2.00"),
    {"Static", "", 1200, 8, 196, 356, 318, kVisible | SS_SUNKEN, 0},
    {"Button", "24cXX EEPROM", 1359, 16, 200, 340, 146, kGroup, 0},
    {"Static", "VID", 1360, 24, 222, 40, 20, kVisible, 0},
    {"Edit", "", 1357, 64, 220, 60, 22, kEdit | WS_GROUP, 0},
    {"Static", "PID", 1361, 136, 222, 40, 20, kVisible, 0},
    {"Edit", "", 1362, 176, 220, 60, 22, kEdit, 0},
    {"Static", "Manufacturer String", 1365, 24, 248, 140, 20, kVisible, 0},
    {"Edit", "", 1363, 168, 246, 180, 22, kEdit, 0},
    {"Static", "Product String", 1366, 24, 272, 140, 20, kVisible, 0},
    {"Edit", "", 1364, 168, 270, 180, 22, kEdit, 0},
    {"Static", "Aduio String", 1367, 24, 296, 140, 20, kVisible, 0},
    {"Edit", "", 1368, 168, 294, 180, 22, kEdit, 0},
    {"Static", "Serial Number", 1369, 24, 320, 140, 20, kVisible, 0},
    {"Edit", "", 1370, 168, 318, 110, 22, kEdit, 0},
    {"Button", "Write", 1358, 286, 316, 62, 26, kPush, 0},
    {PROGRESS_CLASS, "", 1379, 248, 222, 100, 18, kVisible, 0},
    {"Button", "I2C/AC97 Registers", 1320, 16, 350, 340, 80, kGroup, 0},
    {"Button", "AC97 Reg", 1311, 24, 370, 90, 22, kCheck | WS_GROUP, 0},
    {"Static", "Slave Addr", 1351, 120, 372, 70, 20, kVisible, 0},
    {"Edit", "", 1352, 192, 370, 60, 22, kEdit, 0},
    {"Button", "Dump", 1313, 276, 368, 72, 26, kPush, 0},
    {"Static", "Reg Addr", 1325, 24, 402, 60, 20, kVisible, 0},
    {"Edit", "", 1321, 86, 400, 60, 22, kEdit, 0},
    {"Static", "Value", 1326, 152, 402, 40, 20, kVisible, 0},
    {"Edit", "", 1322, 192, 400, 60, 22, kEdit, 0},
    {"Button", "Read", 1323, 258, 398, 44, 26, kPush, 0},
    {"Button", "Write", 1324, 304, 398, 44, 26, kPush, 0},
    {"Button", "Orvane Registers", 1300, 16, 434, 340, 76, kGroup, 0},
    {"Static", "Reg", 1305, 24, 456, 30, 20, kVisible, 0},
    {"Edit", "", 1301, 56, 454, 60, 22, kEdit | WS_GROUP, 0},
    {"Static", "Value", 1306, 124, 456, 40, 20, kVisible, 0},
    {"Edit", "", 1302, 166, 454, 60, 22, kEdit, 0},
    {"Button", "Read", 1303, 236, 452, 54, 26, kPush, 0},
    {"Button", "Write", 1304, 294, 452, 54, 26, kPush, 0},
    {"Button", "Enable VBI", 1310, 24, 482, 110, 22, kCheck, 0},
    {"Button", "Dump", 1312, 236, 480, 112, 26, kPush, 0},
};

// OrvVfw's engineering template: the standard controls, then the frame with
// the bridge and decoder/AC'97 register groups.
constexpr int kVfwEngineeringHeight = 384;
// Every id below also occurs in kPropEngineering on the same kind of control, so code that looks a
// control up by id can work with either layout. The reverse does not hold: the EEPROM fields and
// the slave address, for instance, exist only there. The 13 standard controls and these 15 make 28
// entries.
const UI_CONTROL_TEMPLATE kVfwEngineering[] = {
    STANDARD_CONTROLS(kEnglish, "V1.00"),
    {"Static", "", 1200, 8, 196, 356, 182, kVisible | SS_SUNKEN, 0},
    {"Button", "Orvane Registers", 1300, 16, 200, 340, 56, kGroup, 0},
    {"Edit", "", 1301, 24, 222, 70, 22, kEdit | WS_GROUP, 0},
    {"Edit", "", 1302, 100, 222, 70, 22, kEdit, 0},
    {"Button", "Read", 1303, 204, 220, 70, 26, kPush, 0},
    {"Button", "Write", 1304, 278, 220, 70, 26, kPush, 0},
    {"Button", "Decoder/AC97 Registers", 1320, 16, 262, 340, 56, kGroup, 0},
    {"Static", "Addr", 1325, 24, 286, 40, 20, kVisible, 0},
    {"Edit", "", 1321, 64, 284, 60, 22, kEdit | WS_GROUP, 0},
    {"Edit", "", 1322, 130, 284, 60, 22, kEdit, 0},
    {"Button", "Read", 1323, 204, 282, 70, 26, kPush, 0},
    {"Button", "Write", 1324, 278, 282, 70, 26, kPush, 0},
    {"Button", "Enable VBI", 1310, 24, 326, 110, 22, kCheck | WS_GROUP, 0},
    {"Button", "AC97 Reg", 1311, 24, 350, 110, 22, kCheck, 0},
    {"Button", "ORV Reg Log", 1312, 238, 336, 110, 26, kPush, 0},
};

// Works on true arrays only. Given a pointer it would still compile, but divide the size of the
// pointer by the size of one element.
#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

// The standard template in its three languages, the same for both hosts.
const UI_DIALOG_TEMPLATE kStandardDialogs[] = {
    {IDD_CUSTOM_STANDARD, UI_LANG_ENGLISH, "Image", kWidth, kStandardHeight, WS_CHILD, nullptr, 8, kStandardEnglish,
     COUNT(kStandardEnglish)},
    {IDD_CUSTOM_STANDARD, UI_LANG_CHINESE_TRADITIONAL, "Image", kWidth, kStandardHeight, WS_CHILD, nullptr, 9,
     kStandardTraditional, COUNT(kStandardTraditional)},
    {IDD_CUSTOM_STANDARD, UI_LANG_CHINESE_SIMPLIFIED, "Image", kWidth, kStandardHeight, WS_CHILD, nullptr, 9,
     kStandardSimplified, COUNT(kStandardSimplified)},
};

// Shares its id with the OrvVfw dialog below. The two do not clash, because CustomPageAddResources
// registers only one of them under a given module.
const UI_DIALOG_TEMPLATE kPropEngineeringDialog = {IDD_CUSTOM_ENGINEERING, UI_LANG_ENGLISH, "Image", kWidth,
                                                    kEngineeringHeight, WS_CHILD, nullptr, 8, kPropEngineering,
                                                    COUNT(kPropEngineering)};
// The frame of this template starts at 196 and is 182 high, so it ends at 378; the height of 384
// leaves the same 6 below it as in the OrvProp dialog.
const UI_DIALOG_TEMPLATE kVfwEngineeringDialog = {IDD_CUSTOM_ENGINEERING, UI_LANG_ENGLISH, "Image", kWidth,
                                                   kVfwEngineeringHeight, WS_CHILD, nullptr, 8, kVfwEngineering,
                                                   COUNT(kVfwEngineering)};

// Like the control macro, it ends without a comma and expands to bare entries, so it only fits
// inside an array initializer.
#define COMMON_STRINGS                                                                          \
    {IDS_CUSTOM_TITLE, "Image"},                                                                \
        {IDS_CUSTOM_NO_INTERFACE, "There is no Plug-In Custom Control interfaces for Orvane WDM driver"}, \
        {IDS_CUSTOM_OPEN_LOG, "Open File \"Orvane.log\" Error"},                                \
        {IDS_CUSTOM_GET_ERROR, "Calling Orvane Mini-Driver function \"Get\" error"},           \
        {IDS_CUSTOM_SET_ERROR, "Calling Orvane Mini-Driver function \"Set\" error"},           \
    {                                                                                           \
        IDS_CUSTOM_OPEN_I2C_LOG, "Open File \"I2C.log\" Error"                                  \
    }

// The caption is the one string that differs between the hosts, so each table is its own caption
// followed by the six common strings.
const UI_STRING kPropStrings[] = {{IDS_CUSTOM_CAPTION, "Orvane Plug-In Custom Control Message"}, COMMON_STRINGS};
const UI_STRING kVfwStrings[] = {{IDS_CUSTOM_CAPTION, "Orvane Video For Windows Entension Message"}, COMMON_STRINGS};

}  // namespace

// The module must be the handle that the host later uses to look up dialogs and strings, which is
// g_instance in both libraries. An entry registered under another handle would not belong to the
// host's pages.
void CustomPageAddResources(HINSTANCE module, CUSTOM_PAGE_HOST host)
{
    // All three languages go in under one dialog id and are told apart by their language field.
    UiAddModuleDialogs(module, kStandardDialogs, COUNT(kStandardDialogs));
    // Any host value other than CustomPageOrvProp takes the OrvVfw branch, so a third host would
    // need a case of its own here.
    if (host == CustomPageOrvProp) {
        // The dialog is a single object, passed by address as an array of one.
        UiAddModuleDialogs(module, &kPropEngineeringDialog, 1);
        // Strings are registered in English only, although the standard dialogs also come in two
        // Chinese versions.
        UiAddModuleStrings(module, UI_LANG_ENGLISH, kPropStrings, COUNT(kPropStrings));
    } else {
        UiAddModuleDialogs(module, &kVfwEngineeringDialog, 1);
        UiAddModuleStrings(module, UI_LANG_ENGLISH, kVfwStrings, COUNT(kVfwStrings));
    }
}
