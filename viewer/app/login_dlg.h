/* The login dialog and the dialog that creates the viewer's one account when
 * there is none yet. Both work on the login store of the configuration
 * folder. */
#ifndef VISTREL_APP_LOGIN_DLG_H
#define VISTREL_APP_LOGIN_DLG_H

#include <string>

#include "settings_dialog.h"

/* "Login": OK when the typed user name and password match the store. */
class CLoginDlg : public CSettingsDialog {
public:
    explicit CLoginDlg(CWnd *parent = nullptr);
    ~CLoginDlg() override;

    BOOL OnInitDialog() override;
    void OnOK() override;

    CString m_user, m_password;

protected:
    void DoDataExchange(CDataExchange *dx) override;

private:
    std::string m_storePath;
};

/* The first account: a user name, a password and its confirmation; OK once
 * the store holds them. */
class CAccountDlg : public CSettingsDialog {
public:
    /* The note tells why the account is asked for. */
    CAccountDlg(CWnd *parent, const char *note);
    ~CAccountDlg() override;

    BOOL OnInitDialog() override;
    void OnOK() override;

    CString m_user, m_password, m_confirm;

protected:
    void DoDataExchange(CDataExchange *dx) override;

private:
    std::string m_storePath;
    CString m_note;
};

/* The login as the main window asks for it: the login dialog on a store
 * with an account; the account dialog when there is none (or an old store
 * held an empty password); a refusal with a message for a damaged store.
 * IDOK when the user may go on. */
INT_PTR RunLogin(CWnd *owner);

/* Texts the user is shown. */
extern const char kNoAccountNote[];
extern const char kEmptyPasswordNote[];
extern const char kDamagedStore[];

#endif
