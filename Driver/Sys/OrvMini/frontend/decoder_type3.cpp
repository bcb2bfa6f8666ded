// Decoder type 3: 16-bit sub-addresses, its scaler and the bounded status
// read.
#include "frontend/decoder_type3.h"

#include "decoder_chip.h"

using orvmini::Chip;
using orvmini::gone;
using orvmini::gone_or;
using orvmini::Hold;
using orvmini::is525;
using orvmini::kStandardOnly;
using orvmini::read_failed;
using orvmini::read_pairs;
using orvmini::size_key;
using orvmini::start_standard_change;
using orvmini::stream_size;
using orvmini::stream_width;
using orvmini::WindowChoice;

namespace {

// Drives a decoder chip with 16-bit sub-addresses and offers it to callers through
// Decoder_RecordType3. Most operations take a Hold, build a Chip handle with chip_of and write
// registers, choosing between 525-line and 625-line values by the standard in the context
// settings. That standard therefore has to be in place before the register tables, input geometry
// or scaler are set up. The lock and line-count queries take another path: they go through
// I2C_ReadDecoderByte, which works the bridge's I2C registers directly and gives up after a
// bounded number of polls.
constexpr USHORT kChip = TYPE3_I2C_ADDRESS;

// Both windows span 1280 by 240 (0x103 - 0x013 = 240); only the origin differs between the
// standards.
constexpr DECODER_WINDOW kWindow525 = {0x0008, 0x0013, 0x0508, 0x0103};
constexpr DECODER_WINDOW kWindow625 = {0x0038, 0x0003, 0x0538, 0x00F3};
// Bridge rows this decoder adds to the shared set-up (after 0x103).
const REGISTER_PAIR kBridgeRows[] = {{0x2FF, 0x01}, {0x500, 0x00}, {0x50C, 0x01}};

// The register set up to 0x1B7 is the same for both line standards.
#define TYPE3_COMMON_ROWS                                                                                     \
    {0x000, 0x00}, {0x001, 0x20}, {0x002, 0x00}, {0x003, 0x00}, {0x004, 0x00}, {0x005, 0x00}, {0x006, 0x00},  \
        {0x007, 0x00}, {0x100, 0x00}, {0x101, 0x08}, {0x102, 0x81}, {0x103, 0x00}, {0x104, 0x90},             \
        {0x105, 0x90}, {0x106, 0xEB}, {0x107, 0xE0}, {0x108, 0x98}, {0x109, 0x40}, {0x10A, 0x80},             \
        {0x10B, 0x44}, {0x10C, 0x40}, {0x10D, 0x00}, {0x10E, 0x8B}, {0x10F, 0x00}, {0x110, 0x06},             \
        {0x111, 0x00}, {0x112, 0x00}, {0x113, 0x80}, {0x114, 0x41}, {0x115, 0x11}, {0x116, 0xFE},             \
        {0x117, 0x18}, {0x118, 0x40}, {0x119, 0x80}, {0x11A, 0x00}, {0x11B, 0x00}, {0x11C, 0x00},             \
        {0x11D, 0x00}, {0x11E, 0x81}, {0x11F, 0xB7}, {0x190, 0x00}, {0x191, 0xB0}, {0x192, 0x00},             \
        {0x193, 0xA1}, {0x1B0, 0x00}, {0x1B1, 0x00}, {0x1B2, 0x00}, {0x1B3, 0x00}, {0x1B4, 0x00},             \
        {0x1B5, 0x00}, {0x1B6, 0x01}, {0x1B7, 0x00}

const REGISTER_PAIR kTable525[] = {
    TYPE3_COMMON_ROWS,
    {0x2A8, 0x00}, {0x2A9, 0xFD}, {0x2AA, 0x00}, {0x2AB, 0x00},
};
// 52 shared rows plus 4 of its own. A row lost or added by mistake stops the build, so change the
// count together with the table.
static_assert(RTL_NUMBER_OF(kTable525) == 56, "the 525-line set has 56 pairs");

const REGISTER_PAIR kTable625[] = {
    TYPE3_COMMON_ROWS,
    {0x1C0, 0x07},
    {0x2A8, 0x00}, {0x2A9, 0xFD}, {0x2AA, 0x00}, {0x2AB, 0x00},
    {0x2A8, 0x00}, {0x2A9, 0xFD}, {0x2AA, 0x00}, {0x2AB, 0x00},
    {0x454, 0x40}, {0x455, 0x01}, {0x456, 0x04}, {0x457, 0x00},
    {0x464, 0x03}, {0x465, 0x01}, {0x466, 0x00}, {0x467, 0x00},
    {0x470, 0x00}, {0x471, 0x10}, {0x472, 0x10}, {0x473, 0x00}, {0x474, 0x00}, {0x475, 0x00}, {0x476, 0x00},
    {0x477, 0x00},
    {0x594, 0x02}, {0x595, 0x00}, {0x596, 0x00}, {0x597, 0x00}, {0x598, 0x00}, {0x599, 0x00},
    {0x59A, 0x24}, {0x59B, 0xD2}, {0x59C, 0x00}, {0x59D, 0x20}, {0x59E, 0x00}, {0x59F, 0x00},
};
// 52 shared rows plus 37 of its own.
static_assert(RTL_NUMBER_OF(kTable625) == 89, "the 625-line set has 89 pairs");
#undef TYPE3_COMMON_ROWS

// The scaler's fixed rows.
const REGISTER_PAIR kScale525[] = {
    {0x000, 0x05}, {0x001, 0x10}, {0x002, 0x00}, {0x003, 0x00}, {0x004, 0x03}, {0x040, 0x0F}, {0x041, 0x01},
    {0x042, 0xC3}, {0x043, 0x00}, {0x044, 0x88}, {0x045, 0x00}, {0x046, 0x27}, {0x047, 0x06}, {0x048, 0x07},
    {0x049, 0x00}, {0x04A, 0x13}, {0x04B, 0x00}, {0x04C, 0x08}, {0x04D, 0x06}, {0x04E, 0x0D}, {0x04F, 0x00},
    {0x068, 0xCF}, {0x069, 0x03},
};
// Lists the same 23 registers as kScale525 with other values, so scaling after a change of
// standard overwrites every row the other table wrote.
const REGISTER_PAIR kScale625[] = {
    {0x000, 0x04}, {0x001, 0x10}, {0x002, 0x00}, {0x003, 0x00}, {0x004, 0x03}, {0x040, 0x07}, {0x041, 0x01},
    {0x042, 0xC3}, {0x043, 0x00}, {0x044, 0x91}, {0x045, 0x00}, {0x046, 0x30}, {0x047, 0x06}, {0x048, 0x05},
    {0x049, 0x00}, {0x04A, 0x15}, {0x04B, 0x00}, {0x04C, 0xA0}, {0x04D, 0x05}, {0x04E, 0x11}, {0x04F, 0x00},
    {0x068, 0x00}, {0x069, 0x04},
};
// Written after either table above. 0x06C, 0x06D and 0x194 are only starting values that
// Type3_SetScale replaces, 0x194 just when the output width is not zero. Some rows, such as 0x190,
// 0x193 and 0x1B5, differ from the initial register set, so running Type3_InitDecoderReg after a
// scale puts the older values back.
const REGISTER_PAIR kScaleBoth[] = {
    {0x06A, 0x00}, {0x06B, 0x00}, {0x06C, 0x00}, {0x06D, 0x04}, {0x190, 0x90}, {0x191, 0xB0}, {0x192, 0x00},
    {0x193, 0xAC}, {0x194, 0x00}, {0x195, 0x00}, {0x196, 0x00}, {0x197, 0x00}, {0x198, 0x00}, {0x199, 0x00},
    {0x19A, 0x00}, {0x19B, 0x00}, {0x1A0, 0x6C}, {0x1A1, 0xB9}, {0x1A2, 0x48}, {0x1A3, 0x01}, {0x1B4, 0x00},
    {0x1B5, 0x50}, {0x1B6, 0x01}, {0x1B7, 0x00},
};

// The prescaler's four fields by the prescale ratio.
struct PrescalerEntry {
    // f0 fills register 0x061. f1 (one bit) and f2 (three bits) share 0x062, and f3 (two bits)
    // goes into 0x063 twice.
    UCHAR f0, f1, f2, f3;
};
PrescalerEntry prescaler(ULONG p)
{
    if (p < 2)
        return {0, 0, 0, 0};
    if (p == 2)
        return {1, 1, 1, 0};
    if (p == 3)
        return {3, 0, 2, 2};
    if (p <= 5)
        return {7, 0, 3, 2};
    if (p <= 7)
        return {8, 1, 4, 3};
    if (p <= 9)
        return {0x0F, 0, 4, 3};
    if (p <= 15)
        return {0x10, 1, 5, 3};
    if (p == 16)
        return {0x1F, 0, 5, 3};
    if (p <= 31)
        return {0x20, 1, 6, 3};
    return {0x3F, 1, 7, 3};
}

Chip chip_of(PDUROVUZO_DEVICE_CONTEXT c) { return Chip(c, kChip, true); }

}  // namespace

