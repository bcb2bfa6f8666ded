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

#include "control.h"
#include "kernel/descriptors.h"

namespace {

const char *const kProgram = "orvctl";

void usage(FILE *out)
{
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
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    if (errno != 0 || v > high)
        return false;
    *value = v;
    return true;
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
    auto connect = [&] {
        if (link.connect(true, &why))
            return true;
        std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
        return false;
    };
    bool ok = false;
    unsigned long device = 0;
    if (op == "list") {
        if (args.size() != 1)
            return bad("list takes no arguments");
        if (!connect())
            return 1;
        ok = link.list(&text);
    } else if (op == "plug") {
        unsigned long lines = 0;
        bool full = false;
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--full-speed")
                full = true;
            else if (args[i] == "--number" && i + 1 < args.size() && number(args[i + 1], 999, &device) && device > 0)
                ++i;
            else if (args[i] == "--lines" && i + 1 < args.size() && number(args[i + 1], 625, &lines) &&
                     (lines == 525 || lines == 625))
                ++i;
            else
                return bad("plug: bad argument " + args[i]);
        }
        if (!connect())
            return 1;
        ok = link.plug(static_cast<unsigned>(device), full, static_cast<unsigned>(lines), &text);
    } else if (op == "unplug" || op == "press" || op == "release") {
        if (args.size() != 2 || !number(args[1], 999, &device) || device == 0)
            return bad(op + " takes the device's number");
        if (!connect())
            return 1;
        ok = op == "unplug" ? link.unplug(static_cast<unsigned>(device), &text)
                            : link.button(static_cast<unsigned>(device), op == "press", &text);
    } else if (op == "scene") {
        unsigned long input = 0, lines = 0;
        if (args.size() < 3 || !number(args[1], 999, &device) || device == 0 || !number(args[2], 3, &input))
            return bad("scene takes the device's number and a camera input from 0 to 3");
        uint8_t content = 0;
        orvwire::Setting signal = orvwire::Setting::Keep, locked = orvwire::Setting::Keep;
        for (size_t i = 3; i < args.size(); ++i) {
            const std::string &a = args[i];
            if (a == "--picture" || a == "--ident" || a == "--black")
                content = a == "--picture" ? 1 : a == "--ident" ? 2 : 3;
            else if (a == "--signal" || a == "--no-signal")
                signal = a == "--signal" ? orvwire::Setting::On : orvwire::Setting::Off;
            else if (a == "--locked" || a == "--unlocked")
                locked = a == "--locked" ? orvwire::Setting::On : orvwire::Setting::Off;
            else if (a == "--lines" && i + 1 < args.size() && number(args[i + 1], 625, &lines) &&
                     (lines == 525 || lines == 625))
                ++i;
            else
                return bad("scene: bad argument " + a);
        }
        if (!connect())
            return 1;
        ok = link.scene(static_cast<unsigned>(device), static_cast<unsigned>(input), content,
                        static_cast<unsigned>(lines), signal, locked, &text);
    } else {
        return bad("unknown operation " + op);
    }
    if (!text.empty())
        std::fprintf(ok ? stdout : stderr, "%s%s%s", ok ? "" : "orvctl: ", text.c_str(),
                     text.back() == '\n' ? "" : "\n");
    return ok ? 0 : 1;
}
