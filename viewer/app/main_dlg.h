/* The viewer's main window: one modal dialog shaped by its skin bitmap that
 * holds the four video panes, the skinned buttons and the indicators. It owns
 * the capture graph, the panes, the motion detector and the tray icon; its
 * start-up builds the preview graph and everything around it, and three
 * timers drive it afterwards: the frame tick (50 ms), the status tick
 * (350 ms, 550 ms with fast turning off) and the minute tick. */
#ifndef VISTREL_APP_MAIN_DLG_H
#define VISTREL_APP_MAIN_DLG_H

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/alert_mail.h"
#include "engine/alert_settings.h"
#include "engine/capture_graph.h"
#include "engine/channel_settings.h"
#include "engine/motion_detector.h"
#include "engine/video_pane.h"
#include "main_skin.h"
#include "sound_player.h"
#include "skin_button.h"
#include "system_tray.h"
#include "ui/afxwin.h"

/* Graph events reach the main window as this message. */
#define WM_GRAPH_EVENT (WM_USER + 1)
/* The tray icon's callback message. */
#define WM_TRAY_NOTIFY 0x800A

class CMainDlg : public CDialog {
public:
    static constexpr UINT kFrameTimer = 1, kStatusTimer = 3, kMinuteTimer = 4;
    static constexpr UINT kFramePeriod = 50, kStatusPeriod = 350, kMinutePeriod = 60000;
    // Frames of the last camera that may still reach the grabber after the
    // input is switched: the reads the capture source keeps queued (4), the
    // frame it is handing on, the one the device was making, and the next,
    // which the deinterlacer blends with that one's last field; and how long
    // after the switch a frame may still be one of those two (two frame
    // intervals), with room for the least time a frame takes to arrive on a
    // loaded machine (six more).
    static constexpr LONG kFramesOnTheirWay = 7;
    static constexpr double kSwitchSettles = 8.0 / 25;
    static constexpr int kAlertSlots = 50, kAlertSlotSize = 25;
    /* The key colour of the skin (outside the window) and its tolerance. */
    static constexpr COLORREF kKeyColour = RGB(0, 255, 0);
    static constexpr BYTE kKeyTolerance = 16;

    explicit CMainDlg(CWnd *parent = nullptr);
    ~CMainDlg() override;

    BOOL OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override {}
    BOOL PreTranslateMessage(MSG *msg) override;

    /* The region of every pixel of the bitmap outside the key range (each
     * component from key to key + tolerance, at most 255): one rectangle per
     * run in a row. NULL for no bitmap. */
    static HRGN BitmapToRegion(HBITMAP bitmap, COLORREF key, BYTE tolerance);
    /* The folder that stands for the program folder (pictures, recordings)
     * and the file the settings keep under the given name. */
    static std::string ProgramFolder();
    static std::string SettingsFile(const char *name);

    /* ---- state (start values as the window starts) ---- */
    int captureWidth = 320, captureHeight = 240;
    int aviCounter = 0;
    CString recordPath;
    BYTE recording = 0, timersSuspended = 0, dialogOpen = 0, overlaysOn = 1, snapRequested = 0;
    BYTE timerSnapRunning = 0;
    float timerSnapElapsed = 0;
    int timerSnapLastTick = 0;
    CString timerSnapFile;
    BYTE layoutMode = 0, viewChannel = 1, currentChannel = 1;
    int dwellCountdown = 1, turningTime = 1;
    BYTE activeMask = 15, switchingOn = 1;
    BYTE scanMask = 15, scanRestoreMask = 15, signalMask = 15, scanMaskSaved = 15;
    std::atomic<BYTE> alarmedMask{0}; /* read by the alarm worker */
    int searchCount = 0, searchPhase = 8;
    BYTE turnStepReady = 0, searching = 1, searchStopped = 0, resumeCapturePending = 0;
    std::atomic<BYTE> alarmOn{0}, mailBusy{0}; /* shared with the alarm and mail workers */
    BYTE lossCount[4] = {0, 0, 0, 0};
    BYTE signalLevel = 3;
    BYTE motionCount[4] = {3, 3, 3, 3};
    BYTE motionLevel = 3;
    BYTE mailOnMotion = 0, stillOnMotion = 0, soundOnMotion = 0, mailOnSignalLoss = 0, soundOnSignalLoss = 0;
    CString smtpServer, smtpUser, smtpPassword, sendTo, subject;
    BYTE autoLogout = 1;
    int autoLogoutMinutes = 1;
    BYTE loginOpen = 0, locked = 1, activity = 1;
    int idleMinutes = 1;
    BYTE blinkPhase = 0, trayHidden = 0;
    BYTE noAudioDevice = 0, audioEnabled = 0, audioCompressorsFound = 0;
    COutsideViewDlg *outsideView = nullptr;
    std::vector<BYTE> snapIcon; /* 22 x 23, B, G, R top-down */

