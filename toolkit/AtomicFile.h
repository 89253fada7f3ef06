#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace tk {

// Writes the bytes to a temporary file beside `file`, flushes it to disk and renames it over
// `file`, keeping an existing file's permissions. On failure `file` is untouched, no temporary
// file is left behind and the result is false.
bool WriteFileAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

} // namespace tk
