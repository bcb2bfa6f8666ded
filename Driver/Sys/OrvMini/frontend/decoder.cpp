// The decoder framework: binding and probing, the eight front-end
// operations, and the routines every decoder shares.
#include "frontend/decoder.h"
#include "frontend/decoder_chip.h"
#include "frontend_internal.h"

using orvmini::configured;
using orvmini::family;
using orvmini::gone;
using orvmini::gone_or;
using orvmini::Hold;
using orvmini::is525;
using orvmini::output_configuration;
using orvmini::read_failed;
using orvmini::SettingsHold;
using orvmini::store_vbi_lines;
using orvmini::stream_height;
using orvmini::stream_width;
using orvmini::vbi_lines;
using orvmini::vbi_on;

namespace {

// Points into the device context, so the pointer stays good over a new Decoder_Bind, but the
// operations behind it are then those of the new record.
PDECODER_CONTEXT bound(PDUROVUZO_DEVICE_CONTEXT c) { return &c->VDC.Decoder; }

// The scaler reset that ends each scaler wrapper.
BOOLEAN reset_scaler(PDUROVUZO_DEVICE_CONTEXT c)
{
    // A record without a reset routine counts as reset, so the wrappers below do not fail for it.
    PDECODER_CONTEXT d = bound(c);
    return d->SoftwareResetScaler != nullptr ? d->SoftwareResetScaler(c) : TRUE;
}

// The two output configurations in which the scaler wrappers do anything; in the others they
// answer FALSE without calling the decoder.
bool scaler_configuration(PDUROVUZO_DEVICE_CONTEXT c)
{
    ULONG voc = output_configuration(c);
    return voc == VIDEO_OUTPUT_PROGRESSIVE || voc == VIDEO_OUTPUT_STRETCH;
}

}  // namespace

// ---- records and binding ----

extern "C" NTSTATUS Decoder_Bind(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    ULONG type = Context->VDC.Decoder.Setting.ulDecoderType;
    PCDECODER_CONTEXT record = Decoder_GetRecord(type);
    if (record == nullptr || record->InitORV77XXRegister == nullptr)
        return STATUS_NOT_SUPPORTED;
    // The routine runs from the static record, before the copy. When it fails, the decoder bound
    // so far stays in place.
    if (record->InitORV77XXRegister(Context) != STATUS_SUCCESS)
        return STATUS_NOT_SUPPORTED;
    // The device's own copy of the record, carrying the device's settings;
    // the static records stay as they are (they serve every device).
    DECODER_SETTING setting = Context->VDC.Decoder.Setting;
    // The assignment overwrites Setting as well, so the settings are saved just before and put
    // back after. They are saved after the register initialisation, which keeps whatever that
    // changed in them.
    Context->VDC.Decoder = *record;
    Context->VDC.Decoder.Setting = setting;
    return STATUS_SUCCESS;
}

// Callers such as VideoDevice_InitRegisters go through these pointers and not through the decoder
// record. The VDC_ routines look up the bound decoder at each call, so the table does not depend
// on the decoder type.
extern "C" VOID VDC_InstallOperations(PDUROVUZO_DEVICE_CONTEXT Context)
{
    VIDEO_DEVICE_CONTEXT *v = &Context->VDC;
    v->InitORV77XXRegister = VDC_InitORV77XXRegister;
    v->InitVideoDeviceRegister = VDC_InitVideoDeviceRegister;
    v->SetVideoSource = VDC_SetVideoSource;
    v->SetVideoStandard = VDC_SetVideoStandard;
    v->SetVideoColor = VDC_SetVideoColor;
    v->GetDevicePixelCount = VDC_GetDevicePixelCount;
    v->GetDeviceVersion = VDC_GetDeviceVersion;
    v->GetAdapterPropertyTable = VDC_GetAdapterPropertyTable;
}

extern "C" NTSTATUS VideoDevice_BindDecoder(PDUROVUZO_DEVICE_CONTEXT Context)
{
    if (!configured(Context))
        return STATUS_NOT_SUPPORTED;
    // The operations are installed only once a decoder is bound, so a failed bind leaves the table
    // as it was.
    if (!NT_SUCCESS(Decoder_Bind(Context)))
        return STATUS_NOT_SUPPORTED;
    VDC_InstallOperations(Context);
    return STATUS_SUCCESS;
}

