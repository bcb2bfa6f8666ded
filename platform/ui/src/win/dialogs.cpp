/* Message boxes, file dialogs and pop-up menus through the one dialog hook;
 * menus, icons, cursors and beeps. */
#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>

#include <cstring>
#include <unordered_set>

#include "internal.h"
#include "ui/commdlg.h"
#include "ui/dialoghook.h"
#include "ui/resource.h"
#include "ui/test.h"

namespace orv::ui {

/* A message box over a window of ours (Owner) or a Qt window of the layer's
 * own (Parent, when set): the hook's or Qt's. */
int ShowMessageBox(HWND owner, QWidget *parent, const char *text, const char *caption, UINT type);

namespace {

// One process-wide hook with its context: while it is set, message boxes, file dialogs and pop-up
// menus are answered by it and build no Qt widgets, and Beep makes no sound. The context is passed
// back to it unread.
UI_DIALOG_HOOK dialog_hook = nullptr;
void *dialog_hook_context = nullptr;

// Texts from the Win32 side are taken as UTF-8; a null pointer becomes a null QString, so callers
// need no check of their own.
QString Q(const char *s) { return s != nullptr ? QString::fromUtf8(s) : QString(); }

/* ---- icons and cursors ---- */

struct Picture {
    uint32_t magic = 0x49636F6E;
    QImage image;
    int hot_x = 0, hot_y = 0;
    // At 0 or above this is a Qt::CursorShape and image stays null; at -1 the picture is the image
    // with its hot spot.
    int shape = -1; /* a system cursor */
    // Set for what the Load functions hand out: DestroyIcon then leaves the picture alone, since
    // the same handle is given to later callers.
    bool shared = false;
};

// The register of live icon and cursor handles. It sits behind a pointer that is not deleted, so
// code running during process exit still finds a usable set.
std::unordered_set<Picture *> &Pictures()
{
    static auto *pictures = new std::unordered_set<Picture *>; /* kept for the process */
    return *pictures;
}

// Looks the address up before anything dereferences it, so a null, foreign or already destroyed
// handle yields null instead of a read through a bad pointer.
Picture *AsPicture(HICON icon)
{
    auto *p = reinterpret_cast<Picture *>(icon);
    return Pictures().count(p) ? p : nullptr;
}

// Every new Picture has to pass through here: a handle missing from the register is refused by
// AsPicture.
HICON Keep(Picture *p)
{
    Pictures().insert(p);
    return reinterpret_cast<HICON>(p);
}

QImage DefaultIcon()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Draws a square over pixels 4 to 27 of the 32, with a two-pixel dark border (4, 5 and 26, 27)
    // around a blue middle; the rest stays transparent.
    for (int y = 4; y < 28; ++y)
        for (int x = 4; x < 28; ++x)
            image.setPixel(x, y, (x < 6 || x > 25 || y < 6 || y > 25) ? 0xFF202020u : 0xFF3070C0u);
    return image;
}

HCURSOR current_cursor = nullptr;

/* An icon or cursor from its resource file, loaded once and shared. */
HICON FromFile(std::map<UINT, HICON> &loaded, UINT id, const UI_FILE_RESOURCE *file)
{
    // The cache is asked first, so a second load of an id returns the same handle without touching
    // the disk. The file entry may then even be null.
    auto found = loaded.find(id);
    if (found != loaded.end())
        return found->second;
    char path[4096];
    if (file == nullptr || UiResolveDataPath(file->File, path, sizeof(path)) == 0)
        return nullptr;
    // A file that is missing or cannot be read returns null before anything is cached, so the next
    // call for that id tries again.
    QImage image(QString::fromUtf8(path));
    if (image.isNull())
        return nullptr;
    auto *p = new Picture;
    // IconPicture promises its callers an ARGB image whatever format the file had.
    p->image = image.convertToFormat(QImage::Format_ARGB32);
    p->hot_x = file->HotX;
    p->hot_y = file->HotY;
    p->shared = true;
    return loaded[id] = Keep(p);
}

/* ---- menus ---- */

struct Menu {
    uint32_t magic = 0x4D656E75;
    struct Item {
        std::string text;
        UINT id = 0;
        UINT flags = 0;
        Menu *sub = nullptr;
    };
    std::vector<Item> items;
    // An index into items of this menu itself, not of its pop-ups; -1 means no default item.
    int default_position = -1;
};

std::unordered_set<Menu *> &Menus()
{
    static auto *menus = new std::unordered_set<Menu *>;
    return *menus;
}

// The same check as for pictures: only an address in the register counts as a menu, and it is
// compared, not read.
Menu *AsMenu(HMENU handle)
{
    auto *m = reinterpret_cast<Menu *>(handle);
    return Menus().count(m) ? m : nullptr;
}

HMENU NewMenu()
{
    auto *m = new Menu;
    Menus().insert(m);
    return reinterpret_cast<HMENU>(m);
}

/* The item a command or position names; by command the pop-ups are searched too. */
Menu::Item *ItemOf(Menu *m, UINT item, UINT flags, Menu **owner = nullptr, int *position = nullptr)
{
    if (m == nullptr)
        return nullptr;
    // A position counts within this menu alone, pop-up items included; the first item is 0.
    if (flags & MF_BYPOSITION) {
        if (item >= m->items.size())
            return nullptr;
        if (owner != nullptr)
            *owner = m;
        if (position != nullptr)
            *position = static_cast<int>(item);
        return &m->items[item];
    }
    for (size_t i = 0; i < m->items.size(); ++i) {
        Menu::Item &it = m->items[i];
        // An item that opens a pop-up has no command to match, so the search goes into its menu
        // instead. The search is depth first in item order, and the first match wins; owner and
        // position then describe the menu that directly holds the item, which may be a nested one.
        if (it.sub == nullptr && it.id == item) {
            if (owner != nullptr)
                *owner = m;
            if (position != nullptr)
                *position = static_cast<int>(i);
            return &it;
        }
        if (it.sub != nullptr)
            if (Menu::Item *found = ItemOf(it.sub, item, flags, owner, position))
                return found;
    }
    return nullptr;
}

// Destroys the menu with the pop-ups below it. The handle leaves the register before the children
// are visited, so a menu reached a second time, through two items or a loop, is not deleted twice.
void Free(Menu *m)
{
    if (m == nullptr || Menus().erase(m) == 0)
        return;
    for (Menu::Item &it : m->items)
        Free(it.sub);
    delete m;
}

/* ---- beeps ---- */

int beeps = 0;
DWORD last_frequency = 0, last_duration = 0;

// Fills ids in the order the buttons appear. That order matters to ShowMessageBox: the front entry
// is the fallback answer and the default button is picked by index. There is at least one entry,
// as an unknown type gets a lone OK.
int MessageBoxButtons(UINT type, std::vector<int> &ids)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        ids = {IDOK, IDCANCEL};
        break;
    case MB_ABORTRETRYIGNORE:
        ids = {IDABORT, IDRETRY, IDIGNORE};
        break;
    case MB_YESNOCANCEL:
        ids = {IDYES, IDNO, IDCANCEL};
        break;
    case MB_YESNO:
        ids = {IDYES, IDNO};
        break;
    case MB_RETRYCANCEL:
        ids = {IDRETRY, IDCANCEL};
        break;
    default:
        ids = {IDOK};
        break;
    }
    return static_cast<int>(ids.size());
}

