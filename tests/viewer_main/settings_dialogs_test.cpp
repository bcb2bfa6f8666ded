// The settings dialogs driven headless as tables: what each shows when it
// opens, what its checks refuse, what OK and Cancel leave in its file; the
// Security Settings dialog's mail test against a real server on the
// loopback.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dialog_ids.h"
#include "engine/alert_settings.h"
#include "engine/user_folders.h"
#include "jpeg_support.h"
#include "net/winsock.h"
#include "security_dlg.h"
#include "settings_dialog.h"
#include "smtp_server_support.h"
#include "ui/afxcmn.h"
#include "ui/dialoghook.h"
#include "ui/test.h"

namespace {

std::vector<std::string> g_boxes;

void RecordBox(void *, const UI_DIALOG_REQUEST *request, UI_DIALOG_ANSWER *)
{
    g_boxes.push_back(request->Text != nullptr ? request->Text : "");
}

std::function<void(CDialog &)> g_script;

void OnModal(void *, HWND dialog)
{
    auto *d = dynamic_cast<CDialog *>(CWnd::FromHandlePermanent(dialog));
    if (d == nullptr)
        return;
    if (g_script)
        g_script(*d);
    if (::IsWindow(dialog) && d->m_nModalResult == -1)
        d->EndDialog(IDCANCEL);
}

void Click(CDialog &d, int id) { d.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

// Types the text as the edit would get it (the edit tells its change).
void Type(CDialog &d, int id, const std::string &text) { d.SetDlgItemText(id, text.c_str()); }

std::string Text(CDialog &d, int id)
{
    CString text;
    d.GetDlgItemText(id, text);
    return text.GetString();
}

bool Checked(CDialog &d, int id) { return d.IsDlgButtonChecked(id) == BST_CHECKED; }

class SettingsDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vistrel-dialogs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
        folder_ = engine::ViewerConfigFolder();
        g_boxes.clear();
        g_script = nullptr;
        UiSetDialogHook(RecordBox, nullptr);
        previous_hook_ = UiTestSetModalHook(OnModal, nullptr);
    }
    void TearDown() override
    {
        UiTestSetModalHook(previous_hook_, nullptr);
        UiSetDialogHook(nullptr, nullptr);
        g_script = nullptr;
        PumpWaitingMessages();
        std::system(("rm -rf '" + home_ + "'").c_str());
    }
    bool Exists(const std::string &path)
    {
        struct stat st{};
        return stat(path.c_str(), &st) == 0;
    }
    // Runs the dialog with the script; gives its result.
    template <class Dialog> INT_PTR Run(Dialog &dialog, const std::function<void(Dialog &)> &script)
    {
        g_script = [&](CDialog &d) { script(static_cast<Dialog &>(d)); };
        const INT_PTR result = dialog.DoModal();
        g_script = nullptr;
        return result;
    }

    std::string home_, folder_;
    UI_MODAL_HOOK previous_hook_ = nullptr;
};

// ---- Security Settings ----

using SecurityScript = std::function<void(CSecurityDlg &)>;

