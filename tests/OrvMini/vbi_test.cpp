// VBI capture on the simulated device with decoder type 2, whose slicer
// puts closed-caption pairs and teletext lines into the raw frame as
// records: with the VBI pin open, what the field generator sends comes out
// of the driver's rings and the closed-caption read-out (id 67) unchanged.
//
// VbiCapture gives the decoder's parser the two fields the generator makes
// for a frame (sim::field_payload) directly; VbiStream runs the capture pin
// and lets the frame pipeline hand every reassembled frame to the parser.
#include <algorithm>
#include <array>
#include <cstring>
#include <list>
#include <memory>
#include <string>

#include "core_fixture.h"
#include "sim/field_generator.h"

namespace core_test {
namespace {

class VbiCapture : public Driver {
protected:
    void TearDown() override
    {
        video.close_pin();
        vbi.close_pin();
        Driver::TearDown();
    }

    // Progressive output: the decoder slices the VBI lines into its fields
    // where the frame path parses the records (not in interlaced output).
    void start(ULONG standard, sim::Speed speed = sim::Speed::High)
    {
        Board board;
        board.decoder_type = 2;
        board.standard = standard;
        board.video_output = 1;
        ASSERT_EQ(plug(board, speed), STATUS_SUCCESS);
        open_filter();
        scene.lines = VIDEO_STANDARD_IS_525(standard) ? 525 : 625;
        field_lines = scene.lines == 525 ? 240 : 288;
        // The stream a capture pin carries: one field's lines, 720 wide.
        ctx->CurrentProperty.Format = USBCAMD_FORMAT{KS_FOURCC_UYVY, 720, static_cast<LONG>(field_lines)};
        ctx->nTotalPixels = 720 * field_lines;
        scene.content = sim::Content::Black;
        scene.moving_object = false;
    }

    void open_vbi_pin() { ASSERT_TRUE(Driver::open_vbi_pin(vbi)) << "the VBI pin takes none of its ranges"; }

    // The two fields of a frame as the bridge sends them, with the VBI lines
    // the driver set the decoder's slicer to.
    std::vector<UCHAR> frame(unsigned number) const
    {
        std::vector<UCHAR> out;
        for (unsigned parity = 0; parity < 2; ++parity) {
            sim::FieldRequest r;
            r.geometry = sim::FieldSize{field_lines, 1440};
            r.frame = number;
            r.parity = parity;
            r.input = 0;
            r.scene = scene;
            r.vbi = sim::VbiConfig{sim::VbiConfig::Mode::Sliced, ctx->strVBI.nVBIStartLine, ctx->strVBI.nVBIEndLine};
            const std::vector<uint8_t> field = sim::field_payload(r);
            out.insert(out.end(), field.begin(), field.end());
        }
        return out;
    }

    // What the decoder's parser takes out of one frame.
    void parse(unsigned number)
    {
        std::vector<UCHAR> data = frame(number);
        ULONG second = 0;
        const ULONG first = ctx->VDC.Decoder.VBIParseRawData(ctx, data.data(), &second, 0);
        EXPECT_EQ(first, ULONG(ctx->strVBI.nVBISliceBytes));
    }

    // The closed-caption read-out of a program: up to `size` bytes.
    std::vector<UCHAR> read_captions(ULONG size)
    {
        MappedBuffer buffer(size);
        CustomControlBlock b = custom_block(KSPROPERTY_CUSTOMCONTROL_CC_DATA);
        b.ulCCData = buffer.handle;
        b.ulCCCount = size;
        EXPECT_EQ(custom(KSPROPERTY_TYPE_GET, &b), ERROR_SUCCESS);
        return std::vector<UCHAR>(buffer.bytes.begin(), buffer.bytes.begin() + std::min(b.ulCCCount, size));
    }

    // `count` caption pairs with their parity bits: first, first + 1; first + 2, first + 3; ...
    void add_captions(char first, unsigned count)
    {
        for (unsigned i = 0; i < count; ++i)
            scene.caption.emplace_back(sim::odd_parity(static_cast<uint8_t>(first + 2 * i)),
                                       sim::odd_parity(static_cast<uint8_t>(first + 2 * i + 1)));
    }

