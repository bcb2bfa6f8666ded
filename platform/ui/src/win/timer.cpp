/* Window timers on the platform clock. One kernel timer waits for the
 * earliest deadline; its deferred call carries a check to the window thread
 * as a queued call, and the check delivers WM_TIMER (through the
 * pre-translation chain, as a queued message) for every timer due. A test
 * moves the virtual clock and lets the window thread run. */
#include <QCoreApplication>

#include <mutex>

#include "internal.h"
#include "kernel/wdm.h"
#include "ui/test.h"

namespace orv::ui {

namespace {

struct Clock {
    KTIMER timer;
    KDPC dpc;
    std::mutex lock; /* armed and pending, shared with the deferred call */
    bool pending = false;
    LONGLONG armed_for = 0;
    std::vector<std::pair<HWND, UINT_PTR>> order; /* delivery order: earliest set first */
    std::map<UINT_PTR, Timer> thread_timers;      /* SetTimer(NULL, ...) */
    UINT_PTR next_thread_id = 0x7FF0;
    Clock()
    {
        KeInitializeTimer(&timer);
        KeInitializeDpc(&dpc, Expired, this);
    }
    static VOID Expired(PKDPC, PVOID context, PVOID, PVOID);
};

Clock &C()
{
    static Clock *clock = new Clock; /* lives as long as the deferred-call thread may use it */
    return *clock;
}

LONGLONG Now() { return static_cast<LONGLONG>(KeQueryInterruptTime()); }

Timer *Find(HWND hwnd, UINT_PTR id)
{
    if (hwnd == nullptr) {
        auto found = C().thread_timers.find(id);
        return found != C().thread_timers.end() ? &found->second : nullptr;
    }
    Window *w = FromHandle(hwnd);
    if (w == nullptr)
        return nullptr;
    auto found = w->timers.find(id);
    return found != w->timers.end() ? &found->second : nullptr;
}

void Fire();

/* Arms the kernel timer for the earliest deadline (window thread). */
void Arm()
{
    Clock &c = C();
    LONGLONG earliest = 0;
    for (auto &[hwnd, id] : c.order)
        if (Timer *t = Find(hwnd, id))
            if (earliest == 0 || t->due < earliest)
                earliest = t->due;
    std::lock_guard<std::mutex> guard(c.lock);
    if (earliest == 0) {
        KeCancelTimer(&c.timer);
        c.armed_for = 0;
        return;
    }
    if (c.armed_for == earliest && !c.pending)
        return;
    c.armed_for = earliest;
    LONGLONG delta = earliest - Now();
    LARGE_INTEGER due;
    due.QuadPart = -(delta > 0 ? delta : 1);
    KeSetTimer(&c.timer, due, &c.dpc);
}

VOID Clock::Expired(PKDPC, PVOID context, PVOID, PVOID)
{
    auto *c = static_cast<Clock *>(context);
    {
        std::lock_guard<std::mutex> guard(c->lock);
        if (c->pending)
            return;
        c->pending = true;
        c->armed_for = 0;
    }
    RunOnWindowThread(Fire, false);
}

void Fire()
{
    Clock &c = C();
    {
        std::lock_guard<std::mutex> guard(c.lock);
        c.pending = false;
    }
    LONGLONG now = Now();
    /* A snapshot: handlers may set and kill timers, the killed ones are skipped. */
    std::vector<std::pair<HWND, UINT_PTR>> due;
    for (auto &[hwnd, id] : c.order)
        if (Timer *t = Find(hwnd, id); t != nullptr && t->due <= now)
            due.emplace_back(hwnd, id);
    for (auto &[hwnd, id] : due) {
        Timer *t = Find(hwnd, id);
        if (t == nullptr || t->due > now)
            continue;
        t->due = now + static_cast<LONGLONG>(t->period_ms) * 10000;
        MSG msg{hwnd, WM_TIMER, id, reinterpret_cast<LPARAM>(t->proc), static_cast<DWORD>(now / 10000), POINT{0, 0}};
        DeliverQueued(msg, WindowSerial(hwnd));
    }
    Arm();
}

void Forget(HWND hwnd, UINT_PTR id)
{
    auto &order = C().order;
    order.erase(std::remove(order.begin(), order.end(), std::make_pair(hwnd, id)), order.end());
}

} // namespace

void KillAllTimers(Window *w)
{
    HWND hwnd = HandleOf(w);
    for (auto &[id, t] : w->timers)
        Forget(hwnd, id);
    w->timers.clear();
}

} // namespace orv::ui

using namespace orv::ui;

extern "C" {

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    if (!OnWindowThread())
        return 0;
    Window *w = FromHandle(hwnd);
    if (hwnd != nullptr && w == nullptr)
        return 0;
    EnsureApplication(); /* the timer's messages come through the window thread's loop */
    Clock &c = C();
    if (hwnd == nullptr && Find(nullptr, id) == nullptr)
        id = ++c.next_thread_id;
    std::map<UINT_PTR, Timer> &timers = w != nullptr ? w->timers : c.thread_timers;
    UINT period = std::max<UINT>(elapse, 10);
    bool existed = timers.count(id) != 0;
    Timer &t = timers[id];
    t.period_ms = period;
    t.proc = proc;
    t.due = Now() + static_cast<LONGLONG>(period) * 10000;
    if (!existed)
        c.order.emplace_back(hwnd, id);
    Arm();
    return hwnd == nullptr ? id : (id == 0 ? 1 : id);
}

BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
    if (!OnWindowThread())
        return FALSE;
    Window *w = FromHandle(hwnd);
    if (hwnd != nullptr && w == nullptr)
        return FALSE;
    std::map<UINT_PTR, Timer> &timers = w != nullptr ? w->timers : C().thread_timers;
    if (timers.erase(id) == 0)
        return FALSE;
    Forget(hwnd, id);
    Arm();
    return TRUE;
}

int UiTestTimerCount(HWND hwnd)
{
    Window *w = FromHandle(hwnd);
    return w != nullptr ? static_cast<int>(w->timers.size()) : static_cast<int>(C().thread_timers.size());
}

LONGLONG UiTestNextTimerDue(void)
{
    LONGLONG earliest = 0;
    for (auto &[hwnd, id] : C().order)
        if (Timer *t = Find(hwnd, id))
            if (earliest == 0 || t->due < earliest)
                earliest = t->due;
    return earliest;
}

void UiTestAdvanceClock(DWORD milliseconds)
{
    /* Deadline by deadline: the clock moves to the next timer due (or the
     * end), the deferred call posts the check, and the window thread runs
     * it, so each period delivers its own WM_TIMER. */
    if (KeTestClockMode() == KeClockReal)
        return;
    LONGLONG end = static_cast<LONGLONG>(KeQueryInterruptTime()) + static_cast<LONGLONG>(milliseconds) * 10000;
    for (;;) {
        PumpWaitingMessages();
        LONGLONG now = static_cast<LONGLONG>(KeQueryInterruptTime());
        LONGLONG next = UiTestNextTimerDue();
        if (next != 0 && next <= now) {
            Fire(); /* due already: its deferred call may not have come yet */
            continue;
        }
        if (now >= end)
            break;
        LONGLONG target = (next != 0 && next < end) ? next : end;
        if (target > now)
            KeTestAdvanceClock(target - now);
        else
            KeTestSettle();
    }
    PumpWaitingMessages();
}

} // extern "C"
