// The channel settings file ("Tovane.ini"): seven values, one a line, each
// ended by a line feed: the descriptions of channels 1 to 4, the turning mode
// (0-3), the active-channel mask (0-15) and the turning time (up to 3600 s).
// A line is read back whole (up to 511 characters), so that a description
// keeps its blanks.
#pragma once

#include <array>
#include <string>

namespace engine {

using ChannelSettings = std::array<std::string, 7>;

// The longest line the file gives back whole (a description takes at most
// this many characters, so that what is typed is what is read back).
constexpr size_t kChannelLineLimit = 511;

// Reads the file into the values; a missing, short or out-of-range file is
// rewritten (missing or short: defaults; out of range: the turning values
// reset, the descriptions kept). Values the file does not reach keep what the
// caller put in them.
void ReadChannelSettings(ChannelSettings &values, const char *path);

// Writes the values, one a line; when the file there is missing or holds
// fewer than six lines, writes the defaults instead and gives them back in
// the values. The file is written whole to a temporary file beside it and
// renamed into place (mode 0600).
void WriteChannelSettings(ChannelSettings &values, const char *path);

}  // namespace engine
