// The capture source element "orvsrc": one video pin of a capture device
// (the capture pin unless `pin` says otherwise) as a live GStreamer source.
// Its caps are the pin's data ranges; negotiation goes through the driver's
// data intersection and opens the pin with the chosen format; buffers are the
// driver's reads with its flags, RGB rows turned top-down, at times a frame
// interval apart by the device's count (frame_times.h).
#include <gst/base/gstpushsrc.h>
#include <gst/video/gstvideopool.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device.h"
#include "elements.h"
#include "frame_times.h"
#include "host.h"
#include "kernel/iohost.h"

namespace media {
namespace {

GST_DEBUG_CATEGORY_STATIC(orvsrc_debug);
#define GST_CAT_DEFAULT orvsrc_debug

constexpr size_t kReads = 4;              // reads queued on the pin
constexpr DWORD kNoFrameMs = 10000;       // on the one clock: the device sends no frame
constexpr DWORD kDrainMs = 2000;          // cancelled reads coming back

enum { PROP_0, PROP_DEVICE, PROP_PIN, PROP_DEVICE_NAME, PROP_FRAMES_DROPPED };

GType pin_kind_type()
{
    static GType type = 0;
    static std::once_flag once;
    std::call_once(once, [] {
        static const GEnumValue values[] = {
            {static_cast<gint>(PinKind::Capture), "The capture pin", "capture"},
            {static_cast<gint>(PinKind::Still), "The still pin (frames when the button is pressed)", "still"},
            {static_cast<gint>(PinKind::Preview), "The preview pin", "preview"},
            {0, nullptr, nullptr},
        };
        type = g_enum_register_static("OrvSrcPin", values);
    });
    return type;
}

// What the element keeps besides its GObject parts.
struct Source {
    std::mutex lock;  // the properties, the offered caps and the device
    std::string path;
    PinKind kind = PinKind::Capture;
    GstCaps *offered = nullptr;
    std::atomic<guint64> dropped{0};

    std::shared_ptr<Device> device;  // from READY on
    const VideoPin *pin = nullptr;
    // streaming (the streaming thread, and start/stop)
    PinStream stream;
    StillTrigger trigger;  // the still pin: the button's presses
    bool gap_sent = false;  // the still pin: sinks told that no frame may come for a while
    GstVideoInfo info{};
    const VideoFormat *format = nullptr;
    ULONG source_stride = 0;  // bytes of a row of the first plane as the driver writes it
    bool running = false;
    std::vector<ks::Frame *> idle;  // reads given back by a cancel, to queue again
    std::atomic<bool> flushing{false};
    FrameTimes times;
    LONGLONG last_drop_count = 0;
    bool error_posted = false;
};

}  // namespace
}  // namespace media

struct OrvSrc {
    GstPushSrc parent;
    media::Source *self;
};
struct OrvSrcClass {
    GstPushSrcClass parent_class;
};

G_DEFINE_TYPE(OrvSrc, orv_src, GST_TYPE_PUSH_SRC)

