// Pool memory: every block carries a header with its tag and size, and the
// live blocks are kept in a table, so that frees are checked, leaks can be
// counted per tag and allocations can be made to fail on purpose.
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "kinternal.h"

namespace {

// Serves the pool calls from malloc, placing a BlockHeader in front of the payload and handing out
// the address just past it. An allocation first has to pass refuse, which can fail it on request;
// it is then entered in the live set and counted both per tag and in total. free_block undoes this
// in one locked step before the memory goes back. One shared PoolState holds the set, the counters
// and the fault settings under its mutex, while malloc and free run outside it.
constexpr uint32_t kLiveMagic = 0x506F6F6C;  // "looP"
constexpr ULONG kTagNone = POOL_TAG('N', 'o', 'n', 'e');

struct alignas(16) BlockHeader {
    uint32_t magic;
    ULONG tag;
    SIZE_T size;
    uint64_t sequence;
    POOL_TYPE type;
};
static_assert(sizeof(BlockHeader) % 16 == 0, "payload must stay 16-byte aligned");

struct Counters {
    ULONG allocations = 0, frees = 0, failures = 0, outstanding = 0;
    SIZE_T outstanding_bytes = 0;
};

struct PoolState {
    std::mutex lock;
    std::unordered_set<BlockHeader *> live;
    std::unordered_map<ULONG, Counters> per_tag;
    Counters all;
    uint64_t sequence = 0;
    // faults
    ULONG fail_nth = 0;
    ULONG fail_nth_tag = 0;
    SIZE_T fail_size = 0;
    ULONG fail_tag = 0;
};

PoolState &pool() { return *orvk::leaky_singleton<PoolState>(); }

// Takes the low byte first, so 0x656E6F4E reads as "None"; bytes that do not print become dots.
std::string tag_text(ULONG tag)
{
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        s[static_cast<size_t>(i)] = (c >= 32 && c < 127) ? c : '.';
    }
    return s;
}

// The caller holds p.lock. There is no early exit, so the countdown also moves on a request that
// another rule already fails. With fail_nth 3 and no tag filter, two requests pass, the third
// fails and the count rests at 0, which is off.
bool refuse(PoolState &p, SIZE_T size, ULONG tag)
{
    bool fail = false;
    if (p.fail_size != 0 && size == p.fail_size)
        fail = true;
    if (p.fail_tag != 0 && tag == p.fail_tag)
        fail = true;
    if (p.fail_nth != 0 && (p.fail_nth_tag == 0 || p.fail_nth_tag == tag)) {
        if (--p.fail_nth == 0)
            fail = true;
    }
    return fail;
}

void free_block(PVOID block, bool check_tag, ULONG tag)
{
    if (block == nullptr)
        KeBugCheckEx(BAD_POOL_CALLER, 0x46, 0, 0, 0);
    auto *h = reinterpret_cast<BlockHeader *>(static_cast<char *>(block) - sizeof(BlockHeader));
    PoolState &p = pool();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        // The set is asked before the header is read: erase compares just the pointer, whereas the
        // header of a block already freed may be gone.
        if (p.live.erase(h) == 0) {
            DbgPrint("pool: free of %p, which is not a live pool block\n", block);
            KeBugCheckEx(BAD_POOL_CALLER, 0x07, 0, reinterpret_cast<ULONG_PTR>(block), 0);
        }
        if (h->magic != kLiveMagic)
            KeBugCheckEx(BAD_POOL_CALLER, 0x41, reinterpret_cast<ULONG_PTR>(block), 0, 0);
        if (check_tag && h->tag != tag) {
            DbgPrint("pool: block %p has tag %s, freed with tag %s\n", block, tag_text(h->tag).c_str(),
                     tag_text(tag).c_str());
            KeBugCheckEx(BAD_POOL_CALLER, 0x0A, reinterpret_cast<ULONG_PTR>(block), h->tag, tag);
        }
        // Counts under the tag stored in the header, because ExFreePool passes 0 instead of a tag.
        Counters &c = p.per_tag[h->tag];
        c.frees++;
        c.outstanding--;
        c.outstanding_bytes -= h->size;
        p.all.frees++;
        p.all.outstanding--;
        p.all.outstanding_bytes -= h->size;
        h->magic = 0;
    }
    // Must follow the erase. Freed earlier, the address could be handed to another thread while
    // the set still lists it.
    std::free(h);
}

}  // namespace

