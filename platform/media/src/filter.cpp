// Filters over GStreamer elements, their pins and stream configuration.
#include "filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "device.h"
#include "elements.h"

namespace media {

namespace {

// ---- helpers ----

AM_MEDIA_TYPE *new_media_type()
{
    auto *t = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (t != nullptr)
        *t = AM_MEDIA_TYPE{};
    return t;
}

// Hands out a media type the caller frees with DeleteMediaType.
template <typename Fill>
HRESULT hand_out_type(AM_MEDIA_TYPE **out, Fill fill)
{
    AM_MEDIA_TYPE *t = new_media_type();
    if (t == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = fill(t);
    if (FAILED(hr)) {
        DeleteMediaType(t);
        return hr;
    }
    *out = t;
    return S_OK;
}

HRESULT range_media_type(const KS_DATARANGE_VIDEO &r, AM_MEDIA_TYPE *type)
{
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, &r.VideoInfoHeader, sizeof vih);
    return video_media_type(r.DataRange.SubFormat, vih, r.bFixedSizeSamples, r.bTemporalCompression, type);
}

void copy_name(WCHAR *target, size_t size, const std::u16string &name)
{
    const size_t n = std::min(name.size(), size - 1);
    std::memcpy(target, name.data(), n * sizeof(WCHAR));
    target[n] = 0;
}

GstCaps *pad_caps(GstElement *element, const char *pad_name, bool current)
{
    GstPad *pad = gst_element_get_static_pad(element, pad_name);
    if (pad == nullptr)
        return nullptr;
    GstCaps *caps = current ? gst_pad_get_current_caps(pad) : gst_pad_query_caps(pad, nullptr);
    gst_object_unref(pad);
    return caps;
}

// The audio formats a source offers, one structure each.
GstCaps *audio_offers(GstElement *source)
{
    GstCaps *caps = pad_caps(source, "src", false);
    if (caps == nullptr)
        return gst_caps_new_empty();
    GstCaps *offers = gst_caps_new_empty();
    caps = gst_caps_normalize(caps);
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        GstCaps *one = gst_caps_copy_nth(caps, i);
        GstStructure *s = gst_caps_get_structure(one, 0);
        // A format of the layer's: fixated to 2 channels at 44100 samples a
        // second where it can be.
        GstCaps *fixed = gst_caps_copy(one);
        GstStructure *f = gst_caps_get_structure(fixed, 0);
        gst_structure_fixate_field_nearest_int(f, "channels", 2);
        gst_structure_fixate_field_nearest_int(f, "rate", 44100);
        fixed = gst_caps_fixate(fixed);
        AM_MEDIA_TYPE probe{};
        if (gst_structure_has_name(s, "audio/x-raw") && SUCCEEDED(media_type_of(fixed, &probe))) {
            FreeMediaType(probe);
            gst_caps_append(offers, one);
        } else {
            gst_caps_unref(one);
        }
        gst_caps_unref(fixed);
    }
    gst_caps_unref(caps);
    return offers;
}

void int_bounds(const GstStructure *s, const char *field, ULONG *low, ULONG *high)
{
    const GValue *v = gst_structure_get_value(s, field);
    gint a = 0, b = 0;
    if (v != nullptr && G_VALUE_HOLDS_INT(v)) {
        a = b = g_value_get_int(v);
    } else if (v != nullptr && GST_VALUE_HOLDS_INT_RANGE(v)) {
        a = gst_value_get_int_range_min(v);
        b = gst_value_get_int_range_max(v);
    }
    *low = static_cast<ULONG>(std::max(a, 0));
    *high = static_cast<ULONG>(std::max(b, 0));
}

// ---- filters and pins ----

class Filter;

enum class Role { Plain, Video, Audio };

// A pin lives as long as its filter and counts its references there.
class Pin final : public IPin, public IAMStreamConfig {
public:
    Pin(Filter *owner, std::u16string id, PIN_DIRECTION direction, Role role, GstElement *element)
        : owner_(owner), id_(std::move(id)), direction_(direction), role_(role), element_(element)
    {
        gst_object_ref(element_);
    }
    ~Pin()
    {
        FreeMediaType(pinned_);
        if (format_ != nullptr)
            gst_object_unref(format_);
        gst_object_unref(element_);
    }
    Pin(const Pin &) = delete;
    Pin &operator=(const Pin &) = delete;

