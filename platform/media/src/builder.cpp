// The capture graph builder: finds pins and interfaces of capture filters,
// renders their streams through intermediate filters to a sink (a Smart Tee
// for the preview of a filter without a preview pin, the graph's video
// renderer when no sink is named), makes the AVI multiplexer and file writer
// of an output file and holds or lets through the streams into files.
#include <climits>

#include "graph_internal.h"
#include "own_filters.h"

namespace media {

namespace {

// Builds capture graphs over one filter graph that a Builder holds: set once by the caller, or
// made on first need by GetFiltergraph and SetOutputFileName. The helpers before the class pick
// pins by direction, category, media type and connection, and FindPin, FindInterface and
// RenderStream rest on them. SetOutputFileName links a multiplexer to a file writer; RenderStream
// then links a source, through an intermediate filter if given, to a sink, and reports streams
// into a writer to the graph, which ControlStream holds or lets through. RenderStream and
// ControlStream fail while there is no graph.
bool caps_kind(Pin *pin, const char *prefix)
{
    GstPad *pad = pin->pad();
    if (pad == nullptr)
        return false;
    GstCaps *caps = gst_pad_query_caps(pad, nullptr);
    gst_object_unref(pad);
    // Caps that allow anything match either prefix, so such a pin passes as video and as audio
    // alike; RenderStream has to settle that case when it picks a renderer.
    bool match = gst_caps_is_any(caps);
    for (guint i = 0; !match && i < gst_caps_get_size(caps); ++i)
        match = g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, i)), prefix);
    gst_caps_unref(caps);
    return match;
}

// Whether a pin carries the major type (NULL: any). No pin of the layer
// carries video and audio interleaved.
bool carries(Pin *pin, const GUID *type)
{
    if (type == nullptr)
        return true;
    const bool video = same_guid(*type, MEDIATYPE_Video), audio = same_guid(*type, MEDIATYPE_Audio);
    if (!video && !audio)
        return false;
    // A pin with a known role is judged by it alone; the caps are queried just for the other pins.
    switch (pin->role()) {
    case Role::Video:
        return video;
    case Role::Audio:
        return audio;
    default:
        return caps_kind(pin, video ? "video/" : "audio/");
    }
}

// One pin of role Video is enough. RenderStream uses this to take a device's preview from its
// capture pin even when the device has a preview pin of its own.
bool is_capture_device(Filter *f)
{
    for (Pin *p : f->pin_objects())
        if (p->role() == Role::Video)
            return true;
    return false;
}

// A NULL category or type matches any pin, and the index counts matching pins only, from 0. With a
// connected pin followed by two free ones, index 1 and unconnected set, the first is skipped, the
// second lowers the index to 0 and the third is given. The pointer carries no reference of its
// own; whoever hands it out adds one.
Pin *find_pin(Filter *f, PIN_DIRECTION direction, const GUID *category, const GUID *type, bool unconnected, int index)
{
    for (Pin *p : f->pin_objects()) {
        if (p->direction() != direction || (category != nullptr && !p->has_category(*category)) ||
            !carries(p, type) || (unconnected && p->connected()))
            continue;
        if (index-- == 0)
            return p;
    }
    return nullptr;
}

Pin *first_free(Filter *f, PIN_DIRECTION direction) { return find_pin(f, direction, nullptr, nullptr, true, 0); }

class Builder final : public ComObject<ICaptureGraphBuilder2> {
public:
    ~Builder() override = default;