/* A file dialog's types: what each is called and its patterns (";" between
 * them), from the pairs of zero-terminated texts. */
struct FilterEntry {
    std::string name;
    std::string patterns;
};

// Reads pairs up to an empty text, so the list must end with an extra zero. "Bitmaps\0*.bmp\0\0"
// gives one type; a last name without patterns is dropped, and a null or empty list gives no
// types.
std::vector<FilterEntry> FileTypes(const char *pairs)
{
    std::vector<FilterEntry> types;
    if (pairs == nullptr)
        return types;
    for (const char *p = pairs; *p != '\0';) {
        FilterEntry type{p, ""};
        p += std::strlen(p) + 1;
        if (*p == '\0')
            break;
        type.patterns = p;
        p += std::strlen(p) + 1;
        types.push_back(type);
    }
    return types;
}

/* The type as Qt's dialog lists it: Qt reads the patterns from the last
 * brackets of the text, so a name that shows them already is kept as it is. */
QString QtFilter(const FilterEntry &type)
{
    QString patterns = QString::fromStdString(type.patterns);
    // Windows separates patterns with semicolons, Qt with spaces: the name Bitmaps with
    // "*.bmp;*.dib" is listed as "Bitmaps (*.bmp *.dib)".
    patterns.replace(';', ' ');
    QString name = QString::fromStdString(type.name).trimmed();
    if (name.endsWith("(" + patterns + ")"))
        return name;
    // Both texts go in with one arg call, so a "%1" or "%2" inside a name is not taken for a place
    // to fill.
    return QString("%1 (%2)").arg(name, patterns);
}

/* The extension a name typed without one gets: the chosen type's when it
 * names one plain extension ("*.bmp"), else the default extension; none
 * without a default extension. */
std::string AddedExtension(const OPENFILENAME *ofn, const std::vector<FilterEntry> &types, DWORD index)
{
    if (ofn->lpstrDefExt == nullptr || ofn->lpstrDefExt[0] == '\0')
        return std::string();
    // The index counts from 1, as in nFilterIndex; 0 or one past the list falls through to the
    // default extension.
    if (index >= 1 && index <= types.size()) {
        const std::string &patterns = types[index - 1].patterns;
        std::string first = patterns.substr(0, patterns.find(';'));
        // Only the first pattern is considered. "*.bmp;*.dib" gives "bmp", while "*.*" or "*.b?p"
        // has a wildcard after the dot and leaves the choice to the default extension.
        if (first.rfind("*.", 0) == 0 && first.size() > 2 && first.find_first_of("*?", 2) == std::string::npos)
            return first.substr(2);
    }
    const char *ext = ofn->lpstrDefExt;
    // The result is without its dot, as WithExtension adds one: "*.txt", ".txt" and "txt" all end
    // up as "txt".
    while (*ext == '*' || *ext == '.')
        ++ext;
    return ext;
}

