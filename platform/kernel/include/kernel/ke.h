/* The kernel core: interrupt levels, bug checks, spin locks, dispatcher
 * objects (events, mutexes, semaphores, timers, threads), waits and the clock.
 *
 * One clock serves every delay, time-out and timer. In production it is the
 * monotonic clock of the machine; a test switches to a virtual clock that moves
 * only when the test advances it (or, in the automatic mode, when every thread
 * taking part is blocked), so that threads waiting on it wake deterministically. */
#ifndef ORV_KERNEL_KE_H
#define ORV_KERNEL_KE_H

#include "kernel/ntdef.h"

ORV_C_BEGIN

/* ---- interrupt request levels ---- */

#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define HIGH_LEVEL 31

/* The level is a property of the calling thread. Raising to DISPATCH_LEVEL or
 * above forbids waits with a non-zero time-out (checked: bug check). */
KAPI KIRQL KeGetCurrentIrql(VOID);
KAPI VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
KAPI VOID KeLowerIrql(KIRQL NewIrql);
KAPI KIRQL KeRaiseIrqlToDpcLevel(VOID);

/* ---- bug checks ---- */

#define IRQL_NOT_LESS_OR_EQUAL           0x0000000AUL
#define NO_MORE_IRP_STACK_LOCATIONS      0x00000035UL
#define MULTIPLE_IRP_COMPLETE_REQUESTS   0x00000044UL
#define CANCEL_STATE_IN_COMPLETED_IRP    0x00000048UL
#define INVALID_PROCESS_ATTACH_ATTEMPT   0x00000005UL
#define SPIN_LOCK_ALREADY_OWNED          0x0000000FUL
#define SPIN_LOCK_NOT_OWNED              0x00000010UL
#define THREAD_NOT_MUTEX_OWNER           0x00000011UL
#define INVALID_DATA_ACCESS_TRAP         0x00000004UL
#define BAD_POOL_CALLER                  0x000000C2UL
#define INVALID_OBJECT_REFERENCE         0x00000018UL  /* REFERENCE_BY_POINTER */
#define DRIVER_VERIFIER_IOMANAGER_VIOLATION 0x000000C9UL

/* Writes the code and parameters through DbgPrint and to standard error, then
 * ends the process (abort). Tests observe it with death tests. */
KAPI VOID KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4)
    __attribute__((noreturn));

/* ---- spin locks ---- */

typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK *PKSPIN_LOCK;

KAPI VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
/* Raises to DISPATCH_LEVEL and takes the lock. Taking a lock the thread
 * already holds, or releasing one it does not hold, is a bug check. */
KAPI VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
KAPI VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
KAPI VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
KAPI VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);

/* ---- dispatcher objects ---- */

typedef enum _KOBJECTS {
    EventNotificationObject = 0,
    EventSynchronizationObject = 1,
    MutantObject = 2,
    ProcessObject = 3,
    QueueObject = 4,
    SemaphoreObject = 5,
    ThreadObject = 6,
    TimerNotificationObject = 8,
    TimerSynchronizationObject = 9
} KOBJECTS;

typedef struct _DISPATCHER_HEADER {
    UCHAR Type;          /* KOBJECTS */
    UCHAR Reserved1;
    UCHAR Size;
    UCHAR Inserted;
    LONG SignalState;
    LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER;

typedef enum _EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 } EVENT_TYPE;
typedef enum _WAIT_TYPE { WaitAll = 0, WaitAny = 1 } WAIT_TYPE;
typedef enum _KWAIT_REASON { Executive = 0, FreePage, PageIn, PoolAllocation, DelayExecution, Suspended,
                             UserRequest, WrExecutive } KWAIT_REASON;

typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

struct _KTHREAD;
typedef struct _KTHREAD KTHREAD, *PKTHREAD, *PRKTHREAD;
typedef struct _KTHREAD ETHREAD, *PETHREAD;

typedef struct _KMUTANT {
    DISPATCHER_HEADER Header;
    PKTHREAD OwnerThread;
    BOOLEAN Abandoned;
} KMUTANT, *PKMUTANT, KMUTEX, *PKMUTEX, *PRKMUTEX;

