// The host side: driver loading, the bus driver behind each physical device
// object, stack building and the Plug-and-Play and power requests, device
// interfaces with their notices, device properties and registry keys.
#include <dlfcn.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "hostclient.h"
#include "kinternal.h"

namespace orvk {

namespace {

// Models a Plug and Play bus: each device gets a physical device object and a DeviceNode, drivers
// stack their devices on top, and requests travel down the stack to the bus driver's dispatch
// routines, which complete them. The PnP lock guards the node flags and the interface table, and
// it is released before a request is sent, because the bus side can take it again. The usual order
// is create, add, start, then stop or remove, then delete, and the flags turn away calls that come
// out of turn. Interface changes queue notices, which a worker thread delivers to the registered
// routines.
constexpr ULONG kListTag = POOL_TAG('I', 'f', 'L', 's');

struct PnpState {
    std::mutex lock;
    std::list<DeviceNode> nodes;  // kept for good: file objects point at them
    std::map<std::u16string, InterfaceInfo> interfaces;  // by upper-case kernel name
    ULONG next_number = 1;
    PDRIVER_OBJECT bus_driver = nullptr;
};

PnpState &pnp() { return *leaky_singleton<PnpState>(); }

// ---- a worker: a system thread with a queue of jobs ----

struct Worker {
    std::mutex lock;
    std::deque<std::function<void()>> jobs;
    ULONG busy = 0;  // queued or running
    KEVENT work;     // synchronization: jobs arrived
    KEVENT idle;     // notification: busy == 0
    std::atomic<PKTHREAD> thread{nullptr};
    bool started = false;
    const char *name;

    // The idle event starts signalled, so wait_idle returns at once on a worker that has had no
    // job.
    explicit Worker(const char *n) : name(n)
    {
        KeInitializeEvent(&work, SynchronizationEvent, FALSE);
        KeInitializeEvent(&idle, NotificationEvent, TRUE);
    }

    // The work event wakes the thread once even if several posts set it in the meantime, so the
    // inner loop drains the queue before waiting again. A post that comes after the empty check
    // sets the event anew and is not missed.
    static void loop(PVOID arg)
    {
        auto *w = static_cast<Worker *>(arg);
        for (;;) {
            KeWaitForSingleObject(&w->work, Executive, KernelMode, FALSE, nullptr);
            for (;;) {
                std::function<void()> job;
                {
                    std::lock_guard<std::mutex> hold(w->lock);
                    if (w->jobs.empty())
                        break;
                    job = std::move(w->jobs.front());
                    w->jobs.pop_front();
                }
                // Run with the lock released, so a job may itself post to this worker.
                job();
                std::lock_guard<std::mutex> hold(w->lock);
                // Set under the lock that post holds when it resets the event. Otherwise a post
                // could slip in between the decrement and the set, and idle would be signalled
                // with a job still queued. With two jobs, busy goes 2, 1, 0 and the last step
                // signals.
                if (--w->busy == 0)
                    KeSetEvent(&w->idle, IO_NO_INCREMENT, FALSE);
            }
        }
    }

    void post(std::function<void()> job)
    {
        std::lock_guard<std::mutex> hold(lock);
        // The thread starts with the first post. If that fails, the job is not queued and started
        // stays false, so the next post tries again.
        if (!started) {
            PKTHREAD t = nullptr;
            if (!NT_SUCCESS(start_thread(&t, false, loop, this, nullptr))) {
                DbgPrint("pnp: cannot start the %s worker\n", name);
                return;
            }
            // The caller's reference from start_thread is kept, not dropped, so the record that
            // on_worker compares against stays valid.
            thread = t;
            started = true;
        }
        jobs.push_back(std::move(job));
        // Only the step from 0 to 1 resets the event. A wait_idle that follows this post then
        // blocks until the job has run.
        if (busy++ == 0)
            KeResetEvent(&idle);
        KeSetEvent(&work, IO_NO_INCREMENT, FALSE);
    }

    // Must not be called from a job of this same worker: that job is counted in busy until it
    // returns, so the wait would not end.
    void wait_idle() { KeWaitForSingleObject(&idle, Executive, KernelMode, FALSE, nullptr); }

