// The frame pipeline around the conversions: the output buffer's alignment,
// a buffer too short for the picture, the line corrections of a 625-line
// decoder, and the still hand-over to the still-image filter (its stand-in
// and OrvScan itself, with a program watching it as the snapshot service
// does).
#include <algorithm>
#include <cstring>

#include "core_fixture.h"
#include "frame_reference.h"
#include "kernel/user.h"
#include "orvsti.h"
#include "still_fixture.h"

namespace core_test {
namespace {

using frame_ref::Format;

class Pipeline : public Driver {
protected:
    void TearDown() override
    {
        video.close_pin();
        still.close_pin();
        Driver::TearDown();
    }

    void start(ULONG voc, ULONG standard, bool still_filter = false)
    {
        Board board;
        board.video_output = voc;
        board.standard = standard;
        ASSERT_EQ(plug(board, sim::Speed::High, still_filter), STATUS_SUCCESS);
        dev->scenes().set_all_content(sim::Content::Ident);
        dev->scenes().set_all_lines(frame_ref::is525(standard) ? 525 : 625);
        ASSERT_EQ(USBCAMD_TestSetPumpMode(ctx, USBCAMD_PUMP_DETERMINISTIC), STATUS_SUCCESS);
        open_filter();
    }

    // Runs the pin with a format it offers and reads `count` frames; the
    // frames read, the last one's video frame number in *number.
    std::vector<ks::Frame> capture(ks::Pin &pin, ULONG id, const GUID &subtype, LONG w, LONG h, unsigned count,
                                   unsigned *number = nullptr, size_t buffer = 0)
    {
        std::vector<UCHAR> format = video_format(id, subtype, w, h);
        if (!pin.is_open())
            run(pin, id, format);
        const auto *f = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER *>(format.data());
        std::vector<ks::Frame> frames(count, ks::Frame(buffer != 0 ? buffer : f->VideoInfoHeader.bmiHeader.biSizeImage));
        for (ks::Frame &frame : frames)
            EXPECT_EQ(pin.submit(&frame), ERROR_SUCCESS);
        for (unsigned i = 0; i < count; ++i)
            EXPECT_EQ(pump_until_done(pin, number), &frames[i]) << "frame " << i;
        return frames;
    }

