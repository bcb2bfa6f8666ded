// Events, mutexes, semaphores, timers, threads and the one clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kernel/user.h"
#include "kernel/wdm.h"

namespace {

// Clock values count 100 ns units, so one millisecond is 10000 of them.
constexpr LONGLONG kMs = 10000;  // 100 ns units

// Kernel waits read a negative time as relative to now and a positive one as an absolute system
// time, hence the minus sign. relative_ms(1600) gives -16000000.
LARGE_INTEGER relative_ms(LONGLONG ms)
{
    LARGE_INTEGER t;
    t.QuadPart = -ms * kMs;
    return t;
}

// Under the manual clock, time moves only when a test advances it, so exact counts and deadlines
// can be checked. TearDown goes back to the real clock because the mode outlives a test, and
// RealClock asserts that it starts in real mode.
class VirtualClock : public ::testing::Test {
protected:
    void SetUp() override { KeTestSetClockMode(KeClockManual); }
    void TearDown() override { KeTestSetClockMode(KeClockReal); }
};

// A system thread in the shape of the drivers' watchdogs: waits, then works,
// until a stopper sets its status word to 2; it answers by clearing it.
struct Watchdog {
    // 1 while running, 2 when a stop is asked for, 0 once the thread has answered.
    std::atomic<ULONG> status{1};
    std::atomic<int> passes{0};
    LONGLONG period_ms = 500;
    // Open only inside start(); after that the reference in thread keeps the object reachable.
    HANDLE handle = nullptr;
    PKTHREAD thread = nullptr;

    // The status is checked after the sleep and before the work. A stop is therefore noticed only
    // at the end of the current period, and that last wake adds no pass.
    static void run(PVOID context)
    {
        auto *w = static_cast<Watchdog *>(context);
        for (;;) {
            LARGE_INTEGER t = relative_ms(w->period_ms);
            KeDelayExecutionThread(KernelMode, FALSE, &t);
            if (w->status.load() == 2)
                break;
            w->passes++;
        }
        w->status = 0;
    }

    // Trades the handle for an object reference, which the caller must drop after waiting for the
    // thread. The thread gets this object as its context, so the Watchdog must stay alive until
    // the thread has ended.
    void start()
    {
        ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, run, this),
                  STATUS_SUCCESS);
        PVOID obj;
        ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &obj, nullptr),
                  STATUS_SUCCESS);
        thread = static_cast<PKTHREAD>(obj);
        ASSERT_EQ(ZwClose(handle), STATUS_SUCCESS);
    }

    // Works only on the manual clock. The status must be set before the clock moves, since the
    // thread reads it on waking. One full period is enough to reach its next deadline wherever it
    // is in its sleep. The reference goes last because the wait still needs the thread object.
    void stop_virtual()
    {
        status = 2;
        ASSERT_EQ(KeTestAdvanceClock(period_ms * kMs), STATUS_SUCCESS);
        EXPECT_EQ(status.load(), 0u);
        EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
        ObDereferenceObject(thread);
    }
};

// With a period of 500 ms the thread wakes at 500, 1000 and 1500, so 1600 ms give three passes.
// Another 399 ms stop at 1999, and the last millisecond reaches 2000 for the fourth. A single
// advance has to stop at each deadline on the way, as the thread sets its next one only after
// waking.
TEST_F(VirtualClock, SleepingThreadsWakeDeadlineByDeadline)
{
    Watchdog w;
    w.start();
    // The thread must be asleep before the clock moves. Its deadline counts from the moment it
    // calls the delay, so a late start would shift each wake.
    KeTestSettle();
    EXPECT_EQ(KeTestPendingDeadlines(), 1u);
    EXPECT_EQ(w.passes.load(), 0);
    ASSERT_EQ(KeTestAdvanceClock(1600 * kMs), STATUS_SUCCESS);
    EXPECT_EQ(w.passes.load(), 3);
    ASSERT_EQ(KeTestAdvanceClock(399 * kMs), STATUS_SUCCESS);
    EXPECT_EQ(w.passes.load(), 3);
    ASSERT_EQ(KeTestAdvanceClock(1 * kMs), STATUS_SUCCESS);
    EXPECT_EQ(w.passes.load(), 4);
    w.stop_virtual();
    // The wake that saw the stop request left the loop before counting.
    EXPECT_EQ(w.passes.load(), 4);
}

