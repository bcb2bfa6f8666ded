/* The settings dialogs of channels, timed snapshots, the system (recording
 * file, capture size and the account) and recording. Each works on values
 * of its own that the main window hands in before and takes back after OK,
 * so that each runs without a main window as well. */
#ifndef VISTREL_APP_DIALOGS_SETTINGS_H
#define VISTREL_APP_DIALOGS_SETTINGS_H

#include <ctime>
#include <functional>
#include <string>

#include "engine/capture_graph.h"
#include "engine/channel_settings.h"
#include "settings_dialog.h"
#include "ui/afxcmn.h"

/* Folder helpers of the dialogs (paths with '/'). */
std::string FolderOfPath(const std::string &path); /* up to the last '/', "" without one */
bool FolderExists(const std::string &folder);
bool SameIgnoringCase(const std::string &a, const std::string &b);
/* The recording file the counter names in the folder: "<folder>/REC-%05d.avi". */
std::string RecordingFile(const std::string &folder, int counter);
/* The AVI counter file: one number 0..99999 ("%d"); anything else reads as 0. */
int ReadCounterFile(const std::string &path);
bool WriteCounterFile(const std::string &path, int counter);

/* "Channel Settings": the four descriptions, the turning mode, the active
 * channels and the turning time in the channel settings file, and the fast
 * turning the main window keeps. */
class CChannelDlg : public CSettingsDialog {
public:
    CChannelDlg(CWnd *parent, std::string path);

    BOOL OnInitDialog() override;
    void OnOK() override;

    /* In and out: the main window's values. */
    int m_fastTurningDelay = 0;
    signed char m_masterStream = 1;
    /* The main window's reset of its signal filter. */
    std::function<void()> m_resetSignalFilter;

    CString m_descriptions[4];
    int m_mode = 1; /* 0 manual, 1 automatic */
    int m_active[4] = {1, 1, 1, 1};
    int m_turningTime = 1;
    int m_fastTurning = 0;
    engine::ChannelSettings m_values;

protected:
    void DoDataExchange(CDataExchange *dx) override;
    void OnManual();
    void OnAutomatic();
    void OnFieldChange();
    void OnReset();
    void OnStreamNone() { m_masterStream = -1; }
    void OnStream1() { m_masterStream = 1; }
    void OnStream2() { m_masterStream = 2; }
    DECLARE_MESSAGE_MAP()

private:
    void EnableTurning(bool on);
    std::string m_path;
    bool m_ready = false;
};

/* "Settings" of the timed snapshots: the dates between which they are
 * taken, the interval, single or sequence, and the picture's path. */
class CImageSettingsDlg : public CSettingsDialog {
public:
    CImageSettingsDlg(CWnd *parent, std::string default_path);

    BOOL OnInitDialog() override;
    void OnOK() override;

    /* In and out, as the main window keeps them (the interval + 1). */
    int m_timerSnapInterval = 301;
    int m_timerSnapSequence = 0;
    std::time_t m_timerSnapStart = 0, m_timerSnapEnd = 0;
    CString m_timerSnapPath;

    int m_interval = 5, m_mode = 0, m_ownPath = 0;
    CString m_path;

protected:
    void DoDataExchange(CDataExchange *dx) override;
    void OnSamePath();
    void OnOwnPath();
    void OnBrowse();
    DECLARE_MESSAGE_MAP()

private:
    void EnablePath(bool on);
    std::string m_defaultPath;
    CDateTimeCtrl m_start, m_end;
    CSpinButtonCtrl m_spin;
};

/* "System settings": the next recording's file and number, the capture
 * size, and the account (a change asks for the current password). Escape
 * cancels it. */
class CSystemDlg : public CSettingsDialog {
public:
    /* The counter file and the login store by path. */
    CSystemDlg(CWnd *parent, std::string counter_path, std::string store_path);

    BOOL OnInitDialog() override;
    void OnOK() override;

    /* In and out: the main window's values (the path and size take effect
     * even when an account check keeps the dialog open). */
    CString m_recordPath;
    bool m_recordPathCustom = false;
    int m_captureSizeIndex = 0;
    /* Set once the values above changed. */
    bool m_recordingChanged = false;

    int m_counter = 0;
    CString m_path, m_user, m_password, m_confirm, m_current;

protected:
    void DoDataExchange(CDataExchange *dx) override;
    void OnCounterChange();
    void OnPathChange();
    void OnBrowse();
    DECLARE_MESSAGE_MAP()

private:
    bool m_custom = false, m_ready = false;
    std::string m_counterPath, m_storePath;
};

/* "Record settings": the compressors and the audio device of recordings,
 * the audio monitor and the output file. Escape cancels it. */
class CRecordDlg : public CSettingsDialog {
public:
    CRecordDlg(CWnd *parent, std::string counter_path);

    BOOL OnInitDialog() override;
    void OnOK() override;

    /* In and out: the main window's values. */
    int m_videoCompressorIndex = 0, m_audioCompressorIndex = 0, m_audioDeviceIndex = 0;
    CString m_recordPath;
    bool m_recordPathCustom = false;
    /* The main window's commands the dialog runs. */
    std::function<void()> m_toggleAudioMonitor, m_channelSettings;
    std::function<bool(CString &record_path)> m_systemSettings; /* true after OK */

    CString m_path;

protected:
    void DoDataExchange(CDataExchange *dx) override;
    void OnVideoChange();
    void OnAudioMonitor();
    void OnChannelSettings();
    void OnSystemSettings();
    DECLARE_MESSAGE_MAP()

private:
    std::string m_counterPath;
    CCaptureGraph m_graph; /* lists devices and compressors only */
    CComboBox m_video, m_devices, m_audio;
    bool m_audioMonitor = false;
};

#endif
