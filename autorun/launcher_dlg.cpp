// Runvale's main window: reads the actions and the skin, runs the actions a
// button's message names, and starts programs, folders and addresses through
// the launcher helper with the rules of launch_rules.h.
#include "launcher_dlg.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "kernel/registry.h"
#include "launch_rules.h"
#include "launcher_ini.h"
#include "launcher_skin.h"
#include "resource.h"
#include "shell/launch.h"

using runvale::IniInt;
using runvale::IniString;

namespace {

bool IsFolder(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void NotStarted(const CString &what, const char *why)
{
    std::fprintf(stderr, "Runvale: not started: %s (%s)\n", what.GetString(), why);
}

/* Hands a folder or an address to the desktop's opener. Only standard error
 * hears of an opener that is missing or cannot start. */
void OpenWithDesktop(const CString &what, const std::string &target)
{
    const std::string opener = shell::DesktopOpener();
    if (opener.empty())
        std::fprintf(stderr, "Runvale: cannot open %s: no desktop opener (xdg-open) on PATH\n", what.GetString());
    else if (int error = shell::StartDetached(opener, {target}); error != 0)
        std::fprintf(stderr, "Runvale: cannot open %s: the desktop's opener %s did not start (%s)\n",
                     what.GetString(), opener.c_str(), std::strerror(error));
}

} // namespace

/* ---- the registry status ---- */

int IsSuiteInstalled()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmora\\Velmora Suite\\APP", 0, KEY_READ, &key) !=
        static_cast<LSTATUS>(ERROR_SUCCESS))
        return 0;
    BYTE path[80];
    DWORD size = sizeof path;
    // A value longer than the 80 bytes makes the query fail, which counts as not installed. The
    // bytes that were read are not looked at; only the status matters.
    LSTATUS status = RegQueryValueExA(key, "WorkPath", nullptr, nullptr, path, &size);
    RegCloseKey(key);
    return status == static_cast<LSTATUS>(ERROR_SUCCESS) ? 1 : 0;
}

/* ---- starting programs ---- */

BOOL StartProgram(const std::string &folder, const CString &file_name, bool file_name_cut, BOOL close, CWnd *window)
{
    BOOL started = FALSE;
    std::vector<std::string> tokens = runvale::SplitCommandLine(file_name.str());
    // Checked first because a shortened command line could name a different program or lose
    // arguments.
    if (file_name_cut) {
        NotStarted(file_name, "the value is longer than the INI buffer");
    } else if (folder.size() + 1 + file_name.str().size() > 255) {
        // The folder and a separator count too: a folder of 20 characters leaves 234 for the
        // command line.
        NotStarted(file_name, "the command line is longer than 255 characters");
    } else if (tokens.empty() || tokens[0].empty()) {
        // A blank line gives no token at all, and a line that begins with an empty pair of quotes
        // gives an empty first one.
        NotStarted(file_name, "no program named");
    } else {
        std::string program = runvale::ResolveInsideFolder(folder, tokens[0]);
        struct stat st{};
        // ResolveInsideFolder accepts whatever exists, folders included ("." is the launcher's
        // folder itself), so the regular-file test is still needed here.
        if (program.empty() || stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            NotStarted(file_name, "not a program inside the launcher's folder");
        } else {
            std::vector<std::string> arguments(tokens.begin() + 1, tokens.end());
            int error = shell::StartDetached(program, arguments);
            // StartDetached gives 0 for success, otherwise an error number that strerror can put
            // into words.
            started = error == 0;
            if (!started)
                NotStarted(file_name, std::strerror(error));
        }
    }
    // Reached after a refusal as well as after a start. The message is posted, not sent, so the
    // close is handled from the queue and not in the middle of this call.
    if (close && window != nullptr)
        window->PostMessage(WM_CLOSE);
    return started;
}

/* ---- the window ---- */

CLauncherDlg::CLauncherDlg(const std::string &folder, CWnd *parent)
    : CDialog(IDD_RUNVALE_DIALOG, parent), folder_(folder), settings_(folder + "/Settings.ini")
{
}

// Defined here because the header only declares LauncherSkin, and the unique_ptr needs the
// complete type to delete it.
CLauncherDlg::~CLauncherDlg() = default;

