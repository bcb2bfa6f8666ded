/* The window layer's records: what a window handle points to, the Qt
 * widgets that carry windows, and the calls the sources share. */
#ifndef ORV_UI_WIN_INTERNAL_H
#define ORV_UI_WIN_INTERNAL_H

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "../gdi/gdi_internal.h"
#include "ui/commctrl.h"
#include "ui/winuser.h"

class CWnd;

namespace orv::ui {

/* What a window is made of in Qt. Windows drawn by the layer (dialogs,
 * statics, owner-drawn buttons, custom windows) are Host widgets painting
 * their backing buffer; the interactive controls are Qt's own. */
enum class Kind {
    Host,
    PushButton,
    CheckBox,
    RadioButton,
    GroupBox,
    Edit,
    Combo,
    List,
    Slider,
    Progress,
    DateTime,
    Tooltip,
};

struct Timer {
    UINT period_ms = 0;
    LONGLONG due = 0; /* interrupt time, 100 ns */
    TIMERPROC proc = nullptr;
};

struct Window {
    uint32_t magic = 0x57696E64;
    Kind kind = Kind::Host;
    QPointer<QWidget> widget;
    std::string class_name;
    WNDPROC proc = nullptr;        /* the class procedure, or a subclass */
    WNDPROC class_proc = nullptr;  /* the class procedure as registered */
    HWND parent = nullptr;         /* child windows */
    HWND owner = nullptr;          /* pop-ups and dialogs */
    UINT id = 0;
    DWORD style = 0;
    DWORD exstyle = 0;
    std::string text;
    CWnd *object = nullptr;        /* the class-library object attached */
    LONG_PTR user_data = 0;
    LONG_PTR dialog_result = 0;    /* DWLP_MSGRESULT */
    gdi::Surface surface;          /* what the layer drew (Host windows) */
    bool erase_pending = true;
    bool painting = false;
    HFONT font = nullptr;
    HICON icon_big = nullptr, icon_small = nullptr;
    HCURSOR class_cursor = nullptr;
    HBRUSH background = nullptr;
    HRGN region = nullptr;
    HMENU system_menu = nullptr;
    bool destroying = false;
    bool track_leave = false, track_hover = false;
    bool hovering = false;
    UINT hover_ms = 400;
    /* Control state. */
    bool pushed = false;           /* owner-drawn button held down */
    UINT check = BST_UNCHECKED;    /* owner-drawn check and radio buttons */
    bool notify_guard = false;     /* programmatic change: no notification */
    std::vector<LONG_PTR> item_data;
    int range_min = 0, range_max = 100, position = 0, step = 10;
    HWND buddy = nullptr;
    HBITMAP image = nullptr;       /* static SS_BITMAP */
    std::map<HWND, std::string> tips; /* tooltip: tool window and text */
    bool tips_active = true;
    std::map<UINT_PTR, Timer> timers;
    /* Dialogs made from templates. */
    DLGPROC dlgproc = nullptr;
    bool dialog_keys = false;   /* gets Tab, Enter, Escape as a dialog (no class-library object) */
    HFONT own_font = nullptr;   /* the template's font, deleted with the window */
    bool dialog_ended = false;  /* EndDialog was called */
    INT_PTR end_result = 0;
};

Window *FromHandle(HWND window);
/* The serial number of the live window that has the handle (0: none); any thread. */
uint64_t WindowSerial(HWND window);
HWND HandleOf(Window *window);
Window *FromWidget(const QObject *widget);
/* The window's procedure as a call: the attached object's, else the window's. */
LRESULT Dispatch(Window *window, UINT message, WPARAM wparam, LPARAM lparam);
/* A message from the input or the queue: the pre-translation chain, then dispatch. */
bool PreTranslate(MSG &msg);
/* A message taken from the queue; one for a window is delivered only while
 * the window of that serial number lives. */
void DeliverQueued(MSG msg, uint64_t serial);

/* The application (app.cpp). */
bool HaveApplication();
bool OnWindowThread();
void RunOnWindowThread(const std::function<void()> &work, bool wait);
void EnsureApplication();
/* Runs the window thread's event loop until done() holds (modal loops). */
void RunModalLoop(const std::function<bool()> &done);
/* Tells the test's modal hook that a modal loop for the dialog starts. */
void ModalStarted(HWND dialog);
bool QuitPosted(int *code);
void ClearQuit();

/* Widgets and procedures of the classes (controls.cpp). */
QWidget *CreateWidget(Window *window, QWidget *parent);
/* A button whose style turns owner-drawn (or back) gets the widget of its new
 * kind, with the old one's place, visibility and enabled state. */
void RebuildButtonWidget(Window *window);
WNDPROC ClassProcedure(const std::string &class_name);
bool IsClass(const Window *window, const char *name);
void SetControlText(Window *window, const std::string &text);
std::string ControlText(Window *window);
/* Surface of a Host window sized to its widget. */
gdi::Surface &SurfaceOf(Window *window);
void Notify(Window *control, UINT code);
void PaintHost(Window *window, const QRect &area);

/* Timers (timer.cpp). */
void KillAllTimers(Window *window);

/* The visible, enabled top-level window made last among those that the
 * top-level window of this one owns, directly or through others: a modal
 * dialog of a disabled owner (window.cpp). */
Window *EnabledPopup(Window *window);

/* Placement (window.cpp). */
RECT FrameOf(DWORD style, DWORD exstyle);
void ApplyRegion(Window *window);
bool StartCaptionDrag(Window *window); /* app.cpp */
void ApplyIcon(Window *window);        /* dialogs.cpp */
/* The picture of an icon of the layer (ARGB); null for a handle that is no
 * icon or a system cursor without one (dialogs.cpp). */
QImage IconPicture(HICON icon);
void ApplyFont(Window *window);        /* controls.cpp */

/* The class library's side (afx): the object attached to a window gets
 * its messages, the application's PreTranslateMessage sees queued and input
 * messages first, and an object learns when its window is gone. */
extern LRESULT (*object_dispatch)(CWnd *object, HWND window, UINT message, WPARAM wparam, LPARAM lparam);
extern bool (*object_pretranslate)(MSG &msg);
extern void (*object_destroyed)(CWnd *object, HWND window);
/* The object that the next CreateWindowEx attaches before WM_CREATE. */
extern CWnd *creating_object;

/* Dialogs from templates (dialog.cpp): the dialog window with its controls
 * and font, WM_INITDIALOG sent (Param as its lParam) and the focus on the
 * first tab stop when it answers TRUE. A child template becomes a child of
 * Parent, any other a pop-up owned by Parent's top-level window and centred
 * over it. */
struct UI_DIALOG_TEMPLATE_FWD;
/* The dialog of a template id (the module's tables first). */
HWND CreateDialogFromTemplate(UINT id, HWND parent, DLGPROC proc, LPARAM param, CWnd *object,
                              HINSTANCE module = nullptr);
/* Shows the dialog with its owner disabled and runs a nested loop until
 * done() holds or the window is gone; the owner is enabled again and the
 * dialog destroyed. */
void RunModalDialog(HWND dialog, const std::function<bool()> &done);
/* The focus given to a control by its dialog (its first control at the
 * start, Tab and Shift+Tab, GotoDlgCtrl): an edit's whole text is selected,
 * so that typing replaces it. A click places the caret instead. */
void DialogSetFocus(HWND control);

} // namespace orv::ui

#endif