namespace media {
namespace {

Source &of(gpointer object) { return *reinterpret_cast<OrvSrc *>(object)->self; }

GstCaps *template_caps()
{
    return gst_caps_from_string("video/x-raw, format = (string) { YUY2, UYVY, I420, BGR, BGRx }, "
                                "width = (int) [ 1, 4096 ], height = (int) [ 1, 4096 ], "
                                "framerate = (fraction) [ 0/1, 100/1 ]");
}

// The device's caps of the pin, narrowed to the offered caps when set.
GstCaps *pin_caps(Source &s)
{
    GstCaps *offered;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        offered = s.offered != nullptr ? gst_caps_ref(s.offered) : nullptr;
    }
    GstCaps *caps;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        caps = s.device != nullptr && s.pin != nullptr ? s.device->caps(*s.pin) : nullptr;
    }
    if (caps == nullptr)
        caps = template_caps();
    if (offered != nullptr) {
        GstCaps *both = gst_caps_intersect_full(caps, offered, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        gst_caps_unref(offered);
        caps = both;
    }
    return caps;
}

bool device_gone(DWORD e)
{
    return e == ERROR_DEVICE_NOT_CONNECTED || e == ERROR_DEVICE_REMOVED || e == ERROR_NO_SUCH_DEVICE ||
           e == ERROR_DELETE_PENDING || e == ERROR_FILE_NOT_FOUND || e == ERROR_INVALID_HANDLE ||
           e == ERROR_OPERATION_ABORTED;
}

bool device_left(const Source &s);

// "30000/1001", "25/1".
std::string rate_of(const GstVideoInfo &info)
{
    return std::to_string(GST_VIDEO_INFO_FPS_N(&info)) + "/" + std::to_string(GST_VIDEO_INFO_FPS_D(&info));
}

// ---- properties ----

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *spec)
{
    Source &s = of(object);
    std::lock_guard<std::mutex> hold(s.lock);
    switch (id) {
    case PROP_DEVICE: {
        const char *path = g_value_get_string(value);
        s.path = path != nullptr ? path : "";
        break;
    }
    case PROP_PIN:
        s.kind = static_cast<PinKind>(g_value_get_enum(value));
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void get_property(GObject *object, guint id, GValue *value, GParamSpec *spec)
{
    Source &s = of(object);
    std::lock_guard<std::mutex> hold(s.lock);
    switch (id) {
    case PROP_DEVICE:
        g_value_set_string(value, s.path.empty() ? nullptr : s.path.c_str());
        break;
    case PROP_PIN:
        g_value_set_enum(value, static_cast<gint>(s.kind));
        break;
    case PROP_DEVICE_NAME:
        g_value_set_string(value, s.device != nullptr ? s.device->name().c_str() : nullptr);
        break;
    case PROP_FRAMES_DROPPED:
        g_value_set_uint64(value, s.dropped.load());
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void forget(GstElement *element);

void finalize(GObject *object)
{
    forget(GST_ELEMENT(object));
    Source *s = reinterpret_cast<OrvSrc *>(object)->self;
    if (s->offered != nullptr)
        gst_caps_unref(s->offered);
    delete s;
    G_OBJECT_CLASS(orv_src_parent_class)->finalize(object);
}

// ---- the device (from READY on), start, stop, caps ----

bool open_device(GstElement *element)
{
    Source &s = of(element);
    std::string path;
    PinKind kind;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        path = s.path;
        kind = s.kind;
    }
    std::string error;
    std::shared_ptr<Device> device = Device::open(path, &error);
    if (device == nullptr) {
        GST_ELEMENT_ERROR(element, RESOURCE, NOT_FOUND, ("No capture device: %s", error.c_str()), (nullptr));
        return false;
    }
    const VideoPin *pin = device->pin(kind);
    if (pin == nullptr) {
        GST_ELEMENT_ERROR(element, RESOURCE, NOT_FOUND,
                          ("The capture device %s has no %s pin", device->name().c_str(), pin_kind_name(kind)),
                          (nullptr));
        return false;
    }
    std::lock_guard<std::mutex> hold(s.lock);
    s.device = std::move(device);
    s.pin = pin;
    return true;
}

// ---- the sources of the program ----

// Every source of the program that has its device (READY and on), so that
// one can see what another of the same device is about to ask for.
struct Known {
    GWeakRef element;
};
std::mutex &known_lock()
{
    static auto *lock = new std::mutex();
    return *lock;
}
std::vector<std::unique_ptr<Known>> &known()
{
    static auto *all = new std::vector<std::unique_ptr<Known>>();
    return *all;
}

void know(GstElement *element)
{
    auto k = std::make_unique<Known>();
    g_weak_ref_init(&k->element, element);
    std::lock_guard<std::mutex> hold(known_lock());
    known().push_back(std::move(k));
}

void forget(GstElement *element)
{
    std::lock_guard<std::mutex> hold(known_lock());
    auto &all = known();
    for (auto it = all.begin(); it != all.end();) {
        GstElement *e = static_cast<GstElement *>(g_weak_ref_get(&(*it)->element));
        const bool gone = e == nullptr || e == element;
        if (e != nullptr)
            gst_object_unref(e);
        if (gone) {
            g_weak_ref_clear(&(*it)->element);
            it = all.erase(it);
        } else {
            ++it;
        }
    }
}

// The other sources of the program (references of the caller's).
std::vector<GstElement *> others_than(GstElement *element)
{
    std::vector<GstElement *> out;
    std::lock_guard<std::mutex> hold(known_lock());
    for (const auto &k : known()) {
        auto *e = static_cast<GstElement *>(g_weak_ref_get(&k->element));
        if (e == nullptr)
            continue;
        if (e == element)
            gst_object_unref(e);
        else
            out.push_back(e);
    }
    return out;
}

GstStateChangeReturn change_state(GstElement *element, GstStateChange transition)
{
    if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
        if (!open_device(element))
            return GST_STATE_CHANGE_FAILURE;
        know(element);
    }
    const GstStateChangeReturn r = GST_ELEMENT_CLASS(orv_src_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_READY_TO_NULL) {
        forget(element);
        Source &s = of(element);
        std::lock_guard<std::mutex> hold(s.lock);
        s.pin = nullptr;
        s.device.reset();
    }
    return r;
}

gboolean start(GstBaseSrc *base)
{
    Source &s = of(base);
    s.running = false;
    s.times.reset();
    s.error_posted = false;
    s.last_drop_count = 0;
    s.dropped = 0;
    s.flushing = false;
    s.idle.clear();
    return TRUE;
}

gboolean stop(GstBaseSrc *base)
{
    Source &s = of(base);
    s.trigger.stop();
    s.stream.close();
    s.idle.clear();
    s.running = false;
    return TRUE;
}

GstCaps *get_caps(GstBaseSrc *base, GstCaps *filter)
{
    GstCaps *caps = pin_caps(of(base));
    if (filter != nullptr) {
        GstCaps *both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    return caps;
}

// What another source of the program on the same device, whose pin is a
// video pin other than this one's, streams at or is about to ask for: a
// size and the line count of its rate. False when it names no one size.
bool named_beside(const Source &self, GstElement *other, LONG *width, LONG *height, unsigned *lines)
{
    Source &o = of(other);
    std::shared_ptr<Device> device;
    const VideoPin *pin;
    {
        std::lock_guard<std::mutex> hold(o.lock);
        device = o.device;
        pin = o.pin;
    }
    if (device == nullptr || pin == nullptr || pin->kind == PinKind::Still || pin->id == self.pin->id ||
        device->path() != self.device->path())
        return false;
    GstPad *pad = gst_element_get_static_pad(other, "src");
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (caps == nullptr) {
        // not set up yet: what its pipeline accepts of what its pin gives
        GstCaps *offered = device->caps(*pin, false);
        caps = gst_pad_peer_query_caps(pad, offered);
        gst_caps_unref(offered);
    }
    gst_object_unref(pad);
    gint w = 0, h = 0;
    if (!one_size(caps, &w, &h)) {
        gst_caps_unref(caps);
        return false;
    }
    const Fixed f = fixed_of(caps);
    *width = w;
    *height = h;
    *lines = f.lines;
    return f.lines != 0;
}

// Of caps, the structures whose size shares the raw frame of width x height
// at a line count, at that line count's rate (the still pin: at its own,
// a frame when asked) (empty caps: none).
GstCaps *sharing_raw_frame(const Source &s, const GstCaps *caps, LONG width, LONG height, unsigned lines)
{
    const Device::RawFrames raw = s.device->raw_frames(*s.pin);
    const ULONG key = raw.key(width, height, lines);
    const std::pair<gint, gint> kept = s.pin->kind == PinKind::Still ? std::make_pair(0, 1) : rate_of_lines(lines);
    GstCaps *rate = gst_caps_new_simple("video/x-raw", "framerate", GST_TYPE_FRACTION, kept.first, kept.second, nullptr);
    GstCaps *sharing = gst_caps_new_empty();
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        GstCaps *one = gst_caps_copy_nth(caps, i);
        gint w = 0, h = 0;
        if (one_size(one, &w, &h) && raw.key(w, h, lines) == key)
            gst_caps_append(sharing, gst_caps_intersect(one, rate));
        gst_caps_unref(one);
    }
    gst_caps_unref(rate);
    return sharing;
}

// Caps that leave the size open take, of their sizes, those that share the
// raw frame of the size another video pin of the program's device streams
// at or is about to ask for, at its rate (the still pin's too, at its own):
// whichever of two sources of a pipeline sets its pin up first, the other
// can then set up its own.
GstCaps *fixate(GstBaseSrc *base, GstCaps *caps)
{
    Source &s = of(base);
    gint w = 0, h = 0;
    const bool open = s.device != nullptr && s.pin != nullptr && !gst_caps_is_empty(caps) && !one_size(caps, &w, &h);
    for (GstElement *other : open ? others_than(GST_ELEMENT(base)) : std::vector<GstElement *>()) {
        LONG named_w = 0, named_h = 0;
        unsigned lines = 0;
        if (named_beside(s, other, &named_w, &named_h, &lines)) {
            GstCaps *sharing = sharing_raw_frame(s, caps, named_w, named_h, lines);
            GST_INFO_OBJECT(base, "beside %s at %dx%d (%u lines): %" GST_PTR_FORMAT, GST_OBJECT_NAME(other),
                            static_cast<int>(named_w), static_cast<int>(named_h), lines, static_cast<void *>(sharing));
            if (gst_caps_is_empty(sharing)) {
                gst_caps_unref(sharing);
            } else {
                gst_caps_unref(caps);
                caps = sharing;
            }
        }
        gst_object_unref(other);
    }
    return GST_BASE_SRC_CLASS(orv_src_parent_class)->fixate(base, caps);
}

// What runs beside a pin may change between the look a try was made on and
// the look its refusal is made of: while the refusal's look then admits what
// was asked, the pin is tried again (ks::kPinTriesAgain).

std::string came_and_went(const VideoPin &pin)
{
    return "The pins open beside the " + pin.name + " pin came and went while it was set up; try again";
}

gboolean negotiate(GstBaseSrc *base)
{
    Source &s = of(base);
    for (int tried = 0;; ++tried) {
        if (GST_BASE_SRC_CLASS(orv_src_parent_class)->negotiate(base))
            return TRUE;
        // (a pipeline on its way down refuses every format: nothing to say)
        if (s.error_posted || GST_PAD_IS_FLUSHING(GST_BASE_SRC_PAD(base)))
            return FALSE;
        GstCaps *offered = pin_caps(s);
        GstCaps *asked = gst_pad_peer_query_caps(GST_BASE_SRC_PAD(base), nullptr);
        GQuark domain = GST_STREAM_ERROR;
        gint code = GST_STREAM_ERROR_FORMAT;
        bool again = false;
        std::string text = s.device != nullptr && s.pin != nullptr
                               ? s.device->why_not_offered(*s.pin, asked, &domain, &code, &again)
                               : "The video pin offers no format the pipeline accepts";
        if (again && tried < ks::kPinTriesAgain) {
            gst_caps_unref(offered);
            if (asked != nullptr)
                gst_caps_unref(asked);
            GST_INFO_OBJECT(base, "negotiating again after a pause (%s)",
                            text.empty() ? "the pins beside changed" : text.c_str());
            ks::pause_before_pin_try(tried);
            continue;
        }
        if (again && text.empty())
            text = came_and_went(*s.pin);
        gchar *o = gst_caps_to_string(offered);
        gchar *a = asked != nullptr ? gst_caps_to_string(asked) : g_strdup("nothing");
        gst_element_message_full(GST_ELEMENT(base), GST_MESSAGE_ERROR, domain, code, g_strdup(text.c_str()),
                                 g_strdup_printf("asked: %s; offered: %s", a, o), __FILE__, GST_FUNCTION, __LINE__);
        g_free(o);
        g_free(a);
        gst_caps_unref(offered);
        if (asked != nullptr)
            gst_caps_unref(asked);
        s.error_posted = true;
        return FALSE;
    }
}

gboolean set_caps(GstBaseSrc *base, GstCaps *caps)
{
    Source &s = of(base);
    if (s.device == nullptr || s.pin == nullptr)
        return FALSE;
    s.trigger.stop();
    s.stream.close();
    s.idle.clear();
    s.running = false;
    Device &device = *s.device;
    const VideoPin &pin = *s.pin;
    const auto fail = [&](GQuark domain, gint code, const std::string &text) {
        gst_element_message_full(GST_ELEMENT(base), GST_MESSAGE_ERROR, domain, code, g_strdup(text.c_str()),
                                 gst_info_strdup_printf("caps: %" GST_PTR_FORMAT, static_cast<void *>(caps)), __FILE__,
                                 GST_FUNCTION, __LINE__);
        s.error_posted = true;
        return FALSE;
    };
    const auto gone = [&](DWORD e) {
        GST_ELEMENT_ERROR(base, RESOURCE, NOT_FOUND, ("The capture device was removed"),
                          ("%s (error %lu)", device.name().c_str(), static_cast<unsigned long>(e)));
        s.error_posted = true;
        return FALSE;
    };
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps))
        return fail(GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT, "unusable caps");
    const LONG width = GST_VIDEO_INFO_WIDTH(&info), height = GST_VIDEO_INFO_HEIGHT(&info);
    DWORD e = ERROR_SUCCESS;
    std::string refused;
    // One try: true when the refusal may pass, to try again: the look it is
    // made of admits the caps (what runs beside the pin changed since the
    // try), or another program holds a pin beside to switch the standard
    // (Device::switch_awaited; `refused` then says that, once the tries are
    // used up).
    const auto attempt = [&]() -> bool {
        // The format at the device's standard, and the standard the caps'
        // rate asks for when it is of the other line count.
        std::vector<UCHAR> format;
        ULONG wanted = 0;
        Refusal why;
        if (!device.format_for(pin, caps, &format, &why, &wanted)) {
            e = why.error != ERROR_SUCCESS ? why.error : ERROR_NO_MATCH;
            refused = why.reason.empty() ? "unusable caps" : why.reason;
            return false;
        }
        if (wanted != 0) {
            // Beside another pin's stream the device keeps that stream's
            // standard (its frames keep their rate); and a camera's frames
            // come at its signal's rate whatever the standard.
            const DeviceState st = device.state();
            if (st.stream_beside(pin)) {
                if (ks::lines_of(st.standard) == ks::lines_of(wanted))
                    return true;  // the standard it keeps is the one asked for now
                const bool awaited = Device::switch_awaited(pin, st) != 0;
                if (!awaited)
                    Device::stop_before_refusal();
                e = ERROR_NOT_SUPPORTED;
                refused = device.kept_rate_reason(pin, st);
                return awaited;
            }
            const std::string signal = device.signal_refuses(wanted);
            if (!signal.empty()) {
                e = ERROR_NOT_SUPPORTED;
                refused = "The " + pin.name + " pin cannot give " + rate_of(info) + " frames a second: " + signal;
                return false;
            }
        }
        // Nothing about the device changes before this program holds the
        // pin, opened with the device as it is: while another capture has
        // the pin, or another pin is open at a size this one cannot share,
        // the open says why. Held, the pin gets the standard the caps' rate
        // asks for and the format that follows; a switch after which the
        // pin is refused (the raw frame of a few sizes follows the
        // standard) is undone before the pin is let go.
        bool again = false;
        e = s.stream.hold(device, pin, format);
        if (e == ERROR_BUSY)
            refused = device.busy_reason(pin, width, height, false, &again);
        if (e != ERROR_SUCCESS || wanted == 0)
            return again;
        const ULONG before = device.standard();
        const DWORD switched = device.switch_standard(wanted);
        // (another program's stream keeps the standard, and the device host
        // refuses the switch; a second look at the pins of this program)
        const bool kept = switched == ERROR_BUSY || (switched == ERROR_SUCCESS && device.state().stream_beside(pin));
        if (kept) {
            e = ERROR_NOT_SUPPORTED;
        } else if (switched != ERROR_SUCCESS) {
            e = ERROR_NOT_SUPPORTED;
            refused = "the decoder does not switch to that standard";
        } else if (!device.format_for(pin, caps, &format, &why)) {
            e = why.error != ERROR_SUCCESS ? why.error : ERROR_NO_MATCH;
            refused = why.reason;
        } else {
            e = s.stream.set_format(format);
            if (e == ERROR_BUSY)
                refused = device.busy_reason(pin, width, height, true, &again);  // at the standard it was refused at
        }
        if (e == ERROR_SUCCESS)
            return false;
        device.restore_standard(before);
        s.stream.close();
        if (kept) {
            const DeviceState st = device.state();
            if (!st.stream_beside(pin))
                return true;  // that stream has ended
            again = Device::switch_awaited(pin, st) != 0;
            if (!again)
                Device::stop_before_refusal();
            refused = device.kept_rate_reason(pin, st);
        }
        return again;
    };
    // Each try under the program's set-up lock, so that no other pin of
    // this program sees this one half set up; the pauses between them
    // outside it, so that meanwhile the program's other sources (another
    // branch of the pipeline, whose pin may be what this one waits for, or
    // another device's) set up and answer caps.
    bool again = true;
    for (int tried = 0; again && tried <= ks::kPinTriesAgain; ++tried) {
        if (tried > 0) {
            GST_INFO_OBJECT(base, "the %s pin is tried again after a pause (%s)", pin.name.c_str(),
                            refused.empty() ? "the pins beside changed" : refused.c_str());
            ks::pause_before_pin_try(tried - 1);
        }
        std::lock_guard<std::recursive_mutex> setting_up(Device::setup_lock());
        e = ERROR_SUCCESS;
        refused.clear();
        again = attempt();
        if (!again && e == ERROR_SUCCESS) {
            e = s.stream.queue(kReads);  // (held with its format: its reads too, in the same step)
            if (e == ERROR_SUCCESS)
                device.settled();
        }
    }
    if (again && refused.empty()) {
        e = ERROR_BUSY;
        refused = came_and_went(pin);
    }
    if (e != ERROR_SUCCESS && (device_gone(e) || device_left(s)))
        return gone(e);
    if (e == ERROR_BUSY)
        return fail(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_BUSY, refused);
    if (!refused.empty())
        return fail(GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT, refused);
    if (e != ERROR_SUCCESS) {
        GST_ELEMENT_ERROR(base, RESOURCE, SETTINGS, ("The %s pin does not open with %" GST_PTR_FORMAT " (error %lu)",
                                                     pin.name.c_str(), caps, static_cast<unsigned long>(e)),
                          (nullptr));
        s.error_posted = true;
        return FALSE;
    }
    s.info = info;
    s.format = video_format(GST_VIDEO_INFO_NAME(&info));
    s.source_stride = s.format->bottom_up
                          ? ((static_cast<ULONG>(GST_VIDEO_INFO_WIDTH(&info)) * s.format->bits + 31) / 32) * 4
                          : static_cast<ULONG>(GST_VIDEO_INFO_COMP_WIDTH(&info, 0) * GST_VIDEO_INFO_COMP_PSTRIDE(&info, 0));
    s.times.restart();
    s.gap_sent = false;
    if (pin.kind == PinKind::Still) {
        const DWORD t = s.trigger.start(device, pin);
        if (t != ERROR_SUCCESS)
            GST_ELEMENT_WARNING(base, RESOURCE, SETTINGS, ("The snapshot button gives the Still pin no frame"),
                                ("%s (error %lu)",
                                 t == ERROR_NOT_FOUND ? "the device has no still-image filter"
                                                      : "the still-image filter does not take the button's events",
                                 static_cast<unsigned long>(t)));
    }
    GST_INFO_OBJECT(base, "the %s pin runs with %" GST_PTR_FORMAT, pin.name.c_str(), caps);
    return TRUE;
}

