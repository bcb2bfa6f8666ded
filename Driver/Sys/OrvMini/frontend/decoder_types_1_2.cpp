// Decoder types 1 and 2: register sets, source and standard switching with
// the capture windows, picture controls and status; type 2's scaler, VBI
// slicer set-up and sliced-record parser.
#include "frontend/decoder_types_1_2.h"

#include "decoder_chip.h"

using orvmini::Chip;
using orvmini::family;
using orvmini::gone_or;
using orvmini::Hold;
using orvmini::is525;
using orvmini::kNoLineFixes;
using orvmini::kRawFormat;
using orvmini::output_configuration;
using orvmini::pal_like;
using orvmini::read_pairs;
using orvmini::set_frame_interval;
using orvmini::size_key;
using orvmini::start_standard_change;
using orvmini::status_bit;
using orvmini::store_vbi_lines;
using orvmini::stream_size;
using orvmini::stream_width;
using orvmini::vbi_lines;
using orvmini::vbi_on;
using orvmini::VbiLines;
using orvmini::WindowChoice;

namespace {

constexpr USHORT kType1 = TYPE1_I2C_ADDRESS;
constexpr USHORT kType2 = TYPE2_I2C_ADDRESS;

// In all three windows the first and third values are 0x500 apart and the second and fourth 0xF0
// (0x0508 - 0x0008, 0x0103 - 0x0013), so they differ in origin, not in extent. Type 2's 625-line
// window starts 12 lines below type 1's: 0x0F against 0x03.
constexpr DECODER_WINDOW kWindow525 = {0x0008, 0x0013, 0x0508, 0x0103};
constexpr DECODER_WINDOW kType1Window625 = {0x0038, 0x0003, 0x0538, 0x00F3};
constexpr DECODER_WINDOW kType2Window625 = {0x0038, 0x000F, 0x0538, 0x00FF};

// ---- register sets (525-line; the 625-line sets change the values below) ----

const REGISTER_PAIR kType1Table[] = {
    {0x01, 0x08}, {0x03, 0x33}, {0x04, 0x00}, {0x05, 0x00}, {0x06, 0xE9}, {0x07, 0x0D}, {0x08, 0x38},
    {0x0A, 0x80}, {0x0B, 0x47}, {0x0C, 0x40}, {0x0D, 0x00}, {0x0E, 0x01}, {0x0F, 0x2A}, {0x10, 0x00},
    {0x11, 0x0C}, {0x12, 0xE7}, {0x13, 0x00}, {0x15, 0x00}, {0x16, 0x00},
    {0x40, 0x02},
    {0x41, 0xFF}, {0x42, 0xFF}, {0x43, 0xFF}, {0x44, 0xFF}, {0x45, 0xFF}, {0x46, 0xFF}, {0x47, 0xFF},
    {0x48, 0xFF}, {0x49, 0xFF}, {0x4A, 0xFF}, {0x4B, 0xFF}, {0x4C, 0xFF}, {0x4D, 0xFF}, {0x4E, 0xFF},
    {0x4F, 0xFF}, {0x50, 0xFF}, {0x51, 0xFF}, {0x52, 0xFF}, {0x53, 0xFF},
    {0x54, 0x55}, {0x55, 0xFF}, {0x56, 0xFF}, {0x57, 0xFF}, {0x58, 0x40}, {0x59, 0x54}, {0x5A, 0x07},
    {0x5B, 0x83},
};
// The count guards against a dropped or doubled pair; adding a register means changing the number
// too.
static_assert(RTL_NUMBER_OF(kType1Table) == 47, "type 1 writes 47 pairs");
// Two registers differ from the base table: 0x08 goes from 0x38 to 0x78, 0x5A from 0x07 to 0x0A.
const REGISTER_PAIR kType1Changes625[] = {{0x08, 0x78}, {0x5A, 0x0A}};

// Register 0x88 appears twice on purpose: 0xC0 before the task registers and 0xF0 as the very last
// pair. Bits 4 and 5, the ones Type2_SoftwareResetScaler pulses, are therefore clear while tasks A
// and B are loaded and set afterwards. Keep the second 0x88 pair at the end. In the value pairs
// the lower register holds the low byte: 0x96 = 0xD0 and 0x97 = 0x02 make 720.
const REGISTER_PAIR kType2Table[] = {
    {0x01, 0x08}, {0x02, 0x80}, {0x03, 0x30}, {0x04, 0x90}, {0x05, 0x90}, {0x06, 0xEB}, {0x07, 0xE0},
    {0x08, 0xA8}, {0x09, 0x77}, {0x0A, 0x80}, {0x0B, 0x47}, {0x0C, 0x40}, {0x0D, 0x00}, {0x0E, 0x81},
    {0x0F, 0x2A}, {0x10, 0x0E}, {0x11, 0x00}, {0x12, 0xDA}, {0x13, 0x90}, {0x14, 0x08}, {0x15, 0x11},
    {0x16, 0xFE}, {0x17, 0x42}, {0x18, 0x40}, {0x19, 0x80}, {0x1A, 0x00}, {0x1B, 0x00}, {0x1C, 0x00},
    {0x1D, 0x00}, {0x1E, 0x00}, {0x1F, 0xA1},
    {0x30, 0xBC}, {0x31, 0xDF}, {0x32, 0x02}, {0x34, 0xCD}, {0x35, 0xCC}, {0x36, 0x3A}, {0x38, 0x03},
    {0x39, 0x10}, {0x3A, 0x08},
    {0x40, 0x00},
    {0x41, 0xFF}, {0x42, 0xFF}, {0x43, 0xFF}, {0x44, 0xFF}, {0x45, 0xFF}, {0x46, 0xFF}, {0x47, 0xFF},
    {0x48, 0xFF}, {0x49, 0xFF}, {0x4A, 0xFF}, {0x4B, 0xFF}, {0x4C, 0xFF}, {0x4D, 0xFF}, {0x4E, 0xFF},
    {0x4F, 0xFF}, {0x50, 0xFF}, {0x51, 0xFF}, {0x52, 0xFF}, {0x53, 0xFF},
    {0x54, 0x55}, {0x55, 0xFF}, {0x56, 0xFF}, {0x57, 0xFF}, {0x58, 0x40}, {0x59, 0x47}, {0x5A, 0x03},
    {0x5B, 0x03}, {0x5C, 0x00}, {0x5D, 0x3E}, {0x5E, 0x80}, {0x5F, 0x00}, {0x63, 0x00}, {0x64, 0x00},
    {0x80, 0x10}, {0x81, 0x00}, {0x82, 0x00}, {0x83, 0x02}, {0x84, 0xE0}, {0x85, 0x10}, {0x86, 0xC5},
    {0x87, 0x01}, {0x88, 0xC0}, {0x8F, 0x4B},
    // task A
    {0x90, 0x00}, {0x91, 0x08}, {0x92, 0x00}, {0x93, 0x80}, {0x94, 0x00}, {0x95, 0x00}, {0x96, 0xD0},
    {0x97, 0x02}, {0x98, 0x12}, {0x99, 0x00}, {0x9A, 0x22}, {0x9B, 0x01}, {0x9C, 0xD0}, {0x9D, 0x02},
    {0x9E, 0x38}, {0x9F, 0x01}, {0xA0, 0x01}, {0xA1, 0x00}, {0xA2, 0x00}, {0xA4, 0x80}, {0xA5, 0x3F},
    {0xA6, 0x3F}, {0xA8, 0x00}, {0xA9, 0x04}, {0xAA, 0x00}, {0xAC, 0x00}, {0xAD, 0x02}, {0xAE, 0x00},
    {0xB0, 0x00}, {0xB1, 0x04}, {0xB2, 0x00}, {0xB3, 0x04}, {0xB4, 0x01}, {0xB8, 0x00}, {0xB9, 0x00},
    {0xBA, 0x00}, {0xBB, 0x00}, {0xBC, 0x00}, {0xBD, 0x00}, {0xBE, 0x00}, {0xBF, 0x00},
    // task B
    {0xC0, 0x00}, {0xC1, 0x08}, {0xC2, 0x00}, {0xC3, 0x80}, {0xC4, 0x00}, {0xC5, 0x00}, {0xC6, 0xD0},
    {0xC7, 0x02}, {0xC8, 0x15}, {0xC9, 0x00}, {0xCA, 0x38}, {0xCB, 0x01}, {0xCC, 0xD0}, {0xCD, 0x02},
    {0xCE, 0x38}, {0xCF, 0x01}, {0xD0, 0x01}, {0xD1, 0x00}, {0xD2, 0x00}, {0xD4, 0x80}, {0xD5, 0x3F},
    {0xD6, 0x3F}, {0xD8, 0x00}, {0xD9, 0x04}, {0xDA, 0x00}, {0xDC, 0x00}, {0xDD, 0x02}, {0xDE, 0x00},
    {0xE0, 0x00}, {0xE1, 0x04}, {0xE2, 0x00}, {0xE3, 0x04}, {0xE4, 0x01}, {0xE8, 0x00}, {0xE9, 0x00},
    {0xEA, 0x00}, {0xEB, 0x00}, {0xEC, 0x00}, {0xED, 0x00}, {0xEE, 0x00}, {0xEF, 0x00},
    // last
    {0x88, 0xF0},
};
static_assert(RTL_NUMBER_OF(kType2Table) == 167, "type 2 writes 167 pairs");
// Each register here also occurs in the base table. 0x86 goes from 0xC5 to 0x45, so bit 7, which
// Type2_VBIEnable switches, starts clear for 625 lines and set for 525.
const REGISTER_PAIR kType2Changes625[] = {
    {0x08, 0xE8}, {0x09, 0x57}, {0x0E, 0x89}, {0x17, 0x40}, {0x58, 0x00}, {0x5A, 0x06}, {0x5B, 0x83},
    {0x86, 0x45}, {0x98, 0x01}, {0x9A, 0x06}, {0x9E, 0x06}, {0xC8, 0x01}, {0xCA, 0x06}, {0xCE, 0x06},
};

// Type 2's horizontal prescaler: the pair for registers 0xA1, 0xA2 by the
// prescale ratio (0-35; 36-63 take the last), in mode 1 and in mode 0.
struct PrescalerPair {
    // Taken for Mode 1 in Type2_SetScale; every other Mode value takes mode0. Element 0 goes to
    // register 0xA1, element 1 to 0xA2.
    UCHAR mode1[2];
    UCHAR mode0[2];
};
// Indexed directly by the ratio, so the position of an entry is its meaning. A ratio of 4, such as
// 720 to 180, gives 0x07, 0xA3 in mode 1 and 0x04, 0xAB in mode 0. Entry 0 keeps the index equal
// to the ratio; Type2_SetScale raises a ratio of 0 to 1 before it looks here.
const PrescalerPair kPrescaler[36] = {
    {{0x00, 0x00}, {0x00, 0x00}}, {{0x00, 0x00}, {0x00, 0x00}},  // 0, 1
    {{0x02, 0x5A}, {0x01, 0x51}},                                // 2
    {{0x04, 0xAB}, {0x03, 0xA2}},                                // 3
    {{0x07, 0xA3}, {0x04, 0xAB}},                                // 4
    {{0x08, 0xAC}, {0x07, 0xA3}},                                // 5
    {{0x08, 0xFC}, {0x07, 0xF3}}, {{0x08, 0xFC}, {0x07, 0xF3}},  // 6, 7
    {{0x0F, 0xF4}, {0x08, 0xFC}}, {{0x0F, 0xF4}, {0x08, 0xFC}},  // 8, 9
    {{0x10, 0xFD}, {0x08, 0xFC}}, {{0x10, 0xFD}, {0x08, 0xFC}}, {{0x10, 0xFD}, {0x08, 0xFC}},  // 10-12
    {{0x10, 0xFD}, {0x10, 0xFD}}, {{0x10, 0xFD}, {0x10, 0xFD}},  // 13, 14
    {{0x1F, 0xF5}, {0x10, 0xFD}},                                // 15
    {{0x20, 0xFE}, {0x10, 0xFD}}, {{0x20, 0xFE}, {0x10, 0xFD}}, {{0x20, 0xFE}, {0x10, 0xFD}},  // 16-18
    {{0x20, 0xFE}, {0x20, 0xFE}}, {{0x20, 0xFE}, {0x20, 0xFE}}, {{0x20, 0xFE}, {0x20, 0xFE}},  // 19-21
    {{0x20, 0xFE}, {0x20, 0xFE}}, {{0x20, 0xFE}, {0x20, 0xFE}}, {{0x20, 0xFE}, {0x20, 0xFE}},  // 22-24
    {{0x20, 0xFE}, {0x20, 0xFE}}, {{0x20, 0xFE}, {0x20, 0xFE}}, {{0x20, 0xFE}, {0x20, 0xFE}},  // 25-27
    {{0x20, 0xFE}, {0x20, 0xFE}}, {{0x20, 0xFE}, {0x20, 0xFE}}, {{0x20, 0xFE}, {0x20, 0xFE}},  // 28-30
    {{0x20, 0xFE}, {0x20, 0xFE}},                                // 31
    {{0x3F, 0xFF}, {0x20, 0xFE}}, {{0x3F, 0xFF}, {0x20, 0xFE}}, {{0x3F, 0xFF}, {0x20, 0xFE}},  // 32-34
    {{0x3F, 0xFF}, {0x20, 0xFF}},                                // 35 (and 36-63)
};

// Loads the whole register set for the standard held in the settings, then corrects single
// registers for particular standards, then sets the VBI format. The standard must be in the
// settings before the call, as none is passed in. The result starts from STATUS_SUCCESS and does
// not take in the chip object's own status, unlike the source-switching functions.
NTSTATUS init_decoder(PDUROVUZO_DEVICE_CONTEXT c, bool type2)
{
    // Declared before the first register access and destroyed on return, so the complete sequence
    // runs within its lifetime; the read-modify-write steps below belong inside it.
    Hold hold(c);
    Chip chip(c, type2 ? kType2 : kType1);
    const ULONG standard = c->VDC.Setting.ulVideoStandard;
    const bool lines525 = is525(standard);
    if (type2) {
        if (lines525)
            chip.table(kType2Table, RTL_NUMBER_OF(kType2Table));
        else
            chip.table(kType2Table, RTL_NUMBER_OF(kType2Table), kType2Changes625, RTL_NUMBER_OF(kType2Changes625));
    } else {
        if (lines525)
            chip.table(kType1Table, RTL_NUMBER_OF(kType1Table));
        else
            chip.table(kType1Table, RTL_NUMBER_OF(kType1Table), kType1Changes625, RTL_NUMBER_OF(kType1Changes625));
    }
    // These corrections have to follow the table, which writes 0x0E itself and would undo them. In
    // modify the first value is the mask of bits kept and the second the bits set: type 1's table
    // value 0x01 becomes 0x31 for PAL M.
    switch (standard) {
    // Type 2 keeps its table value in 0x0E at this point; its SECAM value 0xD0 is written by
    // Type2_SetVideoStandard.
    case VIDEO_STANDARD_SECAM_L:
        if (!type2)
            chip.write(0x0E, 0x50);
        break;
    case VIDEO_STANDARD_PAL_M:
        chip.modify(0x0E, 0x8F, 0x30);
        break;
    case VIDEO_STANDARD_PAL_N:
        chip.modify(0x0E, 0x8F, 0x20);
        break;
    // The two chips take this standard in different registers: type 2 in bits 4 to 6 of 0x0E, type
    // 1 in 0x0A and 0x0B, which change from the table's 0x80 and 0x47.
    case VIDEO_STANDARD_NTSC_M_J:
        if (type2) {
            chip.modify(0x0E, 0x8F, 0x40);
        } else {
            chip.write(0x0A, 0x95);
            chip.write(0x0B, 0x48);
        }
        break;
    default:
        break;
    }
    VBI_SetDecoderFormat(c);
    return gone_or(c, STATUS_SUCCESS);
}

// Probes by writing 0x01 to register 0x0E and reading it back. The probe is not passive: it
// replaces the contents of 0x0E, so the register set has to be loaded after it. Types 1 and 2 go
// through the same test, so the address alone tells them apart.
BOOLEAN is_me(PDUROVUZO_DEVICE_CONTEXT c, USHORT address)
{
    Hold hold(c);
    // The base address is switched first and given 3 ms before the first transfer to the chip.
    I2C_SetBaseAddress(c, address);
    DelayMilliseconds(3);
    Chip chip(c, address);
    chip.write(0x0E, 0x01);
    return chip.read(0x0E) == 0x01 ? TRUE : FALSE;
}

// The status register: bit 6 set while the horizontal sync is unlocked,
// bit 5 set for 525 lines.
BOOLEAN h_sync_lock(PDUROVUZO_DEVICE_CONTEXT c, USHORT address, PULONG locked)
{
    // The two numbers are the answers for the bit set and the bit clear: 0x40 set gives 0 (not
    // locked), clear gives 1.
    return status_bit(Chip(c, address), 0x1F, 0x40, 0, 1, locked);
}
BOOLEAN lines_525(PDUROVUZO_DEVICE_CONTEXT c, USHORT address, PULONG lines)
{
    // The answer is the line count itself, 525 or 625, not a flag.
    return status_bit(Chip(c, address), 0x1F, 0x20, 525, 625, lines);
}

// ---- the sliced VBI records ----

// The closed-caption and teletext stores keep the field's rings; the
// record gives the data, the device the field and line.
const UCHAR kSlicedMarker[2] = {0x80, 0x4B};
// The payload pointer and the data type offset add up: the type byte is byte 47 counted from the
// marker.
constexpr ULONG kPayloadOffset = 4;   // from the marker
constexpr ULONG kDataTypeOffset = 43;  // in the payload
constexpr ULONG kMarkerSlack = 2;      // the marker starts at offset 0, 1 or 2
// The largest data length passed on to the teletext store; a longer one is ignored by
// VBI_ParseSlicedLine.
constexpr ULONG kTeletextBytes = 42;

// The slicer's line-control registers 0x41-0x57 take the data type looked
// for on field lines 2 to 24 (0xFF: none).
constexpr ULONG kFirstSlicedLine = 2, kLastSlicedLine = 24, kRegisterOfLine = 63;

void slicer_off(Chip &chip)
{
    for (ULONG line = kFirstSlicedLine; line <= kLastSlicedLine; ++line)
        chip.write(static_cast<USHORT>(line + kRegisterOfLine), 0xFF);
}

}  // namespace

