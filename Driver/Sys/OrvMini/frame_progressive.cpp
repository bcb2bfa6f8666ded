// Progressive mode: the decoder's scaler already delivers the stream's size.
// A "frame" picture (taller than a field) takes half its lines from each
// field; a "field" picture takes all of them from the first field. Lines are
// copied, byte-swapped or converted with the scaler library. On a full-speed
// bus the raw picture is one field at the decoder's reduced size, scaled up.
#include <cstring>

#include "frame_internal.h"
#include "orvsam.h"

namespace {

struct Fields {
    const UCHAR *f1;
    const UCHAR *f2;
    LONG lines;  // lines of each field that go into the picture
};

// Packed output: the fields' lines, copied or swapped, at a line step.
void packed_lines(const FRAME_JOB *j, const UCHAR *field, LONG first_line, LONG line_step, LONG lines, bool swap)
{
    const LONG W = j->Width;
    PUCHAR dst = j->Out + static_cast<size_t>(first_line) * 2 * W;
    if (swap)
        SCALER_UYVY_YUY2_Swap(field, 2 * W, dst, line_step * 2 * W, W, lines);
    else
        SCALER_UYVY_YUY2_Copy(field, 2 * W, dst, line_step * 2 * W, W, lines);
}

// RGB24 output (bottom-up): the field's lines from picture line first_line on,
// every line_step-th line.
void rgb_lines(const FRAME_JOB *j, const UCHAR *field, LONG first_line, LONG line_step, LONG lines, bool yuyv)
{
    const LONG W = j->Width, H = j->Height;
    PUCHAR dst = j->Out + static_cast<size_t>(H - 1 - first_line) * 3 * W;
    if (yuyv)
        SCALER_YUY2toRGBMMX(field, 2 * W, dst, -line_step * 3 * W, W, lines, 24);
    else
        SCALER_UYVYtoRGBMMX(field, 2 * W, dst, -line_step * 3 * W, W, lines, 24);
}

void i420(const FRAME_JOB *j, const UCHAR *src, LONG pitch, LONG step, LONG rows, bool yuyv)
{
    const LONG W = j->Width, H = j->Height;
    if (yuyv)
        SCALER_YUY2toI420(src, pitch, step, j->Out, W, W, rows, 0, W * H, W * H / 4 * 5);
    else
        SCALER_UYVYtoI420(src, pitch, step, j->Out, W, W, rows, 0, W * H, W * H / 4 * 5);
}

// Copies picture line `from` over line `to` (top-down numbering).
void copy_line(const FRAME_JOB *j, LONG from, LONG to)
{
    const LONG W = j->Width, H = j->Height;
    switch (j->FourCC) {
    case FOURCC_RGB:
        std::memcpy(j->Out + static_cast<size_t>(H - 1 - to) * 3 * W, j->Out + static_cast<size_t>(H - 1 - from) * 3 * W,
                    static_cast<size_t>(3) * W);
        break;
    case KS_FOURCC_I420:
        std::memcpy(j->Out + static_cast<size_t>(to) * W, j->Out + static_cast<size_t>(from) * W, W);
        break;
    default:
        std::memcpy(j->Out + static_cast<size_t>(to) * 2 * W, j->Out + static_cast<size_t>(from) * 2 * W,
                    static_cast<size_t>(2) * W);
        break;
    }
}

// The lines of one field into every line_step-th picture line from first_line.
void field_lines(const FRAME_JOB *j, const UCHAR *field, LONG first_line, LONG line_step, LONG lines, bool yuyv)
{
    switch (j->FourCC) {
    case FOURCC_RGB:
        rgb_lines(j, field, first_line, line_step, lines, yuyv);
        break;
    case KS_FOURCC_UYVY:
        packed_lines(j, field, first_line, line_step, lines, yuyv);
        break;
    case KS_FOURCC_YUY2:
        packed_lines(j, field, first_line, line_step, lines, !yuyv);
        break;
    default:
        break;
    }
}

BOOLEAN frame_picture(const FRAME_JOB *j, const Fields &f, bool yuyv)
{
    PDUROVUZO_DEVICE_CONTEXT c = j->Context;
    const LONG W = j->Width;
    if (j->FourCC == KS_FOURCC_I420) {
        i420(j, f.f1, static_cast<LONG>(f.f2 - f.f1), 2 * W, 2 * f.lines, yuyv);
        return TRUE;
    }
    // This decoder's 625-line frames begin with the second field.
    const bool second_first = c->VDC.Decoder.usDeviceID == 4 && !VIDEO_STANDARD_IS_525(j->Settings.Standard);
    field_lines(j, second_first ? f.f2 : f.f1, 0, 2, f.lines, yuyv);
    field_lines(j, second_first ? f.f1 : f.f2, 1, 2, f.lines, yuyv);
    return TRUE;
}

BOOLEAN field_picture(const FRAME_JOB *j, const UCHAR *field, LONG lines, bool yuyv)
{
    const LONG W = j->Width;
    if (j->FourCC == KS_FOURCC_I420)
        i420(j, field, 2 * W, 4 * W, lines, yuyv);
    else
        field_lines(j, field, 0, 1, lines, yuyv);
    return TRUE;
}

// With VBI lines in front of each field: each field one line shorter, from
// its own offset, and the missing line a copy of its neighbour.
BOOLEAN vbi_picture(const FRAME_JOB *j, const Fields &f, bool frame)
{
    const LONG W = j->Width, H = j->Height;
    const LONG lines = f.lines - 1;
    if (lines <= 0)
        return FALSE;
    if (!frame) {
        field_picture(j, f.f1, lines, false);
        if (j->FourCC == KS_FOURCC_I420) {
            // the rows converted are whole pairs; the rest repeat the last one
            const LONG done = lines & ~1;
            for (LONG y = done; y < H; ++y)
                copy_line(j, done - 1, y);
            PUCHAR u = j->Out + static_cast<size_t>(W) * H;
            PUCHAR v = u + static_cast<size_t>(W) * H / 4;
            for (LONG r = done / 2; r < H / 2; ++r) {
                std::memcpy(u + static_cast<size_t>(r) * (W / 2), u + static_cast<size_t>(done / 2 - 1) * (W / 2), W / 2);
                std::memcpy(v + static_cast<size_t>(r) * (W / 2), v + static_cast<size_t>(done / 2 - 1) * (W / 2), W / 2);
            }
        } else {
            copy_line(j, lines - 1, lines);
        }
        return TRUE;
    }
    if (j->FourCC == KS_FOURCC_I420) {
        // H - 2 lines from the field pairs; the last two lines and the last
        // chroma row repeat the ones before.
        i420(j, f.f1, static_cast<LONG>(f.f2 - f.f1), 2 * W, 2 * lines, false);
        copy_line(j, H - 4, H - 2);
        copy_line(j, H - 3, H - 1);
        PUCHAR u = j->Out + static_cast<size_t>(W) * H;
        PUCHAR v = u + static_cast<size_t>(W) * H / 4;
        const size_t cw = static_cast<size_t>(W / 2);
        std::memcpy(u + static_cast<size_t>(H / 2 - 1) * cw, u + static_cast<size_t>(H / 2 - 2) * cw, cw);
        std::memcpy(v + static_cast<size_t>(H / 2 - 1) * cw, v + static_cast<size_t>(H / 2 - 2) * cw, cw);
        return TRUE;
    }
    field_lines(j, f.f1, 1, 2, lines, false);
    field_lines(j, f.f2, 2, 2, lines, false);
    copy_line(j, 1, 0);
    copy_line(j, H - 2, H - 1);
    return TRUE;
}

// ---- the reduced picture of a full-speed bus ----

BOOLEAN double_width(const FRAME_JOB *j)
{
    PDUROVUZO_DEVICE_CONTEXT c = j->Context;
    const LONG W = j->Width, H = j->Height;
    const LONG rw = j->Settings.ReducedWidth, rh = j->Settings.ReducedHeight;
    const size_t field = static_cast<size_t>(rw) * rh * 2;
    if (rw <= 0 || rh <= 0 || (rw & 1) != 0 || field > j->RawBytes)
        return FALSE;
    const UCHAR *f1 = j->Raw;
    PUCHAR out = j->Out;
    const LONG y_size = W * H;
    if (rw == W && rh == H) {
        Frame_FieldStraight(j, f1, 2 * W, H);
        return TRUE;
    }
    if (W == 2 * rw && H == 2 * rh && 2 * field <= j->RawBytes) {
        // twice across and both fields in alternate lines
        Frame_FieldsDoubled(j, f1, f1 + field, 2 * rw, rw, rh);
        return TRUE;
    }
    // any other size: scaled
    PUCHAR work = static_cast<PUCHAR>(c->pFrameTmp);
    switch (j->FourCC) {
    case KS_FOURCC_YUY2:
        StretchFrame_UYVY_Swap(out, 2 * W, f1, 2 * rw, W, H, rw, rh);
        return TRUE;
    case KS_FOURCC_UYVY:
        StretchFrame_UYVY_Copy(out, 2 * W, f1, 2 * rw, W, H, rw, rh);
        return TRUE;
    case FOURCC_RGB:
        if (work == nullptr)
            return FALSE;
        SCALER_UYVYtoRGBMMX(f1, 2 * rw, work, 3 * rw, rw, rh, 24);
        StretchFrame_x3(out + static_cast<size_t>(H - 1) * 3 * W, -3 * W, work, 3 * rw, W, H, rw, rh);
        return TRUE;
    default:
        if (work == nullptr)
            return FALSE;
        StretchFrame_UYVY_Copy(work, 2 * W, f1, 2 * rw, W, H, rw, rh);
        SCALER_UYVYtoI420(work, 2 * W, 4 * W, out, W, W, H, 0, y_size, y_size / 4 * 5);
        return TRUE;
    }
}

}  // namespace

