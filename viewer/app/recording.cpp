/* The main window's recording and the AVI counter: the record box starts a
 * recording of the current channel into the next numbered file (or the
 * user's own path) and stops it, the preview graph giving way meanwhile.
 *
 * A numbered file is never overwritten: the number is the first one from the
 * counter whose file does not exist yet, whatever the counter file says
 * (missing, reset or lowered), and a start that fails gives that number back,
 * as does a recording that ends before its first frame (its file goes). A
 * path the user chose keeps the counter as it is, also when the start
 * fails. The status tick stops a recording whose volume runs short of space
 * or whose file could not be written. */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/disk_space.h"
#include "engine/overlay.h"
#include "engine/recording_file.h"
#include "engine/user_folders.h"
#include "main_dlg.h"
#include "resource_ids.h"

namespace {

constexpr const char *kRecordFailed =
    "Failed to capture AVI file.Stopping capture!\r\n\r\nThe selected compressor may not be compatible with this "
    "content.\r\n";
constexpr const char *kAudioFallback =
    "Failed to connect Audio to selected compressor!\r\nAuto adjust Audio Format : PCM\r\n\r\nThe selected "
    "compressor may not be compatible with this content.\r\n";
constexpr const char *kRecordingDiskFull = "ERROR during capture (fill disk space). stopping capture !";
constexpr const char *kRecordingWriteFailed = "ERROR during capture AVI file (%s).Stopping capture!\r\n";
constexpr const char *kChannelClosed = "The selected channel be closed, please open it again !\r\n";
constexpr const char *kChannelAdjust = "The selected channel be closed, auto adjust channel : CH%d\r\n\r\n";
constexpr const char *kNoSignalAtAll = "Sorry, you have not any video signal !\r\n\r\n";
constexpr const char *kNoSignalAdjust =
    "The selected channel not signal !\r\n\r\nAre you sure auto adjust channel : CH%d\r\n\r\n";

bool Exists(const std::string &path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

std::string FolderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

int LowestChannel(int mask)
{
    for (int n = 1; n <= 4; ++n)
        if (mask & (1 << (n - 1)))
            return n;
    return 0;
}

} // namespace

/* ---- the counter file ---- */

void CMainDlg::ReadAviCounter(int *value, const std::string &path)
{
    std::string text;
    if (!engine::ReadWholeFile(path, &text) || text.empty()) {
        *value = 0;
        WriteAviCounter(0, path);
        return;
    }
    char *end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    if (end != text.c_str() && number >= 0 && number < 100000000)
        *value = static_cast<int>(number);
}

void CMainDlg::WriteAviCounter(int value, const std::string &path)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d", value);
    engine::WritePrivateFile(path, text);
}

std::string CMainDlg::NumberedRecording(const std::string &folder, int number)
{
    char name[32];
    std::snprintf(name, sizeof name, "/REC-%05d.avi", number);
    return folder + name;
}

int CMainDlg::FirstFreeRecording(const std::string &folder, int counter)
{
    int number = counter < 0 ? 0 : counter;
    while (Exists(NumberedRecording(folder, number)))
        ++number;
    return number;
}

/* At start-up: the path of the next recording and the counter after it. */
void CMainDlg::ReadAviCounter()
{
    int value = 0;
    ReadAviCounter(&value, SettingsFile("Tovane.inf"));
    const std::string folder = ProgramFolder() + "/Video";
    value = FirstFreeRecording(folder, value);
    recordPath = NumberedRecording(folder, value).c_str();
    aviCounter = value + 1;
}

BOOL CMainDlg::StartRecordingGraph(const CaptureParams &params) { return m_graph.StartCapture(params); }

/* The input of the current channel, once the graph just built has finished
 * starting: the device sets its front end up as its stream starts, which
 * would undo a selection made before. The stream has started once its first
 * frame came (the graph's state says so before the device has set the
 * stream up); the frames until the selection are of the input the set-up
 * chose. A preview's go, and the frame tick takes the next ones once the
 * input has settled, as a channel switch does; a recording's file takes
 * those made once it has settled (its capture is let in after this). */
void CMainDlg::SelectInputWhenSettled()
{
    if (!(activeMask & (1 << (currentChannel - 1))))
        return;
    const bool preview = m_graph.m_pSampleGrabber != nullptr;
    if (preview)
        KillTimer(kFrameTimer); /* (the caller starts it again) */
    if (m_graph.m_pGraph != nullptr) {
        IMediaControl *control = nullptr;
        if (SUCCEEDED(m_graph.m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control)))) {
            OAFilterState state = 0;
            control->GetState(2000, &state);
            control->Release();
        }
    }
    FirstFrameCame(2000);
    SelectChannelInput();
    if (preview)
        m_graph.m_GrabberCallback.FreeAndSkip(kFramesOnTheirWay, kSwitchSettles);
    Pause(300);
}

