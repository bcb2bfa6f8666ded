// The sample installation medium under a real X server (Xvfb), its programs
// replaced by the recording stand-in: both pages show on the screen as
// rendered; a button at its INI position shows exactly its part of the
// normal, mouse-over and pressed pictures as real pointer events (XTest)
// reach it; the click runs the button's action; and the real program,
// started through a link under a false name, finds its medium and ends by
// its exit button.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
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

/* After the layer's headers: Xlib's macros would rename their words. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

extern char **environ;

namespace {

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

class RunvaleXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X server (run under xvfb-run)";
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        int event, error, major, minor;
        ASSERT_TRUE(XTestQueryExtension(display_, &event, &error, &major, &minor));
        medium_ = base_ + "/Velmora CD";
        /* The sample medium with the recording program in place of its installer and tools. */
        ASSERT_EQ(std::system(("cp -r '" + std::string(RUNVALE_MEDIUM) + "' '" + medium_ + "'").c_str()), 0);
        for (const char *program : {"/Setup/install.sh", "/Tools/velmora-tools.sh"})
            ASSERT_EQ(std::system(("cp '" + RecorderPath() + "' '" + medium_ + program + "'").c_str()), 0);
        fifo_ = std::make_unique<RecordFifo>(base_);
        shell::TestSetDesktopOpener(RecorderPath());
        Park();
    }
    void TearDown() override
    {
        shell::TestSetDesktopOpener("");
        fifo_.reset();
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    void Move(int x, int y)
    {
        XTestFakeMotionEvent(display_, -1, x, y, 0);
        XFlush(display_);
    }
    void Press(bool down)
    {
        XTestFakeButtonEvent(display_, 1, down ? True : False, 0);
        XFlush(display_);
    }
    void Click(int x, int y)
    {
        Move(x, y);
        Press(true);
        Press(false);
    }
    void Park() { Move(1, 1); }
    /* The screen at a rectangle, as 0xRRGGBB pixels. */
    std::vector<uint32_t> Screen(int x, int y, int w, int h)
    {
        std::vector<uint32_t> pixels;
        XImage *shot = XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(w),
                                 static_cast<unsigned>(h), AllPlanes, ZPixmap);
        if (shot == nullptr)
            return pixels;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                pixels.push_back(static_cast<uint32_t>(XGetPixel(shot, i, j)) & 0xFFFFFF);
        XDestroyImage(shot);
        return pixels;
    }
    /* Whether the screen shows the picture's part at the button's rectangle. */
    bool Shows(POINT origin, const RECT &r, const Picture &picture)
    {
        std::vector<uint32_t> shown = Screen(origin.x + r.left, origin.y + r.top, r.right - r.left, r.bottom - r.top);
        if (shown.empty())
            return false;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                if (shown[static_cast<size_t>(y - r.top) * (r.right - r.left) + (x - r.left)] != picture.at(x, y))
                    return false;
        return true;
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
    void Screenshot(POINT origin, int w, int h, const std::string &suffix)
    {
        const char *path = std::getenv("ORV_SCREENSHOT");
        if (path == nullptr)
            return;
        std::string file(path);
        file.insert(file.size() > 4 && file.substr(file.size() - 4) == ".png" ? file.size() - 4 : file.size(),
                    suffix);
        std::vector<uint32_t> shown = Screen(origin.x - 20, origin.y - 20, w + 40, h + 40);
        QImage image(w + 40, h + 40, QImage::Format_RGB32);
        for (int y = 0; y < h + 40; ++y)
            for (int x = 0; x < w + 40; ++x)
                image.setPixel(x, y, 0xFF000000u | shown[static_cast<size_t>(y) * (w + 40) + x]);
        image.save(QString::fromStdString(file));
    }

    Display *display_ = nullptr;
    orvtest::TempFolder temp_{"runvale xvfb "};
    const std::string base_ = temp_.path();
    std::string medium_;
    std::unique_ptr<RecordFifo> fifo_;
};

struct PageCase {
    int status;
    const char *button;                 /* the first button of the page's menu */
    std::vector<std::string> started;   /* what its click starts, after the medium's folder */
    bool closes;                        /* its action closes the launcher (Wait=YES) */
};

class RunvalePages : public RunvaleXvfb, public ::testing::WithParamInterface<PageCase> {};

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

