/* The resource tables: dialogs, strings, menus and resource files by id, the
 * data folder and the current language. */
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unistd.h>

#include "gdi_internal.h"
#include "ui/resource.h"

namespace orv::gdi {

namespace {

/* A module's dialogs and strings (the program's own: module NULL). */
struct ModuleTables {
    // Holds pointers into the caller's arrays, which must outlive their registration.
    std::vector<const UI_DIALOG_TEMPLATE *> dialogs;
    // Keyed by language and id, so one id can have a text in each language.
    std::map<std::pair<WORD, UINT>, std::string> strings;
};

// The single lock guards all the fields. It is not recursive, so code that holds it must not call
// a function that takes it.
struct Tables {
    std::mutex lock;
    std::vector<const UI_DIALOG_TEMPLATE *> dialogs;
    std::map<std::pair<WORD, UINT>, std::string> strings;
    std::map<HINSTANCE, ModuleTables> modules;
    // First item and item count; the items themselves stay with the caller.
    std::map<UINT, std::pair<const UI_MENU_ITEM *, int>> menus;
    std::map<UINT, UI_FILE_RESOURCE> bitmaps, icons, cursors;
    // Empty means that no folder was set, and DataDirectory looks elsewhere.
    std::string data_dir;
    WORD language = UI_LANG_ENGLISH;
};

// Built on first use, so resources can be registered even while other static objects are being
// constructed.
Tables &T()
{
    static Tables tables;
    return tables;
}

// Cuts the text to fit, ends it with a zero and returns the length without that zero: "Hello" into
// a size of 4 gives "Hel" and 3. With no buffer or no room it returns 0.
int Copy(const std::string &text, LPSTR buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return 0;
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// Tries the folder that was set, then ORV_DATA_DIR, then a place relative to the program. The
// caller must hold the lock, since data_dir is read here without taking it.
std::string DataDirectory()
{
    Tables &t = T();
    if (!t.data_dir.empty())
        return t.data_dir;
    if (const char *env = std::getenv("ORV_DATA_DIR"); env != nullptr && env[0] != '\0')
        return env;
    char self[PATH_MAX];
    // readlink writes no closing zero, so the path is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return "data";
    std::string path(self, static_cast<size_t>(n));
    // /opt/app/bin/prog becomes /opt/app/bin, then /opt/app, and the result is /opt/app/data.
    path = path.substr(0, path.rfind('/'));   /* the program's folder */
    path = path.substr(0, path.rfind('/'));   /* its parent */
    return path + "/data";
}

// An absolute path is kept as it is, and a missing name gives an empty string. The lock must be
// held, because of DataDirectory.
std::string Resolve(const char *file)
{
    if (file == nullptr || file[0] == '\0')
        return {};
    if (file[0] == '/')
        return file;
    return DataDirectory() + "/" + file;
}

std::string BitmapPath(LPCSTR name)
{
    // The name must be an id packed into a pointer; real text gives an empty path.
    if (!IS_INTRESOURCE(name))
        return {};
    Tables &t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.bitmaps.find(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name)));
    return found != t.bitmaps.end() ? Resolve(found->second.File) : std::string{};
}

void AddFiles(std::map<UINT, UI_FILE_RESOURCE> &table, const UI_FILE_RESOURCE *files, int count)
{
    Tables &t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    // An id that is already in the table gets the new entry.
    for (int i = 0; i < count; ++i)
        table[files[i].Id] = files[i];
    resource_bitmap_path = BitmapPath;
}

/* The dialog of an id in a list: the current language's, else English, else
 * any. */
const UI_DIALOG_TEMPLATE *FindIn(const std::vector<const UI_DIALOG_TEMPLATE *> &dialogs, UINT id, WORD language)
{
    // A match in the current language ends the search at once; these two fallbacks are settled
    // only after the whole list was seen.
    const UI_DIALOG_TEMPLATE *english = nullptr, *any = nullptr;
    for (const UI_DIALOG_TEMPLATE *d : dialogs) {
        if (d->Id != id)
            continue;
        if (d->Language == language)
            return d;
        if (d->Language == UI_LANG_ENGLISH)
            english = d;
        if (any == nullptr)
            any = d;
    }
    return english != nullptr ? english : any;
}

/* A string of an id: the current language's, else English; false when the
 * table has none. */
bool StringIn(const std::map<std::pair<WORD, UINT>, std::string> &strings, UINT id, WORD language, std::string *text)
{
    auto found = strings.find({language, id});
    if (found == strings.end())
        found = strings.find({static_cast<WORD>(UI_LANG_ENGLISH), id});
    // There is no fallback to other languages as for dialogs, and *text stays as it was.
    if (found == strings.end())
        return false;
    *text = found->second;
    return true;
}

// The pointer is used after the lock is released. Map entries do not move when others are added,
// so it holds until UiClearResources; adding the same id again changes the entry in place.
const UI_FILE_RESOURCE *FindFile(std::map<UINT, UI_FILE_RESOURCE> &table, UINT id)
{
    Tables &t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = table.find(id);
    return found != table.end() ? &found->second : nullptr;
}

} // namespace

} // namespace orv::gdi

using namespace orv::gdi;

