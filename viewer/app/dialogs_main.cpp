/* The main window's settings commands: each dialog runs with `dialogOpen`
 * set, takes the window's values in and, after OK, gives them back; what it
 * saved takes effect at once. */
#include <cstdlib>

#include "dialogs_settings.h"
#include "engine/login_store.h"
#include "engine/user_folders.h"
#include "main_dlg.h"
#include "monitor_dlg.h"
#include "resource_ids.h"
#include "security_dlg.h"

namespace {

/* `dialogOpen` set while a dialog of the window runs (nested runs keep it). */
class DialogOpen {
public:
    explicit DialogOpen(BYTE &flag) : flag_(flag), before_(flag) { flag_ = 1; }
    ~DialogOpen() { flag_ = before_; }
    DialogOpen(const DialogOpen &) = delete;
    DialogOpen &operator=(const DialogOpen &) = delete;

private:
    BYTE &flag_;
    BYTE before_;
};

} // namespace

bool CMainDlg::RunSecuritySettings()
{
    DialogOpen open(dialogOpen);
    const bool motion_before = mailOnMotion || soundOnMotion || stillOnMotion;
    CSecurityDlg dlg(this);
    if (dlg.DoModal() != IDOK)
        return false;
    ReadAlertSettingsIntoWindow();
    ApplyMotionOptions(motion_before);
    return true;
}

bool CMainDlg::RunChannelSettings()
{
    DialogOpen open(dialogOpen);
    const std::string path = SettingsFile("Tovane.ini");
    CChannelDlg dlg(this, path);
    dlg.m_fastTurningDelay = fastTurningDelay;
    dlg.m_masterStream = masterStream;
    dlg.m_resetSignalFilter = [this] { ResetSignalFilter(); };
    const bool ok = dlg.DoModal() == IDOK;
    masterStream = dlg.m_masterStream; /* the hidden radios act at once */
    if (!ok)
        return false;
    fastTurningDelay = dlg.m_fastTurningDelay;
    ApplyChannelSettings();
    return true;
}

bool CMainDlg::RunImageSettings()
{
    DialogOpen open(dialogOpen);
    CImageSettingsDlg dlg(this, ProgramFolder() + "/TimerCap.bmp");
    dlg.m_timerSnapInterval = timerSnapInterval;
    dlg.m_timerSnapSequence = timerSnapSequence;
    dlg.m_timerSnapStart = timerSnapStart;
    dlg.m_timerSnapEnd = timerSnapEnd;
    dlg.m_timerSnapPath = timerSnapPath;
    if (dlg.DoModal() != IDOK)
        return false;
    timerSnapInterval = dlg.m_timerSnapInterval;
    timerSnapSequence = dlg.m_timerSnapSequence;
    timerSnapStart = dlg.m_timerSnapStart;
    timerSnapEnd = dlg.m_timerSnapEnd;
    timerSnapPath = dlg.m_timerSnapPath;
    return true;
}

/* The path a recording dialog opens on: the file the next recording gets
 * in the folder of the current path. */
CString CMainDlg::NextRecordingPath() const
{
    int counter = 0;
    ReadAviCounter(&counter, SettingsFile("Tovane.inf"));
    const std::string folder = FolderOfPath(static_cast<const char *>(recordPath));
    return NumberedRecording(folder, FirstFreeRecording(folder, counter)).c_str();
}

/* The path the dialogs left becomes the next recording's, shown in its edit
 * (which the record start reads back). */
void CMainDlg::TakeRecordPath(const CString &path, bool custom)
{
    recordPath = path;
    recordPathCustom = custom;
    SetDlgItemText(IDC_RECORD_PATH, recordPath);
}

