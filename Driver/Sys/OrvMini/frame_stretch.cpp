// Stretch mode: the bridge sends a fixed 720-wide frame (480 or 576 lines)
// whatever the stream's size, and the scaler library makes the stream's
// picture of it: both fields into alternate lines for a picture taller than
// a field, the first field alone otherwise.
//
// A decoder that drops lines of a 625-line field (PalFixField of them) sends
// shorter fields: the picture is made of the lines there are, and the lines
// of the picture they do not cover are black (PalFixFrame of a 576-line
// picture, PalFixField of another).
#include <cstring>

#include "core_internal.h"
#include "frame_internal.h"
#include "orvsam.h"

using namespace orvmini_core;

namespace {

struct Source {
    const UCHAR *f1;
    const UCHAR *f2;
    LONG width;    // samples of a raw line
    LONG lines;    // lines of each field
    LONG picture;  // lines of the output the fields fill
};

// The two fields of the raw frame. Every offset is worked out in signed 64
// bits from whatever the settings hold, and one that lies before the raw
// frame or runs past the bytes gathered refuses the frame before any pointer
// is formed from it.
bool source_of(const FRAME_JOB *j, Source *s)
{
    const FRAME_SETTINGS &k = j->Settings;
    const LONGLONG width = k.RawWidth;
    const LONGLONG field = k.RawFieldLines;
    const LONGLONG gathered = j->RawBytes;
    const LONGLONG line = 2 * width;
    if (width <= 0 || (width & 1) != 0 || field <= 0 || line > gathered)
        return false;
    const LONGLONG fix = k.PalFixField > 0 ? k.PalFixField : 0;
    const LONGLONG missing = fix > 0 ? k.PalFixMissingLine : 0;
    LONGLONG blank = 0;
    if (fix > 0)
        blank = j->Height == 576 ? k.PalFixFrame : fix;
    const LONGLONG picture = j->Height - (blank < 0 ? 0 : blank);
    if (field - fix <= 0 || picture <= 0)
        return false;
    LONGLONG lines = field - fix;
    LONGLONG first = 0, second = (field - fix + missing) * line;
    if (k.Vbi && k.VbiRawBytesPerField == 0 && k.VbiField1 != 0) {
        // Sliced records ahead of each field's picture, in the place of its
        // first line: the parser found where each picture begins, and each
        // is a line shorter (the stretch spreads it over the output's lines).
        first = k.VbiField1;
        second = k.VbiField2;
        lines -= 1;
    } else if (k.Vbi) {
        // Each field's picture begins behind its own raw VBI lines (embedded
        // ones, "VBI Output Configuration" 1, stay on top of it: offset 0),
        // and field 2 behind all of field 1's.
        first += k.VbiField1;
        second += k.VbiRawBytesPerField + k.VbiField1;
    }
    const LONGLONG bytes = lines * line;
    if (lines <= 0 || first < 0 || second < 0 || bytes > gathered || first > gathered - bytes || second > gathered - bytes)
        return false;
    s->width = static_cast<LONG>(width);
    s->lines = static_cast<LONG>(lines);
    s->picture = static_cast<LONG>(picture);
    s->f1 = j->Raw + first;
    s->f2 = j->Raw + second;
    return true;
}

// The scaler's I420 conversion of a top-down UYVY picture of `rows` lines.
void to_i420(const FRAME_JOB *j, const UCHAR *src, LONG pitch, LONG step, LONG rows)
{
    const LONG W = j->Width, H = j->Height;
    SCALER_UYVYtoI420(src, pitch, step, j->Out, W, W, rows, 0, W * H, W * H / 4 * 5);
}

bool straight(const FRAME_JOB *j, LONG lines_out, const Source &s)
{
    const LONG W = j->Width;
    return (W == s.width && lines_out == s.lines) || (!j->Settings.Stretch && W <= s.width && lines_out <= s.lines);
}

}  // namespace

