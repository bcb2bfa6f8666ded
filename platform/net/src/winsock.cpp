// Winsock over POSIX sockets. The sockets are non-blocking underneath; every
// wait goes through wait_for(), which on the real clock is poll() and on the
// virtual clock a wait of the platform that the layer's own sends, receives,
// connections and closes wake. On the virtual clock a wait for data that a
// socket of this program has already sent to it (or a connection or close it
// has made) waits for the data in real time and lets no virtual time pass, so
// servers run in the program take part in tests on the virtual clock. A
// socket connected to a peer outside this program (a server on the loopback
// that another process runs) lives on real time: its waits are real ones,
// their time-outs in real milliseconds, and no virtual time passes meanwhile.
#include "net/winsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "kernel/ke.h"
#include "kernel/user.h"
#include "net/test.h"

namespace winsock {
namespace {

// Also the cap that select keeps finite time-outs below. In wait_for a time-out of 0 means one
// look and no wait, whereas a 0 in a Record's time-outs means none, so send and recv turn that 0
// into kForever before they wait.
constexpr DWORD kForever = INFINITE;

// An address as the system filled it in. Equality looks at the first length bytes alone, so both
// sides need a length set by the same kind of call; a length of 0 stands for no address.
struct Address {
    sockaddr_storage bytes{};
    socklen_t length = 0;
    bool operator==(const Address &o) const
    {
        return length == o.length && std::memcmp(&bytes, &o.bytes, length) == 0;
    }
};

// What the layer knows of one socket beyond its descriptor. The counters and flags exist so that
// on_its_way can tell, on the virtual clock, whether a wait will be ended by something this
// program has already done. They are changed under g_lock, often by a call on the other end's
// socket.
struct Record {
    int fd = -1;
    bool listening = false;
    Address local, peer;
    // What sockets of this program have sent to this one and it has taken.
    uint64_t incoming = 0, taken = 0;
    // Raised by connect before the system call and lowered by accept, or by connect again when it
    // fails.
    unsigned connecting = 0;   // a listener: connections made to it, not yet accepted
    bool peer_closed = false;  // a socket of this program closed the other end
    bool connect_here = false; // a connect to a listener of this program is under way
    bool outside = false;      // connected (or connecting) to a peer outside this program
    DWORD receive_timeout = 0, send_timeout = 0;
};

// Guards the globals below and the bookkeeping in the records. It is not recursive: find and add
// take it themselves, so they must not be called with it held, and no wait may start under it,
// since the thread that would end the wait needs it too.
std::mutex g_lock;
// Shared pointers, because a call looks its record up under g_lock and goes on using it after
// letting go; the record then outlives the map entry that closesocket erases.
std::map<SOCKET, std::shared_ptr<Record>> g_sockets;
// Handles are counted up and not reused, and they are not the POSIX descriptors; a closed handle
// therefore keeps failing with WSAENOTSOCK even when the system hands its descriptor number out
// again.
SOCKET g_next = 0x100;
int g_started = 0;
int g_fail_startup = 0;
std::set<HANDLE> g_waiters;  // events of threads waiting on the virtual clock

void set_error(int e) { SetLastError(static_cast<DWORD>(e)); }

// EPIPE counts as a reset because a send to a closed connection reports it that way, MSG_NOSIGNAL
// having kept the signal off. Errors without a case of their own come out as WSAEINVAL.
int from_errno(int e)
{
    switch (e) {
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNRESET:
    case EPIPE:
        return WSAECONNRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ENOTCONN:
        return WSAENOTCONN;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EPROTONOSUPPORT:
        return WSAEPROTONOSUPPORT;
    case EFAULT:
        return WSAEFAULT;
    case EINTR:
        return WSAEINTR;
    default:
        return WSAEINVAL;
    }
}

// On an unknown handle the thread's last error is already set, so callers just return their
// failure value on null.
std::shared_ptr<Record> find(SOCKET s)
{
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = g_sockets.find(s);
    if (it == g_sockets.end()) {
        set_error(WSAENOTSOCK);
        return nullptr;
    }
    return it->second;
}

// The socket of a send or receive, and its buffer checked.
std::shared_ptr<Record> find_with_buffer(SOCKET s, const void *buffer, int length)
{
    auto r = find(s);
    // A null buffer passes when the length is 0, as nothing is read or written through it.
    if (r != nullptr && (length < 0 || (buffer == nullptr && length > 0))) {
        set_error(WSAEFAULT);
        return nullptr;
    }
    return r;
}

// Wakes every thread waiting on the virtual clock to look again. g_lock held.
void wake_waiters()
{
    for (HANDLE e : g_waiters)
        SetEvent(e);
}

// The socket of this program at the other end of r's connection. g_lock held.
Record *peer_of(const Record &r)
{
    // Without a peer address there is nothing to match; two unconnected sockets must not be taken
    // for a pair.
    if (r.peer.length == 0)
        return nullptr;
    // The two ends of a connection hold mirrored addresses: one's local is the other's peer. A
    // listener is skipped because it shares its local address with the sockets accepted from it.
    // The result is null when the other end is outside the program or not in g_sockets yet, and
    // the pointer is good only while g_lock is held.
    for (auto &[handle, other] : g_sockets)
        if (!other->listening && other->local == r.peer && other->peer == r.local)
            return other.get();
    return nullptr;
}

// Compares port and address rather than whole Addresses, since a listener on INADDR_ANY takes
// connections to an address other than the one it is bound to. Both sides are in network order, so
// no conversion is needed.
bool same_port_listener(const Record &l, const Address &target)
{
    if (!l.listening || l.local.bytes.ss_family != AF_INET || target.bytes.ss_family != AF_INET)
        return false;
    const auto &a = reinterpret_cast<const sockaddr_in &>(l.local.bytes);
    const auto &b = reinterpret_cast<const sockaddr_in &>(target.bytes);
    return a.sin_port == b.sin_port && (a.sin_addr.s_addr == INADDR_ANY || a.sin_addr.s_addr == b.sin_addr.s_addr);
}

// Whatever r waits for (events) is sure to come from a socket of this
// program. g_lock held.
bool on_its_way(const Record &r, short events)
{
    // With 100 bytes sent and 60 taken, 40 are still to come or waiting, so a read is sure to end.
    // The counters are compared and not subtracted: a receiver can take bytes before the sender
    // has got g_lock to count them, and taken is then briefly the larger. A closed peer also
    // counts, because end of stream makes a socket readable.
    if ((events & POLLIN) != 0 && (r.incoming > r.taken || r.peer_closed || (r.listening && r.connecting > 0)))
        return true;
    // Room to send is not counted as sure, since it depends on the other side reading; such a
    // waiter sleeps until recv wakes it. Only a connect to a listener in this program is certain
    // to finish.
    return (events & POLLOUT) != 0 && r.connect_here;
}

bool virtual_clock() { return KeTestClockMode() != KeClockReal; }

struct Watch {
    std::shared_ptr<Record> record;
    short events;
};

// Waits until one of the sockets is ready for its events or the time-out (ms,
// kForever) has passed on the platform clock. The ready ones' revents, or all
// zero at the time-out.
std::vector<short> wait_for(const std::vector<Watch> &watch, DWORD timeout)
{
    std::vector<pollfd> fds;
    for (const Watch &w : watch)
        fds.push_back(pollfd{w.record->fd, w.events, 0});
    auto result = [&] {
        std::vector<short> r;
        for (const pollfd &p : fds)
            r.push_back(p.revents);
        return r;
    };
    // One socket that is not outside is enough to put the whole wait on the virtual clock.
    bool outside = true;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        for (const Watch &w : watch)
            outside = outside && w.record->outside;
    }
    if (!virtual_clock() || outside) {
        const DWORD start = GetTickCount();
        // poll starts afresh after a signal (EINTR), so the time left is worked out again each
        // round. The subtraction is unsigned and stays right when the tick count wraps: from
        // 0xFFFFFFF0 to 0x10 gives 32 ms.
        for (;;) {
            DWORD left = kForever;
            if (timeout != kForever) {
                const DWORD spent = GetTickCount() - start;
                left = spent >= timeout ? 0 : timeout - spent;
            }
            const int n = ::poll(fds.data(), fds.size(), left == kForever ? -1 : static_cast<int>(left));
            if (n >= 0 || errno != EINTR)
                return n > 0 ? result() : std::vector<short>(fds.size(), 0);
        }
    }
    // A manual-reset event: it stays set until the next round resets it, however long this thread
    // takes to reach its wait.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const DWORD start = GetTickCount();
    std::vector<short> out(fds.size(), 0);
    for (;;) {
        // The order matters: reset and register the event, then poll, then sleep. Something that
        // happens after the poll found nothing sets the event, and the wait below returns at once.
        // Were the event reset after the poll, that wake would be lost and the thread could sleep
        // on.
        bool sure = false;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            ResetEvent(event);
            g_waiters.insert(event);
            for (const Watch &w : watch)
                sure = sure || on_its_way(*w.record, w.events);
        }
        // Sure to come: wait for it in real time, no virtual time passes.
        const int n = ::poll(fds.data(), fds.size(), sure ? 10000 : 0);
        // Looked at before the time-out, so a socket that is ready wins even with a time-out of 0.
        // poll also reports errors and hang-ups nobody asked for; they count as ready, and the
        // caller's next system call then finds out the reason.
        if (n > 0) {
            out = result();
            break;
        }
        const DWORD spent = GetTickCount() - start;
        if (timeout != kForever && spent >= timeout)
            break;
        // When the data was sure, the poll has already waited in real time, so the loop just looks
        // again. Otherwise this is where virtual time may pass: a wake or the end of the time-out
        // leads to one more round, and the poll there has the last word. The time left cannot be 0
        // here, as the check above has left the loop by then.
        if (!sure)
            WaitForSingleObject(event, timeout == kForever ? INFINITE : timeout - spent);
    }
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_waiters.erase(event);
    }
    CloseHandle(event);
    return out;
}

