/*
 * Makes a FIFO that started programs find through ORV_RECORD and turns the bytes read from it into
 * records. Next() gathers bytes in pending_, which lasts between calls, and Parse() takes one
 * complete record off its front, so a partial record waits for its rest and several read at once
 * are handed out one by one.
 */
#include "record_fifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include "orv_build_paths.h"

RecordFifo::RecordFifo(const std::string &folder) : path_(folder + "/record.fifo")
{
    if (mkfifo(path_.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo " + path_);
    // The reading end must be open first: a non-blocking open for writing fails with ENXIO while a
    // FIFO has no reader.
    read_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    /* A writer of our own keeps the FIFO from reporting a hang-up between records. */
    keep_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    setenv("ORV_RECORD", path_.c_str(), 1);
}

RecordFifo::~RecordFifo()
{
    unsetenv("ORV_RECORD");
    close(keep_);
    close(read_);
    unlink(path_.c_str());
}

namespace {

/* One record's fields ("length:text," each) up to its newline; false when incomplete. */
bool Parse(std::string &pending, StartRecord *record)
{
    std::vector<std::string> fields;
    size_t at = 0;
    while (at < pending.size() && pending[at] != '\n') {
        size_t colon = pending.find(':', at);
        if (colon == std::string::npos)
            return false;
        size_t length = std::stoul(pending.substr(at, colon - at));
        // The extra 1 is the comma. For "2:ab," the colon is at 1, the text starts at 2 and the
        // next field at 5. Going by length lets a text hold commas or newlines.
        if (colon + 1 + length + 1 > pending.size())
            return false;
        fields.push_back(pending.substr(colon + 1, length));
        at = colon + 1 + length + 1;
    }
    if (at >= pending.size() || fields.size() < 4)
        return false;
    pending.erase(0, at + 1);
    record->pid = std::stoi(fields[0]);
    record->folder = fields[1];
    record->input = fields[2];
    record->descriptors = fields[3];
    record->arguments.assign(fields.begin() + 4, fields.end());
    return true;
}

} // namespace

bool RecordFifo::Next(StartRecord *record, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Records already buffered are returned without waiting, even with a timeout of 0.
        if (Parse(pending_, record))
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{read_, POLLIN, 0};
        // A deadline that has passed is clamped to 0, because a negative timeout would make poll
        // wait forever.
        if (poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count()))) > 0) {
            char buffer[4096];
            ssize_t n = read(read_, buffer, sizeof buffer);
            if (n > 0)
                pending_.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (left.count() <= 0)
            return false;
    }
}

std::string RecorderPath() { return ORV_RECORDER_PATH; }
