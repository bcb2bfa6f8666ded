/* Windows: handles, classes, creation and destruction, the message calls,
 * the default window procedure, the window tree, placement, focus and
 * capture, painting and regions. */
#include <QApplication>
#include <QCursor>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <mutex>
#include <unordered_map>

#include "internal.h"
#include "ui/resource.h"

namespace orv::ui {

// While this is set, Dispatch hands it the messages of windows that have an object attached, in
// place of the window's own procedure.
LRESULT (*object_dispatch)(CWnd *, HWND, UINT, WPARAM, LPARAM) = nullptr;
// Asked by PreTranslate about a message; a true result is passed on to the caller of PreTranslate.
// Without the hook the answer is false.
bool (*object_pretranslate)(MSG &) = nullptr;
// Called from DestroyWindow once per window that had an object, after the handle has stopped being
// valid, so it can serve to drop the tie but not to reach the window.
void (*object_destroyed)(CWnd *, HWND) = nullptr;
// To be set just before CreateWindowEx, which attaches it to the new window ahead of WM_CREATE and
// clears it again.
CWnd *creating_object = nullptr;

namespace {

/* The live windows: each one's handle with the serial number of the window
 * that has it (a handle is the window's address, which a window made after
 * another was destroyed may get again). Read from any thread. */
struct Handles {
    std::mutex lock;
    std::unordered_map<HWND, uint64_t> serials;
    // Only ever goes up, and is raised before use, so the first window gets 1. That leaves 0 free
    // to mean "no such window" in WindowSerial.
    uint64_t last = 0;
};

// Created on first use, which makes it usable from static constructors as well, and never
// destroyed, so late calls during exit still find it.
Handles &LiveHandles()
{
    static auto *handles = new Handles; /* kept for the process */
    return *handles;
}

void AddLive(Window *w)
{
    Handles &h = LiveHandles();
    std::lock_guard<std::mutex> hold(h.lock);
    h.serials[HandleOf(w)] = ++h.last;
}

void RemoveLive(Window *w)
{
    Handles &h = LiveHandles();
    std::lock_guard<std::mutex> hold(h.lock);
    h.serials.erase(HandleOf(w));
}

// CreateWindowEx appends here and DestroyWindow erases. Walks that may run window code work on a
// copy, because a handler can create or destroy windows and so move the elements.
std::vector<Window *> &Order() /* creation order: the z-order and tab order of siblings */
{
    static auto *order = new std::vector<Window *>;
    return *order;
}

std::map<std::string, WNDCLASS> &Classes()
{
    static std::map<std::string, WNDCLASS> classes;
    return classes;
}

std::string Lower(const char *s)
{
    // A null name becomes an empty string.
    std::string out = s != nullptr ? s : "";
    // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
    // char can hold.
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Holds a handle, not a pointer, so GetCapture can check that the window still lives before naming
// it.
HWND capture_window = nullptr;

// Returns direct children in creation order as a separate list, so callers can loop over it while
// messages change Order(). The WS_CHILD test keeps out windows that are not children.
std::vector<Window *> Children(const Window *parent)
{
    std::vector<Window *> out;
    for (Window *w : Order())
        if (w->parent == HandleOf(const_cast<Window *>(parent)) && (w->style & WS_CHILD))
            out.push_back(w);
    return out;
}

// The widget covers just the client area, so this is the client rectangle in screen coordinates,
// with right and bottom one past the last pixel. Without a widget it is empty.
RECT ClientOnScreen(Window *w)
{
    if (!w->widget)
        return RECT{0, 0, 0, 0};
    QPoint corner = w->widget->mapToGlobal(QPoint(0, 0));
    return RECT{corner.x(), corner.y(), corner.x() + w->widget->width(), corner.y() + w->widget->height()};
}

} // namespace

// Tells apart two windows that had the same address at different times: the later one has a higher
// serial. PostMessage relies on this for messages still on their way.
uint64_t WindowSerial(HWND hwnd)
{
    Handles &h = LiveHandles();
    std::lock_guard<std::mutex> hold(h.lock);
    auto found = h.serials.find(hwnd);
    return found != h.serials.end() ? found->second : 0;
}

// The handle is looked up before it is used as a pointer, so an old or made-up handle yields null
// without its memory being read. It cannot tell that an address has been reused; WindowSerial can.
Window *FromHandle(HWND handle)
{
    return (handle != nullptr && WindowSerial(handle) != 0) ? reinterpret_cast<Window *>(handle) : nullptr;
}

HWND HandleOf(Window *w) { return reinterpret_cast<HWND>(w); }

// Finds the newest visible, enabled top-level window that the given one owns, directly or through
// other owners. If a main window owns dialog A and A owns dialog B, asking for the main window
// gives B.
Window *EnabledPopup(Window *w)
{
    // Owners are recorded on top-level windows, so a child is first traced up to the one that
    // contains it.
    while (w != nullptr && (w->style & WS_CHILD))
        w = FromHandle(w->parent);
    if (w == nullptr)
        return nullptr;
    // Walks backwards because Order() runs from oldest to newest.
    for (auto it = Order().rbegin(); it != Order().rend(); ++it) {
        Window *popup = *it;
        if ((popup->style & (WS_CHILD | WS_DISABLED)) || !(popup->style & WS_VISIBLE))
            continue;
        for (Window *o = FromHandle(popup->owner); o != nullptr; o = FromHandle(o->owner))
            if (o == w)
                return popup;
    }
    return nullptr;
}

// The property holds a handle that is checked again here. A widget with no property, or one whose
// window is gone, gives null.
Window *FromWidget(const QObject *widget)
{
    if (widget == nullptr)
        return nullptr;
    QVariant v = widget->property("orvWindow");
    return v.isValid() ? FromHandle(static_cast<HWND>(v.value<void *>())) : nullptr;
}

// Gives the thickness of each side, not a rectangle on screen. A caption with WS_THICKFRAME gives
// {4,27,4,4}, and one without it gives {3,26,3,3}. GetWindowRect adds these and MoveWindow
// subtracts them, so both must use the same numbers.
RECT FrameOf(DWORD style, DWORD)
{
    if (style & WS_CHILD)
        return RECT{0, 0, 0, 0};
    int frame = (style & WS_THICKFRAME) ? 4 : (style & WS_DLGFRAME) ? 3 : (style & WS_BORDER) ? 1 : 0;
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so both must be present; testing
    // for nonzero would give a caption to a window with a plain border.
    int caption = (style & WS_CAPTION) == WS_CAPTION ? 23 : 0;
    return RECT{frame, frame + caption, frame, frame};
}

// The route from a window to its code: the object hook first, then the window's procedure, then
// DefWindowProc. A null window answers 0, which lets SendMessage pass on the result of a failed
// lookup.
LRESULT Dispatch(Window *w, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (w == nullptr)
        return 0;
    HWND hwnd = HandleOf(w);
    if (!OnWindowThread()) {
        LRESULT result = 0;
        // The call is repeated on the window thread with the handle rather than the pointer, so
        // the window is looked up anew there. The result is written by reference, so the work has
        // to finish before this function returns.
        RunOnWindowThread([&] { result = SendMessage(hwnd, message, wparam, lparam); }, true);
        return result;
    }
    if (w->object != nullptr && object_dispatch != nullptr)
        return object_dispatch(w->object, hwnd, message, wparam, lparam);
    return w->proc != nullptr ? w->proc(hwnd, message, wparam, lparam) : DefWindowProc(hwnd, message, wparam, lparam);
}

bool PreTranslate(MSG &msg)
{
    return object_pretranslate != nullptr && object_pretranslate(msg);
}

// Turns the window's region into the widget's mask by joining its rectangles. With no region the
// mask is cleared and the whole widget shows again.
void ApplyRegion(Window *w)
{
    if (!w->widget)
        return;
    gdi::Region *region = gdi::As<gdi::Region>(w->region, OBJ_REGION);
    if (region == nullptr) {
        w->widget->clearMask();
        return;
    }
    QRegion mask;
    for (const RECT &r : region->data.Rects())
        mask += QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
    w->widget->setMask(mask);
}

// Returns the window's pixels at the widget's present size. A size change allocates a new buffer
// without copying the old picture, so the background is marked for erasing. The size is at least 1
// by 1, even with no widget.
gdi::Surface &SurfaceOf(Window *w)
{
    int width = w->widget ? std::max(1, w->widget->width()) : 1;
    int height = w->widget ? std::max(1, w->widget->height()) : 1;
    if (w->surface.width != width || w->surface.height != height) {
        gdi::Surface fresh;
        fresh.Allocate(width, height, 32);
        fresh.topdown = true;
        w->surface = std::move(fresh);
        // Set after the move, so that it points into the storage the window now holds.
        w->surface.bits = w->surface.storage.data();
        w->erase_pending = true;
    }
    return w->surface;
}

namespace {

void Changed(void *context, const RECT &area)
{
    Window *w = FromHandle(static_cast<HWND>(context));
    // Drawing done during a paint must not ask for another update, or each paint would bring on
    // the next.
    if (w != nullptr && w->widget && !w->painting)
        w->widget->update(QRect(area.left, area.top, area.right - area.left, area.bottom - area.top));
}

// Supplies the contexts for windows: drawing goes to the window's own pixel buffer, and Changed
// then asks Qt to show the touched area. The context passed along is the handle, so a callback
// after the window's end finds nothing.
HDC WindowDc(HWND hwnd, BOOL)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr)
        return nullptr;
    gdi::WindowTarget target;
    target.surface = &SurfaceOf(w);
    target.bounds = RECT{0, 0, target.surface->width, target.surface->height};
    target.changed = Changed;
    target.context = hwnd;
    HDC dc = GdiCreateWindowDc(hwnd, &target);
    // A window context starts out with the window's font instead of the default one.
    if (w->font != nullptr)
        SelectObject(dc, w->font);
    return dc;
}

int ReleaseWindowDc(HWND, HDC dc)
{
    gdi::Dc *d = gdi::AsDc(dc);
    if (d == nullptr)
        return 0;
    // The tie to the window is cut first, and the context is then released as one that belongs to
    // no window.
    d->window = nullptr;
    return ReleaseDC(nullptr, dc);
}

// The constructor of this one static object registers the two functions during static
// initialization, so no other setup call is needed.
struct Provider {
    Provider() { GdiSetWindowDcProvider(WindowDc, ReleaseWindowDc); }
} provider;

// Sends WM_DESTROY to a parent before its children, while the children still exist, but lists the
// children first. For a window W with child C the messages go W, C, and gone ends up as C, W.
// Nothing is freed here; DestroyWindow does that.
void DestroyTree(Window *w, std::vector<Window *> &gone)
{
    // Set before the message goes out, so a handler that calls DestroyWindow on the same window
    // gets FALSE instead of starting over.
    w->destroying = true;
    Dispatch(w, WM_DESTROY, 0, 0);
    for (Window *child : Children(w))
        if (!child->destroying)
            DestroyTree(child, gone);
    KillAllTimers(w);
    // A dying window loses the capture without a WM_CAPTURECHANGED.
    if (capture_window == HandleOf(w))
        capture_window = nullptr;
    gone.push_back(w);
}

} // namespace

} // namespace orv::ui

