/* The main window's channel selection, automatic turning and signal search:
 * the channel switch, the camera and turning radios, the turning mode and the
 * channel settings taking effect, the turning step of the status tick, and
 * the search's reset and stop. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/overlay.h"
#include "engine/video_input.h"
#include "main_dlg.h"
#include "media/devmode.h"
#include "resource_ids.h"

namespace {

// Decides which camera feeds the grabber and which pane or layout shows it. Channels count from 1
// and masks hold channel n in bit n - 1, while the inputs count from 0. A choice by radio or
// settings goes through SwitchView, which changes the input only under the fixed-channel radio;
// under automatic turning TurningStep moves currentChannel on by itself. Both stop the frame timer
// around the change and drop the frames of the camera just left. The turning step also runs the
// signal search, which narrows scanMask to the channels worth turning to.
BYTE Bit(int channel) { return static_cast<BYTE>(1u << (channel - 1)); }

} // namespace

void CMainDlg::SelectInput(int index)
{
    // With switching off the index is ignored, and the inputs rest whatever channel was asked for.
    if (switchingOn)
        engine::SetVideoInput(static_cast<int8_t>(index), true);
    else
        RestInputs();
}

/* Powered off, unless another program has a video pin of the device open:
 * its stream would turn black, and a pin it sets up beside that stream
 * powers nothing on again. The inputs then show the first camera, as a
 * stream start selects it. */
void CMainDlg::RestInputs()
{
    const bool others = MediaOtherProgramsHaveVideoPins(nullptr);
    engine::SetVideoInput(0, others);
}

void CMainDlg::SelectChannelInput() { SelectInput(currentChannel - 1); }

void CMainDlg::SwitchView(int v)
{
    if (v < 1 || v > 8)
        return;
    // Views 1..4 and 5..8 stand for the same four cameras. Once layout 2 is on, view 6 comes down
    // to 2.
    if (layoutMode == 2 && v > 4)
        v -= 4;
    const int old = viewChannel;
    if (v != viewChannel) {
        if (v <= 4) {
            if (viewChannel > 4 || layoutMode != 0)
                ApplyLayout(layoutMode, v);
            viewChannel = static_cast<BYTE>(v);
        } else {
            viewChannel = static_cast<BYTE>(v);
            if (layoutMode != 2)
                ApplyLayout(2, v - 4);
        }
    }
    const int c = v > 4 ? v - 4 : v;
    for (int n = 1; n <= 4; ++n)
        if (m_panes[n - 1].m_hWnd != nullptr)
            m_panes[n - 1].SetBorderState(n == c ? FALSE : TRUE);
    // Without switching only the layout and the borders follow the view; the radios and the input
    // stay as they are.
    if (!switchingOn)
        return;
    static const int kRadios[4] = {IDC_CAMERA_CH1, IDC_CAMERA_CH2, IDC_CAMERA_CH3, IDC_CAMERA_CH4};
    for (int n = 1; n <= 4; ++n)
        CheckDlgButton(kRadios[n - 1], n == c ? BST_CHECKED : BST_UNCHECKED);
    const int step = old > v ? old - v : v - old;
    // A step of 4, such as from 2 to 6, is the same camera in another layout and needs no new
    // input. Nor does the input move under automatic turning or for an inactive channel, though
    // the view has changed by then.
    if (IsDlgButtonChecked(IDC_TURNING_FIXED) == BST_CHECKED && v != old && step != 4 && (activeMask & Bit(c))) {
        KillTimer(kFrameTimer);
        BeginWaitCursor();
        Pause(80);
        currentChannel = static_cast<BYTE>(c);
        SelectChannelInput();
        /* The frame waiting in the grabber is the last camera's, and so are
         * the frames still on their way. */
        m_graph.m_GrabberCallback.FreeAndSkip(kFramesOnTheirWay, kSwitchSettles);
        UpdateClockMasks();
        Pause(300);
        if (activeMask != 0)
            SetTimer(kFrameTimer, kFramePeriod);
        EndWaitCursor();
    }
}

// A radio stays within the upper views: with view 6 shown, camera 3 asks for view 7.
void CMainDlg::OnCameraRadio(int channel) { SwitchView(viewChannel > 4 ? channel + 4 : channel); }

void CMainDlg::OnAutoTurning()
{
    CheckDlgButton(IDC_TURNING_AUTO, BST_CHECKED);
    CheckDlgButton(IDC_TURNING_FIXED, BST_UNCHECKED);
    SetTimer(kFrameTimer, kFramePeriod);
    SetTimer(kStatusTimer, kStatusPeriod + static_cast<UINT>(fastTurningDelay));
}

