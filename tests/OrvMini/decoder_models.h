// The decoder types on the simulated device: the chip model of each type on
// the bridge, the device set-up the core runs, and what a chip received.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "frontend/decoder_type0.h"
#include "frontend/decoder_type3.h"
#include "frontend/decoder_types_1_2.h"
#include "frontend/decoder_types_7_10.h"
#include "frontend/orv7781.h"
#include "frontend/qx4410.h"
#include "frontend_fixture.h"
#include "sim/decoder12.h"
#include "sim/decoder3.h"
#include "sim/decoder7.h"
#include "sim/orv7781.h"
#include "sim/qx4410.h"

namespace frontend_test {

// Every decoder type with a record.
inline const std::vector<ULONG> &all_decoder_types()
{
    static const std::vector<ULONG> types = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 13};
    return types;
}

// The chip model of a decoder type on the device's bridge: the fixture's
// TI5150 for type 5, none for type 0.
std::shared_ptr<sim::I2cChip> attach_decoder_model(sim::UsbDevice &dev, const std::shared_ptr<sim::Ti5150> &ti5150,
                                                   ULONG type);
void set_scene(sim::I2cChip *chip, const sim::DecoderScene &scene);
// The input the model's registers select (-1 none).
int selected_input(sim::I2cChip *chip);

// The writes a chip received, in order (read-only registers included).
std::vector<std::pair<uint16_t, uint8_t>> chip_writes(const sim::I2cChip &chip);
// The last value written to a register, -1 when none was.
int last_write(const sim::I2cChip &chip, uint16_t reg);

// The device set-up of the core: GPIO, binding, the decoder's GPIO and
// bridge set-up, the current settings through the front-end operations.
void initialise(PDUROVUZO_DEVICE_CONTEXT c);

// A front end with the decoder type of the test and its chip model.
class DecoderFixture : public FrontEnd {
protected:
    // Board settings for the type ("Video Output Configuration", standard)
    // and its chip model on the bridge.
    void use(ULONG type, ULONG output_configuration = 2, ULONG standard = 1);
    void stream(LONG width, LONG height) { ctx->CurrentProperty.Format = USBCAMD_FORMAT{0, width, height}; }
    // Expects the bridge's capture window to be `expected`, corner by corner;
    // returns the window found.
    sim::CaptureWindow expect_window(const sim::CaptureWindow &expected);

    std::shared_ptr<sim::I2cChip> model;
};

}  // namespace frontend_test
