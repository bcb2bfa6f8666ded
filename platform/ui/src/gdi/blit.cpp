/* Block transfers: BitBlt, StretchBlt, PatBlt and the DIB-to-device copies,
 * all through one loop that samples the source, converts it to the
 * destination's pixel format and applies the raster operation to the raw
 * pixel values. */
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "gdi_internal.h"

namespace orv::gdi {

namespace {

/* Nearest sample of output index i of n from an input of m: the input
 * pixel under the output pixel's centre. */
inline int Sample(int i, int n, int m) { return static_cast<int>((2LL * i + 1) * m / (2LL * n)); }

// Turns a raw source value into the destination's raw value. It keeps plain pointers to both
// surfaces, so both must outlive it. src may be null, but then operator() must not be called; Blit
// converts only when the operation uses a source.
struct Converter {
    const Surface *src;
    const Surface *dst;
    SourceColors colors;
    uint32_t last_in = 0xFFFFFFFFu;
    uint32_t last_out = 0;
    bool same_format;

    Converter(const Surface *s, const Surface *d, const SourceColors &c) : src(s), dst(d), colors(c)
    {
        auto same_color = [](const RGBQUAD &a, const RGBQUAD &b) {
            return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue;
        };
        // Above 8 bits the raw value itself carries the colour, so equal depth is enough. Indexed
        // rows also need equal colour tables, or one index could mean two colours. Two monochrome
        // surfaces match as well, so their bits pass without the text and background colours.
        same_format = s != nullptr && s->bpp == d->bpp && s->mono == d->mono &&
                      (s->bpp > 8 || s->mono ||
                       std::equal(s->palette.begin(), s->palette.end(), d->palette.begin(), d->palette.end(),
                                  same_color));
    }

