// Recording from the simulated device in real time: the window's own
// compressor choice (the machine's default) records the fixed channel's
// input into the next free numbered file; the file plays, holds the frames
// that went into the compressor and shows the chosen input's picture, and an
// earlier recording stays as it was. Paths chosen in System settings take
// the next recordings, each file whole; a device lost during a recording
// ends it as a stop does, told once. Channel descriptions with blanks are
// kept, shown and stamped whole as the recording's title.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include <sodium.h>

#include "capture_fixture.h"
#include "dialog_ids.h"
#include "engine/login_store.h"
#include "engine/user_folders.h"
#include "gpio/test.h"
#include "media/test.h"
#include "jpeg_support.h"
#include "engine/title_settings.h"
#include "main_window_fixture.h"
#include "orv_build_paths.h"

namespace {

using namespace windowtest;

constexpr int kDescriptions[4] = {IDC_CH_DESCRIPTION_1, IDC_CH_DESCRIPTION_2, IDC_CH_DESCRIPTION_3,
                                  IDC_CH_DESCRIPTION_4};

// The build's title filter registered in this process while the object
// lives, then taken out of the registry, so that later cases record without
// it as before.
class TitleFilter {
public:
    TitleFilter()
    {
        GError *error = nullptr;
        plugin_ = gst_plugin_load_file(NYTITLE_PLUGIN, &error);
        EXPECT_NE(plugin_, nullptr) << (error != nullptr ? error->message : "");
        if (error != nullptr)
            g_error_free(error);
    }
    ~TitleFilter()
    {
        if (plugin_ == nullptr)
            return;
        gst_registry_remove_plugin(gst_registry_get(), plugin_);
        gst_object_unref(plugin_);
    }
    TitleFilter(const TitleFilter &) = delete;
    TitleFilter &operator=(const TitleFilter &) = delete;

private:
    GstPlugin *plugin_ = nullptr;
};

// The luma bytes of a YUY2 frame (top-down) that differ from the title's
// mask upright in its top-left rows, as the title filter stamps it
// (SIZE_MAX for a frame of another size).
size_t TitleMisses(const std::vector<BYTE> &frame, const char *title)
{
    if (frame.size() != static_cast<size_t>(kW) * kH * 2)
        return SIZE_MAX;
    int tw = 0, th = 0;
    OverlayMask *text = RenderTextMask(title, &tw, &th);
    size_t misses = 0;
    for (int r = 0; r < th && r < kH; ++r)
        for (int c = 0; c < tw && c < kW; ++c) {
            const BYTE v = text[r * tw + c];
            if (v != OVERLAY_TRANSPARENT)
                misses += frame[static_cast<size_t>(th - 1 - r) * kW * 2 + static_cast<size_t>(c) * 2] != v;
        }
    std::free(text);
    return misses;
}

// The window on the device host's simulated device, on the real clock, in
// folders of its own; the test's script runs in it and it is closed.
class MainWindowRecording : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterViewerResources(); }

    void SetUp() override
    {
        folders_.emplace("vistrel-record-");
        home_ = folders_->path();
        video_ = home_ + "/data/vistrel/Video";
        std::string error;
        MediaTestHostShutdown(); /* a fresh device, whatever an earlier test did to the last one */
        ASSERT_TRUE(mediatest::start_host(&error)) << error;
        live_.Enter(modal_);
    }

    void TearDown() override
    {
        NyTestClose(); /* the input switch's handle on the device */
        MediaTestHostShutdown();
        live_.Leave();
        folders_.reset();
    }

    void RunWindow()
    {
        CMainDlg dlg;
        modal_.main = &dlg;
        dlg.DoModal();
    }

    // The record box starts a recording and, once `frames` frames went into
    // the compressor, `then` runs (by default the box stops it). The file
    // recorded into ("" when none started).
    static std::string Record(CMainDlg &m, size_t frames, const std::function<void()> &then = nullptr)
    {
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
        EXPECT_EQ(m.recording, 1) << (g_boxes.empty() ? "" : g_boxes.back());
        if (m.recording == 0 || m.m_graph.m_pGraph == nullptr)
            return "";
        const std::string path = static_cast<const char *>(m.recordPath);
        capturetest::PinCounter into(m.m_graph.m_pGraph, u"Compressor", u"sink");
        for (int round = 0; round < 200 && into.count() < frames; ++round)
            Pump(50);
        EXPECT_GE(into.count(), frames);
        if (then)
            then();
        else
            m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
        return path;
    }

    void ChoosePath(CMainDlg &m, const std::string &path) { ChooseRecordPath(modal_, m, path); }

    // Whether the preview runs again: a frame reaches the grabber (within
    // ten seconds).
    static bool PreviewRuns(CMainDlg &m)
    {
        for (int round = 0; round < 200; ++round) {
            if (m.m_graph.m_pGraph != nullptr &&
                CGrabberCallback::FrameAccess(m.m_graph.m_GrabberCallback).Buffer() != nullptr)
                return true;
            Pump(50);
        }
        return false;
    }

    std::string Counter() const { return enginetest::ReadFile(home_ + "/config/vistrel/Tovane.inf"); }

    // The frames of a file's one video stream (-1 when it is not one
    // playable video stream).
    static long FramesIn(const std::string &path)
    {
        const std::vector<std::string> streams = capturetest::probe_streams(path);
        if (streams.size() != 1 || streams[0].find(",video,") == std::string::npos)
            return -1;
        return std::stol(streams[0].substr(streams[0].rfind(',') + 1));
    }

    std::optional<UserFolders> folders_;
    std::string home_, video_;
    Modal modal_;
    LiveWindow live_;
};

