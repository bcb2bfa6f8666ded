// The in-place transform filter over a GStreamer video filter, and stream
// persistence.
//
// Each element of a registered factory carries one filter object. The
// object's interfaces count their references on an owner: the media
// graph's filter over the element while there is one, else the element.
#include "media/transip.h"

#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "element_object.h"
#include "internal.h"

using media::same_guid;

// ---- samples ----

STDMETHODIMP CFrameSample::QueryInterface(REFIID iid, void **object)
{
    // The pointer is handed out without counting a reference. The samples made in this file are
    // locals of the transform functions, so a filter must not keep one beyond its Transform call.
    if (object == nullptr)
        return E_POINTER;
    if (same_guid(iid, IID_IUnknown) || same_guid(iid, IID_IMediaSample)) {
        *object = static_cast<IMediaSample *>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CFrameSample::GetPointer(BYTE **buffer)
{
    // Hands out the frame's memory itself, not a copy, so what the filter writes there is the
    // output.
    if (buffer == nullptr)
        return E_POINTER;
    *buffer = m_data;
    return S_OK;
}

STDMETHODIMP CFrameSample::GetTime(REFERENCE_TIME *start, REFERENCE_TIME *end)
{
    if (start == nullptr || end == nullptr)
        return E_POINTER;
    // Without a usable timestamp the outputs are left untouched and the caller gets the error
    // code.
    if (!m_timed)
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_start;
    *end = m_end;
    return S_OK;
}

// ---- the filter ----

CTransInPlaceFilter::CTransInPlaceFilter(const char *name, IUnknown *outer, REFCLSID clsid, HRESULT *result)
    : CUnknown(name, outer), m_clsid(clsid)
{
    // The result pointer is optional. Success is set here first, so a derived constructor can
    // replace it with a failure, which element_instance_init checks.
    if (result != nullptr)
        *result = S_OK;
}

CTransInPlaceFilter::~CTransInPlaceFilter() { FreeMediaType(m_mt); }

// Settles the type and stride the filter works with. The new type is checked and copied before the
// old one is touched, so a refused type leaves the previous one in force.
HRESULT CTransInPlaceFilter::SetInputType(const AM_MEDIA_TYPE *type, LONG stride)
{
    if (type == nullptr)
        return E_POINTER;
    HRESULT hr = CheckInputType(type);
    // A check may answer with a success code other than S_OK, such as S_FALSE. That is a refusal
    // too, and becomes a failure code here.
    if (hr != S_OK)
        return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    AM_MEDIA_TYPE copy{};
    hr = CopyMediaType(&copy, type);
    if (FAILED(hr))
        return hr;
    // No stride was given, so it is derived from the header. RGB rows are padded to four bytes:
    // 322 pixels of 24 bits are 7728 bits, which gives 242 * 4 = 968 bytes rather than 966. Other
    // formats are taken unpadded, so 322 pixels of 16 bits give 644. A type without a video header
    // keeps 0, which makes the frame function pass the whole buffer.
    if (stride <= 0) {
        stride = 0;
        if (const VIDEOINFOHEADER *vih = media::video_info(copy)) {
            const LONG bits = static_cast<LONG>(vih->bmiHeader.biWidth) * vih->bmiHeader.biBitCount;
            stride = vih->bmiHeader.biCompression == KS_BI_RGB ? (bits + 31) / 32 * 4 : bits / 8;
        }
    }
    FreeMediaType(m_mt);
    m_mt = copy;
    m_stride = stride;
    return S_OK;
}

// ---- the element ----

namespace {

// The owner side of an element's filter: the filter's outer object.
class ElementOuter final : public IUnknown, public media::ElementObject {
public:
    // The element pointer is held without a reference. The element owns this object and deletes it
    // in its finalizer, so a counted reference here would keep both alive for good.
    explicit ElementOuter(GstElement *element) : element_(element) {}
    ElementOuter(const ElementOuter &) = delete;
    ElementOuter &operator=(const ElementOuter &) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void **object) override
    {
        // While the graph has a filter over the element, that filter decides identity and
        // counting, and all three IUnknown methods go to it.
        if (IUnknown *owner = owner_.load())
            return owner->QueryInterface(iid, object);
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        // The non-delegating query is the one to ask, since the delegating one would come straight
        // back to this object.
        return filter != nullptr ? filter->NonDelegatingQueryInterface(iid, object) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override
    {
        if (IUnknown *owner = owner_.load())
            return owner->AddRef();
        gst_object_ref(element_);  // without a graph's filter the element's count is the count
        // A fixed number, not the real count. Callers can only rely on it not being zero.
        return 2;
    }
    STDMETHODIMP_(ULONG) Release() override
    {
        if (IUnknown *owner = owner_.load())
            return owner->Release();
        // This may drop the element's last reference, and its finalizer deletes this object. No
        // member may be used after this line.
        gst_object_unref(element_);
        return 1;
    }

    void *element_interface(REFIID iid) override
    {
        void *p = nullptr;
        // IUnknown is refused because the object's identity belongs to the owner, not to the
        // filter inside it.
        if (filter == nullptr || same_guid(iid, IID_IUnknown) || FAILED(filter->NonDelegatingQueryInterface(iid, &p)))
            return nullptr;
        // The query added a reference through the delegating interface, and this takes it back the
        // same way. The pointer returned therefore carries none.
        static_cast<IUnknown *>(p)->Release();  // the caller counts the reference on the owner
        return p;
    }
    // Null hands the counting back to the element. The owner itself is not referenced here, so it
    // has to be cleared before it goes away.
    void set_element_owner(IUnknown *owner) override { owner_.store(owner); }

    CTransInPlaceFilter *filter = nullptr;  // holds one non-delegating reference

private:
    GstElement *element_;
    // Atomic because references can be counted on one thread while the graph sets or clears the
    // owner on another.
    std::atomic<IUnknown *> owner_{nullptr};
};

}  // namespace

// GObject allocates this struct zero-filled and runs no C++ constructors. The C++ members are
// therefore pointers, made in the init functions and deleted in finalize, and the parent must stay
// the first member.
struct OrvTransIp {
    GstVideoFilter parent;
    ElementOuter *outer;
    std::vector<BYTE> *rows;  // the frame's rows as the filter sees them, when they are not the buffer's
};
struct OrvTransIpClass {
    GstVideoFilterClass parent_class;
    // The registration's description, stored by element_class_init and read again for each new
    // instance.
    const TransInPlaceElement *element;
};

// Abstract, so only the types made by RegisterTransInPlaceElement have instances. The macro also
// defines orv_trans_ip_parent_class, which the overrides use to chain up.
G_DEFINE_ABSTRACT_TYPE(OrvTransIp, orv_trans_ip, GST_TYPE_VIDEO_FILTER)

namespace {

OrvTransIp *self_of(gpointer p) { return G_TYPE_CHECK_INSTANCE_CAST(p, orv_trans_ip_get_type(), OrvTransIp); }

// Null when the factory's create function is absent or failed. The frame function then lets frames
// through unchanged, while set_info refuses the caps.
CTransInPlaceFilter *filter_of(OrvTransIp *self) { return self->outer != nullptr ? self->outer->filter : nullptr; }

// The running time of a buffer in 100 ns units, when it has one.
bool sample_times(GstBaseTransform *trans, GstBuffer *buffer, REFERENCE_TIME *start, REFERENCE_TIME *end)
{
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(pts))
        return false;
    // In a time segment the timestamp is mapped to running time. With a segment starting at 1 s,
    // at normal rate and with no base, a timestamp of 1.5 s becomes 0.5 s, or 5,000,000 units. A
    // timestamp outside the segment has no running time and leaves the sample untimed.
    const GstClockTime run = trans->segment.format == GST_FORMAT_TIME
                                 ? gst_segment_to_running_time(&trans->segment, GST_FORMAT_TIME, pts)
                                 : pts;
    if (!GST_CLOCK_TIME_IS_VALID(run))
        return false;
    *start = static_cast<REFERENCE_TIME>(run / 100);
    // A buffer without a duration gets an end one unit after its start, so the interval is not
    // empty.
    const GstClockTime d = GST_BUFFER_DURATION(buffer);
    *end = *start + (GST_CLOCK_TIME_IS_VALID(d) ? static_cast<REFERENCE_TIME>(d / 100) : 1);
    return true;
}

// The filter goes first, while its outer object still exists, then the outer object and the row
// store. The parent's finalize comes last because it ends the instance these fields live in.
void orv_trans_ip_finalize(GObject *object)
{
    OrvTransIp *self = self_of(object);
    if (self->outer != nullptr) {
        if (self->outer->filter != nullptr)
            self->outer->filter->NonDelegatingRelease();
        delete self->outer;
        self->outer = nullptr;
    }
    delete self->rows;
    self->rows = nullptr;
    G_OBJECT_CLASS(orv_trans_ip_parent_class)->finalize(object);
}

// Called when caps are settled. They are turned into a media type and offered to the filter
// together with the stride of the first plane, and a refusal by the filter fails the negotiation.
gboolean orv_trans_ip_set_info(GstVideoFilter *video, GstCaps *incaps, GstVideoInfo *in_info, GstCaps *,
                               GstVideoInfo *)
{
    CTransInPlaceFilter *filter = filter_of(self_of(video));
    AM_MEDIA_TYPE type{};
    if (filter == nullptr || FAILED(media::media_type_of(incaps, &type)))
        return FALSE;
    const HRESULT hr = filter->SetInputType(&type, GST_VIDEO_INFO_PLANE_STRIDE(in_info, 0));
    // SetInputType took its own copy, so this one is freed whatever the result.
    FreeMediaType(type);
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(video), TRUE);
    return SUCCEEDED(hr);
}

// Gives the filter one frame in one of three ways: the whole mapping for planar formats, the plane
// itself when its layout already matches the settled type, or else a copy that is written back
// afterwards. What Transform returns is not looked at, so the frame goes on downstream either way.
GstFlowReturn orv_trans_ip_transform_frame_ip(GstVideoFilter *video, GstVideoFrame *frame)
{
    OrvTransIp *self = self_of(video);
    CTransInPlaceFilter *filter = filter_of(self);
    if (filter == nullptr)
        return GST_FLOW_OK;
    REFERENCE_TIME start = 0, end = 0;
    const bool timed = sample_times(GST_BASE_TRANSFORM(video), frame->buffer, &start, &end);
    const media::VideoFormat *format = media::video_format(GST_VIDEO_INFO_NAME(&frame->info));
    const size_t rows = static_cast<size_t>(GST_VIDEO_FRAME_HEIGHT(frame));
    const size_t frame_stride = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0));
    // The stride agreed in set_info. A single buffer may come with another one, so the two are
    // compared for each frame.
    const size_t stride = static_cast<size_t>(filter->CurrentStride());
    BYTE *data = static_cast<BYTE *>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0));
    if (GST_VIDEO_FRAME_N_PLANES(frame) != 1 || format == nullptr || stride == 0) {
        // Planar frames: the buffer as it is.
        CFrameSample sample(static_cast<BYTE *>(frame->map[0].data), static_cast<LONG>(frame->map[0].size), timed,
                            start, end);
        filter->Transform(&sample);
        return GST_FLOW_OK;
    }
    // A match in both stride and row order lets the filter work directly in the frame, without
    // copying.
    if (!format->bottom_up && frame_stride == stride) {
        CFrameSample sample(data, static_cast<LONG>(stride * rows), timed, start, end);
        filter->Transform(&sample);
        return GST_FLOW_OK;
    }
    // The rows at the stride the format was settled with, RGB bottom-up,
    // and back into the frame afterwards.
    std::vector<BYTE> &copy = *self->rows;
    copy.resize(stride * rows);  // every row is written below
    // A row's bytes: up to the shorter stride, and never past the mapping
    // (the last row of a buffer with rows of its own need not be padded).
    const BYTE *mapped_end = static_cast<const BYTE *>(frame->map[0].data) + frame->map[0].size;
    // For example, with both strides at 968 and a mapping that ends 966 bytes into the last row,
    // that row copies 966 bytes and the others 968. A row that starts at or past the end copies
    // nothing.
    auto bytes = [&](size_t y) {
        const BYTE *from = data + y * frame_stride;
        return from >= mapped_end ? size_t{0} : std::min({stride, frame_stride, static_cast<size_t>(mapped_end - from)});
    };
    // Where frame row y lies in the copy. For a bottom-up format of 240 rows, row 0 goes to
    // position 239 and row 239 to position 0.
    auto at = [&](size_t y) { return copy.data() + (format->bottom_up ? rows - 1 - y : y) * stride; };
    for (size_t y = 0; y < rows; ++y)
        std::memcpy(at(y), data + y * frame_stride, bytes(y));
    CFrameSample sample(copy.data(), static_cast<LONG>(copy.size()), timed, start, end);
    filter->Transform(&sample);
    // The same two lambdas run the other way, so each row returns to where it came from and bytes
    // beyond the copied length stay as they were in the frame.
    for (size_t y = 0; y < rows; ++y)
        std::memcpy(data + y * frame_stride, at(y), bytes(y));
    return GST_FLOW_OK;
}

