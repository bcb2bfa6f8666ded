/* The common file dialogs. They are shown through the dialog hook
 * (ui/dialoghook.h): Qt file dialogs in a program, the test's script in a
 * test. */
#ifndef ORV_UI_COMMDLG_H
#define ORV_UI_COMMDLG_H

#include "ui/winuser.h"

ORV_C_BEGIN

typedef struct tagOFNA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter; /* pairs of zero-terminated texts, ending in an empty one */
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPSTR lpstrFile; /* in: the proposed name; out: the chosen path */
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    LPVOID lpfnHook;
    LPCSTR lpTemplateName;
} OPENFILENAME, OPENFILENAMEA, *LPOPENFILENAME;

#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_EXPLORER 0x00080000

/* FALSE when the user cancels or the path does not fit nMaxFile. */
UIAPI BOOL GetOpenFileName(LPOPENFILENAME Dialog);
UIAPI BOOL GetSaveFileName(LPOPENFILENAME Dialog);
#define GetOpenFileNameA GetOpenFileName
#define GetSaveFileNameA GetSaveFileName

ORV_C_END

#endif