typedef struct _KSEMAPHORE {
    DISPATCHER_HEADER Header;
    LONG Limit;
} KSEMAPHORE, *PKSEMAPHORE, *PRKSEMAPHORE;

struct _KDPC;
typedef VOID (*PKDEFERRED_ROUTINE)(struct _KDPC *Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                                   PVOID SystemArgument2);
typedef struct _KDPC {
    UCHAR Type;
    UCHAR Importance;
    USHORT Number;
    LIST_ENTRY DpcListEntry;
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    PVOID DpcData;  /* non-NULL while queued */
} KDPC, *PKDPC, *PRKDPC;

typedef struct _KTIMER {
    DISPATCHER_HEADER Header;
    ULARGE_INTEGER DueTime;  /* interrupt time of expiry while set */
    LIST_ENTRY TimerListEntry;
    PKDPC Dpc;
    LONG Period;             /* milliseconds, 0 = one-shot */
    ULONG Sequence;
} KTIMER, *PKTIMER, *PRKTIMER;

/* Objects a wait can name. */
typedef PVOID PRKOBJECT;

/* The wait blocks of a multiple wait live in the waiting thread; the array
 * argument of KeWaitForMultipleObjects is accepted and not used. */
typedef struct _KWAIT_BLOCK {
    LIST_ENTRY WaitListEntry;
    PVOID Thread;
    PVOID Object;
    USHORT WaitKey;
    UCHAR WaitType;
    UCHAR Reserved;
} KWAIT_BLOCK, *PKWAIT_BLOCK;
#define THREAD_WAIT_OBJECTS 3
#define MAXIMUM_WAIT_OBJECTS 64

/* Events. KeSetEvent releases the waiters at once: every waiter of a
 * notification event, one waiter of a synchronization event (which then stays
 * clear). KePulseEvent releases the threads already waiting and leaves the
 * event clear. The results are the previous signal state. */
KAPI VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
KAPI LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
KAPI LONG KeResetEvent(PRKEVENT Event);
KAPI VOID KeClearEvent(PRKEVENT Event);
KAPI LONG KePulseEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
KAPI LONG KeReadStateEvent(PRKEVENT Event);

/* Mutexes (recursive for their owner). Releasing a mutex the thread does not
 * own is a bug check. */
KAPI VOID KeInitializeMutex(PRKMUTEX Mutex, ULONG Level);
KAPI LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait);
KAPI LONG KeReadStateMutex(PRKMUTEX Mutex);

KAPI VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit);
/* Raises STATUS_SEMAPHORE_LIMIT_EXCEEDED as a bug check when the limit would be passed. */
KAPI LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment, BOOLEAN Wait);
KAPI LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore);

/* Fast mutexes (not recursive), built on a synchronization event. */
typedef struct _FAST_MUTEX {
    LONG Count;
    PKTHREAD Owner;
    ULONG Contention;
    KEVENT Event;
    ULONG OldIrql;
} FAST_MUTEX, *PFAST_MUTEX;
KAPI VOID ExInitializeFastMutex(PFAST_MUTEX FastMutex);
KAPI VOID ExAcquireFastMutex(PFAST_MUTEX FastMutex);
KAPI VOID ExReleaseFastMutex(PFAST_MUTEX FastMutex);
KAPI BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex);

/* Waits. Timeout in 100 ns units: negative is relative, positive an absolute
 * system time, NULL waits without limit, 0 only tests. Results: STATUS_SUCCESS
 * (STATUS_WAIT_0 + index for WaitAny), STATUS_TIMEOUT. Alertable waits are
 * accepted; nothing alerts a thread here. */
KAPI NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                                    BOOLEAN Alertable, PLARGE_INTEGER Timeout);
KAPI NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType,
                                       KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                       PLARGE_INTEGER Timeout, PKWAIT_BLOCK WaitBlockArray);
#define KeWaitForMutexObject KeWaitForSingleObject
/* Waits for the interval (negative relative, positive absolute); returns STATUS_SUCCESS. */
KAPI NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval);

/* ---- timers and deferred procedure calls ---- */

KAPI VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
/* Queues the call for the DPC thread; FALSE when it was already queued. */
KAPI BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
KAPI BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);

