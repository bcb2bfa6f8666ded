// OrvStill saves the picture the still-image filter holds after a press, for
// every format the capture pin offers: the saved PNG shows the held frame
// (read by the test at that moment), the right way up, in its colours.
#include <dirent.h>

#include <QImage>

#include <cmath>
#include <cstdlib>

#include "device_watch.h"
#include "host_fixture.h"
#include "orvsti.h"
#include "orv_build_paths.h"

namespace host_test {
namespace {

// The reference: BT.601 video range in floating point, straight from the
// definition of each layout.
void expected_rgb(const KS_BITMAPINFOHEADER &f, const std::vector<UCHAR> &raw, int x, int y, double rgb[3])
{
    const int w = f.biWidth, h = std::abs(f.biHeight);
    auto from_yuv = [&](double Y, double U, double V) {
        Y = 1.164 * (Y - 16);
        U -= 128;
        V -= 128;
        rgb[0] = Y + 1.596 * V;
        rgb[1] = Y - 0.392 * U - 0.813 * V;
        rgb[2] = Y + 2.017 * U;
        for (int i = 0; i < 3; ++i)
            rgb[i] = std::fmin(255, std::fmax(0, rgb[i]));
    };
    const size_t pair = static_cast<size_t>(y) * w * 2 + static_cast<size_t>(x / 2) * 4;
    switch (f.biCompression) {
    case KS_FOURCC_YUY2:
        from_yuv(raw[pair + (x % 2) * 2], raw[pair + 1], raw[pair + 3]);
        return;
    case KS_FOURCC_UYVY:
        from_yuv(raw[pair + 1 + (x % 2) * 2], raw[pair], raw[pair + 2]);
        return;
    case KS_FOURCC_I420: {
        const size_t luma = static_cast<size_t>(w) * h, quarter = luma / 4;
        const size_t c = static_cast<size_t>(y / 2) * (w / 2) + x / 2;
        from_yuv(raw[static_cast<size_t>(y) * w + x], raw[luma + c], raw[luma + quarter + c]);
        return;
    }
    default: {  // RGB: blue, green, red; bottom line first for a positive height
        const size_t bytes = f.biBitCount / 8u, stride = (w * bytes + 3) & ~size_t{3};
        const size_t line = f.biHeight > 0 ? static_cast<size_t>(h - 1 - y) : static_cast<size_t>(y);
        const UCHAR *p = &raw[line * stride + x * bytes];
        rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
    }
    }
}

struct Format {
    const char *name;
    const GUID *subtype;
    int width, height;
};

class StillProgram : public HostTest {};

TEST_F(StillProgram, SavesTheHeldPictureOfEveryCaptureFormat)
{
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    std::string text;
    // the identification pattern differs from line to line (a picture upside down shows)
    for (unsigned input = 0; input < 4; ++input)
        ASSERT_TRUE(control().scene(1, input, 2, 0, orvwire::Setting::Keep, orvwire::Setting::Keep, &text)) << text;
    setenv("HOME", root.c_str(), 1);
    const std::string pictures = root + "/Pictures";
    const auto devices = orvsrv::PresentStillDevices();
    ASSERT_EQ(devices.size(), 1u);
    const std::string key = devices[0].second;

    // every format the capture pin offers, each at a small size it offers
    const Format formats[] = {{"YUY2", &MEDIASUBTYPE_YUY2, 160, 120},   {"UYVY", &MEDIASUBTYPE_UYVY, 160, 120},
                              {"I420", &MEDIASUBTYPE_I420, 160, 120},   {"RGB24", &MEDIASUBTYPE_RGB24, 160, 120},
                              {"RGB32", &MEDIASUBTYPE_RGB32, 320, 240}};
    int captured = 0;
    for (const Format &format : formats) {
        SCOPED_TRACE(format.name);
        std::vector<UCHAR> raw;
        KS_BITMAPINFOHEADER header{};
        {
            Capture capture;
            const DWORD opened = capture.open(capture_filters().at(0), format.width, format.height, *format.subtype);
            if (opened == ERROR_NO_MATCH && format.subtype == &MEDIASUBTYPE_RGB32)
                continue;  // the simulated device's pin gives no RGB32 range (the picture test covers it)
            ASSERT_EQ(opened, ERROR_SUCCESS);
            ++captured;
            ASSERT_EQ(capture.submit(60), ERROR_SUCCESS);
            StillEvents still;
            ASSERT_EQ(still.open(), ERROR_SUCCESS);
            const bool woke = still.wakes_on([&] { EXPECT_TRUE(control().button(1, true, &text)) << text; });
            EXPECT_TRUE(control().button(1, false, &text)) << text;
            ASSERT_TRUE(woke) << "the press reached no one";
            DWORD got = 0;
            ASSERT_TRUE(DeviceIoControl(still.file, IOCTL_STILL_GET_FORMAT, nullptr, 0, &header, sizeof header, &got,
                                        nullptr));
            ASSERT_EQ(still.picture(&raw), ERROR_SUCCESS);
            // The capture may end before a frame shows the button let go, which
            // is what readies the filter for the next press: ready it here.
            ASSERT_TRUE(DeviceIoControl(still.file, IOCTL_STILL_DONE_ONE, nullptr, 0, nullptr, 0, &got, nullptr));
        }
        auto program = run(ORVSTILL_PROGRAM, {"/StiDevice:" + key, "/StiEvent:{00000000-0000-0000-0000-000000000000}"});
        const std::string saved = program->line();
        ASSERT_EQ(program->wait(), 0);
        ASSERT_EQ(saved.rfind(pictures + "/Snapshot ", 0), 0u) << saved;
        QImage image(QString::fromStdString(saved));
        ASSERT_FALSE(image.isNull()) << saved;
        ASSERT_EQ(image.width(), format.width);
        ASSERT_EQ(image.height(), format.height);
        int worst = 0;
        double line_contrast = 0;
        for (int y = 0; y < format.height; ++y)
            for (int x = 0; x < format.width; ++x) {
                double want[3];
                expected_rgb(header, raw, x, y, want);
                const QRgb got = image.pixel(x, y);
                const int have[3] = {qRed(got), qGreen(got), qBlue(got)};
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, static_cast<int>(std::lround(std::fabs(have[c] - want[c]))));
                if (y > 0)
                    line_contrast += std::abs(qGray(got) - qGray(image.pixel(x, y - 1)));
            }
        EXPECT_LE(worst, 2) << "the saved picture differs from the held one";
        EXPECT_GT(line_contrast, 1000) << "the picture is flat; it shows nothing of the pattern";
    }
    EXPECT_GE(captured, 4);
}

// The pictures saved in the folder.
size_t pictures_in(const std::string &folder)
{
    size_t n = 0;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            n += std::string(e->d_name).rfind("Snapshot ", 0) == 0;
        closedir(d);
    }
    return n;
}

