/*
 * Finds and creates the per-user folders, and reads and writes whole files. UserFolder picks a
 * path from the environment and has MakePrivateFolder create it; an empty string carries a failure
 * up through ViewerConfigFile.
 */
#include "engine/user_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace engine {
namespace {

std::string Home()
{
    const char *home = std::getenv("HOME");
    return home != nullptr && home[0] == '/' ? home : "";
}

std::string UserFolder(const char *variable, const char *fallback)
{
    const char *base = std::getenv(variable);
    std::string folder;
    // A relative value is treated like an unset one, and the home folder is used instead.
    if (base != nullptr && base[0] == '/')
        folder = std::string(base) + "/vistrel";
    else if (!Home().empty())
        folder = Home() + fallback;
    else
        return "";
    return MakePrivateFolder(folder) ? folder : "";
}

}  // namespace

bool MakePrivateFolder(const std::string &folder)
{
    if (folder.empty())
        return false;
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakePrivateFolder(folder.substr(0, slash)))
        return false;
    // EEXIST counts as success because another process may make the folder between the stat above
    // and this call.
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string ViewerDataRoot() { return UserFolder("XDG_DATA_HOME", "/.local/share/vistrel"); }

std::string ViewerConfigFolder() { return UserFolder("XDG_CONFIG_HOME", "/.config/vistrel"); }

std::string ViewerConfigFile(const char *name)
{
    const std::string folder = ViewerConfigFolder();
    return folder.empty() ? "" : folder + "/" + name;
}

bool WritePrivateFile(const std::string &path, std::string_view bytes)
{
    // The temporary file shares the target's folder because rename replaces a file atomically only
    // within one file system.
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0600) == 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        // A write may take only part of the bytes, so the loop goes on from done.
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    ok = ok && fsync(fd) == 0;
    // close comes before ok in the expression so that it runs after a failure too.
    ok = close(fd) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

bool ReadWholeFile(const std::string &path, std::string *bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    // An empty file sets the fail bit on all, not on in, so it still reads as success.
    all << in.rdbuf();
    *bytes = all.str();
    return !in.bad();
}

}  // namespace engine
