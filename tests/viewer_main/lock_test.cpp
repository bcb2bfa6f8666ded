// The main window's lock and the login: one table of input events sent to
// the window unlocked (each reaches its handler) and locked (none reaches
// any but the login's), the system close, the tray, Logout, the automatic
// logout that cancels an open settings dialog, the login dialog's checks,
// and the store's states (first start, damaged, empty old password).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dialog_ids.h"
#include "ui/afxcmn.h"
#include "engine/login_store.h"
#include "engine/user_folders.h"
#include "user_folders_fixture.h"
#include "window_environment.h"
#include "kernel/ke.h"
#include "login_dlg.h"
#include "login_suite.h"
#include "main_dlg.h"
#include "media/test.h"
#include "media_fixture.h"
#include "resource_ids.h"
#include "resources.h"
#include "settings_dialog.h"
#include "splash_dlg.h"
#include "ui/dialoghook.h"
#include "ui/shellapi.h"
#include "ui/test.h"

namespace {

// Initialisation happens while the program's static objects are built, so the three plugins are
// ready before any test body runs; the variable exists only to carry that call, hence
// maybe_unused.
[[maybe_unused]] const bool kGstreamer = [] {
    mediatest::init_gstreamer({"coreelements", "app", "videoconvertscale"});
    return true;
}();

constexpr int kW = 320, kH = 240;

// Texts in the order the boxes opened, without captions. Tests compare the whole list, so an
// unexpected extra box fails them as surely as a missing one.
std::vector<std::string> g_boxes;
int g_box_answer = 0;                 // 0: the box's first button
std::function<void()> g_while_box_open; // runs while the box is open (once)

// Stands in for a person at a message box. The answer is filled in before the action runs, so
// whatever the action does (such as letting the clock lock the window), the caller still gets the
// answer chosen beforehand. That is how a test gives an answer that arrives after the lock.
void RecordBox(void *, const UI_DIALOG_REQUEST *request, UI_DIALOG_ANSWER *answer)
{
    g_boxes.push_back(request->Text != nullptr ? request->Text : "");
    if (g_box_answer != 0)
        answer->Result = g_box_answer;
    if (g_while_box_open) {
        // The action is taken out and the global cleared before the call, so a second box opened
        // from within the action does not start it again. The explicit nullptr is needed because a
        // moved-from std::function has no guaranteed state.
        auto action = std::move(g_while_box_open);
        g_while_box_open = nullptr;
        action();
    }
}

// What the modal loops do: the splash runs out on the clock, the main window
// and the login dialogs run the test's scripts (a dialog without a script is
// cancelled).
std::function<void(CDialog &)> g_main_script, g_login_script, g_other_script;

// Plays the user of each modal dialog: it picks the script by the dialog's class, runs it, then
// ends a dialog that is still open. A script that types values which are refused therefore leads
// to IDCANCEL, and no DoModal waits for real input.
void OnModal(void *, HWND dialog)
{
    CWnd *object = CWnd::FromHandlePermanent(dialog);
    if (auto *splash = dynamic_cast<CSplashDlg *>(object)) {
        // At most 200 steps of 50 ms, 10 s on the virtual clock. The bound keeps a splash that
        // never ends from hanging the test.
        for (int step = 0; step < 200 && splash->m_nModalResult == -1; ++step)
            UiTestAdvanceClock(50);
        return;
    }
    auto *d = dynamic_cast<CDialog *>(object);
    if (d == nullptr)
        return;
    // The pointer leads to the global itself and the script is called in place, so a script must
    // not assign to the global that holds it: that would destroy the function while it runs.
    // Setting one of the other two is fine, and the main window's scripts do so.
    std::function<void(CDialog &)> *script = &g_other_script;
    if (dynamic_cast<CMainDlg *>(d) != nullptr)
        script = &g_main_script;
    else if (dynamic_cast<CLoginDlg *>(d) != nullptr || dynamic_cast<CAccountDlg *>(d) != nullptr)
        script = &g_login_script;
    if (*script)
        (*script)(*d);
    // The script may already have closed the window, so the handle is tested before the result; -1
    // means that no result has been set yet. The main window is closed by its own Close command
    // rather than by EndDialog, so its normal way out is used.
    if (::IsWindow(dialog) && d->m_nModalResult == -1) {
        if (dynamic_cast<CMainDlg *>(d) != nullptr)
            d->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CLOSE, BN_CLICKED), 0);
        else
            d->EndDialog(IDCANCEL);
    }
}

