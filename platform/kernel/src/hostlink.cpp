// Finding, starting and reaching the device host.
#include "kernel/hostlink.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/descriptors.h"

namespace orvwire {

namespace {

// Reads errno as it stands on entry, so it has to be called directly after the failed call, before
// another library call can overwrite the value.
std::string text_of_errno(const char *what, const std::string &path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Sends one operation of the control tool's kind and waits for its answer;
// false (with `failure`) when the host went away or answered nonsense.
bool control_exchange(int fd, Control operation, Answer *answer, std::string *failure)
{
    if (!send_message(fd, encode(ProgramMessage(operation)))) {
        *failure = "the device host went away";
        return false;
    }
    // One reassembler serves the whole wait, because other messages may come in ahead of the
    // answer that is wanted.
    Reassembler r;
    for (;;) {
        std::string why;
        if (receive_message(fd, r, &why) != Received::Message) {
            *failure = "the device host went away" + (why.empty() ? std::string() : ": " + why);
            return false;
        }
        HostMessage m;
        if (!decode(r.data(), r.size(), &m, &why)) {
            *failure = "the device host's answer is malformed: " + why;
            return false;
        }
        auto *a = std::get_if<Answer>(&m);
        // An answer to another operation is passed over just like a notice, so the caller must
        // give the operation an id that tells its answer apart on this connection.
        if (a == nullptr || a->id != operation.id)
            continue;  // notices and the like are not for the caller
        *answer = std::move(*a);
        return true;
    }
}

// One operation on a connection of its own to the running host of the
// folder (none is started); false when no host answered it in time.
bool ask_host_once(const std::string &folder, const std::string &program, Control operation, Answer *answer)
{
    Link link = connect_host(folder, program);
    if (link.fd < 0)
        return false;
    // The limit holds for each receive, not for the whole exchange. When it runs out, recvmsg
    // fails with EAGAIN, which receive_message reports as Broken, and the exchange ends.
    timeval wait{10, 0};  // a host that hangs does not hang the program
    setsockopt(link.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // The connection carries this one operation, so a fixed id is enough to match its answer.
    operation.id = 1;
    std::string failure;
    const bool answered = control_exchange(link.fd, operation, answer, &failure);
    close(link.fd);
    return answered;
}

}  // namespace

// Makes each missing folder with mode 0700 and leaves existing ones as they are. EEXIST also
// counts when a file has the name, so true does not prove that the last part is a folder;
// private_folder looks again for that reason. On false, errno tells why.
bool make_folders(const std::string &path)
{
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    // from the top down, so that each folder made is made in one already there
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string folder = path.substr(0, end);
        // A prefix that ends in a slash comes from "//" or a trailing slash; its folder was
        // already handled in the step before, so it is skipped.
        if (folder.back() != '/' && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (end == std::string::npos)
            return true;
    }
}

// Makes the folder when it is missing and then accepts it only as a real folder of this user that
// is closed to everyone else. It changes nothing about an existing folder with the wrong owner or
// mode; it refuses, with the reason in `why`.
bool private_folder(const std::string &path, std::string *why)
{
    if (!make_folders(path)) {
        *why = text_of_errno("cannot make the folder", path);
        return false;
    }
    struct stat st {};
    // lstat and not stat: a symbolic link must show up as a link here, otherwise the checks below
    // would judge the folder it points to.
    if (lstat(path.c_str(), &st) != 0) {
        *why = text_of_errno("cannot look at the folder", path);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = path + " is not a folder (a link or a file is in its place); remove it";
        return false;
    }
    if (st.st_uid != geteuid()) {
        *why = path + " belongs to user " + std::to_string(st.st_uid) + ", not to this user";
        return false;
    }
    // 077 covers all group and other bits. Mode 0755 leaves 055 and is refused with "755" in the
    // text; 0700 leaves 0 and passes.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
        *why = path + " may be entered by other users (mode " + mode + "); it must be 0700";
        return false;
    }
    return true;
}

namespace {

// Opens without O_TRUNC, since the file may hold the text of a process that has the lock now, and
// that text is read when the lock is refused. Close-on-exec keeps a started program from
// inheriting the descriptor, and with it the lock.
int open_lock(const std::string &path)
{
    return orvfd::above_standard(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
}

bool sockaddr_of(const std::string &path, sockaddr_un *addr, std::string *why)
{
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // The comparison is >= because the closing zero needs a byte too; the copy below takes size()
    // + 1 bytes and would otherwise run past sun_path.
    if (path.size() >= sizeof addr->sun_path) {
        *why = "the socket path is too long: " + path;
        return false;
    }
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

void pause_briefly()
{
    timespec t{0, 50 * 1000 * 1000};
    nanosleep(&t, nullptr);
}

// Starts the host with a pipe on which it says when it is ready (a line
// "ready") or why it gave up. The host is a grandchild in a session of its
// own, so it outlives the program that started it and is nobody's zombie.
bool spawn_host(const std::string &folder, const std::string &program, std::string *why)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        *why = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    // The log path and the argument list are made before the fork, because building strings
    // allocates memory, which the child of a threaded program must not do.
    const std::string log = host_log_path(folder);
    const char *argv[] = {program.c_str(), "--ready-fd", "3", nullptr};
    static const char kCannotRun[] = "cannot run the device host program\n";
    const pid_t child = fork();
    if (child < 0) {
        *why = std::string("cannot start the device host: ") + std::strerror(errno);
        close(ready[0]);
        close(ready[1]);
        return false;
    }
    if (child == 0) {
        // only calls that are safe after fork in a program with threads
        setsid();
        if (fork() != 0)
            _exit(0);
        // the host takes signals as a program of its own: none blocked or
        // ignored because the starter had them so (the snapshot service
        // blocks the end signals, which would make the host deaf to kill)
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (int number = 1; number < NSIG; ++number)
            sigaction(number, &standard, nullptr);  // the few the system keeps refuse quietly
        // the pipe's end becomes descriptor 3: first out of the way of the
        // ones it is put on (a starter without standard descriptors got
        // low numbers for the pipe)
        int report = ready[1];
        // Moving the pipe to 4 or above also makes sure that dup2 onto 3 is a real copy. A dup2 of
        // a descriptor onto itself would leave close-on-exec set, and the host would lose its
        // pipe.
        if (report <= 3)
            report = fcntl(report, F_DUPFD_CLOEXEC, 4);
        int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (null >= 0)
            dup2(null, 0);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // The copy at 3 does not carry close-on-exec, so it survives the exec and matches the
        // "--ready-fd 3" argument.
        dup2(report, 3);
        // the host gets these four alone: every other descriptor the starter
        // holds (its own files and sockets, and what it inherited itself)
        // goes at the exec
        if (close_range(4, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            const long last = sysconf(_SC_OPEN_MAX);
            for (int fd = 4; fd < (last > 0 && last < 65536 ? last : 65536); ++fd)
                fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        execv(program.c_str(), const_cast<char *const *>(argv));
        // Reached only when execv failed. The line goes through the same pipe as the host's own
        // report, and the starter recognises it by its text.
        if (write(3, kCannotRun, sizeof kCannotRun - 1) < 0) {
        }
        _exit(127);
    }
    // The starter must drop its own writing end: otherwise the read below would never see the end
    // of the pipe when the host dies without a word.
    close(ready[1]);
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::string line;
    char c;
    // Reads byte by byte up to the first newline or the end of the pipe. This blocks until the
    // host reports or its end of the pipe closes; there is no time limit here.
    for (;;) {
        ssize_t n = read(ready[0], &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        // Text beyond kMaxText is still read but dropped, so that the loop reaches the newline
        // without the string growing further.
        if (line.size() < kMaxText)
            line.push_back(c);
    }
    close(ready[0]);
    if (line == "ready")
        return true;
    if (line == "cannot run the device host program")
        *why = "cannot run the device host program " + program;
    else if (line.empty())
        *why = "the device host " + program + " ended while starting; see " + log;
    else
        *why = "the device host did not start: " + line;
    return false;
}

// The claim file's name: the instance id with every character but letters,
// digits, '&', '_' and '-' written as %XX.
std::string claim_file(const std::string &instance_id)
{
    std::string name;
    // The characters are taken as unsigned because isalnum is undefined for negative values other
    // than EOF, which bytes above 127 could become.
    for (unsigned char c : instance_id) {
        if (std::isalnum(c) || c == '&' || c == '_' || c == '-') {
            name.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            name += hex;
        }
    }
    return name;
}

}  // namespace

// A relative value in either variable is passed over as if it were not set. The result is empty
// when neither gives an absolute path, so callers have to check for that.
std::string config_home()
{
    if (const char *config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        return config;
    if (const char *home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::string(home) + "/.config";
    return "";
}

// `folder` is written only on success, and `why` may be null. An empty XDG_RUNTIME_DIR counts as
// unset, while a relative one is an error and does not fall back to /tmp.
bool runtime_folder(std::string *folder, std::string *why)
{
    std::string ignored;
    if (why == nullptr)
        why = &ignored;
    const char *xdg = std::getenv("XDG_RUNTIME_DIR");
    std::string path;
    if (xdg != nullptr && *xdg != '\0') {
        if (xdg[0] != '/') {
            *why = std::string("XDG_RUNTIME_DIR is not an absolute path: ") + xdg;
            return false;
        }
        path = std::string(xdg) + "/orv";
    } else {
        // User 1000 gets "/tmp/orv-1000". Anyone may create names in /tmp, so the owner and mode
        // checks of private_folder matter most for this path.
        path = "/tmp/orv-" + std::to_string(geteuid());
    }
    if (!private_folder(path, why))
        return false;
    *folder = path;
    return true;
}

std::string socket_path(const std::string &folder) { return folder + "/orvd.sock"; }
std::string host_lock_path(const std::string &folder) { return folder + "/orvd.lock"; }
std::string host_log_path(const std::string &folder) { return folder + "/orvd.log"; }
std::string claims_path(const std::string &folder) { return folder + "/claims"; }

// Gives the number written in the file, whether or not anyone holds the lock now; only trying the
// lock tells whether that process still has it. 0 means no file, an empty one, or text that does
// not begin with a number.
uint32_t pid_in(const std::string &lock_file)
{
    int fd = open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[32] = {};
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return 0;
    return static_cast<uint32_t>(std::strtoul(buf, nullptr, 10));
}

// "tool (process 4321)" gives 4321. The search runs from the end, so a program name that contains
// the same mark does not mislead it. Numbers above INT_MAX give 0, as they would turn negative as
// a pid_t.
uint32_t pid_of_holder(const std::string &holder)
{
    const std::string mark = "(process ";
    const size_t at = holder.rfind(mark);
    if (at == std::string::npos)
        return 0;
    const unsigned long pid = std::strtoul(holder.c_str() + at + mark.size(), nullptr, 10);
    return pid <= static_cast<unsigned long>(INT_MAX) ? static_cast<uint32_t>(pid) : 0;
}

DeviceClaim::~DeviceClaim()
{
    if (fd_ >= 0)
        close(fd_);  // the lock goes with the descriptor
}

namespace {

// The holder a claim file names, as "<program> (process <pid>)".
std::string holder_in(int fd)
{
    char text[256] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    std::string who = n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
    while (!who.empty() && (who.back() == '\n' || who.back() == ' '))
        who.pop_back();
    return who;
}

// Asks the host of the folder to give up the device for this program. True
// when it did; else `said` is why not (the programs that use the device
// through it), or empty when it could not be asked.
bool host_gives_up(const std::string &folder, const std::string &instance_id, const std::string &program,
                   std::string *said)
{
    said->clear();
    Control c;
    c.op = ControlOp::Yield;
    c.instance = instance_id;
    Answer a;
    if (!ask_host_once(folder, program, c, &a))
        return false;
    if (a.status == 0)
        return true;
    *said = a.text;
    return false;
}

}  // namespace

// The claim is the flock on a file per device; the text in it only names the holder. A claim file
// left with old text therefore blocks nobody. Returns null with `why` set on failure; unlike in
// runtime_folder, `why` must not be null. `held_by` is filled only when another holder is the
// reason.
std::unique_ptr<DeviceClaim> DeviceClaim::take(const std::string &instance_id, const std::string &holder,
                                               std::string *why, bool ask_host, std::string *held_by)
{
    if (held_by != nullptr)
        held_by->clear();
    std::string folder;
    if (!runtime_folder(&folder, why))
        return nullptr;
    const std::string claims = claims_path(folder);
    if (mkdir(claims.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = "cannot make " + claims + ": " + std::strerror(errno);
        return nullptr;
    }
    const std::string path = claims + "/" + claim_file(instance_id);
    int fd = open_lock(path);
    if (fd < 0) {
        *why = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read before the host is asked, because the text decides whether the host is the holder
        // at all.
        std::string who = holder_in(fd);
        // the device host gives up a device no program uses through it
        const uint32_t host = pid_in(host_lock_path(folder));
        bool taken = false;
        std::string serving;
        // The closing parenthesis is part of the search, so that host 12 is not taken for the
        // holder "(process 123)".
        if (ask_host && host != 0 && who.find("(process " + std::to_string(host) + ")") != std::string::npos) {
            if (host_gives_up(folder, instance_id, holder, &serving)) {
                // The host's yes does not hand over the lock; it only frees it. The lock has to be
                // tried again, and another process may win in between.
                taken = flock(fd, LOCK_EX | LOCK_NB) == 0;
                who = holder_in(fd);  // when another process was quicker
                serving.clear();
            }
        }
        if (!taken) {
            close(fd);
            if (who.empty())
                who = "another process";
            if (held_by != nullptr)
                *held_by = who;
            *why = "the device " + instance_id + " is in use by " + who + (serving.empty() ? "" : ", for " + serving);
            return nullptr;
        }
    }
    const std::string text = holder + " (process " + std::to_string(getpid()) + ")\n";
    // The file is emptied first, because a shorter text written over a longer one would leave the
    // old tail behind it.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        // the claim holds without its text; a refusal then names no holder
    }
    std::unique_ptr<DeviceClaim> c(new DeviceClaim());
    c->fd_ = fd;
    return c;
}

// Asks the kernel who is at the other end, instead of relying on something the peer sends. `uid`
// is untouched on false.
bool peer_uid(int fd, uid_t *uid)
{
    ucred cred{};
    socklen_t size = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
        return false;
    *uid = cred.uid;
    return true;
}

// The flag stays set until reset, so an abort that comes before the connection exists is not lost:
// watch then refuses the descriptor. The shutdown happens under the lock, which keeps unwatch, and
// the close after it, from slipping in between.
void LinkAbort::abort()
{
    std::lock_guard<std::mutex> hold(lock_);
    aborted_ = true;
    if (fd_ >= 0)
        shutdown(fd_, SHUT_RDWR);  // the greeting's wait ends at once
}

void LinkAbort::reset()
{
    std::lock_guard<std::mutex> hold(lock_);
    aborted_ = false;
}

bool LinkAbort::aborted()
{
    std::lock_guard<std::mutex> hold(lock_);
    return aborted_;
}

// False means that the abort came first; the descriptor is then not recorded, and the caller has
// to close it and stop.
bool LinkAbort::watch(int fd)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (aborted_)
        return false;
    fd_ = fd;
    return true;
}

void LinkAbort::unwatch()
{
    std::lock_guard<std::mutex> hold(lock_);
    fd_ = -1;
}

namespace {

// The host's side of the connection: its user, then Hello and Welcome. The
// fault and its reason in `link` when it fails, else the host's process id.
void greet(int fd, const std::string &path, const std::string &program, Link *link)
{
    uid_t uid;
    // The user is compared before Hello is sent, so nothing about this program goes to a socket
    // served by someone else.
    if (!peer_uid(fd, &uid) || uid != geteuid()) {
        link->fault = LinkFault::Refused;
        link->why = "the device host socket " + path + " is not served by this user";
        return;
    }
    Hello hello;
    hello.pid = static_cast<uint32_t>(getpid());
    hello.program = program.substr(0, kMaxText);
    Reassembler r;
    HostMessage answer;
    std::string why;
    // Starts as Broken so that a failed send lands in the same branch as a failed receive.
    Received got = Received::Broken;
    if (send_message(fd, encode(ProgramMessage(hello))))
        got = receive_message(fd, r, &why);
    if (got != Received::Message || !decode(r.data(), r.size(), &answer, &why)) {
        link->fault = LinkFault::Broken;
        link->why = "the device host did not answer the greeting" + (why.empty() ? std::string() : ": " + why);
        return;
    }
    if (const auto *refused = std::get_if<Refused>(&answer)) {
        link->fault = LinkFault::Refused;
        link->why = refused->reason;
        return;
    }
    const auto *welcome = std::get_if<Welcome>(&answer);
    if (welcome == nullptr) {
        link->fault = LinkFault::Broken;
        link->why = "the device host answered the greeting with something else";
        return;
    }
    link->host_pid = welcome->pid;
}

}  // namespace

// On success the caller owns link.fd; on every failure the socket is closed here and fault and why
// say what happened. Only NotRunning invites starting a host, which is how connect_or_start uses
// it.
Link connect_host(const std::string &folder, const std::string &program, LinkAbort *abort)
{
    Link link;
    sockaddr_un addr;
    const std::string path = socket_path(folder);
    if (!sockaddr_of(path, &addr, &link.why)) {
        link.fault = LinkFault::Broken;
        return link;
    }
    // SOCK_SEQPACKET keeps packet boundaries: one sendmsg arrives as one recvmsg, and the packet
    // heads and reassembly build on that.
    int fd = orvfd::above_standard(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (fd < 0) {
        link.fault = LinkFault::Broken;
        link.why = std::string("cannot make a socket: ") + std::strerror(errno);
        return link;
    }
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // ENOENT means there is no socket file; ECONNREFUSED means there is one but nobody listens
        // on it, as after a host that ended without removing it.
        link.fault = errno == ENOENT || errno == ECONNREFUSED ? LinkFault::NotRunning : LinkFault::Broken;
        link.why = link.fault == LinkFault::NotRunning ? "no device host runs (" + path + ")"
                                                       : text_of_errno("cannot reach the device host at", path);
        close(fd);
        return link;
    }
    if (abort != nullptr && !abort->watch(fd)) {
        link.fault = LinkFault::Broken;
        link.why = "the connection to the device host was given up";
        close(fd);
        return link;
    }
    greet(fd, path, program, &link);
    // Once closed, the number can be given to a new file, and a late abort would shut that one
    // down. Unwatching therefore comes before both the close and the handover to the caller.
    if (abort != nullptr)
        abort->unwatch();  // before the number can name another file
    if (link.fault != LinkFault::None) {
        close(fd);
        return link;
    }
    link.fd = fd;
    return link;
}

// `text` serves both outcomes: the host's own text when it answered, the transport failure when it
// did not. False alone does not tell the two apart.
bool control_call(int fd, Control operation, std::string *text)
{
    Answer a;
    if (!control_exchange(fd, operation, &a, text))
        return false;
    *text = a.text;
    return a.status == 0;
}

// An empty list can mean that the host waits for nothing, but also that no host answered.
// `holders` is left alone in the second case.
std::vector<std::string> devices_host_waits_for(const std::string &program, std::vector<std::string> *holders)
{
    std::string folder, why;
    Control c;
    c.op = ControlOp::List;
    Answer a;
    if (!runtime_folder(&folder, &why) || !ask_host_once(folder, program, c, &a))
        return {};
    if (holders != nullptr)
        *holders = std::move(a.holders);
    return a.names;
}

std::string beside_program(const std::vector<std::string> &relative)
{
    char self[PATH_MAX];
    // readlink does not end its result with a zero, so one byte is kept back for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    self[n] = '\0';
    std::string dir(self);
    // Cuts the program's own name: "/opt/x/bin/tool" gives "/opt/x/bin", and the candidate
    // "../bin/orvd" is tried from there. The first readable candidate wins.
    dir = dir.substr(0, dir.rfind('/'));
    for (const std::string &candidate : relative) {
        const std::string path = dir + "/" + candidate;
        if (access(path.c_str(), R_OK) == 0)
            return path;
    }
    return {};
}

// The order is the environment variable, the places beside the program, then PATH. The variable is
// taken without looking whether the file exists, so a wrong value shows up only when the host is
// started.
std::string default_host_program()
{
    const char *env = std::getenv("ORV_DEVICE_HOST_PROGRAM");
    if (env != nullptr && *env != '\0')
        return env;
    const std::string beside = beside_program({"orvd", "../bin/orvd"});
    if (!beside.empty())
        return beside;
    const char *search = std::getenv("PATH");
    std::string paths = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
    // With <=, a PATH that ends in ':' gets one last round with an empty entry. Empty entries are
    // skipped by end > at; otherwise they would turn into "/orvd" in the root folder.
    for (size_t at = 0; at <= paths.size();) {
        size_t end = paths.find(':', at);
        if (end == std::string::npos)
            end = paths.size();
        const std::string path = paths.substr(at, end - at) + "/orvd";
        if (end > at && access(path.c_str(), X_OK) == 0)
            return path;
        at = end + 1;
    }
    return "orvd";
}

// Tries to connect and, if no host runs and `start` is set, starts one under start.lock, so that
// of several programs arriving together only one does so. Any fault but NotRunning, a refusal for
// instance, is returned at once without another try.
Link connect_or_start(const std::string &folder, const std::string &program, bool start,
                      const std::string &host_program, LinkAbort *abort)
{
    const std::string host = host_program.empty() ? default_host_program() : host_program;
    Link link;
    for (int attempt = 0; attempt < 100; ++attempt) {
        link = connect_host(folder, program, abort);
        if (link.fault != LinkFault::NotRunning || !start || (abort != nullptr && abort->aborted()))
            return link;
        int starting = open_lock(folder + "/start.lock");
        if (starting < 0) {
            link.fault = LinkFault::Broken;
            link.why = text_of_errno("cannot open", folder + "/start.lock");
            return link;
        }
        while (flock(starting, LOCK_EX) != 0 && errno == EINTR) {
        }
        // another program may have started it meanwhile
        link = connect_host(folder, program, abort);
        if (link.fault != LinkFault::NotRunning) {
            close(starting);
            return link;
        }
        int running = open_lock(host_lock_path(folder));
        // The lock is only tried, to learn whether a host process is alive. It is closed again
        // before spawn_host, since keeping it would make the new host's lock look taken.
        const bool free = running >= 0 && flock(running, LOCK_EX | LOCK_NB) == 0;
        if (running >= 0)
            close(running);
        if (free) {
            std::string why;
            const bool ready = spawn_host(folder, host, &why);
            close(starting);
            if (!ready) {
                link.fault = LinkFault::NotRunning;
                link.why = why;
                return link;
            }
            // The new host has reported ready, so the next round connects without a pause.
            continue;
        }
        // a host holds its lock but does not answer yet, or any more
        close(starting);
        // Runs only after start.lock is released, so other starters are not held up. With 50 ms a
        // round, 100 rounds wait about five seconds in pauses before giving up.
        pause_briefly();
    }
    link.fault = LinkFault::Broken;
    link.why = "the device host (process " + std::to_string(pid_in(host_lock_path(folder))) +
               ") holds its lock but does not answer";
    return link;
}

bool send_message(int fd, const std::vector<uint8_t> &message)
{
    return send_segments(fd, {Segment{message.data(), message.size()}});
}

// Splits the pieces over as many packets as needed without copying them. False may come after some
// packets have already gone, which leaves the receiver with an unfinished message. Nothing here
// locks, so two threads must not send on one descriptor at once, or their packets would mix.
bool send_segments(int fd, const std::vector<Segment> &message)
{
    constexpr size_t room = kPacketBytes - kPacketHead;
    size_t total = 0;
    for (const Segment &s : message)
        total += s.size;
    size_t piece = 0, offset = 0;  // where the next packet's bytes start
    size_t sent_total = 0;
    // A do loop, because a message without bytes still has to go out as one packet that is only a
    // head.
    do {
        const size_t n = std::min(room, total - sent_total);
        uint8_t head[kPacketHead] = {0, 0, 0, 0};
        iovec parts[64];
        size_t count = 0;
        parts[count++] = {head, kPacketHead};
        // One packet takes at most 63 pieces beside its head. A message of 100 small pieces goes
        // as 63 and then 37, even if all the bytes would fit into one packet.
        for (size_t want = n; want > 0 && count < 64;) {
            const Segment &s = message[piece];
            const size_t take = std::min(want, s.size - offset);
            parts[count++] = {const_cast<uint8_t *>(s.data) + offset, take};
            want -= take;
            offset += take;
            if (offset == s.size) {
                ++piece;
                offset = 0;
            }
        }
        msghdr m{};
        m.msg_iov = parts;
        m.msg_iovlen = count;
        size_t in_packet = 0;
        for (size_t i = 1; i < count; ++i)
            in_packet += parts[i].iov_len;
        // Counted from what was really gathered, not from `n`, which is too high when the 63
        // pieces ran out first. The head is filled in only now; parts[0] already points to it.
        head[0] = sent_total + in_packet < total ? kPacketMore : 0;
        ssize_t sent;
        do {
            // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that
            // could end the program.
            sent = sendmsg(fd, &m, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent != static_cast<ssize_t>(kPacketHead + in_packet))
            return false;
        sent_total += in_packet;
        // Steps over empty pieces at a packet's end, so the next packet starts at a piece with
        // bytes left.
        while (piece < message.size() && offset == message[piece].size) {  // empty pieces
            ++piece;
            offset = 0;
        }
    } while (sent_total < total);
    return true;
}

// The descriptor travels with a single packet, so a message too long for one is refused before
// anything is sent. The kernel gives the receiver a descriptor of its own; `passed` stays open
// here and remains the caller's to close.
bool send_message_with(int fd, const std::vector<uint8_t> &message, int passed)
{
    if (message.size() > kPacketBytes - kPacketHead)
        return false;
    uint8_t head[kPacketHead] = {0, 0, 0, 0};
    iovec parts[2] = {{head, kPacketHead}, {const_cast<uint8_t *>(message.data()), message.size()}};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = 2;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &passed, sizeof passed);
    ssize_t sent;
    do {
        sent = sendmsg(fd, &m, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(kPacketHead + message.size());
}

namespace {

// Descriptors that came with a packet: the first to `passed` when it waits
// for one, the rest closed.
void take_descriptors(msghdr *m, int *passed)
{
    for (cmsghdr *c = CMSG_FIRSTHDR(m); c != nullptr; c = CMSG_NXTHDR(m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // CMSG_LEN(0) is the length of the header alone. With two descriptors of 4 bytes each, 8
        // bytes remain, which gives a count of 2.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            // The caller has to set *passed to a negative value beforehand; a value of 0 or more
            // means that it has one, and further descriptors are closed.
            if (passed != nullptr && *passed < 0)
                *passed = orvfd::above_standard(fd);
            else
                close(fd);
        }
    }
}

}  // namespace

// Collects packets until `r` reports a whole message, whose bytes are then in `r`. A descriptor
// may already be in *passed when the result is not Message, so the caller has to look after it in
// that case too.
Received receive_message(int fd, Reassembler &r, std::string *why, int *passed)
{
    for (;;) {
        uint8_t head[kPacketHead];
        // The room is asked for again for each packet, as the place for the next bytes moves on
        // while a message grows.
        iovec parts[2] = {{head, kPacketHead}, {r.room(), kPacketBytes - kPacketHead}};
        alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
        msghdr m{};
        m.msg_iov = parts;
        m.msg_iovlen = 2;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t n = recvmsg(fd, &m, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        // Comes before the checks for errors, because descriptors are already open in this process
        // once recvmsg returns; a refused packet would otherwise leave them open.
        if (n > 0)
            take_descriptors(&m, passed);
        // Each packet sent by this code has at least a head, so zero bytes can only mean that the
        // other end has closed.
        if (n == 0)
            return Received::Closed;
        if (n < 0) {
            if (errno == ECONNRESET)
                return Received::Closed;
            *why = std::string("receive: ") + std::strerror(errno);
            return Received::Broken;
        }
        // The kernel cuts a packet that exceeds the buffers and drops the rest, so its message can
        // no longer be put together.
        if (m.msg_flags & MSG_TRUNC) {
            *why = "a packet larger than allowed";
            return Received::Broken;
        }
        switch (r.commit(head, static_cast<size_t>(n))) {
        case Reassembler::More:
            continue;
        case Reassembler::Complete:
            return Received::Message;
        case Reassembler::Error:
            *why = r.why();
            return Received::Broken;
        }
    }
}

}  // namespace orvwire
