// Combo and list boxes through their messages, message boxes and file
// dialogs through the dialog hook, and calls from other threads, on Qt's
// off-screen platform.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ui/commdlg.h"
#include "ui/commctrl.h"
#include "ui/dialoghook.h"
#include "ui/resource.h"
#include "ui/test.h"
#include "ui/winuser.h"

#include "temp_folder.h"

namespace {

/* Records what was asked and answers from a script. */
struct Script {
    // Each request is copied as a structure, so its text pointers still belong to the caller; the
    // string vectors below keep copies that stay readable after the call returns.
    std::vector<UI_DIALOG_REQUEST> asked;
    std::vector<std::string> captions, texts, filters;
    std::vector<int> results;
    // Read with the same index as results: a step without a file name needs an empty entry if a
    // later step has one.
    std::vector<std::string> paths;
    // The step to answer next, shared by results and paths; message boxes, file dialogs and menus
    // all advance it.
    size_t next = 0;

    // Static so that it fits the hook's function pointer; the Script itself comes back through
    // context. Once the results run out, the answer is left as the dialog code prepared it.
    static void Answer(void *context, const UI_DIALOG_REQUEST *request, UI_DIALOG_ANSWER *answer)
    {
        auto *s = static_cast<Script *>(context);
        s->asked.push_back(*request);
        s->captions.push_back(request->Caption ? request->Caption : "");
        s->texts.push_back(request->Text ? request->Text : "");
        s->filters.push_back(request->Filter ? request->Filter : "");
        if (s->next < s->results.size()) {
            answer->Result = s->results[s->next];
            // The copy stops one byte short of the array, so the last byte of Path keeps what the
            // caller put there.
            if (s->next < s->paths.size())
                std::strncpy(answer->Path, s->paths[s->next].c_str(), sizeof(answer->Path) - 1);
        }
        ++s->next;
    }
};

class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialog_ = CreateWindowEx(0, "#32770", "Test", WS_POPUP | WS_CAPTION, 0, 0, 300, 200, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(dialog_, nullptr);
        // The hook holds a plain pointer to script_, which lives as long as the fixture; TearDown
        // has to take the hook away before the fixture goes.
        UiSetDialogHook(Script::Answer, &script_);
    }
    void TearDown() override
    {
        UiSetDialogHook(nullptr, nullptr);
        DestroyWindow(dialog_);
        // Takes what the destruction left in the queue, so that it does not run into the next
        // test.
        PumpWaitingMessages();
    }
    // A child window has no menu, so that parameter carries the control's id; the cast through
    // ULONG_PTR widens the int to pointer size first.
    HWND Child(const char *cls, DWORD style, int id)
    {
        return CreateWindowEx(0, cls, "", WS_CHILD | WS_VISIBLE | style, 10, 10, 120, 80, dialog_,
                              reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(id)), nullptr, nullptr);
    }
    HWND dialog_ = nullptr;
    Script script_;
};

/* The same list operations on both kinds of list: combo boxes and list boxes. */
struct ListMessages {
    // Also tells the kinds apart: the test looks at the first letter, C or L, to choose the style
    // for an unsorted control.
    const char *cls;
    DWORD sort_style;
    // Each name stands for one operation, whose message number differs between the two classes.
    // The initializers below are positional, so a new member needs its value at the same place in
    // both.
    UINT add, insert, remove, reset, count, get_sel, set_sel, get_text, text_len, find, find_exact, select;
    LRESULT err;
};

const ListMessages kCombo{"ComboBox", CBS_DROPDOWNLIST | CBS_SORT, CB_ADDSTRING, CB_INSERTSTRING, CB_DELETESTRING,
                          CB_RESETCONTENT, CB_GETCOUNT, CB_GETCURSEL, CB_SETCURSEL, CB_GETLBTEXT, CB_GETLBTEXTLEN,
                          CB_FINDSTRING, CB_FINDSTRINGEXACT, CB_SELECTSTRING, CB_ERR};
const ListMessages kList{"ListBox", LBS_NOTIFY | LBS_SORT, LB_ADDSTRING, LB_INSERTSTRING, LB_DELETESTRING,
                         LB_RESETCONTENT, LB_GETCOUNT, LB_GETCURSEL, LB_SETCURSEL, LB_GETTEXT, LB_GETTEXTLEN,
                         LB_FINDSTRING, LB_FINDSTRINGEXACT, LB_SELECTSTRING, LB_ERR};

