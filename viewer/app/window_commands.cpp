/* The main window's commands of alarms, channels, layouts, recording and
 * snapshots, and the requests its workers post. */
#include "main_dlg.h"
#include "resource_ids.h"

BOOL CMainDlg::OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT *result)
{
    if (message == kWorkerMessage) {
        OnWorkerRequest(wparam, lparam);
        if (result != nullptr)
            *result = 0;
        return TRUE;
    }
    if (message == WM_COMMAND) {
        const int id = LOWORD(wparam), code = HIWORD(wparam);
        if (code == BN_CLICKED) {
            switch (id) {
            case IDC_ALARM_INDICATOR:
                OnAlarmIndicator();
                return TRUE;
            case IDC_RECORD:
                OnRecord();
                return TRUE;
            case IDC_SNAPSHOT:
                OnSnapShot();
                return TRUE;
            case IDC_TIMER_SNAP:
                OnTimerSnap();
                return TRUE;
            default:
                break;
            }
        }
    }
    return CDialog::OnWndMsg(message, wparam, lparam, result);
}
