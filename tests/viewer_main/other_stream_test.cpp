// The viewer beside another program's stream through the device host: a
// preview pipeline of the same device, started beside the turning viewer.
// What the viewer leaves the inputs at, at its end (its Close button) and in
// its manual mode (Channel Settings), keeps that stream its picture: the
// first camera's, frame after frame, and so gets `orvcap --host` started
// beside it once the viewer has ended. Alone, the viewer powers the inputs
// off at its end, its own pins being no other program's.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "capture_fixture.h"
#include "dialog_ids.h"
#include "media/devmode.h"
#include "orv_build_paths.h"
#include "orvmini/custom_control.h"
#include "viewer_host_fixture.h"

namespace {

using namespace windowtest;

constexpr size_t kPackedFrame = static_cast<size_t>(kW) * kH * 2;  // YUY2

// Mean Y, U, V of a YUY2 frame of the capture size.
std::array<double, 3> PackedYuv(const BYTE *f)
{
    double s[3] = {0, 0, 0};
    for (size_t i = 0; i < kPackedFrame; i += 4) {
        s[0] += f[i] + f[i + 2];
        s[1] += f[i + 1];
        s[2] += f[i + 3];
    }
    const double pairs = kPackedFrame / 4.0;
    return {s[0] / (2 * pairs), s[1] / pairs, s[2] / pairs};
}

// The camera (1 to 4) a mean colour is nearest to, 0 for a black frame.
size_t CameraOf(const std::array<std::array<double, 3>, 4> &own, const std::array<double, 3> &got)
{
    return got[0] < 24 ? 0 : NearestCamera(own, got) + 1;
}

// What the viewer does before the end; whether a preview runs beside it.
enum class Before { Nothing, ManualMode };
struct Leaving {
    const char *name;
    bool beside_a_preview;
    Before before;
};
void PrintTo(const Leaving &l, std::ostream *out) { *out << l.name; }

class ViewerLeavingTheInputs : public ViewerOnHost, public ::testing::WithParamInterface<Leaving> {
protected:
    // The bridge's GPIO through the custom-control set (value 0, direction 2):
    // the inputs are powered unless bit 7 is driven low.
    static bool InputsPowered(const ks::Filter &filter)
    {
        ULONG levels[2] = {0, 0};
        for (ULONG i = 0; i < 2; ++i) {
            CustomControlBlock b{};
            b.Property.Set = PROPSETID_VIDCAP_CUSTOMCONTROL;
            b.Property.Id = KSPROPERTY_CUSTOMCONTROL_BRIDGE_REGISTER;
            b.ulBridgeRegister = i * 2;
            ULONG returned = 0;
            EXPECT_EQ(filter.property(KSPROPERTY_TYPE_GET, &b, sizeof b, &b, sizeof b, &returned), ERROR_SUCCESS);
            levels[i] = b.ulBridgeValue;
        }
        return (levels[1] & 0x80) == 0 || (levels[0] & 0x80) != 0;
    }
    // The whole YUY2 frames a file holds.
    static std::vector<std::vector<BYTE>> Frames(const std::string &path)
    {
        std::vector<std::vector<BYTE>> frames;
        if (FILE *f = std::fopen(path.c_str(), "rb")) {
            std::vector<BYTE> frame(kPackedFrame);
            while (std::fread(frame.data(), 1, frame.size(), f) == frame.size())
                frames.push_back(frame);
            std::fclose(f);
        }
        return frames;
    }
    static size_t FramesIn(const std::string &path)
    {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) / kPackedFrame : 0;
    }
    // The window works until the file holds `count` frames, for 15 s at most.
    static void PumpUntilFrames(const std::string &path, size_t count)
    {
        for (int round = 0; round < 300 && FramesIn(path) < count; ++round)
            Pump(50);
    }
};

