/* Basic kernel types and status codes as the drivers use them. */
#ifndef ORV_KERNEL_NTDEF_H
#define ORV_KERNEL_NTDEF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
/* C linkage gives the kernel functions unmangled names, so C and C++ sources link against the same
   symbols. */
#define ORV_EXTERN_C extern "C"
#define ORV_C_BEGIN extern "C" {
#define ORV_C_END }
#else
#define ORV_EXTERN_C
#define ORV_C_BEGIN
#define ORV_C_END
#endif

/* Symbols a shared library hands to its callers. */
#define ORV_EXPORT __attribute__((visibility("default")))

#if defined(ORV_KERNEL_BUILD)
/* Default visibility keeps these functions exported even if the library is compiled with hidden
   visibility. Code built without ORV_KERNEL_BUILD sees ordinary declarations. */
#define KAPI ORV_EXPORT
#else
#define KAPI
#endif

/* Fixed-width names of the 32-bit Windows ABI: LONG and ULONG stay 32 bits. */
typedef uint8_t BOOLEAN;
typedef BOOLEAN *PBOOLEAN;
typedef uint8_t UCHAR;
typedef UCHAR *PUCHAR;
typedef char CHAR; /* plain char, as on the original platform */
typedef CHAR *PCHAR;
typedef uint16_t USHORT;
typedef USHORT *PUSHORT;
typedef int16_t SHORT;
typedef uint32_t ULONG;
typedef ULONG *PULONG;
typedef int32_t LONG;
typedef LONG *PLONG;
typedef uint64_t ULONGLONG;
typedef int64_t LONGLONG;
typedef void VOID;
typedef void *PVOID;
/* As wide as a pointer, while ULONG stays at 32 bits. On a 64-bit machine, casting a pointer
   through ULONG loses its upper half, so pointer arithmetic and bug check parameters use this
   type. */
typedef uintptr_t ULONG_PTR;
typedef ULONG_PTR SIZE_T;
typedef int32_t NTSTATUS;
/* Wide characters are UTF-16 code units; in C++ they are char16_t so that
 * u"..." literals can be used where the drivers wrote L"...". */
#ifdef __cplusplus
typedef char16_t WCHAR;
#else
/* Must stay 16 bits wide like char16_t, so that C and C++ sources agree on string contents and
   structure layout. */
typedef uint16_t WCHAR;
#endif
typedef WCHAR *PWCHAR;
typedef WCHAR *PWSTR;
typedef const WCHAR *PCWSTR;
typedef WCHAR *PZZWSTR;
typedef char *PSTR;
typedef const char *PCSTR;
typedef int16_t CSHORT;
typedef CHAR CCHAR;
typedef ULONG *PULONG_PTR;
typedef intptr_t LONG_PTR;
typedef SIZE_T *PSIZE_T;
typedef ULONGLONG *PULONGLONG;
typedef LONGLONG *PLONGLONG;
typedef NTSTATUS *PNTSTATUS;
typedef void *HANDLE;
typedef HANDLE *PHANDLE;
typedef UCHAR KIRQL;
typedef KIRQL *PKIRQL;
typedef CHAR KPROCESSOR_MODE;
typedef LONG KPRIORITY;
typedef ULONG ACCESS_MASK;
typedef ACCESS_MASK *PACCESS_MASK;
typedef ULONG DEVICE_TYPE;
typedef ULONG LOGICAL;

typedef enum _MODE { KernelMode = 0, UserMode = 1 } MODE;

/* Both members view the same 8 bytes, with the low half first as on a little-endian machine. A
   relative time-out of one second is QuadPart = -10000000, which reads as LowPart 0xFF676980 and
   HighPart -1. Code that fills in the halves must write both. */
typedef union _LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        ULONG LowPart;
        ULONG HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef struct _GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
} GUID, *PGUID;
typedef const GUID *LPCGUID;
typedef const GUID *REFGUID;

/* Embedded in the record it links, as TimerListEntry is in KTIMER. Flink and Blink point at the
   neighbour's link field, not at the start of its record; CONTAINING_RECORD makes that step. */
typedef struct _LIST_ENTRY {
    struct _LIST_ENTRY *Flink;
    struct _LIST_ENTRY *Blink;
} LIST_ENTRY, *PLIST_ENTRY;

