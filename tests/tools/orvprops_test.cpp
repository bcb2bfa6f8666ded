// orvprops run as a program on Qt's off-screen platform with the simulated
// device, as a user runs it: the DirectShow property frame (the default) and
// the Video-for-Windows source dialog (--vfw). A user preloaded into the
// program (orvprops_user) looks at every page by its tab (a PNG of each),
// clicks controls of the custom-control page and ends the dialog; the test
// reads what the user noted: the pages and their pictures, how the controls
// stand, the register writes the device was asked for, the message boxes,
// and how the program ended.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "orv_build_paths.h"

extern char **environ;

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Control {
    bool visible = false, enabled = false, checked = false;
    std::string text;
};

// One run of the program and what its user noted.
struct Session {
    std::unique_ptr<orvtest::TempFolder> folder;
    int exit = -1;    // the exit status, or -1 when it did not exit
    std::string out, err;
    std::vector<std::string> pages;  // the tabs' titles, in order
    int custom = -1;                 // the custom-control page's tab
    std::vector<int> clicked, missing;
    std::vector<std::pair<int, int>> writes;  // register, value
    std::map<int, Control> controls;
    std::vector<std::string> boxes;  // "caption|text"
    std::string end;
    std::string picture(int page) const { return folder->path() + "/page-" + std::to_string(page) + ".png"; }
};

void parse_report(Session &r)
{
    std::istringstream lines(read_file(r.folder->path() + "/report.txt"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        std::string rest;
        std::getline(words >> std::ws, rest);
        if (kind == "page") {
            const size_t space = rest.find(' ');
            r.pages.push_back(space == std::string::npos ? "" : rest.substr(space + 1));
        } else if (kind == "custom") {
            r.custom = std::stoi(rest);
        } else if (kind == "click") {
            r.clicked.push_back(std::stoi(rest));
        } else if (kind == "missing") {
            r.missing.push_back(std::stoi(rest));
        } else if (kind == "write") {
            r.writes.emplace_back(std::stoi(rest, nullptr, 16), std::stoi(rest.substr(rest.find(' ') + 1), nullptr, 16));
        } else if (kind == "control") {
            std::istringstream f(rest);
            int id = 0, visible = 0, enabled = 0, checked = 0;
            f >> id >> visible >> enabled >> checked;
            Control &c = r.controls[id];
            c.visible = visible != 0;
            c.enabled = enabled != 0;
            c.checked = checked != 0;
            std::getline(f >> std::ws, c.text);
        } else if (kind == "box") {
            r.boxes.push_back(rest);
        } else if (kind == "end") {
            r.end = rest;
        }
    }
}

struct Options {
    std::vector<std::string> args;
    std::string clicks;  // ids separated by commas
    std::string end = "ok";
    // The runtime folder whose device host the program uses; empty: the
    // program runs the drivers itself (ORV_DEVICE_MODE=in-process) with a
    // runtime folder of its own.
    std::string host_runtime;
    bool display = true;  // false: no display and no window platform chosen
};

// Runs orvprops; its user clicks and ends as the options say.
Session run(const Options &o)
{
    Session r;
    r.folder = std::make_unique<orvtest::TempFolder>("orvprops_test_");
    const std::string base = r.folder->path();
    const std::string runtime = o.host_runtime.empty() ? base + "/run" : o.host_runtime;
    mkdir(runtime.c_str(), 0700);
    mkdir((base + "/config").c_str(), 0700);
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        const std::string name = v.substr(0, v.find('='));
        if (name != "XDG_RUNTIME_DIR" && name != "XDG_CONFIG_HOME" && name != "LD_PRELOAD" &&
            name != "QT_QPA_PLATFORM" && name != "ASAN_OPTIONS" && name != "ORV_DEVICE_MODE" && name != "DISPLAY" &&
            name != "WAYLAND_DISPLAY" &&
            name.rfind("ORVPROPS_USER_", 0) != 0)
            env.push_back(v);
    }
    env.push_back(std::string("ORV_DEVICE_MODE=") + (o.host_runtime.empty() ? "in-process" : "host"));
    const char *asan = std::getenv("ASAN_OPTIONS");
    // The user is preloaded ahead of the sanitizer's runtime in a sanitizer build.
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
    if (o.display)
        env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    env.push_back("XDG_CONFIG_HOME=" + base + "/config");
    env.push_back(std::string("LD_PRELOAD=") + ORVPROPS_USER);
    env.push_back("ORVPROPS_USER_FOLDER=" + base);
    env.push_back("ORVPROPS_USER_CLICKS=" + o.clicks);
    env.push_back("ORVPROPS_USER_END=" + o.end);
    std::vector<char *> envp, argv;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = {ORVPROPS};
    a.insert(a.end(), o.args.begin(), o.args.end());
    for (std::string &s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string out = base + "/stdout", err = base + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.exit = WEXITSTATUS(status);
    r.out = read_file(out);
    r.err = read_file(err);
    parse_report(r);
    return r;
}

// The tool running the drivers itself: the user's clicks and the device's
// register log in one process.
Session run(const std::vector<std::string> &args, const std::string &clicks = "", const std::string &end = "ok")
{
    return run(Options{args, clicks, end, ""});
}

// A runtime folder with the device host the programs start in it; the host
// is stopped when the folder goes.
class HostRuntime {
public:
    HostRuntime() : folder_("orvprops_host_") {}
    ~HostRuntime()
    {
        const pid_t host = static_cast<pid_t>(std::atol(read_file(path() + "/orv/orvd.lock").c_str()));
        if (host <= 0 || kill(host, SIGTERM) != 0)
            return;
        for (int i = 0; i < 1000 && kill(host, 0) == 0; ++i)  // gone within 10 s
            usleep(10000);
    }
    std::string path() const { return folder_.path() + "/run"; }

private:
    orvtest::TempFolder folder_;
};

// A picture of the dialog as the user saw it: a PNG of the dialog's size
// with writing on it (dark text on the light face of the controls).
void expect_drawn(const std::string &path)
{
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(path))) << path;
    EXPECT_GE(image.width(), 372) << path;
    EXPECT_GE(image.height(), 196) << path;
    int dark = 0, light = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int grey = qGray(image.pixel(x, y));
            dark += grey < 64;
            light += grey > 192;
        }
    EXPECT_GT(dark, 500) << path << ": no writing";
    EXPECT_GT(light, image.width() * image.height() / 2) << path;
}

