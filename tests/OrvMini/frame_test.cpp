// The first captures end to end: the simulated device sends identification
// fields, the driver reassembles and converts them, and a program reads the
// pictures through the user-mode client. For every format and size each
// video pin offers, in every output configuration and both line standards,
// the picture has the format's size and is what the pipeline library (the
// deinterlacer) or the scaler library makes of the fields that were sent;
// where lines keep their place, each line names the field line it came from.
#include <cstring>

#include "core_fixture.h"
#include "frame_reference.h"
#include "orvmini_core.h"

namespace core_test {
namespace {

using frame_ref::Format;

constexpr ULONG kCapturePin = 0, kStillPin = 1, kPreviewPin = 2;  // "Pin Type" 0

enum class Mode { Interlaced, Progressive, Stretch };

struct Group {
    const char *name;
    Mode mode;
    ULONG voc;      // "Video Output Configuration"
    ULONG decoder;  // "Decoder Type"
    sim::Speed speed;
    ULONG standard;
    ULONG pin;
};

void PrintTo(const Group &g, std::ostream *os)
{
    *os << g.name << ", standard " << g.standard << ", pin " << g.pin;
}

std::vector<Group> groups()
{
    struct ModeRow {
        const char *name;
        Mode mode;
        ULONG voc;
        ULONG decoder;
        sim::Speed speed;
    } const modes[] = {
        {"interlaced", Mode::Interlaced, 2, 5, sim::Speed::High},
        {"progressive, decoder 4", Mode::Progressive, 1, 4, sim::Speed::High},
        {"progressive, decoder 2", Mode::Progressive, 1, 2, sim::Speed::High},
        {"stretch", Mode::Stretch, 3, 5, sim::Speed::High},
        {"interlaced, full speed", Mode::Interlaced, 2, 5, sim::Speed::Full},
        {"progressive, full speed", Mode::Progressive, 1, 2, sim::Speed::Full},
    };
    std::vector<Group> out;
    for (const ModeRow &m : modes)
        for (ULONG standard : {1u, 2u})
            for (ULONG pin : {kCapturePin, kStillPin, kPreviewPin})
                out.push_back(Group{m.name, m.mode, m.voc, m.decoder, m.speed, standard, pin});
    return out;
}

class Capture : public Driver, public ::testing::WithParamInterface<Group> {
protected:
    void TearDown() override
    {
        for (ks::Pin &p : pins)
            p.close_pin();
        Driver::TearDown();
    }

    void start(const Group &g)
    {
        Board board;
        board.video_output = g.voc;
        board.decoder_type = g.decoder;
        board.standard = g.standard;
        ASSERT_EQ(plug(board, g.speed), STATUS_SUCCESS);
        dev->scenes().set_all_content(sim::Content::Ident);
        dev->scenes().set_all_lines(frame_ref::is525(g.standard) ? 525 : 625);
        // On a full-speed bus the bridge thins its fields in its own mode,
        // which sends them in the older byte order (Y0 U Y1 V).
        if (g.speed == sim::Speed::Full && g.mode == Mode::Interlaced)
            dev->generator().set_byte_order(sim::ByteOrder::YUYV);
        ASSERT_EQ(USBCAMD_TestSetPumpMode(ctx, USBCAMD_PUMP_DETERMINISTIC), STATUS_SUCCESS);
        open_filter();
    }

    frame_ref::Setup setup(const Group &g) const
    {
        frame_ref::Setup s;
        s.standard = g.standard;
        s.decoder = ctx->VDC.Decoder.usDeviceID;
        s.high_speed = g.speed == sim::Speed::High;
        s.pal_fix_field = ctx->PalFixField;
        s.pal_fix_missing_line = ctx->PalFixMissingLine;
        return s;
    }

