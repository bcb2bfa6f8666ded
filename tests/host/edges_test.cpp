// The programs of the project at their edges, each run as a user runs it:
// started with standard descriptors closed (each opens the null device on
// them before anything else, and the platform's own descriptors stay above
// them in a program that does not), under a file-size limit, the device host
// ended by a hang-up as by SIGTERM, and command lines they cannot follow.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "kernel/hostlink.h"
#include "kernel/registry.h"
#include "media_fixture.h"
#include "orv_build_paths.h"

extern char **environ;

namespace host_test {
namespace {

// Starts a program with the test's environment and `env` (NAME=value), the
// standard descriptors of `closed` (a bit each, 1 << n) closed, standard
// output on `out` and standard error on `err` when they are given.
// Everything is prepared before the fork.
pid_t start(const std::vector<std::string> &args, const std::vector<std::string> &env, unsigned closed, int out = -1,
            int err = -1)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (char **e = environ; *e != nullptr; ++e)
        envp.push_back(*e);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (out >= 0)
        dup2(out, 1);
    if (err >= 0)
        dup2(err, 2);
    for (int fd = 0; fd <= 2; ++fd)
        if (closed & (1u << fd))
            close(fd);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

// Waits up to `seconds` for the program's end: its exit status, 128 + the
// signal that ended it, or -1 when it still ran (it is killed then).
int finish_within(pid_t pid, double seconds)
{
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool ended = false;
    while (!(ended = waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < end)
        usleep(10000);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What a process has on a descriptor ("" when it is closed).
std::string descriptor(pid_t pid, int fd)
{
    char target[512] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    return readlink(link.c_str(), target, sizeof target - 1) > 0 ? target : "";
}

struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() { close_both(); }
    void close_write()
    {
        if (fds[1] >= 0)
            close(fds[1]);
        fds[1] = -1;
    }
    void close_both()
    {
        close_write();
        if (fds[0] >= 0)
            close(fds[0]);
        fds[0] = -1;
    }
    // What is left to read, to the end.
    std::string rest()
    {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }
};

// A device host that takes connections and never answers the greeting: a
// program that reaches the devices through the host waits there, after
// its start, for as long as the test looks at it.
class SilentHost {
public:
    explicit SilentHost(const std::string &folder) : path_(orvwire::socket_path(folder))
    {
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        listening_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
                     listen(fd_, 16) == 0;
    }
    ~SilentHost()
    {
        if (fd_ >= 0)
            close(fd_);
        unlink(path_.c_str());
    }
    SilentHost(const SilentHost &) = delete;
    SilentHost &operator=(const SilentHost &) = delete;
    bool listening() const { return listening_; }

private:
    std::string path_;
    int fd_ = -1;
    bool listening_ = false;
};

// ---- started with the standard descriptors closed ----

struct ProgramCase {
    const char *name;
    std::vector<std::string> args;  // the program first; "@" in one stands for the test's folder
    std::vector<std::string> env;   // "@" as in args
    bool silent_host;               // it waits at a host that never answers (else it runs on its own)
    // the standard descriptors closed (1 << n each); standard output is then
    // a full pipe, on which the program waits to write what it prints at
    // its end, when it is left open
    unsigned closed;
};

void PrintTo(const ProgramCase &c, std::ostream *os) { *os << c.name; }

std::string with_folder(std::string text, const std::string &folder)
{
    const size_t at = text.find('@');
    return at == std::string::npos ? text : text.replace(at, 1, folder);
}

class ClosedDescriptors : public HostTest, public ::testing::WithParamInterface<ProgramCase> {};

// Each program, started with them closed, has the null device on them from
// its start: the first file it opens (its claim of the device, the socket to
// the host, the capture's file) takes a descriptor above 2, and what it
// writes on its standard output or error reaches no file of its own. (A file
// opened before would have kept its number, and it stays open.)
TEST_P(ClosedDescriptors, GetTheNullDeviceBeforeTheProgramOpensAnything)
{
    const ProgramCase &c = GetParam();
    std::unique_ptr<SilentHost> silent;
    if (c.silent_host) {
        silent = std::make_unique<SilentHost>(folder);
        ASSERT_TRUE(silent->listening()) << std::strerror(errno);
    }
    std::vector<std::string> args, env = {"QT_QPA_PLATFORM=offscreen"};
    for (const std::string &a : c.args)
        args.push_back(with_folder(a, root));
    for (const std::string &e : c.env)
        env.push_back(with_folder(e, root));
    ASSERT_EQ(mkfifo((root + "/record").c_str(), 0600), 0);
    // a pipe nobody reads, filled: the program stays at its first write to it
    Pipe full;
    if ((c.closed & 2u) == 0) {
        ASSERT_EQ(pipe2(full.fds, O_CLOEXEC | O_NONBLOCK), 0);
        const std::string block(4096, 'x');
        while (write(full.fds[1], block.data(), block.size()) > 0) {
        }
        ASSERT_EQ(fcntl(full.fds[1], F_SETFL, 0), 0);
    }
    const pid_t pid = start(args, env, c.closed, (c.closed & 2u) == 0 ? full.fds[1] : -1);
    ASSERT_GT(pid, 0);
    const auto on_null = [&] {
        for (int fd = 0; fd <= 2; ++fd)
            if ((c.closed & (1u << fd)) && descriptor(pid, fd) != "/dev/null")
                return false;
        return true;
    };
    const bool null = eventually(on_null, 20);
    std::string seen;
    for (int fd = 0; fd <= 2; ++fd)
        seen += " " + std::to_string(fd) + ": '" + descriptor(pid, fd) + "'";
    // still running: what it opened is all in place
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended with status " << status;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(null) << seen;
}

constexpr unsigned kAll = 7, kInputAndErrors = 5;

INSTANTIATE_TEST_SUITE_P(
    Programs, ClosedDescriptors,
    ::testing::Values(
        ProgramCase{"orvcap", {ORVCAP_PROGRAM, "--host", "--frames", "100", "--output", "@/cap.y4m"}, {}, true, kAll},
        ProgramCase{"orvctl", {ORVCTL_PROGRAM, "list"}, {}, true, kAll},
        ProgramCase{"orvd", {ORVD_PROGRAM}, {}, false, kAll},
        ProgramCase{"orvprops", {ORVPROPS_PROGRAM}, {}, true, kAll},
        ProgramCase{"OrvSrv", {ORVSRV_PROGRAM}, {}, true, kAll},
        ProgramCase{"OrvStill", {ORVSTILL_PROGRAM, "/StiDevice:{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000"}, {},
                    true, kAll},
        ProgramCase{"vistrel", {VISTREL_PROGRAM}, {}, true, kAll},
        ProgramCase{"Runvale", {RUNVALE_PROGRAM}, {}, false, kAll},
        // it opens nothing and prints its table at its end
        ProgramCase{"orvdemo", {ORVDEMO_PROGRAM}, {}, false, kInputAndErrors},
        // it waits to open the FIFO until a reader opens it
        ProgramCase{"orv_recorder", {ORV_RECORDER_PATH}, {"ORV_RECORD=@/record"}, false, kAll}),
    [](const auto &p) { return std::string(p.param.name); });

// ---- the platform's own descriptors ----

struct DescriptorsCase {
    const char *name;
    bool in_process;
    unsigned closed;  // a bit each (1 << n)
};

void PrintTo(const DescriptorsCase &c, std::ostream *os) { *os << c.name; }

class PlatformDescriptors : public HostTest, public ::testing::WithParamInterface<DescriptorsCase> {};

// A program that never opened its closed standard descriptors (a GStreamer
// tool with the plugin, say) reaches the device, through the host or running
// the drivers itself, and its standard descriptors stay closed: the device's
// claim, the socket to the host and the shared frame area the host hands it
// take numbers above them. With standard error alone closed, the first of
// them would get 2; with all three closed, the frame area comes from the
// host while the lowest free number is 0.
TEST_P(PlatformDescriptors, StayAboveTheStandardOnesAProgramLeftClosed)
{
    const DescriptorsCase &c = GetParam();
    if (!c.in_process)
        start_host();
    const std::string report = root + "/descriptors";
    std::vector<std::string> args = {kProbe, "fds", report, std::to_string(c.closed)};
    if (c.in_process)
        args.push_back("in-process");
    EXPECT_EQ(finish_within(start(args, {}, c.closed), 30), 0);
    EXPECT_EQ(read_file(report), "done\n") << "what the program had on the descriptors it was started without, after "
                                              "taking a frame";
}

INSTANTIATE_TEST_SUITE_P(Modes, PlatformDescriptors,
                         ::testing::Values(DescriptorsCase{"ThroughTheHost", false, kAll},
                                           DescriptorsCase{"ThroughTheHostStandardErrorClosed", false, 4},
                                           DescriptorsCase{"InProcess", true, kAll},
                                           DescriptorsCase{"InProcessStandardErrorClosed", true, 4}),
                         [](const auto &p) { return std::string(p.param.name); });

// ---- a file-size limit ----

struct LimitCase {
    const char *name;
    const char *mode;       // ORV_DEVICE_MODE
    bool host_first;        // the test starts the host (else the program does, under its limit)
    long limit;             // bytes a file of the program may hold (RLIMIT_FSIZE, set in the child)
    bool gstreamer;         // gst-launch-1.0, else orvcap
    std::string arguments;  // "@" stands for the test's folder
    int status;
    const char *said;          // in what it writes; "@" as in arguments
    unsigned long kept;        // the frames @/out/cap.y4m holds after (0: there is none)
};

void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

class FileSizeLimit : public HostTest, public ::testing::WithParamInterface<LimitCase> {};

// A program under a file-size limit (`ulimit -f`, SIGXFSZ as the shell
// leaves it) gets its frames: the shared frame area through the host costs
// nothing against its limit (the host makes it; a host the program started,
// under the same limit, gives frames in the messages instead), and a file
// orvcap writes that reaches the limit keeps the frames so far. Frames of
// 720x576 and 320x240 YUY2 are large enough to come through the area.
TEST_P(FileSizeLimit, CostsTheProgramNothingBeyondItsOwnFiles)
{
    const LimitCase &c = GetParam();
    if (c.gstreamer)
        mediatest::init_gstreamer({"coreelements"});
    if (c.host_first)
        start_host();
    ASSERT_EQ(mkdir((root + "/out").c_str(), 0700), 0);
    const std::string program =
        c.gstreamer ? "env " + mediatest::sanitizer_environment() + " gst-launch-1.0" : std::string(ORVCAP_PROGRAM);
    int status = -1;
    const std::string said = run_with(c.mode, "prlimit --fsize=" + std::to_string(c.limit) + " " + program + " " +
                                                  with_folder(c.arguments, root),
                                      &status);
    EXPECT_EQ(status, c.status) << said;
    EXPECT_NE(said.find(with_folder(c.said, root)), std::string::npos) << said;
    if (std::string(c.mode) == "host") {
        EXPECT_NE(host_pid(), 0) << "the host ended:\n" << host_log();
    }
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(root + "/out"))
        names.push_back(e.path().filename());
    EXPECT_EQ(names, c.kept != 0 ? std::vector<std::string>{"cap.y4m"} : std::vector<std::string>{});
    if (c.kept != 0) {
        const std::string bytes = read_file(root + "/out/cap.y4m");
        EXPECT_EQ(bytes.size(), bytes.find('\n') + 1 + c.kept * (6 + 320 * 240 * 2)) << "the header and whole frames";
    }
}

const std::string kPipeline = "-q orvsrc num-buffers=5 ! fakesink";

INSTANTIATE_TEST_SUITE_P(
    Programs, FileSizeLimit,
    ::testing::Values(
        LimitCase{"GStreamerThroughTheHost", "host", true, 100 * 1024, true, kPipeline, 0, "", 0},
        LimitCase{"GStreamerThroughTheHostBelowTheArea", "host", true, 30000 * 1024, true, kPipeline, 0, "", 0},
        LimitCase{"GStreamerStartingTheHost", "host", false, 100 * 1024, true, kPipeline, 0, "", 0},
        LimitCase{"GStreamerInProcess", "in-process", false, 100 * 1024, true, kPipeline, 0, "", 0},
        // three frames of 320x240 fit
        LimitCase{"OrvcapThroughTheHost", "host", true, 500 * 1024, false,
                  "--frames 50 --size 320x240 --output @/out/cap.y4m", 1,
                  "orvcap: cannot write @/out/cap.y4m: File too large\norvcap: wrote 3 frames of 320x240", 3},
        LimitCase{"OrvcapInProcess", "in-process", false, 500 * 1024, false,
                  "--frames 50 --size 320x240 --output @/out/cap.y4m", 1,
                  "orvcap: cannot write @/out/cap.y4m: File too large\norvcap: wrote 3 frames of 320x240", 3}),
    [](const auto &p) { return std::string(p.param.name); });

// ---- the device host's end ----

class HostEnd : public HostTest, public ::testing::WithParamInterface<int> {};

// A hang-up (the terminal it was started from closed) ends the host as
// SIGTERM and SIGINT do: what the programs wrote into the registry is in its
// file, and it stops by itself.
TEST_P(HostEnd, SavesTheRegistryAndStops)
{
    const pid_t host = start_host();
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orv\\HostEnd", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const DWORD number = static_cast<DWORD>(GetParam());
    EXPECT_EQ(RegSetValueExA(key, "Signal", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number), sizeof number),
              ERROR_SUCCESS);
    RegCloseKey(key);
    DeviceHostDisconnect();
    kill(host, GetParam());
    EXPECT_EQ(finish_within(host, 20), 0);
    EXPECT_NE(host_log().find("orvd: stopped\n"), std::string::npos) << host_log();
    char value[32];
    std::snprintf(value, sizeof value, "\"Signal\"=dword:%08x", static_cast<unsigned>(number));
    const std::string hive = read_file(hive_path());
    EXPECT_NE(hive.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orv\\HostEnd]\n" + std::string(value)), std::string::npos)
        << hive;
}

INSTANTIATE_TEST_SUITE_P(Signals, HostEnd, ::testing::Values(SIGTERM, SIGINT, SIGHUP), [](const auto &p) {
    return p.param == SIGTERM ? "Sigterm" : p.param == SIGINT ? "Sigint" : "Sighup";
});

// ---- a registry the host cannot save ----

// Counts the times `part` is in `text`.
size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The names in a folder.
std::vector<std::string> names_in(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

struct UnsavedHive {
    const char *name;
    const char *hive;   // below the test's folder
    const char *seed;   // the file there before ("": none)
    bool size_limit;    // started with a file size limit below the registry's (SIGXFSZ as the shell leaves it)
    const char *cause;  // what the host says after the path
};
void PrintTo(const UnsavedHive &u, std::ostream *os) { *os << u.name; }

class HiveAtTheStart : public HostTest, public ::testing::WithParamInterface<UnsavedHive> {};

// The host saves the registry once as it starts: when that fails, it does
// not serve (every change would be lost), says why in words and ends with
// status 1, on standard error and to the program that started it; a
// registry file that was there is left as it was, one with an error too.
// (Permissions do not stop a test run as root: a folder that is missing or
// a file, and a file size limit, do.)
TEST_P(HiveAtTheStart, ThatCannotBeSavedEndsTheHostWithTheCause)
{
    const UnsavedHive &c = GetParam();
    ASSERT_EQ(mkdir((root + "/hive").c_str(), 0700), 0);
    ASSERT_EQ(close(open((root + "/file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
    const std::string hive = root + c.hive;
    if (*c.seed != '\0') {
        std::FILE *f = std::fopen(hive.c_str(), "we");
        ASSERT_NE(f, nullptr);
        std::fputs(c.seed, f);
        std::fclose(f);
    }
    Pipe ready, err;
    ASSERT_EQ(pipe2(ready.fds, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err.fds, O_CLOEXEC), 0);
    // (the ready pipe as descriptor 3, as a program that starts the host passes it)
    const std::string command = std::string(c.size_limit ? "ulimit -f 1; " : "") + "exec '" +
                                ORVD_PROGRAM + "' --ready-fd 3 --hive '" + hive + "' 3>&" +
                                std::to_string(ready.fds[1]);
    fcntl(ready.fds[1], F_SETFD, 0);
    const pid_t pid = start({"/bin/sh", "-c", command}, {}, 0, -1, err.fds[1]);
    ready.close_write();
    err.close_write();
    EXPECT_EQ(finish_within(pid, 20), 1) << "(-1: it did not end)";
    const std::string told = ready.rest(), said = err.rest();
    const std::string line = "cannot save the registry to " + hive + ": " + c.cause;
    EXPECT_EQ(told, line + "\n");
    EXPECT_NE(said.find("orvd: " + line + "\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("status 0x"), std::string::npos) << said;
    EXPECT_EQ(said.find("serving"), std::string::npos) << said;
    EXPECT_NE(access(orvwire::socket_path(folder).c_str(), F_OK), 0) << "its socket stayed";
    if (*c.seed != '\0') {
        EXPECT_EQ(read_file(hive), c.seed);
        EXPECT_EQ(names_in(root + "/hive"), std::vector<std::string>{"x.reg"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    HostTest, HiveAtTheStart,
    ::testing::Values(UnsavedHive{"InAFolderThatIsMissing", "/missing/x.reg", "", false, "No such file or directory"},
                      UnsavedHive{"InAFolderThatIsAFile", "/file/x.reg", "", false, "Not a directory"},
                      UnsavedHive{"OverAFileItMayNotGrow", "/hive/x.reg",
                                  "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orv]\n"
                                  "\"Kept\"=dword:00000001\n",
                                  true, "File too large"},
                      UnsavedHive{"OverAFileWithAnError", "/hive/x.reg", "this is no registry file\n", true,
                                  "File too large"}),
    [](const auto &p) { return std::string(p.param.name); });

// A save that fails while the host serves (its folder replaced by a file)
// is said once, with its cause, however often the registry changes, until a
// save works again (said too); a later failure is said again. The host
// serves on throughout.
TEST_F(HostTest, ASaveThatFailsLaterIsSaidOnceUntilOneWorks)
{
    const std::string keep = root + "/keep", hive = keep + "/x.reg";
    ASSERT_EQ(mkdir(keep.c_str(), 0700), 0);
    start_host({"--hive", hive});
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orv\\Saves", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // A value written; the host saves after each request of a program, before
    // it takes the next one: the answer to a second request means the save
    // after the first has been tried.
    auto change = [&](DWORD value) {
        EXPECT_EQ(RegSetValueExA(key, "Value", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value),
                  ERROR_SUCCESS);
        DWORD got = 0, size = sizeof got;
        EXPECT_EQ(RegQueryValueExA(key, "Value", nullptr, nullptr, reinterpret_cast<BYTE *>(&got), &size),
                  ERROR_SUCCESS);
    };
    auto saved = [&](DWORD value) {
        char line[32];
        std::snprintf(line, sizeof line, "\"Value\"=dword:%08x", static_cast<unsigned>(value));
        return read_file(hive).find(line) != std::string::npos;
    };
    const std::string cannot = "orvd: cannot save the registry to " + hive + ": Not a directory";
    const std::string again = "orvd: saved the registry to " + hive + " again\n";
    change(1);
    EXPECT_TRUE(saved(1));

    auto replace_by_a_file = [&] {
        ASSERT_EQ(std::system(("rm -rf '" + keep + "'").c_str()), 0);
        ASSERT_EQ(close(open(keep.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
    };
    ASSERT_NO_FATAL_FAILURE(replace_by_a_file());
    for (DWORD value = 2; value <= 5; ++value)
        change(value);
    EXPECT_EQ(count_of(host_log(), cannot), 1u) << host_log();
    EXPECT_EQ(host_log().find("status 0x"), std::string::npos) << host_log();

    ASSERT_EQ(unlink(keep.c_str()), 0);
    ASSERT_EQ(mkdir(keep.c_str(), 0700), 0);
    change(6);
    EXPECT_TRUE(saved(6));
    EXPECT_EQ(count_of(host_log(), again), 1u) << host_log();
    change(7);
    EXPECT_TRUE(saved(7));

    ASSERT_NO_FATAL_FAILURE(replace_by_a_file());
    change(8);
    change(9);
    EXPECT_EQ(count_of(host_log(), cannot), 2u) << host_log();
    EXPECT_EQ(count_of(host_log(), again), 1u) << host_log();
    RegCloseKey(key);
    std::string text;
    EXPECT_TRUE(control().list(&text)) << text;  // it serves on
}

// ---- command lines the programs cannot follow ----

struct CommandLineCase {
    const char *name;
    std::vector<std::string> args;  // the program first
    int status;                     // 2: the usage follows on standard error
    const char *said;               // on standard error (standard output for status 0)
    bool host;                      // a host with its device runs
};

void PrintTo(const CommandLineCase &c, std::ostream *os) { *os << c.name; }

class CommandLine : public HostTest, public ::testing::WithParamInterface<CommandLineCase> {};

// A value left out is said to be missing, a device that is not there is
// named as not there, an argument the program does not take gives the usage
// and status 2, and --help the usage and status 0; none of them starts what
// the program is for.
TEST_P(CommandLine, IsAnsweredWithWhatIsWrongWithIt)
{
    const CommandLineCase &c = GetParam();
    if (c.host)
        start_host();
    Pipe out, err;
    ASSERT_EQ(pipe2(out.fds, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err.fds, O_CLOEXEC), 0);
    const pid_t pid = start(c.args, {"QT_QPA_PLATFORM=offscreen"}, 0, out.fds[1], err.fds[1]);
    out.close_write();
    err.close_write();
    EXPECT_EQ(finish_within(pid, 20), c.status) << "(-1: it did not end)";
    const std::string said = out.rest(), errors = err.rest();
    const std::string &where = c.status == 0 ? said : errors;
    EXPECT_NE(where.find(c.said), std::string::npos) << "standard output:\n" << said << "standard error:\n" << errors;
    if (c.status == 2) {
        EXPECT_NE(errors.find("usage: "), std::string::npos) << errors;
        EXPECT_TRUE(said.empty()) << said;
    }
    if (c.status == 0) {
        EXPECT_EQ(said.rfind("usage: ", 0), 0u) << said;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CommandLine,
    ::testing::Values(
        CommandLineCase{"OrvpropsDeviceWithoutItsValue", {ORVPROPS_PROGRAM, "--device"}, 2,
                        "orvprops: --device needs a value (PATH)\n", false},
        CommandLineCase{"OrvpropsDeviceNotThere", {ORVPROPS_PROGRAM, "--device", "nope"}, 1,
                        "orvprops: no capture device nope (--list shows them)\n", true},
        CommandLineCase{"OrvpropsUnknownOption", {ORVPROPS_PROGRAM, "--bogus"}, 2, "orvprops: unknown option --bogus\n",
                        false},
        CommandLineCase{"OrvSrvHelp", {ORVSRV_PROGRAM, "--help"}, 0, "usage: OrvSrv\n", false},
        CommandLineCase{"OrvSrvUnknownArgument", {ORVSRV_PROGRAM, "--bogus"}, 2, "OrvSrv: unknown argument --bogus\n",
                        false},
        CommandLineCase{"OrvStillDeviceNotThere", {ORVSTILL_PROGRAM, "/StiDevice:nope"}, 1,
                        "OrvStill: no device has the driver key nope\n", true},
        CommandLineCase{"OrvStillDeviceWithoutItsValue", {ORVSTILL_PROGRAM, "/StiDevice:"}, 2,
                        "OrvStill: /StiDevice: needs a value (the device's driver key)\n", false},
        CommandLineCase{"OrvStillNoDevice", {ORVSTILL_PROGRAM, "/StiEvent:{A5A8C1E5-3B1C-4F4E-9C0A-0E2B1F3C4D5E}"}, 2,
                        "OrvStill: no device named (/StiDevice:<driver key>)\n", false},
        CommandLineCase{"OrvStillUnknownArgument", {ORVSTILL_PROGRAM, "--bogus"}, 2,
                        "OrvStill: unknown argument --bogus\n", false},
        CommandLineCase{"OrvStillHelp", {ORVSTILL_PROGRAM, "--help"}, 0, "usage: OrvStill", false},
        CommandLineCase{"VistrelHelp", {VISTREL_PROGRAM, "--help"}, 0, "usage: vistrel\n", false},
        CommandLineCase{"VistrelUnknownArgument", {VISTREL_PROGRAM, "--bogus"}, 2,
                        "vistrel: unknown argument --bogus\n", false},
        CommandLineCase{"OrvdUnknownOption", {ORVD_PROGRAM, "--bogus"}, 2, "orvd: unknown argument '--bogus'\n", false},
        CommandLineCase{"OrvdUnknownArgument", {ORVD_PROGRAM, "extra"}, 2, "orvd: unknown argument 'extra'\n", false},
        CommandLineCase{"OrvdDevicesWithoutItsValue", {ORVD_PROGRAM, "--devices"}, 2,
                        "orvd: --devices needs a value (N)\n", false},
        CommandLineCase{"OrvdDevicesOutOfRange", {ORVD_PROGRAM, "--devices", "99"}, 2,
                        "orvd: --devices takes a whole number from 0 to 8, not '99'\n", false},
        CommandLineCase{"OrvdQueueLimitZero", {ORVD_PROGRAM, "--queue-limit", "0"}, 2,
                        "orvd: --queue-limit takes a whole number from 1 to 4096, not '0'\n", false},
        CommandLineCase{"OrvdLinesOutOfRange", {ORVD_PROGRAM, "--lines", "600"}, 2,
                        "orvd: --lines takes 525 or 625, not '600'\n", false},
        CommandLineCase{"OrvctlPlugLinesWithoutItsValue", {ORVCTL_PROGRAM, "plug", "--lines"}, 2,
                        "orvctl: plug: --lines needs a value (525|625)\n", false},
        CommandLineCase{"OrvctlPlugLinesOutOfRange", {ORVCTL_PROGRAM, "plug", "--lines", "500"}, 2,
                        "orvctl: plug: --lines takes 525 or 625, not '500'\n", false},
        CommandLineCase{"OrvctlPlugNumberNotANumber", {ORVCTL_PROGRAM, "plug", "--number", "x"}, 2,
                        "orvctl: plug: --number takes a whole number from 1 to 999, not 'x'\n", false},
        CommandLineCase{"OrvctlPlugNumberZero", {ORVCTL_PROGRAM, "plug", "--number", "0"}, 2,
                        "orvctl: plug: --number takes a whole number from 1 to 999, not '0'\n", false},
        CommandLineCase{"OrvctlPlugUnknownOption", {ORVCTL_PROGRAM, "plug", "--bogus"}, 2,
                        "orvctl: plug: unknown argument '--bogus'\n", false},
        CommandLineCase{"OrvctlSceneLinesOutOfRange", {ORVCTL_PROGRAM, "scene", "1", "0", "--lines", "7"}, 2,
                        "orvctl: scene: --lines takes 525 or 625, not '7'\n", false},
        CommandLineCase{"OrvctlSceneWithoutItsInput", {ORVCTL_PROGRAM, "scene", "1"}, 2,
                        "orvctl: scene 1 needs a value (INPUT, a camera input from 0 to 3)\n", false},
        CommandLineCase{"OrvctlPressWithoutItsDevice", {ORVCTL_PROGRAM, "press"}, 2,
                        "orvctl: press needs a value (N, the device's number)\n", false}),
    [](const auto &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace host_test