std::string WithExtension(std::string path, const std::string &extension)
{
    size_t slash = path.rfind('/');
    size_t name = slash == std::string::npos ? 0 : slash + 1;
    // The dot is looked for in the last part only, so "/a.b/pic" becomes "/a.b/pic.bmp". A name
    // that has a dot already, or a path ending in a slash, is returned unchanged.
    if (!extension.empty() && name < path.size() && path.find('.', name) == std::string::npos)
        path += "." + extension;
    return path;
}

/* The question a save dialog asks before it names a file that is there:
 * TRUE to go on. */
bool MayReplace(QWidget *parent, HWND owner, const std::string &path)
{
    // Must be given the completed path: asked about "pic", it would miss the "pic.bmp" that is
    // about to be replaced.
    QFileInfo info(QString::fromStdString(path));
    if (!info.exists())
        return true;
    std::string text = info.fileName().toStdString() + " already exists.\nDo you want to replace it?";
    // The second button of a Yes/No box is No, so pressing Enter at once keeps the file.
    // Cancelling the box also answers No and comes back as false.
    return ShowMessageBox(owner, parent, text.c_str(), "Confirm Save As",
                          MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

/* Qt's own file dialog (the same on every desktop), whose OK completes the
 * name with the chosen type's extension and asks before replacing a file. */
class FileDialogBox : public QFileDialog {
public:
    // Keeps the ofn pointer and a reference to types for use in accept(), so both must outlive the
    // box; FileDialog holds them for the whole exec().
    FileDialogBox(QWidget *parent, const OPENFILENAME *ofn, const std::vector<FilterEntry> &types, bool save)
        : QFileDialog(parent, Q(ofn->lpstrTitle)), ofn_(ofn), types_(types), save_(save)
    {
        setOption(QFileDialog::DontUseNativeDialog);
        // Qt's own question would come without regard to OFN_OVERWRITEPROMPT and before our
        // extension is added; accept() asks instead.
        setOption(QFileDialog::DontConfirmOverwrite);
        setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        for (const FilterEntry &type : types)
            filters_ << QtFilter(type);
        if (!filters_.isEmpty()) {
            setNameFilters(filters_);
            // A starting type outside 1 to the number of types means the first one.
            DWORD first = ofn->nFilterIndex >= 1 && ofn->nFilterIndex <= types.size() ? ofn->nFilterIndex : 1;
            selectNameFilter(filters_[static_cast<int>(first) - 1]);
        }
        if (ofn->lpstrInitialDir != nullptr && ofn->lpstrInitialDir[0] != '\0')
            setDirectory(Q(ofn->lpstrInitialDir));
        if (ofn->lpstrFile[0] != '\0')
            selectFile(Q(ofn->lpstrFile));
    }

    // The selected type counted from 1. With no match indexOf gives -1, so the result is 0, which
    // callers treat as no type chosen.
    DWORD ChosenType() const { return static_cast<DWORD>(filters_.indexOf(selectedNameFilter()) + 1); }
    const std::string &Chosen() const { return chosen_; }

protected:
    // Runs on OK. Returning without calling the base class keeps the dialog open, which is how a
    // "No" to the replace question lets the user pick another name.
    void accept() override
    {
        const QStringList files = selectedFiles();
        if (files.size() != 1 || QFileInfo(files.front()).isDir()) {
            QFileDialog::accept(); /* a folder: the dialog goes into it */
            return;
        }
        std::string path = WithExtension(files.front().toStdString(), AddedExtension(ofn_, types_, ChosenType()));
        if (save_ && (ofn_->Flags & OFN_OVERWRITEPROMPT) && !MayReplace(this, ofn_->hwndOwner, path))
            return;
        // Stored before the base class decides. If it refuses the name, the dialog stays open and
        // the next OK overwrites this; FileDialog reads it only after exec() reports Accepted.
        chosen_ = path;
        QFileDialog::accept();
    }

private:
    const OPENFILENAME *ofn_;
    const std::vector<FilterEntry> &types_;
    bool save_;
    QStringList filters_;
    std::string chosen_;
};

// Gets a path from the hook or from Qt's dialog, then writes it back in one common tail. On FALSE
// the caller's structure is left as it was, whether the user cancelled or the path did not fit.
BOOL FileDialog(LPOPENFILENAME ofn, bool save)
{
    if (ofn == nullptr || ofn->lpstrFile == nullptr || ofn->nMaxFile == 0)
        return FALSE;
    const std::vector<FilterEntry> types = FileTypes(ofn->lpstrFilter);
    /* The hook gets the types as one text, '|' after each part. */
    std::string filter;
    for (const FilterEntry &type : types)
        filter += type.name + "|" + type.patterns + "|";
    std::string path;
    // Index 1 also stands when there are no types at all; AddedExtension finds it out of range
    // then and uses the default extension.
    DWORD chosen_type = ofn->nFilterIndex >= 1 && ofn->nFilterIndex <= types.size() ? ofn->nFilterIndex : 1;
    if (dialog_hook != nullptr) {
        /* A "No" to the question opens the dialog again on the completed name. */
        std::string proposed = ofn->lpstrFile;
        for (;;) {
            // The request points into proposed and filter, so its texts hold only during the hook
            // call. It is built afresh each round because proposed changes after a "No".
            UI_DIALOG_REQUEST request{save ? UiDialogSaveFile : UiDialogOpenFile,
                                      ofn->hwndOwner,
                                      ofn->lpstrTitle,
                                      proposed.c_str(),
                                      static_cast<UINT>(ofn->Flags),
                                      filter.c_str(),
                                      ofn->lpstrDefExt,
                                      chosen_type};
            UI_DIALOG_ANSWER answer{};
            // Preset so that a hook that leaves the answer untouched counts as a cancel.
            answer.Result = IDCANCEL;
            dialog_hook(dialog_hook_context, &request, &answer);
            if (answer.Result != IDOK || answer.Path[0] == '\0')
                return FALSE;
            // An index of 0 or beyond the list keeps the type chosen so far. This must come before
            // the extension is added, as the extension depends on the type.
            if (answer.FilterIndex >= 1 && answer.FilterIndex <= types.size())
                chosen_type = answer.FilterIndex;
            // The length is bounded by the array, so a path that fills it without a final zero is
            // still read within its limits.
            path = WithExtension(std::string(answer.Path, strnlen(answer.Path, sizeof(answer.Path))),
                                 AddedExtension(ofn, types, chosen_type));
            if (!save || !(ofn->Flags & OFN_OVERWRITEPROMPT) || MayReplace(nullptr, ofn->hwndOwner, path))
                break;
            proposed = path;
        }
    } else {
        EnsureApplication();
        QWidget *parent = nullptr;
        if (Window *w = FromHandle(ofn->hwndOwner))
            parent = w->widget;
        FileDialogBox box(parent, ofn, types, save);
        if (box.exec() != QDialog::Accepted || box.Chosen().empty())
            return FALSE;
        path = box.Chosen();
        if (box.ChosenType() >= 1)
            chosen_type = box.ChosenType();
    }
    // The terminating zero has to fit as well: a path of 259 characters needs nMaxFile to be at
    // least 260. A longer path is refused whole instead of being cut.
    if (path.size() + 1 > ofn->nMaxFile)
        return FALSE;
    std::memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
    size_t slash = path.rfind('/');
    size_t name = slash == std::string::npos ? 0 : slash + 1;
    // Offsets are counted in bytes from the start of the path. For "/tmp/a.bmp" the name starts at
    // 5 and the extension at 7.
    ofn->nFileOffset = static_cast<WORD>(name);
    size_t dot = path.rfind('.');
    // Without a dot inside the name the offset points at the terminating zero, so the extension
    // reads as empty. A leading dot, as in ".profile", does not start an extension.
    ofn->nFileExtension = static_cast<WORD>(dot != std::string::npos && dot > name ? dot + 1 : path.size());
    if (!types.empty())
        ofn->nFilterIndex = chosen_type;
    return TRUE;
}

} // namespace

// The QImage returned shares its pixels by reference count, so it stays valid after the icon is
// destroyed.
QImage IconPicture(HICON icon)
{
    Picture *p = AsPicture(icon);
    return p != nullptr ? p->image : QImage();
}

void ApplyIcon(Window *w)
{
    // Only top-level windows show an icon, and the widget may already be gone, since the window
    // holds it through a QPointer.
    if (!w->widget || (w->style & WS_CHILD))
        return;
    QIcon icon;
    // Both pictures go into one QIcon, from which Qt takes the size it needs. With neither set the
    // icon is empty, which clears an earlier one.
    for (HICON h : {w->icon_big, w->icon_small}) {
        QImage picture = IconPicture(h);
        if (!picture.isNull())
            icon.addPixmap(QPixmap::fromImage(picture));
    }
    w->widget->setWindowIcon(icon);
}

} // namespace orv::ui

