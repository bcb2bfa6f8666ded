/*
 * Turns a command template into a program path and an argument list, or into the reason for
 * refusing it. BuildCommand drives the rest: it checks the sizes and the two values, splits the
 * template, checks the placeholders against the unsplit text, then fills them in word by word.
 * Because the split comes first, blanks, quotes or backslashes in a value cannot change where an
 * argument begins or ends. Nothing is kept between calls.
 */
#include "command_template.h"

#include <cctype>

namespace orvsrv {

const char *CommandErrorText(CommandError error)
{
    switch (error) {
    case CommandError::None: return "ok";
    case CommandError::Empty: return "the command names no program";
    case CommandError::UnclosedQuote: return "a quote is not closed";
    case CommandError::UnknownPlaceholder: return "a placeholder other than %1, %2 or %%";
    case CommandError::BadDriverKey: return "the driver key is not a class GUID and an instance number";
    case CommandError::BadGuid: return "the event GUID is not a GUID";
    case CommandError::TooLong: return "the command or a value is too long";
    case CommandError::RelativeProgram: return "the program is not named by an absolute path";
    }
    return "?";
}

// After UnclosedQuote the words finished before the open quote are still in *words, so the result
// has to be checked before the words are used.
CommandError SplitCommandLine(const std::string &line, std::vector<std::string> *words)
{
    words->clear();
    if (line.size() > kMaxTemplate)
        return CommandError::TooLong;
    std::string word;
    bool in_word = false, quoted = false;
    for (size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (in_word)
                words->push_back(word);
            word.clear();
            in_word = false;
            ++i;
            continue;
        }
        // Set before the character is examined, so a bare pair of quotes still makes a word: a ""
        // b gives three words, the middle one empty.
        in_word = true;
        if (c == '\\') {
            size_t n = 0;
            while (i < line.size() && line[i] == '\\')
                ++n, ++i;
            // Two backslashes before a quote append one and leave i on the quote, which then
            // toggles `quoted`. Three append one (3 / 2) and a literal quote, and i moves past it.
            if (i < line.size() && line[i] == '"') {
                word.append(n / 2, '\\');
                if (n % 2 == 1) {
                    word += '"';
                    ++i;
                }
                /* an even count: the quote acts, on the next round */
            } else {
                word.append(n, '\\');
            }
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
            ++i;
            continue;
        }
        word += c;
        ++i;
    }
    if (quoted)
        return CommandError::UnclosedQuote;
    if (in_word)
        words->push_back(word);
    return CommandError::None;
}

namespace {

// Text that ends inside the run gives false, since the bounds test comes before the read.
bool HexRun(const std::string &text, size_t at, size_t count)
{
    for (size_t i = at; i < at + count; ++i)
        if (i >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

/* Every "%" of the template as written is followed at once by 1, 2 or "%".
 * Checked before the split, which drops quotes: "%"2 is no "%2". */
bool PlaceholdersWritten(const std::string &line)
{
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == '%') {
            const char next = i + 1 < line.size() ? line[i + 1] : '\0';
            if (next != '1' && next != '2' && next != '%')
                return false;
            // Skips the second character of the pair as well, so "%%1" is "%%" and a plain 1, not
            // a further placeholder.
            ++i;
        }
    return true;
}

/* Replaces the placeholders of one argument. */
CommandError Substitute(const std::string &word, const std::string &driver_key, const std::string &event_guid,
                        std::string *out)
{
    out->clear();
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            *out += word[i];
            continue;
        }
        // Inserted values are not scanned again. The split leaves an accepted pair together, so
        // after PlaceholdersWritten the error branch is only a second guard.
        const char next = i + 1 < word.size() ? word[i + 1] : '\0';
        if (next == '1')
            *out += driver_key;
        else if (next == '2')
            *out += event_guid;
        else if (next == '%')
            *out += '%';
        else
            return CommandError::UnknownPlaceholder;
        ++i;
    }
    return CommandError::None;
}

} // namespace

bool IsGuidText(const std::string &text)
{
    // 38 is 32 digits, 4 hyphens and 2 braces. The size test stands first so that the fixed
    // indexes are in range.
    return text.size() == 38 && text[0] == '{' && text[37] == '}' && HexRun(text, 1, 8) && text[9] == '-' &&
           HexRun(text, 10, 4) && text[14] == '-' && HexRun(text, 15, 4) && text[19] == '-' && HexRun(text, 20, 4) &&
           text[24] == '-' && HexRun(text, 25, 12);
}

bool IsDriverKey(const std::string &text)
{
    if (text.size() != 43 || !IsGuidText(text.substr(0, 38)) || text[38] != '\\')
        return false;
    for (size_t i = 39; i < 43; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// *command is emptied first and filled only at the end, so an error leaves it with no program and
// no arguments.
CommandError BuildCommand(const std::string &command_template, const std::string &driver_key,
                          const std::string &event_guid, Command *command)
{
    *command = Command{};
    if (command_template.size() > kMaxTemplate || driver_key.size() > kMaxTemplate ||
        event_guid.size() > kMaxTemplate)
        return CommandError::TooLong;
    if (!IsDriverKey(driver_key))
        return CommandError::BadDriverKey;
    if (!IsGuidText(event_guid))
        return CommandError::BadGuid;
    std::vector<std::string> words;
    CommandError e = SplitCommandLine(command_template, &words);
    if (e != CommandError::None)
        return e;
    if (words.empty())
        return CommandError::Empty;
    if (!PlaceholdersWritten(command_template))
        return CommandError::UnknownPlaceholder;
    std::vector<std::string> done(words.size());
    for (size_t i = 0; i < words.size(); ++i)
        if ((e = Substitute(words[i], driver_key, event_guid, &done[i])) != CommandError::None)
            return e;
    // Tested after replacement, on the first character. A template starting with "" ends here
    // rather than at Empty, and so does one starting with %1, because a driver key begins with a
    // brace.
    if (done[0].empty() || done[0][0] != '/')
        return CommandError::RelativeProgram;
    command->program = done[0];
    command->arguments.assign(done.begin() + 1, done.end());
    return CommandError::None;
}

} // namespace orvsrv
