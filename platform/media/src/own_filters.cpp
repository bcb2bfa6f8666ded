// The layer's own filters over GStreamer elements: the Smart Tee, the Sample
// Grabber, the null renderer, the AVI multiplexer, the file writer and the
// WAVE file source.
#include <fcntl.h>
#include <gst/video/video.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "avi_file.h"
#include "file_writer.h"
#include "filter.h"
#include "media/qedit.h"
#include "own_filters.h"

namespace media {

namespace {

// The file name of a filter's file element (`target`, its "location"): set
// only while the filter is stopped, kept as given in `kept`.
HRESULT set_file_location(GstElement *filter, GstElement *target, LPCOLESTR name, std::u16string *kept)
{
    if (name == nullptr)
        return E_POINTER;
    // GStreamer states run NULL, READY, PAUSED, PLAYING, so a filter in NULL or READY passes and a
    // paused or playing one is refused, as the element may already have a file open under the
    // earlier name.
    if (GST_STATE(filter) > GST_STATE_READY)
        return VFW_E_NOT_STOPPED;
    const std::string path = utf8(name);
    if (path.empty())
        return E_INVALIDARG;
    // The element gets the UTF-8 form and `kept` the UTF-16 one. Both change only after the checks
    // above have passed, so a refused name leaves the earlier file set and current_file still
    // reports it.
    g_object_set(target, "location", path.c_str(), nullptr);
    *kept = name;
    return S_OK;
}

// A copy of the file name for the caller (freed with CoTaskMemFree).
HRESULT current_file(const std::u16string &file, LPOLESTR *name, AM_MEDIA_TYPE *type)
{
    if (name == nullptr)
        return E_POINTER;
    *name = static_cast<LPOLESTR>(CoTaskMemAlloc((file.size() + 1) * sizeof(OLECHAR)));
    if (*name == nullptr)
        return E_OUTOFMEMORY;
    // The extra character is the terminator, which c_str() supplies: for "a.wav" 6 characters are
    // allocated and copied. With no file set yet the caller gets an empty string rather than a
    // null pointer.
    std::memcpy(*name, file.c_str(), (file.size() + 1) * sizeof(OLECHAR));
    if (type != nullptr)
        *type = AM_MEDIA_TYPE{};
    return S_OK;
}

// Whether a file can be written at the path: an existing one opened for
// writing (left as it is), a new one made and taken away again. A path that
// cannot take the file is refused before anything is recorded into it.
HRESULT writable(const std::string &path)
{
    if (path.empty())
        return E_INVALIDARG;
    // Neither O_CREAT nor O_TRUNC is given, so an existing file keeps its contents. O_NONBLOCK
    // keeps the open from waiting on a FIFO that has no reader; it fails at once instead and ends
    // as E_FAIL.
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    bool made = false;
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL ties `made` to a file that this very call created. If another process makes the
        // path between the two opens, this one fails with EEXIST, giving E_FAIL, and the unlink
        // below cannot take that process's file away.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        made = fd >= 0;
    }
    if (fd < 0) {
        // errno is that of the last open tried. ENOENT can only come from the second one, which
        // would have created the file itself, so it means that a directory on the way is missing.
        switch (errno) {
        case ENOENT:
        case ENOTDIR:
            return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return E_ACCESSDENIED;
        default:
            return E_FAIL;
        }
    }
    ::close(fd);
    if (made)
        ::unlink(path.c_str());
    return S_OK;
}

// Null when no such factory is registered; the callers turn that into REGDB_E_CLASSNOTREG. The
// element comes back with a floating reference, which its first owner sinks.
GstElement *make(const char *factory, const char *name = nullptr)
{
    return gst_element_factory_make(factory, name);
}

// ---- Smart Tee: one input, a capture output that every frame reaches
// and a preview output that drops frames rather than hold the capture
// output up ----

HRESULT create_smart_tee(REFIID iid, void **object)
{
    GstElement *bin = gst_bin_new(nullptr);
    GstElement *tee = make("tee");
    GstElement *capture = make("queue");
    GstElement *preview = make("queue");
    if (tee == nullptr || capture == nullptr || preview == nullptr) {
        // Nothing owns these elements yet, so each still has its floating reference. Sinking makes
        // it a real one, and the unref then frees the element; a plain unref would draw a warning
        // from GStreamer.
        for (GstElement *e : {bin, tee, capture, preview})
            if (e != nullptr)
                gst_object_unref(gst_object_ref_sink(e));
        return REGDB_E_CLASSNOTREG;
    }
    // With no output connected the tee reports success upstream, instead of a not-linked error
    // that would stop the source.
    g_object_set(tee, "allow-not-linked", TRUE, nullptr);
    // The byte and time limits are switched off so that the count alone decides: when a third
    // frame arrives with 2 waiting, the oldest is dropped and the tee goes on at once. With the
    // default byte limit left on, large frames could change that count.
    g_object_set(preview, "leaky", 2 /* downstream: the oldest goes */, "max-size-buffers", 2U, "max-size-bytes", 0U,
                 "max-size-time", G_GUINT64_CONSTANT(0), nullptr);
    // The elements join the bin before they are linked, since linking needs a common parent. Each
    // queue gives its output a thread of its own. The capture queue keeps its default limits and
    // does not leak, so when it is full the tee waits for it.
    gst_bin_add_many(GST_BIN(bin), tee, capture, preview, nullptr);
    gst_element_link(tee, capture);
    gst_element_link(tee, preview);
    ghost(bin, tee, "sink", "Input");
    ghost(bin, capture, "src", "Capture");
    ghost(bin, preview, "src", "Preview");
    auto *f = new Filter(bin, CLSID_SmartTee, u"Smart Tee");
    f->add_pin(u"Input", PINDIR_INPUT, Role::Plain, bin);
    f->add_pin(u"Capture", PINDIR_OUTPUT, Role::Plain, bin)->set_category(PIN_CATEGORY_CAPTURE);
    f->add_pin(u"Preview", PINDIR_OUTPUT, Role::Plain, bin)->set_category(PIN_CATEGORY_PREVIEW);
    return hand_out(f, iid, object);
}

// ---- null renderer ----

HRESULT create_null_renderer(REFIID iid, void **object)
{
    GstElement *sink = make("fakesink");
    if (sink == nullptr)
        return REGDB_E_CLASSNOTREG;
    // Without "sync" buffers are consumed as fast as they come, not at their clock times. Without
    // "async" the change to PAUSED does not wait for a first buffer.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    return element_filter(sink, CLSID_NullRenderer, iid, object);
}

// ---- Sample Grabber ----

class SampleGrabber final : public Filter, public ISampleGrabber {
public:
    SampleGrabber(GstElement *bin, GstElement *accept) : Filter(bin, CLSID_SampleGrabber, u"Sample Grabber"),
                                                           accept_(accept)
    {
        GstPad *pad = gst_element_get_static_pad(accept_, "src");
        // The probe sits behind the caps filter, so grab sees buffers that have already passed the
        // accepted type. It runs on the streaming thread and holds a bare `this`, which is why the
        // destructor must remove it.
        probe_ = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, on_buffer, this, nullptr);
        gst_object_unref(pad);
    }
    ~SampleGrabber() override
    {
        // The probe goes first, so that no new buffer reaches grab once the callback is released.
        // The element is reached through accept_ here because the Filter base is destroyed after
        // this body.
        GstPad *pad = gst_element_get_static_pad(accept_, "src");
        gst_pad_remove_probe(pad, probe_);
        gst_object_unref(pad);
        std::lock_guard<std::mutex> hold(lock_);
        if (callback_ != nullptr)
            callback_->Release();
    }

