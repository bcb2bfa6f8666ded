/* Dialogs from templates and their modal loop, for the class library and
 * for dialog procedures (CreateDialogParam, DialogBoxParam, EndDialog). */
#include <cstring>

#include "internal.h"
#include "ui/resource.h"

namespace orv::ui {

// Builds dialogs from module templates and runs the modal ones. CreateDialogFromTemplate makes a
// hidden window with its font and controls, centres it if it is not a child, and sends
// WM_INITDIALOG; callers decide when to show it. DialogBoxParam hands that window to
// RunModalDialog, which loops until a predicate reports the end and then destroys it. EndDialog
// only records the result and a flag in the Window, which that predicate reads.
void DialogSetFocus(HWND control)
{
    SetFocus(control);
    Window *w = FromHandle(control);
    if (w != nullptr && IsClass(w, "Edit"))
        SendMessage(control, EM_SETSEL, 0, -1);
}

HWND CreateDialogFromTemplate(UINT id, HWND parent, DLGPROC proc, LPARAM param, CWnd *object, HINSTANCE module)
{
    const UI_DIALOG_TEMPLATE *t = UiFindModuleDialog(module, id);
    if (t == nullptr)
        return nullptr;
    bool child = (t->Style & WS_CHILD) != 0;
    if (child && !IsWindow(parent))
        return nullptr;
    HWND owner = parent;
    // An owner must be a top-level window, so a child passed as parent is climbed until a
    // non-child is found.
    while (!child && owner != nullptr && (GetWindowLongPtr(owner, GWL_STYLE) & WS_CHILD))
        owner = GetParent(owner);
    // WS_VISIBLE is withheld so the dialog does not appear before it is filled, placed and
    // initialised.
    DWORD style = (t->Style & ~WS_VISIBLE) | (child ? 0 : WS_POPUP);
    // The template gives the client size; the frame is added around it.
    RECT frame{0, 0, t->Width, t->Height};
    AdjustWindowRect(&frame, style, FALSE);
    creating_object = object;
    HWND hwnd = CreateWindowEx(0, "#32770", t->Caption, style, 0, 0, frame.right - frame.left,
                               frame.bottom - frame.top, child ? parent : owner, nullptr, nullptr, nullptr);
    // Cleared before the controls are created, so that it is set only while the dialog's own
    // window is being made.
    creating_object = nullptr;
    Window *w = FromHandle(hwnd);
    if (w == nullptr)
        return nullptr;
    w->dlgproc = proc;
    w->dialog_keys = proc != nullptr && !child;
    LOGFONT lf{};
    int points = t->FontPoints > 0 ? t->FontPoints : 8;
    // Points to pixels at 96 dpi, with 36 added to round to nearest: 8 points gives 804 / 72 = 11,
    // so the height is -11. The minus sign asks for character height rather than cell height.
    lf.lfHeight = -((points * 96 + 36) / 72);
    lf.lfWeight = FW_NORMAL;
    std::strncpy(lf.lfFaceName, t->Font != nullptr ? t->Font : "MS Shell Dlg", LF_FACESIZE - 1);
    w->own_font = CreateFontIndirect(&lf);
    SendMessage(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(w->own_font), FALSE);
    for (int i = 0; i < t->ControlCount; ++i) {
        const UI_CONTROL_TEMPLATE &c = t->Controls[i];
        HWND control = CreateWindowEx(c.ExStyle, c.Class, c.Text, c.Style | WS_CHILD, c.X, c.Y, c.Width, c.Height,
                                      hwnd, reinterpret_cast<HMENU>(static_cast<LONG_PTR>(c.Id)), nullptr, nullptr);
        if (control != nullptr)
            SendMessage(control, WM_SETFONT, reinterpret_cast<WPARAM>(w->own_font), FALSE);
    }
    if (!child) {
        /* Centred over the owner, or the screen. */
        RECT self, area, screen;
        GetWindowRect(hwnd, &self);
        SystemParametersInfo(SPI_GETWORKAREA, 0, &screen, 0);
        if (owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner))
            GetWindowRect(owner, &area);
        else
            area = screen;
        int ww = self.right - self.left, wh = self.bottom - self.top;
        // The outer max wins when the dialog is larger than the work area: 1000 wide on 0..800
        // gives min(-100, -200) = -200, then 0, so the left edge stays reachable.
        int x = std::max<int>(screen.left, std::min<int>((area.left + area.right - ww) / 2, screen.right - ww));
        int y = std::max<int>(screen.top, std::min<int>((area.top + area.bottom - wh) / 2, screen.bottom - wh));
        MoveWindow(hwnd, x, y, ww, wh, FALSE);
    }
    HWND first = GetNextDlgTabItem(hwnd, nullptr, FALSE);
    // A nonzero answer asks for the default focus. The handler may have destroyed the dialog or
    // the control, hence the checks after the call.
    if (SendMessage(hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && IsWindow(hwnd) &&
        first != nullptr && IsWindow(first))
        DialogSetFocus(first);
    return IsWindow(hwnd) ? hwnd : nullptr;
}

void RunModalDialog(HWND hwnd, const std::function<bool()> &done)
{
    HWND owner = GetParent(hwnd);
    // Remembers whether this call did the disabling, so a nested dialog leaves an already disabled
    // owner as it was.
    bool disabled_owner = owner != nullptr && IsWindowEnabled(owner);
    if (disabled_owner)
        EnableWindow(owner, FALSE);
    // EndDialog may already have been called during WM_INITDIALOG; the dialog is then never shown.
    if (!done() && IsWindow(hwnd)) {
        ShowWindow(hwnd, SW_SHOW);
        HWND focus = GetFocus();
        if (focus == nullptr || !IsWindow(focus)) {
            /* A dialog without a control to take the focus keeps it itself. */
            HWND first = GetNextDlgTabItem(hwnd, nullptr, FALSE);
            if (first != nullptr)
                DialogSetFocus(first);
            else
                SetFocus(hwnd);
        }
        ModalStarted(hwnd);
        RunModalLoop([&] { return done() || !IsWindow(hwnd); });
    }
    // The owner is enabled before the dialog is destroyed, so that it can take the activation
    // back.
    if (disabled_owner && IsWindow(owner)) {
        EnableWindow(owner, TRUE);
        SetActiveWindow(owner);
    }
    if (IsWindow(hwnd))
        DestroyWindow(hwnd);
}

} // namespace orv::ui

