// The ORV7781 decoder (type 4): register set, sources with the capture
// restart and the tuner's standard, windows, picture controls, the scaler's
// register sets by width, VBI and status.
#include "frontend/orv7781.h"

#include "decoder_chip.h"
#include "ks/ksmedia.h"

using orvmini::Chip;
using orvmini::gone_or;
using orvmini::Hold;
using orvmini::is525;
using orvmini::kNoLineFixes;
using orvmini::kNoVbiOffset;
using orvmini::kRawFormat;
using orvmini::LineFixes;
using orvmini::output_configuration;
using orvmini::read_failed;
using orvmini::size_key;
using orvmini::start_standard_change;
using orvmini::status_bit;
using orvmini::store_vbi_lines;
using orvmini::stream_size;
using orvmini::stream_width;
using orvmini::vbi_on;
using orvmini::WindowChoice;

namespace {

// Used for the Chip objects, for the base address set in ORV7781_IsMe and for the bridge set-up,
// so one constant keeps the three in step.
constexpr USHORT kChip = ORV7781_I2C_ADDRESS;

// In both windows the third value less the first is 0x500 (1280) and the fourth less the second is
// 0xF0 (240); the two line standards differ only in where the window starts.
constexpr DECODER_WINDOW kWindow525 = {0x0008, 0x0010, 0x0508, 0x0100};
constexpr DECODER_WINDOW kWindow625 = {0x0038, 0x0000, 0x0538, 0x00F0};

// 0x51 and 0x52 are the high and low byte of the horizontal ratio that ORV7781_SetScale computes,
// where 1024 is 1:1. This table starts from 0x03E0 (992) and the 625-line table from 0x0400
// (1024); the next SetScale with a width other than 0 replaces either.
const REGISTER_PAIR kTable525[] = {
    {0x06, 0x05}, {0xB2, 0xE0}, {0x51, 0x03}, {0x52, 0xE0}, {0x55, 0xB0}, {0x91, 0x69},
    {0x92, 0x02}, {0x93, 0xE0}, {0x95, 0x51}, {0x37, 0x22}, {0x3F, 0x80},
};
const REGISTER_PAIR kTable625[] = {
    {0x06, 0x05}, {0x51, 0x04}, {0x52, 0x00}, {0x55, 0x10}, {0x91, 0x88},
    {0x92, 0x02}, {0x93, 0xD0}, {0x95, 0x21}, {0x37, 0x22}, {0x3F, 0x80},
};

// Tuner types with their own demodulator set-up: the decoder leaves the
// tuner's standard alone.
constexpr LONG kTunerOwnStandardA = 18, kTunerOwnStandardB = 26;

// The scaler's register sets for output widths up to 720.
struct ScaleSet {
    // Compared for equality with the requested output width, so a set never serves a neighbouring
    // width.
    ULONG width;
    REGISTER_PAIR rows[7];
    // The number of rows in use. Unused rows are zero pairs, which would address register 0x00 if
    // they were written.
    ULONG count;
};
// Written before the rows of the matching width, which may then replace some of them: at 720
// register 0x91 goes from 0x88 to 0x57.
const REGISTER_PAIR kScaleRows525[] = {{0x91, 0x88}, {0x92, 0x02}, {0x93, 0xD0}, {0x95, 0x21}, {0x9B, 0x17}};
// A set that gives only 0x52 keeps the computed high byte in 0x51. Scaling 720 to 640 computes 720
// * 1024 / 640 = 1152 = 0x0480, and the 640 set turns that into 0x046A.
const ScaleSet kScale525[] = {
    {320, {{0x51, 0x08}, {0x52, 0xE0}}, 2},
    {352, {{0x52, 0x10}}, 1},
    {384, {}, 0},
    {640, {{0x52, 0x6A}}, 1},
    {720, {{0x51, 0x03}, {0x52, 0xF0}, {0x91, 0x57}, {0x92, 0x02}, {0x93, 0xF0}, {0x95, 0x51}}, 6},
};
// Unlike the 525-line rows these leave 0x9B out, so the sets of 352 and wider bring their own
// value for it.
const REGISTER_PAIR kScaleRows625[] = {{0x91, 0x8F}, {0x92, 0x02}, {0x93, 0xD0}, {0x95, 0x21}};
// Needs as many entries as kScale525, because ORV7781_SetScale walks either array with the element
// count of kScale525.
const ScaleSet kScale625[] = {
    {320, {}, 0},
    {352, {{0x52, 0x00}, {0x9B, 0x19}}, 2},
    {384, {{0x52, 0x55}, {0x9B, 0x19}}, 2},
    {640, {{0x52, 0x68}, {0x9B, 0x19}}, 2},
    {720, {{0x51, 0x03}, {0x52, 0xE0}, {0x91, 0x69}, {0x92, 0x02}, {0x93, 0xE0}, {0x95, 0x51}, {0x9B, 0x18}}, 7},
};
// Replaces the low byte of the horizontal ratio and the 0x99 value that SetScale has just written,
// while the high byte in 0x51 stays as computed.
const REGISTER_PAIR kScaleWide[] = {{0x9B, 0x18}, {0x99, 0x2B}, {0x95, 0x64}, {0x91, 0x5E},
                                    {0x93, 0x00}, {0x92, 0x03}, {0x52, 0xB2}};

}  // namespace