/* The status tick after a recording's start lets its capture into the file:
 * first the input, once the device has set its stream up and its set-up
 * reset the input switch, then the frames made from then on; a frame made
 * before, held back on its way, stays out. */
void CMainDlg::ResumeCapture()
{
    resumeCapturePending = 0;
    SelectInputWhenSettled();
    m_graph.SetCaptureRunning(TRUE);
}

/* ---- the record box ---- */

void CMainDlg::OnRecord()
{
    resumeCapturePending = 0;
    if (recording) {
        StopRecording();
        return;
    }
    recording = 1;
    if (!VerifyRecordChannel(activeMask, viewChannel)) {
        recording = 0;
        return;
    }
    timersSuspended = 1;
    KillTimer(kFrameTimer);
    EnableRecordControls(false);
    BeginWaitCursor();
    m_graph.TeardownGraph();
    Pause(100);
    UpdateData(TRUE);

    /* The file: the user's own path, or the first free number. */
    const std::string counter_file = SettingsFile("Tovane.inf");
    ReadAviCounter(&aviCounter, counter_file);
    std::string path;
    int number = -1;
    if (recordPathCustom) {
        recordPathCustom = false;
        path = static_cast<const char *>(recordPath);
    } else {
        const std::string folder = FolderOf(static_cast<const char *>(recordPath));
        number = FirstFreeRecording(folder, aviCounter);
        path = NumberedRecording(folder, number);
        aviCounter = number + 1;
        recordPath = path.c_str();
    }
    SetDlgItemText(IDC_RECORD_PATH, recordPath);
    WriteAviCounter(aviCounter, counter_file);

    SetPreviewMode(currentChannel, false, captureWidth, captureHeight);
    /* The title: the channel's description as its label shows it, whole. */
    m_graph.SetOverlayTitle(ChannelLabelText(currentChannel - 1), static_cast<signed char>(currentChannel - 1));
    static const int kSizes[3][2] = {{320, 240}, {352, 288}, {640, 480}};
    if (captureSizeIndex < 0 || captureSizeIndex > 2)
        captureSizeIndex = 0;
    CaptureParams params;
    params.nCompressor = m_videoCompressors.m_hWnd != nullptr ? m_videoCompressors.GetCurSel() : 0;
    params.nWidth = kSizes[captureSizeIndex][0];
    params.nHeight = kSizes[captureSizeIndex][1];
    params.nAudioCompressor = m_audioCompressors.m_hWnd != nullptr ? m_audioCompressors.GetCurSel() : 0;
    params.nAudioDevice = m_audioDevices.m_hWnd != nullptr ? m_audioDevices.GetCurSel() : 0;
    params.nMasterStream = masterStream;
    params.bRecordAudio = audioEnabled;
    params.bCompressAudio = audioCompressorsFound;
    params.strOutputPath = path.c_str();

    if (!StartRecordingGraph(params)) {
        Tell(kRecordFailed, MB_OK | MB_ICONWARNING | MB_TASKMODAL);
        recording = 0;
        m_graph.TeardownGraph();
        Pause(80);
        SetPreviewMode(currentChannel, true, captureWidth, captureHeight);
        SelectInputWhenSettled();
        SetDlgItemText(IDC_RUN_RECORDER, "Run recorder");
        EnableRecordControls(true);
        EndWaitCursor();
        if (number >= 0) { /* the number was not used: the next start takes it */
            aviCounter = number;
            WriteAviCounter(aviCounter, counter_file);
        }
        timersSuspended = 0;
        SetTimer(kFrameTimer, kFramePeriod);
        return;
    }
    m_recordingFile = path;
    m_recordingNumber = number;
    /* The device's set-up of the stream resets its input switch, perhaps
     * after this: the status tick that lets the capture into the file
     * selects the input again once the stream has set up. */
    if (activeMask & (1 << (currentChannel - 1)))
        SelectChannelInput();
    KillTimer(kStatusTimer);
    resumeCapturePending = 1;
    SetTimer(kStatusTimer, kStatusPeriod + static_cast<UINT>(fastTurningDelay));
    SetDlgItemText(IDC_RUN_RECORDER, "Stop recorder");
    if (CWnd *run = GetDlgItem(IDC_RUN_RECORDER))
        run->EnableWindow(TRUE);
    EndWaitCursor();
    if (audioEnabled && m_graph.m_bAudioFailed) {
        Tell(kAudioFallback);
        m_graph.m_bAudioFailed = FALSE;
    }
    for (int id : {IDC_VIEW_DEFAULT, IDC_VIEW_OUTSIDE})
        if (CWnd *radio = GetDlgItem(id))
            radio->EnableWindow(TRUE);
    timersSuspended = 0;
    SetTimer(kFrameTimer, kFramePeriod);
}

