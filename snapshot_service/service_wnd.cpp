/*
 * Runs the service's window thread, from the single-instance check to the orderly end. CServiceApp
 * takes the lock, registers the resources and makes the hidden window, whose OnCreate subscribes
 * to device notices, adds the tray icon and prepares the shutdown dialog. Device notices arrive on
 * another thread and are posted as heap copies, which the window thread applies to its device list
 * and then frees. The dialog's Yes button, the posted end message and a final tray refusal all
 * lead to DestroyWindow, and OnDestroy then undoes the setup and ends the message loop.
 */
#include "service_wnd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kernel/devhost.h"
#include "kernel/hostlink.h"
#include "orvsti.h"
#include "ui/resource.h"

namespace orvsrv {
namespace {

int tray_failures = 0;

const UI_CONTROL_TEMPLATE kShutdownControls[] = {
    {"Static", "Shut the Orvane ORV7700 Service down?", -1, 16, 16, 260, 20, WS_VISIBLE | SS_LEFT, 0},
    {"Button", "&Yes", IDC_SHUTDOWN_YES, 56, 52, 80, 26, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
    {"Button", "&No", IDC_SHUTDOWN_NO, 156, 52, 80, 26, WS_VISIBLE | WS_TABSTOP, 0},
};

const UI_DIALOG_TEMPLATE kDialogs[] = {
    {IDD_SHUTDOWN, UI_LANG_ENGLISH, "Orvane ORV7700 Service", 292, 92, WS_POPUP | WS_CAPTION | DS_MODALFRAME, nullptr,
     9, kShutdownControls, static_cast<int>(sizeof kShutdownControls / sizeof kShutdownControls[0])},
};

const UI_STRING kStrings[] = {
    {IDS_TIME_FORMAT, "%X"},
    {IDS_TRAY_TIP, "Orvane ORV7700 Service"},
};

// OnTrayNotify shows submenu 0 of this menu, so the top entry only serves to hold Close.
const UI_MENU_ITEM kTrayMenu[] = {
    {0, "TrayPopup", 0, MF_POPUP},
    {1, "&Close", ID_TRAY_CLOSE, 0},
};

const char kWindowClass[] = "OrvSrvServiceWindow";

} // namespace

// Must run before the window is made: OnCreate already loads the icon, the tip text and the dialog
// from these tables.
void RegisterServiceResources()
{
    static const UI_FILE_RESOURCE kIcons[] = {{IDI_SERVICE, "artwork/icon/101.png", 0, 0}};
    UiAddIcons(kIcons, 1);
    UiAddDialogs(kDialogs, static_cast<int>(sizeof kDialogs / sizeof kDialogs[0]));
    UiAddStrings(UI_LANG_ENGLISH, kStrings, static_cast<int>(sizeof kStrings / sizeof kStrings[0]));
    UiAddMenu(IDR_TRAYPOPUP, kTrayMenu, static_cast<int>(sizeof kTrayMenu / sizeof kTrayMenu[0]));
}

int TakeInstanceLock(std::string *why)
{
    std::string folder;
    if (!orvwire::runtime_folder(&folder, why))
        return -1;
    const std::string path = folder + "/ORVSRV_MUTEX";
    // O_CLOEXEC matters for the lock: a program started by the service would otherwise inherit the
    // descriptor and keep the lock held after the service has ended.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *why = path + ": " + std::strerror(errno);
        return -1;
    }
    // LOCK_NB makes a second instance fail at once instead of waiting. The lock belongs to the
    // open file, not to its existence, so a file left behind by an earlier run blocks nobody.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *why = "another instance runs";
        close(fd);
        return -1;
    }
    return fd;
}

/* ---- shutdown dialog ---- */

BEGIN_MESSAGE_MAP(CShutdownDlg, CDialog)
ON_BN_CLICKED(IDC_SHUTDOWN_YES, OnYes)
ON_BN_CLICKED(IDC_SHUTDOWN_NO, OnNo)
END_MESSAGE_MAP()

BOOL CShutdownDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    CenterWindow(GetDesktopWindow());
    return TRUE;
}

// Only hides the dialog, so that the tray menu can show the same one again.
void CShutdownDlg::OnNo() { ShowWindow(SW_HIDE); }

void CShutdownDlg::OnYes()
{
    ShowWindow(SW_HIDE);
    if (m_pParentWnd != nullptr)
        m_pParentWnd->DestroyWindow();
}

