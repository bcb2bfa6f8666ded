// The viewer's recordings through the device host state the rate the
// cameras' frames come at, at each size System settings offers, with
// 625-line and with 525-line cameras: the capture format the viewer forces
// names no standard (its interval only repeats the data range's), so each
// recording takes the standard of the cameras' line count, or the one the
// property page chose when it has that line count; the page's choice then
// holds for the next recordings. A preview pipeline whose caps name nothing
// runs beside the viewer. After each recording the panes hold only their own
// cameras' pictures, and each recording its camera's from its first frame,
// also on a machine that holds the viewer and the frames back.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sodium.h>

#include "capture_fixture.h"
#include "dialog_ids.h"
#include "engine/login_store.h"
#include "engine/user_folders.h"
#include "media/devmode.h"
#include "media/test.h"
#include "media_fixture.h"
#include "ui/test.h"
#include "viewer_host_fixture.h"

namespace {

using namespace windowtest;

struct Cameras {
    const char *name;
    const char *lines;
    const char *rate;  // ffprobe's
    ULONG standard;    // of their line count
    bool page_pal;     // the property page chooses "PAL /BDGHI" first
};
void PrintTo(const Cameras &c, std::ostream *out) { *out << c.name; }

// The property frame the viewer's Properties button opens: the page's
// "PAL /BDGHI" button clicked, the frame closed; other dialogs as the window
// fixture runs them.
bool g_clicked_pal = false;
void OnModalWithPage(void *, HWND dialog)
{
    if (dynamic_cast<CDialog *>(CWnd::FromHandlePermanent(dialog)) != nullptr) {
        OnModal(nullptr, dialog);
        return;
    }
    for (HWND w = GetWindow(dialog, GW_CHILD); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
        if (HWND pal = GetDlgItem(w, 1002)) {
            SendMessage(pal, BM_CLICK, 0, 0);
            g_clicked_pal = true;
            break;
        }
    }
    UiTestKey(VK_ESCAPE);
}

class ViewerRecording : public ViewerOnHost, public ::testing::WithParamInterface<Cameras> {};

TEST_P(ViewerRecording, EachSizeStatesTheCamerasRate)
{
    const Cameras &c = GetParam();
    start_host({"--lines", c.lines});
    std::string why;
    ASSERT_TRUE(MediaChooseDeviceMode("Tessavue", &why)) << why;
    ks::Filter filter;
    ASSERT_NO_FATAL_FAILURE(open_the_device(&filter));
    // (System settings holds the operator's account too)
    engine::SetPasswordHashLimits(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
    ASSERT_TRUE(engine::WriteLoginStore(engine::ViewerConfigFile(engine::kLoginStoreName), "secret pass phrase", "Admin"));
    engine::SetPasswordHashLimits(crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE);
    struct Recorded {
        std::string path, size;
        size_t frames = 0;
        ULONG standard = 0;
    };
    std::vector<Recorded> recorded;
    modal_.script = [&](CMainDlg &m) {
        for (int round = 0; round < 200 && CopyYuv(GetChannelOverlay(0)->frame)[0] < 20; ++round)
            Pump(50);
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CAMERA_CH1, BN_CLICKED), 0);
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_TURNING_FIXED, BN_CLICKED), 0);
        if (c.page_pal) {
            g_clicked_pal = false;
            const UI_MODAL_HOOK previous = UiTestSetModalHook(OnModalWithPage, nullptr);
            m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_PROPERTIES, BN_CLICKED), 0);
            UiTestSetModalHook(previous, nullptr);
            ASSERT_TRUE(g_clicked_pal) << "the property page with its standard buttons";
            ASSERT_EQ(decoder_standard(filter), static_cast<ULONG>(KS_AnalogVideo_PAL_B));
        }
        // 640x480, 320x240 and 640x480 again, each chosen in System settings
        for (const int size : {2, 0, 2}) {
            modal_.other_dialog = [&](CDialog &d) {
                d.SendDlgItemMessage(IDC_SYS_SIZE, CB_SETCURSEL, size);
                d.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            };
            m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SYSTEM_SETTINGS, BN_CLICKED), 0);
            modal_.other_dialog = nullptr;
            m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
            ASSERT_EQ(m.recording, 1) << (g_boxes.empty() ? "" : g_boxes.back());
            ASSERT_NE(m.m_graph.m_pGraph, nullptr);
            Recorded r;
            r.path = static_cast<const char *>(m.recordPath);
            r.size = size == 2 ? "640,480" : "320,240";
            {
                capturetest::PinCounter into(m.m_graph.m_pGraph, u"Compressor", u"sink");
                for (int round = 0; round < 200 && into.count() < 25; ++round)
                    Pump(50);
                m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
                r.frames = into.count();
            }
            r.standard = decoder_standard(filter);
            recorded.push_back(r);
        }
    };
    CMainDlg dlg;
    modal_.main = &dlg;
    dlg.DoModal();
    EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
    ASSERT_EQ(recorded.size(), 3u);
    for (const Recorded &r : recorded) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(r.standard, c.standard);
        std::string out;
        ASSERT_EQ(mediatest::run("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                 "stream=width,height,r_frame_rate,nb_read_frames -of csv=p=0 '" + r.path + "'",
                                 &out),
                  0)
            << out;
        EXPECT_EQ(out.rfind(r.size + "," + c.rate + ",", 0), 0u) << out;
        const long frames = std::stol(out.substr(out.rfind(',') + 1));
        EXPECT_GE(r.frames, 25u);
        EXPECT_LE(std::labs(frames - static_cast<long>(r.frames)), 1) << out << " of " << r.frames;
    }
}