// Buffers from a pool of frames of the negotiated size (downstream's, when it
// offers one), so that frames reuse their memory.
gboolean decide_allocation(GstBaseSrc *base, GstQuery *query)
{
    GstCaps *caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    GstVideoInfo info;
    if (caps == nullptr || !gst_video_info_from_caps(&info, caps))
        return FALSE;
    GstBufferPool *pool = nullptr;
    guint size = static_cast<guint>(GST_VIDEO_INFO_SIZE(&info)), min = 0, max = 0;
    const bool offered = gst_query_get_n_allocation_pools(query) > 0;
    if (offered) {
        guint theirs = 0;
        gst_query_parse_nth_allocation_pool(query, 0, &pool, &theirs, &min, &max);
        size = std::max(size, theirs);
    }
    if (pool == nullptr)
        pool = gst_video_buffer_pool_new();
    GstStructure *config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, size, min, max);
    if (gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr))
        gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    gst_buffer_pool_set_config(pool, config);
    if (offered)
        gst_query_set_nth_allocation_pool(query, 0, pool, size, min, max);
    else
        gst_query_add_allocation_pool(query, pool, size, min, max);
    gst_object_unref(pool);
    return GST_BASE_SRC_CLASS(orv_src_parent_class)->decide_allocation(base, query);
}

