/* Checks the exported routines make before they write, and pointer stepping by
 * signed pitches. */
#ifndef ORVSAM_CHECK_H
#define ORVSAM_CHECK_H

#include <stddef.h>

#include "kernel/ntdef.h"

/* Lines of lineBytes bytes, `lines` of them, fit a pitch when they cannot
 * overlap: one line fits any pitch, more need |pitch| >= lineBytes. */
static inline BOOLEAN SamLinesFit(LONG pitch, LONGLONG lineBytes, LONG lines)
{
    if (lines <= 1)
        return TRUE;
    LONGLONG magnitude = pitch < 0 ? -(LONGLONG)pitch : (LONGLONG)pitch;
    return magnitude >= lineBytes ? TRUE : FALSE;
}

/* base + index * pitch, computed without 32-bit overflow. */
static inline UCHAR *SamLine(UCHAR *base, LONG index, LONG pitch)
{
    return base + (ptrdiff_t)index * (ptrdiff_t)pitch;
}

static inline const UCHAR *SamLineC(const UCHAR *base, LONG index, LONG pitch)
{
    return base + (ptrdiff_t)index * (ptrdiff_t)pitch;
}

#endif
