/* The window thread: the Qt application, calls carried to it from other
 * threads, input turned into messages (with the pre-translation chain
 * before any window sees them), the queue of posted messages, modal loops
 * and the quit message. */
#include <QApplication>
#include <QGuiApplication>
#include <QCursor>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <map>

#include <QTimer>

#include <xcb/xcb.h>

#include "internal.h"
#include "ui/test.h"

namespace orv::ui {

namespace {

int quit_code = 0;
bool quit_posted = false;
DWORD message_time = 0;
POINT message_pos{};

/* A window being moved by its caption (or a client area that answers the
 * hit test as caption): it follows the pointer until the button is let go. */
struct Drag {
    QPointer<QWidget> widget;
    QPoint grab; /* cursor minus the window's corner */
} drag;

/* The last press of the left button: the top-level window it was in and
 * where in it (from the event itself, so exact whatever the toolkit thinks
 * the window's place is). A move started while it is held drags the window
 * from there. */
struct Press {
    QPointer<QWidget> top;
    QPoint in_top;
    bool held = false;
} left_press;

int VirtualKey(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 'A' + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return '0' + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return VK_F1 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VK_TAB;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Down:
        return VK_DOWN;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_End:
        return VK_END;
    case Qt::Key_PageUp:
        return VK_PRIOR;
    case Qt::Key_PageDown:
        return VK_NEXT;
    case Qt::Key_Delete:
        return VK_DELETE;
    case Qt::Key_Shift:
        return VK_SHIFT;
    case Qt::Key_Control:
        return VK_CONTROL;
    case Qt::Key_Alt:
        return VK_MENU;
    default:
        return 0;
    }
}

WPARAM MouseKeys(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    WPARAM keys = 0;
    if (buttons & Qt::LeftButton)
        keys |= MK_LBUTTON;
    if (buttons & Qt::RightButton)
        keys |= MK_RBUTTON;
    if (modifiers & Qt::ShiftModifier)
        keys |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        keys |= MK_CONTROL;
    return keys;
}

/* The window an event of this widget belongs to (Qt's inner widgets, such as
 * a combo box's line edit, belong to their control). A window of Qt's own
 * (a message box, a file dialog, a combo box's list) belongs to none of
 * ours, even with one of ours as its parent: it takes its input itself. */
Window *Owning(QObject *object)
{
    for (QObject *o = object; o != nullptr; o = o->parent()) {
        if (!o->isWidgetType())
            return nullptr;
        if (Window *w = FromWidget(o))
            return w;
        if (static_cast<QWidget *>(o)->isWindow())
            return nullptr;
    }
    return nullptr;
}

bool IsTopLevel(const Window *w) { return (w->style & WS_CHILD) == 0; }

/* The window a mouse message at W goes to: a child that answers the hit
 * test as transparent (a static control without SS_NOTIFY) lets it through
 * to the window under it, its parent. */
Window *HitWindow(Window *w, QPoint global)
{
    while (w != nullptr && !IsTopLevel(w) &&
           Dispatch(w, WM_NCHITTEST, 0, MAKELPARAM(global.x(), global.y())) == HTTRANSPARENT)
        w = FromHandle(w->parent);
    return w;
}

/* Where the event happened in W's client area. The event's own position is
 * taken through the widgets of its window, which are the layer's own and
 * exact; the window's place on the screen is not needed for that (and the
 * toolkit's idea of it can lag behind a window manager's placing). */
QPoint LocalPoint(Window *w, QObject *object, const QMouseEvent *e, QPoint global)
{
    if (!w->widget)
        return QPoint();
    auto *from = static_cast<QWidget *>(object);
    QWidget *top = w->widget->window();
    if (from->window() == top)
        return w->widget->mapFrom(top, from->mapTo(top, e->position().toPoint()));
    return w->widget->mapFromGlobal(global);
}

/* Where the mouse's input at a window goes: nowhere while its top-level
 * window is disabled (the owner of a modal dialog); past a disabled child
 * to the nearest enabled window above it. */
Window *MouseTarget(Window *w)
{
    Window *target = w;
    for (Window *p = w; p != nullptr; p = FromHandle(p->parent)) {
        if (p->style & WS_DISABLED)
            target = IsTopLevel(p) ? nullptr : FromHandle(p->parent);
        if (IsTopLevel(p))
            break;
    }
    return target;
}

/* A disabled window, or one inside a disabled window, takes no keys. */
bool TakesKeys(Window *w)
{
    return MouseTarget(w) == w;
}

/* Where a top-level window is, as the X server has it, told to the toolkit
 * when the toolkit thinks otherwise. Qt asks the server where a window is
 * when the window's own configure notice comes in; a window manager that
 * puts the window into its frame in the meantime and then moves the frame
 * where the program asked sends no notice of its own, so Qt keeps the
 * frame's first place (the corner of the screen), and every point mapped to
 * or from the screen is off by the difference. The window is told its
 * place as a window manager tells it: a configure notice sent to it (which
 * moves nothing). Checked whenever the window is shown or uncovered, and
 * when the pointer's event shows the window elsewhere than Qt has it. */
void CheckPlace(QWindow *window)
{
    if (window->parent() != nullptr || !window->isExposed() || window->devicePixelRatio() != 1.0)
        return;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr)
        return;
    xcb_connection_t *connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
    if (geometry == nullptr)
        return;
    xcb_translate_coordinates_reply_t *place = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, id, geometry->root, 0, 0), nullptr);
    if (place != nullptr && QPoint(place->dst_x, place->dst_y) != window->geometry().topLeft()) {
        xcb_configure_notify_event_t notice{};
        notice.response_type = XCB_CONFIGURE_NOTIFY;
        notice.event = id;
        notice.window = id;
        notice.above_sibling = XCB_NONE;
        notice.x = place->dst_x;
        notice.y = place->dst_y;
        notice.width = geometry->width;
        notice.height = geometry->height;
        notice.border_width = geometry->border_width;
        char event[32] = {};
        static_assert(sizeof notice <= sizeof event);
        std::memcpy(event, &notice, sizeof notice);
        xcb_send_event(connection, 0, id, XCB_EVENT_MASK_STRUCTURE_NOTIFY, event);
        xcb_flush(connection);
    }
    std::free(place);
    std::free(geometry);
}