/* ---- the hidden window ---- */

BEGIN_MESSAGE_MAP(CServiceWnd, CWnd)
ON_MESSAGE(WM_TRAY_NOTIFY, OnTrayNotify)
ON_MESSAGE(WM_SERVICE_END, OnServiceEnd)
ON_COMMAND(ID_TRAY_CLOSE, OnClose)
END_MESSAGE_MAP()

int CServiceWnd::TrayFailures() { return tray_failures; }

BOOL CServiceWnd::CreateServiceWindow()
{
    WNDCLASS window_class{};
    window_class.lpfnWndProc = ::DefWindowProc;
    window_class.lpszClassName = kWindowClass;
    RegisterClass(&window_class);
    return CreateEx(0, kWindowClass, "Device Driver Service", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                    CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr);
}

VOID CServiceWnd::Notice(PVOID context, DWORD event, const DEV_BROADCAST_DEVICEINTERFACE_A *broadcast)
{
    /* On the notice thread: a copy goes to the window thread, which owns the
     * list (waiting here for a window that is unregistering would deadlock). */
    if (broadcast == nullptr || (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE))
        return;
    // The name is variable in length and follows the fixed header, so the size is counted from its
    // offset: a path of 60 characters needs the header plus 61 bytes.
    const size_t name = std::strlen(broadcast->dbcc_name);
    const size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + name + 1;
    auto *copy = static_cast<DEV_BROADCAST_DEVICEINTERFACE_A *>(std::calloc(1, size));
    if (copy == nullptr)
        return;
    std::memcpy(copy, broadcast, offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name));
    std::memcpy(copy->dbcc_name, broadcast->dbcc_name, name + 1);
    copy->dbcc_size = static_cast<DWORD>(size);
    // A posted copy belongs to the window thread, and OnDeviceChange frees it; if posting fails,
    // it is still ours to free.
    if (!::PostMessage(static_cast<HWND>(context), WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(copy)))
        std::free(copy);
}

int CServiceWnd::OnCreate(LPCREATESTRUCT)
{
    DebugLog("Start", "Starting service");
    // Registered before the present devices are enumerated, so one that arrives in between is
    // still reported through the window's queue.
    notice_ = RegisterDeviceInterfaceNotice(&GUID_DEVINTERFACE_STILL_FILTER, Notice, m_hWnd);
    if (notice_ == nullptr) {
        DebugLog("Start", "device notices are not available");
        return -1;
    }
    AddTrayIcon();
    // AddTrayIcon returns no result; a cleared handle is the sign that it destroyed the window.
    if (m_hWnd == nullptr)
        return -1; /* the tray refused the icon for good */
    shutdown_.m_pParentWnd = this;
    if (!shutdown_.Create(IDD_SHUTDOWN, this))
        return -1;
    return 0;
}

void CServiceWnd::AddTrayIcon()
{
    NOTIFYICONDATA data{};
    data.cbSize = sizeof data;
    data.hWnd = m_hWnd;
    data.uID = IDI_SERVICE;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = WM_TRAY_NOTIFY;
    data.hIcon = ::LoadIcon(nullptr, MAKEINTRESOURCE(IDI_SERVICE));
    ::LoadString(nullptr, IDS_TRAY_TIP, data.szTip, sizeof data.szTip);
    // Devices already present are enumerated only once the icon is accepted, which may be several
    // retries after the start.
    if (Shell_NotifyIcon(NIM_ADD, &data)) {
        tray_added_ = true;
        devices_.EnumerateDevices();
        return;
    }
    // The test sees the count before the increment: refusals one to six see 0 to 5 and set a
    // ten-second retry, the seventh sees 6 and ends the service.
    if (tray_failures++ > 5) {
        DebugLog("Tray", "the tray refused the icon seven times");
        DestroyWindow();
        return;
    }
    SetTimer(1, 10000);
}

void CServiceWnd::OnTimer(UINT_PTR id)
{
    // Killed first, because AddTrayIcon sets the same timer again on a refusal; killing it
    // afterwards would cancel that retry.
    KillTimer(id);
    AddTrayIcon();
}

BOOL CServiceWnd::OnDeviceChange(UINT event, DWORD_PTR data)
{
    auto *broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A *>(data);
    HandleDeviceChange(event, broadcast);
    // Freed for ignored events too, so HandleDeviceChange must not keep the pointer.
    std::free(broadcast);
    return TRUE;
}

