/* The class library: objects attached to windows, message maps and the
 * virtual handlers, dialogs from templates and their modal loop, dialog data
 * exchange, drawing contexts, GDI objects, menus, strings, the application. */
#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <strings.h>

#include "../win/internal.h"
#include "ui/afxwin.h"
#include "ui/resource.h"

using namespace orv::ui;

namespace {

// Constant initialisation puts the null here before any constructor runs, so a global CWinApp in
// another file can register itself during static initialisation without this line wiping it out.
// The window hooks, message boxes and dialogs cope with it being null.
CWinApp *the_app = nullptr;

// Carries no data: CDataExchange::Fail throws it to leave a DoDataExchange at the first refused
// field, and CWnd::UpdateData turns it into FALSE.
struct DataExchangeFailure {};

// Gives one wrapper per handle, created on first request and returned again afterwards. Each pair
// of T and H has its own map, so the same handle wrapped as a pen and as a brush yields two
// unrelated objects. A wrapper is not deleted here, so a destructor that frees a handle, such as
// CDC's, does not run for it.
template <class T, class H>
T *Temporary(H handle)
{
    if (handle == nullptr)
        return nullptr;
    static auto *wrappers = new std::map<H, T *>; /* kept for the process: they only wrap */
    // The reference points into the map, so storing the new object through w also records it for
    // the next lookup.
    T *&w = (*wrappers)[handle];
    if (w == nullptr)
        w = new T;
    return w;
}

// Wrappers that FromHandle makes for windows without an object of their own. Allocated on first
// use and never destroyed, the map stays usable while other globals are being constructed or torn
// down.
std::map<HWND, CWnd *> &TemporaryWindows()
{
    static auto *windows = new std::map<HWND, CWnd *>;
    return *windows;
}

// Windows joined to an object through CWnd::Attach. Created or subclassed windows are found
// through Window::object instead, which is why SubclassWindow removes its handle from here.
std::map<HWND, CWnd *> &AttachedWindows()
{
    static auto *windows = new std::map<HWND, CWnd *>;
    return *windows;
}

/* ---- the hooks of the window layer ---- */

LRESULT ObjectDispatch(CWnd *object, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    // The first message arrives while CreateWindowEx is still running, before the caller has a
    // handle, so the object learns its window here. The class procedure becomes the fallback
    // unless SubclassWindow has already chosen one.
    if (object->m_hWnd == nullptr) {
        object->m_hWnd = hwnd;
        if (Window *w = orv::ui::FromHandle(hwnd); w != nullptr && object->m_pfnSuper == nullptr)
            object->m_pfnSuper = w->class_proc;
    }
    // Handlers can send further messages to the same object. Saving the outer message lets its
    // handler still call Default() correctly after the nested one returns.
    MSG saved = object->m_current;
    object->m_current = MSG{hwnd, message, wparam, lparam, 0, POINT{0, 0}};
    LRESULT result = object->WindowProc(message, wparam, lparam);
    Window *w = orv::ui::FromHandle(hwnd);
    // The handler may have destroyed the window or deleted the object, so the window is looked up
    // again and m_current is written only if the two are still joined.
    if (w != nullptr && w->object == object)
        object->m_current = saved;
    return result;
}

// Offers a message to the objects from the target window up through its parents, stopping after
// the first window that is not a child. The first object to return TRUE consumes the message.
bool WalkPreTranslate(MSG &msg)
{
    HWND h = msg.hwnd;
    while (h != nullptr && IsWindow(h)) {
        Window *w = orv::ui::FromHandle(h);
        // Parent and top are read before the handler is called, because PreTranslateMessage may
        // destroy the window and w must not be touched after that.
        HWND parent = (w->style & WS_CHILD) ? w->parent : nullptr;
        bool top = !(w->style & WS_CHILD);
        if (w->object != nullptr && w->object->PreTranslateMessage(&msg))
            return true;
        if (top)
            break;
        h = parent;
    }
    return false;
}

// With an application object its virtual PreTranslateMessage decides, and the default version
// there comes back to WalkPreTranslate. Without one the walk is done directly.
bool ObjectPreTranslate(MSG &msg)
{
    if (the_app != nullptr)
        return the_app->PreTranslateMessage(&msg) != 0;
    return WalkPreTranslate(msg);
}

// PostNcDestroy must come last, since an override may delete the object. By then m_hWnd is null,
// so the destructor returns early instead of trying to destroy the window again.
void ObjectDestroyed(CWnd *object, HWND hwnd)
{
    AttachedWindows().erase(hwnd);
    object->m_hWnd = nullptr;
    object->PostNcDestroy();
}

// The constructor of the single static instance plugs these functions into the window layer during
// static initialisation, so no explicit set-up call is needed.
struct Hooks {
    Hooks()
    {
        object_dispatch = ObjectDispatch;
        object_pretranslate = ObjectPreTranslate;
        object_destroyed = ObjectDestroyed;
    }
} hooks;

/* Calls a map entry by its signature. */
bool CallEntry(CCmdTarget *target, const AFX_MSGMAP_ENTRY &e, UINT id, NMHDR *notify, LRESULT *result, WPARAM wparam,
               LPARAM lparam)
{
    // Map entries store each handler as a plain member pointer, and nSig names its real parameter
    // list. std::bit_cast only checks that the sizes agree, so an entry whose nSig does not match
    // its handler would compile and then call it with the wrong arguments.
    switch (e.nSig) {
    case AfxSig_vv:
        (target->*e.pfn)();
        return true;
    case AfxSig_vw:
        (target->*std::bit_cast<void (CCmdTarget::*)(UINT)>(e.pfn))(id);
        return true;
    case AfxSig_vNMHDRpl: {
        // OnCommand passes no result pointer, yet the handler may write through its second
        // argument, so it gets a local to write to.
        LRESULT ignored = 0;
        (target->*std::bit_cast<void (CCmdTarget::*)(NMHDR *, LRESULT *)>(e.pfn))(notify, result != nullptr ? result : &ignored);
        return true;
    }
    case AfxSig_lwl: {
        LRESULT r = (target->*std::bit_cast<LRESULT (CCmdTarget::*)(WPARAM, LPARAM)>(e.pfn))(wparam, lparam);
        if (result != nullptr)
            *result = r;
        return true;
    }
    // The only signature whose handler can decline: returning FALSE makes the whole call report
    // the message as not handled.
    case AfxSig_bv:
        return (target->*std::bit_cast<BOOL (CCmdTarget::*)()>(e.pfn))() != 0;
    default:
        return false;
    }
}

// Accepts a decimal number with blanks or tabs around it and nothing else. " 42 " gives 42, while
// "", "42x" and a number too large for long long return 0.
int ParseInteger(const char *text, long long &value)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    char *end = nullptr;
    // strtoll reports overflow only through errno and does not clear it on success, so an old
    // value has to be removed first.
    errno = 0;
    value = std::strtoll(text, &end, 10);
    if (end == text || errno != 0)
        return 0;
    while (*end == ' ' || *end == '\t')
        ++end;
    return *end == '\0';
}

// Does not return normally: Fail throws. Callers rely on this and carry on below the call as if
// the value were valid. The message comes first, so that Fail moves the focus after the box has
// closed.
void Refuse(CDataExchange *dx, const char *text)
{
    AfxMessageBox(text, MB_ICONEXCLAMATION);
    dx->Fail();
}

