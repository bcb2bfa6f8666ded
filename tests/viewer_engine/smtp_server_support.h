// A real mail server for tests: aiosmtpd on the loopback, run by
// smtp_server.py (see there for its account, options and output files).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace enginetest {

// The first interpreter that has aiosmtpd: Debian's (where the package puts
// it), else one on the path; empty when there is none.
std::string PythonWithAiosmtpd();

// A self-signed certificate for "localhost" and 127.0.0.1 with its key;
// false when openssl cannot make it.
bool MakeLoopbackCertificate(const std::string &certificate, const std::string &key);

// The server, running until the object goes; port() is 0 when it did not start.
class LoopbackSmtpServer {
public:
    LoopbackSmtpServer(const std::string &python, const std::string &out, const std::vector<std::string> &options);
    ~LoopbackSmtpServer();
    LoopbackSmtpServer(const LoopbackSmtpServer &) = delete;
    LoopbackSmtpServer &operator=(const LoopbackSmtpServer &) = delete;
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace enginetest
