/* The main window's pane layouts and views: four equal panes, one large
 * with three small, or one pane; the layout radios, pane clicks and double
 * clicks (zoom), and the hidden in-window single view. */
#include <string>

#include "main_dlg.h"
#include "resource_ids.h"

namespace {

// x to h place the pane; dw and dh are the size of the picture inside it, slightly smaller than
// the pane.
struct Place {
    int x, y, w, h, dw, dh;
};

// Moves the pane, then sets its picture size. A pane without a window is skipped, since GetDC on a
// null handle would give the DC of the whole screen.
void Put(CVideoPane &pane, const Place &p)
{
    if (pane.m_hWnd == nullptr)
        return;
    pane.MoveWindow(p.x, p.y, p.w, p.h);
    HDC dc = ::GetDC(pane.m_hWnd);
    pane.SetDisplaySize(dc, p.dw, p.dh);
    ::ReleaseDC(pane.m_hWnd, dc);
}

void Display(CVideoPane &pane, int width, int height)
{
    if (pane.m_hWnd == nullptr)
        return;
    HDC dc = ::GetDC(pane.m_hWnd);
    pane.SetDisplaySize(dc, width, height);
    ::ReleaseDC(pane.m_hWnd, dc);
}

} // namespace

void CMainDlg::ApplyLayout(int mode, int channel)
{
    static const Place kFour[4] = {{21, 18, 322, 242, 320, 240},
                                   {344, 18, 322, 242, 320, 240},
                                   {21, 261, 322, 242, 320, 240},
                                   {344, 261, 322, 242, 320, 240}};
    static const Place kSmall[3] = {{21, 381, 215, 122, 0, 0}, {237, 381, 215, 122, 0, 0}, {453, 381, 213, 122, 0, 0}};
    // Zoomed views are numbered 5 to 8, so 6 becomes channel 2. What is still outside 1 to 4 falls
    // back to 1, for example 0, or 9, which first becomes 5.
    if (channel > 4)
        channel -= 4;
    if (channel < 1 || channel > 4)
        channel = 1;
    // Channels 1 and 2 can only land in the first two small slots, which are 215 wide; the third,
    // 213 wide, takes just channel 3 or 4. The narrower 210 for those two fits there.
    auto small_display = [](int n) { return n <= 2 ? 213 : 210; };
    switch (mode) {
    case 1: {
        for (int n = 1; n <= 4; ++n)
            Display(m_panes[n - 1], small_display(n), 120);
        // The other channels fill the slots in order: with channel 2 large, channel 1 takes slot
        // 0, 3 takes slot 1 and 4 takes slot 2.
        int slot = 0;
        for (int n = 1; n <= 4; ++n) {
            if (n == channel)
                continue;
            Place p = kSmall[slot++];
            p.dw = small_display(n);
            p.dh = 120;
            Put(m_panes[n - 1], p);
        }
        Put(m_panes[channel - 1], Place{21, 18, 645, 362, 642, 360});
        // All panes are shown again, because the single-pane mode may have hidden three of them.
        for (CVideoPane &pane : m_panes)
            if (pane.m_hWnd != nullptr)
                pane.ShowWindow(SW_SHOW);
        break;
    }
    case 2:
        Put(m_panes[channel - 1], Place{21, 18, 645, 485, 640, 480});
        for (int n = 1; n <= 4; ++n)
            if (m_panes[n - 1].m_hWnd != nullptr)
                m_panes[n - 1].ShowWindow(n == channel ? SW_SHOW : SW_HIDE);
        break;
    default:
        for (int n = 1; n <= 4; ++n)
            Put(m_panes[n - 1], kFour[n - 1]);
        for (CVideoPane &pane : m_panes)
            if (pane.m_hWnd != nullptr)
                pane.ShowWindow(SW_SHOW);
        break;
    }
    if (recording)
        m_graph.ResizeVideoWindow();
}

// Picking a layout also ends a zoom: view 7 goes back to 3. ApplyLayout would map the number for
// itself, but viewChannel has to change too, as the pane clicks read it.
void CMainDlg::OnLayout(int mode)
{
    if (mode == layoutMode) {
        if (viewChannel > 4)
            viewChannel = static_cast<BYTE>(viewChannel - 4);
    } else {
        layoutMode = static_cast<BYTE>(mode);
        if (viewChannel > 4)
            viewChannel = static_cast<BYTE>(viewChannel - 4);
    }
    ApplyLayout(layoutMode, viewChannel);
    Invalidate(FALSE);
}

void CMainDlg::PlaceSingleView(bool outside, int width, int height)
{
    // Moving a window sends size messages at once, and a handler of those could call back here;
    // the flag makes such an inner call do nothing.
    if (m_placingSingleView)
        return;
    m_placingSingleView = true;
    if (!outside) {
        if (m_singleView.m_hWnd != nullptr) {
            CRect place;
            m_singleView.GetWindowRect(&place);
            ScreenToClient(&place);
            m_singleView.MoveWindow(place.left, place.top, width + 6, height + 6);
        }
    } else if (outsideView != nullptr && outsideView->m_hWnd != nullptr) {
        CRect main_place, client, frame;
        GetWindowRect(&main_place);
        outsideView->GetWindowRect(&frame);
        outsideView->GetClientRect(&client);
        // Frame minus client is the space taken by borders and caption: with 336x279 outside and
        // 320x240 inside, a 640x480 picture needs 656x519. The window goes to the left of the main
        // one, centred on its height, but not past the screen coordinate 0.
        const int w = width + frame.Width() - client.Width(), h = height + frame.Height() - client.Height();
        int x = main_place.left - w, y = main_place.top + (main_place.Height() - h) / 2;
        if (x < 0)
            x = 0;
        if (y < 0)
            y = 0;
        outsideView->MoveWindow(x, y, w, h);
    }
    m_placingSingleView = false;
}

