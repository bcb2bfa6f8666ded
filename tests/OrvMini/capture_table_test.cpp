// Every configuration a board can be given either captures or says no: for
// each decoder type, line standard, "Video Output Configuration" and bus
// speed, every size the capture pin offers delivers pictures that pass the
// field-identity check, and a size whose fields the decoder does not make is
// neither offered nor taken when the pin is opened with it. No size is
// offered and then gets nothing but dropped frames.
//
// A configuration the decoder or the bus does not make runs as interlaced
// output: such a board offers and does what the interlaced board does, which
// its own test shows; the table runs the configurations the boards make.
// One format of each size is captured (the formats take turns over the
// sizes and the table): interlaced pictures are checked on the second frame
// (the first fills the deinterlacer's field ring), the others on the first.
#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "capture_check.h"
#include "debug_text.h"
#include "gpio/nygpio.h"
#include "gpio/test.h"
#include "kernel/debug.h"
#include "sim/tuner.h"

namespace core_test {
namespace {

using frame_ref::Format;

struct Combination {
    ULONG decoder;
    ULONG voc;  // "Video Output Configuration" as configured
    sim::Speed speed;
    ULONG standard;
    size_t index;  // in the table
};

void PrintTo(const Combination &c, std::ostream *os)
{
    *os << "decoder " << c.decoder << ", output configuration " << c.voc << ", "
        << (c.speed == sim::Speed::High ? "high" : "full") << " speed, standard " << c.standard;
}


// What the board runs: progressive output needs a decoder with a scaler
// (types 2, 3, 4), stretch output a high-speed bus and a decoder with a
// window for whole fields (2, 3, 4, 5, 11, 13); anything else falls back to
// interlaced output.
ULONG output_in_effect(const Combination &c)
{
    const bool scaler = c.decoder == 2 || c.decoder == 3 || c.decoder == 4;
    switch (c.voc) {
    case 1:
        return scaler ? 1 : 2;
    case 3:
        return c.speed == sim::Speed::High && (scaler || c.decoder == 5 || c.decoder >= 11) ? 3 : 2;
    default:
        return c.voc;
    }
}

// The sizes refused: the decoders' windows do not make their fields. Types 9
// and 10 have no 525-line window for the 640-wide fields of 160, 320 and
// 640 wide streams; type 3 has no window for PAL N and type 4 none for SECAM
// for any other fields.
bool refused(const Combination &c, ULONG voc, LONG width)
{
    if (voc != 2)
        return false;
    const bool w640 = width == 160 || width == 320 || width == 640;
    return ((c.decoder == 9 || c.decoder == 10) && frame_ref::is525(c.standard) && w640) ||
           (c.decoder == 3 && c.standard == VIDEO_STANDARD_PAL_N && !w640) ||
           (c.decoder == 4 && c.standard == VIDEO_STANDARD_SECAM_L && !w640);
}

// The KS_AnalogVideo_ bit of each standard index.
constexpr ULONG kKsStandard[] = {KS_AnalogVideo_None,  KS_AnalogVideo_NTSC_M, KS_AnalogVideo_PAL_B,
                                 KS_AnalogVideo_SECAM_L, KS_AnalogVideo_PAL_M,  KS_AnalogVideo_PAL_N,
                                 KS_AnalogVideo_NTSC_M_J};
ULONG ks_standard(ULONG index) { return kKsStandard[index]; }

// A video format of a size, made without a range of the pin.
std::vector<UCHAR> video_format_of(const Format &f)
{
    KS_DATAFORMAT_VIDEOINFOHEADER v{};
    v.DataFormat.FormatSize = sizeof v;
    v.DataFormat.SampleSize = static_cast<ULONG>(f.picture_bytes());
    v.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
    v.DataFormat.SubFormat = f.subtype;
    v.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
    KS_BITMAPINFOHEADER &b = v.VideoInfoHeader.bmiHeader;
    b.biSize = sizeof b;
    b.biWidth = f.width;
    b.biHeight = f.height;
    b.biPlanes = 1;
    b.biBitCount = 16;
    b.biCompression = f.fourcc;
    b.biSizeImage = v.DataFormat.SampleSize;
    auto *bytes = reinterpret_cast<const UCHAR *>(&v);
    return std::vector<UCHAR>(bytes, bytes + sizeof v);
}

constexpr ULONG kDecoderTypes[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 13};

// The boards of the table: the configurations they make, every standard.
std::vector<Combination> table()
{
    std::vector<Combination> out;
    for (ULONG decoder : kDecoderTypes)
        for (ULONG voc : {1u, 2u, 3u})
            for (sim::Speed speed : {sim::Speed::High, sim::Speed::Full})
                for (ULONG standard = 1; standard <= 6; ++standard) {
                    const Combination c{decoder, voc, speed, standard, out.size()};
                    if (output_in_effect(c) == voc)
                        out.push_back(c);
                }
    return out;
}

// The boards given a configuration they do not make (the standard does not
// change what runs; PAL B, which every decoder has every window for).
std::vector<Combination> fallbacks()
{
    std::vector<Combination> out;
    for (ULONG decoder : kDecoderTypes)
        for (ULONG voc : {1u, 3u})
            for (sim::Speed speed : {sim::Speed::High, sim::Speed::Full}) {
                const Combination c{decoder, voc, speed, VIDEO_STANDARD_PAL_B, out.size()};
                if (output_in_effect(c) != voc)
                    out.push_back(c);
            }
    return out;
}

class CaptureTable : public CaptureCheck, public ::testing::WithParamInterface<Combination> {
protected:
    void TearDown() override
    {
        pin.close_pin();
        CaptureCheck::TearDown();
    }