void CMainDlg::StopRecording()
{
    if (!recording)
        return;
    recording = 0;
    if (CWnd *run = GetDlgItem(IDC_RUN_RECORDER))
        run->EnableWindow(FALSE);
    BeginWaitCursor();
    for (int id : {IDC_VIEW_DEFAULT, IDC_VIEW_OUTSIDE})
        if (CWnd *radio = GetDlgItem(id))
            radio->EnableWindow(FALSE);
    dwellCountdown = turningTime;
    SetTimer(kStatusTimer, kStatusPeriod + static_cast<UINT>(fastTurningDelay));
    SetPreviewMode(currentChannel, true, captureWidth, captureHeight);
    EndRecordingFile();
    SelectInputWhenSettled();
    SetDlgItemText(IDC_RUN_RECORDER, "Run recorder");
    EnableRecordControls(true);
    EndWaitCursor();
    for (int id : {IDC_VIEW_DEFAULT, IDC_VIEW_OUTSIDE})
        if (CWnd *radio = GetDlgItem(id))
            radio->EnableWindow(TRUE);
    timersSuspended = 0;
    SetTimer(kFrameTimer, kFramePeriod);
}

void CMainDlg::WatchRecordingFile()
{
    const HRESULT failed = m_graph.m_hrFileError;
    const bool no_room = failed == HRESULT_FROM_WIN32(ERROR_DISK_FULL) ||
                         failed == HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL) ||
                         failed == HRESULT_FROM_WIN32(ERROR_DISK_QUOTA_EXCEEDED);
    /* The folder: the recording's own file is no room to count on. */
    const bool short_of_space = !engine::HasFreeDiskSpace(FolderOf(m_recordingFile).c_str());
    if (!no_room && !short_of_space && SUCCEEDED(failed))
        return;
    /* Stopped as the record box stops it, the status tick running again:
     * the window goes on watching (turning, timed pictures, alarms), also
     * while the message below waits for its OK. */
    KillTimer(kStatusTimer);
    StopRecording();
    if (no_room || short_of_space) {
        Tell(kRecordingDiskFull, MB_OK | MB_ICONWARNING | MB_TASKMODAL);
        return;
    }
    char cause[128];
    if (AMGetErrorTextA(failed, cause, sizeof cause) == 0)
        std::snprintf(cause, sizeof cause, "error 0x%08X", static_cast<unsigned>(failed));
    char text[256];
    std::snprintf(text, sizeof text, kRecordingWriteFailed, cause);
    Tell(text, MB_OK | MB_ICONWARNING | MB_TASKMODAL);
}

/* Once the recording's graph is gone (its file finished): a file that got no
 * frame is no recording, so it goes, and a numbered one gives its number
 * back as a failed start does. */
void CMainDlg::EndRecordingFile()
{
    const std::string path = m_recordingFile;
    const int number = m_recordingNumber;
    m_recordingFile.clear();
    m_recordingNumber = -1;
    if (path.empty() || !engine::RecordingWithoutFrames(path))
        return;
    ::unlink(path.c_str());
    if (number >= 0) {
        aviCounter = number;
        WriteAviCounter(aviCounter, SettingsFile("Tovane.inf"));
    }
}

bool CMainDlg::VerifyRecordChannel(BYTE mask, int view)
{
    if (mask == 0) {
        Tell(kChannelClosed, MB_OK | MB_ICONWARNING | MB_TASKMODAL);
        return false;
    }
    const bool zoomed = view > 4;
    int channel = zoomed ? view - 4 : view;
    char text[160];
    if (!(mask & (1 << (channel - 1)))) {
        channel = LowestChannel(mask);
        std::snprintf(text, sizeof text, kChannelAdjust, channel);
        if (Tell(text, MB_OKCANCEL | MB_ICONWARNING | MB_TASKMODAL) == IDCANCEL)
            return false;
    }
    if (!(scanMask & (1 << (channel - 1)))) {
        const int with_signal = LowestChannel(scanMask);
        if (with_signal == 0) {
            Tell(kNoSignalAtAll, MB_OK | MB_ICONWARNING | MB_TASKMODAL);
            return false;
        }
        std::snprintf(text, sizeof text, kNoSignalAdjust, with_signal);
        if (Tell(text, MB_OKCANCEL | MB_ICONWARNING | MB_TASKMODAL) == IDCANCEL)
            return false;
        channel = with_signal;
    }
    if (channel != (zoomed ? view - 4 : view))
        SwitchView(zoomed ? channel + 4 : channel);
    currentChannel = static_cast<BYTE>(channel);
    return true;
}