TEST_F(MainWindowRecording, RecordsTheFixedChannelsInputIntoTheNextFreeFile)
{
    const std::string &home = home_, &video = video_;
    std::string recorded_path;
    size_t delivered = 0;
    std::array<std::array<double, 3>, 4> inputs{};
    modal_.script = [&](CMainDlg &m) {
        m.overlaysOn = 0;
        /* Every channel's copy holds its input's picture (turning visits all
         * four); the four pictures differ. */
        ASSERT_TRUE(FourCameraPictures(&inputs)) << "four different pictures";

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
    RunWindow();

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
    for (size_t i : {size_t{5}, frames.size() / 2, frames.size() - 2})
        EXPECT_EQ(NearestCamera(inputs, PlanarYuv(frames[i])), 2u) << "frame " << i;
}

// Record, choose another path in System settings by its controls, record
// again: a name of the user's own, then a numbered file in another folder;
// each takes the next recording, the window's path edit shows it, and every
// file is whole.
TEST_F(MainWindowRecording, EachPathChosenInSystemSettingsTakesTheNextRecording)
{
    engine::SetPasswordHashLimits(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
    ASSERT_TRUE(engine::WriteLoginStore(engine::ViewerConfigFile(engine::kLoginStoreName), "secret pass phrase", "Admin"));
    engine::SetPasswordHashLimits(crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE);
    const std::string clips = home_ + "/Clips";
    ASSERT_TRUE(engine::MakePrivateFolder(clips));
    const std::string chosen[] = {clips + "/Night.avi", clips + "/REC-00001.avi"};
    std::vector<std::string> recorded;
    modal_.script = [&](CMainDlg &m) {
        FixChannel1(m);
        recorded.push_back(Record(m, 15));
        for (const std::string &path : chosen) {
            ChoosePath(m, path);
            CString shown;
            m.GetDlgItemText(IDC_RECORD_PATH, shown);
            EXPECT_EQ(std::string(shown), path) << "the window's path edit";
            recorded.push_back(Record(m, 15));
        }
    };
    RunWindow();
    EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
    EXPECT_EQ(recorded, (std::vector<std::string>{video_ + "/REC-00000.avi", chosen[0], chosen[1]}));
    for (const std::string &path : recorded)
        EXPECT_GE(FramesIn(path), 10) << path << ": one whole video stream";
}

// System settings name a path where no file can be made (the folder /proc
// takes none): Record fails as a start whose graph fails does, with its
// message and the preview back, names no device loss and raises no alarm,
// and the counter stays where it was; the next start, numbered in that
// folder, fails the same way and leaves the counter too.
TEST_F(MainWindowRecording, APathWhereNoFileCanBeMadeFailsTheStartAndLeavesTheCounter)
{
    engine::SetPasswordHashLimits(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
    ASSERT_TRUE(engine::WriteLoginStore(engine::ViewerConfigFile(engine::kLoginStoreName), "secret pass phrase", "Admin"));
    engine::SetPasswordHashLimits(crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE);
    std::string counter;
    std::vector<std::string> asked, counters;
    std::vector<std::vector<std::string>> told;
    modal_.script = [&](CMainDlg &m) {
        FixChannel1(m);
        enginetest::WriteFile(home_ + "/config/vistrel/Tovane.inf", "5");
        ChoosePath(m, "/proc/myrec.avi");
        counter = Counter();
        for (int attempt = 0; attempt < 2; ++attempt) {
            g_boxes.clear();
            m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
            EXPECT_EQ(m.recording, 0);
            CString shown;
            m.GetDlgItemText(IDC_RECORD_PATH, shown);
            asked.push_back(static_cast<const char *>(shown));
            EXPECT_TRUE(PreviewRuns(m)) << "the preview is back";
            Pump(1500); /* a loss would be told by now */
            told.push_back(g_boxes);
            counters.push_back(Counter());
            EXPECT_EQ(m.alarmOn, 0) << "no alarm";
            EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(m.m_hWnd, IDC_RECORD_INDICATOR)));
        }
    };
    RunWindow();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], "/proc/myrec.avi");
    EXPECT_EQ(asked[1].rfind("/proc/REC-", 0), 0u) << asked[1];
    const std::vector<std::string> failed = {
        "Error|Cannot set output file", /* the capture graph's own box */
        "Tessavue|Failed to capture AVI file.Stopping capture!\r\n\r\nThe selected compressor may not be compatible "
        "with this content.\r\n"};
    for (const std::vector<std::string> &boxes : told)
        EXPECT_EQ(boxes, failed);
    EXPECT_EQ(counters, (std::vector<std::string>{counter, counter})) << "the counter stays";
}