    // Runs the open pin and checks its picture.
    void capture(const Format &f)
    {
        SCOPED_TRACE(f.name());
        ASSERT_EQ(pin.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
        ASSERT_EQ(pin.set_state(KSSTATE_RUN), ERROR_SUCCESS);
        const bool two = mode == Mode::Interlaced;
        first.data.assign(f.picture_bytes(), 0);
        ASSERT_EQ(pin.submit(&first), ERROR_SUCCESS);
        if (two) {
            second.data.assign(f.picture_bytes(), 0);
            ASSERT_EQ(pin.submit(&second), ERROR_SUCCESS);
        }
        unsigned number = 0;
        ks::Frame *done = pump_until_done(pin, &number);
        if (two && done == &first)
            done = pump_until_done(pin, &number);
        if (done != (two ? &second : &first)) {
            ADD_FAILURE() << "offered and not delivered";
            return;
        }
        check(f, done, number);
    }

    ks::Pin pin;
    static ks::Frame first, second;  // the reads, their buffers used again for each size
};
ks::Frame CaptureTable::first, CaptureTable::second;

TEST_P(CaptureTable, EveryOfferedSizeDeliversItsPictureOrIsRefused)
{
    const Combination c = GetParam();
    Board board;
    board.decoder_type = c.decoder;
    board.video_output = c.voc;
    board.standard = c.standard;
    start(board, c.speed);
    if (HasFatalFailure())
        return;
    const ULONG voc = output_in_effect(c);
    ASSERT_EQ(ctx->VDC.Setting.ulVideoOutputConfiguration, voc);

    // The offered ranges by size, in the order the pin lists them.
    std::vector<std::pair<std::pair<LONG, LONG>, std::vector<std::vector<UCHAR>>>> sizes;
    for (const std::vector<UCHAR> &range : ranges(0)) {
        const Format f = frame_ref::format_of(range);
        auto it = std::find_if(sizes.begin(), sizes.end(),
                               [&](const auto &s) { return s.first == std::make_pair(f.width, f.height); });
        if (it == sizes.end())
            sizes.push_back({{f.width, f.height}, {range}});
        else
            it->second.push_back(range);
    }
    // A full-speed bus offers only 160 x 120, which may be refused too.
    EXPECT_EQ(sizes.empty(), c.speed == sim::Speed::Full && refused(c, voc, 160));
    for (size_t i = 0; i < sizes.size(); ++i) {
        const auto &choices = sizes[i].second;
        const std::vector<UCHAR> &range = choices[(i + c.index) % choices.size()];
        const Format f = frame_ref::format_of(range);
        EXPECT_FALSE(refused(c, voc, f.width)) << f.name() << " offered";
        std::vector<UCHAR> answer;
        ASSERT_EQ(filter.intersect(0, range, &answer), ERROR_SUCCESS) << f.name();
        ASSERT_EQ(pin.open(filter, 0, format_from_range(range)), ERROR_SUCCESS) << f.name();
        capture(f);
        pin.close_pin();
    }
    // the refused sizes are not taken either
    for (const auto &[w, h] : {std::pair<LONG, LONG>{160, 120}, {176, 144}, {320, 240}, {352, 288}, {640, 480},
                              {720, 480}, {720, 576}}) {
        if (!refused(c, voc, w))
            continue;
        const Format f{KS_FOURCC_YUY2, w, h, MEDIASUBTYPE_YUY2};
        EXPECT_NE(pin.open(filter, 0, video_format_of(f)), ERROR_SUCCESS) << f.name();
        pin.close_pin();
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, CaptureTable, ::testing::ValuesIn(table()),
                         [](const ::testing::TestParamInfo<Combination> &i) {
                             const Combination &c = i.param;
                             return "Decoder" + std::to_string(c.decoder) + "Voc" + std::to_string(c.voc) +
                                    (c.speed == sim::Speed::High ? "High" : "Full") + "Standard" +
                                    std::to_string(c.standard);
                         });

// A board given a configuration it does not make runs as interlaced output:
// the debug log says why (once, however often the settings are read again),
// the custom control reports the configuration in effect, the capture pin
// offers what the interlaced board offers and delivers, and the settings keep
// the value as it was set.
class Fallback : public CaptureTable {};

TEST_P(Fallback, RunsAsInterlacedOutputAndSaysWhy)
{
    const Combination c = GetParam();
    Board board;
    board.decoder_type = c.decoder;
    board.video_output = 2;
    board.standard = c.standard;
    start(board, c.speed);
    const std::vector<std::vector<UCHAR>> interlaced = ranges(0);
    TearDown();
    SetUp();

    DebugText log;
    DbgSetSink(DebugText::sink, &log);
    board.video_output = c.voc;
    start(board, c.speed);
    CustomControlBlock b = custom_block(KSPROPERTY_CUSTOMCONTROL_VIDEO_OUTPUT_CONFIG);
    EXPECT_EQ(custom(KSPROPERTY_TYPE_GET, &b), ERROR_SUCCESS);
    EXPECT_EQ(b.ulVideoOutputConfiguration, 2u);
    const std::vector<std::vector<UCHAR>> offered = ranges(0);
    EXPECT_TRUE(offered == interlaced);
    // a picture, and the settings read again at the bandwidth claim
    const std::vector<UCHAR> &range = offered[c.index % offered.size()];
    ASSERT_EQ(pin.open(filter, 0, format_from_range(range)), ERROR_SUCCESS);
    capture(frame_ref::format_of(range));
    pin.close_pin();  // capture stops: the settings are saved
    EXPECT_EQ(driver_key_dword("Settings", "Video Output Configuration"), c.voc);
    DbgSetSink(nullptr, nullptr);
    const std::string line = "\"Video Output Configuration\" " + std::to_string(c.voc) +
                             " is not made by decoder type " + std::to_string(c.decoder == 13 ? 11 : c.decoder) +
                             " on a " + (c.speed == sim::Speed::High ? "high" : "full") +
                             "-speed bus; interlaced output (2) instead\n";
    size_t lines = 0;
    for (size_t at = log.text.find(line); at != std::string::npos; at = log.text.find(line, at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log.text;
}

INSTANTIATE_TEST_SUITE_P(Boards, Fallback, ::testing::ValuesIn(fallbacks()),
                         [](const ::testing::TestParamInfo<Combination> &i) {
                             const Combination &c = i.param;
                             return "Decoder" + std::to_string(c.decoder) + "Voc" + std::to_string(c.voc) +
                                    (c.speed == sim::Speed::High ? "High" : "Full");
                         });

// The capture pin and a second video pin (preview or still) share one raw
// frame: a second pin whose pictures are made from the same raw frame opens
// and gets its own format's pictures from each frame; one that needs another
// raw frame is refused at its open and at a format change while the first
// pin is open, and opens once that pin is closed.
TEST_F(CaptureTable, ASecondVideoPinOpensOnlyWithTheRawFrameOfTheFirst)
{
    constexpr DWORD kErrorBusy = 170;  // ERROR_BUSY: the device is in use
    struct Case {
        const char *what;
        ULONG decoder, voc, standard;
        ULONG second;  // pin 2 (preview) or 1 (still)
        Format capture, other;
        bool shared;  // both made from one raw frame
    } const cases[] = {
        {"interlaced, 640-wide fields", 5, 2, 1, 2, {KS_FOURCC_YUY2, 640, 480, MEDIASUBTYPE_YUY2},
         {KS_FOURCC_I420, 320, 240, MEDIASUBTYPE_I420}, true},
        {"interlaced, 720 and 704 wide fields", 5, 2, 1, 2, {KS_FOURCC_UYVY, 720, 480, MEDIASUBTYPE_UYVY},
         {KS_FOURCC_UYVY, 176, 144, MEDIASUBTYPE_UYVY}, false},
        {"interlaced, 525 and 625-line fields", 5, 2, 2, 2, {KS_FOURCC_YUY2, 720, 576, MEDIASUBTYPE_YUY2},
         {KS_FOURCC_YUY2, 720, 480, MEDIASUBTYPE_YUY2}, false},
        {"interlaced, the still pin", 5, 2, 1, 1, {KS_FOURCC_I420, 640, 480, MEDIASUBTYPE_I420},
         {KS_FOURCC_UYVY, 720, 480, MEDIASUBTYPE_UYVY}, false},
        {"progressive, one size", 2, 1, 1, 2, {KS_FOURCC_YUY2, 640, 480, MEDIASUBTYPE_YUY2},
         {KS_FOURCC_UYVY, 640, 480, MEDIASUBTYPE_UYVY}, true},
        {"progressive, two sizes", 2, 1, 1, 2, {KS_FOURCC_YUY2, 640, 480, MEDIASUBTYPE_YUY2},
         {KS_FOURCC_YUY2, 320, 240, MEDIASUBTYPE_YUY2}, false},
        {"stretch", 5, 3, 2, 2, {KS_FOURCC_I420, 176, 144, MEDIASUBTYPE_I420},
         {KS_FOURCC_UYVY, 720, 576, MEDIASUBTYPE_UYVY}, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Board board;
        board.decoder_type = k.decoder;
        board.video_output = k.voc;
        board.standard = k.standard;
        start(board, sim::Speed::High);
        ks::Pin other;
        const std::vector<UCHAR> first_format = video_format(0, k.capture.subtype, k.capture.width, k.capture.height);
        const std::vector<UCHAR> second_format =
            video_format(k.second, k.other.subtype, k.other.width, k.other.height);
        ASSERT_EQ(pin.open(filter, 0, first_format), ERROR_SUCCESS);
        if (!k.shared) {
            EXPECT_EQ(other.open(filter, k.second, second_format), kErrorBusy);
            // nor by a format change of an open second pin
            ASSERT_EQ(other.open(filter, k.second, first_format), ERROR_SUCCESS);
            EXPECT_NE(other.set_format(second_format), ERROR_SUCCESS);
            // with the first pin closed, it opens
            other.close_pin();
            pin.close_pin();
            ASSERT_EQ(other.open(filter, k.second, second_format), ERROR_SUCCESS);
            other.close_pin();
        } else {
            ASSERT_EQ(other.open(filter, k.second, second_format), ERROR_SUCCESS);
            // both run, each read gets its own format from the same raw frame
            ASSERT_EQ(pin.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
            ASSERT_EQ(other.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
            ASSERT_EQ(pin.set_state(KSSTATE_RUN), ERROR_SUCCESS);
            ASSERT_EQ(other.set_state(KSSTATE_RUN), ERROR_SUCCESS);
            ks::Frame a1(k.capture.picture_bytes()), a2(k.capture.picture_bytes());
            ks::Frame b1(k.other.picture_bytes()), b2(k.other.picture_bytes());
            for (ks::Frame *f : {&a1, &a2})
                ASSERT_EQ(pin.submit(f), ERROR_SUCCESS);
            for (ks::Frame *f : {&b1, &b2})
                ASSERT_EQ(other.submit(f), ERROR_SUCCESS);
            unsigned number = 0;
            ASSERT_EQ(pump_until_done(pin), &a1);
            ASSERT_EQ(pump_until_done(pin, &number), &a2);
            ks::Frame *done = nullptr;
            ASSERT_EQ(other.wait(&done, 0), ERROR_SUCCESS);
            ASSERT_EQ(done, &b1);
            ASSERT_EQ(other.wait(&done, 0), ERROR_SUCCESS);
            ASSERT_EQ(done, &b2);
            check(k.capture, &a2, number);
            check(k.other, &b2, number);
            other.close_pin();
            pin.close_pin();
        }
        TearDown();
        SetUp();
    }
}

// Two video pins stream from one raw frame. When either stops, the other
// goes on: capture stays on, the alternate setting (its packets) stays, and
// its next reads are whole pictures of its format; the device stops
// capturing and gives its bandwidth back with the last of them.
TEST_F(CaptureTable, EitherOfTwoVideoStreamsStopsAndTheOtherGoesOn)
{
    constexpr ULONG kCapture = 0, kPreview = 2;
    const Format capture{KS_FOURCC_YUY2, 640, 480, MEDIASUBTYPE_YUY2};
    const Format preview{KS_FOURCC_I420, 320, 240, MEDIASUBTYPE_I420};
    for (const ULONG first_to_stop : {kPreview, kCapture}) {
        SCOPED_TRACE(first_to_stop == kPreview ? "the preview stops first" : "the capture stops first");
        Board board;
        start(board, sim::Speed::High);
        ks::Pin other;
        ASSERT_EQ(pin.open(filter, kCapture, video_format(kCapture, capture.subtype, capture.width, capture.height)),
                  ERROR_SUCCESS);
        ASSERT_EQ(other.open(filter, kPreview, video_format(kPreview, preview.subtype, preview.width, preview.height)),
                  ERROR_SUCCESS);
        for (ks::Pin *p : {&pin, &other})
            ASSERT_EQ(p->set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
        for (ks::Pin *p : {&pin, &other})
            ASSERT_EQ(p->set_state(KSSTATE_RUN), ERROR_SUCCESS);
        const uint8_t setting = dev->alternate_setting();
        ASSERT_NE(setting, 0);
        ASSERT_TRUE(dev->bridge().capture_enabled());

        ks::Pin &stops = first_to_stop == kCapture ? pin : other;
        ks::Pin &goes_on = first_to_stop == kCapture ? other : pin;
        const Format &kept = first_to_stop == kCapture ? preview : capture;
        ks::Frame a(capture.picture_bytes()), b(preview.picture_bytes());
        ASSERT_EQ(pin.submit(&a), ERROR_SUCCESS);
        ASSERT_EQ(other.submit(&b), ERROR_SUCCESS);
        ASSERT_EQ(pump_until_done(pin), &a);
        ASSERT_EQ(stops.set_state(KSSTATE_STOP), ERROR_SUCCESS);
        stops.close_pin();

        EXPECT_TRUE(dev->bridge().capture_enabled());
        EXPECT_EQ(dev->alternate_setting(), setting);
        // (the preview's first read may still be waiting: take it first)
        ks::Frame *done = nullptr;
        if (&goes_on == &other) {
            ASSERT_EQ(pump_until_done(other), &b);
        }
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("frame " + std::to_string(i) + " after the stop");
            ks::Frame next(kept.picture_bytes());
            ASSERT_EQ(goes_on.submit(&next), ERROR_SUCCESS);
            unsigned number = 0;
            done = pump_until_done(goes_on, &number);
            ASSERT_EQ(done, &next);
            check(kept, done, number);
        }
        ASSERT_EQ(goes_on.set_state(KSSTATE_STOP), ERROR_SUCCESS);
        goes_on.close_pin();
        EXPECT_FALSE(dev->bridge().capture_enabled());
        EXPECT_EQ(dev->alternate_setting(), 0);
        TearDown();
        SetUp();
    }
}

// A second video pin whose bandwidth claim fails does not run, and the
// stream that runs keeps what it streams with: its pictures go on, and so
// does its alternate setting, also when the power goes down and comes back
// once the bus has room again (the power-up selects the setting the driver
// holds for the device). The bus stays marked saturated.
TEST_F(CaptureTable, ASecondStreamThatGetsNoBandwidthLeavesTheFirstItsPictures)
{
    constexpr ULONG kCapture = 0, kPreview = 2;
    const Format capture{KS_FOURCC_YUY2, 640, 480, MEDIASUBTYPE_YUY2};
    Board board;
    start(board, sim::Speed::High);
    ks::Pin preview;
    run(pin, kCapture, video_format(kCapture, capture.subtype, capture.width, capture.height));
    const uint8_t setting = dev->alternate_setting();
    ASSERT_EQ(setting, 5);
    const uint32_t budget = dev->bandwidth_budget();
    ASSERT_EQ(preview.open(filter, kPreview, video_format(kPreview, MEDIASUBTYPE_I420, 320, 240)), ERROR_SUCCESS);
    ASSERT_EQ(preview.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
    dev->set_bandwidth_budget(0);  // the bus has nothing left for another setting
    EXPECT_NE(preview.set_state(KSSTATE_RUN), ERROR_SUCCESS);
    preview.close_pin();
    EXPECT_EQ(dev->alternate_setting(), setting);
    EXPECT_EQ(ctx->CurrentProperty.BusSaturation, 1u);
    auto pictures_go_on = [&](const char *when) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::string(when) + ", frame " + std::to_string(i));
            ks::Frame next(capture.picture_bytes());
            ASSERT_EQ(pin.submit(&next), ERROR_SUCCESS);
            unsigned number = 0;
            ks::Frame *done = pump_until_done(pin, &number);
            ASSERT_EQ(done, &next);
            if (i > 0)
                check(capture, done, number);
        }
    };
    pictures_go_on("after the refused claim");
    dev->set_bandwidth_budget(budget);
    ASSERT_EQ(filter.set_power(ks::Filter::Power::D3), ERROR_SUCCESS);
    ASSERT_EQ(filter.set_power(ks::Filter::Power::D0), ERROR_SUCCESS);
    EXPECT_EQ(dev->alternate_setting(), setting) << "the power-up moved the capture to another setting";
    EXPECT_EQ(ctx->CurrentProperty.BusSaturation, 1u);
    pictures_go_on("after the power came back");
}

// A program streams from one video pin and has selected camera 3 (as the
// viewer switches its cameras: GPIO register 0 through NYGPIO); another
// program's pin is set up beside it, streams and ends. The device stays as
// the running stream has it all along: the camera, every bridge register
// (no write changes one, no GPIO pin changes what it drives, capture stays
// on), the decoder (nothing is written to it) and the records of the running
// stream's frame; and that stream's pictures go on, whole, from camera 3.
TEST_F(CaptureTable, APinSetUpAndEndedBesideAStreamLeavesItsCameraAndFrontEnd)
{
    constexpr ULONG kCapture = 0, kPreview = 2;
    constexpr int kCamera = 2;  // the third input
    struct Case {
        const char *name;
        ULONG running, beside;
        Format runs, joins;
    } const cases[] = {
        {"a preview of another size beside a capture", kCapture, kPreview,
         {KS_FOURCC_YUY2, 640, 480, MEDIASUBTYPE_YUY2}, {KS_FOURCC_I420, 320, 240, MEDIASUBTYPE_I420}},
        {"a capture beside a preview of the same size", kPreview, kCapture,
         {KS_FOURCC_UYVY, 720, 576, MEDIASUBTYPE_UYVY}, {KS_FOURCC_YUY2, 720, 576, MEDIASUBTYPE_YUY2}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Board board;
        board.standard = VIDEO_STANDARD_PAL_B;
        start(board, sim::Speed::High);
        for (unsigned input = 0; input < 4; ++input)
            dev->scenes().set_content(input, input == kCamera ? sim::Content::Ident : sim::Content::Black);
        ks::Pin &running = pin;
        run(running, k.running, video_format(k.running, k.runs.subtype, k.runs.width, k.runs.height));
        // The viewer's switch: the inputs powered, then camera 3 selected.
        ASSERT_TRUE(NyDevice("CAM"));
        NySetReg(1, 0, 3, 1);
        NySetReg(0, 0x80, 2, 0x80);
        NySetReg(1, 1, 3, 1);
        NySetReg(0, 0x08 | 0x80, 2, 0x98);
        ASSERT_EQ(dev->scenes().selected_input(), kCamera);
        auto pictures_go_on = [&](const char *when) {
            for (int i = 0; i < 2; ++i) {
                SCOPED_TRACE(std::string(when) + ", frame " + std::to_string(i));
                ks::Frame next(k.runs.picture_bytes());
                ASSERT_EQ(running.submit(&next), ERROR_SUCCESS);
                unsigned number = 0;
                ASSERT_EQ(pump_until_done(running, &number), &next);
                EXPECT_EQ(dev->scenes().selected_input(), kCamera);
                if (i > 0)
                    check(k.runs, &next, number);
            }
        };
        pictures_go_on("before the other pin");

        sim::Bridge &bridge = dev->bridge();
        std::vector<uint8_t> registers(0x600);
        for (uint16_t r = 0; r < registers.size(); ++r)
            registers[r] = bridge.reg(r);
        std::vector<uint8_t> decoder_registers(0x100);
        for (uint16_t r = 0; r < decoder_registers.size(); ++r)
            decoder_registers[r] = decoder->reg(r);
        // What the running stream's packet check and frame path read.
        const auto records = [&] {
            return std::make_tuple(ctx->CurrentProperty.Format.Width, ctx->CurrentProperty.Format.Height, ctx->ulPixelCount,
                                   ctx->ulCurWidth, ctx->ulCurHeight, ctx->Format_Raw.lWidth, ctx->Format_Raw.lHeight);
        };
        const auto running_records = records();
        const size_t enable_changes = bridge.capture_enable_history().size();
        bridge.clear_gpio_trace();
        bridge.clear_i2c_log();
        const size_t ac97_before = bridge.ac97_log().size();
        dev->clear_requests();

        ks::Pin other;
        run(other, k.beside, video_format(k.beside, k.joins.subtype, k.joins.width, k.joins.height));
        ks::Frame theirs(k.joins.picture_bytes());
        ASSERT_EQ(other.submit(&theirs), ERROR_SUCCESS);
        pictures_go_on("beside the other pin");
        ks::Frame *done = nullptr;
        if (other.wait(&done, 0) != ERROR_SUCCESS)
            done = pump_until_done(other);
        EXPECT_EQ(done, &theirs) << "the pin set up beside the stream gets its pictures";
        ASSERT_EQ(other.set_state(KSSTATE_STOP), ERROR_SUCCESS);
        other.close_pin();

        EXPECT_EQ(dev->scenes().selected_input(), kCamera);
        for (const sim::GpioEvent &e : bridge.gpio_trace())
            ADD_FAILURE() << "GPIO " << e.pin << (e.output ? " drives " : " reads ") << e.level;
        EXPECT_EQ(bridge.capture_enable_history().size(), enable_changes) << "capture went off and on";
        for (const sim::RequestRecord &r : dev->requests())
            if (r.request == 1 && (r.index >= registers.size() || registers[r.index] != (r.value & 0xFF)))
                ADD_FAILURE() << "bridge register 0x" << std::hex << r.index << " written 0x" << r.value << ", was 0x"
                              << unsigned(r.index < registers.size() ? registers[r.index] : 0);
        for (const sim::I2cRecord &b : bridge.i2c_log())
            if (!b.read)
                ADD_FAILURE() << "I2C chip 0x" << std::hex << unsigned(b.address) << " register 0x" << b.subaddress
                              << " written 0x" << unsigned(b.data);
        for (uint16_t r = 0; r < decoder_registers.size(); ++r)
            EXPECT_EQ(decoder->reg(r), decoder_registers[r]) << "decoder register " << r;
        const std::vector<sim::Ac97Record> ac97 = bridge.ac97_log();
        for (size_t i = ac97_before; i < ac97.size(); ++i)
            if (const sim::Ac97Record &a = ac97[i]; !a.read)
                ADD_FAILURE() << "AC'97 register 0x" << std::hex << unsigned(a.index) << " written 0x" << a.value;
        EXPECT_TRUE(records() == running_records) << "the records of the running stream's frame changed";
        pictures_go_on("after the other pin ended");
        NyTestClose();
        running.close_pin();
        TearDown();
        SetUp();
    }
}

// The video pins offer what the decoder makes on the standard of the moment:
// after a standard change (no pin open) each pin lists what a board started
// on the new standard lists, and after the change back what it listed before;
// a size no longer offered is not taken.
TEST_F(CaptureTable, TheOfferedSizesFollowTheStandard)
{
    constexpr ULONG kPins[] = {0, 1, 2};  // capture, still, preview
    struct Case {
        ULONG decoder, from, to;
        bool differ;  // the lists of the two standards
    } const cases[] = {
        {9, VIDEO_STANDARD_PAL_B, VIDEO_STANDARD_NTSC_M, true},
        {10, VIDEO_STANDARD_PAL_N, VIDEO_STANDARD_PAL_M, true},
        {3, VIDEO_STANDARD_PAL_B, VIDEO_STANDARD_PAL_N, true},
        {4, VIDEO_STANDARD_NTSC_M, VIDEO_STANDARD_SECAM_L, true},
        {5, VIDEO_STANDARD_PAL_B, VIDEO_STANDARD_NTSC_M, false},
    };
    auto set_standard = [&](ULONG index) {
        KSPROPERTY_VIDEODECODER_S r{};
        r.Value = ks_standard(index);
        return filter.set_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &r);
    };
    for (const Case &k : cases) {
        SCOPED_TRACE("decoder " + std::to_string(k.decoder) + ", standard " + std::to_string(k.from) + " to " +
                     std::to_string(k.to));
        Board board;
        board.decoder_type = k.decoder;
        board.standard = k.to;
        start(board, sim::Speed::High);
        std::vector<std::vector<std::vector<UCHAR>>> on_to;
        for (ULONG p : kPins)
            on_to.push_back(ranges(p));
        TearDown();
        SetUp();

        board.standard = k.from;
        start(board, sim::Speed::High);
        std::vector<std::vector<std::vector<UCHAR>>> on_from;
        for (ULONG p : kPins)
            on_from.push_back(ranges(p));
        EXPECT_EQ(on_from != on_to, k.differ);
        ASSERT_EQ(set_standard(k.to), ERROR_SUCCESS);
        for (size_t i = 0; i < std::size(kPins); ++i) {
            const std::vector<std::vector<UCHAR>> now = ranges(kPins[i]);
            EXPECT_TRUE(now == on_to[i]) << "pin " << kPins[i];
            for (const std::vector<UCHAR> &range : on_from[i])
                if (std::find(now.begin(), now.end(), range) == now.end()) {
                    EXPECT_NE(pin.open(filter, kPins[i], format_from_range(range)), ERROR_SUCCESS)
                        << frame_ref::format_of(range).name();
                    pin.close_pin();
                }
        }
        ASSERT_EQ(set_standard(k.from), ERROR_SUCCESS);
        for (size_t i = 0; i < std::size(kPins); ++i)
            EXPECT_TRUE(ranges(kPins[i]) == on_from[i]) << "pin " << kPins[i];
        TearDown();
        SetUp();
    }
}

// A standard change while a video pin is open: one the open pin's size can
// follow is taken and the pin goes on capturing; one whose fields the bound
// decoder does not make for that size is refused, through the decoder's
// standard property, the custom control or the tuner's standard property
// (which then leaves the tuner's standard as it was too), and the pin goes
// on capturing on the standard it had. Neither leaves the pin without frames.
TEST_F(CaptureTable, AStandardChangeTheOpenPinCannotFollowIsRefused)
{
    enum class Via { Decoder, CustomControl, Tuner };
    struct Case {
        ULONG decoder;
        Format format;
        ULONG from, to;  // standard indices
        Via via;
        bool follows;
    } const cases[] = {
        {9, {KS_FOURCC_YUY2, 640, 480, MEDIASUBTYPE_YUY2}, VIDEO_STANDARD_PAL_B, VIDEO_STANDARD_NTSC_M, Via::Decoder,
         false},
        {10, {KS_FOURCC_I420, 320, 240, MEDIASUBTYPE_I420}, VIDEO_STANDARD_PAL_B, VIDEO_STANDARD_NTSC_M, Via::Decoder,
         false},
        {9, {KS_FOURCC_UYVY, 160, 120, MEDIASUBTYPE_UYVY}, VIDEO_STANDARD_PAL_B, VIDEO_STANDARD_PAL_M,
         Via::CustomControl, false},
        {3, {KS_FOURCC_YUY2, 720, 576, MEDIASUBTYPE_YUY2}, VIDEO_STANDARD_PAL_B, VIDEO_STANDARD_PAL_N, Via::Decoder,
         false},
        {3, {KS_FOURCC_UYVY, 352, 288, MEDIASUBTYPE_UYVY}, VIDEO_STANDARD_PAL_B, VIDEO_STANDARD_PAL_N,
         Via::CustomControl, false},
        {4, {KS_FOURCC_YUY2, 720, 576, MEDIASUBTYPE_YUY2}, VIDEO_STANDARD_PAL_B, VIDEO_STANDARD_SECAM_L, Via::Decoder,
         false},
        {4, {0, 352, 288, MEDIASUBTYPE_RGB24}, VIDEO_STANDARD_PAL_B, VIDEO_STANDARD_SECAM_L, Via::Tuner,
         false},
        // sizes the new standard makes
        {9, {KS_FOURCC_YUY2, 720, 480, MEDIASUBTYPE_YUY2}, VIDEO_STANDARD_NTSC_M, VIDEO_STANDARD_PAL_M, Via::Decoder,
         true},
        {3, {KS_FOURCC_YUY2, 640, 480, MEDIASUBTYPE_YUY2}, VIDEO_STANDARD_PAL_B, VIDEO_STANDARD_PAL_N,
         Via::CustomControl, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE("decoder " + std::to_string(k.decoder) + ", " + k.format.name() + ", standard " +
                     std::to_string(k.from) + " to " + std::to_string(k.to));
        Board board;
        board.decoder_type = k.decoder;
        board.standard = k.from;
        if (k.via == Via::Tuner) {
            board.tuner_type = 12;  // PAL and SECAM
            board.tuner_standard = ks_standard(k.from);
        }
        start(board, sim::Speed::High);
        if (k.via == Via::Tuner) {  // the PLL and the IF demodulator it sets per standard
            attach_pll();
            dev->bridge().attach(std::make_shared<sim::IfDemodulator>());
        }
        ASSERT_EQ(pin.open(filter, 0, video_format(0, k.format.subtype, k.format.width, k.format.height)),
                  ERROR_SUCCESS);
        capture(k.format);

        DWORD changed;
        if (k.via == Via::Decoder) {
            KSPROPERTY_VIDEODECODER_S r{};
            r.Value = ks_standard(k.to);
            changed = filter.set_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &r);
        } else if (k.via == Via::CustomControl) {
            CustomControlBlock b = custom_block(KSPROPERTY_CUSTOMCONTROL_VIDEO_STANDARD);
            b.ulVideoStandard = k.to;
            changed = custom(KSPROPERTY_TYPE_SET, &b);
        } else {
            KSPROPERTY_TUNER_STANDARD_S r{};
            r.Standard = ks_standard(k.to);
            changed = filter.set_record(PROPSETID_TUNER, KSPROPERTY_TUNER_STANDARD, &r);
            r.Standard = 0;
            ASSERT_EQ(filter.get_record(PROPSETID_TUNER, KSPROPERTY_TUNER_STANDARD, &r), ERROR_SUCCESS);
            EXPECT_EQ(r.Standard, ks_standard(k.follows ? k.to : k.from));
        }
        KSPROPERTY_VIDEODECODER_S now{};
        ASSERT_EQ(filter.get_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &now),
                  ERROR_SUCCESS);
        if (k.follows) {
            EXPECT_EQ(changed, ERROR_SUCCESS);
            EXPECT_EQ(now.Value, ks_standard(k.to));
            standard = k.to;
        } else {
            EXPECT_EQ(changed, ERROR_INVALID_PARAMETER);
            EXPECT_EQ(now.Value, ks_standard(k.from));
            EXPECT_EQ(ctx->VDC.Setting.ulVideoStandard, k.from);
        }
        // the pin goes on: its next pictures come
        ASSERT_EQ(pin.set_state(KSSTATE_STOP), ERROR_SUCCESS);
        capture(k.format);
        pin.close_pin();
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace core_test
