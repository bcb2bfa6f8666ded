// The registry: key and value calls, RtlQueryRegistryValues, the text file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "kernel/user.h"
#include "kernel/wdm.h"

namespace {

const char16_t kServices[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services";

// Opens or creates a key by its absolute path and gives null for any failure, so callers that need
// the status must make the call themselves. The caller closes the handle. When creating, the
// parent key must already exist.
HANDLE open_key(const std::u16string &path, bool create = false, ULONG *disposition = nullptr)
{
    UNICODE_STRING name;
    std::u16string copy = path;
    // The UNICODE_STRING only points at the characters, so copy has to live until the Zw call has
    // returned.
    RtlInitUnicodeString(&name, copy.c_str());
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE h = nullptr;
    NTSTATUS s = create ? ZwCreateKey(&h, KEY_ALL_ACCESS, &oa, 0, nullptr, REG_OPTION_NON_VOLATILE, disposition)
                        : ZwOpenKey(&h, KEY_READ, &oa);
    return NT_SUCCESS(s) ? h : nullptr;
}

NTSTATUS set_dword(HANDLE key, const char16_t *name, ULONG value)
{
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, name);
    return ZwSetValueKey(key, &n, 0, REG_DWORD, &value, sizeof value);
}

NTSTATUS set_string(HANDLE key, const char16_t *name, const std::u16string &text)
{
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, name);
    std::u16string data = text;
    // The size is in bytes and takes in the terminator, which data() is guaranteed to have after
    // the last character: "capture" gives (7 + 1) * 2 = 16.
    return ZwSetValueKey(key, &n, 0, REG_SZ, data.data(), static_cast<ULONG>((data.size() + 1) * 2));
}

// The registry is one store for the whole process. Emptying it on both sides keeps keys from
// leaking between tests and into whatever runs next.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { CmResetRegistry(); }
    void TearDown() override { CmResetRegistry(); }
};