// A main window on a scripted graph whose handlers only record that they
// were reached.
class TracedMainDlg : public CMainDlg {
public:
    // What happened, in order: the overridden handlers add their entries, and the login scripts
    // add "login" through g_main. One list for both lets a test tell an input that asked for the
    // login from one that reached a handler.
    std::vector<std::string> trace;
    // Off, commands and the close do their real work; on, they are only recorded. The mouse
    // handlers below record in either state.
    bool trace_commands = false;

protected:
    // Reports success with just a frame size set, so the window opens without a capture device or
    // a real graph.
    BOOL StartPreviewGraph() override
    {
        m_graph.m_nWidth = kW;
        m_graph.m_nHeight = kH;
        return TRUE;
    }
    bool ReadSignal() override { return true; }
    void TurningStep() override {}
    // While tracing, the command counts as handled and its effect never happens: a click on Logout
    // leaves "command" and its id, with no question asked. The locked half of the table expects
    // "login" alone for a click, so a locked input must be stopped before it gets here.
    BOOL OnCommand(WPARAM wparam, LPARAM lparam) override
    {
        if (!trace_commands)
            return CMainDlg::OnCommand(wparam, lparam);
        trace.push_back("command " + std::to_string(LOWORD(wparam)));
        return TRUE;
    }
    void OnRButtonDown(UINT, CPoint) override { trace.push_back("right down"); }
    void OnRButtonUp(UINT, CPoint) override { trace.push_back("right up"); }
    void OnLButtonDblClk(UINT, CPoint) override { trace.push_back("double click"); }
    // A traced close leaves the window standing, which the table needs, since more events follow
    // the system close.
    void OnClose() override
    {
        if (!trace_commands) {
            CMainDlg::OnClose();
            return;
        }
        trace.push_back("close");
        timersSuspended = 0;
    }
};

// Null whenever no main window runs. The login scripts test it before tracing, because several
// tests open the login dialogs on their own.
TracedMainDlg *g_main = nullptr;

// Stops the frame and status ticks and the panes' redraws, so that minutes
// on the virtual clock cost little.
void OnlyTheMinuteTick(CMainDlg &m)
{
    m.KillTimer(CMainDlg::kFrameTimer);
    m.KillTimer(CMainDlg::kStatusTimer);
    for (CVideoPane &pane : m.m_panes)
        pane.EnableRefresh(FALSE);
    m.m_singleView.EnableRefresh(FALSE);
}

// Each test starts with a stored account, "Admin" with "secret pass phrase", and with hooks that
// route boxes to RecordBox and modal dialogs to OnModal. The boxes, scripts and answers are
// globals that outlive a test, so SetUp clears them before the hooks go in.
class LockTest : public windowtest::LoginSuite {
protected:
    void SetUp() override
    {
        // New folders for each test: several tests delete, damage or block the login store, and
        // none of that may reach the next one.
        folders_.emplace("vistrel-lock-");
        home_ = folders_->path();
        store_ = engine::ViewerConfigFile(engine::kLoginStoreName);
        ASSERT_TRUE(engine::WriteLoginStore(store_, "secret pass phrase", "Admin"));
        g_boxes.clear();
        g_box_answer = 0;
        g_while_box_open = nullptr;
        g_main_script = g_login_script = g_other_script = nullptr;
        environment_.Enter(RecordBox, OnModal);
    }

    // The hooks go first, so nothing calls a script that has been cleared. Messages still queued
    // are pumped while the folders exist, and the folders are removed last.
    void TearDown() override
    {
        environment_.Leave();
        g_main_script = g_login_script = g_other_script = nullptr;
        g_main = nullptr;
        PumpWaitingMessages();
        folders_.reset();
    }

    // Runs the main window with the script.
    void RunMain(const std::function<void(TracedMainDlg &)> &script)
    {
        // The stored lambda refers to this local window and to the caller's script, so it is valid
        // only until DoModal returns. The next RunMain replaces it, and TearDown clears it.
        TracedMainDlg dlg;
        g_main = &dlg;
        g_main_script = [&](CDialog &) { script(dlg); };
        dlg.DoModal();
        g_main = nullptr;
    }

    // The login dialog's answer: the typed values and Login; a login that
    // fails leaves the dialog open and is cancelled.
    static std::function<void(CDialog &)> Typing(const char *user, const char *password)
    {
        // The capture copies the two pointers, not the text, so the strings must live until the
        // dialog has run: literals, or a std::string that the test keeps.
        return [=](CDialog &d) {
            if (g_main != nullptr)
                g_main->trace.push_back("login");
            d.SetDlgItemText(IDC_LOGIN_USER, user);
            d.SetDlgItemText(IDC_LOGIN_PASSWORD, password);
            d.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        };
    }
    // Sets no result and only notes that the login was asked for; OnModal then ends the dialog
    // with IDCANCEL.
    static std::function<void(CDialog &)> Cancelling()
    {
        return [](CDialog &) {
            if (g_main != nullptr)
                g_main->trace.push_back("login");
        };
    }

    std::optional<windowtest::UserFolders> folders_;
    std::string home_, store_;
    windowtest::WindowEnvironment environment_;
};

// ---- the input table ----

struct InputEvent {
    // One row of the table, used in both states. Unlocked, the expected entry must be somewhere in
    // the trace; locked, the trace must be exactly one "login" or empty, as asks_login says.
    std::string name;
    std::function<void(TracedMainDlg &)> send;
    std::string unlocked; // what the trace must hold unlocked
    bool asks_login;      // locked: the login's only
};

