// The viewer through the device host told of a camera's lost signal, on the
// board as installed and on a board with a decoder that keeps its lock in
// another register: a camera unplugged (as `orvctl scene 1 N --no-signal`
// unplugs it) while the channels turn and on a fixed channel gives its pane
// the label "Lost Signal", the alarm (STOP ALARM shown and its beeps) and,
// with "Send E-Mail while video signal lose", the event picture; plugged in
// again, the pane has its description back.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "dialog_ids.h"
#include "media/devmode.h"
#include "viewer_host_fixture.h"

namespace {

using namespace windowtest;

// The board the host's installation names.
struct Board {
    const char *name;
    unsigned decoder_type;  // 0: the installation as shipped
};
void PrintTo(const Board &b, std::ostream *out) { *out << b.name; }

constexpr const char *kDescriptions[4] = {"Door", "Yard", "Gate", "Hall"};
constexpr const char *kStopSearch = "Tessavue|Do you really want to stop search the chunnel?\r\n\r\n";

// Message boxes recorded; the question whether to stop the search answered Yes.
void AnswerYes(void *, const UI_DIALOG_REQUEST *request, UI_DIALOG_ANSWER *answer)
{
    RecordBox(nullptr, request, answer);
    if (request->Kind == UiDialogMessageBox && (request->Type & 0xF) == MB_YESNO)
        answer->Result = IDYES;
}

// A loopback port nobody listens on (the alert mail goes nowhere).
int ClosedPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0)
        ::close(s);
    return port;
}

bool Visible(CMainDlg &m, int id) { return ::IsWindowVisible(::GetDlgItem(m.m_hWnd, id)) != 0; }

std::string Label(int channel) { return GetChannelOverlay(channel)->label; }

std::string Described(int channel) { return "CH" + std::to_string(channel + 1) + " " + kDescriptions[channel]; }

std::string Lost(int channel) { return "CH" + std::to_string(channel + 1) + " Lost Signal"; }

class SignalLoss : public ViewerOnHost, public ::testing::WithParamInterface<Board> {
protected:
    void SetUp() override
    {
        ViewerOnHost::SetUp();
        UiSetDialogHook(AnswerYes, nullptr);
        MediaTestCaptureAudio(TRUE);
    }
    void TearDown() override
    {
        MediaTestCaptureAudio(FALSE);
        ViewerOnHost::TearDown();
    }

    // The device host with the board: orvd itself for the installation as
    // shipped; else an installation that names the decoder type.
    void StartHostWithBoard(const Board &board)
    {
        if (board.decoder_type == 0) {
            start_host();
            return;
        }
        char other[64];
        std::snprintf(other, sizeof other, "\"Decoder Type\"=dword:%08x", board.decoder_type);
        start_host_installed({{"\"Decoder Type\"=dword:00000005", other}});
    }

    void Scene(int input, bool signal)
    {
        std::string text;
        ASSERT_TRUE(control().scene(1, static_cast<unsigned>(input), 0, 0,
                                    signal ? orvwire::Setting::On : orvwire::Setting::Off, orvwire::Setting::Keep,
                                    &text))
            << text;
    }

    // The window works until `done` holds, calling `each` after every turn of
    // its messages; false after `seconds`.
    static bool Until(const std::function<bool()> &done, double seconds, const std::function<void()> &each = nullptr)
    {
        for (int round = 0; round < static_cast<int>(seconds * 100); ++round) {
            if (done())
                return true;
            PumpWaitingMessages();
            ::Sleep(10);
            if (each)
                each();
        }
        return done();
    }

    // The user stops the alarm at STOP ALARM; it ends at its next cycle.
    static void StopAlarm(CMainDlg &m)
    {
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_ALARM_INDICATOR, BN_CLICKED), 0);
        EXPECT_TRUE(Until([&] { return !Visible(m, IDC_ALARM_INDICATOR); }, 5)) << "the alarm stops";
    }

    // The alarm of a loss: STOP ALARM shown (once the window has handled
    // its alarm worker's word) and the beeps.
    static void ExpectTheAlarm(CMainDlg &m)
    {
        EXPECT_TRUE(Until([&] { return Visible(m, IDC_ALARM_INDICATOR); }, 5)) << "STOP ALARM";
        EXPECT_TRUE(Until([] { return !MediaTestTakeTones().empty(); }, 5)) << "it beeps";
    }

    std::string SignalPictures() const { return root + "/data/vistrel/Picture/Signal"; }
};

