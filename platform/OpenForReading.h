#pragma once

#include <cstdio>
#include <filesystem>

namespace platform {

// Opens a file to read its bytes (mode "rb"); nullptr when it cannot be opened. On Windows
// paths are UTF-16, so the wide form of fopen is the one that takes them.
inline std::FILE* OpenForReading(const std::filesystem::path& file) {
#ifdef _WIN32
    return ::_wfopen(file.c_str(), L"rb");
#else
    return std::fopen(file.c_str(), "rb");
#endif
}

} // namespace platform
