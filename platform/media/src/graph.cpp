// The filter graph manager: one pipeline, the filters' elements in it, links
// between their pads (with a converter where formats differ), running and
// stopping (files are finished on every stop), and bus messages as graph
// events announced to a window.
#include "graph_internal.h"
#include "own_filters.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>

#include "ui/winuser.h"

namespace media {

namespace {

// The causes a write's errno names, as result codes.
struct WriteCause {
    int errnum;
    DWORD error;
};
// The table is read both ways: write_failure turns an errno into a result code, and
// AMGetErrorTextA turns that code back into the errno's text. ENOSPC, for example, becomes
// ERROR_DISK_FULL (112), so the result is 0x80070070. A new row serves both directions.
constexpr WriteCause kWriteCauses[] = {
    {ENOSPC, ERROR_DISK_FULL},     {EDQUOT, ERROR_DISK_QUOTA_EXCEEDED}, {EFBIG, ERROR_FILE_TOO_LARGE},
    {EIO, ERROR_IO_DEVICE},        {EROFS, ERROR_WRITE_PROTECT},        {EACCES, ERROR_ACCESS_DENIED},
};

// Only the first structure is looked at. ANY and empty caps have no structure to read, so they
// count as not video, and link then picks the audio converter for them.
bool is_video(const GstCaps *caps)
{
    if (caps == nullptr || gst_caps_is_any(caps) || gst_caps_is_empty(caps))
        return false;
    return g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/");
}

// The caller owns the returned caps in both cases. A missing pad gives empty caps, which intersect
// with nothing, so fits answers false for it.
GstCaps *query_caps(GstPad *pad)
{
    return pad != nullptr ? gst_pad_query_caps(pad, nullptr) : gst_caps_new_empty();
}

bool fits(GstPad *out, GstPad *in)
{
    GstCaps *a = query_caps(out);
    GstCaps *b = query_caps(in);
    const bool ok = gst_caps_can_intersect(a, b);
    gst_caps_unref(a);
    gst_caps_unref(b);
    return ok;
}

// A converter between the formats of a stream kind: video between any two
// raw formats, audio between any two sample formats and rates.
HRESULT make_converter(bool video, IBaseFilter **filter)
{
    GstElement *e;
    const CLSID clsid = clsid_of_name(video ? "videoconvert" : "audioconvert");
    if (video) {
        // The colour space converter: the two pixels of a 4:2:2 pair take
        // the pair's chroma, and nothing is dithered.
        e = gst_element_factory_make("videoconvert", nullptr);
        if (e != nullptr)
            g_object_set(e, "chroma-resampler", 0 /* nearest */, "dither", 0 /* none */, nullptr);
    } else {
        // audioconvert changes the sample format but not the rate, so audioresample follows it.
        // The bin makes the pair look like one element with one sink and one src pad, which is
        // what link expects of a converter.
        e = gst_bin_new(nullptr);
        GstElement *c = gst_element_factory_make("audioconvert", nullptr);
        GstElement *r = gst_element_factory_make("audioresample", nullptr);
        if (c == nullptr || r == nullptr) {
            gst_object_unref(gst_object_ref_sink(e));
            return REGDB_E_CLASSNOTREG;
        }
        gst_bin_add_many(GST_BIN(e), c, r, nullptr);
        gst_element_link(c, r);
        ghost(e, c, "sink", "sink");
        ghost(e, r, "src", "src");
    }
    if (e == nullptr)
        return REGDB_E_CLASSNOTREG;
    return element_filter(e, clsid, IID_IBaseFilter, reinterpret_cast<void **>(filter));
}

}  // namespace

// An errno outside the table still gives a failure code, ERROR_WRITE_FAULT (0x8007001D), for which
// AMGetErrorTextA has a text of its own.
HRESULT write_failure(int errnum)
{
    for (const WriteCause &c : kWriteCauses)
        if (c.errnum == errnum)
            return HRESULT_FROM_WIN32(c.error);
    return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
}

// The cast goes through IGraphBuilder so that the pointer is the one interface_of gives for
// IID_IUnknown and IID_IFilterGraph.
IFilterGraph *graph_interface(Graph *graph) { return static_cast<IGraphBuilder *>(graph); }

// The event is manual-reset and starts unset: queue_event sets it, and GetEvent resets it once the
// queue is empty.
Graph::Graph() : pipeline_(gst_pipeline_new(nullptr)), event_ready_(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
    // A new pipeline carries a floating reference. Sinking it makes the graph the owner, which the
    // unref in the destructor relies on.
    if (g_object_is_floating(pipeline_))
        gst_object_ref_sink(pipeline_);
    GstBus *bus = gst_element_get_bus(pipeline_);
    // A sync handler runs in the thread that posts the message, often a streaming thread, and
    // needs no main loop. So translate and queue_event can run beside calls from the application,
    // and lock_ has to guard what they share.
    gst_bus_set_sync_handler(bus, on_message, this, nullptr);
    gst_object_unref(bus);
}

Graph::~Graph()
{
    // Stopping comes first, while the filters, writers and bus handler are still in place: the
    // files are finished here, and an error on the way still becomes an event.
    stop_at(GST_STATE_NULL);
    GstBus *bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    // The list is emptied under lock_ but the filters are released after it, so that no filter's
    // own code runs with the mutex held.
    std::vector<Filter *> gone;
    {
        std::lock_guard<std::mutex> hold(lock_);
        gone.swap(filters_);
        for (Head &h : heads_)
            gst_object_unref(h.pad);
        heads_.clear();
        for (Writer &w : writers_)
            gst_object_unref(w.sink);
        writers_.clear();
    }
    for (Filter *f : gone) {
        // Two references end here: the one the bin held on the element, and the one AddFilter took
        // on the filter.
        gst_bin_remove(GST_BIN(pipeline_), f->element());
        f->set_graph(nullptr);
        f->Release();
    }
    gst_object_unref(pipeline_);
    // Events that nobody fetched may still own a reference to a filter (EC_DEVICE_LOST), which has
    // to be given back.
    for (const GraphEvent &e : events_)
        FreeEventParams(e.code, e.param1, e.param2);
    CloseHandle(event_ready_);
}

// Each interface is a separate base of the graph, so the cast decides which pointer is handed out.
// IUnknown has to give the same pointer every time, since COM compares objects by it. IVideoWindow
// is offered just while some filter in the graph has it.
void *Graph::interface_of(REFIID iid)
{
    if (same_guid(iid, IID_IUnknown) || same_guid(iid, IID_IFilterGraph) || same_guid(iid, IID_IGraphBuilder))
        return static_cast<IGraphBuilder *>(this);
    if (same_guid(iid, IID_IMediaControl))
        return static_cast<IMediaControl *>(this);
    if (same_guid(iid, IID_IMediaEvent) || same_guid(iid, IID_IMediaEventEx))
        return static_cast<IMediaEventEx *>(this);
    if (same_guid(iid, IID_IVideoWindow) && video_window())
        return static_cast<IVideoWindow *>(this);
    return nullptr;
}

// Callers walk a copy, so they can call into filters without holding lock_. The pointers in the
// copy carry no references of their own.
std::vector<Filter *> Graph::filters()
{
    std::lock_guard<std::mutex> hold(lock_);
    return filters_;
}

// The caller must hold lock_, since filters_ is read here without taking it; translate does so.
Filter *Graph::filter_of_element(GstElement *element)
{
    // The element of a filter is a child of the pipeline; the message may
    // come from an element inside it.
    GstObject *e = GST_OBJECT(element);
    // The climb stops at the pipeline's direct child. For a message from the pipeline itself no
    // parent matches, the climb runs out, and the answer is null.
    while (e != nullptr && GST_OBJECT_PARENT(e) != GST_OBJECT(pipeline_))
        e = GST_OBJECT_PARENT(e);
    if (e == nullptr)
        return nullptr;
    for (Filter *f : filters_)
        if (GST_OBJECT(f->element()) == e)
            return f;
    return nullptr;
}

// ---- building ----

STDMETHODIMP Graph::AddFilter(IBaseFilter *filter, LPCWSTR name)
{
    Filter *f = filter_of(filter);
    if (f == nullptr)
        return filter == nullptr ? E_POINTER : E_INVALIDARG;
    // A filter can be in one graph at a time, and an element can have one parent. The name is not
    // compared with those of other filters, so two may share one; FindFilterByName then gives the
    // one added first.
    if (f->graph() != nullptr || GST_OBJECT_PARENT(f->element()) != nullptr)
        return VFW_E_DUPLICATE_NAME;
    if (!gst_bin_add(GST_BIN(pipeline_), f->element()))
        return E_FAIL;
    // This is the graph's own reference, given back in RemoveFilter or the destructor.
    f->AddRef();
    f->set_graph(this);
    f->JoinFilterGraph(this, name);
    std::lock_guard<std::mutex> hold(lock_);
    filters_.push_back(f);
    return S_OK;
}

STDMETHODIMP Graph::RemoveFilter(IBaseFilter *filter)
{
    Filter *f = filter_of(filter);
    if (f == nullptr || f->graph() != this)
        return VFW_E_NOT_IN_GRAPH;
    // The pins are unlinked while the filter is still in the pipeline, so its neighbours are left
    // with free pads.
    for (Pin *p : f->pin_objects())
        Disconnect(p);
    {
        std::lock_guard<std::mutex> hold(lock_);
        filters_.erase(std::find(filters_.begin(), filters_.end(), f));
    }
    // With its state locked, the element is no longer moved by the pipeline's own state changes,
    // so it stays at NULL until it is taken out of the bin.
    gst_element_set_locked_state(f->element(), TRUE);
    gst_element_set_state(f->element(), GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline_), f->element());
    f->set_graph(nullptr);
    f->JoinFilterGraph(nullptr, nullptr);
    // This comes last because it may be the final reference; f must not be used after it.
    f->Release();
    return S_OK;
}

