/* The window system: windows, messages, controls, timers, message boxes,
 * input and placement (OrvUi, on Qt Widgets), and its drawing helpers,
 * rectangles, system colours and image loading (OrvGdi, no window system:
 * the first part of this header). */
#ifndef ORV_UI_WINUSER_H
#define ORV_UI_WINUSER_H

#include "ui/wingdi.h"

ORV_C_BEGIN

/* ---- rectangles ---- */

UIAPI BOOL SetRect(LPRECT Rect, int Left, int Top, int Right, int Bottom);
UIAPI BOOL SetRectEmpty(LPRECT Rect);
UIAPI BOOL CopyRect(LPRECT Dest, const RECT *Src);
UIAPI BOOL IsRectEmpty(const RECT *Rect);
UIAPI BOOL EqualRect(const RECT *Rect1, const RECT *Rect2);
UIAPI BOOL PtInRect(const RECT *Rect, POINT Point);
UIAPI BOOL OffsetRect(LPRECT Rect, int X, int Y);
UIAPI BOOL InflateRect(LPRECT Rect, int X, int Y);
UIAPI BOOL IntersectRect(LPRECT Dest, const RECT *Src1, const RECT *Src2);
UIAPI BOOL UnionRect(LPRECT Dest, const RECT *Src1, const RECT *Src2);

/* ---- system colours ---- */

#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_WINDOWTEXT 8
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_BTNSHADOW 16
#define COLOR_3DSHADOW COLOR_BTNSHADOW
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DHILIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DHIGHLIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
UIAPI DWORD GetSysColor(int Index);
/* A stock brush of the colour; deleting it does nothing. */
UIAPI HBRUSH GetSysColorBrush(int Index);

/* ---- filling, frames and edges ---- */

UIAPI int FillRect(HDC Dc, const RECT *Rect, HBRUSH Brush);
UIAPI int FrameRect(HDC Dc, const RECT *Rect, HBRUSH Brush);
UIAPI BOOL InvertRect(HDC Dc, const RECT *Rect);
UIAPI BOOL DrawFocusRect(HDC Dc, const RECT *Rect);

#define BDR_RAISEDOUTER 0x0001
#define BDR_SUNKENOUTER 0x0002
#define BDR_RAISEDINNER 0x0004
#define BDR_SUNKENINNER 0x0008
#define EDGE_RAISED (BDR_RAISEDOUTER | BDR_RAISEDINNER)
#define EDGE_SUNKEN (BDR_SUNKENOUTER | BDR_SUNKENINNER)
#define EDGE_ETCHED (BDR_SUNKENOUTER | BDR_RAISEDINNER)
#define EDGE_BUMP (BDR_RAISEDOUTER | BDR_SUNKENINNER)
#define BF_LEFT 0x0001
#define BF_TOP 0x0002
#define BF_RIGHT 0x0004
#define BF_BOTTOM 0x0008
#define BF_RECT (BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM)
#define BF_MIDDLE 0x0800
#define BF_ADJUST 0x2000
UIAPI BOOL DrawEdge(HDC Dc, LPRECT Rect, UINT Edge, UINT Flags);

/* ---- text in rectangles ---- */

#define DT_TOP 0x0000
#define DT_LEFT 0x0000
#define DT_CENTER 0x0001
#define DT_RIGHT 0x0002
#define DT_VCENTER 0x0004
#define DT_BOTTOM 0x0008
#define DT_WORDBREAK 0x0010
#define DT_SINGLELINE 0x0020
#define DT_EXPANDTABS 0x0040
#define DT_NOCLIP 0x0100
#define DT_CALCRECT 0x0400
#define DT_NOPREFIX 0x0800
#define DT_HIDEPREFIX 0x00100000
/* An ampersand underlines the next character ("&&" is one ampersand) unless
 * DT_NOPREFIX. Returns the height of the text drawn. */
UIAPI int DrawText(HDC Dc, LPCSTR Text, int Length, LPRECT Rect, UINT Format);
#define DrawTextA DrawText

#define DST_TEXT 0x0001
#define DST_PREFIXTEXT 0x0002
#define DST_BITMAP 0x0004
#define DSS_NORMAL 0x0000
#define DSS_DISABLED 0x0020
typedef BOOL (*DRAWSTATEPROC)(HDC Dc, LPARAM Data, WPARAM Wparam, int Width, int Height);
/* Text (Data is the text, Wparam its length or 0) or a bitmap (Data is the
 * HBITMAP), normal or in the disabled look: embossed in the highlight colour
 * one pixel right and down, then the shadow colour in place. */