using namespace orv::ui;

extern "C" {

WORD RegisterClass(const WNDCLASS *wc)
{
    if (wc == nullptr || wc->lpszClassName == nullptr || wc->lpfnWndProc == nullptr)
        return 0;
    std::string name = Lower(wc->lpszClassName);
    // Names are compared in lower case, and names that ClassProcedure already knows cannot be
    // registered again.
    if (Classes().count(name) || ClassProcedure(name) != nullptr)
        return 0;
    Classes()[name] = *wc;
    // The size is read after the insertion, so the first class gets 0xC001 and success is never 0.
    return static_cast<WORD>(0xC000 + Classes().size());
}

BOOL GetClassInfo(HINSTANCE, LPCSTR name, LPWNDCLASS wc)
{
    if (name == nullptr || wc == nullptr)
        return FALSE;
    auto found = Classes().find(Lower(name));
    if (found != Classes().end()) {
        *wc = found->second;
        return TRUE;
    }
    // Classes known only to ClassProcedure have no stored WNDCLASS, so one is filled in with the
    // procedure, CS_DBLCLKS and the caller's own name pointer.
    WNDPROC proc = ClassProcedure(Lower(name));
    if (proc == nullptr)
        return FALSE;
    *wc = WNDCLASS{CS_DBLCLKS, proc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, name};
    return TRUE;
}

int GetClassName(HWND hwnd, LPSTR buffer, int size)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr || buffer == nullptr || size <= 0)
        return 0;
    // One place is kept for the terminator: "Button" with a size of 4 gives "But" and returns 3.
    size_t n = std::min(w->class_name.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, w->class_name.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// Builds the window record, registers it, gives it a widget, and only then sends WM_CREATE and
// shows it. The order matters, since each later step looks the window up by its handle or uses its
// widget. Calls from any thread but the window thread return null.
HWND CreateWindowEx(DWORD exstyle, LPCSTR class_name, LPCSTR text, DWORD style, int x, int y, int width, int height,
                    HWND parent_handle, HMENU menu, HINSTANCE, LPVOID param)
{
    if (class_name == nullptr || !OnWindowThread())
        return nullptr;
    Window *parent = FromHandle(parent_handle);
    if ((style & WS_CHILD) && parent == nullptr)
        return nullptr;
    EnsureApplication();
    std::string key = Lower(class_name);
    auto w = new Window;
    w->class_name = class_name;
    w->style = style;
    w->exstyle = exstyle;
    auto registered = Classes().find(key);
    if (registered != Classes().end()) {
        w->proc = registered->second.lpfnWndProc;
        w->class_cursor = registered->second.hCursor;
        w->background = registered->second.hbrBackground;
        w->icon_big = w->icon_small = registered->second.hIcon;
    } else {
        w->proc = ClassProcedure(key);
        if (w->proc == nullptr) {
            // The record can simply be deleted, since it is not yet in the live table or in
            // Order().
            delete w;
            return nullptr;
        }
    }
    // Keeps the procedure of the class, while proc itself can be replaced later through
    // SetWindowLongPtr.
    w->class_proc = w->proc;
    if (style & WS_CHILD) {
        w->parent = parent_handle;
        // For a child the menu argument carries the control's id, which GetDlgItem later searches
        // for.
        w->id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(menu));
        w->font = parent->font;
    } else {
        // Without WS_CHILD the parent argument means the owner. A handle that is not live is
        // stored too, and lookups through it then find nothing.
        w->owner = parent_handle;
    }
    w->text = text != nullptr ? text : "";
    // From here on the handle is valid. This comes before the widget is made, so code that runs
    // during the widget's creation can already find the window.
    AddLive(w);
    Order().push_back(w);
    QWidget *parent_widget = (style & WS_CHILD) ? parent->widget.data() : nullptr;
    QWidget *widget = CreateWidget(w, parent_widget);
    w->widget = widget;
    // Lets FromWidget lead from the widget back to the window.
    widget->setProperty("orvWindow", QVariant::fromValue<void *>(HandleOf(w)));
    if (!(style & WS_CHILD) && parent != nullptr && parent->widget) {
        /* An owned pop-up stays above its owner; it is no Qt child of it, so
         * disabling the owner (a modal dialog) leaves it enabled. */
        widget->winId();
        QWidget *owner_top = parent->widget->window();
        owner_top->winId();
        if (widget->windowHandle() != nullptr && owner_top->windowHandle() != nullptr)
            widget->windowHandle()->setTransientParent(owner_top->windowHandle());
    }
    // Only x and width are tested for CW_USEDEFAULT. When x has it, y is replaced as well, and
    // when width has it, so is height.
    if (x == CW_USEDEFAULT)
        x = y = 100;
    if (width == CW_USEDEFAULT)
        width = 400, height = 300;
    SetControlText(w, w->text);
    widget->setEnabled(!(style & WS_DISABLED));
    // A child takes over its parent's font by message, so that its procedure can react. The object
    // is not attached yet and does not see this one.
    if (w->font != nullptr)
        Dispatch(w, WM_SETFONT, reinterpret_cast<WPARAM>(w->font), FALSE);
    MoveWindow(HandleOf(w), x, y, width, height, FALSE);
    if (creating_object != nullptr) {
        w->object = creating_object;
        // Cleared before WM_CREATE goes out; otherwise the first window made inside that handler
        // would take the same object.
        creating_object = nullptr;
    }
    HWND hwnd = HandleOf(w);
    // Filled in the order of the structure, where height comes before width and y before x.
    // Default positions and sizes have been replaced by real numbers at this point.
    CREATESTRUCT create{param, nullptr, menu, parent_handle, height, width, y, x, static_cast<LONG>(style), text,
                        class_name, exstyle};
    // An answer of -1 refuses the creation. If the handler has already destroyed the window, the
    // DestroyWindow call just returns FALSE.
    if (Dispatch(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    // The handler of WM_CREATE may have destroyed the window, so it is looked up again by handle
    // and w is not used from here on.
    if (FromHandle(hwnd) != nullptr && (style & WS_VISIBLE))
        ShowWindow(hwnd, SW_SHOW);
    else if (Window *made = FromHandle(hwnd); made != nullptr && made->widget != nullptr)
        made->widget->hide(); /* explicitly: a hidden child stays hidden when its parent shows */
    return hwnd;
}

// Works in stages: owned pop-ups, then WM_DESTROY through the tree, then all handles made invalid,
// then the objects told and the records freed, and last the widget. FALSE means the handle is not
// live or its destruction is already under way.
BOOL DestroyWindow(HWND hwnd)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr || w->destroying)
        return FALSE;
    std::vector<Window *> gone;
    /* Owned pop-ups go first. Destroying one takes its children with it, so
     * an entry of the copy is read only while it still lives. */
    for (Window *other : std::vector<Window *>(Order()))
        if (FromHandle(HandleOf(other)) != nullptr && other->owner == hwnd && !other->destroying)
            DestroyWindow(HandleOf(other));
    DestroyTree(w, gone);
    // Copied out now, because w is among the records deleted below. QPointer turns null by itself
    // if the widget is deleted meanwhile.
    QPointer<QWidget> widget = w->widget;
    // All windows of the tree leave the live table before any record is deleted. Code called in
    // the second loop can then not reach a sibling or parent that is half gone.
    for (Window *g : gone) {
        RemoveLive(g);
        Order().erase(std::remove(Order().begin(), Order().end(), g), Order().end());
        // The widget outlives the record for a while, so its link is emptied and its late events
        // find no window.
        if (g->widget)
            g->widget->setProperty("orvWindow", QVariant());
        // The region, system menu and own font belong to the window and go with it. The handle in
        // font is not freed, as it may be shared, for instance with the parent.
        if (g->region != nullptr)
            DeleteObject(g->region);
        if (g->system_menu != nullptr)
            DestroyMenu(g->system_menu);
        if (g->own_font != nullptr)
            DeleteObject(g->own_font);
    }
    for (Window *g : gone) {
        if (g->object != nullptr && object_destroyed != nullptr)
            object_destroyed(g->object, HandleOf(g));
        delete g;
    }
    if (widget) {
        widget->hide();
        // Deletion waits for the event loop, because this call may come from inside an event
        // handler of that very widget. Qt deletes child widgets along with their parent.
        widget->deleteLater();
    }
    return TRUE;
}