    // Five teletext rows of 42 bytes, counting up from `base`.
    void add_teletext_rows(uint8_t base)
    {
        for (uint8_t row = 0; row < 5; ++row) {
            std::array<uint8_t, 42> line{};
            for (uint8_t i = 0; i < 42; ++i)
                line[i] = static_cast<uint8_t>(base + row * 42 + i);
            scene.teletext.push_back(line);
        }
    }

    // The teletext rings of lines 10 to 21 of both fields: every slot holds
    // the row the line carries, and each ring moved on once per frame parsed.
    void expect_teletext_rings(unsigned parsed)
    {
        const STRUCT_VBI &v = ctx->strVBI;
        for (unsigned field = 0; field < 2; ++field) {
            for (unsigned line = 10; line <= 21; ++line) {
                SCOPED_TRACE("field " + std::to_string(field) + " line " + std::to_string(line));
                EXPECT_EQ(v.nVBI_PAL_PageEnd[field][line - 10], int(parsed % 4));
                const auto &row = scene.teletext[(line + field) % scene.teletext.size()];
                for (unsigned slot = 0; slot < 4; ++slot)
                    EXPECT_EQ(std::memcmp(v.bVBI_PAL[field][line - 10][slot], row.data(), 42), 0) << "slot " << slot;
            }
        }
    }

    // The next `count` pictures of the capture pin come whole, a read always
    // waiting, with at most `may_lose` frames dropped; the video frame
    // numbers they were made of.
    std::vector<unsigned> pictures_come_whole(const char *when, unsigned count, ULONG may_lose = 0)
    {
        SCOPED_TRACE(when);
        std::vector<unsigned> numbers;
        const ULONG discarded = stats().FramesDiscarded;
        if (pictures.empty()) {
            EXPECT_EQ(video.submit(&pictures.emplace_back(picture_bytes)), ERROR_SUCCESS);
        }
        for (unsigned i = 0; i < count; ++i) {
            EXPECT_EQ(video.submit(&pictures.emplace_back(picture_bytes)), ERROR_SUCCESS);
            unsigned number = 0;
            ks::Frame *done = pump_until_done(video, &number);
            if (done == nullptr) {
                ADD_FAILURE() << "picture " << i << " did not come";
                break;
            }
            EXPECT_EQ(done->error, ERROR_SUCCESS);
            EXPECT_EQ(done->data_used, picture_bytes) << "picture " << i;
            numbers.push_back(number);
        }
        EXPECT_LE(stats().FramesDiscarded - discarded, may_lose) << "frames of another size than the packet check takes";
        return numbers;
    }

