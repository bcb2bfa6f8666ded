/* The video panes: a static control that redraws a channel's RGB24 frame
 * every 50 ms inside a one-pixel border (green normal, red alarm), through
 * DirectDraw when it can be started and through DrawDib otherwise; and the
 * outside window that hosts video beside the main window. */
#ifndef VISTREL_ENGINE_VIDEO_PANE_H
#define VISTREL_ENGINE_VIDEO_PANE_H

#include "ui/afxwin.h"
#include "ui/ddraw.h"
#include "ui/vfw.h"

#define VIDEO_PANE_TIMER 14
#define VIDEO_PANE_PERIOD 50
#define IDD_OUTSIDE_VIEW 132
#define IDR_MAINFRAME 128

class CVideoPane : public CStatic {
public:
    CVideoPane();
    ~CVideoPane() override;
    /* Prepares drawing of frames of that size; nonzero on success, 0 (and
     * nothing prepared) for a zero or negative size. */
    int InitDrawing(HDC dc, int width, int height);
    void SetDisplaySize(HDC dc, int width, int height);
    void SetFrameBuffer(BYTE *frame);
    void EnableRefresh(BOOL on);
    void SetBorderState(BOOL normal);
    void DrawFrame(BYTE *frame);
    void ReleaseDirectDraw();

    BOOL UsesDirectDraw() const { return m_useDirectDraw; }
    COLORREF BorderColor() const { return m_borderColor; }
    /* The size the frame is drawn at (-1 before SetDisplaySize). */
    int DisplayWidth() const { return m_displayWidth; }
    int DisplayHeight() const { return m_displayHeight; }

protected:
    void PreSubclassWindow() override;
    int InitDirectDraw(HWND window);
    int CreateOffscreenSurface(int width, int height);
    void OnPaint() override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;

    HDC m_dc = nullptr;
    HDRAWDIB m_drawDib = nullptr;
    BITMAPINFOHEADER *m_header = nullptr;
    int m_frameWidth = 0, m_frameHeight = 0;
    COLORREF m_borderColor = RGB(0, 255, 0);
    int m_displayWidth = -1, m_displayHeight = -1;
    BYTE *m_frame = nullptr;
    IDirectDraw7 *m_directDraw = nullptr;
    IDirectDrawSurface7 *m_primary = nullptr;
    IDirectDrawSurface7 *m_offscreen = nullptr;
    IDirectDrawClipper *m_clipper = nullptr;
    BOOL m_useDirectDraw = FALSE;
};

class COutsideViewDlg : public CDialog {
public:
    explicit COutsideViewDlg(CWnd *parent = nullptr);
    ~COutsideViewDlg() override;
    void InitDrawing(HDC dc, int width, int height);
    static BOOL s_minimized;

protected:
    BOOL OnInitDialog() override;
    BOOL OnEraseBkgnd(CDC *dc) override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnDestroy() override;
    void OnClose() override;
    void OnSize(UINT type, int cx, int cy) override;
    void StopDragging();

    int m_dragX = 0, m_dragY = 0;
    int m_startX = 0, m_startY = 0;
    BOOL m_dragging = FALSE;
    HDC m_dc = nullptr;
    HDRAWDIB m_drawDib = nullptr;
    BITMAPINFOHEADER *m_header = nullptr;
    int m_frameWidth = 0, m_frameHeight = 0;
};

#endif
