// Services minidrivers call besides requests: filters registered without
// pins, timers, and the master clock.
#include <cstring>
#include <thread>

#include "internal.h"

namespace ks {

namespace {

struct FilterRecord {
    PDEVICE_OBJECT pdo;
    KS_TEST_FILTER_REGISTRATION registration;
};

// Guards the list returned by registrations(). Callers take it before they ask for the list and
// keep it while they use the reference.
std::mutex registry_lock;
std::vector<FilterRecord> &registrations()
{
    static auto *r = new std::vector<FilterRecord>();  // lives as long as the process
    return *r;
}

// Steps back from the stream object to the StreamBlock around it and checks the magic. The magic
// is read from memory in front of the object, so the pointer must be to readable memory of that
// layout even for the check to work.
Pin *pin_of(PHW_STREAM_OBJECT object)
{
    if (object == nullptr)
        return nullptr;
    StreamBlock *block = CONTAINING_RECORD(object, StreamBlock, object);
    return block->magic == kStreamMagic ? block->pin : nullptr;
}

// The stream-class adapter on the stack of a physical device object.
Adapter *adapter_on(PDEVICE_OBJECT pdo)
{
    // Walks up from the physical device. The create routine is compared before the extension is
    // read as an Adapter, because the extensions of other drivers on the stack have layouts of
    // their own.
    for (PDEVICE_OBJECT d = pdo; d != nullptr; d = d->AttachedDevice) {
        if (d->DriverObject != nullptr && d->DriverObject->MajorFunction[IRP_MJ_CREATE] == dispatch_create &&
            d->DeviceExtension != nullptr && adapter_of(d)->magic == kDeviceMagic)
            return adapter_of(d);
    }
    return nullptr;
}

}  // namespace

// Drops the records of one device, or all records when `pdo` is null.
void forget_device_registrations(PDEVICE_OBJECT pdo)
{
    std::lock_guard<std::mutex> hold(registry_lock);
    auto &list = registrations();
    for (auto it = list.begin(); it != list.end();) {
        if (pdo == nullptr || it->pdo == pdo)
            it = list.erase(it);
        else
            ++it;
    }
}

// The order matters: close under the lock, cancel the timer, remove a queued DPC, then wait for a
// running one. StreamClassScheduleTimer tests timer_closed under the same lock, so nothing can arm
// the timer again after the first step.
void stream_timer_cancel(Pin *p)
{
    {
        std::lock_guard<std::mutex> hold(p->lock);
        p->timer_closed = true;
        p->timer_routine = nullptr;
    }
    KeCancelTimer(&p->timer);
    KeRemoveQueueDpc(&p->dpc);
    // The lock is already released here. A timer routine may call StreamClassScheduleTimer, which
    // needs it, and waiting with the lock held would then never end.
    while (p->dpc_running.load() != 0)
        std::this_thread::yield();
}

// The same sequence as stream_timer_cancel, on the adapter's timer and under the adapter's lock.
void device_timer_cancel(AdapterState *st)
{
    {
        std::lock_guard<std::mutex> hold(st->lock);
        st->timer_closed = true;
        st->timer_routine = nullptr;
    }
    KeCancelTimer(&st->timer);
    KeRemoveQueueDpc(&st->dpc);
    while (st->dpc_running.load() != 0)
        std::this_thread::yield();
}

}  // namespace ks

using namespace ks;

extern "C" NTSTATUS StreamClassRegisterFilterWithNoKSPins(PDEVICE_OBJECT DeviceObject, const GUID *InterfaceClassGUID,
                                                          ULONG PinCount, BOOL *PinDirection, KSPIN_MEDIUM *MediumList,
                                                          GUID *CategoryList)
{
    // The record holds its pins in fixed arrays, hence the upper limit. The direction and medium
    // lists may be null only when there are no pins; the category list is optional.
    if (DeviceObject == nullptr || InterfaceClassGUID == nullptr || PinCount > KS_TEST_MAX_FILTER_PINS ||
        (PinCount != 0 && (PinDirection == nullptr || MediumList == nullptr)))
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING link{};
    UNICODE_STRING reference;
    RtlInitUnicodeString(&reference, reinterpret_cast<PCWSTR>(u"GLOBAL"));
    NTSTATUS s = IoRegisterDeviceInterface(DeviceObject, InterfaceClassGUID, &reference, &link);
    if (!NT_SUCCESS(s))
        return s;
    s = IoSetDeviceInterfaceState(&link, TRUE);
    // This status means the interface was enabled already, which counts as success. A repeated
    // call is not merged with the first: it adds another record.
    if (s == STATUS_OBJECT_NAME_EXISTS)
        s = STATUS_SUCCESS;
    if (!NT_SUCCESS(s)) {
        RtlFreeUnicodeString(&link);
        return s;
    }
    Adapter *a = adapter_on(DeviceObject);
    // The adapter's list takes over the link's string buffer. Without an adapter nobody would keep
    // it, so it is freed here, while the interface itself stays enabled.
    if (a != nullptr && a->state != nullptr) {
        std::lock_guard<std::mutex> hold(a->state->lock);
        a->state->extra_links.push_back(link);
    } else {
        RtlFreeUnicodeString(&link);
    }
    FilterRecord r{};
    r.pdo = DeviceObject;
    r.registration.Category = *InterfaceClassGUID;
    r.registration.PinCount = PinCount;
    for (ULONG i = 0; i < PinCount; ++i) {
        r.registration.Output[i] = PinDirection[i];
        r.registration.Medium[i] = MediumList[i];
        if (CategoryList != nullptr)
            r.registration.PinCategory[i] = CategoryList[i];
    }
    r.registration.HasPinCategories = CategoryList != nullptr;
    std::lock_guard<std::mutex> hold(registry_lock);
    registrations().push_back(r);
    return STATUS_SUCCESS;
}