BOOL IsWindow(HWND hwnd) { return FromHandle(hwnd) != nullptr; }

// The behaviour for messages a window leaves alone. Window procedures end up here through
// Dispatch, CallWindowProc or a direct call, and messages not listed answer 0.
LRESULT CALLBACK DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr)
        return 0;
    switch (message) {
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // The pair draws nothing itself, but BeginPaint sends WM_ERASEBKGND if an erase is
        // pending, so an unhandled paint still gets its background.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(hwnd, &r);
        HBRUSH brush = w->background;
        if (brush == nullptr)
            brush = GetSysColorBrush(COLOR_3DFACE);
        FillRect(reinterpret_cast<HDC>(wparam), &r, brush);
        // Nonzero reports the background as done, and BeginPaint then leaves fErase at 0.
        return 1;
    }
    case WM_SETTEXT:
        SetControlText(w, lparam != 0 ? reinterpret_cast<LPCSTR>(lparam) : "");
        return TRUE;
    case WM_GETTEXT: {
        std::string text = ControlText(w);
        if (lparam == 0 || wparam == 0)
            return 0;
        // wparam is the size of the buffer with its terminator: "Hello" with a size of 5 is copied
        // as "Hell" and returns 4.
        size_t n = std::min(text.size(), static_cast<size_t>(wparam - 1));
        std::memcpy(reinterpret_cast<char *>(lparam), text.data(), n);
        reinterpret_cast<char *>(lparam)[n] = '\0';
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(ControlText(w).size());
    case WM_NCHITTEST: {
        // These macros keep the sign, which matters on screens to the left of or above the main
        // one, where coordinates are negative.
        POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        ScreenToClient(hwnd, &p);
        // Points outside the window's region do not belong to it, even though they are inside its
        // rectangle.
        if (w->region != nullptr && !PtInRegion(w->region, p.x, p.y))
            return HTNOWHERE;
        return HTCLIENT;
    }
    case WM_SETCURSOR: {
        // The parent is asked first, and a nonzero answer ends the matter. If each level uses the
        // default, the cursors are set from the outermost window inward, and the innermost one,
        // set last, is the one that stays.
        if (Window *parent = FromHandle(w->parent))
            if (Dispatch(parent, WM_SETCURSOR, wparam, lparam))
                return TRUE;
        if (LOWORD(lparam) == HTCLIENT)
            SetCursor(w->class_cursor != nullptr ? w->class_cursor : LoadCursor(nullptr, IDC_ARROW));
        return FALSE;
    }
    case WM_NCLBUTTONDOWN:
        // Pressing the button on a part reported as HTCAPTION moves the window, which lets a
        // window without a caption be dragged by its own surface.
        if (wparam == HTCAPTION)
            StartCaptionDrag(w);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits are not part of the command, so 0xF012 is handled as 0xF010, which is
        // SC_MOVE.
        switch (wparam & 0xFFF0) {
        case SC_CLOSE:
            // Goes through Dispatch rather than straight to DestroyWindow, so the window's own
            // code may refuse to close.
            Dispatch(w, WM_CLOSE, 0, 0);
            break;
        case SC_MINIMIZE:
            ShowWindow(hwnd, SW_MINIMIZE);
            break;
        case SC_MAXIMIZE:
            ShowWindow(hwnd, SW_MAXIMIZE);
            break;
        case SC_RESTORE:
            ShowWindow(hwnd, SW_RESTORE);
            break;
        case SC_MOVE: /* with HTCAPTION (0xF012): the mouse moves the window from where it is */
            StartCaptionDrag(w);
            break;
        default:
            break;
        }
        return 0;
    case WM_SETFONT:
        // The handle is only remembered; DestroyWindow does not delete it, so it remains the
        // sender's to free.
        w->font = reinterpret_cast<HFONT>(wparam);
        ApplyFont(w);
        if (lparam)
            InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(w->font);
    case WM_SETICON: {
        // The former icon is the result of the message, so it is read before the new one is
        // stored.
        HICON old = wparam == ICON_BIG ? w->icon_big : w->icon_small;
        (wparam == ICON_BIG ? w->icon_big : w->icon_small) = reinterpret_cast<HICON>(lparam);
        ApplyIcon(w);
        return reinterpret_cast<LRESULT>(old);
    }
    case WM_QUERYDRAGICON:
        return reinterpret_cast<LRESULT>(w->icon_big);
    default:
        return 0;
    }
}

