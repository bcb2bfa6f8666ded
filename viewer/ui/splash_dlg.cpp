/* The splash window. */
#include "splash_dlg.h"

#include "resource_ids.h"

namespace {

/* The lines the splash shows one after another. */
const char *const kLines[4] = {
    "Reading the settings...\r\n",
    "Looking for the capture device...\r\n",
    "Preparing the four channels...\r\n",
    "Starting Tessavue.\r\n",
};

constexpr int kWidth = 450, kHeight = 376;

} // namespace

CSplashDlg::Progress &CSplashDlg::progress()
{
    static Progress state;
    return state;
}

CSplashDlg::CSplashDlg(CWnd *parent) : CDialog(IDD_SPLASH, parent) {}

BOOL CSplashDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Attaching comes before LoadSkin, which needs the window handle to apply the mask's shape and
    // size.
    m_bar.SubclassDlgItem(IDC_SPLASH_BAR, this);
    m_bar.LoadSkin(IDB_SPLASH_BAR, IDB_SPLASH_BAR, IDB_SPLASH_BAR, IDB_SPLASH_BAR_OFF, 0, IDB_SPLASH_BAR_MASK,
                   CSkinButton::AsIs, FALSE, 0);
    // LoadSkin has just resized the bar to its mask, so the size is read back only now. The
    // rectangle is in screen coordinates, but only its width and height are used.
    CRect bar;
    m_bar.GetWindowRect(&bar);
    m_bar.MoveWindow(148, 306, bar.Width(), bar.Height());

    m_text.Empty();
    EnableWindow(FALSE);
    ::SetCursor(::LoadCursor(nullptr, IDC_WAIT));

    CRect window;
    GetWindowRect(&window);
    SetWindowPos(nullptr, window.left, window.top, kWidth, kHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    CenterWindow();

    SetTimer(kCloseTimer, kCloseAfter);
    SetTimer(kBlinkTimer, kBlinkEvery);
    return TRUE;
}

void CSplashDlg::OnTimer(UINT_PTR id)
{
    Progress &p = progress();
    if (id == kBlinkTimer) {
        // Five ticks of 300 ms make one step, so the lines appear after about 1.5, 3, 4.5 and 6
        // seconds. The last one comes some 128 ms before the close timer fires.
        if (++p.ticks == 5) {
            p.ticks = 0;
            ++p.line;
            if (p.line >= 1 && p.line <= 4) {
                m_text += kLines[p.line - 1];
                RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            } else if (p.line == 5) {
                p.line = 6;
            }
        }
        p.blink = !p.blink;
        // Enabling and disabling the bar is what makes it blink: its disabled look uses a
        // different bitmap.
        m_bar.EnableWindow(p.blink ? FALSE : TRUE);
        return;
    }
    if (id == kCloseTimer) {
        ::SetCursor(::LoadCursor(nullptr, IDC_APPSTARTING));
        KillTimer(kCloseTimer);
        KillTimer(kBlinkTimer);
        // EndDialog is called directly because OnCancel is overridden to do nothing.
        EndDialog(IDCANCEL);
        return;
    }
    CDialog::OnTimer(id);
}

void CSplashDlg::OnPaint()
{
    CPaintDC dc(this);
    CBitmap background;
    if (background.LoadBitmap(IDB_SPLASH)) {
        BITMAP bm{};
        background.GetBitmap(&bm);
        CDC memory;
        memory.CreateCompatibleDC(&dc);
        CBitmap *old = memory.SelectObject(&background);
        dc.BitBlt(0, 0, bm.bmWidth, bm.bmHeight, &memory, 0, 0, SRCCOPY);
        memory.SelectObject(old);
    }
    CRect client;
    GetClientRect(&client);
    dc.SetBkMode(TRANSPARENT);
    // The text is drawn in black first and then in white, two pixels further left and one higher,
    // which leaves the black as a shadow.
    CRect shadow = client;
    shadow.OffsetRect(3, 229);
    dc.SetTextColor(RGB(0, 0, 0));
    dc.DrawText(m_text, &shadow, DT_LEFT | DT_TOP);
    CRect text = client;
    text.OffsetRect(1, 228);
    dc.SetTextColor(RGB(255, 255, 255));
    dc.DrawText(m_text, &text, DT_LEFT | DT_TOP);
}

BOOL CSplashDlg::OnSetCursor(CWnd *, UINT, UINT)
{
    ::SetCursor(::LoadCursor(nullptr, IDC_WAIT));
    // TRUE ends the cursor handling here; the default would put the arrow back.
    return TRUE;
}

BOOL CSplashDlg::PreTranslateMessage(MSG *msg)
{
    // Enter and Escape are swallowed before the dialog's key handling can turn them into OK or
    // Cancel.
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE))
        return TRUE;
    return CDialog::PreTranslateMessage(msg);
}