// Packs the outcome in the high half and the configured type in the low half. For type 5:
// 0x00050005 when the chip answers as itself, 0xFFFF0005 when it does not, 0x77000005 when the
// register initialisation failed. Type 0 is not asked and gives 0.
extern "C" ULONG Decoder_ProbeConfigured(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    ULONG type = Context->VDC.Decoder.Setting.ulDecoderType & 0xFFFF;
    if (Decoder_Call(Context, &DECODER_CONTEXT::InitORV77XXRegister) != STATUS_SUCCESS)
        return 0x77000000UL | type;
    if (type == 0)
        return type;
    if (Decoder_Call(Context, &DECODER_CONTEXT::IsMe))
        return (type << 16) | type;
    return 0xFFFF0000UL | type;
}

// Asks the static records in rising order of type and stops at the first that recognises its chip,
// so the order decides when two would match. Nothing is bound. Type 3 found with type 5 configured
// gives 0x00030005; no match gives 0xFFFF0005.
extern "C" ULONG Decoder_ScanTypes(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    ULONG configured_type = Context->VDC.Decoder.Setting.ulDecoderType & 0xFFFF;
    for (ULONG type = 0; type < DECODER_TYPE_LIMIT; ++type) {
        PCDECODER_CONTEXT record = Decoder_GetRecord(type);
        if (record != nullptr && record->IsMe != nullptr && record->IsMe(Context))
            return (type << 16) | configured_type;
    }
    return 0xFFFF0000UL | configured_type;
}

extern "C" ULONG Decoder_Probe(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Mode)
{
    switch (Mode) {
    case 0:
        return Decoder_ProbeConfigured(Context);
    case 1:
        return Decoder_ScanTypes(Context);
    default:
        return 0xFFFFFFFFUL;
    }
}

// ---- what the bound decoder's windows make ----

extern "C" BOOLEAN VideoDevice_MakesOutputConfiguration(PDUROVUZO_DEVICE_CONTEXT Context, ULONG OutputConfiguration)
{
    const USHORT type = bound(Context)->usDeviceID;  // types 11 and 13 bind one record
    const bool scaler = type == 2 || type == 3 || type == 4;
    switch (OutputConfiguration) {
    case VIDEO_OUTPUT_PROGRESSIVE:
        return scaler ? TRUE : FALSE;
    case VIDEO_OUTPUT_STRETCH:
        // The stretch configuration needs a high-speed connection whatever the decoder; types 5
        // and 11 make it although they do not make the progressive one.
        return Context->bIsHighSpeed && (scaler || type == 5 || type == 11) ? TRUE : FALSE;
    default:
        return TRUE;
    }
}

extern "C" BOOLEAN VideoDevice_MakesStreamSize(PDUROVUZO_DEVICE_CONTEXT Context, LONG Width, LONG Height)
{
    return VideoDevice_MakesStreamSizeOn(Context, Width, Height, Settings_VideoStandard(Context));
}

// Answers for the standard passed in, which need not be the current one, so a change can be tested
// before it is made. Only the width decides; the height has no name because it is not looked at.
extern "C" BOOLEAN VideoDevice_MakesStreamSizeOn(PDUROVUZO_DEVICE_CONTEXT Context, LONG Width, LONG, ULONG standard)
{
    const ULONG voc = output_configuration(Context);
    if (voc == VIDEO_OUTPUT_PROGRESSIVE || voc == VIDEO_OUTPUT_STRETCH)
        return TRUE;
    const USHORT type = bound(Context)->usDeviceID;
    // A negative width counts by its size. It is widened before the sign change because the
    // smallest LONG has no positive counterpart in 32 bits.
    switch (Width < 0 ? -static_cast<LONGLONG>(Width) : Width) {
    case 160:
    case 320:
    case 640:
        // For types 9 and 10 these widths exist on 625-line standards only: 640 is refused on a
        // 525-line standard and accepted otherwise.
        return (type == 9 || type == 10) && is525(standard) ? FALSE : TRUE;
    case 176:
    case 352:
    case 480:
    case 720:
        return (type == 3 && standard == VIDEO_STANDARD_PAL_N) || (type == 4 && standard == VIDEO_STANDARD_SECAM_L)
                   ? FALSE
                   : TRUE;
    // A width outside both lists is not judged here: TRUE means no known obstacle, not that the
    // size is supported.
    default:
        return TRUE;
    }
}

extern "C" BOOLEAN VideoDevice_PinsFollowStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard)
{
    for (ULONG k = 0; k < RTL_NUMBER_OF(Context->bVideoPinOpen); ++k) {
        const USBCAMD_FORMAT &f = Context->VideoPinFormat[k];
        // The format of a closed pin may be left from an earlier stream, so only open pins count.
        // One open pin that cannot follow is enough to refuse the standard.
        if (Context->bVideoPinOpen[k] && !VideoDevice_MakesStreamSizeOn(Context, f.Width, f.Height, Standard))
            return FALSE;
    }
    return TRUE;
}

// ---- the eight front-end operations ----

