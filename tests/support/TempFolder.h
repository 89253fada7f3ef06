#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A fresh folder that becomes the working folder for the test's lifetime, then is removed
// and the previous working folder restored.
class TempWorkingFolder {
public:
    TempWorkingFolder();
    ~TempWorkingFolder();
    TempWorkingFolder(const TempWorkingFolder&) = delete;
    TempWorkingFolder& operator=(const TempWorkingFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

} // namespace testsupport