class ListTest : public ControlsTest, public ::testing::WithParamInterface<ListMessages> {
protected:
    LRESULT Send(HWND h, UINT m, WPARAM w, const char *text)
    {
        return SendMessage(h, m, w, reinterpret_cast<LPARAM>(text));
    }
    // Reads the whole content back by position and checks on the way that fetching a text returns
    // the same length as asking for the length.
    std::vector<std::string> Items(HWND h, const ListMessages &m)
    {
        std::vector<std::string> items;
        LRESULT n = SendMessage(h, m.count, 0, 0);
        for (LRESULT i = 0; i < n; ++i) {
            // The message carries no buffer size, so a test text may have at most 63 characters
            // and its terminator.
            char text[64];
            EXPECT_EQ(SendMessage(h, m.get_text, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text)),
                      SendMessage(h, m.text_len, static_cast<WPARAM>(i), 0));
            items.emplace_back(text);
        }
        return items;
    }
};

TEST_P(ListTest, ItemsAreAddedInsertedFoundAndRemovedAtTheirPositions)
{
    const ListMessages &m = GetParam();
    // Unsorted on purpose of the positions checked below: with a sort style, adding would not
    // simply append.
    HWND list = Child(m.cls, m.cls[0] == 'C' ? CBS_DROPDOWNLIST : LBS_NOTIFY, 100);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Send(list, m.add, 0, "Mpeg-4 Video"), 0);
    EXPECT_EQ(Send(list, m.add, 0, "DivX"), 1);
    // Inserting at 0 moves the two earlier items to 1 and 2, so the append at -1 then lands at 3.
    EXPECT_EQ(Send(list, m.insert, 0, "Cinepak"), 0);
    EXPECT_EQ(Send(list, m.insert, static_cast<WPARAM>(-1), "PCM"), 3);
    // There are four items by now, so 9 lies past the end; the insertion fails and the list read
    // next is unchanged.
    EXPECT_EQ(Send(list, m.insert, 9, "too far"), m.err);
    EXPECT_EQ(Items(list, m), (std::vector<std::string>{"Cinepak", "Mpeg-4 Video", "DivX", "PCM"}));
    EXPECT_EQ(SendMessage(list, m.get_sel, 0, 0), m.err) << "nothing selected at first";
    EXPECT_EQ(SendMessage(list, m.set_sel, 2, 0), 2);
    EXPECT_EQ(SendMessage(list, m.get_sel, 0, 0), 2);
    EXPECT_EQ(SendMessage(list, m.set_sel, 7, 0), m.err);
    // A start of -1 means before the first item, so the search begins at item 0.
    EXPECT_EQ(Send(list, m.find, static_cast<WPARAM>(-1), "mpeg"), 1) << "prefix, without regard to case";
    EXPECT_EQ(Send(list, m.find_exact, static_cast<WPARAM>(-1), "mpeg"), m.err);
    // The exact search compares the whole text but still ignores case: "pcm" finds "PCM", while
    // "mpeg" above fails as a mere prefix.
    EXPECT_EQ(Send(list, m.find_exact, static_cast<WPARAM>(-1), "pcm"), 3);
    // Starting after item 1, the search passes "DivX" and "PCM", then goes on from the top and
    // finds "Cinepak" at 0.
    EXPECT_EQ(Send(list, m.find, 1, "C"), 0) << "the search wraps after the start item";
    EXPECT_EQ(Send(list, m.select, static_cast<WPARAM>(-1), "Div"), 2);
    char text[8] = "x";
    // Valid positions are 0 to 3, so 4 is the first one refused.
    EXPECT_EQ(SendMessage(list, m.get_text, 4, reinterpret_cast<LPARAM>(text)), m.err);
    // Removal returns how many items remain, not the position removed; 3 is therefore out of range
    // on the next line.
    EXPECT_EQ(SendMessage(list, m.remove, 0, 0), 3);
    EXPECT_EQ(SendMessage(list, m.remove, 3, 0), m.err);
    EXPECT_EQ(Items(list, m), (std::vector<std::string>{"Mpeg-4 Video", "DivX", "PCM"}));
    EXPECT_EQ(SendMessage(list, m.reset, 0, 0), 0);
    EXPECT_EQ(SendMessage(list, m.count, 0, 0), 0);
    EXPECT_EQ(SendMessage(list, m.get_sel, 0, 0), m.err);
    // Sent directly with a zero LPARAM, which is how a null text pointer arrives.
    EXPECT_EQ(SendMessage(list, m.add, 0, 0), m.err) << "a null text is refused";

    // A second control with the sort style; here the add message chooses the place, so the order
    // of the calls must not show in the result.
    HWND sorted = Child(m.cls, m.sort_style, 101);
    for (const char *name : {"pcm", "CCITT A-Law", "mpeg layer-3", "Aac"})
        Send(sorted, m.add, 0, name);
    EXPECT_EQ(Items(sorted, m), (std::vector<std::string>{"Aac", "CCITT A-Law", "mpeg layer-3", "pcm"}));
}

