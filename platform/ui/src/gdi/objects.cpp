/* Handles and the objects behind them: stock objects, pens, brushes,
 * palettes, device contexts and their attributes, system colours, rectangles
 * and global memory blocks. */
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "gdi_internal.h"
#include "ui/test.h"

namespace orv::gdi {

namespace {

// Keeps the drawing objects behind handles, along with device context state, rectangle arithmetic
// and global memory blocks. A handle is the object's address and counts as valid while it is in
// the Live set: Register adds it, Unregister removes it and Lookup checks it. Selecting an object
// raises its selected count, saved context states hold counts of their own, and DeleteObject
// refuses while the count is above zero. Global blocks have a separate set. This one mutex guards
// both sets and the test failure counters, but not the fields of the objects; it is not recursive,
// so code holding it must not call Register, Lookup or AsBlock.
std::mutex &HandleLock()
{
    static std::mutex lock;
    return lock;
}
// Takes no lock itself: callers hold HandleLock for as long as they use the reference.
std::unordered_set<Object *> &Live()
{
    static auto *live = new std::unordered_set<Object *>; /* kept for the process: stock objects stay */
    return *live;
}

// Creates an object that DeleteObject reports as deleted but leaves alone, and that
// GdiTestLiveObjects does not count.
template <class T>
T *MakeStock(DWORD type)
{
    T *object = new T;
    object->type = type;
    object->stock = true;
    Register(object);
    return object;
}

// The shared default objects, built once by Stocks. Index numbers without an object stay null,
// which GetStockObject passes on.
struct Stock {
    Object *objects[18] = {};
    Brush *sys_brushes[25] = {};
    Stock()
    {
        auto brush = [](int index, UINT style, COLORREF color) {
            Brush *b = MakeStock<Brush>(OBJ_BRUSH);
            b->brush = LOGBRUSH{style, color, 0};
            (void)index;
            return b;
        };
        objects[WHITE_BRUSH] = brush(WHITE_BRUSH, BS_SOLID, RGB(255, 255, 255));
        objects[LTGRAY_BRUSH] = brush(LTGRAY_BRUSH, BS_SOLID, RGB(192, 192, 192));
        objects[GRAY_BRUSH] = brush(GRAY_BRUSH, BS_SOLID, RGB(128, 128, 128));
        objects[DKGRAY_BRUSH] = brush(DKGRAY_BRUSH, BS_SOLID, RGB(64, 64, 64));
        objects[BLACK_BRUSH] = brush(BLACK_BRUSH, BS_SOLID, RGB(0, 0, 0));
        objects[NULL_BRUSH] = brush(NULL_BRUSH, BS_NULL, 0);
        auto pen = [](UINT style, COLORREF color) {
            Pen *p = MakeStock<Pen>(OBJ_PEN);
            p->pen = LOGPEN{style, POINT{1, 0}, color};
            return p;
        };
        objects[WHITE_PEN] = pen(PS_SOLID, RGB(255, 255, 255));
        objects[BLACK_PEN] = pen(PS_SOLID, RGB(0, 0, 0));
        objects[NULL_PEN] = pen(PS_NULL, 0);
        Palette *palette = MakeStock<Palette>(OBJ_PAL);
        static const BYTE system_colors[20][3] = {
            {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
            {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
            {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
            {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
        for (auto &c : system_colors)
            palette->entries.push_back(PALETTEENTRY{c[0], c[1], c[2], 0});
        objects[DEFAULT_PALETTE] = palette;
        auto font = [](LONG height, LONG weight) {
            Font *f = MakeStock<Font>(OBJ_FONT);
            // In a LOGFONT a negative height asks for a character height and a positive one for a
            // cell height, so -11 and 16 are measured differently.
            f->logfont.lfHeight = height;
            f->logfont.lfWeight = weight;
            std::strcpy(f->logfont.lfFaceName, "MS Shell Dlg");
            return f;
        };
        objects[DEFAULT_GUI_FONT] = font(-11, FW_NORMAL);
        objects[ANSI_VAR_FONT] = font(-11, FW_NORMAL);
        objects[SYSTEM_FONT] = font(16, FW_BOLD);
        // One brush per system colour, at the same index as in GetSysColor. That function reads
        // its own table and does not call Stocks, so it can be used while Stocks is still being
        // built.
        for (int i = 0; i < 25; ++i) {
            Brush *b = MakeStock<Brush>(OBJ_BRUSH);
            b->brush = LOGBRUSH{BS_SOLID, GetSysColor(i), 0};
            sys_brushes[i] = b;
        }
    }
};

// The first call builds the set, and building it registers objects. HandleLock must not be held at
// that point, or Register would wait for a lock its own thread owns.
Stock &Stocks()
{
    static Stock stock;
    return stock;
}

// Moves one hold from the old object to the new one. Selecting the object that is already there
// lowers and raises the same count, leaving it unchanged.
void Select(Object *&slot, Object *object)
{
    if (slot != nullptr)
        --slot->selected;
    slot = object;
    if (object != nullptr)
        ++object->selected;
}

// A reference to a Pen pointer cannot bind to a reference to an Object pointer, so the count
// change goes through a local copy and the typed slot is set afterwards.
template <class T>
void SelectTyped(T *&slot, T *object)
{
    Object *current = slot;
    Select(current, object);
    slot = object;
}

// Gives a new context its default objects, so that drawing code finds a pen, brush, font and
// palette from the start. A memory context also gets a bitmap; other contexts have no surface
// until a window target is set.
Dc *NewDc(bool memory)
{
    Dc *dc = new Dc;
    dc->type = memory ? OBJ_MEMDC : OBJ_DC;
    dc->memory = memory;
    Stock &stock = Stocks();
    SelectTyped(dc->state.pen, static_cast<Pen *>(stock.objects[BLACK_PEN]));
    SelectTyped(dc->state.brush, static_cast<Brush *>(stock.objects[WHITE_BRUSH]));
    SelectTyped(dc->state.font, static_cast<Font *>(stock.objects[SYSTEM_FONT]));
    SelectTyped(dc->state.palette, static_cast<Palette *>(stock.objects[DEFAULT_PALETTE]));
    if (memory) {
        // The placeholder bitmap belongs to the context through default_bitmap, yet it is
        // registered like others, so SelectObject can return it and take it back later.
        dc->default_bitmap = std::make_unique<Bitmap>();
        dc->default_bitmap->type = OBJ_BITMAP;
        dc->default_bitmap->surface.Allocate(1, 1, 1);
        dc->default_bitmap->surface.mono = true;
        dc->default_bitmap->stock = true; /* deleting it does nothing; it goes with its context */
        Register(dc->default_bitmap.get());
        SelectTyped(dc->state.bitmap, dc->default_bitmap.get());
    }
    // Registered last, so the handle cannot be looked up before the state is complete.
    Register(dc);
    return dc;
}

// Gives up the holds of one state and clears its pointers, so a second call on the same state
// changes no counts. It has to run before the state is overwritten or destroyed, or the objects
// could no longer be deleted.
void ReleaseState(DcState &state)
{
    auto drop = [](auto *&slot) {
        if (slot != nullptr)
            --slot->selected;
        slot = nullptr;
    };
    drop(state.pen);
    drop(state.brush);
    drop(state.font);
    drop(state.palette);
    drop(state.bitmap);
}

// Copying a DcState copies the pointers but not their counts. This adds the missing holds, to be
// given up later by ReleaseState.
void HoldState(DcState &state)
{
    for (Object *o : {static_cast<Object *>(state.pen), static_cast<Object *>(state.brush),
                      static_cast<Object *>(state.font), static_cast<Object *>(state.palette),
                      static_cast<Object *>(state.bitmap)})
        if (o != nullptr)
            ++o->selected;
}

// Null until GdiSetWindowDcProvider is called; until then GetDC and GetWindowDC return null for a
// real window.
HDC (*window_get_dc)(HWND, BOOL) = nullptr;
int (*window_release_dc)(HWND, HDC) = nullptr;

// The handle given out is the address of this record, not of the data. That lets GlobalReAlloc
// move the data while the handle stays the same.
struct GlobalBlock {
    uint32_t magic = 0x476C6F62;
    size_t size = 0;
    uint8_t *data = nullptr;
    int locks = 0;
};
std::unordered_set<GlobalBlock *> &GlobalBlocks()
{
    static auto *blocks = new std::unordered_set<GlobalBlock *>;
    return *blocks;
}
// 1 GiB, the largest block that GlobalAlloc and GlobalReAlloc accept.
constexpr size_t kMaxGlobal = size_t(1) << 30;

} // namespace

// Replaces one POINT of the state, named by a member pointer, and reports the former value if old
// is given. With a bad handle nothing is written to old.
BOOL ExchangePoint(HDC handle, POINT DcState::*field, int x, int y, LPPOINT old)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr)
        return FALSE;
    if (old != nullptr)
        *old = dc->state.*field;
    dc->state.*field = POINT{x, y};
    return TRUE;
}

// The number of coming creations that are to fail, set by the test hooks and counted down by
// ConsumeFailure.
int fail_dc_creation = 0;
int fail_dib_sections = 0;

// Tells the caller whether to fail this time. A counter of 2 makes the next two calls return true
// and the third false. Test and decrement share one lock, so two threads cannot use up the same
// failure.
bool ConsumeFailure(int &counter)
{
    std::lock_guard<std::mutex> guard(HandleLock());
    if (counter <= 0)
        return false;
    --counter;
    return true;
}

HGDIOBJ Register(Object *object)
{
    std::lock_guard<std::mutex> guard(HandleLock());
    Live().insert(object);
    return object;
}

// Ends the validity of a handle without freeing the object. Callers do this before delete, so
// Lookup cannot return freed memory.
void Unregister(Object *object)
{
    std::lock_guard<std::mutex> guard(HandleLock());
    Live().erase(object);
}

Object *Lookup(HGDIOBJ handle)
{
    if (handle == nullptr)
        return nullptr;
    // Builds the stock objects before the lock is taken, since their construction needs that same
    // lock.
    Stocks();
    std::lock_guard<std::mutex> guard(HandleLock());
    Object *object = static_cast<Object *>(handle);
    // The address is searched for as a key and not followed, so a handle to a deleted object, or a
    // value that was never a handle, gives null without touching memory.
    return Live().count(object) ? object : nullptr;
}

// Window and memory contexts share one class and differ in the type tag, so both are accepted
// here.
Dc *AsDc(HDC handle)
{
    Object *object = Lookup(handle);
    if (object == nullptr || (object->type != OBJ_DC && object->type != OBJ_MEMDC))
        return nullptr;
    return static_cast<Dc *>(object);
}

// Follows the Windows convention that a system colour index plus one may stand in for a brush
// handle. The value 6 selects sys_brushes[5], the white window brush; values above 25 are looked
// up as real handles.
Brush *BrushOf(HBRUSH handle)
{
    ULONG_PTR value = reinterpret_cast<ULONG_PTR>(handle);
    if (value >= 1 && value <= 25)
        return Stocks().sys_brushes[value - 1];
    return As<Brush>(handle, OBJ_BRUSH);
}

Font *DefaultFont() { return static_cast<Font *>(Stocks().objects[SYSTEM_FONT]); }

// A window target takes precedence over a selected bitmap. The result is null for a context with
// neither, such as one from GetDC(nullptr).
Surface *Dc::TargetSurface() const
{
    if (target)
        return target->surface;
    return state.bitmap != nullptr ? &state.bitmap->surface : nullptr;
}

// The clip region and the row limits both use context coordinates, before the target's origin is
// added. The right limit is exclusive.
bool Dc::Writable(int x, int y) const
{
    if (state.clip && !state.clip->Contains(x, y))
        return false;
    int x0 = 0, x1 = 0;
    return RowBounds(y, x0, x1) && x >= x0 && x < x1;
}

// Offers a whole run of pixels without per-pixel tests. False means there is no surface or a clip
// region is set, and then pixels have to be tested singly; true with x0 >= x1 means the row has
// nothing to draw.
bool Dc::WritableSpan(int y, int &x0, int &x1) const { return !state.clip && RowBounds(y, x0, x1); }

// Returns false just for a missing surface. A row outside the drawable area returns true with an
// empty range, and x0 may even exceed x1 when the limits do not meet, so callers have to test x0
// <= x < x1.
bool Dc::RowBounds(int y, int &x0, int &x1) const
{
    const Surface *s = TargetSurface();
    if (s == nullptr)
        return false;
    x0 = 0;
    x1 = 0;
    if (draw_clip && (y < draw_clip->top || y >= draw_clip->bottom))
        return true;
    int lo = 0, hi = s->width;
    if (target) {
        int sy = y + target->origin.y;
        const RECT &b = target->bounds;
        if (sy < b.top || sy >= b.bottom || sy < 0 || sy >= s->height)
            return true;
        // Limits are cut to the surface and then shifted into context coordinates. With origin 20,
        // bounds 20..120 and a surface 100 wide, the range is 0 to 80.
        lo = std::max<int>(b.left, 0) - target->origin.x;
        hi = std::min<int>(b.right, s->width) - target->origin.x;
    } else if (y < 0 || y >= s->height) {
        return true;
    }
    if (draw_clip) {
        lo = std::max<int>(lo, draw_clip->left);
        hi = std::min<int>(hi, draw_clip->right);
    }
    x0 = lo;
    x1 = hi;
    return true;
}

// raw is already in the target surface's format. Pixels that may not be written are dropped
// silently, so callers can pass coordinates outside the surface.
void Dc::Put(int x, int y, uint32_t raw)
{
    if (!Writable(x, y))
        return;
    Surface *s = TargetSurface();
    if (target)
        s->Set(x + target->origin.x, y + target->origin.y, raw);
    else
        s->Set(x, y, raw);
}

// Goes through Put for each pixel, so the span may stick out of the surface or the clip. It is
// empty when x0 >= x1.
void Dc::FillSpan(int y, int x0, int x1, uint32_t raw)
{
    for (int x = x0; x < x1; ++x)
        Put(x, y, raw);
}

// Reports a drawn area to the owner of the window target. Memory contexts, and targets without a
// callback, need no report.
void Dc::Touched(const RECT &area)
{
    if (target && target->changed != nullptr)
        target->changed(target->context, area);
}

} // namespace orv::gdi

using namespace orv::gdi;

extern "C" {

// The target description is copied, but the surface and context pointers in it are not owned and
// have to stay valid as long as the context draws. A null target gives a context without a
// surface.
HDC GdiCreateWindowDc(HWND window, const WindowTarget *target)
{
    Dc *dc = NewDc(false);
    dc->window = window;
    if (target != nullptr)
        dc->target = *target;
    return reinterpret_cast<HDC>(static_cast<HGDIOBJ>(dc));
}

// Installs both callbacks at once. get_dc receives FALSE from GetDC and TRUE from GetWindowDC.
void GdiSetWindowDcProvider(HDC (*get_dc)(HWND, BOOL), int (*release_dc)(HWND, HDC))
{
    window_get_dc = get_dc;
    window_release_dc = release_dc;
}

HGDIOBJ GetStockObject(int index)
{
    if (index < 0 || index >= 18)
        return nullptr;
    return Stocks().objects[index];
}

// A fixed table, so the colours do not follow the desktop theme. An index out of range returns 0,
// which cannot be told apart from black.
DWORD GetSysColor(int index)
{
    static const COLORREF colors[25] = {
        RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219), RGB(240, 240, 240),
        RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),
        RGB(180, 180, 180), RGB(244, 247, 252), RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255),
        RGB(240, 240, 240), RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(67, 78, 84),
        RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),       RGB(255, 255, 225)};
    if (index < 0 || index >= 25)
        return 0;
    return colors[index];
}

