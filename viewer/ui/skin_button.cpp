/* The skinned button. */
#include "skin_button.h"

#include <functional>

#include <algorithm>
#include <vector>

// Draws a button from bitmaps and keeps the check and hover state itself, since an owner-drawn
// button has no check state of its own in the system. LoadSkin fills the bitmaps and turns the
// mask into a region, which shapes the window and also serves CursorOver as the hit test. The
// mouse and key handlers change m_hover, m_buttonDown and m_checked and ask for a repaint;
// DrawItem then picks a bitmap from those fields and the item state and hands it to DrawBitmap.
// Check messages are answered in WindowProc, and a radio button clears its group through posted
// messages.
CSkinButton::CSkinButton() : m_textColor(::GetSysColor(COLOR_BTNTEXT)) {}

CSkinButton::~CSkinButton()
{
    FreeSkin();
    // This region is the object's own. The window was given a separate copy, so deleting it here
    // does not touch the one the system holds.
    if (m_region != nullptr)
        ::DeleteObject(m_region);
}

void CSkinButton::FreeSkin()
{
    // The loop goes over the addresses of the members so that each handle can be set to null after
    // deletion; a second call then finds nothing to delete, which LoadSkin and the destructor rely
    // on.
    for (HBITMAP *b : {&m_bmpNormal, &m_bmpPressed, &m_bmpHover, &m_bmpDisabled, &m_bmpMask, &m_bmpFocus}) {
        if (*b != nullptr)
            ::DeleteObject(*b);
        *b = nullptr;
    }
}

static HBITMAP LoadSkinBitmap(UINT id)
{
    return id != 0 ? ::LoadBitmap(nullptr, MAKEINTRESOURCE(id)) : nullptr;
}