    // Video pins: the device and its pin.
    void set_video(std::shared_ptr<Device> device, const VideoPin *pin)
    {
        device_ = std::move(device);
        video_ = pin;
    }
    // Audio pins: the element that holds the chosen format.
    void set_format_element(GstElement *capsfilter) { format_ = GST_ELEMENT(gst_object_ref(capsfilter)); }
    GstElement *element() const { return element_; }

    STDMETHODIMP QueryInterface(REFIID iid, void **object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPin
    STDMETHODIMP ConnectedTo(IPin **pin) override
    {
        if (pin == nullptr)
            return E_POINTER;
        *pin = nullptr;
        return VFW_E_NOT_CONNECTED;
    }
    STDMETHODIMP QueryPinInfo(PIN_INFO *info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION *direction) override
    {
        if (direction == nullptr)
            return E_POINTER;
        *direction = direction_;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR *id) override
    {
        if (id == nullptr)
            return E_POINTER;
        *id = static_cast<LPWSTR>(CoTaskMemAlloc((id_.size() + 1) * sizeof(WCHAR)));
        if (*id == nullptr)
            return E_OUTOFMEMORY;
        copy_name(*id, id_.size() + 1, id_);
        return S_OK;
    }
    const std::u16string &id() const { return id_; }

    // IAMStreamConfig
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE *type) override
    {
        return role_ == Role::Video ? set_video_format(type) : set_audio_format(type);
    }
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE **type) override;
    STDMETHODIMP GetNumberOfCapabilities(int *count, int *size) override;
    STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE **type, BYTE *caps) override;

private:
    bool running() const { return GST_STATE(element_) > GST_STATE_READY; }
    HRESULT set_video_format(AM_MEDIA_TYPE *type);
    HRESULT set_audio_format(AM_MEDIA_TYPE *type);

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
};

class Filter final : public ComObject<IBaseFilter, IElementFilter> {
public:
    Filter(GstElement *element, const CLSID &clsid, std::u16string name)
        : element_(GST_ELEMENT(gst_object_ref_sink(element))), clsid_(clsid), name_(std::move(name))
    {
    }
    ~Filter() override
    {
        pins_.clear();
        gst_object_unref(element_);
    }

    Pin *add_pin(std::u16string id, PIN_DIRECTION direction, Role role, GstElement *element)
    {
        pins_.push_back(std::make_unique<Pin>(this, std::move(id), direction, role, element));
        return pins_.back().get();
    }
    std::vector<IPin *> pins() const
    {
        std::vector<IPin *> out;
        for (const auto &p : pins_)
            out.push_back(p.get());
        return out;
    }

