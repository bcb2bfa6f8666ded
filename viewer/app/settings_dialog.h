/* What the viewer's login and settings dialogs share: their templates are
 * registered on first use, Escape is ignored (unless the dialog lets it
 * cancel) while Enter runs OK and the close box cancels, the window carries
 * the application icon, and every dialog that runs is known, so that
 * locking the viewer can cancel it. */
#ifndef VISTREL_APP_SETTINGS_DIALOG_H
#define VISTREL_APP_SETTINGS_DIALOG_H

#include <string>
#include <vector>

#include "ui/afxwin.h"

class CSettingsDialog : public CDialog {
public:
    CSettingsDialog(UINT template_id, CWnd *parent);

    INT_PTR DoModal() override;
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG *msg) override;

    /* Cancels every settings dialog that runs, the innermost first (the
     * login dialog is not one of them). */
    static void CancelOpenDialogs();
    /* The settings dialogs running now, the innermost last. */
    static const std::vector<CSettingsDialog *> &OpenDialogs();

protected:
    /* A plain message box of the dialog; the focus then goes to the
     * control (none for 0). Gives the box's answer, IDCANCEL when the dialog
     * was cancelled while the box was open. */
    int Say(const char *text, int focus_id = 0, UINT type = MB_OK);
    /* The text of a control as a string. */
    std::string FieldText(int id) const;
    /* The dialog is left out of the dialogs that locking cancels. */
    bool m_cancelOnLock = true;
    /* Escape cancels the dialog, as its close box does. */
    bool m_escapeCancels = false;
    /* Cancelled by locking: what it still does is dropped. */
    bool m_cancelled = false;

private:
    static std::vector<CSettingsDialog *> &Running();
};

/* Registers the templates of the login and settings dialogs (once). */
void RegisterSettingsDialogs();

#endif
