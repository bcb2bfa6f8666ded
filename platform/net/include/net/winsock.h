// The Winsock 1.1 TCP client (and the few server calls a test's scripted
// server needs) over POSIX sockets, in the namespace winsock so that the
// names do not clash with the POSIX ones.
//
// Calls block as Winsock's do (send sends everything, recv waits for data,
// connect for the connection), but only through the platform's one clock: a
// wait with a time-out (select, SO_RCVTIMEO, SO_SNDTIMEO) ends on that
// clock, so tests run servers in the program on the virtual clock. Errors
// go to WSAGetLastError (the thread's last error, as GetLastError).
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>

namespace winsock {

using SOCKET = uintptr_t;
constexpr SOCKET INVALID_SOCKET = ~SOCKET(0);
constexpr int SOCKET_ERROR = -1;

constexpr int WSAEINTR = 10004;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;

constexpr int SD_RECEIVE = 0, SD_SEND = 1, SD_BOTH = 2;

struct WSADATA {
    uint16_t wVersion;
    uint16_t wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char *lpVendorInfo;
};

constexpr uint16_t MAKEWORD(uint8_t low, uint8_t high) { return static_cast<uint16_t>(low | high << 8); }

// Starts the library for the program (versions 1.1 up); each successful call
// is matched by WSACleanup. The result is the error, 0 when it started.
int WSAStartup(uint16_t version, WSADATA *data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

SOCKET socket(int af, int type, int protocol);
int connect(SOCKET s, const sockaddr *name, int length);
int bind(SOCKET s, const sockaddr *name, int length);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr *address, int *length);
int send(SOCKET s, const char *buffer, int length, int flags);
int recv(SOCKET s, char *buffer, int length, int flags);
int shutdown(SOCKET s, int how);
int closesocket(SOCKET s);
// SOL_SOCKET with SO_RCVTIMEO or SO_SNDTIMEO: the time-out of recv or send in
// milliseconds (a 32-bit value, 0 for none), as on Winsock.
int setsockopt(SOCKET s, int level, int option, const char *value, int length);
int getsockname(SOCKET s, sockaddr *name, int *length);

// Winsock's socket sets.
struct fd_set {
    unsigned fd_count;
    SOCKET fd_array[64];
};
void FdZero(fd_set *set);
void FdSet(SOCKET s, fd_set *set);
bool FdIsSet(SOCKET s, const fd_set *set);
// The sets keep the sockets that are ready; the result is their number, 0
// when the time-out (on the platform clock; none: wait for ever) ended first.
int select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, const timeval *timeout);

// A dotted IPv4 address in network order, INADDR_NONE when the text is not one.
unsigned long inet_addr(const char *text);
// The host's IPv4 addresses (the record stays valid until the thread's next call).
hostent *gethostbyname(const char *name);
int gethostname(char *name, int length);
// htons and the like are the POSIX ones (<arpa/inet.h>), alike on both.

}  // namespace winsock