    MEDIA_FILTER_UNKNOWN

    STDMETHODIMP SetOneShot(BOOL one_shot) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        one_shot_ = one_shot != FALSE;
        // Each call arms the shot anew: the next buffer passes, and in one-shot mode those after
        // it are dropped.
        shot_ = false;
        return S_OK;
    }
    STDMETHODIMP SetMediaType(const AM_MEDIA_TYPE *type) override
    {
        if (type == nullptr)
            return E_POINTER;
        if (GST_STATE(element()) > GST_STATE_READY)
            return VFW_E_NOT_STOPPED;
        GstCaps *caps;
        if (same_guid(type->majortype, MEDIATYPE_Video)) {
            // A null subtype stands for any raw video, while a subtype missing from the format
            // table is refused. For audio the subtype is not looked at, and a null major type lets
            // everything through.
            const VideoFormat *f = video_format(type->subtype);
            if (f == nullptr && !same_guid(type->subtype, GUID_NULL))
                return VFW_E_INVALIDMEDIATYPE;
            caps = f != nullptr ? gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, f->gst, nullptr)
                                : gst_caps_new_empty_simple("video/x-raw");
        } else if (same_guid(type->majortype, MEDIATYPE_Audio)) {
            caps = gst_caps_new_empty_simple("audio/x-raw");
        } else if (same_guid(type->majortype, GUID_NULL)) {
            caps = gst_caps_new_any();
        } else {
            return VFW_E_INVALIDMEDIATYPE;
        }
        // The property takes a reference of its own, so the one made above is dropped next.
        g_object_set(accept_, "caps", caps, nullptr);
        gst_caps_unref(caps);
        return S_OK;
    }
    STDMETHODIMP GetConnectedMediaType(AM_MEDIA_TYPE *type) override
    {
        if (type == nullptr)
            return E_POINTER;
        GstPad *pad = gst_element_get_static_pad(accept_, "sink");
        GstCaps *caps = gst_pad_get_current_caps(pad);
        gst_object_unref(pad);
        // The pad has caps once a caps event has reached it, so a linked input that has not yet
        // negotiated also answers VFW_E_NOT_CONNECTED.
        if (caps == nullptr)
            return VFW_E_NOT_CONNECTED;
        const HRESULT hr = media_type_of(caps, type);
        gst_caps_unref(caps);
        return hr;
    }
    STDMETHODIMP SetBufferSamples(BOOL buffer) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        keep_ = buffer != FALSE;
        // The old frame goes with the setting, so that switching buffering on again starts with no
        // frame until the next one arrives.
        if (!keep_)
            kept_.clear();
        return S_OK;
    }
    STDMETHODIMP GetCurrentBuffer(LONG *size, LONG *buffer) override
    {
        if (size == nullptr)
            return E_POINTER;
        std::lock_guard<std::mutex> hold(lock_);
        // Both are tested: a frame that read keep_ before it was switched off may still fill kept_
        // afterwards.
        if (!keep_ || kept_.empty())
            return VFW_E_WRONG_STATE;
        // A null buffer asks for the size alone. Callers ask first, allocate, then call again; if
        // a larger frame came in between, the second call fails with E_OUTOFMEMORY and copies
        // nothing.
        if (buffer == nullptr) {
            *size = static_cast<LONG>(kept_.size());
            return S_OK;
        }
        // On entry *size is the room in bytes, though the buffer is typed as LONG; on success it
        // becomes the number of bytes copied.
        if (*size < static_cast<LONG>(kept_.size()))
            return E_OUTOFMEMORY;
        std::memcpy(buffer, kept_.data(), kept_.size());
        *size = static_cast<LONG>(kept_.size());
        return S_OK;
    }
    STDMETHODIMP SetCallback(ISampleGrabberCB *callback, LONG mode) override
    {
        if (mode != 0 && mode != 1)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> hold(lock_);
        // The new callback is referenced before the old one is released. When the same object is
        // set again, the other order could drop its last reference and leave callback_ dangling.
        if (callback != nullptr)
            callback->AddRef();
        if (callback_ != nullptr)
            callback_->Release();
        callback_ = callback;
        mode_ = mode;
        return S_OK;
    }

