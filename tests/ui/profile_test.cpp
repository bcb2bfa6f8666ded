// Profile files read as the programs read their INI settings: names without
// regard to case, trimming, the first section and key of a name, defaults,
// the integer parse, and values cut to the buffer and reported as cut.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ui/winbase.h"

namespace {

// Each test gets its own settings file in a new temporary directory. Read runs one string lookup
// against it and hands back the text, with the length and last error on request.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the six X's, so this has to be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/profile_test_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/Settings.ini";
        static const char kText[] = "\xEF\xBB\xBF[Global]\r\n"
                                    "SkinName = Velmora Blue  \r\n"
                                    "; Count=99\r\n"
                                    "  [ Actions ]\n"
                                    "Count=3\n"
                                    "0=Install\n"
                                    "0=Second\n"
                                    "Plus=+7\n"
                                    "Minus=-5\n"
                                    "Tail=12abc\n"
                                    "Letters=abc\n"
                                    "Empty=\n"
                                    "Blank=   \n"
                                    "Huge=99999999999\n"
                                    "Tiny=-99999999999\n"
                                    "Hex=0x10\n"
                                    "Caption=关于 Runvale\n"
                                    "Equals=a=b\n"
                                    "Nul=before\0after\n"
                                    "no equals sign here\n"
                                    "[actions]\n"
                                    "Late=1\n";
        // The length is passed because a plain C string would end at the NUL in "before\0after",
        // and the 1 taken off is the literal's own terminator. Binary mode keeps the mix of CRLF
        // and LF as written. The temporary stream closes at the end of the statement, so the text
        // is on disk before a test reads it.
        std::ofstream(path_, std::ios::binary) << std::string(kText, sizeof kText - 1);
    }
    void TearDown() override
    {
        // The file goes first, since rmdir removes only an empty directory.
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    // An empty file argument means the fixture's own file. The size must stay within the 256 bytes
    // of the local buffer.
    std::string Read(const char *section, const char *key, const char *fallback = "", DWORD size = 255,
                     DWORD *length = nullptr, DWORD *error = nullptr, const std::string &file = {})
    {
        // The old content exposes a call that writes nothing: a returned 0 would then not match
        // the seven characters of "garbage".
        char buffer[256] = "garbage";
        // A lookup that succeeds must set the error itself; a 12345 left standing fails the
        // comparison with ERROR_SUCCESS.
        SetLastError(12345);
        DWORD n = GetPrivateProfileString(section, key, fallback, buffer, size, file.empty() ? path_.c_str()
                                                                                              : file.c_str());
        if (length != nullptr)
            *length = n;
        if (error != nullptr)
            *error = GetLastError();
        // The returned count leaves out the terminating NUL, for cut values too: "Velmora Blu" in
        // 12 bytes gives 11.
        EXPECT_EQ(n, std::string(buffer).size());
        return buffer;
    }
    std::string dir_, path_;
};

// The fallback may be null, which reads as an empty default.
struct StringCase {
    const char *section, *key, *fallback, *value;
};

TEST_F(ProfileTest, StringsByNameWithoutRegardToCaseTrimmedOrTheDefault)
{
    const StringCase cases[] = {
        {"Global", "SkinName", "", "Velmora Blue"},   /* after the byte-order mark, blanks trimmed */
        {"GLOBAL", "skinname", "", "Velmora Blue"},   /* names without regard to case */
        {" Actions ", "Count", "", "3"},              /* section names trimmed */
        {"Global", "Count", "none", "none"},          /* a comment line is no key */
        {"Actions", "0", "", "Install"},              /* the first line of a key counts */
        {"Actions", "Late", "-", "-"},                /* only the first section of a name counts */
        {"Actions", "Caption", "", "关于 Runvale"},
        {"Actions", "Equals", "", "a=b"},
        {"Actions", "Nul", "", "before"},             /* a NUL byte ends the line */
        {"Actions", "Empty", "x", ""},                /* present and empty: not the default */
        {"Actions", "Missing", "fallback  ", "fallback"}, /* the default loses its trailing blanks */
        {"Nowhere", "Count", nullptr, ""},
        {"Actions", "no equals sign here", "-", "-"},
    };
    for (const StringCase &c : cases) {
        DWORD error = 0;
        EXPECT_EQ(Read(c.section, c.key, c.fallback, 255, nullptr, &error), c.value) << c.section << "/" << c.key;
        // Falling back to the default is still a success as long as the file exists; "Missing"
        // yields "fallback" with ERROR_SUCCESS.
        EXPECT_EQ(error, ERROR_SUCCESS) << c.key;
    }
}

