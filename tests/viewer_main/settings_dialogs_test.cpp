// The settings dialogs driven headless as tables: what each shows when it
// opens, what its checks refuse, what OK and Cancel leave in its file; the
// Security Settings dialog's mail test against a real server on the
// loopback.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "dialog_ids.h"
#include "kernel/ke.h"
#include "media/com.h"
#include "media/graph.h"
#include "media_fixture.h"
#include "monitor_dlg.h"
#include "sound_player.h"
#include "dialogs_settings.h"
#include "engine/login_store.h"
#include "media/test.h"
#include <sodium.h>
#include <fstream>
#include "engine/alert_settings.h"
#include "engine/user_folders.h"
#include "user_folders_fixture.h"
#include "jpeg_support.h"
#include "net/winsock.h"
#include "security_dlg.h"
#include "settings_dialog.h"
#include "smtp_server_support.h"
#include "ui/afxcmn.h"
#include "ui/dialoghook.h"
#include "ui/test.h"

namespace {

// The value itself is never read. The lambda runs for its side effect while the globals are set
// up, so GStreamer and the plugins named here are ready before a test body builds a pipeline or a
// sink.
[[maybe_unused]] const bool kGstreamer = [] {
    mediatest::init_gstreamer({"coreelements", "app", "audioconvert", "audioresample", "wavparse"});
    return true;
}();

// The texts of the message boxes shown, in order and without a caption. Scripts clear it right
// before the action they check, so that a count of one means one box from that action.
std::vector<std::string> g_boxes;

int g_box_answer = 0;        // 0: the box's first button
std::string g_file_choice;   // the file a file dialog picks ("" cancels)
// One entry for each file dialog, as text, filter and default extension joined by bars. The filter
// can hold bars of its own, so tests compare the whole entry and do not split it.
std::vector<std::string> g_file_dialogs;

// Stands in for every box and file dialog while a test runs, so none of them waits for a user.
// File dialogs go to their own list and are answered from g_file_choice; a request of another kind
// is taken as a message box. A test that expects g_boxes to be empty is therefore not disturbed by
// a Browse.
void RecordBox(void *, const UI_DIALOG_REQUEST *request, UI_DIALOG_ANSWER *answer)
{
    if (request->Kind == UiDialogSaveFile || request->Kind == UiDialogOpenFile) {
        g_file_dialogs.push_back(std::string(request->Text != nullptr ? request->Text : "") + "|" +
                                 (request->Filter != nullptr ? request->Filter : "") + "|" +
                                 (request->DefaultExtension != nullptr ? request->DefaultExtension : ""));
        // An empty choice is a cancelled dialog, and the path handed back is then empty too. A
        // choice longer than the answer's buffer would be cut by snprintf, not overrun it.
        answer->Result = g_file_choice.empty() ? IDCANCEL : IDOK;
        std::snprintf(answer->Path, sizeof answer->Path, "%s", g_file_choice.c_str());
        return;
    }
    g_boxes.push_back(request->Text != nullptr ? request->Text : "");
    // With 0 the result is left just as the hook received it, so only a test that sets
    // g_box_answer, such as the account table with IDYES and IDNO, decides the button itself.
    if (g_box_answer != 0)
        answer->Result = g_box_answer;
}

// The step to run on the dialog that is opening, with the dialog's class erased. Run sets it just
// before DoModal and clears it afterwards.
std::function<void(CDialog &)> g_script;

// Called with the window of a modal dialog in place of a user. It finds the CDialog behind the
// handle, runs the script on it and then makes sure that the dialog ends, so DoModal returns to
// the test even when the script's OK was refused.
void OnModal(void *, HWND dialog)
{
    auto *d = dynamic_cast<CDialog *>(CWnd::FromHandlePermanent(dialog));
    if (d == nullptr)
        return;
    // The script runs for whichever CDialog arrives here, and the wrapper made by Run casts it
    // unchecked. A script must therefore not open a second dialog of another class; the tests use
    // callbacks such as m_channelSettings for that.
    if (g_script)
        g_script(*d);
    // A modal result of -1 means that the dialog is still open. This forced IDCANCEL is why a
    // refused OK shows up in the tests as IDCANCEL from Run. The window is checked first, so the
    // object is not read once its window is gone.
    if (::IsWindow(dialog) && d->m_nModalResult == -1)
        d->EndDialog(IDCANCEL);
}

// Sends the dialog the notification of a click, not a click to the button itself, so a check box
// or radio button does not change its state. Scripts that need a new state set it with
// CheckDlgButton or CheckRadioButton first and then call this to let the dialog react.
void Click(CDialog &d, int id) { d.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

// Types the text as the edit would get it (the edit tells its change).
void Type(CDialog &d, int id, const std::string &text) { d.SetDlgItemText(id, text.c_str()); }

// Copies the text into a std::string, because the pointer from GetString belongs to the local
// CString and ends with it.
std::string Text(CDialog &d, int id)
{
    CString text;
    d.GetDlgItemText(id, text);
    return text.GetString();
}

bool Checked(CDialog &d, int id) { return d.IsDlgButtonChecked(id) == BST_CHECKED; }

int Selection(CDialog &d, int id) { return static_cast<int>(d.SendDlgItemMessage(id, CB_GETCURSEL)); }

std::string ListText(CDialog &d, int id, int index)
{
    // CB_GETLBTEXT is told no buffer size, so the entries read through here have to fit into 255
    // characters and the terminator.
    char text[256] = "";
    d.SendDlgItemMessage(id, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    return text;
}

int ListCount(CDialog &d, int id) { return static_cast<int>(d.SendDlgItemMessage(id, CB_GETCOUNT)); }

// Gives each test user folders of its own and puts the two hooks in place, RecordBox for boxes and
// OnModal for the dialogs. The tests then build a dialog, set its public members, pass it to Run
// with a script and look at the members and files it leaves.
class SettingsDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The scratch folders are made before the configuration folder is asked for, and the paths
        // the tests build start from these two results.
        folders_.emplace("vistrel-dialogs-");
        home_ = folders_->path();
        folder_ = engine::ViewerConfigFolder();
        // The recorders and answers are globals that outlive a test, so each test starts by
        // emptying them; otherwise a file choice or box answer left by one test would steer the
        // next.
        g_boxes.clear();
        g_file_dialogs.clear();
        g_file_choice.clear();
        g_box_answer = 0;
        g_script = nullptr;
        UiSetDialogHook(RecordBox, nullptr);
        previous_hook_ = UiTestSetModalHook(OnModal, nullptr);
    }
    void TearDown() override
    {
        // The order matters. The hooks and the script go first, so nothing can call into a
        // finished test; then the waiting messages are handled while the user folders still exist,
        // and only then are the folders dropped.
        UiTestSetModalHook(previous_hook_, nullptr);
        UiSetDialogHook(nullptr, nullptr);
        g_script = nullptr;
        PumpWaitingMessages();
        folders_.reset();
    }
    bool Exists(const std::string &path)
    {
        // Only asks whether something has this name, so a folder counts as well as a file.
        struct stat st{};
        return stat(path.c_str(), &st) == 0;
    }
    // Runs the dialog with the script; gives its result.
    template <class Dialog> INT_PTR Run(Dialog &dialog, const std::function<void(Dialog &)> &script)
    {
        // The wrapper holds the script by reference, which works because DoModal returns before
        // Run does. The cast relies on the dialog that opens being the one passed in.
        g_script = [&](CDialog &d) { script(static_cast<Dialog &>(d)); };
        const INT_PTR result = dialog.DoModal();
        g_script = nullptr;
        return result;
    }

    // Optional, so that SetUp decides when the folders are made and TearDown decides when they go,
    // rather than the fixture's constructor and destructor.
    std::optional<windowtest::UserFolders> folders_;
    std::string home_, folder_;
    UI_MODAL_HOOK previous_hook_ = nullptr;
};

// ---- Security Settings ----

using SecurityScript = std::function<void(CSecurityDlg &)>;

// Shared by two tables: OK refuses such an address when saving, and the mail test refuses it
// before it connects. Both have to show the very same words.
const char kAddressRefused[] =
    "The user name (the sender's address of alert mail) and the Send To address may not hold blanks, commas, "
    "\"<\" or \">\".";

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
        EXPECT_EQ(Selection(d, IDC_SEC_TLS_MODE), 0) << "STARTTLS";
        for (int id : {IDC_SEC_SIGNAL_LEVEL, IDC_SEC_MOTION_LEVEL})
            EXPECT_EQ(static_cast<int>(d.SendDlgItemMessage(id, TBM_GETPOS)), 3) << id;
        EXPECT_TRUE(d.GetDlgItem(IDC_SEC_MINUTES)->IsWindowEnabled());
        /* The minutes follow the check box. */
        d.CheckDlgButton(IDC_SEC_AUTO_LOGOUT, BST_UNCHECKED);
        // Setting the check box above only changes its look. This notification is what makes the
        // dialog disable the minutes and their spin control.
        Click(d, IDC_SEC_AUTO_LOGOUT);
        EXPECT_FALSE(d.GetDlgItem(IDC_SEC_MINUTES)->IsWindowEnabled());
        EXPECT_FALSE(d.GetDlgItem(IDC_SEC_MINUTES_SPIN)->IsWindowEnabled());
    });
    // The script never pressed OK and OnModal cancelled the dialog, so the file found here was
    // made without anything being saved by the user.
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
        // All values are typed into one open dialog, so a valid value after a refused one must
        // also be quiet: 0 brings a box, the 1 after it none, and the same again for 100 and then
        // 15.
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
    // Changes the open dialog before OK is pressed. Fields it leaves alone keep what the file
    // held, that is what the rows before it saved.
    SecurityScript fill;
    const char *message; // nullptr: saved and closed
    // Gets the settings read back from the file. It is called only for rows without a message and
    // must be set there, since calling an empty std::function throws; rows that are refused leave
    // it null.
    std::function<void(const engine::AlertSettings &)> check;
};

