/* The skinned button: an owner-drawn button that paints itself from bitmap
 * resources (normal, pressed, hover, disabled and focus looks) with an
 * optional mask that shapes its window and makes its white pixels show what
 * lies under it. Acts as a push button, check box or radio button, shows a
 * hover look and a tooltip. The main window's buttons and the splash bar
 * use it. */
#ifndef VISTREL_UI_SKIN_BUTTON_H
#define VISTREL_UI_SKIN_BUTTON_H

#include <functional>

#include "ui/afxcmn.h"
#include "ui/afxwin.h"

/* Posted by a radio-style skinned button that becomes checked to every other
 * control of its group: the receiver clears its check. */
#define WM_SKIN_UNCHECK 0x0500

class CSkinButton : public CButton {
public:
    enum DrawMode { AsIs = 0, Stretch = 1, Tile = 2 };
    enum Kind { PushButton = 0, CheckBox = 2, RadioButton = 4 };

    CSkinButton();
    ~CSkinButton() override;

    /* Bitmap resource ids (0 for none). Without a disabled bitmap the normal
     * one serves. Draw mode is limited to 0..2, a negative margin gives 0.
     * With a mask the window takes the mask's region (and, drawn as is, the
     * mask's size). */
    void LoadSkin(UINT normal, UINT pressed, UINT hover, UINT disabled, UINT focus, UINT mask, short draw_mode = Stretch,
                  BOOL border = FALSE, short focus_margin = 0);
    void SetTip(LPCSTR text);
    void SetTextColor(COLORREF color) { m_textColor = color; }
    COLORREF GetTextColor() const { return m_textColor; }

    int kind() const { return m_kind; }
    short draw_mode() const { return m_drawMode; }
    short focus_margin() const { return m_focusMargin; }
    bool hovering() const { return m_hover; }
    /* The region the mask gives, in the button's client coordinates (NULL
     * without a mask). */
    HRGN mask_region() const { return m_region; }
    CToolTipCtrl &tooltip() { return m_tooltip; }

    /* The region of every pixel of the bitmap that is not pure white: one
     * rectangle per run of such pixels in a row. NULL for no bitmap. */
    static HRGN RegionFromMask(HBITMAP mask);

    void DrawItem(LPDRAWITEMSTRUCT draw) override;
    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

protected:
    void PreSubclassWindow() override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnLButtonDblClk(UINT flags, CPoint point) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnMouseLeave() override;
    void OnKillFocus(CWnd *next) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    BOOL OnEraseBkgnd(CDC *dc) override;
    void OnDestroy() override;

private:
    void FreeSkin();
    void DrawBitmap(CDC *dc, HBITMAP bitmap, const RECT &rect) const;
    void Relay(UINT message, WPARAM wparam, LPARAM lparam);
    bool CursorOver(CPoint point) const;
    void SetChecked(bool checked);
    void UncheckGroup();

    HBITMAP m_bmpNormal = nullptr, m_bmpPressed = nullptr, m_bmpHover = nullptr, m_bmpDisabled = nullptr,
            m_bmpMask = nullptr, m_bmpFocus = nullptr;
    short m_drawMode = Stretch;
    BOOL m_border = FALSE;
    short m_focusMargin = 0;
    COLORREF m_textColor;
    HRGN m_region = nullptr;
    int m_kind = PushButton;
    bool m_checked = false;
    bool m_hover = false;
    bool m_buttonDown = false;
    CToolTipCtrl m_tooltip;
};

/* The region of the bitmap's pixels (0x00RRGGBB) for which `inside` holds:
 * one rectangle per run in a row, rows from the top, gathered into the
 * region `block_size` rectangles at a time. NULL for no bitmap. */
HRGN RegionOfPixels(HBITMAP bitmap, DWORD block_size, const std::function<bool(DWORD)> &inside);

#endif
