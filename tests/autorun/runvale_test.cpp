// The launcher's window driven headless over INI fixtures in a temporary CD
// folder (with spaces in its path), a recording program standing in for the
// programs and the desktop's opener: actions by message number, in order,
// bounded; programs, folders and addresses started exactly as written or
// refused; keys; the skin's errors, pages by the registry's status, buttons
// showing their part of the pictures, and the label sizing the window.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/ke.h"
#include "kernel/registry.h"
#include "launcher_dlg.h"
#include "launcher_skin.h"
#include "record_fifo.h"
#include "resource.h"
#include "shell/test.h"
#include "temp_folder.h"
#include "ui/dialoghook.h"
#include "ui/test.h"

namespace {

/* A picture whose pixel tells where it is and which look it belongs to. */
uint32_t PixelOf(int x, int y, int look) { return static_cast<uint32_t>((x & 0xFF) << 16 | (y & 0xFF) << 8 | look * 60 | (x >> 8)); }

// Writes an uncompressed 24-bit BMP whose pixels come from PixelOf, so one grabbed pixel tells
// which picture is shown and which place in it. Width and height must be positive.
void WritePicture(const std::string &path, int width, int height, int look)
{
    // BMP rows are padded to a multiple of four bytes: a width of 3 needs 9 bytes and takes 12,
    // while a width of 400 needs 1200 and no padding.
    int stride = (width * 3 + 3) & ~3;
    // 54 is the 14-byte file header plus the 40-byte info header. The vector starts zeroed, so
    // header fields not set below, such as the compression, stay 0, which means plain pixels.
    std::vector<uint8_t> file(54 + static_cast<size_t>(stride) * height);
    // Copies bytes because offsets such as 2 and 10 are not aligned for a uint32_t. The format
    // wants little-endian numbers, so this relies on a little-endian machine.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<uint32_t>(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    file[26] = 1;
    file[28] = 24;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t p = PixelOf(x, y, look);
            // A positive height means the bottom row is stored first, so in a picture 300 high the
            // row y = 0 goes into stored row 299.
            uint8_t *at = &file[54 + static_cast<size_t>(height - 1 - y) * stride + x * 3];
            // Stored as blue, green, red. For x = 300 the red byte holds 44 and the blue byte has
            // its lowest bit set by x >> 8, which keeps columns past 255 apart from those before.
            at[0] = p & 0xFF;
            at[1] = (p >> 8) & 0xFF;
            at[2] = (p >> 16) & 0xFF;
        }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
}

/* The launcher exposed for the tests: whether it has ended. */
class TestDlg : public CLauncherDlg {
public:
    using CLauncherDlg::CLauncherDlg;
    bool Ended() const { return m_ended; }
};

// Names the map type for a braced list, so the nested braces of the fixtures need not be deduced.
// The map sorts its keys, so they reach the file in sorted order and not as listed.
std::map<std::string, std::string> Section(std::initializer_list<std::pair<const std::string, std::string>> keys)
{
    return keys;
}

