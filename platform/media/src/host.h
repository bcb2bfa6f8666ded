// The capture devices of this process. There is no device host yet: the
// layer loads the capture driver (with the still-image filter above it) in
// this process over the simulated device, as orvcap does, the first time a
// device is looked for. Loading the plugin or the layer starts nothing.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kernel/ntdef.h"

namespace media {

// The installation data of the capture driver (OrvMini.ini beside the driver
// image): the friendly name of each device it serves, and the values it
// writes into a device's driver key.
struct Installation {
    std::vector<std::pair<std::string, std::string>> names;  // hardware id, friendly name
    // Each section below [Settings]: its key relative to the driver key, and
    // its value lines in the registry editor's form.
    std::vector<std::pair<std::string, std::vector<std::string>>> keys;

    // The friendly name of a hardware id (case ignored), or NULL.
    const char *friendly_name(const char *hardware_id) const;
    // The registry text that writes the values under a driver key
    // ("{class}\NNNN").
    std::string registry_text(const std::string &driver_key) const;
    // "Video Standard" of [Settings] (a standard index; 0 when absent).
    ULONG standard_index() const;
};
// Reads an installation file; false with the reason (and the line) otherwise.
bool read_installation(const std::string &path, Installation *out, std::string *error);

namespace host {

// The devices of this process are there: the first call loads the drivers
// and plugs the simulated device in. False with the reason when that fails.
bool ensure(std::string *error);
// The device of this process has left the bus (or there is none).
bool device_removed();
// The simulated cameras show the line count of the standard the capture
// driver was switched to (KS_AnalogVideo_ bits).
void follow_standard(ULONG ks_standard);

}  // namespace host
}  // namespace media
