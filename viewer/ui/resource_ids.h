/* Resource ids of the viewer: dialogs, controls, bitmaps, icons, menus and
 * commands. The bitmaps, icons and cursors are the files the artwork script
 * draws (build/<preset>/data/artwork). */
#ifndef VISTREL_UI_RESOURCE_IDS_H
#define VISTREL_UI_RESOURCE_IDS_H

/* Dialogs. */
#define IDD_ABOUTBOX 100
#define IDD_SPLASH 140
#define IDD_MAIN 102

/* Controls. */
#define IDC_ABOUT_CREDIT 1050
#define IDC_SPLASH_BAR 1027
#define IDC_ABOUT_ICON 1051
#define IDC_ABOUT_NAME 1052
#define IDC_ABOUT_VERSION 1053

/* Controls of the main window. */
#define IDC_PANE_CH1 1076
#define IDC_PANE_CH2 1072
#define IDC_PANE_CH3 1071
#define IDC_PANE_CH4 1074
#define IDC_SINGLE_VIEW 1014
#define IDC_OVERLAYS 1008
#define IDC_SNAPSHOT 1009
#define IDC_TIMER_SNAP 1012
#define IDC_PROPERTIES 1011
#define IDC_IMAGE_SETTINGS 1036
#define IDC_ABOUT 1013
#define IDC_CHANNEL_SETTINGS 1044
#define IDC_SYSTEM_SETTINGS 1027
#define IDC_SECURITY_SETTINGS 1058
#define IDC_CLOSE 1046
#define IDC_MINIMIZE 1054
#define IDC_LOGIN 1055
#define IDC_LOGOUT 1104
#define IDC_RECORD 1056
#define IDC_RECORD_INDICATOR 1057
#define IDC_ALARM_INDICATOR 1092
#define IDC_SEARCH_INDICATOR 1093
#define IDC_CAMERA_CH1 1080
#define IDC_CAMERA_CH2 1081
#define IDC_CAMERA_CH3 1082
#define IDC_CAMERA_CH4 1083
#define IDC_TURNING_AUTO 1078
#define IDC_TURNING_FIXED 1079
#define IDC_LAYOUT_0 1085
#define IDC_LAYOUT_1 1086
#define IDC_LAYOUT_2 1077
#define IDC_AUDIO_MONITOR 1084
#define IDC_VIDEO_COMPRESSORS 1038
#define IDC_AUDIO_DEVICES 1042
#define IDC_AUDIO_COMPRESSORS 1043
#define IDC_RECORD_PATH 1040
#define IDC_SIZE_320 1000
#define IDC_SIZE_176 1001
#define IDC_SIZE_320B 1002
#define IDC_SIZE_352 1003
#define IDC_SIZE_720 1004
#define IDC_SIZE_1440 1005
#define IDC_VIEW_DEFAULT 1006
#define IDC_VIEW_OUTSIDE 1007
#define IDC_RUN_RECORDER 1039
#define IDC_UNUSED_1045 1045
#define IDC_RECORD_AUDIO 1068
#define IDC_RECORD_1067 1067
#define IDC_RECORD_1069 1069
#define IDC_RECORD_1070 1070

/* Bitmaps. */
#define IDB_BACKGROUND 142
#define IDB_SNAP_ICON 198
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