STDMETHODIMP Graph::FindFilterByName(LPCWSTR name, IBaseFilter **filter)
{
    if (name == nullptr || filter == nullptr)
        return E_POINTER;
    *filter = nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    for (Filter *f : filters_) {
        if (f->name() == name) {
            *filter = f;
            // The caller gets a reference of its own, taken under lock_ while the filter is known
            // to be in the list.
            f->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

// Pads whose formats overlap are linked directly. Otherwise, if convert is set, a converter joins
// the graph as an ordinary filter and is linked on both sides. Both pins must belong to this
// graph, be an output and an input in that order, and be free.
HRESULT Graph::link(Pin *out, Pin *in, bool convert)
{
    if (out == nullptr || in == nullptr)
        return E_POINTER;
    if (out->owner()->graph() != this || in->owner()->graph() != this)
        return VFW_E_NOT_IN_GRAPH;
    if (out->direction() != PINDIR_OUTPUT || in->direction() != PINDIR_INPUT)
        return VFW_E_CANNOT_CONNECT;
    if (out->connected() || in->connected())
        return VFW_E_ALREADY_CONNECTED;
    // pad() gives a reference, which is why both pads are unreferenced on the way out, whatever
    // the result.
    GstPad *a = out->pad();
    GstPad *b = in->pad();
    HRESULT hr = VFW_E_CANNOT_CONNECT;
    if (a != nullptr && b != nullptr) {
        if (fits(a, b)) {
            hr = gst_pad_link(a, b) == GST_PAD_LINK_OK ? S_OK : VFW_E_CANNOT_CONNECT;
        } else if (convert) {
            GstCaps *caps = query_caps(a);
            const bool video = is_video(caps);
            gst_caps_unref(caps);
            ComPtr<IBaseFilter> converter;
            if (SUCCEEDED(make_converter(video, converter.put())) &&
                SUCCEEDED(AddFilter(converter.get(), video ? u"Color Space Converter" : u"Audio Converter"))) {
                Filter *c = filter_of(converter.get());
                Pin *c_in = nullptr, *c_out = nullptr;
                for (Pin *p : c->pin_objects())
                    (p->direction() == PINDIR_INPUT ? c_in : c_out) = p;
                // The inner calls pass false, so a converter is never put in front of another
                // converter. If the second link fails, RemoveFilter also undoes the first, and out
                // is free again.
                if (c_in != nullptr && c_out != nullptr && SUCCEEDED(link(out, c_in, false)) &&
                    SUCCEEDED(link(c_out, in, false)))
                    hr = S_OK;
                else
                    RemoveFilter(converter.get());
            }
        }
    }
    if (a != nullptr)
        gst_object_unref(a);
    if (b != nullptr)
        gst_object_unref(b);
    return hr;
}

// It tries the filter's free inputs first and asks for a new one after that. On failure *used is
// left as it was.
HRESULT Graph::link_to_filter(Pin *out, Filter *down, Pin **used)
{
    if (out == nullptr || down == nullptr)
        return E_POINTER;
    std::vector<Pin *> inputs;
    for (Pin *p : down->pin_objects())
        if (p->direction() == PINDIR_INPUT && !p->connected())
            inputs.push_back(p);
    // The first pass takes no converter on any input, so a later input that fits directly wins
    // over an earlier one that would need converting. With inputs A (other format) and B (same
    // format), B is linked and no converter is added.
    for (bool convert : {false, true}) {
        for (Pin *in : inputs) {
            if (SUCCEEDED(link(out, in, convert))) {
                if (used != nullptr)
                    *used = in;
                return S_OK;
            }
        }
    }
    GstPad *a = out->pad();
    GstCaps *caps = query_caps(a);
    if (a != nullptr)
        gst_object_unref(a);
    // ANY caps say nothing about the format, so the input is asked for without one.
    Pin *in = down->request_input(gst_caps_is_any(caps) ? nullptr : caps);
    gst_caps_unref(caps);
    if (in == nullptr)
        return VFW_E_CANNOT_CONNECT;
    const HRESULT hr = link(out, in, true);
    if (SUCCEEDED(hr) && used != nullptr)
        *used = in;
    // The pad was requested just for this link, so it is given back; otherwise the multiplexer or
    // other filter would keep an input that gets no data.
    if (FAILED(hr)) {
        GstPad *p = in->pad();
        gst_element_release_request_pad(down->element(), p);
        gst_object_unref(p);
    }
    return hr;
}

// The media type is ignored: the formats are settled by the pads' caps, and no converter is put
// in.
STDMETHODIMP Graph::ConnectDirect(IPin *out, IPin *in, const AM_MEDIA_TYPE *)
{
    return link(pin_of(out), pin_of(in), false);
}

STDMETHODIMP Graph::Connect(IPin *out, IPin *in) { return link(pin_of(out), pin_of(in), true); }

// Either end of the link may be passed. S_FALSE means there was nothing to unlink. Only this one
// link goes: a converter that link placed between two pins stays in the graph, still linked on its
// other side.
STDMETHODIMP Graph::Disconnect(IPin *pin)
{
    Pin *p = pin_of(pin);
    if (p == nullptr)
        return E_POINTER;
    GstPad *pad = p->pad();
    if (pad == nullptr)
        return S_FALSE;
    GstPad *peer = gst_pad_get_peer(pad);
    HRESULT hr = S_FALSE;
    if (peer != nullptr) {
        // gst_pad_unlink wants the source pad first, so the order depends on which end was given.
        if (GST_PAD_IS_SRC(pad))
            gst_pad_unlink(pad, peer);
        else
            gst_pad_unlink(peer, pad);
        gst_object_unref(peer);
        hr = S_OK;
    }
    gst_object_unref(pad);
    return hr;
}

// ---- files ----

void Graph::add_writer(Filter *mux, GstElement *file_sink)
{
    // The list holds a reference on the sink but keeps mux as a plain pointer.
    std::lock_guard<std::mutex> hold(lock_);
    writers_.push_back(Writer{mux, GST_ELEMENT(gst_object_ref(file_sink))});
}

bool Graph::is_writer(Filter *filter)
{
    std::lock_guard<std::mutex> hold(lock_);
    for (const Writer &w : writers_)
        if (w.mux == filter)
            return true;
    return false;
}

// This probe runs in the streaming thread for each buffer or buffer list on a file branch. The
// probe's mask covers no events, so an end of stream passes even while the streams are held.
GstPadProbeReturn Graph::gate(GstPad *, GstPadProbeInfo *info, gpointer self)
{
    auto *g = static_cast<Graph *>(self);
    // A list passes or drops as a whole, judged by its first buffer.
    GstBuffer *buffer = (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST)
                            ? gst_buffer_list_get(GST_PAD_PROBE_INFO_BUFFER_LIST(info), 0)
                            : GST_PAD_PROBE_INFO_BUFFER(info);
    std::lock_guard<std::mutex> hold(g->lock_);
    // After a release, buffers made during the hold may still arrive. With let_from_ at 5 s, one
    // stamped 4.96 s is dropped and one stamped 5 s passes. A buffer without a time passes too.
    if (g->held_)
        return GST_PAD_PROBE_DROP;
    // (the buffers' times are running times: the sources stamp them so)
    const bool made_before =
        buffer != nullptr && GST_BUFFER_PTS_IS_VALID(buffer) && GST_BUFFER_PTS(buffer) < g->let_from_;
    return made_before ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

void Graph::add_file_stream(GstPad *head)
{
    std::lock_guard<std::mutex> hold(lock_);
    // A pad already in the list gets no second probe, so each entry in heads_ has exactly one
    // probe to remove.
    for (const Head &h : heads_)
        if (h.pad == head)
            return;
    const gulong probe = gst_pad_add_probe(head, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), gate,
                                           this, nullptr);
    heads_.push_back(Head{GST_PAD(gst_object_ref(head)), probe});
}

// The gate follows the stream to another pad. If from was not a file stream, nothing happens, and
// to gets no gate.
void Graph::move_file_stream(GstPad *from, GstPad *to)
{
    bool moved = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = heads_.begin(); it != heads_.end(); ++it) {
            if (it->pad == from) {
                gst_pad_remove_probe(it->pad, it->probe);
                gst_object_unref(it->pad);
                heads_.erase(it);
                moved = true;
                break;
            }
        }
    }
    // This waits until lock_ is released, because add_file_stream takes the same mutex, which is
    // not recursive.
    if (moved)
        add_file_stream(to);
}

// The result says whether the graph has any file stream to hold; the flag is stored either way,
// and streams added later obey it too.
bool Graph::hold_file_streams(bool hold)
{
    // Running time is clock time less base time. Without a clock it stays 0, and since no time
    // lies below 0, the gate then drops nothing for its age.
    GstClockTime now = 0;
    if (GstClock *clock = gst_element_get_clock(pipeline_)) {
        now = gst_clock_get_time(clock) - gst_element_get_base_time(pipeline_);
        gst_object_unref(clock);
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Only the change from held to released moves the limit; a second release leaves it alone and
    // so drops no further frames.
    if (held_ && !hold)
        let_from_ = now;
    held_ = hold;
    return !heads_.empty();
}

// Every file being written gets the end of its streams, so that the
// multiplexer writes its index: first through the branches that feed it (an
// encoder gives out what it holds), then, for an input still open after a
// while (a source that is gone, a branch that was never a file stream),
// straight into the multiplexer. Each end is sent from a thread of its own:
// a branch's streaming thread may be waiting in the multiplexer for another
// branch's data, and only that other branch's end releases it.
std::vector<std::thread> Graph::finish_files()
{
    std::vector<std::thread> senders;
    std::vector<GstPad *> heads;
    std::vector<Writer> writers;
    {
        // The lists are copied with references so that lock_ is free during the waits below. The
        // gate takes lock_ for every buffer, so holding it here would stall the very branches that
        // have to drain.
        std::lock_guard<std::mutex> hold(lock_);
        for (const Head &h : heads_)
            heads.push_back(GST_PAD(gst_object_ref(h.pad)));
        writers = writers_;
        for (Writer &w : writers)
            gst_object_ref(w.sink);
    }
    // Below PAUSED no data flows and an end of stream would not travel, so there is nothing to
    // wait for.
    if (GST_STATE(pipeline_) >= GST_STATE_PAUSED && !writers.empty()) {
        struct Done {
            std::mutex lock;
            std::condition_variable changed;
            std::vector<bool> file_ended;
            size_t ended = 0;
            void end(size_t file)
            {
                std::lock_guard<std::mutex> hold(lock);
                // A file's end can be reported twice, by the probe and by the check below. Counted
                // twice, one finished file out of two would make ended 2 and stop the wait with
                // the other still open.
                if (!file_ended[file]) {
                    file_ended[file] = true;
                    ++ended;
                    changed.notify_all();
                }
            }
        } done;
        done.file_ended.assign(writers.size(), false);
        struct Watch {
            Done *done;
            size_t file;
            GstPad *pad;
            gulong id;
        };
        // The vector gets its full size at once because the probes keep pointers to its elements;
        // growing it later would move them.
        std::vector<Watch> watches(writers.size());
        for (size_t i = 0; i < writers.size(); ++i) {
            Watch &w = watches[i];
            w.done = &done;
            w.file = i;
            w.pad = gst_element_get_static_pad(writers[i].sink, "sink");
            w.id = gst_pad_add_probe(
                w.pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                [](GstPad *, GstPadProbeInfo *info, gpointer data) {
                    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
                        auto *watch = static_cast<Watch *>(data);
                        watch->done->end(watch->file);
                    }
                    return GST_PAD_PROBE_OK;
                },
                &w, nullptr);
            // A file whose streams ended already (their source gone, which
            // sends its end of stream itself) is finished: waiting for
            // another end would only hold the stop up.
            if (GST_PAD_IS_EOS(w.pad))
                done.end(i);
        }
        // The thread takes over the caller's reference on the pad and drops it when the event has
        // been delivered.
        auto send_end = [&senders](GstPad *pad) {
            senders.emplace_back([pad] {
                gst_pad_send_event(pad, gst_event_new_eos());
                gst_object_unref(pad);
            });
        };
        // Real time: these are GStreamer's threads draining what they hold.
        auto wait_ends = [&](std::chrono::milliseconds limit) {
            std::unique_lock<std::mutex> hold(done.lock);
            // The count is tested before waiting, so files that ended earlier cause no delay. The
            // two waits together are limited to about 6 seconds.
            return done.changed.wait_for(hold, limit, [&] { return done.ended >= writers.size(); });
        };
        for (GstPad *h : heads)
            if (GstPad *peer = gst_pad_get_peer(h))
                send_end(peer);
        if (!wait_ends(std::chrono::milliseconds(3000))) {
            for (const Writer &w : writers) {
                GstIterator *it = gst_element_iterate_sink_pads(w.mux->element());
                GValue v = G_VALUE_INIT;
                while (gst_iterator_next(it, &v) == GST_ITERATOR_OK) {
                    GstPad *p = GST_PAD(g_value_get_object(&v));
                    // Inputs that have had their end are left out. The value keeps its reference
                    // just until the reset below, so the sender gets one of its own.
                    if (!GST_PAD_IS_EOS(p))
                        send_end(GST_PAD(gst_object_ref(p)));
                    g_value_reset(&v);
                }
                g_value_unset(&v);
                gst_iterator_free(it);
            }
            // The result is not used: a file that has still not ended does not keep the graph from
            // stopping.
            wait_ends(std::chrono::milliseconds(3000));
        }
        // The probes point at watches and done, which live on this stack frame, so they must be
        // gone before the block ends. The sender threads may still be running by then, but they
        // use neither.
        for (Watch &w : watches) {
            gst_pad_remove_probe(w.pad, w.id);
            gst_object_unref(w.pad);
        }
    }
    for (GstPad *h : heads)
        gst_object_unref(h);
    for (Writer &w : writers)
        gst_object_unref(w.sink);
    // The threads go back unjoined because one may still be blocked in a pad; stop_at joins them.
    return senders;
}

GstStateChangeReturn Graph::stop_at(GstState state)
{
    std::vector<std::thread> senders = finish_files();
    // The state change must come before the joins. Leaving PAUSED deactivates the pads, which
    // releases a sender stuck in one; joined first, such a thread could hold the stop up for good.
    const GstStateChangeReturn r = gst_element_set_state(pipeline_, state);
    for (std::thread &t : senders)
        t.join();
    // The files are closed: one whose writing failed is finished now.
    std::vector<Writer> writers;
    {
        std::lock_guard<std::mutex> hold(lock_);
        writers = writers_;
        for (Writer &w : writers)
            gst_object_ref(w.sink);
    }
    for (Writer &w : writers) {
        // A sink that has not come down to READY yet still has its file in use, so it is passed
        // over. The list itself is kept, and the same writers are looked at again on the next
        // stop.
        if (GST_STATE(w.sink) <= GST_STATE_READY)
            finish_file(w.mux, w.sink);
        gst_object_unref(w.sink);
    }
    return r;
}

// ---- running ----

STDMETHODIMP Graph::Run()
{
    // Pins of a filter that nothing takes from stay stopped (a capture
    // device's still and preview pins when only its capture pin is used).
    for (Filter *f : filters()) {
        for (Pin *p : f->pin_objects()) {
            // A pin that shares the filter's own element cannot be stopped without stopping the
            // whole filter.
            if (p->direction() != PINDIR_OUTPUT || p->element() == f->element())
                continue;
            const bool idle = !p->connected();
            // The lock keeps the pipeline's state change from starting the idle pin. It is set
            // anew on each run, so a pin connected since the last one is unlocked and starts with
            // the rest.
            gst_element_set_locked_state(p->element(), idle);
            if (idle)
                gst_element_set_state(p->element(), GST_STATE_NULL);
        }
    }
    const GstStateChangeReturn r = gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    if (r == GST_STATE_CHANGE_FAILURE) {
        // A failed start can leave some elements running, so the whole pipeline is brought back to
        // the stopped state.
        gst_element_set_state(pipeline_, GST_STATE_READY);
        return E_FAIL;
    }
    // S_FALSE means the change is still under way; GetState can wait for it. Live sources report
    // no preroll, which counts as S_OK.
    return r == GST_STATE_CHANGE_ASYNC ? S_FALSE : S_OK;
}

STDMETHODIMP Graph::Pause()
{
    const GstStateChangeReturn r = gst_element_set_state(pipeline_, GST_STATE_PAUSED);
    return r == GST_STATE_CHANGE_FAILURE ? E_FAIL : r == GST_STATE_CHANGE_ASYNC ? S_FALSE : S_OK;
}

// Stopping goes to READY, not NULL, which is left to the destructor. The files are finished on the
// way, in stop_at.
STDMETHODIMP Graph::Stop() { return stop_at(GST_STATE_READY) == GST_STATE_CHANGE_FAILURE ? E_FAIL : S_OK; }

STDMETHODIMP Graph::GetState(LONG milliseconds, OAFilterState *state)
{
    if (state == nullptr)
        return E_POINTER;
    GstState now = GST_STATE_NULL, pending = GST_STATE_VOID_PENDING;
    const GstStateChangeReturn r = gst_element_get_state(
        pipeline_, &now, &pending, milliseconds < 0 ? GST_CLOCK_TIME_NONE : milliseconds * GST_MSECOND);
    *state = now == GST_STATE_PLAYING ? State_Running : now == GST_STATE_PAUSED ? State_Paused : State_Stopped;
    return r == GST_STATE_CHANGE_ASYNC ? VFW_S_STATE_INTERMEDIATE : r == GST_STATE_CHANGE_FAILURE ? E_FAIL : S_OK;
}

// ---- events ----

void Graph::queue_event(LONG code, LONG_PTR param1, LONG_PTR param2)
{
    OAHWND window;
    LONG message;
    LONG_PTR instance;
    {
        std::lock_guard<std::mutex> hold(lock_);
        events_.push_back(GraphEvent{code, param1, param2});
        // The event is set under lock_, together with the push. Otherwise GetEvent could reset it
        // between the two steps and leave a queued event unannounced.
        SetEvent(event_ready_);
        window = notify_window_;
        message = notify_message_;
        instance = notify_instance_;
    }
    // Posting is done after lock_ is released, from the copies made under it.
    if (window != 0)
        PostMessage(reinterpret_cast<HWND>(window), static_cast<UINT>(message), 0, instance);
}

void Graph::translate(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const bool gone = error != nullptr && error->domain == GST_RESOURCE_ERROR &&
                          error->code == GST_RESOURCE_ERROR_NOT_FOUND;
        g_clear_error(&error);
        // A file that could not be written names the cause of the write.
        const GstStructure *details = nullptr;
        gint errnum = 0;
        gst_message_parse_error_details(message, &details);
        // The write's errno is checked first, so a file error is reported with its cause and skips
        // the device check below. A full disk gives EC_ERRORABORT with 0x80070070.
        if (details != nullptr && gst_structure_get_int(details, "errno", &errnum) && errnum != 0) {
            queue_event(EC_ERRORABORT, write_failure(errnum), 0);
            return;
        }
        Filter *f = nullptr;
        bool capture_device = false;
        {
            // The lookup needs lock_, and the reference is taken before it is released, so the
            // filter cannot go away while the event is being made.
            std::lock_guard<std::mutex> hold(lock_);
            f = GST_IS_ELEMENT(GST_MESSAGE_SRC(message)) ? filter_of_element(GST_ELEMENT(GST_MESSAGE_SRC(message)))
                                                         : nullptr;
            if (f != nullptr) {
                // A filter counts as a capture device when one of its pins has the Video role.
                for (Pin *p : f->pin_objects())
                    capture_device = capture_device || p->role() == Role::Video;
                f->AddRef();
            }
        }
        if (gone && capture_device) {
            // The capture filter's identity and "removed".
            queue_event(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(static_cast<IUnknown *>(static_cast<IBaseFilter *>(f))), 0);
            return;
        }
        if (f != nullptr)
            f->Release();
        queue_event(EC_ERRORABORT, E_FAIL, 0);
        return;
    }
    case GST_MESSAGE_EOS:
        queue_event(EC_COMPLETE, S_OK, 0);
        return;
    default:
        return;
    }
}

