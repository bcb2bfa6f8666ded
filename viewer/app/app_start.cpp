/* The application's start: the sockets, then the main window. */
#include "main_dlg.h"
#include "net/winsock.h"
#include "viewer_app.h"

BOOL CViewerApp::InitInstance()
{
    AfxEnableControlContainer();
    Enable3dControls();
    winsock::WSADATA data{};
    if (winsock::WSAStartup(0x0101, &data) != 0)
        return FALSE;
    {
        CMainDlg dialog;
        m_pMainWnd = &dialog;
        dialog.DoModal();
        m_pMainWnd = nullptr;
    }
    winsock::WSACleanup();
    return FALSE;
}
