/*
 * Writes the buffers of a GStreamer stream into a file, each at an explicit offset. start() opens
 * the file named by the property and sets the offset to 0, event() moves the offset when a byte
 * segment arrives, render() writes there and advances it, and stop() closes the descriptor. They
 * share one Writer and its mutex with the property functions, the position query and
 * take_file_writer_failure(). start() and render() let go of that mutex before they post an error
 * message.
 */
#include "file_writer.h"

#include <fcntl.h>
#include <gst/base/gstbasesink.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace media {
namespace {

// GObject property ids must be above 0, so PROP_0 only takes up that number.
enum { PROP_0, PROP_LOCATION };

struct Writer {
    std::mutex lock;  // all below: the streaming thread writes, others ask
    std::string location;
    // -1 means that no file is open; render() then drops what it gets.
    int fd = -1;
    // The offset of the next write, not the file's size: a segment may move it back.
    guint64 position = 0;
    int failure = 0;  // errno of the write that failed (then nothing more is written)
};

}  // namespace
}  // namespace media

struct OrvFileWriter {
    GstBaseSink parent;
    // GObject allocates the instance as plain memory and runs no C++ constructors, so the mutex
    // and the string live in an object of their own, made in orv_file_writer_init() and deleted in
    // finalize().
    media::Writer *self;
};
struct OrvFileWriterClass {
    GstBaseSinkClass parent_class;
};

G_DEFINE_TYPE(OrvFileWriter, orv_file_writer, GST_TYPE_BASE_SINK)

namespace media {
namespace {

Writer &of(gpointer object) { return *reinterpret_cast<OrvFileWriter *>(object)->self; }

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *spec)
{
    Writer &w = of(object);
    if (id != PROP_LOCATION) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    const char *location = g_value_get_string(value);
    std::lock_guard<std::mutex> hold(w.lock);
    // A null name is kept as the empty string, which get_property() turns back into null and
    // start() refuses.
    w.location = location != nullptr ? location : "";
}

void get_property(GObject *object, guint id, GValue *value, GParamSpec *spec)
{
    Writer &w = of(object);
    if (id != PROP_LOCATION) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    std::lock_guard<std::mutex> hold(w.lock);
    g_value_set_string(value, w.location.empty() ? nullptr : w.location.c_str());
}

void finalize(GObject *object)
{
    Writer *w = reinterpret_cast<OrvFileWriter *>(object)->self;
    // Still open here only when no stop() followed a successful start().
    if (w->fd >= 0)
        ::close(w->fd);
    delete w;
    G_OBJECT_CLASS(orv_file_writer_parent_class)->finalize(object);
}

gboolean start(GstBaseSink *sink)
{
    Writer &w = of(sink);
    std::unique_lock<std::mutex> hold(w.lock);
    // The copy lets the error text name the file after the lock is gone.
    const std::string location = w.location;
    if (location.empty()) {
        // Posting a message can run a bus sync handler in this very thread. If that handler read
        // the location or took the failure with the lock still held, it would wait for itself.
        hold.unlock();
        GST_ELEMENT_ERROR(sink, RESOURCE, NOT_FOUND, ("No file name given for writing."), (nullptr));
        return FALSE;
    }
    w.fd = ::open(location.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (w.fd < 0) {
        // Kept at once, since the calls that follow may change errno.
        const int e = errno;
        hold.unlock();
        GST_ELEMENT_ERROR(sink, RESOURCE, OPEN_WRITE, ("Could not open file \"%s\" for writing.", location.c_str()),
                          ("%s", std::strerror(e)));
        return FALSE;
    }
    w.position = 0;
    w.failure = 0;
    return TRUE;
}

gboolean stop(GstBaseSink *sink)
{
    Writer &w = of(sink);
    std::lock_guard<std::mutex> hold(w.lock);
    if (w.fd >= 0)
        ::close(w.fd);
    w.fd = -1;
    return TRUE;
}

GstFlowReturn render(GstBaseSink *sink, GstBuffer *buffer)
{
    Writer &w = of(sink);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_FLOW_ERROR;
    std::unique_lock<std::mutex> hold(w.lock);
    int failed = 0;
    // After a failure the buffer is passed over and `failed` stays 0, so no second message is
    // posted.
    if (w.fd >= 0 && w.failure == 0) {
        const guint8 *p = map.data;
        size_t left = map.size;
        while (left > 0) {
            // pwrite may take less than it was given. With 4096 bytes left at position 1000 and
            // 1000 taken, the next round writes the remaining 3096 at position 2000.
            const ssize_t put = ::pwrite(w.fd, p, left, static_cast<off_t>(w.position));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0) {
                // `failure` outlives this call and stops later writes, while `failed` makes this
                // call post the message.
                failed = w.failure = errno;
                break;
            }
            p += put;
            left -= static_cast<size_t>(put);
            w.position += static_cast<guint64>(put);
        }
    }
    const std::string location = w.location;
    hold.unlock();
    gst_buffer_unmap(buffer, &map);
    if (failed == ENOSPC || failed == EDQUOT)
        GST_ELEMENT_ERROR_WITH_DETAILS(sink, RESOURCE, NO_SPACE_LEFT, ("%s", std::strerror(failed)),
                                       ("writing \"%s\"", location.c_str()), ("errno", G_TYPE_INT, failed, nullptr));
    else if (failed != 0)
        GST_ELEMENT_ERROR_WITH_DETAILS(sink, RESOURCE, WRITE, ("%s", std::strerror(failed)),
                                       ("writing \"%s\"", location.c_str()), ("errno", G_TYPE_INT, failed, nullptr));
    return GST_FLOW_OK;
}

gboolean event(GstBaseSink *sink, GstEvent *e)
{
    if (GST_EVENT_TYPE(e) == GST_EVENT_SEGMENT) {
        const GstSegment *segment = nullptr;
        gst_event_parse_segment(e, &segment);
        if (segment->format == GST_FORMAT_BYTES) {
            Writer &w = of(sink);
            std::lock_guard<std::mutex> hold(w.lock);
            // If 5000 bytes are written and a segment starting at 0 follows, the next buffer
            // overwrites the beginning; the bytes beyond it stay, as nothing is truncated.
            w.position = segment->start;
        }
    }
    // The base class must see the event too, and it takes ownership of it. `segment` points into
    // the event, so it is read before this call.
    return GST_BASE_SINK_CLASS(orv_file_writer_parent_class)->event(sink, e);
}

gboolean query(GstBaseSink *sink, GstQuery *q)
{
    Writer &w = of(sink);
    switch (GST_QUERY_TYPE(q)) {
    case GST_QUERY_POSITION: {
        GstFormat format;
        gst_query_parse_position(q, &format, nullptr);
        if (format != GST_FORMAT_BYTES && format != GST_FORMAT_DEFAULT)
            break;
        std::lock_guard<std::mutex> hold(w.lock);
        gst_query_set_position(q, GST_FORMAT_BYTES, static_cast<gint64>(w.position));
        return TRUE;
    }
    case GST_QUERY_FORMATS:
        gst_query_set_formats(q, 2, GST_FORMAT_DEFAULT, GST_FORMAT_BYTES);
        return TRUE;
    case GST_QUERY_SEEKING: {
        GstFormat format;
        gst_query_parse_seeking(q, &format, nullptr, nullptr, nullptr);
        // Seeking is offered from 0 with no known end (-1), which tells a multiplexer that it can
        // go back to its header.
        gst_query_set_seeking(q, format, format == GST_FORMAT_BYTES || format == GST_FORMAT_DEFAULT, 0, -1);
        return TRUE;
    }
    default:
        break;
    }
    return GST_BASE_SINK_CLASS(orv_file_writer_parent_class)->query(sink, q);
}

}  // namespace
}  // namespace media

