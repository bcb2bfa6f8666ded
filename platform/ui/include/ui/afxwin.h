/* The dialog-based class library the programs are written on: strings and
 * geometry, the application, windows with message maps, dialogs with dialog
 * data exchange, the standard controls, drawing contexts and GDI objects,
 * menus. Thin classes over ui/winuser.h and ui/wingdi.h.
 *
 * Message routing: every window message reaches the attached object's
 * WindowProc. Commands (ON_COMMAND, ON_BN_CLICKED, ON_CBN_SELCHANGE, ...),
 * notifications (ON_NOTIFY) and program messages (ON_MESSAGE,
 * ON_REGISTERED_MESSAGE) go through the class's message map; the window
 * messages go to the virtual handlers (OnTimer, OnPaint, OnLButtonDown, ...),
 * whose base versions do the default handling, so their ON_WM_ entries only
 * document the map. PreTranslateMessage of the target window and its parents
 * sees queued and input messages before they are dispatched. */
#ifndef ORV_UI_AFXWIN_H
#define ORV_UI_AFXWIN_H

#include <bit>
#include <cstdarg>
#include <string>

#include "ui/commctrl.h"
#include "ui/commdlg.h"
#include "ui/winbase.h"
#include "ui/wingdi.h"
#include "ui/winuser.h"

#define afx_msg
#define AFXAPI
/* Wraps window-system handles in C++ objects whose inline methods mostly pass the stored handle to
   the global function of the same name. GDI objects and menus delete what they hold when
   destroyed, so they cannot be copied, while the FromHandle functions lead back from a bare handle
   to an object. Message map macros build one static table per class, linked to the table of its
   base, and the entries carry handlers in a single generic pointer type plus a code for the real
   signature. Dialogs move values between controls and members through one exchange object that
   carries the direction. */
#define DECLARE_DYNAMIC(c)
#define IMPLEMENT_DYNAMIC(c, b)
#define DECLARE_DYNCREATE(c)
#define IMPLEMENT_DYNCREATE(c, b)
/* The arguments vanish in preprocessing and are never evaluated, so an expression with a side
   effect must not be placed here. */
#define TRACE(...) ((void)0)
/* Like TRACE, this drops its argument unevaluated; a call that has to happen belongs in VERIFY. */
#define ASSERT(x) ((void)0)
/* Evaluates x and discards the result, so the call inside still runs but a failure goes unnoticed. */
#define VERIFY(x) ((void)(x))

/* ---- strings ---- */

class UIAPI CString {
public:
    CString() = default;
    /* A null pointer becomes the empty string, because building a std::string from null is
       undefined. The assignment, append and comparison functions below treat null the same way. */
    CString(const char *s) : s_(s != nullptr ? s : "") {}
    /* Copies exactly n bytes, embedded zeros included, so s must have n readable bytes. n must not
       be negative: the cast would make -1 an enormous length. */
    CString(const char *s, int n) : s_(s != nullptr ? std::string(s, static_cast<size_t>(n)) : std::string()) {}
    /* A zero or negative count gives the empty string; CString('-', 3) gives "---". */
    CString(char c, int n = 1) : s_(static_cast<size_t>(n > 0 ? n : 0), c) {}
    CString(const std::string &s) : s_(s) {}
    int GetLength() const { return static_cast<int>(s_.size()); }
    BOOL IsEmpty() const { return s_.empty(); }
    void Empty() { s_.clear(); }
    /* Bounds are checked by at(), which throws std::out_of_range. For "abc" the valid indexes are
       0 to 2; 3 throws, and so does -1, since the cast makes it huge. SetAt and the index operator
       behave alike. */
    char GetAt(int i) const { return s_.at(static_cast<size_t>(i)); }
    void SetAt(int i, char c) { s_.at(static_cast<size_t>(i)) = c; }
    char operator[](int i) const { return GetAt(i); }
    /* The pointer belongs to this string and holds only until the string is changed or destroyed,
       so it must not be kept from a temporary. */
    operator LPCSTR() const { return s_.c_str(); }
    /* Needed where no conversion to LPCSTR takes place, as among the variable arguments of Format:
       a %s there wants GetString(), not the object. */
    LPCSTR GetString() const { return s_.c_str(); }
    const std::string &str() const { return s_; }
    CString &operator=(const char *s)
    {
        s_ = s != nullptr ? s : "";
        return *this;
    }
    CString &operator+=(const CString &o)
    {
        s_ += o.s_;
        return *this;
    }
    CString &operator+=(const char *o)
    {
        /* The conditional is evaluated first and its result appended, so null appends nothing. */
        s_ += o != nullptr ? o : "";
        return *this;
    }
    CString &operator+=(char c)
    {
        s_ += c;
        return *this;
    }
    friend CString operator+(const CString &a, const CString &b) { return CString(a.s_ + b.s_); }
    friend CString operator+(const CString &a, const char *b) { return CString(a.s_ + (b != nullptr ? b : "")); }
    /* The parentheses matter: without them the + would bind to the "" branch alone, and a non-null
       a would come back without b. */
    friend CString operator+(const char *a, const CString &b) { return CString((a != nullptr ? a : "") + b.s_); }
    friend bool operator==(const CString &a, const CString &b) { return a.s_ == b.s_; }
    /* Null counts as empty here, so an empty string compares equal to a null pointer. */
    friend bool operator==(const CString &a, const char *b) { return a.s_ == (b != nullptr ? b : ""); }
    friend bool operator!=(const CString &a, const CString &b) { return a.s_ != b.s_; }
    friend bool operator!=(const CString &a, const char *b) { return !(a == b); }
    friend bool operator<(const CString &a, const CString &b) { return a.s_ < b.s_; }
    /* Compares byte by byte, without regard to locale, and gives a negative, zero or positive
       number. Only the sign has a meaning. */
    int Compare(LPCSTR o) const { return s_.compare(o != nullptr ? o : ""); }
    int CompareNoCase(LPCSTR o) const;
    /* The attribute makes the compiler check the arguments against the format. The object itself
       counts as argument 1, hence format 2 and first value 3. */
    void Format(LPCSTR format, ...) __attribute__((format(printf, 2, 3)));
    /* The 0 says that only the format string can be checked, as a va_list hides its values. */
    void FormatV(LPCSTR format, va_list args) __attribute__((format(printf, 2, 0)));
    BOOL LoadString(UINT id);
    /* Asking for more than there is gives the whole string: Left(10) of "abc" is "abc". A negative
       count is raised to 0 first, since the cast would otherwise turn it into a huge count and
       return everything. */
    CString Left(int n) const { return CString(s_.substr(0, static_cast<size_t>(n < 0 ? 0 : n))); }
    CString Right(int n) const;
    CString Mid(int first, int n = -1) const;
    int Find(char c, int start = 0) const;
    int Find(LPCSTR sub, int start = 0) const;
    int ReverseFind(char c) const;
    CString &MakeUpper();
    CString &MakeLower();
    CString &TrimLeft();
    CString &TrimRight();
    /* Both steps change this same object and return it, so the result refers to the string itself,
       not to a trimmed copy. */
    CString &Trim() { return TrimLeft().TrimRight(); }
    int Replace(LPCSTR from, LPCSTR to);
    int Remove(char c);
    LPSTR GetBuffer(int min_length);
    LPSTR GetBufferSetLength(int length);
    void ReleaseBuffer(int length = -1);

private:
    /* The length is stored apart from the text, so a zero byte may sit inside. GetLength counts
       past it, while code reading the plain pointer stops there. */
    std::string s_;
};

/* ---- geometry ---- */

class CSize : public tagSIZE {
public:
    CSize() : tagSIZE{0, 0} {}
    CSize(int x, int y) : tagSIZE{x, y} {}
    /* Implicit on purpose of use: functions such as GetTextExtent fill a plain SIZE and return it
       as a CSize. */
    CSize(SIZE s) : tagSIZE(s) {}
    bool operator==(const SIZE &o) const { return cx == o.cx && cy == o.cy; }
    bool operator!=(const SIZE &o) const { return !(*this == o); }
};

/* Adds no data to the plain point structure, so an object can be handed directly to functions that
   read or fill a POINT. */
class CPoint : public tagPOINT {
public:
    CPoint() : tagPOINT{0, 0} {}
    CPoint(int px, int py) : tagPOINT{px, py} {}
    CPoint(POINT p) : tagPOINT(p) {}
    /* Unpacks a mouse message's parameter with sign: a low word of 0xFFF6 gives x = -10, as
       happens left of the primary screen. It is explicit so that an ordinary integer does not
       silently become a point. */
    explicit CPoint(LPARAM lp) : tagPOINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)} {}
    void Offset(int dx, int dy)
    {
        x += dx;
        y += dy;
    }
    CPoint operator-(const POINT &o) const { return CPoint(x - o.x, y - o.y); }
    CPoint operator+(const POINT &o) const { return CPoint(x + o.x, y + o.y); }
    bool operator==(const POINT &o) const { return x == o.x && y == o.y; }
    bool operator!=(const POINT &o) const { return !(*this == o); }
    /* Lets the object be passed where a pointer is wanted, as in ClientToScreen(point). The callee
       then writes its result into this very object. */
    operator LPPOINT() { return this; }
};

