// Filters over GStreamer elements, their pins and stream configuration.
#include "filter.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "device.h"
#include "element_object.h"
#include "elements.h"
#include "media/test.h"

namespace media {

namespace {

// ---- helpers ----

// Hands out a media type the caller frees with DeleteMediaType.
template <typename Fill>
HRESULT hand_out_type(AM_MEDIA_TYPE **out, Fill fill)
{
    AM_MEDIA_TYPE *t = new_media_type();
    if (t == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = fill(t);
    // `fill` may leave the type half filled when it fails; DeleteMediaType frees the structure and
    // its format block, and `out` is not written.
    if (FAILED(hr)) {
        DeleteMediaType(t);
        return hr;
    }
    *out = t;
    return S_OK;
}

HRESULT range_media_type(const KS_DATARANGE_VIDEO &r, AM_MEDIA_TYPE *type)
{
    // The format block is built from a copy, so the device's range stays as it is.
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, &r.VideoInfoHeader, sizeof vih);
    return video_media_type(r.DataRange.SubFormat, vih, r.bFixedSizeSamples, r.bTemporalCompression, type);
}

// Cuts the name to fit and always ends it with a zero: with size 4, "Capture" becomes "Cap". The
// size must be at least 1, since size - 1 would wrap at 0.
void copy_name(WCHAR *target, size_t size, const std::u16string &name)
{
    const size_t n = std::min(name.size(), size - 1);
    std::memcpy(target, name.data(), n * sizeof(WCHAR));
    target[n] = 0;
}

// Gives the caps negotiated now, or with `current` false those the pad could take on. Null when
// there is no such pad or nothing is negotiated yet; otherwise the caller unrefs the result.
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
    // Normalizing takes over the old reference and splits lists of values into separate
    // structures, while ranges stay ranges. A structure with two formats and a rate range becomes
    // two structures with that rate range.
    caps = gst_caps_normalize(caps);
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        GstCaps *one = gst_caps_copy_nth(caps, i);
        GstStructure *s = gst_caps_get_structure(one, 0);
        // A format of the layer's: fixated to 2 channels at 44100 samples a
        // second where it can be.
        GstCaps *fixed = gst_caps_copy(one);
        GstStructure *f = gst_caps_get_structure(fixed, 0);
        // GetStreamCaps() fixates an offer in the same way, so an entry kept here can be turned
        // into a media type there. The two places must stay in step.
        gst_structure_fixate_field_nearest_int(f, "channels", 2);
        gst_structure_fixate_field_nearest_int(f, "rate", 44100);
        fixed = gst_caps_fixate(fixed);
        AM_MEDIA_TYPE probe{};
        if (gst_structure_has_name(s, "audio/x-raw") && SUCCEEDED(media_type_of(fixed, &probe))) {
            FreeMediaType(probe);
            // The offer goes in with its ranges whole; the fixated copy served only the test.
            // Appending takes ownership of `one`, so only the other branch unrefs it.
            gst_caps_append(offers, one);
        } else {
            gst_caps_unref(one);
        }
        gst_caps_unref(fixed);
    }
    gst_caps_unref(caps);
    return offers;
}

// A single value gives equal bounds, so 2 becomes 2 to 2. A missing field or one of another type
// gives 0 to 0, and negative bounds are raised to 0.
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


GQuark pin_quark()
{
    static const GQuark q = g_quark_from_static_string("orv-media-pin");
    return q;
}

}  // namespace

// The structure comes from CoTaskMemAlloc because DeleteMediaType frees it that way. It is cleared
// so that it can be deleted even if it was never filled.
AM_MEDIA_TYPE *new_media_type()
{
    auto *t = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (t != nullptr)
        *t = AM_MEDIA_TYPE{};
    return t;
}

// Reads the mark the Pin constructor left on the pad. No reference is taken, and a pad without a
// Pin gives null.
Pin *pin_of_pad(GstPad *pad)
{
    return pad != nullptr ? static_cast<Pin *>(g_object_get_qdata(G_OBJECT(pad), pin_quark())) : nullptr;
}

// Asks through QueryInterface instead of casting, so a filter of another implementation gives
// null. The reference is released before returning, so the result lasts only as long as the
// caller's own hold on the filter.
Filter *filter_of(IUnknown *unknown)
{
    if (unknown == nullptr)
        return nullptr;
    IElementFilter *e = nullptr;
    if (FAILED(unknown->QueryInterface(IID_IElementFilter, reinterpret_cast<void **>(&e))) || e == nullptr)
        return nullptr;
    Filter *f = e->self();
    e->Release();
    return f;
}

// Finds the Pin behind an interface that may belong to any implementation: the pin names its
// filter, and that filter's list is searched for the same pointer. Nothing is cast before it is
// known to be one of ours, and the caller gets no new reference.
Pin *pin_of(IPin *pin)
{
    if (pin == nullptr)
        return nullptr;
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info)) || info.pFilter == nullptr)
        return nullptr;
    Filter *f = filter_of(info.pFilter);
    info.pFilter->Release();
    if (f == nullptr)
        return nullptr;
    for (Pin *p : f->pin_objects())
        if (static_cast<IPin *>(p) == pin)
            return p;
    return nullptr;
}

