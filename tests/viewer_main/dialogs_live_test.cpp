// The viewer's dialogs under a real X server with real input (XTest), on the
// simulated device: a wrong password's box is answered by one Enter, the main
// window takes no clicks while the About box is open, and Snap Shot writes a
// BMP and a JPEG through Qt's file dialog with a typed name, asks before it
// replaces a file and closes on Escape. The window is unlocked by typing the
// password into the login dialog.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QMouseEvent>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dialog_robot.h"
#include "dialog_ids.h"
#include "dialogs_settings.h"
#include "engine/overlay.h"
#include "engine/login_store.h"
#include "engine/user_folders.h"
#include "gpio/test.h"
#include "jpeg_support.h"
#include "kernel/ke.h"
#include "kernel/user.h"
#include "login_dlg.h"
#include "login_suite.h"
#include "main_dlg.h"
#include "media_fixture.h"
#include "resource_ids.h"
#include "resources.h"
#include "splash_dlg.h"
#include "ui/dialoghook.h"
#include "ui/test.h"
#include "user_folders_fixture.h"
#include "viewer_app.h"

/* After the layer's headers: Xlib's macros would rename their words. */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using orvtest::DialogRobot;

[[maybe_unused]] const bool kGstreamer = [] {
    mediatest::init_gstreamer({"coreelements", "app", "videoconvertscale", "avi", "audiotestsrc", "audioconvert",
                               "audioresample", "jpeg"});
    return true;
}();

constexpr const char *kPassword = "secret pass phrase";

// What the application showed: the message boxes' texts, the file dialogs
// opened, and where the last mouse move reached a window.
class Seen : public QObject {
public:
    std::vector<std::string> boxes;
    int file_dialogs = 0;
    QPoint last_move{-1, -1};

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *box = qobject_cast<QMessageBox *>(object))
                boxes.push_back(box->text().toStdString());
            else if (qobject_cast<QFileDialog *>(object) != nullptr)
                ++file_dialogs;
        } else if (event->type() == QEvent::MouseMove) {
            last_move = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
        }
        return false;
    }
};

template <class Dialog>
Dialog *Active()
{
    return dynamic_cast<Dialog *>(CWnd::FromHandlePermanent(::GetActiveWindow()));
}

class DialogsLive : public windowtest::LoginSuite {
protected:
    void SetUp() override
    {
        const char *platform = std::getenv("QT_QPA_PLATFORM");
        if (std::getenv("DISPLAY") == nullptr || platform == nullptr || std::string(platform) != "xcb")
            GTEST_SKIP() << "no X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        int event, error, major, minor;
        ASSERT_TRUE(XTestQueryExtension(display_, &event, &error, &major, &minor));
        folders_.emplace("vistrel-dialogs-");
        home_ = folders_->path();
        ASSERT_TRUE(engine::WriteLoginStore(engine::ViewerConfigFile(engine::kLoginStoreName), kPassword, "Admin"));
        std::string why;
        ASSERT_TRUE(mediatest::start_host(&why)) << why;
        /* The save dialog opens in the current folder. */
        char here[4096];
        ASSERT_NE(::getcwd(here, sizeof here), nullptr);
        cwd_ = here;
        ASSERT_EQ(::chdir(home_.c_str()), 0);
        UiSetDialogHook(nullptr, nullptr);
        CSplashDlg::progress() = CSplashDlg::Progress{};
        previous_ = UiTestSetModalHook(OnModal, this);
    }

    void TearDown() override
    {
        if (display_ == nullptr)
            return;
        UiTestSetModalHook(previous_, nullptr);
        NyTestClose(); /* the input switch's handle on the device */
        PumpWaitingMessages();
        if (!cwd_.empty()) {
            EXPECT_EQ(::chdir(cwd_.c_str()), 0);
        }
        XCloseDisplay(display_);
        folders_.reset();
    }

