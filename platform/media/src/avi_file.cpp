#include "avi_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace media {

namespace {

// Index flags as the multiplexer writes its own index: a video key frame,
// another video frame, anything else.
constexpr uint32_t kKeyFrame = 0x12;
constexpr uint32_t kDeltaFrame = 0x02;
constexpr uint32_t kOther = 0x00;

uint32_t le32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

bool is(const unsigned char *id, const char *fourcc) { return std::memcmp(id, fourcc, 4) == 0; }

bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

class File {
public:
    explicit File(const std::string &path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
    ~File()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    int fd() const { return fd_; }

    bool read(uint64_t at, void *to, size_t n) const
    {
        auto *p = static_cast<unsigned char *>(to);
        while (n > 0) {
            const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            p += got;
            at += static_cast<uint64_t>(got);
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    // Whole or not at all (errno says why).
    bool write(uint64_t at, const void *from, size_t n) const
    {
        const auto *p = static_cast<const unsigned char *>(from);
        while (n > 0) {
            const ssize_t put = ::pwrite(fd_, p, n, static_cast<off_t>(at));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return false;
            p += put;
            at += static_cast<uint64_t>(put);
            n -= static_cast<size_t>(put);
        }
        return true;
    }
    bool write32(uint64_t at, uint32_t v) const
    {
        unsigned char b[4];
        put_le32(b, v);
        return write(at, b, sizeof b);
    }

private:
    int fd_;
};

// A chunk's head: its id, the size of its data, and for a list its type.
struct Head {
    unsigned char id[4]{};
    uint32_t size = 0;
    unsigned char type[4]{};
    uint64_t end(uint64_t at) const { return at + 8 + size + (size & 1); }
};

bool head_at(const File &f, uint64_t at, uint64_t limit, Head *h)
{
    unsigned char b[12];
    if (at + 8 > limit || !f.read(at, b, 8))
        return false;
    std::memcpy(h->id, b, 4);
    h->size = le32(b + 4);
    if (is(h->id, "LIST") || is(h->id, "RIFF")) {
        if (at + 12 > limit || !f.read(at + 8, h->type, 4))
            return false;
    }
    return true;
}

struct Stream {
    uint64_t strh = 0;  // where its header's data starts
    bool video = false;
    uint32_t sample_size = 0;  // bytes of a sample (0: a chunk is a sample)
};

struct Header {
    uint64_t avih = 0;  // data of the main header
    uint64_t dmlh = 0;  // data of the extended header (0: none)
    std::vector<Stream> streams;
};

// The main header, the streams' headers and the extended header inside the
// header list from `at` to `end`.
bool read_header(const File &f, uint64_t at, uint64_t end, Header *out, int depth = 0)
{
    Head h;
    while (at < end && head_at(f, at, end, &h)) {
        if (at + 8 + h.size > end)
            return false;
        if (is(h.id, "avih") && h.size >= 20) {
            out->avih = at + 8;
        } else if (is(h.id, "strh") && h.size >= 48) {
            unsigned char b[48];
            if (!f.read(at + 8, b, sizeof b))
                return false;
            Stream s;
            s.strh = at + 8;
            s.video = is(b, "vids");
            s.sample_size = le32(b + 44);
            out->streams.push_back(s);
        } else if (is(h.id, "dmlh") && h.size >= 4) {
            out->dmlh = at + 8;
        } else if (is(h.id, "LIST") && depth < 2 && (is(h.type, "strl") || is(h.type, "odml"))) {
            if (!read_header(f, at + 12, at + 8 + h.size, out, depth + 1))
                return false;
        }
        at = h.end(at);
    }
    return out->avih != 0;
}

struct Entry {
    unsigned char id[4];
    uint64_t at;  // of its head
    uint32_t size;
    size_t stream;
};

}  // namespace

bool finish_cut_avi(const std::string &path, const KeyFrames &keys, std::string *why)
{
    const auto fail = [why](const std::string &text) {
        *why = text;
        return false;
    };
    File f(path);
    struct stat st{};
    if (f.fd() < 0 || ::fstat(f.fd(), &st) != 0)
        return fail(std::strerror(errno));
    const auto size = static_cast<uint64_t>(st.st_size);
    Head riff;
    if (!head_at(f, 0, size, &riff) || !is(riff.id, "RIFF") || !is(riff.type, "AVI "))
        return fail("not an AVI file");
    /* A first part that was closed, and another after it (a large file):
     * not one RIFF list. */
    Head next;
    if (head_at(f, riff.end(0), size, &next) && is(next.id, "RIFF"))
        return fail("an AVI file of several RIFF parts");

    /* The header list and the movie list, whatever the sizes in the RIFF
     * head say (they were not written back). */
    uint64_t hdrl = 0, hdrl_end = 0, movi = 0;
    Head h;
    for (uint64_t at = 12; head_at(f, at, size, &h); at = h.end(at)) {
        if (is(h.id, "LIST") && is(h.type, "hdrl")) {
            hdrl = at + 12;
            hdrl_end = at + 8 + h.size;
        } else if (is(h.id, "LIST") && is(h.type, "movi")) {
            movi = at;
            break;
        }
    }
    if (hdrl == 0 || movi == 0 || hdrl_end > movi)
        return fail("no whole header and movie list");
    Header header;
    if (!read_header(f, hdrl, hdrl_end, &header))
        return fail("no main header");

    /* The whole chunks of the movie list, in order; a chunk cut by the end
     * of the file, or anything that is no chunk of a movie list (bytes never
     * written), ends it. */
    std::vector<Entry> entries;
    for (uint64_t at = movi + 12; head_at(f, at, size, &h); at = h.end(at)) {
        if (is(h.id, "RIFF"))
            return fail("an AVI file of several RIFF parts");
        if (h.end(at) > size)
            break;
        if (digit(h.id[0]) && digit(h.id[1])) {
            const size_t stream = static_cast<size_t>((h.id[0] - '0') * 10 + (h.id[1] - '0'));
            if (stream >= header.streams.size())
                break;
            Entry e{};
            std::memcpy(e.id, h.id, 4);
            e.at = at;
            e.size = h.size;
            e.stream = stream;
            entries.push_back(e);
        } else if (!is(h.id, "JUNK") && !(h.id[0] == 'i' && h.id[1] == 'x')) {
            break;
        }
    }

    /* The index after the last chunk kept; where it does not fit, the last
     * chunks give their room to it. */
    const auto end_of = [&](size_t k) {
        return k == 0 ? movi + 12 : entries[k - 1].at + 8 + entries[k - 1].size + (entries[k - 1].size & 1);
    };
    size_t n = entries.size();
    uint64_t end = 0, more = 0;
    std::vector<unsigned char> index;
    for (;;) {
        end = end_of(n);
        if (::ftruncate(f.fd(), static_cast<off_t>(end)) != 0)
            return fail(std::strerror(errno));
        index.assign(8 + 16 * n, 0);
        std::memcpy(index.data(), "idx1", 4);
        put_le32(index.data() + 4, static_cast<uint32_t>(16 * n));
        std::vector<size_t> ordinal(header.streams.size(), 0);
        for (size_t i = 0; i < n; ++i) {
            const Entry &e = entries[i];
            const size_t k = ordinal[e.stream]++;
            uint32_t flags = kOther;
            if (header.streams[e.stream].video) {
                const bool key = e.stream >= keys.size() || k >= keys[e.stream].size() || keys[e.stream][k];
                flags = key ? kKeyFrame : kDeltaFrame;
            }
            unsigned char *p = index.data() + 8 + 16 * i;
            std::memcpy(p, e.id, 4);
            put_le32(p + 4, flags);
            put_le32(p + 8, static_cast<uint32_t>(e.at)); /* from the start of the file, as the multiplexer writes */
            put_le32(p + 12, e.size);
        }
        if (f.write(end, index.data(), index.size()))
            break;
        const int e = errno;
        if ((e != ENOSPC && e != EDQUOT && e != EFBIG) || n == 0) {
            const int kept = ::ftruncate(f.fd(), static_cast<off_t>(end));
            (void)kept;
            return fail(std::strerror(e));
        }
        /* The chunks kept next are those that leave their index the room
         * the file held so far; where that is not enough (the volume counts
         * in blocks, another file took space meanwhile), a block more each
         * time. */
        size_t m = n - 1;
        while (m > 0 && end_of(m) + 8 + 16 * m + more > end)
            --m;
        n = m;
        more = more == 0 ? static_cast<uint64_t>(st.st_blksize > 0 ? st.st_blksize : 4096) : more * 2;
    }

    /* The header counts what was kept. */
    std::vector<uint32_t> chunks(header.streams.size(), 0);
    std::vector<uint64_t> bytes(header.streams.size(), 0);
    for (size_t i = 0; i < n; ++i) {
        ++chunks[entries[i].stream];
        bytes[entries[i].stream] += entries[i].size;
    }
    uint32_t frames = 0;
    for (size_t s = 0; s < header.streams.size(); ++s)
        if (header.streams[s].video) {
            frames = chunks[s];
            break;
        }
    bool ok = f.write32(4, static_cast<uint32_t>(end + index.size() - 8)) &&
              f.write32(movi + 4, static_cast<uint32_t>(end - movi - 8)) && f.write32(header.avih + 16, frames) &&
              (header.dmlh == 0 || f.write32(header.dmlh, frames));
    for (size_t s = 0; ok && s < header.streams.size(); ++s) {
        const Stream &stream = header.streams[s];
        const uint64_t length = stream.sample_size != 0 && !stream.video ? bytes[s] / stream.sample_size : chunks[s];
        ok = f.write32(stream.strh + 32, static_cast<uint32_t>(length));
    }
    if (!ok)
        return fail(std::strerror(errno));
    return true;
}

}  // namespace media
