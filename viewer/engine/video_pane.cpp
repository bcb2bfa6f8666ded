/* Video panes and the outside window. */
#include "engine/video_pane.h"

#include <cstring>

namespace {

// Paints video frames into a child control on a timer, and runs a draggable dialog that prepares
// its drawing through the same helpers. A pane tries DirectDraw when it is attached and falls back
// to DrawDib, and later calls branch on that choice. InitDrawing must run before DrawFrame can
// show anything, as it builds the header and the surface or DrawDib state for the frame size.
// SetFrameBuffer then hands over a pointer, and each timer tick draws what it points to. OnPaint
// paints just the border.
BITMAPINFOHEADER *MakeHeader(BITMAPINFOHEADER *header, int width, int height)
{
    if (header == nullptr)
        header = new BITMAPINFOHEADER;
    std::memset(header, 0, sizeof(*header));
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = width;
    // A positive height makes this a bottom-up bitmap: the first row in the frame buffer is the
    // lowest on screen. Rows are padded to 4 bytes, so 350 pixels take 1052 bytes, not 1050.
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = 24;
    header->biCompression = BI_RGB;
    return header;
}

/* What the pane and the outside window do first: keep the context and the
 * frame size, set up the header for it and paint the client area black. */
void PrepareDrawing(HWND window, HDC dc, int width, int height, HDC &kept_dc, int &kept_width, int &kept_height,
                    BITMAPINFOHEADER *&header)
{
    kept_dc = dc;
    kept_width = width;
    kept_height = height;
    header = MakeHeader(header, width, height);
    if (window == nullptr)
        return;
    RECT r;
    GetClientRect(window, &r);
    HDC client = GetDC(window);
    FillRect(client, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(window, client);
}

/* DrawDib ended, closed, opened and begun for the size. */
int BeginDrawDib(HDRAWDIB &draw, HDC dc, int display_width, int display_height, BITMAPINFOHEADER *header, int width,
                 int height)
{
    if (draw != nullptr) {
        DrawDibEnd(draw);
        DrawDibClose(draw);
    }
    draw = DrawDibOpen();
    if (draw == nullptr)
        return 0;
    return DrawDibBegin(draw, dc, display_width < 0 ? width : display_width,
                        display_height < 0 ? height : display_height, header, width, height, DDF_ANIMATE);
}

} // namespace

/* ---- the pane ---- */

CVideoPane::CVideoPane() = default;

CVideoPane::~CVideoPane()
{
    if (m_drawDib != nullptr) {
        DrawDibEnd(m_drawDib);
        DrawDibClose(m_drawDib);
    }
    delete m_header;
    ReleaseDirectDraw();
}

void CVideoPane::PreSubclassWindow()
{
    m_useDirectDraw = TRUE;
    if (InitDirectDraw(m_hWnd) != 0) {
        // InitDirectDraw returns on failure with whatever it had created still in the members, so
        // they are released here. With the flag cleared, this pane draws through DrawDib from then
        // on.
        m_useDirectDraw = FALSE;
        ReleaseDirectDraw();
        AfxMessageBox("Could't start DirectX engine in your computer. ", MB_OK | MB_ICONWARNING);
    }
    CStatic::PreSubclassWindow();
}

int CVideoPane::InitDirectDraw(HWND window)
{
    void *created = nullptr;
    if (FAILED(DirectDrawCreateEx(nullptr, &created, &IID_IDirectDraw7, nullptr)) || created == nullptr)
        return -1;
    m_directDraw = static_cast<IDirectDraw7 *>(created);
    if (FAILED(m_directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL)))
        return -2;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (FAILED(m_directDraw->CreateSurface(&desc, &m_primary, nullptr)))
        return -1;
    // The clipper confines blits on the primary surface, which is the whole screen, to the visible
    // parts of this window; without it video would paint over windows lying on top.
    if (FAILED(m_directDraw->CreateClipper(0, &m_clipper, nullptr)) || FAILED(m_clipper->SetHWnd(0, window)) ||
        FAILED(m_primary->SetClipper(m_clipper)))
        return -1;
    return 0;
}

int CVideoPane::InitDrawing(HDC dc, int width, int height)
{
    /* A zero or negative size prepares nothing, so nothing is drawn. */
    if (width <= 0 || height <= 0) {
        // DrawFrame returns early on a zero size, so this also keeps the timer from drawing with
        // an older header or surface.
        m_frameWidth = m_frameHeight = 0;
        return 0;
    }
    PrepareDrawing(m_hWnd, dc, width, height, m_dc, m_frameWidth, m_frameHeight, m_header);
    if (m_useDirectDraw)
        return CreateOffscreenSurface(width, height);
    return BeginDrawDib(m_drawDib, dc, m_displayWidth, m_displayHeight, m_header, width, height);
}

