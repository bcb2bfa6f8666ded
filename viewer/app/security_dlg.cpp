/*
 * Edits the alert and automatic logout settings, and tries out the mail account without saving it.
 * OnInitDialog loads the stored settings into the fields; OK and the mail test both read the
 * fields back through UpdateData and build one settings object with Gathered. The test logs in on
 * a worker thread, which shares only an atomic result with the dialog; a timer polls that result,
 * so the window stays responsive while the server answers. UpdateData has to run before Gathered
 * or HeaderFieldsSafe, because both work on the member variables.
 */
#include "security_dlg.h"

#include <cstdio>

#include "dialog_ids.h"
#include "engine/smtp.h"
#include "engine/user_folders.h"
#include "net/winsock.h"

namespace {

constexpr const char *kInvalidSetup =
    "Invalid Mail Server Setup !!\r\n\r\nThe E-Mail send function to be invalid, please setup again ! ";
/* The mail client's last error when it kept a login off a clear connection. */
constexpr int kClearLoginRefused = 5;
constexpr const char *kControlCharacters =
    "The mail server, the user name, the address and the subject may not hold line breaks or other control "
    "characters.";
constexpr const char *kAddressCharacters =
    "The user name (the sender's address of alert mail) and the Send To address may not hold blanks, commas, "
    "\"<\" or \">\".";

} // namespace

BEGIN_MESSAGE_MAP(CSecurityDlg, CSettingsDialog)
    ON_WM_TIMER()
    ON_WM_DESTROY()
    ON_BN_CLICKED(IDC_SEC_AUTO_LOGOUT, OnAutoLogout)
    ON_EN_CHANGE(IDC_SEC_MINUTES, OnMinutesChange)
    ON_BN_CLICKED(IDC_SEC_TEST_MAIL, OnTestMail)
END_MESSAGE_MAP()

CSecurityDlg::CSecurityDlg(CWnd *parent) : CSettingsDialog(IDD_SECURITY, parent) {}

CSecurityDlg::~CSecurityDlg()
{
    /* A test still running finishes on its own; its result is dropped. */
    if (m_testThread.joinable())
        m_testThread.detach();
}

// Each DDV check follows the DDX of its own field, as MFC requires. When a check fails on the way
// in, UpdateData returns FALSE and the fields after it are not read, so callers must not go on to
// use the members.
void CSecurityDlg::DoDataExchange(CDataExchange *dx)
{
    CSettingsDialog::DoDataExchange(dx);
    const int text_limit = static_cast<int>(engine::kAlertTextLimit);
    DDX_Control(dx, IDC_SEC_SIGNAL_LEVEL, m_signalLevel);
    DDX_Control(dx, IDC_SEC_MOTION_LEVEL, m_motionLevel);
    DDX_Control(dx, IDC_SEC_MINUTES_SPIN, m_minutesSpin);
    DDX_Text(dx, IDC_SEC_SERVER, m_server);
    DDV_MaxChars(dx, m_server, text_limit);
    DDX_Text(dx, IDC_SEC_USER, m_user);
    DDV_MaxChars(dx, m_user, text_limit);
    DDX_Text(dx, IDC_SEC_PASSWORD, m_password);
    DDV_MaxChars(dx, m_password, text_limit);
    DDX_Text(dx, IDC_SEC_SEND_TO, m_sendTo);
    DDV_MaxChars(dx, m_sendTo, text_limit);
    DDX_Text(dx, IDC_SEC_SUBJECT, m_subject);
    DDV_MaxChars(dx, m_subject, static_cast<int>(engine::kAlertSubjectLimit));
    DDX_Check(dx, IDC_SEC_MAIL_ON_MOTION, m_mailOnMotion);
    DDX_Check(dx, IDC_SEC_SOUND_ON_MOTION, m_soundOnMotion);
    DDX_Check(dx, IDC_SEC_STILL_ON_MOTION, m_stillOnMotion);
    DDX_Check(dx, IDC_SEC_MAIL_ON_LOSS, m_mailOnSignalLoss);
    DDX_Check(dx, IDC_SEC_SOUND_ON_LOSS, m_soundOnSignalLoss);
    DDX_Check(dx, IDC_SEC_AUTO_LOGOUT, m_autoLogout);
    DDX_Text(dx, IDC_SEC_MINUTES, m_minutes);
    DDV_MinMaxInt(dx, m_minutes, 1, 99);
    DDX_Text(dx, IDC_SEC_PORT, m_port);
    DDV_MinMaxInt(dx, m_port, 1, 65535);
    DDX_CBIndex(dx, IDC_SEC_TLS_MODE, m_tlsMode);
    DDX_Text(dx, IDC_SEC_CERTIFICATE, m_certificate);
    DDV_MaxChars(dx, m_certificate, 4095);
}

