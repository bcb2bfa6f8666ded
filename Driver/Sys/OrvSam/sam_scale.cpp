// Nearest-neighbour stretch and shrink of lines and frames in five pixel
// families, with the filtered 720 -> 640 / 320 shrink of packed 4:2:2 lines.
//
// Every step uses one error-accumulator rule. Stretch (D > S units): each
// source unit is emitted q = D / S times, and once more whenever the
// accumulator, raised by r = D mod S, reaches S. Shrink (D < S): each
// destination unit takes the current source unit, then the source advances q =
// S / D units, and one more whenever the accumulator, raised by r = S mod D,
// reaches D.
//
// Destination lines are produced in order, each left to right, and a source
// pixel is read before anything that could overlap it is written. That lets a
// caller stretch an RGB24 image in place when it sits at the far end (bottom
// right) of the destination area with the destination's pitch.
#include <cstring>

#include "sam_check.h"
#include "sam_rows.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "macro-pixels are handled as little-endian 32-bit words");

namespace {

// Pixels converted per pass through the local buffer of the RGB24 stretch
// (a multiple of 4, so passes start on whole groups).
constexpr LONG kChunk = 256;

inline ULONG load32(const UCHAR *p)
{
    ULONG w;
    std::memcpy(&w, p, 4);
    return w;
}

inline void store32(UCHAR *p, ULONG w)
{
    std::memcpy(p, &w, 4);
}

// U Y0 V Y1 <-> Y0 U Y1 V.
inline ULONG swap_pairs(ULONG w)
{
    return ((w & 0x00FF00FFu) << 8) | ((w >> 8) & 0x00FF00FFu);
}

// Stretch accumulator: how many times the next source unit is emitted. The
// carry test acc + r >= s is made as acc >= s - r, which cannot overflow, and
// never carries when r = 0.
struct StretchSteps {
    LONG q, r, room, acc;
    StretchSteps(LONG d, LONG s) : q(d / s), r(d % s), room(s - d % s), acc(0) {}
    LONG next()
    {
        const LONG carry = acc >= room ? 1 : 0;
        acc += carry ? -room : r;
        return q + carry;
    }
};

// Shrink accumulator: the source unit index of each destination unit in turn,
// floor((j * s + start_acc) / d) for destination unit j.
struct ShrinkSteps {
    LONG q, r, room, acc, index;
    ShrinkSteps(LONG d, LONG s, LONG start_acc = 0)
        : q(s / d), r(s % d), room(d - s % d), acc(start_acc), index(0)
    {
    }
    LONG next()
    {
        const LONG current = index;
        const LONG carry = acc >= room ? 1 : 0;
        acc += carry ? -room : r;
        index += q + carry;
        return current;
    }
};

// ---- one line, per family ------------------------------------------------------

void copy_bytes(const SAM_ROWS *, UCHAR *dst, const UCHAR *src, LONG width)
{
    std::memmove(dst, src, static_cast<size_t>(width));
}

void stretch_bytes(const SAM_ROWS *, UCHAR *dst, const UCHAR *src, LONG dw, LONG sw)
{
    StretchSteps st(dw, sw);
    for (LONG i = 0; i < sw; ++i) {
        const UCHAR value = src[i];
        for (LONG k = st.next(); k > 0; --k)
            *dst++ = value;
    }
}

void shrink_bytes(const SAM_ROWS *, UCHAR *dst, const UCHAR *src, LONG dw, LONG sw)
{
    ShrinkSteps st(dw, sw);
    for (LONG j = 0; j < dw; ++j)
        dst[j] = src[st.next()];
}

void copy_x3(const SAM_ROWS *, UCHAR *dst, const UCHAR *src, LONG width)
{
    std::memmove(dst, src, static_cast<size_t>(3LL * width));
}

void stretch_x3(const SAM_ROWS *, UCHAR *dst, const UCHAR *src, LONG dw, LONG sw)
{
    StretchSteps st(dw, sw);
    for (LONG i = 0; i < sw; ++i, src += 3) {
        const UCHAR b = src[0], g = src[1], r = src[2];
        for (LONG k = st.next(); k > 0; --k, dst += 3) {
            dst[0] = b;
            dst[1] = g;
            dst[2] = r;
        }
    }
}

void shrink_x3(const SAM_ROWS *, UCHAR *dst, const UCHAR *src, LONG dw, LONG sw)
{
    ShrinkSteps st(dw, sw);
    for (LONG j = 0; j < dw; ++j, dst += 3) {
        const UCHAR *p = src + 3 * (ptrdiff_t)st.next();
        dst[0] = p[0];
        dst[1] = p[1];
        dst[2] = p[2];
    }
}

// Packed 4:2:2: q and r are taken in pixels, the stepping runs over source
// macro-pixels. A macro-pixel emitted k >= 2 times becomes (U Y0 V Y0) and
// then k - 1 times (U Y1 V Y1).
void stretch_422(const SAM_ROWS *rows, UCHAR *dst, const UCHAR *src, LONG dw, LONG sw, bool swap)
{
    StretchSteps st(dw, sw);
    if (dw == sw) {
        if (swap)
            rows->Swap(src, dst, dw);
        else
            std::memmove(dst, src, static_cast<size_t>(2LL * dw));
        return;
    }
    for (LONG i = 0; i < sw / 2; ++i, src += 4) {
        const LONG k = st.next();
        if (k == 0)
            continue;
        const ULONG w = load32(src);
        if (k == 1) {
            store32(dst, swap ? swap_pairs(w) : w);
            dst += 4;
            continue;
        }
        const ULONG chroma = w & 0x00FF00FFu;
        const ULONG y0 = (w >> 8) & 0xFFu, y1 = w >> 24;
        ULONG first = chroma | y0 << 8 | y0 << 24;
        ULONG rest = chroma | y1 << 8 | y1 << 24;
        if (swap) {
            first = swap_pairs(first);
            rest = swap_pairs(rest);
        }
        store32(dst, first);
        dst += 4;
        for (LONG n = 1; n < k; ++n, dst += 4)
            store32(dst, rest);
    }
}

bool filtered_shrink(LONG dw, LONG sw)
{
    return sw == 720 && (dw == 640 || dw == 320);
}

void shrink_422(const SAM_ROWS *rows, UCHAR *dst, const UCHAR *src, LONG dw, LONG sw, bool swap)
{
    if (filtered_shrink(dw, sw)) {
        SAM_FILTER_ROW filter = dw == 640 ? (swap ? rows->Filter720To640Swap : rows->Filter720To640)
                                          : (swap ? rows->Filter720To320Swap : rows->Filter720To320);
        filter(src, dst);
        return;
    }
    // q macro-pixels a step: the pixel ratio is the macro-pixel ratio.
    ShrinkSteps st(dw, sw);
    for (LONG j = 0; j < dw / 2; ++j, dst += 4) {
        const ULONG w = load32(src + 4 * (ptrdiff_t)st.next());
        store32(dst, swap ? swap_pairs(w) : w);
    }
}

void copy_uyvy(const SAM_ROWS *, UCHAR *dst, const UCHAR *src, LONG width)
{
    std::memmove(dst, src, static_cast<size_t>(2LL * width));
}

void stretch_uyvy(const SAM_ROWS *rows, UCHAR *dst, const UCHAR *src, LONG dw, LONG sw)
{
    stretch_422(rows, dst, src, dw, sw, false);
}

void shrink_uyvy(const SAM_ROWS *rows, UCHAR *dst, const UCHAR *src, LONG dw, LONG sw)
{
    shrink_422(rows, dst, src, dw, sw, false);
}

// CopyX_UYVY_Swap: one line with every 16-bit pair's bytes exchanged.
void copy_swap(const SAM_ROWS *rows, UCHAR *dst, const UCHAR *src, LONG width)
{
    rows->Swap(src, dst, width);
}

void stretch_swap(const SAM_ROWS *rows, UCHAR *dst, const UCHAR *src, LONG dw, LONG sw)
{
    stretch_422(rows, dst, src, dw, sw, true);
}

void shrink_swap(const SAM_ROWS *rows, UCHAR *dst, const UCHAR *src, LONG dw, LONG sw)
{
    shrink_422(rows, dst, src, dw, sw, true);
}

// The two pixels of macro-pixel mp as (Y, Cb, Cr) records for YUVtoRGB_Pair.
inline void pair_records(const UCHAR *mp, UCHAR records[7])
{
    records[0] = mp[1];
    records[1] = mp[0];
    records[2] = mp[2];
    records[3] = 0;
    records[4] = mp[3];
    records[5] = mp[0];
    records[6] = mp[2];
}

// UYVY -> RGB of `pixels` pixels (an even count) at 24 or 32 bits: whole
// groups by the row, a last pair on its own.
void convert_line(const SAM_ROWS *rows, UCHAR *dst, const UCHAR *src, LONG pixels, LONG bits)
{
    const LONG groups = pixels / 4;
    (bits == 24 ? rows->UyvyToRgb24 : rows->UyvyToRgb32)(src, dst, groups);
    if (pixels % 4 >= 2) {
        UCHAR records[7];
        pair_records(src + 8 * (ptrdiff_t)groups, records);
        YUVtoRGB_Pair(records, dst + (bits / 2) * (ptrdiff_t)groups, bits);
    }
}

// Equal widths convert the whole line, including a last pair that does not
// fill a group of four.
void copy_rgb24(const SAM_ROWS *rows, UCHAR *dst, const UCHAR *src, LONG width)
{
    convert_line(rows, dst, src, width, 24);
}

void stretch_rgb24(const SAM_ROWS *rows, UCHAR *dst, const UCHAR *src, LONG dw, LONG sw)
{
    SamStretchX_UYVY_RGB24(rows, dst, src, dw, sw);
}

void shrink_rgb24(const SAM_ROWS *rows, UCHAR *dst, const UCHAR *src, LONG dw, LONG sw)
{
    SamShrinkX_UYVY_RGB24(rows, dst, src, dw, sw, nullptr);
}

// ---- families --------------------------------------------------------------------

typedef void (*SAM_COPY_LINE)(const SAM_ROWS *rows, UCHAR *dst, const UCHAR *src, LONG width);
typedef void (*SAM_SCALE_LINE)(const SAM_ROWS *rows, UCHAR *dst, const UCHAR *src, LONG dstWidth,
                               LONG srcWidth);

typedef struct _SAM_FAMILY {
    LONG SrcBytesPerPixel;
    LONG DstBytesPerPixel;
    BOOLEAN EvenSrcWidth; // packed 4:2:2 source: whole macro-pixels only
    BOOLEAN EvenDstWidth; // packed 4:2:2 destination
    SAM_COPY_LINE Copy;
    SAM_SCALE_LINE Stretch;
    SAM_SCALE_LINE Shrink;
    BOOLEAN SampleMap; // a frame's shrink samples through one map (SamShrinkX_UYVY_RGB24)
} SAM_FAMILY;

const SAM_FAMILY kBytes = {1, 1, FALSE, FALSE, copy_bytes, stretch_bytes, shrink_bytes, FALSE};
const SAM_FAMILY kUyvyCopy = {2, 2, TRUE, TRUE, copy_uyvy, stretch_uyvy, shrink_uyvy, FALSE};
const SAM_FAMILY kUyvySwap = {2, 2, TRUE, TRUE, copy_swap, stretch_swap, shrink_swap, FALSE};
const SAM_FAMILY kX3 = {3, 3, FALSE, FALSE, copy_x3, stretch_x3, shrink_x3, FALSE};
const SAM_FAMILY kUyvyRgb24 = {2, 3, TRUE, FALSE, copy_rgb24, stretch_rgb24, shrink_rgb24, TRUE};

bool widths_ok(const SAM_FAMILY &f, LONG dw, LONG sw)
{
    return dw > 0 && sw > 0 && !(f.EvenSrcWidth && (sw & 1)) && !(f.EvenDstWidth && (dw & 1));
}

bool frame_ok(const SAM_FAMILY &f, LONG dstPitch, LONG srcPitch, LONG dw, LONG dh, LONG sw,
              LONG sh)
{
    return widths_ok(f, dw, sw) && dh > 0 && sh > 0 &&
           SamLinesFit(dstPitch, (LONGLONG)f.DstBytesPerPixel * dw, dh) &&
           SamLinesFit(srcPitch, (LONGLONG)f.SrcBytesPerPixel * sw, sh);
}

// Destination lines from source lines, for every line of a frame: copy,
// stretch or shrink. A family's shrink that samples through a map gets the
// map made once here.
class LineBuilder {
public:
    LineBuilder(const SAM_FAMILY &f, LONG dw, LONG sw) : f_(f), rows_(SamRows()), dw_(dw), sw_(sw)
    {
        mapped_ = f.SampleMap && dw < sw && !filtered_shrink(dw, sw) &&
                  SamShrinkMap_UYVY_RGB24(&map_, dw, sw);
    }