    // Runs the main window; `plan` gives the robot its steps after the
    // login (LogIn's, or the steps `login` gives), and the window closes
    // when they are done (or stuck).
    void Run(const std::function<void(CMainDlg &)> &plan, const std::function<void()> &login = {})
    {
        plan_ = plan;
        login_ = login;
        CMainDlg dlg;
        main_ = &dlg;
        dlg.DoModal();
        main_ = nullptr;
        ASSERT_TRUE(ran_) << "the main window ran the plan";
    }

    static void OnModal(void *context, HWND dialog)
    {
        auto *self = static_cast<DialogsLive *>(context);
        CWnd *object = CWnd::FromHandlePermanent(dialog);
        if (auto *splash = dynamic_cast<CSplashDlg *>(object)) {
            splash->EndDialog(IDOK);
            return;
        }
        if (object == self->main_ && !self->ran_) {
            self->ran_ = true;
            self->RunPlan();
        } else if (object != self->main_) {
            self->opened_.push_back(dialog);
        }
    }

    void RunPlan()
    {
        qApp->installEventFilter(&seen_);
        robot_.CloseWith([this] {
            /* The innermost dialog of ours still open. */
            while (!opened_.empty() && !::IsWindow(opened_.back()))
                opened_.pop_back();
            auto *dialog = opened_.empty() ? nullptr : dynamic_cast<CDialog *>(CWnd::FromHandlePermanent(opened_.back()));
            if (dialog == nullptr)
                return false;
            dialog->EndDialog(IDCANCEL);
            return true;
        });
        /* Real keys go where the X server has the focus: no step before it is where Qt has it. */
        robot_.Require([this] {
            QWidget *active = QApplication::activeWindow();
            if (active == nullptr)
                return true;
            ::Window focus = 0;
            int revert = 0;
            XGetInputFocus(display_, &focus, &revert);
            return focus == static_cast<::Window>(active->winId());
        });
        if (login_)
            login_();
        else
            LogIn();
        plan_(*main_);
        robot_.Start();
        /* Real time for the X server and the window thread: each step waits 3 s at most. */
        while (!robot_.Finished()) {
            PumpWaitingMessages();
            ::Sleep(20);
        }
        EXPECT_TRUE(robot_.Done()) << "every step came in time; stuck after " << robot_.Acted();
        qApp->removeEventFilter(&seen_);
        if (::IsWindow(main_->m_hWnd))
            main_->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CLOSE, BN_CLICKED), 0);
    }

    // A click on the locked window asks for the login; the password typed
    // (the user name is filled in) unlocks it.
    void LogIn()
    {
        robot_.When([] { return true; }, [this] { ClickCentre(main_->GetDlgItem(CMainDlg::PaneId(1))->m_hWnd); });
        robot_.When([] { return Active<CLoginDlg>() != nullptr; },
                    [this] {
                        Key(XK_Tab);
                        Type(kPassword);
                        Key(XK_Return);
                    });
        robot_.When([this] { return MainIsBack() && main_->locked == 0; }, [] {});
    }

    // ---- real input ----

    void Key(KeySym symbol, KeySym modifier = NoSymbol)
    {
        if (modifier != NoSymbol)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, modifier), True, 0);
        KeyCode code = XKeysymToKeycode(display_, symbol);
        XTestFakeKeyEvent(display_, code, True, 0);
        XTestFakeKeyEvent(display_, code, False, 0);
        if (modifier != NoSymbol)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, modifier), False, 0);
        XFlush(display_);
    }
    void Type(const char *text) /* lower-case letters, digits and spaces */
    {
        for (const char *c = text; *c != '\0'; ++c)
            Key(*c == ' ' ? XK_space : static_cast<KeySym>(*c));
    }
    void Move(QPoint at)
    {
        XTestFakeMotionEvent(display_, -1, at.x(), at.y(), 0);
        XFlush(display_);
    }
    void Click(QPoint at)
    {
        Move(at);
        XTestFakeButtonEvent(display_, 1, True, 0);
        XTestFakeButtonEvent(display_, 1, False, 0);
        XFlush(display_);
    }
    void ClickCentre(HWND window)
    {
        RECT r;
        ::GetWindowRect(window, &r);
        Click(QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    }
    void ClickButton(int id) { ClickCentre(main_->GetDlgItem(id)->m_hWnd); }

    // Types a name into the save dialog and picks a type from its list by
    // keys, then Enter; first, with the dialog up, the frame tick takes the
    // picture, as it does while a person reads the dialog. The dialog opens
    // where the last one in the process was left (in a run before this one,
    // another test's folder): the person goes to the test's folder first.
    void SaveAs(const char *name, int type_downs)
    {
        robot_.When(
            [this] {
                return qobject_cast<QFileDialog *>(QApplication::activeModalWidget()) != nullptr &&
                       main_->snapRequested == 0;
            },
            [] {});
        robot_.When<QFileDialog>([this, name, type_downs](QFileDialog &dialog) {
            if (dialog.directory().absolutePath() != QDir(QString::fromStdString(home_)).absolutePath())
                dialog.setDirectory(QString::fromStdString(home_));
            Type(name);
            if (type_downs > 0) {
                auto *types = dialog.findChild<QComboBox *>("fileTypeCombo");
                ASSERT_NE(types, nullptr);
                Click(types->mapToGlobal(types->rect().center()));
            }
        });
        if (type_downs > 0)
            robot_.When([] { return QApplication::activePopupWidget() != nullptr; },
                        [this, type_downs] {
                            for (int i = 0; i < type_downs; ++i)
                                Key(XK_Down);
                            Key(XK_Return);
                        });
        robot_.When<QFileDialog>([this](QFileDialog &) { Key(XK_Return); });
    }

    std::string File(const char *name) const { return home_ + "/" + name; }
    static std::string Read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    /* No dialog over the main window any more. */
    bool MainIsBack() const
    {
        HWND active = ::GetActiveWindow();
        return QApplication::activeModalWidget() == nullptr && (active == nullptr || active == main_->m_hWnd);
    }

    Display *display_ = nullptr;
    std::optional<windowtest::UserFolders> folders_;
    std::string home_, cwd_;
    UI_MODAL_HOOK previous_ = nullptr;
    CMainDlg *main_ = nullptr;
    std::function<void(CMainDlg &)> plan_;
    std::function<void()> login_;
    bool ran_ = false;
    std::vector<HWND> opened_; /* dialogs of ours that ran modally, innermost last */
    DialogRobot robot_;
    Seen seen_;
};