    unsigned field_lines = 240;
    sim::Scene scene;
    ks::Pin video, vbi;
    std::list<ks::Frame> pictures;  // outlive the pin, which gives them back when it closes
    ULONG picture_bytes = 0;
};

TEST_F(VbiCapture, ClosedCaptionPairsComeOutOfTheReadOutInOrder)
{
    start(VIDEO_STANDARD_NTSC_M);
    add_captions('A', 8);
    open_vbi_pin();
    // the pin switched VBI on: the bridge delivers VBI, the slicer takes line 21
    EXPECT_EQ(dev->bridge().reg(0x103), 1);
    EXPECT_EQ(ctx->VDC.Decoder.Setting.ulVBI, 1u);
    ASSERT_EQ(ctx->strVBI.nVBIStartLine, 21);
    ASSERT_EQ(ctx->strVBI.nVBIEndLine, 21);

    for (unsigned f = 0; f < 3; ++f)
        parse(f);
    // frames 0 to 2 carried pairs 0 to 5, the first field's pair before the second's
    std::vector<UCHAR> sent;
    for (unsigned k = 0; k < 6; ++k) {
        sent.push_back(scene.caption[k].first);
        sent.push_back(scene.caption[k].second);
    }
    // the decoder's own ring of the first field holds them too
    EXPECT_EQ(std::vector<UCHAR>(ctx->strVBI.bVBI_CC[0], ctx->strVBI.bVBI_CC[0] + 12), sent);
    EXPECT_EQ(ctx->strVBI.nVBI_CC_End[0], 12);

    // a small buffer takes the oldest bytes, the next read the rest, then nothing
    EXPECT_EQ(read_captions(4), std::vector<UCHAR>(sent.begin(), sent.begin() + 4));
    EXPECT_EQ(read_captions(64), std::vector<UCHAR>(sent.begin() + 4, sent.end()));
    EXPECT_TRUE(read_captions(64).empty());
    parse(3);
    EXPECT_EQ(read_captions(64), (std::vector<UCHAR>{scene.caption[6].first, scene.caption[6].second,
                                                     scene.caption[7].first, scene.caption[7].second}));

    // closing the pin switches VBI off and empties the rings
    parse(0);
    vbi.close_pin();
    EXPECT_EQ(dev->bridge().reg(0x103), 0);
    EXPECT_EQ(ctx->VDC.Decoder.Setting.ulVBI, 0u);
    EXPECT_TRUE(read_captions(64).empty());
}

TEST_F(VbiCapture, TeletextLinesLandInTheirFieldAndLineRing)
{
    start(VIDEO_STANDARD_PAL_B);
    dev->scenes().set_all_lines(625);
    add_teletext_rows(0);
    open_vbi_pin();
    ASSERT_EQ(ctx->strVBI.nVBIStartLine, 10);
    ASSERT_EQ(ctx->strVBI.nVBIEndLine, 21);

    const unsigned frames = 5;  // one more than a ring's slots
    for (unsigned f = 0; f < frames; ++f)
        parse(f);
    expect_teletext_rings(frames);
    // teletext is no closed caption
    EXPECT_TRUE(read_captions(64).empty());
}

TEST_F(VbiCapture, AFullSpeedBusLeavesVbiOff)
{
    start(VIDEO_STANDARD_NTSC_M, sim::Speed::Full);
    open_vbi_pin();
    EXPECT_EQ(ctx->VDC.Decoder.Setting.ulVBI, 0u);
    EXPECT_EQ(dev->bridge().reg(0x103), 0);
    bool written = false;
    for (const auto &r : dev->requests())
        written = written || (r.request == 1 && r.index == 0x103 && r.value == 0);
    EXPECT_TRUE(written);
}

// The same through the stream: the capture pin runs progressive frames
// ("Video Output Configuration" 1), the decoder model's slicer puts records
// for the lines its registers name into the fields the bridge sends, and the
// driver parses every frame it makes a picture of.
class VbiStream : public VbiCapture {
protected:
    static constexpr ULONG kCapturePin = 0;
    static constexpr LONG kWidth = 640, kHeight = 480;

    // Plugs the board in, gives every camera input `scene`, opens the VBI
    // pin and runs the capture pin at width x height.
    void stream(const Board &board, LONG width, LONG height)
    {
        ASSERT_EQ(plug(board), STATUS_SUCCESS);
        ASSERT_EQ(USBCAMD_TestSetPumpMode(ctx, USBCAMD_PUMP_DETERMINISTIC), STATUS_SUCCESS);
        scene.lines = VIDEO_STANDARD_IS_525(board.standard) ? 525 : 625;
        scene.content = sim::Content::Ident;
        scene.moving_object = false;
        for (unsigned input = 0; input < sim::Scenes::kInputs; ++input)
            dev->scenes().set_scene(input, scene);
        open_filter();
        open_vbi_pin();
        run(video, kCapturePin, video_format(kCapturePin, MEDIASUBTYPE_YUY2, width, height));
    }
    // A type-2 board with progressive frames.
    void stream(ULONG standard)
    {
        Board board;
        board.decoder_type = 2;
        board.standard = standard;
        board.video_output = 1;
        stream(board, kWidth, kHeight);
    }

