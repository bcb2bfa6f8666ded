// Runvale's application object.
#ifndef RUNVALE_LAUNCHER_APP_H
#define RUNVALE_LAUNCHER_APP_H

#include <string>

#include "ui/afxwin.h"

class CLauncherApp : public CWinApp {
public:
    CLauncherApp();
    BOOL InitInstance() override;
};

// The folder of the program's own file (Self, symbolic links followed), not
// of the name it was started by; empty when it cannot be read.
std::string ProgramFolder(const char *self = "/proc/self/exe");

#endif
