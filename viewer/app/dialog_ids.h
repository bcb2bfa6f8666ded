/* Resource ids of the viewer's login and settings dialogs and their
 * controls. Several dialogs reuse the same control numbers; each dialog's
 * own names are given below. */
#ifndef VISTREL_UI_DIALOG_IDS_H
#define VISTREL_UI_DIALOG_IDS_H

/* Dialogs. */
#define IDD_LOGIN 280
#define IDD_ACCOUNT 282 /* the first account, made when no store exists */
#define IDD_SECURITY 281
#define IDD_CHANNEL 138
#define IDD_IMAGE_SETTINGS 135
#define IDD_SYSTEM 139
#define IDD_RECORD 192
#define IDD_MONITOR 256

/* Login and account. */
#define IDC_LOGIN_USER 1103
#define IDC_LOGIN_PASSWORD 1023
#define IDC_LOGIN_CONFIRM 1024
#define IDC_LOGIN_EXIT 1088
#define IDC_ACCOUNT_NOTE 1089

/* Security Settings. */
#define IDC_SEC_SERVER 1105
#define IDC_SEC_USER 1103
#define IDC_SEC_PASSWORD 1023
#define IDC_SEC_SEND_TO 1025
#define IDC_SEC_SUBJECT 1026
#define IDC_SEC_TEST_MAIL 1027
#define IDC_SEC_MAIL_ON_MOTION 1088
#define IDC_SEC_SOUND_ON_MOTION 1089
#define IDC_SEC_STILL_ON_MOTION 1090
#define IDC_SEC_MAIL_ON_LOSS 1091
#define IDC_SEC_SOUND_ON_LOSS 1092
#define IDC_SEC_AUTO_LOGOUT 1093
#define IDC_SEC_MOTION_LEVEL 1112
#define IDC_SEC_SIGNAL_LEVEL 1113
#define IDC_SEC_MINUTES 1107
#define IDC_SEC_MINUTES_SPIN 1053
#define IDC_SEC_PORT 1108
#define IDC_SEC_TLS_MODE 1109
#define IDC_SEC_CERTIFICATE 1110
#define IDC_SEC_PASSWORD_NOTE 1111

#endif