gboolean query(GstBaseSrc *base, GstQuery *q)
{
    Source &s = of(base);
    if (GST_QUERY_TYPE(q) == GST_QUERY_LATENCY && s.format != nullptr) {
        const GstVideoInfo &i = s.info;
        if (GST_VIDEO_INFO_FPS_N(&i) <= 0) {
            // The still pin: a frame a press, one frame interval of the
            // device's standard after it, and none for as long as nobody
            // presses.
            const bool lines525 = (s.device->standard() & kStandards525) != 0;
            gst_query_set_latency(q, TRUE, static_cast<GstClockTime>(lines525 ? kInterval525 : kInterval625) * 100,
                                  GST_CLOCK_TIME_NONE);
            return TRUE;
        }
        const GstClockTime frame = gst_util_uint64_scale_int(GST_SECOND, GST_VIDEO_INFO_FPS_D(&i), GST_VIDEO_INFO_FPS_N(&i));
        gst_query_set_latency(q, TRUE, frame, frame * kReads);
        return TRUE;
    }
    return GST_BASE_SRC_CLASS(orv_src_parent_class)->query(base, q);
}

// ---- flushing ----

gboolean unlock(GstBaseSrc *base)
{
    Source &s = of(base);
    s.flushing = true;
    s.stream.cancel();
    return TRUE;
}