    // IPersist, IMediaFilter: the graph runs the elements.
    STDMETHODIMP GetClassID(CLSID *clsid) override
    {
        if (clsid == nullptr)
            return E_POINTER;
        *clsid = clsid_;
        return S_OK;
    }
    STDMETHODIMP Stop() override { return E_NOTIMPL; }
    STDMETHODIMP Pause() override { return E_NOTIMPL; }
    STDMETHODIMP Run(REFERENCE_TIME) override { return E_NOTIMPL; }
    STDMETHODIMP GetState(DWORD, FILTER_STATE *state) override
    {
        if (state == nullptr)
            return E_POINTER;
        const GstState s = GST_STATE(element_);
        *state = s == GST_STATE_PLAYING ? State_Running : s == GST_STATE_PAUSED ? State_Paused : State_Stopped;
        return S_OK;
    }
    STDMETHODIMP SetSyncSource(IReferenceClock *) override { return E_NOTIMPL; }
    STDMETHODIMP GetSyncSource(IReferenceClock **) override { return E_NOTIMPL; }

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins **pins) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin **pin) override
    {
        if (id == nullptr || pin == nullptr)
            return E_POINTER;
        *pin = nullptr;
        for (const auto &p : pins_) {
            if (p->id() == id) {
                *pin = p.get();
                p->AddRef();
                return S_OK;
            }
        }
        return VFW_E_NOT_FOUND;
    }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO *info) override
    {
        if (info == nullptr)
            return E_POINTER;
        copy_name(info->achName, MAX_FILTER_NAME, name_);
        info->pGraph = nullptr;  // the graph comes with the graph manager
        return S_OK;
    }
    STDMETHODIMP JoinFilterGraph(IFilterGraph *, LPCWSTR name) override
    {
        if (name != nullptr)
            name_ = name;
        return S_OK;
    }
    STDMETHODIMP QueryVendorInfo(LPWSTR *) override { return E_NOTIMPL; }

    // IElementFilter
    GstElement *element() override { return element_; }
    GstElement *pin_element(IPin *pin) override
    {
        for (const auto &p : pins_)
            if (static_cast<IPin *>(p.get()) == pin)
                return p->element();
        return nullptr;
    }

protected:
    void *interface_of(REFIID iid) override
    {
        if (same_guid(iid, IID_IUnknown) || same_guid(iid, IID_IPersist) || same_guid(iid, IID_IMediaFilter) ||
            same_guid(iid, IID_IBaseFilter))
            return static_cast<IBaseFilter *>(this);
        if (same_guid(iid, IID_IElementFilter))
            return static_cast<IElementFilter *>(this);
        return nullptr;
    }

private:
    GstElement *element_;
    CLSID clsid_;
    std::u16string name_;
    std::vector<std::unique_ptr<Pin>> pins_;
};

STDMETHODIMP Filter::EnumPins(IEnumPins **pins)
{
    if (pins == nullptr)
        return E_POINTER;
    AddRef();
    const ComPtr<IBaseFilter> self(this);  // the pins live as long as the enumerator
    const std::vector<IPin *> list = this->pins();
    *pins = new ListEnum<IEnumPins, IPin>(IID_IEnumPins, list.size(), [self, list](size_t i) {
        list[i]->AddRef();
        return list[i];
    });
    return S_OK;
}

// ---- the pin's COM parts ----

STDMETHODIMP Pin::QueryInterface(REFIID iid, void **object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (same_guid(iid, IID_IUnknown) || same_guid(iid, IID_IPin))
        *object = static_cast<IPin *>(this);
    else if (same_guid(iid, IID_IAMStreamConfig) && role_ != Role::Plain)
        *object = static_cast<IAMStreamConfig *>(this);
    if (*object == nullptr)
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) Pin::AddRef() { return owner_->AddRef(); }

STDMETHODIMP_(ULONG) Pin::Release() { return owner_->Release(); }

STDMETHODIMP Pin::QueryPinInfo(PIN_INFO *info)
{
    if (info == nullptr)
        return E_POINTER;
    info->pFilter = owner_;
    owner_->AddRef();
    info->dir = direction_;
    copy_name(info->achName, MAX_PIN_NAME, id_);
    return S_OK;
}

// ---- stream configuration ----

