// orvd: the device host. Loads the drivers once (the capture driver with the
// still-image filter above it), plugs in the simulated devices, keeps the
// registry in a file, and serves every program of the user over a socket in
// the user's runtime folder, so that programs share the devices. Programs
// start it on demand; one host runs per user.
//
//   orvd [--devices N] [--lines 525|625] [--hive FILE] [--queue-limit MIB]
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "arguments.h"
#include "control.h"
#include "devices.h"
#include "kernel/descriptors.h"
#include "kernel/hostlink.h"
#include "kernel/registry.h"
#include "server.h"

namespace {

const char *const kProgram = "orvd";

struct Options {
    unsigned devices = 1;
    unsigned lines = 625;
    std::string hive;
    size_t queue_limit_mib = 64;
    int ready_fd = -1;
};

void usage(FILE *out)
{
    std::fprintf(out,
                 "usage: %s [--devices N] [--lines 525|625] [--hive FILE] [--queue-limit MIB]\n"
                 "The device host: runs the drivers of the simulated devices (N at start, 1 by default, with\n"
                 "cameras of 525 or 625 lines) for every program of this user, over the socket orvd.sock in\n"
                 "$XDG_RUNTIME_DIR/orv (or /tmp/orv-<uid>). The registry is kept in FILE (by default\n"
                 "$XDG_CONFIG_HOME/orv/machine.reg). A program that leaves more than MIB mebibytes unread\n"
                 "(64 by default) is dropped. Programs start the host when they need it; orvctl controls the\n"
                 "simulated devices.\n",
                 kProgram);
}

bool number(const char *text, unsigned long low, unsigned long high, unsigned long *value)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high || text[0] == '-')
        return false;
    *value = v;
    return true;
}

// ---- the options: each row takes its value into the options ----

struct Row {
    const char *name;
    const char *value;  // what the value is called in the usage
    const char *takes;  // the values it takes
    bool (*take)(Options *, const char *value);
};

bool take_devices(Options *o, const char *value)
{
    unsigned long v = 0;
    if (!number(value, 0, 8, &v))
        return false;
    o->devices = static_cast<unsigned>(v);
    return true;
}

bool take_lines(Options *o, const char *value)
{
    unsigned long v = 0;
    if (!number(value, 525, 625, &v) || (v != 525 && v != 625))
        return false;
    o->lines = static_cast<unsigned>(v);
    return true;
}

bool take_hive(Options *o, const char *value)
{
    o->hive = value;
    return !o->hive.empty();
}

bool take_queue_limit(Options *o, const char *value)
{
    unsigned long v = 0;
    if (!number(value, 1, 4096, &v))
        return false;
    o->queue_limit_mib = v;
    return true;
}

bool take_ready_fd(Options *o, const char *value)
{
    unsigned long v = 0;
    if (!number(value, 3, 1024, &v))
        return false;
    o->ready_fd = static_cast<int>(v);
    return true;
}

const Row kRows[] = {
    {"--devices", "N", "a whole number from 0 to 8", take_devices},
    {"--lines", "525|625", "525 or 625", take_lines},
    {"--hive", "FILE", "a file name", take_hive},
    {"--queue-limit", "MIB", "a whole number from 1 to 4096", take_queue_limit},
    // (for the program that starts the host: where it says that it is ready)
    {"--ready-fd", "FD", "a descriptor number from 3 to 1024", take_ready_fd},
};

int bad(const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    usage(stderr);
    return 2;
}

// 0: go on; else the exit status.
int parse(int argc, char **argv, Options *o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return -1;
        }
        const Row *row = nullptr;
        for (const Row &r : kRows)
            if (arg == r.name)
                row = &r;
        if (row == nullptr)
            return bad(orvhost::unknown_argument(arg));
        if (i + 1 >= argc)
            return bad(orvhost::missing_value(arg, row->value));
        const char *value = argv[++i];
        if (!row->take(o, value))
            return bad(orvhost::bad_value(arg, row->takes, value));
    }
    return 0;
}

// Tells the program that started the host how the start went: "ready", or
// the reason it gave up. Also on standard error.
void report(const Options &o, const std::string &line, bool ready)
{
    if (!ready)
        orvhost::log_line(line);
    if (o.ready_fd >= 0) {
        const std::string text = (ready ? std::string("ready") : line) + "\n";
        if (write(o.ready_fd, text.data(), text.size()) < 0) {
        }
        close(o.ready_fd);
    }
}

// $XDG_CONFIG_HOME/orv/machine.reg, or ~/.config/orv/machine.reg.
bool default_hive(std::string *path, std::string *why)
{
    const std::string base = orvwire::config_home();
    if (base.empty()) {
        *why = "neither XDG_CONFIG_HOME nor HOME names a folder for the registry file (use --hive)";
        return false;
    }
    // made with the folders missing above it
    const std::string folder = base + "/orv";
    if (!orvwire::private_folder(folder, why))
        return false;
    *path = folder + "/machine.reg";
    return true;
}

