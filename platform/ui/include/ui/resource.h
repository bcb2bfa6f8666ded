/* The programs' resources, kept as the project's own data: dialog
 * templates, string tables, menus, and bitmaps, icons and cursors by id.
 * A program registers its tables at start-up (one table a program, made from
 * its resource script); bitmaps, icons and cursors are files in the data
 * folder that the artwork script makes. Lookups take the current language
 * and fall back to English. */
#ifndef ORV_UI_RESOURCE_H
#define ORV_UI_RESOURCE_H

#include "ui/windef.h"

ORV_C_BEGIN

#define UI_LANG_ENGLISH 0x0409
#define UI_LANG_CHINESE_TRADITIONAL 0x0404
#define UI_LANG_CHINESE_SIMPLIFIED 0x0804

typedef struct _UI_CONTROL_TEMPLATE {
    LPCSTR Class; /* "Button", "Static", "Edit", "ComboBox", "ListBox", or a common-control class */
    LPCSTR Text;
    int Id;
    int X, Y, Width, Height; /* pixels of the dialog's client area */
    DWORD Style;             /* WS_CHILD is implied; WS_VISIBLE as given */
    DWORD ExStyle;
} UI_CONTROL_TEMPLATE;

typedef struct _UI_DIALOG_TEMPLATE {
    UINT Id;
    WORD Language;
    LPCSTR Caption;
    int Width, Height; /* client area in pixels */
    DWORD Style;
    LPCSTR Font; /* face, NULL: "MS Shell Dlg" */
    int FontPoints;
    const UI_CONTROL_TEMPLATE *Controls;
    int ControlCount;
} UI_DIALOG_TEMPLATE;

typedef struct _UI_MENU_ITEM {
    int Depth; /* 0 for the bar's items, 1 for the items of the pop-up above, ... */
    LPCSTR Text; /* NULL for a separator */
    UINT Id;
    UINT Flags; /* MF_POPUP for a pop-up, MF_GRAYED, MF_CHECKED */
} UI_MENU_ITEM;

typedef struct _UI_STRING {
    UINT Id;
    LPCSTR Text;
} UI_STRING;

typedef struct _UI_FILE_RESOURCE {
    UINT Id;
    LPCSTR File; /* relative to the data folder, or absolute */
    int HotX, HotY; /* cursors */
} UI_FILE_RESOURCE;

/* The tables are kept by reference: they must stay valid. */
UIAPI void UiAddDialogs(const UI_DIALOG_TEMPLATE *Dialogs, int Count);
UIAPI void UiAddStrings(WORD Language, const UI_STRING *Strings, int Count);
UIAPI void UiAddMenu(UINT Id, const UI_MENU_ITEM *Items, int Count);
UIAPI void UiAddBitmaps(const UI_FILE_RESOURCE *Files, int Count);
UIAPI void UiAddIcons(const UI_FILE_RESOURCE *Files, int Count);
UIAPI void UiAddCursors(const UI_FILE_RESOURCE *Files, int Count);
/* Forgets every table (tests). */
UIAPI void UiClearResources(void);

/* The folder relative resource files are found in: the value set here, else
 * the environment variable ORV_DATA_DIR, else "data" beside the program's
 * folder's parent (share layout: bin/../data). */
UIAPI void UiSetDataDirectory(LPCSTR Folder);
UIAPI int UiGetDataDirectory(LPSTR Buffer, int Size);
UIAPI void UiSetLanguage(WORD Language);
UIAPI WORD UiGetLanguage(void);

UIAPI const UI_DIALOG_TEMPLATE *UiFindDialog(UINT Id);

/* A library's own tables (a module that carries its resources, as a plug-in
 * does): lookups with that module's instance handle (CreateDialogParam,
 * DialogBoxParam, LoadString, property sheet pages) look there first, then in
 * the program's tables, so two libraries may use the same ids. */
UIAPI void UiAddModuleDialogs(HINSTANCE Module, const UI_DIALOG_TEMPLATE *Dialogs, int Count);
UIAPI void UiAddModuleStrings(HINSTANCE Module, WORD Language, const UI_STRING *Strings, int Count);
/* Forgets a module's tables (the library unloads). */
UIAPI void UiRemoveModuleResources(HINSTANCE Module);
UIAPI const UI_DIALOG_TEMPLATE *UiFindModuleDialog(HINSTANCE Module, UINT Id);
UIAPI const UI_MENU_ITEM *UiFindMenu(UINT Id, int *Count);
/* Full path of a file resource, 0 when there is none. */
UIAPI int UiBitmapPath(UINT Id, LPSTR Buffer, int Size);
UIAPI const UI_FILE_RESOURCE *UiFindIcon(UINT Id);
UIAPI const UI_FILE_RESOURCE *UiFindCursor(UINT Id);
UIAPI int UiResolveDataPath(LPCSTR File, LPSTR Buffer, int Size);

ORV_C_END

#endif