HRESULT Pin::set_video_format(AM_MEDIA_TYPE *type)
{
    if (running())
        return VFW_E_NOT_STOPPED;
    if (type == nullptr) {
        source_set_offered(element_, nullptr);
        FreeMediaType(pinned_);
        have_pinned_ = false;
        return S_OK;
    }
    const VIDEOINFOHEADER *vih = video_info(*type);
    const VideoFormat *f = video_format(type->subtype);
    if (!same_guid(type->majortype, MEDIATYPE_Video) || vih == nullptr || f == nullptr ||
        (f->bottom_up && vih->bmiHeader.biHeight < 0))
        return VFW_E_INVALIDMEDIATYPE;
    // The image size follows from the format and the size; the one given
    // need not agree.
    const KS_DATARANGE_VIDEO *r =
        device_->range_of(*video_, type->subtype, vih->bmiHeader.biWidth, std::labs(vih->bmiHeader.biHeight));
    if (r == nullptr)
        return VFW_E_INVALIDMEDIATYPE;
    AM_MEDIA_TYPE chosen{};
    HRESULT hr = range_media_type(*r, &chosen);
    if (FAILED(hr))
        return hr;
    reinterpret_cast<VIDEOINFOHEADER *>(chosen.pbFormat)->AvgTimePerFrame = 0;  // the rates stay the range's
    GstCaps *caps = caps_of(chosen);
    reinterpret_cast<VIDEOINFOHEADER *>(chosen.pbFormat)->AvgTimePerFrame = r->VideoInfoHeader.AvgTimePerFrame;
    if (caps == nullptr) {
        FreeMediaType(chosen);
        return VFW_E_INVALIDMEDIATYPE;
    }
    source_set_offered(element_, caps);
    gst_caps_unref(caps);
    FreeMediaType(pinned_);
    pinned_ = chosen;
    have_pinned_ = true;
    return S_OK;
}

HRESULT Pin::set_audio_format(AM_MEDIA_TYPE *type)
{
    if (running())
        return VFW_E_NOT_STOPPED;
    if (type == nullptr) {
        GstCaps *any = gst_caps_new_any();
        g_object_set(format_, "caps", any, nullptr);
        gst_caps_unref(any);
        FreeMediaType(pinned_);
        have_pinned_ = false;
        return S_OK;
    }
    GstCaps *caps = same_guid(type->majortype, MEDIATYPE_Audio) ? caps_of(*type) : nullptr;
    GstCaps *offers = audio_offers(element_);
    const bool offered = caps != nullptr && gst_caps_can_intersect(caps, offers);
    gst_caps_unref(offers);
    AM_MEDIA_TYPE chosen{};
    if (!offered || FAILED(media_type_of(caps, &chosen))) {
        if (caps != nullptr)
            gst_caps_unref(caps);
        return VFW_E_INVALIDMEDIATYPE;
    }
    g_object_set(format_, "caps", caps, nullptr);
    gst_caps_unref(caps);
    FreeMediaType(pinned_);
    pinned_ = chosen;
    have_pinned_ = true;
    return S_OK;
}

STDMETHODIMP Pin::GetFormat(AM_MEDIA_TYPE **type)
{
    if (type == nullptr)
        return E_POINTER;
    *type = nullptr;
    return hand_out_type(type, [&](AM_MEDIA_TYPE *t) {
        if (have_pinned_)
            return CopyMediaType(t, &pinned_);
        GstCaps *current = pad_caps(role_ == Role::Audio ? format_ : element_, "src", true);
        if (current != nullptr) {
            const HRESULT hr = media_type_of(current, t);
            gst_caps_unref(current);
            return hr;
        }
        BYTE caps[sizeof(VIDEO_STREAM_CONFIG_CAPS)];
        AM_MEDIA_TYPE *first = nullptr;
        HRESULT hr = GetStreamCaps(0, &first, caps);
        if (hr != S_OK)
            return FAILED(hr) ? hr : VFW_E_NOT_CONNECTED;
        *t = *first;
        CoTaskMemFree(first);
        return S_OK;
    });
}

STDMETHODIMP Pin::GetNumberOfCapabilities(int *count, int *size)
{
    if (count == nullptr || size == nullptr)
        return E_POINTER;
    if (role_ == Role::Video) {
        *count = static_cast<int>(video_->ranges.size());
        *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
        return S_OK;
    }
    GstCaps *offers = audio_offers(element_);
    *count = static_cast<int>(gst_caps_get_size(offers));
    *size = sizeof(AUDIO_STREAM_CONFIG_CAPS);
    gst_caps_unref(offers);
    return S_OK;
}