    void operator()(UCHAR *dst, const UCHAR *src) const
    {
        if (dw_ == sw_)
            f_.Copy(rows_, dst, src, sw_);
        else if (dw_ > sw_)
            f_.Stretch(rows_, dst, src, dw_, sw_);
        else if (mapped_)
            SamShrinkX_UYVY_RGB24(rows_, dst, src, dw_, sw_, &map_);
        else
            f_.Shrink(rows_, dst, src, dw_, sw_);
    }

private:
    const SAM_FAMILY &f_;
    const SAM_ROWS *rows_;
    LONG dw_, sw_;
    bool mapped_;
    SAM_SAMPLE_MAP map_;
};

void stretch_y(const SAM_FAMILY &f, UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
               LONG dw, LONG dh, LONG sw, LONG sh)
{
    const LineBuilder build_line(f, dw, sw);
    const size_t line_bytes = static_cast<size_t>((LONGLONG)f.DstBytesPerPixel * dw);
    StretchSteps st(dh, sh);
    LONG out = 0;
    for (LONG i = 0; i < sh; ++i) {
        LONG k = st.next();
        if (k == 0)
            continue;
        UCHAR *first = SamLine(dst, out++, dstPitch);
        build_line(first, SamLineC(src, i, srcPitch));
        for (; k > 1; --k)
            std::memcpy(SamLine(dst, out++, dstPitch), first, line_bytes);
    }
}

void shrink_y(const SAM_FAMILY &f, UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
              LONG dw, LONG dh, LONG sw, LONG sh)
{
    const LineBuilder build_line(f, dw, sw);
    ShrinkSteps st(dh, sh);
    for (LONG j = 0; j < dh; ++j)
        build_line(SamLine(dst, j, dstPitch), SamLineC(src, st.next(), srcPitch));
}

void scale_frame(const SAM_FAMILY &f, UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
                 LONG dw, LONG dh, LONG sw, LONG sh)
{
    if (!frame_ok(f, dstPitch, srcPitch, dw, dh, sw, sh))
        return;
    if (dh > sh) {
        stretch_y(f, dst, dstPitch, src, srcPitch, dw, dh, sw, sh);
    } else if (dh < sh) {
        shrink_y(f, dst, dstPitch, src, srcPitch, dw, dh, sw, sh);
    } else {
        const LineBuilder build_line(f, dw, sw);
        for (LONG i = 0; i < dh; ++i)
            build_line(SamLine(dst, i, dstPitch), SamLineC(src, i, srcPitch));
    }
}

void checked_stretch_y(const SAM_FAMILY &f, UCHAR *dst, LONG dstPitch, const UCHAR *src,
                       LONG srcPitch, LONG dw, LONG dh, LONG sw, LONG sh)
{
    if (frame_ok(f, dstPitch, srcPitch, dw, dh, sw, sh))
        stretch_y(f, dst, dstPitch, src, srcPitch, dw, dh, sw, sh);
}

void checked_shrink_y(const SAM_FAMILY &f, UCHAR *dst, LONG dstPitch, const UCHAR *src,
                      LONG srcPitch, LONG dw, LONG dh, LONG sw, LONG sh)
{
    if (frame_ok(f, dstPitch, srcPitch, dw, dh, sw, sh))
        shrink_y(f, dst, dstPitch, src, srcPitch, dw, dh, sw, sh);
}

void checked_line(const SAM_FAMILY &f, SAM_SCALE_LINE line, UCHAR *dst, const UCHAR *src, LONG dw,
                  LONG sw)
{
    if (widths_ok(f, dw, sw))
        line(SamRows(), dst, src, dw, sw);
}

} // namespace

