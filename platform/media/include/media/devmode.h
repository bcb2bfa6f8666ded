// How a program that shares the capture devices with other programs reaches
// them. ORV_DEVICE_MODE chooses: through the user's device host (the
// default; the host is started when none runs), or "in-process": the program
// runs the drivers itself over the simulated device, which it then claims in
// its name, so that the device host or another program that has the device
// is refused it, and this program is refused a device one of them has. A
// program that makes no choice (one that uses the layer only through its
// GStreamer plugin) follows ORV_DEVICE_MODE when it is set, and else runs
// the drivers itself without a claim, as tests do.
#pragma once

#include <string>

// Makes the choice: connects to the host, or plugs the device in and claims
// it. False with a line for the user when that fails (the host did not
// start, the device is in use by ..., ORV_DEVICE_MODE names no mode).
bool MediaChooseDeviceMode(const char *program, std::string *why);

// Whether another program has the capture device, so that this program
// cannot capture from it, and who (`holder`: "orvcap (process 12)", several
// separated by ", "; empty when no one is named):
// - the first capture device's capture pin is open as often as it may be:
//   the programs the device host named when it last refused this program
//   that pin (this program, when it runs the drivers itself);
// - through the device host, which has no capture device because a program
//   that runs the drivers itself holds the one it waits for: that program.
bool MediaCaptureDeviceInUse(std::string *holder);

// Whether another program has a video pin (capture, preview or still) of
// the first capture device open through the device host, and which
// (`holders`, as above; may be NULL): the host's one answer on the pins
// every program holds, this program's own told apart. A program that runs
// the drivers itself has the device to itself: false.
bool MediaOtherProgramsHaveVideoPins(std::string *holders);
