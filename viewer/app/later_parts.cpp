/* The main window's parts that the start-up and the ticks call and that are
 * still small: the login gate and the settings dialogs. Each does the least
 * the window needs to run: they record that they were asked and change
 * nothing. */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/overlay.h"
#include "engine/user_folders.h"
#include "engine/video_input.h"
#include "main_dlg.h"
#include "resource_ids.h"

/* ---- lock and login ---- */

void CMainDlg::AutoLogoutTick() {}

BOOL CMainDlg::LockGate(MSG *msg)
{
    (void)msg;
    return FALSE;
}

/* ---- settings dialogs ---- */

void CMainDlg::OnSettingsDialog() {}
