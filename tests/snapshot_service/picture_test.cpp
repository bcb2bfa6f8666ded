// The held picture's layouts turned into top-down RGB: the RGB ones that the
// simulated device's capture pin does not give (32 bits, top-down) and the
// refusals.
#include <gtest/gtest.h>

#include "picture.h"

namespace orvstill {
namespace {

KS_BITMAPINFOHEADER Header(LONG width, LONG height, USHORT bits, ULONG fourcc)
{
    KS_BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biBitCount = bits;
    h.biCompression = fourcc;
    return h;
}

// A 3 x 2 RGB picture whose pixel (x, y) is (10x + y, 100 + y, 200 - x), in
// blue-green-red order, lines padded to 4 bytes, bottom line first or not.
std::vector<uint8_t> Rgb(int bytes, bool bottom_up)
{
    const size_t stride = (3 * static_cast<size_t>(bytes) + 3) & ~size_t{3};
    std::vector<uint8_t> data(stride * 2, 0xEE);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            uint8_t *p = &data[static_cast<size_t>(bottom_up ? 1 - y : y) * stride + static_cast<size_t>(x * bytes)];
            p[0] = static_cast<uint8_t>(200 - x), p[1] = static_cast<uint8_t>(100 + y), p[2] = static_cast<uint8_t>(10 * x + y);
        }
    return data;
}

TEST(Picture, RgbOfEveryDepthAndOrderComesOutTopDown)
{
    for (int bytes : {3, 4})
        for (bool bottom_up : {true, false}) {
            SCOPED_TRACE(testing::Message() << bytes * 8 << " bits, " << (bottom_up ? "bottom-up" : "top-down"));
            const auto data = Rgb(bytes, bottom_up);
            RgbPicture picture;
            std::string why;
            ASSERT_TRUE(ToRgb(Header(3, bottom_up ? 2 : -2, static_cast<USHORT>(bytes * 8), 0), data.data(),
                              data.size(), &picture, &why))
                << why;
            ASSERT_EQ(picture.width, 3);
            ASSERT_EQ(picture.height, 2);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x) {
                    const uint8_t *p = &picture.rgb[static_cast<size_t>((y * 3 + x) * 3)];
                    EXPECT_EQ(p[0], 10 * x + y);
                    EXPECT_EQ(p[1], 100 + y);
                    EXPECT_EQ(p[2], 200 - x);
                }
        }
}

TEST(Picture, GreyAndColourFromYuvLayouts)
{
    // pure red (luma 81) and, with the same chroma, luma 16 in each YUV layout
    struct Case {
        const char *name;
        KS_BITMAPINFOHEADER header;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"YUY2", Header(2, 1, 16, KS_FOURCC_YUY2), {81, 90, 16, 240}},
        {"UYVY", Header(2, 1, 16, KS_FOURCC_UYVY), {90, 81, 240, 16}},
        {"I420", Header(2, 2, 12, KS_FOURCC_I420), {81, 16, 81, 16, 90, 240}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RgbPicture picture;
        std::string why;
        ASSERT_TRUE(ToRgb(c.header, c.data.data(), c.data.size(), &picture, &why)) << why;
        EXPECT_GE(picture.rgb[0], 254);
        EXPECT_LE(picture.rgb[1], 1);
        EXPECT_LE(picture.rgb[2], 1);
        EXPECT_NEAR(picture.rgb[3 + 0], 179, 1);  // the second pixel: a dark red
        EXPECT_EQ(picture.rgb[3 + 1], 0);
        EXPECT_EQ(picture.rgb[3 + 2], 0);
    }
}

TEST(Picture, TooFewBytesAndUnknownFormatsAreRefused)
{
    const std::vector<uint8_t> few(10);
    const KS_BITMAPINFOHEADER headers[] = {
        Header(4, 2, 16, KS_FOURCC_YUY2), Header(4, 4, 12, KS_FOURCC_I420), Header(4, 2, 24, 0),
        Header(2, 1, 16, KS_FOURCC('M', 'J', 'P', 'G')), Header(0, 2, 24, 0), Header(2, 2, 8, 0),
    };
    for (const auto &h : headers) {
        RgbPicture picture;
        std::string why;
        EXPECT_FALSE(ToRgb(h, few.data(), few.size(), &picture, &why));
        EXPECT_FALSE(why.empty());
    }
}

} // namespace
} // namespace orvstill
