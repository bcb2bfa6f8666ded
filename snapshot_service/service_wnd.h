/* OrvSrv's application, its hidden window and the shutdown dialog. The window
 * thread owns the list of watched devices; device notices come to it as
 * posted copies of WM_DEVICECHANGE. */
#ifndef ORVSRV_SERVICE_WND_H
#define ORVSRV_SERVICE_WND_H

#include <string>

#include "device_watch.h"
#include "ui/afxwin.h"
#include "ui/shellapi.h"

#define IDI_SERVICE 101
#define IDR_TRAYPOPUP 102
#define IDD_SHUTDOWN 103
#define IDS_TIME_FORMAT 2
#define IDS_TRAY_TIP 3
#define ID_TRAY_CLOSE 40001
#define IDC_SHUTDOWN_YES 6
#define IDC_SHUTDOWN_NO 7
#define WM_TRAY_NOTIFY 0x500
/* Posted by the signal thread: end as "&Yes" in the shutdown dialog does. */
#define WM_SERVICE_END (WM_APP + 1)

namespace orvsrv {

void RegisterServiceResources();

class CShutdownDlg : public CDialog {
public:
    CShutdownDlg() : CDialog(IDD_SHUTDOWN) {}
    BOOL OnInitDialog() override;

protected:
    void OnYes();
    void OnNo();
    void OnCancel() override { OnNo(); }
    DECLARE_MESSAGE_MAP()
};

class CServiceWnd : public CWnd {
public:
    /* Makes the hidden window; FALSE when it could not be made. */
    BOOL CreateServiceWindow();
    /* The tray attempts that failed so far. */
    static int TrayFailures();
    DeviceList &devices() { return devices_; }

protected:
    int OnCreate(LPCREATESTRUCT create) override;
    void OnDestroy() override;
    void OnTimer(UINT_PTR id) override;
    BOOL OnDeviceChange(UINT event, DWORD_PTR data) override;
    LRESULT OnTrayNotify(WPARAM wparam, LPARAM lparam);
    LRESULT OnServiceEnd(WPARAM wparam, LPARAM lparam);
    void OnClose();
    void PostNcDestroy() override;
    DECLARE_MESSAGE_MAP()

private:
    void AddTrayIcon();
    void HandleDeviceChange(UINT event, const DEV_BROADCAST_DEVICEINTERFACE_A *broadcast);
    static VOID Notice(PVOID context, DWORD event, const DEV_BROADCAST_DEVICEINTERFACE_A *broadcast);

    DeviceList devices_;
    CShutdownDlg shutdown_;
    HDEVNOTIFY notice_ = nullptr;
    bool tray_added_ = false;
};

class CServiceApp : public CWinApp {
public:
    CServiceApp() : CWinApp("OrvSrv") {}
    BOOL InitInstance() override;
    int ExitInstance() override;

private:
    int mutex_ = -1; /* the single-instance lock file */
    CServiceWnd *window_ = nullptr;
};

/* Takes the single-instance lock "ORVSRV_MUTEX" in the user's runtime folder:
 * its descriptor, or -1 when another instance holds it (or the folder cannot
 * be had; `why` says which). Released when the process ends. */
int TakeInstanceLock(std::string *why);

} // namespace orvsrv

#endif
