// Recording from the simulated device in real time: the window's own
// compressor choice (the machine's default) records the fixed channel's
// input into the next free numbered file; the file plays, holds the frames
// that went into the compressor and shows the chosen input's picture, and an
// earlier recording stays as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <array>

#include "capture_fixture.h"
#include "gpio/test.h"
#include "media/test.h"
#include "jpeg_support.h"
#include "main_window_fixture.h"

namespace {

using namespace windowtest;

// Mean Y, U, V (BT.601, limited range) of an RGB24 frame copy.
std::array<double, 3> CopyYuv(const BYTE *f)
{
    double y = 0, u = 0, v = 0;
    const int n = kW * kH;
    for (int i = 0; i < n; ++i) {
        const double b = f[i * 3], g = f[i * 3 + 1], r = f[i * 3 + 2];
        y += 16 + 0.257 * r + 0.504 * g + 0.098 * b;
        u += 128 - 0.148 * r - 0.291 * g + 0.439 * b;
        v += 128 + 0.439 * r - 0.368 * g - 0.071 * b;
    }
    return {y / n, u / n, v / n};
}

// Mean Y, U, V of a planar 4:2:2 frame.
std::array<double, 3> FrameYuv(const std::vector<BYTE> &f)
{
    const size_t ys = static_cast<size_t>(kW) * kH, cs = ys / 2;
    double s[3] = {0, 0, 0};
    for (size_t i = 0; i < ys; ++i)
        s[0] += f[i];
    for (size_t i = 0; i < cs; ++i) {
        s[1] += f[ys + i];
        s[2] += f[ys + cs + i];
    }
    return {s[0] / ys, s[1] / cs, s[2] / cs};
}

double Distance(const std::array<double, 3> &a, const std::array<double, 3> &b)
{
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

void Pump(int milliseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until) {
        PumpWaitingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(MainWindowRecording, RecordsTheFixedChannelsInputIntoTheNextFreeFile)
{
    RegisterViewerResources();
    const UserFolders folders("vistrel-record-");
    const std::string &home = folders.path();
    std::string error;
    MediaTestHostShutdown(); /* a fresh device, whatever an earlier test did to the last one */
    ASSERT_TRUE(mediatest::start_host(&error)) << error;
    g_boxes.clear();
    Modal modal;
    modal.real_clock = true;
    g_modal = &modal;
    UiSetDialogHook(RecordBox, nullptr);
    UI_MODAL_HOOK previous = UiTestSetModalHook(OnModal, nullptr);
    CSplashDlg::progress() = CSplashDlg::Progress{};

    const std::string video = home + "/data/vistrel/Video";
    std::string recorded_path;
    size_t delivered = 0;
    std::array<std::array<double, 3>, 4> inputs{};
    modal.script = [&](CMainDlg &m) {
        m.overlaysOn = 0;
        /* Every channel's copy holds its input's picture (turning visits all
         * four); the four pictures differ. */
        bool ready = false;
        for (int round = 0; round < 120 && !ready; ++round) {
            Pump(250);
            ready = true;
            for (int ch = 0; ch < 4; ++ch)
                inputs[static_cast<size_t>(ch)] = CopyYuv(GetChannelOverlay(ch)->frame);
            for (int a = 0; a < 4; ++a)
                for (int b = a + 1; b < 4; ++b)
                    ready = ready && Distance(inputs[static_cast<size_t>(a)], inputs[static_cast<size_t>(b)]) > 3;
        }
        ASSERT_TRUE(ready) << "four different pictures";

        /* CH3 fixed; an earlier recording holds the counter's number. */
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CAMERA_CH3, BN_CLICKED), 0);
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_TURNING_FIXED, BN_CLICKED), 0);
        ASSERT_EQ(m.currentChannel, 3);
        enginetest::WriteFile(video + "/REC-00000.avi", "an earlier recording");
        enginetest::WriteFile(home + "/config/vistrel/Tovane.inf", "0");
        Pump(500);

        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
        ASSERT_EQ(m.recording, 1) << (g_boxes.empty() ? "" : g_boxes.back());
        recorded_path = static_cast<const char *>(m.recordPath);
        ASSERT_NE(m.m_graph.m_pGraph, nullptr);
        {
            capturetest::PinCounter into(m.m_graph.m_pGraph, u"Compressor", u"sink");
            for (int round = 0; round < 200 && into.count() < 40; ++round)
                Pump(50);
            m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
            delivered = into.count();
        }
        EXPECT_EQ(m.recording, 0);
        EXPECT_NE(m.m_graph.m_pGraph, nullptr) << "the preview is back";
        EXPECT_EQ(enginetest::ReadFile(home + "/config/vistrel/Tovane.inf"), "2");
    };
    {
        CMainDlg dlg;
        modal.main = &dlg;
        dlg.DoModal();
    }
    NyTestClose();
    MediaTestHostShutdown();
    UiTestSetModalHook(previous, nullptr);
    UiSetDialogHook(nullptr, nullptr);
    g_modal = nullptr;
    PumpWaitingMessages();

    EXPECT_EQ(recorded_path, video + "/REC-00001.avi") << (g_boxes.empty() ? std::string() : g_boxes[0]);
    EXPECT_EQ(enginetest::ReadFile(video + "/REC-00000.avi"), "an earlier recording");
    const std::vector<std::string> streams = capturetest::probe_streams(recorded_path);
    ASSERT_EQ(streams.size(), 1u) << "a playable file with one video stream";
    const std::string &s = streams[0];
    EXPECT_NE(s.find(",video,320,240,"), std::string::npos) << s;
    const long in_file = std::stol(s.substr(s.rfind(',') + 1));
    EXPECT_GE(delivered, 40u);
    EXPECT_LE(std::labs(in_file - static_cast<long>(delivered)), 1) << s << " of " << delivered;
    /* Its pictures are the third input's. */
    const std::vector<std::vector<BYTE>> frames = capturetest::decode_yuv422p(recorded_path, kW, kH);
    ASSERT_GE(frames.size(), 10u);
    for (size_t i : {size_t{5}, frames.size() / 2, frames.size() - 2}) {
        const std::array<double, 3> got = FrameYuv(frames[i]);
        size_t nearest = 0;
        for (size_t ch = 1; ch < 4; ++ch)
            if (Distance(got, inputs[ch]) < Distance(got, inputs[nearest]))
                nearest = ch;
        EXPECT_EQ(nearest, 2u) << "frame " << i;
    }
}

}  // namespace
