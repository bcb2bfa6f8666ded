// A program for the host tests: it reaches the devices through the user's
// device host and does one thing, reporting on standard output line by line.
//
//   host_probe pid [blocked]        the host's process id ("host N"); blocked: with the end
//                                   signals blocked, as the snapshot service has them
//   host_probe read [device] [preview]
//                                   captures frames until killed ("frame N IDENT" each), from
//                                   the capture pin or the preview pin
//   host_probe stall [device] [n]   queues n reads, lets frames flow ("ready") and stops itself (SIGSTOP)
//   host_probe reopen N WxH [preview]
//                                   opens the capture pin (or the preview pin) at that size (YUY2)
//                                   and closes it again, N times ("refused: holders" for each open
//                                   refused as busy, then "done R" with the count refused)
//   host_probe hold DEVICE STATE   opens the capture pin, sets it to STATE (stop, pause or run) and
//                                   holds it, reading nothing, until killed ("open")
//   host_probe i2c HANDLE           an I2C read into a buffer handle it did not map ("error E")
//   host_probe switch [device]      switches the device to NTSC_M through the decoder's standard
//                                   ("switching" before, "switched E" after, with its error)
//   host_probe hello SOCKET         greets a host's socket by hand ("welcome" or "refused: why")
//   host_probe fds FILE CLOSED [in-process]
//                                   takes two frames of the capture pin, through the host or from a
//                                   device it plugs in itself, then writes into FILE what is on the
//                                   standard descriptors it was started without (CLOSED: a bit each,
//                                   1 << n), "N: target" each, then "done": the platform's own
//                                   descriptors stay above them
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices.h"
#include "host_fixture.h"
#include "kernel/hostlink.h"
#include "orvmini/custom_control.h"

namespace {

void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool connect_host()
{
    DEVICE_HOST_OPTIONS o{};
    o.ProgramName = "host_probe";
    o.StartHost = TRUE;
    if (DeviceHostConnect(&o) == ERROR_SUCCESS)
        return true;
    char why[512];
    DeviceHostMessage(why, sizeof why);
    say(std::string("cannot connect: ") + why);
    return false;
}

std::string capture_path(int argc, char **argv, int at)
{
    const size_t index = argc > at ? std::strtoul(argv[at], nullptr, 10) : 0;
    auto paths = host_test::capture_filters();
    return index < paths.size() ? paths[index] : std::string();
}

int read_frames(const std::string &path, bool preview)
{
    host_test::Capture c;
    DWORD e = c.open(path, 720, 576, MEDIASUBTYPE_YUY2, preview ? PINNAME_VIDEO_PREVIEW : PINNAME_VIDEO_CAPTURE);
    if (e != ERROR_SUCCESS) {
        say("cannot open " + path + ": " + std::to_string(e));
        return 1;
    }
    c.submit(4);
    for (unsigned n = 0;; ++n) {
        ks::Frame *done = nullptr;
        if (c.pin.wait(&done, INFINITE) != ERROR_SUCCESS || done->error != ERROR_SUCCESS) {
            say("ended " + std::to_string(done != nullptr ? done->error : 0));
            return 1;
        }
        say("frame " + std::to_string(n) + " " + std::to_string(host_test::ident_frame(done->data)));
        c.pin.submit(done);
    }
}

// Queues the reads while the pin pauses, lets the frames flow and stops at
// once, so that every frame it asked for waits for it at the host.
int stall(const std::string &path, unsigned reads)
{
    host_test::Capture c;
    if (c.open(path) != ERROR_SUCCESS || c.pin.set_state(KSSTATE_PAUSE) != ERROR_SUCCESS ||
        c.submit(reads) != ERROR_SUCCESS || c.pin.set_state(KSSTATE_RUN) != ERROR_SUCCESS) {
        say("cannot open " + path);
        return 1;
    }
    say("ready");
    raise(SIGSTOP);
    return 0;
}

// Opens the capture pin and sets it to `state` ("stop", "pause" or "run",
// reading nothing), then holds it until killed ("open").
int hold(const std::string &path, const std::string &state)
{
    host_test::Capture c;
    const KSSTATE to = state == "run" ? KSSTATE_RUN : state == "pause" ? KSSTATE_PAUSE : KSSTATE_STOP;
    if (c.open(path) != ERROR_SUCCESS || (to != KSSTATE_STOP && c.pin.set_state(KSSTATE_PAUSE) != ERROR_SUCCESS) ||
        (to == KSSTATE_RUN && c.pin.set_state(KSSTATE_RUN) != ERROR_SUCCESS)) {
        say("cannot open " + path);
        return 1;
    }
    say("open");
    for (;;)
        pause();
}

int i2c(ULONG handle)
{
    ks::Filter f;
    auto paths = host_test::capture_filters();
    if (paths.empty() || f.open(paths[0]) != ERROR_SUCCESS) {
        say("no filter");
        return 1;
    }
    say("error " + std::to_string(host_test::read_decoder_identity(f, handle, 4)));
    return 0;
}

// The greeting by hand, as a program of another user would send it.
int hello(const std::string &socket_path)
{
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        say(std::string("cannot connect: ") + std::strerror(errno));
        return 1;
    }
    orvwire::Hello h;
    h.pid = static_cast<uint32_t>(getpid());
    h.program = "host_probe";
    orvwire::send_message(fd, orvwire::encode(orvwire::ProgramMessage(h)));
    orvwire::Reassembler r;
    std::string why;
    orvwire::HostMessage m;
    if (orvwire::receive_message(fd, r, &why) != orvwire::Received::Message ||
        !orvwire::decode(r.data(), r.size(), &m, &why)) {
        say("no answer " + why);
        return 1;
    }
    if (auto *refused = std::get_if<orvwire::Refused>(&m))
        say("refused: " + refused->reason);
    else
        say("welcome");
    return 0;
}