GstBusSyncReply Graph::on_message(GstBus *, GstMessage *message, gpointer self)
{
    static_cast<Graph *>(self)->translate(message);
    // Dropping keeps messages from piling up on the bus, which nothing in the graph reads.
    gst_message_unref(message);  // a dropped message is the handler's to free
    return GST_BUS_DROP;
}

STDMETHODIMP Graph::GetEvent(LONG *code, LONG_PTR *param1, LONG_PTR *param2, LONG milliseconds)
{
    if (code == nullptr || param1 == nullptr || param2 == nullptr)
        return E_POINTER;
    *code = 0;
    *param1 = *param2 = 0;
    // 0 does not wait and a negative time waits without limit. A timeout gives E_ABORT, the same
    // as an empty queue.
    if (milliseconds != 0 &&
        WaitForSingleObject(event_ready_, milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds)) !=
            WAIT_OBJECT_0)
        return E_ABORT;
    std::lock_guard<std::mutex> hold(lock_);
    // The queue is checked again because another caller may have taken the event after the wait
    // ended.
    if (events_.empty())
        return E_ABORT;
    const GraphEvent e = events_.front();
    events_.pop_front();
    // The event stays set for as long as anything is queued, so a caller that fetches one of three
    // events finds the next wait satisfied at once.
    if (events_.empty())
        ResetEvent(event_ready_);
    *code = e.code;
    *param1 = e.param1;
    *param2 = e.param2;
    return S_OK;
}

