/* "Security Settings": the alert mail account, what the viewer does on
 * motion and on a lost signal, the detections' sensitivities and the
 * automatic logout, kept in the alert settings file. Its mail test logs in
 * to the server on a worker of its own. The stored mail password is never
 * shown: an empty password field keeps it. */
#ifndef VISTREL_APP_SECURITY_DLG_H
#define VISTREL_APP_SECURITY_DLG_H

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "engine/alert_settings.h"
#include "settings_dialog.h"
#include "ui/afxcmn.h"

class CSecurityDlg : public CSettingsDialog {
public:
    static constexpr UINT kTestTimer = 5, kTestPeriod = 100;
    /* The mail test's results. */
    enum TestResult { kPending = -1, kTestOk = 0, kConnectFailed = 1, kLoginFailed = 2, kNoEncryption = 3 };

    explicit CSecurityDlg(CWnd *parent = nullptr);
    ~CSecurityDlg() override;

    BOOL OnInitDialog() override;
    void OnOK() override;

    /* The fields (the password field holds only a newly typed password). */
    CString m_server, m_user, m_password, m_sendTo, m_subject, m_certificate;
    int m_mailOnMotion = 0, m_soundOnMotion = 0, m_stillOnMotion = 0, m_mailOnSignalLoss = 0, m_soundOnSignalLoss = 1;
    int m_autoLogout = 1, m_minutes = 15, m_port = 25, m_tlsMode = 0;

    /* What OK saved (valid after OK). */
    const engine::AlertSettings &saved() const { return m_saved; }

protected:
    void DoDataExchange(CDataExchange *dx) override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;
    void OnAutoLogout();
    void OnMinutesChange();
    void OnTestMail();

    DECLARE_MESSAGE_MAP()

private:
    /* The password the account uses: the typed one, else the stored one. */
    std::string EffectivePassword() const;
    /* The fields that go into mail headers hold no control characters, and
     * the two addresses (the user name is the sender's) none of what breaks
     * an address; tells the user and gives false otherwise. */
    bool HeaderFieldsSafe();
    engine::AlertSettings Gathered() const;
    void EnableMinutes();
    void EndTest();

    std::string m_folder;
    engine::AlertSettings m_stored, m_saved;
    CSliderCtrl m_signalLevel, m_motionLevel;
    CSpinButtonCtrl m_minutesSpin;
    bool m_ready = false;
    /* The worker writes only this shared result; a result that comes after
     * the dialog closed goes nowhere. */
    std::shared_ptr<std::atomic<int>> m_testResult;
    std::thread m_testThread;
};

/* The mail test as the worker runs it: connect, log in, quit. */
int RunMailTest(const engine::AlertSettings &account);

#endif
