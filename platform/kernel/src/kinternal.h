// Internal records of the kernel layer, shared by its sources.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kernel/wdm.h"
#include "kernel/iohost.h"
#include "kernel/user.h"

namespace orvk {

// ---- small helpers ----

template <typename T> T *leaky_singleton()
{
    static T *instance = new T();  // never destroyed: threads may outlive static destruction
    return instance;
}

std::u16string to_u16(const char *utf8, size_t length);
std::u16string to_u16(const std::string &utf8);
std::string to_utf8(const char16_t *text, size_t length);
std::string to_utf8(const std::u16string &text);
std::u16string u16_of(PCUNICODE_STRING s);
std::u16string upcase(std::u16string s);
char16_t upcase_char(char16_t c);
std::string guid_text(const GUID &g, bool upper);
// A counted string in a paged-pool buffer (freed with RtlFreeUnicodeString).
NTSTATUS make_unicode(PUNICODE_STRING out, const std::u16string &text);

// A pool block for an internal record: zeroed, from the pool with the tag.
void *pool_zalloc(SIZE_T size, ULONG tag);

// ---- objects ----

struct ObjectType {
    const char *name;
    void (*destroy)(void *body);  // called when the last reference goes; frees nothing itself
    // When set, called first when the last reference goes, with the object
    // holding one reference again that the routine then owns: true when it
    // drops that reference later (the object lives on until then), false to
    // let the object go now. `here`: the caller may wait for what follows
    // (else it must be left to a worker).
    bool (*last_reference)(void *body, bool here) = nullptr;
};

struct alignas(16) ObjectHeader {
    uint32_t magic;
    uint32_t from_pool;
    ObjectType *type;
    std::atomic<long> references;
    ULONG tag;
};
constexpr uint32_t kObjectMagic = 0x4F626A21;  // "!jbO"

// A new object with one reference (the caller's). body_size bytes, zeroed.
// With a tag the memory comes from the pool (and can fail), else from the heap.
void *ob_create(ObjectType *type, size_t body_size, ULONG pool_tag);
ObjectHeader *ob_header(void *body);  // bug check when body is not an object
ObjectType *ob_type_of(void *body);
// ObDereferenceObject, saying whether the caller may wait for what the last
// reference's going sets off (ObDereferenceObject: when at APC_LEVEL or below).
void ob_release(void *body, bool here);

extern ObjectType thread_type, event_type, file_type, key_type, device_type;

// An event object that the device host made to stand for a program's event
// (IoHostCreateForwardedEvent): its header's Reserved1 holds the mark, and
// every set, pulse and reset is reported to the routine.
constexpr UCHAR kForwardedEventMark = 0x46;
struct ForwardedEvent {
    KEVENT event;
    PIO_HOST_EVENT_ROUTINE routine;
    PIO_HOST_RELEASE_ROUTINE release;
    PVOID context;
};
// Whether the event is such a stand-in: read before the event's waiters are
// woken, as one of them may let a plain event (one on its stack) go at once.
// A stand-in lives on while its setter holds a reference, so its routine is
// called after.
inline bool forwarded(PRKEVENT event) { return event->Header.Reserved1 == kForwardedEventMark; }
inline void forward_event(PRKEVENT event, ULONG operation)
{
    auto *f = reinterpret_cast<ForwardedEvent *>(event);
    f->routine(f->context, operation);
}

HANDLE handle_create(void *body, ACCESS_MASK granted, bool kernel);  // takes its own reference
bool handle_lookup(HANDLE h, void **body, ACCESS_MASK *granted, bool *kernel);  // referenced on success
bool handle_close(HANDLE h, bool from_kernel);

// ---- dispatcher ----

struct WaitContext;

}  // namespace orvk

// The thread object. Drivers see it only through pointers.
struct _KTHREAD {
    DISPATCHER_HEADER Header;  // signalled when the thread has ended
    std::condition_variable cv;
    orvk::WaitContext *wait = nullptr;
    KIRQL irql = PASSIVE_LEVEL;
    KPRIORITY priority = 8;
    bool system = false;       // started by PsCreateSystemThread or CreateThread
    bool user = false;         // started by CreateThread
    bool counted = false;      // started by a driver or program: counted by the test hook
    bool participant = false;  // takes part in the automatic virtual clock
    bool blocked = false;      // blocked in the dispatcher
    bool ended = false;
    bool implicit = false;     // a thread of the process that the layer did not start
    uint64_t id = 0;
    NTSTATUS exit_status = STATUS_SUCCESS;
    DWORD user_exit_code = STILL_ACTIVE;
    PKSTART_ROUTINE start = nullptr;
    PVOID start_context = nullptr;
    LPTHREAD_START_ROUTINE user_start = nullptr;
};

