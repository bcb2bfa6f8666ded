// How a program that shares the capture devices with other programs reaches
// them. ORV_DEVICE_MODE chooses: through the user's device host (the
// default; the host is started when none runs), or "in-process": the program
// runs the drivers itself over the simulated device, which it then claims in
// its name, so that the device host or another program that has the device
// is refused it, and this program is refused a device one of them has.
#pragma once

#include <string>

// Makes the choice: connects to the host, or plugs the device in and claims
// it. False with a line for the user when that fails (the host did not
// start, the device is in use by ..., ORV_DEVICE_MODE names no mode).
bool MediaChooseDeviceMode(const char *program, std::string *why);
