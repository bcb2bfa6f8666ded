// The main window's record box with the recording graph's start scripted:
// which file each start records into and what the counter file holds after
// it, a failed start, the user's own path, the stop, and the channel checks
// before a start.
#include <gtest/gtest.h>

#include <fstream>

#include "dialog_ids.h"
#include "main_window_fixture.h"

namespace {

using namespace windowtest;

class RecordingDlg : public ScriptedMainDlg {
public:
    std::vector<BOOL> record_results;  // scripted starts (then TRUE)
    std::vector<std::string> recorded; // the paths asked for

protected:
    BOOL StartRecordingGraph(const CaptureParams &params) override
    {
        recorded.push_back(static_cast<const char *>(params.strOutputPath));
        BOOL ok = TRUE;
        if (!record_results.empty()) {
            ok = record_results.front();
            record_results.erase(record_results.begin());
        }
        if (ok) /* the graph writes its file */
            std::ofstream(recorded.back()) << "new recording";
        return ok;
    }
};

std::string Slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct CounterCase {
    const char *name;
    const char *counter;          // the file's text, nullptr: no file
    std::vector<int> existing;    // recordings already in the folder
    bool custom;                  // the user chose "mine.avi"
    BOOL graph;                   // the start succeeds
    const char *file;             // the file the start records into
    const char *counter_after;    // what the counter file then holds
};

const CounterCase kCounterCases[] = {
    {"the counter names the next file", "7", {}, false, TRUE, "REC-00007.avi", "8"},
    {"existing files are skipped", "7", {7, 8}, false, TRUE, "REC-00009.avi", "10"},
    {"a missing counter file starts at the first free number", nullptr, {0}, false, TRUE, "REC-00001.avi", "2"},
    {"a lowered counter skips what exists", "3", {3, 4, 5}, false, TRUE, "REC-00006.avi", "7"},
    {"a counter file without a number keeps the window's counter", "abc", {}, false, TRUE, "REC-00001.avi", "2"},
    {"a failed start gives its number back", "7", {}, false, FALSE, "REC-00007.avi", "7"},
    {"the user's own path leaves the counter", "7", {}, true, TRUE, "mine.avi", "7"},
    {"a failed start to the user's path leaves the counter too", "7", {}, true, FALSE, "mine.avi", "7"},
};

// One start per case, each in a window of its own (shards split the cases).
class RecordingCounterTest : public MainWindowTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(RecordingCounterTest, EachStartRecordsIntoTheRightFileAndNeverOverwritesOne)
{
    const CounterCase &c = kCounterCases[GetParam()];
    SCOPED_TRACE(c.name);
    const std::string video = home_ + "/data/vistrel/Video", inf = home_ + "/config/vistrel/Tovane.inf";
    std::string out;
    mediatest::run("rm -rf '" + video + "' '" + inf + "'; mkdir -p '" + video + "' '" + home_ + "/config/vistrel'",
                   &out);
    RecordingDlg dlg;
    dlg.record_results = {c.graph};
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<RecordingDlg &>(m);
        if (c.counter != nullptr)
            std::ofstream(inf) << c.counter;
        else
            std::remove(inf.c_str());
        for (int n : c.existing)
            std::ofstream(CMainDlg::NumberedRecording(video, n)) << "old " << n;
        d.recordPathCustom = c.custom;
        if (c.custom) {
            d.recordPath = (video + "/mine.avi").c_str();
            d.UpdateData(FALSE); /* the path the settings left in the path field */
        }
        d.OnRecord();
        ASSERT_EQ(d.recorded.size(), 1u);
        EXPECT_EQ(d.recorded[0], video + "/" + c.file);
        EXPECT_EQ(Slurp(inf), c.counter_after);
        EXPECT_EQ(d.recording, c.graph ? 1 : 0);
        EXPECT_FALSE(d.recordPathCustom) << "the own path serves one recording";
        for (int n : c.existing)
            EXPECT_EQ(Slurp(CMainDlg::NumberedRecording(video, n)), "old " + std::to_string(n));
        if (c.graph) {
            EXPECT_TRUE(g_boxes.empty());
            EXPECT_EQ(d.resumeCapturePending, 1);
            EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(d.m_hWnd, IDC_RECORD_INDICATOR)));
            EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(d.m_hWnd, IDC_SNAPSHOT)));
            /* The next status tick lets the capture run; the box stops it. */
            UiTestAdvanceClock(CMainDlg::kStatusPeriod);
            EXPECT_EQ(d.resumeCapturePending, 0);
            d.OnRecord();
            EXPECT_EQ(d.recording, 0);
            EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(d.m_hWnd, IDC_SNAPSHOT)));
            EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(d.m_hWnd, IDC_RECORD_INDICATOR)));
            EXPECT_EQ(Count(d.calls, "StartPreview"), 2) << "the preview is back";
        } else {
            ASSERT_EQ(g_boxes.size(), 1u);
            EXPECT_EQ(g_boxes[0], "Tessavue|Failed to capture AVI file.Stopping capture!\r\n\r\nThe selected "
                                  "compressor may not be compatible with this content.\r\n");
            EXPECT_EQ(d.timersSuspended, 0);
            EXPECT_EQ(UiTestTimerCount(d.m_hWnd), 3);
        }
        EXPECT_EQ(std::string(d.recordPath), video + "/" + c.file);
    };
    Run(dlg);
    g_modal = &modal_;
}