extern "C" NTSTATUS VDC_InitORV77XXRegister(PDUROVUZO_DEVICE_CONTEXT Context)
{
    if (!configured(Context))
        return STATUS_NOT_SUPPORTED;
    Hold hold(Context);
    // The pins are set before the decoder's registers are initialised. Only the outcome of that
    // initialisation decides the status; the results of the two GPIO steps are not looked at.
    Decoder_Call(Context, &DECODER_CONTEXT::SetGPIO);
    GPIO_SetBits45(Context);
    if (Decoder_Call(Context, &DECODER_CONTEXT::InitORV77XXRegister) != STATUS_SUCCESS)
        return gone_or(Context, STATUS_NOT_SUPPORTED);
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS VDC_InitVideoDeviceRegister(PDUROVUZO_DEVICE_CONTEXT Context)
{
    VIDEO_DEVICE_SETTING *s = &Context->VDC.Setting;
    // With the flag set the caller gets success although nothing is written. This comes before the
    // check for a configured device, so it holds for an unconfigured one too.
    if (s->ulDontWriteDecoderRegs)
        return STATUS_SUCCESS;
    // With "Optimize Stream Start" the register set written inside the
    // first bandwidth allocation is the last until the flag is cleared.
    if (s->ulOptimizeStreamStart == 1 && Context->bInsideAllocateBandwidth == 1)
        s->ulDontWriteDecoderRegs = 1;
    if (!configured(Context))
        return STATUS_NOT_SUPPORTED;
    Hold hold(Context);
    if (Decoder_Call(Context, &DECODER_CONTEXT::InitDecoderReg) != STATUS_SUCCESS)
        return gone_or(Context, STATUS_NOT_SUPPORTED);
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS VDC_SetVideoSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source)
{
    if (!configured(Context))
        return STATUS_NOT_SUPPORTED;
    // Source is unsigned, so this one comparison covers the whole range.
    if (Source > VIDEO_SOURCE_TUNER)
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    return Decoder_Call(Context, &DECODER_CONTEXT::SetVideoSource, Source);
}

extern "C" NTSTATUS VDC_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard)
{
    if (!configured(Context))
        return STATUS_NOT_SUPPORTED;
    if (Standard > VIDEO_STANDARD_NTSC_M_J)
        return STATUS_INVALID_PARAMETER;
    PDECODER_CONTEXT d = bound(Context);
    if (d->SetVideoSource == nullptr || d->SetVideoStandard == nullptr)
        return STATUS_NOT_SUPPORTED;  // before the registers are touched
    // The set-up runs again from the GPIO on: the board's camera selection
    // (the camera, the inputs' power) stays as the board has it.
    orvmini::KeepBoardBits keep(Context, GPIO_BOARD_SELECTION);
    // This repeats the whole register set-up, which is why the source is selected again before the
    // standard is set. The standard comes last, and its status is the only one returned.
    VideoDevice_InitRegisters(Context);
    Decoder_Call(Context, &DECODER_CONTEXT::SetVideoSource, Context->VDC.Setting.ulVideoSource);
    return Decoder_Call(Context, &DECODER_CONTEXT::SetVideoStandard, Standard);
}

extern "C" NTSTATUS VDC_SetVideoColor(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Id, ULONG Value)
{
    if (!configured(Context))
        return STATUS_NOT_SUPPORTED;
    Hold hold(Context);
    return Decoder_Call(Context, &DECODER_CONTEXT::SetVideoColor, Id, Value);
}

extern "C" ULONG VDC_GetDevicePixelCount(PDUROVUZO_DEVICE_CONTEXT Context, LONG Width, LONG Height)
{
    if (!configured(Context))
        return 0;
    ULONG w = static_cast<ULONG>(Width < 0 ? -Width : Width);
    ULONG h = static_cast<ULONG>(Height < 0 ? -Height : Height);
    // The progressive size is plain arithmetic at two bytes a pixel, 720 x 480 giving 691200.
    // Otherwise the bound decoder answers, from the width alone.
    if (output_configuration(Context) == VIDEO_OUTPUT_PROGRESSIVE)
        return w * h * 2;
    return Decoder_Call(Context, &DECODER_CONTEXT::GetPixelCount, w);
}

extern "C" ULONG VDC_GetDeviceVersion(PDUROVUZO_DEVICE_CONTEXT Context)
{
    if (!configured(Context))
        return 0;
    Hold hold(Context);
    return Decoder_Call(Context, &DECODER_CONTEXT::GetDeviceVersion);
}

