// Register access to one decoder chip, shared by the decoder records' sources
// (not part of the front end's interface): writes, reads and read-modify-
// writes at the chip's I2C address, with 8-bit sub-addresses through the
// single-register transfers or 16-bit ones through the extended transfers.
//
// A Chip remembers the first failure of the writes made through it, so that
// a routine that issues a sequence reports the sequence's status. A
// read-modify-write whose read fails writes nothing (the 0xFF00 of a failed
// read is not a register value).
#pragma once

#include "frontend/decoder.h"
#include "frontend/settings.h"
#include "frontend_internal.h"

namespace orvmini {

// One step of a register call list, run in order by Chip::steps.
struct RegisterStep {
    enum class Op : UCHAR { Write, Modify, Add, Pause } op;
    USHORT reg;
    UCHAR a;  // Write: the value; Modify and Add: the bits kept; Pause: milliseconds
    UCHAR b;  // Modify: the bits set; Add: the value added
};
// reg := value
constexpr RegisterStep write_step(USHORT reg, UCHAR value) { return {RegisterStep::Op::Write, reg, value, 0}; }
// reg := (reg & keep) | set
constexpr RegisterStep modify_step(USHORT reg, UCHAR keep, UCHAR set)
{
    return {RegisterStep::Op::Modify, reg, keep, set};
}
// reg := (reg & keep) + plus
constexpr RegisterStep add_step(USHORT reg, UCHAR keep, UCHAR plus) { return {RegisterStep::Op::Add, reg, keep, plus}; }
constexpr RegisterStep pause_step(UCHAR ms) { return {RegisterStep::Op::Pause, 0, ms, 0}; }

class Chip {
public:
    // Wide: 16-bit sub-addresses (the extended transfers, one data byte).
    Chip(PDUROVUZO_DEVICE_CONTEXT c, USHORT address, bool wide = false) : c_(c), address_(address), wide_(wide) {}

    NTSTATUS write(USHORT reg, UCHAR value)
    {
        NTSTATUS s = wide_ ? I2C_WriteRegisterEx(c_, address_, reg, value, 2, 1)
                           : I2C_WriteRegister(c_, address_, static_cast<UCHAR>(reg), value);
        return note(s);
    }
    // The byte, or BRIDGE_READ_FAILED.
    USHORT read(USHORT reg)
    {
        USHORT v = wide_ ? I2C_ReadRegisterEx(c_, address_, reg, 2, 1)
                         : I2C_ReadRegister(c_, address_, static_cast<UCHAR>(reg));
        if (v == BRIDGE_READ_FAILED)
            note(gone_or(c_, STATUS_DEVICE_DATA_ERROR));
        return v;
    }
    bool read(USHORT reg, UCHAR *value)
    {
        USHORT v = read(reg);
        if (v == BRIDGE_READ_FAILED)
            return false;
        *value = static_cast<UCHAR>(v);
        return true;
    }
    // reg := (reg & keep) | set.
    NTSTATUS modify(USHORT reg, UCHAR keep, UCHAR set)
    {
        UCHAR v = 0;
        if (!read(reg, &v))
            return status();
        return write(reg, static_cast<UCHAR>((v & keep) | set));
    }
    // reg := (reg & keep) + add (the sum's low byte).
    NTSTATUS add(USHORT reg, UCHAR keep, UCHAR plus)
    {
        UCHAR v = 0;
        if (!read(reg, &v))
            return status();
        return write(reg, static_cast<UCHAR>((v & keep) + plus));
    }
    // The pairs in order, stopping when the device is gone or a transfer
    // timed out (a wedged master would cost every further row its time-out).
    NTSTATUS table(const REGISTER_PAIR *rows, ULONG count)
    {
        for (ULONG i = 0; i < count && !stalled(); ++i)
            write(rows[i].Register, static_cast<UCHAR>(rows[i].Value));
        return status();
    }
    // The pairs in order with the values of `changes` in place of those of
    // the same registers (a second line standard's table).
    NTSTATUS table(const REGISTER_PAIR *rows, ULONG count, const REGISTER_PAIR *changes, ULONG change_count)
    {
        for (ULONG i = 0; i < count && !stalled(); ++i) {
            USHORT value = rows[i].Value;
            for (ULONG j = 0; j < change_count; ++j) {
                if (changes[j].Register == rows[i].Register)
                    value = changes[j].Value;
            }
            write(rows[i].Register, static_cast<UCHAR>(value));
        }
        return status();
    }
    // Bytes to consecutive registers from `first`, stopping as the tables do.
    NTSTATUS run(USHORT first, const UCHAR *bytes, ULONG count)
    {
        for (ULONG i = 0; i < count && !stalled(); ++i)
            write(static_cast<USHORT>(first + i), bytes[i]);
        return status();
    }
    // The same with the values of `changes` in place of those of the same
    // registers.
    NTSTATUS run(USHORT first, const UCHAR *bytes, ULONG count, const REGISTER_PAIR *changes, ULONG change_count)
    {
        for (ULONG i = 0; i < count && !stalled(); ++i) {
            const USHORT reg = static_cast<USHORT>(first + i);
            USHORT value = bytes[i];
            for (ULONG j = 0; j < change_count; ++j) {
                if (changes[j].Register == reg)
                    value = changes[j].Value;
            }
            write(reg, static_cast<UCHAR>(value));
        }
        return status();
    }
    // A register call list in order, stopping as the tables do.
    NTSTATUS steps(const RegisterStep *list, ULONG count)
    {
        for (ULONG i = 0; i < count && !stalled(); ++i) {
            const RegisterStep &s = list[i];
            switch (s.op) {
            case RegisterStep::Op::Write:
                write(s.reg, s.a);
                break;
            case RegisterStep::Op::Modify:
                modify(s.reg, s.a, s.b);
                break;
            case RegisterStep::Op::Add:
                add(s.reg, s.a, s.b);
                break;
            case RegisterStep::Op::Pause:
                DelayMilliseconds(s.a);
                break;
            }
        }
        return status();
    }
    template <size_t N>
    NTSTATUS steps(const RegisterStep (&list)[N])
    {
        return steps(list, N);
    }

