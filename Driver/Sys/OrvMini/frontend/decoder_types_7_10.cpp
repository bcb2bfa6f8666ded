// Decoder types 7 to 10: one procedure for the family, the variants'
// differences in tables.
#include "frontend/decoder_types_7_10.h"

#include "decoder_chip.h"

using orvmini::Chip;
using orvmini::gone_or;
using orvmini::Hold;
using orvmini::is525;
using orvmini::kStandardOnly;
using orvmini::set_frame_interval;
using orvmini::start_standard_change;
using orvmini::status_bit;
using orvmini::stream_height;
using orvmini::stream_width;
using orvmini::vbi_on;

namespace {

// All four variants answer at this one address, so the address alone cannot tell them apart.
constexpr USHORT kChip = TYPES7TO10_I2C_ADDRESS;

// ---- register sets ----

const REGISTER_PAIR kTable7_525[] = {{0x02, 0x40}, {0x03, 0xA2}, {0x06, 0x40}, {0x08, 0x13},
                                     {0x0A, 0x85}, {0x1C, 0x07}, {0x20, 0x50}};
// Same as the 525-line set plus 0x0C := 0x9C; a change to a shared entry belongs in both tables.
const REGISTER_PAIR kTable7_625[] = {{0x02, 0x40}, {0x03, 0xA2}, {0x06, 0x40}, {0x08, 0x13},
                                     {0x0A, 0x85}, {0x0C, 0x9C}, {0x1C, 0x07}, {0x20, 0x50}};
// Register 0x06 appears twice, 0x40 first and 0xC0 last, so the entries must keep their order and
// must not be merged or sorted.
const REGISTER_PAIR kTable8_525[] = {{0x06, 0x40}, {0x03, 0x92}, {0x08, 0x13}, {0x0D, 0x00}, {0x0E, 0x11},
                                     {0x0F, 0x00}, {0x1C, 0x07}, {0x1D, 0x7F}, {0x20, 0x50}, {0x28, 0x00},
                                     {0x2E, 0xA9}, {0x2F, 0xE6}, {0x06, 0xC0}};
// The 525-line set of variant 8 with 0x0C := 0x9C added. Register 0x06 again opens and closes the
// sequence.
const REGISTER_PAIR kTable8_625[] = {{0x06, 0x40}, {0x03, 0x92}, {0x08, 0x13}, {0x0C, 0x9C}, {0x0D, 0x00},
                                     {0x0E, 0x11}, {0x0F, 0x00}, {0x1C, 0x07}, {0x1D, 0x7F}, {0x20, 0x50},
                                     {0x28, 0x00}, {0x2E, 0xA9}, {0x2F, 0xE6}, {0x06, 0xC0}};
// Two registers change value along the way: 0x02 goes from 0x70 to 0x40 and 0x06 from 0x40 to
// 0xC0. The closing pair has to stay at the end.
const REGISTER_PAIR kTable9_525[] = {{0x06, 0x40}, {0x02, 0x70}, {0x03, 0xA2}, {0x05, 0x81}, {0x08, 0x19},
                                     {0x09, 0x22}, {0x0A, 0x11}, {0x12, 0x32}, {0x17, 0x32}, {0x19, 0x57},
                                     {0x1A, 0x0F}, {0x1B, 0x40}, {0x21, 0xF0}, {0x29, 0x03}, {0x2B, 0x86},
                                     {0x55, 0x00}, {0x6B, 0x26}, {0x6C, 0x36}, {0x6D, 0xF0}, {0x6E, 0x41},
                                     {0x02, 0x40}, {0x06, 0xC0}};
// Each register here also occurs in kTable9_525, where it has its 525-line value: 0x08 goes from
// 0x19 to 0x13, 0x09 from 0x22 to 0xF5 and 0x55 from 0x00 to 0x10.
const REGISTER_PAIR kChanges9_625[] = {{0x08, 0x13}, {0x09, 0xF5}, {0x55, 0x10}};
// Register 0x1A starts at 0x4F and ends at 0x0F, and 0x06 starts at 0x00 and ends at 0x80, so this
// list depends on its order too.
const REGISTER_PAIR kTable10_525[] = {{0x06, 0x00}, {0x1A, 0x4F}, {0x03, 0xA2}, {0x05, 0x01}, {0x08, 0x19},
                                      {0x09, 0x22}, {0x19, 0x57}, {0x1A, 0x0F}, {0x1B, 0xC0}, {0x29, 0x03},
                                      {0x55, 0x00}, {0x6B, 0x26}, {0x6C, 0x36}, {0x6D, 0xF0}, {0x6E, 0x28},
                                      {0x1A, 0x0F}, {0x06, 0x80}};
// Replaces the 525-line values 0x19 and 0x22 that kTable10_525 has for these two registers.
const REGISTER_PAIR kChanges10_625[] = {{0x08, 0x13}, {0x09, 0xF2}};

// What differs between the variants as plain data. The 625-line registers come in one of two
// forms: a full table, or a short list of changes to the 525-line table.
struct Variant {
    ULONG type;
    DECODER_WINDOW window525, window625;  // of the bridge set-up
    // Both values go unchanged to Decoder_SetGpioShared.
    USHORT gpio_direction, gpio_value;
    const REGISTER_PAIR *table525;
    ULONG count525;
    const REGISTER_PAIR *table625;  // nullptr: the 525-line set with the changes below
    ULONG count625;
    // Read by init_decoder when table625 is nullptr; variants with a full 625-line table leave it
    // nullptr with a count of 0.
    const REGISTER_PAIR *changes625;
    ULONG change_count;
};

// The rows must stay in type order without gaps, because variant() finds a row by subtracting 7
// from the type.
const Variant kVariants[4] = {
    {7, {0x005C, 0x0001, 0x055C, 0x00F1}, {0x005C, 0x0001, 0x055C, 0x00F1}, 0x78, 0x00,
     kTable7_525, RTL_NUMBER_OF(kTable7_525), kTable7_625, RTL_NUMBER_OF(kTable7_625), nullptr, 0},
    {8, {0x0008, 0x0013, 0x0508, 0x0103}, {0x0038, 0x0001, 0x0538, 0x00F1}, 0x78, 0x00,
     kTable8_525, RTL_NUMBER_OF(kTable8_525), kTable8_625, RTL_NUMBER_OF(kTable8_625), nullptr, 0},
    {9, {0x0004, 0x0000, 0x0584, 0x0121}, {0x0048, 0x0002, 0x0548, 0x00F2}, 0x78, 0x10,
     kTable9_525, RTL_NUMBER_OF(kTable9_525), nullptr, 0, kChanges9_625, RTL_NUMBER_OF(kChanges9_625)},
    {10, {0x001A, 0x0018, 0x059A, 0x0108}, {0x0050, 0x0002, 0x0550, 0x00F2}, 0xF8, 0xF8,
     kTable10_525, RTL_NUMBER_OF(kTable10_525), nullptr, 0, kChanges10_625, RTL_NUMBER_OF(kChanges10_625)},
};

// The type must be 7 to 10; there is no range check, and a smaller number would wrap to a huge
// index. The callers get it as a literal from the definition macro below.
const Variant &variant(ULONG type) { return kVariants[type - 7]; }

// ---- capture windows by standard and stream size ----

constexpr ULONG kStd525 = (1u << 1) | (1u << 4) | (1u << 6);
// As in all these masks, bit n stands for standard number n: this one covers standards 2 and 5. A
// standard in none of the masks, such as 0, matches no window row.
constexpr ULONG kStd25 = (1u << 2) | (1u << 5);
constexpr ULONG kStd3 = 1u << 3;
constexpr ULONG kStd625 = kStd25 | kStd3;

// Corners of a capture window; x1 and y1 are start plus size. Horizontally there are two counts
// per pixel at full width: 0 to 1440 for 720 pixels. Vertically the unit is a field line: 1 to 241
// is 240 lines.
struct Box {
    bool present;
    USHORT x0, y0, x1, y1;
};
// Marks a column without a window for that size; window_row passes over it.
constexpr Box kNone = {false, 0, 0, 0, 0};

// One row gives the windows of one stream size under a set of standards, with a box for each group
// of variants.
struct WindowRow {
    ULONG standards;
    ULONG width, height;  // height 0: any
    bool mark;            // set bit 3 of register 0x10 first
    // Indexed by the result of column_of, so the order here and there must agree.
    Box box[3];           // variants 7 and 8, variant 9, variant 10
};

// The fields the packet check accepts have 240 lines (a 480-line frame) or
// 288 (576). Variants 9 and 10 start several windows at line 0; those end at
// line 240 or 288.
const WindowRow kWindows[] = {
    {kStd525, 176, 0, false, {{true, 0, 1, 1408, 241}, {true, 14, 3, 1422, 243}, {true, 16, 3, 1424, 243}}},
    {kStd525, 352, 0, false, {{true, 0, 1, 1408, 241}, {true, 10, 2, 1418, 242}, {true, 16, 3, 1424, 243}}},
    {kStd525, 480, 0, false, {{true, 216, 3, 1176, 243}, {true, 216, 0, 1176, 240}, {true, 216, 0, 1176, 240}}},
    {kStd525, 720, 0, false, {{true, 0, 1, 1440, 241}, {true, 0, 2, 1440, 242}, {true, 4, 2, 1444, 242}}},
    {kStd25, 176, 144, false, {{true, 4, 1, 1412, 289}, {true, 4, 0, 1412, 288}, {true, 12, 0, 1420, 288}}},
    {kStd3, 176, 144, false, {{true, 4, 1, 1412, 289}, {true, 4, 0, 1412, 288}, {true, 16, 0, 1424, 288}}},
    {kStd25, 320, 240, false, {kNone, {true, 80, 24, 1360, 264}, {true, 72, 24, 1352, 264}}},
    {kStd3, 320, 240, false, {kNone, kNone, {true, 72, 24, 1352, 264}}},
    {kStd625, 352, 240, false, {{true, 4, 19, 1412, 259}, {true, 4, 24, 1412, 264}, {true, 12, 24, 1420, 264}}},
    {kStd625, 352, 288, false, {{true, 4, 1, 1412, 289}, {true, 4, 0, 1412, 288}, {true, 12, 0, 1420, 288}}},
    {kStd625, 480, 480, true, {{true, 240, 1, 1200, 241}, {true, 240, 0, 1200, 240}, {true, 240, 0, 1200, 240}}},
    {kStd625, 480, 576, true, {{true, 216, 3, 1176, 243}, {true, 216, 0, 1176, 240}, {true, 216, 0, 1176, 240}}},
    {kStd25, 720, 480, true, {{true, 0, 19, 1440, 259}, {true, 0, 24, 1440, 264}, {true, 0, 0, 1440, 288}}},
    {kStd3, 720, 480, true, {{true, 0, 19, 1440, 259}, {true, 0, 0, 1440, 288}, {true, 4, 0, 1444, 288}}},
    {kStd25, 720, 576, true, {{true, 0, 1, 1440, 289}, {true, 0, 0, 1440, 288}, {true, 0, 0, 1440, 288}}},
    {kStd3, 720, 576, true, {{true, 0, 1, 1440, 289}, {true, 0, 0, 1440, 288}, {true, 4, 0, 1444, 288}}},
};

// Finds the first row that matches standard and size and has a box in the caller's column. The
// size must match exactly apart from rows with height 0. For example, standard 3 at 320 x 240
// finds a box in column 2 but gives nullptr for columns 0 and 1.
const WindowRow *window_row(ULONG standard, ULONG width, ULONG height, ULONG column)
{
    // Shifting a 32-bit value by 32 or more is undefined, so larger numbers must be turned away
    // before the mask test.
    if (standard > 31)
        return nullptr;
    // An absent box does not end the search; a later row may still match.
    for (const WindowRow &r : kWindows) {
        if ((r.standards & (1u << standard)) && r.width == width && (r.height == 0 || r.height == height) &&
            r.box[column].present)
            return &r;
    }
    // No match is an ordinary result: set_standard then leaves the capture window as it is.
    return nullptr;
}

// Variants 7 and 8 share a column; 9 and 10 have their own. Any type above 9 falls into the last
// column.
ULONG column_of(ULONG type) { return type <= 8 ? 0 : type == 9 ? 1 : 2; }

// ---- the procedure ----

NTSTATUS init_bridge(PDUROVUZO_DEVICE_CONTEXT c, ULONG type)
{
    // Both windows are handed over, since the choice between 525 and 625 lines is not made here.
    const Variant &v = variant(type);
    return Decoder_InitBridge(c, kChip, TRUE, &v.window525, &v.window625, nullptr, 0);
}

// Loads the variant's register set for the stored standard, then adjusts the colour standard bits
// on top, then sets the VBI format. The adjustments rely on the table being written first, because
// they change single bits of registers a table may just have loaded.
NTSTATUS init_decoder(PDUROVUZO_DEVICE_CONTEXT c, ULONG type)
{
    // The lock covers the whole sequence, so no other holder of the front-end lock can get between
    // the table and its adjustments.
    Hold hold(c);
    const Variant &v = variant(type);
    Chip chip(c, kChip);
    // The standard is read from the stored setting, not passed in, so it must be stored before
    // this call.
    const ULONG standard = c->VDC.Setting.ulVideoStandard;
    if (is525(standard))
        chip.table(v.table525, v.count525);
    else if (v.table625 != nullptr)
        chip.table(v.table625, v.count625);
    else
        chip.table(v.table525, v.count525, v.changes625, v.change_count);
    // Keeps the bits of the first mask and sets those of the second. With 0x1C at 0x07 from the
    // table of variant 7 or 8, PAL-M gives 0x07 & 0x8F | 0x40 = 0x47. Standards without a case
    // keep the table's values.
    switch (standard) {
    case VIDEO_STANDARD_PAL_M:
        chip.modify(0x1C, 0x8F, 0x40);
        chip.modify(0x0C, 0xFF, 0x10);
        break;
    // Differs from NTSC-M-J in bit 4 of 0x0C, set here and cleared there. The 525-line tables do
    // not write 0x0C, so its other bits stay as they were: from 0x8C this gives 0x9C, and NTSC-M-J
    // gives 0x8C.
    case VIDEO_STANDARD_NTSC_M:
        chip.modify(0x1C, 0x8F, 0x00);
        chip.modify(0x0C, 0xFF, 0x10);
        break;
    case VIDEO_STANDARD_NTSC_M_J:
        chip.modify(0x1C, 0x8F, 0x00);
        chip.modify(0x0C, 0xEF, 0x00);
        break;
    // Variant 7 alone needs a change here: 0x1C goes from 0x07 to 0x57.
    case VIDEO_STANDARD_PAL_N:
        if (type == 7)
            chip.modify(0x1C, 0x8F, 0x50);
        break;
    default:
        break;
    }
    VBI_SetDecoderFormat(c);
    // A device that has gone replaces the success status with STATUS_DEVICE_NOT_CONNECTED.
    return gone_or(c, STATUS_SUCCESS);
}

// Probes for the chip by writing a value and reading it back, then compares the identity. Variants
// 8 and 10 expect the same identity, so this test cannot tell those two apart.
BOOLEAN is_me(PDUROVUZO_DEVICE_CONTEXT c, ULONG type)
{
    Hold hold(c);
    // The base address has to be in place before the first register access of the probe.
    I2C_SetBaseAddress(c, kChip);
    DelayMilliseconds(3);
    Chip chip(c, kChip);
    // The probe value is not restored; 0x0C holds 0x8C until a later write changes it.
    chip.write(0x0C, 0x8C);
    if (type == 9)
        return TRUE;  // this variant is not checked
    if (chip.read(0x0C) != 0x8C)
        return FALSE;
    // The failure value must be ruled out before the shift, so that a failed read is not taken for
    // an identity.
    USHORT id = chip.read(0x00);
    if (id == BRIDGE_READ_FAILED)
        return FALSE;
    // The low three bits are the revision and may vary: 18 accepts 0x90 to 0x97, and 3 accepts
    // 0x18 to 0x1F.
    return (id >> 3) == (type == 7 ? 18u : 3u) ? TRUE : FALSE;
}

// Stores the source and switches the input registers to it.
NTSTATUS set_source(PDUROVUZO_DEVICE_CONTEXT c, ULONG type, ULONG source)
{
    if (source > VIDEO_SOURCE_TUNER)
        return STATUS_INVALID_PARAMETER;
    Hold hold(c);
    // Stored ahead of the register writes, so the setting holds the new source even when a write
    // fails.
    c->VDC.Setting.ulVideoSource = source;
    Chip chip(c, kChip);
    switch (source) {
    case VIDEO_SOURCE_COMPOSITE:
        chip.write(0x02, 0x40);
        chip.write(0x06, type == 10 ? 0x42 : 0x43);
        break;
    case VIDEO_SOURCE_SVIDEO:
        // Bit 6 of 0x02 is kept and the rest replaced, so both 0x40 and 0x48 become 0x54. For
        // variants other than 10, register 0x06 keeps its upper five bits: 0x43 becomes 0x41.
        chip.modify(0x02, 0x40, 0x14);
        if (type != 10)
            chip.modify(0x06, 0xF8, 0x01);
        break;
    default:  // the tuner
        switch (type) {
        case 7:
            chip.write(0x02, 0x40);
            chip.write(0x06, 0x43);
            break;
        case 8:
            chip.write(0x02, 0x48);
            chip.write(0x06, 0x43);
            break;
        case 10:
            chip.write(0x02, 0x48);
            chip.write(0x06, 0x42);
            break;
        // The new source is still stored above, but no register is written.
        default:  // variant 9 has no tuner input to switch
            break;
        }
        break;
    }
    return chip.status();
}

// Starts the change to the new standard, sets the frame interval, then picks the capture window
// from the standard and the current stream size. The size is read from the current format at this
// moment, so it must already be the one wanted.
NTSTATUS set_standard(PDUROVUZO_DEVICE_CONTEXT c, ULONG type, ULONG standard)
{
    if (standard > VIDEO_STANDARD_NTSC_M_J)
        return STATUS_INVALID_PARAMETER;
    Hold hold(c);
    start_standard_change(c, standard, kStandardOnly);
    set_frame_interval(c, standard);
    const ULONG column = column_of(type);
    const WindowRow *row = window_row(standard, stream_width(c), stream_height(c), column);
    // Without a matching row the window stays as it was; variant 7 at 320 x 240 is such a case.
    // The steps after this block run either way.
    if (row != nullptr) {
        // set_color uses register 0x10 for brightness, so bit 3 is set by a modify that keeps the
        // other bits.
        if (row->mark)
            Chip(c, kChip).modify(0x10, 0xFF, 0x08);
        const Box &b = row->box[column];
        Bridge_SetCaptureWindow(c, b.x0, b.y0, b.x1, b.y1);
    }
    VideoDevice_ReassignGpioI2CPort(c);
    return gone_or(c, STATUS_SUCCESS);
}

// Stores the control's value and writes the matching register. A value out of range is not
// refused: the control's default takes its place, in the stored setting as well as in the
// register.
NTSTATUS set_color(PDUROVUZO_DEVICE_CONTEXT c, ULONG type, ULONG id, ULONG value)
{
    if (id > VIDEO_COLOR_WHITE_BALANCE)
        return STATUS_INVALID_PARAMETER;
    Hold hold(c);
    PROC_AMP_SETTING *p = &c->VDC.Decoder.Setting.ProcAmp;
    Chip chip(c, kChip);
    const bool early = type <= 8;  // variants 7 and 8
    switch (id) {
    case VIDEO_COLOR_BRIGHTNESS: {
        // Turns 0-255 into a signed byte centred on 127: 127 gives 0, 200 gives 73, and 254 and
        // 255 both give 127. Below the centre the complement is used: 126 gives 0xFE (-2) and 0
        // gives 0x80 (-128).
        if (early) {
            const ULONG b = p->ulBrightness = value > 255 ? 127 : value;
            UCHAR r;
            if (b >= 127)
                r = static_cast<UCHAR>(b - 127 > 127 ? 127 : b - 127);
            else
                r = static_cast<UCHAR>(~(127 - b) & 0xFF);
            return chip.write(0x10, r);
        }
        // Adding 128 modulo 256 gives a signed byte centred on 128: 0 becomes 0x80 (-128), 128
        // becomes 0 and 255 becomes 127.
        const ULONG b = p->ulBrightness = value > 255 ? 128 : value;
        return chip.write(0x10, static_cast<UCHAR>((b + 128) & 0xFF));
    }
    case VIDEO_COLOR_CONTRAST: {
        // The register takes twice the control value: the default 48 is written as 96, and the
        // maximum 127 as 254, which still fits a byte.
        const ULONG v = p->ulContrast = value > 127 ? (early ? 48 : 46) : value;
        return chip.write(0x11, static_cast<UCHAR>((v & 0x7F) * 2));
    }
    case VIDEO_COLOR_HUE: {
        const ULONG h = p->ulHue = value > 360 ? 180 : value;
        if (type != 10)
            return chip.write(0x15, Decoder_HueByte(h));
        const LONG hl = static_cast<LONG>(h);
        // Maps 0-360 degrees to a signed byte with 180 as zero. The lower half runs from 128
        // (-128) at 0 to 127 + 128 = 255 (-1) at 179; the upper half runs from 0 at 180 to 254 -
        // 127 = 127 at 360.
        const LONG r = hl < 180 ? 127 * hl / 179 + 128 : 127 * hl / 180 - 127;
        return chip.write(0x15, static_cast<UCHAR>(r & 0xFF));
    }
    case VIDEO_COLOR_SATURATION: {
        // The default 254 gives 254 / 2 - 1 = 126, and the maximum 511 gives 254.
        const ULONG s = p->ulSaturation = value > 511 ? 254 : value;
        // Values 0 and 1 are no saturation (1 / 2 - 1 would wrap to the maximum).
        const UCHAR t = static_cast<UCHAR>(s < 2 ? 0 : (s / 2 - 1) & 0xFF);
        chip.write(0x13, t);
        // Variants 7 and 8 take the second register 37 lower than the first, stopping at 0: 126
        // gives 89, and 37 or less gives 0. Variants 9 and 10 get the same value in both.
        chip.write(0x14, early ? static_cast<UCHAR>(t > 37 ? t - 37 : 0) : t);
        return chip.status();
    }
    case VIDEO_COLOR_SHARPNESS: {
        const ULONG v = p->ulSharpness = value > 16 ? 3 : value;
        // The value goes into the low four bits; the high four bits of the register are kept.
        return chip.modify(0x12, 0xF0, static_cast<UCHAR>(v & 0x0F));
    }
    // Gamma is a stored setting without a register write. Variant 10 accepts the request but
    // leaves the setting alone.
    case VIDEO_COLOR_GAMMA:
        if (type != 10)
            p->ulGamma = value > 64 ? 0 : value;
        return STATUS_SUCCESS;
    // Handled like gamma: stored for variants 7 to 9, with values above 9 becoming 0, and no
    // register written.
    default:  // white balance
        if (type != 10)
            p->ulWhiteBalance = value > 9 ? 0 : value;
        return STATUS_SUCCESS;
    }
}

// The reassign callback is passed in because it comes from the variant's own record, which is
// defined further down.
NTSTATUS set_gpio(PDUROVUZO_DEVICE_CONTEXT c, ULONG type, PFN_DECODER_BOOLEAN reassign)
{
    const Variant &v = variant(type);
    return Decoder_SetGpioShared(c, v.gpio_direction, v.gpio_value, FALSE, reassign);
}

}  // namespace