/* Right and bottom lie just outside the rectangle, so width is a plain subtraction: left 10 and
   right 15 cover the five columns 10 to 14. */
class CRect : public tagRECT {
public:
    CRect() : tagRECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : tagRECT{l, t, r, b} {}
    CRect(const RECT &r) : tagRECT(r) {}
    /* Takes an origin and a size, not two corners: point (10, 20) with size (30, 40) gives the
       edges 10, 20, 40, 60. */
    CRect(POINT p, SIZE s) : tagRECT{p.x, p.y, p.x + s.cx, p.y + s.cy} {}
    /* Negative while left lies beyond right, as after dragging a selection leftwards;
       NormalizeRect is the method to call before relying on the sign. */
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CSize Size() const { return CSize(Width(), Height()); }
    CPoint TopLeft() const { return CPoint(left, top); }
    CPoint BottomRight() const { return CPoint(right, bottom); }
    /* Integer division drops the fraction towards zero, so edges 0 and 5 give a centre of 2. */
    CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
    BOOL IsRectEmpty() const { return ::IsRectEmpty(this); }
    /* The left and top edges count as inside, the right and bottom edges do not, so a point on the
       border of two adjoining rectangles belongs to just one. */
    BOOL PtInRect(POINT p) const { return ::PtInRect(this, p); }
    void SetRect(int l, int t, int r, int b) { ::SetRect(this, l, t, r, b); }
    void SetRectEmpty() { ::SetRectEmpty(this); }
    void OffsetRect(int dx, int dy) { ::OffsetRect(this, dx, dy); }
    void OffsetRect(POINT p) { ::OffsetRect(this, p.x, p.y); }
    void InflateRect(int dx, int dy) { ::InflateRect(this, dx, dy); }
    /* Works by inflating with negated amounts. Both opposite edges move, so DeflateRect(2, 3)
       makes the rectangle 4 narrower and 6 lower. */
    void DeflateRect(int dx, int dy) { ::InflateRect(this, -dx, -dy); }
    void NormalizeRect();
    BOOL IntersectRect(LPCRECT a, LPCRECT b) { return ::IntersectRect(this, a, b); }
    BOOL UnionRect(LPCRECT a, LPCRECT b) { return ::UnionRect(this, a, b); }
    bool operator==(const RECT &o) const { return ::EqualRect(this, &o) != 0; }
    bool operator!=(const RECT &o) const { return !(*this == o); }
    operator LPRECT() { return this; }
    /* A const rectangle converts only to a read-only pointer, so it cannot be passed to a function
       that fills its argument. */
    operator LPCRECT() const { return this; }
};

/* ---- GDI objects ---- */

class CDC;

/* Owns one GDI handle. Copying is disabled because two objects with the same handle would both
   delete it. The derived classes only add ways to create a handle, and they pass it to Attach. */
class UIAPI CGdiObject {
public:
    CGdiObject() = default;
    /* Covers all the derived kinds, which need no destructor of their own. GDI does not delete an
       object that is still selected into a context, so select the previous one back before this
       runs. */
    virtual ~CGdiObject() { DeleteObject(); }
    CGdiObject(const CGdiObject &) = delete;
    CGdiObject &operator=(const CGdiObject &) = delete;
    HGDIOBJ m_hObject = nullptr;
    operator HGDIOBJ() const { return m_hObject; }
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    BOOL Attach(HGDIOBJ object);
    HGDIOBJ Detach();
    BOOL DeleteObject();
    int GetObject(int size, LPVOID buffer) const { return ::GetObject(m_hObject, size, buffer); }
    BOOL CreateStockObject(int index);
};

class UIAPI CPen : public CGdiObject {
public:
    CPen() = default;
    /* The constructor has no way to return failure; test GetSafeHandle() for null when it matters.
       The brush constructor works the same way. */
    CPen(int style, int width, COLORREF color) { CreatePen(style, width, color); }
    /* A failed creation hands a null handle to Attach, so Attach's result is the caller's only
       report. The other Create and Load functions follow this pattern. */
    BOOL CreatePen(int style, int width, COLORREF color) { return Attach(::CreatePen(style, width, color)); }
    operator HPEN() const { return m_hObject; }
    static CPen *FromHandle(HPEN pen);
};

class UIAPI CBrush : public CGdiObject {
public:
    CBrush() = default;
    /* Explicit because a COLORREF is just an integer, which would otherwise turn into a brush
       wherever one is expected. */
    explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
    BOOL CreateSolidBrush(COLORREF color) { return Attach(::CreateSolidBrush(color)); }
    /* The system colour is read once, here. The brush keeps that colour if the user's scheme
       changes, so it must be created again on a settings change. */
    BOOL CreateSysColorBrush(int index) { return Attach(::CreateSolidBrush(::GetSysColor(index))); }
    operator HBRUSH() const { return m_hObject; }
    static CBrush *FromHandle(HBRUSH brush);
};

class UIAPI CFont : public CGdiObject {
public:
    BOOL CreateFontIndirect(const LOGFONT *font) { return Attach(::CreateFontIndirect(font)); }
    BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic, BYTE underline,
                    BYTE strikeout, BYTE charset, BYTE out_precision, BYTE clip_precision, BYTE quality,
                    BYTE pitch_and_family, LPCSTR face)
    {
        return Attach(::CreateFont(height, width, escapement, orientation, weight, italic, underline, strikeout,
                                   charset, out_precision, clip_precision, quality, pitch_and_family, face));
    }
    /* Height in tenths of a point at 96 pixels an inch. */
    BOOL CreatePointFont(int tenths, LPCSTR face, CDC *dc = nullptr);
    int GetLogFont(LOGFONT *font) const { return ::GetObject(m_hObject, sizeof(LOGFONT), font); }
    operator HFONT() const { return m_hObject; }
    static CFont *FromHandle(HFONT font);
};

class UIAPI CBitmap : public CGdiObject {
public:
    /* The number is wrapped as a resource identifier, so id is the resource's number and not an
       index or a name. */
    BOOL LoadBitmap(UINT id) { return Attach(::LoadBitmap(nullptr, MAKEINTRESOURCE(id))); }
    BOOL CreateBitmap(int w, int h, UINT planes, UINT bpp, const void *bits)
    {
        return Attach(::CreateBitmap(w, h, planes, bpp, bits));
    }
    BOOL CreateCompatibleBitmap(CDC *dc, int w, int h);
    int GetBitmap(BITMAP *bm) const { return ::GetObject(m_hObject, sizeof(BITMAP), bm); }
    operator HBITMAP() const { return m_hObject; }
    static CBitmap *FromHandle(HBITMAP bitmap);
};

class UIAPI CRgn : public CGdiObject {
public:
    BOOL CreateRectRgn(int l, int t, int r, int b) { return Attach(::CreateRectRgn(l, t, r, b)); }
    BOOL CreateRectRgnIndirect(LPCRECT r) { return Attach(::CreateRectRgnIndirect(r)); }
    /* The last two arguments are the width and height of the corner ellipse, that is twice the
       corner radius: w = 10 rounds by 5. */
    BOOL CreateRoundRectRgn(int l, int t, int r, int b, int w, int h) { return Attach(::CreateRoundRectRgn(l, t, r, b, w, h)); }
    BOOL CreateEllipticRgn(int l, int t, int r, int b) { return Attach(::CreateEllipticRgn(l, t, r, b)); }
    /* count is the size of data in bytes, not the number of rectangles in it. */
    BOOL CreateFromData(const void *transform, int count, const RGNDATA *data)
    {
        return Attach(::ExtCreateRegion(transform, static_cast<DWORD>(count), data));
    }
    /* The result goes into the region this object already holds, so create one first, for instance
       an empty rectangle. a must not be null; b may be, for a mode such as RGN_COPY that reads one
       source. The return value tells the kind of region that resulted, with ERROR on failure. */
    int CombineRgn(CRgn *a, CRgn *b, int mode) { return ::CombineRgn(m_hObject, a->m_hObject, b != nullptr ? b->m_hObject : nullptr, mode); }
    /* Copies the shape, not the handle, so both objects stay independent owners. This one must
       hold a region beforehand, as for CombineRgn. */
    int CopyRgn(CRgn *src) { return ::CombineRgn(m_hObject, src->m_hObject, nullptr, RGN_COPY); }
    BOOL PtInRegion(int x, int y) const { return ::PtInRegion(m_hObject, x, y); }
    BOOL PtInRegion(POINT p) const { return ::PtInRegion(m_hObject, p.x, p.y); }
    int OffsetRgn(int x, int y) { return ::OffsetRgn(m_hObject, x, y); }
    int GetRgnBox(LPRECT r) const { return ::GetRgnBox(m_hObject, r); }
    operator HRGN() const { return m_hObject; }
    static CRgn *FromHandle(HRGN region);
};