// The rows share one file and depend on their order. The second row saves \"n3w secret\", which
// the fourth expects to find kept; the first leaves mail on motion ticked until the fourth unticks
// it. Moving or removing a row changes what later rows start from.
TEST_F(SettingsDialogs, SecurityOkSavesOnlyASoundMailSetup)
{
    /* A stored account whose password the dialog never shows. */
    engine::AlertSettings stored;
    stored.smtpServer = "mail.example.test";
    stored.smtpUser = "alert@example.test";
    stored.smtpPassword = "st0red secret";
    stored.sendTo = "guard@example.test";
    ASSERT_TRUE(engine::SaveAlertSettings(folder_, stored));

    // The table keeps only the c_str() pointers of this string and the next, so both have to be
    // declared before it and live as long as it does.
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
             // The first row saved mail on motion as ticked. It is unticked here so that mail on
             // signal loss alone must be enough to demand complete fields.
             d.CheckDlgButton(IDC_SEC_MAIL_ON_MOTION, BST_UNCHECKED);
             d.CheckDlgButton(IDC_SEC_MAIL_ON_LOSS, BST_CHECKED);
         },
         invalid.c_str(), nullptr},
        {"with both mail options off every field may be empty",
         [](CSecurityDlg &d) {
             for (int id : {IDC_SEC_SERVER, IDC_SEC_USER, IDC_SEC_SEND_TO, IDC_SEC_SUBJECT})
                 d.SetDlgItemText(id, "");
             // Both options have to go off, because either one makes empty fields an error. This
             // row is saved, so the refusals in the next three rows happen with mail off and show
             // that the character checks do not depend on mail being on.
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
        {"a sender that would add a parameter to its mail command is refused",
         [](CSecurityDlg &d) { d.SetDlgItemText(IDC_SEC_USER, "cam@e.test> SIZE=99999999"); }, kAddressRefused,
         nullptr},
        {"a list of recipients in Send To is refused",
         [](CSecurityDlg &d) { d.SetDlgItemText(IDC_SEC_SEND_TO, "guard@example.test,boss@example.test"); },
         kAddressRefused, nullptr},
        {"a recipient without @ does not stop OK, and the new fields are kept",
         [](CSecurityDlg &d) {
             // The server, user and subject are still empty from the fourth row. The user stays
             // empty here, which OK accepts only because both mail options are still off.
             d.SetDlgItemText(IDC_SEC_SERVER, "smtp.example.test");
             d.SetDlgItemText(IDC_SEC_SEND_TO, "nobody");
             // The bytes above 0x7F must pass the check for control characters and come back from
             // the file unchanged.
             d.SetDlgItemText(IDC_SEC_SUBJECT, "Bewegung \xC3\xBC\xC2\xA0 erkannt");
             d.SetDlgItemText(IDC_SEC_PORT, "465");
             // Entry 1 of the list is read back as ImplicitTls below; entry 0 is STARTTLS, the
             // default in the test of the defaults.
             d.SendDlgItemMessage(IDC_SEC_TLS_MODE, CB_SETCURSEL, 1);
             d.SetDlgItemText(IDC_SEC_CERTIFICATE, "/etc/ssl/certs/own.pem");
             d.SendDlgItemMessage(IDC_SEC_MOTION_LEVEL, TBM_SETPOS, TRUE, 5);
             d.SendDlgItemMessage(IDC_SEC_SIGNAL_LEVEL, TBM_SETPOS, TRUE, 1);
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
        // Read from the file for every row, since a saved row changes what the next one is
        // compared with. A refused row must leave the file equal to this.
        const engine::AlertSettings before = engine::ReadAlertSettings(folder_).settings;
        CSecurityDlg dlg;
        const INT_PTR result = Run<CSecurityDlg>(dlg, [&](CSecurityDlg &d) {
            c.fill(d);
            Click(d, IDOK);
        });
        const engine::AlertSettings after = engine::ReadAlertSettings(folder_).settings;
        if (c.message == nullptr) {
            EXPECT_EQ(result, IDOK) << c.name;
            // The text after the stream operator is built only when the check fails, so front() is
            // not reached on an empty list.
            EXPECT_TRUE(g_boxes.empty()) << c.name << ": " << g_boxes.front();
            c.check(after);
        } else {
            // The refused OK left the dialog open, and OnModal then ended it with IDCANCEL.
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
        // Kept in a variable at this moment, because the close command on the next line sets a
        // modal result and would hide whether Escape had already ended the dialog.
        open_after_escape = d.m_nModalResult == -1;
        d.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    EXPECT_TRUE(open_after_escape);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(engine::ReadAlertSettings(folder_).settings, before);
}

// A file that cannot be written is said so, and the dialog stays open.
TEST_F(SettingsDialogs, SecurityOkTellsASaveThatFailed)
{
    // A folder under the file's name makes the write fail whatever account runs the tests;
    // permission bits would not stop root.
    ASSERT_TRUE(engine::MakePrivateFolder(folder_ + "/ZELTOINF.dll")); /* a folder where the file goes */
    CSecurityDlg dlg;
    bool open_after_ok = false;
    const INT_PTR result = Run<CSecurityDlg>(dlg, [&](CSecurityDlg &d) {
        // Emptied once the dialog is open, so only what OK says is compared below.
        g_boxes.clear();
        Click(d, IDOK);
        // Read before the script returns, because OnModal ends a dialog that is still open and the
        // result alone could not tell a failed save from a closed one.
        open_after_ok = d.m_nModalResult == -1;
    });
    EXPECT_TRUE(open_after_ok);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(g_boxes, std::vector<std::string>{"The alert settings could not be saved in \"" + folder_ + "\"."});
}

// Each row has exactly one field that is wrong, and the check must name that field and put the
// focus there. A user name without @ is accepted (\"u\" passes in most rows), while the recipient
// needs one.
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
        {"s", "cam@e.test> SIZE=99999999", "p", "a@b", kAddressRefused, IDC_SEC_USER},
        {"s", "u", "p", "a@b c@d", kAddressRefused, IDC_SEC_SEND_TO},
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
            // The button is disabled while a mail test runs, so an enabled button shows that the
            // refused row did not start one.
            EXPECT_TRUE(d.GetDlgItem(IDC_SEC_TEST_MAIL)->IsWindowEnabled()) << c.message;
        }
    });
}

