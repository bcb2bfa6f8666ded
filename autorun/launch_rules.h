// What the launcher accepts from its INI files before anything starts: a
// command line split into a program and its arguments, paths kept inside the
// CD's folder, and the addresses the desktop may open.
#ifndef RUNVALE_LAUNCH_RULES_H
#define RUNVALE_LAUNCH_RULES_H

#include <string>
#include <vector>

namespace runvale {

// Splits a command line once, by the platform's rules: the first token is the
// program (up to the next double quote when it begins with one, else up to the
// next blank; backslashes are plain there); the arguments after it are split
// at blanks, double quotes group blanks, "" inside quotes is a quote, and
// backslashes before a quote halve (an odd count leaves a literal quote).
std::vector<std::string> SplitCommandLine(const std::string &line);

// The absolute path of Relative (with '\' or '/' between its parts) inside
// Folder, symbolic links followed. Empty when it is absolute (a leading
// separator or a drive letter), has a ".." part, does not exist, or leads out
// of Folder.
std::string ResolveInsideFolder(const std::string &folder, const std::string &relative);

// An http, https or mailto address with something after its scheme and no
// control character: the only addresses handed to the desktop's opener.
bool IsOpenableAddress(const std::string &address);

} // namespace runvale

#endif