// ---- the RGB24 family's line routines --------------------------------------------

// Each source pixel is converted once and its three bytes repeated. The
// pixels are converted a chunk at a time as B G R 0 and written with 32-bit
// stores whose fourth byte the next pixel overwrites; the line's last pixel
// is written byte by byte.
void SamStretchX_UYVY_RGB24(const SAM_ROWS *rows, UCHAR *dst, const UCHAR *src, LONG dstWidth,
                            LONG srcWidth)
{
    StretchSteps st(dstWidth, srcWidth);
    if (st.q == 2 && st.r == 0) { // every pixel twice
        const LONG groups = srcWidth / 4;
        rows->UyvyToRgb24X2(src, dst, groups);
        if (srcWidth % 4 >= 2) {
            UCHAR records[7], rgb[6];
            pair_records(src + 8 * (ptrdiff_t)groups, records);
            YUVtoRGB_Pair(records, rgb, 24);
            UCHAR *out = dst + 24 * (ptrdiff_t)groups;
            for (int k = 0; k < 4; ++k)
                std::memcpy(out + 3 * k, rgb + 3 * (k / 2), 3);
        }
        return;
    }
    UCHAR rgb[4 * kChunk];
    LONG left = dstWidth; // destination pixels still to write
    for (LONG base = 0; base < srcWidth; base += kChunk) {
        const LONG n = srcWidth - base < kChunk ? srcWidth - base : kChunk;
        convert_line(rows, rgb, src + 2 * (ptrdiff_t)base, n, 32);
        for (LONG i = 0; i < n; ++i) {
            const ULONG pixel = load32(rgb + 4 * i);
            for (LONG k = st.next(); k > 0; --k, dst += 3, --left) {
                if (left > 1) {
                    store32(dst, pixel);
                } else {
                    dst[0] = rgb[4 * i];
                    dst[1] = rgb[4 * i + 1];
                    dst[2] = rgb[4 * i + 2];
                }
            }
        }
    }
}

