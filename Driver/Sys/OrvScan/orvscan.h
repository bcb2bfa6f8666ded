/* OrvScan's device extension and its routines. */
#ifndef ORVSCAN_H
#define ORVSCAN_H

#include "orvsti.h"

ORV_C_BEGIN

#define ORVSCAN_POOL_TAG POOL_TAG('N', 'A', 'C', 'S')
#define ORVSCAN_PICTURE_BUFFER_SIZE 0x500000UL /* 5 MB */

/* DevicePnPState */
#define ORVSCAN_NOT_STARTED          0
#define ORVSCAN_STARTED              1
#define ORVSCAN_STOP_PENDING         2
#define ORVSCAN_REMOVE_PENDING       4
#define ORVSCAN_SURPRISE_REMOVE_PENDING 5
#define ORVSCAN_DELETED              6

/* Event slots of a pair. */
#define ORVSCAN_BUTTON_EVENT   0
#define ORVSCAN_SNAPSHOT_EVENT 1

typedef struct _ORVSCAN_DEVICE_EXTENSION {
    PDEVICE_OBJECT DeviceObject;
    PDEVICE_OBJECT NextLowerDriver;
    PDEVICE_OBJECT PhysicalDeviceObject;
    int CreatedSymbolicLink;           /* reserved */
    UNICODE_STRING SymbolicLinkName;   /* reserved */
    UNICODE_STRING ClassName;          /* reserved */
    UNICODE_STRING OrvSrvInterfaceName; /* registered device interface; Buffer NULL = none */
    int DevicePnPState;
    int PreviousPnPState;
    ULONG Lock;    /* reserved */
    PVOID Handle;  /* reserved */
    PKEVENT SignalServiceEvent[2]; /* the service's button and snapshot events, referenced */
    PKEVENT SignalTwainEvent[2];   /* the second client's pair */
    KEVENT SyncEvent;              /* signalled; not waited on */
    KS_BITMAPINFOHEADER BmpHeader; /* format of the frames the pipeline hands over */
    PUCHAR pRawFrameBuffer;        /* the held picture, ORVSCAN_PICTURE_BUFFER_SIZE bytes */
    int fWantOne;                  /* a one-frame request waits */
    int fDoneOne;                  /* ready for a button picture */

    /* The hand-over lock guards everything from SignalServiceEvent on, the
     * PnP states and the members below: the event references, the flags, the
     * formats and the picture buffer (pointer and contents). Frame hand-overs,
     * reads, event registrations and the removal paths take it. */
    KSPIN_LOCK HandOverLock;
    BOOLEAN HandOversStopped;          /* surprise removal or removal has begun */
    KS_BITMAPINFOHEADER PictureHeader; /* format of the held picture; biSizeImage its bytes, 0 = none held */
} ORVSCAN_DEVICE_EXTENSION, *PORVSCAN_DEVICE_EXTENSION;

/* orvscan_driver.cpp */
NTSTATUS OrvScan_PassDown(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS OrvScan_AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject);
NTSTATUS OrvScan_DispatchPnp(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS OrvScan_DispatchPower(PDEVICE_OBJECT DeviceObject, PIRP Irp);
VOID OrvScan_Unload(PDRIVER_OBJECT DriverObject);

/* orvscan_still.cpp */
NTSTATUS OrvScan_DispatchDeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS OrvScan_DispatchRead(PDEVICE_OBJECT DeviceObject, PIRP Irp);
VOID OrvScan_SetFormat(PVOID Context, const KS_BITMAPINFOHEADER *Header);
int OrvScan_Next(PVOID Context);
int OrvScan_Done(PVOID Context);
VOID OrvScan_NewFrame(PVOID Context, const VOID *Frame, BOOLEAN Button, ULONG FrameBytes);
/* Fills the caller's record of the driver-to-driver interface. */
VOID OrvScan_FillInterface(PORVSCAN_DEVICE_EXTENSION Extension, PORVSTI_INTERFACE_S Interface);
/* Stops every later hand-over and drops both event pairs (surprise removal
 * and removal). */
VOID OrvScan_StopHandOvers(PORVSCAN_DEVICE_EXTENSION Extension);
/* Sets the PnP state under the hand-over lock; returns the state before. */
int OrvScan_SetPnpState(PORVSCAN_DEVICE_EXTENSION Extension, int State);
/* Restores the previous state when the current one is State. */
VOID OrvScan_RestorePnpState(PORVSCAN_DEVICE_EXTENSION Extension, int State);
/* Takes the picture buffer away under the lock (removal) and returns it. */
PUCHAR OrvScan_TakePictureBuffer(PORVSCAN_DEVICE_EXTENSION Extension);

ORV_C_END

#endif
