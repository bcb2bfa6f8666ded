// The frame pipeline's entries: the raw-frame callback, the formats the
// pipeline works with (the stream's, the raw frame's, the still pin's), the
// still hand-over to the still-image filter and the fills the modes share.
//
// Each finished raw frame comes once for every running stream it goes to
// (the still stream first when the frame is a still frame). The picture is
// made in the format of that stream: the still pin's own format, or the
// current format of the video stream that claimed the bandwidth. A buffer
// shorter than the picture gets nothing and the frame counts as dropped.
#include <cstring>

#include "core_internal.h"
#include "frame_internal.h"
#include "frontend/bridge.h"
#include "frontend/decoder.h"
#include "orvsam.h"

using namespace orvmini_core;
using orvmini::SettingsHold;

namespace {

void record(SWSCALER_FORMAT *f, const KS_BITMAPINFOHEADER *b)
{
    f->Fcc = b->biCompression;
    f->lWidth = b->biWidth;
    f->lHeight = b->biHeight;
}

// Counts a frame the stream could not take in the stream's dropped frames
// (the class library's record of the stream, which the dropped-frames
// property and each frame's information report).
void count_dropped(PDUROVUZO_DEVICE_CONTEXT c, ULONG stream)
{
    if (stream >= USBCAMD_MAX_STREAMS)
        return;
    auto *x = reinterpret_cast<PUSBCAMD_DEVICE_EXTENSION>(reinterpret_cast<PUCHAR>(c) -
                                                          USBCAMD_DEVICE_EXTENSION_SPACE);
    PUSBCAMD_CHANNEL_EXTENSION ch = x->ChannelExtension[stream];
    if (ch != nullptr)
        ch->FrameInfo.DropCount++;
}

// The still hand-over after a frame: the button (bridge register 1, bit 1
// low while pressed) and the picture go to the still-image filter, which
// decides whether to keep it. A frame whose button cannot be read is not
// offered, nor is one without a picture: the board holds a short press
// until the button is read, and such a frame could not deliver it.
void hand_over(PDUROVUZO_DEVICE_CONTEXT c, const VOID *picture, ULONG bytes)
{
    const ORVSTI_INTERFACE_S &sti = c->OrvStiInterface;
    if (sti.Version == 0 || sti.ORVSTI_NewFrame == nullptr || picture == nullptr || bytes == 0)
        return;
    const ULONG value = Bridge_ReadRegister(c, BRIDGE_REG_GPIO_VALUE1);
    if ((value & 0xFFFF) == BRIDGE_READ_FAILED)
        return;
    const BOOLEAN pressed = (value & BRIDGE_BUTTON_RELEASED) == 0 ? TRUE : FALSE;
    sti.ORVSTI_NewFrame(sti.Context, picture, pressed, bytes);
}

}  // namespace

// ---- shared pieces ----

extern "C" ULONG Frame_PictureBytes(ULONG FourCC, LONG Width, LONG Height)
{
    const ULONGLONG pixels = static_cast<ULONGLONG>(magnitude(Width)) * magnitude(Height);
    ULONGLONG bytes;
    switch (FourCC) {
    case FOURCC_RGB:
        bytes = pixels * 3;
        break;
    case KS_FOURCC_I420:
        bytes = pixels * 12 / 8;
        break;
    case KS_FOURCC_YUY2:
    case KS_FOURCC_UYVY:
        bytes = pixels * 2;
        break;
    default:
        return 0;
    }
    return bytes > 0xFFFFFFFFULL ? 0 : static_cast<ULONG>(bytes);
}

extern "C" VOID Frame_BlackPacked(PUCHAR Line, ULONG Pixels, BOOLEAN Yuyv)
{
    const UCHAR group[4] = {static_cast<UCHAR>(Yuyv ? 0x10 : 0x80), static_cast<UCHAR>(Yuyv ? 0x80 : 0x10),
                            static_cast<UCHAR>(Yuyv ? 0x10 : 0x80), static_cast<UCHAR>(Yuyv ? 0x80 : 0x10)};
    for (ULONG i = 0; i + 1 < Pixels; i += 2)
        std::memcpy(Line + 2 * i, group, sizeof group);
}