// Shared body of the integer DDX_Text overloads. Limits and parsing use long long, so input is
// checked before it is narrowed to T; for a BYTE, "300" is refused rather than wrapped to 44.
template <class T>
void ExchangeInteger(CDataExchange *dx, int id, T &value, long long min, long long max, const char *refusal)
{
    HWND control = dx->PrepareEditCtrl(id);
    char text[64];
    if (dx->m_bSaveAndValidate) {
        GetWindowText(control, text, sizeof(text));
        long long v = 0;
        if (!ParseInteger(text, v) || v < min || v > max)
            Refuse(dx, refusal);
        // Reached only with a value in range, because Refuse leaves by exception. A refused entry
        // therefore leaves the caller's variable as it was.
        value = static_cast<T>(v);
    } else {
        std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
        SetWindowText(control, text);
    }
}

} // namespace

/* ---- strings ---- */

int CString::CompareNoCase(LPCSTR o) const { return strcasecmp(s_.c_str(), o != nullptr ? o : ""); }

void CString::Format(LPCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

// Formats in two passes: the first only measures, the second writes into a buffer of exactly that
// size. The result is built apart from s_, so an argument may point into this very string. A
// formatting error leaves the string empty.
void CString::FormatV(LPCSTR format, va_list args)
{
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and leaves args fresh
    // for the second pass.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        s_.clear();
        return;
    }
    // One extra byte takes the terminator that vsnprintf writes; the later resize drops it again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    s_ = out;
}

// Text beyond the 4096 byte buffer does not fit. When nothing is loaded the string becomes empty
// and the result is FALSE, so earlier content does not survive a missing resource.
BOOL CString::LoadString(UINT id)
{
    char buffer[4096];
    int n = ::LoadString(nullptr, id, buffer, sizeof(buffer));
    s_.assign(buffer, static_cast<size_t>(n));
    return n > 0;
}

// Asking for more than there is returns the whole string: Right(2) of "abcd" is "cd" and Right(9)
// is "abcd".
CString CString::Right(int n) const
{
    if (n <= 0)
        return CString();
    size_t k = std::min(static_cast<size_t>(n), s_.size());
    return CString(s_.substr(s_.size() - k));
}

// A negative first counts as 0 and a negative n means up to the end. The explicit bounds test is
// needed because substr throws when the start lies past the end.
CString CString::Mid(int first, int n) const
{
    if (first < 0)
        first = 0;
    if (static_cast<size_t>(first) >= s_.size())
        return CString();
    return CString(s_.substr(static_cast<size_t>(first), n < 0 ? std::string::npos : static_cast<size_t>(n)));
}