// One press's picture is saved once: OrvStill run again with no press since
// says so, saves nothing and ends with status 1; the next press's picture is
// saved again.
TEST_F(StillProgram, SavesAPressesPictureOnce)
{
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    setenv("HOME", root.c_str(), 1);
    const std::string pictures = root + "/Pictures";
    const auto devices = orvsrv::PresentStillDevices();
    ASSERT_EQ(devices.size(), 1u);
    const std::string key = devices[0].second;
    std::string text;
    // A press while a capture runs, each input showing `content` (1 the
    // picture, 2 the identification pattern).
    auto press = [&](uint8_t content) {
        for (unsigned input = 0; input < 4; ++input)
            ASSERT_TRUE(control().scene(1, input, content, 0, orvwire::Setting::Keep, orvwire::Setting::Keep, &text))
                << text;
        Capture capture;
        ASSERT_EQ(capture.open(capture_filters().at(0), 160, 120, MEDIASUBTYPE_YUY2), ERROR_SUCCESS);
        ASSERT_EQ(capture.submit(60), ERROR_SUCCESS);
        StillEvents still;
        ASSERT_EQ(still.open(), ERROR_SUCCESS);
        const bool woke = still.wakes_on([&] { EXPECT_TRUE(control().button(1, true, &text)) << text; });
        EXPECT_TRUE(control().button(1, false, &text)) << text;
        ASSERT_TRUE(woke) << "the press reached no one";
        DWORD got = 0;
        // (the capture may end before a frame shows the button let go)
        ASSERT_TRUE(DeviceIoControl(still.file, IOCTL_STILL_DONE_ONE, nullptr, 0, nullptr, 0, &got, nullptr));
    };
    auto still_program = [&](std::string *said) {
        auto program = run("/bin/sh", {"-c", std::string("exec '") + ORVSTILL_PROGRAM + "' /StiDevice:'" + key + "' 2>&1"});
        *said = program->read_all();
        return program->wait();
    };
    std::string said;
    ASSERT_NO_FATAL_FAILURE(press(2));
    EXPECT_EQ(still_program(&said), 0) << said;
    EXPECT_EQ(said.rfind(pictures + "/Snapshot ", 0), 0u) << said;
    EXPECT_EQ(pictures_in(pictures), 1u);
    for (int again = 0; again < 2; ++again) {
        SCOPED_TRACE("run " + std::to_string(again + 2) + " without a press");
        EXPECT_EQ(still_program(&said), 1) << said;
        EXPECT_EQ(said, "OrvStill: no new snapshot since the last one saved\n");
        EXPECT_EQ(pictures_in(pictures), 1u);
    }
    ASSERT_NO_FATAL_FAILURE(press(1));
    EXPECT_EQ(still_program(&said), 0) << said;
    EXPECT_EQ(said.rfind(pictures + "/Snapshot ", 0), 0u) << said;
    EXPECT_EQ(pictures_in(pictures), 2u);
}