UIAPI BOOL DrawState(HDC Dc, HBRUSH Brush, DRAWSTATEPROC Proc, LPARAM Data, WPARAM Wparam, int X, int Y, int Width,
                     int Height, UINT Flags);
#define DrawStateA DrawState

/* ---- device contexts of windows and the screen ---- */

/* GetDC(NULL) is the screen: 32 bits a pixel, drawing on it goes nowhere.
 * A window's context draws into the window's buffer (window layer). */
UIAPI HDC GetDC(HWND Window);
UIAPI HDC GetWindowDC(HWND Window);
UIAPI int ReleaseDC(HWND Window, HDC Dc);

/* ---- images ---- */

#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x0000
#define LR_MONOCHROME 0x0001
#define LR_LOADFROMFILE 0x0010
#define LR_DEFAULTSIZE 0x0040
#define LR_CREATEDIBSECTION 0x2000
#define LR_SHARED 0x8000
/* Bitmaps from BMP files (LR_LOADFROMFILE, Name a path) or from the bitmap
 * resources (Name a MAKEINTRESOURCE id or a resource name). The file's rows
 * of 1, 4, 8, 16, 24 or 32 bits (uncompressed, or bit fields for 16 and 32)
 * become:
 *   - with LR_CREATEDIBSECTION: a DIB section of the file's own depth and
 *     colour table (16 bits 5-5-5 and 32 bits B, G, R kept as they are; other
 *     bit fields are converted to 32 bits);
 *   - without: a device-compatible bitmap of 32 bits a pixel (B, G, R, 0),
 *     as a true-colour display gives;
 *   - with LR_MONOCHROME: a 1-bit bitmap (white where the pixel is white).
 * NULL for a missing or malformed file (truncated rows, sizes past 32768 or
 * the file, compressed rows, colour tables past the file). Icons and cursors
 * are loaded by the window layer. */
UIAPI HANDLE LoadImage(HINSTANCE Instance, LPCSTR Name, UINT Type, int Width, int Height, UINT Flags);
#define LoadImageA LoadImage
UIAPI HBITMAP LoadBitmap(HINSTANCE Instance, LPCSTR Name);
#define LoadBitmapA LoadBitmap


/* ---- strings ---- */

/* String resource Id of the current language (English when it has none);
 * copies at most Size - 1 bytes and gives the length, 0 when there is none. */
UIAPI int LoadString(HINSTANCE Instance, UINT Id, LPSTR Buffer, int Size);
#define LoadStringA LoadString

/* ======== windows (OrvUi) ======== */

typedef LRESULT(CALLBACK *WNDPROC)(HWND Window, UINT Message, WPARAM Wparam, LPARAM Lparam);
typedef INT_PTR(CALLBACK *DLGPROC)(HWND Dialog, UINT Message, WPARAM Wparam, LPARAM Lparam);
typedef VOID(CALLBACK *TIMERPROC)(HWND Window, UINT Message, UINT_PTR Id, DWORD Time);

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *PMSG, *LPMSG;

typedef struct tagNMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
} NMHDR, *LPNMHDR;

typedef struct tagDRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    ULONG_PTR itemData;
} DRAWITEMSTRUCT, *LPDRAWITEMSTRUCT;
#define ODT_BUTTON 4
#define ODA_DRAWENTIRE 0x0001
#define ODA_SELECT 0x0002
#define ODA_FOCUS 0x0004
#define ODS_SELECTED 0x0001
#define ODS_DISABLED 0x0004
#define ODS_CHECKED 0x0008
#define ODS_FOCUS 0x0010
#define ODS_DEFAULT 0x0020

typedef struct tagTRACKMOUSEEVENT {
    DWORD cbSize;
    DWORD dwFlags;
    HWND hwndTrack;
    DWORD dwHoverTime;
} TRACKMOUSEEVENT, *LPTRACKMOUSEEVENT;
#define TME_HOVER 0x00000001
#define TME_LEAVE 0x00000002
#define TME_CANCEL 0x80000000
#define HOVER_DEFAULT 0xFFFFFFFF

