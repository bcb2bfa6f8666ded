/* The class library's common controls: trackbar, up-down, progress bar,
 * date and time picker and tooltip. */
#ifndef ORV_UI_AFXCMN_H
#define ORV_UI_AFXCMN_H

#include "ui/afxwin.h"

/* Turns the messages of five common controls into typed calls. Apart from the inherited window
   handle the wrappers hold no state: ranges, positions, times and tips live in the control's
   window, so that window must exist before a call can have effect. Setters pack their arguments
   into the two message parameters and getters narrow the reply. The tooltip class also builds one
   tool description from a window, and adding, changing and removing a tip use that same builder so
   that they name the same tool. */
class CSliderCtrl : public CWnd {
public:
    /* Both ends share one 32-bit parameter, 16 bits each, so a max of 70000 would arrive as 4464.
       SetRangeMin and SetRangeMax send the whole int and suit larger ranges. */
    void SetRange(int min, int max, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGE, redraw, MAKELPARAM(min, max)); }
    void SetRangeMin(int min, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGEMIN, redraw, min); }
    void SetRangeMax(int max, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGEMAX, redraw, max); }
    int GetRangeMin() const { return static_cast<int>(SendMessage(TBM_GETRANGEMIN)); }
    int GetRangeMax() const { return static_cast<int>(SendMessage(TBM_GETRANGEMAX)); }
    void SetPos(int pos) { SendMessage(TBM_SETPOS, TRUE, pos); }
    int GetPos() const { return static_cast<int>(SendMessage(TBM_GETPOS)); }
};

class CSpinButtonCtrl : public CWnd {
public:
    CWnd *SetBuddy(CWnd *buddy)
    {
        return CWnd::FromHandle(reinterpret_cast<HWND>(
            SendMessage(UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy != nullptr ? buddy->m_hWnd : nullptr))));
    }
    CWnd *GetBuddy() const { return CWnd::FromHandle(reinterpret_cast<HWND>(SendMessage(UDM_GETBUDDY))); }
    /* The upper end goes in the low word and the lower end in the high word, the reverse of
       CProgressCtrl::SetRange. Swapping them turns the direction of the arrows round. */
    void SetRange(short lower, short upper) { SendMessage(UDM_SETRANGE, 0, MAKELPARAM(upper, lower)); }
    void SetRange32(int lower, int upper) { SendMessage(UDM_SETRANGE32, static_cast<WPARAM>(lower), upper); }
    /* Only the low word of the reply is the position. The cast to short brings back its sign:
       0xFFFB becomes -5, not 65531. */
    int SetPos(int pos) { return static_cast<int>(static_cast<short>(LOWORD(SendMessage(UDM_SETPOS, 0, MAKELPARAM(pos, 0))))); }
    int GetPos() const { return static_cast<int>(static_cast<short>(LOWORD(SendMessage(UDM_GETPOS)))); }
    int SetPos32(int pos) { return static_cast<int>(SendMessage(UDM_SETPOS32, 0, pos)); }
    int GetPos32() const { return static_cast<int>(SendMessage(UDM_GETPOS32)); }
};

class CProgressCtrl : public CWnd {
public:
    void SetRange(short lower, short upper) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(lower, upper)); }
    void SetRange32(int lower, int upper) { SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), upper); }
    int SetPos(int pos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos))); }
    int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
    int OffsetPos(int delta) { return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(delta))); }
    int SetStep(int step) { return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step))); }
    int StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }
};

class CDateTimeCtrl : public CWnd {
public:
    DWORD GetTime(LPSYSTEMTIME time) const
    {
        return static_cast<DWORD>(SendMessage(DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(time)));
    }
    BOOL SetTime(const SYSTEMTIME *time)
    {
        return static_cast<BOOL>(SendMessage(DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(time)));
    }
};

class CToolTipCtrl : public CWnd {
public:
    BOOL Create(CWnd *parent, DWORD style = 0)
    {
        return CreateEx(0, TOOLTIPS_CLASS, nullptr, WS_POPUP | style, 0, 0, 0, 0,
                        parent != nullptr ? parent->m_hWnd : nullptr, nullptr);
    }
    BOOL AddTool(CWnd *tool, LPCSTR text)
    {
        TOOLINFO info = Info(tool, text);
        return static_cast<BOOL>(SendMessage(TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&info)));
    }
    void UpdateTipText(LPCSTR text, CWnd *tool)
    {
        TOOLINFO info = Info(tool, text);
        SendMessage(TTM_UPDATETIPTEXT, 0, reinterpret_cast<LPARAM>(&info));
    }
    void DelTool(CWnd *tool)
    {
        TOOLINFO info = Info(tool, nullptr);
        SendMessage(TTM_DELTOOL, 0, reinterpret_cast<LPARAM>(&info));
    }
    void Activate(BOOL active) { SendMessage(TTM_ACTIVATE, active); }
    void RelayEvent(LPMSG msg) { SendMessage(TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(msg)); }
    int GetToolCount() const { return static_cast<int>(SendMessage(TTM_GETTOOLCOUNT)); }

private:
    static TOOLINFO Info(CWnd *tool, LPCSTR text)
    {
        TOOLINFO info{};
        info.cbSize = sizeof(info);
        /* TTF_IDISHWND makes uId a window handle instead of a number; TTF_SUBCLASS lets the
           tooltip watch the tool's mouse messages itself, without RelayEvent. */
        info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        /* Parent and tool handle together identify the tip, so a tool moved to another parent
           after AddTool is no longer found by UpdateTipText or DelTool. */
        info.hwnd = tool != nullptr ? ::GetParent(tool->m_hWnd) : nullptr;
        info.uId = reinterpret_cast<UINT_PTR>(tool != nullptr ? tool->m_hWnd : nullptr);
        info.lpszText = const_cast<LPSTR>(text);
        return info;
    }
};

#endif
