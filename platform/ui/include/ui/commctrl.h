/* The common controls the programs use: trackbars, up-down controls,
 * progress bars, date and time pickers and tooltips. */
#ifndef ORV_UI_COMMCTRL_H
#define ORV_UI_COMMCTRL_H

#include "ui/winuser.h"

/* Gives programs the class names, style bits, message numbers and structures for creating these
   windows and talking to them. A window is created by its class name and then driven with
   messages; user changes come back as scroll codes or a notification structure. Numbers counted
   from WM_USER overlap between the controls, so a message has meaning only together with the class
   of the window it goes to. */
ORV_C_BEGIN

typedef struct tagINITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
} INITCOMMONCONTROLSEX;
#define ICC_UPDOWN_CLASS 0x00000010
#define ICC_BAR_CLASSES 0x00000004
#define ICC_PROGRESS_CLASS 0x00000020
#define ICC_DATE_CLASSES 0x00000100
/* Covers bits 0x01 to 0x80 only, so the date classes at 0x100 must be ORed in separately. */
#define ICC_WIN95_CLASSES 0x000000FF
UIAPI BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX *Init);
UIAPI VOID InitCommonControls(VOID);

#define TRACKBAR_CLASS "msctls_trackbar32"
#define UPDOWN_CLASS "msctls_updown32"
#define PROGRESS_CLASS "msctls_progress32"
#define DATETIMEPICK_CLASS "SysDateTimePick32"
#define TOOLTIPS_CLASS "tooltips_class32"

/* Scroll codes (WM_HSCROLL, WM_VSCROLL). */
#define SB_LINEUP 0
#define SB_LINEDOWN 1
#define SB_THUMBPOSITION 4
#define SB_THUMBTRACK 5
#define SB_ENDSCROLL 8
/* Same values as the SB_ codes, so one scroll handler can serve scroll bars and trackbars. */
#define TB_THUMBPOSITION 4
#define TB_THUMBTRACK 5
#define TB_ENDTRACK 8

/* Trackbars. */
#define TBS_HORZ 0x0000
#define TBS_VERT 0x0002
#define TBM_GETPOS (WM_USER)
#define TBM_GETRANGEMIN (WM_USER + 1)
#define TBM_GETRANGEMAX (WM_USER + 2)
#define TBM_SETPOS (WM_USER + 5)
#define TBM_SETRANGE (WM_USER + 6)
#define TBM_SETRANGEMIN (WM_USER + 7)
#define TBM_SETRANGEMAX (WM_USER + 8)

/* Up-down controls. */
#define UDS_SETBUDDYINT 0x0002
#define UDS_ALIGNRIGHT 0x0004
#define UDS_AUTOBUDDY 0x0010
#define UDS_ARROWKEYS 0x0020
#define UDS_NOTHOUSANDS 0x0080
#define UDM_SETRANGE (WM_USER + 101)
#define UDM_GETRANGE (WM_USER + 102)
#define UDM_SETPOS (WM_USER + 103)
#define UDM_GETPOS (WM_USER + 104)
#define UDM_SETBUDDY (WM_USER + 105)
#define UDM_GETBUDDY (WM_USER + 106)
#define UDM_SETRANGE32 (WM_USER + 111)
#define UDM_GETRANGE32 (WM_USER + 112)
#define UDM_SETPOS32 (WM_USER + 113)
#define UDM_GETPOS32 (WM_USER + 114)

/* Progress bars. */
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
/* Shares WM_USER + 5 with TBM_SETPOS and TTM_DELTOOL; the receiving window's class decides which
   is meant. */
#define PBM_STEPIT (WM_USER + 5)
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)

/* Date and time pickers. */
typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;
#define DTS_SHORTDATEFORMAT 0x0000
#define DTS_UPDOWN 0x0001
/* Contains the DTS_UPDOWN bit (0x0009 = 0x0008 | 0x0001), so test for it with (style & 0x0009) ==
   0x0009, not for a nonzero result. */
#define DTS_TIMEFORMAT 0x0009
#define DTM_GETSYSTEMTIME 0x1001
#define DTM_SETSYSTEMTIME 0x1002
#define GDT_VALID 0
#define GDT_NONE 1
#define GDT_ERROR (-1)
/* The cast matches the unsigned code in NMHDR: -759 becomes 4294966537. */
#define DTN_DATETIMECHANGE ((UINT)(-759))
typedef struct tagNMDATETIMECHANGE {
    /* Must stay first, so that the NMHDR pointer of a WM_NOTIFY can be cast to the whole
       structure. */
    NMHDR nmhdr;
    DWORD dwFlags;
    SYSTEMTIME st;
} NMDATETIMECHANGE;

/* Tooltips. */
typedef struct tagTOOLINFOA {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    /* A tool identifier, or a window handle when uFlags has TTF_IDISHWND. */
    UINT_PTR uId;
    RECT rect;
    HINSTANCE hinst;
    LPSTR lpszText;
    LPARAM lParam;
    void *lpReserved;
} TOOLINFO, TOOLINFOA, *LPTOOLINFO;
#define TTF_IDISHWND 0x0001
#define TTF_SUBCLASS 0x0010
#define TTS_ALWAYSTIP 0x01
#define TTM_ACTIVATE (WM_USER + 1)
#define TTM_ADDTOOL (WM_USER + 4)
#define TTM_DELTOOL (WM_USER + 5)
#define TTM_RELAYEVENT (WM_USER + 7)
#define TTM_GETTEXT (WM_USER + 11)
#define TTM_UPDATETIPTEXT (WM_USER + 12)
#define TTM_GETTOOLCOUNT (WM_USER + 13)

ORV_C_END

#endif