namespace {

// The next `count` samples of a shrink into map (source macro-pixel and luma).
void fill_samples(ShrinkSteps &st, SAM_SAMPLE_MAP *map, LONG count)
{
    map->Pixels = count;
    for (LONG j = 0; j < count; ++j) {
        const LONG s = st.next();
        map->Mp[j] = static_cast<ULONG>(s / 2);
        map->Odd[j] = static_cast<UCHAR>(s & 1);
    }
    SamIndexSamples(map);
}

// Every destination pixel samples one source pixel (its luma, its
// macro-pixel's chroma), the accumulator starting at half the remainder so
// that the samples are centred.
ShrinkSteps centred_samples(LONG dw, LONG sw)
{
    return ShrinkSteps(dw, sw, (sw % dw) / 2);
}

} // namespace

BOOLEAN SamShrinkMap_UYVY_RGB24(SAM_SAMPLE_MAP *map, LONG dstWidth, LONG srcWidth)
{
    if (dstWidth > SAM_SAMPLE_MAP_PIXELS)
        return FALSE;
    ShrinkSteps st = centred_samples(dstWidth, srcWidth);
    fill_samples(st, map, dstWidth);
    return TRUE;
}

// Filtered for 720 -> 640 / 320; otherwise the sampled pixels are converted
// from a map of the samples: the frame's map, or one made here a part of the
// line at a time.
void SamShrinkX_UYVY_RGB24(const SAM_ROWS *rows, UCHAR *dst, const UCHAR *src, LONG dstWidth,
                           LONG srcWidth, const SAM_SAMPLE_MAP *map)
{
    if (filtered_shrink(dstWidth, srcWidth)) {
        UCHAR filtered[2 * 640];
        (dstWidth == 640 ? rows->Filter720To640 : rows->Filter720To320)(src, filtered);
        rows->UyvyToRgb24(filtered, dst, dstWidth / 4);
        return;
    }
    if (map != nullptr) {
        rows->UyvySamplesToRgb24(src, map, dst);
        return;
    }
    ShrinkSteps st = centred_samples(dstWidth, srcWidth);
    SAM_SAMPLE_MAP part;
    for (LONG first = 0; first < dstWidth; first += SAM_SAMPLE_MAP_PIXELS) {
        const LONG left = dstWidth - first;
        const LONG n = left < SAM_SAMPLE_MAP_PIXELS ? left : SAM_SAMPLE_MAP_PIXELS;
        fill_samples(st, &part, n);
        rows->UyvySamplesToRgb24(src, &part, dst + 3 * (ptrdiff_t)first);
    }
}

