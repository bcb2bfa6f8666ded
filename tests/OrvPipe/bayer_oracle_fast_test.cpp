// The whole-frame model's one-pass qualities against worked cells: quality 3
// (each 2x2 cell on its own through the fixed matrices) and quality 13 (the
// monochrome picture), their layouts and their statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "bayer_oracle.h"
#include "bayer_oracle_support.h"

namespace {

using bayer_oracle::Controls;
using bayer_oracle::Packed;
using bayer_oracle::RgbForm;
using namespace oracle_support;

// Both sizes stay even after halving, so the frame is 8 x 6 whole 2x2 cells at full size, and its
// 2:1 picture of 8 x 6 pixels still has whole 4 x 3 chroma planes.
constexpr int W = 16, H = 12;

// A frame that repeats one 2x2 cell: B at (0, 0) and Gb at (1, 0) on even lines, Gr at (0, 1) and
// R at (1, 1) on odd lines. With equal cells the expected output depends only on the parity of x
// and y.
std::vector<uint8_t> cells(int b, int gb, int gr, int r)
{
    return mosaic(W, H, b, gb, gr, r);
}

// The words are in 1/64 units, rows Y, U, V by columns R, G, B. The offset of 32 is half a unit,
// so the shift by 6 rounds the luma to the nearest value.
Controls default_fixed_set()
{
    Controls c = identity_controls();
    const int16_t set[9] = {12, 46, -3, -17, -44, 62, 55, -43, -13};
    std::copy(set, set + 9, c.fixed_yuv);
    c.offset = 32;
    return c;
}

// A diagonal of 64 is a factor of one, and (64 * v + 32) >> 6 gives back v, so the RGB bytes show
// directly which R, G and B a site was given.
Controls identity_rgb()
{
    Controls c = identity_controls();
    c.fixed_rgb[0] = c.fixed_rgb[4] = c.fixed_rgb[8] = 64;
    c.rgb.offset = 32;
    return c;
}

TEST(OracleQuality3, WorkedCellThroughI420AndUyvy)
{
    // The cell has R 60, B 100 and Gm (120 + 80 + 1) >> 1 = 100. Luma at B and R: (12 * 60 + 46 *
    // 100 - 3 * 100 + 32) >> 6 = 78, plus 16 is 94. The same sum with G 120 gives 93 + 16 = 109 at
    // Gb, and with G 80 gives 64 + 16 = 80 at Gr.
    const Controls c = default_fixed_set();
    const auto raw = cells(100, 120, 80, 60);
    const auto pic = bayer_oracle::i420(raw, W, H, c, 3, 0, false, false).planes;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // An even x + y is a B or R site, which takes Gm; of the green sites, those on odd
            // lines are Gr and those on even lines Gb.
            const int want = (x + y) % 2 == 0 ? 94 : y % 2 ? 80 : 109;
            EXPECT_EQ(pic[y * W + x], want) << x << "," << y;
        }
    // U is a quarter of the luma size and follows it, so it ends at 5/4 of W * H. Its value is -17
    // * 60 - 44 * 100 + 62 * 100 = 780, 12 after the shift, stored as 140.
    EXPECT_TRUE(std::all_of(pic.begin() + W * H, pic.begin() + W * H * 5 / 4, [](uint8_t v) { return v == 140; }));
    // V is 55 * 60 - 43 * 100 - 13 * 100 = -2300. The shift rounds towards minus infinity, giving
    // -36 and the byte 92; truncation towards zero would give 93.
    EXPECT_TRUE(std::all_of(pic.begin() + W * H * 5 / 4, pic.end(), [](uint8_t v) { return v == 92; }));
    const auto uyvy = bayer_oracle::packed_yuv(raw, W, H, c, 3, Packed::UYVY, 0, false, false).planes;
    for (int y = 0; y < H; ++y) {
        // The byte order is U, Y, V, Y. Even lines hold B then Gb (94, 109), odd lines Gr then R
        // (80, 94), and both lines of a cell carry the same chroma.
        const std::vector<uint8_t> want =
            y % 2 ? std::vector<uint8_t>{140, 80, 92, 94} : std::vector<uint8_t>{140, 94, 92, 109};
        for (int k = 0; k < W / 2; ++k)
            EXPECT_EQ(std::vector<uint8_t>(&uyvy[(y * W + 2 * k) * 2], &uyvy[(y * W + 2 * k) * 2 + 4]), want) << y;
    }
    // Gm rounds up: Gb 10, Gr 11 gives the luma of G 11 at the B site.
    Controls green = identity_controls();
    // With a green weight of one, the luma is 16 plus the green used. A mean rounded down would be
    // 10 and give 26 instead of 27.
    green.fixed_yuv[1] = 64;
    green.offset = 32;
    EXPECT_EQ(bayer_oracle::i420(cells(0, 10, 11, 0), W, H, green, 3, 0, false, false).planes[0], 16 + 11);
}