TEST_F(SettingsDialogs, SecurityOpensOnTheDefaultsWithoutAFileAndMakesIt)
{
    CSecurityDlg dlg;
    Run<CSecurityDlg>(dlg, [&](CSecurityDlg &d) {
        for (int id : {IDC_SEC_SERVER, IDC_SEC_USER, IDC_SEC_PASSWORD, IDC_SEC_SEND_TO, IDC_SEC_CERTIFICATE})
            EXPECT_EQ(Text(d, id), "") << id;
        EXPECT_EQ(Text(d, IDC_SEC_SUBJECT), "Alarm");
        for (int id : {IDC_SEC_MAIL_ON_MOTION, IDC_SEC_SOUND_ON_MOTION, IDC_SEC_STILL_ON_MOTION, IDC_SEC_MAIL_ON_LOSS})
            EXPECT_FALSE(Checked(d, id)) << id;
        EXPECT_TRUE(Checked(d, IDC_SEC_SOUND_ON_LOSS));
        EXPECT_TRUE(Checked(d, IDC_SEC_AUTO_LOGOUT));
        EXPECT_EQ(Text(d, IDC_SEC_MINUTES), "15");
        EXPECT_EQ(Text(d, IDC_SEC_PORT), "25");
        EXPECT_EQ(static_cast<CComboBox *>(d.GetDlgItem(IDC_SEC_TLS_MODE))->GetCurSel(), 0) << "STARTTLS";
        for (int id : {IDC_SEC_SIGNAL_LEVEL, IDC_SEC_MOTION_LEVEL})
            EXPECT_EQ(static_cast<CSliderCtrl *>(d.GetDlgItem(id))->GetPos(), 3) << id;
        EXPECT_TRUE(d.GetDlgItem(IDC_SEC_MINUTES)->IsWindowEnabled());
        /* The minutes follow the check box. */
        d.CheckDlgButton(IDC_SEC_AUTO_LOGOUT, BST_UNCHECKED);
        Click(d, IDC_SEC_AUTO_LOGOUT);
        EXPECT_FALSE(d.GetDlgItem(IDC_SEC_MINUTES)->IsWindowEnabled());
        EXPECT_FALSE(d.GetDlgItem(IDC_SEC_MINUTES_SPIN)->IsWindowEnabled());
    });
    EXPECT_TRUE(Exists(folder_ + "/ZELTOINF.dll"));
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(SettingsDialogs, SecurityMinutesAreCheckedAsTheyAreTyped)
{
    const struct {
        const char *typed;
        bool refused;
    } cases[] = {{"0", true}, {"1", false}, {"99", false}, {"100", true}, {"15", false}};
    CSecurityDlg dlg;
    Run<CSecurityDlg>(dlg, [&](CSecurityDlg &d) {
        for (const auto &c : cases) {
            g_boxes.clear();
            Type(d, IDC_SEC_MINUTES, c.typed);
            EXPECT_EQ(g_boxes.size(), c.refused ? 1u : 0u) << c.typed;
            if (c.refused && !g_boxes.empty()) {
                EXPECT_EQ(g_boxes[0], "Please enter an integer between 1 and 99.");
            }
        }
    });
}

// What OK does with the fields: a table of field values, the message it
// shows (if any) and whether the file then holds the new values.
struct SecurityOkCase {
    const char *name;
    SecurityScript fill;
    const char *message; // nullptr: saved and closed
    std::function<void(const engine::AlertSettings &)> check;
};

TEST_F(SettingsDialogs, SecurityOkSavesOnlyASoundMailSetup)
{
    /* A stored account whose password the dialog never shows. */
    engine::AlertSettings stored;
    stored.smtpServer = "mail.example.test";
    stored.smtpUser = "alert@example.test";
    stored.smtpPassword = "st0red secret";
    stored.sendTo = "guard@example.test";
    ASSERT_TRUE(engine::SaveAlertSettings(folder_, stored));

    const std::string invalid =
        "Invalid Mail Server Setup !!\r\n\r\nThe E-Mail send function to be invalid, please setup again ! ";
    const std::string control =
        "The mail server, the user name, the address and the subject may not hold line breaks or other control "
        "characters.";
    const SecurityOkCase cases[] = {
        {"the stored password stays when the field is left empty",
         [](CSecurityDlg &d) {
             EXPECT_EQ(Text(d, IDC_SEC_PASSWORD), "") << "never shown";
             d.CheckDlgButton(IDC_SEC_MAIL_ON_MOTION, BST_CHECKED);
         },
         nullptr,
         [](const engine::AlertSettings &s) {
             EXPECT_EQ(s.smtpPassword, "st0red secret");
             EXPECT_EQ(s.mailOnMotion, 1);
         }},
        {"a typed password replaces it",
         [](CSecurityDlg &d) { d.SetDlgItemText(IDC_SEC_PASSWORD, "n3w secret"); }, nullptr,
         [](const engine::AlertSettings &s) { EXPECT_EQ(s.smtpPassword, "n3w secret"); }},
        {"mail on with a field empty is refused",
         [](CSecurityDlg &d) {
             d.SetDlgItemText(IDC_SEC_SEND_TO, "");
             d.CheckDlgButton(IDC_SEC_MAIL_ON_MOTION, BST_UNCHECKED);
             d.CheckDlgButton(IDC_SEC_MAIL_ON_LOSS, BST_CHECKED);
         },
         invalid.c_str(), nullptr},
        {"with both mail options off every field may be empty",
         [](CSecurityDlg &d) {
             for (int id : {IDC_SEC_SERVER, IDC_SEC_USER, IDC_SEC_SEND_TO, IDC_SEC_SUBJECT})
                 d.SetDlgItemText(id, "");
             d.CheckDlgButton(IDC_SEC_MAIL_ON_MOTION, BST_UNCHECKED);
             d.CheckDlgButton(IDC_SEC_MAIL_ON_LOSS, BST_UNCHECKED);
         },
         nullptr,
         [](const engine::AlertSettings &s) {
             EXPECT_EQ(s.smtpServer, "");
             EXPECT_EQ(s.subject, "");
             EXPECT_EQ(s.smtpPassword, "n3w secret") << "the password is kept";
         }},
        {"a line break in the subject is refused",
         [](CSecurityDlg &d) { d.SetDlgItemText(IDC_SEC_SUBJECT, "Alarm\r\nBcc: x@example.test"); }, control.c_str(),
         nullptr},
        {"a recipient without @ does not stop OK, and the new fields are kept",
         [](CSecurityDlg &d) {
             d.SetDlgItemText(IDC_SEC_SERVER, "smtp.example.test");
             d.SetDlgItemText(IDC_SEC_SEND_TO, "nobody");
             d.SetDlgItemText(IDC_SEC_SUBJECT, "Bewegung \xC3\xBC\xC2\xA0 erkannt");
             d.SetDlgItemText(IDC_SEC_PORT, "465");
             static_cast<CComboBox *>(d.GetDlgItem(IDC_SEC_TLS_MODE))->SetCurSel(1);
             d.SetDlgItemText(IDC_SEC_CERTIFICATE, "/etc/ssl/certs/own.pem");
             static_cast<CSliderCtrl *>(d.GetDlgItem(IDC_SEC_MOTION_LEVEL))->SetPos(5);
             static_cast<CSliderCtrl *>(d.GetDlgItem(IDC_SEC_SIGNAL_LEVEL))->SetPos(1);
             d.SetDlgItemText(IDC_SEC_MINUTES, "7");
         },
         nullptr,
         [](const engine::AlertSettings &s) {
             EXPECT_EQ(s.sendTo, "nobody");
             EXPECT_EQ(s.subject, "Bewegung \xC3\xBC\xC2\xA0 erkannt");
             EXPECT_EQ(s.smtpPort, 465);
             EXPECT_EQ(s.security, engine::MailSecurity::ImplicitTls);
             EXPECT_EQ(s.trustedCertificate, "/etc/ssl/certs/own.pem");
             EXPECT_EQ(s.motionSensitivity, 5);
             EXPECT_EQ(s.signalSensitivity, 1);
             EXPECT_EQ(s.autoLogoutMinutes, 7);
         }},
    };
    for (const SecurityOkCase &c : cases) {
        g_boxes.clear();
        const engine::AlertSettings before = engine::ReadAlertSettings(folder_).settings;
        CSecurityDlg dlg;
        const INT_PTR result = Run<CSecurityDlg>(dlg, [&](CSecurityDlg &d) {
            c.fill(d);
            Click(d, IDOK);
        });
        const engine::AlertSettings after = engine::ReadAlertSettings(folder_).settings;
        if (c.message == nullptr) {
            EXPECT_EQ(result, IDOK) << c.name;
            EXPECT_TRUE(g_boxes.empty()) << c.name << ": " << g_boxes.front();
            c.check(after);
        } else {
            EXPECT_EQ(result, IDCANCEL) << c.name;
            EXPECT_EQ(g_boxes, std::vector<std::string>{c.message}) << c.name;
            EXPECT_EQ(after, before) << c.name << ": nothing saved";
        }
    }
    /* Cancel (the close box) saves nothing; Escape does not close. */
    const engine::AlertSettings before = engine::ReadAlertSettings(folder_).settings;
    CSecurityDlg dlg;
    bool open_after_escape = false;
    const INT_PTR result = Run<CSecurityDlg>(dlg, [&](CSecurityDlg &d) {
        d.SetDlgItemText(IDC_SEC_SERVER, "changed.example.test");
        d.SetFocus();
        UiTestKey(VK_ESCAPE);
        open_after_escape = d.m_nModalResult == -1;
        d.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    EXPECT_TRUE(open_after_escape);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(engine::ReadAlertSettings(folder_).settings, before);
}

TEST_F(SettingsDialogs, SecurityTestMailChecksItsFieldsInOrder)
{
    const struct {
        const char *server, *user, *password, *send_to;
        const char *message;
        int focus;
    } cases[] = {
        {"", "u", "p", "a@b", "Please Input SMTP Server Name !", IDC_SEC_SERVER},
        {"s", "", "p", "a@b", "Please Input User Name !", IDC_SEC_USER},
        {"s", "u", "", "a@b", "Please Input Password !", IDC_SEC_PASSWORD},
        {"s", "u", "p", "", "Please Input Send To E-Mail Address !", IDC_SEC_SEND_TO},
        {"s", "u", "p", "nobody", "Invalid Send To E-Mail Address !!", IDC_SEC_SEND_TO},
    };
    CSecurityDlg dlg;
    Run<CSecurityDlg>(dlg, [&](CSecurityDlg &d) {
        for (const auto &c : cases) {
            g_boxes.clear();
            d.SetDlgItemText(IDC_SEC_SERVER, c.server);
            d.SetDlgItemText(IDC_SEC_USER, c.user);
            d.SetDlgItemText(IDC_SEC_PASSWORD, c.password);
            d.SetDlgItemText(IDC_SEC_SEND_TO, c.send_to);
            Click(d, IDC_SEC_TEST_MAIL);
            EXPECT_EQ(g_boxes, std::vector<std::string>{c.message});
            EXPECT_EQ(::GetDlgCtrlID(::GetFocus()), c.focus) << c.message;
            EXPECT_TRUE(d.GetDlgItem(IDC_SEC_TEST_MAIL)->IsWindowEnabled()) << c.message;
        }
    });
}

// ---- the mail test against aiosmtpd on the loopback ----

class SecurityMailTest : public SettingsDialogs {
protected:
    static void SetUpTestSuite()
    {
        python_ = enginetest::PythonWithAiosmtpd();
        if (python_.empty())
            return;
        certs_ = new enginetest::ScratchDir;
        if (!enginetest::MakeLoopbackCertificate(certs_->file("cert.pem"), certs_->file("key.pem")))
            python_.clear();
    }
    static void TearDownTestSuite()
    {
        delete certs_;
        certs_ = nullptr;
    }
    void SetUp() override
    {
        if (python_.empty())
            GTEST_SKIP() << "no Python with aiosmtpd, or no openssl";
        SettingsDialogs::SetUp();
        winsock::WSADATA data;
        ASSERT_EQ(winsock::WSAStartup(winsock::MAKEWORD(1, 1), &data), 0);
    }
    void TearDown() override
    {
        if (python_.empty())
            return;
        winsock::WSACleanup();
        SettingsDialogs::TearDown();
    }
    std::vector<std::string> Tls() const { return {"--cert", certs_->file("cert.pem"), "--key", certs_->file("key.pem")}; }

    // Runs the dialog's mail test on the port with the password field as
    // given; gives the message it ends with.
    std::string TestMail(int port, const char *password)
    {
        std::string message;
        CSecurityDlg dlg;
        Run<CSecurityDlg>(dlg, [&](CSecurityDlg &d) {
            d.SetDlgItemText(IDC_SEC_SERVER, "localhost");
            d.SetDlgItemText(IDC_SEC_PORT, std::to_string(port).c_str());
            d.SetDlgItemText(IDC_SEC_USER, "alert@example.test");
            d.SetDlgItemText(IDC_SEC_PASSWORD, password);
            d.SetDlgItemText(IDC_SEC_SEND_TO, "guard@example.test");
            d.SetDlgItemText(IDC_SEC_CERTIFICATE, certs_->file("cert.pem").c_str());
            g_boxes.clear();
            Click(d, IDC_SEC_TEST_MAIL);
            EXPECT_FALSE(d.GetDlgItem(IDC_SEC_TEST_MAIL)->IsWindowEnabled()) << "disabled while the test runs";
            /* The dialog's timer shows the worker's result. */
            for (int i = 0; i < 3000 && g_boxes.empty(); ++i) {
                PumpWaitingMessages();
                usleep(10000);
            }
            EXPECT_TRUE(d.GetDlgItem(IDC_SEC_TEST_MAIL)->IsWindowEnabled());
            if (!g_boxes.empty())
                message = g_boxes[0];
        });
        return message;
    }

    static std::string python_;
    static enginetest::ScratchDir *certs_;
    enginetest::ScratchDir out_;
};
std::string SecurityMailTest::python_;
enginetest::ScratchDir *SecurityMailTest::certs_ = nullptr;

TEST_F(SecurityMailTest, LogsInOverStartTlsAndTellsAWrongPassword)
{
    enginetest::LoopbackSmtpServer server(python_, out_.path(), Tls());
    ASSERT_GT(server.port(), 0);
    EXPECT_EQ(TestMail(server.port(), "s3cret"), "Test OK !");
    EXPECT_EQ(TestMail(server.port(), "wrong"),
              "Failed to login to SMTP server !!\r\n\r\nPlease check you Password or UserName.\r\n\r\n");
    EXPECT_EQ(enginetest::ReadFile(out_.file("auth")), "LOGIN ok\nLOGIN refused\n");
    /* The stored password serves when the field is empty. */
    engine::AlertSettings s = engine::ReadAlertSettings(folder_).settings;
    s.smtpPassword = "s3cret";
    ASSERT_TRUE(engine::SaveAlertSettings(folder_, s));
    EXPECT_EQ(TestMail(server.port(), ""), "Test OK !");
}

TEST_F(SecurityMailTest, AServerWithoutStartTlsNeverReceivesTheLogin)
{
    enginetest::LoopbackSmtpServer server(python_, out_.path(), {"--clear-auth"});
    ASSERT_GT(server.port(), 0);
    const std::string message = TestMail(server.port(), "s3cret");
    EXPECT_EQ(message.rfind("The SMTP server offers no encryption, so the password was not sent.", 0), 0u) << message;
    EXPECT_FALSE(enginetest::FileExists(out_.file("auth"))) << "no AUTH reached the server";
    EXPECT_EQ(TestMail(1, "s3cret"), "Failed to connect to SMTP server : localhost\r\n");
}

} // namespace