extern "C" PVOID VDC_GetAdapterPropertyTable(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Count)
{
    // Without a place for the count nothing is returned, as the caller could not tell where the
    // array ends. The array belongs to the decoder record and is not the caller's to free.
    if (Count == nullptr)
        return nullptr;
    if (!configured(Context)) {
        *Count = 0;
        return nullptr;
    }
    *Count = bound(Context)->ulNumOfProperties;
    return bound(Context)->pPropertiesArray;
}

// ---- shared front-end routines ----

extern "C" NTSTATUS VideoDevice_InitRegisters(PDUROVUZO_DEVICE_CONTEXT Context)
{
    // The operations called below take the lock again on their own, so Hold must be able to nest.
    // Holding it here keeps other users of the lock out between the two register sets.
    Hold hold(Context);
    VIDEO_DEVICE_CONTEXT *v = &Context->VDC;
    NTSTATUS s = v->InitORV77XXRegister != nullptr ? v->InitORV77XXRegister(Context) : STATUS_NOT_SUPPORTED;
    // Runs even when the first step failed. The status returned is that of the first step if it
    // failed, else that of this one.
    NTSTATUS t = v->InitVideoDeviceRegister != nullptr ? v->InitVideoDeviceRegister(Context) : STATUS_NOT_SUPPORTED;
    if (family(Context))
        VBI_SetEnable(Context, v->Decoder.Setting.ulVBI);
    return NT_SUCCESS(s) ? t : s;
}

extern "C" BOOLEAN VideoDevice_ReassignGpioI2CPort(PDUROVUZO_DEVICE_CONTEXT Context)
{
    if (!family(Context))
        return TRUE;
    Hold hold(Context);
    // Bits 3 to 5 are added to the written value only, 0x40 becoming 0x78. The copy in
    // usGPIO_DIR[0] is left alone, so a later write from it goes back to the old bits.
    GPIO_Write(Context, 2, static_cast<USHORT>(Context->usGPIO_DIR[0] | 0x38));
    Decoder_Call(Context, &DECODER_CONTEXT::ReassignGpioI2CPort);
    return TRUE;
}

extern "C" NTSTATUS Bridge_SetCaptureWindow(PDUROVUZO_DEVICE_CONTEXT Context, USHORT XStart, USHORT YStart,
                                            USHORT XEnd, USHORT YEnd)
{
    Hold hold(Context);
    NTSTATUS first = STATUS_SUCCESS;
    // Remembers the first failure and carries on, so the last write, which turns the capture bit
    // back on, is still tried after an earlier one failed.
    auto write = [&](USHORT reg, USHORT value) {
        NTSTATUS s = Bridge_WriteRegister(Context, reg, value);
        if (NT_SUCCESS(first) && !NT_SUCCESS(s))
            first = s;
    };
    // Bit 0x80 of the capture control is cleared while the eight window registers change one by
    // one, so no capture runs on a half-written window. If the control register cannot be read,
    // the routine leaves before it has written anything.
    const bool capturing = Context->fCaptureOn != 0;
    ULONG control = 0;
    if (capturing) {
        control = Bridge_ReadRegister(Context, BRIDGE_REG_CAPTURE_CONTROL);
        if (read_failed(control))
            return gone_or(Context, STATUS_DEVICE_DATA_ERROR);
        write(BRIDGE_REG_CAPTURE_CONTROL, static_cast<USHORT>(control & ~0x80u));
    }

    const ULONG standard = Context->VDC.Setting.ulVideoStandard;
    USHORT x0 = XStart, x1 = XEnd, y1 = YEnd;
    // The 192 x 144 stream of a 625-line standard starts one byte later.
    if (standard != 0 && !is525(standard) && stream_width(Context) == 192 && stream_height(Context) == 144) {
        x0 = static_cast<USHORT>(x0 + 1);
        x1 = static_cast<USHORT>(x1 + 1);
    }
    write(0x110, x0);
    write(0x111, static_cast<USHORT>(XStart >> 8));
    write(0x112, YStart);
    write(0x113, static_cast<USHORT>(YStart >> 8));
    write(0x114, x1);
    write(0x115, static_cast<USHORT>(XEnd >> 8));

    const STRUCT_VBI *vbi = &Context->strVBI;
    if (Context->VDC.Decoder.Setting.ulVBI) {
        const LONG lines = static_cast<LONG>(vbi->nVBIEndLine) - static_cast<LONG>(vbi->nVBIStartLine);
        if (Context->VDC.Setting.ulVbiOutputConfiguration) {
            // The VBI lines come first in each field.
            LONG m = static_cast<LONG>(vbi->nVBIStartLine) + vbi->VbiDecoderStartLineOffset;
            LONG y = lines + m + 1;
            if (is525(standard))
                y += 240;
            else if (standard == 2 || standard == 3 || standard == 5)
                y += 288 - Context->PalFixField;
            y1 = static_cast<USHORT>(y);
            write(0x112, static_cast<USHORT>(m));
            write(0x113, static_cast<USHORT>((m >> 8) & 0xFF));
        } else if (!is525(standard) && vbi->nVBISliceBytes != 0) {
            // The decoder's sliced VBI records come in the field. A decoder
            // without a slicer has no VBI window (or an old one from another
            // VBI output configuration) and sends the field as it is: its
            // window keeps every line, or each frame would come short of
            // the size the packet check takes.
            y1 = static_cast<USHORT>(y1 + lines - 1);
        }
    }
    write(0x116, y1);
    write(0x117, static_cast<USHORT>(y1 >> 8));

    // Brings back the low byte read at the start, with the capture bit set. A window written while
    // capture is off does not start it.
    if (capturing)
        write(BRIDGE_REG_CAPTURE_CONTROL, static_cast<USHORT>((control & 0xFF) | 0x80));
    return gone_or(Context, first);
}