// A recording that got no frame is no recording: stopped before its stream
// was let through, it leaves no file and gives its number back; stopped just
// as its stream was let through, or cut by a device lost before its first
// frame, it leaves either no file (and its number) or a whole file that
// plays. Every file left in the folder plays.
TEST_F(MainWindowRecording, ARecordingThatGotNoFrameLeavesNoFileAndGivesItsNumberBack)
{
    struct Attempt {
        std::string path, counter_before, counter_after;
        bool file = false;
        long frames = -1;
    };
    std::vector<Attempt> attempts;
    auto attempt = [&](CMainDlg &m, const std::function<void()> &then) {
        Attempt a;
        a.counter_before = Counter();
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
        EXPECT_EQ(m.recording, 1) << (g_boxes.empty() ? "" : g_boxes.back());
        a.path = static_cast<const char *>(m.recordPath);
        then();
        EXPECT_EQ(m.recording, 0);
        a.counter_after = Counter();
        a.file = ::access(a.path.c_str(), F_OK) == 0;
        a.frames = a.file ? FramesIn(a.path) : -1;
        attempts.push_back(a);
    };
    modal_.script = [&](CMainDlg &m) {
        FixChannel1(m);
        enginetest::WriteFile(home_ + "/config/vistrel/Tovane.inf", "3");
        auto stop = [&] { m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0); };
        /* Stopped at once: the stream was never let through. */
        attempt(m, stop);
        /* Stopped as the status tick lets the stream through. */
        attempt(m, [&] {
            for (int round = 0; round < 400 && m.resumeCapturePending; ++round)
                Pump(5);
            EXPECT_EQ(m.resumeCapturePending, 0);
            stop();
        });
        /* The device lost before the stream was let through. */
        attempt(m, [&] {
            MediaTestHostRemoveDevice();
            for (int round = 0; round < 600 && g_boxes.empty(); ++round)
                Pump(25);
        });
    };
    RunWindow();
    ASSERT_EQ(attempts.size(), 3u);
    EXPECT_EQ(g_boxes,
              std::vector<std::string>{"Tessavue|ERROR during capture AVI file (Device Lost).Stopping capture!\r\n"});
    EXPECT_EQ(attempts[0].path, video_ + "/REC-00003.avi");
    EXPECT_FALSE(attempts[0].file) << "a recording stopped before its first frame leaves no file";
    EXPECT_EQ(attempts[0].counter_after, "3") << "and gives its number back";
    for (size_t i = 1; i < attempts.size(); ++i) {
        const Attempt &a = attempts[i];
        SCOPED_TRACE(a.path);
        if (a.file) {
            EXPECT_GE(a.frames, 1) << "a file left is a whole one that plays";
            EXPECT_EQ(std::stoi(a.counter_after), std::stoi(a.counter_before) + 1);
        } else {
            EXPECT_EQ(a.counter_after, a.counter_before) << "no file: its number given back";
        }
    }
    std::string listing;
    mediatest::run("ls '" + video_ + "'", &listing);
    std::istringstream names(listing);
    for (std::string name; std::getline(names, name);) {
        if (!name.empty()) {
            EXPECT_GE(FramesIn(video_ + "/" + name), 1) << name << " plays";
        }
    }
}

