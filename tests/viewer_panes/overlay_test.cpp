// Overlay masks against FreeType's own monochrome rendering and the mask
// rules; stamping into frames (labels and clocks larger than the frame
// included) against a per-pixel model on buffers that end at a guard page;
// the channel table's state labels and the snapshot icon's key colour.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/overlay.h"
#include "guarded_buffer.h"
#include "ui/test.h"

namespace {

/* The text pixels of a string as FreeType draws it in monochrome, top-down. */
struct Reference {
    int width = 0, height = 0;
    std::vector<uint8_t> text; /* 1 for a text pixel, rows top-down */
};

// Asks GDI for the font file and pixel size behind the logical font, so the reference comes from
// the same face file, then works in two passes: the first adds up the advances to size the cell,
// the second draws each glyph at a running pen position. Glyphs are placed by advance alone, with
// no kerning.
Reference RenderWithFreeType(const char *text)
{
    LOGFONT lf{};
    lf.lfHeight = -18;
    lf.lfWeight = 700;
    std::strcpy(lf.lfFaceName, "Arial");
    HFONT font = CreateFontIndirect(&lf);
    char path[512];
    int index = 0, pixels = 0;
    EXPECT_TRUE(GdiGetFontFile(font, path, sizeof(path), &index, &pixels));
    DeleteObject(font);
    EXPECT_NE(std::strstr(path, "LiberationSans-Bold"), nullptr) << path;
    FT_Library library;
    FT_Init_FreeType(&library);
    FT_Face face;
    FT_New_Face(library, path, index, &face);
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels));
    // FreeType metrics are 26.6 fixed point, 64 units to a pixel. Adding 63 before the shift
    // rounds up, so 16.3 pixels would give 17; the descender is negative below the baseline, hence
    // the sign change.
    int ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    int descent = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
    Reference r;
    for (const char *p = text; *p != '\0'; ++p) {
        FT_Load_Char(face, static_cast<unsigned char>(*p), FT_LOAD_TARGET_MONO);
        // Adding 32, half a pixel, rounds the advance to the nearest pixel. The pen in the second
        // pass must round the same way, or the glyphs would not match the measured width.
        r.width += static_cast<int>((face->glyph->advance.x + 32) >> 6);
    }
    r.height = ascent + descent;
    r.text.assign(static_cast<size_t>(r.width * r.height), 0);
    int pen = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        FT_Load_Char(face, static_cast<unsigned char>(*p), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO);
        const FT_Bitmap &b = face->glyph->bitmap;
        for (unsigned row = 0; row < b.rows; ++row)
            for (unsigned col = 0; col < b.width; ++col) {
                // A monochrome bitmap packs eight pixels to a byte, leftmost in the high bit, and
                // pitch is the byte length of a row. Column 10 is therefore byte 1, mask 0x20.
                if (!(b.buffer[row * b.pitch + (col >> 3)] & (0x80 >> (col & 7))))
                    continue;
                int x = pen + face->glyph->bitmap_left + static_cast<int>(col);
                int y = ascent - face->glyph->bitmap_top + static_cast<int>(row);
                // A glyph's bitmap may reach outside its advance, for instance with a negative
                // left bearing, so pixels beyond the cell are dropped here.
                if (x >= 0 && x < r.width && y >= 0 && y < r.height)
                    r.text[static_cast<size_t>(y * r.width + x)] = 1;
            }
        pen += static_cast<int>((face->glyph->advance.x + 32) >> 6);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return r;
}

/* The mask rule: 255 on text, 0 on the four diagonal neighbours by flat
 * index in memory order (bottom-up), 128 elsewhere. */
std::vector<uint8_t> ExpectedMask(const Reference &r)
{
    int cx = r.width, cy = r.height;
    auto text_at = [&](int i) { /* flat memory index: row 0 is the bottom */
        int row = i / cx, col = i % cx;
        // The reference is stored top-down and the mask bottom-up, so the row is mirrored: with 21
        // rows, memory row 0 reads reference row 20.
        return r.text[static_cast<size_t>((cy - 1 - row) * cx + col)] != 0;
    };
    std::vector<uint8_t> mask(static_cast<size_t>(cx * cy), 128);
    for (int i = 0; i < cx * cy; ++i) {
        int row = i / cx, col = i % cx;
        if (!text_at(i))
            continue;
        // Each pair of diagonals hangs on one column test, so the other diagonal can wrap. With cx
        // 10, text at i = 29 (row 2, column 9) clears 20, the first pixel of its own row, and text
        // at i = 20 clears 29 through the pair below. In turn, column 0 skips this whole pair and
        // the last column skips the other. The mask under test must show these same edge effects.
        if (row >= 1 && col >= 1) {
            mask[static_cast<size_t>(i - cx - 1)] = 0;
            mask[static_cast<size_t>(i - cx + 1)] = 0;
        }
        if (row <= cy - 2 && col <= cx - 2) {
            mask[static_cast<size_t>(i + cx - 1)] = 0;
            mask[static_cast<size_t>(i + cx + 1)] = 0;
        }
    }
    // Text is written in a second pass because a text pixel is often the diagonal neighbour of
    // another; in a single pass a later pixel's outline would punch holes into it.
    for (int i = 0; i < cx * cy; ++i)
        if (text_at(i))
            mask[static_cast<size_t>(i)] = 255;
    return mask;
}