/* ---- messages ---- */

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_SETTINGCHANGE 0x001A
#define WM_SETCURSOR 0x0020
#define WM_DRAWITEM 0x002B
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_QUERYDRAGICON 0x0037
#define WM_NOTIFY 0x004E
#define WM_SETICON 0x0080
#define WM_NCHITTEST 0x0084
#define WM_NCLBUTTONDOWN 0x00A1
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_CTLCOLORSTATIC 0x0138
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MOUSEWHEEL 0x020A
#define WM_CAPTURECHANGED 0x0215
#define WM_DEVICECHANGE 0x0219
#define WM_MOUSEHOVER 0x02A1
#define WM_MOUSELEAVE 0x02A3
#define WM_USER 0x0400
#define WM_APP 0x8000

#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008

#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

#define HTERROR (-2)
#define HTTRANSPARENT (-1)
#define HTNOWHERE 0
#define HTCLIENT 1
#define HTCAPTION 2

#define SC_SIZE 0xF000
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_CLOSE 0xF060
#define SC_RESTORE 0xF120

#define ICON_SMALL 0
#define ICON_BIG 1

/* Virtual keys. */
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E
#define VK_F1 0x70
UIAPI SHORT GetKeyState(int Key);
UIAPI SHORT GetAsyncKeyState(int Key);

/* ---- window styles ---- */

#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TRANSPARENT 0x00000020L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_APPWINDOW 0x00040000L
#define DS_MODALFRAME 0x80L
#define DS_SETFONT 0x40L
#define DS_CENTER 0x0800L

/* Buttons. */
#define BS_PUSHBUTTON 0x0000L
#define BS_DEFPUSHBUTTON 0x0001L
#define BS_CHECKBOX 0x0002L
#define BS_AUTOCHECKBOX 0x0003L
#define BS_RADIOBUTTON 0x0004L
#define BS_3STATE 0x0005L
#define BS_AUTO3STATE 0x0006L
#define BS_GROUPBOX 0x0007L
#define BS_AUTORADIOBUTTON 0x0009L
#define BS_OWNERDRAW 0x000BL
#define BS_TYPEMASK 0x000FL
#define BS_PUSHLIKE 0x1000L
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BM_SETSTYLE 0x00F4
#define BM_CLICK 0x00F5
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BST_INDETERMINATE 0x0002
#define BST_PUSHED 0x0004
#define BST_FOCUS 0x0008
#define BN_CLICKED 0
#define BN_DOUBLECLICKED 5

/* Static controls. */
#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
#define SS_ICON 0x00000003L
#define SS_BLACKRECT 0x00000004L
#define SS_WHITERECT 0x00000006L
#define SS_BLACKFRAME 0x00000007L
#define SS_SIMPLE 0x0000000BL
#define SS_OWNERDRAW 0x0000000DL
#define SS_BITMAP 0x0000000EL
#define SS_TYPEMASK 0x0000001FL
#define SS_NOTIFY 0x00000100L
#define SS_CENTERIMAGE 0x00000200L
#define SS_SUNKEN 0x00001000L
#define STM_SETIMAGE 0x0172
#define STM_GETIMAGE 0x0173
#define STN_CLICKED 0
#define STN_DBLCLK 1

/* Edit controls. */
#define ES_LEFT 0x0000L
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_MULTILINE 0x0004L
#define ES_PASSWORD 0x0020L
#define ES_AUTOHSCROLL 0x0080L
#define ES_READONLY 0x0800L
#define ES_NUMBER 0x2000L
#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_SETREADONLY 0x00CF
#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_GETLIMITTEXT 0x00D5
#define EM_SETPASSWORDCHAR 0x00CC
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define EN_MAXTEXT 0x0501

/* Combo boxes. */
#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_SORT 0x0100L
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)
#define CB_GETEDITSEL 0x0140
#define CB_LIMITTEXT 0x0141
#define CB_ADDSTRING 0x0143
#define CB_DELETESTRING 0x0144
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
#define CB_FINDSTRING 0x014C
#define CB_SELECTSTRING 0x014D
#define CB_SETCURSEL 0x014E
#define CB_SHOWDROPDOWN 0x014F
#define CB_GETITEMDATA 0x0150
#define CB_SETITEMDATA 0x0151
#define CB_FINDSTRINGEXACT 0x0158
#define CBN_SELCHANGE 1
#define CBN_DBLCLK 2
#define CBN_EDITCHANGE 5
#define CBN_DROPDOWN 7
#define CBN_CLOSEUP 8
#define CBN_SELENDOK 9