// The class name becomes the end of each test's name; Google Test needs these to be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Kinds, ListTest, ::testing::Values(kCombo, kList),
                         [](const auto &param_info) { return std::string(param_info.param.cls); });

/* The parent learns of the user's choice, not of the program's. */
struct Notices {
    // Keeps the whole WPARAM, which holds the control's id in its low word and the notification
    // code in its high word.
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
    {
        if (message == WM_COMMAND)
            commands.push_back(static_cast<DWORD>(wparam));
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
    // Static because a window procedure has no object to reach; it outlives a test and has to be
    // cleared before use.
    static std::vector<DWORD> commands;
};
std::vector<DWORD> Notices::commands;

TEST_F(ControlsTest, TheUsersChoiceInAComboIsNotifiedAndTheProgramsIsNot)
{
    static WNDCLASS wc{0, Notices::Proc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "NoticeParent"};
    RegisterClass(&wc);
    HWND parent = CreateWindowEx(0, "NoticeParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    HWND combo = CreateWindowEx(0, "ComboBox", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | WS_TABSTOP, 5, 5, 150,
                                24, parent, reinterpret_cast<HMENU>(1038), nullptr, nullptr);
    for (const char *name : {"a", "b", "c"})
        SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    // Drops whatever creating and filling the combo may have sent, so that the empty check below
    // is about the selection message alone.
    Notices::commands.clear();
    SendMessage(combo, CB_SETCURSEL, 0, 0);
    EXPECT_TRUE(Notices::commands.empty());
    // The key call names no window, so the combo must have the focus first; the key then moves the
    // selection from 0 to 1.
    SetFocus(combo);
    UiTestKey(VK_DOWN);
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 1);
    // Stops the test here if nothing came, since front() on an empty vector is undefined.
    ASSERT_FALSE(Notices::commands.empty());
    // The id 1038 is 0x040E and CBN_SELCHANGE is 1, which makes 0x0001040E.
    EXPECT_EQ(Notices::commands.front(), static_cast<DWORD>(MAKELONG(1038, CBN_SELCHANGE)));
    DestroyWindow(parent);
}

// ---- message boxes and file dialogs ----

TEST_F(ControlsTest, MessageBoxesGoThroughTheHookWithCaptionTextAndButtons)
{
    // One answer for each of the three boxes, in call order. The last, 42, is no button of an
    // OK/Cancel box, and the call is expected to return the first button, IDOK, instead.
    script_.results = {IDNO, IDOK, 42};
    EXPECT_EQ(MessageBox(dialog_, "Do you really want to logout the user?\r\n\r\n", "Tessavue",
                         MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL),
              IDNO);
    EXPECT_EQ(MessageBox(nullptr, "Test OK !", nullptr, MB_OK), IDOK);
    EXPECT_EQ(MessageBox(nullptr, "x", "y", MB_OKCANCEL), IDOK) << "an answer the box does not offer";
    // Has to hold before the vectors are indexed below.
    ASSERT_EQ(script_.asked.size(), 3u);
    EXPECT_EQ(script_.captions[0], "Tessavue");
    EXPECT_EQ(script_.texts[0], "Do you really want to logout the user?\r\n\r\n");
    // The type reaches the hook whole, with the icon and modality bits as well as the buttons.
    EXPECT_EQ(script_.asked[0].Type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL));
    EXPECT_EQ(script_.asked[0].Owner, dialog_);
    EXPECT_EQ(script_.captions[1], "Error") << "a null caption";
}

