// Combo and list boxes through their messages, message boxes and file
// dialogs through the dialog hook, and calls from other threads, on Qt's
// off-screen platform.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ui/commdlg.h"
#include "ui/dialoghook.h"
#include "ui/test.h"
#include "ui/winuser.h"

namespace {

/* Records what was asked and answers from a script. */
struct Script {
    std::vector<UI_DIALOG_REQUEST> asked;
    std::vector<std::string> captions, texts, filters;
    std::vector<int> results;
    std::vector<std::string> paths;
    size_t next = 0;

    static void Answer(void *context, const UI_DIALOG_REQUEST *request, UI_DIALOG_ANSWER *answer)
    {
        auto *s = static_cast<Script *>(context);
        s->asked.push_back(*request);
        s->captions.push_back(request->Caption ? request->Caption : "");
        s->texts.push_back(request->Text ? request->Text : "");
        s->filters.push_back(request->Filter ? request->Filter : "");
        if (s->next < s->results.size()) {
            answer->Result = s->results[s->next];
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
        UiSetDialogHook(Script::Answer, &script_);
    }
    void TearDown() override
    {
        UiSetDialogHook(nullptr, nullptr);
        DestroyWindow(dialog_);
        PumpWaitingMessages();
    }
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
    const char *cls;
    DWORD sort_style;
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
    std::vector<std::string> Items(HWND h, const ListMessages &m)
    {
        std::vector<std::string> items;
        LRESULT n = SendMessage(h, m.count, 0, 0);
        for (LRESULT i = 0; i < n; ++i) {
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
    HWND list = Child(m.cls, m.cls[0] == 'C' ? CBS_DROPDOWNLIST : LBS_NOTIFY, 100);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Send(list, m.add, 0, "Mpeg-4 Video"), 0);
    EXPECT_EQ(Send(list, m.add, 0, "DivX"), 1);
    EXPECT_EQ(Send(list, m.insert, 0, "Cinepak"), 0);
    EXPECT_EQ(Send(list, m.insert, static_cast<WPARAM>(-1), "PCM"), 3);
    EXPECT_EQ(Send(list, m.insert, 9, "too far"), m.err);
    EXPECT_EQ(Items(list, m), (std::vector<std::string>{"Cinepak", "Mpeg-4 Video", "DivX", "PCM"}));
    EXPECT_EQ(SendMessage(list, m.get_sel, 0, 0), m.err) << "nothing selected at first";
    EXPECT_EQ(SendMessage(list, m.set_sel, 2, 0), 2);
    EXPECT_EQ(SendMessage(list, m.get_sel, 0, 0), 2);
    EXPECT_EQ(SendMessage(list, m.set_sel, 7, 0), m.err);
    EXPECT_EQ(Send(list, m.find, static_cast<WPARAM>(-1), "mpeg"), 1) << "prefix, without regard to case";
    EXPECT_EQ(Send(list, m.find_exact, static_cast<WPARAM>(-1), "mpeg"), m.err);
    EXPECT_EQ(Send(list, m.find_exact, static_cast<WPARAM>(-1), "pcm"), 3);
    EXPECT_EQ(Send(list, m.find, 1, "C"), 0) << "the search wraps after the start item";
    EXPECT_EQ(Send(list, m.select, static_cast<WPARAM>(-1), "Div"), 2);
    char text[8] = "x";
    EXPECT_EQ(SendMessage(list, m.get_text, 4, reinterpret_cast<LPARAM>(text)), m.err);
    EXPECT_EQ(SendMessage(list, m.remove, 0, 0), 3);
    EXPECT_EQ(SendMessage(list, m.remove, 3, 0), m.err);
    EXPECT_EQ(Items(list, m), (std::vector<std::string>{"Mpeg-4 Video", "DivX", "PCM"}));
    EXPECT_EQ(SendMessage(list, m.reset, 0, 0), 0);
    EXPECT_EQ(SendMessage(list, m.count, 0, 0), 0);
    EXPECT_EQ(SendMessage(list, m.get_sel, 0, 0), m.err);
    EXPECT_EQ(SendMessage(list, m.add, 0, 0), m.err) << "a null text is refused";

    HWND sorted = Child(m.cls, m.sort_style, 101);
    for (const char *name : {"pcm", "CCITT A-Law", "mpeg layer-3", "Aac"})
        Send(sorted, m.add, 0, name);
    EXPECT_EQ(Items(sorted, m), (std::vector<std::string>{"Aac", "CCITT A-Law", "mpeg layer-3", "pcm"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ListTest, ::testing::Values(kCombo, kList),
                         [](const auto &param_info) { return std::string(param_info.param.cls); });

/* The parent learns of the user's choice, not of the program's. */
struct Notices {
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
    {
        if (message == WM_COMMAND)
            commands.push_back(static_cast<DWORD>(wparam));
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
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
    Notices::commands.clear();
    SendMessage(combo, CB_SETCURSEL, 0, 0);
    EXPECT_TRUE(Notices::commands.empty());
    SetFocus(combo);
    UiTestKey(VK_DOWN);
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 1);
    ASSERT_FALSE(Notices::commands.empty());
    EXPECT_EQ(Notices::commands.front(), static_cast<DWORD>(MAKELONG(1038, CBN_SELCHANGE)));
    DestroyWindow(parent);
}

// ---- message boxes and file dialogs ----

TEST_F(ControlsTest, MessageBoxesGoThroughTheHookWithCaptionTextAndButtons)
{
    script_.results = {IDNO, IDOK, 42};
    EXPECT_EQ(MessageBox(dialog_, "Do you really want to logout the user?\r\n\r\n", "Tessavue",
                         MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL),
              IDNO);
    EXPECT_EQ(MessageBox(nullptr, "Test OK !", nullptr, MB_OK), IDOK);
    EXPECT_EQ(MessageBox(nullptr, "x", "y", MB_OKCANCEL), IDOK) << "an answer the box does not offer";
    ASSERT_EQ(script_.asked.size(), 3u);
    EXPECT_EQ(script_.captions[0], "Tessavue");
    EXPECT_EQ(script_.texts[0], "Do you really want to logout the user?\r\n\r\n");
    EXPECT_EQ(script_.asked[0].Type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL));
    EXPECT_EQ(script_.asked[0].Owner, dialog_);
    EXPECT_EQ(script_.captions[1], "Error") << "a null caption";
}

TEST_F(ControlsTest, FileDialogsTakeTheScriptsPathWithTheDefaultExtension)
{
    char file[64] = "/tmp/MOTION[01-02-03].bmp";
    OPENFILENAME ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = dialog_;
    ofn.lpstrFilter = "BMP Files (*.bmp)\0*.bmp\0\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof(file);
    ofn.lpstrDefExt = "*.bmp";
    ofn.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    script_.results = {IDOK, IDCANCEL, IDOK};
    script_.paths = {"/home/u/shot", "", std::string(80, 'x')};
    ASSERT_TRUE(GetSaveFileName(&ofn));
    EXPECT_STREQ(file, "/home/u/shot.bmp");
    EXPECT_EQ(ofn.nFileOffset, 8);
    EXPECT_EQ(ofn.nFileExtension, 13);
    EXPECT_EQ(script_.texts[0], "/tmp/MOTION[01-02-03].bmp");
    EXPECT_EQ(script_.filters[0], "BMP Files (*.bmp)|*.bmp|");
    EXPECT_EQ(script_.asked[0].Kind, UiDialogSaveFile);
    EXPECT_FALSE(GetOpenFileName(&ofn)) << "cancelled";
    EXPECT_FALSE(GetSaveFileName(&ofn)) << "a path longer than the buffer";
    EXPECT_STREQ(file, "/home/u/shot.bmp") << "the buffer is left as it was";
}

// ---- threads ----

std::thread::id proc_thread;
LRESULT CALLBACK RecordThread(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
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
    LRESULT sent = 0, index = 0;
    std::thread worker([&] {
        sent = SendMessage(probe, WM_USER + 7, 21, 0);
        index = SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("from a worker"));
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
    EXPECT_EQ(SendMessage(probe, WM_USER + 7, 1, 0), 0) << "a destroyed window is not called";
}

} // namespace