class UIAPI CPalette : public CGdiObject {
public:
    operator HPALETTE() const { return m_hObject; }
    static CPalette *FromHandle(HPALETTE palette);
};

/* ---- drawing contexts ---- */

class CWnd;

/* Wraps a device context handle. How the context was obtained decides how it must be given back,
   which is why the paint and client classes have destructors of their own. Attributes and selected
   objects live in the system's context, not here, so two wrappers of one handle share them. */
class UIAPI CDC {
public:
    CDC() = default;
    virtual ~CDC();
    CDC(const CDC &) = delete;
    CDC &operator=(const CDC &) = delete;
    HDC m_hDC = nullptr;
    operator HDC() const { return m_hDC; }
    HDC GetSafeHdc() const { return m_hDC; }
    static CDC *FromHandle(HDC dc);
    BOOL Attach(HDC dc);
    HDC Detach();
    /* A null dc gives a memory context compatible with the screen. Such a context starts with a
       one-pixel monochrome bitmap, so select a real bitmap before drawing into it. */
    BOOL CreateCompatibleDC(CDC *dc) { return Attach(::CreateCompatibleDC(dc != nullptr ? dc->m_hDC : nullptr)); }
    BOOL DeleteDC();

    /* Gives the object that was selected before. Keep it and select it back before the new pen is
       destroyed; the overloads for brushes, fonts and bitmaps call for the same care. */
    CPen *SelectObject(CPen *pen);
    CBrush *SelectObject(CBrush *brush);
    CFont *SelectObject(CFont *font);
    CBitmap *SelectObject(CBitmap *bitmap);
    CGdiObject *SelectObject(CGdiObject *object);
    HGDIOBJ SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }
    CGdiObject *SelectStockObject(int index);
    CPalette *SelectPalette(CPalette *palette, BOOL background);
    /* Has an effect only after SelectPalette has put a palette into the context. */
    UINT RealizePalette() { return ::RealizePalette(m_hDC); }
    CFont *GetCurrentFont() const { return CFont::FromHandle(::GetCurrentObject(m_hDC, OBJ_FONT)); }

    /* Returns the previous colour, so that a caller drawing in a shared context can put it back.
       SetBkColor, SetBkMode and SetStretchBltMode likewise return the old setting. */
    COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
    COLORREF GetTextColor() const { return ::GetTextColor(m_hDC); }
    COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
    COLORREF GetBkColor() const { return ::GetBkColor(m_hDC); }
    int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
    int SetStretchBltMode(int mode) { return ::SetStretchBltMode(m_hDC, mode); }
    int GetDeviceCaps(int index) const { return ::GetDeviceCaps(m_hDC, index); }
    int SaveDC() { return ::SaveDC(m_hDC); }
    /* Takes the number SaveDC gave, or -1 for the latest save. Going back to an older level
       discards the saves made after it. */
    BOOL RestoreDC(int saved) { return ::RestoreDC(m_hDC, saved); }
    /* A null region removes the clipping altogether. The context works on a copy, so the caller
       still owns the region and may delete it. */
    int SelectClipRgn(CRgn *region) { return ::SelectClipRgn(m_hDC, region != nullptr ? region->m_hObject : nullptr); }
    /* Can only shrink the drawing area. To widen it again, enclose the work in SaveDC and
       RestoreDC or select a new region. */
    int IntersectClipRect(LPCRECT r) { return ::IntersectClipRect(m_hDC, r->left, r->top, r->right, r->bottom); }
    /* Gives the old origin, so a caller can shift the drawing and later restore it with a second
       call. */
    CPoint SetViewportOrg(int x, int y)
    {
        /* Zeroed first, so a failed call returns (0, 0) and not stray values. MoveTo does the
           same. */
        POINT old{};
        ::SetViewportOrgEx(m_hDC, x, y, &old);
        return old;
    }

    /* src may be null for raster operations that use no source, such as BLACKNESS; copying
       operations need one. */
    BOOL BitBlt(int x, int y, int w, int h, CDC *src, int sx, int sy, DWORD rop)
    {
        return ::BitBlt(m_hDC, x, y, w, h, src != nullptr ? src->m_hDC : nullptr, sx, sy, rop);
    }
    BOOL StretchBlt(int x, int y, int w, int h, CDC *src, int sx, int sy, int sw, int sh, DWORD rop)
    {
        /* Source and destination sizes are separate. When they differ, the mode set by
           SetStretchBltMode decides how pixels are merged or repeated. */
        return ::StretchBlt(m_hDC, x, y, w, h, src != nullptr ? src->m_hDC : nullptr, sx, sy, sw, sh, rop);
    }
    BOOL PatBlt(int x, int y, int w, int h, DWORD rop) { return ::PatBlt(m_hDC, x, y, w, h, rop); }
    void FillRect(LPCRECT r, CBrush *brush) { ::FillRect(m_hDC, r, brush != nullptr ? brush->m_hObject : nullptr); }
    void FillSolidRect(LPCRECT r, COLORREF c);
    /* Takes width and height, unlike the rectangle overload: (10, 10, 5, 5) becomes the edges 10,
       10, 15, 15 before being passed on. */
    void FillSolidRect(int x, int y, int w, int h, COLORREF c)
    {
        RECT r{x, y, x + w, y + h};
        FillSolidRect(&r, c);
    }
    void FrameRect(LPCRECT r, CBrush *brush) { ::FrameRect(m_hDC, r, brush != nullptr ? brush->m_hObject : nullptr); }
    void Draw3dRect(LPCRECT r, COLORREF top_left, COLORREF bottom_right);
    /* The rectangle is not const because the BF_ADJUST flag shrinks it to the area inside the
       edge. */
    BOOL DrawEdge(LPRECT r, UINT edge, UINT flags) { return ::DrawEdge(m_hDC, r, edge, flags); }
    /* Drawn by inverting pixels, so a second call with the same rectangle removes it. An unmatched
       call leaves marks; InvertRect toggles in the same way. */
    void DrawFocusRect(LPCRECT r) { ::DrawFocusRect(m_hDC, r); }
    void InvertRect(LPCRECT r) { ::InvertRect(m_hDC, r); }
    /* n may be -1 for zero-terminated text. With DT_CALCRECT nothing is drawn and r receives the
       size needed, hence the writable pointer. */
    int DrawText(LPCSTR text, int n, LPRECT r, UINT format) { return ::DrawText(m_hDC, text, n, r, format); }
    int DrawText(const CString &text, LPRECT r, UINT format) { return ::DrawText(m_hDC, text, text.GetLength(), r, format); }
    /* prefix decides about the ampersand: TRUE makes it underline the next character, FALSE draws
       it as it is. With n = 0 the text must end in a zero, since the length is then worked out
       from it. */
    BOOL DrawState(CPoint p, CSize s, LPCSTR text, UINT flags, BOOL prefix = TRUE, int n = 0, CBrush *brush = nullptr)
    {
        return ::DrawState(m_hDC, brush != nullptr ? brush->m_hObject : nullptr, nullptr,
                           reinterpret_cast<LPARAM>(text), static_cast<WPARAM>(n), p.x, p.y, s.cx, s.cy,
                           flags | (prefix ? DST_PREFIXTEXT : DST_TEXT));
    }
    /* bitmap must not be null, as its handle is read without a test; brush may be left out. */
    BOOL DrawState(CPoint p, CSize s, CBitmap *bitmap, UINT flags, CBrush *brush = nullptr)
    {
        return ::DrawState(m_hDC, brush != nullptr ? brush->m_hObject : nullptr, nullptr,
                           reinterpret_cast<LPARAM>(bitmap->m_hObject), 0, p.x, p.y, s.cx, s.cy, flags | DST_BITMAP);
    }
    BOOL TextOut(int x, int y, LPCSTR text, int n) { return ::TextOut(m_hDC, x, y, text, n); }
    BOOL TextOut(int x, int y, const CString &text) { return ::TextOut(m_hDC, x, y, text, text.GetLength()); }
    CSize GetTextExtent(LPCSTR text, int n) const
    {
        /* Starts at zero, so a failed measurement yields an empty size. */
        SIZE s{0, 0};
        ::GetTextExtentPoint32(m_hDC, text, n, &s);
        return s;
    }
    /* Measures with the font selected at the moment, so select the drawing font first. Line breaks
       are not honoured; DrawText with DT_CALCRECT measures several lines. */
    CSize GetTextExtent(const CString &text) const { return GetTextExtent(text, text.GetLength()); }
    BOOL GetTextMetrics(LPTEXTMETRIC tm) const { return ::GetTextMetrics(m_hDC, tm); }
    CPoint MoveTo(int x, int y)
    {
        POINT old{};
        ::MoveToEx(m_hDC, x, y, &old);
        return old;
    }
    CPoint MoveTo(POINT p) { return MoveTo(p.x, p.y); }
    /* Draws from the current position, set by MoveTo or by the last LineTo, and leaves the end
       pixel itself unpainted. */
    BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
    BOOL LineTo(POINT p) { return ::LineTo(m_hDC, p.x, p.y); }
    /* The current pen draws the outline and the current brush fills the inside. The right and
       bottom edges are excluded, as in CRect. */
    BOOL Rectangle(int l, int t, int r, int b) { return ::Rectangle(m_hDC, l, t, r, b); }
    BOOL Rectangle(LPCRECT r) { return ::Rectangle(m_hDC, r->left, r->top, r->right, r->bottom); }
    BOOL RoundRect(int l, int t, int r, int b, int w, int h) { return ::RoundRect(m_hDC, l, t, r, b, w, h); }
    BOOL RoundRect(LPCRECT r, POINT p) { return ::RoundRect(m_hDC, r->left, r->top, r->right, r->bottom, p.x, p.y); }
    BOOL Ellipse(LPCRECT r) { return ::Ellipse(m_hDC, r->left, r->top, r->right, r->bottom); }
    COLORREF SetPixel(int x, int y, COLORREF c) { return ::SetPixel(m_hDC, x, y, c); }
    COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }
    BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
    /* Both pointers must be valid, unlike in FillRect and FrameRect, which accept a null brush
       object. */
    BOOL FillRgn(CRgn *region, CBrush *brush) { return ::FillRgn(m_hDC, region->m_hObject, brush->m_hObject); }
    /* mesh is untyped because mode decides its contents: GRADIENT_TRIANGLE takes triangles, the
       other modes rectangles. Both refer to vertices by index, so indexes must stay below nv. */
    BOOL GradientFill(TRIVERTEX *v, ULONG nv, void *mesh, ULONG nm, ULONG mode)
    {
        return ::GradientFill(m_hDC, v, nv, mesh, nm, mode);
    }
};