TEST(OracleQuality3, WorkedCellThroughRgb24)
{
    const Controls c = identity_rgb();
    const auto raw = cells(10, 101, 50, 200);
    const auto pic = bayer_oracle::rgb(raw, W, H, c, 3, 0, false, true);
    EXPECT_EQ(pic.corrected, raw) << "identity settings leave the frame";
    // Reads the three stored bytes of a pixel, blue first. The picture is made with v_mirror, so
    // stored row y is input line y and the site parity can be read straight from the coordinates.
    auto at = [&](int x, int y) {
        const size_t i = (static_cast<size_t>(y) * W + x) * 3;
        return std::vector<uint8_t>(&pic.planes[i], &pic.planes[i + 3]);
    };
    EXPECT_EQ(at(0, 0), (std::vector<uint8_t>{10, 76, 200}));
    EXPECT_EQ(at(1, 0), (std::vector<uint8_t>{10, 101, 200}));
    EXPECT_EQ(at(0, 1), (std::vector<uint8_t>{10, 50, 200}));
    EXPECT_EQ(at(1, 1), (std::vector<uint8_t>{10, 76, 200}));
    // Bottom-up without v_mirror.
    EXPECT_EQ(bayer_oracle::rgb(raw, W, H, c, 3, 0, false, false).planes[(H - 1) * W * 3 + 1], 76);
}

TEST(OracleQuality3, MatrixSumsPastSixteenBitsClamp)
{
    // -136 x 255 - 4 x 59 + 32 = -34884, which 16 bits read as +30652.
    Controls c = identity_controls();
    // Three equal rows make Y, U and V the same sum, so one check covers all the planes. Equal
    // greens make Gm the same as Gb and Gr, so no site escapes the overflow. A sum wrapped to 16
    // bits would be positive and clamp at the upper bound, not at 16.
    const int16_t set[9] = {-136, -4, 0, -136, -4, 0, -136, -4, 0};
    std::copy(set, set + 9, c.fixed_yuv);
    c.offset = 32;
    const auto pic = bayer_oracle::i420(cells(0, 59, 59, 255), W, H, c, 3, 0, false, false).planes;
    EXPECT_TRUE(std::all_of(pic.begin(), pic.end(), [](uint8_t v) { return v == 16; }));
    Controls rgb = c;
    std::copy(set, set + 9, rgb.fixed_rgb);
    rgb.rgb.offset = 32;
    const auto out = bayer_oracle::rgb(cells(0, 59, 59, 255), W, H, rgb, 3, 0, false, false).planes;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0; }));
}

