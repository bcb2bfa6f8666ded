/*
 * Converts a held picture from its camera layout into packed RGB, three bytes per pixel with the
 * top row first. ToRgb checks the dimensions, then picks the layout from the header and checks the
 * byte count before reading a pixel, so the loops need no bounds checks. YUV pixels pass through
 * YuvToRgb, while uncompressed RGB is only reordered. After a failure the picture may already be
 * resized and black, so its content counts only when the result is true.
 */
#include "picture.h"

#include <algorithm>
#include <cstdlib>

namespace orvstill {
namespace {

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Fixed-point conversion scaled by 256; adding 128 rounds before the shift. With u = v = 128, y =
// 16 gives 0 and y = 235 gives 65390 >> 8 = 255. A y of 255 gives 278, which is why the results
// are clamped.
void YuvToRgb(int y, int u, int v, uint8_t *out)
{
    const int c = 298 * (y - 16), d = u - 128, e = v - 128;
    out[0] = Clamp((c + 409 * e + 128) >> 8);
    out[1] = Clamp((c - 100 * d - 208 * e + 128) >> 8);
    out[2] = Clamp((c + 516 * d + 128) >> 8);
}

} // namespace

bool ToRgb(const KS_BITMAPINFOHEADER &format, const uint8_t *data, size_t size, RgbPicture *picture,
           std::string *why)
{
    const int width = format.biWidth, height = std::abs(format.biHeight);
    // The limit also bounds the output buffer: 8192 x 8192 x 3 is 192 MiB.
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) {
        *why = "the picture has no sensible size";
        return false;
    }
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    picture->width = width;
    picture->height = height;
    picture->rgb.assign(w * h * 3, 0);
    uint8_t *out = picture->rgb.data();
    const uint32_t fourcc = format.biCompression;
    if (fourcc == KS_FOURCC_YUY2 || fourcc == KS_FOURCC_UYVY) {
        // Two neighbouring pixels share one u and v in four bytes, hence the even width and two
        // bytes per pixel.
        if (width % 2 != 0 || size < w * h * 2) {
            *why = "too few bytes for a packed 4:2:2 picture";
            return false;
        }
        const bool yuyv = fourcc == KS_FOURCC_YUY2;
        for (size_t row = 0; row < h; ++row) {
            const uint8_t *line = data + row * w * 2;
            for (size_t x = 0; x < w; x += 2) {
                const uint8_t *p = line + x * 2;
                const int y0 = yuyv ? p[0] : p[1], y1 = yuyv ? p[2] : p[3];
                const int u = yuyv ? p[1] : p[0], v = yuyv ? p[3] : p[2];
                YuvToRgb(y0, u, v, out + (row * w + x) * 3);
                YuvToRgb(y1, u, v, out + (row * w + x + 1) * 3);
            }
        }
        return true;
    }
    if (fourcc == KS_FOURCC_I420 || fourcc == KS_FOURCC('I', 'Y', 'U', 'V')) {
        // Rounded up for odd sizes: 5 x 3 has chroma planes of 3 x 2, so it needs 15 + 2 * 6 = 27
        // bytes.
        const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        if (size < w * h + 2 * cw * ch) {
            *why = "too few bytes for an I420 picture";
            return false;
        }
        const uint8_t *py = data, *pu = data + w * h, *pv = pu + cw * ch;
        for (size_t row = 0; row < h; ++row)
            for (size_t x = 0; x < w; ++x)
                YuvToRgb(py[row * w + x], pu[(row / 2) * cw + x / 2], pv[(row / 2) * cw + x / 2],
                         out + (row * w + x) * 3);
        return true;
    }
    if (fourcc == 0 /* uncompressed RGB */ && (format.biBitCount == 24 || format.biBitCount == 32)) {
        const size_t bytes = format.biBitCount / 8u;
        // Rows are padded to a multiple of four bytes: five 24-bit pixels take 15 bytes, stored as
        // 16.
        const size_t stride = (w * bytes + 3) & ~static_cast<size_t>(3);
        if (size < stride * h) {
            *why = "too few bytes for an RGB picture";
            return false;
        }
        // A positive height means the bottom row is stored first, so output row 0 is read from
        // line h - 1.
        const bool bottom_up = format.biHeight > 0;
        for (size_t row = 0; row < h; ++row) {
            const uint8_t *line = data + (bottom_up ? h - 1 - row : row) * stride;
            for (size_t x = 0; x < w; ++x) {
                const uint8_t *p = line + x * bytes; /* blue, green, red */
                uint8_t *o = out + (row * w + x) * 3;
                o[0] = p[2];
                o[1] = p[1];
                o[2] = p[0];
            }
        }
        return true;
    }
    *why = "a picture format this program does not read";
    return false;
}

} // namespace orvstill