TEST_F(VirtualClock, TimeQueriesFollowTheClock)
{
    LARGE_INTEGER t0, t1, ticks0, ticks1;
    KeQuerySystemTime(&t0);
    KeQueryTickCount(&ticks0);
    ULONGLONG i0 = KeQueryInterruptTime();
    DWORD ms0 = GetTickCount();
    // 90 seconds, or 900000000 units, which the queries below must each report in their own unit.
    ASSERT_EQ(KeTestAdvanceClock(90 * 1000 * kMs), STATUS_SUCCESS);
    KeQuerySystemTime(&t1);
    KeQueryTickCount(&ticks1);
    EXPECT_EQ(t1.QuadPart - t0.QuadPart, 90 * 1000 * kMs);
    EXPECT_EQ(KeQueryInterruptTime() - i0, static_cast<ULONGLONG>(90 * 1000 * kMs));
    // Ticks are whole steps of KeQueryTimeIncrement() units, so the count may differ by one from
    // the exact quotient, depending on where in a step the clock started.
    EXPECT_NEAR(static_cast<double>(ticks1.QuadPart - ticks0.QuadPart), 90e7 / KeQueryTimeIncrement(), 1.0);
    // The subtraction is unsigned, so it stays right even if the millisecond count wraps in
    // between.
    EXPECT_EQ(GetTickCount() - ms0, 90000u);
}

// The wall clock of programs is the machine's time of day, which the one
// clock's hour does not move; a test may set it, and then it runs on with the
// one clock until it is given back.
TEST_F(VirtualClock, TheWallClockIsTheMachinesTimeOfDayUnlessATestSetsIt)
{
    // FILETIME holds the time in two 32-bit halves; the high one is widened before the shift so
    // that no bits are lost.
    auto wall = [] {
        FILETIME f;
        GetSystemTimeAsFileTime(&f);
        return static_cast<LONGLONG>(static_cast<ULONGLONG>(f.dwHighDateTime) << 32 | f.dwLowDateTime);
    };
    // Gives the host's time in FILETIME terms: nanoseconds divided by 100, plus the offset from
    // the 1970 epoch to the 1601 one.
    auto machine = [] {
        using namespace std::chrono;
        return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100 + 116444736000000000LL;
    };
    const LONGLONG second = 1000 * kMs;
    ASSERT_EQ(KeTestAdvanceClock(3600 * second), STATUS_SUCCESS);
    // The two clocks are read one after the other, so two seconds of slack are allowed. That is
    // far less than the 3600 seconds just advanced, so a wall clock that followed the one clock
    // would fail here.
    EXPECT_NEAR(static_cast<double>(wall()), static_cast<double>(machine()), 2.0 * second);
    const LONGLONG set = 130000000000000000LL;
    KeTestSetWallClock(set);
    EXPECT_EQ(wall(), set);
    ASSERT_EQ(KeTestAdvanceClock(90 * second), STATUS_SUCCESS);
    EXPECT_EQ(wall(), set + 90 * second);
    // Zero is not taken as a time; it ends the setting and gives the wall clock back to the
    // machine.
    KeTestSetWallClock(0);
    EXPECT_NEAR(static_cast<double>(wall()), static_cast<double>(machine()), 2.0 * second);
}

