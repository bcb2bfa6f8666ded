// The GStreamer plugin "orv": the capture source "orvsrc" and the device
// provider "orvdeviceprovider" of the media layer. plugin_init registers
// them and looks for no device (the plugin scanner runs it in a helper
// process).
#include <gst/gst.h>

#define PACKAGE "orv"

#include "elements.h"

static gboolean plugin_init(GstPlugin *plugin) { return media::register_elements(plugin); }

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, orv, "Orvane capture devices", plugin_init, "0.1", "unknown",
                  "orv", "Orv capture software")
