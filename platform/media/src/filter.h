// Filters as GStreamer elements: an IBaseFilter owns one element (a bin for
// the capture device, audio capture devices and the layer's composite
// filters) and shows its pins, one a pad of that element. The capture
// filter's pins are the driver's video pins with their stream configuration;
// an audio capture filter's output pin configures the format of its source.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "com_object.h"
#include "device.h"
#include "internal.h"
#include "media/graph.h"

namespace media {

class Filter;
class Graph;

// The element behind a filter of the layer (reached with QueryInterface).
ORV_DEFINE_GUID(IID_IElementFilter, 0x5D3C0A41, 0x6E2B, 0x4F7A, 0x9B, 0x15, 0x2C, 0x8E, 0x47, 0xD1, 0x60, 0x3A);
struct IElementFilter : IUnknown {
    // The filter's element (no reference added).
    virtual GstElement *element() = 0;
    // The element a pin of the filter stands for (no reference added), or
    // NULL for a pin of another filter.
    virtual GstElement *pin_element(IPin *pin) = 0;
    virtual Filter *self() = 0;

protected:
    ~IElementFilter() = default;
};

enum class Role { Plain, Video, Audio };

// A pin lives as long as its filter and counts its references there. It
// stands for the pad of the filter's element that bears its name.
class Pin final : public IPin, public IAMStreamConfig, public IAMBufferNegotiation, public IAMDroppedFrames {
public:
    Pin(Filter *owner, std::u16string id, PIN_DIRECTION direction, Role role, GstElement *element);
    ~Pin();
    Pin(const Pin &) = delete;
    Pin &operator=(const Pin &) = delete;

    // Video pins: the device and its pin.
    void set_video(std::shared_ptr<Device> device, const VideoPin *pin);
    // Audio pins: the element that holds the chosen format.
    void set_format_element(GstElement *capsfilter) { format_ = GST_ELEMENT(gst_object_ref(capsfilter)); }
    void set_category(const GUID &category)
    {
        category_ = category;
        has_category_ = true;
    }
    bool has_category(const GUID &category) const { return has_category_ && same_guid(category_, category); }
    Role role() const { return role_; }
    GstElement *element() const { return element_; }
    Filter *owner() const { return owner_; }
    PIN_DIRECTION direction() const { return direction_; }
    const std::u16string &id() const { return id_; }
    // The pad (with a reference), or NULL.
    GstPad *pad() const;
    bool connected() const;
    // What a suggested allocator asked for (cBuffers 0: nothing asked).
    const ALLOCATOR_PROPERTIES &suggested() const { return suggested_; }

    STDMETHODIMP QueryInterface(REFIID iid, void **object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPin
    STDMETHODIMP ConnectedTo(IPin **pin) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO *info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION *direction) override
    {
        if (direction == nullptr)
            return E_POINTER;
        *direction = direction_;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR *id) override;

    // IAMStreamConfig
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE *type) override
    {
        return role_ == Role::Video ? set_video_format(type) : set_audio_format(type);
    }
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE **type) override;
    STDMETHODIMP GetNumberOfCapabilities(int *count, int *size) override;
    STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE **type, BYTE *caps) override;

    // IAMBufferNegotiation (audio capture pins): the buffer size becomes the
    // source's buffer size (in samples or time for the format set).
    STDMETHODIMP SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES *properties) override;
    STDMETHODIMP GetAllocatorProperties(ALLOCATOR_PROPERTIES *properties) override;

    // IAMDroppedFrames (video pins of a capture device): the frames the
    // pin's source pushed since its stream started, and those the device
    // dropped.
    STDMETHODIMP GetNumDropped(LONG *dropped) override;
    STDMETHODIMP GetNumNotDropped(LONG *delivered) override;
    STDMETHODIMP GetDroppedInfo(LONG, LONG *, LONG *) override { return E_NOTIMPL; }
    STDMETHODIMP GetAverageFrameSize(LONG *) override { return E_NOTIMPL; }

private:
    bool running() const { return GST_STATE(element_) > GST_STATE_READY; }
    HRESULT set_video_format(AM_MEDIA_TYPE *type);
    HRESULT set_audio_format(AM_MEDIA_TYPE *type);
    void apply_buffers();
    static GstPadProbeReturn count_frame(GstPad *pad, GstPadProbeInfo *info, gpointer self);

    Filter *owner_;
    std::u16string id_;
    PIN_DIRECTION direction_;
    Role role_;
    GstElement *element_;  // the element the pin stands for (a reference)
    std::shared_ptr<Device> device_;
    const VideoPin *video_ = nullptr;
    GstElement *format_ = nullptr;  // audio: the caps filter behind the source
    AM_MEDIA_TYPE pinned_{};        // the format set, when have_pinned_
    bool have_pinned_ = false;
    GUID category_{};
    bool has_category_ = false;
    ALLOCATOR_PROPERTIES suggested_{};
    GstPad *counted_ = nullptr;  // video pins: the source's pad whose frames are counted
    gulong count_probe_ = 0;
    std::atomic<LONG> delivered_{0};  // since the stream started
};