// Calls a procedure that was replaced earlier, as a subclass does for messages it does not handle.
// A null procedure means the default one.
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    return proc != nullptr ? proc(hwnd, message, wparam, lparam) : DefWindowProc(hwnd, message, wparam, lparam);
}

// The result 0 is ambiguous: a dead handle, an unknown index and a stored value of 0 look the
// same.
LONG_PTR GetWindowLongPtr(HWND hwnd, int index)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr)
        return 0;
    switch (index) {
    case GWL_STYLE:
        return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(w->exstyle);
    case GWL_ID:
        return static_cast<LONG_PTR>(w->id);
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_USERDATA:
        return w->user_data;
    case DWLP_MSGRESULT:
        return w->dialog_result;
    default:
        return 0;
    }
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr)
        return 0;
    // The old value is taken before anything changes, because it is what the caller gets back.
    LONG_PTR old = GetWindowLongPtr(hwnd, index);
    switch (index) {
    case GWL_STYLE: {
        DWORD style = static_cast<DWORD>(value);
        // Read before the new style is stored, as the comparison below needs both states.
        const bool was_owner_drawn = (w->style & BS_TYPEMASK) == BS_OWNERDRAW;
        w->style = style;
        // Only a switch to or from owner drawing calls for a rebuilt widget; other style changes
        // keep the one there is.
        if (w->widget && IsClass(w, "Button") && (w->style & WS_CHILD) &&
            was_owner_drawn != ((style & BS_TYPEMASK) == BS_OWNERDRAW))
            RebuildButtonWidget(w);
        // Looked up again after a possible rebuild, so the enabled and visible states reach the
        // widget the window has now.
        if (w->widget) {
            w->widget->setEnabled(!(style & WS_DISABLED));
            w->widget->setVisible((style & WS_VISIBLE) != 0);
        }
        break;
    }
    case GWL_EXSTYLE:
        w->exstyle = static_cast<DWORD>(value);
        break;
    case GWL_ID:
        w->id = static_cast<UINT>(value);
        break;
    case GWLP_WNDPROC:
        // Subclassing: later messages go to the new procedure, unless an attached object takes
        // them first. The returned old one can be given to CallWindowProc.
        w->proc = reinterpret_cast<WNDPROC>(value);
        break;
    case GWLP_USERDATA:
        w->user_data = value;
        break;
    case DWLP_MSGRESULT:
        w->dialog_result = value;
        break;
    default:
        return 0;
    }
    return old;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (!OnWindowThread()) {
        LRESULT result = 0;
        // Crossing over happens before the handle is turned into a pointer, so the window cannot
        // be destroyed between the lookup and its use.
        RunOnWindowThread([&] { result = SendMessage(hwnd, message, wparam, lparam); }, true);
        return result;
    }
    return Dispatch(FromHandle(hwnd), message, wparam, lparam);
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    /* The message belongs to the window that has the handle now: destroyed
     * before the message comes, it takes the message with it, and a window
     * made later at its address never sees it. */
    uint64_t serial = 0;
    // A null handle is allowed and travels with serial 0. Any other handle must be live now, or
    // the post fails.
    if (hwnd != nullptr && (serial = WindowSerial(hwnd)) == 0)
        return FALSE;
    MSG msg{hwnd, message, wparam, lparam, GetTickCount(), POINT{0, 0}};
    EnsureApplication();
    // Message and serial are captured by value, since this call does not wait and its locals may
    // be gone when the delivery runs.
    RunOnWindowThread([msg, serial] { DeliverQueued(msg, serial); }, false);
    return TRUE;
}

// Gives the same number for the same name as long as the process runs, counting up from 0xC000.
// Names differ by case here, unlike class names. The lock allows calls from several threads.
UINT RegisterWindowMessage(LPCSTR name)
{
    static std::map<std::string, UINT> messages;
    static std::mutex lock;
    if (name == nullptr || name[0] == '\0')
        return 0;
    std::lock_guard<std::mutex> guard(lock);
    auto found = messages.find(name);
    if (found != messages.end())
        return found->second;
    UINT id = 0xC000u + static_cast<UINT>(messages.size());
    messages[name] = id;
    return id;
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam)
{
    return SendMessage(GetDlgItem(dialog, id), message, wparam, lparam);
}

/* ---- the window tree ---- */

HWND GetParent(HWND hwnd)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr)
        return nullptr;
    // For a top-level window the answer is its owner, which may be null.
    return (w->style & WS_CHILD) ? w->parent : w->owner;
}