// Only EC_DEVICE_LOST carries a reference. The other codes' parameters are plain numbers, so the
// code passed in must be the one GetEvent gave.
STDMETHODIMP Graph::FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR)
{
    if (code == EC_DEVICE_LOST && param1 != 0)
        reinterpret_cast<IUnknown *>(param1)->Release();
    return S_OK;
}

STDMETHODIMP Graph::SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance)
{
    // Window 0 is accepted and turns the announcements off.
    if (window != 0 && !IsWindow(reinterpret_cast<HWND>(window)))
        return E_INVALIDARG;
    bool waiting;
    {
        std::lock_guard<std::mutex> hold(lock_);
        notify_window_ = window;
        notify_message_ = message;
        notify_instance_ = instance;
        // Events queued before there was a window were announced to nobody. One message now makes
        // up for them all, and the window then empties the queue.
        waiting = !events_.empty();
    }
    if (window != 0 && waiting)
        PostMessage(reinterpret_cast<HWND>(window), static_cast<UINT>(message), 0, instance);
    return S_OK;
}

// ---- the video window ----

ComPtr<IVideoWindow> Graph::video_window()
{
    ComPtr<IVideoWindow> w;
    for (Filter *f : filters())
        if (SUCCEEDED(f->QueryInterface(IID_IVideoWindow, w.put_void())))
            return w;
    return w;
}