    ks::Pin video, still;
};

// The class library hands the pipeline an output buffer on a 16-byte
// boundary or 8 bytes past one (where the pipeline library takes its 8-byte
// kernel set): the pictures are the same.
TEST_F(Pipeline, SixteenAndEightByteAlignedBuffersGiveTheSamePictures)
{
    struct Case {
        ULONG voc;
        ULONG standard;
        const GUID *subtype;
        LONG w, h;
    } const cases[] = {
        {2, 1, &MEDIASUBTYPE_I420, 640, 480}, {2, 2, &MEDIASUBTYPE_UYVY, 720, 576},
        {2, 1, &MEDIASUBTYPE_RGB24, 320, 240}, {2, 2, &MEDIASUBTYPE_YUY2, 352, 288},
        {3, 2, &MEDIASUBTYPE_RGB24, 720, 576}, {3, 1, &MEDIASUBTYPE_I420, 176, 144},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "configuration " << c.voc << ", " << c.w << "x" << c.h);
        start(c.voc, c.standard);
        // a still picture: every frame the same
        for (unsigned input = 0; input < sim::Scenes::kInputs; ++input) {
            sim::Scene s = dev->scenes().scene(input);
            s.content = sim::Content::Picture;
            s.moving_object = false;
            dev->scenes().set_scene(input, s);
        }
        std::vector<std::vector<UCHAR>> pictures;
        for (ULONG alignment : {16u, 8u}) {
            ASSERT_EQ(USBCAMD_TestSetOutputAlignment(ctx, alignment), STATUS_SUCCESS);
            std::vector<ks::Frame> frames = capture(video, 0, *c.subtype, c.w, c.h, 2);
            ASSERT_EQ(frames[1].error, ERROR_SUCCESS);
            ASSERT_EQ(frames[1].data_used, frames[1].data.size());
            pictures.push_back(frames[1].data);
        }
        EXPECT_TRUE(pictures[0] == pictures[1]);
        video.close_pin();
        TearDown();
        SetUp();
    }
}

// A read whose buffer cannot hold the picture gets no bytes and counts as a
// dropped frame; the next read of the right size gets its picture.
TEST_F(Pipeline, AShortBufferGetsNothingAndCountsAsDropped)
{
    struct Case {
        ULONG voc;
        ULONG pin;
        const GUID *subtype;
        LONG w, h;
        ULONG bytes;
    } const cases[] = {
        {2, 0, &MEDIASUBTYPE_UYVY, 720, 576, 720 * 576 * 2},
        {2, 0, &MEDIASUBTYPE_I420, 160, 120, 160 * 120 * 3 / 2},
        {3, 0, &MEDIASUBTYPE_RGB24, 640, 480, 640 * 480 * 3},
        {1, 0, &MEDIASUBTYPE_YUY2, 640, 480, 640 * 480 * 2},
        {2, 1, &MEDIASUBTYPE_RGB24, 320, 240, 320 * 240 * 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "configuration " << c.voc << ", pin " << c.pin << ", " << c.w << "x" << c.h);
        start(c.voc, 1);
        ks::Pin &pin = c.pin == 1 ? still : video;
        if (c.pin == 1)
            run(video, 0, video_format(0, *c.subtype, c.w, c.h));
        run(pin, c.pin, video_format(c.pin, *c.subtype, c.w, c.h));
        // one byte short, then the right size
        ks::Frame short_frame(c.bytes - 1), good(c.bytes);
        std::memset(short_frame.data.data(), 0x5A, short_frame.data.size());
        ASSERT_EQ(pin.submit(&short_frame), ERROR_SUCCESS);
        ASSERT_EQ(pin.submit(&good), ERROR_SUCCESS);
        // the still pin: a video frame through, then the next made a still frame
        auto trigger = [&] {
            if (c.pin != 1)
                return;
            ks::Frame feed(c.bytes);
            ASSERT_EQ(video.submit(&feed), ERROR_SUCCESS);
            ASSERT_EQ(pump_until_done(video), &feed);
            ctx->bSoftTrigger = 1;
        };
        trigger();
        ASSERT_EQ(pump_until_done(pin), &short_frame);
        EXPECT_EQ(short_frame.error, ERROR_SUCCESS);
        EXPECT_EQ(short_frame.data_used, 0u);
        EXPECT_EQ(short_frame.frame_info.DropCount, 1);
        EXPECT_TRUE(std::all_of(short_frame.data.begin(), short_frame.data.end(), [](UCHAR b) { return b == 0x5A; }));
        trigger();
        ASSERT_EQ(pump_until_done(pin), &good);
        EXPECT_EQ(good.data_used, c.bytes);
        EXPECT_EQ(good.frame_info.DropCount, 1);
        KSPROPERTY_DROPPEDFRAMES_CURRENT_S dropped{};
        ASSERT_EQ(pin.get_record(PROPSETID_VIDCAP_DROPPEDFRAMES, KSPROPERTY_DROPPEDFRAMES_CURRENT, &dropped),
                  ERROR_SUCCESS);
        EXPECT_EQ(dropped.DropCount, 1);
        still.close_pin();
        video.close_pin();
        TearDown();
        SetUp();
    }
}

// A 625-line decoder that drops lines per field: the lines it does not send
// are black in the deinterlaced picture (here 2 of each field, as a decoder
// with PalFixField 2 sends 286 lines a field).
TEST_F(Pipeline, TheLinesA625LineDecoderDropsAreBlack)
{
    start(2, 2);
    run(video, 0, video_format(0, MEDIASUBTYPE_UYVY, 720, 576));
    ctx->PalFixField = 2;
    ctx->PalFixFrame = 4;
    // the bridge sends 286 lines a field
    dev->bridge().set_reg(0x112, 1);
    dev->bridge().set_reg(0x113, 0);
    dev->bridge().set_reg(0x116, 287 & 0xFF);
    dev->bridge().set_reg(0x117, 287 >> 8);
    std::vector<ks::Frame> frames = capture(video, 0, MEDIASUBTYPE_UYVY, 720, 576, 2);
    const ks::Frame &f = frames[1];
    ASSERT_EQ(f.data_used, 720u * 576 * 2);
    const Format format{KS_FOURCC_UYVY, 720, 576, MEDIASUBTYPE_UYVY};
    for (LONG y = 0; y < 576; ++y) {
        const bool black = y >= 2 * 286;
        const UCHAR *line = f.data.data() + static_cast<size_t>(y) * 1440;
        if (black) {
            bool all_black = true;
            for (int i = 0; i < 1440; ++i)
                all_black = all_black && line[i] == (i % 2 == 0 ? 0x80 : 0x10);
            EXPECT_TRUE(all_black) << "line " << y;
        } else {
            EXPECT_EQ(frame_ref::ident_of_line(format, f.data, y)->frame_line, static_cast<unsigned>(y)) << "line " << y;
        }
    }
}

// The still-image filter is offered every frame once, from the video
// stream, with the bytes written and the button's state; a frame whose
// button cannot be read is not offered, nor is a frame without a picture,
// which leaves a press the board holds for the next picture.
TEST_F(Pipeline, EveryFrameIsOfferedToTheStillImageFilterWithTheButton)
{
    start(2, 1, true);
    std::vector<ks::Frame> frames = capture(video, 0, MEDIASUBTYPE_I420, 320, 240, 2);
    StillFilterCalls &calls = still_filter_calls();
    EXPECT_EQ(calls.new_frames, 2u);
    EXPECT_EQ(calls.pressed, 0u);
    EXPECT_EQ(calls.last_bytes, 320u * 240 * 3 / 2);
    EXPECT_TRUE(calls.last_frame == frames[1].data);

    dev->bridge().press_button(true);
    frames = capture(video, 0, MEDIASUBTYPE_I420, 320, 240, 1);
    EXPECT_EQ(calls.new_frames, 3u);
    EXPECT_EQ(calls.pressed, 1u);

    // a still frame goes to both pins: offered once, in the video stream's format
    run(still, 1, video_format(1, MEDIASUBTYPE_RGB24, 320, 240));
    ks::Frame picture(320 * 240 * 3);
    ASSERT_EQ(still.submit(&picture), ERROR_SUCCESS);
    ctx->bSoftTrigger = 1;
    frames = capture(video, 0, MEDIASUBTYPE_I420, 320, 240, 1);
    ks::Frame *done = nullptr;
    ASSERT_EQ(still.wait(&done, 0), ERROR_SUCCESS);
    EXPECT_EQ(done->data_used, 320u * 240 * 3);
    EXPECT_EQ(calls.new_frames, 4u);
    EXPECT_EQ(calls.last_bytes, 320u * 240 * 3 / 2);

    // the button cannot be read: the frame is not offered
    dev->fail_register(0x0001, 1);
    frames = capture(video, 0, MEDIASUBTYPE_I420, 320, 240, 1);
    EXPECT_EQ(frames[0].data_used, 320u * 240 * 3 / 2);
    EXPECT_EQ(calls.new_frames, 4u);

    // a press let go before the next frame, whose read cannot hold the
    // picture: that frame is not offered, the next one is, pressed
    dev->bridge().press_button(false);
    capture(video, 0, MEDIASUBTYPE_I420, 320, 240, 1);
    const unsigned offered = calls.new_frames, pressed = calls.pressed;
    dev->bridge().press_button(true);
    dev->bridge().press_button(false);
    frames = capture(video, 0, MEDIASUBTYPE_I420, 320, 240, 1, nullptr, 64);
    EXPECT_EQ(frames[0].data_used, 0u);
    EXPECT_EQ(calls.new_frames, offered);
    EXPECT_EQ(calls.pressed, pressed);
    frames = capture(video, 0, MEDIASUBTYPE_I420, 320, 240, 1);
    EXPECT_EQ(calls.new_frames, offered + 1);
    EXPECT_EQ(calls.pressed, pressed + 1);
    EXPECT_TRUE(calls.last_frame == frames[0].data);
}

// With OrvScan on the stack: a button press gives OrvScan the frame as the
// program read it; while the button stays down nothing more is taken, not
// even for a one-frame request, which the first released frame answers.
TEST_F(Pipeline, OrvScanKeepsTheFrameOfAButtonPress)
{
    use_orvscan = true;
    start(2, 2);
    const std::vector<std::string> paths = ks::find_filters(GUID_DEVINTERFACE_STILL_FILTER);
    ASSERT_EQ(paths.size(), 1u);
    const std::string &path = paths[0];
    HANDLE device = orvscan_test::open_still(path);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    HANDLE button = CreateEventA(nullptr, FALSE, FALSE, nullptr), snapshot = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    STILL_EVENT_HANDLES handles{orvscan_test::handle32(button), orvscan_test::handle32(snapshot)};
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(device, IOCTL_STILL_SET_SERVICE_EVENTS, &handles, sizeof handles, nullptr, 0, &got,
                                nullptr));
    auto held_picture = [&] {
        KS_BITMAPINFOHEADER header{};
        EXPECT_TRUE(DeviceIoControl(device, IOCTL_STILL_GET_FORMAT, nullptr, 0, &header, sizeof header, &got, nullptr));
        std::vector<UCHAR> picture(header.biSizeImage);
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(device, picture.data(), static_cast<DWORD>(picture.size()), &read, nullptr));
        return std::make_pair(header, picture);
    };

    std::vector<ks::Frame> frames = capture(video, 0, MEDIASUBTYPE_YUY2, 720, 576, 1);
    dev->bridge().press_button(true);
    frames = capture(video, 0, MEDIASUBTYPE_YUY2, 720, 576, 1);
    auto [header, picture] = held_picture();
    EXPECT_EQ(header.biWidth, 720);
    EXPECT_EQ(header.biHeight, 576);
    EXPECT_EQ(header.biCompression, KS_FOURCC_YUY2);
    EXPECT_EQ(header.biSizeImage, 720u * 576 * 2);
    EXPECT_TRUE(picture == frames[0].data);
    const std::vector<UCHAR> pressed = picture;

    // held down, and asked for one frame: nothing is taken
    ASSERT_TRUE(DeviceIoControl(device, IOCTL_STILL_WANT_ONE, nullptr, 0, nullptr, 0, &got, nullptr));
    capture(video, 0, MEDIASUBTYPE_YUY2, 720, 576, 2);
    EXPECT_TRUE(held_picture().second == pressed);

    // let go: the released frame answers the request
    dev->bridge().press_button(false);
    frames = capture(video, 0, MEDIASUBTYPE_YUY2, 720, 576, 1);
    EXPECT_TRUE(held_picture().second == frames[0].data);
    EXPECT_FALSE(frames[0].data == pressed);

    handles = STILL_EVENT_HANDLES{};
    EXPECT_TRUE(DeviceIoControl(device, IOCTL_STILL_SET_SERVICE_EVENTS, &handles, sizeof handles, nullptr, 0, &got,
                                nullptr));
    CloseHandle(device);
    CloseHandle(button);
    CloseHandle(snapshot);
    video.close_pin();
}