TEST_F(Registry, CreateOpenSetAndQuery)
{
    ULONG disposition = 0;
    HANDLE svc = open_key(std::u16string(kServices) + u"\\OrvMini", true, &disposition);
    ASSERT_NE(svc, nullptr);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    ZwClose(svc);
    // The same path in other letter case must find the existing key, so the disposition changes
    // from created to opened.
    svc = open_key(std::u16string(kServices) + u"\\ORVMINI", true, &disposition);
    ASSERT_NE(svc, nullptr);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    // a missing parent is not created
    EXPECT_EQ(open_key(std::u16string(kServices) + u"\\Missing\\Deeper", true), nullptr);

    // a subkey relative to an open key
    UNICODE_STRING sub;
    RtlInitUnicodeString(&sub, u"Settings");
    OBJECT_ATTRIBUTES oa;
    // With svc as the root the name is relative and has no leading backslash.
    InitializeObjectAttributes(&oa, &sub, OBJ_CASE_INSENSITIVE, svc, nullptr);
    HANDLE settings;
    ASSERT_EQ(ZwCreateKey(&settings, KEY_ALL_ACCESS, &oa, 0, nullptr, 0, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(set_dword(settings, u"Video Standard", 2), STATUS_SUCCESS);
    ASSERT_EQ(set_string(settings, u"CreatefileName", u"\\\\.\\x"), STATUS_SUCCESS);

    // full information in a buffer of data size + name length + 24 bytes
    UNICODE_STRING name;
    // The query uses lower case while the value was set in mixed case: the lookup ignores case,
    // but the name that comes back must be the stored spelling.
    RtlInitUnicodeString(&name, u"video standard");
    // 4 + 28 + 24 = 56 bytes. The fixed fields before the name take 20, the name ends at 48 and
    // the data at 52, so 4 bytes are left for aligning the data.
    std::vector<UCHAR> buf(sizeof(ULONG) + name.Length + 24);
    ULONG length = 0;
    ASSERT_EQ(ZwQueryValueKey(settings, &name, KeyValueFullInformation, buf.data(), static_cast<ULONG>(buf.size()),
                              &length),
              STATUS_SUCCESS);
    auto *full = reinterpret_cast<KEY_VALUE_FULL_INFORMATION *>(buf.data());
    EXPECT_EQ(full->Type, REG_DWORD);
    EXPECT_EQ(full->DataLength, 4u);
    EXPECT_EQ(full->DataOffset % 4, 0u);
    EXPECT_EQ(*reinterpret_cast<ULONG *>(buf.data() + full->DataOffset), 2u);
    EXPECT_EQ(std::u16string(full->Name, full->NameLength / 2), u"Video Standard");  // as it was written

    // too small for the fixed part, then for the data
    UCHAR tiny[4];
    EXPECT_EQ(ZwQueryValueKey(settings, &name, KeyValuePartialInformation, tiny, sizeof tiny, &length),
              STATUS_BUFFER_TOO_SMALL);
    // Even on failure the call reports the size a retry needs: the fixed part plus the 4 data
    // bytes.
    EXPECT_EQ(length, offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + 4);
    // Room for the fixed part and 2 of the 4 data bytes. This is an overflow rather than too
    // small: the fixed fields are filled in, so DataLength can be read.
    UCHAR partial[offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + 2];
    EXPECT_EQ(ZwQueryValueKey(settings, &name, KeyValuePartialInformation, partial, sizeof partial, &length),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION *>(partial)->DataLength, 4u);

    UNICODE_STRING missing;
    RtlInitUnicodeString(&missing, u"Brightness");
    EXPECT_EQ(ZwQueryValueKey(settings, &missing, KeyValuePartialInformation, buf.data(),
                              static_cast<ULONG>(buf.size()), &length),
              STATUS_OBJECT_NAME_NOT_FOUND);
    ZwClose(settings);
    ZwClose(svc);
}

// Reads one DWORD through a direct query that falls back to zero. The three possible outcomes can
// be told apart by the result: the stored value, 0 when the key exists without the value, or the
// caller's preset when nothing was written.
ULONG dword_of(const char16_t *path, const char16_t *value, ULONG preset, NTSTATUS *status)
{
    ULONG zero = 0;
    ULONG out = preset;
    // The second entry stays all zero and ends the table.
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
    table[0].Name = const_cast<PWSTR>(value);
    table[0].EntryContext = &out;
    table[0].DefaultType = REG_DWORD;
    table[0].DefaultData = &zero;
    table[0].DefaultLength = sizeof zero;
    *status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path, table, nullptr, nullptr);
    return out;
}

TEST_F(Registry, QueryRegistryValuesDirectWithDefaults)
{
    HANDLE svc = open_key(std::u16string(kServices) + u"\\OrvMini", true);
    set_dword(svc, u"WHQLSSRegisterEnable", 1);
    set_string(svc, u"Name", u"capture");
    NTSTATUS s;
    std::u16string path = std::u16string(kServices) + u"\\OrvMini";
    // The preset 7 differs from both the stored 1 and the default 0, so a query that wrote nothing
    // would show.
    EXPECT_EQ(dword_of(path.c_str(), u"WHQLSSRegisterEnable", 7, &s), 1u);
    EXPECT_EQ(s, STATUS_SUCCESS);
    EXPECT_EQ(dword_of(path.c_str(), u"WHQLBadStillFormatEnable", 7, &s), 0u);  // the default
    EXPECT_EQ(s, STATUS_SUCCESS);
    // Here the key itself is missing. The default covers only a missing value, so the status has
    // to report the failure.
    dword_of((std::u16string(kServices) + u"\\Nowhere").c_str(), u"X", 7, &s);
    EXPECT_EQ(s, STATUS_OBJECT_NAME_NOT_FOUND);

    // a required value that is missing, and a string stored directly
    UNICODE_STRING text{0, 0, nullptr};
    RTL_QUERY_REGISTRY_TABLE table[3] = {};
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
    table[0].Name = const_cast<PWSTR>(u"Name");
    // A string with a null buffer asks the query to allocate one, which must be released with
    // RtlFreeUnicodeString.
    table[0].EntryContext = &text;
    // Required turns a missing value into an error instead of leaving the entry untouched.
    table[1].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
    table[1].Name = const_cast<PWSTR>(u"Absent");
    ULONG sink = 0;
    table[1].EntryContext = &sink;
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"OrvMini", table, nullptr, nullptr),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // The entries are handled in order, so the string from the first is already delivered when the
    // second fails, and it still has to be freed.
    ASSERT_NE(text.Buffer, nullptr);
    EXPECT_EQ(std::u16string(text.Buffer, text.Length / 2), u"capture");
    RtlFreeUnicodeString(&text);

    // a string too long for the caller's buffer
    WCHAR small[4];
    // The buffer holds 8 bytes, while the seven characters of "capture" need 14 even without a
    // terminator.
    UNICODE_STRING fixed{0, sizeof small, small};
    RTL_QUERY_REGISTRY_TABLE one[2] = {};
    one[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
    one[0].Name = const_cast<PWSTR>(u"Name");
    one[0].EntryContext = &fixed;
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"OrvMini", one, nullptr, nullptr),
              STATUS_BUFFER_TOO_SMALL);
    ZwClose(svc);
}