TEST_F(VirtualClock, EventWaitTimesOutOnTheClock)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    std::atomic<NTSTATUS> result{STATUS_PENDING};
    std::thread waiter([&] {
        // This thread comes from std::thread and joins the clock itself around its timed wait. The
        // Watchdog, made by PsCreateSystemThread, has no such calls.
        KeTestJoinClock();
        LARGE_INTEGER t = relative_ms(1000);
        result = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &t);
        KeTestLeaveClock();
    });
    // The timeout counts from the start of the wait. Advancing before the thread is queued would
    // leave its deadline beyond the 1000 ms given below, and the join would not return.
    KeTestWaitForWaiters(&event, 1);
    ASSERT_EQ(KeTestAdvanceClock(999 * kMs), STATUS_SUCCESS);
    EXPECT_EQ(result.load(), STATUS_PENDING);
    EXPECT_EQ(KeTestWaiterCount(&event), 1u);
    ASSERT_EQ(KeTestAdvanceClock(1 * kMs), STATUS_SUCCESS);
    waiter.join();
    EXPECT_EQ(result.load(), STATUS_TIMEOUT);
    // A wait that times out must also take itself off the event's list.
    EXPECT_EQ(KeTestWaiterCount(&event), 0u);
}

// No clock advance is needed here, as each timeout has already passed when the wait begins. A
// positive value is compared with system time, so one unit before now is expired, and zero simply
// polls.
TEST_F(VirtualClock, AbsoluteTimeoutUsesSystemTime)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    LARGE_INTEGER past = now;
    past.QuadPart -= 1;
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &past), STATUS_TIMEOUT);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    KeSetEvent(&event, 0, FALSE);
    // The object is looked at before the timeout, so a set event satisfies even a wait of zero.
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
}

// Here nobody advances the clock; it moves when the threads on it are asleep. The test's own 1600
// ms delay takes exactly that long on the clock, and the watchdog's wakes at 500, 1000 and 1500
// fall inside it.
TEST(AutomaticClock, ThreadsAndTheTestShareOneTimeline)
{
    KeTestSetClockMode(KeClockAuto);
    Watchdog w;
    w.start();
    LARGE_INTEGER t0, t1;
    KeQuerySystemTime(&t0);
    LARGE_INTEGER wait = relative_ms(1600);
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &wait), STATUS_SUCCESS);
    KeQuerySystemTime(&t1);
    EXPECT_EQ(t1.QuadPart - t0.QuadPart, 1600 * kMs);
    EXPECT_EQ(w.passes.load(), 3);
    // No advance is needed as in stop_virtual(): while the test waits without a timeout, the clock
    // runs on to the watchdog's next deadline at 2000 ms, where it sees the 2.
    w.status = 2;
    EXPECT_EQ(KeWaitForSingleObject(w.thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(w.status.load(), 0u);
    ObDereferenceObject(w.thread);
    // There is no fixture here to put the mode back for later tests.
    KeTestSetClockMode(KeClockReal);
}

TEST(RealClock, DelaysAndTimeoutsRun)
{
    ASSERT_EQ(KeTestClockMode(), KeClockReal);
    ULONGLONG before = KeQueryInterruptTime();
    LARGE_INTEGER t = relative_ms(2);
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &t), STATUS_SUCCESS);
    // Only a lower bound can be checked, since a real sleep may last longer than asked.
    EXPECT_GE(KeQueryInterruptTime() - before, static_cast<ULONGLONG>(2 * kMs));
    KEVENT e;
    KeInitializeEvent(&e, SynchronizationEvent, FALSE);
    t = relative_ms(1);
    EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t), STATUS_TIMEOUT);
    // Time can't be pushed by hand while the real clock drives it.
    EXPECT_EQ(KeTestAdvanceClock(kMs), STATUS_INVALID_DEVICE_STATE);
}

// ---- events ----

struct PulseCase {
    const char *name;
    EVENT_TYPE type;
    int waiters;
    int released;  // by one pulse
};

class Pulse : public ::testing::TestWithParam<PulseCase> {};