HBRUSH GetSysColorBrush(int index)
{
    if (index < 0 || index >= 25)
        return nullptr;
    return Stocks().sys_brushes[index];
}

// Widths below 1, including the usual 0 for a thin pen, become 1. The top byte of the colour is
// dropped, leaving the three colour bytes.
HPEN CreatePen(int style, int width, COLORREF color)
{
    Pen *pen = new Pen;
    pen->type = OBJ_PEN;
    pen->pen = LOGPEN{static_cast<UINT>(style), POINT{width < 1 ? 1 : width, 0}, color & 0xFFFFFFu};
    return Register(pen);
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    LOGBRUSH lb{BS_SOLID, color & 0xFFFFFFu, 0};
    return CreateBrushIndirect(&lb);
}

// Accepts solid and null brushes and refuses other styles, such as hatches and patterns, with
// null. The description is copied, so the caller's structure may go away.
HBRUSH CreateBrushIndirect(const LOGBRUSH *logbrush)
{
    if (logbrush == nullptr || (logbrush->lbStyle != BS_SOLID && logbrush->lbStyle != BS_NULL))
        return nullptr;
    Brush *brush = new Brush;
    brush->type = OBJ_BRUSH;
    brush->brush = *logbrush;
    return Register(brush);
}

// Refuses a version other than 0x300 and an empty palette. The caller's entries are copied, so the
// structure is not needed afterwards.
HPALETTE CreatePalette(const LOGPALETTE *logpalette)
{
    if (logpalette == nullptr || logpalette->palVersion != 0x300 || logpalette->palNumEntries == 0)
        return nullptr;
    Palette *palette = new Palette;
    palette->type = OBJ_PAL;
    palette->entries.assign(logpalette->palPalEntry, logpalette->palPalEntry + logpalette->palNumEntries);
    return Register(palette);
}