// ---- the page in both hosts ----

struct HostCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> pages;  // the dialog's tabs
    int custom;                      // the custom-control page among them
};

class Host : public ::testing::TestWithParam<HostCase> {};

// The user looks at every page, picks "PAL /BDGHI" and "S-Video" and ends
// with OK: both reach the device, the page shows them ticked, and the
// program ends cleanly.
TEST_P(Host, TheUserSwitchesStandardAndInput)
{
    const HostCase &c = GetParam();
    const Session r = run(c.args, "1002,1012");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.pages, c.pages);
    EXPECT_EQ(r.custom, c.custom);
    for (size_t i = 0; i < r.pages.size(); ++i)
        expect_drawn(r.picture(static_cast<int>(i)));
    expect_drawn(r.folder->path() + "/custom-after.png");
    EXPECT_EQ(r.clicked, (std::vector<int>{1002, 1012}));
    EXPECT_TRUE(r.missing.empty());
    EXPECT_FALSE(r.writes.empty()) << "the device was asked to switch";
    // The family device's standard page: standards, inputs and "Reset".
    for (int id = 1001; id <= 1006; ++id) {
        ASSERT_TRUE(r.controls.count(id)) << id;
        EXPECT_TRUE(r.controls.at(id).visible) << id;
        EXPECT_EQ(r.controls.at(id).checked, id == 1002) << id;
    }
    for (int id = 1011; id <= 1012; ++id) {
        ASSERT_TRUE(r.controls.count(id)) << id;
        EXPECT_EQ(r.controls.at(id).checked, id == 1012) << id;
    }
    ASSERT_TRUE(r.controls.count(1340));
    EXPECT_EQ(r.controls.at(1340).text, "Reset");
    EXPECT_EQ(r.controls.count(1301), 0u) << "no engineering controls for a family device";
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
    EXPECT_EQ(r.end, "ok");
}

const HostCase kHosts[] = {
    {"DirectShowFrame", {}, {"Image"}, 0},
    {"VfwSourceDialog", {"--vfw"}, {"Video Source", "Image"}, 1},
    // The device named as --list shows it (in any case).
    {"NamedDeviceVfw",
     {"--device", "\\\\?\\USB#VID_F0A5&PID_7700#1#{65E8773D-8F56-11D0-A3B9-00A0C9223196}\\GLOBAL", "--vfw"},
     {"Video Source", "Image"},
     1},
};
INSTANTIATE_TEST_SUITE_P(Hosts, Host, ::testing::ValuesIn(kHosts),
                         [](const ::testing::TestParamInfo<HostCase> &i) { return std::string(i.param.name); });

// The same clicks through both hosts ask the device for the same register
// writes, other clicks for other writes; the page has nothing to apply, so
// Cancel keeps what was clicked.
TEST(Hosts, TheSameClicksWriteTheSameRegistersThroughBothHosts)
{
    const Session frame = run({}, "1004,1012");
    const Session vfw = run({"--vfw"}, "1004,1012", "cancel");
    EXPECT_EQ(frame.exit, 0) << frame.err;
    EXPECT_EQ(vfw.exit, 0) << vfw.err;
    EXPECT_EQ(vfw.end, "cancel");
    EXPECT_FALSE(frame.writes.empty());
    EXPECT_EQ(frame.writes, vfw.writes);
    // Another standard is other writes: what was clicked reached the device.
    const Session other = run({}, "1002,1012");
    EXPECT_EQ(other.exit, 0) << other.err;
    EXPECT_FALSE(other.writes.empty());
    EXPECT_NE(other.writes, frame.writes);
}