/* List boxes. */
#define LBS_NOTIFY 0x0001L
#define LBS_SORT 0x0002L
#define LB_ERR (-1)
#define LB_ADDSTRING 0x0180
#define LB_INSERTSTRING 0x0181
#define LB_DELETESTRING 0x0182
#define LB_RESETCONTENT 0x0184
#define LB_SETCURSEL 0x0186
#define LB_GETCURSEL 0x0188
#define LB_GETTEXT 0x0189
#define LB_GETTEXTLEN 0x018A
#define LB_GETCOUNT 0x018B
#define LB_SELECTSTRING 0x018C
#define LB_FINDSTRING 0x018F
#define LB_GETITEMDATA 0x0199
#define LB_SETITEMDATA 0x019A
#define LB_FINDSTRINGEXACT 0x01A2
#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2

/* Dialog results and ids. */
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDCLOSE 8
#define IDHELP 9
#define IDC_STATIC (-1)
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534B

/* ---- creating and destroying ---- */

typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASS, WNDCLASSA, *LPWNDCLASS;
#define CS_DBLCLKS 0x0008
#define CS_HREDRAW 0x0002
#define CS_VREDRAW 0x0001
/* WM_CREATE's parameter. */
typedef struct tagCREATESTRUCT {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy, cx, y, x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCT, *LPCREATESTRUCT;

/* Classes of the layer: "#32770" (dialogs), "Button", "Static", "Edit",
 * "ComboBox", "ListBox", and those of ui/commctrl.h; others are registered. */
UIAPI WORD RegisterClass(const WNDCLASS *Class);
#define RegisterClassA RegisterClass
UIAPI BOOL GetClassInfo(HINSTANCE Instance, LPCSTR Name, LPWNDCLASS Class);
UIAPI int GetClassName(HWND Window, LPSTR Buffer, int Size);
#define GetClassNameA GetClassName
UIAPI HWND CreateWindowEx(DWORD ExStyle, LPCSTR Class, LPCSTR Text, DWORD Style, int X, int Y, int Width,
                          int Height, HWND Parent, HMENU MenuOrId, HINSTANCE Instance, LPVOID Param);
#define CreateWindowExA CreateWindowEx
#define CreateWindow(c, t, s, x, y, w, h, p, m, i, a) CreateWindowEx(0, c, t, s, x, y, w, h, p, m, i, a)
#define CW_USEDEFAULT ((int)0x80000000)
UIAPI BOOL DestroyWindow(HWND Window);
UIAPI BOOL IsWindow(HWND Window);
UIAPI LRESULT CALLBACK DefWindowProc(HWND Window, UINT Message, WPARAM Wparam, LPARAM Lparam);
#define DefWindowProcA DefWindowProc
UIAPI LRESULT CallWindowProc(WNDPROC Procedure, HWND Window, UINT Message, WPARAM Wparam, LPARAM Lparam);
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_ID (-12)
#define GWLP_WNDPROC (-4)
#define GWLP_USERDATA (-21)
#define GWLP_ID GWL_ID
#define DWLP_MSGRESULT 0
UIAPI LONG_PTR GetWindowLongPtr(HWND Window, int Index);
UIAPI LONG_PTR SetWindowLongPtr(HWND Window, int Index, LONG_PTR Value);
#define GetWindowLong(w, i) ((LONG)GetWindowLongPtr(w, i))
#define SetWindowLong(w, i, v) ((LONG)SetWindowLongPtr(w, i, v))

/* Dialogs from the dialog templates (ui/resource.h), with a dialog
 * procedure: it answers TRUE for what it handled (a result other than the
 * message's own goes through DWLP_MSGRESULT). */
UIAPI HWND CreateDialogParam(HINSTANCE Instance, LPCSTR Template, HWND Parent, DLGPROC Proc, LPARAM Param);
#define CreateDialogParamA CreateDialogParam
/* A modal dialog: a nested loop with the owner disabled; EndDialog's result, -1 when it cannot be made. */
UIAPI INT_PTR DialogBoxParam(HINSTANCE Instance, LPCSTR Template, HWND Parent, DLGPROC Proc, LPARAM Param);
#define DialogBoxParamA DialogBoxParam
UIAPI BOOL EndDialog(HWND Dialog, INT_PTR Result);

/* ---- messages ---- */

/* On the window's own thread the window procedure runs at once; from any
 * other thread the call is carried to the window thread and waits. */
UIAPI LRESULT SendMessage(HWND Window, UINT Message, WPARAM Wparam, LPARAM Lparam);
#define SendMessageA SendMessage
/* Queued for the window thread from any thread; the application's
 * PreTranslateMessage sees it before it is dispatched. */
UIAPI BOOL PostMessage(HWND Window, UINT Message, WPARAM Wparam, LPARAM Lparam);
#define PostMessageA PostMessage
UIAPI VOID PostQuitMessage(int ExitCode);
UIAPI UINT RegisterWindowMessage(LPCSTR Name);
#define RegisterWindowMessageA RegisterWindowMessage
UIAPI BOOL IsDialogMessage(HWND Dialog, LPMSG Message);
#define IsDialogMessageA IsDialogMessage
UIAPI LRESULT SendDlgItemMessage(HWND Dialog, int Id, UINT Message, WPARAM Wparam, LPARAM Lparam);
UIAPI DWORD GetMessagePos(VOID);
UIAPI LONG GetMessageTime(VOID);
/* Runs the window thread's pending work (queued calls, posted messages,
 * timers due, painting) without waiting. */
UIAPI BOOL PumpWaitingMessages(VOID);

/* ---- timers (on the platform clock) ---- */

/* Delivers WM_TIMER with Id to the window every Elapse ms (at least 10 ms),
 * or calls Proc. Setting an existing Id restarts it with the new period. A
 * window gets at most one WM_TIMER of an Id for each firing, never a backlog. */
UIAPI UINT_PTR SetTimer(HWND Window, UINT_PTR Id, UINT Elapse, TIMERPROC Proc);
UIAPI BOOL KillTimer(HWND Window, UINT_PTR Id);

/* ---- the window tree ---- */

UIAPI HWND GetParent(HWND Window);
UIAPI HWND SetParent(HWND Window, HWND NewParent);
#define GW_HWNDFIRST 0
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5
UIAPI HWND GetWindow(HWND Window, UINT Command);
UIAPI HWND GetDlgItem(HWND Dialog, int Id);
UIAPI int GetDlgCtrlID(HWND Window);
UIAPI HWND GetNextDlgTabItem(HWND Dialog, HWND Control, BOOL Previous);
UIAPI HWND GetNextDlgGroupItem(HWND Dialog, HWND Control, BOOL Previous);
UIAPI HWND GetDesktopWindow(VOID);
UIAPI HWND GetActiveWindow(VOID);
UIAPI HWND SetActiveWindow(HWND Window);
UIAPI HWND GetForegroundWindow(VOID);
UIAPI BOOL SetForegroundWindow(HWND Window);
UIAPI HWND FindWindow(LPCSTR Class, LPCSTR Title);
#define FindWindowA FindWindow
UIAPI HWND FindWindowEx(HWND Parent, HWND After, LPCSTR Class, LPCSTR Title);
#define FindWindowExA FindWindowEx
UIAPI HWND WindowFromPoint(POINT Point);
UIAPI HWND ChildWindowFromPoint(HWND Parent, POINT Point);

/* ---- state, text, placement ---- */

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWNA 8
#define SW_RESTORE 9
UIAPI BOOL ShowWindow(HWND Window, int Command);
UIAPI BOOL IsWindowVisible(HWND Window);
UIAPI BOOL IsIconic(HWND Window);
UIAPI BOOL EnableWindow(HWND Window, BOOL Enable);
UIAPI BOOL IsWindowEnabled(HWND Window);
UIAPI BOOL SetWindowText(HWND Window, LPCSTR Text);
#define SetWindowTextA SetWindowText
UIAPI int GetWindowText(HWND Window, LPSTR Buffer, int Size);
#define GetWindowTextA GetWindowText
UIAPI int GetWindowTextLength(HWND Window);
UIAPI BOOL SetDlgItemText(HWND Dialog, int Id, LPCSTR Text);
UIAPI UINT GetDlgItemText(HWND Dialog, int Id, LPSTR Buffer, int Size);
UIAPI BOOL SetDlgItemInt(HWND Dialog, int Id, UINT Value, BOOL Signed);
UIAPI UINT GetDlgItemInt(HWND Dialog, int Id, BOOL *Translated, BOOL Signed);
UIAPI BOOL CheckDlgButton(HWND Dialog, int Id, UINT Check);
UIAPI UINT IsDlgButtonChecked(HWND Dialog, int Id);
UIAPI BOOL CheckRadioButton(HWND Dialog, int First, int Last, int Check);
/* Screen coordinates of the whole window (frame and caption included). */
UIAPI BOOL GetWindowRect(HWND Window, LPRECT Rect);
UIAPI BOOL GetClientRect(HWND Window, LPRECT Rect);
UIAPI BOOL ClientToScreen(HWND Window, LPPOINT Point);
UIAPI BOOL ScreenToClient(HWND Window, LPPOINT Point);
UIAPI int MapWindowPoints(HWND From, HWND To, LPPOINT Points, UINT Count);
/* The whole window's size for a client rectangle, from the style: a caption
 * of 23 pixels and a frame of 3 (thick frame) or 1 (border, dialog frame). */
UIAPI BOOL AdjustWindowRect(LPRECT Rect, DWORD Style, BOOL Menu);
UIAPI BOOL AdjustWindowRectEx(LPRECT Rect, DWORD Style, BOOL Menu, DWORD ExStyle);
/* Negative or zero sizes are taken as 0: the window shows nothing. */
UIAPI BOOL MoveWindow(HWND Window, int X, int Y, int Width, int Height, BOOL Repaint);
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)-1)
#define HWND_NOTOPMOST ((HWND)-2)
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
UIAPI BOOL SetWindowPos(HWND Window, HWND After, int X, int Y, int Width, int Height, UINT Flags);
UIAPI BOOL BringWindowToTop(HWND Window);
UIAPI HWND SetFocus(HWND Window);
UIAPI HWND GetFocus(VOID);
UIAPI HWND SetCapture(HWND Window);
UIAPI BOOL ReleaseCapture(VOID);
UIAPI HWND GetCapture(VOID);
UIAPI BOOL ClipCursor(const RECT *Rect);
UIAPI BOOL GetCursorPos(LPPOINT Point);
UIAPI BOOL SetCursorPos(int X, int Y);
UIAPI BOOL TrackMouseEvent(LPTRACKMOUSEEVENT Track);
#define _TrackMouseEvent TrackMouseEvent
/* The window region (the window takes ownership; NULL removes it):
 * clicks outside it go to the window below, and nothing outside it shows. */
