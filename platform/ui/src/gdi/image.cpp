/* Bitmaps and DIB sections: creation, reading and writing rows in any DIB
 * format, colour tables, and loading BMP files. */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gdi_internal.h"
#include "ui/test.h"

namespace orv::gdi {

// Turns BMP bytes and caller-supplied descriptions into registered bitmaps, and moves pixels
// between those bitmaps and caller memory. The creation paths fill a Surface first and then give
// it to NewBitmap, which takes the storage and returns the handle. Loading runs from LoadImage
// through ReadFile to GdiLoadBitmapFromMemory, where ParseBmp builds a surface in the file's own
// depth and CopyPixels converts it unless a DIB section was asked for. Where raw values differ in
// meaning, pixels pass through a colour: ColorOf on the source, RawOf on the target. The pointer
// below starts null and has to be set before LoadImage can find a bitmap by resource name.
std::string (*resource_bitmap_path)(LPCSTR name) = nullptr;

namespace {

// Takes over the surface's storage and makes the bitmap findable by handle. The dib flag later
// decides whether the colour table calls accept the bitmap and whether GetObject reveals its bits.
HBITMAP NewBitmap(Surface &&surface, bool dib)
{
    Bitmap *bitmap = new Bitmap;
    bitmap->type = OBJ_BITMAP;
    bitmap->surface = std::move(surface);
    // bits is a raw pointer into storage, so it is derived again once the storage has reached its
    // final owner.
    bitmap->surface.bits = bitmap->surface.storage.data();
    bitmap->dib = dib;
    return Register(bitmap);
}

/* Copies every pixel of one surface into another of the same size,
 * converting through colours (raw values when the formats agree). */
void CopyPixels(const Surface &from, Surface &to)
{
    // Raw values may be copied unchanged only if they mean the same colour on both sides: equal
    // depth, equal mono flag and, for a palette format of 8 bits or less, equal palettes. The
    // reserved byte of a palette entry does not count.
    bool same = from.bpp == to.bpp && from.mono == to.mono &&
                (from.bpp > 8 || from.mono ||
                 std::equal(from.palette.begin(), from.palette.end(), to.palette.begin(), to.palette.end(),
                            [](const RGBQUAD &a, const RGBQUAD &b) {
                                return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue;
                            }));
    // Remembers the last conversion, so a run of equal pixels costs one palette search or colour
    // conversion instead of one per pixel.
    uint32_t last_in = 0xFFFFFFFFu, last_out = 0;
    for (int y = 0; y < to.height && y < from.height; ++y)
        for (int x = 0; x < to.width && x < from.width; ++x) {
            uint32_t raw = from.Get(x, y);
            if (!same) {
                if (raw != last_in) {
                    last_in = raw;
                    last_out = to.RawOf(from.ColorOf(raw));
                }
                raw = last_out;
            }
            to.Set(x, y, raw);
        }
}

// Scales the bits under a mask to 0..255, rounded to nearest. With mask 0x07E0 the shift is 5 and
// max is 63, so a field of 32 gives (32 * 255 + 31) / 63 = 130.
uint32_t Extract(uint32_t value, uint32_t mask)
{
    // A zero mask has no lowest set bit, so the shift loop below would run past the width of the
    // value.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0)
        ++shift;
    uint32_t field = (value & mask) >> shift;
    uint32_t max = mask >> shift;
    return max == 0 ? 0 : (field * 255u + max / 2) / max;
}

// Builds the value low byte first, whatever the alignment of p or the byte order of the machine.
// The caller has to check that the bytes exist, and four is the most that fit.
uint32_t ReadLe(const uint8_t *p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

/* A BMP file as a surface of its own depth (bit fields other than 5-5-5 and
 * B, G, R, x become 32 bits). False for anything malformed. */
bool ParseBmp(const std::vector<uint8_t> &file, Surface &out)
{
    // 14 bytes of file header plus 12 for the smallest info header. This check covers the fixed
    // reads up to the end of a core header, so those need no further test.
    if (file.size() < 14 + 12 || file[0] != 'B' || file[1] != 'M')
        return false;
    uint32_t offbits = ReadLe(&file[10], 4);
    const uint8_t *h = &file[14];
    size_t available = file.size() - 14;
    uint32_t header_size = ReadLe(h, 4);
    int width, height, bpp;
    uint32_t compression = BI_RGB, colors_used = 0;
    // The 12-byte core header keeps 16-bit sizes, has no compression field and is followed by
    // 3-byte colour entries instead of 4-byte ones.
    bool core = header_size == 12;
    if (core) {
        width = static_cast<int>(ReadLe(h + 4, 2));
        // Passing through int16_t keeps the sign: 0xFFF6 becomes -10, a top-down image of 10 rows,
        // not 65526.
        height = static_cast<int>(static_cast<int16_t>(ReadLe(h + 6, 2)));
        bpp = static_cast<int>(ReadLe(h + 10, 2));
    } else {
        // The reads below reach byte 36 of the header, and later offsets are built from
        // header_size, so it has to be at least 40 and lie inside the file.
        if (header_size < 40 || header_size > available)
            return false;
        width = static_cast<int32_t>(ReadLe(h + 4, 4));
        height = static_cast<int32_t>(ReadLe(h + 8, 4));
        bpp = static_cast<int>(ReadLe(h + 14, 2));
        compression = ReadLe(h + 16, 4);
        colors_used = ReadLe(h + 32, 4);
    }
    // The limits also keep the arithmetic below in range: the height can be negated, and a row at
    // 32 bits takes at most 32768 * 4 = 131072 bytes.
    if (width <= 0 || width > 32768 || height == 0 || height > 32768 || height < -32768)
        return false;
    bool topdown = height < 0;
    int rows = topdown ? -height : height;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return false;
    uint32_t masks[3] = {0, 0, 0};
    size_t table_offset = 14 + header_size;
    if (compression == BI_BITFIELDS) {
        if (bpp != 16 && bpp != 32)
            return false;
        // The masks begin at file byte 54 in both common cases. After a 40-byte header they follow
        // it and push the colour table on by 12 bytes; from 52 bytes upward they are part of the
        // header, so the table does not move.
        size_t mask_offset = header_size >= 52 ? 14 + 40 : table_offset;
        if (mask_offset + 12 > file.size())
            return false;
        for (int i = 0; i < 3; ++i)
            masks[i] = ReadLe(&file[mask_offset + 4 * i], 4);
        if (header_size == 40)
            table_offset += 12;
    } else if (compression != BI_RGB) {
        return false;
    }
    int entries = 0;
    if (bpp <= 8) {
        entries = 1 << bpp;
        // Zero means a full table, for example 16 entries at 4 bits. A larger count than the depth
        // can index is refused.
        if (colors_used != 0) {
            if (colors_used > static_cast<uint32_t>(entries))
                return false;
            entries = static_cast<int>(colors_used);
        }
    }
    size_t entry_size = core ? 3 : 4;
    if (table_offset + entries * entry_size > file.size())
        return false;
    size_t stride = static_cast<size_t>(Surface::Stride(width, bpp));
    // The pixel data may not overlap the headers or the table. offbits is compared with the file
    // size before the subtraction, which would wrap if offbits were larger.
    if (offbits < table_offset || offbits > file.size() || stride * rows > file.size() - offbits)
        return false;

    // These masks describe the layouts that plain 16 and 32 bit surfaces already use, so the rows
    // can be copied as they are. Others, such as 5-6-5, are expanded below.
    bool keep = compression == BI_RGB || (bpp == 16 && masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x1F) ||
                (bpp == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF);
    Surface source;
    source.width = width;
    source.height = rows;
    source.bpp = bpp;
    source.stride = static_cast<int>(stride);
    source.topdown = topdown;
    // source is a view into the file buffer and owns no pixels, so it may not outlive that buffer.
    // The cast is needed because bits is not const; source is only read here.
    source.bits = const_cast<uint8_t *>(&file[offbits]);
    for (int i = 0; i < entries; ++i) {
        const uint8_t *e = &file[table_offset + i * entry_size];
        source.palette.push_back(RGBQUAD{e[0], e[1], e[2], 0});
    }
    // Short tables are filled up with black, so an index beyond the stored entries still finds a
    // colour.
    if (bpp <= 8)
        source.palette.resize(size_t(1) << bpp, RGBQUAD{0, 0, 0, 0});
    if (keep) {
        if (!out.Allocate(width, rows, bpp))
            return false;
        out.palette = source.palette;
        // Rows are copied one by one through Row because source follows the file's row order,
        // while out keeps the order that Allocate gave it.
        for (int y = 0; y < rows; ++y)
            std::memcpy(out.Row(y), source.Row(y), stride);
        // The fourth byte of a 32-bit pixel carries no colour here. Clearing it gives equal
        // colours equal raw values.
        if (bpp == 32)
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < width; ++x)
                    out.Row(y)[4 * x + 3] = 0;
        return true;
    }
    if (!out.Allocate(width, rows, 32))
        return false;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t v = source.Get(x, y);
            // Packs the three scaled fields as red, green, blue from the high byte down. The 5-6-5
            // value 0xFFE0 has fields 31, 63 and 0, giving 0xFFFF00.
            out.Set(x, y, (Extract(v, masks[0]) << 16) | (Extract(v, masks[1]) << 8) | Extract(v, masks[2]));
        }
    return true;
}

// Measures the file by seeking to its end, then reads it in one call. Sizes above 256 MiB fail. An
// empty file succeeds with empty data, which ParseBmp then rejects.
bool ReadFile(const char *path, std::vector<uint8_t> &data)
{
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(f) : -1;
    // A failed ftell yields -1 and is caught by the size test. The seek back to the start has to
    // succeed before the read.
    ok = ok && size >= 0 && size <= (256L << 20) && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        data.resize(static_cast<size_t>(size));
        ok = data.empty() || std::fread(data.data(), 1, data.size(), f) == data.size();
    }
    std::fclose(f);
    return ok;
}

} // namespace

} // namespace orv::gdi

