/* Pool memory with tag accounting and failure injection. */
#ifndef ORV_KERNEL_POOL_H
#define ORV_KERNEL_POOL_H

#include "kernel/ntdef.h"

ORV_C_BEGIN

typedef enum _POOL_TYPE {
    NonPagedPool = 0,
    PagedPool = 1,
    NonPagedPoolMustSucceed = 2,
    NonPagedPoolCacheAligned = 4,
    PagedPoolCacheAligned = 5,
    NonPagedPoolNx = 512
} POOL_TYPE;

/* A tag reads as four characters in memory order: POOL_TAG('N','A','C','S')
 * is the tag shown as "NACS". */
#define POOL_TAG(a, b, c, d) \
    ((ULONG)(UCHAR)(a) | ((ULONG)(UCHAR)(b) << 8) | ((ULONG)(UCHAR)(c) << 16) | ((ULONG)(UCHAR)(d) << 24))

/* Memory is 16-byte aligned and not cleared. A size of 0 gives a valid block. */
KAPI PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
/* Tagged "None". */
KAPI PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes);
/* Freeing a block twice, or a pointer the pool did not hand out, stops the
 * system (bug check BAD_POOL_CALLER). */
KAPI VOID ExFreePool(PVOID P);
/* Also stops the system when the tag is not the one the block was allocated with. */
KAPI VOID ExFreePoolWithTag(PVOID P, ULONG Tag);

/* ---- test hooks ---- */

typedef struct _EX_POOL_STATS {
    ULONG Allocations;       /* successful allocations since the last reset */
    ULONG Frees;             /* frees since the last reset */
    ULONG Failures;          /* allocations refused by an injected fault since the last reset */
    ULONG Outstanding;       /* blocks allocated and not freed (not reset) */
    SIZE_T OutstandingBytes; /* their sizes */
} EX_POOL_STATS;

/* Statistics of one tag, or of every tag when Tag is 0. */
KAPI EX_POOL_STATS ExTestPoolStats(ULONG Tag);
/* Clears the counters (not the outstanding blocks). */
KAPI VOID ExTestResetPoolStats(VOID);
/* Fail the n-th allocation from now (1 = the next one) among those carrying
 * Tag (0 = any tag). n = 0 switches it off. The fault fires once. */
KAPI VOID ExTestFailNthAllocation(ULONG n, ULONG Tag);
/* Fail every allocation of exactly this many bytes (0 switches it off). */
KAPI VOID ExTestFailAllocationsOfSize(SIZE_T NumberOfBytes);
/* Fail every allocation with this tag (0 switches it off). */
KAPI VOID ExTestFailAllocationsWithTag(ULONG Tag);
/* Switches every injected pool fault off. */
KAPI VOID ExTestClearPoolFaults(VOID);
/* Writes each outstanding block of the tag (0 = all) through DbgPrint:
 * tag, size and allocation sequence number. Returns their number. */
KAPI ULONG ExTestDumpOutstanding(ULONG Tag);

ORV_C_END

#endif
