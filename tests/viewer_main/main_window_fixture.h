// The main window's test fixture: message boxes and modal loops recorded,
// a main window whose preview graph and signal a test decides, frames to
// feed it, and the fixture that gives each test its own folders.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include "dialog_ids.h"
#include "engine/overlay.h"
#include "gpio/test.h"
#include "kernel/ke.h"
#include "kernel/user.h"
#include "main_dlg.h"
#include "media/test.h"
#include "media_fixture.h"
#include "net/test.h"
#include "resource_ids.h"
#include "resources.h"
#include "splash_dlg.h"
#include "ui/dialoghook.h"
#include "ui/png.h"
#include "ui/shellapi.h"
#include "ui/test.h"
#include "viewer_app.h"

#include "user_folders_fixture.h"
#include "window_environment.h"

namespace windowtest {


[[maybe_unused]] inline const bool kGstreamer = [] {
    mediatest::init_gstreamer({"coreelements", "app", "videoconvertscale", "avi", "audiotestsrc", "audioconvert",
                               "audioresample", "libav", "x264", "jpeg"});
    return true;
}();

inline constexpr int kW = 320, kH = 240;

// Mean Y, U, V (BT.601, limited range) of an RGB24 frame copy.
inline std::array<double, 3> CopyYuv(const BYTE *f)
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

// Mean Y, U, V of a decoded planar 4:2:2 frame of the capture size.
inline std::array<double, 3> PlanarYuv(const std::vector<BYTE> &f)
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

inline double Distance(const std::array<double, 3> &a, const std::array<double, 3> &b)
{
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The window thread works for `milliseconds` of real time.
inline void Pump(int milliseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until) {
        PumpWaitingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The cameras' four pictures (mean colours) as the channels' copies hold
// them once turning has shown each: every copy holds a picture, not the
// black of one still empty, and the four differ. The window works meanwhile;
// false when they do not within 30 s.
inline bool FourCameraPictures(std::array<std::array<double, 3>, 4> *own)
{
    for (int round = 0; round < 120; ++round) {
        Pump(250);
        bool ready = true;
        for (size_t ch = 0; ch < own->size(); ++ch) {
            (*own)[ch] = CopyYuv(GetChannelOverlay(static_cast<int>(ch))->frame);
            ready = ready && (*own)[ch][0] > 20;
        }
        for (size_t a = 0; a < own->size(); ++a)
            for (size_t b = a + 1; b < own->size(); ++b)
                ready = ready && Distance((*own)[a], (*own)[b]) > 10;
        if (ready)
            return true;
    }
    return false;
}

// The camera (0 to 3) whose picture a mean colour is nearest to.
inline size_t NearestCamera(const std::array<std::array<double, 3>, 4> &own, const std::array<double, 3> &got)
{
    size_t nearest = 0;
    for (size_t camera = 1; camera < own.size(); ++camera)
        if (Distance(got, own[camera]) < Distance(got, own[nearest]))
            nearest = camera;
    return nearest;
}

// Each new picture the four channels' copies hold, looked at as soon as the
// window stored it: those that are not the picture of their own camera.
class PaneWatch {
public:
    explicit PaneWatch(const std::array<std::array<double, 3>, 4> &own) : own_(own) {}
    // After a turn of the window's messages.
    void Look()
    {
        for (size_t ch = 0; ch < last_.size(); ++ch) {
            const BYTE *frame = GetChannelOverlay(static_cast<int>(ch))->frame;
            if (!last_[ch].empty() && std::equal(last_[ch].begin(), last_[ch].end(), frame))
                continue;
            last_[ch].assign(frame, frame + static_cast<size_t>(kW) * kH * 3);
            ++pictures;
            if (const size_t camera = NearestCamera(own_, CopyYuv(frame)); camera != ch && wrong.size() < 10)
                wrong.push_back("CH" + std::to_string(ch + 1) + " held camera " + std::to_string(camera + 1) +
                                "'s picture " + when);
        }
    }
    // The window works for `milliseconds`, looked at after each turn.
    void Watch(int milliseconds) { WatchUntil(SIZE_MAX, milliseconds); }
    // The window works, looked at after each turn, until the panes have
    // taken `total` pictures or `at_most` milliseconds went by: a loaded
    // machine (a sanitizer build beside other tests) brings them later, a
    // viewer that stopped taking them never.
    void WatchUntil(size_t total, int at_most)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(at_most);
        while (pictures < total && std::chrono::steady_clock::now() < until) {
            PumpWaitingMessages();
            ::Sleep(10);
            Look();
        }
    }
    size_t pictures = 0;
    std::vector<std::string> wrong;
    std::string when;  // the moment, named in each picture found wrong

private:
    const std::array<std::array<double, 3>, 4> &own_;
    std::array<std::vector<BYTE>, 4> last_;
};

// ---- message boxes and modal loops ----

inline std::vector<std::string> g_boxes;
inline std::vector<std::string> g_menus;  // the enabled items of each tray menu shown
inline UINT g_menu_choice = 0;            // the command the user picks there

inline void RecordBox(void *, const UI_DIALOG_REQUEST *request, UI_DIALOG_ANSWER *answer)
{
    if (request->Kind == UiDialogPopupMenu) {
        g_menus.push_back(request->Text != nullptr ? request->Text : "");
        answer->Result = static_cast<int>(g_menu_choice);
        return;
    }
    g_boxes.push_back(std::string(request->Caption != nullptr ? request->Caption : "") + "|" +
                      (request->Text != nullptr ? request->Text : ""));
    answer->Result = IDOK;
}

// What each modal loop does: the splash is run out on the clock (or ended at
// once on the real clock), the main window runs the test's script and is
// closed.
struct Modal {
    std::function<void(CMainDlg &)> script;
    std::function<void(CDialog &)> other_dialog; // what the user does in any other dialog
    CMainDlg *main = nullptr;
    bool real_clock = false;
    int splash_runs = 0;
    int main_timers_during_splash = -1;
    DWORD splash_closed_after = 0;
    std::vector<std::string> splash_lines;
};
inline Modal *g_modal = nullptr;

inline void OnModal(void *, HWND dialog)
{
    Modal &m = *g_modal;
    CWnd *object = CWnd::FromHandlePermanent(dialog);
    if (auto *splash = dynamic_cast<CSplashDlg *>(object)) {
        ++m.splash_runs;
        m.main_timers_during_splash = m.main != nullptr ? UiTestTimerCount(m.main->m_hWnd) : -1;
        if (m.real_clock) {
            splash->EndDialog(IDOK);
            return;
        }
        const ULONGLONG start = KeQueryInterruptTime();
        for (int step = 0; step < 200 && splash->m_nModalResult == -1; ++step)
            UiTestAdvanceClock(50);
        m.splash_closed_after = static_cast<DWORD>((KeQueryInterruptTime() - start) / 10000);
        return;
    }
    if (auto *main = dynamic_cast<CMainDlg *>(object)) {
        if (m.script)
            m.script(*main);
        if (::IsWindow(dialog))
            main->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CLOSE, BN_CLICKED), 0);
        return;
    }
    /* Any other dialog runs the test's script for it; one left open (a
     * login asked for by a click) is cancelled. */
    if (auto *other = dynamic_cast<CDialog *>(object)) {
        if (m.other_dialog)
            m.other_dialog(*other);
        if (::IsWindow(dialog) && other->m_nModalResult == -1)
            other->EndDialog(IDCANCEL);
    }
}

