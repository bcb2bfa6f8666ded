// The 32-bit address space of buffer handles: ranges a program maps so that a
// 32-bit field of a request block can name them. A process has its own space;
// the device host gives each program's request a space of its own, so a
// handle resolves only for the request that shipped its range.
#include <unistd.h>

#include <unordered_map>

#include "kinternal.h"

namespace orvk {
namespace {

constexpr ULONG kFirst = 0x10000000UL;
constexpr ULONG kLimit = 0xF0000000UL;
constexpr ULONG kGranule = 0x10000UL;  // ranges start on 64 KiB and keep a 64 KiB gap
constexpr SIZE_T kLargest = 0x40000000UL;

struct Region {
    char *buffer;
    SIZE_T length;
    bool writable;
    pid_t process;
};

struct Ranges {
    std::map<ULONG, Region> regions;  // by base
    ULONG next = kFirst;
};

struct Spaces {
    std::mutex lock;
    Ranges own;  // the process's own space (0)
    std::unordered_map<ULONG_PTR, Ranges> hosted;
    ULONG_PTR next_id = 1;
};

Spaces &spaces() { return *leaky_singleton<Spaces>(); }

thread_local ULONG_PTR current_space = 0;

// The space of the calling thread; NULL when it was deleted. Under the lock.
Ranges *ranges_locked(Spaces &s, ULONG_PTR id)
{
    if (id == 0)
        return &s.own;
    auto it = s.hosted.find(id);
    return it == s.hosted.end() ? nullptr : &it->second;
}

// The region of the calling thread's space that holds Address, and Address's
// offset in it; NULL when none does (or it is another process's). Under the lock.
const Region *region_locked(Spaces &s, ULONG address, uint64_t *offset)
{
    Ranges *ranges = ranges_locked(s, current_space);
    if (ranges == nullptr)
        return nullptr;
    auto it = ranges->regions.upper_bound(address);
    if (it == ranges->regions.begin())
        return nullptr;
    --it;
    *offset = static_cast<uint64_t>(address) - it->first;
    if (*offset >= it->second.length || it->second.process != getpid())
        return nullptr;
    return &it->second;
}

ULONG round_up(uint64_t v) { return static_cast<ULONG>((v + kGranule - 1) & ~static_cast<uint64_t>(kGranule - 1)); }

// Whether [base, base + length) is free, keeping `gap` bytes to each neighbour.
bool fits(const Ranges &r, ULONG base, SIZE_T length, ULONG gap)
{
    uint64_t end = static_cast<uint64_t>(base) + length + gap;
    if (base < kFirst || end > kLimit)
        return false;
    auto it = r.regions.lower_bound(base);
    if (it != r.regions.end() && it->first < end)
        return false;
    if (it != r.regions.begin()) {
        auto prev = std::prev(it);
        if (static_cast<uint64_t>(prev->first) + prev->second.length + gap > base)
            return false;
    }
    return true;
}

}  // namespace
}  // namespace orvk

using namespace orvk;

extern "C" ULONG MapAddress32(PVOID Buffer, SIZE_T Length, BOOL Writable)
{
    if (Buffer == nullptr || Length == 0 || Length > kLargest)
        return 0;
    Spaces &s = spaces();
    std::lock_guard<std::mutex> hold(s.lock);
    Ranges *r = ranges_locked(s, current_space);
    if (r == nullptr)
        return 0;
    ULONG base = r->next;
    if (!fits(*r, base, Length, kGranule)) {
        base = 0;
        for (ULONG candidate = kFirst; candidate < kLimit; candidate += kGranule) {
            if (fits(*r, candidate, Length, kGranule)) {
                base = candidate;
                break;
            }
        }
        if (base == 0)
            return 0;
    }
    r->regions.emplace(base, Region{static_cast<char *>(Buffer), Length, Writable != 0, getpid()});
    uint64_t next = static_cast<uint64_t>(base) + round_up(Length) + kGranule;
    r->next = next >= kLimit ? kFirst : static_cast<ULONG>(next);
    return base;
}

extern "C" BOOL UnmapAddress32(ULONG Address)
{
    Spaces &s = spaces();
    std::lock_guard<std::mutex> hold(s.lock);
    Ranges *r = ranges_locked(s, current_space);
    return r != nullptr && r->regions.erase(Address) ? TRUE : FALSE;
}

extern "C" NTSTATUS ProbeAddress32(ULONG Address, SIZE_T Length, BOOLEAN ForWrite, PVOID *SystemAddress)
{
    if (SystemAddress == nullptr)
        return STATUS_INVALID_PARAMETER;
    *SystemAddress = nullptr;
    if (Length == 0)
        return STATUS_SUCCESS;
    Spaces &s = spaces();
    std::lock_guard<std::mutex> hold(s.lock);
    uint64_t offset;
    const Region *r = region_locked(s, Address, &offset);
    if (r == nullptr || Length > r->length - offset || (ForWrite && !r->writable))
        return STATUS_ACCESS_VIOLATION;
    *SystemAddress = r->buffer + offset;
    return STATUS_SUCCESS;
}

bool orvk::address32_resolve(ULONG address, char **buffer, SIZE_T *available, bool *writable)
{
    Spaces &s = spaces();
    std::lock_guard<std::mutex> hold(s.lock);
    uint64_t offset;
    const Region *r = region_locked(s, address, &offset);
    if (r == nullptr)
        return false;
    *buffer = r->buffer + offset;
    *available = r->length - offset;
    *writable = r->writable;
    return true;
}

// ---- spaces of the device host ----

extern "C" ULONG_PTR IoHostCreateAddressSpace(VOID)
{
    Spaces &s = spaces();
    std::lock_guard<std::mutex> hold(s.lock);
    ULONG_PTR id = s.next_id++;
    s.hosted.emplace(id, Ranges{});
    return id;
}

extern "C" NTSTATUS IoHostMapAddress32At(ULONG_PTR Space, ULONG Address, PVOID Buffer, SIZE_T Length,
                                         BOOLEAN Writable)
{
    if (Space == 0 || Buffer == nullptr || Length == 0 || Length > kLargest)
        return STATUS_INVALID_PARAMETER;
    Spaces &s = spaces();
    std::lock_guard<std::mutex> hold(s.lock);
    Ranges *r = ranges_locked(s, Space);
    if (r == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (!fits(*r, Address, Length, 0))
        return STATUS_CONFLICTING_ADDRESSES;
    r->regions.emplace(Address, Region{static_cast<char *>(Buffer), Length, Writable != 0, getpid()});
    return STATUS_SUCCESS;
}

extern "C" VOID IoHostDeleteAddressSpace(ULONG_PTR Space)
{
    if (Space == 0)
        return;
    Spaces &s = spaces();
    std::lock_guard<std::mutex> hold(s.lock);
    s.hosted.erase(Space);
}

extern "C" ULONG_PTR IoHostSetAddressSpace(ULONG_PTR Space)
{
    ULONG_PTR before = current_space;
    current_space = Space;
    return before;
}