extern "C" BOOLEAN VideoDevice_SetCaptureWindow(PDUROVUZO_DEVICE_CONTEXT Context)
{
    ULONG voc = output_configuration(Context);
    if (voc == VIDEO_OUTPUT_STRETCH)
        return VideoDevice_SetFieldWindow(Context);
    // Any configuration but stretch and progressive is left to the caller: FALSE means no window
    // was written.
    if (voc != VIDEO_OUTPUT_PROGRESSIVE)
        return FALSE;
    Hold hold(Context);
    Decoder_SetInputOffset(Context);
    Decoder_SetInputSize(Context);

    const ULONG standard = Context->VDC.Setting.ulVideoStandard;
    const bool lines525 = is525(standard);
    const ULONG width = stream_width(Context), height = stream_height(Context);
    ULONG w = 2 * width;  // bytes
    // A stream higher than one field takes both fields, so h is half its height: 480 lines give
    // 240 a field, while a 240-line stream on a 525-line standard uses a single field.
    const bool full_frame = height > (lines525 ? 240u : 288u);
    ULONG h = full_frame ? height / 2 : height;
    // Off high speed the picture is cut to three quarters of the width and half the lines. A 720 x
    // 480 stream goes from w 1440, h 240 to w 1080, h 120, and is recorded as 540 x 120. Streams
    // of 96 pixels or less keep their size.
    if (!Context->bIsHighSpeed && w > 192) {
        w = w - w / 4;
        h = h / 2;
        // The reduced raw picture the frame callback scales up.
        SettingsHold settings(Context);
        Context->ulCurWidth = w / 2;
        Context->ulCurHeight = h;
    }
    // The output size counts the lines of two fields, the capture window below those of one, hence
    // 2 * h here and h there. In the same way widths are in pixels here and in bytes there.
    Decoder_SetOutputSize(Context, w / 2, 2 * h);
    ULONG input_height = full_frame ? (lines525 ? 480u : 576u) : (lines525 ? 240u : 288u);
    Decoder_SetScale(Context, 720, input_height, w / 2, full_frame ? 2 * h : h, 1);

    // Type 4 needs the window moved right by some bytes, depending on width and standard. Both
    // edges move, so the number of bytes captured does not change: 720 pixels at high speed give
    // 20 to 1460.
    ULONG x = 0;
    if (Context->VDC.Decoder.usDeviceID == 4) {
        if (lines525)
            x = width == 640 ? 8 : width == 720 ? 20 : 0;
        else
            x = (width == 352 || width == 384) ? 8 : width == 640 ? 24 : width == 720 ? 20 : 0;
    }
    Bridge_SetCaptureWindow(Context, static_cast<USHORT>(x), 0, static_cast<USHORT>(w + x), static_cast<USHORT>(h));
    return TRUE;
}

extern "C" BOOLEAN VideoDevice_SetFieldWindow(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    Decoder_SetInputOffset(Context);
    Decoder_SetInputSize(Context);
    LONG lines = is525(Context->VDC.Setting.ulVideoStandard) ? 240 : 288;
    LONG y = 0;
    const STRUCT_VBI *vbi = &Context->strVBI;
    if (vbi_on(Context)) {
        lines += static_cast<LONG>(vbi->nVBIEndLine) - static_cast<LONG>(vbi->nVBIStartLine) + 1;
        y = vbi->VbiDecoderStartLineOffset + vbi->nVBIStartLine;
    }
    Decoder_SetOutputSize(Context, 720, static_cast<ULONG>(2 * (lines + y)));
    Bridge_SetCaptureWindow(Context, 0, static_cast<USHORT>(y), 1440, static_cast<USHORT>(lines + y));
    return TRUE;
}

