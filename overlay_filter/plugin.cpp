// The GStreamer plugin "nytitle": the title overlay filter as the element
// "nytitle", named "NyTitle Overlay Filter", at rank none: its merit is
// do-not-use, so automatic graph building never picks it. Without this
// plugin the filter is not registered.
#include <gst/gst.h>

#define PACKAGE "nytitle"

#include "nytitle.h"

namespace {

const GUID *const kSubtypes[] = {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB24};
const TransInPlaceElement kElement = {kTitleFactory,
                                      kTitleFilterName,
                                      "Filter/Effect/Video",
                                      "Burns the channel title and a clock into the video",
                                      "Orv capture software",
                                      kSubtypes,
                                      2,
                                      CTitleOverlayFilter::CreateInstance};

gboolean plugin_init(GstPlugin *plugin) { return RegisterTransInPlaceElement(plugin, &kElement); }

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, nytitle, "NyTitle title overlay filter", plugin_init, "0.1",
                  "unknown", "nytitle", "Orv capture software")