class UIAPI CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd *window);
    ~CPaintDC() override;
    /* Its rcPaint member names the area that needs painting, which lets a handler skip the rest. */
    PAINTSTRUCT m_ps{};

protected:
    HWND m_hWnd = nullptr;
};

class UIAPI CClientDC : public CDC {
public:
    explicit CClientDC(CWnd *window);
    ~CClientDC() override;

protected:
    HWND m_hWnd = nullptr;
};

class UIAPI CWindowDC : public CClientDC {
public:
    explicit CWindowDC(CWnd *window) : CClientDC(window) {}
};

/* ---- menus ---- */

class UIAPI CMenu {
public:
    CMenu() = default;
    /* Destroying a menu also destroys its submenus. A menu whose handle has passed to another
       owner, such as a window, must be detached first. */
    virtual ~CMenu() { DestroyMenu(); }
    CMenu(const CMenu &) = delete;
    CMenu &operator=(const CMenu &) = delete;
    HMENU m_hMenu = nullptr;
    operator HMENU() const { return m_hMenu; }
    HMENU GetSafeHmenu() const { return m_hMenu; }
    static CMenu *FromHandle(HMENU menu);
    BOOL Attach(HMENU menu);
    HMENU Detach();
    /* The loaded resource is a menu bar. For a context menu, pass on its popup, usually
       GetSubMenu(0), and not the bar. */
    BOOL LoadMenu(UINT id) { return Attach(::LoadMenu(nullptr, MAKEINTRESOURCE(id))); }
    BOOL CreatePopupMenu() { return Attach(::CreatePopupMenu()); }
    BOOL DestroyMenu();
    /* The submenu still belongs to this menu and dies with it, so the returned object is of no use
       once the parent is destroyed. */
    CMenu *GetSubMenu(int position) const { return FromHandle(::GetSubMenu(m_hMenu, position)); }
    /* A failed count of -1 turns into 4294967295 here, so an invalid menu must be ruled out before
       this is used as a loop limit. */
    UINT GetMenuItemCount() const { return static_cast<UINT>(::GetMenuItemCount(m_hMenu)); }
    /* Gives (UINT)-1 for an entry that opens a submenu, since such an entry has no command number. */
    UINT GetMenuItemID(int position) const { return ::GetMenuItemID(m_hMenu, position); }
    UINT GetMenuState(UINT item, UINT flags) const { return ::GetMenuState(m_hMenu, item, flags); }
    /* With MF_POPUP the id argument carries a submenu handle, hence its pointer-sized type. The
       defaults let AppendMenu(MF_SEPARATOR) stand alone. */
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCSTR text = nullptr) { return ::AppendMenu(m_hMenu, flags, id, text); }
    UINT EnableMenuItem(UINT item, UINT flags) { return ::EnableMenuItem(m_hMenu, item, flags); }
    UINT CheckMenuItem(UINT item, UINT flags) { return ::CheckMenuItem(m_hMenu, item, flags); }
    BOOL SetDefaultItem(UINT item, BOOL by_position = FALSE) { return ::SetMenuDefaultItem(m_hMenu, item, by_position); }
    /* The order of the last two arguments differs from the global function, which wants
       by_position before the flags. */
    UINT GetDefaultItem(UINT flags, BOOL by_position = FALSE) { return ::GetMenuDefaultItem(m_hMenu, by_position, flags); }
    BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd *owner, LPCRECT rect = nullptr);
};

/* ---- message maps ---- */

class CCmdTarget;
/* One storage type for handlers of every signature. A stored pointer must be cast back to the type
   its AfxSig value names before it is called; calling it as it stands is right only for handlers
   without arguments or result. */
typedef void (CCmdTarget::*AFX_PMSG)();

/* Tells the dispatcher which signature the stored pointer really has. A new signature needs a
   value here, a macro that writes it and a matching case where entries are called. Zero is kept
   for the closing entry. */
enum AfxSig {
    AfxSig_end = 0,
    AfxSig_vv,       /* void (void): commands and control notifications */
    AfxSig_vw,       /* void (UINT): command ranges, the id */
    AfxSig_lwl,      /* LRESULT (WPARAM, LPARAM): ON_MESSAGE */
    AfxSig_vNMHDRpl, /* void (NMHDR *, LRESULT *): ON_NOTIFY */
    AfxSig_bv,       /* BOOL (void): ON_COMMAND_EX-like, handled when TRUE */
};

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;
    /* First and last id form an inclusive range; an entry for a single control puts the same
       number in both. */
    UINT nID;
    UINT nLastID;
    UINT_PTR nSig;
    AFX_PMSG pfn;
    /* The table is static while a registered number is known only at run time. Storing the
       variable's address keeps the entry right even if the variable is set after the table was
       built. */
    const UINT *pRegistered; /* ON_REGISTERED_MESSAGE: the message number's variable */
};

/* Links a class's entries to those of its base, so a search can continue upwards when nothing
   matches. */
struct AFX_MSGMAP {
    /* A function, not a pointer to the base's map, so no map has to exist before another: each is
       built when its function is first called. */
    const AFX_MSGMAP *(*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY *lpEntries;
};

/* Ends with protected access in force, so members declared after it need their own access label.
   The class must descend from CCmdTarget, whose virtual function is overridden here. */
#define DECLARE_MESSAGE_MAP()                                                                                         \
protected:                                                                                                            \
    static const AFX_MSGMAP *GetThisMessageMap();                                                                     \
    const AFX_MSGMAP *GetMessageMap() const override;

/* Opens a function body and a table inside it that END_MESSAGE_MAP closes, so only entry macros
   may stand between the two. The entry macros rely on the name ThisClass; the sizeof counts as a
   use of it when a map has no entries. */
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                                        \
    const AFX_MSGMAP *theClass::GetMessageMap() const { return GetThisMessageMap(); }                               \
    const AFX_MSGMAP *theClass::GetThisMessageMap()                                                                  \
    {                                                                                                                 \
        typedef theClass ThisClass;                                                                                   \
        typedef baseClass TheBaseClass;                                                                               \
        static_cast<void>(sizeof(ThisClass));                                                                         \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {
/* The entry marked AfxSig_end closes the table, as no count is stored. Both table and map are
   static because callers keep using the returned pointer after the function ends. */
#define END_MESSAGE_MAP()                                                                                             \
    { 0, 0, 0, 0, AfxSig_end, nullptr, nullptr }                                                                      \
    }                                                                                                                 \
    ;                                                                                                                 \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]};                   \
    return &messageMap;                                                                                               \
    }