gboolean unlock_stop(GstBaseSrc *base)
{
    Source &s = of(base);
    // The cancelled reads come back; they are queued again at the next frame.
    ks::Frame *f = nullptr;
    while (s.stream.is_open() && s.stream.next(&f, kDrainMs) == ERROR_SUCCESS)
        s.idle.push_back(f);
    s.flushing = false;
    return TRUE;
}

// ---- frames ----

// The read's bytes into the buffer in GStreamer's layout: planes as
// GStreamer strides them, RGB rows from bottom-up to top-down.
bool copy_frame(Source &s, const ks::Frame &f, GstBuffer *buffer)
{
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &s.info, buffer, GST_MAP_WRITE))
        return false;
    const UCHAR *src = f.data.data();
    for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&frame); ++p) {
        const guint rows = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, p);
        const ULONG stride = p == 0 ? s.source_stride
                                    : static_cast<ULONG>(GST_VIDEO_FRAME_COMP_WIDTH(&frame, p) *
                                                         GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, p));
        const gint out_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p);
        auto *out = static_cast<guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p));
        const size_t row = std::min<size_t>(stride, static_cast<size_t>(out_stride));
        for (guint y = 0; y < rows; ++y) {
            const guint from = s.format->bottom_up ? rows - 1 - y : y;
            std::memcpy(out + static_cast<size_t>(y) * out_stride, src + static_cast<size_t>(from) * stride, row);
        }
        src += static_cast<size_t>(stride) * rows;
    }
    gst_video_frame_unmap(&frame);
    return true;
}

