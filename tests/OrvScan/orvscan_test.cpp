// OrvScan on the simulated device under the stand-in capture driver: the
// stack and the driver-to-driver interface, the snapshot button and the
// one-frame request seen by a watcher program, the picture read back, the
// requests' checks, Plug and Play and the add-device failures.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "elf_exports.h"
#include "guarded_buffer.h"
#include "still_fixture.h"
#include "orv_build_paths.h"

namespace {

using orvscan_test::extra_event_references;
using orvscan_test::handle32;
using orvscan_test::StillStack;
using orvscan_test::Watcher;
using standin::guid_text;

// An interface type the filter does not offer, used for the query that has to pass through it
// unanswered.
const GUID kOtherInterface = {0xABC7EBB1, 0xFC90, 0x422F, {0x93, 0xA0, 0xFD, 0xA6, 0x36, 0xC0, 0x74, 0x1E}};

// The comparison is of whole sets, so one more exported symbol fails the test just as a missing
// DriverEntry does.
TEST(OrvScanLibrary, ExportsDriverEntryAlone)
{
    EXPECT_EQ(orvtest::elf_defined_exports(ORVSCAN_LIBRARY), std::set<std::string>{"DriverEntry"});
}

// ---- the stack and the interface ----

TEST_F(StillStack, FilterSitsAboveTheCaptureDeviceAndServesItsInterface)
{
    EXPECT_EQ(top()->DriverObject, scan);
    EXPECT_EQ(IoGetLowerDeviceObject(top()), fdo());
    ObDereferenceObject(fdo());  // the reference IoGetLowerDeviceObject took
    // flags and type taken over from the capture device
    EXPECT_EQ(top()->Flags & DO_DIRECT_IO, ULONG(DO_DIRECT_IO));
    EXPECT_EQ(top()->DeviceType, ULONG(FILE_DEVICE_KS));

    // the capture driver asked the top of its stack after its initialisation
    ORVSTI_INTERFACE_S i = sti();
    EXPECT_EQ(i.Size, sizeof(ORVSTI_INTERFACE_S));
    EXPECT_EQ(i.Version, ORVSTI_INTERFACE_VERSION);
    EXPECT_NE(i.Context, nullptr);
    EXPECT_NE(i.InterfaceReference, nullptr);
    EXPECT_NE(i.InterfaceDereference, nullptr);
    EXPECT_NE(i.ORVSTI_SetFormat, nullptr);
    EXPECT_NE(i.ORVSTI_Next, nullptr);
    EXPECT_NE(i.ORVSTI_Done, nullptr);
    EXPECT_NE(i.ORVSTI_NewFrame, nullptr);
    // No one-frame request is waiting yet, so Next gives 0, while Done gives 1 because a button
    // press could be taken at once.
    EXPECT_EQ(i.ORVSTI_Next(i.Context), 0);
    EXPECT_EQ(i.ORVSTI_Done(i.Context), 1);
    // the filter filled the record, then the request went on down
    auto log = standin::take_log();
    std::string seen = "query-interface " + guid_text(&GUID_ORVSTI_INTERFACE) + " 0x00000000";
    // The log also holds entries from the rest of the start, so the line is searched for and the
    // log is not compared as a whole.
    EXPECT_NE(std::find(log.begin(), log.end(), seen), log.end());

    // the format the capture driver gave is what a program reads before any picture
    ASSERT_EQ(orvscan_test::still_paths().size(), 1u);
    KS_BITMAPINFOHEADER f{};
    DWORD got = 0;
    ASSERT_EQ(control(IOCTL_STILL_GET_FORMAT, nullptr, 0, &f, sizeof f, &got), 0u);
    EXPECT_EQ(got, sizeof f);
    KS_BITMAPINFOHEADER given = standin::format(fdo());
    EXPECT_EQ(std::memcmp(&f, &given, sizeof f), 0);
}

// A query has to match in type, size and version to be answered. Three cases miss in just one of
// these and the last one matches, so a refusal can be traced to the single value that differs.
TEST_F(StillStack, QueryInterfaceTheFilterCannotAnswerGoesDownUntouched)
{
    struct Case {
        const char *what;
        const GUID *type;
        USHORT size, version;
        NTSTATUS status;
    } cases[] = {
        {"another interface", &kOtherInterface, sizeof(ORVSTI_INTERFACE_S), ORVSTI_INTERFACE_VERSION,
         STATUS_NOT_SUPPORTED},
        {"the 32-bit record size", &GUID_ORVSTI_INTERFACE, 32, ORVSTI_INTERFACE_VERSION, STATUS_NOT_SUPPORTED},
        {"an older version", &GUID_ORVSTI_INTERFACE, sizeof(ORVSTI_INTERFACE_S), 99, STATUS_NOT_SUPPORTED},
        {"the interface", &GUID_ORVSTI_INTERFACE, sizeof(ORVSTI_INTERFACE_S), ORVSTI_INTERFACE_VERSION,
         STATUS_SUCCESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied before the query, so that the log afterwards has to hold exactly the one line
        // this case caused.
        standin::take_log();
        ORVSTI_INTERFACE_S record;
        // The fill pattern makes a partial write visible: a refused query must leave the record's
        // bytes at 0xA5, including those the filter might set before it checks the size or
        // version.
        std::memset(&record, 0xA5, sizeof record);
        NTSTATUS s = orvscan_test::query_top(pdo, c.type, reinterpret_cast<PINTERFACE>(&record), c.size, c.version);
        EXPECT_EQ(s, c.status);
        char arrived[16];
        // The expected log line carries the status with which the request reached the capture
        // driver, so it proves both that the filter passed the query on and that it left the
        // status alone when it did not answer.
        std::snprintf(arrived, sizeof arrived, "0x%08X", static_cast<unsigned>(c.status));
        EXPECT_EQ(standin::take_log(),
                  std::vector<std::string>{"query-interface " + guid_text(c.type) + " " + arrived});
        if (c.status == STATUS_SUCCESS) {
            // An answered query must give the same context the capture driver got at its start,
            // not one made for this caller.
            EXPECT_EQ(record.Context, sti().Context);
        } else {
            const UCHAR *b = reinterpret_cast<const UCHAR *>(&record);
            for (size_t k = 0; k < sizeof record; ++k)
                ASSERT_EQ(b[k], 0xA5) << "byte " << k;
        }
    }
}

// ---- the snapshot button ----

TEST_F(StillStack, EachPressGivesOneButtonPictureOfTheFrameOnTheCapturePath)
{
    // Runs the press cycle three times over: the first pressed frame is taken, the frames that
    // follow while the button is held are not, and one released frame makes the next press count
    // again.
    Watcher w(path());
    ASSERT_EQ(w.start(), 0u);
    for (int press_number = 1; press_number <= 3; ++press_number) {
        SCOPED_TRACE(press_number);
        // A pulsed event releases only the threads already waiting and does not stay signalled, so
        // a frame sent before the watcher waits would go unnoticed and the count would come out
        // short.
        w.wait_until_waiting();
        press(true);
        standin::Frame taken = pump();
        ASSERT_TRUE(taken.offered && taken.pressed);
        // The counters are read only after the watcher has gone back to waiting, so that it has
        // had the time to count this wake.
        w.wait_until_waiting();
        EXPECT_EQ(w.buttons(), press_number);
        EXPECT_EQ(w.snapshots(), 0);
        EXPECT_TRUE(held_picture_is(taken.number));

        // held down: no further picture, the held one stays
        for (int k = 0; k < 3; ++k) {
            // Three more frames of the same press. The filter reacts to the change from released
            // to pressed, not to the level, so the watcher has to stay in its wait throughout.
            ASSERT_TRUE(pump().pressed);
            EXPECT_TRUE(w.waiting());
        }
        EXPECT_EQ(w.buttons(), press_number);
        EXPECT_TRUE(held_picture_is(taken.number));

        // let go: one released frame makes the filter ready for the next press
        press(false);
        standin::Frame released = pump();
        // The frame has to be offered with the button up, since the filter learns of a release
        // only through ORVSTI_NewFrame.
        ASSERT_TRUE(released.offered && !released.pressed);
        EXPECT_TRUE(w.waiting());
        EXPECT_EQ(w.buttons(), press_number);
        ORVSTI_INTERFACE_S i = sti();
        // Ready again: the released frame alone was enough, without a request from a program.
        EXPECT_EQ(i.ORVSTI_Done(i.Context), 1);
    }
}

// The done request makes the filter ready without a release, so the next frame of the same press
// counts as a new one: the button count goes from 1 to 2 although the button never went up.
TEST_F(StillStack, DoneOneStillReArmsDuringAPress)
{
    Watcher w(path());
    ASSERT_EQ(w.start(), 0u);
    w.wait_until_waiting();
    press(true);
    pump();
    w.wait_until_waiting();
    EXPECT_EQ(w.buttons(), 1);
    ASSERT_EQ(control(IOCTL_STILL_DONE_ONE), 0u);
    standin::Frame second = pump();
    // The button has to be still down here, or the second picture could not be put down to the
    // request.
    ASSERT_TRUE(second.pressed);
    w.wait_until_waiting();
    EXPECT_EQ(w.buttons(), 2);
    EXPECT_TRUE(held_picture_is(second.number));
}

// Follows one request through ORVSTI_Next: 1 once the program has asked, back to 0 when a frame
// has served it. The frame after that must neither pulse the event nor replace the held picture.
TEST_F(StillStack, OneFrameRequestTakesTheNextFrame)
{
    Watcher w(path());
    ASSERT_EQ(w.start(), 0u);
    ORVSTI_INTERFACE_S i = sti();
    w.wait_until_waiting();
    ASSERT_EQ(control(IOCTL_STILL_WANT_ONE), 0u);
    EXPECT_EQ(i.ORVSTI_Next(i.Context), 1);
    standin::Frame taken = pump();
    w.wait_until_waiting();
    EXPECT_EQ(w.snapshots(), 1);
    EXPECT_EQ(w.buttons(), 0);
    EXPECT_EQ(i.ORVSTI_Next(i.Context), 0);
    EXPECT_TRUE(held_picture_is(taken.number));
    // served once
    pump();
    EXPECT_TRUE(w.waiting());
    EXPECT_EQ(w.snapshots(), 1);
    EXPECT_TRUE(held_picture_is(taken.number));
}

// While the button stays down after its picture, a one-frame request is kept but not served. The
// first released frame serves it, so the snapshot count reaches 1 and the button count stays at 1.
TEST_F(StillStack, AHeldButtonServesNoOneFrameRequest)
{
    Watcher w(path());
    ASSERT_EQ(w.start(), 0u);
    w.wait_until_waiting();
    press(true);
    pump();
    w.wait_until_waiting();
    ASSERT_EQ(w.buttons(), 1);
    // not ready for a button picture, and the button is down: nothing
    ASSERT_EQ(control(IOCTL_STILL_WANT_ONE), 0u);
    // This frame is still part of the used press, so it must give neither a button picture nor a
    // snapshot.
    pump();
    EXPECT_TRUE(w.waiting());
    EXPECT_EQ(w.snapshots(), 0);
    // the request waits for the first frame with the button up
    press(false);
    standin::Frame released = pump();
    w.wait_until_waiting();
    EXPECT_EQ(w.snapshots(), 1);
    EXPECT_EQ(w.buttons(), 1);
    EXPECT_TRUE(held_picture_is(released.number));
}

// One pressed frame serves both the button and a request already waiting, and both events are
// pulsed. The watcher waits on both and is released by the button, so a second thread that waits
// on the snapshot event alone is needed to see the other pulse.
TEST_F(StillStack, AButtonPictureAlsoAnswersAWaitingRequest)
{
    Watcher w(path());
    ASSERT_EQ(w.start(), 0u);
    ORVSTI_INTERFACE_S i = sti();
    w.wait_until_waiting();
    ASSERT_EQ(control(IOCTL_STILL_WANT_ONE), 0u);
    // a second program thread waits on the snapshot event alone
    PVOID snapshot_object = nullptr;
    // KeTestWaitForWaiters works on the event object, not on a handle. The reference taken here is
    // given back at the end, so that later reference counts are not off by one.
    ASSERT_EQ(ObReferenceObjectByHandle(w.snapshot(), 0, *ExEventObjectType, UserMode, &snapshot_object, nullptr),
              STATUS_SUCCESS);
    HANDLE snapshot_waiter = CreateThread(
        nullptr, 0, [](LPVOID event) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE); },
        w.snapshot(), 0, nullptr);
    ASSERT_NE(snapshot_waiter, nullptr);
    // Two waiters are the watcher and the thread just made. A press before both are waiting could
    // pulse the event too early for the new thread.
    KeTestWaitForWaiters(snapshot_object, 2);
    press(true);
    standin::Frame taken = pump();
    w.wait_until_waiting();
    EXPECT_EQ(w.buttons(), 1);
    // the button pulse took the watcher off both events; the snapshot pulse
    // released the other thread
    EXPECT_EQ(w.snapshots(), 0);
    // The limit of ten seconds turns a missing pulse into a failed check instead of a test that
    // hangs.
    DWORD woken = WaitForSingleObject(snapshot_waiter, 10000);
    EXPECT_EQ(woken, WAIT_OBJECT_0);
    if (woken != WAIT_OBJECT_0) {
        SetEvent(w.snapshot());  // frees the thread: the pulse was missing
        WaitForSingleObject(snapshot_waiter, INFINITE);
    }
    CloseHandle(snapshot_waiter);
    ObDereferenceObject(snapshot_object);
    // The request was used up by the button picture, so the next frame would not be taken for it a
    // second time.
    EXPECT_EQ(i.ORVSTI_Next(i.Context), 0);
    EXPECT_TRUE(held_picture_is(taken.number));
}