extern "C" VOID DynamicRegs_SetMode(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Width)
{
    if (!configured(Context))
        return;
    Hold hold(Context);
    DYNAMIC_REGS *r = &Context->DynamicRegs;
    // The progressive configuration is tested first and takes the same values at either speed.
    // Width matters only in the last branch.
    if (output_configuration(Context) == VIDEO_OUTPUT_PROGRESSIVE) {
        Bridge_WriteRegister(Context, BRIDGE_REG_MODE0, 0);
        Bridge_WriteRegister(Context, BRIDGE_REG_MODE1, 0);
        Bridge_WriteRegister(Context, BRIDGE_REG_MODE2, 0);
        // DynamicRegs keeps the mode values beside the hardware, so a change to the values written
        // has to be made in both places.
        r->nORV77Reg104 = r->nORV77Reg105 = r->nORV77Reg106 = 0;
    } else if (!Context->bIsHighSpeed) {
        Bridge_WriteRegister(Context, BRIDGE_REG_MODE0, 7);
        Bridge_WriteRegister(Context, BRIDGE_REG_MODE1, 5);
        Bridge_WriteRegister(Context, BRIDGE_REG_MODE2, 0x1F);
        r->nORV77Reg104 = 7;
        r->nORV77Reg105 = 5;
        r->nORV77Reg106 = 0x1F;
    } else {
        if (Width == 352 || Width == 176) {
            Bridge_WriteRegister(Context, BRIDGE_REG_MODE0, 0);
            Bridge_WriteRegister(Context, BRIDGE_REG_MODE1, 0);
        }
        Bridge_WriteRegister(Context, BRIDGE_REG_MODE2, 0);
        r->nORV77Reg104 = r->nORV77Reg105 = r->nORV77Reg106 = 0;
    }
}

// The decoder's own step must succeed before the scaler is reset, and TRUE means that both did.
// The next two wrappers follow the same pattern.
extern "C" BOOLEAN Decoder_SetInputOffset(PDUROVUZO_DEVICE_CONTEXT Context)
{
    if (!scaler_configuration(Context))
        return FALSE;
    if (!Decoder_Call(Context, &DECODER_CONTEXT::SetInputOffset))
        return FALSE;
    return reset_scaler(Context);
}

extern "C" BOOLEAN Decoder_SetInputSize(PDUROVUZO_DEVICE_CONTEXT Context)
{
    if (!scaler_configuration(Context))
        return FALSE;
    if (!Decoder_Call(Context, &DECODER_CONTEXT::SetInputSize))
        return FALSE;
    return reset_scaler(Context);
}

extern "C" BOOLEAN Decoder_SetOutputSize(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Width, ULONG Height)
{
    if (!scaler_configuration(Context))
        return FALSE;
    if (!Decoder_Call(Context, &DECODER_CONTEXT::SetOutputSize, Width, Height))
        return FALSE;
    return reset_scaler(Context);
}

extern "C" BOOLEAN Decoder_SetScale(PDUROVUZO_DEVICE_CONTEXT Context, ULONG InputWidth, ULONG InputHeight,
                                    ULONG OutputWidth, ULONG OutputHeight, ULONG Mode)
{
    // Narrower than the other wrappers: in the stretch configuration the scale is left alone, and
    // FALSE is returned without a call to the decoder.
    if (output_configuration(Context) != VIDEO_OUTPUT_PROGRESSIVE)
        return FALSE;
    if (!Decoder_Call(Context, &DECODER_CONTEXT::SetScale, InputWidth, InputHeight, OutputWidth, OutputHeight, Mode))
        return FALSE;
    return reset_scaler(Context);
}

extern "C" BOOLEAN VBI_SetDecoderFormat(PDUROVUZO_DEVICE_CONTEXT Context)
{
    return Decoder_Call(Context, &DECODER_CONTEXT::VBISetFormat);
}

// ---- pieces of the decoder records ----