TEST(OracleQuality3, HalfSizeKeepsTheBSiteOfEachCell)
{
    Controls c = default_fixed_set();
    // The RGB matrix borrows the studio words so that its outputs also mix all three colours; a
    // change in any colour can then reach any output byte.
    std::copy(c.fixed_yuv, c.fixed_yuv + 9, c.fixed_rgb);
    c.rgb.offset = 32;
    const auto raw = random_frame(W, H, 17);
    auto swapped = raw; // Gb and Gr exchanged: Gm, R and B stay
    for (int y = 0; y < H; y += 2)
        for (int x = 0; x < W; x += 2)
            std::swap(swapped[y * W + x + 1], swapped[(y + 1) * W + x]);
    // The B site sees green only through Gm, which the exchange leaves alone, so equal pictures
    // show that no Gb or Gr site was kept. With mirrors, this also catches a writer that picks its
    // pixels after reversing the line.
    for (const Mirrors m : all_mirrors) {
        EXPECT_EQ(bayer_oracle::i420(raw, W, H, c, 3, 1, m.h, m.v).planes,
                  bayer_oracle::i420(swapped, W, H, c, 3, 1, m.h, m.v).planes)
            << m;
        EXPECT_EQ(bayer_oracle::packed_yuv(raw, W, H, c, 3, Packed::YUYV, 1, m.h, m.v).planes,
                  bayer_oracle::packed_yuv(swapped, W, H, c, 3, Packed::YUYV, 1, m.h, m.v).planes)
            << m;
        EXPECT_EQ(bayer_oracle::rgb(raw, W, H, c, 3, 1, m.h, m.v).planes,
                  bayer_oracle::rgb(swapped, W, H, c, 3, 1, m.h, m.v).planes)
            << m;
    }
    // At full size the green sites show their own sample, so the exchange must change the picture.
    // This proves that the equalities above do not hold merely because the two frames are alike.
    EXPECT_NE(bayer_oracle::i420(raw, W, H, c, 3, 0, false, false).planes,
              bayer_oracle::i420(swapped, W, H, c, 3, 0, false, false).planes);
    // I420 2:1 chroma: the top-left cell of each 2x2 group of cells, so the
    // odd pairs give none.
    auto odd = raw;
    for (int y = 2; y < H; y += 4)
        for (int x = 0; x < W; ++x)
            odd[y * W + x] = odd[(y + 1) * W + x] = static_cast<uint8_t>(255 - raw[y * W + x]);
    const auto a = bayer_oracle::i420(raw, W, H, c, 3, 1, false, false).planes;
    const auto b = bayer_oracle::i420(odd, W, H, c, 3, 1, false, false).planes;
    // 48 luma bytes come first. The 2:1 luma takes a line from every pair, so it must change with
    // the odd pairs, while the chroma after it must not.
    constexpr size_t luma = (W / 2) * (H / 2);
    EXPECT_NE(std::vector(a.begin(), a.begin() + luma), std::vector(b.begin(), b.begin() + luma));
    EXPECT_EQ(std::vector(a.begin() + luma, a.end()), std::vector(b.begin() + luma, b.end()));
}

// Rows of `bytes` bytes of a plane.
std::vector<uint8_t> row(const std::vector<uint8_t> &p, size_t start, int bytes, int y)
{
    return std::vector<uint8_t>(p.begin() + start + static_cast<size_t>(y) * bytes,
                                p.begin() + start + static_cast<size_t>(y + 1) * bytes);
}

// Every row reversed in units of `pixel` bytes.
std::vector<uint8_t> reversed_rows(const std::vector<uint8_t> &r, int pixel)
{
    // The whole buffer is turned as one row, so callers pass a single row. With 3-byte pixels, {1,
    // 2, 3, 4, 5, 6} becomes {4, 5, 6, 1, 2, 3}: the pixels change places but their bytes keep
    // their order.
    std::vector<uint8_t> out(r.size());
    const size_t n = r.size() / pixel;
    for (size_t k = 0; k < n; ++k)
        std::copy_n(&r[k * pixel], pixel, &out[(n - 1 - k) * pixel]);
    return out;
}

