// Profile files as the programs read them (a launcher's INI files come from a
// CD a user can make by hand): any bytes give values that fit their buffers
// and numbers, never a read outside the file's lines.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ui/winbase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int fd = memfd_create("profile_fuzz", 0);
    static std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    /* The names the launcher asks for, and one taken from the input. */
    std::string own(reinterpret_cast<const char *>(data), size < 8 ? size : 8);
    const char *sections[] = {"Global", "Actions", "0", own.c_str()};
    const char *keys[] = {"Count", "0", "FullName", own.c_str()};
    for (const char *section : sections)
        for (const char *key : keys) {
            char buffer[16];
            DWORD n = GetPrivateProfileString(section, key, "default value", buffer, sizeof buffer, path.c_str());
            if (n >= sizeof buffer || std::strlen(buffer) != n)
                __builtin_trap();
            GetPrivateProfileInt(section, key, -1, path.c_str());
        }
    return 0;
}