// The ghost pad keeps its own hold on the target and the bin takes over the ghost pad, so only the
// reference from the lookup is given back.
void ghost(GstElement *bin, GstElement *inner, const char *inner_pad, const char *name)
{
    GstPad *target = gst_element_get_static_pad(inner, inner_pad);
    gst_element_add_pad(bin, gst_ghost_pad_new(name, target));
    gst_object_unref(target);
}

// ---- pins ----

Pin::Pin(Filter *owner, std::u16string id, PIN_DIRECTION direction, Role role, GstElement *element)
    : owner_(owner), id_(std::move(id)), direction_(direction), role_(role), element_(element)
{
    gst_object_ref(element_);
    // The pad is looked up by name in the owner's element, so it must have been added there before
    // the Pin is made. Otherwise the pad gets no mark and pin_of_pad() cannot find this pin.
    if (GstPad *p = pad()) {
        g_object_set_qdata(G_OBJECT(p), pin_quark(), this);
        gst_object_unref(p);
    }
}

Pin::~Pin()
{
    // The probe was given `this`, so it has to go before the pin does.
    if (counted_ != nullptr) {
        gst_pad_remove_probe(counted_, count_probe_);
        gst_object_unref(counted_);
    }
    if (GstPad *p = pad()) {
        // The mark is cleared only while it still names this pin; another Pin made for the same
        // pad may have replaced it.
        if (pin_of_pad(p) == this)
            g_object_set_qdata(G_OBJECT(p), pin_quark(), nullptr);
        gst_object_unref(p);
    }
    FreeMediaType(pinned_);
    if (format_ != nullptr)
        gst_object_unref(format_);
    gst_object_unref(element_);
}

void Pin::set_video(std::shared_ptr<Device> device, const VideoPin *pin)
{
    // `video_` is a plain pointer to the device's description of the pin, so the device is held
    // next to it.
    device_ = std::move(device);
    video_ = pin;
    set_category(pin->kind == PinKind::Capture   ? PIN_CATEGORY_CAPTURE
                 : pin->kind == PinKind::Preview ? PIN_CATEGORY_PREVIEW
                                                 : PIN_CATEGORY_STILL);
    // The probe is set once, even if set_video() is called again, since a second one would count
    // each frame twice. It sits on the source element's own pad, not on the ghost pad of the
    // filter.
    if (counted_ == nullptr && (counted_ = gst_element_get_static_pad(element_, "src")) != nullptr)
        count_probe_ = gst_pad_add_probe(
            counted_, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
            count_frame, this, nullptr);
}

namespace {

// The stream starts a test has delayed, and by how long.
std::atomic<unsigned> g_delayed_starts{0}, g_start_delay_ms{0};

}  // namespace

// Runs in the streaming thread for each buffer and downstream event. A stream-start sets the count
// back to 0, so the number delivered is that of the current stream.
GstPadProbeReturn Pin::count_frame(GstPad *, GstPadProbeInfo *info, gpointer self)
{
    auto *p = static_cast<Pin *>(self);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        ++p->delivered_;
    } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_STREAM_START) {
        p->delivered_ = 0;
        // Takes one delay from the shared count without a lock. A failed exchange reloads n, and
        // the loop ends once n is 0, so a count of 2 delays exactly two stream starts even if
        // several pins start at once.
        for (unsigned n = g_delayed_starts.load(); n > 0;)
            if (g_delayed_starts.compare_exchange_weak(n, n - 1)) {
                g_usleep(static_cast<gulong>(g_start_delay_ms.load()) * 1000);
                break;
            }
    }
    return GST_PAD_PROBE_OK;
}

STDMETHODIMP Pin::GetNumNotDropped(LONG *delivered)
{
    if (delivered == nullptr)
        return E_POINTER;
    *delivered = delivered_.load();
    return S_OK;
}

STDMETHODIMP Pin::GetNumDropped(LONG *dropped)
{
    if (dropped == nullptr)
        return E_POINTER;
    // g_object_get writes through this pointer with the width of the property, so the variable
    // must be 64 bits wide; the result is then capped to what a LONG holds.
    guint64 frames = 0;
    g_object_get(element_, "frames-dropped", &frames, nullptr);
    *dropped = static_cast<LONG>(std::min<guint64>(frames, LONG_MAX));
    return S_OK;
}

// The lookup is by name at each call and returns a new reference, which the caller must unref, or
// null when the filter's element has no such pad.
GstPad *Pin::pad() const
{
    return gst_element_get_static_pad(owner_->element(), utf8(id_.c_str()).c_str());
}

