// The dispatcher: waits on events, mutexes, semaphores, timers and threads,
// the one clock (real or virtual), timers with their deferred calls, threads,
// interrupt levels and spin locks.
//
// One lock guards every dispatcher object and the clock, as on the original
// platform. A waiting thread parks on its own condition variable; whoever makes
// an object signalled releases the waiters under the lock and marks them
// runnable at once, so that the virtual clock always knows which of the
// taking-part threads are blocked.
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "kinternal.h"

using Clock = std::chrono::steady_clock;

namespace orvk {

// One wait's link to one object. The entry sits on the object's wait list from the moment the
// thread blocks until satisfy unlinks it, and index is what a WaitAny caller gets back, added to
// STATUS_WAIT_0.
struct WaitBlockI {
    LIST_ENTRY entry;
    WaitContext *wait;
    DISPATCHER_HEADER *object;
    ULONG index;
};

// State of one blocked wait. It lives on the stack of wait_objects, so each pointer to it (wait
// lists, the timed map, thread->wait) must be gone before that function returns.
struct WaitContext {
    PKTHREAD thread = nullptr;
    WAIT_TYPE type = WaitAny;
    ULONG count = 0;
    // Set once by satisfy, and the condition the parked thread loops on. A wake-up of the
    // condition variable without it means nothing.
    bool satisfied = false;
    NTSTATUS status = STATUS_SUCCESS;
    bool in_timed = false;
    // Copy of the key in Dispatcher::timed, valid while in_timed is true, so that a wait ended by
    // its object can erase its own deadline.
    std::pair<uint64_t, uint64_t> key{0, 0};
    WaitBlockI blocks[MAXIMUM_WAIT_OBJECTS];
};

namespace {

// One pending deadline. Exactly one pointer is set: wait for a thread waiting on the virtual
// clock, timer for an armed KTIMER. fire_due picks its branch by testing wait.
struct TimedEntry {
    WaitContext *wait;
    PKTIMER timer;
};

struct Dispatcher {
    std::mutex lock;
    std::condition_variable settle_cv;
    // Pending deadlines ordered by interrupt time, then by sequence number, so the front is the
    // next to fire and two entries with equal deadlines still get distinct keys.
    std::map<std::pair<uint64_t, uint64_t>, TimedEntry> timed;
    uint64_t sequence = 0;
    KE_CLOCK_MODE mode = KeClockReal;
    // Current time in 100 ns units for the modes other than KeClockReal. In real mode it is not
    // read as the time and is refilled when the mode changes.
    uint64_t virtual_now = 0;
    // The moment that counts as interrupt time 0 in real mode. Going back from virtual to real
    // time moves it, so that the count continues without a jump.
    Clock::time_point start = Clock::now();
    int64_t system_base = 0;  // system time at interrupt time 0
    // The wall clock as a test set it: its time at interrupt time wall_at.
    bool wall_set = false;
    int64_t wall_base = 0;
    uint64_t wall_at = 0;
    // Threads the virtual clock has to wait for, and how many of them are blocked. Invariant under
    // the lock: blocked counts the threads that have both participant and blocked set, so a change
    // to either flag must adjust it.
    int participants = 0;
    int blocked = 0;
    // deferred calls
    LIST_ENTRY dpc_queue;
    // Null until ensure_dpc_thread has recorded the thread. That thread runs the deferred calls
    // and, in real mode, also fires the timers.
    PKTHREAD dpc_thread = nullptr;
    std::condition_variable dpc_cv;
    // threads
    std::atomic<ULONG> running_system_threads{0};
    std::atomic<uint64_t> next_thread_id{1};
    // Countdown for a forced failure in start_thread; 0 turns it off. Each start counts, the DPC
    // thread's own included.
    ULONG fail_thread_nth = 0;

    Dispatcher()
    {
        InitializeListHead(&dpc_queue);
        system_base = time_of_day();
    }

    // The machine's time of day in system time units.
    static int64_t time_of_day()
    {
        using namespace std::chrono;
        // 100 ns units between 1601-01-01 and 1970-01-01.
        constexpr int64_t kEpochDelta = 116444736000000000LL;
        // The system clock counts from 1970, so nanoseconds are cut to 100 ns units and then
        // shifted to the 1601 epoch.
        return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100 + kEpochDelta;
    }
};

Dispatcher &disp() { return *leaky_singleton<Dispatcher>(); }

// Set for threads made by start_thread, from trampoline until thread_end. Other threads get their
// record through current_thread.
thread_local PKTHREAD tls_current = nullptr;

uint64_t real_now(const Dispatcher &d)
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - d.start).count() / 100);
}

uint64_t now_locked(const Dispatcher &d) { return d.mode == KeClockReal ? real_now(d) : d.virtual_now; }

// Inverse of real_now: turns an interrupt time into a point that a condition variable can wait
// for. A deadline of 10000 units is start plus 1 ms.
Clock::time_point real_point(const Dispatcher &d, uint64_t deadline)
{
    return d.start + std::chrono::nanoseconds(static_cast<int64_t>(deadline) * 100);
}

// Guards wait_objects against memory that is not a dispatcher object, by accepting just the types
// that signalled and consume can handle.
bool is_waitable(const DISPATCHER_HEADER *h)
{
    switch (h->Type) {
    case EventNotificationObject:
    case EventSynchronizationObject:
    case MutantObject:
    case SemaphoreObject:
    case ThreadObject:
    case TimerNotificationObject:
    case TimerSynchronizationObject:
        return true;
    default:
        return false;
    }
}

// Tells whether this thread could take the object now. The answer depends on the thread for a
// mutex alone: its owner may take it again while the state is 0 or below.
bool signalled(const DISPATCHER_HEADER *h, PKTHREAD thread)
{
    if (h->Type == MutantObject) {
        auto *m = reinterpret_cast<const KMUTANT *>(h);
        return h->SignalState > 0 || m->OwnerThread == thread;
    }
    return h->SignalState > 0;
}

// Applies the effect of a successful wait. Call it only after signalled returned true under the
// same hold of the lock.
void consume(DISPATCHER_HEADER *h, PKTHREAD thread)
{
    switch (h->Type) {
    case EventSynchronizationObject:
    case TimerSynchronizationObject:
        h->SignalState = 0;
        break;
    case SemaphoreObject:
        h->SignalState--;
        break;
    case MutantObject: {
        auto *m = reinterpret_cast<KMUTANT *>(h);
        // Recursion drives the state below zero: the first take goes 1 to 0, a second by the owner
        // 0 to -1. KeReleaseMutex counts back up the same way.
        h->SignalState--;
        m->OwnerThread = thread;
        break;
    }
    // Notification events, notification timers and ended threads stay signalled, so any number of
    // waiters pass.
    default:
        break;
    }
}

// Called by the releasing side, not by the woken thread. Between the release and the moment the
// thread really runs, the virtual clock would otherwise still see it as blocked and could move on.
// The flag test makes a repeated call harmless to the count.
void mark_runnable(Dispatcher &d, PKTHREAD t)
{
    if (t->blocked) {
        t->blocked = false;
        if (t->participant)
            d.blocked--;
    }
}

void mark_blocked(Dispatcher &d, PKTHREAD t)
{
    if (!t->blocked) {
        t->blocked = true;
        if (t->participant)
            d.blocked++;
    }
    // Wakes settle and KeTestWaitForWaiters, which both recheck their conditions when a thread
    // blocks. It is sent even if the thread was already marked.
    d.settle_cv.notify_all();
}

