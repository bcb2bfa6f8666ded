// What the layer does once per process, each case in a process that has not
// done it yet (so this program runs each case once, not repeated): loading
// the plugin and probing devices start no capture; without a sound output
// device, tones say so once. With every plugin of the system and the layer's
// own.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/ke.h"
#include "kernel/ob.h"
#include "ks/client.h"
#include "media/sound.h"
#include "media_fixture.h"

namespace {

[[maybe_unused]] const bool kSetUp = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    mediatest::init_gstreamer({}, true);
    return true;
}();

// Nothing of this process has looked for a device yet.
TEST(FirstUse, LoadingThePluginAndProbingStartNoCapture)
{
    GstPlugin *plugin = gst_plugin_load_by_name("orv");
    ASSERT_NE(plugin, nullptr);
    gst_object_unref(plugin);
    EXPECT_TRUE(ks::find_filters(KSCATEGORY_CAPTURE).empty());  // plugin_init plugged nothing in

    GstDeviceProvider *provider = gst_device_provider_factory_get_by_name("orvdeviceprovider");
    ASSERT_NE(provider, nullptr);
    GList *devices = gst_device_provider_get_devices(provider);
    ASSERT_EQ(g_list_length(devices), 1u);
    GstDevice *d = GST_DEVICE(devices->data);
    gchar *name = gst_device_get_display_name(d);
    EXPECT_STREQ(name, "Orvane USB 2.0 Video Capture");
    g_free(name);
    EXPECT_TRUE(gst_device_has_classes(d, "Video/Source"));
    GstCaps *caps = gst_device_get_caps(d);
    EXPECT_EQ(gst_caps_get_size(caps), mediatest::capture_pin_offers().size());
    gst_caps_unref(caps);
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(provider);
    // The device is there; no stream started, so no thread of the driver runs.
    EXPECT_EQ(ks::find_filters(KSCATEGORY_CAPTURE).size(), 1u);
    EXPECT_EQ(PsTestRunningSystemThreads(), 0u);
}

// A machine without a sound output device (skipped on one that has one):
// tones play nothing and say so once on standard error, instead of every
// sound system's complaints at every tone.
TEST(FirstUse, WithoutASoundOutputTonesSaySoOnce)
{
    GstDeviceMonitor *monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Audio/Sink", nullptr);
    GList *devices = gst_device_monitor_get_devices(monitor);
    const bool sound = devices != nullptr;
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    if (sound)
        GTEST_SKIP() << "this machine has a sound output";
    char path[] = "/tmp/orv-tone-XXXXXX";
    const int log = mkstemp(path);
    ASSERT_GE(log, 0);
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(log, 2);
    KeTestSetClockMode(KeClockAuto);
    int played = 0;
    for (int beep = 0; beep < 3; ++beep)
        played += MediaPlayTone(1618, 300) != FALSE;
    KeTestSetClockMode(KeClockReal);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(log);
    std::string said;
    mediatest::run("cat '" + std::string(path) + "'", &said);
    unlink(path);
    EXPECT_EQ(played, 0);
    EXPECT_EQ(said, std::string(program_invocation_short_name) + ": no sound output device: tones are not played\n");
}

}  // namespace