// Covers the forms the loader has to accept: a comment, a short dword, escaped quotes and
// backslashes, the unnamed value, hex data continued on a second line, and typed hex. The last
// section names a key whose parent "Current" has no section of its own, so the loader must create
// the levels between.
const char kFixture[] =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "; the capture device\n"
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000\\Settings]\n"
    "\"Video Standard\"=dword:00000002\n"
    "\"Board Type\"=dword:0\n"
    "\"Path\"=\"C:\\\\drivers\\\\\\\"x\\\"\"\n"
    "@=\"unnamed\"\n"
    "\"Blob\"=hex:00,01,fe,\\\n"
    "  ff\n"
    "\"Lines\"=hex(1):41,00,0a,00,42,00,00,00\n"
    "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000\\Settings\\Current\\Decoder]\n"
    "\"Decoder Type\"=dword:00000005\n";

TEST_F(Registry, TextRoundTrip)
{
    ULONG line = 99;
    ASSERT_EQ(CmLoadRegistryText(kFixture, sizeof kFixture - 1, &line), STATUS_SUCCESS);
    EXPECT_EQ(line, 0u);
    const char16_t *settings =
        u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}"
        u"\\0000\\Settings";
    NTSTATUS s;
    EXPECT_EQ(dword_of(settings, u"Video Standard", 0, &s), 2u);
    EXPECT_EQ(s, STATUS_SUCCESS);

    // The text comes from malloc and belongs to the caller, hence the copy into a string and the
    // std::free.
    char *first = CmSaveRegistryText(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class");
    ASSERT_NE(first, nullptr);
    std::string saved = first;
    std::free(first);
    EXPECT_NE(saved.find("\"Path\"=\"C:\\\\drivers\\\\\\\"x\\\"\""), std::string::npos) << saved;
    // This string was loaded in its hex(1) form and must be written that way again, not as quoted
    // text.
    EXPECT_NE(saved.find("\"Lines\"=hex(1):41,00,0a,00,42,00,00,00"), std::string::npos) << saved;
    EXPECT_NE(saved.find("@=\"unnamed\""), std::string::npos);
    // The dword was loaded as a single 0 and is written with all eight digits, so saved text may
    // differ from the text loaded.
    EXPECT_NE(saved.find("\"Board Type\"=dword:00000000"), std::string::npos);

    // into an empty registry through a file, and out again: the same text
    char path[] = "/tmp/orv_registry_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(CmSaveRegistryFile(path, nullptr), STATUS_SUCCESS);
    CmResetRegistry();
    // Proves the registry is empty before the file is loaded, so the match below can come only
    // from the file. Preset and default are both 0 here; the status is what tells.
    EXPECT_EQ(dword_of(settings, u"Video Standard", 0, &s), 0u);
    EXPECT_EQ(s, STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(CmLoadRegistryFile(path, &line), STATUS_SUCCESS);
    std::remove(path);
    char *second = CmSaveRegistryText(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class");
    ASSERT_NE(second, nullptr);
    // Comparing whole texts also requires the order of keys and values to survive a save and load.
    EXPECT_EQ(saved, std::string(second));
    std::free(second);
    EXPECT_EQ(CmLoadRegistryFile("/nonexistent/orv.reg", &line), STATUS_OBJECT_NAME_NOT_FOUND);
}

// The file the host keeps: private to the user, replaced whole, and saved
// only when something changed.
TEST_F(Registry, SavedFileIsPrivateAndReplacedWhole)
{
    char dir[] = "/tmp/orv_hive_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/machine.reg";
    {
        // An older file with wider permissions stands in the way, so the check of the mode below
        // fails if saving merely writes into the existing file and keeps its mode.
        std::FILE *old = std::fopen(path.c_str(), "w");
        ASSERT_NE(old, nullptr);
        std::fputs("an older file, readable by everyone\n", old);
        std::fclose(old);
        chmod(path.c_str(), 0644);
    }
    // Only the difference between two counts is used, so changes made by earlier tests do not
    // matter.
    const ULONG before = CmRegistryChangeCount();
    HANDLE key = open_key(std::u16string(kServices) + u"\\OrvTest", true);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(set_dword(key, u"Value", 7), STATUS_SUCCESS);
    const ULONG after = CmRegistryChangeCount();
    EXPECT_EQ(after - before, 2u);  // the key and the value
    ZwClose(key);

    ASSERT_EQ(CmSaveRegistryFile(path.c_str(), u"\\Registry\\Machine"), STATUS_SUCCESS);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(CmRegistryChangeCount(), after);  // saving changes nothing
    // Without this reset the 7 read below could be the value still in memory rather than the one
    // from the file.
    CmResetRegistry();
    ASSERT_EQ(CmLoadRegistryFile(path.c_str(), nullptr), STATUS_SUCCESS);
    NTSTATUS s;
    EXPECT_EQ(dword_of((std::u16string(kServices) + u"\\OrvTest").c_str(), u"Value", 0, &s), 7u);
    // nothing but the file is left in the folder
    std::remove(path.c_str());
    // rmdir refuses a folder that is not empty, so its success shows that saving left no second
    // file beside the one just removed.
    EXPECT_EQ(rmdir(dir), 0) << "a temporary file was left behind";
    // a folder that does not exist: refused, nothing written
    EXPECT_EQ(CmSaveRegistryFile("/nonexistent/orv/machine.reg", nullptr), STATUS_OBJECT_PATH_NOT_FOUND);
}

// Lines take effect in order. Key A gets x and y and then loses x, while B goes together with its
// subkey C, although only B is named in the deletion.
TEST_F(Registry, DeletionLines)
{
    const char text[] =
        "[HKLM\\Software\\Orv\\A]\n\"x\"=dword:1\n\"y\"=dword:2\n[HKLM\\Software\\Orv\\B\\C]\n"
        "[HKLM\\Software\\Orv\\A]\n\"x\"=-\n[-HKLM\\Software\\Orv\\B]\n";
    ASSERT_EQ(CmLoadRegistryText(text, sizeof text - 1, nullptr), STATUS_SUCCESS);
    NTSTATUS s;
    EXPECT_EQ(dword_of(u"\\Registry\\Machine\\Software\\Orv\\A", u"x", 9, &s), 0u);  // gone: default
    EXPECT_EQ(dword_of(u"\\Registry\\Machine\\Software\\Orv\\A", u"y", 9, &s), 2u);
    EXPECT_EQ(open_key(u"\\Registry\\Machine\\Software\\Orv\\B"), nullptr);
}

// A text the loader must refuse, with the number of the offending line, counted from 1.
struct BadText {
    const char *text;
    ULONG line;
};

class RegistryParser : public Registry, public ::testing::WithParamInterface<BadText> {};

TEST_P(RegistryParser, RefusesAndChangesNothing)
{
    ULONG line = 0;
    const char *text = GetParam().text;
    EXPECT_EQ(CmLoadRegistryText(text, std::strlen(text), &line), STATUS_DATA_ERROR);
    EXPECT_EQ(line, GetParam().line);
    EXPECT_EQ(open_key(u"\\Registry\\Machine\\Software\\Good"), nullptr);
}

// Among the cases are nine digits for a dword, which holds eight, a value before any section, and
// a continuation with nothing after it, which is reported on the line where it stands.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryParser,
    ::testing::Values(BadText{"[HKLM\\Software\\Good]\n\"a\"=dword:123456789\n", 2},
                      BadText{"[HKLM\\Software\\Good]\n\"a\"=dword:xyz\n", 2},
                      BadText{"\"a\"=dword:1\n", 1},
                      BadText{"[HKLM\\Software\\Good]\n\"a=\"x\"\n", 2},
                      BadText{"[HKLM\\Software\\Good]\n\"a\"=\"unterminated\n", 2},
                      BadText{"[HKLM\\Software\\Good]\n\"a\"=hex:1,,2\n", 2},
                      BadText{"[HKLM\\Software\\Good]\n\"a\"=hex:123\n", 2},
                      BadText{"[HKLM\\Software\\Good]\n\"a\"=hex(zz):00\n", 2},
                      BadText{"[HKEY_NOWHERE\\Software\\Good]\n", 1},
                      BadText{"[HKLM\\Software\\Good\n", 1},
                      BadText{"[HKLM\\Software\\Good]\nrubbish\n", 2},
                      BadText{"[HKLM\\Software\\Good]\n\"a\"=hex:00,\\\n", 2},
                      BadText{"[HKLM\\Software\\Good]\n\"a\\q\"=dword:1\n", 2}));

// Crosses the two interfaces in both directions: text loaded on the kernel side is read through
// the Reg calls, then a value set through them is read back by the kernel's query.
TEST_F(Registry, ProgramSideReadsText)
{
    const char text[] =
        "[HKLM\\System\\CurrentControlSet\\Services\\Class\\{x}\\0000\\Events\\ButtonPressed]\n"
        "\"GUID\"=\"{A6C5A715-8C6E-11D2-977A-0000F87A926F}\"\n\"LaunchApplications\"=\"Scanner App\"\n";
    ASSERT_EQ(CmLoadRegistryText(text, sizeof text - 1, nullptr), STATUS_SUCCESS);
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "System\\CurrentControlSet\\Services\\Class\\{x}\\0000\\Events\\ButtonPressed", 0,
                            KEY_READ, &key),
              static_cast<LSTATUS>(ERROR_SUCCESS));
    char value[260];
    DWORD size = sizeof value;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "LaunchApplications", nullptr, &type, reinterpret_cast<BYTE *>(value), &size),
              static_cast<LSTATUS>(ERROR_SUCCESS));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_STREQ(value, "Scanner App");
    // The size counts the terminator: 11 characters and 1.
    EXPECT_EQ(size, 12u);
    size = 3;
    EXPECT_EQ(RegQueryValueExA(key, "GUID", nullptr, nullptr, reinterpret_cast<BYTE *>(value), &size),
              static_cast<LSTATUS>(ERROR_MORE_DATA));
    // The buffer was offered as 3 bytes. The size is replaced by what the value needs, 38
    // characters and a terminator.
    EXPECT_EQ(size, 39u);
    EXPECT_EQ(RegQueryValueExA(key, "Nope", nullptr, nullptr, reinterpret_cast<BYTE *>(value), &size),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    RegCloseKey(key);
    HKEY missing;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Nope", 0, KEY_READ, &missing),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    HKEY made;
    DWORD disposition = 0;
    // Unlike ZwCreateKey above, this call creates the missing parents as well.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orv\\Deep\\Er", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &made, &disposition),
              static_cast<LSTATUS>(ERROR_SUCCESS));
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    const char data[] = "hello";
    EXPECT_EQ(RegSetValueExA(made, "Text", 0, REG_SZ, reinterpret_cast<const BYTE *>(data), sizeof data),
              static_cast<LSTATUS>(ERROR_SUCCESS));
    RegCloseKey(made);
    NTSTATUS s;
    UNICODE_STRING out{0, 0, nullptr};
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
    table[0].Name = const_cast<PWSTR>(u"Text");
    table[0].EntryContext = &out;
    s = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\Software\\Orv\\Deep\\Er", table,
                               nullptr, nullptr);
    ASSERT_EQ(s, STATUS_SUCCESS);
    // The 6 bytes set as 8-bit text come back as 16-bit characters, so the value is converted
    // between the two interfaces. Length is in bytes and leaves out the terminator.
    EXPECT_EQ(std::u16string(out.Buffer, out.Length / 2), u"hello");
    RtlFreeUnicodeString(&out);
}

}  // namespace