TEST_F(ProfileTest, AMissingFileGivesTheDefaultAndSaysSo)
{
    DWORD error = 0;
    EXPECT_EQ(Read("Global", "SkinName", "Skin", 255, nullptr, &error, dir_ + "/absent.ini"), "Skin");
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    // A null section is refused outright: the file exists and a default is given, yet the result
    // is empty.
    EXPECT_EQ(Read(nullptr, "SkinName", "Skin", 255, nullptr, &error), "");
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
}

// The size counts the terminating NUL, so a value of n bytes needs n + 1.
struct CutCase {
    const char *key;
    DWORD size;
    const char *value;
    DWORD error;
};

TEST_F(ProfileTest, AValueCutToTheBufferIsReportedAsCut)
{
    // With size 6 there is room for five bytes of text: the first character of the caption takes
    // three, and the second would need six in all, so it is dropped whole.
    const CutCase cases[] = {
        {"SkinName", 13, "Velmora Blue", ERROR_SUCCESS}, /* 12 bytes fit exactly */
        {"SkinName", 12, "Velmora Blu", ERROR_MORE_DATA},
        {"SkinName", 1, "", ERROR_MORE_DATA},
        {"Caption", 4, "关", ERROR_MORE_DATA},  /* three bytes of the first character fit */
        {"Caption", 3, "", ERROR_MORE_DATA},    /* never half a character */
        {"Caption", 6, "关", ERROR_MORE_DATA},
    };
    for (const CutCase &c : cases) {
        DWORD length = 0, error = 0;
        // The key's first letter picks the section, so a new row whose key starts with S is looked
        // up in [Global].
        EXPECT_EQ(Read(c.key[0] == 'S' ? "Global" : "Actions", c.key, "", c.size, &length, &error), c.value)
            << c.key << " in " << c.size;
        EXPECT_EQ(error, c.error) << c.key << " in " << c.size;
    }
    // With size 0 there is no room even for a terminator, so the single byte must stay as it was.
    char untouched = 'x';
    EXPECT_EQ(GetPrivateProfileString("Global", "SkinName", "", &untouched, 0, path_.c_str()), 0u);
    EXPECT_EQ(untouched, 'x');
}

// The default of -1 separates two outcomes: "Letters" has text without digits and gives 0, while
// "Empty" and "Blank" have no text and give the default. "0x10" stops at the x and gives 0, and
// numbers out of range stop at the int limits instead of wrapping.
TEST_F(ProfileTest, NumbersTakeTheirSignAndDigitsUpToTheFirstOtherCharacter)
{
    const struct {
        const char *key;
        int value;
    } cases[] = {
        {"Count", 3},    {"Plus", 7},         {"Minus", -5},       {"Tail", 12},    {"Letters", 0},
        {"Empty", -1},   {"Blank", -1},       {"Missing", -1},     {"Hex", 0},      {"Huge", INT_MAX},
        {"Tiny", INT_MIN},
    };
    // The cast makes the result signed, so that -5 and the default -1 compare as written.
    for (const auto &c : cases)
        EXPECT_EQ(static_cast<int>(GetPrivateProfileInt("Actions", c.key, -1, path_.c_str())), c.value) << c.key;
    EXPECT_EQ(static_cast<int>(GetPrivateProfileInt("Actions", "Count", -1, (dir_ + "/absent.ini").c_str())), -1);
}

} // namespace