extern "C" BOOLEAN SwScaler_StretchFields(PDUROVUZO_DEVICE_CONTEXT Context, const FRAME_JOB *Job)
{
    const FRAME_JOB *j = Job;
    Source s{};
    if (!source_of(j, &s))
        return FALSE;
    const LONG W = j->Width;
    const LONG half = s.picture / 2;  // output lines of each field
    const LONG in = 2 * s.width;
    PUCHAR out = j->Out;
    PUCHAR work = static_cast<PUCHAR>(Context->pFrameTmp);
    if (straight(j, half, s)) {
        switch (j->FourCC) {
        case KS_FOURCC_UYVY:
            SCALER_UYVY_YUY2_Copy(s.f1, in, out, 4 * W, W, half);
            SCALER_UYVY_YUY2_Copy(s.f2, in, out + 2 * W, 4 * W, W, half);
            break;
        case KS_FOURCC_YUY2:
            SCALER_UYVY_YUY2_Swap(s.f1, in, out, 4 * W, W, half);
            SCALER_UYVY_YUY2_Swap(s.f2, in, out + 2 * W, 4 * W, W, half);
            break;
        case FOURCC_RGB:
            SCALER_UYVYtoRGBMMX(s.f1, in, Frame_RgbLine(j, 0), -6 * W, W, half, 24);
            SCALER_UYVYtoRGBMMX(s.f2, in, Frame_RgbLine(j, 1), -6 * W, W, half, 24);
            break;
        default:
            to_i420(j, s.f1, static_cast<LONG>(s.f2 - s.f1), in, 2 * half);
            break;
        }
    } else {
        switch (j->FourCC) {
        case KS_FOURCC_UYVY:
            StretchFrame_UYVY_Copy(out, 4 * W, s.f1, in, W, half, s.width, s.lines);
            StretchFrame_UYVY_Copy(out + 2 * W, 4 * W, s.f2, in, W, half, s.width, s.lines);
            break;
        case KS_FOURCC_YUY2:
            StretchFrame_UYVY_Swap(out, 4 * W, s.f1, in, W, half, s.width, s.lines);
            StretchFrame_UYVY_Swap(out + 2 * W, 4 * W, s.f2, in, W, half, s.width, s.lines);
            break;
        case FOURCC_RGB:
            StretchFrame_UYVY_RGB24(Frame_RgbLine(j, 0), -6 * W, s.f1, in, W, half, s.width, s.lines);
            StretchFrame_UYVY_RGB24(Frame_RgbLine(j, 1), -6 * W, s.f2, in, W, half, s.width, s.lines);
            break;
        default:
            if (work == nullptr)
                return FALSE;
            StretchFrame_UYVY_Copy(work, 4 * W, s.f1, in, W, half, s.width, s.lines);
            StretchFrame_UYVY_Copy(work + 2 * W, 4 * W, s.f2, in, W, half, s.width, s.lines);
            to_i420(j, work, 2 * W, 4 * W, 2 * half);
            break;
        }
    }
    Frame_BlackLines(j, 2 * half, j->Height - 2 * half);
    return TRUE;
}

extern "C" BOOLEAN SwScaler_StretchField(PDUROVUZO_DEVICE_CONTEXT Context, const FRAME_JOB *Job)
{
    const FRAME_JOB *j = Job;
    Source s{};
    if (!source_of(j, &s))
        return FALSE;
    const LONG W = j->Width;
    const LONG rows = s.picture;
    const LONG in = 2 * s.width;
    PUCHAR out = j->Out;
    PUCHAR work = static_cast<PUCHAR>(Context->pFrameTmp);
    LONG done = rows;
    if (straight(j, rows, s)) {
        Frame_FieldStraight(j, s.f1, in, rows);
        if (j->FourCC == KS_FOURCC_I420)
            done = rows & ~1;
    } else if (W == 2 * s.width && rows == 2 * s.lines) {
        // twice across, both fields in alternate lines
        Frame_FieldsDoubled(j, s.f1, s.f2, in, s.width, s.lines);
    } else {
        switch (j->FourCC) {
        case KS_FOURCC_UYVY:
            StretchFrame_UYVY_Copy(out, 2 * W, s.f1, in, W, rows, s.width, s.lines);
            break;
        case KS_FOURCC_YUY2:
            StretchFrame_UYVY_Swap(out, 2 * W, s.f1, in, W, rows, s.width, s.lines);
            break;
        case FOURCC_RGB:
            StretchFrame_UYVY_RGB24(Frame_RgbLine(j, 0), -3 * W, s.f1, in, W, rows, s.width, s.lines);
            break;
        default:
            if (work == nullptr)
                return FALSE;
            StretchFrame_UYVY_Copy(work, 2 * W, s.f1, in, W, rows, s.width, s.lines);
            to_i420(j, work, 2 * W, 4 * W, rows);
            done = rows & ~1;
            break;
        }
    }
    Frame_BlackLines(j, done, j->Height - done);
    return TRUE;
}

extern "C" BOOLEAN Frame_Stretch(const FRAME_JOB *Job)
{
    PDUROVUZO_DEVICE_CONTEXT c = Job->Context;
    if (Job->Width < 2 || Job->Height < 2 || (Job->Width & 1) != 0)
        return FALSE;
    c->pSrcBuffer = const_cast<PUCHAR>(Job->Raw);
    c->pDstBuffer = Job->Out;
    // Both fields for a picture taller than a field, else the first alone
    // (the choice SwScaler_SelectTransform records for the current format).
    const LONG field = VIDEO_STANDARD_FIELD_LINES(Job->Settings.Standard);
    const bool two = Job->Settings.RawHeight > field;
    const bool tall = Job->Height > field;
    return two && tall ? SwScaler_StretchFields(c, Job) : SwScaler_StretchField(c, Job);
}