    /* Values the settings dialogs set. */
    int fastTurningDelay = 0;
    signed char masterStream = 1;
    bool recordPathCustom = false;
    int captureSizeIndex = 0;
    int timerSnapInterval = 301, timerSnapSequence = 1;
    std::time_t timerSnapStart = 0, timerSnapEnd = 0;
    CString timerSnapPath;
    int videoCompressorIndex = 0, audioCompressorIndex = 0, audioDeviceIndex = 0;
    BYTE monitorMode = 255;

    /* The channel settings as last read (descriptions, mode, mask, time). */
    engine::ChannelSettings channelSettings;
    /* The alert queue: 50 slots of 25 bytes behind one lock. */
    engine::AlertQueue alertQueue;

    /* ---- engine objects ---- */
    CCaptureGraph m_graph;
    CVideoPane m_panes[4];
    CVideoPane m_singleView;
    engine::CMotionDetector m_motion;
    engine::CTrackBuffers m_track;
    CSystemTray m_tray;
    CSkinButton m_buttons[kMainSkinCount]; /* one per skin table row */
    CComboBox m_videoCompressors, m_audioDevices, m_audioCompressors; /* the hidden lists */
    HBITMAP m_background = nullptr;
    HRGN m_region = nullptr;
    HICON m_hIcon = nullptr;

    /* The skinned control of an id (NULL when it has none). */
    CSkinButton *SkinButton(int id);
    static int PaneId(int channel); /* 1..4 */

    /* ---- the ticks ---- */
    void FrameTick();
    void StatusTick();
    void MinuteTick();

    /* ---- what the later parts of the window provide ---- */
    virtual void SaveEventSnapshot(int type);
    virtual void StartAlarmWorker();
    virtual void StartMailWorker();
    virtual void RaiseSignalLossAlarm(int channel);
    void SwitchView(int channel);
    void ApplyTurningMode(int mode);
    void SelectChannelInput();
    virtual void TurningStep();
    void ApplyLayout(int mode, int channel);
    void PlaceSingleView(bool outside, int width, int height);
    void ReadAviCounter();
    void StopRecording();
    /* A timed snapshot when one is due; true when it told the user
     * something (the window watches on meanwhile). */
    bool RunTimedSnapshot();
    /* The folder the timed shots go to ("Picture" beside the timer snap's
     * file). */
    std::string TimedShotFolder() const;
    void WriteMosaicSnapshot();

protected:
    /* Seams a test replaces: the preview graph's start (TRUE when it runs)
     * and the decoder's signal status. */
    virtual BOOL StartPreviewGraph();
    virtual bool ReadSignal();
    /* Called as each start-up step begins (1..21). */
    virtual void OnStartupStep(int step) { (void)step; }
    /* Waits on the platform clock. */
    virtual void Pause(DWORD milliseconds);
    /* A message box of the main window (caption "Tessavue"). */
    int Tell(LPCSTR text, UINT type = MB_OK);
    /* The same from the status tick, the window watching on while it waits. */
    int TellWatching(LPCSTR text, UINT type);

    void DoDataExchange(CDataExchange *dx) override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC *dc) override;
    LRESULT OnNcHitTest(CPoint point) override;
    BOOL OnSetCursor(CWnd *window, UINT hit, UINT message) override;
    void OnSysCommand(UINT id, LPARAM lparam) override;
    HCURSOR OnQueryDragIcon() override;

    void OnClose();
    void OnMinimize();
    void OnAbout();
    void OnProperties();
    void OnOverlays();
    void OnVideoCompressorChange();
    void OnTrayShow();
    void OnTrayExit();
    void OnPaneCh1() { OnPaneClick(1); }
    void OnPaneCh2() { OnPaneClick(2); }
    void OnPaneCh3() { OnPaneClick(3); }
    void OnPaneCh4() { OnPaneClick(4); }
    void OnPaneClick(int channel);
    LRESULT OnGraphEvent(WPARAM wparam, LPARAM lparam);
    LRESULT OnTrayNotify(WPARAM wparam, LPARAM lparam);

    DECLARE_MESSAGE_MAP()

    /* ---- lock, login and the settings dialogs ---- */