// A wrong password: one box, closed by one Enter, and the login dialog is
// there again for the right one.
TEST_F(DialogsLive, OneEnterAnswersTheWrongPasswordsBox)
{
    Run([this](CMainDlg &m) {
        robot_.When([] { return true; }, [this, &m] { ClickButton(IDC_LOGOUT); });
        robot_.When<QMessageBox>([this](QMessageBox &) { Key(XK_Return); }); /* Yes: log out */
        robot_.When([this, &m] { return m.locked == 1 && MainIsBack(); }, [this, &m] {
            ClickCentre(m.GetDlgItem(CMainDlg::PaneId(1))->m_hWnd);
        });
        robot_.When([] { return Active<CLoginDlg>() != nullptr; }, [this] {
            Key(XK_Tab);
            Type("wrong");
            Key(XK_Return);
        });
        robot_.When<QMessageBox>([this](QMessageBox &) { Key(XK_Return); });
        robot_.When([] { return Active<CLoginDlg>() != nullptr && QApplication::activeModalWidget() == nullptr; },
                    [this] {
                        Key(XK_a, XK_Control_L); /* the refused password, selected */
                        Type(kPassword);
                        Key(XK_Return);
                    });
        robot_.When([&m] { return m.locked == 0; }, [] {});
    });
    EXPECT_EQ(seen_.boxes,
              (std::vector<std::string>{"Do you really want to logout the user?\r\n\r\n", "Invalid Password !!"}));
}

