// The sample installation medium under a real X server (Xvfb), its programs
// and the desktop's opener replaced by the recording stand-in, on a bare
// screen and under a window manager (openbox): the window is where the
// screen shows it and shows its page as rendered; each button shows exactly
// its part of the normal, mouse-over and pressed pictures as real pointer
// events (XTest) reach it, and its click runs its action; a press on the
// window's free area and a move drag the window by the pointer's distance;
// and the real program, started through a link under a false name, finds
// its medium and ends by its exit button.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QWindow>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/registry.h"
#include "launcher_dlg.h"
#include "record_fifo.h"
#include "resource.h"
#include "shell/test.h"
#include "temp_folder.h"
#include "ui/test.h"
#include "ui/winbase.h"
#include "orv_build_paths.h"
#include "x_desktop.h"

extern char **environ;

namespace {

/* The windows' class instance: the window layer's application name, in the
 * test's process as in the program's. */
constexpr const char *kInstance = "orv";

/* Lets the X server and the window thread work, 20 ms at a time, for at most 10 s. */
bool WaitFor(const std::function<bool()> &done)
{
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        if (QCoreApplication::instance() == nullptr) { /* no window of ours: only the server and the program work */
            usleep(20000);
            continue;
        }
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
        PumpWaitingMessages();
    }
    return false;
}

/* A 24-bit BMP file as 0xRRGGBB pixels, top row first. */
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Picture ReadBmp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Picture p;
    if (file.size() < 54)
        return p;
    uint32_t offset;
    int32_t width, height;
    std::memcpy(&offset, &file[10], 4);
    std::memcpy(&width, &file[18], 4);
    std::memcpy(&height, &file[22], 4);
    p.width = width;
    p.height = height;
    int stride = (width * 3 + 3) & ~3;
    p.pixels.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t *b = &file[offset + static_cast<size_t>(height - 1 - y) * stride + x * 3];
            p.pixels[static_cast<size_t>(y) * width + x] = static_cast<uint32_t>(b[2] << 16 | b[1] << 8 | b[0]);
        }
    return p;
}

struct Button {
    RECT rect;
    Picture up, down, over;
};

/* The screen the launcher runs on: bare, or with a window manager framing
 * and placing its window. */
enum class Desk { Bare, Managed };

std::string DeskName(Desk desk) { return desk == Desk::Bare ? "NoWindowManager" : "Openbox"; }

/* A case's name in a table run on each desk: the desk's, then the case's. */
template <class Case>
std::string DeskCaseName(const ::testing::TestParamInfo<std::tuple<Desk, Case>> &param)
{
    return DeskName(std::get<0>(param.param)) + "_" + std::get<1>(param.param).name;
}

class RunvaleXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!desktop_.open(&why))
            GTEST_SKIP() << why;
        medium_ = base_ + "/Velmora CD";
        /* The sample medium with the recording program in place of its installer and tools. */
        ASSERT_EQ(std::system(("cp -r '" + std::string(RUNVALE_MEDIUM) + "' '" + medium_ + "'").c_str()), 0);
        for (const char *program : {"/Setup/install.sh", "/Tools/velmora-tools.sh"})
            ASSERT_EQ(std::system(("cp '" + RecorderPath() + "' '" + medium_ + program + "'").c_str()), 0);
        fifo_ = std::make_unique<RecordFifo>(base_);
        shell::TestSetDesktopOpener(RecorderPath());
    }
    void TearDown() override
    {
        shell::TestSetDesktopOpener("");
        fifo_.reset();
    }
    /* Puts the desk in place: a window manager started for the test, or none. */
    void Use(Desk desk)
    {
        if (desk == Desk::Bare)
            return;
        if (orvtest::XWindowManager::program().empty())
            GTEST_SKIP() << "no window manager (scripts/setup installs openbox)";
        std::string why;
        wm_ = std::make_unique<orvtest::XWindowManager>();
        ASSERT_TRUE(wm_->start(desktop_, &why)) << why;
    }
    void SetStatus(int status)
    {
        CmResetRegistry();
        if (status != 1)
            return;
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmora\\Velmora Suite\\APP", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  static_cast<LSTATUS>(ERROR_SUCCESS));
        const char path[] = "/opt/velmora";
        RegSetValueExA(key, "WorkPath", 0, REG_SZ, reinterpret_cast<const BYTE *>(path), sizeof path);
        RegCloseKey(key);
    }
    /* The launcher's window as the screen shows it (framed or not), among the
     * windows of its name those for which `ours` holds. A window of an
     * earlier case can linger on the screen a moment after its case ended,
     * where it was dragged to: only its id tells it from the new one. */
    std::optional<orvtest::XWindowPlace> Shown(const std::function<bool(orvtest::XWindowId)> &ours)
    {
        for (const orvtest::XWindowPlace &w : desktop_.top_level(kInstance, "Autorun"))
            if (w.viewable && ours(w.id))
                return w;
        return std::nullopt;
    }
    /* The window of the program `pid`. */
    std::optional<orvtest::XWindowPlace> ShownOf(pid_t pid)
    {
        const std::vector<orvtest::XWindowPlace> its = desktop_.shown_of(pid);
        return Shown([&](orvtest::XWindowId id) {
            return std::any_of(its.begin(), its.end(), [&](const orvtest::XWindowPlace &w) { return w.id == id; });
        });
    }
    /* The window of this process's launcher, once the window layer puts the
     * dialog where the screen has it (a window manager may still move the
     * frame after the window shows). */
    orvtest::XWindowPlace WaitShown(HWND dialog)
    {
        auto own = [](orvtest::XWindowId id) {
            for (QWindow *w : QGuiApplication::topLevelWindows())
                if (w->isVisible() && static_cast<orvtest::XWindowId>(w->winId()) == id)
                    return true;
            return false;
        };
        orvtest::XWindowPlace at;
        EXPECT_TRUE(WaitFor([&] {
            std::optional<orvtest::XWindowPlace> shown = Shown(own);
            if (shown)
                at = *shown;
            return shown.has_value() && LayerAgrees(dialog, at);
        })) << (at.id == 0 ? "the launcher's window is not on the screen"
                           : "the window layer does not put the window where the screen has it");
        return at;
    }
    /* Whether the screen shows the picture's part at the button's rectangle. */
    bool Shows(const orvtest::XWindowPlace &at, const RECT &r, const Picture &picture)
    {
        orvtest::XShot shot = desktop_.grab(at.x + r.left, at.y + r.top, r.right - r.left, r.bottom - r.top);
        if (shot.pixels.empty())
            return false;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                if (shot.pixels[static_cast<size_t>(y - r.top) * (r.right - r.left) + (x - r.left)] !=
                    picture.at(x, y))
                    return false;
        return true;
    }
    /* A hand's drag: a press at the screen point, a move by dx,dy in three
     * steps, the release. Whether the window `at` then stands moved by the
     * pointer's distance (a failure says where it is); `now` is its place. */
    ::testing::AssertionResult DragFrom(const orvtest::XWindowPlace &at, POINT spot, int dx, int dy,
                                        orvtest::XWindowPlace *now)
    {
        desktop_.move(spot.x, spot.y);
        desktop_.button(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int step = 1; step <= 3; ++step) {
            desktop_.move(spot.x + dx * step / 3, spot.y + dy * step / 3);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        desktop_.button(false);
        if (WaitFor([&] {
                *now = desktop_.place(at.id);
                return now->x == at.x + dx && now->y == at.y + dy;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the window is at " << now->x << "," << now->y << ", it was at "
                                             << at.x << "," << at.y;
    }
    /* Whether the window layer puts the window's client area where the screen has it. */
    static bool LayerAgrees(HWND dialog, const orvtest::XWindowPlace &at)
    {
        POINT origin{0, 0};
        ClientToScreen(dialog, &origin);
        return origin.x == at.x && origin.y == at.y;
    }
    Button ReadButton(const char *section)
    {
        std::string definition = medium_ + "/Skins/Velmora/definition.ini";
        auto number = [&](const char *key) {
            return static_cast<int>(GetPrivateProfileInt(section, key, -1, definition.c_str()));
        };
        auto picture = [&](const char *key) {
            char name[256];
            GetPrivateProfileString(section, key, "", name, sizeof name, definition.c_str());
            return ReadBmp(medium_ + "/Skins/Velmora/" + name);
        };
        Button b;
        b.rect = RECT{number("Position_Left"), number("Position_Top"), number("Position_Left") + number("Position_w"),
                      number("Position_Top") + number("Position_h")};
        b.up = picture("Bitmap_U");
        b.down = picture("Bitmap_D");
        b.over = picture("Bitmap_F");
        return b;
    }
    /* What a start record's arguments are: "{medium}" and "{opener}" stand
     * for the medium's folder and the desktop's opener. */
    std::vector<std::string> Expand(const std::vector<std::string> &arguments) const
    {
        std::vector<std::string> out;
        for (std::string a : arguments) {
            if (a == "{opener}")
                a = RecorderPath();
            else if (a.rfind("{medium}", 0) == 0)
                a = medium_ + a.substr(8);
            out.push_back(a);
        }
        return out;
    }

    orvtest::XDesktop desktop_;
    std::unique_ptr<orvtest::XWindowManager> wm_;
    orvtest::TempFolder temp_{"runvale xvfb "};
    const std::string base_ = temp_.path();
    std::string medium_;
    std::unique_ptr<RecordFifo> fifo_;
};

/* A table of cases, each run on each desk: the desk is put in place before
 * the case runs (a case whose desk cannot be had is skipped). */
template <class Case>
class RunvaleOnDesk : public RunvaleXvfb, public ::testing::WithParamInterface<std::tuple<Desk, Case>> {
protected:
    void SetUp() override
    {
        RunvaleXvfb::SetUp();
        if (!IsSkipped() && !HasFatalFailure())
            Use(std::get<0>(this->GetParam()));
    }
};

class TestDlg : public CLauncherDlg {
public:
    using CLauncherDlg::CLauncherDlg;
    bool Ended() const { return m_ended; }
};

struct ScriptContext {
    TestDlg *dialog;
    std::function<void(HWND)> script;
};

/* Runs the script in the launcher's modal loop, then waits for the launcher
 * to end by itself (closing it when it does not, and ending it when it will
 * not close, so that a failure never hangs). */
void RunScript(void *context, HWND hwnd)
{
    auto *c = static_cast<ScriptContext *>(context);
    c->script(hwnd);
    bool ended = WaitFor([&] { return c->dialog->Ended(); });
    EXPECT_TRUE(ended) << "the launcher is still open";
    if (ended)
        return;
    PostMessage(hwnd, WM_CLOSE, 0, 0);
    if (!WaitFor([&] { return c->dialog->Ended(); }))
        c->dialog->EndDialog(IDABORT); /* a window that refuses to close must not hang the test */
}

/* Runs the launcher of the medium with the script in its modal loop. */
void RunLauncher(const std::string &medium, const std::function<void(HWND)> &script)
{
    RegisterLauncherResources(medium);
    TestDlg launcher(medium);
    ScriptContext context{&launcher, script};
    UiTestSetModalHook(RunScript, &context);
    launcher.DoModal();
    UiTestSetModalHook(nullptr, nullptr);
}

/* ---- each button of both pages ---- */

struct ButtonCase {
    const char *name;
    int status;                       /* the page: 0 without the suite, 1 with it */
    const char *button;               /* its section in the skin */
    std::vector<std::string> started; /* what its click starts (nothing: empty) */
    bool closes;                      /* its action closes the launcher */
};

const ButtonCase kButtons[] = {
    {"Install", 0, "InstallNew", {"{medium}/Setup/install.sh", "/s"}, false},
    {"Drivers", 0, "DriversNew", {"{opener}", "{medium}/Drivers"}, false},
    {"Website", 0, "WebsiteNew", {"{opener}", "https://velmora.example/suite"}, false},
    {"Exit", 0, "ExitNew", {}, true},
    {"RunSuite", 1, "RunSuiteInstalled", {"{medium}/Tools/velmora-tools.sh", "--welcome"}, true},
    {"Reinstall", 1, "ReinstallInstalled", {"{medium}/Setup/install.sh", "/s"}, false},
    {"DriversInstalled", 1, "DriversInstalled", {"{opener}", "{medium}/Drivers"}, false},
    {"ExitInstalled", 1, "ExitInstalled", {}, true},
};

using RunvaleButtons = RunvaleOnDesk<ButtonCase>;

TEST_P(RunvaleButtons, TheButtonShowsItsPicturesAndItsClickRunsItsAction)
{
    const auto &[desk, c] = GetParam();
    SetStatus(c.status);
    Button button = ReadButton(c.button);
    ASSERT_GT(button.up.width, 0);
    const RECT exit_rect = ReadButton(c.status == 1 ? "ExitInstalled" : "ExitNew").rect;
    RunLauncher(medium_, [&](HWND dialog) {
        const orvtest::XWindowPlace at = WaitShown(dialog);
        ASSERT_NE(at.id, 0u);
        /* The page as rendered is what the screen shows. */
        RECT client;
        GetClientRect(dialog, &client);
        ASSERT_EQ(client.right, at.width);
        ASSERT_EQ(client.bottom, at.height);
        std::vector<uint32_t> rendered(static_cast<size_t>(client.right) * client.bottom);
        ASSERT_TRUE(UiTestGrab(dialog, rendered.data(), client.right, client.bottom));
        EXPECT_TRUE(WaitFor([&] {
            orvtest::XShot shown = desktop_.grab(at);
            for (size_t i = 0; i < shown.pixels.size(); ++i)
                if (shown.pixels[i] != (rendered[i] & 0xFFFFFF))
                    return false;
            return !shown.pixels.empty();
        })) << "the screen differs from the rendering";
        desktop_.grab(at).keep("-" + DeskName(desk) + "-" + c.name);
        const RECT &r = button.rect;
        EXPECT_TRUE(WaitFor([&] { return Shows(at, r, button.up); })) << "normal picture";
        /* Onto the button from the window's free area, as a hand comes to it,
         * near its lower right corner so that its tooltip opens outside it.
         * The window takes the move to the free area first: moves that come
         * together reach it as the last one only, and a move to where the
         * pointer last was (the previous launcher's button) is no move. */
        const POINT free_spot{at.x + 10, at.y + at.height - 10};
        desktop_.move(free_spot.x, free_spot.y);
        EXPECT_TRUE(WaitFor([&] { return GetMessagePos() == static_cast<DWORD>(MAKELONG(free_spot.x, free_spot.y)); }))
            << "the window did not take the pointer's move";
        desktop_.move(at.x + r.right - 3, at.y + r.bottom - 3);
        EXPECT_TRUE(WaitFor([&] { return Shows(at, r, button.over); })) << "mouse-over picture";
        const auto pressed_at = std::chrono::steady_clock::now();
        desktop_.button(true);
        EXPECT_TRUE(WaitFor([&] { return Shows(at, r, button.down); })) << "pressed picture";
        std::this_thread::sleep_until(pressed_at + std::chrono::milliseconds(50));
        desktop_.button(false);
        if (!c.started.empty()) {
            StartRecord record;
            ASSERT_TRUE(WaitFor([&] { return fifo_->Next(&record, 0); })) << "the click started nothing";
            EXPECT_EQ(record.arguments, Expand(c.started));
        }
        if (!c.closes)
            desktop_.click(at.x + exit_rect.left + 5, at.y + exit_rect.top + 5);
    });
    StartRecord more;
    EXPECT_FALSE(fifo_->Next(&more, 0)) << "started as well: " << (more.arguments.empty() ? "" : more.arguments[0]);
}

INSTANTIATE_TEST_SUITE_P(Medium, RunvaleButtons,
                         ::testing::Combine(::testing::Values(Desk::Bare, Desk::Managed), ::testing::ValuesIn(kButtons)),
                         DeskCaseName<ButtonCase>);

/* ---- dragging the window from its free area ---- */

struct DragCase {
    const char *name;
    int x, y; /* the press, in the window's client area */
};

/* The spots of the sample skin's first page that no button covers: its
 * background, the disc picture, a corner and the caption text. */
const DragCase kSpots[] = {
    {"Background", 250, 270},
    {"DiscPicture", 100, 150},
    {"Corner", 477, 297},
    {"CaptionText", 60, 36},
};

using RunvaleDrag = RunvaleOnDesk<DragCase>;

TEST_P(RunvaleDrag, APressOnTheFreeAreaAndAMoveDragTheWindowByThePointersDistance)
{
    const auto &[desk, spot] = GetParam();
    SetStatus(0);
    const RECT exit_rect = ReadButton("ExitNew").rect;
    constexpr int kDx = 60, kDy = 40;
    RunLauncher(medium_, [&](HWND dialog) {
        const orvtest::XWindowPlace at = WaitShown(dialog);
        ASSERT_NE(at.id, 0u);
        const Button install = ReadButton("InstallNew");
        ASSERT_TRUE(WaitFor([&] { return Shows(at, install.rect, install.up); })) << "the page is not shown";
        /* Onto the spot from beside it, so the window sees the pointer arrive. */
        desktop_.move(at.x + spot.x + 5, at.y + spot.y - 5);
        orvtest::XWindowPlace now;
        EXPECT_TRUE(DragFrom(at, POINT{at.x + spot.x, at.y + spot.y}, kDx, kDy, &now));
        EXPECT_TRUE(WaitFor([&] { return LayerAgrees(dialog, desktop_.place(at.id)); }))
            << "the window layer does not put the window where the screen has it";
        desktop_.grab(now).keep("-" + DeskName(desk) + "-dragged-" + spot.name);
        /* The buttons are where the window went. */
        now = desktop_.place(at.id);
        desktop_.click(now.x + exit_rect.left + 5, now.y + exit_rect.top + 5);
    });
    StartRecord record;
    EXPECT_FALSE(fifo_->Next(&record, 0)) << "the drag started a program";
}

INSTANTIATE_TEST_SUITE_P(Medium, RunvaleDrag,
                         ::testing::Combine(::testing::Values(Desk::Bare, Desk::Managed), ::testing::ValuesIn(kSpots)),
                         DeskCaseName<DragCase>);

/* ---- the program itself ---- */

/* What a hand does with the real program (which shows the first page: the
 * suite's registry value exists only in a test's own process): a click on
 * one of its buttons, or a drag from the free area (no button). */
struct ProgramCase {
    const char *name;
    const char *button;               /* the section of the button clicked; null: a drag */
    std::vector<std::string> started; /* what the click starts (nothing: empty) */
};

const ProgramCase kProgramCases[] = {
    {"Install", "InstallNew", {"{medium}/Setup/install.sh", "/s"}},
    {"Drivers", "DriversNew", {"{opener}", "{medium}/Drivers"}},
    {"Website", "WebsiteNew", {"{opener}", "https://velmora.example/suite"}},
    {"Exit", "ExitNew", {}},
    {"Drag", nullptr, {}},
};

using RunvaleProgram = RunvaleOnDesk<ProgramCase>;

/* The program started through a link under a false name finds its medium;
 * a real click on a button runs its action (the folder and the address
 * through the desktop's opener, xdg-open, which hands them to the browser the
 * environment names: the recording stand-in), a drag moves the window by the
 * pointer's distance, and the exit button ends the program. */
TEST_P(RunvaleProgram, ItsButtonsRunTheirActionsItsWindowIsDraggedAndItsExitButtonEndsIt)
{
    const auto &[desk, c] = GetParam();
    std::string link = base_ + "/elsewhere";
    ASSERT_EQ(mkdir(link.c_str(), 0700), 0);
    link += "/autorun";
    ASSERT_EQ(symlink((medium_ + "/Runvale").c_str(), link.c_str()), 0);
    /* A desktop of no known kind: xdg-open falls back on $BROWSER. */
    std::vector<std::string> environment;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "BROWSER" && name != "XDG_CURRENT_DESKTOP" && name != "DESKTOP_SESSION" &&
            name != "XDG_CONFIG_HOME" && name != "XDG_DATA_HOME")
            environment.push_back(entry);
    }
    environment.push_back("BROWSER=" + RecorderPath());
    environment.push_back("XDG_CONFIG_HOME=" + base_ + "/config");
    environment.push_back("XDG_DATA_HOME=" + base_ + "/data");
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char name[] = "/nowhere/Runvale.exe";
    char *argv[] = {name, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, link.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    std::optional<orvtest::XWindowPlace> shown;
    EXPECT_TRUE(WaitFor([&] { return (shown = ShownOf(pid)).has_value(); })) << "the launcher did not show its window";
    if (shown) {
        const Button install = ReadButton("InstallNew");
        const RECT exit_rect = ReadButton("ExitNew").rect;
        orvtest::XWindowPlace at = *shown;
        EXPECT_TRUE(WaitFor([&] { return Shows(at, install.rect, install.up); }));
        desktop_.grab(at).keep("-" + DeskName(desk) + "-program-" + c.name);
        if (c.button != nullptr) {
            const RECT r = ReadButton(c.button).rect;
            desktop_.move(at.x + 10, at.y + at.height - 10);
            desktop_.click(at.x + r.left + 10, at.y + r.top + 10);
            if (!c.started.empty()) {
                StartRecord record;
                EXPECT_TRUE(WaitFor([&] { return fifo_->Next(&record, 0); })) << "the click started nothing";
                EXPECT_EQ(record.arguments, Expand(c.started));
            }
        } else {
            constexpr int kDx = -50, kDy = 30;
            orvtest::XWindowPlace now;
            EXPECT_TRUE(DragFrom(at, POINT{at.x + 250, at.y + 270}, kDx, kDy, &now));
            at = desktop_.place(at.id);
            desktop_.grab(at).keep("-" + DeskName(desk) + "-program-dragged");
        }
        if (std::string(c.button != nullptr ? c.button : "") != "ExitNew")
            desktop_.click(at.x + exit_rect.left + 10, at.y + exit_rect.top + 10);
    }
    int status = -1;
    bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "the exit button did not end the program";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    StartRecord more;
    EXPECT_FALSE(fifo_->Next(&more, 0)) << "started as well: " << (more.arguments.empty() ? "" : more.arguments[0]);
}

INSTANTIATE_TEST_SUITE_P(Medium, RunvaleProgram,
                         ::testing::Combine(::testing::Values(Desk::Bare, Desk::Managed),
                                            ::testing::ValuesIn(kProgramCases)),
                         DeskCaseName<ProgramCase>);

} // namespace