    // Reads `count` pictures, a read always waiting; the video frame numbers
    // they were made of. Each picture starts with the first lines of its
    // frame, one line down (the records took a line of each field; the top
    // line repeats the next): the records do not move the picture within a line.
    std::vector<unsigned> capture(unsigned count)
    {
        const ULONG bytes = 2 * kWidth * kHeight;
        for (unsigned i = 0; i < count + 1; ++i)
            reads.push_back(std::make_unique<ks::Frame>(bytes));
        std::vector<unsigned> numbers;
        EXPECT_EQ(video.submit(reads[0].get()), ERROR_SUCCESS);
        for (unsigned i = 0; i < count; ++i) {
            EXPECT_EQ(video.submit(reads[i + 1].get()), ERROR_SUCCESS);
            unsigned number = 0;
            ks::Frame *done = pump_until_done(video, &number);
            if (done != reads[i].get()) {
                ADD_FAILURE() << "read " << i << " did not complete";
                break;
            }
            EXPECT_EQ(done->error, ERROR_SUCCESS);
            EXPECT_EQ(done->data_used, bytes);
            for (LONG y = 0; y < 4; ++y) {
                const sim::IdentCode code =
                    sim::decode_ident(done->data.data() + static_cast<size_t>(y) * 2 * kWidth + 8, sim::ByteOrder::YUYV);
                EXPECT_EQ(code.frame_line, static_cast<unsigned>(y > 0 ? y - 1 : 0)) << "read " << i << " line " << y;
                EXPECT_EQ(code.frame, number & 31) << "read " << i << " line " << y;
            }
            numbers.push_back(number);
        }
        return numbers;
    }