// Ends a wait with the given status. The caller holds the lock and has already consumed the
// objects where the wait succeeded.
void satisfy(Dispatcher &d, WaitContext *wc, NTSTATUS status)
{
    // The first result stands, so a deadline that comes due after an object released the wait
    // cannot overwrite its status.
    if (wc->satisfied)
        return;
    wc->satisfied = true;
    wc->status = status;
    // All blocks are unlinked, not just the one that fired: the other objects would otherwise keep
    // pointers into a stack frame that is about to disappear.
    for (ULONG i = 0; i < wc->count; ++i)
        RemoveEntryList(&wc->blocks[i].entry);
    if (wc->in_timed) {
        // fire_due relies on this erase to make progress, because it does not remove wait entries
        // itself.
        d.timed.erase(wc->key);
        wc->in_timed = false;
    }
    mark_runnable(d, wc->thread);
    wc->thread->cv.notify_one();
}

// Releases the waiters an object now satisfies, oldest first.
void wake_object(Dispatcher &d, DISPATCHER_HEADER *h)
{
    bool progress = true;
    // After each release the scan restarts at the head, since satisfy has unlinked entries,
    // possibly the current one and its neighbours. The loop ends when a full pass releases nobody:
    // a semaphore raised to 2 with three single waiters releases the two oldest, then finds the
    // state at 0.
    while (progress) {
        progress = false;
        for (PLIST_ENTRY e = h->WaitListHead.Flink; e != &h->WaitListHead; e = e->Flink) {
            auto *b = CONTAINING_RECORD(e, WaitBlockI, entry);
            WaitContext *wc = b->wait;
            PKTHREAD t = wc->thread;
            // Skips rather than stops, because for a mutex the answer can differ from one waiting
            // thread to the next.
            if (!signalled(h, t))
                continue;
            if (wc->type == WaitAny) {
                consume(h, t);
                satisfy(d, wc, STATUS_WAIT_0 + static_cast<NTSTATUS>(b->index));
                progress = true;
                break;
            }
            // A WaitAll takes nothing until each of its objects is available in the same instant.
            // If one is missing, the wait stays queued, holds nothing, and younger waiters get
            // their chance.
            bool all = true;
            for (ULONG i = 0; i < wc->count && all; ++i)
                all = signalled(wc->blocks[i].object, t);
            if (all) {
                for (ULONG i = 0; i < wc->count; ++i)
                    consume(wc->blocks[i].object, t);
                satisfy(d, wc, STATUS_SUCCESS);
                progress = true;
                break;
            }
        }
    }
}

void ensure_dpc_thread(Dispatcher &d);

// Puts a deferred call on the queue; the lock must be held. queued reports whether this call did
// it.
void queue_dpc_locked(Dispatcher &d, PKDPC dpc, PVOID a1, PVOID a2, bool *queued)
{
    *queued = false;
    // A non-null DpcData means already queued. A second request is dropped, and the arguments of
    // the first one stay in place.
    if (dpc->DpcData != nullptr)
        return;
    dpc->SystemArgument1 = a1;
    dpc->SystemArgument2 = a2;
    dpc->DpcData = &d.dpc_queue;
    InsertTailList(&d.dpc_queue, &dpc->DpcListEntry);
    *queued = true;
    // Counts the DPC thread as running from this moment, so that the virtual clock cannot pass the
    // time at which the call was queued before the call has run.
    if (d.dpc_thread != nullptr)
        mark_runnable(d, d.dpc_thread);
    d.dpc_cv.notify_all();
}

void insert_timer(Dispatcher &d, PKTIMER timer, uint64_t deadline)
{
    // DueTime holds the absolute interrupt time here, whatever form the caller gave. remove_timer
    // and the periodic re-arm depend on that.
    timer->DueTime.QuadPart = deadline;
    timer->Sequence = static_cast<ULONG>(++d.sequence);
    // The key is built from the value stored in timer->Sequence, so that remove_timer can rebuild
    // exactly the same key from the timer's own fields.
    d.timed.emplace(std::make_pair(deadline, static_cast<uint64_t>(timer->Sequence)), TimedEntry{nullptr, timer});
    timer->Header.Inserted = 1;
    // The DPC thread may be sleeping towards a later deadline, or towards none, and has to look at
    // the front of the map again.
    d.dpc_cv.notify_all();
}

bool remove_timer(Dispatcher &d, PKTIMER timer)
{
    // Inserted is true just while the map holds an entry for this timer. The result tells
    // KeSetTimerEx and KeCancelTimer whether it was still pending.
    if (!timer->Header.Inserted)
        return false;
    d.timed.erase(std::make_pair(static_cast<uint64_t>(timer->DueTime.QuadPart),
                                 static_cast<uint64_t>(timer->Sequence)));
    timer->Header.Inserted = 0;
    return true;
}

// Signals the timer, re-arms it if periodic and queues its deferred call. The caller must already
// have removed the entry from the timed map.
void expire_timer(Dispatcher &d, PKTIMER timer)
{
    timer->Header.Inserted = 0;
    timer->Header.SignalState = 1;
    wake_object(d, &timer->Header);
    // The next deadline is counted from the planned one, not from the current time, so late firing
    // does not add up. Period is in milliseconds: due at 50000 with a period of 10 gives 50000 +
    // 10 * 10000 = 150000.
    if (timer->Period > 0)
        insert_timer(d, timer, static_cast<uint64_t>(timer->DueTime.QuadPart) +
                                   static_cast<uint64_t>(timer->Period) * 10000u);
    if (timer->Dpc != nullptr) {
        bool queued;
        // If the call from an earlier expiry is still waiting in the queue, this one merges into
        // it and the queued result is ignored.
        queue_dpc_locked(d, timer->Dpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(timer->DueTime.QuadPart)),
                         nullptr, &queued);
    }
}

// Fires every pending wait and timer whose deadline is at or before t.
void fire_due(Dispatcher &d, uint64_t t)
{
    // The front is read afresh each round because firing changes the map. A periodic timer that is
    // behind fires once per missed period: due at 10000 with a 1 ms period and t at 35000, it
    // fires for 10000, 20000 and 30000, and stays armed for 40000.
    while (!d.timed.empty() && d.timed.begin()->first.first <= t) {
        auto it = d.timed.begin();
        TimedEntry e = it->second;
        if (e.wait != nullptr) {
            satisfy(d, e.wait, STATUS_TIMEOUT);
        } else {
            // Erased before expire_timer runs, which may insert the same timer again under a new
            // key. The copy in e keeps the pointer usable after the iterator is gone.
            d.timed.erase(it);
            e.timer->Header.Inserted = 0;
            expire_timer(d, e.timer);
        }
    }
}

// In automatic mode, jumps the clock to the next deadline once all taking-part threads are
// blocked. With deadlines at 500 and 800 it goes to 500, and on to 800 only if that released
// nobody.
void maybe_auto_advance(Dispatcher &d)
{
    if (d.mode != KeClockAuto)
        return;
    int rounds = 0;
    while (d.participants > 0 && d.blocked >= d.participants && !d.timed.empty()) {
        uint64_t next = d.timed.begin()->first.first;
        // A timer may have been armed for a time that is already past; the clock must not run
        // backwards for it.
        if (next > d.virtual_now)
            d.virtual_now = next;
        fire_due(d, next);
        // A periodic timer without waiters or a deferred call would keep this loop going for good
        // with the lock held, so it gives up after a bounded number of rounds.
        if (++rounds > 100000) {
            DbgPrint("ke: the automatic clock keeps firing timers that release nobody\n");
            break;
        }
    }
}

