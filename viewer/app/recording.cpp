/* The main window's recording and the AVI counter. */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/overlay.h"
#include "engine/user_folders.h"
#include "engine/video_input.h"
#include "main_dlg.h"
#include "resource_ids.h"

/* ---- recording ---- */

void CMainDlg::ReadAviCounter()
{
    /* "Tovane.inf": the number of the next recording; a missing file counts
     * as 0 and is made holding 0. */
    const std::string path = SettingsFile("Tovane.inf");
    std::string text;
    int value = 0;
    if (engine::ReadWholeFile(path, &text))
        value = std::atoi(text.c_str());
    else
        engine::WritePrivateFile(path, "0\n");
    if (value < 0)
        value = 0;
    char name[64];
    std::snprintf(name, sizeof name, "/Video/REC-%05d.avi", value);
    recordPath = (ProgramFolder() + name).c_str();
    aviCounter = value + 1;
}

void CMainDlg::StopRecording() { recording = 0; }