// A program that locks itself closes the boxes that are open: each answers
// Cancel, else No, else its first button; whether Qt shows it or the hook
// answers it.
TEST_F(ControlsTest, MessageBoxesCancelledWhileOpenAnswerCancelOrNo)
{
    struct Case {
        UINT type;
        int answer;
    };
    // The Yes/No/Cancel case fixes the precedence: it offers both No and Cancel, and Cancel wins.
    // A box with just OK has neither and falls to its first button.
    const Case cases[] = {{MB_YESNO, IDNO}, {MB_OKCANCEL, IDCANCEL}, {MB_YESNOCANCEL, IDCANCEL}, {MB_OK, IDOK}};
    for (const Case &c : cases) {
        /* Shown by Qt: a timer closes it. */
        UiSetDialogHook(nullptr, nullptr);
        // The message box blocks in its own loop, so the cancel has to come from a timer that this
        // loop runs. The timer kills itself first; otherwise it would fire again and could cancel
        // the boxes opened later in the test.
        SetTimer(dialog_, 7, 20, [](HWND window, UINT, UINT_PTR id, DWORD) {
            KillTimer(window, id);
            UiCancelMessageBoxes();
        });
        EXPECT_EQ(MessageBox(dialog_, "Do you really want to logout the user?\r\n\r\n", "Tessavue", c.type), c.answer)
            << c.type;
        /* Answered by the hook, which the lock overtakes. */
        UiSetDialogHook(
            [](void *, const UI_DIALOG_REQUEST *, UI_DIALOG_ANSWER *answer) {
                // Yes is answered before the cancel, so the expected results show that a cancel
                // during the hook overrides an answer already given.
                answer->Result = IDYES;
                UiCancelMessageBoxes();
            },
            nullptr);
        EXPECT_EQ(MessageBox(dialog_, "x", "Tessavue", c.type), c.answer) << c.type;
    }
    /* A box opened after the cancel is not touched by it. */
    UiCancelMessageBoxes();
    // The loop used other hooks, so script_.next is still 0 and this single result is the one
    // taken.
    script_.results = {IDYES};
    UiSetDialogHook(Script::Answer, &script_);
    EXPECT_EQ(MessageBox(dialog_, "x", "Tessavue", MB_YESNO), IDYES);
}

/* A save dialog's record as the viewer fills it: asking before replacing a file. */
OPENFILENAME SaveRecord(HWND owner, char *file, DWORD size, LPCSTR filter, LPCSTR extension)
{
    // Fields not set below stay zero. That includes nFilterIndex, with which the dialog starts on
    // the first type, as the hook in the type test checks.
    OPENFILENAME ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter;
    // The record holds pointers and copies nothing: the buffer gives the suggested name and
    // receives the chosen path, so it must outlive the dialog calls.
    ofn.lpstrFile = file;
    // The whole buffer's size, its terminator included.
    ofn.nMaxFile = size;
    ofn.lpstrDefExt = extension;
    ofn.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    return ofn;
}

TEST_F(ControlsTest, FileDialogsTakeTheScriptsPathWithTheDefaultExtension)
{
    char file[64] = "/tmp/MOTION[01-02-03].bmp";
    // The filter is a run of label and pattern pairs, each ended by a zero byte, with an empty
    // string at the end. The default extension is passed as a pattern, "*.bmp", and still has to
    // give plain ".bmp".
    OPENFILENAME ofn = SaveRecord(dialog_, file, sizeof(file), "BMP Files (*.bmp)\0*.bmp\0\0", "*.bmp");
    script_.results = {IDOK, IDCANCEL, IDOK};
    // The empty entry keeps the third path level with the third result. That path has 80
    // characters and cannot fit the 64-byte buffer.
    script_.paths = {"/home/u/shot", "", std::string(80, 'x')};
    ASSERT_TRUE(GetSaveFileName(&ofn));
    EXPECT_STREQ(file, "/home/u/shot.bmp");
    // "/home/u/" takes positions 0 to 7, so the name starts at 8; "shot." takes five more, so the
    // extension starts at 13.
    EXPECT_EQ(ofn.nFileOffset, 8);
    EXPECT_EQ(ofn.nFileExtension, 13);
    EXPECT_EQ(script_.texts[0], "/tmp/MOTION[01-02-03].bmp");
    // The hook sees the zero bytes between the filter's parts as bars.
    EXPECT_EQ(script_.filters[0], "BMP Files (*.bmp)|*.bmp|");
    EXPECT_EQ(script_.asked[0].Kind, UiDialogSaveFile);
    EXPECT_FALSE(GetOpenFileName(&ofn)) << "cancelled";
    EXPECT_FALSE(GetSaveFileName(&ofn)) << "a path longer than the buffer";
    EXPECT_STREQ(file, "/home/u/shot.bmp") << "the buffer is left as it was";
}