// Waits until all taking-part threads other than the caller are blocked. The caller is running, so
// it is left out: with 3 participants including the caller, 2 blocked are enough, while a caller
// that does not take part waits for all 3. The lock is released during the wait.
void settle(Dispatcher &d, std::unique_lock<std::mutex> &lk, PKTHREAD self)
{
    d.settle_cv.wait(lk, [&] {
        int others = d.participants - ((self->participant && !self->blocked) ? 1 : 0);
        return d.blocked >= others;
    });
}

// Closes a thread's record: signals it, takes it off the clock and drops a reference. It runs on
// the ending thread itself, and t may be destroyed by the time it returns.
void thread_end(PKTHREAD t, NTSTATUS status, DWORD code)
{
    Dispatcher &d = disp();
    if (t->irql != PASSIVE_LEVEL)
        DbgPrint("ke: thread %llu ends at raised level %u\n", static_cast<unsigned long long>(t->id), t->irql);
    {
        std::lock_guard<std::mutex> hold(d.lock);
        // Counted down before the object is signalled: whoever waited for
        // the thread sees it gone from the count.
        if (t->counted) {
            t->counted = false;
            d.running_system_threads--;
        }
        t->ended = true;
        t->exit_status = status;
        t->user_exit_code = code;
        t->Header.SignalState = 1;
        // Waiters are released, and so marked runnable, before the clock check below; otherwise
        // the clock could jump although a thread has just been given work.
        wake_object(d, &t->Header);
        if (t->participant) {
            t->participant = false;
            d.participants--;
        }
        d.settle_cv.notify_all();
        // This thread may have been the last one running, in which case those left are all blocked
        // and the automatic clock has to move now.
        maybe_auto_advance(d);
    }
    // Cleared before the reference is dropped, because that may destroy the record the pointer
    // refers to.
    tls_current = nullptr;
    ObDereferenceObject(t);
}

void *trampoline(void *arg)
{
    auto t = static_cast<PKTHREAD>(arg);
    // Has to come before the start routine, so that current_thread finds this record instead of
    // making an implicit one.
    tls_current = t;
    if (t->user) {
        DWORD code = t->user_start(t->start_context);
        thread_end(t, STATUS_SUCCESS, code);
    } else {
        t->start(t->start_context);
        thread_end(t, STATUS_SUCCESS, 0);
    }
    return nullptr;
}

// Runs the destructor without freeing memory, matching the placement new in new_thread_record on
// storage from ob_create.
void destroy_thread(void *body) { static_cast<PKTHREAD>(body)->~_KTHREAD(); }

PKTHREAD new_thread_record()
{
    void *mem = ob_create(&thread_type, sizeof(_KTHREAD), 0);
    auto t = new (mem) _KTHREAD();
    init_dispatcher_header(&t->Header, ThreadObject, 0);
    // The counter is atomic, so records can be made without the dispatcher lock.
    t->id = disp().next_thread_id++;
    return t;
}

// Owner of the record for a thread this code did not start. As a thread-local object, its
// destructor gives such a thread the same ending as others: waiters on it are released and it
// leaves the clock.
struct ImplicitThread {
    PKTHREAD thread = nullptr;
    ~ImplicitThread();
};
thread_local ImplicitThread tls_implicit;
// Set once the thread's record has ended with its thread-local objects: code
// that still runs on the thread after that (the destructors of statics on the
// main thread, which run after its thread-local objects) gets a record of its
// own, kept for the rest of the thread's life.
thread_local bool tls_implicit_ended = false;
thread_local PKTHREAD tls_late = nullptr;

ImplicitThread::~ImplicitThread()
{
    if (thread != nullptr)
        thread_end(thread, STATUS_SUCCESS, 0);
    thread = nullptr;
    // From here on current_thread must not touch tls_implicit, whose lifetime is over.
    tls_implicit_ended = true;
}

// Body of the DPC thread. Each round runs one queued call, or else fires due timers in real mode,
// or else sleeps. Calls go first, so the queue is drained before any further timer fires.
void dpc_loop(PVOID)
{
    Dispatcher &d = disp();
    PKTHREAD self = tls_current;
    std::unique_lock<std::mutex> lk(d.lock);
    for (;;) {
        if (!IsListEmpty(&d.dpc_queue)) {
            PLIST_ENTRY e = RemoveHeadList(&d.dpc_queue);
            PKDPC dpc = CONTAINING_RECORD(e, KDPC, DpcListEntry);
            // Cleared before the routine runs, so that the routine or another thread can queue the
            // same object again.
            dpc->DpcData = nullptr;
            // All fields are copied under the lock: once it is released, the object may be queued
            // again with new arguments.
            PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
            PVOID ctx = dpc->DeferredContext, a1 = dpc->SystemArgument1, a2 = dpc->SystemArgument2;
            // The routine runs without the lock, since it will typically set events or queue
            // calls, and those take the lock themselves.
            lk.unlock();
            // At this level wait_objects stops the program on any wait that has a timeout other
            // than zero, so a deferred call can poll but not block.
            self->irql = DISPATCH_LEVEL;
            routine(dpc, ctx, a1, a2);
            if (self->irql != DISPATCH_LEVEL)
                DbgPrint("ke: a deferred call changed the level to %u\n", self->irql);
            self->irql = PASSIVE_LEVEL;
            lk.lock();
            continue;
        }
        // In real mode nobody else fires timers, so this thread sleeps until the earliest
        // deadline. In the virtual modes the map is worked off by advance or maybe_auto_advance
        // instead.
        if (d.mode == KeClockReal && !d.timed.empty()) {
            uint64_t next = d.timed.begin()->first.first;
            if (next <= real_now(d)) {
                fire_due(d, real_now(d));
                continue;
            }
            mark_blocked(d, self);
            maybe_auto_advance(d);
            d.dpc_cv.wait_until(lk, real_point(d, next));
        } else {
            mark_blocked(d, self);
            maybe_auto_advance(d);
            // The advance may have fired a timer whose deferred call is for
            // this very thread: its wake-up came before the wait.
            if (IsListEmpty(&d.dpc_queue))
                d.dpc_cv.wait(lk);
        }
        // Needed after wake-ups that did not come from queue_dpc_locked, such as a passed deadline
        // or a newly armed timer. Where the waker has already marked the thread, it does nothing.
        mark_runnable(d, self);
    }
}

// Starts the DPC thread on first use. start_thread takes the dispatcher lock, which is not
// recursive, so callers must do this before they lock.
void ensure_dpc_thread(Dispatcher &d)
{
    // called without the dispatcher lock
    {
        std::lock_guard<std::mutex> hold(d.lock);
        if (d.dpc_thread != nullptr)
            return;
    }
    static std::once_flag once;
    // Several threads can pass the check above together; call_once lets one of them start the
    // thread and makes the others wait until it is recorded.
    std::call_once(once, [&] {
        PKTHREAD t = nullptr;
        NTSTATUS s = start_thread(&t, false, dpc_loop, nullptr, nullptr);
        if (!NT_SUCCESS(s)) {
            std::fprintf(stderr, "ke: cannot start the DPC thread\n");
            std::abort();
        }
        std::lock_guard<std::mutex> hold(d.lock);
        d.dpc_thread = t;  // keeps the creation reference for good
        d.dpc_cv.notify_all();
    });
}