    uint32_t operator()(uint32_t raw)
    {
        if (same_format)
            return raw;
        if (raw == last_in)
            return last_out;
        uint32_t out;
        // With black text on a white background, bit 0 becomes black and bit 1 white. Towards a
        // monochrome destination only an exact match with src_background gives 1; a nearly equal
        // colour gives 0.
        if (src->mono)
            out = dst->RawOf((raw & 1u) ? colors.background : colors.text);
        else if (dst->mono)
            out = (src->ColorOf(raw) == colors.src_background) ? 1u : 0u;
        else
            out = dst->RawOf(src->ColorOf(raw));
        last_in = raw;
        last_out = out;
        return out;
    }
};

/* A plain copy between 24- and 32-bit rows, the path of every video frame
 * and picture: the raw value of either depth is the colour's blue, green and
 * red bytes, and the converter keeps a 32-bit source's fourth byte only into
 * 32 bits (zero from 24 bits), so each pixel moves as bytes along the span of
 * its row that the context may write. */
template <int InBytes, int OutBytes>
inline void CopyPixel(const uint8_t *p, uint8_t *q)
{
    if constexpr (OutBytes == 4) {
        // one four-byte store (blue, green, red, fourth byte in memory order)
        static_assert(std::endian::native == std::endian::little);
        // Bytes 10, 20, 30 hex from a 24-bit row give 0x00302010, which little-endian memory
        // stores in the same order with a zero behind it.
        const uint32_t v = p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                           (InBytes == 4 ? uint32_t{p[3]} << 24 : 0u);
        std::memcpy(q, &v, 4);
    } else {
        // Exactly three bytes are written, since a fourth would spill into the next pixel's blue.
        q[0] = p[0];
        q[1] = p[1];
        q[2] = p[2];
    }
}

/* `consecutive`: the columns are columns[0], columns[0] + 1, ... (no
 * stretch, no mirror), so the part of the row inside the source moves as a
 * block. */
template <int InBytes, int OutBytes>
void CopyRow(const uint8_t *in, uint8_t *out, const int *columns, int count, int src_width, bool consecutive)
{
    if (consecutive) {
        const int first = columns[0];
        // Limits the output indices to those whose column exists. With first = -2, count = 5 and
        // src_width = 10, lo is 2 and hi is 5: outputs 0 and 1 keep their old pixels and output 2
        // takes column 0.
        const int lo = std::max(0, -first), hi = std::min(count, src_width - first);
        if (lo >= hi)
            return;
        const uint8_t *p = in + static_cast<ptrdiff_t>(first + lo) * InBytes;
        uint8_t *q = out + static_cast<ptrdiff_t>(lo) * OutBytes;
        if constexpr (InBytes == OutBytes) {
            std::memcpy(q, p, static_cast<size_t>(hi - lo) * InBytes);
        } else {
            for (int i = lo; i < hi; ++i, p += InBytes, q += OutBytes)
                CopyPixel<InBytes, OutBytes>(p, q);
        }
        return;
    }
    // Stretched or mirrored columns may repeat, skip or descend, so each one is checked by itself.
    for (int i = 0; i < count; ++i) {
        const int col = columns[i];
        if (col < 0 || col >= src_width)
            continue;
        CopyPixel<InBytes, OutBytes>(in + static_cast<ptrdiff_t>(col) * InBytes,
                                     out + static_cast<ptrdiff_t>(i) * OutBytes);
    }
}

using RowCopier = void (*)(const uint8_t *, uint8_t *, const int *, int, int, bool);

// Null means that no byte copy fits the two depths, and Blit then goes pixel by pixel through the
// converter.
RowCopier PlainRowCopier(const Surface *src, const Surface *dst)
{
    if (src->bpp == 32)
        return dst->bpp == 32 ? CopyRow<4, 4> : dst->bpp == 24 ? CopyRow<4, 3> : nullptr;
    if (src->bpp == 24)
        return dst->bpp == 32 ? CopyRow<3, 4> : dst->bpp == 24 ? CopyRow<3, 3> : nullptr;
    return nullptr;
}

// Rewrites x and y in place from logical to surface coordinates: x = 5 with a viewport at 10 and a
// window origin at 100 becomes 115. A null context leaves them alone and gives no surface.
Surface *SourceOf(Dc *dc, int &x, int &y)
{
    if (dc == nullptr)
        return nullptr;
    POINT p = dc->Device(x, y);
    x = p.x;
    y = p.y;
    if (dc->target) {
        x += dc->target->origin.x;
        y += dc->target->origin.y;
    }
    return dc->TargetSurface();
}

} // namespace

// Destination coordinates are logical, source coordinates are already surface pixels. Signs are
// normalised first, then columns are mapped once for all rows, then each row goes through the byte
// copier or the per-pixel loop. Pixels whose sample falls outside the source stay unchanged. It
// fails only without a target surface or without a source the operation needs.
bool Blit(Dc &dest, int x, int y, int w, int h, const Surface *src, int sx, int sy, int sw, int sh, DWORD rop,
          const SourceColors &colors)
{
    Surface *dst = dest.TargetSurface();
    if (dst == nullptr)
        return false;
    bool uses_source = RopUsesSource(rop);
    if (uses_source && src == nullptr)
        return false;
    // An empty rectangle succeeds without drawing or reporting a change. Without the source test,
    // an empty source would still be sampled at its first column or row.
    if (w == 0 || h == 0 || (uses_source && (sw == 0 || sh == 0)))
        return true;
    // Must be worked out before the signs are removed below. Two negative sizes cancel, so only a
    // difference in sign mirrors.
    bool flip_x = (w < 0) != (uses_source && sw < 0);
    bool flip_y = (h < 0) != (uses_source && sh < 0);
    // x = 10 with w = -4 becomes x = 6 with w = 4, covering columns 6 to 9.
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    if (sw < 0) {
        sx += sw;
        sw = -sw;
    }
    if (sh < 0) {
        sy += sh;
        sh = -sh;
    }
    if (!uses_source) {
        sw = w;
        sh = h;
    }
    uint32_t index = (rop >> 16) & 0xFFu;
    uint32_t mask = dst->RawMask();
    uint32_t pattern = 0;
    // The brush colour becomes a raw value once for the whole rectangle; without a solid brush the
    // pattern stays 0.
    if (dest.state.brush != nullptr && dest.state.brush->brush.lbStyle == BS_SOLID)
        pattern = dst->RawOf(dest.state.brush->brush.lbColor);
    Converter convert(src, dst, colors);

    // Stretching 2 columns to 4 samples 0, 0, 1, 1, or 1, 1, 0, 0 when mirrored; shrinking 4 to 2
    // samples 1 and 3. Entries may lie outside the source, so readers must check them.
    std::vector<int> columns(static_cast<size_t>(w));
    for (int i = 0; i < w; ++i) {
        int s = Sample(i, w, sw);
        columns[static_cast<size_t>(i)] = sx + (flip_x ? sw - 1 - s : s);
    }
    // Clipping is tested in device coordinates, while pixel access needs ox and oy added to reach
    // the surface.
    POINT origin = dest.Device(x, y);
    int ox = dest.target ? dest.target->origin.x : 0;
    int oy = dest.target ? dest.target->origin.y : 0;
    bool plain_copy = index == 0xCC;
    // The clip test is essential: WritableSpan answers false under a clip region, so the copier's
    // branch would skip every row.
    RowCopier copier = plain_copy && uses_source && !dest.state.clip ? PlainRowCopier(src, dst) : nullptr;
    const bool consecutive = sw == w && !flip_x;
    for (int j = 0; j < h; ++j) {
        int dy = origin.y + j;
        int s = Sample(j, h, sh);
        int row = sy + (flip_y ? sh - 1 - s : s);
        if (copier != nullptr) {
            int x0 = 0, x1 = 0;
            if (row < 0 || row >= src->height || !dest.WritableSpan(dy, x0, x1))
                continue;
            // Turns the writable device columns into output indices: origin.x = -3, w = 8 and a
            // span of 0 to 100 give 3 to 8. Offsetting columns by the same i0 keeps source and
            // destination aligned.
            int i0 = std::max(0, x0 - origin.x), i1 = std::min(w, x1 - origin.x);
            if (i0 < i1)
                copier(src->Row(row), dst->Row(dy + oy) + static_cast<ptrdiff_t>(origin.x + i0 + ox) * (dst->bpp / 8),
                       columns.data() + i0, i1 - i0, src->width, consecutive);
            continue;
        }
        if (uses_source && (row < 0 || row >= src->height))
            continue;
        for (int i = 0; i < w; ++i) {
            int dx = origin.x + i;
            if (!dest.Writable(dx, dy))
                continue;
            uint32_t source = 0;
            if (uses_source) {
                int col = columns[static_cast<size_t>(i)];
                if (col < 0 || col >= src->width)
                    continue;
                source = convert(src->Get(col, row));
            }
            uint32_t result;
            // Rop3 with index 0xCC would return the source anyway, so a copy saves reading the
            // destination.
            if (plain_copy) {
                result = source;
            } else {
                uint32_t d = dst->Get(dx + ox, dy + oy);
                result = Rop3(index, pattern, source, d);
            }
            // Rop3 inverts all 32 bits, so the bits above the destination's depth are cut off:
            // ~0x0F in 8 bits must be stored as 0xF0.
            dst->Set(dx + ox, dy + oy, result & mask);
        }
    }
    // Reports the full destination rectangle in device coordinates, even where clipping or the
    // source's edge left pixels unwritten.
    dest.Touched(RECT{origin.x, origin.y, origin.x + w, origin.y + h});
    return true;
}

} // namespace orv::gdi

