// A stand-in for the programs other programs start (installers, the desktop's
// opener): it writes one record of how it was started to the FIFO named by
// ORV_RECORD and ends, or stays until it is ended when ORV_RECORD_STAY is set.
// The record (see record_fifo.h): its pid, its folder, what its standard input
// is, the descriptors it got besides 0, 1 and 2, and its arguments.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "kernel/descriptors.h"

namespace {

void Field(std::string &record, const std::string &text)
{
    record += std::to_string(text.size()) + ":" + text + ",";
}

std::string Link(const char *path)
{
    char target[PATH_MAX];
    ssize_t n = readlink(path, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

} // namespace

int main(int argc, char **argv)
{
    // what it was given as standard input, before a closed one is filled
    const std::string input = Link("/proc/self/fd/0");
    orvfd::open_standard_descriptors();
    const char *fifo = std::getenv("ORV_RECORD");
    if (fifo == nullptr)
        return 2;
    std::string record, extra;
    char folder[PATH_MAX];
    if (DIR *fds = opendir("/proc/self/fd")) {
        while (dirent *entry = readdir(fds)) {
            int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd(fds))
                extra += (extra.empty() ? "" : " ") + std::string(entry->d_name);
        }
        closedir(fds);
    }
    Field(record, std::to_string(getpid()));
    Field(record, getcwd(folder, sizeof folder) != nullptr ? folder : "");
    Field(record, input);
    Field(record, extra);
    for (int i = 0; i < argc; ++i)
        Field(record, argv[i]);
    record += "\n";
    int out = open(fifo, O_WRONLY);
    if (out < 0 || write(out, record.data(), record.size()) != static_cast<ssize_t>(record.size()))
        return 1;
    close(out);
    if (std::getenv("ORV_RECORD_STAY") != nullptr)
        for (;;)
            pause();
    return 0;
}
