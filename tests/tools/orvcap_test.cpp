// orvcap driven as a program, as its users drive it: options left to their
// defaults, the stream on standard output read by ffprobe, relative paths,
// failed captures that must leave an existing file as it was, SIGINT,
// SIGTERM, SIGHUP and SIGQUIT, and the device going or stalling, ending a long
// capture with a whole file, the input and the standard chosen through the
// driver, standard descriptors closed, names as long as the folder takes, and
// a VBI file that cannot be written. Every capture is a few small frames.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "orv_build_paths.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

// ---- running programs ----

struct Command {
    std::vector<std::string> argv;
    std::string cwd;               // empty: the test's own
    std::vector<std::string> env;  // NAME=value, added to the test's environment (or in place of its own)
    bool as_nobody = false;        // when the test runs as root: as the user nobody
    long file_size_limit = -1;     // bytes a file may hold (RLIMIT_FSIZE, as `ulimit -f` sets it); -1: none
    // a folder (made by the test) that is a disk of 256 KiB for the program
    // alone: a tmpfs in a mount namespace of its own
    std::string small_disk;
};

Command program(std::vector<std::string> argv)
{
    Command c;
    c.argv = std::move(argv);
    return c;
}

// A runtime folder of its own for each program the test starts (its user's,
// 0700): a program that runs the drivers itself claims the device there, so
// the test's programs run side by side. All of them go when the test ends.
struct RuntimeFolders {
    fs::path base;
    unsigned next = 0;
    RuntimeFolders()
    {
        char path[] = "/tmp/orvcap_test_XXXXXX";
        if (mkdtemp(path) != nullptr) {
            base = path;
            chmod(path, 0711);
        }
    }
    ~RuntimeFolders()
    {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
    std::string make(bool as_nobody)
    {
        const fs::path folder = base / std::to_string(next++);
        mkdir(folder.c_str(), 0700);
        if (as_nobody && geteuid() == 0 && chown(folder.c_str(), 65534, 65534) != 0)
            return {};
        return folder;
    }
};
RuntimeFolders runtime_folders;

constexpr int kClosed = -2;
constexpr int kNoMountNamespace = 125;  // the status of a child that could not make its small disk

// In the child, before the exec: a mount namespace of its own (in a user
// namespace of its own when the user may not mount, its ids mapped to
// themselves), with a tmpfs of 256 KiB on `folder`. `uid_map` and `gid_map`
// are made before the fork.
bool mount_small_disk(const char *folder, const std::string &uid_map, const std::string &gid_map)
{
    const auto write_to = [](const char *path, const std::string &text) {
        const int fd = open(path, O_WRONLY | O_CLOEXEC);
        const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0)
            close(fd);
        return written;
    };
    if (unshare(CLONE_NEWNS) != 0 &&
        (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write_to("/proc/self/setgroups", "deny") ||
         !write_to("/proc/self/uid_map", uid_map) || !write_to("/proc/self/gid_map", gid_map)))
        return false;
    // (private first: a mount of a namespace that shares the system's would
    // show in the system's too)
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", folder, "tmpfs", 0, "size=256k,mode=0755") == 0;
}

