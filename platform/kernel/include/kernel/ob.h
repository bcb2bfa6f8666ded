/* Objects, handles and system threads. */
#ifndef ORV_KERNEL_OB_H
#define ORV_KERNEL_OB_H

#include "kernel/ke.h"

ORV_C_BEGIN

/* ---- access rights ---- */
#define DELETE                   0x00010000UL
#define READ_CONTROL             0x00020000UL
#define SYNCHRONIZE              0x00100000UL
#define STANDARD_RIGHTS_REQUIRED 0x000F0000UL
#define STANDARD_RIGHTS_ALL      0x001F0000UL
#define GENERIC_READ             0x80000000UL
#define GENERIC_WRITE            0x40000000UL
#define GENERIC_EXECUTE          0x20000000UL
#define GENERIC_ALL              0x10000000UL
#define EVENT_QUERY_STATE        0x0001UL
#define EVENT_MODIFY_STATE       0x0002UL
#define EVENT_ALL_ACCESS         (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3UL)
#define THREAD_ALL_ACCESS        (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFFUL)

/* ---- object attributes ---- */
#define OBJ_INHERIT          0x00000002UL
#define OBJ_CASE_INSENSITIVE 0x00000040UL
#define OBJ_OPENIF           0x00000080UL
#define OBJ_KERNEL_HANDLE    0x00000200UL

typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

#define InitializeObjectAttributes(p, n, a, r, s) \
    do {                                          \
        (p)->Length = sizeof(OBJECT_ATTRIBUTES);  \
        (p)->RootDirectory = (r);                 \
        (p)->Attributes = (a);                    \
        (p)->ObjectName = (n);                    \
        (p)->SecurityDescriptor = (s);            \
        (p)->SecurityQualityOfService = NULL;     \
    } while (0)

/* ---- object types ---- */
struct _OBJECT_TYPE;
typedef struct _OBJECT_TYPE *POBJECT_TYPE;
KAPI extern POBJECT_TYPE *PsThreadType;
KAPI extern POBJECT_TYPE *ExEventObjectType;
KAPI extern POBJECT_TYPE *IoFileObjectType;
KAPI extern POBJECT_TYPE *CmKeyObjectType;

typedef struct _OBJECT_HANDLE_INFORMATION {
    ULONG HandleAttributes;
    ACCESS_MASK GrantedAccess;
} OBJECT_HANDLE_INFORMATION, *POBJECT_HANDLE_INFORMATION;

/* Handle values (kernel and program side) always fit in 32 bits, so records
 * with 32-bit handle fields keep their layout: the program stores
 * (ULONG)(ULONG_PTR)handle, the driver passes (HANDLE)(ULONG_PTR)value. */

/* Takes a reference to the object behind a handle. With AccessMode UserMode
 * only handles of the user side are accepted (kernel handles give
 * STATUS_INVALID_HANDLE) and the handle must grant DesiredAccess
 * (STATUS_ACCESS_DENIED). A type other than ObjectType gives
 * STATUS_OBJECT_TYPE_MISMATCH; ObjectType NULL accepts any type. */
KAPI NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                        KPROCESSOR_MODE AccessMode, PVOID *Object,
                                        POBJECT_HANDLE_INFORMATION HandleInformation);
/* Only for objects the object manager made (threads, user events, file
 * objects, device objects, keys); anything else is a bug check. */
KAPI VOID ObReferenceObject(PVOID Object);
KAPI VOID ObDereferenceObject(PVOID Object);
#define ObfReferenceObject ObReferenceObject
#define ObfDereferenceObject ObDereferenceObject
/* Test hook: the references the object holds now (handles count one each). */
KAPI LONG ObTestReferenceCount(PVOID Object);
/* Closes a kernel handle (any handle from the kernel side). */
KAPI NTSTATUS ZwClose(HANDLE Handle);
#define NtClose ZwClose

/* ---- system threads ---- */
typedef struct _CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
} CLIENT_ID, *PCLIENT_ID;

typedef VOID (*PKSTART_ROUTINE)(PVOID StartContext);

/* Starts StartRoutine on a new thread and returns a kernel handle to its
 * thread object. The thread ends when the routine returns or calls
 * PsTerminateSystemThread; its object is then signalled. */
KAPI NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                   HANDLE ProcessHandle, PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                                   PVOID StartContext);
/* Ends the calling system thread (does not return). Called from any other
 * thread it returns STATUS_INVALID_PARAMETER. */
KAPI NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus);
KAPI PETHREAD PsGetCurrentThread(VOID);
KAPI HANDLE PsGetCurrentThreadId(VOID);
KAPI HANDLE PsGetCurrentProcessId(VOID);
KAPI BOOLEAN PsIsSystemThread(PETHREAD Thread);

/* Test hook: fail the n-th thread creation from now (1 = the next one) with
 * STATUS_INSUFFICIENT_RESOURCES; 0 switches it off. */
KAPI VOID PsTestFailThreadCreation(ULONG n);
/* Number of threads the layer started (system threads, program threads, its
 * own workers) that still run. */
KAPI ULONG PsTestRunningSystemThreads(VOID);

ORV_C_END

#endif
