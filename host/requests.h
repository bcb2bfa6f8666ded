// A program's request as the device host lays it out for a driver: its
// buffers, the ranges of the program's memory its buffer handles name, and
// the host's stand-ins for the program's events.
#pragma once

#include <functional>
#include <mutex>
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
    uint8_t *area = nullptr;  // kRangeInArea: the slot in the program's shared area (`length` bytes)
    size_t length = 0;
    uint8_t *data() { return area != nullptr ? area : bytes.data(); }
    size_t size() const { return area != nullptr ? length : bytes.size(); }
};

// The program's shared memory area, mapped in the host.
struct Area {
    uint8_t *base = nullptr;
    size_t size = 0;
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

// Buffers for the ranges of one program's requests, kept for its next ones
// (a frame a read brought back is the buffer of a later read), so a frame
// costs no fresh memory. Their bytes are whatever the program's last
// request left in them.
class BufferPool {
public:
    std::vector<uint8_t> take(size_t size);
    void give(std::vector<uint8_t> buffer);

private:
    std::mutex lock_;
    std::vector<std::vector<uint8_t>> spare_;
};

// Lays a program's device I/O control out for the driver: its buffers, its
// ranges mapped at the program's handles in an address space of the
// request's own, and its event handles replaced by what `proxy` gives for
// each (the host's stand-in for the program's event; NULL when none could be
// made, and the driver then finds no object). False, with nothing kept, when
// a range cannot be mapped (or lies outside the program's shared area).
// Buffers of ranges whose bytes do not travel come from `pool` (NULL: new
// ones), or are slots of `area` for ranges in it.
bool lay_out(orvwire::Ioctl &m, Pending *p, const std::function<HANDLE(const orvwire::Patch &)> &proxy,
             BufferPool *pool = nullptr, Area area = {});
// Lets go of what lay_out took: the address space, the host's handles and
// the range buffers (back to `pool`).
void release(Pending *p, BufferPool *pool = nullptr);

}  // namespace orvhost