// A buffer too short for its format reaches the filter as it is (the filter
// sees the short length) instead of stopping the stream.
GstFlowReturn orv_trans_ip_transform_ip(GstBaseTransform *trans, GstBuffer *buffer)
{
    GstVideoFilter *video = GST_VIDEO_FILTER(trans);
    CTransInPlaceFilter *filter = filter_of(self_of(trans));
    // Buffers with video meta describe their own layout, so their size is not compared with the
    // negotiated one and they take the normal path below.
    if (filter != nullptr && video->negotiated && gst_buffer_get_video_meta(buffer) == nullptr &&
        gst_buffer_get_size(buffer) < GST_VIDEO_INFO_SIZE(&video->in_info)) {
        GstMapInfo map;
        // A buffer that cannot be mapped for writing passes on unfiltered.
        if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE))
            return GST_FLOW_OK;
        REFERENCE_TIME start = 0, end = 0;
        const bool timed = sample_times(trans, buffer, &start, &end);
        CFrameSample sample(map.data, static_cast<LONG>(map.size), timed, start, end);
        filter->Transform(&sample);
        gst_buffer_unmap(buffer, &map);
        return GST_FLOW_OK;
    }
    // The parent maps the buffer as a video frame and calls orv_trans_ip_transform_frame_ip.
    return GST_BASE_TRANSFORM_CLASS(orv_trans_ip_parent_class)->transform_ip(trans, buffer);
}

