/* The hover button: an owner-drawn push button with a rounded black frame,
 * a vertical gradient, an orange rim while the mouse is over it and a blue
 * one while it only has the focus, and a centred caption. The settings
 * dialogs and the About box use it. */
#ifndef VISTREL_UI_HOVER_BUTTON_H
#define VISTREL_UI_HOVER_BUTTON_H

#include "ui/afxwin.h"

class CHoverButton : public CButton {
public:
    /* One rim: left, right, top, bottom. */
    struct Rim {
        COLORREF left, right, top, bottom;
    };
    static constexpr Rim kHoverRim{RGB(250, 196, 88), RGB(251, 202, 106), RGB(252, 210, 121), RGB(229, 151, 0)};
    static constexpr Rim kFocusRim{RGB(153, 198, 252), RGB(162, 189, 252), RGB(162, 201, 255), RGB(162, 201, 255)};

    CHoverButton();
    ~CHoverButton() override;

    /* Shade i (0..63) of the gradient. */
    static COLORREF Shade(int i, bool hover, bool highlighted);
    /* The shade of client row y for an inner height h (the last shade below
     * the gradient's end, and for every row when h is not positive). */
    static int ShadeOfRow(int y, int h);

    bool hovering() const { return m_hover; }
    bool tracking() const { return m_tracking; }

    void DrawItem(LPDRAWITEMSTRUCT draw) override;

protected:
    void PreSubclassWindow() override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnMouseHover(UINT flags, CPoint point) override;
    void OnMouseLeave() override;

private:
    CPen m_frame;
    CPen m_hoverPens[4];
    CPen m_focusPens[4];
    bool m_hover = false, m_tracking = false, m_focus = false, m_highlighted = false;
};

#endif
