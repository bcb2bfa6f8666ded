/* The one road of message boxes and file dialogs. A program leaves the hook
 * unset and gets Qt dialogs; a test installs a script that answers them and
 * records what was asked. */
#ifndef ORV_UI_DIALOGHOOK_H
#define ORV_UI_DIALOGHOOK_H

#include "ui/winuser.h"

ORV_C_BEGIN

typedef enum _UI_DIALOG_KIND {
    UiDialogMessageBox = 0,
    UiDialogOpenFile = 1,
    UiDialogSaveFile = 2,
    UiDialogPopupMenu = 3 /* TrackPopupMenu: Text lists the enabled items as "id:text" lines */
} UI_DIALOG_KIND;

typedef struct _UI_DIALOG_REQUEST {
    UI_DIALOG_KIND Kind;
    HWND Owner;
    LPCSTR Caption;     /* message box caption or file dialog title (may be NULL) */
    LPCSTR Text;        /* message box text; file dialogs: the proposed file name */
    UINT Type;          /* message box: MB_ buttons, icon and modality; file dialogs: OFN_ flags */
    LPCSTR Filter;      /* file dialogs: "Name|pattern|..." with '|' between the parts */
    LPCSTR DefaultExtension;
    DWORD FilterIndex;  /* file dialogs: the type shown first, from 1 */
} UI_DIALOG_REQUEST;

typedef struct _UI_DIALOG_ANSWER {
    int Result;        /* message box: IDOK, IDCANCEL, IDYES, ...; file dialogs: IDOK or IDCANCEL;
                          popup menus: the command chosen, 0 for none */
    char Path[4096];   /* file dialogs: the chosen path */
    DWORD FilterIndex; /* file dialogs: the type chosen, from 1 (0: the one shown first) */
} UI_DIALOG_ANSWER;

/* A save dialog that asks before replacing a file (OFN_OVERWRITEPROMPT) asks
 * through the hook too: a message box "Confirm Save As" for the completed
 * name after the file dialog's answer; No asks for the file again. */
typedef void (*UI_DIALOG_HOOK)(void *Context, const UI_DIALOG_REQUEST *Request, UI_DIALOG_ANSWER *Answer);

/* Installs the hook (NULL: the Qt dialogs); returns the previous one. */
UIAPI UI_DIALOG_HOOK UiSetDialogHook(UI_DIALOG_HOOK Hook, void *Context);

/* Closes every message box that is open now (a program that locks itself):
 * each returns IDCANCEL when it offers it, else IDNO when it offers it, else
 * its first button. A box answered through the hook is closed the same way
 * when this is called while the hook runs. */
UIAPI void UiCancelMessageBoxes(void);

ORV_C_END

#endif