// A pulse releases waiters as a set would and leaves the event clear. With two waiters, a
// notification event lets both go, while a synchronization event lets one go and needs one later
// set for the other.
TEST_P(Pulse, ReleasesOnlyThreadsAlreadyWaitingAndLeavesTheEventClear)
{
    const PulseCase &c = GetParam();
    KEVENT event;
    KeInitializeEvent(&event, c.type, FALSE);
    std::atomic<int> released{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < c.waiters; ++i) {
        threads.emplace_back([&] {
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
            released++;
        });
    }
    // A pulse leaves nothing behind for late threads, so all the waiters must be queued before it.
    KeTestWaitForWaiters(&event, static_cast<ULONG>(c.waiters));
    // The return value is the state before the pulse, 0 for clear.
    EXPECT_EQ(KePulseEvent(&event, 0, FALSE), 0);
    EXPECT_EQ(KeReadStateEvent(&event), 0);
    EXPECT_EQ(KeTestWaiterCount(&event), static_cast<ULONG>(c.waiters - c.released));
    // a thread arriving after the pulse must wait
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    // release the rest
    for (int i = c.released; i < c.waiters; ++i)
        KeSetEvent(&event, 0, FALSE);
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(released.load(), c.waiters);
}

// The name becomes part of the test's name, so it must be unique and free of spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, Pulse,
                         ::testing::Values(PulseCase{"NotificationNoWaiter", NotificationEvent, 0, 0},
                                           PulseCase{"NotificationTwoWaiters", NotificationEvent, 2, 2},
                                           PulseCase{"SynchronizationNoWaiter", SynchronizationEvent, 0, 0},
                                           PulseCase{"SynchronizationTwoWaiters", SynchronizationEvent, 2, 1}),
                         [](const ::testing::TestParamInfo<PulseCase> &i) { return std::string(i.param.name); });

TEST(Events, SynchronizationEventReleasesOneAndStaysClear)
{
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    EXPECT_EQ(KeSetEvent(&event, 0, FALSE), 0);
    EXPECT_EQ(KeReadStateEvent(&event), 1);
    // The successful wait consumes the signal, which is why the next poll times out.
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&event), 0);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);

    KEVENT note;
    KeInitializeEvent(&note, NotificationEvent, TRUE);
    EXPECT_EQ(KeWaitForSingleObject(&note, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    // A notification event isn't consumed by a wait; it stays set until the reset, which returns
    // the old state, 1.
    EXPECT_EQ(KeReadStateEvent(&note), 1);
    EXPECT_EQ(KeResetEvent(&note), 1);
    EXPECT_EQ(KeReadStateEvent(&note), 0);
}

TEST(Events, SetWakesTheWaiterAtOnce)
{
    KEVENT a, b;
    KeInitializeEvent(&a, SynchronizationEvent, FALSE);
    KeInitializeEvent(&b, NotificationEvent, FALSE);
    std::atomic<NTSTATUS> result{STATUS_PENDING};
    std::thread t([&] {
        PVOID objects[2] = {&a, &b};
        result = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
    });
    // A wait on several objects is queued on each of them, so watching b alone shows that the
    // thread is waiting.
    KeTestWaitForWaiters(&b, 1);
    KeSetEvent(&b, 0, FALSE);
    KeResetEvent(&b);  // the waiter was released by the set already
    t.join();
    // The status carries the index of the object that ended the wait; b is at index 1.
    EXPECT_EQ(result.load(), STATUS_WAIT_0 + 1);
}

// A waiter may let its event go as soon as the set (or pulse) released it,
// as a program's call does with the event of its request: the setter no
// longer reads the event after the release (the thread sanitizer, which
// runs this too, sees a read after it race with the freeing).
TEST(Events, AWaiterMayLetItsEventGoOnceReleased)
{
    for (bool pulse : {false, true}) {
        auto *event = new KEVENT;
        KeInitializeEvent(event, NotificationEvent, FALSE);
        std::thread setter([&] {
            KeTestWaitForWaiters(event, 1);
            if (pulse)
                KePulseEvent(event, 0, FALSE);
            else
                KeSetEvent(event, 0, FALSE);
        });
        EXPECT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
        // Deleting before the join means the setter may still be inside its set or pulse call,
        // which is the overlap under test.
        delete event;
        setter.join();
    }
}

TEST(Waits, WaitAllNeedsEveryObject)
{
    KEVENT a, b;
    KeInitializeEvent(&a, SynchronizationEvent, FALSE);
    KeInitializeEvent(&b, SynchronizationEvent, FALSE);
    std::atomic<bool> done{false};
    std::thread t([&] {
        PVOID objects[2] = {&a, &b};
        KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, nullptr, nullptr);
        done = true;
    });
    KeTestWaitForWaiters(&a, 1);
    KeSetEvent(&a, 0, FALSE);
    EXPECT_EQ(KeReadStateEvent(&a), 1);  // not taken while b is clear
    EXPECT_FALSE(done.load());
    KeSetEvent(&b, 0, FALSE);
    t.join();
    EXPECT_TRUE(done.load());
    // Both events are taken together when the wait completes, so neither stays set.
    EXPECT_EQ(KeReadStateEvent(&a), 0);
    EXPECT_EQ(KeReadStateEvent(&b), 0);
}

