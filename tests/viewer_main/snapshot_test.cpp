// The main window's snapshots: the mosaic BMP byte for byte, the Snap Shot
// button writing BMP and JPEG files (a file is replaced only by a complete
// new picture), and timed snapshots on the virtual clock: their schedules,
// the end of a schedule, and failing writes reported once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "engine/system.h"
#include "jpeg_support.h"
#include "main_window_fixture.h"

namespace {

using namespace windowtest;

// The save dialog's answer (a path, and the type chosen: 0 leaves the one
// shown first), and a frame tick run while it is open (as the real dialog's
// own loop would).
std::string g_save_path;
DWORD g_save_type = 0;
int g_save_dialogs = 0;

void SaveDialog(void *, const UI_DIALOG_REQUEST *request, UI_DIALOG_ANSWER *answer)
{
    if (request->Kind != UiDialogSaveFile) {
        RecordBox(nullptr, request, answer);
        return;
    }
    ++g_save_dialogs;
    EXPECT_STREQ(request->Text, "SnapCap");
    EXPECT_STREQ(request->DefaultExtension, "*.jpg");
    EXPECT_STREQ(request->Filter, "JPG Files (*.jpg)|*.jpg|BMP Files (*.bmp)|*.bmp|");
    EXPECT_EQ(request->Type & (OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
    UiTestAdvanceClock(CMainDlg::kFramePeriod);
    answer->Result = g_save_path.empty() ? IDCANCEL : IDOK;
    answer->FilterIndex = g_save_type;
    std::snprintf(answer->Path, sizeof answer->Path, "%s", g_save_path.c_str());
}

// Frame copies that differ in every byte: channel, column and row.
BYTE Pattern(int ch, int x, int y, int k) { return static_cast<BYTE>(x * 7 + y * 3 + ch * 61 + k * 29); }

void FillChannels()
{
    for (int ch = 0; ch < 4; ++ch) {
        std::vector<BYTE> f(static_cast<size_t>(kW) * kH * 3);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int k = 0; k < 3; ++k)
                    f[(static_cast<size_t>(y) * kW + x) * 3 + k] = Pattern(ch, x, y, k);
        StoreChannelFrame(f.data(), ch, 0, 0, kW, kH);
    }
}

uint32_t Le32(const std::string &b, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

class SnapshotTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        UiSetDialogHook(SaveDialog, nullptr);
        g_save_dialogs = 0;
        g_save_type = 0;
        /* The wall clock (the schedules' days, the shots' names) runs with
         * the virtual clock from noon today: no clock move of a case reaches
         * another day, whatever time of day the test runs at. */
        std::time_t now = std::time(nullptr);
        std::tm noon{};
        localtime_r(&now, &noon);
        noon.tm_hour = 12;
        noon.tm_min = noon.tm_sec = 0;
        noon.tm_isdst = -1;
        KeTestSetWallClock((static_cast<LONGLONG>(std::mktime(&noon)) + 11644473600LL) * 10000000LL);
    }
    std::string Data(const std::string &sub) const { return home_ + "/data/vistrel" + sub; }
    static std::vector<std::string> List(const std::string &folder)
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(folder, error))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(SnapshotTest, TheMosaicBmpIsLaidOutByteForByte)
{
    ScriptedMainDlg dlg;
    modal_.script = [&](CMainDlg &m) {
        FillChannels();
        const std::string path = Data("/mosaic.bmp");
        ASSERT_TRUE(m.WriteMosaicBmp(path));
        const std::string b = enginetest::ReadFile(path);
        ASSERT_EQ(b.size(), 54u + 640u * 480u * 3u);
        EXPECT_EQ(b.substr(0, 2), "BM");
        const uint32_t header[][2] = {{2, 54 + 640 * 480 * 3}, {6, 0}, {10, 54}, {14, 40}, {18, 640}, {22, 480},
                                      {26, 1 | 24 << 16}, {30, 0}, {34, 0}, {38, 0}, {42, 0}, {46, 0}, {50, 0}};
        for (const auto &h : header)
            EXPECT_EQ(Le32(b, h[0]), h[1]) << "offset " << h[0];
        /* Stored rows 0..239: CH3 | CH4; rows 240..479: CH1 | CH2. */
        size_t mismatches = 0;
        for (int row = 0; row < 2 * kH; ++row)
            for (int x = 0; x < 2 * kW; ++x) {
                const int ch = (row < kH ? 2 : 0) + (x < kW ? 0 : 1);
                for (int k = 0; k < 3; ++k) {
                    const BYTE want = Pattern(ch, x % kW, row % kH, k);
                    mismatches += static_cast<BYTE>(b[54 + (static_cast<size_t>(row) * 2 * kW + x) * 3 +
                                                      static_cast<size_t>(k)]) != want;
                }
            }
        EXPECT_EQ(mismatches, 0u);
    };
    Run(dlg);
}

// The Snap Shot button: a BMP or a JPEG of the mosaic at the chosen path; a
// file already there is replaced only by the complete new picture; without
// a frame tick (recording) nothing is written and the old file stays.
TEST_F(SnapshotTest, SnapShotWritesTheChosenFileWholeOrLeavesTheOldOne)
{
    ScriptedMainDlg dlg;
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<ScriptedMainDlg &>(m);
        d.overlaysOn = 0;
        d.m_graph.m_GrabberCallback.SetExpectedSize(kW * kH * 3);
        d.Feed(Solid(10, 20, 30));
        UiTestAdvanceClock(CMainDlg::kFramePeriod);
        FillChannels();

        /* The file there is replaced after the dialog's question (answered Yes). */
        const std::string bmp = Data("/shot.bmp"), jpg = Data("/shot.jpg");
        enginetest::WriteFile(bmp, "an older picture");
        g_save_path = bmp;
        d.Feed(std::vector<BYTE>(GetChannelOverlay(0)->frame, GetChannelOverlay(0)->frame + kW * kH * 3));
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SNAPSHOT, BN_CLICKED), 0);
        EXPECT_EQ(g_save_dialogs, 1);
        EXPECT_EQ(enginetest::ReadFile(bmp), d.MosaicBmp());
        EXPECT_EQ(d.snapRequested, 0);
        EXPECT_EQ(g_boxes, std::vector<std::string>{"Confirm Save As|shot.bmp already exists.\nDo you want to replace it?"});
        g_boxes.clear();

        /* A name typed without an extension: the type chosen decides the
         * extension and so the writer. */
        const struct {
            DWORD type;
            const char *file;
        } typed[] = {{0, "/typed.jpg"}, {2, "/typed.bmp"}};
        for (const auto &t : typed) {
            g_save_path = Data("/typed");
            g_save_type = t.type;
            d.Feed(Solid(40, 50, 60));
            d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SNAPSHOT, BN_CLICKED), 0);
            const std::string written = enginetest::ReadFile(Data(t.file));
            EXPECT_EQ(written.substr(0, t.type == 2 ? 2 : 3), t.type == 2 ? "BM" : "\xFF\xD8\xFF") << t.file;
        }
        EXPECT_FALSE(enginetest::FileExists(Data("/typed")));
        g_save_type = 0;

        g_save_path = jpg;
        d.Feed(std::vector<BYTE>(GetChannelOverlay(0)->frame, GetChannelOverlay(0)->frame + kW * kH * 3));
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SNAPSHOT, BN_CLICKED), 0);
        enginetest::Picture p;
        ASSERT_TRUE(enginetest::DecodeJpeg(jpg, &p));
        EXPECT_EQ(p.width, 640);
        EXPECT_EQ(p.height, 480);
        EXPECT_TRUE(g_boxes.empty());

        /* No frame tick while recording: nothing written, the file stays. */
        enginetest::WriteFile(jpg, "keep me");
        d.recording = 1;
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SNAPSHOT, BN_CLICKED), 0);
        d.recording = 0;
        EXPECT_EQ(enginetest::ReadFile(jpg), "keep me");
        EXPECT_EQ(g_boxes, std::vector<std::string>{"Confirm Save As|shot.jpg already exists.\nDo you want to replace it?"});
        g_boxes.clear();

        /* A folder that cannot hold the file: the old one stays, one message,
         * no stray temporary file. */
        const std::string blocker = Data("/not-a-folder");
        enginetest::WriteFile(blocker, "x");
        g_save_path = blocker + "/shot.jpg";
        d.Feed(Solid(1, 2, 3));
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SNAPSHOT, BN_CLICKED), 0);
        ASSERT_EQ(g_boxes.size(), 1u);
        EXPECT_EQ(g_boxes[0].rfind("Tessavue|Failed to save the snapshot", 0), 0u) << g_boxes[0];
        for (const std::string &name : List(Data("")))
            EXPECT_EQ(name.find(".snapshot-"), std::string::npos) << name;
        g_save_path.clear();
    };
    Run(dlg);
}

