// The formats each video pin offers, as a program enumerates them: the
// entries and their order by bus, output configuration and decoder, the
// standards mask of each entry by list, and every field of the ranges.
#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "core_fixture.h"

namespace core_test {
namespace {

// These indexes hold while the filter offers capture, still and preview in that order. With pin
// type 2, for instance, there is no preview stream and index 2 is the analog input.
constexpr ULONG kCapturePin = 0, kStillPin = 1, kPreviewPin = 2;  // "Pin Type" 0

// Entries written as "L640x480" (a leading RGB24 row without standards),
// "Y" YUY2, "I" I420, "R" RGB24, "U" UYVY.
std::vector<std::string> split(const std::string &text)
{
    // Extraction splits at runs of whitespace, so the lists below may be joined with one blank or
    // several. With no blank at a join, two entries would fuse into one word.
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// Order counts in this and the following lists: the tests compare them with the enumerated ranges
// as whole vectors, so swapping two entries fails.
const std::string kSlowBus = "L160x120 Y160x120 I160x120 R160x120 U160x120";
// Has no leading "L" rows, as the capture pin offers it; the still and preview pins put "L640x480
// L320x240" in front of the same 22 entries. I420 lacks the two 720-wide sizes that the other
// three formats have.
const std::string kD4 =
    "Y640x480 Y320x240 Y352x288 Y640x576 Y720x480 Y720x576 I640x480 I320x240 I352x288 I640x576 "
    "R640x480 R320x240 R352x288 R640x576 R720x480 R720x576 U640x480 U320x240 U352x288 U640x576 U720x480 U720x576";
// YUY2 alone, and the one expected list that contains 352x480.
const std::string kCaptureProgressive =
    "Y640x480 Y720x576 Y160x120 Y192x144 Y320x240 Y384x288 Y720x480 Y768x576 Y352x240 Y352x288 Y352x480 "
    "Y480x480 Y480x576";
// Stops before two RGB24 rows whose order depends on the pin. The test puts "R320x240 R384x288"
// between head and tail for still, and the reverse for preview.
const std::string kProgressiveHead =
    "L640x480 L320x240 Y640x480 Y160x120 Y192x144 Y320x240 Y384x288 Y720x480 Y720x576 Y768x576 "
    "I640x480 I160x120 I176x144 I192x144 I320x240 I352x240 I352x288 R640x480 R160x120 R192x144 ";
const std::string kProgressiveTail =
    " R720x480 R720x576 R768x576 U640x480 U160x120 U192x144 U320x240 U384x288 U720x480 U720x576 U768x576";
const std::string kStretch =
    "L640x480 L320x240 Y640x480 Y160x120 Y176x144 Y320x240 Y352x240 Y352x288 Y640x576 Y720x480 Y720x576 "
    "I640x480 I160x120 I176x144 I320x240 I352x240 I352x288 "
    "R640x480 R160x120 R176x144 R320x240 R352x240 R352x288 R640x576 R720x480 R720x576 "
    "U640x480 U160x120 U176x144 U320x240 U352x240 U352x288 U640x576 U720x480 U720x576";
// The stretch list without its two leading rows and without 640x576 in YUY2, RGB24 and UYVY: 30
// entries against 35.
const std::string kInterlaced =
    "Y640x480 Y160x120 Y176x144 Y320x240 Y352x240 Y352x288 Y720x480 Y720x576 "
    "I640x480 I160x120 I176x144 I320x240 I352x240 I352x288 "
    "R640x480 R160x120 R176x144 R320x240 R352x240 R352x288 R720x480 R720x576 "
    "U640x480 U160x120 U176x144 U320x240 U352x240 U352x288 U720x480 U720x576";

// Standards masks of the lists.
constexpr ULONG N = 0x203, P = 0x40410, NP = 0x40613;
// The values index the four columns of Masks::m, so the order here and in the tables below must
// stay the same.
enum List { Capture, CaptureD4, Preview, PreviewD4 };

// The mask of an entry in a capture or preview list.
ULONG mask(List list, const std::string &entry)
{
    const char f = entry[0];
    const std::string size = entry.substr(1);
    // Answered before any lookup, because a leading row has no standards, while the same size as
    // an "R" entry does: "L640x480" gives 0, "R640x480" gives 0x203.
    if (f == 'L')
        return 0;
    // Columns are Capture, CaptureD4, Preview, PreviewD4. NP is N and P combined: 0x203 | 0x40410
    // = 0x40613.
    struct Masks {
        ULONG m[4];
    };
    // UYVY, I420, RGB24 (and RGB32) share their masks but for I420 640x480.
    static const std::map<std::string, Masks> common = {
        {"160x120", {N, N, N, N}},     {"176x144", {NP, NP, NP, NP}}, {"192x144", {P, P, P, P}},
        {"320x240", {NP, N, NP, N}},   {"352x240", {NP, NP, NP, NP}}, {"352x288", {NP, P, NP, P}},
        {"384x288", {P, P, P, P}},     {"480x480", {NP, NP, NP, NP}}, {"480x576", {NP, NP, NP, NP}},
        {"640x480", {N, N, N, N}},     {"640x576", {P, P, P, P}},     {"720x480", {N, N, N, N}},
        {"720x576", {P, P, P, P}},     {"768x576", {P, P, P, P}},
    };
    // YUY2 needs a table of its own because its capture column departs from the common one:
    // 352x240 is N here but NP there, and 480x576 is P instead of NP. The zeros of 352x480 stand
    // for lists that have no such row.
    static const std::map<std::string, Masks> yuy2 = {
        {"160x120", {NP, N, N, N}},    {"176x144", {NP, NP, NP, NP}}, {"192x144", {P, P, P, P}},
        {"320x240", {NP, N, NP, N}},   {"352x240", {N, NP, NP, NP}},  {"352x288", {P, P, NP, P}},
        {"352x480", {NP, 0, 0, 0}},    {"384x288", {P, P, P, P}},     {"480x480", {N, NP, NP, NP}},
        {"480x576", {P, NP, NP, NP}},  {"640x480", {N, N, N, N}},     {"640x576", {P, P, P, P}},
        {"720x480", {N, N, N, N}},     {"720x576", {P, P, P, P}},     {"768x576", {P, P, P, P}},
    };
    // The exception to the common table: "I640x480" gives 0x40613 for Capture and Preview, but
    // 0x203 for the two D4 lists, where the common row has 0x203 in all four columns.
    if (f == 'I' && size == "640x480")
        return Masks{{NP, N, NP, N}}.m[list];
    // at() throws for a size missing from the table, so a new size cannot pass unnoticed with a
    // mask of 0. An entry for it has to be added here first.
    return (f == 'Y' ? yuy2 : common).at(size).m[list];
}

// One board setup and the lists expected from it: voc goes to the board's video_output, decoder to
// its decoder_type, and each of the three strings belongs to one pin.
struct Config {
    const char *name;
    sim::Speed speed;
    ULONG voc;
    ULONG decoder;
    std::string capture, still, preview;
};

std::string name_of(const KS_DATARANGE_VIDEO &r)
{
    const KS_BITMAPINFOHEADER &b = r.VideoInfoHeader.bmiHeader;
    // A subtype not recognised below keeps the "?", giving a name such as "?640x480" that matches
    // no expected entry.
    char f = '?';
    if (IsEqualGUID(&r.DataRange.SubFormat, &MEDIASUBTYPE_YUY2))
        f = 'Y';
    else if (IsEqualGUID(&r.DataRange.SubFormat, &MEDIASUBTYPE_I420))
        f = 'I';
    else if (IsEqualGUID(&r.DataRange.SubFormat, &MEDIASUBTYPE_UYVY))
        f = 'U';
    else if (IsEqualGUID(&r.DataRange.SubFormat, &MEDIASUBTYPE_RGB32))
        f = 'X';
    else if (IsEqualGUID(&r.DataRange.SubFormat, &MEDIASUBTYPE_RGB24))
        f = r.ConfigCaps.VideoStandard == 0 && r.StreamDescriptionFlags != KS_VIDEOSTREAM_STILL ? 'L' : 'R';
    return f + std::to_string(b.biWidth) + "x" + std::to_string(b.biHeight);
}

// Every field of a range built from its row, for the pin it is offered on.
void check_range(const KS_DATARANGE_VIDEO &r, ULONG pin, ULONG standards)
{
    const KS_BITMAPINFOHEADER &b = r.VideoInfoHeader.bmiHeader;
    const LONG W = b.biWidth, H = b.biHeight;
    // Bits per pixel averaged over the frame. I420 has 12, since its two chroma planes are each a
    // quarter of the luma plane; what remains after the three tests is YUY2 and UYVY with 16.
    const ULONG bits = IsEqualGUID(&r.DataRange.SubFormat, &MEDIASUBTYPE_I420)                                 ? 12
                       : IsEqualGUID(&r.DataRange.SubFormat, &MEDIASUBTYPE_RGB24)                              ? 24
                       : IsEqualGUID(&r.DataRange.SubFormat, &MEDIASUBTYPE_RGB32)                              ? 32
                                                                                                               : 16;
    const ULONG fourcc = IsEqualGUID(&r.DataRange.SubFormat, &MEDIASUBTYPE_I420)   ? KS_FOURCC_I420
                         : IsEqualGUID(&r.DataRange.SubFormat, &MEDIASUBTYPE_YUY2) ? KS_FOURCC_YUY2
                         : IsEqualGUID(&r.DataRange.SubFormat, &MEDIASUBTYPE_UYVY) ? KS_FOURCC_UYVY
                                                                                   : 0;
    const bool still = pin == kStillPin;
    // Bits in one frame, kept in 64 bits for the multiplication by 2997 further down: RGB24
    // 768x576 gives 10616832, and times 2997 that is 31818645504, beyond 32 bits.
    const LONGLONG rate = static_cast<LONGLONG>(bits) * W * H;
    EXPECT_EQ(r.DataRange.FormatSize, 296u);
    EXPECT_EQ(r.DataRange.Flags, 0u);
    // Bytes in one frame: I420 320x240 gives 12 * 320 * 240 / 8 = 115200. The same number is
    // expected as biSizeImage.
    EXPECT_EQ(r.DataRange.SampleSize, bits * W * H / 8);
    EXPECT_TRUE(IsEqualGUID(&r.DataRange.MajorFormat, &KSDATAFORMAT_TYPE_VIDEO));
    EXPECT_TRUE(IsEqualGUID(&r.DataRange.Specifier, &KSDATAFORMAT_SPECIFIER_VIDEOINFO));
    EXPECT_EQ(r.bFixedSizeSamples, 1);
    EXPECT_EQ(r.bTemporalCompression, 1);
    // The flags tell the pins apart although their ranges come from similar rows; name_of depends
    // on the still value to name RGB24 rows.
    EXPECT_EQ(r.StreamDescriptionFlags, pin == kCapturePin ? 2u : pin == kPreviewPin ? 1u : 0x1000u);
    EXPECT_EQ(r.MemoryAllocationFlags, 0u);
    const KS_VIDEO_STREAM_CONFIG_CAPS &c = r.ConfigCaps;
    EXPECT_TRUE(IsEqualGUID(&c.guid, &KSDATAFORMAT_SPECIFIER_VIDEOINFO));
    EXPECT_EQ(c.VideoStandard, still ? 0u : standards);
    // Input, cropping and output sizes all equal the picture size, so a range stands for exactly
    // one size and another size needs its own range.
    for (const SIZE &s : {c.InputSize, c.MinCroppingSize, c.MaxCroppingSize, c.MinOutputSize, c.MaxOutputSize}) {
        EXPECT_EQ(s.cx, W);
        EXPECT_EQ(s.cy, H);
    }
    EXPECT_EQ(c.CropGranularityX, 1);
    EXPECT_EQ(c.CropGranularityY, 1);
    EXPECT_EQ(c.CropAlignX, 1);
    EXPECT_EQ(c.CropAlignY, 1);
    EXPECT_EQ(c.OutputGranularityX, 1);
    EXPECT_EQ(c.OutputGranularityY, 1);
    EXPECT_EQ(c.StretchTapsX, 0);
    EXPECT_EQ(c.ShrinkTapsY, 0);
    // Intervals are in units of 100 ns: 333667 is about 29.97 frames a second, 10000000 is one
    // second. A still range has one second as both minimum and maximum.
    EXPECT_EQ(c.MinFrameInterval, still ? 10000000 : 333667);
    EXPECT_EQ(c.MaxFrameInterval, 10000000);
    EXPECT_EQ(c.MinBitsPerSecond, rate);
    // The minimum is one frame a second and the maximum 29.97. For YUY2 640x480 that is 4915200
    // and 4915200 * 2997 / 100 = 147308544 bits a second; a still range stays at the first number.
    EXPECT_EQ(c.MaxBitsPerSecond, still ? rate : rate * 2997 / 100);
    const KS_VIDEOINFOHEADER &v = r.VideoInfoHeader;
    EXPECT_EQ(v.rcSource.right, 0);
    EXPECT_EQ(v.rcTarget.bottom, 0);
    EXPECT_EQ(v.dwBitRate, static_cast<ULONG>(c.MaxBitsPerSecond));
    EXPECT_EQ(v.dwBitErrorRate, 0u);
    EXPECT_EQ(v.AvgTimePerFrame, still ? 10000000 : 333667);
    EXPECT_EQ(b.biSize, 40u);
    EXPECT_EQ(b.biPlanes, 1);
    EXPECT_EQ(b.biBitCount, bits);
    EXPECT_EQ(b.biCompression, fourcc);
    EXPECT_EQ(b.biSizeImage, bits * W * H / 8);
    EXPECT_EQ(b.biXPelsPerMeter, 0);
    EXPECT_EQ(b.biClrUsed, 0u);
}

class Formats : public Driver {};

TEST_F(Formats, EachPinOffersItsListByBusConfigurationAndDecoder)
{
    const std::string progressive_still = kProgressiveHead + "R320x240 R384x288" + kProgressiveTail;
    const std::string progressive_preview = kProgressiveHead + "R384x288 R320x240" + kProgressiveTail;
    // A full-speed bus overrides output configuration and decoder, hence the same short list in
    // the first two rows. In the stretch and interlaced rows the decoder leaves the entries alone
    // and changes the standards masks instead.
    const Config configs[] = {
        {"full-speed bus", sim::Speed::Full, 2, 5, kSlowBus, kSlowBus, kSlowBus},
        {"full-speed bus, progressive", sim::Speed::Full, 1, 4, kSlowBus, kSlowBus, kSlowBus},
        {"progressive, decoder 4", sim::Speed::High, 1, 4, kD4, "L640x480 L320x240 " + kD4, "L640x480 L320x240 " + kD4},
        {"progressive, decoder 2", sim::Speed::High, 1, 2, kCaptureProgressive, progressive_still, progressive_preview},
        {"stretch", sim::Speed::High, 3, 5, kStretch, kStretch, kStretch},
        {"stretch, decoder 4", sim::Speed::High, 3, 4, kStretch, kStretch, kStretch},
        {"interlaced", sim::Speed::High, 2, 5, kInterlaced, kInterlaced, kInterlaced},
        {"interlaced, decoder 4", sim::Speed::High, 2, 4, kInterlaced, kInterlaced, kInterlaced},
    };
    for (const Config &c : configs) {
        SCOPED_TRACE(c.name);
        Board board;
        board.video_output = c.voc;
        board.decoder_type = c.decoder;
        ASSERT_EQ(plug(board, c.speed), STATUS_SUCCESS);
        open_filter();
        const bool d4 = c.decoder == 4;
        for (ULONG pin : {kCapturePin, kStillPin, kPreviewPin}) {
            SCOPED_TRACE(testing::Message() << "pin " << pin);
            ks::PinInfo info;
            ASSERT_EQ(filter.pin_info(pin, &info), ERROR_SUCCESS);
            std::vector<std::string> want =
                split(pin == kCapturePin ? c.capture : pin == kStillPin ? c.still : c.preview);
            // the still pin's ranges carry no standards: its leading rows look like the others
            if (pin == kStillPin)
                for (std::string &w : want)
                    w[0] = w[0] == 'L' ? 'R' : w[0];
            std::vector<std::string> got;
            for (const auto &range : info.ranges) {
                // Checked before the cast below, which reads the bytes as a complete video range.
                ASSERT_EQ(range.size(), sizeof(KS_DATARANGE_VIDEO));
                const auto &r = *reinterpret_cast<const KS_DATARANGE_VIDEO *>(range.data());
                got.push_back(name_of(r));
                SCOPED_TRACE(got.back());
                // Stays 0 for the still pin, whose ranges must carry no standards.
                ULONG standards = 0;
                if (pin == kCapturePin)
                    standards = mask(d4 ? CaptureD4 : Capture, got.back());
                else if (pin == kPreviewPin)
                    standards = mask(d4 ? PreviewD4 : Preview, got.back());
                check_range(r, pin, standards);
            }
            // Also covers what the mask check cannot: an RGB24 range that lost its standards would
            // be named "L" and pass with an expected mask of 0, but here it differs from the "R"
            // entry wanted at its place.
            EXPECT_EQ(got, want);
        }
        // Each configuration needs a newly started device. Ending with SetUp leaves the fixture
        // ready for the next round and for the TearDown that the framework runs after the test.
        TearDown();
        SetUp();
    }
}

TEST_F(Formats, NoPinOffersRgb32)
{
    for (ULONG voc : {1u, 2u, 3u}) {
        Board board;
        board.video_output = voc;
        ASSERT_EQ(plug(board), STATUS_SUCCESS);
        open_filter();
        ULONG pins = 0;
        ASSERT_EQ(filter.pin_count(&pins), ERROR_SUCCESS);
        // Goes through every pin the filter reports, not just the three video pins of the other
        // tests.
        for (ULONG pin = 0; pin < pins; ++pin) {
            ks::PinInfo info;
            ASSERT_EQ(filter.pin_info(pin, &info), ERROR_SUCCESS);
            for (const auto &range : info.ranges) {
                // Read through the common header alone, as the ranges of other pins need not be
                // video ranges; SubFormat lies in that header.
                const auto *r = reinterpret_cast<const KSDATARANGE *>(range.data());
                EXPECT_FALSE(IsEqualGUID(&r->SubFormat, &MEDIASUBTYPE_RGB32)) << "configuration " << voc << " pin " << pin;
            }
        }
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace core_test

namespace core_test {
namespace {

// The format check takes a video format only with the image size of its
// width, height and bit count: one off by a byte, none or twice the size is
// refused at the open, as a proposal and as a format change, and the pin
// keeps the format it has.
TEST_F(Formats, AFormatWhoseImageSizeDoesNotFitItsSizeIsRefused)
{
    ASSERT_EQ(plug(Board(), sim::Speed::High), STATUS_SUCCESS);
    open_filter();
    struct Case {
        ULONG pin;
        const GUID *subtype;
        LONG w, h;
    } const cases[] = {
        {kCapturePin, &MEDIASUBTYPE_YUY2, 640, 480},
        {kCapturePin, &MEDIASUBTYPE_I420, 320, 240},
        {kPreviewPin, &MEDIASUBTYPE_RGB24, 720, 576},
        {kStillPin, &MEDIASUBTYPE_UYVY, 176, 144},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "pin " << c.pin << ", " << c.w << "x" << c.h);
        const std::vector<UCHAR> good = video_format(c.pin, *c.subtype, c.w, c.h);
        // The accepted format supplies the reference size. YUY2 640x480 has 614400 bytes, so the
        // sizes tried below are 614399, 614401, 0 and 1228800.
        const ULONG image =
            reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER *>(good.data())->VideoInfoHeader.bmiHeader.biSizeImage;
        ks::Pin pin;
        ASSERT_EQ(pin.open(filter, c.pin, good), ERROR_SUCCESS);
        for (ULONG wrong : {image - 1, image + 1, 0u, 2 * image}) {
            SCOPED_TRACE(wrong);
            std::vector<UCHAR> bad = good;
            reinterpret_cast<KS_DATAFORMAT_VIDEOINFOHEADER *>(bad.data())->VideoInfoHeader.bmiHeader.biSizeImage = wrong;
            EXPECT_NE(pin.propose_format(bad), ERROR_SUCCESS);
            EXPECT_NE(pin.set_format(bad), ERROR_SUCCESS);
            // Tried on a different pin, since the first one is open and each stream allows a
            // single instance: a second open there could fail whatever the image size.
            ks::Pin other;
            EXPECT_NE(other.open(filter, c.pin == kCapturePin ? kPreviewPin : kCapturePin, bad), ERROR_SUCCESS);
        }
        // After the refusals the pin must still accept its original format, and the device context
        // must still hold that format's width.
        EXPECT_EQ(pin.propose_format(good), ERROR_SUCCESS);
        EXPECT_EQ(ctx->VideoPinFormat[c.pin].Width, c.w);
        // Closed first, so that the refusal of the last open comes from the image size and not
        // from an instance still in use.
        pin.close_pin();
        std::vector<UCHAR> bad = good;
        reinterpret_cast<KS_DATAFORMAT_VIDEOINFOHEADER *>(bad.data())->VideoInfoHeader.bmiHeader.biSizeImage = image + 2;
        EXPECT_NE(pin.open(filter, c.pin, bad), ERROR_SUCCESS);
    }
}

// Two devices on different buses: each offers the lists of its own bus, also
// after the other started.
TEST_F(Formats, EachDeviceOffersItsOwnLists)
{
    ASSERT_EQ(plug(Board(), sim::Speed::High), STATUS_SUCCESS);
    // the second device's settings under its own driver key
    std::string text = settings_text(Board());
    // Search text and replacement are both six characters, so nothing shifts. The replacement does
    // not match the search, so looking again from the same position moves on to the next key and
    // the loop ends.
    for (size_t at = 0; (at = text.find("\\0000\\", at)) != std::string::npos;)
        text.replace(at, 6, "\\0001\\");
    // Loaded before the second device is added and started, so that its settings are in the
    // registry by then.
    ASSERT_EQ(CmLoadRegistryText(text.data(), text.size(), nullptr), STATUS_SUCCESS);
    sim::UsbDevice slow(sim::Speed::Full);
    // A start needs a decoder to bind, so the simulated one is attached before the device is
    // plugged in.
    slow.bridge().attach(std::make_shared<sim::Ti5150>());
    PDEVICE_OBJECT slow_pdo = nullptr;
    ASSERT_EQ(slow.plug_in("USB\\VID_F0A5&PID_7700\\2", &slow_pdo), STATUS_SUCCESS);
    ASSERT_EQ(IoHostAddDevice(slow_pdo, &driver, 1), STATUS_SUCCESS);
    ASSERT_EQ(IoHostStartDevice(slow_pdo), STATUS_SUCCESS);

    std::vector<std::string> paths = ks::find_filters(KSCATEGORY_CAPTURE);
    ASSERT_EQ(paths.size(), 2u);
    std::vector<std::vector<std::string>> offered;
    for (const std::string &path : paths) {
        ks::Filter f;
        ASSERT_EQ(f.open(path), ERROR_SUCCESS);
        ks::PinInfo info;
        ASSERT_EQ(f.pin_info(kCapturePin, &info), ERROR_SUCCESS);
        std::vector<std::string> names;
        for (const auto &range : info.ranges) {
            // Copied into a local structure after the size check, so the copy never reads past the
            // end of the returned bytes.
            KS_DATARANGE_VIDEO r{};
            ASSERT_GE(range.size(), sizeof r);
            std::memcpy(&r, range.data(), sizeof r);
            names.push_back(name_of(r));
        }
        offered.push_back(names);
    }
    // The order of the interface paths is not something to rely on, so the lists are sorted by
    // length: 5 entries for the full-speed device, then 30 for the high-speed one. Had either
    // device taken over the other's list, both would be equal and the comparison would fail.
    std::sort(offered.begin(), offered.end(),
              [](const auto &a, const auto &b) { return a.size() < b.size(); });
    EXPECT_EQ(offered, (std::vector<std::vector<std::string>>{split(kSlowBus), split(kInterlaced)}));

    // The second device is not the fixture's, so the test deletes it itself, after the wait and
    // while the simulated device behind it still exists.
    IoHostWaitPnpIdle();
    IoHostDeleteDevice(slow_pdo);
}

}  // namespace
}  // namespace core_test
