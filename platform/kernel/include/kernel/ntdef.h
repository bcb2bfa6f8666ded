/* Basic kernel types and status codes as the drivers use them. */
#ifndef ORV_KERNEL_NTDEF_H
#define ORV_KERNEL_NTDEF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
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
#define KAPI ORV_EXPORT
#else
#define KAPI
#endif

/* Fixed-width names of the 32-bit Windows ABI: LONG and ULONG stay 32 bits. */
typedef uint8_t BOOLEAN;
typedef BOOLEAN *PBOOLEAN;
typedef uint8_t UCHAR;
typedef UCHAR *PUCHAR;
typedef int8_t CHAR;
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
typedef uintptr_t ULONG_PTR;
typedef ULONG_PTR SIZE_T;
typedef int32_t NTSTATUS;
typedef uint16_t WCHAR;
typedef WCHAR *PWCHAR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define NT_SUCCESS(status) ((NTSTATUS)(status) >= 0)

/* Status codes (values as the platform documents them). */
#define STATUS_SUCCESS                  ((NTSTATUS)0x00000000L)
#define STATUS_TIMEOUT                  ((NTSTATUS)0x00000102L)
#define STATUS_PENDING                  ((NTSTATUS)0x00000103L)
#define STATUS_MORE_ENTRIES             ((NTSTATUS)0x00000105L)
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
#define STATUS_ACCESS_DENIED            ((NTSTATUS)0xC0000022L)
#define STATUS_BUFFER_TOO_SMALL         ((NTSTATUS)0xC0000023L)
#define STATUS_OBJECT_NAME_NOT_FOUND    ((NTSTATUS)0xC0000034L)
#define STATUS_OBJECT_NAME_COLLISION    ((NTSTATUS)0xC0000035L)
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

#endif
