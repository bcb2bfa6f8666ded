/* The viewer's application object and its About box. The start-up (sockets,
 * the main window run modally) is defined with the main window. */
#ifndef VISTREL_UI_VIEWER_APP_H
#define VISTREL_UI_VIEWER_APP_H

#include "hover_button.h"
#include "ui/afxwin.h"

class CViewerApp : public CWinApp {
public:
    CViewerApp() : CWinApp(nullptr) {}
    /* Starts the sockets and runs the main window modally; FALSE always, so
     * that the program ends with the window (at once and silently when the
     * sockets cannot start). */
    BOOL InitInstance() override;
    /* The standard Help command: the viewer ships no help file. */
    void OnHelp() {}

    DECLARE_MESSAGE_MAP()
};

class CAboutDlg : public CDialog {
public:
    static constexpr int kPictureWidth = 160, kPictureHeight = 120;
    /* The credit line of control 1050 (23 characters). */
    static const char *Credit();

    explicit CAboutDlg(CWnd *parent = nullptr);
    ~CAboutDlg() override;

    BOOL OnInitDialog() override;
    unsigned char gesture() const { return m_gesture; }
    bool picture_shown() const { return m_pictureShown; }

protected:
    void DoDataExchange(CDataExchange *dx) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnRButtonDown(UINT flags, CPoint point) override;
    void OnRButtonUp(UINT flags, CPoint point) override;

private:
    void DrawPicture();

    CHoverButton m_ok;
    CString m_credit;
    unsigned char m_gesture = 0;
    bool m_pictureShown = false;
};

#endif
