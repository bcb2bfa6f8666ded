// One SMTP reply gathered from the bytes as they arrive: lines of a three-digit
// code followed by '-' (more lines follow) or a blank or nothing (the last
// line), each ended by CRLF (a bare LF is taken too). A reply longer than
// kMaxReply bytes, or a line that is no reply line, is refused.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace engine {

class SmtpReplyReader {
public:
    static constexpr size_t kMaxReply = 8192;
    enum class State { More, Complete, Malformed, TooLong };

    // Takes bytes until the reply is complete or refused; returns how many it
    // used (the rest belong to the replies after it).
    size_t Take(const char *data, size_t size);
    void Reset();

    State state() const { return state_; }
    int code() const { return code_; }
    // The reply as received (without its last line's CRLF), at most kMaxReply bytes.
    const std::string &text() const { return text_; }
    // What follows the code on each line.
    const std::vector<std::string> &lines() const { return lines_; }

private:
    void EndLine();

    State state_ = State::More;
    int code_ = 0;
    std::string line_, text_;
    std::vector<std::string> lines_;
};

}  // namespace engine
