// The installation data of the capture driver.
#include "kernel/installation.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

namespace orvinstall {

namespace {

// Blank or all-whitespace input gives an empty string because b stops at e. The cast to unsigned
// char is needed because isspace has undefined behaviour for negative char values.
std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

const char kSettings[] = "Settings";

// Accepts the root section or a subkey of it, ignoring case. The character after the prefix must
// be a backslash, so "settings\Current" passes and "SettingsOld" does not.
bool is_settings_key(const std::string &section)
{
    const size_t n = sizeof kSettings - 1;
    return strncasecmp(section.c_str(), kSettings, n) == 0 && (section.size() == n || section[n] == '\\');
}

}  // namespace

// On a malformed line it stops with "path:line: reason" in *error, and *out keeps what was parsed
// so far. If the file cannot be opened, *out is left untouched.
bool read_installation(const std::string &path, Installation *out, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the installation data " + path;
        return false;
    }
    *out = Installation{};
    enum { None, Devices, Key } in_section = None;
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        const std::string t = trim(line);
        if (t.empty() || t[0] == ';')
            continue;
        auto fail = [&](const char *what) {
            *error = path + ":" + std::to_string(number) + ": " + what;
            return false;
        };
        // "[]" reaches the "unknown section" error with an empty name, while a lone "[" fails the
        // closing bracket test first.
        if (t.front() == '[') {
            if (t.back() != ']')
                return fail("a section name ends in ']'");
            const std::string name = trim(t.substr(1, t.size() - 2));
            if (strcasecmp(name.c_str(), "Devices") == 0) {
                in_section = Devices;
            } else if (is_settings_key(name)) {
                in_section = Key;
                // A repeated section name adds another entry instead of merging, so file order is
                // kept for registry_text.
                out->keys.emplace_back(name, std::vector<std::string>());
            } else {
                return fail("unknown section");
            }
            continue;
        }
        if (in_section == None)
            return fail("a line outside a section");
        if (in_section == Key) {
            // Value lines are stored trimmed but otherwise unchecked; dword_value interprets them
            // later.
            out->keys.back().second.push_back(t);
            continue;
        }
        // The split is at the first '=', so "A = B=C" gives the id "A" and the name "B=C".
        const size_t eq = t.find('=');
        if (eq == std::string::npos || trim(t.substr(0, eq)).empty() || trim(t.substr(eq + 1)).empty())
            return fail("a device line is 'hardware id=friendly name'");
        out->names.emplace_back(trim(t.substr(0, eq)), trim(t.substr(eq + 1)));
    }
    return true;
}

// The first match wins when an id is listed twice. The returned pointer belongs to names and lasts
// only while that vector is unchanged.
const char *Installation::friendly_name(const char *hardware_id) const
{
    for (const auto &n : names)
        if (strcasecmp(n.first.c_str(), hardware_id) == 0)
            return n.second.c_str();
    return nullptr;
}

std::string Installation::registry_text(const std::string &driver_key) const
{
    std::string text = "Windows Registry Editor Version 5.00\n";
    for (const auto &k : keys) {
        text += "\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\" + driver_key + "\\" + k.first +
                "]\n";
        for (const std::string &v : k.second)
            text += v + "\n";
    }
    return text;
}

namespace {

// A dword value of one section, or `absent`.
ULONG dword_value(const Installation &install, const char *section, const char *value, ULONG absent)
{
    // The whole prefix is compared without case, so a line written with spaces around '=' does not
    // match and the search goes on.
    const std::string name = std::string("\"") + value + "\"=dword:";
    for (const auto &k : install.keys) {
        if (strcasecmp(k.first.c_str(), section) != 0)
            continue;
        // The digits are read as hexadecimal: "Decoder Type"=dword:0000000a yields 10. A section
        // without the value does not end the search, since a later one may have the same name.
        for (const std::string &v : k.second)
            if (strncasecmp(v.c_str(), name.c_str(), name.size()) == 0)
                return static_cast<ULONG>(std::strtoul(v.c_str() + name.size(), nullptr, 16));
    }
    return absent;
}

}  // namespace

ULONG Installation::standard_index() const { return dword_value(*this, kSettings, "Video Standard", 0); }

ULONG Installation::decoder_type() const
{
    return dword_value(*this, "Settings\\Current\\Decoder", "Decoder Type", 5);
}

// Takes the quoted name from a line such as "Video Standard"=dword:1. The first quote after the
// opening one ends the name, with no escape handling, and *name is written only on success.
bool value_line_name(const std::string &line, std::string *name)
{
    if (line.size() < 3 || line[0] != '"')
        return false;
    const size_t close = line.find('"', 1);
    if (close == std::string::npos || close + 1 >= line.size() || line[close + 1] != '=')
        return false;
    *name = line.substr(1, close - 1);
    return true;
}

}  // namespace orvinstall
