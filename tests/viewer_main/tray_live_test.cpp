// The viewer as a user meets it on a desktop with a tray: vistrel, a program
// of its own on the test's device host, under a real X server (Xvfb) with a
// real XEmbed tray (trayer). Its icon is in the tray and shows the viewer's
// picture, not an empty slot; after the login its Minimize button hides the
// window into the tray, and a real double click on the icon brings the window
// back. It never says that its tray icon has no picture.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "engine/login_store.h"
#include "engine/user_folders.h"
#include "host_fixture.h"
#include "main_skin.h"
#include "media_fixture.h"
#include "orv_build_paths.h"

#include "x_desktop.h"

#include <X11/keysym.h>

namespace {

constexpr const char *kPassword = "tray pass phrase";
/* The class instance of every window of the window layer's programs. */
constexpr const char *kProgram = "orv";
/* The viewer's icon (artwork icon 128): a dark blue plate with a light grey ring. */
constexpr uint32_t kPlate = 0x1E3C78, kRing = 0xDCDCE6;

const MainSkinEntry &SkinOf(int id)
{
    for (const MainSkinEntry &entry : kMainSkin)
        if (entry.id == id)
            return entry;
    static const MainSkinEntry none{};
    return none;
}

class ViewerTray : public host_test::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        const char *platform = std::getenv("QT_QPA_PLATFORM");
        if (std::getenv("DISPLAY") == nullptr || platform == nullptr || std::string(platform) != "xcb")
            GTEST_SKIP() << "no X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        if (orvtest::XTray::program().empty())
            GTEST_SKIP() << "no tray program (scripts/setup installs trayer)";
        std::string why;
        desktop_ = orvtest::SharedDesktop(&why); /* the cases' one connection: see SharedDesktop */
        ASSERT_NE(desktop_, nullptr) << why;
        ASSERT_TRUE(tray_.start(*desktop_, &why)) << why;
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("HOME", root.c_str(), 1);
        ASSERT_TRUE(engine::WriteLoginStore(engine::ViewerConfigFile(engine::kLoginStoreName), kPassword, "Admin"));
        start_host();
    }

    // The viewer's main window ("Tessavue", the largest of that name), when there is one.
    std::optional<orvtest::XWindowPlace> MainWindow() const
    {
        std::optional<orvtest::XWindowPlace> main;
        for (const orvtest::XWindowPlace &w : desktop_->top_level(kProgram, "Tessavue"))
            if (!main || w.width * w.height > main->width * main->height)
                main = w;
        return main;
    }
    bool Viewable(const orvtest::XWindowPlace &w) const { return desktop_->place(w.id).viewable; }
    std::optional<orvtest::XWindowPlace> ViewableWindow(const char *name) const
    {
        for (const orvtest::XWindowPlace &w : desktop_->top_level(kProgram, name))
            if (w.viewable)
                return w;
        return std::nullopt;
    }
    void ClickSkinButton(const orvtest::XWindowPlace &main, int id)
    {
        const MainSkinEntry &b = SkinOf(id);
        desktop_->click(main.x + b.x + b.width / 2, main.y + b.y + b.height / 2);
    }

    orvtest::XDesktop *desktop_ = nullptr;
    orvtest::XTray tray_;
};

TEST_F(ViewerTray, ShowsItsIconAndADoubleClickOnItBringsTheMinimizedWindowBack)
{
    const std::string errors = root + "/vistrel.err";
    auto viewer = run("/bin/sh", {"-c", "exec env " + mediatest::sanitizer_environment() + " " +
                                            std::string(VISTREL_PROGRAM) + " 2>" + errors});

    /* Once the splash is gone the icon is in the tray, with the viewer's picture. */
    std::optional<orvtest::XWindowPlace> icon;
    orvtest::XWindowPlace holder;
    const bool in_tray = eventually(
        [&] {
            icon = desktop_->embedded(kProgram, &holder);
            if (!icon || !icon->viewable)
                return false;
            orvtest::XShot shot = desktop_->grab(holder);
            return shot.count_near(kPlate) >= 20 && shot.count_near(kRing) >= 10;
        },
        40);
    desktop_->screen().keep("-start");
    desktop_->grab(holder).keep("-tray", 4);
    ASSERT_TRUE(in_tray) << (icon ? "the tray shows no viewer icon" : "no icon in the tray");
    std::optional<orvtest::XWindowPlace> main = MainWindow();
    ASSERT_TRUE(main && main->viewable) << "the main window shows";

    /* The window starts locked: a click on it asks for the login. */
    desktop_->click(main->x + 200, main->y + 200);
    std::optional<orvtest::XWindowPlace> login;
    ASSERT_TRUE(eventually([&] { return (login = ViewableWindow("Login")) && desktop_->focus() == login->id; }, 10))
        << "the login dialog has the focus";
    desktop_->key(XK_Tab);
    desktop_->type(kPassword);
    desktop_->key(XK_Return);
    ASSERT_TRUE(eventually([&] { return !ViewableWindow("Login"); }, 10)) << "the login dialog closes";

    /* Minimize: the window leaves the screen, the icon stays. */
    ClickSkinButton(*main, IDC_MINIMIZE);
    ASSERT_TRUE(eventually([&] { return !Viewable(*main); }, 10)) << "Minimize hides the window";
    desktop_->screen().keep("-minimized");
    icon = desktop_->embedded(kProgram, &holder);
    ASSERT_TRUE(icon && icon->viewable) << "the icon stays in the tray";

    /* A double click on the icon brings the window back. */
    desktop_->double_click(icon->centre_x(), icon->centre_y());
    ASSERT_TRUE(eventually([&] { return Viewable(*main); }, 10)) << "the double click restores the window";
    desktop_->screen().keep("-restored");

    /* Close ends the viewer. */
    ClickSkinButton(*main, IDC_CLOSE);
    const bool closed = eventually([&] { return !MainWindow(); }, 20);
    EXPECT_TRUE(closed) << "Close ends the viewer";
    if (!closed)
        viewer->signal(SIGKILL);
    const int status = viewer->wait();
    if (closed) {
        EXPECT_EQ(status, 0) << "the viewer's exit status";
    }
    std::ifstream in(errors);
    std::stringstream said;
    said << in.rdbuf();
    EXPECT_EQ(said.str().find("No Icon set"), std::string::npos) << said.str();
}

}  // namespace