// False means the time-out passed. True can also mean an error on the socket, so callers retry
// their system call instead of assuming success.
bool wait_one(const std::shared_ptr<Record> &r, short events, DWORD timeout)
{
    return wait_for({Watch{r, events}}, timeout)[0] != 0;
}

// Asks the system instead of keeping what the caller passed, because the system may have chosen
// the port or address itself (a bind to port 0, a connect without a bind). peer_of depends on
// these exact values. Called with g_lock held, as other threads compare them.
void note_addresses(Record *r)
{
    r->local.length = sizeof r->local.bytes;
    ::getsockname(r->fd, reinterpret_cast<sockaddr *>(&r->local.bytes), &r->local.length);
    r->peer.length = sizeof r->peer.bytes;
    // Fails for a socket that is not connected, such as a listener; the length of 0 then marks
    // that there is no peer.
    if (::getpeername(r->fd, reinterpret_cast<sockaddr *>(&r->peer.bytes), &r->peer.length) != 0)
        r->peer.length = 0;
}

// Takes g_lock itself, so the caller must have released it.
SOCKET add(std::shared_ptr<Record> r)
{
    std::lock_guard<std::mutex> hold(g_lock);
    const SOCKET s = g_next++;
    g_sockets[s] = std::move(r);
    return s;
}