CPoint Centre(HWND control)
{
    CRect r;
    ::GetClientRect(control, &r);
    return CPoint(r.Width() / 2, r.Height() / 2);
}

// Builds the rows from the controls visible and enabled at the time of the call, so the lock state
// must be set first. The rows keep ids and look the control up again when sent.
std::vector<InputEvent> InputEvents(TracedMainDlg &m, bool for_locked)
{
    std::vector<InputEvent> events;
    /* Every button the window shows: Logout while unlocked, Login while locked. */
    std::vector<int> ids;
    // Login and Logout are left out here and the one that fits is added below by hand. Both states
    // then yield the same number of rows, which the test compares at its end.
    for (const MainSkinEntry &e : kMainSkin) {
        if (e.id == IDC_LOGIN || e.id == IDC_LOGOUT)
            continue;
        HWND control = ::GetDlgItem(m.m_hWnd, e.id);
        if (control != nullptr && ::IsWindowVisible(control) && ::IsWindowEnabled(control))
            ids.push_back(e.id);
    }
    ids.push_back(for_locked ? IDC_LOGIN : IDC_LOGOUT);
    // The panes join without the check for visible and enabled that the buttons went through.
    for (int id : {IDC_PANE_CH1, IDC_PANE_CH2, IDC_PANE_CH3, IDC_PANE_CH4})
        ids.push_back(id);
    const std::string command = "command ";
    for (int id : ids) {
        const bool pane = id == IDC_PANE_CH1 || id == IDC_PANE_CH2 || id == IDC_PANE_CH3 || id == IDC_PANE_CH4;
        // Panes get clicks only, while buttons also get the Space key. Locked, Space may ask for
        // the login on the Login button alone, whereas a click asks for it on any control.
        if (!pane)
            events.push_back({"Space on " + std::to_string(id),
                              [id](TracedMainDlg &w) {
                                  ::SetFocus(::GetDlgItem(w.m_hWnd, id));
                                  UiTestKey(VK_SPACE);
                              },
                              command + std::to_string(id), id == IDC_LOGIN});
        events.push_back({"click on " + std::to_string(id),
                          [id](TracedMainDlg &w) {
                              HWND control = ::GetDlgItem(w.m_hWnd, id);
                              const CPoint p = Centre(control);
                              UiTestClick(control, p.x, p.y, FALSE);
                          },
                          command + std::to_string(id), true});
        events.push_back({"double click on " + std::to_string(id),
                          [id](TracedMainDlg &w) {
                              HWND control = ::GetDlgItem(w.m_hWnd, id);
                              const CPoint p = Centre(control);
                              UiTestClick(control, p.x, p.y, TRUE);
                          },
                          command + std::to_string(id), true});
    }
    // The point has to lie on the bare window: over a control the click would go to that control,
    // and no "double click" would be traced.
    events.push_back({"double click on the window", [](TracedMainDlg &w) { UiTestClick(w.m_hWnd, 880, 580, TRUE); },
                      "double click", true});
    // Both messages are posted and pumped here. Only "right down" is looked for while unlocked,
    // but locked the trace must be empty, so the release is covered there too.
    events.push_back({"right click on the window",
                      [](TracedMainDlg &w) {
                          w.PostMessage(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(880, 580));
                          w.PostMessage(WM_RBUTTONUP, 0, MAKELPARAM(880, 580));
                          PumpWaitingMessages();
                      },
                      "right down", false});
    /* The system close (the close box, Alt+F4) reaches the window as the
     * window system sends it, past the message loop. */
    events.push_back({"system close", [](TracedMainDlg &w) { w.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0); }, "close",
                      true});
    // No handler records Tab, so the row adds its own entry when the focus has changed. It relies
    // on the test putting the focus on a known button before each row.
    events.push_back({"Tab",
                      [](TracedMainDlg &w) {
                          HWND before = ::GetFocus();
                          UiTestKey(VK_TAB);
                          if (::GetFocus() != before)
                              w.trace.push_back("focus moved");
                      },
                      "focus moved", false});
    return events;
}