/* The innermost cast picks the overload without arguments and rejects a wrong signature at compile
   time. The next treats it as a member of CCmdTarget, so the class must derive from that
   non-virtually. As the macro expands inside a member function, protected and private handlers are
   accepted. */
#define AFX_CMD(fn) std::bit_cast<AFX_PMSG>(static_cast<void (CCmdTarget::*)()>(static_cast<void (ThisClass::*)()>(&ThisClass::fn)))
/* The comma is part of the macro, so entries are written one after the other with no separator. */
#define ON_CONTROL(code, id, fn) {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), AfxSig_vv, AFX_CMD(fn), nullptr},
/* A menu command carries code 0, and so does BN_CLICKED. ON_COMMAND on a button's id therefore
   also catches its click, and two entries for the same id would compete. */
#define ON_COMMAND(id, fn) ON_CONTROL(0, id, fn)
#define ON_BN_CLICKED(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
#define ON_BN_DOUBLECLICKED(id, fn) ON_CONTROL(BN_DOUBLECLICKED, id, fn)
#define ON_STN_CLICKED(id, fn) ON_CONTROL(STN_CLICKED, id, fn)
#define ON_STN_DBLCLK(id, fn) ON_CONTROL(STN_DBLCLK, id, fn)
#define ON_EN_CHANGE(id, fn) ON_CONTROL(EN_CHANGE, id, fn)
#define ON_EN_KILLFOCUS(id, fn) ON_CONTROL(EN_KILLFOCUS, id, fn)
#define ON_CBN_SELCHANGE(id, fn) ON_CONTROL(CBN_SELCHANGE, id, fn)
#define ON_CBN_EDITCHANGE(id, fn) ON_CONTROL(CBN_EDITCHANGE, id, fn)
#define ON_LBN_SELCHANGE(id, fn) ON_CONTROL(LBN_SELCHANGE, id, fn)
#define ON_LBN_DBLCLK(id, fn) ON_CONTROL(LBN_DBLCLK, id, fn)
/* One entry covers all ids from first to last inclusive, and the handler receives the id: with 100
   to 109, choosing the third item passes 102. */
#define ON_COMMAND_RANGE(first, last, fn)                                                                             \
    {WM_COMMAND, 0, static_cast<UINT>(first), static_cast<UINT>(last), AfxSig_vw,                                    \
     std::bit_cast<AFX_PMSG>(static_cast<void (CCmdTarget::*)(UINT)>(static_cast<void (ThisClass::*)(UINT)>(&ThisClass::fn))), nullptr},
#define ON_CONTROL_RANGE(code, first, last, fn)                                                                       \
    {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(first), static_cast<UINT>(last), AfxSig_vw,              \
     std::bit_cast<AFX_PMSG>(static_cast<void (CCmdTarget::*)(UINT)>(static_cast<void (ThisClass::*)(UINT)>(&ThisClass::fn))), nullptr},
/* The handler gets the notification header, which it casts to the larger structure that the code
   implies, and a pointer through which it sets the reply. */
#define ON_NOTIFY(code, id, fn)                                                                                       \
    {WM_NOTIFY, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), AfxSig_vNMHDRpl,              \
     std::bit_cast<AFX_PMSG>(static_cast<void (CCmdTarget::*)(NMHDR *, LRESULT *)>(                               \
         static_cast<void (ThisClass::*)(NMHDR *, LRESULT *)>(&ThisClass::fn))), nullptr},
/* Matched by message number alone; id and code stay 0. The handler must return an LRESULT, which
   is the answer to SendMessage. */
#define ON_MESSAGE(message, fn)                                                                                       \
    {static_cast<UINT>(message), 0, 0, 0, AfxSig_lwl,                                                                 \
     std::bit_cast<AFX_PMSG>(static_cast<LRESULT (CCmdTarget::*)(WPARAM, LPARAM)>(                                \
         static_cast<LRESULT (ThisClass::*)(WPARAM, LPARAM)>(&ThisClass::fn))), nullptr},
/* All these entries carry the same nMessage, 0xC000, so it cannot tell them apart; the number
   behind pRegistered does. variable must be a UINT that lives as long as the static table. */
#define ON_REGISTERED_MESSAGE(variable, fn)                                                                           \
    {0xC000, 0, 0, 0, AfxSig_lwl,                                                                                     \
     std::bit_cast<AFX_PMSG>(static_cast<LRESULT (CCmdTarget::*)(WPARAM, LPARAM)>(                                \
         static_cast<LRESULT (ThisClass::*)(WPARAM, LPARAM)>(&ThisClass::fn))), &(variable)},
/* The window messages reach the virtual handlers by themselves. */
#define ON_WM_CREATE()
/* Expands to nothing, like the entries that follow. A handler runs only if it overrides the
   virtual function exactly; with a different signature it compiles but is not called, which the
   override keyword would reveal. */
#define ON_WM_DESTROY()
#define ON_WM_PAINT()
#define ON_WM_ERASEBKGND()
#define ON_WM_TIMER()
#define ON_WM_SIZE()
#define ON_WM_MOVE()
#define ON_WM_CLOSE()
#define ON_WM_SYSCOMMAND()
#define ON_WM_QUERYDRAGICON()
#define ON_WM_NCHITTEST()
#define ON_WM_SETCURSOR()
#define ON_WM_LBUTTONDOWN()
#define ON_WM_LBUTTONUP()
#define ON_WM_LBUTTONDBLCLK()
#define ON_WM_RBUTTONDOWN()
#define ON_WM_RBUTTONUP()
#define ON_WM_MOUSEMOVE()
#define ON_WM_MOUSELEAVE()
#define ON_WM_MOUSEHOVER()
#define ON_WM_KEYDOWN()
#define ON_WM_KEYUP()
#define ON_WM_CHAR()
#define ON_WM_SETFOCUS()
#define ON_WM_KILLFOCUS()
#define ON_WM_CAPTURECHANGED()
#define ON_WM_HSCROLL()
#define ON_WM_VSCROLL()
#define ON_WM_DRAWITEM()
#define ON_WM_CTLCOLOR()
#define ON_WM_SHOWWINDOW()
#define ON_WM_SETTINGCHANGE()
#define ON_WM_DEVICECHANGE()
#define ON_WM_NCLBUTTONDOWN()
#define ON_WM_ENABLE()

class UIAPI CObject {
public:
    virtual ~CObject() = default;
};

/* The root of the message map chain: it declares by hand what DECLARE_MESSAGE_MAP adds to the
   classes below it, since there is no base function to override. */
class UIAPI CCmdTarget : public CObject {
public:
    static const AFX_MSGMAP *GetThisMessageMap();
    virtual const AFX_MSGMAP *GetMessageMap() const;
    /* Runs the map entry for a command or notification; FALSE when none. */
    BOOL OnCmdMsg(UINT id, int code, NMHDR *notify, LRESULT *result);
    void BeginWaitCursor();
    void EndWaitCursor();
    void RestoreWaitCursor();
};

/* ---- windows ---- */

class CDataExchange;


/* Ties one object to one window handle. Most methods need a live window, because they pass m_hWnd
   on untested. Copying is disabled, as a window's messages can go to one object only. Derived
   classes change behaviour by overriding the virtual handlers or by adding entries to the message
   map. */
