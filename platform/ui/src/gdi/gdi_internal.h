/* The drawing layer's objects: what a handle points to, the pixel buffers
 * every drawing call writes, and the device context's state. Shared by the
 * sources of OrvGdi and, through the few calls marked ORV_EXPORT, by the
 * window layer, which draws windows into surfaces of its own. */
#ifndef ORV_UI_GDI_INTERNAL_H
#define ORV_UI_GDI_INTERNAL_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/winbase.h"
#include "ui/wingdi.h"
#include "ui/winuser.h"

namespace orv::gdi {

/* ---- pixel buffers ---- */

/* Rows of 1, 4, 8, 16 (5-5-5), 24 or 32 (B, G, R, x) bits, each row padded
 * to 4 bytes. Row y counts from the top of the picture whatever the memory
 * order. A 1-bit surface is either monochrome (a device bitmap: 0 black,
 * 1 white, with the text/background colour rules of blits) or indexed by its
 * colour table (a DIB section). */
struct Surface {
    int width = 0;
    int height = 0;
    int bpp = 32;
    int stride = 0;
    bool topdown = false;
    bool mono = false;
    uint8_t *bits = nullptr;
    std::vector<uint8_t> storage; /* when the surface owns its rows */
    std::vector<RGBQUAD> palette; /* 2^bpp entries for 1 to 8 bits */

    static int Stride(int width, int bpp) { return ((width * bpp + 31) / 32) * 4; }
    /* Allocates zeroed rows; false when the size is refused. */
    bool Allocate(int w, int h, int bits_per_pixel);
    uint8_t *Row(int y) const { return bits + static_cast<ptrdiff_t>(topdown ? y : height - 1 - y) * stride; }
    uint32_t Get(int x, int y) const;
    void Set(int x, int y, uint32_t raw);
    COLORREF ColorOf(uint32_t raw) const;
    uint32_t RawOf(COLORREF color) const; /* nearest palette entry for indexed rows */
    uint32_t RawMask() const { return bpp >= 32 ? 0xFFFFFFFFu : ((1u << bpp) - 1u); }
};

/* The fixed colour tables used when rows are converted to 1, 4 or 8 bits
 * from another depth: black and white; the 16 VGA colours; a 6 x 6 x 6 cube
 * followed by 40 greys. */
const std::vector<RGBQUAD> &DefaultPalette(int bpp);

/* ---- objects ---- */

struct Object {
    uint32_t magic = 0x4F726747; /* "Gg" + "rO" */
    DWORD type = 0;
    bool stock = false;
    int selected = 0; /* contexts that hold it */
    virtual ~Object() = default;
};

struct Pen : Object {
    LOGPEN pen{};
};

struct Brush : Object {
    LOGBRUSH brush{};
};

struct Palette : Object {
    std::vector<PALETTEENTRY> entries;
};

struct Bitmap : Object {
    Surface surface;
    bool dib = false; /* a DIB section */
    DWORD compression = BI_RGB;
};

struct FontFace; /* text.cpp */
struct Font : Object {
    LOGFONT logfont{};
    std::shared_ptr<FontFace> face; /* resolved on first use */
};

/* A region: bands top to bottom, each with sorted, disjoint spans [x0, x1). */
struct Band {
    int top;
    int bottom;
    std::vector<std::pair<int, int>> spans;
};
struct RegionData {
    std::vector<Band> bands;
    bool Empty() const { return bands.empty(); }
    bool Contains(int x, int y) const;
    RECT Box() const;
    void Offset(int dx, int dy);
    static RegionData FromRect(int l, int t, int r, int b);
    static RegionData FromRects(const RECT *rects, size_t count);
    static RegionData Combine(const RegionData &a, const RegionData &b, int mode);
    std::vector<RECT> Rects() const;
    bool operator==(const RegionData &o) const;
};
struct Region : Object {
    RegionData data;
};

/* Where a window's context draws: its buffer, the window's place in it and
 * the window layer's hook that is told of every change. */
struct WindowTarget {
    Surface *surface = nullptr;
    POINT origin{};      /* device (0, 0) of the context in the surface */
    RECT bounds{};       /* the part of the surface the context may write */
    void (*changed)(void *context, const RECT &area) = nullptr;
    void *context = nullptr;
};

struct DcState {
    Pen *pen = nullptr;
    Brush *brush = nullptr;
    Font *font = nullptr;
    Palette *palette = nullptr;
    Bitmap *bitmap = nullptr;
    COLORREF text = RGB(0, 0, 0);
    COLORREF background = RGB(255, 255, 255);
    int bk_mode = OPAQUE;
    int stretch_mode = BLACKONWHITE;
    POINT position{};
    POINT viewport{};
    std::optional<RegionData> clip; /* device coordinates of the context */
};

struct Dc : Object {
    DcState state;
    bool memory = false;
    HWND window = nullptr;
    std::optional<WindowTarget> target;
    std::unique_ptr<Bitmap> default_bitmap; /* 1 x 1 monochrome of a memory context */
    std::vector<DcState> saved;
    std::optional<RECT> draw_clip; /* a drawing call's own clip, device coordinates */