// Checks a 1:2 plane of ow x oh units of `pixel` bytes: first unit of each
// row equal to the second (the last two under h_mirror), odd rows the
// rounded-up mean of their neighbours, the last row a copy of the one above.
void check_up2(const std::vector<uint8_t> &p, size_t start, int ow, int oh, int pixel, bool hm, const char *what)
{
    const int bytes = ow * pixel;
    for (int y = 0; y < oh; ++y) {
        const auto r = row(p, start, bytes, y);
        // The first input pixel has no left neighbour and is averaged with itself, which makes two
        // equal units. Under h_mirror that pair lies at the right end of the row.
        const int a = hm ? bytes - pixel : 0, b = hm ? bytes - 2 * pixel : pixel;
        EXPECT_TRUE(std::equal(&r[a], &r[a] + pixel, &r[b])) << what << " row " << y;
    }
    // Stops before the last row: oh is even, so that row is odd too but has no row below to
    // average with. Neighbours 10 and 13 give 12.
    for (int y = 1; y < oh - 1; y += 2) {
        const auto up = row(p, start, bytes, y - 1), mid = row(p, start, bytes, y), down = row(p, start, bytes, y + 1);
        for (int x = 0; x < bytes; ++x)
            ASSERT_EQ(mid[x], (up[x] + down[x] + 1) >> 1) << what << " row " << y;
    }
    EXPECT_EQ(row(p, start, bytes, oh - 1), row(p, start, bytes, oh - 2)) << what;
}

TEST(OracleQuality3, DoubledLayoutsInEveryMirror)
{
    Controls c = default_fixed_set();
    c.fixed_rgb[0] = 70;
    c.fixed_rgb[4] = 60;
    c.fixed_rgb[8] = 50;
    c.fixed_rgb[1] = -9;
    c.rgb.offset = 32;
    const auto raw = random_frame(W, H, 23);
    const auto plain_i420 = bayer_oracle::i420(raw, W, H, c, 3, -1, false, false).planes;
    const auto plain_rgb = bayer_oracle::rgb(raw, W, H, c, 3, -1, false, false).planes;
    for (const Mirrors m : all_mirrors) {
        const auto i420 = bayer_oracle::i420(raw, W, H, c, 3, -1, m.h, m.v).planes;
        ASSERT_EQ(i420.size(), size_t{4 * W * H * 3 / 2}) << m;
        // Each plane is doubled both ways: Y takes 4 * W * H bytes, then U and V take W * H each,
        // which puts V at 5 * W * H.
        check_up2(i420, 0, 2 * W, 2 * H, 1, m.h, "Y");
        check_up2(i420, 4 * W * H, W, H, 1, m.h, "U");
        check_up2(i420, 5 * W * H, W, H, 1, m.h, "V");
        const auto rgb = bayer_oracle::rgb(raw, W, H, c, 3, -1, m.h, m.v).planes;
        ASSERT_EQ(rgb.size(), size_t{4 * W * H * 3}) << m;
        check_up2(rgb, 0, 2 * W, 2 * H, 3, m.h, "RGB");
        // Vertical mirrors are left out because the rows between are made in memory order. Input
        // rows A, B are stored as A, mean, B, B, but flipped as B, mean, A, A, which is not the
        // first list reversed.
        if (!m.v) {
            // h_mirror: every row the exact reverse of the unmirrored row.
            for (int y = 0; y < 2 * H; ++y) {
                EXPECT_EQ(row(i420, 0, 2 * W, y), m.h ? reversed_rows(row(plain_i420, 0, 2 * W, y), 1)
                                                      : row(plain_i420, 0, 2 * W, y));
                EXPECT_EQ(row(rgb, 0, 6 * W, y), m.h ? reversed_rows(row(plain_rgb, 0, 6 * W, y), 3)
                                                     : row(plain_rgb, 0, 6 * W, y));
            }
        }
    }
    // The stored rows follow the input rows in memory order: RGB bottom-up,
    // so its first stored row is the last input row doubled; with v_mirror
    // the first input row.
    const auto d0 = bayer_oracle::rgb(raw, W, H, c, 3, 0, false, true).planes;
    const auto up = bayer_oracle::rgb(raw, W, H, c, 3, -1, false, true).planes;
    const auto bottom_up = bayer_oracle::rgb(raw, W, H, c, 3, -1, false, false).planes;
    for (int x = 0; x < W; ++x) {
        // Column 2x + 1 holds input pixel x unchanged, and column 2x its mean with the pixel
        // before, so only the odd columns can be compared exactly.
        EXPECT_TRUE(std::equal(&d0[x * 3], &d0[x * 3 + 3], &up[(2 * x + 1) * 3])) << x;
        // d0 is stored top-down, so its last row is the last input line, the one the bottom-up
        // picture stores first.
        const size_t last = (static_cast<size_t>(H - 1) * W + x) * 3;
        EXPECT_TRUE(std::equal(&d0[last], &d0[last + 3], &bottom_up[(2 * x + 1) * 3])) << x;
    }
}

