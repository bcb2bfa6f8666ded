/* Hooks of the window and drawing layer for tests. Not for programs. */
#ifndef ORV_UI_TEST_H
#define ORV_UI_TEST_H

#include "ui/windef.h"

ORV_C_BEGIN

/* ---- drawing (OrvGdi) ---- */

/* The next Count calls of CreateCompatibleDC (CreateDIBSection) fail. */
UIAPI void GdiTestFailDcCreation(int Count);
UIAPI void GdiTestFailDibSections(int Count);
/* Objects alive that a program made (stock objects not counted); a leak
 * check compares the count before and after. */
UIAPI int GdiTestLiveObjects(void);
UIAPI int GdiTestLiveGlobalBlocks(void);
/* LoadImage's BMP reader on a file's bytes in memory (for fuzzing). */
UIAPI HBITMAP GdiLoadBitmapFromMemory(const void *Data, SIZE_T Size, UINT Flags);

/* ---- windows (OrvUi) ---- */

/* Moves the virtual clock (KeClockManual) forward, deadline by deadline of
 * the window timers, letting the window thread deliver each WM_TIMER before
 * the clock moves on; queued calls and posted messages run on the way. Call
 * on the window thread (from a modal dialog's script too). */
UIAPI void UiTestAdvanceClock(DWORD Milliseconds);
UIAPI int UiTestTimerCount(HWND Window);
UIAPI LONGLONG UiTestNextTimerDue(void);
/* Beeps so far and the last one's frequency and duration. */
UIAPI int UiTestBeeps(DWORD *Frequency, DWORD *Duration);
/* Called (on the window thread) whenever a modal loop of the layer starts:
 * DoModal, a property sheet or frame. The script drives the dialog and ends
 * it; it runs inside the loop, so timers and queued messages go on. */
typedef void (*UI_MODAL_HOOK)(void *Context, HWND Dialog);
UIAPI UI_MODAL_HOOK UiTestSetModalHook(UI_MODAL_HOOK Hook, void *Context);
/* Input as the window system would give it, through the layer's own input
 * path: a key pressed and released on the focused window, a mouse button
 * pressed and released at a client point of a window. */
UIAPI void UiTestKey(int VirtualKey);
UIAPI void UiTestClick(HWND Window, int X, int Y, BOOL Double);
/* The window's contents as the window system shows them, as a 32-bit
 * top-down B, G, R, x buffer of Width x Height (children included). */
UIAPI BOOL UiTestGrab(HWND Window, void *Pixels, int Width, int Height);

/* ---- DirectDraw and DrawDib (OrvUi) ---- */

/* The next Count DirectDrawCreateEx calls fail with Result (Count -1: all). */
UIAPI void UiTestFailDirectDraw(int Count, LONG Result);
/* Every surface made so far is lost: blits report DDERR_SURFACELOST until
 * the surface is restored. */
UIAPI void UiTestLoseSurfaces(void);
/* The next Count off-screen surfaces asked for without DDSCAPS_SYSTEMMEMORY
 * fail with DDERR_OUTOFVIDEOMEMORY. */
UIAPI void UiTestShortVideoMemory(int Count);
/* The next Count DrawDibOpen calls fail. */
UIAPI void UiTestFailDrawDibOpen(int Count);
/* Blits and DrawDib draws done so far (frames that reached a window). */
UIAPI int UiTestVideoBlits(void);

ORV_C_END

#endif
