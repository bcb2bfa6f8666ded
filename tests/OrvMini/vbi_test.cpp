// VBI capture on the simulated device with decoder type 2, whose slicer
// puts closed-caption pairs and teletext lines into the raw frame as
// records: with the VBI pin open, what the field generator sends comes out
// of the driver's rings and the closed-caption read-out (id 67) unchanged.
//
// The frame pipeline that hands each raw frame to the decoder's parser is
// not part of these tests: they give the parser the two fields the
// generator makes for a frame (sim::field_payload, the bytes the bridge
// sends), as the pipeline gives it the reassembled frame.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core_fixture.h"
#include "sim/field_generator.h"

namespace core_test {
namespace {

class VbiCapture : public Driver {
protected:
    void TearDown() override
    {
        vbi.close_pin();
        Driver::TearDown();
    }

    void start(ULONG standard, unsigned lines, sim::Speed speed = sim::Speed::High)
    {
        Board board;
        board.decoder_type = 2;
        board.standard = standard;
        ASSERT_EQ(plug(board, speed), STATUS_SUCCESS);
        open_filter();
        field_lines = lines == 525 ? 240 : 288;
        // The stream a capture pin carries: one field's lines, 720 wide.
        ctx->CurrentProperty.Format = USBCAMD_FORMAT{KS_FOURCC_UYVY, 720, static_cast<LONG>(field_lines)};
        ctx->nTotalPixels = 720 * field_lines;
        scene.lines = lines;
        scene.content = sim::Content::Black;
        scene.moving_object = false;
    }

    void open_vbi_pin()
    {
        ks::PinInfo info;
        ASSERT_EQ(filter.pin_info(4, &info), ERROR_SUCCESS);
        ASSERT_FALSE(info.ranges.empty());
        KS_DATARANGE_VIDEO_VBI range{};
        std::memcpy(&range, info.ranges[0].data(), std::min(sizeof range, info.ranges[0].size()));
        KS_DATAFORMAT_VBIINFOHEADER f{};
        f.DataFormat = range.DataRange;
        f.DataFormat.FormatSize = sizeof f;
        f.VBIInfoHeader = range.VBIInfoHeader;
        const auto *bytes = reinterpret_cast<const UCHAR *>(&f);
        ASSERT_EQ(vbi.open(filter, 4, std::vector<UCHAR>(bytes, bytes + sizeof f)), ERROR_SUCCESS);
    }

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

    unsigned field_lines = 240;
    sim::Scene scene;
    ks::Pin vbi;
};

TEST_F(VbiCapture, ClosedCaptionPairsComeOutOfTheReadOutInOrder)
{
    start(VIDEO_STANDARD_NTSC_M, 525);
    for (uint8_t i = 0; i < 8; ++i)
        scene.caption.emplace_back(sim::odd_parity(static_cast<uint8_t>('A' + 2 * i)),
                                   sim::odd_parity(static_cast<uint8_t>('B' + 2 * i)));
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
    start(VIDEO_STANDARD_PAL_B, 625);
    dev->scenes().set_all_lines(625);
    for (uint8_t row = 0; row < 5; ++row) {
        std::array<uint8_t, 42> line{};
        for (uint8_t i = 0; i < 42; ++i)
            line[i] = static_cast<uint8_t>(row * 42 + i);
        scene.teletext.push_back(line);
    }
    open_vbi_pin();
    ASSERT_EQ(ctx->strVBI.nVBIStartLine, 10);
    ASSERT_EQ(ctx->strVBI.nVBIEndLine, 21);

    const unsigned frames = 5;  // one more than a ring's slots
    for (unsigned f = 0; f < frames; ++f)
        parse(f);
    const STRUCT_VBI &v = ctx->strVBI;
    for (unsigned field = 0; field < 2; ++field) {
        for (unsigned line = 10; line <= 21; ++line) {
            SCOPED_TRACE("field " + std::to_string(field) + " line " + std::to_string(line));
            EXPECT_EQ(v.nVBI_PAL_PageEnd[field][line - 10], int(frames % 4));
            const auto &row = scene.teletext[(line + field) % scene.teletext.size()];
            for (unsigned slot = 0; slot < 4; ++slot) {
                EXPECT_EQ(std::memcmp(v.bVBI_PAL[field][line - 10][slot], row.data(), 42), 0) << "slot " << slot;
            }
        }
    }
    // teletext is no closed caption
    EXPECT_TRUE(read_captions(64).empty());
}

TEST_F(VbiCapture, AFullSpeedBusLeavesVbiOff)
{
    start(VIDEO_STANDARD_NTSC_M, 525, sim::Speed::Full);
    open_vbi_pin();
    EXPECT_EQ(ctx->VDC.Decoder.Setting.ulVBI, 0u);
    EXPECT_EQ(dev->bridge().reg(0x103), 0);
    bool written = false;
    for (const auto &r : dev->requests())
        written = written || (r.request == 1 && r.index == 0x103 && r.value == 0);
    EXPECT_TRUE(written);
}

}  // namespace
}  // namespace core_test