TEST(OracleQuality3, MirrorsAtFullAndHalfSizeAreExactImages)
{
    Controls c = default_fixed_set();
    std::copy(c.fixed_yuv, c.fixed_yuv + 9, c.fixed_rgb);
    c.rgb.offset = 32;
    const auto raw = random_frame(W, H, 29);
    for (int d : {0, 1}) {
        const int ow = d ? W / 2 : W, oh = d ? H / 2 : H;
        const auto plain = bayer_oracle::rgb(raw, W, H, c, 3, d, false, false).planes;
        const auto both = bayer_oracle::rgb(raw, W, H, c, 3, d, true, true).planes;
        for (int y = 0; y < oh; ++y)
            EXPECT_EQ(row(both, 0, 3 * ow, y), reversed_rows(row(plain, 0, 3 * ow, oh - 1 - y), 3)) << d << " " << y;
        const auto i420 = bayer_oracle::i420(raw, W, H, c, 3, d, false, false).planes;
        const auto turned = bayer_oracle::i420(raw, W, H, c, 3, d, true, true).planes;
        for (int y = 0; y < oh; ++y)
            EXPECT_EQ(row(turned, 0, ow, y), reversed_rows(row(i420, 0, ow, oh - 1 - y), 1)) << d << " " << y;
    }
}

TEST(OracleQuality13, GreyFromTheMonochromeCurve)
{
    Controls c = identity_controls();
    // A falling curve cannot be mistaken for a skipped one: sample 100 becomes 155 and luma 171,
    // while sample 20 becomes 235, is capped at 219 and gives luma 235.
    for (int i = 0; i < 256; ++i)
        c.mono_gamma[i] = static_cast<uint8_t>(255 - i);
    const auto raw = random_frame(W, H, 41);
    const auto pic = bayer_oracle::i420(raw, W, H, c, 13, 0, false, false);
    for (int i = 0; i < W * H; ++i) {
        EXPECT_EQ(pic.corrected[i], 255 - raw[i]) << "the curve is written back";
        EXPECT_EQ(pic.planes[i], 16 + std::min(255 - raw[i], 219)) << i;
    }
    EXPECT_TRUE(std::all_of(pic.planes.begin() + W * H, pic.planes.end(), [](uint8_t v) { return v == 128; }));
    // RGB (S, S, S), bottom-up.
    const auto rgb = bayer_oracle::rgb(raw, W, H, c, 13, 0, false, false).planes;
    for (int x = 0; x < W; ++x)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(rgb[((H - 1) * W + x) * 3 + k], 255 - raw[x]) << x;
    // An offset past 32767 gives the curve's last entry.
    Controls bright = c;
    // The conditioned value must saturate at 255 before the curve lookup. The falling curve maps
    // 255 to 0, so the luma is 16 everywhere; a wrapped sum would land on another entry.
    bright.delta[0] = bright.delta[1] = bright.delta[2] = 32767;
    bright.gain[0] = bright.gain[1] = bright.gain[2] = 2047;
    const auto all = bayer_oracle::i420(raw, W, H, bright, 13, 0, false, false).planes;
    EXPECT_TRUE(std::all_of(all.begin(), all.begin() + W * H, [](uint8_t v) { return v == 16; }));
    // No packed picture and no 1:2 picture.
    EXPECT_TRUE(bayer_oracle::packed_yuv(raw, W, H, c, 13, Packed::UYVY, 0, false, false).planes.empty());
    EXPECT_TRUE(bayer_oracle::i420(raw, W, H, c, 13, -1, false, false).planes.empty());
    EXPECT_TRUE(bayer_oracle::rgb(raw, W, H, c, 13, -1, false, false).planes.empty());
}

