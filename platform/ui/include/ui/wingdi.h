/* 2-D drawing: device contexts, bitmaps and DIB sections, pens, brushes,
 * palettes, fonts and text, regions. Everything draws into the layer's own
 * pixel buffers (bottom-up DIB rows, 1 to 32 bits a pixel), so it runs
 * without a window system; a window's device context draws into the window's
 * backing buffer, which the window layer shows at paint time. Text is rendered
 * with FreeType through fontconfig's choice of the mapped face. */
#ifndef ORV_UI_WINGDI_H
#define ORV_UI_WINGDI_H

#include "ui/windef.h"

ORV_C_BEGIN

/* ---- records ---- */

#pragma pack(push, 2)
typedef struct tagBITMAPFILEHEADER {
    WORD bfType; /* "BM" */
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
} BITMAPFILEHEADER, *PBITMAPFILEHEADER;
#pragma pack(pop)

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight; /* positive: rows bottom-up; negative: top-down */
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;

typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
} BITMAPINFO, *PBITMAPINFO, *LPBITMAPINFO;

#define BI_RGB 0L
#define BI_RLE8 1L
#define BI_RLE4 2L
#define BI_BITFIELDS 3L

typedef struct tagBITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;

typedef struct tagDIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    HANDLE dshSection;
    DWORD dsOffset;
} DIBSECTION;

#define LF_FACESIZE 32
typedef struct tagLOGFONTA {
    LONG lfHeight; /* negative: character height in pixels; positive: cell height */
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
} LOGFONTA, LOGFONT, *PLOGFONT, *LPLOGFONT;

typedef struct tagTEXTMETRICA {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
} TEXTMETRICA, TEXTMETRIC, *LPTEXTMETRIC;

typedef struct tagLOGPEN {
    UINT lopnStyle;
    POINT lopnWidth;
    COLORREF lopnColor;
} LOGPEN;

typedef struct tagLOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    ULONG_PTR lbHatch;
} LOGBRUSH;

typedef struct tagPALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
} PALETTEENTRY;

typedef struct tagLOGPALETTE {
    WORD palVersion; /* 0x300 */
    WORD palNumEntries;
    PALETTEENTRY palPalEntry[1];
} LOGPALETTE;

typedef struct _RGNDATAHEADER {
    DWORD dwSize; /* sizeof(RGNDATAHEADER) */
    DWORD iType;  /* RDH_RECTANGLES */
    DWORD nCount;
    DWORD nRgnSize;
    RECT rcBound;
} RGNDATAHEADER;
typedef struct _RGNDATA {
    RGNDATAHEADER rdh;
    char Buffer[1];
} RGNDATA, *LPRGNDATA;
#define RDH_RECTANGLES 1

typedef struct _TRIVERTEX {
    LONG x;
    LONG y;
    USHORT Red; /* 16-bit colour components */
    USHORT Green;
    USHORT Blue;
    USHORT Alpha;
} TRIVERTEX;
typedef struct _GRADIENT_RECT {
    ULONG UpperLeft;
    ULONG LowerRight;
} GRADIENT_RECT;
#define GRADIENT_FILL_RECT_H 0
#define GRADIENT_FILL_RECT_V 1

/* ---- object kinds, stock objects ---- */

#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_PAL 5
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_MEMDC 10

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEFAULT_PALETTE 15
#define DEFAULT_GUI_FONT 17

/* ---- pens and brushes ---- */

#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_NULL 5
#define PS_INSIDEFRAME 6
#define BS_SOLID 0
#define BS_NULL 1
#define BS_HOLLOW BS_NULL

/* ---- raster operations ---- */

