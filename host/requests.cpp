#include "requests.h"

#include <cstring>

#include "kernel/user.h"

namespace orvhost {

using namespace orvwire;

namespace {

// Never a handle value: handles are multiples of 4 from 0x100.
constexpr uint32_t kNoObject = 0x3;

}  // namespace

std::vector<uint8_t> BufferPool::take(size_t size)
{
    std::vector<uint8_t> b;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = spare_.begin(); it != spare_.end(); ++it) {
            if (it->capacity() >= size) {
                b = std::move(*it);
                spare_.erase(it);
                break;
            }
        }
    }
    // Done outside the lock, since a fresh buffer is zero-filled here. A spare one was grown to
    // its capacity by give(), so it only shrinks and keeps its old bytes.
    b.resize(size);
    return b;
}

void BufferPool::give(std::vector<uint8_t> buffer)
{
    constexpr size_t kKept = 16;
    if (buffer.capacity() == 0)
        return;
    buffer.resize(buffer.capacity());  // keeps its bytes; a later take() needs no filling
    std::lock_guard<std::mutex> hold(lock_);
    if (spare_.size() < kKept)
        spare_.push_back(std::move(buffer));
}

bool lay_out(Ioctl &m, Pending *p, const std::function<HANDLE(const Patch &)> &proxy, BufferPool *pool, Area area)
{
    p->code = m.code;
    p->input = std::move(m.input);
    p->output = m.output.empty() ? std::vector<uint8_t>(m.output_length, 0) : std::move(m.output);
    p->space = IoHostCreateAddressSpace();
    bool fits = true;
    for (Range &r : m.ranges) {
        Shipped s{r.handle, r.flags, r.limit_offset, {}, nullptr, r.length};
        if (r.flags & kRangeInArea) {
            fits = fits && area.base != nullptr && r.area_offset + r.length <= area.size;
            if (fits)
                s.area = area.base + r.area_offset;
        } else {
            s.bytes = (r.flags & kRangeSend) ? std::move(r.content)
                      : pool != nullptr     ? pool->take(r.length)
                                            : std::vector<uint8_t>(r.length, 0);
        }
        p->ranges.push_back(std::move(s));
    }
    // One range outside the shared area fails the request here before any range is mapped.
    for (Shipped &s : p->ranges) {
        if (!fits || !NT_SUCCESS(IoHostMapAddress32At(p->space, s.handle, s.data(), s.size(),
                                                      (s.flags & kRangeWritable) ? TRUE : FALSE))) {
            release(p, pool);
            return false;
        }
    }
    // Comes after the mapping, so a request refused above has made no event handles. A patch
    // without a usable event gets kNoObject.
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

void release(Pending *p, BufferPool *pool)
{
    // The address space goes first, because its mappings point into the range buffers that are
    // handed to the pool below. The fields are reset, so a second call finds nothing to release.
    if (p->space != 0)
        IoHostDeleteAddressSpace(p->space);
    p->space = 0;
    for (HANDLE h : p->proxies)
        CloseHandle(h);
    p->proxies.clear();
    if (pool != nullptr)
        for (Shipped &s : p->ranges)
            if (s.area == nullptr)
                pool->give(std::move(s.bytes));
    p->ranges.clear();
}

}  // namespace orvhost
