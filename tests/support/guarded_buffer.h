#pragma once
// A buffer whose end touches an inaccessible page, with canary bytes wherever
// the requested alignment keeps it from ending exactly at the page. Writes past
// the end fault at once or show up in canary_intact(); writes before the start
// show up in the front canary.
#include <cstddef>
#include <cstdint>

namespace orvtest {

class GuardedBuffer {
public:
    // size bytes at an address whose remainder modulo 64 is `offset`
    // (0 = 64-byte aligned, 8 = 8-byte but not 16-byte aligned, ...).
    explicit GuardedBuffer(size_t size, size_t offset = 0, uint8_t fill = 0xCD);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    uint8_t *data() { return data_; }
    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }
    uint8_t &operator[](size_t i) { return data_[i]; }

    void fill(uint8_t value);
    bool canary_intact() const;

private:
    uint8_t *map_ = nullptr;
    size_t map_size_ = 0;
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
    uint8_t *front_ = nullptr; // start of the front canary
    uint8_t *guard_ = nullptr; // first byte of the inaccessible page
};

} // namespace orvtest