// A test writes the INI files, then calls Run, which shows the launcher and lets RunScript call
// the test's script inside the modal loop. Afterwards boxes_ holds the texts of the message boxes
// and Started gives the programs that ran. The hooks get a pointer to the fixture, so TearDown has
// to remove them.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cd_ = base_ + "/CD ROM";
        ASSERT_EQ(mkdir(cd_.c_str(), 0700), 0);
        Folder("Skins/Plain");
        RegisterLauncherResources(cd_);
        fifo_ = std::make_unique<RecordFifo>(base_);
        // From here on orphaned descendants are handed to this process instead of to init. Without
        // it the detached programs would not be its children, and Started would see ECHILD while
        // they still run.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        shell::TestSetDesktopOpener(RecorderPath());
        KeTestSetClockMode(KeClockManual);
        UiSetDialogHook(Answer, this);
        UiTestSetModalHook(RunScript, this);
        /* A skin of one plain button, unless a test writes its own. */
        Skin({{"Global", Section({{"FlieExist", "YES"}})},
              {"WorkingStatusList", Section({{"0", "Page"}, {"1", "Page"}})},
              {"Page", Section({{"0", "Group"}})},
              {"Group", Section({{"0", "Go"}})},
              {"Go", Section({{"Type", "BUTTON"}, {"ID", "1001"}, {"Position_Left", "10"}, {"Position_Top", "10"},
                              {"Position_w", "60"}, {"Position_h", "20"}, {"MessageID", "1"}})}});
    }
    void TearDown() override
    {
        // The hooks go first because they point at this fixture; messages still waiting are then
        // taken without them. The clock, opener and registry are shared by the process, so they
        // are put back for the next test: a WorkPath left behind would choose another page.
        UiTestSetModalHook(nullptr, nullptr);
        UiSetDialogHook(nullptr, nullptr);
        PumpWaitingMessages();
        KeTestSetClockMode(KeClockReal);
        shell::TestSetDesktopOpener("");
        CmResetRegistry();
        fifo_.reset();
    }

    using Ini = std::vector<std::pair<std::string, std::map<std::string, std::string>>>;
    // Opening the file empties it, so a case replaces what the case before wrote. Nothing is
    // escaped, so a name or value must not hold a line break, and the folder of path must exist.
    void WriteIni(const std::string &path, const Ini &sections)
    {
        std::ofstream out(path);
        for (const auto &[name, keys] : sections) {
            out << "[" << name << "]\n";
            for (const auto &[key, value] : keys)
                out << key << "=" << value << "\n";
        }
    }
    void Settings(const Ini &sections, const char *skin = "Plain")
    {
        // The [Global] section with the skin's name is added to a copy here, so callers leave it
        // out of theirs.
        Ini all = sections;
        all.push_back({"Global", Section({{"SkinName", skin}})});
        WriteIni(cd_ + "/Settings.ini", all);
    }
    void Skin(const Ini &sections) { WriteIni(cd_ + "/Skins/Plain/definition.ini", sections); }
    /* Actions, each a section of the given keys, listed in [Actions]. */
    void Actions(const std::vector<std::map<std::string, std::string>> &actions, const char *count = nullptr)
    {
        Ini sections;
        // count overrides the number written without changing the sections: three actions with the
        // count "2" still write Action0 to Action2.
        std::map<std::string, std::string> list{{"Count", count != nullptr ? count : std::to_string(actions.size())}};
        for (size_t i = 0; i < actions.size(); ++i) {
            list[std::to_string(i)] = "Action" + std::to_string(i);
            sections.push_back({"Action" + std::to_string(i), actions[i]});
        }
        // The word "missing" stands for no Count key at all, which differs from an empty text,
        // written as "Count=".
        if (count != nullptr && std::string(count) == "missing")
            list.erase("Count");
        sections.insert(sections.begin(), {"Actions", list});
        Settings(sections);
    }
    // mkdir -p makes the parents too and accepts a folder that is already there. The single quotes
    // keep "CD ROM" in one word, so relative must hold no single quote; "../outside" names a
    // folder beside the CD.
    void Folder(const std::string &relative) { std::system(("mkdir -p '" + cd_ + "/" + relative + "'").c_str()); }
    /* The recording program as a program of the CD. */
    void Program(const std::string &relative)
    {
        // A copy under its own name lets a record show which file was started, as its first
        // argument is the path it was started by. The target's folder must exist before.
        std::string path = cd_ + "/" + relative;
        std::system(("cp '" + RecorderPath() + "' '" + path + "'").c_str());
        chmod(path.c_str(), 0755);
    }

    /* Runs the launcher with Script inside its modal loop; the window is
     * closed afterwards if the script left it open (and ended, failing the
     * test, if it stays open). */
    INT_PTR Run(std::function<void(TestDlg &)> script)
    {
        // The dialog lives in this stack frame, so dialog_ is set just for the time of DoModal.
        // RunScript finds the window through it and does nothing when it is null.
        TestDlg dialog(cd_);
        dialog_ = &dialog;
        script_ = std::move(script);
        INT_PTR result = dialog.DoModal();
        dialog_ = nullptr;
        return result;
    }
    static void RunScript(void *context, HWND)
    {
        auto *self = static_cast<LauncherTest *>(context);
        if (self->dialog_ == nullptr)
            return;
        if (self->script_)
            self->script_(*self->dialog_);
        // Takes the messages the script caused, so a close that it asked for counts before a
        // second one is posted.
        PumpWaitingMessages();
        if (self->dialog_->Ended())
            return;
        ::PostMessage(self->dialog_->m_hWnd, WM_CLOSE, 0, 0);
        PumpWaitingMessages();
        if (!self->dialog_->Ended()) { /* a window that refuses to close must not hang the test */
            // ADD_FAILURE lets the function go on to EndDialog, which lets DoModal return. IDABORT
            // also differs from the IDCANCEL the tests expect.
            ADD_FAILURE() << "closing did not end the launcher";
            self->dialog_->EndDialog(IDABORT);
        }
    }
    static void Answer(void *context, const UI_DIALOG_REQUEST *request, UI_DIALOG_ANSWER *answer)
    {
        static_cast<LauncherTest *>(context)->boxes_.push_back(request->Text);
        answer->Result = IDOK;
    }
    /* Posts a launcher message (MessageID + 3024) and lets the window take it. */
    static void Post(TestDlg &dialog, UINT message)
    {
        ::PostMessage(dialog.m_hWnd, message, 0, 0);
        PumpWaitingMessages();
    }
    /* What the launcher started. Its programs are detached, so this process
     * adopts them (it is their subreaper): once every one has ended, each has
     * written its record, and what the FIFO holds is all that came. */
    std::vector<StartRecord> Started()
    {
        int status = 0;
        // Without WNOHANG, waitpid blocks until a child ends. A -1 with EINTR is just a signal
        // breaking the wait, so the loop goes on; it stops at ECHILD, when no child is left. A
        // program that never ends would hold the test here.
        while (waitpid(-1, &status, 0) > 0 || errno == EINTR) {
        }
        EXPECT_EQ(errno, ECHILD);
        std::vector<StartRecord> records;
        StartRecord record;
        while (fifo_->Next(&record, 0))
            records.push_back(record);
        return records;
    }
    void SeedWorkPath(DWORD type, const std::string &value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmora\\Velmora Suite\\APP", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  static_cast<LSTATUS>(ERROR_SUCCESS));
        // The size leaves out the terminator that std::string keeps behind its text. The bytes are
        // handed over as they are whatever the type, so a REG_DWORD can be seeded from a string of
        // four bytes.
        RegSetValueExA(key, "WorkPath", 0, type, reinterpret_cast<const BYTE *>(value.data()),
                       static_cast<DWORD>(value.size()));
        RegCloseKey(key);
    }

    orvtest::TempFolder temp_{"runvale test "};
    const std::string base_ = temp_.path();
    std::string cd_;
    std::unique_ptr<RecordFifo> fifo_;
    // Texts of the message boxes in the order they came. Nothing empties it between the cases of a
    // test, so a loop that checks it clears it itself.
    std::vector<std::string> boxes_;
    TestDlg *dialog_ = nullptr;
    std::function<void(TestDlg &)> script_;
};

