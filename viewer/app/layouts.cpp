/* The main window's pane layouts and views. */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/overlay.h"
#include "engine/user_folders.h"
#include "engine/video_input.h"
#include "main_dlg.h"
#include "resource_ids.h"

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

