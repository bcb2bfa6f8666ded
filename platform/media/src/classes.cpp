// The classes the layer registers in the class table: every class the
// viewer's capture graph creates. The graph's own classes (the filter graph,
// the capture graph builder, the Sample Grabber, the video renderer) come
// with the graph; until then they are not registered.
#include "filter.h"

namespace media {

HRESULT create_system_device_enum(REFIID iid, void **object);

namespace {

template <const char *Factory, const CLSID *Clsid>
HRESULT element_class(REFIID iid, void **object)
{
    return factory_filter(Factory, *Clsid, iid, object);
}

constexpr char kNullRenderer[] = "fakesink";
constexpr char kSmartTee[] = "tee";
constexpr char kAudioRenderer[] = "autoaudiosink";

const ClassRow kClasses[] = {
    {&CLSID_SystemDeviceEnum, "System Device Enumerator", create_system_device_enum},
    {&CLSID_NullRenderer, "Null Renderer", element_class<kNullRenderer, &CLSID_NullRenderer>},
    {&CLSID_SmartTee, "Smart Tee", element_class<kSmartTee, &CLSID_SmartTee>},
    {&CLSID_AudioRender, "Audio Renderer", element_class<kAudioRenderer, &CLSID_AudioRender>},
    {&CLSID_FilterGraph, "Filter Graph", nullptr},
    {&CLSID_CaptureGraphBuilder2, "Capture Graph Builder 2", nullptr},
    {&CLSID_SampleGrabber, "Sample Grabber", nullptr},
    {&CLSID_VideoRenderer, "Video Renderer", nullptr},
};

}  // namespace

const ClassRow *layer_classes(size_t *count)
{
    *count = sizeof kClasses / sizeof kClasses[0];
    return kClasses;
}

}  // namespace media
