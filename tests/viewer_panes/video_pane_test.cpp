// Video panes on the virtual clock: the DirectDraw path and its fall-back
// to DrawDib with the warning, video memory running short, lost surfaces,
// the border colours, a zero size; the outside window coming back from the
// tray and ending the viewer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/video_pane.h"
#include "kernel/ke.h"
#include "ui/dialoghook.h"
#include "ui/resource.h"
#include "ui/test.h"

namespace {

// A 32-pixel row of three-byte pixels takes 96 bytes, a multiple of four, so the frame buffer
// needs no row padding. The size also keeps the test pattern inside a byte: x * 8 ends at 248 and
// y * 10 at 230, so no two pixels share a colour.
constexpr int kW = 32, kH = 24;

struct Boxes {
    std::vector<std::string> texts;
    std::vector<UINT> types;
    // Called by the dialog hook in place of showing a box, with the fixture's boxes_ as context.
    // The text is copied into a string and IDOK lets the caller go on without a user.
    static void Answer(void *context, const UI_DIALOG_REQUEST *request, UI_DIALOG_ANSWER *answer)
    {
        auto *b = static_cast<Boxes *>(context);
        b->texts.push_back(request->Text);
        b->types.push_back(request->Type);
        answer->Result = IDOK;
    }
};

class PaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock goes manual before a window exists, so the panes' redraw timers wait for
        // UiTestAdvanceClock. The dialog hook must also be in place before SubclassWindow, because
        // that call can already raise the DirectDraw warning.
        KeTestSetClockMode(KeClockManual);
        UiSetDialogHook(Boxes::Answer, &boxes_);
        host_ = CreateWindowEx(0, "#32770", "Main", WS_POPUP | WS_VISIBLE, 100, 100, 200, 150, nullptr, nullptr,
                               nullptr, nullptr);
        // One extra pixel on each side leaves room for the border: 34 by 26 around a 32 by 24
        // frame.
        control_ = CreateWindowEx(0, "Static", "", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 10, 10, kW + 2, kH + 2, host_,
                                  reinterpret_cast<HMENU>(1076), nullptr, nullptr);
        frame_.resize(kW * kH * 3);
        for (int y = 0; y < kH; ++y) /* bottom-up rows */
            for (int x = 0; x < kW; ++x) {
                // Bytes go blue, green, red. Pixel (1, 1) starts at (32 + 1) * 3 = 99 and holds 8,
                // 10, 0x80.
                uint8_t *p = &frame_[static_cast<size_t>((y * kW + x) * 3)];
                p[0] = static_cast<uint8_t>(x * 8);
                p[1] = static_cast<uint8_t>(y * 10);
                p[2] = 0x80;
            }
    }
    void TearDown() override
    {
        // Destroying the host takes the child control with it; the test's own pane object is
        // already gone by now. The failure switches are process-wide, so they are cleared here or
        // the next test would inherit them.
        DestroyWindow(host_);
        PumpWaitingMessages();
        UiSetDialogHook(nullptr, nullptr);
        UiTestFailDirectDraw(0, 0);
        UiTestShortVideoMemory(0);
        KeTestSetClockMode(KeClockReal);
    }
    /* What the pane shows: the border and the frame inside it, top-down. */
    std::vector<uint32_t> Shown()
    {
        // Pending paints must run before the grab, or the pixels would show the state before the
        // last call.
        PumpWaitingMessages();
        std::vector<uint32_t> pixels((kW + 2) * (kH + 2));
        EXPECT_TRUE(UiTestGrab(control_, pixels.data(), kW + 2, kH + 2));
        // Dropping the top byte leaves 0xRRGGBB, so the comparisons do not depend on what the grab
        // puts there.
        for (uint32_t &p : pixels)
            p &= 0xFFFFFF;
        return pixels;
    }
    bool ShowsTheFrame()
    {
        std::vector<uint32_t> shown = Shown();
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // The buffer is bottom-up and the grab top-down, so rows are flipped. Screen row 0
                // is buffer row 23: pixel (0, 0) is read from offset 23 * 32 * 3 = 2208 and wanted
                // as 0x80E600, at index 34 + 1 = 35 of the grab, past the border.
                const uint8_t *p = &frame_[static_cast<size_t>(((kH - 1 - y) * kW + x) * 3)];
                uint32_t want = static_cast<uint32_t>(p[2] << 16 | p[1] << 8 | p[0]);
                if (shown[static_cast<size_t>((y + 1) * (kW + 2) + x + 1)] != want)
                    return false;
            }
        return true;
    }
    HWND host_ = nullptr, control_ = nullptr;
    std::vector<uint8_t> frame_;
    Boxes boxes_;
};