class InputFilter : public QObject {
public:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            return Mouse(object, static_cast<QMouseEvent *>(event));
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return Key(object, static_cast<QKeyEvent *>(event));
        case QEvent::Expose:
            if (object->isWindowType())
                CheckPlace(static_cast<QWindow *>(object));
            return false;
        case QEvent::Leave:
            if (Window *w = FromWidget(object)) {
                w->hovering = false;
                w->track_hover = false;
                if (w->track_leave) {
                    w->track_leave = false;
                    Dispatch(w, WM_MOUSELEAVE, 0, 0);
                }
            }
            return false;
        default:
            return false;
        }
    }

private:
    bool Mouse(QObject *object, QMouseEvent *e)
    {
        if (!object->isWidgetType())
            return false;
        QPoint global = e->globalPosition().toPoint();
        message_pos = POINT{global.x(), global.y()};
        message_time = GetTickCount();
        if (e->button() == Qt::LeftButton) {
            if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick) {
                auto *from = static_cast<QWidget *>(object);
                left_press.top = from->window();
                left_press.in_top = from->mapTo(from->window(), e->position().toPoint());
                left_press.held = true;
            } else if (e->type() == QEvent::MouseButtonRelease) {
                left_press.held = false;
            }
        }
        if (!drag.widget) {
            auto *from = static_cast<QWidget *>(object);
            QWidget *top = from->window();
            if (top->windowHandle() != nullptr && top->mapToGlobal(from->mapTo(top, e->position().toPoint())) != global)
                CheckPlace(top->windowHandle());
        }
        if (drag.widget) {
            if (e->type() == QEvent::MouseMove && (e->buttons() & Qt::LeftButton)) {
                drag.widget->move(global - drag.grab);
                return true;
            }
            const bool release = e->type() == QEvent::MouseButtonRelease;
            drag.widget = nullptr; /* let go (or the release went elsewhere) */
            if (release)
                return true;
        }
        Window *w = Owning(object);
        if (w == nullptr)
            return false;
        if (Window *captured = FromHandle(GetCapture()); captured != nullptr)
            w = captured;
        else if (w->kind == Kind::Host && object != w->widget && MouseTarget(w) == w)
            return false; /* a Qt widget of the layer's own inside a drawn window (a property sheet's tab bar) */
        else if (Window *hit = HitWindow(w, global); hit != nullptr)
            w = hit;
        Window *target = MouseTarget(w);
        if (target == nullptr) {
            /* A press at a window that a modal dialog disabled brings the dialog forward. */
            if (e->type() == QEvent::MouseButtonPress)
                if (Window *popup = EnabledPopup(w))
                    SetForegroundWindow(HandleOf(popup));
            return true;
        }
        w = target;
        QPoint local = LocalPoint(w, object, e, global);
        UINT message = WM_MOUSEMOVE;
        Qt::MouseButton button = e->button();
        if (e->type() == QEvent::MouseButtonPress)
            message = button == Qt::RightButton ? WM_RBUTTONDOWN : button == Qt::MiddleButton ? WM_MBUTTONDOWN
                                                                                               : WM_LBUTTONDOWN;
        else if (e->type() == QEvent::MouseButtonRelease)
            message = button == Qt::RightButton ? WM_RBUTTONUP : button == Qt::MiddleButton ? WM_MBUTTONUP
                                                                                             : WM_LBUTTONUP;
        else if (e->type() == QEvent::MouseButtonDblClick)
            message = button == Qt::RightButton ? WM_RBUTTONDBLCLK : WM_LBUTTONDBLCLK;
        if (message == WM_MOUSEMOVE) {
            /* The cursor first: the window (or its parents) may set it. */
            Dispatch(w, WM_SETCURSOR, reinterpret_cast<WPARAM>(HandleOf(w)), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
            if (!w->hovering) {
                w->hovering = true;
                if (w->track_hover) {
                    HWND hwnd = HandleOf(w);
                    const uint64_t serial = WindowSerial(hwnd);
                    QTimer::singleShot(static_cast<int>(w->hover_ms), [hwnd, serial] {
                        Window *still = WindowSerial(hwnd) == serial ? FromHandle(hwnd) : nullptr;
                        if (still != nullptr && still->hovering && still->track_hover) {
                            still->track_hover = false;
                            Dispatch(still, WM_MOUSEHOVER, 0, 0);
                        }
                    });
                }
            }
        }
        MSG msg{HandleOf(w), message, MouseKeys(e->buttons(), e->modifiers()),
                MAKELPARAM(static_cast<SHORT>(local.x()), static_cast<SHORT>(local.y())), message_time, message_pos};
        /* A top-level window's own client area may answer the hit test as its
         * caption: the press then becomes a caption press, which moves it. */
        if (message == WM_LBUTTONDOWN && w->kind == Kind::Host && IsTopLevel(w) && GetCapture() == nullptr) {
            LRESULT hit = Dispatch(w, WM_NCHITTEST, 0, MAKELPARAM(global.x(), global.y()));
            if (hit == HTCAPTION) {
                msg.message = WM_NCLBUTTONDOWN;
                msg.wParam = HTCAPTION;
                msg.lParam = MAKELPARAM(global.x(), global.y());
            }
        }
        if (PreTranslate(msg))
            return true;
        if (w->kind == Kind::Host) {
            Dispatch(w, msg.message, msg.wParam, msg.lParam);
            return true;
        }
        if (w->object != nullptr)
            Dispatch(w, msg.message, msg.wParam, msg.lParam);
        return false;
    }

    bool Key(QObject *object, QKeyEvent *e)
    {
        Window *w = Owning(object);
        if (w == nullptr)
            return false;
        if (!TakesKeys(w))
            return true;
        int vk = VirtualKey(e->key());
        if (vk == 0 && e->text().isEmpty())
            return false;
        message_time = GetTickCount();
        UINT message = e->type() == QEvent::KeyPress ? WM_KEYDOWN : WM_KEYUP;
        MSG msg{HandleOf(w), message, static_cast<WPARAM>(vk), e->isAutoRepeat() ? (1 << 30) : 0, message_time,
                message_pos};
        if (vk != 0 && PreTranslate(msg))
            return true;
        /* A dialog of a dialog procedure (no class-library object) gets the
         * dialog keys as its modal loop would give them. */
        if (vk != 0 && message == WM_KEYDOWN) {
            Window *top = w;
            while (top != nullptr && (top->style & WS_CHILD))
                top = FromHandle(top->parent);
            if (top != nullptr && top->object == nullptr && top->dialog_keys &&
                IsDialogMessage(HandleOf(top), &msg))
                return true;
        }
        if (w->kind == Kind::Host) {
            if (vk != 0)
                Dispatch(w, message, static_cast<WPARAM>(vk), msg.lParam);
            if (message == WM_KEYDOWN && !e->text().isEmpty()) {
                QByteArray utf8 = e->text().toUtf8();
                for (char c : utf8)
                    Dispatch(w, WM_CHAR, static_cast<unsigned char>(c), 0);
            }
            return true;
        }
        if (w->object != nullptr && vk != 0)
            Dispatch(w, message, static_cast<WPARAM>(vk), msg.lParam);
        return false;
    }
};