// Through the hook: the type the script chose gives a name its extension,
// and a file that is there is named only after the question, asked for the
// completed name; No opens the dialog again on that name.
TEST_F(ControlsTest, TheChosenTypeCompletesTheNameAndAFileThereIsReplacedOnlyAfterYes)
{
    const orvtest::TempFolder temp("ui-hook-");
    const std::string &folder = temp.path();
    const std::string there = folder + "/shot.bmp";
    // An empty file is enough, as the question depends on its being there and not on its content.
    FILE *made = std::fopen(there.c_str(), "w");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    char file[256] = "SnapCap";
    OPENFILENAME ofn =
        SaveRecord(dialog_, file, sizeof(file), "JPG Files (*.jpg)\0*.jpg\0BMP Files (*.bmp)\0*.bmp\0\0", "*.jpg");
    struct Step {
        UI_DIALOG_KIND kind;
        std::string text;
        int result;
        // Types are counted from 1; the zeros in the message box steps are not looked at.
        DWORD shown, chosen; /* file dialogs: the type shown first and the one chosen */
    };
    const std::string base = folder + "/shot";
    const std::string question = "shot.bmp already exists.\nDo you want to replace it?";
    // Type 1 is shown and type 2 chosen, so "shot" becomes "shot.bmp", not the default ".jpg", and
    // meets the existing file. After No the dialog reopens with the full path and type 2. The hook
    // gives the bare name again, it is completed again, and Yes ends the call.
    const std::vector<Step> steps = {{UiDialogSaveFile, "SnapCap", IDOK, 1, 2},
                                     {UiDialogMessageBox, question, IDNO, 0, 0},
                                     {UiDialogSaveFile, there, IDOK, 2, 2},
                                     {UiDialogMessageBox, question, IDYES, 0, 0}};
    // The hook is a lambda without captures, since it must convert to a function pointer; these
    // statics carry its script instead. Their initializers run once, so they are assigned again
    // before each use.
    static const std::vector<Step> *script = nullptr;
    static size_t next = 0;
    static std::string answer_path;
    script = &steps;
    next = 0;
    answer_path = base;
    UiSetDialogHook(
        [](void *, const UI_DIALOG_REQUEST *request, UI_DIALOG_ANSWER *answer) {
            // A failed ASSERT leaves just this lambda and the answer stays untouched; it also
            // keeps an unexpected extra dialog from reading past the script.
            ASSERT_LT(next, script->size());
            const Step &step = (*script)[next++];
            EXPECT_EQ(request->Kind, step.kind);
            EXPECT_EQ(std::string(request->Text), step.text);
            if (request->Kind == UiDialogSaveFile) {
                EXPECT_EQ(request->FilterIndex, step.shown);
                answer->FilterIndex = step.chosen;
                std::snprintf(answer->Path, sizeof(answer->Path), "%s", answer_path.c_str());
            } else {
                EXPECT_STREQ(request->Caption, "Confirm Save As");
                EXPECT_EQ(request->Type & MB_TYPEMASK, static_cast<UINT>(MB_YESNO));
            }
            answer->Result = step.result;
        },
        nullptr);
    ASSERT_TRUE(GetSaveFileName(&ofn));
    // Shows that no step was left out; the check in the hook catches steps too many.
    EXPECT_EQ(next, steps.size());
    EXPECT_EQ(std::string(file), there);
    EXPECT_EQ(ofn.nFilterIndex, 2u);
    /* Typed with an extension, the name keeps it whatever the type. */
    const std::vector<Step> typed = {{UiDialogSaveFile, there, IDOK, 2, 2}};
    script = &typed;
    next = 0;
    answer_path = base + ".jpg";
    ASSERT_TRUE(GetSaveFileName(&ofn));
    EXPECT_EQ(std::string(file), base + ".jpg");
}

// ---- threads ----

