// Another program's property page beside the viewer's stream through the
// device host: orvprops, run as a program with a user preloaded into it who
// clicks the page's buttons, picks "S-Video" and "NTSC /M" and clicks
// "Reset" while the viewer records its fixed channel. The device host
// refuses each: the page shows its "Set" error and, ticked, the input and
// standard the device runs; the recording holds only its camera's frames,
// and it and the next recording state the cameras' rate. A pick of what the
// device runs is made, and the recording beside it keeps its camera too;
// with no program streaming, the same picks switch the device. The viewer's
// own page, under its own stream, sets the standard and restores the
// defaults, and each pane keeps its camera.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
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

const char kSetError[] = "Orvane Plug-In Custom Control Message|Calling Orvane Mini-Driver function \"Set\" error";

// What orvprops' user noted: the message boxes, and the buttons of the
// custom-control page ticked once the clicks were done.
struct PageRun {
    int status = -1;
    std::string said;
    std::vector<std::string> boxes;
    std::set<int> ticked;
    bool ended = false;  // closed with its OK button
};

class PageBesideTheViewer : public ViewerOnHost {
protected:
    // orvprops through the device host, its user clicking the page's
    // controls (decimal ids, separated by commas), the window's messages
    // handled meanwhile (`meanwhile` after each turn).
    PageRun Page(const std::string &clicks, const std::function<void()> &meanwhile = nullptr)
    {
        const std::string user = root + "/page-" + std::to_string(++pages_);
        mkdir(user.c_str(), 0700);
        const std::string command = std::string("exec env -u DISPLAY ORV_DEVICE_MODE=host QT_QPA_PLATFORM=offscreen") +
                                    " ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 LD_PRELOAD=" +
                                    ORVPROPS_USER + " ORVPROPS_USER_FOLDER=" + user +
                                    " ORVPROPS_USER_CLICKS=" + clicks + " " + ORVPROPS + " 2>&1";
        auto program = run("/bin/sh", {"-c", command});
        PageRun r;
        r.status = RunToItsEnd(*program, &r.said, meanwhile);
        std::ifstream report(user + "/report.txt");
        for (std::string line; std::getline(report, line);) {
            std::istringstream words(line);
            std::string kind;
            words >> kind;
            if (kind == "box") {
                r.boxes.push_back(line.substr(4));
            } else if (kind == "control") {
                int id = 0, visible = 0, enabled = 0, checked = 0;
                words >> id >> visible >> enabled >> checked;
                if (checked != 0)
                    r.ticked.insert(id);
            } else if (line == "end ok") {
                r.ended = true;
            }
        }
        return r;
    }

    // The custom-control set's video source of the device (0 composite, 1 S-video).
    static ULONG Source(const ks::Filter &filter)
    {
        CustomControlBlock b{};
        b.Property.Set = PROPSETID_VIDCAP_CUSTOMCONTROL;
        b.Property.Id = KSPROPERTY_CUSTOMCONTROL_VIDEO_SOURCE;
        ULONG returned = 0;
        EXPECT_EQ(filter.property(KSPROPERTY_TYPE_GET, &b, sizeof b, &b, sizeof b, &returned), ERROR_SUCCESS);
        return b.ulVideoSource;
    }

private:
    int pages_ = 0;
};

// The page's buttons: "NTSC /M", "PAL /BDGHI", "Composite Video", "S-Video", "Reset".
constexpr int kNtsc = 1001, kPal = 1002, kComposite = 1011, kSvideo = 1012, kReset = 1340;

std::string Clicks(std::initializer_list<int> ids)
{
    std::string text;
    for (int id : ids)
        text += (text.empty() ? "" : ",") + std::to_string(id);
    return text;
}

// A recording's rate and frames as ffprobe reads them ("25/1", 40).
void ExpectRecorded(const std::string &path, size_t counted)
{
    std::string out;
    ASSERT_EQ(mediatest::run("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                             "stream=r_frame_rate,nb_read_frames -of csv=p=0 '" + path + "'",
                             &out),
              0)
        << out;
    EXPECT_EQ(out.rfind("25/1,", 0), 0u) << path << ": " << out;
    const long frames = std::atol(out.substr(out.find(',') + 1).c_str());
    EXPECT_LE(std::labs(frames - static_cast<long>(counted)), 1) << path << ": " << out << " of " << counted;
}