BOOL CSecurityDlg::OnInitDialog()
{
    CSettingsDialog::OnInitDialog();
    m_folder = engine::ViewerConfigFolder();
    m_stored = engine::ReadAlertSettings(m_folder).settings;
    const engine::AlertSettings &s = m_stored;
    m_server = s.smtpServer.c_str();
    m_user = s.smtpUser.c_str();
    // The stored password is not put into the field; an empty field means "unchanged" and
    // EffectivePassword then takes it from m_stored.
    m_password = "";
    m_sendTo = s.sendTo.c_str();
    m_subject = s.subject.c_str();
    m_certificate = s.trustedCertificate.c_str();
    m_mailOnMotion = s.mailOnMotion;
    m_soundOnMotion = s.soundOnMotion;
    m_stillOnMotion = s.stillOnMotion;
    m_mailOnSignalLoss = s.mailOnSignalLoss;
    m_soundOnSignalLoss = s.soundOnSignalLoss;
    m_autoLogout = s.autoLogout;
    m_minutes = s.autoLogoutMinutes;
    m_port = s.smtpPort;
    // The enum's number serves as the list position, so the order of the entries below must match
    // it and the mapping in Gathered.
    m_tlsMode = static_cast<int>(s.security);
    // The entries must be in the list before UpdateData(FALSE), which selects one of them by
    // index.
    for (const char *mode : {"STARTTLS", "TLS from the start", "Clear (no encryption)"})
        SendDlgItemMessage(IDC_SEC_TLS_MODE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(mode));
    UpdateData(FALSE);
    m_minutesSpin.SetBuddy(GetDlgItem(IDC_SEC_MINUTES));
    m_minutesSpin.SetRange(1, 99);
    m_minutesSpin.SetPos(m_minutes);
    m_signalLevel.SetRange(1, 5);
    m_motionLevel.SetRange(1, 5);
    m_signalLevel.SetPos(s.signalSensitivity);
    m_motionLevel.SetPos(s.motionSensitivity);
    SetDlgItemText(IDC_SEC_PASSWORD_NOTE,
                   s.smtpPassword.empty() ? "" : "A password is stored; leave the field empty to keep it.");
    EnableMinutes();
    // Filling the minutes field and setting its spin control can send change notices; until this
    // point OnMinutesChange ignores them, so half-filled controls are not read back.
    m_ready = true;
    return TRUE;
}

void CSecurityDlg::EnableMinutes()
{
    const BOOL on = IsDlgButtonChecked(IDC_SEC_AUTO_LOGOUT) == BST_CHECKED;
    GetDlgItem(IDC_SEC_MINUTES)->EnableWindow(on);
    GetDlgItem(IDC_SEC_MINUTES_SPIN)->EnableWindow(on);
}

void CSecurityDlg::OnAutoLogout()
{
    UpdateData(TRUE);
    // EnableMinutes asks the button itself, so the fields follow the box even if UpdateData
    // stopped at an invalid entry.
    EnableMinutes();
}

void CSecurityDlg::OnMinutesChange()
{
    if (m_ready)
        UpdateData(TRUE);
}

std::string CSecurityDlg::EffectivePassword() const
{
    // A typed password wins over the stored one. Emptying the field therefore cannot remove a
    // stored password.
    return m_password.GetLength() > 0 ? std::string(m_password.GetString()) : m_stored.smtpPassword;
}

