// OrvScan above the capture driver while the device goes away: frames stream
// through the class library's pump thread into reads a program keeps queued,
// the button goes up and down, two programs watch the filter as the snapshot
// service does, another asks for single frames and reads them, and the device
// is removed in the middle of it. No crash, every wait ends, the watchers see
// the removal, the filter gives every event reference back and nothing of the
// drivers' pool is left. Also built and run with the thread sanitizer (label
// tsan).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core_fixture.h"
#include "kernel/user.h"
#include "orvsti.h"
#include "still_fixture.h"

namespace core_test {
namespace {

using orvscan_test::extra_event_references;
using orvscan_test::wait_for;
using orvscan_test::Watcher;

using orvscan_test::Removal;

constexpr LONG kWidth = 640, kHeight = 480;
constexpr ULONG kPicture = kWidth * kHeight * 2;  // YUY2
constexpr unsigned kQueuedReads = 4;

class StillRemoval : public Driver, public ::testing::WithParamInterface<Removal> {
protected:
    void TearDown() override
    {
        stop_requester = true;
        stop_reading = true;
        stop = true;
        for (std::thread *t : {&requester, &reader, &button})
            if (t->joinable())
                t->join();
        pin.close_pin();
        Driver::TearDown();
    }

    // Keeps kQueuedReads reads queued on the capture pin until told to stop
    // or until the reads come back failed (the device is gone); ends when
    // every read it queued has come back.
    void start_reader()
    {
        reader = std::thread([this] {
            std::vector<ks::Frame> frames(kQueuedReads, ks::Frame(kPicture));
            for (ks::Frame &f : frames)
                if (pin.submit(&f) != ERROR_SUCCESS)
                    submit_failures++;
            for (;;) {
                ks::Frame *done = nullptr;
                const DWORD e = pin.wait(&done, INFINITE);
                if (e == ERROR_NO_MORE_ITEMS)
                    break;  // every read has come back
                if (e != ERROR_SUCCESS) {
                    wait_failures++;
                    break;
                }
                if (done->error != ERROR_SUCCESS) {
                    failed_reads++;
                    continue;  // the device is gone: not queued again
                }
                delivered++;
                if (!stop_reading && pin.submit(done) != ERROR_SUCCESS)
                    submit_failures++;
            }
        });
    }

    // The button goes down and up every two frames of the device.
    void start_button()
    {
        button = std::thread([this] {
            bool down = false;
            while (!stop) {
                const uint64_t seen = dev->generator().stats().frames;
                while (!stop && dev->generator().stats().frames < seen + 2)
                    std::this_thread::yield();
                down = !down;
                dev->bridge().press_button(down);
            }
        });
    }

    // Asks for one frame and reads the picture, round after round, on one
    // handle that it opens anew every few rounds, until a request is refused
    // or it is told to let go.
    void start_requester(const std::string &path)
    {
        requester = std::thread([this, path] {
            std::vector<UCHAR> buffer(kPicture);
            HANDLE h = INVALID_HANDLE_VALUE;
            for (unsigned round = 0; !stop_requester; ++round) {
                if (h == INVALID_HANDLE_VALUE) {
                    h = orvscan_test::open_still(path);
                    if (h == INVALID_HANDLE_VALUE)
                        break;  // the interface is gone
                }
                DWORD got = 0;
                const bool ok =
                    DeviceIoControl(h, IOCTL_STILL_WANT_ONE, nullptr, 0, nullptr, 0, &got, nullptr) &&
                    ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr);
                if (!ok)
                    break;
                reads++;
                if (round % 8 == 7) {
                    CloseHandle(h);
                    h = INVALID_HANDLE_VALUE;
                }
            }
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
        });
    }

    ks::Pin pin;
    std::thread reader, button, requester;
    std::atomic<bool> stop{false}, stop_reading{false}, stop_requester{false};
    std::atomic<unsigned> delivered{0}, failed_reads{0}, submit_failures{0}, wait_failures{0}, reads{0};
};

TEST_P(StillRemoval, EveryWaitEndsAndNothingIsLeft)
{
    use_orvscan = true;
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    dev->scenes().set_all_content(sim::Content::Ident);
    open_filter();
    run(pin, 0, video_format(0, MEDIASUBTYPE_YUY2, kWidth, kHeight));
    const std::vector<std::string> paths = ks::find_filters(GUID_DEVINTERFACE_STILL_FILTER);
    ASSERT_EQ(paths.size(), 1u);
    Watcher service(paths[0]), twain(paths[0]);
    ASSERT_EQ(service.start(IOCTL_STILL_SET_SERVICE_EVENTS), 0u);
    ASSERT_EQ(twain.start(IOCTL_STILL_SET_TWAIN_EVENTS), 0u);

    // From here this thread only waits for conditions: the clock moves
    // whenever the driver's threads wait.
    KeTestLeaveClock();
    start_reader();
    start_button();
    start_requester(paths[0]);
    // frames stream, pictures are taken both ways
    wait_for([&] {
        return delivered >= 2 * kQueuedReads && service.buttons() >= 2 && twain.buttons() >= 2 &&
               service.snapshots() >= 1 && reads >= 2;
    });

    switch (GetParam()) {
    case Removal::Remove:
        // refused while a handle is open: the programs let go first, while
        // the watchers wait on
        stop_requester = true;
        requester.join();
        stop_reading = true;
        reader.join();
        pin.close_pin();
        filter.close();
        service.wait_until_waiting();
        twain.wait_until_waiting();
        ASSERT_EQ(IoHostRemoveDevice(pdo), STATUS_SUCCESS);
        break;
    default:
        ASSERT_EQ(orvscan_test::remove_suddenly(GetParam(), pdo, *dev), STATUS_SUCCESS);
        break;
    }

    // The watchers' waits end with the interface's removal.
    for (Watcher *w : {&service, &twain}) {
        EXPECT_TRUE(w->wait_ended());
        EXPECT_TRUE(w->removal_seen());
    }
    // The requester's requests are refused and it lets go; the reads come
    // back failed and are not queued again.
    if (requester.joinable())
        requester.join();
    if (reader.joinable())
        reader.join();
    EXPECT_EQ(wait_failures, 0u);
    EXPECT_EQ(pin.queued(), 0u);
    if (GetParam() != Removal::Remove) {
        EXPECT_GE(failed_reads, 1u);  // the last one queued at least
    }
    pin.close_pin();
    filter.close();
    stop = true;
    button.join();

    // The removal follows the last handle; then the stack is gone.
    IoHostWaitPnpIdle();
    IoHostWaitForNotices();
    EXPECT_EQ(pdo->AttachedDevice, nullptr);
    for (Watcher *w : {&service, &twain}) {
        EXPECT_EQ(extra_event_references(w->button()), 0);
        EXPECT_EQ(extra_event_references(w->snapshot()), 0);
    }
    EXPECT_EQ(ExTestPoolStats(kDriverTag).Outstanding, 0u);
    EXPECT_GE(delivered, 2 * kQueuedReads);
}

INSTANTIATE_TEST_SUITE_P(Removals, StillRemoval, orvscan_test::kRemovals, orvscan_test::removal_name);

}  // namespace
}  // namespace core_test