// Starts a program with its standard input, output and error on the given
// descriptors (-1: /dev/null; kClosed: closed).
pid_t spawn(const Command &c, int in, int out, int err)
{
    std::vector<char *> argv;
    for (const std::string &a : c.argv)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const std::string runtime = "XDG_RUNTIME_DIR=" + runtime_folders.make(c.as_nobody);
    std::vector<char *> envp;
    const auto replaced = [&](const std::string &variable) {
        const std::string name = variable.substr(0, variable.find('=') + 1);
        return name == "XDG_RUNTIME_DIR=" || std::any_of(c.env.begin(), c.env.end(), [&](const std::string &e) {
                   return e.rfind(name, 0) == 0;
               });
    };
    for (char **e = environ; *e != nullptr; ++e)
        if (!replaced(*e))
            envp.push_back(*e);
    for (const std::string &e : c.env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(const_cast<char *>(runtime.c_str()));
    envp.push_back(nullptr);
    const std::string uid_map = std::to_string(getuid()) + " " + std::to_string(getuid()) + " 1";
    const std::string gid_map = std::to_string(getgid()) + " " + std::to_string(getgid()) + " 1";
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // the child: only calls that are safe after fork
    const int null = open("/dev/null", O_RDWR);
    const int given[] = {in, out, err};
    for (int fd = 0; fd <= 2; ++fd)
        dup2(given[fd] >= 0 ? given[fd] : null, fd);
    for (int fd = 0; fd <= 2; ++fd)
        if (given[fd] == kClosed)
            close(fd);
    if (c.file_size_limit >= 0) {
        const rlimit limit{static_cast<rlim_t>(c.file_size_limit), static_cast<rlim_t>(c.file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (!c.small_disk.empty() && !mount_small_disk(c.small_disk.c_str(), uid_map, gid_map))
        _exit(kNoMountNamespace);
    if ((!c.cwd.empty() && chdir(c.cwd.c_str()) != 0) ||
        (c.as_nobody && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)))
        _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

struct Pipe {
    int read = -1, write = -1;
    Pipe()
    {
        int fd[2];
        if (pipe2(fd, O_CLOEXEC) == 0)
            read = fd[0], write = fd[1];
    }
    ~Pipe()
    {
        close_read();
        close_write();
    }
    void close_read()
    {
        if (read >= 0)
            close(read);
        read = -1;
    }
    void close_write()
    {
        if (write >= 0)
            close(write);
        write = -1;
    }
};

// Reads every pipe to its end, all at once.
std::vector<std::string> drain(std::vector<Pipe *> pipes)
{
    std::vector<std::string> text(pipes.size());
    std::vector<pollfd> fds;
    for (Pipe *p : pipes)
        fds.push_back({p->read, POLLIN, 0});
    for (size_t open = fds.size(); open > 0;) {
        if (poll(fds.data(), fds.size(), -1) < 0)
            break;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                text[i].append(buffer, static_cast<size_t>(n));
            } else {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return text;
}

struct Exit {
    int code = -1;   // the exit status, or -1
    int signal = 0;  // the signal that ended it, or 0
};

Exit wait_for(pid_t pid)
{
    int status = 0;
    Exit e;
    if (waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status))
            e.code = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            e.signal = WTERMSIG(status);
    }
    return e;
}

struct Result {
    Exit exit;
    std::string out, err;
};

Result run(const Command &c)
{
    Pipe out, err;
    const pid_t pid = spawn(c, -1, out.write, err.write);
    out.close_write();
    err.close_write();
    const std::vector<std::string> text = drain({&out, &err});
    return {wait_for(pid), text[0], text[1]};
}

// ---- what a capture holds ----

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// What ffprobe says of the video stream, with its frames counted:
// width, height, pix_fmt, r_frame_rate, nb_read_frames. `exit` of -1 means
// ffprobe could not read it.
struct Probe {
    std::map<std::string, std::string> stream;
    int exit = -1;
};

std::vector<std::string> ffprobe_command(const std::string &input)
{
    return {FFPROBE, "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
            "stream=width,height,pix_fmt,r_frame_rate,nb_read_frames", "-of", "default=noprint_wrappers=1", input};
}

Probe parse_probe(const Result &r)
{
    Probe p;
    p.exit = r.exit.code;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            p.stream[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return p;
}

Probe probe(const fs::path &file) { return parse_probe(run(program(ffprobe_command(file.string())))); }

// A YUV4MPEG2 stream split into its frames; `whole` when it ends after a
// complete frame.
struct Y4m {
    long width = 0, height = 0;
    std::string header;
    std::vector<std::string> frames;
    bool whole = false;
};

Y4m parse_y4m(const std::string &bytes)
{
    Y4m y;
    const size_t end = bytes.find('\n');
    if (bytes.rfind("YUV4MPEG2 ", 0) != 0 || end == std::string::npos)
        return y;
    y.header = bytes.substr(0, end);
    std::istringstream fields(y.header);
    for (std::string f; fields >> f;) {
        if (f[0] == 'W')
            y.width = std::stol(f.substr(1));
        if (f[0] == 'H')
            y.height = std::stol(f.substr(1));
    }
    const size_t pixels = static_cast<size_t>(y.width * y.height);
    const size_t frame = y.header.find("C420") != std::string::npos ? pixels * 3 / 2 : pixels * 2;
    size_t at = end + 1;
    while (at + 6 + frame <= bytes.size() && bytes.compare(at, 6, "FRAME\n") == 0) {
        y.frames.push_back(bytes.substr(at + 6, frame));
        at += 6 + frame;
    }
    y.whole = at == bytes.size();
    return y;
}

// ---- the fixture: a folder of its own for each test ----

class Orvcap : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(access(FFPROBE, X_OK), 0) << "ffprobe is not installed (scripts/setup installs it)";
        char name[] = "/tmp/orvcap_test.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        // others may enter it: a case runs orvcap as another user
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    void TearDown() override
    {
        if (!dir_.empty()) {
            std::error_code ignored;
            fs::permissions(dir_ / "locked", fs::perms::owner_all, ignored);
            fs::remove_all(dir_, ignored);
        }
    }

    Command orvcap(std::vector<std::string> args, const fs::path &cwd = {}) const
    {
        args.insert(args.begin(), ORVCAP);
        Command c = program(std::move(args));
        c.cwd = (cwd.empty() ? dir_ : cwd).string();
        return c;
    }

    // The names in a folder.
    static std::vector<std::string> listing(const fs::path &folder)
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// ---- options left to their defaults ----

struct DefaultsCase {
    const char *name;
    std::vector<std::string> args;
    const char *file;     // what it writes in the folder it runs in
    const char *width, *height, *pix_fmt, *rate;
};

class Defaults : public Orvcap, public ::testing::WithParamInterface<DefaultsCase> {};

TEST_P(Defaults, FillWhatIsNotGiven)
{
    const DefaultsCase &c = GetParam();
    const Result r = run(orvcap(c.args));
    ASSERT_EQ(r.exit.code, 0) << r.err;
    EXPECT_TRUE(r.out.empty()) << "messages belong on standard error: " << r.out;
    EXPECT_NE(r.err.find(std::string("wrote 2 frames")), std::string::npos) << r.err;
    EXPECT_EQ(listing(dir_), std::vector<std::string>{c.file});
    const Probe p = probe(dir_ / c.file);
    ASSERT_EQ(p.exit, 0);
    EXPECT_EQ(p.stream.at("width"), c.width);
    EXPECT_EQ(p.stream.at("height"), c.height);
    EXPECT_EQ(p.stream.at("pix_fmt"), c.pix_fmt);
    EXPECT_EQ(p.stream.at("r_frame_rate"), c.rate);
    EXPECT_EQ(p.stream.at("nb_read_frames"), "2");
}

INSTANTIATE_TEST_SUITE_P(
    Orvcap, Defaults,
    ::testing::Values(
        DefaultsCase{"FramesOnly", {"--frames", "2"}, "capture.y4m", "720", "576", "yuv422p", "25/1"},
        DefaultsCase{"LowerCaseFormat", {"--format", "i420", "--size", "320x240", "--frames", "2"}, "capture.y4m",
                     "320", "240", "yuv420p", "30000/1001"},
        DefaultsCase{"LaterOptionWins", {"--frames", "9", "--size", "720x480", "--frames", "2", "--size", "160x120"},
                     "capture.y4m", "160", "120", "yuv422p", "30000/1001"},
        // (the device gets 525-line cameras, which fill 480 rows)
        DefaultsCase{"A525LineStandardsSize", {"--standard", "NTSC_M", "--frames", "2"}, "capture.y4m", "720", "480",
                     "yuv422p", "30000/1001"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(Orvcap, Rgb24GoesToItsOwnDefaultFileAsRawFrames)
{
    const Result r = run(orvcap({"--format", "RGB24", "--size", "160x120", "--frames", "2"}));
    ASSERT_EQ(r.exit.code, 0) << r.err;
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"capture.rgb"});
    EXPECT_EQ(fs::file_size(dir_ / "capture.rgb"), 2u * 160 * 120 * 3);
}

TEST_F(Orvcap, BadArgumentsAreRefusedBeforeAnythingIsWritten)
{
    const std::vector<std::vector<std::string>> bad = {
        {"--frames", "0"}, {"--frames", "x"}, {"--size", "320"}, {"--size", "0x240"}, {"--format", "MJPG"},
        {"--standard", "PAL_X"}, {"--input", "-1"}, {"--output", ""}, {"--frames"}, {"--colour"},
    };
    for (const auto &args : bad) {
        const Result r = run(orvcap(args));
        EXPECT_EQ(r.exit.code, 2) << args[0];
        EXPECT_EQ(r.err.rfind("orvcap: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(listing(dir_).empty());
}

// The usage says which standard and size a capture takes when none is
// named: the rule of every device, not that of the program's own alone.
TEST_F(Orvcap, TheHelpSaysWhichStandardAndSizeACaptureTakes)
{
    const Result r = run(orvcap({"--help"}));
    EXPECT_EQ(r.exit.code, 0) << r.err;
    std::string words;
    std::istringstream in(r.out);
    for (std::string word; in >> word;)
        words += (words.empty() ? "" : " ") + word;
    EXPECT_NE(words.find("by default the device's when it has the camera's line count, else the camera's: PAL_B for "
                         "625 lines, NTSC_M for 525"),
              std::string::npos)
        << r.out;
    EXPECT_NE(words.find("by default 720x576 from 625-line cameras, 720x480 from 525-line ones"), std::string::npos)
        << r.out;
    EXPECT_TRUE(listing(dir_).empty());
}

TEST_F(Orvcap, ListNamesInputsAndStandards)
{
    const Result r = run(orvcap({"--list"}));
    ASSERT_EQ(r.exit.code, 0) << r.err;
    EXPECT_NE(r.out.find("inputs: 0 Composite (selected), 1 S-Video"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("standards: NTSC_M NTSC_M_J PAL_B"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(now PAL_B)"), std::string::npos) << r.out;
}

// ---- where it writes ----

TEST_F(Orvcap, StandardOutputCarriesOnlyTheStream)
{
    Pipe video, err, probed;
    const pid_t capture = spawn(orvcap({"--frames", "3", "--size", "160x120", "--output", "-"}), -1, video.write,
                                err.write);
    const pid_t reader = spawn(program(ffprobe_command("-")), video.read, probed.write, -1);
    video.close_read();
    video.close_write();
    err.close_write();
    probed.close_write();
    const std::vector<std::string> text = drain({&err, &probed});
    const Exit captured = wait_for(capture);
    const Probe p = parse_probe({wait_for(reader), text[1], {}});
    ASSERT_EQ(captured.code, 0) << text[0];
    ASSERT_EQ(p.exit, 0);
    EXPECT_EQ(p.stream.at("nb_read_frames"), "3");
    EXPECT_EQ(p.stream.at("width"), "160");
    EXPECT_NE(text[0].find("wrote 3 frames of 160x120 YUY2 at 29.97 fps (NTSC_M) to standard output"),
              std::string::npos)
        << text[0];
    EXPECT_TRUE(listing(dir_).empty()) << "no file named '-'";
}

TEST_F(Orvcap, RelativePathsStartFromTheCallersFolder)
{
    fs::create_directories(dir_ / "a" / "b");
    fs::create_directories(dir_ / "a" / "out");
    const Result r = run(orvcap({"--frames", "2", "--size", "160x120", "--output", "../out/cap.y4m"}, dir_ / "a" / "b"));
    ASSERT_EQ(r.exit.code, 0) << r.err;
    EXPECT_EQ(listing(dir_ / "a" / "out"), std::vector<std::string>{"cap.y4m"});
    EXPECT_EQ(parse_y4m(read_file(dir_ / "a" / "out" / "cap.y4m")).frames.size(), 2u);
}

TEST_F(Orvcap, ASuccessfulCaptureReplacesAFileThroughItsLinkAndKeepsItsMode)
{
    write_file(dir_ / "old.y4m", "old capture\n");
    fs::permissions(dir_ / "old.y4m", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("old.y4m", dir_ / "link.y4m");
    const Result r = run(orvcap({"--frames", "2", "--size", "160x120", "--output", "link.y4m"}));
    ASSERT_EQ(r.exit.code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.y4m"));
    EXPECT_EQ(parse_y4m(read_file(dir_ / "old.y4m")).frames.size(), 2u);
    EXPECT_EQ(fs::status(dir_ / "old.y4m").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"link.y4m", "old.y4m"}));
}

// ---- a failed capture leaves the existing file as it was ----

struct KeptCase {
    const char *name;
    std::vector<std::string> args;  // after the common ones: a later option wins
    std::vector<std::string> env;
    bool locked_folder;  // the folder may not be written
    const char *message;
};

class FailedCapture : public Orvcap, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(FailedCapture, LeavesTheOldFileAndNothingElse)
{
    const KeptCase &c = GetParam();
    const fs::path folder = dir_ / "locked";
    fs::create_directories(folder);
    write_file(folder / "cap.y4m", "old capture\n");
    fs::permissions(folder / "cap.y4m", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::others_read);
    if (c.locked_folder)
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    Command command = orvcap({"--frames", "3", "--size", "160x120", "--output", (folder / "cap.y4m").string()});
    command.argv.insert(command.argv.end(), c.args.begin(), c.args.end());
    command.env = c.env;
    command.as_nobody = c.locked_folder;
    const Result r = run(command);
    EXPECT_EQ(r.exit.code, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(read_file(folder / "cap.y4m"), "old capture\n");
    EXPECT_EQ(listing(folder), std::vector<std::string>{"cap.y4m"});
}

INSTANTIATE_TEST_SUITE_P(
    Orvcap, FailedCapture,
    ::testing::Values(KeptCase{"SizeNotOffered", {"--size", "100x100"}, {}, false, "offers no YUY2 100x100"},
                      KeptCase{"FolderNotWritable", {}, {}, true, "/locked cannot take a new file: Permission denied"},
                      // the capture goes to a new file beside the one it replaces: /proc takes none
                      KeptCase{"FolderTakesNoNewFile",
                               {"--output", "/proc/version"},
                               {},
                               false,
                               "orvcap: cannot write /proc/version: the folder /proc cannot take a new file\n"},
                      // a 525-line standard leaves a sixth of a 625-line size's rows black
                      KeptCase{"A525LineStandardAtA625LineSize",
                               {"--standard", "NTSC_M", "--size", "352x288"},
                               {},
                               false,
                               "352x288 is a size of the 625-line standards: NTSC_M (525 lines) fills 240 of its 288 "
                               "rows and leaves the rest black; take a 625-line standard (--standard PAL_B) or a size "
                               "at most 240 rows high"},
                      // the device ends the capture before its first frame
                      KeptCase{"DeviceRemovedBeforeTheFirstFrame",
                               {},
                               {"ORVCAP_TEST_REMOVE_AFTER=0"},
                               false,
                               "orvcap: the device was removed before the first frame\norvcap: no frame captured; "}),
    [](const auto &p) { return std::string(p.param.name); });

// ---- the device ends a capture early ----

struct EarlyEndCase {
    const char *name;
    const char *hook;  // NAME=N: what the simulated device does after N frames
    const char *said;  // why it ended, before " after N frames"
};

class EarlyEnd : public Orvcap, public ::testing::WithParamInterface<EarlyEndCase> {};

// The frames written before the device went (or stopped sending) replace
// the file, whole, as with Ctrl-C; orvcap says why and how many (exit
// status 1: the capture did not finish).
TEST_P(EarlyEnd, KeepsTheFramesSoFar)
{
    const EarlyEndCase &c = GetParam();
    write_file(dir_ / "cap.y4m", "old capture\n");
    Command command = orvcap({"--frames", "50", "--size", "160x120", "--output", "cap.y4m"});
    command.env = {c.hook};
    const Result r = run(command);
    EXPECT_EQ(r.exit.code, 1) << r.err;
    unsigned long frames = 0;
    const size_t at = r.err.find(std::string("orvcap: ") + c.said + " after ");
    ASSERT_NE(at, std::string::npos) << r.err;
    ASSERT_EQ(std::sscanf(r.err.c_str() + at + 8 + std::strlen(c.said), " after %lu frames\n", &frames), 1) << r.err;
    EXPECT_GE(frames, 2u);
    EXPECT_NE(r.err.find("orvcap: wrote " + std::to_string(frames) +
                         " frames of 160x120 YUY2 at 29.97 fps (NTSC_M) to cap.y4m\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"cap.y4m"});
    const Y4m y = parse_y4m(read_file(dir_ / "cap.y4m"));
    EXPECT_TRUE(y.whole);
    EXPECT_EQ(y.frames.size(), frames);
    const Probe p = probe(dir_ / "cap.y4m");
    ASSERT_EQ(p.exit, 0);
    EXPECT_EQ(p.stream.at("nb_read_frames"), std::to_string(frames));
}

INSTANTIATE_TEST_SUITE_P(
    Orvcap, EarlyEnd,
    ::testing::Values(EarlyEndCase{"Removed", "ORVCAP_TEST_REMOVE_AFTER=2", "the device was removed"},
                      EarlyEndCase{"Stalled", "ORVCAP_TEST_STALL_AFTER=2",
                                   "no frame came from the device for 5 seconds"}),
    [](const auto &p) { return std::string(p.param.name); });

// ---- SIGINT and SIGTERM ----

// Waits until a file in `folder` (whatever orvcap names it while it writes)
// holds at least `bytes`; false after 20 s.
bool wait_for_growth(const fs::path &folder, uintmax_t bytes)
{
    const int watch = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(watch, folder.c_str(), IN_MODIFY | IN_CREATE);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool grown = false;
    while (!grown && std::chrono::steady_clock::now() < deadline) {
        for (const auto &e : fs::directory_iterator(folder)) {
            std::error_code ignored;
            if (fs::file_size(e.path(), ignored) >= bytes && !ignored)
                grown = true;
        }
        pollfd p{watch, POLLIN, 0};
        char events[4096];
        if (!grown && poll(&p, 1, 1000) > 0)
            (void)read(watch, events, sizeof events);
    }
    close(watch);
    return grown;
}

class Interrupted : public Orvcap, public ::testing::WithParamInterface<int> {};

TEST_P(Interrupted, LongCaptureEndsWithEveryFrameWhole)
{
    const int signal_number = GetParam();
    Pipe err;
    const pid_t pid =
        spawn(orvcap({"--frames", "1000000", "--size", "160x120", "--output", "long.y4m"}), -1, -1, err.write);
    err.close_write();
    const uintmax_t frame = 6 + 160 * 120 * 2;
    const bool grown = wait_for_growth(dir_, 3 * frame);
    kill(pid, signal_number);
    const std::string text = drain({&err})[0];
    const Exit e = wait_for(pid);
    ASSERT_TRUE(grown) << text;
    EXPECT_EQ(e.signal, signal_number) << "ends by the signal, as the shell expects: " << text;
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"long.y4m"});
    const Y4m y = parse_y4m(read_file(dir_ / "long.y4m"));
    EXPECT_TRUE(y.whole);
    ASSERT_GE(y.frames.size(), 3u);
    const Probe p = probe(dir_ / "long.y4m");
    ASSERT_EQ(p.exit, 0);
    EXPECT_EQ(p.stream.at("nb_read_frames"), std::to_string(y.frames.size()));
    EXPECT_NE(text.find("wrote " + std::to_string(y.frames.size()) + " frames"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("orvcap: stopped by SIG") + sigabbrev_np(signal_number) + "\n"), std::string::npos)
        << text;
}

// A hang-up (the terminal closed) and a quit (Ctrl-\) end it as Ctrl-C does;
// the quit leaves no core behind.
INSTANTIATE_TEST_SUITE_P(Orvcap, Interrupted, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto &p) {
                             std::string name = sigabbrev_np(p.param);
                             std::transform(name.begin(), name.end(), name.begin(), ::tolower);
                             return "Sig" + name;
                         });

// ---- the input and the standard, through the driver ----

struct InputCase {
    const char *input;
    int u_at_30, u_at_50;  // chroma in the top rows at x = 30 and 50 of 160
};

class Input : public Orvcap, public ::testing::WithParamInterface<InputCase> {};

// Composite shows the first camera's colour bars, S-video the second's
// horizontal ramp.
TEST_P(Input, ShowsItsCamerasPicture)
{
    const InputCase &c = GetParam();
    const Result r = run(orvcap({"--input", c.input, "--size", "160x120", "--frames", "1", "--output", "in.y4m"}));
    ASSERT_EQ(r.exit.code, 0) << r.err;
    const Y4m y = parse_y4m(read_file(dir_ / "in.y4m"));
    ASSERT_EQ(y.frames.size(), 1u);
    const std::string &f = y.frames[0];
    const size_t u = 160 * 120, row = 4 * 80;
    EXPECT_NEAR(static_cast<uint8_t>(f[u + row + 15]), c.u_at_30, 2);
    EXPECT_NEAR(static_cast<uint8_t>(f[u + row + 25]), c.u_at_50, 2);
}

INSTANTIATE_TEST_SUITE_P(Orvcap, Input, ::testing::Values(InputCase{"0", 44, 156}, InputCase{"1", 150, 150}),
                         [](const auto &p) { return std::string("Input") + p.param.input; });

TEST_F(Orvcap, AnInputTheDeviceLacksIsRefused)
{
    write_file(dir_ / "cap.y4m", "old capture\n");
    const Result r = run(orvcap({"--input", "2", "--frames", "1", "--output", "cap.y4m"}));
    EXPECT_EQ(r.exit.code, 1);
    EXPECT_NE(r.err.find("has no video input 2"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir_ / "cap.y4m"), "old capture\n");
}

struct StandardCase {
    const char *standard;
    const char *size;  // whose height alone would give the other rate
    const char *rate;
};

class Standard : public Orvcap, public ::testing::WithParamInterface<StandardCase> {};

TEST_P(Standard, GivesItsFrameRate)
{
    const StandardCase &c = GetParam();
    const Result r = run(orvcap({"--standard", c.standard, "--size", c.size, "--frames", "2"}));
    ASSERT_EQ(r.exit.code, 0) << r.err;
    const Probe p = probe(dir_ / "capture.y4m");
    ASSERT_EQ(p.exit, 0);
    EXPECT_EQ(p.stream.at("r_frame_rate"), c.rate);
    EXPECT_EQ(p.stream.at("nb_read_frames"), "2");
}

INSTANTIATE_TEST_SUITE_P(Orvcap, Standard,
                         ::testing::Values(StandardCase{"pal_b", "320x240", "25/1"},
                                           StandardCase{"PAL_B", "640x480", "25/1"}),
                         [](const auto &p) { return std::string(p.param.standard); });

TEST_F(Orvcap, AStandardTheDeviceLacksIsRefusedWithTheOnesItHas)
{
    const Result r = run(orvcap({"--standard", "SECAM_B", "--frames", "1"}));
    EXPECT_EQ(r.exit.code, 1);
    EXPECT_NE(r.err.find("has no standard SECAM_B; it has NTSC_M, NTSC_M_J, PAL_B"), std::string::npos) << r.err;
    EXPECT_TRUE(listing(dir_).empty());
}

// A switch of the standard after which the capture pin is refused is undone
// before orvcap lets go of the pin, also on its own device. A second pin
// holder preloaded into orvcap (orvcap_peer) leaves the device on NTSC_M
// and holds the still pin at 352x240 (the raw frame of 525-line fields on
// either standard); orvcap at 352x288 holds the capture pin with NTSC_M's
// raw frame, which the still pin shares, switches to the cameras' PAL_B,
// whose raw frame it does not share, is refused saying so, and leaves the
// device on NTSC_M.
TEST_F(Orvcap, ASwitchAfterWhichTheCapturePinIsRefusedIsUndone)
{
    const fs::path report = dir_ / "peer.txt";
    Command c = orvcap({"--size", "352x288", "--frames", "2", "--output", "cap.y4m"});
    const char *asan = std::getenv("ASAN_OPTIONS");
    // (the peer is preloaded ahead of the sanitizer's runtime in a sanitizer build)
    c.env = {std::string("LD_PRELOAD=") + ORVCAP_PEER, std::string("ORVCAP_PEER_REPORT=") + report.string(),
             std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                 "verify_asan_link_order=0"};
    const Result r = run(c);
    EXPECT_EQ(r.exit.code, 1) << r.err;
    EXPECT_EQ(r.err, "orvcap: the still pin of the device is open in this program, waiting for the button, at a "
                     "size the capture pin cannot share (the pins of the device share one raw frame); capture at that "
                     "pin's size, or once the still pin is closed\n");
    EXPECT_EQ(read_file(report), "still 0\nstandard 1\n") << "the switch stayed (1: NTSC_M, 16: PAL_B)";
    EXPECT_FALSE(fs::exists(dir_ / "cap.y4m"));
}

// ---- the VBI pin beside the video ----

TEST_F(Orvcap, VbiGoesToItsOwnFileInWholeFrames)
{
    const Result r = run(orvcap({"--size", "720x480", "--frames", "4", "--vbi", "vbi.raw"}));
    ASSERT_EQ(r.exit.code, 0) << r.err;
    EXPECT_EQ(listing(dir_), (std::vector<std::string>{"capture.y4m", "vbi.raw"}));
    unsigned long frames = 0, lines = 0, samples = 0;
    const size_t at = r.err.find("VBI frames of");
    ASSERT_NE(at, std::string::npos) << r.err;
    ASSERT_EQ(std::sscanf(r.err.c_str() + r.err.rfind("wrote", at), "wrote %lu VBI frames of %lu lines of %lu samples",
                          &frames, &lines, &samples),
              3)
        << r.err;
    EXPECT_GT(frames, 0u);
    EXPECT_EQ(fs::file_size(dir_ / "vbi.raw"), frames * lines * samples);
}

TEST_F(Orvcap, VbiTheCaptureFormatDoesNotAllowLeavesNoFile)
{
    write_file(dir_ / "vbi.raw", "old vbi\n");
    const Result r = run(orvcap({"--size", "640x480", "--frames", "1", "--vbi", "vbi.raw"}));
    EXPECT_EQ(r.exit.code, 1);
    EXPECT_NE(r.err.find("VBI pin takes no 525-line VBI format"), std::string::npos) << r.err;
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"vbi.raw"});
    EXPECT_EQ(read_file(dir_ / "vbi.raw"), "old vbi\n");
}

// ---- one file named twice ----

// What a folder holds, its folders' too: each name with its bytes (a link
// with its target).
std::map<std::string, std::string> contents(const fs::path &folder)
{
    std::map<std::string, std::string> all;
    for (const auto &e : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(e.path(), folder).string();
        all[name] = e.is_symlink() ? "-> " + fs::read_symlink(e.path()).string()
                    : e.is_regular_file() ? read_file(e.path())
                                          : "(folder)";
    }
    return all;
}

struct OneFileCase {
    const char *name;
    std::function<void(const fs::path &)> make;  // the second name the test makes, in the folder
    const char *vbi, *output;
    const char *standard_output;  // the file standard output is on (output "-"), or nullptr
};

void PrintTo(const OneFileCase &c, std::ostream *os) { *os << c.name; }

class OneFile : public Orvcap, public ::testing::WithParamInterface<OneFileCase> {};

// --vbi and --output that name one file (by the same name, another path to
// it or a link to it) would keep only one of the two: refused as a command
// line that cannot be followed, before anything is captured or written.
TEST_P(OneFile, NamedTwiceIsRefusedBeforeTheCapture)
{
    const OneFileCase &c = GetParam();
    c.make(dir_);
    const auto before = contents(dir_);
    Pipe err;
    int out = -1;
    if (c.standard_output != nullptr)
        out = open((dir_ / c.standard_output).c_str(), O_WRONLY | O_CLOEXEC);
    const pid_t pid = spawn(orvcap({"--frames", "3", "--size", "720x480", "--vbi", c.vbi, "--output", c.output}), -1,
                            out, err.write);
    if (out >= 0)
        close(out);
    err.close_write();
    const std::string text = drain({&err})[0];
    EXPECT_EQ(wait_for(pid).code, 2) << text;
    EXPECT_EQ(text.rfind(std::string("orvcap: --vbi ") + c.vbi + " and --output " + c.output, 0), 0u) << text;
    EXPECT_NE(text.find(" are one file, which would keep only one of them; give each its own file\nusage: "),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("capturing"), std::string::npos) << text;
    EXPECT_EQ(contents(dir_), before);
}

INSTANTIATE_TEST_SUITE_P(
    Orvcap, OneFile,
    ::testing::Values(
        OneFileCase{"TheSameNewName", [](const fs::path &) {}, "same.y4m", "same.y4m", nullptr},
        OneFileCase{"TheSameExistingName", [](const fs::path &d) { write_file(d / "same.y4m", "old capture\n"); },
                    "same.y4m", "same.y4m", nullptr},
        OneFileCase{"AnotherPathToANewFile", [](const fs::path &) {}, "./new.y4m", "new.y4m", nullptr},
        OneFileCase{"AHardLink",
                    [](const fs::path &d) {
                        write_file(d / "a.y4m", "old capture\n");
                        fs::create_hard_link(d / "a.y4m", d / "b.y4m");
                    },
                    "b.y4m", "a.y4m", nullptr},
        OneFileCase{"ASymbolicLink",
                    [](const fs::path &d) {
                        write_file(d / "target.y4m", "old capture\n");
                        fs::create_symlink("target.y4m", d / "link.y4m");
                    },
                    "link.y4m", "target.y4m", nullptr},
        OneFileCase{"ANewFileThroughALinkedFolder",
                    [](const fs::path &d) {
                        fs::create_directory(d / "real");
                        fs::create_directory_symlink("real", d / "linked");
                    },
                    "linked/new.y4m", "real/new.y4m", nullptr},
        OneFileCase{"StandardOutputOnTheFile", [](const fs::path &d) { write_file(d / "out.y4m", ""); }, "out.y4m",
                    "-", "out.y4m"}),
    [](const auto &p) { return std::string(p.param.name); });

// A device that takes whatever is written to it loses nothing when both
// go there.
TEST_F(Orvcap, ADeviceNamedTwiceTakesBoth)
{
    const Result r = run(orvcap({"--frames", "3", "--size", "720x480", "--vbi", "/dev/null", "--output", "/dev/null"}));
    EXPECT_EQ(r.exit.code, 0) << r.err;
    EXPECT_NE(r.err.find("VBI frames of 12 lines of 1536 samples to /dev/null\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("orvcap: wrote 3 frames of 720x480 YUY2 at 29.97 fps (NTSC_M) to /dev/null\n"),
              std::string::npos)
        << r.err;
}

// ---- standard descriptors closed ----

// The capture has nowhere to go: refused, and nothing else is written (the
// first file opened would have taken the closed descriptor's number, the
// device's claim, and got the video).
TEST_F(Orvcap, AStreamToAClosedStandardOutputIsRefused)
{
    Pipe err;
    const pid_t pid =
        spawn(orvcap({"--frames", "3", "--size", "160x120", "--output", "-"}), -1, kClosed, err.write);
    err.close_write();
    const std::string text = drain({&err})[0];
    EXPECT_EQ(wait_for(pid).code, 1) << text;
    EXPECT_EQ(text, "orvcap: standard output is closed, so the capture has nowhere to go: give a file (--output FILE) "
                    "or open standard output on a pipe\n");
    EXPECT_TRUE(listing(dir_).empty());
}

// With standard error closed, the messages go nowhere, and the file the
// capture writes (else the first one opened, on descriptor 2) holds the
// stream alone.
TEST_F(Orvcap, WithStandardErrorClosedTheFileHoldsOnlyTheStream)
{
    Pipe out;
    const pid_t pid =
        spawn(orvcap({"--frames", "3", "--size", "160x120", "--output", "cap.y4m"}), -1, out.write, kClosed);
    out.close_write();
    const std::string said = drain({&out})[0];
    EXPECT_EQ(wait_for(pid).code, 0);
    EXPECT_TRUE(said.empty()) << said;
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"cap.y4m"});
    const Y4m y = parse_y4m(read_file(dir_ / "cap.y4m"));
    EXPECT_TRUE(y.whole);
    EXPECT_EQ(y.frames.size(), 3u);
}

// ---- names as long as the folder takes ----

struct LongNameCase {
    const char *name;
    size_t length;  // bytes of the file's name, ".y4m" with it
    bool exists;
    int exit;
    const char *said;  // after "orvcap: " and the name
};

void PrintTo(const LongNameCase &c, std::ostream *os) { *os << c.name; }

class LongName : public Orvcap, public ::testing::WithParamInterface<LongNameCase> {};

// The capture goes to a temporary file beside the one named; a name the
// folder takes is written (new or over the file), a longer one is refused
// for what it is.
TEST_P(LongName, IsWrittenWhenTheFolderTakesIt)
{
    const LongNameCase &c = GetParam();
    ASSERT_GE(pathconf(dir_.c_str(), _PC_NAME_MAX), 255) << "the test's folder takes shorter names";
    const std::string name = std::string(c.length - 4, 'n') + ".y4m";
    if (c.exists)
        write_file(dir_ / name, "old capture\n");
    const Result r = run(orvcap({"--frames", "2", "--size", "160x120", "--output", name}));
    EXPECT_EQ(r.exit.code, c.exit) << r.err;
    EXPECT_NE(r.err.find("orvcap: " + std::string(c.exit == 0 ? "wrote 2 frames of 160x120 YUY2 at 29.97 fps (NTSC_M) to "
                                                              : "cannot write ") +
                         name + c.said),
              std::string::npos)
        << r.err;
    if (c.exit == 0) {
        EXPECT_EQ(listing(dir_), std::vector<std::string>{name});
        EXPECT_EQ(parse_y4m(read_file(dir_ / name)).frames.size(), 2u);
    } else {
        EXPECT_TRUE(listing(dir_).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Orvcap, LongName,
                         ::testing::Values(LongNameCase{"New248", 248, false, 0, "\n"},
                                           LongNameCase{"New254", 254, false, 0, "\n"},
                                           LongNameCase{"New255", 255, false, 0, "\n"},
                                           LongNameCase{"Existing249", 249, true, 0, "\n"},
                                           LongNameCase{"Existing255", 255, true, 0, "\n"},
                                           LongNameCase{"TooLong256", 256, false, 1, ": File name too long\n"}),
                         [](const auto &p) { return std::string(p.param.name); });

// ---- a VBI file that cannot be written ----

// The VBI capture stops when its file fails, says so then, and leaves a
// file that was there as it was; the video goes on to its last frame and is
// kept. Exit status 1. Its file fills up as on a full disk (/dev/full), or
// reaches the size a file may have (the video goes to a pipe then, which has
// none).
TEST_F(Orvcap, AVbiFileOnAFullDiskStopsTheVbiAloneAndKeepsTheVideo)
{
    const Result r = run(orvcap({"--size", "720x480", "--frames", "8", "--vbi", "/dev/full", "--output", "cap.y4m"}));
    EXPECT_EQ(r.exit.code, 1) << r.err;
    const size_t failed = r.err.find("orvcap: cannot write /dev/full: No space left on device; the VBI capture stops "
                                     "there (/dev/full is left as it was), the video goes on\n");
    const size_t wrote = r.err.find("orvcap: wrote 8 frames of 720x480 YUY2 at 29.97 fps (NTSC_M) to cap.y4m\n");
    EXPECT_NE(failed, std::string::npos) << r.err;
    EXPECT_NE(wrote, std::string::npos) << r.err;
    EXPECT_LT(failed, wrote) << r.err;
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"cap.y4m"});
    const Y4m y = parse_y4m(read_file(dir_ / "cap.y4m"));
    EXPECT_TRUE(y.whole);
    EXPECT_EQ(y.frames.size(), 8u);
}

TEST_F(Orvcap, AVbiFileThatCannotGrowIsLeftAsItWasAndTheVideoGoesOn)
{
    write_file(dir_ / "vbi.raw", "old vbi\n");
    Command command = orvcap({"--size", "720x480", "--frames", "10", "--vbi", "vbi.raw", "--output", "-"});
    command.file_size_limit = 64 * 1024;  // three VBI frames and a half
    const Result r = run(command);
    EXPECT_EQ(r.exit.code, 1) << r.err;
    EXPECT_NE(r.err.find("orvcap: cannot write vbi.raw: File too large; the VBI capture stops there (vbi.raw is left "
                         "as it was), the video goes on\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("orvcap: wrote 10 frames of 720x480 YUY2 at 29.97 fps (NTSC_M) to standard output\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(dir_ / "vbi.raw"), "old vbi\n");
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"vbi.raw"});
    const Y4m y = parse_y4m(r.out);
    EXPECT_TRUE(y.whole);
    EXPECT_EQ(y.frames.size(), 10u);
}

// ---- a video file with no room for more ----

struct NoRoomCase {
    const char *name;
    std::vector<std::string> args;  // before --output
    long file_size_limit;           // -1: none
    bool small_disk;                // the file goes on a disk of 256 KiB
    bool exists;                    // a file is there before
    unsigned long kept;             // at least this many frames replace it (0: it stays as it was)
    const char *said;               // after "orvcap: cannot write NAME: "
};

void PrintTo(const NoRoomCase &c, std::ostream *os) { *os << c.name; }

class NoRoom : public Orvcap, public ::testing::WithParamInterface<NoRoomCase> {};

// A file that reaches the size a file may have (`ulimit -f`, SIGXFSZ left
// as the shell leaves it) ends the capture as a full disk does: orvcap says
// why, keeps the frames that reached the file whole (as with Ctrl-C), and
// exits with status 1; no hidden file stays behind, and a capture that had
// no frame yet leaves the file as it was.
TEST_P(NoRoom, KeepsTheWholeFramesAndNoHiddenFile)
{
    const NoRoomCase &c = GetParam();
    const fs::path folder = c.small_disk ? dir_ / "disk" : dir_;
    const std::string name = c.small_disk ? "disk/cap.y4m" : "cap.y4m";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--output", name});
    Command command = orvcap(args);
    command.file_size_limit = c.file_size_limit;
    if (c.small_disk) {
        // (the disk goes with the program's namespace: what it holds then
        // is copied out)
        fs::create_directories(dir_ / "disk");
        fs::create_directories(dir_ / "after");
        command.argv.insert(command.argv.begin(),
                            {"/bin/sh", "-c",
                             std::string(c.exists ? "printf 'old capture\\n' > disk/cap.y4m; " : "") +
                                 "\"$0\" \"$@\"; s=$?; cp -a disk/. after/; exit $s"});
        command.small_disk = folder.string();
    } else if (c.exists) {
        write_file(folder / "cap.y4m", "old capture\n");
    }
    const Result r = run(command);
    if (c.small_disk && r.exit.code == kNoMountNamespace)
        GTEST_SKIP() << "no mount namespace of its own can be made here";
    const fs::path after = c.small_disk ? dir_ / "after" : dir_;
    EXPECT_EQ(r.exit.code, 1) << r.err;
    EXPECT_NE(r.err.find("orvcap: cannot write " + name + ": " + c.said), std::string::npos) << r.err;
    if (c.kept == 0) {
        EXPECT_NE(r.err.find("orvcap: no frame captured; " + name +
                             (c.exists ? " is left as it was\n" : " is not made\n")),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(listing(after), c.exists ? std::vector<std::string>{"cap.y4m"} : std::vector<std::string>{});
        EXPECT_EQ(read_file(after / "cap.y4m"), c.exists ? "old capture\n" : "");
        return;
    }
    unsigned long frames = 0;
    const size_t at = r.err.find("orvcap: wrote ");
    ASSERT_NE(at, std::string::npos) << r.err;
    ASSERT_EQ(std::sscanf(r.err.c_str() + at, "orvcap: wrote %lu frames of", &frames), 1) << r.err;
    EXPECT_GE(frames, c.kept);
    EXPECT_LT(r.err.find("orvcap: cannot write"), at) << "said when it happened: " << r.err;
    EXPECT_EQ(listing(after), std::vector<std::string>{"cap.y4m"});
    const Y4m y = parse_y4m(read_file(after / "cap.y4m"));
    EXPECT_TRUE(y.whole);
    EXPECT_EQ(y.frames.size(), frames);
    const Probe p = probe(after / "cap.y4m");
    ASSERT_EQ(p.exit, 0);
    EXPECT_EQ(p.stream.at("nb_read_frames"), std::to_string(frames));
}

constexpr long kSmallFrame = 6 + 160 * 120 * 2;  // in the y4m stream

INSTANTIATE_TEST_SUITE_P(
    Orvcap, NoRoom,
    ::testing::Values(
        // the limit falls in the last bytes of the third frame (the header
        // is longer than 20 bytes), which a stream's buffer would hold until
        // the fourth
        NoRoomCase{"LimitMidCapture", {"--frames", "50", "--size", "160x120"}, 3 * kSmallFrame + 20, false, true, 2,
                   "File too large\n"},
        NoRoomCase{"LimitBeforeTheFirstFrame", {"--frames", "50"}, 100 * 1024, false, true, 0, "File too large\n"},
        // neither the video's hidden file nor the VBI's stays
        NoRoomCase{"LimitWithVbi", {"--frames", "50", "--size", "720x480", "--vbi", "vbi.raw"}, 100 * 1024, false,
                   false, 0, "File too large\n"},
        NoRoomCase{"FullDisk", {"--frames", "50", "--size", "160x120"}, -1, true, true, 3,
                   "No space left on device\n"}),
    [](const auto &p) { return std::string(p.param.name); });

}  // namespace