UIAPI int SetWindowRgn(HWND Window, HRGN Region, BOOL Redraw);
UIAPI int GetWindowRgn(HWND Window, HRGN Region);

/* ---- painting ---- */

typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;
UIAPI HDC BeginPaint(HWND Window, LPPAINTSTRUCT Paint);
UIAPI BOOL EndPaint(HWND Window, const PAINTSTRUCT *Paint);
UIAPI BOOL InvalidateRect(HWND Window, const RECT *Rect, BOOL Erase);
UIAPI BOOL ValidateRect(HWND Window, const RECT *Rect);
UIAPI BOOL UpdateWindow(HWND Window);
#define RDW_INVALIDATE 0x0001
#define RDW_ERASE 0x0004
#define RDW_ALLCHILDREN 0x0080
#define RDW_UPDATENOW 0x0100
#define RDW_FRAME 0x0400
UIAPI BOOL RedrawWindow(HWND Window, const RECT *Rect, HRGN Region, UINT Flags);
/* Adds an icon's picture to a context (32-bit B, G, R with its mask). */
UIAPI BOOL DrawIcon(HDC Dc, int X, int Y, HICON Icon);

/* ---- icons, cursors, menus ---- */

/* Icons and cursors from the resources (MAKEINTRESOURCE ids) or the
 * system's (IDI_, IDC_ with a NULL instance). */
