#include "engine/video_input.h"

#include "gpio/nygpio.h"

namespace engine {
namespace {

// The inputs are unpowered (at start, and after switching off).
bool g_inputs_off = true;

// Power steps of the input switch: the enable line low, the power bit
// (register 0 bit 7) to `power`, the enable line high, each change settling
// 300 ms.
void switch_power(bool on)
{
    if (!NyDevice("CAM"))
        return;
    NySetReg(1, 0, 3, 1);
    Sleep(300);
    NySetReg(0, on ? 0x80 : 0, 2, 0x80);
    NySetReg(1, 1, 3, 1);
    Sleep(300);
}

}  // namespace

void SetVideoInput(int8_t channel, bool enable)
{
    // Register 0 bits 3-4 select the input: 3 - channel.
    static const int kCodes[4] = {0x18, 0x10, 0x08, 0x00};
    if (!enable) {
        switch_power(false);
        g_inputs_off = true;
        return;
    }
    if (channel < 0 || channel > 3)
        return;
    if (g_inputs_off) {
        switch_power(true);
        g_inputs_off = false;
    }
    if (NyDevice("CAM"))
        NySetReg(0, kCodes[channel] | 0x80, 2, 0x98);
}

void ForgetVideoInputs()
{
    // Only let go: a look for the device now would open whichever capture
    // device answers, one that nothing streams from.
    NyCloseDevice();
    g_inputs_off = true;
}

bool ReadVideoStatus()
{
    int value = 0;
    if (NyDevice("CAM"))
        NyReadI2cReg(0x1F, &value);
    return (value & 0x40) == 0 || (value & 0x01) != 0;
}

}  // namespace engine
