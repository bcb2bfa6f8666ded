/* The basic types of the window and drawing layer: handles, rectangles,
 * points, colours and message parameters, with the names the programs use.
 * The fixed-width names (BOOL, DWORD, BYTE, ...) are those of the kernel
 * layer's program side, so a program may include both. */
#ifndef ORV_UI_WINDEF_H
#define ORV_UI_WINDEF_H

#include "kernel/user.h"

#if defined(ORV_UI_BUILD)
#define UIAPI ORV_EXPORT
#else
#define UIAPI
#endif

ORV_C_BEGIN

typedef unsigned int UINT;
typedef UINT *PUINT;
typedef int INT;
typedef long long INT_PTR;
typedef unsigned long long UINT_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef DWORD COLORREF;
typedef COLORREF *LPCOLORREF;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef char TCHAR;
typedef LPSTR LPTSTR;
typedef LPCSTR LPCTSTR;
typedef SHORT *PSHORT;
typedef float FLOAT;
typedef ULONG_PTR DWORD_PTR;

/* Handles are opaque pointers. Each kind is its own type so that the
 * compiler keeps them apart, as the original platform's strict mode did. */
#define ORV_UI_HANDLE(name) typedef struct name##__ *name
ORV_UI_HANDLE(HWND);
ORV_UI_HANDLE(HDC);
ORV_UI_HANDLE(HINSTANCE);
ORV_UI_HANDLE(HMENU);
ORV_UI_HANDLE(HICON);
#undef ORV_UI_HANDLE
typedef HINSTANCE HMODULE;
typedef HICON HCURSOR;
typedef void *HGDIOBJ;
typedef HGDIOBJ HBITMAP;
typedef HGDIOBJ HBRUSH;
typedef HGDIOBJ HPEN;
typedef HGDIOBJ HFONT;
typedef HGDIOBJ HRGN;
typedef HGDIOBJ HPALETTE;
typedef void *HGLOBAL;
typedef HANDLE HRSRC;

/* Rectangles and sizes as kernel streaming declares them too (ks/ksmedia.h):
 * whichever header comes first defines them. */
#ifndef ORV_RECT_DEFINED
#define ORV_RECT_DEFINED
typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *PRECT;
#endif
typedef RECT *LPRECT;
typedef const RECT *LPCRECT;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *PPOINT, *LPPOINT;

#ifndef ORV_SIZE_DEFINED
#define ORV_SIZE_DEFINED
typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *PSIZE;
#endif
typedef SIZE *LPSIZE;

typedef struct tagPOINTS {
    SHORT x;
    SHORT y;
} POINTS;

#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)((c) & 0xFF))
#define GetGValue(c) ((BYTE)(((c) >> 8) & 0xFF))
#define GetBValue(c) ((BYTE)(((c) >> 16) & 0xFF))

#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xFFFF))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xFFFF))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xFF))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR)(w)) >> 8) & 0xFF))
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | ((DWORD)((WORD)(b))) << 16))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKELRESULT(l, h) ((LRESULT)(DWORD)MAKELONG(l, h))
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))

/* Resource names: a small number stands for a numeric id. */
#define MAKEINTRESOURCE(i) ((LPCSTR)(ULONG_PTR)((WORD)(i)))
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define CALLBACK
#define WINAPI

ORV_C_END

#endif
