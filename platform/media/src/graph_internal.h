// The filter graph manager over one GStreamer pipeline, and what the capture
// graph builder asks of it.
#pragma once

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "filter.h"

namespace media {

struct GraphEvent {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
};

class Graph final : public ComObject<IGraphBuilder, IMediaControl, IMediaEventEx, IVideoWindow> {
public:
    Graph();
    ~Graph() override;

    GstElement *pipeline() const { return pipeline_; }
    // The filters in the graph, in the order they were added (references
    // held by the graph).
    std::vector<Filter *> filters();
    // Links an output pin to an input pin; `convert` puts a format converter
    // between them when their formats have nothing in common.
    HRESULT link(Pin *out, Pin *in, bool convert);
    // Links an output pin to the filter: its first free input that takes the
    // stream, or one it makes on request (a multiplexer's).
    HRESULT link_to_filter(Pin *out, Filter *down, Pin **used = nullptr);
    // The multiplexer writes a file: the graph finishes it whenever it stops.
    void add_writer(Filter *mux, GstElement *file_sink);
    bool is_writer(Filter *filter);
    // A stream that goes into a file starts at this pad: ControlStream holds
    // it there. A head moves when a Smart Tee goes in before it.
    void add_file_stream(GstPad *head);
    void move_file_stream(GstPad *from, GstPad *to);
    // Holds (true) or lets through the streams into files; false when there
    // is none. Let through, they take the frames made from then on (by
    // their times): a frame made while they were held that comes later,
    // still on its way, stays out of the file.
    bool hold_file_streams(bool hold);
    void queue_event(LONG code, LONG_PTR param1, LONG_PTR param2);

    // IFilterGraph
    STDMETHODIMP AddFilter(IBaseFilter *filter, LPCWSTR name) override;
    STDMETHODIMP RemoveFilter(IBaseFilter *filter) override;
    STDMETHODIMP FindFilterByName(LPCWSTR name, IBaseFilter **filter) override;
    STDMETHODIMP ConnectDirect(IPin *out, IPin *in, const AM_MEDIA_TYPE *type) override;
    STDMETHODIMP Disconnect(IPin *pin) override;
    // IGraphBuilder
    STDMETHODIMP Connect(IPin *out, IPin *in) override;
    // IMediaControl
    STDMETHODIMP Run() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP GetState(LONG milliseconds, OAFilterState *state) override;
    // IMediaEventEx
    STDMETHODIMP GetEvent(LONG *code, LONG_PTR *param1, LONG_PTR *param2, LONG milliseconds) override;
    STDMETHODIMP FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override;
    STDMETHODIMP SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) override;
    // IVideoWindow: the video renderer's in the graph.
    STDMETHODIMP put_Owner(OAHWND owner) override;
    STDMETHODIMP get_Owner(OAHWND *owner) override;
    STDMETHODIMP put_WindowStyle(LONG style) override;
    STDMETHODIMP put_MessageDrain(OAHWND drain) override;
    STDMETHODIMP SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override;
    STDMETHODIMP GetWindowPosition(LONG *left, LONG *top, LONG *width, LONG *height) override;
    STDMETHODIMP put_Visible(LONG visible) override;
    STDMETHODIMP get_Visible(LONG *visible) override;

protected:
    void *interface_of(REFIID iid) override;

private:
    struct Writer {
        Filter *mux;
        GstElement *sink;
    };
    struct Head {
        GstPad *pad;
        gulong probe;
    };
    static GstBusSyncReply on_message(GstBus *bus, GstMessage *message, gpointer self);
    static GstPadProbeReturn gate(GstPad *pad, GstPadProbeInfo *info, gpointer self);
    void translate(GstMessage *message);
    Filter *filter_of_element(GstElement *element);
    ComPtr<IVideoWindow> video_window();
    // Ends the streams into files; the threads that carry the ends are
    // joined after the pipeline stopped (a stream that never lets its end
    // through is released by the stop).
    std::vector<std::thread> finish_files();
    // Stops the pipeline at `state` after finishing the files.
    GstStateChangeReturn stop_at(GstState state);

    GstElement *pipeline_;
    std::mutex lock_;  // filters_, events_, the notify window, heads_
    std::vector<Filter *> filters_;
    std::vector<Writer> writers_;
    std::vector<Head> heads_;
    bool held_ = false;
    GstClockTime let_from_ = 0;  // the running time the streams were let through at
    std::deque<GraphEvent> events_;
    HANDLE event_ready_;  // set while events_ holds an event
    OAHWND notify_window_ = 0;
    LONG notify_message_ = 0;
    LONG_PTR notify_instance_ = 0;
};

HRESULT create_filter_graph(REFIID iid, void **object);

}  // namespace media