// A window on the real clock (live video): its boxes recorded and answered
// OK, its modal loops run by `modal` (the splash ended at once); Leave puts
// the hooks back.
class LiveWindow {
public:
    void Enter(Modal &modal)
    {
        g_boxes.clear();
        modal.real_clock = true;
        g_modal = &modal;
        UiSetDialogHook(RecordBox, nullptr);
        previous_ = UiTestSetModalHook(OnModal, nullptr);
        CSplashDlg::progress() = CSplashDlg::Progress{};
    }
    void Leave()
    {
        UiTestSetModalHook(previous_, nullptr);
        UiSetDialogHook(nullptr, nullptr);
        g_modal = nullptr;
        PumpWaitingMessages();
    }

private:
    UI_MODAL_HOOK previous_ = nullptr;
};

// ---- recording on the real clock ----

// CH1 as the fixed channel, once its copy holds a picture.
inline void FixChannel1(CMainDlg &m)
{
    for (int round = 0; round < 200 && CopyYuv(GetChannelOverlay(0)->frame)[0] < 20; ++round)
        Pump(50);
    m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CAMERA_CH1, BN_CLICKED), 0);
    m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_TURNING_FIXED, BN_CLICKED), 0);
    Pump(300);
}

// CH3 as the fixed channel, by its buttons.
inline void FixChannel3(CMainDlg &m)
{
    m.SendDlgItemMessage(IDC_CAMERA_CH3, BM_CLICK, 0, 0);
    m.SendDlgItemMessage(IDC_TURNING_FIXED, BM_CLICK, 0, 0);
    ASSERT_EQ(m.currentChannel, 3);
}

