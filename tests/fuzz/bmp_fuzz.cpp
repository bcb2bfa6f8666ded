// BMP files as the drawing layer loads them (skin pictures come from a
// launcher's CD folder): any bytes give a bitmap or NULL, and a bitmap reads
// back at every depth without touching memory outside its rows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ui/test.h"
#include "ui/wingdi.h"
#include "ui/winuser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    UINT flags = size > 0 && (data[size - 1] & 1) ? LR_CREATEDIBSECTION : 0;
    HBITMAP bitmap = GdiLoadBitmapFromMemory(data, size, flags);
    if (bitmap == nullptr)
        return 0;
    BITMAP bm{};
    GetObject(bitmap, sizeof(bm), &bm);
    HDC dc = CreateCompatibleDC(nullptr);
    if (bm.bmWidth <= 256 && bm.bmHeight <= 256) {
        for (WORD bpp : {1, 8, 24}) {
            struct {
                BITMAPINFOHEADER header;
                RGBQUAD colors[256];
            } info{};
            info.header = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), bm.bmWidth, bm.bmHeight, 1, bpp, BI_RGB, 0, 0, 0, 0, 0};
            std::vector<uint8_t> rows(static_cast<size_t>((bm.bmWidth * bpp + 31) / 32 * 4) * bm.bmHeight);
            GetDIBits(dc, bitmap, 0, static_cast<UINT>(bm.bmHeight), rows.data(),
                      reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS);
        }
    }
    DeleteDC(dc);
    DeleteObject(bitmap);
    return 0;
}
