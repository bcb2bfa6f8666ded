// The layer with every plugin of the system and its own, as a user meets it
// (what it does once per process is in first_use_test.cpp): gst-inspect-1.0
// shows the element; the device gst-device-monitor-1.0 lists is the one its
// launch line opens, and that line records frames ffprobe reads; the viewer's
// look-ups find the device, a real element by name, and a compressor at
// position 0 that encodes a frame the AVI multiplexer takes.
#include <algorithm>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/capture_graph.h"
#include "media/test.h"
#include "media_fixture.h"
#include "ui/dialoghook.h"

namespace {

[[maybe_unused]] const bool kSetUp = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    mediatest::init_gstreamer({}, true);
    return true;
}();

std::string line_with(const std::string &text, const std::string &start)
{
    const size_t at = text.find(start);
    if (at == std::string::npos)
        return "";
    return text.substr(at, text.find('\n', at) - at);
}

TEST(System, InspectShowsTheElement)
{
    std::string out;
    ASSERT_EQ(mediatest::run("gst-inspect-1.0 orvsrc", &out), 0) << out;
    EXPECT_NE(out.find("Orvane USB 2.0 Video Capture Source"), std::string::npos) << out;
    EXPECT_NE(line_with(out, "Klass").find("Source/Video"), std::string::npos) << out;
    EXPECT_NE(out.find("frames-dropped"), std::string::npos) << out;
}

TEST(System, TheMonitoredDeviceIsTheOneItsLaunchLineRecords)
{
    std::string out;
    ASSERT_EQ(mediatest::run("gst-device-monitor-1.0 Video/Source", &out), 0) << out;
    EXPECT_NE(out.find("name  : Orvane USB 2.0 Video Capture"), std::string::npos) << out;
    std::string launch = line_with(out, "gst-launch-1.0 orvsrc");
    ASSERT_NE(launch.find(" ! ..."), std::string::npos) << out;
    const std::string file = mediatest::temp_dir() + "/capture.avi";
    launch.replace(launch.find(" ! ..."), std::string::npos,
                   " num-buffers=10 ! video/x-raw,format=YUY2,width=320,height=240 ! avimux ! filesink location=" +
                       file);
    ASSERT_EQ(mediatest::run(launch, &out), 0) << launch << "\n" << out;
    ASSERT_EQ(mediatest::run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                             "stream=width,height,nb_read_frames -of csv=p=0 " + file,
                             &out),
              0)
        << out;
    EXPECT_EQ(out, "320,240,10\n");
}

// A recording into H.264 in MP4 as the README writes it (smaller, shorter):
// every frame the source sends reaches the file and plays back, in a profile
// players take, at times a whole number of frame intervals apart: the
// device's own frame times. (On a loaded machine the encoder can fall behind
// the live device, which then drops a frame and leaves a gap of two or more
// intervals, as a capture card does. The file's samples are counted, not the
// frames a player decodes: after such a gap the multiplexer's edit list,
// which it sums from the decoding times, can end before the last frame or
// two, and players leave those out.)
TEST(System, AnMp4RecordingHasEveryFrameAFrameIntervalApart)
{
    const std::string file = mediatest::temp_dir() + "/capture.mp4";
    const std::string launch = "gst-launch-1.0 -q orvsrc num-buffers=25 ! "
                               "video/x-raw,format=YUY2,width=352,height=288 ! videoconvert ! "
                               "video/x-raw,format=I420 ! x264enc ! mp4mux ! filesink location=" + file;
    std::string out;
    ASSERT_EQ(mediatest::run(launch, &out), 0) << launch << "\n" << out;
    ASSERT_EQ(mediatest::run("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                             "stream=profile,pix_fmt,nb_read_packets,time_base -of csv=p=0 " + file,
                             &out),
              0)
        << out;
    EXPECT_EQ(out, "High,yuv420p,1/2500,25\n");
    // the frames' times in the stream's time base (100 per frame at 25 a
    // second), from the samples in decoding order
    ASSERT_EQ(mediatest::run("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of default=nw=1:nk=1 " + file,
                             &out),
              0)
        << out;
    std::vector<long> pts;
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\n', at);
        pts.push_back(std::strtol(out.c_str() + at, nullptr, 10));
        at = end == std::string::npos ? out.size() : end + 1;
    }
    ASSERT_EQ(pts.size(), 25u) << out;
    std::sort(pts.begin(), pts.end());
    for (size_t i = 1; i < pts.size(); ++i) {
        const long step = pts[i] - pts[i - 1];
        EXPECT_TRUE(step > 0 && step % 100 == 0) << "frame " << i << " of\n" << out;
    }
}

