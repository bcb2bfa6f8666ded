// A real mail server for tests: smtp_server.py (aiosmtpd) on the loopback,
// run as a child process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace enginetest {

// The first interpreter that has aiosmtpd: Debian's (where the package puts
// it), else one on the path; empty when there is none.
std::string python_with_aiosmtpd();

// The server writing its mails into `out`, with the script's options; port()
// is 0 when it did not start.
class RealServer {
public:
    RealServer(const std::string &python, const std::string &out, const std::vector<std::string> &options);
    ~RealServer();
    RealServer(const RealServer &) = delete;
    RealServer &operator=(const RealServer &) = delete;
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace enginetest