TEST(OracleQuality13, HalfSizeTakesTheBSamples)
{
    Controls c = identity_controls();
    for (int i = 0; i < 256; ++i)
        c.mono_gamma[i] = static_cast<uint8_t>(i);
    const auto raw = random_frame(W, H, 43);
    auto other = raw;
    // Changes every sample except those at even x on even lines, the B sites. W is even, so the
    // parity of i is that of x.
    for (int i = 0; i < W * H; ++i)
        if (!((i / W) % 2 == 0 && i % 2 == 0))
            other[i] = static_cast<uint8_t>(other[i] ^ 0x5A);
    for (const Mirrors m : all_mirrors) {
        EXPECT_EQ(bayer_oracle::i420(raw, W, H, c, 13, 1, m.h, m.v).planes,
                  bayer_oracle::i420(other, W, H, c, 13, 1, m.h, m.v).planes)
            << m;
        EXPECT_EQ(bayer_oracle::rgb(raw, W, H, c, 13, 1, m.h, m.v).planes,
                  bayer_oracle::rgb(other, W, H, c, 13, 1, m.h, m.v).planes)
            << m;
    }
    const auto half = bayer_oracle::i420(raw, W, H, c, 13, 1, false, false).planes;
    EXPECT_EQ(half[1], 16 + std::min<int>(raw[2], 219));
    EXPECT_EQ(half[W / 2], 16 + std::min<int>(raw[2 * W], 219));
}