UIAPI HICON LoadIcon(HINSTANCE Instance, LPCSTR Name);
#define LoadIconA LoadIcon
UIAPI HCURSOR LoadCursor(HINSTANCE Instance, LPCSTR Name);
#define LoadCursorA LoadCursor
UIAPI BOOL DestroyIcon(HICON Icon);
#define IDI_APPLICATION MAKEINTRESOURCE(32512)
#define IDI_WARNING MAKEINTRESOURCE(32515)
#define IDC_ARROW MAKEINTRESOURCE(32512)
#define IDC_IBEAM MAKEINTRESOURCE(32513)
#define IDC_WAIT MAKEINTRESOURCE(32514)
#define IDC_CROSS MAKEINTRESOURCE(32515)
#define IDC_HAND MAKEINTRESOURCE(32649)
#define IDC_APPSTARTING MAKEINTRESOURCE(32650)
UIAPI HCURSOR SetCursor(HCURSOR Cursor);
UIAPI HCURSOR GetCursor(VOID);

#define MF_STRING 0x0000
#define MF_ENABLED 0x0000
#define MF_GRAYED 0x0001
#define MF_DISABLED 0x0002
#define MF_CHECKED 0x0008
#define MF_POPUP 0x0010
#define MF_SEPARATOR 0x0800
#define MF_BYCOMMAND 0x0000
#define MF_BYPOSITION 0x0400
#define TPM_LEFTBUTTON 0x0000
#define TPM_RIGHTBUTTON 0x0002
#define TPM_LEFTALIGN 0x0000
#define TPM_RETURNCMD 0x0100
UIAPI HMENU LoadMenu(HINSTANCE Instance, LPCSTR Name);
#define LoadMenuA LoadMenu
UIAPI HMENU CreatePopupMenu(VOID);
UIAPI HMENU CreateMenu(VOID);
UIAPI BOOL AppendMenu(HMENU Menu, UINT Flags, UINT_PTR Id, LPCSTR Text);
#define AppendMenuA AppendMenu
UIAPI BOOL DestroyMenu(HMENU Menu);
UIAPI HMENU GetSubMenu(HMENU Menu, int Position);
UIAPI int GetMenuItemCount(HMENU Menu);
UIAPI UINT GetMenuItemID(HMENU Menu, int Position);
UIAPI UINT GetMenuState(HMENU Menu, UINT Item, UINT Flags);
UIAPI int GetMenuString(HMENU Menu, UINT Item, LPSTR Buffer, int Size, UINT Flags);
UIAPI UINT EnableMenuItem(HMENU Menu, UINT Item, UINT Flags);
UIAPI DWORD CheckMenuItem(HMENU Menu, UINT Item, UINT Flags);
UIAPI BOOL SetMenuDefaultItem(HMENU Menu, UINT Item, UINT ByPosition);
UIAPI UINT GetMenuDefaultItem(HMENU Menu, UINT ByPosition, UINT Flags);
UIAPI HMENU GetSystemMenu(HWND Window, BOOL Revert);
/* Shows the menu at the point; the command chosen goes to the owner as
 * WM_COMMAND (or is returned with TPM_RETURNCMD). */