// A null buffer asks for the total number of entries and ignores start and count. Otherwise the
// range is cut to the palette's end and the number copied is returned.
UINT GetPaletteEntries(HPALETTE handle, UINT start, UINT count, PALETTEENTRY *entries)
{
    Palette *palette = As<Palette>(handle, OBJ_PAL);
    if (palette == nullptr)
        return 0;
    UINT size = static_cast<UINT>(palette->entries.size());
    if (entries == nullptr)
        return size;
    if (start >= size)
        return 0;
    UINT n = std::min(count, size - start);
    std::copy_n(palette->entries.begin() + start, n, entries);
    return n;
}

// Separate from SelectObject, which returns null for a palette. The old palette loses its hold and
// can be deleted unless something else has it selected.
HPALETTE SelectPalette(HDC handle, HPALETTE palette_handle, BOOL)
{
    Dc *dc = AsDc(handle);
    Palette *palette = As<Palette>(palette_handle, OBJ_PAL);
    if (dc == nullptr || palette == nullptr)
        return nullptr;
    Palette *old = dc->state.palette;
    SelectTyped(dc->state.palette, palette);
    return old;
}

// No palette is mapped to a device, so a valid context reports 0 changed entries. An invalid one
// gives the error value, -1 as unsigned.
UINT RealizePalette(HDC handle) { return AsDc(handle) != nullptr ? 0 : static_cast<UINT>(-1); }

