#include "engine/channel_settings.h"

#include "engine/user_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace engine {
namespace {

const ChannelSettings kDefaults = {"", "", "", "", "1", "15", "1"};

// One line of at most 511 characters (the rest of a longer line is passed
// over), without its line feed and a carriage return before it. False when
// the file has ended before it; *complete: the line ended with a line feed
// (else the file ended in it).
bool read_line(std::FILE *f, std::string *line, bool *complete)
{
    line->clear();
    int c;
    size_t length = 0;
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n') {
            if (length <= kChannelLineLimit && !line->empty() && line->back() == '\r')
                line->pop_back();
            *complete = true;
            return true;
        }
        if (++length <= kChannelLineLimit)
            line->push_back(static_cast<char>(c));
    }
    *complete = false;
    return length > 0;
}

long number(const std::string &text) { return std::strtol(text.c_str(), nullptr, 10); }

// Lines that end with a line feed, up to seven.
int complete_lines(const char *path)
{
    std::FILE *f = std::fopen(path, "r");
    if (f == nullptr)
        return 0;
    int count = 0;
    std::string line;
    bool complete = false;
    while (count < 7 && read_line(f, &line, &complete) && complete)
        ++count;
    std::fclose(f);
    return count;
}

// The text up to its first line break: a value is one line of the file.
std::string_view one_line(const std::string &value)
{
    return std::string_view(value).substr(0, value.find_first_of("\r\n"));
}

// The file written whole beside its place, then renamed over it.
bool write_whole(const char *path, const ChannelSettings &values)
{
    std::string text;
    for (const std::string &v : values) {
        text += one_line(v);
        text += '\n';
    }
    return WritePrivateFile(path, text);
}

}  // namespace

void ReadChannelSettings(ChannelSettings &values, const char *path)
{
    std::FILE *f = std::fopen(path, "r");
    if (f == nullptr) {
        WriteChannelSettings(values, path);
        return;
    }
    int counted = 0;
    std::string line;
    bool complete = false;
    for (size_t i = 0; i < values.size() && read_line(f, &line, &complete); ++i) {
        values[i] = line;
        if (!complete)
            break;  // the file ended in this line: its value stays, the line does not count
        ++counted;
    }
    std::fclose(f);
    if (number(values[4]) > 3 || number(values[5]) > 15 || number(values[6]) > 3600) {
        values[4] = kDefaults[4];
        values[5] = kDefaults[5];
        values[6] = kDefaults[6];
        WriteChannelSettings(values, path);
    } else if (counted < 6) {
        WriteChannelSettings(values, path);
    }
}

void WriteChannelSettings(ChannelSettings &values, const char *path)
{
    if (complete_lines(path) < 6)
        values = kDefaults;
    write_whole(path, values);
}

}  // namespace engine
