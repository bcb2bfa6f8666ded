/* The main window's settings commands: each dialog runs with `dialogOpen`
 * set, and what it saved takes effect at once. */
#include "main_dlg.h"
#include "security_dlg.h"

void CMainDlg::OnSecuritySettings()
{
    dialogOpen = 1;
    CSecurityDlg dlg(this);
    if (dlg.DoModal() == IDOK)
        ReadAlertSettingsIntoWindow();
    dialogOpen = 0;
}
