// The shared library exports exactly the names of its interface.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>

#include "elf_exports.h"
#include "orv_build_paths.h"

namespace {

// Reads one name a line, skipping empty lines and those starting with '#'. A file that cannot be
// opened gives an empty set, which the count of 40 in EveryNameResolves catches.
std::set<std::string> expected_exports()
{
    std::ifstream in(ORVSAM_EXPORT_LIST);
    std::set<std::string> names;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            names.insert(line);
    return names;
}

TEST(OrvSamExports, EveryNameResolves)
{
    // RTLD_NOW makes an unresolved symbol fail the load here instead of at a later call.
    void *lib = dlopen(ORVSAM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto names = expected_exports();
    // DllUnload, 17 SCALER_ routines, 21 stretch and shrink routines, and the
    // driver's entry routine.
    ASSERT_EQ(names.size(), 40u);
    for (const auto &name : names)
        EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
    dlclose(lib);
}

TEST(OrvSamExports, NothingElseIsExported)
{
    // Looking names up with dlsym cannot reveal extra ones, so the library's own export list is
    // compared with the expected set in both directions.
    auto exported = orvtest::elf_defined_exports(ORVSAM_LIBRARY);
    auto expected = expected_exports();
    for (const auto &name : exported)
        EXPECT_TRUE(expected.count(name)) << "unexpected export " << name;
    for (const auto &name : expected)
        EXPECT_TRUE(exported.count(name)) << "missing export " << name;
}

TEST(OrvSamExports, LoadAndUnloadSucceed)
{
    void *lib = dlopen(ORVSAM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using Entry = int32_t (*)(void *, void *);
    using Unload = int32_t (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(lib, "DriverEntry"));
    auto unload = reinterpret_cast<Unload>(dlsym(lib, "DllUnload"));
    // Both pointers are checked before either is called, because calling a null function pointer
    // would crash the whole test program.
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(unload, nullptr);
    EXPECT_EQ(entry(nullptr, nullptr), 0); // STATUS_SUCCESS
    EXPECT_EQ(unload(), 0);
    dlclose(lib);
}

} // namespace
