// Settings loads beside a running stream: a load runs at each video pin's
// bandwidth claim, also while another pin streams, and at the custom
// control's Reset. A load that fails half-way (a value missing whose preset
// the check refuses, a value of another type, an output configuration the
// check refuses) leaves the settings in effect as they were, so the running
// stream's pictures go on as before; and the frame path never sees a load's
// values half put in effect (a case run with the thread sanitizer, label
// tsan). And what the callbacks read is written under the settings' lock
// by every request that writes it, beside a stream, and so is what the
// watchdog thread reads; what it writes is read under a lock (cases run
// with the thread sanitizer).
#include <atomic>
#include <chrono>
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

// What the packet and frame callbacks read of the settings while a stream
// runs, read the way they read it (under the settings' lock, round after
// round) by a thread of the test, and the standard set the way the watchdog
// thread sets it when it follows the signal (holding the front end, then
// the settings' lock) by another, and the standard the watchdog applied
// last compared with and noted the way it does (under the settings' lock
// alone) by a third. The callbacks and the watchdog themselves run on threads
// whose every wait orders them after a program's requests for the thread
// sanitizer; the test's threads take no lock but these, so a request beside
// them that writes one of these values without the settings' lock is a
// reported race, and so is one that reads the standard with neither lock.
class FramePathBeside {
public:
    explicit FramePathBeside(PDUROVUZO_DEVICE_CONTEXT c)
        : reader_([this, c] {
              while (!stop_) {
                  KIRQL irql;
                  KeAcquireSpinLock(&c->SettingsLock, &irql);
                  const VIDEO_DEVICE_SETTING &board = c->VDC.Setting;
                  const DECODER_SETTING &decoder = c->VDC.Decoder.Setting;
                  const STRUCT_VBI &vbi = c->strVBI;
                  ULONG seen = board.ulProductID + board.ulVideoOutputConfiguration +
                               board.ulVbiOutputConfiguration + board.ulVideoStandard + decoder.ulVBI +
                               decoder.ulFlipHorizontal + decoder.ulFlipVertical + c->nDebugSwap + c->nDebugStretch +
                               c->ExpectedRawFrameData + c->ulPixelCount + c->ulCurWidth + c->ulCurHeight +
                               c->nTotalPixels + vbi.nVBIStartLine + vbi.nVBIEndLine + vbi.nVBISliceBytes +
                               vbi.fSaveVBI2fields;
                  seen += static_cast<ULONG>(c->PalFixField + c->PalFixFrame + c->PalFixMissingLine);
                  seen += static_cast<ULONG>(c->Format_Raw.lWidth + c->Format_Raw.lHeight + c->Format_Raw.lHeight_NI);
                  seen += static_cast<ULONG>(c->CurrentProperty.Format.FourCC + c->CurrentProperty.Format.Width +
                                             c->CurrentProperty.Format.Height + c->Format_Still.Fcc);
                  for (ULONG kind = 0; kind < 3; ++kind)
                      seen += c->bVideoPinOpen[kind] + c->VideoPinFormat[kind].FourCC;
                  KeReleaseSpinLock(&c->SettingsLock, irql);
                  sink_ += seen;
                  rounds_++;
                  std::this_thread::yield();
              }
          }),
          watchdog_([this, c] {
              while (!stop_) {
                  KeWaitForSingleObject(&c->FrontEndLock, Executive, KernelMode, FALSE, nullptr);
                  KIRQL irql;
                  KeAcquireSpinLock(&c->SettingsLock, &irql);
                  c->VDC.Setting.ulVideoStandard = c->VDC.Setting.ulVideoStandard;
                  KeReleaseSpinLock(&c->SettingsLock, irql);
                  KeReleaseMutex(&c->FrontEndLock, FALSE);
                  sets_++;
                  // a set now and then, as signals change
                  std::this_thread::sleep_for(std::chrono::microseconds(20));
              }
          }),
          // Between its front-end operations: the standard applied last,
          // compared with and noted again.
          applied_([this, c] {
              while (!stop_) {
                  KIRQL irql;
                  KeAcquireSpinLock(&c->SettingsLock, &irql);
                  c->VDC.Setting.ulPreVideoStandard = c->VDC.Setting.ulPreVideoStandard;
                  KeReleaseSpinLock(&c->SettingsLock, irql);
                  notes_++;
                  std::this_thread::sleep_for(std::chrono::microseconds(20));
              }
          })
    {
        // All at work before the first request.
        while (rounds_ == 0 || sets_ == 0 || notes_ == 0)
            std::this_thread::yield();
    }
    ~FramePathBeside()
    {
        stop_ = true;
        reader_.join();
        watchdog_.join();
        applied_.join();
    }
    FramePathBeside(const FramePathBeside &) = delete;
    FramePathBeside &operator=(const FramePathBeside &) = delete;

private:
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> rounds_{0}, sets_{0}, notes_{0};
    std::atomic<ULONG> sink_{0};
    std::thread reader_, watchdog_, applied_;
};

