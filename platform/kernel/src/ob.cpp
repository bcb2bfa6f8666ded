// Objects with reference counts, and the handle table shared by the kernel
// side and the program side.
#include <cstdlib>
#include <new>
#include <unordered_map>

#include "kinternal.h"

namespace orvk {

namespace {

// Keeps reference-counted objects, each with a hidden header in front of its body, and a shared
// table that maps handle values to them. ob_create gives out a body with one reference, and
// ob_header steps back from that body to the header and checks its mark. A table entry owns one
// reference, which handle_create takes and handle_close drops. The table lock covers the map work
// but not that last drop, which may run a type's routines. ObReferenceObjectByHandle puts the
// mode, type and access checks on top of handle_lookup.
struct HandleEntry {
    void *body;
    ACCESS_MASK granted;
    bool kernel;
};

struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, HandleEntry> entries;
    // Values rise by 4 (0x100, 0x104, 0x108) and do not come back after a close, so a stale handle
    // finds no entry rather than another object.
    uintptr_t next = 0x100;
};

HandleTable &handles() { return *leaky_singleton<HandleTable>(); }

// A plain event's body may be no larger than a KEVENT, so the mark has to be tested before the
// extra fields of ForwardedEvent are read.
void destroy_event(void *body)
{
    auto *e = static_cast<PRKEVENT>(body);
    if (e->Header.Reserved1 == kForwardedEventMark) {
        auto *f = static_cast<ForwardedEvent *>(body);
        if (f->release != nullptr)
            f->release(f->context);
    }
}

}  // namespace

ObjectType event_type{"Event", destroy_event};

void *ob_create(ObjectType *type, size_t body_size, ULONG pool_tag)
{
    size_t total = sizeof(ObjectHeader) + body_size;
    void *mem = pool_tag != 0 ? ExAllocatePoolWithTag(NonPagedPool, total, pool_tag) : std::malloc(total);
    if (mem == nullptr)
        return nullptr;
    std::memset(mem, 0, total);
    auto *h = new (mem) ObjectHeader();
    h->magic = kObjectMagic;
    h->from_pool = pool_tag != 0;
    h->type = type;
    h->references.store(1);
    h->tag = pool_tag;
    // The caller gets the address just past the header. ob_header undoes exactly this step, so the
    // two must change together.
    return h + 1;
}

ObjectHeader *ob_header(void *body)
{
    if (body == nullptr)
        KeBugCheckEx(INVALID_OBJECT_REFERENCE, 0, 0, 0, 0);
    auto *h = static_cast<ObjectHeader *>(body) - 1;
    if (h->magic != kObjectMagic)
        KeBugCheckEx(INVALID_OBJECT_REFERENCE, reinterpret_cast<ULONG_PTR>(body), h->magic, 0, 0);
    return h;
}

ObjectType *ob_type_of(void *body) { return ob_header(body)->type; }

HANDLE handle_create(void *body, ACCESS_MASK granted, bool kernel)
{
    // Taken before the entry can be found, so a close on another thread has a reference of the
    // table's own to drop.
    ObReferenceObject(body);
    HandleTable &t = handles();
    std::lock_guard<std::mutex> hold(t.lock);
    uintptr_t value = t.next;
    if (value > 0xFFFFFFF0u)  // handle values stay within 32 bits (see ob.h)
        KeBugCheckEx(0x00000093 /* INVALID_KERNEL_HANDLE */, value, 0, 0, 0);
    t.next += 4;
    t.entries.emplace(value, HandleEntry{body, granted, kernel});
    return reinterpret_cast<HANDLE>(value);
}

bool handle_lookup(HANDLE h, void **body, ACCESS_MASK *granted, bool *kernel)
{
    HandleTable &t = handles();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.entries.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.entries.end())
        return false;
    // Referenced while the lock still keeps the entry in place. Otherwise a close in between could
    // drop the last reference before the caller had one.
    ObReferenceObject(it->second.body);
    *body = it->second.body;
    if (granted != nullptr)
        *granted = it->second.granted;
    if (kernel != nullptr)
        *kernel = it->second.kernel;
    return true;
}

bool handle_close(HANDLE h, bool from_kernel)
{
    void *body;
    {
        HandleTable &t = handles();
        std::lock_guard<std::mutex> hold(t.lock);
        auto it = t.entries.find(reinterpret_cast<uintptr_t>(h));
        if (it == t.entries.end())
            return false;
        // A kernel handle is refused to a program in the same way as a handle that does not exist.
        if (!from_kernel && it->second.kernel)
            return false;
        body = it->second.body;
        t.entries.erase(it);
    }
    ObDereferenceObject(body);
    return true;
}

}  // namespace orvk

using namespace orvk;

namespace {
// The exported type pointers are the layer's own ObjectType records under an opaque type.
// ObReferenceObjectByHandle casts them back to compare addresses.
struct _OBJECT_TYPE *as_type(ObjectType *t) { return reinterpret_cast<struct _OBJECT_TYPE *>(t); }
POBJECT_TYPE thread_type_ptr = as_type(&thread_type);
POBJECT_TYPE event_type_ptr = as_type(&event_type);
POBJECT_TYPE file_type_ptr = as_type(&file_type);
POBJECT_TYPE key_type_ptr = as_type(&key_type);
}  // namespace