// Pressed while no program waits for the button (no snapshot service, and
// so no events registered with the still-image filter), the device keeps no
// picture: OrvStill run by hand says that none is held and why, status 1.
// With a program waiting, the next press's picture is saved.
TEST_F(StillProgram, SaysWhyNoPictureIsHeldWhenNoProgramWaitedForThePress)
{
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    setenv("HOME", root.c_str(), 1);
    const auto devices = orvsrv::PresentStillDevices();
    ASSERT_EQ(devices.size(), 1u);
    const std::string key = devices[0].second;
    auto still_program = [&](std::string *said) {
        auto program =
            run("/bin/sh", {"-c", std::string("exec '") + ORVSTILL_PROGRAM + "' /StiDevice:'" + key + "' 2>&1"});
        *said = program->read_all();
        return program->wait();
    };
    Capture capture;
    ASSERT_EQ(capture.open(capture_filters().at(0), 160, 120, MEDIASUBTYPE_YUY2), ERROR_SUCCESS);
    ASSERT_EQ(capture.submit(60), ERROR_SUCCESS);
    std::string text, said;
    EXPECT_TRUE(control().button(1, true, &text)) << text;
    EXPECT_TRUE(control().button(1, false, &text)) << text;
    EXPECT_EQ(still_program(&said), 1) << said;
    EXPECT_EQ(said, "OrvStill: no picture is held: the device keeps a press's picture only while a program waits for "
                    "its button, as OrvSrv does (which starts the registered program for each press)\n");

    StillEvents waiting;
    ASSERT_EQ(waiting.open(), ERROR_SUCCESS);
    const bool woke = waiting.wakes_on([&] { EXPECT_TRUE(control().button(1, true, &text)) << text; });
    EXPECT_TRUE(control().button(1, false, &text)) << text;
    ASSERT_TRUE(woke) << "the press reached no one";
    EXPECT_EQ(still_program(&said), 0) << said;
    EXPECT_EQ(said.rfind(root + "/Pictures/Snapshot ", 0), 0u) << said;
}

}  // namespace
}  // namespace host_test
