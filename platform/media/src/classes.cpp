// The classes the layer registers in the class table: every class the
// viewer's capture graph creates.
#include "graph_internal.h"
#include "own_filters.h"

namespace media {

HRESULT create_system_device_enum(REFIID iid, void **object);
HRESULT create_capture_graph_builder(REFIID iid, void **object);

namespace {

// A creation routine receives no class identifier, so it is fixed as a template argument and each
// class gets a function of its own.
template <const CLSID *Clsid>
HRESULT own_class(REFIID iid, void **object)
{
    return create_own_filter(*Clsid, iid, object);
}

constexpr char kAudioRenderer[] = "autoaudiosink";

HRESULT audio_renderer(REFIID iid, void **object)
{
    return factory_filter(kAudioRenderer, CLSID_AudioRender, iid, object);
}

const ClassRow kClasses[] = {
    {&CLSID_SystemDeviceEnum, "System Device Enumerator", create_system_device_enum},
    {&CLSID_NullRenderer, "Null Renderer", own_class<&CLSID_NullRenderer>},
    {&CLSID_SmartTee, "Smart Tee", own_class<&CLSID_SmartTee>},
    {&CLSID_AudioRender, "Audio Renderer", audio_renderer},
    {&CLSID_FilterGraph, "Filter Graph", create_filter_graph},
    {&CLSID_CaptureGraphBuilder2, "Capture Graph Builder 2", create_capture_graph_builder},
    {&CLSID_SampleGrabber, "Sample Grabber", own_class<&CLSID_SampleGrabber>},
    {&CLSID_WaveFileSource, "WAVE File Source", own_class<&CLSID_WaveFileSource>},
    {&CLSID_VideoRenderer, "Video Renderer", create_video_renderer},
};

}  // namespace

// The rows are static, so the pointer stays valid while com.cpp walks them, be it for seeding or
// for registering one class again.
const ClassRow *layer_classes(size_t *count)
{
    *count = sizeof kClasses / sizeof kClasses[0];
    return kClasses;
}

}  // namespace media
