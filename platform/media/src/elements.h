// The layer's GStreamer elements: the capture source "orvsrc" and the device
// provider "orvdeviceprovider", registered by the plugin "orv" (or by the
// layer itself, in a program that does not have the plugin on its path).
#pragma once

#include <gst/gst.h>

namespace media {

constexpr const char *kSourceFactory = "orvsrc";
constexpr const char *kProviderFactory = "orvdeviceprovider";

// Registers the elements; what plugin_init does, and nothing more (no device
// is looked for).
gboolean register_elements(GstPlugin *plugin);

// The caps the source's pin offers are narrowed to `caps` (a stream
// configuration's format; NULL offers every format of the pin again).
void source_set_offered(GstElement *source, const GstCaps *caps);
// The caps the source's pin offers now: its device's (narrowed as set), or
// the template's before the device is open. The caller unrefs them.
GstCaps *source_offered(GstElement *source);

}  // namespace media