INSTANTIATE_TEST_SUITE_P(HostTest, ViewerRecording,
                         ::testing::Values(Cameras{"Lines625", "625", "25/1", KS_AnalogVideo_PAL_B, true},
                                           Cameras{"Lines525", "525", "30000/1001", KS_AnalogVideo_NTSC_M, false}),
                         [](const auto &p) { return std::string(p.param.name); });

// A preview pipeline through the host starts and ends while the viewer
// records CH3, the fixed channel: its set-up and its end leave the recording
// its camera, and every frame of the file, read back by a decoder, is camera
// 3's picture.
// Each recording's end brings the preview back, whose stream start sets the
// device's front end up again: every picture the panes hold after it is
// their own camera's (the cameras' pictures told apart by their colours, as
// the channels' copies held them before the first recording).
TEST_F(ViewerOnHost, APreviewPipelineDuringARecordingLeavesItItsCamera)
{
    start_host();
    std::string why;
    ASSERT_TRUE(MediaChooseDeviceMode("Tessavue", &why)) << why;
    std::array<std::array<double, 3>, 4> own{};
    PaneWatch panes(own);
    std::string path, said;
    int status = -1;
    size_t before = 0, recorded = 0;
    modal_.script = [&](CMainDlg &m) {
        ASSERT_TRUE(FourCameraPictures(&own)) << "four different pictures";
        ASSERT_NO_FATAL_FAILURE(FixChannel3(m));
        for (int recording = 1; recording <= 2; ++recording) {
            m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
            ASSERT_EQ(m.recording, 1) << (g_boxes.empty() ? "" : g_boxes.back());
            ASSERT_NE(m.m_graph.m_pGraph, nullptr);
            capturetest::PinCounter into(m.m_graph.m_pGraph, u"Compressor", u"sink");
            for (int round = 0; round < 200 && into.count() < (recording == 1 ? 5u : 1u); ++round)
                Pump(50);
            if (recording == 1) {
                path = static_cast<const char *>(m.recordPath);
                before = into.count();
                const auto preview = run("/bin/sh", {"-c", PreviewPipeline(10)});
                status = RunToItsEnd(*preview, &said);
                const size_t at_its_end = into.count();
                for (int round = 0; round < 200 && into.count() < at_its_end + 10; ++round)
                    Pump(50);
                recorded = into.count();
            }
            m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
            panes.when = "after recording " + std::to_string(recording);
            const size_t at_the_stop = panes.pictures;
            panes.Watch(800);
            panes.WatchUntil(at_the_stop + 5, 10000);
        }
    };
    CMainDlg dlg;
    modal_.main = &dlg;
    dlg.DoModal();
    EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
    EXPECT_EQ(status, 0) << "the preview pipeline ran its frames: " << said;
    EXPECT_GE(recorded, before + 15) << "the recording went on beside the preview and after it";
    const std::vector<std::vector<BYTE>> frames = capturetest::decode_yuv422p(path, kW, kH);
    EXPECT_GE(frames.size() + 1, recorded) << path;
    std::vector<size_t> wrong;
    for (size_t i = 0; i < frames.size(); ++i)
        if (NearestCamera(own, PlanarYuv(frames[i])) != 2)
            wrong.push_back(i);
    EXPECT_TRUE(wrong.empty()) << "frames not camera 3's, of " << frames.size() << ": "
                               << ::testing::PrintToString(wrong);
    EXPECT_GE(panes.pictures, 10u) << "the preview came back after each recording";
    EXPECT_TRUE(panes.wrong.empty()) << ::testing::PrintToString(panes.wrong);
}