// The reference is checked but not used further: the new context starts with its own 1x1 mono
// bitmap whatever the reference draws on. Null is accepted as the reference.
HDC CreateCompatibleDC(HDC reference)
{
    if (reference != nullptr && AsDc(reference) == nullptr)
        return nullptr;
    if (ConsumeFailure(fail_dc_creation))
        return nullptr;
    return reinterpret_cast<HDC>(static_cast<HGDIOBJ>(NewDc(true)));
}

// Gives up the holds of the current state and of each saved one, so objects used by this context
// can be deleted afterwards.
BOOL DeleteDC(HDC handle)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr)
        return FALSE;
    Unregister(dc);
    // Has to come before delete: the state may point at default_bitmap, which the context owns and
    // destroys, and releasing writes to that bitmap's count.
    ReleaseState(dc->state);
    for (DcState &saved : dc->saved)
        ReleaseState(saved);
    if (dc->default_bitmap)
        Unregister(dc->default_bitmap.get());
    delete dc;
    return TRUE;
}

int GetDeviceCaps(HDC handle, int index)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr)
        return 0;
    const Surface *s = dc->TargetSurface();
    // Memory contexts report the depth of their bitmap and others a fixed 32. NUMCOLORS follows
    // from it: 16 at 4 bits, -1 above 8 bits.
    int bpp = (dc->memory && s != nullptr) ? s->bpp : 32;
    switch (index) {
    case BITSPIXEL:
        return bpp;
    case PLANES:
        return 1;
    case LOGPIXELSX:
    case LOGPIXELSY:
        return 96;
    case HORZRES:
        return s != nullptr ? s->width : 0;
    case VERTRES:
        return s != nullptr ? s->height : 0;
    case NUMCOLORS:
        return bpp <= 8 ? (1 << bpp) : -1;
    case RASTERCAPS:
        return 0;
    case SIZEPALETTE:
        return 0;
    default:
        return 0;
    }
}