// Turns a timeout into an absolute interrupt time. Negative values are relative, others are
// absolute system time; false means the time has already come. Callers deal with a value of zero
// themselves.
bool deadline_of(Dispatcher &d, PLARGE_INTEGER timeout, uint64_t now, uint64_t *deadline)
{
    LONGLONG v = timeout->QuadPart;
    if (v < 0) {
        // LLONG_MIN has no positive counterpart, so it is cut to the largest value. The sum below
        // is likewise held at UINT64_MAX instead of wrapping. Normal case: -10000 at time 50000
        // gives 60000.
        uint64_t rel = v == LLONG_MIN ? static_cast<uint64_t>(LLONG_MAX) : static_cast<uint64_t>(-v);
        *deadline = now + rel < now ? UINT64_MAX : now + rel;
        return true;
    }
    // With system_base 1000000, a timeout of 1000500 means interrupt time 500. If now is already
    // 600, nothing is left to wait for.
    int64_t abs_interrupt = v - d.system_base;
    if (abs_interrupt <= static_cast<int64_t>(now))
        return false;  // already due
    *deadline = static_cast<uint64_t>(abs_interrupt);
    return true;
}

}  // namespace

std::mutex &dispatch_lock() { return disp().lock; }

// Takes the dispatcher lock, so code that already holds it must use now_locked instead.
uint64_t interrupt_time()
{
    Dispatcher &d = disp();
    std::lock_guard<std::mutex> hold(d.lock);
    return now_locked(d);
}

// Makes the wait list empty without releasing anyone and takes no lock, so it is meant for an
// object that no thread is using or waiting on.
void init_dispatcher_header(DISPATCHER_HEADER *h, UCHAR type, LONG state)
{
    h->Type = type;
    h->Reserved1 = 0;
    h->Size = 0;
    h->Inserted = 0;
    h->SignalState = state;
    InitializeListHead(&h->WaitListHead);
}

ObjectType thread_type{"Thread", destroy_thread};

// Finds or makes the calling thread's record. Started threads have tls_current, foreign threads
// get an implicit record on their first call, and calls made after that one has ended get the late
// record.
PKTHREAD current_thread()
{
    if (tls_current != nullptr)
        return tls_current;
    if (tls_implicit_ended) {
        if (tls_late == nullptr) {
            tls_late = new_thread_record();
            tls_late->implicit = true;
        }
        return tls_late;
    }
    if (tls_implicit.thread == nullptr) {
        PKTHREAD t = new_thread_record();
        t->implicit = true;
        tls_implicit.thread = t;
    }
    return tls_implicit.thread;
}

// Starts a detached thread. On success the caller owns the creation reference and must drop it;
// the thread drops its own in thread_end.
NTSTATUS start_thread(PKTHREAD *thread, bool user, PKSTART_ROUTINE start, PVOID context,
                      LPTHREAD_START_ROUTINE user_start, bool counted)
{
    Dispatcher &d = disp();
    {
        std::lock_guard<std::mutex> hold(d.lock);
        // Counts down per call: with 3, the first two starts go through and the third fails, after
        // which the value is 0 and the hook is off.
        if (d.fail_thread_nth != 0 && --d.fail_thread_nth == 0)
            return STATUS_INSUFFICIENT_RESOURCES;
    }
    PKTHREAD t = new_thread_record();
    t->system = true;
    t->user = user;
    t->start = start;
    t->start_context = context;
    t->user_start = user_start;
    ObReferenceObject(t);  // the running thread's reference
    {
        // The thread is counted before it exists. Otherwise the virtual clock could move on
        // between its creation and its first instruction, and a very short thread could count
        // itself out before it was counted in.
        std::lock_guard<std::mutex> hold(d.lock);
        t->participant = true;
        d.participants++;
        t->counted = counted;
        if (counted)
            d.running_system_threads++;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins these threads; their end is seen by waiting on the thread object.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t id;
    int rc = pthread_create(&id, &attr, trampoline, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        {
            std::lock_guard<std::mutex> hold(d.lock);
            if (t->counted) {
                t->counted = false;
                d.running_system_threads--;
            }
            t->participant = false;
            d.participants--;
            d.settle_cv.notify_all();
        }
        // One for the creation reference and one for the reference of the thread that did not come
        // to run.
        ObDereferenceObject(t);
        ObDereferenceObject(t);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *thread = t;
    return STATUS_SUCCESS;
}

// Common path of all waits. It first tries to take the objects at once, then queues a WaitContext
// and parks. With count 0 it is a plain sleep that just the timeout can end.
NTSTATUS wait_objects(ULONG count, PVOID *objects, WAIT_TYPE type, PLARGE_INTEGER timeout)
{
    Dispatcher &d = disp();
    PKTHREAD self = current_thread();
    // A zero timeout is a poll: it cannot block and is therefore allowed at raised levels.
    bool zero_timeout = timeout != nullptr && timeout->QuadPart == 0;
    if (self->irql >= DISPATCH_LEVEL && !zero_timeout)
        KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, 0, self->irql, 0, 0);
    if (count > MAXIMUM_WAIT_OBJECTS)
        KeBugCheckEx(0x0C /* MAXIMUM_WAIT_OBJECTS_EXCEEDED */, count, 0, 0, 0);
    for (ULONG i = 0; i < count; ++i) {
        auto *h = static_cast<DISPATCHER_HEADER *>(objects[i]);
        if (h == nullptr || !is_waitable(h))
            KeBugCheckEx(INVALID_DATA_ACCESS_TRAP, reinterpret_cast<ULONG_PTR>(h), i, 0, 0);
    }

    std::unique_lock<std::mutex> lk(d.lock);
    auto hdr = [&](ULONG i) { return static_cast<DISPATCHER_HEADER *>(objects[i]); };
    if (count > 0) {
        if (type == WaitAny) {
            // The lowest signalled index wins and just that object is consumed. If objects 1 and 2
            // are both signalled, the result is STATUS_WAIT_0 + 1 and object 2 stays as it is.
            for (ULONG i = 0; i < count; ++i) {
                if (signalled(hdr(i), self)) {
                    consume(hdr(i), self);
                    return STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
                }
            }
        } else {
            bool all = true;
            for (ULONG i = 0; i < count && all; ++i)
                all = signalled(hdr(i), self);
            if (all) {
                for (ULONG i = 0; i < count; ++i)
                    consume(hdr(i), self);
                return STATUS_SUCCESS;
            }
        }
    }
    uint64_t now = now_locked(d);
    uint64_t deadline = 0;
    bool timed = timeout != nullptr;
    if (timed) {
        // Tested after the objects, so an object that is available is taken even with a zero or
        // past timeout.
        if (zero_timeout || !deadline_of(d, timeout, now, &deadline))
            return STATUS_TIMEOUT;
    }

    WaitContext wc;
    wc.thread = self;
    wc.type = type;
    wc.count = count;
    for (ULONG i = 0; i < count; ++i) {
        wc.blocks[i].wait = &wc;
        wc.blocks[i].object = hdr(i);
        wc.blocks[i].index = i;
        InsertTailList(&hdr(i)->WaitListHead, &wc.blocks[i].entry);
    }
    bool real_timed = false;
    if (timed) {
        // On the real clock the thread times its own sleep on its condition variable. On a virtual
        // clock the deadline goes into the map, where advancing the clock finds it.
        if (d.mode == KeClockReal) {
            real_timed = true;
        } else {
            wc.key = std::make_pair(deadline, ++d.sequence);
            d.timed.emplace(wc.key, TimedEntry{&wc, nullptr});
            wc.in_timed = true;
        }
    }
    self->wait = &wc;
    // Comes after the blocks are linked and the deadline is entered, because whoever is woken by
    // it inspects both.
    mark_blocked(d, self);
    // May end this very wait: if this is the last running participant and it sleeps for 500 units,
    // the clock jumps by 500 right here, satisfied is already true and the loop below is skipped.
    maybe_auto_advance(d);
    while (!wc.satisfied) {
        if (real_timed) {
            // A timeout counts only if no object released the wait in the meantime and the
            // deadline has really been reached on the dispatcher's own clock.
            if (self->cv.wait_until(lk, real_point(d, deadline)) == std::cv_status::timeout && !wc.satisfied &&
                real_now(d) >= deadline)
                satisfy(d, &wc, STATUS_TIMEOUT);
        } else {
            self->cv.wait(lk);
        }
    }
    self->wait = nullptr;
    return wc.status;
}

}  // namespace orvk

