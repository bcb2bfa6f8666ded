/* The main window's alarm and alert mail: raising the signal-loss alarm, the
 * alarm worker (the beep and the blinking pane borders), the event snapshot
 * with its queued alert, and waking the mailer.
 *
 * The workers never touch a window: the alarm worker posts its requests
 * (indicators, pane borders) to the window thread, and the mailer shares
 * only the locked queue and the busy flag. */
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/disk_space.h"
#include "engine/overlay.h"
#include "engine/snapshot_writer.h"
#include "kernel/user.h"
#include "main_dlg.h"
#include "media/sound.h"
#include "resource_ids.h"

std::string CMainDlg::PictureFolder() { return ProgramFolder() + "/Picture"; }

std::tm CMainDlg::LocalNow() const
{
    /* The wall clock: names and times are what the person reads on the
     * machine's clock, however the timers' clock runs. */
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const int64_t units = static_cast<int64_t>(static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime);
    const std::time_t seconds = static_cast<std::time_t>(units / 10000000LL - 11644473600LL);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

std::vector<BYTE> CMainDlg::BuildMosaic() const
{
    const size_t w = static_cast<size_t>(captureWidth), h = static_cast<size_t>(captureHeight);
    const size_t row = w * 3;
    std::vector<BYTE> mosaic(row * 2 * h * 2);
    /* Stored rows 0..H-1 hold CH3 | CH4, rows H..2H-1 hold CH1 | CH2. */
    const int order[4][2] = {{2, 0}, {3, 1}, {0, 2}, {1, 3}}; /* channel, quadrant (0 lower left) */
    for (const auto &place : order) {
        const ChannelOverlay *overlay = GetChannelOverlay(place[0]);
        if (overlay == nullptr || overlay->frame == nullptr)
            continue;
        const size_t first_row = place[1] >= 2 ? h : 0, column = (place[1] % 2) * row;
        for (size_t y = 0; y < h; ++y)
            std::memcpy(&mosaic[(first_row + y) * row * 2 + column], overlay->frame + y * row, row);
    }
    return mosaic;
}

engine::AlertAccount CMainDlg::MailAccount() const
{
    engine::AlertAccount a;
    a.server = static_cast<const char *>(smtpServer);
    a.port = smtpPort;
    a.user = static_cast<const char *>(smtpUser);
    a.password = static_cast<const char *>(smtpPassword);
    a.sendTo = static_cast<const char *>(sendTo);
    a.subject = static_cast<const char *>(subject);
    a.security = smtpSecurity;
    a.pictureFolder = PictureFolder();
    return a;
}

/* ---- event snapshots ---- */

void CMainDlg::SaveEventSnapshot(int type)
{
    if (type < 1 || type > 3)
        return;
    if (!engine::HasFreeDiskSpace(ProgramFolder().c_str()))
        return;
    const std::string time = engine::AlertTimeText(LocalNow());
    const bool signal = type == 1;
    const std::string path = PictureFolder() + (signal ? "/Signal/" : "/Motion/") +
                             engine::EventSnapshotName(signal ? 'S' : 'M', time);
    /* One snapshot and one alert per kind and second. */
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0)
        return;
    const std::vector<BYTE> mosaic = BuildMosaic();
    std::string error;
    engine::SaveRgbAsJpeg(mosaic.data(), captureWidth * 2, captureHeight * 2, 80, path.c_str(), &error);
    if (type != 3)
        alertQueue.Push(type, currentChannel, time);
}

/* ---- the signal-loss alarm ---- */

void CMainDlg::RaiseSignalLossAlarm(int channel)
{
    if (channel < 1 || channel > 4)
        return;
    if (soundOnSignalLoss) {
        alarmOn = 1;
        alarmedMask.fetch_or(static_cast<BYTE>(1u << (channel - 1)));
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

void CMainDlg::StartMailWorker() { m_mailer.Wake(MailAccount()); }

/* ---- the alarm worker ---- */

void CMainDlg::StartAlarmWorker()
{
    if (m_alarmThread == nullptr) {
        m_alarmStop = false;
        m_alarmWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        m_alarmThread = CreateThread(nullptr, 0, AlarmThreadProc, this, 0, nullptr);
        if (m_alarmThread == nullptr) {
            CloseHandle(m_alarmWake);
            m_alarmWake = nullptr;
            return;
        }
    }
    SetEvent(m_alarmWake);
}

DWORD CMainDlg::AlarmThreadProc(LPVOID self)
{
    static_cast<CMainDlg *>(self)->AlarmRun();
    return 0;
}

void CMainDlg::AlarmRun()
{
    const HWND window = m_hWnd;
    auto post = [window](WPARAM request, LPARAM argument = 0) {
        ::PostMessage(window, kWorkerMessage, request, argument);
    };
    for (;;) {
        WaitForSingleObject(m_alarmWake, INFINITE);
        if (m_alarmStop)
            break;
        if (!alarmOn)
            continue; /* raised and stopped again before this worker looked */
        m_alarmRunning = 1;
        post(kHideSearchIndicator);
        post(kShowAlarmIndicator);
        for (int cycle = 1; cycle <= kAlarmCycles && alarmOn && !m_alarmStop; ++cycle) {
            MediaPlayTone(kAlarmFrequency, kAlarmBeep);
            Sleep(kAlarmPause);
            post(kAlarmBorders, cycle % 2 == 1 ? alarmedMask.load() : 0);
        }
        post(kAlarmBorders, 0);
        alarmedMask = 0;
        alarmOn = 0;
        post(kHideAlarmIndicator);
        m_alarmRunning = 0;
    }
}

void CMainDlg::StopWorkers()
{
    m_mailer.Stop();
    if (m_alarmThread == nullptr)
        return;
    m_alarmStop = true;
    SetEvent(m_alarmWake);
    WaitForSingleObject(m_alarmThread, INFINITE);
    CloseHandle(m_alarmThread);
    CloseHandle(m_alarmWake);
    m_alarmThread = m_alarmWake = nullptr;
}

void CMainDlg::OnAlarmIndicator() { alarmOn = 0; }

void CMainDlg::ApplyMotionOptions(bool motion_before)
{
    const bool motion_now = mailOnMotion || soundOnMotion || stillOnMotion;
    if (motion_before && !motion_now) {
        std::memset(motionCount, 0, sizeof motionCount);
        m_motion.Free();
    } else if (!motion_before && motion_now) {
        std::memset(motionCount, 3, sizeof motionCount);
        m_motion.Init(captureWidth, captureHeight);
    }
}

void CMainDlg::OnWorkerRequest(WPARAM request, LPARAM argument)
{
    auto show = [this](int id, bool on) {
        if (CWnd *control = GetDlgItem(id))
            control->ShowWindow(on ? SW_SHOW : SW_HIDE);
    };
    switch (request) {
    case kHideSearchIndicator:
        show(IDC_SEARCH_INDICATOR, false);
        break;
    case kShowAlarmIndicator:
        show(IDC_ALARM_INDICATOR, true);
        break;
    case kHideAlarmIndicator:
        show(IDC_ALARM_INDICATOR, false);
        break;
    case kAlarmBorders:
        for (int n = 0; n < 4; ++n)
            if (m_panes[n].m_hWnd != nullptr)
                m_panes[n].SetBorderState((argument & (1 << n)) == 0);
        break;
    default:
        break;
    }
}