TEST_F(PaneTest, DirectDrawDrawsEachFrameInsideAGreenBorder)
{
    CVideoPane pane;
    ASSERT_TRUE(pane.SubclassWindow(control_));
    EXPECT_TRUE(pane.UsesDirectDraw());
    EXPECT_TRUE(boxes_.texts.empty());
    ASSERT_EQ(pane.InitDrawing(::GetDC(control_), kW, kH), 1);
    pane.SetFrameBuffer(frame_.data());
    // The blit counter keeps running, so tests compare differences and not totals.
    int before = UiTestVideoBlits();
    UiTestAdvanceClock(VIDEO_PANE_PERIOD * 3);
    EXPECT_EQ(UiTestVideoBlits() - before, 3) << "one redraw every 50 ms";
    EXPECT_TRUE(ShowsTheFrame());
    EXPECT_EQ(Shown()[0], 0x00FF00u) << "green border";
    pane.SetBorderState(FALSE);
    EXPECT_EQ(Shown()[0], 0xFF0000u) << "red border in alarm";
    EXPECT_TRUE(ShowsTheFrame()) << "the border repaint keeps the frame";
    // The timer is not stopped by this call itself; the next tick finds no buffer and ends it,
    // hence one more period before the count.
    pane.SetFrameBuffer(nullptr);
    UiTestAdvanceClock(VIDEO_PANE_PERIOD);
    EXPECT_EQ(UiTestTimerCount(control_), 0) << "no buffer: the timer kills itself";
}