HWND SetParent(HWND hwnd, HWND new_parent)
{
    Window *w = FromHandle(hwnd);
    Window *p = FromHandle(new_parent);
    // A null new parent is a valid request, while a handle that is not live is an error.
    if (w == nullptr || (new_parent != nullptr && p == nullptr))
        return nullptr;
    HWND old = GetParent(hwnd);
    // Qt hides a widget when it gets a new parent, so its visibility is noted here and brought
    // back at the end.
    bool visible = w->widget && w->widget->isVisible();
    if (w->style & WS_CHILD) {
        w->parent = new_parent;
        if (w->widget && p != nullptr)
            w->widget->setParent(p->widget);
    } else {
        /* A top-level window given an owner stays top-level (off the taskbar). */
        w->owner = new_parent;
    }
    if (w->widget && visible)
        w->widget->show();
    return old;
}

HWND GetWindow(HWND hwnd, UINT command)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr)
        return nullptr;
    switch (command) {
    case GW_CHILD: {
        // The first child is the oldest one, in line with the creation order used for siblings.
        auto children = Children(w);
        return children.empty() ? nullptr : HandleOf(children.front());
    }
    case GW_OWNER:
        return w->owner;
    case GW_HWNDFIRST:
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
        // Only children have siblings here; for a top-level window these three commands give null.
        Window *parent = FromHandle(w->parent);
        if (parent == nullptr || !(w->style & WS_CHILD))
            return nullptr;
        auto siblings = Children(parent);
        // The search always succeeds, since w is itself a child of this parent. The neighbours can
        // be read without testing for the end first.
        auto it = std::find(siblings.begin(), siblings.end(), w);
        if (command == GW_HWNDFIRST)
            return HandleOf(siblings.front());
        if (command == GW_HWNDNEXT)
            return (it + 1) != siblings.end() ? HandleOf(*(it + 1)) : nullptr;
        return it != siblings.begin() ? HandleOf(*(it - 1)) : nullptr;
    }
    default:
        return nullptr;
    }
}

HWND GetDlgItem(HWND dialog, int id)
{
    Window *w = FromHandle(dialog);
    if (w == nullptr)
        return nullptr;
    // Searches direct children only, and the oldest wins if several share an id.
    for (Window *child : Children(w))
        if (static_cast<int>(child->id) == id)
            return HandleOf(child);
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd)
{
    Window *w = FromHandle(hwnd);
    return w != nullptr ? static_cast<int>(w->id) : 0;
}

// Moves among the direct children that are visible, enabled and have WS_TABSTOP, in creation order
// and wrapping round. With stops A, B and C, the next after C is A and the one before A is C.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous)
{
    Window *d = FromHandle(dialog);
    if (d == nullptr)
        return nullptr;
    std::vector<Window *> stops;
    for (Window *c : Children(d))
        if ((c->style & WS_TABSTOP) && (c->style & WS_VISIBLE) && !(c->style & WS_DISABLED))
            stops.push_back(c);
    if (stops.empty())
        return nullptr;
    auto it = std::find(stops.begin(), stops.end(), FromHandle(control));
    // A control that is not a stop itself, or a null one, starts the round at the first stop, or
    // at the last when going backwards.
    if (it == stops.end())
        return HandleOf(previous ? stops.back() : stops.front());
    if (previous)
        return HandleOf(it == stops.begin() ? stops.back() : *(it - 1));
    return HandleOf((it + 1) == stops.end() ? stops.front() : *(it + 1));
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous)
{
    Window *d = FromHandle(dialog);
    Window *c = FromHandle(control);
    if (d == nullptr || c == nullptr)
        return nullptr;
    auto children = Children(d);
    auto it = std::find(children.begin(), children.end(), c);
    if (it == children.end())
        return nullptr;
    /* The group runs from a control with WS_GROUP to the next one. */
    auto first = it;
    // Without any WS_GROUP before the control, the group begins at the first child.
    while (first != children.begin() && !((*first)->style & WS_GROUP))
        --first;
    // Starts behind the control, so its own WS_GROUP does not end the group. With R1 (WS_GROUP),
    // R2, R3 and OK (WS_GROUP), a start at R2 gives the group R1 to R3, and the next after R3 is
    // R1.
    auto last = it + 1;
    while (last != children.end() && !((*last)->style & WS_GROUP))
        ++last;
    std::vector<Window *> group;
    for (auto g = first; g != last; ++g)
        if (((*g)->style & WS_VISIBLE) && !((*g)->style & WS_DISABLED))
            group.push_back(*g);
    auto at = std::find(group.begin(), group.end(), c);
    // A hidden or disabled control is not in the list, so there is no place to move from and it is
    // returned unchanged.
    if (group.empty() || at == group.end())
        return control;
    if (previous)
        return HandleOf(at == group.begin() ? group.back() : *(at - 1));
    return HandleOf((at + 1) == group.end() ? group.front() : *(at + 1));
}

// Null stands for the desktop, which GetClientRect and GetWindowRect take as the whole screen.
HWND GetDesktopWindow(VOID) { return nullptr; }

HWND GetActiveWindow(VOID)
{
    if (!HaveApplication())
        return nullptr;
    // Null as well when the active Qt window was not made by CreateWindowEx.
    Window *w = FromWidget(QApplication::activeWindow());
    return w != nullptr ? HandleOf(w) : nullptr;
}

HWND SetActiveWindow(HWND hwnd)
{
    HWND old = GetActiveWindow();
    Window *w = FromHandle(hwnd);
    // Activation concerns top-level widgets, so for a child the one that contains it is activated.
    if (w != nullptr && w->widget)
        w->widget->window()->activateWindow();
    return old;
}

HWND GetForegroundWindow(VOID) { return GetActiveWindow(); }

BOOL SetForegroundWindow(HWND hwnd)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr || !w->widget)
        return FALSE;
    w->widget->window()->raise();
    w->widget->window()->activateWindow();
    return TRUE;
}

// Searches one level, from the oldest window on. To find all matches, pass the last result as
// after until null comes back. An after that is not on this level is never met, so nothing is
// found.
HWND FindWindowEx(HWND parent, HWND after, LPCSTR class_name, LPCSTR title)
{
    bool passed = after == nullptr;
    for (Window *w : Order()) {
        bool level = parent == nullptr ? !(w->style & WS_CHILD) : (w->parent == parent && (w->style & WS_CHILD));
        if (!level)
            continue;
        if (!passed) {
            // The window equal to after only opens the search and is itself skipped.
            passed = HandleOf(w) == after;
            continue;
        }
        // Class names match without regard to case, while titles must be equal. A null for either
        // accepts every window.
        if (class_name != nullptr && strcasecmp(w->class_name.c_str(), class_name) != 0)
            continue;
        if (title != nullptr && ControlText(w) != title)
            continue;
        return HandleOf(w);
    }
    return nullptr;
}

HWND FindWindow(LPCSTR class_name, LPCSTR title) { return FindWindowEx(nullptr, nullptr, class_name, title); }