TEST_P(ViewerLeavingTheInputs, KeepsAnotherProgramsStreamItsPicture)
{
    const Leaving &c = GetParam();
    start_host();
    std::string why;
    ASSERT_TRUE(MediaChooseDeviceMode("Tessavue", &why)) << why;
    ks::Filter filter;
    ASSERT_NO_FATAL_FAILURE(open_the_device(&filter));
    const std::string previewed = root + "/preview.yuv", captured = root + "/capture.y4m";
    std::array<std::array<double, 3>, 4> own{};
    std::unique_ptr<host_test::Child> preview;
    size_t from = 0;  // the first preview frame that follows what the viewer did
    modal_.script = [&](CMainDlg &m) {
        if (!c.beside_a_preview) {
            for (int round = 0; round < 200 && CopyYuv(GetChannelOverlay(0)->frame)[0] < 20; ++round)
                Pump(50);
            return;
        }
        ASSERT_TRUE(FourCameraPictures(&own)) << "four different pictures";
        preview = run("/bin/sh", {"-c", PreviewPipeline(100000, " ! video/x-raw,format=YUY2,width=320,height=240",
                                                        "filesink location=" + previewed)});
        PumpUntilFrames(previewed, 5);
        ASSERT_GE(FramesIn(previewed), 5u) << "the preview streams beside the viewer";
        if (c.before == Before::ManualMode) {
            modal_.other_dialog = [](CDialog &d) {
                d.SendDlgItemMessage(IDC_CH_MANUAL, BM_CLICK, 0, 0);
                d.SendDlgItemMessage(IDC_CH_OK, BM_CLICK, 0, 0);
            };
            m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CHANNEL_SETTINGS, BN_CLICKED), 0);
            modal_.other_dialog = nullptr;
            ASSERT_EQ(m.switchingOn, 0) << "the manual mode";
            from = FramesIn(previewed) + 3;  // (those on their way)
            PumpUntilFrames(previewed, from + 25);
        }
    };  // then the fixture clicks Close
    CMainDlg dlg;
    modal_.main = &dlg;
    dlg.DoModal();
    EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
    if (!c.beside_a_preview) {
        EXPECT_FALSE(InputsPowered(filter)) << "alone, the viewer powers the inputs off at its end";
        return;
    }
    ASSERT_NE(preview, nullptr);
    if (c.before == Before::Nothing)
        from = FramesIn(previewed) + 3;
    EXPECT_TRUE(InputsPowered(filter));

    // orvcap beside the preview, once the viewer has ended: its pin is set up
    // beside a running stream, which powers nothing on.
    std::string said;
    const auto orvcap = run(ORVCAP_PROGRAM, {"--host", "--size", "320x240", "--frames", "10", "--output", captured});
    EXPECT_EQ(RunToItsEnd(*orvcap, &said), 0) << said;
    PumpUntilFrames(previewed, from + 25);
    preview->signal(SIGTERM);
    preview->wait();

    const std::vector<std::vector<BYTE>> shown = Frames(previewed);
    ASSERT_GE(shown.size(), from + 25) << "the preview went on";
    std::string wrong;
    for (size_t i = from; i < shown.size(); ++i)
        if (const size_t camera = CameraOf(own, PackedYuv(shown[i].data())); camera != 1 && wrong.size() < 200)
            wrong += " " + std::to_string(i) + ":" + (camera == 0 ? "black" : "camera " + std::to_string(camera));
    EXPECT_TRUE(wrong.empty()) << "preview frames from " << from << " of " << shown.size() << " not camera 1's:"
                               << wrong;
    const std::vector<std::vector<BYTE>> got = capturetest::decode_yuv422p(captured, kW, kH);
    EXPECT_EQ(got.size(), 10u) << said;
    std::string cameras;
    for (const std::vector<BYTE> &f : got)
        cameras += std::to_string(CameraOf(own, PlanarYuv(f)));
    EXPECT_EQ(cameras, std::string(got.size(), '1')) << "orvcap's frames by camera (0: black)";
}

INSTANTIATE_TEST_SUITE_P(HostTest, ViewerLeavingTheInputs,
                         ::testing::Values(Leaving{"ClosedBesideAPreview", true, Before::Nothing},
                                           Leaving{"ManualModeBesideAPreview", true, Before::ManualMode},
                                           Leaving{"ClosedAlone", false, Before::Nothing}),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
