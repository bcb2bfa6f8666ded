// The program side: handles, events, threads and waits; files on device
// interfaces with device I/O control and reads; device-interface enumeration;
// the registry in 8-bit text.
#include <cstdio>
#include <memory>
#include <thread>
#include <set>
#include <vector>

#include "hostclient.h"
#include "kinternal.h"

namespace orvk {

// Per-file state that ties a program's handle to the requests its driver still has. CreateFileA
// fills it, submit adds each IRP to `pending` and request_done takes it out again, while CancelIo
// and the device host's cancel search the same list. Each request also holds a reference to the
// file, so the close request, sent once the last reference goes, comes after all of them. `opened`
// and `closing` decide whether that close is due.
struct FileTail {
    // Counted in the node's open_handles from before the create request is sent. One
    // pnp_handle_closed call balances it, after a failed create or in close_file.
    DeviceNode *node = nullptr;
    // Set when the handle was opened with FILE_FLAG_OVERLAPPED. Passing an OVERLAPPED or sending a
    // device host request needs it, but an overlapped file still takes waiting calls without an
    // OVERLAPPED.
    bool overlapped = false;
    // The driver took the create request: it gets the close request when
    // the last reference to the file goes (`closing` from then on).
    bool opened = false;
    bool closing = false;
    // Guards `pending`. It must not be held across IoCancelIrp, because a completion inside that
    // call runs request_done, which takes the same non-recursive lock.
    std::mutex lock;
    // Each entry owns one reference to its IRP, so an IRP found here under the lock is alive and
    // can be given a further reference.
    std::vector<PIRP> pending;
};

namespace {

// The object body behind a file handle. `fo` has to stay the first member: file_tail and the
// object callbacks treat the address of the FILE_OBJECT and that of the body as the same.
struct FileBody {
    FILE_OBJECT fo;
    FileTail tail;
};

// One value per thread, so a failure on one thread doesn't disturb the code another thread is
// about to read.
thread_local DWORD last_error = 0;

// Runs when the file object is torn down. It drops the device reference CreateFileA stored in the
// file, and calls the FileTail destructor by hand because the tail was built with placement new in
// object memory. It doesn't free the body itself.
void destroy_file(void *body)
{
    auto *f = static_cast<FileBody *>(body);
    RtlFreeUnicodeString(&f->fo.FileName);
    if (f->fo.DeviceObject != nullptr)
        ObDereferenceObject(f->fo.DeviceObject);
    f->tail.~FileTail();
}

// Resolves a program handle to its object and type. On success the caller owns a reference to the
// body and must drop it. Handles marked as kernel handles are refused, and the reference taken for
// the look is given back first.
bool lookup(HANDLE h, void **body, ObjectType **type)
{
    ACCESS_MASK granted;
    bool kernel;
    if (!handle_lookup(h, body, &granted, &kernel))
        return false;
    if (kernel) {
        ObDereferenceObject(*body);
        return false;
    }
    *type = ob_type_of(*body);
    return true;
}

// Like lookup, but for files alone: the result carries a reference the caller must drop, and null
// covers both a bad handle and an object of another type. It sets no last error, so callers do
// that themselves.
FileBody *file_of(HANDLE h)
{
    void *body;
    ObjectType *type;
    if (!lookup(h, &body, &type))
        return nullptr;
    if (type != &file_type) {
        ObDereferenceObject(body);
        return nullptr;
    }
    return static_cast<FileBody *>(body);
}

// Turns milliseconds into the kernel's timeout form, where a negative value is relative and counts
// 100 ns units: 250 ms becomes -2,500,000. INFINITE becomes a null pointer, which means no
// timeout. The result points into the caller's `storage`, which must outlive the wait.
PLARGE_INTEGER timeout_of(DWORD ms, LARGE_INTEGER *storage)
{
    if (ms == INFINITE)
        return nullptr;
    storage->QuadPart = -static_cast<LONGLONG>(ms) * 10000;
    return storage;
}

// Maps a wait status to the program's return value. The index of the satisfied object passes
// through unchanged, so status 2 returns 2. STATUS_TIMEOUT (0x102) lies outside the index range
// and would count as a failure without its own test. Only the failure path sets the last error.
DWORD wait_result(NTSTATUS s)
{
    if (s == STATUS_TIMEOUT)
        return WAIT_TIMEOUT;
    if (s >= STATUS_WAIT_0 && s < STATUS_WAIT_0 + MAXIMUM_WAIT_OBJECTS)
        return static_cast<DWORD>(s);
    SetLastError(RtlNtStatusToDosError(s));
    return WAIT_FAILED;
}

// ---- requests of the program ----

struct Request {
    // Taken as the IRP's UserIosb in all three modes. The waiting and device host paths of submit
    // read the result from here, while overlapped requests get theirs through the OVERLAPPED.
    IO_STATUS_BLOCK iosb{};
    // Initialized and used only when submit waits for the request itself.
    KEVENT event;
    // Backed by a reference that submit takes and request_done releases.
    FileBody *file = nullptr;
    LPOVERLAPPED overlapped = nullptr;
    // Copied when the request is sent, because request_done needs it after it has published the
    // status. From that moment the program may reuse or free its OVERLAPPED.
    HANDLE overlapped_event = nullptr;
    // Tells request_done to free an overlapped record. Device host records are on the heap too,
    // but leave this false since `host_state` decides who frees them.
    bool heap = false;
    // A request of the device host (IoHostSendRequest): whoever finishes
    // second of the dispatch and the completion reports it.
    PIO_HOST_REQUEST_DONE host_done = nullptr;
    PVOID host_context = nullptr;
    // Settles the race between submit returning and request_done running. Each side tries to move
    // it away from kDispatching, and the side that fails knows it came second: it reports the
    // result and deletes the record.
    std::atomic<int> host_state{kDispatching};
    static constexpr int kDispatching = 0, kReturnedPending = 1, kCompletedInDispatch = 2;
};

// Completion callback that submit installs in the IRP; it may run inside IoCallDriver or later on
// another thread. It takes the IRP off the pending list, releases the file, and then publishes the
// result in the way the request's mode asks for. A waiting caller gets nothing published here,
// since its record is on the stack and it waits on the IRP's UserEvent.
void request_done(PIRP irp, void *context)
{
    auto *r = static_cast<Request *>(context);
    {
        // The entry goes, under the lock, before the record can be deleted below.
        // IoHostCancelRequest relies on this when it follows notify_context for the IRPs it finds
        // in the list.
        std::lock_guard<std::mutex> hold(r->file->tail.lock);
        auto &v = r->file->tail.pending;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (*it == irp) {
                v.erase(it);
                irp_release(irp);  // the list's reference
                break;
            }
        }
    }
    // The request lets go of the file before anyone hears that it ended: a
    // program that closes its handle once its requests came back then
    // holds the last reference, and the close goes from its call. When this
    // is the last one, the close goes from the worker: this runs in the
    // driver's completion.
    ob_release(r->file, false);
    if (r->overlapped != nullptr) {
        // The byte count has to be written before the status. The release store below pairs with
        // the acquire load in GetOverlappedResult, so a program that sees a final status also sees
        // this count.
        r->overlapped->InternalHigh = irp->IoStatus.Information;
        std::atomic_ref<ULONG_PTR>(r->overlapped->Internal)
            .store(static_cast<ULONG_PTR>(static_cast<ULONG>(irp->IoStatus.Status)), std::memory_order_release);
        // Signalled last, so a waiter that wakes finds the final status already in place.
        if (r->overlapped_event != nullptr)
            SetEvent(r->overlapped_event);
    }
    if (r->host_done != nullptr) {
        int dispatching = Request::kDispatching;
        // Success means submit is still inside IoCallDriver: it will find kCompletedInDispatch,
        // return the status to its caller and delete the record. Failure means the sender was
        // already told STATUS_PENDING, so the result goes out through the callback.
        if (!r->host_state.compare_exchange_strong(dispatching, Request::kCompletedInDispatch)) {
            r->host_done(r->host_context, irp->IoStatus.Status, irp->IoStatus.Information);
            delete r;
        }  // else the sender reports the status and frees the record
    } else if (r->heap) {
        delete r;
    }
}

// Sends the IRP for the file: waits for it (no overlapped, no host record),
// or returns at once when it pends. Returns the status as the program sees it
// and the transferred byte count.
NTSTATUS submit(FileBody *file, PIRP irp, LPOVERLAPPED overlapped, ULONG_PTR *information,
                const IO_HOST_REQUEST *host = nullptr)
{
    // The device the file was opened on. The callers build their IRPs for this same device object,
    // so the IRP and the device it is sent to belong together.
    PDEVICE_OBJECT top = file->fo.DeviceObject;
    irp->RequestorMode = UserMode;
    irp->Tail.Overlay.OriginalFileObject = &file->fo;
    IoGetNextIrpStackLocation(irp)->FileObject = &file->fo;
    Request local;
    Request *r = &local;
    if (host != nullptr) {
        r = new Request();
        r->host_done = host->Done;
        r->host_context = host->Context;
    } else if (overlapped != nullptr) {
        r = new Request();
        r->heap = true;
        r->overlapped = overlapped;
        r->overlapped_event = overlapped->hEvent;
        // Set before the IRP is sent, as is the event reset below. The driver may complete the
        // request before IoCallDriver returns, and a later write would wipe out the final status
        // or the signal.
        overlapped->Internal = static_cast<ULONG_PTR>(static_cast<ULONG>(STATUS_PENDING));
        overlapped->InternalHigh = 0;
        if (overlapped->hEvent != nullptr)
            ResetEvent(overlapped->hEvent);
    } else {
        KeInitializeEvent(&r->event, NotificationEvent, FALSE);
        irp->UserEvent = &r->event;
    }
    irp->UserIosb = &r->iosb;
    // The request's own reference, released in request_done. It keeps the file, and so its close
    // request, waiting even if the program closes the handle meanwhile.
    ObReferenceObject(&file->fo);
    r->file = file;
    IrpPrivate *p = irp_private(irp);
    p->notify = request_done;
    p->notify_context = r;
    {
        // The IRP must be listed before it is sent. If it completed first, request_done would find
        // nothing to remove and the entry added afterwards would stay. The list's reference keeps
        // the IRP's memory valid while it is listed.
        std::lock_guard<std::mutex> hold(file->tail.lock);
        p->references++;
        file->tail.pending.push_back(irp);
    }
    // For an overlapped request `r` may already be deleted when this returns, so the code below
    // reads the result from the OVERLAPPED instead. For a device host request `r` may be touched
    // only after losing the exchange on host_state.
    NTSTATUS s = IoCallDriver(top, irp);
    if (host != nullptr) {
        int dispatching = Request::kDispatching;
        // Winning the exchange hands the record to request_done, which will call Done and free it.
        // The answer is then STATUS_PENDING whatever the driver returned, as the completion is
        // still to be reported.
        if (r->host_state.compare_exchange_strong(dispatching, Request::kReturnedPending)) {
            if (s != STATUS_PENDING)
                DbgPrint("io: a driver returned 0x%08X without completing the request\n", static_cast<unsigned>(s));
            return STATUS_PENDING;
        }
        *information = r->iosb.Information;
        // The request completed during dispatch. The result goes back through the return value and
        // `information`, and Done isn't called for it.
        NTSTATUS done = r->iosb.Status;
        delete r;
        return done;
    }
    // `information` isn't written when the request is pending, so callers that pass it on start it
    // at 0.
    if (overlapped != nullptr) {
        if (s == STATUS_PENDING)
            return STATUS_PENDING;
        *information = overlapped->InternalHigh;
        return static_cast<NTSTATUS>(overlapped->Internal);
    }
    if (s != STATUS_PENDING && KeReadStateEvent(&r->event) == 0)
        DbgPrint("io: a driver returned 0x%08X without completing the request\n", static_cast<unsigned>(s));
    // Waits whatever the driver returned: the record and its status block are on this stack frame
    // and must stay valid until the completion has happened.
    KeWaitForSingleObject(&r->event, Executive, UserMode, FALSE, nullptr);
    *information = r->iosb.Information;
    return r->iosb.Status;
}

// Sends the file's cleanup or close request and waits for it.
void send_file_request(FileBody *f, UCHAR major)
{
    PIRP irp = io_manager_irp(f->fo.DeviceObject, false);
    if (irp == nullptr) {
        DbgPrint("io: no memory for the %s request of a file\n", major == IRP_MJ_CLEANUP ? "cleanup" : "close");
        return;
    }
    IoGetNextIrpStackLocation(irp)->MajorFunction = major;
    ULONG_PTR info;
    submit(f, irp, nullptr, &info);
}

// Sends the close request of a file whose last reference went (it holds one
// again for the request) and lets the file go.
void close_file(FileBody *f)
{
    send_file_request(f, IRP_MJ_CLOSE);
    pnp_handle_closed(f->tail.node);
    ObDereferenceObject(f);
}

// The last reference to a file went. As long as a request on it is being
// dispatched or pending it holds a reference, so the driver gets the close
// only after the last of them: from the call that let go last (CloseHandle
// when nothing else held the file), or from the worker when that was a
// request's completion (which must not wait for a close, nor see its
// driver's file context go under it) or a caller that may not wait.
bool file_unreferenced(void *body, bool here)
{
    auto *f = static_cast<FileBody *>(body);
    if (!f->tail.opened || f->tail.closing)
        return false;
    f->tail.closing = true;
    if (here)
        close_file(f);
    else
        pnp_post([f] { close_file(f); });
    return true;
}

}  // namespace

