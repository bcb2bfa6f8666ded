// The skin's elements: the skinned button with its three looks cut from
// whole-window pictures, and the background label that sizes the window.
#include "launcher_skin.h"

#include <algorithm>
#include <cstring>

#include "launch_rules.h"
#include "launcher_ini.h"

using runvale::IniInt;
using runvale::IniString;

namespace {

/* A picture file of the skin folder as a device bitmap, NULL when unreadable
 * or outside the medium. */
HBITMAP LoadPicture(const SkinFolder &folder, const CString &file)
{
    if (file.IsEmpty())
        return nullptr;
    const std::string path = folder.Resolve(file.str());
    if (path.empty())
        return nullptr;
    // Sizes of 0 without LR_DEFAULTSIZE keep the picture's own size. The caller owns the handle
    // and has to delete it or attach it to an object that will.
    return static_cast<HBITMAP>(LoadImage(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
}

/* The part of a whole-window picture at Rect, as a bitmap of its own. */
BOOL CutPicture(const SkinFolder &folder, const CString &file, const CRect &rect, CBitmap &part)
{
    HBITMAP whole = LoadPicture(folder, file);
    // An empty area is refused too, and the picture, already loaded by then, has to be deleted on
    // this way out.
    if (whole == nullptr || rect.Width() <= 0 || rect.Height() <= 0) {
        if (whole != nullptr)
            DeleteObject(whole);
        return FALSE;
    }
    CClientDC screen(nullptr);
    CDC from, to;
    from.CreateCompatibleDC(&screen);
    to.CreateCompatibleDC(&screen);
    // Made compatible with the screen and not with the memory context: a new memory context holds
    // a monochrome bitmap, and the copy would lose its colours.
    part.CreateCompatibleBitmap(&screen, rect.Width(), rect.Height());
    HGDIOBJ old_from = from.SelectObject(whole);
    HGDIOBJ old_to = to.SelectObject(part.m_hObject);
    // The element's place in the window is also its place in the picture: a button at 100,40 of 80
    // by 20 takes columns 100 to 179 and rows 40 to 59.
    to.BitBlt(0, 0, rect.Width(), rect.Height(), &from, rect.left, rect.top, SRCCOPY);
    // Both bitmaps are taken out of their contexts first: a selected bitmap cannot be deleted, and
    // part must be free for DrawPicture to select it later.
    from.SelectObject(old_from);
    to.SelectObject(old_to);
    DeleteObject(whole);
    return TRUE;
}

/* Draws a bitmap stretched over Rect. */
void DrawPicture(CDC &dc, CBitmap &bitmap, const CRect &rect)
{
    BITMAP bm{};
    // The bitmap's own size is the source area, so a picture cut for exactly this rectangle is
    // copied without scaling.
    bitmap.GetBitmap(&bm);
    CDC memory;
    memory.CreateCompatibleDC(&dc);
    CBitmap *old = memory.SelectObject(&bitmap);
    dc.StretchBlt(rect.left, rect.top, rect.Width(), rect.Height(), &memory, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
    memory.SelectObject(old);
}

/* Characters as the caption's centring counts them: one for each character
 * of a single-byte code page, two for the double-byte (East Asian) ones. */
int CaptionCharacters(const CString &text)
{
    int count = 0;
    const std::string &s = text.str();
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The first byte of a UTF-8 character tells its length, and three bytes or more count as
        // wide. "A", "é" and "日" together give 1 + 1 + 2 = 4. A character broken off at the end
        // moves i past the size, which just ends the loop.
        size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        count += length >= 3 ? 2 : 1;
        i += length;
    }
    return count;
}

// The mask gives a missing component, read as -1, the value 255, so a colour with all three keys
// missing is white.
COLORREF ColorOf(int r, int g, int b) { return RGB(r & 0xFF, g & 0xFF, b & 0xFF); }

DWORD StaticStyleOf(const CString &name)
{
    if (name == "SS_CENTER")
        return SS_CENTER;
    if (name == "SS_RIGHT")
        return SS_RIGHT;
    if (name == "SS_BITMAP")
        return SS_BITMAP;
    return SS_LEFT; /* empty, "SS_LEFT", and any name the skin author made up */
}

/* A multiply-divide rounded to the nearest, as font heights are computed. */
int MulDivRound(int a, int b, int c)
{
    // The product is formed in 64 bits so that it cannot overflow, and c must be positive. For 8
    // points at 96 dots per inch: (768 + 36) / 72 gives 11, where plain division would give 10.
    long long product = static_cast<long long>(a) * b;
    return static_cast<int>((product >= 0 ? product + c / 2 : product - c / 2) / c);
}

} // namespace

/* ---- element settings ---- */

void SkinElementInfo::Read(const std::string &file, const CString &section)
{
    // Missing strings arrive empty and missing numbers as -1, and later code builds on that: an ID
    // of -1 makes no button, a FontSize of -1 leaves the parent's font in use, and a position or
    // size of -1 lets the label take its picture's size.
    Type = IniString(file, section, "Type");
    ID = IniInt(file, section, "ID");
    Position_Left = IniInt(file, section, "Position_Left");
    Position_Top = IniInt(file, section, "Position_Top");
    Position_w = IniInt(file, section, "Position_w");
    Position_h = IniInt(file, section, "Position_h");
    Caption = IniString(file, section, "Caption");
    Bitmap_U = IniString(file, section, "Bitmap_U");
    Bitmap_D = IniString(file, section, "Bitmap_D");
    Bitmap_F = IniString(file, section, "Bitmap_F");
    ToolTipText = IniString(file, section, "ToolTipText");
    FontName = IniString(file, section, "FontName");
    FontSize = IniInt(file, section, "FontSize");
    Itlic = IniString(file, section, "Itlic");
    TextR = IniInt(file, section, "TextR");
    TextG = IniInt(file, section, "TextG");
    TextB = IniInt(file, section, "TextB");
    BGR = IniInt(file, section, "BGR");
    BGG = IniInt(file, section, "BGG");
    BGB = IniInt(file, section, "BGB");
    Margins_Left = IniInt(file, section, "Margins_Left");
    Margins_Top = IniInt(file, section, "Margins_Top");
    StaticStyle = IniString(file, section, "StaticStyle");
    MessageID = IniInt(file, section, "MessageID");
}

/* ---- the skinned button ---- */

BOOL CLauncherButton::Create(const SkinElementInfo &info, const SkinFolder &skin_folder, CWnd *parent)
{
    // A copy is kept because painting and clicks need the caption and the MessageID long after
    // Create has returned.
    info_ = info;
    CRect rect(info.Position_Left, info.Position_Top, info.Position_Left + info.Position_w,
               info.Position_Top + info.Position_h);
    // BS_OWNERDRAW makes the parent's draw requests end up in DrawItem. WS_VISIBLE is left out, so
    // nothing shows until ShowWindow below, when the pictures are ready.
    if (!CButton::Create(info.Caption, WS_CHILD | BS_OWNERDRAW, rect, parent, static_cast<UINT>(info.ID)))
        return FALSE;
    // The results are not checked: a look that cannot be loaded leaves its bitmap without a
    // handle, which DrawItem tests for. The same rectangle cuts all three pictures.
    CutPicture(skin_folder, info.Bitmap_U, rect, normal_);
    CutPicture(skin_folder, info.Bitmap_D, rect, pressed_image_);
    CutPicture(skin_folder, info.Bitmap_F, rect, hover_);
    if (!info.ToolTipText.IsEmpty() && tip_.Create(this)) {
        tip_.AddTool(this, info.ToolTipText);
        tip_.Activate(TRUE);
    }
    ShowWindow(SW_SHOW);
    return TRUE;
}

LRESULT CLauncherButton::WindowProc(UINT message, WPARAM wparam, LPARAM lparam)
{
    // The control sends BN_CLICKED to its parent from inside the base call, and that is when
    // CLauncherDlg::OnCommand asks Notifying(). A counter is used instead of a flag because
    // messages nest: the end of an inner one must not clear the mark of the outer one.
    ++notifying_;
    LRESULT result = CButton::WindowProc(message, wparam, lparam);
    --notifying_;
    return result;
}

BOOL CLauncherButton::PreTranslateMessage(MSG *msg)
{
    // The tooltip sees no mouse input of its own and has to be handed the button's. The range
    // covers moves and the left, right and middle buttons; without a tooltip text there is no tip
    // window and nothing is relayed.
    if (tip_.m_hWnd != nullptr && msg->message >= WM_MOUSEMOVE && msg->message <= WM_MBUTTONUP)
        tip_.RelayEvent(msg);
    return CButton::PreTranslateMessage(msg);
}

void CLauncherButton::DrawCaption(CDC &dc, const CRect &rect, COLORREF color, int offset)
{
    if (info_.Caption.IsEmpty())
        return;
    CGdiObject *old = dc.SelectStockObject(DEFAULT_GUI_FONT);
    TEXTMETRIC tm{};
    dc.GetTextMetrics(&tm);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(color);
    // The width is an estimate from the average character: four characters of 6 pixels in a button
    // of 100 start at (100 - 24) / 2 = 38. A caption wider than the button gets a negative x and
    // starts to the left of it.
    int x = (rect.Width() - CaptionCharacters(info_.Caption) * tm.tmAveCharWidth) / 2;
    int y = (rect.Height() - tm.tmHeight) / 2;
    dc.TextOut(rect.left + x + offset, rect.top + y + offset, info_.Caption);
    dc.SelectObject(old);
}

void CLauncherButton::DrawItem(LPDRAWITEMSTRUCT draw)
{
    CDC *dc = CDC::FromHandle(draw->hDC);
    CRect rect(draw->rcItem);
    if (draw->itemState & ODS_DISABLED) {
        dc->FillSolidRect(rect, GetSysColor(COLOR_BTNFACE));
        // The light copy, one pixel down and to the right, must come first so that the grey text
        // lies over it and looks engraved.
        DrawCaption(*dc, rect, GetSysColor(COLOR_3DHILIGHT), 1);
        DrawCaption(*dc, rect, GetSysColor(COLOR_GRAYTEXT), 0);
        return;
    }
    CBitmap *look = nullptr;
    // A pressed button without its own picture falls to the plain face, not to the normal look; a
    // missing hover picture does fall back to the normal one.
    if (draw->itemState & ODS_SELECTED)
        look = pressed_image_.m_hObject != nullptr ? &pressed_image_ : nullptr;
    else if (hovered_ && hover_.m_hObject != nullptr)
        look = &hover_;
    else if (normal_.m_hObject != nullptr)
        look = &normal_;
    if (look != nullptr)
        DrawPicture(*dc, *look, rect);
    else
        dc->FillSolidRect(rect, GetSysColor(COLOR_BTNFACE));
    DrawCaption(*dc, rect, GetSysColor(COLOR_BTNTEXT), 0);
}

// Reports the background as done without painting it: DrawItem covers the whole rectangle, and
// erasing first would flicker.
BOOL CLauncherButton::OnEraseBkgnd(CDC *) { return TRUE; }

// A leave request serves once: after WM_MOUSELEAVE has come it must be made again. With cancel
// set, a pending request is withdrawn instead.
void CLauncherButton::TrackLeave(bool cancel)
{
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE | (cancel ? TME_CANCEL : 0u), m_hWnd, HOVER_DEFAULT};
    ::TrackMouseEvent(&track);
}

void CLauncherButton::OnMouseMove(UINT flags, CPoint point)
{
    // Only the first move over the button asks for the leave message and repaints; hovered_ holds
    // off the later ones. While the button has the capture, a press is under way and the hover
    // look stays off.
    if (GetCapture() != this && !hovered_) {
        TrackLeave(false);
        hovered_ = true;
        Invalidate(FALSE);
    }
    CButton::OnMouseMove(flags, point); /* while captured: pushed while over the button */
}

void CLauncherButton::OnMouseLeave()
{
    hovered_ = false;
    Invalidate(FALSE);
    CButton::OnMouseLeave();
}

void CLauncherButton::OnLButtonDown(UINT flags, CPoint point)
{
    TrackLeave(true);
    // Clearing this with the request withdrawn lets the first move after the release start the
    // hover look and its tracking afresh.
    hovered_ = false;
    pressed_ = true;
    CButton::OnLButtonDown(flags, point);
}

void CLauncherButton::OnLButtonUp(UINT flags, CPoint point)
{
    // Cleared before the base call, because that call may send the click and so run OnClicked
    // before it returns.
    pressed_ = false;
    CButton::OnLButtonUp(flags, point);
}

void CLauncherButton::OnLButtonDblClk(UINT flags, CPoint point)
{
    /* A second press, as far as the button is concerned. */
    TrackLeave(true);
    hovered_ = false;
    pressed_ = true;
    CButton::OnLButtonDblClk(flags, point);
}

void CLauncherButton::OnKillFocus(CWnd *next)
{
    // A button that loses the focus in the middle of a press would otherwise go on receiving all
    // mouse input.
    if (GetCapture() == this)
        ::ReleaseCapture();
    CButton::OnKillFocus(next);
}

void CLauncherButton::OnClicked()
{
    if (GetCapture() == this)
        ::ReleaseCapture();
    pressed_ = false;
    UINT message;
    // The message has to be posted, because CLauncherDlg::PreTranslateMessage sees only queued
    // messages. A MessageID below -1 posts nothing; a missing one, read as -1, still posts 3023
    // and matches an action that has no MessageID either.
    if (runvale::LauncherMessage(info_.MessageID, &message) && GetParent() != nullptr)
        GetParent()->PostMessage(message);
}

/* ---- the background label ---- */

BOOL CLauncherLabel::Create(const SkinElementInfo &info, const SkinFolder &skin_folder, CWnd *parent)
{
    style_ = StaticStyleOf(info.StaticStyle);
    CRect rect(info.Position_Left, info.Position_Top, info.Position_Left + info.Position_w,
               info.Position_Top + info.Position_h);
    if (!CStatic::Create(info.Caption, WS_CHILD | style_, rect, parent, static_cast<UINT>(info.ID)))
        return FALSE;
    if (!info.FontName.IsEmpty() && info.FontSize > 0) {
        LOGFONT lf{};
        CClientDC screen(nullptr);
        // A negative height asks for the height of the characters without the internal leading: 12
        // points at 96 dots per inch give -16.
        lf.lfHeight = -MulDivRound(info.FontSize, screen.GetDeviceCaps(LOGPIXELSY), 72);
        lf.lfWeight = FW_NORMAL;
        lf.lfItalic = info.Itlic == "TRUE" ? TRUE : FALSE;
        lf.lfCharSet = DEFAULT_CHARSET;
        /* At most 31 bytes of the face name, never half a character. */
        size_t length = std::min<size_t>(info.FontName.str().size(), LF_FACESIZE - 1);
        while (length > 0 && length < info.FontName.str().size() &&
               (static_cast<unsigned char>(info.FontName.str()[length]) & 0xC0) == 0x80)
            --length;
        // The structure was zeroed, so the byte after the copied name is already its terminating
        // zero.
        std::memcpy(lf.lfFaceName, info.FontName.str().data(), length);
        font_.CreateFontIndirect(&lf);
    }
    text_ = ColorOf(info.TextR, info.TextG, info.TextB);
    back_ = ColorOf(info.BGR, info.BGG, info.BGB);
    brush_.CreateSolidBrush(back_);
    margin_x_ = info.Margins_Left;
    margin_y_ = info.Margins_Top;
    SetWindowText(info.Caption);

    if (HBITMAP picture = LoadPicture(skin_folder, info.Bitmap_U)) {
        // From here image_ owns the handle, so it is not deleted by hand.
        image_.Attach(picture);
        // One missing or unusable value is enough to take the picture's size, even when the others
        // are set. A picture of 640 by 480 with no position keys gives the rectangle 0,0 to
        // 640,480.
        if (info.Position_Left < 0 || info.Position_Top < 0 || info.Position_w <= 0 || info.Position_h <= 0) {
            BITMAP bm{};
            image_.GetBitmap(&bm);
            rect = CRect(std::max(0, info.Position_Left), std::max(0, info.Position_Top),
                         std::max(0, info.Position_Left) + bm.bmWidth, std::max(0, info.Position_Top) + bm.bmHeight);
            MoveWindow(rect, FALSE);
        }
    }
    /* The window's client area takes the label's final size. */
    CRect window, client;
    parent->GetWindowRect(window);
    parent->GetClientRect(client);
    // The difference between window and client size is the frame, which is added to the label's
    // size: with a window of 406 by 325 around a client area of 400 by 300, a label of 640 by 480
    // makes the window 646 by 505.
    parent->SetWindowPos(nullptr, 0, 0, std::max(0, rect.Width()) + window.Width() - client.Width(),
                         std::max(0, rect.Height()) + window.Height() - client.Height(),
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(SW_SHOW);
    return TRUE;
}

BOOL CLauncherLabel::OnEraseBkgnd(CDC *dc)
{
    CRect client;
    GetClientRect(client);
    if (image_.m_hObject != nullptr) {
        BITMAP bm{};
        image_.GetBitmap(&bm);
        CDC memory;
        memory.CreateCompatibleDC(dc);
        CBitmap *old = memory.SelectObject(&image_);
        // Copied at its own size from the top left corner, unlike the button's pictures, which are
        // stretched.
        dc->BitBlt(0, 0, bm.bmWidth, bm.bmHeight, &memory, 0, 0, SRCCOPY);
        memory.SelectObject(old);
    } else {
        dc->FillRect(client, &brush_);
    }
    return TRUE;
}

void CLauncherLabel::OnPaint()
{
    CPaintDC dc(this);
    CString text;
    GetWindowText(text);
    CRect rect;
    GetClientRect(rect);
    rect.left += margin_x_;
    rect.top += margin_y_;
    // The parent may have no font set either; then the context keeps the one it came with, and
    // nothing needs restoring at the end.
    CFont *font = font_.m_hObject != nullptr ? &font_ : GetParent()->GetFont();
    CFont *old = font != nullptr ? dc.SelectObject(font) : nullptr;
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(text_);
    UINT format = style_ == SS_CENTER ? DT_CENTER : style_ == SS_RIGHT ? DT_RIGHT : DT_LEFT;
    // DT_VCENTER works only together with DT_SINGLELINE, so a vertically centred label gets no
    // word wrapping.
    format |= (GetStyle() & SS_CENTERIMAGE) ? (DT_SINGLELINE | DT_VCENTER) : DT_WORDBREAK;
    dc.DrawText(text, rect, format);
    if (old != nullptr)
        dc.SelectObject(old);
}

/* ---- the skin ---- */

std::string SkinFolder::Resolve(const std::string &file) const
{
    // The limit is the medium, not the skin's own folder: a link from one skin into another is
    // followed, while a ".." part in either name is refused.
    return runvale::ResolveInsideFolder(medium, skin + "/" + file);
}

LauncherSkin::LauncherSkin(std::string definition, SkinFolder folder, CWnd *owner)
    : definition_(std::move(definition)), folder_(std::move(folder)), owner_(owner)
{
}

void LauncherSkin::Build(int status)
{
    // The definition is a chain of names. With 1=Full in WorkingStatusList, 0=Main in [Full] and
    // 0=Back in [Main], the section [Back] describes the first element of the first group. A
    // status other than 1 uses key "0".
    CString page = IniString(definition_, "WorkingStatusList", status == 1 ? "1" : "0");
    int made = 0;
    for (int g = 0; made < kMaxElements; ++g) {
        CString group_name = IniString(definition_, page, std::to_string(g).c_str());
        // The first missing number ends the list, so entries after a gap are not read; the element
        // names below follow the same rule.
        if (group_name.IsEmpty())
            break;
        auto group = std::make_unique<SkinGroup>();
        // The count runs on across the groups, so kMaxElements limits the whole page and not each
        // group.
        for (int e = 0; made < kMaxElements; ++e, ++made) {
            CString element_name = IniString(definition_, group_name, std::to_string(e).c_str());
            if (element_name.IsEmpty())
                break;
            auto element = std::make_unique<SkinElement>();
            element->info.Read(definition_, element_name);
            if (element->info.Type == "BUTTON" && element->info.ID > 0) {
                element->button = std::make_unique<CLauncherButton>();
                element->button->Create(element->info, folder_, owner_);
            } else if (element->info.Type == "STATIC_BG") {
                element->label = std::make_unique<CLauncherLabel>();
                element->label->Create(element->info, folder_, owner_);
            }
            // Elements of another type, or whose window could not be created, are kept and counted
            // too. They are held by pointer, so a growing vector does not move them.
            group->elements.push_back(std::move(element));
        }
        page_.groups.push_back(std::move(group));
    }
}

int LauncherSkin::ElementCount() const
{
    int count = 0;
    for (const auto &group : page_.groups)
        count += static_cast<int>(group->elements.size());
    return count;
}