public:
    /* Login shown and Logout hidden while locked, the reverse otherwise. */
    void ShowLockState(bool lock);
    /* Locks the window and cancels any settings dialog that is open. */
    void LockNow();
    /* The login dialog (or the first account's) runs unless one is open;
     * true for a good login, which unlocks the window. */
    bool LoginCheck();
    /* The first step of the minute tick. */
    void AutoLogoutTick();
    /* Input of the window while locked: swallowed, and a left click asks for
     * the login. TRUE when the message goes no further. */
    BOOL LockGate(MSG *msg);

    /* The alert settings as last read (the mail worker's server, port, TLS
     * mode and trusted certificate among them). */
    engine::AlertSettings alertSettings;

    /* The settings dialogs as the window runs them (`dialogOpen` set
     * meanwhile); what OK saved takes effect at once. True after OK. */
    bool RunSecuritySettings();
    bool RunChannelSettings();
    bool RunImageSettings();
    bool RunSystemSettings();
    bool RunRecordSettings();
    bool RunMonitorSettings();
    /* The file the next numbered recording gets in the current path's
     * folder, and a path the dialogs left taking effect (edit 1040 shows it). */
    CString NextRecordingPath() const;
    void TakeRecordPath(const CString &path, bool custom);

    /* The alarm sound: the file chosen, and its player (a new one for each
     * file opened; the previous one goes). */
    CString alarmSoundPath, motionPicturePath;
    std::unique_ptr<CAlarmSoundPlayer> alarmPlayer;
    void OpenAlarmSound();
    /* Plays from the start; without an audio device it says so instead. */
    void PlayAlarmSound();
    void StopAlarmSound();

protected:
    void OnLogin();
    void OnLogout();
    void RestoreFromTray();
    void OnSecuritySettings() { RunSecuritySettings(); }
    void OnChannelSettingsButton() { RunChannelSettings(); }
    void OnImageSettingsButton() { RunImageSettings(); }
    void OnSystemSettingsButton() { RunSystemSettings(); }
    void OnRecordSettingsButton() { RunRecordSettings(); }
    void OnMonitorSettingsButton() { RunMonitorSettings(); }
    /* ---- end of lock, login and the settings dialogs ---- */

private:
    void FillVideoCompressors();
    void FillAudioDevices();
    void FillAudioCompressors();
    void ApplySkin();
    void LoadSnapIcon();
    void ReadAlertSettingsIntoWindow();
    void InstallTrayIcon();
    bool DeviceLostInFrameTick();
    void DeviceLostInStatusTick();
    /* When another program has the capture device (its capture pin, or the
     * device itself while the device host waits for it), says so, naming
     * that program, and gives true. */
    bool TellDeviceInUse();
    /* After a start that found the capture pin taken: whether the preview
     * gave up (as it does once it asks for the pin), rather than ran. */
    bool PreviewRefused();
    /* Waits (at most `milliseconds`) until a frame of the running graph
     * reaches the grabber (the recording graph's: leaves the capture pin),
     * its stream having started, or the graph gives up; whether a frame
     * came. */
    bool FirstFrameCame(int milliseconds);
    /* The signal-loss alarm and mail of a lost device, unless an alarm runs. */
    void DeviceLostAlert();
    /* The device left, or another program took it: the input switch lets go
     * of it without switching anything, the next selection powers the inputs
     * of the device there then, and closing the window leaves them alone
     * until frames come again. */
    void ForgetDeviceInputs();
    /* A settings dialog was opened: the ticks pause 250 ms and start again
     * (the status tick restarts its own timer too). */
    void WaitOutDialog(bool status_tick);
    void RestartTimer1() { SetTimer(kFrameTimer, kFramePeriod); }

    std::vector<BYTE> m_frame; /* the frame the tick works on */
    HCURSOR m_buttonCursor = nullptr;
    /* The window has the device (start-up got it, or frames came since a
     * loss): the inputs are this window's to switch off. */
    bool m_gotDevice = false;

    /* ==== alarms and alert mail, channels and turning, layouts, recording,
     * snapshots (app/alarms.cpp, app/channels.cpp, app/layouts.cpp,
     * app/recording.cpp, app/snapshots.cpp, app/window_commands.cpp) ==== */
