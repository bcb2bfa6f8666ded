/*
 * Turns raw SMTP bytes into one reply by a small state machine: Take gathers a line, and EndLine
 * checks it, adds it to the text and decides whether the reply is over. Once the state leaves
 * More, Take uses no further bytes until Reset.
 */
#include "engine/smtp_reply.h"

namespace engine {

void SmtpReplyReader::Reset() { *this = SmtpReplyReader(); }

size_t SmtpReplyReader::Take(const char *data, size_t size)
{
    size_t used = 0;
    while (used < size && state_ == State::More) {
        const char c = data[used++];
        if (text_.size() + line_.size() + 1 > kMaxReply) {
            state_ = State::TooLong;
            text_ += line_;
            break;
        }
        if (c == '\n')
            EndLine();
        else
            line_.push_back(c);
    }
    return used;
}

void SmtpReplyReader::EndLine()
{
    if (!line_.empty() && line_.back() == '\r')
        line_.pop_back();
    const bool digits = line_.size() >= 3 && line_[0] >= '0' && line_[0] <= '9' && line_[1] >= '0' &&
                        line_[1] <= '9' && line_[2] >= '0' && line_[2] <= '9';
    // A bare code counts as a last line: "250" gives a blank mark, while "250-SIZE" gives '-' and
    // leaves the state at More.
    const char mark = line_.size() > 3 ? line_[3] : ' ';
    if (!text_.empty())
        text_ += "\r\n";
    text_ += line_;
    if (!digits || (mark != '-' && mark != ' ')) {
        state_ = State::Malformed;
        return;
    }
    const int code = (line_[0] - '0') * 100 + (line_[1] - '0') * 10 + (line_[2] - '0');
    if (!lines_.empty() && code != code_) {
        state_ = State::Malformed;  // every line of a reply carries its code
        return;
    }
    code_ = code;
    lines_.push_back(line_.size() > 4 ? line_.substr(4) : std::string());
    line_.clear();
    if (mark == ' ')
        state_ = State::Complete;
}

}  // namespace engine