// The macro declares a variable and returns, so it has to be the whole body of a method. The
// window is looked up on every call, which lets filters come and go between calls.
#define FORWARD_VIDEO_WINDOW(call)       \
    ComPtr<IVideoWindow> w = video_window(); \
    return w ? w->call : E_NOINTERFACE;

STDMETHODIMP Graph::put_Owner(OAHWND owner) { FORWARD_VIDEO_WINDOW(put_Owner(owner)) }
STDMETHODIMP Graph::get_Owner(OAHWND *owner) { FORWARD_VIDEO_WINDOW(get_Owner(owner)) }
STDMETHODIMP Graph::put_WindowStyle(LONG style) { FORWARD_VIDEO_WINDOW(put_WindowStyle(style)) }
STDMETHODIMP Graph::put_MessageDrain(OAHWND drain) { FORWARD_VIDEO_WINDOW(put_MessageDrain(drain)) }
STDMETHODIMP Graph::SetWindowPosition(LONG left, LONG top, LONG width, LONG height)
{
    FORWARD_VIDEO_WINDOW(SetWindowPosition(left, top, width, height))
}
STDMETHODIMP Graph::GetWindowPosition(LONG *left, LONG *top, LONG *width, LONG *height)
{
    FORWARD_VIDEO_WINDOW(GetWindowPosition(left, top, width, height))
}
STDMETHODIMP Graph::put_Visible(LONG visible) { FORWARD_VIDEO_WINDOW(put_Visible(visible)) }
STDMETHODIMP Graph::get_Visible(LONG *visible) { FORWARD_VIDEO_WINDOW(get_Visible(visible)) }

}  // namespace media

