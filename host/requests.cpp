#include "requests.h"

#include <cstring>

#include "kernel/user.h"

namespace orvhost {

using namespace orvwire;

namespace {

// Never a handle value: handles are multiples of 4 from 0x100.
constexpr uint32_t kNoObject = 0x3;

}  // namespace

bool lay_out(Ioctl &m, Pending *p, const std::function<HANDLE(const Patch &)> &proxy)
{
    p->code = m.code;
    p->input = std::move(m.input);
    p->output = m.output.empty() ? std::vector<uint8_t>(m.output_length, 0) : std::move(m.output);
    p->space = IoHostCreateAddressSpace();
    for (Range &r : m.ranges) {
        Shipped s{r.handle, r.flags, r.limit_offset,
                  (r.flags & kRangeSend) ? std::move(r.content) : std::vector<uint8_t>(r.length, 0)};
        p->ranges.push_back(std::move(s));
    }
    for (Shipped &s : p->ranges) {
        if (!NT_SUCCESS(IoHostMapAddress32At(p->space, s.handle, s.bytes.data(), s.bytes.size(),
                                             (s.flags & kRangeWritable) ? TRUE : FALSE))) {
            release(p);
            return false;
        }
    }
    for (const Patch &patch : m.patches) {
        uint32_t value = kNoObject;
        if (patch.kind == kPatchEvent) {
            HANDLE h = proxy(patch);
            if (h != nullptr) {
                p->proxies.push_back(h);
                value = static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(h));
            }
        }
        std::vector<uint8_t> &buffer = patch.buffer == kInInput ? p->input : p->output;
        std::memcpy(buffer.data() + patch.offset, &value, sizeof value);
    }
    return true;
}

void release(Pending *p)
{
    if (p->space != 0)
        IoHostDeleteAddressSpace(p->space);
    p->space = 0;
    for (HANDLE h : p->proxies)
        CloseHandle(h);
    p->proxies.clear();
}

}  // namespace orvhost
