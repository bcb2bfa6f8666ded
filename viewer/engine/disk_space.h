// The free-space rule for recordings and snapshots.
#pragma once

#include <cstdint>

namespace engine {

// KB the caller may still write on the volume holding the path; -1 when that
// cannot be read.
int64_t GetFreeDiskSpaceKB(const char *path);
// Size of the file at the path; 0 when it cannot be opened.
uint64_t GetFileSizeBytes(const char *path);
// At least 50 MB free, counting the existing file's size as free.
bool HasFreeDiskSpace(const char *path);

}  // namespace engine