using namespace orv::gdi;

extern "C" {

HBITMAP CreateBitmap(int w, int h, UINT planes, UINT bpp, const void *bits)
{
    Surface s;
    if (planes != 1 || !s.Allocate(w, h, static_cast<int>(bpp)))
        return nullptr;
    s.mono = bpp == 1;
    s.topdown = true;
    if (bits != nullptr) {
        /* Device bitmap rows: top-down, each padded to 2 bytes. */
        size_t row_bytes = static_cast<size_t>((w * static_cast<int>(bpp) + 15) / 16) * 2;
        // A row of 10 pixels at 1 bit takes (10 + 15) / 16 * 2 = 2 bytes in the caller's buffer,
        // which can differ from the surface's stride. The min keeps the copy inside the surface's
        // row.
        for (int y = 0; y < h; ++y)
            std::memcpy(s.Row(y), static_cast<const uint8_t *>(bits) + y * row_bytes,
                        std::min<size_t>(row_bytes, static_cast<size_t>(s.stride)));
    }
    return NewBitmap(std::move(s), false);
}

// A memory context passes on the depth, mono flag and palette of its selected bitmap. A new one
// still holds its 1x1 mono bitmap, so calling this before selecting a colour bitmap gives a mono
// result. Other contexts give 32 bits.
HBITMAP CreateCompatibleBitmap(HDC handle, int w, int h)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr)
        return nullptr;
    int bpp = 32;
    const Surface *current = dc->memory ? dc->TargetSurface() : nullptr;
    if (current != nullptr)
        bpp = current->bpp;
    Surface s;
    if (!s.Allocate(w, h, bpp))
        return nullptr;
    if (current != nullptr) {
        s.mono = current->mono;
        s.palette = current->palette;
    }
    return NewBitmap(std::move(s), false);
}