STDMETHODIMP Pin::GetStreamCaps(int index, AM_MEDIA_TYPE **type, BYTE *caps)
{
    if (type == nullptr || caps == nullptr)
        return E_POINTER;
    *type = nullptr;
    if (index < 0)
        return E_INVALIDARG;
    if (role_ == Role::Video) {
        if (static_cast<size_t>(index) >= video_->ranges.size())
            return S_FALSE;
        const KS_DATARANGE_VIDEO &r = video_->ranges[static_cast<size_t>(index)];
        std::memcpy(caps, &r.ConfigCaps, sizeof(VIDEO_STREAM_CONFIG_CAPS));
        return hand_out_type(type, [&](AM_MEDIA_TYPE *t) { return range_media_type(r, t); });
    }
    GstCaps *offers = audio_offers(element_);
    if (static_cast<guint>(index) >= gst_caps_get_size(offers)) {
        gst_caps_unref(offers);
        return S_FALSE;
    }
    GstCaps *one = gst_caps_copy_nth(offers, static_cast<guint>(index));
    gst_caps_unref(offers);
    const GstStructure *s = gst_caps_get_structure(one, 0);
    AUDIO_STREAM_CONFIG_CAPS a{};
    a.guid = MEDIATYPE_Audio;
    int_bounds(s, "channels", &a.MinimumChannels, &a.MaximumChannels);
    a.ChannelsGranularity = 1;
    int_bounds(s, "rate", &a.MinimumSampleFrequency, &a.MaximumSampleFrequency);
    a.SampleFrequencyGranularity = 1;
    GstStructure *f = gst_caps_get_structure(one, 0);
    gst_structure_fixate_field_nearest_int(f, "channels", 2);
    gst_structure_fixate_field_nearest_int(f, "rate", 44100);
    one = gst_caps_fixate(one);
    const HRESULT hr = hand_out_type(type, [&](AM_MEDIA_TYPE *t) { return media_type_of(one, t); });
    gst_caps_unref(one);
    if (SUCCEEDED(hr)) {
        const WAVEFORMATEX *w = reinterpret_cast<const WAVEFORMATEX *>((*type)->pbFormat);
        a.MinimumBitsPerSample = a.MaximumBitsPerSample = w->wBitsPerSample;
        a.BitsPerSampleGranularity = 1;
        std::memcpy(caps, &a, sizeof a);
    }
    return hr;
}

std::u16string long_name_of(GstElement *element)
{
    GstElementFactory *f = gst_element_get_factory(element);
    const char *name = f != nullptr ? gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_LONGNAME) : nullptr;
    return utf16(name != nullptr ? name : GST_ELEMENT_NAME(element));
}

HRESULT hand_out_filter(Filter *filter, REFIID iid, void **object) { return hand_out(filter, iid, object); }

}  // namespace

CLSID clsid_of_name(const char *name)
{
    // A name-based GUID (SHA-1, version 5) in the layer's own namespace.
    static const guint8 kNamespace[16] = {0xC0, 0x6A, 0xA6, 0x57, 0x8F, 0xF7, 0x4F, 0x42,
                                          0xA4, 0x77, 0x0C, 0x5D, 0x29, 0x54, 0xBD, 0xB3};
    GChecksum *sum = g_checksum_new(G_CHECKSUM_SHA1);
    g_checksum_update(sum, kNamespace, sizeof kNamespace);
    g_checksum_update(sum, reinterpret_cast<const guchar *>(name), -1);
    guint8 digest[20];
    gsize length = sizeof digest;
    g_checksum_get_digest(sum, digest, &length);
    g_checksum_free(sum);
    digest[6] = static_cast<guint8>((digest[6] & 0x0F) | 0x50);
    digest[8] = static_cast<guint8>((digest[8] & 0x3F) | 0x80);
    CLSID c;
    c.Data1 = static_cast<ULONG>(digest[0]) << 24 | static_cast<ULONG>(digest[1]) << 16 |
              static_cast<ULONG>(digest[2]) << 8 | digest[3];
    c.Data2 = static_cast<USHORT>(digest[4] << 8 | digest[5]);
    c.Data3 = static_cast<USHORT>(digest[6] << 8 | digest[7]);
    std::memcpy(c.Data4, digest + 8, 8);
    return c;
}