extern "C" NTSTATUS Type3_InitORV77XXRegister(PDUROVUZO_DEVICE_CONTEXT Context)
{
    return Decoder_InitBridge(Context, kChip, TRUE, &kWindow525, &kWindow625, kBridgeRows,
                              RTL_NUMBER_OF(kBridgeRows));
}

extern "C" NTSTATUS Type3_InitDecoderReg(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    Chip chip = chip_of(Context);
    // Anything is525 does not accept gets the 625-line table, including a stored standard that is
    // neither PAL nor SECAM.
    if (is525(Context->VDC.Setting.ulVideoStandard))
        chip.table(kTable525, RTL_NUMBER_OF(kTable525));
    else
        chip.table(kTable625, RTL_NUMBER_OF(kTable625));
    VBI_SetDecoderFormat(Context);
    return gone_or(Context, STATUS_SUCCESS);
}

extern "C" BOOLEAN Type3_IsMe(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    I2C_SetBaseAddress(Context, kChip);
    DelayMilliseconds(3);
    Chip chip = chip_of(Context);
    // The probe is not read-only: four registers are written at this address before 0x5A0 is
    // compared with 0x32, so a scan changes whatever device accepts them.
    chip.write(0x5A4, 0xFE);
    chip.write(0x5A5, 0x0F);
    chip.write(0x5A6, 0x00);
    chip.write(0x5A7, 0x01);
    return chip.read(0x5A0) == 0x32 ? TRUE : FALSE;
}