// Callers such as ORV7781_SetVideoSource already have a Hold on the same context when they come
// here, so Hold must allow nesting.
extern "C" VOID ORV7781_RestartCapture(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    if (!Context->fCaptureOn)
        return;
    // The register is read first so that its other bits survive the restart; if the read fails
    // nothing is written, since there is no value to put back.
    ULONG control = Bridge_ReadRegister(Context, BRIDGE_REG_CAPTURE_CONTROL);
    if (read_failed(control))
        return;
    // Bit 7 is the capture enable. A control value of 0xC5 becomes 0x45, and after the pause 0xC5
    // again.
    Bridge_WriteRegister(Context, BRIDGE_REG_CAPTURE_CONTROL, static_cast<USHORT>(control & 0x7F));
    DelayMilliseconds(3);
    Bridge_WriteRegister(Context, BRIDGE_REG_CAPTURE_CONTROL, static_cast<USHORT>((control & 0xFF) | 0x80));
}

extern "C" NTSTATUS ORV7781_InitORV77XXRegister(PDUROVUZO_DEVICE_CONTEXT Context)
{
    return Decoder_InitBridge(Context, kChip, TRUE, &kWindow525, &kWindow625, nullptr, 0);
}

extern "C" NTSTATUS ORV7781_InitDecoderReg(PDUROVUZO_DEVICE_CONTEXT Context)
{
    // The table follows the stored standard, so that setting must be right before this is called.
    Hold hold(Context);
    Chip chip(Context, kChip);
    if (is525(Context->VDC.Setting.ulVideoStandard))
        chip.table(kTable525, RTL_NUMBER_OF(kTable525));
    else
        chip.table(kTable625, RTL_NUMBER_OF(kTable625));
    VBI_SetDecoderFormat(Context);
    return gone_or(Context, STATUS_SUCCESS);
}

// Recognises the chip by writing a value and reading it back. The base address and the 0x60 in
// register 0xC0 both stay in place afterwards, so a probe for another chip has to set its own
// address.
extern "C" BOOLEAN ORV7781_IsMe(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    I2C_SetBaseAddress(Context, kChip);
    DelayMilliseconds(3);
    Chip chip(Context, kChip);
    chip.write(0xC0, 0x60);
    return chip.read(0xC0) == 0x60 ? TRUE : FALSE;
}