QObject *Dispatcher()
{
    static QObject *dispatcher = nullptr;
    if (dispatcher == nullptr && QCoreApplication::instance() != nullptr) {
        dispatcher = new QObject;
        dispatcher->moveToThread(QCoreApplication::instance()->thread());
        QCoreApplication::instance()->installEventFilter(new InputFilter);
    }
    return dispatcher;
}

} // namespace

bool HaveApplication() { return QCoreApplication::instance() != nullptr; }

bool OnWindowThread()
{
    return !HaveApplication() || QThread::currentThread() == QCoreApplication::instance()->thread();
}

void EnsureApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
            std::getenv("WAYLAND_DISPLAY") == nullptr)
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "orv";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    Dispatcher();
}

void RunOnWindowThread(const std::function<void()> &work, bool wait)
{
    if (!HaveApplication() || (wait && OnWindowThread())) {
        work();
        return;
    }
    QMetaObject::invokeMethod(Dispatcher(), work, wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

void RunModalLoop(const std::function<bool()> &done)
{
    EnsureApplication();
    /* A quit message ends every loop, the innermost first. */
    while (!done() && !quit_posted)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
}

void DeliverQueued(MSG msg, uint64_t serial)
{
    if (msg.hwnd != nullptr && WindowSerial(msg.hwnd) != serial)
        return; /* the window it was posted to is gone */
    if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
    }
    message_time = msg.time;
    if (PreTranslate(msg))
        return;
    Window *w = FromHandle(msg.hwnd);
    if (w == nullptr)
        return;
    if (msg.message == WM_TIMER && msg.lParam != 0) {
        reinterpret_cast<TIMERPROC>(msg.lParam)(msg.hwnd, WM_TIMER, msg.wParam, msg.time);
        return;
    }
    Dispatch(w, msg.message, msg.wParam, msg.lParam);
}

bool StartCaptionDrag(Window *w)
{
    QWidget *top = w->widget ? w->widget->window() : nullptr;
    if (top == nullptr)
        return false;
    /* On X (and off screen) the window follows the pointer itself, under a
     * window manager and without one; elsewhere a program cannot place its
     * windows and asks the window system to move it. */
    const QString platform = QGuiApplication::platformName();
    if (platform != "xcb" && platform != "offscreen")
        return top->windowHandle() != nullptr && top->windowHandle()->startSystemMove();
    drag.widget = top;
    if (left_press.held && left_press.top == top) {
        /* From the press: the move that started the drag counts in full.
         * The grab is measured from the window's frame, which move() places. */
        drag.grab = left_press.in_top + (top->geometry().topLeft() - top->pos());
        top->move(QPoint(message_pos.x, message_pos.y) - drag.grab);
    } else {
        drag.grab = QCursor::pos() - top->pos();
    }
    return true;
}

bool QuitPosted(int *code)
{
    if (code != nullptr)
        *code = quit_code;
    return quit_posted;
}

void ClearQuit() { quit_posted = false; }

namespace {
UI_MODAL_HOOK modal_hook = nullptr;
void *modal_hook_context = nullptr;
} // namespace

void ModalStarted(HWND dialog)
{
    if (modal_hook == nullptr)
        return;
    UI_MODAL_HOOK hook = modal_hook;
    void *context = modal_hook_context;
    RunOnWindowThread([hook, context, dialog] {
        if (FromHandle(dialog) != nullptr)
            hook(context, dialog);
    }, false);
}

} // namespace orv::ui