// ---- exports -------------------------------------------------------------------------

SAM_API void StretchX(UCHAR *dst, const UCHAR *src, LONG dstWidth, LONG srcWidth)
{
    checked_line(kBytes, stretch_bytes, dst, src, dstWidth, srcWidth);
}

SAM_API void ShrinkX(UCHAR *dst, const UCHAR *src, LONG dstWidth, LONG srcWidth)
{
    checked_line(kBytes, shrink_bytes, dst, src, dstWidth, srcWidth);
}

SAM_API void StretchX_UYVY_Copy(UCHAR *dst, const UCHAR *src, LONG dstWidth, LONG srcWidth)
{
    checked_line(kUyvyCopy, stretch_uyvy, dst, src, dstWidth, srcWidth);
}

SAM_API void ShrinkX_UYVY_Copy(UCHAR *dst, const UCHAR *src, LONG dstWidth, LONG srcWidth)
{
    checked_line(kUyvyCopy, shrink_uyvy, dst, src, dstWidth, srcWidth);
}

SAM_API void StretchX_UYVY_Swap(UCHAR *dst, const UCHAR *src, LONG dstWidth, LONG srcWidth)
{
    checked_line(kUyvySwap, stretch_swap, dst, src, dstWidth, srcWidth);
}

SAM_API void ShrinkX_UYVY_Swap(UCHAR *dst, const UCHAR *src, LONG dstWidth, LONG srcWidth)
{
    checked_line(kUyvySwap, shrink_swap, dst, src, dstWidth, srcWidth);
}