// Allocates a bitmap whose pixels the caller may address directly through *bits. That pointer
// refers to the bitmap's own storage and dies with it.
HBITMAP CreateDIBSection(HDC handle, const BITMAPINFO *info, UINT usage, void **bits, HANDLE section, DWORD)
{
    // Cleared before the checks, so a failed call leaves null and not an old pointer.
    if (bits != nullptr)
        *bits = nullptr;
    if (info == nullptr || section != nullptr || (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS))
        return nullptr;
    int entries = 0;
    if (!CheckDibHeader(info->bmiHeader, entries))
        return nullptr;
    // Placed after the argument checks, so a call that is invalid anyway does not use up a failure
    // requested by a test.
    if (ConsumeFailure(fail_dib_sections))
        return nullptr;
    const BITMAPINFOHEADER &h = info->bmiHeader;
    Surface s;
    int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    if (!s.Allocate(h.biWidth, rows, h.biBitCount))
        return nullptr;
    s.topdown = h.biHeight < 0;
    if (s.bpp <= 8) {
        const uint8_t *table = reinterpret_cast<const uint8_t *>(info) + h.biSize;
        Dc *dc = AsDc(handle);
        for (int i = 0; i < entries; ++i) {
            if (usage == DIB_RGB_COLORS) {
                s.palette[static_cast<size_t>(i)] = reinterpret_cast<const RGBQUAD *>(table)[i];
            } else {
                // With DIB_PAL_COLORS the table holds 16-bit indexes into the palette selected in
                // the context. Without a context or palette, or with an index past its end, the
                // entry becomes black.
                WORD index = reinterpret_cast<const WORD *>(table)[i];
                PALETTEENTRY e{0, 0, 0, 0};
                if (dc != nullptr && dc->state.palette != nullptr && index < dc->state.palette->entries.size())
                    e = dc->state.palette->entries[index];
                s.palette[static_cast<size_t>(i)] = RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0};
            }
        }
        // Entries the header did not supply are set to black, replacing what Allocate put there.
        for (size_t i = static_cast<size_t>(entries); i < s.palette.size(); ++i)
            s.palette[i] = RGBQUAD{0, 0, 0, 0};
    }
    HBITMAP bitmap = NewBitmap(std::move(s), true);
    // Read from the registered bitmap, because s was moved from in the line above.
    if (bits != nullptr)
        *bits = As<Bitmap>(bitmap, OBJ_BITMAP)->surface.bits;
    return bitmap;
}