    Surface *TargetSurface() const;
    /* Device point of a logical point (the viewport origin added). */
    POINT Device(int x, int y) const { return POINT{x + state.viewport.x, y + state.viewport.y}; }
    /* Whether the device pixel may be written. */
    bool Writable(int x, int y) const;
    /* The device columns [x0, x1) of device row y that may be written (none
     * when x0 >= x1), as Writable answers pixel by pixel; false when a clip
     * region is selected, whose rows need not be one span. */
    bool WritableSpan(int y, int &x0, int &x1) const;
    /* The device columns [x0, x1) of device row y inside the target, its
     * bounds and the drawing clip, before any clip region; false without a
     * target surface. Writable and WritableSpan both answer from it. */
    bool RowBounds(int y, int &x0, int &x1) const;
    /* Writes a raw pixel at a device point, clipped. */
    void Put(int x, int y, uint32_t raw);
    /* Fills device columns [x0, x1) of device row y with a raw value (clipped). */
    void FillSpan(int y, int x0, int x1, uint32_t raw);
    /* Tells the window layer of a change in a device rectangle. */
    void Touched(const RECT &device_area);
};

/* Live handle lookups: NULL for a handle that is not a live object of the kind. */
Object *Lookup(HGDIOBJ handle);
template <class T>
T *As(HGDIOBJ handle, DWORD type)
{
    Object *object = Lookup(handle);
    if (object == nullptr || object->type != type)
        return nullptr;
    return static_cast<T *>(object);
}
Dc *AsDc(HDC dc); /* memory and window contexts */
HGDIOBJ Register(Object *object);
void Unregister(Object *object);
Brush *BrushOf(HBRUSH handle); /* also takes a system colour index + 1 */

/* The 256-step ternary raster operation (the index is bits 16-23 of the
 * code) applied bitwise to pattern, source and destination values. */
inline uint32_t Rop3(uint32_t index, uint32_t p, uint32_t s, uint32_t d)
{
    uint32_t result = 0;
    for (uint32_t k = 0; k < 8; ++k) {
        if ((index >> k) & 1u)
            result |= ((k & 4) ? p : ~p) & ((k & 2) ? s : ~s) & ((k & 1) ? d : ~d);
    }
    return result;
}
inline bool RopUsesSource(DWORD rop) { return ((rop >> 2) ^ rop) & 0x330000u; }
inline bool RopUsesPattern(DWORD rop) { return ((rop >> 4) ^ rop) & 0x0F0000u; }

/* The copy of source rows into a context, shared by the blits: source
 * rectangle (sx, sy, sw, sh) of the surface, destination rectangle in
 * logical coordinates; negative sizes mirror. */
struct SourceColors {
    COLORREF text; /* for monochrome sources: what 0 and 1 become */
    COLORREF background;
    COLORREF src_background; /* for monochrome destinations: the source colour that becomes 1 */
};
bool Blit(Dc &dest, int x, int y, int w, int h, const Surface *src, int sx, int sy, int sw, int sh, DWORD rop,
          const SourceColors &colors);

/* A surface viewing a caller's DIB rows (not owned); false when the header is refused. */
bool ViewDib(const BITMAPINFO *info, const void *bits, UINT usage, Surface &view);
/* Checks a DIB header and gives the palette size in entries. */
bool CheckDibHeader(const BITMAPINFOHEADER &h, int &palette_entries);

/* Text (text.cpp). */
bool MeasureText(Font *font, const char *text, int length, SIZE &size);
bool FontMetrics(Font *font, TEXTMETRIC &metrics);
/* Draws at the device point of the text cell's top-left corner in the text
 * colour (the background is the caller's). */
void DrawGlyphs(Dc &dc, Font *font, int x, int y, const char *text, int length, bool underline_all = false,
                int underline_index = -1);
Font *DefaultFont();

/* Columns [x0, x1) of row y of a rectangle with elliptic corners (region.cpp). */
void RoundRectRow(int left, int top, int right, int bottom, int w, int h, int y, int &x0, int &x1);

/* A context's colour (or point) swapped for a new one; the old one, or the
 * failure value for a handle that is no context. */
template <class T>
T Exchange(HDC handle, T DcState::*field, T value, T failure)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr)
        return failure;
    T old = dc->state.*field;
    dc->state.*field = value;
    return old;
}
template <class T>
T Read(HDC handle, T DcState::*field, T failure)
{
    Dc *dc = AsDc(handle);
    return dc != nullptr ? dc->state.*field : failure;
}
BOOL ExchangePoint(HDC handle, POINT DcState::*field, int x, int y, LPPOINT old);

/* Shapes (shapes.cpp). */
void FillRectRaw(Dc &dc, const RECT &logical, COLORREF color);

/* Where a bitmap resource's file lies (the resource table); NULL: none. */
extern std::string (*resource_bitmap_path)(LPCSTR name);

/* Test hooks (test.h). */
bool ConsumeFailure(int &counter);
extern int fail_dc_creation;
extern int fail_dib_sections;

} // namespace orv::gdi

/* For the window layer: a context that draws into a window's surface. */
extern "C" ORV_EXPORT HDC GdiCreateWindowDc(HWND window, const orv::gdi::WindowTarget *target);
/* Converts the window surface rows to 32-bit B, G, R, x for showing. */
extern "C" ORV_EXPORT void GdiSetWindowDcProvider(HDC (*get_dc)(HWND window, BOOL whole_window),
                                                  int (*release_dc)(HWND window, HDC dc));

#endif