SAM_API void StretchX_x3(UCHAR *dst, const UCHAR *src, LONG dstWidth, LONG srcWidth)
{
    checked_line(kX3, stretch_x3, dst, src, dstWidth, srcWidth);
}

SAM_API void ShrinkX_x3(UCHAR *dst, const UCHAR *src, LONG dstWidth, LONG srcWidth)
{
    checked_line(kX3, shrink_x3, dst, src, dstWidth, srcWidth);
}

SAM_API void StretchY(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch, LONG dstWidth,
                      LONG dstHeight, LONG srcWidth, LONG srcHeight)
{
    checked_stretch_y(kBytes, dst, dstPitch, src, srcPitch, dstWidth, dstHeight, srcWidth,
                      srcHeight);
}

SAM_API void ShrinkY(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch, LONG dstWidth,
                     LONG dstHeight, LONG srcWidth, LONG srcHeight)
{
    checked_shrink_y(kBytes, dst, dstPitch, src, srcPitch, dstWidth, dstHeight, srcWidth,
                     srcHeight);
}

SAM_API void StretchY_UYVY_Copy(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
                                LONG dstWidth, LONG dstHeight, LONG srcWidth, LONG srcHeight)
{
    checked_stretch_y(kUyvyCopy, dst, dstPitch, src, srcPitch, dstWidth, dstHeight, srcWidth,
                      srcHeight);
}