// Checks every case for leaked GDI objects by comparing the live count before and after it.
class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock mask shows local time, so the zone is fixed to make the expected digits
        // independent of the machine.
        setenv("TZ", "UTC", 1);
        tzset();
        baseline_ = GdiTestLiveObjects();
    }
    void TearDown() override
    {
        // The channel table outlives a test, so it is freed before the count; otherwise whatever
        // it still holds would be taken for a leak.
        FreeChannelOverlays();
        EXPECT_EQ(GdiTestLiveObjects(), baseline_);
    }
    int baseline_ = 0;
};

TEST_F(OverlayTest, TextMasksAreFreeTypesMonochromeTextWithADiagonalOutline)
{
    for (const char *text : {"CH1 Hall", "CH4 Lost Signal", "22:13:20", "Wj|"}) {
        int w = 0, h = 0;
        // The mask belongs to the caller, who releases it with std::free; w and h receive its
        // size, one byte per pixel.
        OverlayMask *mask = RenderTextMask(text, &w, &h);
        ASSERT_NE(mask, nullptr) << text;
        Reference r = RenderWithFreeType(text);
        ASSERT_EQ(w, r.width) << text;
        ASSERT_EQ(h, 21) << "ascent 17 and descent 4 of an 18-pixel face";
        std::vector<uint8_t> got(mask, mask + w * h);
        EXPECT_EQ(got, ExpectedMask(r)) << text;
        std::set<uint8_t> values(got.begin(), got.end());
        EXPECT_TRUE(values.count(255) && values.count(0) && values.count(128));
        EXPECT_EQ(values.size(), 3u);
        std::free(mask);
    }
}

TEST_F(OverlayTest, NoContextOrNoTextGivesNoMask)
{
    // The sizes start at 7 so that the zero seen below must have been written by the failing call.
    int w = 7, h = 7;
    // Makes the next device context creation fail, which the first call below runs into; the empty
    // string afterwards is refused for its own sake.
    GdiTestFailDcCreation(1);
    EXPECT_EQ(RenderTextMask("CH1 ", &w, &h), nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(RenderTextMask("", &w, &h), nullptr);
}

TEST_F(OverlayTest, TheClockIsTheDateOverTheRightAlignedTimeOverlappingFiveRows)
{
    const time_t t = 1700000000; /* 2023-11-14 22:13:20 UTC */
    int w = 0, h = 0, tw = 0, th = 0, dw = 0, dh = 0;
    OverlayMask *clock = RenderClockMask(t, &w, &h);
    OverlayMask *time_mask = RenderTextMask("22:13:20", &tw, &th);
    OverlayMask *date_mask = RenderTextMask("2023-11-14", &dw, &dh);
    ASSERT_TRUE(clock && time_mask && date_mask);
    EXPECT_EQ(w, std::max(tw, dw));
    EXPECT_EQ(h, th + dh);
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            uint8_t want = 128;
            // Rows count from the bottom. With both masks 21 rows high, the time fills rows 0 to
            // 20 and the date rows 16 to 36, so they share rows 16 to 20, and rows 37 to 41 of the
            // 42 stay transparent.
            int di = row - (dh - 5);
            if (di >= 0 && di < dh && col < dw)
                want = date_mask[di * dw + col];
            // The time lies at the right edge and is applied after the date, so its text and
            // outline win in the shared rows, while its 128 bytes let the date show through.
            int tj = col - (w - tw);
            if (row < th && tj >= 0 && time_mask[row * tw + tj] != 128)
                want = time_mask[row * tw + tj];
            ASSERT_EQ(clock[row * w + col], want) << row << "," << col;
        }
    for (int row = h - 5; row < h; ++row)
        for (int col = 0; col < w; ++col)
            ASSERT_EQ(clock[row * w + col], 128) << "five transparent rows at the top";
    std::free(clock);
    std::free(time_mask);
    std::free(date_mask);
}