#define SRCCOPY 0x00CC0020UL
#define SRCPAINT 0x00EE0086UL
#define SRCAND 0x008800C6UL
#define SRCINVERT 0x00660046UL
#define SRCERASE 0x00440328UL
#define NOTSRCCOPY 0x00330008UL
#define NOTSRCERASE 0x001100A6UL
#define MERGECOPY 0x00C000CAUL
#define MERGEPAINT 0x00BB0226UL
#define PATCOPY 0x00F00021UL
#define PATPAINT 0x00FB0A09UL
#define PATINVERT 0x005A0049UL
#define DSTINVERT 0x00550009UL
#define BLACKNESS 0x00000042UL
#define WHITENESS 0x00FF0062UL

#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4
#define STRETCH_DELETESCANS COLORONCOLOR

#define TRANSPARENT 1
#define OPAQUE 2

#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1

#define CLR_INVALID 0xFFFFFFFFUL

/* ---- fonts ---- */

#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_BOLD 700
#define DEFAULT_QUALITY 0
#define DRAFT_QUALITY 1
#define PROOF_QUALITY 2
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4
#define CLEARTYPE_QUALITY 5
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define CHINESEBIG5_CHARSET 136
#define GB2312_CHARSET 134
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30

/* ---- device capabilities ---- */

#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define RASTERCAPS 38
#define SIZEPALETTE 104
#define RC_PALETTE 0x0100

/* ---- region combination ---- */

#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5
#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3

/* ---- objects ---- */

UIAPI HGDIOBJ GetStockObject(int Object);
UIAPI BOOL DeleteObject(HGDIOBJ Object);
UIAPI int GetObject(HGDIOBJ Object, int Size, LPVOID Buffer);
#define GetObjectA GetObject
UIAPI DWORD GetObjectType(HGDIOBJ Object);
UIAPI HGDIOBJ SelectObject(HDC Dc, HGDIOBJ Object);
UIAPI HGDIOBJ GetCurrentObject(HDC Dc, UINT Type);

UIAPI HPEN CreatePen(int Style, int Width, COLORREF Color);
UIAPI HBRUSH CreateSolidBrush(COLORREF Color);
UIAPI HBRUSH CreateBrushIndirect(const LOGBRUSH *Brush);

UIAPI HPALETTE CreatePalette(const LOGPALETTE *Palette);
UIAPI UINT GetPaletteEntries(HPALETTE Palette, UINT Start, UINT Count, PALETTEENTRY *Entries);
UIAPI HPALETTE SelectPalette(HDC Dc, HPALETTE Palette, BOOL ForceBackground);
UIAPI UINT RealizePalette(HDC Dc);

/* ---- device contexts ---- */

/* A memory context holds a 1 x 1 monochrome bitmap until a bitmap is
 * selected. Dc may be NULL (the screen) or any context. */
UIAPI HDC CreateCompatibleDC(HDC Dc);
UIAPI BOOL DeleteDC(HDC Dc);
UIAPI int GetDeviceCaps(HDC Dc, int Index);
UIAPI int SaveDC(HDC Dc);
UIAPI BOOL RestoreDC(HDC Dc, int Saved);

UIAPI COLORREF SetTextColor(HDC Dc, COLORREF Color);
UIAPI COLORREF GetTextColor(HDC Dc);
UIAPI COLORREF SetBkColor(HDC Dc, COLORREF Color);
UIAPI COLORREF GetBkColor(HDC Dc);
UIAPI int SetBkMode(HDC Dc, int Mode);
UIAPI int GetBkMode(HDC Dc);
UIAPI int SetStretchBltMode(HDC Dc, int Mode);
UIAPI int GetStretchBltMode(HDC Dc);
UIAPI BOOL SetViewportOrgEx(HDC Dc, int X, int Y, LPPOINT Old);
UIAPI BOOL GetViewportOrgEx(HDC Dc, LPPOINT Origin);
/* Clipping to a region (copied; NULL removes the clip); coordinates are the
 * context's, without the viewport origin. */
