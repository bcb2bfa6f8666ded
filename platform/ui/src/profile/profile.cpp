/* Profile (INI) files: GetPrivateProfileString and GetPrivateProfileInt over
 * a file read line by line at every call. */
#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "ui/winbase.h"

namespace {

// The carriage return matters: the file is opened in binary mode, so a CRLF line reaches Trim with
// its "\r" still on the end.
constexpr std::string_view kBlanks = " \t\r\n\f\v";

std::string_view Trim(std::string_view s)
{
    size_t first = s.find_first_not_of(kBlanks);
    // Past this check a non-blank byte exists, so the search from the end below cannot fail.
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// Folds ASCII letters only, whatever the locale; any other byte, such as one of a UTF-8 sequence,
// must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

enum class Lookup { NoFile, Missing, Found };

/* The value of Key in the first section named Section. */
Lookup FindValue(const char *file, const char *section, const char *key, std::string *value)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return Lookup::NoFile;
    std::string_view wanted_section = Trim(section);
    std::string_view wanted_key = Trim(key);
    std::string line;
    bool inside = false, first_line = true;
    while (std::getline(in, line)) {
        /* A NUL byte ends the line's text, as a C string ends there. */
        std::string_view text(line.c_str());
        if (first_line && text.substr(0, 3) == "\xEF\xBB\xBF")
            text.remove_prefix(3);
        first_line = false;
        text = Trim(text);
        if (text.empty() || text.front() == ';')
            continue;
        if (text.front() == '[') {
            // Any line starting with '[' ends the wanted section, even one without a closing
            // bracket.
            if (inside)
                return Lookup::Missing; /* only the first section of the name counts */
            size_t close = text.find(']');
            // For "[ Main ]" close is 7, so the six bytes " Main " are trimmed to "Main". Without
            // a ']' the npos count takes the rest of the line as the name.
            inside = EqualNoCase(Trim(text.substr(1, close == std::string_view::npos ? close : close - 1)),
                                 wanted_section);
            continue;
        }
        if (!inside)
            continue;
        size_t equals = text.find('=');
        // The first '=' splits the line, so "a=b=c" gives key "a" and value "b=c". The first
        // matching key wins.
        if (equals == std::string_view::npos || !EqualNoCase(Trim(text.substr(0, equals)), wanted_key))
            continue;
        *value = std::string(Trim(text.substr(equals + 1)));
        return Lookup::Found;
    }
    return Lookup::Missing;
}

} // namespace

extern "C" {

DWORD GetPrivateProfileString(LPCSTR Section, LPCSTR Key, LPCSTR Default, LPSTR Buffer, DWORD Size, LPCSTR FileName)
{
    if (Buffer == nullptr || Size == 0)
        return 0;
    Buffer[0] = '\0';
    if (Section == nullptr || Key == nullptr || FileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string value;
    Lookup found = FindValue(FileName, Section, Key, &value);
    if (found != Lookup::Found) {
        std::string_view fallback = Default != nullptr ? Default : "";
        // Only trailing blanks go: " ab " becomes " ab". For an empty or all-blank default, npos +
        // 1 wraps to 0 and leaves an empty string.
        value = std::string(fallback.substr(0, fallback.find_last_not_of(kBlanks) + 1));
    }
    size_t length = value.size();
    // A missing section or key still counts as success; only a file that won't open is reported.
    DWORD error = found == Lookup::NoFile ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
    // Size is at least 1 here, so Size - 1 cannot wrap; that one byte is kept for the terminator.
    if (length > Size - 1) {
        length = Size - 1;
        /* The first byte left out must not continue a character kept in part. */
        while (length > 0 && (static_cast<unsigned char>(value[length]) & 0xC0) == 0x80)
            --length;
        // Replaces ERROR_FILE_NOT_FOUND too, when the default itself is cut.
        error = ERROR_MORE_DATA;
    }
    std::memcpy(Buffer, value.data(), length);
    Buffer[length] = '\0';
    SetLastError(error);
    return static_cast<DWORD>(length);
}

UINT GetPrivateProfileInt(LPCSTR Section, LPCSTR Key, INT Default, LPCSTR FileName)
{
    std::string value;
    if (Section == nullptr || Key == nullptr || FileName == nullptr ||
        FindValue(FileName, Section, Key, &value) != Lookup::Found || value.empty())
        return static_cast<UINT>(Default);
    size_t i = 0;
    bool negative = false;
    if (value[0] == '+' || value[0] == '-') {
        negative = value[0] == '-';
        ++i;
    }
    long long number = 0;
    // The negative limit is one larger, 2147483648, so that INT_MIN can be reached; it needs the
    // wider type.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    // Clamping at each digit keeps the product far inside long long, however many digits follow.
    // "12abc" gives 12, and text with no leading digit gives 0.
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        number = std::min(limit, number * 10 + (value[i] - '0'));
    return static_cast<UINT>(static_cast<INT>(negative ? -number : number));
}

} // extern "C"
