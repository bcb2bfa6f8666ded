// Fuzzes the device host's reading of what a program sends: the packets of
// the socket joined into messages, each message decoded and checked, and a
// device I/O control that passes laid out as the driver would get it (its
// buffers, its ranges mapped at the program's handles in an address space of
// the request's own, its event handles replaced), then let go again.
//
// Each input is a run of packets, each a 2-byte little-endian length and that
// many bytes (cut at the input's end).
//
// Checked besides memory safety: a message that decodes encodes to the same
// bytes, every range of a laid-out request resolves at its handle in the
// request's space for its length and no further (and not in the process's
// own space), and nothing stays mapped afterwards.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/address32.h"
#include "kernel/hostwire.h"
#include "kernel/iohost.h"
#include "requests.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A stand-in handle value for the program's events (never a real handle).
HANDLE no_proxy(const orvwire::Patch &) { return nullptr; }

void lay_out_and_release(orvwire::Ioctl &m)
{
    const std::vector<orvwire::Range> ranges = m.ranges;
    orvhost::Pending p;
    if (!orvhost::lay_out(m, &p, no_proxy))
        return;
    for (const orvwire::Range &r : ranges) {
        PVOID at = nullptr;
        const ULONG_PTR before = IoHostSetAddressSpace(p.space);
        check(NT_SUCCESS(ProbeAddress32(r.handle, r.length, (r.flags & orvwire::kRangeWritable) ? TRUE : FALSE, &at)));
        check(!NT_SUCCESS(ProbeAddress32(r.handle, static_cast<SIZE_T>(r.length) + 1, FALSE, &at)));
        IoHostSetAddressSpace(0);
        check(!NT_SUCCESS(ProbeAddress32(r.handle, 1, FALSE, &at)));  // not in the process's own space
        IoHostSetAddressSpace(before);
    }
    const ULONG_PTR space = p.space;
    orvhost::release(&p);
    if (!ranges.empty()) {
        PVOID at = nullptr;
        const ULONG_PTR before = IoHostSetAddressSpace(space);
        check(!NT_SUCCESS(ProbeAddress32(ranges[0].handle, 1, FALSE, &at)));
        IoHostSetAddressSpace(before);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orvwire::Reassembler r;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t n = data[at] | static_cast<size_t>(data[at + 1]) << 8;
        at += 2;
        if (n > size - at)
            n = size - at;
        const orvwire::Reassembler::Result result = r.feed(data + at, n);
        at += n;
        if (result == orvwire::Reassembler::Error)
            break;
        if (result != orvwire::Reassembler::Complete)
            continue;
        orvwire::ProgramMessage m;
        std::string why;
        if (!orvwire::decode(r.data(), r.size(), &m, &why)) {
            check(!why.empty());
            continue;
        }
        check(orvwire::encode(m) == std::vector<uint8_t>(r.data(), r.data() + r.size()));
        if (auto *ioctl = std::get_if<orvwire::Ioctl>(&m))
            lay_out_and_release(*ioctl);
    }
    return 0;
}