extern "C" VOID Frame_BlackLines(const FRAME_JOB *Job, LONG First, LONG Count)
{
    const LONG W = Job->Width, H = Job->Height;
    if (First < 0) {
        Count += First;
        First = 0;
    }
    if (Count > H - First)
        Count = H - First;
    if (Count <= 0)
        return;
    PUCHAR out = Job->Out;
    switch (Job->FourCC) {
    case FOURCC_RGB:  // bottom-up: picture line y is memory line H - 1 - y
        std::memset(out + static_cast<size_t>(H - First - Count) * 3 * W, 0, static_cast<size_t>(Count) * 3 * W);
        break;
    case KS_FOURCC_I420: {
        std::memset(out + static_cast<size_t>(First) * W, 16, static_cast<size_t>(Count) * W);
        const LONG c0 = First / 2, c1 = (First + Count + 1) / 2;
        const size_t plane = static_cast<size_t>(W) * H / 4;
        PUCHAR u = out + static_cast<size_t>(W) * H;
        std::memset(u + static_cast<size_t>(c0) * (W / 2), 128, static_cast<size_t>(c1 - c0) * (W / 2));
        std::memset(u + plane + static_cast<size_t>(c0) * (W / 2), 128, static_cast<size_t>(c1 - c0) * (W / 2));
        break;
    }
    default:
        for (LONG y = First; y < First + Count; ++y)
            Frame_BlackPacked(out + static_cast<size_t>(y) * 2 * W, static_cast<ULONG>(W),
                              Job->FourCC == KS_FOURCC_YUY2 ? TRUE : FALSE);
        break;
    }
}

extern "C" PUCHAR Frame_RgbLine(const FRAME_JOB *Job, LONG Line)
{
    return Job->Out + static_cast<size_t>(Job->Height - 1 - Line) * 3 * Job->Width;
}

extern "C" VOID Frame_FieldStraight(const FRAME_JOB *Job, const UCHAR *Field, LONG Pitch, LONG Rows)
{
    const LONG W = Job->Width, H = Job->Height;
    PUCHAR out = Job->Out;
    switch (Job->FourCC) {
    case KS_FOURCC_UYVY:
        SCALER_UYVY_YUY2_Copy(Field, Pitch, out, 2 * W, W, Rows);
        break;
    case KS_FOURCC_YUY2:
        SCALER_UYVY_YUY2_Swap(Field, Pitch, out, 2 * W, W, Rows);
        break;
    case FOURCC_RGB:
        SCALER_UYVYtoRGBMMX(Field, Pitch, Frame_RgbLine(Job, 0), -3 * W, W, Rows, 24);
        break;
    default:
        SCALER_UYVYtoI420(Field, Pitch, 2 * Pitch, out, W, W, Rows, 0, W * H, W * H / 4 * 5);
        break;
    }
}

extern "C" VOID Frame_FieldsDoubled(const FRAME_JOB *Job, const UCHAR *Field1, const UCHAR *Field2, LONG Pitch,
                                    LONG Width, LONG Lines)
{
    const LONG W = Job->Width, H = Job->Height;
    PUCHAR out = Job->Out;
    switch (Job->FourCC) {
    case KS_FOURCC_UYVY:
        SCALER_UYVY_Copy_X2(Field1, Pitch, out, 4 * W, Width, Lines);
        SCALER_UYVY_Copy_X2(Field2, Pitch, out + 2 * W, 4 * W, Width, Lines);
        break;
    case KS_FOURCC_YUY2:
        SCALER_UYVY_Swap_X2(Field1, Pitch, out, 4 * W, Width, Lines);
        SCALER_UYVY_Swap_X2(Field2, Pitch, out + 2 * W, 4 * W, Width, Lines);
        break;
    case FOURCC_RGB:
        SCALER_UYVYtoRGBMMX_X2(Field1, Pitch, Frame_RgbLine(Job, 0), -6 * W, Width, Lines, 24);
        SCALER_UYVYtoRGBMMX_X2(Field2, Pitch, Frame_RgbLine(Job, 1), -6 * W, Width, Lines, 24);
        break;
    default:
        SCALER_UYVYtoI420_X2(Field1, static_cast<LONG>(Field2 - Field1), Pitch, out, W, Width, 2 * Lines, 0, W * H,
                             W * H / 4 * 5);
        break;
    }
}

extern "C" VOID Frame_Begin(PVOID FrameContext)
{
    if (FrameContext != nullptr)
        std::memset(FrameContext, 0, sizeof(ORVMINI_FRAME_CONTEXT));
}

