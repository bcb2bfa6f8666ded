// The format lists' rows and the ranges built from them, and where the
// picture begins behind a frame's VBI lines: the core's routines called on a
// device context set up by the test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "format_tables.h"
#include "kernel/wdm.h"
#include "orvmini_core.h"

namespace {

struct Device {
    std::unique_ptr<DUROVUZO_DEVICE_CONTEXT> c{new DUROVUZO_DEVICE_CONTEXT{}};
    Device()
    {
        c->VDC.Setting.ulProductID = 0x7700;
        c->VDC.Decoder.usDeviceID = 5;
    }
};

std::string name(const FORMAT_TABLE_ENTRY &e)
{
    const char *f = IsEqualGUID(e.SubType, &MEDIASUBTYPE_RGB24)  ? "RGB24"
                    : IsEqualGUID(e.SubType, &MEDIASUBTYPE_RGB32) ? "RGB32"
                    : IsEqualGUID(e.SubType, &MEDIASUBTYPE_UYVY)  ? "UYVY"
                    : IsEqualGUID(e.SubType, &MEDIASUBTYPE_YUY2)  ? "YUY2"
                                                                  : "I420";
    return std::string(f) + " " + std::to_string(e.Width) + "x" + std::to_string(e.Height);
}

TEST(FormatRows, EveryListHasTheSameRowsInTheSameOrder)
{
    struct Case {
        ULONG list;
        ULONG rows;
        bool yuy2_352x480;
    } const cases[] = {
        {FORMAT_LIST_CAPTURE, 73, true},     {FORMAT_LIST_CAPTURE_D4, 72, false}, {FORMAT_LIST_PREVIEW, 72, false},
        {FORMAT_LIST_PREVIEW_D4, 72, false}, {FORMAT_LIST_STILL, 72, false},
    };
    ULONG count = 0;
    const FORMAT_TABLE_ENTRY *capture = FormatList_Rows(FORMAT_LIST_CAPTURE, &count);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "list " << c.list);
        ULONG n = 0;
        const FORMAT_TABLE_ENTRY *rows = FormatList_Rows(c.list, &n);
        ASSERT_NE(rows, nullptr);
        ASSERT_EQ(n, c.rows);
        // three RGB24 rows without standards lead
        for (ULONG i = 0; i < 3; ++i) {
            EXPECT_TRUE(IsEqualGUID(rows[i].SubType, &MEDIASUBTYPE_RGB24));
            EXPECT_EQ(rows[i].Standards, 0u);
        }
        EXPECT_EQ(rows[0].Width, 160);
        EXPECT_EQ(rows[1].Width, 320);
        EXPECT_EQ(rows[2].Width, 640);
        // the capture list's rows, less YUY2 352 x 480 where the list has none
        ULONG k = 0;
        for (ULONG i = 0; i < count; ++i) {
            if (!c.yuy2_352x480 && name(capture[i]) == "YUY2 352x480")
                continue;
            ASSERT_LT(k, n);
            EXPECT_EQ(name(rows[k]), name(capture[i]));
            EXPECT_EQ(rows[k].Reserved1, 0u);
            EXPECT_EQ(rows[k].Reserved2, 0u);
            ++k;
        }
        EXPECT_EQ(k, n);
    }
    EXPECT_EQ(FormatList_Rows(FORMAT_LIST_COUNT, &count), nullptr);
    EXPECT_EQ(count, 0u);
}

TEST(FormatRows, TheStillListHasOneStandardsMask)
{
    ULONG n = 0;
    const FORMAT_TABLE_ENTRY *rows = FormatList_Rows(FORMAT_LIST_STILL, &n);
    for (ULONG i = 0; i < n; ++i)
        EXPECT_EQ(rows[i].Standards, name(rows[i]) == "I420 640x576" ? 0x40410u : 0u) << name(rows[i]);
}