std::thread::id proc_thread;
LRESULT CALLBACK RecordThread(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Returns twice its WPARAM so that a sender can tell a real answer from the 0 of an uncalled
    // window.
    if (message == WM_USER + 7) {
        proc_thread = std::this_thread::get_id();
        return static_cast<LRESULT>(wparam) * 2;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}

TEST_F(ControlsTest, CallsFromOtherThreadsRunOnTheWindowThread)
{
    static WNDCLASS wc{0, RecordThread, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "ThreadProbe"};
    RegisterClass(&wc);
    HWND probe = CreateWindowEx(0, "ThreadProbe", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HWND combo = Child("ComboBox", CBS_DROPDOWNLIST, 5);
    std::atomic<bool> done{false};
    // Plain variables are enough: the worker writes them and this thread reads them after join().
    LRESULT sent = 0, index = 0;
    std::thread worker([&] {
        // The send needs this window's thread to handle it before its result is there, so the main
        // thread has to pump meanwhile; joining at once would leave both waiting for each other.
        sent = SendMessage(probe, WM_USER + 7, 21, 0);
        index = SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("from a worker"));
        // A post does not wait, so its message may still be queued when the worker ends; the pump
        // after join() takes it.
        PostMessage(probe, WM_USER + 7, 1, 0);
        done = true;
    });
    while (!done)
        PumpWaitingMessages();
    worker.join();
    PumpWaitingMessages();
    EXPECT_EQ(sent, 42);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(proc_thread, std::this_thread::get_id());
    char text[32];
    SendMessage(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "from a worker");
    DestroyWindow(probe);
    EXPECT_FALSE(IsWindow(probe));
    // Had the procedure run, the result would be 2.
    EXPECT_EQ(SendMessage(probe, WM_USER + 7, 1, 0), 0) << "a destroyed window is not called";
}

} // namespace