// Pushes a copy of the state and returns the new stack depth, so the first save returns 1.
// RestoreDC accepts that number, and 0 means failure.
int SaveDC(HDC handle)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr)
        return 0;
    dc->saved.push_back(dc->state);
    // The copy needs holds of its own, or an object replaced in the current state could be deleted
    // while a saved state still points at it.
    HoldState(dc->saved.back());
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC handle, int level)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr || dc->saved.empty())
        return FALSE;
    int count = static_cast<int>(dc->saved.size());
    // Negative levels count back from the newest save and positive ones are the numbers from
    // SaveDC. With three saves, -1 gives index 2 and 1 gives index 0; level 0 gives -1 and fails.
    int index = level < 0 ? count + level : level - 1;
    if (index < 0 || index >= count)
        return FALSE;
    // The current holds are given up before their pointers are overwritten by the assignment
    // below.
    ReleaseState(dc->state);
    dc->state = dc->saved[index];
    // States saved after the restored one are discarded, so their holds go too. The entry at index
    // is left out because its holds pass to the current state.
    for (int i = index + 1; i < count; ++i)
        ReleaseState(dc->saved[i]);
    dc->saved.resize(index); /* the restored state keeps the holds it took when saved */
    return TRUE;
}

// Returns the former colour, or CLR_INVALID for a bad handle. Masking off the top byte keeps a
// stored colour from ever equalling CLR_INVALID.
COLORREF SetTextColor(HDC handle, COLORREF color)
{
    return Exchange<COLORREF>(handle, &DcState::text, color & 0xFFFFFFu, CLR_INVALID);
}

COLORREF GetTextColor(HDC handle) { return Read<COLORREF>(handle, &DcState::text, CLR_INVALID); }

COLORREF SetBkColor(HDC handle, COLORREF color)
{
    return Exchange<COLORREF>(handle, &DcState::background, color & 0xFFFFFFu, CLR_INVALID);
}

COLORREF GetBkColor(HDC handle) { return Read<COLORREF>(handle, &DcState::background, CLR_INVALID); }

// An unknown mode returns 0 and leaves the state as it was, the same answer as for a bad handle.
int SetBkMode(HDC handle, int mode)
{
    return (mode == OPAQUE || mode == TRANSPARENT) ? Exchange(handle, &DcState::bk_mode, mode, 0) : 0;
}

int GetBkMode(HDC handle) { return Read(handle, &DcState::bk_mode, 0); }

int SetStretchBltMode(HDC handle, int mode)
{
    return (mode >= BLACKONWHITE && mode <= HALFTONE) ? Exchange(handle, &DcState::stretch_mode, mode, 0) : 0;
}

int GetStretchBltMode(HDC handle) { return Read(handle, &DcState::stretch_mode, 0); }

BOOL SetViewportOrgEx(HDC handle, int x, int y, LPPOINT old)
{
    return ExchangePoint(handle, &DcState::viewport, x, y, old);
}

BOOL GetViewportOrgEx(HDC handle, LPPOINT origin)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr || origin == nullptr)
        return FALSE;
    *origin = dc->state.viewport;
    return TRUE;
}

// Copies the region's data instead of selecting the object, so the region takes no hold and may be
// deleted at once. Null removes the clip. A non-empty region reports COMPLEXREGION even if it is a
// plain rectangle.
int SelectClipRgn(HDC handle, HRGN region_handle)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr)
        return ERROR;
    if (region_handle == nullptr) {
        dc->state.clip.reset();
        return SIMPLEREGION;
    }
    Region *region = As<Region>(region_handle, OBJ_REGION);
    if (region == nullptr)
        return ERROR;
    dc->state.clip = region->data;
    return region->data.Empty() ? NULLREGION : COMPLEXREGION;
}

int IntersectClipRect(HDC handle, int left, int top, int right, int bottom)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr)
        return ERROR;
    // The corners arrive in logical coordinates, while the clip is kept in device coordinates, so
    // they are converted first. A later change of the viewport does not move the clip.
    POINT a = dc->Device(left, top), b = dc->Device(right, bottom);
    RegionData rect = RegionData::FromRect(a.x, a.y, b.x, b.y);
    // The clip can only shrink here. Without one, the whole surface counts as visible and the
    // rectangle becomes the clip.
    if (dc->state.clip)
        dc->state.clip = RegionData::Combine(*dc->state.clip, rect, RGN_AND);
    else
        dc->state.clip = rect;
    return dc->state.clip->Empty() ? NULLREGION : COMPLEXREGION;
}