TEST_F(LockTest, UnlockedEveryInputReachesItsHandlerLockedNoneButTheLogin)
{
    // Counted so that an almost empty table cannot pass unnoticed.
    int unlocked_events = 0, locked_events = 0;
    RunMain([&](TracedMainDlg &m) {
        m.trace_commands = true;
        m.ShowLockState(false);
        for (const InputEvent &e : InputEvents(m, false)) {
            m.trace.clear();
            ::SetFocus(::GetDlgItem(m.m_hWnd, IDC_ABOUT));
            e.send(m);
            // Some inputs only post messages; without this pump the trace would be read before
            // they arrived.
            PumpWaitingMessages();
            ++unlocked_events;
            // A search, not a comparison, because one unlocked input may leave several entries:
            // the right click gives "right down" and then "right up".
            EXPECT_NE(std::find(m.trace.begin(), m.trace.end(), e.unlocked), m.trace.end())
                << "unlocked: " << e.name << " did not reach " << e.unlocked;
            EXPECT_EQ(std::count(m.trace.begin(), m.trace.end(), std::string("login")), 0) << e.name;
        }
        /* Enter and Escape close nothing and reach no button, locked or not. */
        for (int key : {VK_RETURN, VK_ESCAPE}) {
            m.trace.clear();
            UiTestKey(key);
            EXPECT_TRUE(m.trace.empty()) << key;
        }

        m.ShowLockState(true);
        // Cancelling each login keeps the window locked, so every row meets the same state.
        g_login_script = Cancelling();
        for (const InputEvent &e : InputEvents(m, true)) {
            m.trace.clear();
            ::SetFocus(::GetDlgItem(m.m_hWnd, IDC_ABOUT));
            e.send(m);
            PumpWaitingMessages();
            ++locked_events;
            // Here the whole trace is compared, so a single command that slips through next to the
            // login is a failure.
            const std::vector<std::string> expected =
                e.asks_login ? std::vector<std::string>{"login"} : std::vector<std::string>{};
            EXPECT_EQ(m.trace, expected) << "locked: " << e.name;
            EXPECT_EQ(m.locked, 1) << e.name;
        }
        for (int key : {VK_RETURN, VK_ESCAPE}) {
            m.trace.clear();
            UiTestKey(key);
            EXPECT_TRUE(m.trace.empty()) << key;
        }
        // With tracing still on, the Close command that OnModal sends would only be recorded and
        // the window would stay open.
        m.trace_commands = false; /* the script's end closes the window */
    });
    // Each button gives three rows, each of the four panes two, and the window itself four: with
    // 10 buttons 30 + 8 + 4 = 42, with 9 only 39. The limit therefore asks for at least ten
    // buttons.
    EXPECT_GT(unlocked_events, 40);
    EXPECT_EQ(locked_events, unlocked_events);
    // The streamed text is evaluated only when the check fails, and the list then has a first
    // element.
    EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
}

// The system close ends the program as the tray's Exit does: through the
// login while locked.
TEST_F(LockTest, TheSystemCloseAsksForTheLoginLikeTheTraysExit)
{
    // Both start as the opposite of what is expected, so a script that never ran fails the test.
    bool open_after_cancel = false, open_after_login = true;
    RunMain([&](TracedMainDlg &m) {
        // The window starts locked and tracing of commands is off, so the real close runs: a
        // cancelled login has to leave the window open, a good one has to let it go.
        g_login_script = Cancelling();
        m.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
        open_after_cancel = ::IsWindow(m.m_hWnd) != 0;
        EXPECT_EQ(m.trace, std::vector<std::string>{"login"});
        g_login_script = Typing("admin", "secret pass phrase");
        m.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
        open_after_login = ::IsWindow(m.m_hWnd) != 0;
    });
    EXPECT_TRUE(open_after_cancel);
    EXPECT_FALSE(open_after_login);
}

TEST_F(LockTest, TheTrayAsksForTheLoginWhileLocked)
{
    // The test tray is switched on before Minimize, which is expected to hide the window into it.
    UiTestSetTrayAvailable(1);
    RunMain([&](TracedMainDlg &m) {
        m.ShowLockState(false);
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_MINIMIZE, BN_CLICKED), 0);
        ASSERT_EQ(m.trayHidden, 1);
        m.ShowLockState(true);
        /* Show and the icon's double click, cancelled: the window stays hidden. */
        g_login_script = Cancelling();
        m.SendMessage(WM_COMMAND, ID_TRAY_SHOW, 0);
        UiTestTrayMouse(m.m_hWnd, IDR_TRAY, WM_LBUTTONDBLCLK);
        PumpWaitingMessages();
        // Two ways back, the menu's Show and the icon's double click, and one login for each.
        EXPECT_EQ(m.trace, (std::vector<std::string>{"login", "login"}));
        EXPECT_FALSE(m.IsWindowVisible());
        EXPECT_EQ(m.trayHidden, 1);
        /* Exit cancelled: the program goes on. */
        m.SendMessage(WM_COMMAND, ID_TRAY_EXIT, 0);
        EXPECT_TRUE(::IsWindow(m.m_hWnd));
        /* A good login on the double click brings it back unlocked. */
        g_login_script = Typing("Admin", "secret pass phrase");
        UiTestTrayMouse(m.m_hWnd, IDR_TRAY, WM_LBUTTONDBLCLK);
        PumpWaitingMessages();
        EXPECT_TRUE(m.IsWindowVisible());
        EXPECT_EQ(m.trayHidden, 0);
        EXPECT_EQ(m.locked, 0);
        EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(m.m_hWnd, IDC_LOGOUT)));
        EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(m.m_hWnd, IDC_LOGIN)));
    });
}