// The login dialog opens with the stored name ("Admin") in USER: a name
// typed replaces it. A wrong one is refused and the dialog puts the focus
// back on USER, where the right name typed replaces it, as the password
// typed replaces the one left in its field.
TEST_F(DialogsLive, ATypedUserNameReplacesTheOneShown)
{
    auto type_login = [this](const char *user) {
        Type(user);
        Key(XK_Tab);
        Type(kPassword);
        Key(XK_Return);
    };
    Run([](CMainDlg &) {},
        [&] {
            robot_.When([] { return true; }, [this] { ClickCentre(main_->GetDlgItem(CMainDlg::PaneId(1))->m_hWnd); });
            robot_.When([] { return Active<CLoginDlg>() != nullptr; }, [&] { type_login("guest"); });
            robot_.When<QMessageBox>([this](QMessageBox &) { Key(XK_Return); });
            robot_.When([] { return Active<CLoginDlg>() != nullptr && QApplication::activeModalWidget() == nullptr; },
                        [&] { type_login("admin"); });
            robot_.When([this] { return MainIsBack() && main_->locked == 0; }, [] {});
        });
    EXPECT_EQ(seen_.boxes, std::vector<std::string>{"Invalid User Name !!"});
}

// In Channel Settings what is typed into a description reached by Tab or
// Shift+Tab, or the first one, replaces its text; a click in one places the
// caret at the click, and what is typed goes in there. The descriptions,
// blanks and all, are saved by Enter and shown in the panes.
TEST_F(DialogsLive, ChannelDescriptionsReachedByTabAndShiftTabAreTypedOver)
{
    const std::string ini = engine::ViewerConfigFile("Tovane.ini");
    enginetest::WriteFile(ini, "gate\nyard\nhall\n\n1\n15\n1\n");
    std::string labels[4];
    Run([&](CMainDlg &m) {
        robot_.When([] { return true; }, [this] { ClickButton(IDC_CHANNEL_SETTINGS); });
        robot_.When([] { return Active<CChannelDlg>() != nullptr; }, [this] {
            Type("front door"); /* the first description */
            Key(XK_Tab);
            Type("back yard");
            Key(XK_Tab, XK_Shift_L); /* back to the first */
            Type("main gate");
            /* A click right of the third one's text: the caret at its end. */
            CWnd *third = Active<CChannelDlg>()->GetDlgItem(IDC_CH_DESCRIPTION_3);
            RECT r;
            third->GetWindowRect(&r);
            Click(QPoint(r.right - 10, (r.top + r.bottom) / 2));
        });
        robot_.When([] { return Active<CChannelDlg>() != nullptr && ::GetDlgCtrlID(::GetFocus()) == IDC_CH_DESCRIPTION_3; },
                    [this] {
            Type(" road");
            Key(XK_Return);
        });
        robot_.When([this] { return MainIsBack(); }, [&] {
            for (int ch = 0; ch < 4; ++ch)
                labels[ch] = GetChannelOverlay(ch)->label;
        });
    });
    EXPECT_EQ(enginetest::ReadFile(ini), "main gate\nback yard\nhall road\n\n1\n15\n1\n");
    EXPECT_EQ(labels[0], "CH1 main gate");
    EXPECT_EQ(labels[1], "CH2 back yard");
    EXPECT_EQ(labels[2], "CH3 hall road");
    EXPECT_TRUE(seen_.boxes.empty()) << seen_.boxes.front();
}