// System settings, by its controls: the path of the next recording.
inline void ChooseRecordPath(Modal &modal, CMainDlg &m, const std::string &path)
{
    modal.other_dialog = [&](CDialog &d) {
        d.SetDlgItemText(IDC_SYS_PATH, path.c_str());
        d.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        EXPECT_NE(d.m_nModalResult, -1) << "OK closes System settings";
    };
    m.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SYSTEM_SETTINGS, BN_CLICKED), 0);
    modal.other_dialog = nullptr;
}

// ---- a main window whose graph and signal a test decides ----

class ScriptedMainDlg : public CMainDlg {
public:
    ScriptedMainDlg() { g_modal->main = this; }

    bool real_graph = false;            // the real preview graph on the device
    std::vector<BOOL> preview_results;  // scripted starts, in order (then TRUE)
    bool signal = true;
    std::vector<int> steps;
    std::vector<std::string> calls;     // the later parts asked, with the clock
    std::vector<DWORD> pauses;
    int graph_width = kW, graph_height = kH;

    // A frame as the grabber's callback would copy it.
    void Feed(const std::vector<BYTE> &frame)
    {
        m_graph.m_GrabberCallback.BufferCB(0, const_cast<BYTE *>(frame.data()), static_cast<LONG>(frame.size()));
    }

protected:
    BOOL StartPreviewGraph() override
    {
        calls.push_back("StartPreview");
        if (real_graph)
            return CMainDlg::StartPreviewGraph();
        BOOL ok = TRUE;
        if (!preview_results.empty()) {
            ok = preview_results.front();
            preview_results.erase(preview_results.begin());
        }
        if (ok) {
            m_graph.m_nWidth = graph_width;
            m_graph.m_nHeight = graph_height;
        }
        return ok;
    }
    bool ReadSignal() override { return signal; }
    void OnStartupStep(int step) override { steps.push_back(step); }
    void Pause(DWORD ms) override
    {
        pauses.push_back(ms);
        CMainDlg::Pause(ms);
    }
    void SaveEventSnapshot(int type) override
    {
        calls.push_back("SaveEventSnapshot " + std::to_string(type));
        if (real_parts)
            CMainDlg::SaveEventSnapshot(type);
    }
    void StartAlarmWorker() override
    {
        calls.push_back("StartAlarmWorker");
        if (real_parts)
            CMainDlg::StartAlarmWorker();
    }
    void StartMailWorker() override
    {
        calls.push_back("StartMailWorker");
        if (real_parts)
            CMainDlg::StartMailWorker();
    }
    void RaiseSignalLossAlarm(int channel) override
    {
        calls.push_back("RaiseSignalLossAlarm " + std::to_string(channel));
        if (real_parts)
            CMainDlg::RaiseSignalLossAlarm(channel);
    }
    void TurningStep() override
    {
        calls.push_back("TurningStep");
        if (real_parts)
            CMainDlg::TurningStep();
    }

public:
    /* The later parts run as the window has them (besides being recorded). */
    bool real_parts = false;
};

inline std::vector<BYTE> Solid(BYTE b, BYTE g, BYTE r)
{
    std::vector<BYTE> f(static_cast<size_t>(kW) * kH * 3);
    for (size_t i = 0; i < f.size(); i += 3) {
        f[i] = b;
        f[i + 1] = g;
        f[i + 2] = r;
    }
    return f;
}

// A frame with a bright square at x (bottom-up rows, B, G, R).
inline std::vector<BYTE> Square(int x)
{
    std::vector<BYTE> f = Solid(20, 20, 20);
    for (int y = 80; y < 160; ++y)
        for (int c = x; c < x + 80 && c < kW; ++c)
            for (int k = 0; k < 3; ++k)
                f[(static_cast<size_t>(y) * kW + c) * 3 + k] = 235;
    return f;
}

inline int Count(const std::vector<std::string> &v, const std::string &what)
{
    int n = 0;
    for (const auto &s : v)
        n += s == what;
    return n;
}

class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterViewerResources(); }

    void SetUp() override
    {
        folders_.emplace("vistrel-main-");
        home_ = folders_->path();
        g_boxes.clear();
        g_modal = &modal_;
        /* No capture device unless a test wants the simulated one: the
         * scripted graph needs none, and input switching finds none. */
        environment_.Enter(RecordBox, OnModal);
    }

    void TearDown() override
    {
        environment_.Leave();
        g_modal = nullptr;
        PumpWaitingMessages();
        folders_.reset();
    }

    INT_PTR Run(ScriptedMainDlg &dlg) { return dlg.DoModal(); }

    std::string ReadFile(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::optional<UserFolders> folders_;
    std::string home_;
    Modal modal_;
    windowtest::WindowEnvironment environment_;
};


}  // namespace windowtest