int GetClipBox(HDC handle, LPRECT rect)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr || rect == nullptr)
        return ERROR;
    const Surface *s = dc->TargetSurface();
    RECT box{0, 0, 0, 0};
    // For a window the box is the size of its bounds placed at 0,0, since context coordinates
    // start at the target's origin and not at the surface's.
    if (dc->target)
        box = RECT{0, 0, dc->target->bounds.right - dc->target->bounds.left,
                   dc->target->bounds.bottom - dc->target->bounds.top};
    else if (s != nullptr)
        box = RECT{0, 0, s->width, s->height};
    if (dc->state.clip) {
        RECT c = dc->state.clip->Box();
        IntersectRect(&box, &box, &c);
    }
    // Back to logical coordinates. With a viewport of 10,0 a surface 100 wide is reported as -10
    // to 90.
    OffsetRect(&box, -dc->state.viewport.x, -dc->state.viewport.y);
    *rect = box;
    return IsRectEmpty(&box) ? NULLREGION : SIMPLEREGION;
}

// Sorts by the object's type, swaps it into the matching slot and returns the former object so the
// caller can put it back. Null means failure, and nothing has changed then.
HGDIOBJ SelectObject(HDC handle, HGDIOBJ object_handle)
{
    Dc *dc = AsDc(handle);
    Object *object = Lookup(object_handle);
    if (dc == nullptr || object == nullptr)
        return nullptr;
    switch (object->type) {
    case OBJ_PEN: {
        Pen *old = dc->state.pen;
        SelectTyped(dc->state.pen, static_cast<Pen *>(object));
        return old;
    }
    case OBJ_BRUSH: {
        Brush *old = dc->state.brush;
        SelectTyped(dc->state.brush, static_cast<Brush *>(object));
        return old;
    }
    case OBJ_FONT: {
        Font *old = dc->state.font;
        SelectTyped(dc->state.font, static_cast<Font *>(object));
        return old;
    }
    case OBJ_BITMAP: {
        /* Only memory contexts hold bitmaps, and a bitmap sits in one context at a time. */
        Bitmap *bitmap = static_cast<Bitmap *>(object);
        // Choosing the bitmap that is already current is allowed. One held by another context, or
        // by a saved state while it is not current here, is refused.
        if (!dc->memory || (bitmap->selected > 0 && dc->state.bitmap != bitmap))
            return nullptr;
        Bitmap *old = dc->state.bitmap;
        SelectTyped(dc->state.bitmap, bitmap);
        // The old clip was made for the former bitmap and its size, so it is not carried over.
        dc->state.clip.reset();
        return old;
    }
    case OBJ_REGION:
        // For a region the return value is the clip status cast to a handle, not a former object.
        // It must not be selected back or deleted.
        return reinterpret_cast<HGDIOBJ>(static_cast<ULONG_PTR>(SelectClipRgn(handle, object_handle)));
    default:
        return nullptr;
    }
}

HGDIOBJ GetCurrentObject(HDC handle, UINT type)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr)
        return nullptr;
    switch (type) {
    case OBJ_PEN:
        return dc->state.pen;
    case OBJ_BRUSH:
        return dc->state.brush;
    case OBJ_FONT:
        return dc->state.font;
    case OBJ_PAL:
        return dc->state.palette;
    case OBJ_BITMAP:
        return dc->state.bitmap;
    default:
        return nullptr;
    }
}

DWORD GetObjectType(HGDIOBJ handle)
{
    Object *object = Lookup(handle);
    return object != nullptr ? object->type : 0;
}

// Frees an ordinary object that nothing holds. Contexts are refused because they need DeleteDC,
// which also gives up their holds.
BOOL DeleteObject(HGDIOBJ handle)
{
    Object *object = Lookup(handle);
    if (object == nullptr || object->type == OBJ_DC || object->type == OBJ_MEMDC)
        return FALSE;
    // Stock objects report success but stay alive, so callers may delete whatever SelectObject
    // returned without checking where it came from.
    if (object->stock)
        return TRUE;
    /* An object still selected into a context stays alive: deleting it would
     * leave the context drawing with freed memory. */
    if (object->selected > 0)
        return FALSE;
    Unregister(object);
    delete object;
    return TRUE;
}

