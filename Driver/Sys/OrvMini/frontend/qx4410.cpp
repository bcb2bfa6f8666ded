// The QX4410 decoder (types 11 and 13): register images, source switching
// with block-reset pulses, windows, picture controls with the 4-bit hue, and
// status.
#include "frontend/qx4410.h"

#include "decoder_chip.h"

using orvmini::add_step;
using orvmini::Chip;
using orvmini::gone_or;
using orvmini::Hold;
using orvmini::is525;
using orvmini::kNoLineFixes;
using orvmini::kNoVbiOffset;
using orvmini::kRawFormat;
using orvmini::LineFixes;
using orvmini::modify_step;
using orvmini::output_configuration;
using orvmini::pause_step;
using orvmini::RegisterStep;
using orvmini::set_frame_interval;
using orvmini::set_input_switch;
using orvmini::size_key;
using orvmini::start_standard_change;
using orvmini::status_bit;
using orvmini::stream_size;
using orvmini::stream_width;
using orvmini::vbi_on;
using orvmini::WindowChoice;
using orvmini::write_step;

namespace {

constexpr USHORT kChip = QX4410_I2C_ADDRESS;

// As in the ORV7781 windows, the third value less the first is 1280 and the fourth less the second
// is 240. Here the vertical start is three lines further down.
constexpr DECODER_WINDOW kWindow525 = {0x0008, 0x0013, 0x0508, 0x0103};
constexpr DECODER_WINDOW kWindow625 = {0x0038, 0x0003, 0x0538, 0x00F3};

// Registers 0x00-0x7F for the 525-line standards.
const UCHAR kImage525[128] = {
    0x3E, 0x00, 0x83, 0x3D, 0x24, 0x00, 0x00, 0x01, 0x80, 0x08, 0x80, 0x80, 0x80, 0x03, 0x09, 0x1D,  // 0x00
    0x84, 0xFC, 0x8B, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x06, 0x01, 0x05, 0x4F, 0x53, 0xFA, 0xFF,  // 0x10
    0xD0, 0x01, 0xFE, 0x07, 0xB0, 0x62, 0x40, 0x80, 0x42, 0x28, 0xC1, 0xA3, 0x40, 0x04, 0x0E, 0x0E,  // 0x20
    0x00, 0x15, 0x32, 0x42, 0x42, 0x00, 0x3C, 0x32, 0x14, 0x14, 0xB0, 0x91, 0x10, 0x50, 0x68, 0x15,  // 0x30
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 0x40
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x42, 0xAF, 0x00, 0x55,  // 0x50
    0x14, 0x14, 0x8C, 0x83, 0x45, 0x04, 0x8A, 0x20, 0xD7, 0x7B, 0x00, 0x00, 0x05, 0x00, 0x4D, 0x4E,  // 0x60
    0x54, 0x42, 0x9C, 0xEF, 0x53, 0x91, 0x30, 0x80, 0x0E, 0x02, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,  // 0x70
};
// Where the 625-line image differs.
const REGISTER_PAIR kChanges625[] = {
    {0x06, 0x07}, {0x08, 0xDB}, {0x10, 0xA8}, {0x19, 0x04}, {0x3B, 0x58}, {0x5F, 0x15},
    {0x62, 0xBF}, {0x66, 0x8C}, {0x67, 0x1E}, {0x68, 0xD8}, {0x69, 0x5B}, {0x6A, 0xF1},
    {0x6C, 0x04}, {0x6E, 0x41}, {0x6F, 0x41}, {0x70, 0x42}, {0x72, 0x83}, {0x79, 0x01},
    {0x7B, 0xC2}, {0x7C, 0x0C}, {0x7D, 0x18}, {0x7E, 0x80}, {0x7F, 0x80},
};
// Stops the build when a row is dropped or added by accident. Such a slip would otherwise leave a
// 525-line value in a 625-line set-up without any sign of it.
static_assert(RTL_NUMBER_OF(kChanges625) == 23, "the 625-line image differs in 23 registers");

// ---- source switching, as register call lists ----

static_assert(QX4410_BLOCK_RESET_MS <= 0xFF, "a pause step holds the block reset's wait");
// Resets the chip's internal block: 0x65 = 0x04, 50 ms, 0x65 = 0x84.
#define QX4410_BLOCK_RESET write_step(0x65, 0x04), pause_step(QX4410_BLOCK_RESET_MS), write_step(0x65, 0x84)

// The tuner input: the input, then the filters of the line standard, then
// the comb filter of the line standard around a block reset.
constexpr RegisterStep kTunerInput[] = {
    modify_step(0x02, 0xD5, 0x0A), modify_step(0x09, 0x7F, 0x00), modify_step(0x73, 0xFF, 0x10), write_step(0x2C, 0x64),
};
// The two line standards set different registers: 0x68 here, but 0x69, 0x6B and 0x6D in the
// 625-line list. What a list leaves out keeps the value it had, for instance from the register
// image.
constexpr RegisterStep kTunerFilters525[] = {
    write_step(0x66, 0xAC), write_step(0x67, 0x1F), write_step(0x68, 0xD8), write_step(0x35, 0x00),
    write_step(0x36, 0x37), write_step(0x37, 0x2D), add_step(0x3F, 0xFC, 3),
};
constexpr RegisterStep kTunerFilters625[] = {
    write_step(0x66, 0xAA), write_step(0x67, 0x21), write_step(0x69, 0x7B), write_step(0x6B, 0x00),
    write_step(0x6D, 0x00), write_step(0x35, 0x00), write_step(0x36, 0x2D), write_step(0x37, 0x23),
    add_step(0x3F, 0xFC, 2),
};
// A modify step keeps the bits of its first mask and then sets those of the second. Bit 4 of 0x74
// is cleared here and set again in kTunerEnd, so the comb registers 0x20-0x26 are written while it
// is off.
constexpr RegisterStep kTunerReset[] = {
    modify_step(0x08, 0xFF, 0x9B), QX4410_BLOCK_RESET, modify_step(0x74, 0xEF, 0x00),
};
constexpr RegisterStep kTunerComb525[] = {
    write_step(0x20, 0x45), write_step(0x21, 0x01), write_step(0x22, 0x34), write_step(0x23, 0x33),
    write_step(0x24, 0x06), write_step(0x25, 0xE0), write_step(0x26, 0x82),
};
constexpr RegisterStep kTunerComb625[] = {
    write_step(0x20, 0x5B), write_step(0x21, 0x00), write_step(0x22, 0x00), write_step(0x23, 0x00),
    write_step(0x24, 0x00), write_step(0x25, 0x00), write_step(0x26, 0x00),
};
// Clears bit 3 of 0x02, which kTunerInput set at the start. 0x0D is the hue register, and 0x83 is
// what QX4410_SetVideoColor writes for a hue of 144 when bits 4-6 are zero, so a chosen hue has to
// be set after the source.
constexpr RegisterStep kTunerEnd[] = {
    modify_step(0x74, 0xFF, 0x10), modify_step(0x02, 0xF7, 0x00), write_step(0x65, 0x04), write_step(0x0D, 0x83),
};

// Composite and S-video: the input, the common set-up, the filters of the
// input and line standard, then the comb filter between block resets.
constexpr RegisterStep kCompositeInput[] = {
    modify_step(0x02, 0xEE, 0x01), modify_step(0x09, 0x7F, 0x00), modify_step(0x73, 0xEF, 0x00),
    modify_step(0x3F, 0xFC, 0x01),
};
// Bit 7 of 0x09 is set for S-video only; the composite and tuner lists clear it.
constexpr RegisterStep kSVideoInput[] = {
    modify_step(0x02, 0xCE, 0x30), modify_step(0x09, 0xFF, 0x80), modify_step(0x3F, 0xFC, 0x00),
};
// Mask 0x60 drops the bits that kTunerReset set in 0x08, apart from bit 7, which is set again. It
// keeps bits 5 and 6, and bit 6 is the one QX4410_Is525LinesVideo reads.
constexpr RegisterStep kInputSetUp[] = {
    write_step(0x2C, 0x40), modify_step(0x08, 0x60, 0x80), write_step(0x35, 0x00), write_step(0x36, 0x3C),
    write_step(0x37, 0x32),
};
constexpr RegisterStep kCompositeFilters525[] = {write_step(0x66, 0xAC), write_step(0x67, 0x1F), write_step(0x68, 0xD8)};
// The same three registers as the composite list, so changing between the two inputs on 525 lines
// leaves nothing behind from the other.
constexpr RegisterStep kSVideoFilters525[] = {write_step(0x66, 0x88), write_step(0x67, 0x1D), write_step(0x68, 0xD4)};
constexpr RegisterStep kCompositeFilters625[] = {
    write_step(0x66, 0x8A), write_step(0x67, 0x22), write_step(0x69, 0x7B), write_step(0x6B, 0x00),
    write_step(0x6D, 0x00),
};
constexpr RegisterStep kSVideoFilters625[] = {
    write_step(0x66, 0xA8), write_step(0x67, 0x1F), write_step(0x69, 0xB3), write_step(0x6B, 0x00),
    write_step(0x6D, 0x04),
};
// One list for both line standards. Its values for 0x20-0x26 are those of the register image, so
// it undoes the tuner's comb settings. The closing write to 0x0D puts the hue at its middle.
constexpr RegisterStep kInputComb[] = {
    QX4410_BLOCK_RESET,     modify_step(0x74, 0xEF, 0x00), write_step(0x20, 0xD0), write_step(0x21, 0x01),
    write_step(0x22, 0xFE), write_step(0x23, 0x07),        write_step(0x24, 0xB0), write_step(0x25, 0x62),
    write_step(0x26, 0x40), modify_step(0x74, 0xFF, 0x10), QX4410_BLOCK_RESET,     write_step(0x0D, 0x00),
};
#undef QX4410_BLOCK_RESET

}  // namespace