using namespace orvk;

// ---- levels ----

extern "C" KIRQL KeGetCurrentIrql(VOID) { return current_thread()->irql; }

// The level is a field of the calling thread's record, so no lock is needed. Raising to the same
// level is allowed. The third bug check parameter tells which of the level checks in this code
// failed.
extern "C" VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql)
{
    PKTHREAD t = current_thread();
    if (NewIrql < t->irql)
        KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, NewIrql, t->irql, 1, 0);
    *OldIrql = t->irql;
    t->irql = NewIrql;
}

extern "C" VOID KeLowerIrql(KIRQL NewIrql)
{
    PKTHREAD t = current_thread();
    if (NewIrql > t->irql)
        KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, NewIrql, t->irql, 2, 0);
    t->irql = NewIrql;
}

extern "C" KIRQL KeRaiseIrqlToDpcLevel(VOID)
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

// Prints the stop line and aborts. It does not return, and the callers' checks depend on that.
extern "C" VOID KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4)
{
    char text[200];
    std::snprintf(text, sizeof text, "*** STOP: 0x%08X (0x%llX, 0x%llX, 0x%llX, 0x%llX)\n", BugCheckCode,
                  static_cast<unsigned long long>(P1), static_cast<unsigned long long>(P2),
                  static_cast<unsigned long long>(P3), static_cast<unsigned long long>(P4));
    DbgPrint("%s", text);
    std::fputs(text, stderr);
    // abort need not write out buffered output, so it is flushed first.
    std::fflush(stderr);
    std::abort();
}

// ---- spin locks ----

namespace {

// The value of a held lock word: the record's address with the low bit set, which alignment leaves
// free. It is never 0, the value of a free lock.
ULONG_PTR lock_owner_tag() { return reinterpret_cast<ULONG_PTR>(current_thread()) | 1u; }

void spin_acquire(PKSPIN_LOCK lock)
{
    ULONG_PTR me = lock_owner_tag();
    std::atomic_ref<ULONG_PTR> word(*lock);
    unsigned spins = 0;
    for (;;) {
        ULONG_PTR expected = 0;
        // The weak exchange can fail on a free lock. expected is then 0, which matches no owner,
        // and the loop just tries again.
        if (word.compare_exchange_weak(expected, me, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        // Spinning on a lock held by the same thread would never end, so this stops with a message
        // instead.
        if (expected == me)
            KeBugCheckEx(SPIN_LOCK_ALREADY_OWNED, reinterpret_cast<ULONG_PTR>(lock), 0, 0, 0);
        // The holder may not be on a processor at all, so after 64 failed tries each further one
        // gives up the time slice.
        if (++spins > 64)
            std::this_thread::yield();
    }
}

void spin_release(PKSPIN_LOCK lock)
{
    std::atomic_ref<ULONG_PTR> word(*lock);
    // A relaxed read is enough: the word can equal this thread's tag only if this thread wrote it.
    if (word.load(std::memory_order_relaxed) != lock_owner_tag())
        KeBugCheckEx(SPIN_LOCK_NOT_OWNED, reinterpret_cast<ULONG_PTR>(lock), 0, 0, 0);
    // Pairs with the acquire in spin_acquire, so the next holder sees what was written under the
    // lock.
    word.store(0, std::memory_order_release);
}

}  // namespace

extern "C" VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock) { std::atomic_ref<ULONG_PTR>(*SpinLock).store(0); }

extern "C" VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql)
{
    // Raised before the lock is taken, so a thread holding it is already at the level where
    // blocking waits are refused. Release undoes the two steps in reverse order.
    KeRaiseIrql(DISPATCH_LEVEL, OldIrql);
    spin_acquire(SpinLock);
}

extern "C" VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql)
{
    spin_release(SpinLock);
    KeLowerIrql(NewIrql);
}

// For callers already at the level, such as deferred calls. The level is checked but not changed,
// and the matching release leaves it alone too.
extern "C" VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock)
{
    if (KeGetCurrentIrql() < DISPATCH_LEVEL)
        KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, reinterpret_cast<ULONG_PTR>(SpinLock), KeGetCurrentIrql(), 3, 0);
    spin_acquire(SpinLock);
}

extern "C" VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) { spin_release(SpinLock); }

// ---- events ----

extern "C" VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State)
{
    init_dispatcher_header(&Event->Header,
                           Type == NotificationEvent ? EventNotificationObject : EventSynchronizationObject,
                           State ? 1 : 0);
}

// Signals the event and releases waiters, returning the state from before the call. For a
// synchronization event a released waiter consumes the signal at once, so the state may be 0 again
// when the lock is dropped.
extern "C" LONG KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN)
{
    Dispatcher &d = disp();
    LONG previous;
    bool forward;
    {
        std::lock_guard<std::mutex> hold(d.lock);
        forward = forwarded(Event);
        previous = Event->Header.SignalState;
        Event->Header.SignalState = 1;
        wake_object(d, &Event->Header);
    }
    // Whether to forward is asked under the lock, but the forwarding itself happens after the lock
    // is released.
    if (forward)
        forward_event(Event, IO_HOST_EVENT_SET);
    return previous;
}

extern "C" LONG KePulseEvent(PRKEVENT Event, KPRIORITY, BOOLEAN)
{
    Dispatcher &d = disp();
    LONG previous;
    bool forward;
    {
        std::lock_guard<std::mutex> hold(d.lock);
        forward = forwarded(Event);
        previous = Event->Header.SignalState;
        Event->Header.SignalState = 1;
        wake_object(d, &Event->Header);
        // Set, release and reset happen in one hold of the lock, so threads that start waiting
        // later cannot see the signal. Waiters present now get it: all single waits on a
        // notification event, one on a synchronization event.
        Event->Header.SignalState = 0;
    }
    if (forward)
        forward_event(Event, IO_HOST_EVENT_PULSE);
    return previous;
}

extern "C" LONG KeResetEvent(PRKEVENT Event)
{
    Dispatcher &d = disp();
    LONG previous;
    bool forward;
    {
        std::lock_guard<std::mutex> hold(d.lock);
        forward = forwarded(Event);
        previous = Event->Header.SignalState;
        Event->Header.SignalState = 0;
    }
    if (forward)
        forward_event(Event, IO_HOST_EVENT_RESET);
    return previous;
}