KAPI VOID KeInitializeTimer(PKTIMER Timer);
KAPI VOID KeInitializeTimerEx(PKTIMER Timer, ULONG Type /* NotificationTimer 0, SynchronizationTimer 1 */);
#define NotificationTimer 0
#define SynchronizationTimer 1
/* Returns TRUE when the timer was already set (it is set anew). */
KAPI BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
KAPI BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
KAPI BOOLEAN KeCancelTimer(PKTIMER Timer);
KAPI BOOLEAN KeReadStateTimer(PKTIMER Timer);

/* ---- time ---- */

/* System time: 100 ns units since 1 January 1601 (UTC). */
KAPI VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
/* Interrupt time: 100 ns units since start-up. */
KAPI ULONGLONG KeQueryInterruptTime(VOID);
/* Ticks of KeQueryTimeIncrement() 100 ns units since start-up. */
KAPI VOID KeQueryTickCount(PLARGE_INTEGER TickCount);
KAPI ULONG KeQueryTimeIncrement(VOID);
/* The same clock for performance counts (frequency 10 MHz). */
KAPI LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency);

/* ---- threads (the thread objects themselves: see ps.h) ---- */

KAPI PKTHREAD KeGetCurrentThread(VOID);
KAPI KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority);
KAPI KPRIORITY KeQueryPriorityThread(PKTHREAD Thread);

/* ---- test hooks: the clock ---- */

typedef enum _KE_CLOCK_MODE {
    KeClockReal = 0,    /* the monotonic clock of the machine (default) */
    KeClockManual = 1,  /* virtual: moves only with KeTestAdvanceClock */
    KeClockAuto = 2     /* virtual: also moves to the next deadline when every taking-part thread is blocked */
} KE_CLOCK_MODE;

/* Switches the clock. Switch while no thread waits with a time-out. Switching
 * to a virtual mode keeps the current time; the calling thread takes part in
 * the automatic mode (KeTestJoinClock). Switching back to the real clock makes
 * every non-system thread leave. */
KAPI VOID KeTestSetClockMode(KE_CLOCK_MODE Mode);
KAPI KE_CLOCK_MODE KeTestClockMode(VOID);
/* Sets what KeQuerySystemTime returns now (the clock runs on from there). */
KAPI VOID KeTestSetSystemTime(LONGLONG SystemTime);
/* Sets the wall clock of programs (GetSystemTimeAsFileTime) to SystemTime
 * now; it runs on with the one clock from there (a virtual clock moves it
 * only as it moves). Setting 0, or switching the clock to real time, gives
 * the machine's time of day back. */
KAPI VOID KeTestSetWallClock(LONGLONG SystemTime);
/* Moves the virtual clock forward by Interval (100 ns units), deadline by
 * deadline: at each one the threads and timers due are released, and the
 * call waits until every taking-part thread (system threads, the DPC thread,
 * joined threads) is blocked again or has ended before it moves on. Returns
 * STATUS_INVALID_DEVICE_STATE on the real clock. */
KAPI NTSTATUS KeTestAdvanceClock(LONGLONG Interval);
/* Moves the virtual clock to the next pending deadline (as above) and returns
 * STATUS_SUCCESS, or STATUS_NOT_FOUND when nothing waits with a deadline. */
KAPI NTSTATUS KeTestAdvanceToNextDeadline(VOID);
/* Waits until every taking-part thread other than the caller is blocked or
 * has ended. */
KAPI VOID KeTestSettle(VOID);
/* The calling thread takes part in (leaves) the automatic clock. System
 * threads take part from their start. */
KAPI VOID KeTestJoinClock(VOID);
KAPI VOID KeTestLeaveClock(VOID);
/* Number of waits and timers pending with a deadline. */
KAPI ULONG KeTestPendingDeadlines(VOID);
/* Number of threads waiting on the object (event, mutex, semaphore, timer, thread). */
KAPI ULONG KeTestWaiterCount(PVOID Object);
/* Waits (without a time-out of its own) until at least Count threads wait on
 * the object. */
KAPI VOID KeTestWaitForWaiters(PVOID Object, ULONG Count);

ORV_C_END

#endif
