/* The main window's snapshots and timed snapshots. */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/overlay.h"
#include "engine/user_folders.h"
#include "engine/video_input.h"
#include "main_dlg.h"
#include "resource_ids.h"

/* ---- snapshots ---- */

void CMainDlg::RunTimedSnapshot() {}

void CMainDlg::WriteMosaicSnapshot() {}