using namespace orv::ui;

extern "C" {

HWND CreateDialogParam(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param)
{
    if (name == nullptr || !IS_INTRESOURCE(name))
        return nullptr;
    UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
    HWND hwnd = CreateDialogFromTemplate(id, parent, proc, param, nullptr, instance);
    // The template is looked up again because the window was created without its WS_VISIBLE.
    const UI_DIALOG_TEMPLATE *t = UiFindModuleDialog(instance, id);
    if (hwnd != nullptr && t != nullptr && (t->Style & WS_VISIBLE))
        ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

INT_PTR DialogBoxParam(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param)
{
    if (name == nullptr || !IS_INTRESOURCE(name))
        return -1;
    HWND hwnd = CreateDialogFromTemplate(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name)), parent, proc, param,
                                         nullptr, instance);
    if (hwnd == nullptr)
        return -1;
    Window *w = FromHandle(hwnd);
    INT_PTR result = -1;
    // The result is copied out here because the Window holding it is gone once RunModalDialog
    // returns. A dialog destroyed without EndDialog leaves it at -1.
    RunModalDialog(hwnd, [&] {
        Window *still = FromHandle(hwnd);
        if (still != nullptr && still->dialog_ended)
            result = still->end_result;
        return still == nullptr || still->dialog_ended;
    });
    (void)w;
    return result;
}

BOOL EndDialog(HWND hwnd, INT_PTR result)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr)
        return FALSE;
    w->dialog_ended = true;
    w->end_result = result;
    PostMessage(hwnd, WM_NULL, 0, 0); /* wakes the modal loop */
    return TRUE;
}

} // extern "C"
