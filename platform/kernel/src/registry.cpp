// The registry: an in-memory tree of keys and values, the key calls of the
// kernel side, RtlQueryRegistryValues, and the text file it loads and saves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "kinternal.h"

namespace orvk {

namespace {

// Keeps a case-insensitive tree of keys and values in one shared Registry, whose mutex guards the
// tree. The Zw calls turn an object name or a handle into a Key, through base_of or key_of, and
// work on it under the lock; the Rtl calls go through open_relative and then those same Zw calls.
// Handles share ownership of their key, so a key taken out of the tree stays in memory, marked
// deleted, until the last of them is gone. Loading parses the whole text into Ops before it
// applies the first, and saving walks the tree back into the same format.
struct Value {
    std::u16string name;
    ULONG type = REG_NONE;
    std::vector<uint8_t> data;
};

// A key is owned by its parent's subkeys map and by the handles open on it. The maps use
// upper-case names for lookup, while the name fields keep the given spelling for enumeration and
// saving.
struct Key {
    std::u16string name;
    // A raw pointer, since a shared_ptr in both directions would form a cycle that is never freed.
    // A handle can keep a key alive after its parent has gone, so check deleted before following
    // it.
    Key *parent = nullptr;
    // Set when the key leaves the tree, so that handles still open on it get STATUS_KEY_DELETED.
    // It is atomic because key_of reads it without the registry lock.
    std::atomic<bool> deleted{false};
    bool is_volatile = false;
    std::map<std::u16string, std::shared_ptr<Key>> subkeys;  // by upper-case name
    std::map<std::u16string, Value> values;                  // by upper-case name
};

struct Registry {
    // Not recursive: code that holds it must not call registry_open_path or a Zw call that locks
    // it. The tree helpers such as walk and make_child expect it to be held.
    std::mutex lock;
    std::shared_ptr<Key> root = std::make_shared<Key>();
    std::atomic<ULONG> changes{0};  // keys made or deleted, values written or deleted, files loaded
};

Registry &reg() { return *leaky_singleton<Registry>(); }

struct KeyObject {
    std::shared_ptr<Key> key;
    ACCESS_MASK access;
};

// open_handle builds the KeyObject by placement new, so the destructor is called by hand;
// otherwise the share in the key would not be given up.
void destroy_key_object(void *body) { static_cast<KeyObject *>(body)->~KeyObject(); }

std::vector<std::u16string> split_path(const std::u16string &path)
{
    std::vector<std::u16string> parts;
    std::u16string cur;
    for (char16_t c : path) {
        if (c == u'\\') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

Key *child(Key *k, const std::u16string &name)
{
    auto it = k->subkeys.find(upcase(name));
    return it == k->subkeys.end() ? nullptr : it->second.get();
}

std::shared_ptr<Key> child_shared(Key *k, const std::u16string &name)
{
    auto it = k->subkeys.find(upcase(name));
    return it == k->subkeys.end() ? nullptr : it->second;
}

// Replaces an entry stored under the same upper-case name, so look the name up first, as the
// callers here do. Raising the change count is left to them.
std::shared_ptr<Key> make_child(Key *parent, const std::u16string &name)
{
    auto k = std::make_shared<Key>();
    k->name = name;
    k->parent = parent;
    parent->subkeys[upcase(name)] = k;
    return k;
}

// Needs the lock. It runs before path lookups, so the fixed keys come back if they were deleted,
// and it adds just what is missing, leaving present keys and their values alone.
void ensure_roots_locked(Registry &r)
{
    Key *root = r.root.get();
    if (child(root, u"REGISTRY") == nullptr)
        make_child(root, u"REGISTRY");
    Key *regk = child(root, u"REGISTRY");
    for (const char16_t *n : {u"MACHINE", u"USER"}) {
        if (child(regk, n) == nullptr)
            make_child(regk, n);
    }
    // the paths the layer itself relies on
    const char16_t *system_paths[] = {u"MACHINE\\SYSTEM\\CurrentControlSet\\Services",
                                      u"MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class",
                                      u"MACHINE\\SYSTEM\\CurrentControlSet\\Enum", u"MACHINE\\SOFTWARE",
                                      u"USER\\.DEFAULT"};
    for (const char16_t *p : system_paths) {
        Key *k = regk;
        // Goes down one level at a time from REGISTRY, so CurrentControlSet is made for the first
        // path and found for the next two.
        for (auto &part : split_path(p)) {
            Key *c = child(k, part);
            k = c != nullptr ? c : make_child(k, part).get();
        }
    }
}

// Walks from `from` along parts; creates missing levels when create_all.
std::shared_ptr<Key> walk(std::shared_ptr<Key> from, const std::vector<std::u16string> &parts, size_t count,
                          bool create_all)
{
    // count may be less than parts.size(): ZwCreateKey passes one less to reach the parent. With
    // count 0 the starting key itself comes back.
    std::shared_ptr<Key> k = std::move(from);
    for (size_t i = 0; i < count; ++i) {
        std::shared_ptr<Key> c = child_shared(k.get(), parts[i]);
        if (c == nullptr) {
            if (!create_all)
                return nullptr;
            c = make_child(k.get(), parts[i]);
        }
        k = c;
    }
    return k;
}

// Splits an object name into a starting key and the parts below it. With a RootDirectory handle
// the name is relative and may be empty, which leaves no parts; without one it must begin with a
// backslash. Callers hold the registry lock.
NTSTATUS base_of(POBJECT_ATTRIBUTES oa, std::shared_ptr<Key> *base, std::vector<std::u16string> *parts)
{
    if (oa == nullptr || oa->ObjectName == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::u16string path = u16_of(oa->ObjectName);
    if (oa->RootDirectory != nullptr) {
        void *body;
        // A successful lookup leaves a reference on the body, so the ways out below drop it. The
        // key is copied as a shared_ptr before that and stays valid without the object.
        if (!handle_lookup(oa->RootDirectory, &body, nullptr, nullptr))
            return STATUS_INVALID_HANDLE;
        if (ob_type_of(body) != &key_type) {
            ObDereferenceObject(body);
            return STATUS_OBJECT_TYPE_MISMATCH;
        }
        *base = static_cast<KeyObject *>(body)->key;
        ObDereferenceObject(body);
        if ((*base)->deleted)
            return STATUS_KEY_DELETED;
        *parts = split_path(path);
        return STATUS_SUCCESS;
    }
    if (path.empty() || path[0] != u'\\')
        return STATUS_OBJECT_PATH_NOT_FOUND;
    *base = reg().root;
    *parts = split_path(path);
    if (parts->empty())
        return STATUS_OBJECT_NAME_INVALID;
    return STATUS_SUCCESS;
}

// Does not take the registry lock, so a key reported as present can be deleted before the caller
// locks. *key is filled even when the result is STATUS_KEY_DELETED, and access may be null.
NTSTATUS key_of(HANDLE h, std::shared_ptr<Key> *key, ACCESS_MASK *access)
{
    void *body;
    if (!handle_lookup(h, &body, nullptr, nullptr))
        return STATUS_INVALID_HANDLE;
    if (ob_type_of(body) != &key_type) {
        ObDereferenceObject(body);
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    *key = static_cast<KeyObject *>(body)->key;
    if (access != nullptr)
        *access = static_cast<KeyObject *>(body)->access;
    ObDereferenceObject(body);
    return (*key)->deleted ? STATUS_KEY_DELETED : STATUS_SUCCESS;
}

HANDLE open_handle(std::shared_ptr<Key> k, ACCESS_MASK access)
{
    void *mem = ob_create(&key_type, sizeof(KeyObject), 0);
    auto *ko = new (mem) KeyObject{std::move(k), access};
    HANDLE h = handle_create(ko, access, true);
    ObDereferenceObject(ko);
    return h;
}

// A null name stands for the empty one, under which the default value is stored; the text file
// writes it as @.
std::u16string value_name(PUNICODE_STRING name) { return name == nullptr ? std::u16string() : u16_of(name); }

void fill_basic(const Value &v, PVOID out)
{
    auto *b = static_cast<KEY_VALUE_BASIC_INFORMATION *>(out);
    b->TitleIndex = 0;
    b->Type = v.type;
    b->NameLength = static_cast<ULONG>(v.name.size() * 2);
}

// The first switch computes the size of the fixed part and of the whole, the second fills the
// buffer. Below the fixed size nothing is written and STATUS_BUFFER_TOO_SMALL comes back; between
// the two sizes just the fixed fields are filled, with STATUS_BUFFER_OVERFLOW. In both cases
// *result holds the size to retry with.
NTSTATUS query_value(const Value &v, KEY_VALUE_INFORMATION_CLASS cls, PVOID out, ULONG length, PULONG result)
{
    ULONG name_bytes = static_cast<ULONG>(v.name.size() * sizeof(WCHAR));
    ULONG data_bytes = static_cast<ULONG>(v.data.size());
    ULONG fixed, needed;
    switch (cls) {
    case KeyValueBasicInformation:
        fixed = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
        needed = fixed + name_bytes;
        break;
    case KeyValueFullInformation: {
        fixed = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
        // The data starts at the next multiple of 4 after the name: with a fixed part of 20 bytes
        // and a name of 3 characters, (20 + 6 + 3) & ~3 gives 28. DataOffset below repeats this
        // sum and has to stay in step.
        ULONG data_offset = (fixed + name_bytes + 3) & ~3u;
        needed = data_offset + data_bytes;
        break;
    }
    case KeyValuePartialInformation:
        fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
        needed = fixed + data_bytes;
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    if (result != nullptr)
        *result = needed;
    if (length < fixed || out == nullptr)
        return STATUS_BUFFER_TOO_SMALL;
    bool whole = length >= needed;
    switch (cls) {
    case KeyValueBasicInformation:
        fill_basic(v, out);
        if (whole)
            std::memcpy(static_cast<KEY_VALUE_BASIC_INFORMATION *>(out)->Name, v.name.data(), name_bytes);
        break;
    case KeyValueFullInformation: {
        auto *f = static_cast<KEY_VALUE_FULL_INFORMATION *>(out);
        f->TitleIndex = 0;
        f->Type = v.type;
        f->NameLength = name_bytes;
        f->DataLength = data_bytes;
        f->DataOffset = (fixed + name_bytes + 3) & ~3u;
        if (whole) {
            std::memcpy(f->Name, v.name.data(), name_bytes);
            if (data_bytes)
                std::memcpy(static_cast<char *>(out) + f->DataOffset, v.data.data(), data_bytes);
        }
        break;
    }
    case KeyValuePartialInformation: {
        auto *p = static_cast<KEY_VALUE_PARTIAL_INFORMATION *>(out);
        p->TitleIndex = 0;
        p->Type = v.type;
        p->DataLength = data_bytes;
        if (whole && data_bytes)
            std::memcpy(p->Data, v.data.data(), data_bytes);
        break;
    }
    }
    return whole ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

// The roots end in a backslash so that a path can be appended directly. The mask drops the flags
// in the high half; "?" marks an unknown root, as the real ones are empty or start with a
// backslash.
std::u16string relative_root(ULONG relative_to)
{
    switch (relative_to & 0xFFFF) {
    case RTL_REGISTRY_ABSOLUTE:
        return u"";
    case RTL_REGISTRY_SERVICES:
        return u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
    case RTL_REGISTRY_CONTROL:
        return u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\";
    case RTL_REGISTRY_WINDOWS_NT:
        return u"\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion\\";
    case RTL_REGISTRY_DEVICEMAP:
        return u"\\Registry\\Machine\\Hardware\\DeviceMap\\";
    case RTL_REGISTRY_USER:
        return u"\\Registry\\User\\.Default\\";
    default:
        return u"?";
    }
}

NTSTATUS open_relative(ULONG relative_to, PCWSTR path, ACCESS_MASK access, bool create, PHANDLE out)
{
    // With this flag the path argument is really a key handle. A second handle is opened on the
    // same key, so the result can be closed in both cases without closing the one passed in.
    if (relative_to & RTL_REGISTRY_HANDLE) {
        std::shared_ptr<Key> k;
        NTSTATUS s = key_of(reinterpret_cast<HANDLE>(const_cast<PWSTR>(path)), &k, nullptr);
        if (!NT_SUCCESS(s))
            return s;
        *out = open_handle(k, access);
        return STATUS_SUCCESS;
    }
    std::u16string root = relative_root(relative_to);
    if (root == u"?")
        return STATUS_INVALID_PARAMETER;
    // A null path opens the root itself. With RTL_REGISTRY_ABSOLUTE the root is empty, so the path
    // has to bring its own leading backslash.
    std::u16string full = root + (path ? std::u16string(path) : std::u16string());
    return registry_open_path(full, access, create, out, nullptr);
}

}  // namespace

ObjectType key_type{"Key", destroy_key_object};

// Opens an absolute path and, with create, makes all missing levels, where ZwCreateKey makes just
// the last. It takes the registry lock itself.
NTSTATUS registry_open_path(const std::u16string &path, ACCESS_MASK access, bool create, PHANDLE handle,
                            ULONG *disposition)
{
    Registry &r = reg();
    std::lock_guard<std::mutex> hold(r.lock);
    ensure_roots_locked(r);
    if (path.empty() || path[0] != u'\\')
        return STATUS_OBJECT_PATH_NOT_FOUND;
    auto parts = split_path(path);
    if (parts.empty())
        return STATUS_OBJECT_NAME_INVALID;
    // The first walk creates nothing, which is how a new key is told from an existing one for
    // disposition; the second makes the missing levels. However many those are, changes goes up by
    // one.
    std::shared_ptr<Key> k = walk(r.root, parts, parts.size(), false);
    if (k == nullptr) {
        if (!create)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        k = walk(r.root, parts, parts.size(), true);
        r.changes++;
        if (disposition)
            *disposition = REG_CREATED_NEW_KEY;
    } else if (disposition) {
        *disposition = REG_OPENED_EXISTING_KEY;
    }
    *handle = open_handle(k, access);
    return STATUS_SUCCESS;
}

// ---- the text file ----

namespace {

// One parsed step of the text file. The path is complete from REGISTRY down; value stays empty for
// the key kinds, and DeleteValue uses just its name.
struct Op {
    enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue } kind;
    std::vector<std::u16string> path;
    Value value;
};

bool map_root(const std::string &first, std::vector<std::u16string> *prefix)
{
    std::string u;
    for (char c : first)
        u.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (u == "HKEY_LOCAL_MACHINE" || u == "HKLM")
        *prefix = {u"REGISTRY", u"MACHINE"};
    else if (u == "HKEY_USERS" || u == "HKU")
        *prefix = {u"REGISTRY", u"USER"};
    else if (u == "HKEY_CURRENT_USER" || u == "HKCU")
        *prefix = {u"REGISTRY", u"USER", u".DEFAULT"};
    else if (u == "HKEY_CLASSES_ROOT" || u == "HKCR")
        *prefix = {u"REGISTRY", u"MACHINE", u"SOFTWARE", u"Classes"};
    else
        return false;
    return true;
}

// Accepts \Registry\Machine\Software, kept as it stands, and HKLM\Software, whose first part
// map_root replaces to give REGISTRY, MACHINE, Software.
bool parse_key_path(const std::string &text, std::vector<std::u16string> *path)
{
    std::vector<std::u16string> parts = split_path(to_u16(text));
    if (parts.empty())
        return false;
    std::vector<std::u16string> out;
    if (!text.empty() && text[0] == '\\') {
        if (upcase(parts[0]) != u"REGISTRY")
            return false;
        out = parts;
    } else {
        if (!map_root(to_utf8(parts[0]), &out))
            return false;
        out.insert(out.end(), parts.begin() + 1, parts.end());
    }
    *path = out;
    return true;
}

// Parses a quoted string at s[pos] ('"'), with \\ and \" escapes.
bool parse_quoted(const std::string &s, size_t *pos, std::string *out)
{
    // On success *pos is left just past the closing quote, so the caller can check what follows.
    if (*pos >= s.size() || s[*pos] != '"')
        return false;
    ++*pos;
    out->clear();
    while (*pos < s.size()) {
        char c = s[*pos];
        if (c == '\\') {
            if (*pos + 1 >= s.size())
                return false;
            char n = s[*pos + 1];
            // Other escapes are refused, so C:\Temp has to be written C:\\Temp.
            if (n != '\\' && n != '"')
                return false;
            out->push_back(n);
            *pos += 2;
        } else if (c == '"') {
            ++*pos;
            return true;
        } else {
            out->push_back(c);
            ++*pos;
        }
    }
    return false;
}

// Reads bytes parted by commas, with blanks allowed around them; 1f becomes 1 * 16 + 15 = 31.
// Empty text is an empty list, but a trailing comma fails because the next round finds no digit.
bool parse_hex_list(const std::string &s, std::vector<uint8_t> *out)
{
    out->clear();
    size_t i = 0;
    auto skip_ws = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
    };
    skip_ws();
    if (i == s.size())
        return true;
    for (;;) {
        skip_ws();
        int v = 0, digits = 0;
        while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])) && digits < 3) {
            char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
            v = v * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
            ++digits;
            ++i;
        }
        if (digits == 0 || digits > 2)
            return false;
        out->push_back(static_cast<uint8_t>(v));
        // Tested after the push, so a value of exactly 16 MiB is still accepted.
        if (out->size() > (16u << 20))
            return false;
        skip_ws();
        if (i == s.size())
            return true;
        if (s[i] != ',')
            return false;
        ++i;
    }
}

// Low byte first, whatever the machine's own order: A becomes 41 00. printable_string reads it
// back the same way.
std::vector<uint8_t> utf16_bytes(const std::u16string &text, bool terminate)
{
    std::vector<uint8_t> out;
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (terminate) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

// The line must not be empty, since line[0] is read unchecked. The kinds of data are told apart by
// prefixes, matched in lower case; data that fits none of them fails.
bool parse_value_line(const std::string &line, Value *v, bool *is_delete)
{
    size_t pos = 0;
    std::string name;
    if (line[0] == '@') {
        pos = 1;
    } else if (!parse_quoted(line, &pos, &name)) {
        return false;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    if (pos >= line.size() || line[pos] != '=')
        return false;
    ++pos;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    v->name = to_u16(name);
    std::string rest = line.substr(pos);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
        rest.pop_back();
    *is_delete = false;
    // A bare - deletes the value, while "-" in quotes is an ordinary string.
    if (rest == "-") {
        *is_delete = true;
        return true;
    }
    if (!rest.empty() && rest[0] == '"') {
        size_t p = 0;
        std::string text;
        if (!parse_quoted(rest, &p, &text) || p != rest.size())
            return false;
        v->type = REG_SZ;
        v->data = utf16_bytes(to_u16(text), true);
        return true;
    }
    if (rest.compare(0, 6, "dword:") == 0) {
        std::string hex = rest.substr(6);
        // Eight hex digits fill 32 bits, so a ninth would push the first out of d. Fewer are fine:
        // dword:1f gives 31.
        if (hex.empty() || hex.size() > 8)
            return false;
        ULONG d = 0;
        for (char c : hex) {
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return false;
            char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            d = d * 16 + static_cast<ULONG>(l <= '9' ? l - '0' : l - 'a' + 10);
        }
        v->type = REG_DWORD;
        v->data.assign(4, 0);
        std::memcpy(v->data.data(), &d, 4);
        return true;
    }
    if (rest.compare(0, 4, "hex:") == 0) {
        v->type = REG_BINARY;
        return parse_hex_list(rest.substr(4), &v->data);
    }
    if (rest.compare(0, 4, "hex(") == 0) {
        size_t close = rest.find("):", 4);
        // The digits begin at index 4, so close == 4 means there are none and close > 12 means
        // more than eight. For hex(7): close is 5 and the type becomes 7.
        if (close == std::string::npos || close == 4 || close > 12)
            return false;
        ULONG t = 0;
        for (size_t i = 4; i < close; ++i) {
            char c = static_cast<char>(std::tolower(static_cast<unsigned char>(rest[i])));
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return false;
            t = t * 16 + static_cast<ULONG>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        v->type = t;
        return parse_hex_list(rest.substr(close + 2), &v->data);
    }
    return false;
}

// Builds the list of Ops without touching the registry, so a mistake near the end cannot leave a
// text half applied. It stops at the first bad line and reports its number, counted from 1.
NTSTATUS parse_text(const char *text, size_t length, std::vector<Op> *ops, ULONG *error_line)
{
    std::vector<std::string> lines;
    {
        std::string cur;
        for (size_t i = 0; i < length; ++i) {
            if (text[i] == '\n') {
                lines.push_back(cur);
                cur.clear();
            } else if (text[i] == '\0') {
                if (error_line)
                    *error_line = static_cast<ULONG>(lines.size() + 1);
                return STATUS_DATA_ERROR;
            } else {
                cur.push_back(text[i]);
            }
        }
        lines.push_back(cur);
    }
    bool have_key = false;
    std::vector<std::u16string> key_path;
    bool first_content = true;
    for (size_t n = 0; n < lines.size(); ++n) {
        ULONG line_no = static_cast<ULONG>(n + 1);
        std::string line = lines[n];
        auto trim = [](std::string &s) {
            size_t a = 0;
            while (a < s.size() && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r'))
                ++a;
            size_t b = s.size();
            while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r'))
                --b;
            s = s.substr(a, b - a);
        };
        trim(line);
        if (n == 0 && line.size() >= 3 && static_cast<unsigned char>(line[0]) == 0xEF &&
            static_cast<unsigned char>(line[1]) == 0xBB && static_cast<unsigned char>(line[2]) == 0xBF)
            line = line.substr(3);
        if (line.empty() || line[0] == ';')
            continue;
        // The header is optional and is accepted just as the first line that is neither blank nor
        // a comment; further down it fails like other unknown text.
        if (first_content) {
            first_content = false;
            if (line == "Windows Registry Editor Version 5.00" || line == "REGEDIT4")
                continue;
        }
        // continuation lines of hex lists
        while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos) {
            line.pop_back();
            // Moves the outer loop's n on, so that a joined line is not parsed again by itself.
            // line_no keeps the number of the first line, which is the one reported for an error
            // in the list.
            if (++n >= lines.size()) {
                if (error_line)
                    *error_line = line_no;
                return STATUS_DATA_ERROR;
            }
            std::string next = lines[n];
            trim(next);
            line += next;
        }
        auto fail = [&] {
            if (error_line)
                *error_line = line_no;
            return STATUS_DATA_ERROR;
        };
        if (line[0] == '[') {
            if (line.back() != ']')
                return fail();
            std::string inner = line.substr(1, line.size() - 2);
            bool del = !inner.empty() && inner[0] == '-';
            if (del)
                inner = inner.substr(1);
            std::vector<std::u16string> path;
            // A section needs three parts: [HKLM] gives just REGISTRY and MACHINE and fails, while
            // [HKCU] gives REGISTRY, USER and .DEFAULT and passes.
            if (!parse_key_path(inner, &path) || path.size() < 3)
                return fail();
            Op op{del ? Op::DeleteKey : Op::CreateKey, path, Value()};
            ops->push_back(op);
            // After a [-key] section there is no current key, so a value line below it fails
            // instead of bringing the key back.
            have_key = !del;
            key_path = path;
            continue;
        }
        if (line[0] == '"' || line[0] == '@') {
            if (!have_key)
                return fail();
            Value v;
            bool del;
            if (!parse_value_line(line, &v, &del))
                return fail();
            ops->push_back(Op{del ? Op::DeleteValue : Op::SetValue, key_path, v});
            continue;
        }
        return fail();
    }
    return STATUS_SUCCESS;
}

// The caller holds the lock. Ops run in file order, so the later of two lines for one value wins,
// and deleting something absent does nothing.
void apply_locked(Registry &r, const std::vector<Op> &ops)
{
    for (const Op &op : ops) {
        switch (op.kind) {
        case Op::CreateKey:
            walk(r.root, op.path, op.path.size(), true);
            break;
        case Op::DeleteKey: {
            std::shared_ptr<Key> k = walk(r.root, op.path, op.path.size(), false);
            // Keys of three parts, such as HKLM\SOFTWARE, are left in place without an error;
            // HKLM\SOFTWARE\X has four and can go.
            if (k != nullptr && k->parent != nullptr && op.path.size() > 3) {
                std::vector<Key *> stack{k.get()};
                while (!stack.empty()) {
                    Key *x = stack.back();
                    stack.pop_back();
                    // Marks the whole subtree, because handles may be open on keys further down
                    // and learn of the deletion through this flag.
                    x->deleted = true;
                    for (auto &c : x->subkeys)
                        stack.push_back(c.second.get());
                }
                k->parent->subkeys.erase(upcase(k->name));
            }
            break;
        }
        case Op::SetValue: {
            std::shared_ptr<Key> k = walk(r.root, op.path, op.path.size(), true);
            // Replaces the whole Value, so the type and the spelling of the name follow the last
            // write too.
            k->values[upcase(op.value.name)] = op.value;
            break;
        }
        case Op::DeleteValue: {
            std::shared_ptr<Key> k = walk(r.root, op.path, op.path.size(), false);
            if (k != nullptr)
                k->values.erase(upcase(op.value.name));
            break;
        }
        }
    }
}

// The inverse of parse_quoted, escaping the two characters it unescapes: a\b is written as a\\b.
std::string quote(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Decides whether a value can be written as quoted text and read back as the same bytes. Loading
// adds one terminator, so the data must be UTF-16 ending in a zero; other strings go to the hex
// form.
bool printable_string(const Value &v, std::string *text)
{
    if (v.type != REG_SZ || v.data.size() < 2 || v.data.size() % 2 != 0)
        return false;
    size_t n = v.data.size() / 2;
    std::u16string u(n, 0);
    for (size_t i = 0; i < n; ++i)
        u[i] = static_cast<char16_t>(v.data[2 * i] | (v.data[2 * i + 1] << 8));
    if (u.back() != 0)
        return false;
    u.pop_back();
    for (char16_t c : u) {
        // An embedded zero or line break would not survive the line format. Surrogates are refused
        // even when they form valid pairs.
        if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c < 0xE000))
            return false;
    }
    *text = to_utf8(u);
    return true;
}

std::string hex_list(const std::vector<uint8_t> &data, size_t first_column)
{
    std::string out;
    size_t col = first_column;
    char buf[4];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", data[i]);
        out += buf;
        col += 2;
        if (i + 1 < data.size()) {
            out.push_back(',');
            ++col;
            // Tested after the comma, so lines break between bytes and parse_text can join them.
            // From column 76 one more byte and its comma lead to 79, and the backslash makes 80.
            if (col > 76) {
                out += "\\\n  ";
                col = 2;
            }
        }
    }
    return out;
}

std::string display_path(const std::vector<std::u16string> &names)
{
    // names starts with REGISTRY
    std::string out;
    size_t start = 1;
    if (names.size() >= 2 && upcase(names[1]) == u"MACHINE") {
        out = "HKEY_LOCAL_MACHINE";
        start = 2;
    } else if (names.size() >= 2 && upcase(names[1]) == u"USER") {
        out = "HKEY_USERS";
        start = 2;
    } else {
        out = "\\REGISTRY";
    }
    for (size_t i = start; i < names.size(); ++i)
        out += "\\" + to_utf8(names[i]);
    return out;
}

// Writes the key and then its subkeys, depth first. names is one path shared by the recursion: it
// has to match k on entry, and a part pushed before a call is popped after it.
void save_key(Key *k, std::vector<std::u16string> &names, std::string &out)
{
    // Shorter paths get no section, in step with parse_text, which refuses them.
    if (names.size() >= 3) {
        out += "\n[" + display_path(names) + "]\n";
        std::vector<const Value *> vals;
        for (auto &e : k->values)
            vals.push_back(&e.second);
        std::sort(vals.begin(), vals.end(), [](const Value *a, const Value *b) {
            if (a->name.empty() != b->name.empty())
                return a->name.empty();
            return upcase(a->name) < upcase(b->name);
        });
        for (const Value *v : vals) {
            std::string line = v->name.empty() ? "@" : quote(to_utf8(v->name));
            line += "=";
            std::string text;
            if (printable_string(*v, &text)) {
                line += quote(text);
            } else if (v->type == REG_DWORD && v->data.size() == 4) {
                // A REG_DWORD that is not four bytes long misses this branch and is written as
                // hex(4):, which keeps its bytes as they are.
                ULONG d;
                std::memcpy(&d, v->data.data(), 4);
                char buf[16];
                std::snprintf(buf, sizeof buf, "dword:%08x", d);
                line += buf;
            } else if (v->type == REG_BINARY) {
                line += "hex:";
                line += hex_list(v->data, line.size());
            } else {
                char buf[16];
                std::snprintf(buf, sizeof buf, "hex(%x):", v->type);
                line += buf;
                line += hex_list(v->data, line.size());
            }
            out += line + "\n";
        }
    }
    std::vector<Key *> subs;
    for (auto &e : k->subkeys)
        subs.push_back(e.second.get());
    for (Key *s : subs) {
        names.push_back(s->name);
        save_key(s, names, out);
        names.pop_back();
    }
}

}  // namespace

}  // namespace orvk

using namespace orvk;

// Opens an existing key and creates nothing. The handle is set to null first and filled on success
// alone, so RtlQueryRegistryValues can test sub for null after a failed open.
extern "C" NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes)
{
    if (KeyHandle == nullptr)
        return STATUS_INVALID_PARAMETER;
    *KeyHandle = nullptr;
    Registry &r = reg();
    std::shared_ptr<Key> base;
    std::vector<std::u16string> parts;
    std::lock_guard<std::mutex> hold(r.lock);
    ensure_roots_locked(r);
    NTSTATUS s = base_of(ObjectAttributes, &base, &parts);
    if (!NT_SUCCESS(s))
        return s;
    std::shared_ptr<Key> k = walk(base, parts, parts.size(), false);
    if (k == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    *KeyHandle = open_handle(k, DesiredAccess);
    return STATUS_SUCCESS;
}

// The parent has to exist: for \Registry\Machine\Software\A\B a missing A gives
// STATUS_OBJECT_NAME_NOT_FOUND. CreateOptions takes effect just for a key created here, not for
// one that is found.
extern "C" NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                ULONG, PUNICODE_STRING, ULONG CreateOptions, PULONG Disposition)
{
    if (KeyHandle == nullptr)
        return STATUS_INVALID_PARAMETER;
    *KeyHandle = nullptr;
    Registry &r = reg();
    std::shared_ptr<Key> base;
    std::vector<std::u16string> parts;
    std::lock_guard<std::mutex> hold(r.lock);
    ensure_roots_locked(r);
    NTSTATUS s = base_of(ObjectAttributes, &base, &parts);
    if (!NT_SUCCESS(s))
        return s;
    // An empty relative name leaves no last part to create, and parts.size() - 1 below would wrap.
    if (parts.empty())
        return STATUS_OBJECT_NAME_INVALID;
    std::shared_ptr<Key> parent = walk(base, parts, parts.size() - 1, false);
    if (parent == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    std::shared_ptr<Key> k = child_shared(parent.get(), parts.back());
    ULONG disposition = REG_OPENED_EXISTING_KEY;
    if (k == nullptr) {
        k = make_child(parent.get(), parts.back());
        k->is_volatile = (CreateOptions & REG_OPTION_VOLATILE) != 0;
        disposition = REG_CREATED_NEW_KEY;
        r.changes++;
    }
    if (Disposition != nullptr)
        *Disposition = disposition;
    *KeyHandle = open_handle(k, DesiredAccess);
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                                    KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation,
                                    ULONG Length, PULONG ResultLength)
{
    std::shared_ptr<Key> k;
    NTSTATUS s = key_of(KeyHandle, &k, nullptr);
    if (!NT_SUCCESS(s))
        return s;
    // Held until query_value has copied the value out, so a write from another thread cannot
    // change it halfway. The shared_ptr keeps the key valid even if the handle is closed
    // meanwhile.
    std::lock_guard<std::mutex> hold(reg().lock);
    auto it = k->values.find(upcase(value_name(ValueName)));
    if (it == k->values.end())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    return query_value(it->second, KeyValueInformationClass, KeyValueInformation, Length, ResultLength);
}

extern "C" NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG, ULONG Type, PVOID Data,
                                  ULONG DataSize)
{
    std::shared_ptr<Key> k;
    NTSTATUS s = key_of(KeyHandle, &k, nullptr);
    if (!NT_SUCCESS(s))
        return s;
    if (DataSize != 0 && Data == nullptr)
        return STATUS_INVALID_PARAMETER;
    Value v;
    v.name = value_name(ValueName);
    v.type = Type;
    if (DataSize)
        v.data.assign(static_cast<uint8_t *>(Data), static_cast<uint8_t *>(Data) + DataSize);
    std::lock_guard<std::mutex> hold(reg().lock);
    // Asked again under the lock: another thread may have deleted the key since key_of looked, and
    // the write would land in a key outside the tree.
    if (k->deleted)
        return STATUS_KEY_DELETED;
    k->values[upcase(v.name)] = v;
    reg().changes++;
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName)
{
    std::shared_ptr<Key> k;
    NTSTATUS s = key_of(KeyHandle, &k, nullptr);
    if (!NT_SUCCESS(s))
        return s;
    std::lock_guard<std::mutex> hold(reg().lock);
    if (k->values.erase(upcase(value_name(ValueName))) == 0)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    reg().changes++;
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS ZwDeleteKey(HANDLE KeyHandle)
{
    std::shared_ptr<Key> k;
    NTSTATUS s = key_of(KeyHandle, &k, nullptr);
    if (!NT_SUCCESS(s))
        return s;
    std::lock_guard<std::mutex> hold(reg().lock);
    if (!k->subkeys.empty())
        return STATUS_ACCESS_DENIED;  // keys with subkeys cannot be deleted
    // Refuses the root, which has no parent, and keys directly below it, such as REGISTRY, which
    // have no grandparent.
    if (k->parent == nullptr || k->parent->parent == nullptr)
        return STATUS_ACCESS_DENIED;
    k->deleted = true;
    k->parent->subkeys.erase(upcase(k->name));
    reg().changes++;
    return STATUS_SUCCESS;
}

// Index follows the order of upper-case names, not of creation, and adding or removing a subkey
// shifts those after it. A caller that deletes as it goes should ask for index 0 again or work
// downwards.
extern "C" NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
                                   PVOID KeyInformation, ULONG Length, PULONG ResultLength)
{
    if (KeyInformationClass != KeyBasicInformation)
        return STATUS_INVALID_PARAMETER;
    std::shared_ptr<Key> k;
    NTSTATUS s = key_of(KeyHandle, &k, nullptr);
    if (!NT_SUCCESS(s))
        return s;
    std::lock_guard<std::mutex> hold(reg().lock);
    if (Index >= k->subkeys.size())
        return STATUS_NO_MORE_ENTRIES;
    auto it = k->subkeys.begin();
    std::advance(it, Index);
    const std::u16string &name = it->second->name;
    ULONG fixed = offsetof(KEY_BASIC_INFORMATION, Name);
    ULONG needed = fixed + static_cast<ULONG>(name.size() * 2);
    if (ResultLength)
        *ResultLength = needed;
    if (Length < fixed || KeyInformation == nullptr)
        return STATUS_BUFFER_TOO_SMALL;
    auto *b = static_cast<KEY_BASIC_INFORMATION *>(KeyInformation);
    b->LastWriteTime.QuadPart = 0;
    b->TitleIndex = 0;
    // Set even when the name does not fit. It counts bytes, and readers need it because no
    // terminator is written.
    b->NameLength = static_cast<ULONG>(name.size() * 2);
    if (Length < needed)
        return STATUS_BUFFER_OVERFLOW;
    std::memcpy(b->Name, name.data(), name.size() * 2);
    return STATUS_SUCCESS;
}