// A negative start searches from the beginning; a start past the end simply finds nothing and
// gives -1.
int CString::Find(char c, int start) const
{
    size_t at = s_.find(c, static_cast<size_t>(std::max(0, start)));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(LPCSTR sub, int start) const
{
    size_t at = s_.find(sub != nullptr ? sub : "", static_cast<size_t>(std::max(0, start)));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char c) const
{
    size_t at = s_.rfind(c);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

CString &CString::MakeUpper()
{
    // The cast to unsigned char is required: toupper is undefined for negative values, which bytes
    // above 127 become where char is signed.
    for (char &c : s_)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return *this;
}

CString &CString::MakeLower()
{
    for (char &c : s_)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return *this;
}

CString &CString::TrimLeft()
{
    size_t i = 0;
    while (i < s_.size() && std::isspace(static_cast<unsigned char>(s_[i])))
        ++i;
    s_.erase(0, i);
    return *this;
}

CString &CString::TrimRight()
{
    while (!s_.empty() && std::isspace(static_cast<unsigned char>(s_.back())))
        s_.pop_back();
    return *this;
}

// Returns the number of replacements. A null or empty search text changes nothing; an empty one
// would otherwise match at every position. A null replacement deletes the matches.
int CString::Replace(LPCSTR from, LPCSTR to)
{
    if (from == nullptr || from[0] == '\0')
        return 0;
    // Both texts are copied first because they may point into this string, which the loop
    // modifies.
    std::string f = from, t = to != nullptr ? to : "";
    int count = 0;
    // The search resumes behind the inserted text, so replacements are not scanned again.
    // Replacing "a" with "aa" in "aba" gives "aabaa" with a count of 2, instead of running
    // forever.
    for (size_t at = s_.find(f); at != std::string::npos; at = s_.find(f, at + t.size())) {
        s_.replace(at, f.size(), t);
        ++count;
    }
    return count;
}

int CString::Remove(char c)
{
    size_t before = s_.size();
    s_.erase(std::remove(s_.begin(), s_.end(), c), s_.end());
    return static_cast<int>(before - s_.size());
}

// Lengthens the string itself to at least min_length, filled with zero bytes, so the caller can
// write through the pointer. GetLength counts that padding until ReleaseBuffer cuts it off, and
// any change to the string may invalidate the pointer.
LPSTR CString::GetBuffer(int min_length)
{
    if (static_cast<int>(s_.size()) < min_length)
        s_.resize(static_cast<size_t>(min_length));
    return s_.data();
}

LPSTR CString::GetBufferSetLength(int length)
{
    s_.resize(static_cast<size_t>(std::max(0, length)));
    return s_.data();
}

void CString::ReleaseBuffer(int length)
{
    // A negative length means the caller wrote a terminated text, so the string is cut at its
    // first zero byte.
    if (length < 0)
        s_.resize(std::strlen(s_.c_str()));
    else
        s_.resize(static_cast<size_t>(length));
}

void CRect::NormalizeRect()
{
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
}

/* ---- GDI objects ---- */

BOOL CGdiObject::Attach(HGDIOBJ object)
{
    if (object == nullptr)
        return FALSE;
    if (m_hObject != nullptr && m_hObject != object)
        ::DeleteObject(m_hObject);
    m_hObject = object;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach()
{
    HGDIOBJ h = m_hObject;
    m_hObject = nullptr;
    return h;
}

BOOL CGdiObject::DeleteObject()
{
    if (m_hObject == nullptr)
        return FALSE;
    BOOL ok = ::DeleteObject(m_hObject);
    m_hObject = nullptr;
    return ok;
}

BOOL CGdiObject::CreateStockObject(int index) { return (m_hObject = ::GetStockObject(index)) != nullptr; }

template <class T>
static T *WrapObject(HGDIOBJ h)
{
    // The handle is written on every call, because a caller may have cleared the shared wrapper
    // through Detach or DeleteObject since the last one.
    T *t = Temporary<T>(h);
    if (t != nullptr)
        t->m_hObject = h;
    return t;
}

CPen *CPen::FromHandle(HPEN h) { return WrapObject<CPen>(h); }
CBrush *CBrush::FromHandle(HBRUSH h) { return WrapObject<CBrush>(h); }
CFont *CFont::FromHandle(HFONT h) { return WrapObject<CFont>(h); }
CBitmap *CBitmap::FromHandle(HBITMAP h) { return WrapObject<CBitmap>(h); }
CRgn *CRgn::FromHandle(HRGN h) { return WrapObject<CRgn>(h); }
CPalette *CPalette::FromHandle(HPALETTE h) { return WrapObject<CPalette>(h); }

// Takes the size in tenths of a point and ignores the device context, assuming 96 dots per inch.
BOOL CFont::CreatePointFont(int tenths, LPCSTR face, CDC *)
{
    LOGFONT lf{};
    // There are 720 tenths of a point to the inch, and adding 360 rounds to the nearest pixel: 80
    // gives (7680 + 360) / 720 = 11, so lfHeight is -11. The minus sign asks for character height
    // rather than cell height.
    lf.lfHeight = -((tenths * 96 + 360) / 720);
    lf.lfWeight = FW_NORMAL;
    // Copying at most LF_FACESIZE - 1 bytes into the zeroed structure guarantees that the name
    // stays terminated.
    std::strncpy(lf.lfFaceName, face != nullptr ? face : "", LF_FACESIZE - 1);
    return CreateFontIndirect(&lf);
}

BOOL CBitmap::CreateCompatibleBitmap(CDC *dc, int w, int h)
{
    return Attach(::CreateCompatibleBitmap(dc != nullptr ? dc->m_hDC : nullptr, w, h));
}

/* ---- drawing contexts ---- */

CDC::~CDC()
{
    if (m_hDC != nullptr)
        ::DeleteDC(m_hDC);
}

CDC *CDC::FromHandle(HDC dc)
{
    CDC *d = Temporary<CDC>(dc);
    if (d != nullptr)
        d->m_hDC = dc;
    return d;
}

BOOL CDC::Attach(HDC dc)
{
    if (dc == nullptr)
        return FALSE;
    m_hDC = dc;
    return TRUE;
}

HDC CDC::Detach()
{
    HDC h = m_hDC;
    m_hDC = nullptr;
    return h;
}

BOOL CDC::DeleteDC()
{
    if (m_hDC == nullptr)
        return FALSE;
    BOOL ok = ::DeleteDC(m_hDC);
    m_hDC = nullptr;
    return ok;
}

CPen *CDC::SelectObject(CPen *pen) { return CPen::FromHandle(::SelectObject(m_hDC, pen->m_hObject)); }
CBrush *CDC::SelectObject(CBrush *brush) { return CBrush::FromHandle(::SelectObject(m_hDC, brush->m_hObject)); }
CFont *CDC::SelectObject(CFont *font) { return CFont::FromHandle(::SelectObject(m_hDC, font->m_hObject)); }
CBitmap *CDC::SelectObject(CBitmap *bitmap) { return CBitmap::FromHandle(::SelectObject(m_hDC, bitmap->m_hObject)); }

// The static type does not say what was selected, so the type of the old object picks the wrapper.
// Anything other than a pen, brush, font or bitmap gives null.
CGdiObject *CDC::SelectObject(CGdiObject *object)
{
    HGDIOBJ old = ::SelectObject(m_hDC, object->m_hObject);
    switch (::GetObjectType(old)) {
    case OBJ_PEN:
        return CPen::FromHandle(old);
    case OBJ_BRUSH:
        return CBrush::FromHandle(old);
    case OBJ_FONT:
        return CFont::FromHandle(old);
    case OBJ_BITMAP:
        return CBitmap::FromHandle(old);
    default:
        return nullptr;
    }
}

CGdiObject *CDC::SelectStockObject(int index)
{
    CGdiObject stock;
    stock.m_hObject = ::GetStockObject(index);
    CGdiObject *old = SelectObject(&stock);
    // The stock object belongs to the system, so the local wrapper must let go of the handle
    // before it goes out of scope.
    stock.m_hObject = nullptr;
    return old;
}

CPalette *CDC::SelectPalette(CPalette *palette, BOOL background)
{
    return CPalette::FromHandle(::SelectPalette(m_hDC, palette->m_hObject, background));
}

// Fills by drawing an empty text with an opaque background, which needs no brush. The background
// colour of the context remains changed afterwards.
void CDC::FillSolidRect(LPCRECT r, COLORREF c)
{
    ::SetBkColor(m_hDC, c);
    ::ExtTextOut(m_hDC, 0, 0, ETO_OPAQUE, r, nullptr, 0, nullptr);
}

// Draws a one pixel frame inside the rectangle. For 10 by 5 at the origin the strips are (0, 0, 9,
// 1), (0, 0, 1, 4), (10, 0, -1, 5) and (0, 5, 10, -1). The negative extents reach back inwards
// from the right and bottom edges, and the bottom_right colour takes the two corners where the
// colours meet.
void CDC::Draw3dRect(LPCRECT r, COLORREF top_left, COLORREF bottom_right)
{
    int x = r->left, y = r->top, w = r->right - r->left, h = r->bottom - r->top;
    FillSolidRect(x, y, w - 1, 1, top_left);
    FillSolidRect(x, y, 1, h - 1, top_left);
    FillSolidRect(x + w, y, -1, h, bottom_right);
    FillSolidRect(x, y + h, w, -1, bottom_right);
}

CPaintDC::CPaintDC(CWnd *window) : m_hWnd(window->m_hWnd) { Attach(::BeginPaint(m_hWnd, &m_ps)); }

CPaintDC::~CPaintDC()
{
    ::EndPaint(m_hWnd, &m_ps);
    // The context has already been given back by EndPaint, so it is detached to keep the CDC
    // destructor from deleting it as well.
    Detach();
}

CClientDC::CClientDC(CWnd *window) : m_hWnd(window != nullptr ? window->m_hWnd : nullptr) { Attach(::GetDC(m_hWnd)); }

// Detach hands the context to ReleaseDC and empties the member in one step, so the CDC destructor
// finds nothing to delete.
CClientDC::~CClientDC() { ::ReleaseDC(m_hWnd, Detach()); }

/* ---- menus ---- */

CMenu *CMenu::FromHandle(HMENU menu)
{
    CMenu *m = Temporary<CMenu>(menu);
    if (m != nullptr)
        m->m_hMenu = menu;
    return m;
}

BOOL CMenu::Attach(HMENU menu)
{
    if (menu == nullptr)
        return FALSE;
    m_hMenu = menu;
    return TRUE;
}

HMENU CMenu::Detach()
{
    HMENU h = m_hMenu;
    m_hMenu = nullptr;
    return h;
}

BOOL CMenu::DestroyMenu()
{
    if (m_hMenu == nullptr)
        return FALSE;
    BOOL ok = ::DestroyMenu(m_hMenu);
    m_hMenu = nullptr;
    return ok;
}

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd *owner, LPCRECT rect)
{
    return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner != nullptr ? owner->m_hWnd : nullptr, rect);
}

/* ---- command targets ---- */

const AFX_MSGMAP *CCmdTarget::GetThisMessageMap()
{
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, AfxSig_end, nullptr, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP *CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Looks for a handler of a command or notification, starting in the map of the most derived class
// and going on to its bases. The first match ends the search even when its handler declines, so an
// entry in a derived class hides those below it.
BOOL CCmdTarget::OnCmdMsg(UINT id, int code, NMHDR *notify, LRESULT *result)
{
    UINT message = notify != nullptr ? WM_NOTIFY : WM_COMMAND;
    for (const AFX_MSGMAP *map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY *e = map->lpEntries; e->nSig != AfxSig_end; ++e) {
            // Entries cover a range of identifiers: one from 100 to 105 takes 103. Notification
            // codes may be negative, so the cast makes both sides unsigned before comparing.
            if (e->nMessage != message || e->nCode != static_cast<UINT>(code) || id < e->nID || id > e->nLastID)
                continue;
            return CallEntry(this, *e, id, notify, result, 0, 0) ? TRUE : FALSE;
        }
        if (map->pfnGetBaseMap == nullptr)
            break;
    }
    return FALSE;
}

void CCmdTarget::BeginWaitCursor() { ::SetCursor(::LoadCursor(nullptr, IDC_WAIT)); }
void CCmdTarget::EndWaitCursor() { ::SetCursor(::LoadCursor(nullptr, IDC_ARROW)); }
void CCmdTarget::RestoreWaitCursor() { BeginWaitCursor(); }

/* ---- windows ---- */

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd()
{
    // Temporary wrappers do not own their window and only drop out of use here.
    if (m_temporary || m_hWnd == nullptr)
        return;
    AttachedWindows().erase(m_hWnd);
    // Only a window created by or subclassed to this object has it in Window::object, so only such
    // a window is destroyed. One joined by Attach lives on.
    Window *w = orv::ui::FromHandle(m_hWnd);
    if (w != nullptr && w->object == this) {
        /* The window outlives no object: it goes, without calling into the half-destroyed object. */
        w->object = nullptr;
        ::DestroyWindow(m_hWnd);
    }
}

CWnd *CWnd::FromHandlePermanent(HWND hwnd)
{
    Window *w = orv::ui::FromHandle(hwnd);
    if (w == nullptr)
        return nullptr;
    if (w->object != nullptr)
        return w->object;
    auto found = AttachedWindows().find(hwnd);
    return found != AttachedWindows().end() ? found->second : nullptr;
}

// Returns the object that belongs to the window, or else a temporary wrapper. Temporary ones are
// deleted in a later call once their window is gone, so callers should use the pointer at once and
// not keep it.
CWnd *CWnd::FromHandle(HWND hwnd)
{
    if (hwnd == nullptr || !IsWindow(hwnd))
        return nullptr;
    if (CWnd *permanent = FromHandlePermanent(hwnd))
        return permanent;
    auto &temps = TemporaryWindows();
    // Dead entries are swept only when the map has grown past 64, so most calls skip the scan.
    // Live windows keep their wrappers, so the map can stay larger than that.
    if (temps.size() > 64) {
        for (auto it = temps.begin(); it != temps.end();) {
            if (!IsWindow(it->first)) {
                delete it->second;
                it = temps.erase(it);
            } else {
                ++it;
            }
        }
    }
    CWnd *&t = temps[hwnd];
    if (t == nullptr) {
        t = new CWnd;
        // Marks the wrapper so that its destructor leaves the window alone.
        t->m_temporary = true;
    }
    t->m_hWnd = hwnd;
    return t;
}

BOOL CWnd::Create(LPCSTR class_name, LPCSTR text, DWORD style, const RECT &rect, CWnd *parent, UINT id, void *)
{
    return CreateEx(0, class_name, text, style | WS_CHILD, rect, parent, id);
}

BOOL CWnd::CreateEx(DWORD exstyle, LPCSTR class_name, LPCSTR text, DWORD style, const RECT &rect, CWnd *parent,
                    UINT id, void *param)
{
    // For a child window the menu argument of CreateWindowEx carries the control's identifier; for
    // other windows id is ignored.
    HMENU menu = (style & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(id)) : nullptr;
    return CreateEx(exstyle, class_name, text, style, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, parent != nullptr ? parent->m_hWnd : nullptr, menu, param);
}

BOOL CWnd::CreateEx(DWORD exstyle, LPCSTR class_name, LPCSTR text, DWORD style, int x, int y, int w, int h,
                    HWND parent, HMENU menu, void *param)
{
    if (m_hWnd != nullptr)
        return FALSE;
    // The object cannot be passed as an argument, so it is handed to the window layer through this
    // variable for the duration of the call. Messages sent during creation can then already reach
    // the object, through ObjectDispatch.
    creating_object = this;
    HWND hwnd = CreateWindowEx(exstyle, class_name, text, style, x, y, w, h, parent, menu, nullptr, param);
    creating_object = nullptr;
    return hwnd != nullptr;
}

BOOL CWnd::DestroyWindow() { return m_hWnd != nullptr && ::DestroyWindow(m_hWnd); }

// Joins the object to an existing window for lookups only. Window::object stays untouched, so
// messages do not start to flow through this object; SubclassWindow does that.
BOOL CWnd::Attach(HWND hwnd)
{
    if (hwnd == nullptr || m_hWnd != nullptr || !IsWindow(hwnd))
        return FALSE;
    m_hWnd = hwnd;
    AttachedWindows()[hwnd] = this;
    return TRUE;
}

// Breaks the link in both directions without destroying the window and returns the handle to the
// caller.
HWND CWnd::Detach()
{
    HWND h = m_hWnd;
    if (h != nullptr) {
        AttachedWindows().erase(h);
        Window *w = orv::ui::FromHandle(h);
        if (w != nullptr && w->object == this)
            w->object = nullptr;
    }
    m_hWnd = nullptr;
    return h;
}

// Routes the messages of an existing window through this object. A window that already belongs to
// another object is refused.
BOOL CWnd::SubclassWindow(HWND hwnd)
{
    Window *w = orv::ui::FromHandle(hwnd);
    if (w == nullptr || (w->object != nullptr && w->object != this))
        return FALSE;
    m_hWnd = hwnd;
    PreSubclassWindow();
    // PreSubclassWindow is overridable and may destroy the window, so the pointer from before the
    // call cannot be trusted.
    if ((w = orv::ui::FromHandle(hwnd)) == nullptr)
        return FALSE;
    w->object = this;
    // The window's own procedure becomes the fallback, so messages this object does not handle
    // behave as they did before.
    m_pfnSuper = w->proc;
    AttachedWindows().erase(hwnd);
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd *parent)
{
    return parent != nullptr && SubclassWindow(::GetDlgItem(parent->m_hWnd, static_cast<int>(id)));
}

HWND CWnd::UnsubclassWindow()
{
    HWND h = m_hWnd;
    Window *w = orv::ui::FromHandle(h);
    if (w != nullptr && w->object == this)
        w->object = nullptr;
    m_hWnd = nullptr;
    return h;
}

// The central path of a message: OnWndMsg tries the maps and virtual handlers, and only what it
// leaves unhandled goes to DefWindowProc.
LRESULT CWnd::WindowProc(UINT message, WPARAM wparam, LPARAM lparam)
{
    LRESULT result = 0;
    if (!OnWndMsg(message, wparam, lparam, &result))
        result = DefWindowProc(message, wparam, lparam);
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam)
{
    if (m_pfnSuper != nullptr)
        return ::CallWindowProc(m_pfnSuper, m_hWnd, message, wparam, lparam);
    return ::DefWindowProc(m_hWnd, message, wparam, lparam);
}

// Replays the message as it arrived. A handler that changes its parameters before calling the base
// handler does not alter what the default procedure sees.
LRESULT CWnd::Default() { return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam); }