// The running time now on the element's clock (NONE without a clock).
GstClockTime running_time(GstBaseSrc *base)
{
    GstClockTime now = GST_CLOCK_TIME_NONE;
    if (GstClock *clock = gst_element_get_clock(GST_ELEMENT(base))) {
        const GstClockTime t = gst_clock_get_time(clock);
        const GstClockTime b = gst_element_get_base_time(GST_ELEMENT(base));
        now = t > b ? t - b : 0;
        gst_object_unref(clock);
    }
    return now;
}

void stamp(GstBaseSrc *base, Source &s, const ks::Frame &f, GstBuffer *buffer)
{
    bool discont = (f.options_flags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) != 0;
    const gint num = GST_VIDEO_INFO_FPS_N(&s.info), den = GST_VIDEO_INFO_FPS_D(&s.info);
    const FrameTimes::Frame frame{running_time(base), f.frame_info.PictureNumber,
                                  (f.options_flags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID) != 0, f.presentation_time};
    const GstClockTime pts = s.times.next(frame, num, den, &discont);
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    if (num > 0)
        GST_BUFFER_DURATION(buffer) = s.times.end_of_last(num, den) - pts;
    else if ((f.options_flags & KSSTREAM_HEADER_OPTIONSF_DURATIONVALID) != 0 && f.duration > 0)
        GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(f.duration) * 100;
    GST_BUFFER_OFFSET(buffer) = static_cast<guint64>(f.frame_info.PictureNumber);
    if (f.frame_info.DropCount > s.last_drop_count) {
        s.dropped += static_cast<guint64>(f.frame_info.DropCount - s.last_drop_count);
        s.last_drop_count = f.frame_info.DropCount;
        discont = true;
    }
    if (discont)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
}

