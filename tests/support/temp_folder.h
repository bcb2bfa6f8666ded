#pragma once
// A fresh folder under /tmp for one test (its name may hold blanks, as the
// folders of users do), removed with all it holds when the object goes.
#include <string>

namespace orvtest {

class TempFolder {
public:
    // "/tmp/<prefix>XXXXXX"; throws when it cannot be made.
    explicit TempFolder(const std::string &prefix);
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

} // namespace orvtest