// Timed snapshots on the virtual clock (frame tick and pane redraws resting).
struct Schedule {
    const char *name;
    int interval;
    int sequence;
    int end_day;                  // the schedule's end, in days from today
    BYTE scan;                    // channels with signal
    std::vector<DWORD> waits;     // clock moves (ms) after the button
    std::vector<int> shots;       // shots written after each move
    std::vector<int> boxes;       // messages shown after each move
    const char *first_box;        // the first message's start, or nullptr
    bool running_at_end;
};

const Schedule kSchedules[] = {
    {"a shot every 3 s (at the first status tick past it)", 3, 1, 0, 15, {2800, 600, 3200, 3200}, {0, 1, 2, 3}, {0, 0, 0, 0}, nullptr, true},
    {"the first shot 301 s after the button", 301, 1, 0, 15, {300500, 1000}, {0, 1}, {0, 0}, nullptr, true},
    {"a shot at exactly the interval (a status tick 7 s after the button)", 7, 1, 0, 15, {6999, 1}, {0, 1}, {0, 0},
     nullptr, true},
    {"one shot a day", 3, 0, 1, 15, {3500, 10000}, {1, 1}, {1, 1}, "Tessavue|Finish to timer shot. Save Image To :\n",
     true},
    {"a schedule that ended yesterday", 3, 1, -1, 15, {400, 5000}, {0, 0}, {1, 1},
     "Tessavue|Schedule Date : ", false},
    {"no channel with signal", 3, 1, 0, 0, {5000}, {0}, {1}, "Tessavue|Sorry, you have not any video signal !", false},
};