UIAPI int SelectClipRgn(HDC Dc, HRGN Region);
UIAPI int IntersectClipRect(HDC Dc, int Left, int Top, int Right, int Bottom);
UIAPI int GetClipBox(HDC Dc, LPRECT Rect);

/* ---- bitmaps ---- */

UIAPI HBITMAP CreateBitmap(int Width, int Height, UINT Planes, UINT BitCount, const void *Bits);
/* A device-compatible bitmap: 32 bits a pixel for the screen and its contexts,
 * the bitmap's own format for a memory context holding one. */
UIAPI HBITMAP CreateCompatibleBitmap(HDC Dc, int Width, int Height);
/* DIB sections of 1, 4, 8, 16 (5-5-5), 24 and 32 bits with BI_RGB; the colour
 * table comes from Info for 1 to 8 bits. *Bits receives the pixel rows. */
UIAPI HBITMAP CreateDIBSection(HDC Dc, const BITMAPINFO *Info, UINT Usage, void **Bits, HANDLE Section, DWORD Offset);
UIAPI LONG GetBitmapBits(HBITMAP Bitmap, LONG Count, LPVOID Bits);
/* Reads Lines rows from row Start (counted from the bottom) in the format of
 * Info. With Bits NULL: biBitCount 0 fills the header from the bitmap,
 * otherwise biSizeImage and the colour table are filled. Returns the rows
 * copied (or nonzero for the NULL forms), 0 on failure. */
UIAPI int GetDIBits(HDC Dc, HBITMAP Bitmap, UINT Start, UINT Lines, LPVOID Bits, LPBITMAPINFO Info, UINT Usage);
UIAPI int SetDIBits(HDC Dc, HBITMAP Bitmap, UINT Start, UINT Lines, const void *Bits, const BITMAPINFO *Info, UINT Usage);
UIAPI UINT GetDIBColorTable(HDC Dc, UINT Start, UINT Count, RGBQUAD *Colors);
UIAPI UINT SetDIBColorTable(HDC Dc, UINT Start, UINT Count, const RGBQUAD *Colors);
UIAPI BOOL GdiFlush(VOID);

/* ---- blits ---- */

UIAPI BOOL BitBlt(HDC Dest, int X, int Y, int Width, int Height, HDC Src, int SrcX, int SrcY, DWORD Rop);
UIAPI BOOL StretchBlt(HDC Dest, int X, int Y, int Width, int Height, HDC Src, int SrcX, int SrcY, int SrcWidth,
                      int SrcHeight, DWORD Rop);
UIAPI BOOL PatBlt(HDC Dc, int X, int Y, int Width, int Height, DWORD Rop);
UIAPI int SetDIBitsToDevice(HDC Dc, int X, int Y, DWORD Width, DWORD Height, int SrcX, int SrcY, UINT StartScan,
                            UINT Lines, const void *Bits, const BITMAPINFO *Info, UINT Usage);
UIAPI int StretchDIBits(HDC Dc, int X, int Y, int Width, int Height, int SrcX, int SrcY, int SrcWidth, int SrcHeight,
                        const void *Bits, const BITMAPINFO *Info, UINT Usage, DWORD Rop);

/* ---- pixels, lines and shapes ---- */

UIAPI COLORREF SetPixel(HDC Dc, int X, int Y, COLORREF Color);
UIAPI COLORREF GetPixel(HDC Dc, int X, int Y);
UIAPI BOOL MoveToEx(HDC Dc, int X, int Y, LPPOINT Old);
UIAPI BOOL LineTo(HDC Dc, int X, int Y);
UIAPI BOOL Rectangle(HDC Dc, int Left, int Top, int Right, int Bottom);
UIAPI BOOL RoundRect(HDC Dc, int Left, int Top, int Right, int Bottom, int Width, int Height);
UIAPI BOOL Ellipse(HDC Dc, int Left, int Top, int Right, int Bottom);
UIAPI BOOL GradientFill(HDC Dc, TRIVERTEX *Vertices, ULONG VertexCount, void *Mesh, ULONG MeshCount, ULONG Mode);

