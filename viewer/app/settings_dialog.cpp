/*
 * Keeps the dialogs that run in one list, so that other code can cancel them. DoModal lists the
 * dialog while it runs, and CancelOpenDialogs walks the list backwards, marks each dialog that may
 * be cancelled and ends it with IDCANCEL. The mark, m_cancelled, then makes Say answer IDCANCEL,
 * so that a handler still waiting in a message box does not act on the user's answer.
 */
#include "settings_dialog.h"

#include <algorithm>

#include "resource_ids.h"

CSettingsDialog::CSettingsDialog(UINT template_id, CWnd *parent) : CDialog(template_id, parent)
{
    RegisterSettingsDialogs();
}

std::vector<CSettingsDialog *> &CSettingsDialog::Running()
{
    static std::vector<CSettingsDialog *> running;
    return running;
}

const std::vector<CSettingsDialog *> &CSettingsDialog::OpenDialogs() { return Running(); }

INT_PTR CSettingsDialog::DoModal()
{
    // The same object may run again, so a cancel from an earlier run must not carry over.
    m_cancelled = false;
    Running().push_back(this);
    const INT_PTR result = CDialog::DoModal();
    auto &running = Running();
    running.erase(std::remove(running.begin(), running.end(), this), running.end());
    return result;
}

void CSettingsDialog::CancelOpenDialogs()
{
    // Works on a copy, so that a change to the running list while dialogs end cannot invalidate
    // the iterators.
    const std::vector<CSettingsDialog *> open = Running();
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        if ((*it)->m_cancelOnLock && (*it)->m_hWnd != nullptr && !(*it)->m_cancelled) {
            (*it)->m_cancelled = true;
            (*it)->EndDialog(IDCANCEL);
        }
}

BOOL CSettingsDialog::OnInitDialog()
{
    CDialog::OnInitDialog();
    if (HICON icon = AfxGetApp() != nullptr ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : ::LoadIcon(nullptr, MAKEINTRESOURCE(IDR_MAINFRAME))) {
        SetIcon(icon, TRUE);
        SetIcon(icon, FALSE);
    }
    return TRUE;
}

BOOL CSettingsDialog::PreTranslateMessage(MSG *msg)
{
    // Swallowed here, before CDialog can turn Escape into a cancel.
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE && !m_escapeCancels)
        return TRUE;
    return CDialog::PreTranslateMessage(msg);
}

int CSettingsDialog::Say(const char *text, int focus_id, UINT type)
{
    const int answer = MessageBox(text, "Tessavue", type);
    /* A dialog cancelled while the box was open takes no answer any more. */
    if (m_cancelled)
        return IDCANCEL;
    if (focus_id != 0)
        if (CWnd *control = GetDlgItem(focus_id))
            GotoDlgCtrl(control); /* an edit's text selected, so that typing replaces it */
    return answer;
}

std::string CSettingsDialog::FieldText(int id) const
{
    CString text;
    GetDlgItemText(id, text);
    return std::string(static_cast<const char *>(text));
}