// Copies the description of an object by its type. A null buffer returns the size needed; a buffer
// that is too small returns 0 and is left untouched.
int GetObject(HGDIOBJ handle, int size, LPVOID buffer)
{
    Object *object = Lookup(handle);
    if (object == nullptr)
        return 0;
    auto give = [&](const void *record, int record_size) {
        if (buffer == nullptr)
            return record_size;
        if (size < record_size)
            return 0;
        std::memcpy(buffer, record, static_cast<size_t>(record_size));
        return record_size;
    };
    switch (object->type) {
    case OBJ_PEN:
        return give(&static_cast<Pen *>(object)->pen, sizeof(LOGPEN));
    case OBJ_BRUSH:
        return give(&static_cast<Brush *>(object)->brush, sizeof(LOGBRUSH));
    case OBJ_FONT:
        return give(&static_cast<Font *>(object)->logfont, sizeof(LOGFONT));
    // A palette gives just its entry count as a 16-bit value. The entries come from
    // GetPaletteEntries.
    case OBJ_PAL: {
        WORD count = static_cast<WORD>(static_cast<Palette *>(object)->entries.size());
        return give(&count, sizeof(WORD));
    }
    case OBJ_BITMAP: {
        Bitmap *bitmap = static_cast<Bitmap *>(object);
        const Surface &s = bitmap->surface;
        DIBSECTION ds{};
        ds.dsBm.bmType = 0;
        ds.dsBm.bmWidth = s.width;
        ds.dsBm.bmHeight = s.height;
        // Device bitmaps report rows padded to 2 bytes, the layout GetBitmapBits writes, while a
        // DIB section reports its real stride because the caller may walk its bits.
        ds.dsBm.bmWidthBytes = bitmap->dib ? s.stride : ((s.width * s.bpp + 15) / 16) * 2;
        ds.dsBm.bmPlanes = 1;
        ds.dsBm.bmBitsPixel = static_cast<WORD>(s.bpp);
        ds.dsBm.bmBits = bitmap->dib ? s.bits : nullptr;
        // A DIB section gives the full DIBSECTION if there is room for it. With a smaller buffer
        // it falls back to the BITMAP part, so code that knows only BITMAP still works.
        if (bitmap->dib && (buffer == nullptr || size >= static_cast<int>(sizeof(DIBSECTION)))) {
            ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
            ds.dsBmih.biWidth = s.width;
            // The sign carries the row order: a negative height means the first row in memory is
            // the top one.
            ds.dsBmih.biHeight = s.topdown ? -s.height : s.height;
            ds.dsBmih.biPlanes = 1;
            ds.dsBmih.biBitCount = static_cast<WORD>(s.bpp);
            ds.dsBmih.biCompression = BI_RGB;
            ds.dsBmih.biSizeImage = static_cast<DWORD>(s.stride * s.height);
            ds.dsBmih.biClrUsed = s.bpp <= 8 ? (1u << s.bpp) : 0;
            return give(&ds, sizeof(DIBSECTION));
        }
        return give(&ds.dsBm, sizeof(BITMAP));
    }
    default:
        return 0;
    }
}

// A window's context comes from the installed provider. Null makes a new context without a
// surface, which the caller has to give back through ReleaseDC or DeleteDC.
HDC GetDC(HWND window)
{
    if (window != nullptr)
        return window_get_dc != nullptr ? window_get_dc(window, FALSE) : nullptr;
    return reinterpret_cast<HDC>(static_cast<HGDIOBJ>(NewDc(false)));
}

HDC GetWindowDC(HWND window)
{
    if (window != nullptr)
        return window_get_dc != nullptr ? window_get_dc(window, TRUE) : nullptr;
    return GetDC(nullptr);
}

// Memory contexts are refused with 0 and belong to DeleteDC.
int ReleaseDC(HWND window, HDC handle)
{
    Dc *dc = AsDc(handle);
    if (dc == nullptr || dc->memory)
        return 0;
    // A context made for a window goes back to the provider, which then decides its fate. Without
    // a provider or a window it is destroyed below.
    if (window != nullptr && window_release_dc != nullptr && dc->window != nullptr)
        return window_release_dc(window, handle);
    // The same order as in DeleteDC, without default_bitmap, which only memory contexts have.
    Unregister(dc);
    ReleaseState(dc->state);
    for (DcState &saved : dc->saved)
        ReleaseState(saved);
    delete dc;
    return 1;
}

BOOL GdiFlush(VOID) { return TRUE; }

/* ---- rectangles ---- */

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom)
{
    if (rect == nullptr)
        return FALSE;
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}

BOOL SetRectEmpty(LPRECT rect) { return SetRect(rect, 0, 0, 0, 0); }

BOOL CopyRect(LPRECT dest, const RECT *src)
{
    if (dest == nullptr || src == nullptr)
        return FALSE;
    *dest = *src;
    return TRUE;
}

// Null counts as empty, and so does a rectangle whose edges are swapped or meet.
BOOL IsRectEmpty(const RECT *rect) { return rect == nullptr || rect->right <= rect->left || rect->bottom <= rect->top; }

BOOL EqualRect(const RECT *a, const RECT *b)
{
    return a != nullptr && b != nullptr && a->left == b->left && a->top == b->top && a->right == b->right &&
           a->bottom == b->bottom;
}

// The right and bottom edges are outside, so rectangles that share an edge never both contain a
// point.
BOOL PtInRect(const RECT *rect, POINT p)
{
    return rect != nullptr && p.x >= rect->left && p.x < rect->right && p.y >= rect->top && p.y < rect->bottom;
}

BOOL OffsetRect(LPRECT rect, int x, int y)
{
    if (rect == nullptr)
        return FALSE;
    rect->left += x;
    rect->right += x;
    rect->top += y;
    rect->bottom += y;
    return TRUE;
}

// Moves each edge outward, so x = 2 widens the rectangle by 4. Negative values shrink it and can
// leave the edges swapped, which IsRectEmpty treats as empty.
BOOL InflateRect(LPRECT rect, int x, int y)
{
    if (rect == nullptr)
        return FALSE;
    rect->left -= x;
    rect->right += x;
    rect->top -= y;
    rect->bottom += y;
    return TRUE;
}

BOOL IntersectRect(LPRECT dest, const RECT *a, const RECT *b)
{
    if (dest == nullptr || a == nullptr || b == nullptr)
        return FALSE;
    // Worked out in a local first, so dest may be the same rectangle as a or b, as in GetClipBox.
    // Rectangles that only touch, such as 0..10 and 10..20, do not intersect, and dest is cleared.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) {
        *dest = RECT{0, 0, 0, 0};
        return FALSE;
    }
    *dest = r;
    return TRUE;
}