BOOL CWnd::PreTranslateMessage(MSG *) { return FALSE; }

// The low word is the identifier and the high word the notification code, which is what the map
// entries are compared with.
BOOL CWnd::OnCommand(WPARAM wparam, LPARAM)
{
    return OnCmdMsg(LOWORD(wparam), HIWORD(wparam), nullptr, nullptr);
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lparam, LRESULT *result)
{
    auto *notify = reinterpret_cast<NMHDR *>(lparam);
    if (notify == nullptr)
        return FALSE;
    return OnCmdMsg(static_cast<UINT>(notify->idFrom), static_cast<int>(notify->code), notify, result);
}

BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT *) { return FALSE; }
void CWnd::PreSubclassWindow() {}
void CWnd::PostNcDestroy() {}
void CWnd::DoDataExchange(CDataExchange *) {}

// Returns TRUE when the message is dealt with and *result is set, FALSE to let WindowProc fall
// back to the default procedure. Most virtual handlers below call Default() in their base version,
// so a message nobody overrides still gets its default handling.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT *result)
{
    LRESULT r = 0;
    /* Program messages of the map first. */
    if (message >= WM_USER || message == WM_DEVICECHANGE) {
        for (const AFX_MSGMAP *map = GetMessageMap(); map != nullptr;
             map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr) {
            for (const AFX_MSGMAP_ENTRY *e = map->lpEntries; e->nSig != AfxSig_end; ++e) {
                // Registered messages get their number at run time, so the entry holds a pointer
                // to the variable. The test against 0 keeps an entry that is not registered yet
                // from matching.
                bool match = e->nSig == AfxSig_lwl &&
                             (e->pRegistered != nullptr ? (*e->pRegistered == message && message != 0)
                                                        : e->nMessage == message);
                if (match) {
                    CallEntry(this, *e, 0, nullptr, &r, wparam, lparam);
                    *result = r;
                    return TRUE;
                }
            }
            if (map->pfnGetBaseMap == nullptr)
                break;
        }
    }
    CPoint point(lparam);
    UINT flags = static_cast<UINT>(wparam);
    switch (message) {
    case WM_COMMAND:
        // An unhandled command must return FALSE here, otherwise the default procedure would never
        // see it.
        if (!OnCommand(wparam, lparam))
            return FALSE;
        break;
    case WM_NOTIFY:
        if (!OnNotify(wparam, lparam, &r))
            return FALSE;
        break;
    case WM_DRAWITEM: {
        auto *draw = reinterpret_cast<LPDRAWITEMSTRUCT>(lparam);
        // Owner-drawn controls report to their parent, so the request is first passed back to the
        // control's own object, where CButton draws itself. Only real objects are asked; a
        // temporary wrapper has no drawing code.
        CWnd *child = draw != nullptr ? FromHandlePermanent(draw->hwndItem) : nullptr;
        if (child == nullptr || !child->OnChildNotify(message, wparam, lparam, &r))
            OnDrawItem(static_cast<int>(wparam), draw);
        r = TRUE;
        break;
    }
    case WM_CREATE:
        r = OnCreate(reinterpret_cast<LPCREATESTRUCT>(lparam));
        break;
    case WM_DESTROY:
        OnDestroy();
        break;
    case WM_PAINT:
        OnPaint();
        break;
    case WM_ERASEBKGND:
        r = OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(wparam)));
        break;
    case WM_TIMER:
        OnTimer(wparam);
        break;
    case WM_SIZE:
        OnSize(flags, LOWORD(lparam), HIWORD(lparam));
        break;
    case WM_MOVE:
        // Positions can be negative, for instance left of the screen, so each word is
        // sign-extended: 0xFFF6 becomes -10. Sizes in WM_SIZE are never negative and need no cast.
        OnMove(static_cast<SHORT>(LOWORD(lparam)), static_cast<SHORT>(HIWORD(lparam)));
        break;
    case WM_CLOSE:
        OnClose();
        break;
    case WM_SYSCOMMAND:
        OnSysCommand(flags, lparam);
        break;
    case WM_QUERYDRAGICON:
        r = reinterpret_cast<LRESULT>(OnQueryDragIcon());
        break;
    case WM_NCHITTEST:
        r = OnNcHitTest(point);
        break;
    case WM_NCLBUTTONDOWN:
        OnNcLButtonDown(flags, point);
        break;
    case WM_SETCURSOR:
        r = OnSetCursor(FromHandle(reinterpret_cast<HWND>(wparam)), LOWORD(lparam), HIWORD(lparam));
        break;
    case WM_LBUTTONDOWN:
        OnLButtonDown(flags, point);
        break;
    case WM_LBUTTONUP:
        OnLButtonUp(flags, point);
        break;
    case WM_LBUTTONDBLCLK:
        OnLButtonDblClk(flags, point);
        break;
    case WM_RBUTTONDOWN:
        OnRButtonDown(flags, point);
        break;
    case WM_RBUTTONUP:
        OnRButtonUp(flags, point);
        break;
    case WM_MOUSEMOVE:
        OnMouseMove(flags, point);
        break;
    case WM_MOUSELEAVE:
        OnMouseLeave();
        break;
    case WM_MOUSEHOVER:
        OnMouseHover(flags, point);
        break;
    case WM_KEYDOWN:
        OnKeyDown(flags, LOWORD(lparam), HIWORD(lparam));
        break;
    case WM_KEYUP:
        OnKeyUp(flags, LOWORD(lparam), HIWORD(lparam));
        break;
    case WM_CHAR:
        OnChar(flags, LOWORD(lparam), HIWORD(lparam));
        break;
    case WM_SETFOCUS:
        OnSetFocus(FromHandle(reinterpret_cast<HWND>(wparam)));
        break;
    case WM_KILLFOCUS:
        OnKillFocus(FromHandle(reinterpret_cast<HWND>(wparam)));
        break;
    case WM_CAPTURECHANGED:
        OnCaptureChanged(FromHandle(reinterpret_cast<HWND>(lparam)));
        break;
    case WM_HSCROLL:
        OnHScroll(LOWORD(wparam), HIWORD(wparam), FromHandle(reinterpret_cast<HWND>(lparam)));
        break;
    case WM_VSCROLL:
        OnVScroll(LOWORD(wparam), HIWORD(wparam), FromHandle(reinterpret_cast<HWND>(lparam)));
        break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
        r = reinterpret_cast<LRESULT>(
            OnCtlColor(CDC::FromHandle(reinterpret_cast<HDC>(wparam)), FromHandle(reinterpret_cast<HWND>(lparam)),
                       message == WM_CTLCOLORSTATIC ? CTLCOLOR_STATIC : message == WM_CTLCOLORBTN ? CTLCOLOR_BTN
                                                                                                  : CTLCOLOR_DLG));
        break;
    case WM_SHOWWINDOW:
        OnShowWindow(static_cast<BOOL>(wparam), static_cast<UINT>(lparam));
        break;
    case WM_ENABLE:
        OnEnable(static_cast<BOOL>(wparam));
        break;
    case WM_SETTINGCHANGE:
        OnSettingChange(flags, reinterpret_cast<LPCSTR>(lparam));
        break;
    // Reached only if no map entry took the message in the loop above.
    case WM_DEVICECHANGE:
        r = OnDeviceChange(flags, static_cast<DWORD_PTR>(lparam));
        break;
    default:
        return FALSE;
    }
    *result = r;
    return TRUE;
}

int CWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnNcDestroy() {}
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC *) { return static_cast<BOOL>(Default()); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnMove(int, int) { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
LRESULT CWnd::OnNcHitTest(CPoint) { return Default(); }
void CWnd::OnNcLButtonDown(UINT, CPoint) { Default(); }
BOOL CWnd::OnSetCursor(CWnd *, UINT, UINT) { return static_cast<BOOL>(Default()); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnRButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnMouseLeave() { Default(); }
void CWnd::OnMouseHover(UINT, CPoint) { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
void CWnd::OnSetFocus(CWnd *) { Default(); }
void CWnd::OnKillFocus(CWnd *) { Default(); }
void CWnd::OnCaptureChanged(CWnd *) { Default(); }
void CWnd::OnHScroll(UINT, UINT, CWnd *) { Default(); }
void CWnd::OnVScroll(UINT, UINT, CWnd *) { Default(); }
void CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT) { Default(); }
HBRUSH CWnd::OnCtlColor(CDC *, CWnd *, UINT) { return reinterpret_cast<HBRUSH>(Default()); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnEnable(BOOL) { Default(); }
void CWnd::OnSettingChange(UINT, LPCSTR) { Default(); }
BOOL CWnd::OnDeviceChange(UINT, DWORD_PTR) { return static_cast<BOOL>(Default()); }

// Runs DoDataExchange in one direction: TRUE reads the controls into the members, FALSE fills the
// controls. The first refusal stops the exchange and gives FALSE; members read before that point
// keep their new values.
BOOL CWnd::UpdateData(BOOL save_and_validate)
{
    CDataExchange dx(this, save_and_validate);
    try {
        DoDataExchange(&dx);
    } catch (const DataExchangeFailure &) {
        return FALSE;
    }
    return TRUE;
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags)
{
    DWORD style = GetStyle();
    // Removal comes before addition, so a bit named in both ends up set.
    DWORD changed = (style & ~remove) | add;
    if (changed == style)
        return FALSE;
    ::SetWindowLongPtr(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(changed));
    // Nonzero flags, such as SWP_FRAMECHANGED, ask for a follow-up call that makes the new style
    // visible. The flags added here keep size, position, order and activation unchanged.
    if (flags != 0)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, flags | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
}

void CWnd::GetWindowText(CString &text) const
{
    int n = GetWindowTextLength();
    // Room for the terminator is added for the call, then the string is cut to what was really
    // copied, which may be less than announced.
    std::string s(static_cast<size_t>(n) + 1, '\0');
    int got = ::GetWindowText(m_hWnd, s.data(), n + 1);
    s.resize(static_cast<size_t>(std::max(0, got)));
    text = CString(s);
}

int CWnd::GetDlgItemText(int id, CString &text) const
{
    CWnd *item = GetDlgItem(id);
    if (item == nullptr) {
        text.Empty();
        return 0;
    }
    item->GetWindowText(text);
    return text.GetLength();
}

CWnd *CWnd::GetTopLevelParent() const
{
    HWND h = m_hWnd;
    while (h != nullptr && (::GetWindowLongPtr(h, GWL_STYLE) & WS_CHILD))
        h = ::GetParent(h);
    return FromHandle(h);
}

int CWnd::GetCheckedRadioButton(int first, int last) const
{
    for (int id = first; id <= last; ++id)
        if (IsDlgButtonChecked(id))
            return id;
    return 0;
}

// Treats the rectangle as two points, left with top and right with bottom, which relies on the
// order of the members in RECT.
void CWnd::ClientToScreen(LPRECT r) const
{
    ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(&r->left));
    ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(&r->right));
}

void CWnd::ScreenToClient(LPRECT r) const
{
    ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(&r->left));
    ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(&r->right));
}

