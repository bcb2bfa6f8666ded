#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "options.h"

namespace orvcap {

namespace {

void cannot(const std::string &what, const std::string &name, int error)
{
    std::fprintf(stderr, "%s: cannot %s %s: %s\n", kProgram, what.c_str(), name.c_str(), std::strerror(error));
}

}  // namespace

bool Output::open(const std::string &name)
{
    abandon();
    shown_ = name;
    existed_ = false;
    if (name == "-") {
        shown_ = "standard output";
        existed_ = true;
        if (isatty(STDOUT_FILENO)) {
            std::fprintf(stderr, "%s: standard output is a terminal; pipe it into a player (| ffplay -) or a file\n",
                         kProgram);
            return false;
        }
        standard_output_ = true;
        file_ = stdout;
        return true;
    }
    struct stat st{};
    if (stat(name.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            cannot("write", name, errno);
            return false;
        }
        // A new file, with the permissions the umask leaves.
        const mode_t mask = umask(0);
        umask(mask);
        return open_replacement(name, 0666 & ~mask);
    }
    existed_ = true;
    if (S_ISDIR(st.st_mode)) {
        cannot("write", name, EISDIR);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        file_ = std::fopen(name.c_str(), "wb");
        if (file_ == nullptr)
            cannot("write", name, errno);
        return file_ != nullptr;
    }
    // An existing file is replaced, through any symbolic link to it, with
    // its permissions.
    char target[PATH_MAX];
    if (realpath(name.c_str(), target) == nullptr) {
        cannot("write", name, errno);
        return false;
    }
    return open_replacement(target, st.st_mode & 07777);
}

bool Output::open_replacement(const std::string &target, mode_t mode)
{
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string dir = folder.empty() ? "." : folder.size() == 1 ? folder : folder.substr(0, slash);
    // The temporary name is the target's with a dot before it and a random
    // part after it, shortened where it would be longer than the folder's
    // names may be (the target's own name may be as long as that).
    static const char kRandom[] = ".XXXXXX";
    const long longest = pathconf(dir.c_str(), _PC_NAME_MAX);
    const size_t room = static_cast<size_t>(longest > 0 ? longest : NAME_MAX) - 1 - (sizeof kRandom - 1);
    std::string temp = folder + "." + base.substr(0, room) + kRandom;
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        // What stops the new file beside the target is its folder: none
        // there, no right to add a file to it, a read-only file system, or
        // one that makes no files at all (/proc answers ENOENT for the new
        // name in a folder it has). A path too long is the name's own fault.
        const int error = errno;
        struct stat st{};
        if ((error == ENOENT && stat(dir.c_str(), &st) != 0) || error == ENAMETOOLONG)
            cannot("write", shown_, error);
        else
            std::fprintf(stderr, "%s: cannot write %s: the folder %s cannot take a new file%s%s\n", kProgram,
                         shown_.c_str(), dir.c_str(), error == ENOENT ? "" : ": ",
                         error == ENOENT ? "" : std::strerror(error));
        return false;
    }
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr || fchmod(fd, mode) != 0) {
        cannot("write", shown_, errno);
        if (file_ != nullptr)
            std::fclose(file_);
        else
            close(fd);
        file_ = nullptr;
        unlink(temp.c_str());
        return false;
    }
    target_ = target;
    temp_ = temp;
    return true;
}

bool Output::finish()
{
    if (file_ == nullptr)
        return false;
    bool ok = std::fflush(file_) == 0;
    int error = errno;
    if (ok && !temp_.empty() && fsync(fileno(file_)) != 0) {
        ok = false;
        error = errno;
    }
    if (!standard_output_ && std::fclose(file_) != 0 && ok) {
        ok = false;
        error = errno;
    }
    file_ = nullptr;
    if (ok && !temp_.empty() && rename(temp_.c_str(), target_.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        cannot("write", shown_, error);
        abandon();
        return false;
    }
    temp_.clear();
    return true;
}

bool Output::cut(uint64_t bytes)
{
    if (file_ == nullptr || temp_.empty())
        return false;
    // (the seek first: what the stream might still hold is written before
    // the cut)
    return fseeko(file_, static_cast<off_t>(bytes), SEEK_SET) == 0 &&
           ftruncate(fileno(file_), static_cast<off_t>(bytes)) == 0;
}

void Output::abandon()
{
    if (file_ != nullptr && !standard_output_)
        std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty())
        unlink(temp_.c_str());
    temp_.clear();
}

// ---- frames ----

FrameWriter::FrameWriter(FILE *file, ULONG fourcc, LONG width, LONG height)
    : file_(file), fourcc_(fourcc), w_(width), h_(height)
{
    if (fourcc_ == KS_FOURCC_YUY2 || fourcc_ == KS_FOURCC_UYVY)
        planes_.resize(static_cast<size_t>(width) * height * 2);
}

bool FrameWriter::begin(unsigned lines)
{
    if (fourcc_ == 0)
        return true;
    char header[96];
    const int n = std::snprintf(header, sizeof header, "YUV4MPEG2 W%ld H%ld F%s Ip A1:1 %s\n", static_cast<long>(w_),
                                static_cast<long>(h_), lines == 525 ? "30000:1001" : "25:1",
                                fourcc_ == KS_FOURCC_I420 ? "C420jpeg" : "C422");
    return put(header, static_cast<size_t>(n));
}

bool FrameWriter::write(const UCHAR *data, ULONG bytes)
{
    if (!put_frame(data, bytes) || std::fflush(file_) != 0)
        return false;
    whole_ = put_;
    return true;
}

bool FrameWriter::put_frame(const UCHAR *data, ULONG bytes)
{
    static const char kFrame[] = "FRAME\n";
    if (fourcc_ == 0)
        return put(data, bytes);
    if (fourcc_ == KS_FOURCC_I420)
        return put(kFrame, sizeof kFrame - 1) && put(data, bytes);
    // packed 4:2:2 into Y, U and V planes
    const size_t pixels = static_cast<size_t>(w_) * h_;
    UCHAR *y = planes_.data(), *u = y + pixels, *v = u + pixels / 2;
    const bool yuy2 = fourcc_ == KS_FOURCC_YUY2;
    for (size_t k = 0; k + 1 < pixels && 2 * k + 3 < bytes; k += 2) {
        const UCHAR *m = data + 2 * k;
        y[k] = m[yuy2 ? 0 : 1];
        y[k + 1] = m[yuy2 ? 2 : 3];
        u[k / 2] = m[yuy2 ? 1 : 0];
        v[k / 2] = m[yuy2 ? 3 : 2];
    }
    return put(kFrame, sizeof kFrame - 1) && put(planes_.data(), planes_.size());
}

}  // namespace orvcap
