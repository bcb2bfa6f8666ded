// The shared library exports exactly the names of its interface.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <set>
#include <string>

#include "elf_exports.h"
#include "orv_build_paths.h"

namespace {

// Compares the library's exports with the export list in both directions: one test resolves each
// listed name in the loaded library, the other matches the list against the names read from the
// ELF file. Both use this reader, which skips empty lines and lines starting with #.
std::set<std::string> expected_exports()
{
    std::ifstream in(ORVPIPE_EXPORT_LIST);
    std::set<std::string> names;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            names.insert(line);
    return names;
}

TEST(OrvPipeExports, EveryNameResolves)
{
    void *lib = dlopen(ORVPIPE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto names = expected_exports();
    // A list file that cannot be opened gives an empty set, and the loop below would then pass
    // without checking anything.
    ASSERT_GT(names.size(), 100u);
    for (const auto &name : names)
        EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
    dlclose(lib);
}

TEST(OrvPipeExports, NothingElseIsExported)
{
    auto exported = orvtest::elf_defined_exports(ORVPIPE_LIBRARY);
    auto expected = expected_exports();
    for (const auto &name : exported)
        EXPECT_TRUE(expected.count(name)) << "unexpected export " << name;
    for (const auto &name : expected)
        EXPECT_TRUE(exported.count(name)) << "missing export " << name;
}

} // namespace