// A program's request beside the capture's stream, some rounds of it.
struct Beside {
    const char *name;
    ULONG decoder_type;
    ULONG standard;
    ULONG video_output, vbi_output;  // the output configurations
    sim::Speed speed;
    ULONG streaming;                 // the pin whose stream runs: the capture or the preview
    LONG width, height;              // of its UYVY stream
    unsigned rounds;
    void (*request)(class RequestsBeside *t, unsigned round);
    ULONG tuner_type = 0;            // 0: no tuner
};

void PrintTo(const Beside &b, std::ostream *os) { *os << b.name; }

class RequestsBeside : public SettingsLoad, public ::testing::WithParamInterface<Beside> {
public:
    void custom_set(ULONG id, ULONG CustomControlBlock::*field, ULONG value)
    {
        CustomControlBlock b = custom_block(id);
        b.*field = value;
        EXPECT_EQ(custom(KSPROPERTY_TYPE_SET, &b), static_cast<DWORD>(ERROR_SUCCESS)) << "custom id " << id;
    }
    // Between the two 625-line standards, which keep the stream's size.
    void standard_set(unsigned round)
    {
        custom_set(KSPROPERTY_CUSTOMCONTROL_VIDEO_STANDARD, &CustomControlBlock::ulVideoStandard,
                   round % 2 == 0 ? VIDEO_STANDARD_PAL_N : VIDEO_STANDARD_PAL_B);
    }
    void standard_get()
    {
        CustomControlBlock b = custom_block(KSPROPERTY_CUSTOMCONTROL_VIDEO_STANDARD);
        EXPECT_EQ(custom(KSPROPERTY_TYPE_GET, &b), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(b.ulVideoStandard, GetParam().standard);
    }
    // The other video pin's format set while it stands open beside the
    // stream (checked as a proposal is, and against the raw frame the pins
    // share).
    void other_pin_format()
    {
        const Beside &b = GetParam();
        const ULONG other = b.streaming == kCapturePin ? kPreviewPin : kCapturePin;
        const std::vector<UCHAR> format = video_format(other, MEDIASUBTYPE_YUY2, b.width, b.height);
        if (!preview.is_open()) {
            ASSERT_EQ(preview.open(filter, other, format), ERROR_SUCCESS);
        }
        EXPECT_EQ(preview.set_format(format), ERROR_SUCCESS);
    }
    // The flips of the video-control property set (the capture pin's mode).
    void video_control_flip(unsigned round)
    {
        KSPROPERTY_VIDEOCONTROL_MODE_S r{};
        r.Property.Set = PROPSETID_VIDCAP_VIDEOCONTROL;
        r.Property.Id = KSPROPERTY_VIDEOCONTROL_MODE;
        r.StreamIndex = kCapturePin;
        r.Mode = round % 2 == 0 ? KS_VideoControlFlag_FlipHorizontal : 0;
        EXPECT_EQ(filter.set_record(r.Property.Set, r.Property.Id, &r), static_cast<DWORD>(ERROR_SUCCESS));
    }
    void open_and_close_the_preview()
    {
        const Beside &b = GetParam();
        ASSERT_EQ(preview.open(filter, kPreviewPin, video_format(kPreviewPin, MEDIASUBTYPE_YUY2, b.width, b.height)),
                  ERROR_SUCCESS);
        ASSERT_EQ(preview.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
        EXPECT_EQ(preview.set_state(KSSTATE_RUN), ERROR_SUCCESS);
        preview.close_pin();
    }
    void open_and_close_the_vbi_pin()
    {
        ks::Pin vbi;
        ASSERT_TRUE(open_vbi_pin(vbi));
        EXPECT_EQ(ctx->VDC.Decoder.Setting.ulVBI, 1u);
        vbi.close_pin();
    }
    // The VBI switch of the custom control (id 66), on and off.
    void vbi_switch(unsigned round)
    {
        custom_set(KSPROPERTY_CUSTOMCONTROL_VBI, &CustomControlBlock::ulVBI, round % 2 == 0 ? 1 : 0);
    }
    // The input of the custom control (id 21): the tuner, then the camera input.
    void input_set(unsigned round)
    {
        custom_set(KSPROPERTY_CUSTOMCONTROL_VIDEO_SOURCE, &CustomControlBlock::ulVideoSource,
                   round % 2 == 0 ? VIDEO_SOURCE_TUNER : VIDEO_SOURCE_COMPOSITE);
    }
    // An intersection of the capture pin's range of the stream's size: the
    // answer's frame interval is the standard's.
    void intersection()
    {
        const Beside &b = GetParam();
        for (const auto &range : ranges(b.streaming)) {
            const auto *r = reinterpret_cast<const KS_DATARANGE_VIDEO *>(range.data());
            if (range.size() < sizeof *r || r->VideoInfoHeader.bmiHeader.biWidth != b.width ||
                r->VideoInfoHeader.bmiHeader.biHeight != b.height)
                continue;
            std::vector<UCHAR> format;
            ASSERT_EQ(filter.intersect(b.streaming, range, &format), ERROR_SUCCESS);
            const auto *answer = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER *>(format.data());
            ASSERT_GE(format.size(), sizeof *answer);
            EXPECT_EQ(answer->VideoInfoHeader.AvgTimePerFrame, 333667);
            return;
        }
        ADD_FAILURE() << "no range of " << b.width << "x" << b.height;
    }
};

const Beside kRequestsBeside[] = {
    // The VBI switch of the custom control (id 66) and of the VBI pin's open
    // and close: the decoder's VBI window with it.
    {"TheVbiSwitch", 2, VIDEO_STANDARD_NTSC_M, 2, 0, sim::Speed::High, kCapturePin, 720, 480, 8,
     [](RequestsBeside *t, unsigned round) { t->vbi_switch(round); }},
    {"TheVbiPin", 2, VIDEO_STANDARD_NTSC_M, 2, 0, sim::Speed::High, kCapturePin, 720, 480, 4,
     [](RequestsBeside *t, unsigned) { t->open_and_close_the_vbi_pin(); }},
    // With raw VBI lines in the raw frame the switch sets the decoder's
    // standard up again and the raw frame's size follows.
    {"TheVbiSwitchWithRawVbiLines", 5, VIDEO_STANDARD_NTSC_M, 3, 2, sim::Speed::High, kCapturePin, 720, 480, 8,
     [](RequestsBeside *t, unsigned round) { t->vbi_switch(round); }},
    {"AFlip", 5, VIDEO_STANDARD_NTSC_M, 2, 0, sim::Speed::High, kCapturePin, 720, 480, 8,
     [](RequestsBeside *t, unsigned round) {
         t->custom_set(KSPROPERTY_CUSTOMCONTROL_FLIP_HORIZONTAL, &CustomControlBlock::ulFlipHorizontal, round % 2);
     }},
    // A standard set of the custom control (id 22, the index), with the
    // decoders whose 625-line windows drop lines, which the frame path makes
    // up for; the raw frame follows the standard.
    {"AStandardSet", 5, VIDEO_STANDARD_PAL_B, 2, 0, sim::Speed::High, kCapturePin, 720, 576, 8,
     [](RequestsBeside *t, unsigned round) { t->standard_set(round); }},
    {"AStandardSetOfDecoderType4", 4, VIDEO_STANDARD_PAL_B, 2, 0, sim::Speed::High, kCapturePin, 720, 576, 8,
     [](RequestsBeside *t, unsigned round) { t->standard_set(round); }},
    {"AStandardSetOfDecoderType11", 11, VIDEO_STANDARD_PAL_B, 2, 0, sim::Speed::High, kCapturePin, 720, 576, 4,
     [](RequestsBeside *t, unsigned round) { t->standard_set(round); }},
    // Decoder types 1 and 4 forget the standard the watchdog applied last
    // when the tuner becomes their input.
    {"AnInputSetOfDecoderType1", 1, VIDEO_STANDARD_NTSC_M, 2, 0, sim::Speed::High, kCapturePin, 720, 480, 4,
     [](RequestsBeside *t, unsigned round) { t->input_set(round); }, 11},
    {"AnInputSetOfDecoderType4", 4, VIDEO_STANDARD_NTSC_M, 2, 0, sim::Speed::High, kCapturePin, 720, 480, 4,
     [](RequestsBeside *t, unsigned round) { t->input_set(round); }, 11},
    // The Reset: a load of "Default" copies the settings in effect first.
    {"AReset", 5, VIDEO_STANDARD_NTSC_M, 2, 0, sim::Speed::High, kCapturePin, 720, 480, 160,
     [](RequestsBeside *t, unsigned) {
         t->custom_set(KSPROPERTY_CUSTOMCONTROL_RESTORE_DEFAULTS, &CustomControlBlock::ulReserved156, 0);
     }},
    // A second pin's open, claim and close: its format, and the load of its
    // claim.
    {"APinBeside", 5, VIDEO_STANDARD_NTSC_M, 2, 0, sim::Speed::High, kCapturePin, 320, 240, 4,
     [](RequestsBeside *t, unsigned) { t->open_and_close_the_preview(); }},
    // Reads of the standard: the custom control's answer (id 22), and the
    // check of a format set (its size on the standard, and the raw frame it
    // shares with the capture). Short requests, many rounds.
    {"AStandardGet", 5, VIDEO_STANDARD_NTSC_M, 2, 0, sim::Speed::High, kCapturePin, 720, 480, 64,
     [](RequestsBeside *t, unsigned) { t->standard_get(); }},
    {"AFormatOfAPinBeside", 5, VIDEO_STANDARD_NTSC_M, 2, 0, sim::Speed::High, kCapturePin, 320, 240, 64,
     [](RequestsBeside *t, unsigned) { t->other_pin_format(); }},
    {"AnIntersection", 5, VIDEO_STANDARD_NTSC_M, 2, 0, sim::Speed::High, kCapturePin, 720, 480, 64,
     [](RequestsBeside *t, unsigned) { t->intersection(); }},
    // The capture pin's format beside the preview's stream: the format the
    // pictures of the capture are made in, and the raw frame's.
    {"AFormatOfTheCapturePinBeside", 5, VIDEO_STANDARD_NTSC_M, 2, 0, sim::Speed::High, kPreviewPin, 320, 240, 16,
     [](RequestsBeside *t, unsigned) { t->other_pin_format(); }},
    // On a full-speed bus the decoder's scaler makes a smaller raw picture, which
    // the frame path scales up; the VBI switch sets its window up again.
    {"TheVbiSwitchOnAFullSpeedBus", 2, VIDEO_STANDARD_NTSC_M, 1, 0, sim::Speed::Full, kCapturePin, 160, 120, 8,
     [](RequestsBeside *t, unsigned round) { t->vbi_switch(round); }},
    {"AVideoControlFlip", 5, VIDEO_STANDARD_NTSC_M, 2, 0, sim::Speed::High, kCapturePin, 720, 480, 8,
     [](RequestsBeside *t, unsigned round) { t->video_control_flip(round); }},
};

TEST_P(RequestsBeside, WriteWhatTheFramePathReadsUnderTheSettingsLock)
{
    const Beside &b = GetParam();
    Board board;
    board.decoder_type = b.decoder_type;
    board.standard = b.standard;
    board.video_output = b.video_output;
    board.vbi_output = b.vbi_output;
    board.tuner_type = b.tuner_type;
    ASSERT_EQ(plug(board, b.speed), STATUS_SUCCESS);
    if (b.tuner_type != 0)
        attach_pll();
    dev->scenes().set_all_lines(VIDEO_STANDARD_IS_525(b.standard) ? 525 : 625);
    open_filter();
    run(pin, b.streaming, video_format(b.streaming, MEDIASUBTYPE_UYVY, b.width, b.height));
    KeTestLeaveClock();
    FramePathBeside beside(ctx);
    for (unsigned round = 0; round < b.rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        b.request(this, round);
    }
}

// The capture's stop saves the settings in effect, the standard among them.
TEST_F(SettingsLoad, TheStopSavesTheSettingsBesideAStandardSet)
{
    ASSERT_EQ(plug(Board()), STATUS_SUCCESS);
    open_filter();
    run(pin, kCapturePin, video_format(kCapturePin, kCapture.subtype, kCapture.width, kCapture.height));
    KeTestLeaveClock();
    FramePathBeside beside(ctx);
    ASSERT_EQ(pin.set_state(KSSTATE_STOP), ERROR_SUCCESS);
    EXPECT_EQ(driver_key_dword("Settings", "Video Standard"), LONGLONG{1});
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestsBeside, ::testing::ValuesIn(kRequestsBeside),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace core_test