class UIAPI CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd &) = delete;
    CWnd &operator=(const CWnd &) = delete;

    HWND m_hWnd = nullptr;
    operator HWND() const { return m_hWnd; }
    HWND GetSafeHwnd() const { return m_hWnd; }
    /* The object of a window: its attached object, else a wrapper the class
     * library keeps while the window lives. */
    static CWnd *FromHandle(HWND window);
    static CWnd *FromHandlePermanent(HWND window);

    BOOL Create(LPCSTR class_name, LPCSTR text, DWORD style, const RECT &rect, CWnd *parent, UINT id,
                void *context = nullptr);
    BOOL CreateEx(DWORD exstyle, LPCSTR class_name, LPCSTR text, DWORD style, const RECT &rect, CWnd *parent,
                  UINT id, void *param = nullptr);
    /* For a child window the menu parameter carries the control's id, cast to a menu handle; for
       other windows it is a real menu. parent is a bare handle here, unlike in the other overload. */
    BOOL CreateEx(DWORD exstyle, LPCSTR class_name, LPCSTR text, DWORD style, int x, int y, int w, int h,
                  HWND parent, HMENU menu, void *param = nullptr);
    virtual BOOL DestroyWindow();
    BOOL Attach(HWND window);
    HWND Detach();
    /* The object takes the window's messages; the window's procedure stays
     * its default handling. */
    BOOL SubclassWindow(HWND window);
    BOOL SubclassDlgItem(UINT id, CWnd *parent);
    HWND UnsubclassWindow();

    /* Messages. */
    LRESULT SendMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0) const
    {
        /* Returns only after the window has handled the message, so lparam may point to a local
           variable. */
        return ::SendMessage(m_hWnd, message, wparam, lparam);
    }
    BOOL PostMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0) const
    {
        /* Only queues the message and returns at once. A pointer sent this way must still be valid
           when the message is handled later, so never post the address of a local. */
        return ::PostMessage(m_hWnd, message, wparam, lparam);
    }
    virtual LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT *result);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam);
    /* The default handling of the message being handled. */
    LRESULT Default();
    virtual BOOL PreTranslateMessage(MSG *msg);
    virtual BOOL OnCommand(WPARAM wparam, LPARAM lparam);
    virtual BOOL OnNotify(WPARAM wparam, LPARAM lparam, LRESULT *result);
    virtual BOOL OnChildNotify(UINT message, WPARAM wparam, LPARAM lparam, LRESULT *result);
    virtual void PreSubclassWindow();
    virtual void PostNcDestroy();
    /* One override serves both directions: it lists the DDX and DDV calls, and each of them asks
       dx which way the data goes. */
    virtual void DoDataExchange(CDataExchange *dx);
    /* TRUE copies the controls into the members and checks them, FALSE fills the controls from the
       members. Calling it with the wrong value overwrites the newer side. */
    BOOL UpdateData(BOOL save_and_validate = TRUE);

    /* State, text, tree. */
    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtr(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongPtr(m_hWnd, GWL_EXSTYLE)); }
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    /* The result tells whether the window was visible before, not whether the call worked.
       EnableWindow likewise reports whether the window was disabled before. */
    BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    void SetWindowText(LPCSTR text) { ::SetWindowText(m_hWnd, text); }
    /* size includes the closing zero, so a buffer of 10 receives at most 9 characters; longer text
       is cut. The result does not count the zero. */
    int GetWindowText(LPSTR buffer, int size) const { return ::GetWindowText(m_hWnd, buffer, size); }
    void GetWindowText(CString &text) const;
    int GetWindowTextLength() const { return ::GetWindowTextLength(m_hWnd); }
    CWnd *GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    CWnd *GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
    CWnd *SetParent(CWnd *parent) { return FromHandle(::SetParent(m_hWnd, parent != nullptr ? parent->m_hWnd : nullptr)); }
    CWnd *GetTopLevelParent() const;
    CWnd *GetWindow(UINT command) const { return FromHandle(::GetWindow(m_hWnd, command)); }
    CWnd *GetNextDlgTabItem(CWnd *control, BOOL previous = FALSE) const
    {
        return FromHandle(::GetNextDlgTabItem(m_hWnd, control != nullptr ? control->m_hWnd : nullptr, previous));
    }
    void SetDlgItemText(int id, LPCSTR text) { ::SetDlgItemText(m_hWnd, id, text); }
    int GetDlgItemText(int id, CString &text) const;
    /* The flag decides how the bits are shown: -5 passed as a UINT appears as -5 when signed and
       as 4294967291 when not. */
    void SetDlgItemInt(int id, UINT value, BOOL is_signed = TRUE) { ::SetDlgItemInt(m_hWnd, id, value, is_signed); }
    /* Gives 0 both for the text "0" and for text that is no number or is out of range. Pass
       translated to tell these apart. */
    UINT GetDlgItemInt(int id, BOOL *translated = nullptr, BOOL is_signed = TRUE) const
    {
        return ::GetDlgItemInt(m_hWnd, id, translated, is_signed);
    }
    void CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
    UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
    void CheckRadioButton(int first, int last, int check) { ::CheckRadioButton(m_hWnd, first, last, check); }
    int GetCheckedRadioButton(int first, int last) const;
    LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wparam = 0, LPARAM lparam = 0) const
    {
        return ::SendDlgItemMessage(m_hWnd, id, message, wparam, lparam);
    }

    /* Placement. */
    void GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
    /* Left and top are always 0, so right and bottom are the client width and height.
       GetWindowRect in contrast gives screen coordinates including the frame. */
    void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
    void ClientToScreen(LPPOINT p) const { ::ClientToScreen(m_hWnd, p); }
    void ClientToScreen(LPRECT r) const;
    void ScreenToClient(LPPOINT p) const { ::ScreenToClient(m_hWnd, p); }
    void ScreenToClient(LPRECT r) const;
    void MoveWindow(int x, int y, int w, int h, BOOL repaint = TRUE) { ::MoveWindow(m_hWnd, x, y, w, h, repaint); }
    /* Turns edges into a size: 10, 20, 110, 70 becomes position (10, 20), width 100, height 50.
       For a child window the position is relative to the parent's client area, so a rectangle from
       GetWindowRect must first go through the parent's ScreenToClient. */
    void MoveWindow(LPCRECT r, BOOL repaint = TRUE)
    {
        ::MoveWindow(m_hWnd, r->left, r->top, r->right - r->left, r->bottom - r->top, repaint);
    }
    BOOL SetWindowPos(const CWnd *after, int x, int y, int w, int h, UINT flags);
    /* Centres the window over its owner (or the screen). */
    void CenterWindow(CWnd *alternate_owner = nullptr);
    BOOL BringWindowToTop() { return ::BringWindowToTop(m_hWnd); }
    BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
    /* On success the system owns the region, and the caller must neither use nor delete it. Pass a
       handle detached from its CRgn, whose destructor would otherwise delete it. */
    int SetWindowRgn(HRGN region, BOOL redraw) { return ::SetWindowRgn(m_hWnd, region, redraw); }

    /* Focus, capture, timers, painting. */
    CWnd *SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
    static CWnd *GetFocus() { return FromHandle(::GetFocus()); }
    CWnd *SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }
    static CWnd *GetCapture() { return FromHandle(::GetCapture()); }
    static CWnd *GetActiveWindow() { return FromHandle(::GetActiveWindow()); }
    static CWnd *GetForegroundWindow() { return FromHandle(::GetForegroundWindow()); }
    static CWnd *GetDesktopWindow() { return FromHandle(::GetDesktopWindow()); }
    /* Without proc the timer arrives as a message and so reaches OnTimer with this id. elapse is
       in milliseconds, and setting an id already in use on this window replaces that timer. */
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr) { return ::SetTimer(m_hWnd, id, elapse, proc); }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    /* Only marks the window; painting follows when the queue has nothing more urgent. Several
       calls in a row thus cost one repaint, and UpdateWindow forces it at once. */
    void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
    void InvalidateRect(LPCRECT rect, BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, rect, erase); }
    void UpdateWindow() { ::UpdateWindow(m_hWnd); }
    /* The default flags erase and repaint before returning, so unlike Invalidate this runs the
       paint handler inside the call. */
    BOOL RedrawWindow(LPCRECT rect = nullptr, CRgn *region = nullptr, UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE)
    {
        return ::RedrawWindow(m_hWnd, rect, region != nullptr ? region->m_hObject : nullptr, flags);
    }
    /* Each context obtained this way has to go back through ReleaseDC. The object returned belongs
       to the library and is not for the caller to delete. */
    CDC *GetDC() { return CDC::FromHandle(::GetDC(m_hWnd)); }
    CDC *GetWindowDC() { return CDC::FromHandle(::GetWindowDC(m_hWnd)); }
    int ReleaseDC(CDC *dc);
    /* Returns the icon used before, or null. big chooses between the window's two icons, so a
       program normally makes one call for each. */
    HICON SetIcon(HICON icon, BOOL big)
    {
        return reinterpret_cast<HICON>(SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
    }
    void SetFont(CFont *font, BOOL redraw = TRUE)
    {
        /* The window uses the font without copying it, so the CFont must live as long as the
           window does or until another font is set. Null selects the system font. */
        SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font != nullptr ? font->m_hObject : nullptr), redraw);
    }
    CFont *GetFont() const { return CFont::FromHandle(reinterpret_cast<HFONT>(SendMessage(WM_GETFONT))); }
    CMenu *GetSystemMenu(BOOL revert) const { return CMenu::FromHandle(::GetSystemMenu(m_hWnd, revert)); }
    int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK) const;