// An empty message_id leaves the key out instead of writing it empty, so a test can have an action
// without a number.
std::map<std::string, std::string> OpenUrl(const std::string &message_id, const std::string &url)
{
    std::map<std::string, std::string> keys{
        {"Type", "ApplicationAction"}, {"Action", "ApplicationAction_OPENURL"}, {"FullName", url}};
    if (!message_id.empty())
        keys["MessageID"] = message_id;
    return keys;
}

// The count decides how many actions are loaded, not the sections present: "2abc" gives 2, a
// negative, empty or missing count gives 0, and a huge one stops at kMaxActions.
TEST_F(LauncherTest, TheActionCountIsReadAndBounded)
{
    const struct {
        const char *count;
        size_t actions;
    } cases[] = {{"3", 3}, {"missing", 0}, {"", 0}, {"0", 0}, {"-3", 0}, {"2", 2}, {"2abc", 2},
                 {"1000000000", CLauncherDlg::kMaxActions}};
    for (const auto &c : cases) {
        // The launcher refuses ftp addresses with a message box, so the number of boxes is the
        // number of actions that ran. The three share MessageID 1, which is message 3025.
        Actions(std::vector<std::map<std::string, std::string>>(3, OpenUrl("1", "ftp://x")), c.count);
        size_t loaded = 99;
        Run([&](TestDlg &dialog) {
            loaded = dialog.Actions().size();
            Post(dialog, 3025);
        });
        EXPECT_EQ(loaded, c.actions) << c.count;
        // With the huge count, the entries past the third have no section behind them and show no
        // box, hence at most 3.
        EXPECT_EQ(boxes_.size(), std::min<size_t>(c.actions, 3)) << "only the actions read run";
        boxes_.clear();
    }
}

