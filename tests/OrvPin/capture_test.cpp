// End to end: the capture driver (libOrvMini.so as the host loads it) with
// decoder type 2, whose slicer puts the closed captions and teletext lines of
// the simulated cameras into the driver's rings, the capture pin running and
// the VBI pin open; the class library gives the VBI pin to the pin library,
// which makes two VBI frames after each video frame. libzvbi reads the
// captions and teletext packets the cameras sent back out of the VBI frames.
//
// The decoder stores every caption pair as the first field's, so captions
// come out in first-field frames only (the second field's rings are covered
// by the pin library's own tests); teletext lines come out in both fields.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "core_fixture.h"
#include "sim/field_generator.h"
#include "zvbi_oracle.h"

namespace {

using pin_test::SlicedLine;
using pin_test::zvbi_decode;

constexpr ULONG kCapturePin = 0, kVbiPin = 4;

class VbiPinCapture : public core_test::Driver {
protected:
    void TearDown() override
    {
        vbi.close_pin();
        video.close_pin();
        Driver::TearDown();
    }

    // A type-2 board with progressive frames, every camera showing `scene`,
    // the VBI pin running with the range of the standard's lines, then the
    // capture pin.
    void start(ULONG standard)
    {
        core_test::Board board;
        board.decoder_type = 2;
        board.standard = standard;
        board.video_output = 1;
        ASSERT_EQ(plug(board), STATUS_SUCCESS);
        ASSERT_EQ(USBCAMD_TestSetPumpMode(ctx, USBCAMD_PUMP_DETERMINISTIC), STATUS_SUCCESS);
        scene.lines = VIDEO_STANDARD_IS_525(standard) ? 525 : 625;
        scene.content = sim::Content::Ident;
        scene.moving_object = false;
        for (unsigned input = 0; input < sim::Scenes::kInputs; ++input)
            dev->scenes().set_scene(input, scene);
        open_filter();
        ks::PinInfo info;
        ASSERT_EQ(filter.pin_info(kVbiPin, &info), ERROR_SUCCESS);
        // the range of the standard's lines
        const ULONG group = VIDEO_STANDARD_IS_525(standard) ? KS_AnalogVideo_NTSC_M : KS_AnalogVideo_PAL_B;
        for (const auto &r : info.ranges) {
            KS_DATARANGE_VIDEO_VBI range{};
            std::memcpy(&range, r.data(), std::min(sizeof range, r.size()));
            if (!(range.VBIInfoHeader.VideoStandard & group))
                continue;
            KS_DATAFORMAT_VBIINFOHEADER f{};
            f.DataFormat = range.DataRange;
            f.DataFormat.FormatSize = sizeof f;
            f.VBIInfoHeader = range.VBIInfoHeader;
            const auto *bytes = reinterpret_cast<const UCHAR *>(&f);
            if (vbi.open(filter, kVbiPin, std::vector<UCHAR>(bytes, bytes + sizeof f)) == ERROR_SUCCESS) {
                header = f.VBIInfoHeader;
                break;
            }
        }
        ASSERT_TRUE(vbi.is_open());
        ASSERT_EQ(vbi.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
        ASSERT_EQ(vbi.set_state(KSSTATE_RUN), ERROR_SUCCESS);
        run(video, kCapturePin, video_format(kCapturePin, MEDIASUBTYPE_YUY2, 640, 480));
    }

    // Captures `count` video frames, a read always waiting, and after each
    // collects the two VBI frames it made ready.
    std::vector<std::unique_ptr<ks::Frame>> capture(unsigned count)
    {
        std::vector<std::unique_ptr<ks::Frame>> pictures, vbi_frames;
        for (unsigned i = 0; i < 2 * count; ++i) {
            vbi_frames.push_back(std::make_unique<ks::Frame>(header.BufferSize));
            EXPECT_EQ(vbi.submit(vbi_frames.back().get()), ERROR_SUCCESS);
        }
        std::vector<std::unique_ptr<ks::Frame>> done;
        for (unsigned i = 0; i < count; ++i) {
            pictures.push_back(std::make_unique<ks::Frame>(640 * 480 * 2));
            EXPECT_EQ(video.submit(pictures.back().get()), ERROR_SUCCESS);
            ks::Frame *picture = pump_until_done(video);
            EXPECT_NE(picture, nullptr) << "video frame " << i;
            for (int k = 0; k < 2; ++k) {
                ks::Frame *f = nullptr;
                EXPECT_EQ(vbi.wait(&f, 1000), ERROR_SUCCESS) << "video frame " << i;
                if (f == nullptr)
                    return done;
                EXPECT_EQ(f->data_used, header.BufferSize);
                done.push_back(std::move(vbi_frames[done.size()]));
            }
        }
        return done;
    }

    static LONGLONG picture_of(const ks::Frame &f)
    {
        return reinterpret_cast<const KS_VBI_FRAME_INFO *>(f.extended.data())->PictureNumber;
    }

    sim::Scene scene;
    KS_VBIINFOHEADER header{};
    ks::Pin vbi, video;
};

TEST_F(VbiPinCapture, CaptionsTheCamerasSendComeOutOfTheVbiPinInOrder)
{
    for (unsigned i = 0; i < 7; ++i)  // an odd count: the pairs do not repeat with the frames
        scene.caption.emplace_back(sim::odd_parity(static_cast<uint8_t>('a' + 2 * i)),
                                   sim::odd_parity(static_cast<uint8_t>('a' + 2 * i + 1)));
    start(VIDEO_STANDARD_NTSC_M);
    const std::vector<std::unique_ptr<ks::Frame>> frames = capture(6);
    ASSERT_EQ(frames.size(), 12u);
    // the slicer's pairs of every frame, in the order it stored them
    std::vector<std::pair<uint8_t, uint8_t>> sent;
    for (unsigned n = 0; n < 64; ++n)
        sent.push_back(scene.caption[n % scene.caption.size()]);
    std::vector<std::pair<uint8_t, uint8_t>> shown;
    for (const auto &f : frames) {
        const LONGLONG picture = picture_of(*f);
        const unsigned field = picture % 2 ? 0 : 1;
        uint8_t pair[2] = {};
        ASSERT_TRUE(pin_test::zvbi_caption(header, field, f->data.data(), pair)) << "picture " << picture;
        if (pair[0] == 0x80 && pair[1] == 0x80)
            continue;  // the null filler
        EXPECT_EQ(field, 0u) << "picture " << picture;
        shown.emplace_back(pair[0], pair[1]);
    }
    // the first two frames go out before anything is taken; then one pair a video frame
    ASSERT_GE(shown.size(), 4u);
    const auto at = std::search(sent.begin(), sent.end(), shown.begin(), shown.end());
    EXPECT_NE(at, sent.end()) << "the pairs come out in the order sent, none left out";
}

TEST_F(VbiPinCapture, TeletextRowsOfBothFieldsComeOutOnTheirLines)
{
    for (uint8_t row = 0; row < 5; ++row) {
        std::array<uint8_t, 42> line{};
        for (uint8_t i = 0; i < 42; ++i)
            line[i] = static_cast<uint8_t>(0x20 + row * 42 + i);
        scene.teletext.push_back(line);
    }
    start(VIDEO_STANDARD_PAL_B);
    const std::vector<std::unique_ptr<ks::Frame>> frames = capture(4);
    ASSERT_EQ(frames.size(), 8u);
    unsigned full = 0;
    for (const auto &f : frames) {
        const LONGLONG picture = picture_of(*f);
        const unsigned field = picture % 2 ? 0 : 1;
        const std::vector<SlicedLine> sliced = zvbi_decode(header, field, f->data.data());
        if (picture <= 2) {
            EXPECT_TRUE(sliced.empty()) << "picture " << picture;  // nothing is taken before two VBI frames
            continue;
        }
        ASSERT_EQ(sliced.size(), 12u) << "picture " << picture;
        for (const SlicedLine &s : sliced) {
            const unsigned line = s.line - (field == 0 ? 0 : 313);
            ASSERT_GE(line, 10u);
            ASSERT_LE(line, 21u);
            const auto &row = scene.teletext[(line + field) % scene.teletext.size()];
            EXPECT_EQ(s.data, std::vector<uint8_t>(row.begin(), row.end())) << "picture " << picture << " line " << line;
        }
        ++full;
    }
    EXPECT_EQ(full, 6u);
}

}  // namespace