void CMainDlg::OnFixedChannel()
{
    // The radio is set first, since SwitchView looks at it before it moves the input.
    CheckDlgButton(IDC_TURNING_FIXED, BST_CHECKED);
    CheckDlgButton(IDC_TURNING_AUTO, BST_UNCHECKED);
    SetTimer(kFrameTimer, kFramePeriod);
    const int old = viewChannel;
    // SwitchView measures the change from viewChannel, so that takes the camera the turning
    // stopped at. With camera 3 on the input and view 1 shown, the call sees 3 become 1 and
    // switches; without this line it would see no change.
    viewChannel = currentChannel;
    SwitchView(old);
}

/* The turning mode of the channel settings: 0 manual, 1..3 switching. */
void CMainDlg::ApplyTurningMode(int mode)
{
    const BYTE on = mode > 0 ? 1 : 0;
    if (on != switchingOn) {
        // Set before the calls below, so that the SwitchView inside OnFixedChannel returns before
        // it touches the input.
        switchingOn = on;
        for (int id : {IDC_CAMERA_CH1, IDC_CAMERA_CH2, IDC_CAMERA_CH3, IDC_CAMERA_CH4, IDC_TURNING_AUTO})
            if (CWnd *control = GetDlgItem(id))
                control->EnableWindow(on ? TRUE : FALSE);
        if (on)
            OnAutoTurning();
        else
            OnFixedChannel();
    }
    // Runs at each call with mode 0, changed or not, and replaces whatever mask was set by channel
    // 1 alone.
    if (!switchingOn) {
        activeMask = 1;
        currentChannel = 1;
        ShowClosedChannels(1, captureWidth, captureHeight);
        ShowManualChannels(1, captureWidth, captureHeight);
        SelectInput(0); /* switching off: the inputs are powered off */
    }
}

void CMainDlg::ApplyChannelSettings()
{
    engine::ReadChannelSettings(channelSettings, SettingsFile("Tovane.ini").c_str());
    SetTimer(kStatusTimer, kStatusPeriod + static_cast<UINT>(fastTurningDelay));
    const BYTE old = activeMask;
    // Only the four channel bits count; text that is no number gives 0, which is no active
    // channel.
    activeMask = static_cast<BYTE>(std::atoi(channelSettings[5].c_str()) & 15);
    for (int ch = 0; ch < 4; ++ch)
        SetChannelLabel(channelSettings[static_cast<size_t>(ch)].c_str(), ch);
    if (activeMask != old) {
        ShowClosedChannels(activeMask, captureWidth, captureHeight);
        // Only newly active channels are blanked: going from 3 to 6 gives 6 & ~3 = 4, which is
        // channel 3.
        BlankChannelFrames(static_cast<BYTE>(activeMask & ~old), captureWidth, captureHeight);
    }
    if (activeMask != 15 && activeMask != 0) {
        viewChannel = currentChannel;
        for (int n = 1; n <= 4; ++n)
            if (activeMask & Bit(n)) {
                SwitchView(n);
                break;
            }
    }
    turningTime = std::atoi(channelSettings[6].c_str());
    // The next countdown in TurningStep falls below zero, so the new turning time applies without
    // the rest of the old wait.
    dwellCountdown = 0;
    const BYTE was_on = switchingOn;
    // Has to follow the reading of the mask, because manual mode overrides it.
    ApplyTurningMode(std::atoi(channelSettings[4].c_str()));
    if (was_on && !switchingOn) {
        searching = 0;
        if (CWnd *search = GetDlgItem(IDC_SEARCH_INDICATOR))
            search->ShowWindow(SW_HIDE);
    } else if (!was_on && switchingOn) {
        ResetSignalFilter();
    }
}

void CMainDlg::ResetSignalFilter()
{
    scanMask = scanRestoreMask = signalMask = 15;
    searchCount = 0;
    searchPhase = 8;
    alarmedMask = 0;
    std::memset(lossCount, 0, sizeof lossCount);
    alarmOn = 0;
    // memset fills bytes, so a count comes out as 3 only while its elements are one byte wide.
    std::memset(motionCount, 3, sizeof motionCount);
    searching = 1;
    searchStopped = 0;
    if (CWnd *alarm = GetDlgItem(IDC_ALARM_INDICATOR))
        alarm->ShowWindow(SW_HIDE);
    if (CWnd *search = GetDlgItem(IDC_SEARCH_INDICATOR))
        search->ShowWindow(SW_SHOW);
}

void CMainDlg::OnSearchIndicator()
{
    if (Tell("Do you really want to stop search the chunnel?\r\n\r\n", MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL) !=
        IDYES)
        return;
    // Keeps TurningStep from starting a new search when no channel is left to scan;
    // ResetSignalFilter clears it.
    searchStopped = 1;
    searching = 0;
    searchCount = 0;
    searchPhase = 8;
    // Falls back to the scan mask last saved at a change of phase, not to the one still being
    // gathered.
    scanMask = scanRestoreMask = signalMask = scanMaskSaved;
    std::memset(lossCount, 0, sizeof lossCount);
    alarmOn = 0;
    if (CWnd *search = GetDlgItem(IDC_SEARCH_INDICATOR))
        search->ShowWindow(SW_HIDE);
}

