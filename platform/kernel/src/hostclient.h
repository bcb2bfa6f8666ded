// The program side's second way to its devices: through the device host
// (kernel/devhost.h). The calls of user.cpp, pnp.cpp and the registry of the
// program side ask here first; each answers whether it took the call.
#pragma once

#include <vector>

#include "kernel/hostwire.h"
#include "kinternal.h"

namespace orvk::hostclient {

// Connected to the host, or reconnecting to it.
bool active();

// ---- files ----
// In host mode: opens the file at the host (the handle is the program's own).
HANDLE create_file(PCSTR name, DWORD access, DWORD share, DWORD flags);
// A handle of a file at the host, or of a key at the host: the call was taken
// and *result is what it gives; false: the local call goes on.
bool device_io_control(HANDLE file, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                       LPDWORD returned, LPOVERLAPPED overlapped, BOOL *result);
bool read_file(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped, BOOL *result);
bool cancel_io(HANDLE file, BOOL *result);
bool close_handle(HANDLE handle, BOOL *result);

// ---- device interfaces ----
// In host mode: the host's interfaces (none while reconnecting); false: not in host mode.
bool interfaces(const GUID *interface_class, bool present_only, std::vector<orvwire::InterfaceEntry> *out);
// A registration for notices of the class was made or dropped in this program.
void notice_registered(const GUID &interface_class);
void notice_unregistered(const GUID &interface_class);

// ---- registry ----
bool key_open(HKEY key, PCSTR sub, ACCESS_MASK access, bool create, PHKEY result, LPDWORD disposition,
              LSTATUS *status);
bool key_query(HKEY key, PCSTR name, LPDWORD type, LPBYTE data, LPDWORD length, LSTATUS *status);
bool key_set(HKEY key, PCSTR name, DWORD type, const BYTE *data, DWORD length, LSTATUS *status);
bool key_close(HKEY key, LSTATUS *status);

}  // namespace orvk::hostclient