TEST_F(LauncherTest, ActionsRunByMessageNumberInOrderAndNeverOnSystemMessages)
{
    // Two numbers fall on Windows' own messages once 3024 is added: -2512 gives 512, WM_MOUSEMOVE,
    // and -3008 gives 16, WM_CLOSE. The action without MessageID answers to 3023, as if its number
    // were -1.
    Actions({OpenUrl("7", "ftp://first"), OpenUrl("7", "gopher://second"), OpenUrl("", "ftp://missing"),
             OpenUrl("-2512", "ftp://on-mouse-move"), OpenUrl("-3008", "ftp://on-close"),
             OpenUrl("8", "ftp://other")});
    Skin({{"Global", Section({{"FlieExist", "YES"}})},
          {"WorkingStatusList", Section({{"0", "Page"}})},
          {"Page", Section({{"0", "Group"}})},
          {"Group", Section({{"0", "Seven"}, {"1", "NoMessage"}})},
          {"Seven", Section({{"Type", "BUTTON"}, {"ID", "1001"}, {"Position_Left", "0"}, {"Position_Top", "0"},
                             {"Position_w", "40"}, {"Position_h", "20"}, {"MessageID", "7"}})},
          {"NoMessage", Section({{"Type", "BUTTON"}, {"ID", "2"}, {"Position_Left", "50"}, {"Position_Top", "0"},
                                 {"Position_w", "40"}, {"Position_h", "20"}})}});
    const struct {
        std::function<void(TestDlg &)> input;
        std::vector<std::string> urls;
    } cases[] = {
        {[](TestDlg &d) { Post(d, 3031); }, {"ftp://first", "gopher://second"}},
        {[](TestDlg &d) { UiTestClick(GetDlgItem(d.m_hWnd, 1001), 5, 5, FALSE); }, {"ftp://first", "gopher://second"}},
        {[](TestDlg &d) { Post(d, 3023); }, {"ftp://missing"}},
        /* a button without MessageID posts 3023, whatever its id (2 is the id of Cancel) */
        {[](TestDlg &d) { UiTestClick(GetDlgItem(d.m_hWnd, 2), 5, 5, FALSE); }, {"ftp://missing"}},
        {[](TestDlg &d) { Post(d, WM_MOUSEMOVE); }, {}},
        {[](TestDlg &d) { Post(d, WM_NULL); }, {}},
        {[](TestDlg &d) { Post(d, 3032); }, {"ftp://other"}},
    };
    for (const auto &c : cases) {
        bool open = false;
        Run([&](TestDlg &dialog) {
            c.input(dialog);
            PumpWaitingMessages();
            // Read inside the script, because RunScript closes the window afterwards and it has
            // ended by the time Run returns.
            open = !dialog.Ended();
        });
        std::vector<std::string> urls;
        // The address is the last line of the box. Without a line break rfind gives npos, and
        // adding 1 wraps to 0, so the whole text would be taken.
        for (const std::string &text : boxes_)
            urls.push_back(text.substr(text.rfind('\n') + 1));
        EXPECT_EQ(urls, c.urls);
        EXPECT_TRUE(open) << "a click that runs no close action leaves the window open";
        boxes_.clear();
    }
    /* Escape still closes with a button whose id is that of Cancel, and clicks nothing. */
    bool ended = false;
    Run([&](TestDlg &dialog) {
        UiTestKey(VK_ESCAPE);
        PumpWaitingMessages();
        ended = dialog.Ended();
    });
    EXPECT_TRUE(ended);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(LauncherTest, ProgramsStartFromTheFolderWithExactlyTheirArgumentsOrNotAtAll)
{
    Folder("Setup Files");
    Program("Setup Files/setup.exe");
    Program("setup.exe");
    Folder("../outside");
    // A real program that could be started, so it must be refused for its place alone.
    Program("../outside/evil.exe");
    ASSERT_EQ(symlink((base_ + "/outside/evil.exe").c_str(), (cd_ + "/leave.exe").c_str()), 0);
    ASSERT_EQ(symlink("Setup Files/setup.exe", (cd_ + "/inner.exe").c_str()), 0);
    const std::string setup = cd_ + "/Setup Files/setup.exe";
    // A command that is too long is refused whole and not started with a shortened argument, and a
    // folder is not taken for a program.
    const struct {
        std::string full_name;
        std::vector<std::string> arguments; /* empty: not started */
    } cases[] = {
        {"\"Setup Files\\setup.exe\" /s \"two words\" a\\\"b", {setup, "/s", "two words", "a\"b"}},
        {"setup.exe /s", {cd_ + "/setup.exe", "/s"}},
        {"\"Setup Files/setup.exe\"", {setup}},
        {"inner.exe -q", {setup, "-q"}},
        {"Setup Files\\setup.exe /s", {}}, /* unquoted: the program "Setup" */
        {"..\\outside\\evil.exe", {}},
        {base_ + "/outside/evil.exe", {}},
        {"leave.exe", {}},
        {"Setup Files", {}},
        {"", {}},
        {"setup.exe " + std::string(300, 'a'), {}}, /* cut by the reader */
        {"setup.exe " + std::string(230, 'a'), {}}, /* fits the reader, but not the 255-character line */
    };
    // Kept to show that a program runs in the launcher's current folder and not in the folder it
    // lies in.
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    for (const auto &c : cases) {
        Actions({{{"MessageID", "1"}, {"Type", "RunApplication"}, {"FullName", c.full_name}}});
        Run([&](TestDlg &dialog) { Post(dialog, 3025); });
        std::vector<StartRecord> started = Started();
        if (c.arguments.empty()) {
            EXPECT_TRUE(started.empty()) << c.full_name;
            continue;
        }
        ASSERT_EQ(started.size(), 1u) << c.full_name;
        // The first argument is the resolved path: inner.exe is started by its target's name, and
        // the backslash of the INI has become a slash.
        EXPECT_EQ(started[0].arguments, c.arguments);
        EXPECT_EQ(started[0].folder, here) << "the launcher's own folder";
    }
}

// Wait is compared with its exact case, so "yes" leaves the window open. With "YES" the launcher
// closes even when the program was not found and nothing started.
TEST_F(LauncherTest, OnlyWaitYesClosesTheLauncherAfterTheStart)
{
    Program("setup.exe");
    const struct {
        const char *wait, *full_name;
        bool started, closes;
    } cases[] = {
        {"YES", "setup.exe", true, true},  {"yes", "setup.exe", true, false}, {"NO", "setup.exe", true, false},
        {nullptr, "setup.exe", true, false}, {"YES", "missing.exe", false, true},
    };
    for (const auto &c : cases) {
        std::map<std::string, std::string> action{{"MessageID", "1"}, {"Type", "RunApplication"},
                                                  {"FullName", c.full_name}};
        if (c.wait != nullptr)
            action["Wait"] = c.wait;
        Actions({action});
        bool closed = false;
        INT_PTR result = Run([&](TestDlg &dialog) {
            Post(dialog, 3025);
            PumpWaitingMessages();
            closed = dialog.Ended();
        });
        EXPECT_EQ(closed, c.closes) << (c.wait ? c.wait : "no Wait");
        // The result is IDCANCEL whether the action or RunScript closed the window, so closed is
        // what tells the two apart.
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_EQ(Started().size(), c.started ? 1u : 0u);
    }
}

// The named folder must exist inside the CD. An empty FullName opens the CD's own folder.
TEST_F(LauncherTest, BrowseHandsOneFolderOfTheMediumToTheOpener)
{
    Folder("Driver Disk/x86");
    Program("setup.exe");
    Folder("../outside");
    const struct {
        const char *full_name;
        std::string folder; /* empty: not opened */
    } cases[] = {
        {"Driver Disk", cd_ + "/Driver Disk"},
        {"Driver Disk\\x86", cd_ + "/Driver Disk/x86"},
        {"", cd_},
        {"..\\outside", ""},
        {"setup.exe", ""}, /* a file, not a folder */
        {"Missing", ""},
    };
    for (const auto &c : cases) {
        Actions({{{"MessageID", "2"}, {"Type", "ApplicationAction"}, {"Action", "ApplicationAction_BROWS"},
                  {"FullName", c.full_name}}});
        Run([&](TestDlg &dialog) { Post(dialog, 3026); });
        std::vector<StartRecord> started = Started();
        if (c.folder.empty()) {
            EXPECT_TRUE(started.empty()) << c.full_name;
            continue;
        }
        ASSERT_EQ(started.size(), 1u) << c.full_name;
        // The folder arrives as one argument in spite of its space, as an absolute path with
        // slashes. The first entry is the opener itself.
        EXPECT_EQ(started[0].arguments, (std::vector<std::string>{RecorderPath(), c.folder}));
    }
}

TEST_F(LauncherTest, OnlyWebAndMailAddressesReachTheOpenerTheRestAreRefusedWithAMessage)
{
    const struct {
        const char *url;
        bool opened;
    } cases[] = {
        {"https://velmora.example/suite?a=1&b=2", true},
        {"HTTP://velmora.example/", true},
        {"mailto:support@velmora.example", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"setup.exe", false},
        {"ftp://velmora.example/", false},
    };
    for (const auto &c : cases) {
        Actions({OpenUrl("3", c.url)});
        Run([&](TestDlg &dialog) { Post(dialog, 3027); });
        std::vector<StartRecord> started = Started();
        if (c.opened) {
            ASSERT_EQ(started.size(), 1u) << c.url;
            // The address arrives as it was written, with "&", "?" and the case of "HTTP"
            // untouched, so no shell has split it.
            EXPECT_EQ(started[0].arguments, (std::vector<std::string>{RecorderPath(), c.url}));
            EXPECT_TRUE(boxes_.empty());
        } else {
            EXPECT_TRUE(started.empty()) << c.url;
            ASSERT_EQ(boxes_.size(), 1u) << c.url;
            EXPECT_NE(boxes_[0].find(c.url), std::string::npos);
        }
        boxes_.clear();
    }
}

/* The desktop's opener is the xdg-open on PATH: the first executable one,
 * never one of a folder PATH names relatively (which would be looked up in
 * the folder the launcher runs in); one that cannot start, or none, is said
 * on standard error with the opener and the cause, and nothing else shows. */
TEST_F(LauncherTest, TheOpenerIsTheOneOnPathAndOneThatCannotStartIsNamed)
{
    // SetUp made the recorder the opener; this takes it out so that the search on PATH is what
    // runs.
    shell::TestSetDesktopOpener("");
    Folder("Driver Disk");
    /* An opener script that records itself ($0) and what it was given. */
    auto opener = [&](const std::string &folder, const std::string &text, mode_t mode) {
        // A failed ASSERT in the lambda leaves just the lambda, so the calls below are wrapped in
        // ASSERT_NO_FATAL_FAILURE to stop the test.
        ASSERT_EQ(mkdir((base_ + "/" + folder).c_str(), 0700), 0);
        const std::string path = base_ + "/" + folder + "/xdg-open";
        std::ofstream(path) << text;
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    };
    // The script hands its own path and its arguments to the recorder, so a record reads recorder,
    // opener used, target.
    const std::string records = "#!/bin/sh\nexec '" + RecorderPath() + "' \"$0\" \"$@\"\n";
    ASSERT_NO_FATAL_FAILURE(opener("good", records, 0755));
    ASSERT_NO_FATAL_FAILURE(opener("relative", records, 0755));
    ASSERT_NO_FATAL_FAILURE(opener("plain", records, 0644));
    // The file exists and is executable, but its interpreter does not exist, so execve fails with
    // ENOENT. That is the "No such file or directory" expected below.
    ASSERT_NO_FATAL_FAILURE(opener("broken", "#!/nonexistent/interpreter\n", 0755));
    ASSERT_EQ(mkdir((base_ + "/empty").c_str(), 0700), 0);
    const std::string b = base_ + "/";
    // The first executable file is the choice: "broken" fails and "good" after it is not tried. A
    // file without the execute bit is passed over while an executable one is found, and named with
    // "Permission denied" when there is none. The empty part in "relative::" means the current
    // folder by the usual PATH rules, which holds no xdg-open here.
    const struct {
        const char *name;
        std::string path;   /* PATH */
        std::string used;   /* the opener started; empty: none */
        std::string error;  /* what standard error says after "cannot open <what>: " */
    } cases[] = {
        {"OnPath", b + "empty:" + b + "good", b + "good/xdg-open", ""},
        {"FirstExecutable", b + "plain:" + b + "good", b + "good/xdg-open", ""},
        {"NotARelativeFolder", "relative::" + b + "good", b + "good/xdg-open", ""},
        {"CannotStart", b + "broken:" + b + "good", "",
         "the desktop's opener " + b + "broken/xdg-open did not start (No such file or directory)"},
        {"NotExecutable", b + "empty:" + b + "plain", "",
         "the desktop's opener " + b + "plain/xdg-open did not start (Permission denied)"},
        {"NoneOnPath", b + "empty:relative", "", "no desktop opener (xdg-open) on PATH"},
    };
    const std::string url = "https://velmora.example/drivers";
    const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(base_.c_str()), 0); /* where "relative" would be found */
    for (const auto &c : cases) {
        // Both kinds of action need the opener. They differ in what it is given and in what the
        // error names: the folder as written in the INI, or the address.
        for (const bool browse : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (browse ? " browse" : " address"));
            Actions({browse ? std::map<std::string, std::string>{{"MessageID", "2"},
                                                                 {"Type", "ApplicationAction"},
                                                                 {"Action", "ApplicationAction_BROWS"},
                                                                 {"FullName", "Driver Disk"}}
                            : OpenUrl("2", url)});
            // Set just before Run and put back right after it, so the rest of the test works with
            // the usual PATH.
            setenv("PATH", c.path.c_str(), 1);
            testing::internal::CaptureStderr();
            Run([&](TestDlg &dialog) { Post(dialog, 3026); });
            /* what the launcher said (the window library may say things of its own) */
            std::string said;
            std::istringstream all(testing::internal::GetCapturedStderr());
            for (std::string line; std::getline(all, line);)
                if (line.rfind("Runvale: ", 0) == 0)
                    said += line + "\n";
            setenv("PATH", saved_path.c_str(), 1);
            std::vector<StartRecord> started = Started();
            const std::string target = browse ? cd_ + "/Driver Disk" : url;
            if (c.used.empty()) {
                EXPECT_TRUE(started.empty());
                EXPECT_EQ(said, "Runvale: cannot open " + std::string(browse ? "Driver Disk" : url) + ": " + c.error +
                                    "\n");
            } else {
                ASSERT_EQ(started.size(), 1u);
                EXPECT_EQ(started[0].arguments, (std::vector<std::string>{RecorderPath(), c.used, target}));
                EXPECT_EQ(said, "");
            }
            EXPECT_TRUE(boxes_.empty()) << "the launcher shows no failure of an opener";
            boxes_.clear();
        }
    }
    // The current folder belongs to the whole process, so later tests would otherwise start in
    // this test's folder.
    EXPECT_EQ(chdir(here), 0);
}