using namespace orv::ui;

extern "C" {

// Passing NULL brings the Qt dialogs back. Only the old hook is returned, so a caller that
// restores it has to supply its context again.
UI_DIALOG_HOOK UiSetDialogHook(UI_DIALOG_HOOK hook, void *context)
{
    UI_DIALOG_HOOK old = dialog_hook;
    dialog_hook = hook;
    dialog_hook_context = context;
    return old;
}

namespace {

/* The message boxes open now, innermost last; a cancelled one answers as
 * UiCancelMessageBoxes says. */
struct OpenBox {
    QMessageBox *box = nullptr; /* NULL while the hook answers it */
    bool cancelled = false;
};
// The pointers lead to records on the stack of running ShowMessageBox calls; OpenBoxScope takes
// each out before its record dies.
std::vector<OpenBox *> open_boxes;

// Picks the most negative answer on offer: Cancel, else No, else the first button. A Yes/No box
// gives IDNO, Abort/Retry/Ignore gives IDABORT and a plain OK box IDOK. The list must not be
// empty.
int CancelAnswer(const std::vector<int> &ids)
{
    for (int wanted : {IDCANCEL, IDNO})
        if (std::find(ids.begin(), ids.end(), wanted) != ids.end())
            return wanted;
    return ids.front();
}

/* Keeps the box in the open list for its life. */
class OpenBoxScope {
public:
    explicit OpenBoxScope(OpenBox &box) : box_(box) { open_boxes.push_back(&box_); }
    // Removes its own entry by address, so it does not rely on being the last one.
    ~OpenBoxScope() { open_boxes.erase(std::find(open_boxes.begin(), open_boxes.end(), &box_)); }
    OpenBoxScope(const OpenBoxScope &) = delete;
    OpenBoxScope &operator=(const OpenBoxScope &) = delete;

private:
    OpenBox &box_;
};

} // namespace

void UiCancelMessageBoxes(void)
{
    if (!OnWindowThread()) {
        // The list and the Qt boxes belong to the window thread, so another thread hands the call
        // over and waits for it.
        RunOnWindowThread([] { UiCancelMessageBoxes(); }, true);
        return;
    }
    // Walks a copy, because reject() can run code that opens or closes boxes and so changes the
    // list.
    for (OpenBox *open : std::vector<OpenBox *>(open_boxes)) {
        // Set before reject(), as ShowMessageBox looks at this flag to tell a cancel from a click.
        // While the hook is answering there is no box to close, and the flag takes effect once the
        // hook returns.
        open->cancelled = true;
        if (open->box != nullptr)
            open->box->reject();
    }
}

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    if (!OnWindowThread()) {
        int result = 0;
        // The lambda refers to this call's locals and the caller's texts, so waiting for it to
        // finish is required, not just convenient.
        RunOnWindowThread([&] { result = MessageBox(owner, text, caption, type); }, true);
        return result;
    }
    return ShowMessageBox(owner, nullptr, text, caption, type);
}

} // extern "C"