TEST_F(LockTest, LoginAndLogoutButtonsShowTheLockState)
{
    RunMain([&](TracedMainDlg &m) {
        EXPECT_EQ(m.locked, 1);
        // A wrong password leaves one box and an open dialog, which OnModal cancels. The later
        // "ADMIN" shows that the user name is matched without regard to case.
        g_login_script = Typing("Admin", "wrong");
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_LOGIN, BN_CLICKED), 0);
        EXPECT_EQ(m.locked, 1);
        g_login_script = Typing("ADMIN", "secret pass phrase");
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_LOGIN, BN_CLICKED), 0);
        EXPECT_EQ(m.locked, 0);
        EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(m.m_hWnd, IDC_LOGOUT)));
        // The answer stays in force for every later box until it is changed: No first, which keeps
        // the user logged in, then Yes.
        g_box_answer = IDNO;
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_LOGOUT, BN_CLICKED), 0);
        EXPECT_EQ(m.locked, 0);
        g_box_answer = IDYES;
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_LOGOUT, BN_CLICKED), 0);
        EXPECT_EQ(m.locked, 1);
        EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(m.m_hWnd, IDC_LOGIN)));
        EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(m.m_hWnd, IDC_LOGOUT)));
    });
    EXPECT_EQ(g_boxes, (std::vector<std::string>{"Invalid Password !!", "Do you really want to logout the user?\r\n\r\n",
                                                 "Do you really want to logout the user?\r\n\r\n"}));
}

// A dialog of the settings kind, for the automatic logout to cancel.
class SomeSettingsDlg : public CSettingsDialog {
public:
    // Any CSettingsDialog will do, so it borrows the account dialog's template.
    explicit SomeSettingsDlg(CWnd *parent) : CSettingsDialog(IDD_ACCOUNT, parent) {}
};

TEST_F(LockTest, ActivityPostponesTheAutomaticLogoutWhichCancelsAnOpenDialog)
{
    INT_PTR dialog_result = 0;
    RunMain([&](TracedMainDlg &m) {
        m.ShowLockState(false);
        OnlyTheMinuteTick(m);
        m.autoLogout = 1;
        m.autoLogoutMinutes = 1;
        m.activity = 0;
        // The idle count already stands at the limit of 1, so it is the mouse move below that has
        // to keep the next tick from locking.
        m.idleMinutes = 1;
        /* A mouse move during the minute keeps the window unlocked. */
        m.PostMessage(WM_MOUSEMOVE, 0, MAKELPARAM(400, 300));
        PumpWaitingMessages();
        UiTestAdvanceClock(CMainDlg::kMinutePeriod);
        EXPECT_EQ(m.locked, 0);
        /* The next minute without activity locks, with a 1618 Hz beep of
         * 500 ms, and the dialog open then is cancelled. */
        DWORD frequency = 0, duration = 0;
        // The beep count runs on, so it is read first and the check asks for exactly one more.
        const int beeps = UiTestBeeps(&frequency, &duration);
        g_other_script = [&](CDialog &d) {
            UiTestAdvanceClock(CMainDlg::kMinutePeriod);
            // Checked inside the script on purpose. OnModal cancels a dialog left open, so the
            // final IDCANCEL would look the same if the lock had not touched it; only a result set
            // by this point shows that the lock did it.
            EXPECT_NE(d.m_nModalResult, -1) << "cancelled by the lock";
        };
        SomeSettingsDlg dlg(&m);
        dialog_result = dlg.DoModal();
        EXPECT_EQ(m.locked, 1);
        EXPECT_EQ(UiTestBeeps(&frequency, &duration), beeps + 1);
        EXPECT_EQ(frequency, 1618u);
        EXPECT_EQ(duration, 500u);
    });
    EXPECT_EQ(dialog_result, IDCANCEL);
}

// "Auto logout after" N minutes, set in Security Settings: the window locks
// at the N-th minute tick in a row without activity, not one earlier.
TEST_F(LockTest, TheAutomaticLogoutComesAtTheNthMinuteWithoutActivity)
{
    RunMain([&](TracedMainDlg &m) {
        OnlyTheMinuteTick(m);
        for (int minutes : {1, 3}) {
            SCOPED_TRACE(std::to_string(minutes) + " minutes");
            // The first round ends locked, so each round unlocks again.
            m.ShowLockState(false);
            g_other_script = [&](CDialog &d) {
                d.CheckDlgButton(IDC_SEC_AUTO_LOGOUT, BST_CHECKED);
                d.SetDlgItemText(IDC_SEC_MINUTES, std::to_string(minutes).c_str());
                d.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            };
            // Set through the dialog and its button rather than in the member, so the path from
            // the typed minutes to the running logout is covered as well.
            m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SECURITY_SETTINGS, BN_CLICKED), 0);
            g_other_script = nullptr;
            ASSERT_EQ(m.autoLogoutMinutes, minutes);
            /* The last activity: a mouse move within this minute. */
            m.PostMessage(WM_MOUSEMOVE, 0, MAKELPARAM(400, 300));
            PumpWaitingMessages();
            UiTestAdvanceClock(CMainDlg::kMinutePeriod);
            ASSERT_EQ(m.locked, 0);
            // The tick just passed used up the mouse move and does not count as quiet. With 3
            // minutes, two quiet ticks pass here unlocked and the one after the loop locks; with 1
            // the loop does not run and the next tick locks.
            for (int quiet = 1; quiet < minutes; ++quiet) {
                UiTestAdvanceClock(CMainDlg::kMinutePeriod);
                EXPECT_EQ(m.locked, 0) << "after " << quiet << " quiet minutes";
            }
            UiTestAdvanceClock(CMainDlg::kMinutePeriod);
            EXPECT_EQ(m.locked, 1) << "after " << minutes << " quiet minutes";
        }
    });
}