extern "C" PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag)
{
    PoolState &p = pool();
    // Also keeps the header size added below from wrapping. Such a request returns before the
    // fault countdown and the failure counters.
    if (NumberOfBytes > (SIZE_T(1) << 40))
        return nullptr;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        if (refuse(p, NumberOfBytes, Tag)) {
            p.per_tag[Tag].failures++;
            p.all.failures++;
            return nullptr;
        }
    }
    // A request for 0 bytes still gets one byte of payload, while the recorded size stays 0.
    auto *h = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + (NumberOfBytes ? NumberOfBytes : 1)));
    if (h == nullptr)
        return nullptr;
    h->magic = kLiveMagic;
    h->tag = Tag;
    h->size = NumberOfBytes;
    h->type = PoolType;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        h->sequence = ++p.sequence;
        p.live.insert(h);
        Counters &c = p.per_tag[Tag];
        c.allocations++;
        c.outstanding++;
        c.outstanding_bytes += NumberOfBytes;
        p.all.allocations++;
        p.all.outstanding++;
        p.all.outstanding_bytes += NumberOfBytes;
    }
    return h + 1;
}

extern "C" PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes)
{
    return ExAllocatePoolWithTag(PoolType, NumberOfBytes, kTagNone);
}

extern "C" VOID ExFreePool(PVOID P) { free_block(P, false, 0); }

extern "C" VOID ExFreePoolWithTag(PVOID P, ULONG Tag) { free_block(P, true, Tag); }

extern "C" EX_POOL_STATS ExTestPoolStats(ULONG Tag)
{
    PoolState &p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    Counters c = Tag == 0 ? p.all : p.per_tag[Tag];
    return EX_POOL_STATS{c.allocations, c.frees, c.failures, c.outstanding, c.outstanding_bytes};
}

extern "C" VOID ExTestResetPoolStats(VOID)
{
    PoolState &p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    // The outstanding figures stay, because blocks still live are subtracted when they are freed
    // and a zeroed count would wrap.
    auto reset = [](Counters &c) { c.allocations = c.frees = c.failures = 0; };
    reset(p.all);
    for (auto &e : p.per_tag)
        reset(e.second);
}

extern "C" VOID ExTestFailNthAllocation(ULONG n, ULONG Tag)
{
    PoolState &p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    // With n = 1 the next matching request fails; n = 0 turns the fault off.
    p.fail_nth = n;
    p.fail_nth_tag = Tag;
}

extern "C" VOID ExTestFailAllocationsOfSize(SIZE_T NumberOfBytes)
{
    PoolState &p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    // 0 means off, so requests for 0 bytes cannot be picked out.
    p.fail_size = NumberOfBytes;
}

extern "C" VOID ExTestFailAllocationsWithTag(ULONG Tag)
{
    PoolState &p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    p.fail_tag = Tag;
}

extern "C" VOID ExTestClearPoolFaults(VOID)
{
    PoolState &p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    p.fail_nth = 0;
    p.fail_nth_tag = 0;
    p.fail_size = 0;
    p.fail_tag = 0;
}

extern "C" ULONG ExTestDumpOutstanding(ULONG Tag)
{
    PoolState &p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    ULONG n = 0;
    // The set has no order, so the sequence number is what shows which block is older.
    for (BlockHeader *h : p.live) {
        if (Tag != 0 && h->tag != Tag)
            continue;
        DbgPrint("pool: outstanding %s %zu bytes, allocation #%llu\n", tag_text(h->tag).c_str(),
                 static_cast<size_t>(h->size), static_cast<unsigned long long>(h->sequence));
        ++n;
    }
    return n;
}

void *orvk::pool_zalloc(SIZE_T size, ULONG tag)
{
    void *p = ExAllocatePoolWithTag(NonPagedPool, size, tag);
    if (p != nullptr)
        std::memset(p, 0, size);
    return p;
}