    std::vector<std::unique_ptr<ks::Frame>> reads;  // the last stays queued until the pin closes
};

TEST_F(VbiStream, CaptionPairsOfEveryFrameReadComeOutOfTheReadOut)
{
    add_captions('a', 7);  // an odd count: the pairs do not repeat with the frames
    stream(VIDEO_STANDARD_NTSC_M);
    ASSERT_EQ(ctx->strVBI.nVBIStartLine, 21);
    ASSERT_EQ(ctx->strVBI.nVBIEndLine, 21);
    EXPECT_EQ(dev->bridge().decoder_vbi().mode, sim::VbiConfig::Mode::Sliced);

    const std::vector<unsigned> numbers = capture(6);
    ASSERT_EQ(numbers.size(), 6u);
    std::vector<UCHAR> sent;
    for (unsigned n : numbers) {
        for (unsigned parity = 0; parity < 2; ++parity) {
            const auto &pair = scene.caption[(2 * n + parity) % scene.caption.size()];
            sent.push_back(pair.first);
            sent.push_back(pair.second);
        }
    }
    EXPECT_EQ(read_captions(256), sent);
    EXPECT_EQ(stats().FramesDiscarded, 0u);
}

TEST_F(VbiStream, TeletextRowsOfBothFieldsLandInTheirRings)
{
    add_teletext_rows(0x20);
    stream(VIDEO_STANDARD_PAL_B);
    ASSERT_EQ(ctx->strVBI.nVBIStartLine, 10);
    ASSERT_EQ(ctx->strVBI.nVBIEndLine, 21);

    const std::vector<unsigned> numbers = capture(5);
    ASSERT_EQ(numbers.size(), 5u);
    expect_teletext_rings(numbers.size());  // one parse per picture
    EXPECT_TRUE(read_captions(64).empty());
}

// Raw VBI lines: a decoder without a slicer sends them as they are ahead of
// each field's picture, and the bridge's window grows to take them. Field
// pictures ("Video Output Configuration" 3) skip them with "VBI Output
// Configuration" 2; with 1 they stay on top of each field (a program reads
// the caption from the picture) and the field's picture lines follow. Either
// way the frames are taken and each field comes from its own lines.
class RawVbi : public VbiStream {
protected:
    void check(ULONG configuration)
    {
        scene.caption = {{sim::odd_parity('C'), sim::odd_parity('1')}, {sim::odd_parity('C'), sim::odd_parity('2')}};
        Board board;
        board.decoder_type = 5;
        board.standard = VIDEO_STANDARD_NTSC_M;
        board.video_output = 3;
        board.vbi_output = configuration;
        // the stream's format sets the VBI window up
        stream(board, 720, 480);
        ASSERT_EQ(ctx->VDC.Decoder.Setting.ulVBI, 1u);
        const unsigned first = ctx->strVBI.nVBIStartLine, last = ctx->strVBI.nVBIEndLine;
        ASSERT_EQ(first, 15u);
        ASSERT_EQ(last, 21u);
        const unsigned vbi_lines = last - first + 1;
        // the raw frame: both fields' VBI lines beside the 720 x 480 picture
        EXPECT_EQ(ctx->ExpectedRawFrameData, 691200u + 2 * 1440 * vbi_lines);
        dev->generator().set_vbi(sim::VbiConfig{sim::VbiConfig::Mode::Raw, first, last});
        EXPECT_EQ(sim::field_size(dev->bridge()).lines, 240 + vbi_lines);

        const ULONG bytes = 2 * 720 * 480;
        for (unsigned i = 0; i < 3; ++i)
            reads.push_back(std::make_unique<ks::Frame>(bytes));
        ASSERT_EQ(video.submit(reads[0].get()), ERROR_SUCCESS);
        for (unsigned i = 0; i < 2; ++i) {
            ASSERT_EQ(video.submit(reads[i + 1].get()), ERROR_SUCCESS);
            unsigned number = 0;
            ks::Frame *done = pump_until_done(video, &number);
            ASSERT_EQ(done, reads[i].get());
            ASSERT_EQ(done->data_used, bytes);
            // the picture's lines: frame line y, or y less both fields' VBI lines on top
            const unsigned shown = configuration == 1 ? 2 * vbi_lines : 0;
            for (unsigned y : {shown, shown + 1, shown + 2, 240u, 479u}) {
                const sim::IdentCode code = sim::decode_ident(done->data.data() + y * 1440 + 8, sim::ByteOrder::YUYV);
                EXPECT_EQ(code.frame_line, y - shown) << "read " << i << " line " << y;
                EXPECT_EQ(code.frame, number & 31) << "read " << i << " line " << y;
            }
            if (configuration == 1) {
                // line 21 of each field, with the pair that field carried
                for (unsigned parity = 0; parity < 2; ++parity) {
                    uint8_t a = 0, b = 0;
                    const unsigned row = 2 * (21 - first) + parity;
                    ASSERT_TRUE(sim::decode_caption_line(done->data.data() + row * 1440, 1440, sim::ByteOrder::YUYV,
                                                         &a, &b))
                        << "read " << i << " field " << parity;
                    const auto &pair = scene.caption[(2 * number + parity) % scene.caption.size()];
                    EXPECT_EQ(a, pair.first);
                    EXPECT_EQ(b, pair.second);
                }
            }
        }
        EXPECT_EQ(stats().FramesDiscarded, 0u);
    }
};

TEST_F(RawVbi, SkippedWithVbiOutputConfiguration2) { check(2); }

TEST_F(RawVbi, ShownOnTopOfEachFieldWithVbiOutputConfiguration1) { check(1); }

// The VBI pin open beside a 625-line capture with "VBI Output Configuration"
// 0: only a decoder that slices VBI lines into its fields (type 2) makes
// the bridge's window taller for them. A decoder without a slicer sends the
// field as it is, whatever the stream start, the Reset (custom id 27, which
// sets the decoder's standard up again) or a standard set (custom id 22)
// writes the window with the pin open: each field keeps its lines and every
// picture comes whole, before the request and after it.
struct WindowCase {
    const char *name;
    ULONG decoder_type;
    ULONG video_output;
    bool vbi_pin_first;  // the VBI pin opens before the stream starts, else after
    bool reset;            // the Reset, else a standard set (PAL N)
    unsigned field_lines;  // of each field the bridge sends, the pin open
};

void PrintTo(const WindowCase &w, std::ostream *os) { *os << w.name; }

const WindowCase kWindowCases[] = {
    // (the 625-line window of these two drops 4 lines of each field)
    {"TheResetWithTheDefaultDecoder", 5, 2, false, true, 284},
    {"AStandardSetWithTheDefaultDecoder", 5, 2, false, false, 284},
    {"TheResetWithDecoderType11", 11, 2, false, true, 284},
    {"AStandardSetWithDecoderType7", 7, 2, false, false, 288},
    {"AStandardSetWithDecoderType4Progressive", 4, 1, false, false, 240},
    // The stream starts with the pin open: its own set-up writes the window.
    {"TheStreamStartAndResetWithTheDefaultDecoderStretched", 5, 3, true, true, 284},
    // The records of lines 10 to 21 in the place of one line: 10 lines more.
    {"TheResetWithTheSlicingDecoderProgressive", 2, 1, true, true, 240 + 10},
};

class VbiWindow : public VbiCapture, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(VbiWindow, EachFieldKeepsItsLinesUnderARequest)
{
    const WindowCase &w = GetParam();
    Board board;
    board.decoder_type = w.decoder_type;
    board.standard = VIDEO_STANDARD_PAL_B;
    board.video_output = w.video_output;
    ASSERT_EQ(plug(board), STATUS_SUCCESS);
    ASSERT_EQ(USBCAMD_TestSetPumpMode(ctx, USBCAMD_PUMP_DETERMINISTIC), STATUS_SUCCESS);
    dev->scenes().set_all_lines(625);
    open_filter();
    // Progressive frames at 640 x 480 (two 240-line fields), else whole 720 x 576 frames.
    const bool progressive = w.video_output == 1;
    const LONG width = progressive ? 640 : 720, height = progressive ? 480 : 576;
    picture_bytes = 2 * width * height;
    const std::vector<UCHAR> format =
        video_format(0, progressive ? MEDIASUBTYPE_YUY2 : MEDIASUBTYPE_UYVY, width, height);
    if (w.vbi_pin_first) {
        ASSERT_TRUE(Driver::open_vbi_pin(vbi));
    }
    run(video, 0, format);
    if (!w.vbi_pin_first) {
        ASSERT_TRUE(Driver::open_vbi_pin(vbi));
    }
    ASSERT_EQ(ctx->VDC.Decoder.Setting.ulVBI, 1u);
    EXPECT_EQ(sim::field_size(dev->bridge()).lines, w.field_lines) << "at the stream start";
    pictures_come_whole("with the VBI pin open", 2);