HWND WindowFromPoint(POINT p)
{
    if (!HaveApplication())
        return nullptr;
    // The widget under the point may be an inner part of a control with no window of its own, so
    // the search climbs until one has a window.
    for (QWidget *widget = QApplication::widgetAt(p.x, p.y); widget != nullptr; widget = widget->parentWidget())
        if (Window *w = FromWidget(widget))
            return HandleOf(w);
    return nullptr;
}

HWND ChildWindowFromPoint(HWND parent, POINT p)
{
    Window *w = FromHandle(parent);
    if (w == nullptr)
        return nullptr;
    // Compares in screen coordinates with each child's full rectangle, and the oldest match wins.
    // Hidden children count too. A point on no child gives the parent if it lies in its client
    // area, and null otherwise.
    for (Window *c : Children(w)) {
        RECT r;
        GetWindowRect(HandleOf(c), &r);
        POINT s = p;
        ClientToScreen(parent, &s);
        if (PtInRect(&r, s))
            return HandleOf(c);
    }
    RECT client;
    GetClientRect(parent, &client);
    return PtInRect(&client, p) ? parent : nullptr;
}

/* ---- state and text ---- */

BOOL ShowWindow(HWND hwnd, int command)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr || !w->widget)
        return FALSE;
    // The result is the former state, not success. Style bit and widget are changed together
    // below, because IsWindowVisible reads only the bit.
    BOOL was = (w->style & WS_VISIBLE) != 0;
    switch (command) {
    case SW_HIDE:
        w->style &= ~WS_VISIBLE;
        w->widget->hide();
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
        w->style |= WS_VISIBLE;
        w->widget->showMinimized();
        break;
    case SW_MAXIMIZE:
        w->style |= WS_VISIBLE;
        w->widget->showMaximized();
        break;
    case SW_RESTORE:
        w->style |= WS_VISIBLE;
        w->widget->showNormal();
        break;
    default:
        w->style |= WS_VISIBLE;
        // A minimized window needs showNormal, as show alone would leave it minimized.
        if (w->widget->isMinimized())
            w->widget->showNormal();
        else
            w->widget->show();
        // Children are never activated, and the two "no activate" commands leave the active window
        // as it is.
        if (!(w->style & WS_CHILD) && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE)
            w->widget->activateWindow();
        break;
    }
    return was;
}

// Goes by the style bits all the way up: a visible child in a hidden parent is not visible. It
// does not ask Qt, so a window covered by others still counts.
BOOL IsWindowVisible(HWND hwnd)
{
    for (Window *w = FromHandle(hwnd); w != nullptr; w = FromHandle(w->parent)) {
        if (!(w->style & WS_VISIBLE))
            return FALSE;
        if (!(w->style & WS_CHILD))
            return TRUE;
    }
    return FALSE;
}

BOOL IsIconic(HWND hwnd)
{
    Window *w = FromHandle(hwnd);
    return w != nullptr && w->widget && w->widget->isMinimized();
}

BOOL EnableWindow(HWND hwnd, BOOL enable)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr)
        return FALSE;
    BOOL was_disabled = (w->style & WS_DISABLED) != 0;
    if (enable)
        w->style &= ~WS_DISABLED;
    else
        w->style |= WS_DISABLED;
    if (w->widget)
        w->widget->setEnabled(enable != 0);
    // True exactly when the state changes: disabled before and enabled now is 1 == 1, enabled
    // before and disabled now is 0 == 0. Repeating the same state sends no WM_ENABLE.
    if (was_disabled == (enable != 0)) {
        Dispatch(w, WM_ENABLE, enable != 0, 0);
        if (w->kind == Kind::Host)
            InvalidateRect(hwnd, nullptr, FALSE);
    }
    // A disabled window must not go on receiving the mouse through capture.
    if (!enable && capture_window == hwnd)
        ReleaseCapture();
    return was_disabled;
}

BOOL IsWindowEnabled(HWND hwnd)
{
    Window *w = FromHandle(hwnd);
    return w != nullptr && !(w->style & WS_DISABLED);
}

BOOL SetWindowText(HWND hwnd, LPCSTR text)
{
    // Sent as a message so that the window's own procedure can take part. Null text becomes an
    // empty string.
    return FromHandle(hwnd) != nullptr && SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
}