// RGB32 rows (every size but 640 x 576) are built like the others, though no
// pin offers them.
TEST(FormatRows, Rgb32RangesAreBuilt)
{
    Device d;
    ASSERT_TRUE(DataRanges_Build(d.c.get()));
    ULONG n = 0;
    const FORMAT_TABLE_ENTRY *rows = FormatList_Rows(FORMAT_LIST_CAPTURE, &n);
    ULONG rgb32 = 0;
    for (ULONG i = 0; i < n; ++i) {
        if (!IsEqualGUID(rows[i].SubType, &MEDIASUBTYPE_RGB32))
            continue;
        ++rgb32;
        const KS_DATARANGE_VIDEO &r = *rows[i].Range;
        EXPECT_EQ(r.DataRange.FormatSize, 296u);
        EXPECT_TRUE(IsEqualGUID(&r.DataRange.SubFormat, &MEDIASUBTYPE_RGB32));
        EXPECT_EQ(r.VideoInfoHeader.bmiHeader.biBitCount, 32);
        EXPECT_EQ(r.VideoInfoHeader.bmiHeader.biSizeImage, static_cast<ULONG>(4 * rows[i].Width * rows[i].Height));
        EXPECT_EQ(r.ConfigCaps.VideoStandard, rows[i].Standards);
        EXPECT_FALSE(rows[i].Width == 640 && rows[i].Height == 576);
    }
    EXPECT_EQ(rgb32, 13u);
}

TEST(FormatRows, ABuildWithoutItsScratchBufferFails)
{
    Device d;
    ExTestFailNthAllocation(1, POOL_TAG('N', 'A', 'C', 'S'));
    const ULONGLONG before = ExTestPoolStats(POOL_TAG('N', 'A', 'C', 'S')).Outstanding;
    EXPECT_FALSE(DataRanges_Build(d.c.get()));
    ExTestClearPoolFaults();
    EXPECT_EQ(ExTestPoolStats(POOL_TAG('N', 'A', 'C', 'S')).Outstanding, before);
    // outside the family nothing is built, and that succeeds
    d.c->VDC.Setting.ulProductID = 0x1234;
    EXPECT_TRUE(DataRanges_Build(d.c.get()));
}

// Raw VBI lines in front of each field (VBI output configuration 2): field 1's
// picture behind its VBI lines, field 2's behind field 1 and its own.
TEST(VbiPicture, OffsetsOfTheFieldsBehindTheirVbiLines)
{
    struct Case {
        ULONG configuration;
        ULONG vbi;
        ULONG standard;
        SHORT pal_fix_frame;
        USHORT first, last;
        ULONG field1, field2;
    } const cases[] = {
        {2, 1, 1, 0, 10, 21, 1440 * 12, 2 * 1440 * 12 + 345600},
        {2, 1, 4, 0, 15, 21, 1440 * 7, 2 * 1440 * 7 + 345600},
        {2, 1, 2, 0, 6, 22, 1440 * 17, 2 * 1440 * 17 + 720 * 576},
        {2, 1, 2, 8, 6, 22, 1440 * 17, 2 * 1440 * 17 + 720 * 568},
        {2, 0, 1, 0, 10, 21, 0, 0},  // VBI off
        {1, 1, 1, 0, 10, 21, 0, 0},  // other configurations carry none
        {2, 1, 1, 0, 21, 10, 0, 0},  // no lines
    };
    for (const Case &c : cases) {
        Device d;
        d.c->VDC.Setting.ulVbiOutputConfiguration = c.configuration;
        d.c->VDC.Decoder.Setting.ulVBI = c.vbi;
        d.c->VDC.Setting.ulVideoStandard = c.standard;
        d.c->PalFixFrame = c.pal_fix_frame;
        d.c->strVBI.nVBIStartLine = c.first;
        d.c->strVBI.nVBIEndLine = c.last;
        UCHAR raw[16] = {};
        ULONG second = 77;
        EXPECT_EQ(VBI_ParseRawData(d.c.get(), raw, &second, 0), c.field1);
        EXPECT_EQ(second, c.field2);
    }
    // sliced VBI: the decoder's parser answers; a decoder without one gives 0
    Device d;
    ULONG second = 77;
    EXPECT_EQ(VBI_ParseRawData(d.c.get(), nullptr, &second, 0), 0u);
    EXPECT_EQ(second, 0u);
}

}  // namespace
