// The stream class's own records: the adapter in front of the minidriver's
// device extension, request records around each request block, pins (open
// streams) and the contexts of the file objects programs open.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ks/ksmedia.h"
#include "ks/strmini.h"

#ifndef STATUS_PROPSET_NOT_FOUND
#define STATUS_PROPSET_NOT_FOUND ((NTSTATUS)0xC0000230L)
#endif

namespace ks {

constexpr ULONG kRequestTag = POOL_TAG('K', 's', 'R', 'q');
constexpr ULONG kStreamTag = POOL_TAG('K', 's', 'S', 'o');
constexpr ULONG kBufferTag = POOL_TAG('K', 's', 'B', 'f');
constexpr uint32_t kDeviceMagic = 0x4B534456;   // "VDSK"
constexpr uint32_t kRequestMagic = 0x4B535251;  // "QRSK"
constexpr uint32_t kStreamMagic = 0x4B53534F;   // "OSSK"

struct Registration {
    HW_INITIALIZATION_DATA init;
};

struct Pin;

// What the stream class keeps per adapter beyond the plain record.
struct AdapterState {
    std::mutex lock;
    PHW_STREAM_DESCRIPTOR descriptor = nullptr;  // from SRB_GET_STREAM_INFO (pool)
    ULONG descriptor_size = 0;
    std::vector<ULONG> instances;  // open pins per stream
    std::vector<Pin *> pins;
    UNICODE_STRING capture_link{}, video_link{};
    std::vector<UNICODE_STRING> extra_links;  // interfaces of filters registered without pins
    // the device timer (StreamClassScheduleTimer without a stream)
    KTIMER timer;
    KDPC dpc;
    PHW_TIMER_ROUTINE timer_routine = nullptr;
    PVOID timer_context = nullptr;
    bool timer_closed = false;
    std::atomic<int> dpc_running{0};
};

struct Adapter {
    uint32_t magic;
    PDEVICE_OBJECT fdo;
    PDEVICE_OBJECT lower;
    PDEVICE_OBJECT pdo;
    Registration *registration;
    bool started;
    bool uninitialised;
    bool surprise_removed;  // through removed() and set_removed(): request threads read it
    KMUTEX serial;  // one minidriver call at a time, unless the minidriver turned that off
    AdapterState *state;
};

// The device left the bus (a surprise removal) and has not started again.
inline bool removed(Adapter *a) { return std::atomic_ref<bool>(a->surprise_removed).load(); }
inline void set_removed(Adapter *a, bool gone) { std::atomic_ref<bool>(a->surprise_removed).store(gone); }

constexpr size_t kAdapterSpace = (sizeof(Adapter) + 15) & ~size_t(15);
inline Adapter *adapter_of(PDEVICE_OBJECT fdo) { return static_cast<Adapter *>(fdo->DeviceExtension); }
inline PVOID hw_extension(Adapter *a) { return reinterpret_cast<char *>(a) + kAdapterSpace; }
inline Adapter *adapter_of_extension(PVOID hw)
{
    auto *a = reinterpret_cast<Adapter *>(static_cast<char *>(hw) - kAdapterSpace);
    return a->magic == kDeviceMagic ? a : nullptr;
}

enum class RequestKind { Device, Control, Data };

// One request block with what the class needs around it. The block's
// extension (PerRequestExtensionSize) follows the record.
struct Request {
    uint32_t magic;
    RequestKind kind;
    bool completed;   // the minidriver completed it
    bool finished;    // the class is done with it (data requests)
    int cancel_refs;  // cancel routines still using it
    KEVENT done;
    Pin *pin;
    PIRP irp;  // the program's request (data requests)
    KSSTREAM_HEADER header;        // the driver's view of the program's stream header
    KSSTREAM_HEADER32 *user_header;
    ULONG extended_size;            // bytes of extended header (kept after the record's extension)
    PVOID extended;
    HW_STREAM_REQUEST_BLOCK srb;
};

// A stream object with its extension, as one pool block.
struct StreamBlock {
    uint32_t magic;
    Pin *pin;
    HW_STREAM_OBJECT object;
};

struct Pin {
    Adapter *adapter;
    ULONG stream;
    StreamBlock *block;     // pool; the stream extension follows, 16-byte aligned
    PKSDATAFORMAT format;   // pool copy, the open's format for the pin's life
    KSSTATE state;
    bool clock;             // a master clock was indicated
    LONGLONG run_start;     // interrupt time at the last change to run
    std::mutex lock;
    std::vector<Request *> pending;  // data requests with the minidriver
    KEVENT idle;                     // set while nothing is pending
    // the stream timer
    KTIMER timer;
    KDPC dpc;
    PHW_TIMER_ROUTINE timer_routine;
    PVOID timer_context;
    bool timer_closed;  // the stream is closing: no timer is scheduled any more
    std::atomic<int> dpc_running;
};

enum class FileKind { Filter, Pin };
struct FileContext {
    FileKind kind;
    Adapter *adapter;
    Pin *pin;
};

// ---- adapter.cpp ----
// Sends a device request block and waits for its completion.
NTSTATUS device_request(Adapter *a, SRB_COMMAND command, void (*fill)(PHW_STREAM_REQUEST_BLOCK, void *), void *arg,
                        ULONG *transferred = nullptr);
// A stream control request to the pin's stream, synchronous.
NTSTATUS control_request(Pin *p, SRB_COMMAND command, void (*fill)(PHW_STREAM_REQUEST_BLOCK, void *), void *arg,
                         ULONG *transferred = nullptr);
Request *new_request(Adapter *a, RequestKind kind, SRB_COMMAND command, ULONG extended_size);
void free_request(Request *r);
bool serialised(Adapter *a);
// The stream information entry of a stream, or nullptr.
PHW_STREAM_INFORMATION stream_info(Adapter *a, ULONG stream);
ULONG stream_count(Adapter *a);

// ---- filter.cpp ----
NTSTATUS dispatch_create(PDEVICE_OBJECT fdo, PIRP irp);
NTSTATUS dispatch_cleanup(PDEVICE_OBJECT fdo, PIRP irp);
NTSTATUS dispatch_close(PDEVICE_OBJECT fdo, PIRP irp);
NTSTATUS dispatch_control(PDEVICE_OBJECT fdo, PIRP irp);
void complete_data_request(Request *r);
NTSTATUS set_pin_state(Pin *p, KSSTATE state);

// ---- property.cpp ----
NTSTATUS property_request(Adapter *a, Pin *pin, PIRP irp);

// ---- registry of filters, timers, clocks (services.cpp) ----
void forget_device_registrations(PDEVICE_OBJECT pdo);
// Cancels the stream's (or device's) timer for good and waits for a timer
// routine that is running.
void stream_timer_cancel(Pin *p);
void device_timer_cancel(AdapterState *st);

}  // namespace ks
