/* The main window's channel selection and automatic turning. */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/overlay.h"
#include "engine/user_folders.h"
#include "engine/video_input.h"
#include "main_dlg.h"
#include "resource_ids.h"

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

