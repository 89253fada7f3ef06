#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace platform {

// Replaces `file` as a whole: writes the bytes to a temporary file beside it, flushes that to
// disk and renames it over `file`, keeping an existing file's permissions. Temporary files that
// an interrupted save left beside `file` are removed first.
// - A file that may not be written (read-only, or not a plain file) is left alone: false.
// - A symbolic link is followed: the file it points at is replaced and the link stays.
// - A folder that takes no new file while `file` itself may be written: `file` is written in
//   place, as a plain write would, without the all-or-nothing guarantee.
// On any other failure `file` is untouched, no temporary file is left behind and the result is
// false.
bool WriteFileAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

} // namespace platform
