/*
 * Asks for the login, or has the first account created when the login store holds none. RunLogin
 * reads the store and picks the dialog by its state; IDOK comes from a login that matched or an
 * account that was written. In both dialogs OnInitDialog finds the store's path and fills the
 * controls, and OnOK pulls the typed texts into the members through DoDataExchange before it
 * checks them. A failed check leaves the dialog open for another try, while a store that is no
 * longer ready ends the login.
 */
#include "login_dlg.h"

#include <sodium.h>

#include <cstdio>

#include "dialog_ids.h"
#include "engine/login_store.h"
#include "engine/user_folders.h"

const char kNoAccountNote[] =
    "No user account exists yet. Please create the user name and password that unlock Tessavue.";
const char kEmptyPasswordNote[] =
    "The stored account has no password and unlocks nothing. Please create the user name and password "
    "that unlock Tessavue.";
const char kDamagedStore[] = "The login store is damaged: Tessavue stays locked.\r\n\r\n%s";

namespace {

/* Overwrites a typed password held by a dialog. */
void Wipe(CString &text)
{
    // The characters are overwritten before the assignment lets go of them. sodium_memzero does it
    // because a compiler may drop a plain memset on memory that is not read again.
    if (text.GetLength() > 0)
        sodium_memzero(const_cast<char *>(text.GetString()), static_cast<size_t>(text.GetLength()));
    text = "";
}

void TellDamaged(CWnd *owner, const std::string &path)
{
    char text[4096 + 128];
    std::snprintf(text, sizeof text, kDamagedStore, path.c_str());
    ::MessageBox(owner != nullptr ? owner->m_hWnd : nullptr, text, "Tessavue", MB_OK | MB_ICONWARNING | MB_TASKMODAL);
}

} // namespace

/* ---- login ---- */

CLoginDlg::CLoginDlg(CWnd *parent) : CSettingsDialog(IDD_LOGIN, parent) { m_cancelOnLock = false; }

CLoginDlg::~CLoginDlg() { Wipe(m_password); }

// UpdateData(FALSE) runs this to fill the controls, UpdateData(TRUE) to read them. Each length
// check directly follows the exchange of its own control, since a failing check puts the focus on
// the control exchanged last; UpdateData then gives FALSE and OnOK stops.
void CLoginDlg::DoDataExchange(CDataExchange *dx)
{
    CSettingsDialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_LOGIN_USER, m_user);
    DDV_MaxChars(dx, m_user, static_cast<int>(engine::kUserNameLimit));
    DDX_Text(dx, IDC_LOGIN_PASSWORD, m_password);
    DDV_MaxChars(dx, m_password, static_cast<int>(engine::kPasswordLimit));
}

BOOL CLoginDlg::OnInitDialog()
{
    CSettingsDialog::OnInitDialog();
    m_storePath = engine::ViewerConfigFile(engine::kLoginStoreName);
    const engine::LoginStoreRead store = engine::ReadLoginStore(m_storePath);
    // The stored name is offered, which leaves just the password to type.
    m_user = store.record.user.c_str();
    Wipe(m_password);
    SendDlgItemMessage(IDC_LOGIN_USER, EM_LIMITTEXT, engine::kUserNameLimit);
    SendDlgItemMessage(IDC_LOGIN_PASSWORD, EM_LIMITTEXT, engine::kPasswordLimit);
    UpdateData(FALSE);
    return TRUE;
}