using namespace orv::ui;

extern "C" {

VOID PostQuitMessage(int code)
{
    quit_code = code;
    quit_posted = true;
    if (HaveApplication())
        QMetaObject::invokeMethod(Dispatcher(), [] {}, Qt::QueuedConnection); /* wakes the loop */
}

BOOL PumpWaitingMessages(VOID)
{
    if (!HaveApplication())
        return FALSE;
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return TRUE;
}

DWORD GetMessagePos(VOID) { return static_cast<DWORD>(MAKELONG(message_pos.x, message_pos.y)); }

LONG GetMessageTime(VOID) { return static_cast<LONG>(message_time); }

namespace {

SHORT KeyState(int key, Qt::KeyboardModifiers m)
{
    Qt::MouseButtons b = QGuiApplication::mouseButtons();
    bool down = (key == VK_SHIFT && (m & Qt::ShiftModifier)) || (key == VK_CONTROL && (m & Qt::ControlModifier)) ||
                (key == VK_MENU && (m & Qt::AltModifier)) || (key == 0x01 && (b & Qt::LeftButton)) ||
                (key == 0x02 && (b & Qt::RightButton));
    return down ? static_cast<SHORT>(0x8000) : 0;
}

} // namespace

/* The keys as the input handled last had them: Shift+Tab is a Shift+Tab
 * even when Shift is let go before the Tab is handled. */
SHORT GetKeyState(int key)
{
    return HaveApplication() ? KeyState(key, QGuiApplication::keyboardModifiers()) : 0;
}

/* The keys as they are now. */
SHORT GetAsyncKeyState(int key)
{
    return HaveApplication() ? KeyState(key, QGuiApplication::queryKeyboardModifiers()) : 0;
}

} // extern "C"