int orv::ui::ShowMessageBox(HWND owner, QWidget *parent, const char *text, const char *caption, UINT type)
{
    if (caption == nullptr)
        caption = "Error";
    if (text == nullptr)
        text = "";
    std::vector<int> ids;
    MessageBoxButtons(type, ids);
    OpenBox open;
    // Registered before the hook or Qt is asked, so that UiCancelMessageBoxes reaches the box in
    // either case.
    OpenBoxScope scope(open);
    if (dialog_hook != nullptr) {
        UI_DIALOG_REQUEST request{UiDialogMessageBox, owner, caption, text, type, nullptr, nullptr, 0};
        UI_DIALOG_ANSWER answer{};
        // A hook that sets no result thereby answers with the first button.
        answer.Result = ids.front();
        dialog_hook(dialog_hook_context, &request, &answer);
        // A cancel outranks whatever the hook answered.
        if (open.cancelled)
            return CancelAnswer(ids);
        /* An answer the box does not offer is taken as its first button. */
        if (std::find(ids.begin(), ids.end(), answer.Result) == ids.end())
            return ids.front();
        return answer.Result;
    }
    EnsureApplication();
    if (parent == nullptr)
        if (Window *w = FromHandle(owner))
            parent = w->widget;
    QMessageBox box(parent);
    // From here on a cancel can close the box itself through reject().
    open.box = &box;
    box.setWindowTitle(Q(caption));
    box.setText(Q(text));
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONEXCLAMATION:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONASTERISK:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    std::map<QAbstractButton *, int> buttons;
    /* Enter answers with the first button, or the one the type names. */
    size_t default_button = (type >> 8) & 0xF;
    if (default_button >= ids.size())
        default_button = 0;
    for (int id : ids) {
        QMessageBox::StandardButton b = id == IDOK ? QMessageBox::Ok : id == IDCANCEL ? QMessageBox::Cancel
                                      : id == IDYES ? QMessageBox::Yes : id == IDNO ? QMessageBox::No
                                      : id == IDABORT ? QMessageBox::Abort : id == IDRETRY ? QMessageBox::Retry
                                                                                          : QMessageBox::Ignore;
        QPushButton *button = box.addButton(b);
        // The map's size before the insertion below is this button's index, so the insertion has
        // to stay after this test.
        if (buttons.size() == default_button)
            box.setDefaultButton(button);
        buttons[button] = id;
    }
    box.exec();
    if (open.cancelled)
        return CancelAnswer(ids);
    // Closing the box need not leave a clicked button. The answer is then Cancel when offered,
    // else the first button.
    auto found = buttons.find(box.clickedButton());
    return found != buttons.end() ? found->second : (std::find(ids.begin(), ids.end(), IDCANCEL) != ids.end() ? IDCANCEL : ids.front());
}