    // The fields of video frame `number` as the device sent them now.
    frame_ref::Fields sent(unsigned number, const Group &g)
    {
        const int input = dev->scenes().selected_input();
        sim::ByteOrder order = g.speed == sim::Speed::Full && g.mode == Mode::Interlaced ? sim::ByteOrder::YUYV
                                                                                          : sim::ByteOrder::UYVY;
        return frame_ref::generate(sim::field_size(dev->bridge()), number, input, dev->scenes().scene(input), order);
    }

    std::vector<UCHAR> expected(const Group &g, const Format &f, unsigned number)
    {
        const frame_ref::Fields cur = sent(number, g);
        switch (g.mode) {
        case Mode::Interlaced:
            return frame_ref::interlaced(setup(g), f, sent(number - 1, g), cur);
        case Mode::Progressive:
            return frame_ref::progressive(setup(g), f, cur);
        default:
            return frame_ref::stretch(setup(g), f, cur);
        }
    }

    // Where picture line y of a picture whose lines keep their place comes
    // from: the frame line (field line * 2 + parity), or -1 where the
    // picture is black or lines are scaled.
    LONG source_line(const Group &g, const Format &f, LONG y)
    {
        const bool lines525 = frame_ref::is525(g.standard);
        switch (g.mode) {
        case Mode::Interlaced: {
            if (g.speed == sim::Speed::Full)
                return -1;
            const bool full = (f.width == 640 && f.height == 480) || (f.width == 480 && f.height == 480) ||
                              (f.width == 720 && (f.height == 480 || f.height == 576));
            const LONG field_lines = f.height == 576 ? 288 - ctx->PalFixField : 240;
            const LONG sent_lines = static_cast<LONG>(sim::field_size(dev->bridge()).lines);
            return full && y / 2 < std::min(field_lines, sent_lines) ? y : -1;
        }
        case Mode::Progressive: {
            if (g.speed == sim::Speed::Full)
                return -1;
            if (f.height <= (lines525 ? 240 : 288))
                return 2 * y;
            const bool swapped = ctx->VDC.Decoder.usDeviceID == 4 && !lines525 && f.fourcc != KS_FOURCC_I420;
            return swapped ? (y ^ 1) : y;
        }
        default:
            return -1;
        }
    }

    // Checks a completed read against what the fields make.
    void check(const Group &g, const Format &f, const ks::Frame *frame, unsigned number)
    {
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->error, ERROR_SUCCESS);
        ASSERT_EQ(frame->data_used, f.picture_bytes());
        const std::vector<UCHAR> want = expected(g, f, number);
        ASSERT_EQ(want.size(), f.picture_bytes()) << "no reference";
        std::vector<UCHAR> got(frame->data.begin(), frame->data.begin() + frame->data_used);
        if (got != want) {
            size_t at = 0;
            while (at < got.size() && got[at] == want[at])
                ++at;
            ADD_FAILURE() << "first difference at byte " << at << " of " << got.size();
            return;
        }
        // Each line names its source; stretched lines at least their field.
        const LONG field = frame_ref::is525(g.standard) ? 240 : 288;
        for (LONG y = 0; y < f.height; ++y) {
            auto code = frame_ref::ident_of_line(f, got, y);
            if (!code)
                return;
            const LONG line = source_line(g, f, y);
            if (g.mode == Mode::Stretch && g.speed == sim::Speed::High) {
                const LONG black = f.height - (ctx->PalFixField > 0 ? (f.height == 576 ? ctx->PalFixFrame : ctx->PalFixField) : 0);
                if (y >= (black & ~1))
                    continue;
                ASSERT_EQ(code->parity, f.height > field ? static_cast<unsigned>(y % 2) : 0u) << "line " << y;
                ASSERT_EQ(code->frame, number & 31) << "line " << y;
            } else if (line >= 0) {
                ASSERT_EQ(code->frame_line, static_cast<unsigned>(line)) << "line " << y;
                ASSERT_EQ(code->parity, static_cast<unsigned>(line % 2)) << "line " << y;
                ASSERT_EQ(code->frame, number & 31) << "line " << y;
            }
        }
    }