extern "C" NTSTATUS QX4410_InitORV77XXRegister(PDUROVUZO_DEVICE_CONTEXT Context)
{
    return Decoder_InitBridge(Context, kChip, TRUE, &kWindow525, &kWindow625, nullptr, 0);
}

// Works from the stored standard, which must be set beforehand. Loading the image replaces earlier
// picture and source settings in the chip, so those have to be applied after it.
extern "C" NTSTATUS QX4410_InitDecoderReg(PDUROVUZO_DEVICE_CONTEXT Context)
{
    DbgPrint(">>>>Enter QX4410_InitI2CRegister>>>>>\n");
    Hold hold(Context);
    Chip chip(Context, kChip);
    const ULONG standard = Context->VDC.Setting.ulVideoStandard;
    // Both branches start from the 525-line image; for 625 lines the list of changes goes in with
    // it, so a common register needs editing in one place only.
    if (is525(standard))
        chip.run(0x00, kImage525, RTL_NUMBER_OF(kImage525));
    else
        chip.run(0x00, kImage525, RTL_NUMBER_OF(kImage525), kChanges625, RTL_NUMBER_OF(kChanges625));
    // Neither the image nor the 625-line changes give 0x0E anything but 0x09, so PAL-M ends at
    // 0x79 and PAL-N, whose mask first clears bits 4-6, at 0x49.
    if (standard == VIDEO_STANDARD_PAL_M)
        chip.modify(0x0E, 0xFF, 0x70);
    else if (standard == VIDEO_STANDARD_PAL_N)
        chip.modify(0x0E, 0x8F, 0x40);
    // The image has left 0x65 at 0x04, the first half of the block reset, and this write completes
    // it. It must therefore come after the image.
    chip.write(0x65, 0x84);
    VBI_SetDecoderFormat(Context);
    return gone_or(Context, STATUS_SUCCESS);
}