bool Pin::connected() const
{
    GstPad *p = pad();
    const bool linked = p != nullptr && gst_pad_is_linked(p);
    if (p != nullptr)
        gst_object_unref(p);
    return linked;
}

STDMETHODIMP Pin::ConnectedTo(IPin **pin)
{
    if (pin == nullptr)
        return E_POINTER;
    *pin = nullptr;
    GstPad *p = pad();
    GstPad *peer = p != nullptr ? gst_pad_get_peer(p) : nullptr;
    Pin *other = pin_of_pad(peer);
    if (peer != nullptr)
        gst_object_unref(peer);
    if (p != nullptr)
        gst_object_unref(p);
    // A pad linked to an element that has no Pin counts as not connected, since there is no IPin
    // to hand out.
    if (other == nullptr)
        return VFW_E_NOT_CONNECTED;
    *pin = other;
    other->AddRef();
    return S_OK;
}

// The copy includes the closing zero and is freed by the caller with CoTaskMemFree.
STDMETHODIMP Pin::QueryId(LPWSTR *id)
{
    if (id == nullptr)
        return E_POINTER;
    *id = static_cast<LPWSTR>(CoTaskMemAlloc((id_.size() + 1) * sizeof(WCHAR)));
    if (*id == nullptr)
        return E_OUTOFMEMORY;
    copy_name(*id, id_.size() + 1, id_);
    return S_OK;
}

STDMETHODIMP Pin::SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES *properties)
{
    if (properties == nullptr)
        return E_POINTER;
    if (role_ != Role::Audio)
        return E_NOTIMPL;
    if (running())
        return VFW_E_NOT_STOPPED;
    if (properties->cBuffers < 0 || properties->cbBuffer < 0 || properties->cbAlign < 0 || properties->cbPrefix < 0)
        return E_INVALIDARG;
    // Kept as well as applied, because the conversion depends on the format: setting another
    // format runs apply_buffers() again with the same suggestion.
    suggested_ = *properties;
    apply_buffers();
    return S_OK;
}

// The suggested buffer size in the source's own terms: samples a buffer, or
// a latency time (the ring of the buffers suggested) for the format set;
// bytes a block otherwise.
void Pin::apply_buffers()
{
    // Without a suggested size the element keeps its own settings.
    if (suggested_.cbBuffer <= 0)
        return;
    // The wave header is used only if a format was set and its block is large enough to hold one;
    // without it the byte-based setting is the one left.
    const WAVEFORMATEX *w = have_pinned_ && pinned_.pbFormat != nullptr && pinned_.cbFormat >= sizeof(WAVEFORMATEX)
                                ? reinterpret_cast<const WAVEFORMATEX *>(pinned_.pbFormat)
                                : nullptr;
    GObjectClass *c = G_OBJECT_GET_CLASS(element_);
    if (w != nullptr && w->nBlockAlign > 0 && g_object_class_find_property(c, "samplesperbuffer") != nullptr) {
        // For 16-bit stereo a block has 4 bytes, so 17640 bytes become 4410 samples.
        g_object_set(element_, "samplesperbuffer", static_cast<gint>(suggested_.cbBuffer / w->nBlockAlign), nullptr);
    } else if (w != nullptr && w->nAvgBytesPerSec > 0 && g_object_class_find_property(c, "latency-time") != nullptr) {
        // In microseconds: 17640 bytes at 176400 bytes a second give 100000. The product is
        // already 17640000000, too large for 32 bits, hence the cast before multiplying.
        const gint64 latency = static_cast<gint64>(suggested_.cbBuffer) * 1000000 / w->nAvgBytesPerSec;
        g_object_set(element_, "latency-time", latency, nullptr);
        // The ring holds at least two buffers: a latency of 100000 gives a buffer time of 200000
        // for a suggested count of 1, and 400000 for 4.
        if (g_object_class_find_property(c, "buffer-time") != nullptr)
            g_object_set(element_, "buffer-time", latency * std::max<LONG>(suggested_.cBuffers, 2), nullptr);
    } else if (g_object_class_find_property(c, "blocksize") != nullptr) {
        g_object_set(element_, "blocksize", static_cast<guint>(suggested_.cbBuffer), nullptr);
    }
}

STDMETHODIMP Pin::GetAllocatorProperties(ALLOCATOR_PROPERTIES *properties)
{
    if (properties == nullptr)
        return E_POINTER;
    if (role_ != Role::Audio)
        return E_NOTIMPL;
    *properties = suggested_;
    return S_OK;
}

// ---- filters ----

Filter::Filter(GstElement *element, const CLSID &clsid, std::u16string name)
    : element_(GST_ELEMENT(gst_object_ref_sink(element))), clsid_(clsid), name_(std::move(name))
{
    // The element's own object learns which filter stands for it. The destructor takes this back,
    // since others may hold the element longer than the filter lives.
    if (ElementObject *o = element_object(element_))
        o->set_element_owner(static_cast<IBaseFilter *>(this));
}

