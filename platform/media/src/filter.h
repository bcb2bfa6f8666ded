// Filters as GStreamer elements: an IBaseFilter owns one element (a bin for
// the capture device and for audio capture devices) and shows its pins. The
// capture filter's pins are the driver's video pins with their stream
// configuration; an audio capture filter's output pin configures the format
// of its source.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <string>
#include <vector>

#include "com_object.h"
#include "internal.h"

namespace media {

// The element behind a filter of the layer (reached with QueryInterface).
ORV_DEFINE_GUID(IID_IElementFilter, 0x5D3C0A41, 0x6E2B, 0x4F7A, 0x9B, 0x15, 0x2C, 0x8E, 0x47, 0xD1, 0x60, 0x3A);
struct IElementFilter : IUnknown {
    // The filter's element (no reference added).
    virtual GstElement *element() = 0;
    // The element a pin of the filter stands for (no reference added), or
    // NULL for a pin of another filter.
    virtual GstElement *pin_element(IPin *pin) = 0;

protected:
    ~IElementFilter() = default;
};

// The filter of an element; it takes the (floating or owned) reference.
// `clsid` is the class the filter reports, `name` its name.
HRESULT element_filter(GstElement *element, const CLSID &clsid, REFIID iid, void **object);
// The filter of the element a factory makes.
HRESULT factory_filter(const char *factory, const CLSID &clsid, REFIID iid, void **object);
// The capture filter of the capture device at an interface path: its
// capture, still and preview pins as the device has them.
HRESULT capture_filter(const std::string &path, REFIID iid, void **object);
// The audio capture filter over a source element (its output pin configures
// the source's format).
HRESULT audio_capture_filter(GstElement *source, const CLSID &clsid, REFIID iid, void **object);

// A stable class identifier derived from a name (a name-based GUID).
CLSID clsid_of_name(const char *name);

}  // namespace media
