/*
 * Converts GDI bitmaps into packed DIBs, JPEG files and plain 24-bit pixel arrays. The JPEG path
 * loads a bitmap file, turns it into a DIB block in global memory and passes that block to the
 * JPEG writer; the pixel array is made on a path of its own. Ownership differs: DibFromBitmap
 * leaves the bitmap to its caller, who must also free the returned block, while BitmapToRgb24
 * deletes the bitmap it is given.
 */
#include "engine/bitmap_writer.h"

#include <cstring>
#include <string>

#include "engine/snapshot_writer.h"

namespace engine {

HGLOBAL DibFromBitmap(HBITMAP bitmap, DWORD compression, HPALETTE palette)
{
    // BI_BITFIELDS needs colour masks after the header, and the head computed below has no room
    // for them.
    if (compression == BI_BITFIELDS || bitmap == nullptr)
        return nullptr;
    if (palette == nullptr)
        palette = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
    BITMAP bm{};
    if (GetObject(bitmap, sizeof bm, &bm) == 0 || bm.bmWidth <= 0 || bm.bmHeight <= 0)
        return nullptr;
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = bm.bmWidth;
    h.biHeight = bm.bmHeight;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bm.bmPlanes * bm.bmBitsPixel);
    h.biCompression = compression;
    // An 8-bit bitmap has 256 colour entries, so its head is 40 + 1024 bytes; above 8 bits there
    // is no table.
    const size_t entries = h.biBitCount <= 8 ? size_t{1} << h.biBitCount : 0;
    const size_t head = sizeof h + entries * sizeof(RGBQUAD);

    HDC screen = GetDC(nullptr);
    if (screen == nullptr)
        return nullptr;
    HPALETTE old = SelectPalette(screen, palette, FALSE);
    RealizePalette(screen);
    HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, head);
    bool ok = block != nullptr;
    if (ok) {
        auto *info = static_cast<BITMAPINFO *>(GlobalLock(block));
        info->bmiHeader = h;
        // the system fills in the image size
        ok = GetDIBits(screen, bitmap, 0, static_cast<UINT>(h.biHeight), nullptr, info, DIB_RGB_COLORS) != 0;
        if (ok && info->bmiHeader.biSizeImage == 0) {
            // Rows are padded to 4 bytes: at 24 bits a width of 5 gives (120 + 31) / 32 * 4 = 16
            // bytes.
            size_t size = (static_cast<size_t>(h.biBitCount) * h.biWidth + 31) / 32 * 4 * h.biHeight;
            if (compression != BI_RGB)
                size = size * 3 / 2;
            info->bmiHeader.biSizeImage = static_cast<DWORD>(size);
        }
        const size_t image = ok ? info->bmiHeader.biSizeImage : 0;
        GlobalUnlock(block);
        // A failed growth leaves the old block valid, so block changes only on success and the
        // cleanup below frees whichever one is held.
        HGLOBAL grown = ok ? GlobalReAlloc(block, head + image, GMEM_ZEROINIT) : nullptr;
        ok = grown != nullptr;
        if (ok) {
            block = grown;
            auto *bytes = static_cast<uint8_t *>(GlobalLock(block));
            ok = GetDIBits(screen, bitmap, 0, static_cast<UINT>(h.biHeight), bytes + head,
                           reinterpret_cast<BITMAPINFO *>(bytes), DIB_RGB_COLORS) != 0;
            GlobalUnlock(block);
        }
        if (!ok) {
            GlobalFree(block);
            block = nullptr;
        }
    }
    SelectPalette(screen, old, FALSE);
    ReleaseDC(nullptr, screen);
    return block;
}

bool SaveBitmapFileAsJpeg(const char *bmp_path, const char *jpeg_path, bool write)
{
    if (bmp_path == nullptr || jpeg_path == nullptr)
        return false;
    auto bitmap = static_cast<HBITMAP>(LoadImage(nullptr, bmp_path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    if (bitmap == nullptr)
        return false;
    HGLOBAL dib = DibFromBitmap(bitmap, BI_RGB, nullptr);
    bool ok = dib != nullptr;
    // Without write the call only tells whether the file loads and converts.
    if (ok && write) {
        std::string error;
        ok = SaveDibAsJpeg(GlobalLock(dib), GlobalSize(dib), 100, jpeg_path, &error);
        GlobalUnlock(dib);
    }
    if (dib != nullptr)
        GlobalFree(dib);
    DeleteObject(bitmap);
    return ok;
}

std::unique_ptr<uint8_t[]> BitmapToRgb24(HBITMAP bitmap)
{
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) {
        DeleteObject(bitmap);
        return nullptr;
    }
    BITMAP bm{};
    GetObject(bitmap, sizeof bm, &bm);
    const int w = bm.bmWidth > 0 ? bm.bmWidth : 0, h = bm.bmHeight > 0 ? bm.bmHeight : 0;
    // The array is zeroed, so when the copy cannot be set up the caller gets black pixels, not
    // null; the extra byte keeps it from being empty.
    std::unique_ptr<uint8_t[]> rgb(new uint8_t[static_cast<size_t>(w) * h * 3 + 1]());
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;  // bottom-up
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a row is exactly w * 4 bytes, with no padding to skip.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP section = w > 0 && h > 0 ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    HDC source = section != nullptr ? CreateCompatibleDC(dc) : nullptr;
    if (section != nullptr && source != nullptr && bits != nullptr) {
        HGDIOBJ old_target = SelectObject(dc, section);
        HGDIOBJ old_source = SelectObject(source, bitmap);
        BitBlt(dc, 0, 0, w, h, source, 0, 0, SRCCOPY);
        // GDI may batch the copy, and the section's memory must not be read before it is done.
        GdiFlush();
        const auto *pixels = static_cast<const uint8_t *>(bits);
        uint8_t *out = rgb.get();
        for (int row = h - 1; row >= 0; --row) {  // the last row in memory is the picture's top
            const uint8_t *s = pixels + static_cast<size_t>(row) * w * 4;
            // Three of the four bytes are kept, in the DIB's order: blue, green, red.
            for (int x = 0; x < w; ++x, out += 3)
                std::memcpy(out, s + 4 * x, 3);
        }
        // A bitmap still selected into a DC cannot be deleted, so the old objects are put back
        // first.
        SelectObject(source, old_source);
        SelectObject(dc, old_target);
    }
    if (source != nullptr)
        DeleteDC(source);
    if (section != nullptr)
        DeleteObject(section);
    DeleteDC(dc);
    DeleteObject(bitmap);
    return rgb;
}

}  // namespace engine
