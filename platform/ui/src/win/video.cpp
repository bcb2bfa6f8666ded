/* DirectDraw 7 and DrawDib over the drawing layer: surfaces are 32-bit DIB
 * sections with a memory context; the primary surface is the display, and
 * its blits land in the clipper's window. */
#include <cstring>

#include "internal.h"
#include "ui/ddraw.h"
#include "ui/test.h"
#include "ui/vfw.h"

// DirectDrawCreateEx compares the requested interface with these bytes. In C++ a const object at
// file level is private to its file unless declared extern, so the extern lets other files link to
// it.
extern "C" const GUID IID_IDirectDraw7 = {0x15e65ec0, 0x3b9c, 0x11d2, {0xb9, 0x2f, 0x00, 0x60, 0x97, 0x97, 0xea, 0x5b}};

namespace orv::ui {

namespace {

// Consume reads this count: 2 fails the next two creations, 0 fails none, and a negative number
// fails them until it is set again.
int fail_create = 0;
HRESULT fail_result = DDERR_NODIRECTDRAWHW;
int short_video_memory = 0;
int fail_drawdib = 0;
// Counts finished draws for tests: Blt between surfaces, Blt to the display, and DrawDibDraw.
// Draws that are skipped because the display rectangle is empty leave it alone.
int blits = 0;
// Each surface remembers the value it was made or restored under. Raising this one number
// therefore loses all existing surfaces at once, with no list of them to keep.
unsigned loss_generation = 0;

// Answers whether a forced failure is due and uses it up. Starting from 1 it returns true, then
// false; starting from -1 it stays true, because only positive counts are lowered.
bool Consume(int &counter)
{
    if (counter == 0)
        return false;
    if (counter > 0)
        --counter;
    return true;
}

/* The reference count of the objects handed out. */
template <class Interface>
class Counted : public Interface {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        // The new count is copied out first, because refs_ no longer exists once the object has
        // deleted itself.
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

private:
    // A new object already counts its creator's reference, so the Create methods hand it over
    // without calling AddRef, and one Release from the caller frees it.
    ULONG refs_ = 1;
};

class Clipper : public Counted<IDirectDrawClipper> {
public:
    HRESULT SetHWnd(DWORD, HWND window) override
    {
        // A null window is accepted and detaches the clipper, after which Blt to the display
        // answers DDERR_NOCLIPLIST.
        if (window != nullptr && !IsWindow(window))
            return DDERR_INVALIDPARAMS;
        window_ = window;
        return DD_OK;
    }
    HRESULT GetHWnd(HWND *window) override
    {
        if (window == nullptr)
            return DDERR_INVALIDPARAMS;
        *window = window_;
        return DD_OK;
    }
    HWND window_ = nullptr;
};

// Comes in two kinds. An off-screen surface gets a memory context and bitmap from Make; the
// primary one never runs Make, so its dc_ stays null and drawing to it goes through the clipper's
// window instead.
class Surface : public Counted<IDirectDrawSurface7> {
public:
    Surface(bool primary, DWORD caps) : primary_(primary), caps_(caps), generation_(loss_generation) {}
    ~Surface() override
    {
        if (clipper_ != nullptr)
            clipper_->Release();
        // The original bitmap goes back into the context first, since GDI does not delete a bitmap
        // that is still selected into one.
        if (dc_ != nullptr) {
            SelectObject(dc_, old_);
            DeleteDC(dc_);
        }
        if (bitmap_ != nullptr)
            DeleteObject(bitmap_);
    }
    // On failure whatever was created stays in the members, and the destructor frees it when the
    // caller releases the surface.
    bool Make(int w, int h)
    {
        dc_ = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        // A positive height makes the rows run bottom-up, and 32-bit BI_RGB needs no colour table.
        info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void *bits = nullptr;
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (dc_ == nullptr || bitmap_ == nullptr)
            return false;
        old_ = SelectObject(dc_, bitmap_);
        width_ = w;
        height_ = h;
        return true;
    }
    HRESULT SetClipper(IDirectDrawClipper *clipper) override
    {
        // The new clipper is referenced before the old one is released. If the same clipper is set
        // again while the surface holds its last reference, the count goes 1, 2, 1 and never
        // touches 0.
        if (clipper != nullptr)
            clipper->AddRef();
        if (clipper_ != nullptr)
            clipper_->Release();
        clipper_ = static_cast<Clipper *>(clipper);
        return DD_OK;
    }
    HRESULT Restore() override
    {
        // Catching up with the current generation is enough to end the loss. The bitmap was never
        // taken away, so its pixels are still the old ones.
        generation_ = loss_generation;
        return DD_OK;
    }
    HRESULT IsLost() override { return generation_ != loss_generation ? DDERR_SURFACELOST : DD_OK; }
    HRESULT GetDC(HDC *dc) override
    {
        // The primary surface has no context of its own to lend. The others lend dc_ itself, which
        // is why ReleaseDC has nothing to free.
        if (dc == nullptr || primary_)
            return DDERR_INVALIDPARAMS;
        if (IsLost() != DD_OK)
            return DDERR_SURFACELOST;
        *dc = dc_;
        return DD_OK;
    }
    HRESULT ReleaseDC(HDC) override { return DD_OK; }
    HRESULT Blt(LPRECT dest, IDirectDrawSurface7 *source, LPRECT source_rect, DWORD, LPDDBLTFX) override
    {
        auto *src = static_cast<Surface *>(source);
        // A source surface is required, so colour fills are refused, and the display cannot be
        // read back as a source.
        if (src == nullptr || src->primary_)
            return DDERR_INVALIDPARAMS;
        if (IsLost() != DD_OK || src->IsLost() != DD_OK)
            return DDERR_SURFACELOST;
        RECT s = source_rect != nullptr ? *source_rect : RECT{0, 0, src->width_, src->height_};
        if (!primary_) {
            RECT d = dest != nullptr ? *dest : RECT{0, 0, width_, height_};
            StretchBlt(dc_, d.left, d.top, d.right - d.left, d.bottom - d.top, src->dc_, s.left, s.top,
                       s.right - s.left, s.bottom - s.top, SRCCOPY);
            ++blits;
            return DD_OK;
        }
        /* The display: the rectangle is in screen coordinates, inside the clipper's window. */
        if (clipper_ == nullptr || clipper_->window_ == nullptr || !IsWindow(clipper_->window_))
            return DDERR_NOCLIPLIST;
        if (dest == nullptr)
            return DDERR_INVALIDPARAMS;
        HWND window = clipper_->window_;
        // Only the corner is converted, as the size is the same in both systems. With the client
        // area at (250,150), a destination of {300,200,620,440} is drawn at (50,50), 320 by 240.
        POINT corner{dest->left, dest->top};
        ScreenToClient(window, &corner);
        int w = dest->right - dest->left, h = dest->bottom - dest->top;
        if (w <= 0 || h <= 0)
            return DD_OK;
        HDC dc = ::GetDC(window);
        StretchBlt(dc, corner.x, corner.y, w, h, src->dc_, s.left, s.top, s.right - s.left, s.bottom - s.top,
                   SRCCOPY);
        ::ReleaseDC(window, dc);
        ++blits;
        return DD_OK;
    }
    HRESULT GetSurfaceDesc(LPDDSURFACEDESC2 d) override
    {
        if (d == nullptr)
            return DDERR_INVALIDPARAMS;
        std::memset(d, 0, sizeof(*d));
        d->dwSize = sizeof(*d);
        d->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
        d->dwWidth = static_cast<DWORD>(width_);
        d->dwHeight = static_cast<DWORD>(height_);
        d->ddsCaps.dwCaps = caps_;
        return DD_OK;
    }

private:
    bool primary_;
    DWORD caps_;
    unsigned generation_;
    Clipper *clipper_ = nullptr;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    int width_ = 0, height_ = 0;
};

class DirectDraw : public Counted<IDirectDraw7> {
public:
    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override
    {
        // Only windowed mode is accepted. Nothing is stored, because a display blit finds its
        // window through the clipper.
        if (flags != DDSCL_NORMAL || (window != nullptr && !IsWindow(window)))
            return DDERR_INVALIDPARAMS;
        return DD_OK;
    }
    HRESULT CreateSurface(LPDDSURFACEDESC2 d, IDirectDrawSurface7 **surface, void *) override
    {
        if (d == nullptr || surface == nullptr || d->dwSize != sizeof(DDSURFACEDESC2) || !(d->dwFlags & DDSD_CAPS))
            return DDERR_INVALIDPARAMS;
        *surface = nullptr;
        DWORD caps = d->ddsCaps.dwCaps;
        // The primary surface is handled before the size checks, since its description need not
        // carry a width or height.
        if (caps & DDSCAPS_PRIMARYSURFACE) {
            *surface = new Surface(true, caps);
            return DD_OK;
        }
        if (!(caps & DDSCAPS_OFFSCREENPLAIN) || !(d->dwFlags & DDSD_WIDTH) || !(d->dwFlags & DDSD_HEIGHT) ||
            d->dwWidth == 0 || d->dwHeight == 0 || d->dwWidth > 8192 || d->dwHeight > 8192)
            return DDERR_INVALIDPARAMS;
        // The system memory test comes first, so such a request never uses up a forced failure.
        // With a count of 1, a video memory request fails and a retry in system memory goes
        // through.
        if (!(caps & DDSCAPS_SYSTEMMEMORY) && Consume(short_video_memory))
            return DDERR_OUTOFVIDEOMEMORY;
        auto *s = new Surface(false, caps);
        if (!s->Make(static_cast<int>(d->dwWidth), static_cast<int>(d->dwHeight))) {
            // Drops the only reference, so the destructor cleans up whatever Make managed to
            // create.
            s->Release();
            return DDERR_OUTOFMEMORY;
        }
        *surface = s;
        return DD_OK;
    }
    HRESULT CreateClipper(DWORD, IDirectDrawClipper **clipper, void *) override
    {
        if (clipper == nullptr)
            return DDERR_INVALIDPARAMS;
        *clipper = new Clipper;
        return DD_OK;
    }
};

// An HDRAWDIB is the address of one of these. DrawDibBegin stores the header and target size here
// for later draws that pass no header or ask for DDF_SAME_DRAW.
struct DrawDib {
    uint32_t magic = 0x44726177;
    bool begun = false;
    int dest_w = -1, dest_h = -1;
    BITMAPINFOHEADER header{};
};

DrawDib *AsDrawDib(HDRAWDIB handle)
{
    auto *d = reinterpret_cast<DrawDib *>(handle);
    return (d != nullptr && d->magic == 0x44726177) ? d : nullptr;
}

} // namespace

} // namespace orv::ui