extern "C" NTSTATUS Type3_SetVideoSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source)
{
    if (Source > VIDEO_SOURCE_TUNER)
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    Context->VDC.Setting.ulVideoSource = Source;
    Chip chip = chip_of(Context);
    switch (Source) {
    case VIDEO_SOURCE_COMPOSITE:
        // Uses the standard stored at this moment. If composite is chosen first and PAL B is set
        // later, this call has already used 0x00, and 0x80 needs another call with the same
        // source.
        chip.modify(0x002, 0xF0, Context->VDC.Setting.ulVideoStandard == VIDEO_STANDARD_PAL_B ? 0x80 : 0x00);
        break;
    case VIDEO_SOURCE_SVIDEO:
        chip.write(0x002, 0x89);
        chip.modify(0x009, 0xFF, 0x80);
        // Returns here because the write to 0x009 after the switch, meant for composite and the
        // tuner, would follow the S-Video setting and change it.
        return chip.status();
    default:  // the tuner
        chip.write(0x002, TYPE3_TUNER_INPUT_MODE);
        break;
    }
    chip.modify(0x009, 0x7F, 0x00);
    return chip.status();
}

extern "C" NTSTATUS Type3_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard)
{
    if (Standard > VIDEO_STANDARD_NTSC_M_J)
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    start_standard_change(Context, Standard, kStandardOnly);
    Chip chip = chip_of(Context);
    WindowChoice w;
    if (is525(Standard)) {
        USBCAMD_SetFrameInterval(Context, 320);
        choose_window_525(stream_width(Context), 3, &w);
    } else if (Standard == VIDEO_STANDARD_PAL_B || Standard == VIDEO_STANDARD_SECAM_L) {
        USBCAMD_SetFrameInterval(Context, 390);
        // SECAM L needs two extra chip registers; the interval and the window choice are the same
        // as for PAL B.
        if (Standard == VIDEO_STANDARD_SECAM_L) {
            chip.write(0x00E, 0xD0);
            chip.write(0x00F, 0x80);
        }
        choose_window_625(stream_size(Context), &w);
    }
    // PAL N, no standard and unknown indices: neither interval nor window.
    w.write(Context);
    VideoDevice_ReassignGpioI2CPort(Context);
    VideoDevice_SetCaptureWindow(Context);
    return gone_or(Context, STATUS_SUCCESS);
}

extern "C" NTSTATUS Type3_SetVideoColor(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Id, ULONG Value)
{
    return set_chip_color(chip_of(Context), Id, Value);
}