extern "C" {

void UiAddDialogs(const UI_DIALOG_TEMPLATE *dialogs, int count)
{
    Tables &t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    for (int i = 0; i < count; ++i)
        t.dialogs.push_back(&dialogs[i]);
}

void UiAddStrings(WORD language, const UI_STRING *strings, int count)
{
    Tables &t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    // The text is copied, a null text is stored as empty, and a repeated id replaces the earlier
    // text.
    for (int i = 0; i < count; ++i)
        t.strings[{language, strings[i].Id}] = strings[i].Text != nullptr ? strings[i].Text : "";
}

void UiAddModuleDialogs(HINSTANCE module, const UI_DIALOG_TEMPLATE *dialogs, int count)
{
    // Handed over before the lock is taken, because UiAddDialogs takes it itself.
    if (module == nullptr) {
        UiAddDialogs(dialogs, count);
        return;
    }
    Tables &t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    for (int i = 0; i < count; ++i)
        t.modules[module].dialogs.push_back(&dialogs[i]);
}

void UiAddModuleStrings(HINSTANCE module, WORD language, const UI_STRING *strings, int count)
{
    if (module == nullptr) {
        UiAddStrings(language, strings, count);
        return;
    }
    Tables &t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    for (int i = 0; i < count; ++i)
        t.modules[module].strings[{language, strings[i].Id}] = strings[i].Text != nullptr ? strings[i].Text : "";
}

// Drops the module's tables only: the dialog templates are not freed, and an unknown module
// changes nothing.
void UiRemoveModuleResources(HINSTANCE module)
{
    Tables &t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    t.modules.erase(module);
}

void UiAddMenu(UINT id, const UI_MENU_ITEM *items, int count)
{
    Tables &t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    t.menus[id] = {items, count};
}

void UiAddBitmaps(const UI_FILE_RESOURCE *files, int count) { AddFiles(T().bitmaps, files, count); }
void UiAddIcons(const UI_FILE_RESOURCE *files, int count) { AddFiles(T().icons, files, count); }
void UiAddCursors(const UI_FILE_RESOURCE *files, int count) { AddFiles(T().cursors, files, count); }

// The data folder and the language are settings and survive the clearing.
void UiClearResources(void)
{
    Tables &t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    t.dialogs.clear();
    t.strings.clear();
    t.modules.clear();
    t.menus.clear();
    t.bitmaps.clear();
    t.icons.clear();
    t.cursors.clear();
}

// Null or an empty folder brings back the search in DataDirectory.
void UiSetDataDirectory(LPCSTR folder)
{
    Tables &t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    t.data_dir = folder != nullptr ? folder : "";
}

int UiGetDataDirectory(LPSTR buffer, int size)
{
    std::string dir;
    {
        // Held while the folder is worked out; the copy to the caller's buffer needs no lock.
        std::lock_guard<std::mutex> guard(T().lock);
        dir = DataDirectory();
    }
    return Copy(dir, buffer, size);
}

void UiSetLanguage(WORD language)
{
    std::lock_guard<std::mutex> guard(T().lock);
    T().language = language;
}

WORD UiGetLanguage(void)
{
    std::lock_guard<std::mutex> guard(T().lock);
    return T().language;
}

const UI_DIALOG_TEMPLATE *UiFindDialog(UINT id) { return UiFindModuleDialog(nullptr, id); }

// A module's own dialog wins in whatever language it exists, even if the program has one in the
// current language. The program's dialogs serve when the module has none with that id.
const UI_DIALOG_TEMPLATE *UiFindModuleDialog(HINSTANCE module, UINT id)
{
    Tables &t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    auto m = module != nullptr ? t.modules.find(module) : t.modules.end();
    if (m != t.modules.end())
        if (const UI_DIALOG_TEMPLATE *d = FindIn(m->second.dialogs, id, t.language))
            return d;
    return FindIn(t.dialogs, id, t.language);
}

const UI_MENU_ITEM *UiFindMenu(UINT id, int *count)
{
    Tables &t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.menus.find(id);
    if (found == t.menus.end())
        return nullptr;
    // The count is optional, and is left unset when the menu is not found.
    if (count != nullptr)
        *count = found->second.second;
    return found->second.first;
}

// Takes no lock, as BitmapPath does so itself. An unknown id gives an empty text and 0.
int UiBitmapPath(UINT id, LPSTR buffer, int size)
{
    return Copy(BitmapPath(MAKEINTRESOURCE(id)), buffer, size);
}

const UI_FILE_RESOURCE *UiFindIcon(UINT id) { return FindFile(T().icons, id); }
const UI_FILE_RESOURCE *UiFindCursor(UINT id) { return FindFile(T().cursors, id); }

int UiResolveDataPath(LPCSTR file, LPSTR buffer, int size)
{
    std::string path;
    {
        std::lock_guard<std::mutex> guard(T().lock);
        path = Resolve(file);
    }
    return Copy(path, buffer, size);
}

int LoadString(HINSTANCE module, UINT id, LPSTR buffer, int size)
{
    Tables &t = T();
    std::string text;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        auto m = module != nullptr ? t.modules.find(module) : t.modules.end();
        // The module's English text comes before the program's text in the current language,
        // because StringIn falls back to English within one table. If neither table has the id,
        // the result is 0 and the buffer is not touched.
        if ((m == t.modules.end() || !StringIn(m->second.strings, id, t.language, &text)) &&
            !StringIn(t.strings, id, t.language, &text))
            return 0;
    }
    return Copy(text, buffer, size);
}

} // extern "C"