void CSkinButton::LoadSkin(UINT normal, UINT pressed, UINT hover, UINT disabled, UINT focus, UINT mask,
                           short draw_mode, BOOL border, short focus_margin)
{
    FreeSkin();
    m_bmpNormal = LoadSkinBitmap(normal);
    m_bmpPressed = LoadSkinBitmap(pressed);
    m_bmpHover = LoadSkinBitmap(hover);
    /* Its own copy of the normal look, so each handle is deleted once. */
    m_bmpDisabled = LoadSkinBitmap(disabled != 0 ? disabled : normal);
    m_bmpFocus = LoadSkinBitmap(focus);
    m_bmpMask = LoadSkinBitmap(mask);
    // Out-of-range modes go to the nearest end: 7 becomes 2 (Tile) and -1 becomes 0 (AsIs).
    m_drawMode = static_cast<short>(draw_mode > 1 ? 2 : (draw_mode < 0 ? 0 : draw_mode));
    m_border = border;
    m_focusMargin = focus_margin < 0 ? 0 : focus_margin;

    if (m_bmpMask == nullptr)
        return;
    if (m_region != nullptr)
        ::DeleteObject(m_region);
    // The old region is deleted just before, so a reload with a new mask replaces it. CursorOver
    // reads this member, not the window's own region.
    m_region = RegionFromMask(m_bmpMask);
    // Without a window the region is only stored. Shaping and sizing need the handle, so the
    // control must be attached before LoadSkin for them to take effect.
    if (m_hWnd == nullptr)
        return;
    /* The window keeps a copy: the region set on a window belongs to it. */
    HRGN window_region = ::CreateRectRgn(0, 0, 0, 0);
    ::CombineRgn(window_region, m_region, nullptr, RGN_COPY);
    // On success the system owns the copy and it must not be used or deleted here; on failure (0)
    // ownership stays with the caller, hence the delete.
    if (SetWindowRgn(window_region, TRUE) == 0)
        ::DeleteObject(window_region);
    if (m_drawMode == AsIs) {
        BITMAP bm{};
        ::GetObject(m_bmpMask, sizeof(bm), &bm);
        SetWindowPos(nullptr, 0, 0, bm.bmWidth, bm.bmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

HRGN CSkinButton::RegionFromMask(HBITMAP mask)
{
    // The top byte of a 32-bit BI_RGB pixel carries no colour, so it is masked off before the
    // comparison. The match is exact: 0xFFFFFE is not white and counts as part of the button.
    return RegionOfPixels(mask, 40, [](DWORD pixel) { return (pixel & 0xFFFFFFu) != 0xFFFFFFu; });
}

// Reads the bitmap as 32-bit pixels, finds the runs in each row and merges them into one region.
// block_size must be at least 1, because a rectangle is stored before the count is compared with
// it. The caller owns the returned region and has to delete it or hand it on.
HRGN RegionOfPixels(HBITMAP bitmap, DWORD block_size, const std::function<bool(DWORD)> &inside)
{
    BITMAP bm{};
    if (bitmap == nullptr || ::GetObject(bitmap, sizeof(bm), &bm) == 0 || bm.bmWidth <= 0 || bm.bmHeight <= 0)
        return nullptr;
    const int w = bm.bmWidth, h = bm.bmHeight;
    std::vector<DWORD> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h; /* top-down rows */
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = ::GetDC(nullptr);
    const int lines = ::GetDIBits(screen, bitmap, 0, static_cast<UINT>(h), pixels.data(), &info, DIB_RGB_COLORS);
    ::ReleaseDC(nullptr, screen);
    HRGN region = ::CreateRectRgn(0, 0, 0, 0);
    // If the pixels could not be read in full, the result is an empty region, not NULL, so the two
    // cases differ for the caller: an empty region contains no point at all.
    if (lines != h)
        return region;

    /* Runs of pixels inside, gathered a block of rectangles at a time. */
    std::vector<unsigned char> block(sizeof(RGNDATAHEADER) + block_size * sizeof(RECT));
    auto *data = reinterpret_cast<RGNDATA *>(block.data());
    auto *rects = reinterpret_cast<RECT *>(data->Buffer);
    // Turns the rectangles gathered so far into a region, merges it into the result and empties
    // the block for reuse. With a count of zero it does nothing, so the final call after the loops
    // is harmless when the last block was just flushed.
    auto flush = [&] {
        if (data->rdh.nCount == 0)
            return;
        HRGN part = ::ExtCreateRegion(nullptr, static_cast<DWORD>(block.size()), data);
        if (part != nullptr) {
            ::CombineRgn(region, region, part, RGN_OR);
            ::DeleteObject(part);
        }
        data->rdh.nCount = 0;
        SetRect(&data->rdh.rcBound, 0, 0, w, h);
    };
    data->rdh.dwSize = sizeof(RGNDATAHEADER);
    data->rdh.iType = RDH_RECTANGLES;
    data->rdh.nCount = 0;
    data->rdh.nRgnSize = block_size * sizeof(RECT);
    SetRect(&data->rdh.rcBound, 0, 0, w, h);
    for (int y = 0; y < h; ++y) {
        const DWORD *row = &pixels[static_cast<size_t>(y) * static_cast<size_t>(w)];
        int x = 0;
        while (x < w) {
            while (x < w && !inside(row[x]))
                ++x;
            const int start = x;
            while (x < w && inside(row[x]))
                ++x;
            // The right edge is exclusive, as GDI expects. In a six-pixel row where pixels 1, 2
            // and 4 are inside, the runs give the rectangles 1..3 and 4..5. A row that ends
            // outside leaves x equal to start and adds nothing.
            if (x > start) {
                SetRect(&rects[data->rdh.nCount++], start, y, x, y + 1);
                if (data->rdh.nCount == block_size)
                    flush();
            }
        }
    }
    // Merges the last, partly filled block; without it up to block_size - 1 rectangles would be
    // lost.
    flush();
    return region;
}

void CSkinButton::DrawBitmap(CDC *dc, HBITMAP bitmap, const RECT &rect) const
{
    BITMAP bm{};
    if (bitmap == nullptr || ::GetObject(bitmap, sizeof(bm), &bm) == 0)
        return;
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    if (w <= 0 || h <= 0)
        return;
    HDC mem = ::CreateCompatibleDC(dc->m_hDC);
    if (mem == nullptr)
        return;
    HGDIOBJ old = ::SelectObject(mem, bitmap);
    // Tiling is tested first, so the mask takes no part in it. The last tile of a row or column is
    // cut to fit: a 40-pixel bitmap over 100 pixels is drawn 40, 40 and 20 wide.
    if (m_drawMode == Tile) {
        for (int y = rect.top; y < rect.bottom; y += bm.bmHeight)
            for (int x = rect.left; x < rect.right; x += bm.bmWidth)
                ::BitBlt(dc->m_hDC, x, y, std::min<int>(bm.bmWidth, rect.right - x),
                         std::min<int>(bm.bmHeight, rect.bottom - y), mem, 0, 0, SRCCOPY);
    } else if (m_bmpMask != nullptr) {
        /* What lies under the button, the picture xor-ed in, the mask and-ed,
         * the picture xor-ed again: white mask pixels keep the background. */
        HDC work = ::CreateCompatibleDC(dc->m_hDC);
        HBITMAP work_bitmap = ::CreateCompatibleBitmap(dc->m_hDC, w, h);
        HDC mask_dc = ::CreateCompatibleDC(dc->m_hDC);
        if (work != nullptr && work_bitmap != nullptr && mask_dc != nullptr) {
            // The picture is composed off screen and copied once, so the half-finished steps are
            // never visible. For a background byte 0x12 and a picture byte 0x34 the first xor
            // gives 0x26. A white mask keeps 0x26 and the second xor restores 0x12; a black mask
            // gives 0 and the second xor leaves 0x34.
            HGDIOBJ old_work = ::SelectObject(work, work_bitmap);
            HGDIOBJ old_mask = ::SelectObject(mask_dc, m_bmpMask);
            BITMAP mk{};
            ::GetObject(m_bmpMask, sizeof(mk), &mk);
            ::BitBlt(work, 0, 0, w, h, dc->m_hDC, rect.left, rect.top, SRCCOPY);
            if (m_drawMode == Stretch) {
                ::StretchBlt(work, 0, 0, w, h, mem, 0, 0, bm.bmWidth, bm.bmHeight, SRCINVERT);
                ::StretchBlt(work, 0, 0, w, h, mask_dc, 0, 0, mk.bmWidth, mk.bmHeight, SRCAND);
                ::StretchBlt(work, 0, 0, w, h, mem, 0, 0, bm.bmWidth, bm.bmHeight, SRCINVERT);
            } else {
                ::BitBlt(work, 0, 0, w, h, mem, 0, 0, SRCINVERT);
                ::BitBlt(work, 0, 0, w, h, mask_dc, 0, 0, SRCAND);
                ::BitBlt(work, 0, 0, w, h, mem, 0, 0, SRCINVERT);
            }
            ::BitBlt(dc->m_hDC, rect.left, rect.top, w, h, work, 0, 0, SRCCOPY);
            ::SelectObject(mask_dc, old_mask);
            ::SelectObject(work, old_work);
        }
        if (mask_dc != nullptr)
            ::DeleteDC(mask_dc);
        if (work_bitmap != nullptr)
            ::DeleteObject(work_bitmap);
        if (work != nullptr)
            ::DeleteDC(work);
    } else if (m_drawMode == AsIs) {
        ::BitBlt(dc->m_hDC, rect.left, rect.top, w, h, mem, 0, 0, SRCCOPY);
    } else {
        ::StretchBlt(dc->m_hDC, rect.left, rect.top, w, h, mem, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
    }
    ::SelectObject(mem, old);
    ::DeleteDC(mem);
}

void CSkinButton::DrawItem(LPDRAWITEMSTRUCT draw)
{
    /* While pressed with the capture, only the pushed state follows the
     * cursor; the state change brings the next paint. */
    if (m_buttonDown && ::GetCapture() == m_hWnd) {
        POINT p;
        ::GetCursorPos(&p);
        ::ScreenToClient(m_hWnd, &p);
        const bool over = CursorOver(CPoint(p.x, p.y));
        // When the pushed state disagrees with the cursor, SetState corrects it and this paint is
        // dropped. On the paint that follows both agree, so control passes on to the drawing
        // below.
        if (((GetState() & BST_PUSHED) != 0) != over) {
            SetState(over);
            return;
        }
    }
    CDC *dc = CDC::FromHandle(draw->hDC);
    const CRect item(draw->rcItem);
    CRect text = item;
    // The caption stays clear of the focus rectangle by two pixels: a margin of 4 leaves 6 free on
    // each side.
    text.left += m_focusMargin + 2;
    text.right -= m_focusMargin + 2;
    dc->SetBkMode(TRANSPARENT);
    CString caption;
    GetWindowText(caption);

    auto fill = [&](HBITMAP bitmap) {
        if (bitmap != nullptr)
            DrawBitmap(dc, bitmap, item);
        else
            dc->FillSolidRect(&item, ::GetSysColor(COLOR_BTNFACE));
    };
    if ((draw->itemState & ODS_DISABLED) != 0) {
        fill(m_bmpDisabled);
        if (m_border) {
            CRect edge = item;
            dc->DrawEdge(&edge, EDGE_RAISED, BF_RECT);
        }
        // The caption is drawn twice for an engraved look: first in the highlight colour, then in
        // grey one pixel up and to the left, so the first copy shows only as an edge.
        dc->SetTextColor(::GetSysColor(COLOR_HIGHLIGHT));
        dc->DrawText(caption, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        CRect grey = text;
        grey.OffsetRect(-1, -1);
        dc->SetTextColor(::GetSysColor(COLOR_GRAYTEXT));
        dc->DrawText(caption, &grey, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        return;
    }
    // A checked box or radio button shares the pressed look, and that look wins over hover and
    // focus. The caption moves by one pixel to follow the press.
    if ((draw->itemState & ODS_SELECTED) != 0 || m_checked) {
        fill(m_bmpPressed);
        text.OffsetRect(1, 1);
        if (m_border) {
            CRect edge = item;
            dc->DrawEdge(&edge, EDGE_SUNKEN, BF_RECT);
        }
    } else {
        const bool focused = (draw->itemState & ODS_FOCUS) != 0;
        // Hover goes before focus, and each is used only if its bitmap was loaded. The normal
        // bitmap is the fallback, and fill paints the plain button face when even that is absent.
        if (m_hover && m_bmpHover != nullptr)
            fill(m_bmpHover);
        else if (focused && m_bmpFocus != nullptr)
            fill(m_bmpFocus);
        else
            fill(m_bmpNormal);
        if (m_border) {
            CRect edge = item;
            dc->DrawEdge(&edge, EDGE_RAISED, BF_RECT);
        }
        if (focused && m_focusMargin > 0) {
            CRect focus = item;
            focus.DeflateRect(m_focusMargin, m_focusMargin);
            dc->DrawFocusRect(&focus);
        }
    }
    dc->SetTextColor(m_textColor);
    dc->DrawText(caption, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void CSkinButton::PreSubclassWindow()
{
    // The kind has to be read before BS_OWNERDRAW is added. The button type sits in the same low
    // style bits, and once they are merged a radio button can no longer be told from a check box.
    const DWORD style = GetStyle();
    if ((style & BS_AUTOCHECKBOX) == BS_AUTOCHECKBOX)
        m_kind = CheckBox;
    else if ((style & BS_AUTORADIOBUTTON) == BS_AUTORADIOBUTTON)
        m_kind = RadioButton;
    else
        m_kind = PushButton;
    ModifyStyle(0, BS_OWNERDRAW);
    CButton::PreSubclassWindow();
}

bool CSkinButton::CursorOver(CPoint point) const
{
    CRect client;
    GetClientRect(&client);
    if (!client.PtInRect(point))
        return false;
    // With a mask, a point in a white corner lies inside the client rectangle but outside the
    // region, so it does not count as over the button.
    return m_region == nullptr || ::PtInRegion(m_region, point.x, point.y);
}

void CSkinButton::Relay(UINT message, WPARAM wparam, LPARAM lparam)
{
    if (m_tooltip.m_hWnd == nullptr)
        return;
    MSG msg{};
    msg.hwnd = m_hWnd;
    msg.message = message;
    msg.wParam = wparam;
    msg.lParam = lparam;
    msg.time = 0;
    // The casts to short keep the sign. With the capture held the cursor can be left of the
    // button: x = -5 is packed as 0xFFFB and comes back as -5, not 65531.
    msg.pt.x = static_cast<short>(LOWORD(lparam));
    msg.pt.y = static_cast<short>(HIWORD(lparam));
    m_tooltip.RelayEvent(&msg);
}

void CSkinButton::SetTip(LPCSTR text)
{
    // The first call creates the tooltip and registers the button as its tool; later calls only
    // replace the text. If creation fails the button works on without a tip, as Relay does nothing
    // while there is no tooltip window.
    if (m_tooltip.m_hWnd == nullptr) {
        if (!m_tooltip.Create(this))
            return;
        m_tooltip.AddTool(this, text);
        m_tooltip.Activate(TRUE);
        return;
    }
    m_tooltip.UpdateTipText(text, this);
}

void CSkinButton::SetChecked(bool checked)
{
    // A push button can never become checked, whatever is asked. An unchanged state returns early,
    // so neither a repaint nor a round of group messages follows.
    const bool now = m_kind != PushButton && checked;
    if (now == m_checked)
        return;
    m_checked = now;
    if (m_checked && m_kind == RadioButton)
        UncheckGroup();
    Invalidate(FALSE);
}

void CSkinButton::UncheckGroup()
{
    HWND parent = ::GetParent(m_hWnd);
    if (parent == nullptr)
        return;
    // The group search wraps around, so coming back to this button ends the walk. The messages are
    // posted, so the other buttons clear themselves later, from the message queue.
    for (HWND other = ::GetNextDlgGroupItem(parent, m_hWnd, FALSE); other != nullptr && other != m_hWnd;
         other = ::GetNextDlgGroupItem(parent, other, FALSE))
        ::PostMessage(other, WM_SKIN_UNCHECK, 0, 0);
}

void CSkinButton::OnLButtonDblClk(UINT flags, CPoint point)
{
    /* A double click is one more press. */
    SendMessage(WM_LBUTTONDOWN, flags, MAKELPARAM(point.x, point.y));
}

void CSkinButton::OnLButtonDown(UINT flags, CPoint point)
{
    Relay(WM_LBUTTONDOWN, flags, MAKELPARAM(point.x, point.y));
    // Cancels the pending leave notice and drops the hover look, so the pressed state alone
    // decides the drawing until the mouse moves again after release.
    TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE | TME_CANCEL, m_hWnd, 0};
    ::TrackMouseEvent(&track);
    m_hover = false;
    // The standard handling takes the capture and sets the pushed state. m_buttonDown is set only
    // afterwards, so paints made during this call skip the cursor check in DrawItem.
    Default();
    m_buttonDown = true;
}

void CSkinButton::OnMouseMove(UINT flags, CPoint point)
{
    Relay(WM_MOUSEMOVE, flags, MAKELPARAM(point.x, point.y));
    if (m_buttonDown && ::GetCapture() == m_hWnd) {
        const bool over = CursorOver(point);
        if (((GetState() & BST_PUSHED) != 0) != over)
            SetState(over);
    } else if (!m_hover) {
        // A leave notice is delivered once per request, so it is asked for again each time
        // hovering begins; m_hover keeps further moves from repeating the request and the repaint.
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, m_hWnd, 0};
        ::TrackMouseEvent(&track);
        m_hover = true;
        Invalidate(FALSE);
    }
}

void CSkinButton::OnMouseLeave()
{
    m_hover = false;
    Invalidate(FALSE);
}

void CSkinButton::OnLButtonUp(UINT flags, CPoint point)
{
    // The check changes before Default sends the click, so a parent that asks for BM_GETCHECK in
    // its click handler already sees the new state. Releasing outside the button leaves the check
    // as it was.
    if (CursorOver(point)) {
        if (m_kind == CheckBox)
            SetChecked(!m_checked);
        else if (m_kind == RadioButton)
            SetChecked(true);
    }
    Relay(WM_LBUTTONUP, flags, MAKELPARAM(point.x, point.y));
    m_buttonDown = false;
    Default(); /* releases the capture and clicks when over the button */
}

void CSkinButton::OnKillFocus(CWnd *next)
{
    // Losing the focus in mid-press abandons the press; the flag is cleared together with the
    // capture so that later moves go back to hover handling.
    if (::GetCapture() == m_hWnd) {
        ::ReleaseCapture();
        m_buttonDown = false;
    }
    CButton::OnKillFocus(next);
}

void CSkinButton::OnKeyDown(UINT key, UINT repeat, UINT flags)
{
    if (key == VK_SPACE) {
        if (m_kind == CheckBox)
            SetChecked(!m_checked);
        else if (m_kind == RadioButton)
            SetChecked(true);
    }
    CButton::OnKeyDown(key, repeat, flags);
}

BOOL CSkinButton::OnEraseBkgnd(CDC *)
{
    return TRUE; /* the button paints all of itself */
}

LRESULT CSkinButton::WindowProc(UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case BM_GETCHECK:
        return m_checked ? BST_CHECKED : BST_UNCHECKED;
    // Anything but BST_CHECKED, the indeterminate value included, clears the check.
    case BM_SETCHECK:
        SetChecked(wparam == BST_CHECKED);
        return 0;
    // Clears the flag directly and posts nothing further, so one radio button's change cannot echo
    // round the group.
    case WM_SKIN_UNCHECK:
        if (m_checked) {
            m_checked = false;
            Invalidate(FALSE);
        }
        return 0;
    default:
        return CButton::WindowProc(message, wparam, lparam);
    }
}

void CSkinButton::OnDestroy()
{
    if (m_tooltip.m_hWnd != nullptr)
        m_tooltip.DestroyWindow();
    CButton::OnDestroy();
}