TEST_F(PageBesideTheViewer, IsRefusedAndChangesNothingUnderARecording)
{
    start_host();
    std::string why;
    ASSERT_TRUE(MediaChooseDeviceMode("Tessavue", &why)) << why;
    ks::Filter filter;
    ASSERT_NO_FATAL_FAILURE(open_the_device(&filter));
    std::array<std::array<double, 3>, 4> own{};
    PageRun refused, unchanged;
    std::vector<std::pair<std::string, size_t>> recordings;  // path, frames counted into it
    ULONG standard_during = 0, source_during = 0;
    modal_.script = [&](CMainDlg &m) {
        ASSERT_TRUE(FourCameraPictures(&own)) << "four different pictures";
        ASSERT_NO_FATAL_FAILURE(FixChannel3(m));
        for (int recording = 1; recording <= 2; ++recording) {
            m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
            ASSERT_EQ(m.recording, 1) << (g_boxes.empty() ? "" : g_boxes.back());
            ASSERT_NE(m.m_graph.m_pGraph, nullptr);
            const std::string path = static_cast<const char *>(m.recordPath);
            capturetest::PinCounter into(m.m_graph.m_pGraph, u"Compressor", u"sink");
            for (int round = 0; round < 200 && into.count() < 5; ++round)
                Pump(50);
            if (recording == 1) {
                refused = Page(Clicks({kSvideo, kNtsc, kReset}));
                standard_during = decoder_standard(filter);
                source_during = Source(filter);
            } else {
                unchanged = Page(Clicks({kComposite, kPal}));
            }
            // a second of frames after the page
            const size_t after = into.count();
            for (int round = 0; round < 200 && into.count() < after + 25; ++round)
                Pump(50);
            m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
            recordings.emplace_back(path, into.count());
        }
    };
    CMainDlg dlg;
    modal_.main = &dlg;
    dlg.DoModal();
    EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
    // The page: each pick refused with its "Set" error, and the device's
    // standard and input ticked; a pick of those is made.
    EXPECT_EQ(refused.status, 0) << refused.said;
    EXPECT_TRUE(refused.ended);
    EXPECT_EQ(refused.boxes, (std::vector<std::string>{kSetError, kSetError, kSetError}));
    EXPECT_EQ(refused.ticked, (std::set<int>{kPal, kComposite})) << "the page shows what the device runs";
    EXPECT_EQ(unchanged.status, 0) << unchanged.said;
    EXPECT_TRUE(unchanged.boxes.empty()) << unchanged.boxes.front();
    EXPECT_EQ(unchanged.ticked, (std::set<int>{kPal, kComposite}));
    EXPECT_EQ(standard_during, static_cast<ULONG>(KS_AnalogVideo_PAL_B));
    EXPECT_EQ(source_during, 0u);
    // Every frame of the recordings is camera 3's, at the cameras' rate.
    ASSERT_EQ(recordings.size(), 2u);
    for (const auto &[path, counted] : recordings) {
        SCOPED_TRACE(path);
        EXPECT_GE(counted, 30u);
        ExpectRecorded(path, counted);
        const std::vector<std::vector<BYTE>> frames = capturetest::decode_yuv422p(path, kW, kH);
        EXPECT_GE(frames.size() + 1, counted);
        std::vector<size_t> wrong;
        for (size_t i = 0; i < frames.size(); ++i)
            if (NearestCamera(own, PlanarYuv(frames[i])) != 2)
                wrong.push_back(i);
        EXPECT_TRUE(wrong.empty()) << "frames not camera 3's, of " << frames.size() << ": "
                                   << ::testing::PrintToString(wrong);
    }
}