TEST_F(PaneTest, WithoutDirectDrawThePaneWarnsOnceAndDrawsWithDrawDib)
{
    // Set before subclassing, since the pane chooses its drawing path there: the warning is
    // recorded before InitDrawing runs.
    UiTestFailDirectDraw(1, DDERR_NODIRECTDRAWHW);
    CVideoPane pane;
    ASSERT_TRUE(pane.SubclassWindow(control_));
    EXPECT_FALSE(pane.UsesDirectDraw());
    // Comparing the whole vector checks the exact text, trailing space included, and that there
    // was a single box.
    ASSERT_EQ(boxes_.texts, std::vector<std::string>{"Could't start DirectX engine in your computer. "});
    EXPECT_EQ(boxes_.types[0] & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
    ASSERT_NE(pane.InitDrawing(::GetDC(control_), kW, kH), 0);
    pane.SetFrameBuffer(frame_.data());
    UiTestAdvanceClock(VIDEO_PANE_PERIOD);
    EXPECT_TRUE(ShowsTheFrame());
}

TEST_F(PaneTest, ShortVideoMemoryMovesTheSurfaceToSystemMemory)
{
    UiTestShortVideoMemory(1);
    CVideoPane pane;
    ASSERT_TRUE(pane.SubclassWindow(control_));
    ASSERT_EQ(pane.InitDrawing(::GetDC(control_), kW, kH), 1);
    pane.SetFrameBuffer(frame_.data());
    UiTestAdvanceClock(VIDEO_PANE_PERIOD);
    EXPECT_TRUE(ShowsTheFrame());
}

TEST_F(PaneTest, LostSurfacesSkipOneFrameAndDrawingResumes)
{
    CVideoPane pane;
    ASSERT_TRUE(pane.SubclassWindow(control_));
    ASSERT_EQ(pane.InitDrawing(::GetDC(control_), kW, kH), 1);
    // One ordinary tick first, so the surfaces have been drawn to before they are lost.
    pane.SetFrameBuffer(frame_.data());
    UiTestAdvanceClock(VIDEO_PANE_PERIOD);
    int before = UiTestVideoBlits();
    UiTestLoseSurfaces(); /* a display mode change */
    UiTestAdvanceClock(VIDEO_PANE_PERIOD);
    EXPECT_EQ(UiTestVideoBlits(), before) << "the lost primary surface is restored, the frame skipped";
    UiTestAdvanceClock(VIDEO_PANE_PERIOD);
    EXPECT_EQ(UiTestVideoBlits(), before + 1);
    EXPECT_TRUE(ShowsTheFrame());
}

TEST_F(PaneTest, AZeroSizeDrawsNothing)
{
    CVideoPane pane;
    ASSERT_TRUE(pane.SubclassWindow(control_));
    EXPECT_EQ(pane.InitDrawing(::GetDC(control_), 0, 0), 0);
    EXPECT_EQ(pane.InitDrawing(::GetDC(control_), -4, 10), 0);
    // A valid buffer is set so that the size alone holds the drawing back.
    pane.SetFrameBuffer(frame_.data());
    int before = UiTestVideoBlits();
    UiTestAdvanceClock(VIDEO_PANE_PERIOD * 2);
    pane.SetDisplaySize(::GetDC(control_), 0, -1);
    EXPECT_EQ(UiTestVideoBlits(), before);
}

// The caption is left empty here, so the title checked below has to come from the dialog itself.
const UI_DIALOG_TEMPLATE kOutside[] = {{IDD_OUTSIDE_VIEW, UI_LANG_ENGLISH, "", 320, 240,
                                        WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, nullptr, 8, nullptr, 0}};

TEST_F(PaneTest, TheOutsideWindowComesBackAtTheScreenEdgeWithTheFrameSize)
{
    UiAddDialogs(kOutside, 1);
    CWnd main;
    main.Attach(host_);
    COutsideViewDlg outside(&main);
    ASSERT_TRUE(outside.Create(IDD_OUTSIDE_VIEW, &main));
    CString title;
    outside.GetWindowText(title);
    EXPECT_EQ(title, "Tessavue");
    // This sets the frame size that the client area must return to after the window is restored.
    outside.InitDrawing(::GetDC(outside.m_hWnd), 320, 240);
    outside.ShowWindow(SW_SHOW);
    outside.SendMessage(WM_SIZE, SIZE_MINIMIZED, 0);
    EXPECT_TRUE(COutsideViewDlg::s_minimized);
    // Placed partly off the left edge and smaller than the frame, so the restore has both to
    // correct: left goes from -60 to 0 while top stays 40, and the client grows to 320 by 240.
    outside.MoveWindow(-60, 40, 200, 150);
    CRect client;
    outside.GetClientRect(&client);
    outside.SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.Width(), client.Height()));
    EXPECT_FALSE(COutsideViewDlg::s_minimized);
    CRect window;
    outside.GetWindowRect(&window);
    outside.GetClientRect(&client);
    EXPECT_EQ(window.left, 0);
    EXPECT_EQ(window.top, 40);
    EXPECT_EQ(client.Width(), 320);
    EXPECT_EQ(client.Height(), 240);
    /* Closing it ends the viewer: the quit message ends the next loop at once. */
    outside.SendMessage(WM_CLOSE);
    PumpWaitingMessages();
    CWinApp app("Tessavue");
    EXPECT_EQ(app.Run(), 0);
    // Gives host_ back to the fixture, whose TearDown destroys it.
    main.Detach();
}

} // namespace