// The record's function pointers have no type argument, so each variant needs its own set of C
// functions. These wrappers supply the type number as a constant, and the shared procedures above
// do the work.
#define TYPES7TO10_VARIANT_DEFINITIONS(n)                                                                    \
    extern "C" NTSTATUS Type##n##_InitORV77XXRegister(PDUROVUZO_DEVICE_CONTEXT Context)                      \
    {                                                                                                        \
        return init_bridge(Context, n);                                                                      \
    }                                                                                                        \
    extern "C" NTSTATUS Type##n##_InitDecoderReg(PDUROVUZO_DEVICE_CONTEXT Context)                           \
    {                                                                                                        \
        return init_decoder(Context, n);                                                                     \
    }                                                                                                        \
    extern "C" BOOLEAN Type##n##_IsMe(PDUROVUZO_DEVICE_CONTEXT Context) { return is_me(Context, n); }        \
    extern "C" NTSTATUS Type##n##_SetVideoSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source)             \
    {                                                                                                        \
        return set_source(Context, n, Source);                                                               \
    }                                                                                                        \
    extern "C" NTSTATUS Type##n##_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard)         \
    {                                                                                                        \
        return set_standard(Context, n, Standard);                                                           \
    }                                                                                                        \
    extern "C" NTSTATUS Type##n##_SetVideoColor(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Id, ULONG Value)     \
    {                                                                                                        \
        return set_color(Context, n, Id, Value);                                                             \
    }                                                                                                        \
    extern "C" NTSTATUS Type##n##_SetGPIO(PDUROVUZO_DEVICE_CONTEXT Context)                                  \
    {                                                                                                        \
        return set_gpio(Context, n, Decoder_RecordType##n.ReassignGpioI2CPort);                              \
    }

TYPES7TO10_VARIANT_DEFINITIONS(7)
TYPES7TO10_VARIANT_DEFINITIONS(8)
TYPES7TO10_VARIANT_DEFINITIONS(9)
TYPES7TO10_VARIANT_DEFINITIONS(10)
#undef TYPES7TO10_VARIANT_DEFINITIONS

extern "C" BOOLEAN Type9_VBIEnable(PDUROVUZO_DEVICE_CONTEXT Context)
{
    // 0xD7 is the table's 0x57 with bit 7 set. With VBI off nothing is written here; loading the
    // register set again through init_decoder brings 0x57 back.
    if (vbi_on(Context)) {
        Hold hold(Context);
        Chip(Context, kChip).write(0x19, 0xD7);
    }
    return TRUE;
}

extern "C" ULONG Types7to10_GetDeviceVersion(PDUROVUZO_DEVICE_CONTEXT Context)
{
    // Returns the whole register, identity and revision together, not just a version field as
    // types 1 and 2 do.
    return Chip(Context, kChip).read(0x00);
}

extern "C" BOOLEAN Types7to10_IsInHSyncLock(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Locked)
{
    // The two numbers are the answers for the bit set and the bit clear. Set means locked here,
    // the reverse of types 1 and 2.
    return status_bit(Chip(Context, kChip), 0x01, 0x40, 1, 0, Locked);
}

extern "C" BOOLEAN Types7to10_Is525LinesVideo(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Lines)
{
    // A set bit means 625 lines, so the larger number comes first.
    return status_bit(Chip(Context, kChip), 0x01, 0x01, 625, 525, Lines);
}

// ---- records ----

#define TYPES7TO10_RECORD(n, properties, ...)                                                                \
    extern "C" const DECODER_CONTEXT Decoder_RecordType##n = Decoder_Record({                                \
        .usDeviceID = n,                                                                                     \
        .usSlaveAddress = TYPES7TO10_I2C_ADDRESS,                                                            \
        .ulNumOfProperties = DECODER_PROPERTY_SETS,                                                          \
        .pPropertiesArray = DECODER_PROPERTY_TABLE(properties),                                              \
        .usGpioSCL = 7,                                                                                      \
        .usGpioSDA = 8,                                                                                      \
        .InitORV77XXRegister = Type##n##_InitORV77XXRegister,                                                \
        .InitDecoderReg = Type##n##_InitDecoderReg,                                                          \
        .IsMe = Type##n##_IsMe,                                                                              \
        .SetVideoSource = Type##n##_SetVideoSource,                                                          \
        .SetVideoStandard = Type##n##_SetVideoStandard,                                                      \
        .SetVideoColor = Type##n##_SetVideoColor,                                                            \
        .SetGPIO = Type##n##_SetGPIO,                                                                        \
        __VA_ARGS__                                                                                          \
        .GetDeviceVersion = Types7to10_GetDeviceVersion,                                                     \
        .IsInHSyncLock = Types7to10_IsInHSyncLock,                                                           \
        .Is525LinesVideo = Types7to10_Is525LinesVideo,                                                       \
    })

// The variants differ in their functions and property sets; address, GPIO pins and status
// functions are common to all four records.
TYPES7TO10_RECORD(7, Decoder_PropertySetsTypes7And8);
TYPES7TO10_RECORD(8, Decoder_PropertySetsTypes7And8);
// The extra member brings its own trailing comma because the macro adds none. It lands between
// SetGPIO and GetDeviceVersion, and C++ requires designated members in declaration order, so
// further members passed this way must fit that place.
TYPES7TO10_RECORD(9, Decoder_PropertySetsTypes9And10, .VBIEnable = Type9_VBIEnable,);
TYPES7TO10_RECORD(10, Decoder_PropertySetsTypes9And10);
#undef TYPES7TO10_RECORD