// Turns a request's status into the BOOL and last-error convention of the program side. The count
// is stored even on failure, which matters for warnings: STATUS_BUFFER_OVERFLOW returns FALSE with
// ERROR_MORE_DATA, yet the bytes that did fit are counted.
BOOL finish_call(NTSTATUS s, ULONG_PTR information, LPDWORD transferred)
{
    if (transferred != nullptr)
        *transferred = static_cast<DWORD>(information);
    // Needs its own test: STATUS_PENDING is neither an error nor a warning code, so it would
    // otherwise be reported as a finished call.
    if (s == STATUS_PENDING) {
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    if (NT_ERROR(s) || NT_WARNING(s)) {
        SetLastError(RtlNtStatusToDosError(s));
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Connects files to their teardown: file_unreferenced gets the first say when the last reference
// goes, destroy_file cleans up afterwards. The address of this object also serves as the type
// check for file handles.
ObjectType file_type{"File", destroy_file, file_unreferenced};

// Valid only for a FILE_OBJECT embedded in a FileBody, as CreateFileA makes them, since it casts
// straight from one to the other.
FileTail *file_tail(PFILE_OBJECT file) { return &reinterpret_cast<FileBody *>(file)->tail; }

void set_error_from_status(NTSTATUS status) { SetLastError(RtlNtStatusToDosError(status)); }

}  // namespace orvk

using namespace orvk;

extern "C" DWORD GetLastError(VOID) { return last_error; }

extern "C" VOID SetLastError(DWORD ErrorCode) { last_error = ErrorCode; }

// Several statuses share one error code, so the original status can't be recovered from the
// result: both STATUS_NOT_IMPLEMENTED and STATUS_INVALID_DEVICE_REQUEST give
// ERROR_INVALID_FUNCTION. A status without a case gives ERROR_MR_MID_NOT_FOUND, so a new status
// that programs should recognize needs a line here.
extern "C" ULONG RtlNtStatusToDosError(NTSTATUS Status)
{
    switch (Status) {
    case STATUS_SUCCESS: return ERROR_SUCCESS;
    case STATUS_PENDING: return ERROR_IO_PENDING;
    case STATUS_TIMEOUT: return ERROR_TIMEOUT;
    case STATUS_BUFFER_OVERFLOW: return ERROR_MORE_DATA;
    case STATUS_NO_MORE_ENTRIES: return ERROR_NO_MORE_ITEMS;
    case STATUS_UNSUCCESSFUL: return ERROR_GEN_FAILURE;
    case STATUS_NOT_IMPLEMENTED: return ERROR_INVALID_FUNCTION;
    case STATUS_INVALID_DEVICE_REQUEST: return ERROR_INVALID_FUNCTION;
    case STATUS_ACCESS_VIOLATION: return ERROR_NOACCESS;
    case STATUS_INVALID_HANDLE: return ERROR_INVALID_HANDLE;
    case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
    case STATUS_NO_SUCH_DEVICE: return ERROR_FILE_NOT_FOUND;
    case STATUS_END_OF_FILE: return ERROR_HANDLE_EOF;
    case STATUS_NO_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_ACCESS_DENIED: return ERROR_ACCESS_DENIED;
    case STATUS_BUFFER_TOO_SMALL: return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_OBJECT_NAME_INVALID: return ERROR_FILE_NOT_FOUND;
    case STATUS_OBJECT_NAME_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
    case STATUS_OBJECT_PATH_NOT_FOUND: return ERROR_PATH_NOT_FOUND;
    case STATUS_DELETE_PENDING: return ERROR_DELETE_PENDING;
    case STATUS_INSUFFICIENT_RESOURCES: return ERROR_NO_SYSTEM_RESOURCES;
    case STATUS_DEVICE_NOT_CONNECTED: return ERROR_DEVICE_NOT_CONNECTED;
    case STATUS_NOT_SUPPORTED: return ERROR_NOT_SUPPORTED;
    case STATUS_CANCELLED: return ERROR_OPERATION_ABORTED;
    case STATUS_NOT_FOUND: return ERROR_NOT_FOUND;
    case STATUS_NO_MATCH: return ERROR_NO_MATCH;
    case STATUS_DEVICE_REMOVED: return ERROR_DEVICE_REMOVED;
    case STATUS_DEVICE_DATA_ERROR: return ERROR_CRC;
    case STATUS_DATA_ERROR: return ERROR_CRC;
    case STATUS_IO_DEVICE_ERROR: return 1117;  // ERROR_IO_DEVICE
    case STATUS_DEVICE_NOT_READY: return 21;    // ERROR_NOT_READY
    case STATUS_INVALID_DEVICE_STATE: return 5023;  // ERROR_INVALID_STATE
    case STATUS_DEVICE_BUSY: return 170;            // ERROR_BUSY
    case STATUS_NO_DATA_DETECTED: return ERROR_NO_DATA_DETECTED;
    case STATUS_INVALID_BUFFER_SIZE: return ERROR_INVALID_USER_BUFFER;
    case STATUS_PROPSET_NOT_FOUND: return ERROR_SET_NOT_FOUND;
    default: return ERROR_MR_MID_NOT_FOUND;
    }
}

// ---- handles, events, threads ----

extern "C" BOOL CloseHandle(HANDLE Object)
{
    BOOL closed;
    if (hostclient::close_handle(Object, &closed))
        return closed;
    void *body;
    ObjectType *type;
    if (!lookup(Object, &body, &type)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Can fail although lookup succeeded, for instance when another thread closed the handle in
    // between. The reference must be dropped on this path as well.
    if (!handle_close(Object, false)) {
        ObDereferenceObject(body);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (type == &file_type) {
        // The file's last handle: the cleanup goes now, the close once the
        // requests other threads still have on the file are done.
        send_file_request(static_cast<FileBody *>(body), IRP_MJ_CLEANUP);
    }
    ObDereferenceObject(body);
    return TRUE;
}

// The security attributes and the name are ignored, so each call makes a new unnamed event.
extern "C" HANDLE CreateEventA(LPVOID, BOOL ManualReset, BOOL InitialState, PCSTR)
{
    void *body = ob_create(&event_type, sizeof(KEVENT), 0);
    if (body == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    KeInitializeEvent(static_cast<PKEVENT>(body), ManualReset ? NotificationEvent : SynchronizationEvent,
                      InitialState ? TRUE : FALSE);
    HANDLE h = handle_create(body, EVENT_ALL_ACCESS, false);
    // Drops the creator's reference; from here on the handle keeps the event alive.
    ObDereferenceObject(body);
    return h;
}

namespace {
// Runs `f` on the event behind a handle. The reference from lookup is held during the call, so
// another thread closing the handle can't free the event under it. Success leaves the last error
// as it was.
template <typename F> BOOL with_event(HANDLE h, F f)
{
    void *body;
    ObjectType *type;
    if (!lookup(h, &body, &type)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (type != &event_type) {
        ObDereferenceObject(body);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    f(static_cast<PKEVENT>(body));
    ObDereferenceObject(body);
    return TRUE;
}
}  // namespace

extern "C" BOOL SetEvent(HANDLE Event)
{
    return with_event(Event, [](PKEVENT e) { KeSetEvent(e, 0, FALSE); });
}

extern "C" BOOL ResetEvent(HANDLE Event)
{
    return with_event(Event, [](PKEVENT e) { KeResetEvent(e); });
}

extern "C" BOOL PulseEvent(HANDLE Event)
{
    return with_event(Event, [](PKEVENT e) { KePulseEvent(e, 0, FALSE); });
}

// Waits on one or more events and threads; other object types, files included, are refused. All
// handles are turned into references before the wait starts, so closing a handle during the wait
// doesn't free its object.
extern "C" DWORD WaitForMultipleObjects(DWORD Count, const HANDLE *Handles, BOOL WaitAll, DWORD Milliseconds)
{
    if (Count == 0 || Count > MAXIMUM_WAIT_OBJECTS || Handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    PVOID objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < Count; ++i) {
        void *body = nullptr;
        ObjectType *type = nullptr;
        bool ok = lookup(Handles[i], &body, &type);
        if (ok && type != &event_type && type != &thread_type) {
            ObDereferenceObject(body);
            ok = false;
        }
        if (!ok) {
            // Undoes the references taken so far. If the third handle is bad, `i` is 2 and objects
            // 0 and 1 are released; a body of the wrong type was already released above.
            for (DWORD k = 0; k < i; ++k)
                ObDereferenceObject(objects[k]);
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects[i] = body;
    }
    LARGE_INTEGER storage;
    // `::WaitAll` names the kernel's wait type, which the BOOL parameter of the same name hides
    // here.
    NTSTATUS s = wait_objects(Count, objects, WaitAll ? ::WaitAll : WaitAny, timeout_of(Milliseconds, &storage));
    for (DWORD i = 0; i < Count; ++i)
        ObDereferenceObject(objects[i]);
    return wait_result(s);
}

extern "C" DWORD WaitForSingleObject(HANDLE Handle, DWORD Milliseconds)
{
    return WaitForMultipleObjects(1, &Handle, FALSE, Milliseconds);
}

extern "C" HANDLE CreateThread(LPVOID, SIZE_T, LPTHREAD_START_ROUTINE StartAddress, LPVOID Parameter, DWORD,
                               LPDWORD ThreadId)
{
    if (StartAddress == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    PKTHREAD t = nullptr;
    // On success `t` carries a reference for this function. It keeps the thread object valid for
    // reading its id even if the thread has already ended, and is dropped once the handle exists.
    NTSTATUS s = start_thread(&t, true, nullptr, Parameter, StartAddress, true);
    if (!NT_SUCCESS(s)) {
        SetLastError(RtlNtStatusToDosError(s));
        return nullptr;
    }
    HANDLE h = handle_create(t, THREAD_ALL_ACCESS, false);
    if (ThreadId != nullptr)
        *ThreadId = static_cast<DWORD>(t->id);
    ObDereferenceObject(t);
    return h;
}

extern "C" BOOL GetExitCodeThread(HANDLE Thread, LPDWORD ExitCode)
{
    void *body;
    ObjectType *type;
    if (ExitCode == nullptr || !lookup(Thread, &body, &type)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (type != &thread_type) {
        ObDereferenceObject(body);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto t = static_cast<PKTHREAD>(body);
    {
        // The lock makes the ended flag and the exit code one consistent reading. A thread that
        // itself exits with the value of STILL_ACTIVE can't be told from a running one.
        std::lock_guard<std::mutex> hold(dispatch_lock());
        *ExitCode = t->ended ? t->user_exit_code : STILL_ACTIVE;
    }
    ObDereferenceObject(body);
    return TRUE;
}

// Zero just gives up the time slice. INFINITE has no timeout value to delay by, so it waits on a
// local event that nothing sets.
extern "C" VOID Sleep(DWORD Milliseconds)
{
    if (Milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    LARGE_INTEGER storage;
    PLARGE_INTEGER t = timeout_of(Milliseconds, &storage);
    if (t == nullptr) {
        KEVENT never;
        KeInitializeEvent(&never, NotificationEvent, FALSE);
        KeWaitForSingleObject(&never, UserRequest, UserMode, FALSE, nullptr);
        return;
    }
    KeDelayExecutionThread(UserMode, FALSE, t);
}

extern "C" VOID OutputDebugStringA(PCSTR OutputString)
{
    // Goes through "%s" so that percent signs in the program's text aren't taken as format
    // directives.
    if (OutputString != nullptr)
        DbgPrint("%s", OutputString);
}

// Division by 10000 brings 100 ns units to milliseconds. The cast to 32 bits makes the count wrap
// to 0 after about 49.7 days, so callers should compare differences.
extern "C" DWORD GetTickCount(VOID) { return static_cast<DWORD>(interrupt_time() / 10000); }

// ---- files ----

extern "C" HANDLE CreateFileA(PCSTR FileName, DWORD DesiredAccess, DWORD ShareMode, LPVOID, DWORD CreationDisposition,
                              DWORD FlagsAndAttributes, HANDLE)
{
    if (FileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Opening is limited to existing device interfaces, so other dispositions are refused before
    // any lookup.
    if (CreationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (hostclient::active())
        return hostclient::create_file(FileName, DesiredAccess, ShareMode, FlagsAndAttributes);
    PDEVICE_OBJECT pdo;
    std::u16string rest;
    // Finds the device behind the interface path. `pdo` comes back referenced, and `rest` receives
    // the part of the name that is passed on to the driver as the file name.
    NTSTATUS s = interface_resolve(FileName, &pdo, &rest);
    if (!NT_SUCCESS(s)) {
        SetLastError(s == STATUS_OBJECT_NAME_INVALID ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Requests go to the top of the device stack, not to `pdo` itself, so attached drivers see
    // them first. The node is read from `pdo` before its reference is dropped.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    DeviceNode *node = node_of(pdo);
    ObDereferenceObject(pdo);
    void *mem = ob_create(&file_type, sizeof(FileBody), 0);
    auto *f = static_cast<FileBody *>(mem);
    // The tail holds a mutex and a vector, which need real construction. This has to come before
    // the first ObDereferenceObject below, since destroy_file runs the matching destructor.
    new (&f->tail) FileTail();
    f->fo.Type = 5;
    f->fo.Size = sizeof(FILE_OBJECT);
    f->fo.DeviceObject = top;  // the file holds this reference
    f->fo.ReadAccess = (DesiredAccess & GENERIC_READ) ? TRUE : FALSE;
    f->fo.WriteAccess = (DesiredAccess & GENERIC_WRITE) ? TRUE : FALSE;
    f->fo.SharedRead = (ShareMode & FILE_SHARE_READ) ? TRUE : FALSE;
    f->fo.SharedWrite = (ShareMode & FILE_SHARE_WRITE) ? TRUE : FALSE;
    f->tail.node = node;
    f->tail.overlapped = (FlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
    // Tells the driver that the requests on this file are waited for by their caller.
    if (!f->tail.overlapped)
        f->fo.Flags |= FO_SYNCHRONOUS_IO;
    // Until `opened` is set, dropping the file frees it without a close request, so the early
    // failure paths here need just the dereference.
    if (!rest.empty() && !NT_SUCCESS(make_unicode(&f->fo.FileName, rest))) {
        ObDereferenceObject(f);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    PIRP irp = io_manager_irp(top, false);
    if (irp == nullptr) {
        ObDereferenceObject(f);
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return INVALID_HANDLE_VALUE;
    }
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = IRP_MJ_CREATE;
    sp->Parameters.Create.ShareAccess = static_cast<USHORT>(ShareMode);
    sp->Parameters.Create.Options = FILE_ATTRIBUTE_NORMAL;
    {
        // Counted before the create request is sent, so the node already shows an open handle
        // while the driver handles it. The failure path below and close_file each take it back
        // through pnp_handle_closed.
        std::lock_guard<std::mutex> hold(pnp_lock());
        node->open_handles++;
    }
    ULONG_PTR info;
    // The create is waited for even on an overlapped file, because no OVERLAPPED is passed.
    s = submit(f, irp, nullptr, &info);
    if (!NT_SUCCESS(s)) {
        pnp_handle_closed(node);
        ObDereferenceObject(f);
        SetLastError(RtlNtStatusToDosError(s));
        return INVALID_HANDLE_VALUE;
    }
    // From here on the driver is owed a close. Set before the handle exists, so that no
    // CloseHandle can drop the last reference while the flag is still false.
    f->tail.opened = true;
    HANDLE h = handle_create(f, DesiredAccess, false);
    ObDereferenceObject(f);
    SetLastError(ERROR_SUCCESS);
    return h;
}

// Builds the control IRP and lets submit wait for it or leave it pending. The file reference held
// here covers the time until submit has taken the request's own one.
extern "C" BOOL DeviceIoControl(HANDLE Device, DWORD IoControlCode, LPVOID InBuffer, DWORD InBufferSize,
                                LPVOID OutBuffer, DWORD OutBufferSize, LPDWORD BytesReturned, LPOVERLAPPED Overlapped)
{
    BOOL result;
    if (hostclient::device_io_control(Device, IoControlCode, InBuffer, InBufferSize, OutBuffer, OutBufferSize,
                                      BytesReturned, Overlapped, &result))
        return result;
    FileBody *f = file_of(Device);
    if (f == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if ((InBufferSize != 0 && InBuffer == nullptr) || (OutBufferSize != 0 && OutBuffer == nullptr) ||
        (Overlapped != nullptr && !f->tail.overlapped)) {
        ObDereferenceObject(f);
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // No event or status block is passed, since submit puts its own into the IRP.
    PIRP irp = IoBuildDeviceIoControlRequest(IoControlCode, f->fo.DeviceObject, InBuffer, InBufferSize, OutBuffer,
                                             OutBufferSize, FALSE, nullptr, nullptr);
    if (irp == nullptr) {
        ObDereferenceObject(f);
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return FALSE;
    }
    // Stays 0 when the request is pending, so BytesReturned then receives 0 and the real count
    // comes from GetOverlappedResult.
    ULONG_PTR info = 0;
    NTSTATUS s = submit(f, irp, Overlapped, &info);
    ObDereferenceObject(f);
    return finish_call(s, info, BytesReturned);
}

// Follows the same path as DeviceIoControl, with a read IRP that carries a byte offset.
extern "C" BOOL ReadFile(HANDLE File, LPVOID Buffer, DWORD NumberOfBytesToRead, LPDWORD NumberOfBytesRead,
                         LPOVERLAPPED Overlapped)
{
    BOOL result;
    if (hostclient::read_file(File, Buffer, NumberOfBytesToRead, NumberOfBytesRead, Overlapped, &result))
        return result;
    FileBody *f = file_of(File);
    if (f == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if ((NumberOfBytesToRead != 0 && Buffer == nullptr) || (Overlapped != nullptr && !f->tail.overlapped)) {
        ObDereferenceObject(f);
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LARGE_INTEGER offset;
    // Joins the two halves into one 64-bit offset: OffsetHigh 1 and Offset 0x10 give 0x100000010.
    // The cast before the shift keeps the high half from being lost in 32 bits. Without an
    // OVERLAPPED the read is sent with offset 0.
    offset.QuadPart = Overlapped ? (static_cast<LONGLONG>(Overlapped->OffsetHigh) << 32 | Overlapped->Offset) : 0;
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, f->fo.DeviceObject, Buffer, NumberOfBytesToRead, &offset,
                                            nullptr, nullptr);
    if (irp == nullptr) {
        ObDereferenceObject(f);
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return FALSE;
    }
    ULONG_PTR info = 0;
    NTSTATUS s = submit(f, irp, Overlapped, &info);
    ObDereferenceObject(f);
    return finish_call(s, info, NumberOfBytesRead);
}

// Reads the outcome that request_done left in the OVERLAPPED; the file handle isn't consulted.
// Waiting goes through the event in the OVERLAPPED, so a pending request without one is reported
// as ERROR_IO_INCOMPLETE even when Wait is set.
extern "C" BOOL GetOverlappedResult(HANDLE File, LPOVERLAPPED Overlapped, LPDWORD NumberOfBytesTransferred, BOOL Wait)
{
    if (Overlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    (void)File;
    auto state = [Overlapped] {
        return static_cast<NTSTATUS>(std::atomic_ref<ULONG_PTR>(Overlapped->Internal).load(std::memory_order_acquire));
    };
    if (state() == STATUS_PENDING) {
        if (!Wait || Overlapped->hEvent == nullptr) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        // The event may be signalled by something other than this request, so the status decides
        // and a wake-up that still finds STATUS_PENDING waits again.
        for (;;) {
            if (WaitForSingleObject(Overlapped->hEvent, INFINITE) == WAIT_FAILED)
                return FALSE;
            if (state() != STATUS_PENDING)
                break;
        }
    }
    return finish_call(state(), Overlapped->InternalHigh, NumberOfBytesTransferred);
}

// Asks for cancellation of all requests pending on the file, whichever thread sent them. It
// doesn't wait: TRUE says the requests were asked to stop, and each one still ends through its
// normal completion.
extern "C" BOOL CancelIo(HANDLE File)
{
    BOOL result;
    if (hostclient::cancel_io(File, &result))
        return result;
    FileBody *f = file_of(File);
    if (f == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The IRPs are collected under the lock and cancelled outside it, because a cancel may
    // complete the IRP at once and request_done then takes that lock. The extra reference keeps an
    // IRP valid if it completes between the two loops.
    std::vector<PIRP> irps;
    {
        std::lock_guard<std::mutex> hold(f->tail.lock);
        for (PIRP irp : f->tail.pending) {
            irp_private(irp)->references++;
            irps.push_back(irp);
        }
    }
    for (PIRP irp : irps) {
        IoCancelIrp(irp);
        irp_release(irp);
    }
    ObDereferenceObject(f);
    return TRUE;
}

// ---- requests of the device host ----

extern "C" NTSTATUS IoHostSendRequest(HANDLE File, const IO_HOST_REQUEST *Request, ULONG_PTR *Information)
{
    // Done can't be null, because a non-null `host_done` is how request_done and
    // IoHostCancelRequest recognize these requests.
    if (Request == nullptr || Request->Done == nullptr || Information == nullptr ||
        (Request->MajorFunction != IRP_MJ_DEVICE_CONTROL && Request->MajorFunction != IRP_MJ_READ) ||
        (Request->InputBufferLength != 0 && Request->InputBuffer == nullptr) ||
        (Request->OutputBufferLength != 0 && Request->OutputBuffer == nullptr))
        return STATUS_INVALID_PARAMETER;
    *Information = 0;
    FileBody *f = file_of(File);
    if (f == nullptr)
        return STATUS_INVALID_HANDLE;
    if (!f->tail.overlapped) {
        ObDereferenceObject(f);
        return STATUS_INVALID_PARAMETER;
    }
    PIRP irp;
    if (Request->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
        irp = IoBuildDeviceIoControlRequest(Request->IoControlCode, f->fo.DeviceObject, Request->InputBuffer,
                                            Request->InputBufferLength, Request->OutputBuffer,
                                            Request->OutputBufferLength, FALSE, nullptr, nullptr);
    } else {
        LARGE_INTEGER offset;
        offset.QuadPart = Request->ByteOffset;
        irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, f->fo.DeviceObject, Request->OutputBuffer,
                                           Request->OutputBufferLength, &offset, nullptr, nullptr);
    }
    // The answer if the IRP couldn't be built; submit is then never reached.
    NTSTATUS s = STATUS_INSUFFICIENT_RESOURCES;
    if (irp != nullptr)
        s = submit(f, irp, nullptr, Information, Request);
    ObDereferenceObject(f);
    return s;
}

// Finds a pending device host request by the Context it was sent with and cancels it. If several
// share a Context, the one sent first is taken. TRUE means that a request was found and asked to
// stop; its final status still arrives by the usual way.
extern "C" BOOLEAN IoHostCancelRequest(HANDLE File, PVOID Context)
{
    FileBody *f = file_of(File);
    if (f == nullptr)
        return FALSE;
    PIRP irp = nullptr;
    {
        std::lock_guard<std::mutex> hold(f->tail.lock);
        for (PIRP pending : f->tail.pending) {
            // Following this pointer is valid under the lock: request_done unlists the IRP under
            // the same lock before the record goes away.
            auto *r = static_cast<Request *>(irp_private(pending)->notify_context);
            if (r->host_done != nullptr && r->host_context == Context) {
                irp_private(pending)->references++;
                irp = pending;
                break;
            }
        }
    }
    if (irp != nullptr) {
        IoCancelIrp(irp);
        irp_release(irp);
    }
    ObDereferenceObject(f);
    return irp != nullptr ? TRUE : FALSE;
}

// ---- device-interface enumeration ----

namespace {

constexpr uint32_t kSetMagic = 0x53657444;

// A copy of what was known about one interface when the snapshot was made. Later changes to the
// device don't show up in a set that already exists.
struct SetEntry {
    std::string path;
    GUID interface_class;
    bool enabled;
    std::string driver_key, description, hardware_id, friendly, class_text;
    GUID setup_class;
};

// The object behind an HDEVINFO. Entries are only ever appended, so the one-based positions handed
// out to the program in `Reserved` and `DevInst` keep their meaning as long as the set lives.
struct DevInfoSet {
    uint32_t magic = kSetMagic;
    std::vector<SetEntry> entries;
};

// The sets that exist right now. An HDEVINFO is the set's plain address, so membership here is
// what tells a valid handle from any other value.
struct SetRegistry {
    std::mutex lock;
    std::set<DevInfoSet *> live;
};
SetRegistry &sets() { return *leaky_singleton<SetRegistry>(); }

// Compares the address with the live sets without reading through it, so a stale or made-up
// handle, INVALID_HANDLE_VALUE included, gives null. The lock covers the check alone, not the
// caller's later use of the set.
DevInfoSet *set_of(HDEVINFO h)
{
    std::lock_guard<std::mutex> hold(sets().lock);
    auto *s = static_cast<DevInfoSet *>(h);
    return sets().live.count(s) ? s : nullptr;
}

HDEVINFO new_set()
{
    auto *s = new DevInfoSet();
    std::lock_guard<std::mutex> hold(sets().lock);
    sets().live.insert(s);
    return s;
}

// Gathers an entry from a device in this process. The setup class comes from the device's node and
// is an all-zero GUID when there is none.
SetEntry entry_of(const InterfaceSnapshot &snap)
{
    SetEntry e;
    e.path = snap.user_path;
    e.interface_class = snap.class_guid;
    e.enabled = snap.enabled;
    node_text_property(snap.pdo, DevicePropertyDriverKeyName, &e.driver_key);
    node_text_property(snap.pdo, DevicePropertyDeviceDescription, &e.description);
    node_text_property(snap.pdo, DevicePropertyHardwareID, &e.hardware_id);
    node_text_property(snap.pdo, DevicePropertyFriendlyName, &e.friendly);
    node_text_property(snap.pdo, DevicePropertyClassGuid, &e.class_text);
    DeviceNode *node = node_of(snap.pdo);
    e.setup_class = node != nullptr ? node->class_guid : GUID{};
    return e;
}

// Builds the same entry from the host's answer, so the enumeration functions needn't know where an
// interface came from.
SetEntry entry_of(const orvwire::InterfaceEntry &r)
{
    SetEntry e;
    e.path = r.path;
    e.interface_class = r.interface_class;
    e.enabled = r.enabled;
    e.driver_key = r.driver_key;
    e.description = r.description;
    e.hardware_id = r.hardware_id;
    e.friendly = r.friendly;
    e.class_text = r.class_text;
    e.setup_class = r.setup_class;
    return e;
}

// The interfaces of the class (NULL: every class): the host's when the
// program reaches its devices through the host, else this process's.
std::vector<SetEntry> snapshot(const GUID *interface_class, bool present_only)
{
    std::vector<SetEntry> out;
    std::vector<orvwire::InterfaceEntry> remote;
    // True means the host answered, and its list is used even when it is empty; the interfaces of
    // this process aren't mixed in.
    if (hostclient::interfaces(interface_class, present_only, &remote)) {
        for (auto &r : remote)
            out.push_back(entry_of(r));
        return out;
    }
    for (auto &snap : interfaces_of_class(interface_class, present_only))
        out.push_back(entry_of(snap));
    return out;
}

constexpr DWORD kErrorInvalidUserBuffer = 1784;
constexpr DWORD kErrorNoSuchInterface = 0xE000020BUL;
constexpr DWORD kErrorInvalidData = 13;

}  // namespace

// Takes the snapshot that later enumeration calls walk. Only interface sets are supported, hence
// the required DIGCF_DEVICEINTERFACE. DIGCF_ALLCLASSES wins over a class that is passed along with
// it.
extern "C" HDEVINFO SetupDiGetClassDevsA(const GUID *ClassGuid, PCSTR, HANDLE, DWORD Flags)
{
    if (!(Flags & DIGCF_DEVICEINTERFACE) || (ClassGuid == nullptr && !(Flags & DIGCF_ALLCLASSES))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto entries = snapshot((Flags & DIGCF_ALLCLASSES) ? nullptr : ClassGuid, (Flags & DIGCF_PRESENT) != 0);
    HDEVINFO h = new_set();
    static_cast<DevInfoSet *>(h)->entries = std::move(entries);
    return h;
}

// Starts with an empty set, which SetupDiOpenDeviceInterfaceA can then fill one interface at a
// time.
extern "C" HDEVINFO SetupDiCreateDeviceInfoList(const GUID *, HANDLE) { return new_set(); }

// Looks a path up among all interfaces, also those not present, and appends the match to the set.
// Paths are compared in upper case, so case doesn't matter. Opening the same path twice adds two
// entries.
extern "C" BOOL SetupDiOpenDeviceInterfaceA(HDEVINFO DeviceInfoSet, PCSTR DevicePath, DWORD,
                                            PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData)
{
    DevInfoSet *s = set_of(DeviceInfoSet);
    if (s == nullptr || DevicePath == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (DeviceInterfaceData != nullptr && DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(kErrorInvalidUserBuffer);
        return FALSE;
    }
    std::u16string want = upcase(to_u16(DevicePath));
    for (auto &entry : snapshot(nullptr, false)) {
        if (upcase(to_u16(entry.path)) != want)
            continue;
        s->entries.push_back(entry);
        if (DeviceInterfaceData != nullptr) {
            DeviceInterfaceData->InterfaceClassGuid = entry.interface_class;
            DeviceInterfaceData->Flags = entry.enabled ? SPINT_ACTIVE : 0;
            // The size after the append is the new entry's one-based position: the third entry
            // gets 3. Zero is left to mean that no entry was chosen.
            DeviceInterfaceData->Reserved = s->entries.size();
        }
        return TRUE;
    }
    SetLastError(kErrorNoSuchInterface);
    return FALSE;
}

// MemberIndex counts the matching entries, not all of them. With classes A, B, A and a filter on
// A, index 1 skips B and finds the entry at i = 2, so Reserved becomes 3. ERROR_NO_MORE_ITEMS is
// the normal end of a program's loop.
extern "C" BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA, const GUID *InterfaceClassGuid,
                                            DWORD MemberIndex, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData)
{
    DevInfoSet *s = set_of(DeviceInfoSet);
    if (s == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (DeviceInterfaceData == nullptr || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(kErrorInvalidUserBuffer);
        return FALSE;
    }
    DWORD seen = 0;
    for (size_t i = 0; i < s->entries.size(); ++i) {
        const SetEntry &e = s->entries[i];
        if (InterfaceClassGuid != nullptr && !IsEqualGUID(InterfaceClassGuid, &e.interface_class))
            continue;
        if (seen++ != MemberIndex)
            continue;
        DeviceInterfaceData->InterfaceClassGuid = e.interface_class;
        DeviceInterfaceData->Flags = e.enabled ? SPINT_ACTIVE : 0;
        DeviceInterfaceData->Reserved = i + 1;
        return TRUE;
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}

// Usually called twice: first without a buffer to learn the size, then with one. RequiredSize is
// therefore filled in before the buffer is checked.
extern "C" BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                                 PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                                 DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                                 PSP_DEVINFO_DATA DeviceInfoData)
{
    DevInfoSet *s = set_of(DeviceInfoSet);
    if (s == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (DeviceInterfaceData == nullptr || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
        DeviceInterfaceData->Reserved == 0 || DeviceInterfaceData->Reserved > s->entries.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SetEntry &e = s->entries[DeviceInterfaceData->Reserved - 1];
    // Counts the bytes in front of the path, the path and its terminator: with DevicePath at
    // offset 4, a path of 20 characters needs 4 + 20 + 1 = 25.
    DWORD need = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + e.path.size() + 1);
    if (RequiredSize != nullptr)
        *RequiredSize = need;
    // The program puts the size of the fixed structure into cbSize, not that of its whole buffer,
    // which comes as a separate argument.
    if (DeviceInterfaceDetailData != nullptr &&
        DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        SetLastError(kErrorInvalidUserBuffer);
        return FALSE;
    }
    if (DeviceInterfaceDetailData == nullptr || DeviceInterfaceDetailDataSize < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(DeviceInterfaceDetailData->DevicePath, e.path.c_str(), e.path.size() + 1);
    if (DeviceInfoData != nullptr) {
        if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
            SetLastError(kErrorInvalidUserBuffer);
            return FALSE;
        }
        DeviceInfoData->ClassGuid = e.setup_class;
        // The one-based position again, by which SetupDiGetDeviceRegistryPropertyA finds the same
        // entry.
        DeviceInfoData->DevInst = static_cast<DWORD>(DeviceInterfaceData->Reserved);
        DeviceInfoData->Reserved = DeviceInterfaceData->Reserved;
    }
    return TRUE;
}

// Returns one of the texts stored in the entry that DevInst selects. Type and required size are
// reported even when the buffer is missing or too small, so a first call can ask for both.
extern "C" BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                  DWORD Property, PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                                  DWORD PropertyBufferSize, PDWORD RequiredSize)
{
    DevInfoSet *s = set_of(DeviceInfoSet);
    if (s == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (DeviceInfoData == nullptr || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA) ||
        DeviceInfoData->DevInst == 0 || DeviceInfoData->DevInst > s->entries.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SetEntry &e = s->entries[DeviceInfoData->DevInst - 1];
    std::string text;
    DWORD type = REG_SZ;
    switch (Property) {
    case SPDRP_DRIVER: text = e.driver_key; break;
    case SPDRP_DEVICEDESC: text = e.description; break;
    case SPDRP_CLASSGUID: text = e.class_text; break;
    case SPDRP_HARDWAREID:
        text = e.hardware_id;
        // A multi-string ends with two terminators. For "AB" this makes 3 characters and `need` 4,
        // and the copy from c_str() supplies the second zero.
        text.push_back('\0');
        type = REG_MULTI_SZ;
        break;
    case SPDRP_FRIENDLYNAME:
        // An empty friendly name is reported as missing data, whereas the other texts are returned
        // as an empty string when they have no content.
        if (e.friendly.empty()) {
            SetLastError(kErrorInvalidData);
            return FALSE;
        }
        text = e.friendly;
        break;
    default:
        SetLastError(kErrorInvalidData);
        return FALSE;
    }
    DWORD need = static_cast<DWORD>(text.size() + 1);
    if (RequiredSize != nullptr)
        *RequiredSize = need;
    if (PropertyRegDataType != nullptr)
        *PropertyRegDataType = type;
    if (PropertyBuffer == nullptr || PropertyBufferSize < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(PropertyBuffer, text.c_str(), need);
    return TRUE;
}

extern "C" BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet)
{
    DevInfoSet *s;
    {
        std::lock_guard<std::mutex> hold(sets().lock);
        s = static_cast<DevInfoSet *>(DeviceInfoSet);
        // Just one caller can erase a given set, so a second destroy of the same handle gets an
        // error instead of deleting it twice.
        if (sets().live.erase(s) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete s;
    return TRUE;
}

// ---- registry of the program side ----

namespace {

// Translates the four predefined root keys, which are fixed values and not real handles, into
// kernel registry paths. Any other key returns false and is treated as an open handle.
bool predefined(HKEY key, std::u16string *root)
{
    auto v = reinterpret_cast<ULONG_PTR>(key);
    switch (v) {
    case 0x80000000UL: *root = u"\\Registry\\Machine\\Software\\Classes"; return true;
    case 0x80000001UL: *root = u"\\Registry\\User\\.DEFAULT"; return true;
    case 0x80000002UL: *root = u"\\Registry\\Machine"; return true;
    case 0x80000003UL: *root = u"\\Registry\\User"; return true;
    default: return false;
    }
}

// Opens or creates a key in one of three ways: by full path below a predefined root, by a single
// relative open, or level by level when creating below an open key. On success the caller owns the
// new handle; on failure `result` is null.
LSTATUS open_key(HKEY key, PCSTR sub, ACCESS_MASK access, bool create, PHKEY result, LPDWORD disposition)
{
    if (result == nullptr)
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    std::u16string subpath = sub != nullptr ? to_u16(sub) : std::u16string();
    std::u16string root;
    HANDLE h = nullptr;
    NTSTATUS s;
    ULONG disp = REG_OPENED_EXISTING_KEY;
    if (predefined(key, &root)) {
        s = registry_open_path(root + (subpath.empty() ? u"" : u"\\" + subpath), access, create, &h, &disp);
    } else if (!create) {
        UNICODE_STRING name;
        std::u16string copy = subpath;
        name.Buffer = copy.data();
        name.Length = name.MaximumLength = static_cast<USHORT>(copy.size() * 2);
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE, key, nullptr);
        s = ZwOpenKey(&h, access, &oa);
    } else {
        // create each level below the open key
        HANDLE cur = key;
        std::u16string part;
        std::vector<std::u16string> parts;
        // Splits at backslashes and skips empty parts, so "A\\B" with a doubled separator or a
        // trailing one still gives just A and B.
        for (char16_t c : subpath) {
            if (c == u'\\') {
                if (!part.empty())
                    parts.push_back(part);
                part.clear();
            } else {
                part.push_back(c);
            }
        }
        if (!part.empty())
            parts.push_back(part);
        s = STATUS_SUCCESS;
        HANDLE owned = nullptr;
        for (auto &p : parts) {
            UNICODE_STRING name;
            std::u16string copy = p;
            name.Buffer = copy.data();
            name.Length = name.MaximumLength = static_cast<USHORT>(copy.size() * 2);
            OBJECT_ATTRIBUTES oa;
            InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE, cur, nullptr);
            HANDLE next;
            // `disp` is overwritten at each level, so the disposition reported in the end is that
            // of the last one: if A exists and B is new, creating A\B reports a created key.
            s = ZwCreateKey(&next, access, &oa, 0, nullptr, 0, &disp);
            // The parent can go as soon as its child has been tried, whether or not that worked.
            if (owned != nullptr)
                ZwClose(owned);
            if (!NT_SUCCESS(s)) {
                owned = nullptr;
                break;
            }
            owned = next;
            cur = next;
        }
        h = owned;
        // An empty subkey leaves no levels to create. Opening the key again with an empty name
        // gives the caller a separate handle to close.
        if (NT_SUCCESS(s) && h == nullptr) {
            UNICODE_STRING empty{0, 0, nullptr};
            OBJECT_ATTRIBUTES oa;
            InitializeObjectAttributes(&oa, &empty, OBJ_CASE_INSENSITIVE, key, nullptr);
            s = ZwOpenKey(&h, access, &oa);
        }
    }
    if (!NT_SUCCESS(s))
        return static_cast<LSTATUS>(RtlNtStatusToDosError(s));
    if (disposition != nullptr)
        *disposition = disp;
    *result = static_cast<HKEY>(h);
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" LSTATUS RegOpenKeyExA(HKEY Key, PCSTR SubKey, DWORD, ACCESS_MASK Desired, PHKEY Result)
{
    LSTATUS e;
    if (hostclient::key_open(Key, SubKey, Desired, false, Result, nullptr, &e))
        return e;
    return open_key(Key, SubKey, Desired, false, Result, nullptr);
}

extern "C" LSTATUS RegCreateKeyExA(HKEY Key, PCSTR SubKey, DWORD, PSTR, DWORD, ACCESS_MASK Desired, LPVOID,
                                   PHKEY Result, LPDWORD Disposition)
{
    LSTATUS e;
    if (hostclient::key_open(Key, SubKey, Desired, true, Result, Disposition, &e))
        return e;
    return open_key(Key, SubKey, Desired, true, Result, Disposition);
}

// Reads a value and converts text types from the registry's UTF-16 to 8-bit text. The sizes the
// program sees are those after conversion, so they can differ from what is stored.
extern "C" LSTATUS RegQueryValueExA(HKEY Key, PCSTR ValueName, LPDWORD, LPDWORD Type, LPBYTE Data, LPDWORD DataLength)
{
    if (Data != nullptr && DataLength == nullptr)
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    LSTATUS e;
    if (hostclient::key_query(Key, ValueName, Type, Data, DataLength, &e))
        return e;
    std::u16string name = ValueName ? to_u16(ValueName) : std::u16string();
    UNICODE_STRING us;
    us.Buffer = name.data();
    us.Length = us.MaximumLength = static_cast<USHORT>(name.size() * 2);
    ULONG need = 0;
    std::vector<uint8_t> buf(128);
    NTSTATUS s = ZwQueryValueKey(static_cast<HANDLE>(Key), &us, KeyValuePartialInformation, buf.data(),
                                 static_cast<ULONG>(buf.size()), &need);
    // The first try uses 128 bytes, header included, which covers small values in one call. A
    // larger value reports its size in `need` and is read a second time.
    if (s == STATUS_BUFFER_OVERFLOW || s == STATUS_BUFFER_TOO_SMALL) {
        buf.resize(need);
        s = ZwQueryValueKey(static_cast<HANDLE>(Key), &us, KeyValuePartialInformation, buf.data(),
                            static_cast<ULONG>(buf.size()), &need);
    }
    if (!NT_SUCCESS(s))
        return static_cast<LSTATUS>(RtlNtStatusToDosError(s));
    auto *p = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION *>(buf.data());
    std::string out;
    if (p->Type == REG_SZ || p->Type == REG_EXPAND_SZ || p->Type == REG_MULTI_SZ) {
        out = to_utf8(reinterpret_cast<const char16_t *>(p->Data), p->DataLength / 2);
        // Adds a missing terminator to single strings: "AB" stored as 4 bytes without one comes
        // back as 3 bytes. Multi-strings are passed on with whatever terminators were stored.
        if (p->Type != REG_MULTI_SZ && (out.empty() || out.back() != '\0'))
            out.push_back('\0');
    } else {
        out.assign(reinterpret_cast<const char *>(p->Data), p->DataLength);
    }
    if (Type != nullptr)
        *Type = p->Type;
    if (DataLength == nullptr)
        return ERROR_SUCCESS;
    // The program's capacity has to be saved, because DataLength is overwritten with the size
    // needed, also when the buffer turns out to be too small.
    DWORD have = *DataLength;
    *DataLength = static_cast<DWORD>(out.size());
    if (Data == nullptr)
        return ERROR_SUCCESS;
    if (have < out.size())
        return static_cast<LSTATUS>(ERROR_MORE_DATA);
    std::memcpy(Data, out.data(), out.size());
    return ERROR_SUCCESS;
}

// The counterpart of RegQueryValueExA: text types are widened to UTF-16 before they are stored,
// other types go in byte for byte.
extern "C" LSTATUS RegSetValueExA(HKEY Key, PCSTR ValueName, DWORD, DWORD Type, const BYTE *Data, DWORD DataLength)
{
    if (DataLength != 0 && Data == nullptr)
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    LSTATUS e;
    if (hostclient::key_set(Key, ValueName, Type, Data, DataLength, &e))
        return e;
    std::u16string name = ValueName ? to_u16(ValueName) : std::u16string();
    UNICODE_STRING us;
    us.Buffer = name.data();
    us.Length = us.MaximumLength = static_cast<USHORT>(name.size() * 2);
    NTSTATUS s;
    if (Type == REG_SZ || Type == REG_EXPAND_SZ || Type == REG_MULTI_SZ) {
        std::u16string text = to_u16(reinterpret_cast<const char *>(Data), DataLength);
        // Ensures single strings are stored with a terminator. "AB" given with length 2 becomes 3
        // units, so 6 bytes are written; with length 3, the terminator included, the result is the
        // same.
        if (Type != REG_MULTI_SZ && (text.empty() || text.back() != 0))
            text.push_back(0);
        s = ZwSetValueKey(static_cast<HANDLE>(Key), &us, 0, Type, text.data(), static_cast<ULONG>(text.size() * 2));
    } else {
        s = ZwSetValueKey(static_cast<HANDLE>(Key), &us, 0, Type, const_cast<BYTE *>(Data), DataLength);
    }
    return NT_SUCCESS(s) ? ERROR_SUCCESS : static_cast<LSTATUS>(RtlNtStatusToDosError(s));
}

// The predefined roots aren't real handles, so closing one succeeds without doing anything. They
// are sorted out before the host client or ZwClose is asked.
extern "C" LSTATUS RegCloseKey(HKEY Key)
{
    std::u16string root;
    if (predefined(Key, &root))
        return ERROR_SUCCESS;
    LSTATUS e;
    if (hostclient::key_close(Key, &e))
        return e;
    return NT_SUCCESS(ZwClose(static_cast<HANDLE>(Key))) ? ERROR_SUCCESS : static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
}