// ---- stamping ----

struct StampCase {
    // The offsets differ by kind: a label's x and y count from the left and top edges, while a
    // clock's x shifts it rightwards from its right-aligned place and its y counts up from the
    // bottom.
    const char *name;
    int width, height;           /* frame */
    int mask_width, mask_height; /* mask */
    int x, y;
};

class StampTest : public OverlayTest, public ::testing::WithParamInterface<StampCase> {};

TEST_P(StampTest, OnlyTheMasksOpaqueBytesInsideTheFrameAreWritten)
{
    const StampCase c = GetParam();
    std::mt19937 rng(5);
    std::vector<uint8_t> mask(static_cast<size_t>(c.mask_width * c.mask_height));
    // 128 alone means transparent. 77 is in the list to show that any other value is copied as it
    // is, not just 0 and 255.
    const uint8_t values[] = {0, 128, 255, 128, 77};
    for (uint8_t &v : mask)
        v = values[rng() % 5];
    for (int clock = 0; clock < 2; ++clock) {
        // Each pass gets a new frame of exactly the needed size, filled with a pattern in which
        // neighbouring bytes differ, so a misplaced or shifted write shows.
        orvtest::GuardedBuffer frame(static_cast<size_t>(c.width * c.height * 3));
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<uint8_t>(i * 7);
        if (clock)
            StampClock(frame.data(), c.width, c.height, mask.data(), c.mask_width, c.mask_height, c.x, c.y);
        else
            StampLabel(frame.data(), c.width, c.height, mask.data(), c.mask_width, c.mask_height, c.x, c.y);
        EXPECT_TRUE(frame.canary_intact());
        for (int row = 0; row < c.height; ++row)
            for (int col = 0; col < c.width; ++col) {
                // Turns the frame position into a mask position, both bottom-up. For "Offset"
                // (frame 40x30, mask 20x10, x 5, y 3) the label covers rows 17 to 26 and columns 5
                // to 24; the clock covers rows 3 to 12 and starts at column 25, so its last five
                // columns are cut off.
                int i = clock ? row - c.y : row - (c.height - c.y - c.mask_height);
                int j = clock ? col - (c.width - c.mask_width + c.x) : col - c.x;
                // An offset beyond the frame's width or height must leave the whole frame
                // untouched; a mask that merely overlaps the edge is clipped.
                bool inside = c.y <= c.height && c.x <= c.width && i >= 0 && i < c.mask_height && j >= 0 &&
                              j < c.mask_width && (clock || j < c.width - c.x);
                size_t at = static_cast<size_t>((row * c.width + col) * 3);
                for (int k = 0; k < 3; ++k) {
                    uint8_t want = static_cast<uint8_t>((at + k) * 7);
                    if (inside && mask[static_cast<size_t>(i * c.mask_width + j)] != 128)
                        want = mask[static_cast<size_t>(i * c.mask_width + j)];
                    ASSERT_EQ(frame[at + k], want) << (clock ? "clock " : "label ") << row << "," << col;
                }
            }
    }
}

