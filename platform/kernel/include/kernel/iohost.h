/* The host side of the I/O manager: what the Plug-and-Play manager and the
 * bus driver do on the original platform. A program (or a test) loads drivers,
 * creates a physical device object for each device on the bus, builds the
 * device stack above it and sends the Plug-and-Play and power requests. */
#ifndef ORV_KERNEL_IOHOST_H
#define ORV_KERNEL_IOHOST_H

#include "kernel/io.h"

ORV_C_BEGIN

/* Calls Entry with a new driver object and the registry path
 * "\Registry\Machine\System\CurrentControlSet\Services\<ServiceName>" (the key
 * is created when missing). A failing entry leaves nothing behind. */
KAPI NTSTATUS IoHostLoadDriver(const char *ServiceName, PDRIVER_INITIALIZE Entry, PDRIVER_OBJECT *DriverObject);
/* Loads a driver image (a shared library exporting "DriverEntry") and calls
 * IoHostLoadDriver with its entry. The image stays loaded for the life of the
 * process, as a loaded driver image does; loading it again is cheap.
 * STATUS_OBJECT_NAME_NOT_FOUND when the image cannot be loaded,
 * STATUS_INVALID_IMAGE_FORMAT when it has no entry; the reason goes to
 * DbgPrint. */
KAPI NTSTATUS IoHostLoadDriverImage(const char *ServiceName, const char *ImagePath, PDRIVER_OBJECT *DriverObject);
/* Calls the driver's unload routine and frees the driver object. The driver
 * must have no device objects left (STATUS_INVALID_DEVICE_STATE otherwise). */
KAPI NTSTATUS IoHostUnloadDriver(PDRIVER_OBJECT DriverObject);

typedef struct _IO_HOST_DEVICE_DESCRIPTION {
    const char *InstanceId;         /* "USB\VID_1B71&PID_3002\5&1A2B&0&1" */
    const char *HardwareId;         /* "USB\VID_1B71&PID_3002" */
    const char *DeviceDescription;
    const char *FriendlyName;       /* may be NULL */
    const GUID *ClassGuid;          /* setup class; NULL = the image class */
    const char *DriverKeyName;      /* "{class}\0000"; NULL = the next free number of the class */
    /* The interface the physical device object answers query-interface with
     * (the bus interface of the device); may be NULL. The record is copied up
     * to the caller's Size and its reference routine called for each copy. */
    const GUID *BusInterfaceType;
    const INTERFACE *BusInterface;
} IO_HOST_DEVICE_DESCRIPTION;

/* Creates the physical device object of a device on the bus, with its
 * device and driver keys. The bus driver behind it completes Plug-and-Play
 * requests with success (query-interface: the bus interface, else the status
 * unchanged), power requests with success and everything else with
 * STATUS_INVALID_DEVICE_REQUEST. */
KAPI NTSTATUS IoHostCreateDevice(const IO_HOST_DEVICE_DESCRIPTION *Description, PDEVICE_OBJECT *PhysicalDeviceObject);
/* Builds the stack: calls the add-device routine of each driver in order
 * (lower filters, the function driver, upper filters). A failing routine ends
 * the build with its status; devices already added are removed again. */
KAPI NTSTATUS IoHostAddDevice(PDEVICE_OBJECT PhysicalDeviceObject, PDRIVER_OBJECT const *Drivers, ULONG Count);
/* Sends IRP_MN_START_DEVICE to the top of the stack and waits for it. A failed
 * start leaves the stack in place for IoHostRemoveDevice. */
KAPI NTSTATUS IoHostStartDevice(PDEVICE_OBJECT PhysicalDeviceObject);
/* IRP_MN_QUERY_STOP_DEVICE, then IRP_MN_STOP_DEVICE (or CANCEL_STOP when refused). */
KAPI NTSTATUS IoHostStopDevice(PDEVICE_OBJECT PhysicalDeviceObject);
/* IRP_MN_QUERY_REMOVE_DEVICE (refused while handles are open, or by a driver:
 * then CANCEL_REMOVE and the refusal), then IRP_MN_REMOVE_DEVICE. The stack is
 * gone afterwards; the physical device object stays. */
KAPI NTSTATUS IoHostRemoveDevice(PDEVICE_OBJECT PhysicalDeviceObject);
/* IRP_MN_SURPRISE_REMOVAL now; IRP_MN_REMOVE_DEVICE follows when the last
 * handle on the stack is closed (at once when none is open). */
KAPI NTSTATUS IoHostSurpriseRemoveDevice(PDEVICE_OBJECT PhysicalDeviceObject);
/* Queues IoHostSurpriseRemoveDevice for the Plug-and-Play worker thread, as
 * the bus does when a device disappears (safe from any thread, also from
 * inside a request to the device). */
KAPI VOID IoHostQueueSurpriseRemoval(PDEVICE_OBJECT PhysicalDeviceObject);
/* Waits until the Plug-and-Play worker has nothing queued (also the closes
 * of files whose last reference went in a request's completion). */
