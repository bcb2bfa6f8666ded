/* The main window's parts that the start-up and the ticks call and that are
 * still small: alarms and mail, channel turning, layouts, recording,
 * and snapshots. Each does the least the window needs to run:
 * the layouts place the panes, the channel selection switches the device's
 * input, the AVI counter is read; the others record that they were asked
 * and change nothing. */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/overlay.h"
#include "engine/user_folders.h"
#include "engine/video_input.h"
#include "main_dlg.h"
#include "resource_ids.h"

/* ---- alarms, event snapshots and mail ---- */

void CMainDlg::SaveEventSnapshot(int type) { (void)type; }

void CMainDlg::StartAlarmWorker() {}

/* No mail is sent yet: the worker that would send it is done at once. */
void CMainDlg::StartMailWorker() { mailBusy = 0; }

void CMainDlg::RaiseSignalLossAlarm(int channel) { (void)channel; }

/* ---- channels and turning ---- */

void CMainDlg::SelectChannelInput()
{
    engine::SetVideoInput(static_cast<int8_t>(currentChannel - 1), switchingOn != 0);
}

void CMainDlg::SwitchView(int channel)
{
    if (channel >= 1 && channel <= 4)
        viewChannel = static_cast<BYTE>(channel);
}

void CMainDlg::ApplyTurningMode(int mode) { (void)mode; }

/* The turning step: on to the next active channel when the dwell runs out. */
void CMainDlg::TurningStep()
{
    if (--dwellCountdown > 0)
        return;
    dwellCountdown = turningTime;
    for (int n = 1; n <= 4; ++n) {
        const int next = (currentChannel - 1 + n) % 4 + 1;
        if (activeMask & (1u << (next - 1))) {
            if (next == currentChannel)
                return;
            KillTimer(kFrameTimer);
            currentChannel = static_cast<BYTE>(next);
            SelectChannelInput();
            /* The frame buffer still holds the last channel's picture. */
            m_graph.m_GrabberCallback.Free();
            SetTimer(kFrameTimer, kFramePeriod);
            return;
        }
    }
}

/* ---- layouts ---- */

void CMainDlg::ApplyLayout(int mode, int channel)
{
    struct Place {
        int x, y, w, h, dw, dh;
    };
    static const Place kFour[4] = {{21, 18, 322, 242, 320, 240},
                                   {344, 18, 322, 242, 320, 240},
                                   {21, 261, 322, 242, 320, 240},
                                   {344, 261, 322, 242, 320, 240}};
    if (channel > 4)
        channel -= 4;
    if (channel < 1 || channel > 4)
        channel = 1;
    for (int n = 1; n <= 4; ++n) {
        CVideoPane &pane = m_panes[n - 1];
        if (pane.m_hWnd == nullptr)
            continue;
        if (mode == 2 && n != channel) {
            pane.ShowWindow(SW_HIDE);
            continue;
        }
        const Place p = mode == 2 ? Place{21, 18, 645, 485, 640, 480} : kFour[n - 1];
        pane.MoveWindow(p.x, p.y, p.w, p.h);
        HDC dc = ::GetDC(pane.m_hWnd);
        pane.SetDisplaySize(dc, p.dw, p.dh);
        ::ReleaseDC(pane.m_hWnd, dc);
        pane.ShowWindow(SW_SHOW);
    }
}

void CMainDlg::PlaceSingleView(bool outside, int width, int height)
{
    (void)outside;
    (void)width;
    (void)height;
}

void CMainDlg::OnPaneClick(int channel)
{
    if (channel == 1 && recording)
        return;
    if (viewChannel <= 4)
        SwitchView(channel);
}

/* ---- recording ---- */

void CMainDlg::ReadAviCounter()
{
    /* "Tovane.inf": the number of the next recording; a missing file counts
     * as 0 and is made holding 0. */
    const std::string path = SettingsFile("Tovane.inf");
    std::string text;
    int value = 0;
    if (engine::ReadWholeFile(path, &text))
        value = std::atoi(text.c_str());
    else
        engine::WritePrivateFile(path, "0\n");
    if (value < 0)
        value = 0;
    char name[64];
    std::snprintf(name, sizeof name, "/Video/REC-%05d.avi", value);
    recordPath = (ProgramFolder() + name).c_str();
    aviCounter = value + 1;
}

void CMainDlg::StopRecording() { recording = 0; }

/* ---- snapshots ---- */

void CMainDlg::RunTimedSnapshot() {}

void CMainDlg::WriteMosaicSnapshot() {}