using namespace orv::ui;

extern "C" {

HRESULT DirectDrawCreateEx(GUID *device, LPVOID *out, REFGUID iid, void *)
{
    if (out == nullptr)
        return DDERR_INVALIDPARAMS;
    *out = nullptr;
    // Wrong arguments are turned away before Consume, so they do not use up a forced failure.
    if (device != nullptr || iid == nullptr || std::memcmp(iid, &IID_IDirectDraw7, sizeof(GUID)) != 0)
        return DDERR_INVALIDPARAMS;
    if (Consume(fail_create))
        return fail_result;
    *out = static_cast<IDirectDraw7 *>(new DirectDraw);
    return DD_OK;
}

HDRAWDIB DrawDibOpen(VOID)
{
    if (Consume(fail_drawdib))
        return nullptr;
    return reinterpret_cast<HDRAWDIB>(new DrawDib);
}

BOOL DrawDibClose(HDRAWDIB handle)
{
    DrawDib *d = AsDrawDib(handle);
    if (d == nullptr)
        return FALSE;
    d->magic = 0;
    delete d;
    return TRUE;
}

BOOL DrawDibBegin(HDRAWDIB handle, HDC, int dest_w, int dest_h, LPBITMAPINFOHEADER header, int, int, UINT)
{
    DrawDib *d = AsDrawDib(handle);
    int entries = 0;
    if (d == nullptr || header == nullptr || !orv::gdi::CheckDibHeader(*header, entries))
        return FALSE;
    // The header is stored by value, so the caller's copy need not outlive this call.
    d->header = *header;
    d->dest_w = dest_w;
    d->dest_h = dest_h;
    d->begun = true;
    return TRUE;
}

BOOL DrawDibEnd(HDRAWDIB handle)
{
    DrawDib *d = AsDrawDib(handle);
    if (d == nullptr)
        return FALSE;
    d->begun = false;
    return TRUE;
}

BOOL DrawDibDraw(HDRAWDIB handle, HDC dc, int x, int y, int dest_w, int dest_h, LPBITMAPINFOHEADER header,
                 LPVOID bits, int sx, int sy, int src_w, int src_h, UINT flags)
{
    DrawDib *d = AsDrawDib(handle);
    if (d == nullptr || bits == nullptr)
        return FALSE;
    // Either condition selects the header kept by DrawDibBegin, so without a begun sequence the
    // draw fails.
    if (header == nullptr || (flags & DDF_SAME_DRAW)) {
        if (!d->begun)
            return FALSE;
        header = &d->header;
    }
    // Negative sizes mean "take it from the header". The source is settled first because the
    // destination falls back on it: a header of 320 by -240 with all four sizes -1 draws 320 by
    // 240 to 320 by 240.
    if (src_w < 0)
        src_w = header->biWidth;
    if (src_h < 0)
        src_h = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    if (dest_w < 0)
        dest_w = (flags & DDF_SAME_DRAW) && d->dest_w > 0 ? d->dest_w : src_w;
    if (dest_h < 0)
        dest_h = (flags & DDF_SAME_DRAW) && d->dest_h > 0 ? d->dest_h : src_h;
    // Having nothing to draw counts as success, but not as a blit.
    if (dest_w <= 0 || dest_h <= 0 || src_w <= 0 || src_h <= 0 || (flags & DDF_DONTDRAW))
        return TRUE;
    if (StretchDIBits(dc, x, y, dest_w, dest_h, sx, sy, src_w, src_h, bits, reinterpret_cast<BITMAPINFO *>(header),
                      DIB_RGB_COLORS, SRCCOPY) == 0)
        return FALSE;
    ++blits;
    return TRUE;
}

void UiTestFailDirectDraw(int count, LONG result)
{
    fail_create = count;
    fail_result = result;
}

void UiTestLoseSurfaces(void) { ++loss_generation; }
void UiTestShortVideoMemory(int count) { short_video_memory = count; }
void UiTestFailDrawDibOpen(int count) { fail_drawdib = count; }
int UiTestVideoBlits(void) { return blits; }

} // extern "C"