/* The turning step of the status tick (turning on, the fixed-channel radio
 * clear, some channel active). */
void CMainDlg::TurningStep()
{
    const int ch = currentChannel;
    if (ch < 1 || ch > 4)
        return;
    const BYTE b = Bit(ch);
    // The tick after a switch only brings the view along in layout 2 and starts the frames again;
    // signal and dwell wait for the next one.
    if (m_switchPending) {
        if (layoutMode == 2)
            SwitchView(currentChannel);
        SetTimer(kFrameTimer, kFramePeriod);
        m_switchPending = false;
        return;
    }
    if (turnStepReady) {
        turnStepReady = 0;
        // The search goes through phases 8, 14 and 12. From a reset that takes 9 steps, then 5
        // (the count starts at 10 and must pass 14), then 13 with all channels back in the scan.
        // The mask left at the end becomes the result.
        if (searching && ++searchCount > searchPhase) {
            searchCount = 0;
            if (searchPhase >= 14) {
                scanMaskSaved = scanMask;
                scanMask = 15;
                searchPhase = 12;
            } else if (searchPhase >= 12) {
                searching = 0;
                scanRestoreMask = signalMask = scanMaskSaved = scanMask;
                if (CWnd *search = GetDlgItem(IDC_SEARCH_INDICATOR))
                    search->ShowWindow(SW_HIDE);
                std::memset(lossCount, 0, sizeof lossCount);
            } else {
                scanMaskSaved = scanMask;
                searchPhase = 14;
                searchCount = 10;
            }
        }
        if (!ReadSignal()) {
            if ((activeMask & b) && (scanMask & b)) {
                if (searching) {
                    ShowNoSignalChannels(b, captureWidth, captureHeight);
                } else if ((signalMask & b) && ++lossCount[ch - 1] > signalLevel) {
                    // With signalLevel 3 the fourth miss gets here. Clearing the bit keeps it to
                    // one alarm per loss, until a returning signal sets the bit again.
                    lossCount[ch - 1] = 0;
                    signalMask = static_cast<BYTE>(signalMask & ~b);
                    ShowLostSignalChannels(b, captureWidth, captureHeight);
                    RaiseSignalLossAlarm(ch);
                }
            }
            // Only a search drops the channel from the scan; a camera lost later is still visited,
            // so its return is noticed.
            scanMask = searching ? static_cast<BYTE>(scanMask & ~b) : scanRestoreMask;
            if (scanMask == 0 && !searching && !searchStopped) {
                searchPhase = 8;
                searchCount = 0;
                scanRestoreMask = 15;
                scanMask = signalMask = 8;
                std::memset(lossCount, 0, sizeof lossCount);
                searching = 1;
                if (CWnd *search = GetDlgItem(IDC_SEARCH_INDICATOR))
                    search->ShowWindow(SW_SHOW);
            }
        } else {
            if (activeMask & b) {
                if (!(signalMask & b) || searching) {
                    engine::ReadChannelSettings(channelSettings, SettingsFile("Tovane.ini").c_str());
                    SetChannelLabel(channelSettings[static_cast<size_t>(ch - 1)].c_str(), ch - 1);
                    if (!searching)
                        signalMask = static_cast<BYTE>(signalMask | b);
                }
                lossCount[ch - 1] = 0;
            }
            scanMask = searching ? static_cast<BYTE>(scanMask | b) : scanRestoreMask;
        }
    }
    // With a turning time of 5, four steps return here and the fifth moves on; 0 and 1 both move
    // on every time.
    if (--dwellCountdown > 0) {
        turnStepReady = 1;
        return;
    }
    KillTimer(kFrameTimer);
    Pause(50);
    const int before = currentChannel;
    for (int i = 1; i <= 4; ++i) {
        // From channel 3 this tries 4, 1, 2 and last 3 itself, so a single usable channel is
        // simply selected again.
        const int n = (before - 1 + i) % 4 + 1;
        if (activeMask & scanMask & Bit(n)) {
            currentChannel = static_cast<BYTE>(n);
            SelectChannelInput();
            break;
        }
    }
    // With no other channel to turn to, the frames go on at once. After a real switch the frame
    // timer stays off until the pending tick.
    if (currentChannel == before) {
        SetTimer(kFrameTimer, kFramePeriod);
        m_switchPending = false;
    } else {
        /* The frame waiting in the grabber is the last camera's; the frame
         * tick rests one status tick while the new input settles. */
        m_graph.m_GrabberCallback.FreeAndSkip(kFramesOnTheirWay, kSwitchSettles);
        m_switchPending = true;
    }
    dwellCountdown = turningTime;
    turnStepReady = 1;
}
