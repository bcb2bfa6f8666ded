// orvctl: controls the simulated devices of the user's device host (which it
// starts when none runs).
//
//   orvctl list
//   orvctl plug [--number N] [--full-speed] [--lines 525|625]
//   orvctl unplug N
//   orvctl press N | release N
//   orvctl scene N INPUT [--picture|--ident|--black] [--lines 525|625]
//                        [--signal|--no-signal] [--locked|--unlocked]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arguments.h"
#include "control.h"
#include "kernel/descriptors.h"

namespace {

// Turns one command line into one operation on the device host and prints what came of it. main()
// picks a branch by the first word, and the branch checks its arguments before it connects, so a
// mistyped command never reaches the host. The checking helpers return an empty string for a good
// argument, else the complaint that bad() prints with the usage. The host's answer lands in one
// shared text, printed at the end. The exit status is 0 for success, 1 when the connection or the
// operation fails, and 2 for a wrong command line.
const char *const kProgram = "orvctl";

void usage(FILE *out)
{
    // The format names the program five times, so a new line for an operation needs one more
    // kProgram in the arguments.
    std::fprintf(out,
                 "usage: %s list\n"
                 "       %s plug [--number N] [--full-speed] [--lines 525|625]\n"
                 "       %s unplug N\n"
                 "       %s press N | release N\n"
                 "       %s scene N INPUT [--picture|--ident|--black] [--lines 525|625]\n"
                 "                        [--signal|--no-signal] [--locked|--unlocked]\n"
                 "Controls the simulated devices of this user's device host (started when none runs):\n"
                 "plugs a device in or unplugs it, presses or releases its snapshot button, changes what\n"
                 "camera input INPUT (0 to 3) of device N sees or takes its signal away, lists the devices.\n",
                 kProgram, kProgram, kProgram, kProgram, kProgram);
}

int bad(const std::string &what)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, what.c_str());
    usage(stderr);
    return 2;
}

bool number(const std::string &text, unsigned long high, unsigned long *value)
{
    // strtoul() would take leading blanks and a sign, and turn "-1" into a huge number, so only
    // digits pass. Leading zeros are fine: "007" gives 7.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // strtoul() sets errno on overflow but does not clear it on success, so an old error would
    // make a good number fail.
    errno = 0;
    const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    if (errno != 0 || v > high)
        return false;
    *value = v;
    return true;
}

// The value after the option args[*i], moved past: a number from `low` to
// `high` (525 or 625 for --lines). "" when taken, else what is wrong.
std::string option_number(const std::vector<std::string> &args, size_t *i, unsigned long low, unsigned long high,
                          unsigned long *value)
{
    // Bound before *i moves, so the complaints below still name the option and not its value.
    const std::string &name = args[*i];
    const bool lines = name == "--lines";
    if (*i + 1 >= args.size())
        return orvhost::missing_value(name, lines ? "525|625" : "N");
    const std::string &text = args[++*i];
    // number() checks only the upper bound. With --lines, 600 lies between 525 and 625 and is
    // refused by the last test; *value already holds 600 then, so a caller must not use it after a
    // complaint.
    if (!number(text, high, value) || *value < low || (lines && *value != 525 && *value != 625))
        return orvhost::bad_value(name,
                                  lines ? std::string("525 or 625")
                                        : "a whole number from " + std::to_string(low) + " to " + std::to_string(high),
                                  text);
    return {};
}

// A device's number, the operation's first value: "" when taken, else what is wrong.
std::string device_number(const std::vector<std::string> &args, unsigned long *device)
{
    if (args.size() < 2)
        return orvhost::missing_value(args[0], "N, the device's number");
    if (!number(args[1], 999, device) || *device == 0)
        return orvhost::bad_value(args[0], "a device's number from 1 to 999", args[1]);
    return {};
}

}  // namespace

