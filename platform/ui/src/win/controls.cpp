/* The window classes of the layer: the widget each is made of and its
 * window procedure. Dialogs, static controls, owner-drawn buttons and
 * up-down controls are drawn by the layer itself into their buffers; push
 * buttons, check boxes, radio buttons, group boxes, edits, combo and list
 * boxes, trackbars, progress bars and date pickers are Qt's own widgets. */
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "internal.h"

namespace orv::ui {

namespace {

// Text crosses between the layer's std::string and Qt as UTF-8 in both directions, with its size
// given explicitly, so an embedded zero byte does not cut it short.
QString Q(const std::string &s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
std::string S(const QString &s)
{
    QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

/* A window the layer draws: its buffer is painted by the window
 * procedure's WM_PAINT and shown here. */
class HostWidget : public QWidget {
public:
    // The widget keeps the handle and not the Window pointer, because the window can be destroyed
    // while Qt still delivers events here; each handler looks the handle up and does nothing when
    // it no longer resolves. A child without WS_TABSTOP takes focus by click only, while top-level
    // windows take it by Tab as well.
    HostWidget(Window *w, QWidget *parent) : QWidget(parent), hwnd_(HandleOf(w))
    {
        // paintEvent covers the exposed area from the buffer, so Qt need not fill a background
        // first; letting it do so would cost time and could flicker.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setMouseTracking(true);
        setFocusPolicy((w->style & WS_TABSTOP) || !(w->style & WS_CHILD) ? Qt::StrongFocus : Qt::ClickFocus);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        Window *w = FromHandle(hwnd_);
        if (w == nullptr)
            return;
        // PaintHost dispatches WM_PAINT to the window procedure, which may destroy the window. The
        // handle is therefore looked up again before the surface is touched.
        PaintHost(w, event->rect());
        if ((w = FromHandle(hwnd_)) == nullptr)
            return;
        gdi::Surface &s = SurfaceOf(w);
        QRect area = event->rect().intersected(QRect(0, 0, s.width, s.height));
        // Format_RGB32 expects the top byte of each pixel to be 0xFF, so it is forced here, after
        // painting and only for the exposed part. QRect's bottom() and right() are the last row
        // and column inside the rectangle, hence the <= in both loops; an empty intersection runs
        // neither.
        for (int y = area.top(); y <= area.bottom(); ++y) {
            auto *row = reinterpret_cast<uint32_t *>(s.Row(y));
            for (int x = area.left(); x <= area.right(); ++x)
                row[x] |= 0xFF000000u;
        }
        // This QImage wraps the surface's memory without copying it, so the surface must stay in
        // place until drawImage is done.
        QImage image(s.bits, s.width, s.height, s.stride, QImage::Format_RGB32);
        QPainter painter(this);
        painter.drawImage(area.topLeft(), image, area);
    }
    void resizeEvent(QResizeEvent *) override
    {
        if (Window *w = FromHandle(hwnd_)) {
            w->erase_pending = true;
            // A minimized window gets its WM_SIZE from changeEvent, with SIZE_MINIMIZED and a zero
            // size; sending SIZE_RESTORED here too would contradict it.
            if (!isMinimized())
                Dispatch(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width(), height()));
        }
    }
    void moveEvent(QMoveEvent *) override
    {
        if (Window *w = FromHandle(hwnd_))
            Dispatch(w, WM_MOVE, 0, MAKELPARAM(x(), y()));
    }
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::WindowStateChange) {
            if (Window *w = FromHandle(hwnd_)) {
                if (isMinimized())
                    Dispatch(w, WM_SIZE, SIZE_MINIMIZED, 0);
                else
                    Dispatch(w, WM_SIZE, isMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED,
                             MAKELPARAM(width(), height()));
            }
        }
        QWidget::changeEvent(event);
    }
    void closeEvent(QCloseEvent *event) override
    {
        // Qt would hide the window once the event is accepted. Ignoring it leaves the decision to
        // the window procedure, which gets SC_CLOSE and may keep the window open.
        event->ignore();
        if (Window *w = FromHandle(hwnd_))
            Dispatch(w, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    void focusInEvent(QFocusEvent *) override
    {
        if (Window *w = FromHandle(hwnd_))
            Dispatch(w, WM_SETFOCUS, 0, 0);
    }
    void focusOutEvent(QFocusEvent *) override
    {
        if (Window *w = FromHandle(hwnd_))
            Dispatch(w, WM_KILLFOCUS, 0, 0);
    }
    bool focusNextPrevChild(bool) override { return false; } /* Tab belongs to the dialog */

private:
    HWND hwnd_;
};

/* Check boxes and radio buttons that change only as their style says. */
class CheckWidget : public QCheckBox {
public:
    CheckWidget(bool automatic, QWidget *parent) : QCheckBox(parent), automatic_(automatic) {}

protected:
    // Qt calls this on a click before it emits clicked. A button without the automatic style keeps
    // its state but still sends BN_CLICKED, so the program can set the new state itself with
    // BM_SETCHECK.
    void nextCheckState() override
    {
        if (automatic_)
            QCheckBox::nextCheckState();
    }

private:
    bool automatic_;
};

class RadioWidget : public QRadioButton {
public:
    RadioWidget(HWND hwnd, bool automatic, QWidget *parent) : QRadioButton(parent), hwnd_(hwnd), automatic_(automatic)
    {
        // Qt's own exclusivity covers all radio buttons with the same parent and refuses to
        // uncheck the checked one. Groups here follow the dialog's group order instead, and
        // UncheckGroup must be able to clear any button, so it is turned off.
        setAutoExclusive(false);
    }

protected:
    void nextCheckState() override
    {
        // Going through the message makes ButtonProc both check this button and clear the rest of
        // its group. This runs before clicked is emitted, so the group is already consistent when
        // the parent receives BN_CLICKED.
        if (automatic_)
            SendMessage(hwnd_, BM_SETCHECK, BST_CHECKED, 0);
    }

private:
    HWND hwnd_;
    bool automatic_;
};

/* Unchecks the other radio buttons of the group (auto radio buttons). */
void UncheckGroup(Window *w)
{
    HWND self = HandleOf(w);
    HWND dialog = w->parent;
    // The group is walked as a ring from this button until the walk comes back to it. Members that
    // are not radio buttons are passed over. The BST_UNCHECKED sent to the others cannot start
    // another walk, since ButtonProc calls UncheckGroup only for BST_CHECKED.
    for (HWND other = GetNextDlgGroupItem(dialog, self, FALSE); other != nullptr && other != self;
         other = GetNextDlgGroupItem(dialog, other, FALSE)) {
        Window *o = FromHandle(other);
        if (o == nullptr)
            break;
        DWORD type = o->style & BS_TYPEMASK;
        if (type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON)
            SendMessage(other, BM_SETCHECK, BST_UNCHECKED, 0);
    }
}

// Builds the Qt font for controls that Qt draws. A null handle, or one GetObject cannot describe,
// gives Qt's default font. When no font file is found, only the bold, italic and underline
// settings are carried over and the family and size stay Qt's.
QFont QtFont(HFONT font)
{
    LOGFONT lf{};
    QFont q;
    if (font == nullptr || GetObject(font, sizeof(lf), &lf) == 0)
        return q;
    char path[512];
    int index = 0, pixels = 12;
    if (GdiGetFontFile(font, path, sizeof(path), &index, &pixels)) {
        const char *face = lf.lfFaceName;
        // The Liberation families have the same character widths as Times New Roman, Courier New
        // and Arial, so text laid out for those faces keeps its extent. Every other face name
        // becomes the sans-serif one.
        if (strcasecmp(face, "Times New Roman") == 0)
            q.setFamily("Liberation Serif");
        else if (strcasecmp(face, "Courier New") == 0)
            q.setFamily("Liberation Mono");
        else
            q.setFamily("Liberation Sans");
        // Qt rejects a pixel size of zero or less, so the size is kept at 1 or more.
        q.setPixelSize(std::max(1, pixels));
    }
    // Weights from semi-bold (600) upward count as bold; medium (500) does not.
    q.setBold(lf.lfWeight >= 600);
    q.setItalic(lf.lfItalic != 0);
    q.setUnderline(lf.lfUnderline != 0);
    return q;
}

// Copies an item's text as UTF-8 with a terminating zero and returns its length in bytes without
// that zero, the same figure the text length message gives. The buffer must hold one byte more:
// "Zoë" returns 4 and writes 5. With a null buffer only the length is returned.
LRESULT CopyItemText(const QString &text, LPARAM buffer)
{
    std::string s = S(text);
    if (buffer != 0) {
        std::memcpy(reinterpret_cast<char *>(buffer), s.data(), s.size());
        reinterpret_cast<char *>(buffer)[s.size()] = '\0';
    }
    return static_cast<LRESULT>(s.size());
}

/* Position of a new item: at the end, or sorted without regard to case. */
int SortedPosition(const QStringList &items, const QString &text)
{
    int i = 0;
    // The <= puts a new item behind those that compare equal: "PEAR" added to "Apple", "pear" goes
    // to position 2. The scan stops at the first greater item, so the result is in order only if
    // the list already was.
    while (i < items.size() && QString::compare(items[i], text, Qt::CaseInsensitive) <= 0)
        ++i;
    return i;
}

// Searches from the item after start, wraps round at the end and looks at start itself last: with
// 4 items and start 2 the order is 3, 0, 1, 2. A start of -1 begins at the top, as does one out of
// range. Case is ignored; without exact, a matching beginning is enough. Returns -1 when nothing
// matches or the list is empty.
int FindItem(const QStringList &items, WPARAM start, LPCSTR text, bool exact)
{
    if (text == nullptr)
        return -1;
    QString wanted = QString::fromUtf8(text);
    int n = static_cast<int>(items.size());
    int first = static_cast<int>(static_cast<LONG_PTR>(start));
    first = (first < -1 || first >= n) ? 0 : first + 1;
    for (int k = 0; k < n; ++k) {
        int i = (first + k) % n;
        bool match = exact ? QString::compare(items[i], wanted, Qt::CaseInsensitive) == 0
                           : items[i].startsWith(wanted, Qt::CaseInsensitive);
        if (match)
            return i;
    }
    return -1;
}

/* The window and its Qt widget of the given kind; false for a handle that is
 * no such window (the procedure then does the default handling). */
template <class T>
bool WidgetOf(HWND hwnd, Window *&w, T *&widget)
{
    w = FromHandle(hwnd);
    widget = w != nullptr ? qobject_cast<T *>(w->widget.data()) : nullptr;
    return widget != nullptr;
}

/* Runs a programmatic change without the notification the user's change sends. */
template <class F>
void Quietly(Window *w, F f)
{
    // The earlier guard value is put back rather than false, so a quiet change inside another one
    // does not switch notifications on again too soon. This works because Qt runs the connected
    // handlers during f, while the guard is still set.
    bool old = w->notify_guard;
    w->notify_guard = true;
    f();
    w->notify_guard = old;
}

/* ---- procedures ---- */

LRESULT CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    Window *w = FromHandle(hwnd);
    if (w != nullptr && w->dlgproc != nullptr) {
        // Cleared before each call so that a value left by an earlier message cannot be returned
        // as this one's result.
        w->dialog_result = 0;
        INT_PTR handled = w->dlgproc(hwnd, message, wparam, lparam);
        if (handled) {
            // For these messages the dialog procedure's return value is itself the answer, such as
            // a brush or the focus choice. For others a nonzero return only means handled, and the
            // answer is read from dialog_result.
            bool direct = message == WM_INITDIALOG || message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORBTN ||
                          message == WM_CTLCOLORDLG;
            // The dialog procedure may have destroyed the window, so it is looked up again; a
            // window that is gone answers 0. The same holds below before the default handling.
            Window *still = FromHandle(hwnd);
            return direct ? handled : (still != nullptr ? still->dialog_result : 0);
        }
        if ((w = FromHandle(hwnd)) == nullptr)
            return 0;
    }
    switch (message) {
    case WM_CLOSE:
        // Closing a dialog is turned into its Cancel command. The high word of wparam is 0, which
        // equals BN_CLICKED, so the dialog procedure sees the same thing as a click on Cancel. The
        // button handle is null if the dialog has no such button.
        SendMessage(hwnd, WM_COMMAND, IDCANCEL, reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
        return 0;
    case DM_GETDEFID:
        if (w != nullptr) {
            // The id set with DM_SETDEFID lies in the low word of user_data and DC_HASDEFID in the
            // high word as a marker; without the marker the field is not taken as a default id.
            // Failing that, the first child with the BS_DEFPUSHBUTTON style is used, and 0 means
            // there is none.
            if (w->user_data != 0 && (w->user_data >> 16) == DC_HASDEFID)
                return w->user_data;
            HWND child = GetWindow(hwnd, GW_CHILD);
            for (; child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
                Window *c = FromHandle(child);
                if (IsClass(c, "Button") && (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                    return MAKELONG(c->id, DC_HASDEFID);
            }
        }
        return 0;
    case DM_SETDEFID:
        if (w != nullptr)
            w->user_data = MAKELONG(wparam, DC_HASDEFID);
        return TRUE;
    default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

LRESULT CALLBACK StaticProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr)
        return 0;
    DWORD type = w->style & SS_TYPEMASK;
    switch (message) {
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(hwnd, &r);
        HDC dc = reinterpret_cast<HDC>(wparam);
        // The parent picks the background by returning a brush for WM_CTLCOLORSTATIC, and the
        // dialog face colour is used when it returns none.
        auto brush = reinterpret_cast<HBRUSH>(
            SendMessage(w->parent, WM_CTLCOLORSTATIC, wparam, reinterpret_cast<LPARAM>(hwnd)));
        FillRect(dc, &r, brush != nullptr ? brush : GetSysColorBrush(COLOR_3DFACE));
        return 1;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        if (type == SS_BLACKRECT) {
            FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        } else if (type == SS_WHITERECT) {
            FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        } else if (type == SS_BLACKFRAME) {
            FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        } else if (type == SS_BITMAP) {
            BITMAP bm{};
            if (w->image != nullptr && GetObject(w->image, sizeof(bm), &bm) != 0) {
                HDC memory = CreateCompatibleDC(dc);
                HGDIOBJ old = SelectObject(memory, w->image);
                // Half the difference between control and bitmap centres it: a width of 100 and a
                // bitmap of 40 give x = 30. A bitmap larger than the control gets a negative
                // offset, which crops it about equally on both sides.
                int x = (w->style & SS_CENTERIMAGE) ? (r.right - bm.bmWidth) / 2 : 0;
                int y = (w->style & SS_CENTERIMAGE) ? (r.bottom - bm.bmHeight) / 2 : 0;
                BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, memory, 0, 0, SRCCOPY);
                // The bitmap is taken out of the memory DC before the DC is deleted, since
                // w->image stays in use and a bitmap can be selected into only one DC at a time.
                SelectObject(memory, old);
                DeleteDC(memory);
            }
        } else if (type == SS_ICON) {
            if (w->image != nullptr)
                DrawIcon(dc, 0, 0, static_cast<HICON>(w->image));
        } else if (type != SS_OWNERDRAW) {
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, IsWindowEnabled(hwnd) ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT));
            // Sent after the default text colour and background mode are set, so whatever the
            // parent sets on the DC wins. The returned brush is not needed here because
            // WM_ERASEBKGND already filled the background.
            SendMessage(w->parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd));
            UINT format = type == SS_CENTER ? DT_CENTER : type == SS_RIGHT ? DT_RIGHT : DT_LEFT;
            // For text, SS_CENTERIMAGE means vertical centring. DT_VCENTER works only together
            // with DT_SINGLELINE, so such text is not wrapped; other text breaks at words.
            format |= (w->style & SS_CENTERIMAGE) ? (DT_VCENTER | DT_SINGLELINE) : DT_WORDBREAK;
            if (w->style & 0x80) /* SS_NOPREFIX */
                format |= DT_NOPREFIX;
            DrawText(dc, w->text.c_str(), -1, &r, format);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_NCHITTEST:
        // Without SS_NOTIFY the control is transparent to the mouse, so a click on a label goes to
        // the window beneath it.
        return (w->style & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_LBUTTONDOWN:
        if (w->style & SS_NOTIFY)
            Notify(w, STN_CLICKED);
        return 0;
    case WM_LBUTTONDBLCLK:
        if (w->style & SS_NOTIFY)
            Notify(w, STN_DBLCLK);
        return 0;
    case STM_SETIMAGE: {
        // The old handle goes back to the sender, and the control deletes neither image. The field
        // is typed as a bitmap but also holds the icon of an SS_ICON control, which WM_PAINT casts
        // back.
        auto old = reinterpret_cast<LRESULT>(w->image);
        w->image = reinterpret_cast<HBITMAP>(lparam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    case STM_GETIMAGE:
        return reinterpret_cast<LRESULT>(w->image);
    case WM_SETTEXT:
        w->text = lparam != 0 ? reinterpret_cast<LPCSTR>(lparam) : "";
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

/* Owner-drawn buttons: the parent draws them on WM_DRAWITEM. */
LRESULT OwnerDrawButton(Window *w, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Repaints only when the pressed state really changes; otherwise each mouse move during a drag
    // would make the parent draw the button again.
    auto set_pushed = [&](bool pushed) {
        if (w->pushed != pushed) {
            w->pushed = pushed;
            InvalidateRect(hwnd, nullptr, FALSE);
        }
    };
    switch (message) {
    case WM_ERASEBKGND:
        // Reports the background as erased without drawing, as the parent paints the whole button
        // on WM_DRAWITEM.
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        DRAWITEMSTRUCT dis{};
        dis.CtlType = ODT_BUTTON;
        dis.CtlID = w->id;
        dis.itemAction = ODA_DRAWENTIRE;
        dis.itemState = (w->pushed ? ODS_SELECTED : 0) | (GetFocus() == hwnd ? ODS_FOCUS : 0) |
                        (IsWindowEnabled(hwnd) ? 0 : ODS_DISABLED);
        dis.hwndItem = hwnd;
        dis.hDC = dc;
        GetClientRect(hwnd, &dis.rcItem);
        // The structure lives on this stack frame and its DC ends with EndPaint, so the parent
        // must finish drawing before it returns. SendMessage waits for that.
        SendMessage(w->parent, WM_DRAWITEM, w->id, reinterpret_cast<LPARAM>(&dis));
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_LBUTTONDOWN:
    // A double click replaces the second press of a fast pair, so it is handled as a press;
    // otherwise every second quick click would be lost.
    case WM_LBUTTONDBLCLK:
        // With the capture held, moves and the release arrive even when the pointer has left the
        // button. That lets the button pop up outside, go down again inside, and count as clicked
        // only if released inside.
        SetCapture(hwnd);
        SetFocus(hwnd);
        set_pushed(true);
        return 0;
    case WM_MOUSEMOVE:
        if (GetCapture() == hwnd) {
            RECT r;
            GetClientRect(hwnd, &r);
            set_pushed(PtInRect(&r, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}) != 0);
        }
        return 0;
    case WM_LBUTTONUP:
        if (GetCapture() == hwnd) {
            RECT r;
            GetClientRect(hwnd, &r);
            bool inside = PtInRect(&r, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}) != 0;
            ReleaseCapture();
            set_pushed(false);
            // The notification comes last, after capture and pressed state are cleaned up, because
            // the parent's handler may destroy the button; w is not used after it.
            if (inside)
                Notify(w, BN_CLICKED);
        }
        return 0;
    case WM_CAPTURECHANGED:
        set_pushed(false);
        return 0;
    case WM_KEYDOWN:
        if (wparam == VK_SPACE)
            set_pushed(true);
        return 0;
    case WM_KEYUP:
        // The release clicks only if the button still shows as pressed. If the state was cleared
        // meanwhile, for instance by WM_CAPTURECHANGED, letting go of the space bar does nothing.
        if (wparam == VK_SPACE && w->pushed) {
            set_pushed(false);
            Notify(w, BN_CLICKED);
        }
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case BM_SETSTATE:
        set_pushed(wparam != 0);
        return 0;
    case BM_GETSTATE:
        return (w->pushed ? BST_PUSHED : 0) | w->check | (GetFocus() == hwnd ? BST_FOCUS : 0);
    case BM_SETCHECK:
        w->check = static_cast<UINT>(wparam);
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case BM_GETCHECK:
        return w->check;
    case BM_CLICK:
        Notify(w, BN_CLICKED);
        return 0;
    case BM_SETSTYLE:
        // The low 16 bits hold the button's own styles and the high 16 the general window styles,
        // which must survive. For example 0x5001000B with a wparam of 1 becomes 0x50010001.
        w->style = (w->style & ~0xFFFFu) | (static_cast<DWORD>(wparam) & 0xFFFFu);
        if (lparam)
            InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_SETTEXT:
        w->text = lparam != 0 ? reinterpret_cast<LPCSTR>(lparam) : "";
        InvalidateRect(hwnd, nullptr, FALSE);
        return TRUE;
    default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr)
        return 0;
    // A button of kind Host is drawn by the layer and has no Qt button behind it, so its state
    // lives in w->pushed and w->check. For the others the Qt widget holds the state.
    if (w->kind == Kind::Host)
        return OwnerDrawButton(w, hwnd, message, wparam, lparam);
    auto *button = qobject_cast<QAbstractButton *>(w->widget.data());
    switch (message) {
    case BM_GETCHECK:
        // Check boxes are asked first because isChecked() is also true for the middle state, which
        // has to be reported as BST_INDETERMINATE.
        if (auto *check = qobject_cast<QCheckBox *>(button))
            return check->checkState() == Qt::Checked ? BST_CHECKED
                                                      : check->checkState() == Qt::PartiallyChecked ? BST_INDETERMINATE
                                                                                                    : BST_UNCHECKED;
        return (button != nullptr && button->isChecked()) ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
        if (auto *check = qobject_cast<QCheckBox *>(button))
            check->setCheckState(wparam == BST_CHECKED ? Qt::Checked
                                                       : wparam == BST_INDETERMINATE ? Qt::PartiallyChecked
                                                                                     : Qt::Unchecked);
        else if (button != nullptr && button->isCheckable())
            button->setChecked(wparam == BST_CHECKED);
        // Only automatic radio buttons clear their group. With plain BS_RADIOBUTTON the program is
        // responsible for unchecking the others.
        if (wparam == BST_CHECKED && (w->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
            UncheckGroup(w);
        return 0;
    case BM_GETSTATE:
        // The check state, BST_PUSHED and BST_FOCUS use separate bits, so they can be combined.
        // The check part is fetched through BM_GETCHECK to keep the three-state logic in one
        // place.
        return (button != nullptr && button->isDown() ? BST_PUSHED : 0) | SendMessage(hwnd, BM_GETCHECK, 0, 0) |
               (GetFocus() == hwnd ? BST_FOCUS : 0);
    case BM_SETSTATE:
        if (button != nullptr)
            button->setDown(wparam != 0);
        return 0;
    case BM_CLICK:
        if (button != nullptr && button->isEnabled())
            button->click();
        return 0;
    case BM_SETSTYLE:
        w->style = (w->style & ~0xFFFFu) | (static_cast<DWORD>(wparam) & 0xFFFFu);
        return 0;
    default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

LRESULT CALLBACK EditProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr)
        return 0;
    auto *line = qobject_cast<QLineEdit *>(w->widget.data());
    switch (message) {
    case EM_LIMITTEXT: {
        // A limit of 0 asks for the largest one, and larger requests are cut to it, so 0 and
        // 100000 both give 32767. range_max keeps the number for multi-line edits, which have no
        // maxLength() to read it back from.
        int limit = wparam == 0 ? 32767 : static_cast<int>(std::min<WPARAM>(wparam, 32767));
        if (line != nullptr)
            line->setMaxLength(limit);
        w->range_max = limit;
        return 0;
    }
    case EM_GETLIMITTEXT:
        return line != nullptr ? line->maxLength() : w->range_max;
    case EM_SETSEL:
        if (line != nullptr) {
            int start = static_cast<int>(static_cast<LONG_PTR>(wparam));
            int end = static_cast<int>(lparam);
            if (start < 0)
                line->deselect();
            else
                line->setSelection(start, (end < 0 ? static_cast<int>(line->text().size()) : end) - start);
        }
        return 0;
    case EM_GETSEL:
        if (line != nullptr) {
            // selectionStart() is -1 without a selection, so the cursor position is used instead;
            // start and end are then equal, which tells the caller that nothing is selected.
            int start = line->hasSelectedText() ? line->selectionStart() : line->cursorPosition();
            int end = start + static_cast<int>(line->selectedText().size());
            return MAKELONG(start, end);
        }
        return 0;
    case EM_SETREADONLY:
        if (line != nullptr)
            line->setReadOnly(wparam != 0);
        else if (auto *text = qobject_cast<QPlainTextEdit *>(w->widget.data()))
            text->setReadOnly(wparam != 0);
        return TRUE;
    case EM_SETPASSWORDCHAR:
        if (line != nullptr)
            line->setEchoMode(wparam != 0 ? QLineEdit::Password : QLineEdit::Normal);
        return 0;
    default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

/* Combo boxes and list boxes share their items, each with its data word,
 * and one current item; only their message numbers differ. */
struct ItemMessages {
    // The two tables below fill these fields by position, so a field added or moved here needs the
    // same change in both. sort_style is the style bit that makes added items go in sorted order.
    UINT add, insert, remove, reset, count, get_sel, set_sel, get_text, text_len, find, find_exact, select, get_data,
        set_data;
    DWORD sort_style;
};
constexpr ItemMessages kComboMessages{CB_ADDSTRING,    CB_INSERTSTRING,    CB_DELETESTRING, CB_RESETCONTENT,
                                      CB_GETCOUNT,     CB_GETCURSEL,       CB_SETCURSEL,    CB_GETLBTEXT,
                                      CB_GETLBTEXTLEN, CB_FINDSTRING,      CB_FINDSTRINGEXACT, CB_SELECTSTRING,
                                      CB_GETITEMDATA,  CB_SETITEMDATA,     CBS_SORT};
constexpr ItemMessages kListMessages{LB_ADDSTRING,    LB_INSERTSTRING,    LB_DELETESTRING, LB_RESETCONTENT,
                                     LB_GETCOUNT,     LB_GETCURSEL,       LB_SETCURSEL,    LB_GETTEXT,
                                     LB_GETTEXTLEN,   LB_FINDSTRING,      LB_FINDSTRINGEXACT, LB_SELECTSTRING,
                                     LB_GETITEMDATA,  LB_SETITEMDATA,     LBS_SORT};

// Gives ItemMessage one way to work on a combo box or a list box. The implementations do not check
// indexes; ItemMessage makes sure they are in range first. An adapter is created on the stack for
// each message and does not own the widget.
class Items {
public:
    virtual ~Items() = default;
    virtual int Count() = 0;
    virtual QString Text(int index) = 0;
    virtual void Insert(int index, const QString &text) = 0;
    virtual void Remove(int index) = 0;
    virtual void Clear() = 0;
    /* The selected item, -1 for none. */
    virtual int Current() = 0;
    virtual void SetCurrent(int index) = 0;
    // Copies every item's text into a new list, for the searches and for sorted insertion. Later
    // changes to the widget do not show in it.
    QStringList All()
    {
        QStringList all;
        for (int i = 0; i < Count(); ++i)
            all << Text(i);
        return all;
    }
};

class ComboItems : public Items {
public:
    explicit ComboItems(QComboBox *box) : box_(box) {}
    int Count() override { return box_->count(); }
    QString Text(int index) override { return box_->itemText(index); }
    void Insert(int index, const QString &text) override
    {
        /* The selection (none stays none) keeps its item as items are added. */
        int current = box_->currentIndex();
        box_->insertItem(index, text);
        // With item 2 selected, inserting at 1 moves the selection to 3 and inserting at 3 leaves
        // it at 2. With none selected, -1 is set again, which undoes Qt's habit of selecting the
        // first item put into an empty combo box.
        box_->setCurrentIndex(current >= index ? current + 1 : current);
    }
    void Remove(int index) override { box_->removeItem(index); }
    void Clear() override { box_->clear(); }
    int Current() override { return box_->currentIndex(); }
    void SetCurrent(int index) override { box_->setCurrentIndex(index); }

private:
    QComboBox *box_;
};

class ListItems : public Items {
public:
    explicit ListItems(QListWidget *list) : list_(list) {}
    int Count() override { return list_->count(); }
    QString Text(int index) override { return list_->item(index)->text(); }
    void Insert(int index, const QString &text) override { list_->insertItem(index, text); }
    // takeItem only detaches the item and passes its ownership to the caller, so it has to be
    // deleted here.
    void Remove(int index) override { delete list_->takeItem(index); }
    void Clear() override { list_->clear(); }
    int Current() override
    {
        // Qt can have a current row that is not selected, for instance after clearSelection();
        // that must count as no selection.
        return list_->currentItem() != nullptr && list_->currentItem()->isSelected() ? list_->currentRow() : -1;
    }
    void SetCurrent(int index) override
    {
        if (index < 0)
            list_->clearSelection();
        list_->setCurrentRow(index);
    }

private:
    QListWidget *list_;
};

/* The item messages of either kind; false for a message of neither. */
bool ItemMessage(Window *w, Items &items, const ItemMessages &m, UINT message, WPARAM wparam, LPARAM lparam,
                 LRESULT &result)
{
    constexpr LRESULT kError = -1; /* CB_ERR and LB_ERR */
    int index = static_cast<int>(static_cast<LONG_PTR>(wparam));
    // Checked against the count before any change. The remove, selection, text and data branches
    // touch an item only when this holds; insertion has its own limits, since it may also append
    // at the end.
    bool valid = index >= 0 && index < items.Count();
    LPCSTR text = reinterpret_cast<LPCSTR>(lparam);
    if (message == m.add || message == m.insert) {
        if (text == nullptr) {
            result = kError;
        } else {
            QString item = QString::fromUtf8(text);
            // Adding honours the sort style, while inserting uses the given index even in a sorted
            // box. A negative index appends. With 3 items, index 3 also appends and index 4 is an
            // error.
            if (message == m.add)
                index = (w->style & m.sort_style) ? SortedPosition(items.All(), item) : items.Count();
            else if (index < 0)
                index = items.Count();
            if (index > items.Count()) {
                result = kError;
            } else {
                Quietly(w, [&] { items.Insert(index, item); });
                // item_data runs parallel to the widget's items, so every insert, removal and
                // reset has to change both at the same index. If one were missed, later items
                // would answer with their neighbour's data word. A new item starts with 0.
                w->item_data.insert(w->item_data.begin() + index, 0);
                result = index;
            }
        }
    } else if (message == m.remove) {
        if (valid) {
            Quietly(w, [&] { items.Remove(index); });
            w->item_data.erase(w->item_data.begin() + index);
        }
        // Count() is asked after the removal, so the result is the number of items left.
        result = valid ? items.Count() : kError;
    } else if (message == m.reset) {
        Quietly(w, [&] { items.Clear(); });
        w->item_data.clear();
        result = 0;
    } else if (message == m.count) {
        result = items.Count();
    } else if (message == m.get_sel) {
        result = items.Current();
    } else if (message == m.set_sel) {
        // An index out of range, -1 included, clears the selection and still returns the error
        // value. So an error here does not mean that nothing changed.
        Quietly(w, [&] { items.SetCurrent(valid ? index : -1); });
        result = valid ? index : kError;
    } else if (message == m.get_text) {
        result = valid ? CopyItemText(items.Text(index), lparam) : kError;
    } else if (message == m.text_len) {
        result = valid ? static_cast<LRESULT>(S(items.Text(index)).size()) : kError;
    } else if (message == m.find || message == m.find_exact) {
        result = FindItem(items.All(), wparam, text, message == m.find_exact);
    } else if (message == m.select) {
        // Selects by matching beginning, not by whole text. When nothing matches, the current
        // selection stays as it was.
        int found = FindItem(items.All(), wparam, text, false);
        if (found >= 0)
            Quietly(w, [&] { items.SetCurrent(found); });
        result = found;
    } else if (message == m.get_data) {
        result = valid ? w->item_data[static_cast<size_t>(index)] : kError;
    } else if (message == m.set_data) {
        if (valid)
            w->item_data[static_cast<size_t>(index)] = lparam;
        result = valid ? TRUE : kError;
    } else {
        return false;
    }
    return true;
}

LRESULT CALLBACK ComboProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    Window *w = nullptr;
    QComboBox *box = nullptr;
    if (!WidgetOf(hwnd, w, box))
        return DefWindowProc(hwnd, message, wparam, lparam);
    ComboItems items(box);
    LRESULT result = 0;
    if (ItemMessage(w, items, kComboMessages, message, wparam, lparam, result))
        return result;
    switch (message) {
    case CB_LIMITTEXT:
        // Only an editable combo box has a line edit; for a pure drop-down list the limit has
        // nothing to act on. As in EditProc, 0 stands for the largest limit.
        if (box->lineEdit() != nullptr)
            box->lineEdit()->setMaxLength(wparam == 0 ? 32767 : static_cast<int>(std::min<WPARAM>(wparam, 32767)));
        return TRUE;
    case CB_SHOWDROPDOWN:
        if (wparam)
            box->showPopup();
        else
            box->hidePopup();
        return TRUE;
    default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

LRESULT CALLBACK ListProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    Window *w = nullptr;
    QListWidget *list = nullptr;
    if (!WidgetOf(hwnd, w, list))
        return DefWindowProc(hwnd, message, wparam, lparam);
    ListItems items(list);
    LRESULT result = 0;
    if (ItemMessage(w, items, kListMessages, message, wparam, lparam, result))
        return result;
    return DefWindowProc(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK TrackbarProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    Window *w = nullptr;
    QSlider *slider = nullptr;
    if (!WidgetOf(hwnd, w, slider))
        return DefWindowProc(hwnd, message, wparam, lparam);
    switch (message) {
    case TBM_GETPOS:
        return slider->value();
    case TBM_GETRANGEMIN:
        return slider->minimum();
    case TBM_GETRANGEMAX:
        return slider->maximum();
    case TBM_SETPOS:
        Quietly(w, [&] { slider->setValue(static_cast<int>(lparam)); });
        return 0;
    case TBM_SETRANGE:
        // The low word is the minimum and the high word the maximum. The casts to SHORT keep
        // negative limits: 0xFFF6 becomes -10. Setting a range can also move the slider to fit it,
        // so this needs Quietly just as setting the position does.
        Quietly(w, [&] { slider->setRange(static_cast<SHORT>(LOWORD(lparam)), static_cast<SHORT>(HIWORD(lparam))); });
        return 0;
    case TBM_SETRANGEMIN:
        Quietly(w, [&] { slider->setMinimum(static_cast<int>(lparam)); });
        return 0;
    case TBM_SETRANGEMAX:
        Quietly(w, [&] { slider->setMaximum(static_cast<int>(lparam)); });
        return 0;
    default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

LRESULT CALLBACK ProgressProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    Window *w = nullptr;
    QProgressBar *bar = nullptr;
    if (!WidgetOf(hwnd, w, bar))
        return DefWindowProc(hwnd, message, wparam, lparam);
    // After a reset, as when a new range excludes the current value, QProgressBar reports one less
    // than its minimum. That is read as the minimum here: with a range of 10 to 50, a value of 9
    // counts as 10.
    int old = bar->value() < bar->minimum() ? bar->minimum() : bar->value();
    switch (message) {
    case PBM_SETRANGE: {
        LRESULT previous = MAKELONG(bar->minimum(), bar->maximum());
        bar->setRange(LOWORD(lparam), HIWORD(lparam));
        return previous;
    }
    case PBM_SETRANGE32:
        bar->setRange(static_cast<int>(wparam), static_cast<int>(lparam));
        return 0;
    case PBM_GETRANGE:
        return wparam ? bar->minimum() : bar->maximum();
    case PBM_SETPOS:
        // QProgressBar ignores a value outside its range, so the value is clamped first; a request
        // past the end then fills the bar instead of leaving it where it was.
        bar->setValue(std::clamp(static_cast<int>(wparam), bar->minimum(), bar->maximum()));
        return old;
    case PBM_DELTAPOS:
        bar->setValue(std::clamp(old + static_cast<int>(wparam), bar->minimum(), bar->maximum()));
        return old;
    case PBM_SETSTEP: {
        int previous = w->step;
        w->step = static_cast<int>(wparam);
        return previous;
    }
    case PBM_STEPIT: {
        int next = old + w->step;
        // Stepping past the end starts again from the minimum with the excess: range 0 to 100,
        // position 95 and step 10 give 105, which becomes 5. The max with 1 avoids a division by
        // zero when both limits are equal.
        if (next > bar->maximum())
            next = bar->minimum() + (next - bar->maximum()) % std::max(1, bar->maximum() - bar->minimum());
        bar->setValue(next);
        return old;
    }
    case PBM_GETPOS:
        return old;
    default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

// Writes the position into the buddy's text, only if there is a buddy and the style asks for it.
// The 16 bytes are enough for the longest int, "-2147483648", with its terminating zero.
void BuddyFollows(Window *w)
{
    if (w->buddy != nullptr && (w->style & UDS_SETBUDDYINT)) {
        char text[16];
        std::snprintf(text, sizeof(text), "%d", w->position);
        SetWindowText(w->buddy, text);
    }
}

/* The buddy's text is the position when it parses, as the control reads it. */
void PositionFromBuddy(Window *w)
{
    if (w->buddy == nullptr || !(w->style & UDS_SETBUDDYINT))
        return;
    char text[32];
    GetWindowText(w->buddy, text, sizeof(text));
    char *end = nullptr;
    // Leading digits are enough: "12abc" reads as 12. Text with no number at the start leaves the
    // position unchanged. The value is clamped, so "250" in a range of 0 to 100 gives 100, while
    // the buddy's text stays as typed.
    long v = std::strtol(text, &end, 10);
    if (end != text)
        w->position = static_cast<int>(std::clamp<long>(v, std::min(w->range_min, w->range_max),
                                                        std::max(w->range_min, w->range_max)));
}

LRESULT CALLBACK UpDownProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr)
        return 0;
    // The minimum may be greater than the maximum, which reverses the direction of the arrows.
    // std::clamp needs its lower bound first, so the two limits are put in order here.
    auto clamp = [&](int v) { return std::clamp(v, std::min(w->range_min, w->range_max), std::max(w->range_min, w->range_max)); };
    switch (message) {
    case UDM_SETBUDDY: {
        HWND old = w->buddy;
        w->buddy = reinterpret_cast<HWND>(wparam);
        return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY:
        return reinterpret_cast<LRESULT>(w->buddy);
    case UDM_SETRANGE:
        // This message packs the maximum into the low word and the minimum into the high word, the
        // other way round from TBM_SETRANGE above.
        w->range_max = static_cast<SHORT>(LOWORD(lparam));
        w->range_min = static_cast<SHORT>(HIWORD(lparam));
        return 0;
    case UDM_SETRANGE32:
        w->range_min = static_cast<int>(wparam);
        w->range_max = static_cast<int>(lparam);
        return 0;
    case UDM_GETRANGE:
        return MAKELONG(w->range_max, w->range_min);
    case UDM_GETRANGE32:
        if (wparam != 0)
            *reinterpret_cast<int *>(wparam) = w->range_min;
        if (lparam != 0)
            *reinterpret_cast<int *>(lparam) = w->range_max;
        return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
        int old = w->position;
        // The 16-bit form carries the position in the low word and needs the SHORT cast to keep
        // its sign; the 32-bit form uses the whole value. The buddy then shows the clamped number,
        // and the sender gets the previous position.
        w->position = clamp(message == UDM_SETPOS ? static_cast<SHORT>(LOWORD(lparam)) : static_cast<int>(lparam));
        BuddyFollows(w);
        return old;
    }
    case UDM_GETPOS:
        // The user may have typed into the buddy since the last change, so its text is read before
        // the position is reported.
        PositionFromBuddy(w);
        return MAKELONG(w->position, 0);
    case UDM_GETPOS32:
        PositionFromBuddy(w);
        if (lparam != 0)
            *reinterpret_cast<BOOL *>(lparam) = FALSE;
        return w->position;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        // The control is split at half its height, and an odd row goes to the lower half: a height
        // of 21 gives 10 rows above and 11 below. WM_LBUTTONDOWN uses the same r.bottom / 2, so
        // both must change together for clicks to match the picture.
        RECT up{r.left, r.top, r.right, r.bottom / 2}, down{r.left, r.bottom / 2, r.right, r.bottom};
        FillRect(dc, &r, GetSysColorBrush(COLOR_3DFACE));
        DrawEdge(dc, &up, EDGE_RAISED, BF_RECT);
        DrawEdge(dc, &down, EDGE_RAISED, BF_RECT);
        HBRUSH arrow = GetSysColorBrush(IsWindowEnabled(hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
        int cx = r.right / 2;
        // Each arrow is three rows of 1, 3 and 5 pixels. The upper one widens downward from its
        // tip, the lower one upward. With cx = 8 the rows cover x = 8, then 7 to 9, then 6 to 10.
        for (int i = 0; i < 3; ++i) {
            RECT a{cx - i, up.bottom / 2 - 1 + i, cx + i + 1, up.bottom / 2 + i};
            FillRect(dc, &a, arrow);
            RECT b{cx - i, down.top + (down.bottom - down.top) / 2 + 1 - i, cx + i + 1,
                   down.top + (down.bottom - down.top) / 2 + 2 - i};
            FillRect(dc, &b, arrow);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        RECT r;
        GetClientRect(hwnd, &r);
        // The step starts from what the buddy shows, so a number the user has just typed is
        // counted from and not overwritten by an older position.
        PositionFromBuddy(w);
        int delta = GET_Y_LPARAM(lparam) < r.bottom / 2 ? 1 : -1;
        // The upper half always moves towards range_max. With a minimum of 100 and a maximum of 0,
        // that means counting down.
        if (w->range_min > w->range_max)
            delta = -delta;
        int old = w->position;
        w->position = clamp(w->position + delta);
        // At the end of the range nothing changes and the parent hears nothing. Otherwise the
        // buddy is updated before the parent gets WM_VSCROLL, so a handler that reads the buddy
        // finds the new number.
        if (w->position != old) {
            BuddyFollows(w);
            SendMessage(w->parent, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, w->position), reinterpret_cast<LPARAM>(hwnd));
        }
        return 0;
    }
    default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

LRESULT CALLBACK DateTimeProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    Window *w = nullptr;
    QDateTimeEdit *edit = nullptr;
    if (!WidgetOf(hwnd, w, edit))
        return DefWindowProc(hwnd, message, wparam, lparam);
    switch (message) {
    case DTM_GETSYSTEMTIME: {
        auto *st = reinterpret_cast<SYSTEMTIME *>(lparam);
        if (st == nullptr)
            return GDT_ERROR;
        // Qt numbers the days from Monday 1 to Sunday 7, while SYSTEMTIME has Sunday as 0. The
        // remainder by 7 turns 7 into 0 and leaves the rest alone. Milliseconds are reported as 0.
        QDateTime t = edit->dateTime();
        *st = SYSTEMTIME{static_cast<WORD>(t.date().year()), static_cast<WORD>(t.date().month()),
                         static_cast<WORD>(t.date().dayOfWeek() % 7), static_cast<WORD>(t.date().day()),
                         static_cast<WORD>(t.time().hour()), static_cast<WORD>(t.time().minute()),
                         static_cast<WORD>(t.time().second()), 0};
        return GDT_VALID;
    }
    case DTM_SETSYSTEMTIME: {
        auto *st = reinterpret_cast<const SYSTEMTIME *>(lparam);
        if (wparam != GDT_VALID || st == nullptr)
            return FALSE;
        QDateTime t(QDate(st->wYear, st->wMonth, st->wDay), QTime(st->wHour, st->wMinute, st->wSecond));
        // A date that does not exist, such as 30 February, is refused and the control keeps its
        // value. The weekday in the structure is not looked at.
        if (!t.isValid())
            return FALSE;
        Quietly(w, [&] { edit->setDateTime(t); });
        return TRUE;
    }
    default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

// The texts are kept in the tooltip window's own map and shown through each tool's Qt widget.
// Switching tips off sets empty Qt texts but leaves the map alone, so switching them on again
// brings the texts back. Tools whose window is gone are skipped.
void ApplyTips(Window *w)
{
    for (auto &[tool, text] : w->tips)
        if (Window *t = FromHandle(tool); t != nullptr && t->widget)
            t->widget->setToolTip(w->tips_active ? Q(text) : QString());
}

LRESULT CALLBACK TooltipProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr)
        return 0;
    auto *info = reinterpret_cast<const TOOLINFO *>(lparam);
    // Reads through info, so it may be called only after the null check. With TTF_IDISHWND the
    // tool is the window whose handle is in uId, otherwise the window in hwnd. The map has one
    // text per window, so a second tool for the same window replaces the first one's text.
    auto tool = [&]() -> HWND {
        return (info->uFlags & TTF_IDISHWND) ? reinterpret_cast<HWND>(info->uId) : info->hwnd;
    };
    switch (message) {
    case TTM_ADDTOOL:
    case TTM_UPDATETIPTEXT:
        if (info == nullptr || FromHandle(tool()) == nullptr)
            return FALSE;
        // lpszText can hold a resource number instead of a pointer; that must not be read as a
        // string and gives an empty tip. Adding and updating share this code, so updating an
        // unknown tool adds it.
        w->tips[tool()] = info->lpszText != nullptr && !IS_INTRESOURCE(info->lpszText) ? info->lpszText : "";
        ApplyTips(w);
        return TRUE;
    case TTM_DELTOOL:
        if (info != nullptr) {
            if (Window *t = FromHandle(tool()); t != nullptr && t->widget)
                t->widget->setToolTip(QString());
            w->tips.erase(tool());
        }
        return 0;
    case TTM_ACTIVATE:
        w->tips_active = wparam != 0;
        ApplyTips(w);
        return 0;
    case TTM_GETTEXT:
        if (info != nullptr && info->lpszText != nullptr) {
            auto found = w->tips.find(tool());
            std::strcpy(info->lpszText, found != w->tips.end() ? found->second.c_str() : "");
        }
        return 0;
    case TTM_GETTOOLCOUNT:
        return static_cast<LRESULT>(w->tips.size());
    case TTM_RELAYEVENT:
        return 0;
    default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

} // namespace

// Class names compare without regard to case. A null window is accepted and matches no class, so
// callers can pass a lookup result directly.
bool IsClass(const Window *w, const char *name) { return w != nullptr && strcasecmp(w->class_name.c_str(), name) == 0; }

WNDPROC ClassProcedure(const std::string &name)
{
    static const std::map<std::string, WNDPROC> classes = {
        {"#32770", DialogProc},           {"button", ButtonProc},
        {"static", StaticProc},           {"edit", EditProc},
        {"combobox", ComboProc},          {"listbox", ListProc},
        {"msctls_trackbar32", TrackbarProc}, {"msctls_updown32", UpDownProc},
        {"msctls_progress32", ProgressProc}, {"sysdatetimepick32", DateTimeProc},
        {"tooltips_class32", TooltipProc},
    };
    std::string key = name;
    // The table's keys are lower case, so the name is lowered before the search; a key added with
    // a capital letter would never be found. The cast matters because tolower is undefined for
    // negative char values. An unknown class gives a null pointer.
    for (char &c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto found = classes.find(key);
    return found != classes.end() ? found->second : nullptr;
}

// Sends a control's notification to its parent and waits for the handler, which may destroy the
// control; a caller must look its window up again before using it afterwards. Nothing is sent
// inside Quietly or for a window that is not a child. Null is accepted because the signal handlers
// pass on the result of FromHandle unchecked.
void Notify(Window *control, UINT code)
{
    if (control == nullptr || control->notify_guard || !(control->style & WS_CHILD))
        return;
    SendMessage(control->parent, WM_COMMAND, MAKEWPARAM(control->id, code),
                reinterpret_cast<LPARAM>(HandleOf(control)));
}

void PaintHost(Window *w, const QRect &)
{
    w->painting = true;
    SurfaceOf(w);
    // The handle is taken before the dispatch. If the WM_PAINT handler destroys the window, w must
    // not be touched, and only the handle can tell whether it still exists.
    HWND hwnd = HandleOf(w);
    Dispatch(w, WM_PAINT, 0, 0);
    if ((w = FromHandle(hwnd)) != nullptr)
        w->painting = false;
}

// Replaces a button's Qt widget by one that fits its current style, keeping place, state, mask and
// stacking order. Nothing happens when the window has no widget.
void RebuildButtonWidget(Window *w)
{
    QWidget *old = w->widget.data();
    if (old == nullptr)
        return;
    const QRect place = old->geometry();
    const bool enabled = old->isEnabled(), visible = old->isVisible() || !old->isHidden();
    // CreateWidget sets the kind for Qt's buttons but leaves it alone for an owner-drawn one.
    // Without this line such a button would keep its old kind, and ButtonProc would go on looking
    // for a Qt button.
    w->kind = Kind::Host;
    QWidget *made = CreateWidget(w, old->parentWidget());
    made->setProperty("orvWindow", old->property("orvWindow"));
    made->setGeometry(place);
    made->setEnabled(enabled);
    if (!made->mask().isEmpty() || !old->mask().isEmpty())
        made->setMask(old->mask());
    // The new widget goes directly beneath the old one, so once the old one is gone it has the
    // same place among its siblings.
    made->stackUnder(old);
    w->widget = made;
    old->hide();
    // Deletion is put off to the event loop, because this call may come from within a signal of
    // the old widget. w->widget already points to the new one by then.
    old->deleteLater();
    made->setVisible(visible && (w->style & WS_VISIBLE) != 0);
    if (!(w->style & WS_VISIBLE))
        made->hide();
}

// Makes the Qt widget for the window's class and style, records the matching kind and connects the
// signals that become Win32 notifications. The signal handlers capture the handle, not w, and look
// it up when they run, since the window may be gone by then. Class names without a branch of their
// own get a HostWidget.
QWidget *CreateWidget(Window *w, QWidget *parent)
{
    HWND hwnd = HandleOf(w);
    DWORD style = w->style;
    std::string name = w->class_name;
    QWidget *widget = nullptr;
    if (IsClass(w, "Button")) {
        DWORD type = style & BS_TYPEMASK;
        if (type == BS_OWNERDRAW) {
            widget = new HostWidget(w, parent);
        } else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE) {
            auto *check = new CheckWidget(type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE, parent);
            check->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
            // clicked is emitted for the user's clicks and for click(), but not by setCheckState.
            // So BM_SETCHECK sends no BN_CLICKED and needs no Quietly; a signal such as toggled
            // would change that.
            QObject::connect(check, &QCheckBox::clicked, [hwnd] { Notify(FromHandle(hwnd), BN_CLICKED); });
            widget = check;
            w->kind = Kind::CheckBox;
        } else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
            auto *radio = new RadioWidget(hwnd, type == BS_AUTORADIOBUTTON, parent);
            QObject::connect(radio, &QRadioButton::clicked, [hwnd] { Notify(FromHandle(hwnd), BN_CLICKED); });
            widget = radio;
            w->kind = Kind::RadioButton;
        } else if (type == BS_GROUPBOX) {
            auto *group = new QGroupBox(parent);
            // The controls inside a group box are its siblings in a dialog, not its children. If
            // the box took the mouse, it could block clicks meant for them.
            group->setAttribute(Qt::WA_TransparentForMouseEvents);
            group->setFocusPolicy(Qt::NoFocus);
            widget = group;
            w->kind = Kind::GroupBox;
        } else {
            auto *push = new QPushButton(parent);
            // The Enter key is dealt with by IsDialogMessage through the dialog's default id, so
            // Qt must not choose a default button of its own.
            push->setAutoDefault(false);
            QObject::connect(push, &QPushButton::clicked, [hwnd] { Notify(FromHandle(hwnd), BN_CLICKED); });
            widget = push;
            w->kind = Kind::PushButton;
        }
        if (w->kind != Kind::Host && w->kind != Kind::GroupBox)
            widget->setFocusPolicy((style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    } else if (IsClass(w, "Edit")) {
        if (style & ES_MULTILINE) {
            auto *text = new QPlainTextEdit(parent);
            text->setReadOnly((style & ES_READONLY) != 0);
            text->setTabChangesFocus(true);
            QObject::connect(text, &QPlainTextEdit::textChanged, [hwnd] { Notify(FromHandle(hwnd), EN_CHANGE); });
            widget = text;
        } else {
            auto *line = new QLineEdit(parent);
            line->setReadOnly((style & ES_READONLY) != 0);
            if (style & ES_PASSWORD)
                line->setEchoMode(QLineEdit::Password);
            if (style & ES_NUMBER)
                line->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), line));
            line->setAlignment((style & ES_CENTER) ? Qt::AlignHCenter : (style & ES_RIGHT) ? Qt::AlignRight
                                                                                           : Qt::AlignLeft);
            QObject::connect(line, &QLineEdit::textChanged, [hwnd] { Notify(FromHandle(hwnd), EN_CHANGE); });
            widget = line;
        }
        w->kind = Kind::Edit;
        widget->setFocusPolicy(Qt::StrongFocus);
    } else if (IsClass(w, "ComboBox")) {
        auto *box = new QComboBox(parent);
        // The low two bits of the style hold the combo type as a number, not as separate flags, so
        // they are compared as a whole. Only the drop-down list has no edit field.
        box->setEditable((style & 3) != CBS_DROPDOWNLIST);
        // By default Qt adds the typed text as a new item on Enter. Such an item would have no
        // entry in item_data, and the two would no longer match.
        box->setInsertPolicy(QComboBox::NoInsert);
        // activated is emitted only for a choice by the user, even when the same item is picked
        // again. The handle is looked up a second time because the handler of the first
        // notification may destroy the combo box.
        QObject::connect(box, QOverload<int>::of(&QComboBox::activated), [hwnd](int) {
            Window *cw = FromHandle(hwnd);
            Notify(cw, CBN_SELCHANGE);
            Notify(FromHandle(hwnd), CBN_SELENDOK);
        });
        if (box->lineEdit() != nullptr)
            QObject::connect(box->lineEdit(), &QLineEdit::textEdited,
                             [hwnd] { Notify(FromHandle(hwnd), CBN_EDITCHANGE); });
        widget = box;
        w->kind = Kind::Combo;
    } else if (IsClass(w, "ListBox")) {
        auto *list = new QListWidget(parent);
        // Unlike the combo box's activated, this signal also fires when the program changes the
        // row. Notify keeps quiet then only because ItemMessage makes its changes through Quietly.
        QObject::connect(list, &QListWidget::currentRowChanged, [hwnd](int) {
            Window *lw = FromHandle(hwnd);
            if (lw != nullptr && (lw->style & LBS_NOTIFY))
                Notify(lw, LBN_SELCHANGE);
        });
        QObject::connect(list, &QListWidget::itemDoubleClicked, [hwnd](QListWidgetItem *) {
            Window *lw = FromHandle(hwnd);
            if (lw != nullptr && (lw->style & LBS_NOTIFY))
                Notify(lw, LBN_DBLCLK);
        });
        widget = list;
        w->kind = Kind::List;
    } else if (IsClass(w, TRACKBAR_CLASS)) {
        bool vertical = (style & TBS_VERT) != 0;
        auto *slider = new QSlider(vertical ? Qt::Vertical : Qt::Horizontal, parent);
        slider->setRange(0, 100);
        QObject::connect(slider, &QSlider::valueChanged, [hwnd, vertical](int value) {
            Window *sw = FromHandle(hwnd);
            // This message does not go through Notify, so the guard must be tested here; otherwise
            // TBM_SETPOS would send the parent a scroll message. The date picker's handler below
            // does the same.
            if (sw == nullptr || sw->notify_guard)
                return;
            SendMessage(sw->parent, vertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, value),
                        reinterpret_cast<LPARAM>(hwnd));
        });
        widget = slider;
        w->kind = Kind::Slider;
    } else if (IsClass(w, PROGRESS_CLASS)) {
        auto *bar = new QProgressBar(parent);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        widget = bar;
        w->kind = Kind::Progress;
    } else if (IsClass(w, DATETIMEPICK_CLASS)) {
        auto *edit = new QDateTimeEdit(QDateTime::currentDateTime(), parent);
        // DTS_TIMEFORMAT consists of more than one bit, and one of them is also DTS_UPDOWN.
        // Comparing with the full value keeps a date picker that has only up-down arrows from
        // being taken for a time picker.
        edit->setDisplayFormat((style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT ? "HH:mm:ss" : "yyyy-MM-dd");
        edit->setCalendarPopup((style & DTS_TIMEFORMAT) != DTS_TIMEFORMAT);
        QObject::connect(edit, &QDateTimeEdit::dateTimeChanged, [hwnd](const QDateTime &) {
            Window *dw = FromHandle(hwnd);
            if (dw == nullptr || dw->notify_guard)
                return;
            NMDATETIMECHANGE change{};
            change.nmhdr = NMHDR{hwnd, dw->id, DTN_DATETIMECHANGE};
            // The structure is filled by the control's own DTM_GETSYSTEMTIME, so the notification
            // and a later query convert the date in the same way.
            SendMessage(hwnd, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&change.st));
            SendMessage(dw->parent, WM_NOTIFY, dw->id, reinterpret_cast<LPARAM>(&change));
        });
        widget = edit;
        w->kind = Kind::DateTime;
    } else if (IsClass(w, TOOLTIPS_CLASS)) {
        // Qt shows the tips on the tools' own widgets, so this one is only a hidden carrier for
        // the window. WS_VISIBLE is cleared so that the style agrees with that.
        widget = new QWidget(parent);
        widget->hide();
        w->kind = Kind::Tooltip;
        w->style &= ~WS_VISIBLE;
    } else {
        widget = new HostWidget(w, parent);
        if (IsClass(w, "#32770"))
            w->background = GetSysColorBrush(COLOR_3DFACE);
    }
    if (!(style & WS_CHILD)) {
        Qt::WindowFlags flags = Qt::Window;
        // WS_CAPTION is made of two bits, one of them WS_BORDER. A plain test would take a window
        // with only a border for one with a title bar, so both bits are compared.
        if ((style & WS_CAPTION) != WS_CAPTION)
            flags |= Qt::FramelessWindowHint;
        if (style & WS_POPUP)
            flags |= ((style & WS_CAPTION) == WS_CAPTION) ? Qt::Dialog : Qt::Window;
        if (w->exstyle & WS_EX_TOPMOST)
            flags |= Qt::WindowStaysOnTopHint;
        if (w->exstyle & WS_EX_TOOLWINDOW)
            flags |= Qt::Tool;
        widget->setWindowFlags(flags);
    }
    (void)name;
    return widget;
}

void SetControlText(Window *w, const std::string &text)
{
    // The text is stored even when there is no widget, or one that cannot show it; ControlText
    // falls back to this copy for those kinds.
    w->text = text;
    if (!w->widget)
        return;
    QString q = Q(text);
    if (!(w->style & WS_CHILD))
        w->widget->setWindowTitle(q);
    switch (w->kind) {
    case Kind::PushButton:
    case Kind::CheckBox:
    case Kind::RadioButton:
        static_cast<QAbstractButton *>(w->widget.data())->setText(q);
        break;
    case Kind::GroupBox:
        static_cast<QGroupBox *>(w->widget.data())->setTitle(q);
        break;
    case Kind::Edit:
        if (auto *line = qobject_cast<QLineEdit *>(w->widget.data())) {
            // QLineEdit emits textChanged only if the text differs. When it is the same, EN_CHANGE
            // is sent by hand, so that setting the text of a single-line edit reports a change
            // either way.
            if (line->text() != q)
                line->setText(q);
            else
                Notify(w, EN_CHANGE);
        } else if (auto *area = qobject_cast<QPlainTextEdit *>(w->widget.data())) {
            area->setPlainText(q);
        }
        break;
    case Kind::Combo:
        if (auto *box = static_cast<QComboBox *>(w->widget.data()); box->isEditable())
            box->setEditText(q);
        break;
    case Kind::Host:
        w->widget->update();
        break;
    default:
        break;
    }
}

// Edits and combo boxes are read from the widget, since the user may have changed them after the
// last SetControlText. Other kinds without a live text return the stored copy.
std::string ControlText(Window *w)
{
    if (!w->widget)
        return w->text;
    switch (w->kind) {
    case Kind::PushButton:
    case Kind::CheckBox:
    case Kind::RadioButton:
        return S(static_cast<QAbstractButton *>(w->widget.data())->text());
    case Kind::Edit:
        if (auto *line = qobject_cast<QLineEdit *>(w->widget.data()))
            return S(line->text());
        return S(static_cast<QPlainTextEdit *>(w->widget.data())->toPlainText());
    case Kind::Combo:
        return S(static_cast<QComboBox *>(w->widget.data())->currentText());
    default:
        return w->text;
    }
}

void ApplyFont(Window *w)
{
    // Windows drawn by the layer are left out because their text is drawn through GDI and not with
    // the Qt widget's font. A null font leaves Qt's font in place.
    if (w->widget && w->kind != Kind::Host && w->font != nullptr)
        w->widget->setFont(QtFont(w->font));
}

} // namespace orv::ui

using namespace orv::ui;

extern "C" {

// The control classes come from a fixed table in ClassProcedure, so there is nothing to register
// and the requested set is not looked at; only a null pointer fails.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX *init) { return init != nullptr; }
VOID InitCommonControls(VOID) {}

// Handles the keyboard keys of a dialog. TRUE means the key has been used and the caller must not
// dispatch the message as well; FALSE leaves it to the control. Only WM_KEYDOWN for the dialog or
// a window below it is considered.
BOOL IsDialogMessage(HWND dialog, LPMSG msg)
{
    Window *d = FromHandle(dialog);
    if (d == nullptr || msg == nullptr || msg->message != WM_KEYDOWN)
        return FALSE;
    Window *target = FromHandle(msg->hwnd);
    bool inside = false;
    for (Window *p = target; p != nullptr; p = FromHandle(p->parent))
        if (p == d) {
            inside = true;
            break;
        }
    if (!inside)
        return FALSE;
    HWND focus = GetFocus();
    Window *f = FromHandle(focus);
    bool on_button = f != nullptr && IsClass(f, "Button");
    // The style bits mean a button type only when the focused window is a button, so each use
    // below tests on_button as well.
    DWORD type = f != nullptr ? (f->style & BS_TYPEMASK) : 0;
    bool multiline_edit = f != nullptr && IsClass(f, "Edit") && (f->style & ES_MULTILINE);
    switch (msg->wParam) {
    case VK_TAB: {
        HWND next = GetNextDlgTabItem(dialog, focus, (GetKeyState(VK_SHIFT) & 0x8000) != 0);
        if (next != nullptr)
            DialogSetFocus(next);
        return TRUE;
    }
    case VK_ESCAPE:
        SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                    reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
        return TRUE;
    case VK_RETURN: {
        // Enter belongs to a multi-line edit, where it starts a new line, so the message is left
        // for the control.
        if (multiline_edit)
            return FALSE;
        // A focused push button takes Enter before the default button does. Check boxes and radio
        // buttons are not in this list, so with them Enter goes on to the default button.
        if (on_button && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW)) {
            SendMessage(dialog, WM_COMMAND, MAKEWPARAM(f->id, BN_CLICKED), reinterpret_cast<LPARAM>(focus));
            return TRUE;
        }
        LRESULT def = SendMessage(dialog, DM_GETDEFID, 0, 0);
        // If the dialog names no default, IDOK is assumed. A disabled default button swallows the
        // key; if no control has the id, the command is still sent, with a null handle.
        int id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
        HWND button = GetDlgItem(dialog, id);
        if (button != nullptr && !IsWindowEnabled(button))
            return TRUE;
        SendMessage(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
        return TRUE;
    }
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN: {
        // Edits, lists and owner-drawn buttons get the arrow keys themselves; for other buttons
        // they move within the group.
        if (!on_button || type == BS_OWNERDRAW)
            return FALSE;
        bool previous = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
        HWND next = GetNextDlgGroupItem(dialog, focus, previous);
        Window *n = FromHandle(next);
        if (n == nullptr || next == focus)
            return TRUE;
        SetFocus(next);
        // An automatic radio button is selected as soon as the arrow keys reach it. BM_SETCHECK
        // clears the rest of the group but sends nothing to the parent, so BN_CLICKED is sent
        // separately, after the group is up to date.
        if ((n->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
            SendMessage(next, BM_SETCHECK, BST_CHECKED, 0);
            Notify(n, BN_CLICKED);
        }
        return TRUE;
    }
    case VK_SPACE:
        // Owner-drawn buttons handle the space bar themselves in OwnerDrawButton, pressed on key
        // down and clicked on key up. Clicking them here as well would report two clicks.
        if (on_button && f->kind != Kind::Host) {
            SendMessage(focus, BM_CLICK, 0, 0);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

} // extern "C"