extern "C" NTSTATUS ORV7781_SetVideoSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source)
{
    if (Source > VIDEO_SOURCE_TUNER)
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    // Stored ahead of the register writes, so the setting names the new source even when a write
    // fails.
    Context->VDC.Setting.ulVideoSource = Source;
    // The input registers of each source.
    static const REGISTER_PAIR kComposite[] = {{0x07, 0x00}, {0x30, 0x00}, {0xFF, 0x80}, {0x4E, 0x48},
                                               {0x4F, 0x1D}, {0x12, 0x13}, {0x3B, 0x18}};
    // Differs from the composite list only in 0x07 and 0x30.
    static const REGISTER_PAIR kSVideo[] = {{0x07, 0x09}, {0x30, 0x80}, {0xFF, 0x80}, {0x4E, 0x48},
                                            {0x4F, 0x1D}, {0x12, 0x13}, {0x3B, 0x18}};
    // Leaves out 0x4E, 0x4F and 0x12, which depend on the tuner's standard and are written further
    // down.
    static const REGISTER_PAIR kTuner[] = {{0x07, 0x04}, {0x30, 0x00}, {0xFF, 0x80}, {0x3B, 0x18}};
    Chip chip(Context, kChip);
    if (Source != VIDEO_SOURCE_TUNER) {
        if (Source == VIDEO_SOURCE_SVIDEO)
            chip.table(kSVideo, RTL_NUMBER_OF(kSVideo));
        else
            chip.table(kComposite, RTL_NUMBER_OF(kComposite));
        // The restart follows the input registers, so capture starts again on the new input.
        ORV7781_RestartCapture(Context);
        return chip.status();
    }
    chip.table(kTuner, RTL_NUMBER_OF(kTuner));
    // Cleared on the tuner path only, after the table has written 0x3B; composite and S-video
    // leave both fields alone.
    Context->bORV7781ColorLocked = 0;
    Context->bORV7781SetReg0x3b = 0;
    ORV7781_RestartCapture(Context);
    const TVTUNER_S *tuner = &Context->VDC.TvTunerInfo;
    if (tuner->m_DeviceId != kTunerOwnStandardA && tuner->m_DeviceId != kTunerOwnStandardB) {
        // The KS_AnalogVideo values are single bits and the cases match one value exactly. A mask
        // of several standards, such as NTSC_M with PAL_B (0x11), or a SECAM value takes the
        // default and leaves the three registers as they were.
        switch (tuner->m_ulVideoStandard) {
        case KS_AnalogVideo_NTSC_M:
        case KS_AnalogVideo_NTSC_M_J:
        case KS_AnalogVideo_PAL_M:
            chip.write(0x4E, 0x40);
            chip.write(0x4F, 0x01);
            chip.write(0x12, 0x12);
            break;
        case KS_AnalogVideo_PAL_B:
        case KS_AnalogVideo_PAL_D:
        case KS_AnalogVideo_PAL_G:
        case KS_AnalogVideo_PAL_H:
        case KS_AnalogVideo_PAL_I:
        case KS_AnalogVideo_PAL_N:
            chip.write(0x4E, 0x42);
            chip.write(0x4F, 0x04);
            chip.write(0x12, 0x10);
            break;
        default:
            break;
        }
    }
    // Also reached for tuner types 18 and 26; the other two sources have returned before this
    // point and keep their applied standard.
    Settings_SetAppliedStandard(Context, 0);
    return chip.status();
}

extern "C" NTSTATUS ORV7781_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard)
{
    if (Standard > VIDEO_STANDARD_NTSC_M_J)
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    // Has to come before the branches below, which put their own VBI offset and line fixes on top
    // of it.
    start_standard_change(Context, Standard, kNoLineFixes | kNoVbiOffset | kRawFormat);
    STRUCT_VBI *v = &Context->strVBI;
    const bool vbi = vbi_on(Context);
    const bool pal = Standard == VIDEO_STANDARD_PAL_B || Standard == VIDEO_STANDARD_PAL_N;
    LineFixes fixes;
    // For the two full-height PAL cases, stretched output and 720 x 576. With VBI off it changes
    // nothing.
    auto full_pal = [&] {
        if (vbi) {
            v->VbiDecoderStartLineOffset = 1;
            fixes.missing_line = 1;
        }
    };

    WindowChoice w;
    if (output_configuration(Context) == VIDEO_OUTPUT_STRETCH) {
        if (is525(Standard)) {
            USBCAMD_SetFrameInterval(Context, 320);
            // The window is 1440 across and 243 - 3 = 240 lines high; the PAL one below has 289 -
            // 1 = 288 lines.
            w.set(0, 3, 1440, 243);
            if (vbi)
                v->VbiDecoderStartLineOffset = -5;
        } else if (pal) {
            USBCAMD_SetFrameInterval(Context, 390);
            w.set(0, 1, 1440, 289);
            full_pal();
        }
    } else if (is525(Standard)) {
        USBCAMD_SetFrameInterval(Context, 320);
        // choose_window_525 must stay first in this condition: it fills w, and a width test ahead
        // of it would skip that for widths other than 720.
        if (choose_window_525(stream_width(Context), 0, &w) && stream_width(Context) == 720 && vbi)
            v->VbiDecoderStartLineOffset = -5;
    } else if (pal) {
        USBCAMD_SetFrameInterval(Context, 390);
        // Width and height are matched as a pair. A size that is not listed leaves w as it was
        // constructed.
        switch (stream_size(Context)) {
        case size_key(176, 144):
        case size_key(352, 288):
            // 1428 - 20 = 1408, four times 352, over 288 lines.
            w.set(20, 0, 1428, 288);
            break;
        case size_key(352, 240):
            w.set(20, 19, 1428, 259);
            break;
        case size_key(480, 480):
        case size_key(480, 576):
            w.set(232, 0, 1192, 240);
            break;
        case size_key(720, 480):
            // 1460 - 20 = 1440, twice 720, over 259 - 19 = 240 lines, which is half of 480.
            w.set(20, 19, 1460, 259);
            break;
        case size_key(720, 576):
            w.set(20, 0, 1460, 288);
            full_pal();
            break;
        default:
            break;
        }
    }
    // SECAM L and the other indices: neither interval nor window.
    Settings_SetLineFixes(Context, fixes.field, fixes.missing_line);
    // Runs in every case, also when no branch has chosen a window.
    w.write(Context);
    VideoDevice_ReassignGpioI2CPort(Context);
    VideoDevice_SetCaptureWindow(Context);
    return gone_or(Context, STATUS_SUCCESS);
}