TEST_F(LauncherTest, EnterLeavesTheWindowOpenEscapeClosesIt)
{
    Actions({});
    // Enter would normally press a button that has the focus, so the case with a click first shows
    // that this does not close the window either.
    const struct {
        std::vector<int> keys;
        bool click_first;
        bool open;
    } cases[] = {{{VK_RETURN}, false, true}, {{VK_RETURN}, true, true}, {{VK_ESCAPE}, false, false},
                 {{VK_RETURN, VK_ESCAPE}, true, false}};
    for (const auto &c : cases) {
        bool open = false;
        INT_PTR result = Run([&](TestDlg &dialog) {
            if (c.click_first) /* the button takes the focus */
                UiTestClick(GetDlgItem(dialog.m_hWnd, 1001), 5, 5, FALSE);
            for (int key : c.keys)
                UiTestKey(key);
            PumpWaitingMessages();
            open = !dialog.Ended();
        });
        EXPECT_EQ(open, c.open) << c.keys.size() << " keys, clicked first: " << c.click_first;
        EXPECT_EQ(result, IDCANCEL);
    }
}

TEST_F(LauncherTest, ASkinThatCannotBeUsedShowsTheSkinErrorAndCloses)
{
    const struct {
        const char *skin_name;
        const char *flie_exist; /* nullptr: no definition file */
        bool error;
    } cases[] = {
        {"", "YES", true}, {"Plain", nullptr, true}, {"Plain", "", true}, {"Plain", "NO", true},
        {"Plain", "YES", false}, {"Missing", "YES", true},
        /* a usable skin outside the medium, named by a ".." path or reached through a link */
        {"..\\..\\outside", "YES", true}, {"../../outside", "YES", true}, {"Linked", "YES", true},
    };
    ASSERT_EQ(mkdir((base_ + "/outside").c_str(), 0700), 0);
    // A complete, usable definition, so when it is refused the reason can be its place alone.
    WriteIni(base_ + "/outside/definition.ini",
             {{"Global", Section({{"FlieExist", "YES"}})}, {"WorkingStatusList", Section({{"0", "Page"}})}});
    ASSERT_EQ(symlink((base_ + "/outside").c_str(), (cd_ + "/Skins/Linked").c_str()), 0);
    for (const auto &c : cases) {
        Settings({}, c.skin_name);
        // Takes away the definition left by SetUp or by the case before, so a null flie_exist
        // really means that there is no file.
        std::remove((cd_ + "/Skins/Plain/definition.ini").c_str());
        // An empty text leaves the FlieExist key out of [Global] altogether.
        if (c.flie_exist != nullptr)
            Skin({{"Global", c.flie_exist[0] != '\0' ? Section({{"FlieExist", c.flie_exist}}) : Section({})},
                  {"WorkingStatusList", Section({{"0", "Page"}})}});
        bool hidden = false;
        INT_PTR result = Run([&](TestDlg &dialog) {
            // SetUp put the clock in manual mode, so the test moves it on itself before looking
            // whether the window is hidden.
            UiTestAdvanceClock(20);
            hidden = !::IsWindowVisible(dialog.m_hWnd);
        });
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_EQ(boxes_, c.error ? std::vector<std::string>{"Skin错误"} : std::vector<std::string>{})
            << c.skin_name << " " << (c.flie_exist ? c.flie_exist : "no definition");
        EXPECT_EQ(hidden, c.error);
        boxes_.clear();
    }
}

