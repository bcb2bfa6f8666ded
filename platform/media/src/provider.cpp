// The device provider "orvdeviceprovider": each capture device present, with
// its friendly name and the caps of its capture pin, as a Video/Source
// device whose element is "orvsrc" on that device. Probing reads the pins'
// formats; it opens no pin and starts no capture.
#include <string>

#include "device.h"
#include "elements.h"

// The parent comes first so that a pointer to this can be cast to GstDevice and back. `path` is
// owned here and holds the short name that probe derives, which becomes the element's "device"
// property.
struct OrvDevice {
    GstDevice parent;
    gchar *path;
};
struct OrvDeviceClass {
    GstDeviceClass parent_class;
};
G_DEFINE_TYPE(OrvDevice, orv_device, GST_TYPE_DEVICE)

struct OrvDeviceProvider {
    GstDeviceProvider parent;
};
struct OrvDeviceProviderClass {
    GstDeviceProviderClass parent_class;
};
G_DEFINE_TYPE(OrvDeviceProvider, orv_device_provider, GST_TYPE_DEVICE_PROVIDER)

namespace {

GstElement *create_element(GstDevice *device, const gchar *name)
{
    GstElement *e = gst_element_factory_make(media::kSourceFactory, name);
    // The element stays tied to the device by this name alone; without the source factory, null is
    // returned and nothing is set.
    if (e != nullptr)
        g_object_set(e, "device", reinterpret_cast<OrvDevice *>(device)->path, nullptr);
    return e;
}

gboolean reconfigure_element(GstDevice *device, GstElement *element)
{
    g_object_set(element, "device", reinterpret_cast<OrvDevice *>(device)->path, nullptr);
    return TRUE;
}

void finalize_device(GObject *object)
{
    // Our string goes before the parent's finalize, which must come last because the instance is
    // no longer usable after it.
    g_free(reinterpret_cast<OrvDevice *>(object)->path);
    G_OBJECT_CLASS(orv_device_parent_class)->finalize(object);
}

GList *probe(GstDeviceProvider *provider)
{
    std::string error;
    GList *devices = nullptr;
    for (const std::string &path : media::Device::present(&error)) {
        std::shared_ptr<media::Device> d = media::Device::open(path, &error);
        // A device that cannot be opened is logged and passed over, so that one in trouble does
        // not hide the others.
        if (d == nullptr) {
            GST_WARNING_OBJECT(provider, "%s", error.c_str());
            continue;
        }
        GstCaps *caps = d->caps(*d->pin(media::PinKind::Capture), false);  // (probing opens no pin)
        GstStructure *props = gst_structure_new("orv-device-properties", "device.path", G_TYPE_STRING, path.c_str(),
                                                "device.api", G_TYPE_STRING, "ks", nullptr);
        // The new device takes its own reference to the caps and its own copy of the properties,
        // which is why both are released below.
        auto *device = static_cast<OrvDevice *>(g_object_new(orv_device_get_type(), "display-name",
                                                             d->name().c_str(), "caps", caps, "device-class",
                                                             "Video/Source", "properties", props, nullptr));
        // This is not a GObject property, so it is set directly. The "device.path" entry keeps the
        // full path, while this field takes the name within it.
        device->path = g_strdup(media::Device::name_in_path(path).c_str());
        gst_caps_unref(caps);
        gst_structure_free(props);
        // A new device is floating; sinking it gives the list a real reference, which passes to
        // the caller with the list.
        devices = g_list_append(devices, gst_object_ref_sink(device));
    }
    // The error may come from the listing or from the last device that failed to open. With no
    // error at all, an empty list is simply no device present.
    if (devices == nullptr && !error.empty())
        GST_INFO_OBJECT(provider, "no capture device: %s", error.c_str());
    return devices;
}

}  // namespace

static void orv_device_class_init(OrvDeviceClass *klass)
{
    GST_DEVICE_CLASS(klass)->create_element = create_element;
    GST_DEVICE_CLASS(klass)->reconfigure_element = reconfigure_element;
    G_OBJECT_CLASS(klass)->finalize = finalize_device;
}

static void orv_device_init(OrvDevice *) {}

static void orv_device_provider_class_init(OrvDeviceProviderClass *klass)
{
    // Only probe is supplied; there is no start or stop that would watch for devices coming and
    // going.
    GST_DEVICE_PROVIDER_CLASS(klass)->probe = probe;
    gst_device_provider_class_set_static_metadata(GST_DEVICE_PROVIDER_CLASS(klass), "Orvane capture devices",
                                                  "Source/Video", "Lists the Orvane capture devices present",
                                                  "Orv capture software");
}

static void orv_device_provider_init(OrvDeviceProvider *) {}

namespace media {

GType source_type();

gboolean register_elements(GstPlugin *plugin)
{
    // The source has no rank, so autoplugging does not pick it and it must be asked for by name or
    // through a device. The provider is ranked so that device monitors list it. If the source
    // cannot be registered, the provider, whose devices need it, is not registered either.
    return gst_element_register(plugin, kSourceFactory, GST_RANK_NONE, source_type()) &&
           gst_device_provider_register(plugin, kProviderFactory, GST_RANK_PRIMARY, orv_device_provider_get_type());
}

}  // namespace media