// Two frames of the first device's capture pin, then what the descriptors
// of `closed` hold into the file.
int descriptors(const std::string &report, unsigned closed, bool in_process)
{
    orvhost::Drivers drivers;
    std::unique_ptr<orvhost::Device> device;
    std::string why, warning;
    if (in_process) {
        orvhost::PlugOptions o;
        o.holder = "host_probe";
        if (drivers.load(&why, &warning))
            device = orvhost::Device::plug(drivers, o, &why);
    }
    std::string text;
    if (in_process ? device == nullptr : !connect_host()) {
        text = "no device: " + why + "\n";
    } else {
        // (two frames: the frame path is done with the first one, and what it
        // loads then, once)
        host_test::Capture c;
        ks::Frame *done = nullptr;
        const auto paths = host_test::capture_filters();
        if (paths.empty() || c.open(paths[0]) != ERROR_SUCCESS || c.submit(2) != ERROR_SUCCESS ||
            c.pin.wait(&done, 10000) != ERROR_SUCCESS || c.pin.wait(&done, 10000) != ERROR_SUCCESS)
            text = "no frame\n";
        for (int fd = 0; fd <= 2; ++fd) {
            if ((closed & (1u << fd)) == 0)
                continue;
            char target[256] = {};
            const std::string link = "/proc/self/fd/" + std::to_string(fd);
            if (readlink(link.c_str(), target, sizeof target - 1) > 0)
                text += std::to_string(fd) + ": " + target + "\n";
        }
    }
    text += "done\n";
    const int out = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written = out >= 0 && write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (out >= 0)
        close(out);
    return written ? 0 : 1;
}

int reopen(unsigned times, const std::string &size, bool preview)
{
    LONG width = 0, height = 0;
    if (std::sscanf(size.c_str(), "%dx%d", &width, &height) != 2)
        return 2;
    const std::string path = capture_path(0, nullptr, 0);
    unsigned refused = 0;
    for (unsigned n = 0; n < times; ++n) {
        host_test::Capture c;
        const DWORD e =
            c.open(path, width, height, MEDIASUBTYPE_YUY2, preview ? PINNAME_VIDEO_PREVIEW : PINNAME_VIDEO_CAPTURE);
        if (e == ERROR_BUSY) {
            char holders[512] = "";
            DeviceHostHolders(holders, sizeof holders);
            say(std::string("refused: ") + holders);
            ++refused;
        } else if (e != ERROR_SUCCESS) {
            say("cannot open " + path + ": " + std::to_string(e));
            return 1;
        }
    }
    say("done " + std::to_string(refused));
    return 0;
}

int switch_standard(const std::string &path)
{
    ks::Filter filter;
    if (filter.open(path) != ERROR_SUCCESS) {
        say("cannot open " + path);
        return 1;
    }
    say("switching");
    KSPROPERTY_VIDEODECODER_S r{};
    r.Value = KS_AnalogVideo_NTSC_M;
    const DWORD e = filter.set_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &r);
    say("switched " + std::to_string(e));
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const std::string op = argv[1];
    if (op == "hello" && argc > 2)
        return hello(argv[2]);
    if (op == "fds" && argc > 3)
        return descriptors(argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)),
                           argc > 4 && std::string(argv[4]) == "in-process");
    if (op == "pid" && argc > 2 && std::string(argv[2]) == "blocked") {
        sigset_t ends;
        sigemptyset(&ends);
        sigaddset(&ends, SIGTERM);
        sigaddset(&ends, SIGINT);
        sigaddset(&ends, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &ends, nullptr);
    }
    if (!connect_host())
        return 1;
    if (op == "pid") {
        say("host " + std::to_string(DeviceHostProcessId()));
        return 0;
    }
    if (op == "read")
        return read_frames(capture_path(argc, argv, 2), argc > 3 && std::string(argv[3]) == "preview");
    if (op == "stall")
        return stall(capture_path(argc, argv, 2), argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 8);
    if (op == "reopen" && argc > 3)
        return reopen(static_cast<unsigned>(std::atoi(argv[2])), argv[3],
                      argc > 4 && std::string(argv[4]) == "preview");
    if (op == "switch")
        return switch_standard(capture_path(argc, argv, 2));
    if (op == "hold" && argc > 3)
        return hold(capture_path(argc, argv, 2), argv[3]);
    if (op == "i2c" && argc > 2)
        return i2c(static_cast<ULONG>(std::strtoul(argv[2], nullptr, 0)));
    return 2;
}