void CServiceWnd::HandleDeviceChange(UINT event, const DEV_BROADCAST_DEVICEINTERFACE_A *broadcast)
{
    if (broadcast == nullptr || broadcast->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return;
    if (event == DBT_DEVICEARRIVAL) {
        HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
        if (set == INVALID_HANDLE_VALUE)
            return;
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        std::string path;
        SP_DEVINFO_DATA device{};
        // The detail call is needed for `device`, from which the driver key is read. The record
        // gets the notice's own name rather than `path`, the same kind of name that a removal is
        // later matched by.
        if (SetupDiOpenDeviceInterfaceA(set, broadcast->dbcc_name, 0, &data) &&
            InterfaceDetail(set, &data, &path, &device))
            devices_.AddDevice(broadcast->dbcc_name, set, &device);
        SetupDiDestroyDeviceInfoList(set);
    } else if (event == DBT_DEVICEREMOVECOMPLETE) {
        devices_.RemoveDevice(broadcast->dbcc_name);
    }
}

LRESULT CServiceWnd::OnTrayNotify(WPARAM, LPARAM lparam)
{
    if (lparam != WM_RBUTTONDOWN)
        return 0;
    HMENU menu = ::LoadMenu(nullptr, MAKEINTRESOURCE(IDR_TRAYPOPUP));
    if (menu == nullptr)
        return 0;
    POINT at{};
    ::GetCursorPos(&at);
    // A popup menu of a window that is not in the foreground does not close when the user clicks
    // elsewhere; the empty message posted after it completes this customary sequence.
    SetForegroundWindow();
    ::TrackPopupMenu(::GetSubMenu(menu, 0), TPM_RIGHTBUTTON, at.x, at.y, 0, m_hWnd, nullptr);
    PostMessage(WM_NULL);
    ::DestroyMenu(menu);
    return 0;
}

// Ends nothing yet: it shows the dialog that OnCreate made, and only its Yes button destroys the
// window.
void CServiceWnd::OnClose() { shutdown_.ShowWindow(SW_SHOW); }

LRESULT CServiceWnd::OnServiceEnd(WPARAM, LPARAM)
{
    DestroyWindow();
    return 0;
}

void CServiceWnd::OnDestroy()
{
    DebugLog("Stop", "Shutting service down");
    if (notice_ != nullptr) {
        // Done first, so that no more copies are posted to a window being taken down.
        UnregisterDeviceInterfaceNotice(notice_);
        notice_ = nullptr;
    }
    // False while a retry is still pending, when there is no icon to delete.
    if (tray_added_) {
        NOTIFYICONDATA data{};
        data.cbSize = sizeof data;
        data.hWnd = m_hWnd;
        data.uID = IDI_SERVICE;
        Shell_NotifyIcon(NIM_DELETE, &data);
        tray_added_ = false;
    }
    if (shutdown_.m_hWnd != nullptr)
        shutdown_.DestroyWindow();
    devices_.RemoveAll();
    ::PostQuitMessage(0);
}

// The object must outlive its window: CServiceApp owns it and deletes it in ExitInstance.
void CServiceWnd::PostNcDestroy() {}

/* ---- the application ---- */

BOOL CServiceApp::InitInstance()
{
    std::string why;
    // Comes before everything else, so a second instance adds no icon and watches no device.
    mutex_ = TakeInstanceLock(&why);
    if (mutex_ < 0) {
        DebugLog("Start", "not started: " + why);
        return FALSE;
    }
    RegisterServiceResources();
    window_ = new CServiceWnd;
    if (!window_->CreateServiceWindow()) {
        delete window_;
        window_ = nullptr;
        return FALSE;
    }
    // From here on the signal thread can find the window and post WM_SERVICE_END; before this it
    // ends the process directly.
    m_pMainWnd = window_;
    return TRUE;
}

int CServiceApp::ExitInstance()
{
    int code = CWinApp::ExitInstance();
    if (window_ != nullptr) {
        if (window_->m_hWnd != nullptr)
            window_->DestroyWindow();
        delete window_;
        window_ = nullptr;
    }
    m_pMainWnd = nullptr;
    // Released last, so a new instance cannot start while this one still has its window and
    // watchers.
    if (mutex_ >= 0)
        close(mutex_);
    mutex_ = -1;
    return code;
}

} // namespace orvsrv