    if (w.reset) {
        CustomControlBlock b = custom_block(KSPROPERTY_CUSTOMCONTROL_RESTORE_DEFAULTS);
        ASSERT_EQ(custom(KSPROPERTY_TYPE_SET, &b), static_cast<DWORD>(ERROR_SUCCESS));
    } else {
        CustomControlBlock b = custom_block(KSPROPERTY_CUSTOMCONTROL_VIDEO_STANDARD);
        b.ulVideoStandard = VIDEO_STANDARD_PAL_N;
        ASSERT_EQ(custom(KSPROPERTY_TYPE_SET, &b), static_cast<DWORD>(ERROR_SUCCESS));
    }
    EXPECT_EQ(sim::field_size(dev->bridge()).lines, w.field_lines) << "after the request";
    pictures_come_whole("after the request", 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, VbiWindow, ::testing::ValuesIn(kWindowCases),
                         [](const auto &p) { return std::string(p.param.name); });

// Decoder types 1 and 2 with "VBI Output Configuration" 0, the VBI pin
// opened beside a running 720-wide capture of interlaced or stretch output.
// Type 2's slicer puts its records into the fields where the frame path
// parses them (stretch output): each field's picture lies behind them, and
// the caption pairs (525 lines) or teletext rows (625 lines) reach the
// rings. In interlaced output the pictures are made of the fields as they
// are, and nothing parses type 1's records: there the slicer looks for
// nothing. Either way every picture comes whole, before the pin opens and
// with it open; only the frame the switch lands in may be lost.
enum class Delivered { Nothing, Captions, Teletext };

struct SlicedCase {
    const char *name;
    ULONG decoder_type;
    ULONG video_output;
    unsigned lines;  // of the standard
    Delivered delivered;
};

void PrintTo(const SlicedCase &c, std::ostream *os) { *os << c.name; }

const SlicedCase kSlicedCases[] = {
    {"Type1Interlaced525", 1, 2, 525, Delivered::Nothing},
    {"Type1Interlaced625", 1, 2, 625, Delivered::Nothing},
    {"Type1Stretched525", 1, 3, 525, Delivered::Nothing},
    {"Type1Stretched625", 1, 3, 625, Delivered::Nothing},
    {"Type2Interlaced525", 2, 2, 525, Delivered::Nothing},
    {"Type2Interlaced625", 2, 2, 625, Delivered::Nothing},
    {"Type2Stretched525", 2, 3, 525, Delivered::Captions},
    {"Type2Stretched625", 2, 3, 625, Delivered::Teletext},
};

class SlicedVbi : public VbiCapture, public ::testing::WithParamInterface<SlicedCase> {
protected:
    // Lines near the top of a picture come from the frame it was made of,
    // each from its own place, a line of each field in turn (type 1 blacks
    // the first 3 lines of a 625-line picture).
    void expect_frame_lines(const ks::Frame &picture, unsigned number)
    {
        for (unsigned y = 3; y < 7; ++y) {
            const sim::IdentCode code = sim::decode_ident(picture.data.data() + y * 1440 + 8, sim::ByteOrder::UYVY);
            EXPECT_EQ(code.frame_line, y) << "line " << y;
            EXPECT_EQ(code.frame, number & 31) << "line " << y;
            EXPECT_EQ(code.column, 2u) << "line " << y;
        }
    }
};

TEST_P(SlicedVbi, PicturesComeWholeAndTheRecordsReachTheRings)
{
    const SlicedCase &c = GetParam();
    Board board;
    board.decoder_type = c.decoder_type;
    board.standard = c.lines == 525 ? VIDEO_STANDARD_NTSC_M : VIDEO_STANDARD_PAL_B;
    board.video_output = c.video_output;
    ASSERT_EQ(plug(board), STATUS_SUCCESS);
    ASSERT_EQ(USBCAMD_TestSetPumpMode(ctx, USBCAMD_PUMP_DETERMINISTIC), STATUS_SUCCESS);
    scene.lines = c.lines;
    scene.content = sim::Content::Ident;
    scene.moving_object = false;
    add_captions('a', 7);  // an odd count: the pairs do not repeat with the frames
    add_teletext_rows(0x20);
    for (unsigned input = 0; input < sim::Scenes::kInputs; ++input)
        dev->scenes().set_scene(input, scene);
    open_filter();
    const LONG height = c.lines == 525 ? 480 : 576;
    picture_bytes = 2 * 720 * height;
    run(video, 0, video_format(0, MEDIASUBTYPE_UYVY, 720, height));
    pictures_come_whole("before the VBI pin opens", 2);

    ASSERT_TRUE(Driver::open_vbi_pin(vbi));
    ASSERT_EQ(ctx->VDC.Decoder.Setting.ulVBI, 1u);
    EXPECT_EQ(dev->bridge().reg(0x103), 1);
    const bool slices = c.delivered != Delivered::Nothing;
    EXPECT_EQ(dev->bridge().decoder_vbi().mode, slices ? sim::VbiConfig::Mode::Sliced : sim::VbiConfig::Mode::Off);
    // the frame the switch lands in has a field of each kind
    std::vector<unsigned> numbers = pictures_come_whole("as the VBI pin opens", 1, 1);
    const std::vector<unsigned> more = pictures_come_whole("with the VBI pin open", 3);
    numbers.insert(numbers.end(), more.begin(), more.end());
    ASSERT_EQ(numbers.size(), 4u);
    auto picture = std::prev(pictures.end(), 2);  // the last one done
    for (auto n = numbers.rbegin(); n != numbers.rend(); ++n, --picture) {
        SCOPED_TRACE("frame " + std::to_string(*n));
        expect_frame_lines(*picture, *n);
    }

    switch (c.delivered) {
    case Delivered::Captions: {
        // both fields' pairs of every frame made a picture of, in order
        std::vector<UCHAR> sent;
        for (unsigned n : numbers) {
            for (unsigned parity = 0; parity < 2; ++parity) {
                const auto &pair = scene.caption[(2 * n + parity) % scene.caption.size()];
                sent.push_back(pair.first);
                sent.push_back(pair.second);
            }
        }
        EXPECT_EQ(read_captions(256), sent);
        break;
    }
    case Delivered::Teletext:
        expect_teletext_rings(numbers.size());  // one parse per picture
        EXPECT_TRUE(read_captions(64).empty());
        break;
    case Delivered::Nothing:
        EXPECT_TRUE(read_captions(64).empty());
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SlicedVbi, ::testing::ValuesIn(kSlicedCases),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace core_test