// One schedule per case, each in a window of its own (shards split the cases).
class TimedSnapshotTest : public SnapshotTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(TimedSnapshotTest, TimedSnapshotsFollowTheirSchedule)
{
    const Schedule &s = kSchedules[GetParam()];
    SCOPED_TRACE(s.name);
    ScriptedMainDlg dlg;
    modal_.script = [&](CMainDlg &m) {
        m.KillTimer(CMainDlg::kFrameTimer);
        for (CVideoPane &pane : m.m_panes)
            pane.EnableRefresh(FALSE);
        m.searching = 0;
        m.scanMask = s.scan;
        m.timerSnapInterval = s.interval;
        m.timerSnapSequence = s.sequence;
        m.timerSnapEnd = m.timerSnapStart + s.end_day * 86400;
        const std::string folder = home_ + "/timed-" + std::to_string(GetParam());
        m.timerSnapPath = (folder + "/TimerCap.bmp").c_str();
        /* The automatic-turning radio restarts the status tick: its ticks
         * come every 350 ms from the button. */
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_TURNING_AUTO, BN_CLICKED), 0);
        m.KillTimer(CMainDlg::kFrameTimer);
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_TIMER_SNAP, BN_CLICKED), 0);
        for (size_t i = 0; i < s.waits.size(); ++i) {
            UiTestAdvanceClock(s.waits[i]);
            EXPECT_EQ(static_cast<int>(List(folder + "/Picture").size()), s.shots[i]) << "after move " << i;
            EXPECT_EQ(static_cast<int>(g_boxes.size()), s.boxes[i]) << "after move " << i;
        }
        if (s.first_box != nullptr) {
            ASSERT_FALSE(g_boxes.empty());
            EXPECT_EQ(g_boxes[0].rfind(s.first_box, 0), 0u) << g_boxes[0];
        }
        EXPECT_EQ(m.timerSnapRunning, s.running_at_end ? 1 : 0);
        /* Starting deleted nothing and wrote no file of its own. */
        EXPECT_FALSE(enginetest::FileExists(folder + "/TimerCap.bmp"));
    };
    Run(dlg);
    g_modal = &modal_;
}

INSTANTIATE_TEST_SUITE_P(EachCase, TimedSnapshotTest, ::testing::Range<size_t>(0, std::size(kSchedules)));

// A folder that cannot be made or written: the first shot fails, timed
// snapshots stop and the user is told once.
TEST_F(SnapshotTest, AFailingTimedShotStopsAndIsReportedOnce)
{
    ScriptedMainDlg dlg;
    modal_.script = [&](CMainDlg &m) {
        m.KillTimer(CMainDlg::kFrameTimer);
        for (CVideoPane &pane : m.m_panes)
            pane.EnableRefresh(FALSE);
        const std::string blocker = home_ + "/plain-file";
        enginetest::WriteFile(blocker, "x");
        m.timerSnapInterval = 1;
        m.timerSnapPath = (blocker + "/TimerCap.bmp").c_str();
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_TIMER_SNAP, BN_CLICKED), 0);
        UiTestAdvanceClock(10000);
        ASSERT_EQ(g_boxes.size(), 1u);
        EXPECT_EQ(g_boxes[0].rfind("Tessavue|Failed to save the timer shot to :\n" + blocker + "/Picture/", 0), 0u)
            << g_boxes[0];
        EXPECT_EQ(m.timerSnapRunning, 0);
        EXPECT_EQ(m.TimedShots(), 0);
        /* A missing folder is made. */
        m.timerSnapPath = (home_ + "/new/deeper/TimerCap.bmp").c_str();
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_TIMER_SNAP, BN_CLICKED), 0);
        UiTestAdvanceClock(1400);
        EXPECT_EQ(m.TimedShots(), 1);
        EXPECT_EQ(List(home_ + "/new/deeper/Picture").size(), 1u);
        EXPECT_EQ(g_boxes.size(), 1u);
    };
    Run(dlg);
}

