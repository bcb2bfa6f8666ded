// A program's request as the device host lays it out for a driver: its
// buffers, the ranges of the program's memory its buffer handles name, and
// the host's stand-ins for the program's events.
#pragma once

#include <functional>
#include <vector>

#include "kernel/hostwire.h"
#include "kernel/iohost.h"

namespace orvhost {

class Session;

// A range of a program's memory as the host keeps it for one request.
struct Shipped {
    uint32_t handle;
    uint8_t flags;
    uint32_t limit_offset;
    std::vector<uint8_t> bytes;
};

// A program's request on its way through a driver.
struct Pending {
    uint64_t id = 0;
    HANDLE file = nullptr;
    bool read = false;
    uint32_t code = 0;
    std::vector<uint8_t> input;
    std::vector<uint8_t> output;
    std::vector<Shipped> ranges;
    ULONG_PTR space = 0;           // the request's address space for its buffer handles
    std::vector<HANDLE> proxies;   // the host's stand-ins for the program's events
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR information = 0;
    Session *session = nullptr;
};

// Lays a program's device I/O control out for the driver: its buffers, its
// ranges mapped at the program's handles in an address space of the
// request's own, and its event handles replaced by what `proxy` gives for
// each (the host's stand-in for the program's event; NULL when none could be
// made, and the driver then finds no object). False, with nothing kept, when
// a range cannot be mapped.
bool lay_out(orvwire::Ioctl &m, Pending *p, const std::function<HANDLE(const orvwire::Patch &)> &proxy);
// Lets go of what lay_out took: the address space and the host's handles.
void release(Pending *p);

}  // namespace orvhost