extern "C" NTSTATUS Decoder_InitBridge(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Address, BOOLEAN SetAddress,
                                       const DECODER_WINDOW *Window525, const DECODER_WINDOW *Window625,
                                       const REGISTER_PAIR *Extra, ULONG ExtraCount)
{
    // The order of the rows is part of the sequence. Registers 0x018 and 0x300 each appear twice
    // in the tail with different values, so sorting or merging rows would change what the chip
    // goes through and what it ends up with.
    static const REGISTER_PAIR kHead[] = {{0x00D, 0x00}, {0x00F, 0x02}, {0x103, 0x00}};
    static const REGISTER_PAIR kTail[] = {{0x018, 0x00}, {0x01B, 0x0E}, {0x01C, 0x46}, {0x01A, 0x14},
                                          {0x019, 0x00}, {0x300, 0x12}, {0x350, 0x2D}, {0x351, 0x01},
                                          {0x352, 0x00}, {0x353, 0x00}, {0x300, 0x80}, {0x018, 0x10},
                                          {0x202, 0x0F}};
    // Both windows are required although only one is used, since the standard can change later. A
    // null Extra is accepted with a count of 0. All this is checked before the I2C address is
    // touched.
    if (Window525 == nullptr || Window625 == nullptr || (ExtraCount != 0 && Extra == nullptr))
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    if (SetAddress)
        I2C_SetBaseAddress(Context, Address);

    const DECODER_WINDOW *w = is525(Context->VDC.Setting.ulVideoStandard) ? Window525 : Window625;
    // Each edge is split into a low and a high byte in neighbouring registers: an x1 of 1440,
    // 0x5A0, puts 0xA0 in 0x114 and 0x05 in 0x115.
    const REGISTER_PAIR window[] = {
        {0x110, static_cast<USHORT>(w->x0 & 0xFF)}, {0x111, static_cast<USHORT>(w->x0 >> 8)},
        {0x112, static_cast<USHORT>(w->y0 & 0xFF)}, {0x113, static_cast<USHORT>(w->y0 >> 8)},
        {0x114, static_cast<USHORT>(w->x1 & 0xFF)}, {0x115, static_cast<USHORT>(w->x1 >> 8)},
        {0x116, static_cast<USHORT>(w->y1 & 0xFF)}, {0x117, static_cast<USHORT>(w->y1 >> 8)},
    };
    struct Part {
        const REGISTER_PAIR *rows;
        ULONG count;
    } const parts[] = {{kHead, RTL_NUMBER_OF(kHead)},
                       {Extra, ExtraCount},
                       {kTail, RTL_NUMBER_OF(kTail)},
                       {window, RTL_NUMBER_OF(window)}};
    NTSTATUS s = STATUS_SUCCESS;
    for (const Part &part : parts) {
        // The first failed write, or the loss of the device, stops this part and all that follow,
        // because the status is shared by both loops.
        for (ULONG i = 0; i < part.count && NT_SUCCESS(s) && !gone(Context); ++i)
            s = Bridge_WriteRegister(Context, part.rows[i].Register, part.rows[i].Value);
    }
    if (!NT_SUCCESS(s) || gone(Context))
        return gone_or(Context, s);
    // Capture control is written last, once all tables are in, from the value kept in
    // usSENSOR_CTRL. Decoder_SetGpioShared sets that to 0x33, so it belongs before this routine.
    Bridge_SetCaptureControl(Context, Context->usSENSOR_CTRL);
    return gone_or(Context, s);
}

extern "C" NTSTATUS Decoder_SetGpioShared(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Direction, USHORT Value,
                                          BOOLEAN KeepValue, PFN_DECODER_BOOLEAN Reassign)
{
    Hold hold(Context);
    // The new pin state is first gathered in the context and goes to the hardware in one step at
    // the end. If one of the reads fails, the copies may already differ from the pins.
    Context->usGPIO_DIR[0] = Direction;
    ULONG reg3 = 0, reg1 = 0;
    if (!orvmini::read_retry(Context, BRIDGE_REG_GPIO_DIR1, &reg3))
        return STATUS_DEVICE_NOT_CONNECTED;
    if (!KeepValue)
        Context->usGPIO_VAL[0] = Value;
    // Only bit 0 of the second direction register is taken over from the chip; the rest is fixed.
    // A register reading 0x0F gives 0x81.
    Context->usGPIO_DIR[1] = static_cast<USHORT>((reg3 & 0x01) | 0x80);
    if (!orvmini::read_retry(Context, BRIDGE_REG_GPIO_VALUE1, &reg1))
        return STATUS_DEVICE_NOT_CONNECTED;
    Context->usSENSOR_CTRL = 0x33;
    Context->usGPIO_VAL[1] = static_cast<USHORT>((reg1 & 0x01) | 0x02);
    // Must come before the synchronisation, so that what it changes in the copies reaches the pins
    // as well.
    if (Reassign != nullptr)
        Reassign(Context);
    return GPIO_SyncAll(Context);
}

extern "C" BOOLEAN Decoder_VbiSetFormatShared(PDUROVUZO_DEVICE_CONTEXT Context)
{
    // Without VBI output the stored lines stay as they were, so strVBI can still describe an
    // earlier configuration.
    if (Context->VDC.Setting.ulVbiOutputConfiguration == VBI_OUTPUT_NONE)
        return TRUE;
    STRUCT_VBI *v = &Context->strVBI;
    const ULONG standard = Context->VDC.Setting.ulVideoStandard;
    store_vbi_lines(Context, vbi_lines(v, standard, {255, 0, 0}), 0);
    return TRUE;
}

