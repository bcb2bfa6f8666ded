/* Global memory blocks, as packed DIBs and clipboard-style hand-overs use
 * them: a handle that is locked to get the block's address. */
#ifndef ORV_UI_WINBASE_H
#define ORV_UI_WINBASE_H

#include "ui/windef.h"

ORV_C_BEGIN

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

/* NULL (and nothing allocated) for a size above 1 GiB or when memory runs out. */
UIAPI HGLOBAL GlobalAlloc(UINT Flags, SIZE_T Bytes);
/* Keeps the content up to the smaller size; new bytes are zero with
 * GMEM_ZEROINIT. NULL leaves the old block as it was. */
UIAPI HGLOBAL GlobalReAlloc(HGLOBAL Memory, SIZE_T Bytes, UINT Flags);
UIAPI LPVOID GlobalLock(HGLOBAL Memory);
UIAPI BOOL GlobalUnlock(HGLOBAL Memory);
UIAPI SIZE_T GlobalSize(HGLOBAL Memory);
/* NULL on success, the handle when it was not a block of this layer. */
UIAPI HGLOBAL GlobalFree(HGLOBAL Memory);

ORV_C_END

#endif