/* ---- fonts and text ---- */

/* The faces the programs name are mapped to metric-compatible free faces:
 * "Arial" (and the dialog faces) to Liberation Sans, "Times New Roman" to
 * Liberation Serif, "Courier New" to Liberation Mono; Chinese faces to
 * WenQuanYi Zen Hei, which also serves every character the chosen face lacks.
 * Texts are UTF-8. Glyphs are drawn without antialiasing unless the font asks
 * for ANTIALIASED_QUALITY or CLEARTYPE_QUALITY and the target has 16 bits a
 * pixel or more. */
UIAPI HFONT CreateFontIndirect(const LOGFONT *Font);
#define CreateFontIndirectA CreateFontIndirect
UIAPI HFONT CreateFont(int Height, int Width, int Escapement, int Orientation, int Weight, DWORD Italic,
                       DWORD Underline, DWORD StrikeOut, DWORD CharSet, DWORD OutPrecision, DWORD ClipPrecision,
                       DWORD Quality, DWORD PitchAndFamily, LPCSTR Face);
/* Width: the sum of the glyphs' advances (no kerning); height: ascent plus
 * descent of the face at the font's size. */
UIAPI BOOL GetTextExtentPoint32(HDC Dc, LPCSTR Text, int Length, LPSIZE Size);
#define GetTextExtentPoint32A GetTextExtentPoint32
#define GetTextExtentPoint GetTextExtentPoint32
UIAPI BOOL GetTextMetrics(HDC Dc, LPTEXTMETRIC Metrics);
#define GetTextMetricsA GetTextMetrics
/* Draws at (X, Y) as the top-left corner of the text cell; in OPAQUE mode the
 * cell is filled with the background colour first. */
UIAPI BOOL TextOut(HDC Dc, int X, int Y, LPCSTR Text, int Length);
#define TextOutA TextOut
UIAPI BOOL ExtTextOut(HDC Dc, int X, int Y, UINT Options, const RECT *Rect, LPCSTR Text, UINT Length,
                      const INT *Dx);
#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004
/* Path of the font file a font resolves to (for tests and the mask renderer's
 * users); empty when none. */
UIAPI BOOL GdiGetFontFile(HFONT Font, char *Path, int PathSize, int *FaceIndex, int *PixelSize);

/* ---- regions ---- */

UIAPI HRGN CreateRectRgn(int Left, int Top, int Right, int Bottom);
UIAPI HRGN CreateRectRgnIndirect(const RECT *Rect);
UIAPI HRGN CreateRoundRectRgn(int Left, int Top, int Right, int Bottom, int Width, int Height);
UIAPI HRGN CreateEllipticRgn(int Left, int Top, int Right, int Bottom);
UIAPI HRGN ExtCreateRegion(const void *Transform, DWORD Count, const RGNDATA *Data);
UIAPI int CombineRgn(HRGN Dest, HRGN Src1, HRGN Src2, int Mode);
UIAPI BOOL SetRectRgn(HRGN Region, int Left, int Top, int Right, int Bottom);
UIAPI int OffsetRgn(HRGN Region, int X, int Y);
UIAPI BOOL PtInRegion(HRGN Region, int X, int Y);
UIAPI BOOL RectInRegion(HRGN Region, const RECT *Rect);
UIAPI BOOL EqualRgn(HRGN Region1, HRGN Region2);
UIAPI int GetRgnBox(HRGN Region, LPRECT Rect);
/* The region as bands of rectangles, top to bottom and left to right. */
UIAPI DWORD GetRegionData(HRGN Region, DWORD Count, LPRGNDATA Data);
UIAPI BOOL FillRgn(HDC Dc, HRGN Region, HBRUSH Brush);
UIAPI BOOL PaintRgn(HDC Dc, HRGN Region);

ORV_C_END

#endif
