// What the launcher accepts before anything starts: command lines split by
// the platform's rules, paths kept inside the CD's folder (symbolic links
// followed), the addresses the desktop may open, and the program's folder
// taken from its own file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "launch_rules.h"
#include "launcher_app.h"
#include "temp_folder.h"

namespace {

using Tokens = std::vector<std::string>;

TEST(CommandLine, SplitsOnceIntoTheProgramAndItsArguments)
{
    // Backslashes are special just before a quote: four of them and a quote give two backslashes
    // and open a quoted part, while the two in front of a plain b stay two. A doubled quote inside
    // quotes gives one quote. An empty line gives no tokens, but a bare pair of quotes gives one
    // empty token.
    const struct {
        const char *line;
        Tokens tokens;
    } cases[] = {
        {"setup.exe /s", {"setup.exe", "/s"}},
        {"  setup.exe   ", {"setup.exe"}},
        {"\"Setup Files\\setup.exe\" /s \"two words\"", {"Setup Files\\setup.exe", "/s", "two words"}},
        {"Setup Files\\setup.exe /s", {"Setup", "Files\\setup.exe", "/s"}},
        {"\"Setup Files\\\" /s", {"Setup Files\\", "/s"}}, /* no escapes in the program's name */
        {"x a\\\"b \"c d\"e", {"x", "a\"b", "c de"}},
        {"x \"a\"\"b\"", {"x", "a\"b"}},
        {"x a\\\\\\\\\"b c\"", {"x", "a\\\\b c"}},
        {"x a\\\\b \"\"", {"x", "a\\\\b", ""}},
        {"x\t$HOME;rm `id`", {"x", "$HOME;rm", "`id`"}},
        {"\"unterminated program", {"unterminated program"}},
        {"\"\"", {""}},
        {"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(runvale::SplitCommandLine(c.line), c.tokens) << c.line;
}

// Lays out a small CD folder beside folders that are not part of it, with links that stay inside
// and links that lead out, so a test can compare an answer with the real place.
class InsideFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        cd_ = base_ + "/CD ROM";
        // mkdir makes one level, so the CD's folder has to come first in the list.
        for (const std::string &folder :
             {cd_, cd_ + "/Setup Files", cd_ + "/Drivers", base_ + "/outside", base_ + "/CD ROM2"})
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        std::ofstream(cd_ + "/Setup Files/setup.exe") << "x";
        std::ofstream(base_ + "/outside/prog") << "x";
        // Its path begins with the whole text of cd_, so a check that compares beginnings without
        // the following slash would take it for a file of the CD.
        std::ofstream(base_ + "/CD ROM2/setup.exe") << "x";
        /* A sibling folder whose name begins with the medium's. */
        ASSERT_EQ(symlink("../CD ROM2", (cd_ + "/Sibling").c_str()), 0);
        // A relative target is read from the folder that holds the link, here cd_ itself.
        ASSERT_EQ(symlink("Setup Files/setup.exe", (cd_ + "/inner.exe").c_str()), 0);
        ASSERT_EQ(symlink((base_ + "/outside/prog").c_str(), (cd_ + "/leave.exe").c_str()), 0);
        ASSERT_EQ(symlink("../outside", (cd_ + "/Escape").c_str()), 0);
        /* The CD's folder itself reached through a link. */
        ASSERT_EQ(symlink(cd_.c_str(), (base_ + "/mounted").c_str()), 0);
    }
    orvtest::TempFolder temp_{"runvale rules "};
    // base_ is initialised from temp_, so it must stay declared after it.
    const std::string base_ = temp_.path();
    std::string cd_;
};

// Expected paths are spelt from cd_ even when the folder is given as "mounted": the result names
// the real file, with links in the folder and in the relative part both resolved. An empty
// relative path yields the folder itself, and a missing file is refused like one outside.
TEST_F(InsideFolder, PathsResolveInsideTheFolderOrAreRefused)
{
    const std::string setup = cd_ + "/Setup Files/setup.exe";
    const struct {
        const char *relative;
        std::string resolved; /* empty: refused */
    } cases[] = {
        {"Setup Files\\setup.exe", setup},
        {"Setup Files/setup.exe", setup},
        {"./Setup Files//setup.exe", setup},
        {"inner.exe", setup},                      /* a link that stays inside */
        {"Drivers", cd_ + "/Drivers"},
        {"", cd_},
        {"leave.exe", ""},                         /* a link that leaves */
        {"Escape\\prog", ""},
        {"Sibling\\setup.exe", ""},
        {"Sibling", ""},
        {"..\\outside\\prog", ""},
        {"Setup Files/../Setup Files/setup.exe", ""}, /* no ".." part at all */
        {"/usr/bin/true", ""},
        {"\\\\server\\share\\x.exe", ""},
        {"C:\\Windows\\notepad.exe", ""},
        {"c:setup.exe", ""},
        {"missing.exe", ""},
    };
    for (const std::string &folder : {cd_, base_ + "/mounted"})
        for (const auto &c : cases)
            EXPECT_EQ(runvale::ResolveInsideFolder(folder, c.relative), c.resolved) << c.relative << " in " << folder;
}

// The scheme is compared without regard to case, and something must follow it. A leading space or
// dash, or a line break further on, refuses text that has a web address in it.
TEST(Addresses, OnlyWebAndMailAddressesOpen)
{
    const struct {
        const char *address;
        bool opens;
    } cases[] = {
        {"http://velmora.example/suite", true},
        {"HTTPS://velmora.example/", true},
        {"mailto:support@velmora.example", true},
        {"http://", false},
        {"mailto:", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://velmora.example/", false},
        {"Setup\\install.sh", false},
        {"/usr/bin/xterm", false},
        {"-http://x", false},
        {" http://x", false},
        {"http://x\nhttp://y", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(runvale::IsOpenableAddress(c.address), c.opens) << c.address;
}

TEST_F(InsideFolder, TheProgramFolderIsThatOfTheProgramsOwnFile)
{
    /* A program started through a link lives where the link leads. */
    ASSERT_EQ(symlink((cd_ + "/Setup Files/setup.exe").c_str(), (base_ + "/outside/Runvale").c_str()), 0);
    EXPECT_EQ(ProgramFolder((base_ + "/outside/Runvale").c_str()), cd_ + "/Setup Files");
    char self[4096];
    // readlink adds no terminator and returns the length, so the string below is built from that
    // count.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    std::string exe(self, static_cast<size_t>(n));
    EXPECT_EQ(ProgramFolder(), exe.substr(0, exe.rfind('/')));
    EXPECT_EQ(ProgramFolder((base_ + "/missing").c_str()), "");
}

} // namespace