// The viewer turns through its four channels while the page is clicked,
// each pick in turn ("S-Video", "NTSC /M", "Reset" and back): every picture
// a pane holds, during the clicks and for a round of the four channels
// after them, is its own camera's.
TEST_F(PageBesideTheViewer, ThePanesKeepTheirCamerasWhileItIsClicked)
{
    start_host();
    std::string why;
    ASSERT_TRUE(MediaChooseDeviceMode("Tessavue", &why)) << why;
    ks::Filter filter;
    ASSERT_NO_FATAL_FAILURE(open_the_device(&filter));
    std::array<std::array<double, 3>, 4> own{};
    PaneWatch panes(own);
    PageRun r;
    modal_.script = [&](CMainDlg &) {
        ASSERT_TRUE(FourCameraPictures(&own)) << "four different pictures";
        panes.when = "while the page was clicked";
        r = Page(Clicks({kSvideo, kComposite, kNtsc, kPal, kReset, kSvideo, kComposite, kNtsc, kPal, kReset}),
                 [&] { panes.Look(); });
        panes.when = "after the page";
        panes.Watch(3000);
        panes.WatchUntil(20, 15000);
    };
    CMainDlg dlg;
    modal_.main = &dlg;
    dlg.DoModal();
    EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
    EXPECT_EQ(r.status, 0) << r.said;
    EXPECT_EQ(r.boxes, std::vector<std::string>(6, kSetError)) << "S-Video, NTSC /M and Reset, twice";
    EXPECT_EQ(r.ticked, (std::set<int>{kPal, kComposite}));
    EXPECT_EQ(decoder_standard(filter), static_cast<ULONG>(KS_AnalogVideo_PAL_B));
    EXPECT_GE(panes.pictures, 20u) << "the panes went on taking pictures";
    EXPECT_TRUE(panes.wrong.empty()) << ::testing::PrintToString(panes.wrong);
}

// With no program streaming, the page's picks switch the device, and the
// page shows them ticked.
TEST_F(PageBesideTheViewer, WithNoStreamSwitchesTheDevice)
{
    start_host();
    ks::Filter filter;
    ASSERT_NO_FATAL_FAILURE(open_the_device(&filter));
    const PageRun r = Page(Clicks({kSvideo, kNtsc}));
    EXPECT_EQ(r.status, 0) << r.said;
    EXPECT_TRUE(r.ended);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
    EXPECT_EQ(r.ticked, (std::set<int>{kNtsc, kSvideo}));
    EXPECT_EQ(decoder_standard(filter), static_cast<ULONG>(KS_AnalogVideo_NTSC_M));
    EXPECT_EQ(Source(filter), 1u);
}

// The viewer's own DEVICE PROPERTIES page (the frame it opens on its
// capture filter), clicked by its user while the viewer turns through its
// four channels: "PAL /BDGHI" (the standard the device runs, set again) and
// "Reset", each twice, go through under the viewer's own stream without a
// message, and every picture a pane holds, during the clicks and for a
// round of the four channels after them, is its own camera's.
struct OwnPage {
    PaneWatch *panes = nullptr;
    std::vector<int> clicked;
};

void ClickOwnPage(void *context, HWND frame)
{
    auto &own = *static_cast<OwnPage *>(context);
    HWND page = nullptr;
    for (HWND w = GetWindow(frame, GW_CHILD); w != nullptr && page == nullptr; w = GetWindow(w, GW_HWNDNEXT))
        if (GetDlgItem(w, kReset) != nullptr)
            page = w;
    for (const int id : {kPal, kReset, kPal, kReset}) {
        if (page == nullptr || GetDlgItem(page, id) == nullptr)
            break;
        SendMessage(GetDlgItem(page, id), BM_CLICK, 0, 0);
        own.clicked.push_back(id);
        own.panes->Watch(1500);
    }
    UiTestKey(VK_ESCAPE);
}

TEST_F(PageBesideTheViewer, TheViewersOwnPageLeavesEachPaneItsCamera)
{
    start_host();
    std::string why;
    ASSERT_TRUE(MediaChooseDeviceMode("Tessavue", &why)) << why;
    std::array<std::array<double, 3>, 4> own{};
    PaneWatch panes(own);
    OwnPage page;
    page.panes = &panes;
    modal_.script = [&](CMainDlg &m) {
        ASSERT_TRUE(FourCameraPictures(&own)) << "four different pictures";
        panes.when = "while its own page was clicked";
        const UI_MODAL_HOOK before = UiTestSetModalHook(ClickOwnPage, &page);
        m.SendDlgItemMessage(IDC_PROPERTIES, BM_CLICK, 0, 0);
        UiTestSetModalHook(before, nullptr);
        panes.when = "after its own page";
        panes.Watch(3000);
        panes.WatchUntil(20, 15000);
    };
    CMainDlg dlg;
    modal_.main = &dlg;
    dlg.DoModal();
    EXPECT_EQ(page.clicked, (std::vector<int>{kPal, kReset, kPal, kReset})) << "the frame showed the page";
    EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
    EXPECT_GE(panes.pictures, 20u) << "the panes went on taking pictures";
    EXPECT_TRUE(panes.wrong.empty()) << ::testing::PrintToString(panes.wrong);
}

}  // namespace