extern "C" ULONG Decoder_GetPixelCountShared(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Width)
{
    // Off high speed the width makes no difference. On high speed the tests run from special to
    // general: 720 meets the first, and 160, 320 and 640 fall through to the last.
    if (!Context->bIsHighSpeed)
        return 12800;
    if (Width > 640)
        return 829440;
    if (Width == 352 || Width == 176)
        return 811008;
    if (Width == 480)
        return 552960;
    return 614400;
}

// Turns a hue of 0 to 360 with its centre at 180 into a signed byte: 180 gives 0, 360 gives 127
// and 0 gives 128, which is -128 in two's complement. Just below the centre, 179 gives 255 because
// the division drops the fraction.
extern "C" UCHAR Decoder_HueByte(ULONG Hue)
{
    LONG h = static_cast<LONG>(Hue & 0x1FF);
    if (h >= 180)
        return static_cast<UCHAR>((127 * h - 22860) / 180);
    return static_cast<UCHAR>(255 - (22860 - 127 * h) / 180);
}

// A value out of range is replaced by the control's default, not cut to the limit: a brightness of
// 300 is stored as 128, not 255. The value stored is returned, so the caller can program exactly
// that. An unknown Id stores nothing and returns 0, which is also a valid setting.
extern "C" ULONG Decoder_StoreColor(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Id, ULONG Value)
{
    PROC_AMP_SETTING *p = &Context->VDC.Decoder.Setting.ProcAmp;
    switch (Id) {
    case VIDEO_COLOR_BRIGHTNESS:
        return p->ulBrightness = Value > 255 ? 128 : Value;
    case VIDEO_COLOR_CONTRAST:
        return p->ulContrast = Value > 127 ? 64 : Value;
    case VIDEO_COLOR_HUE:
        return p->ulHue = Value > 360 ? 180 : Value;
    case VIDEO_COLOR_SATURATION:
        return p->ulSaturation = Value > 511 ? 256 : Value;
    case VIDEO_COLOR_SHARPNESS:
        return p->ulSharpness = Value > 16 ? 0 : Value;
    case VIDEO_COLOR_GAMMA:
        return p->ulGamma = Value > 64 ? 0 : Value;
    case VIDEO_COLOR_WHITE_BALANCE:
        return p->ulWhiteBalance = Value > 9 ? 0 : Value;
    default:
        return 0;
    }
}

extern "C" NTSTATUS Decoder_WriteTable(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Device, const REGISTER_PAIR *Table,
                                       ULONG Count)
{
    // An empty table may come with a null pointer.
    if (Count != 0 && Table == nullptr)
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    return orvmini::Chip(Context, Device).table(Table, Count);
}

extern "C" NTSTATUS Decoder_UpdateRegister(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Device, UCHAR Register,
                                           UCHAR And, UCHAR Add)
{
    // The lock covers the whole update, so another holder cannot change the register in the middle
    // of it.
    Hold hold(Context);
    return orvmini::Chip(Context, Device).add(Register, And, Add);
}

// ---- shared stubs ----

extern "C" BOOLEAN Decoder_StubTrue(PDUROVUZO_DEVICE_CONTEXT) { return TRUE; }
// The stubs with out parameters do not write them: the values stay as the caller set them, even
// though the answer is TRUE.
extern "C" BOOLEAN Decoder_StubTrueGetPair(PDUROVUZO_DEVICE_CONTEXT, PULONG, PULONG) { return TRUE; }
extern "C" BOOLEAN Decoder_StubTrueSetPair(PDUROVUZO_DEVICE_CONTEXT, ULONG, ULONG) { return TRUE; }
extern "C" BOOLEAN Decoder_StubTrueScale(PDUROVUZO_DEVICE_CONTEXT, ULONG, ULONG, ULONG, ULONG, ULONG) { return TRUE; }
extern "C" BOOLEAN Decoder_StubTrueStatus(PDUROVUZO_DEVICE_CONTEXT, PULONG) { return TRUE; }
// Reports 0 and leaves the caller's buffers untouched.
extern "C" ULONG Decoder_StubParseZero(PDUROVUZO_DEVICE_CONTEXT, PUCHAR, PULONG, ULONG) { return 0; }
extern "C" NTSTATUS Decoder_StubStatusZero(PDUROVUZO_DEVICE_CONTEXT) { return STATUS_SUCCESS; }
extern "C" ULONG Decoder_StubVersionZero(PDUROVUZO_DEVICE_CONTEXT) { return 0; }
