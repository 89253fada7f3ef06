/*
 * Creates and deletes the tests' scratch folders and switches the working folder for a while. The
 * constructors throw when they fail, while the destructors pass an error_code and ignore it,
 * because an exception leaving a destructor would end the program.
 */
#include "support/TempFolder.h"

#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {

namespace {

// A new folder of this process's own under the system's temporary folder (mkdtemp is POSIX
// only; this runs on Windows too).
std::filesystem::path MakeFreshFolder() {
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<unsigned> digit(0, 35);
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "launcher-test-";
        for (int i = 0; i < 8; ++i) {
            const unsigned d = digit(pick);
            // 0 to 9 give '0' to '9' and 10 to 35 give 'a' to 'z'.
            name += static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        }
        std::error_code error;
        // True only for a folder made by this call; a name already taken gives false and leads to
        // another try.
        if (std::filesystem::create_directory(base / name, error)) {
            std::filesystem::permissions(base / name, std::filesystem::perms::owner_all, error);
            return base / name;
        }
    }
    throw std::runtime_error("no temporary folder could be made");
}

} // namespace

TempFolder::TempFolder() : path_(MakeFreshFolder()) {}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

// The old folder is remembered before the switch, so the destructor can go back to it.
WorkingFolder::WorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
}

WorkingFolder::~WorkingFolder() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

} // namespace testsupport