extern "C" NTSTATUS ORV7781_SetVideoColor(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Id, ULONG Value)
{
    if (Id > VIDEO_COLOR_WHITE_BALANCE)
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    Chip chip(Context, kChip);
    // The registers get the value that Decoder_StoreColor returns, not the raw argument.
    ULONG v = Decoder_StoreColor(Context, Id, Value);
    switch (Id) {
    case VIDEO_COLOR_BRIGHTNESS:  // signed: brightness - 128
        // Adding 128 modulo 256 gives the two's complement of v - 128: 0 becomes 0x80, 128 becomes
        // 0 and 255 becomes 0x7F.
        return chip.write(0x71, static_cast<UCHAR>((v + 128) & 0xFF));
    case VIDEO_COLOR_CONTRAST:
        return chip.write(0x70, static_cast<UCHAR>(v & 0x7F));
    case VIDEO_COLOR_HUE: {
        // Maps 0-360 to a signed byte with 180 in the middle: 180 gives 0, 360 gives 22860 / 180 =
        // 127, 179 gives 255 (-1) and 0 gives 255 - 126 = 129 (-127). The two formulas keep both
        // numerators from going negative, so the division always rounds towards zero.
        const LONG h = static_cast<LONG>(v & 0x1FF);
        const LONG byte = h >= 180 ? (127 * h - 22860) / 180 : 255 - (22733 - 127 * h) / 180;
        return chip.write(0x36, static_cast<UCHAR>(byte & 0xFF));
    }
    case VIDEO_COLOR_SATURATION: {
        // Brings 0-511 down to 7 bits, 256 to 64 and 511 to 127; both registers take the same
        // value.
        const UCHAR s = static_cast<UCHAR>((v / 4) & 0x7F);
        chip.write(0x72, s);
        chip.write(0x73, s);
        return chip.status();
    }
    default:  // sharpness, gamma and white balance are only stored
        return STATUS_SUCCESS;
    }
}

extern "C" NTSTATUS ORV7781_SetGPIO(PDUROVUZO_DEVICE_CONTEXT Context)
{
    return Decoder_SetGpioShared(Context, 0x78, 0x00, TRUE, Decoder_RecordORV7781.ReassignGpioI2CPort);
}

extern "C" BOOLEAN ORV7781_VBIEnable(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    Chip chip(Context, kChip);
    if (vbi_on(Context)) {
        chip.write(0xC4, 0x03);
        // 25 is for NTSC-M alone; PAL-M and NTSC-M-J get 21 like the rest. SetScale writes 0x9B
        // too, so whichever of the two runs last decides it.
        chip.write(0x9B, Context->VDC.Setting.ulVideoStandard == VIDEO_STANDARD_NTSC_M ? 25 : 21);
    } else {
        chip.write(0xC4, 0x00);
        chip.write(0x9B, 22);
    }
    return TRUE;
}

extern "C" BOOLEAN ORV7781_VBISetFormat(PDUROVUZO_DEVICE_CONTEXT Context)
{
    if (Context->VDC.Setting.ulVbiOutputConfiguration != VBI_OUTPUT_NONE &&
        Context->VDC.Setting.ulVideoStandard == VIDEO_STANDARD_SECAM_L) {
        // No VBI window for SECAM on this decoder.
        store_vbi_lines(Context, {255, 0, 0}, 0);
        return TRUE;
    }
    return Decoder_VbiSetFormatShared(Context);
}

extern "C" BOOLEAN ORV7781_SoftwareResetScaler(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    Chip chip(Context, kChip);
    // The same write that the source tables contain, again followed by a capture restart.
    chip.write(0xFF, 0x80);
    ORV7781_RestartCapture(Context);
    return TRUE;
}

