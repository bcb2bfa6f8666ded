// The video renderer: frames from an appsink painted into a child window of
// the owner the caller names (a window of the window layer, so it works
// without a display too). Without an owner the frames are only counted.
#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "graph_internal.h"
#include "own_filters.h"
#include "ui/wingdi.h"
#include "ui/winuser.h"

namespace media {

namespace {

// Shows the newest video frame in a child window of an owner window. Frames arrive through the
// appsink callback, where take copies them into frame_ under lock_ and posts one message to the
// window. The window procedure turns that message into an invalidation, and the WM_PAINT that
// follows has paint stretch the stored frame over the client area. put_Owner creates and replaces
// the window, using whatever position and visibility were set before it. The lock covers the frame
// and the window handle, and is released before calls that can send messages back into the window
// procedure.
constexpr char kWindowClass[] = "OrvVideoRenderer";
// Posted by take and handled in window_procedure, so the invalidation happens on the window's
// thread and not in the appsink callback.
constexpr UINT kFrameMessage = WM_USER + 0x3F0;

class VideoRenderer;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

bool register_class()
{
    // The class is registered at most once, and the result is kept: after a failure later calls
    // return false without another try.
    static std::once_flag once;
    static bool done = false;
    std::call_once(once, [] {
        WNDCLASS c{};
        c.lpfnWndProc = window_procedure;
        c.lpszClassName = kWindowClass;
        done = RegisterClass(&c) != 0;
    });
    return done;
}

class VideoRenderer final : public Filter, public IVideoWindow {
public:
    VideoRenderer(GstElement *bin, GstElement *sink) : Filter(bin, CLSID_VideoRenderer, u"Video Renderer"), sink_(sink)
    {
        // The sink is given a bare pointer to this object and no destroy notification, so the
        // destructor has to take the callbacks off again.
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = on_sample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink_), &callbacks, this, nullptr);
    }
    ~VideoRenderer() override
    {
        GstAppSinkCallbacks none{};
        gst_app_sink_set_callbacks(GST_APP_SINK(sink_), &none, nullptr, nullptr);
        destroy_window();
    }

    MEDIA_FILTER_UNKNOWN

    STDMETHODIMP put_Owner(OAHWND owner) override
    {
        HWND o = reinterpret_cast<HWND>(owner);
        // Checked before the old window is touched, so a bad handle leaves the present owner and
        // window as they were. NULL is valid and means no window.
        if (o != nullptr && !IsWindow(o))
            return E_INVALIDARG;
        destroy_window();
        owner_ = o;
        if (o == nullptr)
            return S_OK;
        if (!register_class())
            return E_FAIL;
        // Position, size and visibility set while there was no window take effect here. If
        // SetWindowPosition was not called, the window is created 0 by 0.
        HWND w = CreateWindowEx(0, kWindowClass, "ActiveMovie Window", WS_CHILD | (visible_ ? WS_VISIBLE : 0), left_,
                                top_, width_, height_, o, nullptr, nullptr, nullptr);
        if (w == nullptr)
            return E_FAIL;
        // The renderer is stored in the window before window_ is published. In the other order
        // take could post a frame message whose WM_PAINT finds no renderer, and painted_ would
        // then stay set with nothing to clear it.
        SetWindowLongPtr(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        std::lock_guard<std::mutex> hold(lock_);
        window_ = w;
        return S_OK;
    }
    STDMETHODIMP get_Owner(OAHWND *owner) override
    {
        if (owner == nullptr)
            return E_POINTER;
        *owner = reinterpret_cast<OAHWND>(owner_);
        return S_OK;
    }
    STDMETHODIMP put_WindowStyle(LONG style) override
    {
        style_ = style;
        return S_OK;
    }
    STDMETHODIMP put_MessageDrain(OAHWND drain) override
    {
        drain_ = reinterpret_cast<HWND>(drain);
        return S_OK;
    }
    STDMETHODIMP SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override
    {
        // Refused before anything is stored; a width or height of zero is accepted.
        if (width < 0 || height < 0)
            return E_INVALIDARG;
        left_ = left;
        top_ = top;
        width_ = width;
        height_ = height;
        // window() gives up lock_ before returning. MoveWindow with repaint can reach paint on the
        // same thread, and paint takes the same non-recursive mutex.
        if (HWND w = window())
            MoveWindow(w, left, top, width, height, TRUE);
        return S_OK;
    }
    STDMETHODIMP GetWindowPosition(LONG *left, LONG *top, LONG *width, LONG *height) override
    {
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr)
            return E_POINTER;
        *left = left_;
        *top = top_;
        *width = width_;
        *height = height_;
        return S_OK;
    }
    STDMETHODIMP put_Visible(LONG visible) override
    {
        visible_ = visible != 0;
        if (HWND w = window())
            ShowWindow(w, visible_ ? SW_SHOW : SW_HIDE);
        return S_OK;
    }
    // Reports the automation booleans, -1 for true and 0 for false, so a window shown with
    // put_Visible(1) reads back as -1.
    STDMETHODIMP get_Visible(LONG *visible) override
    {
        if (visible == nullptr)
            return E_POINTER;
        *visible = visible_ ? -1 : 0;
        return S_OK;
    }