protected:
    void *extra_interface(REFIID iid) override
    {
        return same_guid(iid, IID_ISampleGrabber) ? static_cast<ISampleGrabber *>(this) : nullptr;
    }

private:
    static GstPadProbeReturn on_buffer(GstPad *pad, GstPadProbeInfo *info, gpointer self)
    {
        return static_cast<SampleGrabber *>(self)->grab(pad, GST_PAD_PROBE_INFO_BUFFER(info));
    }

    // The sample's bytes as the media type lays them out: RGB rows bottom-up,
    // each row padded to four bytes; other formats as they are.
    void lay_out(GstPad *pad, GstBuffer *buffer, std::vector<BYTE> *out)
    {
        GstCaps *caps = gst_pad_get_current_caps(pad);
        GstVideoInfo info;
        // `info` is filled only when this is true. Otherwise `f` stays null and the bytes are
        // copied as they are, so the row arithmetic does not read it.
        const bool video = caps != nullptr && gst_video_info_from_caps(&info, caps);
        if (caps != nullptr)
            gst_caps_unref(caps);
        const VideoFormat *f = video ? video_format(GST_VIDEO_INFO_NAME(&info)) : nullptr;
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
            return;
        if (f != nullptr && f->bottom_up) {
            const size_t h = static_cast<size_t>(GST_VIDEO_INFO_HEIGHT(&info));
            // Bits per row rounded up to whole 32-bit words, in bytes: a width of 10 at 24 bits
            // gives (240 + 31) / 32 = 8 words, so 32 bytes for 30 bytes of pixels.
            const size_t stride = (static_cast<size_t>(GST_VIDEO_INFO_WIDTH(&info)) * f->bits + 31) / 32 * 4;
            const size_t in_stride = static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
            const size_t row = std::min(stride, in_stride);
            // Filling with zeros first leaves the row padding, and rows that a short buffer does
            // not hold, as zeros.
            out->assign(stride * h, 0);
            // The test amounts to y * in_stride + row <= map.size: the last row may lack its
            // padding. With 2 rows, in_stride 32 and row 30, a buffer of 62 bytes is enough, as 64
            // <= 62 + 2. Source row 0 goes to the last output row, h - 1.
            for (size_t y = 0; y < h && (y + 1) * in_stride <= map.size + (in_stride - row); ++y)
                std::memcpy(out->data() + (h - 1 - y) * stride, map.data + y * in_stride, row);
        } else {
            out->assign(map.data, map.data + map.size);
        }
        gst_buffer_unmap(buffer, &map);
    }

    GstPadProbeReturn grab(GstPad *pad, GstBuffer *buffer)
    {
        if (buffer == nullptr)
            return GST_PAD_PROBE_OK;
        ISampleGrabberCB *callback;
        LONG mode;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Dropping a buffer reports success upstream, so the stream runs on after the one
            // shot, with nothing passed downstream or to the callback.
            if (one_shot_ && shot_)
                return GST_PAD_PROBE_DROP;
            shot_ = true;
            callback = callback_;
            if (callback != nullptr)
                callback->AddRef();
            mode = mode_;
        }
        // Seconds from the buffer's own timestamp in nanoseconds: 1500000000 gives 1.5. A buffer
        // without a timestamp is reported at 0.
        const double time =
            GST_BUFFER_PTS_IS_VALID(buffer) ? static_cast<double>(GST_BUFFER_PTS(buffer)) / GST_SECOND : 0.0;
        bool keep;
        {
            std::lock_guard<std::mutex> hold(lock_);
            keep = keep_;
        }
        if (keep || (callback != nullptr && mode == 1)) {
            // The copy is made only when someone needs it. BufferCB gets a pointer into scratch_,
            // which the next frame laid out overwrites, so a callback must copy what it wants to
            // keep.
            lay_out(pad, buffer, &scratch_);
            if (callback != nullptr && mode == 1)
                callback->BufferCB(time, scratch_.data(), static_cast<LONG>(scratch_.size()));
            // The frame is stored after BufferCB has returned, so GetCurrentBuffer called from
            // inside that callback still gives the frame before. Only this copy needs the lock, as
            // scratch_ belongs to the streaming thread.
            if (keep) {
                std::lock_guard<std::mutex> hold(lock_);
                kept_ = scratch_;
            }
        }
        if (callback != nullptr && mode == 0) {
            // Mode 0 wraps the buffer itself, read-only by default, instead of copying its bytes.
            // If no sample can be made the callback is skipped and the buffer still goes on
            // downstream.
            if (IMediaSample *sample = wrap_sample(buffer, pad)) {
                callback->SampleCB(time, sample);
                sample->Release();
            }
        }
        if (callback != nullptr)
            callback->Release();
        return GST_PAD_PROBE_OK;
    }

    GstElement *accept_;  // the caps filter of the accepted type
    gulong probe_ = 0;
    // Guards the callback, its mode, the one-shot flags, keep_ and kept_, which the application's
    // threads and the streaming thread share.
    std::mutex lock_;
    ISampleGrabberCB *callback_ = nullptr;
    LONG mode_ = 0;
    bool one_shot_ = false;
    bool shot_ = false;
    bool keep_ = false;
    std::vector<BYTE> kept_;
    std::vector<BYTE> scratch_;  // the streaming thread's
};

