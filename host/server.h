// The device host's server: every program that connects to the host's socket
// gets a session that runs its requests on the program side of the kernel
// layer in this process (files on device interfaces, device I/O control,
// reads, the setup API's snapshot, notices, the registry) and sends back the
// answers, notices and event signals (kernel/hostwire.h).
//
// Each session has a reader thread, which takes the program's messages in
// order and starts its requests (a request that waits in a driver does not
// hold it up), and a writer thread, which sends what is queued for the
// program in order. Drivers' completions, notices and event signals only
// queue; a program whose queue grows beyond the limit (it stopped reading) is
// dropped, so no program can hold up the host or another program.
#pragma once

#include <array>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices.h"
#include "requests.h"

namespace orvhost {

class Session;

struct ServerOptions {
    std::string folder;                // the runtime folder with the socket
    std::string hive;                  // the registry file ("" keeps none)
    size_t queue_limit = 64u << 20;    // bytes waiting for one program before it is dropped
};

class Server {
public:
    Server(Devices &devices, ServerOptions options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds <folder>/orvd.sock (0600) and listens. The caller holds the host's lock.
    bool listen(std::string *why);
    // Serves programs until stop(); then drops every program.
    void run();
    // Ends run(); safe from a signal handler.
    void stop();

    // The programs with a file open on the device of that instance id
    // ("<program> (process <pid>)", comma-separated; "" when none).
    std::string users_of(const std::string &instance_id);
    // Saves the registry file when the registry changed since the last save.
    // When it cannot be written: false, and the cause in `why`; without
    // `why` the host logs it, once until a save works again.
    bool save_hive(std::string *why = nullptr);
    // The files programs hold open, so that a program refused an object
    // that is open as often as it may be (a pin with every instance taken)
    // learns who holds it.
    // A file that closes is still held until its close is done (the
    // driver may hold a pin a little while it closes): note_closing before
    // the close, note_closed after.
    void note_open(HANDLE file, const std::string &path, const std::string &who);
    void note_closing(HANDLE file);
    void note_closed(HANDLE file);
    // A pin a program holds was given another data format (the request's
    // bytes).
    void note_format(HANDLE file, const std::vector<uint8_t> &format);
    // The pins programs hold open on the filter at `filter`, with their
    // sizes and holders (`asker`: the program asking), in one step.
    std::vector<orvwire::PinOpen> pins_open(const std::string &filter, const std::string &asker);
    // A program (its session's number) registered its events for the
    // button with the still-image filter of a file's device (`twain`: the
    // second client's pair), or let them go (`held` false); a program that
    // ends waits no more.
    void note_button_events(HANDLE file, uint32_t session, bool twain, bool held);
    void forget_button_events(uint32_t session);
    // Whether a program waits for the button of the device with that
    // instance id.
    bool button_waited(const std::string &instance_id);
    // The programs holding what `path` opens, separated by ", ".
    std::string holders(const std::string &path);
    Devices &devices() { return devices_; }
    // Takes back the devices waited for whose holder has ended (before a
    // program is told which devices there are), and logs it.
    void take_back_ended();
    // What a file a program holds opens (as note_open keeps it; "" when
    // none is noted).
    std::string object_held(HANDLE file);
    // The gate of the device a path of its interfaces names (its part of
    // the path, as the host keys devices), held while a pin of that device
    // opens and while a switch of its video standard or source looks for
    // other programs' streams and is made: no pin of the device opens
    // between the look and the switch, and a switch the device is slow to
    // make holds back the pin opens of that device alone.
    std::mutex &pin_gate(const std::string &path);
    const ServerOptions &options() const { return options_; }

private:
    void reap(bool all);
    // The programs holding a file whose object `opens` picks, separated by ", ".
    std::string programs_holding(const std::function<bool(const std::string &)> &opens);

    Devices &devices_;
    ServerOptions options_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::mutex sessions_lock_;
    std::vector<std::shared_ptr<Session>> sessions_;
    uint32_t next_session_ = 1;
    struct OpenFile {
        std::string object;  // what its path opens
        std::string who;     // the program holding it
        uint32_t width = 0, height = 0;  // a pin's: the picture size of its video data format
        bool closing = false;
    };
    std::mutex files_lock_;
    std::map<HANDLE, OpenFile> files_;
    std::mutex gates_lock_;
    std::map<std::string, std::unique_ptr<std::mutex>> pin_gates_;  // by a device's part of its paths
    // by a device's part of its interface paths: the sessions whose button
    // events its filter holds (the service's pair, the second client's; 0: none)
    std::map<std::string, std::array<uint32_t, 2>> button_waiters_;
    std::mutex hive_lock_;
    unsigned long saved_changes_ = 0;
    bool saved_once_ = false;
    bool save_failing_ = false;  // the last save failed (and was said)
};

// The host's log (standard error): one line, with the program's name.
void log_line(const std::string &text);

// Whether a peer may use this host: it runs as the host's user. The refusal
// for the peer otherwise.
bool peer_allowed(int fd, std::string *refusal);

}  // namespace orvhost