// Whether the device of the stream has left (a read failing with any error
// after a removal counts as the removal).
bool device_left(const Source &s)
{
    if (host::device_removed())
        return true;
    IoHostWaitPnpIdle();  // a removal the bus reported has been carried out
    std::string error;
    for (const std::string &p : Device::present(&error))
        if (p == s.device->path())
            return false;
    return true;
}

GstFlowReturn fail_read(GstBaseSrc *base, Source &s, DWORD e)
{
    if (device_gone(e) || device_left(s))
        GST_ELEMENT_ERROR(base, RESOURCE, NOT_FOUND, ("The capture device was removed"),
                          ("%s (error %lu)", s.device->name().c_str(), static_cast<unsigned long>(e)));
    else if (e == ERROR_TIMEOUT)
        GST_ELEMENT_ERROR(base, RESOURCE, READ,
                          ("No frame came from the capture device for %lu seconds", kNoFrameMs / 1000UL), (nullptr));
    else
        GST_ELEMENT_ERROR(base, RESOURCE, READ, ("Reading a frame failed (error %lu)", static_cast<unsigned long>(e)),
                          (nullptr));
    return GST_FLOW_ERROR;
}

// Downstream learns that no frame may come for a while (the still pin's
// frames come only when the button is pressed), so that its sinks preroll
// and a pipeline holding this pin beside others runs: the segment the base
// class sends with the first frame, then a gap from now on.
void announce_gap(GstBaseSrc *base)
{
    GstSegment segment;
    GST_OBJECT_LOCK(base);
    gst_segment_copy_into(&base->segment, &segment);
    GST_OBJECT_UNLOCK(base);
    GstPad *pad = GST_BASE_SRC_PAD(base);
    gst_pad_push_event(pad, gst_event_new_segment(&segment));
    const GstClockTime now = running_time(base);
    gst_pad_push_event(pad, gst_event_new_gap(GST_CLOCK_TIME_IS_VALID(now) ? now : 0, GST_CLOCK_TIME_NONE));
}