// Both clients register a pair of their own, and one frame has to wake both, first for the button
// and then for a one-frame request.
TEST_F(StillStack, TheSecondClientsPairIsPulsedToo)
{
    Watcher service(path()), twain(path());
    ASSERT_EQ(service.start(IOCTL_STILL_SET_SERVICE_EVENTS), 0u);
    ASSERT_EQ(twain.start(IOCTL_STILL_SET_TWAIN_EVENTS), 0u);
    // Both have to be waiting before the frame comes, since the pulse is lost on the one that is
    // late.
    service.wait_until_waiting();
    twain.wait_until_waiting();
    press(true);
    pump();
    service.wait_until_waiting();
    twain.wait_until_waiting();
    EXPECT_EQ(service.buttons(), 1);
    EXPECT_EQ(twain.buttons(), 1);
    // A released frame goes by before the request, because a request made during a press would not
    // be served by the next frame.
    press(false);
    pump();
    ASSERT_EQ(control(IOCTL_STILL_WANT_ONE), 0u);
    pump();
    service.wait_until_waiting();
    twain.wait_until_waiting();
    EXPECT_EQ(service.snapshots(), 1);
    EXPECT_EQ(twain.snapshots(), 1);
}

// With no events registered a pressed frame is neither kept nor counted as the press. The button
// is still held when the watcher arrives, so its first frame gives the button picture.
TEST_F(StillStack, NothingIsTakenWhileNobodyListens)
{
    press(true);
    pump();
    // nothing held: a read gives no bytes (and no stale buffer contents)
    DWORD error = 1;
    // The error starts at 1, so the 0 below has to come from the read itself: a read without a
    // picture succeeds with no bytes.
    EXPECT_TRUE(read_picture(0, &error).empty());
    EXPECT_EQ(error, 0u);
    // the press was not used up: a watcher that comes now gets it
    Watcher w(path());
    ASSERT_EQ(w.start(), 0u);
    w.wait_until_waiting();
    // No second press is made: this frame belongs to the one from the start of the test.
    standin::Frame taken = pump();
    w.wait_until_waiting();
    EXPECT_EQ(w.buttons(), 1);
    EXPECT_TRUE(held_picture_is(taken.number));
}