    STDMETHODIMP SetFiltergraph(IGraphBuilder *graph) override
    {
        if (graph == nullptr)
            return E_POINTER;
        // The graph can't be exchanged once it is there, whether it was set here or made on
        // demand.
        if (graph_)
            return E_UNEXPECTED;
        Graph *g = graph_of(graph);
        if (g == nullptr)
            return E_INVALIDARG;
        // The ComPtr takes over a reference without adding one, so the builder's own has to be
        // added first.
        graph->AddRef();
        graph_ = ComPtr<IGraphBuilder>(graph);
        return S_OK;
    }
    STDMETHODIMP GetFiltergraph(IGraphBuilder **graph) override
    {
        if (graph == nullptr)
            return E_POINTER;
        *graph = nullptr;
        if (!graph_ && FAILED(make_graph()))
            return E_FAIL;
        *graph = graph_.get();
        graph_->AddRef();
        return S_OK;
    }
    // Only the AVI type is taken, and a graph is made if there is none yet. Both results are
    // optional and are set to NULL before the first check that can fail after them, so a failed
    // call leaves no stale pointer with the caller.
    STDMETHODIMP SetOutputFileName(const GUID *type, LPCOLESTR file, IBaseFilter **mux, IFileSinkFilter **sink) override
    {
        if (type == nullptr || file == nullptr)
            return E_POINTER;
        if (mux != nullptr)
            *mux = nullptr;
        if (sink != nullptr)
            *sink = nullptr;
        if (!same_guid(*type, MEDIASUBTYPE_Avi))
            return E_NOTIMPL;
        if (file[0] == 0)
            return E_INVALIDARG;
        if (!graph_ && FAILED(make_graph()))
            return E_FAIL;
        Graph *g = graph_of(graph_.get());
        ComPtr<IBaseFilter> m, w;
        HRESULT hr = create_avi_mux(m.put());
        if (SUCCEEDED(hr))
            hr = create_file_writer(file, w.put());
        if (SUCCEEDED(hr))
            hr = g->AddFilter(m.get(), u"AVI Mux");
        if (SUCCEEDED(hr))
            hr = g->AddFilter(w.get(), file);
        // The steps above run only while hr is a success, so these two may stand for empty
        // pointers here; they are used only after hr has been checked again.
        Filter *mf = filter_of(m.get()), *wf = filter_of(w.get());
        if (SUCCEEDED(hr))
            hr = g->link(first_free(mf, PINDIR_OUTPUT), first_free(wf, PINDIR_INPUT), false);
        // Whichever of the two filters was made is removed from the graph, also when it was the
        // later filter or the link that failed.
        if (FAILED(hr)) {
            if (m)
                g->RemoveFilter(m.get());
            if (w)
                g->RemoveFilter(w.get());
            return hr;
        }
        // The graph learns of the writer only when the pair is linked. RenderStream asks it
        // through is_writer whether a sink leads to a file.
        g->add_writer(mf, wf->element());
        // The reference held by m passes to the caller, while the sink gets a new one from
        // QueryInterface and w drops its own at the end.
        if (mux != nullptr)
            *mux = m.detach();
        if (sink != nullptr)
            w->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void **>(sink));
        return S_OK;
    }
    STDMETHODIMP FindInterface(const GUID *category, const GUID *type, IBaseFilter *filter, REFIID iid,
                               void **object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        Filter *f = filter_of(filter);
        if (f == nullptr)
            return E_POINTER;
        // Without a category the filter itself is asked first and its pins after it. With a
        // category only the pins of that category are asked, and the first one that carries the
        // type and has the interface wins, connected or not.
        if (category == nullptr && SUCCEEDED(f->QueryInterface(iid, object)))
            return S_OK;
        for (Pin *p : f->pin_objects()) {
            if ((category != nullptr && !p->has_category(*category)) || !carries(p, type))
                continue;
            if (SUCCEEDED(p->QueryInterface(iid, object)))
                return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP RenderStream(const GUID *category, const GUID *type, IUnknown *source, IBaseFilter *intermediate,
                              IBaseFilter *sink) override;
    // Works on the file streams of the whole graph: the type, the filter, the stop time and the
    // cookies are not looked at. A category other than capture is refused, NULL is accepted.
    STDMETHODIMP ControlStream(const GUID *category, const GUID *, IBaseFilter *, REFERENCE_TIME *start,
                               REFERENCE_TIME *, WORD, WORD) override
    {
        if (!graph_)
            return E_UNEXPECTED;
        if (category != nullptr && !same_guid(*category, PIN_CATEGORY_CAPTURE))
            return E_NOTIMPL;
        // The largest time as start means "not yet" and holds the streams. A NULL start or any
        // other time lets them through at once, as no start is scheduled for later.
        const bool hold = start != nullptr && *start == LLONG_MAX;
        return graph_of(graph_.get())->hold_file_streams(hold) ? S_OK : E_FAIL;
    }
    STDMETHODIMP FindPin(IUnknown *source, PIN_DIRECTION direction, const GUID *category, const GUID *type,
                         BOOL unconnected, int index, IPin **pin) override
    {
        if (pin == nullptr)
            return E_POINTER;
        *pin = nullptr;
        Filter *f = filter_of(source);
        if (f == nullptr)
            return E_FAIL;
        Pin *p = find_pin(f, direction, category, type, unconnected != FALSE, index);
        if (p == nullptr)
            return E_FAIL;
        *pin = p;
        // The filter keeps the pin; this reference is the caller's.
        p->AddRef();
        return S_OK;
    }

protected:
    void *interface_of(REFIID iid) override
    {
        return same_guid(iid, IID_IUnknown) || same_guid(iid, IID_ICaptureGraphBuilder2)
                   ? static_cast<ICaptureGraphBuilder2 *>(this)
                   : nullptr;
    }

private:
    static Graph *graph_of(IGraphBuilder *graph)
    {
        // Only the layer's graph: its IGraphBuilder is the object itself.
        ComPtr<IMediaControl> control;
        if (graph == nullptr || FAILED(graph->QueryInterface(IID_IMediaControl, control.put_void())))
            return nullptr;
        return static_cast<Graph *>(graph);
    }
    // The new graph's reference goes straight to graph_. After a failure graph_ stays empty, so
    // the next call that needs a graph tries again.
    HRESULT make_graph()
    {
        void *g = nullptr;
        const HRESULT hr = create_filter_graph(IID_IGraphBuilder, &g);
        if (SUCCEEDED(hr))
            graph_ = ComPtr<IGraphBuilder>(static_cast<IGraphBuilder *>(g));
        return hr;
    }
    // The graph's video renderer with a free input, or a new one in the graph.
    Filter *renderer(Graph *g, bool video)
    {
        const CLSID &clsid = video ? CLSID_VideoRenderer : CLSID_AudioRender;
        for (Filter *f : g->filters()) {
            CLSID c;
            // A renderer whose input is taken is passed over, so a second stream of the same kind
            // gets a renderer of its own.
            if (SUCCEEDED(f->GetClassID(&c)) && same_guid(c, clsid) && first_free(f, PINDIR_INPUT) != nullptr)
                return f;
        }
        ComPtr<IBaseFilter> r;
        if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, r.put_void())) ||
            FAILED(g->AddFilter(r.get(), video ? u"Video Renderer" : u"Audio Renderer")))
            return nullptr;
        // r gives up its reference on return; the plain pointer stays good because the graph holds
        // the filter it was given.
        return filter_of(r.get());
    }
    // A Smart Tee on the capture pin: what it fed (if anything) now hangs on
    // the tee's capture output; the tee's preview output is given.
    Pin *split(Graph *g, Pin *capture)
    {
        ComPtr<IBaseFilter> tee;
        if (FAILED(create_own_filter(CLSID_SmartTee, IID_IBaseFilter, tee.put_void())) ||
            FAILED(g->AddFilter(tee.get(), u"Smart Tee")))
            return nullptr;
        Filter *t = filter_of(tee.get());
        Pin *input = find_pin(t, PINDIR_INPUT, nullptr, nullptr, true, 0);
        Pin *out_capture = find_pin(t, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, true, 0);
        Pin *out_preview = find_pin(t, PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, true, 0);
        // ConnectedTo hands out a reference, which peer takes over, so the downstream pin is held
        // while its connection is taken apart and made anew.
        IPin *fed = nullptr;
        capture->ConnectedTo(&fed);
        ComPtr<IPin> peer(fed);
        Pin *down = pin_of(fed);
        // The capture pin has to be free before it can be linked to the tee, so the old connection
        // goes first.
        if (down != nullptr)
            g->Disconnect(capture);
        if (FAILED(g->link(capture, input, false)) || (down != nullptr && FAILED(g->link(out_capture, down, false)))) {
            g->RemoveFilter(tee.get());
            return nullptr;
        }
        // The graph knows a file stream by its pad. The capture pad now feeds both branches, so
        // the entry moves to the tee's capture output, which leads only to what was fed before.
        // Without an earlier connection there is no entry to move.
        if (down != nullptr) {
            GstPad *from = capture->pad(), *to = out_capture->pad();
            g->move_file_stream(from, to);
            // pad() gives a reference with each call, which has to be dropped again.
            gst_object_unref(from);
            gst_object_unref(to);
        }
        return out_preview;
    }

    ComPtr<IGraphBuilder> graph_;
};

