// Settings loads beside a running stream: a load runs at each video pin's
// bandwidth claim, also while another pin streams, and at the custom
// control's Reset. A load that fails half-way (a value missing whose preset
// the check refuses, a value of another type, an output configuration the
// check refuses) leaves the settings in effect as they were, so the running
// stream's pictures go on as before; and the frame path never sees a load's
// values half put in effect (a case run with the thread sanitizer, label
// tsan).
#include <atomic>
#include <cstring>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "capture_check.h"
#include "kernel/user.h"

namespace core_test {
namespace {

using frame_ref::Format;

constexpr ULONG kCapturePin = 0, kPreviewPin = 2;  // "Pin Type" 0
const Format kCapture{KS_FOURCC_UYVY, 720, 480, MEDIASUBTYPE_UYVY};
const Format kPreview{KS_FOURCC_YUY2, 720, 480, MEDIASUBTYPE_YUY2};  // of the capture's raw frame

// The driver key's values changed under the device, in the registry file's
// form: `subkey` below "Settings" ("" for "Settings" itself).
void edit_settings(const std::string &subkey, const std::string &lines)
{
    const std::string text = std::string("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\") + kDriverKey +
                             "\\Settings" + (subkey.empty() ? "" : "\\" + subkey) + "]\n" + lines;
    ULONG line = 0;
    ASSERT_EQ(CmLoadRegistryText(text.data(), text.size(), &line), STATUS_SUCCESS) << "line " << line;
}

// What a settings load puts in effect: the board and decoder settings, the
// output configuration as set, the VBI defaults and the tuning words.
struct InEffect {
    VIDEO_DEVICE_SETTING board;
    DECODER_SETTING decoder;
    ULONG video_output_as_set;
    ULONG vbi[17];
    ULONG tuning[5];

    explicit InEffect(PDUROVUZO_DEVICE_CONTEXT c)
        : board(c->VDC.Setting), decoder(c->VDC.Decoder.Setting), video_output_as_set(c->ulVideoOutputAsSet),
          vbi{c->strVBI.nVbiNtscFormat, c->strVBI.nVbiNtscBegin, c->strVBI.nVbiNtscEnd,
              c->strVBI.nVbiPalFormat, c->strVBI.nVbiPalBegin, c->strVBI.nVbiPalEnd,
              c->strVBI.nVbiSecamFormat, c->strVBI.nVbiSecamBegin, c->strVBI.nVbiSecamEnd,
              c->strVBI.nVbiNtscScalerInputY0, c->strVBI.nVbiPalScalerInputY0,
              c->strVBI.nVbiNtscScalerInputY0RawVBI, c->strVBI.nVbiPalScalerInputY0RawVBI,
              c->strVBI.fSaveVBI2fields, c->strVBI.nDoVbiAfterVideo, c->strVBI.fDebugDumpFrame,
              c->strVBI.fDebugDumpVBI},
          tuning{c->nDebugX, c->nDebugY, c->nDebugStretch, c->nDebugSwap, c->nDebugNeverDropFrame}
    {
    }
    bool operator==(const InEffect &o) const
    {
        return std::memcmp(&board, &o.board, sizeof board) == 0 &&
               std::memcmp(&decoder, &o.decoder, sizeof decoder) == 0 &&
               video_output_as_set == o.video_output_as_set && std::memcmp(vbi, o.vbi, sizeof vbi) == 0 &&
               std::memcmp(tuning, o.tuning, sizeof tuning) == 0;
    }
};

// A load made to fail half-way beside a running capture: by the preview
// pin's claim, or by the custom control's Reset (which loads "Default").
struct FailedLoad {
    const char *name;
    const char *lines;          // into "Settings"
    const char *which;          // "Current" or "Default"
    const char *decoder_lines;  // into its "Decoder" subkey
    bool reset;
};

void PrintTo(const FailedLoad &f, std::ostream *os) { *os << f.name; }

const FailedLoad kFailedLoads[] = {
    // "Video Output Configuration" takes its preset (progressive), which the
    // check refuses beside VBI lines in the raw frame.
    {"AValueMissing", "\"Video Output Configuration\"=-\n\"VBI Output Configuration\"=dword:00000002\n", "Current",
     "", false},
    // The board values pass (stretch output with VBI lines, which this
    // decoder makes on a high-speed bus), and so do the first decoder values
    // (a mirrored picture); then a value of another type.
    {"AValueOfAnotherType",
     "\"Video Output Configuration\"=dword:00000003\n\"VBI Output Configuration\"=dword:00000001\n", "Current",
     "\"Flip Horizontal\"=dword:00000001\n\"Saturation\"=\"256\"\n", false},
    {"AnOutputConfigurationTheCheckRefuses",
     "\"Video Output Configuration\"=dword:00000001\n\"VBI Output Configuration\"=dword:00000001\n", "Current", "",
     false},
    // The custom control's Reset, which reads the board values and then the
    // decoder values of "Default": one of them of another type.
    {"ADefaultOfAnotherTypeAtTheReset",
     "\"Video Output Configuration\"=dword:00000003\n\"VBI Output Configuration\"=dword:00000001\n", "Default",
     "\"Flip Horizontal\"=dword:00000001\n\"Hue\"=hex:b4,00\n", true},
};

class SettingsLoad : public CaptureCheck {
protected:
    void TearDown() override
    {
        stop_reading = true;
        if (reader.joinable())
            reader.join();
        preview.close_pin();
        pin.close_pin();
        CaptureCheck::TearDown();
    }

    // The capture's next `count` pictures, each checked against the fields
    // sent (the first after the start fills the deinterlacer's field ring
    // and is not).
    void pictures_go_on(const char *when, int count, bool first_checked = true)
    {
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(std::string(when) + ", frame " + std::to_string(i));
            ks::Frame &next = frames.emplace_back(kCapture.picture_bytes());
            ASSERT_EQ(pin.submit(&next), ERROR_SUCCESS);
            unsigned number = 0;
            ASSERT_EQ(pump_until_done(pin, &number), &next);
            if (i > 0 || first_checked)
                check(kCapture, &next, number);
        }
    }

    std::list<ks::Frame> frames;  // outlive the pins, which give them back when they close
    ks::Pin pin, preview;
    std::thread reader;
    std::atomic<bool> stop_reading{false};
};

class FailedLoads : public SettingsLoad, public ::testing::WithParamInterface<FailedLoad> {};

TEST_P(FailedLoads, AFailedLoadBesideAStreamLeavesItsSettingsAndPictures)
{
    const FailedLoad &f = GetParam();
    start(Board(), sim::Speed::High);
    run(pin, kCapturePin, video_format(kCapturePin, kCapture.subtype, kCapture.width, kCapture.height));
    pictures_go_on("before the load", 2, false);
    const InEffect before(ctx);

    if (*f.lines != 0)
        edit_settings("", f.lines);
    if (*f.decoder_lines != 0)
        edit_settings(std::string(f.which) + "\\Decoder", f.decoder_lines);
    if (f.reset) {
        CustomControlBlock b = custom_block(KSPROPERTY_CUSTOMCONTROL_RESTORE_DEFAULTS);
        EXPECT_NE(custom(KSPROPERTY_TYPE_SET, &b), static_cast<DWORD>(ERROR_SUCCESS)) << "the Reset was taken";
    } else {
        ASSERT_EQ(preview.open(filter, kPreviewPin, video_format(kPreviewPin, kPreview.subtype, kPreview.width,
                                                                 kPreview.height)),
                  ERROR_SUCCESS);
        ASSERT_EQ(preview.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
        EXPECT_NE(preview.set_state(KSSTATE_RUN), ERROR_SUCCESS) << "the preview's claim was taken";
        preview.close_pin();
    }

    EXPECT_TRUE(InEffect(ctx) == before) << "the settings in effect changed";
    pictures_go_on("after the failed load", 3);
}

INSTANTIATE_TEST_SUITE_P(Loads, FailedLoads, ::testing::ValuesIn(kFailedLoads),
                         [](const auto &p) { return std::string(p.param.name); });

// The custom control's Reset, round after round, while the capture streams
// on the class library's pump thread: the frame path reads the settings as
// each load puts its values in effect. Under the thread sanitizer a frame
// that could see them half written is a reported race. The stream goes on:
// whole pictures come between the Resets (a Reset sets the front end up
// again, and a picture made meanwhile may come short).
TEST_F(SettingsLoad, TheFramePathSeesEachLoadWhole)
{
    // A decoder whose standard change (the Reset applies the standard again)
    // puts only the standard into the settings.
    Board board;
    board.decoder_type = 3;
    ASSERT_EQ(plug(board), STATUS_SUCCESS);
    dev->scenes().set_all_content(sim::Content::Ident);
    open_filter();
    run(pin, kCapturePin, video_format(kCapturePin, kCapture.subtype, kCapture.width, kCapture.height));

    // From here this thread only sends requests: the clock moves whenever
    // the driver's threads wait.
    KeTestLeaveClock();
    std::atomic<unsigned> whole{0}, refused_reads{0};
    std::atomic<bool> stalled{false};
    reader = std::thread([&] {
        for (int i = 0; i < 4; ++i)
            if (pin.submit(&frames.emplace_back(kCapture.picture_bytes())) != ERROR_SUCCESS)
                refused_reads++;
        for (;;) {
            ks::Frame *done = nullptr;
            const DWORD e = pin.wait(&done, 5000);
            if (e == ERROR_NO_MORE_ITEMS)
                break;  // every read has come back
            if (e != ERROR_SUCCESS) {
                stalled = true;  // no picture for 5 s
                break;
            }
            if (done->error == ERROR_SUCCESS && done->data_used == kCapture.picture_bytes())
                whole++;
            if (!stop_reading && pin.submit(done) != ERROR_SUCCESS)
                refused_reads++;
        }
        stalled = true;
    });
    constexpr unsigned kResets = 16;
    for (unsigned r = 0; r < kResets && !stalled; ++r) {
        CustomControlBlock b = custom_block(KSPROPERTY_CUSTOMCONTROL_RESTORE_DEFAULTS);
        ASSERT_EQ(custom(KSPROPERTY_TYPE_SET, &b), static_cast<DWORD>(ERROR_SUCCESS)) << "Reset " << r;
        const unsigned seen = whole;
        while (whole == seen && !stalled)
            std::this_thread::yield();
    }
    const bool ended_early = stalled;
    stop_reading = true;
    reader.join();
    EXPECT_FALSE(ended_early) << "no picture for 5 s after " << whole << " pictures";
    EXPECT_EQ(refused_reads, 0u);
    EXPECT_GE(whole, kResets);
}

}  // namespace
}  // namespace core_test