// The next frame into the buffer the base class took from the negotiated
// pool.
GstFlowReturn fill(GstPushSrc *push, GstBuffer *buffer)
{
    GstBaseSrc *base = GST_BASE_SRC(push);
    Source &s = of(push);
    if (!s.stream.is_open())
        return GST_FLOW_NOT_NEGOTIATED;
    for (ks::Frame *f : s.idle) {
        const DWORD e = s.stream.resubmit(f);
        if (e != ERROR_SUCCESS) {
            s.idle.clear();
            return fail_read(base, s, e);
        }
    }
    s.idle.clear();
    if (!s.running) {
        const DWORD e = s.stream.run();
        if (e != ERROR_SUCCESS)
            return fail_read(base, s, e);
        s.running = true;
    }
    if (s.pin->kind == PinKind::Still && !s.gap_sent) {
        s.gap_sent = true;
        announce_gap(base);
    }
    const DWORD wait = s.pin->kind == PinKind::Still ? INFINITE : kNoFrameMs;
    for (;;) {
        ks::Frame *f = nullptr;
        DWORD e = s.stream.next(&f, wait);
        if (e != ERROR_SUCCESS)
            return s.flushing ? GST_FLOW_FLUSHING : fail_read(base, s, e);
        if (f->error != ERROR_SUCCESS) {
            if (s.flushing) {
                s.idle.push_back(f);
                return GST_FLOW_FLUSHING;
            }
            return fail_read(base, s, f->error);
        }
        if (f->data_used != s.stream.image_size()) {
            s.dropped++;  // a short frame: counted and not given on
            if ((e = s.stream.resubmit(f)) != ERROR_SUCCESS)
                return fail_read(base, s, e);
            continue;
        }
        const bool copied = copy_frame(s, *f, buffer);
        if (copied)
            stamp(base, s, *f, buffer);
        e = s.stream.resubmit(f);
        if (!copied) {
            GST_ELEMENT_ERROR(base, RESOURCE, FAILED, ("A frame does not fit the buffer"), (nullptr));
            return GST_FLOW_ERROR;
        }
        return e == ERROR_SUCCESS ? GST_FLOW_OK : fail_read(base, s, e);
    }
}

}  // namespace

void source_set_offered(GstElement *source, const GstCaps *caps)
{
    Source &s = of(source);
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.offered != nullptr)
        gst_caps_unref(s.offered);
    s.offered = caps != nullptr ? gst_caps_copy(caps) : nullptr;
}

GstCaps *source_offered(GstElement *source) { return pin_caps(of(source)); }

}  // namespace media

static void orv_src_class_init(OrvSrcClass *klass)
{
    using namespace media;
    GST_DEBUG_CATEGORY_INIT(orvsrc_debug, "orvsrc", 0, "Orvane capture source");
    GObjectClass *object = G_OBJECT_CLASS(klass);
    object->set_property = set_property;
    object->get_property = get_property;
    object->finalize = finalize;
    g_object_class_install_property(
        object, PROP_DEVICE,
        g_param_spec_string("device", "Device",
                            "The capture device: its interface path, or that path without the \\\\?\\ prefix and "
                            "the reference after its class (none: the first device present)",
                            nullptr,
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                     GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(
        object, PROP_PIN,
        g_param_spec_enum("pin", "Pin", "The video pin of the capture device", pin_kind_type(),
                          static_cast<gint>(PinKind::Capture),
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                   GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(
        object, PROP_DEVICE_NAME,
        g_param_spec_string("device-name", "Device name", "Friendly name of the open capture device", nullptr,
                            static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        object, PROP_FRAMES_DROPPED,
        g_param_spec_uint64("frames-dropped", "Frames dropped",
                            "Frames the device dropped or that came short since the stream started", 0,
                            G_MAXUINT64, 0, static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    element->change_state = change_state;
    gst_element_class_set_static_metadata(element, "Orvane USB 2.0 Video Capture Source", "Source/Video",
                                          "Video from a pin of an Orvane capture device",
                                          "Orv capture software");
    GstCaps *caps = template_caps();
    gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);

    GstBaseSrcClass *base = GST_BASE_SRC_CLASS(klass);
    base->start = start;
    base->stop = stop;
    base->get_caps = get_caps;
    base->negotiate = negotiate;
    base->fixate = fixate;
    base->set_caps = set_caps;
    base->query = query;
    base->decide_allocation = decide_allocation;
    base->unlock = unlock;
    base->unlock_stop = unlock_stop;
    GST_PUSH_SRC_CLASS(klass)->fill = fill;
}

static void orv_src_init(OrvSrc *src)
{
    src->self = new media::Source();
    gst_base_src_set_live(GST_BASE_SRC(src), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(src), GST_FORMAT_TIME);
}

namespace media {
GType source_type() { return orv_src_get_type(); }
}  // namespace media
