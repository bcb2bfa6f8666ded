/* The user side of the I/O manager and of the kernel objects: what programs
 * call on the original platform to reach drivers (device interfaces, file
 * handles, device I/O control, reads), to wait (events, threads) and to read
 * the registry. Everything goes through the same kernel layer, so waits run on
 * the one clock and requests reach the drivers as IRPs. */
#ifndef ORV_KERNEL_USER_H
#define ORV_KERNEL_USER_H

#include "kernel/ntdef.h"

ORV_C_BEGIN

typedef int BOOL;
typedef ULONG DWORD;
typedef DWORD *PDWORD, *LPDWORD;
typedef USHORT WORD;
typedef UCHAR BYTE;
typedef BYTE *PBYTE, *LPBYTE;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef LONG LSTATUS;
typedef void *HKEY;
typedef HKEY *PHKEY;
typedef void *HDEVINFO;
typedef void *HDEVNOTIFY;
typedef REFGUID LPGUID;
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID Parameter);

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INFINITE 0xFFFFFFFFUL
#define WAIT_OBJECT_0 0x00000000UL
#define WAIT_ABANDONED_0 0x00000080UL
#define WAIT_TIMEOUT 0x00000102UL
#define WAIT_FAILED 0xFFFFFFFFUL

/* Error codes (GetLastError). */
#define ERROR_SUCCESS                0UL
#define ERROR_INVALID_FUNCTION       1UL
#define ERROR_FILE_NOT_FOUND         2UL
#define ERROR_PATH_NOT_FOUND         3UL
#define ERROR_ACCESS_DENIED          5UL
#define ERROR_INVALID_HANDLE         6UL
#define ERROR_NOT_ENOUGH_MEMORY      8UL
#define ERROR_GEN_FAILURE            31UL
#define ERROR_NOT_SUPPORTED          50UL
#define ERROR_INVALID_PARAMETER      87UL
#define ERROR_INSUFFICIENT_BUFFER    122UL
#define ERROR_MORE_DATA              234UL
#define ERROR_NO_MORE_ITEMS          259UL
#define ERROR_DELETE_PENDING         303UL
#define ERROR_MR_MID_NOT_FOUND       317UL
#define ERROR_BAD_COMMAND            22UL
#define ERROR_BUSY                   170UL
#define ERROR_NO_SUCH_DEVICE         433UL
#define ERROR_OPERATION_ABORTED      995UL
#define ERROR_IO_INCOMPLETE          996UL
#define ERROR_IO_PENDING             997UL
#define ERROR_NOACCESS               998UL
#define ERROR_DEVICE_NOT_CONNECTED   1167UL
#define ERROR_NOT_FOUND              1168UL
#define ERROR_NO_MATCH               1169UL
#define ERROR_NO_SYSTEM_RESOURCES    1450UL
#define ERROR_TIMEOUT                1460UL
#define ERROR_CRC                    23UL
#define ERROR_DEVICE_REMOVED         1617UL
#define ERROR_HANDLE_EOF             38UL
#define ERROR_INVALID_DATA           13UL
#define ERROR_NO_DATA_DETECTED       1104UL
#define ERROR_SET_NOT_FOUND          1170UL
#define ERROR_INVALID_USER_BUFFER    1784UL
#define ERROR_WRITE_PROTECT          19UL
#define ERROR_WRITE_FAULT            29UL
#define ERROR_HANDLE_DISK_FULL       39UL
#define ERROR_DISK_FULL              112UL
#define ERROR_FILE_TOO_LARGE         223UL
#define ERROR_IO_DEVICE              1117UL
#define ERROR_DISK_QUOTA_EXCEEDED    1295UL

KAPI DWORD GetLastError(VOID);
KAPI VOID SetLastError(DWORD ErrorCode);
/* The error code a status becomes on the user side. */
KAPI ULONG RtlNtStatusToDosError(NTSTATUS Status);

/* ---- handles, events, threads, time ---- */
KAPI BOOL CloseHandle(HANDLE Object);
KAPI HANDLE CreateEventA(LPVOID EventAttributes, BOOL ManualReset, BOOL InitialState, PCSTR Name);
KAPI BOOL SetEvent(HANDLE Event);
KAPI BOOL ResetEvent(HANDLE Event);
KAPI BOOL PulseEvent(HANDLE Event);
/* Waits on events and threads. */
KAPI DWORD WaitForSingleObject(HANDLE Handle, DWORD Milliseconds);
KAPI DWORD WaitForMultipleObjects(DWORD Count, const HANDLE *Handles, BOOL WaitAll, DWORD Milliseconds);
/* Threads of a program. They take part in the automatic virtual clock. */
KAPI HANDLE CreateThread(LPVOID ThreadAttributes, SIZE_T StackSize, LPTHREAD_START_ROUTINE StartAddress,
                         LPVOID Parameter, DWORD CreationFlags, LPDWORD ThreadId);