// Returns the number of matching records, even when fewer fit. With three matches and a Count of
// 2, two are written and 3 is returned; a null Records just counts. A null device matches every
// record.
extern "C" ULONG StreamClassTestFilterRegistrations(PDEVICE_OBJECT PhysicalDeviceObject,
                                                    PKS_TEST_FILTER_REGISTRATION Records, ULONG Count)
{
    std::lock_guard<std::mutex> hold(registry_lock);
    ULONG n = 0;
    for (const FilterRecord &r : registrations()) {
        if (PhysicalDeviceObject != nullptr && r.pdo != PhysicalDeviceObject)
            continue;
        if (Records != nullptr && n < Count)
            Records[n] = r.registration;
        ++n;
    }
    return n;
}

extern "C" VOID StreamClassTestClearFilterRegistrations(PDEVICE_OBJECT PhysicalDeviceObject)
{
    forget_device_registrations(PhysicalDeviceObject);
}

extern "C" VOID StreamClassScheduleTimer(PHW_STREAM_OBJECT StreamObject, PVOID HwDeviceExtension,
                                         ULONG NumberOfMicroseconds, PHW_TIMER_ROUTINE TimerRoutine, PVOID Context)
{
    LARGE_INTEGER due;
    // A negative due time is relative, in units of 100 ns: 1000 microseconds become -10000. The
    // cast comes first so that the product is formed in 64 bits.
    due.QuadPart = -static_cast<LONGLONG>(NumberOfMicroseconds) * 10;
    if (StreamObject != nullptr) {
        Pin *p = pin_of(StreamObject);
        if (p == nullptr)
            KeBugCheckEx(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x30, reinterpret_cast<ULONG_PTR>(StreamObject), 0, 0);
        // A stream has one timer, so a new schedule replaces the previous one. A time of 0 only
        // cancels and clears the routine.
        KeCancelTimer(&p->timer);
        std::lock_guard<std::mutex> hold(p->lock);
        if (p->timer_closed)
            return;
        p->timer_routine = NumberOfMicroseconds != 0 ? TimerRoutine : nullptr;
        p->timer_context = Context;
        // The routine and context are stored before the timer is armed, so an expiry cannot find
        // the previous pair.
        if (NumberOfMicroseconds != 0 && TimerRoutine != nullptr)
            KeSetTimer(&p->timer, due, &p->dpc);
        return;
    }
    // Without a stream object the call means the device timer. The adapter record is found in
    // front of the minidriver's extension and checked by its magic.
    Adapter *a = HwDeviceExtension != nullptr ? adapter_of_extension(HwDeviceExtension) : nullptr;
    if (a == nullptr || a->state == nullptr)
        KeBugCheckEx(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x31, reinterpret_cast<ULONG_PTR>(HwDeviceExtension), 0, 0);
    AdapterState *st = a->state;
    KeCancelTimer(&st->timer);
    std::lock_guard<std::mutex> hold(st->lock);
    if (st->timer_closed)
        return;
    st->timer_routine = NumberOfMicroseconds != 0 ? TimerRoutine : nullptr;
    st->timer_context = Context;
    if (NumberOfMicroseconds != 0 && TimerRoutine != nullptr)
        KeSetTimer(&st->timer, due, &st->dpc);
}

extern "C" VOID StreamClassQueryMasterClockSync(HANDLE MasterClockHandle, PHW_TIME_CONTEXT TimeContext)
{
    if (TimeContext == nullptr)
        return;
    ULONGLONG now = KeQueryInterruptTime();
    TimeContext->SystemTime = now;
    // Zero remains the answer when there is no clock, no valid stream, or a stream time is asked
    // of a stream that is not running.
    TimeContext->Time = 0;
    Pin *p = pin_of(TimeContext->HwStreamObject);
    if (MasterClockHandle == nullptr || p == nullptr)
        return;
    if (TimeContext->Function == TIME_GET_STREAM_TIME) {
        std::lock_guard<std::mutex> hold(p->lock);
        // Stream time counts from the last change to run, in 100 ns units: a start at 5,000,000
        // and a current time of 15,000,000 give 10,000,000, one second. The comparison keeps the
        // unsigned difference from wrapping.
        if (p->state == KSSTATE_RUN && now >= static_cast<ULONGLONG>(p->run_start))
            TimeContext->Time = now - static_cast<ULONGLONG>(p->run_start);
    } else {
        TimeContext->Time = now;
    }
}

// The answer is ready at once, so the callback runs on the caller's thread before this returns.
// The caller must not hold a lock that its callback takes.
extern "C" VOID StreamClassQueryMasterClock(HANDLE MasterClockHandle, TIME_FUNCTION TimeFunction,
                                           PHW_TIME_CONTEXT TimeContext, PHW_QUERY_CLOCK_ROUTINE ClockCallbackRoutine)
{
    if (TimeContext == nullptr)
        return;
    TimeContext->Function = TimeFunction;
    StreamClassQueryMasterClockSync(MasterClockHandle, TimeContext);
    if (ClockCallbackRoutine != nullptr)
        ClockCallbackRoutine(TimeContext);
}