    // A 16-bit value to two registers, low byte first.
    NTSTATUS write_pair(USHORT low, USHORT high, ULONG value)
    {
        write(low, static_cast<UCHAR>(value & 0xFF));
        write(high, static_cast<UCHAR>((value >> 8) & 0xFF));
        return status();
    }
    // A 16-bit value from two registers, low byte first.
    bool read_pair(USHORT low, USHORT high, PULONG value)
    {
        UCHAR l = 0, h = 0;
        if (!read(low, &l) || !read(high, &h))
            return false;
        *value = static_cast<ULONG>(l) | (static_cast<ULONG>(h) << 8);
        return true;
    }

    // The first failure, or success (device gone: STATUS_DEVICE_NOT_CONNECTED).
    NTSTATUS status() const { return gone_or(c_, first_); }
    bool ok() const { return NT_SUCCESS(status()); }
    // The device is gone, or a transfer through this chip timed out.
    bool stalled() const { return gone(c_) || first_ == STATUS_DEVICE_NOT_CONNECTED; }
    PDUROVUZO_DEVICE_CONTEXT context() const { return c_; }

private:
    NTSTATUS note(NTSTATUS s)
    {
        if (NT_SUCCESS(first_) && !NT_SUCCESS(s))
            first_ = s;
        return s;
    }

