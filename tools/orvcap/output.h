// Where a capture goes, and the form its frames take there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ks/ksmedia.h"

namespace orvcap {

// The destination of the frames. "-" is standard output. A regular file (a
// new one, or one that exists, also behind a symbolic link) is written to a
// temporary file beside it and renamed into place by finish(), so a capture
// that fails leaves the file as it was; anything else that exists (a pipe, a
// device) is written in place. Messages go to standard error.
class Output {
public:
    Output() = default;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output() { abandon(); }

    // False after a message when it cannot be written.
    bool open(const std::string &name);
    FILE *file() const { return file_; }
    // How messages name it: the name given, or "standard output".
    const std::string &name() const { return shown_; }
    // What abandon() leaves at the name, for the user: "is left as it was"
    // (something was there before open(); standard output was), or "is not
    // made" for a new file.
    const char *left() const { return existed_ ? "is left as it was" : "is not made"; }
    // Flushes and closes; the temporary file takes the file's place. False
    // after a message when that fails (the temporary file is removed).
    bool finish();
    // Closes and removes the temporary file; the file stays as it was.
    void abandon();
    // After a write that failed: cuts the temporary file back to its first
    // `bytes`, so that finish() puts those in place. False for a
    // destination written in place.
    bool cut(uint64_t bytes);

private:
    bool open_replacement(const std::string &target, mode_t mode);

    std::string shown_;
    std::string target_;  // the file the temporary one replaces
    std::string temp_;
    FILE *file_ = nullptr;
    bool standard_output_ = false;
    bool existed_ = false;
};

// Writes frames of one format and size: a YUV4MPEG2 stream (planar 4:2:0 for
// I420, planar 4:2:2 for the packed formats), or for RGB24 the frames as the
// device delivers them.
class FrameWriter {
public:
    FrameWriter(FILE *file, ULONG fourcc, LONG width, LONG height);
    // The stream header (nothing for RGB24). `lines` (525 or 625) gives the
    // frame rate.
    bool begin(unsigned lines);
    // Writes a frame and flushes it, so that a frame counted written is in
    // the file whole and a write that fails fails in its own frame.
    bool write(const UCHAR *data, ULONG bytes);
    // The bytes of the stream up to the end of the last frame written whole
    // (the header with them).
    uint64_t whole_bytes() const { return whole_; }

private:
    bool put_frame(const UCHAR *data, ULONG bytes);
    bool put(const void *data, size_t bytes)
    {
        put_ += bytes;
        return std::fwrite(data, 1, bytes, file_) == bytes;
    }

    FILE *file_;
    ULONG fourcc_;
    LONG w_, h_;
    std::vector<UCHAR> planes_;
    uint64_t put_ = 0, whole_ = 0;
};

}  // namespace orvcap
