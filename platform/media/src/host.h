// The capture devices of this process. Connected to the device host, they
// are the host's; else the layer loads the capture driver (with the
// still-image filter above it) in this process over the simulated device, as
// orvcap does, the first time a device is looked for (media/devmode.h: a
// program that chose this claims the device). Loading the plugin or the
// layer starts nothing.
#pragma once

#include <string>

#include "kernel/installation.h"
#include "kernel/ntdef.h"

namespace media {

// The installation data of the capture driver (OrvMini.ini beside the driver
// image).
using orvinstall::Installation;
using orvinstall::read_installation;

namespace host {

// The folder of the layer's library: the driver images, their data and the
// proxy plug-ins' libraries lie beside it.
std::string library_folder();

// The devices of this process are there: the first call loads the drivers
// and plugs the simulated device in (nothing when the devices are the
// host's). False with the reason when that fails.
bool ensure(std::string *error);
// The device of this process has left the bus (or there is none).
bool device_removed();
// The simulated cameras show the line count of the standard the capture
// driver was switched to (KS_AnalogVideo_ bits).
void follow_standard(ULONG ks_standard);
// The devices are this process's simulated device, whose cameras follow the
// standard so (a device host's cameras keep their own line count).
bool cameras_follow_standard();
// The device host refused this program the capture pin of the device at
// `path`, open as often as it may be, naming `holders` as those who have it.
void note_pin_holders(const std::string &path, const std::string &holders);
// Through the device host: the devices it waits for because a program that
// runs the drivers itself holds them, as the host names them ("the device
// host's device 1 (<instance id>) is given to orvcap (process 12); the host
// takes it when it is freed"); empty when none (or in a program of its own
// devices).
std::string devices_held_elsewhere();

}  // namespace host
}  // namespace media