// Descriptions with blanks, typed into Channel Settings, are written whole,
// shown whole in the panes and in the dialog again, kept by a second OK and
// by a restart, and a recording of the channel is stamped with its whole
// description as the title.
TEST_F(MainWindowRecording, DescriptionsWithBlanksAreKeptShownAndTitleTheRecording)
{
    const TitleFilter filter;
    const std::array<std::string, 4> typed = {"Front door", "Back yard", "Gate by the road", ""};
    const std::string ini = home_ + "/config/vistrel/Tovane.ini";
    std::vector<std::array<std::string, 4>> shown_in_dialog;
    std::vector<std::array<std::string, 4>> labels;
    std::vector<std::string> files;
    auto channel_settings = [&](CMainDlg &m, bool type) {
        modal_.other_dialog = [&](CDialog &d) {
            std::array<std::string, 4> shown;
            for (int ch = 0; ch < 4; ++ch) {
                CString text;
                d.GetDlgItemText(kDescriptions[ch], text);
                shown[static_cast<size_t>(ch)] = text.GetString();
                if (type)
                    d.SetDlgItemText(kDescriptions[ch], typed[static_cast<size_t>(ch)].c_str());
            }
            shown_in_dialog.push_back(shown);
            d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CH_OK, BN_CLICKED), 0);
        };
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CHANNEL_SETTINGS, BN_CLICKED), 0);
        modal_.other_dialog = nullptr;
        files.push_back(enginetest::ReadFile(ini));
    };
    auto note_labels = [&] {
        std::array<std::string, 4> now;
        for (int ch = 0; ch < 4; ++ch)
            now[static_cast<size_t>(ch)] = GetChannelOverlay(ch)->label;
        labels.push_back(now);
    };
    modal_.script = [&](CMainDlg &m) {
        channel_settings(m, true);
        note_labels();
        channel_settings(m, false);
        note_labels();
    };
    RunWindow();

    /* The restart: the panes, and a recording of CH3 with the title filter. */
    TitleSettings settings{};
    std::string title_set;
    std::vector<std::vector<BYTE>> stamped_frames;
    modal_.script = [&](CMainDlg &m) {
        note_labels();
        for (int round = 0; round < 200 && CopyYuv(GetChannelOverlay(2)->frame)[0] < 20; ++round)
            Pump(50);
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CAMERA_CH3, BN_CLICKED), 0);
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_TURNING_FIXED, BN_CLICKED), 0);
        Pump(300);
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
        ASSERT_EQ(m.recording, 1) << (g_boxes.empty() ? "" : g_boxes.back());
        ASSERT_NE(m.m_graph.m_pGraph, nullptr);
        ASSERT_NE(m.m_graph.m_pTitleSettings, nullptr) << "the title filter is in the recording graph";
        ASSERT_EQ(m.m_graph.m_pTitleSettings->GetSettings(&settings), S_OK);
        if (settings.description != nullptr)
            title_set = settings.description;
        capturetest::PinCounter stamped(m.m_graph.m_pGraph, u"NyTitle Overlay Filter", u"src");
        stamped.keep(3);
        for (int round = 0; round < 200 && stamped.count() < 3; ++round)
            Pump(50);
        stamped_frames = stamped.frames();
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
    };
    RunWindow();

    const std::string whole = "Front door\nBack yard\nGate by the road\n\n1\n15\n1\n";
    EXPECT_EQ(files, (std::vector<std::string>{whole, whole})) << "written whole, and again by an OK of what it shows";
    ASSERT_EQ(shown_in_dialog.size(), 2u);
    EXPECT_EQ(shown_in_dialog[1], typed) << "the dialog shows what was typed";
    const std::array<std::string, 4> whole_labels = {"CH1 Front door", "CH2 Back yard", "CH3 Gate by the road",
                                                     "CH4 "};
    EXPECT_EQ(labels, (std::vector<std::array<std::string, 4>>{whole_labels, whole_labels, whole_labels}))
        << "after each OK and after the restart";
    EXPECT_EQ(settings.channel, 2);
    EXPECT_EQ(title_set, "Gate by the road");
    ASSERT_EQ(stamped_frames.size(), 3u);
    for (const std::vector<BYTE> &frame : stamped_frames)
        EXPECT_EQ(TitleMisses(frame, "CH3 Gate by the road"), 0u) << "the recorded frames carry the whole title";
}