    // The window thread: the last frame, stretched over the window.
    void paint(HWND w)
    {
        PAINTSTRUCT ps;
        // BeginPaint and EndPaint run even when there is no frame yet, because they validate the
        // window; otherwise WM_PAINT would keep coming.
        HDC dc = BeginPaint(w, &ps);
        RECT r;
        GetClientRect(w, &r);
        // Held through the drawing, since take may resize frame_ from the streaming thread
        // meanwhile.
        std::lock_guard<std::mutex> hold(lock_);
        if (!frame_.empty()) {
            BITMAPINFO bi{};
            bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            bi.bmiHeader.biWidth = frame_width_;
            bi.bmiHeader.biHeight = -frame_height_;  // top-down
            bi.bmiHeader.biPlanes = 1;
            bi.bmiHeader.biBitCount = 32;
            bi.bmiHeader.biCompression = BI_RGB;
            StretchDIBits(dc, 0, 0, r.right, r.bottom, 0, 0, frame_width_, frame_height_, frame_.data(), &bi,
                          DIB_RGB_COLORS, SRCCOPY);
        }
        // Cleared under the lock, so the next frame that take stores posts a new message.
        painted_ = false;
        EndPaint(w, &ps);
    }
    // The user closed the video window: it hides, and the graph hears of a
    // user abort.
    void user_closed(HWND w)
    {
        // Remembered too, so a window made by a later put_Owner also starts hidden until
        // put_Visible shows it.
        visible_ = false;
        ShowWindow(w, SW_HIDE);
        if (Graph *g = graph())
            g->queue_event(EC_USERABORT, 0, 0);
    }
    // The window that gets the video window's mouse and keyboard input, or
    // NULL.
    HWND drain() const { return drain_; }
    // Reached from WM_DESTROY when something other than destroy_window ends the window, such as
    // the owner's own destruction. The comparison keeps a late message from an old window from
    // clearing a newer handle.
    void forget_window(HWND w)
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (window_ == w)
            window_ = nullptr;
    }

protected:
    void *extra_interface(REFIID iid) override
    {
        // The cast matters: the result travels as void *, so it must already point at the
        // IVideoWindow part of the object.
        return same_guid(iid, IID_IVideoWindow) ? static_cast<IVideoWindow *>(this) : nullptr;
    }