// In a frame narrower than the mask, the label keeps its left part and the clock its right: at
// width 12 that is mask columns 0 to 11 against 8 to 19. In a frame 6 rows high, the label keeps
// its top rows, 4 to 9, and the clock its bottom rows, 0 to 5.
INSTANTIATE_TEST_SUITE_P(Sizes, StampTest,
                         ::testing::Values(StampCase{"Inside", 40, 30, 20, 10, 0, 0},
                                           StampCase{"Offset", 40, 30, 20, 10, 5, 3},
                                           StampCase{"WiderThanTheFrame", 12, 30, 20, 10, 0, 0},
                                           StampCase{"TallerThanTheFrame", 40, 6, 20, 10, 0, 0},
                                           StampCase{"LargerThanTheFrame", 9, 4, 20, 10, 0, 0},
                                           StampCase{"BelowTheFrame", 40, 30, 20, 10, 0, 31},
                                           StampCase{"RightOfTheFrame", 40, 30, 20, 10, 41, 0}),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// ---- the table ----

TEST_F(OverlayTest, StateLabelsGoToTheChannelsTheMaskNames)
{
    const char *descriptions[4] = {"Hall", "", "Gate", "Yard"};
    BuildChannelOverlays(descriptions, 64, 48);
    EXPECT_STREQ(GetChannelOverlay(0)->label, "CH1 Hall");
    EXPECT_STREQ(GetChannelOverlay(1)->label, "CH2 ") << "an empty description leaves the prefix";
    EXPECT_EQ(GetChannelOverlay(0)->clock_mask, GetChannelOverlay(3)->clock_mask) << "one clock for all";
    // A known fill tells a repainted frame from one left alone. Byte 0 is the bottom left pixel,
    // away from a label at the top.
    for (int ch = 0; ch < 4; ++ch)
        std::memset(GetChannelOverlay(ch)->frame, 0x55, 64 * 48 * 3);
    ShowClosedChannels(0x5, 64, 48); /* bits of channels 1 and 3 are clear */
    EXPECT_STREQ(GetChannelOverlay(1)->label, "CH2 Close");
    EXPECT_STREQ(GetChannelOverlay(3)->label, "CH4 Close");
    EXPECT_STREQ(GetChannelOverlay(0)->label, "CH1 Hall");
    EXPECT_EQ(GetChannelOverlay(0)->frame[0], 0x55);
    EXPECT_EQ(GetChannelOverlay(1)->frame[0], 0) << "black with the label at the top";
    // From here on a set bit picks the channel, the reverse of ShowClosedChannels, where a clear
    // bit does. Channel 4 also shows that a later state replaces an earlier label.
    ShowLostSignalChannels(0x1, 64, 48);
    EXPECT_STREQ(GetChannelOverlay(0)->label, "CH1 Lost Signal");
    ShowNoSignalChannels(0x4, 64, 48);
    ShowManualChannels(0x8, 64, 48);
    EXPECT_STREQ(GetChannelOverlay(2)->label, "CH3 No Signal");
    EXPECT_STREQ(GetChannelOverlay(3)->label, "CH4 Manual");
}

TEST_F(OverlayTest, AFrameIsStampedAndCopiedOnlyAtTheTablesSize)
{
    BuildChannelOverlays(nullptr, 64, 48);
    // The even fill of 0x40 holds no 255, so a 255 found afterwards can only come from a mask.
    std::vector<uint8_t> frame(64 * 48 * 3, 0x40);
    DrawChannelOverlay(frame.data(), 2, 0, 0, 64, 48);
    ChannelOverlay *o = GetChannelOverlay(2);
    // The table's copy equals the caller's frame after the call, so the copy includes the stamped
    // overlay.
    EXPECT_EQ(std::memcmp(o->frame, frame.data(), frame.size()), 0);
    bool stamped = false;
    for (uint8_t v : frame)
        stamped |= v == 255;
    EXPECT_TRUE(stamped);
    /* A frame of another size would be copied past the table's buffers. */
    std::vector<uint8_t> larger(100 * 80 * 3, 0x11);
    // The larger frame has 24000 bytes against the table's 9216. Both calls must refuse it,
    // leaving the stored frame at 0x22 and the caller's at 0x11.
    std::memset(o->frame, 0x22, 64 * 48 * 3);
    DrawChannelOverlay(larger.data(), 2, 0, 0, 100, 80);
    StoreChannelFrame(larger.data(), 2, 0, 0, 100, 80);
    EXPECT_EQ(o->frame[0], 0x22);
    EXPECT_EQ(larger[0], 0x11);
}

TEST_F(OverlayTest, TheSnapshotIconLeavesPureRedOut)
{
    BuildChannelOverlays(nullptr, 40, 40);
    std::vector<uint8_t> icon(22 * 23 * 3);
    for (int r = 0; r < 23; ++r)
        for (int c = 0; c < 22; ++c) {
            // Pixels are blue, green, red with no row padding. Column 1 differs from the key by
            // one step of blue, which pins the limit of the colour match.
            uint8_t *p = &icon[static_cast<size_t>((r * 22 + c) * 3)];
            bool key = c == 0, near = c == 1; /* (5, 5, 250) is the key; blue 6 is not */
            p[0] = key ? 5 : near ? 6 : 10;
            p[1] = key || near ? 5 : 20;
            p[2] = key || near ? 250 : 30;
        }
    ChannelOverlay *o = GetChannelOverlay(0);
    std::memset(o->frame, 0, 40 * 40 * 3);
    DrawSnapIcon(icon.data(), 0, 0, 0, 40, 40);
    for (int row = 0; row < 40; ++row)
        for (int col = 0; col < 40; ++col) {
            const uint8_t *p = o->frame + (row * 40 + col) * 3;
            // Icon column 0 would land on frame column 7, but it is the key colour and leaves the
            // black there. Visible columns therefore run from 8, which is icon column 1 with blue
            // 6, to 28; all 23 rows appear, from 7 to 29.
            bool in = row >= 7 && row < 30 && col >= 8 && col < 29;
            uint8_t want_blue = !in ? 0 : col == 8 ? 6 : 10;
            ASSERT_EQ(p[0], want_blue) << row << "," << col;
        }
}

} // namespace