int CVideoPane::CreateOffscreenSurface(int width, int height)
{
    if (m_directDraw == nullptr)
        return 0;
    if (m_offscreen != nullptr) {
        m_offscreen->Release();
        m_offscreen = nullptr;
    }
    // No pixel format is given, so the surface takes the format of the display, and GDI converts
    // the 24-bit frame when DrawFrame copies it in.
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    desc.dwWidth = static_cast<DWORD>(width);
    desc.dwHeight = static_cast<DWORD>(height);
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    HRESULT hr = m_directDraw->CreateSurface(&desc, &m_offscreen, nullptr);
    if (hr == DDERR_OUTOFVIDEOMEMORY) {
        desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
        hr = m_directDraw->CreateSurface(&desc, &m_offscreen, nullptr);
    }
    return SUCCEEDED(hr) ? 1 : 0;
}

void CVideoPane::SetDisplaySize(HDC dc, int width, int height)
{
    m_displayWidth = width;
    m_displayHeight = height;
    // InitDrawing is repeated because DrawDibBegin was given the old display size. It also blacks
    // out the window, so a DirectDraw pane shows its current frame again at once instead of
    // waiting for the next tick.
    if (InitDrawing(dc, m_frameWidth, m_frameHeight) && m_useDirectDraw && m_frame != nullptr)
        DrawFrame(m_frame);
}

// Stores the pointer and not the pixels: the buffer is read on later ticks and must stay valid
// until another pointer replaces it. After a null pointer the next tick stops the timer.
void CVideoPane::SetFrameBuffer(BYTE *frame)
{
    m_frame = frame;
    KillTimer(VIDEO_PANE_TIMER);
    SetTimer(VIDEO_PANE_TIMER, VIDEO_PANE_PERIOD);
}

void CVideoPane::EnableRefresh(BOOL on)
{
    if (on)
        SetTimer(VIDEO_PANE_TIMER, VIDEO_PANE_PERIOD);
    else
        KillTimer(VIDEO_PANE_TIMER);
}

void CVideoPane::SetBorderState(BOOL normal)
{
    m_borderColor = normal ? RGB(0, 255, 0) : RGB(255, 0, 0);
    Invalidate(FALSE);
}

void CVideoPane::DrawFrame(BYTE *frame)
{
    if (frame == nullptr || m_header == nullptr || m_frameWidth <= 0 || m_frameHeight <= 0)
        return;
    if (m_useDirectDraw) {
        if (m_offscreen == nullptr || m_primary == nullptr)
            return;
        m_offscreen->Restore();
        HDC surface_dc = nullptr;
        if (FAILED(m_offscreen->GetDC(&surface_dc)))
            return;
        SetDIBitsToDevice(surface_dc, 0, 0, static_cast<DWORD>(m_frameWidth), static_cast<DWORD>(m_frameHeight), 0, 0, 0,
                          static_cast<UINT>(m_frameHeight), frame, reinterpret_cast<BITMAPINFO *>(m_header),
                          DIB_RGB_COLORS);
        m_offscreen->ReleaseDC(surface_dc);
        RECT dest;
        // Screen coordinates are needed because the primary surface covers the whole screen.
        // Shrinking by one pixel per side spares the border: a 322x242 pane gets a 320x240
        // picture, to which Blt stretches the frame.
        GetWindowRect(&dest);
        InflateRect(&dest, -1, -1);
        if (dest.right <= dest.left || dest.bottom <= dest.top)
            return;
        RECT source{0, 0, m_frameWidth, m_frameHeight};
        if (m_primary->Blt(&dest, m_offscreen, &source, DDBLT_WAIT, nullptr) == DDERR_SURFACELOST)
            m_primary->Restore();
        return;
    }
    if (m_drawDib == nullptr)
        return;
    // Drawing at (1, 1) leaves the top and left border free. The flags reuse the DC and sizes
    // given to DrawDibBegin, so the DC from InitDrawing must still be valid here, and a new size
    // has to go through InitDrawing.
    DrawDibDraw(m_drawDib, m_dc, 1, 1, m_displayWidth, m_displayHeight, m_header, frame, 0, 0, m_frameWidth,
                m_frameHeight, DDF_SAME_HDC | DDF_SAME_DRAW);
}

void CVideoPane::ReleaseDirectDraw()
{
    if (m_offscreen != nullptr)
        m_offscreen->Release();
    if (m_clipper != nullptr)
        m_clipper->Release();
    if (m_primary != nullptr)
        m_primary->Release();
    if (m_directDraw != nullptr)
        m_directDraw->Release();
    // Cleared pointers let this run twice, as it does when DirectDraw fails to start and the
    // destructor follows.
    m_offscreen = nullptr;
    m_clipper = nullptr;
    m_primary = nullptr;
    m_directDraw = nullptr;
}

