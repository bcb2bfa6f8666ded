// The tone output: 16-bit mono samples of a sine, pushed through appsrc to
// the audio renderer; or, while a test captures the output, kept for it.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <errno.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "internal.h"
#include "media/sound.h"
#include "media/test.h"

namespace media {
namespace {

// Samples per second, used for the sample count, the phase step, the caps and the rate recorded
// with a captured tone, so that all four agree.
constexpr unsigned kToneRate = 48000;
// Peak amplitude of the sine. It has to stay within 32767, or the cast to int16_t in sine() would
// no longer hold the value.
constexpr double kToneLevel = 8000.0;

// Guards g_capturing and g_tones, which the playing call and the two test functions share.
std::mutex g_capture_lock;
bool g_capturing = false;
std::vector<MediaTestTone> g_tones;

std::vector<int16_t> sine(DWORD frequency, DWORD duration)
{
    // Widened before the multiplication, since a Duration of 100000 ms already makes
    // 4,800,000,000, too much for 32 bits. Dividing last keeps short tones: 1 ms gives 48 samples,
    // 250 ms gives 12000, and 0 gives an empty vector.
    const size_t count = static_cast<size_t>(kToneRate) * duration / 1000;
    std::vector<int16_t> samples(count);
    // Phase advance per sample in radians. At 1000 Hz it is about 0.131, so one period takes 48
    // samples.
    const double step = 2.0 * M_PI * frequency / kToneRate;
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(std::lround(kToneLevel * std::sin(step * static_cast<double>(i))));
    return samples;
}

// appsrc ! audioconvert ! audioresample ! the audio renderer; null when a
// part is missing.
GstElement *tone_pipeline(GstElement **source)
{
    if (!gst_ready())
        return nullptr;
    GstElement *pipeline = gst_pipeline_new("tone");
    GstElement *src = gst_element_factory_make("appsrc", nullptr);
    GstElement *convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement *resample = gst_element_factory_make("audioresample", nullptr);
    GstElement *sink = gst_element_factory_make("autoaudiosink", nullptr);
    if (pipeline == nullptr || src == nullptr || convert == nullptr || resample == nullptr || sink == nullptr) {
        // None of the parts is in the bin yet, so each one that was made has to be released on its
        // own.
        for (GstElement *e : {pipeline, src, convert, resample, sink})
            if (e != nullptr)
                gst_object_unref(e);
        return nullptr;
    }
    // From here the bin owns the elements, and releasing the pipeline releases them too.
    gst_bin_add_many(GST_BIN(pipeline), src, convert, resample, sink, nullptr);
    if (!gst_element_link_many(src, convert, resample, sink, nullptr)) {
        gst_object_unref(pipeline);
        return nullptr;
    }
    GstCaps *caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING,
                                        "interleaved", "rate", G_TYPE_INT, static_cast<int>(kToneRate), "channels",
                                        G_TYPE_INT, 1, nullptr);
    // The property keeps its own hold on the caps, so the local reference is dropped right after.
    // The source handed to the caller is borrowed and lives only as long as the pipeline.
    g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
    gst_caps_unref(caps);
    *source = src;
    return pipeline;
}

// Whether the machine has a sound output, found once as the desktop's device
// providers list them, quietly (an audio sink made on a machine without one
// tries every sound system it knows and each complains); without one, that
// is said once.
bool have_sound_output()
{
    // The static runs the search on the first call and keeps the answer for the life of the
    // process, so a device plugged in later is not noticed.
    static const bool found = [] {
        if (!gst_ready())
            return false;
        GstDeviceMonitor *monitor = gst_device_monitor_new();
        gst_device_monitor_add_filter(monitor, "Audio/Sink", nullptr);
        GList *devices = gst_device_monitor_get_devices(monitor);
        const bool any = devices != nullptr;
        g_list_free_full(devices, gst_object_unref);
        gst_object_unref(monitor);
        if (!any)
            std::fprintf(stderr, "%s: no sound output device: tones are not played\n", program_invocation_short_name);
        return any;
    }();
    return found;
}

}  // namespace
}  // namespace media

// Every path sleeps for Duration, so a caller sees the same timing whether the tone is played,
// captured, refused or has no output to go to.
BOOL MediaPlayTone(DWORD Frequency, DWORD Duration)
{
    using namespace media;
    if (Frequency < 37 || Frequency > 32767) {
        Sleep(Duration);
        return FALSE;
    }
    std::vector<int16_t> samples = sine(Frequency, Duration);
    {
        // The block ends the lock before real playback begins. While capturing, neither a pipeline
        // nor a sound device is needed.
        std::lock_guard<std::mutex> hold(g_capture_lock);
        if (g_capturing) {
            g_tones.push_back(MediaTestTone{kToneRate, std::move(samples)});
            Sleep(Duration);
            return TRUE;
        }
    }
    GstElement *source = nullptr;
    GstElement *pipeline = have_sound_output() ? tone_pipeline(&source) : nullptr;
    if (pipeline == nullptr) {
        Sleep(Duration);
        return FALSE;
    }
    const gsize bytes = samples.size() * sizeof(int16_t);
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_fill(buffer, 0, samples.data(), bytes);
    // The push takes over the buffer, so it is not released here. The end of stream follows it in
    // the queue, and both are in place before the pipeline starts.
    gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
    gst_app_src_end_of_stream(GST_APP_SRC(source));
    // Only an outright failure counts as not playing, because a pipeline normally reports a change
    // that is still under way.
    const bool playing = gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    Sleep(Duration);
    // An element must be brought back to the null state before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return playing ? TRUE : FALSE;
}

void MediaTestCaptureAudio(BOOL on)
{
    std::lock_guard<std::mutex> hold(media::g_capture_lock);
    media::g_capturing = on != FALSE;
    // Switching capture on or off drops the tones kept so far, so they must be taken before
    // capture is switched off.
    media::g_tones.clear();
}

std::vector<MediaTestTone> MediaTestTakeTones()
{
    std::lock_guard<std::mutex> hold(media::g_capture_lock);
    std::vector<MediaTestTone> taken;
    // The swap empties the kept list under the lock and leaves capturing as it was, so a later
    // call returns only newer tones.
    taken.swap(media::g_tones);
    return taken;
}