UIAPI BOOL TrackPopupMenu(HMENU Menu, UINT Flags, int X, int Y, int Reserved, HWND Owner, const RECT *Ignored);

/* ---- message boxes ---- */

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x000000F0L
#define MB_DEFBUTTON2 0x00000100L
#define MB_APPLMODAL 0x00000000L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L
/* Shown through the dialog hook (ui/dialoghook.h): a Qt message box in a
 * program, the test's script in a test. NULL caption gives "Error". */
UIAPI int MessageBox(HWND Owner, LPCSTR Text, LPCSTR Caption, UINT Type);
#define MessageBoxA MessageBox
UIAPI BOOL MessageBeep(UINT Type);
UIAPI BOOL Beep(DWORD Frequency, DWORD Duration);

/* ---- system values ---- */

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CXFIXEDFRAME SM_CXDLGFRAME
#define SM_CYFIXEDFRAME SM_CYDLGFRAME
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXSIZEFRAME SM_CXFRAME
#define SM_CYSIZEFRAME SM_CYFRAME
#define SM_CXEDGE 45
#define SM_CYEDGE 46
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37
/* The screen size comes from the window system (1024 x 768 without one);
 * the frame values are those AdjustWindowRect uses. */
UIAPI int GetSystemMetrics(int Index);
#define SPI_GETWORKAREA 0x0030
UIAPI BOOL SystemParametersInfo(UINT Action, UINT Param, PVOID Data, UINT WinIni);
#define SystemParametersInfoA SystemParametersInfo
UIAPI UINT GetDoubleClickTime(VOID);

ORV_C_END

#endif
