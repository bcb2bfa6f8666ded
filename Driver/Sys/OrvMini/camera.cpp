// The camera callbacks the class library calls: initialise and release the
// device, configure its pipes, start and stop capture, claim and give back
// isochronous bandwidth.
#include <cstring>

#include "core_internal.h"
#include "frontend/bridge.h"
#include "frontend/crossbar.h"
#include "frontend/decoder.h"
#include "frontend/settings.h"
#include "frontend/tvaudio.h"
#include "frontend/tvtuner.h"
#include "orvmini_core.h"
#include "orvpipe.h"

using namespace orvmini_core;

namespace {

PDUROVUZO_DEVICE_CONTEXT ctx(PVOID context) { return static_cast<PDUROVUZO_DEVICE_CONTEXT>(context); }

constexpr BANDWIDTH_ROW kRows[BANDWIDTH_ROW_COUNT] = {
    {1, 512, 1000000}, {2, 1020, 526315}, {3, 1024, 500000}, {4, 1024, 400000}, {5, 1024, 333333},
};

void free_block(PVOID *block)
{
    if (*block != nullptr)
        ExFreePoolWithTag(*block, ORVMINI_POOL_TAG);
    *block = nullptr;
}

void free_interface_copy(PDUROVUZO_DEVICE_CONTEXT c)
{
    if (c->Interface != nullptr)
        ExFreePoolWithTag(c->Interface, ORVMINI_POOL_TAG);
    c->Interface = nullptr;
}

void free_buffers(PDUROVUZO_DEVICE_CONTEXT c)
{
    free_block(&c->pFrameTmp);
    for (PVOID &field : c->pFrameWEAVE)
        free_block(&field);
}

NTSTATUS allocate_buffers(PDUROVUZO_DEVICE_CONTEXT c)
{
    if (c->pFrameTmp == nullptr)
        c->pFrameTmp = ExAllocatePoolWithTag(NonPagedPool, ORVMINI_WORK_BUFFER_SIZE, ORVMINI_POOL_TAG);
    if (c->pFrameTmp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    for (PVOID &field : c->pFrameWEAVE) {
        if (field == nullptr)
            field = ExAllocatePoolWithTag(NonPagedPool, ORVMINI_FIELD_BUFFER_SIZE, ORVMINI_POOL_TAG);
        if (field == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

void close_pipeline(PDUROVUZO_DEVICE_CONTEXT c)
{
    if (c->ppl != nullptr)
        ppl_free(static_cast<ppl_context *>(c->ppl));
    c->ppl = nullptr;
}

// A failed initialisation leaves nothing allocated: the class library does
// not uninitialise a device whose initialisation failed.
NTSTATUS fail_initialize(PDUROVUZO_DEVICE_CONTEXT c, NTSTATUS status)
{
    free_interface_copy(c);
    free_buffers(c);
    return status;
}

// Selects a row's alternate setting through the interface copy.
NTSTATUS select_setting(PDUROVUZO_DEVICE_CONTEXT c, UCHAR alternate)
{
    if (c->Interface == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    c->Interface->AlternateSetting = alternate;
    return USBCAMD_SelectAlternateInterface(c, c->Interface);
}

// The bandwidth claim's body; the caller clears the in-claim flags on every
// exit and closes the pipeline context on failure.
NTSTATUS allocate(PDUROVUZO_DEVICE_CONTEXT c, PULONG raw_length, const KS_BITMAPINFOHEADER *bitmap)
{
    VIDEO_DEVICE_SETTING &s = c->VDC.Setting;
    // Another video pin streams: the device runs as its claim set it up, and
    // as programs changed it since (the camera input the viewer selected
    // through the GPIO lines, the decoder, the capture window), and the
    // frame records are that stream's. This pin takes its pictures from the
    // same raw frames: it claims its setting and sets nothing up again, which
    // would switch the camera under the running stream.
    const bool beside_a_stream = c->ulVideoPinsWithBandwidth != 0;
    if (s.ulPowerSaving == 1 && !beside_a_stream)
        Device_PowerUp(c);
    NTSTATUS status = Settings_LoadCurrent(c);
    if (!NT_SUCCESS(status))
        return status;

    *raw_length = 0;
    const ULONG pixels = c->VDC.GetDevicePixelCount != nullptr
                             ? c->VDC.GetDevicePixelCount(c, bitmap->biWidth, bitmap->biHeight)
                             : 0;
    if (!beside_a_stream) {
        c->ulCurWidth = magnitude(bitmap->biWidth);
        c->ulCurHeight = magnitude(bitmap->biHeight);
        c->ulPixelCount = pixels;
    }
    ULONG frame_bytes = pixels + (family(c) ? 8 : 0);

    c->CurrentProperty.BusSaturation = 0;
    // The setting the device has: a stream that runs on it keeps it when no
    // row can be had for this one.
    const UCHAR running = c->Interface != nullptr ? c->Interface->AlternateSetting : 0;
    ULONG row = c->bIsHighSpeed ? 5 : 2;
    for (;;) {
        if (NT_SUCCESS(select_setting(c, Bandwidth_Row(row)->AlternateSetting))) {
            c->CurrentProperty.RateIndex = row;
            break;
        }
        c->CurrentProperty.BusSaturation = 1;
        if (--row < 1) {
            // Each row tried went into the interface copy, but the device
            // stays on the setting it had; with another video stream on it
            // the copy says so again, so that a power-up selects that one.
            if (c->ulVideoPinsWithBandwidth != 0 && c->Interface != nullptr)
                c->Interface->AlternateSetting = running;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }

    if (c->OrvStiInterface.Version != 0 && c->OrvStiInterface.ORVSTI_SetFormat != nullptr) {
        KS_BITMAPINFOHEADER copy = *bitmap;
        c->OrvStiInterface.ORVSTI_SetFormat(c->OrvStiInterface.Context, &copy);
    }
    if (!beside_a_stream) {
        VideoDevice_InitRegisters(c);
        DynamicRegs_SetMode(c, magnitude(bitmap->biWidth));
    }
    ULONG packet = c->Interface->NumberOfPipes >= 2 ? c->Interface->Pipes[1].MaximumPacketSize : 0;
    if (packet != 0) {
        ULONG length = (frame_bytes + packet - 1) / packet * packet;
        if ((s.ulVideoOutputConfiguration == VIDEO_OUTPUT_STRETCH || s.ulVbiOutputConfiguration == VBI_OUTPUT_RAW) && length < 0xDB600)
            length = 0xDB600;
        *raw_length = length;
    }
    if (beside_a_stream)
        return status;
    SwScaler_SelectFormat(c, bitmap, c->PrimaryVideoPin);
    c->bSoftTrigger = 0;
    status = Settings_ApplyDecoder(c);
    if (!NT_SUCCESS(status))
        return status;
    // The VBI window of the standard, and the raw frame size it makes.
    VBI_SetDecoderFormat(c);
    VBI_SetFrameSize(c);
    VideoDevice_ReassignGpioI2CPort(c);
    if (family(c)) {
        VideoDevice_SetCaptureWindow(c);
        Decoder_Call(c, &DECODER_CONTEXT::SetVideoStandard, Settings_VideoStandard(c));
    }
    return status;
}

// A register's byte, or -1 when it cannot be read.
LONG read_byte(PDUROVUZO_DEVICE_CONTEXT c, USHORT reg)
{
    ULONG v = Bridge_ReadRegister(c, reg);
    return (v & 0xFFFF) == BRIDGE_READ_FAILED ? -1 : static_cast<LONG>(v & 0xFF);
}

// A video pin's bit in the masks of the pins that hold bandwidth or capture.
ULONG pin_bit(ULONG stream) { return stream < 32 ? 1UL << stream : 0; }

void clear_counters(PDUROVUZO_DEVICE_CONTEXT c)
{
    c->CurrentProperty.ulShortFrameCount = 0;
    c->CurrentProperty.ulBadPacketCount = 0;
    c->CurrentProperty.ulBadDataCount = 0;
}

}  // namespace

extern "C" {

LONG YuvToRgb_UB[256];
LONG YuvToRgb_VG[256];
LONG YuvToRgb_UG[256];
LONG YuvToRgb_VR[256];

VOID YuvToRgb_FillTables(VOID)
{
    for (LONG i = 0; i < 256; ++i) {
        YuvToRgb_UB[i] = (i - 128) * 113508;
        YuvToRgb_VG[i] = (i - 128) * 45744;
        YuvToRgb_UG[i] = (i - 128) * 22020;
        YuvToRgb_VR[i] = (i - 128) * 89850;
    }
}

const BANDWIDTH_ROW *Bandwidth_Row(ULONG Row)
{
    return Row >= 1 && Row <= BANDWIDTH_ROW_COUNT ? &kRows[Row - 1] : nullptr;
}

NTSTATUS CamInitialize(PDEVICE_OBJECT, PVOID DeviceContext)
{
    PDUROVUZO_DEVICE_CONTEXT c = ctx(DeviceContext);
    c->bVideoStreamOpen = 0;
    c->ppl = nullptr;
    c->ulVideoPinsWithBandwidth = 0;
    c->ulVideoPinsCapturing = 0;
    if (!NT_SUCCESS(allocate_buffers(c)))
        return fail_initialize(c, STATUS_INSUFFICIENT_RESOURCES);
    c->PalFixFrame = 0;
    c->PalFixField = 0;
    c->PalFixMissingLine = 0;
    c->ExpectedRawFrameData = 0;
    c->strVBI.VbiDecoderStartLineOffset = 0;
    if (family(c))
        GPIO_Initialize(c);
    c->bOldORV770X = 0;

    if (!NT_SUCCESS(VideoDevice_BindDecoder(c)))
        return fail_initialize(c, STATUS_NOT_SUPPORTED);
    Decoder_Call(c, &DECODER_CONTEXT::SetGPIO);
    Decoder_Call(c, &DECODER_CONTEXT::InitORV77XXRegister);
    if (family(c)) {
        // The board's camera selection as a stream's set-up makes it (the
        // camera of the stored input, the inputs powered), so that what the
        // decoder tells before the first stream is the picture that stream
        // shows; a set before it keeps that selection.
        GPIO_SetBits45(c);
        Decoder_Call(c, &DECODER_CONTEXT::SetVideoSource, c->VDC.Setting.ulVideoSource);
        DelayMilliseconds(300);
    }

    ULONG descriptor = USBCAMD_DescriptorLength(c);
    c->bIsHighSpeed = descriptor == 78 || descriptor == 182 ? 0 : 1;
    // The streams offer what the decoder and the bus make.
    Settings_FitOutputConfiguration(c);

    if (!Streams_Build(c))
        return fail_initialize(c, STATUS_NO_SUCH_DEVICE);

    VIDEO_DEVICE_CONTEXT &v = c->VDC;
    v.TvAudioInfo.m_fInitialized = 0;
    v.TvTunerInfo.m_fInitialized = 0;
    v.CrossBarInfo.m_fInitialized = 0;
    if (family(c) && v.Setting.ulVideoInputConfiguration == 1) {
        const DECODER_SETTING &d = v.Decoder.Setting;
        if (!TvAudio_Init(c, static_cast<LONG>(d.ulAudioType), static_cast<LONG>(d.ulMTSType)) ||
            !TvTuner_Init(c, d.ulTunerType))
            return fail_initialize(c, STATUS_NO_SUCH_DEVICE);
        BOOLEAN crossbar = v.TvTunerInfo.m_DeviceId != 0
                               ? Crossbar_InitWithTuner(c, v.Setting.ulVideoSource, v.Setting.ulVideoStandard)
                               : Crossbar_InitWithoutTuner(c, v.Setting.ulVideoSource, v.Setting.ulVideoStandard);
        if (!crossbar)
            return fail_initialize(c, STATUS_NO_SUCH_DEVICE);
    }

    // The removal flag is left as it is: once the device is gone it stays gone.
    c->bIsPowerStateChange = 0;
    c->bIsControlVendorCommandComplete = 1;
    if (v.Setting.ulPowerSaving == 1)
        Device_PowerDown(c);

    YuvToRgb_FillTables();
    I2C_SetBaseAddress(c, 0xA0);
    c->usGPIO_DIR[1] = static_cast<USHORT>(c->usGPIO_DIR[1] & ~0x80u);
    GPIO_Write(c, 3, c->usGPIO_DIR[1]);
    GPIO_ShiftOut9Bits(c, 1);
    return STATUS_SUCCESS;
}

NTSTATUS CamUnInitialize(PDEVICE_OBJECT, PVOID DeviceContext)
{
    PDUROVUZO_DEVICE_CONTEXT c = ctx(DeviceContext);
    SoftwareResetThread_Stop(c);
    free_interface_copy(c);
    free_buffers(c);
    close_pipeline(c);
    c->ulVideoPinsWithBandwidth = 0;
    c->ulVideoPinsCapturing = 0;
    return STATUS_SUCCESS;
}

NTSTATUS CamConfigure(PDEVICE_OBJECT, PVOID DeviceContext, PUSBD_INTERFACE_INFORMATION Interface,
                      PUSB_CONFIGURATION_DESCRIPTOR, PLONG DataPipeIndex, PLONG SyncPipeIndex)
{
    PDUROVUZO_DEVICE_CONTEXT c = ctx(DeviceContext);
    c->Sig = ORVMINI_SIGNATURE;
    if (Interface == nullptr) {
        free_interface_copy(c);
        return STATUS_SUCCESS;
    }
    if (DataPipeIndex != nullptr)
        *DataPipeIndex = 1;
    if (SyncPipeIndex != nullptr)
        *SyncPipeIndex = -1;
    if (Interface->Length < offsetof(USBD_INTERFACE_INFORMATION, Pipes))
        return STATUS_INVALID_PARAMETER;
    free_interface_copy(c);
    c->Interface = static_cast<PUSBD_INTERFACE_INFORMATION>(
        ExAllocatePoolWithTag(NonPagedPool, Interface->Length, ORVMINI_POOL_TAG));
    if (c->Interface == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    Interface->AlternateSetting = 0;
    const ULONG room = (Interface->Length - offsetof(USBD_INTERFACE_INFORMATION, Pipes)) / sizeof(USBD_PIPE_INFORMATION);
    const ULONG pipes = Interface->NumberOfPipes < room ? Interface->NumberOfPipes : room;
    if (pipes >= 2)
        Interface->Pipes[1].MaximumTransferSize = 0xC0000;
    if (pipes >= 1)
        Interface->Pipes[0].MaximumTransferSize = 1024;
    std::memcpy(c->Interface, Interface, Interface->Length);
    return STATUS_SUCCESS;
}

NTSTATUS CamConfigureEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext, PUSBD_INTERFACE_INFORMATION Interface,
                        PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, ULONG PipeConfigListSize,
                        PUSBCAMD_Pipe_Config_Descriptor PipeConfig, PUSB_DEVICE_DESCRIPTOR DeviceDescriptor)
{
    PDUROVUZO_DEVICE_CONTEXT c = ctx(DeviceContext);
    LONG data = 0, sync = 0;
    NTSTATUS s = CamConfigure(BusDeviceObject, DeviceContext, Interface, ConfigurationDescriptor, &data, &sync);
    if (!NT_SUCCESS(s) || Interface == nullptr)
        return s;
    if (family(c))
        c->ulPinCount = c->VDC.PinAssign.nMaxPinNum;
    // The bulk pipe is not used; the isochronous pipe carries video alone, or
    // video and still frames.
    static const USBCAMD_Pipe_Config_Descriptor kOneStream[] = {
        {0, USBCAMD_DONT_CARE_PIPE}, {USBCAMD_VIDEO_STREAM, USBCAMD_DATA_PIPE}, {0, USBCAMD_DONT_CARE_PIPE}, {0, 0}};
    static const USBCAMD_Pipe_Config_Descriptor kStreams[] = {{0, USBCAMD_DONT_CARE_PIPE},
                                                              {USBCAMD_VIDEO_STILL_STREAM, USBCAMD_MULTIPLEX_PIPE},
                                                              {0, USBCAMD_DONT_CARE_PIPE},
                                                              {0, 0}};
    const USBCAMD_Pipe_Config_Descriptor *table = c->ulPinCount == 1 ? kOneStream : kStreams;
    if (PipeConfig != nullptr)
        for (ULONG i = 0; i < PipeConfigListSize && i < RTL_NUMBER_OF(kStreams); ++i)
            PipeConfig[i] = table[i];
    if (DeviceDescriptor != nullptr)
        std::memcpy(&c->DeviceDescriptor, DeviceDescriptor, sizeof c->DeviceDescriptor);
    if (ConfigurationDescriptor != nullptr)
        std::memcpy(&c->ConfigurationDescriptor, ConfigurationDescriptor, sizeof c->ConfigurationDescriptor);
    return STATUS_SUCCESS;
}

NTSTATUS CamStartCapture(PDEVICE_OBJECT, PVOID DeviceContext)
{
    PDUROVUZO_DEVICE_CONTEXT c = ctx(DeviceContext);
    clear_counters(c);
    c->CurrentProperty.DriverTime = 0;
    c->bFrameStartSeen = 0;
    FrontEnd_Lock(c);
    // The field's end line is held at 0 while capture comes on.
    const LONG y_low = read_byte(c, BRIDGE_REG_WINDOW_Y1_LOW), y_high = read_byte(c, BRIDGE_REG_WINDOW_Y1_HIGH);
    if (y_low >= 0)
        Bridge_WriteRegister(c, BRIDGE_REG_WINDOW_Y1_LOW, 0);
    if (y_high >= 0)
        Bridge_WriteRegister(c, BRIDGE_REG_WINDOW_Y1_HIGH, 0);
    LONG control = read_byte(c, BRIDGE_REG_CAPTURE_CONTROL);
    DelayMilliseconds(500);
    Bridge_WriteRegister(c, BRIDGE_REG_CAPTURE_CONTROL, static_cast<USHORT>((control < 0 ? 0 : control) | 0x80));
    c->fCaptureOn = 1;
    DelayMilliseconds(100);
    if (y_low >= 0)
        Bridge_WriteRegister(c, BRIDGE_REG_WINDOW_Y1_LOW, static_cast<USHORT>(y_low));
    if (y_high >= 0)
        Bridge_WriteRegister(c, BRIDGE_REG_WINDOW_Y1_HIGH, static_cast<USHORT>(y_high));
    FrontEnd_Unlock(c);
    if (Core_DecoderHasWatchdog(c))
        SoftwareResetThread_Start(c);
    return STATUS_SUCCESS;
}

NTSTATUS CamStartCaptureEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext, ULONG StreamNumber)
{
    PDUROVUZO_DEVICE_CONTEXT c = ctx(DeviceContext);
    if (!Core_IsVideoPinOfRecord(c, StreamNumber))
        return STATUS_SUCCESS;
    const ULONG pin = pin_bit(StreamNumber);
    // The other video pin's capture runs: this stream takes its frames from
    // it (its bandwidth claim set nothing up). Starting again would blank the
    // running stream's fields for 600 ms; only the enable bit is set again,
    // should it be found clear.
    if (Core_AnotherVideoPinCaptures(c, StreamNumber) && c->fCaptureOn) {
        FrontEnd_Lock(c);
        const LONG control = read_byte(c, BRIDGE_REG_CAPTURE_CONTROL);
        if (control >= 0 && (control & 0x80) == 0)
            Bridge_WriteRegister(c, BRIDGE_REG_CAPTURE_CONTROL, static_cast<USHORT>(control | 0x80));
        FrontEnd_Unlock(c);
        c->ulVideoPinsCapturing |= pin;
        return STATUS_SUCCESS;
    }
    const NTSTATUS s = CamStartCapture(BusDeviceObject, DeviceContext);
    if (NT_SUCCESS(s))
        c->ulVideoPinsCapturing |= pin;
    return s;
}

NTSTATUS CamStopCapture(PDEVICE_OBJECT, PVOID DeviceContext)
{
    PDUROVUZO_DEVICE_CONTEXT c = ctx(DeviceContext);
    SoftwareResetThread_Stop(c);
    FrontEnd_Lock(c);
    LONG control = read_byte(c, BRIDGE_REG_CAPTURE_CONTROL);
    if (control >= 0)
        Bridge_WriteRegister(c, BRIDGE_REG_CAPTURE_CONTROL, static_cast<USHORT>(control & ~0x80));
    DelayMilliseconds(5);
    c->fCaptureOn = 0;
    FrontEnd_Unlock(c);
    clear_counters(c);
    return Settings_SaveCurrent(c);
}

NTSTATUS CamStopCaptureEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext, ULONG StreamNumber)
{
    PDUROVUZO_DEVICE_CONTEXT c = ctx(DeviceContext);
    const BOOLEAN of_record = Core_IsVideoPinOfRecord(c, StreamNumber);
    if (of_record)
        c->ulVideoPinsCapturing &= ~pin_bit(StreamNumber);
    // Another video stream goes on: its capture, and the watchdog that keeps
    // it, stay as they are.
    if (c->ulVideoPinsCapturing != 0)
        return STATUS_SUCCESS;
    SoftwareResetThread_Stop(c);
    if (!of_record)
        return STATUS_SUCCESS;
    return CamStopCapture(BusDeviceObject, DeviceContext);
}

NTSTATUS CamAllocateBandwidth(PDEVICE_OBJECT, PVOID DeviceContext, PULONG RawFrameLength, PVOID Format)
{
    PDUROVUZO_DEVICE_CONTEXT c = ctx(DeviceContext);
    const KS_BITMAPINFOHEADER *bitmap = video_bitmap(Format);
    if (RawFrameLength == nullptr || bitmap == nullptr)
        return STATUS_INVALID_PARAMETER;
    c->bInsideAllocateBandwidth = 1;
    if (c->ppl == nullptr)
        c->ppl = ppl_init();
    NTSTATUS s = allocate(c, RawFrameLength, bitmap);
    // Cleared on every way out: the front end reads it while it is set.
    c->bInsideAllocateBandwidth = 0;
    c->VDC.Setting.ulDontWriteDecoderRegs = 0;
    if (!NT_SUCCESS(s)) {
        *RawFrameLength = 0;
        // A video stream that runs on keeps its pipeline context.
        if (c->ulVideoPinsWithBandwidth == 0)
            close_pipeline(c);
    }
    return s;
}

NTSTATUS CamAllocateBandwidthEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext, PULONG RawFrameLength,
                                PVOID Format, ULONG StreamNumber)
{
    PDUROVUZO_DEVICE_CONTEXT c = ctx(DeviceContext);
    const PIN_ASSIGN_S &p = c->VDC.PinAssign;
    const LONG n = static_cast<LONG>(StreamNumber);
    ULONG kind = n == p.nStillPinNum     ? PIN_KIND_STILL
                 : n == p.nCapturePinNum ? PIN_KIND_CAPTURE
                 : n == p.nPreviewPinNum ? PIN_KIND_PREVIEW
                                         : StreamNumber;
    if (kind == PIN_KIND_CAPTURE || kind == PIN_KIND_PREVIEW) {
        const NTSTATUS s = CamAllocateBandwidth(BusDeviceObject, DeviceContext, RawFrameLength, Format);
        if (NT_SUCCESS(s) && Core_IsVideoPinOfRecord(c, StreamNumber))
            c->ulVideoPinsWithBandwidth |= pin_bit(StreamNumber);
        return s;
    }
    // The still pin takes its frames from the running video: it claims nothing.
    if (kind == PIN_KIND_STILL && family(c) && RawFrameLength != nullptr)
        *RawFrameLength = ORVMINI_STILL_RAW_LENGTH;
    return STATUS_SUCCESS;
}

NTSTATUS CamFreeBandwidth(PDEVICE_OBJECT, PVOID DeviceContext)
{
    PDUROVUZO_DEVICE_CONTEXT c = ctx(DeviceContext);
    NTSTATUS s = select_setting(c, 0);
    if (c->VDC.Setting.ulPowerSaving == 1) {
        Device_PowerDown(c);
        if (FrontEnd_IsDeviceGone(c))
            SoftwareResetThread_Stop(c);
    }
    return s;
}

NTSTATUS CamFreeBandwidthEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext, ULONG StreamNumber)
{
    PDUROVUZO_DEVICE_CONTEXT c = ctx(DeviceContext);
    if (!Core_IsVideoPinOfRecord(c, StreamNumber))
        return STATUS_SUCCESS;
    c->ulVideoPinsWithBandwidth &= ~pin_bit(StreamNumber);
    // The other video stream still takes its packets on this setting.
    if (c->ulVideoPinsWithBandwidth != 0)
        return STATUS_SUCCESS;
    return CamFreeBandwidth(BusDeviceObject, DeviceContext);
}

NTSTATUS CamSaveState(PDEVICE_OBJECT, PVOID) { return STATUS_SUCCESS; }

// A frame begins: the frame pipeline's record of it starts empty.
VOID CamNewVideoFrame(PVOID, PVOID FrameContext) { Frame_Begin(FrameContext); }

VOID CamNewVideoFrameEx(PVOID, PVOID FrameContext, ULONG, PULONG) { Frame_Begin(FrameContext); }

}  // extern "C"
