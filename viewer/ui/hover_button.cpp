/* The hover button. */
#include "hover_button.h"

#include <algorithm>

// Draws the whole button itself and follows the mouse to know when to light it up. The first mouse
// move asks the system for hover and leave messages; their handlers set or clear the hover flag
// and invalidate the button, and DrawItem then paints from that flag and the item state. The pens
// for both rims are made once here, because DrawItem runs on every repaint.
CHoverButton::CHoverButton()
{
    m_frame.CreatePen(PS_INSIDEFRAME, 1, RGB(0, 0, 0));
    const Rim *rims[2] = {&kHoverRim, &kFocusRim};
    CPen *sets[2] = {m_hoverPens, m_focusPens};
    for (int s = 0; s < 2; ++s) {
        sets[s][0].CreatePen(PS_INSIDEFRAME, 3, rims[s]->left);
        sets[s][1].CreatePen(PS_INSIDEFRAME, 3, rims[s]->right);
        sets[s][2].CreatePen(PS_INSIDEFRAME, 2, rims[s]->top);
        sets[s][3].CreatePen(PS_INSIDEFRAME, 2, rims[s]->bottom);
    }
}

CHoverButton::~CHoverButton() = default;

void CHoverButton::PreSubclassWindow()
{
    ModifyStyle(0, BS_OWNERDRAW);
    CButton::PreSubclassWindow();
}

// Without hover or highlight, blue fades slowest and the gradient ends bluish: shade 63 is
// RGB(234, 234, 243). Hovering over a highlighted button turns that round, to RGB(240, 240, 234).
COLORREF CHoverButton::Shade(int i, bool hover, bool highlighted)
{
    const int rg = 255 - (hover ? i / 4 : i / 3);
    int b;
    if (!highlighted)
        b = 255 - i / 5;
    else
        b = 255 - (hover ? i / 3 : i / 4);
    return RGB(rg, rg, b);
}

int CHoverButton::ShadeOfRow(int y, int h)
{
    if (h <= 0)
        return 63;
    // Multiplying before dividing keeps the steps fine: row 10 of 20 gives 630 / 20 = 31. Row 22
    // would give 69 and is held at 63, the last index of the brush array.
    return std::clamp(63 * y / h, 0, 63);
}

void CHoverButton::OnMouseMove(UINT flags, CPoint point)
{
    if (!m_tracking) {
        // The request ends with the leave message, so OnMouseLeave clears the flag for the next
        // entry. If the request fails, the flag stays false and the next move tries again.
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE | TME_HOVER, m_hWnd, 1};
        m_tracking = ::TrackMouseEvent(&track) != FALSE;
    }
    CButton::OnMouseMove(flags, point);
}

void CHoverButton::OnMouseHover(UINT, CPoint)
{
    m_hover = true;
    Invalidate(TRUE);
}

void CHoverButton::OnMouseLeave()
{
    m_hover = false;
    m_tracking = false;
    Invalidate(FALSE);
}

void CHoverButton::DrawItem(LPDRAWITEMSTRUCT draw)
{
    CDC *dc = CDC::FromHandle(draw->hDC);
    const CRect item(draw->rcItem);
    CString caption;
    GetWindowText(caption);

    CPen *old_pen = dc->SelectObject(&m_frame);
    CBrush *old_brush = static_cast<CBrush *>(dc->SelectStockObject(NULL_BRUSH));
    dc->RoundRect(&item, CPoint(5, 5));

    m_focus = (draw->itemState & ODS_FOCUS) != 0;
    m_highlighted = (draw->itemState & (ODS_FOCUS | ODS_SELECTED | ODS_DEFAULT)) != 0;
    const bool pushed = (draw->itemState & ODS_SELECTED) != 0;

    CRect r = item;
    r.DeflateRect(::GetSystemMetrics(SM_CXEDGE), ::GetSystemMetrics(SM_CYEDGE));

    /* The gradient: 64 shades down the rows. */
    const int h = r.Height();
    CBrush shades[64];
    for (int i = 0; i < 64; ++i)
        shades[i].CreateSolidBrush(Shade(i, m_hover, m_highlighted));
    // Rows are counted from the item's top and start at the inset: with a 2-pixel edge and a
    // 26-pixel item, y runs from 2 to 24 and the first shade is 63 * 2 / 22 = 5.
    for (int y = r.top; y <= h + 2; ++y) {
        CRect row(r.left, y, r.Width() + 2, y + 1);
        dc->FillRect(&row, &shades[ShadeOfRow(y, h)]);
    }

    if (m_hover || m_focus) {
        CPen *pens = (m_hover || !m_focus) ? m_hoverPens : m_focusPens;
        dc->SelectObject(&pens[0]);
        dc->MoveTo(r.left, r.bottom - 1);
        dc->LineTo(r.left, r.top + 1);
        dc->SelectObject(&pens[1]);
        dc->MoveTo(r.right - 1, r.bottom - 1);
        dc->LineTo(r.right - 1, r.top);
        dc->SelectObject(&pens[2]);
        dc->MoveTo(r.left - 1, r.top);
        dc->LineTo(r.right - 1, r.top);
        dc->SelectObject(&pens[3]);
        dc->MoveTo(r.left, r.bottom);
        dc->LineTo(r.right - 1, r.bottom);
        if (m_focus && !m_hover)
            dc->DrawFocusRect(&r);
    }
    dc->SelectObject(old_pen);
    dc->SelectObject(old_brush);

    /* The caption, centred by its extent. */
    CFont *font = GetFont();
    CFont *old_font = font != nullptr ? dc->SelectObject(font) : nullptr;
    const CSize extent = dc->GetTextExtent(caption);
    CPoint at(r.left + (r.Width() - extent.cx) / 2, r.top + (r.Height() - extent.cy) / 2);
    if (pushed)
        at.Offset(1, 1);
    dc->SetBkMode(TRANSPARENT);
    dc->DrawState(at, extent, caption, (draw->itemState & ODS_DISABLED) != 0 ? DSS_DISABLED : DSS_NORMAL, TRUE, 0,
                  static_cast<CBrush *>(nullptr));
    if (old_font != nullptr)
        dc->SelectObject(old_font);
}
