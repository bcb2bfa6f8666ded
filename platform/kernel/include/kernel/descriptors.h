// The standard descriptors (0, 1 and 2) of a process and the files it opens.
//
// A program started with one of them closed gives that number to the first
// file it opens, and whatever it then writes to standard output or error (or
// a library writes there) lands in that file. So every program of the
// project calls open_standard_descriptors() first thing in main, and the
// platform keeps the descriptors it holds for long (device claims, the host's
// socket, the shared frame area) above 2 with above_standard(), also in a
// program that never called the first (a GStreamer tool with the plugin).
#pragma once

namespace orvfd {

// Puts the null device on each of 0, 1 and 2 that is closed. Returns a bit
// (1 << n) for each that was closed, so a program can refuse what needed one
// (writing a capture to a standard output that is closed). A process that
// cannot open the null device ends with status 127: nothing it opened could
// be told from its standard output.
unsigned open_standard_descriptors();

// `fd` when it is above 2 (or negative); else a close-on-exec copy of it
// numbered 3 or above, the original closed. -1 (errno set) when no copy can
// be made; the original is closed then too.
int above_standard(int fd);

}  // namespace orvfd