namespace {

// ---- owner-drawn buttons, hover tracking, the common controls ----

struct OwnerDraw {
    static std::vector<UINT> states;
    static std::vector<DWORD> commands;
    static std::vector<UINT> mouse;
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
    {
        if (message == WM_DRAWITEM) {
            auto *d = reinterpret_cast<LPDRAWITEMSTRUCT>(lparam);
            states.push_back(d->itemState);
            // Black for pressed and white for released, so that a pixel grabbed from the button
            // shows which state the parent drew.
            FillRect(d->hDC, &d->rcItem, static_cast<HBRUSH>(GetStockObject((d->itemState & ODS_SELECTED) ? BLACK_BRUSH : WHITE_BRUSH)));
            return TRUE;
        }
        if (message == WM_COMMAND)
            commands.push_back(static_cast<DWORD>(wparam));
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
    // Serves a tracked window itself, unlike Proc, which serves the parent of the buttons.
    static LRESULT CALLBACK Tracker(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
    {
        if (message == WM_MOUSEHOVER || message == WM_MOUSELEAVE)
            mouse.push_back(message);
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
};
std::vector<UINT> OwnerDraw::states;
std::vector<DWORD> OwnerDraw::commands;
std::vector<UINT> OwnerDraw::mouse;

class WidgetsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static WNDCLASS wc{0, OwnerDraw::Proc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "OwnerParent"};
        RegisterClass(&wc);
        parent_ = CreateWindowEx(0, "OwnerParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                                 nullptr, nullptr);
        // Cleared after the parent exists, so each test starts with empty records; mouse is left
        // to the one test that uses it.
        OwnerDraw::states.clear();
        OwnerDraw::commands.clear();
    }
    void TearDown() override
    {
        DestroyWindow(parent_);
        PumpWaitingMessages();
    }
    // The default size of 60 by 24 is what the button test's pixel array and grab rely on.
    HWND Child(const char *cls, DWORD style, int id, int w = 60, int h = 24)
    {
        return CreateWindowEx(0, cls, "", WS_CHILD | WS_VISIBLE | style, 10, 10, w, h, parent_,
                              reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(id)), nullptr, nullptr);
    }
    HWND parent_ = nullptr;
};

TEST_F(WidgetsTest, OwnerDrawnButtonsAskTheirParentToDrawAndClickWhenReleasedOverThem)
{
    HWND button = Child("Button", BS_OWNERDRAW, 1046);
    // Makes the button paint now, so that the parent's drawing request is recorded before the
    // check.
    UpdateWindow(button);
    ASSERT_FALSE(OwnerDraw::states.empty());
    EXPECT_EQ(OwnerDraw::states.back() & ODS_SELECTED, 0u);
    uint32_t pixels[60 * 24];
    ASSERT_TRUE(UiTestGrab(button, pixels, 60, 24));
    // The mask drops the top byte and compares the colour alone.
    EXPECT_EQ(pixels[0] & 0xFFFFFF, 0xFFFFFFu) << "what the parent drew";
    // Sets the pressed look without any mouse input; the parent is asked to draw again with
    // ODS_SELECTED.
    SendMessage(button, BM_SETSTATE, TRUE, 0);
    UpdateWindow(button);
    EXPECT_NE(OwnerDraw::states.back() & ODS_SELECTED, 0u);
    SendMessage(button, BM_SETSTATE, FALSE, 0);
    UiTestClick(button, 5, 5, FALSE);
    ASSERT_FALSE(OwnerDraw::commands.empty());
    // BN_CLICKED is 0, so the value is simply the id 1046.
    EXPECT_EQ(OwnerDraw::commands.back(), static_cast<DWORD>(MAKELONG(1046, BN_CLICKED)));
    /* Pressed inside, released outside: no click. */
    OwnerDraw::commands.clear();
    // The press captures the mouse, which is why the button still gets a release at x 200, well
    // outside its width of 60; the release must then give the capture back.
    SendMessage(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_EQ(GetCapture(), button);
    SendMessage(button, WM_LBUTTONUP, 0, MAKELPARAM(200, 5));
    EXPECT_TRUE(OwnerDraw::commands.empty());
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(WidgetsTest, LeaveIsReportedWhenTrackedAwayFromTheWindow)
{
    static WNDCLASS wc{0, OwnerDraw::Tracker, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "Tracked"};
    RegisterClass(&wc);
    HWND tracked = Child("Tracked", 0, 7, 40, 40);
    OwnerDraw::mouse.clear();
    // Has to come before the tracking request, as the report depends on where the cursor is when
    // tracking starts.
    SetCursorPos(500, 400); /* away from the window */
    TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, tracked, 0};
    ASSERT_TRUE(TrackMouseEvent(&track));
    // The leave message comes through the queue, not from inside TrackMouseEvent; the comparison
    // below also requires that it came exactly once.
    PumpWaitingMessages();
    EXPECT_EQ(OwnerDraw::mouse, std::vector<UINT>{WM_MOUSELEAVE}) << "the cursor is not over it";
    track.dwFlags = TME_LEAVE | TME_CANCEL;
    EXPECT_TRUE(TrackMouseEvent(&track));
    track.cbSize = 3;
    EXPECT_FALSE(TrackMouseEvent(&track)) << "a record of another size";
}

TEST_F(WidgetsTest, TheCommonControlsKeepTheirRangesAndPositions)
{
    HWND slider = Child(TRACKBAR_CLASS, 0, 1113, 100, 24);
    // The slider takes its minimum in the low word and its maximum in the high word.
    SendMessage(slider, TBM_SETRANGE, TRUE, MAKELPARAM(1, 5));
    SendMessage(slider, TBM_SETPOS, TRUE, 9);
    EXPECT_EQ(SendMessage(slider, TBM_GETPOS, 0, 0), 5) << "clamped to the range";
    EXPECT_EQ(SendMessage(slider, TBM_GETRANGEMIN, 0, 0), 1);

    HWND edit = Child("Edit", ES_NUMBER, 1107);
    HWND spin = Child(UPDOWN_CLASS, UDS_SETBUDDYINT, 1053, 16, 24);
    SendMessage(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
    // The up-down control packs its range the other way round, the upper limit in the low word:
    // this is 1 to 99, so 150 becomes 99.
    SendMessage(spin, UDM_SETRANGE, 0, MAKELPARAM(99, 1));
    SendMessage(spin, UDM_SETPOS, 0, MAKELPARAM(150, 0));
    char text[8];
    GetWindowText(edit, text, sizeof(text));
    EXPECT_STREQ(text, "99") << "the position is clamped and shown in the buddy";
    // The control is 24 high, so y 20 lies in its lower half and takes one off: 99 becomes 98.
    UiTestClick(spin, 8, 20, FALSE); /* the lower arrow */
    // The position is in the low word; the high word is an error flag and is cut off.
    EXPECT_EQ(LOWORD(SendMessage(spin, UDM_GETPOS, 0, 0)), 98);
    SetWindowText(edit, "15");
    EXPECT_EQ(LOWORD(SendMessage(spin, UDM_GETPOS, 0, 0)), 15) << "the buddy's text is the position";

    HWND bar = Child(PROGRESS_CLASS, 0, 1379, 100, 12);
    SendMessage(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 255));
    SendMessage(bar, PBM_SETPOS, 300, 0);
    EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), 255);