// ---- the viewer's look-ups on the real registry ----

struct Messages {
    std::vector<std::string> shown;
    static void answer(void *self, const UI_DIALOG_REQUEST *r, UI_DIALOG_ANSWER *a)
    {
        static_cast<Messages *>(self)->shown.push_back(r->Text != nullptr ? r->Text : "");
        a->Result = IDOK;
    }
};

// The element a bound filter stands for (its first pin's).
GstElement *element_of(IBaseFilter *f)
{
    ComPtr<IEnumPins> pins;
    ComPtr<IPin> pin;
    if (FAILED(f->EnumPins(pins.put())) || pins->Next(1, pin.put(), nullptr) != S_OK)
        return nullptr;
    return static_cast<GstElement *>(MediaTestPinElement(pin.get()));
}

TEST(System, ViewerFindsTheDeviceAFilterAndACompressorThatRecords)
{
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    Messages messages;
    UiSetDialogHook(Messages::answer, &messages);

    CString name;
    ComPtr<IBaseFilter> device(FindCaptureDevice(name));
    EXPECT_TRUE(device);
    EXPECT_EQ(name, "Orvane USB 2.0 Video Capture");

    CCaptureGraph graph;
    ComPtr<IBaseFilter> filter;
    EXPECT_TRUE(graph.FindFilterByName("video TEST source", filter.put()));
    ASSERT_TRUE(filter);
    GstElement *test_source = element_of(filter.get());
    ASSERT_NE(test_source, nullptr);
    EXPECT_STREQ(GST_OBJECT_NAME(gst_element_get_factory(test_source)), "videotestsrc");
    gst_object_unref(test_source);

    HWND dialog = CreateWindowEx(0, "#32770", "Record", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    HWND combo = CreateWindowEx(0, "ComboBox", "", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 200, 100, dialog, nullptr,
                                nullptr, nullptr);
    graph.EnumVideoCompressors(combo);
    ASSERT_GT(SendMessage(combo, CB_GETCOUNT, 0, 0), 0);
    char first[256] = "";
    SendMessage(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(first));
    ComPtr<IBaseFilter> compressor;
    GetCompressor(0, compressor.put());
    ASSERT_TRUE(compressor) << first;
    FILTER_INFO info{};
    compressor->QueryFilterInfo(&info);
    char bound[256] = "";
    WideCharToMultiByte(CP_UTF8, 0, info.achName, -1, bound, sizeof bound, nullptr, nullptr);
    EXPECT_STREQ(bound, first);

    // The compressor encodes a frame that the AVI multiplexer writes and
    // ffprobe reads back.
    GstElement *encoder = element_of(compressor.get());
    ASSERT_NE(encoder, nullptr);
    const std::string file = mediatest::temp_dir() + "/compressed.avi";
    GstElement *pipeline = gst_pipeline_new(nullptr);
    GstElement *source = gst_element_factory_make("videotestsrc", nullptr);
    GstElement *convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement *mux = gst_element_factory_make("avimux", nullptr);
    GstElement *sink = gst_element_factory_make("filesink", nullptr);
    g_object_set(source, "num-buffers", 1, nullptr);
    g_object_set(sink, "location", file.c_str(), nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, convert, encoder, mux, sink, nullptr);
    ASSERT_TRUE(gst_element_link_many(source, convert, encoder, mux, sink, nullptr)) << bound;
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *end = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(end), GST_MESSAGE_EOS) << bound;
    gst_message_unref(end);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    std::string out;
    ASSERT_EQ(mediatest::run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                             "stream=codec_type,nb_read_frames -of csv=p=0 " + file,
                             &out),
              0)
        << out;
    EXPECT_EQ(out, "video,1\n") << bound;

    EXPECT_TRUE(messages.shown.empty());
    UiSetDialogHook(nullptr, nullptr);
    DestroyWindow(dialog);
    PumpWaitingMessages();
    device.reset();
    filter.reset();
    compressor.reset();
    CoUninitialize();
}

}  // namespace