// ---- mutexes and semaphores ----

TEST(Mutexes, OwnerMayTakeItAgainOthersWait)
{
    KMUTEX m;
    KeInitializeMutex(&m, 0);
    ASSERT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    std::atomic<bool> got{false};
    std::thread other([&] {
        KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr);
        got = true;
        KeReleaseMutex(&m, FALSE);
    });
    KeTestWaitForWaiters(&m, 1);
    KeReleaseMutex(&m, FALSE);
    EXPECT_FALSE(got.load());
    KeReleaseMutex(&m, FALSE);
    other.join();
    EXPECT_TRUE(got.load());
    // A state of 1 means free; the join above makes sure the other thread has released it too.
    EXPECT_EQ(KeReadStateMutex(&m), 1);
}

TEST(Mutexes, FastMutexSerialises)
{
    FAST_MUTEX fm;
    ExInitializeFastMutex(&fm);
    // A plain int on purpose of the test: without exclusion, increments could be lost and the
    // total would fall short of 4 * 200 = 800.
    int counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 200; ++k) {
                ExAcquireFastMutex(&fm);
                EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
                ++counter;
                ExReleaseFastMutex(&fm);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter, 800);
    EXPECT_TRUE(ExTryToAcquireFastMutex(&fm));
    ExReleaseFastMutex(&fm);
}

TEST(Semaphores, CountLimitsTheWaiters)
{
    KSEMAPHORE s;
    // Starts empty with a limit of 2. Releasing 2 returns the earlier count, 0, and then exactly
    // two polls succeed before the third times out.
    KeInitializeSemaphore(&s, 0, 2);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    EXPECT_EQ(KeReleaseSemaphore(&s, 0, 2, FALSE), 0);
    EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
}

// ---- timers and deferred calls ----

struct DpcCount {
    std::atomic<int> calls{0};
    // -1 is no valid level, so it shows that no call has run.
    std::atomic<int> level{-1};
};

void count_dpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto *c = static_cast<DpcCount *>(context);
    // Stored before the count goes up, so whoever sees the new count also sees the level.
    c->level = KeGetCurrentIrql();
    c->calls++;
}

TEST_F(VirtualClock, PeriodicTimerRunsItsDeferredCallEachPeriod)
{
    KTIMER timer;
    KDPC dpc;
    DpcCount count;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, count_dpc, &count);
    LARGE_INTEGER due = relative_ms(100);
    // False because the timer wasn't already queued.
    EXPECT_FALSE(KeSetTimerEx(&timer, due, 100, &dpc));
    ASSERT_EQ(KeTestAdvanceClock(99 * kMs), STATUS_SUCCESS);
    EXPECT_EQ(count.calls.load(), 0);
    EXPECT_FALSE(KeReadStateTimer(&timer));
    // This brings the clock to 350 ms, past the expiries at 100, 200 and 300, hence three calls.
    ASSERT_EQ(KeTestAdvanceClock(251 * kMs), STATUS_SUCCESS);
    EXPECT_EQ(count.calls.load(), 3);
    EXPECT_EQ(count.level.load(), DISPATCH_LEVEL);
    EXPECT_TRUE(KeReadStateTimer(&timer));
    // A periodic timer stays queued after it expires, so the cancel finds it. The second cancel
    // below finds nothing.
    EXPECT_TRUE(KeCancelTimer(&timer));
    ASSERT_EQ(KeTestAdvanceClock(1000 * kMs), STATUS_SUCCESS);
    EXPECT_EQ(count.calls.load(), 3);
    EXPECT_FALSE(KeCancelTimer(&timer));
}

