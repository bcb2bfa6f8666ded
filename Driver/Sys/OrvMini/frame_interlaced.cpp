// Interlaced mode: the two fields of each raw frame go into the ring of four
// field buffers, and one of the pipeline library's motion-adaptive entries
// deinterlaces and converts them, with the previous frame's second field, to
// the stream's format and size in one pass. On a full-speed bus the 160-wide
// stream is the small picture made from the first field alone.
//
// Ring: field 1 goes to slot ulFrameTag mod 4, field 2 to the next; with T
// the tag after both, the deinterlacer gets slot (T+1) mod 4 (the previous
// frame's field 2), (T-2) mod 4 (field 1) and (T-1) mod 4 (field 2). The tag
// runs modulo 0x10000, a multiple of four, so the order holds across its wrap.
#include <cstring>

#include "frame_internal.h"
#include "frontend/bridge.h"
#include "orvpipe.h"

namespace {

typedef BOOLEAN (*IntlEntry)(ppl_context *, const uint8_t *, const uint8_t *, const uint8_t *, uint8_t *, int32_t,
                             uint32_t, int32_t, uint32_t);

// The entry of an input byte order and output format, or NULL.
IntlEntry entry_of(bool yuyv, ULONG fourcc)
{
    switch (fourcc) {
    case FOURCC_RGB:
        return yuyv ? IntlYUYVToRGB24MMX : IntlUYVYToRGB24MMX;
    case KS_FOURCC_I420:
        return yuyv ? IntlYUYVToI420MMX : IntlUYVYToI420MMX;
    case KS_FOURCC_YUY2:
        return yuyv ? IntlYUYVToYUYVMMX : IntlUYVYToYUYVMMX;
    case KS_FOURCC_UYVY:
        return yuyv ? IntlYUYVToUYVYMMX : IntlUYVYToUYVYMMX;
    default:
        return nullptr;
    }
}

ULONG next_tag(ULONG tag) { return (tag + 1) & 0xFFFF; }

// What goes into the ring for a stream size and what the deinterlacer gets.
struct Plan {
    LONG width;       // samples of a field line
    LONG lines;       // field lines taken from the raw frame
    LONG black_from;  // field lines from here on are black
    LONG height;      // frame lines given to the deinterlacer (two fields)
    bool pal720;      // a 625-line 720-wide frame
};

bool plan_for(const FRAME_SETTINGS &s, LONG W, LONG H, Plan *p)
{
    BOOLEAN lines525 = FALSE;
    if (!OrvMini_InterlacedFields(W, H, VIDEO_STANDARD_IS_525(s.Standard), &p->width, &lines525))
        return false;
    p->pal720 = W == 720 && !lines525;
    if (lines525) {
        p->lines = 240;
        p->black_from = 240;
        p->height = 480;
    } else {
        const LONG fix = s.PalFixField;
        p->lines = 288 - fix + s.PalFixMissingLine;
        p->black_from = 288 - fix;
        p->height = 576;
    }
    // Whatever the corrections say, a field stays within its ring slot.
    const LONG room = static_cast<LONG>(ORVMINI_FIELD_BUFFER_SIZE / (2 * static_cast<ULONG>(p->width)));
    p->lines = p->lines < 0 ? 0 : p->lines > room ? room : p->lines;
    p->black_from = p->black_from < 0 ? 0 : p->black_from > p->lines ? p->lines : p->black_from;
    return true;
}

// Copies one raw field into a ring slot: the lines the raw frame holds, up to
// `lines`; every line after them up to the deinterlacer's field is black.
void fill_slot(PUCHAR slot, const UCHAR *field, LONG held, const Plan &p, bool yuyv)
{
    const size_t line = 2 * static_cast<size_t>(p.width);
    const LONG copy = held < p.lines ? held : p.lines;
    if (copy > 0)
        std::memcpy(slot, field, static_cast<size_t>(copy) * line);
    const LONG black = copy < p.black_from ? copy : p.black_from;
    for (LONG y = black; y < p.height / 2; ++y)
        Frame_BlackPacked(slot + static_cast<size_t>(y) * line, static_cast<ULONG>(p.width), yuyv ? TRUE : FALSE);
}

// Puts both fields of the raw frame into the ring; a frame that went in
// before with the same geometry (another stream's callback of the same
// frame) is not put in again.
void feed_ring(const FRAME_JOB *j, const Plan &p, bool yuyv)
{
    PDUROVUZO_DEVICE_CONTEXT c = j->Context;
    const ULONG key = static_cast<ULONG>(p.width) << 16 | static_cast<ULONG>(p.lines) << 4 |
                      static_cast<ULONG>(p.height == 576 ? 2 : 1);
    if (j->Frame != nullptr && j->Frame->RingKey == key)
        return;
    const size_t line = 2 * static_cast<size_t>(p.width);
    const LONG held = static_cast<LONG>(j->RawBytes / 2 / line);
    const UCHAR *f1 = j->Raw;
    const UCHAR *f2 = j->Raw + static_cast<size_t>(held) * line;
    ULONG t = c->ulFrameTag;
    if (j->Frame != nullptr && j->Frame->RingKey != 0) {
        // Again with another geometry: the same two slots, the tag stays.
        t = (t + 2) & 3;
    } else {
        c->ulFrameTag = next_tag(next_tag(t));
    }
    fill_slot(static_cast<PUCHAR>(c->pFrameWEAVE[t & 3]), f1, held, p, yuyv);
    fill_slot(static_cast<PUCHAR>(c->pFrameWEAVE[(t + 1) & 3]), f2, held, p, yuyv);
    if (p.pal720 && (c->VDC.Decoder.usDeviceID == 1 || c->VDC.Decoder.usDeviceID == 4)) {
        // These decoders start a 625-line field early: its first lines are not picture.
        Frame_BlackPacked(static_cast<PUCHAR>(c->pFrameWEAVE[t & 3]), 2 * static_cast<ULONG>(p.width),
                          yuyv ? TRUE : FALSE);
        Frame_BlackPacked(static_cast<PUCHAR>(c->pFrameWEAVE[(t + 1) & 3]), static_cast<ULONG>(p.width),
                          yuyv ? TRUE : FALSE);
    }
    if (j->Frame != nullptr)
        j->Frame->RingKey = key;
}

// After a 720-wide conversion the first two pixels of every line are black.
void black_left_edge(const FRAME_JOB *j)
{
    const LONG W = j->Width, H = j->Height;
    PUCHAR out = j->Out;
    switch (j->FourCC) {
    case FOURCC_RGB:
        for (LONG y = 0; y < H; ++y)
            std::memset(out + static_cast<size_t>(y) * 3 * W, 0, 6);
        break;
    case KS_FOURCC_I420: {
        for (LONG y = 0; y < H; ++y)
            std::memset(out + static_cast<size_t>(y) * W, 16, 2);
        PUCHAR u = out + static_cast<size_t>(W) * H;
        PUCHAR v = u + static_cast<size_t>(W) * H / 4;
        for (LONG y = 0; y < H / 2; ++y) {
            u[static_cast<size_t>(y) * (W / 2)] = 128;
            v[static_cast<size_t>(y) * (W / 2)] = 128;
        }
        break;
    }
    default:
        for (LONG y = 0; y < H; ++y)
            Frame_BlackPacked(out + static_cast<size_t>(y) * 2 * W, 2, j->FourCC == KS_FOURCC_YUY2 ? TRUE : FALSE);
        break;
    }
}

// ---- the small picture of a full-speed bus ----

// The first field's samples, taken as Y0 U Y1 V (the bridge's byte order in
// its full-speed mode), 80 by up to 40 lines; the picture is 160 x 120, every
// sample doubled across and every line three times down.
struct SmallField {
    const UCHAR *data;
    LONG lines;
    static constexpr LONG kSamples = 80;
    UCHAR y(LONG line, LONG x) const { return data[line * 2 * kSamples + 2 * x]; }
    UCHAR u(LONG line, LONG x) const { return data[line * 2 * kSamples + (x & ~1) * 2 + 1]; }
    UCHAR v(LONG line, LONG x) const { return data[line * 2 * kSamples + (x & ~1) * 2 + 3]; }
};

UCHAR clamp_byte(LONG v) { return static_cast<UCHAR>(v < 0 ? 0 : v > 255 ? 255 : v); }

BOOLEAN small_picture(const FRAME_JOB *j)
{
    const LONG W = j->Width, H = j->Height;
    if (W != 160 || H != 120)
        return FALSE;
    Plan p{SmallField::kSamples, 40, 40, 80, false};
    const size_t line = 2 * SmallField::kSamples;
    SmallField f{j->Raw, static_cast<LONG>(j->RawBytes / 2 / line)};
    if (f.lines > 40)
        f.lines = 40;
    if (f.lines == 0)
        return FALSE;
    feed_ring(j, p, true);
    const bool flip_h = j->Settings.FlipHorizontal != FALSE;
    const bool flip_v = j->Settings.FlipVertical != FALSE;
    // Picture line y from field line `source(y)`; sample x from `column(x)`.
    auto source = [&](LONG y, bool flips) {
        LONG s = y * f.lines / H;
        return flips && flip_v ? f.lines - 1 - s : s;
    };
    auto column = [&](LONG x, bool flips) {
        LONG s = x / 2;
        return flips && flip_h ? SmallField::kSamples - 1 - s : s;
    };
    PUCHAR out = j->Out;
    switch (j->FourCC) {
    case KS_FOURCC_YUY2:
    case KS_FOURCC_UYVY: {
        const bool yuy2 = j->FourCC == KS_FOURCC_YUY2;
        for (LONG y = 0; y < H; ++y) {
            const LONG s = source(y, false);
            PUCHAR o = out + static_cast<size_t>(y) * 2 * W;
            for (LONG x = 0; x < W; x += 2, o += 4) {
                const LONG k = column(x, false);
                const UCHAR Y = f.y(s, k), U = f.u(s, k), V = f.v(s, k);
                const UCHAR group[4] = {yuy2 ? Y : U, yuy2 ? U : Y, yuy2 ? Y : V, yuy2 ? V : Y};
                std::memcpy(o, group, sizeof group);
            }
        }
        return TRUE;
    }
    case KS_FOURCC_I420: {
        PUCHAR u = out + static_cast<size_t>(W) * H;
        PUCHAR v = u + static_cast<size_t>(W) * H / 4;
        for (LONG y = 0; y < H; ++y) {
            const LONG s = source(y, true);
            for (LONG x = 0; x < W; ++x)
                out[y * W + x] = f.y(s, column(x, true));
        }
        for (LONG r = 0; r < H / 2; ++r) {
            const LONG s = source(2 * r, true);
            for (LONG x = 0; x < W / 2; ++x) {
                // each chroma sample of the field twice across
                const LONG k = flip_h ? SmallField::kSamples - 1 - 2 * (x / 2) : 2 * (x / 2);
                u[r * (W / 2) + x] = f.u(s, k);
                v[r * (W / 2) + x] = f.v(s, k);
            }
        }
        return TRUE;
    }
    case FOURCC_RGB: {
        // 16.16 tables; written bottom-up as every RGB24 picture of the driver.
        for (LONG y = 0; y < H; ++y) {
            const LONG s = source(y, true);
            PUCHAR o = out + static_cast<size_t>(H - 1 - y) * 3 * W;
            for (LONG x = 0; x < W; ++x, o += 3) {
                const LONG k = column(x, true);
                const LONG Y = static_cast<LONG>(f.y(s, k)) << 16;
                const UCHAR U = f.u(s, k), V = f.v(s, k);
                o[0] = clamp_byte((Y + YuvToRgb_UB[U] + 0x8000) >> 16);
                o[1] = clamp_byte((Y - YuvToRgb_UG[U] - YuvToRgb_VG[V] + 0x8000) >> 16);
                o[2] = clamp_byte((Y + YuvToRgb_VR[V] + 0x8000) >> 16);
            }
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}

}  // namespace

extern "C" BOOLEAN Frame_Interlaced(const FRAME_JOB *Job)
{
    const FRAME_JOB *j = Job;
    PDUROVUZO_DEVICE_CONTEXT c = j->Context;
    for (PVOID slot : c->pFrameWEAVE)
        if (slot == nullptr)
            return FALSE;
    if (j->Width == 160 && !c->bIsHighSpeed)
        return small_picture(j);
    const bool yuyv = c->bOldORV770X != 0;
    IntlEntry entry = entry_of(yuyv, j->FourCC);
    Plan p{};
    if (entry == nullptr || c->ppl == nullptr || !plan_for(j->Settings, j->Width, j->Height, &p))
        return FALSE;
    feed_ring(j, p, yuyv);
    const ULONG t = c->ulFrameTag;
    auto slot = [&](ULONG k) { return static_cast<const uint8_t *>(c->pFrameWEAVE[k & 3]); };
    entry(static_cast<ppl_context *>(c->ppl), slot(t + 1), slot(t + 2), slot(t + 3), j->Out, p.width,
          static_cast<uint32_t>(p.height), j->Width, static_cast<uint32_t>(j->Height));
    if (p.width == 720)
        black_left_edge(j);
    return TRUE;
}