static void orv_file_writer_class_init(OrvFileWriterClass *klass)
{
    using namespace media;
    GObjectClass *object = G_OBJECT_CLASS(klass);
    object->set_property = set_property;
    object->get_property = get_property;
    object->finalize = finalize;
    // set_property() does not look at the element's state; a new location takes effect at the next
    // start().
    g_object_class_install_property(
        object, PROP_LOCATION,
        g_param_spec_string("location", "File location", "The file to write", nullptr,
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                     GST_PARAM_MUTABLE_READY)));
    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element, "File Writer", "Sink/File", "Writes a stream into a file",
                                          "Orv capture software");
    GstCaps *any = gst_caps_new_any();
    gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, any));
    gst_caps_unref(any);
    GstBaseSinkClass *base = GST_BASE_SINK_CLASS(klass);
    base->start = start;
    base->stop = stop;
    base->render = render;
    base->event = event;
    base->query = query;
}

static void orv_file_writer_init(OrvFileWriter *writer)
{
    writer->self = new media::Writer();
    // Buffers are written as they arrive, without waiting for the clock, and the change to PAUSED
    // does not wait for a first buffer.
    gst_base_sink_set_sync(GST_BASE_SINK(writer), FALSE);
    gst_base_sink_set_async_enabled(GST_BASE_SINK(writer), FALSE);
}

namespace media {

GstElement *make_file_writer_element()
{
    return GST_ELEMENT(g_object_new(orv_file_writer_get_type(), nullptr));
}

int take_file_writer_failure(GstElement *writer)
{
    // of() casts without checking, so null and elements of another type are sorted out first.
    if (writer == nullptr || !G_TYPE_CHECK_INSTANCE_TYPE(writer, orv_file_writer_get_type()))
        return 0;
    Writer &w = of(writer);
    std::lock_guard<std::mutex> hold(w.lock);
    const int failure = w.failure;
    w.failure = 0;
    return failure;
}

}  // namespace media