void CMainDlg::SetPreviewMode(int channel, bool on, int width, int height)
{
    if (channel < 1 || channel > 4)
        channel = 1;
    if (on) {
        timersSuspended = 1;
        KillTimer(kFrameTimer);
        BeginWaitCursor();
        Pause(50);
        m_graph.TeardownGraph();
        Pause(80);
        (void)width;
        (void)height; /* the preview runs at the capture size */
        if (!StartPreviewGraph()) {
            Tell("Video capture device lost.Stopping capture!");
            m_graph.TeardownGraph();
            return;
        }
        timersSuspended = 0;
        EndWaitCursor();
        SetTimer(kFrameTimer, kFramePeriod);
    }
    CVideoPane &pane = m_panes[channel - 1];
    if (pane.m_hWnd != nullptr)
        pane.EnableRefresh(on ? TRUE : FALSE);
    m_graph.m_hVideoOwner = pane.m_hWnd;
    if (switchingOn) {
        if (CWnd *fixed = GetDlgItem(IDC_TURNING_FIXED))
            fixed->EnableWindow(on ? TRUE : FALSE);
        if (IsDlgButtonChecked(IDC_TURNING_FIXED) == BST_CHECKED && !on) {
            CheckDlgButton(IDC_TURNING_FIXED, BST_UNCHECKED);
            CheckDlgButton(IDC_TURNING_AUTO, BST_CHECKED);
        }
    }
}

void CMainDlg::EnableRecordControls(bool enable)
{
    UpdateData(TRUE);
    static const int kIds[] = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, IDC_OVERLAYS, IDC_RUN_RECORDER,
                               IDC_CHANNEL_SETTINGS, IDC_RECORD_AUDIO, IDC_SYSTEM_SETTINGS, IDC_RECORD_1069,
                               IDC_TIMER_SNAP, IDC_SNAPSHOT};
    for (int id : kIds)
        if (CWnd *control = GetDlgItem(id))
            control->EnableWindow(enable ? TRUE : FALSE);
    if (m_audioDevices.m_hWnd != nullptr && m_audioDevices.GetCount() > 0) {
        CString first;
        m_audioDevices.GetLBText(0, first);
        first.MakeUpper();
        if (std::strncmp(first, "NONE", 4) == 0) {
            audioEnabled = 0;
            if (CWnd *audio = GetDlgItem(IDC_RECORD_AUDIO))
                audio->EnableWindow(FALSE);
        }
    }
    CSkinButton *box = SkinButton(IDC_RECORD);
    CWnd *indicator = GetDlgItem(IDC_RECORD_INDICATOR);
    if (enable) {
        blinkPhase = 0;
        if (indicator != nullptr) {
            indicator->EnableWindow(FALSE);
            indicator->ShowWindow(SW_HIDE);
        }
        if (box != nullptr && box->m_hWnd != nullptr) {
            box->LoadSkin(231, 231, 229, 0, 0, 240);
            CheckDlgButton(IDC_RECORD, BST_UNCHECKED);
        }
    } else {
        blinkPhase = 1;
        if (indicator != nullptr)
            indicator->ShowWindow(SW_SHOW);
        if (box != nullptr && box->m_hWnd != nullptr) {
            CheckDlgButton(IDC_RECORD, BST_UNCHECKED);
            box->LoadSkin(231, 229, 0, 0, 0, 240);
            CheckDlgButton(IDC_RECORD, BST_CHECKED);
        }
    }
}

/* ---- the audio monitor ---- */

void CMainDlg::OnAudioMonitor()
{
    audioEnabled = audioEnabled ? 0 : 1;
    const int device = m_audioDevices.m_hWnd != nullptr ? m_audioDevices.GetCurSel() : 0;
    m_graph.SetAudioMonitor(device < 0 ? 0 : device, audioEnabled ? TRUE : FALSE);
}

void CMainDlg::ToggleAudioMonitor()
{
    m_audioMonitorOn = !m_audioMonitorOn;
    const int device = m_audioDevices.m_hWnd != nullptr ? m_audioDevices.GetCurSel() : 0;
    m_graph.SetAudioMonitor(device < 0 ? 0 : device, m_audioMonitorOn ? TRUE : FALSE);
}
