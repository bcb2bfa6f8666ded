/* Resource ids of the viewer: dialogs, controls, bitmaps, icons, menus and
 * commands. The bitmaps, icons and cursors are the files the artwork script
 * draws (build/<preset>/data/artwork). */
#ifndef VISTREL_UI_RESOURCE_IDS_H
#define VISTREL_UI_RESOURCE_IDS_H

/* Dialogs. */
#define IDD_ABOUTBOX 100
#define IDD_SPLASH 140

/* Controls. */
#define IDC_ABOUT_CREDIT 1050
#define IDC_SPLASH_BAR 1027
#define IDC_ABOUT_ICON 1051
#define IDC_ABOUT_NAME 1052
#define IDC_ABOUT_VERSION 1053

/* Bitmaps. */
#define IDB_SPLASH 141
#define IDB_SPLASH_BAR 289
#define IDB_SPLASH_BAR_MASK 290
#define IDB_SPLASH_BAR_OFF 291

/* Icons, cursors, menus. */
#define IDR_MAINFRAME 128
#define IDC_BUTTON_CURSOR 193
#define IDR_TRAY 194

/* Commands of the tray menu. */
#define ID_TRAY_SHOW 32771
#define ID_TRAY_EXIT 32772

/* The standard Help command of the class library. */
#define ID_HELP 0xE146

#endif