extern "C" NTSTATUS Type3_SetGPIO(PDUROVUZO_DEVICE_CONTEXT Context)
{
    return Decoder_SetGpioShared(Context, 0x78, 0x00, FALSE, Decoder_RecordType3.ReassignGpioI2CPort);
}

extern "C" BOOLEAN Type3_SoftwareResetScaler(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    Chip chip = chip_of(Context);
    UCHAR r = 0;
    // Pulses bit 7 and keeps the other seven bits: with 0x03 from the scale tables the writes are
    // 0x83, then 0x03. If the read fails nothing is written, since those bits would be unknown,
    // and the function still returns TRUE.
    if (chip.read(0x004, &r)) {
        chip.write(0x004, static_cast<UCHAR>(r | 0x80));
        chip.write(0x004, static_cast<UCHAR>(r & 0x7F));
    }
    return TRUE;
}

extern "C" BOOLEAN Type3_SetInputOffset(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    const bool lines525 = is525(Context->VDC.Setting.ulVideoStandard);
    Chip chip = chip_of(Context);
    // The offsets are 138 by 22 for 525 lines and 144 by 25 for 625 lines. All of them fit in one
    // byte, so the second register of each pair is zero.
    chip.write(0x054, lines525 ? 0x8A : 0x90);
    chip.write(0x055, 0x00);
    chip.write(0x058, lines525 ? 0x16 : 0x19);
    chip.write(0x059, 0x00);
    return TRUE;
}

extern "C" BOOLEAN Type3_SetInputSize(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    const bool lines525 = is525(Context->VDC.Setting.ulVideoStandard);
    Chip chip = chip_of(Context);
    // One less than the 858 and 864 luma samples in a full line of ITU-R BT.601, blanking
    // included, rather than the 720 active ones.
    chip.write_pair(0x056, 0x057, lines525 ? 857 : 863);
    chip.write_pair(0x05A, 0x05B, lines525 ? 261 : 312);
    return TRUE;
}

extern "C" BOOLEAN Type3_SetOutputSize(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Width, ULONG Height)
{
    Hold hold(Context);
    const ULONG w = Width + 1;
    Chip chip = chip_of(Context);
    // Adding one and clearing bit 0 rounds an odd width up to even: 719 gives 720, and 720 stays
    // 720.
    chip.write_pair(0x05C, 0x05D, w & ~1u);
    // Half the height, rounded up: 480 gives 240 and 481 gives 241.
    chip.write_pair(0x05E, 0x05F, (Height + 1) / 2);
    return TRUE;
}

extern "C" BOOLEAN Type3_GetInputOffset(PDUROVUZO_DEVICE_CONTEXT Context, PULONG X, PULONG Y)
{
    return read_pairs(chip_of(Context), 0x054, X, 0x058, Y);
}

extern "C" BOOLEAN Type3_GetInputSize(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Width, PULONG Height)
{
    return read_pairs(chip_of(Context), 0x056, Width, 0x05A, Height);
}

extern "C" BOOLEAN Type3_GetOutputSize(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Width, PULONG Height)
{
    // The pair at 0x05E holds the halved height that Type3_SetOutputSize wrote, 240 for a height
    // of 480, so it is not the value that was passed in.
    return read_pairs(chip_of(Context), 0x05C, Width, 0x05E, Height);
}