BOOL CWnd::SetWindowPos(const CWnd *after, int x, int y, int w, int h, UINT flags)
{
    HWND insert = after == nullptr ? HWND_TOP : after->m_hWnd;
    return ::SetWindowPos(m_hWnd, insert, x, y, w, h, flags);
}

void CWnd::CenterWindow(CWnd *alternate_owner)
{
    RECT self, area;
    GetWindowRect(&self);
    HWND owner = alternate_owner != nullptr ? alternate_owner->m_hWnd : ::GetParent(m_hWnd);
    // A child is positioned in client coordinates of its parent, so the parent's client size alone
    // determines the centre.
    if (GetStyle() & WS_CHILD) {
        ::GetClientRect(owner, &area);
        RECT mine = self;
        ::ScreenToClient(owner, reinterpret_cast<LPPOINT>(&mine.left));
        int w = self.right - self.left, h = self.bottom - self.top;
        ::MoveWindow(m_hWnd, (area.right - w) / 2, (area.bottom - h) / 2, w, h, TRUE);
        return;
    }
    RECT screen;
    ::SystemParametersInfo(SPI_GETWORKAREA, 0, &screen, 0);
    // A hidden or minimised owner has no useful place on screen, so the work area is used instead.
    if (owner != nullptr && ::IsWindowVisible(owner) && !::IsIconic(owner))
        ::GetWindowRect(owner, &area);
    else
        area = screen;
    int w = self.right - self.left, h = self.bottom - self.top;
    // The mean of both edges minus half the size: an area from 100 to 500 and a width of 200 give
    // x = (600 - 200) / 2 = 200.
    int x = (area.left + area.right - w) / 2, y = (area.top + area.bottom - h) / 2;
    // The left and top limits are applied last and win when the window is larger than the work
    // area. With a screen from 0 to 800 and a width of 1000, x becomes 0 rather than -200, keeping
    // the title bar reachable.
    x = std::max<int>(screen.left, std::min<int>(x, screen.right - w));
    y = std::max<int>(screen.top, std::min<int>(y, screen.bottom - h));
    ::MoveWindow(m_hWnd, x, y, w, h, TRUE);
}

int CWnd::ReleaseDC(CDC *dc) { return dc != nullptr ? ::ReleaseDC(m_hWnd, dc->m_hDC) : 0; }

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type) const
{
    if (caption == nullptr && the_app != nullptr)
        caption = the_app->m_pszAppName;
    return ::MessageBox(m_hWnd, text, caption, type);
}

/* ---- dialog data exchange ---- */

HWND CDataExchange::PrepareCtrl(int id)
{
    m_idLastControl = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
    m_bEditLastControl = FALSE;
    return m_idLastControl;
}

HWND CDataExchange::PrepareEditCtrl(int id)
{
    PrepareCtrl(id);
    m_bEditLastControl = TRUE;
    return m_idLastControl;
}

// Puts the user back at the offending control, with the text selected if it is an edit field, and
// then throws. Call it only beneath UpdateData, which catches the exception.
void CDataExchange::Fail()
{
    if (m_idLastControl != nullptr && IsWindow(m_idLastControl)) {
        ::SetFocus(m_idLastControl);
        if (m_bEditLastControl)
            ::SendMessage(m_idLastControl, EM_SETSEL, 0, -1);
    }
    throw DataExchangeFailure{};
}

void DDX_Text(CDataExchange *dx, int id, CString &value)
{
    HWND control = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate)
        CWnd::FromHandle(control)->GetWindowText(value);
    else
        ::SetWindowText(control, value);
}

void DDX_Text(CDataExchange *dx, int id, int &value)
{
    ExchangeInteger(dx, id, value, INT32_MIN, INT32_MAX, "Please enter an integer.");
}

void DDX_Text(CDataExchange *dx, int id, long &value)
{
    // Where long has 64 bits the accepted range still stays at 32, the same as for int.
    ExchangeInteger(dx, id, value, INT32_MIN, INT32_MAX, "Please enter an integer.");
}

void DDX_Text(CDataExchange *dx, int id, UINT &value)
{
    ExchangeInteger(dx, id, value, 0, UINT32_MAX, "Please enter a positive integer.");
}

void DDX_Text(CDataExchange *dx, int id, BYTE &value)
{
    ExchangeInteger(dx, id, value, 0, 255, "Please enter an integer between 0 and 255.");
}

