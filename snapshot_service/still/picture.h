/* The held picture of the still-image filter, in any format the capture pin
 * offers, turned into top-down 8-bit RGB (BT.601, video range). */
#ifndef ORVSTILL_PICTURE_H
#define ORVSTILL_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "ks/ksmedia.h"

namespace orvstill {

struct RgbPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb; /* width * 3 bytes a line, top line first */
};

/* False (with why) for a format it does not know or bytes too few for it:
 * YUY2, UYVY, I420 (IYUV), and uncompressed RGB of 24 or 32 bits, bottom-up
 * for a positive height and top-down for a negative one. */
bool ToRgb(const KS_BITMAPINFOHEADER &format, const uint8_t *data, size_t size, RgbPicture *picture,
           std::string *why);

} // namespace orvstill

#endif
