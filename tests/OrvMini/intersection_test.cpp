// Data intersection as a program asks for it: the format the driver proposes
// for each offered range (interval and bit rate by standard and pin), the
// answer's size by the caller's buffer, the analog and VBI pins, and the
// ranges it refuses.
#include <cstring>

#include "core_fixture.h"

namespace core_test {
namespace {

constexpr ULONG kCapturePin = 0, kStillPin = 1, kPreviewPin = 2, kAnalogPin = 3, kVbiPin = 4;

class Intersection : public Driver {
protected:
    void start(ULONG standard, ULONG voc = 2)
    {
        Board board;
        board.standard = standard;
        board.video_output = voc;
        ASSERT_EQ(plug(board), STATUS_SUCCESS);
        open_filter();
    }

    // An intersection request of one range with a data buffer of `size`
    // bytes; the error, the answer and the bytes reported.
    DWORD ask(ULONG pin, const std::vector<UCHAR> &range, ULONG size, std::vector<UCHAR> *answer, ULONG *returned)
    {
        const size_t padded = (range.size() + 7) & ~size_t(7);
        std::vector<UCHAR> request(sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM) + padded, 0);
        KSP_PIN p{};
        p.Property.Set = KSPROPSETID_Pin;
        p.Property.Id = KSPROPERTY_PIN_DATAINTERSECTION;
        p.PinId = pin;
        KSMULTIPLE_ITEM list{static_cast<ULONG>(sizeof(KSMULTIPLE_ITEM) + padded), 1};
        std::memcpy(request.data(), &p, sizeof p);
        std::memcpy(request.data() + sizeof p, &list, sizeof list);
        std::memcpy(request.data() + sizeof p + sizeof list, range.data(), range.size());
        answer->assign(size, 0xCD);
        *returned = 0;
        return filter.property(KSPROPERTY_TYPE_GET, request.data(), static_cast<ULONG>(request.size()),
                               size != 0 ? answer->data() : nullptr, size, returned);
    }
};

// Every offered range of every video pin gives the caller's format with the
// interval and bit rate of the standard and pin, and the image size of its
// DWORD-aligned stride.
TEST_F(Intersection, EachOfferedRangeGivesItsFormatWithTheIntervalOfTheStandard)
{
    struct Case {
        const char *name;
        ULONG standard;
        ULONG whql;
        LONGLONG video_interval, still_interval;
        ULONGLONG video_rate, still_rate;  // times the image size, / 100
    } const cases[] = {
        {"NTSC M", 1, 0, 333667, 10000000, 24000, 100},
        {"PAL M", 4, 0, 333667, 10000000, 24000, 100},
        {"PAL B", 2, 0, 400000, 10000000, 20000, 100},
        {"SECAM L", 3, 0, 400000, 10000000, 20000, 100},
        {"WHQL switch", 1, 1, 1000000, 1000000, 8000, 8000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.standard);
        ctx->ulWHQLSSRegisterEnable = c.whql;
        for (ULONG pin : {kCapturePin, kStillPin, kPreviewPin}) {
            for (const auto &range : ranges(pin)) {
                const auto &r = *reinterpret_cast<const KS_DATARANGE_VIDEO *>(range.data());
                const KS_BITMAPINFOHEADER &b = r.VideoInfoHeader.bmiHeader;
                SCOPED_TRACE(testing::Message() << "pin " << pin << " " << b.biWidth << "x" << b.biHeight << " "
                                                << b.biBitCount);
                std::vector<UCHAR> format;
                ASSERT_EQ(filter.intersect(pin, range, &format), ERROR_SUCCESS);
                ASSERT_EQ(format.size(), sizeof(KS_DATAFORMAT_VIDEOINFOHEADER));
                const auto &f = *reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER *>(format.data());
                const ULONG stride = ((static_cast<ULONG>(b.biWidth) * b.biBitCount + 31) & ~31u) / 8;
                EXPECT_EQ(f.DataFormat.FormatSize, 152u);
                EXPECT_EQ(f.DataFormat.SampleSize, stride * static_cast<ULONG>(b.biHeight));
                EXPECT_TRUE(IsEqualGUID(&f.DataFormat.MajorFormat, &r.DataRange.MajorFormat));
                EXPECT_TRUE(IsEqualGUID(&f.DataFormat.SubFormat, &r.DataRange.SubFormat));
                EXPECT_TRUE(IsEqualGUID(&f.DataFormat.Specifier, &r.DataRange.Specifier));
                const bool still = pin == kStillPin;
                EXPECT_EQ(f.VideoInfoHeader.AvgTimePerFrame, still ? c.still_interval : c.video_interval);
                EXPECT_EQ(f.VideoInfoHeader.dwBitRate,
                          static_cast<ULONG>(b.biSizeImage * (still ? c.still_rate : c.video_rate) / 100));
                EXPECT_EQ(std::memcmp(&f.VideoInfoHeader.bmiHeader, &b, sizeof b), 0);
                EXPECT_EQ(f.VideoInfoHeader.bmiHeader.biSizeImage, stride * static_cast<ULONG>(b.biHeight));
                // the format is one the pin takes
                ks::Pin p;
                EXPECT_EQ(p.open(filter, pin, format), ERROR_SUCCESS);
                p.close_pin();
            }
        }
        TearDown();
        SetUp();
    }
}

// The answer's size by the caller's buffer: none gets the size with an
// overflow, 4 bytes get the size alone, a shorter buffer nothing.
TEST_F(Intersection, TheAnswerFollowsTheCallersBuffer)
{
    start(1);
    const std::vector<UCHAR> range = ranges(kCapturePin).at(0);
    struct Case {
        ULONG size;
        DWORD error;
        ULONG returned;
    } const cases[] = {
        {0, ERROR_MORE_DATA, 152}, {4, ERROR_SUCCESS, 4},           {3, ERROR_INSUFFICIENT_BUFFER, 0},
        {8, ERROR_INSUFFICIENT_BUFFER, 0}, {151, ERROR_INSUFFICIENT_BUFFER, 0}, {152, ERROR_SUCCESS, 152},
        {400, ERROR_SUCCESS, 152},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes");
        std::vector<UCHAR> answer;
        ULONG returned = 0;
        EXPECT_EQ(ask(kCapturePin, range, c.size, &answer, &returned), c.error);
        EXPECT_EQ(returned, c.returned);
        if (c.size == 4) {
            ULONG size = 0;
            std::memcpy(&size, answer.data(), 4);
            EXPECT_EQ(size, 152u);
        }
        if (c.error == ERROR_SUCCESS && c.size >= 152) {
            EXPECT_EQ(reinterpret_cast<const KSDATAFORMAT *>(answer.data())->FormatSize, 152u);
        }
    }
}

// Ranges the pin does not offer, or that differ from the offered one in a
// flag, the caps or the size, find no match.
TEST_F(Intersection, RangesNotOfferedFindNoMatch)
{
    start(1);
    const std::vector<UCHAR> offered = ranges(kCapturePin).at(0);  // YUY2 640x480
    using Edit = void (*)(KS_DATARANGE_VIDEO &);
    struct Case {
        const char *name;
        Edit edit;
    } const cases[] = {
        {"RGB32", [](KS_DATARANGE_VIDEO &r) {
             r.DataRange.SubFormat = MEDIASUBTYPE_RGB32;
             r.VideoInfoHeader.bmiHeader.biBitCount = 32;
             r.VideoInfoHeader.bmiHeader.biCompression = 0;
         }},
        {"a size not offered", [](KS_DATARANGE_VIDEO &r) {
             r.VideoInfoHeader.bmiHeader.biWidth = 768;
             r.VideoInfoHeader.bmiHeader.biHeight = 576;
             r.ConfigCaps.InputSize = SIZE{768, 576};
         }},
        {"another stream kind", [](KS_DATARANGE_VIDEO &r) { r.StreamDescriptionFlags = KS_VIDEOSTREAM_PREVIEW; }},
        {"other caps", [](KS_DATARANGE_VIDEO &r) { r.ConfigCaps.MinFrameInterval = 400000; }},
        {"not fixed-size", [](KS_DATARANGE_VIDEO &r) { r.bFixedSizeSamples = FALSE; }},
        {"another height", [](KS_DATARANGE_VIDEO &r) { r.VideoInfoHeader.bmiHeader.biHeight = 240; }},
        {"another format size", [](KS_DATARANGE_VIDEO &r) { r.DataRange.FormatSize = 200; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UCHAR> range = offered;
        c.edit(*reinterpret_cast<KS_DATARANGE_VIDEO *>(range.data()));
        if (reinterpret_cast<KSDATARANGE *>(range.data())->FormatSize == 200)
            range.resize(200);
        std::vector<UCHAR> format;
        EXPECT_NE(filter.intersect(kCapturePin, range, &format), ERROR_SUCCESS);
    }
    // the analog input's range on a video pin
    std::vector<UCHAR> format;
    EXPECT_NE(filter.intersect(kCapturePin, ranges(kAnalogPin).at(0), &format), ERROR_SUCCESS);
}

TEST_F(Intersection, TheAnalogInputAnswersWithItsRange)
{
    start(1);
    const std::vector<UCHAR> range = ranges(kAnalogPin).at(0);
    std::vector<UCHAR> format;
    ASSERT_EQ(filter.intersect(kAnalogPin, range, &format), ERROR_SUCCESS);
    ASSERT_EQ(format.size(), 112u);
    EXPECT_EQ(format, range);
}

// VBI: the answer is the first of the pin's ranges that suits the
// crossbar's standard, whichever VBI range the caller sends; with output
// configuration 2 the video stream must be 720 wide.
TEST_F(Intersection, VbiRangesFollowTheStandardAndTheStreamWidth)
{
    struct Case {
        ULONG standard;
        bool stream720;
        int answer;  // the pin's range given, -1 none: 0 NTSC (0x207), 1 PAL (0x100DF0)
    } const cases[] = {
        {1, false, -1},
        {1, true, 0},
        {2, true, 1},
        {6, true, -1},  // NTSC M Japan is not NTSC M
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "standard " << c.standard << (c.stream720 ? ", 720 wide" : ""));
        start(c.standard);
        ks::Pin video;
        if (c.stream720) {
            ASSERT_EQ(video.open(filter, kCapturePin, video_format(kCapturePin, MEDIASUBTYPE_UYVY, 720, 480)),
                      ERROR_SUCCESS);
        }
        const std::vector<std::vector<UCHAR>> vbi = ranges(kVbiPin);
        ASSERT_EQ(vbi.size(), 2u);
        for (const auto &asked : vbi) {
            std::vector<UCHAR> format;
            const DWORD e = filter.intersect(kVbiPin, asked, &format);
            ASSERT_EQ(e == ERROR_SUCCESS, c.answer >= 0);
            if (e != ERROR_SUCCESS)
                continue;
            ASSERT_EQ(format.size(), sizeof(KS_DATAFORMAT_VBIINFOHEADER));
            const auto &f = *reinterpret_cast<const KS_DATAFORMAT_VBIINFOHEADER *>(format.data());
            const auto &r = *reinterpret_cast<const KS_DATARANGE_VIDEO_VBI *>(vbi[c.answer].data());
            EXPECT_EQ(f.DataFormat.FormatSize, 112u);
            EXPECT_EQ(f.DataFormat.SampleSize, r.DataRange.SampleSize);
            EXPECT_TRUE(IsEqualGUID(&f.DataFormat.SubFormat, &KSDATAFORMAT_SUBTYPE_RAW8));
            EXPECT_EQ(std::memcmp(&f.VBIInfoHeader, &r.VBIInfoHeader, sizeof f.VBIInfoHeader), 0);
        }
        video.close_pin();
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace core_test