KAPI VOID IoHostWaitPnpIdle(VOID);
/* IRP_MN_SET_POWER with the device power state, to the top of the stack. */
KAPI NTSTATUS IoHostSetDevicePower(PDEVICE_OBJECT PhysicalDeviceObject, DEVICE_POWER_STATE State);
/* Deletes the physical device object (the device left the bus). A stack still
 * on it is removed first (surprise removal, then removal). */
KAPI NTSTATUS IoHostDeleteDevice(PDEVICE_OBJECT PhysicalDeviceObject);

/* Number of files open on the device's stack (a file counts until its
 * close request went). */
KAPI ULONG IoHostOpenHandleCount(PDEVICE_OBJECT PhysicalDeviceObject);
/* Waits until every device-interface notice queued so far has been delivered
 * to the user side and its routine has returned. */
KAPI VOID IoHostWaitForNotices(VOID);

/* ---- requests the device host sends for its programs ----
 *
 * The device host (orvd) loads the drivers and opens files on the program
 * side for every program it serves; these calls let it run the programs'
 * requests without waiting for them. */

/* Buffer handles in a program's request resolve in the address space the
 * thread runs in (ProbeAddress32). Space 0 is the process's own; the host
 * runs each program's request in a space of its own, into which it maps the
 * ranges the program shipped at the handles the program gave them, so a
 * handle resolves only for the request that carried its range. */
KAPI ULONG_PTR IoHostCreateAddressSpace(VOID);
/* Maps Length bytes at Buffer at exactly Address (writable or not).
 * STATUS_CONFLICTING_ADDRESSES when the range leaves the handle area or
 * overlaps a range of the space; STATUS_INVALID_PARAMETER for space 0, a
 * space that does not exist, NULL or a Length of 0 or above 1 GiB. */
KAPI NTSTATUS IoHostMapAddress32At(ULONG_PTR Space, ULONG Address, PVOID Buffer, SIZE_T Length, BOOLEAN Writable);
/* Drops the space with its ranges. */
KAPI VOID IoHostDeleteAddressSpace(ULONG_PTR Space);
/* The calling thread's space from now on; returns the one it had. */
KAPI ULONG_PTR IoHostSetAddressSpace(ULONG_PTR Space);

/* Called once when a pending request completes, on the thread that completed
 * it: the status and the transferred count the program sees. */
typedef VOID (*PIO_HOST_REQUEST_DONE)(PVOID Context, NTSTATUS Status, ULONG_PTR Information);

typedef struct _IO_HOST_REQUEST {
    UCHAR MajorFunction;      /* IRP_MJ_DEVICE_CONTROL or IRP_MJ_READ */
    ULONG IoControlCode;      /* IRP_MJ_DEVICE_CONTROL */
    PVOID InputBuffer;
    ULONG InputBufferLength;
    PVOID OutputBuffer;       /* IRP_MJ_READ: the buffer read into */
    ULONG OutputBufferLength;
    LONGLONG ByteOffset;      /* IRP_MJ_READ */
    PIO_HOST_REQUEST_DONE Done;
    PVOID Context;            /* handed to Done; names the request for IoHostCancelRequest */
} IO_HOST_REQUEST;

/* Sends the request on a file handle of the program side that was opened
 * with FILE_FLAG_OVERLAPPED, as DeviceIoControl or ReadFile would. When the
 * request is still pending after the drivers returned, the result is
 * STATUS_PENDING and Done is called once when it completes (never before
 * this call has returned). Any other result is the request's final status,
 * with *Information its transferred count, and Done is not called. */
KAPI NTSTATUS IoHostSendRequest(HANDLE File, const IO_HOST_REQUEST *Request, ULONG_PTR *Information);
/* Cancels the pending request of the file that was sent with Context; FALSE
 * when none is pending (it completed already). */
KAPI BOOLEAN IoHostCancelRequest(HANDLE File, PVOID Context);

/* An event object that stands in the host for an event of a program: the
 * handle (of the program side, with GrantedAccess) can be given to a driver
 * in place of the program's handle. Every set, pulse and reset of the event
 * is also reported to Routine, after it took effect, on the calling thread
 * (a driver may call it at DISPATCH_LEVEL: report, do not wait). Release is
 * called once when the object goes, that is when the host's handle is
 * closed and the drivers dropped their references. */
#define IO_HOST_EVENT_SET   1UL
#define IO_HOST_EVENT_PULSE 2UL
#define IO_HOST_EVENT_RESET 3UL
typedef VOID (*PIO_HOST_EVENT_ROUTINE)(PVOID Context, ULONG Operation);
typedef VOID (*PIO_HOST_RELEASE_ROUTINE)(PVOID Context);
KAPI HANDLE IoHostCreateForwardedEvent(ACCESS_MASK GrantedAccess, PIO_HOST_EVENT_ROUTINE Routine,
                                       PIO_HOST_RELEASE_ROUTINE Release, PVOID Context);

/* Test hook: the n-th IoAttachDeviceToDeviceStack from now (1 = the next one)
 * fails; 0 switches it off. */
KAPI VOID IoTestFailAttach(ULONG n);

/* The setup class of imaging devices {6BDD1FC6-810F-11D0-BEC7-08002BE2092F}. */
KAPI extern const GUID GUID_DEVCLASS_IMAGE;

ORV_C_END

#endif