// A factory's own class: its name, pads and filter.
void element_class_init(gpointer g_class, gpointer data)
{
    // Runs once for each registered type, with the description that was given as class_data.
    auto *klass = reinterpret_cast<OrvTransIpClass *>(g_class);
    const auto *e = static_cast<const TransInPlaceElement *>(data);
    klass->element = e;
    GstElementClass *element_class = GST_ELEMENT_CLASS(g_class);
    gst_element_class_set_static_metadata(element_class, e->long_name, e->klass, e->description, e->author);
    GstCaps *caps = gst_caps_new_empty();
    for (size_t i = 0; i < e->subtype_count; ++i) {
        // Subtypes without a GStreamer counterpart are left out of the caps.
        const media::VideoFormat *f = media::video_format(*e->subtypes[i]);
        if (f == nullptr)
            continue;
        gst_caps_append_structure(caps, gst_structure_new("video/x-raw", "format", G_TYPE_STRING, f->gst, "width",
                                                          GST_TYPE_INT_RANGE, 1, G_MAXINT, "height",
                                                          GST_TYPE_INT_RANGE, 1, G_MAXINT, "framerate",
                                                          GST_TYPE_FRACTION_RANGE, 0, 1, G_MAXINT, 1, nullptr));
    }
    // Both pads share one set of caps, as an in-place filter cannot change the format. Each
    // template keeps its own reference, so the local one is dropped at the end.
    gst_element_class_add_pad_template(element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);
}