HRESULT create_sample_grabber(REFIID iid, void **object)
{
    GstElement *bin = gst_bin_new(nullptr);
    GstElement *accept = make("capsfilter");
    if (accept == nullptr) {
        gst_object_unref(gst_object_ref_sink(bin));
        return REGDB_E_CLASSNOTREG;
    }
    gst_bin_add(GST_BIN(bin), accept);
    ghost(bin, accept, "sink", "Input");
    ghost(bin, accept, "src", "Output");
    auto *f = new SampleGrabber(bin, accept);
    f->add_pin(u"Input", PINDIR_INPUT, Role::Plain, bin);
    f->add_pin(u"Output", PINDIR_OUTPUT, Role::Plain, bin);
    return hand_out(static_cast<Filter *>(f), iid, object);
}

// ---- AVI multiplexer and file writer ----

class AviMux final : public Filter, public IConfigAviMux {
public:
    explicit AviMux(GstElement *mux) : Filter(mux, CLSID_AviDest, u"AVI Mux") {}
    ~AviMux() override
    {
        // The probes carry a pointer to this object, so they are removed before it goes. Removing
        // one also runs its destroy function, which deletes its Mark.
        for (const Input &in : inputs_) {
            gst_pad_remove_probe(in.pad, in.probe);
            gst_object_unref(in.pad);
        }
    }
    MEDIA_FILTER_UNKNOWN