int main(int argc, char **argv)
{
    orvfd::open_standard_descriptors();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return bad("an operation is required");
    if (args[0] == "--help" || args[0] == "-h") {
        usage(stdout);
        return 0;
    }
    const std::string op = args[0];
    orvhost::ControlLink link;
    std::string text, why;
    // Called by each branch after its checks; on failure it has printed the reason, and the branch
    // only returns 1.
    auto connect = [&] {
        if (link.connect(true, &why))
            return true;
        std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
        return false;
    };
    bool ok = false;
    // Stays 0 when plug gets no --number. The option takes 1 to 999, so a typed number cannot be
    // mistaken for that.
    unsigned long device = 0;
    if (op == "list") {
        if (args.size() != 1)
            return bad("list: " + orvhost::unknown_argument(args[1]));
        if (!connect())
            return 1;
        ok = link.list(&text);
    } else if (op == "plug") {
        // Zero means that --lines was not given; the host's plug operation then uses 625.
        unsigned long lines = 0;
        bool full = false;
        // option_number() moves i onto the value it takes: in "plug --number 3 --full-speed" i
        // goes from 1 to 2, and the loop's step then reaches --full-speed at 3. A repeated option
        // overrides the earlier one.
        for (size_t i = 1; i < args.size(); ++i) {
            std::string wrong;
            if (args[i] == "--full-speed")
                full = true;
            else if (args[i] == "--number")
                wrong = option_number(args, &i, 1, 999, &device);
            else if (args[i] == "--lines")
                wrong = option_number(args, &i, 525, 625, &lines);
            else
                wrong = orvhost::unknown_argument(args[i]);
            if (!wrong.empty())
                return bad("plug: " + wrong);
        }
        if (!connect())
            return 1;
        ok = link.plug(static_cast<unsigned>(device), full, static_cast<unsigned>(lines), &text);
    } else if (op == "unplug" || op == "press" || op == "release") {
        if (const std::string wrong = device_number(args, &device); !wrong.empty())
            return bad(wrong);
        if (args.size() > 2)
            return bad(op + ": " + orvhost::unknown_argument(args[2]));
        if (!connect())
            return 1;
        ok = op == "unplug" ? link.unplug(static_cast<unsigned>(device), &text)
                            : link.button(static_cast<unsigned>(device), op == "press", &text);
    } else if (op == "scene") {
        unsigned long input = 0, lines = 0;
        if (const std::string wrong = device_number(args, &device); !wrong.empty())
            return bad(wrong);
        if (args.size() < 3)
            return bad(orvhost::missing_value("scene " + args[1], "INPUT, a camera input from 0 to 3"));
        if (!number(args[2], 3, &input))
            return bad(orvhost::bad_value("scene " + args[1], "a camera input from 0 to 3", args[2]));
        // Stays 0 when no content option is given; of several, the last one counts.
        uint8_t content = 0;
        // Keep stands for an option left out; the host passes it on as -1, apart from 1 for On and
        // 0 for Off.
        orvwire::Setting signal = orvwire::Setting::Keep, locked = orvwire::Setting::Keep;
        for (size_t i = 3; i < args.size(); ++i) {
            const std::string &a = args[i];
            std::string wrong;
            if (a == "--picture" || a == "--ident" || a == "--black")
                content = a == "--picture" ? 1 : a == "--ident" ? 2 : 3;
            else if (a == "--signal" || a == "--no-signal")
                signal = a == "--signal" ? orvwire::Setting::On : orvwire::Setting::Off;
            else if (a == "--locked" || a == "--unlocked")
                locked = a == "--locked" ? orvwire::Setting::On : orvwire::Setting::Off;
            else if (a == "--lines")
                wrong = option_number(args, &i, 525, 625, &lines);
            else
                wrong = orvhost::unknown_argument(a);
            if (!wrong.empty())
                return bad("scene: " + wrong);
        }
        if (!connect())
            return 1;
        ok = link.scene(static_cast<unsigned>(device), static_cast<unsigned>(input), content,
                        static_cast<unsigned>(lines), signal, locked, &text);
    } else {
        return bad("unknown operation '" + op + "'");
    }
    // The test for empty text also guards back(), which needs at least one character. A newline is
    // added only when the text lacks one.
    if (!text.empty())
        std::fprintf(ok ? stdout : stderr, "%s%s%s", ok ? "" : "orvctl: ", text.c_str(),
                     text.back() == '\n' ? "" : "\n");
    return ok ? 0 : 1;
}
