// What the engine asks of the operating system beyond files: free space on a
// volume, the clock and the local time zone. Small functions over POSIX that a
// test can replace (and put back with ResetSystem).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace engine {

struct SystemCalls {
    // Bytes the caller may still write on the volume that holds the path
    // (statvfs); false when that cannot be read.
    std::function<bool(const std::string &path, uint64_t *bytes)> free_bytes;
    // The wall clock.
    std::function<std::time_t()> now;
    // Seconds east of UTC of the local time at that moment (tm_gmtoff).
    std::function<long(std::time_t)> utc_offset;
};

SystemCalls &System();
void ResetSystem();

}  // namespace engine