static_assert(sizeof(ORVMINI_FRAME_CONTEXT) == 12, "the frame context the driver registers");

// ---- the raw-frame callback ----

namespace {

// The format of a stream's picture: the one its pin was opened or set with.
void stream_format(PDUROVUZO_DEVICE_CONTEXT c, bool still, ULONG stream, FRAME_JOB *job)
{
    const ULONG kind = Core_VideoPinKind(c, stream);
    if (kind != PIN_KIND_NONE && c->bVideoPinOpen[kind]) {
        const USBCAMD_FORMAT &f = c->VideoPinFormat[kind];
        job->FourCC = f.FourCC;
        job->Width = static_cast<LONG>(magnitude(f.Width));
        job->Height = static_cast<LONG>(magnitude(f.Height));
    } else if (still) {
        job->FourCC = c->Format_Still.Fcc;
        job->Width = static_cast<LONG>(magnitude(c->Format_Still.lWidth));
        job->Height = static_cast<LONG>(magnitude(c->Format_Still.lHeight));
    } else {
        job->FourCC = c->CurrentProperty.Format.FourCC;
        job->Width = static_cast<LONG>(magnitude(c->CurrentProperty.Format.Width));
        job->Height = static_cast<LONG>(magnitude(c->CurrentProperty.Format.Height));
    }
}

// The settings of the job's picture (FRAME_SETTINGS). Progressive and
// stretch pictures lie behind the VBI data of the raw frame when the switch
// is on: its records are parsed here, by the VBI window they were cut with.
// The caller holds the settings' lock.
void take_settings(PDUROVUZO_DEVICE_CONTEXT c, FRAME_JOB *job)
{
    const VIDEO_DEVICE_SETTING &board = c->VDC.Setting;
    const DECODER_SETTING &decoder = c->VDC.Decoder.Setting;
    FRAME_SETTINGS &s = job->Settings;
    s.VideoOutput = board.ulVideoOutputConfiguration;
    s.Standard = board.ulVideoStandard;
    s.Vbi = decoder.ulVBI != 0 ? TRUE : FALSE;
    s.FlipHorizontal = decoder.ulFlipHorizontal != 0 ? TRUE : FALSE;
    s.FlipVertical = decoder.ulFlipVertical != 0 ? TRUE : FALSE;
    s.RawIsYuyv = c->nDebugSwap != c->bOldORV770X ? TRUE : FALSE;
    s.Stretch = c->nDebugStretch != 0 ? TRUE : FALSE;
    s.PalFixField = c->PalFixField;
    s.PalFixFrame = c->PalFixFrame;
    s.PalFixMissingLine = c->PalFixMissingLine;
    s.RawWidth = static_cast<LONG>(magnitude(c->Format_Raw.lWidth));
    s.RawHeight = static_cast<LONG>(magnitude(c->Format_Raw.lHeight));
    s.RawFieldLines = c->Format_Raw.lHeight_NI;
    s.ReducedWidth = static_cast<LONG>(c->ulCurWidth);
    s.ReducedHeight = static_cast<LONG>(c->ulCurHeight);
    s.VbiField1 = s.VbiField2 = s.VbiRawBytesPerField = 0;
    if (!s.Vbi)
        return;
    // Progressive frames of UYVY samples carry the decoder's records; a
    // picture taller than a field takes both fields'.
    const bool progressive = s.VideoOutput == VIDEO_OUTPUT_PROGRESSIVE && !s.RawIsYuyv;
    if (!progressive && s.VideoOutput != VIDEO_OUTPUT_STRETCH)
        return;
    const bool frame = progressive && job->Height > VIDEO_STANDARD_FIELD_LINES(s.Standard);
    s.VbiField1 = VBI_ParseRawData(c, const_cast<PUCHAR>(job->Raw), &s.VbiField2, frame ? 1 : 0);
    s.VbiRawBytesPerField = VBI_RawBytesPerField(c);
}

// The picture of one stream made from a raw frame: its bytes, 0 when none
// was made; *of_family: the device is of the family (its settings say so).
// The format and the settings are taken in one short step under the
// settings' lock; the picture is made with the lock free.
ULONG make_picture(PDUROVUZO_DEVICE_CONTEXT c, ORVMINI_FRAME_CONTEXT *frame, bool still, ULONG stream, PVOID out,
                   ULONG out_length, PVOID raw, ULONG raw_length, ULONG gathered_length, bool *of_family)
{
    FRAME_JOB job{};
    job.Context = c;
    job.Frame = frame;
    const ULONG gathered = gathered_length < raw_length ? gathered_length : raw_length;
    const bool whole = gathered > 8 && raw != nullptr;
    if (whole) {
        job.Raw = static_cast<const UCHAR *>(raw) + 8;
        job.RawBytes = gathered - 8;
    }
    job.Out = static_cast<PUCHAR>(out);
    ULONG picture = 0;
    {
        SettingsHold hold(c);
        *of_family = family(c);
        if (!*of_family || !whole)
            return 0;
        stream_format(c, still, stream, &job);
        picture = Frame_PictureBytes(job.FourCC, job.Width, job.Height);
        if (picture != 0 && out != nullptr && out_length >= picture)
            take_settings(c, &job);
    }
    if (picture == 0)
        return 0;
    if (out == nullptr || out_length < picture) {
        // The buffer cannot hold the picture: nothing is written.
        count_dropped(c, stream);
        return 0;
    }
    BOOLEAN made;
    switch (job.Settings.VideoOutput) {
    case VIDEO_OUTPUT_PROGRESSIVE:
        made = Frame_Progressive(&job);
        break;
    case VIDEO_OUTPUT_STRETCH:
        made = Frame_Stretch(&job);
        break;
    default:
        made = Frame_Interlaced(&job);
        break;
    }
    return made ? picture : 0;
}

}  // namespace