TEST_P(RunvalePages, APageShowsItsButtonsPicturesAndAClickRunsTheAction)
{
    const PageCase &c = GetParam();
    CmResetRegistry();
    if (c.status == 1) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmora\\Velmora Suite\\APP", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  static_cast<LSTATUS>(ERROR_SUCCESS));
        const char path[] = "/opt/velmora";
        RegSetValueExA(key, "WorkPath", 0, REG_SZ, reinterpret_cast<const BYTE *>(path), sizeof path);
        RegCloseKey(key);
    }
    RegisterLauncherResources(medium_);
    Button button = ReadButton(c.button);
    ASSERT_GT(button.up.width, 0);
    RECT exit_rect = ReadButton(c.status == 1 ? "ExitInstalled" : "ExitNew").rect;
    bool clicked = false;
    TestDlg launcher(medium_);
    ScriptContext context{&launcher, [&](HWND dialog) {
        RECT client;
        GetClientRect(dialog, &client);
        POINT origin{0, 0};
        ClientToScreen(dialog, &origin);
        /* The page as rendered is what the screen shows. */
        std::vector<uint32_t> rendered(static_cast<size_t>(client.right) * client.bottom);
        ASSERT_TRUE(UiTestGrab(dialog, rendered.data(), client.right, client.bottom));
        EXPECT_TRUE(WaitFor([&] {
            std::vector<uint32_t> shown = Screen(origin.x, origin.y, client.right, client.bottom);
            for (size_t i = 0; i < shown.size(); ++i)
                if (shown[i] != (rendered[i] & 0xFFFFFF))
                    return false;
            return !shown.empty();
        })) << "the screen differs from the rendering";
        Screenshot(origin, client.right, client.bottom, "-page" + std::to_string(c.status));
        const RECT &r = button.rect;
        EXPECT_TRUE(WaitFor([&] { return Shows(origin, r, button.up); })) << "normal picture";
        /* Over the button near its lower right corner, so its tooltip opens outside it. */
        Move(origin.x + r.right - 3, origin.y + r.bottom - 3);
        EXPECT_TRUE(WaitFor([&] { return Shows(origin, r, button.over); })) << "mouse-over picture";
        Press(true);
        EXPECT_TRUE(WaitFor([&] { return Shows(origin, r, button.down); })) << "pressed picture";
        Press(false);
        StartRecord record;
        clicked = WaitFor([&] { return fifo_->Next(&record, 0); });
        ASSERT_TRUE(clicked) << "the click started nothing";
        std::vector<std::string> expected{medium_ + c.started[0]};
        expected.insert(expected.end(), c.started.begin() + 1, c.started.end());
        EXPECT_EQ(record.arguments, expected);
        if (!c.closes) {
            Park();
            Click(origin.x + exit_rect.left + 5, origin.y + exit_rect.top + 5);
        }
    }};
    UiTestSetModalHook(RunScript, &context);
    launcher.DoModal();
    UiTestSetModalHook(nullptr, nullptr);
    EXPECT_TRUE(clicked);
}

/* The top-level window of that name, and where it is. */
Window FindWindow(Display *display, const char *name, int *x, int *y)
{
    Window root = DefaultRootWindow(display), parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        char *title = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(display, children[i], &title) && title != nullptr && std::strcmp(title, name) == 0 &&
            XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
            Window child;
            XTranslateCoordinates(display, children[i], root, 0, 0, x, y, &child);
            found = children[i];
        }
        if (title != nullptr)
            XFree(title);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

TEST_F(RunvaleXvfb, TheProgramStartedThroughALinkUnderAFalseNameFindsItsMediumAndEndsByItsExitButton)
{
    std::string link = base_ + "/elsewhere";
    ASSERT_EQ(mkdir(link.c_str(), 0700), 0);
    link += "/autorun";
    ASSERT_EQ(symlink((medium_ + "/Runvale").c_str(), link.c_str()), 0);
    char name[] = "/nowhere/Runvale.exe";
    char *argv[] = {name, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, link.c_str(), nullptr, nullptr, argv, environ), 0);
    int x = 0, y = 0;
    bool shown = WaitFor([&] { return FindWindow(display_, "Autorun", &x, &y) != 0; });
    EXPECT_TRUE(shown) << "the launcher did not show its window";
    if (shown) {
        Button install = ReadButton("InstallNew");
        RECT exit_rect = ReadButton("ExitNew").rect;
        POINT origin{x, y};
        EXPECT_TRUE(WaitFor([&] { return Shows(origin, install.rect, install.up); }));
        Click(x + install.rect.left + 10, y + install.rect.top + 10);
        StartRecord record;
        ASSERT_TRUE(WaitFor([&] { return fifo_->Next(&record, 0); }));
        EXPECT_EQ(record.arguments, (std::vector<std::string>{medium_ + "/Setup/install.sh", "/s"}));
        Park();
        Click(x + exit_rect.left + 10, y + exit_rect.top + 10);
    }
    int status = -1;
    bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "the exit button did not end the program";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

INSTANTIATE_TEST_SUITE_P(
    Medium, RunvalePages,
    ::testing::Values(PageCase{0, "InstallNew", {"/Setup/install.sh", "/s"}, false},
                      PageCase{1, "RunSuiteInstalled", {"/Tools/velmora-tools.sh", "--welcome"}, true}),
    [](const ::testing::TestParamInfo<PageCase> &param) { return param.param.status == 0 ? "Fresh" : "Installed"; });

} // namespace