// ---- type 1 ----

extern "C" NTSTATUS Type1_InitORV77XXRegister(PDUROVUZO_DEVICE_CONTEXT Context)
{
    return Decoder_InitBridge(Context, kType1, TRUE, &kWindow525, &kType1Window625, nullptr, 0);
}

extern "C" NTSTATUS Type1_InitDecoderReg(PDUROVUZO_DEVICE_CONTEXT Context) { return init_decoder(Context, false); }

extern "C" BOOLEAN Type1_IsMe(PDUROVUZO_DEVICE_CONTEXT Context) { return is_me(Context, kType1); }

extern "C" NTSTATUS Type1_SetVideoSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source)
{
    // Relies on the tuner being the highest source number; a source added above it would be
    // refused here and, without its own case, would be handled as the tuner.
    if (Source > VIDEO_SOURCE_TUNER)
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    // Stored before the chip is written, so the setting holds the new source even when a transfer
    // then fails and the status reports it.
    Context->VDC.Setting.ulVideoSource = Source;
    Chip chip(Context, kType1);
    // Register 0x02 gets the input as a whole byte, while in 0x09 bit 7 alone changes: set for
    // S-Video, cleared for the other two, which undoes an earlier S-Video choice.
    switch (Source) {
    case VIDEO_SOURCE_COMPOSITE:
        chip.write(0x02, 0x80);
        chip.modify(0x09, 0x7F, 0x00);
        break;
    case VIDEO_SOURCE_SVIDEO:
        chip.write(0x02, 0x89);
        chip.modify(0x09, 0xFF, 0x80);
        break;
    default:  // the tuner
        chip.write(0x02, 0x82);
        chip.modify(0x09, 0x7F, 0x00);
        // Done for the tuner only; composite and S-Video leave the applied standard as it was.
        Settings_SetAppliedStandard(Context, 0);
        break;
    }
    return chip.status();
}