POBJECT_TYPE *PsThreadType = &thread_type_ptr;
POBJECT_TYPE *ExEventObjectType = &event_type_ptr;
POBJECT_TYPE *IoFileObjectType = &file_type_ptr;
POBJECT_TYPE *CmKeyObjectType = &key_type_ptr;

extern "C" NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                              KPROCESSOR_MODE AccessMode, PVOID *Object,
                                              POBJECT_HANDLE_INFORMATION HandleInformation)
{
    if (Object == nullptr)
        return STATUS_INVALID_PARAMETER;
    *Object = nullptr;
    void *body;
    ACCESS_MASK granted;
    bool kernel;
    if (!handle_lookup(Handle, &body, &granted, &kernel))
        return STATUS_INVALID_HANDLE;
    // handle_lookup has already taken a reference, so each refusal from here on must drop it.
    if (AccessMode == UserMode && kernel) {
        ObDereferenceObject(body);
        return STATUS_INVALID_HANDLE;
    }
    if (ObjectType != nullptr && reinterpret_cast<orvk::ObjectType *>(ObjectType) != ob_type_of(body)) {
        ObDereferenceObject(body);
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    // Access is enforced for user mode only. With granted 0x1 and desired 0x3 the mask leaves 0x2,
    // so the call is denied.
    if (AccessMode == UserMode && (DesiredAccess & ~granted) != 0) {
        ObDereferenceObject(body);
        return STATUS_ACCESS_DENIED;
    }
    if (HandleInformation != nullptr) {
        HandleInformation->HandleAttributes = 0;
        HandleInformation->GrantedAccess = granted;
    }
    *Object = body;
    return STATUS_SUCCESS;
}

extern "C" VOID ObReferenceObject(PVOID Object)
{
    ObjectHeader *h = ob_header(Object);
    // fetch_add returns the count before the addition. Zero or less means the object was already
    // going, and it cannot be revived this way.
    if (h->references.fetch_add(1) <= 0)
        KeBugCheckEx(INVALID_OBJECT_REFERENCE, reinterpret_cast<ULONG_PTR>(Object), 1, 0, 0);
}

// As on the original platform, what the last reference's going sets off (a
// file's close) runs in the caller when it may wait, else on a worker.
extern "C" VOID ObDereferenceObject(PVOID Object) { ob_release(Object, KeGetCurrentIrql() <= APC_LEVEL); }

void orvk::ob_release(void *body, bool here)
{
    ObjectHeader *h = ob_header(body);
    long left = h->references.fetch_sub(1) - 1;
    if (left < 0)
        KeBugCheckEx(INVALID_OBJECT_REFERENCE, reinterpret_cast<ULONG_PTR>(body), 2, 0, 0);
    if (left > 0)
        return;
    if (h->type->last_reference != nullptr) {
        // The count goes back to one so that the routine can take and drop references itself
        // without tripping the checks for a dead object.
        h->references.store(1);
        // After true the object belongs to the routine and may already be gone, so nothing here
        // may touch it again.
        if (h->type->last_reference(body, here))
            return;
        h->references.store(0);
    }
    if (h->type->destroy != nullptr)
        h->type->destroy(body);
    h->magic = 0;
    // Both values are copied out because the header's life ends before the memory is given back.
    bool pool = h->from_pool != 0;
    ULONG tag = h->tag;
    h->~ObjectHeader();
    if (pool)
        ExFreePoolWithTag(h, tag);
    else
        std::free(h);
}

extern "C" HANDLE IoHostCreateForwardedEvent(ACCESS_MASK GrantedAccess, PIO_HOST_EVENT_ROUTINE Routine,
                                             PIO_HOST_RELEASE_ROUTINE Release, PVOID Context)
{
    if (Routine == nullptr)
        return nullptr;
    void *body = ob_create(&event_type, sizeof(ForwardedEvent), 0);
    if (body == nullptr)
        return nullptr;
    auto *f = static_cast<ForwardedEvent *>(body);
    KeInitializeEvent(&f->event, NotificationEvent, FALSE);
    f->routine = Routine;
    f->release = Release;
    f->context = Context;
    // Marked after KeInitializeEvent, so nothing that call writes to the header can remove the
    // mark.
    f->event.Header.Reserved1 = kForwardedEventMark;
    HANDLE h = handle_create(body, GrantedAccess, false);
    // The handle has its own reference by now. Dropping the creator's leaves the table as owner,
    // so closing the handle can lead to destroy_event and Release.
    ObDereferenceObject(body);
    return h;
}

extern "C" LONG ObTestReferenceCount(PVOID Object) { return static_cast<LONG>(ob_header(Object)->references.load()); }

extern "C" NTSTATUS ZwClose(HANDLE Handle) { return handle_close(Handle, true) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE; }
