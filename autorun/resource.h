// Resource ids of Runvale.
#ifndef RUNVALE_RESOURCE_H
#define RUNVALE_RESOURCE_H

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_RUNVALE_DIALOG 102
#define IDS_SKIN_ERROR 103
#define IDR_MAINFRAME 128
#define IDC_ABOUT_ICON 1000
#define IDC_ABOUT_VERSION 1001
#define IDC_ABOUT_NOTICE 1002

// The about entry of the system menu: a command below 0xF000 whose low four
// bits are free for the system.
#define IDM_ABOUTBOX 0x0010

#include <string>

// Registers the dialogs, strings and the icon; the icon file is the one
// beside the program (Runvale.png).
void RegisterLauncherResources(const std::string &program_folder);

#endif
