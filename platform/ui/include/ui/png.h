/* Saving what a window shows, or any bitmap, as a PNG file (for looking at
 * drawing results and for tests). The file is written whole to a temporary
 * name beside it and renamed. */
#ifndef ORV_UI_PNG_H
#define ORV_UI_PNG_H

#include "ui/wingdi.h"

ORV_C_BEGIN

/* The window as the window system shows it, its children included. */
UIAPI BOOL UiSaveWindowPng(HWND Window, LPCSTR Path);
/* A bitmap or DIB section of any depth. */
UIAPI BOOL UiSaveBitmapPng(HBITMAP Bitmap, LPCSTR Path);
/* The bitmap a memory context holds. */
UIAPI BOOL UiSaveDcPng(HDC Dc, LPCSTR Path);

ORV_C_END

#endif
