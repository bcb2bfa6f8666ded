/*
 * Tests for 50 MB of room at a path, adding the size of the file already there to the free bytes
 * that System() reports.
 */
#include "engine/disk_space.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/system.h"

namespace engine {

int64_t GetFreeDiskSpaceKB(const char *path)
{
    uint64_t bytes = 0;
    if (path == nullptr || !System().free_bytes(path, &bytes))
        return -1;
    return static_cast<int64_t>(bytes / 1024);
}

uint64_t GetFileSizeBytes(const char *path)
{
    if (path == nullptr)
        return 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st{};
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return ok ? static_cast<uint64_t>(st.st_size) : 0;
}

bool HasFreeDiskSpace(const char *path)
{
    const int64_t free_kb = GetFreeDiskSpaceKB(path);
    if (free_kb < 0)
        return false;
    // Both divisions round down: 51199 KB in total gives 49 and fails, 51200 KB gives 50 and
    // passes.
    const uint64_t kb = static_cast<uint64_t>(free_kb) + GetFileSizeBytes(path) / 1024;
    return kb / 1024 >= 50;
}

}  // namespace engine