// A zoomed view ignores single clicks and leaves by a double click. While recording, a click on
// channel 1 is ignored as well.
void CMainDlg::OnPaneClick(int channel)
{
    if (channel == 1 && recording)
        return;
    if (viewChannel <= 4)
        SwitchView(channel);
}

// Toggles the zoom: from view 2 a double click on pane 3 goes to view 7, and from view 7 back to
// 3.
void CMainDlg::OnPaneDoubleClick(int channel) { SwitchView(viewChannel > 4 ? channel : channel + 4); }

/* ---- the hidden single view and capture-size controls ---- */

void CMainDlg::OnOutsideView()
{
    timersSuspended = 1;
    KillTimer(kFrameTimer);
    BeginWaitCursor();
    Pause(150);
    if (outsideView == nullptr) {
        outsideView = new COutsideViewDlg(this);
        if (!outsideView->Create(IDD_OUTSIDE_VIEW, this)) {
            // The pointer has to be null whenever there is no outside window, since
            // PlaceSingleView and ChangeCaptureSize choose the view by it. OnDefaultView clears it
            // for the same reason.
            delete outsideView;
            outsideView = nullptr;
        } else {
            PlaceSingleView(true, captureWidth, captureHeight);
            outsideView->ShowWindow(SW_SHOW);
        }
    }
    if (outsideView != nullptr) {
        HDC dc = ::GetDC(outsideView->m_hWnd);
        outsideView->InitDrawing(dc, captureWidth, captureHeight);
        ::ReleaseDC(outsideView->m_hWnd, dc);
    }
    if (m_singleView.m_hWnd != nullptr)
        m_singleView.ShowWindow(SW_HIDE);
    timersSuspended = 0;
    EndWaitCursor();
    SetTimer(kFrameTimer, kFramePeriod);
}

void CMainDlg::OnDefaultView()
{
    timersSuspended = 1;
    KillTimer(kFrameTimer);
    BeginWaitCursor();
    Pause(150);
    if (outsideView != nullptr) {
        outsideView->DestroyWindow();
        delete outsideView;
        outsideView = nullptr;
    }
    PlaceSingleView(false, captureWidth, captureHeight);
    if (m_singleView.m_hWnd != nullptr) {
        HDC dc = ::GetDC(m_singleView.m_hWnd);
        m_singleView.InitDrawing(dc, captureWidth, captureHeight);
        ::ReleaseDC(m_singleView.m_hWnd, dc);
        m_singleView.ShowWindow(SW_SHOW);
    }
    timersSuspended = 0;
    EndWaitCursor();
    SetTimer(kFrameTimer, kFramePeriod);
}

void CMainDlg::OnCaptureSize(int radio)
{
    struct Size {
        int radio, width, height, index, graph_width, graph_height;
    };
    // The last pair is the size asked of the graph. It differs from the picture only for
    // 1440x1152, where the graph runs at 720x576, half of it each way.
    static const Size kSizes[] = {{IDC_SIZE_320, 320, 240, 0, 320, 240},     {IDC_SIZE_176, 176, 144, 1, 176, 144},
                                  {IDC_SIZE_320B, 320, 240, 2, 320, 240},    {IDC_SIZE_352, 352, 288, 3, 352, 288},
                                  {IDC_SIZE_1440, 1440, 1152, 4, 720, 576}, {IDC_SIZE_720, 720, 576, 5, 720, 576}};
    for (const Size &s : kSizes)
        if (s.radio == radio) {
            captureWidth = s.width;
            captureHeight = s.height;
            m_captureSizeRadio = s.index;
            ChangeCaptureSize(s.graph_width, s.graph_height);
            return;
        }
}

void CMainDlg::ChangeCaptureSize(int graph_width, int graph_height)
{
    timersSuspended = 1;
    KillTimer(kFrameTimer);
    BeginWaitCursor();
    Pause(100);
    const bool outside = outsideView != nullptr;
    PlaceSingleView(outside, captureWidth, captureHeight);
    CWnd *view = outside ? static_cast<CWnd *>(outsideView) : &m_singleView;
    if (view->m_hWnd != nullptr) {
        HDC dc = ::GetDC(view->m_hWnd);
        if (outside)
            outsideView->InitDrawing(dc, captureWidth, captureHeight);
        else
            m_singleView.InitDrawing(dc, captureWidth, captureHeight);
        ::ReleaseDC(view->m_hWnd, dc);
    }
    m_graph.TeardownGraph();
    Pause(150);
    // The graph size is passed to StartPreviewGraph through these two members and goes back to 0
    // right after the call, whether the graph started or not.
    m_previewWidth = graph_width;
    m_previewHeight = graph_height;
    const BOOL started = StartPreviewGraph();
    m_previewWidth = m_previewHeight = 0;
    if (!started) {
        Tell("Video capture device lost.Stopping capture!");
        m_graph.TeardownGraph();
        return;
    }
    // m_track is set up for one capture size, so it is freed and set up again for the new one; if
    // it was not allocated it is left alone.
    if (m_track.Allocated()) {
        m_track.Free();
        m_track.Init(captureWidth, captureHeight);
    }
    timersSuspended = 0;
    EndWaitCursor();
    SetTimer(kFrameTimer, kFramePeriod);
}