// Begins the change, sets the frame interval, programs the chip's standard bits and picks a
// capture window into w, which is written to the bridge in one step at the end. The chip's own
// transfer status is not part of the result.
extern "C" NTSTATUS Type1_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard)
{
    if (Standard > VIDEO_STANDARD_NTSC_M_J)
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    // Comes first because the later helpers and window choices work on the state of the new
    // standard.
    start_standard_change(Context, Standard, kNoLineFixes);
    Chip chip(Context, kType1);
    WindowChoice w;
    set_frame_interval(Context, Standard);
    if (is525(Standard)) {
        switch (Standard) {
        case VIDEO_STANDARD_PAL_M:
            chip.modify(0x0E, 0x8F, 0x30);
            break;
        case VIDEO_STANDARD_NTSC_M:
            // Mask 0x8E drops bits 4 to 6 and bit 0, then bit 0 is set again. After PAL M the
            // register's 0x31 becomes 0x01, so the colour bits of the previous standard do not
            // linger.
            chip.modify(0x0E, 0x8E, 0x01);
            break;
        default:  // NTSC M Japan
            chip.modify(0x0E, 0x8F, 0x30);
            chip.write(0x0A, 0x95);
            chip.write(0x0B, 0x48);
            break;
        }
        chip.write(0x0F, 0x2A);
        choose_window_525(stream_width(Context), 3, &w);
    } else if (pal_like(Standard)) {
        // PAL N and PAL B change selected bits of 0x0E; what remains of this group gets the full
        // byte 0x50, the value init_decoder also writes for SECAM L.
        if (Standard == VIDEO_STANDARD_PAL_N)
            chip.modify(0x0E, 0x8F, 0x20);
        else if (Standard == VIDEO_STANDARD_PAL_B)
            chip.modify(0x0E, 0x8E, 0x01);
        else
            chip.write(0x0E, 0x50);
        // The general choice by stream size comes first, because the 720 x 480 case below replaces
        // it. That window is 1440 wide, two units per pixel, and 272 - 32 = 240 lines high, half
        // of 480. SECAM L keeps the general choice.
        choose_window_625(stream_size(Context), &w);
        // 720 x 480 on PAL: 13 lines further down
        if (stream_size(Context) == size_key(720, 480) && Standard != VIDEO_STANDARD_SECAM_L)
            w.set(0, 32, 1440, 272);
    }
    // This decoder's windows drop no lines: the change began with none.
    w.write(Context);
    VideoDevice_ReassignGpioI2CPort(Context);
    return gone_or(Context, STATUS_SUCCESS);
}

