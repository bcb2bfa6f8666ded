/* The command the service starts for a button press: the registered
 * application's command template, split into an argument vector first
 * (quotes as the system's command-line parser takes them), then "%1" in each
 * argument replaced by the device's driver key and "%2" by the event's GUID
 * text ("%%" gives "%"). Nothing goes through a shell. */
#ifndef ORVSRV_COMMAND_TEMPLATE_H
#define ORVSRV_COMMAND_TEMPLATE_H

#include <string>
#include <vector>

namespace orvsrv {

/* Longest template, driver key and GUID text taken (the registry values are
 * read whole; longer values are refused, never cut). */
constexpr size_t kMaxTemplate = 4096;

enum class CommandError {
    None,
    Empty,               /* no program in the template */
    UnclosedQuote,       /* a quote opened and never closed */
    UnknownPlaceholder,  /* "%" followed by anything but 1, 2 or % (or by nothing), in the
                            template as written: a quote between "%" and 1 is no placeholder */
    BadDriverKey,        /* not "{GUID}\NNNN" */
    BadGuid,             /* not "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" */
    TooLong,             /* a template or value over kMaxTemplate */
    RelativeProgram,     /* the program is not an absolute path */
};

const char *CommandErrorText(CommandError error);

struct Command {
    std::string program;                /* argv[0], an absolute path */
    std::vector<std::string> arguments; /* argv[1..] */
};

/* Splits the template into words: blanks separate words outside quotes; a
 * quote starts or ends a quoted part (the quotes are dropped); backslashes
 * are kept as they are, except that 2n backslashes before a quote give n and
 * the quote acts, and 2n+1 give n and a literal quote. */
CommandError SplitCommandLine(const std::string &line, std::vector<std::string> *words);

/* "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\0000": a class GUID and a four-digit instance. */
bool IsDriverKey(const std::string &text);
/* "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in hexadecimal digits. */
bool IsGuidText(const std::string &text);

/* The command for a template, a driver key and an event GUID text. */
CommandError BuildCommand(const std::string &command_template, const std::string &driver_key,
                          const std::string &event_guid, Command *command);

} // namespace orvsrv

#endif
