// The first captures end to end: the simulated device sends identification
// fields, the driver reassembles and converts them, and a program reads the
// pictures through the user-mode client. For every format and size each
// video pin offers, in every output configuration and both line standards,
// the picture has the format's size and is what the pipeline library (the
// deinterlacer) or the scaler library makes of the fields that were sent;
// where lines keep their place, each line names the field line it came from.
#include <cstring>

#include "capture_check.h"
#include "orvmini_core.h"

namespace core_test {
namespace {

using frame_ref::Format;

constexpr ULONG kCapturePin = 0, kStillPin = 1, kPreviewPin = 2;  // "Pin Type" 0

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

class Capture : public CaptureCheck, public ::testing::WithParamInterface<Group> {
protected:
    void TearDown() override
    {
        for (ks::Pin &p : pins)
            p.close_pin();
        CaptureCheck::TearDown();
    }

    void start(const Group &g)
    {
        Board board;
        board.video_output = g.voc;
        board.decoder_type = g.decoder;
        board.standard = g.standard;
        CaptureCheck::start(board, g.speed);
        ASSERT_EQ(mode, g.mode);
    }

    // A video pin (capture or preview) alone: the second frame it reads
    // (the first after a frame has gone through the field ring).
    void video_case(ULONG pin, const std::vector<UCHAR> &range)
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
        check(f, done, number);
        p.close_pin();
    }

    // The still pin beside the preview pin of the same size (another
    // format where the preview pin offers one): a frame made a still frame
    // goes to both, each in its own format.
    void still_case(const std::vector<UCHAR> &range, const std::vector<std::vector<UCHAR>> &preview)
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
        check(f, done, number);
        {
            SCOPED_TRACE("preview " + v.name());
            ks::Frame *same = nullptr;
            ASSERT_EQ(video.wait(&same, 0), ERROR_SUCCESS);
            ASSERT_EQ(same, &second);
            check(v, same, number);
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
            still_case(range, preview);
        else
            video_case(g.pin, range);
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