extern "C" BOOLEAN Type3_SetScale(PDUROVUZO_DEVICE_CONTEXT Context, ULONG InputWidth, ULONG InputHeight,
                                  ULONG OutputWidth, ULONG OutputHeight, ULONG)
{
    // The sizes are 16-bit values.
    const LONG in_w = static_cast<LONG>(InputWidth & 0xFFFF), in_h = static_cast<LONG>(InputHeight & 0xFFFF);
    // The 16-bit limit also keeps the products below inside a 32-bit LONG: 65535 x 1024 is
    // 67107840.
    const LONG w = static_cast<LONG>(OutputWidth & 0xFFFF), h = static_cast<LONG>(OutputHeight & 0xFFFF);
    Hold hold(Context);
    Chip chip = chip_of(Context);
    const bool lines525 = is525(Context->VDC.Setting.ulVideoStandard);
    if (lines525)
        chip.table(kScale525, RTL_NUMBER_OF(kScale525));
    else
        chip.table(kScale625, RTL_NUMBER_OF(kScale625));
    chip.table(kScaleBoth, RTL_NUMBER_OF(kScaleBoth));

    // horizontal
    LONG p = 0;
    // These are the values used when the output width is zero: p and the fields stay 0 and fine
    // stays the plain input width, so nothing is divided by zero.
    PrescalerEntry e = {0, 0, 0, 0};
    LONG fine = in_w;
    if (w != 0) {
        const LONG total = lines525 ? 840 : 846;
        // For 525 lines and a width of 720 this is 2 x 120 / 8 = 30.
        chip.write(0x194, static_cast<UCHAR>((2 * (total - w) / 8) & 0xFF));
        // The horizontal step is split in two: p is the whole-number ratio, held in 1..63, and
        // fine is the rest in units of 1/1024. Scaling 720 to 320 gives p = 2 and fine = 737280 /
        // 640 = 1152. Enlarging gives a quotient of 0, which is raised to 1, and fine then falls
        // below 1024.
        p = in_w / w;
        if (p < 1)
            p = 1;
        if (p > 63)
            p = 63;
        e = prescaler(static_cast<ULONG>(p));
        // As p is the rounded-down ratio, fine stays below 2048 until p reaches its limit of 63,
        // so the cap at 0x1FFF matters only for extreme reductions.
        fine = in_w * 1024 / (w * p);
        if (fine > 0x1FFF)
            fine = 0x1FFF;
    }
    chip.write(0x060, static_cast<UCHAR>(p));
    chip.write(0x061, e.f0);
    // For p = 2 the fields are 1, 1, 1, 0, so this byte is 0x09 and the next one 0x00. For p = 4
    // they are 7, 0, 3, 2, giving 0x03 and 0x0A.
    chip.write(0x062, static_cast<UCHAR>(((e.f1 & 1) << 3) | (e.f2 & 7)));
    chip.write(0x063, static_cast<UCHAR>(((e.f3 & 3) << 2) | (e.f3 & 3)));
    chip.write(0x064, 0x80);
    chip.write_pair(0x06C, 0x06D, static_cast<ULONG>(fine));

    // vertical
    LONG q = h != 0 ? in_h / h : p;
    // A zero output height has borrowed the horizontal ratio p instead of dividing. q is a whole
    // number, so v moves in steps of 1024: 576 to 288 gives q = 2 and v = 2048.
    LONG v = q * 1024;
    if (v > 0x1FFF)
        v = 0x1FFF;
    chip.write_pair(0x070, 0x071, static_cast<ULONG>(v));
    // Ratios up to and including 2 take this branch with a fixed 0x40; from 3 upwards the other
    // branch works out the value.
    if (v <= 0x800) {
        chip.write(0x072, 0x00);
        chip.write(0x065, 0x40);
        chip.write(0x066, 0x40);
    } else {
        chip.write(0x072, 0x01);
        // On the same scale as the fixed 0x40, where 64 stands for one to one: 576 to 144 gives
        // 144 x 64 / 576 = 16. The test on in_h prevents a division by zero when both heights are
        // zero and the borrowed p is 3 or more.
        const UCHAR g = static_cast<UCHAR>(in_h != 0 ? h * 64 / in_h : h);
        chip.write(0x065, g);
        chip.write(0x066, g);
    }
    for (USHORT r = 0x074; r <= 0x077; ++r)
        chip.write(r, 0x00);
    chip.write(0x06F, 0x00);
    chip.write(0x06E, 0x00);
    return TRUE;
}

extern "C" ULONG Type3_GetDeviceVersion(PDUROVUZO_DEVICE_CONTEXT Context)
{
    return chip_version(chip_of(Context));
}

extern "C" BOOLEAN Type3_IsInHSyncLock(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Locked)
{
    // v works both ways: it carries sub-address 0x1F into I2C_ReadDecoderByte and the data byte
    // out of it.
    UCHAR v = 0x1F;
    // The null test comes first, so a bad pointer causes no bus traffic. On FALSE the caller's
    // value has not been written.
    if (Locked == nullptr || !I2C_ReadDecoderByte(Context, kChip, &v))
        return FALSE;
    *Locked = (v & 0x40) ? 0 : 1;
    return TRUE;
}

extern "C" BOOLEAN Type3_Is525LinesVideo(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Lines)
{
    // The same status byte as in Type3_IsInHSyncLock, again passed in as the sub-address; here bit
    // 0x20 tells 525 lines from 625.
    UCHAR v = 0x1F;
    if (Lines == nullptr || !I2C_ReadDecoderByte(Context, kChip, &v))
        return FALSE;
    *Lines = (v & 0x20) ? 525 : 625;
    return TRUE;
}

