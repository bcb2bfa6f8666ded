// A sample dialog of the class library driven headless: keyboard scripts
// through a table (Tab order, Enter and Escape, radio groups, a data check
// that refuses with its message and focus), combo and list contents, timers
// on the virtual clock (one restarted inside its own handler, a parent's
// going on under a modal dialog), a worker thread's calls, and posted
// messages that reach only the window they were posted to.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ke.h"
#include "ui/afxwin.h"
#include "ui/dialoghook.h"
#include "ui/resource.h"
#include "ui/test.h"

namespace {

enum {
    kSample = 500,
    kName = 1001,
    kMinutes = 1002,
    kModeA = 1010,
    kModeB = 1011,
    kModeC = 1012,
    kAudio = 1020,
    kCodec = 1030,
    kDevice = 1040,
    kNote = 1050,
};

const UI_CONTROL_TEMPLATE kControls[] = {
    {"Static", "Name :", kNote, 10, 12, 60, 16, WS_VISIBLE, 0},
    {"Edit", "", kName, 80, 10, 150, 20, WS_VISIBLE | WS_TABSTOP | WS_GROUP, 0},
    {"Edit", "", kMinutes, 80, 36, 40, 20, WS_VISIBLE | WS_TABSTOP, 0},
    {"Button", "Scan", kModeA, 10, 64, 80, 18, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 0},
    {"Button", "Sound", kModeB, 10, 84, 80, 18, WS_VISIBLE | BS_AUTORADIOBUTTON, 0},
    {"Button", "Still", kModeC, 10, 104, 80, 18, WS_VISIBLE | BS_AUTORADIOBUTTON, 0},
    {"Button", "Record audio", kAudio, 110, 64, 120, 18, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX, 0},
    {"ComboBox", "", kCodec, 110, 88, 150, 120, WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 0},
    {"ListBox", "", kDevice, 10, 130, 250, 60, WS_VISIBLE | WS_TABSTOP | LBS_NOTIFY, 0},
    {"Button", "OK", IDOK, 60, 200, 80, 24, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 0},
    {"Button", "Cancel", IDCANCEL, 150, 200, 80, 24, WS_VISIBLE | WS_TABSTOP, 0},
};
const UI_DIALOG_TEMPLATE kDialogs[] = {{kSample, UI_LANG_ENGLISH, "Sample", 280, 234,
                                        WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, nullptr, 8, kControls,
                                        static_cast<int>(sizeof(kControls) / sizeof(kControls[0]))}};

class CSampleDlg : public CDialog {
public:
    explicit CSampleDlg(CWnd *parent = nullptr) : CDialog(kSample, parent) {}
    CString m_name = "Hall";
    int m_minutes = 15;
    int m_mode = 0;
    int m_audio = 0;
    int m_codec = 1;
    int m_device = 0;
    int m_audio_clicks = 0;
    std::vector<DWORD> m_ticks; /* GetTickCount at each timer 5 */
    std::thread::id m_message_thread;
    std::function<void(CSampleDlg &)> m_script;
    CComboBox m_codecBox;
    CListBox m_deviceBox;

protected:
    void DoDataExchange(CDataExchange *dx) override
    {
        DDX_Text(dx, kName, m_name);
        DDV_MaxChars(dx, m_name, 12);
        DDX_Text(dx, kMinutes, m_minutes);
        DDV_MinMaxInt(dx, m_minutes, 1, 99);
        DDX_Radio(dx, kModeA, m_mode);
        DDX_Check(dx, kAudio, m_audio);
        DDX_Control(dx, kCodec, m_codecBox);
        DDX_Control(dx, kDevice, m_deviceBox);
        DDX_CBIndex(dx, kCodec, m_codec);
        DDX_LBIndex(dx, kDevice, m_device);
    }
    BOOL OnInitDialog() override
    {
        /* The controls' objects first, then their contents, then the values. */
        m_codecBox.SubclassDlgItem(kCodec, this);
        m_deviceBox.SubclassDlgItem(kDevice, this);
        for (const char *name : {"DivX", "Cinepak", "MJPEG"})
            m_codecBox.AddString(name);
        for (const char *name : {"USB Audio", "Line In"})
            m_deviceBox.AddString(name);
        CDialog::OnInitDialog();
        SetTimer(5, 100);
        return TRUE;
    }
    void OnTimer(UINT_PTR id) override
    {
        if (id != 5)
            return CDialog::OnTimer(id);
        m_ticks.push_back(GetTickCount());
        if (m_ticks.size() == 3) {
            /* Killed and restarted with another period inside its own handler. */
            KillTimer(5);
            SetTimer(5, 300);
        }
    }
    void OnAudio() { ++m_audio_clicks; }
    LRESULT OnWorker(WPARAM, LPARAM)
    {
        m_message_thread = std::this_thread::get_id();
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CSampleDlg, CDialog)
    ON_WM_TIMER()
    ON_BN_CLICKED(kAudio, OnAudio)
    ON_MESSAGE(WM_USER + 5, OnWorker)
END_MESSAGE_MAP()

/* A window with its own timer, to show that a modal dialog leaves it running. */
int FocusId() { return GetDlgCtrlID(GetFocus()); }
void Type(const char *text) { SendMessage(GetFocus(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)); }

class CParentWnd : public CWnd {
public:
    int ticks = 0;

protected:
    void OnTimer(UINT_PTR) override { ++ticks; }
};

struct Boxes {
    std::vector<std::string> texts;
    static void Answer(void *context, const UI_DIALOG_REQUEST *request, UI_DIALOG_ANSWER *answer)
    {
        static_cast<Boxes *>(context)->texts.push_back(request->Text);
        answer->Result = IDOK;
    }
};

class DialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { UiAddDialogs(kDialogs, 1); }
    void SetUp() override
    {
        KeTestSetClockMode(KeClockManual);
        UiSetDialogHook(Boxes::Answer, &boxes_);
        UiTestSetModalHook(RunScript, &dialog_);
    }
    void TearDown() override
    {
        UiTestSetModalHook(nullptr, nullptr);
        UiSetDialogHook(nullptr, nullptr);
        PumpWaitingMessages();
        KeTestSetClockMode(KeClockReal);
    }
    static void RunScript(void *context, HWND)
    {
        auto *dialog = static_cast<CSampleDlg *>(context);
        if (dialog->m_script)
            dialog->m_script(*dialog);
    }
    CSampleDlg dialog_;
    Boxes boxes_;
};

TEST_F(DialogTest, TabWalksTheTabStopsInTemplateOrderAndWraps)
{
    std::vector<int> order;
    dialog_.m_script = [&](CSampleDlg &) {
        order.push_back(FocusId());
        for (int i = 0; i < 8; ++i) {
            UiTestKey(VK_TAB);
            order.push_back(FocusId());
        }
        UiTestKey(VK_ESCAPE);
    };
    EXPECT_EQ(dialog_.DoModal(), IDCANCEL);
    EXPECT_EQ(order, (std::vector<int>{kName, kMinutes, kModeA, kAudio, kCodec, kDevice, IDOK, IDCANCEL, kName}));
}

/* The focused edit's text and its selection (start, end). */
struct EditState {
    std::string text;
    int start, end;
    bool operator==(const EditState &) const = default;
};
std::ostream &operator<<(std::ostream &out, const EditState &e)
{
    return out << '"' << e.text << "\" [" << e.start << ", " << e.end << ")";
}
EditState Focused()
{
    char text[64] = "";
    GetWindowText(GetFocus(), text, sizeof(text));
    const DWORD sel = static_cast<DWORD>(SendMessage(GetFocus(), EM_GETSEL, 0, 0));
    return EditState{text, LOWORD(sel), HIWORD(sel)};
}

// An edit the dialog gives the focus to has its whole text selected, so that
// typing replaces it: the first control at the start, one reached by Tab (and
// by Tab round the dialog), one the dialog goes to itself.
TEST_F(DialogTest, AnEditTheDialogGivesTheFocusToHasItsTextSelected)
{
    std::vector<EditState> seen;
    dialog_.m_script = [&](CSampleDlg &d) {
        seen.push_back(Focused()); /* the first control */
        UiTestKey('G');
        seen.push_back(Focused());
        UiTestKey(VK_TAB);
        seen.push_back(Focused());
        UiTestKey('4');
        UiTestKey('2');
        seen.push_back(Focused());
        for (int i = 0; i < 7; ++i) /* round the dialog to the first control */
            UiTestKey(VK_TAB);
        seen.push_back(Focused());
        d.GotoDlgCtrl(d.GetDlgItem(kMinutes));
        seen.push_back(Focused());
        UiTestKey(VK_ESCAPE);
    };
    EXPECT_EQ(dialog_.DoModal(), IDCANCEL);
    EXPECT_EQ(seen, (std::vector<EditState>{{"Hall", 0, 4},
                                            {"g", 1, 1},
                                            {"15", 0, 2},
                                            {"42", 2, 2},
                                            {"g", 0, 1},
                                            {"42", 0, 2}}));
}

/* Scripts of keys and texts, and what the dialog ends with. */
struct Ending {
    const char *name;
    std::function<void()> script;
    INT_PTR result;
    std::vector<std::string> messages;
    int minutes;
};

class EndingTest : public DialogTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(EndingTest, EndsAsTheKeysSay)
{
    const Ending &e = GetParam();
    dialog_.m_script = [&](CSampleDlg &) { e.script(); };
    EXPECT_EQ(dialog_.DoModal(), e.result);
    EXPECT_EQ(boxes_.texts, e.messages);
    EXPECT_EQ(dialog_.m_minutes, e.minutes);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EndingTest,
    ::testing::Values(
        Ending{"EnterTakesTheValues", [] {
                   UiTestKey(VK_TAB);
                   Type("42");
                   UiTestKey(VK_RETURN);
               },
               IDOK, {}, 42},
        Ending{"EscapeKeepsThem", [] {
                   UiTestKey(VK_TAB);
                   Type("42");
                   UiTestKey(VK_ESCAPE);
               },
               IDCANCEL, {}, 15},
        Ending{"EnterOnAListChoosesTheDefaultButton", [] {
                   for (int i = 0; i < 5; ++i)
                       UiTestKey(VK_TAB);
                   EXPECT_EQ(FocusId(), kDevice);
                   UiTestKey(VK_RETURN);
               },
               IDOK, {}, 15},
        Ending{"OutOfRangeIsRefusedWithFocusOnTheField", [] {
                   UiTestKey(VK_TAB);
                   Type("150");
                   UiTestKey(VK_TAB); /* away from the field */
                   UiTestKey(VK_RETURN);
                   EXPECT_EQ(FocusId(), kMinutes) << "the refusal puts the focus back";
                   Type("7");
                   UiTestKey(VK_RETURN);
               },
               IDOK, {"Please enter an integer between 1 and 99."}, 7},
        Ending{"TextIsNoNumber", [] {
                   UiTestKey(VK_TAB);
                   Type("abc");
                   UiTestKey(VK_RETURN);
                   UiTestKey(VK_ESCAPE);
               },
               IDCANCEL, {"Please enter an integer."}, 15},
        Ending{"ANameIsCutAtItsLimit", [] {
                   Type("Entrance and hall");
                   char text[32];
                   GetWindowText(GetFocus(), text, sizeof(text));
                   EXPECT_STREQ(text, "Entrance and");
                   UiTestKey(VK_RETURN);
               },
               IDOK, {}, 15}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST_F(DialogTest, RadioGroupsCheckOneButtonAndControlsExchangeTheirValues)
{
    dialog_.m_script = [&](CSampleDlg &d) {
        EXPECT_EQ(d.IsDlgButtonChecked(kModeA), BST_CHECKED) << "the exchange set the first mode";
        d.GetDlgItem(kModeA)->SetFocus();
        UiTestKey(VK_DOWN);
        EXPECT_EQ(FocusId(), kModeB);
        EXPECT_EQ(d.IsDlgButtonChecked(kModeA), BST_UNCHECKED);
        EXPECT_EQ(d.IsDlgButtonChecked(kModeB), BST_CHECKED);
        UiTestClick(d.GetDlgItem(kModeC)->m_hWnd, 5, 5, FALSE);
        EXPECT_EQ(d.GetCheckedRadioButton(kModeA, kModeC), kModeC);
        EXPECT_EQ(d.IsDlgButtonChecked(kModeB), BST_UNCHECKED);
        d.GetDlgItem(kAudio)->SetFocus();
        UiTestKey(VK_SPACE);
        CString text;
        d.m_codecBox.GetLBText(d.m_codecBox.GetCurSel(), text);
        EXPECT_EQ(text, "Cinepak") << "the exchange selected entry 1";
        d.m_codecBox.SetFocus();
        UiTestKey(VK_DOWN);
        d.m_deviceBox.SetFocus();
        d.m_deviceBox.SetCurSel(1);
        d.GetDlgItem(IDOK)->SetFocus();
        UiTestKey(VK_SPACE);
    };
    EXPECT_EQ(dialog_.DoModal(), IDOK);
    EXPECT_EQ(dialog_.m_mode, 2);
    EXPECT_EQ(dialog_.m_audio, 1);
    EXPECT_EQ(dialog_.m_audio_clicks, 1);
    EXPECT_EQ(dialog_.m_codec, 2);
    EXPECT_EQ(dialog_.m_device, 1);
}

TEST_F(DialogTest, TimersRunOnTheVirtualClockAndTheParentsGoOnUnderTheDialog)
{
    CParentWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, "#32770", "Parent", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr));
    parent.SetTimer(1, 50);
    CSampleDlg dialog(&parent);
    DWORD start = 0;
    dialog.m_script = [&](CSampleDlg &d) {
        EXPECT_FALSE(parent.IsWindowEnabled()) << "a modal dialog disables its owner";
        start = GetTickCount();
        UiTestAdvanceClock(1000);
        d.EndDialog(IDCANCEL);
    };
    UiTestSetModalHook(RunScript, &dialog);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(parent.IsWindowEnabled());
    std::vector<DWORD> offsets;
    for (DWORD t : dialog.m_ticks)
        offsets.push_back(t - start);
    /* 100 ms three times, then 300 ms from the restart inside the third tick. */
    EXPECT_EQ(offsets, (std::vector<DWORD>{100, 200, 300, 600, 900}));
    EXPECT_EQ(parent.ticks, 20);
    EXPECT_EQ(UiTestTimerCount(parent.m_hWnd), 1);
    parent.DestroyWindow();
}

/* A window with drawn controls (a button and a notifying picture, as a
 * skinned main window has them) that notes the input reaching it. */
class CProbeWnd : public CWnd {
public:
    std::vector<std::string> got;

protected:
    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override
    {
        if (message == WM_COMMAND)
            got.push_back("command " + std::to_string(LOWORD(wparam)) + "/" + std::to_string(HIWORD(wparam)));
        else if (message == WM_LBUTTONDOWN)
            got.push_back("down " + std::to_string(GET_X_LPARAM(lparam)) + "," + std::to_string(GET_Y_LPARAM(lparam)));
        else if (message == WM_KEYDOWN)
            got.push_back("key " + std::to_string(wparam));
        return CWnd::WindowProc(message, wparam, lparam);
    }
};

// Input goes where the window system sends it around disabled windows: a
// click on a disabled control goes to its parent, and while a modal dialog
// runs, its owner and the owner's controls take neither clicks nor keys; a
// press there brings the dialog forward.
TEST_F(DialogTest, DisabledWindowsAndTheOwnerOfAModalDialogTakeNoInput)
{
    CProbeWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, "#32770", "Owner", WS_POPUP | WS_VISIBLE, 0, 0, 200, 120, nullptr, nullptr));
    HWND button = CreateWindowEx(0, "Button", "", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 10, 10, 60, 24, owner.m_hWnd,
                                 reinterpret_cast<HMENU>(1044), nullptr, nullptr);
    HWND picture = CreateWindowEx(0, "Static", "", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 100, 10, 80, 60, owner.m_hWnd,
                                  reinterpret_cast<HMENU>(1076), nullptr, nullptr);
    struct Step {
        const char *what;
        HWND target;
        int x, y;
        std::vector<std::string> got;
    };
    auto click = [&](const Step &step) {
        owner.got.clear();
        UiTestClick(step.target, step.x, step.y, FALSE);
        EXPECT_EQ(owner.got, step.got) << step.what;
    };
    const Step enabled[] = {{"an enabled button", button, 5, 5, {"command 1044/0"}},
                            {"an enabled picture", picture, 5, 5, {"command 1076/0"}}};
    for (const Step &step : enabled)
        click(step);
    EnableWindow(button, FALSE);
    click({"a disabled button: its parent gets the press", button, 5, 6, {"down 15,16"}});
    EnableWindow(button, TRUE);

    CSampleDlg dialog(&owner);
    dialog.m_script = [&](CSampleDlg &d) {
        const Step blocked[] = {{"the owner's button", button, 5, 5, {}},
                                {"the owner's picture", picture, 5, 5, {}},
                                {"the owner itself", owner.m_hWnd, 150, 100, {}}};
        for (const Step &step : blocked)
            click(step);
        /* The owner made active (as a window manager may do on a click) takes no keys. */
        SetActiveWindow(owner.m_hWnd);
        PumpWaitingMessages();
        owner.got.clear();
        for (int key : {int{'A'}, int{VK_SPACE}, int{VK_RETURN}})
            UiTestKey(key);
        EXPECT_EQ(owner.got, std::vector<std::string>{}) << "keys";
        UiTestClick(owner.m_hWnd, 150, 100, FALSE);
        EXPECT_EQ(GetActiveWindow(), d.m_hWnd) << "a press at the owner brings the dialog forward";
        d.EndDialog(IDCANCEL);
    };
    UiTestSetModalHook(RunScript, &dialog);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    click({"the owner again after the dialog", button, 5, 5, {"command 1044/0"}});
    owner.DestroyWindow();
}

