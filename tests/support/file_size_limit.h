// A file-size limit (RLIMIT_FSIZE, as `ulimit -f` sets it) on the test's own
// process while the object lives, with SIGXFSZ ignored, so that a write past
// it fails (EFBIG) as the program under test sees it, rather than end the
// test. The limit and the signal's handling the process had come back when
// the object goes, or at restore().
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace orvtest {

class FileSizeLimit {
public:
    FileSizeLimit()
    {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &signal_before_);
    }
    ~FileSizeLimit()
    {
        restore();
        ::sigaction(SIGXFSZ, &signal_before_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // Files may hold at most `bytes` from now on; false when it cannot be set.
    bool set(rlim_t bytes)
    {
        struct rlimit limit = before_;
        limit.rlim_cur = bytes;
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // The limit the process had (SIGXFSZ stays ignored until the object goes).
    void restore() { ::setrlimit(RLIMIT_FSIZE, &before_); }

private:
    struct rlimit before_{};
    struct sigaction signal_before_{};
};

}  // namespace orvtest
