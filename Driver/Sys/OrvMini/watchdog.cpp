// The per-device system thread: every 500 ms it restarts capture after
// repeated bad frames and, with "Auto Standard Detection", follows the line
// standard of the signal. It is started with capture and stopped through its
// status word (1 running, 2 asked to stop, 0 stopped); a stopper waits until
// the thread has ended.
#include <atomic>

#include "frontend/bridge.h"
#include "frontend/crossbar.h"
#include "frontend/decoder.h"
#include "frontend/settings.h"
#include "orvmini_core.h"

namespace {

constexpr LONGLONG kPassInterval = 500 * 10000LL;  // 100 ns
constexpr KPRIORITY kThreadPriority = 16;
// A stable read takes this many agreeing tries; it gives up after kStableTries.
constexpr ULONG kStableAgreeing = 5;
constexpr ULONG kStableTries = 20;

// The decoders' I2C addresses the detection reads, and their registers.
constexpr USHORT kDecoder11 = 0xEE;
constexpr USHORT kDecoder4 = 0x40;
constexpr USHORT kDecoder1 = 0x4A;
// Decoder 11: register 8, bit 7 starts a detection, bit 6 reports 525 lines.
constexpr UCHAR kD11Standard = 8;
constexpr UCHAR kD11Detect = 0x80;
constexpr UCHAR kD11Lines525 = 0x40;
// Decoder 4: status register 20 (bit 5: 525 lines; bits 0-2 the signal
// level the watchdog matches register 18 to: 19 or 31).
constexpr UCHAR kD4Status = 20;
constexpr UCHAR kD4Lines525 = 0x20;
constexpr UCHAR kD4Level = 0x07;
constexpr UCHAR kD4LevelControl = 18;
constexpr UCHAR kD4LevelControlSome = 19, kD4LevelControlNone = 31;
// Decoder 1: status register 31 (bit 5: 525 lines, bit 0: colour locked)
// and its mode register 8 (0x78 for 525 lines, 0x38 for 625).
constexpr UCHAR kD1Status = 31;
constexpr UCHAR kD1Lines525 = 0x20;
constexpr UCHAR kD1ColourLocked = 0x01;
constexpr UCHAR kD1Mode = 8;
constexpr UCHAR kD1Mode525 = 0x78, kD1Mode625 = 0x38;

std::atomic_ref<ULONG> status_word(PDUROVUZO_DEVICE_CONTEXT c) { return std::atomic_ref<ULONG>(c->ulSoftwareResetThreadStatus); }

bool stop_asked(PDUROVUZO_DEVICE_CONTEXT c)
{
    return FrontEnd_IsDeviceGone(c) || status_word(c).load() == SOFTWARE_RESET_STOPPING;
}

bool read_failed(USHORT v) { return v == BRIDGE_READ_FAILED; }

// A status register read twice per try until five tries agreed; the value of
// the fifth. A failed read never agrees, and a register that will not settle
// (or a stop) gives up: FALSE, nothing detected.
bool stable_read(PDUROVUZO_DEVICE_CONTEXT c, USHORT device, UCHAR reg, UCHAR *value)
{
    ULONG agreeing = 0;
    for (ULONG tries = 0; tries < kStableTries && !stop_asked(c); ++tries) {
        USHORT first = I2C_ReadRegister(c, device, reg);
        USHORT second = I2C_ReadRegister(c, device, reg);
        if (read_failed(first) || read_failed(second) || first != second)
            continue;
        if (++agreeing == kStableAgreeing) {
            *value = static_cast<UCHAR>(first);
            return true;
        }
    }
    return false;
}

bool tuner_is_source(PDUROVUZO_DEVICE_CONTEXT c) { return c->VDC.Setting.ulVideoSource == VIDEO_SOURCE_TUNER; }

// A tuner standard of 525 lines (or PAL-N combination) for decoder 1's
// register 8.
bool tuner_standard_525(ULONG standard)
{
    return (standard & (KS_AnalogVideo_NTSC_M | KS_AnalogVideo_NTSC_M_J | KS_AnalogVideo_PAL_M |
                        KS_AnalogVideo_PAL_N | KS_AnalogVideo_PAL_N_COMBO)) != 0;
}

// With the tuner as source the tuner's standard is the one: apply it when
// "Video Standard" moved away from the one applied last.
bool follow_tuner(PDUROVUZO_DEVICE_CONTEXT c)
{
    // The loads and the standard sets of programs write the standard on
    // their threads, and a new input sets the one applied back to 0.
    if (Settings_VideoStandard(c) == Settings_AppliedStandard(c))
        return false;
    Crossbar_SetVideoStandard(c, c->VDC.TvTunerInfo.m_ulVideoStandard);
    Settings_SetAppliedStandard(c, Settings_VideoStandard(c));
    return true;
}

// The standard index the signal has, 0 when nothing was detected.
ULONG detect(PDUROVUZO_DEVICE_CONTEXT c)
{
    const USHORT id = c->VDC.Decoder.usDeviceID;
    UCHAR v = 0;
    switch (id) {
    case 11:
        Decoder_UpdateRegister(c, kDecoder11, kD11Standard, static_cast<UCHAR>(~kD11Detect), kD11Detect);
        if (!stable_read(c, kDecoder11, kD11Standard, &v))
            return 0;
        return (v & kD11Lines525) ? VIDEO_STANDARD_NTSC_M : VIDEO_STANDARD_PAL_B;
    case 4:
        if (tuner_is_source(c)) {
            follow_tuner(c);
            return 0;
        }
        if (!stable_read(c, kDecoder4, kD4Status, &v))
            return 0;
        return (v & kD4Lines525) ? VIDEO_STANDARD_NTSC_M : VIDEO_STANDARD_PAL_B;
    case 1:
        if (tuner_is_source(c)) {
            if (follow_tuner(c))
                I2C_WriteRegister(c, kDecoder1, kD1Mode,
                                  tuner_standard_525(c->VDC.TvTunerInfo.m_ulVideoStandard) ? kD1Mode525 : kD1Mode625);
            return 0;
        }
        if (!stable_read(c, kDecoder1, kD1Status, &v))
            return 0;
        if (v & kD1Lines525)
            return VIDEO_STANDARD_NTSC_M;
        if (v & kD1ColourLocked)
            return 0;
        // Not 525 lines and not locked to a 625-line colour system yet: try
        // the other one of the two.
        return Settings_AppliedStandard(c) == VIDEO_STANDARD_PAL_B ? VIDEO_STANDARD_SECAM_L : VIDEO_STANDARD_PAL_B;
    default:
        return 0;
    }
}

ULONG ks_standard(USHORT decoder, ULONG index)
{
    switch (index) {
    case VIDEO_STANDARD_NTSC_M:
        return KS_AnalogVideo_NTSC_M;
    case VIDEO_STANDARD_PAL_B:
        return decoder == 11 ? KS_AnalogVideo_PAL_B : KS_AnalogVideo_PAL_D;
    default:
        return KS_AnalogVideo_SECAM_L;
    }
}

// The change runs holding the front end, as the programs' front-end
// operations do that read the standard.
void apply_standard(PDUROVUZO_DEVICE_CONTEXT c, ULONG standard)
{
    VIDEO_DEVICE_SETTING &s = c->VDC.Setting;
    const USHORT id = c->VDC.Decoder.usDeviceID;
    if (standard < VIDEO_STANDARD_NTSC_M || standard > VIDEO_STANDARD_SECAM_L ||
        standard == Settings_AppliedStandard(c))
        return;
    FrontEnd_Lock(c);
    Settings_SetVideoStandard(c, standard);
    Crossbar_SetVideoStandard(c, ks_standard(id, standard));
    Settings_SetAppliedStandard(c, standard);
    if (id == 1)
        I2C_WriteRegister(c, kDecoder1, kD1Mode, standard == VIDEO_STANDARD_NTSC_M ? kD1Mode525 : kD1Mode625);
    if (id == 11 || id == 4)
        Crossbar_SetVideoSource(c, s.ulVideoSource);
    FrontEnd_Unlock(c);
}

// Capture off and on again, holding the front end while it runs.
void restart_capture(PDUROVUZO_DEVICE_CONTEXT c)
{
    FrontEnd_Lock(c);
    ULONG control = Bridge_ReadRegister(c, BRIDGE_REG_CAPTURE_CONTROL);
    if ((control & 0xFFFF) != BRIDGE_READ_FAILED) {
        Bridge_WriteRegister(c, BRIDGE_REG_CAPTURE_CONTROL, static_cast<USHORT>(control & 0x7F));
        DelayMilliseconds(100);
        Bridge_WriteRegister(c, BRIDGE_REG_CAPTURE_CONTROL, static_cast<USHORT>((control & 0xFF) | 0x80));
        DelayMilliseconds(100);
    }
    FrontEnd_Unlock(c);
}

VOID software_reset_thread(PVOID context)
{
    auto *c = static_cast<PDUROVUZO_DEVICE_CONTEXT>(context);
    KeSetPriorityThread(KeGetCurrentThread(), kThreadPriority);
    while (!stop_asked(c)) {
        SoftwareResetThread_Pass(c);
        LARGE_INTEGER timeout;
        timeout.QuadPart = -kPassInterval;
        KeWaitForSingleObject(&c->SoftwareResetThreadWake, Executive, KernelMode, FALSE, &timeout);
    }
    status_word(c).store(SOFTWARE_RESET_STOPPED);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

}  // namespace

extern "C" VOID SoftwareResetThread_Pass(PDUROVUZO_DEVICE_CONTEXT Context)
{
    PDUROVUZO_DEVICE_CONTEXT c = Context;
    if (!Core_DecoderHasWatchdog(c) || stop_asked(c))
        return;
    // The bad frames counted since the last pass.
    ULONG bad = std::atomic_ref<ULONG>(c->ulResetCount).exchange(0);
    if (bad >= SOFTWARE_RESET_BAD_FRAMES)
        restart_capture(c);
    if (stop_asked(c))
        return;
    if (c->VDC.Decoder.Setting.ulAutoStandardDetection == 1)
        apply_standard(c, detect(c));
    if (stop_asked(c))
        return;
    if (c->VDC.Decoder.usDeviceID == 4 && c->VDC.TvTunerInfo.m_DeviceId != 0 && c->VDC.TvTunerInfo.m_DeviceId != 26) {
        UCHAR v = 0;
        if (stable_read(c, kDecoder4, kD4Status, &v))
            I2C_WriteRegister(c, kDecoder4, kD4LevelControl, (v & kD4Level) ? kD4LevelControlSome : kD4LevelControlNone);
    }
}

extern "C" NTSTATUS SoftwareResetThread_Start(PDUROVUZO_DEVICE_CONTEXT Context)
{
    PDUROVUZO_DEVICE_CONTEXT c = Context;
    KeWaitForSingleObject(&c->SoftwareResetThreadControl, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS s = STATUS_SUCCESS;
    if (FrontEnd_IsDeviceGone(c)) {
        s = STATUS_DEVICE_NOT_CONNECTED;
    } else if (c->SoftwareResetThreadObject == nullptr) {
        status_word(c).store(SOFTWARE_RESET_RUNNING);
        c->ulORV7781LosingColorResetCount = 10;
        KeClearEvent(&c->SoftwareResetThreadWake);
        HANDLE handle = nullptr;
        s = PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, software_reset_thread, c);
        if (NT_SUCCESS(s)) {
            PVOID thread = nullptr;
            s = ObReferenceObjectByHandle(handle, 0, *PsThreadType, KernelMode, &thread, nullptr);
            ZwClose(handle);
            if (NT_SUCCESS(s)) {
                c->SoftwareResetThreadObject = thread;
            } else {
                // Not able to wait for it: tell it to end; it clears the word.
                status_word(c).store(SOFTWARE_RESET_STOPPING);
                KeSetEvent(&c->SoftwareResetThreadWake, IO_NO_INCREMENT, FALSE);
            }
        } else {
            status_word(c).store(SOFTWARE_RESET_STOPPED);
        }
    }
    KeReleaseMutex(&c->SoftwareResetThreadControl, FALSE);
    return s;
}

extern "C" VOID SoftwareResetThread_Stop(PDUROVUZO_DEVICE_CONTEXT Context)
{
    PDUROVUZO_DEVICE_CONTEXT c = Context;
    KeWaitForSingleObject(&c->SoftwareResetThreadControl, Executive, KernelMode, FALSE, nullptr);
    PVOID thread = c->SoftwareResetThreadObject;
    if (thread != nullptr) {
        ULONG running = SOFTWARE_RESET_RUNNING;
        status_word(c).compare_exchange_strong(running, SOFTWARE_RESET_STOPPING);
        KeSetEvent(&c->SoftwareResetThreadWake, IO_NO_INCREMENT, FALSE);
        // The thread ends within one pass: its loops end on the request.
        KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(thread);
        c->SoftwareResetThreadObject = nullptr;
        status_word(c).store(SOFTWARE_RESET_STOPPED);
    }
    KeReleaseMutex(&c->SoftwareResetThreadControl, FALSE);
}