TEST_F(DialogTest, AWorkersCallsReachTheDialogThroughTheWindowThread)
{
    dialog_.m_script = [&](CSampleDlg &d) {
        HWND name = d.GetDlgItem(kName)->m_hWnd;
        HWND self = d.m_hWnd;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            SendMessage(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("from worker"));
            PostMessage(self, WM_USER + 5, 0, 0);
            done = true;
        });
        while (!done)
            PumpWaitingMessages();
        worker.join();
        PumpWaitingMessages();
        UiTestKey(VK_RETURN);
    };
    EXPECT_EQ(dialog_.DoModal(), IDOK);
    EXPECT_EQ(dialog_.m_name, "from worker");
    EXPECT_EQ(dialog_.m_message_thread, std::this_thread::get_id());
}

/* ---- posted messages and the window they were posted to ---- */

constexpr UINT kPosted = WM_USER + 7;
std::map<LONG_PTR, int> posted_to; /* messages taken, by the window's number (its user data) */

LRESULT CALLBACK CountingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == kPosted)
        ++posted_to[GetWindowLongPtr(hwnd, GWLP_USERDATA)];
    return DefWindowProc(hwnd, message, wparam, lparam);
}

HWND CountingWindow(LONG_PTR number)
{
    static WNDCLASS wc{0, CountingProc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "CountingWindow"};
    RegisterClass(&wc);
    HWND hwnd = CreateWindowEx(0, "CountingWindow", "", WS_POPUP, 0, 0, 40, 40, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtr(hwnd, GWLP_USERDATA, number);
    return hwnd;
}

class PostedTest : public ::testing::TestWithParam<bool> {};

/* Messages posted to a window (from its own thread or from a worker) that is
 * destroyed before they are taken go with it; the next window, which gets
 * the same handle (a handle is the window's address), takes none of them,
 * and a message posted to it reaches it alone. */
TEST_P(PostedTest, AMessageReachesOnlyTheWindowItWasPostedTo)
{
    const bool from_worker = GetParam();
    posted_to.clear();
    auto post = [&](HWND hwnd, int count) {
        auto send = [hwnd, count] {
            for (int i = 0; i < count; ++i)
                PostMessage(hwnd, kPosted, 0, 0);
        };
        if (from_worker)
            std::thread(send).join();
        else
            send();
    };
    HWND first = CountingWindow(1);
    ASSERT_NE(first, nullptr);
    post(first, 3);
    DestroyWindow(first);
    /* The next window made takes the freed place: the same handle, as far
     * as the allocator gives it back (not under the address sanitizer). */
    std::vector<HWND> later;
    for (LONG_PTR n = 2; n < 10 && (later.empty() || later.back() != first); ++n)
        later.push_back(CountingWindow(n));
    PumpWaitingMessages();
    EXPECT_TRUE(posted_to.empty()) << "a later window took " << (posted_to.empty() ? 0 : posted_to.begin()->second)
                                   << " messages of the destroyed one (window "
                                   << (posted_to.empty() ? 0 : posted_to.begin()->first) << ")";
    post(later.back(), 1);
    PumpWaitingMessages();
    EXPECT_EQ(posted_to, (std::map<LONG_PTR, int>{{static_cast<LONG_PTR>(later.size() + 1), 1}}));
    if (later.back() != first) {
        EXPECT_FALSE(PostMessage(first, kPosted, 0, 0)) << "a post to a destroyed window's handle is refused";
    }
    for (HWND hwnd : later)
        DestroyWindow(hwnd);
    PumpWaitingMessages();
}

INSTANTIATE_TEST_SUITE_P(Posts, PostedTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &param) {
                             return param.param ? "FromAWorker" : "FromTheWindowsThread";
                         });

} // namespace