// Goes through KeResetEvent so that a forwarded event passes on the reset here as well.
extern "C" VOID KeClearEvent(PRKEVENT Event) { (void)KeResetEvent(Event); }

extern "C" LONG KeReadStateEvent(PRKEVENT Event)
{
    std::lock_guard<std::mutex> hold(disp().lock);
    return Event->Header.SignalState;
}

// ---- mutexes and semaphores ----

extern "C" VOID KeInitializeMutex(PRKMUTEX Mutex, ULONG)
{
    // State 1 means free, 0 held once, and each recursive take lowers it by one more.
    init_dispatcher_header(&Mutex->Header, MutantObject, 1);
    Mutex->OwnerThread = nullptr;
    Mutex->Abandoned = FALSE;
}

extern "C" LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN)
{
    Dispatcher &d = disp();
    PKTHREAD self = current_thread();
    std::lock_guard<std::mutex> hold(d.lock);
    if (Mutex->OwnerThread != self)
        KeBugCheckEx(THREAD_NOT_MUTEX_OWNER, reinterpret_cast<ULONG_PTR>(Mutex),
                     reinterpret_cast<ULONG_PTR>(self), reinterpret_cast<ULONG_PTR>(Mutex->OwnerThread), 0);
    LONG previous = Mutex->Header.SignalState;
    Mutex->Header.SignalState++;
    // A mutex taken twice stands at -1. The first release returns -1 and leaves 0, still held; the
    // second returns 0, reaches 1 and frees it.
    if (Mutex->Header.SignalState == 1) {
        // Cleared before wake_object, which writes the next owner into the same field when it
        // hands the mutex over.
        Mutex->OwnerThread = nullptr;
        wake_object(d, &Mutex->Header);
    }
    return previous;
}

extern "C" LONG KeReadStateMutex(PRKMUTEX Mutex)
{
    std::lock_guard<std::mutex> hold(disp().lock);
    return Mutex->Header.SignalState;
}

extern "C" VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit)
{
    init_dispatcher_header(&Semaphore->Header, SemaphoreObject, Count);
    Semaphore->Limit = Limit;
}

extern "C" LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY, LONG Adjustment, BOOLEAN)
{
    Dispatcher &d = disp();
    std::lock_guard<std::mutex> hold(d.lock);
    LONG previous = Semaphore->Header.SignalState;
    // Written as a subtraction so that the sum cannot overflow. With limit 5 and count 3,
    // releasing 2 passes (3 > 3 is false) and releasing 3 stops the program (3 > 2).
    if (Adjustment <= 0 || previous > Semaphore->Limit - Adjustment)
        KeBugCheckEx(0xC0000047u /* semaphore limit exceeded */, reinterpret_cast<ULONG_PTR>(Semaphore),
                     static_cast<ULONG_PTR>(previous), static_cast<ULONG_PTR>(Adjustment), 0);
    Semaphore->Header.SignalState += Adjustment;
    wake_object(d, &Semaphore->Header);
    return previous;
}

extern "C" LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore)
{
    std::lock_guard<std::mutex> hold(disp().lock);
    return Semaphore->Header.SignalState;
}

// ---- fast mutexes ----

extern "C" VOID ExInitializeFastMutex(PFAST_MUTEX FastMutex)
{
    FastMutex->Count = 1;
    FastMutex->Owner = nullptr;
    FastMutex->Contention = 0;
    FastMutex->OldIrql = 0;
    // The event is the actual lock: signalled means free, and as a synchronization event it lets
    // one thread through per set. Count and Owner just record the state.
    KeInitializeEvent(&FastMutex->Event, SynchronizationEvent, TRUE);
}

namespace {
// Other threads compare Owner with themselves without holding the mutex, so access must be atomic.
// Relaxed order is enough, as a thread finds its own pointer there only if it stored it.
std::atomic_ref<PKTHREAD> owner_of(PFAST_MUTEX m) { return std::atomic_ref<PKTHREAD>(m->Owner); }
}  // namespace

extern "C" VOID ExAcquireFastMutex(PFAST_MUTEX FastMutex)
{
    PKTHREAD self = current_thread();
    if (owner_of(FastMutex).load(std::memory_order_relaxed) == self)
        KeBugCheckEx(0x000000C4 /* deadlock: fast mutex taken twice */, reinterpret_cast<ULONG_PTR>(FastMutex), 0,
                     0, 0);
    KIRQL old = self->irql;
    if (old > APC_LEVEL)
        KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, reinterpret_cast<ULONG_PTR>(FastMutex), old, 4, 0);
    PVOID obj = &FastMutex->Event;
    wait_objects(1, &obj, WaitAny, nullptr);
    // The level and the fields are set after the wait, because until then they belong to the
    // previous holder.
    self->irql = APC_LEVEL;
    owner_of(FastMutex).store(self, std::memory_order_relaxed);
    FastMutex->OldIrql = old;
    FastMutex->Count = 0;
}

extern "C" BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex)
{
    PKTHREAD self = current_thread();
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    PVOID obj = &FastMutex->Event;
    // A mutex this thread already holds gives FALSE here, where ExAcquireFastMutex stops the
    // program.
    if (owner_of(FastMutex).load(std::memory_order_relaxed) == self ||
        wait_objects(1, &obj, WaitAny, &zero) != STATUS_SUCCESS)
        return FALSE;
    FastMutex->OldIrql = self->irql;
    self->irql = APC_LEVEL;
    owner_of(FastMutex).store(self, std::memory_order_relaxed);
    FastMutex->Count = 0;
    return TRUE;
}

extern "C" VOID ExReleaseFastMutex(PFAST_MUTEX FastMutex)
{
    PKTHREAD self = current_thread();
    if (owner_of(FastMutex).load(std::memory_order_relaxed) != self)
        KeBugCheckEx(0x000000C4, reinterpret_cast<ULONG_PTR>(FastMutex), 1, 0, 0);
    // Read before the event is set, since the next owner may overwrite OldIrql straight after
    // that.
    KIRQL old = static_cast<KIRQL>(FastMutex->OldIrql);
    owner_of(FastMutex).store(nullptr, std::memory_order_relaxed);
    FastMutex->Count = 1;
    KeSetEvent(&FastMutex->Event, 0, FALSE);
    self->irql = old;
}

// ---- waits ----

extern "C" NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                                          PLARGE_INTEGER Timeout)
{
    // With one object, WaitAny and WaitAll mean the same, and index 0 makes the result
    // STATUS_SUCCESS.
    return wait_objects(1, &Object, WaitAny, Timeout);
}

extern "C" NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON,
                                             KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Timeout,
                                             PKWAIT_BLOCK WaitBlockArray)
{
    // The caller's block array is checked for but not used: the blocks are those inside
    // WaitContext.
    if (Count == 0 || (Count > THREAD_WAIT_OBJECTS && WaitBlockArray == nullptr))
        KeBugCheckEx(0x0C, Count, 0, 0, 0);
    return wait_objects(Count, Object, WaitType, Timeout);
}