TEST_P(SignalLoss, ALostCameraIsToldWhileTurningAndOnAFixedChannelAndItsDescriptionComesBack)
{
    StartHostWithBoard(GetParam());
    ASSERT_FALSE(HasFatalFailure());
    std::string why;
    ASSERT_TRUE(MediaChooseDeviceMode("Tessavue", &why)) << why;
    DWORD type = 0;
    ASSERT_EQ(host_test::installed_value("Current\\Decoder", "Decoder Type", &type), ERROR_SUCCESS);
    ASSERT_EQ(type, GetParam().decoder_type == 0 ? 5u : GetParam().decoder_type) << "the board's decoder";
    const int port = ClosedPort();
    ASSERT_GT(port, 0);
    int losses = 0;
    modal_.script = [&](CMainDlg &m) {
        /* Channel Settings: a description for each channel. */
        modal_.other_dialog = [&](CDialog &d) {
            const int ids[4] = {IDC_CH_DESCRIPTION_1, IDC_CH_DESCRIPTION_2, IDC_CH_DESCRIPTION_3,
                                IDC_CH_DESCRIPTION_4};
            for (int ch = 0; ch < 4; ++ch)
                d.SetDlgItemText(ids[ch], kDescriptions[ch]);
            d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CH_OK, BN_CLICKED), 0);
            EXPECT_NE(d.m_nModalResult, -1) << "OK closes Channel Settings";
        };
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CHANNEL_SETTINGS, BN_CLICKED), 0);
        /* Security Settings: "Send E-Mail while video signal lose" (to a
         * server that is not there) beside the alarm sound ticked as it
         * comes, and "Signal Detect" at High. */
        modal_.other_dialog = [&](CDialog &d) {
            EXPECT_EQ(d.IsDlgButtonChecked(IDC_SEC_SOUND_ON_LOSS), static_cast<UINT>(BST_CHECKED));
            d.CheckDlgButton(IDC_SEC_MAIL_ON_LOSS, BST_CHECKED);
            d.SetDlgItemText(IDC_SEC_SERVER, "127.0.0.1");
            d.SetDlgItemText(IDC_SEC_PORT, std::to_string(port).c_str());
            d.SetDlgItemText(IDC_SEC_USER, "camera@example.test");
            d.SetDlgItemText(IDC_SEC_PASSWORD, "s3cret");
            d.SetDlgItemText(IDC_SEC_SEND_TO, "guard@example.test");
            d.SendDlgItemMessage(IDC_SEC_SIGNAL_LEVEL, TBM_SETPOS, TRUE, 5);
            d.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            EXPECT_NE(d.m_nModalResult, -1) << "OK closes Security Settings";
        };
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SECURITY_SETTINGS, BN_CLICKED), 0);
        modal_.other_dialog = nullptr;
        ASSERT_EQ(m.mailOnSignalLoss, 1);
        const int level = m.signalLevel;
        ASSERT_EQ(level, 1);
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ(Label(ch), Described(ch));

        /* Every pane has its camera's picture; the search under way since the
         * start is stopped at its indicator. */
        std::array<std::array<double, 3>, 4> own{};
        ASSERT_TRUE(FourCameraPictures(&own)) << "four cameras";
        ASSERT_TRUE(Until([&] { return Visible(m, IDC_SEARCH_INDICATOR); }, 5));
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SEARCH_INDICATOR, BN_CLICKED), 0);
        ASSERT_EQ(m.searching, 0);
        ASSERT_TRUE(m.IsDlgButtonChecked(IDC_TURNING_AUTO) == BST_CHECKED) << "the channels turn";
        MediaTestTakeTones();

        /* AUTO TURNING: the camera of each channel taken away in turn. The
         * turning step reads the signal of a channel as it turns away from
         * it; the channel is lost when more than `signalLevel` of those reads
         * in a row find none. */
        for (int input = 0; input < 4; ++input) {
            SCOPED_TRACE("turning, camera " + std::to_string(input + 1) + " unplugged");
            const int ch = input + 1;
            int reads = 0, shown = m.currentChannel;
            Scene(input, false);
            Until([&] { return Label(input) == Lost(input) || reads > level + 2; }, 60, [&] {
                if (shown == ch && m.currentChannel != ch)
                    ++reads;
                shown = m.currentChannel;
            });
            ASSERT_EQ(Label(input), Lost(input)) << "after " << reads << " reads of CH" << ch;
            EXPECT_EQ(reads, level + 1) << "reads of CH" << ch << " without signal";
            ++losses;
            ExpectTheAlarm(m);
            StopAlarm(m);
            Scene(input, true);
        }
        /* Each description is back once the turning has read its channel's
         * signal again. */
        EXPECT_TRUE(Until(
            [&] {
                for (int ch = 0; ch < 4; ++ch)
                    if (Label(ch) != Described(ch))
                        return false;
                return true;
            },
            10))
            << Label(0) << "|" << Label(1) << "|" << Label(2) << "|" << Label(3);

        /* FIXED CHANNEL: each channel chosen by its camera radio, and its
         * camera taken away: lost after more than `signalLevel` x 10 frame
         * ticks without signal. */
        m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_TURNING_FIXED, BN_CLICKED), 0);
        const int radios[4] = {IDC_CAMERA_CH1, IDC_CAMERA_CH2, IDC_CAMERA_CH3, IDC_CAMERA_CH4};
        for (int input = 0; input < 4; ++input) {
            SCOPED_TRACE("fixed channel, camera " + std::to_string(input + 1) + " unplugged");
            m.SendMessage(WM_COMMAND, MAKEWPARAM(radios[input], BN_CLICKED), 0);
            ASSERT_EQ(m.currentChannel, input + 1);
            Pump(300);
            Scene(input, false);
            ASSERT_TRUE(Until([&] { return Label(input) == Lost(input); }, 10)) << Label(input);
            ++losses;
            ExpectTheAlarm(m);
            StopAlarm(m);
            Scene(input, true);
            EXPECT_TRUE(Until([&] { return Label(input) == Described(input); }, 5)) << Label(input);
        }
    };
    CMainDlg dlg;
    modal_.main = &dlg;
    dlg.DoModal();

    EXPECT_EQ(losses, 8);
    EXPECT_EQ(g_boxes, std::vector<std::string>{kStopSearch}) << "no other message";
    /* An event picture for each loss. */
    int pictures = 0;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(SignalPictures(), error))
        pictures += entry.path().extension() == ".jpg" && entry.path().filename().string()[0] == 'S';
    EXPECT_EQ(pictures, losses);
}

INSTANTIATE_TEST_SUITE_P(Each, SignalLoss,
                         ::testing::Values(Board{"AsInstalled", 0}, Board{"DecoderType7", 7}),
                         [](const ::testing::TestParamInfo<Board> &each) { return std::string(each.param.name); });

}  // namespace