void DDX_Check(CDataExchange *dx, int id, int &value)
{
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        value = static_cast<int>(::SendMessage(control, BM_GETCHECK, 0, 0));
    else
        ::SendMessage(control, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

// The identifier must be that of the first button of the group; the walk over the following
// siblings ends at the next control with WS_GROUP. If no button is checked, value is read back as
// -1, and filling with -1 clears them all.
void DDX_Radio(CDataExchange *dx, int id, int &value)
{
    HWND control = dx->PrepareCtrl(id);
    if (control == nullptr)
        return;
    if (dx->m_bSaveAndValidate)
        value = -1;
    int index = 0;
    for (HWND h = control; h != nullptr; h = ::GetWindow(h, GW_HWNDNEXT), ++index) {
        LONG_PTR style = ::GetWindowLongPtr(h, GWL_STYLE);
        if (h != control && (style & WS_GROUP))
            break;
        DWORD type = static_cast<DWORD>(style) & BS_TYPEMASK;
        if (type != BS_RADIOBUTTON && type != BS_AUTORADIOBUTTON)
            continue;
        if (dx->m_bSaveAndValidate) {
            if (::SendMessage(h, BM_GETCHECK, 0, 0) == BST_CHECKED)
                value = index;
        } else {
            ::SendMessage(h, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    }
}

void DDX_CBIndex(CDataExchange *dx, int id, int &index)
{
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        index = static_cast<int>(::SendMessage(control, CB_GETCURSEL, 0, 0));
    else
        ::SendMessage(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void DDX_CBString(CDataExchange *dx, int id, CString &value)
{
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        // The text is taken from the box itself, so it may be something typed that is not in the
        // list.
        CWnd::FromHandle(control)->GetWindowText(value);
    } else if (::SendMessage(control, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(value.GetString())) ==
               CB_ERR) {
        ::SetWindowText(control, value);
    }
}

void DDX_LBIndex(CDataExchange *dx, int id, int &index)
{
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        index = static_cast<int>(::SendMessage(control, LB_GETCURSEL, 0, 0));
    else
        ::SendMessage(control, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void DDX_LBString(CDataExchange *dx, int id, CString &value)
{
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        int index = static_cast<int>(::SendMessage(control, LB_GETCURSEL, 0, 0));
        value.Empty();
        // Without a selection the index is negative and value stays empty.
        if (index >= 0) {
            int n = static_cast<int>(::SendMessage(control, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0));
            std::string s(static_cast<size_t>(n) + 1, '\0');
            ::SendMessage(control, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(s.data()));
            s.resize(static_cast<size_t>(n));
            value = CString(s);
        }
    } else {
        ::SendMessage(control, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(value.GetString()));
    }
}

void DDX_Slider(CDataExchange *dx, int id, int &value)
{
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        value = static_cast<int>(::SendMessage(control, TBM_GETPOS, 0, 0));
    else
        ::SendMessage(control, TBM_SETPOS, TRUE, value);
}

void DDX_Control(CDataExchange *dx, int id, CWnd &control)
{
    // DoDataExchange runs on every UpdateData, but a control can be subclassed only once, so later
    // passes do nothing. In practice the first fill from OnInitDialog makes the connection, so
    // members are not usable as windows before that.
    if (control.m_hWnd == nullptr)
        control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd);
}

// Call this directly after the DDX function of the same field, because a refusal sends the focus
// to the control prepared last. Nothing is checked while the controls are being filled.
void DDV_MinMaxInt(CDataExchange *dx, int value, int min, int max)
{
    if (!dx->m_bSaveAndValidate || (value >= min && value <= max))
        return;
    CString text;
    text.Format("Please enter an integer between %d and %d.", min, max);
    Refuse(dx, text);
}

void DDV_MinMaxUInt(CDataExchange *dx, UINT value, UINT min, UINT max)
{
    if (!dx->m_bSaveAndValidate || (value >= min && value <= max))
        return;
    CString text;
    text.Format("Please enter an integer between %u and %u.", min, max);
    Refuse(dx, text);
}

void DDV_MinMaxByte(CDataExchange *dx, BYTE value, BYTE min, BYTE max) { DDV_MinMaxUInt(dx, value, min, max); }

void DDV_MaxChars(CDataExchange *dx, const CString &value, int count)
{
    // While filling, the limit is given to the control itself, so the user cannot type too much in
    // the first place; the check on saving covers text that got in another way.
    if (!dx->m_bSaveAndValidate) {
        if (dx->m_idLastControl != nullptr)
            ::SendMessage(dx->m_idLastControl, EM_LIMITTEXT, static_cast<WPARAM>(count), 0);
        return;
    }
    if (value.GetLength() <= count)
        return;
    CString text;
    text.Format("Enter no more than %d characters.", count);
    Refuse(dx, text);
}

/* ---- dialogs ---- */

HWND CDialog::CreateFromTemplate(CWnd *parent)
{
    if (m_hWnd != nullptr)
        return nullptr;
    HWND owner = parent != nullptr ? parent->m_hWnd : nullptr;
    if (owner == nullptr && the_app != nullptr && the_app->m_pMainWnd != nullptr && the_app->m_pMainWnd != this)
        owner = the_app->m_pMainWnd->m_hWnd;
    return CreateDialogFromTemplate(m_nIDHelp, owner, nullptr, 0, this);
}

INT_PTR CDialog::DoModal()
{
    m_nModalResult = -1;
    // The flags are reset before the window exists, because OnInitDialog may already call
    // EndDialog. Resetting them later would lose that and leave the loop waiting.
    m_ended = false;
    m_modal = true;
    // If creation fails the loop is skipped and the result stays -1.
    HWND hwnd = CreateFromTemplate(m_pParentWnd);
    if (hwnd != nullptr)
        RunModalDialog(hwnd, [&] { return m_ended; });
    m_modal = false;
    return m_nModalResult;
}

BOOL CDialog::Create(UINT template_id, CWnd *parent)
{
    m_nIDHelp = template_id;
    m_pParentWnd = parent;
    m_modal = false;
    HWND hwnd = CreateFromTemplate(parent);
    if (hwnd == nullptr)
        return FALSE;
    const UI_DIALOG_TEMPLATE *t = UiFindDialog(template_id);
    if (t != nullptr && (t->Style & WS_VISIBLE))
        ::ShowWindow(hwnd, SW_SHOW);
    return TRUE;
}

// Only records the result and the wish to end. A modal dialog leaves its loop when the predicate
// in DoModal sees m_ended; a modeless one is merely hidden and keeps its window until someone
// destroys it.
void CDialog::EndDialog(int result)
{
    m_nModalResult = result;
    m_ended = true;
    if (m_modal) {
        if (m_hWnd != nullptr)
            ::PostMessage(m_hWnd, WM_NULL, 0, 0); /* wakes the modal loop */
    } else if (m_hWnd != nullptr) {
        ::ShowWindow(m_hWnd, SW_HIDE);
    }
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

// An entry refused by the data exchange keeps the dialog open, with the focus on the field in
// question.
void CDialog::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// Passes keyboard messages to the dialog navigation, which handles keys such as Tab, Enter and
// Escape. Everything outside the range from WM_KEYDOWN to WM_CHAR skips it.
BOOL CDialog::PreTranslateMessage(MSG *msg)
{
    if (msg->message < WM_KEYDOWN || msg->message > WM_CHAR || m_hWnd == nullptr)
        return FALSE;
    return ::IsDialogMessage(m_hWnd, msg);
}

BOOL CDialog::OnCommand(WPARAM wparam, LPARAM lparam)
{
    // The message map goes first, so an entry for IDOK or IDCANCEL replaces the virtual OnOK or
    // OnCancel below.
    if (CWnd::OnCommand(wparam, lparam))
        return TRUE;
    if (HIWORD(wparam) != BN_CLICKED)
        return FALSE;
    if (LOWORD(wparam) == IDOK) {
        OnOK();
        return TRUE;
    }
    if (LOWORD(wparam) == IDCANCEL) {
        OnCancel();
        return TRUE;
    }
    return FALSE;
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam)
{
    return CWnd::DefWindowProc(message, wparam, lparam);
}

BOOL CDialog::OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT *result)
{
    if (message == WM_INITDIALOG) {
        *result = OnInitDialog();
        return TRUE;
    }
    return CWnd::OnWndMsg(message, wparam, lparam, result);
}

void CDialog::NextDlgCtrl() const { DialogSetFocus(::GetNextDlgTabItem(m_hWnd, ::GetFocus(), FALSE)); }
void CDialog::PrevDlgCtrl() const { DialogSetFocus(::GetNextDlgTabItem(m_hWnd, ::GetFocus(), TRUE)); }
void CDialog::GotoDlgCtrl(CWnd *control)
{
    if (control != nullptr)
        DialogSetFocus(control->m_hWnd);
}

/* ---- controls ---- */

void CButton::DrawItem(LPDRAWITEMSTRUCT) {}

// Receives the WM_DRAWITEM that CWnd::OnWndMsg of the parent passes back. A derived button only
// needs to override DrawItem.
BOOL CButton::OnChildNotify(UINT message, WPARAM, LPARAM lparam, LRESULT *result)
{
    if (message != WM_DRAWITEM)
        return FALSE;
    DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lparam));
    if (result != nullptr)
        *result = TRUE;
    return TRUE;
}

void CComboBox::GetLBText(int index, CString &text) const
{
    int n = GetLBTextLen(index);
    // A negative length reports an invalid index, and the text is emptied rather than left with
    // old content.
    if (n < 0) {
        text.Empty();
        return;
    }
    std::string s(static_cast<size_t>(n) + 1, '\0');
    GetLBText(index, s.data());
    s.resize(static_cast<size_t>(n));
    text = CString(s);
}

void CListBox::GetText(int index, CString &text) const
{
    int n = GetTextLen(index);
    if (n < 0) {
        text.Empty();
        return;
    }
    std::string s(static_cast<size_t>(n) + 1, '\0');
    GetText(index, s.data());
    s.resize(static_cast<size_t>(n));
    text = CString(s);
}

/* ---- file dialog ---- */

CFileDialog::CFileDialog(BOOL open, LPCSTR default_ext, LPCSTR file_name, DWORD flags, LPCSTR filter, CWnd *parent)
    : CDialog(0, parent), m_open(open), m_ext(default_ext), m_filter(filter)
{
    std::string f = m_filter.str();
    // Filters are written with bars, while the structure wants zero bytes between the parts and an
    // empty part at the end: "Text|*.txt|" becomes Text, 0, *.txt, 0 and one more 0.
    std::replace(f.begin(), f.end(), '|', '\0');
    f.push_back('\0');
    // The length is passed explicitly, because the text now contains zero bytes and would
    // otherwise end at the first one.
    m_filter = CString(f.data(), static_cast<int>(f.size()));
    if (file_name != nullptr)
        std::strncpy(m_file, file_name, sizeof(m_file) - 1);
    m_ofn.lStructSize = sizeof(m_ofn);
    m_ofn.Flags = flags;
    // The structure points into members of this object, so it is valid only while the object stays
    // in place and m_ext and m_filter are not changed.
    m_ofn.lpstrFile = m_file;
    m_ofn.nMaxFile = sizeof(m_file);
    m_ofn.lpstrDefExt = m_ext.IsEmpty() ? nullptr : m_ext.GetString();
    m_ofn.lpstrFilter = filter != nullptr ? m_filter.GetString() : nullptr;
}

// Replaces the template-based loop of CDialog with the file dialog of the window layer. The path
// is taken over only on success, so after a cancel GetFileName still works from the earlier one.
INT_PTR CFileDialog::DoModal()
{
    m_ofn.hwndOwner = m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr;
    BOOL ok = m_open ? GetOpenFileName(&m_ofn) : GetSaveFileName(&m_ofn);
    if (!ok)
        return IDCANCEL;
    m_path = m_file;
    return IDOK;
}

// Without a slash ReverseFind gives -1, so Mid starts at 0 and returns the whole path.
CString CFileDialog::GetFileName() const { return m_path.Mid(m_path.ReverseFind('/') + 1); }

CString CFileDialog::GetFileExt() const
{
    CString name = GetFileName();
    int dot = name.ReverseFind('.');
    // Only the part after the last dot counts: "a.tar.gz" gives "gz", and a name without a dot
    // gives an empty string.
    return dot < 0 ? CString() : name.Mid(dot + 1);
}

/* ---- the application ---- */

CWinApp::CWinApp(LPCSTR app_name) : m_pszAppName(app_name) { the_app = this; }

CWinApp::~CWinApp()
{
    // Another application object may have registered itself since, and its entry must stay.
    if (the_app == this)
        the_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run()
{
    // The predicate never asks to stop, so this loop depends on a posted quit to end; ExitInstance
    // then fetches the exit code from it.
    RunModalLoop([] { return false; });
    return ExitInstance();
}

int CWinApp::ExitInstance()
{
    int code = 0;
    QuitPosted(&code);
    // The quit request is cleared once its code has been read, so that it cannot end a later
    // message loop. If none was posted the code remains 0.
    ClearQuit();
    return code;
}

BOOL CWinApp::PreTranslateMessage(MSG *msg) { return WalkPreTranslate(*msg) ? TRUE : FALSE; }

CWinApp *AfxGetApp() { return the_app; }

CWnd *AfxGetMainWnd() { return the_app != nullptr ? the_app->m_pMainWnd : nullptr; }

int AfxMessageBox(LPCSTR text, UINT type, UINT)
{
    LPCSTR caption = the_app != nullptr && the_app->m_pszAppName != nullptr ? the_app->m_pszAppName : nullptr;
    // The box belongs to the active window, so that one is blocked while it is open; the main
    // window steps in when none is active.
    HWND owner = ::GetActiveWindow();
    if (owner == nullptr && the_app != nullptr && the_app->m_pMainWnd != nullptr)
        owner = the_app->m_pMainWnd->m_hWnd;
    return ::MessageBox(owner, text, caption, type);
}

int AfxMessageBox(UINT id, UINT type, UINT help)
{
    CString text;
    text.LoadString(id);
    return AfxMessageBox(text, type, help);
}

BOOL AfxEnableControlContainer() { return TRUE; }

// Starts the program around the global CWinApp object, whose constructor has set the_app before
// this runs. Without such an object it returns 1.
int AfxWinMain(int, char **)
{
    EnsureApplication();
    if (the_app == nullptr)
        return 1;
    // FALSE is also the normal way out for a program that does all its work in a modal dialog
    // inside InitInstance. The main window is destroyed if it still exists, and the message loop
    // is never entered.
    if (!the_app->InitInstance()) {
        if (the_app->m_pMainWnd != nullptr && the_app->m_pMainWnd->m_hWnd != nullptr)
            the_app->m_pMainWnd->DestroyWindow();
        return the_app->ExitInstance();
    }
    return the_app->Run();
}