// Values come in order of upper-case names, so the default value, with its empty name, is at index
// 0 when there is one.
extern "C" NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index,
                                        KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                        PVOID KeyValueInformation, ULONG Length, PULONG ResultLength)
{
    std::shared_ptr<Key> k;
    NTSTATUS s = key_of(KeyHandle, &k, nullptr);
    if (!NT_SUCCESS(s))
        return s;
    std::lock_guard<std::mutex> hold(reg().lock);
    if (Index >= k->values.size())
        return STATUS_NO_MORE_ENTRIES;
    auto it = k->values.begin();
    std::advance(it, Index);
    return query_value(it->second, KeyValueInformationClass, KeyValueInformation, Length, ResultLength);
}

extern "C" NTSTATUS ZwFlushKey(HANDLE KeyHandle)
{
    std::shared_ptr<Key> k;
    return key_of(KeyHandle, &k, nullptr);
}

// ---- RtlQueryRegistryValues ----

namespace {

// Stores a value straight into EntryContext in one of three shapes: strings into a UNICODE_STRING,
// other non-binary values of up to four bytes into a ULONG, and the rest into a buffer whose size
// the caller left in its first LONG.
NTSTATUS direct_store(PRTL_QUERY_REGISTRY_TABLE e, ULONG type, const void *data, ULONG length)
{
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        auto *us = static_cast<PUNICODE_STRING>(e->EntryContext);
        // the string without its terminator
        ULONG bytes = length;
        auto p = static_cast<const char16_t *>(data);
        if (type != REG_MULTI_SZ) {
            ULONG n = 0;
            // The bound is tested before p[n] is read, so data without a terminator stays within
            // length. For AB with its zero, length is 6, n stops at 2 and bytes is 4.
            while ((n + 1) * 2 <= length && p[n] != 0)
                ++n;
            bytes = n * 2;
        }
        // UNICODE_STRING lengths are 16 bits wide; this keeps the text and its two-byte terminator
        // within 65534.
        if (bytes > 65532)
            return STATUS_BUFFER_TOO_SMALL;
        if (us->Buffer == nullptr) {
            std::u16string text(p, bytes / 2);
            return make_unicode(us, text);
        }
        // The terminator needs room too: 4 bytes of text take a MaximumLength of 6.
        if (bytes + 2u > us->MaximumLength)
            return STATUS_BUFFER_TOO_SMALL;
        std::memcpy(us->Buffer, data, bytes);
        us->Buffer[bytes / 2] = 0;
        us->Length = static_cast<USHORT>(bytes);
        return STATUS_SUCCESS;
    }
    if (length <= sizeof(ULONG) && type != REG_BINARY) {
        ULONG v = 0;
        std::memcpy(&v, data, length);
        *static_cast<PULONG>(e->EntryContext) = v;
        return STATUS_SUCCESS;
    }
    // A negative number gives the capacity, so -16 means 16 bytes; a positive one means room for a
    // ULONG, and 0 means none. The data overwrites this number, so the caller has to set it again
    // before another query.
    LONG first = *static_cast<PLONG>(e->EntryContext);
    if (first > 0) {
        if (length > sizeof(ULONG))
            return STATUS_BUFFER_TOO_SMALL;
        std::memcpy(e->EntryContext, data, length);
        return STATUS_SUCCESS;
    }
    // Widened before the sign changes, because negating the lowest LONG in 32 bits would overflow.
    ULONG capacity = static_cast<ULONG>(-static_cast<int64_t>(first));
    if (length > capacity)
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(e->EntryContext, data, length);
    return STATUS_SUCCESS;
}

