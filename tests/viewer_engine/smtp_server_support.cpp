/*
 * Starts the Python mail server as a child process and prepares what it needs. The interpreter and
 * certificate helpers run shell commands and judge them by exit status. The server object forks,
 * learns the port from the child's first output line through a pipe, and stops the child in its
 * destructor.
 */
#include "smtp_server_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include "orv_build_paths.h"

namespace enginetest {

std::string PythonWithAiosmtpd()
{
    std::vector<std::string> candidates = {"/usr/bin/python3"};
    if (const char *path = std::getenv("PATH")) {
        std::string p = path;
        for (size_t start = 0; start <= p.size();) {
            const size_t end = p.find(':', start);
            // For "/a:/b" this adds /a/python3, then /b/python3; the last entry has no colon and
            // ends the loop.
            candidates.push_back(p.substr(start, end - start) + "/python3");
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    for (const std::string &c : candidates)
        if (access(c.c_str(), X_OK) == 0 &&
            std::system(("'" + c + "' -c 'import aiosmtpd' >/dev/null 2>&1").c_str()) == 0)
            return c;
    return std::string();
}

bool MakeLoopbackCertificate(const std::string &certificate, const std::string &key)
{
    // -nodes leaves the key without a passphrase. The paths stand in single quotes, so they must
    // not contain one.
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
        key + "' -out '" + certificate + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

LoopbackSmtpServer::LoopbackSmtpServer(const std::string &python, const std::string &out,
                                       const std::vector<std::string> &options)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        std::vector<std::string> args = {python, SMTP_SERVER_SCRIPT, out};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(python.c_str(), argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    // With the parent's write end closed, a child that dies silently gives end of file here, and
    // port_ stays 0.
    close(pipe_fds[1]);
    FILE *f = fdopen(pipe_fds[0], "r");
    char line[64] = {};
    if (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
        std::sscanf(line, "PORT %d", &port_);
    if (f != nullptr)
        std::fclose(f);
}

LoopbackSmtpServer::~LoopbackSmtpServer()
{
    // After a failed fork pid_ is -1, which kill would take as every process it may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace enginetest