extern "C" NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval)
{
    // A wait on no objects and without a timeout would never end, so a null interval is refused.
    if (Interval == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (Interval->QuadPart == 0)
        return STATUS_SUCCESS;
    // Nothing can signal a wait on no objects, so STATUS_TIMEOUT is the normal end and is reported
    // as success.
    NTSTATUS s = wait_objects(0, nullptr, WaitAny, Interval);
    return s == STATUS_TIMEOUT ? STATUS_SUCCESS : s;
}

// ---- deferred calls and timers ----

extern "C" VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext)
{
    // Zeroing also sets DpcData to null, which marks the object as not queued. Doing this to a
    // queued object would leave it linked in the queue.
    std::memset(Dpc, 0, sizeof *Dpc);
    Dpc->Type = 0x13;
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
}

extern "C" BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2)
{
    Dispatcher &d = disp();
    ensure_dpc_thread(d);
    std::lock_guard<std::mutex> hold(d.lock);
    bool queued;
    queue_dpc_locked(d, Dpc, SystemArgument1, SystemArgument2, &queued);
    return queued ? TRUE : FALSE;
}

extern "C" BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc)
{
    std::lock_guard<std::mutex> hold(disp().lock);
    // Null also covers a call that has already been taken off the queue, so FALSE may mean that
    // its routine is running right now.
    if (Dpc->DpcData == nullptr)
        return FALSE;
    RemoveEntryList(&Dpc->DpcListEntry);
    Dpc->DpcData = nullptr;
    return TRUE;
}

extern "C" VOID KeInitializeTimerEx(PKTIMER Timer, ULONG Type)
{
    init_dispatcher_header(&Timer->Header,
                           Type == SynchronizationTimer ? TimerSynchronizationObject : TimerNotificationObject, 0);
    Timer->DueTime.QuadPart = 0;
    Timer->Dpc = nullptr;
    Timer->Period = 0;
    Timer->Sequence = 0;
    InitializeListHead(&Timer->TimerListEntry);
}

extern "C" VOID KeInitializeTimer(PKTIMER Timer) { KeInitializeTimerEx(Timer, NotificationTimer); }

// Arms or re-arms a timer and returns whether it was pending before. The old entry is removed
// first, so a timer has at most one entry in the map.
extern "C" BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc)
{
    Dispatcher &d = disp();
    ensure_dpc_thread(d);
    std::lock_guard<std::mutex> hold(d.lock);
    bool was_set = remove_timer(d, Timer);
    // Re-arming takes back an earlier expiry, so that waiters wait for the new deadline.
    Timer->Header.SignalState = 0;
    Timer->Dpc = Dpc;
    Timer->Period = Period < 0 ? 0 : Period;
    uint64_t now = now_locked(d);
    uint64_t deadline = now;
    // Zero and times already past both become now. On the real clock the DPC thread fires the
    // timer right away; on a manually driven clock it waits for the next advance, for which an
    // interval of 0 is enough.
    if (DueTime.QuadPart != 0 && !deadline_of(d, &DueTime, now, &deadline))
        deadline = now;
    insert_timer(d, Timer, deadline);
    if (deadline <= now && d.mode == KeClockReal) {
        // due at once: the DPC thread fires it
        d.dpc_cv.notify_all();
    }
    return was_set ? TRUE : FALSE;
}

extern "C" BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc)
{
    return KeSetTimerEx(Timer, DueTime, 0, Dpc);
}

// Takes the timer out of the map and nothing more: its signal state stays, and a deferred call
// already queued still runs.
extern "C" BOOLEAN KeCancelTimer(PKTIMER Timer)
{
    Dispatcher &d = disp();
    std::lock_guard<std::mutex> hold(d.lock);
    return remove_timer(d, Timer) ? TRUE : FALSE;
}

extern "C" BOOLEAN KeReadStateTimer(PKTIMER Timer)
{
    std::lock_guard<std::mutex> hold(disp().lock);
    return Timer->Header.SignalState > 0 ? TRUE : FALSE;
}

// ---- time ----

extern "C" ULONGLONG KeQueryInterruptTime(VOID) { return interrupt_time(); }

extern "C" VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime)
{
    Dispatcher &d = disp();
    std::lock_guard<std::mutex> hold(d.lock);
    // Calls now_locked because interrupt_time would take the lock a second time.
    CurrentTime->QuadPart = d.system_base + static_cast<int64_t>(now_locked(d));
}

extern "C" VOID GetSystemTimeAsFileTime(LPFILETIME SystemTimeAsFileTime)
{
    Dispatcher &d = disp();
    int64_t now;
    {
        std::lock_guard<std::mutex> hold(d.lock);
        // Without a test value this is the machine's time, even on a virtual clock. With one, it
        // starts at wall_base and moves with interrupt time.
        now = d.wall_set ? d.wall_base + static_cast<int64_t>(now_locked(d) - d.wall_at) : Dispatcher::time_of_day();
    }
    SystemTimeAsFileTime->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(now) & 0xFFFFFFFFu);
    SystemTimeAsFileTime->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(now) >> 32);
}

// Length of a tick in 100 ns units, 15.625 ms. KeQueryTickCount divides by it, so an interrupt
// time of 1000000 gives tick 6.
extern "C" ULONG KeQueryTimeIncrement(VOID) { return 156250; }

extern "C" VOID KeQueryTickCount(PLARGE_INTEGER TickCount)
{
    TickCount->QuadPart = static_cast<LONGLONG>(interrupt_time() / KeQueryTimeIncrement());
}

extern "C" LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency)
{
    if (PerformanceFrequency != nullptr)
        PerformanceFrequency->QuadPart = 10000000;
    LARGE_INTEGER v;
    v.QuadPart = static_cast<LONGLONG>(interrupt_time());
    return v;
}

// ---- threads ----

extern "C" PKTHREAD KeGetCurrentThread(VOID) { return current_thread(); }

extern "C" KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority)
{
    std::lock_guard<std::mutex> hold(disp().lock);
    KPRIORITY old = Thread->priority;
    // Stored and reported back; wake_object releases waiters by age, not by priority.
    Thread->priority = Priority;
    return old;
}

extern "C" KPRIORITY KeQueryPriorityThread(PKTHREAD Thread)
{
    std::lock_guard<std::mutex> hold(disp().lock);
    return Thread->priority;
}

extern "C" NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, POBJECT_ATTRIBUTES, HANDLE,
                                         PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine, PVOID StartContext)
{
    if (ThreadHandle == nullptr || StartRoutine == nullptr)
        return STATUS_INVALID_PARAMETER;
    PKTHREAD t = nullptr;
    NTSTATUS s = start_thread(&t, false, StartRoutine, StartContext, nullptr, true);
    if (!NT_SUCCESS(s))
        return s;
    *ThreadHandle = handle_create(t, DesiredAccess ? DesiredAccess : THREAD_ALL_ACCESS, true);
    if (ClientId != nullptr) {
        ClientId->UniqueProcess = PsGetCurrentProcessId();
        ClientId->UniqueThread = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(t->id));
    }
    ObDereferenceObject(t);  // the handle holds it now
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus)
{
    // Reads tls_current directly, so that a call from a foreign thread is refused without first
    // making an implicit record for it.
    PKTHREAD t = tls_current;
    if (t == nullptr || !t->system || t->user)
        return STATUS_INVALID_PARAMETER;
    thread_end(t, ExitStatus, 0);
    // Leaves without returning to trampoline, which would otherwise call thread_end a second time.
    pthread_exit(nullptr);
}

extern "C" PETHREAD PsGetCurrentThread(VOID) { return current_thread(); }