// ---- the login dialog and the store ----

struct LoginCase {
    // The focus is the control that must hold it after the refusal, so the user can correct that
    // field; it is not read for a login that succeeds.
    const char *user, *password;
    const char *message; // nullptr: logged in
    int focus;
};

TEST_F(LockTest, TheLoginDialogChecksUserAndPasswordInOrder)
{
    // Each row passes the checks before its own: both fields empty names the user first, and "Bob"
    // is refused for the name although the password is right. "Secret pass phrase" and "secret"
    // show that the password's case counts and that its beginning is not enough, while "aDMIN"
    // passes.
    const LoginCase cases[] = {
        {"", "", "Please Input User Name !", IDC_LOGIN_USER},
        {"Admin", "", "Please Input Password !", IDC_LOGIN_PASSWORD},
        {"Bob", "secret pass phrase", "Invalid User Name !!", IDC_LOGIN_USER},
        {"Admin", "Secret pass phrase", "Invalid Password !!", IDC_LOGIN_PASSWORD},
        {"Admin", "secret", "Invalid Password !!", IDC_LOGIN_PASSWORD},
        {"aDMIN", "secret pass phrase", nullptr, 0},
    };
    for (const LoginCase &c : cases) {
        g_boxes.clear();
        int focus = 0;
        CString shown_user;
        g_login_script = [&](CDialog &d) {
            // The offered name is read before it is typed over, and the focus after the attempt
            // but before OnModal closes the dialog.
            d.GetDlgItemText(IDC_LOGIN_USER, shown_user);
            Typing(c.user, c.password)(d);
            focus = ::GetDlgCtrlID(::GetFocus());
        };
        CLoginDlg dlg;
        const INT_PTR result = dlg.DoModal();
        EXPECT_EQ(std::string(shown_user), "Admin") << "the stored user name is offered";
        if (c.message == nullptr) {
            EXPECT_EQ(result, IDOK) << c.user;
            EXPECT_TRUE(g_boxes.empty());
            continue;
        }
        // A refused login does not end the dialog; this result comes from OnModal's cancel.
        EXPECT_EQ(result, IDCANCEL) << c.user << "/" << c.password;
        EXPECT_EQ(g_boxes, std::vector<std::string>{c.message}) << c.user << "/" << c.password;
        EXPECT_EQ(focus, c.focus) << c.message;
    }
}

// Without a store the first start asks for the account; a store of the old
// form whose password is empty does too; a damaged one unlocks nothing.
TEST_F(LockTest, TheStoreDecidesBetweenLoginFirstAccountAndRefusal)
{
    std::string note;
    CString note_text;
    // Notes which of the two dialogs came and types nothing, so every run ends in IDCANCEL. An
    // empty note afterwards means that no dialog opened at all.
    g_login_script = [&](CDialog &d) {
        note = dynamic_cast<CAccountDlg *>(&d) != nullptr ? "account" : "login";
        d.GetDlgItemText(IDC_ACCOUNT_NOTE, note_text);
    };
    std::remove(store_.c_str());
    EXPECT_EQ(RunLogin(nullptr), IDCANCEL);
    EXPECT_EQ(note, "account");
    EXPECT_EQ(std::string(note_text), kNoAccountNote);

    {
        std::ofstream old(store_, std::ios::trunc);
        old << "0\n" << 0x14 << "\n" << 0x16 << "\n"; /* empty password, user "AA" */
    }
    note.clear();
    EXPECT_EQ(RunLogin(nullptr), IDCANCEL);
    EXPECT_EQ(note, "account");
    EXPECT_EQ(std::string(note_text), kEmptyPasswordNote);

    {
        std::ofstream broken(store_, std::ios::trunc);
        // The marker makes it a store of the new form, and the lines after it cannot be read as a
        // record. That must lead to refusal, not to the first account dialog, or damaging the file
        // would be a way to set a new password.
        broken << std::string(engine::kLoginStoreMarker) << "\nzz\nnot a hash\n";
    }
    note.clear();
    g_boxes.clear();
    EXPECT_EQ(RunLogin(nullptr), IDCANCEL);
    EXPECT_TRUE(note.empty()) << "no dialog on a damaged store";
    ASSERT_EQ(g_boxes.size(), 1u);
    // rfind with position 0 tests the beginning only; the rest of the message is left open.
    EXPECT_EQ(g_boxes[0].rfind("The login store is damaged: Tessavue stays locked.", 0), 0u) << g_boxes[0];
}

struct AccountCase {
    const char *user, *password, *confirm;
    const char *message; // nullptr: stored
};