protected:
    /* The window messages' handlers; the base versions do the default handling. */
    virtual int OnCreate(LPCREATESTRUCT create);
    virtual void OnDestroy();
    virtual void OnNcDestroy();
    virtual void OnPaint();
    /* A nonzero result says the background is done. A window that paints its whole area itself can
       return TRUE to avoid flicker. */
    virtual BOOL OnEraseBkgnd(CDC *dc);
    virtual void OnTimer(UINT_PTR id);
    virtual void OnSize(UINT type, int cx, int cy);
    virtual void OnMove(int x, int y);
    virtual void OnClose();
    virtual void OnSysCommand(UINT id, LPARAM lparam);
    virtual HCURSOR OnQueryDragIcon();
    /* The point is in screen coordinates, whereas the client mouse handlers below get client
       coordinates. Returning HTCAPTION makes the system treat the spot as a title bar, so the
       window can be dragged by it. */
    virtual LRESULT OnNcHitTest(CPoint point);
    virtual void OnNcLButtonDown(UINT hit, CPoint point);
    virtual BOOL OnSetCursor(CWnd *window, UINT hit, UINT message);
    virtual void OnLButtonDown(UINT flags, CPoint point);
    virtual void OnLButtonUp(UINT flags, CPoint point);
    virtual void OnLButtonDblClk(UINT flags, CPoint point);
    virtual void OnRButtonDown(UINT flags, CPoint point);
    virtual void OnRButtonUp(UINT flags, CPoint point);
    virtual void OnMouseMove(UINT flags, CPoint point);
    /* Arrives only after tracking was requested with TrackMouseEvent, and once per request, so ask
       again when the mouse returns. */
    virtual void OnMouseLeave();
    virtual void OnMouseHover(UINT flags, CPoint point);
    virtual void OnKeyDown(UINT key, UINT repeat, UINT flags);
    virtual void OnKeyUp(UINT key, UINT repeat, UINT flags);
    virtual void OnChar(UINT key, UINT repeat, UINT flags);
    virtual void OnSetFocus(CWnd *old);
    virtual void OnKillFocus(CWnd *next);
    virtual void OnCaptureChanged(CWnd *window);
    virtual void OnHScroll(UINT code, UINT position, CWnd *bar);
    virtual void OnVScroll(UINT code, UINT position, CWnd *bar);
    virtual void OnDrawItem(int id, LPDRAWITEMSTRUCT draw);
    /* The returned brush is used after the handler has ended, so it must be a member or a stock
       brush; a local CBrush would already be deleted. */
    virtual HBRUSH OnCtlColor(CDC *dc, CWnd *window, UINT type);
    virtual void OnShowWindow(BOOL show, UINT status);
    virtual void OnEnable(BOOL enable);
    virtual void OnSettingChange(UINT flags, LPCSTR section);
    virtual BOOL OnDeviceChange(UINT event, DWORD_PTR data);

    DECLARE_MESSAGE_MAP()

public:
    WNDPROC m_pfnSuper = nullptr; /* the window's procedure under the object */
    MSG m_current{};              /* the message being handled (Default) */
    bool m_temporary = false;
};

#define CTLCOLOR_BTN 3
#define CTLCOLOR_DLG 4
#define CTLCOLOR_STATIC 6

/* ---- dialog data exchange ---- */

class UIAPI CDataExchange {
public:
    /* Carries the direction and the dialog through a whole DoDataExchange pass, so every DDX and
       DDV call in it agrees on both. */
    CDataExchange(CWnd *dialog, BOOL save_and_validate) : m_bSaveAndValidate(save_and_validate), m_pDlgWnd(dialog) {}
    BOOL m_bSaveAndValidate;
    CWnd *m_pDlgWnd;
    /* Holds a window handle, in spite of its name. The DDV functions take no control id, so this
       is what leads from a refused value to its control. */
    HWND m_idLastControl = nullptr;
    BOOL m_bEditLastControl = FALSE;
    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id);
    /* Puts the focus on the last control and ends the exchange (UpdateData gives FALSE). */
    [[noreturn]] void Fail();
};

/* The overload follows from the member's type, so changing a member from int to UINT also changes
   how its text is read. A refusal leaves DoDataExchange at once, so members exchanged earlier
   already hold their new values. */
UIAPI void DDX_Text(CDataExchange *dx, int id, CString &value);
UIAPI void DDX_Text(CDataExchange *dx, int id, int &value);
UIAPI void DDX_Text(CDataExchange *dx, int id, UINT &value);
UIAPI void DDX_Text(CDataExchange *dx, int id, long &value);
UIAPI void DDX_Text(CDataExchange *dx, int id, BYTE &value);
UIAPI void DDX_Check(CDataExchange *dx, int id, int &value);
/* The group's checked radio button as its index from id (-1 for none). */
UIAPI void DDX_Radio(CDataExchange *dx, int id, int &value);
/* The index is the position in the list, with -1 for no selection. In a sorted box it shifts as
   items are added; DDX_CBString exchanges the text instead. */
UIAPI void DDX_CBIndex(CDataExchange *dx, int id, int &index);
UIAPI void DDX_CBString(CDataExchange *dx, int id, CString &value);
UIAPI void DDX_LBIndex(CDataExchange *dx, int id, int &index);
UIAPI void DDX_LBString(CDataExchange *dx, int id, CString &value);
UIAPI void DDX_Slider(CDataExchange *dx, int id, int &value);
UIAPI void DDX_Control(CDataExchange *dx, int id, CWnd &control);
/* The refusals show "Please enter an integer between %d and %d." or "Enter no
 * more than %d characters." and put the focus on the control. */
UIAPI void DDV_MinMaxInt(CDataExchange *dx, int value, int min, int max);
/* Kept apart from the int version because 3000000000 read as an int would be -1294967296 and fail
   a range it belongs to. As with the other DDV calls, place it straight after the DDX call for its
   control, since a refusal focuses the last control. */
UIAPI void DDV_MinMaxUInt(CDataExchange *dx, UINT value, UINT min, UINT max);
UIAPI void DDV_MinMaxByte(CDataExchange *dx, BYTE value, BYTE min, BYTE max);
UIAPI void DDV_MaxChars(CDataExchange *dx, const CString &value, int count);

/* ---- dialogs ---- */

class UIAPI CDialog : public CWnd {
public:
    CDialog() = default;
    /* The template number is stored in m_nIDHelp, so that the dialog can be created later by
       DoModal; no window exists yet after construction. */
    explicit CDialog(UINT template_id, CWnd *parent = nullptr) : m_nIDHelp(template_id), m_pParentWnd(parent) {}
    /* Runs the dialog in a nested loop with its owner disabled; the result
     * given to EndDialog, or -1 when it could not be made (or a quit message
     * ended the loop). */
    virtual INT_PTR DoModal();
    /* A modeless dialog. */
    virtual BOOL Create(UINT template_id, CWnd *parent = nullptr);
    void EndDialog(int result);
    /* Runs when the controls exist but before the dialog is shown. Return TRUE to let the system
       set the initial focus, FALSE if the override has set it itself. */
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    BOOL PreTranslateMessage(MSG *msg) override;
    BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
    LRESULT DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
    void NextDlgCtrl() const;
    void PrevDlgCtrl() const;
    void GotoDlgCtrl(CWnd *control);
    void SetDefID(UINT id) { SendMessage(DM_SETDEFID, id); }

    UINT m_nIDHelp = 0;
    CWnd *m_pParentWnd = nullptr;
    /* Starts at -1, the value DoModal also gives on failure, so no dialog result should use -1 for
       itself. */
    INT_PTR m_nModalResult = -1;

protected:
    /* Protected here but public in CWnd; a call through a CWnd pointer still reaches this
       override, as access is checked on the static type. */
    BOOL OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT *result) override;
    HWND CreateFromTemplate(CWnd *parent);
    bool m_modal = false;
    bool m_ended = false;
};

/* ---- controls ---- */

class UIAPI CButton : public CWnd {
public:
    BOOL Create(LPCSTR text, DWORD style, const RECT &rect, CWnd *parent, UINT id)
    {
        /* The qualification is needed because this class's own Create hides the base one. The
           style decides whether a push button, check box, radio button or group box results. */
        return CWnd::Create("Button", text, style, rect, parent, id);
    }
    int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
    void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
    UINT GetState() const { return static_cast<UINT>(SendMessage(BM_GETSTATE)); }
    void SetState(BOOL pushed) { SendMessage(BM_SETSTATE, static_cast<WPARAM>(pushed)); }
    /* The low 16 bits are the control's own styles and the high ones belong to windows in general:
       0x50010003 gives 3, an automatic check box. */
    UINT GetButtonStyle() const { return GetStyle() & 0xFFFF; }
    void SetButtonStyle(UINT style, BOOL redraw = TRUE) { SendMessage(BM_SETSTYLE, style, redraw); }
    /* For buttons with the BS_OWNERDRAW style, the only ones the system asks to be drawn this way. */
    virtual void DrawItem(LPDRAWITEMSTRUCT draw);
    BOOL OnChildNotify(UINT message, WPARAM wparam, LPARAM lparam, LRESULT *result) override;
};

class UIAPI CStatic : public CWnd {
public:
    /* With the default id many labels share one number, so GetDlgItem cannot single one out. Give
       an id of its own to a control that is changed later or reports clicks. */
    BOOL Create(LPCSTR text, DWORD style, const RECT &rect, CWnd *parent, UINT id = 0xFFFF)
    {
        return CWnd::Create("Static", text, style, rect, parent, id);
    }
    HBITMAP SetBitmap(HBITMAP bitmap)
    {
        /* The reply is the bitmap shown until now, which lets the caller delete one it had made
           itself. */
        return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
    }
    HBITMAP GetBitmap() const { return reinterpret_cast<HBITMAP>(SendMessage(STM_GETIMAGE, IMAGE_BITMAP)); }
    /* Hides CWnd::SetIcon with its two arguments: this sets the picture shown in the control, not
       the icon of a window. */
    HICON SetIcon(HICON icon)
    {
        return reinterpret_cast<HICON>(SendMessage(STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon)));
    }
};

