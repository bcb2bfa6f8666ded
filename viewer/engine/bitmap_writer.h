// The picture writers that start from bitmaps of the drawing layer: a BMP
// file to a JPEG file, a bitmap to a packed DIB, and a bitmap to an RGB24
// buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "ui/winbase.h"
#include "ui/wingdi.h"
#include "ui/winuser.h"

namespace engine {

// A packed DIB (global memory: the 40-byte header, the colour table for 1 to 8
// bits a pixel, the rows) of the bitmap, realised with the palette (the
// default palette when none); NULL for BI_BITFIELDS or when a step fails.
// The caller frees it with GlobalFree.
HGLOBAL DibFromBitmap(HBITMAP bitmap, DWORD compression, HPALETTE palette);

// Loads the BMP file and, when `write`, writes it as a JPEG of quality 100.
// The result is the JPEG writer's: false leaves no JPEG behind, and the BMP
// file is never touched.
bool SaveBitmapFileAsJpeg(const char *bmp_path, const char *jpeg_path, bool write);

// The bitmap as top-down B, G, R rows without padding (width x height x 3
// bytes); the bitmap is deleted. Null when no drawing context can be made.
std::unique_ptr<uint8_t[]> BitmapToRgb24(HBITMAP bitmap);

}  // namespace engine