extern "C" {

BOOL GetOpenFileName(LPOPENFILENAME ofn) { return FileDialog(ofn, false); }
BOOL GetSaveFileName(LPOPENFILENAME ofn) { return FileDialog(ofn, true); }

BOOL MessageBeep(UINT) { return Beep(750, 300); }

BOOL Beep(DWORD frequency, DWORD duration)
{
    ++beeps;
    last_frequency = frequency;
    last_duration = duration;
    // Counting happens in any case, but sound is made only with an application running and no hook
    // set, which keeps hooked runs silent.
    if (HaveApplication() && dialog_hook == nullptr)
        QApplication::beep();
    return TRUE;
}

// Either pointer may be null. The count runs from the start of the process and is not reset, so a
// test has to compare two readings.
int UiTestBeeps(DWORD *frequency, DWORD *duration)
{
    if (frequency != nullptr)
        *frequency = last_frequency;
    if (duration != nullptr)
        *duration = last_duration;
    return beeps;
}

/* ---- icons and cursors ---- */

HICON LoadIcon(HINSTANCE instance, LPCSTR name)
{
    // The name must be a numeric id packed into the pointer (MAKEINTRESOURCE); names given as text
    // find nothing.
    if (name == nullptr || !IS_INTRESOURCE(name))
        return nullptr;
    UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
    static auto &loaded = *new std::map<UINT, HICON>; /* shared icons live as long as the process */
    static auto &system = *new std::map<UINT, HICON>;
    // System icons need a null instance. Any id from 32512 up gets the same default drawing, but a
    // handle of its own, made on first use.
    if (instance == nullptr && id >= 32512) {
        HICON &icon = system[id];
        if (icon == nullptr) {
            auto *p = new Picture;
            p->image = DefaultIcon();
            p->shared = true;
            icon = Keep(p);
        }
        return icon;
    }
    return FromFile(loaded, id, UiFindIcon(id));
}

HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name)
{
    if (name == nullptr || !IS_INTRESOURCE(name))
        return nullptr;
    UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
    // Kept apart from LoadIcon's maps, so an icon and a cursor may have the same id.
    static auto &loaded = *new std::map<UINT, HCURSOR>;
    static auto &system = *new std::map<UINT, HCURSOR>;
    if (instance == nullptr && id >= 32512) {
        static const std::map<UINT, Qt::CursorShape> shapes = {
            {32512, Qt::ArrowCursor}, {32513, Qt::IBeamCursor},   {32514, Qt::WaitCursor},
            {32515, Qt::CrossCursor}, {32649, Qt::PointingHandCursor}, {32650, Qt::BusyCursor}};
        auto shape = shapes.find(id);
        // Checked before the map is indexed, so an unknown system id leaves no empty entry behind.
        if (shape == shapes.end())
            return nullptr;
        HCURSOR &cursor = system[id];
        if (cursor == nullptr) {
            auto *p = new Picture;
            p->shape = shape->second;
            p->shared = true;
            cursor = Keep(p);
        }
        return cursor;
    }
    return FromFile(loaded, id, UiFindCursor(id));
}

// Shared pictures report success but stay alive. For others the handle leaves the register before
// the memory goes, so using it again is refused by AsPicture.
BOOL DestroyIcon(HICON icon)
{
    Picture *p = AsPicture(icon);
    if (p == nullptr)
        return FALSE;
    if (!p->shared) {
        Pictures().erase(p);
        delete p;
    }
    return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor)
{
    HCURSOR old = current_cursor;
    // An unknown handle counts as no cursor. The previous handle is returned on every path.
    current_cursor = AsPicture(cursor) != nullptr ? cursor : nullptr;
    // Without an application there is nothing to show the cursor on; the handle is still
    // remembered for GetCursor.
    if (!HaveApplication())
        return old;
    Picture *p = AsPicture(current_cursor);
    if (p == nullptr) {
        // Qt keeps override cursors on a stack, so all of them are taken off until widgets show
        // their own cursors again.
        while (QApplication::overrideCursor() != nullptr)
            QApplication::restoreOverrideCursor();
        return old;
    }
    QCursor q = p->shape >= 0 ? QCursor(static_cast<Qt::CursorShape>(p->shape))
                              : QCursor(QPixmap::fromImage(p->image), p->hot_x, p->hot_y);
    // Changes the top entry instead of pushing another, so repeated calls do not pile up
    // overrides.
    if (QApplication::overrideCursor() != nullptr)
        QApplication::changeOverrideCursor(q);
    else
        QApplication::setOverrideCursor(q);
    return old;
}

HCURSOR GetCursor(VOID) { return current_cursor; }

BOOL DrawIcon(HDC dc, int x, int y, HICON icon)
{
    Picture *p = AsPicture(icon);
    orv::gdi::Dc *d = orv::gdi::AsDc(dc);
    // A system cursor has a shape but no image, so it cannot be drawn here.
    if (p == nullptr || d == nullptr || p->image.isNull())
        return FALSE;
    orv::gdi::Surface *s = d->TargetSurface();
    if (s == nullptr)
        return FALSE;
    for (int j = 0; j < p->image.height(); ++j)
        for (int i = 0; i < p->image.width(); ++i) {
            QRgb c = p->image.pixel(i, j);
            // There is no blending: a pixel less than half opaque is left out, any other replaces
            // what was there.
            if (qAlpha(c) < 128)
                continue;
            POINT at = d->Device(x + i, y + j);
            d->Put(at.x, at.y, s->RawOf(RGB(qRed(c), qGreen(c), qBlue(c))));
        }
    POINT at = d->Device(x, y);
    // Pixels are put one by one above, so the changed area is reported once at the end.
    d->Touched(RECT{at.x, at.y, at.x + p->image.width(), at.y + p->image.height()});
    return TRUE;
}

/* ---- menus ---- */

HMENU CreatePopupMenu(VOID) { return NewMenu(); }
HMENU CreateMenu(VOID) { return NewMenu(); }