    // Each input is a stream of the file, numbered in the order they were
    // asked for; which of its buffers were key frames is kept for a file
    // that has to be finished after its writing failed.
    Pin *request_input(GstCaps *caps) override
    {
        Pin *p = Filter::request_input(caps);
        // A refused request returns before a mark list is added, so it uses up no stream number.
        if (p == nullptr)
            return nullptr;
        GstPad *pad = p->pad();
        std::lock_guard<std::mutex> hold(lock_);
        keys_.emplace_back();
        // The index is that of the list just added: the first input is stream 0, the second stream
        // 1. It stays right because lists are added but not taken out.
        auto *mark = new Mark{this, keys_.size() - 1};
        // Buffer lists are watched too, since a probe for single buffers alone would miss frames
        // pushed in a list and the marks would no longer match the frames.
        const gulong probe = gst_pad_add_probe(
            pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), marked,
            mark, [](gpointer m) { delete static_cast<Mark *>(m); });
        inputs_.push_back(Input{pad, probe});
        return p;
    }
    // The key-frame marks since the last call, taken.
    KeyFrames take_key_frames()
    {
        std::lock_guard<std::mutex> hold(lock_);
        KeyFrames taken = keys_;
        // Only the contents are cleared. The outer list keeps its length, because every Mark still
        // indexes into it for the next recording.
        for (std::vector<bool> &k : keys_)
            k.clear();
        return taken;
    }

    STDMETHODIMP SetMasterStream(LONG stream) override
    {
        if (stream < -1)
            return E_INVALIDARG;
        master_ = stream;
        return S_OK;
    }
    STDMETHODIMP GetMasterStream(LONG *stream) override
    {
        if (stream == nullptr)
            return E_POINTER;
        *stream = master_;
        return S_OK;
    }
    // The multiplexer always writes the old index beside the new one.
    STDMETHODIMP SetOutputCompatibilityIndex(BOOL old_index) override
    {
        old_index_ = old_index;
        return S_OK;
    }
    STDMETHODIMP GetOutputCompatibilityIndex(BOOL *old_index) override
    {
        if (old_index == nullptr)
            return E_POINTER;
        *old_index = old_index_;
        return S_OK;
    }