// The record gethostbyname hands out points into these, one set per thread, so a lookup in one
// thread leaves another's result alone.
thread_local hostent t_host;
thread_local in_addr t_address;
thread_local char *t_list[2];
thread_local char *t_aliases[1];
thread_local char t_name[256];

}  // namespace

int WSAStartup(uint16_t version, WSADATA *data)
{
    if (data == nullptr)
        return WSAEFAULT;
    // The low byte is the major version and the high byte the minor one: 0x0101 is 1.1 and passes,
    // 0x0001 is 1.0 and is refused, 0x0002 is 2.0 and passes, though the answer below is still
    // 1.1.
    if ((version & 0xFF) < 1 || ((version & 0xFF) == 1 && (version >> 8) < 1))
        return WSAVERNOTSUPPORTED;
    std::lock_guard<std::mutex> hold(g_lock);
    // Comes before the count goes up, so a start that is made to fail needs no WSACleanup. Errors
    // of this call are returned and not put in the last error.
    if (g_fail_startup != 0)
        return g_fail_startup;
    std::memset(data, 0, sizeof *data);
    data->wVersion = MAKEWORD(1, 1);
    data->wHighVersion = MAKEWORD(1, 1);
    std::strcpy(data->szDescription, "Winsock over POSIX sockets");
    std::strcpy(data->szSystemStatus, "Running");
    data->iMaxSockets = 0xFFFF;
    ++g_started;
    return 0;
}

