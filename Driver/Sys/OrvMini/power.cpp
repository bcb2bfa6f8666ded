// Device power: the power-state request, and powering the bridge and the
// front end down and up again.
#include "core_internal.h"
#include "frontend/bridge.h"
#include "frontend/crossbar.h"
#include "frontend/decoder.h"
#include "frontend/settings.h"
#include "frontend/tvaudio.h"
#include "frontend/tvtuner.h"
#include "orvmini_core.h"

using namespace orvmini_core;

namespace {

constexpr USHORT kModeRegisters[] = {BRIDGE_REG_MODE0, BRIDGE_REG_MODE1, BRIDGE_REG_MODE2};

// The saved value of the mode register at the same index in kModeRegisters, so both lists must
// keep the same order and i must stay below 3. Device_PowerDown fills these values and
// Device_PowerUp writes them back.
SHORT *mode_shadow(PDUROVUZO_DEVICE_CONTEXT c, ULONG i)
{
    SHORT *shadows[] = {&c->DynamicRegs.nORV77Reg104, &c->DynamicRegs.nORV77Reg105, &c->DynamicRegs.nORV77Reg106};
    return shadows[i];
}

}  // namespace

extern "C" NTSTATUS AdapterChangePowerState(PHW_STREAM_REQUEST_BLOCK Srb)
{
    auto *c = static_cast<PDUROVUZO_DEVICE_CONTEXT>(USBCAMD_AdapterReceivePacket(Srb, nullptr, nullptr, FALSE));
    switch (Srb->CommandData.DeviceState) {
    case PowerDeviceD0:
        c->bIsPowerStateChange = 0;
        Device_PowerUp(c);
        // With power saving at 1 and no video stream open, the device goes straight down again;
        // set_route in properties.cpp powers it up when a route is set in that state.
        if (c->bVideoStreamOpen == 0 && c->VDC.Setting.ulPowerSaving == 1)
            Device_PowerDown(c);
        // Capture that ran before the power went down runs on with its watchdog.
        if (c->fCaptureOn && Core_DecoderHasWatchdog(c))
            SoftwareResetThread_Start(c);
        break;
    case PowerDeviceD1:
    case PowerDeviceD2:
    case PowerDeviceD3:
        c->bIsPowerStateChange = 1;
        // The watchdog thread is stopped before the power goes, so that it does not work on a
        // device being powered down.
        SoftwareResetThread_Stop(c);
        Device_PowerDown(c);
        break;
    default:
        break;
    }
    // The request succeeds even when Device_PowerUp or Device_PowerDown returned FALSE.
    return STATUS_SUCCESS;
}

extern "C" BOOLEAN Device_PowerUp(PDUROVUZO_DEVICE_CONTEXT Context)
{
    PDUROVUZO_DEVICE_CONTEXT c = Context;
    bool ok = true;
    FrontEnd_Lock(c);
    // Each call stands to the left of "&& ok", so a failed step does not skip the later ones; it
    // only turns the final result to FALSE.
    ok = NT_SUCCESS(VideoDevice_InitRegisters(c)) && ok;
    // The mask keeps the low byte of the signed value: a saved -1 is written as 0xFF, not 0xFFFF.
    for (ULONG i = 0; i < RTL_NUMBER_OF(kModeRegisters); ++i)
        ok = NT_SUCCESS(Bridge_WriteRegister(c, kModeRegisters[i], static_cast<USHORT>(*mode_shadow(c, i) & 0xFF))) &&
             ok;
    if (c->Interface != nullptr)
        ok = NT_SUCCESS(USBCAMD_SelectAlternateInterface(c, c->Interface)) && ok;

    VIDEO_DEVICE_CONTEXT &v = c->VDC;
    const DECODER_SETTING &d = v.Decoder.Setting;
    const bool front_end = family(c) && v.Setting.ulVideoInputConfiguration == 1;
    const bool tuner_source = v.Setting.ulVideoSource == VIDEO_SOURCE_TUNER;
    if (front_end) {
        ok = TvAudio_Restore(c, static_cast<LONG>(d.ulAudioType), static_cast<LONG>(d.ulMTSType)) && ok;
        const LONG tuner = v.TvTunerInfo.m_DeviceId;
        if (tuner_source && (tuner == 18 || tuner == 26))
            ok = TvAudio_LoadStandardRegisters(c, v.TvTunerInfo.m_ulVideoStandard) && ok;
        // A tuner id of 0 means no tuner, and the route is restored without one.
        ok = (tuner != 0 ? Crossbar_RestoreWithTuner(c, v.Setting.ulVideoSource, v.Setting.ulVideoStandard)
                         : Crossbar_RestoreWithoutTuner(c, v.Setting.ulVideoSource, v.Setting.ulVideoStandard)) &&
             ok;
    }
    ok = NT_SUCCESS(Settings_ApplyDecoder(c)) && ok;
    if (family(c) && tuner_source) {
        // The standard goes in before the frequency, the same order set_frequency uses when a
        // country changes the standard.
        ok = TvTuner_SetVideoStandard(c, v.TvTunerInfo.m_ulVideoStandard) && ok;
        ok = TvTuner_SetFrequency(c, v.TvTunerInfo.m_ulTuningFrequency) && ok;
    }
    // A stream that was capturing gets its capture window back (the decoder
    // tables above hold only the full-field window).
    if (family(c) && c->fCaptureOn)
        VideoDevice_SetCaptureWindow(c);
    FrontEnd_Unlock(c);
    return ok ? TRUE : FALSE;
}

// Fails only when the AC97 link of a family device cannot be reset, and then before any mode
// register is saved or capture is stopped. Later register failures are not reported.
extern "C" BOOLEAN Device_PowerDown(PDUROVUZO_DEVICE_CONTEXT Context)
{
    PDUROVUZO_DEVICE_CONTEXT c = Context;
    FrontEnd_Lock(c);
    if (family(c) && !AC97_ResetLink(c)) {
        FrontEnd_Unlock(c);
        return FALSE;
    }
    for (ULONG i = 0; i < RTL_NUMBER_OF(kModeRegisters); ++i) {
        ULONG v = Bridge_ReadRegister(c, kModeRegisters[i]);
        // A failed read leaves the earlier saved value in place, so the next power-up does not
        // write the failure code into the register.
        if ((v & 0xFFFF) != BRIDGE_READ_FAILED)
            *mode_shadow(c, i) = static_cast<SHORT>(v & 0xFF);
    }
    ULONG control = Bridge_ReadRegister(c, BRIDGE_REG_CAPTURE_CONTROL);
    // Clears bit 7 and keeps the rest, so 0x85 becomes 0x05. After a failed read nothing is
    // written, as the other bits are unknown.
    if ((control & 0xFFFF) != BRIDGE_READ_FAILED)
        Bridge_WriteRegister(c, BRIDGE_REG_CAPTURE_CONTROL, static_cast<USHORT>(control & 0x7F));
    // The front-end lock stays held through this wait, so other users of it are held up for at
    // least 300 ms.
    DelayMilliseconds(300);
    Bridge_WriteRegister(c, BRIDGE_REG_WINDOW_Y1_LOW, 0);
    Bridge_WriteRegister(c, BRIDGE_REG_WINDOW_Y1_HIGH, 0);
    Bridge_WriteRegister(c, BRIDGE_REG_VIDEO_SETUP, 0);
    GPIO_PowerDown(c);
    FrontEnd_Unlock(c);
    return TRUE;
}