extern "C" BOOLEAN QX4410_IsMe(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    I2C_SetBaseAddress(Context, kChip);
    DelayMilliseconds(3);
    // The register image writes the same 0x3E to register 0x00, so loading it does not spoil a
    // later probe.
    return Chip(Context, kChip).read(0x00) == 0x3E ? TRUE : FALSE;
}

extern "C" NTSTATUS QX4410_SetVideoSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source)
{
    if (Source > VIDEO_SOURCE_TUNER)
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    Context->VDC.Setting.ulVideoSource = Source;
    DbgPrint(">>>>Enter QX4410_SetVideoSource>>>>>\n");
    // GPIO 3 switches the board's input: set for composite and tuner.
    set_input_switch(Context, Source != VIDEO_SOURCE_SVIDEO);
    // Filters and tuner comb are picked by the stored standard, so it has to be stored before the
    // source is selected.
    const bool lines525 = is525(Context->VDC.Setting.ulVideoStandard);
    Chip chip(Context, kChip);
    if (Source == VIDEO_SOURCE_TUNER) {
        // The order of the lists matters: kTunerReset switches off bit 4 of 0x74 for the comb
        // writes, and kTunerEnd switches it on again.
        chip.steps(kTunerInput);
        lines525 ? chip.steps(kTunerFilters525) : chip.steps(kTunerFilters625);
        chip.steps(kTunerReset);
        lines525 ? chip.steps(kTunerComb525) : chip.steps(kTunerComb625);
        return chip.steps(kTunerEnd);
    }
    const bool composite = Source == VIDEO_SOURCE_COMPOSITE;
    composite ? chip.steps(kCompositeInput) : chip.steps(kSVideoInput);
    chip.steps(kInputSetUp);
    if (lines525)
        composite ? chip.steps(kCompositeFilters525) : chip.steps(kSVideoFilters525);
    else
        composite ? chip.steps(kCompositeFilters625) : chip.steps(kSVideoFilters625);
    // Comes last because it closes with a block reset, after the input and its filters are in
    // place.
    return chip.steps(kInputComb);
}