// ---- the hand-over's byte count ----

TEST_F(StillStack, HandOverCopiesTheBytesThePipelineWrote)
{
    // Hands frames to the filter directly and not through the pump, so that their address and byte
    // count are the test's own choice.
    Watcher w(path());
    ASSERT_EQ(w.start(), 0u);
    ORVSTI_INTERFACE_S i = sti();
    // a format whose image is larger than the frames that follow (as after a
    // format change), and frames that end at an inaccessible page
    KS_BITMAPINFOHEADER old_format = standin::format(fdo());
    // The format claims 4 MiB while the first frame has 1000 bytes. A copy that went by
    // biSizeImage would run over the end of the frame into the inaccessible page.
    old_format.biSizeImage = 4 * 1024 * 1024;
    i.ORVSTI_SetFormat(i.Context, &old_format);
    // The first frame fits and is kept whole. The second is 4096 bytes larger than the filter's
    // buffer and has to be cut at the buffer's size, without a write past its end.
    struct Case {
        size_t frame_bytes;
        size_t kept;
    } cases[] = {{1000, 1000}, {orvscan_test::kPictureBufferSize + 4096, orvscan_test::kPictureBufferSize}};
    ULONG button = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame_bytes);
        orvtest::GuardedBuffer frame(c.frame_bytes);
        // Byte k holds 7k + 3 modulo 256, so 3, 10, 17 and so on: neighbours differ, and a copy
        // that is off by one byte does not match.
        for (size_t k = 0; k < c.frame_bytes; ++k)
            frame[k] = static_cast<uint8_t>(k * 7 + 3);
        w.wait_until_waiting();
        i.ORVSTI_NewFrame(i.Context, frame.data(), TRUE, static_cast<ULONG>(c.frame_bytes));
        w.wait_until_waiting();
        EXPECT_EQ(w.buttons(), int(++button));
        // Makes the filter ready for the next case. It comes before the read, so the read also
        // shows that a released frame leaves the held picture alone.
        i.ORVSTI_NewFrame(i.Context, frame.data(), FALSE, static_cast<ULONG>(c.frame_bytes));  // released
        // Asks for 100 bytes more than were kept, so that the length returned is set by the
        // picture and not by the caller's buffer.
        std::vector<uint8_t> got = read_picture(c.kept + 100);
        ASSERT_EQ(got.size(), c.kept);
        EXPECT_EQ(std::memcmp(got.data(), frame.data(), c.kept), 0);
        KS_BITMAPINFOHEADER f{};
        ASSERT_EQ(control(IOCTL_STILL_GET_FORMAT, nullptr, 0, &f, sizeof f), 0u);
        // The size reported is that of the picture held, 1000 in the first case and not the 4 MiB
        // given, while the other members stay as the capture driver set them.
        EXPECT_EQ(f.biSizeImage, c.kept);
        EXPECT_EQ(f.biWidth, old_format.biWidth);
        EXPECT_EQ(f.biCompression, old_format.biCompression);
    }
    // a frame the pipeline wrote nothing into is not taken; the press still counts
    const uint8_t byte = 0;
    // An empty frame and a null one are both handed over as pressed. Done still gives 1
    // afterwards, so neither has used up the press.
    i.ORVSTI_NewFrame(i.Context, &byte, TRUE, 0);
    i.ORVSTI_NewFrame(i.Context, nullptr, TRUE, 100);
    EXPECT_TRUE(w.waiting());
    EXPECT_EQ(w.buttons(), int(button));
    EXPECT_EQ(i.ORVSTI_Done(i.Context), 1);
}

