/* Global memory blocks, as packed DIBs and clipboard-style hand-overs use
 * them: a handle that is locked to get the block's address. Profile (INI)
 * files as the programs read their settings from them. */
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

/* ---- profile files (OrvUi) ----
 * "[Section]" lines open a section, "Key=Value" lines follow it; ';' starts a
 * comment line; a UTF-8 byte-order mark is skipped and a NUL byte ends its
 * line. Section and key names are
 * compared without regard to case, and names and values lose their leading
 * and trailing blanks. Only the first section of a name counts, and in it the
 * first line of a key. The file is read at every call; FileName is a path as
 * it stands (relative to the current folder). Listing sections or keys (a
 * NULL section or key) is not offered: the call gives the empty string and
 * ERROR_INVALID_PARAMETER. */

/* Copies the value (Default, without its trailing blanks, when the file,
 * section or key is missing; NULL Default: "") into the buffer of Size bytes
 * and gives its length. A value longer than Size - 1 bytes is cut, never in
 * the middle of a UTF-8 character, and reported: the last error is then
 * ERROR_MORE_DATA; otherwise ERROR_SUCCESS, or ERROR_FILE_NOT_FOUND when the
 * file cannot be read. */
UIAPI DWORD GetPrivateProfileString(LPCSTR Section, LPCSTR Key, LPCSTR Default, LPSTR Buffer, DWORD Size,
                                    LPCSTR FileName);
#define GetPrivateProfileStringA GetPrivateProfileString
/* The value as a decimal number: an optional sign, then the digits up to the
 * first other character ("12abc" is 12, "abc" is 0, "-5" is -5, returned as
 * its 32-bit pattern); numbers past the 32-bit signed range give its limit.
 * Default when the key is missing or its value empty. */
UIAPI UINT GetPrivateProfileInt(LPCSTR Section, LPCSTR Key, INT Default, LPCSTR FileName);
#define GetPrivateProfileIntA GetPrivateProfileInt

ORV_C_END

#endif
