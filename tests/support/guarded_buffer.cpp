/*
 * Places the data as close below an inaccessible page as the requested alignment allows and fills
 * the rest of the writable mapping with a canary value, which canary_intact() later checks on both
 * sides of the data.
 */
#include "guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace orvtest {

namespace {
constexpr uint8_t kCanary = 0xA5;
constexpr size_t kFront = 64;
} // namespace

GuardedBuffer::GuardedBuffer(size_t size, size_t offset, uint8_t fill_value) : size_(size)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    offset %= 64;
    size_t body = size + kFront + 128;
    size_t pages = (body + page - 1) / page;
    map_size_ = (pages + 1) * page;
    void *m = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        throw std::bad_alloc();
    map_ = static_cast<uint8_t *>(m);
    guard_ = map_ + pages * page;
    mprotect(guard_, page, PROT_NONE);

    uintptr_t end = reinterpret_cast<uintptr_t>(guard_);
    uintptr_t start = end - size;
    // With size 100 and offset 40, end - 100 rounds down to end - 128 and becomes end - 88, which
    // would overrun by 12 bytes; stepping back 64 gives end - 152 and leaves 52 canary bytes
    // behind the data.
    start = (start & ~uintptr_t(63)) + offset;
    if (start + size > end)
        start -= 64;
    data_ = reinterpret_cast<uint8_t *>(start);
    front_ = data_ - kFront;
    // The canary goes in first because it covers the data's bytes too.
    std::memset(map_, kCanary, static_cast<size_t>(guard_ - map_));
    std::memset(data_, fill_value, size_);
}

GuardedBuffer::~GuardedBuffer()
{
    munmap(map_, map_size_);
}

void GuardedBuffer::fill(uint8_t value)
{
    std::memset(data_, value, size_);
}

bool GuardedBuffer::canary_intact() const
{
    for (const uint8_t *p = front_; p < data_; ++p)
        if (*p != kCanary)
            return false;
    for (const uint8_t *p = data_ + size_; p < guard_; ++p)
        if (*p != kCanary)
            return false;
    return true;
}

} // namespace orvtest