// Works out the size when the table gives 0. Strings are measured including their zero, so they
// must have one: AB gives (2 + 1) * 2 = 6.
ULONG default_length(ULONG type, const void *data, ULONG given)
{
    if (given != 0 || data == nullptr)
        return given;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        auto p = static_cast<const char16_t *>(data);
        ULONG n = 0;
        while (p[n] != 0)
            ++n;
        return (n + 1) * 2;
    }
    if (type == REG_DWORD)
        return 4;
    return 0;
}

}  // namespace

// Goes through the table until an entry has neither a routine nor the SUBKEY or DIRECT flag. The
// first failure ends the loop, and the handles are closed behind it. The registry lock is not held
// while a QueryRoutine runs, so a routine can make registry calls itself.
extern "C" NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable,
                                           PVOID Context, PVOID)
{
    if (QueryTable == nullptr)
        return STATUS_INVALID_PARAMETER;
    HANDLE top;
    NTSTATUS s = open_relative(RelativeTo, Path, KEY_READ, false, &top);
    if (!NT_SUCCESS(s))
        return s;
    HANDLE current = top;
    HANDLE sub = nullptr;
    NTSTATUS result = STATUS_SUCCESS;
    for (PRTL_QUERY_REGISTRY_TABLE e = QueryTable;
         e->QueryRoutine != nullptr || (e->Flags & (RTL_QUERY_REGISTRY_SUBKEY | RTL_QUERY_REGISTRY_DIRECT)) != 0;
         ++e) {
        // A subkey stays in force for the entries after it, until one with TOPKEY or another
        // SUBKEY goes back to the top. The old handle is closed here, as sub is about to be
        // reused.
        if (e->Flags & (RTL_QUERY_REGISTRY_TOPKEY | RTL_QUERY_REGISTRY_SUBKEY)) {
            if (sub != nullptr) {
                ZwClose(sub);
                sub = nullptr;
            }
            current = top;
        }
        if (e->Flags & RTL_QUERY_REGISTRY_SUBKEY) {
            UNICODE_STRING name;
            RtlInitUnicodeString(&name, e->Name);
            OBJECT_ATTRIBUTES oa;
            InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE, top, nullptr);
            s = ZwOpenKey(&sub, KEY_READ, &oa);
            if (!NT_SUCCESS(s)) {
                result = s;
                break;
            }
            current = sub;
            if (e->QueryRoutine == nullptr)
                continue;
        }
        if (e->Flags & RTL_QUERY_REGISTRY_NOVALUE) {
            if (e->QueryRoutine != nullptr) {
                s = e->QueryRoutine(e->Name, REG_NONE, nullptr, 0, Context, e->EntryContext);
                if (!NT_SUCCESS(s)) {
                    result = s;
                    break;
                }
            }
            continue;
        }
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, e->Name);
        ULONG needed = 0;
        std::vector<uint8_t> buf(256);
        s = ZwQueryValueKey(current, &name, KeyValuePartialInformation, buf.data(), static_cast<ULONG>(buf.size()),
                            &needed);
        if (s == STATUS_BUFFER_OVERFLOW || s == STATUS_BUFFER_TOO_SMALL) {
            // needed was filled by the first call, so the second try fits unless the value has
            // grown in between; in that case the last branch below ends the query.
            buf.resize(needed);
            s = ZwQueryValueKey(current, &name, KeyValuePartialInformation, buf.data(),
                                static_cast<ULONG>(buf.size()), &needed);
        }
        ULONG type;
        const void *data;
        ULONG length;
        if (NT_SUCCESS(s)) {
            auto *p = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION *>(buf.data());
            type = p->Type;
            data = p->Data;
            length = p->DataLength;
            if ((e->Flags & RTL_QUERY_REGISTRY_TYPECHECK) &&
                (e->DefaultType >> RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) != type) {
                result = STATUS_OBJECT_TYPE_MISMATCH;
                break;
            }
        } else if (s == STATUS_OBJECT_NAME_NOT_FOUND) {
            if (e->Flags & RTL_QUERY_REGISTRY_REQUIRED) {
                result = s;
                break;
            }
            // The mask cuts off the top bits, where the type check above finds the expected type.
            // REG_NONE means the entry has no default: it is passed over, and its EntryContext
            // stays as the caller set it.
            ULONG dtype = e->DefaultType & 0x00FFFFFF;
            if (dtype == REG_NONE)
                continue;
            type = dtype;
            data = e->DefaultData;
            length = default_length(dtype, e->DefaultData, e->DefaultLength);
            if (data == nullptr && length != 0)
                continue;
        } else {
            result = s;
            break;
        }
        if (e->Flags & RTL_QUERY_REGISTRY_DIRECT) {
            if (e->EntryContext == nullptr) {
                result = STATUS_INVALID_PARAMETER;
                break;
            }
            s = direct_store(e, type, data, length);
        } else {
            s = e->QueryRoutine(e->Name, type, const_cast<void *>(data), length, Context, e->EntryContext);
        }
        if (!NT_SUCCESS(s)) {
            result = s;
            break;
        }
        // Comes after the value was delivered, so a failed routine or store leaves it in place.
        // The result is ignored, as a default may have stood in for a missing value.
        if (e->Flags & RTL_QUERY_REGISTRY_DELETE)
            ZwDeleteValueKey(current, &name);
    }
    if (sub != nullptr)
        ZwClose(sub);
    ZwClose(top);
    return result;
}