Filter::~Filter()
{
    if (ElementObject *o = element_object(element_))
        o->set_element_owner(nullptr);
    // The pins go first: their destructors look up their pads through this filter's element.
    pins_.clear();
    gst_object_unref(element_);
}

// The filter owns the pin. Each is allocated on its own, so the pointer returned stays good when
// the list grows.
Pin *Filter::add_pin(std::u16string id, PIN_DIRECTION direction, Role role, GstElement *element)
{
    pins_.push_back(std::make_unique<Pin>(this, std::move(id), direction, role, element));
    return pins_.back().get();
}

std::vector<IPin *> Filter::pins() const
{
    std::vector<IPin *> out;
    for (const auto &p : pins_)
        out.push_back(p.get());
    return out;
}

std::vector<Pin *> Filter::pin_objects() const
{
    std::vector<Pin *> out;
    for (const auto &p : pins_)
        out.push_back(p.get());
    return out;
}

Pin *Filter::pin_of_pad(GstPad *pad)
{
    // Without the check of the parent, a marked pad of another element would give a pin that
    // belongs to another filter.
    if (pad == nullptr || GST_PAD_PARENT(pad) != element_)
        return nullptr;
    if (Pin *p = media::pin_of_pad(pad))
        return p;
    // Pads that appeared after the filter was made, such as request pads, get their Pin the first
    // time they are asked for.
    return add_pin(utf16(GST_PAD_NAME(pad)), GST_PAD_IS_SRC(pad) ? PINDIR_OUTPUT : PINDIR_INPUT, Role::Plain,
                   element_);
}

// Requests a new input pad from the first template that can take the caps; null caps fit any
// template. If the element refuses a pad, the next template is tried, and null means that none
// gave one.
Pin *Filter::request_input(GstCaps *caps)
{
    GstElementClass *klass = GST_ELEMENT_GET_CLASS(element_);
    for (GList *l = gst_element_class_get_pad_template_list(klass); l != nullptr; l = l->next) {
        auto *t = GST_PAD_TEMPLATE(l->data);
        if (GST_PAD_TEMPLATE_DIRECTION(t) != GST_PAD_SINK || GST_PAD_TEMPLATE_PRESENCE(t) != GST_PAD_REQUEST)
            continue;
        GstCaps *accepted = gst_pad_template_get_caps(t);
        const bool fits = caps == nullptr || gst_caps_can_intersect(accepted, caps);
        gst_caps_unref(accepted);
        if (!fits)
            continue;
        GstPad *pad = gst_element_request_pad(element_, t, nullptr, nullptr);
        if (pad == nullptr)
            continue;
        Pin *p = pin_of_pad(pad);
        // The element keeps the pad; only the reference from the request is given back.
        gst_object_unref(pad);
        return p;
    }
    return nullptr;
}

STDMETHODIMP Filter::GetClassID(CLSID *clsid)
{
    if (clsid == nullptr)
        return E_POINTER;
    *clsid = clsid_;
    return S_OK;
}

STDMETHODIMP Filter::GetState(DWORD, FILTER_STATE *state)
{
    if (state == nullptr)
        return E_POINTER;
    // The state is read as it is now, without waiting for a change under way, so the timeout is
    // not used. READY and NULL both count as stopped.
    const GstState s = GST_STATE(element_);
    *state = s == GST_STATE_PLAYING ? State_Running : s == GST_STATE_PAUSED ? State_Paused : State_Stopped;
    return S_OK;
}

