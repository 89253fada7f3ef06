#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A fresh folder of the test's own under the system's temporary folder, removed with
// everything in it at the end (write access a test took away is given back first).
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Makes a folder the working folder for the life of this object.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path& folder);
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path previous_;
};

// A fresh folder that is the working folder for the test's lifetime, then is removed and the
// previous working folder restored.
class TempWorkingFolder {
public:
    TempWorkingFolder() : working_(folder_.Path()) {}

    const std::filesystem::path& Path() const { return folder_.Path(); }

private:
    TempFolder folder_; // made first, removed last
    WorkingFolder working_;
};

} // namespace testsupport
