/* The processor identification instruction, with a hook so that a test can
 * present another processor (vendor string and feature bits). */
#ifndef ORV_KERNEL_CPU_H
#define ORV_KERNEL_CPU_H

#include "kernel/ntdef.h"

ORV_C_BEGIN

/* regs receives EAX, EBX, ECX, EDX of the leaf. */
KAPI void KeCpuid(ULONG leaf, ULONG regs[4]);

/* A processor as a test presents it. Leaves not described read as zero. */
typedef struct _KE_TEST_PROCESSOR {
    char Vendor[13];         /* 12 characters and a terminator */
    ULONG MaxBasicLeaf;      /* leaf 0 EAX */
    ULONG Signature;         /* leaf 1 EAX */
    ULONG Leaf1Edx;          /* leaf 1 EDX feature bits */
    ULONG Leaf1Ecx;          /* leaf 1 ECX feature bits */
    ULONG MaxExtendedLeaf;   /* leaf 0x80000000 EAX */
    ULONG Ext1Edx;           /* leaf 0x80000001 EDX */
} KE_TEST_PROCESSOR;

/* Present the given processor to KeCpuid; NULL returns to the real one. */
KAPI void KeTestPresentProcessor(const KE_TEST_PROCESSOR *processor);

ORV_C_END

#endif