int GetWindowText(HWND hwnd, LPSTR buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return 0;
    // Emptied first, so the caller has a valid string even if the window is gone and the message
    // answers 0.
    buffer[0] = '\0';
    return static_cast<int>(SendMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLength(HWND hwnd) { return static_cast<int>(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text) { return SetWindowText(GetDlgItem(dialog, id), text); }

UINT GetDlgItemText(HWND dialog, int id, LPSTR buffer, int size)
{
    return static_cast<UINT>(GetWindowText(GetDlgItem(dialog, id), buffer, size));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed)
{
    // Sixteen places are enough: the longest result, "-2147483648", needs 12 with its terminator.
    char text[16];
    if (is_signed)
        std::snprintf(text, sizeof(text), "%d", static_cast<int>(value));
    else
        std::snprintf(text, sizeof(text), "%u", value);
    return SetDlgItemText(dialog, id, text);
}

// Accepts one decimal number with blanks around it and nothing else. " 42 " gives 42 and "42a"
// fails. A failure returns 0, so only translated tells it from a real 0. A signed -1 comes back as
// 0xFFFFFFFF.
UINT GetDlgItemInt(HWND dialog, int id, BOOL *translated, BOOL is_signed)
{
    char text[64];
    if (translated != nullptr)
        *translated = FALSE;
    if (GetDlgItem(dialog, id) == nullptr)
        return 0;
    GetDlgItemText(dialog, id, text, sizeof(text));
    const char *p = text;
    while (*p == ' ')
        ++p;
    char *end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an older value would otherwise be
    // taken for an overflow.
    errno = 0;
    long long v = std::strtoll(p, &end, 10);
    while (end != nullptr && *end == ' ')
        ++end;
    // end equal to the start means there were no digits. The wider type lets the 32-bit limits be
    // checked for both readings before the value is cut down.
    if (end == p || end == nullptr || *end != '\0' || errno != 0 || (!is_signed && (v < 0 || v > 0xFFFFFFFFLL)) ||
        (is_signed && (v < INT32_MIN || v > INT32_MAX)))
        return 0;
    if (translated != nullptr)
        *translated = TRUE;
    return static_cast<UINT>(v);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check)
{
    HWND control = GetDlgItem(dialog, id);
    if (control == nullptr)
        return FALSE;
    SendMessage(control, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id)
{
    return static_cast<UINT>(SendMessage(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0));
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check)
{
    // Both ends are included. Ids in the range without a control are passed over, because
    // CheckDlgButton finds nothing to set.
    for (int id = first; id <= last; ++id)
        CheckDlgButton(dialog, id, id == check ? BST_CHECKED : BST_UNCHECKED);
    return TRUE;
}

/* ---- placement ---- */

BOOL GetClientRect(HWND hwnd, LPRECT rect)
{
    Window *w = FromHandle(hwnd);
    if (rect == nullptr)
        return FALSE;
    // A null handle means the screen.
    if (hwnd == nullptr) {
        *rect = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        return TRUE;
    }
    if (w == nullptr || !w->widget)
        return FALSE;
    *rect = RECT{0, 0, w->widget->width(), w->widget->height()};
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect)
{
    if (rect == nullptr)
        return FALSE;
    if (hwnd == nullptr)
        return GetClientRect(nullptr, rect);
    Window *w = FromHandle(hwnd);
    if (w == nullptr || !w->widget)
        return FALSE;
    // The widget is the client area, so the frame is added around it. MoveWindow takes the same
    // frame off again, which keeps the two in step.
    RECT r = ClientOnScreen(w);
    RECT f = FrameOf(w->style, w->exstyle);
    *rect = RECT{r.left - f.left, r.top - f.top, r.right + f.right, r.bottom + f.bottom};
    return TRUE;
}

namespace {

// Both conversions share this. On failure the point is left as it was.
BOOL MapPoint(HWND hwnd, LPPOINT p, bool to_screen)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr || p == nullptr || !w->widget)
        return FALSE;
    QPoint q = to_screen ? w->widget->mapToGlobal(QPoint(p->x, p->y)) : w->widget->mapFromGlobal(QPoint(p->x, p->y));
    *p = POINT{q.x(), q.y()};
    return TRUE;
}

} // namespace

BOOL ClientToScreen(HWND hwnd, LPPOINT p) { return MapPoint(hwnd, p, true); }
BOOL ScreenToClient(HWND hwnd, LPPOINT p) { return MapPoint(hwnd, p, false); }

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count)
{
    if (points == nullptr)
        return 0;
    // A null handle, or one that fails, leaves its origin at (0,0), which means screen
    // coordinates. With origins (100,50) and (30,20) the shift is (70,30), so (5,5) becomes
    // (75,35).
    POINT origin{0, 0}, target{0, 0};
    if (from != nullptr)
        ClientToScreen(from, &origin);
    if (to != nullptr)
        ClientToScreen(to, &target);
    int dx = origin.x - target.x, dy = origin.y - target.y;
    for (UINT i = 0; i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    return MAKELONG(dx, dy);
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD exstyle)
{
    if (rect == nullptr)
        return FALSE;
    // FrameOf gives children no frame, so WS_CHILD is taken out to get the one the other styles
    // ask for. A {0,0,200,100} client area with WS_CAPTION becomes {-3,-26,203,103}.
    RECT f = FrameOf(style & ~WS_CHILD, exstyle);
    rect->left -= f.left;
    rect->top -= f.top;
    rect->right += f.right;
    rect->bottom += f.bottom;
    return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr || !w->widget)
        return FALSE;
    RECT f = FrameOf(w->style, w->exstyle);
    // Callers give the outer size and the widget gets the inner one: 206 by 129 with WS_CAPTION
    // leaves 200 by 100. Sizes smaller than the frame become 0, not negative.
    int cw = std::max(0, width - f.left - f.right);
    int ch = std::max(0, height - f.top - f.bottom);
    /* A drop-down combo box's height counts its list: the box itself keeps its own height. */
    if (w->kind == Kind::Combo && (w->style & 3) != CBS_SIMPLE)
        ch = std::min(ch, w->widget->sizeHint().height());
    w->widget->setGeometry(x + f.left, y + f.top, cw, ch);
    if (repaint)
        w->widget->update();
    return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int width, int height, UINT flags)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr || !w->widget)
        return FALSE;
    RECT r;
    GetWindowRect(hwnd, &r);
    // The rectangle so far is in screen coordinates, but MoveWindow places a child relative to its
    // parent, so it is converted before any of it is reused.
    if (w->style & WS_CHILD) {
        POINT corner{r.left, r.top};
        ScreenToClient(w->parent, &corner);
        r = RECT{corner.x, corner.y, corner.x + (r.right - r.left), corner.y + (r.bottom - r.top)};
    }
    // The present position or size is filled in for whatever is to stay, so one MoveWindow call
    // serves all cases.
    if (flags & SWP_NOMOVE) {
        x = r.left;
        y = r.top;
    }
    if (flags & SWP_NOSIZE) {
        width = r.right - r.left;
        height = r.bottom - r.top;
    }
    MoveWindow(hwnd, x, y, width, height, !(flags & SWP_NOREDRAW));
    // Stacking is changed for top-level windows only, and just for three values of after; any
    // other window handle leaves it alone.
    if (!(flags & SWP_NOZORDER) && !(w->style & WS_CHILD)) {
        if (after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
            // Changing a window flag makes Qt hide the widget, so one that was visible has to be
            // shown again.
            bool visible = w->widget->isVisible();
            w->widget->setWindowFlag(Qt::WindowStaysOnTopHint, after == HWND_TOPMOST);
            if (visible)
                w->widget->show();
        } else if (after == HWND_TOP) {
            w->widget->raise();
        }
    }
    // Showing comes after the move, so the window appears at its new place at once.
    if (flags & SWP_SHOWWINDOW)
        ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (flags & SWP_HIDEWINDOW)
        ShowWindow(hwnd, SW_HIDE);
    return TRUE;
}

BOOL BringWindowToTop(HWND hwnd)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr || !w->widget)
        return FALSE;
    w->widget->raise();
    return TRUE;
}

HWND SetFocus(HWND hwnd)
{
    HWND old = GetFocus();
    Window *w = FromHandle(hwnd);
    if (w != nullptr && w->widget) {
        QWidget *top = w->widget->window();
        // activateWindow only asks the window system, which may answer later. setActiveWindow
        // makes Qt treat the window as active now, so that the focus set below can take effect.
        if (QApplication::activeWindow() != top && top->isVisible()) {
            top->activateWindow();
            QApplication::setActiveWindow(top);
        }
        w->widget->setFocus(Qt::OtherFocusReason);
    }
    return old;
}

HWND GetFocus(VOID)
{
    if (!HaveApplication())
        return nullptr;
    // The focus may be on an inner widget of a control, so the search climbs to the nearest one
    // that has a window.
    for (QWidget *widget = QApplication::focusWidget(); widget != nullptr; widget = widget->parentWidget())
        if (Window *w = FromWidget(widget))
            return HandleOf(w);
    return nullptr;
}