HRESULT element_filter(GstElement *element, const CLSID &clsid, REFIID iid, void **object)
{
    if (element == nullptr)
        return E_FAIL;
    auto *f = new Filter(element, clsid, long_name_of(element));
    GstIterator *it = gst_element_iterate_pads(element);
    GValue v = G_VALUE_INIT;
    while (gst_iterator_next(it, &v) == GST_ITERATOR_OK) {
        GstPad *pad = GST_PAD(g_value_get_object(&v));
        f->add_pin(utf16(GST_PAD_NAME(pad)), GST_PAD_IS_SRC(pad) ? PINDIR_OUTPUT : PINDIR_INPUT, Role::Plain, element);
        g_value_reset(&v);
    }
    g_value_unset(&v);
    gst_iterator_free(it);
    return hand_out_filter(f, iid, object);
}

HRESULT factory_filter(const char *factory, const CLSID &clsid, REFIID iid, void **object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (!gst_ready())
        return E_FAIL;
    GstElement *e = gst_element_factory_make(factory, nullptr);
    return e != nullptr ? element_filter(e, clsid, iid, object) : REGDB_E_CLASSNOTREG;
}

HRESULT capture_filter(const std::string &path, REFIID iid, void **object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    std::string error;
    std::shared_ptr<Device> device = gst_ready() ? Device::open(path, &error) : nullptr;
    if (device == nullptr)
        return VFW_E_NOT_FOUND;
    GstElement *bin = gst_bin_new(nullptr);
    auto *f = new Filter(bin, clsid_of_name(kSourceFactory), utf16(device->name().c_str()));
    for (const VideoPin &p : device->pins()) {
        GstElement *src = gst_element_factory_make(kSourceFactory, pin_kind_name(p.kind));
        if (src == nullptr) {
            f->Release();
            return REGDB_E_CLASSNOTREG;
        }
        g_object_set(src, "device", path.c_str(), "pin", static_cast<gint>(p.kind), nullptr);
        gst_bin_add(GST_BIN(bin), src);
        GstPad *target = gst_element_get_static_pad(src, "src");
        gst_element_add_pad(bin, gst_ghost_pad_new(p.name.c_str(), target));
        gst_object_unref(target);
        f->add_pin(utf16(p.name.c_str()), PINDIR_OUTPUT, Role::Video, src)->set_video(device, &p);
    }
    return hand_out_filter(f, iid, object);
}

HRESULT audio_capture_filter(GstElement *source, const CLSID &clsid, REFIID iid, void **object)
{
    if (object == nullptr || source == nullptr)
        return source == nullptr ? E_FAIL : E_POINTER;
    *object = nullptr;
    const std::u16string name = long_name_of(source);
    GstElement *bin = gst_bin_new(nullptr);
    GstElement *format = gst_element_factory_make("capsfilter", "format");
    if (format == nullptr) {
        gst_object_unref(gst_object_ref_sink(source));
        gst_object_unref(gst_object_ref_sink(bin));
        return REGDB_E_CLASSNOTREG;
    }
    gst_bin_add_many(GST_BIN(bin), source, format, nullptr);
    gst_element_link(source, format);
    GstPad *target = gst_element_get_static_pad(format, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("Capture", target));
    gst_object_unref(target);
    auto *f = new Filter(bin, clsid, name);
    f->add_pin(u"Capture", PINDIR_OUTPUT, Role::Audio, source)->set_format_element(format);
    return hand_out_filter(f, iid, object);
}

}  // namespace media

void *MediaTestPinElement(IPin *pin)
{
    if (pin == nullptr)
        return nullptr;
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info)) || info.pFilter == nullptr)
        return nullptr;
    ComPtr<IBaseFilter> filter(info.pFilter);
    ComPtr<media::IElementFilter> holder;
    if (FAILED(filter->QueryInterface(media::IID_IElementFilter, holder.put_void())))
        return nullptr;
    GstElement *e = holder->pin_element(pin);
    return e != nullptr ? gst_object_ref(e) : nullptr;
}
