// The device's settings in the host's registry while programs share the
// device: orvcap captures through the host, and a GStreamer pipeline on the
// preview pin streams beside it; then the driver key's values are changed
// into a set the driver refuses (VBI lines in the raw frame of the
// progressive output), and the same pipeline is refused. The capture's
// frames go on as they were all along.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "host_fixture.h"
#include "kernel/registry.h"
#include "media_fixture.h"
#include "orv_build_paths.h"

namespace host_test {
namespace {

constexpr size_t kWidth = 720, kHeight = 576;
constexpr size_t kPixels = kWidth * kHeight;
const std::string kFrameMark = "FRAME\n";
constexpr size_t kFrameBytes = 6 + 2 * kPixels;  // "FRAME\n", then the Y, U and V planes of 4:2:2

// A frame of the identification pattern with the frame number each line
// carries (bits 3 to 7 of every second luma sample) left out: the same for
// every frame while the device and its settings stay as they are.
std::string without_frame_number(const std::string &frame)
{
    std::string kept = frame;
    for (size_t k = 6 + 1; k < 6 + kPixels; k += 2)
        kept[k] = static_cast<char>(kept[k] & 0x07);
    return kept;
}

class Settings : public HostTest {};

TEST_F(Settings, APreviewRefusedForItsSettingsLeavesTheCaptureAsItWas)
{
    mediatest::init_gstreamer({"coreelements"});
    start_host();
    std::string text;
    ASSERT_TRUE(control().scene(1, 0, 2, 0, orvwire::Setting::Keep, orvwire::Setting::Keep, &text)) << text;
    auto capture = run("/bin/sh", {"-c", std::string("exec env ORV_DEVICE_MODE=host ") + ORVCAP_PROGRAM +
                                             " --frames 1000000 --format YUY2 --size 720x576 --output - 2>/dev/null"});
    ASSERT_EQ(capture->line(), "YUV4MPEG2 W720 H576 F25:1 Ip A1:1 C422");

    constexpr size_t kBefore = 3, kAfter = 8;
    const std::string preview = "ORV_DEVICE_MODE=host gst-launch-1.0 orvsrc pin=preview num-buffers=3 ! fakesink";
    std::string taken_said, refused_said;
    int taken_status = -1, refused_status = 0;
    bool refused = false, ended = false;
    const std::string all = capture->read_all([&](const std::string &got) {
        const size_t frames = got.size() / kFrameBytes;
        if (!refused && frames >= kBefore) {
            refused = true;
            // Beside the capture the preview streams; then the installation's
            // values change under the capture.
            taken_status = mediatest::run(preview, &taken_said);
            ASSERT_EQ(connect(false), ERROR_SUCCESS);
            HKEY key = nullptr;
            ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                                    "System\\CurrentControlSet\\Control\\Class\\"
                                    "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000\\Settings",
                                    0, KEY_SET_VALUE, &key),
                      ERROR_SUCCESS);
            const DWORD progressive = 1, raw_vbi = 2;
            EXPECT_EQ(RegSetValueExA(key, "Video Output Configuration", 0, REG_DWORD,
                                     reinterpret_cast<const BYTE *>(&progressive), sizeof progressive),
                      ERROR_SUCCESS);
            EXPECT_EQ(RegSetValueExA(key, "VBI Output Configuration", 0, REG_DWORD,
                                     reinterpret_cast<const BYTE *>(&raw_vbi), sizeof raw_vbi),
                      ERROR_SUCCESS);
            RegCloseKey(key);
            DeviceHostDisconnect();
            refused_status = mediatest::run(preview, &refused_said);
        }
        if (frames >= kBefore + kAfter && !ended) {
            ended = true;
            capture->signal(SIGINT);
        }
    });
    capture->wait();
    EXPECT_TRUE(refused) << "the capture ended after " << all.size() / kFrameBytes << " frames";
    EXPECT_EQ(taken_status, 0) << taken_said;
    EXPECT_NE(refused_status, 0) << refused_said;

    // Every frame of the capture, before the refused preview and after it,
    // is the pattern it was.
    const size_t frames = all.size() / kFrameBytes;
    ASSERT_GE(frames, kBefore + kAfter) << "the capture's frames stopped";
    const std::string first = without_frame_number(all.substr(kFrameBytes, kFrameBytes));
    ASSERT_EQ(first.compare(0, kFrameMark.size(), kFrameMark), 0);
    for (size_t i = 2; i < frames; ++i)
        EXPECT_TRUE(without_frame_number(all.substr(i * kFrameBytes, kFrameBytes)) == first)
            << "frame " << i << " differs";
}

}  // namespace
}  // namespace host_test