TEST_F(LockTest, TheFirstAccountFollowsThePasswordRulesAndThenLogsIn)
{
    std::remove(store_.c_str());
    const std::string long_password(64, 'p');
    // The three refused rows must store nothing, since each following row needs the first account
    // dialog to come again. The last one stores the account that the rest of the test uses, and
    // its 64 characters show that a long password is taken.
    const AccountCase cases[] = {
        {"", "abcdefgh", "abcdefgh", "Please Input User Name !"},
        {"Operator", "", "", "The password may not be empty."},
        {"Operator", "abcdefgh", "abcdefgH", "Invalid Confirm Password !!"},
        {"Operator", long_password.c_str(), long_password.c_str(), nullptr},
    };
    for (const AccountCase &c : cases) {
        g_boxes.clear();
        g_login_script = [&](CDialog &d) {
            d.SetDlgItemText(IDC_LOGIN_USER, c.user);
            d.SetDlgItemText(IDC_LOGIN_PASSWORD, c.password);
            d.SetDlgItemText(IDC_LOGIN_CONFIRM, c.confirm);
            d.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        };
        const INT_PTR result = RunLogin(nullptr);
        if (c.message == nullptr) {
            // Creating the account counts as the login; no second dialog is asked for.
            EXPECT_EQ(result, IDOK);
            EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
        } else {
            EXPECT_EQ(result, IDCANCEL) << c.message;
            EXPECT_EQ(g_boxes, std::vector<std::string>{c.message});
        }
    }
    const engine::LoginStoreRead store = engine::ReadLoginStore(store_);
    ASSERT_EQ(store.state, engine::LoginStoreState::Ready);
    EXPECT_EQ(store.record.user, "Operator");

    /* A store that cannot be written is said so; nothing unlocks. */
    const std::string blocked = home_ + "/config/vistrel/" + engine::kLoginStoreName;
    std::remove(blocked.c_str());
    // A folder in the place of the store's file makes the write fail.
    ASSERT_TRUE(engine::MakePrivateFolder(blocked));
    g_boxes.clear();
    g_login_script = [](CDialog &d) {
        d.SetDlgItemText(IDC_LOGIN_USER, "Operator");
        d.SetDlgItemText(IDC_LOGIN_PASSWORD, "abcdefgh");
        d.SetDlgItemText(IDC_LOGIN_CONFIRM, "abcdefgh");
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    };
    EXPECT_EQ(RunLogin(nullptr), IDCANCEL);
    EXPECT_EQ(g_boxes, std::vector<std::string>{"The account could not be stored in \"" + blocked + "\"."});
    ::rmdir(blocked.c_str());
    ASSERT_TRUE(engine::WriteLoginStore(store_, long_password, "Operator"));
    // The record was read before the store was blocked and is still in memory, so this checks the
    // account as the dialog itself had stored it.
    EXPECT_TRUE(engine::CheckPassword(store.record, long_password));
    g_login_script = Typing("operator", long_password.c_str());
    EXPECT_EQ(RunLogin(nullptr), IDOK);
}

// ---- the settings dialogs act on the window ----