using namespace orv::gdi;

extern "C" {

BOOL BitBlt(HDC dest_handle, int x, int y, int w, int h, HDC src_handle, int sx, int sy, DWORD rop)
{
    return StretchBlt(dest_handle, x, y, w, h, src_handle, sx, sy, w, h, rop);
}

BOOL StretchBlt(HDC dest_handle, int x, int y, int w, int h, HDC src_handle, int sx, int sy, int sw, int sh,
                DWORD rop)
{
    Dc *dest = AsDc(dest_handle);
    if (dest == nullptr)
        return FALSE;
    Dc *src = nullptr;
    // The source handle is looked up only if the operation reads it, so a pattern-only code works
    // with any value there.
    if (RopUsesSource(rop)) {
        src = AsDc(src_handle);
        if (src == nullptr)
            return FALSE;
    }
    Surface *surface = SourceOf(src, sx, sy);
    SourceColors colors{dest->state.text, dest->state.background,
                        src != nullptr ? src->state.background : RGB(255, 255, 255)};
    return Blit(*dest, x, y, w, h, surface, sx, sy, sw, sh, rop, colors) ? TRUE : FALSE;
}

// Source operations are refused because there is no surface to read; the source size passed to
// Blit is ignored.
BOOL PatBlt(HDC handle, int x, int y, int w, int h, DWORD rop)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr || RopUsesSource(rop))
        return FALSE;
    SourceColors colors{dc->state.text, dc->state.background, dc->state.background};
    return Blit(*dc, x, y, w, h, nullptr, 0, 0, w, h, rop, colors) ? TRUE : FALSE;
}

int SetDIBitsToDevice(HDC handle, int x, int y, DWORD w, DWORD h, int sx, int sy, UINT start, UINT lines,
                      const void *bits, const BITMAPINFO *info, UINT usage)
{
    Dc *dc = AsDc(handle);
    Surface view;
    // The size limit also keeps the unsigned w and h from turning negative as int, which Blit
    // would take as mirroring.
    if (dc == nullptr || !ViewDib(info, bits, usage, view) || lines == 0 || w > 32768 || h > 32768)
        return 0;
    if (start >= static_cast<UINT>(view.height))
        return 0;
    lines = std::min<UINT>(lines, static_cast<UINT>(view.height) - start);
    /* The caller's rows are scan lines start .. start + lines - 1. */
    view.height = static_cast<int>(lines);
    int top = view.topdown ? sy - static_cast<int>(start)
                           : static_cast<int>(start + lines) - sy - static_cast<int>(h);
    SourceColors colors{dc->state.text, dc->state.background, RGB(255, 255, 255)};
    if (!Blit(*dc, x, y, static_cast<int>(w), static_cast<int>(h), &view, sx, top, static_cast<int>(w),
              static_cast<int>(h), SRCCOPY, colors))
        return 0;
    return static_cast<int>(lines);
}

int StretchDIBits(HDC handle, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void *bits,
                  const BITMAPINFO *info, UINT usage, DWORD rop)
{
    Dc *dc = AsDc(handle);
    Surface view;
    if (dc == nullptr || !ViewDib(info, bits, usage, view))
        return 0;
    // For a positive sh, a bottom-up picture of height 100 with sy = 10 and sh = 20 starts at row
    // 70.
    int top = view.topdown ? sy : view.height - sy - sh;
    if (sh < 0)
        top = view.topdown ? sy + sh : view.height - sy;
    SourceColors colors{dc->state.text, dc->state.background, RGB(255, 255, 255)};
    if (!Blit(*dc, x, y, w, h, &view, sx, top, sw, sh, rop, colors))
        return 0;
    // The result is the height of the whole picture, not the number of rows drawn.
    return view.height;
}

} // extern "C"