// The result is the text's length without the closing zero; 0 means there is no text for the code,
// and the buffer is then left untouched.
DWORD AMGetErrorTextA(HRESULT hr, char *text, DWORD size)
{
    // Size 0 must be refused here, because size - 1 below would wrap round to a huge length.
    if (text == nullptr || size == 0)
        return 0;
    const char *said = nullptr;
    for (const media::WriteCause &c : media::kWriteCauses)
        if (hr == HRESULT_FROM_WIN32(c.error))
            said = std::strerror(c.errnum);
    // This second code for a full disk is not in the table, and it gets the same text as
    // ERROR_DISK_FULL.
    if (hr == HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL))
        said = std::strerror(ENOSPC);
    else if (hr == HRESULT_FROM_WIN32(ERROR_WRITE_FAULT))
        said = "Write fault";
    if (said == nullptr)
        return 0;
    // A long text is cut to leave room for the zero: with size 6, "Write fault" becomes "Write"
    // and the result is 5.
    const size_t n = std::min<size_t>(std::strlen(said), size - 1);
    std::memcpy(text, said, n);
    text[n] = 0;
    return static_cast<DWORD>(n);
}

namespace media {

HRESULT create_filter_graph(REFIID iid, void **object)
{
    // GStreamer has to be ready before the constructor runs, since that creates the pipeline.
    if (!gst_ready())
        return E_FAIL;
    return hand_out(new Graph(), iid, object);
}

}  // namespace media
