// What OrvMini's fuzz targets share: the driver entry that registers the
// statically linked core with the camera class library, the device context
// of a started device, and a reader of the fuzzer's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "orvmini_core.h"
#include "usbcam/test.h"

namespace orvmini_fuzz {

// The simulated device's logs keep this many entries (every request, I2C
// byte, GPIO change...); each input starts them empty, so a long run holds
// no more than this and the leak check stays meaningful.
constexpr size_t kLogEntries = 256;

inline NTSTATUS entry(PDRIVER_OBJECT driver, PUNICODE_STRING path)
{
    return static_cast<NTSTATUS>(
        USBCAMD_DriverEntry(driver, path, sizeof(DUROVUZO_DEVICE_CONTEXT), 12, AdapterReceivePacket));
}

// The device context behind a started device's stack, through the class
// library's direct-call interface; NULL when the stack does not answer.
inline PDUROVUZO_DEVICE_CONTEXT context_of(PDEVICE_OBJECT pdo)
{
    return static_cast<PDUROVUZO_DEVICE_CONTEXT>(USBCAMD_TestDeviceContext(pdo));
}

// Ends the run when the device did not start: there would be nothing to fuzz.
inline void require_started(bool started)
{
    if (!started) {
        std::fprintf(stderr, "the fuzzed device did not start\n");
        std::abort();
    }
}

// The input, read front to back; zeros once it is used up.
struct Reader {
    const uint8_t *p;
    size_t left;
    uint8_t byte() { return left ? (--left, *p++) : 0; }
    uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
    uint32_t dword() { return static_cast<uint32_t>(word() | static_cast<uint32_t>(word()) << 16); }
    void bytes(void *out, size_t n)
    {
        const size_t k = n < left ? n : left;
        std::memcpy(out, p, k);
        std::memset(static_cast<uint8_t *>(out) + k, 0, n - k);
        p += k;
        left -= k;
    }
};

}  // namespace orvmini_fuzz