// Without a usable WorkPath value the page is entry 0 of WorkingStatusList, with one it is entry
// 1. The limit is 80 bytes, terminator included, so 79 characters count and 80 do not.
TEST_F(LauncherTest, TheRegistryStatusChoosesThePage)
{
    Actions({});
    Skin({{"Global", Section({{"FlieExist", "YES"}})},
          {"WorkingStatusList", Section({{"0", "Fresh"}, {"1", "Installed"}})},
          {"Fresh", Section({{"0", "FreshGroup"}})},
          {"FreshGroup", Section({{"0", "Install"}})},
          {"Install", Section({{"Type", "BUTTON"}, {"ID", "1001"}, {"Caption", "Install"}})},
          {"Installed", Section({{"0", "InstalledGroup"}})},
          {"InstalledGroup", Section({{"0", "Run"}, {"1", "Remove"}})},
          {"Run", Section({{"Type", "BUTTON"}, {"ID", "1002"}, {"Caption", "Run"}})},
          {"Remove", Section({{"Type", "BUTTON"}, {"ID", "1003"}, {"Caption", "Remove"}})}});
    const struct {
        DWORD type;
        std::string work_path; /* empty: no value */
        const char *first_caption;
    } cases[] = {
        {REG_SZ, "", "Install"},
        {REG_SZ, std::string(79, 'p'), "Run"},     /* 80 bytes with its terminator */
        {REG_SZ, std::string(80, 'p'), "Install"}, /* 81 bytes: too long, counts as absent */
        {REG_SZ, "/opt/velmora/" + std::string(120, 'p'), "Install"},
        {REG_DWORD, std::string(4, '\1'), "Run"}, /* the type is not looked at */
    };
    for (const auto &c : cases) {
        // The registry outlives a Run, so a value from the case before would otherwise decide this
        // one.
        CmResetRegistry();
        if (!c.work_path.empty())
            SeedWorkPath(c.type, c.work_path);
        std::string caption;
        Run([&](TestDlg &dialog) {
            caption = dialog.Skin()->Page().groups.at(0)->elements.at(0)->info.Caption.str();
            EXPECT_NE(GetDlgItem(dialog.m_hWnd, caption == "Run" ? 1002 : 1001), nullptr);
        });
        EXPECT_EQ(caption, c.first_caption) << c.work_path.size() << " bytes";
    }
}