extern "C" NTSTATUS Type1_SetVideoColor(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Id, ULONG Value)
{
    return set_chip_color(Chip(Context, kType1), Id, Value);
}

extern "C" NTSTATUS Type1_SetGPIO(PDUROVUZO_DEVICE_CONTEXT Context)
{
    // The callback is read from the type's own record, so changing the record's entry changes what
    // the GPIO set-up is given.
    return Decoder_SetGpioShared(Context, 0x78, 0x00, FALSE, Decoder_RecordType1.ReassignGpioI2CPort);
}

extern "C" ULONG Type1_GetDeviceVersion(PDUROVUZO_DEVICE_CONTEXT Context)
{
    return chip_version(Chip(Context, kType1));
}

extern "C" BOOLEAN Type1_IsInHSyncLock(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Locked)
{
    return h_sync_lock(Context, kType1, Locked);
}

extern "C" BOOLEAN Type1_Is525LinesVideo(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Lines)
{
    return lines_525(Context, kType1, Lines);
}

extern "C" BOOLEAN Type1_VBISetFormat(PDUROVUZO_DEVICE_CONTEXT Context)
{
    // This driver parses no sliced records of type 1: its register set asks
    // the slicer for line 21, whose records would take the place of a line
    // in every field once the bridge passes VBI data, and no frame would
    // have the size the packet check takes. The slicer looks for nothing.
    Hold hold(Context);
    Chip chip(Context, kType1);
    slicer_off(chip);
    return chip.ok() ? TRUE : FALSE;
}

// ---- type 2 ----

extern "C" NTSTATUS Type2_InitORV77XXRegister(PDUROVUZO_DEVICE_CONTEXT Context)
{
    // Shares the 525-line window with type 1 and brings its own for 625 lines.
    return Decoder_InitBridge(Context, kType2, TRUE, &kWindow525, &kType2Window625, nullptr, 0);
}

extern "C" NTSTATUS Type2_InitDecoderReg(PDUROVUZO_DEVICE_CONTEXT Context) { return init_decoder(Context, true); }

extern "C" BOOLEAN Type2_IsMe(PDUROVUZO_DEVICE_CONTEXT Context) { return is_me(Context, kType2); }