    HWND date = Child(DATETIMEPICK_CLASS, 0, 1200, 120, 24);
    // The third field is the day of the week and the fourth the day. 29 February exists in 2024, a
    // leap year, while the 30th used further down exists in no year.
    SYSTEMTIME st{2024, 2, 0, 29, 23, 59, 58, 0};
    EXPECT_TRUE(SendMessage(date, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st)));
    SYSTEMTIME back{};
    EXPECT_EQ(SendMessage(date, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&back)), GDT_VALID);
    EXPECT_EQ(back.wDay, 29);
    EXPECT_EQ(back.wMonth, 2);
    SYSTEMTIME bad{2023, 2, 0, 30, 0, 0, 0, 0};
    EXPECT_FALSE(SendMessage(date, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&bad)));

    HWND tip = CreateWindowEx(0, TOOLTIPS_CLASS, nullptr, WS_POPUP, 0, 0, 0, 0, parent_, nullptr, nullptr, nullptr);
    // With TTF_IDISHWND the tool's id is a window handle, here the slider's, instead of a number.
    TOOLINFO info{sizeof(TOOLINFO), TTF_IDISHWND, parent_, reinterpret_cast<UINT_PTR>(slider), {}, nullptr,
                  const_cast<LPSTR>("Motion Detect"), 0, nullptr};
    EXPECT_TRUE(SendMessage(tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&info)));
    char got[32] = "";
    // The record that added the tool now finds it again; its text pointer is turned to a buffer to
    // be filled.
    info.lpszText = got;
    SendMessage(tip, TTM_GETTEXT, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_STREQ(got, "Motion Detect");
    EXPECT_EQ(SendMessage(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
}

// ---- resources and menus ----

TEST_F(ControlsTest, StringsFallBackToEnglishAndMenusAnswerThroughTheHook)
{
    static const UI_STRING english[] = {{4, "Image"}, {5, "Orvane Plug-In Custom Control Message"}};
    static const UI_STRING chinese[] = {{4, "\xe5\xbd\xb1\xe5\x83\x8f"}};
    UiAddStrings(UI_LANG_ENGLISH, english, 2);
    UiAddStrings(UI_LANG_CHINESE_TRADITIONAL, chinese, 1);
    char text[64];
    UiSetLanguage(UI_LANG_CHINESE_TRADITIONAL);
    // The result counts bytes without the terminator, not characters: the text is six bytes long.
    EXPECT_EQ(LoadString(nullptr, 4, text, sizeof(text)), 6);
    EXPECT_STREQ(text, "\xe5\xbd\xb1\xe5\x83\x8f");
    EXPECT_GT(LoadString(nullptr, 5, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "Orvane Plug-In Custom Control Message") << "English where the language has none";
    // Seven bytes hold six characters and the terminator, leaving "Orvane".
    EXPECT_EQ(LoadString(nullptr, 5, text, 7), 6) << "cut to the buffer";
    EXPECT_EQ(LoadString(nullptr, 99, text, sizeof(text)), 0);
    // The language is shared by the whole process, so it is set back for the tests that follow.
    UiSetLanguage(UI_LANG_ENGLISH);

    // The first number is the depth: the popup stands at 0 and its two entries at 1, which is why
    // the submenu counts two.
    static const UI_MENU_ITEM tray[] = {{0, "Tray", 0, MF_POPUP}, {1, "Show", 32771, 0}, {1, "Exit", 32772, 0}};
    UiAddMenu(194, tray, 3);
    HMENU menu = LoadMenu(nullptr, MAKEINTRESOURCE(194));
    HMENU popup = GetSubMenu(menu, 0);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(GetMenuItemCount(popup), 2);
    // The return value is the state before the call, so it still says enabled; the next line reads
    // the new one.
    EXPECT_EQ(EnableMenuItem(popup, 32771, MF_BYCOMMAND | MF_GRAYED), static_cast<UINT>(MF_ENABLED));
    EXPECT_EQ(GetMenuState(popup, 32771, MF_BYCOMMAND) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
    EXPECT_FALSE(SetMenuDefaultItem(popup, 0, FALSE)) << "command 0 marks no entry";
    EXPECT_EQ(GetMenuDefaultItem(popup, FALSE, 0), static_cast<UINT>(-1));
    // One answer for each of the two menu calls: the first names the greyed entry and gives 0, the
    // second names "Exit" and is returned as the command.
    script_.results = {32771, 32772};
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 10, 10, 0, dialog_, nullptr), 0) << "a greyed item is not chosen";
    EXPECT_EQ(script_.texts.back(), "32772:Exit\n") << "the script sees the enabled items";
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 10, 10, 0, dialog_, nullptr), 32772);
    EXPECT_TRUE(DestroyMenu(menu));
    // The handle is spent after the first call, and a second destruction has to be refused.
    EXPECT_FALSE(DestroyMenu(menu));
}

} // namespace