int WSACleanup()
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_started == 0) {
        set_error(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    --g_started;
    return 0;
}

int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int error) { set_error(error); }

// Needs a successful WSAStartup that WSACleanup has not yet matched. Only TCP over IPv4 is made,
// and the descriptor is non-blocking so that blocking happens in wait_for, on the right clock.
SOCKET socket(int af, int type, int protocol)
{
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_started == 0) {
            set_error(WSANOTINITIALISED);
            return INVALID_SOCKET;
        }
    }
    if (af != AF_INET || type != SOCK_STREAM || (protocol != 0 && protocol != IPPROTO_TCP)) {
        set_error(af != AF_INET ? WSAEAFNOSUPPORT : WSAEPROTONOSUPPORT);
        return INVALID_SOCKET;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        set_error(from_errno(errno));
        return INVALID_SOCKET;
    }
    auto r = std::make_shared<Record>();
    r->fd = fd;
    return add(r);
}

int connect(SOCKET s, const sockaddr *name, int length)
{
    auto r = find(s);
    if (r == nullptr)
        return SOCKET_ERROR;
    if (name == nullptr || length <= 0 || static_cast<size_t>(length) > sizeof(sockaddr_storage)) {
        set_error(WSAEFAULT);
        return SOCKET_ERROR;
    }
    Address target;
    std::memcpy(&target.bytes, name, static_cast<size_t>(length));
    target.length = static_cast<socklen_t>(length);
    {
        // Done before the system call so that both sides are ready for it: the listener's count
        // makes a wait in accept sure, connect_here makes the wait below sure, and outside picks
        // the clock that wait runs on. The wake lets a thread already asleep in accept see the new
        // count.
        std::lock_guard<std::mutex> hold(g_lock);
        for (auto &[h, l] : g_sockets)
            if (same_port_listener(*l, target)) {
                ++l->connecting;
                r->connect_here = true;
            }
        r->outside = !r->connect_here;
        wake_waiters();
    }
    int rc = ::connect(r->fd, name, static_cast<socklen_t>(length));
    int error = rc == 0 ? 0 : errno;
    // A non-blocking connect goes on in the background. The socket turns writable when it has
    // ended either way, and SO_ERROR tells which: 0 for connected, else the errno.
    if (error == EINPROGRESS) {
        wait_one(r, POLLOUT, kForever);
        socklen_t size = sizeof error;
        ::getsockopt(r->fd, SOL_SOCKET, SO_ERROR, &error, &size);
    }
    std::lock_guard<std::mutex> hold(g_lock);
    r->connect_here = false;
    if (error != 0) {
        // Takes back what was added above, or an accept on that listener would go on believing a
        // connection is on its way. The check for 0 keeps the unsigned count from wrapping.
        for (auto &[h, l] : g_sockets)
            if (same_port_listener(*l, target) && l->connecting > 0)
                --l->connecting;
        set_error(from_errno(error));
        return SOCKET_ERROR;
    }
    // From here on peer_of can find this socket from the other end.
    note_addresses(r.get());
    return 0;
}