extern "C" NTSTATUS Type2_SetVideoSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source)
{
    if (Source > VIDEO_SOURCE_TUNER)
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    Context->VDC.Setting.ulVideoSource = Source;
    Chip chip(Context, kType2);
    // Type 2 also selects the source in bits 7 and 6 of 0x88: 01 for composite, 11 for S-Video, 10
    // for the tuner. The masks keep bits 4 and 5, which belong to the scaler reset, so switching
    // the source does not disturb them.
    switch (Source) {
    case VIDEO_SOURCE_COMPOSITE:
        chip.modify(0x88, 0x3F, 0x40);
        chip.write(0x02, 0x80);
        chip.modify(0x09, 0x7F, 0x00);
        break;
    case VIDEO_SOURCE_SVIDEO:
        chip.modify(0x88, 0xFF, 0xC0);
        chip.write(0x02, 0x89);
        chip.modify(0x09, 0xFF, 0x80);
        break;
    default:  // the tuner
        chip.modify(0x88, 0x3F, 0x80);
        chip.write(0x02, 0x82);
        chip.modify(0x09, 0x7F, 0x00);
        break;
    }
    // GPIO 3 switches the board's input: set for the tuner only.
    orvmini::set_input_switch(Context, Source == VIDEO_SOURCE_TUNER);
    // Reports the decoder's transfers; the input switch above has no share in this status.
    return chip.status();
}

// Works in three stages: the standard in the chip, then the window and the VBI line offset, then
// the windows of the output configuration in use. The offset has to be stored before the last
// stage, because Type2_SetInputSize computes from it.
extern "C" NTSTATUS Type2_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard)
{
    if (Standard > VIDEO_STANDARD_NTSC_M_J)
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    start_standard_change(Context, Standard, kRawFormat);
    const bool vbi = vbi_on(Context);
    const ULONG voc = output_configuration(Context);
    STRUCT_VBI *v = &Context->strVBI;
    Chip chip(Context, kType2);

    // the decoder's standard, in every output configuration
    set_frame_interval(Context, Standard);
    if (is525(Standard)) {
        // Bits 4 to 6 of 0x0E carry the colour standard and bits 7 and 3 to 0 stay as they are.
        // Register 0x0F is rewritten with 0x2A even though the table already holds it, since SECAM
        // L leaves 0x80 there.
        chip.modify(0x0E, 0x8F, Standard == VIDEO_STANDARD_PAL_M     ? 0x30
                                : Standard == VIDEO_STANDARD_NTSC_M_J ? 0x40
                                                                      : 0x00);
        chip.write(0x0F, 0x2A);
    } else if (Standard == VIDEO_STANDARD_PAL_B || Standard == VIDEO_STANDARD_PAL_N) {
        chip.modify(0x0E, 0x8F, Standard == VIDEO_STANDARD_PAL_N ? 0x20 : 0x00);
        chip.write(0x0F, 0x2A);
    } else if (Standard == VIDEO_STANDARD_SECAM_L) {
        // SECAM L replaces the whole of 0x0E, not just the standard bits, and is the one standard
        // here with 0x80 in 0x0F.
        chip.write(0x0E, 0xD0);
        chip.write(0x0F, 0x80);
    }

    WindowChoice w;
    // Stretch output chooses no window in w, as VideoDevice_SetFieldWindow supplies it below; only
    // the VBI offset depends on the standard.
    if (voc == VIDEO_OUTPUT_STRETCH) {
        v->VbiDecoderStartLineOffset = vbi ? (is525(Standard) ? -7 : -6) : 0;
    } else if (is525(Standard)) {
        // The chooser runs for its effect on w as well as for its answer, so it must stay the
        // first operand. The offset changes only at width 720; other widths leave it alone.
        if (choose_window_525(stream_width(Context), 15, &w) && stream_width(Context) == 720)
            v->VbiDecoderStartLineOffset = vbi ? -7 : 0;
    } else if (pal_like(Standard)) {
        // Here the window is chosen for each size, but the offset changes only for 720 x 576
        // outside SECAM L.
        choose_window_625(stream_size(Context), &w);
        if (stream_size(Context) == size_key(720, 576) && Standard != VIDEO_STANDARD_SECAM_L)
            v->VbiDecoderStartLineOffset = vbi ? -6 : 0;
    }

    VideoDevice_ReassignGpioI2CPort(Context);
    // In progressive and stretch output the bridge window comes from the VideoDevice functions and
    // w is not written, although the progressive path has passed through the choice above for the
    // sake of the VBI offset.
    if (voc == VIDEO_OUTPUT_PROGRESSIVE) {
        VideoDevice_SetCaptureWindow(Context);
    } else if (voc == VIDEO_OUTPUT_STRETCH) {
        VideoDevice_SetFieldWindow(Context);
    } else {
        w.write(Context);
        // Interlaced output with VBI widens the scaler's input to take in the VBI lines. Both
        // functions read the standard from the settings, not from this function's argument.
        if (voc == VIDEO_OUTPUT_INTERLACED && vbi) {
            Type2_SetInputOffset(Context);
            Type2_SetInputSize(Context);
        }
    }
    return gone_or(Context, STATUS_SUCCESS);
}

extern "C" NTSTATUS Type2_SetVideoColor(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Id, ULONG Value)
{
    return set_chip_color(Chip(Context, kType2), Id, Value);
}

extern "C" NTSTATUS Type2_SetGPIO(PDUROVUZO_DEVICE_CONTEXT Context)
{
    return Decoder_SetGpioShared(Context, 0x78, 0x00, FALSE, Decoder_RecordType2.ReassignGpioI2CPort);
}

// Acts in progressive output alone and returns TRUE either way. The value goes into the context as
// well as the bridge; the two must stay equal, or the cached copy no longer describes the
// hardware.
extern "C" BOOLEAN Type2_ReassignGpioI2CPort(PDUROVUZO_DEVICE_CONTEXT Context)
{
    if (output_configuration(Context) == VIDEO_OUTPUT_PROGRESSIVE) {
        Hold hold(Context);
        Context->usSENSOR_CTRL = 0x3B;
        Bridge_SetCaptureControl(Context, 0x3B);
    }
    return TRUE;
}

extern "C" ULONG Type2_GetDeviceVersion(PDUROVUZO_DEVICE_CONTEXT Context)
{
    return chip_version(Chip(Context, kType2));
}

extern "C" BOOLEAN Type2_IsInHSyncLock(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Locked)
{
    return h_sync_lock(Context, kType2, Locked);
}

extern "C" BOOLEAN Type2_Is525LinesVideo(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Lines)
{
    return lines_525(Context, kType2, Lines);
}

// ---- type 2: scaler ----

extern "C" BOOLEAN Type2_SoftwareResetScaler(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    Chip chip(Context, kType2);
    UCHAR r = 0;
    // Pulses bits 4 and 5 low, then high, with the other bits as read: 0xF0 gives 0xC0 and then
    // 0xF0. The order makes the reset, and the bits end up set even if they were clear before. If
    // the read fails nothing is written, and the function still returns TRUE.
    if (chip.read(0x88, &r)) {
        chip.write(0x88, static_cast<UCHAR>(r & 0xCF));
        chip.write(0x88, static_cast<UCHAR>(r | 0x30));
    }
    return TRUE;
}

