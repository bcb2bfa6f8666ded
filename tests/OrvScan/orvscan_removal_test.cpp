// OrvScan under load: frames handed over continuously on the capture
// driver's thread, the button going up and down, programs asking for single
// frames and reading them, events registered anew, and the device removed in
// the middle of it all. No leak, no crash, every watcher's wait ends, every
// event reference is given back. These tests also run under the thread
// sanitizer (label tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "still_fixture.h"

namespace {

using orvscan_test::extra_event_references;
using orvscan_test::handle32;
using orvscan_test::StillStack;
using orvscan_test::wait_for;
using orvscan_test::Watcher;

using orvscan_test::Removal;

class StillUnderLoad : public StillStack, public ::testing::WithParamInterface<Removal> {
protected:
    void SetUp() override
    {
        // full-size fields, so that hand-overs and reads take a while
        settings.bytes_per_line = 1440;
        settings.lines = 240;
        StillStack::SetUp();
    }

    void TearDown() override
    {
        stop_threads();
        StillStack::TearDown();
    }

    // The button goes down and up every few frames.
    void start_button()
    {
        threads.emplace_back([this] {
            bool down = false;
            while (!stop) {
                uint64_t seen = standin::frames_offered_total();
                while (!stop && standin::frames_offered_total() < seen + 2)
                    std::this_thread::yield();
                down = !down;
                press(down);
            }
        });
    }

    // A program asks for single frames and reads them, opening the interface
    // anew each round (or keeping one handle), until the device is gone.
    void start_requester(bool keep_handle)
    {
        std::string p = path();
        requester = std::thread([this, p, keep_handle] {
            std::vector<uint8_t> buffer(size_t(settings.bytes_per_line) * 2 * settings.lines);
            HANDLE h = INVALID_HANDLE_VALUE;
            while (!stop && !stop_requester) {
                if (h == INVALID_HANDLE_VALUE) {
                    h = orvscan_test::open_still(p);
                    if (h == INVALID_HANDLE_VALUE)
                        break;  // the interface is gone
                }
                DWORD got = 0;
                bool ok = DeviceIoControl(h, IOCTL_STILL_WANT_ONE, nullptr, 0, nullptr, 0, &got, nullptr) &&
                          ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr);
                if (ok)
                    reads++;
                if (!ok || !keep_handle) {
                    CloseHandle(h);
                    h = INVALID_HANDLE_VALUE;
                    if (!ok)
                        break;
                }
            }
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
        });
    }

    void join_requester()
    {
        stop_requester = true;
        if (requester.joinable())
            requester.join();
    }

    void stop_threads()
    {
        join_requester();
        stop = true;
        for (auto &t : threads)
            t.join();
        threads.clear();
    }

    std::atomic<bool> stop{false}, stop_requester{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> threads;
    std::thread requester;
};

TEST_P(StillUnderLoad, RemovalDuringHandOversEndsEveryWaitAndLeavesNothing)
{
    Watcher service(path()), twain(path());
    ASSERT_EQ(service.start(IOCTL_STILL_SET_SERVICE_EVENTS), 0u);
    ASSERT_EQ(twain.start(IOCTL_STILL_SET_TWAIN_EVENTS), 0u);
    ASSERT_EQ(standin::start_streaming(fdo()), STATUS_SUCCESS);
    start_button();
    start_requester(true);

    // pictures are being taken both ways
    wait_for([&] { return service.buttons() >= 2 && twain.buttons() >= 2 && reads >= 2; });

    switch (GetParam()) {
    case Removal::Remove:
        // refused while a program has the interface open
        join_requester();
        ASSERT_EQ(IoHostRemoveDevice(pdo), STATUS_SUCCESS);
        break;
    default:
        ASSERT_EQ(orvscan_test::remove_suddenly(GetParam(), pdo, *dev), STATUS_SUCCESS);
        break;
    }
    for (Watcher *w : {&service, &twain}) {
        EXPECT_TRUE(w->wait_ended());
        EXPECT_TRUE(w->removal_seen());
    }
    // the requester sees its requests refused and lets go; the removal follows
    join_requester();
    stop_threads();
    IoHostWaitPnpIdle();
    IoHostWaitForNotices();
    EXPECT_EQ(pdo->AttachedDevice, nullptr);
    for (Watcher *w : {&service, &twain}) {
        EXPECT_EQ(extra_event_references(w->button()), 0);
        EXPECT_EQ(extra_event_references(w->snapshot()), 0);
    }
    EXPECT_EQ(ExTestPoolStats(orvscan_test::kPictureTag).Outstanding, before_picture);
    EXPECT_EQ(ExTestPoolStats(standin::kPoolTag).Outstanding, before_standin);
}

INSTANTIATE_TEST_SUITE_P(Removals, StillUnderLoad, orvscan_test::kRemovals, orvscan_test::removal_name);

// Event pairs replaced and dropped while the frames that signal them go by.
TEST_F(StillStack, EventsReplacedDuringHandOversAreAllGivenBack)
{
    PDEVICE_OBJECT capture_device = fdo();
    ASSERT_EQ(standin::start_streaming(capture_device), STATUS_SUCCESS);
    std::atomic<bool> stop{false};
    std::thread button([&] {
        bool down = false;
        while (!stop) {
            uint64_t seen = standin::frames_offered(capture_device);
            while (!stop && standin::frames_offered(capture_device) < seen + 1)
                std::this_thread::yield();
            down = !down;
            press(down);
        }
    });
    HANDLE device = orvscan_test::open_still(path());
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    for (int round = 0; round < 200; ++round) {
        // a frame goes by between two registrations
        uint64_t seen = standin::frames_offered(capture_device);
        while (standin::frames_offered(capture_device) == seen)
            std::this_thread::yield();
        HANDLE pair[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        STILL_EVENT_HANDLES h{handle32(pair[0]), handle32(pair[1])};
        if (round % 5 == 4)
            h.ButtonEvent = 0;  // drop the pair held
        DWORD code = round % 2 ? IOCTL_STILL_SET_TWAIN_EVENTS : IOCTL_STILL_SET_SERVICE_EVENTS;
        EXPECT_TRUE(DeviceIoControl(device, code, &h, sizeof h, nullptr, 0, nullptr, nullptr));
        EXPECT_TRUE(DeviceIoControl(device, IOCTL_STILL_WANT_ONE, nullptr, 0, nullptr, 0, nullptr, nullptr));
        // the program closes its handles at once; the filter's references keep the events
        CloseHandle(pair[0]);
        CloseHandle(pair[1]);
    }
    STILL_EVENT_HANDLES none{0, 0};
    EXPECT_TRUE(DeviceIoControl(device, IOCTL_STILL_SET_SERVICE_EVENTS, &none, sizeof none, nullptr, 0, nullptr,
                                nullptr));
    EXPECT_TRUE(DeviceIoControl(device, IOCTL_STILL_SET_TWAIN_EVENTS, &none, sizeof none, nullptr, 0, nullptr,
                                nullptr));
    stop = true;
    button.join();
    standin::stop_streaming(capture_device);
    CloseHandle(device);
    EXPECT_GE(standin::frames_offered(capture_device), 200u);
}

} // namespace