// Loads the registry file. A file with an error is kept aside under a new
// name (so the next save does not overwrite what the user had) and the host
// starts with an empty registry: the name it was kept under ("" when none).
std::string load_hive(const std::string &path)
{
    ULONG line = 0;
    const NTSTATUS s = CmLoadRegistryFile(path.c_str(), &line);
    if (NT_SUCCESS(s) || s == STATUS_OBJECT_NAME_NOT_FOUND)
        return {};
    const std::string aside = path + ".bad-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    const bool kept = std::rename(path.c_str(), aside.c_str()) == 0;
    orvhost::log_line("the registry file " + path + " has an error in line " + std::to_string(line) +
                      (kept ? "; kept as " + aside + ", starting with an empty registry"
                            : "; it cannot be moved aside: " + std::string(std::strerror(errno))));
    return kept ? aside : std::string();
}

orvhost::Server *g_server = nullptr;

// The host's lock file, held for the life of the process with the host's
// process id in it, and emptied before it is let go: a pid left in it
// would name whatever process has that number later.
class HostLock {
public:
    explicit HostLock(int fd) : fd_(fd) {}
    ~HostLock()
    {
        if (ftruncate(fd_, 0) != 0) {
        }
        close(fd_);
    }
    HostLock(const HostLock &) = delete;
    HostLock &operator=(const HostLock &) = delete;

private:
    int fd_;
};

void on_signal(int)
{
    if (g_server != nullptr)
        g_server->stop();
}

}  // namespace

int main(int argc, char **argv)
{
    orvfd::open_standard_descriptors();
    Options o;
    const int parsed = parse(argc, argv, &o);
    if (parsed != 0)
        return parsed < 0 ? 0 : parsed;
    signal(SIGPIPE, SIG_IGN);
    // A host that a program under a file-size limit started has that limit:
    // a registry or log write past it fails as a full disk does, rather
    // than end the host.
    signal(SIGXFSZ, SIG_IGN);

    std::string folder, why;
    if (!orvwire::runtime_folder(&folder, &why)) {
        report(o, "no runtime folder: " + why, false);
        return 1;
    }
    // one host per user: the lock is held for the life of the process
    const std::string lock_path = orvwire::host_lock_path(folder);
    const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) {
        report(o, "another device host runs for this user (process " + std::to_string(orvwire::pid_in(lock_path)) + ")",
               false);
        return 1;
    }
    const HostLock held(lock);
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(lock, 0) != 0 || pwrite(lock, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    }

    if (o.hive.empty() && !default_hive(&o.hive, &why)) {
        report(o, why, false);
        return 1;
    }
    const std::string aside = load_hive(o.hive);

    orvhost::Drivers drivers;
    std::string warning;
    if (!drivers.load(&why, &warning)) {
        report(o, why, false);
        return 1;
    }
    if (!warning.empty())
        orvhost::log_line("running without the still-image filter: " + warning);
    orvhost::Devices devices(drivers, kProgram);
    orvhost::ServerOptions options;
    options.folder = folder;
    options.hive = o.hive;
    options.queue_limit = o.queue_limit_mib << 20;
    {
        orvhost::Server server(devices, options);
        if (!server.listen(&why)) {
            report(o, why, false);
            return 1;
        }
        for (unsigned n = 1; n <= o.devices; ++n) {
            orvhost::PlugOptions plug;
            plug.number = n;
            plug.lines = o.lines;
            std::string text;
            if (!devices.plug_or_wait(plug, &text))
                orvhost::log_line("device " + std::to_string(n) + " is not plugged in: " + text);
        }
        // A host that cannot keep the registry would lose every change the
        // drivers and programs make: it does not start, and a file that was
        // there stays as it was.
        if (!server.save_hive(&why)) {
            devices.clear();
            if (!aside.empty())
                std::rename(aside.c_str(), o.hive.c_str());
            report(o, why, false);
            return 1;
        }
        g_server = &server;
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        // a hang-up (the terminal it was started from closed) ends it as
        // SIGTERM does, its registry saved
        for (const int number : {SIGTERM, SIGINT, SIGHUP})
            sigaction(number, &sa, nullptr);
        orvhost::log_line("serving " + orvwire::socket_path(folder) + " (process " + std::to_string(getpid()) +
                          "), registry " + o.hive);
        report(o, "", true);
        server.run();
        g_server = nullptr;
        devices.clear();
        server.save_hive();
    }
    orvhost::log_line("stopped");
    return 0;
}