// The horizontal offset is always 0; the vertical one is a stored value picked by standard and by
// whether VBI is on. The result is TRUE whatever the transfers do.
extern "C" BOOLEAN Type2_SetInputOffset(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    const STRUCT_VBI *v = &Context->strVBI;
    const bool lines525 = is525(Context->VDC.Setting.ulVideoStandard);
    ULONG y0;
    if (vbi_on(Context))
        y0 = lines525 ? v->nVbiNtscScalerInputY0RawVBI : v->nVbiPalScalerInputY0RawVBI;
    else
        y0 = lines525 ? v->nVbiNtscScalerInputY0 : v->nVbiPalScalerInputY0;
    Chip chip(Context, kType2);
    chip.write_pair(0x94, 0x95, 0);
    chip.write_pair(0x98, 0x99, y0);
    return TRUE;
}

// Programs a fixed width of 720 and the height in lines per field, not per frame. With VBI on, the
// height grows by the VBI lines, so the end line and the start offset must be up to date before
// the call.
extern "C" BOOLEAN Type2_SetInputSize(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    LONG h = is525(Context->VDC.Setting.ulVideoStandard) ? 480 : 576;
    if (vbi_on(Context))
        h += 2 * static_cast<LONG>(Context->strVBI.nVBIEndLine) + 2 * Context->strVBI.VbiDecoderStartLineOffset + 2;
    const ULONG lines = static_cast<ULONG>((h + 1) / 2);
    Chip chip(Context, kType2);
    chip.write_pair(0x96, 0x97, 720);
    chip.write_pair(0x9A, 0x9B, lines);
    return TRUE;
}

extern "C" BOOLEAN Type2_SetOutputSize(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Width, ULONG Height)
{
    Hold hold(Context);
    // Both sizes are rounded up: a width of 719 is programmed as 720, and a height of 481 as 241
    // lines per field. An even width stays as it is.
    const ULONG w = Width + 1, lines = (Height + 1) / 2;
    Chip chip(Context, kType2);
    chip.write_pair(0x9C, 0x9D, w & ~1u);
    chip.write_pair(0x9E, 0x9F, lines);
    return TRUE;
}

extern "C" BOOLEAN Type2_GetInputOffset(PDUROVUZO_DEVICE_CONTEXT Context, PULONG X, PULONG Y)
{
    return read_pairs(Chip(Context, kType2), 0x94, X, 0x98, Y);
}

extern "C" BOOLEAN Type2_GetInputSize(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Width, PULONG Height)
{
    return read_pairs(Chip(Context, kType2), 0x96, Width, 0x9A, Height);
}

extern "C" BOOLEAN Type2_GetOutputSize(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Width, PULONG Height)
{
    return read_pairs(Chip(Context, kType2), 0x9C, Width, 0x9E, Height);
}

// Splits the horizontal reduction into a whole-number prescale and a fine ratio, then sets the
// vertical ratio with one of two filter set-ups. Registers are written as the values are found, so
// a FALSE after the first check can leave a partly changed scaler; the caller cannot take it to
// mean that the old scale still stands.
extern "C" BOOLEAN Type2_SetScale(PDUROVUZO_DEVICE_CONTEXT Context, ULONG InputWidth, ULONG InputHeight,
                                  ULONG OutputWidth, ULONG OutputHeight, ULONG Mode)
{
    // The sizes are 16-bit values.
    const ULONG in_w = InputWidth & 0xFFFF, in_h = InputHeight & 0xFFFF;
    const ULONG out_w = OutputWidth & 0xFFFF, out_h = OutputHeight & 0xFFFF;
    Hold hold(Context);
    Chip chip(Context, kType2);

    // horizontal: prescaler, then the fine ratio
    ULONG p = out_w != 0 ? in_w / out_w : 1;
    // Enlarging gives a whole ratio of 0, as in 320 to 720; the prescaler then runs at 1 and the
    // fine ratio does all the work.
    if (p == 0)
        p = 1;
    // The one refusal that comes before any register is written.
    if (p > 63)
        return FALSE;
    // The index is clamped, but register 0xA0 still receives the real ratio: 40 uses entry 35 and
    // writes 40.
    const PrescalerPair &pre = kPrescaler[p < RTL_NUMBER_OF(kPrescaler) ? p : RTL_NUMBER_OF(kPrescaler) - 1];
    const UCHAR *pair = Mode == 1 ? pre.mode1 : pre.mode0;
    chip.write(0xA0, static_cast<UCHAR>(p));
    chip.write(0xA1, pair[0]);
    chip.write(0xA2, pair[1]);
    if (out_w == 0)
        return FALSE;
    // The fine ratio is in units of 1/1024 after prescaling: 720 to 320 gives p = 2 and 720 * 1024
    // / 640 = 1152, and equal sizes give 1024. The arithmetic is 64-bit because 65535 * 1024000
    // does not fit in 32 bits.
    const ULONGLONG s = (static_cast<ULONGLONG>(in_w) * 1024000ULL / (static_cast<ULONGLONG>(p) * out_w)) / 1000;
    // The lower limit refuses strong enlargement, beyond about 3.4 times: 100 to 400 gives 256. An
    // input width of 0 gives 0 and ends here too.
    if (s > 8191 || s < 300)
        return FALSE;
    chip.write_pair(0xA8, 0xA9, static_cast<ULONG>(s));
    // The second register pair takes half the ratio, the same relation as in the register set
    // (0x0400 and 0x0200).
    chip.write_pair(0xAC, 0xAD, static_cast<ULONG>(s / 2));

    // vertical
    if (out_h == 0)
        return FALSE;
    // Rounds the height up to an even number within 16 bits: 479 becomes 480.
    const ULONG v = ((out_h + 1) & 0xFFFF) & ~1u;
    if (v == 0)  // an output height of 0xFFFF wraps to 0
        return FALSE;
    // Vertical ratio in units of 1/1024: 480 lines to 240 gives 2048. Both register pairs,
    // 0xB0/0xB1 and 0xB2/0xB3, receive the same value.
    const ULONG y = in_h * 1024 / v;
    chip.write(0xB0, static_cast<UCHAR>(y & 0xFF));
    chip.write(0xB2, static_cast<UCHAR>(y & 0xFF));
    chip.write(0xB1, static_cast<UCHAR>((y >> 8) & 0xFF));
    chip.write(0xB3, static_cast<UCHAR>((y >> 8) & 0xFF));
    // Reductions to half or more, and enlargements, go this way; stronger reductions take the
    // other branch. Each branch writes the same registers, so nothing of the other set-up survives
    // a change of size.
    if (v >= in_h / 2) {
        // A phase derived from the ratio: 0 at 1024 and 16 at 2048. For an enlargement the
        // subtraction wraps, and the low byte is what counts: 512 gives 8 - 16, written as 0xF8.
        const UCHAR c = static_cast<UCHAR>(y / 64 - 16);
        chip.write(0xB4, 0x00);
        chip.write(0xB8, 0x00);
        chip.write(0xB9, 0x00);
        chip.write(0xBA, c);
        chip.write(0xBB, c);
        chip.write(0xBC, 0x00);
        chip.write(0xBD, 0x00);
        chip.write(0xBE, c);
        chip.write(0xBF, c);
        chip.write(0xA5, 0x40);
        chip.write(0xA6, 0x40);
    } else {
        chip.write(0xB4, 0x01);
        // Clears the eight phase registers that the other branch may have filled.
        for (USHORT r = 0xB8; r <= 0xBF; ++r)
            chip.write(r, 0x00);
        // The gain falls as more lines are combined, on the scale where 0x40 is the full value
        // used above: 480 to 160 gives 160 * 64 / 480 = 21.
        const UCHAR g = static_cast<UCHAR>(in_h != 0 ? v * 64 / in_h : y);
        chip.write(0xA5, g);
        chip.write(0xA6, g);
    }
    return TRUE;
}