extern "C" NTSTATUS CamProcessRawVideoFrameEx(PDEVICE_OBJECT, PVOID DeviceContext, PVOID FrameContext,
                                              PVOID FrameBuffer, ULONG FrameLength, PVOID RawFrameBuffer,
                                              ULONG RawFrameLength, ULONG, PULONG BytesReturned,
                                              ULONG ActualRawFrameLength, ULONG StreamNumber)
{
    auto *c = static_cast<PDUROVUZO_DEVICE_CONTEXT>(DeviceContext);
    if (BytesReturned != nullptr)
        *BytesReturned = 0;
    if (c == nullptr)
        return STATUS_SUCCESS;
    auto *frame = static_cast<ORVMINI_FRAME_CONTEXT *>(FrameContext);
    const bool still = is_still(c, StreamNumber);
    bool of_family = false;
    const ULONG bytes = make_picture(c, frame, still, StreamNumber, FrameBuffer, FrameLength, RawFrameBuffer,
                                     RawFrameLength, ActualRawFrameLength, &of_family);
    if (!of_family)
        return STATUS_SUCCESS;

    // The still-image filter is offered each frame once, in the format it
    // was given (the video stream's).
    if (!still && (frame == nullptr || !frame->HandedOver)) {
        if (frame != nullptr)
            frame->HandedOver = 1;
        hand_over(c, FrameBuffer, bytes);
    }
    if (BytesReturned != nullptr)
        *BytesReturned = bytes;
    return STATUS_SUCCESS;
}

// ---- formats ----
//
// The formats and raw-frame sizes are written under the settings' lock: the
// raw-frame callback reads them while a stream runs.

