// Finding and reaching the device host (C++): the user's runtime folder, the
// host's socket and locks in it, starting the host on demand, and whole
// messages on the socket (kernel/hostwire.h says what they hold).
//
//   <runtime>/orvd.sock   the host's SOCK_SEQPACKET socket (0600)
//   <runtime>/orvd.lock   held (flock) by the running host; holds its process id
//   <runtime>/start.lock  held by a program while it starts the host, so that
//                         two starters never make two hosts
//   <runtime>/orvd.log    what a host started on demand writes
//   <runtime>/claims/     a file per device, held by whoever runs its drivers
//
// <runtime> is $XDG_RUNTIME_DIR/orv, or /tmp/orv-<uid> when XDG_RUNTIME_DIR is
// not set. Either is created with mode 0700 and used only when it is a folder
// (not a link) of this user that nobody else may enter.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/hostwire.h"

namespace orvwire {

bool runtime_folder(std::string *folder, std::string *why);
// The user's configuration folder: $XDG_CONFIG_HOME when it names one (an
// absolute path), else ~/.config; "" when neither names one. Nothing is made.
std::string config_home();
// Makes the folder and every folder missing above it, each with mode 0700
// (what is there is left as it is: the caller looks at what it got); false
// (errno set) when one cannot be made.
bool make_folders(const std::string &path);
// A folder of this user that nobody else may enter: made (0700, with the
// folders missing above it) when missing; refused (false, `why`) when it is
// a link, another user's, or open to others.
bool private_folder(const std::string &path, std::string *why);
std::string socket_path(const std::string &folder);
std::string host_lock_path(const std::string &folder);
std::string host_log_path(const std::string &folder);
std::string claims_path(const std::string &folder);
// The process id a lock file names (0 when none).
uint32_t pid_in(const std::string &lock_file);
// The process id a holder's text names, "<program> (process <pid>)" (0 when
// none).
uint32_t pid_of_holder(const std::string &holder);

// A device of the simulated bus in use by one process (the device host, or
// a program that runs the drivers itself): a lock on a file named after the
// device in <runtime>/claims, with the holder's name and process id in it.
// The lock goes with the process, so a killed holder's claim is free again.
class DeviceClaim {
public:
    ~DeviceClaim();
    DeviceClaim(const DeviceClaim &) = delete;
    DeviceClaim &operator=(const DeviceClaim &) = delete;
    // The claim, or NULL with the reason: in use ("the device <id> is in
    // use by <holder> (process <pid>)"), or no runtime folder. With
    // `ask_host` (a program that runs the drivers itself), a device the
    // device host holds is asked of it: the host gives up a device that no
    // program uses through it (and takes it back once the claim is free
    // again); else the reason names the programs that use it ("... in use
    // by orvd (process <pid>), for <program> (process <pid>)"). When another
    // process has the claim, `held_by` (when given) names it ("<program>
    // (process <pid>)"); else it is left empty.
    static std::unique_ptr<DeviceClaim> take(const std::string &instance_id, const std::string &holder,
                                             std::string *why, bool ask_host = false, std::string *held_by = nullptr);

private:
    DeviceClaim() = default;
    int fd_ = -1;
};

// The user the peer of a Unix socket runs as.
bool peer_uid(int fd, uid_t *uid);

// Why a connection was not made.
enum class LinkFault { None, NotRunning, Refused, Broken };

struct Link {
    int fd = -1;             // the connected socket, after Welcome
    uint32_t host_pid = 0;
    LinkFault fault = LinkFault::None;
    std::string why;         // for the user
};

// Lets one thread give up the connections another thread is making:
// abort() shuts down the socket of the attempt under way (a host that took
// the connection but never answers the greeting then no longer holds that
// thread) and makes every later attempt fail at once, until reset().
class LinkAbort {
public:
    void abort();
    void reset();
    bool aborted();
    // For the connecting thread: the connected socket abort() shuts down
    // (false: aborted already), until unwatch(), which comes before the
    // socket is closed or handed on.
    bool watch(int fd);
    void unwatch();

private:
    std::mutex lock_;
    int fd_ = -1;
    bool aborted_ = false;
};

// Connects to the host of the folder: the socket, the host's user checked
// against ours (SO_PEERCRED), Hello sent and Welcome read. `abort` (when
// given) may end the attempt from another thread.
Link connect_host(const std::string &folder, const std::string &program, LinkAbort *abort = nullptr);
// The same, and when no host answers and `start` is set, starts `host_program`
// (empty: default_host_program()) under the start lock and waits until it
// is ready or has given up (its reason is in `why`).
Link connect_or_start(const std::string &folder, const std::string &program, bool start,
                      const std::string &host_program, LinkAbort *abort = nullptr);
// One operation of the control tool's kind on a connection: true when the
// host did it; `text` is its answer (what it did, or why not).
bool control_call(int fd, Control operation, std::string *text);
// The devices the user's device host waits for because a program that runs
// the drivers itself holds them, a line each ("device 1 (<instance id>) is in
// use by <program> (process <pid>); ..."), and in `holders` (when given) who
// holds each ("<program> (process <pid>)"); none when no host runs.
std::vector<std::string> devices_host_waits_for(const std::string &program,
                                                std::vector<std::string> *holders = nullptr);
// $ORV_DEVICE_HOST_PROGRAM, else "orvd" beside the running program (or in
// ../bin from it), else "orvd" on the PATH.
std::string default_host_program();
// The first of the files, named relative to the running program's folder,
// that can be read ("" when none).
std::string beside_program(const std::vector<std::string> &relative);

// Whole messages on a connected socket. send_message is safe against a peer
// that went away (no SIGPIPE); a sender sends one message at a time.
bool send_message(int fd, const std::vector<uint8_t> &message);
bool send_segments(int fd, const std::vector<Segment> &message);
// A message that fits one packet, with a descriptor passed along (SCM_RIGHTS).
bool send_message_with(int fd, const std::vector<uint8_t> &message, int passed);
enum class Received { Message, Closed, Broken };
// Blocks until a whole message came: `r.data()` holds it. Broken: a
// malformed or oversized packet, or a receive error (`why`).
// A descriptor that came with the message goes to `passed` (when given and
// no other is waiting there); any other that came is closed.
Received receive_message(int fd, Reassembler &r, std::string *why, int *passed = nullptr);

}  // namespace orvwire