extern "C" NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType,
                                          PVOID ValueData, ULONG ValueLength)
{
    HANDLE h;
    NTSTATUS s = open_relative(RelativeTo, Path, KEY_WRITE, false, &h);
    if (!NT_SUCCESS(s))
        return s;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, ValueName);
    s = ZwSetValueKey(h, &name, 0, ValueType, ValueData, ValueLength);
    ZwClose(h);
    return s;
}

extern "C" NTSTATUS RtlCheckRegistryKey(ULONG RelativeTo, PWSTR Path)
{
    HANDLE h;
    NTSTATUS s = open_relative(RelativeTo, Path, KEY_READ, false, &h);
    if (NT_SUCCESS(s))
        ZwClose(h);
    return s;
}

// Makes missing levels on the way, and succeeds as well when the key is already there.
extern "C" NTSTATUS RtlCreateRegistryKey(ULONG RelativeTo, PWSTR Path)
{
    HANDLE h;
    NTSTATUS s = open_relative(RelativeTo, Path, KEY_WRITE, true, &h);
    if (NT_SUCCESS(s))
        ZwClose(h);
    return s;
}

// ---- the file ----

extern "C" NTSTATUS CmLoadRegistryText(const char *Text, SIZE_T Length, ULONG *ErrorLine)
{
    // 0 tells the caller that a failure has no line to blame, such as a file that cannot be
    // opened.
    if (ErrorLine)
        *ErrorLine = 0;
    if (Text == nullptr && Length != 0)
        return STATUS_INVALID_PARAMETER;
    std::vector<Op> ops;
    NTSTATUS s = parse_text(Text, Length, &ops, ErrorLine);
    if (!NT_SUCCESS(s))
        return s;
    // The tree is locked and changed just when the whole text has parsed. The load counts as one
    // change, however many Ops it holds.
    Registry &r = reg();
    std::lock_guard<std::mutex> hold(r.lock);
    ensure_roots_locked(r);
    apply_locked(r, ops);
    r.changes++;
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS CmLoadRegistryFile(const char *Path, ULONG *ErrorLine)
{
    if (ErrorLine)
        *ErrorLine = 0;
    if (Path == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::ifstream in(Path, std::ios::binary);
    if (!in)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    return CmLoadRegistryText(text.data(), text.size(), ErrorLine);
}

// Returns malloc memory that the caller has to free. Null means that the key does not exist or
// memory ran out. A null RootPath saves the tree from its root.
extern "C" char *CmSaveRegistryText(PCWSTR RootPath)
{
    Registry &r = reg();
    std::string out = "Windows Registry Editor Version 5.00\n";
    {
        std::lock_guard<std::mutex> hold(r.lock);
        ensure_roots_locked(r);
        std::vector<std::u16string> names;
        std::shared_ptr<Key> start = r.root;
        if (RootPath != nullptr) {
            auto parts = split_path(RootPath);
            start = walk(r.root, parts, parts.size(), false);
            if (start == nullptr)
                return nullptr;
            // use the stored spelling of each level
            std::vector<std::u16string> spelled;
            // Climbs the parent pointers and inserts at the front, so the names end up in order
            // from REGISTRY down. The root itself has no name and is left out.
            for (Key *k = start.get(); k != nullptr && k != r.root.get(); k = k->parent)
                spelled.insert(spelled.begin(), k->name);
            names = spelled;
        }
        save_key(start.get(), names, out);
    }
    char *text = static_cast<char *>(std::malloc(out.size() + 1));
    if (text != nullptr)
        std::memcpy(text, out.c_str(), out.size() + 1);
    return text;
}

extern "C" NTSTATUS CmSaveRegistryFile(const char *Path, PCWSTR RootPath)
{
    if (Path == nullptr || *Path == '\0') {
        errno = EINVAL;
        return STATUS_INVALID_PARAMETER;
    }
    char *text = CmSaveRegistryText(RootPath);
    if (text == nullptr) {
        errno = ENOENT;
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // A temporary file of its own beside the file (mode 0600), written in
    // full and flushed, then renamed over it: readers see the old file or the
    // new one, never a part.
    std::string tmp = std::string(Path) + ".XXXXXX";
    // mkstemp writes the chosen name over the X characters, so tmp names the real file from here
    // on. Being in the same directory matters, as rename cannot cross file systems.
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        const int error = errno;
        std::free(text);
        errno = error;
        return error == ENOENT || error == ENOTDIR ? STATUS_OBJECT_PATH_NOT_FOUND : STATUS_ACCESS_DENIED;
    }
    size_t n = std::strlen(text);
    int error = fchmod(fd, 0600) == 0 ? 0 : errno;
    // write may accept part of the data, so done moves on by that much and the loop goes on from
    // there. A return of 0 is treated as a full disk, which keeps the loop from spinning.
    for (size_t done = 0; error == 0 && done < n;) {
        ssize_t w = write(fd, text + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            error = w < 0 ? errno : ENOSPC;
        else
            done += static_cast<size_t>(w);
    }
    // Flushed before the rename, so that a crash does not leave the final name on unwritten
    // contents.
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    // Closes the descriptor after a failure too, and keeps an earlier error in preference to its
    // own.
    if (close(fd) != 0 && error == 0)
        error = errno;
    std::free(text);
    if (error == 0 && std::rename(tmp.c_str(), Path) != 0)
        error = errno;
    if (error != 0) {
        // errno is set after unlink, because unlink may change it and callers should see the first
        // error.
        unlink(tmp.c_str());
        errno = error;
        return STATUS_IO_DEVICE_ERROR;
    }
    return STATUS_SUCCESS;
}

extern "C" ULONG CmRegistryChangeCount(VOID) { return reg().changes.load(); }

extern "C" VOID CmResetRegistry(VOID)
{
    Registry &r = reg();
    std::lock_guard<std::mutex> hold(r.lock);
    // Handles opened before the reset keep their old keys in memory, so the keys below the old
    // root are marked deleted first; otherwise those handles would go on working on a detached
    // tree.
    std::vector<Key *> stack{r.root.get()};
    while (!stack.empty()) {
        Key *x = stack.back();
        stack.pop_back();
        for (auto &c : x->subkeys) {
            c.second->deleted = true;
            stack.push_back(c.second.get());
        }
    }
    r.root = std::make_shared<Key>();
    ensure_roots_locked(r);
    r.changes++;
}