// Finds the output pin to start from, links it through the intermediate filter if there is one,
// then to the sink or to a renderer. The source may be a pin or a filter; category and type choose
// among a filter's pins and are not applied to a pin given directly.
STDMETHODIMP Builder::RenderStream(const GUID *category, const GUID *type, IUnknown *source, IBaseFilter *intermediate,
                                   IBaseFilter *sink)
{
    if (source == nullptr)
        return E_POINTER;
    if (!graph_)
        return E_UNEXPECTED;
    Graph *g = graph_of(graph_.get());
    // A success other than S_OK is kept here until the end, so the caller learns that the preview
    // came from the capture stream although all links succeeded.
    HRESULT result = S_OK;
    Pin *out = nullptr;
    ComPtr<IPin> as_pin;
    if (SUCCEEDED(source->QueryInterface(IID_IPin, as_pin.put_void()))) {
        out = pin_of(as_pin.get());
        if (out == nullptr || out->direction() != PINDIR_OUTPUT || out->connected())
            return E_INVALIDARG;
    } else {
        Filter *f = filter_of(source);
        if (f == nullptr || f->graph() != g)
            return E_INVALIDARG;
        const bool preview = category != nullptr && same_guid(*category, PIN_CATEGORY_PREVIEW);
        // Two cases lead here: a filter with a video pin, whatever preview pin it has, and any
        // other filter without a free preview pin of the type.
        if (preview && (is_capture_device(f) || find_pin(f, PINDIR_OUTPUT, category, type, true, 0) == nullptr)) {
            // The preview from the capture stream, through a Smart Tee for
            // video (one pin of the device runs, never two).
            Pin *capture = find_pin(f, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, type, false, 0);
            if (capture == nullptr)
                return E_FAIL;
            const bool video = type != nullptr && same_guid(*type, MEDIATYPE_Video);
            // Video is split even when the capture pin is free, which leaves the tee's capture
            // output open. For another type, or none named, a free capture pin is used directly
            // and a tee is put in only when the pin is already connected.
            out = video || capture->connected() ? split(g, capture) : capture;
            if (out == nullptr)
                return E_FAIL;
            result = VFW_S_NOPREVIEWPIN;
        } else {
            out = find_pin(f, PINDIR_OUTPUT, category, type, true, 0);
            if (out == nullptr)
                return E_FAIL;
        }
    }
    // out moves on to the intermediate filter's output below; head remembers where the stream left
    // the source, since that pad is the one entered as a file stream.
    Pin *head = out;
    if (intermediate != nullptr) {
        Filter *i = filter_of(intermediate);
        if (i == nullptr || i->graph() != g)
            return E_INVALIDARG;
        HRESULT hr = g->link_to_filter(out, i);
        if (FAILED(hr))
            return hr;
        out = first_free(i, PINDIR_OUTPUT);
        if (out == nullptr)
            return VFW_E_CANNOT_CONNECT;
    }
    // Audio goes to the audio renderer only when the pin can't carry video as well. A pin with
    // open caps carries both, giving !true || true, so it gets the video renderer, as does a pin
    // that carries neither.
    Filter *s = sink != nullptr ? filter_of(sink) : renderer(g, !carries(out, &MEDIATYPE_Audio) || carries(out, &MEDIATYPE_Video));
    if (s == nullptr || s->graph() != g)
        return sink != nullptr ? E_INVALIDARG : E_FAIL;
    const HRESULT hr = g->link_to_filter(out, s);
    if (FAILED(hr))
        return hr;
    // Done only after the last link has succeeded, so a stream that failed to connect is not
    // entered.
    if (g->is_writer(s)) {
        GstPad *pad = head->pad();
        g->add_file_stream(pad);
        gst_object_unref(pad);
    }
    return result;
}

}  // namespace

// hand_out drops the creator's reference, so the builder lives on the caller's one, or is deleted
// at once when the interface is not supported.
HRESULT create_capture_graph_builder(REFIID iid, void **object) { return hand_out(new Builder(), iid, object); }

}  // namespace media
