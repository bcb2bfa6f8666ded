/* DrawDib: drawing DIB frames into a context, stretched to a destination
 * size. */
#ifndef ORV_UI_VFW_H
#define ORV_UI_VFW_H

#include "ui/wingdi.h"

ORV_C_BEGIN

typedef struct HDRAWDIB__ *HDRAWDIB;

#define DDF_UPDATE 0x0002
#define DDF_SAME_HDC 0x0004
#define DDF_SAME_DRAW 0x0008
#define DDF_DONTDRAW 0x0010
#define DDF_ANIMATE 0x0020
#define DDF_BUFFER 0x0040
#define DDF_JUSTDRAWIT 0x0080
#define DDF_HALFTONE 0x1000

/* NULL when no context can be had (UiTestFailDrawDibOpen). */
UIAPI HDRAWDIB DrawDibOpen(VOID);
UIAPI BOOL DrawDibClose(HDRAWDIB DrawDib);
/* Prepares drawing of frames of the header's format; a destination size of
 * -1 means the source size. FALSE for a header that is no DIB. */
UIAPI BOOL DrawDibBegin(HDRAWDIB DrawDib, HDC Dc, int DestWidth, int DestHeight, LPBITMAPINFOHEADER Header,
                        int SrcWidth, int SrcHeight, UINT Flags);
UIAPI BOOL DrawDibEnd(HDRAWDIB DrawDib);
/* Stretches the source rectangle of the frame to the destination; with
 * DDF_SAME_DRAW a negative destination size is the size DrawDibBegin was
 * given. Nothing is drawn for an empty destination or source. */
UIAPI BOOL DrawDibDraw(HDRAWDIB DrawDib, HDC Dc, int X, int Y, int DestWidth, int DestHeight,
                       LPBITMAPINFOHEADER Header, LPVOID Bits, int SrcX, int SrcY, int SrcWidth, int SrcHeight,
                       UINT Flags);

ORV_C_END

#endif
