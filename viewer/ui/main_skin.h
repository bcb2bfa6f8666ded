/* The main window's skin: the bitmaps, place and tooltip of every skinned
 * control, in the order the window applies them, and the size each control
 * is made at (its bitmaps' size). */
#ifndef VISTREL_UI_MAIN_SKIN_H
#define VISTREL_UI_MAIN_SKIN_H

#include "resource_ids.h"

struct MainSkinEntry {
    int id;
    unsigned normal, pressed, hover, disabled, focus, mask;
    int x, y;
    const char *tip; /* nullptr: none */
    int width, height;
};

inline constexpr MainSkinEntry kMainSkin[] = {
    {IDC_MINIMIZE, 239, 239, 237, 0, 0, 238, 842, 4, "Minimize", 16, 16},
    {IDC_CLOSE, 236, 236, 234, 0, 0, 238, 860, 4, "Close", 16, 16},
    /* Login and Logout share their place but not their looks: each face
     * says what the button does, so neither shows the other's as its
     * pressed or hover look. */
    {IDC_LOGIN, 208, 292, 292, 0, 0, 261, 793, 530, "Login", 90, 26},
    {IDC_LOGOUT, 207, 293, 293, 0, 0, 261, 793, 530, "Logout", 90, 26},
    {IDC_PROPERTIES, 245, 245, 244, 0, 0, 240, 717, 256, nullptr, 150, 28},
    {IDC_ABOUT, 233, 233, 232, 0, 0, 238, 824, 4, "About", 16, 16},
    {IDC_IMAGE_SETTINGS, 228, 228, 227, 0, 0, 240, 717, 431, nullptr, 150, 28},
    {IDC_SNAPSHOT, 226, 226, 225, 0, 0, 230, 743, 401, nullptr, 100, 26},
    {IDC_TIMER_SNAP, 224, 224, 223, 0, 0, 230, 743, 371, nullptr, 100, 26},
    {IDC_OVERLAYS, 222, 222, 221, 0, 0, 230, 743, 340, nullptr, 100, 26},
    {IDC_RECORD, 231, 231, 229, 0, 0, 240, 717, 223, nullptr, 150, 28},
    {IDC_RECORD_INDICATOR, 248, 0, 0, 246, 0, 247, 828, 232, nullptr, 40, 16},
    {IDC_CHANNEL_SETTINGS, 252, 252, 251, 0, 0, 240, 717, 157, nullptr, 150, 28},
    {IDC_SECURITY_SETTINGS, 282, 282, 283, 0, 0, 240, 717, 289, nullptr, 150, 28},
    {IDC_ALARM_INDICATOR, 284, 285, 285, 0, 0, 286, 272, 546, nullptr, 120, 20},
    {IDC_SEARCH_INDICATOR, 287, 288, 288, 0, 0, 286, 272, 546, nullptr, 120, 20},
    {IDC_SYSTEM_SETTINGS, 262, 262, 203, 0, 0, 240, 717, 190, nullptr, 150, 28},
    {IDC_AUDIO_MONITOR, 206, 205, 249, 205, 0, 260, 736, 541, nullptr, 40, 26},
    {IDC_CAMERA_CH1, 210, 270, 209, 271, 0, 204, 716, 37, nullptr, 32, 32},
    {IDC_CAMERA_CH2, 212, 272, 211, 273, 0, 204, 751, 37, nullptr, 32, 32},
    {IDC_CAMERA_CH3, 214, 274, 213, 275, 0, 204, 787, 37, nullptr, 32, 32},
    {IDC_CAMERA_CH4, 216, 276, 215, 269, 0, 204, 823, 37, nullptr, 32, 32},
    {IDC_TURNING_AUTO, 218, 217, 217, 0, 0, 259, 725, 88, nullptr, 60, 26},
    {IDC_TURNING_FIXED, 220, 219, 219, 0, 0, 259, 792, 88, nullptr, 60, 26},
    {IDC_LAYOUT_0, 265, 264, 264, 0, 0, 258, 38, 549, nullptr, 70, 24},
    {IDC_LAYOUT_1, 267, 266, 266, 0, 0, 258, 114, 549, nullptr, 70, 24},
    {IDC_LAYOUT_2, 263, 268, 268, 0, 0, 258, 193, 549, nullptr, 70, 24},
};

inline constexpr int kMainSkinCount = static_cast<int>(sizeof kMainSkin / sizeof kMainSkin[0]);

#endif