BOOL UnionRect(LPRECT dest, const RECT *a, const RECT *b)
{
    if (dest == nullptr || a == nullptr || b == nullptr)
        return FALSE;
    // An empty rectangle is left out of the union. Taking its corners into the minimum and maximum
    // would stretch the result towards a place that covers nothing.
    if (IsRectEmpty(a)) {
        *dest = IsRectEmpty(b) ? RECT{0, 0, 0, 0} : *b;
    } else if (IsRectEmpty(b)) {
        *dest = *a;
    } else {
        *dest = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                     std::max(a->bottom, b->bottom)};
    }
    return !IsRectEmpty(dest);
}

/* ---- global memory ---- */

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    if (bytes > kMaxGlobal)
        return nullptr;
    auto *block = new (std::nothrow) GlobalBlock;
    if (block == nullptr)
        return nullptr;
    block->size = bytes;
    // Zero bytes still allocate one, so a null pointer here always means that memory ran out. The
    // recorded size stays 0.
    block->data = static_cast<uint8_t *>((flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1)
                                                                 : std::malloc(bytes ? bytes : 1));
    if (block->data == nullptr) {
        delete block;
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(HandleLock());
    GlobalBlocks().insert(block);
    return block;
}

// Checks a handle against the set of blocks in the way Lookup does for objects, without following
// the pointer.
static GlobalBlock *AsBlock(HGLOBAL memory)
{
    std::lock_guard<std::mutex> guard(HandleLock());
    auto *block = static_cast<GlobalBlock *>(memory);
    return GlobalBlocks().count(block) ? block : nullptr;
}

// The handle stays the same, but the data may move. Pointers obtained from GlobalLock before the
// call have to be fetched again.
HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags)
{
    GlobalBlock *block = AsBlock(memory);
    if (block == nullptr || bytes > kMaxGlobal)
        return nullptr;
    auto *data = static_cast<uint8_t *>(std::realloc(block->data, bytes ? bytes : 1));
    // When realloc fails it leaves the old memory in place, so the block keeps its data and size
    // and the handle remains usable.
    if (data == nullptr)
        return nullptr;
    // Clears just the added part and needs the old size, so it runs before size is updated.
    // Growing from 100 to 160 bytes clears bytes 100 to 159.
    if ((flags & GMEM_ZEROINIT) && bytes > block->size)
        std::memset(data + block->size, 0, bytes - block->size);
    block->data = data;
    block->size = bytes;
    return block;
}

LPVOID GlobalLock(HGLOBAL memory)
{
    GlobalBlock *block = AsBlock(memory);
    if (block == nullptr)
        return nullptr;
    // Only a count for GlobalUnlock to report. GlobalReAlloc and GlobalFree do not look at it.
    ++block->locks;
    return block->data;
}

BOOL GlobalUnlock(HGLOBAL memory)
{
    GlobalBlock *block = AsBlock(memory);
    if (block == nullptr || block->locks == 0)
        return FALSE;
    // True while locks remain. The final unlock returns FALSE, the same as a bad handle or a block
    // that was not locked, so FALSE alone does not mean an error.
    return --block->locks > 0;
}

SIZE_T GlobalSize(HGLOBAL memory)
{
    GlobalBlock *block = AsBlock(memory);
    return block != nullptr ? block->size : 0;
}

// Returns null on success and the handle itself on failure, the reverse of what a pointer result
// usually suggests.
HGLOBAL GlobalFree(HGLOBAL memory)
{
    GlobalBlock *block = AsBlock(memory);
    if (block == nullptr)
        return memory;
    {
        std::lock_guard<std::mutex> guard(HandleLock());
        // Removed from the set before the memory goes, so a later call with this handle is turned
        // away. The lock is released before freeing.
        GlobalBlocks().erase(block);
    }
    std::free(block->data);
    delete block;
    return nullptr;
}

/* ---- test hooks ---- */

void GdiTestFailDcCreation(int count)
{
    std::lock_guard<std::mutex> guard(HandleLock());
    // Replaces a count left from earlier instead of adding to it, so passing 0 switches the
    // failures off.
    fail_dc_creation = count;
}

void GdiTestFailDibSections(int count)
{
    std::lock_guard<std::mutex> guard(HandleLock());
    fail_dib_sections = count;
}

// Counts registered objects that are not stock, contexts included. The placeholder bitmap of a
// memory context is marked stock, so such a context adds one and not two. A test can compare the
// number before and after to find leaks.
int GdiTestLiveObjects(void)
{
    Stocks();
    std::lock_guard<std::mutex> guard(HandleLock());
    int count = 0;
    for (Object *object : Live())
        if (!object->stock)
            ++count;
    return count;
}

// Counts blocks not yet passed to GlobalFree, whether locked or not.
int GdiTestLiveGlobalBlocks(void)
{
    std::lock_guard<std::mutex> guard(HandleLock());
    return static_cast<int>(GlobalBlocks().size());
}

} // extern "C"