void element_instance_init(GTypeInstance *instance, gpointer g_class)
{
    OrvTransIp *self = self_of(instance);
    const TransInPlaceElement *e = reinterpret_cast<OrvTransIpClass *>(g_class)->element;
    // Made before the filter, because the filter's constructor takes it as its outer object. It
    // stays even when no filter comes of it, with a null filter pointer.
    self->outer = new ElementOuter(GST_ELEMENT(instance));
    HRESULT hr = S_OK;
    CTransInPlaceFilter *filter = e->create != nullptr ? e->create(self->outer, &hr) : nullptr;
    // A constructor can report failure and still leave an object. No reference has been counted
    // yet, so it is deleted directly.
    if (filter != nullptr && FAILED(hr)) {
        delete filter;
        filter = nullptr;
    }
    if (filter != nullptr) {
        // This is the one reference that finalize gives back.
        filter->NonDelegatingAddRef();
        self->outer->filter = filter;
        media::set_element_object(GST_ELEMENT(instance), self->outer);
    }
}

}  // namespace

static void orv_trans_ip_class_init(OrvTransIpClass *klass)
{
    // The overrides are installed on the abstract class, and every registered type inherits them.
    G_OBJECT_CLASS(klass)->finalize = orv_trans_ip_finalize;
    GST_VIDEO_FILTER_CLASS(klass)->set_info = orv_trans_ip_set_info;
    GST_VIDEO_FILTER_CLASS(klass)->transform_frame_ip = orv_trans_ip_transform_frame_ip;
    GST_BASE_TRANSFORM_CLASS(klass)->transform_ip = orv_trans_ip_transform_ip;
}

