// The default decoder (type 5): bridge set-up, the chip's register set and
// ROM patch, source and standard switching with the capture windows, picture
// controls and status.
#include "frontend/ti5150.h"

#include "frontend/datafile.h"
#include "frontend/decoder_chip.h"
#include "frontend_internal.h"

using orvmini::Chip;
using orvmini::gone;
using orvmini::gone_or;
using orvmini::Hold;
using orvmini::is525;
using orvmini::kNoLineFixes;
using orvmini::kNoVbiOffset;
using orvmini::kRawFormat;
using orvmini::LineFixes;
using orvmini::output_configuration;
using orvmini::set_input_switch;
using orvmini::size_key;
using orvmini::start_standard_change;
using orvmini::status_bit;
using orvmini::stream_size;
using orvmini::stream_width;
using orvmini::vbi_on;

namespace {

// The `write` and `read` helpers and the `Chip` port below are bound to this address, so those
// names here reach the decoder over I2C and not the bridge.
constexpr USHORT kChip = TI5150_I2C_ADDRESS;
// Must be the tag that FrontEnd_LoadDataFile allocates its buffer with, since load_rom_patch frees
// that buffer with ExFreePoolWithTag.
constexpr ULONG kTag = POOL_TAG('N', 'A', 'C', 'S');

// Capture-window rows of the bridge set-up.
constexpr DECODER_WINDOW kWindow525 = {0x0008, 0x0013, 0x0508, 0x0103};
// Both rows span the same extent and differ only in origin: the third value less the first is
// 0x500 (1280), and the fourth less the second is 0xF0 (240).
constexpr DECODER_WINDOW kWindow625 = {0x0038, 0x0003, 0x0538, 0x00F3};

// The chip's register set, the same for both line standards.
const REGISTER_PAIR kRegisters[] = {
    {0x00, 0x00}, {0x01, 0x15}, {0x02, 0x40}, {0x03, 0x6F}, {0x06, 0x11}, {0x07, 0x00}, {0x08, 0x00},
    {0x09, 0x80}, {0x0A, 0x80}, {0x0B, 0x00}, {0x0C, 0x80}, {0x0D, 0x47}, {0x0E, 0x00}, {0x11, 0x00},
    {0x12, 0x00}, {0x13, 0x00}, {0x14, 0x00}, {0x15, 0x01}, {0x16, 0x80}, {0x18, 0x00}, {0x19, 0x00},
    {0x1A, 0x0C}, {0x1B, 0x10}, {0x1C, 0x00}, {0x1D, 0x00}, {0x1E, 0x00}, {0x28, 0x00}, {0x2C, 0x00},
    {0x2D, 0x00},
    {0xB1, 0x00}, {0xB2, 0x00}, {0xB3, 0x00}, {0xB4, 0x00}, {0xB5, 0x00}, {0xB6, 0x00}, {0xB7, 0x00},
    {0xB8, 0x00}, {0xB9, 0x00}, {0xBA, 0x00}, {0xBB, 0x00},
    {0xC0, 0x00}, {0xC1, 0x00}, {0xC2, 0x04}, {0xC3, 0x00}, {0xC4, 0x00}, {0xC5, 0x00}, {0xC6, 0x04},
    {0xC8, 0x80}, {0xC9, 0x00}, {0xCA, 0x00}, {0xCB, 0x59}, {0xCC, 0x03}, {0xCD, 0x00}, {0xCE, 0x00},
    {0xCF, 0x00},
    {0xD0, 0xFF}, {0xD1, 0xFF}, {0xD2, 0xFF}, {0xD3, 0xFF}, {0xD4, 0xFF}, {0xD5, 0xFF}, {0xD6, 0xFF},
    {0xD7, 0xFF}, {0xD8, 0xFF}, {0xD9, 0xFF}, {0xDA, 0xFF}, {0xDB, 0xFF}, {0xDC, 0xFF}, {0xDD, 0xFF},
    {0xDE, 0xFF}, {0xDF, 0xFF}, {0xE0, 0xFF}, {0xE1, 0xFF}, {0xE2, 0xFF}, {0xE3, 0xFF}, {0xE4, 0xFF},
    {0xE5, 0xFF}, {0xE6, 0xFF}, {0xE7, 0xFF}, {0xE8, 0xFF}, {0xE9, 0xFF}, {0xEA, 0xFF}, {0xEB, 0xFF},
    {0xEC, 0xFF}, {0xED, 0xFF}, {0xEE, 0xFF}, {0xEF, 0xFF}, {0xF0, 0xFF}, {0xF1, 0xFF}, {0xF2, 0xFF},
    {0xF3, 0xFF}, {0xF4, 0xFF}, {0xF5, 0xFF}, {0xF6, 0xFF}, {0xF7, 0xFF}, {0xF8, 0xFF}, {0xF9, 0xFF},
    {0xFA, 0xFF}, {0xFB, 0xFF}, {0xFC, 0xFF},
};
// Registers 0x04 and 0x05 have no pair here on purpose of the code below: TI5150_InitDecoderReg
// changes 0x04 separately for PAL-M and PAL-N. Adding or removing a pair means changing this count
// too.
static_assert(RTL_NUMBER_OF(kRegisters) == 100, "the register set has 100 pairs");

NTSTATUS write(PDUROVUZO_DEVICE_CONTEXT c, UCHAR reg, UCHAR value) { return I2C_WriteRegister(c, kChip, reg, value); }
USHORT read(PDUROVUZO_DEVICE_CONTEXT c, UCHAR reg) { return I2C_ReadRegister(c, kChip, reg); }

// Compares register 0x82 with the major number and 0x83 with the minor, both as raw bytes, so ROM
// 3.21 is 0x03 and 0x21. The second register is read only when the first matches.
bool rom_version_is(PDUROVUZO_DEVICE_CONTEXT c, USHORT major, USHORT minor)
{
    return read(c, 0x82) == major && read(c, 0x83) == minor;
}

// Loads the ROM patch through the patch port when its data file is there.
void load_rom_patch(PDUROVUZO_DEVICE_CONTEXT c)
{
    PUCHAR image = nullptr;
    NTSTATUS s = FrontEnd_LoadDataFile(TI5150_ROM_PATCH_VALUE, TI5150_ROM_PATCH_SIZE, &image);
    // On failure there is no buffer to free and the chip has not been touched yet. The caller
    // finds out by reading the ROM version again, so nothing is returned.
    if (!NT_SUCCESS(s)) {
        DbgPrint("OrvMini: TI5150 ROM 3.21 without its patch (data file: status 0x%08X); the ROM code runs\n",
                 static_cast<unsigned>(s));
        return;
    }
    write(c, 0x21, 0x51);
    write(c, 0x22, 0x50);
    write(c, 0x23, 0xFF);
    write(c, 0x24, 0x04);
    // A transfer that timed out ends the patch (and leaves the ROM code
    // running): a wedged master would cost each of its bytes the time-out.
    orvmini::Chip port(c, kChip);
    for (ULONG i = 0; i < TI5150_ROM_PATCH_SIZE && !port.stalled(); ++i)
        port.write(0x7E, image[i]);
    // These closing writes run after a transfer that stalled as well as after a full one. They end
    // the download and put 0x21 and 0x22 back to 0, and the buffer is freed on both paths.
    write(c, 0x7F, 0x00);
    write(c, 0x21, 0x00);
    write(c, 0x22, 0x00);
    write(c, 0x23, 0xFF);
    write(c, 0x24, 0x04);
    ExFreePoolWithTag(image, kTag);
}

// Corners of a capture window with x1 and y1 as exclusive ends. Horizontally a full line of 720
// pixels is 1440 units, two for each pixel; vertically the unit is a line of one field, so 3 to
// 243 gives the 240 lines that each field adds to a 480-line frame.
struct Window {
    USHORT x0, y0, x1, y1;
};

// The capture window and line corrections for the standard, the output
// configuration and the stream size; false when no window is written.
bool choose_window(PDUROVUZO_DEVICE_CONTEXT c, ULONG standard, Window *w, LineFixes *fixes)
{
    // VbiDecoderStartLineOffset is assigned only in some of the branches below. The others leave
    // it as they find it, so it has to be put in its starting state before this function is
    // called.
    const bool vbi = vbi_on(c);
    const ULONG width = stream_width(c);
    STRUCT_VBI *v = &c->strVBI;
    // The full 625-line window runs from 1 to 285, which is 284 of the 288 lines in a field of a
    // 576-line frame; the correction of 4 accounts for the rest. With VBI on, the start moves by
    // one line and one missing line is recorded.
    auto full_pal = [&] {
        fixes->field = 4;
        if (vbi) {
            v->VbiDecoderStartLineOffset = 1;
            fixes->missing_line = 1;
        }
    };
    // Stretched output takes the whole picture for the line standard and ignores the stream size,
    // so this test has to come before the choices by size.
    if (output_configuration(c) == VIDEO_OUTPUT_STRETCH) {
        if (is525(standard)) {
            *w = {0, 3, 1440, 243};
            if (vbi)
                v->VbiDecoderStartLineOffset = -1;
        } else {
            *w = {0, 1, 1440, 285};
            full_pal();
        }
        return true;
    }
    // For 525 lines the width alone picks the window, with 3 as the first line. Only the 720-pixel
    // width carries the VBI offset.
    if (is525(standard)) {
        orvmini::WindowChoice choice;
        if (!orvmini::choose_window_525(width, 3, &choice))
            return false;
        *w = {choice.x0, choice.y0, choice.x1, choice.y1};
        if (width == 720 && vbi)
            v->VbiDecoderStartLineOffset = -1;
        return true;
    }
    // Width and height are packed into one key so that a pair can be a case label. A new 625-line
    // stream size needs its own case, or no window is written for it.
    switch (stream_size(c)) {
    case size_key(176, 144):
        *w = {4, 1, 1412, 285};
        fixes->field = 4;
        return true;
    case size_key(352, 240):
        *w = {4, 19, 1412, 259};
        return true;
    case size_key(352, 288):
        *w = {4, 1, 1412, 285};
        fixes->field = 4;
        return true;
    case size_key(480, 480):
        *w = {240, 1, 1200, 241};
        return true;
    case size_key(480, 576):
        *w = {216, 3, 1176, 243};
        return true;
    // A 480-line stream from a 625-line source needs only 240 lines of each field, and 19 to 259
    // supplies all of them. That is why no line correction is set here, unlike the 576-line case.
    case size_key(720, 480):
        *w = {0, 19, 1440, 259};
        return true;
    case size_key(720, 576):
        *w = {0, 1, 1440, 285};
        full_pal();
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" NTSTATUS TI5150_InitORV77XXRegister(PDUROVUZO_DEVICE_CONTEXT Context)
{
    return Decoder_InitBridge(Context, kChip, TRUE, &kWindow525, &kWindow625, nullptr, 0);
}

extern "C" NTSTATUS TI5150_InitDecoderReg(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    write(Context, 0x03, 0x6F);
    write(Context, 0x7F, 0x00);
    // The flag left by an earlier successful load stops the patch from being sent again. It is
    // 6123 single-register writes, so repeating it is costly.
    if (rom_version_is(Context, 3, 0x21) && Context->bTI5150ROMCodeOK != 1)
        load_rom_patch(Context);
    // The flag follows what the chip reports, not how the load went: only version 3.B0 counts as
    // patched. TI5150_SetVideoStandard depends on it before writing register 0x28.
    Context->bTI5150ROMCodeOK = rom_version_is(Context, 3, 0xB0) ? 1 : 0;
    // The table includes 0x00, 0x09 to 0x0C and 0x28, so this puts the source, the picture
    // controls and the standard register back to fixed values. The stored settings reach the chip
    // again only through the setters.
    Decoder_WriteTable(Context, kChip, kRegisters, RTL_NUMBER_OF(kRegisters));
    switch (Context->VDC.Setting.ulVideoStandard) {
    case VIDEO_STANDARD_PAL_M:
        Decoder_UpdateRegister(Context, kChip, 0x04, 0xF3, 8);
        break;
    case VIDEO_STANDARD_PAL_N:
        Decoder_UpdateRegister(Context, kChip, 0x04, 0xF1, 6);
        break;
    default:
        break;
    }
    VBI_SetDecoderFormat(Context);
    return gone_or(Context, STATUS_SUCCESS);
}

extern "C" BOOLEAN TI5150_IsMe(PDUROVUZO_DEVICE_CONTEXT Context)
{
    // The address has to be set and the delay passed before the identification registers are read.
    // Both id bytes must match, so another chip answering at this address gives FALSE.
    Hold hold(Context);
    I2C_SetBaseAddress(Context, kChip);
    DelayMilliseconds(3);
    write(Context, 0x7F, 0x00);
    return (read(Context, 0x80) == 0x51 && read(Context, 0x81) == 0x50) ? TRUE : FALSE;
}

extern "C" NTSTATUS TI5150_SetVideoSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source)
{
    if (Source > VIDEO_SOURCE_TUNER)
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    // Stored before the chip is written, so the setting names the new source even when the write
    // below returns an error. The number goes into register 0x00 unchanged, which ties the
    // VIDEO_SOURCE values to the chip's input codes.
    Context->VDC.Setting.ulVideoSource = Source;
    // GPIO 3 switches the board's input: set for composite and tuner, clear
    // for S-video.
    set_input_switch(Context, Source != VIDEO_SOURCE_SVIDEO);
    return write(Context, 0x00, static_cast<UCHAR>(Source));
}

extern "C" NTSTATUS TI5150_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard)
{
    if (Standard > VIDEO_STANDARD_NTSC_M_J)
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    start_standard_change(Context, Standard, kNoLineFixes | kNoVbiOffset | kRawFormat);

    Window window{};
    LineFixes fixes;
    bool have_window = false;
    if (Standard != VIDEO_STANDARD_NONE) {
        USBCAMD_SetFrameInterval(Context, is525(Standard) ? 320 : 390);
        have_window = choose_window(Context, Standard, &window, &fixes);
    }
    // Only the patched code gets the standard written to 0x28. The table is indexed by the
    // standard itself, so its order must follow the VIDEO_STANDARD values and a new standard needs
    // an entry.
    if (Context->bTI5150ROMCodeOK == 1) {
        static const UCHAR kStandardRegister[] = {0x00, 0x02, 0x04, 0x0C, 0x06, 0x04, 0x02};
        if (Standard != VIDEO_STANDARD_NONE)
            write(Context, 0x28, kStandardRegister[Standard]);
    }
    // Done even when no window was chosen, so that the corrections of the previous standard do not
    // stay in effect.
    Settings_SetLineFixes(Context, fixes.field, fixes.missing_line);
    if (have_window)
        Bridge_SetCaptureWindow(Context, window.x0, window.y0, window.x1, window.y1);
    VideoDevice_ReassignGpioI2CPort(Context);
    return gone_or(Context, STATUS_SUCCESS);
}

extern "C" NTSTATUS TI5150_SetVideoColor(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Id, ULONG Value)
{
    if (Id > VIDEO_COLOR_WHITE_BALANCE)
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    // The value sent to the chip is the one Decoder_StoreColor returns, not the caller's.
    ULONG v = Decoder_StoreColor(Context, Id, Value);
    switch (Id) {
    case VIDEO_COLOR_BRIGHTNESS:
        return write(Context, 0x09, static_cast<UCHAR>(v));
    case VIDEO_COLOR_CONTRAST:
        // Doubling spreads 0 to 127 over the register's range: 64 gives 0x80, the same value the
        // register table loads, and 127 gives 0xFE.
        return write(Context, 0x0C, static_cast<UCHAR>((v & 0x7F) * 2));
    case VIDEO_COLOR_HUE:
        return write(Context, 0x0B, Decoder_HueByte(v));
    case VIDEO_COLOR_SATURATION:
        // Halved, so 255 becomes 127 and 128 becomes 64.
        return write(Context, 0x0A, static_cast<UCHAR>(v / 2));
    default:  // sharpness, gamma and white balance are only stored
        return STATUS_SUCCESS;
    }
}

extern "C" NTSTATUS TI5150_SetGPIO(PDUROVUZO_DEVICE_CONTEXT Context)
{
    return Decoder_SetGpioShared(Context, 0x78, 0x00, FALSE, Decoder_RecordTI5150.ReassignGpioI2CPort);
}

// Returns the major number only, so ROM 3.21 and the patched 3.B0 both answer 3.
extern "C" ULONG TI5150_GetDeviceVersion(PDUROVUZO_DEVICE_CONTEXT Context) { return read(Context, 0x82); }

// Status register 1 (0x88): bit 1 horizontal lock, bit 5 a 625-line field
// rate. A failed read leaves the answer untouched and returns FALSE.
extern "C" BOOLEAN TI5150_IsInHSyncLock(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Locked)
{
    return status_bit(Chip(Context, kChip), 0x88, 0x02, 1, 0, Locked);
}

extern "C" BOOLEAN TI5150_Is525LinesVideo(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Lines)
{
    // Despite the name, the answer is a line count and not a flag: 625 when the bit is set, 525
    // when it is clear. The return value only tells whether the status could be read.
    return status_bit(Chip(Context, kChip), 0x88, 0x20, 625, 525, Lines);
}

// Designated initialisers must follow the order in which DECODER_CONTEXT declares its members.
// Members not named here have their default values when Decoder_Record receives the record.
extern "C" const DECODER_CONTEXT Decoder_RecordTI5150 = Decoder_Record({
    .usDeviceID = 5,
    .usSlaveAddress = TI5150_I2C_ADDRESS,
    .InitORV77XXRegister = TI5150_InitORV77XXRegister,
    .InitDecoderReg = TI5150_InitDecoderReg,
    .IsMe = TI5150_IsMe,
    .SetVideoSource = TI5150_SetVideoSource,
    .SetVideoStandard = TI5150_SetVideoStandard,
    .SetVideoColor = TI5150_SetVideoColor,
    .SetGPIO = TI5150_SetGPIO,
    .VBISetFormat = Decoder_VbiSetFormatShared,
    .GetDeviceVersion = TI5150_GetDeviceVersion,
    .IsInHSyncLock = TI5150_IsInHSyncLock,
    .Is525LinesVideo = TI5150_Is525LinesVideo,
});
