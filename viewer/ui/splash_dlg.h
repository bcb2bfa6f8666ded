/* The splash window: a background picture, a blinking skinned bar and a
 * text that grows by a line every 1.5 s; takes no input and closes itself
 * after 6128 ms. Shown modally during the main window's start-up. */
#ifndef VISTREL_UI_SPLASH_DLG_H
#define VISTREL_UI_SPLASH_DLG_H

#include "skin_button.h"
#include "ui/afxwin.h"

class CSplashDlg : public CDialog {
public:
    static constexpr UINT kCloseTimer = 2, kBlinkTimer = 3;
    static constexpr UINT kCloseAfter = 6128, kBlinkEvery = 300;

    /* The progress state is kept for the process: one splash a run. */
    struct Progress {
        int ticks = 0;      /* 0..4 */
        int line = 0;       /* the last line shown */
        bool blink = false; /* the bar's look: disabled on odd ticks */
    };
    static Progress &progress();

    explicit CSplashDlg(CWnd *parent = nullptr);

    const CString &shown_text() const { return m_text; }
    CSkinButton &bar() { return m_bar; }

    BOOL OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override {}
    BOOL PreTranslateMessage(MSG *msg) override;

protected:
    void OnTimer(UINT_PTR id) override;
    void OnPaint() override;
    BOOL OnSetCursor(CWnd *window, UINT hit, UINT message) override;

private:
    CString m_text;
    CSkinButton m_bar;
};

#endif