class Filter : public ComObject<IBaseFilter, IElementFilter> {
public:
    Filter(GstElement *element, const CLSID &clsid, std::u16string name);
    ~Filter() override;

    // A pin for the element's pad of that name.
    Pin *add_pin(std::u16string id, PIN_DIRECTION direction, Role role, GstElement *element);
    std::vector<IPin *> pins() const;
    std::vector<Pin *> pin_objects() const;
    // The pin of a pad of the element: one is made for a pad that has none
    // (a requested pad); NULL for a pad of another element.
    Pin *pin_of_pad(GstPad *pad);
    // An input pad for a stream of these caps, requested from the element's
    // request templates (NULL when it has none that fits); its pin is made.
    virtual Pin *request_input(GstCaps *caps);
    // The graph the filter is in (no reference), and its name there.
    Graph *graph() const { return graph_; }
    void set_graph(Graph *graph) { graph_ = graph; }
    const std::u16string &name() const { return name_; }

    // IPersist, IMediaFilter: the graph runs the elements.
    STDMETHODIMP GetClassID(CLSID *clsid) override;
    STDMETHODIMP Stop() override { return E_NOTIMPL; }
    STDMETHODIMP Pause() override { return E_NOTIMPL; }
    STDMETHODIMP Run(REFERENCE_TIME) override { return E_NOTIMPL; }
    STDMETHODIMP GetState(DWORD, FILTER_STATE *state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock *) override { return E_NOTIMPL; }
    STDMETHODIMP GetSyncSource(IReferenceClock **) override { return E_NOTIMPL; }

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins **pins) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin **pin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO *info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph *graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR *) override { return E_NOTIMPL; }

    // IElementFilter
    GstElement *element() override { return element_; }
    GstElement *pin_element(IPin *pin) override;
    Filter *self() override { return this; }

protected:
    void *interface_of(REFIID iid) override;
    // A derived filter's own interfaces (NULL: none for that identifier).
    virtual void *extra_interface(REFIID) { return nullptr; }

private:
    GstElement *element_;
    CLSID clsid_;
    std::u16string name_;
    std::vector<std::unique_ptr<Pin>> pins_;
    Graph *graph_ = nullptr;
};

// A derived filter answers IUnknown through the filter.
#define MEDIA_FILTER_UNKNOWN                                                                          \
    STDMETHODIMP QueryInterface(REFIID iid, void **object) override                                   \
    {                                                                                                 \
        return Filter::QueryInterface(iid, object);                                                   \
    }                                                                                                 \
    STDMETHODIMP_(ULONG) AddRef() override { return Filter::AddRef(); }                               \
    STDMETHODIMP_(ULONG) Release() override { return Filter::Release(); }

// The graph's own interface (no reference added).
IFilterGraph *graph_interface(Graph *graph);
// The filter of an IBaseFilter of the layer, or NULL.
Filter *filter_of(IUnknown *unknown);
// The pin of an IPin of the layer, or NULL.
Pin *pin_of(IPin *pin);
// The pin a pad stands for, or NULL.
Pin *pin_of_pad(GstPad *pad);

// Hands out a media type the caller frees with DeleteMediaType.
AM_MEDIA_TYPE *new_media_type();

// The filter of an element; it takes the (floating or owned) reference.
// `clsid` is the class the filter reports, `name` its name.
HRESULT element_filter(GstElement *element, const CLSID &clsid, REFIID iid, void **object);
// The filter of the element a factory makes.
HRESULT factory_filter(const char *factory, const CLSID &clsid, REFIID iid, void **object);
// The filter of an encoder a factory makes: an output buffer without a time
// of its own (none, or later than any frame taken) takes the time of the
// frame it encodes, so a multiplexer can interleave it with other streams.
HRESULT encoder_filter(const char *factory, const CLSID &clsid, REFIID iid, void **object);
// The capture filter of the capture device at an interface path: its
// capture, still and preview pins as the device has them.
HRESULT capture_filter(const std::string &path, REFIID iid, void **object);
// The capture filter object over a device's bin (its pins are added after),
// and the proxy plug-ins installed for the driver aggregated into it once
// the pins are in (plug-ins that cannot be made are left out).
Filter *new_capture_filter(GstElement *bin, std::shared_ptr<Device> device);
void attach_proxy_plugins(Filter *capture);
// The class object of a class the proxy's installation registers (a plug-in
// or a property page), from its library; REGDB_E_CLASSNOTREG for others.
HRESULT proxy_class_object(REFCLSID clsid, REFIID iid, void **object);
// The audio capture filter over a source element (its output pin configures
// the source's format).
HRESULT audio_capture_filter(GstElement *source, const CLSID &clsid, REFIID iid, void **object);
// Shows a bin's inner pad as the bin's pad of that name.
void ghost(GstElement *bin, GstElement *inner, const char *inner_pad, const char *name);

// A stable class identifier derived from a name (a name-based GUID).
CLSID clsid_of_name(const char *name);

}  // namespace media
