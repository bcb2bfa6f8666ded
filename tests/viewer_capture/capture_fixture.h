// What the capture graph's tests share: GStreamer and the device host, the
// recorded message boxes, a tap on the capture pin, a reference BT.601
// conversion, and counts of what a graph may leave behind.
#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/capture_graph.h"

namespace capturetest {

// Largest difference of a channel between the grabbed frame and the
// reference conversion of the driver's frame: the converter's fixed-point
// matrix against the reference's exact one.
constexpr int kTolerance = 5;

class CaptureGraphTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// The message boxes shown since the test began ("caption|text").
std::vector<std::string> dialogs();

// The frames the capture filter's capture pin gives while the tap lives.
class PinTap {
public:
    explicit PinTap(IBaseFilter *capture_filter);
    ~PinTap();
    std::vector<std::vector<BYTE>> frames();
    size_t count();

private:
    static GstPadProbeReturn on_buffer(GstPad *pad, GstPadProbeInfo *info, gpointer self);
    GstPad *pad_ = nullptr;
    gulong probe_ = 0;
    std::mutex lock_;
    std::vector<std::vector<BYTE>> frames_;  // the last few
    size_t count_ = 0;
};

// Waits (in real time) until the graph's frame buffer has held `n` different
// frames.
bool wait_for_frames(CCaptureGraph &graph, int n);
// YUY2 (top-down) to RGB24 rows bottom-up by BT.601 (limited range), the
// chroma of a pair used for both of its pixels.
std::vector<BYTE> bt601_bottom_up(const std::vector<BYTE> &yuy2, int width, int height);
// Pixels of the grabbed frame with a channel more than `tolerance` levels
// from the reference conversion of the driver's frame, leaving out the
// pixels at a chroma edge (the pair or a neighbour pair's chroma differs by
// more than 16): there the converter's chroma siting decides. All pixels
// when the sizes differ.
size_t pixels_beyond(const std::vector<BYTE> &yuy2, int width, int height, const std::vector<BYTE> &grabbed,
                     int tolerance);

// GStreamer elements made and not yet destroyed since the first call (the
// count starts there), files this process holds open, driver threads
// running.
size_t live_elements();
size_t open_files();
size_t running_driver_threads();
// Threads of this process once the idle pool threads have ended, waiting a
// while for the count to come down to `at_most`.
size_t process_threads(size_t at_most = SIZE_MAX);

// Runs a command through the shell; its exit status and output.
int run(const std::string &command, std::string *output);

}  // namespace capturetest

namespace capturetest {

// The position of the first video compressor whose name contains `part` in
// the viewer's compressor list (-1 when there is none).
int compressor_index(const char *part);

// Buffers (and their times) passing a pin of a filter of a graph, from now on.
class PinCounter {
public:
    PinCounter(IGraphBuilder *graph, const char16_t *filter, const char16_t *pin);
    ~PinCounter();
    size_t count();
    // Seconds between the first and the last buffer's time.
    double span();
    std::vector<std::vector<BYTE>> frames();  // the first few, when kept
    void keep(size_t frames) { keep_ = frames; }

private:
    static GstPadProbeReturn on_buffer(GstPad *pad, GstPadProbeInfo *info, gpointer self);
    GstPad *pad_ = nullptr;
    gulong probe_ = 0;
    std::mutex lock_;
    size_t count_ = 0;
    GstClockTime first_ = GST_CLOCK_TIME_NONE, last_ = GST_CLOCK_TIME_NONE;
    size_t keep_ = 0;
    std::vector<std::vector<BYTE>> frames_;
};

// Holds the streaming thread of a pin of a graph's filter back, as a loaded
// machine holds it, at the buffers a test names: a buffer held waits there
// while the frames the device makes meanwhile queue behind it; it goes once
// its condition has held for `after` milliseconds, or once `at_most`
// milliseconds went by. The condition is asked on the streaming thread.
class StreamHold {
public:
    StreamHold(IGraphBuilder *graph, const char16_t *filter, const char16_t *pin);
    ~StreamHold();  // lets what is held go, then leaves the pin
    StreamHold(const StreamHold &) = delete;
    StreamHold &operator=(const StreamHold &) = delete;
    bool attached() const { return pad_ != nullptr; }
    // Buffer `index` (0: the first from now on) waits.
    void HoldBuffer(size_t index, std::function<bool()> until, int after, int at_most);

private:
    struct Step {
        size_t index;
        std::function<bool()> until;
        int after, at_most;
    };
    static GstPadProbeReturn on_data(GstPad *pad, GstPadProbeInfo *info, gpointer self);
    void wait(const Step &step);
    GstPad *pad_ = nullptr;
    gulong probe_ = 0;
    std::mutex lock_;
    std::condition_variable left_;
    std::vector<Step> steps_;
    size_t buffers_ = 0;
    int inside_ = 0;
    bool leaving_ = false;
};

// What ffprobe says of a file's streams: one line a stream,
// "codec_name,codec_type,width,height,frames".
std::vector<std::string> probe_streams(const std::string &path);
// The frames of the video stream decoded to planar 4:2:2 (one vector a frame).
std::vector<std::vector<BYTE>> decode_yuv422p(const std::string &path, int width, int height);

}  // namespace capturetest