// ---- type 2: VBI ----

extern "C" BOOLEAN Type2_VBIEnable(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    VBI_SetDecoderFormat(Context);
    Chip chip(Context, kType2);
    UCHAR r = 0;
    if (chip.read(0x86, &r)) {
        // Only bit 7 of 0x86 follows the VBI setting, and the register is written only if that bit
        // changes. A failed read leaves it alone, while the capture window below is still set.
        const UCHAR wanted = static_cast<UCHAR>(Context->VDC.Decoder.Setting.ulVBI ? (r | 0x80) : (r & 0x7F));
        if (wanted != r)
            chip.write(0x86, wanted);
    }
    VideoDevice_SetCaptureWindow(Context);
    return TRUE;
}

extern "C" BOOLEAN Type2_VBISetupScale(PDUROVUZO_DEVICE_CONTEXT Context)
{
    // These are the output width (0x05F8 = 1528), the fine horizontal ratio (0x01E4 = 484) and its
    // half (242), the same pairs that Type2_SetOutputSize and Type2_SetScale write. A later call
    // of either replaces values set here.
    static const REGISTER_PAIR kVbiScale[] = {{0x9C, 0xF8}, {0x9D, 0x05}, {0xA8, 0xE4},
                                              {0xA9, 0x01}, {0xAC, 0xF2}, {0xAD, 0x00}};
    Hold hold(Context);
    Chip(Context, kType2).table(kVbiScale, RTL_NUMBER_OF(kVbiScale));
    return TRUE;
}

extern "C" BOOLEAN Type2_VBISetFormat(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    STRUCT_VBI *v = &Context->strVBI;
    const ULONG standard = Context->VDC.Setting.ulVideoStandard;
    // Format, first line and last line used while VBI is off; with VBI on they serve as the
    // default handed to vbi_lines.
    VbiLines lines = {0x55, 21, 21};
    if (Context->VDC.Decoder.Setting.ulVBI)
        lines = vbi_lines(v, standard, lines);
    const ULONG format = lines.format, a = lines.begin, b = lines.end;
    // The records come into the fields with "VBI Output Configuration" 0.
    // The frame path finds the pictures behind them in progressive and
    // stretch output only; interlaced pictures are made of the fields as
    // they come, so there the slicer looks for nothing and the fields carry
    // no records.
    const ULONG voc = output_configuration(Context);
    const bool sliced = Context->VDC.Setting.ulVbiOutputConfiguration == VBI_OUTPUT_NONE;
    const bool parsed = voc == VIDEO_OUTPUT_PROGRESSIVE || voc == VIDEO_OUTPUT_STRETCH;
    ULONG slice_bytes = b >= a ? (b - a + 1) * TYPE2_SLICED_RECORD_BYTES : 0;
    if (sliced && !parsed)
        slice_bytes = 0;
    // Called once the byte count is final, so the zero for fields without records is what gets
    // stored.
    store_vbi_lines(Context, lines, slice_bytes);
    Chip chip(Context, kType2);
    // Switches every line off before the chosen ones go on; a narrower range would otherwise leave
    // lines of the previous one active.
    slicer_off(chip);
    if (sliced && parsed) {
        for (ULONG line = a; line <= b && line <= kLastSlicedLine; ++line) {
            if (line >= kFirstSlicedLine)
                chip.write(static_cast<USHORT>(line + kRegisterOfLine), static_cast<UCHAR>(format));
        }
    }
    return chip.ok() ? TRUE : FALSE;
}

// Returns the bytes used, including those skipped before the marker, so the caller can step
// straight to the next record; 0 means no record was found. With the marker at offset 1 the result
// is one more than the record size.
extern "C" ULONG VBI_ParseSlicedLine(PDUROVUZO_DEVICE_CONTEXT Context, const UCHAR *Data, ULONG Available, ULONG Field,
                                     ULONG Line)
{
    if (Data == nullptr)
        return 0;
    for (ULONG i = 0; i <= kMarkerSlack; ++i) {
        if (Available < i + TYPE2_SLICED_RECORD_BYTES)
            return 0;  // no whole record here
        if (Data[i] != kSlicedMarker[0] || Data[i + 1] != kSlicedMarker[1])
            continue;
        const UCHAR *payload = Data + i + kPayloadOffset;
        // Within the length tested above only as long as TYPE2_SLICED_RECORD_BYTES is at least 48.
        const ULONG type = payload[kDataTypeOffset];
        // The standard decides how the byte is read. For 525 lines only the value 4 is stored, as
        // a caption pair; otherwise the value less 2 is the teletext length, so 44 means 42 bytes,
        // while values below 3 or above 44 are not stored.
        if (is525(Context->VDC.Setting.ulVideoStandard)) {
            if (type == 4)
                VBI_StoreCCBytePair(&Context->strVBI, payload, 0);
        } else if (type >= 3 && type - 2 <= kTeletextBytes) {
            VBI_StoreTeletextLine(&Context->strVBI, payload, type - 2, Field != 0 ? 1 : 0, Line);
        }
        // Reached for unstored types too, so one unknown record does not end the walk through the
        // field.
        return i + TYPE2_SLICED_RECORD_BYTES;
    }
    return 0;
}