extern "C" NTSTATUS QX4410_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard)
{
    if (Standard > VIDEO_STANDARD_NTSC_M_J)
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    start_standard_change(Context, Standard, kNoLineFixes | kNoVbiOffset | kRawFormat);
    STRUCT_VBI *v = &Context->strVBI;
    const bool vbi = vbi_on(Context);
    const bool pal = Standard == VIDEO_STANDARD_PAL_B || Standard == VIDEO_STANDARD_PAL_N;
    LineFixes fixes;
    // The window used with this has 285 - 1 = 284 lines, 4 fewer than the 288 of half a 576-line
    // picture, and the field fix is that difference. It applies with or without VBI, unlike the
    // missing line.
    auto full_pal = [&] {
        fixes.field = 4;
        if (vbi) {
            v->VbiDecoderStartLineOffset = 0;
            fixes.missing_line = 1;
        }
    };

    WindowChoice w;
    set_frame_interval(Context, Standard);
    if (output_configuration(Context) == VIDEO_OUTPUT_STRETCH) {
        if (is525(Standard)) {
            // 1440 across and 241 - 1 = 240 lines.
            w.set(0, 1, 1440, 241);
            if (vbi)
                v->VbiDecoderStartLineOffset = -4;
        } else if (pal || Standard == VIDEO_STANDARD_SECAM_L) {
            w.set(0, 1, 1440, 285);
            full_pal();
        }
    } else if (is525(Standard)) {
        // The window choice must come first in the condition, as it fills w for the other widths
        // too.
        if (choose_window_525(stream_width(Context), 15, &w) && stream_width(Context) == 720 && vbi)
            v->VbiDecoderStartLineOffset = -4;
    } else if (pal || Standard == VIDEO_STANDARD_SECAM_L) {
        if (Standard == VIDEO_STANDARD_SECAM_L)
            Chip(Context, kChip).write(0x0E, 0x86);
        // 720 x 576 other than SECAM-L: a field of 284 lines
        if (choose_window_625(stream_size(Context), &w) && stream_size(Context) == size_key(720, 576) &&
            Standard != VIDEO_STANDARD_SECAM_L) {
            // Replaces the window that choose_window_625 has just put in w, so it has to follow
            // that call.
            w.set(0, 1, 1440, 285);
            full_pal();
        }
    }
    Settings_SetLineFixes(Context, fixes.field, fixes.missing_line);
    w.write(Context);
    VideoDevice_ReassignGpioI2CPort(Context);
    return gone_or(Context, STATUS_SUCCESS);
}