INSTANTIATE_TEST_SUITE_P(EachCase, RecordingCounterTest, ::testing::Range<size_t>(0, std::size(kCounterCases)));

// The channel checks before a start (every question answered with OK).
TEST_F(MainWindowTest, TheRecordedChannelMustBeOpenAndHaveSignal)
{
    struct Case {
        BYTE active, scan;
        int view;
        bool ok;
        int channel;
        const char *box; // the message, or nullptr
    };
    const Case cases[] = {
        {0, 15, 1, false, 1, "The selected channel be closed, please open it again !\r\n"},
        {15, 15, 2, true, 2, nullptr},
        {5, 15, 2, true, 1, "The selected channel be closed, auto adjust channel : CH1\r\n\r\n"},
        {15, 12, 1, true, 3,
         "The selected channel not signal !\r\n\r\nAre you sure auto adjust channel : CH3\r\n\r\n"},
        {15, 0, 1, false, 1, "Sorry, you have not any video signal !\r\n\r\n"},
        {15, 15, 6, true, 2, nullptr},
    };
    ScriptedMainDlg dlg;
    modal_.script = [&](CMainDlg &m) {
        for (const Case &c : cases) {
            g_boxes.clear();
            m.currentChannel = 1;
            m.viewChannel = static_cast<BYTE>(c.view);
            m.scanMask = c.scan;
            EXPECT_EQ(m.VerifyRecordChannel(c.active, c.view), c.ok) << c.view;
            if (c.ok) {
                EXPECT_EQ(m.currentChannel, c.channel);
            }
            if (c.box != nullptr) {
                ASSERT_EQ(g_boxes.size(), 1u);
                EXPECT_EQ(g_boxes[0], std::string("Tessavue|") + c.box);
            } else {
                EXPECT_TRUE(g_boxes.empty());
            }
        }
    };
    Run(dlg);
}

// The hidden Record settings button: the dialog opens on the file the next
// recording gets; its choices reach the window's lists and its path the
// window's path edit, which the next start records into.
TEST_F(MainWindowTest, RecordSettingsChoicesReachTheWindowsListsAndTheNextRecording)
{
    const char *clsid = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
    const MediaTestMoniker video[] = {{"Motion JPEG", clsid, "identity"}, {"Other", clsid, "identity"},
                                      {"Last", clsid, "identity"}};
    const MediaTestMoniker devices[] = {{"Line In", clsid, "audiotestsrc"}, {"USB Audio", clsid, "audiotestsrc"},
                                        {"Microphone", clsid, "audiotestsrc"}};
    MediaTestSetCategory(CLSID_VideoCompressorCategory, video, 3);
    MediaTestSetCategory(CLSID_AudioInputDeviceCategory, devices, 3);
    const std::string video_folder = home_ + "/data/vistrel/Video";
    RecordingDlg dlg;
    modal_.script = [&](CMainDlg &m) {
        auto &d = static_cast<RecordingDlg &>(m);
        std::ofstream(video_folder + "/REC-00000.avi") << "an earlier recording";
        std::string opened_on;
        modal_.other_dialog = [&](CDialog &r) {
            CString path;
            r.GetDlgItemText(IDC_REC_PATH, path);
            opened_on = path.GetString();
            r.SendDlgItemMessage(IDC_REC_VIDEO_COMPRESSOR, CB_SETCURSEL, 1);
            r.SendDlgItemMessage(IDC_REC_AUDIO_DEVICE, CB_SETCURSEL, 2);
            r.SetDlgItemText(IDC_REC_PATH, (video_folder + "/Evening.avi").c_str());
            r.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        };
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD_1067, BN_CLICKED), 0);
        modal_.other_dialog = nullptr;
        EXPECT_EQ(opened_on, video_folder + "/REC-00001.avi") << "the next recording's file";
        EXPECT_EQ(d.SendDlgItemMessage(IDC_VIDEO_COMPRESSORS, CB_GETCURSEL), 1);
        EXPECT_EQ(d.SendDlgItemMessage(IDC_AUDIO_DEVICES, CB_GETCURSEL), 2);
        CString shown;
        d.GetDlgItemText(IDC_RECORD_PATH, shown);
        EXPECT_EQ(std::string(shown), video_folder + "/Evening.avi");
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD, BN_CLICKED), 0);
        ASSERT_EQ(d.recorded.size(), 1u);
        EXPECT_EQ(d.recorded[0], video_folder + "/Evening.avi");
        EXPECT_EQ(Slurp(video_folder + "/REC-00000.avi"), "an earlier recording");
    };
    Run(dlg);
}

