#pragma once

#include "scores/HighscoreTable.h"

#include <filesystem>
#include <optional>

namespace scores {

// The game's highscore file, resolved against the working folder at each access.
inline constexpr const char* kHighscoreFileName = "data";

// The table stored in the file, or nothing when it cannot be opened.
std::optional<HighscoreTable> LoadHighscoreFile(const std::filesystem::path& file);

// The stored table, or the default table when the file cannot be opened.
HighscoreTable LoadHighscoreFileOrDefault(const std::filesystem::path& file);

// Replaces the file as a whole: it holds either its old content or the new table afterwards,
// never a part. Returns false (leaving the old file and no temporary behind) when it cannot.
bool SaveHighscoreFile(const std::filesystem::path& file, const HighscoreTable& table);

} // namespace scores