protected:
    void *extra_interface(REFIID iid) override
    {
        return same_guid(iid, IID_IConfigAviMux) ? static_cast<IConfigAviMux *>(this) : nullptr;
    }


private:
    // What one input's probe needs to find its list: the owner and the stream's number. The probe
    // owns it.
    struct Mark {
        AviMux *mux;
        size_t stream;
    };
    struct Input {
        GstPad *pad;
        gulong probe;
    };
    static GstPadProbeReturn marked(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        auto *m = static_cast<Mark *>(data);
        // All inputs share this lock, as their threads may run at once. The reference below is
        // taken under it too, since request_input may grow keys_ and move the lists.
        std::lock_guard<std::mutex> hold(m->mux->lock_);
        std::vector<bool> &keys = m->mux->keys_[m->stream];
        // A buffer that does not depend on earlier ones lacks the delta flag and is marked true: a
        // key frame followed by two dependent ones gives true, false, false.
        const auto mark = [&keys](GstBuffer *b) { keys.push_back(!GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT)); };
        if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
            mark(GST_PAD_PROBE_INFO_BUFFER(info));
        } else if (GstBufferList *list = GST_PAD_PROBE_INFO_BUFFER_LIST(info)) {
            for (guint i = 0; i < gst_buffer_list_length(list); ++i)
                mark(gst_buffer_list_get(list, i));
        }
        return GST_PAD_PROBE_OK;
    }

    LONG master_ = -1;
    BOOL old_index_ = TRUE;
    std::mutex lock_;  // the marks (the inputs' streaming threads)
    KeyFrames keys_;
    std::vector<Input> inputs_;
};

class FileWriter final : public Filter, public IFileSinkFilter {
public:
    explicit FileWriter(GstElement *sink) : Filter(sink, CLSID_FileWriter, u"File Writer") {}
    MEDIA_FILTER_UNKNOWN

    STDMETHODIMP SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE *) override
    {
        if (name == nullptr)
            return E_POINTER;
        if (GST_STATE(element()) > GST_STATE_READY)
            return VFW_E_NOT_STOPPED;
        // The path is tried before the name is set, so a place that cannot be written to is
        // reported here and not once recording has begun. A failure leaves the earlier name in
        // force.
        const HRESULT hr = writable(utf8(name));
        return FAILED(hr) ? hr : set_file_location(element(), element(), name, &file_);
    }
    STDMETHODIMP GetCurFile(LPOLESTR *name, AM_MEDIA_TYPE *type) override { return current_file(file_, name, type); }

protected:
    void *extra_interface(REFIID iid) override
    {
        return same_guid(iid, IID_IFileSinkFilter) ? static_cast<IFileSinkFilter *>(this) : nullptr;
    }

private:
    std::u16string file_;
};

// ---- WAVE file source: the file parsed and converted, on one output pin ----

class WaveFileSource final : public Filter, public IFileSourceFilter {
public:
    WaveFileSource(GstElement *bin, GstElement *file) : Filter(bin, CLSID_WaveFileSource, u"WAVE File Source"), file_(file) {}
    MEDIA_FILTER_UNKNOWN

    STDMETHODIMP Load(LPCOLESTR name, const AM_MEDIA_TYPE *) override
    {
        return set_file_location(element(), file_, name, &name_);
    }
    STDMETHODIMP GetCurFile(LPOLESTR *name, AM_MEDIA_TYPE *type) override { return current_file(name_, name, type); }

protected:
    void *extra_interface(REFIID iid) override
    {
        return same_guid(iid, IID_IFileSourceFilter) ? static_cast<IFileSourceFilter *>(this) : nullptr;
    }

private:
    GstElement *file_; // owned by the bin
    std::u16string name_;
};

