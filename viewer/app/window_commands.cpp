/* The main window's commands of alarms, channels, layouts, recording and
 * snapshots, and the requests its workers post. */
#include "main_dlg.h"
#include "resource_ids.h"

BOOL CMainDlg::OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT *result)
{
    // Worker requests are handled here, ahead of CDialog's handling; TRUE marks the message as
    // handled, and result may be null.
    if (message == kWorkerMessage) {
        OnWorkerRequest(wparam, lparam);
        if (result != nullptr)
            *result = 0;
        return TRUE;
    }
    return CDialog::OnWndMsg(message, wparam, lparam, result);
}

/* Commands take the way of every command (OnCommand), so that what sees the
 * window's commands sees these too. */
BOOL CMainDlg::OnCommand(WPARAM wparam, LPARAM lparam)
{
    const int id = LOWORD(wparam), code = HIWORD(wparam);
    // A double click on any other control matches nothing here and goes on to the base class.
    if (code == STN_DBLCLK) {
        for (int channel = 1; channel <= 4; ++channel)
            if (id == PaneId(channel)) {
                OnPaneDoubleClick(channel);
                return TRUE;
            }
    }
    if (code == BN_CLICKED) {
        switch (id) {
        case IDC_ALARM_INDICATOR:
            OnAlarmIndicator();
            return TRUE;
        case IDC_RECORD:
            OnRecord();
            return TRUE;
        // OnSnapShot keeps its save box open inside this call; the frame tick that runs meanwhile
        // fills the picture it then writes.
        case IDC_SNAPSHOT:
            OnSnapShot();
            return TRUE;
        // One button both starts and stops: OnTimerSnap ends the timed snapshots when they already
        // run.
        case IDC_TIMER_SNAP:
            OnTimerSnap();
            return TRUE;
        case IDC_SEARCH_INDICATOR:
            OnSearchIndicator();
            return TRUE;
        case IDC_VIEW_OUTSIDE:
            OnOutsideView();
            return TRUE;
        case IDC_VIEW_DEFAULT:
            OnDefaultView();
            return TRUE;
        // The size buttons share one handler, which gets the control id itself to tell them apart.
        case IDC_SIZE_320:
        case IDC_SIZE_176:
        case IDC_SIZE_320B:
        case IDC_SIZE_352:
        case IDC_SIZE_720:
        case IDC_SIZE_1440:
            OnCaptureSize(id);
            return TRUE;
        case IDC_AUDIO_MONITOR:
            OnAudioMonitor();
            return TRUE;
        case IDC_RECORD_AUDIO:
            ToggleAudioMonitor();
            return TRUE;
        case IDC_CAMERA_CH1:
        case IDC_CAMERA_CH2:
        case IDC_CAMERA_CH3:
        case IDC_CAMERA_CH4:
            // The subtraction needs the four ids to be consecutive and in channel order:
            // IDC_CAMERA_CH3 is then IDC_CAMERA_CH1 + 2 and gives channel 3.
            OnCameraRadio(id - IDC_CAMERA_CH1 + 1);
            return TRUE;
        case IDC_TURNING_AUTO:
            OnAutoTurning();
            return TRUE;
        case IDC_TURNING_FIXED:
            OnFixedChannel();
            return TRUE;
        case IDC_LAYOUT_0:
            OnLayout(0);
            return TRUE;
        case IDC_LAYOUT_1:
            OnLayout(1);
            return TRUE;
        case IDC_LAYOUT_2:
            OnLayout(2);
            return TRUE;
        default:
            break;
        }
    }
    // Whatever was not taken above, a click with an unlisted id included, still gets the base
    // class's handling.
    return CDialog::OnCommand(wparam, lparam);
}