extern "C" BOOLEAN ORV7781_SetScale(PDUROVUZO_DEVICE_CONTEXT Context, ULONG InputWidth, ULONG InputHeight,
                                    ULONG OutputWidth, ULONG OutputHeight, ULONG)
{
    // The sizes are 16-bit values.
    const ULONG in_w = InputWidth & 0xFFFF, in_h = InputHeight & 0xFFFF;
    // The masks come before the zero tests, so a size of 65536 counts as 0.
    const ULONG w = OutputWidth & 0xFFFF, h = OutputHeight & 0xFFFF;
    Hold hold(Context);
    Chip chip(Context, kChip);
    // A width of 0 leaves with no register touched, whereas a height of 0 is found only after the
    // horizontal ratio has been written.
    if (w == 0)
        return FALSE;
    // Fixed point with 1024 for 1:1. 720 to 320 gives 2304 = 0x0900, so 0x52 gets 0x00 and 0x51
    // gets 0x09. With 16-bit sizes the product fits in 32 bits.
    const ULONG hs = in_w * 1024 / w;
    chip.write(0x52, static_cast<UCHAR>(hs & 0xFF));
    chip.write(0x51, static_cast<UCHAR>((hs >> 8) & 0xFF));
    if (h == 0)
        return FALSE;
    const ULONG vs = in_h * 1024 / h;
    chip.write(0x54, static_cast<UCHAR>(vs & 0xFF));
    chip.write(0x53, static_cast<UCHAR>((vs >> 8) & 0xFF));
    chip.write(0xB2, 0xE0);
    chip.write(0x55, 0xB0);
    chip.write(0x99, 0x16);

    if (w > 720) {
        chip.table(kScaleWide, RTL_NUMBER_OF(kScaleWide));
        return TRUE;
    }
    const ULONG standard = Context->VDC.Setting.ulVideoStandard;
    const REGISTER_PAIR *rows;
    ULONG row_count;
    const ScaleSet *sets;
    if (is525(standard)) {
        rows = kScaleRows525, row_count = RTL_NUMBER_OF(kScaleRows525), sets = kScale525;
    } else if (standard == VIDEO_STANDARD_PAL_B || standard == VIDEO_STANDARD_PAL_N) {
        rows = kScaleRows625, row_count = RTL_NUMBER_OF(kScaleRows625), sets = kScale625;
    } else {
        return TRUE;
    }
    // A width with no set, such as 704, keeps the computed ratios and the fixed values written
    // above.
    for (ULONG i = 0; i < RTL_NUMBER_OF(kScale525); ++i) {
        if (sets[i].width == w) {
            // The common rows go first, because the set's rows have to win where both name a
            // register.
            chip.table(rows, row_count);
            chip.table(sets[i].rows, sets[i].count);
            break;
        }
    }
    return TRUE;
}

extern "C" ULONG ORV7781_GetDeviceVersion(PDUROVUZO_DEVICE_CONTEXT) { return ORV7781_VERSION; }

extern "C" BOOLEAN ORV7781_IsInHSyncLock(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Locked)
{
    // After the register and mask come the value for a set bit and the value for a clear bit, here
    // 1 and 0.
    return status_bit(Chip(Context, kChip), 0x19, 0x08, 1, 0, Locked);
}

extern "C" BOOLEAN ORV7781_Is525LinesVideo(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Lines)
{
    return status_bit(Chip(Context, kChip), 0x14, 0x20, 525, 625, Lines);
}

// The header declares this record, which lets ORV7781_SetGPIO use it above its definition. Entries
// not named here are left at zero in what Decoder_Record receives.
extern "C" const DECODER_CONTEXT Decoder_RecordORV7781 = Decoder_Record({
    .usDeviceID = 4,
    .usSlaveAddress = ORV7781_I2C_ADDRESS,
    .InitORV77XXRegister = ORV7781_InitORV77XXRegister,
    .InitDecoderReg = ORV7781_InitDecoderReg,
    .IsMe = ORV7781_IsMe,
    .SetVideoSource = ORV7781_SetVideoSource,
    .SetVideoStandard = ORV7781_SetVideoStandard,
    .SetVideoColor = ORV7781_SetVideoColor,
    .SetGPIO = ORV7781_SetGPIO,
    .VBIEnable = ORV7781_VBIEnable,
    .VBISetFormat = ORV7781_VBISetFormat,
    .SoftwareResetScaler = ORV7781_SoftwareResetScaler,
    .SetScale = ORV7781_SetScale,
    .GetDeviceVersion = ORV7781_GetDeviceVersion,
    .IsInHSyncLock = ORV7781_IsInHSyncLock,
    .Is525LinesVideo = ORV7781_Is525LinesVideo,
});
