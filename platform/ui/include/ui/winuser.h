/* The window system's drawing helpers, rectangles, system colours and image
 * loading. These need no window system and live in OrvGdi; the windows,
 * messages and controls are in ui/winwindow.h (OrvUi). */
#ifndef ORV_UI_WINUSER_H
#define ORV_UI_WINUSER_H

#include "ui/wingdi.h"

ORV_C_BEGIN

/* ---- rectangles ---- */

UIAPI BOOL SetRect(LPRECT Rect, int Left, int Top, int Right, int Bottom);
UIAPI BOOL SetRectEmpty(LPRECT Rect);
UIAPI BOOL CopyRect(LPRECT Dest, const RECT *Src);
UIAPI BOOL IsRectEmpty(const RECT *Rect);
UIAPI BOOL EqualRect(const RECT *Rect1, const RECT *Rect2);
UIAPI BOOL PtInRect(const RECT *Rect, POINT Point);
UIAPI BOOL OffsetRect(LPRECT Rect, int X, int Y);
UIAPI BOOL InflateRect(LPRECT Rect, int X, int Y);
UIAPI BOOL IntersectRect(LPRECT Dest, const RECT *Src1, const RECT *Src2);
UIAPI BOOL UnionRect(LPRECT Dest, const RECT *Src1, const RECT *Src2);

/* ---- system colours ---- */

#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_WINDOWTEXT 8
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_BTNSHADOW 16
#define COLOR_3DSHADOW COLOR_BTNSHADOW
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DHILIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DHIGHLIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
UIAPI DWORD GetSysColor(int Index);
/* A stock brush of the colour; deleting it does nothing. */
UIAPI HBRUSH GetSysColorBrush(int Index);

/* ---- filling, frames and edges ---- */

UIAPI int FillRect(HDC Dc, const RECT *Rect, HBRUSH Brush);
UIAPI int FrameRect(HDC Dc, const RECT *Rect, HBRUSH Brush);
UIAPI BOOL InvertRect(HDC Dc, const RECT *Rect);
UIAPI BOOL DrawFocusRect(HDC Dc, const RECT *Rect);

#define BDR_RAISEDOUTER 0x0001
#define BDR_SUNKENOUTER 0x0002
#define BDR_RAISEDINNER 0x0004
#define BDR_SUNKENINNER 0x0008
#define EDGE_RAISED (BDR_RAISEDOUTER | BDR_RAISEDINNER)
#define EDGE_SUNKEN (BDR_SUNKENOUTER | BDR_SUNKENINNER)
#define EDGE_ETCHED (BDR_SUNKENOUTER | BDR_RAISEDINNER)
#define EDGE_BUMP (BDR_RAISEDOUTER | BDR_SUNKENINNER)
#define BF_LEFT 0x0001
#define BF_TOP 0x0002
#define BF_RIGHT 0x0004
#define BF_BOTTOM 0x0008
#define BF_RECT (BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM)
#define BF_MIDDLE 0x0800
#define BF_ADJUST 0x2000
UIAPI BOOL DrawEdge(HDC Dc, LPRECT Rect, UINT Edge, UINT Flags);

/* ---- text in rectangles ---- */

#define DT_TOP 0x0000
#define DT_LEFT 0x0000
#define DT_CENTER 0x0001
#define DT_RIGHT 0x0002
#define DT_VCENTER 0x0004
#define DT_BOTTOM 0x0008
#define DT_WORDBREAK 0x0010
#define DT_SINGLELINE 0x0020
#define DT_EXPANDTABS 0x0040
#define DT_NOCLIP 0x0100
#define DT_CALCRECT 0x0400
#define DT_NOPREFIX 0x0800
#define DT_HIDEPREFIX 0x00100000
/* An ampersand underlines the next character ("&&" is one ampersand) unless
 * DT_NOPREFIX. Returns the height of the text drawn. */
UIAPI int DrawText(HDC Dc, LPCSTR Text, int Length, LPRECT Rect, UINT Format);
#define DrawTextA DrawText

#define DST_TEXT 0x0001
#define DST_PREFIXTEXT 0x0002
#define DST_BITMAP 0x0004
#define DSS_NORMAL 0x0000
#define DSS_DISABLED 0x0020
typedef BOOL (*DRAWSTATEPROC)(HDC Dc, LPARAM Data, WPARAM Wparam, int Width, int Height);
/* Text (Data is the text, Wparam its length or 0) or a bitmap (Data is the
 * HBITMAP), normal or in the disabled look: embossed in the highlight colour
 * one pixel right and down, then the shadow colour in place. */
UIAPI BOOL DrawState(HDC Dc, HBRUSH Brush, DRAWSTATEPROC Proc, LPARAM Data, WPARAM Wparam, int X, int Y, int Width,
                     int Height, UINT Flags);
#define DrawStateA DrawState

/* ---- device contexts of windows and the screen ---- */

/* GetDC(NULL) is the screen: 32 bits a pixel, drawing on it goes nowhere.
 * A window's context draws into the window's buffer (window layer). */
UIAPI HDC GetDC(HWND Window);
UIAPI HDC GetWindowDC(HWND Window);
UIAPI int ReleaseDC(HWND Window, HDC Dc);

/* ---- images ---- */

#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x0000
#define LR_MONOCHROME 0x0001
#define LR_LOADFROMFILE 0x0010
#define LR_DEFAULTSIZE 0x0040
#define LR_CREATEDIBSECTION 0x2000
#define LR_SHARED 0x8000
/* Bitmaps from BMP files (LR_LOADFROMFILE, Name a path) or from the bitmap
 * resources (Name a MAKEINTRESOURCE id or a resource name). The file's rows
 * of 1, 4, 8, 16, 24 or 32 bits (uncompressed, or bit fields for 16 and 32)
 * become:
 *   - with LR_CREATEDIBSECTION: a DIB section of the file's own depth and
 *     colour table (16 bits 5-5-5 and 32 bits B, G, R kept as they are; other
 *     bit fields are converted to 32 bits);
 *   - without: a device-compatible bitmap of 32 bits a pixel (B, G, R, 0),
 *     as a true-colour display gives;
 *   - with LR_MONOCHROME: a 1-bit bitmap (white where the pixel is white).
 * NULL for a missing or malformed file (truncated rows, sizes past 32768 or
 * the file, compressed rows, colour tables past the file). Icons and cursors
 * are loaded by the window layer. */
UIAPI HANDLE LoadImage(HINSTANCE Instance, LPCSTR Name, UINT Type, int Width, int Height, UINT Flags);
#define LoadImageA LoadImage
UIAPI HBITMAP LoadBitmap(HINSTANCE Instance, LPCSTR Name);
#define LoadBitmapA LoadBitmap

ORV_C_END

#endif
