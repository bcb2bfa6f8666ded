// The drawing layer checked against formulas: raster operations and
// stretch blits computed per pixel here, DIB rows at every depth, BMP files
// written here and loaded back, regions against a per-pixel model, and text
// extents against the published advance widths of the faces the programs name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "ui/test.h"
#include "ui/winbase.h"
#include "ui/wingdi.h"
#include "ui/winuser.h"

namespace {

/* A memory context holding a 32-bit DIB section; pixels read and written
 * directly as B, G, R, x words. */
struct Canvas {
    // The struct owns both handles for its whole life, so a canvas declared in a test body is gone
    // before the fixture's TearDown counts objects.
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    // What the context held before the bitmap went in. The destructor selects it back, because a
    // bitmap that is still selected refuses deletion.
    HGDIOBJ old = nullptr;
    // Points into memory owned by the bitmap, so it is valid only until the bitmap is deleted.
    // At() and Fill() step in whole 32-bit words with no row padding, which matches the rows only
    // at 32 bits a pixel; users of 24-bit canvases must go through a byte pointer and the padded
    // stride.
    uint32_t *bits = nullptr;
    int w, h;

    // The positive height asks for a bottom-up section: the first words in memory are the bottom
    // row. For h = 9, the top row starts at word 8 * w.
    Canvas(int width, int height, int bpp = 32) : w(width), h(height)
    {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, h, 1, static_cast<WORD>(bpp), BI_RGB, 0, 0, 0,
                                          0, 0};
        void *p = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t *>(p);
        old = SelectObject(dc, bitmap);
    }
    ~Canvas()
    {
        // The order matters: the bitmap has to leave the context before DeleteObject can release
        // it.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    /* Row y from the top (the DIB is bottom-up). */
    uint32_t &At(int x, int y) { return bits[(h - 1 - y) * w + x]; }
    // Fills all 32 bits, so the unused x byte is random as well. Tests that compare whole words
    // after mixing operands have to clear or expect that byte.
    void Fill(std::mt19937 &rng)
    {
        for (int i = 0; i < w * h; ++i)
            bits[i] = rng();
    }
};

// Compares the count of live GDI objects before and after each test, so every test must release
// whatever it creates, including on paths where a load is expected to fail.
class GdiTest : public ::testing::Test {
protected:
    void SetUp() override { baseline_ = GdiTestLiveObjects(); }
    void TearDown() override { EXPECT_EQ(GdiTestLiveObjects(), baseline_) << "objects leaked"; }
    int baseline_ = 0;
};

// ---- raster operations ----

struct RopCase {
    // Also used as the suffix of the generated test name, so it has to be unique and made of
    // letters, digits and underscores.
    const char *name;
    DWORD rop;
    // Takes whole pixel words, because the raster operation is expected to act on the x byte too.
    // For SRCERASE, s = 0xF0 and d = 0x3C give s & ~d = 0xC0.
    std::function<uint32_t(uint32_t p, uint32_t s, uint32_t d)> expected;
};

class RopTest : public GdiTest, public ::testing::WithParamInterface<RopCase> {};

TEST_P(RopTest, EveryPixelFollowsItsFormula)
{
    const RopCase &c = GetParam();
    std::mt19937 rng(7);
    Canvas src(13, 9), dst(13, 9);
    src.Fill(rng);
    dst.Fill(rng);
    // The blit overwrites the destination, so its old pixels are copied first; they are the d
    // operand of the formula.
    std::vector<uint32_t> before(dst.bits, dst.bits + 13 * 9);
    const uint32_t pattern = 0x001050A0; /* RGB(0x10, 0x50, 0xA0) as B, G, R, x bytes */
    HBRUSH brush = CreateSolidBrush(RGB(0x10, 0x50, 0xA0));
    // The selected brush supplies the pattern operand of codes such as PATCOPY and MERGECOPY; the
    // other codes ignore it.
    HGDIOBJ old = SelectObject(dst.dc, brush);
    ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 13, 9, src.dc, 0, 0, c.rop));
    SelectObject(dst.dc, old);
    DeleteObject(brush);
    // Both canvases have the same size and row order, so one storage index names the same pixel in
    // each and no flipping is needed.
    for (int i = 0; i < 13 * 9; ++i)
        ASSERT_EQ(dst.bits[i], c.expected(pattern, src.bits[i], before[static_cast<size_t>(i)])) << c.name << " at " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, RopTest,
    ::testing::Values(RopCase{"SRCCOPY", SRCCOPY, [](uint32_t, uint32_t s, uint32_t) { return s; }},
                      RopCase{"SRCAND", SRCAND, [](uint32_t, uint32_t s, uint32_t d) { return s & d; }},
                      RopCase{"SRCPAINT", SRCPAINT, [](uint32_t, uint32_t s, uint32_t d) { return s | d; }},
                      RopCase{"SRCINVERT", SRCINVERT, [](uint32_t, uint32_t s, uint32_t d) { return s ^ d; }},
                      RopCase{"SRCERASE", SRCERASE, [](uint32_t, uint32_t s, uint32_t d) { return s & ~d; }},
                      RopCase{"NOTSRCCOPY", NOTSRCCOPY, [](uint32_t, uint32_t s, uint32_t) { return ~s; }},
                      RopCase{"NOTSRCERASE", NOTSRCERASE, [](uint32_t, uint32_t s, uint32_t d) { return ~(s | d); }},
                      RopCase{"MERGEPAINT", MERGEPAINT, [](uint32_t, uint32_t s, uint32_t d) { return ~s | d; }},
                      RopCase{"MERGECOPY", MERGECOPY, [](uint32_t p, uint32_t s, uint32_t) { return p & s; }},
                      RopCase{"PATCOPY", PATCOPY, [](uint32_t p, uint32_t, uint32_t) { return p; }},
                      RopCase{"PATINVERT", PATINVERT, [](uint32_t p, uint32_t, uint32_t d) { return p ^ d; }},
                      RopCase{"DSTINVERT", DSTINVERT, [](uint32_t, uint32_t, uint32_t d) { return ~d; }},
                      RopCase{"BLACKNESS", BLACKNESS, [](uint32_t, uint32_t, uint32_t) { return 0u; }},
                      RopCase{"WHITENESS", WHITENESS, [](uint32_t, uint32_t, uint32_t) { return ~0u; }}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// Where the mask is white, (b ^ p) & 1s ^ p returns b: 0x0F ^ 0x33 = 0x3C, and 0x3C ^ 0x33 = 0x0F.
// Where it is black, the AND leaves 0 and the last XOR writes p, here 0x33.
TEST_F(GdiTest, MaskedDrawingByXorAndXorKeepsTheBackgroundUnderWhiteMask)
{
    /* picture XOR, mask AND, picture XOR: white mask pixels show the
     * background, black ones the picture. */
    std::mt19937 rng(3);
    Canvas background(10, 6), picture(10, 6), mask(10, 6);
    background.Fill(rng);
    picture.Fill(rng);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            mask.At(x, y) = ((x + 2 * y) % 3 == 0) ? 0x00FFFFFFu : 0;
    // The mask's x byte is 0 even in white pixels, so the AND wipes that byte and the last XOR
    // leaves the picture's there. Both pictures need it zero, or the whole-word comparison below
    // would fail under the white mask.
    for (int i = 0; i < 60; ++i)
        background.bits[i] &= 0x00FFFFFFu;
    for (int i = 0; i < 60; ++i)
        picture.bits[i] &= 0x00FFFFFFu;
    // Saved before the first XOR, which destroys the background in place.
    std::vector<uint32_t> under(background.bits, background.bits + 60);
    BitBlt(background.dc, 0, 0, 10, 6, picture.dc, 0, 0, SRCINVERT);
    BitBlt(background.dc, 0, 0, 10, 6, mask.dc, 0, 0, SRCAND);
    BitBlt(background.dc, 0, 0, 10, 6, picture.dc, 0, 0, SRCINVERT);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(background.bits[i], mask.bits[i] ? under[static_cast<size_t>(i)] : picture.bits[i]) << i;
}

// ---- stretching ----

struct StretchCase {
    // Source size, then destination size. A negative destination extent asks for a mirrored copy
    // along that axis.
    int sw, sh, dw, dh;
};

class StretchTest : public GdiTest, public ::testing::WithParamInterface<StretchCase> {};

TEST_P(StretchTest, EachPixelTakesTheSourcePixelUnderItsCentre)
{
    const StretchCase c = GetParam();
    // The canvas needs real sizes; the signed extents go only to StretchBlt and to the mirroring
    // below.
    int aw = std::abs(c.dw), ah = std::abs(c.dh);
    Canvas src(c.sw, c.sh), dst(aw, ah);
    // Each source pixel stores its own position, so a wrong result tells which pixel was taken
    // instead. This holds while the widths stay below 256.
    for (int y = 0; y < c.sh; ++y)
        for (int x = 0; x < c.sw; ++x)
            src.At(x, y) = static_cast<uint32_t>(y * 256 + x);
    // A negative extent runs back from its origin, so the origin is placed at the far edge for the
    // blit to cover the canvas exactly.
    int x0 = c.dw < 0 ? aw : 0, y0 = c.dh < 0 ? ah : 0;
    ASSERT_TRUE(StretchBlt(dst.dc, x0, y0, c.dw, c.dh, src.dc, 0, 0, c.sw, c.sh, SRCCOPY));
    for (int y = 0; y < ah; ++y)
        for (int x = 0; x < aw; ++x) {
            // The centre of pixel x is (x + 0.5) * sw / aw, doubled to stay in integers. Shrinking
            // 9 columns to 3 picks 9/6 = 1, 27/6 = 4 and 45/6 = 7.
            int sx = static_cast<int>((2 * x + 1) * c.sw / (2 * aw));
            int sy = static_cast<int>((2 * y + 1) * c.sh / (2 * ah));
            if (c.dw < 0)
                sx = c.sw - 1 - sx;
            // The mirror is applied after the centre rule. For 4 rows drawn at height -2, the rule
            // gives rows 1 and 3, which become 2 and 0.
            if (c.dh < 0)
                sy = c.sh - 1 - sy;
            ASSERT_EQ(dst.At(x, y), static_cast<uint32_t>(sy * 256 + sx)) << x << "," << y;
        }
}

// Covers enlarging, shrinking, equal size, a single pixel spread over a whole area, and a mirror
// on each axis.
INSTANTIATE_TEST_SUITE_P(Sizes, StretchTest,
                         ::testing::Values(StretchCase{4, 3, 7, 5}, StretchCase{9, 4, 3, 2}, StretchCase{5, 5, 5, 5},
                                           StretchCase{1, 1, 6, 4}, StretchCase{6, 3, -6, 3},
                                           StretchCase{4, 4, 8, -2}));

// A copy between 24- and 32-bit rows takes a path of its own unless a clip
// region is selected; with a region covering the whole picture it must leave
// the same bytes as without one, wherever the rectangles lie.
struct SpanCase {
    const char *name;
    int src_bpp, dst_bpp;
    // Destination rectangle, then source rectangle, against a source of 11 by 7 and a destination
    // of 13 by 9. Offsets may be negative and extents may be negative or reach past a picture.
    int x, y, w, h, sx, sy, sw, sh;
    // Added to the destination origin: with {5, 3}, the rectangle at (-2, 1) lands on pixel (3,
    // 4).
    POINT viewport;
};

class SpanCopyTest : public GdiTest, public ::testing::WithParamInterface<SpanCase> {};

TEST_P(SpanCopyTest, CopiesAsTheClippedPathDoes)
{
    const SpanCase &c = GetParam();
    constexpr int kW = 13, kH = 9;
    std::mt19937 rng(11);
    Canvas src(11, 7, c.src_bpp), plain(kW, kH, c.dst_bpp), clipped(kW, kH, c.dst_bpp);
    // Size in bytes with each row padded to 4. A row of 13 pixels at 24 bits is 39 bytes and takes
    // 40.
    auto bytes = [](const Canvas &canvas, int bpp) {
        return static_cast<size_t>(((canvas.w * bpp + 31) / 32) * 4 * canvas.h);
    };
    // Filled by bytes because Fill() writes w * h words, which would run past the end of a 24-bit
    // section.
    auto *src_bytes = reinterpret_cast<uint8_t *>(src.bits);
    for (size_t i = 0; i < bytes(src, c.src_bpp); ++i)
        src_bytes[i] = static_cast<uint8_t>(rng());
    auto *a = reinterpret_cast<uint8_t *>(plain.bits), *b = reinterpret_cast<uint8_t *>(clipped.bits);
    const size_t size = bytes(plain, c.dst_bpp);
    // Both destinations start from the same noise, so pixels outside the rectangle and padding
    // bytes are compared too, and a stray write by either path shows up.
    for (size_t i = 0; i < size; ++i)
        a[i] = b[i] = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> before(a, a + size);
    // Clip regions are in device units, so this one covers the canvas whatever the viewport origin
    // is. It cuts off nothing that the bitmap's edges would not cut anyway.
    HRGN everything = CreateRectRgn(0, 0, kW, kH);
    ASSERT_NE(SelectClipRgn(clipped.dc, everything), ERROR);
    // SelectClipRgn works on a copy of the region, so the handle can go at once.
    DeleteObject(everything);
    for (HDC dc : {plain.dc, clipped.dc}) {
        SetViewportOrgEx(dc, c.viewport.x, c.viewport.y, nullptr);
        ASSERT_TRUE(StretchBlt(dc, c.x, c.y, c.w, c.h, src.dc, c.sx, c.sy, c.sw, c.sh, SRCCOPY)) << c.name;
    }
    // Without this check, two paths that both did nothing would agree and pass.
    EXPECT_NE(std::vector<uint8_t>(a, a + size), before) << c.name << ": the copy wrote nothing";
    for (size_t i = 0; i < size; ++i)
        ASSERT_EQ(a[i], b[i]) << c.name << ": byte " << i;
}

// The mix covers each pair of depths, rectangles cut by either picture's edges, and mirrored
// stretches. In source_partly_outside, source columns run from -4 to 6 and rows from 3 to 9, while
// only 0 to 10 and 0 to 6 exist.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, SpanCopyTest,
    ::testing::Values(SpanCase{"same_32", 32, 32, 1, 1, 11, 7, 0, 0, 11, 7, {0, 0}},
                      SpanCase{"from_24_to_32", 24, 32, 0, 0, 11, 7, 0, 0, 11, 7, {0, 0}},
                      SpanCase{"from_32_to_24", 32, 24, 2, 1, 11, 7, 0, 0, 11, 7, {0, 0}},
                      SpanCase{"same_24", 24, 24, 0, 2, 11, 7, 0, 0, 11, 7, {0, 0}},
                      SpanCase{"past_every_edge", 32, 32, -3, -2, 20, 14, 0, 0, 11, 7, {0, 0}},
                      SpanCase{"source_partly_outside", 24, 32, 0, 0, 11, 7, -4, 3, 11, 7, {0, 0}},
                      SpanCase{"source_past_its_right_edge", 32, 32, 0, 0, 11, 7, 5, 0, 11, 7, {0, 0}},
                      SpanCase{"from_32_to_24_source_left_of_it", 32, 24, 1, 0, 11, 7, -3, 0, 11, 7, {0, 0}},
                      SpanCase{"both_edges_cut", 24, 24, -4, 0, 11, 7, 6, 0, 11, 7, {0, 0}},
                      SpanCase{"stretched_and_mirrored", 32, 32, 12, 0, -12, 9, 0, 6, 5, -4, {0, 0}},
                      SpanCase{"shrunk_and_flipped", 24, 24, 0, 8, 6, -5, 1, 1, 10, 6, {0, 0}},
                      SpanCase{"moved_viewport", 32, 24, -2, 1, 11, 7, 0, 0, 11, 7, {5, 3}}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST_F(GdiTest, MonochromeSourcesTakeTheTextAndBackgroundColours)
{
    HDC mono_dc = CreateCompatibleDC(nullptr);
    // CreateBitmap rows are padded to 2 bytes and run from the top, with the leftmost pixel in the
    // highest bit: 0xA0 is 1010 0000.
    const uint8_t rows[2][2] = {{0xA0, 0x00}, {0x50, 0x00}}; /* 1 0 1 0 / 0 1 0 1 */
    HBITMAP mono = CreateBitmap(4, 2, 1, 1, rows);
    HGDIOBJ old_mono = SelectObject(mono_dc, mono);
    Canvas dst(4, 2);
    // Both colours are set on the destination context, which is the one consulted when a
    // monochrome source is expanded: 0 bits take the text colour, 1 bits the background colour.
    SetTextColor(dst.dc, RGB(10, 20, 30));
    SetBkColor(dst.dc, RGB(200, 100, 50));
    BitBlt(dst.dc, 0, 0, 4, 2, mono_dc, 0, 0, SRCCOPY);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            bool one = ((x + y) % 2) == 0;
            // The expected words are in DIB order with red in the high byte, the reverse of a
            // COLORREF: RGB(200, 100, 50) is stored as 0xC86432.
            EXPECT_EQ(dst.At(x, y) & 0xFFFFFFu, one ? 0xC86432u : 0x0A141Eu) << x << "," << y;
        }
    /* Back to monochrome: the source's background colour becomes 1. */
    SetBkColor(dst.dc, RGB(200, 100, 50));
    // Clears the pattern left from the first half, so that any 1 found below must have been
    // written by the copy.
    PatBlt(mono_dc, 0, 0, 4, 2, BLACKNESS);
    // Now the canvas is the source, so its background colour decides: pixels equal to it become 1,
    // all others 0.
    BitBlt(mono_dc, 0, 0, 4, 2, dst.dc, 0, 0, SRCCOPY);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(GetPixel(mono_dc, x, y), ((x + y) % 2) == 0 ? RGB(255, 255, 255) : RGB(0, 0, 0));
    SelectObject(mono_dc, old_mono);
    DeleteObject(mono);
    DeleteDC(mono_dc);
}

// ---- DIB rows at every depth ----

COLORREF Nearest(const RGBQUAD *table, int entries, COLORREF c)
{
    // The largest possible distance is 3 * 255 * 255 = 195075, far below 1 << 30, so entry 0 is
    // always accepted first.
    int best = 0, best_d = 1 << 30;
    for (int i = 0; i < entries; ++i) {
        int dr = table[i].rgbRed - GetRValue(c), dg = table[i].rgbGreen - GetGValue(c),
            db = table[i].rgbBlue - GetBValue(c);
        int d = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the lowest index among equally near entries.
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return RGB(table[best].rgbRed, table[best].rgbGreen, table[best].rgbBlue);
}

class GetDibitsTest : public GdiTest, public ::testing::WithParamInterface<int> {};

TEST_P(GetDibitsTest, RowsComeBottomUpInTheAskedFormat)
{
    const int bpp = GetParam();
    const int w = 11, h = 5;
    Canvas src(w, h);
    std::mt19937 rng(bpp);
    src.Fill(rng);
    for (int i = 0; i < w * h; ++i)
        src.bits[i] &= 0x00FFFFFFu;
    // Pure white and pure black are forced in, so the two extremes are tested whatever the random
    // pixels are.
    src.At(0, 0) = 0x00FFFFFF;
    src.At(1, 0) = 0;
    // BITMAPINFO has room for a single colour, while GetDIBits writes a table of up to 256 entries
    // after the header at the palette depths.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colors[256];
    } info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = w;
    info.header.biHeight = h;
    info.header.biPlanes = 1;
    info.header.biBitCount = static_cast<WORD>(bpp);
    SelectObject(src.dc, src.old); /* the bitmap is read while no context holds it */
    // With no buffer, the call only completes the header, including the image size checked next.
    ASSERT_NE(GetDIBits(src.dc, src.bitmap, 0, h, nullptr, reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS), 0);
    // Rows are rounded up to 4 bytes. For 11 pixels that is 4 bytes at 1 bit, 8 at 4 bits and 36
    // at 24 bits.
    const int stride = ((w * bpp + 31) / 32) * 4;
    EXPECT_EQ(info.header.biSizeImage, static_cast<DWORD>(stride * h));
    // The filler differs from zero, so rows that were not written are not mistaken for black.
    std::vector<uint8_t> rows(static_cast<size_t>(stride * h), 0xEE);
    ASSERT_EQ(GetDIBits(src.dc, src.bitmap, 0, h, rows.data(), reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS),
              h);
    // Selected again so that the canvas destructor finds the state it expects, with the bitmap in
    // the context and the previous object in old.
    src.old = SelectObject(src.dc, src.bitmap);
    for (int y = 0; y < h; ++y) {
        // A positive biHeight asks for bottom-up rows, so the top row is the last one in the
        // buffer.
        const uint8_t *row = rows.data() + (h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            uint32_t v = src.At(x, y);
            COLORREF c = RGB((v >> 16) & 255, (v >> 8) & 255, v & 255);
            COLORREF got, want = c;
            switch (bpp) {
            case 1:
            case 4:
            case 8: {
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 5 is the low half of
                // byte 2; at 1 bit, x = 9 is bit 6 of byte 1.
                int index = bpp == 8 ? row[x] : bpp == 4 ? ((x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4)
                                                         : (row[x / 8] >> (7 - x % 8)) & 1;
                got = RGB(info.colors[index].rgbRed, info.colors[index].rgbGreen, info.colors[index].rgbBlue);
                // Judged against the table the call returned, so the test does not fix which
                // palette is chosen, only that each pixel gets its closest entry.
                want = Nearest(info.colors, 1 << bpp, c);
                break;
            }
            case 16: {
                // Low byte first, with 5 bits a channel and the top bit unused. Channels are cut,
                // not rounded: 0xAB comes back as 0xA8.
                int p = row[2 * x] | (row[2 * x + 1] << 8);
                got = RGB(((p >> 10) & 31) << 3, ((p >> 5) & 31) << 3, (p & 31) << 3);
                want = RGB(GetRValue(c) & 0xF8, GetGValue(c) & 0xF8, GetBValue(c) & 0xF8);
                break;
            }
            default:
                // The added x turns the 3-byte step into a 4-byte one for 32 bits. Blue is first
                // in memory, so red is at offset 2.
                got = RGB(row[3 * x + 2 + (bpp == 32 ? x : 0)], row[3 * x + 1 + (bpp == 32 ? x : 0)],
                          row[3 * x + (bpp == 32 ? x : 0)]);
                break;
            }
            ASSERT_EQ(got, want) << "bpp " << bpp << " at " << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, GetDibitsTest, ::testing::Values(1, 4, 8, 16, 24, 32));

TEST_F(GdiTest, PaletteSectionsReadBackThroughTheirColourTable)
{
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colors[16];
    } info{};
    info.header = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 3, 2, 1, 4, BI_RGB, 0, 0, 0, 0, 0};
    // RGBQUAD lists blue, green, red, so entry i has blue 3i, green 5i and red 7i. The three
    // factors differ, which exposes swapped channels, and 15 * 7 = 105 still fits a byte.
    for (int i = 0; i < 16; ++i)
        info.colors[i] = RGBQUAD{static_cast<BYTE>(i * 3), static_cast<BYTE>(i * 5), static_cast<BYTE>(i * 7), 0};
    HDC dc = CreateCompatibleDC(nullptr);
    void *bits = nullptr;
    HBITMAP section = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(section, nullptr);
    uint8_t *p = static_cast<uint8_t *>(bits);
    // The high half of a byte is the left pixel. Three 4-bit pixels are padded to 4 bytes, so the
    // second row starts at p[4].
    p[0] = 0x12; /* bottom row: 1, 2, 3 */
    p[1] = 0x30;
    p[4] = 0xFE; /* top row: 15, 14, 13 */
    p[5] = 0xD0;
    BITMAPINFO out{};
    // The negative height asks for top-down rows, the opposite of the section's own order, so the
    // read has to flip them. Each row is 9 bytes padded to 12.
    out.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 3, -2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    uint8_t rows[2][12] = {};
    ASSERT_EQ(GetDIBits(dc, section, 0, 2, rows, &out, DIB_RGB_COLORS), 2);
    const int top[3] = {15, 14, 13}, bottom[3] = {1, 2, 3};
    for (int x = 0; x < 3; ++x) {
        // Offset 2 is the red byte, so the top left pixel, index 15, must read 105. The next check
        // reads blue, where index 3 gives 9.
        EXPECT_EQ(rows[0][3 * x + 2], top[x] * 7); /* top-down: first row is the top */
        EXPECT_EQ(rows[1][3 * x], bottom[x] * 3);
    }
    DeleteObject(section);
    DeleteDC(dc);
}

// ---- BMP files ----

std::vector<uint8_t> MakeBmp(int w, int h, int bpp, const std::function<uint32_t(int x, int y)> &pixel,
                             int palette_entries = -1)
{
    int stride = ((w * bpp + 31) / 32) * 4;
    // A negative count means a full table, with 0 written in the header's colour count; depths
    // above 8 bits carry no table.
    int entries = bpp <= 8 ? (palette_entries < 0 ? (1 << bpp) : palette_entries) : 0;
    uint32_t off = 14 + 40 + 4 * entries;
    // The zero fill is needed: the 1-bit and 4-bit cases OR their pixels into shared bytes, and it
    // also clears the row padding.
    std::vector<uint8_t> f(off + static_cast<size_t>(stride) * std::abs(h), 0);
    // Writes the lowest n bytes of v, least significant first, as BMP fields are stored. A
    // negative height goes through as two's complement.
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            f[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put(2, static_cast<uint32_t>(f.size()), 4);
    put(10, off, 4);
    put(14, 40, 4);
    put(18, static_cast<uint32_t>(w), 4);
    put(22, static_cast<uint32_t>(h), 4);
    put(26, 1, 2);
    put(28, static_cast<uint32_t>(bpp), 2);
    put(46, palette_entries < 0 ? 0 : static_cast<uint32_t>(palette_entries), 4);
    // The table starts after the 14-byte and 40-byte headers. Entry 200 is blue 200, green 55, red
    // 100. LoadImageTest repeats this formula for its expected colours, so the two must change
    // together.
    for (int i = 0; i < entries; ++i)
        put(54 + 4 * i, static_cast<uint32_t>(i | (255 - i) << 8 | (i >> 1) << 16), 4); /* B i, G 255 - i, R i / 2 */
    for (int y = 0; y < std::abs(h); ++y) {
        // The callback gets y counted from the top in either case; only the place of the row in
        // the file depends on the sign of h.
        uint8_t *row = &f[off + static_cast<size_t>(stride) * (h > 0 ? std::abs(h) - 1 - y : y)];
        for (int x = 0; x < w; ++x) {
            uint32_t v = pixel(x, y);
            switch (bpp) {
            case 1:
                row[x / 8] |= static_cast<uint8_t>((v & 1) << (7 - x % 8));
                break;
            case 4:
                row[x / 2] |= static_cast<uint8_t>((v & 15) << ((x & 1) ? 0 : 4));
                break;
            case 8:
                row[x] = static_cast<uint8_t>(v);
                break;
            case 16:
                row[2 * x] = static_cast<uint8_t>(v);
                row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
                break;
            case 24:
                for (int i = 0; i < 3; ++i)
                    row[3 * x + i] = static_cast<uint8_t>(v >> (8 * i));
                break;
            default:
                for (int i = 0; i < 4; ++i)
                    row[4 * x + i] = static_cast<uint8_t>(v >> (8 * i));
            }
        }
    }
    return f;
}

/* A file of the test's own folder (programs running at once share /tmp). */
std::string WriteTemp(const std::vector<uint8_t> &data, const char *name)
{
    // Made on the first call and shared by all later ones until the program ends. A repeated name
    // overwrites the earlier file, so each file must be loaded before the next is written.
    static const orvtest::TempFolder folder("gdi test ");
    std::string path = folder.path() + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    // An empty vector may have a null data pointer, so the write is skipped, yet opening the file
    // has already created it with length 0.
    if (!data.empty())
        std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return path;
}

struct BmpCase {
    int bpp;
    int width;
    // Negative for a file whose rows run from the top.
    int height;
};

class LoadImageTest : public GdiTest, public ::testing::WithParamInterface<BmpCase> {};

TEST_P(LoadImageTest, PixelsComeBackInBothBitmapKinds)
{
    const BmpCase c = GetParam();
    // The value stored in the file: a palette index up to 8 bits, a 5-5-5 word at 16 bits,
    // otherwise a colour. The moduli keep indices inside the table and the top bit of 16-bit words
    // clear.
    auto raw = [&](int x, int y) -> uint32_t {
        uint32_t v = static_cast<uint32_t>(x * 7 + y * 13);
        return c.bpp <= 8 ? v % (1u << c.bpp) : c.bpp == 16 ? (v * 977u) & 0x7FFFu : (v * 0x010203u) & 0xFFFFFFu;
    };
    auto color = [&](int x, int y) -> COLORREF {
        uint32_t v = raw(x, y);
        // Matches the palette of MakeBmp. At 4 bits, pixel (2, 1) has v = 27 % 16 = 11 and must
        // read RGB(5, 244, 11).
        if (c.bpp <= 8)
            return RGB(v >> 1, 255 - v, v);
        if (c.bpp == 16) {
            // Widens 5 bits to 8 by repeating the top bits below, so 31 becomes 255 and 16 becomes
            // 132. A plain shift would end at 248.
            auto e = [](uint32_t f) { return (f << 3) | (f >> 2); };
            return RGB(e((v >> 10) & 31), e((v >> 5) & 31), e(v & 31));
        }
        return RGB((v >> 16) & 255, (v >> 8) & 255, v & 255);
    };
    std::string path = WriteTemp(MakeBmp(c.width, c.height, c.bpp, raw), "load.bmp");
    int rows = std::abs(c.height);
    // Without the flag, the load gives a 32-bit bitmap with no pixel pointer; with it, a section
    // that keeps the depth of the file and exposes its pixels.
    for (UINT flags : {0u, static_cast<UINT>(LR_CREATEDIBSECTION)}) {
        HBITMAP bitmap = static_cast<HBITMAP>(LoadImage(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | flags));
        ASSERT_NE(bitmap, nullptr) << "flags " << flags;
        BITMAP bm{};
        ASSERT_EQ(GetObject(bitmap, sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
        EXPECT_EQ(bm.bmWidth, c.width);
        // The height is reported as positive even for the top-down file.
        EXPECT_EQ(bm.bmHeight, rows);
        EXPECT_EQ(bm.bmBitsPixel, flags ? c.bpp : 32);
        EXPECT_EQ(bm.bmBits != nullptr, flags != 0);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, bitmap);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(GetPixel(dc, x, y), color(x, y)) << x << "," << y << " flags " << flags;
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
}

// Most widths leave padding at the row ends: 100 pixels at 1 bit fill 13 of 16 bytes, and 13 at 4
// bits fill 7 of 8.
INSTANTIATE_TEST_SUITE_P(Depths, LoadImageTest,
                         ::testing::Values(BmpCase{1, 100, 3}, BmpCase{4, 13, 4}, BmpCase{8, 7, 5},
                                           BmpCase{16, 9, 2}, BmpCase{24, 5, 3}, BmpCase{24, 4, -3},
                                           BmpCase{32, 6, 2}));

TEST_F(GdiTest, MalformedBmpFilesAreRefused)
{
    auto any = [](int x, int y) { return static_cast<uint32_t>(x + y); };
    std::vector<std::pair<const char *, std::vector<uint8_t>>> cases;
    // A correct file of 54 + 4 * 24 = 150 bytes. Most cases below damage one field of a copy, so a
    // refusal can be traced to that field.
    auto good = MakeBmp(8, 4, 24, any);
    auto truncated = good;
    truncated.resize(truncated.size() - 5);
    cases.emplace_back("truncated rows", truncated);
    auto magic = good;
    magic[0] = 'X';
    cases.emplace_back("no BM", magic);
    auto depth = good;
    depth[28] = 2;
    cases.emplace_back("2 bits", depth);
    auto wide = good;
    // Byte 20 is the third byte of the little-endian width, so 0x10 there adds 0x100000, and the
    // rows would need far more data than the file has.
    wide[20] = 0x10; /* width 8 + 0x100000 */
    cases.emplace_back("huge width", wide);
    auto rle = good;
    rle[30] = BI_RLE8;
    cases.emplace_back("compressed", rle);
    auto palette = MakeBmp(4, 4, 8, any, 256);
    palette[46] = 0x00;
    // Bytes 46 and 47 read as 0x0200 = 512, twice what an 8-bit index can address.
    palette[47] = 0x02; /* 512 colours for 8 bits */
    cases.emplace_back("palette too long", palette);
    auto offset = good;
    // The pixel offset becomes 0xFFFF = 65535 in a file of 150 bytes.
    offset[10] = 0xFF;
    offset[11] = 0xFF;
    cases.emplace_back("pixels past the file", offset);
    cases.emplace_back("empty", std::vector<uint8_t>{});
    for (auto &c : cases) {
        std::string path = WriteTemp(c.second, "bad.bmp");
        // The fixture's object count also checks that a refused load leaves no half-made bitmap
        // behind.
        EXPECT_EQ(LoadImage(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION), nullptr)
            << c.first;
    }
    EXPECT_EQ(LoadImage(nullptr, "/nonexistent/x.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
}

// ---- regions ----

TEST_F(GdiTest, RegionCombinationsMatchAPerPixelModel)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        auto rect = [&] {
            // Left and top reach 19 and sizes 12, so right and bottom are at most 31. The scan
            // from -1 to 33 therefore sees empty pixels all round.
            int l = static_cast<int>(rng() % 20), t = static_cast<int>(rng() % 20);
            return RECT{l, t, l + 1 + static_cast<int>(rng() % 12), t + 1 + static_cast<int>(rng() % 12)};
        };
        RECT a1 = rect(), a2 = rect(), b1 = rect();
        HRGN a = CreateRectRgnIndirect(&a1), a_extra = CreateRectRgnIndirect(&a2), b = CreateRectRgnIndirect(&b1);
        // The destination is also an operand here. The union of two rectangles usually makes an
        // operand that is not itself a rectangle.
        CombineRgn(a, a, a_extra, RGN_OR);
        for (int mode : {RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF}) {
            // CombineRgn writes into an existing region, so an empty one is made first.
            HRGN r = CreateRectRgn(0, 0, 0, 0);
            CombineRgn(r, a, b, mode);
            for (int y = -1; y < 34; ++y)
                for (int x = -1; x < 34; ++x) {
                    POINT p{x, y};
                    // PtInRect leaves out the right and bottom edges, the same half-open rule the
                    // regions follow.
                    bool in_a = PtInRect(&a1, p) || PtInRect(&a2, p), in_b = PtInRect(&b1, p);
                    bool want = mode == RGN_AND ? in_a && in_b : mode == RGN_OR ? in_a || in_b
                                                              : mode == RGN_XOR ? in_a != in_b
                                                                                : in_a && !in_b;
                    ASSERT_EQ(PtInRegion(r, x, y) != 0, want) << "mode " << mode << " at " << x << "," << y;
                }
            DeleteObject(r);
        }
        DeleteObject(a);
        DeleteObject(a_extra);
        DeleteObject(b);
    }
}

TEST_F(GdiTest, RegionFromMaskRunsHitsExactlyTheMaskedPixels)
{
    /* A mask as a window shape is built: one rectangle per run of kept
     * pixels, handed over in blocks as the programs do. */
    const char *mask[] = {"..####..", ".######.", "########", "###..###", "##....##"};
    std::vector<RECT> runs;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8;) {
            // The loop header has no increment: a step is taken either here or by the run scan
            // below.
            if (mask[y][x] != '#') {
                ++x;
                continue;
            }
            int start = x;
            while (x < 8 && mask[y][x] == '#')
                ++x;
            // x has stopped one past the run, which is just the exclusive right edge. The row
            // "###..###" gives 0 to 3 and 5 to 8.
            runs.push_back(RECT{start, y, x, y + 1});
        }
    HRGN shape = CreateRectRgn(0, 0, 0, 0);
    // The mask has 7 runs, so the blocks hold 4 and 3 rectangles, which tests a full and a partly
    // filled block.
    for (size_t first = 0; first < runs.size(); first += 4) {
        size_t n = std::min<size_t>(4, runs.size() - first);
        // The rectangles follow the header directly in one buffer, and the byte count passed below
        // must cover both.
        std::vector<uint8_t> block(sizeof(RGNDATAHEADER) + n * sizeof(RECT));
        auto *data = reinterpret_cast<RGNDATA *>(block.data());
        data->rdh = RGNDATAHEADER{sizeof(RGNDATAHEADER), RDH_RECTANGLES, static_cast<DWORD>(n), 0, RECT{0, 0, 8, 5}};
        std::memcpy(data->Buffer, &runs[first], n * sizeof(RECT));
        HRGN part = ExtCreateRegion(nullptr, static_cast<DWORD>(block.size()), data);
        ASSERT_NE(part, nullptr);
        CombineRgn(shape, shape, part, RGN_OR);
        DeleteObject(part);
    }
    for (int y = -1; y <= 5; ++y)
        for (int x = -1; x <= 8; ++x) {
            // The range tests come first so that the mask is not indexed for the pixels of the
            // margin.
            bool want = y >= 0 && y < 5 && x >= 0 && x < 8 && mask[y][x] == '#';
            EXPECT_EQ(PtInRegion(shape, x, y) != 0, want) << x << "," << y;
        }
    RECT box;
    // Several rectangles remain, hence the complex result. The full third row sets the width of
    // the box, and the first and last rows its height.
    EXPECT_EQ(GetRgnBox(shape, &box), COMPLEXREGION);
    const RECT whole{0, 0, 8, 5};
    EXPECT_TRUE(EqualRect(&box, &whole));
    DeleteObject(shape);
}

// ---- fonts and text ----

struct FaceCase {
    const char *face;
    const char *file; /* the free face it is mapped to */
    // The widths of 'A', 'W', 'i' and the space, the only characters in the measured string.
    int a, w, i, space; /* advance widths in font units (2048 an em) */
    int ascent, descent;
};

class FaceTest : public GdiTest, public ::testing::WithParamInterface<FaceCase> {};

TEST_P(FaceTest, ExtentsFollowThePublishedAdvanceWidths)
{
    const FaceCase c = GetParam();
    Canvas canvas(4, 4);
    LOGFONT lf{};
    // A negative height sets the em size rather than the cell height, so with 2048 units an em the
    // extents equal the font's own numbers without rounding.
    lf.lfHeight = -2048; /* one pixel a font unit */
    lf.lfWeight = FW_NORMAL;
    std::strcpy(lf.lfFaceName, c.face);
    HFONT font = CreateFontIndirect(&lf);
    char path[512];
    ASSERT_TRUE(GdiGetFontFile(font, path, sizeof(path), nullptr, nullptr));
    // Checks the mapping first, since widths from another face would make the later failures
    // misleading.
    EXPECT_NE(std::strstr(path, c.file), nullptr) << path;
    HGDIOBJ old = SelectObject(canvas.dc, font);
    SIZE size;
    ASSERT_TRUE(GetTextExtentPoint32(canvas.dc, "AWi AA", 6, &size));
    // A plain sum without kerning. For Arial it is 3 * 1366 + 1933 + 455 + 569 = 7055.
    EXPECT_EQ(size.cx, 3 * c.a + c.w + c.i + c.space);
    EXPECT_EQ(size.cy, c.ascent + c.descent);
    TEXTMETRIC tm;
    ASSERT_TRUE(GetTextMetrics(canvas.dc, &tm));
    EXPECT_EQ(tm.tmAscent, c.ascent);
    EXPECT_EQ(tm.tmHeight, c.ascent + c.descent);
    SelectObject(canvas.dc, old);
    DeleteObject(font);
}

// The name function tells the faces apart only by a leading 'A', so a third face needs a longer
// rule, or two tests would share a name.
INSTANTIATE_TEST_SUITE_P(Faces, FaceTest,
                         ::testing::Values(FaceCase{"Arial", "LiberationSans-Regular", 1366, 1933, 455, 569, 1854, 434},
                                           FaceCase{"Times New Roman", "LiberationSerif-Regular", 1479, 1933, 569,
                                                    512, 1825, 443}),
                         [](const auto &param_info) { return std::string(param_info.param.face[0] == 'A' ? "Arial" : "Times"); });

TEST_F(GdiTest, SmallTextIsDrawnInTwoColoursInsideItsCell)
{
    /* An 8-bit section with a black and a white entry: monochrome glyphs
     * leave only those two indices, and nothing outside the measured cell. */
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colors[256];
    } info{};
    info.header = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 80, 30, 1, 8, BI_RGB, 0, 0, 0, 0, 0};
    // Only two entries are set; the rest stay zero and are black too. The check for index 0 or 1
    // thus also demands that black text uses the first black entry.
    info.colors[0] = RGBQUAD{0, 0, 0, 0};
    info.colors[1] = RGBQUAD{255, 255, 255, 0};
    HDC dc = CreateCompatibleDC(nullptr);
    void *bits = nullptr;
    HBITMAP section = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    // Index 7 marks untouched pixels, as the drawing should produce only 0 and 1. A width of 80
    // needs no row padding, so 80 * 30 bytes is the whole section.
    std::memset(bits, 7, 80 * 30);
    HGDIOBJ old_bitmap = SelectObject(dc, section);
    LOGFONT lf{};
    lf.lfHeight = -18;
    lf.lfWeight = FW_BOLD;
    lf.lfQuality = PROOF_QUALITY;
    std::strcpy(lf.lfFaceName, "Arial");
    HFONT font = CreateFontIndirect(&lf);
    HGDIOBJ old_font = SelectObject(dc, font);
    // A new context draws text with an opaque background, so the whole cell turns to index 1
    // around the glyphs and no 7 is left inside it.
    SetBkColor(dc, RGB(255, 255, 255));
    SetTextColor(dc, RGB(0, 0, 0));
    SIZE size;
    GetTextExtentPoint32(dc, "CH1 Hall", 8, &size);
    EXPECT_EQ(size.cy, 21);
    ASSERT_TRUE(TextOut(dc, 0, 0, "CH1 Hall", 8));
    int text = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 80; ++x) {
            // The section is bottom-up, so row y from the top is stored at 29 - y.
            uint8_t v = static_cast<uint8_t *>(bits)[(29 - y) * 80 + x];
            bool in_cell = x < size.cx && y < size.cy;
            if (in_cell) {
                ASSERT_TRUE(v == 0 || v == 1) << x << "," << y;
                text += v == 0;
            } else {
                ASSERT_EQ(v, 7) << x << "," << y;
            }
        }
    // A cell that was merely cleared would pass the loop; this asks for real glyph pixels.
    EXPECT_GT(text, 40);
    SelectObject(dc, old_font);
    SelectObject(dc, old_bitmap);
    DeleteObject(font);
    DeleteObject(section);
    DeleteDC(dc);
}

// ---- objects and shapes ----

TEST_F(GdiTest, AnObjectSelectedIntoAContextIsNotDeleted)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(2, 2, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    HDC other = CreateCompatibleDC(nullptr);
    // The refused selection must leave the first context's hold on the bitmap as it was, which the
    // failed delete below confirms.
    EXPECT_EQ(SelectObject(other, bitmap), nullptr) << "one context at a time";
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_EQ(GetObjectType(bitmap), static_cast<DWORD>(OBJ_BITMAP));
    // Once the old object is back, the bitmap is free and the same delete succeeds.
    SelectObject(dc, old);
    EXPECT_TRUE(DeleteObject(bitmap));
    // Type 0 means the handle no longer names an object.
    EXPECT_EQ(GetObjectType(bitmap), 0u);
    EXPECT_FALSE(DeleteObject(bitmap)) << "a second delete is refused, not a crash";
    DeleteDC(other);
    DeleteDC(dc);
}

TEST_F(GdiTest, ContextCreationFailsOnRequest)
{
    // The argument counts the creations to fail: the next one returns null and the one after it
    // works again.
    GdiTestFailDcCreation(1);
    EXPECT_EQ(CreateCompatibleDC(nullptr), nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_NE(dc, nullptr);
    DeleteDC(dc);
}

TEST_F(GdiTest, ShapesCoverTheirHalfOpenRectangles)
{
    Canvas c(12, 10);
    std::fill(c.bits, c.bits + 120, 0u);
    // Right and bottom are exclusive, so columns 2 to 8 and rows 1 to 6 are filled, 42 pixels in
    // all.
    RECT r{2, 1, 9, 7};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(c.dc, &r, red);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(c.At(x, y), (x >= 2 && x < 9 && y >= 1 && y < 7) ? 0x00FF0000u : 0u) << x << "," << y;
    /* A pen of width 2 draws a frame of 2 inside the rectangle; the brush fills the rest. */
    HPEN pen = CreatePen(PS_INSIDEFRAME, 2, RGB(0, 0, 255));
    HGDIOBJ old_pen = SelectObject(c.dc, pen);
    HGDIOBJ old_brush = SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
    // Covers the entire canvas, so the red area needs no clearing first.
    Rectangle(c.dc, 0, 0, 12, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            // With an inside frame, the 2-pixel pen stays within the rectangle: columns 0, 1, 10
            // and 11, and rows 0, 1, 8 and 9.
            bool frame = x < 2 || x >= 10 || y < 2 || y >= 8;
            ASSERT_EQ(c.At(x, y), frame ? 0x000000FFu : 0x00FFFFFFu) << x << "," << y;
        }
    /* A rounded rectangle is symmetric and leaves its corners. */
    std::fill(c.bits, c.bits + 120, 0u);
    // Uses the pen and brush still selected from the rectangle above. The zeroed corners must stay
    // zero, as they lie outside the curve.
    RoundRect(c.dc, 0, 0, 12, 10, 6, 6);
    EXPECT_EQ(c.At(0, 0), 0u);
    EXPECT_EQ(c.At(11, 9), 0u);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            // Mirrors each pixel on both axes, so the exact curve is left open while all four
            // corners must agree.
            ASSERT_EQ(c.At(x, y), c.At(11 - x, y)) << x << "," << y;
            ASSERT_EQ(c.At(x, y), c.At(x, 9 - y)) << x << "," << y;
        }
    // Pen and brush leave the context before the pen is deleted. The red brush was only passed to
    // FillRect and was not selected.
    SelectObject(c.dc, old_pen);
    SelectObject(c.dc, old_brush);
    DeleteObject(pen);
    DeleteObject(red);
}

TEST_F(GdiTest, GlobalBlocksGrowAndFree)
{
    // Global blocks have a counter of their own, which the fixture does not check, so the test
    // compares it itself.
    int before = GdiTestLiveGlobalBlocks();
    HGLOBAL block = GlobalAlloc(GHND, 40);
    ASSERT_NE(block, nullptr);
    auto *p = static_cast<uint8_t *>(GlobalLock(block));
    // GHND asks for zeroed memory; the last byte shows that the full 40 were cleared.
    EXPECT_EQ(p[39], 0);
    p[0] = 9;
    GlobalUnlock(block);
    // The block may move, so the earlier pointer is dead after this call and the memory is locked
    // again. The handle must stay the same, the old contents must survive, and the added bytes
    // must be zero.
    HGLOBAL grown = GlobalReAlloc(block, 4000, GMEM_MOVEABLE | GMEM_ZEROINIT);
    ASSERT_EQ(grown, block);
    p = static_cast<uint8_t *>(GlobalLock(grown));
    EXPECT_EQ(p[0], 9);
    EXPECT_EQ(p[3999], 0);
    EXPECT_EQ(GlobalSize(grown), 4000u);
    GlobalUnlock(grown);
    // A request for 1 << 40 bytes has to fail with null and must not count as a live block, or the
    // last check would be off by one.
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, SIZE_T(1) << 40), nullptr);
    // GlobalFree returns null on success and the handle on failure.
    EXPECT_EQ(GlobalFree(grown), nullptr);
    EXPECT_EQ(GdiTestLiveGlobalBlocks(), before);
}

} // namespace