STDMETHODIMP Filter::FindPin(LPCWSTR id, IPin **pin)
{
    if (id == nullptr || pin == nullptr)
        return E_POINTER;
    *pin = nullptr;
    for (const auto &p : pins_) {
        // The whole id must match, including its case.
        if (p->id() == id) {
            *pin = p.get();
            p->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP Filter::QueryFilterInfo(FILTER_INFO *info)
{
    if (info == nullptr)
        return E_POINTER;
    // A name too long for the fixed array is cut, and the graph carries a reference that the
    // caller releases.
    copy_name(info->achName, MAX_FILTER_NAME, name_);
    info->pGraph = graph_ != nullptr ? graph_interface(graph_) : nullptr;
    if (info->pGraph != nullptr)
        info->pGraph->AddRef();
    return S_OK;
}

STDMETHODIMP Filter::JoinFilterGraph(IFilterGraph *graph, LPCWSTR name)
{
    if (graph == nullptr)
        graph_ = nullptr;
    if (name != nullptr)
        name_ = name;
    return S_OK;
}

// Returns the element without a reference; null when the pin is not one of this filter's.
GstElement *Filter::pin_element(IPin *pin)
{
    for (const auto &p : pins_)
        if (static_cast<IPin *>(p.get()) == pin)
            return p->element();
    return nullptr;
}

void *Filter::interface_of(REFIID iid)
{
    // The extra interfaces are asked first, so they take precedence over those below; the
    // element's own object is asked last. No reference is added here.
    if (void *extra = extra_interface(iid))
        return extra;
    // COM tells objects apart by their IUnknown pointer, so each request for it must give this
    // same base.
    if (same_guid(iid, IID_IUnknown) || same_guid(iid, IID_IPersist) || same_guid(iid, IID_IMediaFilter) ||
        same_guid(iid, IID_IBaseFilter))
        return static_cast<IBaseFilter *>(this);
    if (same_guid(iid, IID_IElementFilter))
        return static_cast<IElementFilter *>(this);
    if (ElementObject *o = element_object(element_))
        return o->element_interface(iid);
    return nullptr;
}

STDMETHODIMP Filter::EnumPins(IEnumPins **pins)
{
    if (pins == nullptr)
        return E_POINTER;
    // This is the reference that `self` gives up when the enumerator's function is destroyed.
    AddRef();
    const ComPtr<IBaseFilter> self(this);  // the pins live as long as the enumerator
    // The list is fixed at this moment: pins added later do not show up in this enumerator.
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
    // What a pin offers depends on its role: a plain pin has no stream configuration, only audio
    // pins negotiate buffers, and dropped frames are reported only where the counting probe was
    // set. IUnknown is given as the IPin base, so that a pin has one identity.
    if (same_guid(iid, IID_IUnknown) || same_guid(iid, IID_IPin))
        *object = static_cast<IPin *>(this);
    else if (same_guid(iid, IID_IAMStreamConfig) && role_ != Role::Plain)
        *object = static_cast<IAMStreamConfig *>(this);
    else if (same_guid(iid, IID_IAMBufferNegotiation) && role_ == Role::Audio)
        *object = static_cast<IAMBufferNegotiation *>(this);
    else if (same_guid(iid, IID_IAMDroppedFrames) && counted_ != nullptr)
        *object = static_cast<IAMDroppedFrames *>(this);
    if (*object == nullptr)
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

// A pin has no count of its own. A reference to it keeps the whole filter alive, and the filter
// deletes its pins when it goes.
STDMETHODIMP_(ULONG) Pin::AddRef() { return owner_->AddRef(); }

STDMETHODIMP_(ULONG) Pin::Release() { return owner_->Release(); }

STDMETHODIMP Pin::QueryPinInfo(PIN_INFO *info)
{
    if (info == nullptr)
        return E_POINTER;
    // The filter is handed out with a reference that the caller must release, as pin_of() does.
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
    // Null drops the choice, so the source may again use all it offers.
    if (type == nullptr) {
        source_set_offered(element_, nullptr);
        FreeMediaType(pinned_);
        have_pinned_ = false;
        return S_OK;
    }
    const VIDEOINFOHEADER *vih = video_info(*type);
    const VideoFormat *f = video_format(type->subtype);
    // A negative height marks a top-down image and is refused for formats flagged bottom_up. For
    // the others the sign is dropped, so -480 is looked up as 480.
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
    // What gets set is the range's own type, not the one passed in, so the frame time and image
    // size the caller gave are not carried over.
    HRESULT hr = range_media_type(*r, &chosen);
    if (FAILED(hr))
        return hr;
    reinterpret_cast<VIDEOINFOHEADER *>(chosen.pbFormat)->AvgTimePerFrame = 0;  // the rates stay the range's
    GstCaps *caps = caps_of(chosen);
    // The frame time was cleared only for the caps; it is put back so that GetFormat() reports it.
    reinterpret_cast<VIDEOINFOHEADER *>(chosen.pbFormat)->AvgTimePerFrame = r->VideoInfoHeader.AvgTimePerFrame;
    if (caps == nullptr) {
        FreeMediaType(chosen);
        return VFW_E_INVALIDMEDIATYPE;
    }
    source_set_offered(element_, caps);
    gst_caps_unref(caps);
    // The old format is freed only after every check has passed, so a refused type leaves the
    // earlier choice in force.
    FreeMediaType(pinned_);
    pinned_ = chosen;
    have_pinned_ = true;
    apply_buffers();
    return S_OK;
}

HRESULT Pin::set_audio_format(AM_MEDIA_TYPE *type)
{
    if (running())
        return VFW_E_NOT_STOPPED;
    if (type == nullptr) {
        // Caps of any kind make the capsfilter let everything through, which undoes an earlier
        // choice.
        GstCaps *any = gst_caps_new_any();
        g_object_set(format_, "caps", any, nullptr);
        gst_caps_unref(any);
        FreeMediaType(pinned_);
        have_pinned_ = false;
        return S_OK;
    }
    GstCaps *caps = same_guid(type->majortype, MEDIATYPE_Audio) ? caps_of(*type) : nullptr;
    // The source is asked afresh, so the type is checked against what it offers now.
    GstCaps *offers = audio_offers(element_);
    const bool offered = caps != nullptr && gst_caps_can_intersect(caps, offers);
    gst_caps_unref(offers);
    AM_MEDIA_TYPE chosen{};
    // The type to keep is made from the caps rather than copied, so GetFormat() returns what the
    // capsfilter was really given.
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
    apply_buffers();
    return S_OK;
}

STDMETHODIMP Pin::GetFormat(AM_MEDIA_TYPE **type)
{
    if (type == nullptr)
        return E_POINTER;
    *type = nullptr;
    return hand_out_type(type, [&](AM_MEDIA_TYPE *t) {
        // Three sources in order: the format that was set, the one negotiated now, and the first
        // capability. The first one that exists decides, even if its conversion fails.
        if (have_pinned_)
            return CopyMediaType(t, &pinned_);
        // For audio the capsfilter is asked, since its output is what leaves the filter.
        GstCaps *current = pad_caps(role_ == Role::Audio ? format_ : element_, "src", true);
        if (current != nullptr) {
            const HRESULT hr = media_type_of(current, t);
            gst_caps_unref(current);
            return hr;
        }
        // Sized for the video structure, the larger of the two that GetStreamCaps() may fill in.
        BYTE caps[sizeof(VIDEO_STREAM_CONFIG_CAPS)];
        AM_MEDIA_TYPE *first = nullptr;
        HRESULT hr = GetStreamCaps(0, &first, caps);
        // S_FALSE means there is no capability at all. Passed on as it is, it would count as
        // success in hand_out_type() and an empty type would be handed out.
        if (hr != S_OK)
            return FAILED(hr) ? hr : VFW_E_NOT_CONNECTED;
        *t = *first;
        // The format block now belongs to `t`, so only the outer structure is freed;
        // DeleteMediaType would free the block as well.
        CoTaskMemFree(first);
        return S_OK;
    });
}

STDMETHODIMP Pin::GetNumberOfCapabilities(int *count, int *size)
{
    if (count == nullptr || size == nullptr)
        return E_POINTER;
    // Video counts come from the fixed list of ranges, while audio offers are worked out anew at
    // each call. The size tells the caller how large a buffer GetStreamCaps() needs.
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
        // An index past the end gives S_FALSE, which is how a caller that simply counts upwards
        // learns that it is done.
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
    // The bounds must be read before the fixating below, which narrows the same structure. A
    // source with 1 to 2 channels and 8000 to 48000 samples a second reports those limits, while
    // its type says 2 channels at 44100.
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
    // The sample size is taken from the finished type, which exists only on success; on failure
    // the caller's buffer is left alone.
    if (SUCCEEDED(hr)) {
        const WAVEFORMATEX *w = reinterpret_cast<const WAVEFORMATEX *>((*type)->pbFormat);
        a.MinimumBitsPerSample = a.MaximumBitsPerSample = w->wBitsPerSample;
        a.BitsPerSampleGranularity = 1;
        std::memcpy(caps, &a, sizeof a);
    }
    return hr;
}

namespace {

// Falls back to the element's instance name when it has no factory or the factory has no long
// name.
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
    // The length -1 hashes up to the closing zero, which is not included. The same name thus gives
    // the same id in every run, and a change to the namespace bytes would change all ids made
    // here.
    g_checksum_update(sum, reinterpret_cast<const guchar *>(name), -1);
    guint8 digest[20];
    gsize length = sizeof digest;
    g_checksum_get_digest(sum, digest, &length);
    g_checksum_free(sum);
    // The upper half of byte 6 becomes the version and the top two bits of byte 8 the variant:
    // 0xAB turns into 0x5B, and 0xFF into 0xBF.
    digest[6] = static_cast<guint8>((digest[6] & 0x0F) | 0x50);
    digest[8] = static_cast<guint8>((digest[8] & 0x3F) | 0x80);
    CLSID c;
    // The fields are put together from the most significant byte, whatever the byte order of the
    // machine: 12 34 56 78 gives 0x12345678. Of the 20 bytes only the first 16 are used.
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
    // Pads the element has now become plain pins; those added later are picked up by
    // Filter::pin_of_pad().
    GstIterator *it = gst_element_iterate_pads(element);
    GValue v = G_VALUE_INIT;
    while (gst_iterator_next(it, &v) == GST_ITERATOR_OK) {
        GstPad *pad = GST_PAD(g_value_get_object(&v));
        f->add_pin(utf16(GST_PAD_NAME(pad)), GST_PAD_IS_SRC(pad) ? PINDIR_OUTPUT : PINDIR_INPUT, Role::Plain, element);
        // Drops the value's reference to the pad before the next one is stored.
        g_value_reset(&v);
    }
    g_value_unset(&v);
    gst_iterator_free(it);
    return hand_out_filter(f, iid, object);
}

// Null is stored before anything can fail, so a caller that ignores the result finds no stale
// pointer. A factory that is not installed is reported as an unregistered class.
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

namespace {

// The running times of the frames an encoder took and has not yet given
// out. Times are compared as running times: an encoder may shift its
// output's timestamps and segment together (by a large offset).
struct EncoderTimes {
    // The two probes may run in different threads, as an encoder can push its output from a thread
    // of its own.
    std::mutex lock;
    std::deque<std::pair<GstClockTime, GstClockTime>> waiting;  // running time, duration
    GstClockTime latest = GST_CLOCK_TIME_NONE;                  // the latest running time taken
};
// Keeps the queue bounded when an encoder takes frames and gives nothing out; the oldest entries
// are dropped first.
constexpr size_t kMaxWaiting = 256;

// The running time of a buffer time in the segment the pad carries now.
GstClockTime running_time(GstPad *pad, GstClockTime time, GstSegment *segment)
{
    // The segment is filled in for the caller even when the time itself is invalid. With no
    // segment on the pad its format stays undefined, which encoder_output() tests before it
    // converts back.
    gst_segment_init(segment, GST_FORMAT_UNDEFINED);
    GstEvent *e = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (e == nullptr)
        return GST_CLOCK_TIME_NONE;
    gst_event_copy_segment(e, segment);
    gst_event_unref(e);
    if (segment->format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(time))
        return GST_CLOCK_TIME_NONE;
    return gst_segment_to_running_time(segment, GST_FORMAT_TIME, time);
}

GstPadProbeReturn encoder_input(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    auto *t = static_cast<EncoderTimes *>(data);
    GstBuffer *b = GST_PAD_PROBE_INFO_BUFFER(info);
    GstSegment segment;
    const GstClockTime rt = running_time(pad, GST_BUFFER_PTS(b), &segment);
    std::lock_guard<std::mutex> hold(t->lock);
    if (t->waiting.size() == kMaxWaiting)
        t->waiting.pop_front();
    // A frame without a valid time is queued too, so that entries still match frames one to one.
    t->waiting.emplace_back(rt, GST_BUFFER_DURATION(b));
    if (GST_CLOCK_TIME_IS_VALID(rt) && (!GST_CLOCK_TIME_IS_VALID(t->latest) || rt > t->latest))
        t->latest = rt;
    return GST_PAD_PROBE_OK;
}

// An output has no time of its own when it has none or one later than every
// frame the encoder took (no encoder gives out a frame before taking it):
// it takes the time of the frame it stands for, the oldest one waiting.
GstPadProbeReturn encoder_output(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    auto *t = static_cast<EncoderTimes *>(data);
    GstBuffer *b = GST_PAD_PROBE_INFO_BUFFER(info);
    GstSegment segment;
    const GstClockTime rt = running_time(pad, GST_BUFFER_PTS(b), &segment);
    std::pair<GstClockTime, GstClockTime> taken;
    {
        std::lock_guard<std::mutex> hold(t->lock);
        // With 0, 40 and 80 ms waiting, an output at 40 ms removes the first two and is passed on
        // unchanged. A following output without a time then takes 80 ms.
        if (GST_CLOCK_TIME_IS_VALID(rt) && GST_CLOCK_TIME_IS_VALID(t->latest) && rt <= t->latest) {
            // A time of its own: the frames up to it are given out (or dropped).
            while (!t->waiting.empty() && GST_CLOCK_TIME_IS_VALID(t->waiting.front().first) &&
                   t->waiting.front().first <= rt)
                t->waiting.pop_front();
            return GST_PAD_PROBE_OK;
        }
        if (t->waiting.empty())
            return GST_PAD_PROBE_OK;
        taken = t->waiting.front();
        t->waiting.pop_front();
    }
    if (segment.format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(taken.first))
        return GST_PAD_PROBE_OK;
    // The input's running time is converted into the output's own segment. If that one starts at
    // 3600 s with no base, 80 ms becomes 3600.08 s.
    const GstClockTime time = gst_segment_position_from_running_time(&segment, GST_FORMAT_TIME, taken.first);
    if (!GST_CLOCK_TIME_IS_VALID(time))
        return GST_PAD_PROBE_OK;
    // This may replace the buffer by a copy and gives up the old reference, so the result has to
    // be put back into the probe info below.
    b = gst_buffer_make_writable(b);
    GST_BUFFER_PTS(b) = GST_BUFFER_DTS(b) = time;
    // A duration the encoder set itself is kept.
    if (!GST_BUFFER_DURATION_IS_VALID(b))
        GST_BUFFER_DURATION(b) = taken.second;
    GST_PAD_PROBE_INFO_DATA(info) = b;
    return GST_PAD_PROBE_OK;
}

}  // namespace

HRESULT encoder_filter(const char *factory, const CLSID &clsid, REFIID iid, void **object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (!gst_ready())
        return E_FAIL;
    GstElement *e = gst_element_factory_make(factory, nullptr);
    if (e == nullptr)
        return REGDB_E_CLASSNOTREG;
    GstPad *sink = gst_element_get_static_pad(e, "sink");
    GstPad *src = gst_element_get_static_pad(e, "src");
    if (sink != nullptr && src != nullptr) {
        auto *times = new EncoderTimes();
        // The element owns the times and deletes them when it is finalized. The probes live on its
        // pads and get no destroy function, so the times are freed once.
        g_object_set_data_full(G_OBJECT(e), "orv-encoder-times", times,
                               [](gpointer p) { delete static_cast<EncoderTimes *>(p); });
        gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, encoder_input, times, nullptr);
        gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, encoder_output, times, nullptr);
    }
    for (GstPad *p : {sink, src})
        if (p != nullptr)
            gst_object_unref(p);
    return element_filter(e, clsid, iid, object);
}

HRESULT capture_filter(const std::string &path, REFIID iid, void **object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    std::string error;
    // The reason for a failed open stays in `error`; the caller learns only that no device was
    // found.
    std::shared_ptr<Device> device = gst_ready() ? Device::open(path, &error) : nullptr;
    if (device == nullptr)
        return VFW_E_NOT_FOUND;
    GstElement *bin = gst_bin_new(nullptr);
    Filter *f = new_capture_filter(bin, device);
    for (const VideoPin &p : device->pins()) {
        GstElement *src = gst_element_factory_make(kSourceFactory, pin_kind_name(p.kind));
        if (src == nullptr) {
            // Gives up the half-built filter, together with the sources already added to its bin.
            f->Release();
            return REGDB_E_CLASSNOTREG;
        }
        g_object_set(src, "device", path.c_str(), "pin", static_cast<gint>(p.kind), nullptr);
        gst_bin_add(GST_BIN(bin), src);
        GstPad *target = gst_element_get_static_pad(src, "src");
        // The ghost pad takes the pin's name and has to exist before add_pin(), whose Pin finds
        // its pad by that name.
        gst_element_add_pad(bin, gst_ghost_pad_new(p.name.c_str(), target));
        gst_object_unref(target);
        f->add_pin(utf16(p.name.c_str()), PINDIR_OUTPUT, Role::Video, src)->set_video(device, &p);
    }
    attach_proxy_plugins(f);
    return hand_out_filter(f, iid, object);
}

HRESULT audio_capture_filter(GstElement *source, const CLSID &clsid, REFIID iid, void **object)
{
    if (object == nullptr || source == nullptr)
        return source == nullptr ? E_FAIL : E_POINTER;
    *object = nullptr;
    // Read from the source, since the filter itself is built around a nameless bin.
    const std::u16string name = long_name_of(source);
    GstElement *bin = gst_bin_new(nullptr);
    GstElement *format = gst_element_factory_make("capsfilter", "format");
    if (format == nullptr) {
        // Both are still floating here; sinking them first turns that into a real reference, which
        // the unref then drops.
        gst_object_unref(gst_object_ref_sink(source));
        gst_object_unref(gst_object_ref_sink(bin));
        return REGDB_E_CLASSNOTREG;
    }
    // The bin takes over both elements. The capsfilter after the source is where
    // set_audio_format() puts the chosen format, so it is the capsfilter's output that becomes the
    // filter's pad.
    gst_bin_add_many(GST_BIN(bin), source, format, nullptr);
    gst_element_link(source, format);
    GstPad *target = gst_element_get_static_pad(format, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("Capture", target));
    gst_object_unref(target);
    auto *f = new Filter(bin, clsid, name);
    // The pin works on the source, where the offers and the buffer settings are found, and is
    // given the capsfilter separately.
    Pin *pin = f->add_pin(u"Capture", PINDIR_OUTPUT, Role::Audio, source);
    pin->set_format_element(format);
    pin->set_category(PIN_CATEGORY_CAPTURE);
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
    // Takes over the reference from QueryPinInfo and releases it on every way out.
    ComPtr<IBaseFilter> filter(info.pFilter);
    ComPtr<media::IElementFilter> holder;
    if (FAILED(filter->QueryInterface(media::IID_IElementFilter, holder.put_void())))
        return nullptr;
    GstElement *e = holder->pin_element(pin);
    // The caller gets a reference of its own and must unref it, so the element outlives the filter
    // if need be.
    return e != nullptr ? gst_object_ref(e) : nullptr;
}

void MediaTestDelayStreamStarts(unsigned count, unsigned milliseconds)
{
    // The length is set before the count, so a stream start that sees the new count also sees its
    // delay.
    media::g_start_delay_ms = milliseconds;
    media::g_delayed_starts = count;
}

HRESULT MediaTestElementFilter(void *element, IBaseFilter **filter)
{
    if (element == nullptr || filter == nullptr)
        return E_POINTER;
    GstElement *e = GST_ELEMENT(element);
    // The class id is made from the factory's name, so elements of the same factory share one id.
    return media::element_filter(e, media::clsid_of_name(GST_OBJECT_NAME(gst_element_get_factory(e))), IID_IBaseFilter,
                                 reinterpret_cast<void **>(filter));
}
