// The launcher's skin: "definition.ini" read into a page of groups of
// elements, each element a skinned button, a background label or nothing.
#ifndef RUNVALE_LAUNCHER_SKIN_H
#define RUNVALE_LAUNCHER_SKIN_H

#include <memory>
#include <string>
#include <vector>

#include "ui/afxcmn.h"

// Where a skin's files lie: the medium's folder (the launcher's own) and the
// skin folder within it. A file name of the definition is relative to the
// skin folder and must stay inside the medium, as the actions' files must.
struct SkinFolder {
    std::string medium, skin; // skin: "Skins/<SkinName>", relative to the medium
    // The file's absolute path, empty when it is missing or outside the medium.
    std::string Resolve(const std::string &file) const;
};

// The keys of one element's section.
struct SkinElementInfo {
    CString Type;
    int ID = -1;
    int Position_Left = -1, Position_Top = -1, Position_w = -1, Position_h = -1;
    CString Caption, Bitmap_U, Bitmap_D, Bitmap_F, ToolTipText, FontName;
    int FontSize = -1;
    CString Itlic;
    int TextR = -1, TextG = -1, TextB = -1, BGR = -1, BGG = -1, BGB = -1;
    int Margins_Left = -1, Margins_Top = -1;
    CString StaticStyle;
    int MessageID = -1;

    void Read(const std::string &definition, const CString &section);
};

// An owner-drawn button showing its part of three whole-window pictures.
class CLauncherButton : public CButton {
public:
    BOOL Create(const SkinElementInfo &info, const SkinFolder &skin_folder, CWnd *parent);
    // The click, reflected by the launcher window: posts the button's message to it.
    void OnClicked();
    // Whether the button is handling a message of its own now: a click it
    // notifies comes while it does, a command the dialog makes up (Escape,
    // closing, with the id of Cancel) does not.
    bool Notifying() const { return notifying_ > 0; }
    bool Hovered() const { return hovered_; }
    bool Pressed() const { return pressed_; }
    BOOL PreTranslateMessage(MSG *msg) override;

protected:
    LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
    void DrawItem(LPDRAWITEMSTRUCT draw) override;
    BOOL OnEraseBkgnd(CDC *dc) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnMouseLeave() override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnLButtonDblClk(UINT flags, CPoint point) override;
    void OnKillFocus(CWnd *next) override;

private:
    void TrackLeave(bool cancel);
    void DrawCaption(CDC &dc, const CRect &rect, COLORREF color, int offset);

    SkinElementInfo info_;
    CBitmap normal_, pressed_image_, hover_;
    CToolTipCtrl tip_;
    bool hovered_ = false, pressed_ = false;
    int notifying_ = 0;
};

// A static control that paints a background picture (or colour) and its
// caption in its own font and colour; it sizes the launcher window.
class CLauncherLabel : public CStatic {
public:
    BOOL Create(const SkinElementInfo &info, const SkinFolder &skin_folder, CWnd *parent);
    COLORREF TextColor() const { return text_; }
    COLORREF BackColor() const { return back_; }

protected:
    BOOL OnEraseBkgnd(CDC *dc) override;
    void OnPaint() override;

private:
    CFont font_;
    CBrush brush_;
    CBitmap image_;
    COLORREF text_ = 0, back_ = 0;
    int margin_x_ = 0, margin_y_ = 0;
    DWORD style_ = SS_LEFT;
};

struct SkinElement {
    SkinElementInfo info;
    std::unique_ptr<CLauncherButton> button;
    std::unique_ptr<CLauncherLabel> label;
};

struct SkinGroup {
    std::vector<std::unique_ptr<SkinElement>> elements;
};

struct SkinPage {
    std::vector<std::unique_ptr<SkinGroup>> groups;
};

class LauncherSkin {
public:
    // Definition: the path of "definition.ini"; Folder: the skin folder its
    // file names are relative to; Owner: the launcher window.
    LauncherSkin(std::string definition, SkinFolder folder, CWnd *owner);
    // Reads the page of the status and makes each element's control.
    void Build(int status);

    // At most this many elements are read (a hand-made definition cannot
    // make the launcher read and create without end).
    static constexpr int kMaxElements = 256;

    const SkinPage &Page() const { return page_; }
    int ElementCount() const;

private:
    std::string definition_;
    SkinFolder folder_;
    CWnd *owner_;
    SkinPage page_;
};

#endif
