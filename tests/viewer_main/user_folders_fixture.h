#pragma once
// The viewer's per-user folders for one test: its data (XDG_DATA_HOME) and
// settings (XDG_CONFIG_HOME) below a fresh folder, removed with the object.
#include <cstdlib>
#include <string>

#include "temp_folder.h"

namespace windowtest {

class UserFolders {
public:
    explicit UserFolders(const std::string &prefix) : folder_(prefix)
    {
        setenv("XDG_DATA_HOME", (folder_.path() + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder_.path() + "/config").c_str(), 1);
    }
    const std::string &path() const { return folder_.path(); }

private:
    orvtest::TempFolder folder_;
};

}  // namespace windowtest
