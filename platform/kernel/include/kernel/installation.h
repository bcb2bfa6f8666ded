// The installation data of the capture driver (OrvMini.ini beside the driver
// image): the friendly name of each device it serves, and the values an
// installation writes into a device's driver key. Every host of the devices
// (the device host, the media layer's, orvcap's) installs from it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kernel/ntdef.h"

namespace orvinstall {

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
    // "Decoder Type" of [Settings\Current\Decoder] (the board's decoder;
    // 5, the TI5150, when absent).
    ULONG decoder_type() const;
};
// Reads an installation file; false with the reason (and the line) otherwise.
bool read_installation(const std::string &path, Installation *out, std::string *error);

// The name of the value a value line of the registry editor's form sets
// (the quoted name before '='); false when the line is not of that form.
bool value_line_name(const std::string &line, std::string *name);

}  // namespace orvinstall