KAPI BOOL GetExitCodeThread(HANDLE Thread, LPDWORD ExitCode);
#define STILL_ACTIVE 259UL
KAPI VOID Sleep(DWORD Milliseconds);
/* The text goes where DbgPrint output goes. */
KAPI VOID OutputDebugStringA(PCSTR OutputString);
/* Milliseconds since start-up, on the one clock. */
KAPI DWORD GetTickCount(VOID);
/* The wall clock, for what a person reads (file names, times shown): the
 * machine's time of day in 100 ns units since 1 January 1601 (UTC). It is
 * not the one clock: waits and timers never follow it, and it may step when
 * the machine's time is set. */
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;
KAPI VOID GetSystemTimeAsFileTime(LPFILETIME SystemTimeAsFileTime);

/* ---- files on devices ---- */
#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#endif
#define FILE_SHARE_READ 0x00000001UL
#define FILE_SHARE_WRITE 0x00000002UL
#define OPEN_EXISTING 3UL
#define FILE_ATTRIBUTE_NORMAL 0x00000080UL
#define FILE_FLAG_OVERLAPPED 0x40000000UL

typedef struct _OVERLAPPED {
    ULONG_PTR Internal;      /* status */
    ULONG_PTR InternalHigh;  /* bytes transferred */
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

/* Opens a device interface by the name the enumeration gave
 * ("\\?\usb#...#{class}"), optionally followed by "\<reference>" (such as
 * "\Global"), which the drivers see as the file object's name. The interface
 * must be enabled. Sends IRP_MJ_CREATE to the top of the device's stack. */
KAPI HANDLE CreateFileA(PCSTR FileName, DWORD DesiredAccess, DWORD ShareMode, LPVOID SecurityAttributes,
                        DWORD CreationDisposition, DWORD FlagsAndAttributes, HANDLE TemplateFile);
/* Buffered, direct and neither methods as the control code says. Without
 * Overlapped the call waits for the request; with it (handle opened with
 * FILE_FLAG_OVERLAPPED) a pending request returns FALSE with ERROR_IO_PENDING
 * and completes into the OVERLAPPED, setting its event. */
KAPI BOOL DeviceIoControl(HANDLE Device, DWORD IoControlCode, LPVOID InBuffer, DWORD InBufferSize,
                          LPVOID OutBuffer, DWORD OutBufferSize, LPDWORD BytesReturned, LPOVERLAPPED Overlapped);
KAPI BOOL ReadFile(HANDLE File, LPVOID Buffer, DWORD NumberOfBytesToRead, LPDWORD NumberOfBytesRead,
                   LPOVERLAPPED Overlapped);
KAPI BOOL GetOverlappedResult(HANDLE File, LPOVERLAPPED Overlapped, LPDWORD NumberOfBytesTransferred, BOOL Wait);
/* Cancels the requests of the handle that are still pending. */
KAPI BOOL CancelIo(HANDLE File);

/* ---- 32-bit address fields (address32.h) ---- */
/* Maps Length bytes at Buffer for drivers to reach through a 32-bit handle;
 * 0 when Buffer is NULL, Length is 0, or the 32-bit space is exhausted. The
 * buffer must stay alive until UnmapAddress32. */
KAPI ULONG MapAddress32(PVOID Buffer, SIZE_T Length, BOOL Writable);
KAPI BOOL UnmapAddress32(ULONG Address);

/* ---- device-interface enumeration (setup API) ---- */
#define DIGCF_DEFAULT         0x00000001UL
#define DIGCF_PRESENT         0x00000002UL
#define DIGCF_ALLCLASSES      0x00000004UL
#define DIGCF_PROFILE         0x00000008UL
#define DIGCF_DEVICEINTERFACE 0x00000010UL
#define SPINT_ACTIVE  0x00000001UL
#define SPINT_DEFAULT 0x00000002UL
#define SPINT_REMOVED 0x00000004UL
#define SPDRP_DEVICEDESC   0x00000000UL
#define SPDRP_HARDWAREID   0x00000001UL
#define SPDRP_CLASSGUID    0x00000008UL
#define SPDRP_DRIVER       0x00000009UL
#define SPDRP_FRIENDLYNAME 0x0000000CUL

typedef struct _SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

typedef struct _SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
} SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;

typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize;  /* sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) */
    CHAR DevicePath[1];
} SP_DEVICE_INTERFACE_DETAIL_DATA_A, *PSP_DEVICE_INTERFACE_DETAIL_DATA_A;

/* A snapshot of the interfaces of the class (DIGCF_DEVICEINTERFACE required;
 * DIGCF_PRESENT: enabled ones only). INVALID_HANDLE_VALUE on failure. */
KAPI HDEVINFO SetupDiGetClassDevsA(const GUID *ClassGuid, PCSTR Enumerator, HANDLE Parent, DWORD Flags);
KAPI HDEVINFO SetupDiCreateDeviceInfoList(const GUID *ClassGuid, HANDLE Parent);
/* Adds the interface of that name to the list. */
KAPI BOOL SetupDiOpenDeviceInterfaceA(HDEVINFO DeviceInfoSet, PCSTR DevicePath, DWORD OpenFlags,
                                      PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
KAPI BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                      const GUID *InterfaceClassGuid, DWORD MemberIndex,
                                      PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
/* ERROR_INSUFFICIENT_BUFFER with *RequiredSize when the detail does not fit. */
KAPI BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                           PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                           DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                           PSP_DEVINFO_DATA DeviceInfoData);
/* Text properties as REG_SZ (hardware ids as REG_MULTI_SZ), 8-bit text. */
KAPI BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                            DWORD Property, PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                            DWORD PropertyBufferSize, PDWORD RequiredSize);
KAPI BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);

/* ---- arrival and removal of device interfaces ---- */
#define DBT_DEVICEARRIVAL        0x8000UL
#define DBT_DEVICEQUERYREMOVE    0x8001UL
#define DBT_DEVICEREMOVECOMPLETE 0x8004UL
#define DBT_DEVTYP_DEVICEINTERFACE 0x00000005UL

typedef struct _DEV_BROADCAST_DEVICEINTERFACE_A {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    CHAR dbcc_name[1];
} DEV_BROADCAST_DEVICEINTERFACE_A, *PDEV_BROADCAST_DEVICEINTERFACE_A;

/* Called on the notice thread, one notice at a time, in the order the changes
 * happened. The broadcast lives until the routine returns. */
typedef VOID (*PDEVICE_INTERFACE_NOTICE_ROUTINE)(PVOID Context, DWORD Event,
                                                 const DEV_BROADCAST_DEVICEINTERFACE_A *Broadcast);
/* Registers for the arrival and removal of interfaces of the class (what a
 * window receives as WM_DEVICECHANGE on the original platform). NULL on
 * failure. */
KAPI HDEVNOTIFY RegisterDeviceInterfaceNotice(const GUID *InterfaceClassGuid, PDEVICE_INTERFACE_NOTICE_ROUTINE Routine,
                                              PVOID Context);
/* After it returns the routine is not running and will not be called again
 * (called from inside the routine, the routine just is not called again). */
KAPI BOOL UnregisterDeviceInterfaceNotice(HDEVNOTIFY Handle);

/* ---- registry (8-bit text) ---- */
#define HKEY_CLASSES_ROOT  ((HKEY)(ULONG_PTR)0x80000000UL)
#define HKEY_CURRENT_USER  ((HKEY)(ULONG_PTR)0x80000001UL)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002UL)
#define HKEY_USERS         ((HKEY)(ULONG_PTR)0x80000003UL)

KAPI LSTATUS RegOpenKeyExA(HKEY Key, PCSTR SubKey, DWORD Options, ACCESS_MASK Desired, PHKEY Result);
KAPI LSTATUS RegCreateKeyExA(HKEY Key, PCSTR SubKey, DWORD Reserved, PSTR Class, DWORD Options,
                             ACCESS_MASK Desired, LPVOID SecurityAttributes, PHKEY Result, LPDWORD Disposition);
/* REG_SZ data come back as 8-bit text with its terminator. */
KAPI LSTATUS RegQueryValueExA(HKEY Key, PCSTR ValueName, LPDWORD Reserved, LPDWORD Type, LPBYTE Data,
                              LPDWORD DataLength);
KAPI LSTATUS RegSetValueExA(HKEY Key, PCSTR ValueName, DWORD Reserved, DWORD Type, const BYTE *Data,
                            DWORD DataLength);
KAPI LSTATUS RegCloseKey(HKEY Key);

ORV_C_END

#endif