private:
    HWND window()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return window_;
    }
    void destroy_window()
    {
        HWND w;
        {
            // The handle is taken out under the lock, so take stops posting to it, and the window
            // is destroyed after the lock is released.
            std::lock_guard<std::mutex> hold(lock_);
            w = window_;
            window_ = nullptr;
        }
        if (w != nullptr && IsWindow(w)) {
            // Cleared first, so messages sent during the destruction no longer reach this object,
            // which may itself be in its destructor.
            SetWindowLongPtr(w, GWLP_USERDATA, 0);
            DestroyWindow(w);
        }
    }

    static GstFlowReturn on_sample(GstAppSink *sink, gpointer self)
    {
        GstSample *sample = gst_app_sink_pull_sample(sink);
        // No sample, as at end of stream, is not treated as an error; neither is a frame that take
        // cannot map, which is skipped.
        if (sample == nullptr)
            return GST_FLOW_OK;
        static_cast<VideoRenderer *>(self)->take(sample);
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    void take(GstSample *sample)
    {
        GstVideoInfo info;
        GstVideoFrame frame;
        if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
            !gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
            return;
        HWND w;
        bool post;
        {
            std::lock_guard<std::mutex> hold(lock_);
            frame_width_ = GST_VIDEO_INFO_WIDTH(&info);
            frame_height_ = GST_VIDEO_INFO_HEIGHT(&info);
            // Rows are stored without padding, four bytes a pixel: 640 x 480 gives rows of 2560
            // bytes and 1,228,800 bytes in all. The source stride may be larger, hence the copy
            // row by row.
            const size_t row = static_cast<size_t>(frame_width_) * 4;
            frame_.resize(row * static_cast<size_t>(frame_height_));
            const auto *src = static_cast<const BYTE *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
            const size_t stride = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
            for (int y = 0; y < frame_height_; ++y)
                std::memcpy(frame_.data() + static_cast<size_t>(y) * row, src + static_cast<size_t>(y) * stride, row);
            w = window_;
            // At most one repaint is outstanding. If three frames arrive before the window paints,
            // one message is posted and the paint shows the third. Without a window the flag is
            // not set, so the first frame after one appears can post.
            post = w != nullptr && !painted_;
            painted_ = painted_ || post;
        }
        gst_video_frame_unmap(&frame);
        if (post)
            PostMessage(w, kFrameMessage, 0, 0);
    }

    // No reference is taken here; the bin holds the sink.
    GstElement *sink_;
    std::mutex lock_;  // the frame, the window
    HWND owner_ = nullptr;
    HWND window_ = nullptr;
    HWND drain_ = nullptr;
    LONG style_ = 0;
    LONG left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    bool visible_ = true;
    std::vector<BYTE> frame_;  // B, G, R, x rows top-down
    int frame_width_ = 0, frame_height_ = 0;
    bool painted_ = false;  // a repaint is asked for and not done yet
};

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // NULL until put_Owner has stored the renderer and again once destroy_window has cleared it;
    // messages then get default handling.
    auto *r = reinterpret_cast<VideoRenderer *>(GetWindowLongPtr(window, GWLP_USERDATA));
    const bool input = (message >= WM_KEYDOWN && message <= WM_CHAR) || (message >= WM_MOUSEMOVE && message <= WM_MOUSEWHEEL);
    if (input && r != nullptr && r->drain() != nullptr) {
        // Input goes on to the message drain (the owner), in the video
        // window's client coordinates.
        PostMessage(r->drain(), message, wparam, lparam);
        return 0;
    }
    switch (message) {
    case kFrameMessage:
        // No background erase, since the frame is drawn over the whole client area.
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_PAINT:
        if (r != nullptr) {
            r->paint(window);
            return 0;
        }
        break;
    case WM_CLOSE:
        if (r != nullptr) {
            // Returning here keeps DefWindowProc from destroying the window on WM_CLOSE.
            r->user_closed(window);
            return 0;
        }
        break;
    case WM_DESTROY:
        if (r != nullptr)
            r->forget_window(window);
        break;
    default:
        break;
    }
    return DefWindowProc(window, message, wparam, lparam);
}

}  // namespace

HRESULT create_video_renderer(REFIID iid, void **object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (!gst_ready())
        return E_FAIL;
    GstElement *bin = gst_bin_new(nullptr);
    GstElement *convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    if (convert == nullptr || sink == nullptr) {
        // New elements carry a floating reference. Sinking it makes it an ordinary one, so the
        // unref frees those that were made.
        for (GstElement *e : {bin, convert, sink})
            if (e != nullptr)
                gst_object_unref(gst_object_ref_sink(e));
        return REGDB_E_CLASSNOTREG;
    }
    GstCaps *caps = gst_caps_from_string("video/x-raw, format=BGRx");
    // The caps make videoconvert deliver the four-byte pixels take expects. Frames are handed over
    // on arrival, not by the clock, and state changes do not wait for a first frame. With one
    // buffer and drop, an old frame gives way to a new one instead of blocking upstream.
    g_object_set(sink, "caps", caps, "sync", FALSE, "async", FALSE, "max-buffers", 1U, "drop", TRUE, nullptr);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(bin), convert, sink, nullptr);
    gst_element_link(convert, sink);
    ghost(bin, convert, "sink", "Input");
    auto *f = new VideoRenderer(bin, sink);
    f->add_pin(u"Input", PINDIR_INPUT, Role::Plain, bin);
    return hand_out(static_cast<Filter *>(f), iid, object);
}

}  // namespace media
