// The frame pipeline's entries: the raw-frame callback, and the formats the
// pipeline works with (the stream's, the raw frame's, the still pin's).
//
// The conversions themselves (deinterlacing with OrvPipe, copying and
// scaling with OrvSam, the still hand-over to OrvScan) are not here yet: a
// finished raw frame completes its read with no picture bytes.
#include "frontend/bridge.h"
#include "frontend/decoder.h"
#include "orvmini_core.h"

namespace {

ULONG magnitude(LONG v) { return static_cast<ULONG>(v < 0 ? -static_cast<LONGLONG>(v) : v); }

void record(SWSCALER_FORMAT *f, const KS_BITMAPINFOHEADER *b)
{
    f->Fcc = b->biCompression;
    f->lWidth = b->biWidth;
    f->lHeight = b->biHeight;
}

}  // namespace

extern "C" NTSTATUS CamProcessRawVideoFrameEx(PDEVICE_OBJECT, PVOID, PVOID, PVOID, ULONG, PVOID, ULONG, ULONG,
                                              PULONG BytesReturned, ULONG, ULONG)
{
    if (BytesReturned != nullptr)
        *BytesReturned = 0;
    return STATUS_SUCCESS;
}

extern "C" VOID SwScaler_SelectFormat(PDUROVUZO_DEVICE_CONTEXT Context, const KS_BITMAPINFOHEADER *BitmapHeader,
                                      ULONG Kind)
{
    PDUROVUZO_DEVICE_CONTEXT c = Context;
    if (BitmapHeader == nullptr)
        return;
    if (Kind == c->PrimaryVideoPin) {
        c->CurrentProperty.Format.FourCC = BitmapHeader->biCompression;
        c->CurrentProperty.Format.Width = BitmapHeader->biWidth;
        c->CurrentProperty.Format.Height = BitmapHeader->biHeight;
        c->nTotalPixels = magnitude(BitmapHeader->biWidth) * magnitude(BitmapHeader->biHeight);
        record(&c->Format_V2, BitmapHeader);
        if (FrontEnd_IsFamilyDevice(c) && (c->bIsHighSpeed || magnitude(BitmapHeader->biWidth) <= 96))
            SwScaler_SetRawFormat(c);
        return;
    }
    if (Kind == PIN_KIND_PREVIEW)
        record(&c->Format_V2, BitmapHeader);
    else if (Kind == PIN_KIND_STILL)
        record(&c->Format_Still, BitmapHeader);
}

extern "C" VOID SwScaler_SetRawFormat(PDUROVUZO_DEVICE_CONTEXT Context)
{
    PDUROVUZO_DEVICE_CONTEXT c = Context;
    SWSCALER_FORMAT &raw = c->Format_Raw;
    raw.Fcc = KS_FOURCC_UYVY;
    const ULONG voc = c->VDC.Setting.ulVideoOutputConfiguration;
    const LONG lines = c->VDC.Setting.ulVideoStandard == VIDEO_STANDARD_NTSC_M ? 480 : 576;
    const ULONG width = magnitude(c->CurrentProperty.Format.Width);
    if (voc == 1) {
        raw.lWidth = static_cast<LONG>(width);
        raw.lHeight = static_cast<LONG>(magnitude(c->CurrentProperty.Format.Height));
    } else if (voc == 3) {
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
    SwScaler_SelectTransform(c);
}

extern "C" VOID SwScaler_SelectTransform(PDUROVUZO_DEVICE_CONTEXT Context)
{
    PDUROVUZO_DEVICE_CONTEXT c = Context;
    SWSCALER_FORMAT &raw = c->Format_Raw;
    const LONG field = c->VDC.Setting.ulVideoStandard == VIDEO_STANDARD_NTSC_M ? 240 : 288;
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

extern "C" VOID SwScaler_StretchFields(PDUROVUZO_DEVICE_CONTEXT) {}

extern "C" VOID SwScaler_StretchField(PDUROVUZO_DEVICE_CONTEXT) {}