namespace {

void select_transform(PDUROVUZO_DEVICE_CONTEXT c)
{
    SWSCALER_FORMAT &raw = c->Format_Raw;
    const LONG field = VIDEO_STANDARD_FIELD_LINES(c->VDC.Setting.ulVideoStandard);
    const LONG raw_height = static_cast<LONG>(magnitude(raw.lHeight));
    const LONG raw_width = static_cast<LONG>(magnitude(raw.lWidth));
    const LONG out_height = static_cast<LONG>(magnitude(c->CurrentProperty.Format.Height));
    const LONG out_width = static_cast<LONG>(magnitude(c->CurrentProperty.Format.Width));
    ULONG flags = 0;
    raw.lHeight_NI = raw_height;
    if (raw_height > field) {
        raw.lHeight_NI = raw_height / 2;
        flags |= SWSCALER_TWO_FIELDS;
    }
    if (out_height > field)
        flags |= SWSCALER_TALLER_FIELD;
    if (out_height > raw_height)
        flags |= SWSCALER_TALLER;
    else if (out_height < raw_height)
        flags |= SWSCALER_SHORTER;
    if (out_width > raw_width)
        flags |= SWSCALER_WIDER;
    else if (out_width < raw_width)
        flags |= SWSCALER_NARROWER;
    raw.fTransformFlag = flags;
    raw.pfn_SwScaler = (flags & (SWSCALER_TWO_FIELDS | SWSCALER_TALLER_FIELD)) ==
                               (SWSCALER_TWO_FIELDS | SWSCALER_TALLER_FIELD)
                           ? SwScaler_StretchFields
                           : SwScaler_StretchField;
}

// The raw frame of stretch mode and the sizes of the pipeline: every
// 525-line standard (NTSC M, PAL M, NTSC M Japan) has 480 lines.
void set_raw_format(PDUROVUZO_DEVICE_CONTEXT c)
{
    SWSCALER_FORMAT &raw = c->Format_Raw;
    raw.Fcc = KS_FOURCC_UYVY;
    const ULONG voc = c->VDC.Setting.ulVideoOutputConfiguration;
    const LONG lines = 2 * VIDEO_STANDARD_FIELD_LINES(c->VDC.Setting.ulVideoStandard);
    const ULONG width = magnitude(c->CurrentProperty.Format.Width);
    if (voc == VIDEO_OUTPUT_PROGRESSIVE) {
        raw.lWidth = static_cast<LONG>(width);
        raw.lHeight = static_cast<LONG>(magnitude(c->CurrentProperty.Format.Height));
    } else if (voc == VIDEO_OUTPUT_STRETCH) {
        raw.lWidth = 720;
        raw.lHeight = lines;
    } else {
        switch (width) {
        case 160:
        case 320:
        case 640:
            raw.lWidth = 640;
            raw.lHeight = lines;
            break;
        case 176:
        case 352:
            raw.lWidth = 704;
            raw.lHeight = lines;
            break;
        case 720:
            raw.lWidth = 720;
            raw.lHeight = lines;
            break;
        default:
            break;
        }
    }
    c->ulCurWidth = magnitude(raw.lWidth);
    c->ulCurHeight = magnitude(raw.lHeight);
    select_transform(c);
}

}  // namespace

extern "C" ULONG Frame_RawFrameKey(PDUROVUZO_DEVICE_CONTEXT Context, LONG Width, LONG Height)
{
    SettingsHold hold(Context);
    const VIDEO_DEVICE_SETTING &s = Context->VDC.Setting;
    return OrvMini_RawFrameKey(s.ulVideoOutputConfiguration, Context->bIsHighSpeed,
                               VIDEO_STANDARD_IS_525(s.ulVideoStandard), Width, Height);
}

extern "C" VOID SwScaler_SelectFormat(PDUROVUZO_DEVICE_CONTEXT Context, const KS_BITMAPINFOHEADER *BitmapHeader,
                                      ULONG Kind)
{
    PDUROVUZO_DEVICE_CONTEXT c = Context;
    if (BitmapHeader == nullptr)
        return;
    SettingsHold hold(c);
    if (Kind == c->PrimaryVideoPin) {
        c->CurrentProperty.Format.FourCC = BitmapHeader->biCompression;
        c->CurrentProperty.Format.Width = BitmapHeader->biWidth;
        c->CurrentProperty.Format.Height = BitmapHeader->biHeight;
        c->nTotalPixels = magnitude(BitmapHeader->biWidth) * magnitude(BitmapHeader->biHeight);
        record(&c->Format_V2, BitmapHeader);
        if (family(c) && (c->bIsHighSpeed || magnitude(BitmapHeader->biWidth) <= 96))
            set_raw_format(c);
        return;
    }
    if (Kind == PIN_KIND_PREVIEW)
        record(&c->Format_V2, BitmapHeader);
    else if (Kind == PIN_KIND_STILL)
        record(&c->Format_Still, BitmapHeader);
}

extern "C" VOID SwScaler_SetRawFormat(PDUROVUZO_DEVICE_CONTEXT Context)
{
    SettingsHold hold(Context);
    set_raw_format(Context);
}

extern "C" VOID SwScaler_SelectTransform(PDUROVUZO_DEVICE_CONTEXT Context)
{
    SettingsHold hold(Context);
    select_transform(Context);
}