// ---- the mail test against aiosmtpd on the loopback ----

class SecurityMailTest : public SettingsDialogs {
protected:
    // Looks for Python and makes the certificate once for the whole suite. An empty python_ is the
    // single sign that the tests cannot run, so a failed certificate clears it too.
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
        // Also right when no folder was made, since deleting a null pointer does nothing.
        delete certs_;
        certs_ = nullptr;
    }
    void SetUp() override
    {
        // Skips before the base class has set anything up. GoogleTest still calls TearDown after a
        // skip, which is why TearDown tests the same condition and returns early.
        if (python_.empty())
            GTEST_SKIP() << "no Python with aiosmtpd, or no openssl";
        SettingsDialogs::SetUp();
        winsock::WSADATA data;
        // The mail test uses sockets through this layer, so it is started for each test and
        // matched by one WSACleanup in TearDown.
        ASSERT_EQ(winsock::WSAStartup(winsock::MAKEWORD(1, 1), &data), 0);
    }
    void TearDown() override
    {
        if (python_.empty())
            return;
        winsock::WSACleanup();
        SettingsDialogs::TearDown();
    }
    // The server gets the same cert.pem that TestMail enters as the trusted certificate in the
    // dialog; if the two differed, the client would have no reason to accept the server.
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
            // The loop below waits for the first box, so an older text left in the list would end
            // it at once and be returned as the result.
            g_boxes.clear();
            Click(d, IDC_SEC_TEST_MAIL);
            EXPECT_FALSE(d.GetDlgItem(IDC_SEC_TEST_MAIL)->IsWindowEnabled()) << "disabled while the test runs";
            /* The dialog's timer shows the worker's result. */
            for (int i = 0; i < 3000 && g_boxes.empty(); ++i) {
                // The worker's result is shown from the dialog's timer, so messages have to be
                // handled while waiting; sleeping alone would never bring the box. 3000 rounds of
                // 10 ms give at least 30 seconds, after which the message stays empty and the
                // caller's comparison fails.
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
    // Shared by the suite's tests, unlike out_ below, which is new for each test so that the
    // server's login record starts empty.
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
    // The record holds one line for each login that reached the server, in order, so this shows
    // that both runs above really sent their password and that no further attempt was made.
    EXPECT_EQ(enginetest::ReadFile(out_.file("auth")), "LOGIN ok\nLOGIN refused\n");
    /* The stored password serves when the field is empty. */
    engine::AlertSettings s = engine::ReadAlertSettings(folder_).settings;
    // TestMail ends its dialog without OK, so the password typed above was not saved. It is stored
    // directly here, and the next run leaves the field empty to make the dialog fall back on it.
    s.smtpPassword = "s3cret";
    ASSERT_TRUE(engine::SaveAlertSettings(folder_, s));
    EXPECT_EQ(TestMail(server.port(), ""), "Test OK !");
}

TEST_F(SecurityMailTest, AServerWithoutStartTlsNeverReceivesTheLogin)
{
    // No certificate is passed here, so the server has no STARTTLS to offer. It would take a login
    // in the clear, which makes the missing record below the client's own decision.
    enginetest::LoopbackSmtpServer server(python_, out_.path(), {"--clear-auth"});
    ASSERT_GT(server.port(), 0);
    const std::string message = TestMail(server.port(), "s3cret");
    // Searching backwards from position 0 can match only at the start, so this compares the
    // beginning of the message and leaves the rest open.
    EXPECT_EQ(message.rfind("The SMTP server offers no encryption, so the password was not sent.", 0), 0u) << message;
    EXPECT_FALSE(enginetest::FileExists(out_.file("auth"))) << "no AUTH reached the server";
    // Nothing is expected to listen on port 1, so the connection itself fails and the message
    // names the host.
    EXPECT_EQ(TestMail(1, "s3cret"), "Failed to connect to SMTP server : localhost\r\n");
}

// ---- Channel Settings ----