    // A video pin (capture or preview) alone: the second frame it reads
    // (the first after a frame has gone through the field ring).
    void video_case(const Group &g, ULONG pin, const std::vector<UCHAR> &range)
    {
        const Format f = frame_ref::format_of(range);
        SCOPED_TRACE(f.name());
        ks::Pin &p = pins[0];
        run(p, pin, format_from_range(range));
        ks::Frame first(f.picture_bytes()), second(f.picture_bytes());
        ASSERT_EQ(p.submit(&first), ERROR_SUCCESS);
        ASSERT_EQ(p.submit(&second), ERROR_SUCCESS);
        unsigned number = 0;
        ASSERT_EQ(pump_until_done(p), &first);
        ks::Frame *done = pump_until_done(p, &number);
        ASSERT_EQ(done, &second);
        check(g, f, done, number);
        p.close_pin();
    }

    // The still pin beside the preview pin of the same size (another
    // format where the preview pin offers one): a frame made a still frame
    // goes to both, each in its own format.
    void still_case(const Group &g, const std::vector<UCHAR> &range, const std::vector<std::vector<UCHAR>> &preview)
    {
        const Format f = frame_ref::format_of(range);
        SCOPED_TRACE("still " + f.name());
        const std::vector<UCHAR> *feed = nullptr;
        for (const auto &r : preview) {
            const Format v = frame_ref::format_of(r);
            if (v.width == f.width && v.height == f.height && (feed == nullptr || v.fourcc != f.fourcc))
                feed = &r;
        }
        ASSERT_NE(feed, nullptr) << "the preview pin offers no picture of this size";
        const Format v = frame_ref::format_of(*feed);
        ks::Pin &video = pins[0];
        ks::Pin &still = pins[1];
        run(video, kPreviewPin, format_from_range(*feed));
        run(still, kStillPin, format_from_range(range));
        ks::Frame first(v.picture_bytes()), second(v.picture_bytes()), picture(f.picture_bytes());
        ASSERT_EQ(video.submit(&first), ERROR_SUCCESS);
        ASSERT_EQ(pump_until_done(video), &first);
        ASSERT_EQ(video.submit(&second), ERROR_SUCCESS);
        ASSERT_EQ(still.submit(&picture), ERROR_SUCCESS);
        ctx->bSoftTrigger = 1;  // the video control's trigger: the next frame is a still frame
        unsigned number = 0;
        ks::Frame *done = pump_until_done(still, &number);
        ASSERT_EQ(done, &picture);
        check(g, f, done, number);
        {
            SCOPED_TRACE("preview " + v.name());
            ks::Frame *same = nullptr;
            ASSERT_EQ(video.wait(&same, 0), ERROR_SUCCESS);
            ASSERT_EQ(same, &second);
            check(g, v, same, number);
        }
        still.close_pin();
        video.close_pin();
    }

    ks::Pin pins[2];
};

TEST_P(Capture, EveryOfferedFormatGivesThePictureOfTheFieldsSent)
{
    const Group g = GetParam();
    start(g);
    const std::vector<std::vector<UCHAR>> offered = ranges(g.pin);
    ASSERT_FALSE(offered.empty());
    const std::vector<std::vector<UCHAR>> preview = g.pin == kStillPin ? ranges(kPreviewPin)
                                                                       : std::vector<std::vector<UCHAR>>{};
    for (const auto &range : offered) {
        if (g.pin == kStillPin)
            still_case(g, range, preview);
        else
            video_case(g, g.pin, range);
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Capture, ::testing::ValuesIn(groups()),
                         [](const ::testing::TestParamInfo<Group> &param) {
                             const Group &g = param.param;
                             std::string name = g.name;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name + "_standard" + std::to_string(g.standard) +
                                    (g.pin == kCapturePin   ? "_capture"
                                     : g.pin == kStillPin ? "_still"
                                                          : "_preview");
                         });

}  // namespace
}  // namespace core_test
