/* Saving the processor's floating-point and vector state around vector work. */
#ifndef ORV_KERNEL_FPSTATE_H
#define ORV_KERNEL_FPSTATE_H

#include "kernel/ntdef.h"

ORV_C_BEGIN

typedef struct _KFLOATING_SAVE {
    ULONG ControlWord;
    ULONG StatusWord;
    ULONG Reserved[6];
} KFLOATING_SAVE, *PKFLOATING_SAVE;

KAPI NTSTATUS KeSaveFloatingPointState(PKFLOATING_SAVE save);
KAPI NTSTATUS KeRestoreFloatingPointState(PKFLOATING_SAVE save);

/* Test hooks. A failing save returns STATUS_ILLEGAL_FLOAT_CONTEXT and leaves the state untouched. */
typedef struct _KFLOATING_SAVE_STATS {
    ULONG Saves;        /* successful saves */
    ULONG Restores;     /* restores */
    ULONG FailedSaves;  /* saves refused by a hook */
} KFLOATING_SAVE_STATS;

/* Every save fails while fail_all is set. */
KAPI void KeTestFailFloatingSaves(BOOLEAN fail_all);
/* Fail only the n-th save from now (1 = the next one); 0 switches it off. */
KAPI void KeTestFailNthFloatingSave(ULONG n);
KAPI KFLOATING_SAVE_STATS KeTestFloatingSaveStats(void);
KAPI void KeTestResetFloatingSaveStats(void);

ORV_C_END

#endif