BOOL CLauncherDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    CString about;
    about.LoadString(IDS_ABOUTBOX);
    // With FALSE, GetSystemMenu gives this window its own copy of the menu, so the added items
    // appear in no other window.
    if (CMenu *menu = GetSystemMenu(FALSE); menu != nullptr && !about.IsEmpty()) {
        menu->AppendMenu(MF_SEPARATOR);
        menu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
    }
    icon_ = ::LoadIcon(nullptr, MAKEINTRESOURCE(IDR_MAINFRAME));
    SetIcon(icon_, TRUE);
    SetIcon(icon_, FALSE);
    LoadActions();
    // A failed skin is not reported from here: the short timer lets the initialisation finish
    // first, and OnTimer then shows the error and ends the dialog.
    if (!LoadSkin()) {
        ShowWindow(SW_HIDE);
        SetTimer(kSkinErrorTimer, 1);
    }
    // Centring comes after LoadSkin because the background label resizes this window to its own
    // size.
    CenterWindow();
    SetWindowText("Autorun");
    return TRUE;
}

void CLauncherDlg::LoadActions()
{
    actions_.clear();
    int count = IniInt(settings_, "Actions", "Count");
    // A missing Count reads as -1 and becomes 0; a Count of 300 becomes 256.
    count = count < 0 ? 0 : count > kMaxActions ? kMaxActions : count;
    for (int i = 0; i < count; ++i) {
        // The keys "0", "1" and so on of the Actions section hold the names of further sections,
        // one for each action: with 0=Play, the first entry is read from [Play].
        CString section = IniString(settings_, "Actions", std::to_string(i).c_str());
        ActionEntry entry;
        // Kept as written in the file; PreTranslateMessage turns it into a window message when it
        // compares.
        entry.MessageID = IniInt(settings_, section, "MessageID");
        entry.Type = IniString(settings_, section, "Type");
        if (entry.Type == "ApplicationAction")
            entry.Action = IniString(settings_, section, "Action");
        entry.FullName = IniString(settings_, section, "FullName", &entry.FullNameCut);
        if (entry.Type == "RunApplication")
            entry.Wait = IniString(settings_, section, "Wait");
        entry.Owner = this;
        actions_.push_back(entry);
    }
}

BOOL CLauncherDlg::LoadSkin()
{
    CString name = IniString(settings_, "Global", "SkinName");
    if (name.IsEmpty())
        return FALSE;
    /* The skin lies inside the medium, as the actions' files do: a name that
     * leads out of it (a ".." part, a link) is no skin. */
    SkinFolder folder{folder_, "Skins/" + name.str()};
    std::string definition = folder.Resolve("definition.ini");
    if (definition.empty())
        return FALSE;
    // Any value other than NO counts as present; a missing key is treated like NO.
    CString exists = IniString(definition, "Global", "FlieExist");
    if (exists.IsEmpty() || exists == "NO")
        return FALSE;
    // The move empties folder, so definition.ini had to be resolved before this line. The dialog
    // passes itself as the parent of the controls that Build creates.
    skin_ = std::make_unique<LauncherSkin>(definition, std::move(folder), this);
    skin_->Build(IsSuiteInstalled());
    return TRUE;
}

// Button clicks come back here: CLauncherButton::OnClicked posts a message, and this compares it
// with each action's number. MessageID 5, for example, stands for 1024 + 2000 + 5 = 3029. Actions
// that share a MessageID all run, in file order, and the message then goes on to the base class.
// Messages that are sent rather than posted do not pass through here.
BOOL CLauncherDlg::PreTranslateMessage(MSG *msg)
{
    for (size_t i = 0; i < actions_.size(); ++i) {
        UINT message;
        if (runvale::LauncherMessage(actions_[i].MessageID, &message) && message == msg->message)
            RunAction(actions_[i]);
    }
    /* Enter is the dialog's OK, which does nothing, whatever has the focus. */
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
        OnOK();
        return TRUE;
    }
    return CDialog::PreTranslateMessage(msg);
}

// An action with another Type, or with none, is ignored without a report.
void CLauncherDlg::RunAction(const ActionEntry &action)
{
    if (action.Type == "ApplicationAction")
        RunApplicationAction(action);
    else if (action.Type == "RunApplication")
        RunProgramAction(action);
}