extern "C" {

UI_MODAL_HOOK UiTestSetModalHook(UI_MODAL_HOOK hook, void *context)
{
    UI_MODAL_HOOK old = modal_hook;
    modal_hook = hook;
    modal_hook_context = context;
    return old;
}

void UiTestKey(int vk)
{
    EnsureApplication();
    static const std::map<int, int> keys = {
        {VK_RETURN, Qt::Key_Return}, {VK_ESCAPE, Qt::Key_Escape}, {VK_TAB, Qt::Key_Tab}, {VK_SPACE, Qt::Key_Space},
        {VK_LEFT, Qt::Key_Left},     {VK_RIGHT, Qt::Key_Right},   {VK_UP, Qt::Key_Up},   {VK_DOWN, Qt::Key_Down},
        {VK_BACK, Qt::Key_Backspace}, {VK_DELETE, Qt::Key_Delete}, {VK_HOME, Qt::Key_Home}, {VK_END, Qt::Key_End}};
    int key = 0;
    QString text;
    if (auto found = keys.find(vk); found != keys.end())
        key = found->second;
    else if (vk >= '0' && vk <= '9')
        key = Qt::Key_0 + (vk - '0'), text = QString(QChar(vk));
    else if (vk >= 'A' && vk <= 'Z')
        key = Qt::Key_A + (vk - 'A'), text = QString(QChar(vk)).toLower();
    if (vk == VK_SPACE)
        text = " ";
    QWidget *focus = QApplication::focusWidget();
    if (focus == nullptr)
        focus = QApplication::activeWindow();
    if (focus == nullptr)
        return;
    QPointer<QWidget> target = focus;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    if (target) {
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(target, &release);
    }
    PumpWaitingMessages();
}

void UiTestClick(HWND hwnd, int x, int y, BOOL twice)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr || !w->widget)
        return;
    QPointer<QWidget> target = w->widget->childAt(x, y);
    if (!target)
        target = w->widget;
    QPoint local = target->mapFrom(w->widget->window(), w->widget->mapTo(w->widget->window(), QPoint(x, y)));
    QPoint global = w->widget->mapToGlobal(QPoint(x, y));
    QCursor::setPos(global);
    auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
        if (!target)
            return;
        QMouseEvent e(type, QPointF(local), QPointF(global), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    if (twice) {
        send(QEvent::MouseButtonDblClick, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
    }
    PumpWaitingMessages();
}

BOOL UiTestGrab(HWND hwnd, void *pixels, int width, int height)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr || !w->widget || pixels == nullptr)
        return FALSE;
    QImage image = w->widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (image.width() != width || image.height() != height)
        return FALSE;
    for (int y = 0; y < height; ++y)
        std::memcpy(static_cast<uint8_t *>(pixels) + static_cast<size_t>(y) * width * 4, image.constScanLine(y),
                    static_cast<size_t>(width) * 4);
    return TRUE;
}

} // extern "C"