// A choice in Record settings beyond the window's own lists (the dialog
// lists compressors and devices the window did not have when it started):
// the window's list gets the entry "TOVANE" at the chosen index, and the
// video compressor and audio device lists select it, so that the next
// recording takes what was chosen.
TEST_F(MainWindowTest, RecordSettingsChoicesBeyondTheWindowsListsGetAnEntryAtTheirIndex)
{
    const char *clsid = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
    const MediaTestMoniker video[] = {{"Motion JPEG", clsid, "identity"}, {"Other", clsid, "identity"},
                                      {"Last", clsid, "identity"},        {"New 1", clsid, "identity"},
                                      {"New 2", clsid, "identity"},       {"New 3", clsid, "identity"}};
    const MediaTestMoniker devices[] = {{"Line In", clsid, "audiotestsrc"}, {"USB Audio", clsid, "audiotestsrc"},
                                        {"Microphone", clsid, "audiotestsrc"}, {"New 1", clsid, "audiotestsrc"},
                                        {"New 2", clsid, "audiotestsrc"},   {"New 3", clsid, "audiotestsrc"}};
    const MediaTestMoniker compressors[] = {{"PCM", clsid, "identity"},         {"CCITT A-Law", clsid, "identity"},
                                           {"MPEG Layer-3", clsid, "identity"}, {"New PCM 1", clsid, "identity"},
                                           {"New PCM 2", clsid, "identity"},    {"New PCM 3", clsid, "identity"}};
    const struct {
        const char *name;
        int index;
        std::vector<std::string> list;  // the window's list afterwards (each of the three)
    } cases[] = {
        {"inside the list", 1, {"0", "1", "2"}},
        {"at its end", 3, {"0", "1", "2", "TOVANE"}},
        {"past its end", 5, {"0", "1", "2", "TOVANE", "TOVANE", "TOVANE"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        /* The window starts with three of each. */
        MediaTestSetCategory(CLSID_VideoCompressorCategory, video, 3);
        MediaTestSetCategory(CLSID_AudioInputDeviceCategory, devices, 3);
        MediaTestSetCategory(CLSID_AudioCompressorCategory, compressors, 3);
        RecordingDlg dlg;
        modal_.script = [&](CMainDlg &m) {
            const int compressor_before = static_cast<int>(m.SendDlgItemMessage(IDC_AUDIO_COMPRESSORS, CB_GETCURSEL));
            MediaTestSetCategory(CLSID_VideoCompressorCategory, video, std::size(video));
            MediaTestSetCategory(CLSID_AudioInputDeviceCategory, devices, std::size(devices));
            MediaTestSetCategory(CLSID_AudioCompressorCategory, compressors, std::size(compressors));
            modal_.other_dialog = [&](CDialog &r) {
                for (int id : {IDC_REC_VIDEO_COMPRESSOR, IDC_REC_AUDIO_DEVICE, IDC_REC_AUDIO_COMPRESSOR})
                    r.SendDlgItemMessage(id, CB_SETCURSEL, static_cast<WPARAM>(c.index));
                r.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            };
            m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECORD_1067, BN_CLICKED), 0);
            modal_.other_dialog = nullptr;
            for (int id : {IDC_VIDEO_COMPRESSORS, IDC_AUDIO_DEVICES, IDC_AUDIO_COMPRESSORS}) {
                std::vector<std::string> list;
                const int count = static_cast<int>(m.SendDlgItemMessage(id, CB_GETCOUNT));
                for (int i = 0; i < count; ++i) {
                    char text[64] = "";
                    m.SendDlgItemMessage(id, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
                    list.push_back(i < 3 ? std::to_string(i) : text);
                }
                EXPECT_EQ(list, c.list) << id;
            }
            EXPECT_EQ(m.SendDlgItemMessage(IDC_VIDEO_COMPRESSORS, CB_GETCURSEL), c.index);
            EXPECT_EQ(m.SendDlgItemMessage(IDC_AUDIO_DEVICES, CB_GETCURSEL), c.index);
            EXPECT_EQ(m.SendDlgItemMessage(IDC_AUDIO_COMPRESSORS, CB_GETCURSEL), compressor_before) << "kept";
        };
        Run(dlg);
    }
}

}  // namespace