/* Both lengths count bytes, not characters: u"abc" with its terminator has Length 6 and
   MaximumLength 8. Divide Length by sizeof(WCHAR) before indexing, and do not rely on a terminator
   in Buffer. */
typedef struct _UNICODE_STRING {
    USHORT Length;        /* bytes, without a terminator */
    USHORT MaximumLength; /* bytes */
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING *PCUNICODE_STRING;

typedef struct _STRING {
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
} STRING, ANSI_STRING, *PSTRING, *PANSI_STRING;

#define FIELD_OFFSET(type, field) ((LONG)offsetof(type, field))
/* The cast to PCHAR makes the subtraction count bytes. With 8-byte pointers DpcListEntry lies at
   offset 8 in KDPC, so an entry at 0x1008 gives the record at 0x1000. Test for NULL before using
   this, since a NULL address yields NULL only for a field at offset 0. */
#define CONTAINING_RECORD(address, type, field) \
    ((type *)((PCHAR)(address) - offsetof(type, field)))
#define ARGUMENT_PRESENT(p) ((p) != NULL)
#define UNREFERENCED_PARAMETER(p) ((void)(p))
/* Works on true arrays only; an array parameter has decayed to a pointer and gives a wrong count. */
#define RTL_NUMBER_OF(a) (sizeof(a) / sizeof((a)[0]))

#ifndef TRUE
/* BOOLEAN keeps 8 bits, so storing the mask result 0x100 gives 0. Compare with != 0 before
   storing. */
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* A sign test: success and informational codes pass, warnings and errors fail. STATUS_TIMEOUT and
   STATUS_PENDING are positive and pass too, so callers that care must compare with them directly. */
#define NT_SUCCESS(status) ((NTSTATUS)(status) >= 0)
/* The top two bits hold the severity. The cast to ULONG keeps the shift from copying the sign bit:
   0xC0000001 gives 3, where a signed shift would normally give -1. */
#define NT_INFORMATION(status) ((((ULONG)(status)) >> 30) == 1)
#define NT_WARNING(status) ((((ULONG)(status)) >> 30) == 2)
#define NT_ERROR(status) ((((ULONG)(status)) >> 30) == 3)

/* Status codes (values as the platform documents them). */
#define STATUS_SUCCESS                  ((NTSTATUS)0x00000000L)
#define STATUS_TIMEOUT                  ((NTSTATUS)0x00000102L)
#define STATUS_PENDING                  ((NTSTATUS)0x00000103L)
#define STATUS_MORE_ENTRIES             ((NTSTATUS)0x00000105L)
/* Severity 2, a warning: both NT_SUCCESS and NT_ERROR are false for it. */
#define STATUS_BUFFER_OVERFLOW          ((NTSTATUS)0x80000005L)
#define STATUS_NO_MORE_ENTRIES          ((NTSTATUS)0x8000001AL)
#define STATUS_UNSUCCESSFUL             ((NTSTATUS)0xC0000001L)
#define STATUS_NOT_IMPLEMENTED          ((NTSTATUS)0xC0000002L)
#define STATUS_INVALID_INFO_CLASS       ((NTSTATUS)0xC0000003L)
#define STATUS_INFO_LENGTH_MISMATCH     ((NTSTATUS)0xC0000004L)
#define STATUS_ACCESS_VIOLATION         ((NTSTATUS)0xC0000005L)
#define STATUS_INVALID_HANDLE           ((NTSTATUS)0xC0000008L)
#define STATUS_INVALID_PARAMETER        ((NTSTATUS)0xC000000DL)
#define STATUS_NO_SUCH_DEVICE           ((NTSTATUS)0xC000000EL)
#define STATUS_INVALID_DEVICE_REQUEST   ((NTSTATUS)0xC0000010L)
#define STATUS_END_OF_FILE              ((NTSTATUS)0xC0000011L)
#define STATUS_NO_MEMORY                ((NTSTATUS)0xC0000017L)
#define STATUS_CONFLICTING_ADDRESSES    ((NTSTATUS)0xC0000018L)
#define STATUS_ACCESS_DENIED            ((NTSTATUS)0xC0000022L)
#define STATUS_BUFFER_TOO_SMALL         ((NTSTATUS)0xC0000023L)
#define STATUS_OBJECT_NAME_NOT_FOUND    ((NTSTATUS)0xC0000034L)
#define STATUS_OBJECT_NAME_COLLISION    ((NTSTATUS)0xC0000035L)
#define STATUS_INVALID_IMAGE_FORMAT     ((NTSTATUS)0xC000007BL)
#define STATUS_IO_DEVICE_ERROR          ((NTSTATUS)0xC0000185L)
#define STATUS_DEVICE_NOT_READY         ((NTSTATUS)0xC00000A3L)
#define STATUS_INSUFFICIENT_RESOURCES   ((NTSTATUS)0xC000009AL)
#define STATUS_DEVICE_NOT_CONNECTED     ((NTSTATUS)0xC000009DL)
#define STATUS_NOT_SUPPORTED            ((NTSTATUS)0xC00000BBL)
#define STATUS_DEVICE_DATA_ERROR        ((NTSTATUS)0xC000009CL)
#define STATUS_CANCELLED                ((NTSTATUS)0xC0000120L)
#define STATUS_ILLEGAL_FLOAT_CONTEXT    ((NTSTATUS)0xC000014AL)
#define STATUS_DEVICE_REMOVED           ((NTSTATUS)0xC00002B6L)
#define STATUS_NOT_FOUND                ((NTSTATUS)0xC0000225L)
#define STATUS_INVALID_BUFFER_SIZE      ((NTSTATUS)0xC0000206L)
/* Same value as STATUS_SUCCESS. WaitAny adds the object index, so 64 objects give 0 to 63, below
   STATUS_ABANDONED_WAIT_0. */
#define STATUS_WAIT_0                   ((NTSTATUS)0x00000000L)
#define STATUS_ABANDONED_WAIT_0         ((NTSTATUS)0x00000080L)
#define STATUS_USER_APC                 ((NTSTATUS)0x000000C0L)
#define STATUS_ALERTED                  ((NTSTATUS)0x00000101L)
#define STATUS_REPARSE                  ((NTSTATUS)0x00000104L)
/* Informational, so it passes NT_SUCCESS, unlike STATUS_OBJECT_NAME_COLLISION. */
#define STATUS_OBJECT_NAME_EXISTS       ((NTSTATUS)0x40000000L)
#define STATUS_MORE_PROCESSING_REQUIRED ((NTSTATUS)0xC0000016L)
#define STATUS_CONTINUE_COMPLETION      STATUS_SUCCESS
#define STATUS_INVALID_DEVICE_STATE     ((NTSTATUS)0xC0000184L)
#define STATUS_OBJECT_TYPE_MISMATCH     ((NTSTATUS)0xC0000024L)
#define STATUS_OBJECT_NAME_INVALID      ((NTSTATUS)0xC0000033L)
#define STATUS_OBJECT_PATH_NOT_FOUND    ((NTSTATUS)0xC000003AL)
#define STATUS_DELETE_PENDING           ((NTSTATUS)0xC0000056L)
#define STATUS_MUTANT_NOT_OWNED         ((NTSTATUS)0xC0000046L)
#define STATUS_SEMAPHORE_LIMIT_EXCEEDED ((NTSTATUS)0xC0000047L)
#define STATUS_KEY_DELETED              ((NTSTATUS)0xC000017CL)
#define STATUS_REVISION_MISMATCH        ((NTSTATUS)0xC0000059L)
#define STATUS_DEVICE_BUSY              ((NTSTATUS)0x80000011L)
#define STATUS_NO_MATCH                 ((NTSTATUS)0xC0000272L)
#define STATUS_NO_DATA_DETECTED         ((NTSTATUS)0x80000022L)
#define STATUS_PROPSET_NOT_FOUND        ((NTSTATUS)0xC0000230L)
#define STATUS_NOT_A_DIRECTORY          ((NTSTATUS)0xC0000103L)
#define STATUS_DATA_ERROR               ((NTSTATUS)0xC000003EL)
#define STATUS_INVALID_DEVICE_OBJECT_PARAMETER ((NTSTATUS)0xC0000369L)

#endif