extern "C" BOOLEAN Frame_Progressive(const FRAME_JOB *Job)
{
    const FRAME_JOB *j = Job;
    PDUROVUZO_DEVICE_CONTEXT c = j->Context;
    const LONG W = j->Width, H = j->Height;
    if (W < 2 || H < 2 || (W & 1) != 0 || (H & 1) != 0)
        return FALSE;
    if (!c->bIsHighSpeed && W > 96)
        return double_width(j);
    const FRAME_SETTINGS &s = j->Settings;
    const LONG F = VIDEO_STANDARD_FIELD_LINES(s.Standard);
    const bool frame = H > F;
    const size_t field_bytes = static_cast<size_t>(frame ? H / 2 : H) * 2 * W;
    const bool yuyv = s.RawIsYuyv != FALSE;

    if (s.Vbi && !yuyv) {
        // The records of the raw frame, parsed when the settings were taken.
        const ULONG first = s.VbiField1, second = s.VbiField2;
        if (first != 0) {
            Fields f{j->Raw + first, j->Raw + second, frame ? H / 2 : H};
            // the records took a field line's place: each field has one line fewer
            const size_t last = (first > second ? first : second) + field_bytes - static_cast<size_t>(2 * W);
            if (second == 0 || last > j->RawBytes)
                return FALSE;
            return vbi_picture(j, f, frame);
        }
    }
    if ((frame ? 2 : 1) * field_bytes > j->RawBytes)
        return FALSE;
    if (!frame)
        return field_picture(j, j->Raw, H, yuyv);
    Fields f{j->Raw, j->Raw + field_bytes, H / 2};
    return frame_picture(j, f, yuyv);
}
