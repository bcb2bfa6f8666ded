/* Run-time library: memory, counted strings, GUIDs, list heads. */
#ifndef ORV_KERNEL_RTL_H
#define ORV_KERNEL_RTL_H

#include <string.h>

#include "kernel/ntdef.h"

/* Helpers for raw memory, counted strings, GUIDs and circular lists. The memory macros map
   straight onto the C library, so RtlCopyMemory needs ranges that do not overlap, while
   RtlMoveMemory accepts overlap. String lengths are in bytes: RTL_CONSTANT_STRING on a
   two-character UTF-16 literal gives 4 and 6, the terminator counted only in the second. */
ORV_C_BEGIN

#define RtlZeroMemory(d, n) memset((d), 0, (n))
#define RtlFillMemory(d, n, v) memset((d), (v), (n))
#define RtlCopyMemory(d, s, n) memcpy((d), (s), (n))
#define RtlMoveMemory(d, s, n) memmove((d), (s), (n))
#define RtlEqualMemory(a, b, n) (memcmp((a), (b), (n)) == 0)
KAPI SIZE_T RtlCompareMemory(const VOID *Source1, const VOID *Source2, SIZE_T Length);

/* ---- counted UTF-16 strings ---- */
#define RTL_CONSTANT_STRING(s) \
    { (USHORT)(sizeof(s) - sizeof((s)[0])), (USHORT)sizeof(s), (PWSTR)(s) }

/* Points Destination at Source without copying, so Source must outlive it and the result must not
   go to RtlFreeUnicodeString. */
KAPI VOID RtlInitUnicodeString(PUNICODE_STRING Destination, PCWSTR Source);
KAPI VOID RtlInitAnsiString(PANSI_STRING Destination, PCSTR Source);
/* Cuts the text to Destination's MaximumLength without reporting it; Destination must already have
   a buffer. */
KAPI VOID RtlCopyUnicodeString(PUNICODE_STRING Destination, PCUNICODE_STRING Source);
/* Appending never grows the buffer: too little room gives STATUS_BUFFER_TOO_SMALL. */
KAPI NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source);
KAPI NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source);
KAPI LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
KAPI BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
/* Frees a buffer the system allocated (IoRegisterDeviceInterface,
 * RtlAnsiStringToUnicodeString with allocation, registry queries). */
KAPI VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString);
KAPI VOID RtlFreeAnsiString(PANSI_STRING AnsiString);
/* Conversions between UTF-16 and 8-bit text (UTF-8). */
KAPI NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING Destination, const ANSI_STRING *Source,
                                           BOOLEAN AllocateDestinationString);
KAPI NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING Destination, PCUNICODE_STRING Source,
                                           BOOLEAN AllocateDestinationString);

/* ---- GUIDs ---- */
KAPI BOOLEAN IsEqualGUID(const GUID *a, const GUID *b);
#define InlineIsEqualGUID IsEqualGUID
/* "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, allocated. */
KAPI NTSTATUS RtlStringFromGUID(REFGUID Guid, PUNICODE_STRING GuidString);
KAPI NTSTATUS RtlGUIDFromString(PCUNICODE_STRING GuidString, GUID *Guid);

/* ---- doubly linked lists ---- */
KAPI VOID InitializeListHead(PLIST_ENTRY ListHead);
KAPI BOOLEAN IsListEmpty(const LIST_ENTRY *ListHead);
KAPI VOID InsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry);
KAPI VOID InsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry);
/* Works from the entry's own links, so no head is needed, but the entry must be on a list; TRUE
   means the list is now empty. */
KAPI BOOLEAN RemoveEntryList(PLIST_ENTRY Entry);
/* An empty list gives back the head itself, not NULL, so check IsListEmpty first. */
KAPI PLIST_ENTRY RemoveHeadList(PLIST_ENTRY ListHead);
KAPI PLIST_ENTRY RemoveTailList(PLIST_ENTRY ListHead);

ORV_C_END

#endif
