/*
 * Decides what may be started or opened, and turns accepted text into a form ready for use.
 * Splitting a command line and judging an address look at the text alone, while resolving a path
 * also asks the file system through RealPath, so that answer holds for the moment of the call. The
 * functions share no state, and a refused path or address comes back as an empty string or false.
 */
#include "launch_rules.h"

#include <climits>
#include <cstdlib>
#include <memory>

namespace runvale {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string RealPath(const std::string &path)
{
    // With a null buffer realpath allocates its result, which the unique_ptr frees; a path that
    // does not exist gives an empty string.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

bool StartsWithNoCase(const std::string &text, const char *prefix)
{
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size())
            return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

} // namespace

std::vector<std::string> SplitCommandLine(const std::string &line)
{
    std::vector<std::string> tokens;
    size_t i = 0, n = line.size();
    while (i < n && Blank(line[i]))
        ++i;
    if (i == n)
        return tokens;
    std::string program;
    if (line[i] == '"') {
        size_t close = line.find('"', i + 1);
        program = line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
        i = close == std::string::npos ? n : close + 1;
    } else {
        while (i < n && !Blank(line[i]))
            program += line[i++];
    }
    tokens.push_back(program);
    for (;;) {
        while (i < n && Blank(line[i]))
            ++i;
        if (i == n)
            break;
        std::string argument;
        bool quoted = false;
        while (i < n && (quoted || !Blank(line[i]))) {
            if (line[i] == '\\') {
                size_t count = 0;
                while (i < n && line[i] == '\\') {
                    ++count;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    argument.append(count / 2, '\\');
                    // Three backslashes before a quote give one backslash and a literal quote; two
                    // give one backslash, and the quote is left for the next pass to open or close
                    // a quoted part.
                    if (count % 2 == 1) {
                        argument += '"';
                        ++i;
                    }
                } else {
                    argument.append(count, '\\');
                }
            } else if (line[i] == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    argument += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                argument += line[i++];
            }
        }
        // An empty pair of quotes gets here with nothing collected and still counts as an
        // argument.
        tokens.push_back(argument);
    }
    return tokens;
}

std::string ResolveInsideFolder(const std::string &folder, const std::string &relative)
{
    std::string path = relative;
    for (char &c : path)
        if (c == '\\')
            c = '/';
    bool drive = path.size() >= 2 && path[1] == ':' &&
                 ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if ((!path.empty() && path[0] == '/') || drive)
        return {};
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        // Whole parts are compared, so "a..b" passes.
        if (path.compare(start, end - start, "..") == 0)
            return {};
        start = end + 1;
    }
    std::string root = RealPath(folder);
    std::string resolved = RealPath(folder + "/" + path);
    if (root.empty() || resolved.empty())
        return {};
    // The added separator keeps "/cd/app2" from passing as a path inside "/cd/app".
    if (resolved != root && resolved.compare(0, root.size() + 1, root + "/") != 0)
        return {};
    return resolved;
}

bool IsOpenableAddress(const std::string &address)
{
    // Without the cast, bytes above 0x7F would be negative where char is signed and be refused as
    // control characters.
    for (char c : address)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    for (const char *scheme : {"http://", "https://", "mailto:"}) {
        std::string prefix(scheme);
        if (StartsWithNoCase(address, scheme) && address.size() > prefix.size())
            return true;
    }
    return false;
}

} // namespace runvale
