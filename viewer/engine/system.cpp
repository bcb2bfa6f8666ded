/*
 * Keeps one process-wide table of replaceable system functions, filled with the POSIX versions on
 * the first call of System. It is handed out by reference, so an assignment to a member changes
 * what later callers get until ResetSystem restores them all.
 */
#include "engine/system.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace engine {
namespace {

// statvfs of the path, or of the nearest folder above it that exists (a file
// about to be written does not exist yet).
bool statvfs_free(const std::string &path, uint64_t *bytes)
{
    std::string p = path.empty() ? "." : path;
    for (;;) {
        struct statvfs v{};
        if (statvfs(p.c_str(), &v) == 0) {
            *bytes = static_cast<uint64_t>(v.f_bavail) * static_cast<uint64_t>(v.f_frsize);
            return true;
        }
        if (errno != ENOENT && errno != ENOTDIR)
            return false;
        // Drops one path component each round: "/a/b/c.jpg" becomes "/a/b", then "/a", then "/". A
        // relative name without a slash ends at ".", and these two end points are tried once, so
        // the loop stops.
        const size_t slash = p.find_last_of('/');
        if (slash == std::string::npos)
            p = ".";
        else if (slash == 0)
            p = "/";
        else
            p.resize(slash);
        if (p == "/" || p == ".") {
            if (statvfs(p.c_str(), &v) != 0)
                return false;
            *bytes = static_cast<uint64_t>(v.f_bavail) * static_cast<uint64_t>(v.f_frsize);
            return true;
        }
    }
}

long local_offset(std::time_t t)
{
    std::tm local{};
    return localtime_r(&t, &local) != nullptr ? local.tm_gmtoff : 0;
}

SystemCalls defaults() { return SystemCalls{statvfs_free, [] { return std::time(nullptr); }, local_offset}; }

}  // namespace

SystemCalls &System()
{
    static SystemCalls calls = defaults();
    return calls;
}

void ResetSystem() { System() = defaults(); }

}  // namespace engine
