// The front end on the simulated device: a minimal camera minidriver whose
// device context is OrvMini's, started through the stream class and the camera
// class library, with the default decoder chip on the bridge's I2C bus. Tests
// call the front end's routines on that context from the test thread, on the
// automatic virtual clock (delays cost nothing and the time they take can be
// read).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "debug_text.h"
#include "frontend/bridge.h"
#include "frontend/decoder.h"
#include "frontend/settings.h"
#include "frontend/ti5150.h"
#include "kernel/iohost.h"
#include "sim/ti5150.h"
#include "sim/usb_device.h"

namespace frontend_test {

constexpr ULONG kDriverTag = POOL_TAG('N', 'A', 'C', 'S');

// A call of one of the VBI ring stores.
struct VbiStore {
    bool teletext;  // else a closed-caption pair
    ULONG field;
    ULONG line;     // teletext
    ULONG count;    // teletext: bytes; closed caption: 2
    std::vector<uint8_t> data;
};

// What the tests' stand-ins for the core's services saw.
struct CoreCalls {
    unsigned vbi_set_enable = 0;
    ULONG vbi_on = 0;
    unsigned raw_format = 0;
    std::vector<VbiStore> vbi_stores;
};
CoreCalls &core_calls();


// The clock in milliseconds.
LONGLONG now_ms();
// Requests of the log with the given request code and register.
size_t count_of(const std::vector<sim::RequestRecord> &log, uint8_t request, uint16_t index);

// The device context of the device started last.
PDUROVUZO_DEVICE_CONTEXT last_started_context();
// Board settings of a family device with the front end and the default
// decoder.
void configure_context(PDUROVUZO_DEVICE_CONTEXT c, ULONG output_configuration, ULONG standard);

class FrontEnd : public ::testing::Test {
protected:
    void SetUp() override { start(sim::Speed::High); }
    void TearDown() override;

    // Plugs the device in and starts it (SetUp does this for high speed).
    void start(sim::Speed speed);
    void stop();

    // Board settings of a family device with the front end and the default
    // decoder, "Video Output Configuration" as given; the operations bound.
    void configure(ULONG output_configuration = 2, ULONG standard = 1);
    NTSTATUS bind();
    // VBI switched on: "VBI Output Configuration" 1 and the decoder's VBI
    // setting.
    void enable_vbi();

    // Vendor requests from now on.
    std::vector<sim::RequestRecord> requests_since_mark();
    void mark() { dev->clear_requests(); }

    std::unique_ptr<sim::UsbDevice> dev;
    std::shared_ptr<sim::Ti5150> chip;
    PDRIVER_OBJECT driver = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
    PDEVICE_OBJECT fdo = nullptr;  // referenced while the test runs
    PDUROVUZO_DEVICE_CONTEXT ctx = nullptr;
    ULONG outstanding_before = 0;
};

// One register write or read as the log shows it.
struct Req {
    uint8_t request;  // 1 write, 0 read
    uint16_t index;
    uint16_t value;
    bool operator==(const Req &) const = default;
};
constexpr Req W(uint16_t index, uint16_t value) { return Req{1, index, value}; }
constexpr Req R(uint16_t index) { return Req{0, index, 0}; }
std::vector<Req> simple(const std::vector<sim::RequestRecord> &log);
// The register writes of the log, in order.
std::vector<Req> bridge_writes(const std::vector<sim::RequestRecord> &log);
void PrintTo(const Req &r, std::ostream *os);

}  // namespace frontend_test