// "Reset": the device is asked to put its default settings back (the
// decoder's; the standard and the input are the board's and stay), and the
// page, read again, still shows them; nothing to report.
TEST(Hosts, ResetPutsTheDefaultsBackOnTheDevice)
{
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, std::vector<std::string>{"--vfw"}}) {
        const Session chosen = run(args, "1005,1012");
        const Session r = run(args, "1005,1012,1340");
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.clicked, (std::vector<int>{1005, 1012, 1340}));
        ASSERT_GT(r.writes.size(), chosen.writes.size()) << "the defaults were written";
        EXPECT_TRUE(std::equal(chosen.writes.begin(), chosen.writes.end(), r.writes.begin()));
        for (const auto &[id, control] : chosen.controls)
            EXPECT_EQ(r.controls.at(id).checked, control.checked) << id << (args.empty() ? "" : " --vfw");
        EXPECT_TRUE(r.controls.at(1005).checked);
        EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
    }
}

// The default: the devices are the device host's, started on demand. What
// the page did stays on the host's device: the next run of the program shows
// it, and the program ends cleanly each time, leaving the host running.
TEST(Hosts, ThroughTheDeviceHostTheNextRunShowsWhatThePageDid)
{
    HostRuntime host;
    const Session first = run(Options{{}, "1005,1012", "ok", host.path()});
    EXPECT_EQ(first.exit, 0) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.pages, std::vector<std::string>{"Image"});
    EXPECT_TRUE(first.writes.empty()) << "the device is the host's, not the program's";
    expect_drawn(first.picture(0));
    const Session second = run(Options{{"--vfw"}, "", "ok", host.path()});
    EXPECT_EQ(second.exit, 0) << second.err;
    ASSERT_EQ(second.custom, 1);
    for (int id : {1001, 1002, 1003, 1004, 1005, 1006, 1011, 1012})
        EXPECT_EQ(second.controls.at(id).checked, id == 1005 || id == 1012) << id;
    EXPECT_TRUE(first.boxes.empty() && second.boxes.empty());
    EXPECT_NE(read_file(host.path() + "/orv/orvd.lock"), "") << "the host runs on";
}

// What orvcap lists of the device host's device (its standard output; its
// exit status in *exit).
std::string orvcap_list(const std::string &runtime, int *exit)
{
    const std::string command = "env -u ORV_DEVICE_MODE XDG_RUNTIME_DIR='" + runtime + "' '" + ORVCAP +
                                "' --host --list 2>&1";
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    if (p == nullptr)
        return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    const int status = pclose(p);
    *exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// The input the page chose is the one orvcap names as selected afterwards
// (the page switches the decoder's source, and orvcap reads the device's
// source): "S-Video", then "Composite" again, through either host.
TEST(Hosts, OrvcapNamesTheInputThePageChose)
{
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, std::vector<std::string>{"--vfw"}}) {
        SCOPED_TRACE(args.empty() ? "the property frame" : "the source dialog");
        HostRuntime host;
        for (const auto &[click, listed] : {std::pair{"1012", "1 S-Video (selected)"},
                                            std::pair{"1011", "0 Composite (selected)"}}) {
            SCOPED_TRACE(listed);
            const Session r = run(Options{args, click, "ok", host.path()});
            ASSERT_EQ(r.exit, 0) << r.err;
            int exit = -1;
            const std::string list = orvcap_list(host.path(), &exit);
            EXPECT_EQ(exit, 0) << list;
            EXPECT_NE(list.find(listed), std::string::npos) << list;
            EXPECT_EQ(list.find(" (selected)"), list.rfind(" (selected)")) << "one input selected:\n" << list;
        }
    }
}

// ---- the command line ----

struct LineCase {
    const char *name;
    std::vector<std::string> args;
    int exit;
    const char *out;  // what standard output starts with
    const char *err;  // what standard error holds
    bool display = true;
};

class CommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLine, EndsAsTheUserAsked)
{
    const LineCase &c = GetParam();
    const Session r = run(Options{c.args, "", "ok", "", c.display});
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_TRUE(r.pages.empty()) << "no dialog opened";
}

const LineCase kLines[] = {
    {"List", {"--list"}, 0, "\\\\?\\usb#vid_f0a5&pid_7700#1#", ""},
    {"Help", {"--help"}, 0, "usage: orvprops", ""},
    {"UnknownDevice", {"--device", "\\\\?\\usb#vid_0000&pid_0000#9#{x}"}, 1, "", "orvprops: no capture device \\\\?\\usb"},
    {"UnknownOption", {"--frame"}, 2, "", "orvprops: unknown option --frame\nusage: orvprops"},
    // No display to show a page on: said at once, instead of a dialog nobody sees.
    {"NoDisplay", {"--vfw"}, 1, "", "orvprops: no display to show the page on", false},
    {"ListWithoutDisplay", {"--list"}, 0, "\\\\?\\usb#vid_f0a5&pid_7700#1#", "", false},
};
INSTANTIATE_TEST_SUITE_P(Options, CommandLine, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<LineCase> &i) { return std::string(i.param.name); });

}  // namespace
