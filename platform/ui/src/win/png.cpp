/* PNG files of windows and bitmaps through Qt's image writer. */
#include <QImage>

#include <cstdio>
#include <cstring>
#include <string>

#include "internal.h"
#include "ui/png.h"

namespace {

// Writes a widget's picture, a bitmap or the bitmap selected into a device context as PNG, each
// ending in Save. Save writes to the path plus ".tmp" and renames that only once it is complete,
// so a failed write leaves no partial picture under the final name.
BOOL Save(const QImage &image, LPCSTR path)
{
    if (image.isNull() || path == nullptr || path[0] == '\0')
        return FALSE;
    std::string temporary = std::string(path) + ".tmp";
    if (!image.save(QString::fromUtf8(temporary.c_str()), "PNG")) {
        std::remove(temporary.c_str());
        return FALSE;
    }
    if (std::rename(temporary.c_str(), path) != 0) {
        std::remove(temporary.c_str());
        return FALSE;
    }
    return TRUE;
}

} // namespace

extern "C" {

BOOL UiSaveWindowPng(HWND hwnd, LPCSTR path)
{
    orv::ui::Window *w = orv::ui::FromHandle(hwnd);
    if (w == nullptr || !w->widget)
        return FALSE;
    return Save(w->widget->grab().toImage(), path);
}

BOOL UiSaveBitmapPng(HBITMAP bitmap, LPCSTR path)
{
    BITMAP bm{};
    if (GetObject(bitmap, sizeof(bm), &bm) == 0 || bm.bmWidth <= 0 || bm.bmHeight <= 0)
        return FALSE;
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr)
        return FALSE;
    BITMAPINFO info{};
    // The negative height asks for rows from the top down, as QImage stores them. At 32 bits a row
    // is exactly width times 4 bytes, without padding, so GetDIBits can fill the image's buffer
    // directly.
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), bm.bmWidth, -bm.bmHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    QImage image(bm.bmWidth, bm.bmHeight, QImage::Format_RGB32);
    int rows = GetDIBits(dc, bitmap, 0, static_cast<UINT>(bm.bmHeight), image.bits(), &info, DIB_RGB_COLORS);
    DeleteDC(dc);
    if (rows != bm.bmHeight)
        return FALSE;
    // BI_RGB leaves the fourth byte of a pixel undefined, while Format_RGB32 expects 0xFF there.
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<uint32_t *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] |= 0xFF000000u;
    }
    return Save(image, path);
}

BOOL UiSaveDcPng(HDC dc, LPCSTR path)
{
    HGDIOBJ bitmap = GetCurrentObject(dc, OBJ_BITMAP);
    return bitmap != nullptr && UiSaveBitmapPng(bitmap, path);
}

} // extern "C"