// Copies rows from the top, each padded to 2 bytes, and may stop inside a row. For a 10x3 bitmap
// at 1 bit a count of 5 copies 2, 2 and 1 bytes. Returns the number of bytes written.
LONG GetBitmapBits(HBITMAP handle, LONG count, LPVOID bits)
{
    Bitmap *bitmap = As<Bitmap>(handle, OBJ_BITMAP);
    if (bitmap == nullptr || bits == nullptr || count <= 0)
        return 0;
    const Surface &s = bitmap->surface;
    size_t row_bytes = static_cast<size_t>((s.width * s.bpp + 15) / 16) * 2;
    LONG copied = 0;
    for (int y = 0; y < s.height && copied < count; ++y) {
        size_t n = std::min<size_t>(row_bytes, static_cast<size_t>(count - copied));
        std::memcpy(static_cast<uint8_t *>(bits) + copied, s.Row(y), std::min<size_t>(n, static_cast<size_t>(s.stride)));
        copied += static_cast<LONG>(n);
    }
    return copied;
}

// Works in three ways. Null bits with a zero bit count describes the bitmap in the header; null
// bits with a depth set fills in the colour table and image size; otherwise the requested scan
// lines are converted too. No scaling is done, so a nonzero width has to match the bitmap's.
int GetDIBits(HDC dc, HBITMAP handle, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage)
{
    Bitmap *bitmap = As<Bitmap>(handle, OBJ_BITMAP);
    if (bitmap == nullptr || info == nullptr || AsDc(dc) == nullptr || usage != DIB_RGB_COLORS ||
        info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER))
        return 0;
    const Surface &s = bitmap->surface;
    BITMAPINFOHEADER &h = info->bmiHeader;
    if (bits == nullptr && h.biBitCount == 0) {
        h.biWidth = s.width;
        h.biHeight = s.height;
        h.biPlanes = 1;
        h.biBitCount = static_cast<WORD>(s.bpp);
        h.biCompression = BI_RGB;
        h.biSizeImage = static_cast<DWORD>(s.stride * s.height);
        h.biClrUsed = 0;
        h.biClrImportant = 0;
        return 1;
    }
    int bpp = h.biBitCount;
    if ((bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) || h.biCompression != BI_RGB)
        return 0;
    int width = h.biWidth != 0 ? h.biWidth : s.width;
    if (width != s.width)
        return 0;
    // out describes the requested format but has no pixels of its own; it serves as the pattern
    // for the row views below.
    Surface out;
    out.width = s.width;
    out.height = s.height;
    out.bpp = bpp;
    out.stride = Surface::Stride(s.width, bpp);
    out.topdown = h.biHeight < 0;
    if (bpp <= 8) {
        if (bpp == s.bpp && !s.mono)
            out.palette = s.palette;
        else
            out.palette = DefaultPalette(bpp);
        RGBQUAD *table = reinterpret_cast<RGBQUAD *>(reinterpret_cast<uint8_t *>(info) + h.biSize);
        // Written before bits is tested, so a call with null bits gets the table too. The caller
        // has to leave room behind the header for the full table of this depth, whatever biClrUsed
        // says.
        std::copy(out.palette.begin(), out.palette.end(), table);
    }
    // The size for the full height, not for the lines requested, so a first call can be used to
    // size a buffer.
    h.biSizeImage = static_cast<DWORD>(out.stride * s.height);
    if (bits == nullptr)
        return 1;
    if (start >= static_cast<UINT>(s.height))
        return 0;
    // start is already known to be below the height, so the subtraction cannot wrap.
    lines = std::min<UINT>(lines, static_cast<UINT>(s.height) - start);
    /* Output row k (memory order) is scan line start + k: counted from the
     * bottom for a bottom-up request, from the top for a top-down one. */
    uint32_t last_in = 0xFFFFFFFFu, last_out = 0;
    // A mono source is converted even at equal depth, because out then carries the default palette
    // and not the bitmap's.
    bool same = bpp == s.bpp && !s.mono && (bpp > 8 || out.palette.size() == s.palette.size());
    for (UINT k = 0; k < lines; ++k) {
        // For a height of 10 and start 2, the first output row is picture row 7 bottom-up (10 - 1
        // - 2) and row 2 top-down.
        int picture_row = out.topdown ? static_cast<int>(start + k) : s.height - 1 - static_cast<int>(start + k);
        uint8_t *row = static_cast<uint8_t *>(bits) + static_cast<size_t>(k) * out.stride;
        // Clears padding bytes and unused bits at the end of the row, which the pixel loop does
        // not write.
        std::memset(row, 0, static_cast<size_t>(out.stride));
        // A view of one row placed on the caller's memory. With a height of 1, row 0 is that
        // memory in either row order.
        Surface line = out;
        line.palette = out.palette;
        line.height = 1;
        line.bits = row;
        for (int x = 0; x < s.width; ++x) {
            uint32_t raw = s.Get(x, picture_row);
            if (!same) {
                if (raw != last_in) {
                    last_in = raw;
                    last_out = line.RawOf(s.ColorOf(raw));
                }
                raw = last_out;
            }
            line.Set(x, 0, raw);
        }
    }
    return static_cast<int>(lines);
}