// A loaded machine after each stream start of the window's own (of the
// kinds asked for): the window thread makes its first selection of the
// input 200 ms late, and the streaming thread holds frames made before that
// selection (of the camera the device's set-up chose) back until after the
// window has let the input settle.
class LateAfterItsStreams : public CMainDlg {
public:
    bool hold_previews = false, hold_recordings = false;
    std::atomic<bool> resumed{false};  // the recording's capture was let into its file (the test says)

protected:
    // The preview's second frame waits until the selection has settled
    // (300 ms) and a little more, then the third for 200 ms, so that the
    // second is what the grabber holds meanwhile.
    BOOL StartPreviewGraph() override
    {
        const BOOL ok = CMainDlg::StartPreviewGraph();
        if (ok && hold_previews) {
            Arm();
            hold_->HoldBuffer(1, [this] { return selected_.load(); }, 450, 3000);
            hold_->HoldBuffer(2, nullptr, 200, 200);
        }
        return ok;
    }
    // The recording's stream start waits a second (the device sets the
    // stream up late), its second frame until the capture is let into the
    // file, and every selection until then comes late.
    BOOL StartRecordingGraph(const CaptureParams &params) override
    {
        if (hold_recordings)
            MediaTestDelayStreamStarts(1, 1000);
        const BOOL ok = CMainDlg::StartRecordingGraph(params);
        if (ok && hold_recordings) {
            Arm();
            late_ = false;
            late_recording_ = true;
            resumed = false;
            hold_->HoldBuffer(1, [this] { return resumed.load(); }, 100, 5000);
        }
        return ok;
    }
    void SelectInput(int index) override
    {
        if (late_ || (late_recording_ && recording && !resumed)) {
            late_ = false;
            Pause(200);
        }
        CMainDlg::SelectInput(index);
        selected_ = true;
    }

private:
    void Arm()
    {
        hold_ = std::make_unique<capturetest::StreamHold>(m_graph.m_pGraph, u"Capture Source", u"Capture");
        EXPECT_TRUE(hold_->attached());
        selected_ = false;
        late_ = true;
    }
    std::unique_ptr<capturetest::StreamHold> hold_;
    std::atomic<bool> selected_{false};
    bool late_ = false, late_recording_ = false;  // the next selection; each until the capture was let in
};