    PDUROVUZO_DEVICE_CONTEXT c_;
    USHORT address_;
    bool wide_;
    NTSTATUS first_ = STATUS_SUCCESS;
};

// The start of every decoder's standard change, under the front-end lock:
// the standard goes into the settings, and as the decoder asks the line
// corrections its windows make (kNoLineFixes) and the VBI start-line offset
// (kNoVbiOffset) go back to none, and the frame pipeline's raw format follows
// the standard on a family device (kRawFormat).
enum StandardStart : unsigned { kStandardOnly = 0, kNoLineFixes = 1, kNoVbiOffset = 2, kRawFormat = 4 };
inline void start_standard_change(PDUROVUZO_DEVICE_CONTEXT c, ULONG standard, unsigned what)
{
    if (what & kNoLineFixes)
        Settings_SetLineFixes(c, 0, 0);
    if (what & kNoVbiOffset)
        c->strVBI.VbiDecoderStartLineOffset = 0;
    Settings_SetVideoStandard(c, standard);
    if ((what & kRawFormat) && family(c))
        SwScaler_SetRawFormat(c);
}

// The picture controls of the decoders whose colour registers sit at 0x0A
// (brightness), 0x0B (contrast), 0x0C (saturation) and 0x0D (hue) of their
// first page: the value is stored, then written; sharpness, gamma and white
// balance are only stored.
inline NTSTATUS set_chip_color(Chip chip, ULONG id, ULONG value)
{
    if (id > VIDEO_COLOR_WHITE_BALANCE)
        return STATUS_INVALID_PARAMETER;
    Hold hold(chip.context());
    ULONG v = Decoder_StoreColor(chip.context(), id, value);
    switch (id) {
    case VIDEO_COLOR_BRIGHTNESS:
        return chip.write(0x0A, static_cast<UCHAR>(v));
    case VIDEO_COLOR_CONTRAST:
        return chip.write(0x0B, static_cast<UCHAR>(v & 0x7F));
    case VIDEO_COLOR_HUE:
        return chip.write(0x0D, Decoder_HueByte(v));
    case VIDEO_COLOR_SATURATION:
        return chip.write(0x0C, static_cast<UCHAR>((v / 4) & 0x7F));
    default:
        return STATUS_SUCCESS;
    }
}

// The chip version in the high nibble of register 0, or BRIDGE_READ_FAILED.
inline ULONG chip_version(Chip chip)
{
    USHORT v = chip.read(0x00);
    return v == BRIDGE_READ_FAILED ? BRIDGE_READ_FAILED : static_cast<ULONG>(v >> 4);
}

// A status answer from one register bit: `if_set` or `if_clear` into *out;
// FALSE (and *out untouched) without an out or when the read fails.
inline BOOLEAN status_bit(Chip chip, USHORT reg, UCHAR mask, ULONG if_set, ULONG if_clear, PULONG out)
{
    if (out == nullptr)
        return FALSE;
    UCHAR v = 0;
    if (!chip.read(reg, &v))
        return FALSE;
    *out = (v & mask) ? if_set : if_clear;
    return TRUE;
}

// Two 16-bit values, each from a register and the one above it, under the
// front-end lock; FALSE without both outs or when a read fails.
inline BOOLEAN read_pairs(Chip chip, USHORT a, PULONG first, USHORT b, PULONG second)
{
    if (first == nullptr || second == nullptr)
        return FALSE;
    Hold hold(chip.context());
    return chip.read_pair(a, static_cast<USHORT>(a + 1), first) &&
                   chip.read_pair(b, static_cast<USHORT>(b + 1), second)
               ? TRUE
               : FALSE;
}

// "VBI on" for the decoders: the decoder setting's VBI switch and a VBI output
// configuration.
inline bool vbi_on(PDUROVUZO_DEVICE_CONTEXT c)
{
    return c->VDC.Decoder.Setting.ulVBI != 0 && c->VDC.Setting.ulVbiOutputConfiguration != VBI_OUTPUT_NONE;
}

// A VBI format with its first and last line.
struct VbiLines {
    ULONG format, begin, end;
};

// The settings' VBI format and lines for a standard: the NTSC ones for the
// 525-line standards, the PAL ones for PAL B and PAL N, the SECAM ones for
// SECAM L; `otherwise` for any other standard.
inline VbiLines vbi_lines(const STRUCT_VBI *v, ULONG standard, VbiLines otherwise)
{
    if (is525(standard))
        return {v->nVbiNtscFormat, v->nVbiNtscBegin, v->nVbiNtscEnd};
    if (standard == VIDEO_STANDARD_PAL_B || standard == VIDEO_STANDARD_PAL_N)
        return {v->nVbiPalFormat, v->nVbiPalBegin, v->nVbiPalEnd};
    if (standard == VIDEO_STANDARD_SECAM_L)
        return {v->nVbiSecamFormat, v->nVbiSecamBegin, v->nVbiSecamEnd};
    return otherwise;
}

// The line corrections a standard change works out for its window, put in
// effect together at its end (Settings_SetLineFixes).
struct LineFixes {
    SHORT field = 0;         // lines dropped of each 625-line field
    SHORT missing_line = 0;  // the line added back
};

// The VBI format and lines in use, with the bytes of sliced data they give
// (the frame callbacks parse the records by them).
inline void store_vbi_lines(PDUROVUZO_DEVICE_CONTEXT c, VbiLines lines, ULONG slice_bytes)
{
    SettingsHold hold(c);
    STRUCT_VBI *v = &c->strVBI;
    v->nVBIFormat = static_cast<USHORT>(lines.format);
    v->nVBIStartLine = static_cast<USHORT>(lines.begin);
    v->nVBIEndLine = static_cast<USHORT>(lines.end);
    v->nVBISliceBytes = slice_bytes;
}

// The stream size as one key for the window tables.
constexpr ULONG size_key(ULONG width, ULONG height) { return (width << 16) | height; }
inline ULONG stream_size(PDUROVUZO_DEVICE_CONTEXT c) { return size_key(stream_width(c), stream_height(c)); }

// A capture window choice.
struct WindowChoice {
    bool chosen = false;
    USHORT x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    void set(USHORT a, USHORT b, USHORT d, USHORT e)
    {
        chosen = true;
        x0 = a, y0 = b, x1 = d, y1 = e;
    }
    void write(PDUROVUZO_DEVICE_CONTEXT c) const
    {
        if (chosen)
            Bridge_SetCaptureWindow(c, x0, y0, x1, y1);
    }
};

// The interlaced 625-line window rows that decoder types 1, 2, 3 and the
// QX4410 share, by stream size (720 x 576 included); false for a size they
// do not name. A decoder with its own row for a size sets it afterwards.
inline bool choose_window_625(ULONG size, WindowChoice *w)
{
    switch (size) {
    case size_key(176, 144):
    case size_key(352, 288):
        w->set(4, 1, 1412, 289);
        return true;
    case size_key(352, 240):
        w->set(4, 19, 1412, 259);
        return true;
    case size_key(480, 480):
        w->set(240, 1, 1200, 241);
        return true;
    case size_key(480, 576):
        w->set(216, 3, 1176, 243);
        return true;
    case size_key(720, 480):
        w->set(0, 19, 1440, 259);
        return true;
    case size_key(720, 576):
        w->set(0, 1, 1440, 289);
        return true;
    default:
        return false;
    }
}

// The 525-line window rows by stream width, starting at line `top` (a field
// of 240 lines); false for a width they do not name. A decoder with its own
// work for a width does it afterwards.
inline bool choose_window_525(ULONG width, USHORT top, WindowChoice *w)
{
    switch (width) {
    case 176:
    case 352:
        w->set(4, top, 1412, static_cast<USHORT>(top + 240));
        return true;
    case 480:
        w->set(216, top, 1176, static_cast<USHORT>(top + 240));
        return true;
    case 720:
        w->set(0, top, 1440, static_cast<USHORT>(top + 240));
        return true;
    default:
        return false;
    }
}

// The 625-line standards the decoders know: PAL B, SECAM L and PAL N.
inline bool pal_like(ULONG standard)
{
    return standard == VIDEO_STANDARD_PAL_B || standard == VIDEO_STANDARD_SECAM_L || standard == VIDEO_STANDARD_PAL_N;
}

// The frame interval of a standard: 320 for the 525-line standards, 390 for
// the 625-line ones above; nothing for the others.
inline void set_frame_interval(PDUROVUZO_DEVICE_CONTEXT c, ULONG standard)
{
    if (is525(standard))
        USBCAMD_SetFrameInterval(c, 320);
    else if (pal_like(standard))
        USBCAMD_SetFrameInterval(c, 390);
}

// Sets or clears the board's input switch (GPIO 3) on a family device.
inline void set_input_switch(PDUROVUZO_DEVICE_CONTEXT c, bool set)
{
    if (family(c))
        GPIO_ChangeBits(c, 0, 0x08, set ? TRUE : FALSE);
}

}  // namespace orvmini
