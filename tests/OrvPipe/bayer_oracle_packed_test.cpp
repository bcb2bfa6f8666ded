// The whole-frame model's packed 4:2:2 output against worked numbers: the
// chroma limit, the layouts in every mirror, the studio matrix, and the
// agreement of the packed and planar pictures of one frame.
#include <gtest/gtest.h>

#include "bayer_oracle.h"
#include "bayer_oracle_support.h"

namespace {

using bayer_oracle::Controls;
using bayer_oracle::Packed;
using bayer_oracle::step::RgbPlanes;
using bayer_oracle::step::YuvPlanes;
using namespace oracle_support;

// 128 is added first and the limits apply afterwards: -111 becomes 17, while 127 would be 255 and
// stops at 240.
TEST(OraclePacked, ChromaIsLimitedToSixteenTo240)
{
    const int table[][2] = {{-128, 16}, {-112, 16}, {-111, 17}, {0, 128}, {111, 239}, {112, 240}, {127, 240}};
    for (const auto &t : table)
        EXPECT_EQ(bayer_oracle::step::chroma_byte(t[0]), t[1]) << t[0];
}

// Planes whose bytes name their pixel: luma 10 * y + x, U 100 + the same, V
// 200 + the same.
YuvPlanes named(int w, int h)
{
    // Chroma is kept at full size, one U and one V per pixel, so write_packed must choose whose
    // chroma to emit and the byte shows its choice.
    YuvPlanes p{w, h, {}, {}, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            p.y.push_back(static_cast<uint8_t>(10 * y + x));
            p.u.push_back(static_cast<uint8_t>(100 + 10 * y + x));
            p.v.push_back(static_cast<uint8_t>(200 + 10 * y + x));
        }
    return p;
}

struct Layout {
    int decimation;
    Mirrors m;
    std::vector<uint8_t> uyvy; // the whole picture
};

// Four bytes U, luma, V, luma serve two output pixels, and the chroma is that of the left source
// pixel even when mirrored: the first mirrored group 102, 3, 202, 2 runs luma 3 then 2 but keeps
// the chroma of pixel 2. The vertical mirror only reorders whole lines.
TEST(OraclePacked, LayoutsInEveryMirror)
{
    // A 4 x 4 frame at 1:1, an 8 x 4 frame at 2:1 (luma of the even pixels of
    // the even lines, chroma of pixels 0 and 4 of each).
    const Layout table[] = {
        {0, {false, false}, {100, 0, 200, 1, 102, 2, 202, 3, 110, 10, 210, 11, 112, 12, 212, 13,
                             120, 20, 220, 21, 122, 22, 222, 23, 130, 30, 230, 31, 132, 32, 232, 33}},
        {0, {true, false}, {102, 3, 202, 2, 100, 1, 200, 0, 112, 13, 212, 12, 110, 11, 210, 10,
                            122, 23, 222, 22, 120, 21, 220, 20, 132, 33, 232, 32, 130, 31, 230, 30}},
        {0, {false, true}, {130, 30, 230, 31, 132, 32, 232, 33, 120, 20, 220, 21, 122, 22, 222, 23,
                            110, 10, 210, 11, 112, 12, 212, 13, 100, 0, 200, 1, 102, 2, 202, 3}},
        {0, {true, true}, {132, 33, 232, 32, 130, 31, 230, 30, 122, 23, 222, 22, 120, 21, 220, 20,
                           112, 13, 212, 12, 110, 11, 210, 10, 102, 3, 202, 2, 100, 1, 200, 0}},
        {1, {false, false}, {100, 0, 200, 2, 104, 4, 204, 6, 120, 20, 220, 22, 124, 24, 224, 26}},
        {1, {true, true}, {124, 26, 224, 24, 120, 22, 220, 20, 104, 6, 204, 4, 100, 2, 200, 0}},
    };
    for (const Layout &t : table) {
        const YuvPlanes p = named(t.decimation ? 8 : 4, 4);
        const auto uyvy = bayer_oracle::step::write_packed(p, Packed::UYVY, t.decimation, t.m.h, t.m.v);
        EXPECT_EQ(uyvy, t.uyvy) << "decimation " << t.decimation << " " << t.m;
        // YUYV swaps the bytes of every 16-bit word.
        auto swapped = t.uyvy;
        // Needs an even size, which whole groups of four bytes give: 100, 0, 200, 1 becomes 0,
        // 100, 1, 200.
        for (size_t i = 0; i < swapped.size(); i += 2)
            std::swap(swapped[i], swapped[i + 1]);
        EXPECT_EQ(bayer_oracle::step::write_packed(p, Packed::YUYV, t.decimation, t.m.h, t.m.v), swapped)
            << "decimation " << t.decimation << " " << t.m;
    }
    EXPECT_EQ(bayer_oracle::step::write_packed(named(640, 2), Packed::UYVY, 1, false, false).size(), 320u * 2)
        << "a 640-pixel line gives 320 pixels at 2:1";
}

// y is the finished luma byte, but cb and cr are signed values from before chroma_byte, so they
// may be -128 or 127.
struct StudioRow {
    int r, g, b;
    int y, cb, cr;
};

// Greys follow from the base alone: for 128, (15 + 36 + 3) * 128 + 32 = 6944, over 64 is 108, and
// 16 more is 124. Pure red shows the slope held at the bound: -66 * 12 / 256 rounds to -3, the
// weight becomes 12, and (12 * 255 + 32) / 64 = 48 gives 64.
TEST(OraclePacked, StudioMatrixTable)
{
    Controls c = identity_controls();
    const int16_t base[9] = {15, 36, 3, -5, -13, 19, 17, -13, -4};
    const int16_t slope[9] = {-66, 207, -142, -260, -658, 924, 825, -635, -188};
    std::copy(base, base + 9, c.base);
    std::copy(slope, slope + 9, c.slope);
    c.bound = 12;
    c.offset = 32;
    const StudioRow table[] = {
        {0, 0, 0, 16, 0, 0},           {128, 128, 128, 124, 2, 0},    {255, 255, 255, 231, 4, 0},
        {130, 120, 110, 118, -9, 9},   {150, 100, 100, 110, -12, 44}, {255, 0, 0, 64, -68, 127},
        {0, 255, 0, 199, -128, -128}, {0, 0, 255, 16, 127, -52},
    };
    for (const StudioRow &t : table) {
        const RgbPlanes px{1, 1, {static_cast<uint8_t>(t.r)}, {static_cast<uint8_t>(t.g)}, {static_cast<uint8_t>(t.b)}};
        const YuvPlanes out = bayer_oracle::step::studio(px, c);
        EXPECT_EQ(out.y[0], t.y) << t.r << "," << t.g << "," << t.b;
        EXPECT_EQ(out.u[0], bayer_oracle::step::chroma_byte(t.cb)) << t.r << "," << t.g << "," << t.b;
        EXPECT_EQ(out.v[0], bayer_oracle::step::chroma_byte(t.cr)) << t.r << "," << t.g << "," << t.b;
    }
    // A luma sum of 219 or more gives 235.
    c.base[0] = 64;
    // The luma row now sums to 103, and 103 * 255 / 64 is about 410, far past the limit.
    const RgbPlanes white{1, 1, {255}, {255}, {255}};
    EXPECT_EQ(bayer_oracle::step::studio(white, c).y[0], 235);
}

TEST(OraclePacked, OddPixelColourMovesItsLumaOnly)
{
    Controls c = identity_controls();
    const int16_t base[9] = {16, 33, 6, -9, -19, 28, 28, -24, -4};
    std::copy(base, base + 9, c.base);
    c.offset = 32;
    // One packed group U, luma 0, V, luma 1: bytes 0 and 2 are the shared chroma, byte 3 belongs
    // to the pixel changed below.
    RgbPlanes p{2, 1, {90, 90}, {90, 90}, {90, 90}};
    const auto before = bayer_oracle::step::write_packed(bayer_oracle::step::studio(p, c), Packed::UYVY, 0, false, false);
    // Red rises by 110, enough to expose averaging: at weight -9 over 64, half the change would
    // move U by about -8.
    p.r[1] = 200;
    const auto after = bayer_oracle::step::write_packed(bayer_oracle::step::studio(p, c), Packed::UYVY, 0, false, false);
    EXPECT_EQ(after[0], before[0]) << "U";
    EXPECT_EQ(after[2], before[2]) << "V";
    EXPECT_NE(after[3], before[3]) << "luma of the odd pixel";
}

// Red and blue are interpolated as differences from green, not copied. Green at an R site is (20 +
// 30) / 2 = 25, so the difference is 40 - 25 = 15 and a Gb site gets 20 + 15 = 35, although its
// red neighbours are 40. Blue has the difference -15, hence 5 and 15 at the two green sites.
TEST(OraclePacked, PerSiteFrameInterpolates)
{
    // B 10, Gb 20, Gr 30, R 40: (R, G, B) per site B, Gb, Gr, R.
    std::vector<uint8_t> raw(16 * 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            raw[static_cast<size_t>(y) * 16 + x] = static_cast<uint8_t>(10 + 10 * (2 * (y & 1) + (x & 1)));
    const int want[4][3] = {{40, 25, 10}, {35, 20, 5}, {45, 30, 15}, {40, 25, 10}};
    const RgbPlanes p = bayer_oracle::step::interpolate(raw, 16, 12, identity_controls());
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            const size_t i = static_cast<size_t>(y) * 16 + x;
            const int *w = want[2 * (y & 1) + (x & 1)];
            EXPECT_EQ(p.r[i], w[0]) << x << "," << y;
            EXPECT_EQ(p.g[i], w[1]) << x << "," << y;
            EXPECT_EQ(p.b[i], w[2]) << x << "," << y;
        }
    // A B site with greens 100 left, 20 right, 60 above, 62 below and every
    // same-colour neighbour 80: 61 with T1 15 (vertical), 60 with T1 90.
    std::vector<uint8_t> site(12 * 10, 80);
    // The horizontal greens differ by 80, the vertical ones by 2. T1 15 is below that gap, so the
    // vertical mean (60 + 62) / 2 = 61 is taken; T1 90 is above it, so all four are averaged and
    // 242 / 4 = 60.5 is cut to 60.
    site[4 * 12 + 3] = 100;
    site[4 * 12 + 5] = 20;
    site[3 * 12 + 4] = 60;
    site[5 * 12 + 4] = 62;
    for (const int t1 : {15, 90}) {
        Controls c = identity_controls();
        c.t1 = t1;
        EXPECT_EQ(bayer_oracle::step::interpolate(site, 12, 10, c).g[4 * 12 + 4], t1 == 15 ? 61 : 60) << t1;
    }
}

TEST(OraclePacked, PackedAndPlanarPicturesAgree)
{
    constexpr int W = 32, H = 12;
    const auto raw = random_frame(W, H, 5);
    Controls c = identity_controls();
    const int16_t base[9] = {16, 33, 6, -9, -19, 28, 28, -24, -4};
    const int16_t slope[9] = {30, -20, -10, -25, 40, -15, 35, -25, -10};
    std::copy(base, base + 9, c.base);
    std::copy(slope, slope + 9, c.slope);
    c.offset = 32;
    c.bound = 12;
    for (const Mirrors m : all_mirrors)
        for (int d : {0, 1}) {
            const auto planar = bayer_oracle::i420(raw, W, H, c, 0, d, m.h, m.v);
            const auto packed = bayer_oracle::packed_yuv(raw, W, H, c, 0, Packed::UYVY, d, m.h, m.v);
            EXPECT_EQ(planar.corrected, packed.corrected);
            const int ow = d ? W / 2 : W, oh = d ? H / 2 : H;
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x)
                    ASSERT_EQ(packed.planes[(static_cast<size_t>(y) * ow + x) * 2 + 1], planar.planes[y * ow + x])
                        << m << " decimation " << d << " luma " << x << "," << y;
            // The chroma offsets below fit only the full-size planar picture: 384 luma bytes, 96
            // of U, then V from 480.
            if (d != 0)
                continue;
            // The chroma of the even source lines is the planar chroma: with
            // v_mirror those are the odd output lines.
            for (int y = m.v ? 1 : 0; y < oh; y += 2)
                for (int k = 0; k < ow / 2; ++k) {
                    // k counts pixel pairs: for y 4 and k 3 the U byte is at (128 + 6) * 2 = 268,
                    // with V two bytes on.
                    const size_t at = (static_cast<size_t>(y) * ow + 2 * k) * 2;
                    const size_t q = static_cast<size_t>(y / 2) * (ow / 2) + k;
                    ASSERT_EQ(packed.planes[at], planar.planes[W * H + q]) << m << " U " << k << "," << y;
                    ASSERT_EQ(packed.planes[at + 2], planar.planes[W * H * 5 / 4 + q]) << m << " V " << k << "," << y;
                }
        }
}

} // namespace
