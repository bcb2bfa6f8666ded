/* The application object and the About box. */
#include "viewer_app.h"

#include <cstdint>
#include <vector>

#include "resource_ids.h"

// Routes the Help command to an empty handler and runs an About dialog that hides a picture behind
// a mouse gesture. The button handlers share m_gesture as their state: left releases count it up,
// a right press at exactly 4 draws the picture, and the right release takes it away and ends the
// gesture until the dialog is initialised again.
BEGIN_MESSAGE_MAP(CViewerApp, CWinApp)
    ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

const char *CAboutDlg::Credit()
{
    return "Tessavue capture viewer";
}

CAboutDlg::CAboutDlg(CWnd *parent) : CDialog(IDD_ABOUTBOX, parent) {}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::DoDataExchange(CDataExchange *dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDOK, m_ok);
    DDX_Text(dx, IDC_ABOUT_CREDIT, m_credit);
}

BOOL CAboutDlg::OnInitDialog()
{
    m_gesture = 0;
    // Set before the base call, because the exchange run there copies m_credit into the control.
    m_credit = Credit();
    CDialog::OnInitDialog(); /* the exchange attaches OK and shows the credit */
    SendDlgItemMessage(IDC_ABOUT_ICON, STM_SETIMAGE, IMAGE_ICON,
                       reinterpret_cast<LPARAM>(::LoadIcon(nullptr, MAKEINTRESOURCE(IDR_MAINFRAME))));
    return TRUE;
}

void CAboutDlg::OnLButtonUp(UINT flags, CPoint point)
{
    // Past 5 the count jumps to 10 and stays there, so it can't wrap round to 4.
    m_gesture = m_gesture > 5 ? 10 : static_cast<unsigned char>(m_gesture + 1);
    CDialog::OnLButtonUp(flags, point);
}

void CAboutDlg::OnRButtonDown(UINT flags, CPoint point)
{
    if (m_gesture == 4) {
        m_gesture = 6;
        DrawPicture();
    }
    CDialog::OnRButtonDown(flags, point);
}

void CAboutDlg::OnRButtonUp(UINT flags, CPoint point)
{
    const bool was_shown = m_gesture == 6;
    // 10 is the dead state: any right release, even after a press that drew nothing, stops further
    // counting from reaching 4.
    m_gesture = 10;
    if (was_shown) {
        m_pictureShown = false;
        // The picture was painted straight onto the client area, so a repaint is enough to remove
        // it.
        Invalidate();
        UpdateWindow();
    }
    CDialog::OnRButtonUp(flags, point);
}

void CAboutDlg::DrawPicture()
{
    /* A small picture of the program's own: a camera lens over a sky
     * gradient, 160 x 120 at 24 bits. */
    std::vector<uint8_t> rows(static_cast<size_t>(kPictureWidth) * kPictureHeight * 3);
    for (int y = 0; y < kPictureHeight; ++y) {
        for (int x = 0; x < kPictureWidth; ++x) {
            // Rows are stored bottom-up, as a positive biHeight requires: y = 0 lands in row 119.
            // Each row is 160 * 3 = 480 bytes, already a multiple of 4, so no padding is needed.
            uint8_t *p = &rows[(static_cast<size_t>(kPictureHeight - 1 - y) * kPictureWidth + x) * 3];
            const int dx = x - kPictureWidth / 2, dy = y - kPictureHeight / 2;
            const int d2 = dx * dx + dy * dy;
            if (d2 < 40 * 40) {
                // The largest d2 here is below 484, so v peaks at 40 + 30 = 70 and v + 60 still
                // fits a byte.
                const uint8_t v = static_cast<uint8_t>(d2 < 22 * 22 ? 40 + d2 / 16 : 20);
                p[0] = static_cast<uint8_t>(v + 60);
                p[1] = v;
                p[2] = v;
            } else {
                p[0] = 255;
                p[1] = static_cast<uint8_t>(160 + y / 2);
                p[2] = static_cast<uint8_t>(80 + y);
            }
        }
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kPictureWidth;
    info.bmiHeader.biHeight = kPictureHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    CClientDC dc(this);
    ::SetDIBitsToDevice(dc.m_hDC, 0, 0, kPictureWidth, kPictureHeight, 0, 0, 0, kPictureHeight, rows.data(), &info,
                        DIB_RGB_COLORS);
    m_pictureShown = true;
}