// Reports the first field that fails and returns false, so the user corrects one at a time. The
// control character test covers all four fields; the address test applies only to the user name,
// which is also the sender's address, and to Send To.
bool CSecurityDlg::HeaderFieldsSafe()
{
    const std::pair<const CString *, int> fields[] = {
        {&m_server, IDC_SEC_SERVER}, {&m_user, IDC_SEC_USER}, {&m_sendTo, IDC_SEC_SEND_TO}, {&m_subject, IDC_SEC_SUBJECT}};
    for (const auto &[text, id] : fields) {
        const bool address = id == IDC_SEC_USER || id == IDC_SEC_SEND_TO;
        const char *problem = nullptr;
        if (!engine::IsMailHeaderSafe(text->GetString()))
            problem = kControlCharacters;
        else if (address && !engine::IsMailAddressSafe(text->GetString()))
            problem = kAddressCharacters;
        if (problem != nullptr) {
            Say(problem, id, MB_OK | MB_ICONWARNING);
            return false;
        }
    }
    return true;
}

engine::AlertSettings CSecurityDlg::Gathered() const
{
    engine::AlertSettings s;
    s.smtpServer = m_server.GetString();
    s.smtpUser = m_user.GetString();
    s.smtpPassword = EffectivePassword();
    s.sendTo = m_sendTo.GetString();
    s.subject = m_subject.GetString();
    s.mailOnMotion = static_cast<uint8_t>(m_mailOnMotion != 0);
    s.soundOnMotion = static_cast<uint8_t>(m_soundOnMotion != 0);
    s.stillOnMotion = static_cast<uint8_t>(m_stillOnMotion != 0);
    s.mailOnSignalLoss = static_cast<uint8_t>(m_mailOnSignalLoss != 0);
    s.soundOnSignalLoss = static_cast<uint8_t>(m_soundOnSignalLoss != 0);
    // The two levels have no DDX value and come straight from the sliders, so Gathered needs the
    // window to exist.
    s.signalSensitivity = static_cast<uint8_t>(m_signalLevel.GetPos());
    s.motionSensitivity = static_cast<uint8_t>(m_motionLevel.GetPos());
    s.autoLogout = static_cast<uint8_t>(m_autoLogout != 0);
    s.autoLogoutMinutes = m_minutes;
    s.smtpPort = m_port;
    // Position 1 is TLS from the start and 2 is clear; everything else, including -1 for no
    // selection, becomes STARTTLS.
    s.security = m_tlsMode == 1 ? engine::MailSecurity::ImplicitTls
                 : m_tlsMode == 2 ? engine::MailSecurity::Clear
                                  : engine::MailSecurity::StartTls;
    s.trustedCertificate = m_certificate.GetString();
    return s;
}

void CSecurityDlg::OnOK()
{
    if (!UpdateData(TRUE) || !HeaderFieldsSafe())
        return;
    const engine::AlertSettings s = Gathered();
    // The account must be complete only if some alert sends mail; otherwise it may stay half
    // filled. The password tested is the effective one, so a stored password counts.
    if ((s.mailOnMotion || s.mailOnSignalLoss) &&
        (s.smtpServer.empty() || s.smtpUser.empty() || s.smtpPassword.empty() || s.sendTo.empty())) {
        Say(kInvalidSetup, s.mailOnMotion ? IDC_SEC_MAIL_ON_MOTION : IDC_SEC_MAIL_ON_LOSS,
            MB_OK | MB_ICONWARNING | MB_TASKMODAL);
        return;
    }
    if (!engine::SaveAlertSettings(m_folder, s)) {
        const std::string text = "The alert settings could not be saved in \"" + m_folder + "\".";
        Say(text.c_str(), 0, MB_OK | MB_ICONWARNING);
        return;
    }
    // Set only after the save succeeded; a failed save leaves the dialog open with the entries
    // intact.
    m_saved = s;
    EndDialog(IDOK);
}

