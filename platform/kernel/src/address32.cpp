// The 32-bit address space of buffer handles: ranges a program maps so that a
// 32-bit field of a request block can name them.
#include <unistd.h>

#include "kinternal.h"

namespace orvk {
namespace {

constexpr ULONG kFirst = 0x10000000UL;
constexpr ULONG kLimit = 0xF0000000UL;
constexpr ULONG kGranule = 0x10000UL;  // ranges start on 64 KiB and keep a 64 KiB gap

struct Region {
    char *buffer;
    SIZE_T length;
    bool writable;
    pid_t process;
};

struct Space {
    std::mutex lock;
    std::map<ULONG, Region> regions;  // by base
    ULONG next = kFirst;
};

Space &space() { return *leaky_singleton<Space>(); }

ULONG round_up(uint64_t v) { return static_cast<ULONG>((v + kGranule - 1) & ~static_cast<uint64_t>(kGranule - 1)); }

bool fits(Space &s, ULONG base, SIZE_T length)
{
    uint64_t end = static_cast<uint64_t>(base) + length + kGranule;
    if (end > kLimit)
        return false;
    auto it = s.regions.lower_bound(base);
    if (it != s.regions.end() && it->first < end)
        return false;
    if (it != s.regions.begin()) {
        auto prev = std::prev(it);
        if (static_cast<uint64_t>(prev->first) + prev->second.length + kGranule > base)
            return false;
    }
    return true;
}

}  // namespace
}  // namespace orvk

using namespace orvk;

extern "C" ULONG MapAddress32(PVOID Buffer, SIZE_T Length, BOOL Writable)
{
    if (Buffer == nullptr || Length == 0 || Length > 0x40000000UL)
        return 0;
    Space &s = space();
    std::lock_guard<std::mutex> hold(s.lock);
    ULONG base = s.next;
    if (!fits(s, base, Length)) {
        base = 0;
        for (ULONG candidate = kFirst; candidate < kLimit; candidate += kGranule) {
            if (fits(s, candidate, Length)) {
                base = candidate;
                break;
            }
        }
        if (base == 0)
            return 0;
    }
    s.regions.emplace(base, Region{static_cast<char *>(Buffer), Length, Writable != 0, getpid()});
    uint64_t next = static_cast<uint64_t>(base) + round_up(Length) + kGranule;
    s.next = next >= kLimit ? kFirst : static_cast<ULONG>(next);
    return base;
}

extern "C" BOOL UnmapAddress32(ULONG Address)
{
    Space &s = space();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.regions.erase(Address) ? TRUE : FALSE;
}

extern "C" NTSTATUS ProbeAddress32(ULONG Address, SIZE_T Length, BOOLEAN ForWrite, PVOID *SystemAddress)
{
    if (SystemAddress == nullptr)
        return STATUS_INVALID_PARAMETER;
    *SystemAddress = nullptr;
    if (Length == 0)
        return STATUS_SUCCESS;
    Space &s = space();
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.regions.upper_bound(Address);
    if (it == s.regions.begin())
        return STATUS_ACCESS_VIOLATION;
    --it;
    const Region &r = it->second;
    uint64_t offset = static_cast<uint64_t>(Address) - it->first;
    if (offset >= r.length || Length > r.length - offset)
        return STATUS_ACCESS_VIOLATION;
    if (ForWrite && !r.writable)
        return STATUS_ACCESS_VIOLATION;
    if (r.process != getpid())
        return STATUS_ACCESS_VIOLATION;
    *SystemAddress = r.buffer + offset;
    return STATUS_SUCCESS;
}
