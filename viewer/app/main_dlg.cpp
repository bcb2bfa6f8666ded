/* The main window: data, controls and skin, start-up, the small handlers,
 * shut-down and the three timers. */
#include "main_dlg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/alert_settings.h"
#include "engine/bitmap_writer.h"
#include "engine/disk_space.h"
#include "engine/overlay.h"
#include "engine/user_folders.h"
#include "engine/video_input.h"
#include "kernel/user.h"
#include "media/devmode.h"
#include "resource_ids.h"
#include "splash_dlg.h"
#include "ui/shellapi.h"
#include "viewer_app.h"

namespace {

constexpr const char *kCaption = "Tessavue";
constexpr const char *kNoDevice = "Not found valid video capture device!";
constexpr const char *kDeviceLost = "Video capture device lost.Stopping capture!";
constexpr const char *kRecordingLost = "ERROR during capture AVI file (Device Lost).Stopping capture!\r\n";
constexpr const char *kTimerShotDiskFull = "ERROR during timer shot (fill disk space). stopping capture !";

/* Upper-cased copy. */
CString Upper(const CString &text)
{
    CString u = text;
    u.MakeUpper();
    return u;
}

// The comparison is case-sensitive, so callers pass a name that went through Upper and a prefix in
// capitals.
bool StartsWith(const CString &text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

/* Selects the first entry, from the first to the second-to-last, whose
 * upper-cased name begins with the prefix (the first entry when none does);
 * gives its index. */
int SelectFirstStartingWith(CComboBox &list, const char *prefix)
{
    int index = 0;
    // Of three entries the loop looks at 0 and 1. With a single entry, such as the "None" the fill
    // methods add, it does not run and entry 0 is selected.
    for (int i = 0; i < list.GetCount() - 1; ++i) {
        CString name;
        list.GetLBText(i, name);
        if (StartsWith(Upper(name), prefix)) {
            index = i;
            break;
        }
    }
    list.SetCurSel(index);
    return index;
}

} // namespace

// OnClose is bound here to the IDC_CLOSE button; the system close arrives as a system command and
// reaches it through OnSysCommand and OnTrayExit, which asks for the login first when the window
// is locked.
BEGIN_MESSAGE_MAP(CMainDlg, CDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_WM_ERASEBKGND()
    ON_WM_NCHITTEST()
    ON_WM_SETCURSOR()
    ON_WM_DESTROY()
    ON_WM_TIMER()
    ON_BN_CLICKED(IDC_CLOSE, OnClose)
    ON_BN_CLICKED(IDC_MINIMIZE, OnMinimize)
    ON_BN_CLICKED(IDC_LOGIN, OnLogin)
    ON_BN_CLICKED(IDC_LOGOUT, OnLogout)
    ON_BN_CLICKED(IDC_ABOUT, OnAbout)
    ON_BN_CLICKED(IDC_PROPERTIES, OnProperties)
    ON_BN_CLICKED(IDC_OVERLAYS, OnOverlays)
    ON_BN_CLICKED(IDC_CHANNEL_SETTINGS, OnChannelSettingsButton)
    ON_BN_CLICKED(IDC_SYSTEM_SETTINGS, OnSystemSettingsButton)
    ON_BN_CLICKED(IDC_SECURITY_SETTINGS, OnSecuritySettings)
    ON_BN_CLICKED(IDC_IMAGE_SETTINGS, OnImageSettingsButton)
    ON_BN_CLICKED(IDC_RECORD_1067, OnRecordSettingsButton)
    ON_BN_CLICKED(IDC_RECORD_1069, OnMonitorSettingsButton)
    ON_CBN_SELCHANGE(IDC_VIDEO_COMPRESSORS, OnVideoCompressorChange)
    ON_STN_CLICKED(IDC_PANE_CH1, OnPaneCh1)
    ON_STN_CLICKED(IDC_PANE_CH2, OnPaneCh2)
    ON_STN_CLICKED(IDC_PANE_CH3, OnPaneCh3)
    ON_STN_CLICKED(IDC_PANE_CH4, OnPaneCh4)
    ON_MESSAGE(WM_GRAPH_EVENT, OnGraphEvent)
    ON_MESSAGE(WM_TRAY_NOTIFY, OnTrayNotify)
    ON_COMMAND(ID_TRAY_SHOW, OnTrayShow)
    ON_COMMAND(ID_TRAY_EXIT, OnTrayExit)
END_MESSAGE_MAP()

CMainDlg::CMainDlg(CWnd *parent) : CDialog(IDD_MAIN, parent)
{
    m_hIcon = ::LoadIcon(nullptr, MAKEINTRESOURCE(IDR_MAINFRAME));
}

CMainDlg::~CMainDlg()
{
    // OnDestroy has stopped the workers and cleared both handles when the window was destroyed the
    // normal way. Repeating it here covers an object whose window did not get that far, and the
    // null checks prevent a second deletion.
    StopWorkers();
    if (m_region != nullptr)
        ::DeleteObject(m_region);
    if (m_background != nullptr)
        ::DeleteObject(m_background);
}

std::string CMainDlg::ProgramFolder() { return engine::ViewerDataRoot(); }

std::string CMainDlg::SettingsFile(const char *name) { return engine::ViewerConfigFile(name); }

// Channels count from 1, the table from 0: channel 3 gives ids[2]. A channel outside 1 to 4 gives
// 0 instead of reading past the table.
int CMainDlg::PaneId(int channel)
{
    static const int ids[4] = {IDC_PANE_CH1, IDC_PANE_CH2, IDC_PANE_CH3, IDC_PANE_CH4};
    return channel >= 1 && channel <= 4 ? ids[channel - 1] : 0;
}

CSkinButton *CMainDlg::SkinButton(int id)
{
    // m_buttons and kMainSkin run in parallel: DoDataExchange binds button i to the id of entry i,
    // so the index found in the table is also that of the button. An id without a skin gives null.
    for (int i = 0; i < kMainSkinCount; ++i)
        if (kMainSkin[i].id == id)
            return &m_buttons[i];
    return nullptr;
}

// The DDX_Control lines tie the member objects to their windows, which the start-up steps rely on.
// The one value exchanged is recordPath, so UpdateData(TRUE) replaces it with the text of its
// control.
void CMainDlg::DoDataExchange(CDataExchange *dx)
{
    CDialog::DoDataExchange(dx);
    for (int channel = 1; channel <= 4; ++channel)
        DDX_Control(dx, PaneId(channel), m_panes[channel - 1]);
    DDX_Control(dx, IDC_SINGLE_VIEW, m_singleView);
    DDX_Control(dx, IDC_VIDEO_COMPRESSORS, m_videoCompressors);
    DDX_Control(dx, IDC_AUDIO_DEVICES, m_audioDevices);
    DDX_Control(dx, IDC_AUDIO_COMPRESSORS, m_audioCompressors);
    for (int i = 0; i < kMainSkinCount; ++i)
        DDX_Control(dx, kMainSkin[i].id, m_buttons[i]);
    DDX_Text(dx, IDC_RECORD_PATH, recordPath);
}

BOOL CMainDlg::StartPreviewGraph()
{
    /* A capture size the graph does not run at (1440 x 1152) previews at the
     * graph size its radio names. */
    if (m_previewWidth > 0)
        return m_graph.StartPreview(0, m_previewWidth, m_previewHeight);
    // With no separate preview size the graph is asked for the capture size, the size at which
    // FrameTick accepts a frame.
    return m_graph.StartPreview(0, captureWidth, captureHeight);
}

bool CMainDlg::ReadSignal() { return engine::ReadVideoStatus(); }

void CMainDlg::Pause(DWORD milliseconds) { ::Sleep(milliseconds); }

int CMainDlg::Tell(LPCSTR text, UINT type) { return MessageBox(text, kCaption, type); }

/* ---- start-up ---- */

BOOL CMainDlg::OnInitDialog()
{
    OnStartupStep(1);
    // The base call runs the data exchange that binds the panes, lists and buttons; the steps
    // below use them and must come after it.
    CDialog::OnInitDialog();
    GetSystemMenu(FALSE);
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    OnStartupStep(2);
    m_graph.SetNotifyWindow(m_hWnd, WM_GRAPH_EVENT);
    m_graph.m_bTellDeviceLost = FALSE; /* the ticks tell the user, once */
    /* A capture pin another program has ends the start as a missing device
     * does. */
    std::string holder;
    // Asked before the graph is started. Because of the && below, a free device starts without the
    // wait in PreviewRefused, which can last ten seconds.
    const bool taken = MediaCaptureDeviceInUse(&holder);
    if (!StartPreviewGraph() || (taken && PreviewRefused())) {
        // TellDeviceInUse asks again and names the holder; the message about a missing device
        // appears when nobody holds one.
        if (!TellDeviceInUse())
            Tell(kNoDevice);
        m_graph.TeardownGraph();
        EndDialog(IDCANCEL);
        return FALSE;
    }
    // OnDestroy puts the inputs to rest only when this is set, so a start that failed above leaves
    // another program's device alone.
    m_gotDevice = true;

    OnStartupStep(3);
    std::memset(lossCount, 0, sizeof lossCount);
    // The motion counters start high: FrameTick adds one and looks for motion above 3, so the
    // first frame of a channel is examined without a delay.
    std::memset(motionCount, 3, sizeof motionCount);

    OnStartupStep(4);
    SetWindowText(kCaption);

    OnStartupStep(5);
    ReadAviCounter();
    UpdateData(FALSE);

    OnStartupStep(6);
    FillVideoCompressors();
    OnStartupStep(7);
    FillAudioDevices();
    OnStartupStep(8);
    FillAudioCompressors();

    OnStartupStep(9);
    PlaceSingleView(false, captureWidth, captureHeight);
    for (CVideoPane &pane : m_panes)
        pane.InitDrawing(::GetDC(pane.m_hWnd), captureWidth, captureHeight);
    ApplyLayout(layoutMode, viewChannel);

    OnStartupStep(10);
    // Entries 0 to 3 hold the channel texts, 4 the turning mode and 5 the mask of active channels.
    // Channel 1 is bit 0 of the mask, so the text "5" makes channels 1 and 3 active.
    engine::ReadChannelSettings(channelSettings, SettingsFile("Tovane.ini").c_str());
    activeMask = static_cast<BYTE>(std::atoi(channelSettings[5].c_str()));
    const char *descriptions[4] = {channelSettings[0].c_str(), channelSettings[1].c_str(),
                                   channelSettings[2].c_str(), channelSettings[3].c_str()};
    BuildChannelOverlays(descriptions, captureWidth, captureHeight);
    ShowClosedChannels(activeMask, captureWidth, captureHeight);
    // This has to follow BuildChannelOverlays, as the panes are handed the frames of its overlays.
    // A channel for which there is no overlay is passed over.
    for (int channel = 0; channel < 4; ++channel)
        if (ChannelOverlay *overlay = GetChannelOverlay(channel))
            m_panes[channel].SetFrameBuffer(overlay->frame);
    SelectChannelInput();

    OnStartupStep(11);
    LoadSnapIcon();
    m_background = static_cast<HBITMAP>(
        ::LoadImage(nullptr, MAKEINTRESOURCE(IDB_BACKGROUND), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (m_background != nullptr) {
        BITMAP bm{};
        ::GetObject(m_background, sizeof bm, &bm);
        // The window takes the size of its background bitmap, and the region made from the same
        // bitmap then fits it pixel for pixel.
        SetWindowPos(nullptr, 0, 0, bm.bmWidth, bm.bmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        m_region = BitmapToRegion(m_background, kKeyColour, kKeyTolerance);
        if (m_region != nullptr) {
            /* The window keeps a copy: a region set on a window is the window's. */
            HRGN window_region = ::CreateRectRgn(0, 0, 0, 0);
            ::CombineRgn(window_region, m_region, nullptr, RGN_COPY);
            // After a success the system owns window_region and it must not be deleted here; after
            // a failure it still belongs to this code. m_region stays the window object's own and
            // is deleted in OnDestroy.
            if (SetWindowRgn(window_region, TRUE) == 0)
                ::DeleteObject(window_region);
        }
    }
    // Centring waits until the window has its final size.
    CenterWindow();

    OnStartupStep(12);
    ApplySkin();
    CheckDlgButton(IDC_CAMERA_CH1, BST_CHECKED);
    CheckDlgButton(std::atoi(channelSettings[4].c_str()) >= 1 ? IDC_TURNING_AUTO : IDC_TURNING_FIXED, BST_CHECKED);
    CheckDlgButton(IDC_LAYOUT_0, BST_CHECKED);
    OnPaneClick(1);

    OnStartupStep(13);
    timerSnapSequence = 1;
    {
        // Start and end are both set to today's local midnight: 14:35:20 becomes 00:00:00 of the
        // same day. The -1 lets mktime work out whether daylight saving time applies at midnight,
        // which may differ from the present hour on a changeover day.
        std::tm day = LocalNow();
        day.tm_hour = day.tm_min = day.tm_sec = 0;
        day.tm_isdst = -1;
        timerSnapStart = timerSnapEnd = std::mktime(&day);
    }

    OnStartupStep(14);
    const std::string root = ProgramFolder();
    // A parent folder stands before its subfolders, so it is made first. With an empty root
    // nothing is made, as "/Picture" alone would name a folder at the top of the file system.
    for (const char *sub : {"/Picture", "/Picture/Motion", "/Picture/Signal", "/Video"})
        if (!root.empty())
            engine::MakePrivateFolder(root + sub);

    OnStartupStep(15);
    m_singleView.ShowWindow(SW_HIDE);
    ApplyTurningMode(std::atoi(channelSettings[4].c_str()));
    if (!switchingOn) {
        searching = 0;
        if (CWnd *search = GetDlgItem(IDC_SEARCH_INDICATOR))
            search->ShowWindow(SW_HIDE);
    }

    OnStartupStep(16);
    ReadAlertSettingsIntoWindow();

    OnStartupStep(17);
    alertQueue.Clear();

    OnStartupStep(18);
    m_graph.m_hVideoOwner = outsideView != nullptr ? outsideView->m_hWnd : nullptr;

    OnStartupStep(19);
    {
        // The modal splash holds the start-up until it closes. The timers are set after it, so no
        // tick of this window runs while it shows.
        CSplashDlg splash(this);
        splash.DoModal();
    }

    OnStartupStep(20);
    InstallTrayIcon();

    OnStartupStep(21);
    SetTimer(kFrameTimer, kFramePeriod);
    SetTimer(kStatusTimer, 400);
    // The same timer id again, so this period replaces the 400 milliseconds above. WaitOutDialog
    // and TellWatching set the timer to the same sum; a change here belongs there too.
    SetTimer(kStatusTimer, kStatusPeriod + static_cast<UINT>(fastTurningDelay));
    SetTimer(kMinuteTimer, kMinutePeriod);
    return TRUE;
}

void CMainDlg::FillVideoCompressors()
{
    CComboBox *list = &m_videoCompressors;
    list->ResetContent();
    m_graph.EnumVideoCompressors(list->m_hWnd);
    /* The first MPEG-4 V2 or DivX entry wins; an Indeo entry is remembered;
     * any other entry falls back to the last remembered one. The last entry
     * is never looked at. */
    int choice = 0, remembered = 0;
    for (int i = 0; i < list->GetCount() - 1; ++i) {
        CString name;
        list->GetLBText(i, name);
        const CString upper = Upper(name);
        if (StartsWith(upper, "MICROSOFT MPEG-4 VIDEO CODEC V2") || StartsWith(upper, "DIVX")) {
            choice = i;
            break;
        }
        // With the entries A, Vuviz Indeo(R), B and C the choice goes 0, 1, 1: B falls back to the
        // remembered entry 1 and C is not looked at. A DivX entry in place of B would end the loop
        // with 2.
        if (StartsWith(upper, "VUVIZ INDEO(R)")) {
            remembered = i;
            choice = i;
        } else {
            choice = remembered;
        }
    }
    videoCompressorIndex = choice;
    list->SetCurSel(choice);
}

void CMainDlg::FillAudioDevices()
{
    CComboBox *list = &m_audioDevices;
    list->ResetContent();
    // Without a device the list still gets one entry, so that the selection below has something to
    // select. noAudioDevice must be set before ApplySkin runs, which changes the monitor button's
    // tip by it.
    if (!m_graph.EnumAudioDevices(list->m_hWnd)) {
        list->AddString("None");
        if (CWnd *audio = GetDlgItem(IDC_RECORD_AUDIO))
            audio->EnableWindow(FALSE);
        if (CWnd *monitor = GetDlgItem(IDC_AUDIO_MONITOR))
            monitor->EnableWindow(FALSE);
        noAudioDevice = 1;
    }
    audioDeviceIndex = SelectFirstStartingWith(*list, "USB");
}

void CMainDlg::FillAudioCompressors()
{
    CComboBox *list = &m_audioCompressors;
    list->ResetContent();
    if (m_graph.EnumAudioCompressors(list->m_hWnd)) {
        audioCompressorsFound = 1;
    } else {
        list->AddString("None");
        audioCompressorsFound = 0;
    }
    audioCompressorIndex = SelectFirstStartingWith(*list, "PCM");
}

void CMainDlg::LoadSnapIcon()
{
    HBITMAP icon = static_cast<HBITMAP>(
        ::LoadImage(nullptr, MAKEINTRESOURCE(IDB_SNAP_ICON), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (icon == nullptr)
        return;
    BITMAP bm{};
    ::GetObject(icon, sizeof bm, &bm);
    // The size is worked out while the bitmap still exists, since the conversion below deletes it.
    // The rows count as packed, three bytes a pixel without padding: 32 by 20 pixels make 1920
    // bytes.
    const size_t size = static_cast<size_t>(bm.bmWidth) * static_cast<size_t>(bm.bmHeight) * 3;
    std::unique_ptr<uint8_t[]> rows = engine::BitmapToRgb24(icon); /* deletes the bitmap */
    if (rows != nullptr)
        snapIcon.assign(rows.get(), rows.get() + size);
}

void CMainDlg::ApplySkin()
{
    for (int i = 0; i < kMainSkinCount; ++i) {
        const MainSkinEntry &e = kMainSkin[i];
        CSkinButton &button = m_buttons[i];
        if (button.m_hWnd == nullptr)
            continue;
        button.LoadSkin(e.normal, e.pressed, e.hover, e.disabled, e.focus, e.mask);
        CRect place;
        // The table gives a position but no size, so the button keeps the size it has after
        // LoadSkin. GetWindowRect works in screen coordinates, which does not matter here: just
        // the width and height are used.
        button.GetWindowRect(&place);
        button.MoveWindow(e.x, e.y, place.Width(), place.Height());
        if (e.tip != nullptr)
            button.SetTip(e.tip);
    }
    // This comes after the loop, because the loop would set the table's tip over it.
    if (noAudioDevice)
        if (CSkinButton *monitor = SkinButton(IDC_AUDIO_MONITOR))
            monitor->SetTip("No Audio Device");
}

void CMainDlg::ReadAlertSettingsIntoWindow()
{
    const engine::AlertReadResult read = engine::ReadAlertSettings(engine::ViewerConfigFolder());
    const engine::AlertSettings &s = read.settings;
    alertSettings = s;
    autoLogout = s.autoLogout;
    autoLogoutMinutes = s.autoLogoutMinutes;
    smtpServer = s.smtpServer.c_str();
    smtpUser = s.smtpUser.c_str();
    smtpPassword = s.smtpPassword.c_str();
    sendTo = s.sendTo.c_str();
    subject = s.subject.c_str();
    smtpPort = s.smtpPort;
    smtpSecurity = s.smtp_security();
    mailOnSignalLoss = s.mailOnSignalLoss;
    soundOnSignalLoss = s.soundOnSignalLoss;
    m_motion.Init(captureWidth, captureHeight);
    mailOnMotion = s.mailOnMotion;
    soundOnMotion = s.soundOnMotion;
    stillOnMotion = s.stillOnMotion;
    // The sensitivity is turned round into a threshold: 5 becomes 1 and 1 becomes 5. FrameTick
    // multiplies signalLevel by 10, so a signal sensitivity of 4 gives level 2 and a loss is
    // reported at the 21st frame without signal.
    signalLevel = static_cast<BYTE>(6 - s.signalSensitivity);
    motionLevel = static_cast<BYTE>(6 - s.motionSensitivity);
    // The level is given to the detector after Init has set it up for the capture size.
    m_motion.SetSensitivity(-1, static_cast<int8_t>(motionLevel));
    // A problem is told last, when the values that were read are already in place; the window goes
    // on with them.
    if (!read.problem.empty())
        Tell(read.problem.c_str(), MB_OK | MB_ICONWARNING);
}

void CMainDlg::InstallTrayIcon()
{
    m_tray.Install(this, WM_TRAY_NOTIFY, kCaption, m_hIcon, IDR_TRAY, FALSE);
    m_tray.SetReceiver(this);
    m_tray.EnableCommand(ID_TRAY_EXIT, TRUE);
    // Show starts disabled because the window is visible. OnMinimize enables it when the window
    // goes into the tray and RestoreFromTray disables it again.
    m_tray.EnableCommand(ID_TRAY_SHOW, FALSE);
    m_tray.SetDefaultCommand(0, FALSE);
}

HRGN CMainDlg::BitmapToRegion(HBITMAP bitmap, COLORREF key, BYTE tolerance)
{
    if (bitmap == nullptr)
        return nullptr;
    const int kr = GetRValue(key), kg = GetGValue(key), kb = GetBValue(key);
    // The tolerance reaches upwards only and stops at 255: a key value of 250 with a tolerance of
    // 10 matches 250 to 255, and 249 does not match.
    const int hr = std::min(kr + tolerance, 255), hg = std::min(kg + tolerance, 255), hb = std::min(kb + tolerance, 255);
    return RegionOfPixels(bitmap, 2000, [=](DWORD pixel) {
        // The pixel has red in bits 16 to 23 and blue in the lowest byte, the reverse of a
        // COLORREF, so it is taken apart by shifts and not with GetRValue. A pixel counts as keyed
        // when all three channels lie in their ranges.
        const int r = static_cast<int>((pixel >> 16) & 0xFF), g = static_cast<int>((pixel >> 8) & 0xFF),
                  b = static_cast<int>(pixel & 0xFF);
        const bool keyed = r >= kr && r <= hr && g >= kg && g <= hg && b >= kb && b <= hb;
        return !keyed;
    });
}

/* ---- window messages ---- */

BOOL CMainDlg::PreTranslateMessage(MSG *msg)
{
    // Graph events are served before the lock is asked, so the graph is looked after while the
    // window is locked. LockGate in turn comes before the base class, which would otherwise act on
    // input the lock has to swallow.
    if (msg->message == WM_GRAPH_EVENT && msg->hwnd == m_hWnd) {
        m_graph.HandleGraphEvent();
        return TRUE;
    }
    if (LockGate(msg))
        return TRUE;
    return CDialog::PreTranslateMessage(msg);
}

// Serves the events that reach the window procedure without passing PreTranslateMessage, as a sent
// message does.
LRESULT CMainDlg::OnGraphEvent(WPARAM, LPARAM)
{
    m_graph.HandleGraphEvent();
    return 0;
}

BOOL CMainDlg::OnEraseBkgnd(CDC *dc)
{
    if (m_background == nullptr)
        return CDialog::OnEraseBkgnd(dc);
    BITMAP bm{};
    ::GetObject(m_background, sizeof bm, &bm);
    HDC mem = ::CreateCompatibleDC(dc->m_hDC);
    if (mem == nullptr)
        return CDialog::OnEraseBkgnd(dc);
    // The old bitmap is selected back before the DC is deleted, so that m_background is free for
    // the next erase and for its deletion. TRUE tells Windows that the background is done.
    HGDIOBJ old = ::SelectObject(mem, m_background);
    ::BitBlt(dc->m_hDC, 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
    ::SelectObject(mem, old);
    ::DeleteDC(mem);
    return TRUE;
}

LRESULT CMainDlg::OnNcHitTest(CPoint point)
{
    const LRESULT hit = CDialog::OnNcHitTest(point);
    // Reporting the client area as caption lets the user drag the window by its background. It
    // also turns a click there into WM_NCLBUTTONDOWN, which LockGate counts as a press.
    return hit == HTCLIENT ? HTCAPTION : hit;
}

BOOL CMainDlg::OnSetCursor(CWnd *window, UINT hit, UINT message)
{
    if (window != nullptr && window->m_hWnd != nullptr) {
        char name[16] = "";
        ::GetClassName(window->m_hWnd, name, sizeof name);
        if (std::strcmp(name, "Button") == 0) {
            // The cursor is loaded on first use and kept. If loading fails, the base class sets
            // the cursor and the next call tries again. TRUE after SetCursor ends the handling, so
            // the base class does not set another one.
            if (m_buttonCursor == nullptr)
                m_buttonCursor = ::LoadCursor(nullptr, MAKEINTRESOURCE(IDC_BUTTON_CURSOR));
            if (m_buttonCursor != nullptr) {
                ::SetCursor(m_buttonCursor);
                return TRUE;
            }
        }
    }
    return CDialog::OnSetCursor(window, hit, message);
}

void CMainDlg::OnSysCommand(UINT id, LPARAM lparam)
{
    /* The system close (the close box, Alt+F4) ends the program as the
     * tray's Exit does, with its login check. */
    if ((id & 0xFFF0) == SC_CLOSE) {
        OnTrayExit();
        return;
    }
    if (id >= 16 && id <= 31)
        return;
    CDialog::OnSysCommand(id, lparam);
}

void CMainDlg::OnPaint()
{
    if (IsIconic()) {
        // The paint DC must be made even for the icon: it validates the window, and without that
        // Windows would go on sending WM_PAINT.
        CPaintDC dc(this);
        const int cx = ::GetSystemMetrics(SM_CXICON), cy = ::GetSystemMetrics(SM_CYICON);
        CRect client;
        GetClientRect(&client);
        // The added 1 rounds a half pixel up: a client width of 37 and an icon of 32 give (37 - 32
        // + 1) / 2 = 3.
        dc.DrawIcon((client.Width() - cx + 1) / 2, (client.Height() - cy + 1) / 2, m_hIcon);
        return;
    }
    CDialog::OnPaint();
}

HCURSOR CMainDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CMainDlg::OnClose()
{
    // Set before the window goes, so that a tick arriving during the destruction stops its timers
    // instead of working on. DestroyWindow then leads to OnDestroy, which releases the rest.
    timersSuspended = 1;
    DestroyWindow();
}

void CMainDlg::OnMinimize()
{
    /* Into the tray where the desktop shows one; else iconified, so that the
     * window can always come back. */
    if (UiTrayAvailable()) {
        CSystemTray::HideToTray(this);
        trayHidden = 1;
        m_tray.EnableCommand(ID_TRAY_SHOW, TRUE);
    } else {
        ShowWindow(SW_MINIMIZE);
    }
}


void CMainDlg::OnAbout()
{
    // Timers go on ticking under a modal dialog. The next tick finds this flag and runs
    // WaitOutDialog, which clears it, so it brings about one pause and does not last as long as
    // the dialog. The reset below covers a dialog closed before a tick came.
    dialogOpen = 1;
    CAboutDlg about(this);
    about.DoModal();
    dialogOpen = 0;
}

void CMainDlg::OnProperties()
{
    dialogOpen = 1;
    BeginWaitCursor();
    m_graph.ShowPropertyPages(m_hWnd);
    EndWaitCursor();
    dialogOpen = 0;
}

void CMainDlg::OnOverlays() { overlaysOn = !overlaysOn; }

void CMainDlg::OnVideoCompressorChange() { UpdateData(TRUE); }

/* ---- shut-down ---- */

void CMainDlg::OnDestroy()
{
    // The workers are stopped before the graph, the alert queue and the overlays below are taken
    // down.
    StopWorkers();
    CDialog::OnDestroy();
    timersSuspended = 1;
    KillTimer(kFrameTimer);
    if (m_gotDevice) /* else another program's, or none */
        RestInputs();
    m_graph.SetAudioMonitor(audioDeviceIndex, FALSE);
    m_graph.TeardownGraph();
    // The file is ended after the graph is torn down, the same order as in DeviceLostInStatusTick.
    EndRecordingFile();
    if (outsideView != nullptr) {
        outsideView->DestroyWindow();
        delete outsideView;
        outsideView = nullptr;
    }
    alertQueue.Clear();
    if (m_background != nullptr) {
        ::DeleteObject(m_background);
        // Set to null so that the destructor does not delete it a second time; the region below is
        // treated alike.
        m_background = nullptr;
    }
    if (m_region != nullptr) {
        ::DeleteObject(m_region);
        m_region = nullptr;
    }
    m_tray.ConcealIcon();
    m_tray.DeleteIcon();
    blinkPhase = 0;
    KillTimer(kStatusTimer);
    snapIcon.clear();
    m_track.Free();
    m_motion.Free();
    FreeChannelOverlays();
    KillTimer(kMinuteTimer);
    CSystemTray::DestroyTrayOwner();
}

/* ---- timers ---- */

void CMainDlg::OnTimer(UINT_PTR id)
{
    switch (id) {
    case kFrameTimer:
        FrameTick();
        break;
    case kStatusTimer:
        StatusTick();
        break;
    case kMinuteTimer:
        MinuteTick();
        break;
    default:
        CDialog::OnTimer(id);
    }
}

// Takes one preview frame through signal check, motion check, overlays and snapshots, and then
// looks after the timers whether or not a frame came. During a recording it returns at once.
void CMainDlg::FrameTick()
{
    if (recording)
        return;
    /* The frame is copied under the grabber's lock, and only when the
     * running graph delivers frames of the capture size. */
    bool present = false;
    // Three bytes a pixel: 720 by 576 makes 1244160 bytes. A buffer of another size is not copied,
    // since the drawing and the detection below work with the capture size.
    const size_t size = static_cast<size_t>(captureWidth) * static_cast<size_t>(captureHeight) * 3;
    if (m_graph.m_nWidth == captureWidth && m_graph.m_nHeight == captureHeight) {
        CGrabberCallback::FrameAccess frame(m_graph.m_GrabberCallback);
        if (frame.Buffer() != nullptr && static_cast<size_t>(frame.Size()) == size) {
            // The work below uses this copy, so the grabber's lock is held for the copy alone and
            // not during detection and drawing.
            m_frame.assign(frame.Buffer(), frame.Buffer() + size);
            present = true;
            m_gotDevice = true; /* (again, after a loss) */
        }
    }
    if (present)
        [&] {
            // The frame work sits in a lambda so that its early returns leave just this part; the
            // timer checks after it still run.
            const int ch = currentChannel;
            if (ch < 1 || ch > 4)
                return;
            // Channel 3 gives 1 << 2 = 4, the bit used for it in activeMask, signalMask and
            // alarmedMask.
            const BYTE bit = static_cast<BYTE>(1u << (ch - 1));
            const bool fixed = IsDlgButtonChecked(IDC_TURNING_FIXED) == BST_CHECKED;
            const bool signal = ReadSignal();
            if (!signal && switchingOn) {
                if (fixed && (activeMask & bit) && !searching && (signalMask & bit)) {
                    // A loss counts once it has lasted: with signalLevel 2 the 21st frame without
                    // signal raises the alarm. Clearing the channel's bit in signalMask stops the
                    // counting, so one loss gives one alarm until the signal has come back.
                    if (++lossCount[ch - 1] > signalLevel * 10) {
                        lossCount[ch - 1] = 0;
                        signalMask = static_cast<BYTE>(signalMask & ~bit);
                        ShowLostSignalChannels(bit, captureWidth, captureHeight);
                        RaiseSignalLossAlarm(ch);
                    }
                }
                // Without a signal nothing is detected, drawn or stored, and a requested snapshot
                // stays pending for a later frame.
                return;
            }
            if (signal && switchingOn && fixed && (activeMask & bit) && !searching) {
                // The signal is back after a reported loss: the label is set again from the
                // settings file, and the bit arms the loss count anew.
                if (!(signalMask & bit)) {
                    engine::ReadChannelSettings(channelSettings, SettingsFile("Tovane.ini").c_str());
                    SetChannelLabel(channelSettings[static_cast<size_t>(ch - 1)].c_str(), ch - 1);
                    signalMask = static_cast<BYTE>(signalMask | bit);
                }
                lossCount[ch - 1] = 0;
            }
            bool motion_event = false;
            if (!searching && (mailOnMotion || soundOnMotion || stillOnMotion)) {
                // After motion the counter restarts at 0 and the next three frames of the channel
                // pass unexamined; the fourth is looked at. Without motion it goes back to 3, so
                // the very next frame is examined.
                if (++motionCount[ch - 1] > 3) {
                    if (m_motion.Detect(m_frame.data(), static_cast<int8_t>(ch - 1))) {
                        if (soundOnMotion) {
                            alarmedMask = static_cast<BYTE>(alarmedMask | bit);
                            // One alarm worker is enough: a further channel with motion just adds
                            // its bit to alarmedMask.
                            if (!alarmOn) {
                                alarmOn = 1;
                                StartAlarmWorker();
                            }
                        }
                        motion_event = true;
                        motionCount[ch - 1] = 0;
                    } else {
                        motionCount[ch - 1] = 3;
                    }
                }
            }
            // Drawing starts after the detection, which would otherwise see the indicator and the
            // overlays as part of the picture.
            DrawSnapIndicator(overlaysOn != 0, timerSnapRunning != 0, m_frame.data(), captureWidth, captureHeight);
            if (activeMask & bit) {
                if (overlaysOn)
                    DrawChannelOverlay(m_frame.data(), ch - 1, 0, 0, captureWidth, captureHeight);
                else
                    StoreChannelFrame(m_frame.data(), ch - 1, 0, 0, captureWidth, captureHeight);
            }
            if (motion_event) {
                if (mailOnMotion) {
                    // Mail goes before stills: with both switched on, the event is saved once, as
                    // kind 2. When a mail worker is already busy none is started here; MinuteTick
                    // starts one for an alert still waiting in the queue.
                    SaveEventSnapshot(2);
                    if (!mailBusy) {
                        mailBusy = 1;
                        StartMailWorker();
                    }
                } else if (stillOnMotion) {
                    SaveEventSnapshot(3);
                }
            }
            if (snapRequested) {
                WriteMosaicSnapshot();
                snapRequested = 0;
            }
        }();

    // Whoever suspends the timers sets just the flag and may leave the killing to the next tick,
    // which does it here.
    if (timersSuspended) {
        KillTimer(kFrameTimer);
        KillTimer(kStatusTimer);
        return;
    }
    if (m_graph.m_bAborted) {
        DeviceLostInFrameTick();
        return;
    }
    if (dialogOpen)
        WaitOutDialog(false);
}

// Gives an opened dialog a pause of a quarter second without ticks and then sets the timers going
// again. From FrameTick the status timer is left as it is; StatusTick has it killed and set anew.
void CMainDlg::WaitOutDialog(bool status_tick)
{
    if (status_tick)
        KillTimer(kStatusTimer);
    timersSuspended = 1;
    KillTimer(kFrameTimer);
    ::SetCursor(::LoadCursor(nullptr, IDC_WAIT));
    Pause(250);
    ::SetCursor(::LoadCursor(nullptr, IDC_APPSTARTING));
    dialogOpen = 0;
    // This must be 0 before a timer starts again, or the first tick would take the timers for
    // suspended and kill them.
    timersSuspended = 0;
    if (status_tick)
        SetTimer(kStatusTimer, kStatusPeriod + static_cast<UINT>(fastTurningDelay));
    RestartTimer1();
}

// Tries once to build the preview again after the graph gave up. On success the ticks go on as
// before; on failure timersSuspended stays 1, so the next status tick stops as well.
bool CMainDlg::DeviceLostInFrameTick()
{
    timersSuspended = 1;
    KillTimer(kFrameTimer);
    m_graph.TeardownGraph();
    Pause(200);
    if (StartPreviewGraph()) {
        timersSuspended = 0;
        RestartTimer1();
        return true;
    }
    m_graph.TeardownGraph();
    ForgetDeviceInputs();
    // A device held by another program gets its own message and raises no alarm or mail; those are
    // for a device that is gone.
    if (TellDeviceInUse())
        return false;
    // The alert comes before the message, which waits for the user: sound and mail must not depend
    // on somebody being there.
    DeviceLostAlert();
    Tell(kDeviceLost);
    return false;
}

bool CMainDlg::FirstFrameCame(int milliseconds)
{
    /* (the preview's in the grabber; a recording's from the capture pin) */
    const bool grabbed = m_graph.m_pSampleGrabber != nullptr;
    // Looks every 25 milliseconds, up to 400 times for the 10000 of PreviewRefused. Sleeping
    // handles no messages, so the graph's events have to be fetched by hand or an abort would go
    // unnoticed.
    for (int waited = 0; waited < milliseconds && m_graph.m_pGraph != nullptr; waited += 25) {
        m_graph.HandleGraphEvent();
        if (m_graph.m_bAborted)
            return false;
        // The FrameAccess is a temporary: it lasts for this test and is gone before the pause.
        if (grabbed ? CGrabberCallback::FrameAccess(m_graph.m_GrabberCallback).Buffer() != nullptr
                    : m_graph.CapturedFrames() > 0)
            return true;
        Pause(25);
    }
    return false;
}

bool CMainDlg::PreviewRefused()
{
    /* The pin is opened by the graph's own thread once it runs: the graph
     * gives up, or a frame comes (the pin was freed meanwhile). */
    FirstFrameCame(10000);
    // The result of the wait is not used. Just an abort means refused; a graph that neither gave
    // up nor delivered a frame in time counts as running.
    return m_graph.m_bAborted != FALSE;
}

bool CMainDlg::TellDeviceInUse()
{
    std::string holder;
    // False means that nothing was told, and the callers then go on to their own message.
    if (!MediaCaptureDeviceInUse(&holder))
        return false;
    if (holder.empty())
        holder = "another program";
    Tell(("Video capture device in use by " + holder + ".Stopping capture!").c_str(), MB_OK | MB_ICONWARNING);
    return true;
}

void CMainDlg::ForgetDeviceInputs()
{
    engine::ForgetVideoInputs();
    // OnDestroy will now leave the inputs alone. FrameTick sets the flag again as soon as a
    // fitting frame arrives.
    m_gotDevice = false;
}

void CMainDlg::DeviceLostAlert()
{
    // An alarm already running covers the loss, and no further mail is sent for it either.
    if (alarmOn)
        return;
    if (soundOnSignalLoss) {
        // With 1 the next status tick shows the alarm indicator checked at once.
        blinkPhase = 1;
        alarmOn = 1;
        StartAlarmWorker();
    }
    if (mailOnSignalLoss) {
        SaveEventSnapshot(1);
        if (!mailBusy) {
            mailBusy = 1;
            StartMailWorker();
        }
    }
}

// The status tick's answer to a graph that gave up. Unlike the frame tick it does not try to start
// the preview again: it ends the recording file, forgets the device and leaves the timers
// suspended.
void CMainDlg::DeviceLostInStatusTick()
{
    blinkPhase = 1;
    timersSuspended = 1;
    m_graph.TeardownGraph();
    EndRecordingFile();
    ForgetDeviceInputs();
    // During a recording this question is skipped, so that the recording is wound up below and
    // reported with its own message.
    if (!recording && TellDeviceInUse())
        return;
    DeviceLostAlert();
    if (!recording) {
        Tell(kDeviceLost);
        return;
    }
    /* The recording ends as a stopped one does, but without a preview (there
     * is no device to show); the window is put right before the one message,
     * so that the ticks coming meanwhile only stop. */
    recording = 0;
    SetDlgItemText(IDC_RUN_RECORDER, "Run recorder");
    EnableRecordControls(true);
    ::SetCursor(::LoadCursor(nullptr, IDC_APPSTARTING));
    Tell(kRecordingLost, MB_OK | MB_ICONWARNING | MB_TASKMODAL);
}

/* The window's timers rest while one of their handlers waits in a message
 * box, until a timer is set again: the status tick is set again first, so
 * that the window goes on watching (the panes turn, the alarms come) while
 * the message waits for its OK. */
int CMainDlg::TellWatching(LPCSTR text, UINT type)
{
    SetTimer(kStatusTimer, kStatusPeriod + static_cast<UINT>(fastTurningDelay));
    return Tell(text, type);
}

void CMainDlg::StatusTick()
{
    if (recording) {
        if (CWnd *indicator = GetDlgItem(IDC_RECORD_INDICATOR))
            indicator->EnableWindow(blinkPhase == 0);
        // Polled here because the frame tick does nothing during a recording.
        if (resumeCapturePending)
            ResumeCapture();
    }
    if (alarmOn) {
        CheckDlgButton(IDC_ALARM_INDICATOR, blinkPhase == 1 ? BST_CHECKED : BST_UNCHECKED);
        // The search indicator is hidden while an alarm is on, so the alarm's blinking stands
        // alone.
        if (searching)
            if (CWnd *search = GetDlgItem(IDC_SEARCH_INDICATOR))
                search->ShowWindow(SW_HIDE);
    }
    if (searching)
        CheckDlgButton(IDC_SEARCH_INDICATOR, blinkPhase == 1 ? BST_CHECKED : BST_UNCHECKED);
    // Turned after the indicators are set, so they share one phase and are on for one tick and off
    // for the next.
    blinkPhase = !blinkPhase;

    if (timersSuspended) {
        // A recording keeps the status timer alive while the others are suspended: its indicator
        // goes on blinking and a pending ResumeCapture still gets its turn.
        if (!recording)
            KillTimer(kStatusTimer);
        KillTimer(kFrameTimer);
        return;
    }
    if (m_graph.m_bAborted) {
        DeviceLostInStatusTick();
        return;
    }
    if (dialogOpen)
        WaitOutDialog(true);
    if (overlaysOn)
        UpdateClockMasks();
    /* The free space that counts is that of the volume the pictures or the
     * recording go to. A message of the timed snapshots ends the tick, as a
     * stopped recording's does: the window watched on while it waited. */
    if (timerSnapRunning && !recording) {
        // With no active channel the shot is left out, but the disk check below still runs.
        bool told = activeMask != 0 && RunTimedSnapshot();
        if (!engine::HasFreeDiskSpace(TimedShotFolder().c_str())) {
            // Cleared before the message, because TellWatching keeps the status tick going: with
            // the flag still set, each tick during the message would put up another one.
            timerSnapRunning = 0;
            TellWatching(kTimerShotDiskFull, MB_OK | MB_ICONWARNING | MB_TASKMODAL);
            told = true;
        }
        if (told)
            return;
    }
    /* A recording stopped here ends the tick too: the ticks that came while
     * its message waited have turned on meanwhile, and a turning step now
     * would cut short the dwell or the settling they left. */
    if (recording) {
        WatchRecordingFile();
        return;
    }
    // Turning needs a mode other than fixed, at least one active channel to turn to and the
    // switching on.
    if (IsDlgButtonChecked(IDC_TURNING_FIXED) != BST_CHECKED && activeMask != 0 && switchingOn)
        TurningStep();
}

void CMainDlg::MinuteTick()
{
    // The logout check comes first, so that a busy mail worker does not hold back the lock.
    AutoLogoutTick();
    if (mailBusy)
        return;
    // An alert that found the mail worker busy is picked up here, at the latest a minute after the
    // worker has finished.
    if (alertQueue.FirstUsedIsAlert()) {
        mailBusy = 1;
        StartMailWorker();
    }
}