class UIAPI CEdit : public CWnd {
public:
    /* 0, the default, means the largest length the control allows, not an empty field. The limit
       holds for typing and pasting, not for text set by the program. */
    void LimitText(int n = 0) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(n)); }
    void SetLimitText(UINT n) { SendMessage(EM_LIMITTEXT, n); }
    UINT GetLimitText() const { return static_cast<UINT>(SendMessage(EM_GETLIMITTEXT)); }
    /* SetSel(0, -1) selects everything and a start of -1 removes the selection. The unnamed third
       argument is ignored. */
    void SetSel(int start, int end, BOOL = FALSE) { SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end); }
    /* Start is in the low word and end in the high word: characters 2 to 5 come back as
       0x00050002. Positions above 65535 do not fit. */
    DWORD GetSel() const { return static_cast<DWORD>(SendMessage(EM_GETSEL)); }
    /* The step through unsigned char stops sign extension: 0xB7 stays 0xB7 instead of becoming a
       huge number. 0 shows the text in clear again. */
    void SetPasswordChar(char c) { SendMessage(EM_SETPASSWORDCHAR, static_cast<WPARAM>(static_cast<unsigned char>(c))); }
    BOOL SetReadOnly(BOOL read_only = TRUE) { return static_cast<BOOL>(SendMessage(EM_SETREADONLY, read_only)); }
};

/* Combo boxes and list boxes. */
class UIAPI CComboBox : public CWnd {
public:
    /* Returns the index the item got, which in a sorted box need not be the last one. Use that
       result for SetItemData; it is negative on failure. */
    int AddString(LPCSTR text) { return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
    /* Puts the item exactly at index, even in a sorted box, and -1 appends it. */
    int InsertString(int index, LPCSTR text)
    {
        return static_cast<int>(SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
    }
    int DeleteString(UINT index) { return static_cast<int>(SendMessage(CB_DELETESTRING, index)); }
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
    int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
    int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
    /* -1 clears the selection. No CBN_SELCHANGE follows a change made by the program, so a caller
       that depends on that handler must invoke it itself. */
    int SetCurSel(int index) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
    /* The copy has no size limit, so text must have room for GetLBTextLen(index) + 1 characters.
       The CString overload spares the caller this. */
    int GetLBText(int index, LPSTR text) const
    {
        return static_cast<int>(SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
    }
    void GetLBText(int index, CString &text) const;
    int GetLBTextLen(int index) const { return static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index))); }
    /* Matches beginnings: "Ab" finds "Abc". The search starts after start, wraps round to the top,
       and -1 searches from the first item. */
    int FindString(int start, LPCSTR text) const
    {
        return static_cast<int>(SendMessage(CB_FINDSTRING, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text)));
    }
    /* Needs the whole text to match, though not its case; otherwise it searches like FindString. */
    int FindStringExact(int start, LPCSTR text) const
    {
        return static_cast<int>(SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text)));
    }
    /* Finds by beginning, like FindString, and also selects the item. When nothing matches, the
       selection stays as it was. */
    int SelectString(int start, LPCSTR text)
    {
        return static_cast<int>(SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text)));
    }
    /* An invalid index gives the same all-ones value as a stored -1, so avoid -1 as data or check
       the index first. */
    DWORD_PTR GetItemData(int index) const { return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(index))); }
    int SetItemData(int index, DWORD_PTR data)
    {
        return static_cast<int>(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
    }
    BOOL LimitText(int n) { return static_cast<BOOL>(SendMessage(CB_LIMITTEXT, static_cast<WPARAM>(n))); }
};

class UIAPI CListBox : public CWnd {
public:
    int AddString(LPCSTR text) { return static_cast<int>(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
    int InsertString(int index, LPCSTR text)
    {
        return static_cast<int>(SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
    }
    /* Later items move up by one, so delete several from the highest index downwards. */
    int DeleteString(UINT index) { return static_cast<int>(SendMessage(LB_DELETESTRING, index)); }
    void ResetContent() { SendMessage(LB_RESETCONTENT); }
    int GetCount() const { return static_cast<int>(SendMessage(LB_GETCOUNT)); }
    /* Meant for single-selection boxes, where -1 means that nothing is selected; in a
       multiple-selection box it gives the item with the focus. */
    int GetCurSel() const { return static_cast<int>(SendMessage(LB_GETCURSEL)); }
    int SetCurSel(int index) { return static_cast<int>(SendMessage(LB_SETCURSEL, static_cast<WPARAM>(index))); }
    int GetText(int index, LPSTR text) const
    {
        /* As for combo boxes, the buffer must hold GetTextLen(index) + 1 characters. */
        return static_cast<int>(SendMessage(LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
    }
    void GetText(int index, CString &text) const;
    int GetTextLen(int index) const { return static_cast<int>(SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(index))); }
    int FindString(int start, LPCSTR text) const
    {
        return static_cast<int>(SendMessage(LB_FINDSTRING, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text)));
    }
    int FindStringExact(int start, LPCSTR text) const
    {
        return static_cast<int>(SendMessage(LB_FINDSTRINGEXACT, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text)));
    }
    int SelectString(int start, LPCSTR text)
    {
        return static_cast<int>(SendMessage(LB_SELECTSTRING, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text)));
    }
    DWORD_PTR GetItemData(int index) const { return static_cast<DWORD_PTR>(SendMessage(LB_GETITEMDATA, static_cast<WPARAM>(index))); }
    int SetItemData(int index, DWORD_PTR data)
    {
        /* The box stores only the number. If it is a pointer, the program must free its target
           itself before the item is deleted or the content reset. */
        return static_cast<int>(SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
    }
};

/* ---- the application ---- */

class UIAPI CWinApp : public CCmdTarget {
public:
    explicit CWinApp(LPCSTR app_name = nullptr);
    ~CWinApp() override;
    virtual BOOL InitInstance();
    /* Runs the message loop until a quit message; gives ExitInstance's result. */
    virtual int Run();
    virtual int ExitInstance();
    /* Sees queued and input messages first; the base version walks the
     * target window and its parents up to the top-level window. */
    virtual BOOL PreTranslateMessage(MSG *msg);
    HICON LoadIcon(UINT id) const { return ::LoadIcon(nullptr, MAKEINTRESOURCE(id)); }
    HCURSOR LoadCursor(UINT id) const { return ::LoadCursor(nullptr, MAKEINTRESOURCE(id)); }
    /* Takes one of the system's names, such as IDC_ARROW, which is already in identifier form;
       LoadCursor takes the program's own resource number. */
    HCURSOR LoadStandardCursor(LPCSTR id) const { return ::LoadCursor(nullptr, id); }
    /* Changes nothing and always succeeds, so programs that test the result carry on. */
    BOOL Enable3dControls() { return TRUE; }
    CWnd *m_pMainWnd = nullptr;
    LPCSTR m_pszAppName = nullptr;
    int m_nCmdShow = SW_SHOWNORMAL;
};

UIAPI CWinApp *AfxGetApp();
UIAPI CWnd *AfxGetMainWnd();
UIAPI int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT help = 0);
/* The text comes from a string resource. Type is the second argument in both overloads, so calls
   differ only in the first. */
UIAPI int AfxMessageBox(UINT id, UINT type = MB_OK, UINT help = (UINT)-1);
UIAPI BOOL AfxEnableControlContainer();
/* The program's entry: starts the window system, runs InitInstance and, when
 * it succeeds, Run; gives the program's exit code. */
UIAPI int AfxWinMain(int argc, char **argv);

/* ---- file dialog ---- */

class UIAPI CFileDialog : public CDialog {
public:
    /* The filter as the programs write it: "Name|pattern|...|". */
    CFileDialog(BOOL open, LPCSTR default_ext = nullptr, LPCSTR file_name = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR filter = nullptr, CWnd *parent = nullptr);
    INT_PTR DoModal() override;
    /* Returns a copy, so the caller may keep the path after the dialog object is gone. */
    CString GetPathName() const { return m_path; }
    CString GetFileName() const;
    CString GetFileExt() const;
    OPENFILENAME m_ofn{};

private:
    BOOL m_open;
    CString m_path, m_ext, m_filter;
    /* Starts zeroed and thus as an empty string. Being a member, it keeps its address for as long
       as the dialog object lives; 4096 includes the closing zero. */
    char m_file[4096] = {};
};

#endif