// The deferred calls of a timer (a timer chain, a periodic timer) keep
// coming while the test sleeps on the automatic clock: the clock moves on
// from the deferred-call thread too.
TEST(AutomaticClock, TimerCallsKeepComingWhileTheTestSleeps)
{
    KeTestSetClockMode(KeClockAuto);
    KTIMER timer;
    KDPC dpc;
    DpcCount count;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, count_dpc, &count);
    KeSetTimerEx(&timer, relative_ms(2), 2, &dpc);
    // Calls fall at 2, 4 and so on up to 50 ms, which makes 25. Ending at 51 keeps the test's wake
    // from sharing a deadline with a call.
    LARGE_INTEGER wait = relative_ms(51);
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &wait), STATUS_SUCCESS);
    EXPECT_EQ(count.calls.load(), 25);
    // The timer, its deferred call and the counter live on this stack, so the timer must be
    // stopped before the test returns.
    KeCancelTimer(&timer);
    KeTestSetClockMode(KeClockReal);
}

TEST_F(VirtualClock, ThreadWaitsOnATimer)
{
    KTIMER timer;
    KeInitializeTimerEx(&timer, SynchronizationTimer);
    LARGE_INTEGER due = relative_ms(50);
    KeSetTimer(&timer, due, nullptr);
    std::atomic<bool> woke{false};
    std::thread t([&] {
        KeTestJoinClock();
        KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr);
        woke = true;
        KeTestLeaveClock();
    });
    KeTestWaitForWaiters(&timer, 1);
    // The waiter has no timeout of its own, so the timer's 50 ms is the only deadline to jump to.
    // Being a one-shot, it leaves none for the second jump below.
    ASSERT_EQ(KeTestAdvanceToNextDeadline(), STATUS_SUCCESS);
    t.join();
    EXPECT_TRUE(woke.load());
    EXPECT_FALSE(KeReadStateTimer(&timer));  // a synchronization timer is taken by its waiter
    EXPECT_EQ(KeTestAdvanceToNextDeadline(), STATUS_NOT_FOUND);
}

TEST(Dpcs, QueuedCallRunsOnce)
{
    KDPC dpc;
    DpcCount count;
    KeInitializeDpc(&dpc, count_dpc, &count);
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    // The call runs apart from this thread, so the test lets it finish before reading the count
    // and before dpc goes out of scope.
    KeTestSettle();
    EXPECT_EQ(count.calls.load(), 1);
}

// ---- threads and handles ----

void set_event_and_end(PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
    PsTerminateSystemThread(STATUS_SUCCESS);
    ADD_FAILURE() << "PsTerminateSystemThread returned";
}

TEST(Threads, TerminatedThreadSignalsItsObject)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    HANDLE h;
    ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, set_event_and_end, &event),
              STATUS_SUCCESS);
    PVOID thread;
    ASSERT_EQ(ObReferenceObjectByHandle(h, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&event), 1);
    EXPECT_TRUE(PsIsSystemThread(static_cast<PETHREAD>(thread)));
    // The reference and the handle are released separately; the object could still be queried
    // after the thread had ended because of them.
    ObDereferenceObject(thread);
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(h), STATUS_INVALID_HANDLE);
    EXPECT_EQ(PsTerminateSystemThread(STATUS_SUCCESS), STATUS_INVALID_PARAMETER);  // not a system thread
}

