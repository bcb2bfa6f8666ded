/* Where a program's device calls go. A program either runs the drivers
 * itself (in process: it loads them and plugs devices in, as tests and tools
 * do), or reaches the devices through the user's device host, orvd, which runs
 * the drivers once for every program, so that programs share the devices.
 *
 * Connected to the host, the program side's calls of user.h are the same;
 * what they reach is the host's: device interfaces (SetupDi*), files on them
 * (CreateFileA, DeviceIoControl, ReadFile, CancelIo, CloseHandle, overlapped
 * requests), arrival and removal notices, and the registry (Reg*). Handles,
 * events, threads and waits stay the program's own. Buffer handles inside
 * requests (MapAddress32) and event handles given to drivers work as they do
 * in process: the ranges they name travel with the request and come back
 * when writable, and a driver's set or pulse of an event reaches the
 * program's event.
 *
 * When the host goes away, pending requests end with
 * ERROR_DEVICE_NOT_CONNECTED, the program's notice routines see every device
 * interface they knew removed, and the program reconnects in the background
 * (starting the host again when it was allowed to): its notice registrations
 * are renewed and the interfaces present then arrive. Files opened before
 * stay dead (ERROR_DEVICE_NOT_CONNECTED); open them again. */
#ifndef ORV_KERNEL_DEVHOST_H
#define ORV_KERNEL_DEVHOST_H

#include "kernel/user.h"

ORV_C_BEGIN

#define DEVICE_MODE_IN_PROCESS 0UL
#define DEVICE_MODE_HOST 1UL
#define DEVICE_MODE_UNKNOWN 0xFFFFFFFFUL

/* The mode the environment variable ORV_DEVICE_MODE names ("host" or
 * "in-process"); Default when it is unset or empty; DEVICE_MODE_UNKNOWN for
 * any other value (the program should refuse it). */
KAPI ULONG DeviceModeFromEnvironment(ULONG Default);

typedef struct _DEVICE_HOST_OPTIONS {
    PCSTR ProgramName;  /* shown in the host's log; NULL: the program's file name */
    BOOL StartHost;     /* start the host when none runs (under a lock: one host per user) */
    PCSTR HostProgram;  /* NULL: $ORV_DEVICE_HOST_PROGRAM, else orvd beside the program, else on the PATH */
} DEVICE_HOST_OPTIONS;

/* From now on the program's device calls go to the user's device host (the
 * socket in $XDG_RUNTIME_DIR/orv, or /tmp/orv-<uid>). ERROR_SUCCESS, or:
 * ERROR_FILE_NOT_FOUND when no host runs (and none was started, or it did
 * not start), ERROR_ACCESS_DENIED when the host refused the program or the
 * runtime folder is not private to the user, ERROR_GEN_FAILURE otherwise;
 * DeviceHostMessage says why. Registrations for notices made before are
 * carried to the host. */
KAPI DWORD DeviceHostConnect(const DEVICE_HOST_OPTIONS *Options);
/* Back to in process: the connection is closed (files opened through the
 * host become dead) and the background reconnection stops. */
KAPI VOID DeviceHostDisconnect(VOID);
/* TRUE while the program is connected to the host (FALSE while it reconnects). */
KAPI BOOL DeviceHostConnected(VOID);
/* TRUE from a successful DeviceHostConnect until DeviceHostDisconnect, while
 * the program reconnects too: its devices are the host's, and it runs no
 * drivers itself. */
KAPI BOOL DeviceHostChosen(VOID);
/* The process id of the host the program is connected to (0: none). */
KAPI DWORD DeviceHostProcessId(VOID);
/* Why the last connection failed or ended, as one line of text for the user;
 * returns its length (copied with a terminator when it fits in Size). */
KAPI DWORD DeviceHostMessage(PSTR Buffer, DWORD Size);
/* After the calling thread's last CreateFileA through the host failed with
 * ERROR_BUSY (what it names is open as often as it may be, as a pin with all
 * its instances taken): the programs that hold it, as the host names them
 * ("vistrel (process 12)", several separated by ", "); returns the length
 * (copied with a terminator when it fits in Size), 0 when the host named
 * none. */
KAPI DWORD DeviceHostHolders(PSTR Buffer, DWORD Size);

/* A pin a program holds open through the host. */
typedef struct _DEVICE_HOST_OPEN_PIN {
    ULONG PinId;       /* its number on the filter */
    LONG Width;        /* the picture size of its video data format now (0: it has none) */
    LONG Height;
    BOOL Yours;        /* this program holds it */
    CHAR Holder[128];  /* the program that holds it, "gst-launch-1.0 (process 12)" */
} DEVICE_HOST_OPEN_PIN;
/* The pins that programs (this one too) hold open on the filter at
 * FilterPath, as the host keeps them, all read in one step: up to Count of
 * them into Pins, and how many there are into *Found. ERROR_SUCCESS, or
 * ERROR_DEVICE_NOT_CONNECTED when the program's devices are not the host's (or the
 * host went away). No driver is asked and no pin opened. */
KAPI DWORD DeviceHostOpenPins(PCSTR FilterPath, DEVICE_HOST_OPEN_PIN *Pins, DWORD Count, DWORD *Found);

ORV_C_END

#endif
