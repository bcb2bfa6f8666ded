/* The launcher helper: fork twice, exec once. The intermediate process only
 * forks and ends, so the caller reaps it at once and the program is adopted
 * by the system; a close-on-exec pipe carries an exec failure back. Between
 * fork and exec only async-signal-safe calls are made, and everything they
 * need is prepared before the first fork. */
#include "shell/launch.h"
#include "shell/test.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>

namespace shell {
namespace {

constexpr const char *kDesktopOpener = "xdg-open";

std::mutex opener_lock;
std::string opener_override;

[[noreturn]] void Fail(int report, int error)
{
    while (write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    _exit(127);
}

/* In the program's own process, before its image replaces ours. */
[[noreturn]] void BecomeProgram(const char *program, char *const argv[], const char *folder, int report)
{
    setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &action, nullptr); /* the few the system keeps refuse quietly */
    int null = open("/dev/null", O_RDONLY);
    if (null < 0)
        Fail(report, errno);
    if (null != STDIN_FILENO) {
        dup2(null, STDIN_FILENO);
        close(null);
    }
    if (folder != nullptr && chdir(folder) != 0)
        Fail(report, errno);
    /* Every other descriptor goes at the exec (the report pipe with them). */
    if (syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0) {
        long last = sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (last > 0 && last < 65536 ? last : 65536); ++fd)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    execv(program, argv);
    Fail(report, errno);
}

} // namespace

int StartDetached(const std::string &program, const std::vector<std::string> &arguments, const std::string &folder)
{
    if (program.empty() || program.front() != '/' || (!folder.empty() && folder.front() != '/'))
        return EINVAL;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    const char *where = folder.empty() ? nullptr : folder.c_str();

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;
    pid_t middle = fork();
    if (middle < 0) {
        int error = errno;
        close(report[0]);
        close(report[1]);
        return error;
    }
    if (middle == 0) {
        close(report[0]);
        pid_t child = fork();
        if (child < 0)
            Fail(report[1], errno);
        if (child > 0)
            _exit(0);
        BecomeProgram(program.c_str(), argv.data(), where, report[1]);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

std::string DesktopOpener()
{
    {
        std::lock_guard<std::mutex> hold(opener_lock);
        if (!opener_override.empty())
            return opener_override;
    }
    /* As the shell searches: the first executable one, else the first one
     * there (whose start then says why it cannot run). A folder named
     * relatively (an empty entry is the current folder) would be looked up
     * wherever the program runs, which for the launcher is its medium: such
     * entries are passed over. */
    std::string search;
    if (const char *path = std::getenv("PATH"); path != nullptr) {
        search = path;
    } else {
        search.resize(confstr(_CS_PATH, nullptr, 0));
        if (!search.empty())
            search.resize(confstr(_CS_PATH, search.data(), search.size()) - 1);
    }
    std::string found;
    for (size_t start = 0; start <= search.size();) {
        size_t end = search.find(':', start);
        if (end == std::string::npos)
            end = search.size();
        const std::string folder = search.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder.front() != '/')
            continue;
        const std::string candidate = folder + "/" + kDesktopOpener;
        struct stat st {};
        if (stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (found.empty())
            found = candidate;
    }
    return found;
}

void TestSetDesktopOpener(const std::string &path)
{
    std::lock_guard<std::mutex> hold(opener_lock);
    opener_override = path;
}

} // namespace shell