void CLoginDlg::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    // The store is read anew at each OK, so the check runs against the account as it is now and
    // not as it was when the dialog opened.
    const engine::LoginStoreRead store = engine::ReadLoginStore(m_storePath);
    if (store.state != engine::LoginStoreState::Ready) {
        /* The store went away or broke while the dialog was open. */
        Wipe(m_password);
        EndDialog(IDCANCEL);
        return;
    }
    const std::string user = m_user.GetString();
    if (user.empty() && !store.record.user.empty()) {
        Say("Please Input User Name !", IDC_LOGIN_USER);
        return;
    }
    if (m_password.GetLength() == 0) {
        Say("Please Input Password !", IDC_LOGIN_PASSWORD);
        return;
    }
    if (!engine::SameUserName(user, store.record.user)) {
        Say("Invalid User Name !!", IDC_LOGIN_USER);
        return;
    }
    const bool good = engine::CheckPassword(store.record, m_password.GetString());
    // Wiped and cleared before the result is looked at: a right and a wrong password both leave
    // the member and the control empty.
    Wipe(m_password);
    SetDlgItemText(IDC_LOGIN_PASSWORD, "");
    if (!good) {
        Say("Invalid Password !!", IDC_LOGIN_PASSWORD);
        return;
    }
    EndDialog(IDOK);
}

/* ---- the first account ---- */

CAccountDlg::CAccountDlg(CWnd *parent, const char *note) : CSettingsDialog(IDD_ACCOUNT, parent), m_note(note)
{
    m_cancelOnLock = false;
}

CAccountDlg::~CAccountDlg()
{
    Wipe(m_password);
    Wipe(m_confirm);
}

void CAccountDlg::DoDataExchange(CDataExchange *dx)
{
    CSettingsDialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_LOGIN_USER, m_user);
    DDX_Text(dx, IDC_LOGIN_PASSWORD, m_password);
    DDX_Text(dx, IDC_LOGIN_CONFIRM, m_confirm);
}

BOOL CAccountDlg::OnInitDialog()
{
    CSettingsDialog::OnInitDialog();
    m_storePath = engine::ViewerConfigFile(engine::kLoginStoreName);
    SetDlgItemText(IDC_ACCOUNT_NOTE, m_note);
    SendDlgItemMessage(IDC_LOGIN_USER, EM_LIMITTEXT, engine::kUserNameLimit);
    SendDlgItemMessage(IDC_LOGIN_PASSWORD, EM_LIMITTEXT, engine::kPasswordLimit);
    SendDlgItemMessage(IDC_LOGIN_CONFIRM, EM_LIMITTEXT, engine::kPasswordLimit);
    UpdateData(FALSE);
    return TRUE;
}

void CAccountDlg::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    const std::string user = m_user.GetString(), password = m_password.GetString();
    if (const char *problem = engine::UserNameProblem(user)) {
        Say(problem, IDC_LOGIN_USER);
        return;
    }
    if (const char *problem = engine::PasswordProblem(password)) {
        Say(problem, IDC_LOGIN_PASSWORD);
        return;
    }
    if (m_password != m_confirm) {
        Say("Invalid Confirm Password !!", IDC_LOGIN_CONFIRM);
        return;
    }
    const bool stored = engine::WriteLoginStore(m_storePath, password, user);
    // This empties the members, not the controls. After a failed write the dialog stays open, and
    // the next OK reads the controls again.
    Wipe(m_password);
    Wipe(m_confirm);
    if (!stored) {
        const std::string text = "The account could not be stored in \"" + m_storePath + "\".";
        Say(text.c_str(), IDC_LOGIN_USER, MB_OK | MB_ICONWARNING);
        return;
    }
    EndDialog(IDOK);
}

// A new account counts as a login: the IDOK of its dialog goes to the caller without a second
// dialog. A damaged store leaves the switch, is reported and gives IDCANCEL, so LoginCheck keeps
// the window locked.
INT_PTR RunLogin(CWnd *owner)
{
    const std::string path = engine::ViewerConfigFile(engine::kLoginStoreName);
    const engine::LoginStoreRead store = engine::ReadLoginStore(path);
    switch (store.state) {
    case engine::LoginStoreState::Ready: {
        CLoginDlg login(owner);
        return login.DoModal();
    }
    case engine::LoginStoreState::Missing:
    case engine::LoginStoreState::NeedsAccount: {
        CAccountDlg account(owner, store.state == engine::LoginStoreState::Missing ? kNoAccountNote
                                                                                   : kEmptyPasswordNote);
        return account.DoModal();
    }
    case engine::LoginStoreState::Damaged:
        break;
    }
    TellDamaged(owner, path);
    return IDCANCEL;
}