// A box that stays open a while, as a person reads it: the window's timers
// go on meanwhile; the deepest nesting of boxes is kept.
int g_box_depth = 0, g_deepest_box = 0;
void ReadSlowly(void *, const UI_DIALOG_REQUEST *request, UI_DIALOG_ANSWER *answer)
{
    RecordBox(nullptr, request, answer);
    g_deepest_box = std::max(g_deepest_box, ++g_box_depth);
    Pump(1000);
    --g_box_depth;
}

// The device leaves the bus during a recording: afterwards the window is as
// after a stopped recording (the record box enabled and clear, the
// indicator gone, the locked controls free), the user is told once, and the
// frames recorded so far are a whole file.
TEST_F(MainWindowRecording, ADeviceLostDuringARecordingEndsItAsAStopDoesToldOnce)
{
    g_box_depth = g_deepest_box = 0;
    UiSetDialogHook(ReadSlowly, nullptr);
    std::string recorded;
    modal_.script = [&](CMainDlg &m) {
        FixChannel1(m);
        recorded = Record(m, 15, [&] {
            MediaTestHostRemoveDevice();
            for (int round = 0; round < 600 && g_boxes.empty(); ++round)
                Pump(25);
            Pump(1500); /* a second message would come by now */
        });
        EXPECT_EQ(m.recording, 0);
        EXPECT_EQ(m.IsDlgButtonChecked(IDC_RECORD), static_cast<UINT>(BST_UNCHECKED));
        for (int id : {IDC_RECORD, IDC_SNAPSHOT, IDC_TIMER_SNAP, IDC_CHANNEL_SETTINGS, IDC_SYSTEM_SETTINGS, IDC_OVERLAYS})
            EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(m.m_hWnd, id))) << id;
        EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(m.m_hWnd, IDC_RECORD_INDICATOR)));
    };
    RunWindow();
    EXPECT_EQ(g_boxes,
              std::vector<std::string>{"Tessavue|ERROR during capture AVI file (Device Lost).Stopping capture!\r\n"});
    EXPECT_EQ(g_deepest_box, 1) << "no message inside another";
    EXPECT_GE(FramesIn(recorded), 10) << recorded;
}


// After a device lost during a recording another one comes: the next
// recording's channel selection switches the new device's inputs on as the
// first start did (the input switch's enable line taken low first, which
// the driver itself never does), rather than only selecting a camera on
// inputs it takes for powered.
TEST_F(MainWindowRecording, TheNextDevicesInputsAreSwitchedOnAfterALoss)
{
    size_t enable_low = 0;
    modal_.script = [&](CMainDlg &m) {
        FixChannel1(m);
        Record(m, 10, [&] {
            MediaTestHostRemoveDevice();
            for (int round = 0; round < 600 && g_boxes.empty(); ++round)
                Pump(25);
        });
        MediaTestHostShutdown(); /* the removed device goes; the next look plugs another in */
        char why[256] = "";
        ASSERT_TRUE(MediaTestHostStart(why, sizeof why)) << why << ": the removed device is still held";
        const size_t from = MediaTestHostRegisterWrites(nullptr, 0);
        Record(m, 10);
        const size_t count = MediaTestHostRegisterWrites(nullptr, 0);
        const auto writes = std::make_unique<unsigned short[][2]>(count);
        const size_t n = std::min(count, MediaTestHostRegisterWrites(writes.get(), count));
        for (size_t i = from; i < n; ++i)
            enable_low += writes[i][0] == 1 && (writes[i][1] & 1) == 0;
    };
    RunWindow();
    EXPECT_EQ(g_boxes,
              std::vector<std::string>{"Tessavue|ERROR during capture AVI file (Device Lost).Stopping capture!\r\n"});
    EXPECT_GE(enable_low, 1u) << "the new device's inputs were never switched on";
}

}  // namespace