HMENU LoadMenu(HINSTANCE, LPCSTR name)
{
    if (name == nullptr || !IS_INTRESOURCE(name))
        return nullptr;
    int count = 0;
    const UI_MENU_ITEM *items = UiFindMenu(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name)), &count);
    if (items == nullptr)
        return nullptr;
    HMENU root = NewMenu();
    // The chain of open menus from the root down; the last one receives the next item. For depths
    // 0 (a pop-up), 1, 1, 0 the chain grows to two, takes both inner items, then is cut back to
    // the root.
    std::vector<Menu *> levels{AsMenu(root)};
    for (int i = 0; i < count; ++i) {
        const UI_MENU_ITEM &item = items[i];
        // An item deeper than the open chain has no menu to go into, such as depth 1 right after a
        // plain item at depth 0, and is skipped.
        if (item.Depth < 0 || item.Depth >= static_cast<int>(levels.size()))
            continue;
        levels.resize(static_cast<size_t>(item.Depth) + 1);
        Menu::Item it;
        it.text = item.Text != nullptr ? item.Text : "";
        it.id = item.Id;
        // A table entry without text is a separator, whether or not its flags say so.
        it.flags = item.Text == nullptr ? (item.Flags | MF_SEPARATOR) : item.Flags;
        if (item.Flags & MF_POPUP)
            it.sub = AsMenu(NewMenu());
        levels.back()->items.push_back(it);
        if (it.sub != nullptr)
            levels.push_back(it.sub);
    }
    return root;
}

// With MF_POPUP the id is a menu handle, not a command. The pop-up then belongs to this menu and
// is freed along with it.
BOOL AppendMenu(HMENU handle, UINT flags, UINT_PTR id, LPCSTR text)
{
    Menu *m = AsMenu(handle);
    if (m == nullptr)
        return FALSE;
    Menu::Item it;
    it.flags = flags;
    it.text = text != nullptr && !(flags & MF_SEPARATOR) ? text : "";
    if (flags & MF_POPUP)
        it.sub = AsMenu(reinterpret_cast<HMENU>(id));
    else
        it.id = static_cast<UINT>(id);
    m->items.push_back(it);
    return TRUE;
}

BOOL DestroyMenu(HMENU handle)
{
    Menu *m = AsMenu(handle);
    if (m == nullptr)
        return FALSE;
    Free(m);
    return TRUE;
}

HMENU GetSubMenu(HMENU handle, int position)
{
    Menu *m = AsMenu(handle);
    if (m == nullptr || position < 0 || position >= static_cast<int>(m->items.size()))
        return nullptr;
    return reinterpret_cast<HMENU>(m->items[static_cast<size_t>(position)].sub);
}

// -1 marks a bad handle, which sets it apart from an empty menu's 0.
int GetMenuItemCount(HMENU handle)
{
    Menu *m = AsMenu(handle);
    return m != nullptr ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU handle, int position)
{
    Menu *m = AsMenu(handle);
    if (m == nullptr || position < 0 || position >= static_cast<int>(m->items.size()))
        return static_cast<UINT>(-1);
    const Menu::Item &it = m->items[static_cast<size_t>(position)];
    // An item that opens a pop-up has no command id and answers -1, like a position out of range.
    return it.sub != nullptr ? static_cast<UINT>(-1) : it.id;
}

UINT GetMenuState(HMENU handle, UINT item, UINT flags)
{
    Menu::Item *it = ItemOf(AsMenu(handle), item, flags);
    if (it == nullptr)
        return static_cast<UINT>(-1);
    UINT state = it->flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP);
    // For a pop-up the number of its items goes above the low byte: three items add 0x300 to the
    // flags.
    if (it->sub != nullptr)
        state |= static_cast<UINT>(it->sub->items.size()) << 8;
    return state;
}