TEST_F(LauncherTest, GroupsAndElementsAreReadUpToTheFirstMissingKey)
{
    Actions({});
    // The gaps are where reading must stop: Page has 0, 1 and 3, so AfterAGap is not reached;
    // Listed has 0, 1, 2 and 4, so Unreached is not; NoZero starts at 1 and yields nothing.
    Skin({{"Global", Section({{"FlieExist", "YES"}})},
          {"WorkingStatusList", Section({{"0", "Page"}})},
          {"Page", Section({{"0", "Listed"}, {"1", "NoZero"}, {"3", "AfterAGap"}})},
          {"Listed", Section({{"0", "Button"}, {"1", "ZeroId"}, {"2", "Other"}, {"4", "Unreached"}})},
          {"NoZero", Section({{"1", "Button2"}})},
          {"AfterAGap", Section({{"0", "Button3"}})},
          {"Button", Section({{"Type", "BUTTON"}, {"ID", "1001"}})},
          {"ZeroId", Section({{"Type", "BUTTON"}, {"ID", "0"}})},
          {"Other", Section({{"Type", "EDIT"}, {"ID", "1004"}})},
          {"Unreached", Section({{"Type", "BUTTON"}, {"ID", "1005"}})},
          {"Button2", Section({{"Type", "BUTTON"}, {"ID", "1002"}})},
          {"Button3", Section({{"Type", "BUTTON"}, {"ID", "1003"}})}});
    Run([&](TestDlg &dialog) {
        const SkinPage &page = dialog.Skin()->Page();
        ASSERT_EQ(page.groups.size(), 2u) << "the page stops at its first missing key";
        EXPECT_EQ(page.groups[0]->elements.size(), 3u);
        EXPECT_EQ(page.groups[1]->elements.size(), 0u) << "a group without key 0 has no elements";
        EXPECT_NE(GetDlgItem(dialog.m_hWnd, 1001), nullptr);
        // 1002 lies in the group without key 0, 1003 and 1005 come after a gap, and 1004 is an
        // EDIT, which gets no window.
        for (int id : {1002, 1003, 1004, 1005})
            EXPECT_EQ(GetDlgItem(dialog.m_hWnd, id), nullptr) << id;
        // The element keeps its place in the list without a button, so code that walks the
        // elements must expect a null one.
        EXPECT_EQ(page.groups[0]->elements[1]->button, nullptr) << "ID 0 makes no button";
        EXPECT_EQ(page.groups[0]->elements[2]->button, nullptr);
    });
}

TEST_F(LauncherTest, AButtonShowsItsPartOfEachWholeWindowPicture)
{
    Actions({});
    // look0.bmp carries the look value 1, because 0 is used for the background and a pixel has to
    // tell the two apart.
    for (int look = 0; look < 3; ++look)
        WritePicture(cd_ + "/Skins/Plain/look" + std::to_string(look) + ".bmp", 400, 300, look + 1);
    WritePicture(cd_ + "/Skins/Plain/back.bmp", 400, 300, 0);
    Skin({{"Global", Section({{"FlieExist", "YES"}})},
          {"WorkingStatusList", Section({{"0", "Page"}})},
          {"Page", Section({{"0", "Group"}})},
          {"Group", Section({{"0", "Back"}, {"1", "Button"}})},
          {"Back", Section({{"Type", "STATIC_BG"}, {"ID", "1000"}, {"Bitmap_U", "back.bmp"}})},
          {"Button", Section({{"Type", "BUTTON"}, {"ID", "1001"}, {"Position_Left", "100"}, {"Position_Top", "50"},
                              {"Position_w", "80"}, {"Position_h", "20"}, {"Bitmap_U", "look0.bmp"},
                              {"Bitmap_D", "look1.bmp"}, {"Bitmap_F", "look2.bmp"}, {"MessageID", "1"}})}});
    Run([&](TestDlg &dialog) {
        // Value 1 is the picture of Bitmap_U, shown at rest; value 2 is that of Bitmap_D, shown
        // once BM_SETSTATE has marked the button as pressed.
        for (int look : {1, 2}) {
            if (look == 2)
                ::SendMessage(GetDlgItem(dialog.m_hWnd, 1001), BM_SETSTATE, TRUE, 0);
            PumpWaitingMessages();
            std::vector<uint32_t> shown(400 * 300);
            ASSERT_TRUE(UiTestGrab(dialog.m_hWnd, shown.data(), 400, 300)) << "the window's client area is the picture's";
            int wrong = 0;
            // The area reaches 10 pixels beyond the button on each side, so a button drawn too
            // large or in the wrong place is found as well.
            for (int y = 40; y < 80; ++y)
                for (int x = 90; x < 190; ++x) {
                    bool inside = x >= 100 && x < 180 && y >= 50 && y < 70;
                    // The button shows the part of its picture that lies at its own place in the
                    // window. Its top left pixel at look 1 is PixelOf(100, 50, 1), 0x64323C; a
                    // picture drawn from its own corner would give 0x00003C there.
                    wrong += (shown[y * 400 + x] & 0xFFFFFF) != PixelOf(x, y, inside ? look : 0);
                }
            EXPECT_EQ(wrong, 0) << "look " << look;
        }
    });
}

