// The SMTP reply reader on what a server may send: bytes in chunks of the
// sizes the first byte picks, reply after reply as the mail client reads them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/smtp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t chunk = data[0] % 64 + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    size_t left = size - 1;
    engine::SmtpReplyReader reader;
    while (left > 0) {
        const size_t offered = left < chunk ? left : chunk;
        const size_t used = reader.Take(bytes, offered);
        if (used > offered || (used == 0 && reader.state() == engine::SmtpReplyReader::State::More))
            std::abort();
        if (reader.text().size() > engine::SmtpReplyReader::kMaxReply)
            std::abort();
        bytes += used;
        left -= used;
        switch (reader.state()) {
        case engine::SmtpReplyReader::State::Complete:
            if (reader.code() < 0 || reader.code() > 999 || reader.lines().empty())
                std::abort();
            reader.Reset();
            break;
        case engine::SmtpReplyReader::State::More:
            break;
        default:
            return 0;  // the client gives up on the server
        }
    }
    return 0;
}