// Writes scan lines from the caller's buffer, converting each pixel by colour. The result counts
// the lines taken from the buffer, including those that fall outside the bitmap.
int SetDIBits(HDC, HBITMAP handle, UINT start, UINT lines, const void *bits, const BITMAPINFO *info, UINT usage)
{
    Bitmap *bitmap = As<Bitmap>(handle, OBJ_BITMAP);
    Surface view;
    if (bitmap == nullptr || !ViewDib(info, bits, usage, view))
        return 0;
    Surface &s = bitmap->surface;
    if (view.width != s.width || start >= static_cast<UINT>(view.height))
        return 0;
    lines = std::min<UINT>(lines, static_cast<UINT>(view.height) - start);
    int full = view.height;
    // The buffer holds just the lines passed, not the full image, so the view is cut to that
    // height. The full height is kept for placing rows in the picture.
    view.height = static_cast<int>(lines);
    for (UINT k = 0; k < lines; ++k) {
        int scan = static_cast<int>(start + k);
        int target_row = view.topdown ? scan : full - 1 - scan;
        if (target_row < 0 || target_row >= s.height)
            continue;
        // With full height 10, start 2 and 3 lines bottom-up, k = 0 goes to target row 7 and comes
        // from view row 2, the bottom row of the view and the first in memory.
        int view_row = view.topdown ? static_cast<int>(k) : static_cast<int>(lines - 1 - k);
        for (int x = 0; x < s.width; ++x)
            s.Set(x, target_row, s.RawOf(view.ColorOf(view.Get(x, view_row))));
    }
    return static_cast<int>(lines);
}

