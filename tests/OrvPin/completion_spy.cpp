/*
 * Puts a StreamClassStreamNotification in front of the library's own, so a completed request
 * passes through record, which stores a snapshot under g_lock, and then goes on to the real
 * function. Tests choose the device with spy_watch and drain the snapshots with spy_take.
 */
#include "completion_spy.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

namespace pin_test {

namespace {

std::mutex g_lock;
std::atomic<PUSBCAMD_DEVICE_EXTENSION> g_device{nullptr};
std::vector<Completion> g_seen;

using Notification = VOID (*)(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE, PHW_STREAM_OBJECT, ...);

Notification real_notification()
{
    // RTLD_NEXT skips the definition below; finding that one again would recurse without end.
    static Notification real = reinterpret_cast<Notification>(dlsym(RTLD_NEXT, "StreamClassStreamNotification"));
    return real;
}

void record(PHW_STREAM_REQUEST_BLOCK srb)
{
    PUSBCAMD_DEVICE_EXTENSION x = g_device.load();
    if (x == nullptr || srb == nullptr || srb->HwDeviceExtension != x || srb->StreamObject == nullptr)
        return;
    const ULONG n = srb->StreamObject->StreamNumber;
    if (n >= USBCAMD_MAX_STREAMS)
        return;
    // Only reads the lock word: acquiring it here would hang if the completing thread already
    // holds it.
    const bool locked = std::atomic_ref<KSPIN_LOCK>(x->StreamSRBSpinLock[n]).load() != 0;
    std::lock_guard<std::mutex> hold(g_lock);
    g_seen.push_back(Completion{srb, n, srb->Status, KeGetCurrentIrql(), locked});
}

}  // namespace

// A null device stops the recording, since record then returns early.
void spy_watch(PUSBCAMD_DEVICE_EXTENSION device)
{
    spy_take();
    g_device = device;
}

std::vector<Completion> spy_take()
{
    std::lock_guard<std::mutex> hold(g_lock);
    std::vector<Completion> out;
    out.swap(g_seen);
    return out;
}

}  // namespace pin_test

extern "C" VOID StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE NotificationType,
                                              PHW_STREAM_OBJECT StreamObject, ...)
{
    if (NotificationType != StreamRequestComplete) {
        pin_test::real_notification()(NotificationType, StreamObject);
        return;
    }
    va_list args;
    va_start(args, StreamObject);
    auto srb = va_arg(args, PHW_STREAM_REQUEST_BLOCK);
    va_end(args);
    // Must precede the forwarding call, after which the request's owner may reuse or free it.
    pin_test::record(srb);
    pin_test::real_notification()(NotificationType, StreamObject, srb);
}