HRESULT create_wave_file_source(REFIID iid, void **object)
{
    GError *error = nullptr;
    // TRUE asks for ghost pads on the unlinked ends. The file source has no input, so that is the
    // converted output, which becomes the bin's "src" pad.
    GstElement *bin = gst_parse_bin_from_description("filesrc name=file ! wavparse ! audioconvert ! audioresample",
                                                     TRUE, &error);
    if (bin == nullptr) {
        if (error != nullptr)
            g_error_free(error);
        return REGDB_E_CLASSNOTREG;
    }
    // The lookup returns a new reference, and dropping it leaves the bin's own. The pointer is
    // good as long as the bin is.
    GstElement *file = gst_bin_get_by_name(GST_BIN(bin), "file");
    gst_object_unref(file); /* the bin keeps it */
    auto *f = new WaveFileSource(bin, file);
    f->add_pin(u"src", PINDIR_OUTPUT, Role::Plain, bin);
    return hand_out(static_cast<Filter *>(f), iid, object);
}

}  // namespace

HRESULT create_avi_mux(IBaseFilter **mux)
{
    GstElement *e = make("avimux");
    if (e == nullptr)
        return REGDB_E_CLASSNOTREG;
    auto *f = new AviMux(e);
    f->add_pin(u"src", PINDIR_OUTPUT, Role::Plain, e);
    return hand_out(static_cast<Filter *>(f), IID_IBaseFilter, reinterpret_cast<void **>(mux));
}

HRESULT create_file_writer(LPCOLESTR path, IBaseFilter **writer)
{
    GstElement *e = make_file_writer_element();
    auto *f = new FileWriter(e);
    f->add_pin(u"sink", PINDIR_INPUT, Role::Plain, e);
    // Going through SetFileName gives the path the same checks as a later change of name, null and
    // empty paths included.
    HRESULT hr = f->SetFileName(path, nullptr);
    if (FAILED(hr)) {
        // A filter that fails here does not reach hand_out, so its reference is given back at
        // once.
        static_cast<Filter *>(f)->Release();
        return hr;
    }
    return hand_out(static_cast<Filter *>(f), IID_IBaseFilter, reinterpret_cast<void **>(writer));
}

void finish_file(Filter *mux, GstElement *writer)
{
    auto *avi = dynamic_cast<AviMux *>(mux);
    // The marks are taken even when the writing went well. Otherwise those of a good recording
    // would stay in front of the next one's and shift every frame's mark.
    const KeyFrames keys = avi != nullptr ? avi->take_key_frames() : KeyFrames{};
    const int failure = take_file_writer_failure(writer);
    // A file written without failure needs no repair, and a multiplexer of another kind has no
    // marks to repair it with.
    if (avi == nullptr || failure == 0)
        return;
    gchar *location = nullptr;
    g_object_get(writer, "location", &location, nullptr);
    std::string why;
    // A file that cannot be finished is not an error for the caller: the reason is logged and the
    // stop goes on. `failure` is an errno value, hence strerror.
    if (location != nullptr && !finish_cut_avi(location, keys, &why))
        GST_WARNING("the file \"%s\" whose writing failed (%s) is left as it is: %s", location, std::strerror(failure),
                    why.c_str());
    g_free(location);
}

HRESULT create_own_filter(const CLSID &clsid, REFIID iid, void **object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    // GStreamer has to be ready before any factory is asked for an element. The result was cleared
    // above, so this failure and an unknown class both leave the caller with null.
    if (!gst_ready())
        return E_FAIL;
    if (same_guid(clsid, CLSID_SmartTee))
        return create_smart_tee(iid, object);
    if (same_guid(clsid, CLSID_NullRenderer))
        return create_null_renderer(iid, object);
    if (same_guid(clsid, CLSID_SampleGrabber))
        return create_sample_grabber(iid, object);
    if (same_guid(clsid, CLSID_WaveFileSource))
        return create_wave_file_source(iid, object);
    // The AVI multiplexer and the file writer also end here, as they are made through functions of
    // their own.
    return REGDB_E_CLASSNOTREG;
}

}  // namespace media
