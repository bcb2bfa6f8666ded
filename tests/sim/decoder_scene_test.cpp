// A decoder chip model that follows the cameras: its status registers, read
// over the bus (under the bridge's lock), report the camera the board selects.
#include <gtest/gtest.h>

#include <memory>

#include "bridge_driver.h"
#include "sim/decoder_scene.h"
#include "sim/ti5150.h"
#include "sim/usb_device.h"

namespace {

TEST(DecoderScene, AFollowingChipReportsTheSelectedCamera)
{
    sim::UsbDevice dev(sim::Speed::High);
    auto chip = std::make_shared<sim::Ti5150>();
    chip->follow(sim::follow_cameras(dev.scenes()));
    dev.bridge().attach(chip);
    simtest::BridgeDriver bus(dev);
    struct Case {
        const char *name;
        uint8_t gpio0;  // the board's camera switch (bit 7 powers the inputs, bits 3-4: 3 - input)
        bool signal, locked;
        unsigned lines;
        uint16_t status;  // register 0x88: lock bits, bit 5 625 lines
    } const cases[] = {
        {"camera 0, 525 lines", 0x98, true, true, 525, 0x0E},
        {"camera 0, 625 lines", 0x98, true, true, 625, 0x2E},
        {"camera 0, not locked", 0x98, true, false, 625, 0x00},
        {"camera 0 lost", 0x98, false, true, 525, 0x00},
        {"inputs unpowered", 0x18, true, true, 625, 0x00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bus.write_register(2, 0xFF);
        bus.write_register(0, c.gpio0);
        dev.scenes().set_signal(0, c.signal);
        dev.scenes().set_locked(0, c.locked);
        dev.scenes().set_lines(0, c.lines);
        EXPECT_EQ(bus.i2c_read(sim::Ti5150::kAddress, 0x88), c.status);
    }
    // back to its own scene
    chip->follow(nullptr);
    chip->set_scene(sim::DecoderScene{true, true, 0});
    EXPECT_EQ(bus.i2c_read(sim::Ti5150::kAddress, 0x88), 0x2E);
}

}  // namespace