// Walks the records of both fields and stores their contents. Returns the byte length of the first
// field's records; *Size receives the position just behind the second field's records, limited to
// the computed frame length. Both are 0 when the first field has no record.
extern "C" ULONG Type2_VBIParseRawData(PDUROVUZO_DEVICE_CONTEXT Context, PUCHAR Data, PULONG Size, ULONG Field)
{
    // Cleared before the other checks, so each early return leaves a defined size.
    if (Size != nullptr)
        *Size = 0;
    if (Data == nullptr || Size == nullptr)
        return 0;
    const STRUCT_VBI *v = &Context->strVBI;
    if (v->nVBIEndLine < v->nVBIStartLine)
        return 0;

    // The frame's lengths as the device gives them: each field's records,
    // then its picture less the line they take. The picture is the stream's
    // in progressive output; in stretch output the bridge sends the fixed
    // 720-wide fields whatever the stream's size.
    ULONGLONG pixels = Field != 0 ? Context->nTotalPixels / 2 : Context->nTotalPixels;
    ULONGLONG width = orvmini::stream_width(Context);
    if (output_configuration(Context) == VIDEO_OUTPUT_STRETCH) {
        // Width and height can be negative in the raw format, so their magnitudes are used.
        const LONGLONG w = Context->Format_Raw.lWidth, lines = Context->Format_Raw.lHeight_NI;
        width = static_cast<ULONGLONG>(w < 0 ? -w : w);
        pixels = width * static_cast<ULONGLONG>(lines < 0 ? -lines : lines);
    }
    // Also keeps the unsigned subtraction below from wrapping.
    if (pixels < width)
        return 0;  // no picture behind the records
    // Two bytes per pixel, one line short: 720 x 240 gives 2 * (172800 - 720) = 344160 bytes
    // between the two fields' records.
    const ULONGLONG gap = 2 * (pixels - width);
    ULONGLONG frame = 2 * static_cast<ULONGLONG>(v->nVBISliceBytes) + 2 * gap;
    // Offsets within the frame are later narrowed to 32 bits, which this limit makes possible
    // without loss.
    if (frame > 0xFFFFFFFFULL)
        frame = 0xFFFFFFFFULL;

    // Expects one record for each line of the VBI range, in order, and stops at the first line
    // without one or at the end of the frame. Each record starts where the previous one ended, so
    // bytes skipped before a marker carry over into the position.
    auto parse_field = [&](ULONGLONG at, ULONG field) {
        ULONGLONG parsed = 0;
        for (ULONG line = v->nVBIStartLine; line <= v->nVBIEndLine; ++line) {
            const ULONGLONG start = at + parsed;
            if (start >= frame)
                break;
            ULONG n = VBI_ParseSlicedLine(Context, Data + start, static_cast<ULONG>(frame - start), field, line);
            if (n == 0)
                break;
            parsed += n;
        }
        return parsed;
    };

    const ULONGLONG first = parse_field(0, 0);
    if (first == 0)
        return 0;
    // The second field is looked for behind the bytes really parsed in the first, not behind the
    // nominal slice size.
    ULONGLONG size = first + gap;
    // The second field's lines are stored as field 1 only when two fields are to be kept;
    // otherwise they go to field 0 like the first field's.
    if (size < frame)
        size += parse_field(size, v->fSaveVBI2fields != 0 ? 1 : 0);
    *Size = static_cast<ULONG>(size > frame ? frame : size);
    return static_cast<ULONG>(first);
}

// ---- records ----

extern "C" const DECODER_CONTEXT Decoder_RecordType1 = Decoder_Record({
    .usDeviceID = 1,
    .usSlaveAddress = TYPE1_I2C_ADDRESS,
    .InitORV77XXRegister = Type1_InitORV77XXRegister,
    .InitDecoderReg = Type1_InitDecoderReg,
    .IsMe = Type1_IsMe,
    .SetVideoSource = Type1_SetVideoSource,
    .SetVideoStandard = Type1_SetVideoStandard,
    .SetVideoColor = Type1_SetVideoColor,
    .SetGPIO = Type1_SetGPIO,
    .VBISetFormat = Type1_VBISetFormat,
    .GetDeviceVersion = Type1_GetDeviceVersion,
    .IsInHSyncLock = Type1_IsInHSyncLock,
    .Is525LinesVideo = Type1_Is525LinesVideo,
});

// Beyond type 1's entries this record has the scaler, the VBI enable, scale and parser functions,
// and a GPIO reassignment. Designated initialisers must follow the order in which the structure
// declares its fields, so a new entry goes in its declared place.
extern "C" const DECODER_CONTEXT Decoder_RecordType2 = Decoder_Record({
    .usDeviceID = 2,
    .usSlaveAddress = TYPE2_I2C_ADDRESS,
    .InitORV77XXRegister = Type2_InitORV77XXRegister,
    .InitDecoderReg = Type2_InitDecoderReg,
    .IsMe = Type2_IsMe,
    .SetVideoSource = Type2_SetVideoSource,
    .SetVideoStandard = Type2_SetVideoStandard,
    .SetVideoColor = Type2_SetVideoColor,
    .SetGPIO = Type2_SetGPIO,
    .ReassignGpioI2CPort = Type2_ReassignGpioI2CPort,
    .VBIEnable = Type2_VBIEnable,
    .VBISetupScale = Type2_VBISetupScale,
    .VBISetFormat = Type2_VBISetFormat,
    .VBIParseRawData = Type2_VBIParseRawData,
    .SoftwareResetScaler = Type2_SoftwareResetScaler,
    .SetInputOffset = Type2_SetInputOffset,
    .GetInputOffset = Type2_GetInputOffset,
    .SetInputSize = Type2_SetInputSize,
    .GetInputSize = Type2_GetInputSize,
    .SetOutputSize = Type2_SetOutputSize,
    .GetOutputSize = Type2_GetOutputSize,
    .SetScale = Type2_SetScale,
    .GetDeviceVersion = Type2_GetDeviceVersion,
    .IsInHSyncLock = Type2_IsInHSyncLock,
    .Is525LinesVideo = Type2_Is525LinesVideo,
});