// Reads one byte from Device. On entry *Byte holds the sub-address, and it is replaced by the data
// only on success, so after FALSE it still holds the sub-address. The bridge's multi-byte setting
// is saved, cleared for the transfer and put back afterwards.
extern "C" BOOLEAN I2C_ReadDecoderByte(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Device, PUCHAR Byte)
{
    // Limits the polling by count, not by time, so a chip that never answers cannot hang the
    // caller.
    constexpr ULONG kStatusReads = 500;
    if (Byte == nullptr || !Context->VDC.CrossBarInfo.m_fInitialized)
        return FALSE;
    Hold hold(Context);
    if (gone(Context))
        return FALSE;
    ULONG saved = 0;
    // Without the old value there would be nothing to restore, so a failed read ends the call
    // before any register is changed.
    if (!orvmini::read_retry(Context, BRIDGE_REG_I2C_MULTI_BYTE, &saved))
        return FALSE;
    Context->ulI2CMultiByteControlBackup = saved;
    BOOLEAN result = FALSE;
    // Each step runs only if the one before succeeded. The control write comes last because the
    // device and sub-address must already be in place, and a failure anywhere skips the polling
    // but still reaches the restore below.
    if (NT_SUCCESS(orvmini::write_retry(Context, BRIDGE_REG_I2C_MULTI_BYTE, 0)) &&
        NT_SUCCESS(Bridge_WriteRegister(Context, BRIDGE_REG_I2C_ADDRESS, Device)) &&
        NT_SUCCESS(Bridge_WriteRegister(Context, BRIDGE_REG_I2C_READ_SUB, *Byte)) &&
        NT_SUCCESS(Bridge_WriteRegister(Context, BRIDGE_REG_I2C_CONTROL, 0x20))) {
        ULONG status = 0;
        bool ready = false;
        for (ULONG i = 0; i < kStatusReads && !gone(Context); ++i) {
            status = Bridge_ReadRegister(Context, BRIDGE_REG_I2C_STATUS);
            // A failed register read is not a status word, so its bits must not be tested for data
            // ready.
            if (read_failed(status))
                break;
            if (status & I2C_STATUS_DATA_READY) {
                ready = true;
                break;
            }
        }
        if (ready) {
            ULONG v = Bridge_ReadRegister(Context, BRIDGE_REG_I2C_READ_DATA);
            if (!read_failed(v)) {
                *Byte = static_cast<UCHAR>(v);
                result = TRUE;
            }
        }
    }
    // Runs whether or not the byte arrived, because later transfers depend on this setting. Its
    // own outcome does not change the result.
    orvmini::write_retry(Context, BRIDGE_REG_I2C_MULTI_BYTE, static_cast<USHORT>(saved & 0xFFFF));
    return result;
}

// C++ wants designated initializers in the order of the members' declaration, so a new slot has to
// be added at its place in DECODER_CONTEXT, not simply at the end.
extern "C" const DECODER_CONTEXT Decoder_RecordType3 = Decoder_Record({
    .usDeviceID = 3,
    .usSlaveAddress = TYPE3_I2C_ADDRESS,
    .InitORV77XXRegister = Type3_InitORV77XXRegister,
    .InitDecoderReg = Type3_InitDecoderReg,
    .IsMe = Type3_IsMe,
    .SetVideoSource = Type3_SetVideoSource,
    .SetVideoStandard = Type3_SetVideoStandard,
    .SetVideoColor = Type3_SetVideoColor,
    .SetGPIO = Type3_SetGPIO,
    .SoftwareResetScaler = Type3_SoftwareResetScaler,
    .SetInputOffset = Type3_SetInputOffset,
    .GetInputOffset = Type3_GetInputOffset,
    .SetInputSize = Type3_SetInputSize,
    .GetInputSize = Type3_GetInputSize,
    .SetOutputSize = Type3_SetOutputSize,
    .GetOutputSize = Type3_GetOutputSize,
    .SetScale = Type3_SetScale,
    .GetDeviceVersion = Type3_GetDeviceVersion,
    .IsInHSyncLock = Type3_IsInHSyncLock,
    .Is525LinesVideo = Type3_Is525LinesVideo,
});
