/*
 * Starts the launcher: finds the folder the executable lies in, registers the resources with it,
 * and runs the modal dialog that makes up the whole session.
 */
#include "launcher_app.h"

#include <climits>
#include <cstdlib>
#include <memory>

#include "launcher_dlg.h"
#include "resource.h"

std::string ProgramFolder(const char *self)
{
    std::unique_ptr<char, decltype(&std::free)> path(realpath(self, nullptr), &std::free);
    if (!path)
        return {};
    std::string folder(path.get());
    return folder.substr(0, folder.rfind('/'));
}

CLauncherApp::CLauncherApp() : CWinApp("Runvale") {}

BOOL CLauncherApp::InitInstance()
{
    AfxEnableControlContainer();
    Enable3dControls();
    std::string folder = ProgramFolder();
    RegisterLauncherResources(folder);
    CLauncherDlg dialog(folder);
    m_pMainWnd = &dialog;
    dialog.DoModal();
    // The dialog is a local object, so the pointer is cleared before it goes out of scope.
    m_pMainWnd = nullptr;
    /* The dialog has closed: end the program rather than run a message loop. */
    return FALSE;
}