// The skin's pictures are read only from inside the medium, as its actions'
// files are; one outside is drawn as an unreadable one, in the plain colour.
TEST_F(LauncherTest, SkinPicturesOutsideTheMediumAreNotRead)
{
    Actions({});
    Folder("Common");
    ASSERT_EQ(mkdir((base_ + "/outside").c_str(), 0700), 0);
    // The same picture in three places, so a case is decided by where the file lies and not by
    // what it holds.
    for (const std::string &path : {cd_ + "/Skins/Plain/back.bmp", cd_ + "/Common/back.bmp", base_ + "/outside/back.bmp"})
        WritePicture(path, 400, 300, 0);
    ASSERT_EQ(symlink("../../Common/back.bmp", (cd_ + "/Skins/Plain/shared.bmp").c_str()), 0);
    ASSERT_EQ(symlink((base_ + "/outside/back.bmp").c_str(), (cd_ + "/Skins/Plain/leave.bmp").c_str()), 0);
    const struct {
        const char *picture;
        bool shown;
    } cases[] = {
        {"back.bmp", true},
        {"shared.bmp", true}, /* a link to another folder of the medium */
        {"..\\..\\..\\outside\\back.bmp", false},
        {"leave.bmp", false},
        {"/proc/self/cwd/back.bmp", false},
    };
    for (const auto &c : cases) {
        // Size and colours are given along with the picture, so the window is 400 by 300 even when
        // the picture is refused. The pixel checked below is then 0x0A141E, the colour 10, 20, 30,
        // instead of the picture's 0xC89600.
        Skin({{"Global", Section({{"FlieExist", "YES"}})},
              {"WorkingStatusList", Section({{"0", "Page"}})},
              {"Page", Section({{"0", "Group"}})},
              {"Group", Section({{"0", "Label"}})},
              {"Label", Section({{"Type", "STATIC_BG"}, {"ID", "1000"}, {"Position_Left", "0"}, {"Position_Top", "0"},
                                 {"Position_w", "400"}, {"Position_h", "300"}, {"BGR", "10"}, {"BGG", "20"},
                                 {"BGB", "30"}, {"Bitmap_U", c.picture}})}});
        Run([&](TestDlg &dialog) {
            std::vector<uint32_t> shown(400 * 300);
            ASSERT_TRUE(UiTestGrab(dialog.m_hWnd, shown.data(), 400, 300));
            EXPECT_EQ(shown[150 * 400 + 200] & 0xFFFFFF, c.shown ? PixelOf(200, 150, 0) : 0x0A141Eu) << c.picture;
        });
    }
}

TEST_F(LauncherTest, TheLabelSizesTheWindowAndTakesItsColours)
{
    Actions({});
    WritePicture(cd_ + "/Skins/Plain/small.bmp", 320, 200, 0);
    // "259" gives 3, its low byte, and a colour that is absent gives 255. In the last case
    // Position_Left is -1, and the size of 400 by 300 then gives way to the picture's 320 by 200.
    const struct {
        std::map<std::string, std::string> keys;
        int width, height;
        COLORREF text, back;
    } cases[] = {
        {{{"Position_Left", "0"}, {"Position_Top", "0"}, {"Position_w", "400"}, {"Position_h", "300"},
          {"TextR", "1"}, {"TextG", "2"}, {"TextB", "259"}, {"BGR", "10"}, {"BGG", "20"}, {"BGB", "30"}},
         400, 300, RGB(1, 2, 3), RGB(10, 20, 30)},
        /* no size: the picture's, for the label and the window */
        {{{"Position_w", "0"}, {"Position_h", "-5"}, {"Bitmap_U", "small.bmp"}}, 320, 200, RGB(255, 255, 255),
         RGB(255, 255, 255)},
        {{{"Position_Left", "-1"}, {"Position_Top", "0"}, {"Position_w", "400"}, {"Position_h", "300"},
          {"Bitmap_U", "small.bmp"}, {"BGR", "0"}, {"TextG", "-1"}},
         320, 200, RGB(255, 255, 255), RGB(0, 255, 255)},
    };
    for (const auto &c : cases) {
        std::map<std::string, std::string> keys = c.keys;
        keys["Type"] = "STATIC_BG";
        keys["ID"] = "1000";
        Skin({{"Global", Section({{"FlieExist", "YES"}})},
              {"WorkingStatusList", Section({{"0", "Page"}})},
              {"Page", Section({{"0", "Group"}})},
              {"Group", Section({{"0", "Label"}})},
              {"Label", keys}});
        Run([&](TestDlg &dialog) {
            CRect client;
            dialog.GetClientRect(client);
            EXPECT_EQ(client.Width(), c.width);
            EXPECT_EQ(client.Height(), c.height);
            const CLauncherLabel *label = dialog.Skin()->Page().groups.at(0)->elements.at(0)->label.get();
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->TextColor(), c.text);
            EXPECT_EQ(label->BackColor(), c.back);
            if (keys.count("Bitmap_U") == 0) { /* painted with its background colour */
                std::vector<uint32_t> shown(static_cast<size_t>(c.width) * c.height);
                ASSERT_TRUE(UiTestGrab(dialog.m_hWnd, shown.data(), c.width, c.height));
                // For 400 by 300 the index is 400 * 299 - 1 = 119599, the last pixel of row 298,
                // so the colour must have reached the right edge and nearly the bottom.
                EXPECT_EQ(shown[static_cast<size_t>(c.width) * (c.height - 1) - 1] & 0xFFFFFF, 0x0A141Eu);
            }
        });
    }
}

} // namespace