    // Null until the first post has started the thread; no caller can be on the worker before
    // that.
    bool on_worker() const { return thread != nullptr && current_thread() == thread; }
};

Worker &pnp_worker()
{
    static Worker *w = new Worker("pnp");
    return *w;
}
Worker &notice_worker()
{
    static Worker *w = new Worker("notice");
    return *w;
}

// ---- notices ----

struct Registration {
    GUID guid;
    PDEVICE_INTERFACE_NOTICE_ROUTINE routine;
    PVOID context;
    // The notice job raises running before it reads this flag, and UnregisterDeviceInterfaceNotice
    // clears the flag before it reads running. In that order at least one side sees the other, so
    // no call to the routine begins unnoticed after the unregistering thread has looked.
    std::atomic<bool> active{true};
    std::atomic<int> running{0};
    KEVENT done;
};

// The pointers are shared because a queued notice holds its registrations too. One that is taken
// off the list lives on until the last such job has finished.
struct NoticeState {
    std::mutex lock;
    std::vector<std::shared_ptr<Registration>> registrations;
};
NoticeState &notices() { return *leaky_singleton<NoticeState>(); }

// ---- the bus driver ----

NTSTATUS bus_dispatch_pnp(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    // A request that the switch does not answer goes back with the status it arrived with.
    // send_to_stack starts Plug and Play requests as STATUS_NOT_SUPPORTED, so an unknown one fails
    // unless a driver above has changed that.
    NTSTATUS status = irp->IoStatus.Status;
    switch (sp->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_QUERY_CAPABILITIES:
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_INTERFACE: {
        DeviceNode *node = node_of(device);
        std::lock_guard<std::mutex> hold(pnp().lock);
        const GUID *type = sp->Parameters.QueryInterface.InterfaceType;
        PINTERFACE out = sp->Parameters.QueryInterface.Interface;
        // The asked size must cover at least the common INTERFACE header, since Size,
        // InterfaceReference and Context are used in the caller's buffer below. The record itself
        // was checked for the same minimum in IoHostCreateDevice.
        if (node != nullptr && node->has_bus_interface && type != nullptr && out != nullptr &&
            IsEqualGUID(type, &node->bus_interface_type) && sp->Parameters.QueryInterface.Size >= sizeof(INTERFACE)) {
            // The smaller of the two sizes is copied and reported back. A 48-byte record asked for
            // with 64 bytes gives 48; asked for with 40 bytes it gives 40.
            size_t n = node->bus_interface.size();
            if (sp->Parameters.QueryInterface.Size < n)
                n = sp->Parameters.QueryInterface.Size;
            std::memcpy(out, node->bus_interface.data(), n);
            out->Size = static_cast<USHORT>(n);
            // The caller now holds one more use of the interface, so its reference routine is
            // called. That happens under the PnP lock, so the routine must not call anything that
            // takes this lock.
            if (out->InterfaceReference != nullptr)
                out->InterfaceReference(out->Context);
            status = STATUS_SUCCESS;
        }
        break;
    }
    default:
        break;
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // The local copy is returned because the IRP may be freed once it has been completed.
    return status;
}

// Ends each power request with success. Only a set-power request for a device state is recorded; a
// system power request or a query changes nothing here.
NTSTATUS bus_dispatch_power(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    if (sp->MinorFunction == IRP_MN_SET_POWER && sp->Parameters.Power.Type == DevicePowerState)
        PoSetPowerState(device, DevicePowerState, sp->Parameters.Power.State);
    // Has to come before the completion, while the IRP still belongs to this driver.
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// The default for each major function. It completes the IRP itself, so a sender waiting on it is
// woken with an error.
NTSTATUS invalid_request(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// The driver object must stay the first member: the unload and failed-load paths cast a
// PDRIVER_OBJECT back to this record to delete it.
struct DriverRecord {
    DRIVER_OBJECT object;
    DRIVER_EXTENSION extension;
};

PDRIVER_OBJECT new_driver(const std::u16string &name)
{
    auto *rec = new DriverRecord();
    std::memset(rec, 0, sizeof *rec);
    PDRIVER_OBJECT d = &rec->object;
    d->Type = 4;
    d->Size = sizeof(DRIVER_OBJECT);
    d->DriverExtension = &rec->extension;
    rec->extension.DriverObject = d;
    // Filling the whole table means that a request the driver has no routine for is failed, rather
    // than called through a null pointer. DriverEntry overwrites the entries it supports.
    for (auto &f : d->MajorFunction)
        f = invalid_request;
    std::u16string full = u"\\Driver\\" + name;
    make_unicode(&d->DriverName, full);
    return d;
}

// Takes the PnP lock, which is not recursive, so the caller must not hold it. The first call
// builds the driver under that lock, so two callers cannot make two.
PDRIVER_OBJECT bus_driver()
{
    PnpState &p = pnp();
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.bus_driver == nullptr) {
        PDRIVER_OBJECT d = new_driver(u"OrvBus");
        d->MajorFunction[IRP_MJ_PNP] = bus_dispatch_pnp;
        d->MajorFunction[IRP_MJ_POWER] = bus_dispatch_power;
        p.bus_driver = d;
    }
    return p.bus_driver;
}

// ---- requests to a stack ----

NTSTATUS send_to_stack(PDEVICE_OBJECT pdo, UCHAR major, UCHAR minor, const std::function<void(PIO_STACK_LOCATION)> &fill)
{
    // The reference keeps the top device's memory in place until the request is over, even if a
    // removal request makes its driver detach and delete it.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildSynchronousFsdRequest(major, top, nullptr, 0, nullptr, &event, &iosb);
    if (irp == nullptr) {
        ObDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A Plug and Play request has to be claimed by some driver to succeed, whereas a power request
    // counts as successful unless a driver fails it.
    irp->IoStatus.Status = major == IRP_MJ_PNP ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
    // The top driver will see this location as its current one, so the minor function and the
    // parameters go here before the call.
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MinorFunction = minor;
    if (fill)
        fill(sp);
    NTSTATUS status = IoCallDriver(top, irp);
    // The event and the status block live in this frame, so a pending request must be waited out
    // before returning. The IRP is not touched after this call, since its completion releases it.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    } else {
        status = iosb.Status;
    }
    ObDereferenceObject(top);
    return status;
}

NTSTATUS send_pnp(PDEVICE_OBJECT pdo, UCHAR minor) { return send_to_stack(pdo, IRP_MJ_PNP, minor, nullptr); }

// Turns the backslashes of an instance id into '#', so "USB\A\5" becomes "USB#A#5". In an
// interface name a backslash can then only begin the reference string or a file name, and
// interface_resolve relies on that boundary.
std::u16string instance_to_name(const std::string &instance)
{
    std::u16string s = to_u16(instance);
    for (auto &c : s) {
        if (c == u'\\')
            c = u'#';
    }
    return s;
}

// The stored size includes the terminators. "AB" as REG_SZ is 3 units or 6 bytes; as REG_MULTI_SZ
// a second null ends the list, which makes 8 bytes.
void set_string_value(HANDLE key, const char16_t *name, const std::u16string &text, ULONG type)
{
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, name);
    std::u16string data = text;
    data.push_back(0);
    if (type == REG_MULTI_SZ)
        data.push_back(0);
    ZwSetValueKey(key, &n, 0, type, data.data(), static_cast<ULONG>(data.size() * 2));
}

// Called with the PnP lock held, so notices enter the queue in the order of the state changes.
// notice_queue takes the notice lock inside it, so code that holds the notice lock must not go on
// to take the PnP lock.
void queue_notice_locked(const InterfaceInfo &info, bool arrival)
{
    notice_queue(arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, info.class_guid,
                 user_form(info.kernel_name, false));
}

}  // namespace

std::mutex &pnp_lock() { return pnp().lock; }

// Gives null for a null device and for a device without a node, so one test of the result covers
// both cases for the callers.
DeviceNode *node_of(PDEVICE_OBJECT device)
{
    return device == nullptr ? nullptr : device->DeviceObjectExtension->Node;
}

std::string user_form(const std::u16string &kernel_name, bool lower)
{
    std::string s = to_utf8(kernel_name.substr(4));  // after "\??\"
    if (lower) {
        for (auto &c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return "\\\\?\\" + s;
}

// The claim must already be held and the PnP lock must not be. The flags change whatever the stack
// answered, so a failed request still leaves the node removed; the status is only passed on.
NTSTATUS pnp_remove_stack(DeviceNode *node)
{
    NTSTATUS s = send_pnp(node->pdo, IRP_MN_REMOVE_DEVICE);
    bool leftover;
    {
        std::lock_guard<std::mutex> hold(pnp().lock);
        node->removed = true;
        node->started = false;
        node->stack_built = false;
    }
    // Once each driver has detached, the physical device object is its own top again.
    leftover = IoGetAttachedDevice(node->pdo) != node->pdo;
    if (leftover)
        DbgPrint("pnp: after removal a device is still attached to %s\n", node->instance_id.c_str());
    return s;
}

// Counts down and, for the last handle, may finish a surprise removal. With two handles open the
// first close leaves 1 and does nothing more. The second removes the stack, but only if the
// surprise request has come back; until then IoHostSurpriseRemoveDevice does it.
void pnp_handle_closed(DeviceNode *node)
{
    bool remove = false;
    {
        std::lock_guard<std::mutex> hold(pnp().lock);
        if (node->open_handles > 0)
            node->open_handles--;
        remove = node->open_handles == 0 && node->surprise_done && pnp_claim_removal(node);
    }
    // Sent outside the lock, which pnp_remove_stack takes itself.
    if (remove)
        pnp_remove_stack(node);
}

// The change is news to the registrations there are when it happens, not to
// one made while its notice still waits for the notice thread (that one
// already finds the change done when it looks).
void notice_queue(DWORD event, const GUID &guid, const std::string &name)
{
    std::vector<std::shared_ptr<Registration>> regs;
    {
        std::lock_guard<std::mutex> hold(notices().lock);
        for (const auto &r : notices().registrations)
            if (IsEqualGUID(&r->guid, &guid))
                regs.push_back(r);
    }
    notice_worker().post([event, guid, name, regs = std::move(regs)] {
        // The structure ends in the name, so the buffer is the fixed part plus the characters and
        // a null: a 60-character name adds 61 bytes. It belongs to this job, so a routine that
        // needs the data later must copy it.
        std::vector<char> buf(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + name.size() + 1);
        auto *b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A *>(buf.data());
        b->dbcc_size = static_cast<DWORD>(buf.size());
        b->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        b->dbcc_reserved = 0;
        b->dbcc_classguid = guid;
        std::memcpy(b->dbcc_name, name.c_str(), name.size() + 1);
        for (auto &r : regs) {
            // Raised before the active flag is read, so an unregistering thread either sees this
            // call or has already stopped it.
            r->running++;
            if (r->active.load())
                r->routine(r->context, event, b);
            // The job's shared pointer keeps the event valid here, even if the waiter has gone on
            // and dropped its own.
            if (--r->running == 0)
                KeSetEvent(&r->done, IO_NO_INCREMENT, FALSE);
        }
    });
}

NTSTATUS interface_resolve(const std::string &user_path, PDEVICE_OBJECT *pdo, std::u16string *file_name)
{
    std::string path = user_path;
    // Both "\\?\" and "\\.\" are accepted, and both are four characters long, so one cut serves
    // either form.
    if (path.size() < 4 || !(path.compare(0, 4, "\\\\?\\") == 0 || path.compare(0, 4, "\\\\.\\") == 0))
        return STATUS_OBJECT_NAME_INVALID;
    std::u16string rest = upcase(to_u16(path.substr(4)));
    PnpState &p = pnp();
    std::lock_guard<std::mutex> hold(p.lock);
    for (auto &e : p.interfaces) {
        const InterfaceInfo &info = e.second;
        std::u16string name = upcase(info.kernel_name.substr(4));
        if (rest.size() < name.size() || rest.compare(0, name.size(), name) != 0)
            continue;
        // A prefix match counts only if the path ends there or goes on with a backslash. Otherwise
        // a name ending in "#1" would also match a path with "#12" at that place.
        if (rest.size() != name.size() && rest[name.size()] != u'\\')
            continue;
        if (!info.enabled)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        DeviceNode *node = node_of(info.pdo);
        // A device pulled out is refused from the moment surprise_removed is set, before its
        // drivers have finished with the request and even if its interface is still enabled.
        if (node == nullptr || node->removed || node->surprise_removed || !node->stack_built)
            return STATUS_NO_SUCH_DEVICE;
        std::u16string original = to_u16(path.substr(4));
        *file_name = original.substr(name.size());
        // The caller must drop this reference. It is taken under the lock, while the entry is
        // still listed; IoHostDeleteDevice drops the entries under the same lock before it deletes
        // the device.
        ObReferenceObject(info.pdo);
        *pdo = info.pdo;
        return STATUS_SUCCESS;
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

// Takes the PnP lock itself. Erases the device's interfaces whether enabled or not, but only an
// enabled one gives a removal notice, since a disabled one has had its notice already or was not
// announced.
void interfaces_drop_device(PDEVICE_OBJECT pdo)
{
    PnpState &p = pnp();
    std::lock_guard<std::mutex> hold(p.lock);
    for (auto it = p.interfaces.begin(); it != p.interfaces.end();) {
        if (it->second.pdo == pdo) {
            if (it->second.enabled)
                queue_notice_locked(it->second, false);
            // erase returns the next entry; stepping the erased iterator would be invalid.
            it = p.interfaces.erase(it);
        } else {
            ++it;
        }
    }
}

// A null guid matches every class. The result is a copy taken under the lock, so it can be out of
// date by the time it is read, and its device pointers carry no reference.
std::vector<InterfaceSnapshot> interfaces_of_class(const GUID *guid, bool enabled_only)
{
    std::vector<InterfaceSnapshot> out;
    PnpState &p = pnp();
    std::lock_guard<std::mutex> hold(p.lock);
    for (auto &e : p.interfaces) {
        const InterfaceInfo &info = e.second;
        if (guid != nullptr && !IsEqualGUID(guid, &info.class_guid))
            continue;
        if (enabled_only && !info.enabled)
            continue;
        out.push_back(InterfaceSnapshot{user_form(info.kernel_name, true), info.class_guid, info.enabled, info.pdo});
    }
    return out;
}

bool node_text_property(PDEVICE_OBJECT pdo, ULONG property, std::string *text)
{
    DeviceNode *node = node_of(pdo);
    if (node == nullptr)
        return false;
    std::lock_guard<std::mutex> hold(pnp().lock);
    switch (property) {
    case DevicePropertyDeviceDescription:
        *text = node->description;
        return true;
    case DevicePropertyHardwareID:
        *text = node->hardware_id;
        return true;
    case DevicePropertyDriverKeyName:
        *text = node->driver_key;
        return true;
    case DevicePropertyFriendlyName:
        // Without a friendly name the property counts as absent, which IoGetDeviceProperty reports
        // as not found. The other texts are returned even when empty.
        if (node->friendly.empty())
            return false;
        *text = node->friendly;
        return true;
    case DevicePropertyClassGuid:
        *text = guid_text(node->class_guid, false);
        return true;
    case DevicePropertyPhysicalDeviceObjectName: {
        char buf[40];
        // The fixed text has 15 characters, so even a 20-digit number and the null make 36, which
        // fits in the buffer.
        std::snprintf(buf, sizeof buf, "\\Device\\USBPDO-%lu", static_cast<unsigned long>(node->number));
        *text = buf;
        return true;
    }
    // The part before the first backslash: "USB\A\5" gives "USB". Without a backslash find returns
    // npos and the whole id is used.
    case DevicePropertyEnumeratorName:
        *text = node->instance_id.substr(0, node->instance_id.find('\\'));
        return true;
    default:
        return false;
    }
}

}  // namespace orvk

using namespace orvk;

const GUID GUID_DEVCLASS_IMAGE = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

// ---- drivers ----

extern "C" NTSTATUS IoHostLoadDriverImage(const char *ServiceName, const char *ImagePath, PDRIVER_OBJECT *DriverObject)
{
    if (ImagePath == nullptr)
        return STATUS_INVALID_PARAMETER;
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a driver call,
    // and RTLD_LOCAL keeps one driver's DriverEntry from satisfying another image's symbols.
    void *image = dlopen(ImagePath, RTLD_NOW | RTLD_LOCAL);
    if (image == nullptr) {
        const char *why = dlerror();
        DbgPrint("iohost: cannot load %s: %s\n", ImagePath, why != nullptr ? why : "unknown reason");
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(image, "DriverEntry"));
    if (entry == nullptr) {
        DbgPrint("iohost: %s has no DriverEntry\n", ImagePath);
        return STATUS_INVALID_IMAGE_FORMAT;
    }
    return IoHostLoadDriver(ServiceName, entry, DriverObject);
}

extern "C" NTSTATUS IoHostLoadDriver(const char *ServiceName, PDRIVER_INITIALIZE Entry, PDRIVER_OBJECT *DriverObject)
{
    if (ServiceName == nullptr || Entry == nullptr || DriverObject == nullptr || *ServiceName == '\0')
        return STATUS_INVALID_PARAMETER;
    std::u16string service = to_u16(ServiceName);
    // The name becomes a single key below Services; a backslash in it would name a deeper key
    // instead.
    if (service.find(u'\\') != std::u16string::npos)
        return STATUS_OBJECT_NAME_INVALID;
    std::u16string path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + service;
    HANDLE key;
    // Created before the entry routine runs, so the driver can open its service key through the
    // path it is given.
    NTSTATUS s = registry_open_path(path, KEY_ALL_ACCESS, true, &key, nullptr);
    if (!NT_SUCCESS(s))
        return s;
    ZwClose(key);
    PDRIVER_OBJECT d = new_driver(service);
    make_unicode(&d->DriverExtension->ServiceKeyName, service);
    d->DriverInit = Entry;
    UNICODE_STRING reg_path{};
    make_unicode(&reg_path, path);
    s = Entry(d, &reg_path);
    // The path lives only for the call to the entry routine, so a driver that needs it later has
    // to copy it.
    RtlFreeUnicodeString(&reg_path);
    if (!NT_SUCCESS(s)) {
        // A failed entry is undone from the inside out: extensions and strings hang off the record
        // and must go before it does.
        free_driver_extensions(d);
        RtlFreeUnicodeString(&d->DriverName);
        RtlFreeUnicodeString(&d->DriverExtension->ServiceKeyName);
        delete reinterpret_cast<DriverRecord *>(d);
        return s;
    }
    *DriverObject = d;
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS IoHostUnloadDriver(PDRIVER_OBJECT DriverObject)
{
    if (DriverObject == nullptr)
        return STATUS_INVALID_PARAMETER;
    // Refused while the driver still owns a device object, since that device's requests would go
    // through the record freed below.
    if (DriverObject->DeviceObject != nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    // The unload routine runs first, while the driver's extensions and names are still there for
    // it to use.
    if (DriverObject->DriverUnload != nullptr)
        DriverObject->DriverUnload(DriverObject);
    free_driver_extensions(DriverObject);
    RtlFreeUnicodeString(&DriverObject->DriverName);
    RtlFreeUnicodeString(&DriverObject->DriverExtension->ServiceKeyName);
    delete reinterpret_cast<DriverRecord *>(DriverObject);
    return STATUS_SUCCESS;
}

// ---- devices on the bus ----

extern "C" NTSTATUS IoHostCreateDevice(const IO_HOST_DEVICE_DESCRIPTION *Description,
                                       PDEVICE_OBJECT *PhysicalDeviceObject)
{
    if (Description == nullptr || PhysicalDeviceObject == nullptr || Description->InstanceId == nullptr ||
        *Description->InstanceId == '\0')
        return STATUS_INVALID_PARAMETER;
    // The interface record and its type go together: both or neither.
    if ((Description->BusInterface == nullptr) != (Description->BusInterfaceType == nullptr))
        return STATUS_INVALID_PARAMETER;
    if (Description->BusInterface != nullptr && Description->BusInterface->Size < sizeof(INTERFACE))
        return STATUS_INVALID_PARAMETER;
    PnpState &p = pnp();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        for (auto &n : p.nodes) {
            // Compared without regard to case. Deleted nodes stay in the list but no longer claim
            // their id, so the same id can be plugged in again.
            if (!n.deleted && upcase(to_u16(n.instance_id)) == upcase(to_u16(Description->InstanceId)))
                return STATUS_OBJECT_NAME_COLLISION;
        }
    }
    PDEVICE_OBJECT pdo;
    // bus_driver takes the PnP lock, which is why the check above has its own scope.
    NTSTATUS s = IoCreateDevice(bus_driver(), 0, nullptr, FILE_DEVICE_USB, FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &pdo);
    if (!NT_SUCCESS(s))
        return s;
    // The I/O manager clears this flag only for devices made during DriverEntry; elsewhere the
    // creator has to do it.
    pdo->Flags &= ~static_cast<ULONG>(DO_DEVICE_INITIALIZING);
    pdo->Flags |= DO_POWER_PAGABLE;
    DeviceNode *node;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.nodes.emplace_back();
        // The list keeps its elements in place, so this pointer stays good as more devices are
        // added.
        node = &p.nodes.back();
        node->instance_id = Description->InstanceId;
        node->hardware_id = Description->HardwareId ? Description->HardwareId : "";
        node->description = Description->DeviceDescription ? Description->DeviceDescription : "";
        node->friendly = Description->FriendlyName ? Description->FriendlyName : "";
        node->class_guid = Description->ClassGuid ? *Description->ClassGuid : GUID_DEVCLASS_IMAGE;
        node->pdo = pdo;
        node->number = p.next_number++;
        if (Description->BusInterface != nullptr) {
            node->has_bus_interface = true;
            node->bus_interface_type = *Description->BusInterfaceType;
            auto *bytes = reinterpret_cast<const unsigned char *>(Description->BusInterface);
            node->bus_interface.assign(bytes, bytes + Description->BusInterface->Size);
        }
        if (Description->DriverKeyName != nullptr) {
            node->driver_key = Description->DriverKeyName;
        } else {
            std::string cls = guid_text(node->class_guid, true);
            // Looks for the lowest free number in the class. If live devices hold "{class}\0000"
            // and "{class}\0001", this one gets "{class}\0002"; the number of a deleted device is
            // free again.
            for (unsigned n = 0;; ++n) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "%04u", n);
                std::string candidate = cls + "\\" + buf;
                bool used = false;
                for (auto &other : p.nodes) {
                    if (&other != node && !other.deleted && other.driver_key == candidate)
                        used = true;
                }
                if (!used) {
                    node->driver_key = candidate;
                    break;
                }
            }
        }
    }
    // Set once the node is filled in. Until then node_of gives null for this device.
    pdo->DeviceObjectExtension->Node = node;
    // device and driver keys
    HANDLE key;
    std::u16string enum_path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\" + to_u16(node->instance_id);
    // The registry copies are made as far as possible: a key that cannot be opened is passed over
    // and the device is still created.
    if (NT_SUCCESS(registry_open_path(enum_path, KEY_ALL_ACCESS, true, &key, nullptr))) {
        set_string_value(key, u"HardwareID", to_u16(node->hardware_id), REG_MULTI_SZ);
        set_string_value(key, u"DeviceDesc", to_u16(node->description), REG_SZ);
        set_string_value(key, u"Driver", to_u16(node->driver_key), REG_SZ);
        set_string_value(key, u"ClassGUID", to_u16(guid_text(node->class_guid, true)), REG_SZ);
        if (!node->friendly.empty())
            set_string_value(key, u"FriendlyName", to_u16(node->friendly), REG_SZ);
        ZwClose(key);
    }
    // The key that IoOpenDeviceRegistryKey opens for the device itself; the class key below is the
    // one it opens for the driver.
    if (NT_SUCCESS(registry_open_path(enum_path + u"\\Device Parameters", KEY_ALL_ACCESS, true, &key, nullptr)))
        ZwClose(key);
    if (NT_SUCCESS(registry_open_path(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\" +
                                          to_u16(node->driver_key),
                                      KEY_ALL_ACCESS, true, &key, nullptr)))
        ZwClose(key);
    *PhysicalDeviceObject = pdo;
    return STATUS_SUCCESS;
}

// Calls the drivers' add-device routines in array order, so the stack grows upwards: the first
// entry sits closest to the bus and the last ends on top. An empty list is allowed and leaves the
// bus device as the whole stack.
extern "C" NTSTATUS IoHostAddDevice(PDEVICE_OBJECT PhysicalDeviceObject, PDRIVER_OBJECT const *Drivers, ULONG Count)
{
    DeviceNode *node = node_of(PhysicalDeviceObject);
    if (node == nullptr || node->pdo != PhysicalDeviceObject || (Count != 0 && Drivers == nullptr))
        return STATUS_INVALID_PARAMETER;
    {
        std::lock_guard<std::mutex> hold(pnp().lock);
        if (node->stack_built || node->deleted)
            return STATUS_INVALID_DEVICE_STATE;
        // Clearing the marks of an earlier removal, the claim included, lets the same device be
        // added again after its stack has gone.
        node->removed = false;
        node->surprise_removed = false;
        node->surprise_done = false;
        node->remove_claimed = false;
        node->started = false;
    }
    for (ULONG i = 0; i < Count; ++i) {
        PDRIVER_ADD_DEVICE add = Drivers[i]->DriverExtension->AddDevice;
        if (add == nullptr)
            continue;
        NTSTATUS s = add(Drivers[i], PhysicalDeviceObject);
        if (!NT_SUCCESS(s)) {
            // Drivers added before the failure are already attached, so they get a removal request
            // to detach. If nothing is attached, there is nobody to tell. The stack is not marked
            // as built in either case.
            if (IoGetAttachedDevice(PhysicalDeviceObject) != PhysicalDeviceObject)
                send_pnp(PhysicalDeviceObject, IRP_MN_REMOVE_DEVICE);
            return s;
        }
        PDEVICE_OBJECT top = IoGetAttachedDevice(PhysicalDeviceObject);
        // Checked after each driver rather than once at the end, so that the message can name the
        // driver that left the flag set.
        if (top->Flags & DO_DEVICE_INITIALIZING) {
            DbgPrint("pnp: the add-device routine of %s left DO_DEVICE_INITIALIZING set\n",
                     to_utf8(u16_of(&Drivers[i]->DriverName)).c_str());
            top->Flags &= ~static_cast<ULONG>(DO_DEVICE_INITIALIZING);
        }
    }
    std::lock_guard<std::mutex> hold(pnp().lock);
    node->stack_built = true;
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS IoHostStartDevice(PDEVICE_OBJECT PhysicalDeviceObject)
{
    DeviceNode *node = node_of(PhysicalDeviceObject);
    if (node == nullptr || node->pdo != PhysicalDeviceObject)
        return STATUS_INVALID_PARAMETER;
    {
        std::lock_guard<std::mutex> hold(pnp().lock);
        if (!node->stack_built || node->started || node->surprise_removed)
            return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS s = send_pnp(PhysicalDeviceObject, IRP_MN_START_DEVICE);
    // A failed start leaves the stack built but not started, so the start can be tried again.
    if (NT_SUCCESS(s)) {
        std::lock_guard<std::mutex> hold(pnp().lock);
        node->started = true;
    }
    return s;
}

extern "C" NTSTATUS IoHostStopDevice(PDEVICE_OBJECT PhysicalDeviceObject)
{
    DeviceNode *node = node_of(PhysicalDeviceObject);
    if (node == nullptr || node->pdo != PhysicalDeviceObject)
        return STATUS_INVALID_PARAMETER;
    {
        std::lock_guard<std::mutex> hold(pnp().lock);
        if (!node->started)
            return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS s = send_pnp(PhysicalDeviceObject, IRP_MN_QUERY_STOP_DEVICE);
    // Drivers that had agreed before another one refused are waiting for a stop. The cancel
    // request tells the whole stack to carry on.
    if (!NT_SUCCESS(s)) {
        send_pnp(PhysicalDeviceObject, IRP_MN_CANCEL_STOP_DEVICE);
        return s;
    }
    s = send_pnp(PhysicalDeviceObject, IRP_MN_STOP_DEVICE);
    std::lock_guard<std::mutex> hold(pnp().lock);
    // Cleared whatever the stop request returned, so another IoHostStartDevice is accepted.
    node->started = false;
    return s;
}

extern "C" NTSTATUS IoHostRemoveDevice(PDEVICE_OBJECT PhysicalDeviceObject)
{
    DeviceNode *node = node_of(PhysicalDeviceObject);
    if (node == nullptr || node->pdo != PhysicalDeviceObject)
        return STATUS_INVALID_PARAMETER;
    {
        std::lock_guard<std::mutex> hold(pnp().lock);
        // A removal that is done or already claimed is a state error and asking again does not
        // help, whereas the busy answer below can change once handles close.
        if (!node->stack_built || node->removed || node->remove_claimed)
            return STATUS_INVALID_DEVICE_STATE;
        if (node->open_handles > 0 || (node->surprise_removed && !node->surprise_done))
            return STATUS_DEVICE_BUSY;
    }
    if (!node->surprise_removed) {
        NTSTATUS s = send_pnp(PhysicalDeviceObject, IRP_MN_QUERY_REMOVE_DEVICE);
        // As with a stop, a refusal is followed by a cancel, so that drivers which had agreed go
        // back to normal.
        if (!NT_SUCCESS(s)) {
            send_pnp(PhysicalDeviceObject, IRP_MN_CANCEL_REMOVE_DEVICE);
            return s;
        }
    }
    {
        std::lock_guard<std::mutex> hold(pnp().lock);
        // The lock was free during the query, and a surprise removal may have claimed the stack
        // meanwhile. Whoever loses must not send a second removal request.
        if (!pnp_claim_removal(node))
            return STATUS_INVALID_DEVICE_STATE;
    }
    return pnp_remove_stack(node);
}

// Tells the drivers that the device is gone, then removes the stack if no handle is open. With one
// handle still open the count is 1, so the stack stays and pnp_handle_closed removes it later. The
// status returned is that of the surprise request, not of the removal.
extern "C" NTSTATUS IoHostSurpriseRemoveDevice(PDEVICE_OBJECT PhysicalDeviceObject)
{
    DeviceNode *node = node_of(PhysicalDeviceObject);
    if (node == nullptr || node->pdo != PhysicalDeviceObject)
        return STATUS_INVALID_PARAMETER;
    {
        std::lock_guard<std::mutex> hold(pnp().lock);
        if (!node->stack_built || node->removed || node->surprise_removed)
            return STATUS_INVALID_DEVICE_STATE;
        // Set before the request goes out, so new opens by path fail at once and a second call is
        // turned away.
        node->surprise_removed = true;
    }
    NTSTATUS s = send_pnp(PhysicalDeviceObject, IRP_MN_SURPRISE_REMOVAL);
    bool remove_now;
    {
        // A handle closed while the request was on its way did not remove the
        // stack; whoever comes last does, once.
        std::lock_guard<std::mutex> hold(pnp().lock);
        node->started = false;
        node->surprise_done = true;
        remove_now = node->open_handles == 0 && pnp_claim_removal(node);
    }
    if (remove_now)
        pnp_remove_stack(node);
    return s;
}

extern "C" VOID IoHostQueueSurpriseRemoval(PDEVICE_OBJECT PhysicalDeviceObject)
{
    ObReferenceObject(PhysicalDeviceObject);  // the device may be deleted before the worker gets to it
    pnp_worker().post([PhysicalDeviceObject] {
        // The status is dropped. A removal queued twice for the same device simply ends in the
        // state check the second time.
        IoHostSurpriseRemoveDevice(PhysicalDeviceObject);
        ObDereferenceObject(PhysicalDeviceObject);
    });
}

extern "C" VOID IoHostWaitPnpIdle(VOID) { pnp_worker().wait_idle(); }

void orvk::pnp_post(std::function<void()> job) { pnp_worker().post(std::move(job)); }

extern "C" NTSTATUS IoHostSetDevicePower(PDEVICE_OBJECT PhysicalDeviceObject, DEVICE_POWER_STATE State)
{
    DeviceNode *node = node_of(PhysicalDeviceObject);
    // Both ends are excluded, which leaves the real device states D0 to D3.
    if (node == nullptr || node->pdo != PhysicalDeviceObject || State <= PowerDeviceUnspecified ||
        State >= PowerDeviceMaximum)
        return STATUS_INVALID_PARAMETER;
    {
        std::lock_guard<std::mutex> hold(pnp().lock);
        if (!node->started)
            return STATUS_INVALID_DEVICE_STATE;
    }
    // The new state is recorded by bus_dispatch_power only when the request reaches the bottom, so
    // a driver that fails it on the way leaves the bus device's state as it was.
    return send_to_stack(PhysicalDeviceObject, IRP_MJ_POWER, IRP_MN_SET_POWER, [State](PIO_STACK_LOCATION sp) {
        sp->Parameters.Power.Type = DevicePowerState;
        sp->Parameters.Power.State.DeviceState = State;
    });
}

// Unplugs the device for good. A stack that is still there goes through surprise removal first. If
// open handles hold that up, the node is not marked deleted and the call can be repeated after
// they close; stack_built is false by then and the deletion goes through.
extern "C" NTSTATUS IoHostDeleteDevice(PDEVICE_OBJECT PhysicalDeviceObject)
{
    DeviceNode *node = node_of(PhysicalDeviceObject);
    if (node == nullptr || node->pdo != PhysicalDeviceObject)
        return STATUS_INVALID_PARAMETER;
    bool built, removed;
    {
        std::lock_guard<std::mutex> hold(pnp().lock);
        if (node->deleted)
            return STATUS_INVALID_DEVICE_STATE;
        built = node->stack_built;
        removed = node->removed;
    }
    if (built && !removed) {
        IoHostSurpriseRemoveDevice(PhysicalDeviceObject);
        std::lock_guard<std::mutex> hold(pnp().lock);
        if (!node->removed)
            return STATUS_DEVICE_BUSY;  // handles still open
    }
    // Done before the device object is deleted, so that no listed interface still points to it.
    interfaces_drop_device(PhysicalDeviceObject);
    {
        std::lock_guard<std::mutex> hold(pnp().lock);
        // The node itself stays in the list; the mark frees its instance id and driver key for
        // another device.
        node->deleted = true;
    }
    IoDeleteDevice(PhysicalDeviceObject);
    return STATUS_SUCCESS;
}

extern "C" ULONG IoHostOpenHandleCount(PDEVICE_OBJECT PhysicalDeviceObject)
{
    DeviceNode *node = node_of(PhysicalDeviceObject);
    if (node == nullptr)
        return 0;
    std::lock_guard<std::mutex> hold(pnp().lock);
    return node->open_handles;
}

extern "C" VOID IoHostWaitForNotices(VOID) { notice_worker().wait_idle(); }

// ---- interfaces ----

extern "C" NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID *InterfaceClassGuid,
                                              PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName)
{
    DeviceNode *node = node_of(PhysicalDeviceObject);
    if (node == nullptr || node->pdo != PhysicalDeviceObject)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (InterfaceClassGuid == nullptr || SymbolicLinkName == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::u16string ref = u16_of(ReferenceString);
    // A backslash separates the reference from the rest of the name, so the reference cannot
    // contain one.
    if (ref.find(u'\\') != std::u16string::npos)
        return STATUS_INVALID_PARAMETER;
    std::u16string name = u"\\??\\" + instance_to_name(node->instance_id) + u"#" +
                          to_u16(guid_text(*InterfaceClassGuid, false));
    if (!ref.empty())
        name += u"\\" + ref;
    {
        PnpState &p = pnp();
        std::lock_guard<std::mutex> hold(p.lock);
        std::u16string key = upcase(name);
        // Registering the same interface again keeps the first entry and its enabled state. A new
        // entry starts disabled and sends no notice until IoSetDeviceInterfaceState turns it on.
        if (p.interfaces.find(key) == p.interfaces.end()) {
            InterfaceInfo info;
            info.kernel_name = name;
            info.class_guid = *InterfaceClassGuid;
            info.pdo = PhysicalDeviceObject;
            info.reference = ref;
            p.interfaces.emplace(key, info);
        }
    }
    return make_unicode(SymbolicLinkName, name);
}

extern "C" NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable)
{
    std::u16string key = upcase(u16_of(SymbolicLinkName));
    PnpState &p = pnp();
    std::lock_guard<std::mutex> hold(p.lock);
    auto it = p.interfaces.find(key);
    if (it == p.interfaces.end())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    InterfaceInfo &info = it->second;
    if (Enable) {
        // Enabling twice sends no second notice. The status is an informational one that
        // NT_SUCCESS accepts, while disabling twice gives an error.
        if (info.enabled)
            return STATUS_OBJECT_NAME_EXISTS;
        info.enabled = true;
        queue_notice_locked(info, true);
    } else {
        if (!info.enabled)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        info.enabled = false;
        queue_notice_locked(info, false);
    }
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS IoGetDeviceInterfaces(const GUID *InterfaceClassGuid, PDEVICE_OBJECT PhysicalDeviceObject,
                                          ULONG Flags, PZZWSTR *SymbolicLinkList)
{
    if (InterfaceClassGuid == nullptr || SymbolicLinkList == nullptr)
        return STATUS_INVALID_PARAMETER;
    *SymbolicLinkList = nullptr;
    std::u16string list;
    {
        PnpState &p = pnp();
        std::lock_guard<std::mutex> hold(p.lock);
        for (auto &e : p.interfaces) {
            const InterfaceInfo &info = e.second;
            if (!IsEqualGUID(&info.class_guid, InterfaceClassGuid))
                continue;
            if (PhysicalDeviceObject != nullptr && info.pdo != PhysicalDeviceObject)
                continue;
            // Disabled interfaces are left out unless the caller's flag asks for them.
            if (!info.enabled && !(Flags & DEVICE_INTERFACE_INCLUDE_NONACTIVE))
                continue;
            list += info.kernel_name;
            list.push_back(0);
        }
    }
    // Each name has its own null and this one ends the list. Names of 50 and 60 characters make 51
    // + 61 + 1 = 113 units; with no match the list is a single null and the call still succeeds.
    list.push_back(0);
    // The block passes to the caller, who has to free it to the pool.
    auto buf = static_cast<PZZWSTR>(ExAllocatePoolWithTag(PagedPool, list.size() * sizeof(WCHAR), kListTag));
    if (buf == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(buf, list.data(), list.size() * sizeof(WCHAR));
    *SymbolicLinkList = buf;
    return STATUS_SUCCESS;
}

// ---- properties and keys ----

extern "C" NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                                        ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength)
{
    DeviceNode *node = node_of(DeviceObject);
    if (node == nullptr || node->pdo != DeviceObject)
        return STATUS_INVALID_DEVICE_REQUEST;
    std::string text;
    if (!node_text_property(DeviceObject, DeviceProperty, &text))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    std::u16string u = to_u16(text);
    u.push_back(0);
    // Hardware ids are a multi-string and need a second null to end the list.
    if (DeviceProperty == DevicePropertyHardwareID)
        u.push_back(0);
    ULONG need = static_cast<ULONG>(u.size() * sizeof(WCHAR));
    // Filled in before the size check, so a caller can pass length 0 to learn the size. "USB"
    // needs 4 units, which is 8 bytes.
    if (ResultLength != nullptr)
        *ResultLength = need;
    if (BufferLength < need || PropertyBuffer == nullptr)
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(PropertyBuffer, u.data(), need);
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType,
                                            ACCESS_MASK DesiredAccess, PHANDLE DevInstRegKey)
{
    DeviceNode *node = node_of(DeviceObject);
    if (node == nullptr || node->pdo != DeviceObject)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (DevInstRegKey == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::u16string path;
    {
        std::lock_guard<std::mutex> hold(pnp().lock);
        // Exactly one of the two flags must be set; both or neither is an invalid request.
        if ((DevInstKeyType & PLUGPLAY_REGKEY_DRIVER) && !(DevInstKeyType & PLUGPLAY_REGKEY_DEVICE))
            path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\" + to_u16(node->driver_key);
        else if ((DevInstKeyType & PLUGPLAY_REGKEY_DEVICE) && !(DevInstKeyType & PLUGPLAY_REGKEY_DRIVER))
            path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\" + to_u16(node->instance_id) +
                   u"\\Device Parameters";
        else
            return STATUS_INVALID_PARAMETER;
    }
    // Opened after the PnP lock is released, from the path built under it. The key is created if
    // it is not there.
    return registry_open_path(path, DesiredAccess, true, DevInstRegKey, nullptr);
}

// ---- notice registrations of the user side ----

std::vector<GUID> orvk::notice_classes()
{
    std::vector<GUID> out;
    std::lock_guard<std::mutex> hold(notices().lock);
    // One entry for each registration, so a class registered twice appears twice.
    for (auto &r : notices().registrations)
        out.push_back(r->guid);
    return out;
}

extern "C" HDEVNOTIFY RegisterDeviceInterfaceNotice(const GUID *InterfaceClassGuid,
                                                    PDEVICE_INTERFACE_NOTICE_ROUTINE Routine, PVOID Context)
{
    if (InterfaceClassGuid == nullptr || Routine == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto r = std::make_shared<Registration>();
    r->guid = *InterfaceClassGuid;
    r->routine = Routine;
    r->context = Context;
    // A synchronization event lets one waiter through and resets itself, so the waiting loop has
    // to look at running again after each wake.
    KeInitializeEvent(&r->done, SynchronizationEvent, FALSE);
    {
        std::lock_guard<std::mutex> hold(notices().lock);
        // From here on a change can reach the routine, even before this function has returned the
        // handle.
        notices().registrations.push_back(r);
    }
    hostclient::notice_registered(*InterfaceClassGuid);
    // The handle is the bare address, while the list keeps the object alive. It stops being valid
    // once it is unregistered.
    return r.get();
}

extern "C" BOOL UnregisterDeviceInterfaceNotice(HDEVNOTIFY Handle)
{
    std::shared_ptr<Registration> r;
    {
        std::lock_guard<std::mutex> hold(notices().lock);
        auto &v = notices().registrations;
        for (auto it = v.begin(); it != v.end(); ++it) {
            // The handle is only compared with the listed addresses and not followed, so an
            // unknown or already unregistered one ends in an error.
            if (it->get() == Handle) {
                r = *it;
                v.erase(it);
                break;
            }
        }
    }
    if (r == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Cleared after the entry has left the list: later changes no longer pick it up, and notices
    // already queued skip its routine.
    r->active = false;
    hostclient::notice_unregistered(r->guid);
    // A routine may unregister itself. On the notice thread the running call is its own, so
    // waiting for it would not end.
    if (!notice_worker().on_worker()) {
        // On other threads, once this loop ends no call to the routine is in progress and none
        // will start, so the caller may free its context.
        while (r->running.load() > 0)
            KeWaitForSingleObject(&r->done, Executive, KernelMode, FALSE, nullptr);
    }
    return TRUE;
}
