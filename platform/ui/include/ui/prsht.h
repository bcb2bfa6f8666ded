/* Property sheets: pages of dialog templates with their dialog procedures
 * (PROPSHEETPAGE), and the property frame for pages that bring their own
 * windows (the component-object property pages of the media layer adapt to
 * UI_PROPERTY_PAGE). Both are modal dialogs with a tab for each page and OK,
 * Cancel and Apply buttons. */
#ifndef ORV_UI_PRSHT_H
#define ORV_UI_PRSHT_H

#include "ui/winuser.h"

ORV_C_BEGIN

struct _PROPSHEETPAGEA;
typedef UINT(CALLBACK *LPFNPSPCALLBACK)(HWND Window, UINT Message, struct _PROPSHEETPAGEA *Page);

typedef struct _PROPSHEETPAGEA {
    DWORD dwSize;
    DWORD dwFlags;
    HINSTANCE hInstance;
    LPCSTR pszTemplate; /* MAKEINTRESOURCE id of the dialog template (a child template) */
    HICON hIcon;
    LPCSTR pszTitle;    /* with PSP_USETITLE: the text, or MAKEINTRESOURCE id of a string of hInstance */
    DLGPROC pfnDlgProc;
    LPARAM lParam;
    LPFNPSPCALLBACK pfnCallback;
    UINT *pcRefParent;
} PROPSHEETPAGE, PROPSHEETPAGEA, *LPPROPSHEETPAGE;
typedef const PROPSHEETPAGE *LPCPROPSHEETPAGE;
typedef struct _PSP *HPROPSHEETPAGE;

#define PSP_DEFAULT 0x00000000
#define PSP_USETITLE 0x00000008
#define PSP_USEREFPARENT 0x00000040
#define PSP_USECALLBACK 0x00000080
#define PSPCB_RELEASE 1
#define PSPCB_CREATE 2

typedef struct _PROPSHEETHEADERA {
    DWORD dwSize;
    DWORD dwFlags;
    HWND hwndParent;
    HINSTANCE hInstance;
    HICON hIcon;
    LPCSTR pszCaption;
    UINT nPages;
    UINT nStartPage;
    const PROPSHEETPAGE *ppsp;    /* with PSH_PROPSHEETPAGE */
    HPROPSHEETPAGE *phpage;       /* otherwise */
} PROPSHEETHEADER, PROPSHEETHEADERA, *LPPROPSHEETHEADER;
typedef const PROPSHEETHEADER *LPCPROPSHEETHEADER;

#define PSH_PROPTITLE 0x00000001
#define PSH_PROPSHEETPAGE 0x00000008
#define PSH_NOAPPLYNOW 0x00000080

typedef struct _PSHNOTIFY {
    NMHDR hdr;
    LPARAM lParam;
} PSHNOTIFY, *LPPSHNOTIFY;

#define PSN_FIRST (0U - 200U)
#define PSN_SETACTIVE (PSN_FIRST - 0)
#define PSN_KILLACTIVE (PSN_FIRST - 1)
#define PSN_APPLY (PSN_FIRST - 2)
#define PSN_RESET (PSN_FIRST - 3)
#define PSNRET_NOERROR 0
#define PSNRET_INVALID 1
#define PSNRET_INVALID_NOCHANGEPAGE 2
#define PSM_SETCURSEL (WM_USER + 101)
#define PropSheet_SetCurSel(sheet, page, index) SendMessage(sheet, PSM_SETCURSEL, (WPARAM)(page), (LPARAM)(index))
#define PSM_CHANGED (WM_USER + 104)
#define PSM_UNCHANGED (WM_USER + 109)
#define PropSheet_Changed(sheet, page) SendMessage(sheet, PSM_CHANGED, (WPARAM)(page), 0)
#define PropSheet_UnChanged(sheet, page) SendMessage(sheet, PSM_UNCHANGED, (WPARAM)(page), 0)
#define ID_APPLY_NOW 0x3021

/* The page keeps a copy of the record; PSP_USEREFPARENT counts *pcRefParent
 * up here and down when the page is destroyed; PSPCB_CREATE is asked before
 * the page's dialog is made (0 leaves the page empty), PSPCB_RELEASE told
 * when the page is destroyed. */
UIAPI HPROPSHEETPAGE CreatePropertySheetPage(LPCPROPSHEETPAGE Page);
UIAPI BOOL DestroyPropertySheetPage(HPROPSHEETPAGE Page);
/* Runs the sheet modally: page dialogs are made when first shown and get
 * PSN_SETACTIVE, PSN_KILLACTIVE (a nonzero DWLP_MSGRESULT keeps the page),
 * PSN_APPLY (OK and Apply; PSNRET_INVALID keeps the sheet open) and PSN_RESET
 * (Cancel) as WM_NOTIFY. Apply is enabled by PSM_CHANGED. Gives 1 after OK,
 * 0 after Cancel, -1 when it cannot be made. Pages given as HPROPSHEETPAGE
 * are destroyed with the sheet, as the platform does. */
UIAPI INT_PTR PropertySheet(LPCPROPSHEETHEADER Header);
#define PropertySheetA PropertySheet

typedef struct _UI_PROPERTY_PAGE {
    void *Context;
    /* The tab's title and the page's size in pixels. */
    void (*GetInfo)(void *Context, LPSTR Title, int TitleSize, SIZE *Size);
    /* Makes the page's window as a child of the frame at the rectangle. */
    BOOL (*Activate)(void *Context, HWND Frame, const RECT *Rect);
    void (*Show)(void *Context, BOOL Show);
    void (*Deactivate)(void *Context);
    BOOL (*IsDirty)(void *Context);
    /* FALSE keeps the frame open. */
    BOOL (*Apply)(void *Context);
} UI_PROPERTY_PAGE;

/* A modal frame over the owner at (X, Y) (relative to the owner's client
 * area) with the pages; IDOK or IDCANCEL. */
UIAPI INT_PTR UiPropertyFrame(HWND Owner, int X, int Y, LPCSTR Caption, const UI_PROPERTY_PAGE *Pages, int Count);
/* A page's dirty state changed (the page site's status change): Apply follows. */
UIAPI void UiPropertyFrameStatusChanged(HWND Frame);

ORV_C_END

#endif