int bind(SOCKET s, const sockaddr *name, int length)
{
    auto r = find(s);
    if (r == nullptr)
        return SOCKET_ERROR;
    // Lets a server bind again to a port whose earlier connections are still winding down.
    const int one = 1;
    ::setsockopt(r->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(r->fd, name, static_cast<socklen_t>(length)) != 0) {
        set_error(from_errno(errno));
        return SOCKET_ERROR;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    note_addresses(r.get());
    return 0;
}

int listen(SOCKET s, int backlog)
{
    auto r = find(s);
    if (r == nullptr)
        return SOCKET_ERROR;
    if (::listen(r->fd, backlog) != 0) {
        set_error(from_errno(errno));
        return SOCKET_ERROR;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    // From now on connect recognises this socket as a listener of this program, and peer_of passes
    // over it.
    r->listening = true;
    note_addresses(r.get());
    return 0;
}

SOCKET accept(SOCKET s, sockaddr *address, int *length)
{
    auto r = find(s);
    if (r == nullptr)
        return INVALID_SOCKET;
    // Tries first and waits only when nothing is queued. The loop is needed because a wake is no
    // promise: another thread may have accepted the connection in between.
    for (;;) {
        sockaddr_storage from{};
        socklen_t size = sizeof from;
        const int fd = ::accept4(r->fd, reinterpret_cast<sockaddr *>(&from), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            auto c = std::make_shared<Record>();
            c->fd = fd;
            {
                std::lock_guard<std::mutex> hold(g_lock);
                // Clients in other processes are not counted, so the count can be 0 although a
                // connection came.
                if (r->connecting > 0)
                    --r->connecting;
                note_addresses(c.get());
            }
            if (address != nullptr && length != nullptr) {
                // Copies no more than the caller has room for but reports the full size: with room
                // for 8 bytes of a 16-byte address, 8 are copied and the length becomes 16.
                const int n = std::min(*length, static_cast<int>(size));
                std::memcpy(address, &from, static_cast<size_t>(std::max(n, 0)));
                *length = static_cast<int>(size);
            }
            return add(c);
        }
        if (errno != EAGAIN && errno != EINTR) {
            set_error(from_errno(errno));
            return INVALID_SOCKET;
        }
        wait_one(r, POLLIN, kForever);
    }
}

// Returns only when the whole buffer has gone or an error ends it; a length of 0 returns 0 without
// a system call. The time-out covers the call as a whole: with 500 ms allowed and 200 spent, the
// next wait gets 300.
int send(SOCKET s, const char *buffer, int length, int flags)
{
    auto r = find_with_buffer(s, buffer, length);
    if (r == nullptr)
        return SOCKET_ERROR;
    const DWORD start = GetTickCount();
    int sent = 0;
    while (sent < length) {
        const ssize_t n = ::send(r->fd, buffer + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<int>(n);
            std::lock_guard<std::mutex> hold(g_lock);
            // Credits the bytes to the receiving socket when it belongs to this program, so its
            // waits know that data is coming; the wake then makes a sleeping reader look again.
            if (Record *p = peer_of(*r))
                p->incoming += static_cast<uint64_t>(n);
            wake_waiters();
            continue;
        }
        if (errno != EAGAIN && errno != EINTR) {
            set_error(from_errno(errno));
            return SOCKET_ERROR;
        }
        DWORD left = kForever;
        if (r->send_timeout != 0) {
            const DWORD spent = GetTickCount() - start;
            if (spent >= r->send_timeout) {
                set_error(WSAETIMEDOUT);
                return SOCKET_ERROR;
            }
            left = r->send_timeout - spent;
        }
        wait_one(r, POLLOUT, left);
    }
    return sent;
}

// Returns as soon as some data is there, which may be less than length; 0 is the end of the
// stream. Data already queued is taken without a wait, whatever the time-out.
int recv(SOCKET s, char *buffer, int length, int flags)
{
    auto r = find_with_buffer(s, buffer, length);
    if (r == nullptr)
        return SOCKET_ERROR;
    for (;;) {
        const ssize_t n = ::recv(r->fd, buffer, static_cast<size_t>(length), 0);
        if (n >= 0) {
            std::lock_guard<std::mutex> hold(g_lock);
            r->taken += static_cast<uint64_t>(n);
            wake_waiters();  // room for the sender
            return static_cast<int>(n);
        }
        if (errno != EAGAIN && errno != EINTR) {
            set_error(from_errno(errno));
            return SOCKET_ERROR;
        }
        if (!wait_one(r, POLLIN, r->receive_timeout != 0 ? r->receive_timeout : kForever)) {
            set_error(WSAETIMEDOUT);
            return SOCKET_ERROR;
        }
    }
}

int shutdown(SOCKET s, int how)
{
    auto r = find(s);
    if (r == nullptr)
        return SOCKET_ERROR;
    if (::shutdown(r->fd, how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : SHUT_RDWR) != 0) {
        set_error(from_errno(errno));
        return SOCKET_ERROR;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    // Closing only the receiving side sends the peer nothing, so its reads are not marked as sure
    // to end.
    if (how != SD_RECEIVE)
        if (Record *p = peer_of(*r))
            p->peer_closed = true;
    wake_waiters();
    return 0;
}

int closesocket(SOCKET s)
{
    std::shared_ptr<Record> r;
    {
        // The peer is marked, the entry erased, the descriptor closed and the waiters woken under
        // one hold of g_lock. A reader at the other end then sees peer_closed once it wakes, and
        // waits in real time for the end of stream.
        std::lock_guard<std::mutex> hold(g_lock);
        auto it = g_sockets.find(s);
        if (it == g_sockets.end()) {
            set_error(WSAENOTSOCK);
            return SOCKET_ERROR;
        }
        r = it->second;
        if (Record *p = peer_of(*r))
            p->peer_closed = true;
        g_sockets.erase(it);
        ::close(r->fd);
        wake_waiters();
    }
    return 0;
}

int setsockopt(SOCKET s, int level, int option, const char *value, int length)
{
    auto r = find(s);
    if (r == nullptr)
        return SOCKET_ERROR;
    // Other options are refused with WSAEINVAL rather than ignored.
    if (level != SOL_SOCKET || (option != SO_RCVTIMEO && option != SO_SNDTIMEO) || value == nullptr ||
        length < static_cast<int>(sizeof(DWORD))) {
        set_error(WSAEINVAL);
        return SOCKET_ERROR;
    }
    DWORD ms;
    // Copied because a char pointer need not be aligned for a DWORD. The value is kept in the
    // record and not handed to the system, whose own time-outs have no effect on non-blocking
    // descriptors.
    std::memcpy(&ms, value, sizeof ms);
    std::lock_guard<std::mutex> hold(g_lock);
    (option == SO_RCVTIMEO ? r->receive_timeout : r->send_timeout) = ms;
    return 0;
}

int getsockname(SOCKET s, sockaddr *name, int *length)
{
    auto r = find(s);
    if (r == nullptr)
        return SOCKET_ERROR;
    if (name == nullptr || length == nullptr || *length <= 0) {
        set_error(WSAEFAULT);
        return SOCKET_ERROR;
    }
    socklen_t size = static_cast<socklen_t>(*length);
    if (::getsockname(r->fd, name, &size) != 0) {
        set_error(from_errno(errno));
        return SOCKET_ERROR;
    }
    *length = static_cast<int>(size);
    return 0;
}

void FdZero(fd_set *set) { set->fd_count = 0; }

void FdSet(SOCKET s, fd_set *set)
{
    // A socket already in the set is not added twice, and a full set of 64 leaves the call without
    // effect.
    if (!FdIsSet(s, set) && set->fd_count < sizeof set->fd_array / sizeof *set->fd_array)
        set->fd_array[set->fd_count++] = s;
}

bool FdIsSet(SOCKET s, const fd_set *set)
{
    return set != nullptr && std::find(set->fd_array, set->fd_array + set->fd_count, s) != set->fd_array + set->fd_count;
}

// Gathers the three sets into one list for wait_for, then rewrites each set to hold just its ready
// sockets. An unknown handle or a negative time-out fails before a set is changed; after a
// time-out all given sets are empty.
int select(int, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, const timeval *timeout)
{
    std::vector<Watch> watch;
    std::vector<std::pair<fd_set *, unsigned>> places;  // where each watch came from
    for (fd_set *set : {readfds, writefds, exceptfds}) {
        if (set == nullptr)
            continue;
        const short events = set == readfds ? POLLIN : set == writefds ? POLLOUT : POLLPRI;
        for (unsigned i = 0; i < set->fd_count; ++i) {
            auto r = find(set->fd_array[i]);
            if (r == nullptr)
                return SOCKET_ERROR;
            watch.push_back(Watch{r, events});
            places.emplace_back(set, i);
        }
    }
    DWORD ms = kForever;
    if (timeout != nullptr) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0) {
            set_error(WSAEINVAL);
            return SOCKET_ERROR;
        }
        // Seconds and microseconds to milliseconds, the rest dropped: 1 s and 500000 us give 1500.
        // Held to kForever - 1 so that a very long time-out does not turn into an endless one:
        // 5000000 s would be 5000000000 ms and becomes 4294967294.
        const long long total = static_cast<long long>(timeout->tv_sec) * 1000 + timeout->tv_usec / 1000;
        ms = static_cast<DWORD>(std::min<long long>(total, kForever - 1));
    }
    const std::vector<short> ready = watch.empty() ? std::vector<short>{} : wait_for(watch, ms);
    // With no sockets to watch, select is a plain sleep on the platform clock.
    if (watch.empty() && ms != kForever)
        Sleep(ms);
    // Collected apart from the sets, because places refers to positions in them that must still
    // hold their old sockets. If only the second of three is ready, the set ends up with a count
    // of 1 and that socket first. A socket ready in two sets counts twice.
    std::vector<SOCKET> keep[3];
    int count = 0;
    for (size_t i = 0; i < watch.size(); ++i) {
        const auto [set, at] = places[i];
        const int which = set == readfds ? 0 : set == writefds ? 1 : 2;
        if (ready[i] != 0) {
            keep[which].push_back(set->fd_array[at]);
            ++count;
        }
    }
    int which = 0;
    for (fd_set *set : {readfds, writefds, exceptfds}) {
        if (set != nullptr) {
            set->fd_count = static_cast<unsigned>(keep[which].size());
            std::copy(keep[which].begin(), keep[which].end(), set->fd_array);
        }
        ++which;
    }
    return count;
}

unsigned long inet_addr(const char *text)
{
    in_addr a{};
    // The result is in network order as inet_pton stores it, so it can go into a sockaddr_in
    // unchanged.
    if (text == nullptr || ::inet_pton(AF_INET, text, &a) != 1)
        return INADDR_NONE;
    return a.s_addr;
}

hostent *gethostbyname(const char *name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (name == nullptr || ::getaddrinfo(name, nullptr, &hints, &list) != 0 || list == nullptr) {
        if (list != nullptr)
            freeaddrinfo(list);
        set_error(WSAHOST_NOT_FOUND);
        return nullptr;
    }
    // Only the first address is kept, and it is copied out before the list is freed. The list
    // handed to the caller thus has one entry and its closing null.
    t_address = reinterpret_cast<const sockaddr_in *>(list->ai_addr)->sin_addr;
    freeaddrinfo(list);
    // At most 255 characters are copied; the last byte of t_name is never written and stays 0, so
    // a longer name is cut but still ends.
    std::strncpy(t_name, name, sizeof t_name - 1);
    t_list[0] = reinterpret_cast<char *>(&t_address);
    t_list[1] = nullptr;
    t_aliases[0] = nullptr;
    t_host.h_name = t_name;
    t_host.h_aliases = t_aliases;
    t_host.h_addrtype = AF_INET;
    t_host.h_length = sizeof(in_addr);
    t_host.h_addr_list = t_list;
    return &t_host;
}

int gethostname(char *name, int length)
{
    if (name == nullptr || length <= 0 || ::gethostname(name, static_cast<size_t>(length)) != 0) {
        set_error(WSAEFAULT);
        return SOCKET_ERROR;
    }
    // POSIX does not promise a closing null when the name was cut to fit, so the last byte is set
    // in any case.
    name[length - 1] = '\0';
    return 0;
}

void WSATestFailStartup(int error)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_fail_startup = error;
}

unsigned WSATestOpenSockets()
{
    // Counts handles that closesocket has not yet removed, listeners and accepted connections
    // included.
    std::lock_guard<std::mutex> hold(g_lock);
    return static_cast<unsigned>(g_sockets.size());
}

}  // namespace winsock