bool CMainDlg::RunSystemSettings()
{
    DialogOpen open(dialogOpen);
    CSystemDlg dlg(this, SettingsFile("Tovane.inf"), engine::ViewerConfigFile(engine::kLoginStoreName));
    dlg.m_recordPath = NextRecordingPath();
    dlg.m_recordPathCustom = recordPathCustom;
    dlg.m_captureSizeIndex = captureSizeIndex;
    const bool ok = dlg.DoModal() == IDOK;
    /* The recording's path, number and size count even when the account
     * kept the dialog open. */
    if (dlg.m_recordingChanged) {
        TakeRecordPath(dlg.m_recordPath, dlg.m_recordPathCustom);
        captureSizeIndex = dlg.m_captureSizeIndex;
        ReadAviCounter(&aviCounter, SettingsFile("Tovane.inf"));
    }
    return ok;
}

bool CMainDlg::RunRecordSettings()
{
    DialogOpen open(dialogOpen);
    CRecordDlg dlg(this, SettingsFile("Tovane.inf"));
    dlg.m_videoCompressorIndex = videoCompressorIndex;
    dlg.m_audioCompressorIndex = audioCompressorIndex;
    dlg.m_audioDeviceIndex = audioDeviceIndex;
    dlg.m_recordPath = NextRecordingPath();
    dlg.m_recordPathCustom = recordPathCustom;
    dlg.m_channelSettings = [this] { RunChannelSettings(); };
    dlg.m_toggleAudioMonitor = [this] { ToggleAudioMonitor(); };
    dlg.m_systemSettings = [this](CString &path) {
        if (!RunSystemSettings())
            return false;
        path = recordPath;
        return true;
    };
    if (dlg.DoModal() != IDOK)
        return false;
    UpdateData(TRUE);
    videoCompressorIndex = dlg.m_videoCompressorIndex;
    audioCompressorIndex = dlg.m_audioCompressorIndex;
    audioDeviceIndex = dlg.m_audioDeviceIndex;
    /* A choice beyond a list of the window gets an entry of its own at its
     * index (the list filled up to there, so that the index exists); the
     * video compressor and the audio device are then selected. */
    const struct {
        CComboBox *list;
        int index;
        bool select;
    } lists[] = {{&m_videoCompressors, videoCompressorIndex, true},
                 {&m_audioDevices, audioDeviceIndex, true},
                 {&m_audioCompressors, audioCompressorIndex, false}};
    for (const auto &l : lists) {
        if (l.list->m_hWnd == nullptr || l.index < 0)
            continue;
        for (int at = l.list->GetCount(); at <= l.index; ++at)
            l.list->InsertString(at, "TOVANE");
        if (l.select)
            l.list->SetCurSel(l.index);
    }
    TakeRecordPath(dlg.m_recordPath, dlg.m_recordPathCustom);
    return true;
}

bool CMainDlg::RunMonitorSettings()
{
    DialogOpen open(dialogOpen);
    CMonitorDlg dlg(this, ProgramFolder());
    dlg.m_monitorMode = monitorMode;
    dlg.m_motionPicturePath = motionPicturePath;
    dlg.m_alarmSoundPath = alarmSoundPath;
    dlg.m_openSound = [this](const CString &path) {
        alarmSoundPath = path;
        OpenAlarmSound();
    };
    dlg.m_playSound = [this] { PlayAlarmSound(); };
    dlg.m_stopSound = [this] { StopAlarmSound(); };
    const bool ok = dlg.DoModal() == IDOK;
    /* The sound is chosen as soon as it is ticked or played; Browse names
     * the picture at once. */
    alarmSoundPath = dlg.m_alarmSoundPath;
    motionPicturePath = dlg.m_motionPicturePath;
    if (ok)
        monitorMode = dlg.m_monitorMode;
    return ok;
}

/* ---- the alarm sound ---- */

void CMainDlg::OpenAlarmSound()
{
    StopAlarmSound();
    alarmPlayer = std::make_unique<CAlarmSoundPlayer>(alarmSoundPath.GetString());
}

void CMainDlg::PlayAlarmSound()
{
    if (noAudioDevice) {
        Tell("Not found valid Audio device. Disable Alarm!", MB_OK | MB_ICONWARNING | MB_TASKMODAL);
        return;
    }
    if (alarmPlayer != nullptr)
        alarmPlayer->Play();
}

void CMainDlg::StopAlarmSound()
{
    if (alarmPlayer != nullptr)
        alarmPlayer->Stop();
}