TEST(OracleOnePassStatistics, OddCellsOfOddPairsWithoutLead)
{
    // 128 x 16: 4 odd pairs x 32 odd cells on both block widths.
    constexpr int w = 128, h = 16;
    // There are 8 line pairs of 64 cells, and a flat frame passes the tests everywhere, so the
    // counts show the sampling pattern alone. Green adds Gb + Gr = 256 per cell, red 128.
    const std::vector<uint8_t> flat(w * h, 128);
    for (int block : {8, 16}) {
        const auto st = bayer_oracle::sums(flat, w, h, identity_controls(), 3, block);
        EXPECT_EQ(st.n_qual, 128u) << block;
        EXPECT_EQ(st.n_qAE, 128u);
        EXPECT_EQ(st.qual[1], 128u * 256);
        EXPECT_EQ(st.whole_frame[0], 4u * 128 * 128);
        EXPECT_EQ(st.whole_frame[1], 4u * 128 * 256);
        EXPECT_EQ(st.hist[0][128], 128u);
        EXPECT_EQ(st.scale, 1024);
        for (const auto &cell : st.sub_window)
            EXPECT_EQ(cell[0] + cell[1] + cell[2], 0u);
    }
    // A quarter of the cells, four times over: the whole-frame means of a
    // flat frame are its value (8.8).
    const auto means = bayer_oracle::statistics(flat, w, h, identity_controls(), 3, 8);
    // The red sum is 4 * 128 * 128 = 65536 over all 512 cells, which is 128. The factor of four
    // stands in for the three quarters of the cells not sampled.
    for (uint32_t v : means.whole_frame)
        EXPECT_EQ(v, 128u << 8);
    // Which cells: one R sample at an odd cell of pair 1 (x 3, line 3), one
    // at an even cell (x 5) and one on pair 2 (line 5).
    std::vector<uint8_t> raw(w * h, 0);
    raw[3 * w + 3] = 40;
    raw[3 * w + 5] = 100;
    raw[5 * w + 3] = 100;
    Controls wide = identity_controls();
    // The test cells have R 40 and zeros elsewhere, which narrow ranges would reject for their
    // colour differences. Ranges this wide let them all pass, so qual shows only which cells were
    // visited.
    wide.qual_BmGb = wide.qual_GrmR = {-255, 255};
    wide.qual_sum = wide.qual_diff = {-510, 510};
    const auto st = bayer_oracle::sums(raw, w, h, wide, 3, 8);
    EXPECT_EQ(st.whole_frame[0], 4u * 40);
    EXPECT_EQ(st.qual[0], 40u);
    // The left block of each pair after the curve, the right one before.
    Controls curve = wide;
    curve.gamma[40] = 90;
    curve.gamma[60] = 7;
    // x 11 is cell 5, an odd one, in the second 8-pixel block. The whole-frame sum must then take
    // 90 from the left block but the plain 60 from the right, not the curve's 7.
    raw[3 * w + 8 + 3] = 60;
    const auto gamma = bayer_oracle::sums(raw, w, h, curve, 3, 8);
    EXPECT_EQ(gamma.whole_frame[0], 4u * (90 + 60));
    EXPECT_EQ(gamma.qual[0], 40u + 60) << "the qual test takes the black-corrected samples";
    // A group with no passing cell adds its weight to bin 0.
    Controls none = identity_controls();
    // Flat red of 128 lies below the range, so every cell fails. Bin 0 then receives the full
    // weight of the 128 sampled cells, twice that for green with its two samples per cell.
    none.qual_R = {200, 255};
    const auto failed = bayer_oracle::sums(flat, w, h, none, 3, 16);
    EXPECT_EQ(failed.n_qual, 0u);
    EXPECT_EQ(failed.hist[0][0], 128u);
    EXPECT_EQ(failed.hist[1][0], 256u);
}

TEST(OracleOnePassStatistics, Quality13AddsWholeFrameSumsAlone)
{
    constexpr int w = 128, h = 16;
    Controls c = identity_controls();
    // The halving curve lowers only the blocks summed after conditioning, so the total must come
    // out below quality 3's sum of the same frame under identity settings.
    for (int i = 0; i < 256; ++i)
        c.mono_gamma[i] = static_cast<uint8_t>(i / 2);
    const auto raw = random_frame(w, h, 3);
    const auto q13 = bayer_oracle::sums(raw, w, h, c, 13, 8);
    const auto q3 = bayer_oracle::sums(raw, w, h, identity_controls(), 3, 8);
    // The counts and sums are unsigned, so adding them up checks several fields for zero at once.
    EXPECT_EQ(q13.n_qual + q13.n_qAE + q13.qual[0] + q13.qAE[1], 0u);
    for (const auto &hist : q13.hist)
        EXPECT_TRUE(std::all_of(std::begin(hist), std::end(hist), [](uint32_t v) { return v == 0; }));
    EXPECT_NE(q13.whole_frame[1], 0u);
    EXPECT_LT(q13.whole_frame[1], q3.whole_frame[1]) << "the left blocks through the halving curve";
    EXPECT_EQ(q13.scale, 0);
    // mean_collection 0: nothing gathered, the scale still set.
    Controls off = identity_controls();
    off.mean_collection = false;
    const auto none = bayer_oracle::sums(raw, w, h, off, 3, 8);
    EXPECT_EQ(none.whole_frame[0] + none.n_qual + none.n_qAE, 0u);
    EXPECT_EQ(none.scale, 1024);
}

} // namespace