// The preview's stream start after each recording sets the device's front
// end up again, which selects the first camera, until the viewer selects the
// fixed channel's input again; the frames taken until then go, however late
// they come. Six recordings of CH3, each stopped by the record box, on a
// machine that holds the window and the frames back after each stream start:
// from each stop on, every picture CH3's pane holds is camera 3's (the panes
// without their titles and clocks, by the Overlay button).
TEST_F(ViewerOnHost, AfterEachStopTheFixedChannelsPaneHoldsOnlyItsOwnCamera)
{
    start_host();
    std::string why;
    ASSERT_TRUE(MediaChooseDeviceMode("Tessavue", &why)) << why;
    std::array<std::array<double, 3>, 4> own{};
    PaneWatch panes(own);
    LateAfterItsStreams dlg;
    modal_.script = [&](CMainDlg &m) {
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_OVERLAYS, BN_CLICKED), 0);
        ASSERT_EQ(m.overlaysOn, 0);
        ASSERT_TRUE(FourCameraPictures(&own)) << "four different pictures";
        ASSERT_NO_FATAL_FAILURE(FixChannel3(m));
        dlg.hold_previews = true;
        panes.Watch(300);
        for (int recording = 1; recording <= 6; ++recording) {
            m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
            ASSERT_EQ(m.recording, 1) << (g_boxes.empty() ? "" : g_boxes.back());
            Pump(400);
            m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
            ASSERT_EQ(m.recording, 0);
            // (the recording turned the fixed channel into turning: back to it)
            ASSERT_NO_FATAL_FAILURE(FixChannel3(m));
            panes.when = "after recording " + std::to_string(recording);
            const size_t at_the_stop = panes.pictures;
            panes.Watch(600);
            panes.WatchUntil(at_the_stop + 2, 10000);
        }
    };
    modal_.main = &dlg;
    dlg.DoModal();
    EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
    EXPECT_GE(panes.pictures, 12u) << "the preview came back after each recording";
    EXPECT_TRUE(panes.wrong.empty()) << ::testing::PrintToString(panes.wrong);
}

// The device sets up the stream of a recording's start (which resets its
// input switch) late, and the frames made before the window selects the
// recorded channel's input come late too: AUTO TURNING with CH2's pane
// chosen, then FIXED CH3, a recording each. Every frame of each file, from
// its first, read back by a decoder, is its channel's camera's.
TEST_F(ViewerOnHost, ARecordingHoldsItsChannelsCameraFromItsFirstFrame)
{
    start_host();
    std::string why;
    ASSERT_TRUE(MediaChooseDeviceMode("Tessavue", &why)) << why;
    std::array<std::array<double, 3>, 4> own{};
    LateAfterItsStreams dlg;
    struct Recorded {
        const char *what;
        size_t camera;  // 0-3
        std::string path;
        size_t counted = 0;
    };
    std::vector<Recorded> recorded{{"AUTO TURNING CH2", 1, {}}, {"FIXED CH3", 2, {}}};
    modal_.script = [&](CMainDlg &m) {
        ASSERT_TRUE(FourCameraPictures(&own)) << "four different pictures";
        for (Recorded &r : recorded) {
            if (r.camera == 1)
                m.SendDlgItemMessage(IDC_CAMERA_CH2, BM_CLICK, 0, 0);
            else
                ASSERT_NO_FATAL_FAILURE(FixChannel3(m));
            dlg.hold_recordings = true;
            m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
            dlg.hold_recordings = false;
            ASSERT_EQ(m.recording, 1) << (g_boxes.empty() ? "" : g_boxes.back());
            ASSERT_EQ(m.currentChannel, r.camera + 1) << r.what;
            r.path = static_cast<const char *>(m.recordPath);
            capturetest::PinCounter into(m.m_graph.m_pGraph, u"Compressor", u"sink");
            for (int round = 0; round < 1000 && m.resumeCapturePending; ++round)
                Pump(10);
            dlg.resumed = true;
            for (int round = 0; round < 200 && into.count() < 25; ++round)
                Pump(50);
            m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
            r.counted = into.count();
            MediaTestDelayStreamStarts(0, 0);
        }
    };
    modal_.main = &dlg;
    dlg.DoModal();
    EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
    for (const Recorded &r : recorded) {
        SCOPED_TRACE(r.what);
        EXPECT_GE(r.counted, 25u);
        const std::vector<std::vector<BYTE>> frames = capturetest::decode_yuv422p(r.path, kW, kH);
        EXPECT_GE(frames.size() + 1, r.counted) << r.path;
        std::string cameras;
        for (const std::vector<BYTE> &f : frames)
            cameras += std::to_string(NearestCamera(own, PlanarYuv(f)) + 1);
        EXPECT_EQ(cameras, std::string(frames.size(), static_cast<char>('1' + r.camera))) << "the frames by camera";
    }
}

}  // namespace