// The video frame number a picture carries (& 31): the same on every line
// checked, else -1. Lines of the top half, where every full-size interlaced
// picture keeps the lines of its fields.
int frame_of(const Format &f, const std::vector<UCHAR> &picture)
{
    if (picture.size() != f.picture_bytes())
        return -1;
    int frame = -1;
    for (LONG y = 0; y < f.height / 2; y += 7) {
        const auto code = frame_ref::ident_of_line(f, picture, y);
        if (!code || code->frame_line != static_cast<unsigned>(y) || (frame >= 0 && code->frame != unsigned(frame)))
            return -1;
        frame = static_cast<int>(code->frame);
    }
    return frame;
}

// With OrvScan on the stack and a program watching it as the snapshot
// service does (its events registered, a thread of its own waiting on them):
// each press fires the button event once however long the button is held,
// and the picture read afterwards is the frame the capture pin got at the
// moment of the press, by the frame number it carries. A one-frame request
// goes the same way without the button: the next released frame, the
// snapshot event once.
TEST_F(Pipeline, AWatcherSeesEachPressOnceAndReadsTheFrameOfThatMoment)
{
    struct Config {
        ULONG standard;
        Format format;
    } const configs[] = {
        {2, {KS_FOURCC_YUY2, 720, 576, MEDIASUBTYPE_YUY2}},
        {1, {KS_FOURCC_I420, 640, 480, MEDIASUBTYPE_I420}},
        {1, {KS_FOURCC_UYVY, 720, 480, MEDIASUBTYPE_UYVY}},
    };
    // What is done before a step's frames, and what the watcher and the
    // filter show after them. `taken`: the step's frame whose picture the
    // filter holds afterwards (-1: the picture held before stays).
    struct Step {
        const char *what;
        bool down;
        bool want_one;
        unsigned frames;
        int taken;
        int buttons, snapshots;
    } const steps[] = {
        {"released", false, false, 2, -1, 0, 0},
        {"pressed and held", true, false, 4, 0, 1, 0},
        {"let go", false, false, 2, -1, 1, 0},
        {"pressed again", true, false, 3, 0, 2, 0},
        {"let go again", false, false, 1, -1, 2, 0},
        {"one frame asked", false, true, 3, 0, 2, 1},
        {"pressed, the second time around", true, false, 2, 0, 3, 1},
        {"asked while held down", true, true, 2, -1, 3, 1},
        {"let go with the request waiting", false, false, 2, 0, 3, 2},
    };
    for (const Config &config : configs) {
        const Format &f = config.format;
        SCOPED_TRACE(f.name());
        use_orvscan = true;
        start(2, config.standard);
        const std::vector<std::string> paths = ks::find_filters(GUID_DEVINTERFACE_STILL_FILTER);
        ASSERT_EQ(paths.size(), 1u);
        orvscan_test::Watcher watcher(paths[0]);
        ASSERT_EQ(watcher.start(IOCTL_STILL_SET_SERVICE_EVENTS), 0u);
        HANDLE device = orvscan_test::open_still(paths[0]);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        DWORD got = 0;

        std::vector<UCHAR> held;  // the picture the filter should hold
        int held_number = -1;
        for (const Step &step : steps) {
            SCOPED_TRACE(step.what);
            dev->bridge().press_button(step.down);
            if (step.want_one) {
                ASSERT_TRUE(DeviceIoControl(device, IOCTL_STILL_WANT_ONE, nullptr, 0, nullptr, 0, &got, nullptr));
            }
            for (unsigned i = 0; i < step.frames; ++i) {
                // the watcher waits, so a pulse for this frame would reach it
                watcher.wait_until_waiting();
                unsigned number = 0;
                std::vector<ks::Frame> frames = capture(video, 0, f.subtype, f.width, f.height, 1, &number);
                ASSERT_EQ(frames[0].data_used, f.picture_bytes());
                ASSERT_EQ(frame_of(f, frames[0].data), static_cast<int>(number & 31)) << "frame " << i;
                if (static_cast<int>(i) == step.taken) {
                    held = frames[0].data;
                    held_number = static_cast<int>(number & 31);
                }
            }
            // back to waiting: it has counted every pulse it was woken by
            watcher.wait_until_waiting();
            EXPECT_EQ(watcher.buttons(), step.buttons);
            EXPECT_EQ(watcher.snapshots(), step.snapshots);

            KS_BITMAPINFOHEADER header{};
            ASSERT_TRUE(DeviceIoControl(device, IOCTL_STILL_GET_FORMAT, nullptr, 0, &header, sizeof header, &got,
                                        nullptr));
            std::vector<UCHAR> picture(f.picture_bytes(), 0xEE);
            DWORD read = 0;
            ASSERT_TRUE(ReadFile(device, picture.data(), static_cast<DWORD>(picture.size()), &read, nullptr));
            if (held.empty()) {
                EXPECT_EQ(read, 0u);
                continue;
            }
            EXPECT_EQ(header.biWidth, f.width);
            EXPECT_EQ(header.biHeight, f.height);
            EXPECT_EQ(header.biCompression, f.fourcc);
            EXPECT_EQ(header.biSizeImage, f.picture_bytes());
            ASSERT_EQ(read, f.picture_bytes());
            EXPECT_EQ(frame_of(f, picture), held_number);
            EXPECT_TRUE(picture == held);
        }

        // The service lets go: the filter gives its references back. The
        // watcher's wait holds one reference of each event of its own.
        watcher.wait_until_waiting();
        EXPECT_EQ(orvscan_test::extra_event_references(watcher.button()), 2);
        EXPECT_EQ(orvscan_test::extra_event_references(watcher.snapshot()), 2);
        STILL_EVENT_HANDLES none{};
        EXPECT_TRUE(DeviceIoControl(device, IOCTL_STILL_SET_SERVICE_EVENTS, &none, sizeof none, nullptr, 0, &got,
                                    nullptr));
        EXPECT_EQ(orvscan_test::extra_event_references(watcher.button()), 1);
        EXPECT_EQ(orvscan_test::extra_event_references(watcher.snapshot()), 1);
        watcher.stop();
        CloseHandle(device);
        video.close_pin();
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace core_test
