// Two programs on one device through the device host: orvcap captures while
// this program waits for the still-image filter's button event; a press made
// with orvctl wakes it, and the held picture it reads is one of the frames
// orvcap wrote, with the frame number encoded in it.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "host_fixture.h"
#include "orvsti.h"

namespace host_test {
namespace {

constexpr LONG kWidth = 720, kHeight = 576;

// The frames of a YUV4MPEG2 stream of planar 4:2:2 pictures (orvcap's YUY2
// output), each turned back into YUY2.
std::vector<std::vector<UCHAR>> y4m_frames(const std::string &stream)
{
    std::istringstream in(stream);
    std::string header;
    std::getline(in, header);
    const size_t plane = static_cast<size_t>(kWidth) * kHeight;
    std::vector<std::vector<UCHAR>> frames;
    std::string marker;
    std::vector<UCHAR> planes(plane * 2);
    while (std::getline(in, marker) && marker == "FRAME" &&
           in.read(reinterpret_cast<char *>(planes.data()), static_cast<std::streamsize>(planes.size()))) {
        std::vector<UCHAR> yuy2(plane * 2);
        const UCHAR *y = planes.data(), *u = y + plane, *v = u + plane / 2;
        for (size_t k = 0; k < plane; k += 2) {
            yuy2[2 * k] = y[k];
            yuy2[2 * k + 1] = u[k / 2];
            yuy2[2 * k + 2] = y[k + 1];
            yuy2[2 * k + 3] = v[k / 2];
        }
        frames.push_back(std::move(yuy2));
    }
    return frames;
}

using TwoPrograms = HostTest;

TEST_F(TwoPrograms, TheButtonPressedDuringAnotherProgramsCaptureHoldsOneOfItsFrames)
{
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    std::string text;
    for (unsigned input = 0; input < 4; ++input)
        ASSERT_TRUE(control().scene(1, input, 2, 0, orvwire::Setting::Keep, orvwire::Setting::Keep, &text)) << text;
    // this program: the snapshot service's part
    const auto stills = still_filters();
    ASSERT_EQ(stills.size(), 1u);
    HANDLE still = CreateFileA((stills[0] + "\\Global").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(still, INVALID_HANDLE_VALUE);
    HANDLE button = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE snapshot = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    STILL_EVENT_HANDLES events{static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(button)),
                               static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(snapshot))};
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(still, IOCTL_STILL_SET_SERVICE_EVENTS, &events, sizeof events, nullptr, 0, &got,
                                nullptr));

    // the other program captures through the same host, its frames coming
    // to this one as it writes them
    auto orvcap = run(ORVCAP_PROGRAM, {"--host", "--frames", "40", "--format", "YUY2", "--size", "720x576",
                                       "--output", "-"});
    const size_t frame_bytes = 6 + static_cast<size_t>(kWidth) * kHeight * 2;
    std::atomic<size_t> received{0};
    std::string stream;
    std::thread reader([&] { stream = orvcap->read_all([&](const std::string &s) { received = s.size(); }); });
    struct Join {  // a failed assertion leaves no thread running
        std::thread &reader;
        Child &child;
        ~Join()
        {
            if (reader.joinable()) {
                child.signal(SIGKILL);
                reader.join();
            }
        }
    } join{reader, *orvcap};
    ASSERT_TRUE(eventually([&] { return received > 8 * frame_bytes; })) << host_log();

    std::atomic<bool> woke{false};
    HANDLE waiting = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread waiter([&] {
        SetEvent(waiting);
        woke = WaitForSingleObject(button, 10000) == WAIT_OBJECT_0;
    });
    ASSERT_EQ(WaitForSingleObject(waiting, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(run(ORVCTL_PROGRAM, {"press", "1"})->wait(), 0);
    waiter.join();
    EXPECT_EQ(run(ORVCTL_PROGRAM, {"release", "1"})->wait(), 0);
    ASSERT_TRUE(woke) << "the button event did not reach this program";

    KS_BITMAPINFOHEADER format{};
    ASSERT_TRUE(DeviceIoControl(still, IOCTL_STILL_GET_FORMAT, nullptr, 0, &format, sizeof format, &got, nullptr));
    ASSERT_EQ(format.biSizeImage, static_cast<ULONG>(kWidth * kHeight * 2));
    std::vector<UCHAR> picture(format.biSizeImage);
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(still, picture.data(), static_cast<DWORD>(picture.size()), &read, nullptr));
    reader.join();
    EXPECT_EQ(orvcap->wait(), 0);

    // the held picture is one of the frames orvcap wrote: same bytes, same number
    const auto frames = y4m_frames(stream);
    EXPECT_EQ(frames.size(), 40u);
    const unsigned number = ident_frame(picture);
    int found = -1;
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i] == picture)
            found = static_cast<int>(i);
    ASSERT_GE(found, 0) << "the held picture (frame " << number << ") is none of orvcap's frames";
    EXPECT_EQ(ident_frame(frames[static_cast<size_t>(found)]), number);
    EXPECT_GT(found, 7) << "held before the press";

    CloseHandle(still);
    CloseHandle(button);
    CloseHandle(snapshot);
    CloseHandle(waiting);
}

}  // namespace
}  // namespace host_test