// Works on the bitmap selected in the context, and just for DIB sections. A range that runs past
// the table is cut, and the return value tells how many entries were copied.
UINT GetDIBColorTable(HDC handle, UINT start, UINT count, RGBQUAD *colors)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr || colors == nullptr || dc->state.bitmap == nullptr || !dc->state.bitmap->dib)
        return 0;
    const auto &palette = dc->state.bitmap->surface.palette;
    if (start >= palette.size())
        return 0;
    UINT n = std::min<UINT>(count, static_cast<UINT>(palette.size()) - start);
    std::copy_n(palette.begin() + start, n, colors);
    return n;
}

// Changes the table in place and leaves the pixels alone, so existing indexes take on the new
// colours.
UINT SetDIBColorTable(HDC handle, UINT start, UINT count, const RGBQUAD *colors)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr || colors == nullptr || dc->state.bitmap == nullptr || !dc->state.bitmap->dib)
        return 0;
    auto &palette = dc->state.bitmap->surface.palette;
    if (start >= palette.size())
        return 0;
    UINT n = std::min<UINT>(count, static_cast<UINT>(palette.size()) - start);
    std::copy_n(colors, n, palette.begin() + start);
    return n;
}

// Finds a path and loads the BMP behind it. The requested width and height are ignored, so the
// bitmap keeps the file's size.
HANDLE LoadImage(HINSTANCE, LPCSTR name, UINT type, int, int, UINT flags)
{
    if (name == nullptr || type != IMAGE_BITMAP)
        return nullptr;
    std::string path;
    if (flags & LR_LOADFROMFILE) {
        // An integer resource id is packed into the pointer itself and cannot be read as a string.
        if (IS_INTRESOURCE(name))
            return nullptr;
        path = name;
    } else {
        if (resource_bitmap_path == nullptr)
            return nullptr;
        path = resource_bitmap_path(name);
        if (path.empty())
            return nullptr;
    }
    std::vector<uint8_t> file;
    if (!ReadFile(path.c_str(), file))
        return nullptr;
    return GdiLoadBitmapFromMemory(file.data(), file.size(), flags);
}

// Null data with size zero passes the first test and then fails in ParseBmp for want of a header.
// LR_MONOCHROME is tested before LR_CREATEDIBSECTION and wins if both are set; with neither, the
// result is a 32-bit device bitmap.
HBITMAP GdiLoadBitmapFromMemory(const void *data, SIZE_T size, UINT flags)
{
    if (data == nullptr && size != 0)
        return nullptr;
    const auto *bytes = static_cast<const uint8_t *>(data);
    std::vector<uint8_t> file(bytes, bytes + size);
    Surface loaded;
    if (!ParseBmp(file, loaded))
        return nullptr;
    if (flags & LR_MONOCHROME) {
        Surface mono;
        if (!mono.Allocate(loaded.width, loaded.height, 1))
            return nullptr;
        mono.mono = true;
        CopyPixels(loaded, mono);
        return NewBitmap(std::move(mono), false);
    }
    // The parsed surface is handed over unconverted, so a DIB section keeps its depth and colour
    // table.
    if (flags & LR_CREATEDIBSECTION)
        return NewBitmap(std::move(loaded), true);
    Surface device;
    if (!device.Allocate(loaded.width, loaded.height, 32))
        return nullptr;
    CopyPixels(loaded, device);
    return NewBitmap(std::move(device), false);
}

HBITMAP LoadBitmap(HINSTANCE instance, LPCSTR name) { return LoadImage(instance, name, IMAGE_BITMAP, 0, 0, 0); }

} // extern "C"