TEST(Threads, HandleChecks)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    HANDLE h;
    ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, set_event_and_end, &done),
              STATUS_SUCCESS);
    // Starts non-null so that the check below proves that a failed lookup clears the output.
    PVOID obj = reinterpret_cast<PVOID>(1);
    EXPECT_EQ(ObReferenceObjectByHandle(h, EVENT_MODIFY_STATE, *ExEventObjectType, KernelMode, &obj, nullptr),
              STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(obj, nullptr);
    // a kernel handle is not a handle of the program side
    EXPECT_EQ(ObReferenceObjectByHandle(h, THREAD_ALL_ACCESS, *PsThreadType, UserMode, &obj, nullptr),
              STATUS_INVALID_HANDLE);
    EXPECT_EQ(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(0x7777), 0, nullptr, KernelMode, &obj, nullptr),
              STATUS_INVALID_HANDLE);
    // an event of the program side, referenced the way a driver takes it
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(ev, nullptr);
    ASSERT_EQ(ObReferenceObjectByHandle(ev, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &obj, nullptr),
              STATUS_SUCCESS);
    EXPECT_TRUE(CloseHandle(ev));  // the driver's reference keeps the event
    KeSetEvent(static_cast<PKEVENT>(obj), 0, FALSE);
    ObDereferenceObject(obj);
    // The thread still uses done, which lives on this stack, so the test waits for it before
    // returning.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    ZwClose(h);
}

TEST(Threads, CreationFailureCanBeInjected)
{
    // Makes the next creation fail. The null context passed below is never used, since no thread
    // starts.
    PsTestFailThreadCreation(1);
    HANDLE h = nullptr;
    EXPECT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, set_event_and_end, nullptr),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(h, nullptr);
}

// The argument carries a number rather than an address, and comes back as the exit code.
DWORD program_thread(LPVOID arg)
{
    Sleep(1);
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(arg));
}

TEST(Threads, ProgramThreadsReportTheirExitCode)
{
    HANDLE t = CreateThread(nullptr, 2048, program_thread, reinterpret_cast<LPVOID>(42), 0, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(CloseHandle(t));
    EXPECT_FALSE(CloseHandle(t));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(ProgramWaits, EventsAndTimeouts)
{
    HANDLE a = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE b = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE both[2] = {a, b};
    // A timeout of 0 polls without blocking. Event a resets itself when a wait takes it; b stays
    // set until reset by hand.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);  // manual reset stays set
    SetEvent(a);
    // Waiting for all succeeds only now that both are set, and it consumes a.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);  // auto reset taken
    HANDLE bad[1] = {reinterpret_cast<HANDLE>(0x5)};
    EXPECT_EQ(WaitForMultipleObjects(1, bad, FALSE, 0), WAIT_FAILED);
    CloseHandle(a);
    CloseHandle(b);
}

// ---- spin locks and levels ----

TEST(SpinLocks, ExcludeAndRaiseTheLevel)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // Not atomic, so the total of 4 * 1000 holds only if the lock excludes the other threads.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 1000; ++k) {
                KIRQL old;
                KeAcquireSpinLock(&lock, &old);
                EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
                ++counter;
                KeReleaseSpinLock(&lock, old);
                EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter, 4000);
}

// The lock isn't recursive: the second acquire comes from the thread that already holds it.
void take_twice()
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL a;
    KIRQL b;
    KeAcquireSpinLock(&lock, &a);
    KeAcquireSpinLock(&lock, &b);
}

void release_unowned()
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KeReleaseSpinLock(&lock, PASSIVE_LEVEL);
}

// Holding the lock keeps the thread at DISPATCH_LEVEL, where blocking isn't allowed, so the delay
// itself is the misuse.
void wait_under_spin_lock()
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    LARGE_INTEGER t = relative_ms(1);
    KeDelayExecutionThread(KernelMode, FALSE, &t);
}

void release_unowned_mutex()
{
    KMUTEX m;
    KeInitializeMutex(&m, 0);
    KeReleaseMutex(&m, FALSE);
}

TEST(SpinLocksDeathTest, MisuseStops)
{
    // This style runs each death test in a freshly started process instead of only forking, which
    // matters when threads may exist. Each call must end the process with the matching stop code
    // in its error output.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(take_twice(), "STOP: 0x0000000F");
    EXPECT_DEATH(release_unowned(), "STOP: 0x00000010");
    EXPECT_DEATH(wait_under_spin_lock(), "STOP: 0x0000000A");
    EXPECT_DEATH(release_unowned_mutex(), "STOP: 0x00000011");
}

}  // namespace
