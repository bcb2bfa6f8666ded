// Runvale's main window: the actions of "Settings.ini", the skin of the
// status the registry gives, and the about box.
#ifndef RUNVALE_LAUNCHER_DLG_H
#define RUNVALE_LAUNCHER_DLG_H

#include <memory>
#include <string>
#include <vector>

#include "ui/afxwin.h"

class LauncherSkin;

// One action of "Settings.ini".
struct ActionEntry {
    int MessageID = -1;
    CString Type;
    CString Action;
    CString Wait;
    CString FullName;
    bool FullNameCut = false; // the reader had to cut FullName: never used
    CWnd *Owner = nullptr;
};

class CLauncherDlg : public CDialog {
public:
    // Folder: the program's folder, which holds "Settings.ini" and "Skins".
    explicit CLauncherDlg(const std::string &folder, CWnd *parent = nullptr);
    ~CLauncherDlg() override;

    // At most this many actions are read, whatever Count says.
    static constexpr int kMaxActions = 256;
    static constexpr UINT_PTR kSkinErrorTimer = 102;

    BOOL PreTranslateMessage(MSG *msg) override;
    const std::vector<ActionEntry> &Actions() const { return actions_; }
    const LauncherSkin *Skin() const { return skin_.get(); }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
    void OnTimer(UINT_PTR id) override;
    void OnSysCommand(UINT id, LPARAM lparam) override;
    void OnPaint() override;
    HCURSOR OnQueryDragIcon() override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnDestroy() override;

    void LoadActions();
    BOOL LoadSkin();
    void RunAction(const ActionEntry &action);
    void RunApplicationAction(const ActionEntry &action);
    void RunProgramAction(const ActionEntry &action);

    std::string folder_, settings_;
    std::vector<ActionEntry> actions_;
    std::unique_ptr<LauncherSkin> skin_;
    HICON icon_ = nullptr;
};

class CLauncherAboutDlg : public CDialog {
public:
    explicit CLauncherAboutDlg(CWnd *parent = nullptr);

protected:
    BOOL OnInitDialog() override;
};

// 1 when the suite's "WorkPath" value can be read (into 80 bytes), else 0:
// the status whose page the skin shows.
int IsSuiteInstalled();

// Starts the program FileName names inside Folder: the first token of
// FileName is the program, the rest its arguments. A cut FileName, a command
// line of more than 255 characters, an absolute path, a ".." part or a path
// leading out of Folder is not started. With Close and a window, the window
// is closed afterwards whether or not the program started. TRUE when it started.
BOOL StartProgram(const std::string &folder, const CString &file_name, bool file_name_cut, BOOL close, CWnd *window);

#endif