namespace orvk {

std::mutex &dispatch_lock();
// The calling thread's record (made on first use for threads the layer did not start).
PKTHREAD current_thread();
// Starts a thread (system or program thread). The record has two references:
// the caller's and the running thread's. Threads that drivers and programs
// start are counted for PsTestRunningSystemThreads; the layer's own workers
// (DPC, Plug-and-Play, notices) start lazily and are not.
NTSTATUS start_thread(PKTHREAD *thread, bool user, PKSTART_ROUTINE start, PVOID context,
                      LPTHREAD_START_ROUTINE user_start, bool counted = false);
void init_dispatcher_header(DISPATCHER_HEADER *h, UCHAR type, LONG state);
// Waits on dispatcher objects with a time-out on the one clock (see KeWaitForMultipleObjects).
NTSTATUS wait_objects(ULONG count, PVOID *objects, WAIT_TYPE type, PLARGE_INTEGER timeout);
uint64_t interrupt_time();

// ---- I/O ----

// Hidden tail of each IRP.
struct IrpPrivate {
    uint32_t magic;
    bool allocated_by_driver;  // IoAllocateIrp
    bool io_manager;           // a request of the I/O manager, finished when it completes
    std::atomic<int> references;
    ULONG user_output_length;  // buffered requests: where the answer goes
    PVOID user_output;
    // called after the status block and the event are set, before the IRP goes
    void (*notify)(PIRP irp, void *context);
    void *notify_context;
};
// An IRP of the I/O manager (not owned by a driver) for the device's stack size.
PIRP io_manager_irp(PDEVICE_OBJECT device, bool charge);
IrpPrivate *irp_private(PIRP irp);
void irp_release(PIRP irp);  // drop a reference of the I/O manager; frees at zero
void finish_request(PIRP irp);
PVOID io_buffer(SIZE_T size);  // a system buffer freed by finish_request
void free_driver_extensions(PDRIVER_OBJECT driver);

struct DeviceNode;

}  // namespace orvk

struct _DEVOBJ_EXTENSION {
    PDEVICE_OBJECT DeviceObject;
    PDEVICE_OBJECT AttachedTo;  // the device below
    orvk::DeviceNode *Node;     // set on physical device objects
    std::atomic<bool> Deleted;
    DEVICE_POWER_STATE PowerState;
};

namespace orvk {

// The user-side file object tail.
struct FileTail;
FileTail *file_tail(PFILE_OBJECT file);

// Plug-and-Play node of a physical device object.
struct DeviceNode {
    std::string instance_id, hardware_id, description, friendly, driver_key;
    GUID class_guid{};
    GUID bus_interface_type{};
    bool has_bus_interface = false;
    std::basic_string<unsigned char> bus_interface;  // copy of the record
    PDEVICE_OBJECT pdo = nullptr;
    ULONG number = 0;
    bool stack_built = false, started = false, surprise_removed = false, removed = false, deleted = false;
    // The surprise-removal request has come back from the stack; only then may
    // the removal follow.
    bool surprise_done = false;
    // One caller has taken it upon itself to send the removal request: the
    // last handle closing and the surprise removal finishing race for it.
    bool remove_claimed = false;
    ULONG open_handles = 0;
};

std::mutex &pnp_lock();
DeviceNode *node_of(PDEVICE_OBJECT pdo);
// Called by the file layer when the last handle of a stack closes.
void pnp_handle_closed(DeviceNode *node);
// Under the PnP lock: takes the stack's one removal; false when it is taken.
inline bool pnp_claim_removal(DeviceNode *node)
{
    if (node->remove_claimed)
        return false;
    node->remove_claimed = true;
    return true;
}
// Removes a stack whose removal the caller claimed.
NTSTATUS pnp_remove_stack(DeviceNode *node);
// Runs a job on the Plug-and-Play worker thread (IoHostWaitPnpIdle waits for
// it as for the worker's own jobs).
void pnp_post(std::function<void()> job);

// Interfaces.
struct InterfaceInfo {
    std::u16string kernel_name;  // "\??\USB#...#{guid}[\ref]"
    GUID class_guid{};
    PDEVICE_OBJECT pdo = nullptr;
    bool enabled = false;
    std::u16string reference;
};
// Finds an enabled interface for a user path; fills the node's PDO (referenced)
// and the remainder of the path as the file name.
NTSTATUS interface_resolve(const std::string &user_path, PDEVICE_OBJECT *pdo, std::u16string *file_name);
void interfaces_drop_device(PDEVICE_OBJECT pdo);
std::string user_form(const std::u16string &kernel_name, bool lower);
struct InterfaceSnapshot {
    std::string user_path;  // lower case
    GUID class_guid;
    bool enabled;
    PDEVICE_OBJECT pdo;
};
std::vector<InterfaceSnapshot> interfaces_of_class(const GUID *guid, bool enabled_only);
bool node_text_property(PDEVICE_OBJECT pdo, ULONG property, std::string *text);

// Notices for the user side.
void notice_queue(DWORD event, const GUID &guid, const std::string &name);

// Workers running as system threads.
void worker_ensure_started();

// The registry.
NTSTATUS registry_open_path(const std::u16string &path, ACCESS_MASK access, bool create, PHANDLE handle,
                            ULONG *disposition);

// The range of the calling thread's address space that holds Address: the
// buffer at it, the bytes from it to the end of the range, and whether the
// range is writable. False when no range holds it.
bool address32_resolve(ULONG address, char **buffer, SIZE_T *available, bool *writable);
// The classes the program registered notices for.
std::vector<GUID> notice_classes();

// What a program's call gives for a request's status: TRUE, or FALSE with
// the error (ERROR_IO_PENDING for a pending one); the transferred count.
BOOL finish_call(NTSTATUS s, ULONG_PTR information, LPDWORD transferred);

// Status to error code.
void set_error_from_status(NTSTATUS status);

}  // namespace orvk