// While the About box is open the main window's layout radio and Snap Shot
// button take no clicks; Enter closes the box, and the radio works again.
TEST_F(DialogsLive, TheMainWindowTakesNoClicksWhileTheAboutBoxIsOpen)
{
    BYTE layout_under_about = 255;
    Run([&](CMainDlg &m) {
        robot_.When([] { return true; }, [this] { ClickButton(IDC_ABOUT); });
        robot_.When([] { return Active<CAboutDlg>() != nullptr; }, [this] {
            ClickButton(IDC_LAYOUT_1);
            ClickButton(IDC_SNAPSHOT);
            /* Then a move over the box: once it arrives the clicks before it were handled. */
            RECT r;
            ::GetWindowRect(::GetActiveWindow(), &r);
            Move(QPoint(r.left + 5, r.top + 5));
        });
        robot_.When(
            [this] {
                RECT r;
                ::GetWindowRect(::GetActiveWindow(), &r);
                return seen_.last_move == QPoint(r.left + 5, r.top + 5);
            },
            [&] {
                layout_under_about = m.layoutMode;
                Key(XK_Return);
            });
        robot_.When([this] { return MainIsBack(); }, [this] { ClickButton(IDC_LAYOUT_1); });
        robot_.When([&m] { return m.layoutMode == 1; }, [] {});
    });
    EXPECT_EQ(layout_under_about, 0) << "the layout radio took a click under the About box";
    EXPECT_EQ(seen_.file_dialogs, 0) << "Snap Shot took a click under the About box";
}

// Snap Shot with a typed name: the BMP type chosen writes a BMP, the first
// type a JPEG; the same name again asks before replacing (No keeps the
// file), and Escape closes the dialog without a file.
TEST_F(DialogsLive, SnapShotWritesTheTypeChosenForATypedName)
{
    std::string bmp_before;
    Run([&](CMainDlg &) {
        robot_.When([] { return true; }, [this] { ClickButton(IDC_SNAPSHOT); });
        SaveAs("first", 1);
        robot_.When([this] { return MainIsBack() && ::access(File("first.bmp").c_str(), F_OK) == 0; },
                    [this] { ClickButton(IDC_SNAPSHOT); });
        SaveAs("second", 0);
        robot_.When([this] { return MainIsBack() && ::access(File("second.jpg").c_str(), F_OK) == 0; },
                    [this, &bmp_before] {
                        bmp_before = Read(File("first.bmp"));
                        ClickButton(IDC_SNAPSHOT);
                    });
        SaveAs("first", 1);
        robot_.When<QMessageBox>([this](QMessageBox &) { Key(XK_Return); }); /* No, the default */
        robot_.When<QFileDialog>([this](QFileDialog &) { Key(XK_Escape); });
        robot_.When([this] { return MainIsBack(); }, [this] { ClickButton(IDC_SNAPSHOT); });
        robot_.When<QFileDialog>([this](QFileDialog &) {
            Type("third");
            Key(XK_Escape);
        });
        robot_.When([this] { return MainIsBack(); }, [] {});
    });
    const std::string bmp = Read(File("first.bmp"));
    ASSERT_EQ(bmp.size(), 54u + 640u * 480u * 3u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bmp[at])) | static_cast<uint32_t>(static_cast<uint8_t>(bmp[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(bmp[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(bmp[at + 3])) << 24;
    };
    EXPECT_EQ(le32(18), 640u);
    EXPECT_EQ(le32(22), 480u);
    EXPECT_TRUE(bmp == bmp_before) << "No kept the file";
    enginetest::Picture picture;
    ASSERT_TRUE(enginetest::DecodeJpeg(File("second.jpg"), &picture));
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 480);
    EXPECT_EQ(seen_.boxes, std::vector<std::string>{"first.bmp already exists.\nDo you want to replace it?"});
    EXPECT_EQ(seen_.file_dialogs, 4);
    for (const char *stray : {"first", "first.jpg", "second", "second.bmp", "third", "third.jpg", "SnapCap.jpg"})
        EXPECT_NE(::access(File(stray).c_str(), F_OK), 0) << stray;
}

} // namespace