void WriteText(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

// One text of Tovane.ini and what the dialog shows for it. The file has seven lines: four
// descriptions, the automatic flag, the mask of active channels and the turning time. In the
// manual row the mask 5 is 1 + 4, so CH1 and CH3 are ticked and CH2 and CH4 are not.
struct ChannelOpenCase {
    const char *name;
    const char *file; // nullptr: no file
    const char *descriptions[4];
    bool automatic;
    bool active[4];
    const char *time;
};

TEST_F(SettingsDialogs, ChannelOpensOnTheFilesValuesWithinTheirRanges)
{
    // A value that cannot be used falls back on its own to what a missing file gives: automatic
    // on, all four channels and 1 second. So 99 ticks every channel and 9999 shows as 1, while the
    // descriptions beside them are kept.
    const ChannelOpenCase cases[] = {
        {"no file", nullptr, {"", "", "", ""}, true, {true, true, true, true}, "1"},
        {"manual", "Door\nYard\nHall\nGate\n0\n5\n30\n", {"Door", "Yard", "Hall", "Gate"}, false,
         {true, false, true, false}, "30"},
        {"at the limits", "a\nb\nc\nd\n3\n15\n3600\n", {"a", "b", "c", "d"}, true, {true, true, true, true}, "3600"},
        {"out of range", "a\nb\nc\nd\n1\n99\n9999\n", {"a", "b", "c", "d"}, true, {true, true, true, true}, "1"},
        {"not numbers", "a\nb\nc\nd\n2x\nfive\n-3\n", {"a", "b", "c", "d"}, true, {true, true, true, true}, "1"},
    };
    const std::string path = folder_ + "/Tovane.ini";
    for (const ChannelOpenCase &c : cases) {
        // The previous row leaves a file behind, even the row that started without one, so it is
        // removed to let each row start from its own text.
        std::remove(path.c_str());
        if (c.file != nullptr)
            WriteText(path, c.file);
        CChannelDlg dlg(nullptr, path);
        dlg.m_fastTurningDelay = 200;
        dlg.m_masterStream = 2;
        Run<CChannelDlg>(dlg, [&](CChannelDlg &d) {
            const int descriptions[4] = {IDC_CH_DESCRIPTION_1, IDC_CH_DESCRIPTION_2, IDC_CH_DESCRIPTION_3,
                                         IDC_CH_DESCRIPTION_4};
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(Text(d, descriptions[i]), c.descriptions[i]) << c.name;
            EXPECT_EQ(Checked(d, IDC_CH_AUTOMATIC), c.automatic) << c.name;
            EXPECT_EQ(Checked(d, IDC_CH_MANUAL), !c.automatic) << c.name;
            for (int i = 0; i < 4; ++i) {
                // Counts up from the first id, so the four check boxes have to keep consecutive
                // ids. The description fields are listed one by one above and do not depend on
                // that.
                EXPECT_EQ(Checked(d, IDC_CH_ACTIVE_1 + i), c.active[i]) << c.name << " CH" << i + 1;
                EXPECT_EQ(d.GetDlgItem(IDC_CH_ACTIVE_1 + i)->IsWindowEnabled() != 0, c.automatic) << c.name;
            }
            for (int id : {IDC_CH_TURNING_TIME, IDC_CH_FAST_TURNING, IDC_CH_RESET})
                EXPECT_EQ(d.GetDlgItem(id)->IsWindowEnabled() != 0, c.automatic) << c.name << " " << id;
            EXPECT_EQ(Text(d, IDC_CH_TURNING_TIME), c.time) << c.name;
            EXPECT_FALSE(Checked(d, IDC_CH_FAST_TURNING)) << "delay 200: fast turning off";
            EXPECT_TRUE(Checked(d, IDC_CH_STREAM_2));
        });
        EXPECT_TRUE(g_boxes.empty()) << c.name;
        struct stat st{};
        // An assertion that stops the test, because the mode read below means nothing when stat
        // failed. The dialog was only cancelled, so the file does not depend on OK.
        ASSERT_EQ(stat(path.c_str(), &st), 0) << c.name << ": the file exists afterwards";
        if (c.file == nullptr) {
            // The mask drops the file type bits and leaves the permissions: read and write for the
            // owner, nothing for others. It is checked only for the file the dialog made, since
            // WriteText made the others.
            EXPECT_EQ(st.st_mode & 0777, 0600u) << "made private";
        }
    }
}

TEST_F(SettingsDialogs, ChannelRefusesTurningTimesOutOfRangeAndSavesOnOk)
{
    const std::string path = folder_ + "/Tovane.ini";
    int resets = 0;
    CChannelDlg dlg(nullptr, path);
    // Opens with a delay of 0; with the box unticked below, OK must turn it into 200, the value
    // with which the test before this one finds fast turning off.
    dlg.m_fastTurningDelay = 0;
    dlg.m_resetSignalFilter = [&] { ++resets; };
    const INT_PTR result = Run<CChannelDlg>(dlg, [&](CChannelDlg &d) {
        const struct {
            const char *typed;
            bool refused;
        } times[] = {{"0", true}, {"3601", true}, {"1", false}, {"3600", false}, {"45", false}};
        for (const auto &t : times) {
            g_boxes.clear();
            // The last value typed, 45, is the one that stays in the field and is found in the
            // file after OK.
            Type(d, IDC_CH_TURNING_TIME, t.typed);
            EXPECT_EQ(g_boxes.size(), t.refused ? 1u : 0u) << t.typed;
        }
        g_boxes.clear();
        Type(d, IDC_CH_DESCRIPTION_1, "Front door");
        for (int i = 0; i < 4; ++i)
            d.CheckDlgButton(IDC_CH_ACTIVE_1 + i, BST_UNCHECKED);
        d.CheckDlgButton(IDC_CH_FAST_TURNING, BST_UNCHECKED);
        Click(d, IDC_CH_RESET);
        d.CheckRadioButton(IDC_CH_STREAM_NONE, IDC_CH_STREAM_2, IDC_CH_STREAM_NONE);
        // The radio button's state is set on the line before; this tells the dialog about it. No
        // stream is handed back as -1.
        Click(d, IDC_CH_STREAM_NONE);
        Click(d, IDC_CH_OK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(dlg.m_fastTurningDelay, 200);
    EXPECT_EQ(dlg.m_masterStream, -1);
    // Line by line: the first description, three empty ones, 1 for automatic, 0 for no active
    // channel and 45 seconds. Empty descriptions keep their lines, as otherwise the numbers after
    // them would move up and be read as descriptions.
    EXPECT_EQ(enginetest::ReadFile(path), "Front door\n\n\n\n1\n0\n45\n") << "blanks written whole, the mask 0";

    /* Escape leaves it open and the close box saves nothing. */
    CChannelDlg again(nullptr, path);
    Run<CChannelDlg>(again, [&](CChannelDlg &d) {
        Type(d, IDC_CH_DESCRIPTION_2, "changed");
        d.SetFocus();
        UiTestKey(VK_ESCAPE);
        // Checked before the close command on the next line, which ends the dialog.
        EXPECT_EQ(d.m_nModalResult, -1);
        d.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    EXPECT_EQ(enginetest::ReadFile(path), "Front door\n\n\n\n1\n0\n45\n");
}

TEST_F(SettingsDialogs, ChannelTakesNoLongerDescriptionThanTheFileGivesBackWhole)
{
    const std::string path = folder_ + "/Tovane.ini";
    std::string longest;
    // Fills the text to the limit with characters that depend on their position, a blank at every
    // tenth place: \"abcdefghi klm\" and so on. A text that is cut, shifted or split at blanks
    // then differs from the original.
    while (longest.size() < engine::kChannelLineLimit)
        longest += longest.size() % 10 == 9 ? ' ' : 'a' + static_cast<char>(longest.size() % 26);
    std::string shown;
    CChannelDlg dlg(nullptr, path);
    const INT_PTR result = Run<CChannelDlg>(dlg, [&](CChannelDlg &d) {
        Type(d, IDC_CH_DESCRIPTION_1, longest + "zz");
        // Two characters more than the limit were entered. Reading the field back shows whether
        // the edit dropped them before OK, so that the user sees what will be stored.
        shown = Text(d, IDC_CH_DESCRIPTION_1);
        Click(d, IDC_CH_OK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(shown, longest) << "the edit takes as much as the file gives back";
    CChannelDlg again(nullptr, path);
    Run<CChannelDlg>(again, [&](CChannelDlg &d) {
        EXPECT_EQ(Text(d, IDC_CH_DESCRIPTION_1), shown) << "read back as it was shown";
        Click(d, IDC_CH_OK);
    });
}

// ---- timed snapshot settings ----

std::time_t LocalMidnight(int year, int month, int day)
{
    // The tm structure counts years from 1900 and months from 0, so 9 March 2026 becomes 126, 2
    // and 9. With tm_isdst at -1, mktime itself finds out whether summer time applies on that day.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST_F(SettingsDialogs, TimedSnapshotsTakeTheirValuesAndSwapDatesInTheWrongOrder)
{
    const std::string default_path = home_ + "/data/vistrel/TimerCap.bmp";
    CImageSettingsDlg dlg(nullptr, default_path);
    // The member holds one more than the seconds shown: 301 opens as 300 in the field, and the 60
    // typed below comes back as 61.
    dlg.m_timerSnapInterval = 301;
    dlg.m_timerSnapSequence = 1;
    // Later than the end and five hours into the day, to check two things at once: the dates are
    // swapped, and the time of day is dropped, so the end becomes 9 March at 00:00.
    dlg.m_timerSnapStart = LocalMidnight(2026, 3, 9) + 3600 * 5;
    dlg.m_timerSnapEnd = LocalMidnight(2026, 1, 2);
    const INT_PTR result = Run<CImageSettingsDlg>(dlg, [&](CImageSettingsDlg &d) {
        EXPECT_EQ(Text(d, IDC_IMG_INTERVAL), "300");
        EXPECT_TRUE(Checked(d, IDC_IMG_SEQUENCE));
        EXPECT_TRUE(Checked(d, IDC_IMG_SAME_PATH));
        EXPECT_EQ(Text(d, IDC_IMG_PATH), default_path);
        EXPECT_FALSE(d.GetDlgItem(IDC_IMG_PATH)->IsWindowEnabled());
        for (const char *refused : {"0", "3601"}) {
            g_boxes.clear();
            d.SetDlgItemText(IDC_IMG_INTERVAL, refused);
            Click(d, IDC_IMG_OK);
            EXPECT_EQ(g_boxes, std::vector<std::string>{"Please enter an integer between 1 and 3600."}) << refused;
            // A refused interval leaves the dialog open, which lets the loop try both values and
            // then go on to a valid one in the same dialog.
            EXPECT_EQ(d.m_nModalResult, -1);
        }
        d.SetDlgItemText(IDC_IMG_INTERVAL, "60");
        d.CheckRadioButton(IDC_IMG_SINGLE, IDC_IMG_SEQUENCE, IDC_IMG_SINGLE);
        Click(d, IDC_IMG_OK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dlg.m_timerSnapInterval, 61);
    EXPECT_EQ(dlg.m_timerSnapSequence, 0);
    EXPECT_EQ(dlg.m_timerSnapStart, LocalMidnight(2026, 1, 2)) << "swapped";
    EXPECT_EQ(dlg.m_timerSnapEnd, LocalMidnight(2026, 3, 9)) << "at 00:00";
    EXPECT_EQ(std::string(dlg.m_timerSnapPath), default_path) << "the same path stores the default";
}

TEST_F(SettingsDialogs, TimedSnapshotBrowseNamesAFileAndDeletesNothing)
{
    const std::string default_path = home_ + "/data/vistrel/TimerCap.bmp";
    const std::string chosen = home_ + "/kept.bmp";
    WriteText(chosen, "a picture the user keeps");
    CImageSettingsDlg dlg(nullptr, default_path);
    // A path other than the default makes the dialog open on the user's own path, with the path
    // field's Browse button usable.
    dlg.m_timerSnapPath = (home_ + "/elsewhere/Own.bmp").c_str();
    Run<CImageSettingsDlg>(dlg, [&](CImageSettingsDlg &d) {
        EXPECT_TRUE(Checked(d, IDC_IMG_OWN_PATH));
        EXPECT_EQ(Text(d, IDC_IMG_PATH), home_ + "/elsewhere/Own.bmp");
        EXPECT_TRUE(d.GetDlgItem(IDC_IMG_BROWSE)->IsWindowEnabled());
        g_file_choice = chosen;
        Click(d, IDC_IMG_BROWSE);
        EXPECT_EQ(Text(d, IDC_IMG_PATH), chosen);
        Click(d, IDC_IMG_OK);
    });
    // The file dialog is opened on the plain name TimerCap, although the field holds another path
    // at that time.
    EXPECT_EQ(g_file_dialogs, std::vector<std::string>{"TimerCap|BMP Files (*.bmp)|*.bmp||*.bmp"});
    // The chosen file already existed. Its text is compared after OK to show that neither choosing
    // nor accepting it touched the contents.
    EXPECT_EQ(enginetest::ReadFile(chosen), "a picture the user keeps");
    EXPECT_EQ(std::string(dlg.m_timerSnapPath), chosen);
}

// ---- System settings ----

class SystemDialog : public SettingsDialogs {
protected:
    // The account tests store and check passwords again and again. The smallest cost libsodium
    // allows keeps them quick; the limits go to the interactive ones when the suite ends, so later
    // suites in the same process do not run with the weak cost.
    static void SetUpTestSuite() { engine::SetPasswordHashLimits(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN); }
    static void TearDownTestSuite()
    {
        engine::SetPasswordHashLimits(crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE);
    }
    void SetUp() override
    {
        SettingsDialogs::SetUp();
        counter_ = folder_ + "/Tovane.inf";
        store_ = folder_ + "/ZELTOSYS.dll";
        video_ = home_ + "/data/vistrel/Video";
        // The folder has to exist, because OK refuses a recording path whose folder is missing and
        // that would hide what the account rows check.
        engine::MakePrivateFolder(video_);
        // The counter agrees with the REC-00007.avi the tests put into the dialog, so the path
        // starts out as the counter's own name.
        WriteText(counter_, "7");
        // Written anew for each test, so every test starts with the user Admin and the password
        // \"old password\".
        ASSERT_TRUE(engine::WriteLoginStore(store_, "old password", "Admin"));
    }
    std::string counter_, store_, video_;
};

// One press of OK with the four account fields filled in, and the account the store must hold
// afterwards. For a refused row that is the account from before.
struct AccountChange {
    const char *name;
    const char *user, *password, *confirm, *current;
    int answer;            // the question's answer, 0 when no question may come
    const char *message;   // the message shown, nullptr for none
    bool closes;
    const char *login_user, *login_password; // the account afterwards
};

TEST_F(SystemDialog, AChangeOfTheAccountAsksForTheCurrentPassword)
{
    const char *question = "Do you really want to change the User&Password?\r\n\r\n";
    // The rows work on one login store in turn: the row with the short password leaves \"x\",
    // which the last row gives as the current password. A row put between them must keep that in
    // mind.
    const AccountChange cases[] = {
        {"nothing changed", "Admin", "", "", "", 0, nullptr, true, "Admin", "old password"},
        {"only the letter case", "ADMIN", "", "", "", 0, nullptr, true, "Admin", "old password"},
        {"no current password", "Admin", "new password", "new password", "", 0, "Please Input the Current Password !",
         false, "Admin", "old password"},
        {"a wrong current password", "Admin", "new password", "new password", "wrong", 0, "Invalid Current Password !!",
         false, "Admin", "old password"},
        {"a confirmation that differs", "Admin", "new password", "new passworD", "old password", 0,
         "Invalid Confirm Password !!", false, "Admin", "old password"},
        {"an empty user name", "", "", "", "old password", 0, "Please Input User Name !", false, "Admin",
         "old password"},
        {"answered No", "Admin", "new password", "new password", "old password", IDNO, question, false, "Admin",
         "old password"},
        {"a short password of any kind", "Admin", "x", "x", "old password", IDYES, question, true, "Admin", "x"},
        {"a new name keeps the password", "Operator", "", "", "x", IDYES, question, true, "Operator", "x"},
    };
    for (const AccountChange &c : cases) {
        g_boxes.clear();
        // 0 leaves a box to its usual answer, so the rows that expect no question do not steer
        // one.
        g_box_answer = c.answer;
        CSystemDlg dlg(nullptr, counter_, store_);
        dlg.m_recordPath = (video_ + "/REC-00007.avi").c_str();
        const INT_PTR result = Run<CSystemDlg>(dlg, [&](CSystemDlg &d) {
            EXPECT_EQ(Text(d, IDC_SYS_PASSWORD), "");
            d.SetDlgItemText(IDC_SYS_USER, c.user);
            d.SetDlgItemText(IDC_SYS_PASSWORD, c.password);
            d.SetDlgItemText(IDC_SYS_CONFIRM, c.confirm);
            d.SetDlgItemText(IDC_SYS_CURRENT_PASSWORD, c.current);
            Click(d, IDOK);
        });
        // A row that must stay open returns IDCANCEL from OnModal, so comparing with IDOK tells
        // the two outcomes apart.
        EXPECT_EQ(result == IDOK, c.closes) << c.name;
        if (c.message == nullptr)
            EXPECT_TRUE(g_boxes.empty()) << c.name << ": " << g_boxes.front();
        else
            EXPECT_EQ(g_boxes, std::vector<std::string>{c.message}) << c.name;
        const engine::LoginStoreRead store = engine::ReadLoginStore(store_);
        // Compared letter for letter: typing ADMIN for Admin counts as no change, and the store
        // keeps the old spelling.
        EXPECT_EQ(store.record.user, c.login_user) << c.name;
        // Asks the store's own check with the expected password rather than comparing stored
        // bytes.
        EXPECT_TRUE(engine::CheckPassword(store.record, c.login_password)) << c.name;
    }
}

TEST_F(SystemDialog, AMissingFolderKeepsItOpenButCounterAndSizeAreStored)
{
    CSystemDlg dlg(nullptr, counter_, store_);
    dlg.m_recordPath = (video_ + "/REC-00007.avi").c_str();
    dlg.m_captureSizeIndex = 1;
    bool open_after_missing = false;
    const INT_PTR result = Run<CSystemDlg>(dlg, [&](CSystemDlg &d) {
        EXPECT_EQ(Text(d, IDC_SYS_COUNTER), "7");
        EXPECT_EQ(Text(d, IDC_SYS_USER), "Admin");
        EXPECT_EQ(Selection(d, IDC_SYS_SIZE), 1);
        // The two values just outside the range of five digits, 0 to 99999. They are refused while
        // typing, before OK is pressed.
        for (const char *refused : {"-1", "100000"}) {
            g_boxes.clear();
            Type(d, IDC_SYS_COUNTER, refused);
            EXPECT_EQ(g_boxes.size(), 1u) << refused;
        }
        Type(d, IDC_SYS_COUNTER, "12");
        d.SendDlgItemMessage(IDC_SYS_SIZE, CB_SETCURSEL, 2);
        Type(d, IDC_SYS_PATH, home_ + "/missing/REC-00012.avi");
        g_boxes.clear();
        Click(d, IDOK);
        // Noted here because the script goes on to a second OK, which closes the dialog and
        // overwrites the modal result.
        open_after_missing = d.m_nModalResult == -1;
        EXPECT_EQ(g_boxes, std::vector<std::string>{"The specified save file path does not exist.\r\n\r\nPlease "
                                                    "provide a valid media filename."});
        /* A name of the user's own in an existing folder. */
        Type(d, IDC_SYS_PATH, video_ + "/Night.avi");
        Click(d, IDOK);
    });
    EXPECT_TRUE(open_after_missing);
    EXPECT_EQ(result, IDOK);
    // Read after the second OK, so this and the next checks show the values typed before the
    // missing folder was refused, still taken once the path was good.
    EXPECT_EQ(enginetest::ReadFile(counter_), "12");
    EXPECT_EQ(dlg.m_captureSizeIndex, 2);
    EXPECT_EQ(std::string(dlg.m_recordPath), video_ + "/Night.avi");
    // With the counter at 12 the dialog's own name would be REC-00012.avi, so Night.avi counts as
    // the user's choice.
    EXPECT_TRUE(dlg.m_recordPathCustom);
}

TEST_F(SystemDialog, BrowseNamesTheFileAndDeletesNothing)
{
    const std::string chosen = video_ + "/Existing.avi";
    WriteText(chosen, "a recording the user keeps");
    CSystemDlg dlg(nullptr, counter_, store_);
    dlg.m_recordPath = (video_ + "/REC-00007.avi").c_str();
    g_file_choice = chosen;
    const INT_PTR result = Run<CSystemDlg>(dlg, [&](CSystemDlg &d) {
        Click(d, IDC_SYS_BROWSE);
        EXPECT_EQ(Text(d, IDC_SYS_PATH), chosen);
        Click(d, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    // Unlike the snapshot dialog, this one opens the file dialog on the whole path in its field.
    EXPECT_EQ(g_file_dialogs, std::vector<std::string>{video_ + "/REC-00007.avi|AVI Files (*.avi)|*.avi||*.avi"});
    EXPECT_EQ(enginetest::ReadFile(chosen), "a recording the user keeps");
    EXPECT_EQ(std::string(dlg.m_recordPath), chosen);
    EXPECT_TRUE(dlg.m_recordPathCustom);
}

// Escape, pressed in the path field, cancels System settings and Record
// settings as their close box does (the other settings dialogs ignore it):
// the path typed is not taken, and the counter file stays.
TEST_F(SystemDialog, EscapeCancelsSystemAndRecordSettings)
{
    CoInitialize(nullptr); /* Record settings lists the compressors */
    const std::string opened_on = video_ + "/REC-00007.avi";
    // Shared by both dialogs, which differ only in the id of their path field. A new path is typed
    // first, so that a dialog which wrongly took it would leave Typed.avi behind.
    const auto escape = [&](CDialog &d, int path) {
        Type(d, path, video_ + "/Typed.avi");
        d.GetDlgItem(path)->SetFocus();
        UiTestKey(VK_ESCAPE);
        // Checked inside the script, because OnModal gives IDCANCEL to any dialog left open; the
        // result of Run alone would look the same if Escape had done nothing.
        EXPECT_EQ(d.m_nModalResult, IDCANCEL) << "Escape closes it";
    };
    struct Case {
        const char *name;
        // Wraps each dialog class behind one signature, so the loop below can make the same checks
        // on both.
        std::function<INT_PTR(CString *)> run; /* the dialog's result; the path it leaves */
    };
    const Case cases[] = {
        {"System settings",
         [&](CString *left) {
             CSystemDlg dlg(nullptr, counter_, store_);
             dlg.m_recordPath = opened_on.c_str();
             const INT_PTR result = Run<CSystemDlg>(dlg, [&](CSystemDlg &d) { escape(d, IDC_SYS_PATH); });
             EXPECT_FALSE(dlg.m_recordingChanged);
             *left = dlg.m_recordPath;
             return result;
         }},
        {"Record settings",
         [&](CString *left) {
             CRecordDlg dlg(nullptr, counter_);
             dlg.m_recordPath = opened_on.c_str();
             const INT_PTR result = Run<CRecordDlg>(dlg, [&](CRecordDlg &d) { escape(d, IDC_REC_PATH); });
             *left = dlg.m_recordPath;
             return result;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CString left;
        EXPECT_EQ(c.run(&left), IDCANCEL);
        EXPECT_EQ(std::string(left), opened_on);
        EXPECT_EQ(enginetest::ReadFile(counter_), "7");
        EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
    }
    MediaTestResetEnumerator();
    CoTestResetClasses();
    CoUninitialize();
}

// ---- Record settings ----

TEST_F(SettingsDialogs, RecordPrefersItsCompressorsAndComparesWithTheNameRecordingsGet)
{
    CoInitialize(nullptr);
    const char *clsid = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
    // The entries share one class id, so only their names can make the dialog prefer one of them.
    // The preferred entries stand in the middle of the lists, where a choice that simply took the
    // first entry would be noticed.
    const MediaTestMoniker video[] = {{"Motion JPEG", clsid, "identity"}, {"Vuviz Indeo(R) 5", clsid, "identity"},
                                      {"Other", clsid, "identity"}};
    const MediaTestMoniker audio[] = {{"MPEG Layer-3", clsid, "identity"}, {"PCM", clsid, "identity"},
                                      {"CCITT u-Law", clsid, "identity"}};
    MediaTestSetCategory(CLSID_VideoCompressorCategory, video, 3);
    MediaTestSetCategory(CLSID_AudioCompressorCategory, audio, 3);
    // Without a device the list gets the single entry None, and the monitor button is disabled.
    MediaTestSetCategory(CLSID_AudioInputDeviceCategory, nullptr, 0);
    const std::string counter = folder_ + "/Tovane.inf", video_folder = home_ + "/data/vistrel/Video";
    engine::MakePrivateFolder(video_folder);
    WriteText(counter, "3");
    const struct {
        const char *name;
        std::string typed;
        bool custom;
    } cases[] = {
        {"the counter's own name", video_folder + "/REC-00003.avi", false},
        {"another name", video_folder + "/Night.avi", true},
    };
    for (const auto &c : cases) {
        CRecordDlg dlg(nullptr, counter);
        dlg.m_recordPath = (video_folder + "/REC-00003.avi").c_str();
        dlg.m_videoCompressorIndex = 9; /* beyond the list: the preferred entry stays */
        dlg.m_audioCompressorIndex = 9;
        // Also beyond its list, which holds only None, so OK hands back 0.
        dlg.m_audioDeviceIndex = 4;
        const INT_PTR result = Run<CRecordDlg>(dlg, [&](CRecordDlg &d) {
            EXPECT_EQ(ListCount(d, IDC_REC_AUDIO_DEVICE), 1);
            EXPECT_EQ(ListText(d, IDC_REC_AUDIO_DEVICE, 0), "None");
            EXPECT_FALSE(d.GetDlgItem(IDC_REC_AUDIO_MONITOR)->IsWindowEnabled());
            EXPECT_EQ(Selection(d, IDC_REC_VIDEO_COMPRESSOR), 1);
            EXPECT_EQ(Selection(d, IDC_REC_AUDIO_COMPRESSOR), 1);
            d.SetDlgItemText(IDC_REC_PATH, c.typed.c_str());
            Click(d, IDOK);
        });
        EXPECT_EQ(result, IDOK) << c.name;
        EXPECT_EQ(dlg.m_videoCompressorIndex, 1);
        EXPECT_EQ(dlg.m_audioCompressorIndex, 1);
        EXPECT_EQ(dlg.m_audioDeviceIndex, 0);
        // Decided by comparing the path with the counter's name, not by whether the user typed:
        // with the counter at 3, typing REC-00003.avi again is no choice of the user's own.
        EXPECT_EQ(dlg.m_recordPathCustom, c.custom) << c.name;
        EXPECT_EQ(std::string(dlg.m_recordPath), c.typed) << c.name;
    }
    /* A missing folder keeps it open, with the dialog's own caption. */
    CRecordDlg dlg(nullptr, counter);
    g_boxes.clear();
    Run<CRecordDlg>(dlg, [&](CRecordDlg &d) {
        d.SetDlgItemText(IDC_REC_PATH, (home_ + "/missing/x.avi").c_str());
        Click(d, IDOK);
        EXPECT_EQ(d.m_nModalResult, -1);
    });
    EXPECT_EQ(g_boxes, std::vector<std::string>{"The specified save file path does not exist.\r\n\r\nPlease provide a "
                                                "valid media filename."});
    // The device lists and class registrations are global to the process, so they are put back for
    // the tests that follow, before COM is closed.
    MediaTestResetEnumerator();
    CoTestResetClasses();
    CoUninitialize();
}

TEST_F(SettingsDialogs, RecordRunsTheWindowsCommandsAndFlipsTheAudioMonitor)
{
    CoInitialize(nullptr);
    const char *clsid = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
    const MediaTestMoniker devices[] = {{"Line In", clsid, "audiotestsrc"}, {"Microphone", clsid, "audiotestsrc"}};
    MediaTestSetCategory(CLSID_AudioInputDeviceCategory, devices, 2);
    const std::string counter = folder_ + "/Tovane.inf";
    int toggles = 0, channel_runs = 0;
    CRecordDlg dlg(nullptr, counter);
    dlg.m_recordPath = (home_ + "/REC-00000.avi").c_str();
    dlg.m_audioDeviceIndex = 1; /* the device list always starts at the first */
    dlg.m_toggleAudioMonitor = [&] { ++toggles; };
    dlg.m_channelSettings = [&] { ++channel_runs; };
    // The dialog hands over the path in its field by reference. Returning true with a changed path
    // makes it show the new one, which the script checks as REC-00042.avi.
    dlg.m_systemSettings = [&](CString &path) {
        EXPECT_EQ(std::string(path), home_ + "/REC-00000.avi") << "the field as it stands";
        path = (home_ + "/REC-00042.avi").c_str();
        return true;
    };
    Run<CRecordDlg>(dlg, [&](CRecordDlg &d) {
        EXPECT_EQ(ListCount(d, IDC_REC_AUDIO_DEVICE), 2);
        EXPECT_EQ(Selection(d, IDC_REC_AUDIO_DEVICE), 0);
        EXPECT_TRUE(d.GetDlgItem(IDC_REC_AUDIO_MONITOR)->IsWindowEnabled());
        Click(d, IDC_REC_AUDIO_MONITOR);
        EXPECT_EQ(Text(d, IDC_REC_AUDIO_MONITOR), "Disable audio");
        // The second click must go back to the first label and call the window again, so two
        // clicks give two toggles.
        Click(d, IDC_REC_AUDIO_MONITOR);
        EXPECT_EQ(Text(d, IDC_REC_AUDIO_MONITOR), "Enable audio");
        Click(d, IDC_REC_CHANNEL_SETTINGS);
        Click(d, IDC_REC_SYSTEM_SETTINGS);
        EXPECT_EQ(Text(d, IDC_REC_PATH), home_ + "/REC-00042.avi");
    });
    EXPECT_EQ(toggles, 2);
    EXPECT_EQ(channel_runs, 1);
    MediaTestResetEnumerator();
    CoTestResetClasses();
    CoUninitialize();
}

// ---- Monitor Settings and the alarm sounds ----

// The audio renderer a test reads: an appsink taking 16-bit mono at 8000 Hz.
class SinkFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void **object) override
    {
        // Answers only for the two interfaces it has. No reference is counted, because the fixture
        // owns the object.
        if (!IsEqualGUID(&iid, &IID_IUnknown) && !IsEqualGUID(&iid, &IID_IClassFactory))
            return E_NOINTERFACE;
        *object = this;
        return S_OK;
    }
    // Fixed values instead of a count: the factory is a member of the fixture and must not delete
    // itself when the last user releases it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown *, REFIID iid, void **object) override
    {
        // The caps fix the format that Read and Pitch assume, two bytes a sample and 8000 samples
        // a second. With sync off the sink does not wait for the clock, so a test need not wait
        // for the sound's real length.
        GstElement *sink = gst_parse_launch("appsink sync=false caps=audio/x-raw,format=S16LE,channels=1,rate=8000", nullptr);
        if (sink == nullptr)
            return E_FAIL;
        if (last != nullptr)
            gst_object_unref(last);
        // Takes a reference of the factory's own, so that Read can still use the sink whatever the
        // filter does with its reference. The one to the previous sink was dropped just above, so
        // only the newest sink can be read.
        last = GST_ELEMENT(gst_object_ref(sink));
        ++made;
        IBaseFilter *filter = nullptr;
        const HRESULT hr = MediaTestElementFilter(sink, &filter);
        if (FAILED(hr))
            return hr;
        const HRESULT q = filter->QueryInterface(iid, object);
        // Drops the reference from making the filter. The one QueryInterface added goes to the
        // caller, and if it failed the filter is freed here.
        filter->Release();
        return q;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
    ~SinkFactory()
    {
        if (last != nullptr)
            gst_object_unref(last);
    }

    // The first samples the last sink received (0.4 s: one burst of tone).
    std::vector<int16_t> Read(size_t count)
    {
        std::vector<int16_t> samples;
        while (last != nullptr && samples.size() < count) {
            // Waits up to ten seconds for each piece. A null sample means that the time ran out or
            // the stream ended; the loop then stops and the caller gets fewer samples than it
            // asked for.
            GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(last), 10 * GST_SECOND);
            if (sample == nullptr)
                break;
            GstMapInfo map;
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                const auto *p = reinterpret_cast<const int16_t *>(map.data);
                // The map's size is in bytes and a sample has two, hence the halving. The samples
                // are copied out before the buffer is unmapped.
                samples.insert(samples.end(), p, p + map.size / 2);
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        }
        // The last piece usually brings more than is needed; the surplus is cut, while a short
        // result stays short.
        samples.resize(std::min(samples.size(), count));
        return samples;
    }

    GstElement *last = nullptr;
    int made = 0;
};

// The pitch of a burst of tone: its zero crossings over its length.
double Pitch(const std::vector<int16_t> &samples)
{
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    // Each period crosses zero twice. A 400 Hz tone read for 3200 samples, 0.4 s, gives about 320
    // crossings, and 320 / 2 / 0.4 is 400. One crossing more or less moves the result by 1.25 Hz.
    // With no samples the result is not a number, which fails the comparison in the test.
    return crossings / 2.0 / (static_cast<double>(samples.size()) / 8000.0);
}

class MonitorDialog : public SettingsDialogs {
protected:
    void SetUp() override
    {
        SettingsDialogs::SetUp();
        CoInitialize(nullptr);
        // From here on, whoever asks COM for the audio renderer gets an appsink from sink_, so the
        // alarm sounds can be read instead of heard. COM has to be initialised before this.
        ASSERT_EQ(CoRegisterClassObject(CLSID_AudioRender, &sink_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
                  S_OK);
    }
    void TearDown() override
    {
        // The registration goes before COM is closed and before sink_ is destroyed with the
        // fixture, as COM holds a plain pointer to it.
        CoRevokeClassObject(cookie_);
        CoTestResetClasses();
        CoUninitialize();
        SettingsDialogs::TearDown();
    }
    SinkFactory sink_;
    DWORD cookie_ = 0;
};

TEST_F(MonitorDialog, EachOfTheSevenSoundsPlaysItsOwnToneThroughTheSink)
{
    // The expected pitches in Hz, in the order of the dialog's list. Neighbours are at least a
    // quarter apart, so the 3 percent allowed below cannot take one sound for the next.
    const double tones[7] = {400, 500, 630, 800, 1000, 1250, 1600};
    std::unique_ptr<CAlarmSoundPlayer> player;
    int players_made = 0;
    CMonitorDlg dlg(nullptr, home_);
    dlg.m_monitorMode = 3; /* sound */
    dlg.m_openSound = [&](const CString &path) {
        player = std::make_unique<CAlarmSoundPlayer>(path.GetString()); /* the previous one goes */
        ++players_made;
    };
    // An assertion inside the lambda leaves only the lambda, not the test; the script goes on and
    // the pitch check fails as well.
    dlg.m_playSound = [&] { ASSERT_TRUE(player->Play()) << player->path(); };
    dlg.m_stopSound = [&] {
        if (player != nullptr)
            player->Stop();
    };
    std::vector<double> pitches;
    Run<CMonitorDlg>(dlg, [&](CMonitorDlg &d) {
        EXPECT_TRUE(Checked(d, IDC_MON_SOUND));
        EXPECT_TRUE(d.GetDlgItem(IDC_MON_PLAY)->IsWindowEnabled());
        ASSERT_EQ(ListCount(d, IDC_MON_SOUNDS), 7);
        EXPECT_EQ(Selection(d, IDC_MON_SOUNDS), 0) << "the list opens on the first sound";
        for (int i = 0; i < 7; ++i) {
            d.SendDlgItemMessage(IDC_MON_SOUNDS, CB_SETCURSEL, static_cast<WPARAM>(i));
            Click(d, IDC_MON_PLAY);
            EXPECT_EQ(Text(d, IDC_MON_PLAY), "Stop");
            // Read between the two clicks, while the sound plays, because the second click stops
            // the player. 3200 samples are 0.4 s at 8000 Hz.
            pitches.push_back(Pitch(sink_.Read(3200)));
            Click(d, IDC_MON_PLAY);
            EXPECT_EQ(Text(d, IDC_MON_PLAY), "Play");
            EXPECT_FALSE(player->playing());
        }
    });
    ASSERT_EQ(pitches.size(), 7u);
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR(pitches[static_cast<size_t>(i)], tones[i], tones[i] * 0.03) << kAlarmSoundNames[i];
    EXPECT_EQ(players_made, 7);
    // One sink for each of the seven sounds: had a player not made its own, the pitch could have
    // been read from the sink of the sound before.
    EXPECT_EQ(sink_.made, 7);
    EXPECT_EQ(std::string(dlg.m_alarmSoundPath), AlarmSoundFile(6));
}

TEST_F(MonitorDialog, ThePreviewStopsAfterThreeAndAHalfSecondsAndOkSumsTheChoices)
{
    // With the clock under the test's control, the dialog's timer moves only through
    // UiTestAdvanceClock, so the limit can be checked to the millisecond without waiting.
    KeTestSetClockMode(KeClockManual);
    int plays = 0, stops = 0;
    CMonitorDlg dlg(nullptr, home_);
    dlg.m_monitorMode = 255; /* ticks nothing */
    dlg.m_openSound = [](const CString &) {};
    dlg.m_playSound = [&] { ++plays; };
    dlg.m_stopSound = [&] { ++stops; };
    const std::string chosen = home_ + "/kept.bmp";
    WriteText(chosen, "a picture the user keeps");
    const INT_PTR result = Run<CMonitorDlg>(dlg, [&](CMonitorDlg &d) {
        for (int id : {IDC_MON_SCAN, IDC_MON_SOUND, IDC_MON_STILL})
            EXPECT_FALSE(Checked(d, id)) << id;
        for (int id : {IDC_MON_SOUNDS, IDC_MON_PLAY, IDC_MON_PATH, IDC_MON_BROWSE})
            EXPECT_FALSE(d.GetDlgItem(id)->IsWindowEnabled()) << id;
        EXPECT_EQ(Text(d, IDC_MON_PATH).rfind(home_ + "/MOTION[", 0), 0u) << Text(d, IDC_MON_PATH);
        d.CheckDlgButton(IDC_MON_SOUND, BST_CHECKED);
        Click(d, IDC_MON_SOUND);
        EXPECT_TRUE(d.GetDlgItem(IDC_MON_PLAY)->IsWindowEnabled());
        Click(d, IDC_MON_PLAY);
        // Taken after Play, so that a stop the dialog may have asked for earlier is not counted as
        // the timer's.
        const int stops_before = stops;
        UiTestAdvanceClock(3499);
        EXPECT_EQ(Text(d, IDC_MON_PLAY), "Stop");
        EXPECT_EQ(stops, stops_before);
        // 3499 ms and this one make 3500: the preview must still run at the first and be stopped
        // at the second.
        UiTestAdvanceClock(1);
        EXPECT_EQ(Text(d, IDC_MON_PLAY), "Play") << "stopped at 3.5 s";
        EXPECT_EQ(stops, stops_before + 1);
        d.CheckDlgButton(IDC_MON_STILL, BST_CHECKED);
        Click(d, IDC_MON_STILL);
        g_file_choice = chosen;
        Click(d, IDC_MON_BROWSE);
        d.CheckDlgButton(IDC_MON_SCAN, BST_CHECKED);
        Click(d, IDC_MON_SCAN);
        Click(d, IDC_MON_OK);
    });
    // The clock mode is global to the process, so it is set back to real time for the tests that
    // follow.
    KeTestSetClockMode(KeClockReal);
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(plays, 1);
    // The mode is a plain sum, not bits, yet every choice has its own value: 2, 3 and 4 alone, 5,
    // 6 and 7 for the pairs and 9 for all three. Changing one of the numbers could make two
    // choices look the same.
    EXPECT_EQ(dlg.m_monitorMode, 9) << "scan 2 + sound 3 + still 4";
    EXPECT_EQ(std::string(dlg.m_motionPicturePath), chosen);
    EXPECT_EQ(enginetest::ReadFile(chosen), "a picture the user keeps") << "Browse deletes nothing";

    /* Nothing ticked gives 0. */
    CMonitorDlg none(nullptr, home_);
    // Starts from the sum of all three choices, so that the 0 below comes from unticking them and
    // not from a dialog that opened empty.
    none.m_monitorMode = 9;
    Run<CMonitorDlg>(none, [&](CMonitorDlg &d) {
        for (int id : {IDC_MON_SCAN, IDC_MON_SOUND, IDC_MON_STILL})
            d.CheckDlgButton(id, BST_UNCHECKED);
        Click(d, IDC_MON_OK);
    });
    EXPECT_EQ(none.m_monitorMode, 0);
}

} // namespace