// Timed shots stop once the volume they go to has less than 50 MB free,
// whatever the program folder's volume has.
TEST_F(SnapshotTest, TimedShotsStopWhenTheVolumeTheyGoToRunsShort)
{
    struct Case {
        const char *what;
        bool pictures_short;  // else the program folder's volume is
    };
    const Case cases[] = {{"the pictures' volume short", true}, {"only the program folder's volume short", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_boxes.clear();
        const std::string pictures = home_ + "/shots";
        engine::System().free_bytes = [&](const std::string &path, uint64_t *bytes) {
            const bool theirs = path.rfind(pictures, 0) == 0;
            *bytes = uint64_t{theirs == c.pictures_short ? 10u : 500u} << 20;
            return true;
        };
        ScriptedMainDlg dlg;
        int running = -1;
        modal_.script = [&](CMainDlg &m) {
            m.KillTimer(CMainDlg::kFrameTimer);
            for (CVideoPane &pane : m.m_panes)
                pane.EnableRefresh(FALSE);
            m.searching = 0;
            m.scanMask = 15;
            m.timerSnapInterval = 3600;
            m.timerSnapPath = (pictures + "/TimerCap.bmp").c_str();
            m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_TIMER_SNAP, BN_CLICKED), 0);
            UiTestAdvanceClock(1000);
            running = m.timerSnapRunning;
        };
        Run(dlg);
        g_modal = &modal_;
        engine::ResetSystem();
        if (c.pictures_short) {
            EXPECT_EQ(running, 0);
            EXPECT_EQ(g_boxes,
                      std::vector<std::string>{"Tessavue|ERROR during timer shot (fill disk space). stopping capture !"});
        } else {
            EXPECT_EQ(running, 1);
            EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
        }
    }
}

}  // namespace

namespace {

// The timed-snapshot icon goes into the grabbed frame of the lowest active
// channel only, pure red left out, and without overlays only in the last
// second before a shot.
TEST_F(SnapshotTest, TheTimedSnapshotIconMarksTheLowestActiveChannelsFrame)
{
    ScriptedMainDlg dlg;
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<ScriptedMainDlg &>(m);
        ASSERT_EQ(d.snapIcon.size(), 22u * 23u * 3u);
        d.overlaysOn = 0;
        d.CheckDlgButton(IDC_TURNING_AUTO, BST_UNCHECKED);
        d.CheckDlgButton(IDC_TURNING_FIXED, BST_CHECKED);
        d.m_graph.m_GrabberCallback.SetExpectedSize(kW * kH * 3);
        d.timerSnapRunning = 1;
        d.timerSnapInterval = 10;
        auto icon_in = [&](int ch) {
            const BYTE *f = GetChannelOverlay(ch)->frame;
            int same = 0, differing = 0;
            for (int r = 0; r < 23; ++r)
                for (int c = 0; c < 22; ++c) {
                    const BYTE *px = &d.snapIcon[(static_cast<size_t>(r) * 22 + c) * 3];
                    const bool clear = px[0] <= 5 && px[1] <= 5 && px[2] >= 250;
                    const BYTE *at = f + (static_cast<size_t>(7 + r) * kW + 7 + c) * 3;
                    const bool match = clear ? (at[0] == 1 && at[1] == 2 && at[2] == 3)
                                             : (at[0] == px[0] && at[1] == px[1] && at[2] == px[2]);
                    (match ? same : differing) += 1;
                }
            return differing == 0 && same == 22 * 23;
        };
        struct Case {
            int channel;
            BYTE overlays;
            float elapsed;
            bool icon;
        };
        const Case cases[] = {
            {1, 0, 9.0f, true}, {1, 0, 9.5f, false}, {1, 1, 9.5f, true}, {2, 1, 0.0f, false},
        };
        for (const Case &c : cases) {
            d.currentChannel = static_cast<BYTE>(c.channel);
            d.overlaysOn = c.overlays;
            d.timerSnapElapsed = c.elapsed;
            d.Feed(Solid(1, 2, 3));
            UiTestAdvanceClock(CMainDlg::kFramePeriod);
            EXPECT_EQ(icon_in(c.channel - 1), c.icon) << c.channel << " " << int(c.overlays) << " " << c.elapsed;
        }
    };
    Run(dlg);
}

}  // namespace