// ---- the requests' checks ----

TEST_F(StillStack, GetFormatNeedsFortyBytes)
{
    uint8_t out[40];
    // Starts at 99 so that the 0 after the refused request is known to have been written. One byte
    // short, 39, is refused as a whole and not answered in part.
    DWORD got = 99;
    EXPECT_EQ(control(IOCTL_STILL_GET_FORMAT, nullptr, 0, out, 39, &got), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(control(IOCTL_STILL_GET_FORMAT, nullptr, 0, out, 40, &got), 0u);
    EXPECT_EQ(got, 40u);
}

// A registration replaces the pair as a whole. Once the input is long enough, the pair held is
// released even if the new handles then turn out to be bad, and a new pair is kept only if both
// handles are events. Both request codes have to behave alike.
TEST_F(StillStack, EventRegistrationChecksTheCallersHandles)
{
    for (DWORD code : {DWORD(IOCTL_STILL_SET_SERVICE_EVENTS), DWORD(IOCTL_STILL_SET_TWAIN_EVENTS)}) {
        // The held pair is registered before each case and the fresh pair is the one the case
        // tries, so the reference counts show what was released and what was taken.
        HANDLE held[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
        HANDLE fresh[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
        HANDLE device = orvscan_test::open_still(path());
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        HANDLE thread_like = device;  // a handle of the caller that is not an event
        struct Case {
            const char *what;
            ULONG button, snapshot;
            DWORD input_size;
            DWORD error;
            // Whether the request under test gives back the pair registered before it. That is
            // false just for the input that is too short, which changes nothing.
            bool held_released;
            LONG fresh_references;  // on each fresh event after the request
        } cases[] = {
            {"shorter than two handles", handle32(fresh[0]), handle32(fresh[1]), 4, ERROR_INSUFFICIENT_BUFFER,
             false, 0},
            {"first handle zero", 0, handle32(fresh[1]), 8, 0, true, 0},
            {"second handle zero", handle32(fresh[0]), 0, 8, RtlNtStatusToDosError(STATUS_INVALID_HANDLE), true, 0},
            {"second handle not an event", handle32(fresh[0]), handle32(thread_like), 8,
             RtlNtStatusToDosError(STATUS_OBJECT_TYPE_MISMATCH), true, 0},
            {"first handle unknown", 0x7FFFFFF0u, handle32(fresh[1]), 8,
             RtlNtStatusToDosError(STATUS_INVALID_HANDLE), true, 0},
            {"two events", handle32(fresh[0]), handle32(fresh[1]), 8, 0, true, 1},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            // Each case starts with a pair in place, one extra reference on each event, so that a
            // release shows as a drop from 1 to 0.
            STILL_EVENT_HANDLES h{handle32(held[0]), handle32(held[1])};
            ASSERT_TRUE(DeviceIoControl(device, code, &h, sizeof h, nullptr, 0, nullptr, nullptr));
            ASSERT_EQ(extra_event_references(held[0]), 1);
            ASSERT_EQ(extra_event_references(held[1]), 1);
            STILL_EVENT_HANDLES next{c.button, c.snapshot};
            // The length passed is the case's own: with 4 the structure is there in full, but the
            // request covers just the first of the two handles.
            BOOL ok = DeviceIoControl(device, code, &next, c.input_size, nullptr, 0, nullptr, nullptr);
            EXPECT_EQ(ok ? 0u : GetLastError(), c.error);
            EXPECT_EQ(extra_event_references(held[0]), c.held_released ? 0 : 1);
            EXPECT_EQ(extra_event_references(held[1]), c.held_released ? 0 : 1);
            // Where one handle is good and the other bad, a count of 0 on the good one shows that
            // a reference taken on it was given back.
            EXPECT_EQ(extra_event_references(fresh[0]), c.fresh_references);
            EXPECT_EQ(extra_event_references(fresh[1]), c.fresh_references);
            // Clears the registration, so that the next case starts from none and the last case's
            // fresh pair is released before the final count.
            STILL_EVENT_HANDLES none{0, 0};
            ASSERT_TRUE(DeviceIoControl(device, code, &none, sizeof none, nullptr, 0, nullptr, nullptr));
        }
        CloseHandle(device);
        for (HANDLE e : {held[0], held[1], fresh[0], fresh[1]}) {
            EXPECT_EQ(extra_event_references(e), 0);
            CloseHandle(e);
        }
    }
}

TEST_F(StillStack, ReadStopsAtTheReadLength)
{
    Watcher w(path());
    ASSERT_EQ(w.start(), 0u);
    // The watcher is here so that a frame is taken at all. Whether its wait catches the pulse does
    // not matter, so the test does not wait for it.
    ASSERT_EQ(control(IOCTL_STILL_WANT_ONE), 0u);
    pump();
    std::vector<uint8_t> whole = read_picture();
    ASSERT_FALSE(whole.empty());
    std::vector<uint8_t> part = read_picture(100);
    ASSERT_EQ(part.size(), 100u);
    // The shorter read gives the beginning of the same picture, and the picture is still held
    // after the first read.
    EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin()));
}

// Requests the filter does not know have to come back with the capture driver's own result: the
// echo's byte count, and its refusal of an unknown code.
TEST_F(StillStack, OtherRequestsReachTheCaptureDriver)
{
    uint8_t data[12] = {1, 2, 3};
    DWORD got = 0;
    EXPECT_EQ(control(standin::kIoctlEcho, data, sizeof data, data, sizeof data, &got), 0u);
    EXPECT_EQ(got, sizeof data);
    EXPECT_EQ(control(CTL_CODE(0x8160, 0x830, METHOD_BUFFERED, FILE_ANY_ACCESS)),
              RtlNtStatusToDosError(STATUS_INVALID_DEVICE_REQUEST));
    standin::take_log();
    EXPECT_EQ(IoHostSetDevicePower(pdo, PowerDeviceD3), STATUS_SUCCESS);
    EXPECT_EQ(IoHostSetDevicePower(pdo, PowerDeviceD0), STATUS_SUCCESS);
    // Both power changes have to arrive below the filter, once each and in the order they were
    // sent.
    EXPECT_EQ(standin::take_log(), (std::vector<std::string>{"power D3", "power D0"}));
}

// ---- Plug and Play ----

TEST_F(StillStack, StopAndStartKeepTheInterfaceAndTheEvents)
{
    Watcher w(path());
    ASSERT_EQ(w.start(), 0u);
    ASSERT_EQ(IoHostStopDevice(pdo), STATUS_SUCCESS);
    ASSERT_EQ(IoHostStartDevice(pdo), STATUS_SUCCESS);
    IoHostWaitForNotices();
    EXPECT_EQ(orvscan_test::still_paths().size(), 1u);
    // Checked only after outstanding notices have been delivered, since a removal notice still on
    // its way would be missed.
    EXPECT_FALSE(w.removal_seen());
    // The watcher did not register again, so the picture below shows that the events given before
    // the stop are still in use.
    w.wait_until_waiting();
    press(true);
    standin::Frame taken = pump();
    w.wait_until_waiting();
    EXPECT_EQ(w.buttons(), 1);
    EXPECT_TRUE(held_picture_is(taken.number));
}

TEST_F(StillStack, RemovalReleasesTheEventsAndEndsTheWatchersWait)
{
    Watcher service(path()), twain(path());
    ASSERT_EQ(service.start(IOCTL_STILL_SET_SERVICE_EVENTS), 0u);
    ASSERT_EQ(twain.start(IOCTL_STILL_SET_TWAIN_EVENTS), 0u);
    service.wait_until_waiting();
    twain.wait_until_waiting();
    // Both watchers are in their wait by now, so it is the removal that has to end it.
    ASSERT_EQ(IoHostRemoveDevice(pdo), STATUS_SUCCESS);
    IoHostWaitForNotices();
    for (Watcher *w : {&service, &twain}) {
        EXPECT_TRUE(w->wait_ended());
        EXPECT_TRUE(w->removal_seen());
        EXPECT_EQ(extra_event_references(w->button()), 0);
        EXPECT_EQ(extra_event_references(w->snapshot()), 0);
    }
    // Compared with the count from before the test, so that the picture buffer has to be freed
    // along with the filter's device.
    EXPECT_EQ(ExTestPoolStats(orvscan_test::kPictureTag).Outstanding, before_picture);
    EXPECT_EQ(pdo->AttachedDevice, nullptr);
}

TEST_F(StillStack, AfterSurpriseRemovalTheFilterTakesNothingMore)
{
    Watcher w(path());
    ASSERT_EQ(w.start(), 0u);
    // This handle holds off the final removal, which leaves a time in which requests still reach a
    // filter whose device is already gone.
    HANDLE device = orvscan_test::open_still(path());
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // Copied before the removal, as a capture driver would hold it, so that frames can be offered
    // afterwards.
    ORVSTI_INTERFACE_S i = sti();
    ASSERT_EQ(IoHostSurpriseRemoveDevice(pdo), STATUS_SUCCESS);
    IoHostWaitForNotices();
    EXPECT_TRUE(w.wait_ended());
    EXPECT_EQ(extra_event_references(w.button()), 0);

    // frames still offered by the capture driver are not taken
    press(true);
    uint8_t frame[64] = {};
    // A pressed and a released frame, to cover both ways through the hand-over. The event
    // references are already back, so there is nothing left to pulse.
    i.ORVSTI_NewFrame(i.Context, frame, TRUE, sizeof frame);
    i.ORVSTI_NewFrame(i.Context, frame, FALSE, sizeof frame);

    // the open handle's requests are refused and take no references
    HANDLE e[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    STILL_EVENT_HANDLES h{handle32(e[0]), handle32(e[1])};
    EXPECT_FALSE(DeviceIoControl(device, IOCTL_STILL_SET_SERVICE_EVENTS, &h, sizeof h, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), RtlNtStatusToDosError(STATUS_DELETE_PENDING));
    // A refused registration must not have touched the event, or closing the handle below would
    // not free it.
    EXPECT_EQ(extra_event_references(e[0]), 0);
    EXPECT_FALSE(DeviceIoControl(device, IOCTL_STILL_WANT_ONE, nullptr, 0, nullptr, 0, nullptr, nullptr));
    uint8_t buffer[16];
    DWORD got = 0;
    EXPECT_FALSE(ReadFile(device, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(GetLastError(), RtlNtStatusToDosError(STATUS_DELETE_PENDING));
    CloseHandle(e[0]);
    CloseHandle(e[1]);

    // the removal follows the last handle
    CloseHandle(device);
    IoHostWaitPnpIdle();
    EXPECT_EQ(pdo->AttachedDevice, nullptr);
    EXPECT_EQ(ExTestPoolStats(orvscan_test::kPictureTag).Outstanding, before_picture);
}

// ---- add-device failures ----

class StillStackAdd : public StillStack {
protected:
    // Leaves the stack unbuilt, so that the test can arm a failure before the filter's add-device
    // routine runs.
    void SetUp() override
    {
        start_in_setup = false;
        StillStack::SetUp();
    }
};

TEST_F(StillStackAdd, AFailedAddLeavesNothingBehind)
{
    // Each case arms one failure at a different step of the add and names the status that has to
    // come out of it.
    struct Case {
        const char *what;
        void (*arm)();
        NTSTATUS status;
    } cases[] = {
        {"attach", [] { IoTestFailAttach(2); }, STATUS_UNSUCCESSFUL},  // the first attach is the capture driver's
        {"picture buffer", [] { ExTestFailNthAllocation(1, orvscan_test::kPictureTag); },
         STATUS_INSUFFICIENT_RESOURCES},
        {"interface name", [] { ExTestFailNthAllocation(1, POOL_TAG('U', 's', 't', 'r')); },
         STATUS_INSUFFICIENT_RESOURCES},
    };
    standin::configure(settings);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.arm();
        EXPECT_EQ(orvscan_test::add_capture_stack(pdo, capture, scan), c.status);
        // Both kinds of failure are cleared whichever was armed, so that one that did not strike
        // cannot upset the next case.
        IoTestFailAttach(0);
        ExTestClearPoolFaults();
        EXPECT_EQ(pdo->AttachedDevice, nullptr);
        // The filter driver's list of devices has to be empty again, which shows that a device
        // made before the failing step was deleted.
        EXPECT_EQ(scan->DeviceObject, nullptr);
        EXPECT_EQ(ExTestPoolStats(orvscan_test::kPictureTag).Outstanding, before_picture);
    }
    // and the device still comes up afterwards
    build_and_start();
    EXPECT_EQ(sti().Version, ORVSTI_INTERFACE_VERSION);
}

} // namespace