extern "C" HANDLE PsGetCurrentThreadId(VOID)
{
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(current_thread()->id));
}

extern "C" HANDLE PsGetCurrentProcessId(VOID) { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(getpid())); }

// start_thread sets system for user threads too, so the second test is needed.
extern "C" BOOLEAN PsIsSystemThread(PETHREAD Thread) { return Thread->system && !Thread->user; }

extern "C" VOID PsTestFailThreadCreation(ULONG n)
{
    std::lock_guard<std::mutex> hold(disp().lock);
    disp().fail_thread_nth = n;
}

extern "C" ULONG PsTestRunningSystemThreads(VOID) { return disp().running_system_threads.load(); }

// ---- clock test hooks ----

extern "C" VOID KeTestSetClockMode(KE_CLOCK_MODE Mode)
{
    Dispatcher &d = disp();
    PKTHREAD self = current_thread();
    {
        std::lock_guard<std::mutex> hold(d.lock);
        if (Mode == d.mode)
            goto join;
        if (d.mode == KeClockReal) {
            // Virtual time starts where real time stands, so interrupt time does not jump.
            d.virtual_now = real_now(d);
        } else if (Mode == KeClockReal) {
            // Backdates the start so that real time continues from the virtual value: with
            // virtual_now at 10000000, start lies one second in the past.
            d.start = Clock::now() - std::chrono::nanoseconds(static_cast<int64_t>(d.virtual_now) * 100);
            d.wall_set = false;
        }
        for (auto &e : d.timed) {
            if (e.second.wait != nullptr)
                DbgPrint("ke: clock switched while a thread waits with a deadline\n");
        }
        d.mode = Mode;
        if (Mode == KeClockReal) {
            // threads of the program leave; system threads stay counted
        }
        // The DPC thread chooses how to sleep by the mode and has to choose again.
        d.dpc_cv.notify_all();
    }
// Reached with the lock released, because the join and leave calls take it themselves. Setting the
// same mode again still gets here, so a further thread can join an automatic clock this way.
join:
    if (Mode == KeClockAuto) {
        KeTestJoinClock();
    } else if (Mode == KeClockReal && !self->system) {
        KeTestLeaveClock();
    }
}

extern "C" KE_CLOCK_MODE KeTestClockMode(VOID)
{
    std::lock_guard<std::mutex> hold(disp().lock);
    return disp().mode;
}

extern "C" VOID KeTestSetWallClock(LONGLONG SystemTime)
{
    Dispatcher &d = disp();
    std::lock_guard<std::mutex> hold(d.lock);
    // Zero returns to the machine's own time.
    d.wall_set = SystemTime != 0;
    d.wall_base = SystemTime;
    d.wall_at = now_locked(d);
}

extern "C" VOID KeTestSetSystemTime(LONGLONG SystemTime)
{
    Dispatcher &d = disp();
    std::lock_guard<std::mutex> hold(d.lock);
    // Shifts the base so that system time reads SystemTime now: at interrupt time 300, a value of
    // 1000 gives a base of 700. Pending deadlines are stored as interrupt times and do not move.
    d.system_base = SystemTime - static_cast<int64_t>(now_locked(d));
}

namespace {

// Moves a virtual clock by an interval, or to the next deadline, letting the other participants
// finish their work at each stop.
NTSTATUS advance(LONGLONG interval, bool next_only)
{
    Dispatcher &d = disp();
    PKTHREAD self = current_thread();
    std::unique_lock<std::mutex> lk(d.lock);
    if (d.mode == KeClockReal)
        return STATUS_INVALID_DEVICE_STATE;
    if (interval < 0)
        return STATUS_INVALID_PARAMETER;
    // Threads still running may be about to wait or arm a timer, so their deadlines must be in the
    // map before the target is chosen.
    settle(d, lk, self);
    uint64_t target;
    if (next_only) {
        if (d.timed.empty())
            return STATUS_NOT_FOUND;
        target = std::max(d.timed.begin()->first.first, d.virtual_now);
    } else {
        target = d.virtual_now + static_cast<uint64_t>(interval);
    }
    // Stops at each deadline in turn instead of jumping to the target, so released threads see the
    // right time and their new deadlines count. From 0 with an interval of 100, a thread released
    // at 30 that sleeps another 40 is released again at 70, and the clock ends at 100.
    while (!d.timed.empty() && d.timed.begin()->first.first <= target) {
        uint64_t next = d.timed.begin()->first.first;
        if (next > d.virtual_now)
            d.virtual_now = next;
        fire_due(d, next);
        settle(d, lk, self);
    }
    if (target > d.virtual_now)
        d.virtual_now = target;
    settle(d, lk, self);
    return STATUS_SUCCESS;
}

}  // namespace

extern "C" NTSTATUS KeTestAdvanceClock(LONGLONG Interval) { return advance(Interval, false); }

extern "C" NTSTATUS KeTestAdvanceToNextDeadline(VOID) { return advance(0, true); }

extern "C" VOID KeTestSettle(VOID)
{
    Dispatcher &d = disp();
    PKTHREAD self = current_thread();
    std::unique_lock<std::mutex> lk(d.lock);
    settle(d, lk, self);
}

// Makes the calling thread one the virtual clock waits for. A second call changes nothing, so the
// thread is not counted twice.
extern "C" VOID KeTestJoinClock(VOID)
{
    Dispatcher &d = disp();
    PKTHREAD self = current_thread();
    std::lock_guard<std::mutex> hold(d.lock);
    if (self->participant || self->ended)
        return;
    self->participant = true;
    d.participants++;
    if (self->blocked)
        d.blocked++;
}

extern "C" VOID KeTestLeaveClock(VOID)
{
    Dispatcher &d = disp();
    PKTHREAD self = current_thread();
    std::lock_guard<std::mutex> hold(d.lock);
    if (!self->participant)
        return;
    self->participant = false;
    d.participants--;
    if (self->blocked)
        d.blocked--;
    // With one thread fewer to wait for, the rest may all be blocked, which can complete a settle
    // or let the automatic clock move.
    d.settle_cv.notify_all();
    maybe_auto_advance(d);
}

extern "C" ULONG KeTestPendingDeadlines(VOID)
{
    std::lock_guard<std::mutex> hold(disp().lock);
    // Counts armed timers and waits with a virtual deadline. Waits timed on the real clock are not
    // in the map.
    return static_cast<ULONG>(disp().timed.size());
}

namespace {
// Counts wait blocks, so a wait that lists the object twice counts as two. The lock must be held.
ULONG waiters_locked(PVOID Object)
{
    auto *h = static_cast<DISPATCHER_HEADER *>(Object);
    ULONG n = 0;
    for (PLIST_ENTRY e = h->WaitListHead.Flink; e != &h->WaitListHead; e = e->Flink)
        ++n;
    return n;
}
}  // namespace

extern "C" ULONG KeTestWaiterCount(PVOID Object)
{
    std::lock_guard<std::mutex> hold(disp().lock);
    return waiters_locked(Object);
}

extern "C" VOID KeTestWaitForWaiters(PVOID Object, ULONG Count)
{
    Dispatcher &d = disp();
    std::unique_lock<std::mutex> lk(d.lock);
    // Works without polling because wait_objects links its blocks before mark_blocked notifies
    // this condition variable.
    d.settle_cv.wait(lk, [&] { return waiters_locked(Object) >= Count; });
}