void CVideoPane::OnPaint()
{
    CPaintDC dc(this);
    CRect r;
    GetClientRect(&r);
    CBrush border(m_borderColor);
    dc.FrameRect(&r, &border);
}

void CVideoPane::OnTimer(UINT_PTR id)
{
    if (id != VIDEO_PANE_TIMER)
        return CStatic::OnTimer(id);
    if (m_frame != nullptr)
        DrawFrame(m_frame);
    else
        KillTimer(VIDEO_PANE_TIMER);
}

void CVideoPane::OnDestroy()
{
    KillTimer(VIDEO_PANE_TIMER);
    CStatic::OnDestroy();
}

/* ---- the outside window ---- */

BOOL COutsideViewDlg::s_minimized = FALSE;

COutsideViewDlg::COutsideViewDlg(CWnd *parent) : CDialog(IDD_OUTSIDE_VIEW, parent) { s_minimized = FALSE; }

COutsideViewDlg::~COutsideViewDlg()
{
    if (m_drawDib != nullptr) {
        DrawDibEnd(m_drawDib);
        DrawDibClose(m_drawDib);
    }
    delete m_header;
}

void COutsideViewDlg::InitDrawing(HDC dc, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    PrepareDrawing(m_hWnd, dc, width, height, m_dc, m_frameWidth, m_frameHeight, m_header);
    BeginDrawDib(m_drawDib, dc, -1, -1, m_header, width, height);
}

BOOL COutsideViewDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    HICON icon = AfxGetApp() != nullptr ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : LoadIcon(nullptr, MAKEINTRESOURCE(IDR_MAINFRAME));
    SetIcon(icon, TRUE);
    SetIcon(icon, FALSE);
    SetWindowText("Tessavue");
    return TRUE;
}

BOOL COutsideViewDlg::OnEraseBkgnd(CDC *dc)
{
    CDialog::OnEraseBkgnd(dc);
    CRect r;
    GetClientRect(&r);
    dc->FillSolidRect(&r, RGB(0, 0, 0));
    return TRUE;
}

void COutsideViewDlg::OnLButtonDown(UINT flags, CPoint point)
{
    m_dragX = m_startX = point.x;
    m_dragY = m_startY = point.y;
    m_dragging = TRUE;
    SetCapture();
    CDialog::OnLButtonDown(flags, point);
}

void COutsideViewDlg::OnMouseMove(UINT flags, CPoint point)
{
    if (m_dragging) {
        CRect r;
        GetWindowRect(&r);
        // The point is relative to the window, which moves along. Grabbed at x 40 and now at x 55,
        // a window with its left edge at 100 moves to 115, and the pointer is at 40 again.
        MoveWindow(r.left + point.x - m_dragX, r.top + point.y - m_dragY, r.Width(), r.Height(), TRUE);
    }
    CDialog::OnMouseMove(flags, point);
}

void COutsideViewDlg::StopDragging()
{
    if (!m_dragging)
        return;
    ReleaseCapture();
    ClipCursor(nullptr);
    m_dragging = FALSE;
}

void COutsideViewDlg::OnLButtonUp(UINT flags, CPoint point)
{
    StopDragging();
    CDialog::OnLButtonUp(flags, point);
}

void COutsideViewDlg::OnDestroy()
{
    StopDragging();
    CDialog::OnDestroy();
}

void COutsideViewDlg::OnClose()
{
    CWnd *parent = GetParent();
    CDialog::OnClose();
    if (parent != nullptr)
        parent->PostMessage(WM_QUIT);
    else
        PostQuitMessage(0);
}

void COutsideViewDlg::OnSize(UINT type, int cx, int cy)
{
    CDialog::OnSize(type, cx, cy);
    if (cx == 0 && cy == 0) {
        s_minimized = TRUE;
        return;
    }
    // Only the first real size after a minimize is acted on. While no frame size is known the flag
    // stays set, so a later resize still gets the correction.
    if (!s_minimized || m_frameWidth <= 0 || m_frameHeight <= 0)
        return;
    CRect window, client;
    GetWindowRect(&window);
    GetClientRect(&client);
    // Adding the frame and caption makes the client area exactly one video frame: a 336x279 window
    // around a 320x240 client adds 16 and 39, so a 352x288 frame needs 368x327.
    int width = m_frameWidth + (window.Width() - client.Width());
    int height = m_frameHeight + (window.Height() - client.Height());
    int left = window.left < 0 ? 0 : window.left;
    // Cleared before MoveWindow, which can bring on another OnSize; that call must not resize the
    // window again.
    s_minimized = FALSE;
    MoveWindow(left, window.top, width, height, TRUE);
}
