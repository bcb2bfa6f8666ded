/*
 * Ties a file lock to an object's lifetime: Take locks capture.lock and writes the holder's text
 * into it, the destructor lets the lock go, and Holder trusts the text only while its own shared
 * lock is refused.
 */
#include "engine/capture_note.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/user_folders.h"

namespace engine {
namespace {

std::string NotePath() { return ViewerConfigFile("capture.lock"); }

}  // namespace

CaptureNote::~CaptureNote()
{
    if (fd_ >= 0)
        close(fd_); /* the lock goes with it */
}

std::unique_ptr<CaptureNote> CaptureNote::Take(const std::string &holder)
{
    const int fd = open(NotePath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return nullptr;
    // The lock comes before the truncation, so a refused attempt leaves the present holder's text
    // as it was.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0 ||
        pwrite(fd, holder.data(), holder.size(), 0) != static_cast<ssize_t>(holder.size())) {
        close(fd);
        return nullptr;
    }
    std::unique_ptr<CaptureNote> note(new CaptureNote());
    note->fd_ = fd;
    return note;
}

std::string CaptureNote::Holder()
{
    const int fd = open(NotePath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return "";
    std::string holder;
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) { /* kept by a running viewer */
        // Holder gives back at most 128 bytes of a longer text.
        char text[128];
        const ssize_t n = pread(fd, text, sizeof text, 0);
        if (n > 0)
            holder.assign(text, static_cast<size_t>(n));
    }
    close(fd);
    return holder;
}

}  // namespace engine