int GetMenuString(HMENU handle, UINT item, LPSTR buffer, int size, UINT flags)
{
    Menu::Item *it = ItemOf(AsMenu(handle), item, flags);
    if (it == nullptr)
        return 0;
    // Without a buffer the full length is returned, not counting the zero, so a caller can size
    // one first.
    if (buffer == nullptr || size <= 0)
        return static_cast<int>(it->text.size());
    // One byte is kept for the zero: a size of 5 copies "&Res" of "&Restore" and returns 4.
    size_t n = std::min(it->text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, it->text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// The flags serve twice: MF_BYPOSITION steers the lookup, and the grayed and disabled bits are the
// new state. With neither bit the item is enabled. The old bits are returned, or -1 when there is
// no such item.
UINT EnableMenuItem(HMENU handle, UINT item, UINT flags)
{
    Menu::Item *it = ItemOf(AsMenu(handle), item, flags);
    if (it == nullptr)
        return static_cast<UINT>(-1);
    UINT old = it->flags & (MF_GRAYED | MF_DISABLED);
    it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return old;
}

// Works like EnableMenuItem on the checked bit; other flags of the item stay as they are.
DWORD CheckMenuItem(HMENU handle, UINT item, UINT flags)
{
    Menu::Item *it = ItemOf(AsMenu(handle), item, flags);
    if (it == nullptr)
        return static_cast<DWORD>(-1);
    DWORD old = it->flags & MF_CHECKED;
    it->flags = (it->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    return old;
}

BOOL SetMenuDefaultItem(HMENU handle, UINT item, UINT by_position)
{
    Menu *m = AsMenu(handle);
    if (m == nullptr)
        return FALSE;
    // Cleared first, so -1 removes the default and a failed call leaves none.
    m->default_position = -1;
    if (item == static_cast<UINT>(-1))
        return TRUE;
    if (by_position) {
        if (item >= m->items.size())
            return FALSE;
        m->default_position = static_cast<int>(item);
        return TRUE;
    }
    // Unlike ItemOf this stays within the menu itself, because default_position can only name one
    // of its own items.
    for (size_t i = 0; i < m->items.size(); ++i)
        if (m->items[i].sub == nullptr && m->items[i].id == item && !(m->items[i].flags & MF_SEPARATOR)) {
            m->default_position = static_cast<int>(i);
            return TRUE;
        }
    return FALSE;
}

UINT GetMenuDefaultItem(HMENU handle, UINT by_position, UINT)
{
    Menu *m = AsMenu(handle);
    if (m == nullptr || m->default_position < 0)
        return static_cast<UINT>(-1);
    return by_position ? static_cast<UINT>(m->default_position)
                       : m->items[static_cast<size_t>(m->default_position)].id;
}

// Made on first request and kept with the window, so items a caller adds or disables are still
// there next time. Reverting destroys it, which makes earlier handles invalid, and the next call
// builds a fresh one.
HMENU GetSystemMenu(HWND hwnd, BOOL revert)
{
    Window *w = FromHandle(hwnd);
    if (w == nullptr)
        return nullptr;
    if (revert) {
        if (w->system_menu != nullptr)
            DestroyMenu(w->system_menu);
        w->system_menu = nullptr;
        return nullptr;
    }
    if (w->system_menu == nullptr) {
        w->system_menu = CreatePopupMenu();
        AppendMenu(w->system_menu, MF_STRING, SC_RESTORE, "&Restore");
        AppendMenu(w->system_menu, MF_STRING, SC_MOVE, "&Move");
        AppendMenu(w->system_menu, MF_STRING, SC_SIZE, "&Size");
        AppendMenu(w->system_menu, MF_STRING, SC_MINIMIZE, "Mi&nimize");
        AppendMenu(w->system_menu, MF_STRING, SC_MAXIMIZE, "Ma&ximize");
        AppendMenu(w->system_menu, MF_SEPARATOR, 0, nullptr);
        AppendMenu(w->system_menu, MF_STRING, SC_CLOSE, "&Close");
    }
    return w->system_menu;
}

// Shows the menu and reports the choice in one of two ways: TPM_RETURNCMD returns the command id,
// otherwise it is posted to the owner as WM_COMMAND. An id of 0 means that nothing was chosen.
BOOL TrackPopupMenu(HMENU handle, UINT flags, int x, int y, int, HWND owner, const RECT *)
{
    Menu *m = AsMenu(handle);
    if (m == nullptr)
        return FALSE;
    UINT chosen = 0;
    if (dialog_hook != nullptr) {
        std::string lines;
        // The hook gets the choices as text, one "id:text" line each, without separators and
        // disabled items.
        for (const Menu::Item &it : m->items)
            if (it.sub == nullptr && !(it.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)))
                lines += std::to_string(it.id) + ":" + it.text + "\n";
        UI_DIALOG_REQUEST request{UiDialogPopupMenu, owner, nullptr, lines.c_str(), flags, nullptr, nullptr, 0};
        UI_DIALOG_ANSWER answer{};
        dialog_hook(dialog_hook_context, &request, &answer);
        // The answer is checked against the menu, so an id it does not have, or one of a disabled
        // item, counts as no choice.
        Menu::Item *it = ItemOf(m, static_cast<UINT>(answer.Result), MF_BYCOMMAND);
        if (it != nullptr && !(it->flags & (MF_GRAYED | MF_DISABLED)))
            chosen = static_cast<UINT>(answer.Result);
    } else {
        EnsureApplication();
        QMenu menu;
        for (size_t i = 0; i < m->items.size(); ++i) {
            const Menu::Item &it = m->items[i];
            if (it.flags & MF_SEPARATOR) {
                menu.addSeparator();
                continue;
            }
            if (it.sub != nullptr)
                continue;
            QAction *action = menu.addAction(QString::fromUtf8(it.text.c_str()));
            action->setData(it.id);
            action->setEnabled(!(it.flags & (MF_GRAYED | MF_DISABLED)));
            action->setCheckable((it.flags & MF_CHECKED) != 0);
            action->setChecked((it.flags & MF_CHECKED) != 0);
            // The default item is shown in bold. The index is that of items, not of the Qt
            // actions, which can be fewer.
            if (static_cast<int>(i) == m->default_position) {
                QFont bold = action->font();
                bold.setBold(true);
                action->setFont(bold);
            }
        }
        // exec() returns null when the menu is closed without a choice, and chosen then stays 0.
        if (QAction *action = menu.exec(QPoint(x, y)))
            chosen = action->data().toUInt();
    }
    if (flags & TPM_RETURNCMD)
        return static_cast<BOOL>(chosen);
    if (chosen != 0 && owner != nullptr)
        PostMessage(owner, WM_COMMAND, chosen, 0);
    return TRUE;
}

} // extern "C"