static void orv_trans_ip_init(OrvTransIp *self)
{
    // The base type's init runs before element_instance_init, so the row store exists before any
    // filter is created.
    self->rows = new std::vector<BYTE>;
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}

// Makes a type for the factory and registers it with the plugin. The description is kept by
// pointer in the type, so it and its strings must last as long as the process uses the type.
BOOL RegisterTransInPlaceElement(GstPlugin *plugin, const TransInPlaceElement *element)
{
    if (element == nullptr || element->factory == nullptr || element->long_name == nullptr)
        return FALSE;
    std::string name = "OrvTransIp_";
    // Characters that are not ASCII letters or digits become underscores, so a factory called
    // my-filter gets the type name OrvTransIp_my_filter.
    for (const char *p = element->factory; *p != '\0'; ++p)
        name += g_ascii_isalnum(*p) ? *p : '_';
    // A type name can be registered only once in a process, so a repeated call takes the existing
    // type.
    GType type = g_type_from_name(name.c_str());
    if (type == 0) {
        GTypeQuery query;
        // The derived type adds no fields of its own, so it takes its class and instance sizes
        // from the base.
        g_type_query(orv_trans_ip_get_type(), &query);
        GTypeInfo info{};
        info.class_size = static_cast<guint16>(query.class_size);
        info.class_init = element_class_init;
        info.class_data = element;
        info.instance_size = static_cast<guint16>(query.instance_size);
        info.instance_init = element_instance_init;
        type = g_type_register_static(orv_trans_ip_get_type(), name.c_str(), &info, static_cast<GTypeFlags>(0));
    }
    // Rank none keeps automatic plugging from choosing the element. It has to be asked for by
    // name.
    return gst_element_register(plugin, element->factory, GST_RANK_NONE, type);
}

