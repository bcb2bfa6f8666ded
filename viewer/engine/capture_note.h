// The note a viewer keeps while it captures: who it is, under an exclusive
// lock in the user's viewer settings folder, so that another viewer that
// finds the capture device in use can name the one that holds it.
#pragma once

#include <memory>
#include <string>

namespace engine {

class CaptureNote {
public:
    ~CaptureNote();
    CaptureNote(const CaptureNote &) = delete;
    CaptureNote &operator=(const CaptureNote &) = delete;

    // The note for the holder ("Tessavue (process 123)"); NULL when another
    // process keeps it or it cannot be made.
    static std::unique_ptr<CaptureNote> Take(const std::string &holder);
    // The holder another process's note names; "" when no one keeps one.
    static std::string Holder();

private:
    CaptureNote() = default;
    int fd_ = -1;
};

}  // namespace engine