extern "C" NTSTATUS QX4410_SetVideoColor(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Id, ULONG Value)
{
    if (Id > VIDEO_COLOR_WHITE_BALANCE)
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    Chip chip(Context, kChip);
    const ULONG v = Decoder_StoreColor(Context, Id, Value);
    switch (Id) {
    case VIDEO_COLOR_BRIGHTNESS:
        // The factor is 1, so 0-255 goes to the register unchanged.
        return chip.write(0x0A, static_cast<UCHAR>(v * 255 / 255));
    case VIDEO_COLOR_CONTRAST:
        // Stretches 0-127 to the full byte: 64 gives 128 and 127 gives 255.
        return chip.write(0x0B, static_cast<UCHAR>((v * 255 / 127) & 0xFF));
    case VIDEO_COLOR_HUE: {
        // A sign bit and a 4-bit magnitude; bits 4-6 of the register stay.
        UCHAR k = 0;
        // If the read fails nothing is written, because bits 4-6 would be lost. The new hue is
        // stored by then all the same.
        if (!chip.read(0x0D, &k))
            return chip.status();
        k &= 0x70;
        const LONG h = static_cast<LONG>(v);
        // Twelve units make one step: 180 gives 0, 192 gives 1 and 360 gives 15, while 168 gives
        // 0x81 and 0 gives 0x8F. From 169 to 179 the result is 0x80, a zero with the sign bit set.
        const UCHAR hue = h >= 180 ? static_cast<UCHAR>((15 * h - 2700) / 180)
                                   : static_cast<UCHAR>((((2700 - 15 * h) / 180) & 0x7F) | 0x80);
        return chip.write(0x0D, static_cast<UCHAR>(k | hue));
    }
    case VIDEO_COLOR_SATURATION:
        // Scales 0-511 to a byte, rounding down: 256 gives 127 and 511 gives 255.
        return chip.write(0x0C, static_cast<UCHAR>((v * 255 / 511) & 0xFF));
    default:  // sharpness, gamma and white balance are only stored
        return STATUS_SUCCESS;
    }
}

extern "C" NTSTATUS QX4410_SetGPIO(PDUROVUZO_DEVICE_CONTEXT Context)
{
    return Decoder_SetGpioShared(Context, 0x78, 0x00, FALSE, Decoder_RecordQX4410.ReassignGpioI2CPort);
}

// Reads the same register as QX4410_IsMe, so a chip that passed the probe reports 0x3E unless the
// register has changed since.
extern "C" ULONG QX4410_GetDeviceVersion(PDUROVUZO_DEVICE_CONTEXT Context) { return Chip(Context, kChip).read(0x00); }

extern "C" BOOLEAN QX4410_IsInHSyncLock(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Locked)
{
    return status_bit(Chip(Context, kChip), 0x7B, 0x80, 1, 0, Locked);
}

extern "C" BOOLEAN QX4410_Is525LinesVideo(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Lines)
{
    // A set bit 6 means 525 lines and a clear one 625.
    return status_bit(Chip(Context, kChip), 0x08, 0x40, 525, 625, Lines);
}

// Names no scaler, scaler reset or VBI enable function, and VBI formats go straight to the shared
// function, with no exception for SECAM-L as the ORV7781 has.
extern "C" const DECODER_CONTEXT Decoder_RecordQX4410 = Decoder_Record({
    .usDeviceID = 11,                                                 // usDeviceID (types 11 and 13)
    .usSlaveAddress = QX4410_I2C_ADDRESS,
    .InitORV77XXRegister = QX4410_InitORV77XXRegister,
    .InitDecoderReg = QX4410_InitDecoderReg,
    .IsMe = QX4410_IsMe,
    .SetVideoSource = QX4410_SetVideoSource,
    .SetVideoStandard = QX4410_SetVideoStandard,
    .SetVideoColor = QX4410_SetVideoColor,
    .SetGPIO = QX4410_SetGPIO,
    .VBISetFormat = Decoder_VbiSetFormatShared,
    .GetDeviceVersion = QX4410_GetDeviceVersion,
    .IsInHSyncLock = QX4410_IsInHSyncLock,
    .Is525LinesVideo = QX4410_Is525LinesVideo,
});