// The type check makes this usable on any GObject instance, with null for those of other kinds.
// The filter returned is borrowed, and the element must outlive its use.
CTransInPlaceFilter *TransInPlaceFilterOfElement(void *element)
{
    if (element == nullptr || !G_TYPE_CHECK_INSTANCE_TYPE(element, orv_trans_ip_get_type()))
        return nullptr;
    return filter_of(self_of(element));
}

// ---- stream persistence ----

HRESULT CPersistStream::ReadExactly(IStream *stream, void *buffer, ULONG size)
{
    // A stream may report success and still deliver fewer bytes, for example at its end. That
    // counts as a failure here, so callers need to check only the result.
    ULONG done = 0;
    const HRESULT hr = stream->Read(buffer, size, &done);
    if (FAILED(hr))
        return hr;
    return done == size ? S_OK : E_FAIL;
}

HRESULT CPersistStream::WriteExactly(IStream *stream, const void *buffer, ULONG size)
{
    // As in reading, a short write that the stream calls a success is turned into a failure.
    ULONG done = 0;
    const HRESULT hr = stream->Write(buffer, size, &done);
    if (FAILED(hr))
        return hr;
    return done == size ? S_OK : E_FAIL;
}

STDMETHODIMP CPersistStream::Load(IStream *stream)
{
    if (stream == nullptr)
        return E_POINTER;
    BYTE header[kHeaderSize];
    HRESULT hr = ReadExactly(stream, header, kHeaderSize);
    if (FAILED(hr))
        return hr;
    // Eleven characters of blanks and digits (the number right-aligned),
    // then a blank; UTF-16, little-endian.
    DWORD version = 0;
    bool digits = false;
    // Blanks may only come before the first digit, and the last character must be a blank after at
    // least one digit. Eight blanks, 103 and a blank give 1, then 10, then 103. A blank between
    // digits, or a field with no digits, fails.
    for (ULONG i = 0; i < kHeaderSize / 2; ++i) {
        const unsigned c = header[2 * i] | header[2 * i + 1] << 8;
        if (i == kHeaderSize / 2 - 1) {
            if (c != ' ' || !digits)
                return E_FAIL;
        } else if (c >= '0' && c <= '9') {
            version = version * 10 + (c - '0');
            digits = true;
        } else if (c != ' ' || digits) {
            return E_FAIL;
        }
    }
    // Set before the data is read, so ReadFromStream can tell which layout to expect.
    m_version = version;
    hr = ReadFromStream(stream);
    if (SUCCEEDED(hr))
        m_fDirty = FALSE;
    return hr;
}

STDMETHODIMP CPersistStream::Save(IStream *stream, BOOL clear_dirty)
{
    if (stream == nullptr)
        return E_POINTER;
    char text[kHeaderSize / 2 + 1];
    // The width of eleven and the blank match what Load expects. The largest 32-bit number has ten
    // digits, so the field cannot grow, and the array has one more place for the terminator.
    std::snprintf(text, sizeof text, "%11lu ", static_cast<unsigned long>(GetSoftwareVersion()));
    BYTE header[kHeaderSize];
    for (ULONG i = 0; i < kHeaderSize / 2; ++i) {
        header[2 * i] = static_cast<BYTE>(text[i]);
        header[2 * i + 1] = 0;
    }
    HRESULT hr = WriteExactly(stream, header, kHeaderSize);
    if (SUCCEEDED(hr))
        hr = WriteToStream(stream);
    // The object stays dirty when a write failed or when the caller asked for a copy without
    // clearing the mark.
    if (SUCCEEDED(hr) && clear_dirty)
        m_fDirty = FALSE;
    return hr;
}

STDMETHODIMP CPersistStream::GetSizeMax(ULARGE_INTEGER *size)
{
    if (size == nullptr)
        return E_POINTER;
    // A negative SizeMax counts as zero, which leaves the header alone. Otherwise the header's
    // bytes are added to it.
    size->QuadPart = kHeaderSize + static_cast<ULONGLONG>(std::max(SizeMax(), 0));
    return S_OK;
}