void CLauncherDlg::RunApplicationAction(const ActionEntry &action)
{
    if (action.Owner == nullptr)
        return;
    if (action.Action == "ApplicationAction_CLOSE_AP") {
        action.Owner->PostMessage(WM_CLOSE);
    } else if (action.Action == "ApplicationAction_BROWS") {
        // A cut name is refused without a lookup, since the shortened path might exist. An empty
        // FullName resolves to the launcher's folder itself, which is then opened.
        std::string target = action.FullNameCut ? std::string() : runvale::ResolveInsideFolder(folder_, action.FullName.str());
        if (target.empty() || !IsFolder(target))
            NotStarted(action.FullName, "not a folder inside the launcher's folder");
        else
            OpenWithDesktop(action.FullName, target);
    } else if (action.Action == "ApplicationAction_OPENURL") {
        if (action.FullNameCut || !runvale::IsOpenableAddress(action.FullName.str())) {
            CString text;
            text.Format("Only web (http, https) and mail (mailto) addresses are opened:\n\n%s",
                        action.FullName.GetString());
            action.Owner->MessageBox(text, "Runvale", MB_OK | MB_ICONWARNING);
        } else {
            OpenWithDesktop(action.FullName, action.FullName.str());
        }
    }
}

void CLauncherDlg::RunProgramAction(const ActionEntry &action)
{
    // Here Wait decides the closing: the value YES is passed on as StartProgram's close argument,
    // and no process is waited for.
    StartProgram(folder_, action.FullName, action.FullNameCut, action.Wait == "YES", action.Owner);
}

BOOL CLauncherDlg::OnCommand(WPARAM wparam, LPARAM lparam)
{
    /* A skinned button's click goes back to the button, whatever its id; the
     * dialog's own Cancel (Escape, closing) with a button's id stays Cancel. */
    if (HIWORD(wparam) == BN_CLICKED && lparam != 0)
        if (auto *button = dynamic_cast<CLauncherButton *>(FromHandlePermanent(reinterpret_cast<HWND>(lparam)));
            button != nullptr && button->Notifying()) {
            button->OnClicked();
            return TRUE;
        }
    return CDialog::OnCommand(wparam, lparam);
}

// Left empty so that the base version does not end the dialog; closing goes through Cancel or
// EndDialog.
void CLauncherDlg::OnOK() {}

void CLauncherDlg::OnTimer(UINT_PTR id)
{
    if (id != kSkinErrorTimer)
        return CDialog::OnTimer(id);
    ShowWindow(SW_HIDE);
    // Stopped before the message box opens, because the box runs its own message loop, in which
    // the timer would fire again and bring up a second box.
    KillTimer(kSkinErrorTimer);
    CString error;
    error.LoadString(IDS_SKIN_ERROR);
    MessageBox(error, "Runvale", MB_OK);
    // Makes DoModal return in CLauncherApp::InitInstance, which ends the program.
    EndDialog(IDCANCEL);
}

void CLauncherDlg::OnSysCommand(UINT id, LPARAM lparam)
{
    // Windows uses the low four bits of a system command id itself, so they are masked off before
    // the comparison.
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CLauncherAboutDlg about(this);
        about.DoModal();
        return;
    }
    CDialog::OnSysCommand(id, lparam);
}

void CLauncherDlg::OnPaint()
{
    if (!IsIconic())
        return CDialog::OnPaint();
    CPaintDC dc(this);
    CRect rect;
    GetClientRect(rect);
    // The added 1 rounds an odd remainder up: a width of 37 with an icon of 32 gives (37 - 32 + 1)
    // / 2 = 3.
    dc.DrawIcon((rect.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2,
                (rect.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2, icon_);
}

HCURSOR CLauncherDlg::OnQueryDragIcon() { return icon_; }

void CLauncherDlg::OnMouseMove(UINT flags, CPoint point)
{
    /* The window has no caption: it is dragged at any point. */
    if (flags & MK_LBUTTON)
        SendMessage(WM_SYSCOMMAND, SC_MOVE | HTCAPTION);
    CDialog::OnMouseMove(flags, point);
}

void CLauncherDlg::OnDestroy()
{
    // Releases the button and label objects while this window, their parent, still exists.
    skin_.reset();
    actions_.clear();
    CDialog::OnDestroy();
}

/* ---- the about box ---- */

CLauncherAboutDlg::CLauncherAboutDlg(CWnd *parent) : CDialog(IDD_ABOUTBOX, parent) {}

BOOL CLauncherAboutDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SendDlgItemMessage(IDC_ABOUT_ICON, STM_SETIMAGE, IMAGE_ICON,
                       reinterpret_cast<LPARAM>(::LoadIcon(nullptr, MAKEINTRESOURCE(IDR_MAINFRAME))));
    return TRUE;
}
