// The device's four camera inputs and its decoder's signal status, through
// NYGPIO.
#pragma once

#include <cstdint>

namespace engine {

// enable: powers the inputs on when they are off (600 ms on the platform
// clock) and selects the channel's input (0-3); otherwise powers them off.
// A channel outside 0-3 changes nothing.
void SetVideoInput(int8_t channel, bool enable);
// Signal present on the selected input: the decoder's status register 0x1F
// does not show "not locked" (bit 6) without "ready" (bit 0). Without the
// device: true.
bool ReadVideoStatus();
// The device whose inputs were switched on is gone (or another program has
// it): the handle on it is let go (and no other device is opened), nothing
// is switched, and the next selection powers the inputs of the device there
// then.
void ForgetVideoInputs();

}  // namespace engine
