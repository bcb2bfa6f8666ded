/*
 * Keeps descriptors 0 to 2 occupied by standard streams or /dev/null, and moves other descriptors
 * above them.
 */
#include "kernel/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orvfd {

unsigned open_standard_descriptors()
{
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // Bit fd records a closed descriptor: 0 and 2 closed gives 1 | 4 = 5.
        closed |= 1u << fd;
        // the lowest free number: this one, as those below it are open
        int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            const int put = dup2(null, fd);
            close(null);
            null = put;
        }
        if (null != fd)
            _exit(127);
    }
    return closed;
}

int above_standard(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // The original is closed even if duplication failed; close may overwrite the errno the caller
    // needs.
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}

}  // namespace orvfd