void CSecurityDlg::OnTestMail()
{
    if (!UpdateData(TRUE))
        return;
    BeginWaitCursor();
    GetDlgItem(IDC_SEC_TEST_MAIL)->EnableWindow(FALSE);
    const engine::AlertSettings s = Gathered();
    // The order decides the message: an empty Send To also lacks an "@", so the test for empty
    // comes first.
    const std::pair<bool, std::pair<const char *, int>> checks[] = {
        {s.smtpServer.empty(), {"Please Input SMTP Server Name !", IDC_SEC_SERVER}},
        {s.smtpUser.empty(), {"Please Input User Name !", IDC_SEC_USER}},
        {s.smtpPassword.empty(), {"Please Input Password !", IDC_SEC_PASSWORD}},
        {s.sendTo.empty(), {"Please Input Send To E-Mail Address !", IDC_SEC_SEND_TO}},
        {s.sendTo.find('@') == std::string::npos, {"Invalid Send To E-Mail Address !!", IDC_SEC_SEND_TO}},
    };
    for (const auto &[failed, what] : checks)
        if (failed) {
            Say(what.first, what.second);
            EndTest();
            return;
        }
    if (!HeaderFieldsSafe()) {
        EndTest();
        return;
    }
    // Assigning to a std::thread that is still joinable would end the program.
    if (m_testThread.joinable())
        m_testThread.join();
    // Each test gets a fresh result, and the thread holds its own reference, so its store stays
    // valid after the dialog is gone. The settings are captured by value for the same reason.
    m_testResult = std::make_shared<std::atomic<int>>(kPending);
    SetTimer(kTestTimer, kTestPeriod);
    m_testThread = std::thread([result = m_testResult, s] { result->store(RunMailTest(s)); });
}

// Undoes the wait cursor and the disabled button from OnTestMail. Every way out after those two
// must come through here, or the button stays disabled; while it is disabled, no second test can
// start.
void CSecurityDlg::EndTest()
{
    EndWaitCursor();
    GetDlgItem(IDC_SEC_TEST_MAIL)->EnableWindow(TRUE);
}

void CSecurityDlg::OnTimer(UINT_PTR id)
{
    if (id != kTestTimer) {
        CSettingsDialog::OnTimer(id);
        return;
    }
    RestoreWaitCursor();
    // A tick without a test counts as pending, so one that arrives after the reset below does
    // nothing.
    const int result = m_testResult != nullptr ? m_testResult->load() : kPending;
    if (result == kPending)
        return;
    // The timer stops before the outcome is shown, so that one test is reported once. The join is
    // short, as storing the result is the thread's last work.
    KillTimer(kTestTimer);
    if (m_testThread.joinable())
        m_testThread.join();
    m_testResult.reset();
    switch (result) {
    case kConnectFailed: {
        char text[512];
        // snprintf cuts a server name that would not fit in the buffer.
        std::snprintf(text, sizeof text, "Failed to connect to SMTP server : %s\r\n", m_server.GetString());
        Say(text, IDC_SEC_SERVER);
        break;
    }
    case kLoginFailed:
        Say("Failed to login to SMTP server !!\r\n\r\nPlease check you Password or UserName.\r\n\r\n", IDC_SEC_PASSWORD);
        break;
    case kNoEncryption:
        Say("The SMTP server offers no encryption, so the password was not sent.\r\n\r\n"
            "Please choose TLS from the start, or the clear connection only on a trusted network.",
            IDC_SEC_TLS_MODE);
        break;
    // The remaining result is kTestOk.
    default:
        Say("Test OK !");
        break;
    }
    EndTest();
}

void CSecurityDlg::OnDestroy()
{
    KillTimer(kTestTimer);
    CSettingsDialog::OnDestroy();
}

// Runs on the worker thread and touches no dialog member, only the copied account. It connects and
// logs in but sends no message, so success says nothing about the Send To address.
int RunMailTest(const engine::AlertSettings &account)
{
    engine::CSMTPConnection connection;
    connection.SetSecurity(account.smtp_security());
    if (!connection.Connect(account.smtpServer.c_str(), account.smtpPort))
        return CSecurityDlg::kConnectFailed;
    if (!connection.AuthLogin(account.smtpUser.c_str(), account.smtpPassword.c_str())) {
        /* A login the client kept off a clear connection. */
        const bool unencrypted = winsock::WSAGetLastError() == kClearLoginRefused;
        // The error code is read before disconnecting, since Disconnect may make calls that
        // replace it.
        connection.Disconnect();
        return unencrypted ? CSecurityDlg::kNoEncryption : CSecurityDlg::kLoginFailed;
    }
    connection.Disconnect();
    return CSecurityDlg::kTestOk;
}