HWND SetCapture(HWND hwnd)
{
    HWND old = capture_window;
    // A null or dead handle changes nothing; giving up the capture is done by ReleaseCapture.
    if (FromHandle(hwnd) == nullptr)
        return old;
    // Stored before the old holder is told, so GetCapture already names the new window inside that
    // handler.
    capture_window = hwnd;
    if (old != nullptr && old != hwnd)
        SendMessage(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    return old;
}

BOOL ReleaseCapture(VOID)
{
    HWND old = capture_window;
    // Cleared before the message, so a handler that calls ReleaseCapture again finds nothing to
    // release and the calls do not go round.
    capture_window = nullptr;
    if (old != nullptr)
        SendMessage(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture(VOID) { return FromHandle(capture_window) != nullptr ? capture_window : nullptr; }

BOOL ClipCursor(const RECT *) { return TRUE; }

BOOL GetCursorPos(LPPOINT p)
{
    if (p == nullptr)
        return FALSE;
    // Before there is an application, the position is reported as (0,0).
    QPoint q = HaveApplication() ? QCursor::pos() : QPoint();
    *p = POINT{q.x(), q.y()};
    return TRUE;
}

BOOL SetCursorPos(int x, int y)
{
    if (!HaveApplication())
        return FALSE;
    QCursor::setPos(x, y);
    return TRUE;
}

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track)
{
    if (track == nullptr || track->cbSize != sizeof(TRACKMOUSEEVENT))
        return FALSE;
    Window *w = FromHandle(track->hwndTrack);
    if (w == nullptr)
        return FALSE;
    bool cancel = (track->dwFlags & TME_CANCEL) != 0;
    if (track->dwFlags & TME_LEAVE) {
        w->track_leave = !cancel;
        // If the mouse is already outside, no leave event will come from the widget. The request
        // is ended and WM_MOUSELEAVE posted, so it arrives after the caller has returned.
        if (!cancel && w->widget && !w->widget->underMouse() && w->widget->rect().contains(w->widget->mapFromGlobal(QCursor::pos())) == false) {
            w->track_leave = false;
            PostMessage(track->hwndTrack, WM_MOUSELEAVE, 0, 0);
        }
    }
    if (track->dwFlags & TME_HOVER) {
        w->track_hover = !cancel;
        // HOVER_DEFAULT means 400 milliseconds, and a time of 0 is raised to 1.
        w->hover_ms = track->dwHoverTime == HOVER_DEFAULT ? 400 : std::max<DWORD>(1, track->dwHoverTime);
        if (!cancel) {
            HWND hwnd = track->hwndTrack;
            // The timer keeps the handle only, since the window may be gone when it fires. A
            // cancelled request is recognised by the cleared flag, and clearing it here makes the
            // message come once per request.
            QTimer::singleShot(static_cast<int>(w->hover_ms), [hwnd] {
                Window *still = FromHandle(hwnd);
                if (still != nullptr && still->track_hover) {
                    still->track_hover = false;
                    Dispatch(still, WM_MOUSEHOVER, 0, 0);
                }
            });
        }
    }
    return TRUE;
}

int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw)
{
    Window *w = FromHandle(hwnd);
    // A region handle of the wrong kind is refused before anything changes, so it stays with the
    // caller.
    if (w == nullptr || (region != nullptr && orv::gdi::As<orv::gdi::Region>(region, OBJ_REGION) == nullptr))
        return 0;
    // From here on the window owns the region: the former one is deleted, and DestroyWindow
    // deletes the last. Setting the same handle again must not delete it. A null region restores
    // the full rectangle.
    if (w->region != nullptr && w->region != region)
        DeleteObject(w->region);
    w->region = region;
    ApplyRegion(w);
    if (redraw && w->widget)
        w->widget->update();
    return 1;
}

int GetWindowRgn(HWND hwnd, HRGN region)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr || w->region == nullptr)
        return ERROR;
    // The caller's region receives a copy, so the window keeps its own.
    return CombineRgn(region, w->region, nullptr, RGN_COPY);
}

/* ---- painting ---- */

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr || ps == nullptr)
        return nullptr;
    std::memset(ps, 0, sizeof(*ps));
    // Comes before the erase test on purpose: getting the context may resize the pixel buffer, and
    // SurfaceOf then sets erase_pending for this same paint.
    HDC dc = GetDC(hwnd);
    ps->hdc = dc;
    // The paint area is the whole client area, whatever part was invalidated.
    GetClientRect(hwnd, &ps->rcPaint);
    if (w->erase_pending) {
        // Cleared before the message goes out, so an erase requested inside the handler stays
        // pending for the next paint.
        w->erase_pending = false;
        ps->fErase = Dispatch(w, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
    }
    return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT *ps)
{
    if (ps == nullptr)
        return FALSE;
    ReleaseDC(hwnd, ps->hdc);
    return TRUE;
}

// Only notes the erase and asks Qt for an update; the painting comes later from the event loop, or
// at once through UpdateWindow. A null rectangle means the whole window.
BOOL InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr || !w->widget)
        return FALSE;
    if (erase)
        w->erase_pending = true;
    if (rect != nullptr)
        w->widget->update(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
    else
        w->widget->update();
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT *) { return FromHandle(hwnd) != nullptr; }

BOOL UpdateWindow(HWND hwnd)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr || !w->widget)
        return FALSE;
    // Nothing to paint on a hidden window, which still counts as success.
    if (!IsWindowVisible(hwnd))
        return TRUE;
    if (w->kind == Kind::Host) {
        /* WM_PAINT now, whether or not the window system shows the window yet. */
        PaintHost(w, w->widget->rect());
        // Painting runs the window's own code, which may destroy it, so the handle is looked up
        // again. The update then has Qt bring the fresh pixels to the screen.
        if ((w = FromHandle(hwnd)) != nullptr && w->widget)
            w->widget->update();
    } else {
        w->widget->repaint();
    }
    return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT *rect, HRGN, UINT flags)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr)
        return FALSE;
    if (flags & (RDW_INVALIDATE | RDW_ERASE))
        InvalidateRect(hwnd, rect, (flags & RDW_ERASE) != 0);
    // Children get the same flags but no rectangle, as the given one is in the parent's
    // coordinates. With RDW_UPDATENOW they are therefore painted before the parent.
    if (flags & RDW_ALLCHILDREN)
        for (Window *c : Children(w))
            RedrawWindow(HandleOf(c), nullptr, nullptr, flags);
    if (flags & RDW_UPDATENOW)
        UpdateWindow(hwnd);
    return TRUE;
}

/* ---- system values ---- */

int GetSystemMetrics(int index)
{
    // Used as long as there is no application or no screen to ask.
    QRect screen(0, 0, 1024, 768);
    if (HaveApplication() && QGuiApplication::primaryScreen() != nullptr)
        screen = QGuiApplication::primaryScreen()->geometry();
    switch (index) {
    case SM_CXSCREEN:
        return screen.width();
    case SM_CYSCREEN:
        return screen.height();
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
        return 17;
    // The caption height and the border, dialog frame and sizing frame widths repeat the numbers
    // in FrameOf and have to change together with them, or layouts computed by callers no longer
    // fit.
    case SM_CYCAPTION:
        return 23;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return 3;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return 4;
    case SM_CXEDGE:
    case SM_CYEDGE:
        return 2;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
        return 4;
    default:
        return 0;
    }
}

BOOL SystemParametersInfo(UINT action, UINT, PVOID data, UINT)
{
    if (action != SPI_GETWORKAREA || data == nullptr)
        return FALSE;
    QRect area(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    // Leaves out the space taken by panels such as a taskbar. QRect::right() is the last column
    // inside, so 1 is added below: an area 1920 wide from 0 has right() 1919 and is reported as
    // 1920.
    if (HaveApplication() && QGuiApplication::primaryScreen() != nullptr)
        area = QGuiApplication::primaryScreen()->availableGeometry();
    *static_cast<RECT *>(data) = RECT{area.left(), area.top(), area.right() + 1, area.bottom() + 1};
    return TRUE;
}

UINT GetDoubleClickTime(VOID) { return 500; }

} // extern "C"
