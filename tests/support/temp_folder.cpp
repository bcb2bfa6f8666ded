/*
 * Makes a uniquely named folder with mkdtemp on construction and deletes the whole tree on
 * destruction, so the folder lives as long as the object.
 */
#include "temp_folder.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace orvtest {

TempFolder::TempFolder(const std::string &prefix)
{
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("cannot make a folder " + pattern);
    path_ = name.data();
}

TempFolder::~TempFolder()
{
    std::error_code ignored; /* links inside are removed, never followed */
    std::filesystem::remove_all(path_, ignored);
}

} // namespace orvtest