void ClickIn(CDialog &d, int id) { d.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

TEST_F(LockTest, WhatTheSettingsDialogsSaveTakesEffectInTheWindow)
{
    RunMain([&](TracedMainDlg &m) {
        m.ShowLockState(false);
        // The script works the dialog, run opens it and tells whether it saved, and check looks at
        // the window's own values afterwards. The steps share one window, so what an earlier one
        // saved still holds later.
        struct Step {
            const char *name;
            std::function<void(CDialog &)> script;
            std::function<bool()> run;
            std::function<void()> check;
        };
        const Step steps[] = {
            {"Security",
             [](CDialog &d) {
                 d.SetDlgItemText(IDC_SEC_MINUTES, "7");
                 d.SendDlgItemMessage(IDC_SEC_MOTION_LEVEL, TBM_SETPOS, TRUE, 5);
                 ClickIn(d, IDOK);
             },
             [&] { return m.RunSecuritySettings(); },
             [&] {
                 EXPECT_EQ(m.autoLogoutMinutes, 7);
                 EXPECT_EQ(m.motionLevel, 1) << "High is the most sensitive level";
                 EXPECT_EQ(m.alertSettings.smtpPort, 25);
             }},
            {"timed snapshots",
             [](CDialog &d) {
                 // The interval in force is one more than the number typed: 60 gives 61.
                 d.SetDlgItemText(IDC_IMG_INTERVAL, "60");
                 ClickIn(d, IDC_IMG_OK);
             },
             [&] { return m.RunImageSettings(); }, [&] { EXPECT_EQ(m.timerSnapInterval, 61); }},
            {"channels",
             [](CDialog &d) {
                 d.CheckDlgButton(IDC_CH_FAST_TURNING, BST_UNCHECKED);
                 d.SetDlgItemText(IDC_CH_TURNING_TIME, "9");
                 ClickIn(d, IDC_CH_OK);
             },
             [&] { return m.RunChannelSettings(); },
             [&] {
                 EXPECT_EQ(m.fastTurningDelay, 200);
                 EXPECT_EQ(m.channelSettings[6], "9");
             }},
            {"monitor",
             [](CDialog &d) {
                 d.CheckDlgButton(IDC_MON_SCAN, BST_CHECKED);
                 ClickIn(d, IDC_MON_OK);
             },
             [&] { return m.RunMonitorSettings(); }, [&] { EXPECT_EQ(m.monitorMode, 2); }},
            {"system",
             [](CDialog &d) {
                 d.SetDlgItemText(IDC_SYS_COUNTER, "5");
                 ClickIn(d, IDOK);
             },
             [&] { return m.RunSystemSettings(); },
             [&] {
                 const std::string path = m.recordPath.GetString();
                 // "/REC-00005.avi" is 14 characters long: the counter 5 is padded to five digits.
                 EXPECT_EQ(path.substr(path.size() - 14), "/REC-00005.avi") << path;
                 EXPECT_FALSE(m.recordPathCustom);
             }},
        };
        for (const Step &step : steps) {
            g_boxes.clear();
            g_other_script = step.script;
            EXPECT_TRUE(step.run()) << step.name;
            // A dialog that left this set would make the window believe that one is still open.
            EXPECT_EQ(m.dialogOpen, 0) << step.name;
            EXPECT_TRUE(g_boxes.empty()) << step.name << ": " << g_boxes.front();
            step.check();
        }
        /* The automatic logout cancels the Security dialog: nothing is saved. */
        m.autoLogoutMinutes = 1;
        m.activity = 0;
        OnlyTheMinuteTick(m);
        g_other_script = [](CDialog &d) {
            d.SetDlgItemText(IDC_SEC_MINUTES, "42");
            // The lock comes while the dialog holds the unsaved 42, and OK is never pressed.
            UiTestAdvanceClock(2 * CMainDlg::kMinutePeriod);
        };
        EXPECT_FALSE(m.RunSecuritySettings());
        EXPECT_EQ(m.locked, 1);
        // Still the 7 saved by the first step: neither the 1 put straight into the running window
        // nor the 42 typed into the cancelled dialog reached the settings.
        EXPECT_EQ(m.alertSettings.autoLogoutMinutes, 7);
        /* Without an audio device the alarm says so. */
        g_boxes.clear();
        m.noAudioDevice = 1;
        m.PlayAlarmSound();
        EXPECT_EQ(g_boxes, std::vector<std::string>{"Not found valid Audio device. Disable Alarm!"});
    });
}

// A box open when the minute tick locks is cancelled with its dialog: the
// answer the next person gives changes nothing.
TEST_F(LockTest, TheAutomaticLogoutCancelsAnOpenQuestionAndItsDialog)
{
    RunMain([&](TracedMainDlg &m) {
        OnlyTheMinuteTick(m);
        m.ShowLockState(false);
        m.autoLogoutMinutes = 1;
        m.activity = 0;
        // Two minute ticks with a limit of one minute, run while the box is open.
        const auto lock_meanwhile = [] { UiTestAdvanceClock(2 * CMainDlg::kMinutePeriod); };
        /* The account change's question, answered Yes after the lock. */
        g_box_answer = IDYES;
        g_other_script = [&](CDialog &d) {
            d.SetDlgItemText(IDC_SYS_PASSWORD, "taken over");
            d.SetDlgItemText(IDC_SYS_CONFIRM, "taken over");
            // The right current password is given and the question is answered Yes, so nothing but
            // the lock can stop the change.
            d.SetDlgItemText(IDC_SYS_CURRENT_PASSWORD, "secret pass phrase");
            // Set just before OK, so that it runs in the question and not in an earlier box.
            g_while_box_open = lock_meanwhile;
            d.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        };
        EXPECT_FALSE(m.RunSystemSettings());
        EXPECT_EQ(m.locked, 1);
        EXPECT_EQ(g_boxes, std::vector<std::string>{"Do you really want to change the User&Password?\r\n\r\n"});
        const engine::LoginStoreRead store = engine::ReadLoginStore(store_);
        // Read from the store again, since the window's return value alone would not show that the
        // file was left as it was.
        EXPECT_TRUE(engine::CheckPassword(store.record, "secret pass phrase")) << "the account is unchanged";

        /* Logout's question, answered No after the lock: the window stays locked. */
        m.ShowLockState(false);
        m.activity = 0;
        g_boxes.clear();
        g_box_answer = IDNO;
        // RecordBox dropped the action after its first use, so it has to be set again. The late No
        // must not be taken as a wish to stay logged in.
        g_while_box_open = lock_meanwhile;
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_LOGOUT, BN_CLICKED), 0);
        EXPECT_EQ(g_boxes, std::vector<std::string>{"Do you really want to logout the user?\r\n\r\n"});
        EXPECT_EQ(m.locked, 1);
        EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(m.m_hWnd, IDC_LOGIN)));
    });
}

} // namespace