public:
    /* What the alarm worker asks of the window thread, posted as
     * kWorkerMessage (wparam the request, lparam its argument). */
    static constexpr UINT kWorkerMessage = WM_USER + 40;
    enum WorkerRequest : WPARAM { kHideSearchIndicator = 1, kShowAlarmIndicator, kHideAlarmIndicator, kAlarmBorders };
    static constexpr DWORD kAlarmFrequency = 1618, kAlarmBeep = 300, kAlarmPause = 300;
    static constexpr int kAlarmCycles = 150;
    /* The mail server's port and security, from the alert settings. */
    int smtpPort = 25;
    engine::SmtpSecurity smtpSecurity;

    /* The mosaic of the four channels' frame copies: 2W x 2H RGB24 rows
     * bottom-up, CH3 and CH4 in the first H rows, CH1 and CH2 above. */
    std::vector<BYTE> BuildMosaic() const;
    /* The mail account and texts of the alert settings. */
    engine::AlertAccount MailAccount() const;
    /* The folder that holds the event snapshots ("Motion", "Signal"). */
    static std::string PictureFolder();
    /* Results of the mail connections so far (0 sent, 1 connection, 2 login). */
    int LastMailResult() const { return m_mailer.LastResult(); }

    BOOL OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT *result) override;
    BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;

    /* The AVI counter file "Tovane.inf": one decimal number. Reading a
     * missing or empty file gives 0 and writes it; a file without a number
     * leaves the value. */
    static void ReadAviCounter(int *value, const std::string &path);
    static void WriteAviCounter(int value, const std::string &path);
    /* "REC-%05d.avi" in the folder, and the first number from the counter
     * on whose file does not exist yet. */
    static std::string NumberedRecording(const std::string &folder, int number);
    static int FirstFreeRecording(const std::string &folder, int counter);
    /* The mosaic as a 24-bit BMP file's bytes, and written whole to a file. */
    std::string MosaicBmp() const;
    bool WriteMosaicBmp(const std::string &path) const;
    /* The Snap Shot and Timer Snap buttons. */
    void OnSnapShot();
    void OnTimerSnap();
    void StopTimedSnapshots();
    void DrawSnapIndicator(bool overlays, bool running, BYTE *frame, int width, int height);
    /* Timed shots written so far. */
    int TimedShots() const { return m_timedShots; }
    /* Channels: the input of a channel index (0..3), the camera and turning
     * radios, the channel settings taking effect after the dialog's OK, the
     * signal search's reset and stop. */
    virtual void SelectInput(int index);
    /* The inputs as the window leaves them (at its end, and in the manual
     * mode): off, but the first camera's beside another program's pins. */
    void RestInputs();
    void OnCameraRadio(int channel);
    void OnAutoTurning();
    void OnFixedChannel();
    void ApplyChannelSettings();
    void ResetSignalFilter();
    void OnSearchIndicator();
    /* Layouts: the layout radios (0, 1, 2) and a pane's double click. */
    void OnLayout(int mode);
    void OnPaneDoubleClick(int channel);
    /* The hidden view radios 1006 "default", 1007 "outside" and the capture
     * size radios 1000-1005. */
    void OnOutsideView();
    void OnDefaultView();
    void OnCaptureSize(int radio);
    void ChangeCaptureSize(int graph_width, int graph_height);
    int CaptureSizeRadio() const { return m_captureSizeRadio; }
    /* The audio check boxes 1084 and 1068: the capture graph's audio
     * monitor for the device chosen in the list, on or off. */
    void OnAudioMonitor();
    void ToggleAudioMonitor();
    /* After the alert settings were read again: the motion detector follows
     * whether any motion option is set now and was before. */
    void ApplyMotionOptions(bool motion_before);
    /* The record box: starts or stops a recording. */
    void OnRecord();
    bool VerifyRecordChannel(BYTE mask, int view);
    void SetPreviewMode(int channel, bool on, int width, int height);
    void EnableRecordControls(bool enable);

protected:
    /* Seam a test replaces: the recording graph's start (TRUE when built). */
    virtual BOOL StartRecordingGraph(const CaptureParams &params);
    void SelectInputWhenSettled();
    void ResumeCapture();
    /* After the recording graph's teardown: the file of a recording that got
     * no frame is removed, its number given back. */
    void EndRecordingFile();
    /* The status tick's watch of a running recording: once the volume its
     * file is written to has less than 50 MB free, or a write into the file
     * failed, the recording stops as by the record box and the user is told
     * why. */
    void WatchRecordingFile();
    std::string m_recordingFile; /* the running recording's, "" when none */
    int m_recordingNumber = -1;  /* its number, -1 for a path of the user's */
    /* Local time of the wall clock (names and times the user reads). */
    virtual std::tm LocalNow() const;
    /* Ends the alarm and mail workers (at shut-down). */
    void StopWorkers();
    void OnAlarmIndicator();
    void OnWorkerRequest(WPARAM request, LPARAM argument);

private:
    static DWORD AlarmThreadProc(LPVOID self);
    void AlarmRun();

    engine::AlertMailer m_mailer{alertQueue, mailBusy};
    std::atomic<BYTE> m_alarmRunning{0}; /* one alarm worker at a time */
    std::string m_snapBmp;               /* the Snap Shot's mosaic BMP, from the frame tick */
    int m_snapWidth = 0, m_snapHeight = 0;
    bool m_snapDoneToday = false, m_snapDayKnown = false;
    std::time_t m_lastSnapDay = 0;
    int m_timedShots = 0;
    bool m_switchPending = false;     /* the turning step switched the input */
    bool m_placingSingleView = false;
    bool m_audioMonitorOn = false;        /* check box 1068's own flag */
    int m_captureSizeRadio = 0;           /* the index of the capture-size radio chosen */
    int m_previewWidth = 0, m_previewHeight = 0; /* the graph size a capture-size radio asks for */
    std::atomic<bool> m_alarmStop{false};
    HANDLE m_alarmThread = nullptr, m_alarmWake = nullptr;
};

#endif
