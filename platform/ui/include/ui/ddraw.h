/* DirectDraw 7 as the video panes use it: a primary surface clipped to a
 * window, plain off-screen surfaces with a drawing context, and stretching
 * blits from one to the other. The display is the window system: a blit to
 * the primary surface lands in the clipper's window at that screen
 * rectangle. Tests make creation fail, surfaces lost or video memory short
 * (ui/test.h). */
#ifndef ORV_UI_DDRAW_H
#define ORV_UI_DDRAW_H

#include "ui/wingdi.h"

#ifndef ORV_HRESULT_DEFINED
#define ORV_HRESULT_DEFINED
typedef LONG HRESULT;
#endif

#define DD_OK 0
#define DDERR_GENERIC ((HRESULT)0x80004005L)
#define DDERR_INVALIDPARAMS ((HRESULT)0x80070057L)
#define DDERR_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define DDERR_NODIRECTDRAWHW ((HRESULT)0x887600FFL)
#define DDERR_OUTOFVIDEOMEMORY ((HRESULT)0x8876017CL)
#define DDERR_SURFACELOST ((HRESULT)0x887601C2L)
#define DDERR_NOCLIPLIST ((HRESULT)0x887600CDL)

#define DDSCL_NORMAL 0x00000008L
#define DDSD_CAPS 0x00000001L
#define DDSD_HEIGHT 0x00000002L
#define DDSD_WIDTH 0x00000004L
#define DDSCAPS_OFFSCREENPLAIN 0x00000040L
#define DDSCAPS_PRIMARYSURFACE 0x00000200L
#define DDSCAPS_SYSTEMMEMORY 0x00000800L
#define DDSCAPS_VIDEOMEMORY 0x00004000L
#define DDBLT_WAIT 0x01000000L

typedef struct _DDSCAPS2 {
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCaps3;
    DWORD dwCaps4;
} DDSCAPS2;

typedef struct _DDSURFACEDESC2 {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    LONG lPitch;
    DWORD dwBackBufferCount;
    DWORD dwRefreshRate;
    DWORD dwAlphaBitDepth;
    DWORD dwReserved;
    LPVOID lpSurface;
    DDSCAPS2 ddsCaps;
    DWORD dwTextureStage;
} DDSURFACEDESC2, *LPDDSURFACEDESC2;

typedef struct _DDBLTFX DDBLTFX, *LPDDBLTFX;

class IDirectDrawClipper {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT SetHWnd(DWORD Flags, HWND Window) = 0;
    virtual HRESULT GetHWnd(HWND *Window) = 0;

protected:
    virtual ~IDirectDrawClipper() = default;
};

class IDirectDrawSurface7 {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT SetClipper(IDirectDrawClipper *Clipper) = 0;
    virtual HRESULT Restore() = 0;
    virtual HRESULT IsLost() = 0;
    virtual HRESULT GetDC(HDC *Dc) = 0;
    virtual HRESULT ReleaseDC(HDC Dc) = 0;
    virtual HRESULT Blt(LPRECT DestRect, IDirectDrawSurface7 *Source, LPRECT SourceRect, DWORD Flags,
                        LPDDBLTFX Effects) = 0;
    virtual HRESULT GetSurfaceDesc(LPDDSURFACEDESC2 Description) = 0;

protected:
    virtual ~IDirectDrawSurface7() = default;
};

class IDirectDraw7 {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT SetCooperativeLevel(HWND Window, DWORD Flags) = 0;
    virtual HRESULT CreateSurface(LPDDSURFACEDESC2 Description, IDirectDrawSurface7 **Surface, void *Outer) = 0;
    virtual HRESULT CreateClipper(DWORD Flags, IDirectDrawClipper **Clipper, void *Outer) = 0;

protected:
    virtual ~IDirectDraw7() = default;
};

/* {15e65ec0-3b9c-11d2-b92f-00609797ea5b} */
extern "C" UIAPI const GUID IID_IDirectDraw7;
/* Device NULL is the default display. */
extern "C" UIAPI HRESULT DirectDrawCreateEx(GUID *Device, LPVOID *DirectDraw, REFGUID Iid, void *Outer);

#ifndef FAILED
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#endif
#ifndef SUCCEEDED
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#endif

#endif