SAM_API void ShrinkY_UYVY_Copy(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
                               LONG dstWidth, LONG dstHeight, LONG srcWidth, LONG srcHeight)
{
    checked_shrink_y(kUyvyCopy, dst, dstPitch, src, srcPitch, dstWidth, dstHeight, srcWidth,
                     srcHeight);
}

SAM_API void StretchY_UYVY_Swap(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
                                LONG dstWidth, LONG dstHeight, LONG srcWidth, LONG srcHeight)
{
    checked_stretch_y(kUyvySwap, dst, dstPitch, src, srcPitch, dstWidth, dstHeight, srcWidth,
                      srcHeight);
}

SAM_API void ShrinkY_UYVY_Swap(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
                               LONG dstWidth, LONG dstHeight, LONG srcWidth, LONG srcHeight)
{
    checked_shrink_y(kUyvySwap, dst, dstPitch, src, srcPitch, dstWidth, dstHeight, srcWidth,
                     srcHeight);
}

SAM_API void StretchY_x3(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
                         LONG dstWidth, LONG dstHeight, LONG srcWidth, LONG srcHeight)
{
    checked_stretch_y(kX3, dst, dstPitch, src, srcPitch, dstWidth, dstHeight, srcWidth, srcHeight);
}

SAM_API void ShrinkY_x3(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch, LONG dstWidth,
                        LONG dstHeight, LONG srcWidth, LONG srcHeight)
{
    checked_shrink_y(kX3, dst, dstPitch, src, srcPitch, dstWidth, dstHeight, srcWidth, srcHeight);
}

SAM_API void StretchFrame(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
                          LONG dstWidth, LONG dstHeight, LONG srcWidth, LONG srcHeight)
{
    scale_frame(kBytes, dst, dstPitch, src, srcPitch, dstWidth, dstHeight, srcWidth, srcHeight);
}

SAM_API void StretchFrame_UYVY_Copy(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
                                    LONG dstWidth, LONG dstHeight, LONG srcWidth, LONG srcHeight)
{
    scale_frame(kUyvyCopy, dst, dstPitch, src, srcPitch, dstWidth, dstHeight, srcWidth,
                srcHeight);
}

SAM_API void StretchFrame_UYVY_Swap(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
                                    LONG dstWidth, LONG dstHeight, LONG srcWidth, LONG srcHeight)
{
    scale_frame(kUyvySwap, dst, dstPitch, src, srcPitch, dstWidth, dstHeight, srcWidth,
                srcHeight);
}

SAM_API void StretchFrame_x3(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
                             LONG dstWidth, LONG dstHeight, LONG srcWidth, LONG srcHeight)
{
    scale_frame(kX3, dst, dstPitch, src, srcPitch, dstWidth, dstHeight, srcWidth, srcHeight);
}

SAM_API void StretchFrame_UYVY_RGB24(UCHAR *dst, LONG dstPitch, const UCHAR *src, LONG srcPitch,
                                     LONG dstWidth, LONG dstHeight, LONG srcWidth,
                                     LONG srcHeight)
{
    scale_frame(kUyvyRgb24, dst, dstPitch, src, srcPitch, dstWidth, dstHeight, srcWidth,
                srcHeight);
}
